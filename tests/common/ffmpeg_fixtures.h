// Media fixtures made by the ffmpeg tool at test time: its moving test
// pattern (testsrc2) and a sine tone, encoded as a suite asks, or as raw
// frames. The building blocks are argument strings, so that a suite's own
// encoding (codec, pixel format, GOP, filters) stays written where it is
// judged; the clips a suite makes more than once are kept per process.
//
// Not thread-safe: call from the test's own thread (as gtest runs tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// ffmpeg inputs: the test pattern of `size` ("320x240") at `rate` frames a
// second for `seconds`, and a tone of `frequency` Hz at `sampleRate` for
// `seconds` (ffmpeg's sine source is mono, 440 Hz and 44.1 kHz unless told).
std::string pictures(const std::string& size, double rate, double seconds);
std::string tone(double seconds, int sampleRate = 44100, int frequency = 440);

// The kinds of clip several suites share.
// H.264 pictures (ultrafast, yuv420p), no sound: a thumbnail's or a
// file name's source.
std::string h264(const std::string& size = "320x240", double rate = 25, double seconds = 1);
// The same with a 440 Hz tone at 48 kHz as AAC: a transcoder's source.
std::string h264Aac(const std::string& size, double rate, double seconds);
// A tone alone, as AAC in the container the file name asks for.
std::string aacTone(double seconds = 1);

// ffmpeg filters that make pictures of any rate into 30000/1001 the way the
// transcoder does: each frame shows the source picture nearest its time.
std::string nearestAt30000_1001();

// Runs `ffmpeg -nostdin -hide_banner -loglevel error -y ARGUMENTS PATH`;
// true when ffmpeg succeeded and made PATH.
bool make(const std::string& path, const std::string& arguments);

// make() into this process's fixture folder, once per name: the path, or
// "" when ffmpeg failed. The folder goes when the process ends.
std::string clip(const std::string& name, const std::string& arguments);

// `frames` frames of the test pattern as raw `pixelFormat` ("yuv420p",
// "nv12", ...) into `path`; their bytes, empty when ffmpeg failed.
std::vector<uint8_t> rawPictures(const std::string& path, const std::string& size, double rate, int frames,
                                 const std::string& pixelFormat);
// The pattern's first frame, made in the fixture folder.
std::vector<uint8_t> rawPicture(const std::string& size, const std::string& pixelFormat);

}  // namespace fixtures

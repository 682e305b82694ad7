// Picture and sound in step, measured where a user meets them: when a
// white flash appears in the window (read back from the X server) and when
// its beep reaches the audio device (the disk driver's file growing),
// both on the same clock.
#include <sys/stat.h>

#include <cmath>

#include "player_fixture.h"

namespace playertest {
namespace {

// 6 s of black with a white flash of three frames (0.12 s) and a 1 kHz
// beep over the same frames, at 0.48 s past every second; the beep is
// timed by the frame grid so that both start at the same instant.
std::string makeFlashesAndBeeps(const testsupport::ScratchDir& scratch) {
    std::string path = scratch.file("flashes.mp4");
    std::string cmd =
        "ffmpeg -v error -y -f lavfi -i "
        "\"color=c=black:size=320x180:rate=25:duration=6,"
        "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(mod(n,25),12,14)'\" "
        "-f lavfi -i \"aevalsrc=exprs='0.5*sin(2*PI*1000*t)*between(mod(floor(t*25+1e-6),25),12,14)':s=48000:d=6\" "
        "-ac 2 -c:v libx264 -pix_fmt yuv420p -g 50 -c:a aac -b:a 128k " + testsupport::shellQuote(path);
    EXPECT_EQ(testsupport::run(cmd).exitCode, 0) << cmd;
    return path;
}

struct SizeAt {
    Clock::time_point at;
    off_t bytes;
};

off_t fileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// When the file first held `offset` bytes, interpolated between polls.
double secondsWhenWritten(const std::vector<SizeAt>& polls, off_t offset, Clock::time_point origin) {
    for (size_t i = 1; i < polls.size(); ++i) {
        if (polls[i].bytes < offset) continue;
        const SizeAt& a = polls[i - 1];
        const SizeAt& b = polls[i];
        double ta = std::chrono::duration<double>(a.at - origin).count();
        double tb = std::chrono::duration<double>(b.at - origin).count();
        if (b.bytes == a.bytes) return tb;
        double part = static_cast<double>(std::max<off_t>(offset - a.bytes, 0)) / static_cast<double>(b.bytes - a.bytes);
        return ta + part * (tb - ta);
    }
    return -1;
}

// Sample indexes where a beep starts after at least 0.3 s of silence.
std::vector<size_t> beepOnsets(const std::vector<int16_t>& pcm) {
    std::vector<size_t> onsets;
    size_t frames = pcm.size() / kChannels;
    size_t quietSince = 0;
    bool quiet = true;
    for (size_t i = 0; i < frames; ++i) {
        bool loud = std::abs(pcm[i * kChannels]) > 2000;
        if (loud) {
            if (quiet && i - quietSince > kRate * 3 / 10) onsets.push_back(i);
            quiet = false;
        } else if (!quiet && std::abs(pcm[i * kChannels]) < 50) {
            // Crossings of the sine are not silence: wait for a real gap.
            bool gap = true;
            for (size_t j = i; j < std::min(frames, i + 48); ++j)
                if (std::abs(pcm[j * kChannels]) > 50) gap = false;
            if (gap) {
                quiet = true;
                quietSince = i;
            }
        }
    }
    return onsets;
}

TEST_F(PlayerTest, FlashesAndBeepsStayWithin45MillisecondsAlsoAfterASeek) {
    std::string clip = makeFlashesAndBeeps(scratch);
    Window window(320, 180);
    Listener listener;
    PlayerPtr player(CreateInstance());
    ASSERT_EQ(player->init(window.handle(), &listener), 0);
    ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0);

    Clock::time_point origin = Clock::now();
    std::vector<double> flashes;
    std::vector<SizeAt> polls;
    bool white = false;
    bool sought = false;
    auto watch = [&] {
        Clock::time_point now = Clock::now();
        polls.push_back({now, fileSize(audioFile())});
        bool bright = window.centreBrightness() > 128;
        if (bright && !white) flashes.push_back(std::chrono::duration<double>(now - origin).count());
        white = bright;
        // Into the middle of the clip, between two flashes.
        if (!sought && listener.has(0) && now - listener.heard().front().at > std::chrono::milliseconds(2200)) {
            sought = true;
            player->seek(0.5);
        }
    };
    ASSERT_TRUE(pumpUntil([&] { return listener.has(11); }, 20000, watch)) << "no end";
    player->close();

    std::vector<int16_t> pcm;
    {
        std::vector<uint8_t> bytes = testsupport::readFile(audioFile());
        pcm.resize(bytes.size() / 2);
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    }
    std::vector<double> beeps;
    for (size_t onset : beepOnsets(pcm)) {
        double at = secondsWhenWritten(polls, static_cast<off_t>((onset + 1) * kChannels * 2), origin);
        if (at >= 0) beeps.push_back(at);
    }
    // Flashes before the seek: 0.5, 1.5 (2.5 maybe); after: 3.5, 4.5, 5.5.
    ASSERT_GE(flashes.size(), 5u);
    ASSERT_EQ(flashes.size(), beeps.size()) << "every flash has its beep";
    for (size_t i = 0; i < flashes.size(); ++i) {
        double offsetMs = (flashes[i] - beeps[i]) * 1000;
        std::cout << "flash " << flashes[i] << " s, beep " << beeps[i] << " s, picture - sound " << offsetMs
                  << " ms\n";
        EXPECT_LE(std::abs(offsetMs), 45.0);
    }
}

}  // namespace
}  // namespace playertest

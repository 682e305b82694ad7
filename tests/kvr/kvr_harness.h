// Test-side access to libkvr: the library loaded from the build's library
// folder through its two exports, engines owned by unique_ptr, pictures that
// own their planes, and raw-file fixtures made and judged with ffmpeg.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kvr/kvr.h>

namespace kvrtest {

// libkvr.so as shipped, opened once per process.
struct Library {
    kvrCreateVppInterfaceFn create = nullptr;
    kvrDestroyVppInterfaceFn destroy = nullptr;
    std::string path;
    std::string error;  // why it could not be loaded (empty when loaded)
};
const Library& library();

struct EngineDeleter {
    void operator()(kvrIVpp* engine) const;
};
using Engine = std::unique_ptr<kvrIVpp, EngineDeleter>;

// A new engine, initialised with `threads` (0 = the engine decides) unless
// `initialise` is false. Null when the library is missing.
Engine makeEngine(int threads = 0, bool initialise = true);

// A picture owning its planes; rows may be longer than the picture (`pad`
// bytes past each plane row) to catch stride mistakes.
struct Picture {
    int32_t format = KVR_FORMAT_I420;
    int width = 0;
    int height = 0;
    int pad = 0;
    std::vector<uint8_t> planes[3];

    Picture(int32_t format, int width, int height, int pad = 0, uint8_t fill = 0);
    int planeWidth(int p) const;
    int planeHeight(int p) const;
    int stride(int p) const { return planeWidth(p) + pad; }
    // A record of the whole picture, crop = whole picture.
    VppFrame frame();
    // Tightly packed planes in the given order (gbrp files hold G, B, R).
    std::vector<uint8_t> raw() const;
    static Picture fromRaw(const std::vector<uint8_t>& bytes, int32_t format, int width, int height);
};

// Raw file names and ffmpeg options for a format: I420 is yuv420p; BGR
// planar travels as ffmpeg's gbrp, whose plane order raw()/fromRaw() map.
std::string pixFmt(int32_t format);
std::string rawInput(int32_t format, int width, int height);

// Runs ffmpeg (quiet, overwriting); true on success.
bool ffmpeg(const std::string& arguments);

// One raw frame of an ffmpeg lavfi source, e.g. "testsrc2=size=320x240".
bool makeRawFrame(const std::string& source, int32_t format, const std::string& file);

}  // namespace kvrtest

/*
 * Loads libkvr.so at run time, wraps its engines in owning pointers and converts pictures between
 * memory and raw files. Everything reaches the library through library(), which loads it on first
 * use and keeps the outcome, failed or not. makeEngine creates engines from it and EngineDeleter
 * gives them back to the same library. Picture owns the bytes, while the records from frame() only
 * point into them. raw() and fromRaw() share one plane mapping, so a picture survives the trip
 * through a file in either format.
 */
#include "kvr_harness.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"

namespace kvrtest {
namespace {

// gbrp plane p holds our plane kGbrpToOurs[p].
constexpr int kGbrpToOurs[3] = {1, 0, 2};

// For gbrp, file plane 0 (G) is our plane 1, file plane 1 (B) is our plane 0, and R stays at 2.
// I420 planes keep their order.
int ourPlaneAt(int32_t format, int filePlane) {
    return format == KVR_FORMAT_BGR_PLANAR ? kGbrpToOurs[filePlane] : filePlane;
}

// CORVANE_LIB_DIR names the build's library folder; without it, the folder
// of this executable, where the build puts libraries and tests alike.
std::string libraryFolder() {
    // A variable that is set but empty counts as not set.
    if (const char* dir = std::getenv("CORVANE_LIB_DIR"); dir && *dir) return dir;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

Library load() {
    Library lib;
    lib.path = libraryFolder() + "/libkvr.so";
    void* handle = dlopen(lib.path.c_str(), RTLD_NOW | RTLD_LOCAL);  // kept open for the whole run
    if (!handle) {
        lib.error = dlerror();
        return lib;
    }
    lib.create = reinterpret_cast<kvrCreateVppInterfaceFn>(dlsym(handle, "CreateVppInterface"));
    lib.destroy = reinterpret_cast<kvrDestroyVppInterfaceFn>(dlsym(handle, "DestroyVppInterface"));
    if (!lib.create || !lib.destroy) lib.error = "entry points missing from " + lib.path;
    return lib;
}

}  // namespace

const Library& library() {
    // A function-local static, so load runs once even if several threads get here first.
    static const Library lib = load();
    return lib;
}

void EngineDeleter::operator()(kvrIVpp* engine) const {
    library().destroy(engine);
}

Engine makeEngine(int threads, bool initialise) {
    const Library& lib = library();
    // After a failed load the entry points may be null, so this has to come before create.
    if (!lib.error.empty()) return nullptr;
    kvrIVpp* raw = nullptr;
    if (lib.create(&raw, 0) != KVR_OK || !raw) return nullptr;
    // Owned before initialize is tried, so an engine that fails there is destroyed on return.
    Engine engine(raw);
    const kvrVppConfig config{threads, {0, 0, 0, 0}};
    if (initialise && engine->initialize(&config, 0) != KVR_OK) return nullptr;
    return engine;
}

Picture::Picture(int32_t format_, int width_, int height_, int pad_, uint8_t fill)
    : format(format_), width(width_), height(height_), pad(pad_) {
    // The fill covers the padding too, which lets tests see writes past a row's end.
    for (int p = 0; p < 3; ++p) planes[p].assign(size_t(stride(p)) * planeHeight(p), fill);
}

int Picture::planeWidth(int p) const {
    // Rounds up as ffmpeg's yuv420p does: a width of 5 gives 3 chroma samples.
    return format == KVR_FORMAT_I420 && p > 0 ? (width + 1) / 2 : width;
}

int Picture::planeHeight(int p) const {
    return format == KVR_FORMAT_I420 && p > 0 ? (height + 1) / 2 : height;
}

VppFrame Picture::frame() {
    // The record borrows this picture's planes, so the picture must outlive it. Zero
    // initialisation leaves the crop at the top-left corner.
    VppFrame f{};
    for (int p = 0; p < 3; ++p) {
        f.planes[p] = planes[p].data();
        f.strides[p] = stride(p);
    }
    f.width = width;
    f.height = height;
    f.cropWidth = width;
    f.cropHeight = height;
    f.format = format;
    return f;
}

std::vector<uint8_t> Picture::raw() const {
    std::vector<uint8_t> out;
    for (int fp = 0; fp < 3; ++fp) {
        const int p = ourPlaneAt(format, fp);
        for (int y = 0; y < planeHeight(p); ++y) {
            const uint8_t* row = planes[p].data() + size_t(y) * stride(p);
            out.insert(out.end(), row, row + planeWidth(p));
        }
    }
    return out;
}

Picture Picture::fromRaw(const std::vector<uint8_t>& bytes, int32_t format, int width, int height) {
    Picture pic(format, width, height);
    size_t at = 0;
    for (int fp = 0; fp < 3; ++fp) {
        const int p = ourPlaneAt(format, fp);
        const size_t size = pic.planes[p].size();
        // Too few bytes give a 0x0 picture, which callers detect by checking the width; surplus
        // bytes are ignored.
        if (at + size > bytes.size()) return Picture(format, 0, 0);
        std::memcpy(pic.planes[p].data(), bytes.data() + at, size);
        at += size;
    }
    return pic;
}

std::string pixFmt(int32_t format) {
    return format == KVR_FORMAT_BGR_PLANAR ? "gbrp" : "yuv420p";
}

std::string rawInput(int32_t format, int width, int height) {
    return "-f rawvideo -pix_fmt " + pixFmt(format) + " -s " + std::to_string(width) + "x" + std::to_string(height);
}

bool ffmpeg(const std::string& arguments) {
    return testsupport::run("ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments).exitCode == 0;
}

bool makeRawFrame(const std::string& source, int32_t format, const std::string& file) {
    return fixtures::make(file, "-f lavfi -i " + testsupport::shellQuote(source) +
                                    " -frames:v 1 -f rawvideo -pix_fmt " + pixFmt(format));
}

}  // namespace kvrtest

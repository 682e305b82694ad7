// The post-processing path on random picture records: one scaler
// (convertFrame) fed a run of sources and targets, and the one-shot scale
// and rotate of the thumbnail path, all over the real kvr.
//
// Every plane a record claims is backed by a heap block of exactly the
// bytes its geometry needs (the last row no longer than the plane's width),
// so a read or write outside the picture reaches the address sanitizer. A
// record whose geometry cannot be backed (a negative stride, a stride below
// the width, a size no buffer holds) gets a 16-byte block: kvr must refuse
// it before touching it. Records that would need more than a few
// megabytes are not sent at all.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <kvr/kvr.h>

#include "fuzz_support.h"
#include "vpp/vpp_adapter.h"

using fuzzsupport::ByteReader;
using fuzzsupport::expectOneOf;

namespace {
constexpr int64_t kMaxPlaneBytes = int64_t{4} << 20;
constexpr int64_t kUnbackedBytes = 16;

struct Plane {
    int64_t width = 0;
    int64_t height = 0;
};

// The plane sizes kvr's layouts give (I420 chroma: half, rounded down, at
// least one sample); unknown formats are treated as three full planes.
Plane planeOf(const VppFrame& frame, int index) {
    if (frame.format == KVR_FORMAT_I420 && index > 0)
        return {std::max<int64_t>(1, frame.width / 2), std::max<int64_t>(1, frame.height / 2)};
    return {frame.width, frame.height};
}

class Records {
public:
    // false when a plane would be too large to back: the record is not sent.
    bool back(VppFrame& frame, bool nullPlane) {
        for (int p = 0; p < 3; ++p) {
            Plane plane = planeOf(frame, p);
            int64_t stride = frame.strides[p];
            int64_t bytes = kUnbackedBytes;
            if (plane.width >= 1 && plane.height >= 1 && stride >= plane.width) {
                bytes = stride * (plane.height - 1) + plane.width;
                if (bytes > kMaxPlaneBytes) return false;
            }
            blocks.emplace_back(new uint8_t[bytes]);
            uint8_t* block = blocks.back().get();
            for (int64_t i = 0; i < bytes; ++i) block[i] = static_cast<uint8_t>(i * 13 + p);
            frame.planes[p] = block;
        }
        if (nullPlane) frame.planes[frame.format & 1 ? 1 : 2] = nullptr;
        return true;
    }

private:
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
};

int32_t formatOf(ByteReader& in) {
    uint8_t selector = in.byte();
    if (selector < 160) return KVR_FORMAT_I420;
    if (selector < 230) return KVR_FORMAT_BGR_PLANAR;
    return static_cast<int32_t>(in.u32());
}

// A record whose fields are mostly consistent and sometimes any value.
VppFrame recordOf(ByteReader& in) {
    VppFrame frame{};
    frame.format = formatOf(in);
    frame.width = in.size32(320);
    frame.height = in.size32(240);
    if (in.byte() < 200) {
        int32_t w = std::max(1, frame.width), h = std::max(1, frame.height);
        frame.cropLeft = in.inRange(0, w - 1);
        frame.cropTop = in.inRange(0, h - 1);
        frame.cropWidth = in.inRange(1, w - frame.cropLeft);
        frame.cropHeight = in.inRange(1, h - frame.cropTop);
    } else {
        frame.cropLeft = in.size32(64);
        frame.cropTop = in.size32(64);
        frame.cropWidth = in.size32(320);
        frame.cropHeight = in.size32(240);
    }
    for (int p = 0; p < 3; ++p) {
        int64_t width = planeOf(frame, p).width;
        frame.strides[p] = in.byte() < 220 ? static_cast<int32_t>(std::clamp<int64_t>(width + in.inRange(0, 40), INT_MIN, INT_MAX))
                                           : in.size32(400);
    }
    return frame;
}

// Targets stay within what a real scaler is asked for, plus the sides
// whose products no 32-bit count holds.
int32_t targetSide(ByteReader& in) {
    static constexpr int32_t kHuge[] = {46341, 65536, 40000, INT_MAX, 0, -1, INT_MIN};
    uint8_t selector = in.byte();
    if (selector < 232) return in.inRange(1, 1024);
    return kHuge[selector % (sizeof kHuge / sizeof kHuge[0])];
}

void describe(const char* what, const VppFrame& f) {
    if (!std::getenv("CORVANE_FUZZ_VERBOSE")) return;
    std::fprintf(stderr, "%s: format %d, %dx%d, crop (%d,%d %dx%d), strides %d %d %d%s\n", what, f.format, f.width,
                 f.height, f.cropLeft, f.cropTop, f.cropWidth, f.cropHeight, f.strides[0], f.strides[1], f.strides[2],
                 f.planes[0] && f.planes[1] && f.planes[2] ? "" : ", a null plane");
}

void readWholeOutput(const VppFrame& out, int32_t width, int32_t height) {
    if (out.width != width || out.height != height) fuzzsupport::fail("convertFrame's output has another size");
    unsigned sum = 0;
    for (int p = 0; p < 3; ++p) {
        int32_t w = p ? width / 2 : width, h = p ? height / 2 : height;
        if (!out.planes[p]) fuzzsupport::fail("convertFrame's output lacks a plane");
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) sum += out.planes[p][int64_t{y} * out.strides[p] + x];
    }
    volatile unsigned sink = sum;
    (void)sink;
}

void convertOnce(ByteReader& in, vppAdapterInterface& adapter) {
    Records records;
    VppFrame source = recordOf(in);
    int32_t targetWidth = targetSide(in), targetHeight = targetSide(in);
    if (!records.back(source, in.byte() > 245)) return;
    VppFrame destination{};
    describe("convertFrame source", source);
    if (std::getenv("CORVANE_FUZZ_VERBOSE")) std::fprintf(stderr, "  target %dx%d\n", targetWidth, targetHeight);
    int32_t result = adapter.convertFrame(source, targetWidth, targetHeight, destination);
    expectOneOf("convertFrame", result, {0, -1, -2, -3, -4, -6, -7});
    if (result == 0) readWholeOutput(destination, targetWidth, targetHeight);
}

void scaleOrRotateOnce(ByteReader& in, bool rotate) {
    Records records;
    VppFrame source = recordOf(in);
    VppFrame destination = recordOf(in);
    int32_t degrees = in.byte() < 200 ? 90 * in.inRange(-4, 4) : static_cast<int32_t>(in.u32());
    if (!records.back(source, in.byte() > 245) || !records.back(destination, in.byte() > 245)) return;
    describe(rotate ? "vppRotate source" : "vppScale source", source);
    describe("  destination", destination);
    int32_t result = rotate ? vppRotate(source, destination, degrees) : vppScale(source, destination);
    expectOneOf(rotate ? "vppRotate" : "vppScale", result, {0, -1, -2});
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    std::unique_ptr<vppAdapterInterface, void (*)(vppAdapterInterface*)> adapter(
        new vppAdapterInterfaceImpl(), [](vppAdapterInterface* a) { a->release(); });
    for (int call = 0; call < 6 && !in.empty(); ++call) {
        uint8_t operation = in.byte() % 8;
        if (operation < 6)
            convertOnce(in, *adapter);
        else
            scaleOrRotateOnce(in, operation == 7);
    }
    return 0;
}

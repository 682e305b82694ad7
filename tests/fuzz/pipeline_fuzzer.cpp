// The encoder-mux pipeline's operations in random order with random
// arguments, on one thread or on two (video pushes on one, audio pushes on
// the other, control operations on both, as the threading contract allows).
// Every result must be one of the codes corvane.h lists for its operation;
// anything else, a crash, a hang, a leak or a sanitizer report is a fault.
//
// Frames come in two kinds. A consistent host describes a picture it owns
// (region inside the picture, strides covering the rows, plane sizes of the
// region), backed by blocks of exactly the bytes that picture needs: any
// read outside them is the library's. An inconsistent host passes random
// fields over blocks as large as any reading of those fields could need
// (within a bound): those must be refused or encoded, never crash.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <corvane/corvane.h>

#include "fuzz_support.h"

using fuzzsupport::ByteReader;
using fuzzsupport::expectOneOf;

namespace {
constexpr int kMaxOperations = 24;

// CORVANE_FUZZ_PIPELINE_AVOID keeps the fuzzer off classes of input whose
// faults are known and being mended, so that a run can look for others:
// a comma-separated list of "times" (extreme timestamps), "frames"
// (inconsistent frame fields), "rates" (frame rates that are not finite
// and positive), "control" (stop and close while the other thread pushes).
bool avoiding(const char* what) {
    static const std::string list = [] {
        const char* value = std::getenv("CORVANE_FUZZ_PIPELINE_AVOID");
        return std::string(value ? value : "");
    }();
    return list.find(what) != std::string::npos;
}

int64_t timestampOf(ByteReader& in) {
    int64_t value = in.time64();
    return avoiding("times") ? value & 0xFFFFF : value;
}
constexpr int64_t kMaxBlockBytes = int64_t{4} << 20;

struct Frame {
    int32_t cropX = 0, cropY = 0, width = 0, height = 0, pixelFormat = 0;
    int32_t widths[3] = {}, heights[3] = {}, strides[3] = {};
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    const uint8_t* planes[3] = {};
    bool nullArray[4] = {};
};

uint8_t* block(Frame& frame, int64_t bytes) {
    bytes = std::clamp<int64_t>(bytes, 1, kMaxBlockBytes);
    frame.blocks.emplace_back(new uint8_t[bytes]);
    uint8_t* data = frame.blocks.back().get();
    for (int64_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + bytes);
    return data;
}

// A host's own picture, pictureWidth x pictureHeight in I420, and a region
// of it; the blocks hold exactly its rows.
void consistentFrame(ByteReader& in, Frame& frame) {
    int32_t pictureWidth = in.inRange(2, 160) & ~1, pictureHeight = in.inRange(2, 120) & ~1;
    frame.width = in.inRange(1, pictureWidth);
    frame.height = in.inRange(1, pictureHeight);
    if (in.flag()) {
        frame.width &= ~1;
        frame.height &= ~1;
        frame.width = std::max(frame.width, 2);
        frame.height = std::max(frame.height, 2);
    }
    frame.cropX = in.flag() ? 0 : in.inRange(0, pictureWidth - frame.width) & ~1;
    frame.cropY = in.flag() ? 0 : in.inRange(0, pictureHeight - frame.height) & ~1;
    frame.pixelFormat = in.byte() < 240 ? 0 : 1;
    int32_t lumaStride = pictureWidth + (in.flag() ? 0 : in.inRange(0, 32));
    int32_t chromaStride = pictureWidth / 2 + (in.flag() ? 0 : in.inRange(0, 16));
    frame.strides[0] = lumaStride;
    frame.strides[1] = frame.strides[2] = frame.pixelFormat == 1 ? lumaStride : chromaStride;
    frame.widths[0] = frame.width;
    frame.heights[0] = frame.height;
    for (int p = 1; p < 3; ++p) {
        frame.widths[p] = frame.pixelFormat == 1 ? frame.width : frame.width / 2;
        frame.heights[p] = frame.height / 2;
    }
    frame.planes[0] = block(frame, int64_t{lumaStride} * pictureHeight);
    int planesWithChroma = frame.pixelFormat == 1 ? 1 : 2;
    for (int p = 1; p <= planesWithChroma; ++p)
        frame.planes[p] = block(frame, int64_t{frame.strides[p]} * (pictureHeight / 2));
}

// Random fields; the blocks cover every reading of them up to the bound.
void inconsistentFrame(ByteReader& in, Frame& frame) {
    frame.cropX = in.size32(64);
    frame.cropY = in.size32(64);
    frame.width = in.size32(160);
    frame.height = in.size32(120);
    frame.pixelFormat = in.byte() < 200 ? 0 : in.byte() < 128 ? 1 : static_cast<int32_t>(in.u32());
    for (int p = 0; p < 3; ++p) {
        frame.widths[p] = in.size32(160);
        frame.heights[p] = in.size32(120);
        frame.strides[p] = in.size32(200);
    }
    for (int p = 0; p < 3; ++p) {
        int64_t rows = std::max<int64_t>({int64_t{frame.cropY} + frame.height, frame.heights[p], 1}) +
                       std::max<int64_t>(frame.cropY, 0);
        int64_t rowBytes = std::max<int64_t>({frame.strides[p], frame.widths[p], frame.width, 1}) +
                           std::max<int64_t>(frame.cropX, 0);
        frame.planes[p] = block(frame, std::min<int64_t>(rows, 1 << 24) * std::min<int64_t>(rowBytes, 1 << 24));
    }
}

struct Session {
    sys_enc_mux_pip_interface* pipeline;
    std::string outputPath;
};

void pushVideo(ByteReader& in, Session& session) {
    Frame frame;
    if (in.byte() < 224 || avoiding("frames"))
        consistentFrame(in, frame);
    else
        inconsistentFrame(in, frame);
    uint8_t nulls = in.byte();
    int64_t timestamp = timestampOf(in);
    int64_t reserved = in.u32();
    int32_t result = session.pipeline->pushVideoFrame(
        frame.cropX, frame.cropY, frame.width, frame.height, frame.pixelFormat,
        nulls == 255 ? nullptr : frame.planes, nulls == 254 ? nullptr : frame.widths,
        nulls == 253 ? nullptr : frame.heights, nulls == 252 ? nullptr : frame.strides,
        reserved, timestamp);
    expectOneOf("pushVideoFrame", result, {0, -1, -2, -3, -4, -5, -6, -7});
}

void pushAudio(ByteReader& in, Session& session) {
    uint8_t kind = in.byte();
    uint32_t byteCount = kind < 200 ? static_cast<uint32_t>(in.inRange(0, 8192)) : in.u32();
    std::unique_ptr<uint8_t[]> data;
    if (kind < 240 && byteCount <= 8192) {
        data.reset(new uint8_t[std::max<uint32_t>(byteCount, 1)]);
        for (uint32_t i = 0; i < byteCount; ++i) data[i] = static_cast<uint8_t>(i * 31);
    } else {
        byteCount = kind < 250 ? byteCount : 0;
    }
    int32_t reserved = static_cast<int32_t>(in.u32());
    int64_t timestamp = timestampOf(in);
    int32_t result = session.pipeline->pushAudioSamples(reserved, 0, data.get(), byteCount, timestamp);
    expectOneOf("pushAudioSamples", result, {0, -1, -2, -5, -6});
}

void openFile(ByteReader& in, Session& session) {
    uint8_t kind = in.byte();
    std::string missing = (fuzzsupport::scratchDir() / "missing" / "out.mp4").string();
    std::string folder = fuzzsupport::scratchDir().string();
    const char* path = kind < 220 ? session.outputPath.c_str()
                       : kind < 235 ? missing.c_str()
                       : kind < 250 ? folder.c_str()
                                    : nullptr;
    expectOneOf("open", session.pipeline->open(path), {0, -1, -2, -3});
}

int32_t audioRate(ByteReader& in) {
    static constexpr int32_t kRates[] = {8000, 16000, 22050, 44100, 48000, 96000, 7350, 192000, 11025, 1, 0, -1};
    uint8_t selector = in.byte();
    return selector < 240 ? kRates[selector % (sizeof kRates / sizeof kRates[0])] : in.size32(200000);
}

// Runs the operations one `in` encodes; `video` and `audio` say which kinds
// of push this thread may make.
void runOperations(ByteReader in, Session& session, bool video, bool audio) {
    const bool control = (video && audio) || !avoiding("control");
    for (int i = 0; i < kMaxOperations && !in.empty(); ++i) {
        switch (in.byte() % 8) {
            case 0: openFile(in, session); break;
            case 1: {
                int32_t width = in.size32(160), height = in.size32(120);
                float rate = in.rate32();
                if (avoiding("rates") && !(rate > 0.5f && rate < 1000.0f)) rate = 25.0f;
                expectOneOf("setVideoFormat", session.pipeline->setVideoFormat(width, height, rate), {0, -1, -2});
                break;
            }
            case 2: {
                int32_t rate = audioRate(in);
                int32_t channels = in.byte() < 200 ? in.inRange(1, 2) : in.size32(9);
                expectOneOf("setAudioFormat", session.pipeline->setAudioFormat(rate, channels),
                            {0, -1, -2, -3, -4, -5});
                break;
            }
            case 3: case 4:
                if (video) pushVideo(in, session);
                break;
            case 5:
                if (audio) pushAudio(in, session);
                break;
            case 6:
                if (control) expectOneOf("stop", session.pipeline->stop(), {0, -1});
                break;
            case 7:
                if (control) expectOneOf("close", session.pipeline->close(), {0, -1});
                break;
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Session session{CreateSysEncMuxPipInstance(), (fuzzsupport::scratchDir() / "out.mp4").string()};
    bool twoThreads = data[0] & 1;
    if (!twoThreads) {
        runOperations(ByteReader(data + 1, size - 1), session, true, true);
    } else {
        size_t half = (size - 1) / 2;
        std::thread audioThread(runOperations, ByteReader(data + 1 + half, size - 1 - half), std::ref(session),
                                false, true);
        runOperations(ByteReader(data + 1, half), session, true, false);
        audioThread.join();
    }
    session.pipeline->release();
    std::error_code ignored;
    std::filesystem::remove(session.outputPath, ignored);
    return 0;
}

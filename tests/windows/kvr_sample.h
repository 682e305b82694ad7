// One small picture through a kvr engine, the same on every platform: a
// 48x32 I420 gradient scaled (operation 3, into the single output buffer
// and records the pipeline's scaler builds: planes n and n/4 apart, strides
// w, w/2, w/2) to 20x12, then turned one quarter (operation 2) to 12x20,
// and a BGR-planar picture scaled to 10x6. The smoke host runs it through
// kvr.dll and the Linux reference through libkvr.so; their bytes must match.
// Needs no C runtime.
#pragma once

#include <kvr/kvr.h>

namespace kvrsample {

constexpr int sourceWidth = 48, sourceHeight = 32;
constexpr int scaledWidth = 20, scaledHeight = 12;
constexpr int bgrWidth = 10, bgrHeight = 6;
constexpr int scaledBytes = scaledWidth * scaledHeight * 3 / 2;
// The scaled picture, the turned one, the BGR planes.
constexpr int outputBytes = scaledBytes * 2 + bgrWidth * bgrHeight * 3;

struct Result {
    int32_t version = 0;
    int32_t initialize = -100, scale = -100, setRotation = -100, rotation = 0, rotate = -100, bgrScale = -100;
};

inline VppFrame i420Record(uint8_t* buffer, int width, int height) {
    VppFrame frame{};
    int n = width * height;
    frame.planes[0] = buffer;
    frame.planes[1] = buffer + n;
    frame.planes[2] = buffer + n + n / 4;
    frame.width = width;
    frame.height = height;
    frame.cropWidth = width;
    frame.cropHeight = height;
    frame.strides[0] = width;
    frame.strides[1] = width / 2;
    frame.strides[2] = width / 2;
    frame.format = KVR_FORMAT_I420;
    return frame;
}

constexpr int sourceBytes = sourceWidth * sourceHeight * 3 / 2;

inline void fillSource(uint8_t* source) {
    for (int i = 0; i < sourceBytes; ++i) source[i] = static_cast<uint8_t>((i * 7 + i / sourceWidth * 13) & 0xff);
}

// Fills `output` (outputBytes) and reports each engine call's result.
inline Result run(kvrCreateVppInterfaceFn create, kvrDestroyVppInterfaceFn destroy, uint8_t* output) {
    static uint8_t source[sourceBytes];
    fillSource(source);
    static uint8_t bgr[3][sourceWidth * sourceHeight];
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < sourceWidth * sourceHeight; ++i) bgr[p][i] = static_cast<uint8_t>((i * (p + 3) + p * 40) & 0xff);

    Result result;
    kvrIVpp* engine = nullptr;
    create(&engine, 0);
    if (!engine) return result;
    result.version = engine->getVersion();
    kvrVppConfig config{};
    result.initialize = engine->initialize(&config, 0);

    VppFrame in = i420Record(source, sourceWidth, sourceHeight);
    VppFrame scaled = i420Record(output, scaledWidth, scaledHeight);
    result.scale = engine->process(KVR_OP_SCALE, &in, &scaled);

    int32_t quarterTurns = 1;
    result.setRotation = engine->setParameter(KVR_PARAM_ROTATION, &quarterTurns);
    engine->getParameter(KVR_PARAM_ROTATION, &result.rotation);
    VppFrame turned = i420Record(output + scaledBytes, scaledHeight, scaledWidth);
    result.rotate = engine->process(KVR_OP_ROTATE, &scaled, &turned);

    VppFrame bgrIn{};
    VppFrame bgrOut{};
    uint8_t* bgrPlanes = output + scaledBytes * 2;
    for (int p = 0; p < 3; ++p) {
        bgrIn.planes[p] = bgr[p];
        bgrIn.strides[p] = sourceWidth;
        bgrOut.planes[p] = bgrPlanes + p * bgrWidth * bgrHeight;
        bgrOut.strides[p] = bgrWidth;
    }
    bgrIn.width = bgrIn.cropWidth = sourceWidth;
    bgrIn.height = bgrIn.cropHeight = sourceHeight;
    bgrIn.format = bgrOut.format = KVR_FORMAT_BGR_PLANAR;
    bgrOut.width = bgrOut.cropWidth = bgrWidth;
    bgrOut.height = bgrOut.cropHeight = bgrHeight;
    result.bgrScale = engine->process(KVR_OP_SCALE, &bgrIn, &bgrOut);

    destroy(engine);
    return result;
}

}  // namespace kvrsample

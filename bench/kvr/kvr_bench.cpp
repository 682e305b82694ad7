// Per-frame cost of kvr's operations at the sizes the callers use: the
// encoder pipeline's 1080p -> 720p I420 scale, the thumbnailer's BGR shrink,
// and a 1080p quarter turn. Compare the 1080p -> 720p figure with
// bench/kvr/ffmpeg_scale_speed.sh (ffmpeg's scaler on the same geometry).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <kvr/kvr.h>

namespace {

struct EngineDeleter {
    void operator()(kvrIVpp* engine) const { DestroyVppInterface(engine); }
};
using Engine = std::unique_ptr<kvrIVpp, EngineDeleter>;

Engine makeEngine(int threads) {
    kvrIVpp* raw = nullptr;
    if (CreateVppInterface(&raw, 0) != KVR_OK) return nullptr;
    Engine engine(raw);
    const kvrVppConfig config{threads, {0, 0, 0, 0}};
    if (engine->initialize(&config, 0) != KVR_OK) return nullptr;
    return engine;
}

// A picture with detail everywhere, so no filter sees long flat runs.
struct Picture {
    std::vector<uint8_t> planes[3];
    VppFrame frame{};

    Picture(int32_t format, int width, int height) {
        const bool i420 = format == KVR_FORMAT_I420;
        for (int p = 0; p < 3; ++p) {
            const int w = i420 && p ? (width + 1) / 2 : width, h = i420 && p ? (height + 1) / 2 : height;
            planes[p].resize(size_t(w) * h);
            for (size_t i = 0; i < planes[p].size(); ++i) planes[p][i] = uint8_t((i * 37) ^ (i / w * 11) ^ p);
            frame.planes[p] = planes[p].data();
            frame.strides[p] = w;
        }
        frame.width = frame.cropWidth = width;
        frame.height = frame.cropHeight = height;
        frame.format = format;
    }
};

void run(benchmark::State& state, int32_t operation, int32_t turns, Picture& src, Picture& dst) {
    Engine engine = makeEngine(static_cast<int>(state.range(0)));
    if (!engine || engine->setParameter(KVR_PARAM_ROTATION, &turns) != KVR_OK) {
        state.SkipWithError("no engine");
        return;
    }
    for (auto _ : state) {
        if (engine->process(operation, &src.frame, &dst.frame) != KVR_OK) {
            state.SkipWithError("process failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void ScaleI420_1080pTo720p(benchmark::State& state) {
    Picture src(KVR_FORMAT_I420, 1920, 1080), dst(KVR_FORMAT_I420, 1280, 720);
    run(state, KVR_OP_SCALE, 0, src, dst);
}

void ScaleBgr_ThumbnailShrink(benchmark::State& state) {
    Picture src(KVR_FORMAT_BGR_PLANAR, 1920, 1088), dst(KVR_FORMAT_BGR_PLANAR, 320, 192);
    run(state, KVR_OP_SCALE, 0, src, dst);
}

void RotateI420_1080pQuarterTurn(benchmark::State& state) {
    Picture src(KVR_FORMAT_I420, 1920, 1080), dst(KVR_FORMAT_I420, 1080, 1920);
    run(state, KVR_OP_ROTATE, 1, src, dst);
}

// Argument: the engine's thread count (0 = the engine's own choice).
BENCHMARK(ScaleI420_1080pTo720p)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ScaleBgr_ThumbnailShrink)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RotateI420_1080pQuarterTurn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

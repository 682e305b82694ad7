// The library's own kvr loading and scaler, linked statically into this
// program (so "beside the library" is beside this program):
//   vpp_probe none             no engine may be had (no kvr.dll beside it,
//                              whatever the current directory and PATH hold)
//   vpp_probe engine OUTPUT    an engine is had, and convertFrame's 20x12
//                              picture of the shared sample goes to OUTPUT
#include <cstdio>
#include <cstring>

#include "kvr_sample.h"
#include "vpp/vpp_adapter.h"
#include "vpp/vpp_library.h"

static int convertSample(const char* outputPath) {
    static uint8_t source[kvrsample::sourceBytes];
    kvrsample::fillSource(source);
    VppFrame in = kvrsample::i420Record(source, kvrsample::sourceWidth, kvrsample::sourceHeight);
    VppFrame out{};
    vppAdapterInterfaceImpl adapter;
    int32_t result = adapter.convertFrame(in, kvrsample::scaledWidth, kvrsample::scaledHeight, out);
    if (result != 0) {
        std::printf("vpp_probe: convertFrame returned %d\n", result);
        return 1;
    }
    std::FILE* file = std::fopen(outputPath, "wb");
    if (!file || std::fwrite(out.planes[0], 1, kvrsample::scaledBytes, file) != kvrsample::scaledBytes ||
        std::fclose(file) != 0)
        return 1;
    return 0;
}

int main(int argc, char** argv) {
    bool expectEngine = argc == 3 && std::strcmp(argv[1], "engine") == 0;
    if (!expectEngine && !(argc == 2 && std::strcmp(argv[1], "none") == 0)) {
        std::printf("usage: vpp_probe none | engine OUTPUT\n");
        return 2;
    }
    bool haveEngine = !createVppEngine().empty();
    if (haveEngine != expectEngine) {
        std::printf("vpp_probe: engine %s, expected %s\n", haveEngine ? "found" : "missing",
                    expectEngine ? "one" : "none");
        return 1;
    }
    return expectEngine ? convertSample(argv[2]) : 0;
}

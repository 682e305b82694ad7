// Linux reference for the Windows smoke test: kvrsample::run through
// libkvr.so (linked directly), the output bytes written to the given file.
#include <cstdio>

#include "kvr_sample.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kvr_reference OUTPUT\n");
        return 2;
    }
    static uint8_t output[kvrsample::outputBytes];
    kvrsample::Result r = kvrsample::run(CreateVppInterface, DestroyVppInterface, output);
    if (r.initialize != 0 || r.scale != 0 || r.rotate != 0 || r.bgrScale != 0) {
        std::fprintf(stderr, "kvr_reference: the engine refused the sample (%d %d %d %d)\n", r.initialize, r.scale,
                     r.rotate, r.bgrScale);
        return 1;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(output, 1, sizeof output, file) != sizeof output || std::fclose(file) != 0) return 1;
    return 0;
}

// GetThumbNail2 called again and again in one process, as a host that loads
// corvane once calls it (bench/run's "thumbcall" group).
//
//   thumbcall SOURCE JPEG BOX CALLS    BOX: 0 for full size, else the side
//                                      of a square box the picture fits in
#include <cstdio>
#include <cstdlib>
#include <string>

#include "call_timer.h"
#include "corvane/corvane.h"

namespace {

std::wstring widen(const char* text) {
    std::wstring wide(std::mbstowcs(nullptr, text, 0), L'\0');
    std::mbstowcs(wide.data(), text, wide.size());
    return wide;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: thumbcall SOURCE JPEG BOX CALLS\n");
        return 2;
    }
    const std::wstring source = widen(argv[1]), jpeg = widen(argv[2]);
    const int32_t box = std::atoi(argv[3]);
    return thumbcall::timeCalls(std::atoi(argv[4]), [&] {
        const HRESULT hr = GetThumbNail2(source.c_str(), jpeg.c_str(), box, box);
        if (FAILED(hr)) std::fprintf(stderr, "GetThumbNail2: 0x%08x\n", static_cast<unsigned>(hr));
        return SUCCEEDED(hr);
    });
}

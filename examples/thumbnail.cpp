// Makes a JPEG thumbnail of a video: its most detailed key frame of the
// first seconds, upright, fitted into 320x180.
//
//   thumbnail VIDEO OUT.jpg
#include <corvane/corvane.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

// The library takes wide paths; a narrow one is read in the locale's encoding.
static std::wstring widen(const char* text) {
    std::wstring wide(std::mbstowcs(nullptr, text, 0) + 1, L'\0');
    wide.resize(std::mbstowcs(wide.data(), text, wide.size()));
    return wide;
}

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc != 3 || std::mbstowcs(nullptr, argv[1], 0) == size_t(-1) ||
        std::mbstowcs(nullptr, argv[2], 0) == size_t(-1)) {
        std::fprintf(stderr, "usage: thumbnail VIDEO OUT.jpg\n");
        return 2;
    }
    HRESULT hr = GetThumbNail2(widen(argv[1]).c_str(), widen(argv[2]).c_str(), 320, 180);
    if (hr == CORVANE_THUMB_E_NO_FRAME) {
        std::fprintf(stderr, "thumbnail: %s has no picture\n", argv[1]);
        return 1;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "thumbnail: %s -> %s failed (0x%08X)\n", argv[1], argv[2], unsigned(hr));
        return 1;
    }
    std::printf("thumbnail: wrote %s\n", argv[2]);
    return 0;
}

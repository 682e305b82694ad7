// corvane thumbnail: one JPEG of a representative frame of a video.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "corvane/corvane.h"

static std::wstring widen(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    size_t n = std::mbstowcs(wide.data(), text.c_str(), wide.size());
    if (n == static_cast<size_t>(-1)) return {};
    wide.resize(n);
    return wide;
}

int runThumbnail(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    int boxWidth = 0, boxHeight = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--box" && i + 1 < args.size()) {
            if (!parseSize(args[++i], boxWidth, boxHeight)) files.clear();
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) {
        std::fputs("usage: corvane thumbnail VIDEO OUT.jpg [--box WxH]\n", stderr);
        return 2;
    }
    std::wstring source = widen(files[0]), jpeg = widen(files[1]);
    if (source.empty() || jpeg.empty()) {
        std::fputs("corvane thumbnail: a file name cannot be converted in this locale\n", stderr);
        return 1;
    }
    HRESULT hr = GetThumbNail2(source.c_str(), jpeg.c_str(), boxWidth, boxHeight);
    if (FAILED(hr)) {
        std::fprintf(stderr, "corvane thumbnail: failed (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}

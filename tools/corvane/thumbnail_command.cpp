// corvane thumbnail: one JPEG of a representative frame of a video.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "corvane/corvane.h"

// The platform's conversion, as the library's own narrow paths take it: the
// locale, else UTF-8, so a UTF-8 name works under LANG=C too.
static std::wstring widen(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    size_t converted = 0;
    if (mbstowcs_s(&converted, wide.data(), wide.size(), text.c_str(), text.size()) != 0) return {};
    wide.resize(converted - 1);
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

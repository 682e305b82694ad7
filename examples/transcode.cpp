// Transcodes a media file into an H.264 High 1280x720 + AAC MP4, on the
// calling thread: transcode returns once the file is written.
//
//   transcode IN OUT.mp4
#include <corvane/corvane.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

static std::wstring widen(const char* text) {
    std::wstring wide(std::mbstowcs(nullptr, text, 0) + 1, L'\0');
    wide.resize(std::mbstowcs(wide.data(), text, wide.size()));
    return wide;
}

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc != 3 || std::mbstowcs(nullptr, argv[1], 0) == size_t(-1) ||
        std::mbstowcs(nullptr, argv[2], 0) == size_t(-1)) {
        std::fprintf(stderr, "usage: transcode IN OUT.mp4\n");
        return 2;
    }
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();  // starts COM and Media Foundation here
    IMFMediaSource* source = nullptr;
    HRESULT hr = transcoder->createMediaSource(widen(argv[1]).c_str(), &source);
    if (FAILED(hr)) {
        std::fprintf(stderr, "transcode: cannot read %s (0x%08X)\n", argv[1], unsigned(hr));
        transcoder->release();
        return 1;
    }
    int32_t result = transcoder->transcode(source, widen(argv[2]).c_str(), nullptr);  // no listener: waits
    source->Release();
    transcoder->release();
    if (result != CORVANE_MFT_OK) {
        std::fprintf(stderr, "transcode: %s -> %s failed (0x%08X)\n", argv[1], argv[2], unsigned(result));
        return 1;
    }
    return 0;
}

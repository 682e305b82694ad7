// Transcodes a media file on the transcoder's worker thread: transcode
// returns at once, the host goes on (here it only waits), and the listener
// hears the result on the worker.
//
//   transcode_async IN OUT.mp4
#include <corvane/corvane.h>

#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

static std::wstring widen(const char* text) {
    std::wstring wide(std::mbstowcs(nullptr, text, 0) + 1, L'\0');
    wide.resize(std::mbstowcs(wide.data(), text, wide.size()));
    return wide;
}

// Called once, on the worker thread, with 0 or the failing HRESULT. It
// must outlive the worker: it lives until main has released the transcoder.
class FinishedListener : public corvane_impl::MFTListener {
public:
    void onTranscodeFinished(int32_t result) override {
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = result;
        finished_ = true;
        changed_.notify_all();
    }
    int32_t wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return finished_; });
        return result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    int32_t result_ = 0;
};

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc != 3 || std::mbstowcs(nullptr, argv[1], 0) == size_t(-1) ||
        std::mbstowcs(nullptr, argv[2], 0) == size_t(-1)) {
        std::fprintf(stderr, "usage: transcode_async IN OUT.mp4\n");
        return 2;
    }
    FinishedListener listener;
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    IMFMediaSource* source = nullptr;
    HRESULT hr = transcoder->createMediaSource(widen(argv[1]).c_str(), &source);
    if (FAILED(hr)) {
        std::fprintf(stderr, "transcode_async: cannot read %s (0x%08X)\n", argv[1], unsigned(hr));
        transcoder->release();
        return 1;
    }
    int32_t result = transcoder->transcode(source, widen(argv[2]).c_str(), &listener);  // returns at once
    if (result == CORVANE_MFT_OK) result = listener.wait();  // the worker's verdict
    source->Release();
    transcoder->release();  // joins the worker
    if (result != CORVANE_MFT_OK) {
        std::fprintf(stderr, "transcode_async: %s -> %s failed (0x%08X)\n", argv[1], argv[2], unsigned(result));
        return 1;
    }
    return 0;
}

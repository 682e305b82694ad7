// corvane_impl::MFPImpl: the media player behind MFPInterface. Playback is
// not available in this build yet: every operation answers E_NOTIMPL and
// changes nothing.
#pragma once

#include "corvane/corvane.h"

namespace corvane_impl {

class MFPImpl final : public MFPInterface {
public:
    void release() override { delete this; }
    int32_t init(HWND, MFPListener*) override { return notImplemented(); }
    int32_t close() override { return notImplemented(); }
    int32_t open(const wchar_t*) override { return notImplemented(); }
    int32_t resetDuration() override { return notImplemented(); }
    int32_t play() override { return notImplemented(); }
    int32_t stop() override { return notImplemented(); }
    int32_t pause() override { return notImplemented(); }
    int32_t getState(int32_t*) override { return notImplemented(); }
    int32_t seek(double) override { return notImplemented(); }
    int32_t getPosition(double*) override { return notImplemented(); }
    int32_t getDuration(int64_t*) override { return notImplemented(); }
    int32_t updateVideo() override { return notImplemented(); }
    int32_t frameStep() override { return notImplemented(); }
    int32_t setAutoPlay(bool) override { return notImplemented(); }
    int32_t getAutoPlay(bool*) override { return notImplemented(); }
    int32_t setMute(bool) override { return notImplemented(); }
    int32_t getMute(bool*) override { return notImplemented(); }
    int32_t setRate(double) override { return notImplemented(); }
    int32_t getRate(double*) override { return notImplemented(); }
    int32_t setVolume(double) override { return notImplemented(); }
    int32_t getVolume(double*) override { return notImplemented(); }

private:
    static int32_t notImplemented() { return E_NOTIMPL; }
};

}  // namespace corvane_impl

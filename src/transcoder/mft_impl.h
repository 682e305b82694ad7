// corvane_impl::MFTImpl: the transcoder behind MFTInterface. It starts COM
// (apartment-threaded) and Media Foundation on the creating thread and shuts
// them down when destroyed; transcoding is not available in this build yet:
// transcode and createMediaSource answer E_NOTIMPL.
#pragma once

#include "corvane/corvane.h"

namespace corvane_impl {

class MFTImpl final : public MFTInterface {
public:
    MFTImpl();
    ~MFTImpl() override;
    void release() override { delete this; }
    int32_t transcode(IMFMediaSource* source, const wchar_t* outputUrl, MFTListener* listener) override;
    void stop() override {}
    HRESULT createMediaSource(const wchar_t* url, IMFMediaSource** source) override;

private:
    bool comStarted = false;
    bool platformStarted = false;
};

}  // namespace corvane_impl

// Construction, opening, beginning, finishing and closing the MP4 file.
#include <string>

#include "encmux/encoder_mux_pipeline_mf_impl.h"
#include "encmux/wide_path.h"
#include "core/safe_release.h"

EncoderMuxPipelineMFImpl::EncoderMuxPipelineMFImpl() {
    comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    if (!comStarted) return;
    platformStarted = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
}

EncoderMuxPipelineMFImpl::~EncoderMuxPipelineMFImpl() {
    giveUpWriter();
    forgetHeldSamples();
    safeRelease(&encoder);
    safeRelease(&inputBuffer);
    // Only what started is shut down: a thread whose apartment had another
    // model keeps its apartment.
    if (platformStarted) MFShutdown();
    if (comStarted) CoUninitialize();
}

int32_t EncoderMuxPipelineMFImpl::openOutput(const char* path) {
    if (!platformStarted) return -1;
    std::wstring widePath;
    if (!widenPath(path, widePath)) return -1;

    IMFAttributes* attributes = nullptr;
    HRESULT hr = MFCreateAttributes(&attributes, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_MPEG4);
    if (SUCCEEDED(hr)) hr = MFCreateSinkWriterFromURL(widePath.c_str(), nullptr, attributes, &sinkWriter);
    safeRelease(&attributes);
    if (FAILED(hr) || !sinkWriter) return -1;
    outputPath = widePath;
    recorded = false;
    timeline.reset();
    forgetPartialFrame();
    forgetHeldSamples();
    writeFailure = S_OK;
    return 0;
}

int32_t EncoderMuxPipelineMFImpl::beginWriting() {
    sinkWriter->BeginWriting();
    return 0;
}

int32_t EncoderMuxPipelineMFImpl::finishWriting() {
    if (hasAudioStream()) writeHeldAudio(nullptr);
    timeline.settleFileOffset();
    if (hasVideoStream()) {
        drainEncoder();
        int64_t offset = 0;
        timeline.fileOffset(offset);
        writeHeldVideo(offset);
        sinkWriter->NotifyEndOfSegment(static_cast<DWORD>(videoStreamIndex));
    }
    if (hasAudioStream()) sinkWriter->NotifyEndOfSegment(static_cast<DWORD>(audioStreamIndex));
    return SUCCEEDED(sinkWriter->Finalize()) ? 0 : -1;
}

// A file that holds nothing the host gave is not left behind as an empty
// or sample-less MP4; one that holds a recording always stays. Windows' sink
// writer creates the file when it is made, so an unused one is removed here;
// mfcompat's puts a file in place only once it holds a recording, and until
// then leaves whatever was at the path as it was, so there is nothing to
// remove (and removing would destroy the file the recording never replaced).
void EncoderMuxPipelineMFImpl::giveUpWriter() {
    if (!sinkWriter) return;
    safeRelease(&sinkWriter);
#if defined(_WIN32)
    if (!recorded && !outputPath.empty()) DeleteFileW(outputPath.c_str());
#endif
    outputPath.clear();
}

int32_t EncoderMuxPipelineMFImpl::closeWriter() {
    giveUpWriter();
    // The next file gets its own streams, encoder and frame buffer, so that
    // a larger picture in it can never be copied into this file's buffer.
    safeRelease(&encoder);
    safeRelease(&inputBuffer);
    videoStreamIndex = -1;
    audioStreamIndex = -1;
    encoderInputStreamId = 0xFFFFFFFF;
    encoderOutputStreamId = 0xFFFFFFFF;
    outputStreamInfo = {};
    inputBufferWidth = 0;
    inputBufferHeight = 0;
    audioBlockBytes = 0;
    timeline.reset();
    forgetPartialFrame();
    forgetHeldSamples();
    return 0;
}

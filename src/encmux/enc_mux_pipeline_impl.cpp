#include "encmux/enc_mux_pipeline_impl.h"

#include "encmux/encoder_mux_pipeline_mf_impl.h"
#include "encmux/frame_rate.h"

encMuxPipelineImpl::encMuxPipelineImpl() : backend(new EncoderMuxPipelineMFImpl()) {}

encMuxPipelineImpl::~encMuxPipelineImpl() {
    // An open file is abandoned here; release() finishes it first.
    if (backend) {
        backend->release();
        backend = nullptr;
    }
    vppAdapter.reset();
}

int32_t encMuxPipelineImpl::open(const char* path) {
    std::lock_guard guard(lock);
    if (!backend) return CORVANE_PIP_OPEN_E_NO_BACKEND;
    if (backend->isWriterReady()) return CORVANE_PIP_OPEN_E_ALREADY_OPEN;
    if (!path || backend->openOutput(path) < 0) return CORVANE_PIP_OPEN_E_NOT_CREATED;
    fileFinished = false;
    settleGate();
    return CORVANE_PIP_OK;
}

int32_t encMuxPipelineImpl::setVideoFormat(int32_t width, int32_t height, float rate) {
    std::lock_guard guard(lock);
    // A rate without a frame duration would let every frame fail later.
    if (width < 1 || height < 1 || !isUsableFrameRate(rate)) return CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG;
    if (started) return CORVANE_PIP_VIDEOFORMAT_E_WRITING;
    maxWidth = width <= 1280 ? width : 1280;
    maxHeight = height <= 720 ? height : 720;
    frameRate = rate;
    videoConfigured = true;
    return CORVANE_PIP_OK;
}

int32_t encMuxPipelineImpl::setAudioFormat(int32_t sampleRate, int32_t channelCount) {
    std::lock_guard guard(lock);
    if (!backend->isWriterReady()) return CORVANE_PIP_AUDIOFORMAT_E_NO_FILE;
    if (sampleRate < 1 || channelCount < 1) return CORVANE_PIP_AUDIOFORMAT_E_INVALIDARG;
    if (backend->hasAudioStream()) return CORVANE_PIP_AUDIOFORMAT_E_EXISTS;
    if (started) return CORVANE_PIP_AUDIOFORMAT_E_WRITING;
    if (backend->addAudioStream(sampleRate, channelCount) < 0) return CORVANE_PIP_AUDIOFORMAT_E_UNSUPPORTED;
    return CORVANE_PIP_OK;
}

int32_t encMuxPipelineImpl::pushAudioSamples(int32_t reserved1, int32_t reserved2, const void* data,
                                             uint32_t byteCount, int64_t timestampMs) {
    PushGate::Pass pass(gate);
    if (!pass.admitted() && pass.refusal() == PushGate::State::NoFile) return CORVANE_PIP_PUSHAUDIO_E_NO_FILE;
    if (!backend->hasAudioStream()) return CORVANE_PIP_PUSHAUDIO_E_NO_STREAM;
    if (!pass.admitted()) return CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN;  // the file was finished by stop
    if (!started) {
        std::lock_guard guard(lock);
        if (!started) {
            if (videoConfigured) return CORVANE_PIP_PUSHAUDIO_E_BEFORE_VIDEO;
            backend->beginWriting();
            started = true;
        }
    }
    if (backend->writeAudioSamples(reserved1, reserved2, data, byteCount, timestampMs) < 0)
        return CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN;
    return CORVANE_PIP_OK;
}

// Under the lock, with no push running (the gate is shut).
int32_t encMuxPipelineImpl::finishFile() {
    int32_t result = backend->finishWriting();
    started = false;
    fileFinished = true;
    return result;
}

// Under the lock: what the pushes find once no control operation holds
// the gate.
void encMuxPipelineImpl::settleGate() {
    if (!backend->isWriterReady()) gate.settle(PushGate::State::NoFile);
    else if (fileFinished) gate.settle(PushGate::State::Finished);
    else gate.settle(PushGate::State::Writing);
}

int32_t encMuxPipelineImpl::stop() {
    // Running pushes complete first; later ones are refused. The gate is
    // held before the lock: a running push may be waiting for the lock.
    PushGate::Hold hold(gate, PushGate::State::Finished);
    std::lock_guard guard(lock);
    int32_t result = CORVANE_PIP_OK;
    // Otherwise there is nothing to finish and the pipeline stays as it was.
    if (backend->isWriterReady() && started && finishFile() < 0) result = CORVANE_PIP_STOP_E_FAILED;
    settleGate();
    return result;
}

int32_t encMuxPipelineImpl::close() {
    PushGate::Hold hold(gate, PushGate::State::NoFile);
    std::lock_guard guard(lock);
    int32_t result = CORVANE_PIP_OK;
    if (backend->isWriterReady()) {
        if (started && finishFile() < 0) result = CORVANE_PIP_CLOSE_E_FAILED;
        backend->closeWriter();
        // The next file starts afresh: its first frame fixes its own encoded
        // size, so a scaler fixed to this file's size would refuse it.
        vppAdapter.reset();
    }
    fileFinished = false;
    settleGate();
    return result;
}

void encMuxPipelineImpl::release() {
    close();
    delete this;
}

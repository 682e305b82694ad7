// Raw frames into the encoder and encoded samples into the file; PCM blocks
// straight into the sink writer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "encmux/encoder_mux_pipeline_mf_impl.h"
#include "core/safe_release.h"

namespace {
constexpr int32_t kThreePlane420 = 0;

// A plane fits its share of the I420 layout of width x height: the luma
// plane at most the picture, each chroma plane at most half of each side.
bool planeFits(int32_t plane, int32_t rowBytes, int32_t rows, int32_t width, int32_t height) {
    if (rowBytes < 0 || rows < 0) return false;
    int32_t maxRowBytes = plane == 0 ? width : width / 2;
    int32_t maxRows = plane == 0 ? height : height / 2;
    return rowBytes <= maxRowBytes && rows <= maxRows;
}
}  // namespace

HRESULT EncoderMuxPipelineMFImpl::copyFrameIntoInputBuffer(int32_t width, int32_t height,
                                                           const uint8_t* const* planes, const int32_t* planeWidths,
                                                           const int32_t* planeHeights, const int32_t* planeStrides) {
    for (int32_t i = 0; i < 3; ++i) {
        if (!planeFits(i, planeWidths[i], planeHeights[i], width, height)) return E_INVALIDARG;
        if (!planes[i] && planeWidths[i] > 0 && planeHeights[i] > 0) return E_POINTER;
    }
    BYTE* memory = nullptr;
    HRESULT hr = inputBuffer->Lock(&memory, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    int32_t lumaBytes = width * height;
    BYTE* luma = memory;
    BYTE* chromaStart = memory + lumaBytes;
    if (encoderInputSubtype == MFVideoFormat_NV12) {
        hr = MFCopyImage(luma, planeWidths[0], planes[0], planeStrides[0], planeWidths[0], planeHeights[0]);
        // Interleave U and V into one plane of full-width rows.
        for (int32_t row = 0; SUCCEEDED(hr) && row < planeHeights[1] && row < planeHeights[2]; ++row) {
            const uint8_t* u = planes[1] + static_cast<ptrdiff_t>(row) * planeStrides[1];
            const uint8_t* v = planes[2] + static_cast<ptrdiff_t>(row) * planeStrides[2];
            BYTE* out = chromaStart + static_cast<ptrdiff_t>(row) * (width / 2) * 2;
            for (int32_t x = 0; x < planeWidths[1] && x < planeWidths[2]; ++x) {
                out[2 * x] = u[x];
                out[2 * x + 1] = v[x];
            }
        }
    } else {
        // I420/IYUV keep U before V; YV12 stores V first.
        bool vFirst = encoderInputSubtype == MFVideoFormat_YV12;
        BYTE* destinations[3] = {luma, memory + lumaBytes, memory + (lumaBytes * 5) / 4};
        if (vFirst) std::swap(destinations[1], destinations[2]);
        for (int32_t i = 0; i < 3 && SUCCEEDED(hr); ++i)
            hr = MFCopyImage(destinations[i], planeWidths[i], planes[i], planeStrides[i],
                             static_cast<DWORD>(planeWidths[i]), static_cast<DWORD>(planeHeights[i]));
    }
    inputBuffer->Unlock();
    return hr;
}

HRESULT EncoderMuxPipelineMFImpl::pullEncodedSample(IMFSample** sample) {
    MFT_OUTPUT_DATA_BUFFER output{};
    output.dwStreamID = encoderOutputStreamId;
    bool encoderBringsSamples =
        (outputStreamInfo.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES)) != 0;
    if (!encoderBringsSamples) {
        IMFMediaBuffer* buffer = nullptr;
        HRESULT hr = MFCreateMemoryBuffer(outputStreamInfo.cbSize, &buffer);
        if (SUCCEEDED(hr)) hr = MFCreateSample(&output.pSample);
        if (SUCCEEDED(hr)) output.pSample->AddBuffer(buffer);
        safeRelease(&buffer);
        if (FAILED(hr)) {
            safeRelease(&output.pSample);
            return hr;
        }
    }
    DWORD status = 0;
    HRESULT hr = encoder->ProcessOutput(0, 1, &output, &status);
    if (SUCCEEDED(hr) && output.pSample) {
        *sample = output.pSample;
        (*sample)->AddRef();
    } else if (SUCCEEDED(hr)) {
        hr = E_UNEXPECTED;  // success without a sample carries nothing to write
    }
    safeRelease(&output.pSample);
    safeRelease(&output.pEvents);
    return hr;
}

// Writes every encoded sample the encoder has ready. Success when the
// encoder has nothing more for now; a failed write is reported.
HRESULT EncoderMuxPipelineMFImpl::writeReadyOutputs() {
    for (;;) {
        IMFSample* encoded = nullptr;
        HRESULT hr = pullEncodedSample(&encoded);
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_OK;
        if (FAILED(hr)) return hr;
        hr = writeEncodedVideo(encoded);
        safeRelease(&encoded);
        if (FAILED(hr)) return hr;
    }
}

namespace {
HRESULT moveSampleBy(IMFSample* sample, int64_t offset) {
    if (offset == 0) return S_OK;
    LONGLONG time = 0;
    HRESULT hr = sample->GetSampleTime(&time);
    if (SUCCEEDED(hr)) hr = sample->SetSampleTime(time + offset);
    UINT64 decodeTime = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(sample->GetUINT64(MFSampleExtension_DecodeTimestamp, &decodeTime)))
        hr = sample->SetUINT64(MFSampleExtension_DecodeTimestamp, static_cast<UINT64>(decodeTime + offset));
    return hr;
}
}  // namespace

// Encoded pictures wait until the file's offset is known (the sound's
// first block may start the file before them), then go in moved by it.
HRESULT EncoderMuxPipelineMFImpl::writeEncodedVideo(IMFSample* encoded) {
    int64_t offset = 0;
    if (!timeline.fileOffset(offset)) {
        encoded->AddRef();
        heldVideo.push_back(encoded);
        return writeFailure.load();
    }
    HRESULT hr = writeHeldVideo(offset);
    if (SUCCEEDED(hr)) hr = moveSampleBy(encoded, offset);
    if (SUCCEEDED(hr)) hr = noteWrite(sinkWriter->WriteSample(static_cast<DWORD>(videoStreamIndex), encoded));
    return hr;
}

HRESULT EncoderMuxPipelineMFImpl::writeHeldVideo(int64_t offset) {
    HRESULT hr = S_OK;
    for (IMFSample*& sample : heldVideo) {
        if (SUCCEEDED(hr)) hr = moveSampleBy(sample, offset);
        if (SUCCEEDED(hr)) hr = noteWrite(sinkWriter->WriteSample(static_cast<DWORD>(videoStreamIndex), sample));
        safeRelease(&sample);
    }
    heldVideo.clear();
    return hr;
}

void EncoderMuxPipelineMFImpl::forgetHeldSamples() {
    for (IMFSample*& sample : heldVideo) safeRelease(&sample);
    heldVideo.clear();
    heldPcm.clear();
}

HRESULT EncoderMuxPipelineMFImpl::feedEncoder(IMFSample* rawSample) {
    HRESULT hr = encoder->ProcessInput(encoderInputStreamId, rawSample, 0);
    if (hr == MF_E_NOTACCEPTING) {
        // The encoder holds output it wants taken before more input.
        hr = writeReadyOutputs();
        if (SUCCEEDED(hr)) hr = encoder->ProcessInput(encoderInputStreamId, rawSample, 0);
    }
    if (FAILED(hr)) return hr;
    recorded = true;
    return writeReadyOutputs();
}

int32_t EncoderMuxPipelineMFImpl::writeVideoFrame(int32_t width, int32_t height, int32_t pixelFormat,
                                                  const uint8_t* const* planes, const int32_t* planeWidths,
                                                  const int32_t* planeHeights, const int32_t* planeStrides, int64_t,
                                                  int64_t timestampMs) {
    if (pixelFormat != kThreePlane420) return E_FAIL;
    if (!encoder || !encoderReady || !hasVideoStream()) return MF_E_NOT_INITIALIZED;
    if (width < 2 || height < 2) return E_INVALIDARG;
    if (!inputBuffer) {
        DWORD size = static_cast<DWORD>((width * height * 3) / 2);
        HRESULT hr = MFCreateMemoryBuffer(size, &inputBuffer);
        if (SUCCEEDED(hr)) hr = inputBuffer->SetCurrentLength(size);
        if (FAILED(hr)) return hr;
        inputBufferWidth = width;
        inputBufferHeight = height;
    }
    // The one buffer is laid out for the first frame's size.
    if (width != inputBufferWidth || height != inputBufferHeight) return E_INVALIDARG;
    HRESULT hr = copyFrameIntoInputBuffer(width, height, planes, planeWidths, planeHeights, planeStrides);
    if (FAILED(hr)) return hr;
    int64_t time = 0;
    if (!timeline.placeVideoFrame(timestampMs, time)) return E_INVALIDARG;

    IMFSample* rawSample = nullptr;
    hr = MFCreateSample(&rawSample);
    if (SUCCEEDED(hr)) hr = rawSample->AddBuffer(inputBuffer);
    if (SUCCEEDED(hr)) hr = rawSample->SetSampleTime(time);
    if (SUCCEEDED(hr)) hr = rawSample->SetSampleDuration(frameDuration);
    if (SUCCEEDED(hr)) hr = feedEncoder(rawSample);
    safeRelease(&rawSample);
    return hr;
}

void EncoderMuxPipelineMFImpl::drainEncoder() {
    if (!encoder || !encoderReady) return;
    if (FAILED(encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0))) return;
    encoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    for (;;) {
        IMFSample* encoded = nullptr;
        if (FAILED(pullEncodedSample(&encoded))) break;
        writeEncodedVideo(encoded);
        safeRelease(&encoded);
    }
}

HRESULT EncoderMuxPipelineMFImpl::writePcm(const PcmBytes& bytes, uint32_t from, uint32_t byteCount, int64_t time) {
    IMFMediaBuffer* buffer = nullptr;
    IMFSample* sample = nullptr;
    HRESULT hr = MFCreateMemoryBuffer(byteCount, &buffer);
    BYTE* memory = nullptr;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&memory, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        bytes.copy(from, byteCount, memory);
        buffer->Unlock();
        hr = buffer->SetCurrentLength(byteCount);
    }
    if (SUCCEEDED(hr)) hr = MFCreateSample(&sample);
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer);
    if (SUCCEEDED(hr)) hr = sample->SetSampleTime(time);
    if (SUCCEEDED(hr)) hr = noteWrite(sinkWriter->WriteSample(static_cast<DWORD>(audioStreamIndex), sample));
    safeRelease(&sample);
    safeRelease(&buffer);
    return hr;
}

void EncoderMuxPipelineMFImpl::PcmBytes::copy(uint32_t from, uint32_t count, BYTE* out) const {
    if (!head && !data) {  // silence
        std::memset(out, 0, count);
        return;
    }
    if (from < headBytes) {
        uint32_t fromHead = std::min(count, headBytes - from);
        std::memcpy(out, head + from, fromHead);
        out += fromHead;
        count -= fromHead;
        from = headBytes;
    }
    if (count) std::memcpy(out, data + (from - headBytes), count);
}

// The block goes where the sample clock says (MediaTimeline), after any
// silence that fills a gap, without the samples that overlap earlier ones.
// The host's PCM is one byte stream however it is cut: a block that ends
// inside a sample frame leaves those bytes for the next block, whose first
// bytes complete the frame.
int32_t EncoderMuxPipelineMFImpl::writeAudioSamples(int32_t, int32_t, const void* data, uint32_t byteCount,
                                                    int64_t timestampMs) {
    if (!data && byteCount != 0) return E_POINTER;
    if (!hasAudioStream() || audioBlockBytes < 1) return MF_E_NOT_INITIALIZED;
    const auto frameBytes = static_cast<uint32_t>(audioBlockBytes);
    uint8_t carried[kMaxFrameBytes];
    std::memcpy(carried, partialFrame, partialFrameBytes);
    PcmBytes bytes{carried, partialFrameBytes, static_cast<const BYTE*>(data)};
    const uint64_t total = uint64_t(partialFrameBytes) + byteCount;
    if (total - total % frameBytes > UINT32_MAX) return E_INVALIDARG;  // no buffer holds it
    const auto wholeBytes = static_cast<uint32_t>(total - total % frameBytes);
    // The tail that starts the next frame, kept whatever becomes of this block.
    partialFrameBytes = static_cast<uint32_t>(total - wholeBytes);
    for (uint32_t i = 0; i < partialFrameBytes; ++i) {
        uint64_t at = wholeBytes + i;
        partialFrame[i] = at < bytes.headBytes ? carried[at] : bytes.data[at - bytes.headBytes];
    }
    HRESULT hr = writeHeldAudio(&timestampMs);
    if (FAILED(hr)) return hr;
    MediaTimeline::AudioPlacement placement;
    if (!timeline.placeAudioBlock(timestampMs, wholeBytes / frameBytes, placement)) return E_INVALIDARG;
    if (placement.hold) {
        // Written once the next block (or the end) tells where it goes.
        heldPcm.resize(wholeBytes);
        bytes.copy(0, wholeBytes, heldPcm.data());
        return writeFailure.load();
    }
    return writePlacedAudio(bytes, placement);
}

// Silence to fill a gap, then the block without its trimmed start.
HRESULT EncoderMuxPipelineMFImpl::writePlacedAudio(const PcmBytes& bytes,
                                                   const MediaTimeline::AudioPlacement& placement) {
    const auto frameBytes = static_cast<uint32_t>(audioBlockBytes);
    const auto wholeBytes = static_cast<uint32_t>(placement.samples) * frameBytes;
    // Bounded by the ten seconds of the largest gap at the highest rate.
    uint64_t silenceBytes = static_cast<uint64_t>(placement.silence) * frameBytes;
    if (silenceBytes > 0) {
        HRESULT hr = writePcm(PcmBytes{}, 0, static_cast<uint32_t>(silenceBytes), placement.silenceTime);
        if (FAILED(hr)) return hr;
        recorded = true;
    }
    uint32_t trimmedBytes = static_cast<uint32_t>(placement.trim) * frameBytes;
    HRESULT hr = S_OK;
    if (wholeBytes > trimmedBytes) hr = writePcm(bytes, trimmedBytes, wholeBytes - trimmedBytes, placement.blockTime);
    if (SUCCEEDED(hr) && wholeBytes > trimmedBytes) recorded = true;
    timeline.commitAudioBlock(placement, SUCCEEDED(hr));
    return hr;
}

// The block the timeline held, placed now that the next stamp (none at
// the end) is known.
HRESULT EncoderMuxPipelineMFImpl::writeHeldAudio(const int64_t* nextTimestampMs) {
    MediaTimeline::AudioPlacement placement;
    if (!timeline.placeHeldAudioBlock(nextTimestampMs, placement)) return S_OK;
    std::vector<uint8_t> pcm = std::move(heldPcm);
    heldPcm.clear();
    return writePlacedAudio(PcmBytes{nullptr, 0, pcm.data()}, placement);
}

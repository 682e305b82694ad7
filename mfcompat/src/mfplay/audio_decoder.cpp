/*
 * Turns samples of a native audio type into interleaved 16-bit blocks in the device's format.
 * create picks and opens the codec; setOutput must come before decode, since the resampler's
 * target and each block's frame duration are taken from it. decode sends one packet, then
 * receiveFrames drains the frames that are ready through a resampler which prepareResampler builds
 * on first use and again when the decoded format changes. Times stay in 100-ns units from sample
 * to block.
 */
#include "mfplay/audio_decoder.h"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "mfcompat/comptr.h"

namespace mfcompat::mfplay {

namespace {

constexpr AVRational kHns{1, 10000000};

struct SubtypeCodec {
    const GUID* subtype;
    AVCodecID codec;
};

constexpr SubtypeCodec kCompressed[] = {
    {&MFAudioFormat_AAC, AV_CODEC_ID_AAC},     {&MFAudioFormat_MP3, AV_CODEC_ID_MP3},
    {&MFAudioFormat_Opus, AV_CODEC_ID_OPUS},   {&MFAudioFormat_Vorbis, AV_CODEC_ID_VORBIS},
    {&MFAudioFormat_FLAC, AV_CODEC_ID_FLAC},   {&MFAudioFormat_Dolby_AC3, AV_CODEC_ID_AC3},
};

// Wave PCM is unsigned at 8 bits and signed little-endian above that. Sizes not listed are read as
// 16-bit integers, or as 32-bit floats when floating.
AVCodecID pcmCodec(bool floating, UINT32 bits) {
    if (floating) return bits == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F32LE;
    switch (bits) {
    case 8: return AV_CODEC_ID_PCM_U8;
    case 24: return AV_CODEC_ID_PCM_S24LE;
    case 32: return AV_CODEC_ID_PCM_S32LE;
    default: return AV_CODEC_ID_PCM_S16LE;
    }
}

// The codec of a native audio type: a known subtype, PCM by its sample
// size, else the wave-format tag that the subtype is built from.
AVCodecID codecOf(IMFMediaType* type) {
    GUID subtype{};
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return AV_CODEC_ID_NONE;
    for (const auto& entry : kCompressed)
        if (*entry.subtype == subtype) return entry.codec;
    UINT32 bits = 16;
    type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
    if (subtype == MFAudioFormat_PCM) return pcmCodec(false, bits);
    if (subtype == MFAudioFormat_Float) return pcmCodec(true, bits);
    // Data1 is a wave-format tag only if the rest of the GUID is the common tail, which rebuilding
    // it from Data1 and comparing proves. A tag of 2, for example, is then found in the RIFF table
    // as Microsoft ADPCM.
    GUID base = fourccGuid(subtype.Data1);
    if (base != subtype) return AV_CODEC_ID_NONE;
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    return av_codec_get_id(tables, subtype.Data1);
}

// The codec's setup bytes: for AAC the AudioSpecificConfig after the
// HEAACWAVEINFO fields, for the others the user data as it stands.
void setExtradata(AVCodecContext* context, IMFMediaType* type) {
    UINT32 size = 0;
    if (FAILED(type->GetBlobSize(MF_MT_USER_DATA, &size)) || size == 0) return;
    std::vector<UINT8> data(size);
    if (FAILED(type->GetBlob(MF_MT_USER_DATA, data.data(), size, &size))) return;
    size_t skip = context->codec_id == AV_CODEC_ID_AAC ? 12 : 0;
    if (size <= skip) return;
    // libavcodec may read past the end of the setup bytes, so they need zeroed padding. The block
    // must come from av_malloc's family because the context frees it. For AAC, 14 bytes of user
    // data leave 2 to copy.
    context->extradata = static_cast<uint8_t*>(av_mallocz(size - skip + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) return;
    std::memcpy(context->extradata, data.data() + skip, size - skip);
    context->extradata_size = static_cast<int>(size - skip);
}

}  // namespace

std::unique_ptr<AudioDecoder> AudioDecoder::create(IMFMediaType* nativeType) {
    AVCodecID id = codecOf(nativeType);
    const AVCodec* decoder = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!decoder) return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (!context) return nullptr;
    // From here the result owns the context, so each early return below frees it.
    std::unique_ptr<AudioDecoder> result(new AudioDecoder(context));
    UINT32 rate = 0, channels = 0, block = 0;
    nativeType->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    nativeType->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    nativeType->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &block);
    if (rate == 0 || channels == 0) return nullptr;
    context->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&context->ch_layout, static_cast<int>(channels));
    context->block_align = static_cast<int>(block);
    context->pkt_timebase = kHns;
    // The setup bytes and the fields above must be in place before avcodec_open2, where decoders
    // read them.
    setExtradata(context, nativeType);
    if (avcodec_open2(context, decoder, nullptr) < 0) return nullptr;
    result->frame = av_frame_alloc();
    result->packet = av_packet_alloc();
    if (!result->frame || !result->packet) return nullptr;
    return result;
}

// The codec and resampler are freed by their own closers. The free calls here accept null, as when
// create gives up before the frame and packet exist.
AudioDecoder::~AudioDecoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_channel_layout_uninit(&configuredInLayout);
}

bool AudioDecoder::setOutput(int deviceRate, int deviceChannels) {
    if (deviceRate <= 0 || deviceChannels <= 0) return false;
    // prepareResampler compares only the input side, so a change of output has to drop the
    // resampler here or the old format would stay in use.
    if (deviceRate != outRate || deviceChannels != outChannels) resampler.reset();
    outRate = deviceRate;
    outChannels = deviceChannels;
    return true;
}

// Keeps the current resampler while rate, sample format and layout of the decoded frames stay the
// same; otherwise builds a new one, and what the old one still held is lost.
bool AudioDecoder::prepareResampler(const AVFrame* decoded) {
    if (resampler && decoded->sample_rate == configuredInRate && decoded->format == configuredInFormat &&
        av_channel_layout_compare(&decoded->ch_layout, &configuredInLayout) == 0)
        return true;
    resampler.reset();
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, outChannels);
    AVChannelLayout inLayout{};
    av_channel_layout_copy(&inLayout, &decoded->ch_layout);
    SwrContext* made = nullptr;
    int err = swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout,
                                  static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0, nullptr);
    // The resampler has its own copies of both layouts, so these can go whether or not it was
    // made.
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    if (err < 0 || !made) return false;
    resampler.reset(made);
    if (swr_init(made) < 0) {
        resampler.reset();
        return false;
    }
    // Recorded only once the resampler works; after a failure it is null, so the next frame tries
    // again.
    configuredInRate = decoded->sample_rate;
    configuredInFormat = decoded->format;
    av_channel_layout_uninit(&configuredInLayout);
    av_channel_layout_copy(&configuredInLayout, &decoded->ch_layout);
    return true;
}

HRESULT AudioDecoder::decode(IMFSample* sample, std::vector<PcmBlock>& out) {
    ComPtr<IMFMediaBuffer> buffer;
    // A sample that cannot be joined or locked is skipped like a damaged one, without stopping
    // playback.
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.put()))) return S_OK;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&bytes, nullptr, &length))) return S_OK;
    HRESULT hr = S_OK;
    // The packet gets its own padded copy of the bytes, so the buffer can be unlocked whatever the
    // decoder keeps.
    if (av_new_packet(packet, static_cast<int>(length)) == 0) {
        std::memcpy(packet->data, bytes, length);
        LONGLONG time = 0;
        // Without a sample time the mark for no timestamp can travel on to the block, and
        // AudioPath::queue then puts its own play position in its place.
        packet->pts = SUCCEEDED(sample->GetSampleTime(&time)) ? time : AV_NOPTS_VALUE;
        LONGLONG duration = 0;
        if (SUCCEEDED(sample->GetSampleDuration(&duration))) packet->duration = duration;
        // A damaged packet is refused by the decoder and dropped; the next
        // one decodes again. Frames it still holds come out either way.
        avcodec_send_packet(codec.get(), packet);
        hr = receiveFrames(out);
        av_packet_unref(packet);
    } else {
        hr = E_OUTOFMEMORY;
    }
    buffer->Unlock();
    return hr;
}

HRESULT AudioDecoder::receiveFrames(std::vector<PcmBlock>& out) {
    for (;;) {
        int err = avcodec_receive_frame(codec.get(), frame);
        // EAGAIN is the normal way out: the decoder wants another packet before it can give more.
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
        if (err < 0) continue;
        if (!prepareResampler(frame)) {
            av_frame_unref(frame);
            continue;
        }
        PcmBlock block;
        // At 48000 Hz one frame lasts about 208.33 units; a whole number would drift over a long
        // block.
        block.frameDuration = 1e7 / outRate;
        // What the resampler still holds came before this frame.
        int64_t held = swr_get_delay(resampler.get(), 10000000);
        LONGLONG start = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        // With 2 ms held (20000 units), a frame stamped 1000000 gives a block that starts at
        // 980000.
        block.time = start == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : start - held;
        // An upper bound that counts the held samples too; the block is cut to the real number
        // after converting.
        int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
        if (capacity < 0) capacity = 0;
        block.samples.resize(static_cast<size_t>(capacity) * outChannels);
        uint8_t* target = reinterpret_cast<uint8_t*>(block.samples.data());
        // extended_data reaches every plane, even when planar sound has more channels than the
        // frame's data array has room for.
        int made = swr_convert(resampler.get(), &target, capacity, const_cast<const uint8_t**>(frame->extended_data),
                               frame->nb_samples);
        av_frame_unref(frame);
        // Nothing came out because the resampler kept the input; its delay then moves the next
        // block's time back to match.
        if (made <= 0) continue;
        block.samples.resize(static_cast<size_t>(made) * outChannels);
        out.push_back(std::move(block));
    }
}

void AudioDecoder::flush() {
    avcodec_flush_buffers(codec.get());
    // Dropping the resampler discards the sound it held from before the seek; the next decoded
    // frame makes a new one.
    resampler.reset();
}

}  // namespace mfcompat::mfplay

// One stream of a media file, decoded, for the player: the platform's media
// source demuxes it and the registered decoder transform that takes its
// native type (found through MFTEnumEx, as a topology finds it) decodes it.
// So a file plays as the transcoder reads it.
//
// Video comes out as the decoder gives it (I420 pictures), sound as 32-bit
// float in the stream's own rate and channels; times are the source's, in
// 100-ns units from the start of the presentation. A reader made to time a
// stream only (nothing shows its pictures) hands out the stream's packets
// as they are stored, undecoded, in decode order.
//
// Threading: used by one thread at a time. Owns its media source and
// decoder; the source is shut down with the reader.
#pragma once

#include <memory>

#include "mfcompat/comptr.h"
#include "mfcompat/mfidl.h"
#include "mfcompat/mftransform.h"
#include "readwrite/media_source.h"

namespace mfcompat::mfplay {

class StreamReader {
public:
    enum class Output { Decoded, Packets };
    // The first stream of `majorType` that a registered decoder takes.
    // MF_E_INVALIDSTREAMNUMBER when the file has no such stream,
    // MF_E_TOPO_CODEC_NOT_FOUND when no decoder takes the ones it has.
    static HRESULT open(IMFMediaSource* source, REFGUID majorType, Output output,
                        std::unique_ptr<StreamReader>& reader);
    static HRESULT open(LPCWSTR url, REFGUID majorType, Output output, std::unique_ptr<StreamReader>& reader);
    ~StreamReader();

    // The stream as stored and the decoder's output (the stored type when
    // reading packets).
    IMFMediaType* nativeType() const { return native.get(); }
    IMFMediaType* outputType() const { return output.get(); }

    // The next decoded sample: S_OK with one, S_FALSE at the end of the
    // stream. A failure of the file or the decoder fails the call. `typeChanged`
    // says when the output type changed before this sample.
    HRESULT read(ComPtr<IMFSample>& sample, bool& typeChanged);
    // Reading goes on from the key frame at or before `position`.
    HRESULT seek(LONGLONG position);

    // Catching up with a clock. Pictures that no other picture refers to
    // (H.264's, told by their NAL unit headers) are passed over undecoded
    // while `on`.
    void passOverNonReference(bool on) { passingOverNonReference = on; }
    // The stream's packets before its first key frame at or after
    // `notBefore` are passed over undecoded (the pictures the decoder holds
    // are dropped) and reading goes on from that key frame. S_FALSE when no
    // such key frame comes before the end of the stream (or the decoder is
    // giving its last pictures): the next read then ends it.
    HRESULT skipToKeyFrame(LONGLONG notBefore);
    // The stream's packets are all read; the decoder gives what it holds.
    bool givingLastPictures() const { return draining && !ended; }
    // The latest end among the packets passed over since the last seek (0
    // for none): their pictures still had their time.
    LONGLONG passedUntil() const { return passedEnd; }

private:
    StreamReader() = default;
    HRESULT takeOutput(ComPtr<IMFSample>& sample, bool& typeChanged);
    HRESULT feedPacket();
    HRESULT nextPacket(ComPtr<IMFSample>& sample);
    HRESULT nextStreamSample(ComPtr<IMFSample>& sample, bool* nonReference = nullptr);
    void notePassedOver(IMFSample* sample);
    void dropHeldPictures();
    void flushDecoder();
    HRESULT adoptOutputType();

    ComPtr<IMFMediaSource> source;
    ComPtr<IPacketSource> packets;
    ComPtr<IMFPresentationDescriptor> presentation;
    ComPtr<IMFMediaType> native;
    ComPtr<IMFMediaType> output;
    ComPtr<IMFTransform> decoder;  // null when reading packets
    DWORD streamId = 0;
    AVRational timeBase{1, 1};
    LONGLONG origin = 0;
    bool providesSamples = true;
    DWORD outputBytes = 0;
    bool draining = false;
    bool ended = false;
    ComPtr<IMFSample> keyFrameFound;  // read by skipToKeyFrame, still to be used
    bool h264 = false;  // its pictures tell whether others refer to them
    bool passingOverNonReference = false;
    LONGLONG passedEnd = 0;
    LONGLONG fedEnd = 0;  // the latest end among the packets given to the decoder
};

// The first decoder of `category` that takes `input` with an output type
// set, as MFTEnumEx lists them: those registered for its subtype first,
// then every decoder for its major type.
HRESULT findDecoder(REFGUID category, IMFMediaType* input, ComPtr<IMFTransform>& decoder);

// The first stream of `majorType` in a presentation that a registered
// decoder takes, with that decoder (input and output types set). Fails as
// StreamReader::open does.
struct DecodableStream {
    DWORD index = 0;  // in the presentation descriptor
    DWORD streamId = 0;
    ComPtr<IMFMediaType> nativeType;
    ComPtr<IMFTransform> decoder;
};
HRESULT findDecodableStream(IMFPresentationDescriptor* presentation, REFGUID majorType, DecodableStream& found);

// A media source for `url` through the platform's source resolver.
HRESULT openMediaSource(LPCWSTR url, ComPtr<IMFMediaSource>& source);

}  // namespace mfcompat::mfplay

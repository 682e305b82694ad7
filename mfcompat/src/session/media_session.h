// The media session: runs a transcode topology (session/transcode_topology)
// on threads of its own and reports through its event generator.
//
// Threads while running: one reads the source's packets and hands them to
// the branches; each transform node has its own thread, fed through a
// bounded queue, so demuxing, decoding, frame-rate conversion, scaling and
// encoding of both streams overlap; the last transform of a branch writes to
// the sink writer. A control thread starts them, waits for them, finalises
// the file and queues the outcome.
//
// Events: MESessionTopologySet (SetTopology), MESessionStarted (Start, once
// the file is created; a failing status if it could not be), MESessionEnded
// (every stream ended and the file finalised), MESessionClosed (after Close;
// a Close while running stops reading, finalises what was read and then
// queues MESessionClosed without MESessionEnded). A failure of a transform,
// the source or the sink arrives as MEError with that status, after which
// the session has stopped; a run that ends with no sample written (every
// packet undecodable) fails with MF_E_SINK_NO_SAMPLES_PROCESSED instead of
// leaving an MP4 without tracks. Shutdown waits for a Close in progress to finish
// the file (the in-flight samples only) and abandons anything else.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mfcompat/comobject.h"
#include "mfcompat/mfidl.h"
#include "mf/event_queue.h"
#include "readwrite/media_source.h"
#include "session/sample_queue.h"

namespace mfcompat::session {

class MediaSession : public ComObject<IMFMediaSession> {
public:
    MediaSession() = default;

    HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override { return events.getEvent(flags, event); }
    HRESULT BeginGetEvent(IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override { return E_NOTIMPL; }
    HRESULT QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value) override {
        return events.queue(type, extendedType, status, value);
    }

    HRESULT SetTopology(DWORD flags, IMFTopology* topology) override;
    HRESULT ClearTopologies() override { return E_NOTIMPL; }
    HRESULT Start(const GUID* timeFormat, const PROPVARIANT* startPosition) override;
    HRESULT Pause() override { return MF_E_INVALIDREQUEST; }
    HRESULT Stop() override { return MF_E_INVALIDREQUEST; }
    HRESULT Close() override;
    HRESULT Shutdown() override;
    HRESULT GetClock(IMFClock**) override { return E_NOTIMPL; }
    HRESULT GetSessionCapabilities(DWORD* capabilities) override;
    HRESULT GetFullTopology(DWORD flags, TOPOID id, IMFTopology** topology) override;

private:
    struct Branch {
        DWORD streamId = 0;
        DWORD sinkStream = 0;
        ComPtr<IMFMediaType> storedType;  // the output node's preferred type for the stream
        std::vector<ComPtr<IMFTransform>> transforms;
        std::vector<std::unique_ptr<SampleQueue>> queues;  // queues[i] feeds transforms[i]
        AVRational timeBase{1, 1};
    };
    enum class State { Empty, TopologySet, Running, Finished, Closed, ShutDown };

    ~MediaSession() override;
    HRESULT readTopology(IMFTopology* topology);
    HRESULT followBranch(IMFTopologyNode* sourceNode);
    void control();
    HRESULT openSink();
    void readPackets();
    void runStage(Branch& branch, size_t index);
    HRESULT deliver(Branch& branch, size_t index, ComPtr<IMFSample> sample);
    HRESULT drainOutputs(Branch& branch, size_t index);
    void fail(HRESULT hr);
    void stopAll();

    std::mutex lock;
    State state = State::Empty;
    bool closeRequested = false;
    EventQueue events;
    ComPtr<IMFTopology> topology;
    ComPtr<IPacketSource> source;
    ComPtr<IMFActivate> sinkActivate;
    ComPtr<IMFSinkWriter> sink;
    std::vector<std::unique_ptr<Branch>> branches;

    std::thread controller;
    std::vector<std::thread> workers;
    std::atomic<bool> stopReading{false};
    std::atomic<bool> aborted{false};
    std::atomic<uint64_t> samplesWritten{0};
    std::mutex failureLock;
    HRESULT failure = S_OK;
};

}  // namespace mfcompat::session

/*
 * Runs a transcode from one packet source through a chain of transforms per stream into one sink
 * writer. SetTopology turns the graph into branches, each with its transforms and one input queue
 * per transform. Start launches the control thread, which opens the sink, starts a thread per
 * transform and one reader, and waits for them. Samples move from queue to queue until the last
 * stage writes them; an end marker takes the same path and drains each transform in turn. A
 * failure or Shutdown aborts the queues instead. `lock` guards the state, `failureLock` the first
 * error.
 */
#include "session/media_session.h"

#include <algorithm>

#include "mf/media_objects.h"

namespace mfcompat::session {

namespace {

// Compressed packets are small: a deep queue lets the reader run ahead.
// Decoded pictures are large: a few in flight between threads suffice.
constexpr size_t kPacketQueue = 128;
// A 1920 x 1080 NV12 picture takes 3,110,400 bytes, so four of them already come to about 12 MB
// for each queue.
constexpr size_t kVideoFrameQueue = 4;
constexpr size_t kAudioQueue = 32;

// Gives null both when the attribute is missing and when its object lacks the interface, so
// callers test only the pointer.
template <typename T>
ComPtr<T> unknownAttribute(IMFAttributes* attributes, REFGUID key) {
    ComPtr<T> value;
    attributes->GetUnknown(key, detail::InterfaceInfo<T>::iid(), value.putVoid());
    return value;
}

// A node may hold the transform itself or an activation object that creates it. Null means that
// neither way gave one.
ComPtr<IMFTransform> transformOf(IMFTopologyNode* node) {
    ComPtr<IUnknown> object;
    ComPtr<IMFTransform> transform;
    if (FAILED(node->GetObject(object.put()))) return nullptr;
    if (SUCCEEDED(object.as(transform))) return transform;
    ComPtr<IMFActivate> activate;
    if (SUCCEEDED(object.as(activate))) activate->ActivateObject(IID_IMFTransform, transform.putVoid());
    return transform;
}

// Judged by the current output type; a transform that has none counts as not video.
bool isVideoTransform(IMFTransform* transform) {
    ComPtr<IMFMediaType> type;
    GUID major = GUID_NULL;
    if (FAILED(transform->GetOutputCurrentType(0, type.put()))) return false;
    type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    return major == MFMediaType_Video;
}

}  // namespace

MediaSession::~MediaSession() { Shutdown(); }

// ---- topology ---------------------------------------------------------------------------

HRESULT MediaSession::SetTopology(DWORD, IMFTopology* newTopology) {
    if (!newTopology) return E_INVALIDARG;
    std::lock_guard guard(lock);
    if (state == State::ShutDown) return MF_E_SHUTDOWN;
    // A topology that failed leaves the state at Empty, so another may be tried after it.
    if (state != State::Empty) return MF_E_INVALIDREQUEST;  // one topology per session
    HRESULT hr = readTopology(newTopology);
    if (SUCCEEDED(hr)) {
        topology = ComPtr<IMFTopology>(newTopology);
        state = State::TopologySet;
    } else {
        // Forget the half-read graph. A source or sink left over from it would make the checks in
        // followBranch refuse the next topology.
        branches.clear();
        source = nullptr;
        sinkActivate = nullptr;
    }
    // As on Windows, the outcome of resolving the topology is an event.
    events.queue(MESessionTopologySet, hr);
    return S_OK;
}

// Each source stream node begins one branch. Nodes that cannot be read are passed over, but at
// least one complete branch must result.
HRESULT MediaSession::readTopology(IMFTopology* graph) {
    WORD count = 0;
    graph->GetNodeCount(&count);
    for (WORD i = 0; i < count; ++i) {
        ComPtr<IMFTopologyNode> node;
        MF_TOPOLOGY_TYPE type;
        if (FAILED(graph->GetNode(i, node.put())) || FAILED(node->GetNodeType(&type))) continue;
        if (type != MF_TOPOLOGY_SOURCESTREAM_NODE) continue;
        if (HRESULT hr = followBranch(node.get()); FAILED(hr)) return hr;
    }
    if (branches.empty() || !sinkActivate) return MF_E_TOPO_UNSUPPORTED;
    return S_OK;
}

// Follows output 0 from node to node until the output node, collecting the transforms on the way.
// The branch joins `branches` only when complete.
HRESULT MediaSession::followBranch(IMFTopologyNode* sourceNode) {
    auto branch = std::make_unique<Branch>();
    auto nodeSource = unknownAttribute<IMFMediaSource>(sourceNode, MF_TOPONODE_SOURCE);
    auto stream = unknownAttribute<IMFStreamDescriptor>(sourceNode, MF_TOPONODE_STREAM_DESCRIPTOR);
    ComPtr<IPacketSource> packets;
    // The session pulls packets directly from the source, so a media source without IPacketSource
    // cannot be used.
    if (!nodeSource || !stream || FAILED(nodeSource.as(packets))) return MF_E_TOPO_UNSUPPORTED;
    if (source && source.get() != packets.get()) return MF_E_TOPO_UNSUPPORTED;  // one source per session
    source = packets;
    stream->GetStreamIdentifier(&branch->streamId);
    const AVStream* codec = source->streamOf(branch->streamId);
    if (!codec) return MF_E_INVALIDSTREAMNUMBER;
    branch->timeBase = codec->time_base;

    ComPtr<IMFTopologyNode> node(sourceNode);
    for (;;) {
        ComPtr<IMFTopologyNode> next;
        DWORD input = 0;
        if (FAILED(node->GetOutput(0, next.put(), &input))) return MF_E_TOPO_UNSUPPORTED;
        MF_TOPOLOGY_TYPE type;
        next->GetNodeType(&type);
        if (type == MF_TOPOLOGY_OUTPUT_NODE) {
            ComPtr<IUnknown> object;
            ComPtr<IMFActivate> activate;
            if (FAILED(next->GetObject(object.put())) || FAILED(object.as(activate))) return MF_E_TOPO_UNSUPPORTED;
            // All branches have to end in the same activation object, as they are written into one
            // file.
            if (sinkActivate && sinkActivate.get() != activate.get()) return MF_E_TOPO_UNSUPPORTED;
            sinkActivate = activate;
            // For now this is the input index on the output node; openSink sorts by it and then
            // replaces it with the writer's stream index.
            branch->sinkStream = input;
            // The node may have no preferred type. storedType is then null, which matters only if
            // the last transform has no output type either.
            next->GetInputPrefType(input, branch->storedType.put());
            break;
        }
        if (type != MF_TOPOLOGY_TRANSFORM_NODE) return MF_E_TOPO_UNSUPPORTED;
        ComPtr<IMFTransform> transform = transformOf(next.get());
        if (!transform) return MF_E_TOPO_CODEC_NOT_FOUND;
        branch->transforms.push_back(transform);
        node = next;
    }
    // Samples reach the sink from a transform's thread, so a stream wired straight to the output
    // would have nothing to carry it.
    if (branch->transforms.empty()) return MF_E_TOPO_UNSUPPORTED;
    bool video = isVideoTransform(branch->transforms.front().get());
    // queues[i] feeds transforms[i]. A video branch of three transforms gets depths 128, 4 and 4,
    // an audio branch 128, 32 and 32.
    for (size_t i = 0; i < branch->transforms.size(); ++i)
        branch->queues.push_back(
            std::make_unique<SampleQueue>(i == 0 ? kPacketQueue : video ? kVideoFrameQueue : kAudioQueue));
    branches.push_back(std::move(branch));
    return S_OK;
}

HRESULT MediaSession::GetFullTopology(DWORD, TOPOID, IMFTopology** result) {
    if (!result) return E_POINTER;
    std::lock_guard guard(lock);
    *result = nullptr;
    if (!topology) return MF_E_NOT_FOUND;
    topology.copyTo(result);
    return S_OK;
}

HRESULT MediaSession::GetSessionCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    *capabilities = 0x1;  // MFSESSIONCAP_START
    return S_OK;
}

// ---- start, close, shutdown ---------------------------------------------------------

HRESULT MediaSession::Start(const GUID* timeFormat, const PROPVARIANT* startPosition) {
    if (timeFormat && *timeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
    // A transcode runs from the start: an empty position, or 0.
    if (startPosition && startPosition->vt != VT_EMPTY &&
        !(startPosition->vt == VT_I8 && startPosition->hVal.QuadPart == 0))
        return MF_E_INVALIDREQUEST;
    std::lock_guard guard(lock);
    if (state == State::ShutDown) return MF_E_SHUTDOWN;
    // A session runs once: neither a finished nor a closed one can be started again.
    if (state != State::TopologySet || closeRequested) return MF_E_INVALIDREQUEST;
    state = State::Running;
    // Start returns before the file is opened. Whether that worked is told by the status of
    // MESessionStarted.
    controller = std::thread([this] { control(); });
    return S_OK;
}

HRESULT MediaSession::Close() {
    std::lock_guard guard(lock);
    if (state == State::ShutDown) return MF_E_SHUTDOWN;
    if (closeRequested) return S_OK;
    closeRequested = true;
    // Only reading stops here. Packets already queued still pass through the transforms, so the
    // file ends properly.
    if (state == State::Running) {
        // The control thread queues MESessionClosed once the file is done.
        stopReading = true;
        return S_OK;
    }
    // No control thread is at work in this state, so the session closes at once and queues the
    // event itself.
    state = State::Closed;
    return events.queue(MESessionClosed, S_OK);
}

HRESULT MediaSession::Shutdown() {
    bool closing = false;
    {
        std::lock_guard guard(lock);
        if (state == State::ShutDown) return MF_E_SHUTDOWN;
        // Has to be noted before the state is overwritten on the next line.
        closing = state == State::Running && closeRequested;
        state = State::ShutDown;
    }
    events.shutdown();
    // A Close in progress has stopped reading and is finishing the file with
    // what was read (a bounded amount): let it, so that a stopped transcode
    // leaves a complete file. Anything else running is abandoned.
    if (!closing) stopAll();
    // The lock was released above because the control thread takes it before it ends; joining with
    // it held would deadlock. The sink can go only after the join, since the workers use it.
    if (controller.joinable()) controller.join();
    // What was not finalised stays incomplete, as a session shut down mid-way leaves it.
    sink = nullptr;
    if (sinkActivate) sinkActivate->ShutdownObject();
    return S_OK;
}

void MediaSession::stopAll() {
    // Set before the queues are aborted, so that a stage woken by the abort finds the flag and
    // does not report its own stop as an error.
    aborted = true;
    stopReading = true;
    for (auto& branch : branches)
        for (auto& queue : branch->queues) queue->abort();
}

void MediaSession::fail(HRESULT hr) {
    {
        std::lock_guard guard(failureLock);
        // The first error is kept; later ones are often just its consequences.
        if (SUCCEEDED(failure)) failure = hr;
    }
    stopAll();
}

// ---- running ------------------------------------------------------------------------

HRESULT MediaSession::openSink() {
    if (HRESULT hr = sinkActivate->ActivateObject(IID_IMFSinkWriter, sink.putVoid()); FAILED(hr)) return hr;
    // Streams in the output node's input order.
    std::vector<Branch*> ordered;
    for (auto& branch : branches) ordered.push_back(branch.get());
    // Sorting has to come before the loop, which overwrites sinkStream with the writer's own
    // indices.
    std::sort(ordered.begin(), ordered.end(), [](Branch* a, Branch* b) { return a->sinkStream < b->sinkStream; });
    for (Branch* branch : ordered) {
        // The encoder's type now (an H.264 encoder adds its parameter sets
        // once open), else the one the topology recorded for the stream.
        ComPtr<IMFMediaType> stored;
        if (FAILED(branch->transforms.back()->GetOutputCurrentType(0, stored.put())))
            stored = branch->storedType;
        if (!stored) return MF_E_TRANSFORM_TYPE_NOT_SET;
        DWORD index = 0;
        if (HRESULT hr = sink->AddStream(stored.get(), &index); FAILED(hr)) return hr;
        // Input and stored type are the same, so the writer takes the encoded samples as they are.
        if (HRESULT hr = sink->SetInputMediaType(index, stored.get(), nullptr); FAILED(hr)) return hr;
        branch->sinkStream = index;
    }
    return sink->BeginWriting();
}

void MediaSession::control() {
    std::vector<DWORD> ids;
    for (auto& branch : branches) ids.push_back(branch->streamId);
    // The sink is opened before any packet is read, so an output that cannot be created costs no
    // decoding.
    HRESULT hr = openSink();
    if (SUCCEEDED(hr)) hr = source->beginReading(ids);
    if (FAILED(hr)) {
        sink = nullptr;
        std::lock_guard guard(lock);
        // A Shutdown that came meanwhile must keep its ShutDown state.
        if (state == State::Running) state = State::Finished;
        events.queue(MESessionStarted, hr);
        return;
    }
    for (auto& branch : branches) {
        for (size_t i = 0; i < branch->transforms.size(); ++i) {
            // Each transform gets both notices before its own thread starts, so they precede its
            // first input.
            branch->transforms[i]->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
            branch->transforms[i]->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
            // The branches are held by pointer and the list no longer changes, so the address
            // stays valid for the thread's life.
            workers.emplace_back([this, b = branch.get(), i] { runStage(*b, i); });
        }
    }
    workers.emplace_back([this] { readPackets(); });
    events.queue(MESessionStarted, S_OK);
    // The workers end by themselves, after the end marker, an abort or an error. Past this point
    // nothing else touches the transforms or the sink.
    for (auto& worker : workers) worker.join();
    workers.clear();

    {
        std::lock_guard guard(failureLock);
        hr = failure;
    }
    // After an abort the sink is not finalised, so a partial result is never presented as a
    // finished file.
    if (SUCCEEDED(hr) && !aborted) {
        HRESULT finalized = sink->Finalize();
        // A Close that came before anything was written leaves no file to
        // finish; that is the stop the caller asked for, not a failure.
        bool closing = false;
        {
            std::lock_guard guard(lock);
            closing = closeRequested;
        }
        // A run in which no packet decoded finalises an MP4 without a track:
        // nothing was transcoded, and the caller must not be told otherwise.
        if (!closing) hr = SUCCEEDED(finalized) && samplesWritten == 0 ? MF_E_SINK_NO_SAMPLES_PROCESSED : finalized;
    }
    sink = nullptr;
    // Done before the closing event, so that the caller finds the output settled when it hears of
    // it. With FileSinkActivate a finalised file is already in place, and only an unfinished one
    // is removed.
    sinkActivate->ShutdownObject();

    std::lock_guard guard(lock);
    // Shutdown has already shut the event queue and owns the state now.
    if (state != State::Running) return;  // shut down meanwhile: no more events
    state = State::Finished;
    if (FAILED(hr)) {
        events.queue(MEError, hr);
    } else if (closeRequested) {
        state = State::Closed;
        events.queue(MESessionClosed, S_OK);
    } else {
        events.queue(MESessionEnded, S_OK);
    }
}

void MediaSession::readPackets() {
    std::vector<Branch*> byStream;
    for (auto& branch : branches) {
        // A table indexed by stream id, with gaps left null: ids 0 and 2 give three entries, the
        // middle one empty.
        if (byStream.size() <= branch->streamId) byStream.resize(branch->streamId + 1, nullptr);
        byStream[branch->streamId] = branch.get();
    }
    const LONGLONG origin = source->originHns();
    while (!stopReading) {
        source::PacketPtr packet;
        DWORD id = 0;
        HRESULT hr = source->readPacket(packet, id);
        // S_FALSE is the end of the source, not an error; the end markers below follow.
        if (hr == S_FALSE) break;
        // A source shut down after Close asked to stop reading ends the
        // reading as the stop would have.
        if (FAILED(hr) && stopReading) break;
        if (FAILED(hr)) {
            fail(hr);
            return;
        }
        Branch* branch = id < byStream.size() ? byStream[id] : nullptr;
        // Packets of streams that the topology does not use are dropped.
        if (!branch) continue;
        ComPtr<IMFSample> sample = source::sampleOfPacket(packet.get(), branch->timeBase, origin);
        if (!sample) {
            fail(E_OUTOFMEMORY);
            return;
        }
        // A refused push means that the session is being aborted, so no end marker is sent:
        // nothing is to be drained.
        if (!branch->queues.front()->push(std::move(sample))) return;
    }
    // Reached at the end of the source and after a Close alike, so in both cases the transforms
    // give out what they hold.
    for (auto& branch : branches) branch->queues.front()->pushEnd();
}

// Passes a sample to the next stage's queue, or from the last stage to the sink. A refused push
// becomes MF_E_SHUTDOWN, which runStage does not record as a failure once `aborted` is set.
HRESULT MediaSession::deliver(Branch& branch, size_t index, ComPtr<IMFSample> sample) {
    if (index + 1 < branch.transforms.size())
        return branch.queues[index + 1]->push(std::move(sample)) ? S_OK : MF_E_SHUTDOWN;
    HRESULT hr = sink->WriteSample(branch.sinkStream, sample.get());
    if (SUCCEEDED(hr)) {
        // control reads this count to tell a real result from a file without samples.
        samplesWritten.fetch_add(1, std::memory_order_relaxed);
        LONGLONG time = 0, duration = 0;
        if (SUCCEEDED(sample->GetSampleTime(&time))) {
            sample->GetSampleDuration(&duration);
            // Progress is the end of the sample in 100 ns units: time 10,000,000 with duration
            // 400,000 reports 10,400,000. A missing duration counts as 0.
            source->noteWritten(time + duration);
        }
    }
    return hr;
}

// Takes every output the transform has ready and passes it on.
HRESULT MediaSession::drainOutputs(Branch& branch, size_t index) {
    IMFTransform* transform = branch.transforms[index].get();
    MFT_OUTPUT_STREAM_INFO info{};
    transform->GetOutputStreamInfo(0, &info);
    bool provides = info.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES);
    for (;;) {
        MFT_OUTPUT_DATA_BUFFER output{};
        ComPtr<IMFSample> own;
        if (!provides) {
            own = newSample();
            ComPtr<IMFMediaBuffer> buffer = newMemoryBuffer(std::max<DWORD>(info.cbSize, 1));
            if (!own || !buffer) return E_OUTOFMEMORY;
            own->AddBuffer(buffer.get());
            output.pSample = own.get();
        }
        DWORD status = 0;
        HRESULT hr = transform->ProcessOutput(0, 1, &output, &status);
        if (output.pEvents) output.pEvents->Release();
        // The normal way out: the transform is empty and waits for its next sample.
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_OK;
        if (FAILED(hr)) return hr;
        ComPtr<IMFSample> result;
        // A sample supplied by the transform comes with a reference that is now ours, so it is
        // attached, not counted again.
        if (provides) result.attach(output.pSample);
        else result = own;
        if (!result) continue;
        // An error further down ends the draining here and goes back to runStage, which decides
        // whether it counts.
        if (HRESULT delivered = deliver(branch, index, std::move(result)); FAILED(delivered)) return delivered;
    }
}

// The thread of one transform: it alone feeds the transform and takes its output, so those calls
// need no lock.
void MediaSession::runStage(Branch& branch, size_t index) {
    IMFTransform* transform = branch.transforms[index].get();
    SampleQueue& input = *branch.queues[index];
    for (;;) {
        ComPtr<IMFSample> sample;
        SampleQueue::Popped popped = input.pop(sample);
        if (popped == SampleQueue::Popped::Aborted) return;
        HRESULT hr = S_OK;
        if (popped == SampleQueue::Popped::End) {
            // The order matters: drain, pass on what comes out, and only then send the end marker,
            // or the next stage would finish before the last samples arrive.
            hr = transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
            if (SUCCEEDED(hr)) hr = drainOutputs(branch, index);
            if (SUCCEEDED(hr)) transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
            if (SUCCEEDED(hr) && index + 1 < branch.transforms.size()) branch.queues[index + 1]->pushEnd();
            // The last stage has no queue after it, so it tells the sink that its stream is
            // complete.
            if (SUCCEEDED(hr) && index + 1 == branch.transforms.size()) hr = sink->NotifyEndOfSegment(branch.sinkStream);
            if (FAILED(hr) && !aborted) fail(hr);
            return;
        }
        // A full transform is emptied and offered the same sample again, so none is skipped.
        for (;;) {
            hr = transform->ProcessInput(0, sample.get(), 0);
            if (hr != MF_E_NOTACCEPTING) break;
            if (hr = drainOutputs(branch, index); FAILED(hr)) break;
        }
        if (SUCCEEDED(hr)) hr = drainOutputs(branch, index);
        if (FAILED(hr)) {
            // An error after an abort comes from being stopped and is not recorded; any other one
            // stops all branches.
            if (!aborted) fail(hr);
            return;
        }
    }
}

}  // namespace mfcompat::session

// The attributes are not read; every session starts out the same.
HRESULT MFCreateMediaSession(IMFAttributes*, IMFMediaSession** session) {
    if (!session) return E_POINTER;
    *session = new (std::nothrow) mfcompat::session::MediaSession();
    return *session ? S_OK : E_OUTOFMEMORY;
}

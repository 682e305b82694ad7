// Topologies: nodes (source stream, transform, output) with their objects
// and connections, and the topology that holds them.
//
// A node keeps its downstream connections as references and its upstream
// ones as plain pointers (the topology holds every node, so no cycle keeps
// a graph alive). Node ids are unique in the process.
//
// Threading: every method takes the object's lock.
#pragma once

#include <mutex>
#include <vector>

#include "mf/attribute_store.h"
#include "mfcompat/comobject.h"
#include "mfcompat/mfidl.h"

namespace mfcompat::session {

class TopologyNode : public AttributesImpl<ComObject<IMFTopologyNode>> {
public:
    explicit TopologyNode(MF_TOPOLOGY_TYPE type);

    HRESULT SetObject(IUnknown* object) override;
    HRESULT GetObject(IUnknown** object) override;
    HRESULT GetNodeType(MF_TOPOLOGY_TYPE* type) override;
    HRESULT GetTopoNodeID(TOPOID* id) override;
    HRESULT SetTopoNodeID(TOPOID id) override;
    HRESULT GetInputCount(DWORD* count) override;
    HRESULT GetOutputCount(DWORD* count) override;
    HRESULT ConnectOutput(DWORD outputIndex, IMFTopologyNode* downstream, DWORD inputIndex) override;
    HRESULT DisconnectOutput(DWORD outputIndex) override;
    HRESULT GetInput(DWORD inputIndex, IMFTopologyNode** upstream, DWORD* upstreamOutputIndex) override;
    HRESULT GetOutput(DWORD outputIndex, IMFTopologyNode** downstream, DWORD* downstreamInputIndex) override;
    HRESULT SetOutputPrefType(DWORD outputIndex, IMFMediaType* type) override;
    HRESULT GetOutputPrefType(DWORD outputIndex, IMFMediaType** type) override;
    HRESULT SetInputPrefType(DWORD inputIndex, IMFMediaType* type) override;
    HRESULT GetInputPrefType(DWORD inputIndex, IMFMediaType** type) override;
    HRESULT CloneFrom(IMFTopologyNode* node) override;

    // Called by the downstream node's ConnectOutput / DisconnectOutput.
    void attachInput(DWORD inputIndex, IMFTopologyNode* upstream, DWORD outputIndex);
    void detachInput(DWORD inputIndex);

private:
    struct Link {
        IMFTopologyNode* node = nullptr;  // owned for outputs, borrowed for inputs
        DWORD index = 0;
        ComPtr<IMFMediaType> preferred;
    };
    static void grow(std::vector<Link>& links, DWORD index) {
        if (links.size() <= index) links.resize(index + 1);
    }

    std::mutex lock;
    MF_TOPOLOGY_TYPE nodeType;
    TOPOID id;
    ComPtr<IUnknown> object;
    std::vector<Link> inputs;
    std::vector<Link> outputs;
    std::vector<ComPtr<IMFTopologyNode>> outputRefs;
};

class Topology : public AttributesImpl<ComObject<IMFTopology>> {
public:
    Topology();
    HRESULT GetTopologyID(TOPOID* id) override;
    HRESULT AddNode(IMFTopologyNode* node) override;
    HRESULT RemoveNode(IMFTopologyNode* node) override;
    HRESULT GetNodeCount(WORD* count) override;
    HRESULT GetNode(WORD index, IMFTopologyNode** node) override;
    HRESULT Clear() override;
    HRESULT CloneFrom(IMFTopology*) override { return E_NOTIMPL; }
    HRESULT GetNodeByID(TOPOID id, IMFTopologyNode** node) override;
    HRESULT GetSourceNodeCollection(IMFCollection** nodes) override;
    HRESULT GetOutputNodeCollection(IMFCollection** nodes) override;

private:
    HRESULT collect(MF_TOPOLOGY_TYPE type, IMFCollection** nodes);
    std::mutex lock;
    TOPOID id;
    std::vector<ComPtr<IMFTopologyNode>> nodes;
};

}  // namespace mfcompat::session

/*
 * Builds the graph that a media session runs: nodes joined output to input, and a container that
 * holds them. Connecting two nodes writes both ends, a counted reference in the upstream node and
 * a plain back pointer in the downstream one, and disconnecting undoes both. Each end is written
 * under its own node's lock, one after the other, so connecting never holds two node locks at
 * once. The container hands nodes out by position, id or type, and clearing it also cuts the links
 * between its nodes.
 */
#include "session/topology.h"

#include <atomic>

namespace mfcompat::session {

namespace {

// Nodes and topologies draw from the same counter. fetch_add returns the value before the
// increment, so the first caller gets 1 and the next 2, whichever kind of object asks.
TOPOID nextId() {
    static std::atomic<TOPOID> counter{1};
    return counter.fetch_add(1);
}

}  // namespace

TopologyNode::TopologyNode(MF_TOPOLOGY_TYPE type) : nodeType(type), id(nextId()) {}

HRESULT TopologyNode::SetObject(IUnknown* value) {
    std::lock_guard guard(lock);
    object = ComPtr<IUnknown>(value);
    return S_OK;
}

HRESULT TopologyNode::GetObject(IUnknown** value) {
    if (!value) return E_POINTER;
    std::lock_guard guard(lock);
    *value = nullptr;
    if (!object) return E_FAIL;
    object.copyTo(value);
    return S_OK;
}

HRESULT TopologyNode::GetNodeType(MF_TOPOLOGY_TYPE* type) {
    if (!type) return E_POINTER;
    *type = nodeType;
    return S_OK;
}

HRESULT TopologyNode::GetTopoNodeID(TOPOID* value) {
    if (!value) return E_POINTER;
    std::lock_guard guard(lock);
    *value = id;
    return S_OK;
}

HRESULT TopologyNode::SetTopoNodeID(TOPOID value) {
    std::lock_guard guard(lock);
    id = value;
    return S_OK;
}

HRESULT TopologyNode::GetInputCount(DWORD* count) {
    if (!count) return E_POINTER;
    std::lock_guard guard(lock);
    *count = static_cast<DWORD>(inputs.size());
    return S_OK;
}

HRESULT TopologyNode::GetOutputCount(DWORD* count) {
    if (!count) return E_POINTER;
    std::lock_guard guard(lock);
    *count = static_cast<DWORD>(outputs.size());
    return S_OK;
}

// The new link replaces whatever this output was joined to. An index past the end is allowed and
// grows the list: connecting output 2 of a fresh node leaves slots 0 and 1 empty, and
// GetOutputCount then reports 3.
HRESULT TopologyNode::ConnectOutput(DWORD outputIndex, IMFTopologyNode* downstream, DWORD inputIndex) {
    if (!downstream) return E_POINTER;
    if (nodeType == MF_TOPOLOGY_OUTPUT_NODE) return E_FAIL;
    auto* target = dynamic_cast<TopologyNode*>(downstream);
    if (!target || target == this) return E_INVALIDARG;
    // The result is ignored because MF_E_INVALIDINDEX here just means that the output was free.
    // This has to run before the lock below is taken, since DisconnectOutput locks the same
    // non-recursive mutex.
    DisconnectOutput(outputIndex);
    {
        std::lock_guard guard(lock);
        grow(outputs, outputIndex);
        // outputRefs keeps the same length as outputs, so that an index checked against one is
        // valid for the other.
        if (outputRefs.size() <= outputIndex) outputRefs.resize(outputIndex + 1);
        outputs[outputIndex].node = downstream;
        outputs[outputIndex].index = inputIndex;
        outputRefs[outputIndex] = ComPtr<IMFTopologyNode>(downstream);
    }
    target->attachInput(inputIndex, this, outputIndex);
    return S_OK;
}

HRESULT TopologyNode::DisconnectOutput(DWORD outputIndex) {
    ComPtr<IMFTopologyNode> old;
    DWORD inputIndex = 0;
    {
        std::lock_guard guard(lock);
        if (outputIndex >= outputs.size() || !outputs[outputIndex].node) return MF_E_INVALIDINDEX;
        // The moved reference keeps the downstream node alive until detachInput has run, and is
        // dropped after the lock is released.
        old = std::move(outputRefs[outputIndex]);
        inputIndex = outputs[outputIndex].index;
        // Only the link goes: the slot and its preferred type stay, so GetOutputCount does not
        // shrink.
        outputs[outputIndex].node = nullptr;
    }
    if (auto* target = dynamic_cast<TopologyNode*>(old.get())) target->detachInput(inputIndex);
    return S_OK;
}

// Leaves the preferred type of the slot alone, so SetInputPrefType may come before or after the
// connection.
void TopologyNode::attachInput(DWORD inputIndex, IMFTopologyNode* upstream, DWORD outputIndex) {
    std::lock_guard guard(lock);
    grow(inputs, inputIndex);
    inputs[inputIndex].node = upstream;
    inputs[inputIndex].index = outputIndex;
}

void TopologyNode::detachInput(DWORD inputIndex) {
    std::lock_guard guard(lock);
    if (inputIndex < inputs.size()) inputs[inputIndex].node = nullptr;
}

// The stored pointer is borrowed, so a reference is added for the caller. That holds only while
// the upstream node is kept alive elsewhere, normally by its topology.
HRESULT TopologyNode::GetInput(DWORD inputIndex, IMFTopologyNode** upstream, DWORD* upstreamOutputIndex) {
    if (!upstream || !upstreamOutputIndex) return E_POINTER;
    *upstream = nullptr;
    std::lock_guard guard(lock);
    if (inputIndex >= inputs.size() || !inputs[inputIndex].node) return MF_E_NOT_FOUND;
    *upstream = inputs[inputIndex].node;
    (*upstream)->AddRef();
    *upstreamOutputIndex = inputs[inputIndex].index;
    return S_OK;
}

HRESULT TopologyNode::GetOutput(DWORD outputIndex, IMFTopologyNode** downstream, DWORD* downstreamInputIndex) {
    if (!downstream || !downstreamInputIndex) return E_POINTER;
    *downstream = nullptr;
    std::lock_guard guard(lock);
    if (outputIndex >= outputs.size() || !outputs[outputIndex].node) return MF_E_NOT_FOUND;
    outputRefs[outputIndex].copyTo(downstream);
    *downstreamInputIndex = outputs[outputIndex].index;
    return S_OK;
}

// Setting a type grows the output list too, so the count may rise with nothing connected. A null
// type clears the preference, and GetOutputPrefType then returns E_FAIL.
HRESULT TopologyNode::SetOutputPrefType(DWORD outputIndex, IMFMediaType* type) {
    std::lock_guard guard(lock);
    grow(outputs, outputIndex);
    if (outputRefs.size() <= outputIndex) outputRefs.resize(outputIndex + 1);
    outputs[outputIndex].preferred = ComPtr<IMFMediaType>(type);
    return S_OK;
}

HRESULT TopologyNode::GetOutputPrefType(DWORD outputIndex, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    std::lock_guard guard(lock);
    if (outputIndex >= outputs.size() || !outputs[outputIndex].preferred) return E_FAIL;
    outputs[outputIndex].preferred.copyTo(type);
    return S_OK;
}

HRESULT TopologyNode::SetInputPrefType(DWORD inputIndex, IMFMediaType* type) {
    std::lock_guard guard(lock);
    grow(inputs, inputIndex);
    inputs[inputIndex].preferred = ComPtr<IMFMediaType>(type);
    return S_OK;
}

HRESULT TopologyNode::GetInputPrefType(DWORD inputIndex, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    std::lock_guard guard(lock);
    if (inputIndex >= inputs.size() || !inputs[inputIndex].preferred) return E_FAIL;
    inputs[inputIndex].preferred.copyTo(type);
    return S_OK;
}

// Takes over the attributes, object and id of a node of the same type, but not its connections or
// preferred types. The object is shared, not duplicated, and a node without one leaves this node
// without one as well.
HRESULT TopologyNode::CloneFrom(IMFTopologyNode* node) {
    if (!node) return E_POINTER;
    MF_TOPOLOGY_TYPE type;
    node->GetNodeType(&type);
    if (type != nodeType) return MF_E_INVALIDREQUEST;
    ComPtr<IUnknown> theirs;
    node->GetObject(theirs.put());
    node->CopyAllItems(this);
    TOPOID theirId = 0;
    node->GetTopoNodeID(&theirId);
    // Taken only after the calls into the other node, so this lock is not held while the other
    // node takes its own.
    std::lock_guard guard(lock);
    object = theirs;
    id = theirId;
    return S_OK;
}

// ---- topology ------------------------------------------------------------------------

Topology::Topology() : id(nextId()) {}

HRESULT Topology::GetTopologyID(TOPOID* value) {
    if (!value) return E_POINTER;
    *value = id;
    return S_OK;
}

HRESULT Topology::AddNode(IMFTopologyNode* node) {
    if (!node) return E_POINTER;
    std::lock_guard guard(lock);
    for (const auto& held : nodes)
        if (held.get() == node) return E_INVALIDARG;
    nodes.emplace_back(node);
    return S_OK;
}

HRESULT Topology::RemoveNode(IMFTopologyNode* node) {
    std::lock_guard guard(lock);
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
        if (it->get() == node) {
            nodes.erase(it);
            return S_OK;
        }
    return E_INVALIDARG;
}

HRESULT Topology::GetNodeCount(WORD* count) {
    if (!count) return E_POINTER;
    std::lock_guard guard(lock);
    *count = static_cast<WORD>(nodes.size());
    return S_OK;
}

HRESULT Topology::GetNode(WORD index, IMFTopologyNode** node) {
    if (!node) return E_POINTER;
    *node = nullptr;
    std::lock_guard guard(lock);
    if (index >= nodes.size()) return MF_E_INVALIDINDEX;
    nodes[index].copyTo(node);
    return S_OK;
}

HRESULT Topology::Clear() {
    // Holds the nodes until the links have been cut, so that the plain upstream pointers stay
    // valid meanwhile, and releases them on return, outside the lock.
    std::vector<ComPtr<IMFTopologyNode>> old;
    {
        std::lock_guard guard(lock);
        old.swap(nodes);
    }
    // Break the downstream references so that the nodes can go.
    for (auto& node : old) {
        DWORD outputs = 0;
        node->GetOutputCount(&outputs);
        for (DWORD i = 0; i < outputs; ++i) node->DisconnectOutput(i);
    }
    return S_OK;
}

// The first match in the order of adding wins, which matters when SetTopoNodeID or CloneFrom has
// given two nodes the same id.
HRESULT Topology::GetNodeByID(TOPOID wanted, IMFTopologyNode** node) {
    if (!node) return E_POINTER;
    *node = nullptr;
    std::lock_guard guard(lock);
    for (const auto& held : nodes) {
        TOPOID value = 0;
        held->GetTopoNodeID(&value);
        if (value == wanted) {
            held.copyTo(node);
            return S_OK;
        }
    }
    return MF_E_NOT_FOUND;
}

// Without a matching node the caller gets an empty collection and S_OK.
HRESULT Topology::collect(MF_TOPOLOGY_TYPE wanted, IMFCollection** result) {
    if (!result) return E_POINTER;
    ComPtr<IMFCollection> collection;
    if (HRESULT hr = MFCreateCollection(collection.put()); FAILED(hr)) return hr;
    std::lock_guard guard(lock);
    for (const auto& node : nodes) {
        MF_TOPOLOGY_TYPE type;
        node->GetNodeType(&type);
        if (type == wanted) collection->AddElement(node.get());
    }
    *result = collection.detach();
    return S_OK;
}

HRESULT Topology::GetSourceNodeCollection(IMFCollection** nodes) { return collect(MF_TOPOLOGY_SOURCESTREAM_NODE, nodes); }
HRESULT Topology::GetOutputNodeCollection(IMFCollection** nodes) { return collect(MF_TOPOLOGY_OUTPUT_NODE, nodes); }

}  // namespace mfcompat::session

HRESULT MFCreateTopology(IMFTopology** topology) {
    if (!topology) return E_POINTER;
    *topology = new (std::nothrow) mfcompat::session::Topology();
    return *topology ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateTopologyNode(MF_TOPOLOGY_TYPE type, IMFTopologyNode** node) {
    if (!node) return E_POINTER;
    *node = new (std::nothrow) mfcompat::session::TopologyNode(type);
    return *node ? S_OK : E_OUTOFMEMORY;
}

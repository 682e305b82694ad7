// The object of a transcode topology's output node: an activation object
// for the MP4 file. ActivateObject(IID_IMFSinkWriter) creates the file (a
// sink writer with the profile's container attributes) the first time and
// returns that writer afterwards; the media session calls it at Start. The
// output node's input preferred types are the streams' stored formats.
#pragma once

#include <mutex>
#include <string>

#include "mf/attribute_store.h"
#include "mfcompat/comobject.h"
#include "mfcompat/mfidl.h"

namespace mfcompat::session {

class FileSinkActivate : public AttributesImpl<ComObject<IMFActivate>> {
public:
    explicit FileSinkActivate(std::wstring url) : url(std::move(url)) {}
    HRESULT ActivateObject(REFIID riid, void** object) override;
    HRESULT ShutdownObject() override;
    HRESULT DetachObject() override;

private:
    std::mutex lock;
    std::wstring url;
    ComPtr<IMFSinkWriter> writer;
};

}  // namespace mfcompat::session

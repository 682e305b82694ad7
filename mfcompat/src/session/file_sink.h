// The object of a transcode topology's output node: an activation object
// for the MP4 file. ActivateObject(IID_IMFSinkWriter) creates the file (a
// sink writer with the profile's container attributes) the first time and
// returns that writer afterwards; the media session calls it at Start. The
// output node's input preferred types are the streams' stored formats.
//
// The file is never half-made in place: the writer writes a hidden sibling
// ".<name>.corvane-transcode-XXXXXX.mp4" (win32/replacement_file.h), and
// only a Finalize that succeeded after at least one sample was written
// renames it over the output. A Finalize with nothing written, a failure,
// and a writer given up unfinalised (ShutdownObject, DetachObject, the
// last release) remove it and leave an existing output exactly as it was.
// The output is refused while a media source or source reader of this
// process holds it (HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)), and when
// it is a folder, FIFO, device or read-only file (E_ACCESSDENIED).
//
// Threading: ActivateObject, ShutdownObject and DetachObject under one
// lock; the writer's calls come from the session's threads as the sink
// writer allows them.
#pragma once

#include <mutex>
#include <string>

#include "mf/attribute_store.h"
#include "mfcompat/comobject.h"
#include "mfcompat/mfidl.h"
#include "mfcompat/mfreadwrite.h"

namespace mfcompat::session {

// Whether a transcode may write `url`: the refusals above, checked before a
// topology is built so that they come back at once (a missing folder is
// met when the session creates the file).
HRESULT checkTranscodeOutput(LPCWSTR url);

class FileSinkActivate : public AttributesImpl<ComObject<IMFActivate>> {
public:
    explicit FileSinkActivate(std::wstring url) : url(std::move(url)) {}
    HRESULT ActivateObject(REFIID riid, void** object) override;
    HRESULT ShutdownObject() override;
    HRESULT DetachObject() override;

private:
    ~FileSinkActivate() override;
    std::mutex lock;
    std::wstring url;
    ComPtr<IMFSinkWriter> writer;
};

}  // namespace mfcompat::session

#include "thumbnail/thumbnail.h"

HRESULT makeThumbnail(const wchar_t*, const wchar_t*, int32_t, int32_t) { return E_NOTIMPL; }

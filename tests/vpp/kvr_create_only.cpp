// A broken post-processing library for tests: it has CreateVppInterface but
// not DestroyVppInterface, so callers must treat it as missing.
#define KVR_BUILDING
#include <kvr/kvr.h>

KVR_API int32_t KVR_CALL CreateVppInterface(kvrIVpp** engine, int32_t) {
    if (engine) *engine = nullptr;
    return KVR_E_UNSUPPORTED;
}

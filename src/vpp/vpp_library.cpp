#include "vpp/vpp_library.h"

#include <cstdlib>

#include "frame/platform.h"

static INIT_ONCE vppLoadOnce = INIT_ONCE_STATIC_INIT;
static HMODULE vppModule = nullptr;
static kvrCreateVppInterfaceFn vppCreate = nullptr;
static kvrDestroyVppInterfaceFn vppDestroy = nullptr;

bool loadVppLibrary() {
    vppModule = LoadLibraryA("kvr.dll");
    if (!vppModule) return false;
    vppCreate = reinterpret_cast<kvrCreateVppInterfaceFn>(
        reinterpret_cast<void*>(GetProcAddress(vppModule, "CreateVppInterface")));
    vppDestroy = reinterpret_cast<kvrDestroyVppInterfaceFn>(
        reinterpret_cast<void*>(GetProcAddress(vppModule, "DestroyVppInterface")));
    if (vppCreate && vppDestroy) return true;
    FreeLibrary(vppModule);
    return false;
}

static void loadVppLibraryOnce() {
    BOOL pending = FALSE;
    if (!InitOnceBeginInitialize(&vppLoadOnce, 0, &pending, nullptr)) std::abort();
    if (!pending) return;
    loadVppLibrary();
    if (!InitOnceComplete(&vppLoadOnce, 0, nullptr)) std::abort();
}

SharedHandle<kvrIVpp> createVppEngine() {
    loadVppLibraryOnce();
    if (!vppCreate || !vppDestroy) return {};
    kvrIVpp* engine = nullptr;
    vppCreate(&engine, 0);
    if (!engine) return {};
    kvrDestroyVppInterfaceFn destroy = vppDestroy;
    SharedHandle<kvrIVpp> handle(engine, [destroy](kvrIVpp* e) {
        if (e) destroy(e);
    });
    kvrVppConfig config{};
    if (engine->initialize(&config, 0) != 0) return {};
    return handle;
}

#include "vpp/vpp_library.h"

#include <cstdlib>
#include <string>

#include "core/platform.h"

static INIT_ONCE vppLoadOnce = INIT_ONCE_STATIC_INIT;
static HMODULE vppModule = nullptr;
static kvrCreateVppInterfaceFn vppCreate = nullptr;
static kvrDestroyVppInterfaceFn vppDestroy = nullptr;

#if defined(_WIN32)
// Windows' search order for a bare name reaches the current directory and
// PATH, where anyone may have put a kvr.dll; only the one beside this
// library is loaded, by its full path.
static HMODULE loadBesideThisLibrary(const wchar_t* fileName) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&loadBesideThisLibrary), &self))
        return nullptr;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return nullptr;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) return nullptr;
        path.resize(path.size() * 2);
    }
    size_t folderEnd = path.find_last_of(L"\\/");
    if (folderEnd == std::wstring::npos) return nullptr;
    path.resize(folderEnd + 1);
    path += fileName;
    // kvr's own dependencies are then looked up beside it too.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
#endif

bool loadVppLibrary() {
#if defined(_WIN32)
    vppModule = loadBesideThisLibrary(L"kvr.dll");
#else
    // mfcompat looks the library up beside the calling module, never in the
    // current directory: first in the private folder an installed
    // libcorvane has beside it (where no other package's libkvr.so can be),
    // then beside it, as in the build tree and in a host's own folder.
    vppModule = LoadLibraryA("corvane/kvr.dll");
    if (!vppModule) vppModule = LoadLibraryA("kvr.dll");
#endif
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

SharedHandle<kvrIVpp> createVppEngine(int32_t threads) {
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
    config.threadCount = threads;
    if (engine->initialize(&config, 0) != 0) return {};
    return handle;
}

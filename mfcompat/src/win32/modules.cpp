// Run-time loading of modules. A Windows name "NAME.dll" becomes
// "libNAME.so", looked for only in the directory of the calling module, so a
// library planted in the current directory or on a search path is never
// picked up.
#include <dlfcn.h>

#include <atomic>
#include <string>

#include "mfcompat/kernel.h"

namespace {
std::atomic<unsigned long> loadRequests{0};
thread_local DWORD lastError = 0;

std::string sharedObjectName(std::string name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0) name.resize(name.size() - 4);
    else if (lower.find(".so") != std::string::npos) return name;
    return "lib" + name + ".so";
}

std::string directoryOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

HMODULE loadFrom(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    lastError = handle ? 0 : ERROR_FILE_NOT_FOUND;
    return static_cast<HMODULE>(handle);
}
}  // namespace

__attribute__((noinline)) HMODULE LoadLibraryA(LPCSTR fileName) {
    const void* caller = __builtin_extract_return_addr(__builtin_return_address(0));
    ++loadRequests;
    if (!fileName || !*fileName) {
        lastError = ERROR_INVALID_NAME;
        return nullptr;
    }
    std::string name = fileName;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        std::string folder = name.substr(0, slash + 1);
        return loadFrom(folder + sharedObjectName(name.substr(slash + 1)));
    }
    std::string folder = directoryOf(caller);
    if (folder.empty()) {
        lastError = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    return loadFrom(folder + sharedObjectName(name));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (!module || !procName) return nullptr;
    return reinterpret_cast<FARPROC>(dlsym(module, procName));
}

BOOL FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }

DWORD GetLastError() { return lastError; }

namespace mfcompat {
unsigned long loadLibraryRequestCount() { return loadRequests.load(); }
}  // namespace mfcompat

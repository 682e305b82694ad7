// Run-time loading of modules. A Windows name "NAME.dll" becomes
// "libNAME.so", looked for only in the directory of the calling module, so a
// library planted in the current directory or on a search path is never
// picked up. A relative name with folders ("sub/NAME.dll") is taken from
// that directory too, as Windows appends a relative name to the folders it
// searches (of which only the caller's is kept); an absolute name is loaded
// as it is. That directory is the absolute one of the file the loader
// mapped, not the name the module was found by: a library found through a
// relative search path, or a program started by a relative name, would
// otherwise look relative to whatever the current directory is.
#include <dlfcn.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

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

// The kernel's name of the file mapped at `address`: absolute, and the file
// the loader actually mapped, whatever relative name (LD_LIBRARY_PATH=lib,
// argv[0]) it was found by and wherever the current directory has moved
// since. Empty when it cannot be known (no /proc, a file deleted since).
std::string mappedFileAt(uintptr_t address) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return {};
    std::string found;
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, maps) > 0) {
        uintptr_t start = 0, end = 0;
        int pathAt = 0;
        // start-end perms offset dev inode   path
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %*s %n", &start, &end, &pathAt) < 2) continue;
        if (address < start || address >= end || pathAt == 0) continue;
        found = line + pathAt;
        break;
    }
    std::free(line);
    std::fclose(maps);
    if (!found.empty() && found.back() == '\n') found.pop_back();
    // The kernel writes a newline inside a name as "\012".
    for (size_t at; (at = found.find("\\012")) != std::string::npos;) found.replace(at, 4, "\n");
    if (found.empty() || found[0] != '/') return {};
    static constexpr std::string_view deleted = " (deleted)";
    if (found.size() > deleted.size() && found.compare(found.size() - deleted.size(), deleted.size(), deleted) == 0)
        return {};
    return found;
}

// The folder of the module that holds `address`, resolved once per module.
std::string directoryOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fbase) return {};
    static std::mutex guard;
    // Keyed by the loader's name too: another module may be mapped at the
    // same place after one was unloaded.
    static std::map<std::pair<const void*, std::string>, std::string> folders;
    std::pair<const void*, std::string> module{info.dli_fbase, info.dli_fname ? info.dli_fname : ""};
    std::lock_guard<std::mutex> lock(guard);
    auto known = folders.find(module);
    if (known != folders.end()) return known->second;
    std::string path = mappedFileAt(reinterpret_cast<uintptr_t>(address));
    std::string folder = path.substr(0, path.rfind('/') + 1);
    if (!folder.empty()) folders.emplace(std::move(module), folder);
    return folder;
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
    for (char& c : name)
        if (c == '\\') c = '/';
    size_t slash = name.rfind('/');
    std::string subfolder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string leaf = sharedObjectName(name.substr(slash + 1));
    if (!subfolder.empty() && subfolder[0] == '/') return loadFrom(subfolder + leaf);
    std::string folder = directoryOf(caller);
    if (folder.empty()) {
        lastError = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    return loadFrom(folder + subfolder + leaf);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (!module || !procName) return nullptr;
    return reinterpret_cast<FARPROC>(dlsym(module, procName));
}

BOOL FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }

unsigned long MFCompatLoadLibraryRequestCount() { return loadRequests.load(); }

#include "encmux/wide_path.h"

#include <cstring>
#include <cwchar>

#include "core/platform.h"

#if defined(_WIN32)
bool widenPath(const char* path, std::wstring& wide) {
    // -1: the terminating NUL is converted too, so that an empty path is
    // one character long and not taken for a failure.
    int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (count <= 0) return false;
    wide.assign(static_cast<size_t>(count), L'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide.data(), count) != count) return false;
    wide.resize(static_cast<size_t>(count) - 1);
    return true;
}
#else
bool widenPath(const char* path, std::wstring& wide) {
    size_t pathBytes = std::strlen(path);
    // A path is never longer in wide characters than in bytes.
    wide.assign(pathBytes + 1, L'\0');
    size_t converted = 0;
    if (mbstowcs_s(&converted, wide.data(), wide.size(), path, pathBytes) != 0) return false;
    wide.resize(std::wcslen(wide.c_str()));
    return true;
}
#endif

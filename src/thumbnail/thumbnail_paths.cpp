#include "thumbnail/thumbnail_paths.h"

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// A file: URL names its file as a path does; anything else stays as given.
std::wstring localPathOf(const wchar_t* name) {
    for (int i = 0; i < 5; ++i)
        if (!name[i] || std::towlower(static_cast<wint_t>(name[i])) != static_cast<wint_t>(L"file:"[i])) return name;
    // Decoding only shortens: the URL's length holds the path.
    std::vector<wchar_t> path(std::wcslen(name) + 1);
    DWORD length = static_cast<DWORD>(path.size());
    if (FAILED(PathCreateFromUrlW(name, path.data(), &length, 0))) return name;
    return std::wstring(path.data(), length);
}

struct FileIdentity {
    bool opened = false;
    bool regular = false;
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
};

// Opened for its attributes only, which neither reads the file nor waits
// on a FIFO.
FileIdentity identify(const wchar_t* path) {
    FileIdentity identity;
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return identity;
    identity.opened = true;
    BY_HANDLE_FILE_INFORMATION info{};
    bool described = GetFileInformationByHandle(file, &info) != FALSE;
    DWORD type = GetFileType(file);
    CloseHandle(file);
    identity.regular = described && type == FILE_TYPE_DISK &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    identity.volume = info.dwVolumeSerialNumber;
    identity.indexHigh = info.nFileIndexHigh;
    identity.indexLow = info.nFileIndexLow;
    return identity;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

}  // namespace

HRESULT checkThumbnailPaths(const wchar_t* sourcePath, const wchar_t* jpegPath) {
    FileIdentity source = identify(localPathOf(sourcePath).c_str());
    if (source.opened && !source.regular) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    FileIdentity jpeg = identify(jpegPath);
    if (!jpeg.opened) return S_OK;
    if (!jpeg.regular) return E_ACCESSDENIED;
    if (source.opened && sameFile(source, jpeg)) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    return S_OK;
}

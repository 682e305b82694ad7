/*
 * Finds out which file a name stands for, by volume and file index rather than by spelling.
 * identifyFile decodes no URL, so a name that may be one goes through localPathOf first.
 */
#include "core/file_identity.h"

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

std::wstring localPathOf(const wchar_t* name) {
    for (int i = 0; i < 5; ++i)
        if (!name[i] || std::towlower(static_cast<wint_t>(name[i])) != static_cast<wint_t>(L"file:"[i])) return name;
    // Decoding only shortens: the URL's length holds the path.
    std::vector<wchar_t> path(std::wcslen(name) + 1);
    DWORD length = static_cast<DWORD>(path.size());
    // `length` goes in as the buffer's capacity and comes back as the path's length without the
    // terminator.
    if (FAILED(PathCreateFromUrlW(name, path.data(), &length, 0))) return name;
    return std::wstring(path.data(), length);
}

FileIdentity identifyFile(const wchar_t* path) {
    FileIdentity identity;
    if (!path) return identity;
    // Sharing everything avoids blocking other users of the file; the backup flag is what lets a
    // folder be opened.
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return identity;
    identity.opened = true;
    BY_HANDLE_FILE_INFORMATION info{};
    bool described = GetFileInformationByHandle(file, &info) != FALSE;
    DWORD type = GetFileType(file);
    CloseHandle(file);
    // `described` is needed because a failed query leaves the attributes zero, which would pass as
    // a regular file.
    identity.regular = described && type == FILE_TYPE_DISK &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    identity.volume = info.dwVolumeSerialNumber;
    identity.indexHigh = info.nFileIndexHigh;
    identity.indexLow = info.nFileIndexLow;
    return identity;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    // Unopened identities all hold zeros and would otherwise match each other.
    return a.opened && b.opened && a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

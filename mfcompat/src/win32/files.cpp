// DeleteFileW: removes a file named by a wide path, converted the way the
// sink writer converts the names of the files it creates.
#include <unistd.h>

#include <string>

#include "mfcompat/kernel.h"
#include "readwrite/source_path.h"

BOOL DeleteFileW(LPCWSTR fileName) {
    std::string path;
    if (!fileName || FAILED(mfcompat::narrowFromWide(fileName, path)) || path.empty()) return FALSE;
    return unlink(path.c_str()) == 0 ? TRUE : FALSE;
}

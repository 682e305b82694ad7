// A host that moves to another folder before its first scaled thumbnail,
// which is when the library loads kvr. Built twice: against libcorvane, and
// with the library's code linked in (a static host, whose own executable
// is the module that loads kvr).
//
//   loading_host FOLDER SOURCE JPEG     exit 0: thumbnail made; 1: failed
#include <unistd.h>

#include <string>

#include "corvane/corvane.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    if (chdir(argv[1]) != 0) return 3;
    std::string source = argv[2], jpeg = argv[3];
    // A box, so that the picture is scaled through kvr.
    HRESULT hr = GetThumbNail2(std::wstring(source.begin(), source.end()).c_str(),
                               std::wstring(jpeg.begin(), jpeg.end()).c_str(), 64, 48);
    return hr == S_OK ? 0 : 1;
}

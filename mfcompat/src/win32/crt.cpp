// C-runtime calls of the Windows CRT that have no same-named POSIX twin.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "mfcompat/kernel.h"
#include "win32/utf8.h"

void* _aligned_malloc(size_t size, size_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment, size ? size : 1) != 0) return nullptr;
    return memory;
}

void _aligned_free(void* memory) { std::free(memory); }

namespace {

// The characters of `source` in the current locale; false when it holds a
// sequence the locale cannot convert.
bool wideThroughLocale(std::string_view source, std::wstring& wide) {
    wide.clear();
    std::mbstate_t state{};
    for (size_t at = 0; at < source.size();) {
        wchar_t character = 0;
        size_t used = std::mbrtowc(&character, source.data() + at, source.size() - at, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return false;
        if (used == 0) break;
        wide += character;
        at += used;
    }
    return true;
}

}  // namespace

errno_t mbstowcs_s(size_t* converted, wchar_t* destination, size_t destinationWords, const char* source,
                   size_t count) {
    if (converted) *converted = 0;
    if (!source || (!destination && destinationWords) || (destination && destinationWords == 0)) return EINVAL;
    std::string_view bytes(source, strnlen(source, count));
    std::wstring wide;
    // A name the locale cannot read (any byte beyond ASCII in the "C"
    // locale of a host that never set one) is read as UTF-8.
    if (!wideThroughLocale(bytes, wide) && !mfcompat::decodeUtf8(bytes, wide)) {
        if (destination) destination[0] = L'\0';
        return EILSEQ;
    }
    if (destination) {
        if (wide.size() + 1 > destinationWords) {
            destination[0] = L'\0';
            return ERANGE;
        }
        std::wmemcpy(destination, wide.data(), wide.size());
        destination[wide.size()] = L'\0';
    }
    if (converted) *converted = wide.size() + 1;
    return 0;
}

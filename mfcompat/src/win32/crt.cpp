// C-runtime calls of the Windows CRT that have no same-named POSIX twin.
#include <cerrno>
#include <cstdlib>
#include <cwchar>

#include "mfcompat/kernel.h"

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

errno_t mbstowcs_s(size_t* converted, wchar_t* destination, size_t destinationWords, const char* source,
                   size_t count) {
    if (converted) *converted = 0;
    if (!source || (!destination && destinationWords) || (destination && destinationWords == 0)) return EINVAL;
    std::mbstate_t state{};
    size_t written = 0;
    size_t readBytes = 0;
    while (readBytes < count && source[readBytes] != '\0') {
        wchar_t wide = 0;
        size_t used = std::mbrtowc(&wide, source + readBytes, count - readBytes, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            if (destination) destination[0] = L'\0';
            return EILSEQ;
        }
        if (used == 0) break;
        if (destination && written + 1 >= destinationWords) {
            destination[0] = L'\0';
            return ERANGE;
        }
        if (destination) destination[written] = wide;
        ++written;
        readBytes += used;
    }
    if (destination) destination[written] = L'\0';
    if (converted) *converted = written + 1;
    return 0;
}

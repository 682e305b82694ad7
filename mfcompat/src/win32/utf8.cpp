/*
 * Converts between UTF-8 bytes and wide characters holding one code point each. Both directions
 * refuse the same values and stop at the first bad one, and that strictness is what lets a name
 * survive the round trip unchanged. Empty input succeeds with empty output.
 */
#include "win32/utf8.h"

namespace mfcompat {

namespace {

bool isScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

bool decodeUtf8(std::string_view bytes, std::wstring& out) {
    out.clear();
    for (size_t i = 0; i < bytes.size();) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // Length 0 means a stray continuation byte or an impossible lead. A sequence cut off by
        // the end is refused here, before the loop below could read past it.
        if (length == 0 || i + length > bytes.size()) return false;
        // The mask keeps the lead's payload bits. For C3 A9 it is 0x1F, leaving 3; then (3 << 6) |
        // 0x29 gives U+00E9.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        // Indexed by length, to catch overlong forms: C0 AF would decode to 0x2F, below the 0x80
        // that two bytes must reach.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || !isScalar(c)) return false;
        out += static_cast<wchar_t>(c);
        i += length;
    }
    return true;
}

bool encodeUtf8(std::wstring_view text, std::string& out) {
    static_assert(sizeof(wchar_t) == 4, "wide characters are UTF-32 on this platform");
    out.clear();
    for (wchar_t w : text) {
        auto c = static_cast<char32_t>(w);
        if (!isScalar(c)) return false;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC, for instance, splits into 2, 2 and 0x2C and becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

}  // namespace mfcompat

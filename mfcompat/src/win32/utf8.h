// UTF-8 as the fallback encoding of file names. Linux file names are bytes,
// and in practice UTF-8 ones; a process that never set its locale converts
// nothing beyond ASCII through the C library. Where the locale cannot
// represent a name, the conversions of this layer use UTF-8 instead, so a
// name round-trips whatever the host's locale: wide -> narrow -> wide gives
// the same characters, narrow -> wide -> narrow the same bytes.
#pragma once

#include <string>
#include <string_view>

namespace mfcompat {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Both return false (and leave `out` unspecified) on anything else.
bool decodeUtf8(std::string_view bytes, std::wstring& out);
bool encodeUtf8(std::wstring_view text, std::string& out);

}  // namespace mfcompat

#pragma once
// UTF-16 texts of resources (fixed images of 16-bit units) to the process's texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace win32::detail {

// At most `limit` bytes, cut before a character that does not fit whole; an unpaired surrogate is U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text, std::size_t limit = std::string::npos);
std::wstring WideFromUtf16(std::u16string_view text);

}  // namespace win32::detail

#pragma once
// UTF-8 and wide texts. Invalid input (bad or overlong UTF-8, surrogates, values past U+10FFFF) becomes
// U+FFFD and is reported through `invalid`; conversions never write past a destination.

#include <cstdarg>
#include <string>
#include <string_view>

namespace win32::detail {

std::wstring WideFromUtf8(std::string_view utf8, bool* invalid = nullptr);
std::string Utf8FromWide(std::wstring_view wide, bool* invalid = nullptr);

// printf-style text with the original library's rules (see _snprintf); `floats` false drops %f and kin.
std::string FormatOriginal(const char* format, va_list args, bool floats);

}  // namespace win32::detail

#pragma once
// UTF-8 and wide texts. Invalid input bytes become U+FFFD; conversions never write past a destination.

#include <string>
#include <string_view>

namespace win32::detail {

std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

}  // namespace win32::detail

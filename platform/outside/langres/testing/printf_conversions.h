#pragma once
// The conversions a printf format asks for, so that a module text used as a format can be held to exactly the
// arguments its caller passes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace langres::testing {

// Each conversion as its length modifier and letter ("d", "ld", "I64d", "s", "f", ...); flags, width and
// precision are left out. "%%" is no conversion. Empty when the format is malformed (a '%' with no
// conversion letter, or a '*' width that takes an argument of its own).
std::optional<std::vector<std::string>> PrintfConversions(std::string_view format);

// "" when `text` asks for exactly `expected` (each entry a conversion as above, compared after d and i, and
// the float letters e, f, g, are taken as one kind); else why not.
std::string CheckFormat(std::string_view text, const std::vector<std::string>& expected);

}  // namespace langres::testing

#pragma once
// GUID with the textual form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::array<std::uint8_t, 8> Data4{};

    friend bool operator==(const GUID&, const GUID&) = default;
    friend auto operator<=>(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

namespace base {

// Accepts the braced form and the bare 36-character form; anything else is nullopt.
std::optional<GUID> ParseGuid(std::string_view text);

// Upper-case braced form, as the registry stores class ids.
std::string FormatGuid(const GUID& guid);

}  // namespace base

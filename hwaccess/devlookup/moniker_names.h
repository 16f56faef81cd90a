// Reading a device moniker's names and matching them the way the card's libraries do: ASCII text against
// wide names, letters compared without case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dshow/dshow.h"

namespace qndevice {

// The "FriendlyName" of the moniker's property bag, cut to limit characters; empty when there is none.
std::wstring MonikerFriendlyName(IMoniker* moniker, std::size_t limit);

// The moniker's display name, cut to limit characters; empty when there is none.
std::wstring MonikerDisplayName(IMoniker* moniker, std::size_t limit);

bool BeginsWithIgnoringCase(std::wstring_view text, std::string_view prefix);

// False for an empty part: an empty path names no device.
bool ContainsIgnoringCase(std::wstring_view text, std::string_view part);

// The channel a display name ends in: the two hex digits before its closing brace. A digit that is not hex
// counts 255, so such a name matches no channel.
std::int32_t ChannelOfDisplayName(std::wstring_view name);

}  // namespace qndevice

#pragma once
// Where registered filters live: HKCR\CLSID\{category}\Instance\{instance} with FriendlyName, CLSID and
// FilterData. Shared by the mapper and the base classes' server registration.

#include <string>

#include "platform/dshow/system/filter_data.h"

namespace dshow::detail {

inline constexpr size_t kMaxInstanceChars = 255;
inline constexpr size_t kMaxFriendlyNameChars = 1024;

std::wstring CategoryInstancePath(REFCLSID category);
// "@device:sw:{category}\instance", the display name of a registry entry.
std::wstring SoftwareDisplayName(REFCLSID category, const std::wstring& instance);

HRESULT WriteFilterEntry(REFCLSID category, const std::wstring& instance, REFCLSID filter,
                         const std::wstring& name, const RegisteredFilter* data);
// S_OK also when the entry was absent.
HRESULT RemoveFilterEntry(REFCLSID category, const std::wstring& instance);

}  // namespace dshow::detail

#pragma once
// The resources of a loaded module (inside the Win32 library).

#include <memory>
#include <string>

#include "platform/win32/windows.h"

namespace win32::detail {

class ResourceTable;

// Null (ERROR_RESOURCE_DATA_NOT_FOUND) when the module is unknown or has no resources; a null module is the
// program. The table lives as long as the returned pointer, even past the module's unloading.
std::shared_ptr<const ResourceTable> ModuleResources(HMODULE module);

}  // namespace win32::detail

namespace win32::detail {

// The module in the file at `path` (Windows form), loaded to read its resources: the program when the path
// names the program's own file (then `counted` is false and nothing needs freeing), else a counted load.
HMODULE LoadModuleForResources(const std::string& path, bool* counted);

}  // namespace win32::detail

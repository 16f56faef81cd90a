#include "platform/com/platform_glue.h"

namespace com::detail {

std::optional<std::wstring> ReadClassesRootDefault(std::wstring_view) {
    return std::nullopt;
}

bool WriteClassesRootValue(std::wstring_view, std::wstring_view, std::wstring_view) {
    return false;
}

HMODULE LoadModule(std::wstring_view, DWORD* error) {
    *error = ERROR_MOD_NOT_FOUND;
    return nullptr;
}

void* ModuleExport(HMODULE, const char*) {
    return nullptr;
}

void FreeModule(HMODULE) {}

}  // namespace com::detail

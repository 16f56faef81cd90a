/*
 * Carries the COM runtime's requests to the Win32 calls: it reads and writes string values under
 * HKEY_CLASSES_ROOT, and loads modules, finds their exports and frees them. Registry handles live
 * in a Key for the length of one call. Failures come back as nullopt, false or null, and a failed
 * load also yields a Win32 error that callers turn into an HRESULT. As it loads, it also publishes
 * the runtime's own calls under the name ole32.dll.
 */
#include "platform/com/platform_glue.h"

#include <filesystem>
#include <vector>

#include "platform/com/runtime.h"
#include "platform/win32/ext.h"

namespace com::detail {
namespace {

// Owns one registry handle and closes it on every return path. Copying is barred because two
// owners would close the same handle twice.
class Key {
  public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (key_) {
            RegCloseKey(key_);
        }
    }
    // For use as an output argument while the key is still empty; receiving a second handle would
    // lose the first.
    HKEY* Receive() { return &key_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// Asks for the size first, then converts into a string of exactly that size. With an explicit
// length no terminator is counted. Empty or unconvertible text gives an empty string.
std::string Utf8(std::wstring_view text) {
    const int chars = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), chars, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), chars, out.data(), bytes, nullptr, nullptr);
    return out;
}

// The module loader reports a file it cannot load like a missing one; tell the two apart.
bool IsExistingFile(std::wstring_view path) {
    // A path starting with a slash is looked up in the host file system. The error_code overload
    // turns a failed query into false instead of an exception.
    if (!path.empty() && path.front() == L'/') {
        std::error_code ec;
        return std::filesystem::is_regular_file(std::filesystem::path(std::wstring(path)), ec);
    }
    const DWORD attributes = GetFileAttributesA(Utf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The system's OLE library as programs look it up by name.
const bool kOle32Registered = [] {
    using win32ext::AsProc;
    win32ext::RegisterVirtualModule("ole32.dll", {{"CoInitialize", AsProc(&CoInitialize)},
                                                  {"CoInitializeEx", AsProc(&CoInitializeEx)},
                                                  {"CoUninitialize", AsProc(&CoUninitialize)},
                                                  {"CoCreateInstance", AsProc(&CoCreateInstance)},
                                                  {"CoTaskMemAlloc", AsProc(&CoTaskMemAlloc)},
                                                  {"CoTaskMemFree", AsProc(&CoTaskMemFree)}});
    return true;
}();

}  // namespace

// Accepts REG_SZ and REG_EXPAND_SZ; the latter is returned with its %NAME% parts unexpanded.
std::optional<std::wstring> ReadClassesRootDefault(std::wstring_view keyPath) {
    Key key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, std::wstring(keyPath).c_str(), 0, KEY_READ, key.Receive()) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.get(), L"", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    // The extra element stays NUL, so text stored without a terminator still ends inside the
    // buffer.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key.get(), L"", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(text.data());  // up to the first NUL, whatever the stored length
}

bool WriteClassesRootValue(std::wstring_view keyPath, std::wstring_view name, std::wstring_view value) {
    Key key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, std::wstring(keyPath).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, key.Receive(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The copy guarantees a terminator, which a string_view lacks, and the size counts it: "abc"
    // is stored as four wchar_t.
    const std::wstring text(value);
    return RegSetValueExW(key.get(), std::wstring(name).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

HMODULE LoadModule(std::wstring_view path, DWORD* error) {
    const std::wstring name(path);
    HMODULE module = LoadLibraryW(name.c_str());
    if (!module) {
        *error = GetLastError();
        // The last error was saved before this check, because IsExistingFile makes Win32 calls
        // that may overwrite it. CallServerRegistration turns ERROR_BAD_EXE_FORMAT into
        // CO_E_ERRORINDLL. On success *error is not written.
        if (*error == ERROR_MOD_NOT_FOUND && IsExistingFile(path)) {
            *error = ERROR_BAD_EXE_FORMAT;
        }
    }
    return module;
}

void* ModuleExport(HMODULE module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

void FreeModule(HMODULE module) {
    FreeLibrary(module);
}

}  // namespace com::detail

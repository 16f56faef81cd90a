#pragma once
// CDllLoader: a library loaded by its file name (the Win32 core's module search, never the working folder)
// and one entry resolved in it by a derived class. Texts are single-byte.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/win32/windows.h"

namespace qnloader {

inline constexpr std::size_t kMaxLibraryName = 260;

class CDllLoader {
  public:
    CDllLoader() = default;
    CDllLoader(const CDllLoader&) = delete;
    CDllLoader& operator=(const CDllLoader&) = delete;
    // Frees the name and unloads.
    virtual ~CDllLoader();

    virtual bool IsLoaded() const { return loaded_; }
    virtual bool IsEntryReady() const { return entryReady_; }
    // SetName, Load and GetEntry; at the first failure unloads and answers that failure.
    virtual HRESULT Open(const char* name);
    // ResetEntry, then Unload.
    virtual HRESULT Close();
    // Null, empty or longer than kMaxLibraryName: E_INVALIDARG, and the object has no name.
    virtual HRESULT SetName(const char* name);
    // E_FAIL when there is no name.
    virtual HRESULT GetName(std::string* name) const;
    // Loaded already: the module. No name: E_FAIL. A library that does not load: E_FAIL.
    virtual HRESULT Load(HMODULE* module);
    // A library that cannot be freed stays loaded: E_FAIL.
    virtual HRESULT Unload();
    virtual HRESULT GetEntry() = 0;
    virtual HRESULT ResetEntry() = 0;

  protected:
    HMODULE module() const { return module_; }
    void SetEntryReady(bool ready) { entryReady_ = ready; }

  private:
    HMODULE module_ = nullptr;
    std::optional<std::string> name_;
    bool loaded_ = false;
    bool entryReady_ = false;
};

// The text of a fixed field of `size` bytes, or nullopt when it has no terminator inside the field.
std::optional<std::string_view> FieldText(const char* field, std::size_t size);

}  // namespace qnloader

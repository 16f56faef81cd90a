/*
 * Keeps one library loaded under a stored name and frees it again, leaving the entry inside it to
 * a derived class. Open sets the name, loads and resolves in that order, since each step needs the
 * one before. The name outlives Close, so Load can run again without a new SetName.
 */
#include "hwaccess/dllloader/dll_loader.h"

#include <cstring>

namespace qnloader {

CDllLoader::~CDllLoader() {
    name_.reset();
    // The derived part is already destroyed here, so its ResetEntry cannot be called.
    CDllLoader::Unload();
}

HRESULT CDllLoader::Open(const char* name) {
    HRESULT hr = SetName(name);
    if (SUCCEEDED(hr)) {
        HMODULE loaded = nullptr;
        hr = Load(&loaded);
    }
    if (SUCCEEDED(hr)) {
        hr = GetEntry();
    }
    if (FAILED(hr)) {
        // This result is dropped so that the caller sees the first failure.
        Unload();
    }
    return hr;
}

HRESULT CDllLoader::Close() {
    // The entry goes first because it lies in the module; if that fails, the library stays loaded.
    if (const HRESULT hr = ResetEntry(); FAILED(hr)) {
        return hr;
    }
    return Unload();
}

HRESULT CDllLoader::SetName(const char* name) {
    name_.reset();
    if (!name) {
        return E_INVALIDARG;
    }
    // A name is read no further than one character past the limit.
    const std::size_t length = strnlen(name, kMaxLibraryName + 1);
    if (length == 0 || length > kMaxLibraryName) {
        return E_INVALIDARG;
    }
    name_.emplace(name, length);
    return S_OK;
}

HRESULT CDllLoader::GetName(std::string* name) const {
    if (!name_) {
        name->clear();
        return E_FAIL;
    }
    *name = *name_;
    return S_OK;
}

HRESULT CDllLoader::Load(HMODULE* module) {
    // A loaded module is kept even when SetName has changed the name since.
    if (loaded_) {
        *module = module_;
        return S_OK;
    }
    *module = nullptr;
    if (!name_) {
        return E_FAIL;
    }
    module_ = LoadLibraryA(name_->c_str());
    loaded_ = module_ != nullptr;
    *module = module_;
    return loaded_ ? S_OK : E_FAIL;
}

HRESULT CDllLoader::Unload() {
    if (!loaded_) {
        return S_OK;
    }
    if (!FreeLibrary(module_)) {
        return E_FAIL;
    }
    module_ = nullptr;
    loaded_ = false;
    return S_OK;
}

std::optional<std::string_view> FieldText(const char* field, std::size_t size) {
    const std::size_t length = strnlen(field, size);
    if (length == size) {
        return std::nullopt;
    }
    return std::string_view(field, length);
}

}  // namespace qnloader

#pragma once
// Named objects: one namespace per user across processes. Each process that holds an object keeps a shared
// lock on the object's runtime file, so an object lives exactly as long as some live process holds it: a
// killed process's objects vanish with it. A named mutex's ownership is a second lock on the same file.

#include <functional>
#include <memory>
#include <string>

#include "platform/win32/handles.h"

namespace win32::detail {

class RuntimeFile {
  public:
    RuntimeFile(int fd, std::string path, std::string name);
    // Drops this process's hold; the last holder removes the file and runs `onLastHolder`.
    ~RuntimeFile();
    RuntimeFile(const RuntimeFile&) = delete;
    RuntimeFile& operator=(const RuntimeFile&) = delete;

    // Ownership across processes (named mutexes).
    bool TryLockOwner();
    void UnlockOwner();
    // Set while an owner holds the mutex; found set by the next owner when the last one died holding it.
    bool HeldFlag() const;
    void SetHeldFlag(bool held);
    // A name for companion resources (shared memory) unique to this object in this runtime folder.
    std::string CompanionName() const;

    std::function<void()> onLastHolder;

  private:
    int fd_;
    std::string path_;
    std::string name_;
};

// Folds "Global\" and "Local\" away.
std::string StripNamespace(const std::string& name);

struct NamedResult {
    std::shared_ptr<Object> object;
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
};

// Finds the live object of that name in this process, or attaches to (or creates) the runtime file and
// builds the process's object with `make` (told whether another process already holds it).
// Errors: another kind holds the name: ERROR_INVALID_HANDLE; not found when !create: ERROR_FILE_NOT_FOUND.
NamedResult OpenOrCreateNamed(
    const std::string& name, Kind kind, bool create,
    const std::function<std::shared_ptr<Object>(std::unique_ptr<RuntimeFile>, bool)>& make);

// Converts a wide text to UTF-8 (objects and registry names of the W calls).
std::string Narrow(const wchar_t* text);

}  // namespace win32::detail

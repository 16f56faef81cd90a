#pragma once
// The registry store: one SQLite database per root (the machine, the user), in WAL mode with synchronous FULL
// so that a committed change survives a power cut. Keys have stable ids; names compare case-insensitively
// (ASCII). A value is a type and raw bytes, kept exactly.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/windows.h"

namespace win32::detail {

enum class RegRoot { Machine, User };

struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

std::string FoldName(std::string_view name);

// A recursive lock whose waiting is a clock wait, so a thread holding it may sleep on the virtual clock
// while another registered thread waits for it.
class ClockRecursiveLock {
  public:
    void lock();
    void unlock();

  private:
    std::mutex mutex_;
    DWORD owner_ = 0;
    int depth_ = 0;
};

// Every method runs inside the transaction opened by RegTransaction; errors come back as Win32 codes.
class RegStore {
  public:
    static constexpr std::int64_t kRootId = 1;

    explicit RegStore(const std::string& path);
    ~RegStore();
    RegStore(const RegStore&) = delete;
    RegStore& operator=(const RegStore&) = delete;

    bool ok() const { return db_ != nullptr; }
    ClockRecursiveLock& mutex() { return mutex_; }

    LONG Begin(bool write);
    LONG Commit();
    void Rollback();

    bool KeyExists(std::int64_t id);
    std::optional<std::int64_t> FindChild(std::int64_t parent, std::string_view name);
    // Returns the id; `created` tells whether it is new.
    LONG CreateChild(std::int64_t parent, std::string_view name, std::int64_t* id);
    std::optional<RegValue> GetValue(std::int64_t key, std::string_view name);
    LONG SetValue(std::int64_t key, std::string_view name, DWORD type, const BYTE* data, std::size_t size);
    // ERROR_FILE_NOT_FOUND when absent.
    LONG DeleteValue(std::int64_t key, std::string_view name);
    bool HasChildren(std::int64_t key);
    // Removes the key, its values and every key below it.
    LONG DeleteTree(std::int64_t key);
    LONG DeleteValuesOf(std::int64_t key);
    std::vector<std::string> Children(std::int64_t key);
    std::optional<std::string> ChildAt(std::int64_t key, DWORD index);
    std::vector<RegValue> Values(std::int64_t key);
    std::optional<RegValue> ValueAt(std::int64_t key, DWORD index);
    // PRAGMA integrity_check's verdict.
    std::string IntegrityCheck();

  private:
    sqlite3_stmt* Prepare(const char* sql);
    LONG Exec(const char* sql);

    ClockRecursiveLock mutex_;
    sqlite3* db_ = nullptr;
    std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
};

// The store of a root, opened on first use under the current state folder.
RegStore* StoreFor(RegRoot root);
void CloseStores();

// One registry call, or the whole of a RegAtomic, as one transaction on one store.
class RegTransaction {
  public:
    RegTransaction(RegStore* store, bool write);
    ~RegTransaction();
    RegTransaction(const RegTransaction&) = delete;
    RegTransaction& operator=(const RegTransaction&) = delete;
    LONG status() const { return status_; }
    // The result of the call; commits unless failed (inside RegAtomic the outer scope decides).
    LONG Finish(LONG result);

  private:
    RegStore* store_;
    std::unique_lock<ClockRecursiveLock> lock_;
    bool owner_ = false;
    bool done_ = false;
    LONG status_ = ERROR_SUCCESS;
};

// Runs `body` with every registry call in it as one transaction per store: committed when it returns
// ERROR_SUCCESS (and no call in it failed to write), rolled back otherwise.
LONG RunAtomic(const std::function<LONG()>& body);

}  // namespace win32::detail

/*
 * Keeps registry keys and values as rows of one SQLite database per root, with keys linked by
 * their parent's id. A call gets its store from StoreFor and opens a RegTransaction, which locks
 * the store and begins; it then works through the RegStore methods, and Finish commits or rolls
 * back by the result. RunAtomic puts a scope in a thread-local, and transactions opened on that
 * thread meanwhile join it instead of ending on their own. Connections are opened without SQLite's
 * own mutex and reuse cached statements, so the row methods need the store's lock held.
 */
#include "platform/win32/registry_store.h"

#include <map>
#include <memory>

#include "platform/base/clock_threads.h"
#include "platform/win32/handles.h"
#include "platform/win32/state.h"

namespace win32::detail {

namespace {

// Row 1 is the root. UNIQUE(parent, folded) keeps one key from having two subkeys that differ only
// in ASCII case; seq holds the order of values. Each statement tolerates an existing file, so this
// can run at every open.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  UNIQUE(parent, folded));
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY(key, folded));
CREATE INDEX IF NOT EXISTS vals_order ON vals(key, seq);
INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(1, 0, '', '');
)sql";

constexpr int kBusyTimeoutMs = 30000;

// SQLITE_ROW and SQLITE_DONE count as success, so the result of a Step can be passed straight in.
// A lock not won within the busy timeout falls to the default.
LONG FromSqlite(int rc) {
    switch (rc) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return ERROR_SUCCESS;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_NOMEM:
            return ERROR_OUTOFMEMORY;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

// Resets a statement on every exit path.
class Statement {
  public:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    // Statements are cached and used again, so one left in the middle of its rows would keep its
    // read open and refuse new bindings.
    ~Statement() {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    Statement& Bind(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& Bind(int i, std::string_view text) {
        // An empty view may hold a null pointer, which SQLite would bind as NULL and the NOT NULL
        // columns would refuse. SQLITE_TRANSIENT copies the bytes, since a folded name is a
        // temporary that can be gone before Step.
        sqlite3_bind_text(stmt_, i, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Statement& BindBlob(int i, const void* data, std::size_t size) {
        sqlite3_bind_blob(stmt_, i, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
        return *this;
    }
    int Step() { return sqlite3_step(stmt_); }
    std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string Text(int col) {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                    : std::string();
    }
    std::vector<BYTE> Blob(int col) {
        auto* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
        int size = sqlite3_column_bytes(stmt_, col);
        return data ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
    }

  private:
    sqlite3_stmt* stmt_;
};

// Expects the columns in the order name, type, data, as GetValue, Values and ValueAt select them.
RegValue ReadValueRow(Statement& s) {
    RegValue value;
    value.name = s.Text(0);
    value.type = static_cast<DWORD>(s.Int(1));
    value.data = s.Blob(2);
    return value;
}

}  // namespace

// Owner 0 means free. The owning thread may lock again, which only adds depth and needs as many
// unlocks; other threads wait through the base clock.
void ClockRecursiveLock::lock() {
    DWORD me = CurrentThreadId();
    std::unique_lock guard(mutex_);
    while (owner_ != 0 && owner_ != me) {
        base::ClockWait(guard, base::kForever, "the registry");
    }
    owner_ = me;
    ++depth_;
}

void ClockRecursiveLock::unlock() {
    {
        std::lock_guard guard(mutex_);
        if (--depth_ > 0) {
            return;
        }
        owner_ = 0;
    }
    base::ClockNotify();
}

// Folds ASCII letters only, so the result doesn't depend on the locale and the bytes of other
// UTF-8 characters stay as they are: RunOnce becomes runonce. Lookups compare this form.
std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

RegStore::RegStore(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open can still leave a connection that has to be closed. A null db_ marks the
        // store as unusable.
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // FULL syncs at each commit, which RegFlushKey counts on. BEGIN IMMEDIATE lets only one
    // process at a time set up a new file.
    if (Exec("PRAGMA journal_mode=WAL") != ERROR_SUCCESS ||
        Exec("PRAGMA synchronous=FULL") != ERROR_SUCCESS || Exec("BEGIN IMMEDIATE") != ERROR_SUCCESS) {
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        Exec("COMMIT") != ERROR_SUCCESS) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

// sqlite3_close refuses while prepared statements remain, so they are finalized first.
RegStore::~RegStore() {
    for (auto& [sql, stmt] : statements_) {
        sqlite3_finalize(stmt);
    }
    if (db_) {
        sqlite3_close(db_);
    }
}

// A query is prepared once per store and then reused. Two live Statements on the same query would
// share one cursor, so a loop over its rows must not run that query again inside. A failure gives
// null and isn't cached.
sqlite3_stmt* RegStore::Prepare(const char* sql) {
    for (auto& [text, stmt] : statements_) {
        if (text == sql) {
            return stmt;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        return nullptr;
    }
    statements_.emplace_back(sql, stmt);
    return stmt;
}

LONG RegStore::Exec(const char* sql) {
    return FromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

// A write takes SQLite's write lock at the start, so it can't read first and then fail to upgrade.
LONG RegStore::Begin(bool write) {
    return Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
}

LONG RegStore::Commit() {
    LONG rc = Exec("COMMIT");
    // A failed commit can leave the transaction open, and the next BEGIN would then fail.
    if (rc != ERROR_SUCCESS) {
        Rollback();
    }
    return rc;
}

void RegStore::Rollback() {
    // After some errors SQLite has already rolled back by itself, and a ROLLBACK would then be an
    // error.
    if (!sqlite3_get_autocommit(db_)) {
        Exec("ROLLBACK");
    }
}

bool RegStore::KeyExists(std::int64_t id) {
    static constexpr const char* kSql = "SELECT 1 FROM keys WHERE id=?";
    Statement s(Prepare(kSql));
    return s && s.Bind(1, id).Step() == SQLITE_ROW;
}

std::optional<std::int64_t> RegStore::FindChild(std::int64_t parent, std::string_view name) {
    static constexpr const char* kSql = "SELECT id FROM keys WHERE parent=? AND folded=?";
    Statement s(Prepare(kSql));
    if (s && s.Bind(1, parent).Bind(2, FoldName(name)).Step() == SQLITE_ROW) {
        return s.Int(0);
    }
    return std::nullopt;
}

// The caller must first have found no child of this name: a second row with the same folded name
// breaks UNIQUE and gives ERROR_REGISTRY_IO_FAILED. The name column keeps the spelling given.
LONG RegStore::CreateChild(std::int64_t parent, std::string_view name, std::int64_t* id) {
    static constexpr const char* kSql = "INSERT INTO keys(parent, name, folded) VALUES(?,?,?)";
    Statement s(Prepare(kSql));
    if (!s) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    LONG rc = FromSqlite(s.Bind(1, parent).Bind(2, name).Bind(3, FoldName(name)).Step());
    if (rc == ERROR_SUCCESS) {
        *id = sqlite3_last_insert_rowid(db_);
    }
    return rc;
}

std::optional<RegValue> RegStore::GetValue(std::int64_t key, std::string_view name) {
    static constexpr const char* kSql = "SELECT name, type, data FROM vals WHERE key=? AND folded=?";
    Statement s(Prepare(kSql));
    if (s && s.Bind(1, key).Bind(2, FoldName(name)).Step() == SQLITE_ROW) {
        return ReadValueRow(s);
    }
    return std::nullopt;
}

LONG RegStore::SetValue(std::int64_t key, std::string_view name, DWORD type, const BYTE* data,
                        std::size_t size) {
    // An overwrite keeps the value's place (and the spelling of its name).
    static constexpr const char* kSql =
        "INSERT INTO vals(key, name, folded, type, data, seq) "
        "VALUES(?1, ?2, ?3, ?4, ?5, (SELECT IFNULL(MAX(seq), 0) + 1 FROM vals WHERE key=?1)) "
        "ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data";
    // A new value goes after the key's highest seq: with 1, 2 and 3 set and 2 deleted, the next
    // gets 4.
    Statement s(Prepare(kSql));
    if (!s) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    s.Bind(1, key).Bind(2, name).Bind(3, FoldName(name)).Bind(4, static_cast<std::int64_t>(type));
    s.BindBlob(5, data, size);
    return FromSqlite(s.Step());
}

LONG RegStore::DeleteValue(std::int64_t key, std::string_view name) {
    static constexpr const char* kSql = "DELETE FROM vals WHERE key=? AND folded=?";
    Statement s(Prepare(kSql));
    if (!s) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    LONG rc = FromSqlite(s.Bind(1, key).Bind(2, FoldName(name)).Step());
    // A DELETE that matches nothing still succeeds, so the row count tells whether the value was
    // there.
    if (rc == ERROR_SUCCESS && sqlite3_changes(db_) == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    return rc;
}

bool RegStore::HasChildren(std::int64_t key) {
    static constexpr const char* kSql = "SELECT 1 FROM keys WHERE parent=? LIMIT 1";
    Statement s(Prepare(kSql));
    return s && s.Bind(1, key).Step() == SQLITE_ROW;
}

LONG RegStore::DeleteTree(std::int64_t key) {
    // Values go first: both queries find the subtree through the keys table, so with those rows
    // gone the values below could no longer be reached. The test on id 1 keeps the root. Only the
    // caller's transaction makes the two steps one.
    static constexpr const char* kValues =
        "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent=t.id) "
        "DELETE FROM vals WHERE key IN (SELECT id FROM t)";
    static constexpr const char* kKeys =
        "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent=t.id) "
        "DELETE FROM keys WHERE id IN (SELECT id FROM t) AND id != 1";
    for (const char* sql : {kValues, kKeys}) {
        Statement s(Prepare(sql));
        if (!s) {
            return ERROR_REGISTRY_IO_FAILED;
        }
        LONG rc = FromSqlite(s.Bind(1, key).Step());
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    return ERROR_SUCCESS;
}

LONG RegStore::DeleteValuesOf(std::int64_t key) {
    static constexpr const char* kSql = "DELETE FROM vals WHERE key=?";
    Statement s(Prepare(kSql));
    return s ? FromSqlite(s.Bind(1, key).Step()) : ERROR_REGISTRY_IO_FAILED;
}

std::vector<std::string> RegStore::Children(std::int64_t key) {
    static constexpr const char* kSql = "SELECT name FROM keys WHERE parent=? AND id != 1 ORDER BY folded";
    std::vector<std::string> names;
    Statement s(Prepare(kSql));
    if (!s) {
        return names;
    }
    s.Bind(1, key);
    while (s.Step() == SQLITE_ROW) {
        names.push_back(s.Text(0));
    }
    return names;
}

// Must keep the order and filter of Children, so that both show the same list; the index counts
// from 0.
std::optional<std::string> RegStore::ChildAt(std::int64_t key, DWORD index) {
    static constexpr const char* kSql =
        "SELECT name FROM keys WHERE parent=? AND id != 1 ORDER BY folded LIMIT 1 OFFSET ?";
    Statement s(Prepare(kSql));
    if (s && s.Bind(1, key).Bind(2, static_cast<std::int64_t>(index)).Step() == SQLITE_ROW) {
        return s.Text(0);
    }
    return std::nullopt;
}

std::vector<RegValue> RegStore::Values(std::int64_t key) {
    static constexpr const char* kSql = "SELECT name, type, data FROM vals WHERE key=? ORDER BY seq";
    std::vector<RegValue> values;
    Statement s(Prepare(kSql));
    if (!s) {
        return values;
    }
    s.Bind(1, key);
    while (s.Step() == SQLITE_ROW) {
        values.push_back(ReadValueRow(s));
    }
    return values;
}

// The index counts rows, not seq values: with seq 1, 3 and 4 left, index 1 gives the value with
// seq 3.
std::optional<RegValue> RegStore::ValueAt(std::int64_t key, DWORD index) {
    static constexpr const char* kSql =
        "SELECT name, type, data FROM vals WHERE key=? ORDER BY seq LIMIT 1 OFFSET ?";
    Statement s(Prepare(kSql));
    if (s && s.Bind(1, key).Bind(2, static_cast<std::int64_t>(index)).Step() == SQLITE_ROW) {
        return ReadValueRow(s);
    }
    return std::nullopt;
}

std::string RegStore::IntegrityCheck() {
    Statement s(Prepare("PRAGMA integrity_check"));
    return s && s.Step() == SQLITE_ROW ? s.Text(0) : "failed";
}

namespace {

std::mutex gStoresMutex;
std::map<std::string, std::unique_ptr<RegStore>>& Stores() {
    static std::map<std::string, std::unique_ptr<RegStore>> stores;
    return stores;
}

}  // namespace

RegStore* StoreFor(RegRoot root) {
    std::filesystem::path folder = CurrentPaths().stateRoot / "registry";
    std::string path = (folder / (root == RegRoot::Machine ? "machine.db" : "user.db")).string();
    std::lock_guard lock(gStoresMutex);
    // Keyed by path, so another state root gets its own store. A store that failed to open gives
    // null and is tried again at the next call.
    auto& store = Stores()[path];
    if (!store || !store->ok()) {
        EnsurePrivateFolder(folder);
        store = std::make_unique<RegStore>(path);
    }
    return store->ok() ? store.get() : nullptr;
}

// Destroys the stores, so pointers from StoreFor end here and no transaction may still be open on
// them.
void CloseStores() {
    std::lock_guard lock(gStoresMutex);
    Stores().clear();
}

// An open RegAtomic on this thread: the stores it has begun, each locked until the scope ends.
struct AtomicScope {
    std::vector<std::pair<RegStore*, std::unique_lock<ClockRecursiveLock>>> begun;
    // The last error a transaction in the scope reported, kept so that a body that ignores it
    // still can't commit.
    LONG failure = ERROR_SUCCESS;
};

namespace {
thread_local AtomicScope* tAtomic = nullptr;
}

RegTransaction::RegTransaction(RegStore* store, bool write) : store_(store) {
    if (!store_) {
        status_ = ERROR_REGISTRY_IO_FAILED;
        return;
    }
    if (tAtomic) {
        // The scope already holds this store's lock and transaction. owner_ isn't set on this
        // path, so Finish leaves the ending to RunAtomic.
        for (auto& [begun, lock] : tAtomic->begun) {
            if (begun == store_) {
                return;
            }
        }
        std::unique_lock lock(store_->mutex());
        // Begun for writing even when this call only reads, as a later call in the scope may
        // write.
        status_ = store_->Begin(true);
        if (status_ == ERROR_SUCCESS) {
            // The lock moves to the scope and so outlives this object; if Begin fails, it is
            // released on return instead.
            tAtomic->begun.emplace_back(store_, std::move(lock));
        }
        return;
    }
    lock_ = std::unique_lock(store_->mutex());
    status_ = store_->Begin(write);
    owner_ = status_ == ERROR_SUCCESS;
}

RegTransaction::~RegTransaction() {
    // Reached when the body threw before Finish.
    if (owner_ && !done_) {
        store_->Rollback();
    }
}

LONG RegTransaction::Finish(LONG result) {
    done_ = true;
    if (!owner_) {
        if (tAtomic && result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND &&
            result != ERROR_MORE_DATA && result != ERROR_NO_MORE_ITEMS) {
            tAtomic->failure = result;
        }
        return result;
    }
    // These results are answers rather than failures, so the transaction commits, and only a
    // failed commit replaces them. Other results roll back.
    if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND || result == ERROR_MORE_DATA ||
        result == ERROR_NO_MORE_ITEMS) {
        LONG rc = store_->Commit();
        return rc == ERROR_SUCCESS ? result : rc;
    }
    store_->Rollback();
    return result;
}

LONG RunAtomic(const std::function<LONG()>& body) {
    if (tAtomic) {
        return body();  // nested: part of the outer one
    }
    AtomicScope scope;
    tAtomic = &scope;
    LONG result;
    try {
        result = body();
    } catch (...) {
        // Cleared before anything else, since the scope lives in this stack frame and the pointer
        // would dangle once it is gone.
        tAtomic = nullptr;
        for (auto& [store, lock] : scope.begun) {
            store->Rollback();
        }
        throw;
    }
    tAtomic = nullptr;
    // If the body creates a key, ignores ERROR_ACCESS_DENIED from a delete and returns success,
    // the result becomes ERROR_ACCESS_DENIED and the new key is rolled back.
    if (result == ERROR_SUCCESS && scope.failure != ERROR_SUCCESS) {
        result = scope.failure;
    }
    for (auto& [store, lock] : scope.begun) {
        if (result == ERROR_SUCCESS) {
            // Once a commit fails, the stores still to come are rolled back. The locks go only
            // when the scope ends, after this loop.
            LONG rc = store->Commit();
            if (rc != ERROR_SUCCESS) {
                result = rc;
            }
        } else {
            store->Rollback();
        }
    }
    return result;
}

}  // namespace win32::detail

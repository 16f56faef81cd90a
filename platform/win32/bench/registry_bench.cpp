// Loading a profile-sized tree (300 keys, 2,000 values) through the registry calls, beside the same rows
// written by prepared SQLite statements in one transaction: what the Win32 surface and its per-call
// transactions cost.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/win32/ext.h"
#include "platform/win32/testing/system.h"
#include "platform/win32/windows.h"

namespace {

// 2,000 values over 300 keys don't divide evenly: 2000 / 300 is 6 with 200 left over, so the first
// 200 keys get 7 values and the last 100 get 6 (1,400 + 600).
constexpr int kKeys = 300;
constexpr int kValues = 2000;

// Numbers keys from 1 with three digits, so k = 0 ends in ChnInfo001 and k = 299 in ChnInfo300.
// The paths are 58 characters, well within the buffer.
std::string KeyName(int k) {
    char name[96];
    std::snprintf(name, sizeof name, "SOFTWARE\\Quenlor\\Fernwick\\App\\AppProfile1\\TVSet\\ChnInfo%03d",
                  k + 1);
    return name;
}

void LoadThroughTheApi() {
    // Runs on across keys, so the data goes from "0" to "1999" while the value names start again
    // at lValue0 in each key.
    int value = 0;
    for (int k = 0; k < kKeys; ++k) {
        HKEY key;
        RegCreateKeyExA(HKEY_CURRENT_USER, KeyName(k).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr);
        int perKey = kValues / kKeys + (k < kValues % kKeys ? 1 : 0);
        for (int v = 0; v < perKey; ++v, ++value) {
            std::string name = "lValue" + std::to_string(v);
            std::string data = std::to_string(value);
            // The size counts the digits without a terminator, the same bytes PreparedStatements
            // binds as its blob.
            RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>(data.size()));
        }
        RegCloseKey(key);
    }
}

// Every call its own transaction, as the programs make them.
void ThroughTheApi(benchmark::State& state) {
    std::unique_ptr<win32::testing::System> system;
    for (auto _ : state) {
        state.PauseTiming();
        // The old system is destroyed before the next is built; assigning alone would construct
        // the new one while the old still existed. Both happen with the clock stopped, so each
        // pass times a load into a fresh system.
        system.reset();
        system = std::make_unique<win32::testing::System>();
        state.ResumeTiming();
        LoadThroughTheApi();
    }
    state.counters["values"] = kValues;
}

// The same calls inside one RegAtomic: one transaction, as the prepared statements below.
void ThroughTheApiInOneTransaction(benchmark::State& state) {
    std::unique_ptr<win32::testing::System> system;
    for (auto _ : state) {
        state.PauseTiming();
        system.reset();
        system = std::make_unique<win32::testing::System>();
        state.ResumeTiming();
        // The body reports success whatever the single calls returned; RegAtomic itself still
        // rolls back if a write failed. The cast gives the lambda the return type RegAtomic
        // expects.
        win32ext::RegAtomic([] {
            LoadThroughTheApi();
            return static_cast<LSTATUS>(ERROR_SUCCESS);
        });
    }
    state.counters["values"] = kValues;
}

// The baseline: the same keys, names and data as LoadThroughTheApi, without the registry layer.
void PreparedStatements(benchmark::State& state) {
    std::unique_ptr<win32::testing::System> system;
    sqlite3* db = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        // Closed before the system goes, because the database file lies under that system's root.
        // On the first pass db is null, which sqlite3_close accepts.
        sqlite3_close(db);
        system.reset();
        system = std::make_unique<win32::testing::System>();
        std::filesystem::path path = system->root() / "plain.db";
        sqlite3_open(path.c_str(), &db);
        // With WAL and synchronous=FULL the commit waits for the log to reach the disk. UNIQUE and
        // the two-column primary key make each insert maintain an index as well.
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE keys(id INTEGER PRIMARY KEY, path TEXT UNIQUE);"
                     "CREATE TABLE vals(key INTEGER, name TEXT, data BLOB, PRIMARY KEY(key, name));",
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();
        // Preparing, committing and finalizing all fall inside the timed part.
        sqlite3_stmt* insertKey = nullptr;
        sqlite3_stmt* insertValue = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO keys(path) VALUES(?)", -1, &insertKey, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO vals(key, name, data) VALUES(?,?,?)", -1, &insertValue, nullptr);
        // Without this, each of the 2,300 inserts would commit on its own.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        int value = 0;
        for (int k = 0; k < kKeys; ++k) {
            std::string keyName = KeyName(k);
            sqlite3_bind_text(insertKey, 1, keyName.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insertKey);
            // A statement must be reset before it can be bound and run again.
            sqlite3_reset(insertKey);
            // The id column is the rowid, so this is the new key's id for its values to refer to.
            sqlite3_int64 id = sqlite3_last_insert_rowid(db);
            int perKey = kValues / kKeys + (k < kValues % kKeys ? 1 : 0);
            for (int v = 0; v < perKey; ++v, ++value) {
                std::string name = "lValue" + std::to_string(v);
                std::string data = std::to_string(value);
                sqlite3_bind_int64(insertValue, 1, id);
                sqlite3_bind_text(insertValue, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(insertValue, 3, data.data(), static_cast<int>(data.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_step(insertValue);
                sqlite3_reset(insertValue);
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(insertKey);
        sqlite3_finalize(insertValue);
    }
    // Closes the last pass's database while system, and with it the folder, still exists.
    sqlite3_close(db);
    state.counters["values"] = kValues;
}

}  // namespace

// Three fixed passes each, instead of letting the library choose a count, which bounds the untimed
// setup too.
BENCHMARK(ThroughTheApi)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ThroughTheApiInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PreparedStatements)->Unit(benchmark::kMillisecond)->Iterations(3);

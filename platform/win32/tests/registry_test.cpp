/*
 * Drives the registry through the Win32 calls that programs make, together with the win32ext
 * helpers for transactions and REGEDIT4 text. Most tests share a fixture that builds a test system
 * and creates one application key under HKEY_CURRENT_USER; they write through that handle and read
 * back by query, enumeration or export. The last two tests instead start child processes that run
 * a writer role against the parent's system. There the lines a child reports tell the parent what
 * has been written, and the parent reaps the child before it checks the stored values.
 */
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/ext.h"
#include "platform/win32/testing/seams.h"
#include "platform/win32/testing/system.h"
#include "platform/win32/tests/child_process.h"
#include "platform/win32/windows.h"

namespace {

using win32::testing::System;

// Some tests reach this path again in other letter cases and must land on the same key. Others
// delete the branch from SOFTWARE\Quenlor down, which takes this key with it.
constexpr const char* kApp = "SOFTWARE\\Quenlor\\Fernwick\\App";

// The system is a member, so it exists before SetUp creates the key and is destroyed only after
// TearDown has closed the handle. Each test gets its own instance and so its own system.
class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kApp, 0, const_cast<char*>(""), REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key_, &disposition),
                  ERROR_SUCCESS);
        // A new system must not hold this key yet; an opened existing key here would mean that
        // state leaked in from another test.
        EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    }
    // The result is not checked. Some tests delete this key's branch first, and a handle to a
    // deleted key still has to be closed.
    void TearDown() override { RegCloseKey(key_); }

    // Stores exactly the bytes of the view. A plain literal is measured by strlen and gets no
    // terminator, so a test that wants a stored NUL has to count it, as in string_view("def\0",
    // 4). A failed assertion here leaves only this helper, and the calling test goes on.
    void Set(const char* name, DWORD type, std::string_view bytes) {
        ASSERT_EQ(RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }
    // Counts the index up from 0 until a call fails. An error ends the list just as the normal end
    // of items does, so it would show up as a list that is too short in the caller's comparison.
    std::vector<std::string> Subkeys(HKEY key) {
        std::vector<std::string> names;
        char name[256];
        for (DWORD i = 0;; ++i) {
            // The call replaces size with the length of the name, so the capacity must be restored
            // on each pass. Otherwise a 10-character name would leave too little room for a
            // 12-character one after it.
            DWORD size = sizeof name;
            if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                return names;
            }
            names.emplace_back(name, size);
        }
    }
    // The same walk over values. Type and data are not requested, since the callers compare only
    // the order and spelling of the names.
    std::vector<std::string> ValueNames(HKEY key) {
        std::vector<std::string> names;
        char name[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof name;
            if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                return names;
            }
            names.emplace_back(name, size);
        }
    }

    System system_;
    HKEY key_ = nullptr;
};

TEST_F(Registry, ValuesAreATypeAndRawBytesReturnedExactly) {
    Set("szTVStnName", REG_SZ, std::string_view("NHK", 3));                 // no terminator: none is added
    Set("lAvailMediaSrc", REG_DWORD, std::string_view("\x01\x02\x03", 3));  // type never enforced
    Set("Empty", REG_BINARY, "");
    struct Row {
        const char* name;
        DWORD type;
        std::string bytes;
    };
    // The first two rows ask in another letter case than the one stored, so a lookup has to fold
    // the name. The DWORD row must still report three bytes.
    for (const Row& row : {Row{"SZTVSTNNAME", REG_SZ, "NHK"},
                           Row{"lavailmediasrc", REG_DWORD, "\x01\x02\x03"}, Row{"Empty", REG_BINARY, ""}}) {
        SCOPED_TRACE(row.name);
        DWORD type = 0, size = 0;
        // With no data pointer the call reports type and size and still succeeds, even when there
        // are bytes to fetch.
        ASSERT_EQ(RegQueryValueExA(key_, row.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(size, row.bytes.size());
        EXPECT_EQ(type, row.type);
        char buffer[16];
        // The marker makes a stray write visible. For "NHK" the size comes back as 3, and
        // buffer[3] must still be '#'.
        std::memset(buffer, '#', sizeof buffer);
        size = sizeof buffer;
        ASSERT_EQ(RegQueryValueExA(key_, row.name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(std::string(buffer, size), row.bytes);
        EXPECT_EQ(buffer[size], '#');  // nothing past the stored bytes
    }
    // A short buffer: ERROR_MORE_DATA, the size needed, the buffer untouched.
    char shortBuffer[2] = {'#', '#'};
    // Two bytes of room for the three stored ones. The size must come back as 3, so that a caller
    // can allocate that much and ask again.
    DWORD size = sizeof shortBuffer;
    EXPECT_EQ(
        RegQueryValueExA(key_, "szTVStnName", nullptr, nullptr, reinterpret_cast<BYTE*>(shortBuffer), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::string(shortBuffer, 2), "##");
    size = 4;
    EXPECT_EQ(RegQueryValueExA(key_, "missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    char data[4];
    // Without a size the call can't know how much room the data buffer has, so it refuses even
    // though the value exists.
    EXPECT_EQ(RegQueryValueExA(key_, "szTVStnName", nullptr, nullptr, reinterpret_cast<BYTE*>(data), nullptr),
              ERROR_INVALID_PARAMETER);
    // The default value: a null name and "" are the same.
    Set(nullptr, REG_SZ, std::string_view("def\0", 4));
    // The buffer is exactly as large as the four stored bytes, the counted NUL included, and an
    // exact fit has to succeed.
    size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key_, "", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(data, size), std::string("def\0", 4));
}

// Checks that the two kinds of listing follow different rules, and that the index, the counts and
// the lengths agree with them.
TEST_F(Registry, KeysListInFoldedOrderValuesInCreationOrder) {
    // Folded, the names sort as chninfo181, scheitem01, scheitem02, scheitemtemp, since digits
    // come before letters. Plain byte order would put the lower-case "scheitem01" last, after
    // every name that begins with a capital.
    for (const char* name : {"ScheItem02", "scheitem01", "ChnInfo181", "ScheItemTemp"}) {
        HKEY child;
        ASSERT_EQ(RegCreateKeyA(key_, name, &child), ERROR_SUCCESS);
        RegCloseKey(child);
    }
    EXPECT_EQ(Subkeys(key_),
              (std::vector<std::string>{"ChnInfo181", "scheitem01", "ScheItem02", "ScheItemTemp"}));
    Set("b", REG_SZ, "1");
    Set("A", REG_SZ, "2");
    Set("c", REG_SZ, "3");
    Set("B", REG_DWORD, "4444");  // an overwrite keeps its place and its spelling
    EXPECT_EQ(ValueNames(key_), (std::vector<std::string>{"b", "A", "c"}));
    DWORD type = 0;
    // Asking for the type alone is allowed. The name "b" now leads to the DWORD that was written
    // as "B", so both spellings are one value.
    EXPECT_EQ(RegQueryValueExA(key_, "b", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(RegDeleteValueA(key_, "A"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key_, "A"), ERROR_FILE_NOT_FOUND);
    // The deletion leaves no hole: "c" moves from index 2 to index 1. A gap would end the walk
    // early in ValueNames.
    EXPECT_EQ(ValueNames(key_), (std::vector<std::string>{"b", "c"}));
    DWORD subkeys = 0, values = 0, longest = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, &subkeys, &longest, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 4u);
    EXPECT_EQ(values, 2u);
    // The longest subkey name is "ScheItemTemp" with 12 characters, counted without a terminator.
    EXPECT_EQ(longest, 12u);
    char tiny[4];
    DWORD size = sizeof tiny;
    // Index 0 is "ChnInfo181", whose 10 characters can't fit into 4 bytes.
    EXPECT_EQ(RegEnumKeyExA(key_, 0, tiny, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    size = sizeof tiny;
    // Four subkeys occupy the indexes 0 to 3, so 4 is past the end. That must be told apart from a
    // buffer that is too small.
    EXPECT_EQ(RegEnumKeyExA(key_, 4, tiny, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

// Follows two handles, one to ScheSet and one to a key below it, while the keys under them are
// deleted one at a time and then as a tree.
TEST_F(Registry, CreateMakesEveryLevelAndDeletionFollowsTheRules) {
    HKEY deep, again, opened;
    ASSERT_EQ(RegCreateKeyA(key_, "AppProfile1\\ScheSet\\ScheItem01", &deep), ERROR_SUCCESS);
    DWORD disposition = 0;
    // Opens ScheSet from the root in mixed case. The one create call above must have made it as a
    // level in between, so the disposition says that it already existed.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\QUENLOR\\Fernwick\\App\\appprofile1\\ScheSet", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(RegOpenKeyExA(key_, "AppProfile1\\Missing", 0, KEY_ALL_ACCESS, &opened), ERROR_FILE_NOT_FOUND);
    // AppProfile1 still has ScheSet below it, and a plain delete refuses a key with subkeys.
    EXPECT_EQ(RegDeleteKeyA(key_, "AppProfile1"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(key_, "AppProfile1\\Missing"), ERROR_FILE_NOT_FOUND);
    // The key goes away although deep is still open on it. From here on, deep is a valid handle to
    // a deleted key, so use of it gives ERROR_KEY_DELETED and not ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegDeleteKeyA(again, "ScheItem01"), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(deep, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 1), ERROR_KEY_DELETED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(deep, "x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    // Closing is the one operation that still works on a deleted key. It ends the handle, so a
    // second close is refused.
    EXPECT_EQ(RegCloseKey(deep), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(deep), ERROR_INVALID_HANDLE);
    // Puts two new levels under ScheSet, so that the tree deletion has to go through a branch with
    // nested keys.
    ASSERT_EQ(RegCreateKeyA(again, "ScheItem02\\Deeper", &deep), ERROR_SUCCESS);
    RegCloseKey(deep);
    EXPECT_EQ(RegDeleteTreeA(key_, "AppProfile1"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(key_, "AppProfile1", 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
    // The tree deletion started two levels up from ScheItem02, yet the open handle to ScheSet must
    // notice that its own key went with it.
    EXPECT_EQ(RegSetValueExA(again, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 1),
              ERROR_KEY_DELETED);
    RegCloseKey(again);
}

// Writes through HKEY_CLASSES_ROOT and looks for the key from two other roots: it has to be under
// the machine's Software\Classes and not under the user's.
TEST_F(Registry, ClassesRootIsTheMachinesSoftwareClasses) {
    HKEY clsid;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT,
                            "CLSID\\{189D9491-F9A0-485A-B060-7614B1538D00}\\InprocServer32", &clsid),
              ERROR_SUCCESS);
    // Nine bytes are the eight characters of C:\x.dll and the terminator, which the string
    // comparison further down relies on.
    ASSERT_EQ(RegSetValueExA(clsid, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\x.dll"), 9),
              ERROR_SUCCESS);
    RegCloseKey(clsid);
    HKEY viaMachine;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                      "Software\\Classes\\clsid\\{189D9491-F9A0-485A-B060-7614B1538D00}\\InprocServer32", 0,
                      KEY_READ, &viaMachine),
        ERROR_SUCCESS);
    char path[16];
    // This older call reads the default value of the named subkey, and takes its size as a signed
    // LONG instead of a DWORD.
    LONG size = sizeof path;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT,
                             "CLSID\\{189D9491-F9A0-485A-B060-7614B1538D00}\\InprocServer32", path, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(path, "C:\\x.dll");
    RegCloseKey(viaMachine);
    HKEY user;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Classes\\CLSID", 0, KEY_READ, &user),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, WideCallsStoreStringsAsUtf8) {
    // Seven characters and a terminator. In UTF-8 they become 3 + 2 + 1 + 3 + 3 = 12 bytes plus
    // the NUL, so the narrow read below has to return 13.
    const wchar_t text[] = L"Caf\u00e9 \u65e5\u672c";
    ASSERT_EQ(RegSetValueExW(key_, L"szChnName", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    char utf8[32];
    DWORD size = sizeof utf8;
    ASSERT_EQ(RegQueryValueExA(key_, "szChnName", nullptr, nullptr, reinterpret_cast<BYTE*>(utf8), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(utf8, size), std::string("Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", 12) + '\0');
    wchar_t back[16];
    size = sizeof back;
    ASSERT_EQ(RegQueryValueExW(key_, L"SZCHNNAME", nullptr, nullptr, reinterpret_cast<BYTE*>(back), &size),
              ERROR_SUCCESS);
    // The wide read converts back and must give its size in bytes of wide text, not the 13 bytes
    // that are stored.
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(std::wstring(back), text);
}

TEST_F(Registry, FaultsHitByRootPathPrefixAndOperation) {
    // The trailing 1 limits the fault to one hit: the first write fails and the same write
    // straight after it succeeds. The prefix is in lower case, so it must match the path with case
    // folded.
    win32::testing::RegFaults::Add({HKEY_CURRENT_USER, "software\\quenlor\\fernwick",
                                    win32::testing::RegOp::Set, static_cast<LONG>(ERROR_CANTWRITE), 1});
    EXPECT_EQ(RegSetValueExA(key_, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 1), ERROR_CANTWRITE);
    EXPECT_EQ(RegSetValueExA(key_, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 1), ERROR_SUCCESS);
    // The empty prefix covers SOFTWARE\X under this root. The same path under HKEY_CURRENT_USER is
    // still created, because a fault is tied to its root.
    win32::testing::RegFaults::Add(
        {HKEY_LOCAL_MACHINE, "", win32::testing::RegOp::Create, static_cast<LONG>(ERROR_ACCESS_DENIED)});
    HKEY key;
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "SOFTWARE\\X", &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Registry, AtomicCommitsAllOrNothing) {
    // The callback's return value decides the outcome. The write inside is undone because the
    // callback returns ERROR_CANCELLED, and RegAtomic hands that code back.
    LSTATUS rc = win32ext::RegAtomic([&] {
        RegSetValueExA(key_, "first", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 1);
        return static_cast<LSTATUS>(ERROR_CANCELLED);
    });
    EXPECT_EQ(rc, ERROR_CANCELLED);
    EXPECT_EQ(RegQueryValueExA(key_, "first", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // Here the callback passes on the status of its last write. Success commits the new subkey,
    // its value and "first" together.
    rc = win32ext::RegAtomic([&] {
        HKEY sub;
        RegCreateKeyA(key_, "Sub", &sub);
        RegSetValueExA(sub, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 1);
        RegCloseKey(sub);
        return RegSetValueExA(key_, "first", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 1);
    });
    EXPECT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key_, "first", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

// A program's read-modify-write of one counter (the way the schedule programs rewrite a value).
void IncrementCounter(HKEY key) {
    // Starts out zeroed, so a value that does not exist yet reads as an empty string and atoi
    // gives 0.
    char text[16] = {};
    // Holds back one byte, so that text[size] is at most text[15] and stays inside the array. The
    // stored digits have no terminator of their own.
    DWORD size = sizeof text - 1;
    RegQueryValueExA(key, "lScheItemCount", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    text[size] = '\0';
    int count = std::atoi(text);
    // The pause sits between the read and the write. If both threads read 4 before either writes,
    // both store 5 and one increment is lost.
    Sleep(1);  // the other program runs here
    std::string next = std::to_string(count + 1);
    RegSetValueExA(key, "lScheItemCount", 0, REG_SZ, reinterpret_cast<const BYTE*>(next.data()),
                   static_cast<DWORD>(next.size()));
}

// Reads at most 15 bytes into a zeroed array, so the last byte remains as the terminator that the
// stored digits lack.
int ReadCounter(HKEY key) {
    char text[16] = {};
    DWORD size = sizeof text - 1;
    RegQueryValueExA(key, "lScheItemCount", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    return std::atoi(text);
}

TEST_F(Registry, RewritingOneValueLosesUpdatesUnlessAtomic) {
    // The plain pass shows the loss that the transaction prevents: two threads add ten each, but
    // only 10 arrive. The atomic pass must reach 20.
    for (bool atomic : {false, true}) {
        // Removes the count that the plain pass left, so that both passes start from 0. On the
        // first pass there is nothing to delete, and the result is ignored.
        RegDeleteValueA(key_, "lScheItemCount");
        // Captures nothing, so that it converts to the plain function pointer CreateThread takes;
        // the key and the mode travel through p instead.
        auto program = [](LPVOID p) -> DWORD {
            auto [key, inOne] = *static_cast<std::pair<HKEY, bool>*>(p);
            for (int i = 0; i < 10; ++i) {
                if (inOne) {
                    // The transaction spans the read, the sleep and the write, so the other
                    // thread's increment can't slip in between.
                    win32ext::RegAtomic([&] {
                        IncrementCounter(key);
                        return static_cast<LSTATUS>(ERROR_SUCCESS);
                    });
                } else {
                    IncrementCounter(key);
                }
            }
            return 0;
        };
        // Both threads read this pair from the test's stack, so the wait below has to finish
        // before it goes out of scope.
        std::pair<HKEY, bool> args{key_, atomic};
        HANDLE threads[] = {CreateThread(nullptr, 0, program, &args, 0, nullptr),
                            CreateThread(nullptr, 0, program, &args, 0, nullptr)};
        ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 60000), WAIT_OBJECT_0);
        EXPECT_EQ(ReadCounter(key_), atomic ? 20 : 10) << (atomic ? "atomic" : "plain");
        CloseHandle(threads[0]);
        CloseHandle(threads[1]);
    }
}

// Stores values that are awkward to write as text, exports them, wipes the branch, imports the
// text and exports again. Equal texts mean that names, types, bytes and order all survived.
TEST_F(Registry, Regedit4RoundTripIsExact) {
    Set("szTVStnName", REG_SZ, std::string_view("NHK \"G\" C:\\TV\0", 14));
    // Has no terminator. The quoted form would imply one, so the export must use hex(1):31,32 to
    // keep the two bytes exact.
    Set("NoZero", REG_SZ, "12");
    Set(nullptr, REG_SZ, std::string_view("default\0", 8));
    // The bytes are little-endian, 0a 00 00 80, so the export shows them as dword:8000000a.
    Set("lAvailMediaSrc", REG_DWORD, std::string_view("\x0a\x00\x00\x80", 4));
    // One byte does not fill a DWORD, so this value has to come through the trip without growing
    // to four.
    Set("Short", REG_DWORD, "\x01");
    // At three characters a byte, a hundred bytes make a line long enough to be wrapped.
    Set("Blob", REG_BINARY, std::string(100, '\xab'));
    Set("Multi", REG_MULTI_SZ, std::string_view("a\0b\0\0", 5));
    // The quotes and the backslash are part of the value's name, so names need the same escaping
    // as string data.
    Set("Name \"with\" \\", REG_EXPAND_SZ, std::string_view("%TEMP%\0", 7));
    HKEY sub;
    ASSERT_EQ(RegCreateKeyA(key_, "AppProfile1\\TVSet\\ChnInfo001", &sub), ERROR_SUCCESS);
    RegSetValueExA(sub, "lChn", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 1);
    RegCloseKey(sub);

    std::string first;
    ASSERT_EQ(win32ext::RegExportText(HKEY_CURRENT_USER, "SOFTWARE\\Quenlor", &first), ERROR_SUCCESS);
    EXPECT_NE(
        first.find("[HKEY_CURRENT_USER\\SOFTWARE\\Quenlor\\Fernwick\\App]\n\"szTVStnName\"=\"NHK \\\"G\\\" "
                   "C:\\\\TV\"\n\"NoZero\"=hex(1):31,32\n@=\"default\"\n\"lAvailMediaSrc\"=dword:8000000a\n"),
        std::string::npos)
        << first;
    EXPECT_NE(first.find("\\\n  ab,"), std::string::npos) << "long hex lines are wrapped";
    // Also deletes the fixture's own key, so whatever the second export shows can only have come
    // from the imported text.
    ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Quenlor"), ERROR_SUCCESS);
    std::string error;
    ASSERT_EQ(win32ext::RegImportText(first, &error), ERROR_SUCCESS) << error;
    std::string second;
    ASSERT_EQ(win32ext::RegExportText(HKEY_CURRENT_USER, "SOFTWARE\\Quenlor", &second), ERROR_SUCCESS);
    EXPECT_EQ(first, second);
}

TEST_F(Registry, Regedit4ImportOfBadTextNamesTheLineAndChangesNothing) {
    std::string text =
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Imported]\n\"ok\"=\"1\"\n\"bad\"=dword:123456789\n";
    std::string error;
    EXPECT_EQ(win32ext::RegImportText(text, &error), ERROR_INVALID_DATA);
    EXPECT_NE(error.find("line 5"), std::string::npos) << error;
    HKEY key;
    // The key line and the good value come before the error, so the missing key shows that nothing
    // was applied on the way to it.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Imported", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // Deleting a value that isn't there is no error, and a minus after the opening bracket deletes
    // a key with everything below it.
    text =
        "REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\Imported]\n\"gone\"=-\n[-HKEY_CURRENT_"
        "USER\\SOFTWARE\\Quenlor]\n";
    EXPECT_EQ(win32ext::RegImportText(text, &error), ERROR_SUCCESS) << error;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kApp, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// Across processes ------------------------------------------------------------------------------------------

win32::test_support::ChildRole writerRole("registry-writer", [] {
    // The exit status tells the failures apart: 1 for the key, 2 for a value, 3 for the shared
    // count. The parent expects 0 when the child runs to its end.
    HKEY key;
    std::string tag = win32::test_support::RoleArgument();
    if (RegCreateKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Quenlor\\VarSche\\General", &key) != ERROR_SUCCESS) {
        return 1;
    }
    // The endless run only has to outlast the parent's patience; it is meant to be killed long
    // before it reaches its limit.
    for (int i = 0; i < (tag == "endless" ? 1000000 : 150); ++i) {
        // The tag keeps the names of two writers apart, a0 and b0, while both write to the same
        // key.
        std::string name = tag + std::to_string(i);
        std::string data = "value " + name;
        if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>(data.size() + 1)) != ERROR_SUCCESS) {
            return 2;
        }
        // The count is shared by the writers. Reading and rewriting it in one transaction keeps
        // the other process from storing a sum based on the same old number.
        LSTATUS rc = win32ext::RegAtomic([&] {
            char text[16] = {};
            DWORD size = sizeof text - 1;
            RegQueryValueExA(key, "count", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
            std::string next = std::to_string(std::atoi(text) + 1);
            return RegSetValueExA(key, "count", 0, REG_SZ, reinterpret_cast<const BYTE*>(next.c_str()),
                                  static_cast<DWORD>(next.size() + 1));
        });
        if (rc != ERROR_SUCCESS) {
            return 3;
        }
        // Reports only after the value and the count have both been written. The test that kills
        // the child takes each line as a promise that the value is there, so reporting earlier
        // would break it.
        win32::test_support::Report(name);
    }
    RegCloseKey(key);
    return 0;
});

// The query is tested first, since data holds nothing usable when it fails. The comparison needs
// the terminator that the writer stores; for "a7" it expects "value a7".
bool HasValue(HKEY key, const std::string& name) {
    char data[64];
    DWORD size = sizeof data;
    return RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) ==
               ERROR_SUCCESS &&
           std::string(data) == "value " + name;
}

TEST(RegistryAcrossProcesses, TwoProcessesWritingOneKeyLoseNothing) {
    System system(System::ClockKind::Real);
    auto a = win32::test_support::SpawnRole("registry-writer", system, "a");
    auto b = win32::test_support::SpawnRole("registry-writer", system, "b");
    std::string line;
    // The lines themselves don't matter here. Reading on until there are no more waits for each
    // child to finish its output.
    while (win32::test_support::ReadLine(a, &line)) {
    }
    while (win32::test_support::ReadLine(b, &line)) {
    }
    int statusA = win32::test_support::Reap(a);
    int statusB = win32::test_support::Reap(b);
    // The exit code has a meaning only after a normal exit, so WIFEXITED has to come first.
    ASSERT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0) << statusA;
    ASSERT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0) << statusB;
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Quenlor\\VarSche\\General", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    for (int i = 0; i < 150; ++i) {
        EXPECT_TRUE(HasValue(key, "a" + std::to_string(i)));
        EXPECT_TRUE(HasValue(key, "b" + std::to_string(i)));
    }
    char count[16] = {};
    DWORD size = sizeof count;
    RegQueryValueExA(key, "count", nullptr, nullptr, reinterpret_cast<BYTE*>(count), &size);
    // Two writers with 150 rounds each. A lower number would mean that one process overwrote the
    // other's increment.
    EXPECT_STREQ(count, "300");
    RegCloseKey(key);
}

TEST(RegistryAcrossProcesses, ChildKilledAmidWritesLosesNothingItReportedCommitted) {
    System system(System::ClockKind::Real);
    auto child = win32::test_support::SpawnRole("registry-writer", system, "endless");
    std::vector<std::string> committed;
    std::string line;
    // The count is tested before the read, so the loop stops at 120 lines without waiting for
    // another one.
    while (committed.size() < 120 && win32::test_support::ReadLine(child, &line)) {
        committed.push_back(line);
    }
    ::kill(child.pid, SIGKILL);
    int status = win32::test_support::Reap(child);
    // Confirms that the child was killed in the middle of its work and did not end by itself.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(committed.size(), 120u);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Quenlor\\VarSche\\General", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    for (const auto& name : committed) {
        EXPECT_TRUE(HasValue(key, name)) << name;
    }
    char count[16] = {};
    DWORD size = sizeof count;
    RegQueryValueExA(key, "count", nullptr, nullptr, reinterpret_cast<BYTE*>(count), &size);
    // Only a lower bound: the child may have written more between its 120th report and the kill.
    EXPECT_GE(std::atoi(count), 120);
    RegCloseKey(key);
    EXPECT_EQ(win32::testing::RegIntegrityCheck(HKEY_CURRENT_USER), "ok");
}

}  // namespace

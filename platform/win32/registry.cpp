// Registry calls over the SQLite store. Every call is one transaction (or part of a RegAtomic).

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/win32/ext.h"
#include "platform/win32/handles.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/testing/seams.h"
#include "platform/win32/text.h"

namespace win32::detail {
namespace {

using win32::testing::RegFaults;
using win32::testing::RegOp;

// HKEY_CLASSES_ROOT has no store of its own; its keys live below this path in the machine store.
constexpr std::string_view kClassesPath = "SOFTWARE\\Classes";

// What a key handle stands for: a row id in the store of a root, with the store looked up afresh
// for each call. Calls find the key by its id; the path serves descriptions and the fault seam.
class KeyObject final : public Object {
  public:
    KeyObject(HKEY predefinedRoot, RegRoot store, std::int64_t keyId, std::string keyPath)
        : Object(Kind::Key), predefined(predefinedRoot), root(store), id(keyId), path(std::move(keyPath)) {}
    std::string Describe() const override { return "registry key " + path; }
    HKEY predefined;
    RegRoot root;
    std::int64_t id;
    std::string path;  // below `predefined`
};

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string JoinPath(const std::string& base, std::string_view sub) {
    std::string joined = base;
    for (const auto& part : SplitPath(sub)) {
        if (!joined.empty()) {
            joined += '\\';
        }
        joined += part;
    }
    return joined;
}

bool IsPredefined(HKEY key) {
    return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT;
}

// A key as a call sees it: its store, its id (0 when HKCR's base is not there yet) and its path.
struct KeyRef {
    HKEY predefined = nullptr;
    RegRoot root = RegRoot::User;
    std::int64_t id = 0;
    std::string path;
    LONG error = ERROR_SUCCESS;
    RegStore* store = nullptr;
};

// Turns a handle or a predefined root into a KeyRef. Failure goes into ref.error, so callers must
// check that before they use ref.store.
KeyRef Resolve(HKEY key) {
    KeyRef ref;
    if (IsPredefined(key)) {
        ref.predefined = key;
        ref.root = key == HKEY_CURRENT_USER ? RegRoot::User : RegRoot::Machine;
        // Id 0 tells Settle to find the base below the machine root, inside the call's
        // transaction.
        ref.id = key == HKEY_CLASSES_ROOT ? 0 : RegStore::kRootId;
    } else {
        auto object = LookupHandle(key);
        if (!object || object->kind() != Kind::Key) {
            ref.error = ERROR_INVALID_HANDLE;
            return ref;
        }
        auto& k = static_cast<KeyObject&>(*object);
        ref.predefined = k.predefined;
        ref.root = k.root;
        ref.id = k.id;
        ref.path = k.path;
    }
    ref.store = StoreFor(ref.root);
    if (!ref.store) {
        ref.error = ERROR_REGISTRY_IO_FAILED;
    }
    return ref;
}

// Walks (or, with `create`, makes) the parts below `from`. 0 when a part is missing.
LONG Walk(RegStore& store, std::int64_t from, const std::vector<std::string>& parts, bool create,
          std::int64_t* id, bool* created) {
    // With no parts the result is `from` itself. *id is written only on success, and a missing
    // part without `create` gives ERROR_FILE_NOT_FOUND. Keys made before a later part fails are
    // left for the caller's transaction to undo.
    std::int64_t current = from;
    for (const auto& part : parts) {
        // The limit counts bytes, so a UTF-8 name with multibyte characters reaches it before 255
        // characters.
        if (part.size() > 255) {
            return ERROR_INVALID_PARAMETER;
        }
        if (auto child = store.FindChild(current, part)) {
            current = *child;
            continue;
        }
        if (!create) {
            return ERROR_FILE_NOT_FOUND;
        }
        LONG rc = store.CreateChild(current, part, &current);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        // Below a missing part nothing exists yet, so the flag also says whether the last key of
        // the path is new.
        if (created) {
            *created = true;
        }
    }
    *id = current;
    return ERROR_SUCCESS;
}

// Makes sure the key of a call is there: HKCR's base is looked up (or made when `create`).
LONG Settle(KeyRef& ref, bool create) {
    // A KeyRef lives for one call, so HKCR's base is looked up each time and one made meanwhile is
    // found. Without `create`, a missing base gives ERROR_FILE_NOT_FOUND.
    if (ref.id == 0) {
        return Walk(*ref.store, RegStore::kRootId, SplitPath(kClassesPath), create, &ref.id, nullptr);
    }
    return ref.store->KeyExists(ref.id) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// The predefined root is passed on, so a key opened below HKEY_CLASSES_ROOT keeps a path relative
// to that root, not to the machine store.
HKEY NewKeyHandle(const KeyRef& ref, std::int64_t id, const std::string& path) {
    return static_cast<HKEY>(InsertHandle(std::make_shared<KeyObject>(ref.predefined, ref.root, id, path)));
}

// A null subkey means the key itself and a null value name means the default value; both are the
// empty string from here on.
std::string_view OrEmpty(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Copies stored bytes to a caller's buffer by the value rules: null data gives the size; a short buffer
// gives ERROR_MORE_DATA with the size set and the buffer untouched.
LONG CopyOut(const std::vector<BYTE>& bytes, DWORD type, LPDWORD typeOut, LPBYTE data, LPDWORD size) {
    if (data && !size) {
        return ERROR_INVALID_PARAMETER;
    }
    // Set before the size checks, so a caller that gets ERROR_MORE_DATA still learns the type.
    if (typeOut) {
        *typeOut = type;
    }
    DWORD needed = static_cast<DWORD>(bytes.size());
    if (!size) {
        return ERROR_SUCCESS;
    }
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data && needed) {
        std::memcpy(data, bytes.data(), needed);
    }
    *size = needed;
    return ERROR_SUCCESS;
}

// *size comes in as the room including the terminator and goes out as the length without it: Run
// needs 4 and returns 3. A short buffer leaves both arguments untouched.
LONG CopyName(const std::string& name, LPSTR out, LPDWORD size) {
    if (!out || !size) {
        return ERROR_INVALID_PARAMETER;
    }
    if (name.size() + 1 > *size) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG CopyWideName(const std::string& name, LPWSTR out, LPDWORD size) {
    if (!out || !size) {
        return ERROR_INVALID_PARAMETER;
    }
    // Converted first, because the caller's size counts wchar_t units, not the UTF-8 bytes of the
    // stored name.
    std::wstring wide = WideFromUtf8(name);
    if (wide.size() + 1 > *size) {
        return ERROR_MORE_DATA;
    }
    std::wmemcpy(out, wide.c_str(), wide.size() + 1);
    *size = static_cast<DWORD>(wide.size());
    return ERROR_SUCCESS;
}

// Resolves the key a call names; the fault seam may answer first for `op` on the path below it.
LONG ResolveFor(HKEY key, std::string_view subKey, RegOp op, KeyRef* ref, std::string* path) {
    *ref = Resolve(key);
    // A bad handle is reported before the fault seam is asked, and a fault ends the call before a
    // transaction opens.
    if (ref->error != ERROR_SUCCESS) {
        return ref->error;
    }
    *path = JoinPath(ref->path, subKey);
    return RegFaults::Check(ref->predefined, *path, op);
}

// Runs `body` in one store transaction (writing or not) once the key's place is settled, HKCR's base made
// when `createBase`; the transaction's result.
template <typename Body>
LONG Transact(KeyRef& ref, bool write, bool createBase, Body&& body) {
    // The callers' lambdas hold their KeyRef by reference, so they see the id that Settle fills
    // in. Settling inside the transaction keeps the key from vanishing between the check and the
    // body.
    RegTransaction txn(ref.store, write);
    if (txn.status() != ERROR_SUCCESS) {
        return txn.status();
    }
    LONG rc = Settle(ref, createBase);
    if (rc == ERROR_SUCCESS) {
        rc = body();
    }
    // Finish can turn a success into a commit error, so its result is the answer, not rc.
    return txn.Finish(rc);
}

// The key itself stays; what is below it and its values go.
LONG EmptyKey(RegStore& store, std::int64_t id) {
    // Children returns a finished list, so no query over the subkeys is open while their subtrees
    // are deleted. After the first error nothing more is deleted.
    LONG rc = ERROR_SUCCESS;
    for (const auto& child : store.Children(id)) {
        auto childId = store.FindChild(id, child);
        if (childId && rc == ERROR_SUCCESS) {
            rc = store.DeleteTree(*childId);
        }
    }
    return rc == ERROR_SUCCESS ? store.DeleteValuesOf(id) : rc;
}

}  // namespace

// Looks the subkey up in a read transaction and makes a handle only once that has succeeded; on
// failure *result is untouched. An empty subkey gives another handle to the same key.
LONG OpenKey(HKEY key, std::string_view subKey, PHKEY result) {
    if (!result) {
        return ERROR_INVALID_PARAMETER;
    }
    KeyRef ref;
    std::string path;
    if (LONG rc = ResolveFor(key, subKey, RegOp::Open, &ref, &path)) {
        return rc;
    }
    std::int64_t id = 0;
    const LONG rc = Transact(
        ref, false, false, [&] { return Walk(*ref.store, ref.id, SplitPath(subKey), false, &id, nullptr); });
    if (rc == ERROR_SUCCESS) {
        *result = NewKeyHandle(ref, id, path);
    }
    return rc;
}

// Makes the missing parts in one write transaction, HKCR's base included, then returns a handle to
// the last. Opening an existing key takes the same path and so begins a write too. A base made on
// the way doesn't count as a new key, since Settle reports nothing through `created`.
LONG CreateKey(HKEY key, std::string_view subKey, PHKEY result, LPDWORD disposition) {
    if (!result) {
        return ERROR_INVALID_PARAMETER;
    }
    KeyRef ref;
    std::string path;
    if (LONG rc = ResolveFor(key, subKey, RegOp::Create, &ref, &path)) {
        return rc;
    }
    bool created = false;
    std::int64_t id = 0;
    const LONG rc = Transact(
        ref, true, true, [&] { return Walk(*ref.store, ref.id, SplitPath(subKey), true, &id, &created); });
    if (rc == ERROR_SUCCESS) {
        *result = NewKeyHandle(ref, id, path);
        if (disposition) {
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
    }
    return rc;
}

// Gives the stored bytes before any conversion or buffer rule, for the A and W calls alike. The
// fault seam sees the key's path but not the value's name. *bytes and *type change only on
// success.
LONG QueryValue(HKEY key, std::string_view name, std::vector<BYTE>* bytes, DWORD* type) {
    KeyRef ref;
    std::string path;
    if (LONG rc = ResolveFor(key, {}, RegOp::Query, &ref, &path)) {
        return rc;
    }
    return Transact(ref, false, false, [&]() -> LONG {
        auto value = ref.store->GetValue(ref.id, name);
        if (!value) {
            return ERROR_FILE_NOT_FOUND;
        }
        *bytes = std::move(value->data);
        *type = value->type;
        return ERROR_SUCCESS;
    });
}

// Null data with size 0 stores an empty value. Writing straight to HKEY_CLASSES_ROOT makes its
// base first.
LONG SetValue(HKEY key, std::string_view name, DWORD type, const BYTE* data, std::size_t size) {
    if (!data && size) {
        return ERROR_INVALID_PARAMETER;
    }
    KeyRef ref;
    std::string path;
    if (LONG rc = ResolveFor(key, {}, RegOp::Set, &ref, &path)) {
        return rc;
    }
    return Transact(ref, true, true, [&] { return ref.store->SetValue(ref.id, name, type, data, size); });
}

LONG DeleteValue(HKEY key, std::string_view name) {
    KeyRef ref;
    std::string path;
    if (LONG rc = ResolveFor(key, {}, RegOp::Delete, &ref, &path)) {
        return rc;
    }
    return Transact(ref, true, false, [&] { return ref.store->DeleteValue(ref.id, name); });
}

// With `tree` false, only a named key without subkeys goes. With `tree` true the whole subtree
// goes, and an empty subkey clears the key but keeps it. The subkey check and the deletion share
// one transaction, so no subkey can appear between them.
LONG DeleteKey(HKEY key, std::string_view subKey, bool tree) {
    KeyRef ref;
    std::string path;
    if (LONG rc = ResolveFor(key, subKey, RegOp::Delete, &ref, &path)) {
        return rc;
    }
    auto parts = SplitPath(subKey);
    if (!tree && parts.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    return Transact(ref, true, false, [&]() -> LONG {
        std::int64_t id = 0;
        if (LONG rc = Walk(*ref.store, ref.id, parts, false, &id, nullptr); rc != ERROR_SUCCESS) {
            return rc;
        }
        if (!tree) {
            return ref.store->HasChildren(id) ? ERROR_ACCESS_DENIED : ref.store->DeleteTree(id);
        }
        return parts.empty() ? EmptyKey(*ref.store, id) : ref.store->DeleteTree(id);
    });
}

// Enumeration: a subkey name or a value at an index.
template <typename Fn>
LONG Enumerate(HKEY key, Fn&& fn) {
    // Each call counts its index afresh in its own transaction: after item 0 is deleted, the old
    // item 1 answers to 0, so a loop that deletes as it goes must keep asking for 0.
    KeyRef ref;
    std::string path;
    if (LONG rc = ResolveFor(key, {}, RegOp::Enumerate, &ref, &path)) {
        return rc;
    }
    return Transact(ref, false, false, [&] { return fn(*ref.store, ref.id); });
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

std::string ToUtf8(LPCWSTR text) {
    return text ? Utf8FromWide(text) : std::string();
}

// W calls keep strings as UTF-8 in the store.
std::vector<BYTE> WideDataToStored(DWORD type, const BYTE* data, DWORD size) {
    if (!data || !IsStringType(type)) {
        return data ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
    }
    // Built from the length, not up to a terminator, so the inner and closing nulls of a
    // REG_MULTI_SZ reach the conversion. The division drops a partial trailing character.
    std::wstring wide(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
    std::string utf8 = Utf8FromWide(wide);
    return std::vector<BYTE>(utf8.begin(), utf8.end());
}

}  // namespace

extern "C" {

// The options and the access mask are ignored, here and in the W form; the handle keeps no access
// rights.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    return OpenKey(key, OrEmpty(subKey), result);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
    return OpenKey(key, ToUtf8(subKey), result);
}

LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return OpenKey(key, OrEmpty(subKey), result);
}

// Class, options, access mask and security attributes are ignored, so a key asked for as volatile
// is stored like the others.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition) {
    return CreateKey(key, OrEmpty(subKey), result, disposition);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition) {
    return CreateKey(key, ToUtf8(subKey), result, disposition);
}

LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return CreateKey(key, OrEmpty(subKey), result, nullptr);
}

// Closing a predefined root succeeds and does nothing. The kind check keeps handles of other
// objects from being closed through this call.
LSTATUS RegCloseKey(HKEY key) {
    if (IsPredefined(key)) {
        return ERROR_SUCCESS;
    }
    auto object = LookupHandle(key);
    if (!object || object->kind() != Kind::Key) {
        return ERROR_INVALID_HANDLE;
    }
    CloseHandleEntry(key);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    std::vector<BYTE> bytes;
    DWORD stored = REG_NONE;
    LONG rc = QueryValue(key, OrEmpty(valueName), &bytes, &stored);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    return CopyOut(bytes, stored, type, data, dataSize);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    std::vector<BYTE> bytes;
    DWORD stored = REG_NONE;
    LONG rc = QueryValue(key, ToUtf8(valueName), &bytes, &stored);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The caller's size counts bytes of wide text, so the conversion must come before CopyOut: Hi
    // with its terminator is 3 bytes stored but 3 * sizeof(wchar_t) reported.
    if (IsStringType(stored)) {
        std::wstring wide = WideFromUtf8(std::string(bytes.begin(), bytes.end()));
        auto* raw = reinterpret_cast<const BYTE*>(wide.data());
        bytes.assign(raw, raw + wide.size() * sizeof(wchar_t));
    }
    return CopyOut(bytes, stored, type, data, dataSize);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    return SetValue(key, OrEmpty(valueName), type, data, dataSize);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    // Checked before the conversion, which turns null data into an empty vector and would hide the
    // mismatch from SetValue.
    if (!data && dataSize) {
        return ERROR_INVALID_PARAMETER;
    }
    auto stored = WideDataToStored(type, data, dataSize);
    return SetValue(key, ToUtf8(valueName), type, stored.data(), stored.size());
}

// Sets the default value of a subkey, which is made when missing. The size argument is ignored:
// the text up to its terminator, and the terminator, are stored. RunAtomic joins both steps, so a
// failed write also takes back the new key.
LSTATUS RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD) {
    if (type != REG_SZ || !data) {
        return ERROR_INVALID_PARAMETER;
    }
    return RunAtomic([&]() -> LONG {
        HKEY target = nullptr;
        LONG rc = CreateKey(key, OrEmpty(subKey), &target, nullptr);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        rc = SetValue(target, "", REG_SZ, reinterpret_cast<const BYTE*>(data), std::strlen(data) + 1);
        RegCloseKey(target);
        return rc;
    });
}

// Reads the default value of a subkey through a temporary handle, closed before the result is
// looked at. A missing key is an error, but a missing value gives one zero byte and size 1.
LSTATUS RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG dataSize) {
    HKEY target = nullptr;
    LONG rc = OpenKey(key, OrEmpty(subKey), &target);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    std::vector<BYTE> bytes;
    DWORD type = REG_NONE;
    rc = QueryValue(target, "", &bytes, &type);
    RegCloseKey(target);
    if (rc == ERROR_FILE_NOT_FOUND) {
        bytes.assign(1, 0);  // a key without a default value reads as an empty text
        rc = ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // CopyOut works on a DWORD, so the LONG goes through a local. It is copied back even after
    // ERROR_MORE_DATA, when it holds the size needed.
    DWORD size = dataSize ? static_cast<DWORD>(*dataSize) : 0;
    rc = CopyOut(bytes, type, nullptr, reinterpret_cast<LPBYTE>(data), dataSize ? &size : nullptr);
    if (dataSize) {
        *dataSize = static_cast<LONG>(size);
    }
    return rc;
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
    return DeleteValue(key, OrEmpty(valueName));
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    return DeleteValue(key, ToUtf8(valueName));
}

// A key that still has subkeys is refused with ERROR_ACCESS_DENIED; RegDeleteTreeA removes them
// too.
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    return DeleteKey(key, OrEmpty(subKey), false);
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    return DeleteKey(key, ToUtf8(subKey), false);
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey) {
    return DeleteKey(key, OrEmpty(subKey), true);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
    return DeleteKey(key, ToUtf8(subKey), true);
}

// Subkeys come in the order of their folded names. The store keeps no class or write time, so the
// class reads as empty text and the time as zero. Both are set before the name is copied, so they
// are filled in even when the name gives ERROR_MORE_DATA.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                      LPDWORD classSize, LPFILETIME lastWrite) {
    return Enumerate(key, [&](RegStore& store, std::int64_t id) -> LONG {
        auto child = store.ChildAt(id, index);
        if (!child) {
            return ERROR_NO_MORE_ITEMS;
        }
        if (keyClass && classSize && *classSize) {
            keyClass[0] = '\0';
            *classSize = 0;
        }
        if (lastWrite) {
            *lastWrite = FILETIME{};
        }
        return CopyName(*child, name, nameSize);
    });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPWSTR keyClass,
                      LPDWORD classSize, LPFILETIME lastWrite) {
    return Enumerate(key, [&](RegStore& store, std::int64_t id) -> LONG {
        auto child = store.ChildAt(id, index);
        if (!child) {
            return ERROR_NO_MORE_ITEMS;
        }
        if (keyClass && classSize && *classSize) {
            keyClass[0] = L'\0';
            *classSize = 0;
        }
        if (lastWrite) {
            *lastWrite = FILETIME{};
        }
        return CopyWideName(*child, name, nameSize);
    });
}

// nameSize is this function's own copy, so the length written back to it doesn't reach the caller.
LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    return RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

// Values come in the order in which they were first set. A short name buffer ends the call before
// type or data is written. When only the data buffer is short, *nameSize already holds the name's
// length, so a retry must set it to the full room again.
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    return Enumerate(key, [&](RegStore& store, std::int64_t id) -> LONG {
        auto value = store.ValueAt(id, index);
        if (!value) {
            return ERROR_NO_MORE_ITEMS;
        }
        LONG rc = CopyName(value->name, name, nameSize);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        return CopyOut(value->data, value->type, type, data, dataSize);
    });
}

// Counts and maxima come from one transaction, so they agree with each other. Name lengths leave
// out the terminator: for Run and RunOnce the maximum is 7, and a buffer needs 8. Lengths are in
// stored bytes, not wide characters.
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                         LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptor,
                         LPFILETIME lastWrite) {
    return Enumerate(key, [&](RegStore& store, std::int64_t id) -> LONG {
        auto children = store.Children(id);
        auto stored = store.Values(id);
        auto set = [](LPDWORD out, std::size_t v) {
            if (out) {
                *out = static_cast<DWORD>(v);
            }
        };
        std::size_t longestKey = 0, longestName = 0, longestData = 0;
        for (const auto& c : children) {
            longestKey = std::max(longestKey, c.size());
        }
        for (const auto& v : stored) {
            longestName = std::max(longestName, v.name.size());
            longestData = std::max(longestData, v.data.size());
        }
        if (keyClass && classSize && *classSize) {
            keyClass[0] = '\0';
        }
        set(classSize, 0);
        set(subKeys, children.size());
        set(maxSubKeyLength, longestKey);
        set(maxClassLength, 0);
        set(values, stored.size());
        set(maxValueNameLength, longestName);
        set(maxValueLength, longestData);
        set(securityDescriptor, 0);
        if (lastWrite) {
            *lastWrite = FILETIME{};
        }
        return ERROR_SUCCESS;
    });
}

// Only checks that the handle is good and its store opens; nothing is written.
LSTATUS RegFlushKey(HKEY key) {
    // Every committed call is already durable.
    KeyRef ref = Resolve(key);
    return ref.error;
}

}  // extern "C"

namespace win32ext {

// Registry calls that `body` makes on this thread share one transaction per store. An error
// returned by `body` rolls them back.
LSTATUS RegAtomic(const std::function<LSTATUS()>& body) {
    return RunAtomic(body);
}

}  // namespace win32ext

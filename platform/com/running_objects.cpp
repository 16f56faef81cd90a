// The running-object table of the process, item monikers and bind contexts.

#include <algorithm>
#include <cwctype>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_status.h"
#include "platform/com/moniker.h"
#include "platform/com/object_base.h"
#include "platform/com/runtime.h"

namespace {

using com::ComPtr;

// The access mode a new bind context starts with.
constexpr DWORD STGM_READWRITE = 0x2;

// Works one character at a time by the rules of the current C locale; the length stays the same.
std::wstring Lowered(std::wstring_view text) {
    std::wstring lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); });
    return lowered;
}

// The table key of a moniker: its display name, without regard to case. Empty when it has none.
std::wstring MonikerKey(IMoniker* name) {
    // GetDisplayName hands over task memory, so the text is copied into the key and then freed
    // here.
    LPOLESTR text = nullptr;
    if (FAILED(name->GetDisplayName(nullptr, nullptr, &text)) || !text) {
        return {};
    }
    std::wstring key = Lowered(text);
    CoTaskMemFree(text);
    return key;
}

// Walks a fixed list of monikers taken when the enumerator was made; later changes to the table do
// not show. The lock guards the position, which Next, Skip and Reset move.
class MonikerEnum final : public com::ObjectBase<MonikerEnum, IEnumMoniker> {
  public:
    explicit MonikerEnum(std::vector<ComPtr<IMoniker>> monikers, std::size_t position = 0)
        : monikers_(std::move(monikers)), position_(position) {}

    // Delivers up to count monikers and moves on by as many. With three monikers, position 2 and
    // count 2, it delivers one, sets *fetched to 1 and answers S_FALSE. A null fetched is accepted
    // only for a count of 1, where the result code alone tells whether the slot was filled.
    HRESULT Next(ULONG count, IMoniker** out, ULONG* fetched) override {
        if (!out || (!fetched && count != 1)) {
            return E_INVALIDARG;
        }
        std::lock_guard guard(lock_);
        ULONG n = 0;
        for (; n < count && position_ < monikers_.size(); ++n, ++position_) {
            out[n] = monikers_[position_].CopyOut();
        }
        if (fetched) {
            *fetched = n;
        }
        return n == count ? S_OK : S_FALSE;
    }
    // The step is capped at what is left, so position_ never passes the end and the subtraction
    // cannot wrap. Skipping 5 with 3 left moves 3 and answers S_FALSE.
    HRESULT Skip(ULONG count) override {
        std::lock_guard guard(lock_);
        const std::size_t left = monikers_.size() - position_;
        position_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        std::lock_guard guard(lock_);
        position_ = 0;
        return S_OK;
    }
    // The copy gets its own list and starts at the current position; from then on the two move
    // independently. The lock keeps that position steady while it is read.
    HRESULT Clone(IEnumMoniker** copy) override {
        if (!copy) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        return com::CreateObject<MonikerEnum>(nullptr, IID_IEnumMoniker, reinterpret_cast<void**>(copy),
                                              monikers_, position_);
    }

  private:
    std::mutex lock_;
    std::vector<ComPtr<IMoniker>> monikers_;
    std::size_t position_;
};

// One table for the process; it lives as long as the process, so its reference count is not kept.
class RunningObjectTable final : public IRunningObjectTable {
  public:
    // Hands out the pointer without AddRef, as the table does not count references.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = (iid == IID_IUnknown || iid == IID_IRunningObjectTable) ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    // Fixed non-zero answers: a caller that balances its references never sees the count reach
    // zero, and nothing is deleted.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // Adds an entry even when the name is already present; MK_S_MONIKERALREADYREGISTERED is a
    // success code, and the cookie is valid then too. The flags are ignored, so the table holds a
    // strong reference to object and name until Revoke. On failure *cookie is 0 (unless an
    // argument was null).
    HRESULT Register(DWORD /*flags*/, IUnknown* object, IMoniker* name, DWORD* cookie) override {
        if (!object || !name || !cookie) {
            return E_INVALIDARG;
        }
        *cookie = 0;
        return com::Guard([&] {
            // The key is made before the lock is taken, because GetDisplayName runs the moniker's
            // own code. If that code came back to the table under the lock, the non-recursive
            // mutex would block it.
            std::wstring key = MonikerKey(name);
            std::lock_guard guard(lock_);
            const bool already =
                std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.key == key; });
            entries_.push_back(
                {nextCookie_, std::move(key), ComPtr<IUnknown>(object), ComPtr<IMoniker>(name), {}});
            *cookie = nextCookie_++;
            return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
        });
    }
    HRESULT Revoke(DWORD cookie) override {
        Entry removed;  // released after the lock
        // Declared after removed on purpose: locals are destroyed in reverse order, so the mutex
        // is freed before the object is released. A last release can run a destructor that calls
        // the table again.
        std::lock_guard guard(lock_);
        auto it = FindCookie(cookie);
        if (it == entries_.end()) {
            return E_INVALIDARG;
        }
        removed = std::move(*it);
        entries_.erase(it);
        return S_OK;
    }
    // Not running is S_FALSE, which is also a success code; callers must compare with S_OK.
    HRESULT IsRunning(IMoniker* name) override {
        if (!name) {
            return E_INVALIDARG;
        }
        return com::Guard([&] {
            const std::wstring key = MonikerKey(name);
            std::lock_guard guard(lock_);
            return FindKey(key) != entries_.end() ? S_OK : S_FALSE;
        });
    }
    // Gives the object registered first under this name. If two share a name, the second becomes
    // reachable once the first is revoked.
    HRESULT GetObject(IMoniker* name, IUnknown** object) override {
        if (!name || !object) {
            return E_INVALIDARG;
        }
        *object = nullptr;
        return com::Guard([&] {
            const std::wstring key = MonikerKey(name);
            std::lock_guard guard(lock_);
            auto it = FindKey(key);
            if (it == entries_.end()) {
                return MK_E_UNAVAILABLE;
            }
            *object = it->object.CopyOut();
            return S_OK;
        });
    }
    // Goes by cookie, so it marks a single entry even when several share the name.
    HRESULT NoteChangeTime(DWORD cookie, FILETIME* time) override {
        if (!time) {
            return E_INVALIDARG;
        }
        std::lock_guard guard(lock_);
        auto it = FindCookie(cookie);
        if (it == entries_.end()) {
            return E_INVALIDARG;
        }
        it->changed = *time;
        return S_OK;
    }
    // Reports the time of the first entry with this name; it is zero until NoteChangeTime has been
    // called for that entry.
    HRESULT GetTimeOfLastChange(IMoniker* name, FILETIME* time) override {
        if (!name || !time) {
            return E_INVALIDARG;
        }
        return com::Guard([&] {
            const std::wstring key = MonikerKey(name);
            std::lock_guard guard(lock_);
            auto it = FindKey(key);
            if (it == entries_.end()) {
                return MK_E_UNAVAILABLE;
            }
            *time = it->changed;
            return S_OK;
        });
    }
    HRESULT EnumRunning(IEnumMoniker** monikers) override {
        if (!monikers) {
            return E_INVALIDARG;
        }
        *monikers = nullptr;
        return com::Guard([&] {
            // The names are copied under the lock and the enumerator is made after it is freed.
            // The copies hold their own references, so a moniker revoked meanwhile remains usable
            // in the enumeration.
            std::vector<ComPtr<IMoniker>> names;
            {
                std::lock_guard guard(lock_);
                for (const Entry& e : entries_) {
                    names.push_back(e.name);
                }
            }
            return com::CreateObject<MonikerEnum>(nullptr, IID_IEnumMoniker,
                                                  reinterpret_cast<void**>(monikers), std::move(names));
        });
    }

  private:
    // The key is worked out once at registration, so lookups compare strings without calling the
    // stored monikers.
    struct Entry {
        DWORD cookie = 0;
        std::wstring key;
        ComPtr<IUnknown> object;
        ComPtr<IMoniker> name;
        FILETIME changed{};
    };

    // Neither finder takes the lock: the caller must hold it for as long as it uses the iterator.
    std::vector<Entry>::iterator FindCookie(DWORD cookie) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return e.cookie == cookie; });
    }
    // Entries are appended at the end and erasing keeps their order, so this finds the oldest
    // match.
    std::vector<Entry>::iterator FindKey(const std::wstring& key) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    }

    std::mutex lock_;
    std::vector<Entry> entries_;
    // Starts at 1, so that a cookie of 0 can mean that nothing was registered.
    DWORD nextCookie_ = 1;
};

// Initialised once on first use, even when several threads arrive together.
RunningObjectTable& TheTable() {
    static RunningObjectTable table;
    return table;
}

// A name made of a delimiter and an item, both fixed at construction, so its methods need no lock.
// With "!" and "Clock" the display name is "!Clock" and the table key "!clock". Only stand-alone
// use is served: BindToObject, IsRunning and GetTimeOfLastChange refuse a left moniker with
// E_NOTIMPL.
class ItemMoniker final : public com::ObjectBase<ItemMoniker, IMoniker> {
  public:
    ItemMoniker(std::wstring delimiter, std::wstring item)
        : delimiter_(std::move(delimiter)), item_(std::move(item)) {}

    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid) {
            return E_POINTER;
        }
        *clsid = CLSID_ItemMoniker;
        return S_OK;
    }
    // The strings cannot change after construction, so there is never anything new to save.
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream*) override { return E_NOTIMPL; }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    // Alone, an item binds to what the running-object table holds under its name.
    HRESULT BindToObject(IBindCtx*, IMoniker* left, REFIID iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        if (left) {
            return E_NOTIMPL;
        }
        // Holds the table's object just long enough to query it. A failed lookup becomes
        // MK_E_NOOBJECT, whatever its cause, while a missing interface keeps the object's own
        // error code.
        ComPtr<IUnknown> running;
        if (FAILED(TheTable().GetObject(this, running.Receive()))) {
            return MK_E_NOOBJECT;
        }
        return running->QueryInterface(iid, object);
    }
    HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID, void** object) override {
        if (object) {
            *object = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT Reduce(IBindCtx*, DWORD, IMoniker** left, IMoniker** reduced) override {
        if (!reduced) {
            return E_POINTER;
        }
        if (left) {
            *left = nullptr;
        }
        // The caller receives this same object as a new reference, so it must be counted before it
        // is handed out.
        AddRef();
        *reduced = this;
        return MK_S_REDUCED_TO_SELF;
    }
    HRESULT ComposeWith(IMoniker*, BOOL, IMoniker** composite) override { return NotServed(composite); }
    HRESULT Enum(BOOL, IEnumMoniker** monikers) override {
        if (!monikers) {
            return E_POINTER;
        }
        *monikers = nullptr;  // not a composite
        return S_OK;
    }
    // The kind is checked first, so another sort of moniker with the same text is not equal.
    // Between item monikers the lowered display names decide: "!Clock" equals "!clock".
    HRESULT IsEqual(IMoniker* other) override {
        if (!other) {
            return E_INVALIDARG;
        }
        DWORD kind = MKSYS_NONE;
        if (FAILED(other->IsSystemMoniker(&kind)) || kind != MKSYS_ITEMMONIKER) {
            return S_FALSE;
        }
        return com::Guard([&] { return MonikerKey(other) == MonikerKey(this) ? S_OK : S_FALSE; });
    }
    // Hashes the lowered item, so a difference in case does not change the value. The cast keeps
    // the low 32 bits. std::hash is not fixed between library builds, so the value should not be
    // stored.
    HRESULT Hash(DWORD* hash) override {
        if (!hash) {
            return E_POINTER;
        }
        return com::Guard([&] {
            *hash = static_cast<DWORD>(std::hash<std::wstring>{}(Lowered(item_)));
            return S_OK;
        });
    }
    // A newlyRunning moniker equal to this one settles the answer without a look at the table.
    HRESULT IsRunning(IBindCtx*, IMoniker* left, IMoniker* newlyRunning) override {
        if (left) {
            return E_NOTIMPL;
        }
        if (newlyRunning && IsEqual(newlyRunning) == S_OK) {
            return S_OK;
        }
        return TheTable().IsRunning(this);
    }
    HRESULT GetTimeOfLastChange(IBindCtx*, IMoniker* left, FILETIME* time) override {
        if (left) {
            return E_NOTIMPL;
        }
        return TheTable().GetTimeOfLastChange(this, time);
    }
    HRESULT Inverse(IMoniker** inverse) override { return NotServed(inverse); }
    HRESULT CommonPrefixWith(IMoniker*, IMoniker** prefix) override { return NotServed(prefix); }
    HRESULT RelativePathTo(IMoniker*, IMoniker** path) override { return NotServed(path); }
    // Uses neither context nor left, which is why MonikerKey can pass null for both. The text is
    // task memory that the caller frees with CoTaskMemFree.
    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        if (!name) {
            return E_POINTER;
        }
        return com::Guard([&] {
            *name = com::TaskMemString(delimiter_ + item_);
            return *name ? S_OK : E_OUTOFMEMORY;
        });
    }
    HRESULT ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten, IMoniker** parsed) override {
        if (eaten) {
            *eaten = 0;
        }
        return NotServed(parsed);
    }
    HRESULT IsSystemMoniker(DWORD* kind) override {
        if (!kind) {
            return E_POINTER;
        }
        *kind = MKSYS_ITEMMONIKER;
        return S_OK;
    }

  private:
    // Shared answer of the unserved calls that return a moniker: the output is cleared first, so a
    // caller that releases it regardless finds null.
    static HRESULT NotServed(IMoniker** out) {
        if (out) {
            *out = nullptr;
        }
        return E_NOTIMPL;
    }

    const std::wstring delimiter_;
    const std::wstring item_;
};

// Holds what one binding operation shares: objects to keep alive, options and named parameters,
// all under a single lock. Objects taken out are moved to a local declared before the lock guard,
// so their release runs after the unlock and may call back into the context.
class BindContext final : public com::ObjectBase<BindContext, IBindCtx> {
  public:
    // Duplicates are kept: an object registered twice is held twice and needs two revokes.
    HRESULT RegisterObjectBound(IUnknown* object) override {
        if (!object) {
            return E_INVALIDARG;
        }
        return com::Guard([&] {
            std::lock_guard guard(lock_);
            bound_.emplace_back(object);
            return S_OK;
        });
    }
    // Matches by pointer value, so the caller must pass the same IUnknown pointer it registered.
    // One matching entry is dropped per call.
    HRESULT RevokeObjectBound(IUnknown* object) override {
        ComPtr<IUnknown> released;
        std::lock_guard guard(lock_);
        auto it =
            std::find_if(bound_.begin(), bound_.end(), [&](const auto& b) { return b.get() == object; });
        if (it == bound_.end()) {
            return MK_E_NOTBOUND;
        }
        released = std::move(*it);
        bound_.erase(it);
        return S_OK;
    }
    HRESULT ReleaseBoundObjects() override {
        std::vector<ComPtr<IUnknown>> released;
        std::lock_guard guard(lock_);
        // The swap empties the list in one step under the lock; the references go when released is
        // destroyed.
        released.swap(bound_);
        return S_OK;
    }
    // A larger cbStruct is accepted, but only the 16 known bytes are copied, and the stored size
    // is set back to 16.
    HRESULT SetBindOptions(BIND_OPTS* options) override {
        if (!options || options->cbStruct < sizeof(BIND_OPTS)) {
            return E_INVALIDARG;
        }
        std::lock_guard guard(lock_);
        options_ = *options;
        options_.cbStruct = sizeof(BIND_OPTS);
        return S_OK;
    }
    // cbStruct is input as well as output: it must be at least 16 on entry, and is 16 on return.
    HRESULT GetBindOptions(BIND_OPTS* options) override {
        if (!options || options->cbStruct < sizeof(BIND_OPTS)) {
            return E_INVALIDARG;
        }
        std::lock_guard guard(lock_);
        *options = options_;
        return S_OK;
    }
    HRESULT GetRunningObjectTable(IRunningObjectTable** table) override {
        // The leading :: selects the free function; without it the name would find this
        // one-argument method.
        return ::GetRunningObjectTable(0, table);
    }
    HRESULT RegisterObjectParam(LPOLESTR key, IUnknown* object) override {
        if (!key || !object) {
            return E_INVALIDARG;
        }
        return com::Guard([&] {
            // Starts out holding the new object. After the swap the map holds that one and
            // replaced holds the previous object, or null for a new key; it is released once the
            // lock is freed.
            ComPtr<IUnknown> replaced(object);
            std::lock_guard guard(lock_);
            std::swap(params_[key], replaced);
            return S_OK;
        });
    }
    // Keys are matched exactly, case included, unlike names in the running-object table. An
    // unknown key gives E_FAIL and a null object.
    HRESULT GetObjectParam(LPOLESTR key, IUnknown** object) override {
        if (!key || !object) {
            return E_INVALIDARG;
        }
        *object = nullptr;
        return com::Guard([&] {
            std::lock_guard guard(lock_);
            auto it = params_.find(key);
            if (it == params_.end()) {
                return E_FAIL;
            }
            *object = it->second.CopyOut();
            return S_OK;
        });
    }
    HRESULT EnumObjectParam(IEnumString** keys) override {
        if (keys) {
            *keys = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT RevokeObjectParam(LPOLESTR key) override {
        if (!key) {
            return E_INVALIDARG;
        }
        return com::Guard([&] {
            ComPtr<IUnknown> released;
            std::lock_guard guard(lock_);
            auto it = params_.find(key);
            if (it == params_.end()) {
                return E_FAIL;
            }
            // Moved out first, so that erasing the map node under the lock releases nothing.
            released = std::move(it->second);
            params_.erase(it);
            return S_OK;
        });
    }

  private:
    std::mutex lock_;
    std::vector<ComPtr<IUnknown>> bound_;
    // Defaults until SetBindOptions is called: no flags, read and write access, a deadline of 0.
    BIND_OPTS options_{sizeof(BIND_OPTS), 0, STGM_READWRITE, 0};
    std::map<std::wstring, ComPtr<IUnknown>> params_;
};

}  // namespace

// Each call gives the same table, and the pointer may be released like any other, since Release
// has no effect on it.
HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table) {
    if (!table || reserved != 0) {
        return E_INVALIDARG;
    }
    *table = &TheTable();
    return S_OK;
}

// A null delimiter or item counts as empty text, so a null delimiter with "Clock" gives the
// display name "Clock".
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker) {
    if (!moniker) {
        return E_INVALIDARG;
    }
    return com::CreateObject<ItemMoniker>(nullptr, IID_IMoniker, reinterpret_cast<void**>(moniker),
                                          std::wstring(delimiter ? delimiter : L""),
                                          std::wstring(item ? item : L""));
}

// Each call makes a separate context, with no bound objects or parameters and with default
// options.
HRESULT CreateBindCtx(DWORD reserved, IBindCtx** context) {
    if (!context || reserved != 0) {
        return E_INVALIDARG;
    }
    return com::CreateObject<BindContext>(nullptr, IID_IBindCtx, reinterpret_cast<void**>(context));
}

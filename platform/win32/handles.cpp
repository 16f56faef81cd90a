/*
 * Turns reference-counted objects into 32-bit handle values and back, and holds the thread ids and
 * the last-error code. InsertHandle, LookupHandle and CloseHandleEntry go through one HandleTable,
 * whose mutex covers slots and free list, and turn its null answers into an error code for the
 * calling thread. Closing a handle frees its slot for reuse under the next generation, so the old
 * value stops matching. Thread ids come from a shared counter; a thread given its id by its
 * creator must adopt it before first asking for its own.
 */
#include "platform/win32/handles.h"

#include <atomic>
#include <vector>

namespace win32::detail {

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Event:
            return "event";
        case Kind::Mutex:
            return "mutex";
        case Kind::Semaphore:
            return "semaphore";
        case Kind::Thread:
            return "thread";
        case Kind::Process:
            return "process";
        case Kind::Timer:
            return "waitable timer";
        case Kind::Mapping:
            return "file mapping";
        case Kind::Key:
            return "registry key";
        case Kind::File:
            return "file";
        case Kind::Pipe:
            return "pipe";
        case Kind::Find:
            return "find";
        case Kind::Device:
            return "device";
        case Kind::Token:
            return "access token";
    }
    return "object";
}

namespace {

constexpr std::uint32_t kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kGenerationMask = 0x7FF;  // keeps ids below the predefined registry roots

// The generation stays within 1 to 0x7FF; a null object marks a free slot.
struct Slot {
    std::uint32_t generation = 1;
    std::shared_ptr<Object> object;
};

class HandleTable {
  public:
    // The first insert uses slot 0 with generation 1 and yields (1 << 20) | 1 = 0x100001.
    HANDLE Insert(std::shared_ptr<Object> object) {
        std::lock_guard lock(mutex_);
        std::uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            // The id stores index + 1 in 20 bits, so the last usable index is 0xFFFFE; one more
            // would carry into the generation.
            if (slots_.size() >= kIndexMask) {
                return nullptr;
            }
            index = static_cast<std::uint32_t>(slots_.size());
            slots_.emplace_back();
        }
        Slot& slot = slots_[index];
        slot.object = std::move(object);
        std::uint32_t id = (slot.generation << kIndexBits) | (index + 1);
        return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id));
    }

    std::shared_ptr<Object> Lookup(HANDLE handle) {
        std::lock_guard lock(mutex_);
        Slot* slot = Find(handle);
        return slot ? slot->object : nullptr;
    }

    // Hands the object back instead of destroying it here, so its destructor runs after the table
    // lock is released and may itself close handles.
    std::shared_ptr<Object> Remove(HANDLE handle) {
        std::lock_guard lock(mutex_);
        Slot* slot = Find(handle);
        if (!slot) {
            return nullptr;
        }
        auto object = std::move(slot->object);
        slot->generation = (slot->generation + 1) & kGenerationMask;
        if (slot->generation == 0) {
            slot->generation = 1;
        }
        free_.push_back(static_cast<std::uint32_t>(slot - slots_.data()));
        return object;
    }

  private:
    // The caller must hold mutex_, and the pointer is good only under that lock, since an insert
    // can reallocate slots_.
    Slot* Find(HANDLE handle) {
        auto value = reinterpret_cast<std::uintptr_t>(handle);
        // Checked at full width before the casts below, which would drop the upper half of a
        // 64-bit value.
        if (value == 0 || value > 0x7FFFFFFF) {
            return nullptr;
        }
        std::uint32_t index = (static_cast<std::uint32_t>(value) & kIndexMask);
        std::uint32_t generation = static_cast<std::uint32_t>(value) >> kIndexBits;
        if (index == 0 || index > slots_.size()) {
            return nullptr;
        }
        Slot& slot = slots_[index - 1];
        if (slot.generation != generation || !slot.object) {
            return nullptr;
        }
        return &slot;
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

std::atomic<DWORD> gNextThreadId{0x100};

}  // namespace

std::mutex& ObjectsMutex() {
    static std::mutex mutex;
    return mutex;
}

HANDLE InsertHandle(std::shared_ptr<Object> object) {
    HANDLE handle = Table().Insert(std::move(object));
    if (!handle) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
}

std::shared_ptr<Object> LookupHandle(HANDLE handle) {
    auto object = Table().Lookup(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return object;
}

bool CloseHandleEntry(HANDLE handle) {
    auto object = Table().Remove(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Destroys the object only if no lookup result or other owner still shares it.
    object.reset();
    return true;
}

namespace {
thread_local DWORD tThreadId = 0;
}

DWORD NewThreadId() {
    return gNextThreadId.fetch_add(4);
}

void AdoptThreadId(DWORD id) {
    tThreadId = id;
}

DWORD CurrentThreadId() {
    // Zero means no id yet; the counter starts at 0x100 and steps by 4.
    if (tThreadId == 0) {
        tThreadId = NewThreadId();
    }
    return tThreadId;
}

}  // namespace win32::detail

namespace {
thread_local DWORD tLastError = 0;
}

extern "C" {

DWORD GetLastError() {
    return tLastError;
}

void SetLastError(DWORD code) {
    tLastError = code;
}

}  // extern "C"

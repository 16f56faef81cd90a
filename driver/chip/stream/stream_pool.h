#pragma once
// Small helpers of the stream objects: an array of records in tagged non-paged pool that frees itself, and a
// scoped hold of a spin lock.

#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "driver/chip/core/spin_lock_guard.h"
#include "platform/base/types.h"
#include "platform/kernel/wdm.h"

namespace chip {

// Pool tag of the stream objects (each keeps it in its last word too), and of their entry and record pools.
inline constexpr ULONG kTagStreamObject = PoolTag("KELM");
inline constexpr ULONG kTagStreamPool = PoolTag("KELQ");

// Largest record count a queue or the side-information store takes: a bad count from a caller is refused
// instead of asking the pool for gigabytes.
inline constexpr ULONG kStreamPoolMaxRecords = 4096;

// Zeroed records in tagged non-paged pool, owned by this object.
template <typename T>
class StreamPoolArray {
  public:
    StreamPoolArray() = default;
    ~StreamPoolArray() { Reset(); }
    StreamPoolArray(StreamPoolArray&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    StreamPoolArray& operator=(StreamPoolArray&& other) noexcept {
        if (this != &other) {
            Reset();
            items_ = std::exchange(other.items_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    StreamPoolArray(const StreamPoolArray&) = delete;
    StreamPoolArray& operator=(const StreamPoolArray&) = delete;

    // Empty when count is 0 or above kStreamPoolMaxRecords, or when the pool has no memory.
    static StreamPoolArray Allocate(ULONG count) {
        StreamPoolArray array;
        if (count == 0 || count > kStreamPoolMaxRecords) {
            return array;
        }
        void* memory = ExAllocatePoolWithTag(NonPagedPool, SIZE_T(count) * sizeof(T), kTagStreamPool);
        if (!memory) {
            return array;
        }
        std::memset(memory, 0, SIZE_T(count) * sizeof(T));
        auto* items = static_cast<T*>(memory);
        for (ULONG i = 0; i < count; ++i) {
            ::new (items + i) T();
        }
        array.items_ = items;
        array.count_ = count;
        return array;
    }

    bool Empty() const { return items_ == nullptr; }
    ULONG Count() const { return count_; }
    std::span<T> Items() { return {items_, count_}; }

    void Reset() {
        if (!items_) {
            return;
        }
        for (ULONG i = 0; i < count_; ++i) {
            items_[i].~T();
        }
        ExFreePoolWithTag(items_, kTagStreamPool);
        items_ = nullptr;
        count_ = 0;
    }

  private:
    T* items_ = nullptr;
    ULONG count_ = 0;
};

}  // namespace chip

#pragma once
// Object bags: memory whose life is tied to a framework object. An item may sit in several bags; it is
// freed once, when the last bag holding it lets it go (or at once when removed with free).

#include <mutex>

#include "platform/ks/object.h"

namespace ks {

class Bag {
  public:
    Bag() = default;
    ~Bag();
    Bag(const Bag&) = delete;
    Bag& operator=(const Bag&) = delete;

    KSOBJECT_BAG Handle() { return this; }
    static Bag* FromHandle(KSOBJECT_BAG handle);

    NTSTATUS Add(PVOID item, PFNKSFREE free) noexcept;
    // Answers how many bags still hold the item afterwards.
    ULONG Remove(PVOID item, bool free) noexcept;
    bool Contains(PVOID item) const noexcept;

  private:
    struct Entry {
        PVOID item;
        Entry* next;
    };
    bool Unlink(PVOID item) noexcept;

    mutable std::mutex mutex_;
    Entry* entries_ = nullptr;
    ULONG signature_ = kBagTag;
};

// Items currently held by any bag (tests).
std::size_t LiveBagItems();

}  // namespace ks

/*
 * Ties pool memory to bags with two structures: each bag's own linked list of entries, and one
 * global map from an item to the bags holding it and its free routine. Add writes both; Remove
 * unlinks the list entry first, then drops the hold in the map, and the caller that takes the map
 * record away is the one that frees the item. _KsEdit builds on this to give an object its own
 * copy of shared data.
 */
#include "platform/ks/bag.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace ks {
namespace {

// Which bags hold an item and how it is freed, across all bags.
struct ItemRecord {
    // Holds a bag at most once, since Add turns a repeated item away under that bag's mutex.
    std::vector<Bag*> bags;
    // Null means the item goes back with ExFreePool.
    PFNKSFREE free = nullptr;
};

// Add takes this mutex while holding a bag's own, so a bag's mutex must never be taken under this
// one.
std::mutex& ItemsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<PVOID, ItemRecord>& Items() {
    static std::unordered_map<PVOID, ItemRecord> items;
    return items;
}

// Called with no bag or map lock held, so a free routine that uses a bag again does not deadlock.
void FreeItem(PVOID item, PFNKSFREE free) {
    if (free) {
        free(item);
    } else {
        ExFreePool(item);
    }
}

// Drops one bag's hold; answers whether it was the last (with the free routine) and the bags left.
std::pair<bool, PFNKSFREE> DropHold(Bag* bag, PVOID item, ULONG& left) {
    std::lock_guard lock(ItemsMutex());
    auto it = Items().find(item);
    if (it == Items().end()) {
        // Another removal has already taken the record and frees the item; answering false keeps
        // this caller from freeing it twice.
        left = 0;
        return {false, nullptr};
    }
    std::erase(it->second.bags, bag);
    left = static_cast<ULONG>(it->second.bags.size());
    if (left > 0) {
        return {false, nullptr};
    }
    PFNKSFREE free = it->second.free;
    Items().erase(it);
    return {true, free};
}

}  // namespace

// The handle is the bag's own address. The tag is there from construction until the destructor
// clears it, and a null or foreign handle is a bug check.
Bag* Bag::FromHandle(KSOBJECT_BAG handle) {
    auto* bag = static_cast<Bag*>(handle);
    if (!bag || bag->signature_ != kBagTag) {
        kernel::BugCheck("not an object bag");
    }
    return bag;
}

Bag::~Bag() {
    // Takes the head afresh each round and releases the mutex before Remove, which locks it again.
    // Items also held by another bag survive with one hold less.
    for (;;) {
        PVOID item;
        {
            std::lock_guard lock(mutex_);
            if (!entries_) {
                break;
            }
            item = entries_->item;
        }
        Remove(item, false);
    }
    signature_ = 0;
}

// Adding an item the bag already has succeeds without a second hold, so one Remove is enough to
// undo any number of Adds.
NTSTATUS Bag::Add(PVOID item, PFNKSFREE free) noexcept {
    if (!item) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    for (Entry* e = entries_; e; e = e->next) {
        if (e->item == item) {
            return STATUS_SUCCESS;
        }
    }
    // Allocated before the map is touched, so running out of pool leaves nothing to undo.
    auto* entry = static_cast<Entry*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Entry), kBagTag));
    if (!entry) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    {
        std::lock_guard items(ItemsMutex());
        ItemRecord& record = Items()[item];
        // The first hold decides how the item is freed. If bag A adds it with routine F and bag B
        // then adds it with null, F still runs at the end.
        if (record.bags.empty()) {
            record.free = free;
        }
        record.bags.push_back(this);
    }
    *entry = {item, entries_};
    entries_ = entry;
    return STATUS_SUCCESS;
}

bool Bag::Unlink(PVOID item) noexcept {
    std::lock_guard lock(mutex_);
    // Walks the links rather than the entries, so the head is unlinked the same way as any other
    // entry.
    for (Entry** link = &entries_; *link; link = &(*link)->next) {
        if ((*link)->item == item) {
            Entry* gone = *link;
            *link = gone->next;
            ExFreePoolWithTag(gone, kBagTag);
            return true;
        }
    }
    return false;
}

// Answers 0 both when the item was freed and when this bag never held it. With an item in bags A,
// B and C, removing it from A without free answers 2; with free it is unlinked from B and C too,
// freed, and the answer is 0.
ULONG Bag::Remove(PVOID item, bool free) noexcept {
    if (!Unlink(item)) {
        return 0;
    }
    ULONG left = 0;
    auto [last, freeRoutine] = DropHold(this, item, left);
    if (last) {
        FreeItem(item, freeRoutine);
        return 0;
    }
    if (!free) {
        return left;
    }
    // Free at once: the item leaves every other bag too, and goes exactly once.
    ItemRecord record;
    {
        std::lock_guard lock(ItemsMutex());
        auto it = Items().find(item);
        if (it == Items().end()) {
            return 0;
        }
        // Moving the record out under the lock settles who frees: a racing removal finds no record
        // and returns.
        record = std::move(it->second);
        Items().erase(it);
    }
    for (Bag* other : record.bags) {
        other->Unlink(item);
    }
    FreeItem(item, record.free);
    return 0;
}

bool Bag::Contains(PVOID item) const noexcept {
    std::lock_guard lock(mutex_);
    for (Entry* e = entries_; e; e = e->next) {
        if (e->item == item) {
            return true;
        }
    }
    return false;
}

// An item held by several bags counts once.
std::size_t LiveBagItems() {
    std::lock_guard lock(ItemsMutex());
    return Items().size();
}

}  // namespace ks

NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free) {
    return ks::Bag::FromHandle(ObjectBag)->Add(Item, Free);
}

ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free) {
    return ks::Bag::FromHandle(ObjectBag)->Remove(Item, Free != FALSE);
}

// Copy on first edit: the pointer is redirected to a pool copy owned by the bag, and later calls
// find that copy and keep it. On failure the caller's pointer is left as it was.
NTSTATUS _KsEdit(KSOBJECT_BAG ObjectBag, PVOID* PointerToPointerToItem, ULONG NewSize, ULONG OldSize,
                 ULONG Tag) {
    if (!PointerToPointerToItem || NewSize == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    ks::Bag* bag = ks::Bag::FromHandle(ObjectBag);
    if (*PointerToPointerToItem && bag->Contains(*PointerToPointerToItem)) {
        return STATUS_SUCCESS;  // already this object's own copy
    }
    void* copy = ExAllocatePoolWithTag(NonPagedPool, NewSize, Tag);
    if (!copy) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Zeroed first so that growth reads as zero: with OldSize 16 and NewSize 40, 16 bytes are
    // copied and the last 24 stay zero. With the sizes swapped only the first 16 bytes are taken.
    std::memset(copy, 0, NewSize);
    if (*PointerToPointerToItem) {
        std::memcpy(copy, *PointerToPointerToItem, OldSize < NewSize ? OldSize : NewSize);
    }
    // The null free routine makes the bag return the copy with ExFreePool. If the bag refuses it,
    // nobody else owns the copy, so it is freed here.
    if (NTSTATUS s = bag->Add(copy, nullptr); !NT_SUCCESS(s)) {
        ExFreePoolWithTag(copy, Tag);
        return s;
    }
    *PointerToPointerToItem = copy;
    return STATUS_SUCCESS;
}

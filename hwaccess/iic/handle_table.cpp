/*
 * Hands out numeric handles for shared objects kept in a fixed array of slots, and turns the
 * numbers back into objects. A number joins slot index and generation; Insert moves the generation
 * on when it reuses a slot, so an old number does not match the slot's next object. Every method
 * but Locate takes mutex_, and shared ownership keeps an object found by one thread alive while
 * another removes it.
 */
#include "hwaccess/iic/handle_table.h"

#include <utility>

namespace qniic {

IicHandle HandleTable::Insert(std::shared_ptr<CIICHandle> handle) {
    std::lock_guard lock(mutex_);
    for (std::uint32_t index = 0; index < kSlots; ++index) {
        Slot& slot = slots_[index];
        if (slot.handle) {
            continue;
        }
        // Generations run 1..kMaxGeneration, so a value is never 0 nor all bits set.
        slot.generation = slot.generation >= kMaxGeneration ? 1 : slot.generation + 1;
        slot.handle = std::move(handle);
        return (slot.generation << kIndexBits) | index;
    }
    // No slot is free; 0 cannot be a real handle, so it marks the failure.
    return 0;
}

// Takes no lock, so mutex_ must be held, also while the returned slot is used.
const HandleTable::Slot* HandleTable::Locate(IicHandle value) const {
    const std::uint32_t index = value & (kSlots - 1);
    const std::uint32_t generation = value >> kIndexBits;
    const Slot& slot = slots_[index];
    if (generation == 0 || slot.generation != generation || !slot.handle) {
        return nullptr;
    }
    return &slot;
}

std::shared_ptr<CIICHandle> HandleTable::Find(IicHandle value) const {
    std::lock_guard lock(mutex_);
    const Slot* slot = Locate(value);
    return slot ? slot->handle : nullptr;
}

std::shared_ptr<CIICHandle> HandleTable::Remove(IicHandle value) {
    std::lock_guard lock(mutex_);
    if (!Locate(value)) {
        return nullptr;
    }
    // Moving empties the slot for reuse; the generation stays for Insert to advance.
    return std::move(slots_[value & (kSlots - 1)].handle);
}

// Objects are handed to the caller, not destroyed here, so no destructor of theirs runs under the
// lock.
std::vector<std::shared_ptr<CIICHandle>> HandleTable::RemoveAll() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<CIICHandle>> removed;
    for (Slot& slot : slots_) {
        if (slot.handle) {
            removed.push_back(std::move(slot.handle));
        }
    }
    return removed;
}

std::size_t HandleTable::LiveCount() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const Slot& slot : slots_) {
        count += slot.handle ? 1 : 0;
    }
    return count;
}

}  // namespace qniic

/*
 * Maps window handles to shared Window objects through a slot array, refusing handles whose
 * generation is out of date. Insert takes ids from the external source when one is set and
 * otherwise numbers slots itself; Remove returns an id the same way. Find and Remove both rely on
 * SlotOf for validation. Nothing here locks, so callers must serialize access.
 */
#include "platform/ui/window_table.h"

namespace ui::detail {

HWND WindowTable::Insert(std::shared_ptr<Window> window) {
    if (source_.allocate) {
        std::uint32_t id = source_.allocate();
        if (id == 0) {
            return nullptr;
        }
        // The source chooses both halves: id 0x00020005 means slot 5, generation 2. The array
        // grows to reach that slot, leaving any gap empty.
        std::uint32_t shared = id & 0xFFFF;
        if (slots_.size() <= shared) {
            slots_.resize(shared + 1);
        }
        slots_[shared].generation = static_cast<std::uint16_t>(id >> 16);
        slots_[shared].window = std::move(window);
        return HandleOf(id);
    }
    std::uint16_t index;
    if (!free_.empty()) {
        index = free_.front();
        free_.pop_front();
    } else {
        // The size includes unused slot 0, so the highest index handed out is 0xFFFE.
        if (slots_.size() > kMaxSlots - 1) {
            return nullptr;
        }
        index = static_cast<std::uint16_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.generation = static_cast<std::uint16_t>(slot.generation + 1);
    // After 0xFFFF the generation wraps to 0, which SlotOf rejects, so it restarts at 1.
    if (slot.generation == 0) {
        slot.generation = 1;
    }
    slot.window = std::move(window);
    return HandleOf((static_cast<std::uint32_t>(slot.generation) << 16) | index);
}

const WindowTable::Slot* WindowTable::SlotOf(HWND hwnd) const {
    std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(hwnd);
    if (raw > 0xFFFFFFFFu) {
        return nullptr;
    }
    std::uint32_t id = static_cast<std::uint32_t>(raw);
    std::uint32_t index = id & 0xFFFF;
    std::uint32_t generation = id >> 16;
    if (index == 0 || index >= slots_.size() || generation == 0) {
        return nullptr;
    }
    const Slot& slot = slots_[index];
    if (!slot.window || slot.generation != generation) {
        return nullptr;
    }
    return &slot;
}

std::shared_ptr<Window> WindowTable::Find(HWND hwnd) const {
    const Slot* slot = SlotOf(hwnd);
    return slot ? slot->window : nullptr;
}

void WindowTable::Remove(HWND hwnd) {
    if (!SlotOf(hwnd)) {
        return;
    }
    std::uint16_t index = static_cast<std::uint16_t>(IdOf(hwnd) & 0xFFFF);
    // Only the window is cleared. The generation stays, so the next local use of this slot counts
    // on from it and old handles stop matching.
    slots_[index].window.reset();
    if (source_.release) {
        source_.release(IdOf(hwnd));
        return;
    }
    free_.push_back(index);
}

}  // namespace ui::detail

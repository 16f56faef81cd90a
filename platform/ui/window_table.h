#pragma once
// Window ids: (generation << 16) | slot. A freed slot goes to the back of the free queue, so the slot
// reused next is the one freed longest ago and a stale id stays refused as long as possible.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/windef.h"

namespace ui::detail {

struct Window;

class WindowTable {
  public:
    static constexpr std::uint32_t kMaxSlots = 0xFFFF;

    // Ids from the desktop directory once the program has joined a shared desktop.
    struct IdSource {
        std::function<std::uint32_t()> allocate;  // 0: none left
        std::function<void(std::uint32_t)> release;
    };
    void SetIdSource(IdSource source) { source_ = std::move(source); }

    // Null when every slot is in use.
    HWND Insert(std::shared_ptr<Window> window);
    std::shared_ptr<Window> Find(HWND hwnd) const;
    void Remove(HWND hwnd);
    template <typename F>
    void ForEach(F&& f) const {
        for (const auto& slot : slots_) {
            if (slot.window) {
                f(slot.window);
            }
        }
    }

    static std::uint32_t IdOf(HWND hwnd) {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd));
    }
    static HWND HandleOf(std::uint32_t id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }

  private:
    struct Slot {
        std::uint16_t generation = 0;
        std::shared_ptr<Window> window;
    };
    const Slot* SlotOf(HWND hwnd) const;

    std::vector<Slot> slots_{Slot{}};  // slot 0 is never used: ids are never below 0x10000
    std::deque<std::uint16_t> free_;
    IdSource source_;
};

}  // namespace ui::detail

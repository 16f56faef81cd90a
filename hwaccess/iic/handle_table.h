#pragma once
// The library's table of open handles. A handle value carries a slot index and the slot's generation, so a
// closed handle's value never reaches the handle that later takes its slot; values are never 0 or all bits
// set. Lookups hand out shared ownership: a handle retired while a caller waits for it stays alive until
// that caller lets go of it.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "hwaccess/iicmgr/interface/iic_records.h"

namespace qniic {

class CIICHandle;

class HandleTable {
  public:
    static constexpr std::uint32_t kIndexBits = 10;
    static constexpr std::uint32_t kSlots = 1u << kIndexBits;

    // 0 when every slot is taken.
    IicHandle Insert(std::shared_ptr<CIICHandle> handle);
    // Null for 0, all bits set, a value no slot issued, or a retired value.
    std::shared_ptr<CIICHandle> Find(IicHandle value) const;
    // Retires the value; null when it is not live.
    std::shared_ptr<CIICHandle> Remove(IicHandle value);
    // Retires every live handle and hands them over.
    std::vector<std::shared_ptr<CIICHandle>> RemoveAll();
    std::size_t LiveCount() const;

  private:
    struct Slot {
        std::uint32_t generation = 0;  // 0: never used
        std::shared_ptr<CIICHandle> handle;
    };
    static constexpr std::uint32_t kMaxGeneration = (1u << (32 - kIndexBits)) - 2;

    // The slot of a value, or null.
    const Slot* Locate(IicHandle value) const;

    mutable std::mutex mutex_;
    std::array<Slot, kSlots> slots_{};
};

}  // namespace qniic

/*
 * Hands out adapters by id and counts the commands running on each. Enter counts a command in, the
 * Hold's destructor counts it out through Leave, and Retire waits for zero. One mutex guards all
 * entries, and Find expects its caller to hold it. A thread must not retire an adapter it still
 * holds, or it waits for itself.
 */
#include "adapter/adapter_handles.h"

namespace nuvra {

AdapterHandles::Hold::Hold(Hold&& other) noexcept
    : table_(other.table_), slot_(other.slot_), adapter_(other.adapter_) {
    // With no table, the moved-from hold skips Leave, so each entry is counted out once.
    other.table_ = nullptr;
    other.adapter_ = nullptr;
}

AdapterHandles::Hold::~Hold() {
    if (table_ != nullptr) {
        table_->Leave(slot_);
    }
}

AdapterHandles& AdapterHandles::Instance() {
    static AdapterHandles table;
    return table;
}

NuvraHandle AdapterHandles::Add(std::unique_ptr<CNuvraAdapter>& adapter) {
    std::lock_guard lock(mutex_);
    for (int slot = 0; slot < kSlots; ++slot) {
        Entry& e = entries_[slot];
        if (!e.adapter) {
            e.adapter = std::move(adapter);
            e.retired = false;
            e.inside = 0;
            // Slot 3 in generation 1 gives 0x103. Generations start at 1, so no id equals the
            // failure value 0.
            return e.generation << 8 | static_cast<std::uint32_t>(slot);
        }
    }
    return 0;
}

AdapterHandles::Entry* AdapterHandles::Find(NuvraHandle id, int& slot) {
    slot = static_cast<int>(id & 0xFF);
    Entry& e = entries_[slot];
    if (!e.adapter || e.retired || e.generation != id >> 8) {
        return nullptr;
    }
    return &e;
}

AdapterHandles::Hold AdapterHandles::Enter(NuvraHandle id) {
    std::lock_guard lock(mutex_);
    int slot = 0;
    Entry* e = Find(id, slot);
    if (e == nullptr) {
        return {};
    }
    ++e->inside;
    return Hold(this, slot, e->adapter.get());
}

void AdapterHandles::Leave(int slot) {
    std::lock_guard lock(mutex_);
    if (--entries_[slot].inside == 0) {
        drained_.notify_all();
    }
}

std::unique_ptr<CNuvraAdapter> AdapterHandles::Retire(NuvraHandle id) {
    std::unique_lock lock(mutex_);
    int slot = 0;
    Entry* e = Find(id, slot);
    if (e == nullptr) {
        return nullptr;
    }
    e->retired = true;
    // Waiting releases the mutex so that Leave can get in, while the retired flag keeps new
    // commands out.
    drained_.wait(lock, [e] { return e->inside == 0; });
    std::unique_ptr<CNuvraAdapter> adapter = std::move(e->adapter);
    e->generation = e->generation >= kGenerationLimit ? 1 : e->generation + 1;
    e->retired = false;
    return adapter;
}

int AdapterHandles::LiveCount() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Entry& e : entries_) {
        n += e.adapter ? 1 : 0;
    }
    return n;
}

}  // namespace nuvra

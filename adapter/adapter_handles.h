#pragma once
// The table of live adapters behind the handles clients hold. A handle is a 32-bit id: a slot index and the
// slot's generation, so an id of a destroyed adapter never reaches a later one. A command holds its adapter
// while it runs; destruction retires the id first, so no new command gets in, and then waits for the commands
// already inside before it hands the adapter out to be destroyed.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "adapter/nuvra_adapter.h"
#include "hwaccess/mgr/interface/nuvra_records.h"

namespace nuvra {

class AdapterHandles {
  public:
    static constexpr int kSlots = 256;

    // A command's hold on a live adapter; empty for an id that is unknown, stale or retired.
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&&) = delete;
        ~Hold();
        CNuvraAdapter* get() const { return adapter_; }
        explicit operator bool() const { return adapter_ != nullptr; }

      private:
        friend class AdapterHandles;
        Hold(AdapterHandles* table, int slot, CNuvraAdapter* adapter)
            : table_(table), slot_(slot), adapter_(adapter) {}
        AdapterHandles* table_ = nullptr;
        int slot_ = -1;
        CNuvraAdapter* adapter_ = nullptr;
    };

    // The process's table.
    static AdapterHandles& Instance();

    // The new adapter's id; 0 (and the adapter handed back) when every slot is taken.
    NuvraHandle Add(std::unique_ptr<CNuvraAdapter>& adapter);
    Hold Enter(NuvraHandle id);
    // Null for an id that is unknown, stale or already retired.
    std::unique_ptr<CNuvraAdapter> Retire(NuvraHandle id);

    int LiveCount();

  private:
    struct Entry {
        std::uint32_t generation = 1;
        std::unique_ptr<CNuvraAdapter> adapter;
        bool retired = false;
        int inside = 0;  // commands running on it
    };
    static constexpr std::uint32_t kGenerationLimit = 0xFFFFFE;  // keeps ids clear of 0xFFFFFFFF

    Entry* Find(NuvraHandle id, int& slot);
    void Leave(int slot);

    std::mutex mutex_;
    std::condition_variable drained_;
    std::array<Entry, kSlots> entries_;
};

}  // namespace nuvra

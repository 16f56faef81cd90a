#pragma once
// The access of one paged decoder operation: address and bus by board, the bus routing, then the bus
// access; closed in reverse order when it ends.

#include <optional>
#include <span>

#include "driver/chip/core/chip_context.h"
#include "driver/ks/decoder_bus_access.h"
#include "driver/ks/paged_decoder.h"
#include "driver/ks/paged_decoder_tables.h"

namespace zq2avs {

inline constexpr ULONG kPagedDecoderAddress = 0x42;

class PagedAccess {
  public:
    PagedAccess(chip::ChipContext* chip, ULONG channel);
    ~PagedAccess();
    PagedAccess(const PagedAccess&) = delete;
    PagedAccess& operator=(const PagedAccess&) = delete;

    bool IsOpen() const { return bus_ && bus_->IsOpen(); }

    ULONG Write(const PagedEntry& entry);
    ULONG Read(USHORT address, UCHAR* value);
    ULONG Read4(USHORT address, UCHAR (&bytes)[4]);
    // Every entry in order, waiting for the audio processor before page-4 entries; a failed pass starts
    // again, at most four passes.
    ULONG WriteTable(std::span<const PagedEntry> table);

  private:
    // 1 ready, 2 still busy after seven reads, 0 a read failed.
    ULONG WaitReady();
    bool WritePass(std::span<const PagedEntry> table);

    chip::ChipContext* chip_;
    bool routed_ = false;
    std::optional<DecoderBusAccess> bus_;
};

}  // namespace zq2avs

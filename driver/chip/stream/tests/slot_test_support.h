#pragma once
// Test helpers of the stream-slot tests: a DMA adapter that counts (and can refuse) common buffers, and
// per-slot resource providers that hand out numbered records and record every give-back.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <map>
#include <vector>

#include "driver/chip/stream/slot_resources.h"
#include "driver/chip/stream/slot_table.h"
#include "driver/chip/testing/chip_fixture.h"

namespace chip::testing {

// Common buffers through the real adapter, counted; refuses once `allowed` more have been made.
class CountingBuffers {
  public:
    static CountingBuffers& Get() {
        static CountingBuffers instance;
        return instance;
    }
    void Install(PDMA_ADAPTER adapter) {
        real_ = adapter->DmaOperations;
        ops_ = *real_;
        ops_.AllocateCommonBuffer = &Allocate;
        ops_.FreeCommonBuffer = &Free;
        adapter->DmaOperations = &ops_;
        adapter_ = adapter;
        live_ = 0;
        made_ = 0;
        allowed_ = -1;
        sizes_.clear();
    }
    void Uninstall() {
        if (adapter_) {
            adapter_->DmaOperations = real_;
            adapter_ = nullptr;
        }
    }
    // Further buffers that may be made; -1 for no limit.
    void Allow(long count) { allowed_ = count; }
    long Live() const { return live_; }
    long Made() const { return made_; }
    // Size of the buffer at a host address, 0 when it is not live.
    ULONG SizeOf(PVOID host) const {
        auto it = sizes_.find(host);
        return it == sizes_.end() ? 0 : it->second;
    }

  private:
    static PVOID Allocate(PDMA_ADAPTER adapter, ULONG length, PHYSICAL_ADDRESS* logical, BOOLEAN cached) {
        auto& self = Get();
        if (self.allowed_ == 0) {
            return nullptr;
        }
        PVOID p = self.real_->AllocateCommonBuffer(adapter, length, logical, cached);
        if (p) {
            if (self.allowed_ > 0) {
                --self.allowed_;
            }
            ++self.live_;
            ++self.made_;
            self.sizes_[p] = length;
        }
        return p;
    }
    static void Free(PDMA_ADAPTER adapter, ULONG length, PHYSICAL_ADDRESS logical, PVOID host,
                     BOOLEAN cached) {
        auto& self = Get();
        auto it = self.sizes_.find(host);
        EXPECT_NE(it, self.sizes_.end()) << "freed a buffer that is not live";
        if (it != self.sizes_.end()) {
            EXPECT_EQ(it->second, length) << "freed with another length";
            self.sizes_.erase(it);
            --self.live_;
        }
        self.real_->FreeCommonBuffer(adapter, length, logical, host, cached);
    }

    PDMA_ADAPTER adapter_ = nullptr;
    DMA_OPERATIONS* real_ = nullptr;
    DMA_OPERATIONS ops_{};
    long live_ = 0;
    long made_ = 0;
    long allowed_ = -1;
    std::map<PVOID, ULONG> sizes_;
};

// Per-slot resources as numbered records; every allocation and give-back is recorded.
class FakeSlotResources {
  public:
    enum Kind { kDma, kDma2, kMessage, kRing, kKinds };

    static FakeSlotResources& Get() {
        static FakeSlotResources instance;
        return instance;
    }
    void Reset() {
        for (auto& k : taken_) {
            k.clear();
        }
        for (auto& k : given_) {
            k.clear();
        }
        messageBytes_.clear();
        events_.clear();
        failAt_ = -1;
        allocations_ = 0;
    }
    // The n-th allocation (from 0, counting all kinds) fails.
    void FailAt(int n) { failAt_ = n; }

    const std::vector<const void*>& Taken(Kind k) const { return taken_[k]; }
    const std::vector<const void*>& Given(Kind k) const { return given_[k]; }
    const std::vector<ULONG>& MessageBytes() const { return messageBytes_; }
    const std::vector<std::pair<ULONG, MipsEventHandler>>& Events() const { return events_; }

    // A ring number as the record the fake counts.
    static const void* Ring(ULONG ring) { return &Get().records_[kRing][ring]; }

    static const SlotResourceHooks kHooks;

  private:
    template <typename T>
    T* Take(Kind k) {
        if (allocations_++ == failAt_) {
            return nullptr;
        }
        auto* record = &records_[k][taken_[k].size() % records_[k].size()];
        taken_[k].push_back(record);
        return reinterpret_cast<T*>(record);
    }
    static DmaRequest* DmaAlloc(ChipContext*) { return Get().Take<DmaRequest>(kDma); }
    static DmaRequest* Dma2Alloc(ChipContext*) { return Get().Take<DmaRequest>(kDma2); }
    static MipsMessage* MessageAlloc(ChipContext*, ULONG bytes) {
        MipsMessage* m = Get().Take<MipsMessage>(kMessage);
        if (m) {
            Get().messageBytes_.push_back(bytes);
        }
        return m;
    }
    static void DmaFree(ChipContext*, DmaRequest* r) { Get().given_[kDma].push_back(r); }
    static void Dma2Free(ChipContext*, DmaRequest* r) { Get().given_[kDma2].push_back(r); }
    static void MessageFree(ChipContext*, MipsMessage* m) { Get().given_[kMessage].push_back(m); }
    static void RingFree(ChipContext*, ULONG ring) { Get().given_[kRing].push_back(Ring(ring)); }
    static LONG EventRegister(ChipContext*, MipsEventHandler handler, ULONG index) {
        Get().events_.emplace_back(index, handler);
        return index < 16 ? 0 : -1;
    }

    std::array<std::array<std::max_align_t, 64>, kKinds> records_{};
    std::array<std::vector<const void*>, kKinds> taken_;
    std::array<std::vector<const void*>, kKinds> given_;
    std::vector<ULONG> messageBytes_;
    std::vector<std::pair<ULONG, MipsEventHandler>> events_;
    int failAt_ = -1;
    int allocations_ = 0;
};

inline const SlotResourceHooks FakeSlotResources::kHooks{
    &FakeSlotResources::DmaAlloc, &FakeSlotResources::DmaFree,       &FakeSlotResources::Dma2Alloc,
    &FakeSlotResources::Dma2Free, &FakeSlotResources::MessageAlloc,  &FakeSlotResources::MessageFree,
    &FakeSlotResources::RingFree, &FakeSlotResources::EventRegister,
};

// A booted card whose slots take their resources from FakeSlotResources and whose common buffers are
// counted.
class SlotFixture : public ChipFixture {
  protected:
    void SetUp() override {
        ChipFixture::SetUp();
        CountingBuffers::Get().Install(adapter);
        FakeSlotResources::Get().Reset();
        ctx->slots.resourceHooks = &FakeSlotResources::kHooks;
        Boot();
        baseline = buffers.Live();
    }
    void TearDown() override {
        HostPoolsFree(ctx);
        SlotTableCommonBuffersFree(ctx);
        EXPECT_EQ(buffers.Live(), baseline) << "host pools or slots kept common buffers";
        // The adapter goes away with the fixture: the real operations must be back in place first.
        buffers.Uninstall();
        ChipFixture::TearDown();
    }

    CountingBuffers& buffers = CountingBuffers::Get();
    FakeSlotResources& resources = FakeSlotResources::Get();
    long baseline = 0;
};

}  // namespace chip::testing

#pragma once
// Cards of one board each, with a chip context over the simulated card: the board's chips on the I2C model,
// the masters and GPIO initialised and the chip locks ranked as device start ranks them, without a boot or
// a device host. A BoardRig adds the KS records the decoder module reads (device state with its channel
// locks, a tuner module with TV-mode records, the device's software key) and builds the module.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/bus/i2c_master.h"
#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/paged_decoder_tables.h"
#include "driver/ks/tuner_module.h"
#include "hardware/board/board_model.h"
#include "hardware/chip/card.h"
#include "hardware/chip/standard_engines.h"
#include "platform/kernel/lock_rank.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace zq2avs::testing {

// One card of a board with a chip context in service over it.
class BoardCard {
  public:
    explicit BoardCard(hardware::BoardKind kind) : card_(std::make_unique<hardware::Card>(kind)) {
        hardware::InstallStandardEngines(card_->Chip());
        board_ = &card_->Chip().Install<hardware::BoardModel>();
        card_->Chip().Memory().SetAvailable(true);
        adapter_ = IoGetDmaAdapter(nullptr, nullptr, nullptr);
        const CM_PARTIAL_RESOURCE_LIST resources = card_->TranslatedResources();
        if (chip::ChipContextCreate(card_->PhysicalDeviceObject(), &resources, adapter_, &ctx_) !=
            STATUS_SUCCESS) {
            throw std::runtime_error("no chip context");
        }
        ctx_->chipId = chip::ChipRead(ctx_, chip::reg::kChipId);
        ctx_->booted = 1;
        if (chip::I2cMasterInit(ctx_) != 0 || chip::GpioInit(ctx_) != 0) {
            throw std::runtime_error("I2C or GPIO did not start");
        }
        kernel::SetLockRank(&ctx_->halLock, kHalLockRank);
        kernel::SetLockRank(&ctx_->i2cBusLock, kI2cBusLockRank);
        kernel::SetLockRank(&ctx_->requestLock, kRequestTableLockRank);
    }
    ~BoardCard() {
        chip::ChipDisconnectInterrupt(ctx_);
        chip::ChipContextDestroy(ctx_);
        adapter_->DmaOperations->PutDmaAdapter(adapter_);
    }
    BoardCard(const BoardCard&) = delete;
    BoardCard& operator=(const BoardCard&) = delete;

    chip::ChipContext* Ctx() const { return ctx_; }
    hardware::BoardModel& Board() const { return *board_; }
    hardware::Card& Card() const { return *card_; }

  private:
    std::unique_ptr<hardware::Card> card_;
    hardware::BoardModel* board_ = nullptr;
    PDMA_ADAPTER adapter_ = nullptr;
    chip::ChipContext* ctx_ = nullptr;
};

// A card with the decoder module built over it, as device start builds it (without initialising channels).
class BoardRig {
  public:
    explicit BoardRig(hardware::BoardKind kind) : card(kind) {
        state = std::make_unique<DeviceState>();
        tuner = std::make_unique<TunerModule>();
        module = std::make_unique<DecoderModule>();
        state->chip = card.Ctx();
        state->tuner = tuner.get();
        state->decoder = module.get();
        for (KMUTEX& lock : state->channelLock) {
            KeInitializeMutex(&lock, 0);
            kernel::SetLockRank(&lock, kChannelLockRank);
        }
        for (ULONG c = 0; c < kChannels; ++c) {
            state->videoStandard[c < kStandardSlots ? c : 0] = 1;
            state->inputKinds[c] = {kVideoKindTuner, kAudioKindTuner};
        }
        if (!NT_SUCCESS(IoOpenDeviceRegistryKey(card.Card().PhysicalDeviceObject(), PLUGPLAY_REGKEY_DRIVER,
                                                KEY_ALL_ACCESS, &state->softwareKey))) {
            throw std::runtime_error("no software key");
        }
        tuner->deviceState = state.get();
        tuner->chip = card.Ctx();
        tuner->boardCode = card.Ctx()->chipId;
        tuner->tunerCount = 2;
        for (TunerRecord& r : tuner->tuners) {
            r.mode = KSPROPERTY_TUNER_MODE_TV;
            r.country = 1;
        }
        module->size = sizeof(DecoderModule);
        module->identity = kDecoderModuleIdentity;
        module->deviceState = module->deviceState2 = state.get();
        module->chip = card.Ctx();
        module->boardCode = card.Ctx()->chipId;
        module->softwareKey = state->softwareKey;
        BuildDecoderModule(module.get());
    }
    ~BoardRig() {
        DecoderModuleRelease(module.get());
        ZwClose(state->softwareKey);
    }
    BoardRig(const BoardRig&) = delete;
    BoardRig& operator=(const BoardRig&) = delete;

    DecoderModule* M() const { return module.get(); }
    DecoderChannelState& Channel(ULONG c) const { return module->channels[c]; }
    chip::ChipContext* Ctx() const { return card.Ctx(); }
    hardware::BoardModel& Board() const { return card.Board(); }

    BoardCard card;
    std::unique_ptr<DeviceState> state;
    std::unique_ptr<TunerModule> tuner;
    std::unique_ptr<DecoderModule> module;
};

class BoardFixture : public ::testing::Test {
  protected:
    void SetUp() override { k.BoundRunTime(std::chrono::seconds(30)); }

    // Register writes of the paged decoder ({page, register, value} transfers acknowledged whole).
    static std::vector<PagedEntry> RegisterWrites(const hardware::BoardDevice& device) {
        std::vector<PagedEntry> out;
        for (const hardware::I2cTransfer& t : device.Transfers()) {
            if (t.direction == hardware::I2cDirection::Write && t.acked && t.bytes.size() == 3) {
                out.push_back({t.bytes[0], t.bytes[1], t.bytes[2]});
            }
        }
        return out;
    }
    // Reads of one paged register (a two-byte register write followed by a read).
    static unsigned RegisterReads(const hardware::BoardDevice& device, USHORT address) {
        unsigned n = 0;
        const auto& log = device.Transfers();
        for (std::size_t i = 0; i + 1 < log.size(); ++i) {
            const hardware::I2cTransfer& t = log[i];
            if (t.direction == hardware::I2cDirection::Write && t.acked && t.bytes.size() == 2 &&
                (t.bytes[0] << 8 | t.bytes[1]) == address &&
                log[i + 1].direction == hardware::I2cDirection::Read) {
                ++n;
            }
        }
        return n;
    }

    kernel::testing::DeterministicKernel k;
};

}  // namespace zq2avs::testing

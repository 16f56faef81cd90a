#pragma once
// One simulated card with its board chips and a chip context in service for the board modules: I2C masters
// and GPIO initialised as the boot leaves them, the GPIO pins of the board made outputs, and the card's
// software key at a registry path of its own. The kernel (deterministic or threaded) is the test's. Also
// the audio firmware files: seeded bytes written as Intel HEX by objcopy.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/bus/gpio_request.h"
#include "driver/chip/bus/i2c_master.h"
#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"
#include "driver/ks/cx2584x.h"
#include "driver/ks/device_state.h"
#include "driver/ks/tuner_module.h"
#include "hardware/board/board_model.h"
#include "hardware/chip/card.h"
#include "hardware/chip/standard_engines.h"
#include "platform/kernel/file_io.h"
#include "platform/kernel/lock_rank.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/registry.h"

namespace zq2avs::testing {

class BoardCard {
  public:
    explicit BoardCard(hardware::BoardKind kind, int serial = 0)
        : card_(std::make_unique<hardware::Card>(kind)) {
        hardware::InstallStandardEngines(card_->Chip());
        card_->Chip().Memory().SetAvailable(true);
        board_ = &card_->Chip().Install<hardware::BoardModel>();
        adapter_ = IoGetDmaAdapter(nullptr, nullptr, nullptr);
        const CM_PARTIAL_RESOURCE_LIST resources = card_->TranslatedResources();
        EXPECT_EQ(chip::ChipContextCreate(card_->PhysicalDeviceObject(), &resources, adapter_, &ctx_),
                  STATUS_SUCCESS);
        ctx_->chipId = chip::ChipRead(ctx_, chip::reg::kChipId);
        // Ranked as device start ranks them, so a lock taken out of order is caught.
        kernel::SetLockRank(&ctx_->halLock, kHalLockRank);
        kernel::SetLockRank(&ctx_->i2cBusLock, kI2cBusLockRank);
        kernel::SetLockRank(&ctx_->requestLock, kRequestTableLockRank);
        EXPECT_EQ(chip::I2cMasterInit(ctx_), 0);
        EXPECT_EQ(chip::GpioInit(ctx_), 0);
        ctx_->booted = 1;
        // The decoder module's GPIO set-up: routing, reset and FM pins, and the paged boards' pins 28-31.
        Gpio(chip::kGpioWritePins, 0xF01FF810, 0xF01FF810);
        Gpio(chip::kGpioWriteLevels, 0x1010, 0x1010);
        const std::wstring key = L"\\Registry\\Machine\\System\\BoardCard\\" + std::to_wstring(serial);
        kernel::PhysicalDevice::From(card_->PhysicalDeviceObject())
            ->SetRegistryKeys(key + L"\\Device", key + L"\\Driver");
        module_.size = sizeof(TunerModule);
        module_.chip = ctx_;
        module_.boardCode = ctx_->chipId;
        BuildTunerModule(&module_);
    }
    ~BoardCard() {
        Cx2584xFirmwareFree(ctx_);
        chip::ChipDisconnectInterrupt(ctx_);
        chip::ChipContextDestroy(ctx_);
        adapter_->DmaOperations->PutDmaAdapter(adapter_);
    }
    BoardCard(const BoardCard&) = delete;
    BoardCard& operator=(const BoardCard&) = delete;

    chip::ChipContext* Chip() { return ctx_; }
    hardware::BoardModel& Board() { return *board_; }
    TunerModule& Tuner() { return module_; }

    LONG Gpio(ULONG operation, ULONG mask, ULONG value, ULONG* read = nullptr) {
        chip::GpioRequest r;
        r.operation = operation;
        r.argument = mask;
        r.thirdArgument = value;
        const LONG answer = chip::HalGpioRequest(ctx_, &r);
        if (read) {
            *read = r.value;
        }
        return answer;
    }
    ULONG Levels(ULONG mask) {
        ULONG v = 0;
        EXPECT_EQ(Gpio(chip::kGpioReadLevels, mask, 0, &v), 1);
        return v;
    }

    // The device key's firmware path value.
    void SetFirmwarePath(const std::string& path) {
        HANDLE key = nullptr;
        ASSERT_EQ(IoOpenDeviceRegistryKey(card_->PhysicalDeviceObject(), PLUGPLAY_REGKEY_DRIVER,
                                          KEY_SET_VALUE, &key),
                  STATUS_SUCCESS);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, L"CX2584xAudioFirmwareFilePath");
        std::wstring text(path.begin(), path.end());
        ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_SZ, text.data(),
                                static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t))),
                  STATUS_SUCCESS);
        ZwClose(key);
    }

    bool HalLockHeld() const { return KeSpinLockHeld(&ctx_->halLock); }
    bool BusLockHeld() const { return KeSpinLockHeld(&ctx_->i2cBusLock); }

  private:
    std::unique_ptr<hardware::Card> card_;
    hardware::BoardModel* board_ = nullptr;
    PDMA_ADAPTER adapter_ = nullptr;
    chip::ChipContext* ctx_ = nullptr;
    TunerModule module_{};
};

// Seeded bytes of an audio image.
inline std::vector<std::uint8_t> SeededImage(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t s = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = static_cast<std::uint8_t>(s);
    }
    return bytes;
}

// The host path of a DOS path under the kernel's system root.
inline std::filesystem::path HostPath(const std::string& dosPath) {
    return kernel::ResolveNtPath(std::wstring(dosPath.begin(), dosPath.end()));
}

// Writes `bytes` at `address` as an Intel HEX file (objcopy) at the DOS path; false when objcopy failed.
inline bool WriteHexImage(const std::string& dosPath, const std::vector<std::uint8_t>& bytes,
                          std::uint32_t address = 0) {
    const std::filesystem::path hex = HostPath(dosPath);
    std::filesystem::create_directories(hex.parent_path());
    const std::filesystem::path bin = hex.string() + ".bin";
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::string command =
        "objcopy -I binary -O ihex --change-section-address .data=" + std::to_string(address) + " '" +
        bin.string() + "' '" + hex.string() + "'";
    const bool ok = std::system(command.c_str()) == 0;
    std::filesystem::remove(bin);
    return ok;
}

inline void WriteText(const std::string& dosPath, const std::string& text) {
    const std::filesystem::path host = HostPath(dosPath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& dosPath) {
    std::ifstream in(HostPath(dosPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zq2avs::testing

#pragma once
// The chip's clock and DRAM bring-up block: PLL and clock-domain registers, the DRAM pads and timing words,
// and the DRAM controller's command sequencer with its busy/ready bit. Installed into a chip as an engine:
//   auto& dram = card.Chip().Install<hardware::ClockDramSequencer>();
//
// What the model guarantees:
//  - 0x828 bit 0 reads 1 while the sequencer is idle. A host write of a non-zero word to 0x820 issues that
//    command with the value of 0x824 (bits 31-16 the cycles to wait, bits 15-0 the address lines): bit 0
//    drops and comes back once the cycles have passed at the DRAM clock, on the system clock. Writing 0 to
//    0x820 only clears the word. A command issued while one is running is dropped and counted as a protocol
//    error.
//  - The sequencer runs only while 0x000 bit 4 (clocks held) is clear; a held command finishes after release.
//  - A command reaches the DRAM when it finishes, and only with the pads on (0x890 bit 2) and the command
//  pads
//    out of reset (0x880 bit 1 set, bit 0 clear); otherwise it is lost.
//  - The DRAM follows the DDR power-up order: wait (op 0x1F1), precharge all (0x0A1 with A10), extended mode
//    register (0x081, bank 1), mode register with DLL reset (0x081, bank 0, bit 8), precharge all, at least
//    two auto refreshes (0x091), mode register without DLL reset, then the final command (0x1F3) enables the
//    controller. A wait command restarts the order; anything out of order leaves the DRAM in error until
//    then.
//  - The final command makes chip memory usable when the DRAM is initialised, the refresh interval (0x814
//  bits
//    31-16) is set and enough data lanes are up (pad 0x860 + 4 x n: bit 1 set, bit 0 clear): four on a
//    first-generation chip, two with the half-width bit (0x810 bit 28) or on a second-generation chip. Half
//    width halves the usable size.
//  - Holding the clocks (0x000 bit 4) stops the controller until the next final command; the DRAM keeps its
//    mode registers. Writing the PLL word (0x050) loses the DRAM: the whole power-up order must run again.
//  - With `dramNeedsInit` the chip memory is unavailable (reads all ones, drops writes) until the controller
//    is enabled, and again whenever it stops.
// Other registers of the block (dividers, 0x058, gates, 0x068, 0x070, 0x808, 0x80C, 0x840-0x850) are storage;
// State() reports the clock settings as written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"

namespace hardware {

namespace clock_dram {
inline constexpr std::uint32_t kBlockControl = 0x000;
inline constexpr std::uint32_t kClocksHeld = 1u << 4;
inline constexpr std::array<std::uint32_t, 5> kClockDomain = {0x010, 0x018, 0x020, 0x028, 0x030};
inline constexpr std::uint32_t kPll = 0x050;
inline constexpr std::uint32_t kPllControl = 0x058;
inline constexpr std::uint32_t kTiming0 = 0x810;
inline constexpr std::uint32_t kHalfWidth = 1u << 28;  // in T0
inline constexpr std::uint32_t kTiming1 = 0x814;       // bits 31-16: refresh interval in memory clocks
inline constexpr std::uint32_t kCommand = 0x820;
inline constexpr std::uint32_t kValue = 0x824;
inline constexpr std::uint32_t kStatus = 0x828;
inline constexpr std::uint32_t kReady = 1u;
inline constexpr std::array<std::uint32_t, 4> kLanePad = {0x860, 0x864, 0x868, 0x86C};
inline constexpr std::uint32_t kCommandPad = 0x880;
inline constexpr std::uint32_t kPadControl = 0x890;
inline constexpr std::uint32_t kPadEnable = 1u << 2;

// Command operations (bits 11-0 of the command word; bits 12-13 select the mode-register bank).
inline constexpr std::uint32_t kOpWait = 0x1F1;
inline constexpr std::uint32_t kOpPrechargeAll = 0x0A1;
inline constexpr std::uint32_t kOpLoadMode = 0x081;
inline constexpr std::uint32_t kOpAutoRefresh = 0x091;
inline constexpr std::uint32_t kOpFinal = 0x1F3;
inline constexpr std::uint32_t kAddressA10 = 1u << 10;
inline constexpr std::uint32_t kModeDllReset = 1u << 8;
}  // namespace clock_dram

struct ClockDramConfig {
    std::uint64_t dramClockHz = 148'500'000;  // how long sequencer commands take
    bool dramNeedsInit = true;                // chip memory unavailable until the controller is enabled
};

enum class DramInitState : std::uint8_t {
    Off,
    PoweredUp,
    Precharged,
    ExtendedModeSet,
    DllReset,
    PrechargedAfterDllReset,
    Refreshed1,
    Refreshed2,
    ModeSet,
    Ready,
    Error,
};

const char* ToString(DramInitState state);

struct ClockDramState {
    // Clock settings as written.
    std::uint32_t pllWord = 0;
    std::uint32_t pllControl = 0;  // 0x058 bits 0-6
    std::array<std::uint8_t, 5> dividers{};
    bool clocksRunning = false;
    std::uint32_t pllWrites = 0;

    // DRAM.
    DramInitState dram = DramInitState::Off;
    std::uint32_t modeRegister = 0;  // last mode-register word (address lines 11-0)
    std::uint32_t extendedMode = 0;
    std::uint32_t casLatencyTenths = 0;  // 20, 25 or 30
    std::uint32_t burstLength = 0;       // 2, 4 or 8
    bool reducedDrive = false;
    bool controllerEnabled = false;
    std::uint32_t refreshCycles = 0;  // as enabled
    bool halfWidth = false;
    std::uint32_t lanes = 0;
    std::size_t usableBytes = 0;  // 0 while the controller is off

    // Sequencer.
    bool sequencerBusy = false;
    std::uint32_t commandsIssued = 0;
    std::uint32_t commandsLost = 0;  // finished with the pads off
    std::uint32_t protocolErrors = 0;
    std::uint32_t bringUps = 0;  // final commands that enabled the controller
};

class ClockDramSequencer final : public ChipEngine {
  public:
    explicit ClockDramSequencer(const ClockDramConfig& config = {}) : config_(config) {}

    void Attach(ChipModel& chip) override;

    ClockDramState State() const;
    // Usable chip memory in bytes; 0 while the controller is off.
    std::size_t UsableBytes() const { return State().usableBytes; }

    // Fault: commands never finish (0x828 bit 0 stays clear) until cleared.
    void SetHung(bool hung);

  private:
    struct Pending {
        std::uint32_t command;
        std::uint32_t value;
    };

    void OnCommandWrite(std::uint32_t command);
    void OnBlockControlWrite(std::uint32_t before, std::uint32_t after);
    void OnPllWrite(std::uint32_t value);
    void StartTimerIfRunnable();
    void Finish();
    void Apply(const Pending& p);
    void ApplyLoadMode(std::uint32_t bank, std::uint32_t address);
    void EnableController();
    void StopController();
    void ProtocolError();
    bool PadsOn() const;
    bool ClocksRunning() const;

    ClockDramConfig config_;
    ChipModel* chip_ = nullptr;
    ClockDramState state_;
    std::optional<Pending> pending_;
    std::optional<ChipModel::TimerToken> timer_;
    bool hung_ = false;
};

}  // namespace hardware

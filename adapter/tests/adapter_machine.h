#pragma once
// The driver hosted in the test process on the deterministic kernel with cards of chosen boards, behind a
// header without the kernel's names, and each card's bus as its board chips saw it: the GPIO writes of the
// routing pins and the I2C transfers of every chip, in the order they happened.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/devhost/setupapi/testing/test_host.h"

namespace nuvra::testing {

// The boards these tests put on the host (the simulated card's kinds of the same names).
// DualCx2584xCrossbar: the board whose first channel has the 10-pin crossbar.
enum class Board { DualCx2584x, DualPagedDecoder, DualCx2584xCrossbar };

// One event on a card's board: a GPIO write ("gpio", the routing pins' levels after it) or a transfer of a
// chip ("decoder0", "tuner1", ...).
struct BusEvent {
    std::string chip;
    std::uint32_t levels = 0;
    // A transfer: its direction, the bytes written (up to a NACK) or read, and whether all was acknowledged.
    bool write = false;
    std::vector<std::uint8_t> bytes;
    bool acked = true;
};

class CardBus {
  public:
    virtual ~CardBus() = default;
    // Every event since the log was last cleared.
    virtual std::vector<BusEvent> Log() = 0;
    virtual void Clear() = 0;
    // Faults of a board chip by its log name: absent (never acknowledged), or the n-th transfer from now
    // NACKed.
    virtual void SetPresent(const std::string& chip, bool present) = 0;
    virtual void NackTransfer(const std::string& chip, unsigned n) = 0;
    virtual std::uint8_t DecoderRegister(unsigned channel, std::uint16_t address) = 0;
    // Whether channel `channel` sounds the line input (else the tuner's sound), as its PCM output and the
    // encoder carry it.
    virtual bool LineInputSound(unsigned channel) = 0;
    // The family-D tuner of `index` never locks (its station gone) or locks again.
    virtual void TunerOffStation(unsigned index, bool off) = 0;
};

// The driver on the deterministic kernel, or on the host's real threads.
std::unique_ptr<devhost::testing::TestHost> DriverHost(
    devhost::testing::HostMode mode = devhost::testing::HostMode::Deterministic);
// The card's node, or 0 when the host refused it; started when the host could start it. With
// `audioImage`, the CX2584x decoders get an audio-processor image at their start (from a file the card's
// software key names), so they report a station's sound carrier.
devhost::DevInst AddBoard(devhost::testing::TestHost& host, Board board, bool audioImage = false);
// The routing pins of a board's shared bus (their levels are what a GPIO event records).
inline constexpr std::uint32_t kDualCxRoutePins = 0xE800;
std::unique_ptr<CardBus> WatchBus(devhost::testing::TestHost& host, devhost::DevInst card);
// Runs the host until channel `channel` (1 or 2) of the card shows the test picture of station `number`.
bool RunUntilStationShown(devhost::testing::TestHost& host, devhost::DevInst card, unsigned channel,
                          std::uint32_t number);
// Runs the host until `done` holds; false when its bound ran out first.
bool RunHostUntil(devhost::testing::TestHost& host, const std::function<bool()>& done);
// Routes channel `channel` (1 or 2) of the card to its tuner and tunes it to `hz` as a capture program does,
// until the board shows the station there: the driver holds a tuner in reset until its first tune.
bool TuneToStation(devhost::testing::TestHost& host, devhost::DevInst card, unsigned channel,
                   std::uint32_t hz);

}  // namespace nuvra::testing

/*
 * Builds a test host whose simulated cards run the driver, and records what reaches the chips on a
 * card's board. DriverHost makes the host, AddBoard puts a card on it, and WatchBus attaches a
 * recorder to that card. The tuning and waiting helpers run the host until the board's own signal
 * shows the wanted state. The recorder stores no transfers itself: each chip keeps its own list,
 * and every GPIO change notes how long those lists were, from which Log merges one sequence. The
 * log and the station waits take the card's chip lock, because a threaded host may change the
 * chips meanwhile.
 */
#include "adapter/tests/adapter_machine.h"

#include <mutex>

#include "adapter/tests/door_tuning.h"
#include "driver/ks/tests/board_card.h"
#include "driver/ks/tests/driver_fixture.h"
#include "hardware/board/board_model.h"
#include "hardware/chip/board_kinds.h"
#include "hardware/chip/chip_lock.h"
#include "hardware/chip/gpio_model.h"
#include "platform/devhost/host.h"
#include "platform/devhost/testing/machine.h"

namespace nuvra::testing {
namespace {

// Holds references into the simulated card, so the card must outlive it.
class WatchedBus final : public CardBus {
  public:
    explicit WatchedBus(hardware::SimulatedCard& card) : chip_(card.Chip()), board_(card.Board()) {
        for (unsigned i = 0; i < 2; ++i) {
            // Name drops a chip the board lacks. Both tuner kinds share the names "tuner0" and
            // "tuner1"; were both present, Find would return the firmware tuner, which is added
            // first.
            Name(board_.Decoder(i), "decoder" + std::to_string(i));
            Name(board_.FirmwareTuner(i), "tuner" + std::to_string(i));
            Name(board_.PllTunerChip(i), "tuner" + std::to_string(i));
        }
        // Called under the chip lock after every write of the levels: the transfers up to now came before.
        card.Chip().Find<hardware::GpioModel>()->OnLevelsChanged([this](std::uint32_t, std::uint32_t after) {
            // The chip lock is already held here, so the order is chip lock, then mutex_. Log and
            // Clear take them in the same order; the reverse order could deadlock with this
            // callback.
            std::lock_guard lock(mutex_);
            Mark mark{after, {}};
            for (const Named& n : chips_) {
                mark.counts.push_back(n.device->Transfers().size());
            }
            marks_.push_back(std::move(mark));
        });
    }

    // The chips change under the chip lock, on the host's threads when it has them.
    std::vector<BusEvent> Log() override {
        hardware::ChipLock::Scope scope(chip_.Lock());
        std::lock_guard lock(mutex_);
        // The number of transfers already logged per chip, with the same index as chips_.
        std::vector<std::size_t> emitted(chips_.size(), 0);
        std::vector<BusEvent> log;
        // Logs each chip's transfers up to the given counts. If decoder0 had 2 transfers at the
        // first mark and 5 at the second, its transfers 0 and 1 come before the first "gpio" event
        // and 2 to 4 between the two. Within one such stretch the events are grouped by chip, so
        // the order between two chips is known only across a GPIO write.
        const auto upTo = [&](const std::vector<std::size_t>& counts) {
            for (std::size_t c = 0; c < chips_.size(); ++c) {
                const auto& transfers = chips_[c].device->Transfers();
                // The second bound keeps the index inside the list if a chip holds fewer transfers
                // than the mark counted.
                for (; emitted[c] < counts[c] && emitted[c] < transfers.size(); ++emitted[c]) {
                    const hardware::I2cTransfer& t = transfers[emitted[c]];
                    log.push_back(
                        {chips_[c].name, 0, t.direction == hardware::I2cDirection::Write, t.bytes, t.acked});
                }
            }
        };
        for (const Mark& m : marks_) {
            upTo(m.counts);
            // Only the routing pins are kept, so a write that changes other pins still gives an
            // event, with the routing levels unchanged.
            log.push_back({"gpio", m.levels & kDualCxRoutePins});
        }
        // Transfers after the last GPIO write belong to no mark; with no marks at all, the whole
        // log comes from here.
        std::vector<std::size_t> all;
        for (const Named& n : chips_) {
            all.push_back(n.device->Transfers().size());
        }
        upTo(all);
        return log;
    }

    // The marks and the chips' lists must go together, because the counts in a mark are positions
    // in those lists.
    void Clear() override {
        hardware::ChipLock::Scope scope(chip_.Lock());
        std::lock_guard lock(mutex_);
        marks_.clear();
        for (Named& n : chips_) {
            n.device->ClearTransfers();
        }
    }

    // An unknown chip name is ignored without an error, so a misspelt name injects no fault.
    void SetPresent(const std::string& chip, bool present) override {
        if (hardware::BoardDevice* d = Find(chip)) {
            d->SetPresent(present);
        }
    }
    void NackTransfer(const std::string& chip, unsigned n) override {
        if (hardware::BoardDevice* d = Find(chip)) {
            d->NackTransfer(n);
        }
    }
    // Gives 0 where the channel has no CX2584x, which looks the same as a register that holds 0.
    std::uint8_t DecoderRegister(unsigned channel, std::uint16_t address) override {
        hardware::Cx2584xModel* cx = board_.Cx2584x(channel);
        return cx ? cx->Register(address) : 0;
    }

    bool LineInputSound(unsigned channel) override {
        return board_.Signal(channel).sound == hardware::SoundKind::LineInput;
    }

    // Does nothing on a board without a firmware tuner at this index.
    void TunerOffStation(unsigned index, bool off) override {
        if (hardware::FirmwareTunerModel* tuner = board_.FirmwareTuner(index)) {
            tuner->SetNeverLocks(off);
        }
    }

  private:
    hardware::BoardDevice* Find(const std::string& name) {
        for (const Named& n : chips_) {
            if (n.name == name) {
                return n.device;
            }
        }
        return nullptr;
    }
    struct Named {
        std::string name;
        hardware::BoardDevice* device;
    };
    struct Mark {
        std::uint32_t levels;
        // One count per entry of chips_, in the same order; chips_ must therefore not change once
        // marks are recorded.
        std::vector<std::size_t> counts;
    };
    void Name(hardware::BoardDevice* device, std::string name) {
        if (device != nullptr) {
            chips_.push_back({std::move(name), device});
        }
    }

    hardware::ChipModel& chip_;
    hardware::BoardModel& board_;
    std::mutex mutex_;
    std::vector<Named> chips_;
    std::vector<Mark> marks_;
};

}  // namespace

bool RunHostUntil(devhost::testing::TestHost& host, const std::function<bool()>& done) {
    return host.machine().runUntil(done);
}

// Channels count from 1 here and from 0 on the board, hence the minus one. An unknown card gives
// false without running the host.
bool RunUntilStationShown(devhost::testing::TestHost& host, devhost::DevInst card, unsigned channel,
                          std::uint32_t number) {
    devhost::testing::Machine& m = host.machine();
    hardware::SimulatedCard* sim = m.host().card(card);
    return sim != nullptr && m.runUntil([&] {
        // The lock is taken anew for each check and released after it, so the host's threads can
        // work between checks.
        hardware::ChipLock::Scope scope(sim->Chip().Lock());
        const hardware::ChannelSignal signal = sim->Board().Signal(channel - 1);
        return signal.kind == hardware::PictureKind::Station && signal.station &&
               signal.station->channel == number;
    });
}

// False when the card is unknown, the tuning is refused or the host's bound runs out. The wait
// accepts any station picture, not one of a given number; RunUntilStationShown tells stations
// apart.
bool TuneToStation(devhost::testing::TestHost& host, devhost::DevInst card, unsigned channel,
                   std::uint32_t hz) {
    devhost::testing::Machine& m = host.machine();
    hardware::SimulatedCard* sim = m.host().card(card);
    return sim != nullptr && TuneChannel(m.door(), card, channel, hz) && m.runUntil([&] {
        hardware::ChipLock::Scope scope(sim->Chip().Lock());
        return sim->Board().Signal(channel - 1).kind == hardware::PictureKind::Station;
    });
}

std::unique_ptr<devhost::testing::TestHost> DriverHost(devhost::testing::HostMode mode) {
    devhost::HostOptions options = zq2avs::testing::DriverOptions();
    // Any other mode keeps the run mode that DriverOptions chose.
    if (mode == devhost::testing::HostMode::Threaded) {
        options.mode = kernel::RunMode::Threaded;
    }
    return std::make_unique<devhost::testing::TestHost>(std::make_unique<devhost::testing::Machine>(options));
}

devhost::DevInst AddBoard(devhost::testing::TestHost& host, Board board, bool audioImage) {
    devhost::CardSpec spec;
    if (audioImage) {
        constexpr char kImagePath[] = "c:\\vemba\\cx2584x_audio.hex";
        if (!zq2avs::testing::WriteHexImage(kImagePath, zq2avs::testing::SeededImage(256, 3))) {
            return 0;
        }
        // The path must be in the spec before addCard, so that the driver can find it when the
        // card starts.
        spec.driverKey.push_back(
            {"CX2584xAudioFirmwareFilePath", devhost::RegistrySeed::Type::String, 0, kImagePath});
    }
    switch (board) {
        case Board::DualCx2584x:
            spec.board = hardware::BoardKind::DualCx2584x;
            break;
        case Board::DualPagedDecoder:
            spec.board = hardware::BoardKind::DualPagedDecoder;
            break;
        case Board::DualCx2584xCrossbar:
            spec.board = hardware::BoardKind::DualCx2584xCrossbar;
            break;
    }
    return host.machine().addCard(std::move(spec));
}

// Null when the host has no such card. Transfers the chips kept from before this call appear in
// the log too, while earlier GPIO writes do not; call Clear to start from an empty log.
std::unique_ptr<CardBus> WatchBus(devhost::testing::TestHost& host, devhost::DevInst card) {
    hardware::SimulatedCard* sim = host.machine().host().card(card);
    return sim ? std::make_unique<WatchedBus>(*sim) : nullptr;
}

}  // namespace nuvra::testing

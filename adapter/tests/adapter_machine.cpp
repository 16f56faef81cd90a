#include "adapter/tests/adapter_machine.h"

#include <mutex>

#include "driver/ks/guids.h"
#include "driver/ks/tests/driver_host.h"
#include "hardware/board/board_model.h"
#include "hardware/chip/board_kinds.h"
#include "hardware/chip/gpio_model.h"
#include "platform/devhost/host.h"
#include "platform/devhost/testing/machine.h"
#include "platform/ks/ksmedia.h"

namespace nuvra::testing {
namespace {

class WatchedBus final : public CardBus {
  public:
    explicit WatchedBus(hardware::SimulatedCard& card) : board_(card.Board()) {
        for (unsigned i = 0; i < 2; ++i) {
            Name(board_.Decoder(i), "decoder" + std::to_string(i));
            Name(board_.FirmwareTuner(i), "tuner" + std::to_string(i));
            Name(board_.PllTunerChip(i), "tuner" + std::to_string(i));
        }
        // Called under the chip lock after every write of the levels: the transfers up to now came before.
        card.Chip().Find<hardware::GpioModel>()->OnLevelsChanged([this](std::uint32_t, std::uint32_t after) {
            std::lock_guard lock(mutex_);
            Mark mark{after, {}};
            for (const Named& n : chips_) {
                mark.counts.push_back(n.device->Transfers().size());
            }
            marks_.push_back(std::move(mark));
        });
    }

    std::vector<BusEvent> Log() override {
        std::lock_guard lock(mutex_);
        std::vector<std::size_t> emitted(chips_.size(), 0);
        std::vector<BusEvent> log;
        const auto upTo = [&](const std::vector<std::size_t>& counts) {
            for (std::size_t c = 0; c < chips_.size(); ++c) {
                const auto& transfers = chips_[c].device->Transfers();
                for (; emitted[c] < counts[c] && emitted[c] < transfers.size(); ++emitted[c]) {
                    const hardware::I2cTransfer& t = transfers[emitted[c]];
                    log.push_back(
                        {chips_[c].name, 0, t.direction == hardware::I2cDirection::Write, t.bytes, t.acked});
                }
            }
        };
        for (const Mark& m : marks_) {
            upTo(m.counts);
            log.push_back({"gpio", m.levels & kDualCxRoutePins});
        }
        std::vector<std::size_t> all;
        for (const Named& n : chips_) {
            all.push_back(n.device->Transfers().size());
        }
        upTo(all);
        return log;
    }

    void Clear() override {
        std::lock_guard lock(mutex_);
        marks_.clear();
        for (Named& n : chips_) {
            n.device->ClearTransfers();
        }
    }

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
    std::uint8_t DecoderRegister(unsigned channel, std::uint16_t address) override {
        hardware::Cx2584xModel* cx = board_.Cx2584x(channel);
        return cx ? cx->Register(address) : 0;
    }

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
        std::vector<std::size_t> counts;
    };
    void Name(hardware::BoardDevice* device, std::string name) {
        if (device != nullptr) {
            chips_.push_back({std::move(name), device});
        }
    }

    hardware::BoardModel& board_;
    std::mutex mutex_;
    std::vector<Named> chips_;
    std::vector<Mark> marks_;
};

// A filter of the card's channel by its kind, or 0.
devhost::Handle OpenFilter(devhost::Door& door, devhost::DevInst card, UCHAR kind, const GUID& category,
                           unsigned channel) {
    std::vector<devhost::InterfaceInfo> found;
    if (door.enumerateInterfaces(category, found) != STATUS_SUCCESS) {
        return 0;
    }
    for (const devhost::InterfaceInfo& i : found) {
        if (i.devInst == card &&
            i.reference == zq2avs::FilterReferenceGuid(kind, static_cast<UCHAR>(channel))) {
            devhost::Handle h = 0;
            return door.open(i.link, &h) == STATUS_SUCCESS ? h : 0;
        }
    }
    return 0;
}

template <class Record>
bool SetProperty(devhost::Door& door, devhost::Handle filter, Record record) {
    const Record request = record;
    return door.ioctl(filter, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                      {reinterpret_cast<UCHAR*>(&record), sizeof record})
               .status == STATUS_SUCCESS;
}

}  // namespace

bool TuneToStation(devhost::testing::TestHost& host, devhost::DevInst card, unsigned channel,
                   std::uint32_t hz) {
    devhost::testing::Machine& m = host.machine();
    const devhost::Handle crossbar =
        OpenFilter(m.door(), card, zq2avs::kKindCrossbar, KSCATEGORY_CROSSBAR, channel);
    const devhost::Handle tuner = OpenFilter(m.door(), card, zq2avs::kKindTuner, KSCATEGORY_TVTUNER, channel);
    bool ok = crossbar != 0 && tuner != 0;
    if (ok) {
        KSPROPERTY_CROSSBAR_ROUTE_S route{};
        route.Property = {PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_SET};
        ok = SetProperty(m.door(), crossbar, route);
    }
    if (ok) {
        KSPROPERTY_TUNER_FREQUENCY_S f{};
        f.Property = {PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET};
        f.Frequency = hz;
        f.TuningFlags = KS_TUNER_TUNING_EXACT;
        f.Country = 1;
        ok = SetProperty(m.door(), tuner, f);
    }
    hardware::SimulatedCard* sim = m.host().card(card);
    ok = ok && sim != nullptr &&
         m.runUntil([&] { return sim->Board().Signal(channel - 1).kind == hardware::PictureKind::Station; });
    for (devhost::Handle h : {crossbar, tuner}) {
        if (h != 0) {
            m.door().close(h);
        }
    }
    return ok;
}

std::unique_ptr<devhost::testing::TestHost> DriverHost() {
    return zq2avs::testing::DriverHost();
}

devhost::DevInst AddBoard(devhost::testing::TestHost& host, Board board) {
    devhost::CardSpec spec;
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

std::unique_ptr<CardBus> WatchBus(devhost::testing::TestHost& host, devhost::DevInst card) {
    hardware::SimulatedCard* sim = host.machine().host().card(card);
    return sim ? std::make_unique<WatchedBus>(*sim) : nullptr;
}

}  // namespace nuvra::testing

#pragma once
// What one card's board chips saw, for the administration's "i2c" command: every GPIO write (the levels
// after it) and every I2C transfer of the decoders and tuners, in the order they happened, as text lines
// ("gpio 0000e800", "tuner0 w 0008", "decoder1 r 5c0130 nack"). Taking the lines forgets them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hardware {
class BoardDevice;
class SimulatedCard;
}  // namespace hardware

namespace devhost {

class BusRecorder {
  public:
    // Starts recording on the card (its chips' logs are cleared). The card's GPIO block keeps the recorder
    // alive as long as the card lives.
    static std::shared_ptr<BusRecorder> Start(hardware::SimulatedCard& card);

    // The lines since the start or the last take; the caller must not hold the card's chip lock.
    std::vector<std::string> Take();

  private:
    struct Named {
        std::string name;
        hardware::BoardDevice* device;
    };
    // A GPIO write: the levels after it and how many transfers each chip had logged by then.
    struct Mark {
        std::uint32_t levels;
        std::vector<std::size_t> counts;
    };

    explicit BusRecorder(hardware::SimulatedCard& card);
    void OnLevels(std::uint32_t levels);

    hardware::SimulatedCard& card_;
    std::mutex mutex_;
    std::vector<Named> chips_;
    std::vector<Mark> marks_;
};

}  // namespace devhost

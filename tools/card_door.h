#pragma once
// The main job's side of the device host: a client of its socket door that does with each card what a
// viewer does. It finds the card's filters, reads the crossbar's pin count and the tuner's caps, routes the
// tuner and tunes, records the encoder's program stream for a while and takes one preview picture. Formats
// come from the pins' own ranges through the data intersection, as user mode finds them.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/devhost/socket_door.h"

namespace tools {

struct CardFilter {
    std::string name;
    std::string link;
    GUID reference{};
};

struct CardReport {
    devhost::DevInst devInst = 0;
    std::vector<CardFilter> filters;
    unsigned crossbarPins = 0;  // channel 1's crossbar
    std::uint32_t tunerMinHz = 0, tunerMaxHz = 0;
};

class CardDoor {
  public:
    explicit CardDoor(devhost::SocketDoor& door) : door_(door) {}

    // Every card node of the host, in the order it added them.
    std::vector<devhost::DevInst> Cards();
    // The card's filters by category, channel 1's crossbar pins and the TV tuner's range. False when the
    // card publishes no capture filter.
    bool Describe(devhost::DevInst card, CardReport& report, std::string* error);
    // Routes channel 1's tuner input and tunes it; false with a reason when the driver refused.
    bool Tune(const CardReport& card, std::uint32_t hertz, std::string* error);
    // Channel 1's encoder stream for `seconds` of the host's running, into `path`. The bytes written.
    bool Record(const CardReport& card, double seconds, const std::string& path, std::uint64_t* bytes,
                std::string* error);
    // One preview picture of channel 1, written to `path` as a binary PPM.
    bool Picture(const CardReport& card, const std::string& path, std::string* error);

  private:
    devhost::Handle OpenFilter(const CardReport& card, const std::string& name, std::string* error);
    // The format the pin offers for the first of its ranges that `pick` accepts (by subtype).
    bool PinFormat(devhost::Handle filter, std::uint32_t pin, const GUID* subtype,
                   std::vector<std::uint8_t>& format, std::string* error);
    bool CreatePin(devhost::Handle filter, std::uint32_t id, const std::vector<std::uint8_t>& format,
                   devhost::Handle* pin, std::string* error);
    bool SetState(devhost::Handle pin, std::uint32_t state, std::string* error = nullptr);

    devhost::SocketDoor& door_;
};

}  // namespace tools

#pragma once
// The host's administration commands, one text line each, as `zq2devhostctl` sends them over the admin
// socket (never over the client door): list, add and remove cards, power, injected faults, stop. Each line
// gets one reply starting with "ok" or "error".
//
//   list                          ok, then one line per card: devInst state instance-id
//   add BOARD[,chip=N][,subsys=XXXX]
//   remove DEVINST
//   power DEVINST D0|D3
//   fault enum|open|ioctl CODE
//   i2c DEVINST start             records the card's GPIO writes and board-chip transfers from now on
//   i2c DEVINST                   ok, then what was recorded since the start or the last i2c, one a line
//   stop

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/devhost/bus_recorder.h"
#include "platform/devhost/host.h"

namespace devhost {

// "DualCx2584x,chip=64,subsys=2014": the board by its kind's name, a chip identifier, a PCI subsystem id.
std::optional<CardSpec> ParseCardSpec(std::string_view text, std::string* error = nullptr);

class AdminCommands {
  public:
    // `stop` is called for the stop command, after its reply is made.
    AdminCommands(Host& host, std::function<void()> stop);
    std::string Run(std::string_view line);

  private:
    std::string List();
    std::string BusLog(DevInst card, bool start);
    Host& host_;
    std::function<void()> stop_;
    struct Recording {
        hardware::SimulatedCard* card;
        std::shared_ptr<BusRecorder> recorder;
    };
    std::map<DevInst, Recording> recordings_;
};

}  // namespace devhost

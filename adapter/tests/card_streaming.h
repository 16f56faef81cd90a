#pragma once
// A streaming card on the virtual clock, reached over the host's socket: its time advanced by the test's
// thread (StreamCard), or by a thread of its own (CardPump) so that the card goes on streaming while the
// test's thread waits inside a command. Either way the socket door delivers what came back.

#include <atomic>
#include <chrono>

#include "driver/ks/tests/driver_host.h"
#include "platform/base/clock_threads.h"
#include "platform/devhost/setupapi/testing/test_host.h"
#include "platform/devhost/socket_door.h"

namespace nuvra::testing {

// Lets the card stream for `ms` of its time.
inline void StreamCard(devhost::testing::TestHost& host, devhost::testing::SocketClient& socket, int ms) {
    auto& door = dynamic_cast<devhost::SocketDoor&>(socket.door());
    for (int t = 0; t < ms; t += 40) {
        zq2avs::testing::RunHost(host, std::chrono::milliseconds(40));
        door.Poll();
        base::RunFor(std::chrono::milliseconds(1));
    }
}

// Runs the card every 20 ms of clock time until it is destroyed.
class CardPump final {
  public:
    CardPump(devhost::testing::TestHost& host, devhost::testing::SocketClient& socket)
        : thread_("card pump", [this, &host, &socket] {
              auto& door = dynamic_cast<devhost::SocketDoor&>(socket.door());
              while (!stop_.load()) {
                  zq2avs::testing::RunHost(host, std::chrono::milliseconds(20));
                  door.Poll();
                  base::ClockSleepFor(std::chrono::milliseconds(20), "card pump");
              }
          }) {}
    ~CardPump() {
        stop_ = true;
        thread_.Join();
    }
    CardPump(const CardPump&) = delete;
    CardPump& operator=(const CardPump&) = delete;

  private:
    std::atomic<bool> stop_{false};
    base::ClockThread thread_;
};

}  // namespace nuvra::testing

#pragma once
// A streaming card on the virtual clock, reached over the host's socket: its time advanced by the test's
// thread (StreamCard), or by a thread of its own (CardPump) so that the card goes on streaming while the
// test's thread waits inside a command. Either way the socket door delivers what came back.
// StreamingCardByCommands: the adapter of such a dual-CX2584x card, opened, with the outside media components
// installed.

#include <atomic>
#include <chrono>
#include <memory>

#include "adapter/tests/adapter_fixture.h"
#include "driver/ks/tests/driver_host.h"
#include "platform/base/clock_threads.h"
#include "platform/devhost/setupapi/testing/test_host.h"
#include "platform/devhost/socket_door.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/outside/media/module.h"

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

class StreamingCardByCommands : public AdapterFixture {
  protected:
    void SetUp() override {
        outside::RegisterOutsideMediaClasses();
        ASSERT_EQ(outside::InstallOutsideMedia(), S_OK);
        Start({Board::DualCx2584x});
        zq2avs::testing::InstallStreams(*host, cards[0]);
        socket = host->ConnectSocket();
        ASSERT_EQ(Open(0), S_OK);
    }
    void TearDown() override {
        StopPump();
        Close(0);
        socket.reset();
        AdapterFixture::TearDown();
    }
    void Stream(int ms) { StreamCard(*host, *socket, ms); }
    void StartPump() { pump = std::make_unique<CardPump>(*host, *socket); }
    void StopPump() { pump.reset(); }
    HRESULT AllState(int action) { return Send(0, NUVRA_CMD_SET_ALL_STATE, &action); }

    FakeIicRegistration iic{fakeBus};
    dshow_test::TempFolder folder;
    std::unique_ptr<devhost::testing::SocketClient> socket;
    std::unique_ptr<CardPump> pump;
};

}  // namespace nuvra::testing

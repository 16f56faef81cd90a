#pragma once
// The driver in the device host on the deterministic kernel, reached only through the socket door: the
// host's end of a socket pair served on the test's thread, the client's end a SocketDoor that pumps it.
// Cards carry the firmware's streams. Waiting moves the virtual clock in small steps, pumping both ends.

#include <gtest/gtest.h>

#include <memory>

#include "driver/ks/tests/driver_fixture.h"
#include "driver/ks/tests/e2e/door_client.h"
#include "hardware/streams/firmware_streams.h"
#include "platform/devhost/admin.h"
#include "platform/devhost/testing/wire_host.h"

namespace zq2avs::testing {

class DoorTest : public ::testing::Test {
  protected:
    void SetUp() override { Boot(DriverOptions()); }
    void Boot(devhost::HostOptions options) {
        machine = std::make_unique<devhost::testing::Machine>(std::move(options));
        ASSERT_EQ(machine->loadStatus(), STATUS_SUCCESS);
        wire = std::make_unique<devhost::testing::WireHost>(machine->host());
        door =
            std::make_unique<devhost::SocketDoor>(wire->TakeClientEnd(), devhost::SocketDoor::Options{
                                                                             .name = "e2e",
                                                                             .pump = [this] { wire->Pump(); },
                                                                         });
        client = std::make_unique<DoorClient>(
            *door, [this](const std::function<bool()>& done) { return Await(done); });
        admin = std::make_unique<devhost::AdminCommands>(machine->host(), [] {});
    }
    void TearDown() override {
        client.reset();
        door.reset();
        wire.reset();
        machine.reset();
        EXPECT_EQ(DriverPoolCount(), 0);
        EXPECT_EQ(kernel::PoolLiveCount(kTagPinContext), 0);
    }

    // A started card of `board` with the firmware's streams.
    DevInst AddCard(hardware::BoardKind board = hardware::BoardKind::DualCx2584x,
                    hardware::FirmwareStreamsConfig config = {}) {
        devhost::CardSpec spec;
        spec.board = board;
        const DevInst card = machine->addCard(spec);
        EXPECT_EQ(Host().cardState(card), devhost::CardState::Started)
            << std::hex << Host().startStatus(card);
        if (card) {
            Host().card(card)->Chip().Install<hardware::FirmwareStreams>(config);
        }
        return card;
    }

    // Pumps the host and the door, then lets 2 ms of virtual time pass, until `done` or 60 s.
    bool Await(const std::function<bool()>& done) {
        for (int i = 0; i < 30000; ++i) {
            wire->Pump();
            door->Poll();
            if (done()) {
                return true;
            }
            Host().runUntil([] { return false; }, std::chrono::milliseconds(2));
        }
        return false;
    }
    // Lets `span` of virtual time pass with both ends served.
    void Pass(base::Duration span) {
        const auto end = Host().clock().Now() + span;
        Await([&] { return Host().clock().Now() >= end; });
    }

    devhost::Host& Host() { return machine->host(); }
    hardware::FirmwareStreams& Streams(DevInst card) {
        return *Host().card(card)->Chip().Find<hardware::FirmwareStreams>();
    }
    DeviceState* State(DevInst card) { return StateOf(Host(), card); }

    std::unique_ptr<devhost::testing::Machine> machine;
    std::unique_ptr<devhost::testing::WireHost> wire;
    std::unique_ptr<devhost::SocketDoor> door;
    std::unique_ptr<DoorClient> client;
    std::unique_ptr<devhost::AdminCommands> admin;
};

}  // namespace zq2avs::testing

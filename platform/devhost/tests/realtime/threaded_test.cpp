/*
 * Runs four client threads against one host in threaded mode, while a releaser thread keeps
 * completing the chip commands the driver holds back. Each client opens its own door, does forty
 * rounds of a chip command and a property read, then leaves a last request behind. The main thread
 * joins the clients, waits for the card's pending count to reach zero and stops the releaser after
 * that. The closing checks want no failed call, no orphan and no live pool block under the request
 * tag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/devhost/testing/machine.h"
#include "platform/kernel/pool.h"
#include "platform/ks/testing/sample_driver.h"

namespace devhost {
namespace {

using Sample = ks::testing::SampleDriver;
using Bytes = std::vector<std::uint8_t>;

Bytes PropertyRequest(const GUID& set, ULONG id, ULONG flags) {
    const KSPROPERTY header{set, id, flags};
    const auto* p = reinterpret_cast<const std::uint8_t*>(&header);
    return {p, p + sizeof header};
}

// The first four bytes hold the block's own length, 220, the next four the command code; the rest
// stays zero.
Bytes HalBlock() {
    Bytes block(220, 0);
    const ULONG size = 220, code = kHalCommandI2c;
    std::memcpy(block.data(), &size, 4);
    std::memcpy(block.data() + 4, &code, 4);
    return block;
}

// Clients on threads of their own against the host in threaded mode; chip commands pend in the driver and
// are completed from another thread, and one client goes away with requests still pending.
TEST(DevhostThreaded, ClientsOnRealThreads) {
    HostOptions options = testing::SampleOptions();
    options.mode = kernel::RunMode::Threaded;
    testing::Machine machine(options);
    const DevInst card = machine.addCard({});
    ASSERT_EQ(machine.host().cardState(card), CardState::Started);
    std::vector<InterfaceInfo> captures;
    ASSERT_EQ(machine.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
    ASSERT_EQ(captures.size(), 1u);
    Sample::PendHalCommands(true);

    std::atomic<bool> stop{false};
    std::thread releaser([&] {
        while (!stop) {
            Sample::ReleaseHalCommands();
            std::this_thread::yield();
        }
    });
    constexpr int kClients = 4;
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            auto door = machine.host().connect({"client " + std::to_string(c)});
            Handle filter = 0;
            if (door->open(captures[0].link, &filter) != STATUS_SUCCESS) {
                ++failures;
                return;
            }
            for (int i = 0; i < kRounds; ++i) {
                Bytes block = HalBlock();
                Bytes level(4);
                if (door->ioctl(filter, IOCTL_HAL_COMMAND, {}, block).status != STATUS_SUCCESS ||
                    door->ioctl(filter, IOCTL_KS_PROPERTY,
                                PropertyRequest(Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET),
                                level)
                            .status != STATUS_SUCCESS) {
                    ++failures;
                }
            }
            // Leave with one request in the driver: it becomes an orphan.
            auto block = std::make_shared<Bytes>(HalBlock());
            RequestId id = 0;
            // The callback holds a share of the block, so the buffer is not tied to this thread's
            // stack and lasts as long as the callback is kept.
            door->startIoctl(
                filter, IOCTL_HAL_COMMAND, {}, *block, [block](IoctlResult) {}, &id);
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    // The releaser must still be running here: the abandoned requests finish through its calls, so
    // stopping it first could leave the count above zero.
    EXPECT_TRUE(machine.runUntil([&] { return machine.host().server().Pending(card) == 0; }));
    stop = true;
    releaser.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(machine.host().server().Orphans(card), 0);
    EXPECT_EQ(kernel::PoolLiveCount(PoolTag("DhIo")), 0);
}

}  // namespace
}  // namespace devhost

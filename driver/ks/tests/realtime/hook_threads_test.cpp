// The device-control hook on real threads: clients wait on GPIO events through their own doors while
// another client releases the waits and each client cancels its own; every request ends exactly once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/core/gpio_state.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/ks/tests/driver_fixture.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The buffer is zero-filled to kGpioBlockBytes and the typed block is copied over its front, so
// sizeof block must not exceed kGpioBlockBytes. The same bytes go in as the command and come back
// with the answer, so each request needs a freshly built one.
Bytes GpioBlock(ULONG operation, ULONG mask) {
    Bytes b(kGpioBlockBytes, 0);
    chip::GpioCommandBlock block{};
    block.header.size = kGpioBlockBytes;
    block.header.command = chip::HAL_CMD_GPIO;
    // A block that nobody answered still reads as pending, which is neither of the statuses the
    // test accepts as a released wait.
    block.header.status = chip::HAL_STATUS_PENDING;
    block.header.timeoutMs = 0xFFFFFFFF;
    block.operation = operation;
    block.mask = mask;
    std::memcpy(b.data(), &block, sizeof block);
    return b;
}

// Reads the answer through memcpy because a byte vector is not a LONG object. The offset is taken
// within HalCommandBlock, so it holds only while that header sits at the very front of
// GpioCommandBlock.
LONG StatusOf(const Bytes& b) {
    LONG status;
    std::memcpy(&status, b.data() + offsetof(chip::HalCommandBlock, status), sizeof status);
    return status;
}

TEST(HookThreads, WaitsReleasedAndCancelledEndOnce) {
    devhost::HostOptions options = testing::DriverOptions();
    options.mode = kernel::RunMode::Threaded;
    {
        devhost::testing::Machine machine(options);
        const devhost::DevInst card = machine.addCard({});
        ASSERT_EQ(machine.host().cardState(card), devhost::CardState::Started);
        std::vector<devhost::InterfaceInfo> captures;
        ASSERT_EQ(machine.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
        ASSERT_FALSE(captures.empty());
        const std::string link = captures[0].link;

        std::atomic<bool> stop{false};
        // The releaser has its own connection and filter handle. An ASSERT inside the lambda
        // returns from the lambda only, so if the open failed the clients would run into their
        // time limits.
        std::thread releaser([&] {
            auto door = machine.host().connect({"releaser"});
            devhost::Handle filter = 0;
            ASSERT_EQ(door->open(link, &filter), STATUS_SUCCESS);
            // One release is not enough: four clients start their waits at unpredictable moments,
            // and a release may come before a wait has begun. The loop therefore repeats until the
            // main thread sets stop.
            while (!stop) {
                Bytes release = GpioBlock(chip::kGpioRelease, 0x10);
                door->ioctl(filter, IOCTL_HAL_COMMAND, {}, release);
                std::this_thread::yield();
            }
            door->close(filter);
        });

        constexpr int kClients = 4;
        constexpr int kRounds = 25;
        std::atomic<int> failures{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                auto door = machine.host().connect({"waiter " + std::to_string(c)});
                devhost::Handle filter = 0;
                if (door->open(link, &filter) != STATUS_SUCCESS) {
                    ++failures;
                    return;
                }
                for (int round = 0; round < kRounds; ++round) {
                    Bytes wait = GpioBlock(chip::kGpioWait, 0x10);
                    std::atomic<int> ends{0};
                    std::atomic<NTSTATUS> result{STATUS_PENDING};
                    devhost::RequestId id = 0;
                    // The buffer, the counter and the result are locals that the request and its
                    // callback use by reference, so the round stays here until the end has been
                    // counted.
                    const NTSTATUS s = door->startIoctl(
                        filter, IOCTL_HAL_COMMAND, {}, wait,
                        [&](devhost::IoctlResult r) {
                            // The result is stored before the count goes up, so a client that sees
                            // ends at 1 also sees the final result.
                            result = r.status;
                            ++ends;
                        },
                        &id);
                    // The door answers a cancelled request itself; the driver's request lives on until the
                    // releaser ends its wait.
                    const bool cancelled = s == STATUS_PENDING && (round + c) % 2 == 0;
                    // Only a request that is still pending is cancelled. Client 0 does so in
                    // rounds 0, 2, 4 and so on, client 1 in rounds 1, 3, 5, so in any round two
                    // clients may cancel while the other two wait for a release.
                    if (cancelled) {
                        door->cancel(id);
                    }
                    // The limit turns a lost completion into a reported failure instead of a hang.
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (ends.load() == 0 && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::yield();
                    }
                    const LONG status = StatusOf(wait);
                    const bool released =
                        result == STATUS_SUCCESS &&
                        (status == chip::HAL_STATUS_WAIT_RELEASED || status == chip::HAL_STATUS_TIMED_OUT);
                    // A cancel races with the releaser, so a cancelled request may end either as
                    // released or as STATUS_CANCELLED. A request that was not cancelled must end
                    // as released.
                    if (ends.load() != 1 || !(released || (cancelled && result == STATUS_CANCELLED))) {
                        ADD_FAILURE() << "client " << c << " round " << round << ": " << ends.load()
                                      << " ends, status " << status << ", start 0x" << std::hex << s;
                        ++failures;
                    }
                }
                door->close(filter);
            });
        }
        for (auto& t : clients) {
            t.join();
        }
        // The orphans of the cancelled requests end with the releases still coming.
        DeviceState* state = testing::StateOf(machine.host(), card);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (HalRequestsPending(state) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        // The releaser may stop only now: without its releases the pending count could not fall to
        // zero.
        stop = true;
        releaser.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(HalRequestsPending(state), 0u);
        EXPECT_EQ(machine.host().removeCard(card), STATUS_SUCCESS);
    }
    // The machine was destroyed at the end of the block above, so whatever the pool still counts
    // here has leaked.
    EXPECT_EQ(testing::DriverPoolCount(), 0);
}

}  // namespace
}  // namespace zq2avs

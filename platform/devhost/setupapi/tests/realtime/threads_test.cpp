// The calls on real threads against a threaded host: clients enumerate, open device files and send chip
// commands at once while another destroys a set they share; nothing is lost or left open.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/devhost/setupapi/testing/probe.h"
#include "platform/devhost/setupapi/testing/test_host.h"
#include "platform/devhost/setupapi/user_side.h"

namespace devhost {
namespace {

constexpr DWORD IOCTL_HAL_COMMAND = 0x220889;
constexpr int kClients = 4;
constexpr int kRounds = 25;

std::vector<std::uint8_t> GpioReadBlock() {
    std::vector<std::uint8_t> block(136, 0);
    // Pairs of byte offset and value. The first puts the block's own size, 136, at offset 0; the
    // last sets bit 0 of the pin mask at offset 124.
    const std::uint32_t words[][2] = {{0, 136}, {4, 61}, {12, 2}, {104, 0xFFFFFFFFu}, {120, 48}, {124, 1}};
    for (const auto& [offset, value] : words) {
        std::memcpy(block.data() + offset, &value, 4);
    }
    return block;
}

TEST(UserSideThreads, ClientsEnumerateAndSendBlocksAtOnce) {
    testing::TestHost host(testing::HostMode::Threaded);
    ASSERT_TRUE(host.Loaded());
    ASSERT_NE(host.AddCard(), 0u);
    ASSERT_NE(host.AddCard({"Kelm Zq2 Audio Companion"}), 0u);
    InstallUserSide();
    const GUID capture = AM_KSCATEGORY_CAPTURE;
    HDEVINFO shared = SetupDiGetClassDevsA(&capture, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);

    std::atomic<int> failures{0};
    std::atomic<int> sharedAnswers{0};
    std::atomic<int> finished{0};
    auto client = [&] {
        for (int round = 0; round < kRounds; ++round) {
            const auto devices = testing::ProbeCategory(capture);
            // The count is checked first so that the index stays in range; round % 2 then takes
            // the two cards in turn, 0, 1, 0, 1 over the rounds.
            if (devices.size() != 2 || devices[round % 2].interfacePaths.empty()) {
                ++failures;
                continue;
            }
            // The shared set answers or is gone, never anything else.
            SP_DEVINFO_DATA record = testing::DeviceRecord();
            if (SetupDiEnumDeviceInfo(shared, 0, &record)) {
                ++sharedAnswers;
            } else if (GetLastError() != ERROR_INVALID_HANDLE) {
                ++failures;
            }
            HANDLE file =
                CreateFileA(devices[round % 2].interfacePaths[0].c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                ++failures;
                continue;
            }
            auto block = GpioReadBlock();
            DWORD returned = 0;
            if (!DeviceIoControl(file, IOCTL_HAL_COMMAND, nullptr, 0, block.data(), 136, &returned,
                                 nullptr)) {
                ++failures;
            }
            CloseHandle(file);
        }
        // Reached even after failed rounds, because continue leaves just the round; the destroyer
        // needs this count to stop waiting.
        ++finished;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back(client);
    }
    std::thread destroyer([&] {
        // Waits for four answers from the shared set, counted over the clients together, so that
        // the destroy tends to land while rounds are still running. The finished count ends the
        // wait when too few answers come, for example when the enumerations fail.
        while (sharedAnswers.load() < kClients && finished.load() < kClients) {
            std::this_thread::yield();
        }
        // Nobody else destroys the set, so this one call must succeed whatever the clients are
        // doing with it.
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(shared));
    });
    // The threads use this function's locals by reference, so they are joined before the checks
    // read the counters and before the locals go.
    for (auto& t : threads) {
        t.join();
    }
    destroyer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(openDeviceFiles().empty());
    EXPECT_EQ(host.OpenHandles(), 0);
}

}  // namespace
}  // namespace devhost

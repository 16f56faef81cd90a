#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/devhost/socket_door.h"
#include "platform/devhost/socket_listener.h"
#include "platform/devhost/testing/machine.h"
#include "platform/kernel/pool.h"
#include "platform/ks/testing/sample_driver.h"

namespace devhost {
namespace {

using Sample = ks::testing::SampleDriver;
using Bytes = std::vector<std::uint8_t>;

Bytes LevelGet() {
    const KSPROPERTY header{Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET};
    const auto* p = reinterpret_cast<const std::uint8_t*>(&header);
    return {p, p + sizeof header};
}

Bytes HalBlock() {
    Bytes block(220, 0);
    const ULONG size = 220, code = kHalCommandI2c;
    std::memcpy(block.data(), &size, 4);
    std::memcpy(block.data() + 4, &code, 4);
    return block;
}

// A private folder for the sockets of one test.
class SocketFolder {
  public:
    SocketFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("zq2-door-" + std::to_string(::getpid()) + "-" + std::to_string(serial_++))) {}
    ~SocketFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string Socket() const { return (path_ / "devhost.sock").string(); }
    const std::filesystem::path& Path() const { return path_; }

  private:
    static inline std::atomic<int> serial_{0};
    std::filesystem::path path_;
};

class DevhostSocket : public ::testing::Test {
  protected:
    DevhostSocket() {
        HostOptions options = testing::SampleOptions();
        options.mode = kernel::RunMode::Threaded;
        machine = std::make_unique<testing::Machine>(options);
        card = machine->addCard({});
        std::vector<InterfaceInfo> captures;
        machine->door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
        link = captures.at(0).link;
    }
    bool WaitFor(const std::function<bool()>& done) {
        return machine->host().runUntil(done, std::chrono::seconds(30));
    }

    SocketFolder folder;
    std::unique_ptr<testing::Machine> machine;
    DevInst card = 0;
    std::string link;
    std::vector<std::string> log;
    std::mutex logMutex;
    SocketListener::Options ListenerOptions() {
        return {.path = folder.Socket(), .log = [this](const std::string& line) {
                    std::lock_guard lock(logMutex);
                    log.push_back(line);
                }};
    }
};

// Clients on threads of their own through the socket; chip commands pend in the driver and are completed
// from another thread; each client leaves with one request still pending.
TEST_F(DevhostSocket, ClientsOnRealThreads) {
    SocketListener listener(machine->host().server(), ListenerOptions());
    struct stat info {};
    ASSERT_EQ(::stat(folder.Socket().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    Sample::PendHalCommands(true);
    std::atomic<bool> stop{false};
    std::thread releaser([&] {
        while (!stop) {
            Sample::ReleaseHalCommands();
            std::this_thread::yield();
        }
    });
    constexpr int kClients = 4;
    constexpr int kRounds = 30;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            SocketDoor door({.path = folder.Socket(), .name = "client " + std::to_string(c)});
            Handle filter = 0;
            if (door.open(link, &filter) != STATUS_SUCCESS) {
                ++failures;
                return;
            }
            std::atomic<int> answered{0};
            std::vector<Bytes> blocks(kRounds, HalBlock());
            for (int i = 0; i < kRounds; ++i) {
                // At most three chip commands of a client in the driver, so four clients stay under the
                // device's limit of pending requests however slowly the releaser runs.
                while (i - answered > 2) {
                    std::this_thread::yield();
                }
                RequestId id = 0;
                // Started and synchronous requests interleave on the one connection.
                door.startIoctl(
                    filter, IOCTL_HAL_COMMAND, {}, blocks[i],
                    [&](IoctlResult r) {
                        if (r.status != STATUS_SUCCESS) {
                            ++failures;
                        }
                        ++answered;
                    },
                    &id);
                Bytes level(4);
                if (door.ioctl(filter, IOCTL_KS_PROPERTY, LevelGet(), level).status != STATUS_SUCCESS) {
                    ++failures;
                }
            }
            while (answered < kRounds) {
                std::this_thread::yield();
            }
            auto block = std::make_shared<Bytes>(HalBlock());
            RequestId id = 0;
            door.startIoctl(
                filter, IOCTL_HAL_COMMAND, {}, *block, [block](IoctlResult) {}, &id);
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(WaitFor([&] { return listener.Clients() == 0; }));
    stop = true;
    releaser.join();
    Sample::ReleaseHalCommands();
    EXPECT_TRUE(WaitFor([&] {
        return machine->host().server().Orphans(card) == 0 && machine->host().server().Pending(card) == 0;
    }));
    std::lock_guard lock(logMutex);
    EXPECT_EQ(std::ranges::count_if(log, [](const std::string& l) { return l.find(" gone: ") != l.npos; }),
              kClients);
}

// Stopping the host tells its clients and fails their pending calls; the next open reaches a new host.
TEST_F(DevhostSocket, StopNoticeAndReconnect) {
    auto listener = std::make_unique<SocketListener>(machine->host().server(), ListenerOptions());
    SocketDoor door({.path = folder.Socket(), .name = "survivor"});
    std::promise<void> stopping;
    door.setStoppingNotice([&] { stopping.set_value(); });
    Handle filter = 0;
    ASSERT_EQ(door.open(link, &filter), STATUS_SUCCESS);
    Sample::PendHalCommands(true);
    Bytes block = HalBlock();
    std::promise<NTSTATUS> pending;
    RequestId id = 0;
    ASSERT_EQ(
        door.startIoctl(
            filter, IOCTL_HAL_COMMAND, {}, block, [&](IoctlResult r) { pending.set_value(r.status); }, &id),
        STATUS_PENDING);
    ASSERT_TRUE(WaitFor([&] { return machine->host().server().Pending(card) == 1; }));
    listener->Stop();
    stopping.get_future().wait();
    EXPECT_EQ(pending.get_future().get(), wire::STATUS_DEVICE_REMOVED);
    Sample::ReleaseHalCommands();
    Bytes level(4);
    EXPECT_EQ(door.ioctl(filter, IOCTL_KS_PROPERTY, LevelGet(), level).status, STATUS_INVALID_HANDLE);

    listener = std::make_unique<SocketListener>(machine->host().server(), ListenerOptions());
    Handle again = 0;
    ASSERT_EQ(door.open(link, &again), STATUS_SUCCESS);
    EXPECT_NE(again, filter);  // the old handle stays dead
    EXPECT_EQ(door.ioctl(filter, IOCTL_KS_PROPERTY, LevelGet(), level).status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(door.ioctl(again, IOCTL_KS_PROPERTY, LevelGet(), level).status, STATUS_SUCCESS);
    Sample::PendHalCommands(false);
}

TEST_F(DevhostSocket, TheSocketsPlaceMustBePrivate) {
    {
        SocketListener first(machine->host().server(), ListenerOptions());
        // A live host keeps its socket.
        EXPECT_THROW(SocketListener(machine->host().server(), ListenerOptions()), std::runtime_error);
    }
    // A stale socket (its host gone without removing it) is replaced.
    const int stale = BindPrivateSocket(folder.Socket(), SOCK_SEQPACKET);
    ::close(stale);
    ASSERT_TRUE(std::filesystem::exists(folder.Socket()));
    { SocketListener replaced(machine->host().server(), ListenerOptions()); }
    // A folder others may enter is refused.
    ::chmod(folder.Path().c_str(), 0755);
    EXPECT_THROW(SocketListener(machine->host().server(), ListenerOptions()), std::runtime_error);
    // No host: no devices.
    SocketDoor lonely({.path = folder.Socket(), .name = "lonely"});
    std::vector<InterfaceInfo> captures;
    EXPECT_EQ(lonely.enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
    EXPECT_TRUE(captures.empty());
    Handle filter = 0;
    EXPECT_EQ(lonely.open(link, &filter), STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
}  // namespace devhost

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/base/shared_time.h"
#include "platform/devhost/socket_door.h"
#include "platform/devhost/socket_listener.h"
#include "platform/devhost/stream_region.h"
#include "platform/devhost/testing/machine.h"
#include "platform/devhost/wire.h"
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
    // A client leaves the listener's count before its session closes on a worker and says so.
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard lock(logMutex);
        return std::ranges::count_if(log, [](const std::string& l) { return l.find(" gone: ") != l.npos; }) ==
               kClients;
    }));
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

NTSTATUS StartRunning(Door& door, Handle pin) {
    const KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        Bytes in(sizeof request), value(sizeof state);
        std::memcpy(in.data(), &request, sizeof request);
        std::memcpy(value.data(), &state, sizeof state);
        if (const NTSTATUS s = door.ioctl(pin, IOCTL_KS_PROPERTY, in, value).status; s != STATUS_SUCCESS) {
            return s;
        }
    }
    return STATUS_SUCCESS;
}

// Frames through the shared slots on real threads: the output pin's timer fills the slots the client keeps
// handing back while the client's writes feed the input pin; the pin clock read across the socket is in
// the machine's monotonic time. The client leaves with frames in flight.
TEST_F(DevhostSocket, StreamsAndClockOnRealThreads) {
    SocketListener listener(machine->host().server(), ListenerOptions());
    Sample::SetStreamPeriodMs(2);
    constexpr int kFrames = 60;
    std::atomic<int> filled{0}, consumed{0}, failures{0};
    {
        auto owned =
            std::make_unique<SocketDoor>(SocketDoor::Options{.path = folder.Socket(), .name = "streamer"});
        SocketDoor& door = *owned;
        Handle filter = 0, out = 0, in = 0, clockPin = 0;
        ASSERT_EQ(door.open(link, &filter), STATUS_SUCCESS);
        ASSERT_EQ(door.createPin(filter, Sample::StreamPinConnect(Sample::kStreamOut, 8192), &out),
                  STATUS_SUCCESS);
        ASSERT_EQ(door.createPin(filter, Sample::StreamPinConnect(Sample::kStreamIn, 8192), &in),
                  STATUS_SUCCESS);
        ASSERT_EQ(door.createPin(filter, Sample::StreamPinConnect(Sample::kClockOut, 8192), &clockPin),
                  STATUS_SUCCESS);
        std::unique_ptr<StreamMapping> outSlots, inSlots;
        ASSERT_EQ(door.attachStream(out, 4, &outSlots), STATUS_SUCCESS);
        ASSERT_EQ(door.attachStream(in, 4, &inSlots), STATUS_SUCCESS);
        ASSERT_EQ(StartRunning(door, out), STATUS_SUCCESS);
        ASSERT_EQ(StartRunning(door, in), STATUS_SUCCESS);

        std::int64_t time = 0, shared = 0;
        ASSERT_EQ(door.clock(clockPin, wire::kClockCorrelatedTime, &time, &shared), STATUS_SUCCESS);
        const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count() / 100;
        EXPECT_LE(shared, now);
        EXPECT_GT(shared, now - 10'000'000);  // within a second, in 100 ns
        // The pin's own time stays in its time base: the sample's is the host's counter plus its offset.
        EXPECT_NEAR(static_cast<double>(time - base::ClockTimeOf(shared)),
                    static_cast<double>(Sample::kClockOffset), 1e6);

        // Each slot goes back to the host as soon as it returns; the done callbacks run on the door's
        // dispatch thread while this thread waits.
        std::function<void(Handle, bool, std::uint32_t)> hand;
        hand = [&](Handle pin, bool write, std::uint32_t slot) {
            wire::StreamHeaderImage header;
            header.size = sizeof header;
            header.slot = slot;
            header.dataUsed = write ? 1000 : 0;
            door.startStreamIo(pin, write, header, {},
                               [&, pin, write, slot](NTSTATUS s, const wire::StreamHeaderImage&,
                                                     std::span<const std::uint8_t>) {
                                   if (s != STATUS_SUCCESS) {
                                       return;  // the pin's end fails what is in flight
                                   }
                                   // The slot is the client's now: a read left a run of the sample's pattern
                                   // in it.
                                   const auto bytes = outSlots->Slot(slot);
                                   if (!write && (bytes[1001] + 251 - bytes[1000]) % 251 != 1) {
                                       ++failures;
                                   }
                                   std::atomic<int>& count = write ? consumed : filled;
                                   if (++count < kFrames) {
                                       hand(pin, write, slot);
                                   }
                               });
        };
        for (std::uint32_t slot = 0; slot < 4; ++slot) {
            std::ranges::fill(inSlots->Slot(slot), std::uint8_t{1});
            hand(out, false, slot);
            hand(in, true, slot);
        }
        EXPECT_TRUE(WaitFor([&] { return filled >= kFrames && consumed >= kFrames; }));
        // Ends what is still in flight before the callbacks' state goes.
        owned.reset();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(WaitFor([&] { return listener.Clients() == 0; }));
    EXPECT_GE(Sample::StreamConsumed().bytes, 1000u * kFrames);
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

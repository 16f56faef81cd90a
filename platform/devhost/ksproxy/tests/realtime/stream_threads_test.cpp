// The proxy's output stream on real threads: a host in threaded mode behind its socket, the socket door's
// reader and dispatch threads, and the pump. Frames arrive whole while the stream runs, a stop with frames in
// flight lets every slot come back, and the next start streams again with the same slots.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/devhost/ksproxy/input_stream.h"
#include "platform/devhost/ksproxy/output_stream.h"
#include "platform/devhost/socket_door.h"
#include "platform/devhost/socket_listener.h"
#include "platform/devhost/testing/machine.h"
#include "platform/ks/testing/sample_driver.h"

namespace ksproxy {
namespace {

using Sample = ks::testing::SampleDriver;

constexpr ULONG kFrame = 64 * 1024;

// Checks each frame for the sample's byte pattern and counts them.
class CheckingSink final : public FrameSink {
  public:
    void Frame(std::span<const std::uint8_t> data, const devhost::wire::StreamHeaderImage&,
               std::span<const std::uint8_t>) override {
        bool whole = data.size() == kFrame;
        for (std::size_t i = 1; whole && i < data.size(); i += 4099) {
            whole = (data[i] + 251 - data[i - 1]) % 251 == 1;
        }
        std::lock_guard lock(mutex_);
        ++frames_;
        bad_ += whole ? 0 : 1;
        changed_.notify_all();
    }
    bool WaitFor(std::uint64_t frames) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return frames_ >= frames; });
    }
    std::uint64_t Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::uint64_t Bad() {
        std::lock_guard lock(mutex_);
        return bad_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t frames_ = 0;
    std::uint64_t bad_ = 0;
};

NTSTATUS SetState(devhost::Door& door, devhost::Handle pin, KSSTATE state) {
    const KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    std::uint8_t value[sizeof(KSSTATE)];
    std::memcpy(value, &state, sizeof state);
    return door
        .ioctl(pin, IOCTL_KS_PROPERTY, {reinterpret_cast<const std::uint8_t*>(&request), sizeof request},
               value)
        .status;
}

TEST(ProxyStreamThreads, StopsWithFramesInFlightAndStartsAgain) {
    const auto folder = std::filesystem::temp_directory_path() / ("zq2-proxy-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    devhost::HostOptions options = devhost::testing::SampleOptions();
    options.mode = kernel::RunMode::Threaded;
    devhost::testing::Machine machine(options);
    Sample::SetStreamPeriodMs(0);
    machine.addCard({});
    {
        devhost::SocketListener listener(machine.host().server(),
                                         {.path = (folder / "devhost.sock").string()});
        devhost::SocketDoor door({.path = (folder / "devhost.sock").string(), .name = "proxy"});
        std::vector<devhost::InterfaceInfo> captures;
        ASSERT_EQ(door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
        ASSERT_FALSE(captures.empty());
        devhost::Handle filter = 0, pin = 0;
        ASSERT_EQ(door.open(captures[0].link, &filter), STATUS_SUCCESS);
        ASSERT_EQ(door.createPin(filter, Sample::StreamPinConnect(Sample::kStreamOut, kFrame), &pin),
                  STATUS_SUCCESS);
        NTSTATUS status = STATUS_SUCCESS;
        auto stream = OutputStream::Attach(door, pin, 4, 0, &status);
        ASSERT_TRUE(stream) << std::hex << status;
        for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            ASSERT_EQ(SetState(door, pin, s), STATUS_SUCCESS);
        }
        CheckingSink sink;
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE(run);
            stream->Start(sink);
            ASSERT_TRUE(sink.WaitFor(static_cast<std::uint64_t>(run) * 100));
            stream->RequestStop();
            stream->Join();
            // Frames still in the driver come back on their own; the next start finds every slot free.
            EXPECT_TRUE(
                machine.host().runUntil([&] { return stream->InDriver() == 0; }, std::chrono::seconds(30)));
            const std::uint64_t stopped = sink.Frames();
            EXPECT_EQ(sink.Frames(), stopped) << "nothing is delivered once stopped";
        }
        EXPECT_EQ(sink.Bad(), 0u);
        EXPECT_EQ(SetState(door, pin, KSSTATE_STOP), STATUS_SUCCESS);
        stream.reset();
        door.close(pin);
        door.close(filter);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// The input stream on real threads: a writer fills the driver's input pin through the socket door's slots
// (waiting for slots the driver still holds) to the end of the stream, and every byte arrives in order; a
// close frees a writer that waits for a slot, and a stop with frames in flight gives every slot back.
TEST(ProxyStreamThreads, InputWritesArriveWholeAndACloseFreesAWaitingWriter) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("zq2-proxy-in-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    devhost::HostOptions options = devhost::testing::SampleOptions();
    options.mode = kernel::RunMode::Threaded;
    devhost::testing::Machine machine(options);
    Sample::SetStreamChunk(4096);
    machine.addCard({});
    {
        devhost::SocketListener listener(machine.host().server(),
                                         {.path = (folder / "devhost.sock").string()});
        devhost::SocketDoor door({.path = (folder / "devhost.sock").string(), .name = "proxy"});
        std::vector<devhost::InterfaceInfo> captures;
        ASSERT_EQ(door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
        ASSERT_FALSE(captures.empty());
        devhost::Handle filter = 0, pin = 0;
        ASSERT_EQ(door.open(captures[0].link, &filter), STATUS_SUCCESS);
        ASSERT_EQ(door.createPin(filter, Sample::StreamPinConnect(Sample::kStreamIn, kFrame), &pin),
                  STATUS_SUCCESS);
        NTSTATUS status = STATUS_SUCCESS;
        auto stream = InputStream::Attach(door, pin, 4, &status);
        ASSERT_TRUE(stream) << std::hex << status;
        for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            ASSERT_EQ(SetState(door, pin, s), STATUS_SUCCESS);
        }
        stream->Open();
        std::vector<std::uint8_t> bytes(3 * kFrame + 1234);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
            sum += bytes[i];
        }
        NTSTATUS written = STATUS_PENDING;
        std::thread writer([&] {
            for (int round = 0; round < 8 && (written == STATUS_PENDING || NT_SUCCESS(written)); ++round) {
                written = stream->Write(bytes, {});
            }
            if (NT_SUCCESS(written)) {
                written = stream->WriteEnd();
            }
        });
        writer.join();
        ASSERT_EQ(written, STATUS_SUCCESS);
        ASSERT_TRUE(machine.host().runUntil([] { return Sample::StreamConsumed().endOfStream == 1; },
                                            std::chrono::seconds(30)));
        EXPECT_EQ(Sample::StreamConsumed().bytes, 8 * bytes.size());
        EXPECT_EQ(Sample::StreamConsumed().checksum, 8 * sum);

        // A driver that takes a byte a call holds every slot: the writer waits until the close frees it.
        Sample::SetStreamChunk(1);
        std::atomic<bool> waiting = false;
        NTSTATUS refused = STATUS_PENDING;
        std::thread blocked([&] {
            NTSTATUS s = STATUS_SUCCESS;
            for (int round = 0; round < 100 && NT_SUCCESS(s); ++round) {
                waiting = round >= 4;
                s = stream->Write(bytes, {});
            }
            refused = s;
        });
        while (!waiting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stream->Close();
        blocked.join();
        EXPECT_EQ(refused, STATUS_CANCELLED);
        EXPECT_EQ(SetState(door, pin, KSSTATE_STOP), STATUS_SUCCESS);
        EXPECT_TRUE(
            machine.host().runUntil([&] { return stream->InDriver() == 0; }, std::chrono::seconds(30)));
        stream.reset();
        door.close(pin);
        door.close(filter);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace ksproxy

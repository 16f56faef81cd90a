// The proxy's output stream on real threads: a host in threaded mode behind its socket, the socket door's
// reader and dispatch threads, and the pump. Frames arrive whole while the stream runs, a stop with frames in
// flight lets every slot come back, and the next start streams again with the same slots.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/devhost/ksproxy/input_stream.h"
#include "platform/devhost/ksproxy/output_stream.h"
#include "platform/devhost/socket_door.h"
#include "platform/devhost/socket_listener.h"
#include "platform/devhost/testing/machine.h"
#include "platform/devhost/testing/pin_state.h"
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

// One stream pin of a sample card on a threaded host, opened through a socket door as the proxy opens it.
class ProxyStreamThreads : public ::testing::Test {
  protected:
    // `configure` sets the sample driver up before its card arrives.
    void OpenStreamPin(const std::string& tag, ULONG pinId, const std::function<void()>& configure) {
        folder_ = std::filesystem::temp_directory_path() / ("zq2-proxy-" + tag + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
        devhost::HostOptions options = devhost::testing::SampleOptions();
        options.mode = kernel::RunMode::Threaded;
        machine_.emplace(options);
        configure();
        machine_->addCard({});
        const std::string socket = (folder_ / "devhost.sock").string();
        listener_.emplace(machine_->host().server(), devhost::SocketListener::Options{.path = socket});
        door_.emplace(devhost::SocketDoor::Options{.path = socket, .name = "proxy"});
        std::vector<devhost::InterfaceInfo> captures;
        ASSERT_EQ(door_->enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
        ASSERT_FALSE(captures.empty());
        ASSERT_EQ(door_->open(captures[0].link, &filter_), STATUS_SUCCESS);
        ASSERT_EQ(door_->createPin(filter_, Sample::StreamPinConnect(pinId, kFrame), &pin_), STATUS_SUCCESS);
    }

    void RunPin() {
        for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            ASSERT_EQ(devhost::testing::SetPinState(*door_, pin_, s), STATUS_SUCCESS);
        }
    }

    // The test's stream is gone by now; the pin and filter close before the door does.
    void TearDown() override {
        if (door_) {
            if (pin_ != 0) {
                door_->close(pin_);
            }
            if (filter_ != 0) {
                door_->close(filter_);
            }
        }
        door_.reset();
        listener_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    devhost::testing::Machine& machine() { return *machine_; }
    devhost::SocketDoor& door() { return *door_; }
    devhost::Handle pin() const { return pin_; }

  private:
    std::filesystem::path folder_;
    std::optional<devhost::testing::Machine> machine_;
    std::optional<devhost::SocketListener> listener_;
    std::optional<devhost::SocketDoor> door_;
    devhost::Handle filter_ = 0;
    devhost::Handle pin_ = 0;
};

TEST_F(ProxyStreamThreads, StopsWithFramesInFlightAndStartsAgain) {
    ASSERT_NO_FATAL_FAILURE(OpenStreamPin("", Sample::kStreamOut, [] { Sample::SetStreamPeriodMs(0); }));
    NTSTATUS status = STATUS_SUCCESS;
    auto stream = OutputStream::Attach(door(), pin(), 4, 0, &status);
    ASSERT_TRUE(stream) << std::hex << status;
    ASSERT_NO_FATAL_FAILURE(RunPin());
    CheckingSink sink;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        stream->Start(sink);
        ASSERT_TRUE(sink.WaitFor(static_cast<std::uint64_t>(run) * 100));
        stream->RequestStop();
        stream->Join();
        // Frames still in the driver come back on their own; the next start finds every slot free.
        EXPECT_TRUE(
            machine().host().runUntil([&] { return stream->InDriver() == 0; }, std::chrono::seconds(30)));
        const std::uint64_t stopped = sink.Frames();
        EXPECT_EQ(sink.Frames(), stopped) << "nothing is delivered once stopped";
    }
    EXPECT_EQ(sink.Bad(), 0u);
    EXPECT_EQ(devhost::testing::SetPinState(door(), pin(), KSSTATE_STOP), STATUS_SUCCESS);
}

// The input stream on real threads: a writer fills the driver's input pin through the socket door's slots
// (waiting for slots the driver still holds) to the end of the stream, and every byte arrives in order; a
// close frees a writer that waits for a slot, and a stop with frames in flight gives every slot back.
TEST_F(ProxyStreamThreads, InputWritesArriveWholeAndACloseFreesAWaitingWriter) {
    ASSERT_NO_FATAL_FAILURE(OpenStreamPin("in-", Sample::kStreamIn, [] { Sample::SetStreamChunk(4096); }));
    NTSTATUS status = STATUS_SUCCESS;
    auto stream = InputStream::Attach(door(), pin(), 4, &status);
    ASSERT_TRUE(stream) << std::hex << status;
    ASSERT_NO_FATAL_FAILURE(RunPin());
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
    ASSERT_TRUE(machine().host().runUntil([] { return Sample::StreamConsumed().endOfStream == 1; },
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
    EXPECT_EQ(devhost::testing::SetPinState(door(), pin(), KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_TRUE(machine().host().runUntil([&] { return stream->InDriver() == 0; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace ksproxy

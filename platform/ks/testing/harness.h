#pragma once
// Test fixture: a deterministic kernel, one simulated PCI function with a physical device, a driver loaded
// from its entry routine (or from a bare device descriptor) and the framework device added and started, with
// helpers that send real requests: opens, pin creates, properties, state changes and raw device controls.

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <chrono>
#include <condition_variable>

#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/ks/frame.h"
#include "platform/ks/ksmedia.h"

namespace ks::testing {

class ConfigSpace : public PciConfigHandler {
  public:
    ConfigSpace(USHORT vendor, USHORT device, USHORT subsystemVendor, USHORT subsystem);
    ULONG ReadConfig(ULONG offset, void* buffer, ULONG length) override;
    ULONG WriteConfig(ULONG offset, const void* buffer, ULONG length) override;

  private:
    UCHAR bytes_[256] = {};
};

// A frame a test sends, over its own heap region, with what came back at its end.
class TestFrame final : public FrameSink {
  public:
    TestFrame(ULONG capacity, ULONG extendedHeaderSize);
    Frame& Get() { return frame_; }

    bool Done() const;
    NTSTATUS Status() const;
    // How many times the sink was called (once, for a sound framework).
    int Completions() const;
    // The header and payload as they came back (valid once done).
    KSSTREAM_HEADER Header() const;
    std::vector<UCHAR> Data() const;
    std::vector<UCHAR> Extended() const;
    // Waits for the end on real threads (a bound keeps a lost frame from hanging); false on the bound.
    bool Wait(std::chrono::milliseconds bound) const;

    void frameCompleted(Frame& frame, NTSTATUS status) override;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    std::shared_ptr<PayloadRegion> region_;
    Frame frame_;
    int completions_ = 0;
    NTSTATUS status_ = STATUS_PENDING;
    KSSTREAM_HEADER header_{};
    std::vector<UCHAR> data_;
    std::vector<UCHAR> extended_;
};

class Harness {
  public:
    struct Options {
        USHORT vendor = 0x1AE7;
        USHORT device = 0x2002;
        USHORT subsystemVendor = 0x1AE7;
        USHORT subsystem = 0x2010;
        bool start = true;
        // Threaded runs the kernel's real threads (realtime tests); requests then complete on them.
        kernel::RunMode mode = kernel::RunMode::Deterministic;
    };

    explicit Harness(PDRIVER_INITIALIZE entry, Options options);
    explicit Harness(PDRIVER_INITIALIZE entry) : Harness(entry, Options{}) {}
    // A driver whose entry only registers the descriptor.
    explicit Harness(const KSDEVICE_DESCRIPTOR& descriptor, Options options);
    explicit Harness(const KSDEVICE_DESCRIPTOR& descriptor) : Harness(descriptor, Options{}) {}
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // The deterministic kernel (deterministic mode only).
    kernel::testing::DeterministicKernel& Kernel() { return *kernel_; }
    PDRIVER_OBJECT Driver();
    PDEVICE_OBJECT Pdo() { return pdo_.Object(); }
    // The framework's functional device, or null when none was added (or it was removed).
    PDEVICE_OBJECT Fdo();
    PKSDEVICE Device();
    NTSTATUS EntryStatus() const { return entryStatus_; }
    NTSTATUS AddStatus() const { return addStatus_; }
    NTSTATUS StartStatus() const { return startStatus_; }

    NTSTATUS Start();
    NTSTATUS Pnp(UCHAR minor);
    NTSTATUS Stop();
    NTSTATUS Remove();
    NTSTATUS Power(UCHAR minor, DEVICE_POWER_STATE state);
    NTSTATUS SystemPower(UCHAR minor, SYSTEM_POWER_STATE state, POWER_ACTION action = PowerActionSleep);

    NTSTATUS OpenFilter(const GUID& reference, PFILE_OBJECT* file);
    NTSTATUS OpenFilter(const std::wstring& name, PFILE_OBJECT* file);
    // A pin over the standard medium (or the one given) with the format bytes after the connect request.
    NTSTATUS CreatePin(PFILE_OBJECT filter, ULONG pinId, std::span<const UCHAR> format, PFILE_OBJECT* pin,
                       const KSPIN_MEDIUM* medium = nullptr);
    NTSTATUS CreatePinRaw(PFILE_OBJECT filter, std::span<const UCHAR> createBytes, PFILE_OBJECT* pin);
    NTSTATUS Close(PFILE_OBJECT file);

    struct Reply {
        NTSTATUS status = STATUS_PENDING;
        ULONG_PTR information = 0;
        std::vector<UCHAR> data;  // the whole output buffer after the request
    };
    // A device control from user mode over buffers the harness owns; a pending request is run to its end.
    Reply Ioctl(PFILE_OBJECT file, ULONG code, std::span<const UCHAR> in, std::vector<UCHAR> out);
    // Starts a device control and leaves it pending; Finished() tells when it completed.
    struct Pending;
    std::shared_ptr<Pending> StartIoctl(PFILE_OBJECT file, ULONG code, std::span<const UCHAR> in,
                                        std::vector<UCHAR> out);
    static bool Finished(const Pending& pending);
    static Reply ReplyOf(const Pending& pending);

    // A property request: the header, then `instance`; the output buffer holds `data` (SET) or zeros.
    Reply Property(PFILE_OBJECT file, const GUID& set, ULONG id, ULONG flags, ULONG outLength,
                   std::span<const UCHAR> instance = {}, std::span<const UCHAR> data = {});
    template <class T>
    NTSTATUS Get(PFILE_OBJECT file, const GUID& set, ULONG id, T& value,
                 std::span<const UCHAR> instance = {}) {
        Reply r = Property(file, set, id, KSPROPERTY_TYPE_GET, sizeof(T), instance);
        if (NT_SUCCESS(r.status)) {
            std::memcpy(&value, r.data.data(), sizeof(T));
        }
        return r.status;
    }
    template <class T>
    NTSTATUS Set(PFILE_OBJECT file, const GUID& set, ULONG id, const T& value) {
        return Property(file, set, id, KSPROPERTY_TYPE_SET, sizeof(T), {},
                        {reinterpret_cast<const UCHAR*>(&value), sizeof(T)})
            .status;
    }
    NTSTATUS SetState(PFILE_OBJECT pin, KSSTATE state);
    KSSTATE State(PFILE_OBJECT pin);

    // Lets queued DPCs, timers and work items run.
    void RunUntilIdle();

    // Frames: a read frame over the pin's framing size (or `capacity`), a write frame with the data and
    // options. Send* leaves the frame with the pin; ReadFrame and WriteFrame also run (or wait) until it
    // ends. The harness keeps every frame alive until it goes.
    std::shared_ptr<TestFrame> SendRead(PFILE_OBJECT pin, ULONG capacity = 0, ULONG extendedHeaderSize = 0);
    std::shared_ptr<TestFrame> SendWrite(PFILE_OBJECT pin, std::span<const UCHAR> data, ULONG options = 0,
                                         ULONG extendedHeaderSize = 0);
    std::shared_ptr<TestFrame> ReadFrame(PFILE_OBJECT pin, ULONG capacity = 0, ULONG extendedHeaderSize = 0);
    std::shared_ptr<TestFrame> WriteFrame(PFILE_OBJECT pin, std::span<const UCHAR> data, ULONG options = 0,
                                          ULONG extendedHeaderSize = 0);
    // Runs (deterministic) or waits (threaded) until the frame ended; false when it did not.
    bool Finish(const TestFrame& frame);
    // A stream-state request (reset begin or end).
    NTSTATUS ResetState(PFILE_OBJECT pin, KSRESET reset);
    // The pin's current framing size, 0 without framing.
    static ULONG FramingSize(PFILE_OBJECT pin);

  private:
    NTSTATUS AddDevice();

    struct ThreadedKernel {
        ThreadedKernel();
        ~ThreadedKernel();
    };
    std::optional<kernel::testing::DeterministicKernel> kernel_;
    std::optional<ThreadedKernel> threaded_;
    ConfigSpace config_;
    kernel::PhysicalDevice pdo_;
    std::unique_ptr<kernel::LoadedDriver> driver_;
    NTSTATUS entryStatus_ = STATUS_UNSUCCESSFUL;
    NTSTATUS addStatus_ = STATUS_UNSUCCESSFUL;
    NTSTATUS startStatus_ = STATUS_UNSUCCESSFUL;
    std::mutex openMutex_;  // realtime tests open and close from several threads
    std::vector<PFILE_OBJECT> open_;
    std::vector<std::shared_ptr<TestFrame>> frames_;
    void Track(PFILE_OBJECT file);
    std::shared_ptr<TestFrame> Send(PFILE_OBJECT pin, ULONG code, std::shared_ptr<TestFrame> frame);
};

// Bytes of a record, for the span arguments.
template <class T>
std::span<const UCHAR> BytesOf(const T& value) {
    return {reinterpret_cast<const UCHAR*>(&value), sizeof(T)};
}

}  // namespace ks::testing

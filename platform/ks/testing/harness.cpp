/*
 * Builds a small simulated machine for driver tests and sends it real requests. The constructor
 * brings up one kernel (deterministic or threaded), then loads the driver, adds its device and
 * starts it; each stage runs only if the one before it succeeded. Opened files go into open_ and
 * sent frames into frames_, both under openMutex_, so the destructor can close what a test left
 * open. Requests and frames complete through callbacks that store the result under a lock; the
 * waiting helpers then run the deterministic kernel or block on a condition variable until that
 * result is there.
 */
#include "platform/ks/testing/harness.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/base/guid.h"
#include "platform/ks/pin.h"

namespace ks::testing {
namespace {

// A driver entry routine has a fixed signature with no room for a context, so the descriptor
// reaches DescriptorEntry through this global. The harness keeps only the pointer; each
// descriptor-based harness overwrites it.
const KSDEVICE_DESCRIPTOR* gDescriptor = nullptr;

NTSTATUS DescriptorEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    return KsInitializeDriver(driver, registryPath, gDescriptor);
}

// kRequestBound limits how long the deterministic kernel is run for one request or frame;
// kThreadedBound limits the blocking waits used with real threads.
constexpr base::Duration kRequestBound = std::chrono::seconds(60);
constexpr auto kThreadedBound = std::chrono::seconds(30);

}  // namespace

// Lays the ids out at the offsets of a PCI type 0 header: vendor at 0, device at 2, subsystem
// vendor at 44, subsystem at 46. Bytes not set here stay zero.
ConfigSpace::ConfigSpace(USHORT vendor, USHORT device, USHORT subsystemVendor, USHORT subsystem) {
    std::memcpy(bytes_ + 0, &vendor, 2);
    std::memcpy(bytes_ + 2, &device, 2);
    bytes_[8] = 1;  // revision
    std::memcpy(bytes_ + 44, &subsystemVendor, 2);
    std::memcpy(bytes_ + 46, &subsystem, 2);
}

ULONG ConfigSpace::ReadConfig(ULONG offset, void* buffer, ULONG length) {
    // Compares length with the space left instead of adding it to offset, because the sum could
    // wrap. A request that does not fit moves nothing at all: offset 250 with length 8 leaves 6
    // bytes, so the answer is 0, not 6.
    if (offset > sizeof bytes_ || length > sizeof bytes_ - offset) {
        return 0;
    }
    std::memcpy(buffer, bytes_ + offset, length);
    return length;
}

ULONG ConfigSpace::WriteConfig(ULONG offset, const void* buffer, ULONG length) {
    if (offset > sizeof bytes_ || length > sizeof bytes_ - offset) {
        return 0;
    }
    std::memcpy(bytes_ + offset, buffer, length);
    return length;
}

Harness::ThreadedKernel::ThreadedKernel() {
    kernel::Executive::Get().StartThreaded();
}

// threaded_ is declared before config_, pdo_ and driver_, so C++ destroys it after them and the
// executive is reset only once they are gone.
Harness::ThreadedKernel::~ThreadedKernel() {
    kernel::Executive::Get().Reset();
}

// The kernel members come first in the class and so are up before the physical device is built.
// When a stage fails, the constructor returns normally and the statuses of the stages not reached
// keep STATUS_UNSUCCESSFUL; a test reads them through the accessors.
Harness::Harness(PDRIVER_INITIALIZE entry, Options options)
    : kernel_(options.mode == kernel::RunMode::Deterministic
                  ? std::optional<kernel::testing::DeterministicKernel>(std::in_place)
                  : std::nullopt),
      threaded_(options.mode == kernel::RunMode::Threaded ? std::optional<ThreadedKernel>(std::in_place)
                                                          : std::nullopt),
      config_(options.vendor, options.device, options.subsystemVendor, options.subsystem),
      pdo_(config_) {
    // Gives each interface a symbolic link made of a fixed prefix, the category GUID as text, a
    // backslash and the reference string.
    pdo_.SetInterfaceNamer([](const GUID& category, const std::wstring& reference) {
        const std::string text = base::FormatGuid(category);
        return L"\\\\?\\ks#card#" + std::wstring(text.begin(), text.end()) + L"\\" + reference;
    });
    entryStatus_ = kernel::LoadedDriver::Load(L"kstest", entry, driver_);
    if (!NT_SUCCESS(entryStatus_)) {
        return;
    }
    addStatus_ = AddDevice();
    if (NT_SUCCESS(addStatus_) && options.start) {
        startStatus_ = Start();
    }
}

// The comma expression stores the descriptor before the delegated constructor runs, and that
// constructor is what loads the driver and calls DescriptorEntry.
Harness::Harness(const KSDEVICE_DESCRIPTOR& descriptor, Options options)
    : Harness((gDescriptor = &descriptor, DescriptorEntry), options) {}

// The frame gets this object as its sink, so a TestFrame must stay at one address until its frame
// has completed; the harness holds them by shared_ptr for that reason.
TestFrame::TestFrame(ULONG capacity, ULONG extendedHeaderSize)
    : region_(MakeHeapRegion(capacity)), frame_(*this, region_, 0, capacity, extendedHeaderSize) {}

// Copies the header, payload and extended header under the lock, so that the getters answer from
// the state at completion and not from the live frame.
void TestFrame::frameCompleted(Frame& frame, NTSTATUS status) {
    std::lock_guard lock(mutex_);
    ++completions_;
    status_ = status;
    header_ = frame.Header();
    // DataUsed comes back from the other side and may exceed the buffer; with a capacity of 100
    // and a DataUsed of 120 only 100 bytes are copied.
    const ULONG used = std::min<ULONG>(header_.DataUsed, frame.Capacity());
    data_.assign(frame.Payload().begin(), frame.Payload().begin() + used);
    extended_.assign(frame.ExtendedHeader().begin(), frame.ExtendedHeader().end());
    ended_.notify_all();
}

bool TestFrame::Done() const {
    std::lock_guard lock(mutex_);
    return completions_ > 0;
}

NTSTATUS TestFrame::Status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

int TestFrame::Completions() const {
    std::lock_guard lock(mutex_);
    return completions_;
}

KSSTREAM_HEADER TestFrame::Header() const {
    std::lock_guard lock(mutex_);
    return header_;
}

std::vector<UCHAR> TestFrame::Data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

std::vector<UCHAR> TestFrame::Extended() const {
    std::lock_guard lock(mutex_);
    return extended_;
}

bool TestFrame::Wait(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a frame that completed earlier returns true at
    // once.
    return ended_.wait_for(lock, bound, [&] { return completions_ > 0; });
}

Harness::~Harness() {
    // Closes the newest file first, so pins go before the filter they were created on. The lock
    // covers only the look at open_, since Close takes the same non-recursive mutex and removes
    // the entry itself.
    for (;;) {
        PFILE_OBJECT last;
        {
            std::lock_guard lock(openMutex_);
            if (open_.empty()) {
                break;
            }
            last = open_.back();
        }
        Close(last);
    }
    // Dispatches queued before the closes release their pins.
    RunUntilIdle();
    // A test may already have removed the device, and a failed load or add never attached one.
    if (Fdo()) {
        Remove();
    }
    if (driver_) {
        driver_->Unload();
    }
}

NTSTATUS Harness::AddDevice() {
    return driver_->AddDevice(pdo_.Object());
}

PDRIVER_OBJECT Harness::Driver() {
    return driver_ ? driver_->Object() : nullptr;
}

PDEVICE_OBJECT Harness::Fdo() {
    return pdo_.Object()->AttachedDevice;
}

PKSDEVICE Harness::Device() {
    return Fdo() ? KsGetDeviceForDeviceObject(Fdo()) : nullptr;
}

NTSTATUS Harness::Start() {
    // Static storage makes both lists all zero, so the device starts with no resources assigned.
    static CM_RESOURCE_LIST raw, translated;
    return kernel::SendStartDevice(pdo_.Object(), &raw, &translated);
}

NTSTATUS Harness::Pnp(UCHAR minor) {
    return kernel::SendPnpIrp(pdo_.Object(), minor);
}

NTSTATUS Harness::Stop() {
    return Pnp(IRP_MN_STOP_DEVICE);
}

NTSTATUS Harness::Remove() {
    return Pnp(IRP_MN_REMOVE_DEVICE);
}

NTSTATUS Harness::Power(UCHAR minor, DEVICE_POWER_STATE state) {
    POWER_STATE s;
    s.DeviceState = state;
    return kernel::SendPowerIrp(pdo_.Object(), minor, DevicePowerState, s);
}

NTSTATUS Harness::SystemPower(UCHAR minor, SYSTEM_POWER_STATE state, POWER_ACTION action) {
    POWER_STATE s;
    s.SystemState = state;
    return kernel::SendPowerIrp(pdo_.Object(), minor, SystemPowerState, s, action);
}

NTSTATUS Harness::OpenFilter(const GUID& reference, PFILE_OBJECT* file) {
    const std::string text = base::FormatGuid(reference);
    return OpenFilter(L"\\" + std::wstring(text.begin(), text.end()), file);
}

NTSTATUS Harness::OpenFilter(const std::wstring& name, PFILE_OBJECT* file) {
    *file = nullptr;
    if (!Fdo()) {
        return STATUS_NO_SUCH_DEVICE;
    }
    const NTSTATUS s = kernel::IoOpen(Fdo(), name, nullptr, nullptr, 0, UserMode, file);
    if (NT_SUCCESS(s)) {
        Track(*file);
    }
    return s;
}

NTSTATUS Harness::CreatePin(PFILE_OBJECT filter, ULONG pinId, std::span<const UCHAR> format,
                            PFILE_OBJECT* pin, const KSPIN_MEDIUM* medium) {
    // The request is one block: the KSPIN_CONNECT at offset 0 and the format bytes directly behind
    // it.
    std::vector<UCHAR> bytes(sizeof(KSPIN_CONNECT) + format.size());
    KSPIN_CONNECT connect{};
    connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    connect.Medium = medium ? *medium : KSPIN_MEDIUM{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    connect.PinId = pinId;
    connect.Priority = {KSPRIORITY_NORMAL, 1};
    std::memcpy(bytes.data(), &connect, sizeof connect);
    if (!format.empty()) {
        std::memcpy(bytes.data() + sizeof connect, format.data(), format.size());
    }
    return CreatePinRaw(filter, bytes, pin);
}

// The create bytes are sent as given, which lets a test send short or malformed requests. The
// filter's file is passed as the related file and the name is empty.
NTSTATUS Harness::CreatePinRaw(PFILE_OBJECT filter, std::span<const UCHAR> createBytes, PFILE_OBJECT* pin) {
    *pin = nullptr;
    const NTSTATUS s = kernel::IoOpen(Fdo(), L"", filter, createBytes.data(),
                                      static_cast<ULONG>(createBytes.size()), UserMode, pin);
    if (NT_SUCCESS(s)) {
        Track(*pin);
    }
    return s;
}

void Harness::Track(PFILE_OBJECT file) {
    std::lock_guard lock(openMutex_);
    open_.push_back(file);
}

NTSTATUS Harness::Close(PFILE_OBJECT file) {
    {
        std::lock_guard lock(openMutex_);
        // Forgets the file before closing it, so the destructor cannot close it a second time. The
        // lock is released before IoClose runs the driver's close code.
        std::erase(open_, file);
    }
    return kernel::IoClose(file);
}

// Owns both buffers of a request as well as its outcome; the mutex guards done and result, which
// the completion callback writes.
struct Harness::Pending {
    std::vector<UCHAR> in;
    std::vector<UCHAR> out;
    mutable std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    IO_STATUS_BLOCK result;
};

std::shared_ptr<Harness::Pending> Harness::StartIoctl(PFILE_OBJECT file, ULONG code,
                                                      std::span<const UCHAR> in, std::vector<UCHAR> out) {
    auto pending = std::make_shared<Pending>();
    pending->in.assign(in.begin(), in.end());
    pending->out = std::move(out);
    // The callback captures the shared pointer by value, so the buffers live until the request
    // completes even if the caller has stopped waiting and dropped its own reference.
    kernel::SendDeviceControl(file, code, pending->in.empty() ? nullptr : pending->in.data(),
                              static_cast<ULONG>(pending->in.size()),
                              pending->out.empty() ? nullptr : pending->out.data(),
                              static_cast<ULONG>(pending->out.size()), UserMode, kernel::Privilege::Ordinary,
                              [pending](const IO_STATUS_BLOCK& result) {
                                  std::lock_guard lock(pending->mutex);
                                  pending->result = result;
                                  pending->done = true;
                                  pending->finished.notify_all();
                              });
    return pending;
}

bool Harness::Finished(const Pending& pending) {
    std::lock_guard lock(pending.mutex);
    return pending.done;
}

Harness::Reply Harness::ReplyOf(const Pending& pending) {
    std::lock_guard lock(pending.mutex);
    // A request that outlived the wait in Ioctl is reported as STATUS_PENDING.
    return {pending.done ? pending.result.Status : STATUS_PENDING, pending.result.Information, pending.out};
}

Harness::Reply Harness::Ioctl(PFILE_OBJECT file, ULONG code, std::span<const UCHAR> in,
                              std::vector<UCHAR> out) {
    auto pending = StartIoctl(file, code, in, std::move(out));
    if (kernel_) {
        if (!Finished(*pending)) {
            kernel_->RunUntil([&] { return Finished(*pending); }, kRequestBound);
        }
    } else {
        // Real threads: the completion comes from another thread; a bound keeps a lost one from hanging.
        std::unique_lock lock(pending->mutex);
        pending->finished.wait_for(lock, kThreadedBound, [&] { return pending->done; });
    }
    return ReplyOf(*pending);
}

Harness::Reply Harness::Property(PFILE_OBJECT file, const GUID& set, ULONG id, ULONG flags, ULONG outLength,
                                 std::span<const UCHAR> instance, std::span<const UCHAR> data) {
    std::vector<UCHAR> request(sizeof(KSPROPERTY) + instance.size());
    const KSPROPERTY header{set, id, flags};
    std::memcpy(request.data(), &header, sizeof header);
    if (!instance.empty()) {
        std::memcpy(request.data() + sizeof header, instance.data(), instance.size());
    }
    std::vector<UCHAR> out(outLength);
    // The value of a SET travels in the output buffer. Data longer than outLength is cut to it,
    // and shorter data leaves zeros behind it.
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), out.size()), out.begin());
    return Ioctl(file, IOCTL_KS_PROPERTY, request, std::move(out));
}

NTSTATUS Harness::SetState(PFILE_OBJECT pin, KSSTATE state) {
    return Set(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, state);
}

KSSTATE Harness::State(PFILE_OBJECT pin) {
    // Get writes the value only on success, so a failed request reads as KSSTATE_STOP.
    KSSTATE state = KSSTATE_STOP;
    Get(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, state);
    return state;
}

void Harness::RunUntilIdle() {
    if (kernel_) {
        kernel_->Exec().RunUntilIdle();
    }
}

ULONG Harness::FramingSize(PFILE_OBJECT pin) {
    auto* target = FileTarget::FromFile(pin);
    if (!target || target->TargetType() != FileTarget::Type::Pin) {
        return 0;
    }
    // Reads the pin's descriptor as it is now, so a framing that the driver replaced through
    // KsEdit while setting the format is the one that counts. Only the first framing item is
    // looked at.
    const KSALLOCATOR_FRAMING_EX* framing = static_cast<Pin*>(target)->Public()->Descriptor->AllocatorFraming;
    return framing ? framing->FramingItem[0].FramingRange.Range.MaxFrameSize : 0;
}

std::shared_ptr<TestFrame> Harness::Send(PFILE_OBJECT pin, ULONG code, std::shared_ptr<TestFrame> frame) {
    {
        std::lock_guard lock(openMutex_);
        // Stored before sending, because the frame may complete during SendFrame and its sink has
        // to exist until then.
        frames_.push_back(frame);
    }
    SendFrame(pin, code, frame->Get());
    return frame;
}

std::shared_ptr<TestFrame> Harness::SendRead(PFILE_OBJECT pin, ULONG capacity, ULONG extendedHeaderSize) {
    // Zero asks for the pin's own frame size, as FramingSize reports it.
    if (capacity == 0) {
        capacity = FramingSize(pin);
    }
    return Send(pin, IOCTL_KS_READ_STREAM, std::make_shared<TestFrame>(capacity, extendedHeaderSize));
}

std::shared_ptr<TestFrame> Harness::SendWrite(PFILE_OBJECT pin, std::span<const UCHAR> data, ULONG options,
                                              ULONG extendedHeaderSize) {
    auto frame = std::make_shared<TestFrame>(static_cast<ULONG>(data.size()), extendedHeaderSize);
    Frame& f = frame->Get();
    std::copy(data.begin(), data.end(), f.Payload().begin());
    f.Header().FrameExtent = static_cast<ULONG>(data.size());
    f.Header().DataUsed = static_cast<ULONG>(data.size());
    f.Header().OptionsFlags = options;
    return Send(pin, IOCTL_KS_WRITE_STREAM, std::move(frame));
}

// The frame is returned even when it did not end within the bound; Done tells the two cases apart.
std::shared_ptr<TestFrame> Harness::ReadFrame(PFILE_OBJECT pin, ULONG capacity, ULONG extendedHeaderSize) {
    auto frame = SendRead(pin, capacity, extendedHeaderSize);
    Finish(*frame);
    return frame;
}

std::shared_ptr<TestFrame> Harness::WriteFrame(PFILE_OBJECT pin, std::span<const UCHAR> data, ULONG options,
                                               ULONG extendedHeaderSize) {
    auto frame = SendWrite(pin, data, options, extendedHeaderSize);
    Finish(*frame);
    return frame;
}

bool Harness::Finish(const TestFrame& frame) {
    if (kernel_) {
        return frame.Done() || kernel_->RunUntil([&] { return frame.Done(); }, kRequestBound);
    }
    return frame.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kThreadedBound));
}

NTSTATUS Harness::ResetState(PFILE_OBJECT pin, KSRESET reset) {
    // Widens the enum to a ULONG so that the input buffer has that type's exact size.
    const ULONG value = reset;
    return Ioctl(pin, IOCTL_KS_RESET_STATE, BytesOf(value), {}).status;
}

}  // namespace ks::testing

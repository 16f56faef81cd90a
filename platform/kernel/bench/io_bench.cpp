// Costs of the kernel's I/O road: a buffered 4 KB device-control IRP beside a 4 KB memcpy, and a work item's
// queue-to-run time on the system worker threads beside a bare condition-variable hand-off.
#include <benchmark/benchmark.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/kernel/executive.h"
#include "platform/kernel/wdm.h"

namespace {

constexpr ULONG kBytes = 4096;
// With METHOD_BUFFERED one system buffer serves both directions: input is copied in before
// dispatch, output copied out on completion. Those copies are what the memcpy benchmark is set
// beside.
constexpr ULONG kBufferedCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Touches no data: the input already lies in the shared buffer, so reporting 4096 in Information
// is enough to have those bytes returned as output.
NTSTATUS Echo(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Information =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the constant and not irp->IoStatus.Status, because the IRP may not be touched once
    // it has been completed.
    return STATUS_SUCCESS;
}

NTSTATUS EchoEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Echo;
    return STATUS_SUCCESS;
}

void BM_BufferedDeviceControl4K(benchmark::State& state) {
    std::unique_ptr<kernel::LoadedDriver> driver;
    kernel::LoadedDriver::Load(L"echo", EchoEntry, driver);
    PDEVICE_OBJECT device;
    IoCreateDevice(driver->Object(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    std::array<UCHAR, kBytes> in{}, out{};
    in.fill(0x5A);
    IO_STATUS_BLOCK iosb;
    for (auto _ : state) {
        // Built anew each round, since completion uses up the IRP. No event is passed, so the loop
        // relies on Echo completing the request before IoCallDriver returns.
        PIRP irp = IoBuildDeviceIoControlRequest(kBufferedCode, device, in.data(), kBytes, out.data(), kBytes,
                                                 FALSE, nullptr, &iosb);
        IoCallDriver(device, irp);
        benchmark::DoNotOptimize(out.data());
    }
    // Guards the measurement: the last byte, out[4095], can hold 0x5A only if the copy reached the
    // end of the zeroed output array.
    if (iosb.Information != kBytes || out[kBytes - 1] != 0x5A) {
        state.SkipWithError("the request did not move 4 KB");
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
    IoDeleteDevice(device);
    driver->Unload();
}
BENCHMARK(BM_BufferedDeviceControl4K);

void BM_Memcpy4K(benchmark::State& state) {
    std::array<UCHAR, kBytes> in{}, out{};
    in.fill(0x5A);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kBytes);
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat memory as changed, so the identical copies cannot be dropped or
        // merged.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_Memcpy4K);

// The routine's side of a round trip: it tells the queueing thread that it ran.
struct HandBack {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by the mutex; the routine sets it and the queueing thread clears it.
    bool ran = false;
};

void SignalRan(PDEVICE_OBJECT, PVOID context) {
    auto& h = *static_cast<HandBack*>(context);
    {
        std::lock_guard lock(h.mutex);
        h.ran = true;
    }
    // Notified after the lock is released, so the woken thread need not block on the mutex at
    // once.
    h.cv.notify_one();
}

void BM_WorkItemQueueToRun(benchmark::State& state) {
    kernel::Executive::Get().StartThreaded();
    std::unique_ptr<kernel::LoadedDriver> driver;
    kernel::LoadedDriver::Load(
        L"worker", [](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }, driver);
    PDEVICE_OBJECT device;
    IoCreateDevice(driver->Object(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    HandBack h;
    for (auto _ : state) {
        IoQueueWorkItem(item, SignalRan, DelayedWorkQueue, &h);
        std::unique_lock lock(h.mutex);
        // The predicate covers both spurious wake-ups and a routine that ran before this wait
        // began.
        h.cv.wait(lock, [&] { return h.ran; });
        h.ran = false;
    }
    kernel::Executive::Get().Reset();  // joins the workers: the item is no longer in use
    IoFreeWorkItem(item);
    IoDeleteDevice(device);
    driver->Unload();
}
// Wall-clock time is used because the work happens on another thread, which this thread's CPU time
// would leave out.
BENCHMARK(BM_WorkItemQueueToRun)->UseRealTime();

// The same round trip between two bare threads: one condition variable each way.
void BM_ConditionVariableHandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable toWorker, toCaller;
    bool request = false, done = false, stop = false;
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            // The wait gives up the mutex while sleeping; the worker holds it at all other times,
            // so the flags need no atomics.
            toWorker.wait(lock, [&] { return request || stop; });
            if (stop) {
                return;
            }
            request = false;
            done = true;
            toCaller.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        request = true;
        toWorker.notify_one();
        toCaller.wait(lock, [&] { return done; });
        done = false;
    }
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the worker cannot miss it between testing its predicate and
        // going to sleep.
        stop = true;
    }
    toWorker.notify_one();
    worker.join();
}
BENCHMARK(BM_ConditionVariableHandOff)->UseRealTime();

}  // namespace

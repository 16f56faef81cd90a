/*
 * Tests how I/O requests travel down a device stack and complete back up, and how device control
 * and file opens present their data to a driver. The first fixture stacks three devices of one
 * driver, steers them by per-device settings and compares a shared log of calls. The second uses a
 * driver that copies what it receives into a global record. Both fixtures finish by checking that
 * the kernel's live object counts are back to zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/kernel/live_counts.h"
#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

// Three devices of one test driver in a stack. Each device's extension says how it treats requests.
struct Behaviour {
    bool forward = true;                        // pass down with a completion routine
    UCHAR routineFlags = SL_INVOKE_ON_SUCCESS;  // when that routine is called
    bool holdInRoutine = false;                 // the routine answers STATUS_MORE_PROCESSING_REQUIRED
    bool pend = false;                          // bottom: complete later from a DPC
    bool cancellable = false;                   // bottom: pend with a cancel routine
    bool leaveCancelRoutine = false;            // bottom: complete at once, forgetting its cancel routine
    NTSTATUS finalStatus = STATUS_SUCCESS;      // bottom: status it completes with
};

// Lives in the memory the kernel allocates with the device. SetUp constructs it in place and
// TearDown destroys it by hand, because its strings and vectors need both.
struct Extension {
    Behaviour behaviour;
    // Null marks the bottom device, the one that completes requests instead of forwarding them.
    PDEVICE_OBJECT lower = nullptr;
    std::vector<std::string>* log = nullptr;
    std::string name;
    KDPC dpc;
    // The request this device keeps between pending or holding it and completing it.
    PIRP held = nullptr;
};

Extension& Ext(PDEVICE_OBJECT d) {
    return *static_cast<Extension*>(d->DeviceExtension);
}

// Completion routine of the forwarding devices. It logs whether the request had pended, then
// either keeps the request or lets completion go on upwards.
NTSTATUS OnComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto& self = *static_cast<Extension*>(context);
    // A question mark would enter the log if the routine were called without its device, and so
    // fail the comparison.
    self.log->push_back(self.name + (device == nullptr ? "?" : "") + " routine " +
                        (irp->PendingReturned ? "pending" : "sync"));
    if (self.behaviour.holdInRoutine) {
        self.held = irp;
        // This answer stops completion at this device. The request stays valid and belongs to
        // whoever completes it again.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    if (irp->PendingReturned) {
        // The pending mark is kept per stack location. Without carrying it up, the device above
        // would see a synchronous completion although the dispatch call had returned
        // STATUS_PENDING.
        IoMarkIrpPending(irp);
    }
    return STATUS_CONTINUE_COMPLETION;
}

void CompleteFromDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto& self = *static_cast<Extension*>(context);
    PIRP irp = self.held;
    // Cleared before completion, because afterwards the request may already be freed.
    self.held = nullptr;
    irp->IoStatus.Status = self.behaviour.finalStatus;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Cancel routines are entered with the cancel spin lock held. It is released at the level saved in
// the request, and before completion, which runs the routines of the devices above.
void CancelBottom(PDEVICE_OBJECT device, PIRP irp) {
    Extension& self = Ext(device);
    self.log->push_back(self.name + " cancel");
    self.held = nullptr;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// The one dispatch routine for the whole stack. Devices with a lower neighbour forward the request
// and return its status unchanged; the bottom device pends it or completes it at once, as its
// settings say.
NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    Extension& self = Ext(device);
    self.log->push_back(self.name + " dispatch");
    const Behaviour& b = self.behaviour;
    if (self.lower) {
        // The copy comes before the routine is set: it clears the next location's control flags,
        // so done afterwards it would disable the routine just registered.
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, OnComplete, &self, (b.routineFlags & SL_INVOKE_ON_SUCCESS) != 0,
                               (b.routineFlags & SL_INVOKE_ON_ERROR) != 0,
                               (b.routineFlags & SL_INVOKE_ON_CANCEL) != 0);
        return IoCallDriver(self.lower, irp);
    }
    if (b.cancellable || b.pend) {
        // Marked before the request is handed to the DPC or the cancel routine, since from then on
        // it can be completed by them. Returning STATUS_PENDING below has to agree with this mark.
        IoMarkIrpPending(irp);
        self.held = irp;
        if (b.cancellable) {
            // No DPC is queued in this case, so cancellation is what ends the request.
            IoSetCancelRoutine(irp, CancelBottom);
        } else {
            KeInsertQueueDpc(&self.dpc, nullptr, nullptr);
        }
        return STATUS_PENDING;
    }
    if (b.leaveCancelRoutine) {
        IoSetCancelRoutine(irp, CancelBottom);
    }
    irp->IoStatus.Status = b.finalStatus;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return b.finalStatus;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto& f : driver->MajorFunction) {
        f = Dispatch;
    }
    return STATUS_SUCCESS;
}

class IrpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kernel::LoadedDriver::Load(L"stacktest", Entry, driver), STATUS_SUCCESS);
        const char* names[] = {"bottom", "middle", "top"};
        PDEVICE_OBJECT below = nullptr;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(IoCreateDevice(driver->Object(), sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0,
                                     FALSE, &devices[i]),
                      STATUS_SUCCESS);
            // The extension arrives as raw memory, so it is constructed in place before its
            // members are assigned.
            auto* ext = new (devices[i]->DeviceExtension) Extension;
            ext->log = &log;
            ext->name = names[i];
            KeInitializeDpc(&ext->dpc, CompleteFromDpc, ext);
            if (below) {
                // Attaching returns the device underneath, which turns this device into a
                // forwarding one.
                ext->lower = IoAttachDeviceToDeviceStack(devices[i], below);
            }
            below = devices[i];
        }
    }
    void TearDown() override {
        // Goes from top to bottom, since a device with another above it cannot be deleted. For i =
        // 2 the middle device is freed of the top one, then the top one is destroyed and deleted.
        for (int i = 2; i >= 0; --i) {
            if (i > 0) {
                IoDetachDevice(devices[i - 1]);
            }
            // The destructor runs before the device is deleted, as that releases the memory it
            // works on.
            Ext(devices[i]).~Extension();
            IoDeleteDevice(devices[i]);
        }
        driver->Unload();
        driver.reset();
        EXPECT_EQ(kernel::CurrentLiveCounts(), kernel::LiveCounts{});
    }
    PDEVICE_OBJECT Top() { return devices[2]; }
    Behaviour& Of(int i) { return Ext(devices[i]).behaviour; }

    kernel::testing::DeterministicKernel k;
    std::unique_ptr<kernel::LoadedDriver> driver;
    std::array<PDEVICE_OBJECT, 3> devices{};
    std::vector<std::string> log;
};

// An IRP of our own with a routine at the top that keeps it.
struct OwnIrp {
    // Records the outcome and stops completion, so the request stays allocated and the test can
    // inspect it and free it with IoFreeIrp.
    static NTSTATUS Keep(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
        auto* self = static_cast<OwnIrp*>(context);
        self->calls++;
        self->sawDevice = device;
        self->status = irp->IoStatus.Status;
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // Three devices need three stack locations. The routine goes into the top device's location
    // before the call moves there. It is given this object's address, so the object must stay in
    // place until the request completes.
    explicit OwnIrp(PDEVICE_OBJECT top) : irp(IoAllocateIrp(top->StackSize, FALSE)) {
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, Keep, this, TRUE, TRUE, TRUE);
    }
    PIRP irp;
    int calls = 0;
    // Starts as a non-null value, so that finding null later proves the routine stored it.
    PDEVICE_OBJECT sawDevice = reinterpret_cast<PDEVICE_OBJECT>(1);
    NTSTATUS status = 0;
};

TEST_F(IrpTest, CompletionRoutinesRunBottomUpByStatus) {
    // Status and flags decide together: a success calls routines with the success flag, an error
    // those with the error flag. In the last row neither flag fits a success, so the log ends at
    // the bottom dispatch.
    struct Row {
        const char* what;
        NTSTATUS status;
        UCHAR middleFlags;
        UCHAR topFlags;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"success, both on success",
         STATUS_SUCCESS,
         SL_INVOKE_ON_SUCCESS,
         SL_INVOKE_ON_SUCCESS,
         {"top dispatch", "middle dispatch", "bottom dispatch", "middle routine sync", "top routine sync"}},
        {"error, only middle on error",
         STATUS_IO_DEVICE_ERROR,
         SL_INVOKE_ON_ERROR,
         SL_INVOKE_ON_SUCCESS,
         {"top dispatch", "middle dispatch", "bottom dispatch", "middle routine sync"}},
        {"success, none on success",
         STATUS_SUCCESS,
         SL_INVOKE_ON_ERROR,
         SL_INVOKE_ON_CANCEL,
         {"top dispatch", "middle dispatch", "bottom dispatch"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        Of(0).finalStatus = row.status;
        Of(1).routineFlags = row.middleFlags;
        Of(2).routineFlags = row.topFlags;
        OwnIrp own(Top());
        EXPECT_EQ(IoCallDriver(Top(), own.irp), row.status);
        EXPECT_EQ(log, row.expected);
        // The creator's routine is registered for success, error and cancel, so it runs in each
        // row, even where both devices' routines are skipped.
        EXPECT_EQ(own.calls, 1);
        EXPECT_EQ(own.sawDevice, nullptr);  // the creator has no device in the stack
        EXPECT_EQ(own.status, row.status);
        IoFreeIrp(own.irp);
    }
}

TEST_F(IrpTest, MoreProcessingRequiredStopsTheWalkUntilTheHolderCompletesAgain) {
    Of(1).holdInRoutine = true;
    Of(2).routineFlags = SL_INVOKE_ON_SUCCESS;
    OwnIrp own(Top());
    IoCallDriver(Top(), own.irp);
    EXPECT_EQ(log.back(), "middle routine sync");
    EXPECT_EQ(own.calls, 0);
    PIRP held = Ext(devices[1]).held;
    ASSERT_EQ(held, own.irp);
    EXPECT_EQ(IoGetCurrentIrpStackLocation(held)->DeviceObject, devices[1]);  // back at the middle device
    // The second completion resumes above the middle device. Its own routine is not called again;
    // the top one and then the creator's are.
    IoCompleteRequest(held, IO_NO_INCREMENT);
    EXPECT_EQ(log.back(), "top routine sync");
    EXPECT_EQ(own.calls, 1);
    IoFreeIrp(own.irp);
}

TEST_F(IrpTest, PendingCompletedFromADpcReachesTheSendersEventAndStatusBlock) {
    Of(0).pend = true;
    Of(0).finalStatus = STATUS_IO_DEVICE_ERROR;
    // The top device keeps its success-only default, so on this error the middle routine is the
    // last one to log.
    Of(1).routineFlags = SL_INVOKE_ON_ERROR;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // A request built this way carries the sender's event and status block. Completion fills in
    // the block, signals the event and frees the request, so the test must not free it.
    PIRP irp =
        IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_NEITHER, FILE_ANY_ACCESS),
                                      Top(), nullptr, 0, nullptr, 0, FALSE, &done, &iosb);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoCallDriver(Top(), irp), STATUS_PENDING);
    // The DPC is queued but has not run, so the request is still outstanding here.
    EXPECT_EQ(KeReadStateEvent(&done), 0);
    k.Exec().RunPending();
    EXPECT_EQ(KeReadStateEvent(&done), 1);
    EXPECT_EQ(iosb.Status, STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(log.back(), "middle routine pending");
    EXPECT_EQ(kernel::CurrentLiveCounts().irps, 0);  // the kernel freed the IRP it built
}

TEST_F(IrpTest, CancelRunsTheRoutineOnceBeforeCompletionAndNeverAfter) {
    Of(0).cancellable = true;
    Of(1).routineFlags = SL_INVOKE_ON_CANCEL;
    OwnIrp own(Top());
    EXPECT_EQ(IoCallDriver(Top(), own.irp), STATUS_PENDING);
    // The cancel routine runs inside this call and completes the request, so the log is final when
    // it returns.
    EXPECT_TRUE(IoCancelIrp(own.irp));
    EXPECT_EQ(log[log.size() - 2], "bottom cancel");
    EXPECT_EQ(log.back(), "middle routine pending");  // invoked for the cancel though the status is an error
    EXPECT_EQ(own.status, STATUS_CANCELLED);
    // The creator's routine kept the request allocated, which is what makes a second cancel on the
    // same pointer legitimate.
    EXPECT_FALSE(IoCancelIrp(own.irp));  // completed: the routine is gone
    EXPECT_EQ(std::count(log.begin(), log.end(), "bottom cancel"), 1);
    IoFreeIrp(own.irp);

    // Completion first: the driver completes leaving its cancel routine set; a late cancel cannot reach it.
    log.clear();
    Of(0).cancellable = false;
    Of(0).leaveCancelRoutine = true;
    OwnIrp second(Top());
    EXPECT_EQ(IoCallDriver(Top(), second.irp), STATUS_SUCCESS);
    EXPECT_EQ(second.calls, 1);
    EXPECT_FALSE(IoCancelIrp(second.irp));
    EXPECT_EQ(std::count(log.begin(), log.end(), "bottom cancel"), 0);
    IoFreeIrp(second.irp);
}

TEST_F(IrpTest, MisuseIsABugCheckNotMemoryDamage) {
    // Completing twice.
    PIRP irp = IoBuildDeviceIoControlRequest(0, Top(), nullptr, 0, nullptr, 0, FALSE, nullptr, nullptr);
    // The stack completes this request and the kernel frees it, so the pointer used in the three
    // checks below is stale. Each use has to be recognised and raise a fault.
    IoCallDriver(Top(), irp);
    EXPECT_THROW(IoCompleteRequest(irp, IO_NO_INCREMENT), kernel::KernelFault);
    // Touching after completion.
    EXPECT_THROW(IoGetNextIrpStackLocation(irp), kernel::KernelFault);
    EXPECT_THROW(IoCancelIrp(irp), kernel::KernelFault);
    // Completing again an IRP its creator got back.
    OwnIrp own(Top());
    IoCallDriver(Top(), own.irp);
    // This request is still allocated, but its walk is finished, which is a different case from
    // the freed one above.
    EXPECT_THROW(IoCompleteRequest(own.irp, IO_NO_INCREMENT), kernel::KernelFault);
    IoFreeIrp(own.irp);
    // Past the last stack location.
    PIRP one = IoAllocateIrp(1, FALSE);
    IoSetNextIrpStackLocation(one);  // now at its only location
    EXPECT_THROW(IoGetNextIrpStackLocation(one), kernel::KernelFault);
    EXPECT_THROW(IoCallDriver(devices[0], one), kernel::KernelFault);
    // Steps back out of the location entered above before the request is freed.
    IoSkipCurrentIrpStackLocation(one);
    IoFreeIrp(one);
    log.clear();
}

// A driver that shows what a device-control request brought and answers a fixed reply.
struct Seen {
    PVOID systemBuffer = nullptr;
    // Copied during the dispatch, because the system buffer does not outlast the request.
    std::vector<UCHAR> systemBytes;
    PMDL mdl = nullptr;
    PVOID mdlAddress = nullptr;
    PVOID type3 = nullptr;
    PVOID userBuffer = nullptr;
    ULONG inLength = 0;
    ULONG outLength = 0;
    bool privileged = false;
};
// Global because dispatch routines get no test context. Each create or device control overwrites
// it, so a test reads it before sending the next request.
Seen gSeen;
// The byte count the driver reports for its reply. Tests set it before sending, and it may exceed
// the output buffer.
ULONG gReplyLength = 0;

// Records where the request's buffers are, writes a pattern to the place the transfer method
// prescribes, and completes. Everything is read before completion, after which the request no
// longer belongs to the driver.
NTSTATUS RecordControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    gSeen = Seen{};
    gSeen.systemBuffer = irp->AssociatedIrp.SystemBuffer;
    gSeen.inLength = s->Parameters.DeviceIoControl.InputBufferLength;
    gSeen.outLength = s->Parameters.DeviceIoControl.OutputBufferLength;
    if (gSeen.systemBuffer && gSeen.inLength) {
        auto* p = static_cast<UCHAR*>(gSeen.systemBuffer);
        gSeen.systemBytes.assign(p, p + gSeen.inLength);
    }
    gSeen.mdl = irp->MdlAddress;
    gSeen.mdlAddress =
        irp->MdlAddress ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority) : nullptr;
    gSeen.type3 = s->Parameters.DeviceIoControl.Type3InputBuffer;
    gSeen.userBuffer = irp->UserBuffer;
    gSeen.privileged = kernel::IsRequestorPrivileged(irp);
    void* reply = nullptr;
    // Buffered requests answer in the system buffer, direct ones through the MDL's mapping, and
    // the remaining method straight into the sender's pointer.
    switch (METHOD_FROM_CTL_CODE(s->Parameters.DeviceIoControl.IoControlCode)) {
        case METHOD_BUFFERED:
            reply = irp->AssociatedIrp.SystemBuffer;
            break;
        case METHOD_IN_DIRECT:
        case METHOD_OUT_DIRECT:
            reply = gSeen.mdlAddress;
            break;
        default:
            reply = irp->UserBuffer;
    }
    // The fill stays within the real output: with a reply of 64 and an output of 4, 4 bytes are
    // written while 64 are reported.
    const ULONG fill = std::min(gReplyLength, gSeen.outLength);
    if (reply) {
        std::memset(reply, 0xAB, fill);
    }
    irp->IoStatus.Information = gReplyLength;  // may claim more than the output holds
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Records the bytes sent along with the open. It refuses the exact name "refuse", without a
// leading backslash, and marks other files through FsContext so that the fixture can see the
// driver accepted them.
NTSTATUS RecordCreate(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    gSeen = Seen{};
    gSeen.inLength = s->Parameters.Create.EaLength;
    auto* p = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    if (p) {
        gSeen.systemBytes.assign(p, p + gSeen.inLength);
    }
    PFILE_OBJECT file = s->FileObject;
    // The name's length is in bytes, so it is divided by the character size; the string is built
    // from that length and not from a terminator.
    const bool refuse =
        std::wstring(file->FileName.Buffer, file->FileName.Length / sizeof(wchar_t)) == L"refuse";
    if (!refuse) {
        file->FsContext = &gSeen;
    }
    irp->IoStatus.Status = refuse ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return refuse ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
}

NTSTATUS Succeed(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS RecordingEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_CREATE] = RecordCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = Succeed;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = RecordControl;
    return STATUS_SUCCESS;
}

class DeviceControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kernel::LoadedDriver::Load(L"recorder", RecordingEntry, driver), STATUS_SUCCESS);
        ASSERT_EQ(IoCreateDevice(driver->Object(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
                  STATUS_SUCCESS);
        const UCHAR create[] = {1, 2, 3};
        ASSERT_EQ(kernel::IoOpen(device, L"\\pin", nullptr, create, 3, UserMode, &file), STATUS_SUCCESS);
        EXPECT_EQ(gSeen.systemBytes, std::vector<UCHAR>({1, 2, 3}));
        EXPECT_EQ(file->FsContext, &gSeen);
        EXPECT_EQ(std::wstring(file->FileName.Buffer, file->FileName.Length / sizeof(wchar_t)), L"\\pin");
    }
    void TearDown() override {
        // The file is closed before the device is deleted, since deleting a device with open files
        // is a fault.
        if (file) {
            EXPECT_EQ(kernel::IoClose(file), STATUS_SUCCESS);
        }
        IoDeleteDevice(device);
        driver->Unload();
        EXPECT_EQ(kernel::CurrentLiveCounts(), kernel::LiveCounts{});
        EXPECT_EQ(kernel::PoolLiveCount(PoolTag("IrpB")), 0);
    }
    // Sends one request and checks that the completion callback and the return value agree. Tests
    // vary the transfer method, buffers, mode and privilege; the rest of the control code is
    // fixed.
    NTSTATUS Send(ULONG method, const void* in, ULONG inLength, void* out, ULONG outLength,
                  KPROCESSOR_MODE mode = KernelMode, kernel::Privilege p = kernel::Privilege::Ordinary) {
        // Starts as pending, so a callback that was not called shows up as a mismatch with a final
        // status.
        NTSTATUS reported = STATUS_PENDING;
        const NTSTATUS answered = kernel::SendDeviceControl(
            file, CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, method, FILE_ANY_ACCESS), in, inLength, out, outLength,
            mode, p, [&](const IO_STATUS_BLOCK& r) { reported = r.Status; });
        EXPECT_EQ(reported, answered);
        return answered;
    }

    kernel::testing::DeterministicKernel k;
    std::unique_ptr<kernel::LoadedDriver> driver;
    PDEVICE_OBJECT device = nullptr;
    PFILE_OBJECT file = nullptr;
};

TEST_F(DeviceControlTest, EachTransferMethodDeliversItsBuffers) {
    const std::array<UCHAR, 4> in{9, 8, 7, 6};
    for (ULONG method : {METHOD_BUFFERED, METHOD_IN_DIRECT, METHOD_OUT_DIRECT, METHOD_NEITHER}) {
        SCOPED_TRACE(method);
        // The array is larger than the 12 bytes declared as output, and the reply is 8. Bytes 0 to
        // 7 must change, while 8 to 15 keep 0x11, both inside and beyond the declared length.
        std::array<UCHAR, 16> out;
        out.fill(0x11);
        gReplyLength = 8;
        ASSERT_EQ(Send(method, in.data(), 4, out.data(), 12), STATUS_SUCCESS);
        EXPECT_EQ(gSeen.inLength, 4u);
        EXPECT_EQ(gSeen.outLength, 12u);
        if (method == METHOD_NEITHER) {
            // With this method the driver gets the sender's own pointers, with no copy and no MDL.
            EXPECT_EQ(gSeen.type3, in.data());
            EXPECT_EQ(gSeen.userBuffer, out.data());
            EXPECT_EQ(gSeen.systemBuffer, nullptr);
            EXPECT_EQ(gSeen.mdl, nullptr);
        } else {
            EXPECT_NE(gSeen.systemBuffer, static_cast<const void*>(in.data()));  // a copy, not the sender's
            EXPECT_EQ(gSeen.systemBytes, std::vector<UCHAR>(in.begin(), in.end()));
        }
        if (method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) {
            ASSERT_NE(gSeen.mdl, nullptr);
            EXPECT_EQ(gSeen.mdlAddress, out.data());  // the MDL describes the sender's own output buffer
        }
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(out[i], i < 8 ? 0xAB : 0x11) << "byte " << i;
        }
    }
}

TEST_F(DeviceControlTest, BufferedCopyBackNeverPassesTheOutputLength) {
    std::array<UCHAR, 8> out;
    out.fill(0x11);
    gReplyLength = 64;  // the driver claims more than the sender's buffer holds
    ASSERT_EQ(Send(METHOD_BUFFERED, nullptr, 0, out.data(), 4), STATUS_SUCCESS);
    // Four bytes were declared: index 3 is the last one that may be written and index 4 the first
    // that must survive.
    EXPECT_EQ(out[3], 0xAB);
    EXPECT_EQ(out[4], 0x11);
    // A length without a buffer is refused, and the callback still reports the same status.
    EXPECT_EQ(Send(METHOD_BUFFERED, nullptr, 4, nullptr, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(DeviceControlTest, PrivilegeFollowsModeAndSenderMark) {
    gReplyLength = 0;
    struct Row {
        KPROCESSOR_MODE mode;
        kernel::Privilege mark;
        bool privileged;
    };
    // Kernel mode is privileged without a mark, whereas a user-mode request needs the mark.
    for (Row row : {Row{KernelMode, kernel::Privilege::Ordinary, true},
                    Row{UserMode, kernel::Privilege::Privileged, true},
                    Row{UserMode, kernel::Privilege::Ordinary, false}}) {
        Send(METHOD_NEITHER, nullptr, 0, nullptr, 0, row.mode, row.mark);
        EXPECT_EQ(gSeen.privileged, row.privileged) << row.mode;
    }
}

TEST_F(DeviceControlTest, FilesKeepTheirDeviceUntilClosed) {
    PFILE_OBJECT refused = nullptr;
    EXPECT_EQ(kernel::IoOpen(device, L"refuse", file, nullptr, 0, UserMode, &refused), STATUS_ACCESS_DENIED);
    EXPECT_EQ(refused, nullptr);
    // The refused open is not counted; the one file left is the fixture's own.
    EXPECT_EQ(kernel::OpenFiles(device), 1);
    PFILE_OBJECT child = nullptr;
    ASSERT_EQ(kernel::IoOpen(device, L"\\child", file, nullptr, 0, UserMode, &child), STATUS_SUCCESS);
    EXPECT_EQ(child->RelatedFileObject, file);
    EXPECT_EQ(kernel::CurrentLiveCounts().files, 2);
    // The attempt faults but leaves the device intact, so the child can still be closed and
    // TearDown can delete the device.
    EXPECT_THROW(IoDeleteDevice(device), kernel::KernelFault);
    EXPECT_EQ(kernel::IoClose(child), STATUS_SUCCESS);
    EXPECT_EQ(kernel::OpenFiles(device), 1);
}

TEST(DeviceStack, DeletingADeviceWithADeviceAboveIsABugCheck) {
    kernel::testing::DeterministicKernel k;
    std::unique_ptr<kernel::LoadedDriver> driver;
    ASSERT_EQ(kernel::LoadedDriver::Load(
                  L"plain", [](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }, driver),
              STATUS_SUCCESS);
    PDEVICE_OBJECT lower, upper;
    IoCreateDevice(driver->Object(), 16, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower);
    IoCreateDevice(driver->Object(), 16, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &upper);
    IoAttachDeviceToDeviceStack(upper, lower);
    // A device on its own needs one stack location, and attaching adds one for the device below.
    EXPECT_EQ(upper->StackSize, 2);
    EXPECT_THROW(IoDeleteDevice(lower), kernel::KernelFault);
    // Unloading is refused while the driver still has devices. Neither failed call changes the
    // stack, so the orderly teardown below can go on.
    EXPECT_THROW(driver->Unload(), kernel::KernelFault);
    IoDetachDevice(lower);
    IoDeleteDevice(upper);
    // A reference keeps the object after deletion.
    PDEVICE_OBJECT ref = IoGetAttachedDeviceReference(lower);
    IoDeleteDevice(lower);
    // Deletion has happened, but the memory remains readable until this last reference is dropped;
    // the pool count then shows that it was released.
    EXPECT_EQ(ref->ReferenceCount, 1);
    ObDereferenceObject(ref);
    EXPECT_EQ(kernel::PoolLiveCount(PoolTag("DevX")), 0);
    driver->Unload();
}

}  // namespace

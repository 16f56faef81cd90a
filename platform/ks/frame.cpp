/*
 * Builds frames over shared payload memory and carries them to a pin as device control requests.
 * The Frame object itself travels as the input buffer, and the receiving side accepts it only
 * after checking the requestor mode, the length and the signature. The Information of the answer
 * decides who reports the end: the framework when it took the frame, otherwise the completion
 * routine here.
 */
#include "platform/ks/frame.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/kernel/driver_object.h"

namespace ks {
namespace {

class HeapRegion final : public PayloadRegion {
  public:
    // The vector zeroes its bytes and is never resized, so Base stays valid as long as the region
    // lives.
    explicit HeapRegion(std::size_t size) : bytes_(size) {}
    UCHAR* Base() override { return bytes_.data(); }
    std::size_t Size() const override { return bytes_.size(); }

  private:
    std::vector<UCHAR> bytes_;
};

}  // namespace

std::shared_ptr<PayloadRegion> MakeHeapRegion(std::size_t size) {
    return std::make_shared<HeapRegion>(size);
}

Frame::Frame(FrameSink& sink, std::shared_ptr<PayloadRegion> region, std::size_t offset, ULONG capacity,
             ULONG extendedHeaderSize)
    : sink_(sink),
      region_(std::move(region)),
      offset_(offset),
      capacity_(capacity),
      blockSize_(sizeof(KSSTREAM_HEADER) + std::size_t{extendedHeaderSize}),
      block_(std::make_unique<UCHAR[]>(blockSize_)) {
    // The capacity is compared with what is left after the offset, because offset plus capacity
    // could wrap; the offset is checked first so the subtraction cannot. In a region of 4096
    // bytes, offset 4000 leaves 96, so a capacity of 100 is a bug check.
    if (!region_ || offset_ > region_->Size() || capacity_ > region_->Size() - offset_) {
        kernel::BugCheck("frame slice outside its payload region");
    }
    Header().Size = static_cast<ULONG>(blockSize_);
}

Frame* FrameOfRequest(PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    // These checks come before Valid reads through the pointer, so a user-mode buffer is not read
    // as a Frame.
    if (irp->RequestorMode != KernelMode ||
        location->Parameters.DeviceIoControl.InputBufferLength != sizeof(Frame)) {
        return nullptr;
    }
    auto* frame = static_cast<Frame*>(location->Parameters.DeviceIoControl.Type3InputBuffer);
    return frame && frame->Valid() ? frame : nullptr;
}

NTSTATUS SendFrame(PFILE_OBJECT pin, ULONG ioControlCode, Frame& frame) {
    // Shared with the completion routine, which may run after this function has returned when the
    // request stays pending.
    auto answer = std::make_shared<std::atomic<NTSTATUS>>(STATUS_PENDING);
    kernel::SendDeviceControl(pin, ioControlCode, &frame, sizeof(Frame), nullptr, 0, KernelMode,
                              kernel::Privilege::Ordinary, [answer, &frame](const IO_STATUS_BLOCK& result) {
                                  answer->store(result.Status);
                                  // A request the framework never took (another driver answered it) still
                                  // ends its frame once.
                                  if (result.Information != kFrameTaken) {
                                      // A success from a driver that did not take the frame is
                                      // turned into a failure, since nothing streamed the frame.
                                      frame.Sink().frameCompleted(frame, NT_SUCCESS(result.Status)
                                                                             ? STATUS_INVALID_DEVICE_REQUEST
                                                                             : result.Status);
                                  }
                              });
    return answer->load();
}

}  // namespace ks

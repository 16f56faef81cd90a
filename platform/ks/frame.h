#pragma once
// Frames: what a host (the device host's door, the test harness) hands a pin as one stream request. A frame
// holds its header block (the native KSSTREAM_HEADER, then the extended header the client declared; the
// header's Size counts both), a slice of a reference-counted payload region, and the sink that hears its end.
//
// The host builds a Frame, fills its header and sends it with SendFrame (IOCTL_KS_READ_STREAM to an output
// pin, IOCTL_KS_WRITE_STREAM to an input pin). The frame must stay alive until its sink is called; the sink
// is called exactly once per frame sent, a refused frame included (then before SendFrame returns), in the
// completing context (a DPC, a work item, the sender's thread), so it must not wait.

#include <atomic>
#include <memory>
#include <span>

#include "platform/ks/ks.h"

namespace ks {

class Frame;

struct FrameSink {
    virtual void frameCompleted(ks::Frame& frame, NTSTATUS status) = 0;

  protected:
    ~FrameSink() = default;
};

// Memory that frames point into (a shared mapping, a heap block); kept alive by every frame that uses it.
class PayloadRegion {
  public:
    virtual ~PayloadRegion() = default;
    virtual UCHAR* Base() = 0;
    virtual std::size_t Size() const = 0;
};

// A region of zeroed heap memory.
std::shared_ptr<PayloadRegion> MakeHeapRegion(std::size_t size);

class Frame {
  public:
    // A frame over bytes [offset, offset + capacity) of the region with a zeroed header block of the native
    // header plus `extendedHeaderSize` bytes (Size set). A slice outside the region is a bug check.
    Frame(FrameSink& sink, std::shared_ptr<PayloadRegion> region, std::size_t offset, ULONG capacity,
          ULONG extendedHeaderSize = 0);
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    KSSTREAM_HEADER& Header() { return *reinterpret_cast<KSSTREAM_HEADER*>(block_.get()); }
    const KSSTREAM_HEADER& Header() const { return *reinterpret_cast<const KSSTREAM_HEADER*>(block_.get()); }
    std::span<UCHAR> HeaderBlock() { return {block_.get(), blockSize_}; }
    std::span<UCHAR> ExtendedHeader() { return HeaderBlock().subspan(sizeof(KSSTREAM_HEADER)); }
    // The frame's own slice of the region.
    std::span<UCHAR> Payload() { return {region_->Base() + offset_, capacity_}; }
    ULONG Capacity() const { return capacity_; }
    FrameSink& Sink() { return sink_; }

    // Framework bookkeeping: a frame is in flight from the framework taking it until just before its sink
    // is called, so a host may send the same frame again once it heard its end.
    bool BeginFlight() { return !inFlight_.exchange(true); }
    void EndFlight() { inFlight_.store(false); }
    bool Valid() const { return signature_ == kSignature; }

  private:
    static constexpr ULONG kSignature = 0x6D617246;  // "Fram"
    ULONG signature_ = kSignature;
    FrameSink& sink_;
    std::shared_ptr<PayloadRegion> region_;
    std::size_t offset_;
    ULONG capacity_;
    std::size_t blockSize_;
    std::unique_ptr<UCHAR[]> block_;
    std::atomic<bool> inFlight_{false};
};

// Sends the frame to a pin's file as one stream request (IOCTL_KS_READ_STREAM or IOCTL_KS_WRITE_STREAM) from
// kernel mode. Answers STATUS_SUCCESS when the pin queued it (its sink hears its end later), else the
// refusal, which the sink has heard already (STATUS_PENDING only when another driver holds the request).
NTSTATUS SendFrame(PFILE_OBJECT pin, ULONG ioControlCode, Frame& frame);

// The Information of a stream request the framework answered: its sink was called or will be.
inline constexpr ULONG_PTR kFrameTaken = 1;

// The frame a stream request carries, or null when the request carries none (a user-mode sender, a wrong
// length).
Frame* FrameOfRequest(PIRP irp);

}  // namespace ks

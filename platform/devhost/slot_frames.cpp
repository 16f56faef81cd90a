#include "platform/devhost/slot_frames.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/devhost/completion.h"
#include "platform/ks/frame.h"
#include "platform/ks/ksmedia.h"

namespace devhost {
namespace {

// The largest frame a pin's framing names, 0 when it names none or does not answer.
std::size_t FramingFrameSize(Connection& connection, Handle pin) {
    const KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
                             KSPROPERTY_TYPE_GET};
    std::vector<std::uint8_t> out(sizeof(KSALLOCATOR_FRAMING_EX));
    struct Answer {
        Completion done;
        NTSTATUS status = STATUS_PENDING;
        std::vector<std::uint8_t> bytes;
    };
    auto answer = std::make_shared<Answer>();
    RequestId id = 0;
    const NTSTATUS s = connection.Ioctl(
        pin, IOCTL_KS_PROPERTY, {reinterpret_cast<const std::uint8_t*>(&request), sizeof request}, out,
        [answer](IoctlResult result, std::span<const std::uint8_t> bytes) {
            answer->status = result.status;
            answer->bytes.assign(bytes.begin(), bytes.end());
            answer->done.Signal();
        },
        &id);
    if (s == STATUS_PENDING && !answer->done.Wait()) {
        connection.Cancel(id);
        return 0;
    }
    if (!answer->done.Done() || answer->status != STATUS_SUCCESS ||
        answer->bytes.size() < sizeof(KSALLOCATOR_FRAMING_EX)) {
        return 0;
    }
    KSALLOCATOR_FRAMING_EX framing;
    std::memcpy(&framing, answer->bytes.data(), sizeof framing);
    return framing.CountItems ? framing.FramingItem[0].FramingRange.Range.MaxFrameSize : 0;
}

// A frame between its hand-over and its end: its end returns the slot and reports.
struct SlotFrame final : ks::FrameSink {
    // The region as the framework sees it; frames keep it alive until they end.
    struct Payload final : ks::PayloadRegion {
        explicit Payload(std::shared_ptr<StreamRegion> r) : region(std::move(r)) {}
        UCHAR* Base() override { return region->Slot(0).data(); }
        std::size_t Size() const override { return region->Bytes(); }
        std::shared_ptr<StreamRegion> region;
    };

    void frameCompleted(ks::Frame& ended, NTSTATUS status) override {
        // The frame owns itself until its end, which may come after its client is gone.
        const std::unique_ptr<SlotFrame> last = std::move(self);
        const KSSTREAM_HEADER& h = ended.Header();
        wire::StreamHeaderImage image;
        image.size = h.Size;
        image.typeSpecificFlags = h.TypeSpecificFlags;
        image.presentationTime = h.PresentationTime.Time;
        image.numerator = h.PresentationTime.Numerator;
        image.denominator = h.PresentationTime.Denominator;
        image.duration = h.Duration;
        image.frameExtent = h.FrameExtent;
        image.dataUsed = std::min<ULONG>(h.DataUsed, ended.Capacity());
        image.slot = slot;
        image.optionsFlags = h.OptionsFlags;
        region->GiveBack(slot);
        done(status, image, ended.ExtendedHeader());
    }

    std::shared_ptr<StreamRegion> region;
    std::uint32_t slot = 0;
    SlotDone done;
    std::unique_ptr<ks::Frame> frame;
    std::unique_ptr<SlotFrame> self;
};

}  // namespace

std::size_t SlotSizeOfPin(Connection& connection, Handle pin) {
    // A pin that names no framing (a tuning-notice input, say) takes frames of one page.
    const std::size_t framing = FramingFrameSize(connection, pin);
    const std::size_t slotSize = StreamRegion::SlotSizeFor(framing ? framing : kStreamPage);
    return slotSize > kMaxSlotBytes ? 0 : slotSize;
}

NTSTATUS SendSlot(PFILE_OBJECT pin, const std::shared_ptr<StreamRegion>& region, bool write,
                  const wire::StreamHeaderImage& image, std::span<const std::uint8_t> extendedHeader,
                  SlotDone done) {
    // The frame's extent is the client's when it names one inside the slot (a notice is as long as its
    // record), else the whole slot. What is written must lie in it; an empty write only ends the stream.
    const std::size_t extent = image.frameExtent != 0 && image.frameExtent <= region->SlotSize()
                                   ? image.frameExtent
                                   : region->SlotSize();
    if (extendedHeader.size() > wire::kMaxExtendedHeader || image.slot >= region->Count() ||
        (write && (image.dataUsed > extent ||
                   (image.dataUsed == 0 && !(image.optionsFlags & wire::kEndOfStreamFlag))))) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!region->TakeFromClient(image.slot)) {
        return STATUS_INVALID_DEVICE_STATE;  // the host holds it already
    }
    auto owned = std::make_unique<SlotFrame>();
    SlotFrame* entry = owned.get();
    entry->region = region;
    entry->slot = image.slot;
    entry->done = std::move(done);
    entry->frame = std::make_unique<ks::Frame>(
        *entry, std::make_shared<SlotFrame::Payload>(region), std::size_t{image.slot} * region->SlotSize(),
        static_cast<ULONG>(region->SlotSize()), static_cast<ULONG>(extendedHeader.size()));
    ks::Frame& frame = *entry->frame;
    KSSTREAM_HEADER& h = frame.Header();
    h.TypeSpecificFlags = image.typeSpecificFlags;
    h.PresentationTime = {image.presentationTime, image.numerator, image.denominator};
    h.Duration = image.duration;
    h.FrameExtent = static_cast<ULONG>(extent);
    h.DataUsed = write ? image.dataUsed : 0;
    h.Data = frame.Payload().data();
    h.OptionsFlags = image.optionsFlags;
    std::ranges::copy(extendedHeader, frame.ExtendedHeader().begin());
    entry->self = std::move(owned);
    // The frame's end (now, when refused, or later) reports and frees it.
    ks::SendFrame(pin, write ? IOCTL_KS_WRITE_STREAM : IOCTL_KS_READ_STREAM, frame);
    return STATUS_PENDING;
}

}  // namespace devhost

/*
 * Implements a complete sample capture driver whose behaviour tests can steer and observe. Static
 * descriptor tables describe one filter with six pins: a video pin, two bridge-like pins, a
 * streaming output that fills frames from a timer or DPC, a streaming input that checksums what it
 * gets, and a pin with its own clock. The dispatch routines log their calls and consult failure
 * settings in one mutex-guarded state, which the SampleDriver functions at the end set, read and
 * reset. DriverEntry registers the tables first and then puts its own device-control hook in front
 * of the framework's handler. That state is process-wide, so it outlives a driver load until Reset
 * clears it.
 */
#include "platform/ks/testing/sample_driver.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <utility>

namespace ks::testing {
namespace {

constexpr ULONG kSampleTag = PoolTag("Smpl");

// What tests set and read: the call log, the forced failures, and the hook's saved handler and
// held requests. Every callback that touches it may run on another thread in threaded mode, hence
// the mutex.
struct State {
    std::mutex mutex;
    std::vector<std::string> log;
    KSSTATE failTo = KSSTATE_STOP;
    NTSTATUS failStep = STATUS_SUCCESS;
    NTSTATUS failFormat = STATUS_SUCCESS;
    bool pendHal = false;
    std::vector<PIRP> heldHal;
    PDRIVER_DISPATCH savedDeviceControl = nullptr;
    ULONG lastForwarded = 0;
};
State& S() {
    static State state;
    return state;
}
// Takes the state mutex, which is not recursive, so callers log before they lock it themselves.
void Note(std::string line) {
    std::lock_guard lock(S().mutex);
    S().log.push_back(std::move(line));
}

// ---- Ranges, mediums, framing
// ------------------------------------------------------------------------------

KS_VIDEO_STREAM_CONFIG_CAPS Caps(const GUID& specifier) {
    KS_VIDEO_STREAM_CONFIG_CAPS caps{};
    caps.guid = specifier;
    caps.VideoStandard = 0x11;
    caps.InputSize = {720, 480};
    caps.MinCroppingSize = caps.MaxCroppingSize = {720, 480};
    caps.CropGranularityX = 8;
    caps.CropGranularityY = 1;
    caps.CropAlignX = 8;
    caps.CropAlignY = 1;
    caps.MinOutputSize = {160, 120};
    caps.MaxOutputSize = {720, 480};
    caps.OutputGranularityX = 8;
    caps.OutputGranularityY = 1;
    // The limits agree with each other: 720 x 480 at 2 bytes per pixel is 691200 bytes or 5529600
    // bits per frame. At 25 frames a second (an interval of 400000 units of 100 ns) that is
    // 138240000 bits, and at a nominal 30 it is 165888000.
    caps.MinFrameInterval = 333667;
    caps.MaxFrameInterval = 400000;
    caps.MinBitsPerSecond = 138240000;
    caps.MaxBitsPerSecond = 165888000;
    return caps;
}

// Describes a 720 x 480 picture of 16 bits per pixel; the image size of 691200 is 720 * 480 * 2
// and must follow if the dimensions change.
KS_BITMAPINFOHEADER Bitmap(ULONG fourcc) {
    return {sizeof(KS_BITMAPINFOHEADER), 720, 480, 1, 16, fourcc, 691200, 0, 0, 0, 0};
}

const KS_DATARANGE_VIDEO kVideoRange = [] {
    KS_DATARANGE_VIDEO r{};
    r.DataRange = {sizeof(KS_DATARANGE_VIDEO),      0, 691200, 0, KSDATAFORMAT_TYPE_VIDEO, MEDIASUBTYPE_YUY2,
                   KSDATAFORMAT_SPECIFIER_VIDEOINFO};
    // VideoIntersect and VideoFormat both rely on this layout: the generic range comes first and
    // the video info header last.
    r.bFixedSizeSamples = 1;
    r.bTemporalCompression = 1;
    r.ConfigCaps = Caps(KSDATAFORMAT_SPECIFIER_VIDEOINFO);
    r.VideoInfoHeader.rcSource = {0, 0, 720, 480};
    r.VideoInfoHeader.dwBitRate = 165888000;
    r.VideoInfoHeader.AvgTimePerFrame = 333667;
    r.VideoInfoHeader.bmiHeader = Bitmap(0x32595559);  // "YUY2"
    return r;
}();

const KS_DATARANGE_VIDEO2 kVideoRange2 = [] {
    KS_DATARANGE_VIDEO2 r{};
    r.DataRange = {sizeof(KS_DATARANGE_VIDEO2),      0, 691200, 0, KSDATAFORMAT_TYPE_VIDEO, MEDIASUBTYPE_UYVY,
                   KSDATAFORMAT_SPECIFIER_VIDEOINFO2};
    r.bFixedSizeSamples = 1;
    r.ConfigCaps = Caps(KSDATAFORMAT_SPECIFIER_VIDEOINFO2);
    r.VideoInfoHeader.rcSource = {0, 0, 720, 480};
    r.VideoInfoHeader.AvgTimePerFrame = 333667;
    r.VideoInfoHeader.dwInterlaceFlags = 5;
    r.VideoInfoHeader.dwPictAspectRatioX = 4;
    r.VideoInfoHeader.dwPictAspectRatioY = 3;
    r.VideoInfoHeader.bmiHeader = Bitmap(0x59565955);  // "UYVY"
    return r;
}();

const KS_DATARANGE_ANALOGVIDEO kAnalogRange = [] {
    KS_DATARANGE_ANALOGVIDEO r{};
    r.DataRange = {
        sizeof(KS_DATARANGE_ANALOGVIDEO),  0, 0, 0, KSDATAFORMAT_TYPE_ANALOGVIDEO, KSDATAFORMAT_SUBTYPE_NONE,
        KSDATAFORMAT_SPECIFIER_ANALOGVIDEO};
    r.AnalogVideoInfo = {{0, 0, 720, 480}, {0, 0, 0, 0}, 720, 480, 333667};
    return r;
}();

const KSDATARANGE_AUDIO kAudioRange = [] {
    KSDATARANGE_AUDIO r{};
    r.DataRange = {
        sizeof(KSDATARANGE_AUDIO),          0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
        KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    r.MaximumChannels = 2;
    r.MinimumBitsPerSample = r.MaximumBitsPerSample = 16;
    r.MinimumSampleFrequency = 32000;
    r.MaximumSampleFrequency = 48000;
    return r;
}();

// The const_cast only satisfies the pointer type the descriptor asks for. The ranges are const
// objects, so nothing may write through these pointers.
const PKSDATARANGE kVideoRanges[] = {const_cast<PKSDATARANGE>(&kVideoRange.DataRange),
                                     const_cast<PKSDATARANGE>(&kVideoRange2.DataRange)};
const PKSDATARANGE kAnalogRanges[] = {const_cast<PKSDATARANGE>(&kAnalogRange.DataRange)};
const PKSDATARANGE kAudioRanges[] = {const_cast<PKSDATARANGE>(&kAudioRange.DataRange)};

const KSPIN_MEDIUM kBridgeMedium{SampleDriver::kMediumSet, 0, 0};

// The video pin's framing before a format is set: exactly 1179648 bytes per frame.
// PinSetDataFormat replaces the size in a private copy, never here.
const KSALLOCATOR_FRAMING_EX kVideoFraming = [] {
    KSALLOCATOR_FRAMING_EX f{};
    f.CountItems = 1;
    f.OutputCompression = {1, 1, 0};
    KS_FRAMING_ITEM& item = f.FramingItem[0];
    item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
    item.Flags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY | KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE;
    item.FileAlignment = FILE_16_BYTE_ALIGNMENT;
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    item.FramingRange.Range = {1179648, 1179648, 1};
    return f;
}();

// ---- Filter and pin dispatch
// -------------------------------------------------------------------------------

NTSTATUS FilterCreate(PKSFILTER, PIRP) {
    Note("filter create");
    return STATUS_SUCCESS;
}
NTSTATUS FilterClose(PKSFILTER, PIRP) {
    Note("filter close");
    return STATUS_SUCCESS;
}
const KSFILTER_DISPATCH kFilterDispatch{FilterCreate, FilterClose, nullptr, nullptr};

NTSTATUS PinCreate(PKSPIN pin, PIRP) {
    Note("create " + std::to_string(pin->Id));
    // A private record that the pin's bag frees.
    void* context = ExAllocatePoolWithTag(NonPagedPool, 32, kSampleTag);
    if (!context) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Once the add succeeds the bag owns the memory, and the null callback means it is freed as
    // plain pool. If the add fails, ownership never passed on and the memory must be freed here.
    if (NTSTATUS s = KsAddItemToObjectBag(pin->Bag, context, nullptr); !NT_SUCCESS(s)) {
        ExFreePoolWithTag(context, kSampleTag);
        return s;
    }
    pin->Context = context;
    return STATUS_SUCCESS;
}
// Frees nothing, because the pin's context belongs to its bag. The streaming output pin shares
// this routine for the same reason.
NTSTATUS PinClose(PKSPIN pin, PIRP) {
    Note("close " + std::to_string(pin->Id));
    return STATUS_SUCCESS;
}

// Accepts a video format whose size matches its range's specifier; a matching format also gets a private
// framing sized to the picture.
NTSTATUS PinSetDataFormat(PKSPIN pin, PKSDATAFORMAT old, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                          const KSATTRIBUTE_LIST*) {
    Note("format " + std::to_string(pin->Id) + (old ? " old" : " new"));
    {
        // A forced failure is returned after the call was logged and before the descriptor is
        // touched, so the log shows the attempt and the pin keeps its framing.
        std::lock_guard lock(S().mutex);
        if (!NT_SUCCESS(S().failFormat)) {
            return S().failFormat;
        }
    }
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    // Only the first video specifier is checked and gets a private framing; a format with another
    // specifier is accepted with the pin's framing as it stands.
    if (format->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO) {
        if (format->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) ||
            range->FormatSize < sizeof(KS_DATARANGE_VIDEO)) {
            return STATUS_UNSUCCESSFUL;
        }
        const auto* video = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format);
        // The order of the two edits matters. The first gives the pin its own descriptor, and the
        // second stores a new framing pointer inside that descriptor; without the first, that
        // store would go to the shared constant kPins table.
        if (NTSTATUS s = KsEdit(pin, &pin->Descriptor, kSampleTag); !NT_SUCCESS(s)) {
            return s;
        }
        if (NTSTATUS s = KsEdit(pin, &pin->Descriptor->AllocatorFraming, kSampleTag); !NT_SUCCESS(s)) {
            return s;
        }
        auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(pin->Descriptor->AllocatorFraming);
        // The picture size becomes both the minimum and the maximum, so a biSizeImage of 691200
        // makes the pin ask for frames of exactly 691200 bytes.
        const ULONG size = video->VideoInfoHeader.bmiHeader.biSizeImage;
        framing->FramingItem[0].PhysicalRange = {size, size, 0};
        framing->FramingItem[0].FramingRange.Range = {size, size, 0};
    }
    return STATUS_SUCCESS;
}

// Logs the pin id and the step, for example "state 0 0>1" for pin 0 going from stop to acquire. A
// forced failure applies to each step that enters failTo, from above or below, until it is changed
// or reset.
NTSTATUS PinSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    Note("state " + std::to_string(pin->Id) + " " + std::to_string(from) + ">" + std::to_string(to));
    std::lock_guard lock(S().mutex);
    if (!NT_SUCCESS(S().failStep) && S().failTo == to) {
        return S().failStep;
    }
    return STATUS_SUCCESS;
}

// The video pins' intersection: the caller's header and video info, checked for size and specifier.
NTSTATUS VideoIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE callerRange, PKSDATARANGE pinRange,
                        ULONG bufferSize, PVOID data, PULONG dataSize) {
    // Nothing is converted here, so both the specifier and the sub-format have to be equal; a
    // caller offering YUY2 gets no match from the UYVY range.
    if (callerRange->Specifier != pinRange->Specifier || callerRange->SubFormat != pinRange->SubFormat) {
        return STATUS_NO_MATCH;
    }
    ULONG size;
    // The caller's range must be long enough to hold the video header that is copied below. A
    // first-kind range that is too short also fails the next test, because the second kind is
    // larger, and so ends as no match.
    if (pinRange->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO &&
        callerRange->FormatSize >= sizeof(KS_DATARANGE_VIDEO)) {
        size = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
    } else if (callerRange->FormatSize >= sizeof(KS_DATARANGE_VIDEO2)) {
        size = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2);
    } else {
        return STATUS_NO_MATCH;
    }
    *dataSize = size;
    // The size has been reported by now, so a caller can ask with an empty buffer, allocate what
    // it is told and ask again.
    if (bufferSize == 0) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < size) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The result takes its first 64 bytes from the pin's range and the rest from the caller's. The
    // caller's header starts at 208: 64 bytes of generic range, 16 bytes of flags and 128 bytes of
    // configuration caps come before it.
    auto* out = static_cast<UCHAR*>(data);
    std::memcpy(out, pinRange, sizeof(KSDATAFORMAT));
    // The copied size is that of a range, which also counts the flags and caps; a format carries
    // only the generic part and the video header.
    reinterpret_cast<PKSDATAFORMAT>(out)->FormatSize = size;
    // The video header sits at the same offset in both range kinds.
    std::memcpy(out + sizeof(KSDATAFORMAT), reinterpret_cast<const UCHAR*>(callerRange) + 208,
                size - sizeof(KSDATAFORMAT));
    return STATUS_SUCCESS;
}

// The process entry is null, so this pin can be created, given a format and moved through its
// states, but does no work on frames.
const KSPIN_DISPATCH kVideoDispatch{PinCreate,         PinClose, nullptr, nullptr, PinSetDataFormat,
                                    PinSetDeviceState, nullptr,  nullptr, nullptr, nullptr};

// ---- Vendor properties
// -------------------------------------------------------------------------------------

std::atomic<LONG> gLevel = SampleDriver::kLevelDefault;

NTSTATUS GetLevel(PIRP, PKSIDENTIFIER, PVOID data) {
    const LONG level = gLevel.load();
    std::memcpy(data, &level, sizeof level);
    return STATUS_SUCCESS;
}
NTSTATUS SetLevel(PIRP, PKSIDENTIFIER, PVOID data) {
    LONG value;
    std::memcpy(&value, data, sizeof value);
    // Enforces the same rule that kLevelRange publishes, so the two must change together: 40 and
    // -100 are accepted, while 45 and 110 are refused and leave the stored level alone.
    if (value < -100 || value > 100 || value % 10 != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    gLevel = value;
    return STATUS_SUCCESS;
}
// A retired item with the level's id further down the table: never reached.
NTSTATUS GetRetired(PIRP, PKSIDENTIFIER, PVOID) {
    return STATUS_UNSUCCESSFUL;
}

constexpr char kName[] = "Sample capture";
NTSTATUS GetName(PIRP irp, PKSIDENTIFIER, PVOID data) {
    const ULONG out = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    // Set before the length checks, so both failures also tell the caller the size needed: 15
    // bytes, the 14 characters and the terminating zero.
    irp->IoStatus.Information = sizeof kName;
    if (out == 0) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (out < sizeof kName) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(data, kName, sizeof kName);
    return STATUS_SUCCESS;
}
NTSTATUS GetPartial(PIRP, PKSIDENTIFIER, PVOID data) {
    const ULONG first = 0xA5A5A5A5;
    std::memcpy(data, &first, sizeof first);  // the other 12 bytes are left as they came
    return STATUS_SUCCESS;
}
std::atomic<int> gTriggers = 0;
NTSTATUS SetTrigger(PIRP, PKSIDENTIFIER, PVOID) {
    ++gTriggers;
    return STATUS_SUCCESS;
}

const KSPROPERTY_STEPPING_LONG kLevelRange[] = {{10, 0, {-100, 100}}};
const LONG kLevelDefaultValue = SampleDriver::kLevelDefault;
// Two descriptions of the level for callers that ask about its values: a range from -100 to 100 in
// steps of 10, and the default value.
const KSPROPERTY_MEMBERSLIST kLevelMembers[] = {
    {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, kLevelRange},
    {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &kLevelDefaultValue},
};
const KSPROPERTY_VALUES kLevelValues{{KSPROPTYPESETID_General, VT_I4, 0}, 2, kLevelMembers};

// Order matters, since the level id appears twice and the first item is the one that answers. The
// name item declares a minimum of 0 data bytes, so that GetName itself can answer the size query.
// The partial item demands an extra ULONG of input after the property header and 16 bytes of
// output.
const KSPROPERTY_ITEM kVendorItems[] = {
    {SampleDriver::kLevel, GetLevel, sizeof(KSPROPERTY), sizeof(LONG), SetLevel, &kLevelValues},
    {SampleDriver::kName, GetName, sizeof(KSPROPERTY), 0},
    {SampleDriver::kPartial, GetPartial, sizeof(KSPROPERTY) + sizeof(ULONG), 16},
    {SampleDriver::kTrigger, nullptr, sizeof(KSPROPERTY), 0, SetTrigger},
    {SampleDriver::kLevel, GetRetired, sizeof(KSPROPERTY), sizeof(LONG)},
};
// A second table entry for the vendor set further down: the first one found answers.
const KSPROPERTY_ITEM kShadowItems[] = {{SampleDriver::kLevel, GetRetired, sizeof(KSPROPERTY), sizeof(LONG)}};
// The item names neither a get nor a set handler; the property is declared in the table and
// nothing more.
const KSPROPERTY_ITEM kDeclaredOnlyItems[] = {{0, nullptr, sizeof(KSPROPERTY), sizeof(ULONG)}};

const KSPROPERTY_SET kFilterSets[] = {
    {&SampleDriver::kVendorSet, static_cast<ULONG>(std::size(kVendorItems)), kVendorItems, 0, nullptr},
    {&SampleDriver::kDeclaredOnlySet, 1, kDeclaredOnlyItems, 0, nullptr},
    {&SampleDriver::kVendorSet, 1, kShadowItems, 0, nullptr},
};
const KSAUTOMATION_TABLE kFilterAutomation{DEFINE_KSAUTOMATION_PROPERTIES(kFilterSets),
                                           DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};

ULONG gPinValue = 7;
NTSTATUS GetPinValue(PIRP, PKSIDENTIFIER, PVOID data) {
    std::memcpy(data, &gPinValue, sizeof gPinValue);
    return STATUS_SUCCESS;
}
const KSPROPERTY_ITEM kPinItems[] = {{0, GetPinValue, sizeof(KSPROPERTY), sizeof(ULONG)}};
const KSPROPERTY_SET kPinSets[] = {{&SampleDriver::kPinSet, 1, kPinItems, 0, nullptr}};
const KSAUTOMATION_TABLE kPinAutomation{DEFINE_KSAUTOMATION_PROPERTIES(kPinSets),
                                        DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};

// ---- Streaming pins
// ----------------------------------------------------------------------------------------

const KSDATARANGE kStreamRange{sizeof(KSDATARANGE),         0,         0,        0,
                               SampleDriver::kStreamFormat, GUID_NULL, GUID_NULL};
// The range leaves sub-format and specifier as GUID_NULL, which format matching treats as a
// wildcard, so only the major type ties a format to these pins.
const PKSDATARANGE kStreamRanges[] = {const_cast<PKSDATARANGE>(&kStreamRange)};

// Shared by the streaming output and input pins. A pin whose format asks for another size edits
// its own copy in StreamSetDataFormat, so one pin's size never shows up on the other.
const KSALLOCATOR_FRAMING_EX kStreamFraming = [] {
    KSALLOCATOR_FRAMING_EX f{};
    f.CountItems = 1;
    f.OutputCompression = {1, 1, 0};
    KS_FRAMING_ITEM& item = f.FramingItem[0];
    item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
    item.Flags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY;
    item.Frames = 4;
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    item.FramingRange.Range = {SampleDriver::kDefaultFrameSize, SampleDriver::kDefaultFrameSize, 0};
    return f;
}();

// Milliseconds between taking a frame and filling it; at zero or below the fill is queued as a DPC
// at once.
std::atomic<LONG> gStreamPeriodMs = 0;
// The most bytes StreamInProcess consumes in one call.
std::atomic<ULONG> gStreamChunk = 1000;

// The bytes the output pin copies from: a run of i % 251, long enough for any offset of the largest frame.
constexpr std::size_t kPatternModulus = 251;
const std::vector<UCHAR>& Pattern() {
    static const std::vector<UCHAR> pattern = [] {
        // The extra 251 bytes are room for the starting offset, which is at most 250: a 4 MiB
        // frame can begin at any offset and still end inside the table.
        std::vector<UCHAR> p((4u << 20) + kPatternModulus);
        for (std::size_t i = 0; i < p.size(); ++i) {
            p[i] = static_cast<UCHAR>(i % kPatternModulus);
        }
        return p;
    }();
    return pattern;
}

// Per-pin state of the streaming output, allocated from nonpaged pool because a DPC uses it. The
// spin lock guards held, attempt, sequence and clock. A non-null held means one frame is out for
// filling, and there is never more than one.
struct StreamOutContext {
    KSPIN_LOCK lock;
    KTIMER timer;
    KDPC dpc;
    PKSPIN pin = nullptr;
    PKSSTREAM_POINTER held = nullptr;
    bool attempt = false;
    std::uint64_t sequence = 0;
    PIKSREFERENCECLOCK clock = nullptr;
};

// Placement new built the object in pool memory, so the destructor has to be called by hand before
// the memory goes back. The pin's bag calls this, as does a create that could not hand the object
// to the bag.
void FreeStreamOut(PVOID item) {
    auto* context = static_cast<StreamOutContext*>(item);
    context->~StreamOutContext();
    ExFreePoolWithTag(context, kSampleTag);
}

// Runs as the DPC of the timer or of a direct queue: it fills the held frame, gives it back to the
// framework, and then asks for processing again so that StreamOutProcess can take the next frame.
void FillHeld(PKDPC, PVOID deferred, PVOID, PVOID) {
    auto* context = static_cast<StreamOutContext*>(deferred);
    KIRQL irql;
    KeAcquireSpinLock(&context->lock, &irql);
    PKSSTREAM_POINTER sp = context->held;
    if (!sp) {
        KeReleaseSpinLock(&context->lock, irql);
        return;
    }
    const ULONG n = sp->OffsetOut.Remaining;
    // The start moves on by one byte per frame, so a reader can tell lost or repeated frames:
    // frame 0 begins 0, 1, 2, frame 1 begins 1, 2, 3, and frame 251 begins with 0 again.
    std::memcpy(sp->OffsetOut.Data, Pattern().data() + context->sequence % kPatternModulus, n);
    ++context->sequence;
    KSSTREAM_HEADER* header = sp->StreamHeader;
    if (context->clock) {
        header->PresentationTime = {context->clock->GetTime(), 1, 1};
        header->Duration = 333667;
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    }
    // The lock is released around the calls into the framework, while held stays set. A process
    // call that arrives in between therefore sees the pin as busy and does not take the same frame
    // again.
    KeReleaseSpinLock(&context->lock, irql);
    // Marks all n output bytes as used and moves the leading edge past the frame; the input offset
    // does not apply to an output pin.
    KsStreamPointerAdvanceOffsets(sp, 0, n, TRUE);
    KsStreamPointerUnlock(sp, FALSE);
    KeAcquireSpinLock(&context->lock, &irql);
    // Cleared only after the frame has been advanced and unlocked, so the next process call finds
    // the leading edge on a new frame. The attempt flag is taken in the same locked step, so a
    // request made until then is not lost.
    context->held = nullptr;
    const bool attempt = std::exchange(context->attempt, false);
    PKSPIN pin = context->pin;
    KeReleaseSpinLock(&context->lock, irql);
    if (attempt) {
        // TRUE asks for asynchronous processing, so the process routine is not run from inside
        // this call.
        KsPinAttemptProcessing(pin, TRUE);
    }
}

NTSTATUS StreamOutCreate(PKSPIN pin, PIRP) {
    Note("create " + std::to_string(pin->Id));
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(StreamOutContext), kSampleTag);
    if (!memory) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* context = new (memory) StreamOutContext;
    // The lock, timer and DPC have to be initialised before the pin can process, and the DPC gets
    // the context as its argument.
    KeInitializeSpinLock(&context->lock);
    KeInitializeTimer(&context->timer);
    KeInitializeDpc(&context->dpc, FillHeld, context);
    context->pin = pin;
    // From here the bag owns the context and frees it through FreeStreamOut after the pin closes;
    // on failure the call below does the same directly.
    if (NTSTATUS s = KsAddItemToObjectBag(pin->Bag, context, FreeStreamOut); !NT_SUCCESS(s)) {
        FreeStreamOut(context);
        return s;
    }
    pin->Context = context;
    return STATUS_SUCCESS;
}

// Only takes a frame and schedules its fill; FillHeld does the rest. STATUS_PENDING stops the
// framework from calling again straight away, and the attempt made after the fill restarts it.
NTSTATUS StreamOutProcess(PKSPIN pin) {
    auto* context = static_cast<StreamOutContext*>(pin->Context);
    KIRQL irql;
    KeAcquireSpinLock(&context->lock, &irql);
    // A frame is still waiting for its fill. The flag makes that fill ask for processing once it
    // is done.
    if (context->held) {
        context->attempt = true;
        KeReleaseSpinLock(&context->lock, irql);
        return STATUS_PENDING;
    }
    KeReleaseSpinLock(&context->lock, irql);
    PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    // No frame is queued, so there is nothing to hold or schedule.
    if (!sp) {
        return STATUS_SUCCESS;
    }
    // The frame is published and its fill scheduled under one lock, so a stop sees either both or
    // neither. The attempt flag is set up front, which makes each fill lead to the next frame.
    KeAcquireSpinLock(&context->lock, &irql);
    context->held = sp;
    context->attempt = true;
    const LONG period = gStreamPeriodMs.load();
    if (period > 0) {
        KeSetTimer(&context->timer, RelativeMs(period), &context->dpc);
    } else {
        KeInsertQueueDpc(&context->dpc, nullptr, nullptr);
    }
    KeReleaseSpinLock(&context->lock, irql);
    return STATUS_PENDING;
}

NTSTATUS StreamOutSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    Note("state " + std::to_string(pin->Id) + " " + std::to_string(from) + ">" + std::to_string(to));
    auto* context = static_cast<StreamOutContext*>(pin->Context);
    // Only the step up from stop prepares a run. Coming down from pause to acquire keeps the clock
    // and the sequence, so the pattern goes on where it was.
    if (to == KSSTATE_ACQUIRE && from == KSSTATE_STOP) {
        PIKSREFERENCECLOCK clock = nullptr;
        if (!NT_SUCCESS(KsPinGetReferenceClockInterface(pin, &clock))) {
            clock = nullptr;  // no time base: frames go without time stamps
        }
        KIRQL irql;
        KeAcquireSpinLock(&context->lock, &irql);
        context->clock = clock;
        context->sequence = 0;
        KeReleaseSpinLock(&context->lock, irql);
    } else if (to == KSSTATE_STOP) {
        KIRQL irql;
        KeAcquireSpinLock(&context->lock, &irql);
        // The fill can be waiting in two places: behind the timer, or already in the DPC queue. If
        // either call catches it, it will not run and this routine takes over the frame. If
        // neither does, the fill is running or over, and held is left to it.
        const bool stopped = KeCancelTimer(&context->timer) || KeRemoveQueueDpc(&context->dpc);
        PKSSTREAM_POINTER held = stopped ? std::exchange(context->held, nullptr) : nullptr;
        PIKSREFERENCECLOCK clock = std::exchange(context->clock, nullptr);
        KeReleaseSpinLock(&context->lock, irql);
        if (held) {
            // Gives the frame up unfilled; FALSE leaves it in the queue instead of ejecting it.
            KsStreamPointerUnlock(held, FALSE);
        }
        // A fill the cancel came too late for ends its frame itself; it must be over before the pin closes.
        KeFlushQueuedDpcs();
        // The pointer was taken out under the lock, so no later fill can read it. This returns the
        // reference obtained on the step to acquire.
        if (clock) {
            clock->Release();
        }
    }
    return STATUS_SUCCESS;
}

// A frame size from the format's sample size: the pin's own framing.
NTSTATUS StreamSetDataFormat(PKSPIN pin, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE*,
                             const KSATTRIBUTE_LIST*) {
    const ULONG size = pin->ConnectionFormat->SampleSize;
    // Zero means that the format states no size. The default size needs no edit either, because
    // the shared framing already holds it.
    if (size == 0 || size == SampleDriver::kDefaultFrameSize) {
        return STATUS_SUCCESS;
    }
    // The descriptor is made private first, as the second edit writes into it; the constant tables
    // stay unchanged for other pins.
    if (NTSTATUS s = KsEdit(pin, &pin->Descriptor, kSampleTag); !NT_SUCCESS(s)) {
        return s;
    }
    if (NTSTATUS s = KsEdit(pin, &pin->Descriptor->AllocatorFraming, kSampleTag); !NT_SUCCESS(s)) {
        return s;
    }
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(pin->Descriptor->AllocatorFraming);
    framing->FramingItem[0].FramingRange.Range = {size, size, 0};
    return STATUS_SUCCESS;
}

// Totals over all data the streaming input has consumed, kept apart from the main state under a
// mutex of their own.
struct ConsumedState {
    std::mutex mutex;
    SampleDriver::Consumed consumed;
};
ConsumedState& Consumption() {
    static ConsumedState state;
    return state;
}

// Consumes at most one chunk per call and leaves the rest of the frame for later calls. With a
// chunk of 1000, a frame of 2500 bytes goes in steps of 1000, 1000 and 500.
NTSTATUS StreamInProcess(PKSPIN pin) {
    PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!sp) {
        return STATUS_SUCCESS;
    }
    const ULONG remaining = sp->OffsetIn.Remaining;
    const ULONG n = std::min(remaining, gStreamChunk.load());
    const bool endOfStream = (sp->StreamHeader->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) != 0;
    {
        std::lock_guard lock(Consumption().mutex);
        SampleDriver::Consumed& c = Consumption().consumed;
        for (ULONG i = 0; i < n; ++i) {
            c.checksum += sp->OffsetIn.Data[i];
        }
        c.bytes += n;
        ++c.calls;
        // The end of the stream is counted once per flagged frame, on the call that takes its last
        // bytes. An empty flagged frame counts too, because 0 equals 0.
        if (endOfStream && n == remaining) {
            ++c.endOfStream;
        }
    }
    // The offset moves by what was consumed and no eject is forced, so a partly read frame stays
    // at the leading edge.
    KsStreamPointerAdvanceOffsets(sp, n, 0, FALSE);
    KsStreamPointerUnlock(sp, FALSE);
    return STATUS_SUCCESS;
}

// Both times come from one reading of the performance counter, so the pin's clock is ahead of the
// reported system time by exactly kClockOffset, whenever it is asked.
LONGLONG ClockCorrelatedTime(PKSPIN, PLONGLONG systemTime) {
    const LONGLONG now = KeQueryPerformanceCounter(nullptr).QuadPart;
    *systemTime = now;
    return now + SampleDriver::kClockOffset;
}

void ClockResolution(PKSPIN, PKSRESOLUTION resolution) {
    *resolution = {111, 150000};
}

// The two timer entries are null; this clock supplies only its correlated time and its resolution.
const KSCLOCK_DISPATCH kClockDispatch{nullptr, nullptr, ClockCorrelatedTime, ClockResolution};

const KSPIN_DISPATCH kStreamOutDispatch{
    StreamOutCreate,         PinClose, StreamOutProcess, nullptr, StreamSetDataFormat,
    StreamOutSetDeviceState, nullptr,  nullptr,          nullptr, nullptr};
const KSPIN_DISPATCH kStreamInDispatch{
    PinCreate,         PinClose, StreamInProcess, nullptr, StreamSetDataFormat,
    PinSetDeviceState, nullptr,  nullptr,         nullptr, nullptr};
const KSPIN_DISPATCH kClockPinDispatch{PinCreate,         PinClose, nullptr, nullptr,         nullptr,
                                       PinSetDeviceState, nullptr,  nullptr, &kClockDispatch, nullptr};

// A pin's id is its position in this array, so an entry inserted in the middle changes the id of
// each one after it, and the ids that callers pass must change too. The analog input must have one
// instance to run, and the audio bridge allows two.
const KSPIN_DESCRIPTOR_EX kPins[] = {
    {&kVideoDispatch,
     &kPinAutomation,
     {0, nullptr, 0, nullptr, 2, kVideoRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH,
      &PINNAME_VIDEO_CAPTURE, &PINNAME_VIDEO_CAPTURE},
     KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING,
     1,
     0,
     &kVideoFraming,
     VideoIntersect},
    {nullptr,
     nullptr,
     {0, nullptr, 1, &kBridgeMedium, 1, kAnalogRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH,
      &PINNAME_VIDEO_ANALOGVIDEOIN, &PINNAME_VIDEO_ANALOGVIDEOIN},
     KSPIN_FLAG_USE_STANDARD_TRANSPORT,
     1,
     1,
     nullptr,
     nullptr},
    {nullptr,
     nullptr,
     {0, nullptr, 1, &kBridgeMedium, 1, kAudioRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BRIDGE,
      &KSCATEGORY_AUDIO, nullptr},
     KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FIXED_FORMAT,
     2,
     0,
     nullptr,
     nullptr},
    {&kStreamOutDispatch,
     nullptr,
     {0, nullptr, 0, nullptr, 1, kStreamRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, nullptr,
      nullptr},
     KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING,
     1,
     0,
     &kStreamFraming,
     nullptr},
    {&kStreamInDispatch,
     nullptr,
     {0, nullptr, 0, nullptr, 1, kStreamRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH, nullptr,
      nullptr},
     0,
     1,
     0,
     &kStreamFraming,
     nullptr},
    {&kClockPinDispatch,
     nullptr,
     {0, nullptr, 0, nullptr, 1, kStreamRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, nullptr,
      nullptr},
     0,
     1,
     0,
     nullptr,
     nullptr},
};

const GUID kCategories[] = {KSCATEGORY_CAPTURE, KSCATEGORY_VIDEO};

// The size of one pin descriptor is given along with the count, because the framework steps
// through the array by that stride.
const KSFILTER_DESCRIPTOR kFilter{&kFilterDispatch,
                                  &kFilterAutomation,
                                  KSFILTER_DESCRIPTOR_VERSION,
                                  0,
                                  &SampleDriver::kFilterReference,
                                  static_cast<ULONG>(std::size(kPins)),
                                  sizeof(KSPIN_DESCRIPTOR_EX),
                                  kPins,
                                  static_cast<ULONG>(std::size(kCategories)),
                                  kCategories};
const KSFILTER_DESCRIPTOR* const kFilters[] = {&kFilter};

// ---- Device
// ------------------------------------------------------------------------------------------------

// The PCI ids, read through the device's stack before it starts.
NTSTATUS ReadIds(PDEVICE_OBJECT fdo, SampleDriver::Ids& ids) {
    // Sends to the top of the stack, so filters above the device see the request as well. The call
    // returns a referenced object, and both ways out below have to drop that reference.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(fdo);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &done, &iosb);
    if (!irp) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // 48 bytes reach just past the last field wanted, the subsystem id at 46 and 47.
    UCHAR bytes[48] = {};
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = IRP_MN_READ_CONFIG;
    next->Parameters.ReadWriteConfig = {PCI_WHICHSPACE_CONFIG, bytes, 0, sizeof bytes};
    // The event, status block and buffer are all on this stack, so the function must not return
    // while the request is still pending.
    if (IoCallDriver(top, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    ObDereferenceObject(top);
    if (!NT_SUCCESS(iosb.Status)) {
        return iosb.Status;
    }
    std::memcpy(&ids.vendor, bytes, 2);
    std::memcpy(&ids.device, bytes + 2, 2);
    std::memcpy(&ids.subsystemVendor, bytes + 44, 2);
    std::memcpy(&ids.subsystem, bytes + 46, 2);
    return STATUS_SUCCESS;
}

// Stores the PCI ids as the device's context. Until the bag takes the record, each failure has to
// free it here; afterwards it is freed with the device's bag.
NTSTATUS DeviceAdd(PKSDEVICE device) {
    auto* ids = static_cast<SampleDriver::Ids*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(SampleDriver::Ids), kSampleTag));
    if (!ids) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS s = ReadIds(device->FunctionalDeviceObject, *ids);
    if (NT_SUCCESS(s)) {
        // The device's bag may only be changed while the device is held.
        KsAcquireDevice(device);
        s = KsAddItemToObjectBag(device->Bag, ids, nullptr);
        KsReleaseDevice(device);
    }
    if (!NT_SUCCESS(s)) {
        ExFreePoolWithTag(ids, kSampleTag);
        return s;
    }
    device->Context = ids;
    Note("add");
    return STATUS_SUCCESS;
}

const KSDEVICE_DISPATCH kDeviceDispatch{DeviceAdd};
const KSDEVICE_DESCRIPTOR kDevice{&kDeviceDispatch, 1, kFilters, KSDEVICE_DESCRIPTOR_VERSION, 0};

// ---- The device-control hook
// -------------------------------------------------------------------------------

NTSTATUS CompleteHal(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Handles the one vendor command itself and passes every other control code on to the handler the
// framework installed.
NTSTATUS DeviceControlHook(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
    if (code != SampleDriver::IOCTL_HAL_COMMAND) {
        PDRIVER_DISPATCH saved;
        {
            std::lock_guard lock(S().mutex);
            S().lastForwarded = code;
            // The handler is copied under the mutex and called after it is released, because the
            // framework may call back into dispatch routines that log and so need the same mutex.
            saved = S().savedDeviceControl;
        }
        return saved ? saved(device, irp) : CompleteHal(irp, STATUS_UNSUCCESSFUL);
    }
    const ULONG length = location->Parameters.DeviceIoControl.OutputBufferLength;
    if (!irp->MdlAddress || length < 8) {
        irp->IoStatus.Information = 0;
        return CompleteHal(irp, STATUS_INVALID_PARAMETER);
    }
    auto* block = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    if (!block) {
        return CompleteHal(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    // The reported length is two less than the output buffer, so a 64-byte buffer yields 62. It is
    // set before the pending case branches off, and a held request keeps it for its later
    // completion.
    irp->IoStatus.Information = length - 2;
    std::lock_guard lock(S().mutex);
    if (S().pendHal) {
        // The request is marked pending before it is put on the list, and STATUS_PENDING is the
        // return value that goes with that mark.
        IoMarkIrpPending(irp);
        S().heldHal.push_back(irp);
        return STATUS_PENDING;
    }
    const LONG done = 1;
    std::memcpy(block + 8, &done, sizeof done);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS SampleDriver::DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    // KsInitializeDriver fills in the dispatch table, so it has to run before the handler is saved
    // and replaced. The other way round, the saved pointer would not be the framework's and the
    // hook would be overwritten.
    const NTSTATUS s = KsInitializeDriver(driver, registryPath, &kDevice);
    {
        std::lock_guard lock(S().mutex);
        S().savedDeviceControl = driver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    }
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControlHook;
    return s;
}

// Valid only after DeviceAdd succeeded and while the device exists. It returns a copy, so the
// result may outlive the device.
SampleDriver::Ids SampleDriver::IdsOf(PKSDEVICE device) {
    return *static_cast<const Ids*>(device->Context);
}

// Clearing heldHal forgets held requests without completing them, so ReleaseHalCommands has to
// come first if any are outstanding. The failTo value can stay, since it has no effect while
// failStep is a success. The saved handler is kept as well.
void SampleDriver::Reset() {
    std::lock_guard lock(S().mutex);
    S().log.clear();
    S().failStep = STATUS_SUCCESS;
    S().failFormat = STATUS_SUCCESS;
    S().pendHal = false;
    S().heldHal.clear();
    S().lastForwarded = 0;
    gLevel = kLevelDefault;
    gTriggers = 0;
    gStreamPeriodMs = 0;
    gStreamChunk = 1000;
    {
        // The only place that holds both mutexes, state first and then consumption; code that ever
        // needs both has to keep this order.
        std::lock_guard consumedLock(Consumption().mutex);
        Consumption().consumed = {};
    }
}

void SampleDriver::SetStreamPeriodMs(LONG ms) {
    // Read anew for each frame, so a change takes effect with the next frame taken, not with a
    // fill already scheduled.
    gStreamPeriodMs = ms;
}

void SampleDriver::SetStreamChunk(ULONG bytes) {
    gStreamChunk = bytes;
}

SampleDriver::Consumed SampleDriver::StreamConsumed() {
    std::lock_guard lock(Consumption().mutex);
    return Consumption().consumed;
}

// The frame size travels as the format's sample size, which StreamSetDataFormat reads back; 0
// leaves the pin on its default framing.
KSDATAFORMAT SampleDriver::StreamFormat(ULONG frameSize) {
    return {sizeof(KSDATAFORMAT), 0, frameSize, 0, kStreamFormat, GUID_NULL, GUID_NULL};
}

namespace {

// A client's create request of the pin: standard streaming on the standard medium, followed by `format`.
template <class Format>
std::vector<std::uint8_t> PinConnect(ULONG pinId, const Format& format, ULONG formatExtra = 0) {
    KSPIN_CONNECT connect{};
    connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    connect.Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    connect.PinId = pinId;
    connect.Priority = {KSPRIORITY_NORMAL, 1};
    // The vector starts out zeroed, so formatExtra adds that many zero bytes after the format
    // while the format's own FormatSize stays as it was.
    std::vector<std::uint8_t> bytes(sizeof connect + sizeof format + formatExtra);
    std::memcpy(bytes.data(), &connect, sizeof connect);
    std::memcpy(bytes.data() + sizeof connect, &format, sizeof format);
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> SampleDriver::StreamPinConnect(ULONG pinId, ULONG frameSize) {
    return PinConnect(pinId, StreamFormat(frameSize));
}

KS_DATAFORMAT_VIDEOINFOHEADER SampleDriver::VideoFormat(ULONG imageSize) {
    KS_DATAFORMAT_VIDEOINFOHEADER f{};
    // A data range and a data format share the same leading structure, so the range can serve as a
    // template. Its size must then be replaced, as a range is longer than the format built here.
    f.DataFormat = VideoRange().DataRange;
    f.DataFormat.FormatSize = sizeof f;
    f.VideoInfoHeader = VideoRange().VideoInfoHeader;
    // The value that PinSetDataFormat turns into the pin's frame size.
    f.VideoInfoHeader.bmiHeader.biSizeImage = imageSize;
    return f;
}

std::vector<std::uint8_t> SampleDriver::VideoPinConnect(ULONG formatExtra) {
    return PinConnect(kVideoOut, VideoFormat(), formatExtra);
}

// Looked at by PinSetDeviceState only, so it affects the video, streaming input and clock pins;
// the streaming output has its own state routine that does not consult it.
void SampleDriver::FailStateStep(KSSTATE to, NTSTATUS status) {
    std::lock_guard lock(S().mutex);
    S().failTo = to;
    S().failStep = status;
}

// Affects the video pin alone, since the streaming pins set their format through
// StreamSetDataFormat. A success status turns the failure off again.
void SampleDriver::FailSetDataFormat(NTSTATUS status) {
    std::lock_guard lock(S().mutex);
    S().failFormat = status;
}

// Affects commands that arrive afterwards; those already held stay held until ReleaseHalCommands.
void SampleDriver::PendHalCommands(bool pend) {
    std::lock_guard lock(S().mutex);
    S().pendHal = pend;
}

// Completes the held commands and returns how many there were. The list is swapped out under the
// mutex and worked on outside it, so a command arriving meanwhile waits for the next call and
// completion code is free to take the mutex.
int SampleDriver::ReleaseHalCommands() {
    std::vector<PIRP> held;
    {
        std::lock_guard lock(S().mutex);
        held.swap(S().heldHal);
    }
    for (PIRP irp : held) {
        auto* block = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        const LONG done = 1;
        std::memcpy(block + 8, &done, sizeof done);
        CompleteHal(irp, STATUS_SUCCESS);
    }
    return static_cast<int>(held.size());
}

const std::vector<std::string>& SampleDriver::Log() {
    return S().log;
}

PDRIVER_DISPATCH SampleDriver::SavedDeviceControl() {
    std::lock_guard lock(S().mutex);
    return S().savedDeviceControl;
}

// The last control code passed on to the framework; the vendor command is handled in the hook and
// never shows up here. Zero after Reset until something is forwarded.
ULONG SampleDriver::LastForwardedCode() {
    std::lock_guard lock(S().mutex);
    return S().lastForwarded;
}

const KSFILTER_DESCRIPTOR& SampleDriver::Filter() {
    return kFilter;
}
const KS_DATARANGE_VIDEO& SampleDriver::VideoRange() {
    return kVideoRange;
}
const KS_DATARANGE_VIDEO2& SampleDriver::VideoRange2() {
    return kVideoRange2;
}
const KS_DATARANGE_ANALOGVIDEO& SampleDriver::AnalogRange() {
    return kAnalogRange;
}
const KSDATARANGE_AUDIO& SampleDriver::AudioRange() {
    return kAudioRange;
}

}  // namespace ks::testing

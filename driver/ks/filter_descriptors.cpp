/*
 * Builds the constant descriptors from which the KS framework creates the card's filters and pins
 * and learns which callbacks to call. Data ranges are gathered into lists, a PinSpec joins a list
 * with a dispatch table, medium and framing, Pin turns it into a framework descriptor, and Filter
 * wraps a pin array with its automation table, categories and connections. Descriptors refer to
 * each other by address, so everything here has static storage. A pin's place in its array is its
 * pin number, on which dispatch tables, names and connection lists rely. Equal mediums mark the
 * pins that belong together across filters.
 */
#include "driver/ks/filter_descriptors.h"

#include <type_traits>

#include "driver/ks/automation_tables.h"
#include "driver/ks/data_ranges.h"
#include "driver/ks/filter_dispatch.h"
#include "driver/ks/guids.h"

namespace zq2avs {

namespace {

// ---- Mediums, by channel byte (1, 2) and link.

constexpr KSPIN_MEDIUM Medium(UCHAR channel, UCHAR link) {
    // The channel and link are both encoded in the GUID, with id and flags left 0, so a pin of
    // channel 1 never matches one of channel 2 by medium.
    return {ChannelMediumGuid(channel, link), 0, 0};
}

// A variable template gives each channel and link pair one object with a lasting address, which
// the pin descriptors need because they store a pointer to the medium.
template <UCHAR Channel, UCHAR Link>
constexpr KSPIN_MEDIUM kMedium = Medium(Channel, Link);

// The external connectors of every crossbar carry channel 1's medium, which no output pin carries.
constexpr const KSPIN_MEDIUM& kExternal = kMedium<1, kLinkExternalConnector>;

// ---- Framing.

constexpr KSALLOCATOR_FRAMING_EX Framing(ULONG frameBytes) {
    // Describes a single framing item whose minimum and maximum frame size are both frameBytes, so
    // the size is not negotiable. Members not set below, such as the item's frame count, stay 0.
    KSALLOCATOR_FRAMING_EX f{};
    f.CountItems = 1;
    // Numerator 1, denominator 1, no constant margin: output is counted as the same size as input.
    f.OutputCompression = {1, 1, 0};
    KS_FRAMING_ITEM& item = f.FramingItem[0];
    item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
    item.BusType = KS_TYPE_DONT_CARE;
    item.Flags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY | KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE;
    item.FileAlignment = FILE_16_BYTE_ALIGNMENT;
    // Any physical address range length up to 4 GB is accepted; the frame size is fixed by
    // FramingRange instead.
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    item.FramingRange = {{frameBytes, frameBytes, 1}, 0, 0};
    return f;
}
// The PCM output pin uses this framing as well as the preview pin, so a new preview frame size
// changes both.
constexpr KSALLOCATOR_FRAMING_EX kPreviewFraming = Framing(kPreviewFrameBytes);
constexpr KSALLOCATOR_FRAMING_EX kStreamFraming = Framing(kStreamFrameBytes);
constexpr KSALLOCATOR_FRAMING_EX kRawVideoFraming = Framing(kRawVideoFrameBytes);
constexpr KSALLOCATOR_FRAMING_EX kPcmInFraming = Framing(kPcmInFrameBytes);

// ---- Data range lists. The framework takes ranges through non-const pointers but only reads them.

template <class Range>
PKSDATARANGE R(const Range& range) {
    // A plain KSDATARANGE is passed as it is; the larger range structures wrap one in a DataRange
    // member, and the framework is given the address of that member. Only the address is kept, so
    // the range must outlive the descriptors.
    if constexpr (std::is_same_v<Range, KSDATARANGE>) {
        return const_cast<PKSDATARANGE>(&range);
    } else {
        return const_cast<PKSDATARANGE>(&range.DataRange);
    }
}

const PKSDATARANGE kAnalogVideoRanges[] = {R(AnalogVideoRange)};
const PKSDATARANGE kAnalogAudioRanges[] = {R(AnalogAudioRange)};
const PKSDATARANGE kBridgeVideoRanges[] = {R(BridgeUyvyRange), R(BridgeUyvy2Range)};
const PKSDATARANGE kBridgePcmRanges[] = {R(BridgePcmRange)};
const PKSDATARANGE kPreviewRanges[] = {R(PreviewYuy2Range), R(PreviewUyvyRange), R(PreviewUyvy2Range),
                                       R(PreviewNativeRange)};
const PKSDATARANGE kPcmOutRanges[] = {R(PcmOutRange)};
const PKSDATARANGE kVbiRanges[] = {R(VbiRange)};
// Offers the same pair of UYVY kinds as the capture filter's video bridge list, since these two
// pins are joined by medium.
const PKSDATARANGE kEncoderVideoRanges[] = {R(EncoderUyvyRange), R(EncoderUyvy2Range)};
const PKSDATARANGE kEncoderAudioRanges[] = {R(EncoderPcmRange)};
const PKSDATARANGE kEncoderMpegRanges[] = {R(EncoderMpegPsRange)};
// This list and the next three each serve a transcoder input and the output six places later:
// program stream on pins 0 and 6, transport stream on 1 and 7, video on 2 and 8, audio on 3 and 9.
// A change to one reaches both directions.
const PKSDATARANGE kMpegPsRanges[] = {R(MpegPsRange)};
const PKSDATARANGE kMpegTsRanges[] = {R(MpegTsRange)};
const PKSDATARANGE kMpegVideoEsRanges[] = {R(MpegVideoEsRange)};
const PKSDATARANGE kMpegAudioEsRanges[] = {R(MpegAudioEsRange)};
const PKSDATARANGE kRawVideoInRanges[] = {R(TcUyvyInRange), R(TcYuy2InRange)};
const PKSDATARANGE kPcmInRanges[] = {R(TcPcmInRange)};

// ---- Pin dispatch tables.

const KSPIN_DISPATCH kAnalogVideoInDispatch{
    nullptr, nullptr, AnalogVideoInProcess, nullptr, nullptr, AnalogVideoInSetDeviceState, nullptr, nullptr,
    nullptr, nullptr};
// The entries are positional: create, close, process, reset, set data format, set device state,
// connect, disconnect, clock, allocator. A callback in the wrong place may still compile where the
// signatures agree.
const KSPIN_DISPATCH kPreviewDispatch{
    PinContextCreate,      PinContextClose, PreviewPinProcess, nullptr, PreviewSetDataFormat,
    PreviewSetDeviceState, nullptr,         nullptr,           nullptr, nullptr};
const KSPIN_DISPATCH kPcmDispatch{
    PinContextCreate,  PinContextClose, PcmPinProcess, nullptr, PcmSetDataFormat,
    PcmSetDeviceState, nullptr,         nullptr,       nullptr, nullptr};
// VBI pins pair their own create with their own close, unlike the preview and PCM pins, which
// share the PinContext pair.
const KSPIN_DISPATCH kVbiDispatch{VbiPinCreate,      VbiPinClose, VbiPinProcess, nullptr, VbiSetDataFormat,
                                  VbiSetDeviceState, nullptr,     nullptr,       nullptr, nullptr};
// Only format changes are answered here; without process and state callbacks, no frame is handled
// on this input.
const KSPIN_DISPATCH kEncoderVideoInDispatch{nullptr, nullptr, nullptr, nullptr, AcceptDataFormat,
                                             nullptr, nullptr, nullptr, nullptr, nullptr};
// The output pin offers a clock: correlated time and resolution only.
const KSCLOCK_DISPATCH kMpegOutClock{nullptr, nullptr, MpegClockCorrelatedTime, MpegClockResolution};
// Creation is specific to this pin while closing is the shared PinContextClose, so whatever
// MpegPinCreate sets up must be something the shared close can take down.
const KSPIN_DISPATCH kMpegOutDispatch{
    MpegPinCreate,      PinContextClose, MpegPinProcess, nullptr,        MpegSetDataFormat,
    MpegSetDeviceState, nullptr,         nullptr,        &kMpegOutClock, nullptr};

// Fixes the create and close pair for all ten transcoder pins and leaves open only what differs.
// The decltype parameters keep the signatures tied to the framework's structure.
constexpr KSPIN_DISPATCH TcDispatch(NTSTATUS (*process)(PKSPIN),
                                    decltype(KSPIN_DISPATCH::SetDataFormat) format,
                                    decltype(KSPIN_DISPATCH::SetDeviceState) state) {
    return {TcPinCreate, TcPinClose, process, nullptr, format, state, nullptr, nullptr, nullptr, nullptr};
}
// Indexed by transcoder pin number: 0 to 5 are inputs and 6 to 9 outputs. TcPin takes the dispatch
// table, the name and so the behaviour of a pin from the same index, so moving a row here means
// moving the name and the pin as well.
const KSPIN_DISPATCH kTcDispatch[10] = {
    TcDispatch(TcInputProcess, MpegSetDataFormat, TcPsInSetDeviceState),
    TcDispatch(TcInputProcess, MpegSetDataFormat, TcInputSetDeviceState),
    TcDispatch(TcInputProcess, AcceptDataFormat, TcInputSetDeviceState),
    TcDispatch(TcInputProcess, AcceptDataFormat, TcInputSetDeviceState),
    TcDispatch(TcInputProcess, RawVideoSetDataFormat, TcInputSetDeviceState),
    TcDispatch(TcInputProcess, AcceptDataFormat, TcPcmInSetDeviceState),
    TcDispatch(TcOutputProcess, MpegSetDataFormat, TcOutputSetDeviceState),
    TcDispatch(TcOutputProcess, MpegSetDataFormat, TcOutputSetDeviceState),
    TcDispatch(TcOutputProcess, MpegSetDataFormat, TcOutputSetDeviceState),
    TcDispatch(TcOutputProcess, AcceptDataFormat, TcAudioOutSetDeviceState),
};

// ---- Pin descriptor builder.

struct PinSpec {
    // The members must stay in this order: the designated initialisers below have to name them in
    // declaration order. Without a dispatch table the pin has no callbacks of its own.
    const KSPIN_DISPATCH* dispatch = nullptr;
    // Null gives a medium count of 0, which leaves the framework's standard medium in force.
    const KSPIN_MEDIUM* medium = nullptr;
    // Count and list belong together; WithRanges sets both. Pins without data, such as the
    // tuner's, keep 0 and null.
    ULONG rangeCount = 0;
    const PKSDATARANGE* ranges = nullptr;
    KSPIN_DATAFLOW flow = KSPIN_DATAFLOW_IN;
    KSPIN_COMMUNICATION communication = KSPIN_COMMUNICATION_BOTH;
    const GUID* category = nullptr;
    const GUID* name = nullptr;
    ULONG flags = 0;
    // No pin below changes this, so each pin type can be opened once per filter instance.
    ULONG possible = 1;
    // 0 makes the pin optional; 1 tells the framework that the filter needs an instance of it to
    // work.
    ULONG necessary = 0;
    const KSALLOCATOR_FRAMING_EX* framing = nullptr;
    PFNKSINTERSECTHANDLEREX intersect = nullptr;
};

// The count is deduced from the array, so it cannot drift from the list. The spec is taken by
// value and returned changed, which lets a pin be written as one expression.
template <std::size_t N>
constexpr PinSpec WithRanges(PinSpec spec, const PKSDATARANGE (&ranges)[N]) {
    spec.rangeCount = static_cast<ULONG>(N);
    spec.ranges = ranges;
    return spec;
}

constexpr KSPIN_DESCRIPTOR_EX Pin(const PinSpec& s) {
    // Positional, in the framework's member order. The null after the dispatch table is the pin's
    // automation table: properties are handled by the filter's table instead. The interface count
    // of 0 selects the standard streaming interface, and the trailing 0 and null mean no
    // constrained data ranges.
    return {s.dispatch,
            nullptr,
            {0, nullptr, s.medium ? 1u : 0u, s.medium, s.rangeCount, s.ranges, s.flow, s.communication,
             s.category, s.name, 0, nullptr},
            s.flags,
            s.possible,
            s.necessary,
            s.framing,
            s.intersect};
}

// ---- Capture and capture-only pins.

template <UCHAR C>
constexpr KSPIN_DESCRIPTOR_EX AnalogVideoInPin() {
    // Carries the medium of the crossbar's video output on the same channel, which is how a graph
    // builder finds the matching crossbar. Flow stays at its default, input.
    return Pin(WithRanges({.dispatch = &kAnalogVideoInDispatch,
                           .medium = &kMedium<C, kLinkCrossbarVideoOut>,
                           .category = &PINNAME_VIDEO_ANALOGVIDEOIN,
                           .name = &PINNAME_VIDEO_ANALOGVIDEOIN,
                           .flags = KSPIN_FLAG_USE_STANDARD_TRANSPORT,
                           .necessary = 1},
                          kAnalogVideoRanges));
}

template <UCHAR C>
constexpr KSPIN_DESCRIPTOR_EX AnalogAudioInPin() {
    // Unlike the video input, this pin has no dispatch table and is optional, so a graph can run
    // without analog audio.
    return Pin(WithRanges({.medium = &kMedium<C, kLinkCrossbarAudioOut>,
                           .category = &kAnalogAudioInCategory,
                           .name = &kAnalogAudioInName},
                          kAnalogAudioRanges));
}

// The preview pin; the capture-only filter's capture pin is the same pin under the capture name.
constexpr KSPIN_DESCRIPTOR_EX PreviewPin(const GUID& name) {
    // The name serves as category too, so the caller alone decides whether applications see a
    // preview or a capture pin.
    return Pin(WithRanges({.dispatch = &kPreviewDispatch,
                           .flow = KSPIN_DATAFLOW_OUT,
                           .category = &name,
                           .name = &name,
                           .flags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING,
                           .framing = &kPreviewFraming,
                           .intersect = PreviewIntersect},
                          kPreviewRanges));
}

constexpr KSPIN_DESCRIPTOR_EX PcmOutPin() {
    // Processing at dispatch level means that PcmPinProcess may be called at DISPATCH_LEVEL, where
    // it must not block or touch pageable memory.
    return Pin(WithRanges({.dispatch = &kPcmDispatch,
                           .flow = KSPIN_DATAFLOW_OUT,
                           .category = &KSCATEGORY_AUDIO,
                           .name = &kPcmAudioOutName,
                           .flags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING,
                           .framing = &kPreviewFraming,
                           .intersect = PcmIntersect},
                          kPcmOutRanges));
}

// Pin numbers: 0 analog video in, 1 analog audio in, 2 video bridge, 3 audio bridge, 4 preview, 5
// PCM, 6 VBI. The bridges have no dispatch table; their mediums pair them with the encoder
// filter's inputs of the same channel. VBI processes frames in the run state only, not in pause.
template <UCHAR C>
const KSPIN_DESCRIPTOR_EX kCapturePins[7] = {
    AnalogVideoInPin<C>(),
    AnalogAudioInPin<C>(),
    Pin(WithRanges({.medium = &kMedium<C, kLinkVideoBridge>,
                    .flow = KSPIN_DATAFLOW_OUT,
                    .category = &PINNAME_VIDEO_CAPTURE,
                    .name = &PINNAME_VIDEO_CAPTURE,
                    .flags = KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT,
                    .intersect = BridgeVideoIntersect},
                   kBridgeVideoRanges)),
    Pin(WithRanges({.medium = &kMedium<C, kLinkAudioBridge>,
                    .flow = KSPIN_DATAFLOW_OUT,
                    .category = &KSCATEGORY_AUDIO,
                    .name = &kAudioBridgeOutName,
                    .flags = KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT,
                    .intersect = PcmFormatIntersect},
                   kBridgePcmRanges)),
    PreviewPin(PINNAME_VIDEO_PREVIEW),
    PcmOutPin(),
    Pin(WithRanges({.dispatch = &kVbiDispatch,
                    .flow = KSPIN_DATAFLOW_OUT,
                    .category = &PINNAME_VIDEO_VBI,
                    .name = &PINNAME_VIDEO_VBI,
                    .flags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY,
                    .framing = &kStreamFraming,
                    .intersect = VbiIntersect},
                   kVbiRanges)),
};

// Pins 0 and 1 match the full capture filter, but the numbers then part: pin 2 is video here and a
// bridge there, and PCM is pin 3 instead of 5. Code shared by both filters cannot go by pin number
// alone.
template <UCHAR C>
const KSPIN_DESCRIPTOR_EX kCaptureOnlyPins[4] = {
    AnalogVideoInPin<C>(),
    AnalogAudioInPin<C>(),
    PreviewPin(PINNAME_VIDEO_CAPTURE),
    PcmOutPin(),
};

// ---- Encoder pins.

template <UCHAR C>
const KSPIN_DESCRIPTOR_EX kEncoderPins[3] = {
    Pin(WithRanges({.dispatch = &kEncoderVideoInDispatch,
                    .medium = &kMedium<C, kLinkVideoBridge>,
                    .category = &KSCATEGORY_VIDEO,
                    .name = &kEncoderVideoInName,
                    .necessary = 1,
                    .intersect = BridgeVideoIntersect},
                   kEncoderVideoRanges)),
    Pin(WithRanges({.medium = &kMedium<C, kLinkAudioBridge>,
                    .category = &KSCATEGORY_AUDIO,
                    .name = &kEncoderAudioInName,
                    .necessary = 1,
                    .intersect = PcmFormatIntersect},
                   kEncoderAudioRanges)),
    Pin(WithRanges({.dispatch = &kMpegOutDispatch,
                    .flow = KSPIN_DATAFLOW_OUT,
                    .category = &KSCATEGORY_VIDEO,
                    .name = &kMpegOutName,
                    .flags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING,
                    .necessary = 1,
                    .framing = &kStreamFraming,
                    .intersect = MpegVideoFormatIntersect},
                   kEncoderMpegRanges)),
};

// ---- Transcoder pins.

template <std::size_t N>
constexpr KSPIN_DESCRIPTOR_EX TcPin(ULONG index, const PKSDATARANGE (&ranges)[N], KSPIN_DATAFLOW flow,
                                    const KSALLOCATOR_FRAMING_EX& framing,
                                    PFNKSINTERSECTHANDLEREX intersect) {
    // One index picks both the dispatch table and the name. Inputs are sinks only, while outputs
    // may be either end of a connection. With necessary left at 0 every transcoder pin is
    // optional, so a graph connects just the input and output it wants.
    return Pin(WithRanges(
        {.dispatch = &kTcDispatch[index],
         .flow = flow,
         .communication = flow == KSPIN_DATAFLOW_IN ? KSPIN_COMMUNICATION_SINK : KSPIN_COMMUNICATION_BOTH,
         .name = &kTranscoderPinNames[index],
         .flags = KSPIN_FLAG_USE_STANDARD_TRANSPORT,
         .framing = &framing,
         .intersect = intersect},
        ranges));
}

// The first argument must equal the pin's place in the array, since it selects that pin's
// callbacks and name. Audio pins 3, 5 and 9 use the PCM intersection handler, and only the raw
// video and PCM inputs have framings of their own.
const KSPIN_DESCRIPTOR_EX kTranscoderPins[10] = {
    TcPin(0, kMpegPsRanges, KSPIN_DATAFLOW_IN, kStreamFraming, MpegVideoFormatIntersect),
    TcPin(1, kMpegTsRanges, KSPIN_DATAFLOW_IN, kStreamFraming, MpegVideoFormatIntersect),
    TcPin(2, kMpegVideoEsRanges, KSPIN_DATAFLOW_IN, kStreamFraming, MpegVideoFormatIntersect),
    TcPin(3, kMpegAudioEsRanges, KSPIN_DATAFLOW_IN, kStreamFraming, PcmFormatIntersect),
    TcPin(4, kRawVideoInRanges, KSPIN_DATAFLOW_IN, kRawVideoFraming, VideoInfoFormatIntersect),
    TcPin(5, kPcmInRanges, KSPIN_DATAFLOW_IN, kPcmInFraming, PcmFormatIntersect),
    TcPin(6, kMpegPsRanges, KSPIN_DATAFLOW_OUT, kStreamFraming, MpegVideoFormatIntersect),
    TcPin(7, kMpegTsRanges, KSPIN_DATAFLOW_OUT, kStreamFraming, MpegVideoFormatIntersect),
    TcPin(8, kMpegVideoEsRanges, KSPIN_DATAFLOW_OUT, kStreamFraming, MpegVideoFormatIntersect),
    TcPin(9, kMpegAudioEsRanges, KSPIN_DATAFLOW_OUT, kStreamFraming, PcmFormatIntersect),
};

// ---- Tuner, TV-audio and crossbar pins: no data, only mediums for the graph builder.

constexpr ULONG kAnalogPinFlags = KSPIN_FLAG_FIXED_FORMAT | KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT |
                                  KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING;
// 0x100000 (fixed format), 0x80000 (no standard transport) and 0x40 (frames not required) add up
// to this value; the build stops if a header defines any of them differently.
static_assert(kAnalogPinFlags == 0x180040);

constexpr KSPIN_DESCRIPTOR_EX AnalogPin(const KSPIN_MEDIUM& medium, KSPIN_DATAFLOW flow) {
    // No dispatch table, ranges, category or name: the medium and the direction are all that tell
    // these pins apart.
    return Pin({.medium = &medium, .flow = flow, .flags = kAnalogPinFlags, .necessary = 1});
}

// Pin 0 leads to the crossbar's video tuner input and pin 1 to the TV-audio filter, each by the
// medium that the other side repeats.
template <UCHAR C>
const KSPIN_DESCRIPTOR_EX kTunerPins[2] = {
    AnalogPin(kMedium<C, kLinkTunerVideo>, KSPIN_DATAFLOW_OUT),
    AnalogPin(kMedium<C, kLinkTunerAudio>, KSPIN_DATAFLOW_OUT),
};

// Sits between tuner and crossbar: pin 0 has the medium of the tuner's audio output, pin 1 that of
// the crossbar's audio tuner input.
template <UCHAR C>
const KSPIN_DESCRIPTOR_EX kTvAudioPins[2] = {
    AnalogPin(kMedium<C, kLinkTunerAudio>, KSPIN_DATAFLOW_IN),
    AnalogPin(kMedium<C, kLinkTvAudioOut>, KSPIN_DATAFLOW_OUT),
};

// KSFILTER_NODE stands for the filter itself, so this runs straight from filter pin 0 to filter
// pin 1 with no node between.
const KSTOPOLOGY_CONNECTION kTvAudioConnections[] = {{KSFILTER_NODE, 0, KSFILTER_NODE, 1}};

constexpr KSPIN_DESCRIPTOR_EX CrossbarIn(const GUID& category, const GUID& name, const KSPIN_MEDIUM& medium) {
    // Inputs stay optional because a connector may have nothing attached in the graph; flow is the
    // default, input.
    return Pin({.medium = &medium,
                .category = &category,
                .name = &name,
                .flags = KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT});
}
constexpr KSPIN_DESCRIPTOR_EX CrossbarOut(const GUID& name, const KSPIN_MEDIUM& medium) {
    // All outputs share one category, so the name is what separates video from audio.
    return Pin({.medium = &medium,
                .flow = KSPIN_DATAFLOW_OUT,
                .category = &kCrossbarOutputCategory,
                .name = &name,
                .flags = KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT,
                .necessary = 1});
}

// Inputs come first, video (0 to 2) before audio (3 and 4), then the video output 5 and the audio
// output 6. kCrossbar7Connections uses these numbers. The line input shares its category with
// S-Video, so the category does not say whether an input is audio.
template <UCHAR C>
const KSPIN_DESCRIPTOR_EX kCrossbar7Pins[7] = {
    CrossbarIn(kCrossbarTunerCategory, kCrossbarVideoTunerName, kMedium<C, kLinkTunerVideo>),
    CrossbarIn(kCrossbarCompositeCategory, kCrossbarCompositeName, kExternal),
    CrossbarIn(kCrossbarSVideoCategory, kCrossbarSVideoName, kExternal),
    CrossbarIn(kCrossbarTunerCategory, kCrossbarAudioTunerName, kMedium<C, kLinkTvAudioOut>),
    CrossbarIn(kCrossbarSVideoCategory, kCrossbarLine1Name, kExternal),
    CrossbarOut(kCrossbarVideoDecoderName, kMedium<C, kLinkCrossbarVideoOut>),
    CrossbarOut(kCrossbarAudioDecoderName, kMedium<C, kLinkCrossbarAudioOut>),
};

// Channel 1 only, hence no template. Pins 3 and 4 repeat the category, name and medium of pins 1
// and 2, so only the pin number distinguishes the two connector pairs. Audio inputs are 5 to 7,
// and the outputs move to 8 and 9.
const KSPIN_DESCRIPTOR_EX kCrossbar10Pins[10] = {
    CrossbarIn(kCrossbarTunerCategory, kCrossbarVideoTunerName, kMedium<1, kLinkTunerVideo>),
    CrossbarIn(kCrossbarCompositeCategory, kCrossbarCompositeName, kExternal),
    CrossbarIn(kCrossbarSVideoCategory, kCrossbarSVideoName, kExternal),
    CrossbarIn(kCrossbarCompositeCategory, kCrossbarCompositeName, kExternal),
    CrossbarIn(kCrossbarSVideoCategory, kCrossbarSVideoName, kExternal),
    CrossbarIn(kCrossbarTunerCategory, kCrossbarAudioTunerName, kMedium<1, kLinkTvAudioOut>),
    CrossbarIn(kCrossbarSVideoCategory, kCrossbarLine1Name, kExternal),
    CrossbarIn(kCrossbarSVideoCategory, kCrossbarLine2Name, kExternal),
    CrossbarOut(kCrossbarVideoDecoderName, kMedium<1, kLinkCrossbarVideoOut>),
    CrossbarOut(kCrossbarAudioDecoderName, kMedium<1, kLinkCrossbarAudioOut>),
};

// Joins two pins of the same filter directly; the order is source pin, then destination pin.
constexpr KSTOPOLOGY_CONNECTION Link(ULONG from, ULONG to) {
    return {KSFILTER_NODE, from, KSFILTER_NODE, to};
}
// Lists each possible route: video inputs 0 to 2 reach output 5, audio inputs 3 and 4 reach output
// 6. No pair crosses between video and audio.
const KSTOPOLOGY_CONNECTION kCrossbar7Connections[] = {Link(0, 5), Link(1, 5), Link(2, 5), Link(3, 6),
                                                       Link(4, 6)};
// The same scheme with more inputs: 0 to 4 reach video output 8, and 5 to 7 reach audio output 9.
const KSTOPOLOGY_CONNECTION kCrossbar10Connections[] = {Link(0, 8), Link(1, 8), Link(2, 8), Link(3, 8),
                                                        Link(4, 8), Link(5, 9), Link(6, 9), Link(7, 9)};

// ---- Filters.

const KSFILTER_DISPATCH kCaptureDispatch{CaptureFilterCreate, CaptureFilterClose, nullptr, nullptr};
// The two nulls are filter-level process and reset. With no filter process callback, streaming
// work is done in the process callbacks of the pins.
const KSFILTER_DISPATCH kEncoderDispatch{EncoderFilterCreate, EncoderFilterClose, nullptr, nullptr};
const KSFILTER_DISPATCH kTranscoderDispatch{TcFilterCreate, TcFilterClose, nullptr, nullptr};
// The tuner has its own create but closes through CaptureFilterClose, so a change to that close
// affects tuner filters too.
const KSFILTER_DISPATCH kTunerDispatch{TunerFilterCreate, CaptureFilterClose, nullptr, nullptr};
const KSFILTER_DISPATCH kTvAudioDispatch{TvAudioFilterCreate, TvAudioFilterClose, nullptr, nullptr};
const KSFILTER_DISPATCH kCrossbarDispatch{CrossbarFilterCreate, CrossbarFilterClose, nullptr, nullptr};

// Each category becomes a device interface class under which applications can find the filter. The
// full capture and the capture-only filters share this list.
const GUID kCaptureCategories[] = {KSCATEGORY_CAPTURE, KSCATEGORY_VIDEO};
const GUID kEncoderCategories[] = {KSCATEGORY_ENCODER, KSCATEGORY_MULTIPLEXER};
const GUID kTranscoderCategories[] = {KSCATEGORY_DATATRANSFORM};
const GUID kTunerCategories[] = {KSCATEGORY_TVTUNER};
const GUID kTvAudioCategories[] = {KSCATEGORY_TVAUDIO};
const GUID kCrossbarCategories[] = {KSCATEGORY_CROSSBAR};

// The descriptor stores a pointer to its reference GUID, so each kind and channel pair needs an
// object with a lasting address.
template <UCHAR Kind, UCHAR Channel>
constexpr GUID kReference = FilterReferenceGuid(Kind, Channel);

// Pin and category counts are deduced from the arrays, but the connection count is passed by hand
// and must match its list. The references are kept as pointers, so pass namespace-scope objects
// only, never temporaries.
template <std::size_t Pins, std::size_t Categories>
constexpr KSFILTER_DESCRIPTOR Filter(const KSFILTER_DISPATCH& dispatch, const KSAUTOMATION_TABLE& table,
                                     ULONG flags, const GUID& reference,
                                     const KSPIN_DESCRIPTOR_EX (&pins)[Pins],
                                     const GUID (&categories)[Categories],
                                     const KSTOPOLOGY_CONNECTION* connections = nullptr,
                                     ULONG connectionCount = 0) {
    // Positional, in the framework's order. The pin descriptor size lets the framework step
    // through the array. The 0, 0 and null after the categories say that there are no topology
    // nodes, and the last null that there is no component id.
    return {&dispatch,
            &table,
            KSFILTER_DESCRIPTOR_VERSION,
            flags,
            &reference,
            static_cast<ULONG>(Pins),
            sizeof(KSPIN_DESCRIPTOR_EX),
            pins,
            static_cast<ULONG>(Categories),
            categories,
            0,
            0,
            nullptr,
            connectionCount,
            connections,
            nullptr};
}

}  // namespace

const KSFILTER_DESCRIPTOR CaptureFilter1 =
    Filter(kCaptureDispatch, CaptureAutomationTable, 0, kReference<kKindCapture, 1>, kCapturePins<1>,
           kCaptureCategories);
const KSFILTER_DESCRIPTOR CaptureFilter2 =
    Filter(kCaptureDispatch, CaptureAutomationTable, 0, kReference<kKindCapture, 2>, kCapturePins<2>,
           kCaptureCategories);
// Differs from the full capture filter only in its reference GUID and its pins; callbacks,
// properties and categories are the same. It has no bridge pins, so no encoder filter pairs with
// it by medium.
const KSFILTER_DESCRIPTOR CaptureOnlyFilter1 =
    Filter(kCaptureDispatch, CaptureAutomationTable, 0, kReference<kKindCaptureOnly, 1>, kCaptureOnlyPins<1>,
           kCaptureCategories);
const KSFILTER_DESCRIPTOR CaptureOnlyFilter2 =
    Filter(kCaptureDispatch, CaptureAutomationTable, 0, kReference<kKindCaptureOnly, 2>, kCaptureOnlyPins<2>,
           kCaptureCategories);
// Its inputs 0 and 1 carry the mediums of pins 2 and 3 of CaptureFilter1, which ties each encoder
// to the capture filter of its own channel. All three of its pins are marked necessary.
const KSFILTER_DESCRIPTOR EncoderFilter1 =
    Filter(kEncoderDispatch, EncoderAutomationTable, 0, kReference<kKindEncoder, 1>, kEncoderPins<1>,
           kEncoderCategories);
const KSFILTER_DESCRIPTOR EncoderFilter2 =
    Filter(kEncoderDispatch, EncoderAutomationTable, 0, kReference<kKindEncoder, 2>, kEncoderPins<2>,
           kEncoderCategories);
// There is one transcoder, not one per channel, and its pins carry no channel medium. It is the
// only filter here that asks for hypercritical processing.
const KSFILTER_DESCRIPTOR TranscoderFilter =
    Filter(kTranscoderDispatch, TranscoderAutomationTable, KSFILTER_FLAG_HYPERCRITICAL_PROCESSING,
           kReference<kKindTranscoder, 1>, kTranscoderPins, kTranscoderCategories);
const KSFILTER_DESCRIPTOR TunerFilter1 = Filter(kTunerDispatch, TunerAutomationTable, 0,
                                                kReference<kKindTuner, 1>, kTunerPins<1>, kTunerCategories);
const KSFILTER_DESCRIPTOR TunerFilter2 = Filter(kTunerDispatch, TunerAutomationTable, 0,
                                                kReference<kKindTuner, 2>, kTunerPins<2>, kTunerCategories);
// The final 1 is the length of kTvAudioConnections.
const KSFILTER_DESCRIPTOR TvAudioFilter1 =
    Filter(kTvAudioDispatch, TvAudioAutomationTable, 0, kReference<kKindTvAudio, 1>, kTvAudioPins<1>,
           kTvAudioCategories, kTvAudioConnections, 1);
const KSFILTER_DESCRIPTOR TvAudioFilter2 =
    Filter(kTvAudioDispatch, TvAudioAutomationTable, 0, kReference<kKindTvAudio, 2>, kTvAudioPins<2>,
           kTvAudioCategories, kTvAudioConnections, 1);
// Has the same reference GUID as the ten-pin form below, so the two are alternatives for one
// crossbar and cannot both be registered on a device. The 5 is the length of
// kCrossbar7Connections.
const KSFILTER_DESCRIPTOR CrossbarFilter1SevenPin =
    Filter(kCrossbarDispatch, CrossbarAutomationTable, 0, kReference<kKindCrossbar, 1>, kCrossbar7Pins<1>,
           kCrossbarCategories, kCrossbar7Connections, 5);
// The 8 is the length of kCrossbar10Connections; it has to grow with the list when a route is
// added.
const KSFILTER_DESCRIPTOR CrossbarFilter1TenPin =
    Filter(kCrossbarDispatch, CrossbarAutomationTable, 0, kReference<kKindCrossbar, 1>, kCrossbar10Pins,
           kCrossbarCategories, kCrossbar10Connections, 8);
// Channel 2 has the seven-pin form only. Its tuner and decoder pins use channel 2 mediums, while
// the external connectors keep the shared channel 1 medium.
const KSFILTER_DESCRIPTOR CrossbarFilter2 =
    Filter(kCrossbarDispatch, CrossbarAutomationTable, 0, kReference<kKindCrossbar, 2>, kCrossbar7Pins<2>,
           kCrossbarCategories, kCrossbar7Connections, 5);

// Holds the capture, capture-only, encoder and transcoder filters; the tuner, TV-audio and
// crossbar filters are reached by name instead. The size is given, so an entry too many fails to
// compile, but one too few leaves a null pointer at the end. Change kStaticFilterCount together
// with the list.
const KSFILTER_DESCRIPTOR* const kStaticFilters[kStaticFilterCount] = {
    &CaptureFilter1, &CaptureFilter2, &CaptureOnlyFilter1, &CaptureOnlyFilter2,
    &EncoderFilter1, &EncoderFilter2, &TranscoderFilter,
};

}  // namespace zq2avs

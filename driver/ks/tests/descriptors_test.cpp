// The constant face of the driver: range sizes, the reference GUID scheme, the mediums that chain one
// channel's filters, the crossbar variants and the capture table with its per-card copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "driver/ks/automation_tables.h"
#include "driver/ks/capture_automation.h"
#include "driver/ks/data_ranges.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/guids.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs {
namespace {

// FormatSize is the byte count a KS client relies on when it copies a range or steps to the next
// one, so it has to cover the whole structure. AnalogAudioRange is compared directly and has the
// 64 bytes of a bare KSDATARANGE; the other ranges begin with that header as their DataRange
// member and count what follows it too.
TEST(Descriptors, RangesCarryTheirPublishedSizes) {
    struct Case {
        const char* name;
        const KSDATARANGE& range;
        ULONG size;
    };
    const Case cases[] = {
        {"analog video", AnalogVideoRange.DataRange, 112},
        {"analog audio", AnalogAudioRange, 64},
        {"bridge UYVY", BridgeUyvyRange.DataRange, 296},
        {"bridge UYVY 2", BridgeUyvy2Range.DataRange, 320},
        {"bridge PCM", BridgePcmRange.DataRange, 88},
        {"preview YUY2", PreviewYuy2Range.DataRange, 296},
        {"preview native", PreviewNativeRange.DataRange, 320},
        {"PCM out", PcmOutRange.DataRange, 88},
        {"VBI", VbiRange.DataRange, 256},
        {"MPEG PS", MpegPsRange.DataRange, 344},
        {"MPEG video ES", MpegVideoEsRange.DataRange, 344},
        {"MPEG audio ES", MpegAudioEsRange.DataRange, 88},
        {"raw YUY2 in", TcYuy2InRange.DataRange, 296},
        {"encoder PS", EncoderMpegPsRange.DataRange, 344},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.range.FormatSize, c.size) << c.name;
    }
    EXPECT_EQ(PreviewNativeRange.VideoInfoHeader.bmiHeader.biCompression, kFourCcKelm);
    EXPECT_EQ(VbiRange.VBIInfoHeader.BufferSize, 17280u);
}

// Builds a zeroed filter with nothing but its descriptor set, which is all the two reference
// lookups get to work with. The address is stored, not a copy, so the descriptor must outlive the
// returned filter; the driver's global descriptors do.
KSFILTER FilterOf(const KSFILTER_DESCRIPTOR& descriptor) {
    KSFILTER f{};
    f.Descriptor = &descriptor;
    return f;
}

// The index is not just a channel number: the two-channel filters give 0 and 1, while the
// transcoder gives 4. One crossbar variant is enough for channel 1, because both variants carry
// the same reference GUID.
TEST(Descriptors, TheReferenceGuidNamesKindAndIndex) {
    struct Case {
        const KSFILTER_DESCRIPTOR& filter;
        UCHAR kind;
        LONG index;
    };
    const Case cases[] = {
        {CaptureFilter1, kKindCapture, 0},         {CaptureFilter2, kKindCapture, 1},
        {CaptureOnlyFilter1, kKindCaptureOnly, 0}, {CaptureOnlyFilter2, kKindCaptureOnly, 1},
        {EncoderFilter1, kKindEncoder, 0},         {EncoderFilter2, kKindEncoder, 1},
        {TranscoderFilter, kKindTranscoder, 4},    {TunerFilter2, kKindTuner, 1},
        {TvAudioFilter1, kKindTvAudio, 0},         {CrossbarFilter1TenPin, kKindCrossbar, 0},
        {CrossbarFilter2, kKindCrossbar, 1},
    };
    for (const Case& c : cases) {
        KSFILTER f = FilterOf(c.filter);
        EXPECT_EQ(FilterKindFromReference(&f), c.kind);
        // The kind is a UCHAR, so it is widened to int to appear in a failure message as a number,
        // not as a character.
        EXPECT_EQ(FilterIndexFromReference(&f), c.index) << int{c.kind};
    }
    // A filter with a null descriptor yields -1, which cannot be mistaken for index 0 of a
    // first-channel filter.
    KSFILTER none{};
    EXPECT_EQ(FilterIndexFromReference(&none), -1);
    // The registered filters, in their order.
    const KSFILTER_DESCRIPTOR* order[] = {&CaptureFilter1,     &CaptureFilter2, &CaptureOnlyFilter1,
                                          &CaptureOnlyFilter2, &EncoderFilter1, &EncoderFilter2,
                                          &TranscoderFilter};
    // Pointers are compared, so each entry must be the very same descriptor object. The length
    // comes from the expected list, so kStaticFilters needs at least its seven entries.
    EXPECT_TRUE(std::equal(std::begin(order), std::end(order), std::begin(kStaticFilters)));
}

// Returns the GUID of a pin's first medium, by reference into the descriptor. The count check is
// an EXPECT because a gtest ASSERT cannot be used in a function that returns a value; the next
// line therefore runs even after a mismatch, and the pin passed in must have a medium.
const GUID& MediumOf(const KSFILTER_DESCRIPTOR& filter, ULONG pin) {
    const KSPIN_DESCRIPTOR& d = filter.PinDescriptors[pin].PinDescriptor;
    EXPECT_EQ(d.MediumsCount, 1u);
    return d.Mediums[0].Set;
}

struct Channel {
    const KSFILTER_DESCRIPTOR& capture;
    const KSFILTER_DESCRIPTOR& captureOnly;
    const KSFILTER_DESCRIPTOR& encoder;
    const KSFILTER_DESCRIPTOR& tuner;
    const KSFILTER_DESCRIPTOR& tvAudio;
    const KSFILTER_DESCRIPTOR& crossbar;
    // These pin numbers depend on the variant because the two outputs come last: pins 5 and 6 of
    // seven, or 8 and 9 of ten.
    ULONG audioTunerIn, videoOut, audioOut;  // crossbar pins
};

// Two pins are meant to be joined when they carry the same medium, so each equality stands for one
// link of the graph. Channel 1 is listed twice, once per crossbar variant, since either one must
// fit the same tuner, audio and capture filters.
TEST(Descriptors, MediumsChainTheFiltersOfOneChannel) {
    const Channel channels[] = {
        {CaptureFilter1, CaptureOnlyFilter1, EncoderFilter1, TunerFilter1, TvAudioFilter1,
         CrossbarFilter1SevenPin, 3, 5, 6},
        {CaptureFilter1, CaptureOnlyFilter1, EncoderFilter1, TunerFilter1, TvAudioFilter1,
         CrossbarFilter1TenPin, 5, 8, 9},
        {CaptureFilter2, CaptureOnlyFilter2, EncoderFilter2, TunerFilter2, TvAudioFilter2, CrossbarFilter2, 3,
         5, 6},
    };
    for (const Channel& c : channels) {
        EXPECT_EQ(MediumOf(c.tuner, 0), MediumOf(c.crossbar, 0));
        EXPECT_EQ(MediumOf(c.tuner, 1), MediumOf(c.tvAudio, 0));
        EXPECT_EQ(MediumOf(c.tvAudio, 1), MediumOf(c.crossbar, c.audioTunerIn));
        EXPECT_EQ(MediumOf(c.crossbar, c.videoOut), MediumOf(c.capture, kAnalogVideoInPin));
        EXPECT_EQ(MediumOf(c.crossbar, c.audioOut), MediumOf(c.capture, kAnalogAudioInPin));
        // The capture-only filter takes the same video input medium as the capture filter, so the
        // crossbar's video output matches either of them.
        EXPECT_EQ(MediumOf(c.captureOnly, kAnalogVideoInPin), MediumOf(c.capture, kAnalogVideoInPin));
        EXPECT_EQ(MediumOf(c.capture, kVideoBridgeOutPin), MediumOf(c.encoder, 0));
        EXPECT_EQ(MediumOf(c.capture, kAudioBridgeOutPin), MediumOf(c.encoder, 1));
    }
    // The channels share only the external connectors' medium, which no output pin carries.
    auto mediums = [](std::initializer_list<const KSFILTER_DESCRIPTOR*> filters, bool outputsOnly) {
        std::vector<GUID> out;
        for (const KSFILTER_DESCRIPTOR* f : filters) {
            for (ULONG i = 0; i < f->PinDescriptorsCount; ++i) {
                const KSPIN_DESCRIPTOR& d = f->PinDescriptors[i].PinDescriptor;
                // The count is tested first because a pin without mediums has no Mediums[0] to
                // read.
                if (d.MediumsCount && (!outputsOnly || d.DataFlow == KSPIN_DATAFLOW_OUT)) {
                    out.push_back(d.Mediums[0].Set);
                }
            }
        }
        return out;
    };
    const GUID external = ChannelMediumGuid(1, kLinkExternalConnector);
    const auto one = mediums({&CaptureFilter1, &EncoderFilter1, &TunerFilter1, &TvAudioFilter1,
                              &CrossbarFilter1SevenPin, &CrossbarFilter1TenPin},
                             false);
    for (const GUID& g : mediums(
             {&CaptureFilter2, &EncoderFilter2, &TunerFilter2, &TvAudioFilter2, &CrossbarFilter2}, false)) {
        // The external connector medium is the one GUID allowed in both channels. Any other shared
        // GUID would let a filter of one channel match a pin of the other.
        if (g != external) {
            EXPECT_EQ(std::count(one.begin(), one.end(), g), 0);
        }
    }
    const auto outputs =
        mediums({&CrossbarFilter1TenPin, &CrossbarFilter2, &TunerFilter1, &TvAudioFilter1}, true);
    // An output with this medium would match the external connector inputs of both channels.
    EXPECT_EQ(std::count(outputs.begin(), outputs.end(), external), 0);
}

TEST(Descriptors, CrossbarVariantsDifferInPinsAndRoutes) {
    EXPECT_EQ(CrossbarFilter1SevenPin.PinDescriptorsCount, 7u);
    // There is one connection per input: seven pins less two outputs give 5 here, and ten less two
    // give 8 below.
    EXPECT_EQ(CrossbarFilter1SevenPin.ConnectionsCount, 5u);
    EXPECT_EQ(CrossbarFilter1TenPin.PinDescriptorsCount, 10u);
    EXPECT_EQ(CrossbarFilter1TenPin.ConnectionsCount, 8u);
    EXPECT_EQ(CrossbarFilter2.PinDescriptorsCount, 7u);
    // The GUID values are compared, not the pointers. Index lookup thus gives the same answer
    // whichever variant is in use.
    EXPECT_EQ(*CrossbarFilter1TenPin.ReferenceGuid, *CrossbarFilter1SevenPin.ReferenceGuid);
    // Every input routes to the output of its kind: the last connection of the 10-pin variant is line 2 to
    // audio.
    const KSTOPOLOGY_CONNECTION& last = CrossbarFilter1TenPin.Connections[7];
    EXPECT_EQ(last.FromNodePin, 7u);
    EXPECT_EQ(last.ToNodePin, 9u);
}

TEST(Descriptors, TheEncoderOutputOffersACorrelatedClock) {
    const KSCLOCK_DISPATCH* clock = EncoderFilter1.PinDescriptors[2].Dispatch->Clock;
    ASSERT_NE(clock, nullptr);
    EXPECT_NE(clock->CorrelatedTime, nullptr);
    EXPECT_NE(clock->Resolution, nullptr);
    EXPECT_EQ(clock->SetTimer, nullptr);
    EXPECT_EQ(clock->CancelTimer, nullptr);
    // Both encoders point to one dispatch table, so the clock checks above hold for the second
    // channel too, and a change to the table affects both.
    EXPECT_EQ(EncoderFilter2.PinDescriptors[2].Dispatch, EncoderFilter1.PinDescriptors[2].Dispatch);
}

TEST(Descriptors, ProcAmpItemsComeInTheirDeclaredOrder) {
    // The set is found by position, so its GUID and item count are asserted before the loop
    // indexes into it.
    const KSPROPERTY_SET& set = CaptureAutomationTable.PropertySets[1];
    ASSERT_EQ(*set.Set, PROPSETID_VIDCAP_VIDEOPROCAMP);
    ASSERT_EQ(set.PropertiesCount, 5u);
    // Hue has id 2 but sits at index 3, behind saturation with id 3. Code that indexes the items
    // by property id would therefore swap the two.
    const ULONG ids[] = {0, 1, 3, 2, 4};  // brightness, contrast, saturation, hue, sharpness
    for (ULONG i = 0; i < 5; ++i) {
        EXPECT_EQ(set.PropertyItem[i].PropertyId, ids[i]);
    }
}

// Two cards are initialised from the same template and only the first is changed; the second and
// the template then show whether any state is shared.
TEST(Descriptors, ACardsCaptureTableIsItsOwn) {
    auto a = std::make_unique<CaptureAutomation>();
    auto b = std::make_unique<CaptureAutomation>();
    CaptureAutomationInit(a.get());
    CaptureAutomationInit(b.get());
    ProcAmpSetRange(a.get(), DECODER_PROCAMP_SHARPNESS, 0, 15, 1, 8);
    ProcAmpRetireControl(a.get(), DECODER_PROCAMP_HUE);
    LONG minimum, maximum, step, def;
    ProcAmpGetRange(a.get(), DECODER_PROCAMP_SHARPNESS, &minimum, &maximum, &step, &def);
    EXPECT_EQ(maximum, 15);
    EXPECT_EQ(def, 8);
    ProcAmpGetRange(b.get(), DECODER_PROCAMP_SHARPNESS, &minimum, &maximum, &step, &def);
    // Card b still has the initial sharpness range, with maximum 7 and default 3, although card a
    // was set to 15 and 8.
    EXPECT_EQ(maximum, 7);
    EXPECT_EQ(def, 3);
    // Card a's table no longer has a hue item: the other items keep their order; card b keeps all five.
    const KSPROPERTY_SET& setA = a->table.PropertySets[1];
    // These are references into the live tables, so the checks after the later retire calls see
    // the new counts without fetching the sets again.
    const KSPROPERTY_SET& setB = b->table.PropertySets[1];
    ASSERT_EQ(setA.PropertiesCount, 4u);
    EXPECT_EQ(setB.PropertiesCount, 5u);
    // Removing hue from index 3 moves sharpness, id 4, down from index 4, which closes the gap.
    const ULONG idsA[] = {0, 1, 3, 4};
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(setA.PropertyItem[i].PropertyId, idsA[i]);
    }
    EXPECT_EQ(setB.PropertyItem[3].PropertyId, 2u);
    // Index 3 of card a is now sharpness. Reading its stepping entry shows that the new maximum
    // reached the values published with the property, and not only what ProcAmpGetRange returns.
    const auto* stepping =
        static_cast<const KSPROPERTY_STEPPING_LONG*>(setA.PropertyItem[3].Values->MembersList[0].Members);
    EXPECT_EQ(stepping->Bounds.SignedMaximum, 15);
    // The load-time template is untouched.
    EXPECT_EQ(CaptureAutomationTable.PropertySets[1].PropertiesCount, 5u);
    EXPECT_EQ(CaptureAutomationTable.PropertySets[1].PropertyItem[3].PropertyId, 2u);
    // Retiring again changes nothing; brightness goes like any other control.
    ProcAmpRetireControl(a.get(), DECODER_PROCAMP_HUE);
    EXPECT_EQ(setA.PropertiesCount, 4u);
    ProcAmpRetireControl(a.get(), DECODER_PROCAMP_BRIGHTNESS);
    ASSERT_EQ(setA.PropertiesCount, 3u);
    // With the first item gone the rest move down by one, so contrast, id 1, is now at index 0.
    EXPECT_EQ(setA.PropertyItem[0].PropertyId, 1u);
}

}  // namespace
}  // namespace zq2avs

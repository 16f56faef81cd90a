// The encoder parameter record written to an encoder: the values in order with their types against a
// recording codec interface, and against the driver's encoder filter through the KS proxy on a dual-decoder
// card, read back from the driver: the mappings, a refused value leaving the driver's default, the live
// update's changes, and filters with only the encoder-API interface or neither.

#include <gtest/gtest.h>

#include <vector>

#include "adapter/encoder_params.h"
#include "adapter/settings_ctl.h"
#include "adapter/tests/adapter_fixture.h"
#include "driver/ks/interface/property_sets.h"
#include "platform/com/object_base.h"
#include "platform/devhost/setupapi/testing/probe.h"

namespace nuvra {
namespace {

using namespace zq2avs;

// The device category that SetUp searches for the card's encoder filter.
constexpr GUID KSCATEGORY_MULTIPLEXER = com::GuidLiteral("{7A5DE1D3-01A1-452C-B481-4FA2B96271E8}");

// Builds a record from the defaults below plus (index, value) pairs. The index counts 32-bit
// fields from the start of the struct, 0 to 26: {7, 3000000} replaces the 6000000 in
// dwVid_Bitrate. Pairs are applied last, so they win over the defaults, and a field named in
// neither stays zero.
NuvraEncParams Record(std::initializer_list<std::pair<int, std::int32_t>> fields) {
    NuvraEncParams p{};
    // The record is addressed as a run of 32-bit integers, so moving a field or changing its width
    // shifts the indexes used throughout these tests.
    auto* ints = reinterpret_cast<std::int32_t*>(&p);
    // A plain MPEG-2 recording unless a field says otherwise.
    p.dwVid_Width = 720;
    p.dwVid_Height = 480;
    p.dwVid_Bitrate = 6000000;
    p.dwVid_MaxBitrate = 8000000;
    p.dwAud_Bitrate = 224000;
    p.iAud_StreamType = 1;
    p.iAud_Channels = 2;
    for (auto [index, value] : fields) {
        ints[index] = value;
    }
    return p;
}

// An encoder with only the encoder-API interface, logging what it is given.
class VideoEncoderOnly final : public com::ObjectBase<VideoEncoderOnly, IVideoEncoder> {
  public:
    HRESULT IsSupported(const GUID*) override { return S_OK; }
    HRESULT IsAvailable(const GUID*) override { return S_OK; }
    // The read side refuses, so a passing test shows that setting the rates does not depend on a
    // range, a default or a read-back.
    HRESULT GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    // Logs the api pointer and not a copy of the GUID, so the GUID has to outlive the log. Reading
    // lVal serves VT_I4 and VT_UI4 alike, as both use the same 32 bits of the union.
    HRESULT SetValue(const GUID* api, VARIANT* value) override {
        sent.push_back({api, value->vt, value->lVal});
        return S_OK;
    }
    std::vector<EncoderValue> sent;
};

// Neither interface.
class PlainObject final : public com::ObjectBase<PlainObject, IPersist> {
  public:
    // IPersist merely gives the object an interface pointer to pass in; the encoder code has to
    // find nothing it can use behind it.
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
};

// Compares the GUIDs behind the api pointers, not the pointers, and then type and value, position
// by position. The size check comes first so that the loop cannot run past the end of b.
bool Same(const std::vector<EncoderValue>& a, const std::vector<EncoderValue>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (*a[i].api != *b[i].api || a[i].type != b[i].type || a[i].value != b[i].value) {
            return false;
        }
    }
    return true;
}

TEST(EncoderValues, EveryFieldMappedInOrderWithItsType) {
    // Several fields come out as a different code: field 9 at 0 becomes rate code 14, field 10 at
    // 3 becomes 4, field 11 at 5 becomes 1536 and field 22 at 6 becomes 10. The flags given as 5,
    // 1 and 7 in fields 2, 3 and 15 are all expected as 1. Width, height and the rates come from
    // Record's defaults.
    const NuvraEncParams p = Record({{0, 2},
                                     {1, 3},
                                     {2, 5},
                                     {3, 1},
                                     {4, 3},
                                     {9, 0},
                                     {10, 3},
                                     {11, 5},
                                     {13, 4},
                                     {14, 2},
                                     {15, 7},
                                     {16, 1},
                                     {17, 4},
                                     {22, 6},
                                     {24, 1},
                                     {25, 1},
                                     {26, 1}});
    // Field 4 at 3 feeds two rows, stream type 3 and bitrate mode 1, and also keeps the profile
    // row, which makes 25 rows. The order counts, because checks further down pick the mode and
    // the peak by position, and the type counts too: the mode sent as VT_UI4 would fail.
    const std::vector<EncoderValue> expected = {
        {&KSPROPSETID_Zq2VideoStreamType, VT_UI4, 3},
        {&ENCAPIPARAM_BITRATE_MODE, VT_I4, 1},
        {&ENCAPIPARAM_BITRATE, VT_UI4, 6000000},
        {&ENCAPIPARAM_PEAK_BITRATE, VT_UI4, 8000000},
        {&KSPROPSETID_Zq2FrameRateCode, VT_UI4, 14},
        {&KSPROPSETID_Zq2VideoWidth, VT_UI4, 720},
        {&KSPROPSETID_Zq2VideoHeight, VT_UI4, 480},
        {&KSPROPSETID_Zq2GopN, VT_UI4, 1536},
        {&KSPROPSETID_Zq2GopM, VT_UI4, 4},
        {&KSPROPSETID_Zq2Mpeg4Profile, VT_UI4, 2},
        {&KSPROPSETID_Zq2AspectRatio, VT_UI4, 4},
        {&KSPROPSETID_Zq2NoiseFilter, VT_UI4, 3},
        {&KSPROPSETID_Zq2Tbc, VT_UI4, 1},
        {&KSPROPSETID_Zq2CombFilter3D, VT_UI4, 1},
        {&KSPROPSETID_Zq2NoInverseTelecine, VT_UI4, 2},
        {&KSPROPSETID_Zq2VideoStandard, VT_UI4, 1},
        {&KSPROPSETID_Zq2TopFieldFirst, VT_UI4, 1},
        {&KSPROPSETID_Zq2EncoderOptionA, VT_UI4, 0},
        {&KSPROPSETID_Zq2EncoderOptionB, VT_UI4, 0},
        {&KSPROPSETID_Zq2AudioStreamType, VT_I4, 10},
        {&KSPROPSETID_Zq2AudioBitrate, VT_I4, 224000},
        {&KSPROPSETID_Zq2AudioSampleRate, VT_I4, 0},
        {&KSPROPSETID_Zq2AudioChannelMode, VT_I4, 3},
        {&KSPROPSETID_Zq2AudioNoCrc, VT_I4, 2},
        {&KSPROPSETID_Zq2PsStandard, VT_UI4, 4},
    };
    EXPECT_TRUE(Same(EncoderValues(p), expected));

    // Value maps one field at a time: (field, value, property, code).
    struct Map {
        // Index as Record counts it; a row changes this one field and leaves the others at their
        // defaults.
        int field;
        std::int32_t value;
        const GUID* api;
        LONG code;
    } maps[] = {
        {4, 0, &KSPROPSETID_Zq2VideoStreamType, 4},
        {4, 1, &KSPROPSETID_Zq2VideoStreamType, 2},
        {4, 2, &KSPROPSETID_Zq2VideoStreamType, 5},
        {4, 7, &KSPROPSETID_Zq2VideoStreamType, 4},
        {9, 9, &KSPROPSETID_Zq2FrameRateCode, 4},
        {9, 6, &KSPROPSETID_Zq2FrameRateCode, 1},
        {9, 13, &KSPROPSETID_Zq2FrameRateCode, 8},
        {9, 14, &KSPROPSETID_Zq2FrameRateCode, 4},
        {9, 5, &KSPROPSETID_Zq2FrameRateCode, 9},
        {9, -1, &KSPROPSETID_Zq2FrameRateCode, 4},
        {11, 0, &KSPROPSETID_Zq2GopN, 256},
        {11, 6, &KSPROPSETID_Zq2GopN, 0},
        {10, 0, &KSPROPSETID_Zq2GopM, 1},
        {10, 4, &KSPROPSETID_Zq2GopM, 0},
        {0, 0, &KSPROPSETID_Zq2VideoStandard, 3},
        {0, 1, &KSPROPSETID_Zq2VideoStandard, 2},
        {0, 3, &KSPROPSETID_Zq2VideoStandard, 5},
        {0, 4, &KSPROPSETID_Zq2VideoStandard, 6},
        {0, 7, &KSPROPSETID_Zq2VideoStandard, 7},
        {0, 8, &KSPROPSETID_Zq2VideoStandard, 8},
        {0, 9, &KSPROPSETID_Zq2VideoStandard, 9},
        {0, 19, &KSPROPSETID_Zq2VideoStandard, 5},
        {0, 40, &KSPROPSETID_Zq2VideoStandard, 5},
        {22, 0, &KSPROPSETID_Zq2AudioStreamType, 1},
        {22, 1, &KSPROPSETID_Zq2AudioStreamType, 2},
        {22, 2, &KSPROPSETID_Zq2AudioStreamType, 3},
        {22, 3, &KSPROPSETID_Zq2AudioStreamType, 4},
        {22, 4, &KSPROPSETID_Zq2AudioStreamType, 5},
        {22, 5, &KSPROPSETID_Zq2AudioStreamType, 8},
        {24, 0, &KSPROPSETID_Zq2AudioSampleRate, 2},
        {24, 2, &KSPROPSETID_Zq2AudioSampleRate, 1},
        {25, 2, &KSPROPSETID_Zq2AudioChannelMode, 2},
        {26, 0, &KSPROPSETID_Zq2AudioNoCrc, 0},
        {16, 0, &KSPROPSETID_Zq2NoInverseTelecine, 0},
    };
    // Some rows pin inputs that share a code: field 9 at -1, 9 and 14 all give rate code 4, and
    // field 0 at 3, 19 and 40 all give standard 5. The entry is looked up by property, so these
    // rows do not depend on the list's order.
    for (const Map& m : maps) {
        const auto values = EncoderValues(Record({{m.field, m.value}}));
        auto it = std::find_if(values.begin(), values.end(),
                               [&](const EncoderValue& v) { return *v.api == *m.api; });
        // Stops here if the property is absent, since the next line would otherwise dereference
        // the end iterator.
        ASSERT_NE(it, values.end()) << m.field << "=" << m.value;
        EXPECT_EQ(it->value, m.code) << m.field << "=" << m.value;
    }

    // Constant rate: mode 0 and peak 0 whatever the peak field holds; no profile for kinds 0 and 1.
    for (int kind : {0, 1}) {
        // Field 14 asks for profile 2, so a missing profile entry is due to the kind and not to an
        // unset field. Leaving it out takes the list from 25 entries to 24.
        const auto values = EncoderValues(Record({{4, kind}, {14, 2}}));
        EXPECT_EQ(values.size(), 24u) << kind;
        EXPECT_TRUE(std::none_of(values.begin(), values.end(), [](const EncoderValue& v) {
            return *v.api == KSPROPSETID_Zq2Mpeg4Profile;
        }));
        // The kind doubles as the expected mode, 0 for constant and 1 for variable rate. Positions
        // 1 and 3 lie ahead of the place where the profile would stand, so its absence does not
        // shift them.
        EXPECT_EQ(values[1].value, kind) << "mode";
        EXPECT_EQ(values[3].value, kind == 0 ? 0 : 8000000) << "peak";
    }
}

// An object with IVideoEncoder but no ICodecAPI is expected to receive just mode, rate and peak,
// in that order. An object with neither makes ApplyEncoderParams return E_NOINTERFACE.
TEST(EncoderValues, OnlyTheEncoderApiGetsTheThreeRatesAndNeitherFails) {
    for (int kind : {0, 1, 2, 3}) {
        auto encoder = com::MakeObject<VideoEncoderOnly>();
        ASSERT_EQ(ApplyEncoderParams(static_cast<IVideoEncoder*>(encoder.get()), Record({{4, kind}})), S_OK);
        // Kinds 1 and 3 are the variable-rate ones: they send mode 1 and the record's peak of
        // 8000000, while kinds 0 and 2 send mode 0 and peak 0 from the same record.
        const bool variable = kind == 1 || kind == 3;
        const std::vector<EncoderValue> expected = {
            {&ENCAPIPARAM_BITRATE_MODE, VT_I4, variable ? 1 : 0},
            {&ENCAPIPARAM_BITRATE, VT_UI4, 6000000},
            {&ENCAPIPARAM_PEAK_BITRATE, VT_UI4, variable ? 8000000 : 0}};
        EXPECT_TRUE(Same(encoder->sent, expected)) << kind;

        // Cleared so that the log holds the live update alone. Neither mode nor peak may be sent
        // again, whichever kind was applied before.
        encoder->sent.clear();
        UpdateLiveEncoder(static_cast<IVideoEncoder*>(encoder.get()), Record({{7, 3000000}}));
        EXPECT_TRUE(Same(encoder->sent, {{&ENCAPIPARAM_BITRATE, VT_UI4, 3000000}})) << "the live rate only";
    }
    auto plain = com::MakeObject<PlainObject>();
    EXPECT_EQ(ApplyEncoderParams(static_cast<IPersist*>(plain.get()), Record({})), E_NOINTERFACE);
    // There is no result to check here: the update just has to return when it finds no encoder
    // interface.
    UpdateLiveEncoder(static_cast<IPersist*>(plain.get()), Record({}));
}

// ---- Against the driver.

class EncoderOnTheCard : public testing::AdapterFixture {
  protected:
    // Starts the board, binds the encoder filter by its friendly name and takes its codec
    // interface. A fatal assertion in SetUp keeps the test body from running, so the tests can use
    // encoder and codec without checking them for null.
    void SetUp() override {
        Start({testing::Board::DualCx2584x});
        for (const auto& m : devhost::testing::Monikers(KSCATEGORY_MULTIPLEXER)) {
            if (m.friendlyName == L"Kelm Zq2 Encoder") {
                ASSERT_EQ(m.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, encoder.ReceiveVoid()),
                          S_OK);
                // The first match is taken, even if the board lists the name again.
                break;
            }
        }
        ASSERT_TRUE(encoder);
        ASSERT_EQ(encoder->QueryInterface(IID_ICodecAPI, codec.ReceiveVoid()), S_OK);
    }
    // Both interfaces are released before the base fixture is torn down, because the members
    // themselves would be destroyed only after TearDown has run.
    void TearDown() override {
        codec.Reset();
        encoder.Reset();
        AdapterFixture::TearDown();
    }
    // Reads a property back through the codec interface. EXPECT is used because gtest's ASSERT
    // macros cannot stand in a function that returns a value, so a failed read marks the test as
    // failed but lets it go on.
    LONG Read(const GUID& api) {
        VARIANT value;
        VariantInit(&value);
        EXPECT_EQ(codec->GetValue(&api, &value), S_OK);
        return value.lVal;
    }

    // The same filter seen through two interfaces; each pointer holds its own reference, so
    // TearDown has to drop both.
    com::ComPtr<IBaseFilter> encoder;
    com::ComPtr<ICodecAPI> codec;
};

// The cases run in turn on one filter, so a later case sees what the earlier ones left in the
// driver. The third relies on it: kind 1 sends no profile, so the 2 set by the second case is
// still there although the third record holds 0. Reordering the cases breaks that check.
TEST_F(EncoderOnTheCard, RecordsReadBackFromTheDriver) {
    struct Expect {
        const GUID* api;
        LONG value;
    };
    // The expected values are the mapped codes, not the record's fields: in the second case field
    // 11 at 0 reads back as 256, field 10 at 0 as 1 and field 9 at 13 as 8. Only the listed
    // properties are compared, so the first case can leave the profile out.
    struct Case {
        const char* what;
        NuvraEncParams record;
        std::vector<Expect> expected;
    } cases[] = {
        {"NTSC MPEG-2 at constant rate, 29.97 frames/s",
         Record({{0, 0},
                 {1, 2},
                 {2, 1},
                 {3, 1},
                 {4, 0},
                 {9, 9},
                 {10, 2},
                 {11, 5},
                 {13, 2},
                 {14, 1},
                 {15, 1},
                 {16, 1},
                 {17, 2},
                 {22, 1},
                 {24, 2},
                 {25, 2}}),
         {{&ENCAPIPARAM_BITRATE_MODE, 0},
          {&ENCAPIPARAM_BITRATE, 6000000},
          {&ENCAPIPARAM_PEAK_BITRATE, 0},
          {&KSPROPSETID_Zq2FrameRateCode, 4},
          {&KSPROPSETID_Zq2VideoWidth, 720},
          {&KSPROPSETID_Zq2VideoHeight, 480},
          {&KSPROPSETID_Zq2GopN, 1536},
          {&KSPROPSETID_Zq2GopM, 3},
          {&KSPROPSETID_Zq2AspectRatio, 2},
          {&KSPROPSETID_Zq2NoiseFilter, 2},
          {&KSPROPSETID_Zq2Tbc, 1},
          {&KSPROPSETID_Zq2CombFilter3D, 1},
          {&KSPROPSETID_Zq2NoInverseTelecine, 2},
          {&KSPROPSETID_Zq2VideoStandard, 3},
          {&KSPROPSETID_Zq2TopFieldFirst, 1},
          {&KSPROPSETID_Zq2AudioStreamType, 2},
          {&KSPROPSETID_Zq2AudioBitrate, 224000},
          {&KSPROPSETID_Zq2AudioSampleRate, 1},
          {&KSPROPSETID_Zq2AudioChannelMode, 2},
          {&KSPROPSETID_Zq2PsStandard, 2}}},
        {"PAL D MPEG-4 at variable rate with a profile, 60 frames/s",
         Record({{0, 4},       {1, 0},       {2, 0},  {3, 0},  {4, 3},       {5, 704}, {6, 576},
                 {7, 4000000}, {8, 7000000}, {9, 13}, {10, 0}, {11, 0},      {13, 1},  {14, 2},
                 {15, 0},      {16, 0},      {17, 1}, {22, 3}, {23, 384000}, {24, 0},  {25, 1}}),
         {{&ENCAPIPARAM_BITRATE_MODE, 1},       {&ENCAPIPARAM_BITRATE, 4000000},
          {&ENCAPIPARAM_PEAK_BITRATE, 7000000}, {&KSPROPSETID_Zq2FrameRateCode, 8},
          {&KSPROPSETID_Zq2VideoWidth, 704},    {&KSPROPSETID_Zq2VideoHeight, 576},
          {&KSPROPSETID_Zq2GopN, 256},          {&KSPROPSETID_Zq2GopM, 1},
          {&KSPROPSETID_Zq2Mpeg4Profile, 2},    {&KSPROPSETID_Zq2AspectRatio, 1},
          {&KSPROPSETID_Zq2NoiseFilter, 0},     {&KSPROPSETID_Zq2Tbc, 0},
          {&KSPROPSETID_Zq2CombFilter3D, 0},    {&KSPROPSETID_Zq2NoInverseTelecine, 0},
          {&KSPROPSETID_Zq2VideoStandard, 6},   {&KSPROPSETID_Zq2TopFieldFirst, 0},
          {&KSPROPSETID_Zq2AudioStreamType, 4}, {&KSPROPSETID_Zq2AudioBitrate, 384000},
          {&KSPROPSETID_Zq2AudioSampleRate, 2}, {&KSPROPSETID_Zq2AudioChannelMode, 3},
          {&KSPROPSETID_Zq2PsStandard, 1}}},
        {"MPEG-2 at variable rate keeps the last profile, PAL N, 15 frames/s",
         Record({{0, 9}, {4, 1}, {9, 5}, {14, 0}, {22, 4}, {24, 1}}),
         {{&ENCAPIPARAM_BITRATE_MODE, 1},
          {&ENCAPIPARAM_PEAK_BITRATE, 8000000},
          {&KSPROPSETID_Zq2FrameRateCode, 9},
          {&KSPROPSETID_Zq2Mpeg4Profile, 2},
          {&KSPROPSETID_Zq2VideoStandard, 9},
          {&KSPROPSETID_Zq2AudioStreamType, 5},
          {&KSPROPSETID_Zq2AudioSampleRate, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ApplyEncoderParams(encoder.get(), c.record), S_OK);
        for (const Expect& e : c.expected) {
            // The message is the position of the failing row within its case.
            EXPECT_EQ(Read(*e.api), e.value) << &e - c.expected.data();
        }
    }
}

// NTSC 4.43 and audio kinds 0 and 2 map to codes the driver refuses: the driver's default takes their place,
// never the last recording's value.
TEST_F(EncoderOnTheCard, ARefusedValueLeavesTheDefaultNotAnEarlierRecords) {
    // What the driver shows once its default is set.
    auto shownDefault = [&](const GUID& api) {
        // The default is written and then read back, because it is the read-back value that the
        // Read calls below are compared with.
        VARIANT preset;
        VariantInit(&preset);
        EXPECT_EQ(codec->GetDefaultValue(&api, &preset), S_OK);
        EXPECT_EQ(codec->SetValue(&api, &preset), S_OK);
        return Read(api);
    };
    // Both defaults are taken before a record is applied. Finding them changes the driver's state,
    // which the next apply overwrites.
    const LONG standardDefault = shownDefault(KSPROPSETID_Zq2VideoStandard);
    const LONG audioDefault = shownDefault(KSPROPSETID_Zq2AudioStreamType);
    // Field 0 at 9 and field 22 at 5 map to codes 9 and 8, which the driver accepts. The
    // assertions below make sure that neither equals the default, or a leftover value could not be
    // told from a restored one.
    ASSERT_EQ(ApplyEncoderParams(encoder.get(), Record({{0, 9}, {22, 5}})), S_OK);
    ASSERT_EQ(Read(KSPROPSETID_Zq2VideoStandard), 9);
    ASSERT_EQ(Read(KSPROPSETID_Zq2AudioStreamType), 8);
    ASSERT_NE(standardDefault, 9);
    ASSERT_NE(audioDefault, 8);
    for (std::int32_t audio : {0, 2}) {
        // Field 0 at 2 maps to standard code 1, and audio kinds 0 and 2 map to codes 1 and 3. The
        // call still returns S_OK: a refused value does not fail the record as a whole.
        ASSERT_EQ(ApplyEncoderParams(encoder.get(), Record({{0, 2}, {22, audio}})), S_OK);
        EXPECT_EQ(Read(KSPROPSETID_Zq2VideoStandard), standardDefault) << "NTSC 4.43";
        EXPECT_EQ(Read(KSPROPSETID_Zq2AudioStreamType), audioDefault) << audio;
        // Puts the accepted pair back so that the next round again starts from values that are not
        // the defaults.
        ASSERT_EQ(ApplyEncoderParams(encoder.get(), Record({{0, 9}, {22, 5}})), S_OK);
    }
}

// 1001 while the capture graph holds the encoder changes the rate and the two picture filters, nothing else.
TEST_F(EncoderOnTheCard, LiveUpdateChangesExactlyTheRateAndThePictureFilters) {
    CAdapterConfig config;
    // The settings work on the config's own two parts, so the filter placed in part B further down
    // is the one SetEncParams finds.
    CSettingsCtl settings(config.GetPartA(), config.GetPartB());
    const NuvraEncParams first = Record({{1, 1}, {2, 0}});
    ASSERT_EQ(ApplyEncoderParams(encoder.get(), first), S_OK);
    // The record serves only for its list of properties; its values are ignored. Kind 3 is used
    // because its list includes the profile, which kinds 0 and 1 would leave unwatched.
    auto snapshot = [&] {
        std::vector<LONG> values;
        for (const EncoderValue& v : EncoderValues(Record({{4, 3}}))) {
            values.push_back(Read(*v.api));
        }
        return values;
    };
    // The values that differ from the first snapshot, by property.
    const std::vector<LONG> before = snapshot();
    // Compares a new snapshot with the first one. Both come from the same record, so position i in
    // the values and row i in the list belong to the same property.
    auto changed = [&] {
        std::vector<const GUID*> sets;
        const std::vector<LONG> now = snapshot();
        const auto rows = EncoderValues(Record({{4, 3}}));
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i] != before[i]) {
                sets.push_back(rows[i].api);
            }
        }
        return sets;
    };

    // Every field differs from the first record.
    NuvraEncParams second =
        Record({{0, 4},       {1, 3},       {2, 1},  {3, 1},  {4, 3},       {5, 352}, {6, 288},
                {7, 3000000}, {8, 5000000}, {9, 8},  {10, 1}, {11, 2},      {13, 3},  {14, 1},
                {15, 1},      {16, 1},      {17, 3}, {22, 3}, {23, 192000}, {24, 1},  {25, 1}});
    ASSERT_EQ(settings.SetEncParams(3, &second), S_OK);
    EXPECT_TRUE(changed().empty()) << "no encoder held: stored only";
    // The fixture keeps the filter alive for the whole test, and the config lets go of it again at
    // the end.
    config.GetPartB()->encoderFilter = encoder.get();
    // Channel 5 has no record slot, yet the call answers S_OK and must leave the held encoder
    // alone.
    ASSERT_EQ(settings.SetEncParams(5, &second), S_OK);
    EXPECT_TRUE(changed().empty()) << "a channel without a record";
    // The same record was already stored through channel 3, so the encoder has to be updated by
    // the call itself and not because the stored record changed.
    ASSERT_EQ(settings.SetEncParams(2, &second), S_OK);
    const std::vector<const GUID*> sets = changed();
    ASSERT_EQ(sets.size(), 3u);
    // The order is that of the property list. Other fields of the second record, such as the peak
    // of 5000000 and the width of 352, must not have reached the driver.
    EXPECT_EQ(*sets[0], ENCAPIPARAM_BITRATE);
    EXPECT_EQ(*sets[1], KSPROPSETID_Zq2NoiseFilter);
    EXPECT_EQ(*sets[2], KSPROPSETID_Zq2CombFilter3D);
    EXPECT_EQ(Read(ENCAPIPARAM_BITRATE), 3000000);
    EXPECT_EQ(Read(KSPROPSETID_Zq2NoiseFilter), 3);
    EXPECT_EQ(Read(KSPROPSETID_Zq2CombFilter3D), 1);
    NuvraEncParams stored{};
    // The record is stored whole, including the fields that the running encoder did not take.
    ASSERT_EQ(settings.GetEncParams(4, &stored), S_OK);
    EXPECT_EQ(std::memcmp(&stored, &second, sizeof stored), 0) << "channels 2 to 4 share one record";
    config.GetPartB()->encoderFilter = nullptr;
}

}  // namespace
}  // namespace nuvra

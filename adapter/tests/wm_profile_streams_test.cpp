// Windows Media profile streams on the runtime stand-in: what a video stream carries for each VBR mode, the
// audio stream's rate from its format, codecs without VBR, and a failure at every call the functions make
// leaving nothing behind.

#include "adapter/wm_profile_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "adapter/tests/wm_fault_objects.h"
#include "platform/com/multi_language.h"
#include "platform/com/testing/failing_factory.h"
#include "platform/outside/media/tests/outside_env.h"

namespace nuvra::testing {
namespace {

using com::ComPtr;

IWMStreamConfig* const kUntouchedStream = reinterpret_cast<IWMStreamConfig*>(0x5EED);

struct Runtime {
    ComPtr<IWMProfileManager> manager;
    ComPtr<IWMCodecInfo3> info;
    ComPtr<IWMProfile> profile;
    Runtime() {
        EXPECT_EQ(WMCreateProfileManager(manager.Receive()), S_OK);
        EXPECT_EQ(manager->QueryInterface(IID_IWMCodecInfo3, info.ReceiveVoid()), S_OK);
        EXPECT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, profile.Receive()), S_OK);
    }
    std::optional<DWORD> Passes(const GUID& major, DWORD codec) {
        WMT_ATTR_DATATYPE type{};
        DWORD value = 0;
        DWORD size = sizeof value;
        const HRESULT hr = info->GetCodecEnumerationSetting(major, codec, g_wszNumPasses, &type,
                                                            reinterpret_cast<BYTE*>(&value), &size);
        return SUCCEEDED(hr) ? std::optional<DWORD>(value) : std::nullopt;
    }
};

std::optional<DWORD> VaultValue(IWMStreamConfig* stream, const wchar_t* name) {
    ComPtr<IWMPropertyVault> vault;
    EXPECT_EQ(stream->QueryInterface(IID_IWMPropertyVault, vault.ReceiveVoid()), S_OK);
    WMT_ATTR_DATATYPE type{};
    DWORD value = 0;
    DWORD size = sizeof value;
    if (FAILED(vault->GetPropertyByName(name, &type, reinterpret_cast<BYTE*>(&value), &size))) {
        return std::nullopt;
    }
    return value;
}

std::vector<BYTE> MediaTypeOf(IWMStreamConfig* stream) {
    ComPtr<IWMMediaProps> props;
    EXPECT_EQ(stream->QueryInterface(IID_IWMMediaProps, props.ReceiveVoid()), S_OK);
    DWORD size = 0;
    EXPECT_EQ(props->GetMediaType(nullptr, &size), S_OK);
    std::vector<BYTE> bytes(size);
    EXPECT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data()), &size), S_OK);
    return bytes;
}

std::wstring LanguageOf(IWMStreamConfig* stream) {
    ComPtr<IWMStreamConfig3> config;
    EXPECT_EQ(stream->QueryInterface(IID_IWMStreamConfig3, config.ReceiveVoid()), S_OK);
    WCHAR text[32] = {};
    WORD length = 32;
    EXPECT_EQ(config->GetLanguage(text, &length), S_OK);
    return text;
}

WmVideoStreamSpec VideoSpec() {
    WmVideoStreamSpec spec;
    spec.bitRate = 1'500'000;
    spec.bufferWindowMs = 4000;
    spec.width = 352;
    spec.height = 240;
    spec.framesPerSecond = 30;
    spec.quality = 75;
    spec.keyFrameSeconds = 8;
    spec.vbrQuality = 90;
    spec.peakBitRate = 3'000'000;
    spec.peakBuffer = 5000;
    return spec;
}

WmAudioStreamSpec AudioSpec() {
    WmAudioStreamSpec spec;
    spec.bufferWindowMs = 3000;
    spec.formatIndex = 4;  // 48000 Hz, 96 kbit/s
    spec.passes = 1;
    return spec;
}

class WmProfileStreams : public ::testing::Test {
  protected:
    outside_test::Environment env;
    long objects = com::LiveObjectCount();
    void TearDown() override { EXPECT_EQ(com::LiveObjectCount(), objects) << "objects leaked"; }
};

TEST_F(WmProfileStreams, VideoStreamCarriesTheSpecInItsFormatAndProperties) {
    Runtime rt;
    ComPtr<IWMStreamConfig> stream;
    ASSERT_EQ(CreateVideoStream(stream.Receive(), rt.info.get(), rt.profile.get(), VideoSpec()), S_OK);
    DWORD value = 0;
    EXPECT_EQ(stream->GetBitrate(&value), S_OK);
    EXPECT_EQ(value, 1'500'000u);
    EXPECT_EQ(stream->GetBufferWindow(&value), S_OK);
    EXPECT_EQ(value, 4000u);
    const std::vector<BYTE> bytes = MediaTypeOf(stream.get());
    const auto& type = *reinterpret_cast<const WM_MEDIA_TYPE*>(bytes.data());
    ASSERT_EQ(type.formattype, WMFORMAT_VideoInfo);
    const auto& info = *reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    EXPECT_EQ(info.AvgTimePerFrame, 333333) << "30 frames a second in whole 100 ns units";
    EXPECT_EQ(info.rcSource.right, 352);
    EXPECT_EQ(info.rcSource.bottom, 240);
    EXPECT_EQ(info.rcTarget.right, 352);
    EXPECT_EQ(info.rcTarget.bottom, 240);
    EXPECT_EQ(info.bmiHeader.biWidth, 352);
    EXPECT_EQ(info.bmiHeader.biHeight, 240);
    EXPECT_EQ(info.dwBitRate, 1'500'000u);
    ComPtr<IWMVideoMediaProps> props;
    ASSERT_EQ(stream->QueryInterface(IID_IWMVideoMediaProps, props.ReceiveVoid()), S_OK);
    EXPECT_EQ(props->GetQuality(&value), S_OK);
    EXPECT_EQ(value, 75u);
    LONGLONG spacing = 0;
    EXPECT_EQ(props->GetMaxKeyFrameSpacing(&spacing), S_OK);
    EXPECT_EQ(spacing, 80'000'000);
    EXPECT_EQ(LanguageOf(stream.get()), L"en-us");
    DWORD count = 9;
    EXPECT_EQ(rt.profile->GetStreamCount(&count), S_OK);
    EXPECT_EQ(count, 0u) << "the caller adds the stream";
}

// Passes reach the codec by VBR mode; the stream's vault gets the mode's own properties.
TEST_F(WmProfileStreams, VbrModesByTheirPassesAndVaultProperties) {
    struct Row {
        const char* name;
        bool vbr;
        int mode;
        DWORD peakBuffer;
        HRESULT result;
        std::optional<DWORD> passes;  // as the codec was left; 1 is its own
        std::optional<DWORD> quality;
        std::optional<DWORD> peakRate;
        std::optional<DWORD> peakWindow;
    };
    const Row rows[] = {
        {"off mode 0", false, 0, 5000, S_OK, 1, {}, {}, {}},
        {"on mode 0 asks for no pass", true, 0, 5000, E_INVALIDARG, {}, {}, {}, {}},
        {"on mode 1", true, 1, 5000, S_OK, 1, 90, {}, {}},
        {"on mode 2", true, 2, 5000, S_OK, 2, {}, 3'000'000, 5000},
        {"on mode 2 without a peak buffer", true, 2, 0, S_OK, 2, {}, 3'000'000, {}},
        {"off mode 2", false, 2, 0, S_OK, 1, {}, 3'000'000, {}},
        {"on mode 3", true, 3, 5000, S_OK, 2, {}, {}, {}},
        {"on mode 4", true, 4, 5000, E_FAIL, 1, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Runtime rt;
        FaultPlan counting;
        auto profile = com::MakeObject<FaultyProfile>(rt.profile.get(), counting);
        WmVideoStreamSpec spec = VideoSpec();
        spec.vbr = row.vbr;
        spec.vbrMode = row.mode;
        spec.peakBuffer = row.peakBuffer;
        IWMStreamConfig* made = kUntouchedStream;
        ASSERT_EQ(CreateVideoStream(&made, rt.info.get(), profile.get(), spec), row.result);
        if (row.mode > 3) {
            EXPECT_EQ(counting.calls, 0) << "refused before a stream was made";
        }
        if (row.passes) {
            EXPECT_EQ(rt.Passes(WMMEDIATYPE_Video, 0), row.passes);
        }
        if (FAILED(row.result)) {
            EXPECT_EQ(made, kUntouchedStream);
            continue;
        }
        auto stream = ComPtr<IWMStreamConfig>::Attach(made);
        EXPECT_EQ(VaultValue(stream.get(), g_wszVBREnabled), DWORD{row.vbr});
        EXPECT_EQ(VaultValue(stream.get(), g_wszVBRQuality), row.quality);
        EXPECT_EQ(VaultValue(stream.get(), g_wszVBRBitrateMax), row.peakRate);
        EXPECT_EQ(VaultValue(stream.get(), g_wszVBRBufferWindowMax), row.peakWindow);
    }
}

// Video codec 1 takes no VBR settings at all.
TEST_F(WmProfileStreams, CodecWithoutVbrTakesConstantRateOnly) {
    for (bool vbr : {false, true}) {
        SCOPED_TRACE(vbr);
        Runtime rt;
        WmVideoStreamSpec spec = VideoSpec();
        spec.codecIndex = 1;
        spec.vbr = vbr;
        spec.vbrMode = vbr ? 1 : 0;
        ComPtr<IWMStreamConfig> stream;
        EXPECT_EQ(CreateVideoStream(stream.Receive(), rt.info.get(), rt.profile.get(), spec),
                  vbr ? NS_E_UNSUPPORTED_PROPERTY : S_OK);
        EXPECT_EQ(stream != nullptr, !vbr);
        EXPECT_EQ(SetCodecVbr(rt.info.get(), WMMEDIATYPE_Video, 1, vbr, 1),
                  vbr ? NS_E_UNSUPPORTED_PROPERTY : S_OK);
    }
}

TEST_F(WmProfileStreams, AudioStreamTakesItsFormatsRate) {
    for (bool vbr : {false, true}) {
        SCOPED_TRACE(vbr);
        Runtime rt;
        WmAudioStreamSpec spec = AudioSpec();
        spec.vbr = vbr;
        spec.passes = vbr ? 2 : 1;
        ComPtr<IWMStreamConfig> stream;
        ASSERT_EQ(CreateAudioStream(stream.Receive(), rt.info.get(), rt.profile.get(), spec), S_OK);
        DWORD value = 0;
        EXPECT_EQ(stream->GetBitrate(&value), S_OK);
        EXPECT_EQ(value, 96'000u);
        EXPECT_EQ(stream->GetBufferWindow(&value), S_OK);
        EXPECT_EQ(value, 3000u);
        const std::vector<BYTE> bytes = MediaTypeOf(stream.get());
        const auto& type = *reinterpret_cast<const WM_MEDIA_TYPE*>(bytes.data());
        ASSERT_EQ(type.formattype, WMFORMAT_WaveFormatEx);
        EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat)->nSamplesPerSec, 48000u);
        EXPECT_EQ(VaultValue(stream.get(), g_wszVBREnabled), DWORD{vbr});
        EXPECT_EQ(rt.Passes(WMMEDIATYPE_Audio, 0), spec.passes);
        EXPECT_EQ(LanguageOf(stream.get()), L"en-us");
    }
}

TEST_F(WmProfileStreams, ArgumentsAreCheckedBeforeAnythingIsMade) {
    Runtime rt;
    WmVideoStreamSpec noRate = VideoSpec();
    noRate.framesPerSecond = 0;
    IWMStreamConfig* made = kUntouchedStream;
    EXPECT_EQ(CreateVideoStream(nullptr, rt.info.get(), rt.profile.get(), VideoSpec()), E_POINTER);
    EXPECT_EQ(CreateVideoStream(&made, rt.info.get(), nullptr, VideoSpec()), E_INVALIDARG);
    EXPECT_EQ(CreateVideoStream(&made, rt.info.get(), rt.profile.get(), noRate), E_INVALIDARG);
    EXPECT_EQ(CreateAudioStream(nullptr, rt.info.get(), rt.profile.get(), AudioSpec()), E_POINTER);
    EXPECT_EQ(CreateAudioStream(&made, rt.info.get(), nullptr, AudioSpec()), E_INVALIDARG);
    EXPECT_EQ(made, kUntouchedStream);
    WmMediaTypePtr copy;
    EXPECT_EQ(CopyWmMediaType(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(CopyWmMediaType(&copy, nullptr), E_NOTIMPL);
}

// Without codec information the functions use a profile manager's of their own.
TEST_F(WmProfileStreams, CodecInformationIsMadeWhenNoneIsGiven) {
    Runtime rt;
    ComPtr<IWMStreamConfig> video;
    ComPtr<IWMStreamConfig> audio;
    EXPECT_EQ(CreateVideoStream(video.Receive(), nullptr, rt.profile.get(), VideoSpec()), S_OK);
    EXPECT_EQ(CreateAudioStream(audio.Receive(), nullptr, rt.profile.get(), AudioSpec()), S_OK);
    WmMediaTypePtr type;
    ASSERT_EQ(GetCodecFormat(nullptr, &type, WMMEDIATYPE_Audio, 0, 1, false, 0, nullptr), S_OK);
    WmMediaTypePtr copy;
    ASSERT_EQ(CopyWmMediaType(&copy, type.get()), S_OK);
    ASSERT_EQ(copy->cbFormat, type->cbFormat);
    EXPECT_EQ(copy->pbFormat, reinterpret_cast<BYTE*>(copy.get() + 1)) << "one allocation";
    EXPECT_EQ(std::memcmp(copy->pbFormat, type->pbFormat, type->cbFormat), 0);
}

// Every counted call of a function failing in turn: the function answers that failure, hands out nothing
// and leaves no object or memory behind (the environment checks task memory and the runtime's objects).
TEST_F(WmProfileStreams, AFailureAtEveryCallLeavesNothing) {
    struct Kind {
        const char* name;
        bool video;
    };
    for (const Kind kind : {Kind{"video", true}, Kind{"audio", false}}) {
        SCOPED_TRACE(kind.name);
        auto make = [&](FaultPlan& plan, IWMStreamConfig** out) {
            Runtime rt;
            auto profile = com::MakeObject<FaultyProfile>(rt.profile.get(), plan);
            auto info = com::MakeObject<FaultyCodecInfo>(rt.info.get(), plan);
            WmVideoStreamSpec video = VideoSpec();
            video.vbr = true;
            video.vbrMode = 2;
            return kind.video ? CreateVideoStream(out, info.get(), profile.get(), video)
                              : CreateAudioStream(out, info.get(), profile.get(), AudioSpec());
        };
        FaultPlan counting;
        IWMStreamConfig* made = nullptr;
        ASSERT_EQ(make(counting, &made), S_OK);
        ComPtr<IWMStreamConfig>::Attach(made);
        ASSERT_GT(counting.calls, 8);
        int failures = 0;
        for (int n = 1; n <= counting.calls; ++n) {
            SCOPED_TRACE(n);
            FaultPlan plan{n};
            made = kUntouchedStream;
            const HRESULT hr = make(plan, &made);
            if (hr == S_OK) {
                ComPtr<IWMStreamConfig>::Attach(made);  // a step whose failure is tolerated
                continue;
            }
            ++failures;
            EXPECT_EQ(hr, kInjectedFault);
            EXPECT_EQ(made, kUntouchedStream);
        }
        EXPECT_GE(failures, counting.calls - 2) << "only the optional steps may fail without effect";
    }
}

TEST_F(WmProfileStreams, NoLanguageServiceFailsTheStream) {
    Runtime rt;
    com::testing::FailingFactory absent(CLSID_CMultiLanguage, REGDB_E_CLASSNOTREG);
    IWMStreamConfig* made = kUntouchedStream;
    EXPECT_EQ(CreateAudioStream(&made, rt.info.get(), rt.profile.get(), AudioSpec()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(made, kUntouchedStream);
}

}  // namespace
}  // namespace nuvra::testing

// The Windows Media runtime stand-in: the codec list and its formats, the codecs' enumeration settings,
// profiles keeping copies of their streams, and the ASF writer encoding a profile's streams into a file
// that ffprobe reads back.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/property_page.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"
#include "platform/outside/media/tests/outside_env.h"

namespace {

using com::ComPtr;
using dshow::testing::ScriptedSource;
using dshow_test::PinOf;
using dshow_test::Probe;
using dshow_test::TempFolder;

// Returns the codec interface of a newly created profile manager. The returned pointer holds its
// own reference, so the object outlives the local manager pointer. Callers that need the manager
// itself query it back from this interface, so that both views belong to one object.
ComPtr<IWMCodecInfo3> CodecInfo() {
    ComPtr<IWMProfileManager> manager;
    EXPECT_EQ(WMCreateProfileManager(manager.Receive()), S_OK);
    ComPtr<IWMCodecInfo3> info;
    EXPECT_EQ(manager->QueryInterface(IID_IWMCodecInfo3, info.ReceiveVoid()), S_OK);
    return info;
}

// Reads a name with the usual two calls: a null buffer asks for the length, the second call fills
// the buffer. The length counts the terminator, so "Windows Media Video 9" reports 22 and the
// string is cut to its 21 characters, without which the comparisons with literals would fail.
std::wstring CodecName(IWMCodecInfo3* info, const GUID& type, DWORD codec) {
    DWORD length = 0;
    EXPECT_EQ(info->GetCodecName(type, codec, nullptr, &length), S_OK);
    std::wstring name(length, L'\0');
    EXPECT_EQ(info->GetCodecName(type, codec, name.data(), &length), S_OK);
    name.resize(length - 1);
    return name;
}

// A stream configuration's media type, in one block as the runtime gives it.
std::vector<BYTE> MediaTypeOf(IWMStreamConfig* stream) {
    ComPtr<IWMMediaProps> props;
    EXPECT_EQ(stream->QueryInterface(IID_IWMMediaProps, props.ReceiveVoid()), S_OK);
    // The size covers the WM_MEDIA_TYPE header and the format block after it, so one allocation
    // takes both.
    DWORD size = 0;
    EXPECT_EQ(props->GetMediaType(nullptr, &size), S_OK);
    std::vector<BYTE> bytes(size);
    // Every use of this helper also checks the refusal of a buffer one byte too short. A separate
    // variable is passed because the call may write to it, and the real size is still needed for
    // the last call.
    DWORD small = size - 1;
    EXPECT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data()), &small),
              ASF_E_BUFFERTOOSMALL);
    EXPECT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data()), &size), S_OK);
    // pbFormat points into this same buffer. Returning or moving the vector keeps the buffer and
    // the pointer valid, while a copy would still point into the buffer of the vector it was
    // copied from.
    return bytes;
}

// The reference aliases the vector's storage, so the vector must be a named variable that outlives
// it. Passing the result of MediaTypeOf directly would leave the reference dangling after the
// statement.
const WM_MEDIA_TYPE& TypeIn(const std::vector<BYTE>& bytes) {
    return *reinterpret_cast<const WM_MEDIA_TYPE*>(bytes.data());
}

TEST(WmCodecs, NamesAndTheAudioCodecsFormats) {
    outside_test::Environment env;
    auto info = CodecInfo();
    DWORD count = 0;
    ASSERT_EQ(info->GetCodecInfoCount(WMMEDIATYPE_Video, &count), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(CodecName(info.get(), WMMEDIATYPE_Video, 0), L"Windows Media Video 9");
    ASSERT_EQ(info->GetCodecInfoCount(WMMEDIATYPE_Audio, &count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(CodecName(info.get(), WMMEDIATYPE_Audio, 0), L"Windows Media Audio 9");
    // There is one audio codec, so index 1 is the first one out of range. count only serves as the
    // length argument here and is set again before its next use.
    EXPECT_EQ(info->GetCodecName(WMMEDIATYPE_Audio, 1, nullptr, &count), E_INVALIDARG);
    // A major type that is neither audio nor video is an invalid argument, not a type with zero
    // codecs.
    EXPECT_EQ(info->GetCodecInfoCount(MEDIATYPE_Stream, &count), E_INVALIDARG);

    struct Row {
        DWORD rate;
        WORD channels;
        DWORD bitRate;
    };
    // The order matters as well as the content, since programs choose a format by its index.
    // BuildProfile does so too: index 0 is 44100 Hz at 64000 bits a second, and index 4 is 48000
    // Hz at 96000.
    const Row rows[] = {{44100, 2, 64000}, {44100, 2, 96000}, {44100, 2, 128000},
                        {48000, 2, 64000}, {48000, 2, 96000}, {48000, 2, 128000}};
    ASSERT_EQ(info->GetCodecFormatCount(WMMEDIATYPE_Audio, 0, &count), S_OK);
    // This has to stop the test on a mismatch, because the loop below indexes rows by the reported
    // count.
    ASSERT_EQ(count, std::size(rows));
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IWMStreamConfig> format;
        ASSERT_EQ(info->GetCodecFormat(WMMEDIATYPE_Audio, 0, i, format.Receive()), S_OK) << "format " << i;
        DWORD bitRate = 0;
        format->GetBitrate(&bitRate);
        EXPECT_EQ(bitRate, rows[i].bitRate) << "format " << i;
        const auto bytes = MediaTypeOf(format.get());
        const WM_MEDIA_TYPE& type = TypeIn(bytes);
        ASSERT_EQ(type.formattype, WMFORMAT_WaveFormatEx);
        // WAVEFORMATEX takes 18 bytes, so anything above 17 makes the fields read below lie inside
        // the format block.
        ASSERT_GT(type.cbFormat, 17u);
        EXPECT_EQ(type.pbFormat, bytes.data() + sizeof(WM_MEDIA_TYPE))
            << "the format right behind the header";
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
        EXPECT_EQ(wave->nSamplesPerSec, rows[i].rate) << "format " << i;
        EXPECT_EQ(wave->nChannels, rows[i].channels) << "format " << i;
        EXPECT_EQ(wave->wFormatTag, 0x161) << "format " << i;
    }
    ComPtr<IWMStreamConfig> format;
    // count is still 6 from the audio list, so this asks for the index just past the last format.
    EXPECT_EQ(info->GetCodecFormat(WMMEDIATYPE_Audio, 0, count, format.Receive()), E_INVALIDARG);

    ASSERT_EQ(info->GetCodecFormatCount(WMMEDIATYPE_Video, 0, &count), S_OK);
    ASSERT_GT(count, 0u);
    ASSERT_EQ(info->GetCodecFormat(WMMEDIATYPE_Video, 0, 0, format.Receive()), S_OK);
    const auto bytes = MediaTypeOf(format.get());
    ASSERT_EQ(TypeIn(bytes).formattype, WMFORMAT_VideoInfo);
    const auto* video = reinterpret_cast<const VIDEOINFOHEADER*>(TypeIn(bytes).pbFormat);
    DWORD bitRate = 0;
    format->GetBitrate(&bitRate);
    // The bit rate is held twice, in the stream configuration and in the video header, and the two
    // must agree.
    EXPECT_EQ(video->dwBitRate, bitRate);
    EXPECT_GT(bitRate, 0u);
}

// One call of SetCodecEnumerationSetting and its expected result. The size is kept apart from the
// value, which is stored in four bytes throughout, so that a row can announce a length that does
// not fit its type.
struct SettingCase {
    const char* name;
    bool video;
    DWORD codec;
    const wchar_t* setting;
    WMT_ATTR_DATATYPE type;
    DWORD value;
    DWORD size;
    HRESULT expected;
};

// The first three rows are accepted and the others are refused. A setting the codec does not have
// gives NS_E_UNSUPPORTED_PROPERTY, even when the value would only turn it off, as in the row with
// VBR 0 for the second video codec. A known setting with a bad value, length or type, or a codec
// index out of range, gives E_INVALIDARG.
const SettingCase kSettingCases[] = {
    {"VideoVbrOn", true, 0, g_wszVBREnabled, WMT_TYPE_BOOL, 1, 4, S_OK},
    {"VideoTwoPasses", true, 0, g_wszNumPasses, WMT_TYPE_DWORD, 2, 4, S_OK},
    {"AudioVbrOn", false, 0, g_wszVBREnabled, WMT_TYPE_BOOL, 1, 4, S_OK},
    {"SecondVideoCodecHasNoVbr", true, 1, g_wszVBREnabled, WMT_TYPE_BOOL, 0, 4, NS_E_UNSUPPORTED_PROPERTY},
    {"SecondVideoCodecHasNoPasses", true, 1, g_wszNumPasses, WMT_TYPE_DWORD, 1, 4, NS_E_UNSUPPORTED_PROPERTY},
    {"UnknownSetting", true, 0, L"_UNKNOWN", WMT_TYPE_DWORD, 1, 4, NS_E_UNSUPPORTED_PROPERTY},
    {"ThreePasses", false, 0, g_wszNumPasses, WMT_TYPE_DWORD, 3, 4, E_INVALIDARG},
    {"ShortValue", true, 0, g_wszVBREnabled, WMT_TYPE_BOOL, 1, 2, E_INVALIDARG},
    {"WrongType", true, 0, g_wszVBREnabled, WMT_TYPE_DWORD, 1, 4, E_INVALIDARG},
    {"NoSuchCodec", false, 1, g_wszVBREnabled, WMT_TYPE_BOOL, 1, 4, E_INVALIDARG},
};

// Sets each row's value, and for accepted rows reads it back with its type. For the VBR setting it
// also checks that the formats listed afterwards carry the value as a property.
TEST(WmCodecs, EnumerationSettingsAreKeptOrRefused) {
    outside_test::Environment env;
    for (const SettingCase& c : kSettingCases) {
        SCOPED_TRACE(c.name);
        auto info = CodecInfo();  // a fresh manager per row
        const GUID& major = c.video ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio;
        DWORD value = c.value;
        EXPECT_EQ(info->SetCodecEnumerationSetting(major, c.codec, c.setting, c.type,
                                                   reinterpret_cast<const BYTE*>(&value), c.size),
                  c.expected);
        // A refused setting has no stored value to compare, so the row ends here.
        if (c.expected != S_OK) {
            continue;
        }
        WMT_ATTR_DATATYPE type{};
        DWORD read = 0;
        DWORD size = sizeof(read);
        ASSERT_EQ(info->GetCodecEnumerationSetting(major, c.codec, c.setting, &type,
                                                   reinterpret_cast<BYTE*>(&read), &size),
                  S_OK);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(read, c.value);
        // Wrapping the name in a string compares the characters, where comparing the two pointers
        // would only compare addresses.
        if (std::wstring(c.setting) == g_wszVBREnabled) {  // the formats carry it
            ComPtr<IWMStreamConfig> format;
            ASSERT_EQ(info->GetCodecFormat(major, c.codec, 0, format.Receive()), S_OK);
            BOOL enabled = FALSE;
            // The size is both input and output, so it is set to the buffer's size again before it
            // is reused.
            size = sizeof(enabled);
            ASSERT_EQ(format.As<IWMPropertyVault>()->GetPropertyByName(
                          g_wszVBREnabled, &type, reinterpret_cast<BYTE*>(&enabled), &size),
                      S_OK);
            EXPECT_EQ(enabled, static_cast<BOOL>(c.value));
        }
    }
}

// Walks one video stream through its life in a profile: refused while incomplete, added, refused
// as a duplicate, read back field by field and removed. The stream is changed after it was added,
// which shows that the profile does not share it.
TEST(WmProfiles, KeepCopiesOfTheirStreams) {
    outside_test::Environment env;
    auto info = CodecInfo();
    ComPtr<IWMProfileManager> manager;
    ASSERT_EQ(info->QueryInterface(IID_IWMProfileManager, manager.ReceiveVoid()), S_OK);
    ComPtr<IWMProfile> profile;
    // A version the runtime does not know is refused before the valid call creates the profile.
    EXPECT_EQ(manager->CreateEmptyProfile(static_cast<WMT_VERSION>(0x50000), profile.Receive()),
              E_INVALIDARG);
    ASSERT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, profile.Receive()), S_OK);

    ComPtr<IWMStreamConfig> video;
    ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Video, video.Receive()), S_OK);
    EXPECT_EQ(profile->AddStream(video.get()), NS_E_INVALID_REQUEST) << "no number, no media type";
    ComPtr<IWMStreamConfig> format;
    ASSERT_EQ(info->GetCodecFormat(WMMEDIATYPE_Video, 0, 0, format.Receive()), S_OK);
    auto bytes = MediaTypeOf(format.get());
    // vih points into bytes, so the edits below change the block that SetMediaType receives.
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data())->pbFormat);
    vih->bmiHeader.biWidth = 176;
    vih->bmiHeader.biHeight = 144;
    auto videoProps = video.As<IWMVideoMediaProps>();
    ASSERT_TRUE(videoProps);
    ASSERT_EQ(videoProps->SetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data())), S_OK);
    // 101 is refused and 70 accepted. The later read of 70 also shows that the accepted value is
    // what the profile copied.
    EXPECT_EQ(videoProps->SetQuality(101), E_INVALIDARG);
    ASSERT_EQ(videoProps->SetQuality(70), S_OK);
    // The spacing is in units of 100 nanoseconds, so this is 8 seconds.
    ASSERT_EQ(videoProps->SetMaxKeyFrameSpacing(80'000'000), S_OK);
    ASSERT_EQ(video->SetStreamNumber(1), S_OK);
    ASSERT_EQ(video->SetBitrate(300'000), S_OK);
    ASSERT_EQ(video->SetStreamName(const_cast<WCHAR*>(L"Stream Video")), S_OK);
    ASSERT_EQ(video.As<IWMStreamConfig3>()->SetLanguage(const_cast<WCHAR*>(L"en-us")), S_OK);
    BOOL vbr = TRUE;
    ASSERT_EQ(video.As<IWMPropertyVault>()->SetProperty(g_wszVBREnabled, WMT_TYPE_BOOL,
                                                        reinterpret_cast<BYTE*>(&vbr), sizeof(vbr)),
              S_OK);
    // A DWORD property announced with 2 bytes is refused, whatever the buffer holds.
    EXPECT_EQ(video.As<IWMPropertyVault>()->SetProperty(g_wszVBRQuality, WMT_TYPE_DWORD,
                                                        reinterpret_cast<BYTE*>(&vbr), 2),
              E_INVALIDARG);
    ASSERT_EQ(profile->AddStream(video.get()), S_OK);
    EXPECT_EQ(profile->AddStream(video.get()), NS_E_INVALID_REQUEST) << "the number is taken";
    ASSERT_EQ(video->SetBitrate(1), S_OK);  // the profile's copy does not change

    ComPtr<IWMStreamConfig> audio;
    ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Audio, audio.Receive()), S_OK);
    EXPECT_FALSE(audio.As<IWMVideoMediaProps>()) << "audio streams have no video properties";

    DWORD count = 0;
    ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
    // CreateNewStream has been called twice and AddStream three times, but only the one successful
    // AddStream counts. A created stream belongs to the profile only once it is added.
    ASSERT_EQ(count, 1u);
    ComPtr<IWMStreamConfig> kept;
    ASSERT_EQ(profile->GetStreamByNumber(1, kept.Receive()), S_OK);
    DWORD bitRate = 0;
    kept->GetBitrate(&bitRate);
    EXPECT_EQ(bitRate, 300'000u);
    WCHAR text[32] = {};
    // The length goes in as the buffer's capacity and comes out as the length needed. With 3 the
    // call fails and sets it to 13, for 12 characters and the terminator, and the next call then
    // passes exactly that 13 and succeeds.
    WORD length = 3;
    EXPECT_EQ(kept->GetStreamName(text, &length), ASF_E_BUFFERTOOSMALL);
    EXPECT_EQ(length, 13) << "the name and its terminator";
    ASSERT_EQ(kept->GetStreamName(text, &length), S_OK);
    EXPECT_STREQ(text, L"Stream Video");
    length = 32;
    ASSERT_EQ(kept.As<IWMStreamConfig3>()->GetLanguage(text, &length), S_OK);
    EXPECT_STREQ(text, L"en-us");
    LONGLONG spacing = 0;
    DWORD quality = 0;
    kept.As<IWMVideoMediaProps>()->GetMaxKeyFrameSpacing(&spacing);
    kept.As<IWMVideoMediaProps>()->GetQuality(&quality);
    EXPECT_EQ(spacing, 80'000'000);
    EXPECT_EQ(quality, 70u);
    const auto keptType = MediaTypeOf(kept.get());
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(TypeIn(keptType).pbFormat)->bmiHeader.biWidth, 176);
    WMT_ATTR_DATATYPE type{};
    BOOL read = FALSE;
    DWORD size = sizeof(read);
    ASSERT_EQ(kept.As<IWMPropertyVault>()->GetPropertyByName(g_wszVBREnabled, &type,
                                                             reinterpret_cast<BYTE*>(&read), &size),
              S_OK);
    EXPECT_EQ(read, TRUE);
    // Stream 2 was never added, since the audio stream was only created. The refusal must not
    // disturb stream 1, which the next call removes.
    EXPECT_EQ(profile->RemoveStreamByNumber(2), NS_E_INVALID_REQUEST);
    ASSERT_EQ(profile->RemoveStreamByNumber(1), S_OK);
    ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

// ---- The ASF writer ----

constexpr LONG kWidth = 64;
// The sources push pictures of 64 x 48 while BuildProfile asks for 96 x 64, so the writer has to
// scale. At two bytes a pixel a YUY2 picture takes 64 * 48 * 2 = 6144 bytes.
constexpr LONG kHeight = 48;

// A profile as a program builds it: video (codec 0, 96 x 64, 25 frames a second) as stream 1 when asked,
// then audio (codec 0 with the format given) as the next stream.
ComPtr<IWMProfile> BuildProfile(bool withVideo, DWORD audioFormat) {
    auto info = CodecInfo();
    ComPtr<IWMProfileManager> manager;
    info->QueryInterface(IID_IWMProfileManager, manager.ReceiveVoid());
    ComPtr<IWMProfile> profile;
    EXPECT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, profile.Receive()), S_OK);
    // Incremented before each use, so audio becomes stream 2 behind video and stream 1 without it.
    WORD number = 0;
    if (withVideo) {
        ComPtr<IWMStreamConfig> format;
        EXPECT_EQ(info->GetCodecFormat(WMMEDIATYPE_Video, 0, 0, format.Receive()), S_OK);
        auto bytes = MediaTypeOf(format.get());
        auto* vih =
            reinterpret_cast<VIDEOINFOHEADER*>(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data())->pbFormat);
        // The rectangles and the bitmap size are changed together, so that the header describes
        // one consistent picture size.
        vih->rcSource = vih->rcTarget = RECT{0, 0, 96, 64};
        vih->bmiHeader.biWidth = 96;
        vih->bmiHeader.biHeight = 64;
        // Frame times are in units of 100 nanoseconds: 10'000'000 / 25 gives 400'000, or 40
        // milliseconds.
        vih->AvgTimePerFrame = 10'000'000 / 25;
        vih->dwBitRate = 200'000;
        ComPtr<IWMStreamConfig> video;
        EXPECT_EQ(profile->CreateNewStream(WMMEDIATYPE_Video, video.Receive()), S_OK);
        video->SetBitrate(200'000);
        video.As<IWMVideoMediaProps>()->SetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data()));
        // At most one second between key frames, which is 25 pictures at this rate.
        video.As<IWMVideoMediaProps>()->SetMaxKeyFrameSpacing(10'000'000);
        video->SetStreamNumber(++number);
        // The profile takes a copy, so everything has to be set on the stream before this call.
        EXPECT_EQ(profile->AddStream(video.get()), S_OK);
    }
    ComPtr<IWMStreamConfig> format;
    // audioFormat is an index into the audio codec's format list, in the order that the codec test
    // checks.
    EXPECT_EQ(info->GetCodecFormat(WMMEDIATYPE_Audio, 0, audioFormat, format.Receive()), S_OK);
    DWORD bitRate = 0;
    format->GetBitrate(&bitRate);
    auto bytes = MediaTypeOf(format.get());
    ComPtr<IWMStreamConfig> audio;
    EXPECT_EQ(profile->CreateNewStream(WMMEDIATYPE_Audio, audio.Receive()), S_OK);
    // The new stream gets the bit rate of the listed format, so that it agrees with the media type
    // copied from the same format.
    audio->SetBitrate(bitRate);
    audio.As<IWMMediaProps>()->SetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data()));
    audio->SetStreamNumber(++number);
    EXPECT_EQ(profile->AddStream(audio.get()), S_OK);
    return profile;
}

// Lists the pin names in enumeration order. The order is part of what the tests compare, as it
// changes when the writer takes a profile.
std::vector<std::wstring> PinNames(IBaseFilter* filter) {
    std::vector<std::wstring> names;
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.Receive());
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Receive(), nullptr) == S_OK) {
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        // QueryPinInfo returns the filter with a reference added, which the caller has to release
        // or the filter would never be freed.
        if (info.pFilter) {
            info.pFilter->Release();
        }
        names.emplace_back(info.achName);
    }
    return names;
}

// Reaches the writer object through the filter's IServiceProvider, not by querying the filter for
// the interface. The time is in units of 100 nanoseconds.
QWORD WriterTime(IBaseFilter* writer) {
    ComPtr<IWMWriterAdvanced2> advanced;
    ComPtr<IServiceProvider> services;
    EXPECT_EQ(writer->QueryInterface(IID_IServiceProvider, services.ReceiveVoid()), S_OK);
    EXPECT_EQ(services->QueryService(IID_IWMWriterAdvanced2, IID_IWMWriterAdvanced2, advanced.ReceiveVoid()),
              S_OK);
    QWORD time = 0;
    EXPECT_EQ(advanced->GetWriterTime(&time), S_OK);
    return time;
}

// Has ffprobe decode the stream and count its frames, which tests the data and not just the
// header. The printer options leave the bare number, and the output keeps its line end, so 25
// frames come back as "25\n".
std::string CountFrames(const std::filesystem::path& file, const char* stream) {
    return dshow_test::RunTool(std::string("ffprobe -v error -count_frames -select_streams ") + stream +
                               " -show_entries stream=nb_read_frames -of default=nw=1:nk=1 '" +
                               file.string() + "'")
        .output;
}

// Runs a second of pictures and some sound through a real graph into a file. It covers the pins
// before and after the profile is given, the writer's clock, the completion event and what ffprobe
// finds in the result.
TEST(AsfWriter, EncodesTheProfilesStreamsIntoAFileFfprobeReads) {
    TempFolder folder;
    outside_test::Environment env;
    auto graph = env.NewGraph();
    auto video =
        ScriptedSource::Create(outside_test::Yuy2Type(kWidth, kHeight), {4, kWidth * kHeight * 2, 1, 0});
    auto audio = ScriptedSource::Create(outside_test::PcmType(), {4, 19200, 1, 0});
    auto writer = outside_test::Create(CLSID_WMAsfWriter);
    // Without a profile from the caller the audio input comes first. After the profile is given,
    // the order follows its streams, with video as stream 1.
    EXPECT_EQ(PinNames(writer.get()), (std::vector<std::wstring>{L"Audio Input 01", L"Video Input 01"}));
    graph->AddFilter(video.get(), L"Video");
    graph->AddFilter(audio.get(), L"Audio");
    graph->AddFilter(writer.get(), nullptr);
    // Connected before the profile is given, as the capture graph does.
    ASSERT_EQ(graph->ConnectDirect(video->OutputPin(), PinOf(writer.get(), L"Video Input 01"), nullptr),
              S_OK);
    ASSERT_EQ(graph->ConnectDirect(audio->OutputPin(), PinOf(writer.get(), L"Audio Input 01"), nullptr),
              S_OK);
    ASSERT_EQ(writer.As<IConfigAsfWriter>()->ConfigureFilterUsingProfile(BuildProfile(true, 0).get()), S_OK);
    EXPECT_EQ(PinNames(writer.get()), (std::vector<std::wstring>{L"Video Input 01", L"Audio Input 01"}));
    EXPECT_TRUE(video->OutputPin()->IsConnected()) << "inputs the new profile keeps stay connected";
    auto sink = writer.As<IFileSinkFilter2>();
    // The filter gets the Windows form of the path, while the probes below use the host form of
    // the same file.
    ASSERT_EQ(sink->SetFileName(folder.Windows("tv.asf").c_str(), nullptr), S_OK);
    ASSERT_EQ(sink->SetMode(AM_FILE_OVERWRITE), S_OK);
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    std::vector<BYTE> picture(kWidth * kHeight * 2);
    for (int i = 0; i < 25; ++i) {
        for (size_t p = 0; p < picture.size(); ++p) {
            // Odd bytes are chroma and stay at the neutral 128. Even bytes are luma from 16 to
            // 215, shifted by 7 for each picture so that the content moves: the first byte is 16
            // in picture 0 and 23 in picture 1.
            picture[p] = static_cast<BYTE>(p % 2 ? 128 : 16 + (p / 2 + i * 7) % 200);
        }
        // Pictures follow each other without gaps, the last one running from 9'600'000 to
        // 10'000'000.
        ASSERT_EQ(video->Push(picture, i * 400'000LL, (i + 1) * 400'000LL), S_OK) << "picture " << i;
        // Sound goes out with pictures 0, 4, 8 and so on up to 24, seven blocks in all, so the two
        // streams arrive interleaved and the sound is shorter than the video.
        if (i % 4 == 0 || i == 24) {  // a tenth of a second of sound
            std::vector<BYTE> sound(19200);
            for (size_t s = 0; s + 1 < sound.size(); s += 2) {
                // Dividing by 4 gives both 16-bit samples of a stereo frame the same value. The
                // result is a ramp of 100 frames from -15000 to 14700, which then starts again.
                const auto v = static_cast<int16_t>((s / 4 % 100) * 300 - 15000);
                std::memcpy(&sound[s], &v, 2);
            }
            ASSERT_EQ(audio->Push(sound), S_OK);
        }
    }
    // The last picture starts at 9'600'000, so the limit leaves some room below it. The time is
    // read before the end of stream, while the writer is still running.
    EXPECT_GE(WriterTime(writer.get()), 9'000'000u) << "the writer time follows what was written";
    ASSERT_EQ(video->PushEndOfStream(), S_OK);
    ASSERT_EQ(audio->PushEndOfStream(), S_OK);
    bool complete = false;
    // The loop looks at all drained events, so an abort is reported even if a completion was seen
    // before it.
    for (const auto& e : outside_test::DrainEvents(graph.get())) {
        EXPECT_NE(e.code, EC_ERRORABORT);
        complete = complete || e.code == EC_COMPLETE;
    }
    EXPECT_TRUE(complete);
    graph.As<IMediaControl>()->Stop();
    const auto file = folder.Host("tv.asf");
    EXPECT_EQ(Probe(file, "format", "format_name"), "asf");
    EXPECT_EQ(Probe(file, "v:0", "codec_name"), "wmv2");
    // The size comes from the profile and not from the 64 x 48 pictures pushed in.
    EXPECT_EQ(Probe(file, "v:0", "width"), "96");
    EXPECT_EQ(Probe(file, "v:0", "height"), "64");
    EXPECT_EQ(Probe(file, "a:0", "codec_name"), "wmav2");
    // The rate of audio format 0 in the profile.
    EXPECT_EQ(Probe(file, "a:0", "sample_rate"), "44100");
    EXPECT_EQ(Probe(file, "a:0", "channels"), "2");
    // All 25 pushed pictures must be in the file, none dropped or repeated.
    EXPECT_EQ(CountFrames(file, "v:0"), "25\n");
}

// Gives a writer with both inputs connected a profile that has only audio, then ends the recording
// with a stop and no end of stream. The file must still be complete enough for ffprobe to report
// its duration.
TEST(AsfWriter, AnAudioProfileDropsTheVideoInputAndAStopFinishesTheFile) {
    TempFolder folder;
    outside_test::Environment env;
    auto graph = env.NewGraph();
    auto video =
        ScriptedSource::Create(outside_test::Yuy2Type(kWidth, kHeight), {4, kWidth * kHeight * 2, 1, 0});
    auto audio = ScriptedSource::Create(outside_test::PcmType(), {4, 19200, 1, 0});
    auto writer = outside_test::Create(CLSID_WMAsfWriter);
    graph->AddFilter(video.get(), L"Video");
    graph->AddFilter(audio.get(), L"Audio");
    graph->AddFilter(writer.get(), nullptr);
    ASSERT_EQ(graph->ConnectDirect(video->OutputPin(), PinOf(writer.get(), L"Video Input 01"), nullptr),
              S_OK);
    ASSERT_EQ(graph->ConnectDirect(audio->OutputPin(), PinOf(writer.get(), L"Audio Input 01"), nullptr),
              S_OK);
    // Format 4 is 48000 Hz at 96000 bits a second, which the probes below look for.
    ASSERT_EQ(writer.As<IConfigAsfWriter>()->ConfigureFilterUsingProfile(BuildProfile(false, 4).get()), S_OK);
    EXPECT_EQ(PinNames(writer.get()), (std::vector<std::wstring>{L"Audio Input 01"}));
    EXPECT_FALSE(video->OutputPin()->IsConnected()) << "the dropped input's peer is disconnected";
    ComPtr<IWMProfile> current;
    ASSERT_EQ(writer.As<IConfigAsfWriter>()->GetCurrentProfile(current.Receive()), S_OK);
    DWORD streams = 0;
    current->GetStreamCount(&streams);
    EXPECT_EQ(streams, 1u);
    ASSERT_EQ(writer.As<IFileSinkFilter>()->SetFileName(folder.Windows("radio.wma").c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    // A running writer refuses a new profile. The probes below confirm that the audio profile
    // stayed in force, as the file has no video stream.
    EXPECT_EQ(writer.As<IConfigAsfWriter>()->ConfigureFilterUsingProfile(BuildProfile(true, 0).get()),
              VFW_E_NOT_STOPPED);
    for (int i = 0; i < 10; ++i) {
        // Ten blocks of 19200 bytes, a tenth of a second each, add up to the one second checked at
        // the end. The byte value peaks at 180 and so fits a BYTE.
        ASSERT_EQ(audio->Push(std::vector<BYTE>(19200, static_cast<BYTE>(i * 20))), S_OK);
    }
    graph.As<IMediaControl>()->Stop();  // no end of stream: the stop finishes the file
    const auto file = folder.Host("radio.wma");
    EXPECT_EQ(Probe(file, "format", "format_name"), "asf");
    EXPECT_EQ(Probe(file, "a:0", "codec_name"), "wmav2");
    EXPECT_EQ(Probe(file, "a:0", "sample_rate"), "48000");
    EXPECT_EQ(Probe(file, "a:0", "bit_rate"), "96000");
    EXPECT_EQ(Probe(file, "v:0", "codec_name"), "") << "no video stream";
    // The tolerance allows for a duration that is not exactly the length pushed in.
    EXPECT_NEAR(std::stod(Probe(file, "format", "duration")), 1.0, 0.15);
}

// Tries a profile without streams, a null pointer and a profile with an odd picture width on one
// writer, then checks that its inputs are still the initial ones.
TEST(AsfWriter, RefusesProfilesItCannotEncode) {
    outside_test::Environment env;
    auto writer = outside_test::Create(CLSID_WMAsfWriter);
    auto config = writer.As<IConfigAsfWriter>();
    ComPtr<IWMProfileManager> manager;
    ASSERT_EQ(WMCreateProfileManager(manager.Receive()), S_OK);
    ComPtr<IWMProfile> empty;
    ASSERT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, empty.Receive()), S_OK);
    EXPECT_EQ(config->ConfigureFilterUsingProfile(empty.get()), E_INVALIDARG);
    EXPECT_EQ(config->ConfigureFilterUsingProfile(nullptr), E_POINTER);
    auto odd = BuildProfile(true, 0);
    ComPtr<IWMStreamConfig> video;
    ASSERT_EQ(odd->GetStreamByNumber(1, video.Receive()), S_OK);
    auto bytes = MediaTypeOf(video.get());
    // Only the width changes, from 96 to 97, so the refusal can be put down to the odd width.
    reinterpret_cast<VIDEOINFOHEADER*>(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data())->pbFormat)
        ->bmiHeader.biWidth = 97;
    video.As<IWMMediaProps>()->SetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data()));
    // Puts the changed configuration back into the profile under its existing stream number, where
    // AddStream would refuse the number as taken.
    ASSERT_EQ(odd->ReconfigStream(video.get()), S_OK);
    EXPECT_EQ(config->ConfigureFilterUsingProfile(odd.get()), E_INVALIDARG);
    EXPECT_EQ(PinNames(writer.get()), (std::vector<std::wstring>{L"Audio Input 01", L"Video Input 01"}))
        << "a refused profile changes nothing";
}

}  // namespace

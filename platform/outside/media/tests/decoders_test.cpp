// The MPEG splitter and the decoders on files FFmpeg's program wrote, on real threads: frame counts and
// sizes per output format, PCM lengths of MPEG audio, AC-3 and linear PCM, seeking, the stream-information
// object, and damaged files (cut short, bytes flipped), which must fail cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "platform/dshow/filters/system_filters.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"
#include "platform/outside/media/tests/outside_env.h"

namespace {

using dshow::testing::RecordingSink;
using dshow_test::FilterNames;
using dshow_test::PinNames;
using dshow_test::PinOf;
using dshow_test::RunTool;
using dshow_test::TempFolder;
// The tests that run a graph pass this; the settings test, which streams nothing, takes the
// environment's default.
constexpr auto kReal = win32::testing::System::ClockKind::Real;

// Some ffmpeg commands below spell out 64x48, a rate of 25 and 48000 themselves, so these
// constants cannot be changed alone.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 25;  // one second
constexpr int kRate = 48000;

// One second of a test picture and a tone: MPEG-2 video with MPEG audio, AC-3 and linear PCM (stereo).
void MakeFixture(const TempFolder& folder, const std::string& name) {
    // The tone is mapped three times, once for each audio encoder, which with the picture makes
    // four streams. The sine source is mono, and -ac 2 makes it stereo.
    const std::string command =
        "ffmpeg -v error -f lavfi -i testsrc=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
        ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -map 0 -map 1 -map 1 -map 1 "
        "-c:v mpeg2video -c:a:0 mp2 -c:a:1 ac3 -c:a:2 pcm_s16be -ac 2 -f vob '" +
        folder.Host(name).string() + "'";
    // A fatal assertion leaves only this helper, not the test that called it. The test goes on and
    // fails at its next step.
    ASSERT_EQ(RunTool(command).exitCode, 0);
}

// Reader -> MPEG splitter, with the splitter's outputs named.
struct Chain {
    com::ComPtr<IGraphBuilder> graph;
    com::ComPtr<IBaseFilter> splitter;
    // Kept as a result and not asserted, because the damaged-file tests accept a refusal here.
    HRESULT connected = E_FAIL;
};

Chain OpenChain(outside_test::Environment& env, const std::wstring& file) {
    Chain chain;
    chain.graph = env.NewGraph();
    auto reader = outside_test::Create(CLSID_AsyncReader);
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_EQ(reader.As<IFileSourceFilter>()->Load(file.c_str(), nullptr), S_OK);
    chain.splitter = outside_test::Create(CLSID_McMpegSplitter);
    chain.graph->AddFilter(reader.get(), L"Reader");
    chain.graph->AddFilter(chain.splitter.get(), L"MainConcept MPEG Splitter");
    // ConnectDirect puts no other filter in between, so a file that the splitter refuses shows up
    // as a failed connection.
    chain.connected = chain.graph->ConnectDirect(PinOf(reader.get(), L"Output"),
                                                 PinOf(chain.splitter.get(), L"Input"), nullptr);
    return chain;
}

// Adds a decoder between a splitter pin and a recording sink.
com::ComPtr<RecordingSink> Decode(Chain& chain, const wchar_t* from, const CLSID& decoder, const wchar_t* in,
                                  const wchar_t* out, com::ComPtr<IBaseFilter>* made = nullptr) {
    auto filter = outside_test::Create(decoder);
    auto sink = RecordingSink::Create();
    // The pin's name serves as the filter's name and the sink gets a suffix, so several calls on
    // one graph do not clash. A duplicate name would give VFW_S_DUPLICATE_NAME, which is not S_OK.
    EXPECT_EQ(chain.graph->AddFilter(filter.get(), from), S_OK);
    EXPECT_EQ(chain.graph->AddFilter(sink.get(), (std::wstring(from) + L" sink").c_str()), S_OK);
    // The input side is connected first, because a decoder's output types follow from its input
    // type.
    EXPECT_EQ(chain.graph->ConnectDirect(PinOf(chain.splitter.get(), from), PinOf(filter.get(), in), nullptr),
              S_OK);
    EXPECT_EQ(chain.graph->ConnectDirect(PinOf(filter.get(), out), PinOf(sink.get(), L"In"), nullptr), S_OK);
    if (made) {
        *made = filter;
    }
    return sink;
}

// Runs the graph until it reports an end, stops it and returns the event code. The sinks can be
// read after this.
LONG RunToEnd(IGraphBuilder* graph) {
    auto control = com::ComPtr<IGraphBuilder>(graph).As<IMediaControl>();
    EXPECT_EQ(control->Run(), S_OK);
    LONG code = 0;
    // Waits at most 20 seconds. On a timeout the code stays 0, which is neither completion nor an
    // abort, so the callers' checks fail too.
    EXPECT_EQ(com::ComPtr<IGraphBuilder>(graph).As<IMediaEventEx>()->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(control->Stop(), S_OK);
    return code;
}

// The audio tests compare totals, because how the PCM is cut into samples does not matter to them.
size_t TotalBytes(RecordingSink* sink) {
    size_t total = 0;
    for (const auto& s : sink->Samples()) {
        total += s.data.size();
    }
    return total;
}

TEST(MpegSplitter, OffersOnlyTheStreamsPresent) {
    TempFolder folder;
    MakeFixture(folder, "all.vob");
    // The second file is a copy of the video without encoding it again, so the two files differ in
    // the streams they carry and not in the picture data.
    ASSERT_EQ(RunTool("ffmpeg -v error -i '" + folder.Host("all.vob").string() +
                      "' -map 0:v -c copy -f vob '" + folder.Host("video.vob").string() + "'")
                  .exitCode,
              0);
    outside_test::Environment env(kReal);
    {
        // The inner scope releases the first graph and its filters before the second file is
        // opened.
        Chain all = OpenChain(env, folder.Windows("all.vob"));
        ASSERT_EQ(all.connected, S_OK);
        // The order of the pins is checked as well as their names, since whole vectors are
        // compared.
        EXPECT_EQ(PinNames(all.splitter.get()),
                  (std::vector<std::wstring>{L"Input", L"Video", L"Audio", L"AC3", L"LPCM"}));
        com::ComPtr<IMediaSeeking> seeking;
        ASSERT_EQ(
            PinOf(all.splitter.get(), L"Video")->QueryInterface(IID_IMediaSeeking, seeking.ReceiveVoid()),
            S_OK);
        LONGLONG duration = 0;
        ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
        // Times are in units of 100 ns: 10,000,000 is one second, and a tenth of a second either
        // way is allowed.
        EXPECT_NEAR(duration, 10'000'000, 1'000'000);
    }
    Chain video = OpenChain(env, folder.Windows("video.vob"));
    ASSERT_EQ(video.connected, S_OK);
    EXPECT_EQ(PinNames(video.splitter.get()), (std::vector<std::wstring>{L"Input", L"Video"}));
}

struct VideoCase {
    const char* name;
    DWORD outputFormat;  // the decoder's settings
    GUID subtype;
    int bytesPerPixel;
};

// GoogleTest finds this through the namespace of the type and prints the case's name in failure
// messages, where it would otherwise dump the bytes of the structure.
void PrintTo(const VideoCase& c, std::ostream* os) {
    *os << c.name;
}

class VideoDecoder : public ::testing::TestWithParam<VideoCase> {};

// Covers one output format per row: the type the decoder offers first, the number of pictures, the
// size of each and their time stamps.
TEST_P(VideoDecoder, DecodesEveryFrame) {
    const VideoCase& c = GetParam();
    TempFolder folder;
    MakeFixture(folder, "in.vob");
    outside_test::Environment env(kReal);
    Chain chain = OpenChain(env, folder.Windows("in.vob"));
    ASSERT_EQ(chain.connected, S_OK);
    auto decoder = outside_test::Create(CLSID_McMpegVideoDecoder);
    auto settings = decoder.As<IMcVideoDecoderSettings>();
    McVideoDecoderSettings block{};
    // The block is read, changed and written back, so its size field and the settings not under
    // test keep the decoder's own values.
    ASSERT_EQ(settings->GetSettings(&block), S_OK);
    EXPECT_EQ(block.size, sizeof(block));
    block.outputFormat = c.outputFormat;
    block.deinterlace = 0;
    // The settings go in before the pins are connected, since the output format has to be known
    // when the media type is agreed.
    ASSERT_EQ(settings->SetSettings(&block), S_OK);
    auto sink = RecordingSink::Create();
    chain.graph->AddFilter(decoder.get(), L"MainConcept MPEG Video Decoder");
    chain.graph->AddFilter(sink.get(), L"Sink");
    ASSERT_EQ(chain.graph->ConnectDirect(PinOf(chain.splitter.get(), L"Video"),
                                         PinOf(decoder.get(), L"Video In"), nullptr),
              S_OK);
    ASSERT_EQ(
        chain.graph->ConnectDirect(PinOf(decoder.get(), L"Video Out"), PinOf(sink.get(), L"In"), nullptr),
        S_OK);
    EXPECT_EQ(dshow_test::FirstType(PinOf(decoder.get(), L"Video Out")).subtype, c.subtype);
    EXPECT_EQ(RunToEnd(chain.graph.get()), EC_COMPLETE);
    const auto samples = sink->Samples();
    ASSERT_EQ(samples.size(), static_cast<size_t>(kFrames));
    for (const auto& s : samples) {
        // The rows are packed without padding: 64 x 48 pixels make 6,144 bytes at 2 bytes each and
        // 12,288 at 4.
        EXPECT_EQ(s.data.size(), static_cast<size_t>(kWidth * kHeight * c.bytesPerPixel));
        // Fatal, because the start times are dereferenced after the loop.
        ASSERT_TRUE(s.start.has_value());
    }
    // Video may start a little after the file's first time stamp (the audio's).
    EXPECT_NEAR(static_cast<double>(*samples.front().start), 0.0, 400'000.0);
    // A picture lasts 400,000 units at 25 a second, so the first and the last of 25 start 24 x
    // 400,000 = 9,600,000 apart. The tolerance is 0.1 ms.
    EXPECT_NEAR(static_cast<double>(*samples.back().start - *samples.front().start),
                (kFrames - 1) * 400'000.0, 1000.0);
}

// The number in each row is the output format given to the decoder; with 0 it is expected to
// choose YUY2 itself.
INSTANTIATE_TEST_SUITE_P(Formats, VideoDecoder,
                         ::testing::Values(VideoCase{"AnyGivesYuy2", 0, MEDIASUBTYPE_YUY2, 2},
                                           VideoCase{"Uyvy", 2, MEDIASUBTYPE_UYVY, 2},
                                           VideoCase{"Rgb32", 3, MEDIASUBTYPE_RGB32, 4}),
                         [](const ::testing::TestParamInfo<VideoCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(VideoDecoder, SettingsBlocksOfTheWrongSizeAreRefused) {
    outside_test::Environment env;
    auto settings = outside_test::Create(CLSID_McMpegVideoDecoder).As<IMcVideoDecoderSettings>();
    McVideoDecoderSettings block{};
    // Four bytes short of the structure, which is enough for a refusal.
    block.size = sizeof(block) - 4;
    EXPECT_EQ(settings->SetSettings(&block), E_INVALIDARG);
    // The format block is all zeros and is still accepted, so these calls show a check of the
    // length and not of the contents.
    const std::vector<BYTE> format(sizeof(MPEG2VIDEOINFO));
    EXPECT_EQ(settings->SetInputFormat(format.data(), static_cast<DWORD>(format.size())), S_OK);
    EXPECT_EQ(settings->SetOutputFormat(format.data(), static_cast<DWORD>(format.size())), S_OK);
    EXPECT_EQ(settings->SetInputFormat(format.data(), 40), E_INVALIDARG);
    // The length is not the structure's either, so E_POINTER here shows that a null pointer is
    // reported ahead of it.
    EXPECT_EQ(settings->SetInputFormat(nullptr, 200), E_POINTER);
    EXPECT_EQ(settings->Reserved1(), E_NOTIMPL);
}

struct AudioCase {
    const char* name;
    const wchar_t* pin;
    CLSID decoder;
    const wchar_t* in;
    const wchar_t* out;
    size_t tolerance;  // bytes: what a codec frame may add at the end
};

void PrintTo(const AudioCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioDecoders : public ::testing::TestWithParam<AudioCase> {};

// Follows one audio stream through its decoder and checks the PCM format and the number of bytes
// that reach the sink.
TEST_P(AudioDecoders, DecodeOneSecondOfPcm) {
    const AudioCase& c = GetParam();
    TempFolder folder;
    MakeFixture(folder, "in.vob");
    outside_test::Environment env(kReal);
    Chain chain = OpenChain(env, folder.Windows("in.vob"));
    ASSERT_EQ(chain.connected, S_OK);
    auto sink = Decode(chain, c.pin, c.decoder, c.in, c.out);
    CMediaType type;
    // The type is read at the sink's pin, so it is the one agreed for the connection and not
    // merely one on offer.
    ASSERT_EQ(PinOf(sink.get(), L"In")->ConnectionMediaType(&type), S_OK);
    const WAVEFORMATEX* wave = dshow::WaveFormat(type);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wave->nChannels, 2);
    EXPECT_EQ(wave->nSamplesPerSec, static_cast<DWORD>(kRate));
    EXPECT_EQ(RunToEnd(chain.graph.get()), EC_COMPLETE);
    // 48,000 samples x 2 channels x 2 bytes = 192,000 bytes.
    const size_t second = kRate * 2 * 2;
    const size_t total = TotalBytes(sink.get());
    // With the MPEG audio tolerance of 4,608 bytes the total may lie between 187,392 and 196,608.
    // With a tolerance of 0 both checks together ask for exactly 192,000.
    EXPECT_GE(total, second - c.tolerance);
    EXPECT_LE(total, second + c.tolerance);
}

// Each tolerance is one codec frame of 4-byte stereo samples: 1152 samples for MPEG audio layer
// II, 1536 for AC-3. Linear PCM has no such frame and must match to the byte. It goes through the
// MPEG audio decoder as well.
INSTANTIATE_TEST_SUITE_P(
    Streams, AudioDecoders,
    ::testing::Values(AudioCase{"MpegAudio", L"Audio", CLSID_McMpegAudioDecoder, L"Audio In", L"Audio Out",
                                1152 * 4},
                      AudioCase{"Ac3", L"AC3", CLSID_FfdshowAudioDecoder, L"In", L"Out", 1536 * 4},
                      AudioCase{"Lpcm", L"LPCM", CLSID_McMpegAudioDecoder, L"Audio In", L"Audio Out", 0}),
    [](const ::testing::TestParamInfo<AudioCase>& row) { return std::string(row.param.name); });

TEST(MpegSplitter, SeeksOnAPin) {
    TempFolder folder;
    MakeFixture(folder, "in.vob");
    outside_test::Environment env(kReal);
    Chain chain = OpenChain(env, folder.Windows("in.vob"));
    ASSERT_EQ(chain.connected, S_OK);
    auto sink = Decode(chain, L"Video", CLSID_McMpegVideoDecoder, L"Video In", L"Video Out");
    com::ComPtr<IMediaSeeking> seeking;
    // The seek is made on the splitter's output pin, not on the graph, and while the graph is
    // still stopped.
    ASSERT_EQ(PinOf(chain.splitter.get(), L"Video")->QueryInterface(IID_IMediaSeeking, seeking.ReceiveVoid()),
              S_OK);
    LONGLONG start = 5'000'000;  // half a second in
    ASSERT_EQ(
        seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
        S_OK);
    EXPECT_EQ(RunToEnd(chain.graph.get()), EC_COMPLETE);
    const auto samples = sink->Samples();
    // The pictures from half a second to the end, timed from the new position.
    EXPECT_GE(samples.size(), static_cast<size_t>(kFrames / 2 - 1));
    // Half of 25 in whole numbers is 12, so 11 to 13 pictures pass. This leaves room for a picture
    // on either side of the seek position.
    EXPECT_LE(samples.size(), static_cast<size_t>(kFrames / 2 + 1));
    // Fatal, because front() on an empty list is undefined.
    ASSERT_FALSE(samples.empty());
    EXPECT_NEAR(static_cast<double>(*samples.front().start), 0.0, 400'000.0);
    // The new segment must reach the sink ahead of the samples, as their times count from its
    // start.
    EXPECT_EQ(sink->Calls().front(), "NewSegment");
}

TEST(StreamInfo, OpensMpegFilesOnly) {
    TempFolder folder;
    MakeFixture(folder, "in.vob");
    // Raw video in an AVI file fits neither the demuxer nor the list of codecs the object accepts.
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i testsrc=size=32x24:rate=25 -t 0.2 -c:v rawvideo -f avi '" +
                      folder.Host("in.avi").string() + "'")
                  .exitCode,
              0);
    outside_test::Environment env(kReal);
    com::ComPtr<IKelmStreamInfo> info;
    ASSERT_EQ(CoCreateInstance(CLSID_KelmStreamInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IKelmStreamInfo,
                               info.ReceiveVoid()),
              S_OK);
    LONG count = 0;
    // Nothing has been opened yet, so the state is wrong although the pointer is good.
    EXPECT_EQ(info->GetStreamCount(&count), VFW_E_WRONG_STATE);
    ASSERT_EQ(info->Open(folder.Windows("in.vob").c_str()), S_OK);
    ASSERT_EQ(info->GetStreamCount(&count), S_OK);
    // One video stream and three audio streams, as the fixture maps them.
    EXPECT_EQ(count, 4);
    LONGLONG duration = 0;
    ASSERT_EQ(info->GetDuration(&duration), S_OK);
    EXPECT_NEAR(duration, 10'000'000, 1'000'000);
    // The same object is used again after a success, so an earlier file does not make a later one
    // acceptable.
    EXPECT_EQ(info->Open(folder.Windows("in.avi").c_str()), VFW_E_UNKNOWN_FILE_TYPE);
    EXPECT_FAILED(info->Open(folder.Windows("missing.mpg").c_str()));
    EXPECT_EQ(info->Open(nullptr), E_POINTER);
}

// A packet the decoder cannot decode is dropped and counted; the packets after it decode as before.
TEST(AudioDecoders, DropAndCountABadPacket) {
    TempFolder folder;
    // A layer II frame takes 144 x bit rate / sample rate bytes: 144 x 128,000 / 48,000 = 384,
    // with no remainder and so no padding. The file can therefore be cut at fixed steps.
    constexpr int kFrameBytes = 384;  // MPEG audio layer II at 128 kbit/s and 48 kHz
    ASSERT_EQ(
        RunTool("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.25 -ac 2 -c:a mp2 "
                "-b:a 128k -f mp2 '" +
                folder.Host("tone.mp2").string() + "'")
            .exitCode,
        0);
    const auto bytes = dshow_test::ReadBytes(folder.Host("tone.mp2"));
    const size_t frames = bytes.size() / kFrameBytes;
    // A quarter of a second holds about ten frames, so fewer than five would mean the encoder
    // wrote something else.
    ASSERT_GE(frames, 5u);
    outside_test::Environment env(kReal);
    auto graph = env.NewGraph();
    CMediaType type;
    type.InitMediaType();
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    *wave = WAVEFORMATEX{WAVE_FORMAT_MPEG, 2, kRate, 16000, 1, 0, 0};
    auto source = dshow::testing::ScriptedSource::Create(type, {4, kFrameBytes, 1, 0});
    auto decoder = outside_test::Create(CLSID_McMpegAudioDecoder);
    auto sink = RecordingSink::Create();
    graph->AddFilter(source.get(), L"Source");
    graph->AddFilter(decoder.get(), L"Decoder");
    graph->AddFilter(sink.get(), L"Sink");
    ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), PinOf(decoder.get(), L"Audio In"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(decoder.get(), L"Audio Out"), PinOf(sink.get(), L"In"), nullptr),
              S_OK);
    // The graph must be running before the first push, since stopped filters do not take samples.
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    // Copies frame n out of the file: frame 2 is bytes 768 to 1151. The number must be below the
    // count of whole frames.
    const auto frame = [&](size_t n) {
        return std::vector<BYTE>(bytes.begin() + static_cast<std::ptrdiff_t>(n * kFrameBytes),
                                 bytes.begin() + static_cast<std::ptrdiff_t>((n + 1) * kFrameBytes));
    };
    ASSERT_EQ(source->Push(frame(0)), S_OK);
    // Zeros hold no MPEG sync word, so this cannot be decoded. It follows a good frame, so the
    // decoder is already at work, and the push still returns S_OK: a bad packet does not stop the
    // source.
    ASSERT_EQ(source->Push(std::vector<BYTE>(kFrameBytes, 0x00)), S_OK);
    for (size_t n = 1; n < frames; ++n) {
        ASSERT_EQ(source->Push(frame(n)), S_OK);
    }
    ASSERT_EQ(source->PushEndOfStream(), S_OK);
    LONG code = 0;
    EXPECT_EQ(graph.As<IMediaEventEx>()->WaitForCompletion(20000, &code), S_OK);
    graph.As<IMediaControl>()->Stop();
    // Starts at -1, so a call that succeeds without writing the count would be noticed.
    LONG bad = -1;
    ASSERT_EQ(decoder.As<IQnDecoderStatistics>()->GetBadPackets(&bad), S_OK);
    EXPECT_EQ(bad, 1);
    // Each good frame gives 1152 stereo samples of 4 bytes, so 11 frames would give 50,688 bytes.
    // The bad packet must add neither silence nor a gap.
    EXPECT_EQ(TotalBytes(sink.get()), frames * 1152 * 4) << "every good frame decoded";
}

// Damaged input: the connection fails with an error, or the graph ends with completion or an abort; never a
// crash or a read past a buffer (the sanitizers watch).
struct DamageCase {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*damage)(std::vector<unsigned char>&);
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedFiles : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFiles, FailCleanly) {
    TempFolder folder;
    MakeFixture(folder, "in.vob");
    auto bytes = dshow_test::ReadBytes(folder.Host("in.vob"));
    // The bytes are changed in memory and written over the intact file, so the splitter sees only
    // the damaged one.
    GetParam().damage(bytes);
    dshow_test::WriteBytes(folder.Host("in.vob"), bytes);
    outside_test::Environment env(kReal);
    Chain chain = OpenChain(env, folder.Windows("in.vob"));
    // A refusal is one of the accepted outcomes, so the test ends here as passed.
    if (FAILED(chain.connected)) {
        SUCCEED() << "refused at connection";
        return;
    }
    // The pins are read from the splitter and not assumed, because the damage may have cost the
    // file some of its streams.
    const auto pins = PinNames(chain.splitter.get());
    std::vector<com::ComPtr<RecordingSink>> sinks;
    for (const auto& pin : pins) {
        if (pin == L"Video") {
            sinks.push_back(Decode(chain, L"Video", CLSID_McMpegVideoDecoder, L"Video In", L"Video Out"));
        } else if (pin == L"Audio" || pin == L"LPCM") {
            sinks.push_back(Decode(chain, pin.c_str(), CLSID_McMpegAudioDecoder, L"Audio In", L"Audio Out"));
        } else if (pin == L"AC3") {
            sinks.push_back(Decode(chain, L"AC3", CLSID_FfdshowAudioDecoder, L"In", L"Out"));
        }
    }
    const LONG code = RunToEnd(chain.graph.get());
    // What the sinks received is not checked, as the damage decides how much can be decoded. A
    // timeout leaves the code at 0 and fails here.
    EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << code;
}

// The first row keeps a third of the file, the second only its first 40 bytes, and the last keeps
// the length but changes the contents.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedFiles,
    ::testing::Values(DamageCase{"CutShort", [](std::vector<unsigned char>& b) { b.resize(b.size() / 3); }},
                      DamageCase{"CutInTheHeader", [](std::vector<unsigned char>& b) { b.resize(40); }},
                      DamageCase{"BytesFlipped",
                                 [](std::vector<unsigned char>& b) {
                                     // The first 100 bytes stay whole. The step is odd, so the
                                     // places hit shift from one 2048-byte pack to the next and
                                     // reach headers as well as payload.
                                     for (size_t i = 100; i < b.size(); i += 97) {
                                         // Flips all eight bits, so the byte is sure to change.
                                         b[i] ^= 0xFF;
                                     }
                                 }}),
    [](const ::testing::TestParamInfo<DamageCase>& row) { return std::string(row.param.name); });

}  // namespace

namespace {

// Plays an ASF file straight from the reader into sinks without decoders, so what arrives is still
// compressed.
TEST(AsfReader, LoadsAFileAndDeliversItsCompressedStreams) {
    TempFolder folder;
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                      "sine=frequency=440:sample_rate=44100 -t 1 -c:v wmv2 -c:a wmav2 '" +
                      folder.Host("in.asf").string() + "'")
                  .exitCode,
              0);
    dshow_test::WriteBytes(folder.Host("junk.asf"), std::vector<unsigned char>(4096, 0x11));
    outside_test::Environment env(kReal);
    auto graph = env.NewGraph();
    auto reader = outside_test::Create(CLSID_WMAsfReader);
    auto source = reader.As<IFileSourceFilter>();
    // The failed load comes first on purpose: the same reader must then be able to load a good
    // file.
    EXPECT_FAILED(source->Load(folder.Windows("junk.asf").c_str(), nullptr));
    ASSERT_EQ(source->Load(folder.Windows("in.asf").c_str(), nullptr), S_OK);
    // The output pins are there as soon as the file is loaded, before anything is connected.
    EXPECT_EQ(PinNames(reader.get()), (std::vector<std::wstring>{L"Raw Video 0", L"Raw Audio 0"}));
    // The first field of a video subtype made from a FOURCC is that code, so WMV2 here means the
    // type is the compressed one.
    EXPECT_EQ(dshow_test::FirstType(PinOf(reader.get(), L"Raw Video 0")).subtype.Data1,
              static_cast<DWORD>(MAKEFOURCC('W', 'M', 'V', '2')));
    graph->AddFilter(reader.get(), L"WM ASF Reader");
    std::vector<com::ComPtr<RecordingSink>> sinks;
    for (const wchar_t* pin : {L"Raw Video 0", L"Raw Audio 0"}) {
        sinks.push_back(RecordingSink::Create());
        graph->AddFilter(sinks.back().get(), pin);
        ASSERT_EQ(graph->ConnectDirect(PinOf(reader.get(), pin), PinOf(sinks.back().get(), L"In"), nullptr),
                  S_OK);
    }
    EXPECT_EQ(RunToEnd(graph.get()), EC_COMPLETE);
    // One sample per picture. How many audio packets the encoder makes is not fixed here, so more
    // than one is enough.
    EXPECT_EQ(sinks[0]->Samples().size(), static_cast<size_t>(kFrames));
    EXPECT_GT(sinks[1]->Samples().size(), 1u);
    LPOLESTR name = nullptr;
    // GetCurFile allocates the string for the caller, who has to free it with CoTaskMemFree. The
    // check is fatal because a null name could not be compared.
    ASSERT_EQ(source->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::wstring(name), folder.Windows("in.asf"));
    CoTaskMemFree(name);
}

}  // namespace

namespace {

// Reader pin -> DMO Wrapper with a Windows Media decoder object -> sink; the connection's result.
HRESULT ConnectThroughDmo(IGraphBuilder* graph, IBaseFilter* reader, const wchar_t* pin, const CLSID& dmo,
                          const GUID& category, com::ComPtr<RecordingSink>* sink) {
    auto wrapper = outside_test::Create(CLSID_DMOWrapperFilter);
    // Init comes before the wrapper joins the graph and is connected, as it has no pins until it
    // knows its decoder object.
    EXPECT_EQ(wrapper.As<IDMOWrapperFilter>()->Init(dmo, category), S_OK);
    graph->AddFilter(wrapper.get(), (std::wstring(pin) + L" decoder").c_str());
    // After a refusal the wrapper stays in the graph unconnected, and the reader's pin is free for
    // the next attempt. A later wrapper for that pin asks for the same name, so the result of
    // AddFilter is not checked.
    const HRESULT hr = graph->ConnectDirect(PinOf(reader, pin), PinOf(wrapper.get(), L"in0"), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    *sink = RecordingSink::Create();
    graph->AddFilter(sink->get(), (std::wstring(pin) + L" sink").c_str());
    return graph->ConnectDirect(PinOf(wrapper.get(), L"out0"), PinOf(sink->get(), L"In"), nullptr);
}

// The refusals are tried before the decoders that accept, because the latter occupy the reader's
// pins. The graph must then run to its end with the refused wrappers still in it.
TEST(WmDecoders, TwoDecodeTheOthersRefuseEveryType) {
    TempFolder folder;
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                      "sine=frequency=440:sample_rate=44100 -t 1 -c:v wmv2 -c:a wmav2 '" +
                      folder.Host("in.asf").string() + "'")
                  .exitCode,
              0);
    outside_test::Environment env(kReal);
    auto graph = env.NewGraph();
    auto reader = outside_test::Create(CLSID_WMAsfReader);
    ASSERT_EQ(reader.As<IFileSourceFilter>()->Load(folder.Windows("in.asf").c_str(), nullptr), S_OK);
    graph->AddFilter(reader.get(), L"WM ASF Reader");
    com::ComPtr<RecordingSink> unused;
    for (const CLSID& refusing : {CLSID_WMVideoAdvancedDecoderDmo, CLSID_WMVScreenDecoderDmo}) {
        EXPECT_FAILED(ConnectThroughDmo(graph.get(), reader.get(), L"Raw Video 0", refusing,
                                        DMOCATEGORY_VIDEO_DECODER, &unused));
    }
    EXPECT_FAILED(ConnectThroughDmo(graph.get(), reader.get(), L"Raw Audio 0", CLSID_WMSpeechDecoderDmo,
                                    DMOCATEGORY_AUDIO_DECODER, &unused));
    com::ComPtr<RecordingSink> video;
    com::ComPtr<RecordingSink> audio;
    ASSERT_EQ(ConnectThroughDmo(graph.get(), reader.get(), L"Raw Video 0", CLSID_WMVideoDecoderDmo,
                                DMOCATEGORY_VIDEO_DECODER, &video),
              S_OK);
    ASSERT_EQ(ConnectThroughDmo(graph.get(), reader.get(), L"Raw Audio 0", CLSID_WMAudioDecoderDmo,
                                DMOCATEGORY_AUDIO_DECODER, &audio),
              S_OK);
    EXPECT_EQ(RunToEnd(graph.get()), EC_COMPLETE);
    const auto pictures = video->Samples();
    EXPECT_EQ(pictures.size(), static_cast<size_t>(kFrames));
    for (const auto& p : pictures) {
        // 2 bytes per pixel, 6,144 in all: the output type is left to the wrapper and the sink.
        ASSERT_EQ(p.data.size(), static_cast<size_t>(kWidth * kHeight * 2));
    }
    // One second is 88,200 bytes, and a codec frame is 2048 samples or 4,096 bytes. Three frames
    // may be missing and two may be extra, so 75,912 to 96,392 bytes pass.
    const size_t second = 44100 * 2;  // mono, 16 bits
    const size_t sound = TotalBytes(audio.get());
    // The decoder keeps its last frame: the wrapper does not tell the object that the stream ended.
    EXPECT_GE(sound, second - 3 * 2048 * 2);
    EXPECT_LE(sound, second + 2 * 2048 * 2);
}

// ----- RenderFile with the decoders installed -----

struct RenderCase {
    const char* name;
    const char* file;
    // Only the codec and container options; the picture and tone inputs are the same for each row.
    const char* encode;
    // The names in the order in which the graph lists its filters, renderers first and source
    // last; a different order fails too.
    std::vector<std::wstring> filters;
};

class RenderFileWithDecoders : public ::testing::TestWithParam<RenderCase> {};

// MPEG-1 system, MPEG-2 program and ASF files play end to end: the source, the splitter or reader, a
// decoder per stream and the default renderers, with the last picture there to read.
TEST_P(RenderFileWithDecoders, PlaysToTheEndThroughTheRenderers) {
    const RenderCase& c = GetParam();
    TempFolder folder;
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                      "sine=frequency=440:sample_rate=44100 -t 1 " +
                      std::string(c.encode) + " '" + folder.Host(c.file).string() + "'")
                  .exitCode,
              0);
    outside_test::Environment env(kReal);
    auto graph = env.NewGraph();
    const std::wstring file = folder.Windows(c.file);
    // S_OK and not just success, since RenderFile returns a different success code when only some
    // of the streams could be rendered.
    ASSERT_EQ(graph->RenderFile(file.c_str(), nullptr), S_OK);
    EXPECT_EQ(FilterNames(graph.get()), c.filters);
    EXPECT_EQ(RunToEnd(graph.get()), EC_COMPLETE);
    com::ComPtr<IBaseFilter> video;
    // The graph chose the renderer by itself, so the test has to look it up by its name.
    ASSERT_EQ(graph->FindFilterByName(L"Video Mixing Renderer Filter", video.Receive()), S_OK);
    LONG size = 0;
    // With no buffer given, the call only reports the size needed. The graph has been stopped by
    // now, and the last picture must still be there.
    EXPECT_EQ(video.As<IBasicVideo2>()->GetCurrentImage(&size, nullptr), S_OK);
    // A 40-byte bitmap header and 64 x 48 pixels of 4 bytes: 40 + 12,288 = 12,328.
    EXPECT_EQ(size, 40 + 64 * 48 * 4);
}

// The source goes by the name of the file. MPEG-1 and MPEG-2 files get different splitters in
// front of the same decoders. The ASF reader is source and splitter in one, so its list has five
// filters and not six.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RenderFileWithDecoders,
    ::testing::Values(RenderCase{"Mpeg1System",
                                 "in.mpg",
                                 "-c:v mpeg1video -c:a mp2 -f mpeg",
                                 {L"DirectSound Audio Renderer", L"MPEG-I Stream Splitter",
                                  L"MainConcept MPEG Audio Decoder", L"MainConcept MPEG Video Decoder",
                                  L"Video Mixing Renderer Filter", L"in.mpg"}},
                      RenderCase{"Mpeg2Program",
                                 "in.vob",
                                 "-c:v mpeg2video -c:a mp2 -f vob",
                                 {L"DirectSound Audio Renderer", L"MPEG-2 Splitter",
                                  L"MainConcept MPEG Audio Decoder", L"MainConcept MPEG Video Decoder",
                                  L"Video Mixing Renderer Filter", L"in.vob"}},
                      RenderCase{"Asf",
                                 "in.asf",
                                 "-c:v wmv2 -c:a wmav2",
                                 {L"DirectSound Audio Renderer", L"Video Mixing Renderer Filter",
                                  L"WMAudio Decoder DMO", L"WMVideo Decoder DMO", L"in.asf"}}),
    [](const ::testing::TestParamInfo<RenderCase>& row) { return std::string(row.param.name); });

}  // namespace

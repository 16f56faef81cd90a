// The software MPEG encoder: a second of pictures and tone pushed from the test's thread, encoded at the
// size, frame rate and audio rate of its edited settings block, written by the file writer and read back
// by ffprobe; the block's checks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"
#include "platform/outside/media/encoder_settings.h"
#include "platform/outside/media/tests/outside_env.h"

namespace {

using dshow::testing::ScriptedSource;
using dshow_test::PinOf;
using dshow_test::Probe;
using dshow_test::TempFolder;
namespace block = outside::encoder_block;
using outside::ReadField;
using outside::WriteField;

// The source pictures are 64x48 while the block asks for 96x64, so the probed size can only come
// from the settings block and not from the input.
constexpr LONG kWidth = 64;
constexpr LONG kHeight = 48;

// Control runs from settings to file: the block is edited in place, checked, applied, and only
// then are the pins connected and the graph run. Locals are destroyed in reverse order, so the
// filters and graph are released before the environment, and the folder goes last.
TEST(SoftwareEncoder, EncodesAtTheBlocksSizeRateAndAudioRate) {
    TempFolder folder;
    outside_test::Environment env;
    auto graph = env.NewGraph();
    // The buffer size matches one whole picture: two bytes per pixel, 64 * 48 * 2 = 6144, which is
    // what each push below delivers.
    auto video =
        ScriptedSource::Create(outside_test::Yuy2Type(kWidth, kHeight), {4, kWidth * kHeight * 2, 1, 0});
    auto audio = ScriptedSource::Create(outside_test::PcmType(), {4, 19200, 1, 0});
    auto encoder = outside_test::Create(CLSID_QnSoftwareMpegEncoder);
    auto writer = outside_test::Create(CLSID_QnFileWriter);
    auto settings = encoder.As<IQnSoftwareEncoderSettings>();
    ASSERT_EQ(settings->Initialize(0, 1, 1, 4), S_OK);
    BYTE* b = nullptr;
    ASSERT_EQ(settings->GetSettings(&b), S_OK);
    EXPECT_EQ(ReadField<int32_t>(b, block::kHeight), 576) << "the 25-frame family";
    // GetSettings gives a pointer to the block and the fields are written by byte offset, so the
    // type named in each call must match the width of the field stored there.
    WriteField<int32_t>(b, block::kWidth, 96);
    WriteField<int32_t>(b, block::kHeight, 64);
    WriteField<double>(b, block::kFrameRate, 25.0);
    WriteField<int32_t>(b, block::kRateControl, 1);
    WriteField<double>(b, block::kBitRate, 1'000'000.0);
    WriteField<int32_t>(b, block::kAudioRate, 44100);
    // Starting at -1 shows that a successful check writes 0 here instead of leaving the variable
    // alone.
    LONG problem = -1;
    ASSERT_EQ(settings->ValidateSettings(b, &problem), S_OK);
    EXPECT_EQ(problem, 0);
    ASSERT_EQ(settings->ApplySettings(b), S_OK);
    ASSERT_EQ(writer.As<IQnFileWriter>()->SetFileName(folder.Windows("sw.mpg").c_str()), S_OK);
    graph->AddFilter(video.get(), L"Video");
    graph->AddFilter(audio.get(), L"Audio");
    graph->AddFilter(encoder.get(), L"Quenlor Software MPEG Encoder (MC)");
    graph->AddFilter(writer.get(), L"Quenlor File Writer");
    ASSERT_EQ(graph->ConnectDirect(video->OutputPin(), PinOf(encoder.get(), L"Video In"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(audio->OutputPin(), PinOf(encoder.get(), L"Audio In"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(encoder.get(), L"MPEG Out"), PinOf(writer.get(), L"Input"), nullptr),
              S_OK);
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    std::vector<BYTE> picture(kWidth * kHeight * 2);
    for (int i = 0; i < 25; ++i) {
        for (size_t p = 0; p < picture.size(); ++p) {
            // Even bytes are luma and odd bytes are chroma held at a neutral 128. Luma stays
            // within 16 to 215 and moves by 7 per picture: the first byte is 16 in picture 0 and
            // 23 in picture 1, so successive pictures differ.
            picture[p] = static_cast<BYTE>(p % 2 ? 128 : 16 + (p / 2 + i * 7) % 200);
        }
        // Times are in units of 100 ns, so 400,000 is 40 ms and 25 pictures span exactly one
        // second at the block's 25 frames per second.
        ASSERT_EQ(video->Push(picture, i * 400'000LL, (i + 1) * 400'000LL), S_OK) << "picture " << i;
        // A tenth of a second of audio every fourth picture (stereo, 16 bits, 48 kHz).
        if (i % 4 == 0 || i == 24) {
            ASSERT_EQ(audio->Push(std::vector<BYTE>(19200, static_cast<BYTE>(i))), S_OK);
        }
    }
    // Both inputs are ended, since video and audio arrive on separate pins.
    ASSERT_EQ(video->PushEndOfStream(), S_OK);
    ASSERT_EQ(audio->PushEndOfStream(), S_OK);
    for (const auto& e : outside_test::DrainEvents(graph.get())) {
        EXPECT_NE(e.code, EC_ERRORABORT);
    }
    // Stopping and closing come before the probes, so ffprobe opens a file the writer has let go
    // of.
    graph.As<IMediaControl>()->Stop();
    writer.As<IQnFileWriter>()->Close();
    const auto file = folder.Host("sw.mpg");
    EXPECT_EQ(Probe(file, "format", "format_name"), "mpeg");
    EXPECT_EQ(Probe(file, "v:0", "codec_name"), "mpeg2video");
    EXPECT_EQ(Probe(file, "v:0", "width"), "96");
    EXPECT_EQ(Probe(file, "v:0", "height"), "64");
    EXPECT_EQ(Probe(file, "v:0", "r_frame_rate"), "25/1");
    EXPECT_EQ(Probe(file, "a:0", "codec_name"), "mp2");
    EXPECT_EQ(Probe(file, "a:0", "sample_rate"), "44100");
    // Counting frames makes ffprobe decode the stream, so this checks that all 25 pushed pictures
    // came out, not just what the headers claim. The expected text keeps the newline that ffprobe
    // prints after the number.
    EXPECT_EQ(dshow_test::RunTool("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                  "stream=nb_read_frames -of default=nw=1:nk=1 '" +
                                  file.string() + "'")
                  .output,
              "25\n");
}

// One row spoils one field of an otherwise default block. The value is held as a double for both
// kinds of field, and isDouble picks the type it is written with.
struct BlockCase {
    const char* name;
    size_t offset;
    bool isDouble;
    double value;
};

// GoogleTest finds this overload by argument type and prints the row's name in failures instead of
// its raw bytes.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class EncoderBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(EncoderBlock, RefusesValuesItCannotEncode) {
    const BlockCase& c = GetParam();
    outside_test::Environment env;
    auto settings = outside_test::Create(CLSID_QnSoftwareMpegEncoder).As<IQnSoftwareEncoderSettings>();
    BYTE* b = nullptr;
    ASSERT_EQ(settings->GetSettings(&b), S_OK);
    // The bad value goes into a copy, so the encoder's own block can be compared with it
    // afterwards.
    std::vector<BYTE> copy(b, b + kQnEncoderSettingsSize);
    if (c.isDouble) {
        WriteField<double>(copy.data(), c.offset, c.value);
    } else {
        WriteField<int32_t>(copy.data(), c.offset, static_cast<int32_t>(c.value));
    }
    LONG problem = 0;
    EXPECT_EQ(settings->ValidateSettings(copy.data(), &problem), E_INVALIDARG);
    // The reported problem is the byte offset of the refused field, which ties the refusal to the
    // field this row changed.
    EXPECT_EQ(problem, static_cast<LONG>(c.offset));
    EXPECT_EQ(settings->ApplySettings(copy.data()), E_INVALIDARG);
    // The copy carries the refused value, so equality here would mean that ApplySettings had
    // stored it.
    EXPECT_EQ(std::vector<BYTE>(b, b + kQnEncoderSettingsSize) == copy, false) << "the block is unchanged";
}

INSTANTIATE_TEST_SUITE_P(Values, EncoderBlock,
                         ::testing::Values(BlockCase{"OddWidth", block::kWidth, false, 721},
                                           BlockCase{"NoHeight", block::kHeight, false, 0},
                                           BlockCase{"FrameRate", block::kFrameRate, true, 0.0},
                                           BlockCase{"BitRate", block::kBitRate, true, 1000.0},
                                           BlockCase{"AudioRate", block::kAudioRate, false, 22050}),
                         [](const ::testing::TestParamInfo<BlockCase>& row) {
                             // The row name becomes part of the test name, so it must be unique
                             // and made of letters, digits or underscores.
                             return std::string(row.param.name);
                         });

}  // namespace

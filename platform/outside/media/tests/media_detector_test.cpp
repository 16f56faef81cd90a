// The media detector against ffprobe on the same files (MPEG program stream, AVI, ASF): stream count,
// kinds, lengths, frame rates and picture sizes; the bitmap of a picture, and the buffers it refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"
#include "platform/outside/media/tests/outside_env.h"

namespace {

using dshow_test::Probe;
using dshow_test::RunTool;
using dshow_test::TempFolder;

// One row per container: the encode options go between the common ffmpeg inputs and the output
// path, and the file's extension lets ffmpeg choose the container unless -f names it.
struct FileCase {
    const char* name;
    const char* file;
    const char* encode;
};

// googletest finds this by the argument's type and prints the short name where it would otherwise
// dump the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

com::ComPtr<IMediaDet> NewDetector() {
    com::ComPtr<IMediaDet> det;
    // EXPECT because a fatal assertion cannot be used in a function that returns a value; after a
    // failure the caller gets the pointer as the call left it.
    EXPECT_EQ(
        CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaDet, det.ReceiveVoid()),
        S_OK);
    return det;
}

HRESULT Open(IMediaDet* det, const std::wstring& name) {
    // The string belongs to this local and lives until put_Filename has returned.
    com::BStr text(name.c_str());
    return det->put_Filename(text.get());
}

// Reads a number that ffprobe may print as a fraction: "25/1" is split at the slash and gives
// 25.0, "30000/1001" gives about 29.97, and a plain "1.000000" is parsed whole.
double ProbeNumber(const std::filesystem::path& file, const std::string& stream, const std::string& entry) {
    const std::string text = Probe(file, stream, entry);
    const auto slash = text.find('/');
    return slash == std::string::npos ? std::stod(text)
                                      : std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

class MediaDetector : public ::testing::TestWithParam<FileCase> {};

TEST_P(MediaDetector, AgreesWithFfprobe) {
    const FileCase& c = GetParam();
    TempFolder folder;
    const auto path = folder.Host(c.file);
    ASSERT_EQ(RunTool(std::string("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=48000 -t 1 ") +
                      c.encode + " '" + path.string() + "'")
                  .exitCode,
              0);
    // Declared before the detector, so it is destroyed after it; the other way round, the leak
    // count in its destructor would still find the detector alive.
    outside_test::Environment env;
    auto det = NewDetector();
    ASSERT_EQ(Open(det.get(), folder.Windows(c.file)), S_OK);
    LONG streams = 0;
    ASSERT_EQ(det->get_OutputStreams(&streams), S_OK);
    EXPECT_EQ(streams, 2);
    for (LONG i = 0; i < streams; ++i) {
        // The getters below answer for the current stream, so it has to be chosen before each
        // round of questions.
        ASSERT_EQ(det->put_CurrentStream(i), S_OK);
        GUID major{};
        ASSERT_EQ(det->get_StreamType(&major), S_OK);
        AM_MEDIA_TYPE type{};
        ASSERT_EQ(det->get_StreamMediaType(&type), S_OK);
        // The copy takes its own format block, after which the detector's block is freed; from
        // here on only the copy may be read.
        CMediaType owned(type);
        FreeMediaType(type);
        double length = 0;
        ASSERT_EQ(det->get_StreamLength(&length), S_OK);
        const std::string kind = major == MEDIATYPE_Video ? "v:0" : "a:0";
        const std::string probed = Probe(path, kind, "duration");
        // ffprobe prints N/A where the container gives no duration for the stream, and the length
        // of the whole file stands in. The tolerance of 0.05 s is a little more than one picture
        // of 0.04 s.
        EXPECT_NEAR(length, probed == "N/A" ? ProbeNumber(path, "format", "duration") : std::stod(probed),
                    0.05)
            << "stream " << i;
        if (major == MEDIATYPE_Video) {
            const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(owned);
            ASSERT_NE(bitmap, nullptr);
            // Compared as text, since ffprobe's answer is a string of digits.
            EXPECT_EQ(std::to_string(bitmap->biWidth), Probe(path, "v:0", "width"));
            EXPECT_EQ(std::to_string(bitmap->biHeight), Probe(path, "v:0", "height"));
            double rate = 0;
            ASSERT_EQ(det->get_FrameRate(&rate), S_OK);
            EXPECT_NEAR(rate, ProbeNumber(path, "v:0", "avg_frame_rate"), 0.01);
        } else {
            EXPECT_EQ(major, MEDIATYPE_Audio);
            const WAVEFORMATEX* wave = dshow::WaveFormat(owned);
            ASSERT_NE(wave, nullptr);
            EXPECT_EQ(std::to_string(wave->nSamplesPerSec), Probe(path, "a:0", "sample_rate"));
            double rate = 0;
            // A sound stream has no frame rate, and asking for one is an error rather than a zero.
            EXPECT_EQ(det->get_FrameRate(&rate), VFW_E_INVALIDMEDIATYPE);
        }
    }
    // One past the end: with two streams the valid indexes are 0 and 1, so 2 is refused.
    EXPECT_EQ(det->put_CurrentStream(streams), E_INVALIDARG);
}

// The function at the end supplies the suffix of each test's name, such as AgreesWithFfprobe/Mpeg;
// googletest wants these unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Files, MediaDetector,
    ::testing::Values(FileCase{"Mpeg", "in.mpg", "-c:v mpeg2video -c:a mp2 -f vob"},
                      FileCase{"Avi", "in.avi", "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le"},
                      FileCase{"Asf", "in.asf", "-c:v wmv2 -c:a wmav2"}),
    [](const ::testing::TestParamInfo<FileCase>& row) { return std::string(row.param.name); });

TEST(MediaDetectorBitmap, SizeQueryThenHeaderAndBottomUpBits) {
    TempFolder folder;
    // A picture whose top half is white and bottom half black.
    ASSERT_EQ(
        RunTool("ffmpeg -v error -f lavfi -i color=c=black:size=32x32:rate=25 -vf "
                "\"drawbox=x=0:y=0:w=32:h=16:color=white:t=fill\" -t 0.2 -c:v mpeg2video -q:v 2 -f vob '" +
                folder.Host("in.mpg").string() + "'")
            .exitCode,
        0);
    outside_test::Environment env;
    auto det = NewDetector();
    ASSERT_EQ(Open(det.get(), folder.Windows("in.mpg")), S_OK);
    constexpr LONG kWidth = 30;  // rows of 90 bytes, padded to 92
    constexpr LONG kHeight = 20;
    LONG size = 0;
    // A null buffer turns the call into a size query; the answer is the header plus the padded
    // rows, 40 + 92 * 20 = 1880 bytes.
    ASSERT_EQ(det->GetBitmapBits(0, &size, nullptr, kWidth, kHeight), S_OK);
    EXPECT_EQ(size, 40 + 92 * kHeight);
    std::vector<char> small(static_cast<size_t>(size - 1), '\x5A');
    // A size of its own, one byte short at 1879, so that whatever the refused call writes there
    // cannot disturb the full size used later.
    LONG smallSize = size - 1;
    EXPECT_EQ(det->GetBitmapBits(0, &smallSize, small.data(), kWidth, kHeight), E_OUTOFMEMORY);
    // The width is checked even when only the size is asked for.
    EXPECT_EQ(det->GetBitmapBits(0, &size, nullptr, 0, kHeight), E_INVALIDARG);
    std::vector<char> buffer(static_cast<size_t>(size));
    ASSERT_EQ(det->GetBitmapBits(0, &size, buffer.data(), kWidth, kHeight), S_OK);
    BITMAPINFOHEADER header{};
    // Copied out, so that the char array is not read through a pointer to a struct.
    std::memcpy(&header, buffer.data(), sizeof(header));
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, kWidth);
    // A positive height marks a bottom-up bitmap, which is why the row checks below are upside
    // down.
    EXPECT_EQ(header.biHeight, kHeight);
    EXPECT_EQ(header.biBitCount, 24);
    // Reads the first of a pixel's three bytes, enough for black and white, where all three are
    // alike. Row 0, column 15 lies at 40 + 45 = 85; row 19 at 40 + 19 * 92 + 45 = 1833.
    const auto pixel = [&](int row, int column) {
        return static_cast<unsigned char>(buffer[40 + row * 92 + column * 3]);
    };
    // The limits of 40 and 215 leave room for lossy coding and for scaling 32x32 down to 30x20.
    // Column 15 is the middle of the row, away from the edges.
    EXPECT_LT(pixel(0, 15), 40) << "the first row is the picture's bottom: black";
    EXPECT_GT(pixel(kHeight - 1, 15), 215) << "the last row is its top: white";
}

TEST(MediaDetectorBitmap, RefusesFilesItCannotRead) {
    TempFolder folder;
    // A run of 0x11 holds no MPEG start code (00 00 01), so the extension is all that speaks for a
    // program stream.
    dshow_test::WriteBytes(folder.Host("junk.mpg"), std::vector<unsigned char>(4096, 0x11));
    outside_test::Environment env;
    auto det = NewDetector();
    EXPECT_FAILED(Open(det.get(), folder.Windows("junk.mpg")));
    EXPECT_FAILED(Open(det.get(), folder.Windows("missing.mpg")));
    LONG streams = 0;
    // Neither failed attempt leaves a file open, so there are no streams to count.
    EXPECT_EQ(det->get_OutputStreams(&streams), E_INVALIDARG);
}

// Damaged files: opening fails with an error, or the answers and the picture come back or fail cleanly;
// never a crash or a read past a buffer (the sanitizers watch).
TEST(MediaDetectorBitmap, DamagedFilesFailCleanly) {
    TempFolder folder;
    ASSERT_EQ(
        RunTool("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -t 0.5 -c:v mpeg2video -f vob '" +
                folder.Host("in.mpg").string() + "'")
            .exitCode,
        0);
    const auto good = dshow_test::ReadBytes(folder.Host("in.mpg"));
    auto cut = good;
    // Keeps the first half, so the stream breaks off wherever that byte happens to fall.
    cut.resize(cut.size() / 2);
    auto flipped = good;
    // Inverts bytes 50, 111, 172 and so on; the first 50 stay whole, so the file still begins like
    // a program stream and the damage lies further in.
    for (size_t i = 50; i < flipped.size(); i += 61) {
        flipped[i] ^= 0xFF;
    }
    dshow_test::WriteBytes(folder.Host("cut.mpg"), cut);
    dshow_test::WriteBytes(folder.Host("flipped.mpg"), flipped);
    outside_test::Environment env;
    for (const char* name : {"cut.mpg", "flipped.mpg"}) {
        auto det = NewDetector();
        // Refusing the file is a valid outcome and ends its round, so the stream info below is
        // tried on files the detector did open.
        if (FAILED(Open(det.get(), folder.Windows(name)))) {
            continue;
        }
        LONG size = 0;
        // The size must be answered even for a damaged file: rows of 192 bytes need no padding, so
        // it is 40 + 192 * 48 = 9256.
        ASSERT_EQ(det->GetBitmapBits(0, &size, nullptr, 64, 48), S_OK);
        std::vector<char> buffer(static_cast<size_t>(size));
        const HRESULT hr = det->GetBitmapBits(0.2, &size, buffer.data(), 64, 48);
        // Either a picture or an error will do, but no other success code, such as S_FALSE.
        EXPECT_TRUE(hr == S_OK || FAILED(hr)) << name;
        com::ComPtr<IKelmStreamInfo> info;
        ASSERT_EQ(CoCreateInstance(CLSID_KelmStreamInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IKelmStreamInfo,
                                   info.ReceiveVoid()),
                  S_OK);
        const HRESULT opened = info->Open(folder.Windows(name).c_str());
        // Here a single error is allowed, unlike the picture above, where any failure passes.
        EXPECT_TRUE(opened == S_OK || opened == VFW_E_UNKNOWN_FILE_TYPE) << name;
    }
}

}  // namespace

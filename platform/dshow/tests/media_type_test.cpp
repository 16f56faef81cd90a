/*
 * Checks how media types are matched, copied and compared, and how the typed views in dshow refuse
 * a format block too short for its record. TypeWithBlock and Bytes turn a plain struct into a
 * CMediaType carrying it as its block; the tests then alter lengths or fields and look again. A
 * view answers null for a refused block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/testing/environment.h"
#include "platform/dshow/base/media_type.h"

namespace {

CMediaType TypeWithBlock(const GUID& format, std::vector<BYTE> block) {
    CMediaType type(&MEDIATYPE_Video);
    type.SetFormatType(&format);
    type.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    return type;
}

template <typename T>
std::vector<BYTE> Bytes(const T& record, size_t extra = 0) {
    // Value-initialised, so the extra bytes after the record are zero; 8 extra on a 136-byte
    // MPEG2VIDEOINFO give a block of 144.
    std::vector<BYTE> bytes(sizeof(T) + extra);
    std::memcpy(bytes.data(), &record, sizeof(T));
    return bytes;
}

TEST(MediaType, GuidNullInThePartialTypeMatchesAnything) {
    CMediaType full(&MEDIATYPE_Video);
    full.SetSubtype(&MEDIASUBTYPE_YUY2);
    full.SetFormatType(&FORMAT_None);

    CMediaType anyVideo(&MEDIATYPE_Video);
    EXPECT_TRUE(full.MatchesPartial(&anyVideo));
    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_FALSE(full.MatchesPartial(&audio));
    CMediaType otherSubtype(&MEDIATYPE_Video);
    otherSubtype.SetSubtype(&MEDIASUBTYPE_UYVY);
    EXPECT_FALSE(full.MatchesPartial(&otherSubtype));
    EXPECT_TRUE(anyVideo.IsPartiallySpecified());
    EXPECT_FALSE(full.IsPartiallySpecified());
}

TEST(MediaType, CopiesOwnTheirFormatBlockAndCompareByIt) {
    com::testing::Environment com;
    VIDEOINFOHEADER info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 720;
    CMediaType a = TypeWithBlock(FORMAT_VideoInfo, Bytes(info));
    CMediaType b = a;
    EXPECT_NE(a.Format(), b.Format());
    EXPECT_TRUE(a == b);
    // Writing 704 through b must leave a at 720; a shared block would change both, and the types
    // would still compare equal.
    reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biWidth = 704;
    EXPECT_FALSE(a == b);

    AM_MEDIA_TYPE* copy = CreateMediaType(&a);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(CMediaType(*copy) == a);
    DeleteMediaType(copy);
}

TEST(FormatBlock, ShortBlocksAreRefusedAtEveryLimit) {
    com::testing::Environment com;
    VIDEOINFOHEADER video{};
    video.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    MPEG2VIDEOINFO mpeg2{};
    mpeg2.hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    mpeg2.cbSequenceHeader = 12;
    MPEG1WAVEFORMAT mpeg1audio{};
    mpeg1audio.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    mpeg1audio.wfx.cbSize = 22;
    KS_VBIINFOHEADER vbi{};

    struct Row {
        const char* name;
        GUID format;
        std::vector<BYTE> block;
        size_t needed;  // the least block length that is accepted
        bool (*view)(const AM_MEDIA_TYPE&);
    };
    // The 144 is 132 bytes up to the sequence header plus the 12 that cbSequenceHeader announces;
    // the 40 is an 18-byte WAVEFORMATEX plus its cbSize of 22.
    const Row rows[] = {
        {"VIDEOINFOHEADER", FORMAT_VideoInfo, Bytes(video), 88,
         [](const AM_MEDIA_TYPE& t) { return dshow::VideoInfo(t) != nullptr; }},
        {"WAVEFORMATEX", FORMAT_WaveFormatEx, Bytes(wave), 18,
         [](const AM_MEDIA_TYPE& t) { return dshow::WaveFormat(t) != nullptr; }},
        {"MPEG1WAVEFORMAT", FORMAT_WaveFormatEx, Bytes(mpeg1audio), 40,
         [](const AM_MEDIA_TYPE& t) { return dshow::Mpeg1WaveFormat(t) != nullptr; }},
        {"MPEG2VIDEOINFO with a 12-byte sequence header", FORMAT_MPEG2Video, Bytes(mpeg2, 8), 144,
         [](const AM_MEDIA_TYPE& t) { return dshow::Mpeg2VideoInfo(t) != nullptr; }},
        {"KS_VBIINFOHEADER", KSDATAFORMAT_SPECIFIER_VBI, Bytes(vbi), 44,
         [](const AM_MEDIA_TYPE& t) { return dshow::VbiInfo(t) != nullptr; }},
    };
    for (const Row& row : rows) {
        CMediaType full = TypeWithBlock(row.format, row.block);
        // Just the stated length changes while the bytes stay: 88 passes for VIDEOINFOHEADER and
        // 87 fails. The true length is put back afterwards, so the type is destroyed with the size
        // its block has.
        full.cbFormat = static_cast<ULONG>(row.needed);
        EXPECT_TRUE(row.view(full)) << row.name;
        full.cbFormat = static_cast<ULONG>(row.needed - 1);
        EXPECT_FALSE(row.view(full)) << row.name << " one byte short";
        full.cbFormat = static_cast<ULONG>(row.block.size());
    }
}

TEST(FormatBlock, TrailingBytesAnnouncedInTheBlockMustBeThere) {
    com::testing::Environment com;
    VIDEOINFOHEADER video{};
    video.bmiHeader.biSize = sizeof(BITMAPINFOHEADER) + 12;  // three colour masks follow
    CMediaType type = TypeWithBlock(FORMAT_VideoInfo, Bytes(video));
    EXPECT_EQ(dshow::VideoInfo(type), nullptr);
    // The bitmap header starts at byte 48 and claims 52 bytes, so the block must reach byte 100.
    // At 88 it is refused, and 88 + 12 is just enough.
    type.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) + 12);
    EXPECT_NE(dshow::VideoInfo(type), nullptr);
    EXPECT_NE(dshow::BitmapHeader(type), nullptr);

    WAVEFORMATEX wave{};
    wave.cbSize = 100;
    // 18 bytes of header and 99 more make 117, one short of the 118 that a cbSize of 100 asks for.
    CMediaType audio = TypeWithBlock(FORMAT_WaveFormatEx, Bytes(wave, 99));
    EXPECT_EQ(dshow::WaveFormat(audio), nullptr);

    // At 88 + 64 = 152 bytes the block is long enough, so the refusal comes from the format type
    // alone.
    CMediaType wrongKind = TypeWithBlock(FORMAT_VideoInfo2, Bytes(video, 64));
    EXPECT_EQ(dshow::VideoInfo(wrongKind), nullptr);
}

}  // namespace

// The program-stream parser on damaged input, and the MPEG-2 Demultiplexer on a stream FFmpeg wrote, its
// outputs compared byte for byte with what FFmpeg extracts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dshow/filters/ps_parser.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"

namespace {

using dshow::filters::PesPacket;
using dshow::filters::ProgramStreamParser;
using dshow::testing::RecordingSink;
using dshow::testing::ScriptedSource;
using namespace dshow_test;

std::vector<uint8_t> PackHeader() {
    return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
}

// A PES packet of an MPEG-2 header with a PTS (when given) and the payload.
std::vector<uint8_t> Pes(uint8_t id, std::vector<uint8_t> payload, std::optional<uint64_t> pts = {}) {
    // Three fixed bytes: marker bits, a flag byte whose top bit announces a PTS, and the number of
    // optional header bytes that follow, 5 with a PTS and 0 without.
    std::vector<uint8_t> header = {0x80, static_cast<uint8_t>(pts ? 0x80 : 0),
                                   static_cast<uint8_t>(pts ? 5 : 0)};
    if (pts) {
        // The 33-bit PTS is spread over five bytes as 3, 8, 7, 8 and 7 bits, highest first; the
        // first, third and fifth byte end in a marker bit of 1. For 90000 the bytes are 21 00 05
        // BF 21 in hex.
        const uint64_t t = *pts;
        header.push_back(static_cast<uint8_t>(0x21 | ((t >> 29) & 0x0E)));
        header.push_back(static_cast<uint8_t>(t >> 22));
        header.push_back(static_cast<uint8_t>(((t >> 14) & 0xFE) | 1));
        header.push_back(static_cast<uint8_t>(t >> 7));
        header.push_back(static_cast<uint8_t>(((t << 1) & 0xFE) | 1));
    }
    // The length counts what follows the length field and is stored high byte first. One payload
    // byte without a PTS gives 3 + 1 = 4. The field has 16 bits, so header and payload together
    // must stay below 65536 bytes.
    const size_t length = header.size() + payload.size();
    std::vector<uint8_t> out = {0, 0, 1, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

struct Seen {
    uint8_t id;
    std::vector<uint8_t> payload;
    std::optional<uint64_t> pts;
};

// Feeds the bytes in chunks of piece, which must not be zero or the loop would never advance.
// Payloads are copied in the callback, so the result does not depend on how long the parser keeps
// its buffer. Nothing tells the parser that the input has ended, so an unfinished packet simply
// does not appear.
std::vector<Seen> Parse(const std::vector<uint8_t>& bytes, size_t piece) {
    std::vector<Seen> seen;
    ProgramStreamParser parser([&](const PesPacket& p) {
        seen.push_back({p.streamId, std::vector<uint8_t>(p.payload.begin(), p.payload.end()), p.pts});
    });
    for (size_t at = 0; at < bytes.size(); at += piece) {
        parser.Feed(std::span<const uint8_t>(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    return seen;
}

struct ParseCase {
    const char* name;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> ids;  // stream ids of the packets that come out, in order
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> BadHeaderLength() {
    auto p = Pes(0xE0, {1, 2, 3});
    // Index 8 holds the count of optional header bytes. Only 6 bytes follow the length field, 3 of
    // header and 3 of payload, so 200 cannot fit.
    p[8] = 200;  // the header would run past the packet
    return p;
}

// The length field is 0 although header bytes follow it; the parser must drop the packet and still
// find the next one.
std::vector<uint8_t> ZeroLength() {
    return {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0};
}

// The full packet has 6 + 3 + 50 = 59 bytes and promises 53 after its length field. The cut leaves
// 24 of those, so the packet never completes and must not be reported.
std::vector<uint8_t> TruncatedAtTheEnd() {
    auto p = Pes(0xC0, std::vector<uint8_t>(50, 9));
    p.resize(30);
    return p;
}

class ParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserTest, PacketsThatAddUpComeOutWhateverThePieces) {
    const ParseCase& c = GetParam();
    // Single bytes split every start code, sevens make the cuts fall at shifting places inside
    // packets, and size + 1 feeds everything at once and stays above zero even for an empty
    // stream.
    for (size_t piece : {size_t{1}, size_t{7}, c.stream.size() + 1}) {
        std::vector<uint8_t> ids;
        for (const Seen& s : Parse(c.stream, piece)) {
            ids.push_back(s.id);
        }
        EXPECT_EQ(ids, c.ids) << "pieces of " << piece;
    }
}

// The first garbage ends in 0 1, so it runs straight into the real start code 0 0 1; the second is
// a start code prefix with an id that is not a packet's. The header-length and zero-length cases
// put a good 0xC0 packet after the bad one to show that the parser finds its place again. In the
// last case the low three bits of the pack's final byte announce 7 stuffing bytes that never
// arrive, where PackHeader announces none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserTest,
    ::testing::Values(
        ParseCase{"PacksAndPackets",
                  Join({PackHeader(), Pes(0xE0, {1}), Pes(0xBD, {0x80, 1}), Pes(0xC0, {2})}),
                  {0xE0, 0xBD, 0xC0}},
        ParseCase{"GarbageBeforeAndBetween",
                  Join({{7, 0, 0, 9, 0, 1}, Pes(0xE0, {1}), {0, 0, 1, 0x05, 3}, Pes(0xC0, {2})}),
                  {0xE0, 0xC0}},
        ParseCase{"HeaderLengthPastThePacket", Join({BadHeaderLength(), Pes(0xC0, {2})}), {0xC0}},
        ParseCase{"ZeroLengthPacket", Join({ZeroLength(), Pes(0xC0, {2})}), {0xC0}},
        ParseCase{"TruncatedLastPacket", Join({Pes(0xE0, {1}), TruncatedAtTheEnd()}), {0xE0}},
        ParseCase{"PaddingAndSystemPacketsSkipped",
                  Join({{0, 0, 1, 0xBE, 0, 2, 0xFF, 0xFF},
                        {0, 0, 1, 0xBB, 0, 1, 0},
                        Pes(0xE0, {1}),
                        {0, 0, 1, 0xB9}}),
                  {0xE0}},
        ParseCase{"PackWithStuffingLongerThanTheData",
                  Join({{0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xFF}}),
                  {}}),
    [](const ::testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

TEST(Parser, ReadsPtsAndCountsWhatItSkips) {
    // The first PTS has all 33 bits set, so a bit lost in unpacking would show. Pieces of 5 bytes
    // cut through the PTS field, which lies at bytes 9 to 13 of the packet.
    std::vector<Seen> seen = Parse(Join({Pes(0xE0, {1, 2}, 0x1FFFFFFFFull), Pes(0xE0, {3}, 90000)}), 5);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].pts, 0x1FFFFFFFFull);
    EXPECT_EQ(seen[1].pts, 90000u);
    EXPECT_EQ(seen[0].payload, (std::vector<uint8_t>{1, 2}));

    ProgramStreamParser parser([](const PesPacket&) {});
    std::vector<uint8_t> garbage(1000, 0x42);
    parser.Feed(garbage);
    // Asking for 990 and not 1000 lets the parser hold back a few last bytes that could begin a
    // start code. The complete packet that follows must set the count back to zero.
    EXPECT_GE(parser.BytesSkippedSinceSync(), 990u);
    parser.Feed(Pes(0xE0, {1}));
    EXPECT_EQ(parser.BytesSkippedSinceSync(), 0u);
}

// ----- The demultiplexer -----

CMediaType StreamType() {
    return dshow::testing::SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM);
}

// The sinks stand in the order of the outputs given to MakeDemuxGraph, so sinks[n] belongs to
// output n.
struct DemuxGraph {
    com::ComPtr<IGraphBuilder> graph;
    com::ComPtr<ScriptedSource> source;
    com::ComPtr<IBaseFilter> demux;
    std::vector<com::ComPtr<RecordingSink>> sinks;
};

// The id selects a stream and sub a sub-stream within it, with 0 for the streams here that have
// none; offset is the number of bytes dropped from the front of each payload. Rows are filled by
// position, so the order of the fields matters.
struct OutputSpec {
    const wchar_t* name;
    GUID major;
    GUID subtype;
    ULONG id;
    ULONG sub;
    int offset;
};

// Each output goes through the same steps: create the pin, map a stream id to it, then connect it
// to a sink of its own. The checks are EXPECT because the function returns a value, so a failed
// step does not stop the calling test. The result must be destroyed before env, whose end checks
// for leaked objects.
DemuxGraph MakeDemuxGraph(dshow::testing::Environment& env, const std::vector<OutputSpec>& outputs) {
    DemuxGraph g{env.NewGraph(),
                 ScriptedSource::Create(StreamType(), {4, 4096, 1, 0}),
                 CreateFilter(CLSID_MPEG2Demultiplexer),
                 {}};
    EXPECT_EQ(g.graph->AddFilter(g.source.get(), L"Source"), S_OK);
    EXPECT_EQ(g.graph->AddFilter(g.demux.get(), L"MS MPEG2 Demultiplexer"), S_OK);
    EXPECT_EQ(g.graph->ConnectDirect(PinOf(g.source.get(), L"Output"), PinOf(g.demux.get(), L"MPEG-2 Stream"),
                                     nullptr),
              S_OK);
    auto demuxer = g.demux.As<IMpeg2Demultiplexer>();
    for (const OutputSpec& o : outputs) {
        CMediaType type = dshow::testing::SimpleType(o.major, o.subtype);
        com::ComPtr<IPin> pin;
        EXPECT_EQ(demuxer->CreateOutputPin(&type, const_cast<LPWSTR>(o.name), pin.Receive()), S_OK);
        com::ComPtr<IMPEG2StreamIdMap> map;
        EXPECT_EQ(pin->QueryInterface(IID_IMPEG2StreamIdMap, map.ReceiveVoid()), S_OK);
        EXPECT_EQ(map->MapStreamId(o.id, MPEG2_PROGRAM_ELEMENTARY_STREAM, o.sub, o.offset), S_OK);
        auto sink = RecordingSink::Create();
        EXPECT_EQ(g.graph->AddFilter(sink.get(), o.name), S_OK);
        EXPECT_EQ(g.graph->ConnectDirect(pin.get(), PinOf(sink.get(), L"In"), nullptr), S_OK);
        g.sinks.push_back(sink);
    }
    return g;
}

// The piece has to fit the source's buffer, 4096 bytes in MakeDemuxGraph. A failed ASSERT leaves
// only this helper; the calling test continues.
void PushFile(ScriptedSource* source, const std::vector<uint8_t>& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        ASSERT_EQ(source->Push(std::vector<BYTE>(bytes.begin() + at, bytes.begin() + at + n)), S_OK);
    }
}

// Sample boundaries are dropped because FFmpeg's extracted files hold only the byte sequence to
// compare with.
std::vector<BYTE> Concatenated(RecordingSink* sink) {
    std::vector<BYTE> all;
    for (const auto& s : sink->Samples()) {
        all.insert(all.end(), s.data.begin(), s.data.end());
    }
    return all;
}

TEST(Demultiplexer, PayloadsMatchWhatFfmpegExtracts) {
    TempFolder folder;
    const auto vob = folder.Host("ps.vob").string();
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                      "sine=frequency=440:sample_rate=48000 -t 1 -map 0:v -map 1:a -map 1:a -c:v mpeg2video "
                      "-c:a:0 ac3 -c:a:1 pcm_s16be -f vob '" +
                      vob + "'")
                  .exitCode,
              0);
    const auto dir = folder.Host("").string();
    ASSERT_EQ(RunTool("ffmpeg -v error -i '" + vob + "' -map 0:v -c copy -f mpeg2video '" + dir + "v.m2v'")
                  .exitCode,
              0);
    ASSERT_EQ(
        RunTool("ffmpeg -v error -i '" + vob + "' -map 0:a:0 -c copy -f ac3 '" + dir + "a.ac3'").exitCode, 0);
    ASSERT_EQ(
        RunTool("ffmpeg -v error -i '" + vob + "' -map 0:a:1 -c:a pcm_s16be -f s16be '" + dir + "l.raw'")
            .exitCode,
        0);

    dshow::testing::Environment env;
    // Both sound streams travel in 0xBD packets and differ only in the sub-stream id. The offsets
    // drop that id byte and the header after it: 1 + 3 bytes for AC3 and 1 + 6 for LPCM.
    auto g = MakeDemuxGraph(env, {{L"Video", MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, 0xE0, 0, 0},
                                  {L"Audio", MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, 0xBD, 0x80, 4},
                                  {L"LPCM", MEDIATYPE_Audio, MEDIASUBTYPE_DVD_LPCM_AUDIO, 0xBD, 0xA0, 7}});
    auto control = g.graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    PushFile(g.source.get(), ReadBytes(vob), 4096);
    ASSERT_EQ(g.source->PushEndOfStream(), S_OK);
    control->Stop();

    EXPECT_EQ(Concatenated(g.sinks[0].get()), ReadBytes(folder.Host("v.m2v")));
    EXPECT_EQ(Concatenated(g.sinks[1].get()), ReadBytes(folder.Host("a.ac3")));
    EXPECT_EQ(Concatenated(g.sinks[2].get()), ReadBytes(folder.Host("l.raw")));
    for (const auto& sink : g.sinks) {
        const auto samples = sink->Samples();
        ASSERT_FALSE(samples.empty());
        EXPECT_TRUE(samples.front().discontinuity);
        EXPECT_TRUE(samples.front().start);
        EXPECT_EQ(sink->Calls().front(), "NewSegment");
        EXPECT_EQ(sink->Calls().back(), "EndOfStream");
    }
    // One second of sound: the last time stamped packet starts most of a second after the first.
    REFERENCE_TIME first = MAX_TIME;
    // Both values start at the far extreme, so the first stamped sample replaces them. Samples
    // without a start time are skipped.
    REFERENCE_TIME last = -MAX_TIME;
    for (const auto& sample : g.sinks[1]->Samples()) {
        if (sample.start) {
            first = std::min(first, *sample.start);
            last = std::max(last, *sample.start);
        }
    }
    // In units of 100 ns the bounds are 0.7 and 1 second. The distance stays below a full second
    // because the last packet has a duration of its own.
    EXPECT_GT(last - first, 7'000'000);
    EXPECT_LT(last - first, 10'000'000);
}

TEST(Demultiplexer, SubstreamOffsetAndFlush) {
    dshow::testing::Environment env;
    auto g = MakeDemuxGraph(env, {{L"Audio", MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, 0xBD, 0x80, 4},
                                  {L"Long", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, 0xC0, 0, 3}});
    auto control = g.graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    // With offset 4 the first 0xBD payload keeps only AA BB, and sub-stream 0x81 is mapped to no
    // pin. On 0xC0 the offset of 3 uses up the whole first payload and leaves one byte of the
    // second.
    const auto stream = Join({PackHeader(), Pes(0xBD, {0x80, 1, 0, 1, 0xAA, 0xBB}, 9000),
                              Pes(0xBD, {0x81, 1, 0, 1, 0xCC}, 9000), Pes(0xC0, {1, 2, 3}, 9000),
                              Pes(0xC0, {1, 2, 3, 4}, 18000)});
    PushFile(g.source.get(), stream, 4096);
    ASSERT_EQ(g.source->PushBeginFlush(), S_OK);
    ASSERT_EQ(g.source->PushEndFlush(), S_OK);
    // Measured from the old starting point, this PTS would give (99000 - 9000) / 90000 = 1 second;
    // after the flush it has to become the new zero.
    PushFile(g.source.get(), Join({PackHeader(), Pes(0xBD, {0x80, 1, 0, 1, 0xDD}, 99000)}), 4096);
    control->Stop();

    const auto audio = g.sinks[0]->Samples();
    ASSERT_EQ(audio.size(), 2u) << "sub-stream 0x81 is not this pin's";
    EXPECT_EQ(audio[0].data, (std::vector<BYTE>{0xAA, 0xBB}));
    EXPECT_EQ(audio[0].start, 0);
    EXPECT_TRUE(audio[1].discontinuity) << "after the flush";
    EXPECT_EQ(audio[1].start, 0) << "times start again after a flush";
    const auto longer = g.sinks[1]->Samples();
    ASSERT_EQ(longer.size(), 1u) << "a payload no longer than the offset is dropped";
    EXPECT_EQ(longer[0].data, (std::vector<BYTE>{4}));
    // From 9000 to 18000 is 0.1 second at 90 kHz, or 1,000,000 units. Zero is the first PTS of the
    // stream and not that of this pin's first delivered sample, which would give 0 here.
    EXPECT_EQ(longer[0].start, 10000000 / 10 * 1);
}

TEST(Demultiplexer, GivesUpOnAStreamThatNeverResynchronises) {
    dshow::testing::Environment env;
    auto g = MakeDemuxGraph(env, {{L"Video", MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, 0xE0, 0, 0}});
    auto control = g.graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    // Without a zero byte this data can never hold a start code. The loop offers at most 300 *
    // 4096 = 1,228,800 bytes and ends at the first refusal, so the demultiplexer must give up
    // within that amount.
    const std::vector<BYTE> garbage(4096, 0x47);
    HRESULT last = S_OK;
    for (int i = 0; i < 300 && SUCCEEDED(last); ++i) {
        last = g.source->Push(garbage);
    }
    EXPECT_FAILED(last);
    control->Stop();
    // Besides the failed push that the source sees, the application must be told through the
    // graph's event queue.
    EXPECT_EQ(NextEventCode(g.graph.get()), EC_ERRORABORT);
}

TEST(Demultiplexer, PinsAreMadeAndDeletedByName) {
    dshow::testing::Environment env;
    auto demux = CreateFilter(CLSID_MPEG2Demultiplexer);
    EXPECT_EQ(PinNames(demux.get()), std::vector<std::wstring>{L"MPEG-2 Stream"});
    auto demuxer = demux.As<IMpeg2Demultiplexer>();
    CMediaType type = dshow::testing::SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO);
    com::ComPtr<IPin> pin;
    ASSERT_EQ(demuxer->CreateOutputPin(&type, const_cast<LPWSTR>(L"Video"), pin.Receive()), S_OK);
    // Pin names must be unique within the filter, since DeleteOutputPin finds a pin by its name.
    EXPECT_EQ(demuxer->CreateOutputPin(&type, const_cast<LPWSTR>(L"Video"), pin.Receive()), E_INVALIDARG);
    com::ComPtr<IMPEG2StreamIdMap> map;
    ASSERT_EQ(PinOf(demux.get(), L"Video")->QueryInterface(IID_IMPEG2StreamIdMap, map.ReceiveVoid()), S_OK);
    EXPECT_EQ(map->MapStreamId(0xE0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0), S_OK);
    EXPECT_EQ(map->MapStreamId(0xE0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0), E_INVALIDARG);
    com::ComPtr<IEnumStreamIdMap> maps;
    ASSERT_EQ(map->EnumStreamIdMap(maps.Receive()), S_OK);
    STREAM_ID_MAP entry{};
    ULONG got = 0;
    EXPECT_EQ(maps->Next(1, &entry, &got), S_OK);
    EXPECT_EQ(entry.stream_id, 0xE0u);
    // Giving up the test's own references shows that the filter keeps the pin alive by itself
    // until it is deleted by name.
    maps.Reset();
    map.Reset();
    pin.Reset();
    EXPECT_EQ(PinNames(demux.get()), (std::vector<std::wstring>{L"MPEG-2 Stream", L"Video"}));
    EXPECT_EQ(demuxer->DeleteOutputPin(const_cast<LPWSTR>(L"Video")), S_OK);
    EXPECT_EQ(demuxer->DeleteOutputPin(const_cast<LPWSTR>(L"Video")), VFW_E_NOT_FOUND);
    EXPECT_EQ(PinNames(demux.get()), std::vector<std::wstring>{L"MPEG-2 Stream"});
}

}  // namespace

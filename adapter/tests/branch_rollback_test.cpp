// The hardware encoder's branches in the live graph of a simulated card: what the demultiplexer's pins carry
// (media types from the record, stream ids by audio kind), and a build failing at any step, the last ones
// too (the renderers, the tee of either kind), leaving the graph as it was: the same connections and the
// same filters, none left unconnected.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "adapter/encoder_records.h"
#include "adapter/mpeg_capture_graph.h"
#include "adapter/preview_graph.h"
#include "adapter/tests/live_graph_fixture.h"
#include "platform/com/testing/failing_factory.h"

namespace nuvra::testing {
namespace {

std::vector<std::string> FilterNames(IFilterGraph* graph) {
    std::vector<std::string> names;
    com::ComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.Receive()))) {
        return names;
    }
    IBaseFilter* filter = nullptr;
    ULONG fetched = 0;
    while (filters->Next(1, &filter, &fetched) == S_OK && fetched == 1) {
        FILTER_INFO info{};
        filter->QueryFilterInfo(&info);
        if (info.pGraph) {
            info.pGraph->Release();
        }
        std::string name;
        for (const WCHAR* c = info.achName; *c != 0; ++c) {
            name.push_back(static_cast<char>(*c));
        }
        names.push_back(name);
        filter->Release();
    }
    std::sort(names.begin(), names.end());
    return names;
}

class BranchRollback : public LiveGraphFixture {
  protected:
    void SetUp() override {
        LiveGraphFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        StoreSmallRecord();
        coreFilters = FilterNames(core->Graph());
    }
    std::vector<std::string> Filters() { return FilterNames(core->Graph()); }

    std::vector<std::string> coreFilters;
};

struct Step {
    const char* what;
    int channel;  // 0: the preview
    int teeKind;
    CLSID clsid;
};

TEST_F(BranchRollback, AFailureAtAnyStepLeavesNoFilterBehind) {
    const Step steps[] = {
        {"record writer", NUVRA_CH_HW_REC, 1, CLSID_QnFileWriter},
        {"view video renderer", NUVRA_CH_HW_VIEW, 1, CLSID_NullRenderer},
        {"view audio renderer", NUVRA_CH_HW_VIEW, 1, CLSID_DSoundRender},
        {"dump smart tee", NUVRA_CH_HW_DUMP, 1, CLSID_SmartTee},
        {"dump infinite tee", NUVRA_CH_HW_DUMP, 0, CLSID_InfTee},
        {"dump audio decoder behind the tee", NUVRA_CH_HW_DUMP, 0, CLSID_McMpegAudioDecoder},
        {"dump audio renderer", NUVRA_CH_HW_DUMP, 0, CLSID_DSoundRender},
        {"dump file", NUVRA_CH_HW_DUMP, 0, CLSID_Dump},
        {"preview video renderer", 0, 1, CLSID_NullRenderer},
        {"preview sound converter", 0, 1, CLSID_ACMWrapper},
        {"preview audio renderer", 0, 1, CLSID_DSoundRender},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        a()->audioTeeKind = s.teeKind;
        a()->videoStreamOn = 1;
        a()->audioStreamOn = 1;
        {
            com::testing::FailingFactory absent(s.clsid, REGDB_E_CLASSNOTREG);
            if (s.channel == 0) {
                CPreviewGraph preview(a(), b(), *core);
                EXPECT_EQ(preview.AddBranch(0), REGDB_E_CLASSNOTREG);
                EXPECT_EQ(b()->builtPreview, 0);
            } else {
                CMpegCaptureGraph graph(a(), b(), *core);
                EXPECT_EQ(graph.AddBranch(s.channel), REGDB_E_CLASSNOTREG);
                EXPECT_EQ(b()->builtHwEncoder[s.channel], 0);
                EXPECT_EQ(b()->encoderFilter, nullptr);
            }
        }
        EXPECT_EQ(Now(), coreOnly);
        EXPECT_EQ(Filters(), coreFilters);
        EXPECT_EQ(b()->videoRenderer, nullptr);
        EXPECT_EQ(b()->audioRenderer, nullptr);
        EXPECT_EQ(b()->dumpFilter, nullptr);
    }
}

// The demultiplexer's pin `name` in the graph: its connection's media type and its stream id maps.
struct DemuxPin {
    AM_MEDIA_TYPE type{};
    std::vector<STREAM_ID_MAP> maps;
    ~DemuxPin() { ::FreeMediaType(type); }
};

void ReadDemuxPin(IGraphBuilder* graph, const wchar_t* name, DemuxPin* out) {
    com::ComPtr<IBaseFilter> demux;
    ASSERT_EQ(graph->FindFilterByName(L"MS MPEG2 Demultiplexer", demux.Receive()), S_OK);
    com::ComPtr<IPin> pin;
    ASSERT_EQ(demux->FindPin(name, pin.Receive()), S_OK);
    ASSERT_EQ(pin->ConnectionMediaType(&out->type), S_OK);
    com::ComPtr<IMPEG2StreamIdMap> map;
    ASSERT_EQ(pin->QueryInterface(IID_IMPEG2StreamIdMap, map.ReceiveVoid()), S_OK);
    com::ComPtr<IEnumStreamIdMap> maps;
    ASSERT_EQ(map->EnumStreamIdMap(maps.Receive()), S_OK);
    STREAM_ID_MAP one{};
    ULONG fetched = 0;
    while (maps->Next(1, &one, &fetched) == S_OK && fetched == 1) {
        out->maps.push_back(one);
    }
}

// Stream id, content, sub-stream and data offset of each map.
using Map = std::tuple<ULONG, DWORD, ULONG, int>;
std::vector<Map> Maps(const DemuxPin& pin) {
    std::vector<Map> maps;
    for (const STREAM_ID_MAP& m : pin.maps) {
        maps.emplace_back(m.stream_id, m.dwMediaSampleContent, m.ulSubstreamFilterValue, m.iDataOffset);
    }
    return maps;
}

class DemuxPins : public BranchRollback {};

// Channel 3 of a 480 x 480 record at 25 frames/s and 44.1 kHz: the video pin's 136-byte block with the
// record's size and frame time from stream 0xE0; the audio pin's wave format, with the 22 extra bytes its
// size promises present and zero, from the stream of the audio kind.
TEST_F(DemuxPins, TypesFromTheRecordAndStreamIdsByAudioKind) {
    struct Case {
        int audioKind;
        GUID subtype;
        WORD formatTag;
        Map audioMap;
    };
    const Case cases[] = {
        {1, MEDIASUBTYPE_MPEG2_AUDIO, 0x50, {0xC0, 1, 0, 0}},
        {3, MEDIASUBTYPE_DOLBY_AC3, 0x50, {0xBD, 1, 0x80, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audioKind);
        NuvraEncParams record = HardwareEncoderRecord(b());
        record.dwVid_Width = 480;
        record.dwVid_Height = 480;
        record.iVid_FrameRateCode = 8;
        record.iAud_StreamType = c.audioKind;
        record.iAud_SamplingRate = 1;
        StoreEncoderRecord(b(), NUVRA_CH_HW_REC, &record);
        a()->videoStreamOn = 1;
        a()->audioStreamOn = 1;
        CMpegCaptureGraph graph(a(), b(), *core);
        ASSERT_EQ(graph.AddBranch(NUVRA_CH_HW_VIEW), S_OK);

        DemuxPin video;
        ReadDemuxPin(core->Graph(), L"Video", &video);
        EXPECT_EQ(video.type.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
        EXPECT_EQ(video.type.formattype, FORMAT_MPEG2Video);
        ASSERT_EQ(video.type.cbFormat, 136u);
        const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(video.type.pbFormat);
        EXPECT_EQ(info->hdr.bmiHeader.biWidth, 480);
        EXPECT_EQ(info->hdr.bmiHeader.biHeight, 480);
        EXPECT_EQ(info->hdr.rcSource.right, 480);
        EXPECT_EQ(info->hdr.AvgTimePerFrame, 400000);
        EXPECT_EQ(Maps(video), (std::vector<Map>{{0xE0, 1, 0, 0}}));

        DemuxPin audio;
        ReadDemuxPin(core->Graph(), L"Audio", &audio);
        EXPECT_EQ(audio.type.subtype, c.subtype);
        ASSERT_EQ(audio.type.cbFormat, 40u);
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(audio.type.pbFormat);
        EXPECT_EQ(wave->wFormatTag, c.formatTag);
        EXPECT_EQ(wave->cbSize, 22);
        EXPECT_EQ(wave->nSamplesPerSec, 44100u);
        const std::vector<BYTE> extra(audio.type.pbFormat + 18, audio.type.pbFormat + 40);
        EXPECT_EQ(extra, std::vector<BYTE>(22, 0));
        EXPECT_EQ(Maps(audio), (std::vector<Map>{c.audioMap}));
        EXPECT_EQ(graph.RemoveBranch(), S_OK);
    }
}

}  // namespace
}  // namespace nuvra::testing

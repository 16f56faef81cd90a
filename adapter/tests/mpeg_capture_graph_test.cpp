// The preview and the hardware encoder's branches in the live capture graph of a simulated card: the preview
// by stream flags and its picture target; what each channel connects,
// the one-channel-at-a-time rule, the stream flags, the AC-3 preview without its decoder, the tee kinds of
// channel 4, and a failure at each step leaving the graph as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/encoder_records.h"
#include "adapter/graph_core.h"
#include "adapter/mpeg_capture_graph.h"
#include "adapter/preview_graph.h"
#include "adapter/tests/live_graph_fixture.h"
#include "driver/ks/interface/property_sets.h"
#include "driver/ks/tests/driver_host.h"
#include "platform/com/testing/failing_factory.h"
#include "platform/devhost/socket_door.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/module.h"

namespace nuvra::testing {
namespace {

// The live graph with a stored hardware record and the capture graph object over it.
class MpegCaptureOnCard : public LiveGraphFixture {
  protected:
    void SetUp() override {
        LiveGraphFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the lines below would run on and could dereference a core that was never made.
        if (HasFatalFailure()) {
            return;
        }
        StoreSmallRecord();
        graph = std::make_unique<CMpegCaptureGraph>(a(), b(), *core);
    }
    // Called by the base TearDown ahead of ReleaseCore. The capture graph was built over the core,
    // so it has to go first.
    void ReleaseGraphs() override { graph.reset(); }
    // Reads the stored record, changes the audio kind and stores it again, so the picture size and
    // the rates stay as they were. Call it before AddBranch; for an encoder already in the graph,
    // ApplyEncoderParams has to carry the change over.
    void SetAudioKind(int kind) {
        NuvraEncParams record = HardwareEncoderRecord(b());
        record.iAud_StreamType = kind;
        StoreEncoderRecord(b(), NUVRA_CH_HW_REC, &record);
    }

    std::unique_ptr<CMpegCaptureGraph> graph;
};

TEST_F(MpegCaptureOnCard, RecordChannelWritesTheEncodersStreamAndHoldsTheEncoderAlone) {
    ASSERT_EQ(graph->AddBranch(NUVRA_CH_HW_REC), S_OK);
    const std::vector<std::string> built = Now();
    EXPECT_TRUE(Has(built, "Analog Capture.Audio Out -> MPEG Encoder.Audio In"));
    EXPECT_TRUE(Has(built, "MPEG Encoder.PS Out -> Quenlor File Writer.Input"));
    // Counted by the receiving pin, so the check doesn't depend on which pin feeds the encoder's
    // video, just that exactly one does.
    EXPECT_EQ(std::count_if(built.begin(), built.end(),
                            [](const std::string& l) { return l.ends_with("-> MPEG Encoder.Video In"); }),
              1);
    EXPECT_EQ(b()->builtHwEncoder[NUVRA_CH_HW_REC], 1);
    EXPECT_NE(graph->Encoder(), nullptr);
    EXPECT_EQ(b()->encoderFilter, graph->Encoder()) << "where live encoder updates find it";
    EXPECT_NE(b()->fileWriterControl, nullptr);

    EXPECT_EQ(graph->AddBranch(NUVRA_CH_HW_REC), S_OK) << "built already";
    for (int other : {NUVRA_CH_HW_VIEW, NUVRA_CH_HW_DUMP}) {
        EXPECT_EQ(graph->AddBranch(other), E_FAIL) << "the encoder is the recording's";
        EXPECT_EQ(b()->builtHwEncoder[other], 0);
    }
    EXPECT_EQ(graph->AddBranch(0), E_FAIL) << "no hardware channel 0 on this card";
    // Covers the repeated add and the three refused ones: none of them changed a connection.
    EXPECT_EQ(Now(), built);

    // Removal also has to clear the pointers in part B, or a live encoder update would find a
    // filter that has left the graph.
    EXPECT_EQ(graph->RemoveBranch(), S_OK);
    EXPECT_EQ(Now(), coreOnly);
    EXPECT_EQ(graph->Encoder(), nullptr);
    EXPECT_EQ(b()->encoderFilter, nullptr);
    EXPECT_EQ(b()->builtHwEncoder[NUVRA_CH_HW_REC], 0);
    EXPECT_EQ(b()->fileWriter, nullptr);
}

// The capture graph writes its stored record to the encoder it holds; a value the driver refuses (NTSC 4.43,
// audio kind 0) leaves the driver's default there, not the value of the record before.
TEST_F(MpegCaptureOnCard, ARefusedRecordValueLeavesTheDriversDefault) {
    // Changes the configuration and not the encoder. The first record reaches the encoder through
    // AddBranch, the second through ApplyEncoderParams.
    auto store = [&](int standard, int audioKind) {
        NuvraEncParams record = HardwareEncoderRecord(b());
        record.iVid_VideoStandard = standard;
        record.iAud_StreamType = audioKind;
        StoreEncoderRecord(b(), NUVRA_CH_HW_REC, &record);
    };
    store(9, 5);  // PAL N, audio kind 5
    ASSERT_EQ(graph->AddBranch(NUVRA_CH_HW_REC), S_OK);
    com::ComPtr<ICodecAPI> codec;
    ASSERT_EQ(graph->Encoder()->QueryInterface(IID_ICodecAPI, codec.ReceiveVoid()), S_OK);
    auto read = [&](const GUID& api) {
        VARIANT value;
        VariantInit(&value);
        EXPECT_EQ(codec->GetValue(&api, &value), S_OK);
        return value.lVal;
    };
    // What the driver shows once its default is set.
    auto shownDefault = [&](const GUID& api) {
        VARIANT preset;
        VariantInit(&preset);
        EXPECT_EQ(codec->GetDefaultValue(&api, &preset), S_OK);
        // The default is set and read back, and not compared directly, so the check holds even if
        // the driver shows a value in another form than the one it was given.
        EXPECT_EQ(codec->SetValue(&api, &preset), S_OK);
        return read(api);
    };
    ASSERT_EQ(read(zq2avs::KSPROPSETID_Zq2VideoStandard), 9);
    // The driver's numbering differs from the record's: audio kind 5 reads back as 8.
    ASSERT_EQ(read(zq2avs::KSPROPSETID_Zq2AudioStreamType), 8);

    store(2, 0);
    ASSERT_EQ(graph->ApplyEncoderParams(), S_OK);
    // Both values are read before shownDefault runs, because it sets the property to its default
    // and would make the comparison true by itself.
    const LONG standard = read(zq2avs::KSPROPSETID_Zq2VideoStandard);
    const LONG audio = read(zq2avs::KSPROPSETID_Zq2AudioStreamType);
    // If a default were equal to the earlier value, a leftover could not be told from a reset and
    // the comparisons below would prove nothing.
    EXPECT_NE(standard, 9);
    EXPECT_NE(audio, 8);
    EXPECT_EQ(standard, shownDefault(zq2avs::KSPROPSETID_Zq2VideoStandard));
    EXPECT_EQ(audio, shownDefault(zq2avs::KSPROPSETID_Zq2AudioStreamType));
    // This interface holds a reference to the encoder, so it is released before the branch is
    // removed.
    codec.Reset();
    EXPECT_EQ(graph->RemoveBranch(), S_OK);
}

// Channel 3 by the stream flags of 501: the demultiplexer's pins carry the stream ids' payloads to the
// decoders; both flags off builds nothing.
TEST_F(MpegCaptureOnCard, ViewChannelByStreamFlags) {
    struct Case {
        int video;
        int audio;
        HRESULT result;
    };
    for (const Case& c : {Case{1, 1, S_OK}, Case{1, 0, S_OK}, Case{0, 1, S_OK}, Case{0, 0, E_FAIL}}) {
        // The label shows both flags as digits: 11 is both streams, 10 video alone, 1 audio alone.
        SCOPED_TRACE(c.video * 10 + c.audio);
        a()->videoStreamOn = c.video;
        a()->audioStreamOn = c.audio;
        ASSERT_EQ(graph->AddBranch(NUVRA_CH_HW_VIEW), c.result);
        const std::vector<std::string> built = Now();
        if (FAILED(c.result)) {
            EXPECT_EQ(built, coreOnly);
            EXPECT_EQ(b()->builtHwEncoder[NUVRA_CH_HW_VIEW], 0);
            // Nothing was built, so there is no branch to remove.
            continue;
        }
        EXPECT_TRUE(Has(built, "MPEG Encoder.PS Out -> MS MPEG2 Demultiplexer.MPEG-2 Stream"));
        // Compared with the flag, so a stream that is switched off is also checked to be absent.
        EXPECT_EQ(Has(built, "MS MPEG2 Demultiplexer.Video -> MainConcept MPEG Video Decoder.Video In"),
                  c.video != 0);
        EXPECT_EQ(Has(built, "MS MPEG2 Demultiplexer.Audio -> MainConcept MPEG Audio Decoder.Audio In"),
                  c.audio != 0);
        EXPECT_EQ(b()->videoRenderer != nullptr, c.video != 0);
        EXPECT_EQ(b()->audioRenderer != nullptr, c.audio != 0);
        EXPECT_EQ(b()->streamFormat.videoPresent, c.video);
        EXPECT_EQ(b()->streamFormat.audioPresent, c.audio);
        if (c.video) {
            const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(b()->streamFormat.video.pbFormat);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->bmiHeader.biWidth, 352) << "the renderer gets frames of the encoded size";
            // A bitmap header gives a top-down picture a negative height, so either sign is
            // accepted.
            EXPECT_EQ(std::abs(info->bmiHeader.biHeight), 240);
        }
        EXPECT_EQ(graph->RemoveBranch(), S_OK);
        EXPECT_EQ(Now(), coreOnly);
    }
}

TEST_F(MpegCaptureOnCard, Ac3PreviewWithoutItsDecoderShowsTheVideoOnly) {
    SetAudioKind(3);
    // Creating this decoder fails from here to the end of the test. The add still succeeds with
    // the video alone, whereas a missing MPEG audio decoder fails it, as
    // AMissingClassAtEachStepLeavesTheGraphAsItWas shows.
    com::testing::FailingFactory absent(CLSID_FfdshowAudioDecoder, REGDB_E_CLASSNOTREG);
    ASSERT_EQ(graph->AddBranch(NUVRA_CH_HW_VIEW), S_OK);
    const std::vector<std::string> built = Now();
    EXPECT_TRUE(Has(built, "MS MPEG2 Demultiplexer.Video -> MainConcept MPEG Video Decoder.Video In"));
    EXPECT_EQ(b()->audioRenderer, nullptr);
    // The stream format has to tell what was built and not what was asked for: this test leaves
    // the audio flag alone, yet no audio is present.
    EXPECT_EQ(b()->streamFormat.audioPresent, 0);
    EXPECT_EQ(graph->RemoveBranch(), S_OK);
    EXPECT_EQ(Now(), coreOnly);
}

// Channel 4 with either audio tee: the tee's first output feeds the decoder, the other the dump filter.
TEST_F(MpegCaptureOnCard, DumpChannelWithEitherAudioTee) {
    struct Case {
        int teeKind;
        const char* toDecoder;
        const char* toDump;
    };
    // Kind 1 gives the Smart Tee and kind 0 the Infinite Tee. With either one the audio has to
    // reach both the decoder and the dump filter.
    const Case cases[] = {
        {1, "Smart Tee (Audio).Preview -> MainConcept MPEG Audio Decoder.Audio In",
         "Smart Tee (Audio).Capture -> MS File Dump.Input"},
        {0, "Infinite Tee (Audio).Output1 -> MainConcept MPEG Audio Decoder.Audio In",
         "Infinite Tee (Audio).Output2 -> MS File Dump.Input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.teeKind);
        a()->audioTeeKind = c.teeKind;
        ASSERT_EQ(graph->AddBranch(NUVRA_CH_HW_DUMP), S_OK);
        const std::vector<std::string> built = Now();
        EXPECT_TRUE(Has(built, c.toDecoder));
        EXPECT_TRUE(Has(built, c.toDump));
        EXPECT_TRUE(Has(built, "MS MPEG2 Demultiplexer.Video -> MainConcept MPEG Video Decoder.Video In"));
        EXPECT_NE(b()->dumpFilter, nullptr);
        EXPECT_EQ(graph->RemoveBranch(), S_OK);
        EXPECT_EQ(Now(), coreOnly);
    }
    // Without an AC-3 decoder the tee goes again and the dump takes the demultiplexer's audio.
    SetAudioKind(3);
    // Declared after the loop, whose cases need no AC-3 decoder. The loop has left the tee kind at
    // 0, so this part runs with the Infinite Tee chosen.
    com::testing::FailingFactory absent(CLSID_FfdshowAudioDecoder, REGDB_E_CLASSNOTREG);
    ASSERT_EQ(graph->AddBranch(NUVRA_CH_HW_DUMP), S_OK);
    EXPECT_TRUE(Has(Now(), "MS MPEG2 Demultiplexer.Audio -> MS File Dump.Input"));
    EXPECT_EQ(graph->RemoveBranch(), S_OK);
}

// A class missing at any step fails the add with its creation error and leaves the graph as it was.
TEST_F(MpegCaptureOnCard, AMissingClassAtEachStepLeavesTheGraphAsItWas) {
    struct Case {
        int channel;
        CLSID clsid;
    };
    // On the view channel the absent class is the demultiplexer, then each of the decoders behind
    // it, so the add fails with different parts of the branch wanted. No tee kind is set here, so
    // the tee case holds for the one the configuration starts with.
    const Case cases[] = {
        {NUVRA_CH_HW_REC, CLSID_QnFileWriter},        {NUVRA_CH_HW_VIEW, CLSID_MPEG2Demultiplexer},
        {NUVRA_CH_HW_VIEW, CLSID_McMpegVideoDecoder}, {NUVRA_CH_HW_VIEW, CLSID_McMpegAudioDecoder},
        {NUVRA_CH_HW_DUMP, CLSID_SmartTee},           {NUVRA_CH_HW_DUMP, CLSID_Dump},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        // Lives for one pass of the loop, so a single class is missing at a time.
        com::testing::FailingFactory absent(c.clsid, REGDB_E_CLASSNOTREG);
        EXPECT_EQ(graph->AddBranch(c.channel), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(Now(), coreOnly);
        EXPECT_EQ(b()->builtHwEncoder[c.channel], 0);
        // The encoder has to be given up as well. Were it still held, a following case on another
        // channel would be refused with E_FAIL and not with its creation error.
        EXPECT_EQ(graph->Encoder(), nullptr);
        EXPECT_EQ(b()->encoderFilter, nullptr);
    }
}

class RecordingOnCard : public MpegCaptureOnCard {
  protected:
    void SetUp() override {
        // Has to be set before the base SetUp, which reads it to install the card's streams and
        // connect the socket. Stream() dereferences that socket.
        streaming = true;
        MpegCaptureOnCard::SetUp();
    }
};

// The record channel on the streaming card: the file the writer closes before the graph stops is an MPEG-2
// program stream of the record's size and frame rate with MPEG audio at its rate.
TEST_F(RecordingOnCard, RecordedFileIsTheRecordsProgramStream) {
    ASSERT_EQ(graph->AddBranch(NUVRA_CH_HW_REC), S_OK);
    IMediaControl* control = b()->graphControl[0];
    ASSERT_NE(control, nullptr);
    // Run may answer S_FALSE while the graph is still changing state, which counts as success, so
    // the check is SUCCEEDED and not a comparison with S_OK.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // Two seconds of the card's time. With video at 2 Mbit/s and audio at 224 kbit/s that comes to
    // about 2224000 * 2 / 8 = 556000 bytes, so the 100000 asked for below leaves ample room for a
    // slow start.
    Stream(2000);
    ASSERT_EQ(graph->FinishRecord(), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    const std::filesystem::path file = folder.Host("record.mpg");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_GT(std::filesystem::file_size(file), 100000u);
    EXPECT_EQ(dshow_test::Probe(file, "format", "format_name"), "mpeg");
    EXPECT_EQ(dshow_test::Probe(file, "v:0", "codec_name"), "mpeg2video");
    EXPECT_EQ(dshow_test::Probe(file, "v:0", "width"), "352");
    EXPECT_EQ(dshow_test::Probe(file, "v:0", "height"), "240");
    // The record's frame rate code 9 stands for 29.97 Hz, which is 30000/1001 as an exact
    // fraction; its sampling rate code 2 is the 48000 below.
    EXPECT_EQ(dshow_test::Probe(file, "v:0", "r_frame_rate"), "30000/1001");
    EXPECT_EQ(dshow_test::Probe(file, "a:0", "sample_rate"), "48000");
}

// Gives the preview tests a suite name of their own. The capture graph is set up here too but gets
// no branch, so connections beyond the core's come from the preview.
class PreviewOnCard : public MpegCaptureOnCard {};

// The match is on the two filters, whichever output pin of the capture filter is used. The null
// renderer is there because the fixture sets videoRendererKind to 0.
bool PreviewVideoShown(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("Analog Capture.") && l.ends_with("-> Null Renderer.In");
    });
}

TEST_F(PreviewOnCard, ByStreamFlagsOnceEachAndAwayAgain) {
    // Set to another value first, so that the 1 checked below has to come from the constructor.
    b()->pictureTarget = 0;
    CPreviewGraph preview(a(), b(), *core);
    EXPECT_EQ(b()->pictureTarget, 1) << "picture levels act on the preview pin while the preview exists";
    struct Case {
        int video;
        int audio;
        HRESULT result;
    };
    for (const Case& c : {Case{1, 1, S_OK}, Case{0, 1, S_OK}, Case{1, 0, S_OK}, Case{0, 0, E_FAIL}}) {
        SCOPED_TRACE(c.video * 10 + c.audio);
        a()->videoStreamOn = c.video;
        a()->audioStreamOn = c.audio;
        ASSERT_EQ(preview.AddBranch(0), c.result);
        const std::vector<std::string> built = Now();
        if (FAILED(c.result)) {
            EXPECT_EQ(built, coreOnly);
            continue;
        }
        EXPECT_EQ(PreviewVideoShown(built), c.video != 0);
        EXPECT_EQ(Has(built, "Analog Capture.PCM Out -> ACM Wrapper (Preview).Input"), c.audio != 0);
        EXPECT_EQ(b()->builtPreview, 1);
        EXPECT_EQ(b()->videoWindow, nullptr) << "no owner window attached";
        EXPECT_EQ(preview.AddBranch(0), S_OK);
        EXPECT_EQ(Now(), built) << "a second build adds nothing";
        // The branch has to go before the next pair of flags is tried, since an add on a built
        // preview returns S_OK and changes nothing.
        EXPECT_EQ(preview.RemoveBranch(), S_OK);
        EXPECT_EQ(Now(), coreOnly);
        EXPECT_EQ(b()->builtPreview, 0);
    }
    a()->availablePreview = 0;
    // The last case left both flags off, which is enough to make the add fail. With video on
    // again, the unavailable preview is what the E_FAIL comes from.
    a()->videoStreamOn = 1;
    EXPECT_EQ(preview.AddBranch(0), E_FAIL);
    // Made available again, so the next refusal is due to the channel number 1.
    a()->availablePreview = 1;
    EXPECT_EQ(preview.AddBranch(1), E_FAIL) << "no VBI branch";
    EXPECT_EQ(Now(), coreOnly);
}

// A picture level set through the preview's video-window side reaches the preview pin's proc-amp.
TEST_F(PreviewOnCard, PictureLevelsActOnThePreviewPin) {
    // No branch is added in this test: picture levels work as soon as the preview object exists.
    CPreviewGraph preview(a(), b(), *core);
    ASSERT_NE(b()->previewProcAmp, nullptr);
    LONG minimum = 0;
    LONG maximum = 0;
    LONG step = 0;
    LONG preset = 0;
    LONG flags = 0;
    ASSERT_EQ(b()->previewProcAmp->GetRange(0, &minimum, &maximum, &step, &preset, &flags), S_OK);
    // A quarter of the range, to match the 25 given to SetPictureLevel; a range of 0 to 255 would
    // give 0 + 255 / 4 = 63. Taking the limits from the pin keeps the test free of a fixed range.
    const LONG wanted = minimum + (maximum - minimum) / 4;
    ASSERT_EQ(preview.SetPictureLevel(0, 25), S_OK);
    LONG value = -1;
    ASSERT_EQ(b()->previewProcAmp->Get(0, &value, &flags), S_OK);
    // The level may land one step away from the exact quarter. The lower bound of 1 leaves room
    // for integer rounding even if the step is reported as 0.
    EXPECT_NEAR(value, wanted, std::max<LONG>(step, 1));
}

}  // namespace
}  // namespace nuvra::testing

// The adapter configuration: this card's defaults field by field, the instance suffix of the filter names,
// and a whole copy that keeps pointing at its own create block.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adapter/adapter_config.h"

namespace nuvra {
namespace {

// One integer comparison: the value is copied when the row is built, so a row shows the
// configuration as it was then. Scalars and array elements become the same kind of row, and one
// loop checks them with the field's name in the failure message.
struct IntRow {
    std::string field;
    std::int32_t actual;
    std::int32_t expected;
};

// Turns an array into one row per element, named by index: two expected values for reserved2 give
// "reserved2[0]" and "reserved2[1]". The length comes from the expected list, so the array must
// hold at least that many elements, and any beyond them go unchecked.
std::vector<IntRow> Ints(const std::string& field, const std::int32_t* actual,
                         std::vector<std::int32_t> expected) {
    std::vector<IntRow> rows;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        rows.push_back({field + "[" + std::to_string(i) + "]", actual[i], expected[i]});
    }
    return rows;
}

// Reads a configuration straight from its constructor, with no create block set and no suffix
// applied, so the filter names appear in their plain form.
TEST(AdapterConfig, PartADefaults) {
    CAdapterConfig config;
    const AdapterPartA& a = *config.GetPartA();
    std::vector<IntRow> rows = {
        {"useIicManager", a.useIicManager, 1},
        {"iicBackendMask", a.iicBackendMask, 32},
        {"iicAccessMode", a.iicAccessMode, 0},
        {"reserved0", a.reserved0, 0},
        {"tunerNameCount", a.tunerNameCount, 1},
        {"captureNameCount", a.captureNameCount, 1},
        {"videoStreamOn", a.videoStreamOn, 1},
        {"audioStreamOn", a.audioStreamOn, 1},
        {"videoTransformOn", a.videoTransformOn, 1},
        {"videoRendererKind", a.videoRendererKind, 3},
        {"overlayStreamCount", a.overlayStreamCount, 0},
        {"audioRendererKind", a.audioRendererKind, 0},
        {"registerCoreGraph", a.registerCoreGraph, 0},
        {"tunerPresent", a.tunerPresent, 1},
        {"separateAudioCapture", a.separateAudioCapture, 0},
        {"availablePreview", a.availablePreview, 1},
        {"availableVbi", a.availableVbi, 0},
        {"vbiClosedCaptions", a.vbiClosedCaptions, 0},
        {"vbiTeletext", a.vbiTeletext, 0},
        {"vbiAnalyzer", a.vbiAnalyzer, 0},
        {"videoTeeKind", a.videoTeeKind, 1},
        {"audioTeeKind", a.audioTeeKind, 1},
        {"availableType65", a.availableType65, 0},
        {"registerFileSourceGraph", a.registerFileSourceGraph, 0},
        {"fileSourceAudioProcessor", a.fileSourceAudioProcessor, 1},
        {"registerPlaybackGraph", a.registerPlaybackGraph, 0},
        {"availableRemux", a.availableRemux, 1},
        {"registerTranscodeGraph", a.registerTranscodeGraph, 0},
    };
    // The braced list of row vectors lives until the loop ends, so binding each vector by
    // reference is sound; its rows are copied behind the scalar ones.
    for (auto& more : {Ints("adapterInfo", a.adapterInfo.values, {0, 1, 3, 0, 1, 1, 7, 0, 1, 0, 2, 0}),
                       Ints("availableHwEncoder", a.availableHwEncoder, {0, 0, 1, 1, 1}),
                       Ints("availableSwEncoder", a.availableSwEncoder, {1, 1, 1, 1}),
                       Ints("availableType64", a.availableType64, {0, 0}),
                       Ints("availableFileSource", a.availableFileSource, {1, 1, 1, 1}),
                       Ints("reserved1", a.reserved1, {0, 0, 0}), Ints("reserved2", a.reserved2, {0, 0})}) {
        rows.insert(rows.end(), more.begin(), more.end());
    }
    // EXPECT rather than ASSERT lets one run report every wrong default.
    for (const IntRow& r : rows) {
        EXPECT_EQ(r.actual, r.expected) << r.field;
    }

    // Holds pointers into the configuration's own text, not copies, so the configuration must
    // outlive the rows.
    struct TextRow {
        const char* field;
        const char* actual;
        const char* expected;
    };
    // Name slots in use and empty ones are both sampled: tunerNameCount is 1, so tunerNames[0] has
    // a name and tunerNames[1] is an empty string.
    const TextRow texts[] = {
        {"iicManagerFile", a.iicManagerFile, "qnIICMgr_G1.dll"},
        {"tunerNames[0]", a.tunerNames[0], "Kelm Zq2 Tuner"},
        {"tunerNames[1]", a.tunerNames[1], ""},
        {"crossbarName", a.crossbarName, "Kelm Zq2 CrossBar"},
        {"tvAudioName", a.tvAudioName, "Kelm Zq2 TVAudio"},
        {"captureNames[0]", a.captureNames[0], "Kelm Zq2 Capture"},
        {"captureNames[9]", a.captureNames[9], ""},
        {"audioCaptureName", a.audioCaptureName, ""},
        {"encoderName", a.encoderName, "Kelm Zq2 Encoder"},
        {"transcoderName", a.transcoderName, "Kelm Zq2 Transcoder"},
    };
    for (const TextRow& t : texts) {
        EXPECT_STREQ(t.actual, t.expected) << t.field;
    }
    // Compares addresses, not contents: part A must point at the block inside this same
    // configuration, even before a create block has been set.
    EXPECT_EQ(a.iicManager, nullptr);
    EXPECT_EQ(a.createBlock, config.GetCreateBlock());
}

TEST(AdapterConfig, PartBDefaults) {
    CAdapterConfig config;
    const AdapterPartB& b = *config.GetPartB();
    std::vector<IntRow> rows = {
        {"builtPreview", b.builtPreview, 0},
        {"builtRemux", b.builtRemux, 0},
        {"tunerMode", b.tunerMode, 0},
        {"country", b.country, 81},
        {"tunerInput", b.tunerInput, 1},
        {"tunerStandard", b.tunerStandard, 1},
        {"frequencyHz", b.frequencyHz, 171250000},
        {"channel", b.channel, 4},
        {"videoInput", b.videoInput, 0},
        {"videoStandard", b.videoStandard, 256},
        {"pictureTarget", b.pictureTarget, 1},
        {"captureSizeId", b.captureSizeId, 19},
        {"videoSizeId", b.videoSizeId, 19},
        {"videoProcess.mode", b.videoProcess.mode, 1},
        {"aspectMode", b.aspectMode, 0},
        {"transcoderPresent", b.transcoderPresent, 1},
        {"playOption", b.playOption, 2},
        {"streamFormatValid", b.streamFormatValid, 0},
        {"monitorMask", b.monitorMask, 1},
        {"monitorTick", b.monitorTick, 50},
        {"processorMode", b.processorMode, 0},
        {"processorValue", b.processorValue, 0},
    };
    // The mode of videoProcess is a scalar row above; its sixteen settings are expanded here, the
    // trailing zeros included, so a shifted element shows up under its index.
    for (auto& more : {Ints("pictureLevels", b.pictureLevels, {50, 80, 50, 80, 50}),
                       Ints("videoProcess", b.videoProcess.settings,
                            {600, 300, 625, 73, 100, 4, 15, 900, 3, 5, 6, 1, 0, 0, 0, 0}),
                       Ints("audioSettings", b.audioSettings, {0, 0, 50, 50, 50, 50, 0, 0, 1, 1}),
                       Ints("vbiSettings", b.vbiSettings, {0, 1, 1, 1, 1, 1, 0, 0}),
                       Ints("timeShift", b.timeShift, {0, 0, 0, 0})}) {
        rows.insert(rows.end(), more.begin(), more.end());
    }
    const std::int32_t periods[] = {100, 100, 1000, 1000, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(b.monitorPeriods[i], periods[i]) << "monitorPeriods[" << i << "]";
    }
    // Three arrays share this index; a new configuration has nothing running, no file source built
    // and no graph control held.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.runState[i], 0);
        EXPECT_EQ(b.builtFileSource[i], 0);
        EXPECT_EQ(b.graphControl[i], nullptr);
    }
    for (const IntRow& r : rows) {
        EXPECT_EQ(r.actual, r.expected) << r.field;
    }
    // Compared outside the rows because this field is wider than the 32 bits an IntRow holds; the
    // copy test below stores 2 to the 40th in it.
    EXPECT_EQ(b.recordLimit, 0);
    EXPECT_EQ(b.timeShiftMargins[0], 0);
    EXPECT_EQ(b.timeShiftMargins[1], 500);
    EXPECT_EQ(b.ownerWindow, nullptr);
    EXPECT_EQ(b.decoderStatus, nullptr);
    EXPECT_STREQ(b.recordFile, "");
    for (const BranchChoice& c : b.branches) {
        EXPECT_EQ(c.enabled, 0);
        EXPECT_EQ(c.channel, 0);
    }
}

// Instances 0 and 1 keep the plain names, while 2 and 3 get a space and their number.
TEST(AdapterConfig, InstanceSuffixFromChannelTwoOn) {
    // Indexed by instance number, with the capture name first and the tuner name second.
    const char* const expected[][2] = {
        {"Kelm Zq2 Capture", "Kelm Zq2 Tuner"},
        {"Kelm Zq2 Capture", "Kelm Zq2 Tuner"},
        {"Kelm Zq2 Capture 2", "Kelm Zq2 Tuner 2"},
        {"Kelm Zq2 Capture 3", "Kelm Zq2 Tuner 3"},
    };
    for (int instance = 0; instance < 4; ++instance) {
        SCOPED_TRACE(instance);
        // A new configuration each round, since the suffix changes the names in place and each
        // instance has to start from the defaults.
        CAdapterConfig config;
        NuvraCreateBlock block{};
        block.instanceNumber = instance;
        // Must come before ApplyInstanceSuffix, which takes no argument and finds the instance
        // number in the stored block.
        config.SetCreateBlock(block);
        // True also for instances 0 and 1, where there is nothing to append: the result tells
        // whether the names fit, not whether they changed.
        EXPECT_TRUE(config.ApplyInstanceSuffix());
        const AdapterPartA& a = *config.GetPartA();
        // Instance 3 gives " 3", hence "Kelm Zq2 Encoder 3"; instance 1 gives an empty suffix.
        const std::string suffix = instance >= 2 ? " " + std::to_string(instance) : "";
        EXPECT_STREQ(a.captureNames[0], expected[instance][0]);
        EXPECT_STREQ(a.tunerNames[0], expected[instance][1]);
        EXPECT_EQ(std::string(a.crossbarName), "Kelm Zq2 CrossBar" + suffix);
        EXPECT_EQ(std::string(a.tvAudioName), "Kelm Zq2 TVAudio" + suffix);
        EXPECT_EQ(std::string(a.encoderName), "Kelm Zq2 Encoder" + suffix);
        // The transcoder's name is the exception: it stays the same for every instance.
        EXPECT_STREQ(a.transcoderName, "Kelm Zq2 Transcoder");
        // A suffix on an empty slot would leave " 2" there, which would no longer read as unused.
        EXPECT_STREQ(a.tunerNames[1], "") << "unused names stay empty";
        EXPECT_STREQ(a.captureNames[1], "");
    }
}

// The suffix is all or nothing: one name without room for it makes the call return false and
// leaves the others as they were, so a card never ends up with a mix of plain and numbered names.
TEST(AdapterConfig, ASuffixThatWouldNotFitChangesNoName) {
    CAdapterConfig config;
    NuvraCreateBlock block{};
    block.instanceNumber = 1000000;
    config.SetCreateBlock(block);
    AdapterPartA& a = *config.GetPartA();
    // Leaves two characters of room before the terminator, while the suffix " 1000000" needs
    // eight. The terminator is written by hand because memset has overwritten the old one.
    std::memset(a.crossbarName, 'x', kFilterNameSize - 3);
    a.crossbarName[kFilterNameSize - 3] = '\0';
    EXPECT_FALSE(config.ApplyInstanceSuffix());
    // These names are far shorter than the crossbar's, so a version that appended name by name
    // without checking all of them first could already have changed them.
    EXPECT_STREQ(a.captureNames[0], "Kelm Zq2 Capture");
    EXPECT_STREQ(a.encoderName, "Kelm Zq2 Encoder");
}

// Source and copy get different device keys, 7 and 3, so that a block taken over from the source
// can be told from the copy's own.
TEST(AdapterConfig, CopyFromPointsAtItsOwnCreateBlock) {
    CAdapterConfig source;
    NuvraCreateBlock block{};
    block.deviceKey = 7;
    source.SetCreateBlock(block);
    // Values unlike the defaults, which are channel 4 and limit 0, so the copy cannot pass by
    // keeping its own. The limit needs more than 32 bits and would become 0 if cut to them.
    source.GetPartB()->channel = 33;
    source.GetPartB()->recordLimit = std::int64_t{1} << 40;
    std::snprintf(source.GetPartA()->encoderName, sizeof source.GetPartA()->encoderName, "other");

    CAdapterConfig copy;
    NuvraCreateBlock own{};
    own.deviceKey = 3;
    // Set before the copy, so that CopyFrom has a chance to overwrite it and the last check means
    // something.
    copy.SetCreateBlock(own);
    copy.CopyFrom(*source.GetPartA(), *source.GetPartB());
    EXPECT_EQ(copy.GetPartB()->channel, 33);
    EXPECT_EQ(copy.GetPartB()->recordLimit, std::int64_t{1} << 40);
    EXPECT_STREQ(copy.GetPartA()->encoderName, "other");
    // Part A carries a pointer, and a plain member copy would leave it aimed at the source's
    // block, dangling once the source is destroyed. CopyFrom has to point it back at the copy's
    // own block.
    EXPECT_EQ(copy.GetPartA()->createBlock, copy.GetCreateBlock());
    EXPECT_EQ(copy.GetCreateBlock()->deviceKey, 3) << "the create block is not part of the copy";
}

}  // namespace
}  // namespace nuvra

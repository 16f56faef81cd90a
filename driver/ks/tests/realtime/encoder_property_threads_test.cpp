// The encoder parameter block of a channel on real threads: its capture filter and two encoder filter
// instances (each with its own filter mutex) set values at once on a running stream of the simulated card.
// Every set that succeeded is in the change list once, and every stored value is the one the chip took last.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "driver/chip/stream/stream_object.h"
#include "driver/ks/encoder_property_table.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/guids.h"
#include "driver/ks/stream_glue.h"
#include "driver/ks/tests/driver_fixture.h"
#include "hardware/streams/firmware_streams.h"

namespace zq2avs {
namespace {

struct Step {
    const char* row;
    ULONG values[2];
};

// Each encoder instance walks these with its own values; the capture filter only has stopped-only sets.
const Step kEncoderSteps[] = {
    {"KSPROPSETID_Zq2Bitrate", {4000000, 5000000}},
    {"ENCAPIPARAM_BITRATE", {4500000, 5500000}},
    {"KSPROPSETID_Zq2AspectRatio", {1, 3}},
    {"KSPROPSETID_Zq2NoiseFilter", {2, 3}},
    {"KSPROPSETID_Zq2VideoWidth", {352, 704}},
    {"KSPROPSETID_Zq2EncoderOptionA", {1, 2}},
    {"KSPROPSETID_Zq2AudioBitrate", {224000, 320000}},
};
const Step kCaptureSteps[] = {
    {"KSPROPSETID_Zq2Tbc", {0, 2}},
    {"KSPROPSETID_Zq2TopFieldFirst", {0, 2}},
    {"KSPROPSETID_Zq2NoInverseTelecine", {1, 2}},
};

constexpr int kRounds = 60;

TEST(EncoderPropertyThreads, OneChannelsFiltersSetTheirSharedBlockAtOnce) {
    devhost::HostOptions options = testing::DriverOptions();
    options.mode = kernel::RunMode::Threaded;
    devhost::testing::Machine machine(options);
    const devhost::DevInst card = machine.addCard({});
    ASSERT_EQ(machine.host().cardState(card), devhost::CardState::Started);
    machine.host().card(card)->Chip().Install<hardware::FirmwareStreams>();
    DeviceState* state = testing::StateOf(machine.host(), card);
    ASSERT_NE(state, nullptr);

    KSFILTER filter{};
    filter.Descriptor = &CaptureFilter1;
    filter.Context = &state->filterSlots[0];
    auto pin = std::make_unique<PinContext>();
    pin->device = state;
    pin->streamKey = 0x100;
    pin->streamKind = 0x06;
    ASSERT_EQ(StreamStartForFilter(pin.get(), &filter), STATUS_SUCCESS);
    {
        ChannelLockHold hold(state, 0);
        state->encoderParams[0].changeCount = 0;
        state->transcoderParams[0].changeCount = 0;
    }

    std::atomic<int> succeeded[std::size(kEncoderSteps)]{};
    std::atomic<int> captureTaken{0};
    auto encoder = [&](int instance) {
        const PropertyTarget t{state, 0, kOnEncoder, true};
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t i = 0; i < std::size(kEncoderSteps); ++i) {
                const Step& s = kEncoderSteps[(i + instance) % std::size(kEncoderSteps)];
                ULONG v = s.values[(round + instance) % 2];
                if (RowSet(*FindRow(s.row), t, &v) == STATUS_SUCCESS) {
                    ++succeeded[(i + instance) % std::size(kEncoderSteps)];
                }
            }
        }
    };
    auto capture = [&] {
        const PropertyTarget t{state, 0, kOnCapture, true};
        for (int round = 0; round < kRounds; ++round) {
            for (const Step& s : kCaptureSteps) {
                ULONG v = s.values[round % 2];
                if (RowSet(*FindRow(s.row), t, &v) == STATUS_SUCCESS) {
                    ++captureTaken;
                }
            }
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(encoder, 0);
    threads.emplace_back(encoder, 1);
    threads.emplace_back(capture);
    for (std::thread& t : threads) {
        t.join();
    }

    EXPECT_EQ(captureTaken.load(), 0);  // the chip takes none of them while its stream runs
    chip::StreamObjectRef object = chip::StreamLookup(state->chip, 0x100);
    ASSERT_TRUE(object);
    ChannelLockHold hold(state, 0);
    const EncoderParams& e = state->encoderParams[0];
    const TranscoderParams& a = state->transcoderParams[0];
    EXPECT_EQ(e.bitrate, object->create.videoBitrate);
    EXPECT_EQ(e.aspectRatio, object->create.aspectRatio);
    EXPECT_EQ(e.noiseFilter, object->create.noiseFilter);
    EXPECT_EQ(e.width, object->create.width);
    const ULONG optionCode[] = {4, 1, 2};
    EXPECT_EQ(optionCode[e.encoderOptionA], object->create.optionBits & 0x7);
    EXPECT_EQ(a.audioBitrate, object->create.audioBitrate);
    EXPECT_EQ(e.tbc, 1u);
    EXPECT_EQ(e.topFieldFirst, 1u);
    EXPECT_EQ(e.noInverseTelecine, 0u);

    std::vector<GUID> list(e.changeList, e.changeList + e.changeCount);
    for (std::size_t i = 0; i < std::size(kEncoderSteps); ++i) {
        const GUID& set = *FindRow(kEncoderSteps[i].row)->appends;
        const bool audio = set == KSPROPSETID_Zq2AudioBitrate;
        const std::vector<GUID> in = audio ? std::vector<GUID>(a.changeList, a.changeList + a.changeCount) : list;
        EXPECT_EQ(std::count(in.begin(), in.end(), set), succeeded[i] > 0 ? 1 : 0) << kEncoderSteps[i].row;
        EXPECT_GT(succeeded[i].load(), 0) << kEncoderSteps[i].row;
    }
    for (const Step& s : kCaptureSteps) {
        EXPECT_EQ(std::count(list.begin(), list.end(), *FindRow(s.row)->appends), 0) << s.row;
    }
    object.Reset();
    EXPECT_EQ(StreamStopForFilter(pin.get(), &filter), STATUS_SUCCESS);
}

}  // namespace
}  // namespace zq2avs

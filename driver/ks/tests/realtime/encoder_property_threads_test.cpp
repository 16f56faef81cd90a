// The encoder parameter block of a channel on real threads: its capture filter and two encoder filter
// instances (each with its own filter mutex) set values at once on a running stream of the simulated card.
// After every round each stored value is the one the chip took last, and every set that succeeded is in the
// change list once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "driver/chip/stream/stream_object.h"
#include "driver/ks/encoder_property_table.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/guids.h"
#include "driver/ks/stream_glue.h"
#include "driver/ks/stream_setter_port.h"
#include "driver/ks/tests/driver_fixture.h"
#include "hardware/streams/firmware_streams.h"

namespace zq2avs {
namespace {

using Stored = ULONG (*)(const DeviceState* s);
using Staged = ULONG (*)(const chip::StreamCreateBlock& c);

// One field both encoder instances set in a round, each through its own set and with its own value.
struct Step {
    const char* rows[2];
    ULONG values[2];
    Stored stored;
    Staged staged;
    bool audio;
};

const Step kSteps[] = {
    {{"KSPROPSETID_Zq2Bitrate", "ENCAPIPARAM_BITRATE"},
     {4000000, 5000000},
     [](const DeviceState* s) { return s->encoderParams[0].bitrate; },
     [](const chip::StreamCreateBlock& c) { return c.videoBitrate; },
     false},
    {{"KSPROPSETID_Zq2AspectRatio", "KSPROPSETID_Zq2AspectRatio"},
     {1, 3},
     [](const DeviceState* s) { return s->encoderParams[0].aspectRatio; },
     [](const chip::StreamCreateBlock& c) { return c.aspectRatio; },
     false},
    {{"KSPROPSETID_Zq2NoiseFilter", "KSPROPSETID_Zq2NoiseFilter"},
     {2, 3},
     [](const DeviceState* s) { return s->encoderParams[0].noiseFilter; },
     [](const chip::StreamCreateBlock& c) { return c.noiseFilter; },
     false},
    {{"KSPROPSETID_Zq2VideoWidth", "KSPROPSETID_Zq2VideoWidth"},
     {352, 704},
     [](const DeviceState* s) { return s->encoderParams[0].width; },
     [](const chip::StreamCreateBlock& c) { return c.width; },
     false},
    {{"KSPROPSETID_Zq2AudioBitrate", "KSPROPSETID_Zq2AudioBitrate"},
     {224000, 320000},
     [](const DeviceState* s) { return s->transcoderParams[0].audioBitrate; },
     [](const chip::StreamCreateBlock& c) { return c.audioBitrate; },
     true},
};
// The capture filter's sets: stopped-only, so the running chip refuses them all.
const char* const kCaptureRows[] = {"KSPROPSETID_Zq2Tbc", "KSPROPSETID_Zq2TopFieldFirst",
                                    "KSPROPSETID_Zq2NoInverseTelecine"};

constexpr int kRounds = 100;

// The chip's setters, with a pause of random length after each answer: it widens the window between the
// chip taking a value and the store keeping it, where two unserialised requests would cross.
class WideningSetters final : public StreamSetterPort {
  public:
    NTSTATUS Set(chip::ChipContext* chip, StreamSetter setter, ULONG key, ULONG value) override {
        const NTSTATUS s = ChipStreamSetters().Set(chip, setter, key, value);
        thread_local std::minstd_rand random(
            static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
        return s;
    }
};

TEST(EncoderPropertyThreads, OneChannelsFiltersSetTheirSharedBlockAtOnce) {
    devhost::HostOptions options = testing::DriverOptions();
    options.mode = kernel::RunMode::Threaded;
    devhost::testing::Machine machine(options);
    const devhost::DevInst card = machine.addCard({});
    ASSERT_EQ(machine.host().cardState(card), devhost::CardState::Started);
    // The stream's pictures do not matter here: pre-made bytes keep the encoder model off the chip lock.
    machine.host().card(card)->Chip().Install<hardware::FirmwareStreams>().SetPregenerated(
        std::make_shared<const std::vector<std::uint8_t>>(64 * 1024, std::uint8_t{0}));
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
    chip::StreamObjectRef object = chip::StreamLookup(state->chip, 0x100);
    ASSERT_TRUE(object);
    WideningSetters widening;
    {
        ChannelLockHold hold(state, 0);
        state->encoderParams[0].changeCount = 0;
        state->transcoderParams[0].changeCount = 0;
        state->encoderStore->setters = &widening;
    }

    std::atomic<int> succeeded[std::size(kSteps)][2]{};
    std::atomic<int> captureTaken{0};
    std::barrier round(4);  // three filters and the checker
    auto encoder = [&](int instance) {
        const PropertyTarget t{state, 0, kOnEncoder, true};
        for (int r = 0; r < kRounds; ++r) {
            round.arrive_and_wait();
            const std::size_t i = r % std::size(kSteps);
            ULONG v = kSteps[i].values[instance];
            if (RowSet(*FindRow(kSteps[i].rows[instance]), t, &v) == STATUS_SUCCESS) {
                ++succeeded[i][instance];
            }
            round.arrive_and_wait();
        }
    };
    auto capture = [&] {
        const PropertyTarget t{state, 0, kOnCapture, true};
        for (int r = 0; r < kRounds; ++r) {
            round.arrive_and_wait();
            ULONG v = 2;  // none of the three holds it
            if (RowSet(*FindRow(kCaptureRows[r % std::size(kCaptureRows)]), t, &v) == STATUS_SUCCESS) {
                ++captureTaken;
            }
            round.arrive_and_wait();
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(encoder, 0);
    threads.emplace_back(encoder, 1);
    threads.emplace_back(capture);
    int crossed = 0;
    for (int r = 0; r < kRounds; ++r) {
        round.arrive_and_wait();
        round.arrive_and_wait();
        const Step& s = kSteps[r % std::size(kSteps)];
        ChannelLockHold hold(state, 0);
        if (s.stored(state) != s.staged(object->create)) {
            ++crossed;
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(crossed, 0) << "rounds whose stored value is not the one the chip took last";
    EXPECT_EQ(captureTaken.load(), 0);

    {
        ChannelLockHold hold(state, 0);
        const EncoderParams& e = state->encoderParams[0];
        const TranscoderParams& a = state->transcoderParams[0];
        EXPECT_EQ(e.tbc, 1u);
        EXPECT_EQ(e.topFieldFirst, 1u);
        EXPECT_EQ(e.noInverseTelecine, 0u);
        const std::vector<GUID> video(e.changeList, e.changeList + e.changeCount);
        const std::vector<GUID> audio(a.changeList, a.changeList + a.changeCount);
        for (std::size_t i = 0; i < std::size(kSteps); ++i) {
            for (int instance = 0; instance < 2; ++instance) {
                const GUID& set = *FindRow(kSteps[i].rows[instance])->appends;
                const std::vector<GUID>& list = kSteps[i].audio ? audio : video;
                EXPECT_GT(succeeded[i][instance].load(), 0) << kSteps[i].rows[instance];
                EXPECT_EQ(std::count(list.begin(), list.end(), set), 1) << kSteps[i].rows[instance];
            }
        }
        for (const char* row : kCaptureRows) {
            EXPECT_EQ(std::count(video.begin(), video.end(), *FindRow(row)->appends), 0) << row;
        }
        state->encoderStore->setters = &ChipStreamSetters();
    }
    object.Reset();
    EXPECT_EQ(StreamStopForFilter(pin.get(), &filter), STATUS_SUCCESS);
}

}  // namespace
}  // namespace zq2avs

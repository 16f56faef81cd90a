// The decoder module on real threads: the two channels of a card whose decoders share one bus are driven at
// once, with lock polls that sleep between reads, route and mode changes and picture settings. Every
// operation succeeds and every channel's state stays whole.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver/ks/tests/driver_fixture.h"

namespace zq2avs {
namespace {

TEST(DecoderThreads, ChannelsSharingOneBusRunAtOnce) {
    devhost::HostOptions options = testing::DriverOptions();
    options.mode = kernel::RunMode::Threaded;
    devhost::testing::Machine machine(options);
    devhost::CardSpec spec;
    spec.board = hardware::BoardKind::DualPagedDecoder;
    const devhost::DevInst card = machine.addCard(spec);
    ASSERT_EQ(machine.host().cardState(card), devhost::CardState::Started);
    DeviceState* state = testing::StateOf(machine.host(), card);
    ASSERT_NE(state, nullptr);
    DecoderModule* m = state->decoder;
    ASSERT_EQ(m->channelCount, 2u);

    constexpr int kRounds = 8;
    std::atomic<int> failures{0};
    auto expect = [&](ULONG ok) {
        if (!ok) {
            ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (ULONG channel : {0u, 1u}) {
        // Input switches and lock polls: each poll sleeps between its reads with the bus given back.
        threads.emplace_back([&, channel] {
            for (int round = 0; round < kRounds; ++round) {
                expect(m->slots.setVideoInput(m, channel, round % 2 ? 0x1002 : 0x1003, 0));
                UCHAR locked = 0;
                expect(m->slots.getLocked(m, channel, &locked));
                if (!locked) {
                    ++failures;
                }
            }
        });
        // Route, language and picture changes on the same channel meanwhile.
        threads.emplace_back([&, channel] {
            for (int round = 0; round < kRounds * 2; ++round) {
                expect(m->slots.setAudioRoute(m, channel, round % 2 ? 0x2001 : 0x2002, 0));
                expect(m->slots.setAudioMode(m, channel, round % 3 ? 0x41 : 0x21));
                expect(m->slots.setProcAmp(m, channel, DECODER_PROCAMP_HUE, round));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    for (ULONG channel : {0u, 1u}) {
        const DecoderChannelState& ch = m->channels[channel];
        EXPECT_EQ(ch.audioRoute, 0x2001);
        EXPECT_EQ(ch.previousAudioRoute, 0x2002);
        EXPECT_EQ(ch.videoInput, 0x1002);
        EXPECT_EQ(ch.previousVideoInput, 0x1003);
    }
    EXPECT_FALSE(KeSpinLockHeld(&state->chip->halLock));
}

}  // namespace
}  // namespace zq2avs

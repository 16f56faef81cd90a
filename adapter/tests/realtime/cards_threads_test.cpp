// Adapters of real (simulated) cards on the host's real threads, through the real I2C manager and library:
// eight client threads on one adapter, and on the adapters of two cards. Each card's bus shows whole
// card-level operations one after the other, and a card whose mutex is held keeps no other card waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "adapter/tests/adapter_fixture.h"
#include "adapter/tests/bus_operations.h"

namespace nuvra::testing {
namespace {

constexpr std::uint32_t kStationHz = 175250000;
constexpr int kThreads = 8;
constexpr int kRounds = 4;

class CardsOnThreads : public CardAccessFixture {
  protected:
    // The cards' four channels tuned to the station, an adapter of this program on each.
    void StartCards(int count) {
        std::vector<Board> boards(static_cast<std::size_t>(count), Board::DualCx2584x);
        Start(boards, devhost::testing::HostMode::Threaded);
        ASSERT_EQ(table->presentCount, 2 * count);
        for (int c = 0; c < count; ++c) {
            for (unsigned channel : {1u, 2u}) {
                ASSERT_TRUE(TuneToStation(*host, cards[static_cast<std::size_t>(c)], channel, kStationHz));
            }
        }
        for (int d = 0; d < table->presentCount; ++d) {
            ids.push_back(StaticAdapter(d));
        }
        for (std::size_t c = 0; c < cards.size(); ++c) {
            Bus(c).Clear();
        }
    }
    // A tuner status and a decoder status read on the adapter; false when either failed or read wrong.
    bool BothOperations(NuvraHandle id) {
        std::uint8_t status = 0xEE;
        std::int32_t word = 0;
        return TunerStatus(id, &status) == S_OK && status == 7 &&
               Access(id).ReadDecoderStatus(&word) == S_OK && ((word >> 8) & 0x0F) == 1;
    }
    // The card's log as whole operations: each channel's count of each.
    void ExpectWhole(std::size_t card, int perChannel[2]) {
        const std::vector<BusEvent> log = Bus(card).Log();
        const SplitLog split = SplitOperations(log);
        ASSERT_TRUE(split.Whole(log.size()))
            << "card " << card << " at event " << split.stoppedAt << " of " << log.size() << ":\n"
            << Describe(log, split.stoppedAt);
        for (int channel : {0, 1}) {
            int tuner = 0;
            int decoder = 0;
            for (const BusOperation& op : split.operations) {
                if (op.channel == channel) {
                    (op.kind == BusOperation::kTunerStatus ? tuner : decoder)++;
                }
            }
            EXPECT_EQ(tuner, perChannel[channel]) << "card " << card << " channel " << channel;
            EXPECT_EQ(decoder, perChannel[channel]) << "card " << card << " channel " << channel;
        }
    }

    std::vector<NuvraHandle> ids;
};

TEST_F(CardsOnThreads, EightThreadsOnOneAdapterTakeTurnsOnTheBus) {
    StartCards(1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                failures += BothOperations(ids[0]) ? 0 : 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    int perChannel[2] = {kThreads * kRounds, 0};
    ExpectWhole(0, perChannel);
}

TEST_F(CardsOnThreads, AdaptersOfTwoCardsEachTakeTurnsOnTheirOwnCard) {
    StartCards(2);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                failures += BothOperations(ids[static_cast<std::size_t>(t % 4)]) ? 0 : 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    int perChannel[2] = {2 * kRounds, 2 * kRounds};
    ExpectWhole(0, perChannel);
    ExpectWhole(1, perChannel);
}

// While the first card's mutex is held, the second card's adapters do their work on threads of their own;
// the first card serves again once it is let go.
TEST_F(CardsOnThreads, AHeldCardKeepsTheOtherCardFree) {
    StartCards(2);
    const std::string firstCard = Access(ids[0]).MutexName();
    ASSERT_NE(firstCard, Access(ids[2]).MutexName());
    HANDLE held = OpenMutexA(SYNCHRONIZE, FALSE, firstCard.c_str());
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
    std::atomic<int> failures{0};
    std::vector<std::thread> others;
    for (int t = 0; t < kThreads; ++t) {
        others.emplace_back(
            [&, t] { failures += BothOperations(ids[static_cast<std::size_t>(2 + t % 2)]) ? 0 : 1; });
    }
    for (std::thread& t : others) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(Bus(0).Log().empty()) << "nothing on the held card";
    ReleaseMutex(held);
    CloseHandle(held);
    EXPECT_TRUE(BothOperations(ids[0]));
    int first[2] = {1, 0};
    ExpectWhole(0, first);
    int second[2] = {kThreads / 2, kThreads / 2};
    ExpectWhole(1, second);
}

}  // namespace
}  // namespace nuvra::testing

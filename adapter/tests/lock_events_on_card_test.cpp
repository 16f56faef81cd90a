// Event 1 from a simulated card's decoder, read through the real I2C manager by the adapter's own lock
// monitor: -1 until a video input is chosen (801), then the decoder's lock on a station, and no lock off it.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/tests/adapter_fixture.h"
#include "driver/ks/tests/driver_host.h"

namespace nuvra::testing {
namespace {

constexpr std::uint32_t kStationHz = 175250000;

class LockEventsOnCard : public CardAccessFixture {
  protected:
    std::vector<int> LockStates() {
        std::vector<int> states;
        for (const RecordingCallback::Event& e : callback.Events()) {
            if (e.code == NUVRA_EVT_VIDEO_LOCK) {
                states.push_back(e.state);
            }
        }
        return states;
    }
    // Runs the card until `more` further lock events have come, the last of them `state`.
    bool MoreLockEvents(std::size_t more, int state) {
        const std::size_t from = LockStates().size();
        for (int round = 0; round < 200; ++round) {
            zq2avs::testing::RunHost(*host, std::chrono::milliseconds(50));
            base::RunFor(std::chrono::milliseconds(50));
            const std::vector<int> states = LockStates();
            if (states.size() >= from + more && states.back() == state) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(LockEventsOnCard, EventOneFollowsTheVideoInputAndTheStation) {
    Start({Board::DualCx2584x});
    ASSERT_TRUE(TuneToStation(*host, cards[0], 1, kStationHz));
    ASSERT_EQ(Open(0), S_OK);
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_CALLBACK, &callback), S_OK);
    ASSERT_TRUE(MoreLockEvents(3, -1));
    for (int state : LockStates()) {
        EXPECT_EQ(state, -1) << "no video input chosen yet";
    }

    int tuner = 1;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_VIDEO_INPUT, &tuner), S_OK);
    EXPECT_TRUE(MoreLockEvents(2, 1)) << "locked on the station";
    Bus(0).TunerOffStation(0, true);
    EXPECT_TRUE(MoreLockEvents(2, 0)) << "no lock off the station";
    Bus(0).TunerOffStation(0, false);
    EXPECT_TRUE(MoreLockEvents(2, 1)) << "locked again";

    EXPECT_EQ(Close(0), S_OK);
}

}  // namespace
}  // namespace nuvra::testing

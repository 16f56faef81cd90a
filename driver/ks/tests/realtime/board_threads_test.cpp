// The board modules of two cards on real threads: both initialise their CX2584x at once while one card's
// records are released in the middle of the other's download, both tune their family-D tuners at once, and
// two paged-decoder cards patch their audio standard tables at once; each card's chips receive only that
// card's bytes.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/ks/cx2584x.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/paged_decoder.h"
#include "driver/ks/tests/board_card.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/pool.h"

namespace zq2avs {
namespace {

using testing::BoardCard;

// Builds two simulated cards on a threaded kernel executive and lets one worker thread per card
// call the driver modules, so that anything shared between cards shows up as foreign data in a
// chip model. The fixture owns the temporary system root and both cards, and the tests reach them
// through Card. Workers only count calls that did not return 1. After joining them, the main
// thread reads the models' images, dividers or transfer logs and checks that no HAL lock is still
// held.
class BoardThreads : public ::testing::Test {
  protected:
    BoardThreads() {
        // The process id in the name keeps two test processes running at the same time out of each
        // other's files.
        root_ = std::filesystem::temp_directory_path() / ("vemba-board-rt-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_ / "c");
        kernel::SetSystemRoot(root_);
        // The root and the threaded executive are set up before the cards, which are then built on
        // top of them.
        kernel::Executive::Get().StartThreaded();
        cards_[0] = std::make_unique<BoardCard>(hardware::BoardKind::DualCx2584x, 10);
        cards_[1] = std::make_unique<BoardCard>(hardware::BoardKind::DualCx2584x, 11);
    }
    ~BoardThreads() override {
        // Both cards must be gone before the pool check, since a living card may still own tagged
        // buffers. The executive is reset only after that.
        cards_[0].reset();
        cards_[1].reset();
        EXPECT_EQ(kernel::PoolLiveCount(kTagBoardBuffer), 0);
        kernel::Executive::Get().Reset();
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which would end the
        // process from inside a destructor.
        std::filesystem::remove_all(root_, ec);
    }
    BoardCard& Card(int i) { return *cards_[i]; }
    // Call this before taking references or starting workers: it destroys the cards, so anything
    // obtained earlier through Card(i) dangles.
    void UseBoards(hardware::BoardKind kind) {
        for (int i = 0; i < 2; ++i) {
            cards_[i].reset();
            cards_[i] = std::make_unique<BoardCard>(kind, 20 + i);
        }
    }

    std::filesystem::path root_;
    std::unique_ptr<BoardCard> cards_[2];
};

std::map<std::uint16_t, std::uint8_t> ImageMap(const std::vector<std::uint8_t>& bytes) {
    std::map<std::uint16_t, std::uint8_t> out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The key is the byte's offset cut to 16 bits, so an image over 65536 bytes would wrap and
        // overwrite its first entries. The images used here have 2048 and 1024 bytes.
        out[static_cast<std::uint16_t>(i)] = bytes[i];
    }
    return out;
}

TEST_F(BoardThreads, TwoCardsInitialiseAtOnceWhileOneIsReleasedMidDownload) {
    // Different seeds and lengths make a mix-up visible: a swapped or blended download changes the
    // contents or the number of entries.
    const std::vector<std::uint8_t> images[2] = {testing::SeededImage(2048, 21),
                                                 testing::SeededImage(1024, 22)};
    for (int i = 0; i < 2; ++i) {
        const std::string path = "c:\\vemba\\card" + std::to_string(i) + ".hex";
        ASSERT_TRUE(testing::WriteHexImage(path, images[i]));
        Card(i).SetFirmwarePath(path);
    }
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread first([&] {
        started = true;
        for (int round = 0; round < 2; ++round) {
            failures += Cx2584xInit(Card(0).Chip(), 0) == 1 ? 0 : 1;
        }
        done = true;
    });
    std::thread second([&] {
        // Waiting for the first thread to start makes it likely that the two downloads overlap.
        while (!started) {
            std::this_thread::yield();
        }
        // The second card goes away and comes back while the first card downloads.
        for (int rounds = 0; !done || rounds < 2; ++rounds) {
            failures += Cx2584xInit(Card(1).Chip(), 1) == 1 ? 0 : 1;
            // Releasing after each initialisation makes the next round start without the card's
            // records. The chip model keeps what it was sent, so its image can still be compared
            // after the last release.
            Cx2584xFirmwareFree(Card(1).Chip());
        }
    });
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Card(0).Board().Cx2584x(0)->AudioImage(), ImageMap(images[0]));
    EXPECT_EQ(Card(1).Board().Cx2584x(1)->AudioImage(), ImageMap(images[1]));
    for (int i = 0; i < 2; ++i) {
        for (unsigned ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(Card(i).Board().Cx2584x(ch)->ProtocolErrors(), 0u);
        }
        EXPECT_FALSE(Card(i).HalLockHeld());
    }
    // Card 0 initialised only channel 0 and card 1 only channel 1, so the opposite chips must have
    // received no image.
    EXPECT_TRUE(Card(0).Board().Cx2584x(1)->AudioImage().empty());
    EXPECT_TRUE(Card(1).Board().Cx2584x(0)->AudioImage().empty());
}

TEST_F(BoardThreads, TwoCardsTuneAtOnceAndEachTunerGetsItsOwnBytes) {
    struct Plan {
        ULONG standard;
        ULONG country;
        std::vector<ULONG> channels;
    };
    const Plan plans[2] = {{0x1, 1, {55250000, 67250000, 175250000}}, {0x100, 44, {471250000, 479250000}}};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while workers run. The
        // captured references stay valid until the joins below.
        threads.emplace_back([&, i] {
            TunerModule& m = Card(i).Tuner();
            m.slots.init(&m, 0);
            // setStandard takes no country argument, so the record is filled in before the call.
            m.tuners[0].country = plans[i].country;
            failures += m.slots.setStandard(&m, 0, plans[i].standard) == 1 ? 0 : 1;
            for (int round = 0; round < 3; ++round) {
                for (ULONG hz : plans[i].channels) {
                    failures += m.slots.setFrequency(&m, 0, hz) == 1 ? 0 : 1;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < 2; ++i) {
        hardware::FirmwareTunerModel& tuner = *Card(i).Board().FirmwareTuner(0);
        EXPECT_EQ(tuner.ProtocolErrors(), 0u) << tuner.LastProtocolError();
        // The last channel tuned decides the divider: 175250000 / 15625 = 11216 for card 0 and
        // 479250000 / 15625 = 30672 for card 1, both without remainder.
        EXPECT_EQ(tuner.Divider(), plans[i].channels.back() / 15625);
        // Card 0 tunes nine times and card 1 six times, yet the count stays at two, so retuning
        // must not upload a script again.
        EXPECT_EQ(tuner.UploadsCompleted(), 2u) << "one base and one standard script, once";
        EXPECT_TRUE(Card(i).Board().FirmwareTuner(1)->Transfers().empty());
        EXPECT_FALSE(Card(i).HalLockHeld());
    }
    EXPECT_NE(Card(0).Board().FirmwareTuner(0)->Standard(), std::nullopt);
}

// Every value the paged decoder received at one register.
std::set<UCHAR> ValuesWrittenAt(const hardware::BoardDevice& device, USHORT address) {
    std::set<UCHAR> out;
    for (const hardware::I2cTransfer& t : device.Transfers()) {
        // Only acknowledged three-byte writes count: address high byte, address low byte, value.
        // For example, 05 9C 73 adds 0x73 to the set for 0x059C. Repeated values collapse into one
        // entry.
        if (t.direction == hardware::I2cDirection::Write && t.acked && t.bytes.size() == 3 &&
            (t.bytes[0] << 8 | t.bytes[1]) == address) {
            out.insert(t.bytes[2]);
        }
    }
    return out;
}

// The standard tables are patched per call: a table shared by the cards would carry one card's carrier
// bytes into the other's writes.
TEST_F(BoardThreads, TwoPagedCardsPatchTheirStandardTablesAtOnce) {
    // The fixture starts with CX2584x boards, so they are replaced before any worker takes a chip.
    UseBoards(hardware::BoardKind::DualPagedDecoder);
    constexpr ULONG kStandards[2] = {0x1, 0x100};  // NTSC-M, PAL-I
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 40; ++round) {
                // Even rounds take the line route and odd rounds the tuner route, so each card
                // goes through both tables twenty times.
                const LONG route = round % 2 ? DECODER_AUDIO_TUNER : DECODER_AUDIO_LINE;
                failures += PagedDecoderSetStandard(Card(i).Chip(), 0, route, kStandards[i], 1) == 1 ? 0 : 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    struct Expected {
        std::set<UCHAR> r059C, r059D, r059E;
    };
    // Line table, then TV table, values of each standard.
    const Expected expected[2] = {{{0x73, 0x66}, {0xC2, 0x90}, {0x01}}, {{0x00}, {0x1C, 0xE0}, {0x02, 0x01}}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const hardware::BoardDevice& decoder = *Card(i).Board().PagedDecoder(0);
        // Set equality catches both a missing value and a foreign one: a single 0x00 from card 1
        // would turn card 0's set {0x73, 0x66} into three values and fail.
        EXPECT_EQ(ValuesWrittenAt(decoder, 0x059C), expected[i].r059C);
        EXPECT_EQ(ValuesWrittenAt(decoder, 0x059D), expected[i].r059D);
        EXPECT_EQ(ValuesWrittenAt(decoder, 0x059E), expected[i].r059E);
        EXPECT_TRUE(Card(i).Board().PagedDecoder(1)->Transfers().empty());
        EXPECT_FALSE(Card(i).HalLockHeld());
    }
}

}  // namespace
}  // namespace zq2avs

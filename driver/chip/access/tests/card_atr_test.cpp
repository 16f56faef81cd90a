// Answer-to-reset parsing: conventions, the interface-byte walk, the check byte and the settings.
#include <gtest/gtest.h>

#include <vector>

#include "driver/chip/access/card_atr.h"
#include "hardware/chip/simulated_smart_card.h"

namespace chip {
namespace {

// Checks AtrParse against fixed answers, against each of the 256 TA1 values, against an
// inverse-convention card and against the simulated cards. The table test walks AtrCase rows and
// reads etu, guard and protocol only after a successful parse, so refused rows leave them at zero.
// AtrParse converts an inverse answer in place, which is why the table hands it a copy of each
// row. Accepted rows with a protocol other than 0 get their last byte from WithCheck.
struct AtrCase {
    const char* what;
    std::vector<UCHAR> atr;
    bool accepted;
    ULONG etu = 0;
    UCHAR guard = 0;
    UCHAR protocol = 0;
};

// XORs the bytes after the first one and appends the result, so the finished answer without its
// first byte XORs to 0. For {0x3F, 0xC0, 0xFF, 0x01} the added byte is 0xC0 ^ 0xFF ^ 0x01 = 0x3E.
std::vector<UCHAR> WithCheck(std::vector<UCHAR> atr) {
    UCHAR x = 0;
    for (std::size_t k = 1; k < atr.size(); ++k) {
        x ^= atr[k];
    }
    atr.push_back(x);
    return atr;
}

TEST(CardAtr, ParsesAndRefusesByTheStandard) {
    // The etu is 4 * Fi / Di from TA1: 0x13 gives 4 * 372 / 4 = 372, and an answer without TA1
    // gets the same 1488 as 0x11. The guard is 12 plus TC1, held to 255, so 5 gives 17 and 250
    // stops short of 262. TC1 255 is a special value for T=0 (11) and T=1 (12), but not for T=2.
    const AtrCase cases[] = {
        {"T=0, TA1 0x11, TC1 0, no check byte", {0x3F, 0x53, 0x11, 0x00, 'A', 'B', 'C'}, true, 1488, 12, 0},
        {"T=0 without interface bytes", {0x3F, 0x00}, true, 1488, 12, 0},
        {"T=0 named by TD1, still no check byte", {0x3F, 0x80, 0x00}, true, 1488, 12, 0},
        {"T=0, TC1 255", {0x3F, 0x40, 0xFF}, true, 1488, 11, 0},
        {"T=0, TC1 5", {0x3F, 0x40, 0x05}, true, 1488, 17, 0},
        {"T=0, TC1 250 is capped", {0x3F, 0x40, 250}, true, 1488, 255, 0},
        {"TA1 0x13", {0x3F, 0x10, 0x13}, true, 372, 12, 0},
        {"TA1 0x94", {0x3F, 0x10, 0x94}, true, 256, 12, 0},
        {"T=1 with check byte", WithCheck({0x3F, 0x92, 0x13, 0x81, 0x31, 0xFE, 0x45, 0x31, 0x80}), true, 372,
         12, 1},
        {"T=1, TC1 255", WithCheck({0x3F, 0xC0, 0xFF, 0x01}), true, 1488, 12, 1},
        {"T=2, TC1 255", WithCheck({0x3F, 0xC0, 0xFF, 0x02}), true, 1488, 255, 2},
        {"T=1 with a wrong check byte", {0x3F, 0x80, 0x01, 0x80}, false},
        {"T=1 without its check byte", {0x3F, 0x80, 0x01}, false},
        {"T=0 with a stray byte after the historical bytes", {0x3F, 0x01, 'A', 0x41}, false},
        {"TA1 announced past the end", {0x3F, 0x10}, false},
        {"TD chain past the end", {0x3F, 0x80, 0x80, 0x80}, false},
        {"historical bytes past the end", {0x3F, 0x05, 'A', 'B'}, false},
        {"TD1 and TD2 name different protocols", WithCheck({0x3F, 0x80, 0x80, 0x01}), false},
        {"FI 0", {0x3F, 0x10, 0x01}, false},
        {"FI 7", {0x3F, 0x10, 0x71}, false},
        {"DI 0", {0x3F, 0x10, 0x10}, false},
        {"DI 6", {0x3F, 0x10, 0x16}, false},
        {"DI 10 (reserved)", {0x3F, 0x10, 0x1A}, false},
        {"unknown TS", {0x3B, 0x00}, false},
        {"TS alone", {0x3F}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        auto bytes = c.atr;
        const auto got = AtrParse(bytes);
        ASSERT_EQ(got.has_value(), c.accepted) << c.what;
        if (got) {
            EXPECT_EQ(got->etu, c.etu) << c.what;
            EXPECT_EQ(got->guard, c.guard) << c.what;
            EXPECT_EQ(got->protocol, c.protocol) << c.what;
            EXPECT_EQ(got->convention, 1) << c.what;
        }
    }
}

TEST(CardAtr, EveryRateByteGivesFourFiOverDiOrARefusal) {
    constexpr ULONG kFi[16] = {0, 372, 558, 744, 1116, 1488, 1860, 0, 0, 512, 768, 1024, 1536, 2048, 0, 0};
    constexpr ULONG kDi[16] = {0, 1, 2, 4, 8, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The counter is wider than a byte because a UCHAR would wrap from 255 to 0 and never end the
    // loop.
    for (ULONG ta1 = 0; ta1 < 256; ++ta1) {
        std::vector<UCHAR> atr{0x3F, 0x10, static_cast<UCHAR>(ta1)};
        const auto got = AtrParse(atr);
        const ULONG fi = kFi[ta1 >> 4], di = kDi[ta1 & 0xF];
        ASSERT_EQ(got.has_value(), fi != 0 && di != 0) << ta1;
        if (got) {
            // Integer division drops the fraction: 0x25 gives 4 * 558 / 16 = 139.
            EXPECT_EQ(got->etu, 4 * fi / di) << ta1;
        }
    }
}

TEST(CardAtr, InverseConventionIsConvertedInPlace) {
    const auto direct = hardware::SimulatedSmartCard::T0().atr;
    auto inverse = hardware::SimulatedSmartCard::T0Inverse().atr;
    ASSERT_EQ(inverse[0], kAtrTsInverse);
    const auto got = AtrParse(inverse);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->convention, 0);
    EXPECT_EQ(got->etu, 1488u);
    // The first byte tells the convention, so only the bytes after it have to match the direct
    // card.
    EXPECT_TRUE(std::equal(inverse.begin() + 1, inverse.end(), direct.begin() + 1));
    for (UCHAR b : {0x00, 0x01, 0x3F, 0x80, 0xA5, 0xFF}) {
        EXPECT_EQ(AtrInvertByte(AtrInvertByte(b)), b);
        EXPECT_EQ(AtrInvertByte(b), hardware::SimulatedSmartCard::Invert(b));
    }
    // Inverting complements the byte and reverses its bit order: 0x01 becomes 0xFE, which reads
    // backwards as 0x7F.
    EXPECT_EQ(AtrInvertByte(0x00), 0xFF);
    EXPECT_EQ(AtrInvertByte(0x01), 0x7F);
}

TEST(CardAtr, TheSimulatedCardsParseAsTheirMakersSay) {
    auto t0 = hardware::SimulatedSmartCard::T0().atr;
    auto t1 = hardware::SimulatedSmartCard::T1().atr;
    auto bad = hardware::SimulatedSmartCard::BadCheckByte().atr;
    ASSERT_TRUE(AtrParse(t0));
    EXPECT_EQ(AtrParse(t0)->protocol, 0);
    ASSERT_TRUE(AtrParse(t1));
    EXPECT_EQ(AtrParse(t1)->protocol, 1);
    EXPECT_FALSE(AtrParse(bad));
}

}  // namespace
}  // namespace chip

// The DMA descriptor engine, the capture channels and the index-ring sources of the simulated chip, driven
// through the register window as a driver would, with host memory on the DMA bus.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/chip/card.h"
#include "hardware/chip/dma_channel_model.h"
#include "hardware/chip/dma_engine_model.h"
#include "hardware/chip/index_ring_source_model.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/kernel/dma.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

using hardware::BoardKind;
using hardware::Card;
using hardware::testing::MappedCard;
using namespace std::chrono_literals;
namespace dma = hardware::dma;

// Host memory entered into the bus map for the test's lifetime.
class BusBuffer {
  public:
    // The bus map keeps the address of the vector's storage, so bytes_ must be at full size before
    // Map and must not be resized afterwards.
    explicit BusBuffer(std::size_t bytes) : bytes_(bytes) {
        bus_ = kernel::DmaBus::Map(bytes_.data(), bytes);
    }
    // Runs before bytes_ is destroyed, so the map never refers to freed storage.
    ~BusBuffer() { kernel::DmaBus::Unmap(bus_); }
    // A copy would hold the same bus address and unmap it a second time.
    BusBuffer(const BusBuffer&) = delete;
    BusBuffer& operator=(const BusBuffer&) = delete;
    ULONG Bus() const { return bus_; }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }
    // Copies into the mapped bytes (the vector itself must not move).
    void Fill(const std::vector<std::uint8_t>& data) { std::copy(data.begin(), data.end(), bytes_.begin()); }

  private:
    std::vector<std::uint8_t> bytes_;
    ULONG bus_ = 0;
};

std::vector<std::uint8_t> Counting(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Since 7 * 256 is a multiple of 256, the first two terms repeat every 256 bytes; i >> 8
        // shifts each block. With seed 3, byte 0 is 3 and byte 256 is 4, so data moved by a whole
        // block is noticed.
        v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return v;
}

class DmaEngineModelTest : public ::testing::Test {
  protected:
    // Installs the engine before mapping the registers, then enables the DMA cause in 0x418 and
    // the engine's own bits in 0x0C54. Without both enables a finished transfer would not assert
    // the line.
    DmaEngineModelTest()
        : card(BoardKind::FirstGeneration), engine(card.Chip().Install<hardware::DmaEngineModel>()), m(card) {
        m.Write(0x418, 0x100);
        m.Write(dma::kStatus + 4, 0xD);  // 0x0C54
    }

    // A descriptor is four words in card memory: source, destination, control and key entries.
    // Entry 1 of a list at 0x100 starts at 0x110. The key word is written even when unused, so
    // nothing stale remains from an earlier list.
    void WriteDescriptor(ULONG list, ULONG index, ULONG src, ULONG dst, ULONG control, ULONG keys = 0) {
        const ULONG at = list + 16 * index;
        m.WriteFb(at, src);
        m.WriteFb(at + 4, dst);
        m.WriteFb(at + 8, control);
        m.WriteFb(at + 12, keys);
    }
    std::vector<std::uint8_t> Dram(ULONG offset, std::size_t n) {
        std::vector<std::uint8_t> out(n);
        // A failed read is reported here, but the helper still returns a vector of the requested
        // size.
        EXPECT_TRUE(card.Chip().Memory().Read(offset, out));
        return out;
    }

    kernel::testing::DeterministicKernel k;
    Card card;
    hardware::DmaEngineModel& engine;
    MappedCard m;
};

TEST_F(DmaEngineModelTest, ListMovesHostToChipAndBackWhenTheTransferEnds) {
    BusBuffer host(8192);
    host.Fill(Counting(8192, 3));
    const ULONG list = 0x100;
    // In the control word, 0x02000000 goes with a chip destination and 0x01000000 with a chip
    // source. The low bits hold the byte count, and the final entry adds 0x90000000.
    WriteDescriptor(list, 0, host.Bus(), 0x20000, 0x02000000 | 4096);
    WriteDescriptor(list, 1, host.Bus() + 4096, 0x21000, 0x92000000 | 4096);
    m.Write(dma::kKick, list);
    EXPECT_NE(m.Read(dma::kBusy) & 0xFFFF, 0u);
    EXPECT_EQ(Dram(0x20000, 16), std::vector<std::uint8_t>(16, 0)) << "data moves when the transfer ends";
    k.RunFor(1ms);
    EXPECT_EQ(Dram(0x20000, 8192), host.Bytes());
    EXPECT_EQ(m.Read(dma::kBusy), 0u);
    EXPECT_EQ(m.Read(dma::kStatus), dma::kStatusDone);
    EXPECT_TRUE(card.InterruptAsserted());
    // Writing the done bit back clears it, which also drops the line.
    m.Write(dma::kStatus, dma::kStatusDone);
    EXPECT_FALSE(card.InterruptAsserted());

    BusBuffer back(8192);
    // Entry 1 from the first list is still in memory, but this entry ends the list, so only 4096
    // bytes come back.
    WriteDescriptor(list, 0, 0x20000, back.Bus(), 0x91000000 | 4096 | 0);  // 4096 fits bits 0-12
    m.Write(dma::kKick, list);
    k.RunFor(1ms);
    EXPECT_TRUE(std::equal(back.Bytes().begin(), back.Bytes().begin() + 4096, host.Bytes().begin()));
    // Lists are counted, not descriptors: the first transfer had two.
    EXPECT_EQ(engine.Stats().transfers, 2u);
}

TEST_F(DmaEngineModelTest, FixedPortSourceIsNotAdvanced) {
    BusBuffer host(64);
    std::uint32_t next = 0x11223340;
    engine.SetPortSource(0x5000, [&next] { return next++; });
    // 0x00800000 keeps the source address fixed. Twelve bytes take three reads of the port, and
    // each 32-bit value is stored low byte first, so 0x11223340 becomes 40 33 22 11.
    WriteDescriptor(0, 0, 0x5000, host.Bus(), 0x91800000 | 12);
    m.Write(dma::kKick, 0);
    k.RunFor(100us);
    const std::uint8_t expected[12] = {0x40, 0x33, 0x22, 0x11, 0x41, 0x33,
                                       0x22, 0x11, 0x42, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(host.Bytes().data(), expected, 12), 0);
    EXPECT_EQ(host.Bytes()[12], 0) << "nothing past the length";
}

TEST_F(DmaEngineModelTest, FaultsStopTheTransferAndSayWhy) {
    struct Case {
        const char* what;
        ULONG src, dst, control;
        bool lastMissing;
    } cases[] = {
        {"unmapped bus address", 0x00010000, 0x1000, 0x92000000 | 16, false},
        {"chip address past the DRAM", 0x7FFFFF00, 0x1000, 0x93000000 | 512, false},
        {"length above 4096", 0, 0x1000, 0x93000000 | 4097, false},
        {"no last descriptor", 0, 0x1000, 0x03000000 | 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last case fills 600 entries with no end mark, so the engine has to give up by
        // itself. The others need a single entry.
        for (ULONG i = 0; i < (c.lastMissing ? 600u : 1u); ++i) {
            WriteDescriptor(0x40000, i, c.src, c.dst, c.control);
        }
        m.Write(dma::kKick, 0x40000);
        k.RunFor(2ms);
        // A fault sets the done bit too, so a driver waiting for completion still sees the
        // transfer end.
        EXPECT_EQ(m.Read(dma::kStatus), dma::kStatusDone | dma::kStatusFault);
        EXPECT_EQ(m.Read(dma::kError) & dma::kErrorBit, dma::kErrorBit);
        // Clears the status for the next case; the error register is cleared separately by the
        // reset below.
        m.Write(dma::kStatus, 0xF);
        // Reset clears the error for the next case.
        m.Modify(0, 0, dma::kEngineReset);
        m.Modify(0, dma::kEngineReset, 0);
    }
    EXPECT_EQ(engine.Stats().faults, 4u);
}

TEST_F(DmaEngineModelTest, ResetDropsTheTransferUnderWayAndRefusesWork) {
    BusBuffer host(4096);
    WriteDescriptor(0, 0, host.Bus(), 0x1000, 0x92000000 | 4096);
    m.Write(dma::kKick, 0);
    // No virtual time has passed since the kick, so the transfer is still pending when the reset
    // is asserted.
    m.Modify(0, 0, dma::kEngineReset);
    k.RunFor(1ms);
    EXPECT_EQ(m.Read(dma::kStatus), 0u) << "no completion for a dropped transfer";
    EXPECT_EQ(m.Read(dma::kBusy), 0u);
    // The reset bit is still set, so this start is refused and recorded as an error instead of
    // being queued.
    m.Write(dma::kKick, 0);
    EXPECT_EQ(m.Read(dma::kError) & dma::kErrorBit, dma::kErrorBit);
    EXPECT_EQ(engine.Stats().startsInReset, 1u);
    EXPECT_EQ(engine.Stats().dropped, 1u);

    // Lost completions come back only through a reset.
    m.Modify(0, dma::kEngineReset, 0);
    // The next transfer never completes: the engine is still busy after 5 ms, where 1 ms is enough
    // for the same descriptor elsewhere in this test.
    engine.LoseCompletions(1);
    m.Write(dma::kKick, 0);
    k.RunFor(5ms);
    EXPECT_TRUE(engine.Busy());
    m.Modify(0, 0, dma::kEngineReset);
    m.Modify(0, dma::kEngineReset, 0);
    EXPECT_FALSE(engine.Busy());
    // The descriptor at 0 is still in card memory, so the same list can be kicked again after the
    // reset.
    m.Write(dma::kKick, 0);
    k.RunFor(1ms);
    EXPECT_EQ(m.Read(dma::kStatus), dma::kStatusDone);
}

TEST_F(DmaEngineModelTest, ImmediateDescriptorsAndTheSelfTest) {
    BusBuffer host(4096);
    host.Fill(Counting(4096, 9));
    // Host to chip: control first, then destination, then source starts it.
    m.Write(dma::kImmediateToChip + 8, 0x52000000 | 100);
    m.Write(dma::kImmediateToChip + 4, 0x3000);
    EXPECT_FALSE(engine.Busy());
    m.Write(dma::kImmediateToChip, host.Bus());
    EXPECT_TRUE(engine.Busy());
    k.RunFor(100us);
    EXPECT_EQ(Dram(0x3000, 100), std::vector<std::uint8_t>(host.Bytes().begin(), host.Bytes().begin() + 100));
    EXPECT_EQ(m.Read(dma::kStatus), dma::kStatusDone | dma::kStatusImmediate);
    EXPECT_EQ(m.Read(dma::kImmediateToChip + 8) & 0xC0000000, 0u) << "starting consumes the arm bit";

    // The self test's zero-length chip-to-chip descriptor starts on its control word and raises nothing.
    m.Write(dma::kStatus, 0xF);
    m.Write(dma::kImmediateToChip, 0);
    m.Write(dma::kImmediateToChip + 4, 0x1000);
    m.Write(dma::kImmediateToChip + 8, 0x83000000);
    k.RunFor(10ms);
    EXPECT_EQ(m.Read(dma::kBusy), 0u);
    EXPECT_EQ(m.Read(dma::kError), 0u);
    EXPECT_EQ(m.Read(dma::kStatus), 0u);

    engine.SetSelfTestFault(true, true);
    // Source and destination still hold the values from the previous run, so the control word
    // alone repeats the self test.
    m.Write(dma::kImmediateToChip + 8, 0x83000000);
    k.RunFor(10ms);
    EXPECT_NE(m.Read(dma::kBusy), 0u);
    EXPECT_EQ(m.Read(dma::kError), dma::kErrorBit);
}

TEST_F(DmaEngineModelTest, KeyTableEntriesReportWrittenAfterTheLatency) {
    m.Write(dma::kKeyData0, 0xA1A2A3A4);
    m.Write(dma::kKeyData1, 0xB1B2B3B4);
    // Setting the written bit along with the index has no lasting effect: the register reads plain
    // 70 until the load has finished.
    m.Write(dma::kKeyIndex, 70 | dma::kKeyWritten);
    m.Write(dma::kKeyData0, 0);  // the entry keeps what the data words held when the load started
    EXPECT_EQ(m.Read(dma::kKeyIndex), 70u);
    k.RunFor(1us);
    EXPECT_EQ(m.Read(dma::kKeyIndex), 70u | dma::kKeyWritten);
    EXPECT_EQ(engine.Key(70).first, 0xA1A2A3A4u);
    EXPECT_EQ(engine.Key(70).second, 0xB1B2B3B4u);

    engine.SetKeyTableStuck(true);
    m.Write(dma::kKeyIndex, 71);
    // A normal load is done within 1 us, so a missing written bit after 1 ms shows the table is
    // stuck.
    k.RunFor(1ms);
    EXPECT_EQ(m.Read(dma::kKeyIndex), 71u);
}

TEST_F(DmaEngineModelTest, CipheredListsXorTheKeystreamAndRoundTrip) {
    // The second three entries are the first three plus 64. Each gets different data, so using the
    // wrong entry would change the keystream.
    for (ULONG entry : {5u, 6u, 7u, 69u, 70u, 71u}) {
        m.Write(dma::kKeyData0, 0x01010101 * entry);
        m.Write(dma::kKeyData1, 0x10203040 + entry);
        m.Write(dma::kKeyIndex, entry);
        // Waits past the load latency before the data words are reused for the next entry.
        k.RunFor(2us);
    }
    // Packs four entry numbers, lowest byte first: 5, 6, 7, 5 gives 0x05070605.
    const ULONG keyWord = 5 | 6 << 8 | 7 << 16 | 5 << 24;
    // Has to follow the key loads, since the stream is derived from the table's contents.
    const auto stream = engine.KeystreamOf(keyWord);
    BusBuffer host(6000);
    host.Fill(Counting(6000, 1));
    // Two descriptors; the keystream runs on across them.
    WriteDescriptor(0, 0, host.Bus(), 0x8000, 0x02000000 | 1u << 20 | 1u << 22 | 4000, keyWord);
    // Bit 22 is left out here so that the keystream continues. The first 4000 bytes end 16 bytes
    // into a 48-byte period (4000 = 83 * 48 + 16), and this entry carries on from there.
    WriteDescriptor(0, 1, host.Bus() + 4000, 0x8000 + 4000, 0x92000000 | 1u << 20 | 2000, keyWord);
    m.Write(dma::kKick, 0);
    k.RunFor(1ms);
    const auto chip = Dram(0x8000, 6000);
    for (std::size_t i = 0; i < 6000; ++i) {
        // Stops at the first mismatch and prints its index, instead of reporting thousands of
        // failures.
        ASSERT_EQ(chip[i], host.Bytes()[i] ^ stream[i % 48]) << i;
    }
    BusBuffer back(6000);
    // The way back uses bit 21 where the way in used bit 20. XOR with the same stream restores the
    // data, and a single 4096-byte entry can cross the old boundary at 4000 because the stream did
    // not restart there.
    WriteDescriptor(0, 0, 0x8000, back.Bus(), 0x91000000 | 1u << 21 | 1u << 22 | 4096, keyWord);
    m.Write(dma::kKick, 0);
    k.RunFor(1ms);
    EXPECT_TRUE(std::equal(back.Bytes().begin(), back.Bytes().begin() + 4096, host.Bytes().begin()));
    EXPECT_EQ(engine.Stats().ciphered, 2u);
}

TEST(DmaChannelModel, EachStartCapturesOneHalfAtTheProgrammedOffset) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    auto& channels = card.Chip().Install<hardware::DmaChannelModel>();
    MappedCard m(card);
    namespace ch = hardware::dma_channel;
    m.Write(0x418, 0x60);
    // Low channels signal in the upper half of the register: channel 3 uses bit 16 + 3 = 19.
    m.Write(ch::kLowDoneEnable, 1u << 19);  // channel 3
    m.Write(ch::Half(3), 0x10000);
    m.Write(ch::Control(3), ch::kRun);
    // One half takes 500 us, so nothing may be counted at 499 us and the next microsecond
    // completes it.
    k.RunFor(499us);
    EXPECT_EQ(channels.Stats(3).halves, 0u);
    k.RunFor(1us);
    std::vector<std::uint8_t> expected(4096), got(4096);
    hardware::DmaChannelModel::Pattern(3, 0, expected);
    ASSERT_TRUE(card.Chip().Memory().Read(0x10000, got));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(m.Read(ch::kRingAndLowDone), 1u << 19);
    EXPECT_EQ(m.Read(ch::kLowSummary), 1u << 19);
    EXPECT_TRUE(card.InterruptAsserted());
    m.Write(ch::kRingAndLowDone, 1u << 19);
    EXPECT_FALSE(card.InterruptAsserted());
    // Long enough for four more halves, so a channel that restarted by itself would be caught.
    k.RunFor(2ms);
    EXPECT_EQ(channels.Stats(3).halves, 1u) << "one half per start";

    // The next start fills the other half with the next data; a stop before the end drops it.
    m.Write(ch::Half(3), 0x11000);
    // The channel is stopped before it is started again, since leaving it running did not begin
    // another half.
    m.Write(ch::Control(3), 0);
    m.Write(ch::Control(3), ch::kRun);
    k.RunFor(500us);
    std::vector<std::uint8_t> first = expected;
    // The second argument is the number of the half since the beginning, so the data differs from
    // that of half 0.
    hardware::DmaChannelModel::Pattern(3, 1, expected);
    EXPECT_NE(first, expected);
    ASSERT_TRUE(card.Chip().Memory().Read(0x11000, got));
    EXPECT_EQ(got, expected);
    m.Write(ch::Control(3), 0);
    m.Write(ch::Control(3), ch::kRun);
    // Stopped with no time elapsed: the half under way is counted as dropped and must not complete
    // during the next millisecond.
    m.Write(ch::Control(3), 0);
    k.RunFor(1ms);
    EXPECT_EQ(channels.Stats(3).dropped, 1u);

    // Channels from 16 on signal in 0x3F30; the summary folds them into 16 bits.
    m.Write(ch::kHighDoneEnable, 1u << 20);
    // Channel 36 uses bit 36 - 16 = 20 of the high register, which folds to bit 20 - 16 = 4 in the
    // summary. No address is programmed, as just the signalling is checked.
    m.Write(ch::Control(36), ch::kRun);
    k.RunFor(500us);
    EXPECT_EQ(m.Read(ch::kHighDone), 1u << 20);
    EXPECT_EQ(m.Read(ch::kHighSummary), 1u << 4);
}

TEST(IndexRingSourceModel, PostLatchesTheRecordAndRaisesItsEvent) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    auto& rings = card.Chip().Install<hardware::IndexRingSourceModel>();
    MappedCard m(card);
    namespace ir = hardware::index_ring;
    m.Write(0x418, 0x10);
    // Value0 needs 33 bits: its low word reads 7 and its top bit appears in kHighBits at 16 + 5 =
    // 21 for ring 5. Value1 fits in 32 bits and adds no high bit.
    rings.Post(5, {.position = 0x1234, .size = 188, .value0 = 0x1'0000'0007, .value1 = 0x0'8000'0000});
    EXPECT_EQ(m.Read(ir::Position(5)), 0x1234u);
    EXPECT_EQ(m.Read(ir::Size(5)), 188u);
    EXPECT_EQ(m.Read(ir::Value0(5)), 7u);
    EXPECT_EQ(m.Read(ir::Value1(5)), 0x80000000u);
    EXPECT_EQ(m.Read(ir::kHighBits), 1u << 21);
    EXPECT_EQ(m.Read(ir::kSummary), 1u << 5);
    EXPECT_TRUE(card.InterruptAsserted());
    // Clearing the event drops the line. The position acknowledged below is a separate write that
    // the model records with its ring number.
    m.Write(ir::kEvents, 1u << 5);
    EXPECT_FALSE(card.InterruptAsserted());
    m.Write(ir::Ack(5), 0x1234);
    // Must stop the test if the list is empty, because element 0 is read next.
    ASSERT_EQ(rings.Acks().size(), 1u);
    EXPECT_EQ(rings.Acks()[0].ring, 5u);
    EXPECT_EQ(rings.Acks()[0].value, 0x1234u);
}

}  // namespace

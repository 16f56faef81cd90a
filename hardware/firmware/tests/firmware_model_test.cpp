// The firmware model against a host that drives the mailbox by hand: which images it accepts, its boot
// handshake, message answers and events, and each fault switch.
#include <gtest/gtest.h>

#include <memory>

#include "hardware/chip/card.h"
#include "hardware/firmware/firmware_model.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

using hardware::BoardKind;
using hardware::BootFault;
using hardware::Card;
using hardware::CardConfig;
using hardware::FirmwareModel;
using hardware::FirmwareState;
using hardware::ImageVerdict;
using hardware::MessageFault;
using hardware::fw_image::ImageKind;
namespace fm = hardware::firmware_mem;
namespace mb = hardware::reg::mailbox;
using namespace std::chrono_literals;

// Core clock that Load hands to the firmware and LastBoot must report; the read-back fault turns
// it into 155250 ^ 1 = 155251.
constexpr std::uint32_t kKhz = 155250;

// Plays the driver's part by writing registers and chip memory directly. Simulated time moves when
// a test calls RunFor, so a check placed before that call sees only what the register write itself
// caused.
class FirmwareModelTest : public ::testing::Test {
  protected:
    // Can be called repeatedly in one test. fw points into the chip of the current card, so it is
    // cleared before that card is replaced and set again from the new one.
    void Make(BoardKind board) {
        fw = nullptr;
        card = std::make_unique<Card>(board);
        fw = &card->Chip().Install<FirmwareModel>();
    }
    hardware::ChipModel& Chip() { return card->Chip(); }
    hardware::RegisterFile& Regs() { return Chip().Registers(); }

  public:
    // Public because the spoil lambdas call these through a FirmwareModelTest reference, and a
    // derived test class has no access to protected members through its base type.
    std::uint32_t Mem(std::uint64_t a) { return Chip().Memory().ReadWord(a); }
    void SetMem(std::uint64_t a, std::uint32_t v) { Chip().Memory().WriteWord(a, v); }

  protected:
    // What the driver's download leaves in chip memory.
    void Load(ImageKind kind, std::uint32_t dram) {
        const auto image = hardware::fw_image::BuildImage(kind);
        // The code starts at address 0 on the first generation and one page higher on the second.
        // Patch targets are absolute addresses and are not shifted by this offset.
        const std::uint32_t code = Chip().SecondGeneration() ? hardware::reg::kPageBytes : 0;
        ASSERT_TRUE(Chip().Memory().Write(code, image));
        const auto& spec = hardware::fw_image::SpecOf(kind);
        for (std::uint32_t i = 0; i < spec.patchCount; ++i) {
            const auto p = hardware::fw_image::PatchOf(spec, i);
            SetMem(p.target + 4, p.word1);
            SetMem(p.target + 8, p.word2);
            SetMem(p.target + 12, p.word3);
            SetMem(p.target, 0);
        }
        // The boot parameters. The size is in bytes and also decides which second-generation image
        // is accepted: 16u << 20 needs Gen2Small, 64u << 20 needs Gen2.
        SetMem(fm::kDramSize, dram);
        SetMem(fm::kCoreKhz, kKhz);
        SetMem(fm::kClockMode, 11);
    }
    // Reset pulse, then both cores released.
    void Start() {
        Regs().HostWrite(hardware::reg::kMipsReset, 0x80);
        Regs().HostWrite(hardware::reg::kMipsReset, 0);
        // Cleared while the cores are still held, so a nonzero answer seen later comes from this
        // start and not from an earlier one.
        SetMem(fm::kAnswer, 0);
        Regs().HostWrite(mb::kRunControl, 0);
        Regs().HostWrite(mb::kRunControl, 3);
    }
    // The whole handshake as the driver runs it.
    void BootToRunning(ImageKind kind, std::uint32_t dram) {
        // A failed ASSERT in here or in Load leaves only that helper; the calling test carries on,
        // so its later failures may merely follow from the first.
        Load(kind, dram);
        Start();
        k.RunFor(2ms);
        ASSERT_EQ(Regs().Peek(mb::kEventIndex), 5u) << hardware::ToString(fw->LastVerdict());
        // The boot event has index 5 but is acknowledged with 4. Only after this write does the
        // state become Running.
        Regs().HostWrite(mb::kEventAck, 4);
        k.RunFor(1ms);
        ASSERT_EQ(fw->State(), FirmwareState::Running);
        Regs().HostWrite(mb::kEventAck, 0);  // the host's acknowledge that ends its handshake
    }

    // A unit as the driver posts it, then the doorbell.
    std::uint32_t Post(std::uint32_t index, std::uint32_t kind, std::uint32_t word0 = 0, bool valid = true) {
        // Each index selects its own unit, so tests count it upwards to keep an earlier answer
        // from being taken for a new one.
        const std::uint32_t unit = fw->RegionOffset() + 10224 + fm::kUnitBytes * index;
        SetMem(unit + 0x08, valid ? 1 : 0);
        SetMem(unit + 0x0C, kind);
        // The result word. Zeroed so that a value found here later was written by the firmware
        // model.
        SetMem(unit + 0x10, 0);
        SetMem(unit + 0x14, unit + fm::kUnitPayload);
        SetMem(unit + 0x1C, index);
        SetMem(unit + fm::kUnitPayload, word0);
        // Forget the previous completion, then publish the unit's address, then ring. The doorbell
        // comes last because the unit must be complete when the firmware is told of it.
        Regs().HostWrite(mb::kDoneUnit, 0);
        Regs().HostWrite(mb::kPostedUnit, unit);
        Regs().HostWrite(mb::kDoorbell, kind);
        return unit;
    }

    // Declared before card so that it outlives it: members are destroyed in reverse order.
    kernel::testing::DeterministicKernel k;
    std::unique_ptr<Card> card;
    FirmwareModel* fw = nullptr;
};

struct AcceptCase {
    const char* name;
    BoardKind board;
    ImageKind image;
    std::uint32_t dram;
};

TEST_F(FirmwareModelTest, EachImageBootsOnItsChipAndReportsItsRegion) {
    const AcceptCase cases[] = {
        {"first generation", BoardKind::FirstGeneration, ImageKind::Gen1, 32u << 20},
        {"second generation", BoardKind::DualCx2584x, ImageKind::Gen2, 64u << 20},
        {"second generation, 16 MB", BoardKind::DualCx2584x, ImageKind::Gen2Small, 16u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh card for each case, which is why Boots() is 1 every time.
        Make(c.board);
        BootToRunning(c.image, c.dram);
        EXPECT_EQ(fw->LastVerdict(), ImageVerdict::Accepted);
        EXPECT_EQ(Mem(fm::kAnswer), hardware::FirmwareModelConfig{}.answerWord);
        EXPECT_EQ(Regs().Peek(mb::kEventIndex), 0u);  // settled
        EXPECT_EQ(fw->LastBoot().image, c.image);
        EXPECT_EQ(fw->LastBoot().coreKhz, kKhz);
        EXPECT_EQ(fw->LastBoot().clockMode, 11u);
        EXPECT_EQ(fw->Boots(), 1u);
        // The region lies in what the host sees and clear of the code and the firmware's records.
        const std::uint64_t end = std::uint64_t(fw->RegionOffset()) + fw->RegionSize();
        EXPECT_LE(end, card->FrameBufferLength());
        // Fails only if the sum wraps round to a small number, which would let the next comparison
        // pass without meaning anything.
        EXPECT_GE(fw->RecordArea() + fm::kRecordSlots * fm::kRecordSlotBytes, fw->RecordArea());
        EXPECT_LE(fw->RecordArea() + fm::kRecordSlots * fm::kRecordSlotBytes, fw->RegionOffset());
        // With the code at address 0 the image's length is also its end address; that does not
        // hold where the code starts one page up.
        if (!Chip().SecondGeneration()) {
            EXPECT_GE(fw->RecordArea(), hardware::fw_image::SpecOf(c.image).length);
        }
    }
}

struct RejectCase {
    const char* name;
    BoardKind board;
    ImageKind image;
    std::uint32_t dram;
    // Damages the loaded image; null leaves it as loaded, for cases where the image simply does
    // not suit the chip or its memory size.
    std::function<void(FirmwareModelTest&)> spoil;
    ImageVerdict verdict;
    // Byte offset for WrongContent, patch index for PatchMissing; 0 means it is not compared.
    std::uint64_t mismatch;
};

TEST_F(FirmwareModelTest, AWrongImageIsAnsweredWithEventSevenAndNeverFive) {
    // In the content case, 0x100 flips a bit in the second byte of the little-endian word at
    // 500000, so the first mismatch is 500001.
    const RejectCase cases[] = {
        {"identification word", BoardKind::FirstGeneration, ImageKind::Gen1, 32u << 20,
         [](FirmwareModelTest& t) { t.SetMem(260, 0x00010408); }, ImageVerdict::WrongIdentification, 0},
        {"a byte of the code", BoardKind::FirstGeneration, ImageKind::Gen1, 32u << 20,
         [](FirmwareModelTest& t) { t.SetMem(500000, t.Mem(500000) ^ 0x100); }, ImageVerdict::WrongContent,
         500001},
        {"a patch left out", BoardKind::DualCx2584x, ImageKind::Gen2, 64u << 20,
         [](FirmwareModelTest& t) {
             // Removes one word of patch 3 and leaves its others in place, so a partly written
             // patch must count as missing.
             t.SetMem(hardware::fw_image::PatchOf(hardware::fw_image::SpecOf(ImageKind::Gen2), 3).target + 8,
                      0);
         },
         ImageVerdict::PatchMissing, 3},
        {"a first-generation image", BoardKind::DualCx2584x, ImageKind::Gen1, 64u << 20, nullptr,
         ImageVerdict::WrongIdentification, 0},
        {"the small image with 64 MB", BoardKind::DualCx2584x, ImageKind::Gen2Small, 64u << 20, nullptr,
         ImageVerdict::WrongIdentification, 0},
        {"the large image with 16 MB", BoardKind::DualCx2584x, ImageKind::Gen2, 16u << 20, nullptr,
         ImageVerdict::WrongIdentification, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.board);
        Load(c.image, c.dram);
        // Calling an empty std::function would throw. The damage has to come after Load, which
        // would overwrite it, and before Start, which lets the firmware check the image.
        if (c.spoil) {
            c.spoil(*this);
        }
        Start();
        k.RunFor(5ms);
        EXPECT_EQ(fw->LastVerdict(), c.verdict);
        if (c.mismatch != 0) {
            EXPECT_EQ(fw->FirstMismatch(), c.mismatch);
        }
        // A rejected image still gives its answer word; the refusal shows only in the event that
        // follows.
        EXPECT_NE(Mem(fm::kAnswer), 0u);
        EXPECT_EQ(Regs().Peek(mb::kEventIndex), 7u);
        EXPECT_EQ(fw->State(), FirmwareState::Failed);
    }
}

TEST_F(FirmwareModelTest, BootFaultsHoldForTheirAttemptsOnly) {
    Make(BoardKind::FirstGeneration);
    Load(ImageKind::Gen1, 32u << 20);

    // The second argument is the number of starts the fault lasts, so the next Start, with the
    // image still in memory, must get through.
    fw->SetBootFault(BootFault::NoAnswer, 1);
    Start();
    k.RunFor(5ms);
    EXPECT_EQ(Mem(fm::kAnswer), 0u);
    Start();
    k.RunFor(5ms);
    EXPECT_NE(Mem(fm::kAnswer), 0u);
    EXPECT_EQ(Regs().Peek(mb::kEventIndex), 5u);

    fw->SetBootFault(BootFault::NoBootEvent, 1);
    Start();
    k.RunFor(5ms);
    EXPECT_NE(Mem(fm::kAnswer), 0u);
    // The start before this one left event 5 unacknowledged, so 0 also shows that a restart
    // withdraws an old event.
    EXPECT_EQ(Regs().Peek(mb::kEventIndex), 0u);

    fw->SetBootFault(BootFault::WrongReadBack, 1);
    Start();
    // Checked without running the clock: the altered value is there as soon as the cores are
    // released. Start does not rewrite this word, so its return to kKhz after the next start is
    // the model's doing.
    EXPECT_EQ(Mem(fm::kCoreKhz), kKhz ^ 1);
    Start();
    EXPECT_EQ(Mem(fm::kCoreKhz), kKhz);

    // Given no count, the fault has to last through both passes. Event 5 still arrives; the
    // failure comes after its acknowledgement.
    fw->SetBootFault(BootFault::BootFailedEvent);
    for (int attempt = 0; attempt < 2; ++attempt) {
        Start();
        k.RunFor(2ms);
        ASSERT_EQ(Regs().Peek(mb::kEventIndex), 5u);
        Regs().HostWrite(mb::kEventAck, 4);
        k.RunFor(1ms);
        EXPECT_EQ(Regs().Peek(mb::kEventIndex), 7u);
        EXPECT_EQ(fw->State(), FirmwareState::Failed);
    }
    // 2 + 1 + 2 + 2 starts. None counts as a boot, because the only acknowledged ones ended in
    // event 7.
    EXPECT_EQ(fw->DownloadAttempts(), 7u);
    EXPECT_EQ(fw->Boots(), 0u);
}

TEST_F(FirmwareModelTest, MessagesAreAnsweredWithTheScriptedResult) {
    Make(BoardKind::DualCx2584x);
    BootToRunning(ImageKind::Gen2, 64u << 20);
    Regs().HostWrite(mb::kEnable, 3);
    fw->SetResult(9, 0x77);
    // Returning nullopt leaves the answer to the value from SetResult or, failing that, the
    // default of 1.
    fw->SetMessageHandler([](const hardware::ReceivedMessage& m) -> std::optional<std::uint32_t> {
        if (m.kind == 10 && !m.payload.empty()) {
            return m.payload[0] + 1;
        }
        return std::nullopt;
    });
    // Kind 8 gets the default, 9 the fixed result, 10 the handler's 41 + 1 = 42, and 13 the
    // default again whatever its payload.
    const struct {
        std::uint32_t kind;
        std::uint32_t word0;
        std::uint32_t result;
    } cases[] = {{8, 0, 1}, {9, 0, 0x77}, {10, 41, 42}, {13, 5, 1}};
    std::uint32_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::uint32_t unit = Post(index++, c.kind, c.word0);
        // The answer takes simulated time, so the done bit must not be set right after the
        // doorbell.
        EXPECT_EQ(Regs().Peek(mb::kStatus) & mb::kStatusMessageDone, 0u);
        k.RunFor(100us);
        EXPECT_EQ(Regs().Peek(mb::kStatus) & mb::kStatusMessageDone, mb::kStatusMessageDone);
        EXPECT_EQ(Regs().Peek(mb::kDoneUnit), unit);
        EXPECT_EQ(Regs().Peek(mb::kDoneKind), c.kind);
        EXPECT_EQ(Mem(unit + 0x10), c.result);
        // Writing the bit clears it; otherwise the check after the next Post would find it still
        // set.
        Regs().HostWrite(mb::kStatus, mb::kStatusMessageDone);
    }
    EXPECT_EQ(fw->MessagesReceived(), 4u);
    EXPECT_EQ(fw->RecentMessages().at(2).payload.at(0), 41u);
    EXPECT_EQ(fw->ProtocolErrors(), 0u);
}

TEST_F(FirmwareModelTest, MessageFaultsAndProtocolErrors) {
    Make(BoardKind::FirstGeneration);
    BootToRunning(ImageKind::Gen1, 32u << 20);

    fw->SetMessageFault(MessageFault::WrongUnit, 1);
    const std::uint32_t unit = Post(0, 8);
    k.RunFor(100us);
    // The completion names the unit after the one posted, and the posted unit's result stays
    // untouched.
    EXPECT_EQ(Regs().Peek(mb::kDoneUnit), unit + fm::kUnitBytes);
    EXPECT_EQ(Mem(unit + 0x10), 0u);
    Regs().HostWrite(mb::kStatus, mb::kStatusClearable);

    fw->SetMessageFault(MessageFault::FaultBit, 1);
    Post(1, 8);
    k.RunFor(100us);
    EXPECT_EQ(Regs().Peek(mb::kStatus) & (mb::kStatusFault | mb::kStatusMessageDone), mb::kStatusFault);
    Regs().HostWrite(mb::kStatus, mb::kStatusClearable);

    fw->SetMessageFault(MessageFault::NoAnswer, 1);
    Post(2, 8);
    k.RunFor(1ms);
    EXPECT_EQ(Regs().Peek(mb::kStatus), 0u);

    // Fault switches used up: answered again.
    Post(3, 8);
    Post(4, 8);  // while the one before is being answered
    k.RunFor(100us);
    // Post(4) has since zeroed kDoneUnit and overwritten kPostedUnit, so finding unit 3 shows that
    // the model kept the address from the first doorbell.
    EXPECT_EQ(Regs().Peek(mb::kDoneUnit), fw->RegionOffset() + 10224 + 3 * fm::kUnitBytes);
    EXPECT_EQ(fw->ProtocolErrors(), 1u);
    Post(5, 8, 0, false);  // not marked valid
    k.RunFor(100us);
    EXPECT_EQ(fw->ProtocolErrors(), 2u);
    // Units 0 to 3 count, including the three hit by a fault; the overlapping and the invalid post
    // are protocol errors instead.
    EXPECT_EQ(fw->MessagesReceived(), 4u);

    // A reset drops an answer still on its way.
    Post(6, 8);
    Regs().HostWrite(hardware::reg::kMipsReset, 0x80);
    // Unit 3's done bit is still set. Clearing it after the reset means that a bit seen below
    // could come only from unit 6.
    Regs().HostWrite(mb::kStatus, mb::kStatusClearable);
    k.RunFor(1ms);
    EXPECT_EQ(Regs().Peek(mb::kStatus), 0u);
}

TEST_F(FirmwareModelTest, EventsGoOutOneAtATimeAfterTheHandshake) {
    Make(BoardKind::DualCx2584x);
    Load(ImageKind::Gen2, 64u << 20);
    const std::array<std::uint32_t, 3> payload{1, 2, 3};
    fw->RaiseEvent(14, payload);  // before the firmware runs: waits
    fw->RaiseEvent(12);
    Start();
    k.RunFor(2ms);
    // The handshake is written out here because BootToRunning would send the final acknowledge
    // before the queue could be checked.
    Regs().HostWrite(mb::kEventAck, 4);
    k.RunFor(1ms);
    EXPECT_EQ(Regs().Peek(mb::kEventIndex), 0u);  // not before the host ended its handshake
    Regs().HostWrite(mb::kEventAck, 0);

    // The first queued event goes out within the acknowledge write itself, with no time run in
    // between.
    EXPECT_EQ(Regs().Peek(mb::kEventIndex), 14u);
    EXPECT_EQ(Regs().Peek(mb::kStatus) & mb::kStatusEvent, mb::kStatusEvent);
    const std::uint32_t record = Regs().Peek(mb::kEventRecord);
    EXPECT_GE(record, fw->RecordArea());
    EXPECT_EQ(Mem(record + 0x0C), 14u);
    EXPECT_EQ(Mem(record + 0x10), 0u);
    // The record's word at 0x14 is the address of the payload, whose third word lies 8 bytes in.
    EXPECT_EQ(Mem(Mem(record + 0x14) + 8), 3u);
    // An event counts as waiting until it is acknowledged, so the one already delivered is
    // included.
    EXPECT_EQ(fw->EventsWaiting(), 2u);

    // A wrong number is counted as an error and leaves event 14 outstanding, to be acknowledged
    // properly below.
    Regs().HostWrite(mb::kEventAck, 13);  // not the event raised
    EXPECT_EQ(fw->ProtocolErrors(), 1u);
    // The host's status and the record's address must be in place before the acknowledge, which is
    // when the model records both and sends the next event.
    SetMem(record + 0x10, 1);
    Regs().HostWrite(mb::kEventAckAddress, record);
    Regs().HostWrite(mb::kEventAck, 14);
    EXPECT_EQ(Regs().Peek(mb::kEventIndex), 12u);
    EXPECT_NE(Regs().Peek(mb::kEventRecord), record);
    ASSERT_EQ(fw->EventAcks().size(), 1u);
    EXPECT_EQ(fw->EventAcks()[0].status, 1u);
    EXPECT_TRUE(fw->EventAcks()[0].addressMatched);

    Regs().HostWrite(mb::kEventAck, 12);  // acknowledged without naming the record
    // The last address written was event 14's record, not this one's. The acknowledge is still
    // accepted and empties the queue.
    EXPECT_FALSE(fw->EventAcks()[1].addressMatched);
    EXPECT_EQ(fw->EventsWaiting(), 0u);
    EXPECT_EQ(Regs().Peek(mb::kEventIndex), 0u);
}

}  // namespace

/*
 * Plays the chip's firmware towards the host driver: it checks the downloaded image, goes through
 * the boot handshake, then answers messages and raises events. Mailbox hooks and a write hook on
 * the reset register feed a state machine, and delayed steps scheduled on the chip move it on. A
 * reset or a core stop returns it to Stopped and bumps epoch_, which every delayed step compares
 * with the value it was scheduled under, so work from an abandoned boot does nothing. Messages
 * need only the Running state; events also need the host's final acknowledge and go out one at a
 * time.
 */
#include "hardware/firmware/firmware_model.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace hardware {

namespace {

namespace mb = reg::mailbox;
namespace fm = firmware_mem;

// The host answers boot event 5 with 4, so this acknowledge does not repeat the event's index as
// later ones must.
constexpr std::uint32_t kBootEventAck = 4;
constexpr std::uint32_t kEventBootDone = 5;
constexpr std::uint32_t kEventBootFailed = 7;
constexpr std::size_t kRecentMessages = 256;
// A record offset no host window reaches.
constexpr std::uint32_t kOutsideWindow = 0xFFFFFF00;
constexpr std::uint32_t kGen1RegionAlign = 0x10000;
constexpr std::uint32_t kGen2Region = 0x10000;
// 16 slots of 0x800 bytes make 0x8000.
constexpr std::uint32_t kRecordAreaBytes = fm::kRecordSlots * fm::kRecordSlotBytes;

const std::vector<std::uint8_t>& ExpectedImage(fw_image::ImageKind kind) {
    // Built once on first use and shared by every model; the order must follow ImageKind, whose
    // value is the index.
    static const std::array<std::vector<std::uint8_t>, 3> images = {
        fw_image::BuildImage(fw_image::ImageKind::Gen1),
        fw_image::BuildImage(fw_image::ImageKind::Gen2),
        fw_image::BuildImage(fw_image::ImageKind::Gen2Small),
    };
    return images[static_cast<std::size_t>(kind)];
}

std::uint32_t DefaultGen1RegionOffset() {
    const std::uint32_t end = fw_image::SpecOf(fw_image::ImageKind::Gen1).length;
    // Rounds up to the next 64 KB boundary: 930,976 bytes of image give 15 * 0x10000 = 0xF0000.
    return (end + kGen1RegionAlign - 1) / kGen1RegionAlign * kGen1RegionAlign;
}

}  // namespace

const char* ToString(FirmwareState state) {
    switch (state) {
        case FirmwareState::Stopped:
            return "stopped";
        case FirmwareState::Booting:
            return "booting";
        case FirmwareState::AwaitingBootAck:
            return "awaiting boot acknowledge";
        case FirmwareState::Settling:
            return "settling";
        case FirmwareState::Running:
            return "running";
        case FirmwareState::Failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators, as the switch names each of them.
    return "?";
}

const char* ToString(ImageVerdict verdict) {
    switch (verdict) {
        case ImageVerdict::NotChecked:
            return "not checked";
        case ImageVerdict::Accepted:
            return "accepted";
        case ImageVerdict::WrongIdentification:
            return "wrong identification";
        case ImageVerdict::WrongContent:
            return "wrong content";
        case ImageVerdict::PatchMissing:
            return "patch missing";
    }
    return "?";
}

// Must run before the other methods, which use chip_ without a check. The hooks capture this, so
// the model has to stay in place for as long as the chip can call them.
void FirmwareModel::Attach(ChipModel& chip) {
    chip_ = &chip;
    chip.Mailbox().SetFirmwareHooks(MipsFirmwareHooks{
        .doorbell = [this](std::uint32_t kind) { OnDoorbell(kind); },
        .eventAcknowledged = [this](std::uint32_t index) { OnEventAcknowledged(index); },
        .coresStarted = [this](std::uint32_t) { OnCoresStarted(); },
        .coresStopped = [this](std::uint32_t) { OnCoresStopped(); },
    });
    chip.Registers().AddWriteHook(reg::kMipsReset, [this](const RegisterWrite& w) {
        // Counts only a write that sets the bit in a byte lane it really covers; a partial write
        // elsewhere in the register is no reset.
        if ((w.value & w.lanes & reg::kMipsResetBit) != 0) {
            OnMipsReset();
        }
    });
}

// --- Faults and scripting ------------------------------------------------------------------------------

void FirmwareModel::SetBootFault(BootFault fault, std::uint32_t attempts) {
    ChipLock::Scope scope(chip_->Lock());
    bootFault_ = fault;
    bootFaultAttempts_ = fault == BootFault::None ? 0 : attempts;
}

void FirmwareModel::SetMessageFault(MessageFault fault, std::uint32_t messages) {
    ChipLock::Scope scope(chip_->Lock());
    messageFault_ = fault;
    // Used up only by doorbells that pass OnDoorbell's checks; a refused one leaves the count
    // alone.
    messageFaultCount_ = fault == MessageFault::None ? 0 : messages;
}

void FirmwareModel::SetEventRecordsOutsideWindow(bool outside) {
    ChipLock::Scope scope(chip_->Lock());
    recordsOutside_ = outside;
}

void FirmwareModel::SetResult(std::uint32_t kind, std::uint32_t result) {
    ChipLock::Scope scope(chip_->Lock());
    results_[kind] = result;
}

void FirmwareModel::SetMessageHandler(MessageHandler handler) {
    ChipLock::Scope scope(chip_->Lock());
    handler_ = std::move(handler);
}

// Changes only what the boot event reports. RecordArea keeps to the default region, so event
// records do not move with it.
void FirmwareModel::SetRegion(std::uint32_t offset, std::uint32_t size) {
    ChipLock::Scope scope(chip_->Lock());
    regionOffset_ = offset;
    regionSize_ = size;
}

void FirmwareModel::RaiseEvent(std::uint32_t index, std::span<const std::uint32_t> payload) {
    ChipLock::Scope scope(chip_->Lock());
    // A record slot holds (0x800 - 0x20) / 4 = 504 payload words; anything beyond that is dropped.
    const std::size_t n = std::min<std::size_t>(payload.size(), fm::kRecordPayloadWords);
    events_.push_back(PendingEvent{index, std::vector<std::uint32_t>(payload.begin(), payload.begin() + n)});
    // Sends the event at once if nothing stands in the way; otherwise it stays queued until an
    // acknowledge calls this again.
    DeliverNextEvent();
}

// --- Observations --------------------------------------------------------------------------------------

FirmwareState FirmwareModel::State() const {
    ChipLock::Scope scope(chip_->Lock());
    return state_;
}
ImageVerdict FirmwareModel::LastVerdict() const {
    ChipLock::Scope scope(chip_->Lock());
    return verdict_;
}
// A byte offset into the image after WrongContent and a patch table index after PatchMissing.
// Other verdicts leave the earlier value standing.
std::uint64_t FirmwareModel::FirstMismatch() const {
    ChipLock::Scope scope(chip_->Lock());
    return firstMismatch_;
}
std::uint32_t FirmwareModel::DownloadAttempts() const {
    ChipLock::Scope scope(chip_->Lock());
    return attempts_;
}
std::uint32_t FirmwareModel::Boots() const {
    ChipLock::Scope scope(chip_->Lock());
    return boots_;
}
BootRecord FirmwareModel::LastBoot() const {
    ChipLock::Scope scope(chip_->Lock());
    return boot_;
}
// Includes messages that a fault leaves unanswered, but not doorbells refused as protocol errors.
std::uint64_t FirmwareModel::MessagesReceived() const {
    ChipLock::Scope scope(chip_->Lock());
    return messages_;
}
std::vector<ReceivedMessage> FirmwareModel::RecentMessages() const {
    ChipLock::Scope scope(chip_->Lock());
    return {recent_.begin(), recent_.end()};
}
std::vector<EventAck> FirmwareModel::EventAcks() const {
    ChipLock::Scope scope(chip_->Lock());
    return acks_;
}
std::uint32_t FirmwareModel::ProtocolErrors() const {
    ChipLock::Scope scope(chip_->Lock());
    return protocolErrors_;
}
std::size_t FirmwareModel::EventsWaiting() const {
    ChipLock::Scope scope(chip_->Lock());
    // The outstanding event has already left the queue, so it is added here.
    return events_.size() + (eventOutstanding_ ? 1 : 0);
}

std::uint32_t FirmwareModel::RegionOffset() const {
    if (regionOffset_) {
        return *regionOffset_;
    }
    return chip_->SecondGeneration() ? kGen2Region : DefaultGen1RegionOffset();
}

std::uint32_t FirmwareModel::RegionSize() const {
    if (regionSize_) {
        return *regionSize_;
    }
    if (chip_->SecondGeneration()) {
        return reg::kPageBytes - kGen2Region;
    }
    // On the first generation the region ends where the memory or the frame buffer window ends,
    // whichever comes first. The subtraction below needs both to reach past 0xF0000.
    const std::uint64_t reach =
        std::min<std::uint64_t>(chip_->Memory().Size(), chip_->FrameBuffer().Length());
    return static_cast<std::uint32_t>(reach - DefaultGen1RegionOffset());
}

// Gives 0xE8000 on the first generation, above the image's end at 0xE34A0, and 0x8000 on the
// second, above the patch targets, which the image format keeps below 0x8000.
std::uint32_t FirmwareModel::RecordArea() const {
    // The firmware's own memory just below its default region: past the code on the first generation, in
    // page 0 on the second.
    return (chip_->SecondGeneration() ? kGen2Region : DefaultGen1RegionOffset()) - kRecordAreaBytes;
}

// --- Boot ----------------------------------------------------------------------------------------------

std::uint32_t FirmwareModel::CodeAddress() const {
    return chip_->SecondGeneration() ? reg::kPageBytes : 0;
}

std::uint32_t FirmwareModel::Read(std::uint64_t address) const {
    return chip_->Memory().ReadWord(address);
}

void FirmwareModel::Write(std::uint64_t address, std::uint32_t value) {
    chip_->Memory().WriteWord(address, value);
}

void FirmwareModel::Schedule(base::Duration delay, void (FirmwareModel::*step)(std::uint64_t)) {
    // Copied now, so that a reset before the delay ends makes the step's epoch stale.
    const std::uint64_t epoch = epoch_;
    chip_->ScheduleAfter(delay, [this, step, epoch] { (this->*step)(epoch); });
}

// Begins a new download attempt: drops the handshake and message state of the old boot, chooses
// this attempt's fault and clears the mailbox. Counters, queued events and scripted results
// survive.
void FirmwareModel::OnMipsReset() {
    ++epoch_;
    ++attempts_;
    state_ = FirmwareState::Stopped;
    answering_ = false;
    hostSettled_ = false;
    eventOutstanding_ = false;  // raised to a firmware that is gone; queued ones wait for the next boot
    currentBootFault_ = BootFault::None;
    // With a count of 2, the next two resets carry the fault and the third does not; kAlways is
    // never counted down.
    if (bootFaultAttempts_ > 0) {
        currentBootFault_ = bootFault_;
        if (bootFaultAttempts_ != kAlways) {
            --bootFaultAttempts_;
        }
    }
    const bool wantReadFault = currentBootFault_ == BootFault::WrongReadBack;
    // The memory is told only when the need changes, so the flipped bit is armed by a faulty
    // attempt and taken away by the first reset that does not want it.
    if (wantReadFault != readFaultArmed_) {
        chip_->Memory().SetReadFault(fm::kCoreKhz, wantReadFault ? 1u : 0u);
        readFaultArmed_ = wantReadFault;
    }
    // Clears what the earlier boot reported, so that the host cannot take an old event or
    // completion for a new one.
    RegisterFile& regs = chip_->Registers();
    for (std::uint32_t r :
         {mb::kEventIndex, mb::kEventRecord, mb::kRegionSize, mb::kDoneKind, mb::kDoneUnit}) {
        regs.Poke(r, 0);
    }
}

void FirmwareModel::OnCoresStarted() {
    // A repeated start must not schedule a second answer, and after Failed only a reset or a core
    // stop makes a new start possible.
    if (state_ != FirmwareState::Stopped) {
        return;
    }
    state_ = FirmwareState::Booting;
    Schedule(config_.answerDelay, &FirmwareModel::OnAnswerTime);
}

// Unlike a reset, this neither counts an attempt nor picks a new boot fault, and it leaves the
// mailbox registers as they are. Starting the cores again checks the image under the same fault.
void FirmwareModel::OnCoresStopped() {
    ++epoch_;
    state_ = FirmwareState::Stopped;
    answering_ = false;
    hostSettled_ = false;
    eventOutstanding_ = false;
}

// Goes from cheap to costly: identification words, generation, image size, every byte, then the
// patches. The kind is stored only once identification has passed, so a WrongIdentification leaves
// the caller's value untouched.
ImageVerdict FirmwareModel::CheckImage(fw_image::ImageKind* kind) {
    const std::uint32_t code = CodeAddress();
    const std::uint32_t w256 = Read(code + fw_image::kIdentOffset0);
    const std::uint32_t w260 = Read(code + fw_image::kIdentOffset1);
    const auto spec =
        std::find_if(fw_image::kImages.begin(), fw_image::kImages.end(),
                     [&](const fw_image::ImageSpec& s) { return s.word256 == w256 && s.word260 == w260; });
    if (spec == fw_image::kImages.end()) {
        return ImageVerdict::WrongIdentification;
    }
    const bool gen1Image = spec->kind == fw_image::ImageKind::Gen1;
    // Equal means a mismatch: a first-generation image on a second-generation chip, or the
    // reverse.
    if (gen1Image == chip_->SecondGeneration()) {
        return ImageVerdict::WrongIdentification;
    }
    // Works both ways: 16 MB in the boot block demands the small image, and any other size demands
    // the full one.
    if (!gen1Image &&
        (spec->kind == fw_image::ImageKind::Gen2Small) != (Read(fm::kDramSize) == fm::kSmallDramBytes)) {
        return ImageVerdict::WrongIdentification;
    }
    *kind = spec->kind;

    const std::vector<std::uint8_t>& expected = ExpectedImage(spec->kind);
    std::vector<std::uint8_t> got(expected.size());
    // A range the memory cannot supply counts as a mismatch at byte 0.
    if (!chip_->Memory().Read(code, got)) {
        firstMismatch_ = 0;
        return ImageVerdict::WrongContent;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::uint64_t address = code + i;
        // Matters only on the first generation, where the code starts at address 0. The
        // identification words at 256 and 260 lie outside the gap and are still compared.
        if (address >= fm::kBootBlock && address < fm::kBootBlockEnd) {
            continue;  // the host's boot block lies over the image's header
        }
        if (got[i] != expected[i]) {
            firstMismatch_ = i;
            return ImageVerdict::WrongContent;
        }
    }
    for (std::uint32_t i = 0; i < spec->patchCount; ++i) {
        const fw_image::PatchEntry p = fw_image::PatchOf(*spec, i);
        // Entry 2 has target 0x1000 + 2 * 0x40 = 0x1080: its words must stand at 0x1084, 0x1088
        // and 0x108C, with zero at 0x1080. First-generation images have no patches, so the loop
        // does not run for them.
        if (Read(p.target + 4) != p.word1 || Read(p.target + 8) != p.word2 ||
            Read(p.target + 12) != p.word3 || Read(p.target) != 0) {
            firstMismatch_ = i;
            return ImageVerdict::PatchMissing;
        }
    }
    return ImageVerdict::Accepted;
}

void FirmwareModel::OnAnswerTime(std::uint64_t epoch) {
    // With NoAnswer the state stays Booting and the image is never checked, so the last verdict is
    // that of an earlier attempt.
    if (epoch != epoch_ || currentBootFault_ == BootFault::NoAnswer) {
        return;
    }
    verdict_ = CheckImage(&image_);
    // Written for a refused image too; the host learns of the refusal from the event index, not
    // from a missing answer.
    Write(fm::kAnswer, config_.answerWord);
    if (verdict_ != ImageVerdict::Accepted) {
        chip_->Registers().Poke(mb::kEventIndex, kEventBootFailed);
        state_ = FirmwareState::Failed;
        return;
    }
    Schedule(config_.bootEventDelay, &FirmwareModel::OnBootEventTime);
}

void FirmwareModel::OnBootEventTime(std::uint64_t epoch) {
    if (epoch != epoch_ || currentBootFault_ == BootFault::NoBootEvent) {
        return;
    }
    RegisterFile& regs = chip_->Registers();
    // This register carries the region's offset during boot and event record offsets later. Both
    // region values are in place before the index announces them, and no host status bit is raised
    // for the boot event.
    regs.Poke(mb::kEventRecord, RegionOffset());
    regs.Poke(mb::kRegionSize, RegionSize());
    regs.Poke(mb::kEventIndex, kEventBootDone);
    state_ = FirmwareState::AwaitingBootAck;
}

void FirmwareModel::ReadBootBlock(fw_image::ImageKind image) {
    // Starts from an empty record so that nothing remains from the boot before.
    boot_ = BootRecord{};
    boot_.image = image;
    boot_.clockMode = Read(fm::kClockMode);
    boot_.coreKhz = Read(fm::kCoreKhz);
    boot_.dramSize = Read(fm::kDramSize);
    boot_.registerBus = Read(fm::kRegisterBus);
    auto group = [this](std::uint32_t flag,
                        std::uint32_t words) -> std::optional<std::array<std::uint32_t, 6>> {
        // Only a flag of exactly 1 marks the group as present.
        if (Read(flag) != 1) {
            return std::nullopt;
        }
        std::array<std::uint32_t, 6> g{};
        // Six words fill 24 bytes: group A runs from 0x50 up to group B's flag at 0x68, and group
        // B from 0x6C to the end of the boot block at 0x84.
        for (std::uint32_t i = 0; i < g.size(); ++i) {
            g[i] = Read(words + 4 * i);
        }
        return g;
    };
    boot_.groupA = group(fm::kGroupAFlag, fm::kGroupA);
    boot_.groupB = group(fm::kGroupBFlag, fm::kGroupB);
}

void FirmwareModel::OnSettleTime(std::uint64_t epoch) {
    if (epoch != epoch_) {
        return;
    }
    if (currentBootFault_ == BootFault::BootFailedEvent) {
        chip_->Registers().Poke(mb::kEventIndex, kEventBootFailed);
        state_ = FirmwareState::Failed;
        return;
    }
    // Clearing the index ends the firmware's side of the handshake. Messages are accepted from
    // here on, while events still wait for the host to acknowledge with 0.
    chip_->Registers().Poke(mb::kEventIndex, 0);
    state_ = FirmwareState::Running;
    ++boots_;
}

// --- Events --------------------------------------------------------------------------------------------

void FirmwareModel::OnEventAcknowledged(std::uint32_t index) {
    if (state_ == FirmwareState::AwaitingBootAck) {
        if (index != kBootEventAck) {
            ++protocolErrors_;
            return;
        }
        // The boot block is read only now, so the host's values count as they stand at its
        // acknowledge.
        ReadBootBlock(image_);
        state_ = FirmwareState::Settling;
        Schedule(config_.settleDelay, &FirmwareModel::OnSettleTime);
        return;
    }
    if (state_ != FirmwareState::Running) {
        return;
    }
    // Until the 0 arrives, other values are passed over without an error.
    if (!hostSettled_) {
        // The host's acknowledge that ends its boot handshake: from now on events go out.
        if (index == 0) {
            hostSettled_ = true;
            DeliverNextEvent();
        }
        return;
    }
    if (!eventOutstanding_ || index != outstandingIndex_) {
        ++protocolErrors_;
        return;
    }
    RegisterFile& regs = chip_->Registers();
    EventAck ack;
    ack.index = index;
    ack.recordOffset = outstandingRecord_;
    ack.status = Read(outstandingRecord_ + 0x10);
    // Compares with the offset the host was told, which may be the one outside its window, not
    // with the record's real place. It has to happen before DeliverNextEvent overwrites the
    // register.
    ack.addressMatched = regs.Peek(mb::kEventAckAddress) == regs.Peek(mb::kEventRecord);
    acks_.push_back(ack);
    eventOutstanding_ = false;
    regs.Poke(mb::kEventIndex, 0);
    DeliverNextEvent();
}

// Safe to call at any time: it returns unless the firmware runs, the handshake is over, no event
// is outstanding and one is queued.
void FirmwareModel::DeliverNextEvent() {
    if (state_ != FirmwareState::Running || !hostSettled_ || eventOutstanding_ || events_.empty()) {
        return;
    }
    PendingEvent ev = std::move(events_.front());
    events_.pop_front();
    // Slots are used in turn, so a record stays intact until the sixteenth delivery after it. The
    // counter goes on across resets.
    const std::uint32_t record = RecordArea() + fm::kRecordSlotBytes * (nextRecordSlot_++ % fm::kRecordSlots);
    Write(record + 0x00, 0);
    Write(record + 0x04, 0);
    Write(record + 0x08, 0);
    Write(record + 0x0C, ev.index);
    Write(record + 0x10, 0);
    Write(record + 0x14, record + fm::kRecordPayload);
    for (std::size_t i = 0; i < ev.payload.size(); ++i) {
        Write(record + fm::kRecordPayload + 4 * i, ev.payload[i]);
    }
    RegisterFile& regs = chip_->Registers();
    // The record itself is always written to its real place; only the offset given to the host
    // changes, and outstandingRecord_ keeps the real one for reading the status back.
    regs.Poke(mb::kEventRecord, recordsOutside_ ? kOutsideWindow : record);
    regs.Poke(mb::kEventIndex, ev.index);
    outstandingRecord_ = record;
    outstandingIndex_ = ev.index;
    eventOutstanding_ = true;
    // Raised last, so the host finds the record, its offset and the index ready.
    chip_->Mailbox().RaiseHostStatus(mb::kStatusEvent);
}

// --- Messages ------------------------------------------------------------------------------------------

void FirmwareModel::OnDoorbell(std::uint32_t kind) {
    // A doorbell during an answer is refused without disturbing the message already being
    // answered.
    if (state_ != FirmwareState::Running || answering_) {
        ++protocolErrors_;
        return;
    }
    const std::uint32_t unit = chip_->Registers().Peek(mb::kPostedUnit);
    ReceivedMessage m;
    m.kind = kind;
    m.unitAddress = unit;
    m.unitIndex = Read(unit + 0x1C);
    m.payloadAddress = Read(unit + 0x14);
    // The unit must be marked valid with 1, repeat the doorbell's kind, and have its payload
    // either absent or directly behind its 0x24-byte header.
    if (Read(unit + 0x08) != 1 || Read(unit + 0x0C) != kind ||
        (m.payloadAddress != 0 && m.payloadAddress != unit + fm::kUnitPayload)) {
        ++protocolErrors_;
        return;
    }
    if (m.payloadAddress != 0) {
        // The host gives no length here, so the whole area is taken: (1392 - 36) / 4 = 339 words.
        m.payload.resize(fm::kUnitPayloadWords);
        std::vector<std::uint8_t> bytes(fm::kUnitPayloadWords * 4);
        chip_->Memory().Read(m.payloadAddress, bytes);
        std::memcpy(m.payload.data(), bytes.data(), bytes.size());
    }
    // The handler decides first, then the result scripted for the kind, then 1. It runs at the
    // doorbell, before the latency, and even for a message whose answer a fault will suppress.
    std::optional<std::uint32_t> result = handler_ ? handler_(m) : std::nullopt;
    if (!result) {
        const auto it = results_.find(kind);
        result = it != results_.end() ? it->second : 1;
    }
    m.result = *result;
    MessageFault fault = MessageFault::None;
    if (messageFaultCount_ > 0) {
        fault = messageFault_;
        if (messageFaultCount_ != kAlways) {
            --messageFaultCount_;
        }
    }
    ++messages_;
    recent_.push_back(std::move(m));
    if (recent_.size() > kRecentMessages) {
        recent_.pop_front();
    }
    // Returns before answering_ is set, so the next doorbell is accepted although this one never
    // completes.
    if (fault == MessageFault::NoAnswer) {
        return;
    }
    answering_ = true;
    const std::uint64_t epoch = epoch_;
    const std::uint32_t answer = *result;
    chip_->ScheduleAfter(config_.messageLatency, [this, epoch, unit, kind, answer, fault] {
        Answer(epoch, unit, kind, answer, fault);
    });
}

void FirmwareModel::Answer(std::uint64_t epoch, std::uint32_t unit, std::uint32_t kind, std::uint32_t result,
                           MessageFault fault) {
    // A reset or stop has already cleared answering_, and a newer boot may have set it again, so a
    // stale answer must leave it alone.
    if (epoch != epoch_) {
        return;
    }
    answering_ = false;
    // The unit keeps its valid mark and gets no result, and the completion registers stay
    // unchanged.
    if (fault == MessageFault::FaultBit) {
        chip_->Mailbox().RaiseHostStatus(mb::kStatusFault);
        return;
    }
    std::uint32_t done = unit;
    // Names the unit 1392 bytes further on and leaves the posted one as the host wrote it.
    if (fault == MessageFault::WrongUnit) {
        done = unit + fm::kUnitBytes;
    } else {
        Write(unit + 0x10, result);
        // Clears the valid mark once the result is in place, handing the unit back to the host.
        Write(unit + 0x08, 0);
    }
    RegisterFile& regs = chip_->Registers();
    regs.Poke(mb::kDoneKind, kind);
    regs.Poke(mb::kDoneUnit, done);
    chip_->Mailbox().RaiseHostStatus(mb::kStatusMessageDone);
}

}  // namespace hardware

#pragma once
// The MIPS firmware of the simulated chip, as an engine model: what the driver's firmware start, message ring
// and event path expect of the chip. Installed into a chip with
//   auto& fw = card.Chip().Install<hardware::FirmwareModel>();
// (simulated_card.h installs it with every other engine model).
//
// What the model guarantees:
//  - Boot: a MIPS reset (0x080 bit 7) stops it and starts a download attempt. When the cores are released
//    (mips_mailbox.h), after `answerDelay` it checks the image in chip memory (first generation at chip
//    address 0, second at 1 MB): identification words, every byte against the synthetic image
//    (firmware_image_format.h; the boot block 0x20..0x83 excepted), on second-generation chips every patch of
//    the image's table applied in page 0 (words 1-3 at target + 4.., 0 at target), and the small image
//    exactly when the boot block gives 16 MB. It then writes its answer word into boot block 0x00. A rejected
//    image raises event 7 in 0x3028 and never event 5.
//  - After `bootEventDelay` it reports its free region in 0x3040/0x3044 and raises boot event 5 in 0x3028.
//    On the host's acknowledge (0x3024 := 4) it reads the boot block (clock mode, core kHz, DRAM size,
//    register window, option groups) and after `settleDelay` clears 0x3028 and runs. Events go out only
//    after the host's acknowledge that ends its handshake (0x3024 := 0).
//  - Messages (running only): a doorbell (0x3020) takes the unit at 0x3030, which must be valid and of the
//    doorbell's kind; after `messageLatency` the model writes the result word (a scripted result per kind,
//    or the message handler's, default 1), sets 0x302C := kind, 0x3048 := unit and raises message done
//    (0x30E0 bit 1). One message at a time: a doorbell while one is being answered is a protocol error.
//  - Events (running only): RaiseEvent writes a record (0x0C index, 0x10 status 0, 0x14 payload offset, the
//    payload behind it) into the firmware's own memory, sets 0x3040 := record, 0x3028 := index and raises
//    0x30E0 bit 0. The next event waits for the host's acknowledge (0x3024 := index), which the model keeps
//    with the status the host wrote and whether 0x3038 named the record.
// Fault switches: boot faults for a number of download attempts (no answer, wrong boot-block read-back, no
// event 5, event 7 after the acknowledge), message faults for a number of messages (no answer, completion
// for the wrong unit, the fault bit instead of an answer), and event records placed outside the host's
// window.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"
#include "hardware/firmware/firmware_image_format.h"
#include "platform/base/clock.h"

namespace hardware {

namespace firmware_mem {
inline constexpr std::uint32_t kBootBlock = 0x20;
inline constexpr std::uint32_t kBootBlockEnd = 0x84;
inline constexpr std::uint32_t kAnswer = kBootBlock + 0x00;
inline constexpr std::uint32_t kRegisterBus = kBootBlock + 0x08;
inline constexpr std::uint32_t kClockMode = kBootBlock + 0x20;
inline constexpr std::uint32_t kCoreKhz = kBootBlock + 0x24;
inline constexpr std::uint32_t kDramSize = kBootBlock + 0x28;
inline constexpr std::uint32_t kGroupAFlag = kBootBlock + 0x2C;
inline constexpr std::uint32_t kGroupA = kBootBlock + 0x30;
inline constexpr std::uint32_t kGroupBFlag = kBootBlock + 0x48;
inline constexpr std::uint32_t kGroupB = kBootBlock + 0x4C;
inline constexpr std::uint32_t kUnitBytes = 1392;
inline constexpr std::uint32_t kUnitPayload = 0x24;
inline constexpr std::uint32_t kUnitPayloadWords = (kUnitBytes - kUnitPayload) / 4;
inline constexpr std::uint32_t kRecordSlots = 16;
inline constexpr std::uint32_t kRecordSlotBytes = 0x800;
inline constexpr std::uint32_t kRecordPayload = 0x20;
inline constexpr std::uint32_t kRecordPayloadWords = (kRecordSlotBytes - kRecordPayload) / 4;
inline constexpr std::uint32_t kSmallDramBytes = 0x1000000;
}  // namespace firmware_mem

enum class BootFault : std::uint8_t {
    None,
    NoAnswer,         // the answer word is never written
    WrongReadBack,    // boot block 0x24 reads back with bit 0 flipped
    NoBootEvent,      // answers, but never raises event 5
    BootFailedEvent,  // event 7 after the host acknowledged event 5, instead of settling
};

enum class MessageFault : std::uint8_t {
    None,
    NoAnswer,   // the doorbell is taken and never answered
    WrongUnit,  // the completion names the next unit, not the posted one
    FaultBit,   // 0x30E0 bit 31 instead of an answer
};

enum class FirmwareState : std::uint8_t { Stopped, Booting, AwaitingBootAck, Settling, Running, Failed };

enum class ImageVerdict : std::uint8_t {
    NotChecked,
    Accepted,
    WrongIdentification,  // unknown words, another generation's image, or the wrong size for the DRAM
    WrongContent,         // a byte differs from the image (firstMismatch)
    PatchMissing,         // a patch of the table is not in page 0 (firstMismatch: the entry)
};

const char* ToString(FirmwareState state);
const char* ToString(ImageVerdict verdict);

struct FirmwareModelConfig {
    base::Duration answerDelay = std::chrono::microseconds(200);
    base::Duration bootEventDelay = std::chrono::microseconds(300);
    base::Duration settleDelay = std::chrono::microseconds(100);
    base::Duration messageLatency = std::chrono::microseconds(20);
    std::uint32_t answerWord = 0x00020311;
};

struct ReceivedMessage {
    std::uint32_t kind = 0;
    std::uint32_t unitAddress = 0;
    std::uint32_t unitIndex = 0;
    std::uint32_t payloadAddress = 0;    // 0: posted without payload
    std::vector<std::uint32_t> payload;  // the whole payload area, when there is one
    std::uint32_t result = 0;            // what the model answered (when it answered)
};

struct EventAck {
    std::uint32_t index = 0;
    std::uint32_t status = 0;  // record word 0x10 as the host left it
    std::uint32_t recordOffset = 0;
    bool addressMatched = false;  // 0x3038 named the record
};

struct BootRecord {
    std::uint32_t clockMode = 0;
    std::uint32_t coreKhz = 0;
    std::uint32_t dramSize = 0;
    std::uint32_t registerBus = 0;
    std::optional<std::array<std::uint32_t, 6>> groupA;
    std::optional<std::array<std::uint32_t, 6>> groupB;
    fw_image::ImageKind image = fw_image::ImageKind::Gen1;
};

class FirmwareModel final : public ChipEngine {
  public:
    static constexpr std::uint32_t kAlways = std::numeric_limits<std::uint32_t>::max();
    // The message handler's answer for a message; nullopt takes the scripted result of its kind.
    using MessageHandler = std::function<std::optional<std::uint32_t>(const ReceivedMessage& message)>;

    explicit FirmwareModel(const FirmwareModelConfig& config = {}) : config_(config) {}

    void Attach(ChipModel& chip) override;

    // Faults. A boot fault holds for the next `attempts` downloads (MIPS resets), a message fault for the
    // next `messages` doorbells.
    void SetBootFault(BootFault fault, std::uint32_t attempts = kAlways);
    void SetMessageFault(MessageFault fault, std::uint32_t messages = kAlways);
    void SetEventRecordsOutsideWindow(bool outside);

    // Scripted answers.
    void SetResult(std::uint32_t kind, std::uint32_t result);
    void SetMessageHandler(MessageHandler handler);
    // The free region the boot reports (default: after the code on the first generation, page 0 above the
    // firmware's own data on the second).
    void SetRegion(std::uint32_t offset, std::uint32_t size);

    // Raises an event with a payload of up to 504 words; queued while another waits for its acknowledge or
    // the firmware is not running.
    void RaiseEvent(std::uint32_t index, std::span<const std::uint32_t> payload = {});

    // What happened.
    FirmwareState State() const;
    ImageVerdict LastVerdict() const;
    std::uint64_t FirstMismatch() const;
    std::uint32_t DownloadAttempts() const;
    std::uint32_t Boots() const;  // handshakes that reached Running
    BootRecord LastBoot() const;
    std::uint64_t MessagesReceived() const;
    std::vector<ReceivedMessage> RecentMessages() const;  // the last 256
    std::vector<EventAck> EventAcks() const;
    std::uint32_t ProtocolErrors() const;
    std::size_t EventsWaiting() const;  // queued or raised and not yet acknowledged
    std::uint32_t RegionOffset() const;
    std::uint32_t RegionSize() const;
    std::uint32_t RecordArea() const;

  private:
    struct PendingEvent {
        std::uint32_t index;
        std::vector<std::uint32_t> payload;
    };

    void OnMipsReset();
    void OnCoresStarted();
    void OnCoresStopped();
    void OnAnswerTime(std::uint64_t epoch);
    void OnBootEventTime(std::uint64_t epoch);
    void OnSettleTime(std::uint64_t epoch);
    void OnEventAcknowledged(std::uint32_t index);
    void OnDoorbell(std::uint32_t kind);
    void Answer(std::uint64_t epoch, std::uint32_t unit, std::uint32_t kind, std::uint32_t result,
                MessageFault fault);
    void DeliverNextEvent();
    ImageVerdict CheckImage(fw_image::ImageKind* kind);
    void ReadBootBlock(fw_image::ImageKind image);
    void Schedule(base::Duration delay, void (FirmwareModel::*step)(std::uint64_t));
    std::uint32_t CodeAddress() const;
    std::uint32_t Read(std::uint64_t address) const;
    void Write(std::uint64_t address, std::uint32_t value);

    FirmwareModelConfig config_;
    ChipModel* chip_ = nullptr;
    std::uint64_t epoch_ = 0;  // bumped by every reset: steps of an earlier boot do nothing
    FirmwareState state_ = FirmwareState::Stopped;
    ImageVerdict verdict_ = ImageVerdict::NotChecked;
    std::uint64_t firstMismatch_ = 0;
    fw_image::ImageKind image_ = fw_image::ImageKind::Gen1;

    BootFault bootFault_ = BootFault::None;
    std::uint32_t bootFaultAttempts_ = 0;
    BootFault currentBootFault_ = BootFault::None;
    bool readFaultArmed_ = false;
    MessageFault messageFault_ = MessageFault::None;
    std::uint32_t messageFaultCount_ = 0;
    bool recordsOutside_ = false;

    std::map<std::uint32_t, std::uint32_t> results_;
    MessageHandler handler_;
    std::optional<std::uint32_t> regionOffset_;
    std::optional<std::uint32_t> regionSize_;

    std::uint32_t attempts_ = 0;
    std::uint32_t boots_ = 0;
    BootRecord boot_;
    bool answering_ = false;
    std::uint64_t messages_ = 0;
    std::deque<ReceivedMessage> recent_;
    std::uint32_t protocolErrors_ = 0;

    std::deque<PendingEvent> events_;
    bool hostSettled_ = false;  // the host acknowledged the end of its handshake
    bool eventOutstanding_ = false;
    std::uint32_t outstandingIndex_ = 0;
    std::uint32_t outstandingRecord_ = 0;
    std::uint32_t nextRecordSlot_ = 0;
    std::vector<EventAck> acks_;
};

}  // namespace hardware

/*
 * Describes the commands as constant data, so that a dispatcher can check a parameter block before
 * anything reads it. FindCommand turns a code into its row, the row names the owner to route to,
 * and RequiredSlots works out from the row and the client's slots which of them must not be null.
 * IsSupportedCode answers from a separate list of ranges, so a new row does not become supported
 * by itself. The rows must stay in ascending order of code, because the look-up is a binary
 * search. Nothing here changes at run time, so the functions need no lock.
 */
#include "adapter/command_table.h"

#include <algorithm>
#include <array>

#include "adapter/interface/nuvra_adapter_commands.h"

namespace nuvra {
namespace {

// Masks for the first four slots, made to be joined with |, so P0 | P2 stands for slots 0 and 2.
// Rows that need higher slots call Slot or Slots directly. The masks are 16 bits wide, which
// limits how many slots a row can describe.
constexpr std::uint16_t P0 = Slot(0), P1 = Slot(1), P2 = Slot(2), P3 = Slot(3);
// An empty column. A row with None in both reads and writes requires no slot at all: that fits
// commands without parameters, such as RESET_MIXER, and also SET_CALLBACK, whose slot may be null
// and so must not be demanded.
constexpr std::uint16_t None = 0;

using O = Owner;

// reads, writes, may be null. A slot pointing at a record the owner reads and fills is in both.
constexpr CommandRow kRows[] = {
    {NUVRA_CMD_QUERY_SUPPORT, "QUERY_SUPPORT", O::Adapter, P0, None, None},
    {NUVRA_CMD_GET_ADAPTER_INFO, "GET_ADAPTER_INFO", O::Adapter, None, P0, None},
    {NUVRA_CMD_GET_DECODER_STATUS, "GET_DECODER_STATUS", O::DecoderStatus, None, P0 | P1, None},
    {NUVRA_CMD_GET_SIGNAL_STATE, "GET_SIGNAL_STATE", O::DecoderStatus, None, P0, P0},
    {NUVRA_CMD_GET_TUNER_STATUS, "GET_TUNER_STATUS", O::IicAccess, None, P0, None},
    // The slot value itself is the callback; null unregisters it.
    {NUVRA_CMD_SET_CALLBACK, "SET_CALLBACK", O::Notifier, None, None, None},
    {NUVRA_CMD_GET_CALLBACK, "GET_CALLBACK", O::Notifier, None, P0, None},
    {NUVRA_CMD_SET_NOTIFY, "SET_NOTIFY", O::Notifier, P0, None, None},
    {NUVRA_CMD_GET_NOTIFY, "GET_NOTIFY", O::Notifier, None, P0, None},
    {NUVRA_CMD_SET_MONITOR, "SET_MONITOR", O::Monitor, P0, None, None},
    {NUVRA_CMD_GET_MONITOR, "GET_MONITOR", O::Monitor, None, P0, None},
    {NUVRA_CMD_SET_MONITOR_PERIOD, "SET_MONITOR_PERIOD", O::Monitor, P0 | P1, None, None},
    {NUVRA_CMD_GET_MONITOR_PERIOD, "GET_MONITOR_PERIOD", O::Monitor, P0, P1, None},
    {NUVRA_CMD_GET_BRANCH_STATE, "GET_BRANCH_STATE", O::GraphManager, P0 | P1, P2, None},
    {NUVRA_CMD_GET_TYPE_STATE, "GET_TYPE_STATE", O::GraphManager, P0, P1, None},
    {NUVRA_CMD_GET_GRAPH_STATE, "GET_GRAPH_STATE", O::GraphManager, P0, P1, None},
    {NUVRA_CMD_QUERY_STATE, "QUERY_STATE", O::GraphManager, P0 | P1 | P2, P3, None},
    {NUVRA_CMD_GET_BRANCH, "GET_BRANCH", O::GraphManager, P0, P1 | P2, None},
    {NUVRA_CMD_SET_BRANCH, "SET_BRANCH", O::GraphManager, P0 | P1 | P2, None, None},
    {NUVRA_CMD_REMOVE_BRANCHES, "REMOVE_BRANCHES", O::GraphManager, P0 | P1, None, None},
    {NUVRA_CMD_SET_GRAPH_STATE, "SET_GRAPH_STATE", O::GraphManager, P0 | P1, None, None},
    {NUVRA_CMD_CONTROL, "CONTROL", O::GraphManager, P0 | P1 | P2 | P3, None, None},
    {NUVRA_CMD_SET_ALL_STATE, "SET_ALL_STATE", O::GraphManager, P0, None, None},
    {NUVRA_CMD_SET_STREAMS, "SET_STREAMS", O::Settings, P0 | P1, None, None},
    {NUVRA_CMD_GET_STREAMS, "GET_STREAMS", O::Settings, None, P0 | P1, None},
    {NUVRA_CMD_SET_VIDEO_TRANSFORM, "SET_VIDEO_TRANSFORM", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_VIDEO_TRANSFORM, "GET_VIDEO_TRANSFORM", O::Settings, None, P0, None},
    {NUVRA_CMD_SET_VIDEO_RENDERER, "SET_VIDEO_RENDERER", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_VIDEO_RENDERER, "GET_VIDEO_RENDERER", O::Settings, None, P0, None},
    {NUVRA_CMD_SET_AUDIO_RENDERER, "SET_AUDIO_RENDERER", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_AUDIO_RENDERER, "GET_AUDIO_RENDERER", O::Settings, None, P0, None},
    {NUVRA_CMD_SET_TEE_KIND, "SET_TEE_KIND", O::Settings, P0 | P1, None, None},
    {NUVRA_CMD_GET_TEE_KIND, "GET_TEE_KIND", O::Settings, None, P0 | P1, None},
    {NUVRA_CMD_SET_VIDEO_SIZE, "SET_VIDEO_SIZE", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_VIDEO_SIZE, "GET_VIDEO_SIZE", O::Settings, None, P0, None},
    {NUVRA_CMD_SET_OWNER_WINDOW, "SET_OWNER_WINDOW", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_OWNER_WINDOW, "GET_OWNER_WINDOW", O::Settings, None, P0, None},
    {NUVRA_CMD_NOP_515, "NOP_515", O::Adapter, None, None, None},
    {NUVRA_CMD_SET_TUNER_MODE, "SET_TUNER_MODE", O::Tuner, P0, None, None},
    {NUVRA_CMD_GET_TUNER_MODE, "GET_TUNER_MODE", O::Tuner, None, P0, None},
    {NUVRA_CMD_SET_TUNER_INPUT, "SET_TUNER_INPUT", O::Tuner, P0, None, None},
    {NUVRA_CMD_GET_TUNER_INPUT, "GET_TUNER_INPUT", O::Tuner, None, P0, None},
    {NUVRA_CMD_SET_VIDEO_STANDARD, "SET_VIDEO_STANDARD", O::VideoWindow, P0, None, None},
    {NUVRA_CMD_GET_TUNER_STANDARD, "GET_TUNER_STANDARD", O::Tuner, None, P0, None},
    {NUVRA_CMD_SET_COUNTRY, "SET_COUNTRY", O::Tuner, P0, None, None},
    {NUVRA_CMD_GET_COUNTRY, "GET_COUNTRY", O::Tuner, None, P0, None},
    {NUVRA_CMD_GET_SIGNAL, "GET_SIGNAL", O::Tuner, None, P0, None},
    {NUVRA_CMD_GET_CHANNEL_RANGE, "GET_CHANNEL_RANGE", O::Tuner, None, P0 | P1, None},
    {NUVRA_CMD_SET_FREQUENCY, "SET_FREQUENCY", O::Tuner, P0, None, None},
    {NUVRA_CMD_GET_FREQUENCY, "GET_FREQUENCY", O::Tuner, None, P0, None},
    {NUVRA_CMD_SET_CHANNEL, "SET_CHANNEL", O::Tuner, P0, None, None},
    {NUVRA_CMD_GET_CHANNEL, "GET_CHANNEL", O::Tuner, None, P0, None},
    {NUVRA_CMD_SET_VIDEO_INPUT, "SET_VIDEO_INPUT", O::Adapter, P0, None, None},
    {NUVRA_CMD_GET_VIDEO_INPUT, "GET_VIDEO_INPUT", O::Adapter, None, P0, None},
    {NUVRA_CMD_SET_VIDEO_STANDARD_2, "SET_VIDEO_STANDARD_2", O::VideoWindow, P0, None, None},
    {NUVRA_CMD_GET_DETECTED_STANDARD, "GET_DETECTED_STANDARD", O::DecoderStatus, None, P0, None},
    {NUVRA_CMD_SET_PROCAMP, "SET_PROCAMP", O::VideoWindow, P0 | P1, None, None},
    {NUVRA_CMD_GET_PROCAMP, "GET_PROCAMP", O::VideoWindow, P0, P1, None},
    {NUVRA_CMD_GET_PROCAMP_DEFAULT, "GET_PROCAMP_DEFAULT", O::VideoWindow, P0, P1, None},
    {NUVRA_CMD_SET_VIDEO_PROCESS, "SET_VIDEO_PROCESS", O::VideoWindow, P0, None, None},
    {NUVRA_CMD_GET_VIDEO_PROCESS, "GET_VIDEO_PROCESS", O::VideoWindow, None, P0, None},
    {NUVRA_CMD_SET_VIDEO_PROCESS_MODE, "SET_VIDEO_PROCESS_MODE", O::VideoWindow, P0, None, None},
    {NUVRA_CMD_GET_VIDEO_PROCESS_MODE, "GET_VIDEO_PROCESS_MODE", O::VideoWindow, None, P0, None},
    {NUVRA_CMD_SET_ASPECT, "SET_ASPECT", O::VideoWindow, P0, None, None},
    {NUVRA_CMD_GET_ASPECT, "GET_ASPECT", O::VideoWindow, None, P0, None},
    {NUVRA_CMD_FIT_VIDEO, "FIT_VIDEO", O::VideoWindow, P0 | P1, None, None},
    {NUVRA_CMD_SET_FULLSCREEN, "SET_FULLSCREEN", O::VideoWindow, P0, None, None},
    {NUVRA_CMD_GET_SIZE_INFO, "GET_SIZE_INFO", O::GraphHelper, P0, P0, None},
    {NUVRA_CMD_SET_AUDIO_INPUT, "SET_AUDIO_INPUT", O::Audio, P0, None, None},
    {NUVRA_CMD_GET_AUDIO_INPUT, "GET_AUDIO_INPUT", O::Audio, None, P0, None},
    {NUVRA_CMD_SET_AUDIO_PATH, "SET_AUDIO_PATH", O::Audio, P0 | P1, None, None},
    {NUVRA_CMD_GET_AUDIO_PATH, "GET_AUDIO_PATH", O::Audio, None, P0, None},
    {NUVRA_CMD_RESET_MIXER, "RESET_MIXER", O::Audio, None, None, None},
    {NUVRA_CMD_SET_AUDIO_LEVEL, "SET_AUDIO_LEVEL", O::Audio, P0 | P1, None, None},
    {NUVRA_CMD_GET_AUDIO_LEVEL, "GET_AUDIO_LEVEL", O::Audio, P0, P1, None},
    {NUVRA_CMD_SET_MUTE, "SET_MUTE", O::Audio, P0, None, None},
    {NUVRA_CMD_GET_MUTE, "GET_MUTE", O::Audio, None, P0, None},
    {NUVRA_CMD_GET_TVAUDIO_CAPS, "GET_TVAUDIO_CAPS", O::Audio, None, P0, None},
    {NUVRA_CMD_SET_TVAUDIO_MODE, "SET_TVAUDIO_MODE", O::Audio, P0, None, None},
    {NUVRA_CMD_GET_TVAUDIO_MODE, "GET_TVAUDIO_MODE", O::Audio, None, P0, None},
    {NUVRA_CMD_SET_ENC_PARAMS, "SET_ENC_PARAMS", O::Settings, P0 | P1, None, None},
    {NUVRA_CMD_GET_ENC_PARAMS, "GET_ENC_PARAMS", O::Settings, P0, P1, None},
    {NUVRA_CMD_SET_RECORD_FILE, "SET_RECORD_FILE", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_RECORD_FILE, "GET_RECORD_FILE", O::Settings, None, P0, None},
    {NUVRA_CMD_SET_RECORD_LIMIT, "SET_RECORD_LIMIT", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_RECORD_LIMIT, "GET_RECORD_LIMIT", O::Settings, None, P0, None},
    {NUVRA_CMD_GET_RECORD_SIZE, "GET_RECORD_SIZE", O::Settings, None, P0, None},
    {NUVRA_CMD_GET_RECORD_TIME, "GET_RECORD_TIME", O::Settings, None, P0, None},
    {NUVRA_CMD_IS_LIMIT_REACHED, "IS_LIMIT_REACHED", O::Settings, None, P0, None},
    {NUVRA_CMD_SET_SOURCE_FILE, "SET_SOURCE_FILE", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_SOURCE_FILE, "GET_SOURCE_FILE", O::Settings, None, P0, None},
    {NUVRA_CMD_SET_RATE, "SET_RATE", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_RATE, "GET_RATE", O::Settings, None, P0, None},
    {NUVRA_CMD_SET_PLAY_OPTION, "SET_PLAY_OPTION", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_PLAY_OPTION, "GET_PLAY_OPTION", O::Settings, None, P0, None},
    {NUVRA_CMD_SET_POSITION, "SET_POSITION", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_POSITION, "GET_POSITION", O::Settings, None, P0, None},
    {NUVRA_CMD_GET_DURATION, "GET_DURATION", O::Settings, None, P0, None},
    {NUVRA_CMD_SET_TIMESHIFT, "SET_TIMESHIFT", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_TIMESHIFT, "GET_TIMESHIFT", O::Settings, None, P0, None},
    {NUVRA_CMD_GET_STREAM_FORMAT, "GET_STREAM_FORMAT", O::Settings, None, P0, None},
    {NUVRA_CMD_GET_RECORD_STATUS, "GET_RECORD_STATUS", O::Settings, None, P0, None},
    {NUVRA_CMD_SEEK, "SEEK", O::Settings, P0, None, None},
    {NUVRA_CMD_SNAPSHOT_READY, "SNAPSHOT_READY", O::Snapshot, None, P0, None},
    {NUVRA_CMD_SNAPSHOT, "SNAPSHOT", O::Snapshot, P0, None, None},
    {NUVRA_CMD_ADD_PLAY_FILTER, "ADD_PLAY_FILTER", O::Remux, None, P0, None},
    {NUVRA_CMD_REMOVE_PLAY_FILTER, "REMOVE_PLAY_FILTER", O::Remux, None, None, None},
    {NUVRA_CMD_SET_OUTPUT_OPTION, "SET_OUTPUT_OPTION", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_OUTPUT_OPTION, "GET_OUTPUT_OPTION", O::Settings, None, P0, None},
    {NUVRA_CMD_HAS_PROCESSOR, "HAS_PROCESSOR", O::Settings, None, P0, None},
    {NUVRA_CMD_SET_PROCESSOR_MODE, "SET_PROCESSOR_MODE", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_PROCESSOR_MODE, "GET_PROCESSOR_MODE", O::Settings, None, P0, None},
    {NUVRA_CMD_SET_PROCESSOR_BLOCK, "SET_PROCESSOR_BLOCK", O::Settings, P0, None, None},
    {NUVRA_CMD_GET_TRANSCODER, "GET_TRANSCODER", O::Settings, P0, P1, None},
    {NUVRA_CMD_SET_TRANSCODE_PARAMS, "SET_TRANSCODE_PARAMS", O::Settings, P0 | P1, None, None},
    {NUVRA_CMD_GET_TRANSCODE_PARAMS, "GET_TRANSCODE_PARAMS", O::Settings, P0, P1, None},
    {NUVRA_CMD_START_TRANSCODE, "START_TRANSCODE", O::Transcode, P0, None, None},
    {NUVRA_CMD_STOP_TRANSCODE, "STOP_TRANSCODE", O::Transcode, None, None, None},
    // The I2C library's commands as it reads their slots.
    {7201, "IIC_KS_READ", O::IicManager, P0 | P1 | P3, Slot(4), None, true},
    {7202, "IIC_KS_WRITE", O::IicManager, P0 | P1 | P3 | Slot(4), None, None, true},
    {7203, "IIC_KS_WRITE_READ", O::IicManager, Slots(8), Slot(8), None},
    {7204, "IIC_REG_READ", O::IicManager, P0, P1, None},
    {7205, "IIC_REG_WRITE", O::IicManager, P0 | P1, None, None},
    {7206, "IIC_PCI_GET", O::IicManager, P0 | P1, P3, P2},
    {7207, "IIC_PCI_SET", O::IicManager, P0 | P1 | P3, None, P2},
    {7208, "IIC_URD_READ", O::IicManager, P0 | P1 | P3, Slot(4), None, true},
    {7209, "IIC_URD_WRITE", O::IicManager, P0 | P1 | P3 | Slot(4), None, None, true},
    {7210, "IIC_BUS_READ", O::IicManager, P0 | P1 | P3, Slot(4), None, true},
    {7211, "IIC_BUS_WRITE", O::IicManager, P0 | P1 | P3 | Slot(4), None, None, true},
    {7212, "IIC_BUS_WRITE_READ", O::IicManager, Slots(8), Slot(8), None},
    {7213, "IIC_BUS_GET", O::IicManager, P0, P1, None},
    {7214, "IIC_BUS_SET", O::IicManager, P0 | P1, None, None},
    {7215, "IIC_READ", O::IicManager, P0 | P1 | P3, Slot(4), None, true},
    {7216, "IIC_WRITE", O::IicManager, P0 | P1 | P3 | Slot(4), None, None, true},
    {7217, "IIC_WRITE_READ", O::IicManager, Slots(8), Slot(8), None},
    {7218, "IIC_GPIO_READ", O::IicManager, P0, P1, None},
    {7219, "IIC_GPIO_WRITE", O::IicManager, P0 | P1, None, None},
};

// Compares each row with the one before it, starting at index 1 so that row 0 has a neighbour to
// its left. As a constexpr function it runs while compiling and costs nothing when the library is
// loaded.
constexpr bool CodesAscendAndAreUnique() {
    for (std::size_t i = 1; i < std::size(kRows); ++i) {
        // Equality counts as a failure too, so a repeated code is caught along with a misplaced
        // one. Of two rows with the same code the look-up would reach just the first, and the
        // other would be dead.
        if (kRows[i - 1].code >= kRows[i].code) {
            return false;
        }
    }
    return true;
}
// Stops the build when a row is inserted in the wrong place; without it the binary search in
// FindCommand could miss commands that are in the table.
static_assert(CodesAscendAndAreUnique());

// Code ranges 106 answers S_OK for.
constexpr std::array<std::pair<unsigned, unsigned>, 16> kSupported = {{
    {201, 204},
    {301, 308},
    {401, 410},
    {501, 515},
    {601, 614},
    {801, 816},
    {901, 909},
    {911, 913},
    {1001, 1002},
    {1101, 1107},
    {1201, 1209},
    {1301, 1305},
    {1401, 1402},
    {1601, 1604},
    {1901, 1904},
    {2001, 2005},
}};

}  // namespace

// The span refers to the constant array and copies nothing, so it stays valid for as long as the
// library is loaded, and callers see the rows in ascending order of code.
std::span<const CommandRow> CommandTable() {
    return kRows;
}

// Returns the row for a code, or null if the table has none, so the caller must test the result.
// The pointer leads into the constant array and must not be deleted.
const CommandRow* FindCommand(unsigned code) {
    // Finds the first row whose code is not below the one wanted, halving the range at each step,
    // which works only on sorted rows.
    const auto it = std::lower_bound(std::begin(kRows), std::end(kRows), code,
                                     [](const CommandRow& r, unsigned c) { return r.code < c; });
    // The search also stops at a neighbour, so the code has to be compared. For 910 it stops at
    // the row for 911 and the answer is null. For 7220, above the last row, it gives the end,
    // which must be ruled out before the row is read.
    return it != std::end(kRows) && it->code == code ? &*it : nullptr;
}

// Goes by the ranges and not by the rows, so the two can differ: 7201 has a row but lies in no
// range and gives false. A new code outside the existing ranges needs an entry there as well.
bool IsSupportedCode(unsigned code) {
    // Both ends belong to the range. So 909 and 911 are accepted, while 910 falls into the gap
    // between {901, 909} and {911, 913}.
    return std::ranges::any_of(kSupported,
                               [code](const auto& r) { return code >= r.first && code <= r.second; });
}

// Gives a mask of the slots that must not be null for this call. The row alone settles it for
// commands without subAddressByFlags; for the others the client's flags can add slot 2. This
// function reports and does not check, so the caller compares the mask with the actual slots.
std::uint16_t RequiredSlots(const CommandRow& row, void* const* slots) {
    // Inputs and outputs are needed alike, less those allowed to be null. For GET_SIGNAL_STATE
    // slot 0 is in both writes and mayBeNull, so nothing is left. For IIC_PCI_GET slots 0, 1 and 3
    // remain; its slot 2 is in neither reads nor writes, so it was not in the mask to begin with.
    std::uint16_t required = static_cast<std::uint16_t>((row.reads | row.writes) & ~row.mayBeNull);
    // Slot 0 of these rows points at flags, and bit 0 of the first byte tells whether a
    // sub-address is used. The null test has to come first, as this runs before the slots are
    // known to be present. A null slot 0 is not lost by skipping the block: it is in reads, so it
    // is already in the mask.
    if (row.subAddressByFlags && slots[0] != nullptr &&
        (*static_cast<const std::uint8_t*>(slots[0]) & 1) != 0) {
        // For IIC_READ the mask covers slots 0, 1, 3 and 4; a flags byte of 1 adds slot 2, and a
        // flags byte of 2 leaves the mask as it was.
        required |= P2;
    }
    return required;
}

}  // namespace nuvra

#pragma once
// Every command of the adapter as data: its owner and the parameter slots it reads and writes. The dispatcher
// checks the slots before the owner runs, so a null slot is refused with E_INVALIDARG and changes nothing.

#include <cstdint>
#include <optional>
#include <span>

namespace nuvra {

// Who answers a command.
enum class Owner : std::uint8_t {
    Adapter,        // the adapter object itself
    DecoderStatus,  // the decoder-status reader of the video-window controller
    IicAccess,      // the adapter's I2C access object
    Notifier,
    Monitor,
    GraphManager,
    Settings,
    Tuner,
    VideoWindow,
    GraphHelper,  // the DirectShow utilities every graph and controller shares
    Audio,
    Snapshot,
    Remux,  // the DVD remultiplex graph of the graph manager
    Transcode,
    IicManager,  // passed through to the I2C manager unchanged
};

constexpr std::uint16_t Slot(int i) {
    return static_cast<std::uint16_t>(1u << i);
}
constexpr std::uint16_t Slots(int count) {
    return static_cast<std::uint16_t>((1u << count) - 1);
}

struct CommandRow {
    unsigned code;
    const char* name;
    Owner owner;
    std::uint16_t reads;      // slots read through
    std::uint16_t writes;     // slots written through
    std::uint16_t mayBeNull;  // slots the command takes null in
    // I2C transfers: p[2], the sub-address, is read only when bit 0 of the flags byte in p[0] is set.
    bool subAddressByFlags = false;
};

std::span<const CommandRow> CommandTable();
const CommandRow* FindCommand(unsigned code);

// The codes 106 answers S_OK for.
bool IsSupportedCode(unsigned code);

// Slots of `row` that must not be null; a conditional sub-address slot when its flag asks for it.
std::uint16_t RequiredSlots(const CommandRow& row, void* const* slots);

}  // namespace nuvra

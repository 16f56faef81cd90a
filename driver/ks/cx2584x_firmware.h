#pragma once
// The CX2584x audio microcontroller's firmware: an Intel HEX file named by the device key's value
// "CX2584xAudioFirmwareFilePath", read and parsed at PASSIVE_LEVEL before any lock is taken, and kept per
// card from its first initialisation to its decoder module's release. Records and data live in tagged pool.

#include <span>

#include "platform/kernel/wdm.h"

namespace chip {
struct ChipContext;
}

namespace zq2avs {

inline constexpr ULONG kCx2584xMaxRecords = 1500;
// The longest valid record: count, address, type, 255 data bytes and the checksum.
inline constexpr ULONG kHexLongestRecord = 1 + 2 + 1 + 255 + 1;
inline constexpr ULONG kHexTypeData = 0;
inline constexpr ULONG kHexTypeEnd = 1;

struct Cx2584xFirmwareRecord {
    UCHAR addressHigh;
    UCHAR addressLow;
    UCHAR* data;  // count bytes of pool ("Kelm"), null when count is 0
    ULONG count;
    ULONG type;
};

// The records of one file, in file order.
struct Cx2584xFirmwareTable {
    ULONG count;
    Cx2584xFirmwareRecord records[kCx2584xMaxRecords];
};

// One record's bytes (count, address, type, data, checksum) into `out`; 1, or 0 for a malformed record.
ULONG HexRecordParse(const UCHAR* bytes, ULONG length, Cx2584xFirmwareRecord* out);
// The whole file into `table` (count 0 first). 0 for a line that is not pairs of hex digits or is longer
// than the longest record, an empty line, a malformed record or more than kCx2584xMaxRecords records; the
// records parsed so far are then released and the count is 0.
ULONG HexFileParse(std::span<const UCHAR> text, Cx2584xFirmwareTable* table);
// Frees the records' data and sets the count to 0.
void HexTableClear(Cx2584xFirmwareTable* table);

// Reads and parses the card's firmware file once; 1 when the card has its records. PASSIVE_LEVEL.
ULONG Cx2584xFirmwareLoad(chip::ChipContext* chip);
// Releases the card's records; the next initialisation reads the file again.
void Cx2584xFirmwareFree(chip::ChipContext* chip);

struct Cx2584xFirmwareEntry;

// The card's records for one download; they stay valid while the use lives, even across a release.
class Cx2584xFirmwareUse {
  public:
    explicit Cx2584xFirmwareUse(chip::ChipContext* chip);
    ~Cx2584xFirmwareUse();
    Cx2584xFirmwareUse(const Cx2584xFirmwareUse&) = delete;
    Cx2584xFirmwareUse& operator=(const Cx2584xFirmwareUse&) = delete;

    const Cx2584xFirmwareTable* Table() const;

  private:
    Cx2584xFirmwareEntry* entry_ = nullptr;
};

// Cards holding records now (tests).
ULONG Cx2584xFirmwareCards();
// Firmware files read so far (tests).
ULONG Cx2584xFirmwareReads();

}  // namespace zq2avs

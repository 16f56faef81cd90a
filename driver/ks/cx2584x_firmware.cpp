/*
 * Loads the decoder's audio firmware from an Intel HEX text file and keeps the parsed records per
 * card. Cx2584xFirmwareLoad finds the path in the registry, parses the file into a table and
 * publishes it in a list guarded by a spin lock. A Cx2584xFirmwareUse pins the card's entry while
 * its table is read, and Cx2584xFirmwareFree unlinks it. Whichever comes last, the release or the
 * final use, frees the memory, and does so outside the lock.
 */
#include "driver/ks/cx2584x_firmware.h"

#include <atomic>
#include <cstring>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/os_file.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_registry.h"
#include "platform/base/debug_log.h"
#include "platform/kernel/registry.h"

namespace zq2avs {

// One card's records; freed by its release, or by the last use after it.
struct Cx2584xFirmwareEntry {
    chip::ChipContext* chip = nullptr;
    // Owned by the entry; EntryFree frees it with its records.
    Cx2584xFirmwareTable* table = nullptr;
    // Changed only under gEntriesLock; a count above zero keeps the entry alive after its release.
    LONG uses = 0;
    // Set when the entry leaves the list, so that the last use knows it must free it.
    bool released = false;
    Cx2584xFirmwareEntry* next = nullptr;
};

namespace {

constexpr char kFirmwarePathValue[] = "CX2584xAudioFirmwareFilePath";
constexpr ULONG kPathBuffer = 260;

// Answers -1 for a character that is no hex digit; both cases of letters are accepted.
int HexDigit(UCHAR c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Adds one collected line to the table.
bool AddRecord(Cx2584xFirmwareTable* table, const UCHAR* line, ULONG length) {
    // Tested before the parse, which writes straight into the next slot.
    if (table->count >= kCx2584xMaxRecords) {
        VEMBA_DEBUG("cx2584x", "firmware file has more than %u records", kCx2584xMaxRecords);
        return false;
    }
    if (!HexRecordParse(line, length, &table->records[table->count])) {
        VEMBA_DEBUG("cx2584x", "firmware record %u is malformed", table->count + 1);
        return false;
    }
    // Counted only after a good parse, so HexTableClear sees only filled records.
    ++table->count;
    return true;
}

// Turns hex text into bytes line by line. Colons and carriage returns are skipped wherever they
// stand and a line feed ends a record. An empty line yields a record of no bytes, which
// HexRecordParse refuses, and that fails the load.
bool ParseText(std::span<const UCHAR> text, Cx2584xFirmwareTable* table) {
    UCHAR line[kHexLongestRecord];
    ULONG length = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const UCHAR c = text[at];
        if (c == ':' || c == '\r') {
            ++at;
            continue;
        }
        if (c == '\n') {
            if (!AddRecord(table, line, length)) {
                return false;
            }
            length = 0;
            ++at;
            continue;
        }
        // A pair of hex digits; an odd count, a character that is no digit or an overlong line ends the load.
        if (at + 1 >= text.size()) {
            return false;
        }
        const int high = HexDigit(c);
        const int low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0 || length >= kHexLongestRecord) {
            return false;
        }
        // The characters 3 and A become 3 << 4 | 10, or 0x3A.
        line[length++] = static_cast<UCHAR>(high << 4 | low);
        at += 2;
    }
    // The last line may end without a line feed; it is then added here.
    return length == 0 || AddRecord(table, line, length);
}

// ---- Per-card records

KSPIN_LOCK gEntriesLock;
Cx2584xFirmwareEntry* gEntries = nullptr;
// Atomic because it is counted while no lock is held.
std::atomic<ULONG> gReads{0};

// Holds the list lock for a scope. The spin lock raises the processor to DISPATCH_LEVEL, so
// registry and file work must stay outside that scope.
class EntriesLock {
  public:
    EntriesLock() { KeAcquireSpinLock(&gEntriesLock, &old_); }
    ~EntriesLock() { KeReleaseSpinLock(&gEntriesLock, old_); }
    EntriesLock(const EntriesLock&) = delete;
    EntriesLock& operator=(const EntriesLock&) = delete;

  private:
    KIRQL old_ = 0;
};

// The caller must hold gEntriesLock, and the result is protected only as long as it does, unless a
// use is counted.
Cx2584xFirmwareEntry* FindLocked(chip::ChipContext* chip) {
    for (Cx2584xFirmwareEntry* e = gEntries; e; e = e->next) {
        if (e->chip == chip) {
            return e;
        }
    }
    return nullptr;
}

void TableFree(Cx2584xFirmwareTable* table) {
    if (table) {
        HexTableClear(table);
        ExFreePoolWithTag(table, kTagBoardBuffer);
    }
}

// The entry must be off the list and without uses. It was built by placement new in pool memory,
// hence the explicit destructor call.
void EntryFree(Cx2584xFirmwareEntry* entry) {
    TableFree(entry->table);
    entry->~Cx2584xFirmwareEntry();
    ExFreePoolWithTag(entry, kTagBoardBuffer);
}

// Follows the device stack down to its lowest device, whose driver key holds the path; null if the
// card has no device.
PDEVICE_OBJECT PhysicalDeviceOf(chip::ChipContext* chip) {
    PDEVICE_OBJECT device = chip->functionalDevice;
    while (device && device->LowerDevice) {
        device = device->LowerDevice;
    }
    return device;
}

// The path from the card's software key; false when the value is missing or too long.
bool ReadFirmwarePath(chip::ChipContext* chip, char (&path)[kPathBuffer]) {
    HANDLE key = nullptr;
    PDEVICE_OBJECT pdo = PhysicalDeviceOf(chip);
    if (!pdo || !NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_QUERY_VALUE, &key))) {
        return false;
    }
    ULONG length = 0;
    const ULONG found = RegReadString(key, kFirmwarePathValue, path, kPathBuffer, &length, nullptr);
    // Closed before the result is judged, so the handle does not leak when the value is missing.
    ZwClose(key);
    return found == 1;
}

// The file's records in a new table, or null.
Cx2584xFirmwareTable* ReadTable(const char* path) {
    ULONGLONG size = 0;
    // The size is checked before the allocation, so an empty or oversized file costs no pool
    // memory.
    if (!NT_SUCCESS(chip::OsFileQuerySize(path, &size)) || size == 0 || size > chip::kOsFileReadAllMax) {
        VEMBA_DEBUG("cx2584x", "firmware file %s missing or of %llu bytes", path,
                    static_cast<unsigned long long>(size));
        return nullptr;
    }
    auto* text = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, size, kTagBoardBuffer));
    if (!text) {
        return nullptr;
    }
    ULONG read = 0;
    const NTSTATUS s = chip::OsFileReadAll(path, text, static_cast<ULONG>(size), &read);
    ++gReads;
    Cx2584xFirmwareTable* table = nullptr;
    if (NT_SUCCESS(s) && read > 0) {
        table = static_cast<Cx2584xFirmwareTable*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(Cx2584xFirmwareTable), kTagBoardBuffer));
        if (table) {
            table->count = 0;
            // Only the bytes really read are parsed, which may be fewer than the size queried
            // before.
            if (!HexFileParse(std::span<const UCHAR>(text, read), table)) {
                TableFree(table);
                table = nullptr;
            }
        }
    }
    ExFreePoolWithTag(text, kTagBoardBuffer);
    return table;
}

}  // namespace

// Checks and copies one record: count, two address bytes, type, data, checksum. The bytes 02 01 00
// 00 AA BB 98 are a data record of two bytes for address 0x0100; the length is 2 + 5, and the sum
// is 0x200, whose low byte is 0.
ULONG HexRecordParse(const UCHAR* bytes, ULONG length, Cx2584xFirmwareRecord* out) {
    if (!bytes || length < 4) {
        return 0;
    }
    const ULONG count = bytes[0];
    const ULONG type = bytes[3];
    // Other record types are refused, and with them the whole file.
    const bool wellSized =
        (type == kHexTypeData && length == count + 5) || (type == kHexTypeEnd && length == 5 && count == 0);
    if (!wellSized) {
        return 0;
    }
    UCHAR sum = 0;
    for (ULONG i = 0; i < length; ++i) {
        sum = static_cast<UCHAR>(sum + bytes[i]);
    }
    if (sum != 0) {
        return 0;
    }
    UCHAR* data = nullptr;
    if (count > 0) {
        // Copied because the caller reuses its line buffer for the next record. A data record with
        // count 0 keeps a null pointer.
        data = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, count, kTagBoardBuffer));
        if (!data) {
            return 0;
        }
        std::memcpy(data, bytes + 4, count);
    }
    *out = Cx2584xFirmwareRecord{bytes[1], bytes[2], data, count, type};
    return 1;
}

// Starts by setting the count to 0 without freeing anything, so a table that still holds records
// must be cleared first. On failure the table is left empty.
ULONG HexFileParse(std::span<const UCHAR> text, Cx2584xFirmwareTable* table) {
    table->count = 0;
    if (!ParseText(text, table)) {
        HexTableClear(table);
        return 0;
    }
    return 1;
}

// Frees the data but not the table itself; a second call finds a count of 0 and does nothing.
void HexTableClear(Cx2584xFirmwareTable* table) {
    for (ULONG i = 0; i < table->count; ++i) {
        if (table->records[i].data) {
            ExFreePoolWithTag(table->records[i].data, kTagBoardBuffer);
            table->records[i].data = nullptr;
        }
    }
    table->count = 0;
}

ULONG Cx2584xFirmwareLoad(chip::ChipContext* chip) {
    if (!chip) {
        return 0;
    }
    {
        EntriesLock lock;
        // A card is loaded once; later calls succeed without touching the file.
        if (FindLocked(chip)) {
            return 1;
        }
    }
    // The file is read and parsed at PASSIVE_LEVEL with no lock held; only the finished table is published.
    char path[kPathBuffer] = {};
    if (!ReadFirmwarePath(chip, path)) {
        VEMBA_DEBUG("cx2584x", "no firmware path in the device key");
        return 0;
    }
    Cx2584xFirmwareTable* table = ReadTable(path);
    if (!table) {
        return 0;
    }
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(Cx2584xFirmwareEntry), kTagBoardBuffer);
    if (!memory) {
        TableFree(table);
        return 0;
    }
    auto* entry = ::new (memory) Cx2584xFirmwareEntry{chip, table};
    {
        EntriesLock lock;
        // Looked up again because the lock was dropped during the read. Clearing the local pointer
        // hands the entry over to the list.
        if (!FindLocked(chip)) {
            entry->next = gEntries;
            gEntries = entry;
            entry = nullptr;
        }
    }
    // Another load of the same card published first: its records serve.
    if (entry) {
        EntryFree(entry);
    }
    return 1;
}

void Cx2584xFirmwareFree(chip::ChipContext* chip) {
    Cx2584xFirmwareEntry* gone = nullptr;
    {
        EntriesLock lock;
        // Walks the links rather than the entries, so the first entry is unlinked in the same way
        // as the others.
        for (Cx2584xFirmwareEntry** link = &gEntries; *link; link = &(*link)->next) {
            if ((*link)->chip == chip) {
                gone = *link;
                *link = gone->next;
                gone->released = true;
                if (gone->uses > 0) {
                    gone = nullptr;  // the last use frees it
                }
                break;
            }
        }
    }
    if (gone) {
        EntryFree(gone);
    }
}

// Finding the entry and counting the use happen under one lock, so a release cannot free it in
// between.
Cx2584xFirmwareUse::Cx2584xFirmwareUse(chip::ChipContext* chip) {
    EntriesLock lock;
    entry_ = FindLocked(chip);
    if (entry_) {
        ++entry_->uses;
    }
}

Cx2584xFirmwareUse::~Cx2584xFirmwareUse() {
    if (!entry_) {
        return;
    }
    bool last = false;
    {
        EntriesLock lock;
        // Once released, an entry is off the list and gains no new uses, so only one use can see
        // the count reach zero here.
        last = --entry_->uses == 0 && entry_->released;
    }
    if (last) {
        EntryFree(entry_);
    }
}

// The table may be used only while this object lives; null if the card had no records when it was
// made.
const Cx2584xFirmwareTable* Cx2584xFirmwareUse::Table() const {
    return entry_ ? entry_->table : nullptr;
}

// Counts listed cards; a released entry that is still in use is no longer included.
ULONG Cx2584xFirmwareCards() {
    EntriesLock lock;
    ULONG n = 0;
    for (Cx2584xFirmwareEntry* e = gEntries; e; e = e->next) {
        ++n;
    }
    return n;
}

// Counts attempts to read a file, failed ones too; a load served from the list adds nothing.
ULONG Cx2584xFirmwareReads() {
    return gReads.load();
}

}  // namespace zq2avs

#pragma once
// Records of the adapter manager that cross module boundaries by layout. Texts are single-byte arrays,
// null-terminated inside their fixed width; integers are 32-bit little-endian.

#include <cstddef>
#include <cstdint>

// 64 slots, each pointing to a value the callee reads or writes; zeroed by the caller before each command.
// It never leaves the process, so its slots are native pointers (the 32-bit image is 256 bytes).
struct NuvraParamBlock {
    void* p[64];
};
static_assert(sizeof(NuvraParamBlock) == 64 * sizeof(void*));

// Adapter and I2C handles are 32-bit values issued by the library that owns them.
using NuvraHandle = std::uint32_t;

// In a table row, -1 in any field matches every value.
struct NuvraPciIds {
    std::int32_t vendorId;
    std::int32_t subsystemVendorId;
    std::int32_t deviceId;
    std::int32_t subsystemDeviceId;
    std::int32_t revision;
};
static_assert(sizeof(NuvraPciIds) == 20);
static_assert(offsetof(NuvraPciIds, vendorId) == 0);
static_assert(offsetof(NuvraPciIds, subsystemVendorId) == 4);
static_assert(offsetof(NuvraPciIds, deviceId) == 8);
static_assert(offsetof(NuvraPciIds, subsystemDeviceId) == 12);
static_assert(offsetof(NuvraPciIds, revision) == 16);

inline constexpr int kNuvraMaxPciIds = 8;
inline constexpr int kNuvraLibraryNameSize = 260;
inline constexpr int kNuvraFriendlyNameSize = 50;
inline constexpr int kNuvraFriendlyNames = 6;
inline constexpr int kNuvraIdTextSize = 200;

// One kind of adapter the caller supports.
struct NuvraDeviceTableRow {
    NuvraPciIds pciIds[kNuvraMaxPciIds];
    std::int32_t pciIdCount;
    char primaryLibrary[kNuvraLibraryNameSize];
    // [0]: capture-filter name prefix of the primary function; [1..5]: companion media-device descriptions.
    char friendlyNames[kNuvraFriendlyNames][kNuvraFriendlyNameSize];
    char secondaryLibrary[kNuvraLibraryNameSize];
    char secondaryCaptureName[kNuvraFriendlyNameSize];
    std::uint8_t alignment[2];
    std::int32_t hasPrimary;
    std::int32_t hasSecondary;
    std::int32_t countByFriendlyName;
    std::int32_t queryDriver;
    std::int32_t instanceCounter;  // written by the manager
    std::int32_t instanceTotal;    // written by the manager
};
static_assert(sizeof(NuvraDeviceTableRow) == 1060);
static_assert(offsetof(NuvraDeviceTableRow, pciIds) == 0);
static_assert(offsetof(NuvraDeviceTableRow, pciIdCount) == 160);
static_assert(offsetof(NuvraDeviceTableRow, primaryLibrary) == 164);
static_assert(offsetof(NuvraDeviceTableRow, friendlyNames) == 424);
static_assert(offsetof(NuvraDeviceTableRow, secondaryLibrary) == 724);
static_assert(offsetof(NuvraDeviceTableRow, secondaryCaptureName) == 984);
static_assert(offsetof(NuvraDeviceTableRow, alignment) == 1034);
static_assert(offsetof(NuvraDeviceTableRow, hasPrimary) == 1036);
static_assert(offsetof(NuvraDeviceTableRow, hasSecondary) == 1040);
static_assert(offsetof(NuvraDeviceTableRow, countByFriendlyName) == 1044);
static_assert(offsetof(NuvraDeviceTableRow, queryDriver) == 1048);
static_assert(offsetof(NuvraDeviceTableRow, instanceCounter) == 1052);
static_assert(offsetof(NuvraDeviceTableRow, instanceTotal) == 1056);

inline constexpr int kNuvraTableRows = 16;

// Owned and allocated by the caller; it stays alive and unchanged while the manager holds devices of it.
struct NuvraDeviceTable {
    NuvraDeviceTableRow rows[kNuvraTableRows];
    std::int32_t rowCount;
    std::int32_t presentCount;  // written by the manager's enumeration
};
static_assert(sizeof(NuvraDeviceTable) == 16968);
static_assert(offsetof(NuvraDeviceTable, rows) == 0);
static_assert(offsetof(NuvraDeviceTable, rowCount) == 16960);
static_assert(offsetof(NuvraDeviceTable, presentCount) == 16964);

inline constexpr int kNuvraMaxDevices = 32;

// What the caller learns of one device slot.
struct NuvraDeviceInfo {
    std::int32_t deviceKey;  // the slot index, the device index of later commands
    std::int32_t rowIndex;
    std::int32_t rowInstance;  // devices of this row matched before this one
    std::int32_t subIndex;     // position among the slots of the same physical device
    NuvraPciIds pciIds;
    char hardwareId[kNuvraIdTextSize];
    char instanceId[kNuvraIdTextSize];
    std::int32_t instanceNumber;  // capture channel, 0 when not counted
    std::int32_t isSecondary;
    std::int32_t isOpen;
};
static_assert(sizeof(NuvraDeviceInfo) == 448);
static_assert(offsetof(NuvraDeviceInfo, deviceKey) == 0);
static_assert(offsetof(NuvraDeviceInfo, rowIndex) == 4);
static_assert(offsetof(NuvraDeviceInfo, rowInstance) == 8);
static_assert(offsetof(NuvraDeviceInfo, subIndex) == 12);
static_assert(offsetof(NuvraDeviceInfo, pciIds) == 16);
static_assert(offsetof(NuvraDeviceInfo, hardwareId) == 36);
static_assert(offsetof(NuvraDeviceInfo, instanceId) == 236);
static_assert(offsetof(NuvraDeviceInfo, instanceNumber) == 436);
static_assert(offsetof(NuvraDeviceInfo, isSecondary) == 440);
static_assert(offsetof(NuvraDeviceInfo, isOpen) == 444);

// Built by the manager and handed to the adapter library when it creates the adapter.
struct NuvraCreateBlock {
    std::int32_t deviceKey;
    std::int32_t rowIndex;
    std::int32_t rowInstance;
    std::int32_t subIndex;
    NuvraPciIds pciIds;
    char hardwareId[kNuvraIdTextSize];
    char instanceId[kNuvraIdTextSize];
    std::int32_t instanceNumber;
    std::int32_t reserved[2];  // zero
    std::int32_t countByFriendlyName;
    std::int32_t queryDriver;
    char mediaInstanceId[kNuvraIdTextSize];  // companion media device, empty when none
};
static_assert(sizeof(NuvraCreateBlock) == 656);
static_assert(offsetof(NuvraCreateBlock, deviceKey) == 0);
static_assert(offsetof(NuvraCreateBlock, rowIndex) == 4);
static_assert(offsetof(NuvraCreateBlock, rowInstance) == 8);
static_assert(offsetof(NuvraCreateBlock, subIndex) == 12);
static_assert(offsetof(NuvraCreateBlock, pciIds) == 16);
static_assert(offsetof(NuvraCreateBlock, hardwareId) == 36);
static_assert(offsetof(NuvraCreateBlock, instanceId) == 236);
static_assert(offsetof(NuvraCreateBlock, instanceNumber) == 436);
static_assert(offsetof(NuvraCreateBlock, reserved) == 440);
static_assert(offsetof(NuvraCreateBlock, countByFriendlyName) == 448);
static_assert(offsetof(NuvraCreateBlock, queryDriver) == 452);
static_assert(offsetof(NuvraCreateBlock, mediaInstanceId) == 456);

#pragma once
// Records of the I2C manager and the I2C library that cross module boundaries by layout: the descriptor of an
// I2C device and the access request of a handle. Texts are single-byte arrays, null-terminated inside their
// fixed width; integers are 32-bit little-endian.

#include <cstddef>
#include <cstdint>

#include "hwaccess/mgr/interface/nuvra_records.h"

// Handles of the I2C library: 32-bit values from its own table, never 0 and never all bits set.
using IicHandle = std::uint32_t;
// The handle the library is given with IIC_CMD_OPEN, before there is one.
inline constexpr IicHandle kIicNoHandle = 0xFFFFFFFFu;

inline constexpr int kIicFilterNameSize = 52;

// The device one handle opens (p[0] of IIC_CMD_OPEN); the adapter library makes it from its create block and
// it reaches the I2C library unchanged.
struct IicDeviceDesc {
    std::int32_t deviceKey;    // local mutex name
    std::int32_t rowIndex;     // local mutex name
    std::int32_t rowInstance;  // local mutex name; the manager's per-device mutex name
    std::int32_t subIndex;     // local mutex name; the manager's per-device mutex name
    NuvraPciIds pciIds;        // the manager's per-device mutex name
    char hardwareId[kNuvraIdTextSize];
    char instanceId[kNuvraIdTextSize];  // the device the device-control and KS back-ends look for
    std::int32_t instanceNumber;        // capture channel; device index of the outside back-ends
    std::int32_t reserved[2];
    char captureFilterName[kIicFilterNameSize];  // friendly-name prefix of the capture filter
    std::int32_t countByFriendlyName;            // enables the capture-filter look-up
    std::int32_t queryDriver;  // makes instanceNumber the outside back-ends' device index (else 0)
};
static_assert(sizeof(IicDeviceDesc) == 508);
static_assert(offsetof(IicDeviceDesc, deviceKey) == 0);
static_assert(offsetof(IicDeviceDesc, rowIndex) == 4);
static_assert(offsetof(IicDeviceDesc, rowInstance) == 8);
static_assert(offsetof(IicDeviceDesc, subIndex) == 12);
static_assert(offsetof(IicDeviceDesc, pciIds) == 16);
static_assert(offsetof(IicDeviceDesc, hardwareId) == 36);
static_assert(offsetof(IicDeviceDesc, instanceId) == 236);
static_assert(offsetof(IicDeviceDesc, instanceNumber) == 436);
static_assert(offsetof(IicDeviceDesc, reserved) == 440);
static_assert(offsetof(IicDeviceDesc, captureFilterName) == 448);
static_assert(offsetof(IicDeviceDesc, countByFriendlyName) == 500);
static_assert(offsetof(IicDeviceDesc, queryDriver) == 504);

// Back-end bits of IicAccessSpec's masks.
inline constexpr std::int32_t IIC_BACKEND_KSPROP = 0x01;
inline constexpr std::int32_t IIC_BACKEND_KSREG = 0x02;
inline constexpr std::int32_t IIC_BACKEND_PCIURD = 0x04;
inline constexpr std::int32_t IIC_BACKEND_I2CURD = 0x08;
inline constexpr std::int32_t IIC_BACKEND_COMBUS = 0x10;
inline constexpr std::int32_t IIC_BACKEND_IOCTL = 0x20;
inline constexpr std::int32_t kIicBackendAll = 0x3F;

// Which back-ends a handle asks for (p[1] of IIC_CMD_OPEN, p[0] of IIC_CMD_REOPEN).
struct IicAccessSpec {
    std::int32_t requestedMask;
    std::int32_t achievedMask;  // written by the library
    std::int32_t mode;          // 1 or 2 permits the two KS back-ends
};
static_assert(sizeof(IicAccessSpec) == 12);
static_assert(offsetof(IicAccessSpec, requestedMask) == 0);
static_assert(offsetof(IicAccessSpec, achievedMask) == 4);
static_assert(offsetof(IicAccessSpec, mode) == 8);

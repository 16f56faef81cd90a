#pragma once
// User mode's image of the chip layer's command blocks as the device-control back-end sends them: a 120-byte
// header and the parameters of an I2C segment (220 bytes in all) or a GPIO operation (136 bytes). The driver
// reads and writes these bytes, so the layout is fixed; every byte not named is 0.

#include <cstddef>
#include <cstdint>

namespace qniic {

// Device type 0x22, function 0x222, METHOD_IN_DIRECT, any access.
inline constexpr std::uint32_t IOCTL_HAL_COMMAND = 0x220889;

inline constexpr std::uint32_t HAL_CMD_I2C = 50;
inline constexpr std::uint32_t HAL_CMD_GPIO = 61;

// Status word: preset by the sender, overwritten by the chip layer; only 1 is success.
inline constexpr std::int32_t HAL_STATUS_PENDING = -1;
inline constexpr std::int32_t HAL_STATUS_DONE = 1;
inline constexpr std::int32_t HAL_STATUS_FAILED = 2;
inline constexpr std::int32_t HAL_STATUS_UNSUPPORTED = 3;
inline constexpr std::int32_t HAL_STATUS_NO_ACK = 13;

// The watchdog leaves a block with this time-out alone.
inline constexpr std::int32_t kHalNoTimeout = -1;

struct HalBlockHeader {
    std::uint32_t size;     // 0
    std::uint32_t command;  // 4
    std::uint32_t reserved8;
    std::int32_t status;  // 12
    std::uint32_t reserved16[2];
    std::uint32_t completion;  // 24: 0 from user mode
    std::uint32_t reserved28[19];
    std::int32_t timeoutMs;  // 104
    std::uint32_t reserved108[3];
};
static_assert(sizeof(HalBlockHeader) == 120);
static_assert(offsetof(HalBlockHeader, command) == 4);
static_assert(offsetof(HalBlockHeader, status) == 12);
static_assert(offsetof(HalBlockHeader, completion) == 24);
static_assert(offsetof(HalBlockHeader, timeoutMs) == 104);

inline constexpr std::uint32_t kI2cDirectionRead = 0;
inline constexpr std::uint32_t kI2cDirectionWrite = 1;
// The clock word this library always sends (the master's 10 µs bit clock).
inline constexpr std::uint32_t kI2cClockWord = 500;
inline constexpr std::size_t kI2cDataBytes = 64;

struct HalI2cBlock {
    HalBlockHeader header;
    std::uint8_t data[kI2cDataBytes];  // 120: bytes to write, or on return the bytes read
    std::uint32_t length;              // 184
    std::uint32_t direction;           // 188
    std::uint32_t address;             // 192: 8-bit bus form
    std::uint32_t clockWord;           // 196
    std::uint32_t reserved200;         // 200
    std::uint32_t highClockWord;       // 204
    std::uint32_t master;              // 208
    std::uint32_t start;               // 212
    std::uint32_t stop;                // 216
};
static_assert(sizeof(HalI2cBlock) == 220);
static_assert(offsetof(HalI2cBlock, data) == 120);
static_assert(offsetof(HalI2cBlock, length) == 184);
static_assert(offsetof(HalI2cBlock, direction) == 188);
static_assert(offsetof(HalI2cBlock, address) == 192);
static_assert(offsetof(HalI2cBlock, clockWord) == 196);
static_assert(offsetof(HalI2cBlock, reserved200) == 200);
static_assert(offsetof(HalI2cBlock, highClockWord) == 204);
static_assert(offsetof(HalI2cBlock, master) == 208);
static_assert(offsetof(HalI2cBlock, start) == 212);
static_assert(offsetof(HalI2cBlock, stop) == 216);

inline constexpr std::uint32_t kGpioWriteOutputs = 2;
inline constexpr std::uint32_t kGpioReadOutputs = 48;

struct HalGpioBlock {
    HalBlockHeader header;
    std::uint32_t operation;  // 120
    std::uint32_t mask;       // 124
    std::uint32_t result;     // 128: the register AND mask, for a read
    std::uint32_t value;      // 132: for a write
};
static_assert(sizeof(HalGpioBlock) == 136);
static_assert(offsetof(HalGpioBlock, operation) == 120);
static_assert(offsetof(HalGpioBlock, mask) == 124);
static_assert(offsetof(HalGpioBlock, result) == 128);
static_assert(offsetof(HalGpioBlock, value) == 132);

}  // namespace qniic

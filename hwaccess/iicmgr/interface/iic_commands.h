#pragma once
// Command codes of the I2C manager and the I2C library, with the slots of the NuvraParamBlock each reads.
// "in" slots point to a value the library reads at the stated width; "out" slots to where it writes.
// Lengths of a transfer are 0..64 bytes (0..62 with a sub-address written); longer or a null slot in use is
// refused before anything reaches the device.

// Handle commands (the manager answers 7101 and 7102 for its device slot and passes the rest on).
// p[0] IicDeviceDesc*, p[1] IicAccessSpec* (achieved mask written back), p[2] IicHandle* (the manager
// supplies it; a client of the manager leaves it null).
inline constexpr unsigned IIC_CMD_OPEN = 7101;
inline constexpr unsigned IIC_CMD_CLOSE = 7102;   // no slots
inline constexpr unsigned IIC_CMD_REOPEN = 7103;  // p[0] IicAccessSpec*

// Transfers. "As 7201": p[0] flags byte (bit 0: sub-address given), p[1] 16-bit device address (8-bit bus
// form), p[2] 16-bit sub-address, p[3] int length, p[4] data bytes.
// "As 7203": p[0] 16-bit device address, p[1] 16-bit first address word, p[2] 16-bit first sub-address word,
// p[3] int write length, p[4] write bytes, p[5] 16-bit second address word, p[6] 16-bit second sub-address
// word, p[7] int read length, p[8] read bytes (out). Bit 0 of either address word asks for the extended
// form, which the device-control back-end does not offer.
inline constexpr unsigned IIC_CMD_KS_READ = 7201;        // KS property back-end, as 7201
inline constexpr unsigned IIC_CMD_KS_WRITE = 7202;       // as 7201
inline constexpr unsigned IIC_CMD_KS_WRITE_READ = 7203;  // as 7203
inline constexpr unsigned IIC_CMD_REG_READ = 7204;  // KS register back-end: p[0] register byte, p[1] out byte
inline constexpr unsigned IIC_CMD_REG_WRITE = 7205;  // p[0] register byte, p[1] value byte
inline constexpr unsigned IIC_CMD_PCI_GET = 7206;    // register library: p[0] int, p[1] int, p[2], p[3] out
inline constexpr unsigned IIC_CMD_PCI_SET = 7207;    // p[0] int, p[1] int, p[2], p[3] int value
inline constexpr unsigned IIC_CMD_URD_READ = 7208;   // I2C register library, as 7201
inline constexpr unsigned IIC_CMD_URD_WRITE = 7209;  // as 7201
inline constexpr unsigned IIC_CMD_BUS_READ = 7210;   // bus-access object, as 7201
inline constexpr unsigned IIC_CMD_BUS_WRITE = 7211;  // as 7201
inline constexpr unsigned IIC_CMD_BUS_WRITE_READ = 7212;  // as 7203
inline constexpr unsigned IIC_CMD_BUS_GET = 7213;         // p[0] int, p[1] out int
inline constexpr unsigned IIC_CMD_BUS_SET = 7214;         // p[0] int, p[1] int
inline constexpr unsigned IIC_CMD_READ = 7215;            // device-control back-end (this system's), as 7201
inline constexpr unsigned IIC_CMD_WRITE = 7216;           // as 7201
inline constexpr unsigned IIC_CMD_WRITE_READ = 7217;      // as 7203
inline constexpr unsigned IIC_CMD_GPIO_READ = 7218;       // p[0] int pin, p[1] out int (0 or 1)
inline constexpr unsigned IIC_CMD_GPIO_WRITE = 7219;      // p[0] int pin, p[1] int value (0 or 1)

inline constexpr unsigned kIicFirstTransferCommand = IIC_CMD_KS_READ;
inline constexpr unsigned kIicLastTransferCommand = IIC_CMD_GPIO_WRITE;

// The data area of one segment, and the most a sub-addressed write carries beside its two address bytes.
inline constexpr int kIicMaxTransferBytes = 64;
inline constexpr int kIicMaxSubWriteBytes = kIicMaxTransferBytes - 2;

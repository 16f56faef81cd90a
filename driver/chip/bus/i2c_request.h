#pragma once
// Kernel request builder of the I2C masters, and the I2C bus lock that board modules hold around longer
// sequences. The tuner and decoder modules fill an I2cRequest and call HalI2cTransfer at PASSIVE_LEVEL or
// at DISPATCH_LEVEL (under HalLock or the bus lock); it builds code-50 blocks and submits them with wait.

#include "driver/chip/core/chip_context.h"

namespace chip {

enum I2cRequestOperation : ULONG {
    kI2cOpWrite = 1,          // START, data, STOP
    kI2cOpWriteRead = 2,      // write with START and no STOP, then read with a repeated START and STOP
    kI2cOpWriteNoStop = 3,    // START, data
    kI2cOpWriteContinue = 4,  // data only: continues the open transaction
    kI2cOpWriteStop = 5,      // data, STOP
};

struct I2cRequest {
    ULONG operation = 0;
    ULONG bus = 0;                     // 0 or 1
    ULONG device = 0;                  // 8-bit address form
    ULONG segmentMode = 0;             // 0 or 1: carried in the block, not used by the masters
    const UCHAR* writeData = nullptr;  // required for every operation
    ULONG writeLength = 0;             // 0..64
    UCHAR* readBuffer = nullptr;       // operation 2
    ULONG readLength = 0;              // 0..64, operation 2
    LONG status = 0;                   // out: HalStatus of the last segment, 4 bad request, 30 not in D0
};

// 1 on success; the failing segment's status (13 not acknowledged, 14 time-out, ...); 2 for a refused
// request or a busy transfer mutex at DISPATCH_LEVEL; 26 when no block could be allocated. A write-then-read
// whose write fails answers the write's status and reads nothing.
LONG HalI2cTransfer(ChipContext* context, I2cRequest* request);

// The I2C bus lock (one spin lock for both buses). 1, or 2 for a bus above 1 with nothing taken. The token
// receives the lock's address and is cleared by the release.
LONG I2cBusLock(ChipContext* context, ULONG_PTR* token, ULONG bus);
void I2cBusUnlock(ChipContext* context, ULONG_PTR* token);

}  // namespace chip

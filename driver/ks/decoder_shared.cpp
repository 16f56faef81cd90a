// Routines every board decoder driver shares: register-addressed I2C transfers with their retries, the bus
// open and close around one chip operation, the millisecond clock and the short sleep.

#include <cstring>
#include <memory>

#include "driver/chip/bus/i2c_request.h"
#include "driver/ks/decoder_module.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/system_time.h"

namespace zq2avs {

namespace {

// One attempt and three retries.
constexpr int kTransferAttempts = 4;

// The bytes of one transfer in a pool buffer for as long as it runs.
class BoardBuffer {
  public:
    // A zero length still allocates one byte, so a null from get() can only mean that the
    // allocation failed.
    explicit BoardBuffer(ULONG length)
        : bytes_(static_cast<UCHAR*>(
              ExAllocatePoolWithTag(NonPagedPool, length ? length : 1, kTagBoardBuffer))) {}
    ~BoardBuffer() {
        if (bytes_) {
            ExFreePoolWithTag(bytes_, kTagBoardBuffer);
        }
    }
    // Two owners would free the same pool block twice, so the buffer cannot be copied.
    BoardBuffer(const BoardBuffer&) = delete;
    BoardBuffer& operator=(const BoardBuffer&) = delete;

    UCHAR* get() const { return bytes_; }

  private:
    UCHAR* bytes_;
};

// Repeats the whole transfer, without a pause between tries, until the HAL answers exactly 1. Any
// other answer counts as a failed try.
ULONG TransferWithRetries(chip::ChipContext* chip, chip::I2cRequest* request) {
    for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
        if (chip::HalI2cTransfer(chip, request) == 1) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Sends the register address and the data as one write. With registers 0x01 and 0x04 and three
// data bytes the buffer holds 01 04 d0 d1 d2 and writeLength is 5. Length 0 with null data is
// accepted and sends the two address bytes alone.
ULONG DecoderI2cWriteReg16(chip::ChipContext* chip, ULONG address, ULONG bus, chip::I2cRequest* request,
                           UCHAR registerHigh, UCHAR registerLow, const UCHAR* data, ULONG length) {
    if (!request || (length && !data)) {
        return 0;
    }
    BoardBuffer buffer(length + 2);
    if (!buffer.get()) {
        return 0;
    }
    buffer.get()[0] = registerHigh;
    buffer.get()[1] = registerLow;
    if (length) {
        std::memcpy(buffer.get() + 2, data, length);
    }
    *request = chip::I2cRequest{};
    request->operation = chip::kI2cOpWrite;
    request->bus = bus;
    request->device = address;
    // Points into the local buffer, so this pointer is good only until the function returns.
    request->writeData = buffer.get();
    request->writeLength = length + 2;
    return TransferWithRetries(chip, request);
}

ULONG DecoderI2cReadReg16(chip::ChipContext* chip, ULONG address, ULONG bus, chip::I2cRequest* request,
                          UCHAR registerHigh, UCHAR registerLow, UCHAR* data, ULONG length) {
    if (!request || !data) {
        return 0;
    }
    // The reply lands here first and reaches the caller's data only after a successful transfer; a
    // failed read leaves data untouched.
    BoardBuffer buffer(length);
    if (!buffer.get()) {
        return 0;
    }
    const UCHAR registerBytes[2] = {registerHigh, registerLow};
    *request = chip::I2cRequest{};
    request->operation = chip::kI2cOpWriteRead;
    request->bus = bus;
    request->device = address;
    request->writeData = registerBytes;
    request->writeLength = 2;
    request->readBuffer = buffer.get();
    request->readLength = length;
    if (!TransferWithRetries(chip, request)) {
        return 0;
    }
    std::memcpy(data, buffer.get(), length);
    return 1;
}

// On success the caller holds the bus lock and owns the request, and hands both back through
// DecoderI2cClose.
ULONG DecoderI2cOpen(chip::ChipContext* chip, ULONG bus, ULONG_PTR* busToken, chip::I2cRequest** request) {
    *request = nullptr;
    *busToken = 0;
    if (chip::I2cBusLock(chip, busToken, bus) != 1) {
        *busToken = 0;
        return 0;
    }
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(chip::I2cRequest), kTagBoardBuffer);
    if (!memory) {
        // The lock is already held here, so a failed allocation has to release it before
        // returning.
        chip::I2cBusUnlock(chip, busToken);
        return 0;
    }
    *request = std::construct_at(static_cast<chip::I2cRequest*>(memory));
    return 1;
}

void DecoderI2cClose(chip::ChipContext* chip, ULONG_PTR* busToken, chip::I2cRequest* request) {
    if (request) {
        // The request was constructed in raw pool memory, so it is destroyed by hand before the
        // block is freed.
        std::destroy_at(request);
        ExFreePoolWithTag(request, kTagBoardBuffer);
    }
    if (*busToken) {
        chip::I2cBusUnlock(chip, busToken);
    }
}

ULONGLONG DecoderMsClock() {
    LARGE_INTEGER frequency{};
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    // Ticks per millisecond, rounded down: at 10,000,000 Hz this is 10,000, and a counter of
    // 25,000,000 gives 2,500 ms. A frequency below 1,000 Hz would give 0, hence the test before
    // dividing.
    const LONGLONG perMs = frequency.QuadPart / 1000;
    return perMs > 0 ? static_cast<ULONGLONG>(counter.QuadPart / perMs) : 0;
}

void DecoderSleep20ms() {
    // Waiting is forbidden at this level, so the call returns at once without any delay.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        return;
    }
    // A wait on an event nobody signals: only its time-out ends it.
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    LARGE_INTEGER timeout;
    // Negative means relative to now, in units of 100 ns: 200,000 units are 20 ms.
    timeout.QuadPart = -200000;
    KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout);
}

}  // namespace zq2avs

#pragma once
// CIicIoctlAccess: the back-end this system uses. It sends chip-layer command blocks for I2C segments and
// GPIO pins to the card's driver with IOCTL_HAL_COMMAND on the card's first capture interface. Each block is
// built, sent and read back on the calling thread's stack; a status other than done is a failure and nothing
// is retried or copied.

#include <string>

#include "hwaccess/iic/hal_blocks.h"
#include "hwaccess/iic/iic_access.h"
#include "platform/win32/windows.h"

namespace qniic {

class CIicIoctlAccess final : public CIicAccess {
  public:
    CIicIoctlAccess(std::string instanceId, int instanceNumber);
    ~CIicIoctlAccess() override;

    // Opens the present capture device whose instance id equals the stored one exactly (case included).
    HRESULT Open();
    void Close();
    bool IsOpen() const { return opened_; }

    HRESULT ReadSub(std::uint16_t address, std::uint16_t sub, int length, std::uint8_t* buffer) override;
    HRESULT Read(std::uint16_t address, int length, std::uint8_t* buffer) override;
    HRESULT WriteSub(std::uint16_t address, std::uint16_t sub, int length,
                     const std::uint8_t* buffer) override;
    HRESULT Write(std::uint16_t address, int length, const std::uint8_t* buffer) override;
    // Both segments go to `address`; the address words are not used. The read runs only when the write
    // segment was acknowledged.
    HRESULT WriteRead(std::uint16_t address, std::uint16_t, int writeLength, const std::uint8_t* writeBuffer,
                      std::uint16_t, int readLength, std::uint8_t* readBuffer) override;
    HRESULT GpioRead(int pin, int* value) override;
    HRESULT GpioWrite(int pin, int value) override;

  private:
    // Device-control call failed or status other than done: E_FAIL.
    HRESULT Send(HalI2cBlock& block);
    HRESULT Send(HalGpioBlock& block);
    HRESULT SendBlock(void* block, DWORD size, const std::int32_t& status);

    std::string instanceId_;
    int instanceNumber_;  // kept for the descriptor's sake; the device is found by its instance id
    bool opened_ = false;
    HANDLE device_ = INVALID_HANDLE_VALUE;
};

// A block with its header filled as this back-end sends it: size, command, status preset 2, no time-out.
HalI2cBlock MakeI2cBlock(std::uint16_t address, std::uint32_t direction, std::uint32_t stop);
HalGpioBlock MakeGpioBlock(std::uint32_t operation, int pin);

}  // namespace qniic

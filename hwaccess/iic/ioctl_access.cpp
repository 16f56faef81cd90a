/*
 * Turns bus and pin operations into fixed-size command blocks and passes them to the capture
 * driver. Open must succeed first: it walks the present capture devices for the stored instance id
 * and opens that device's interface path. Each operation then fills a block, sends it through
 * SendBlock and reads data from the same block, which the driver has updated in place. Operations
 * with two segments send the first without a stop and go on only if it succeeded. Callers must
 * keep lengths within the block's data area, as nothing here checks them.
 */
#include "hwaccess/iic/ioctl_access.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "hwaccess/devlookup/capture_interface.h"
#include "platform/devhost/setupapi/setupapi.h"
#include "platform/dshow/uuids.h"

namespace qniic {
namespace {

constexpr DWORD kIdBufferSize = 512;

// Owns a device information list and frees it on every way out of the search. SetupDiGetClassDevsA
// reports failure with INVALID_HANDLE_VALUE, not null; both count as no list.
class DeviceSet {
  public:
    explicit DeviceSet(HDEVINFO handle) : handle_(handle) {}
    ~DeviceSet() {
        if (valid()) {
            SetupDiDestroyDeviceInfoList(handle_);
        }
    }
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HDEVINFO get() const { return handle_; }

  private:
    HDEVINFO handle_;
};

// The capture interface path of the present device with exactly this instance id.
std::optional<std::string> FindDevicePath(const std::string& instanceId) {
    DeviceSet set(SetupDiGetClassDevsA(&AM_KSCATEGORY_CAPTURE, nullptr, nullptr,
                                       DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set.valid()) {
        return std::nullopt;
    }
    SP_DEVINFO_DATA device{};
    // The setup API requires the structure size to be filled in before the first call.
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set.get(), index, &device); ++index) {
        char id[kIdBufferSize] = {};
        if (!SetupDiGetDeviceInstanceIdA(set.get(), &device, id, sizeof id, nullptr)) {
            // A device whose id cannot be read, for instance because it exceeds the buffer, is
            // passed over and does not end the search.
            continue;
        }
        if (instanceId == id) {
            return qndevice::FirstCaptureInterfacePath(set.get(), device);
        }
    }
    return std::nullopt;
}

void CopyRead(const HalI2cBlock& block, int length, std::uint8_t* buffer) {
    if (length > 0) {
        std::memcpy(buffer, block.data, static_cast<std::size_t>(length));
    }
}

// Keeps the shift count within 0..31, since shifting a 32-bit value by 32 or more is undefined.
// Pin 37 gives 5.
unsigned PinBit(int pin) {
    return static_cast<unsigned>(pin) % 32u;
}

}  // namespace

HalI2cBlock MakeI2cBlock(std::uint16_t address, std::uint32_t direction, std::uint32_t stop) {
    HalI2cBlock block{};
    block.header.size = sizeof(HalI2cBlock);
    block.header.command = HAL_CMD_I2C;
    // Preset to failed, so a driver that completes the call without writing a status is not taken
    // for a success.
    block.header.status = HAL_STATUS_FAILED;
    block.header.timeoutMs = kHalNoTimeout;
    block.direction = direction;
    block.address = address;
    block.clockWord = kI2cClockWord;
    block.master = 0;
    // Every block asks for a start condition; on the second segment of a read this acts as a
    // repeated start, because the first one left out its stop.
    block.start = 1;
    block.stop = stop;
    return block;
}

HalGpioBlock MakeGpioBlock(std::uint32_t operation, int pin) {
    HalGpioBlock block{};
    block.header.size = sizeof(HalGpioBlock);
    block.header.command = HAL_CMD_GPIO;
    block.header.status = HAL_STATUS_FAILED;
    block.header.timeoutMs = kHalNoTimeout;
    block.operation = operation;
    // Pin 5 gives 0x20, so the command names that one pin.
    block.mask = 1u << PinBit(pin);
    return block;
}

// Only stores the identity; no device is touched until Open.
CIicIoctlAccess::CIicIoctlAccess(std::string instanceId, int instanceNumber)
    : instanceId_(std::move(instanceId)), instanceNumber_(instanceNumber) {}

CIicIoctlAccess::~CIicIoctlAccess() {
    Close();
}

// Calling it again while open keeps the current device. After a failure the object stays closed
// and Open may be tried again.
HRESULT CIicIoctlAccess::Open() {
    if (opened_) {
        return S_OK;
    }
    const auto path = FindDevicePath(instanceId_);
    if (!path) {
        return E_FAIL;
    }
    // Opened without the overlapped flag, so the control calls block until done and SendBlock may
    // pass a null overlapped pointer.
    HANDLE device = CreateFileA(path->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        return E_FAIL;
    }
    device_ = device;
    opened_ = true;
    return S_OK;
}

void CIicIoctlAccess::Close() {
    if (device_ != INVALID_HANDLE_VALUE) {
        CloseHandle(device_);
        device_ = INVALID_HANDLE_VALUE;
    }
    opened_ = false;
}

// The status parameter must refer into the block itself: it is read after the call and has to show
// what the driver wrote there, not a copy taken before.
HRESULT CIicIoctlAccess::SendBlock(void* block, DWORD size, const std::int32_t& status) {
    if (!opened_) {
        return E_FAIL;
    }
    DWORD returned = 0;
    // The block goes in the output buffer and the input buffer is empty, so the driver takes the
    // command from, and puts its answer in, the same memory. The byte count is required by a call
    // without an overlapped pointer, but is not examined.
    if (!DeviceIoControl(device_, IOCTL_HAL_COMMAND, nullptr, 0, block, size, &returned, nullptr)) {
        return E_FAIL;
    }
    return status == HAL_STATUS_DONE ? S_OK : E_FAIL;
}

HRESULT CIicIoctlAccess::Send(HalI2cBlock& block) {
    return SendBlock(&block, sizeof block, block.header.status);
}

HRESULT CIicIoctlAccess::Send(HalGpioBlock& block) {
    return SendBlock(&block, sizeof block, block.header.status);
}

// The caller's buffer is filled only after success; on failure it keeps its old content.
HRESULT CIicIoctlAccess::Read(std::uint16_t address, int length, std::uint8_t* buffer) {
    HalI2cBlock block = MakeI2cBlock(address, kI2cDirectionRead, 1);
    block.length = static_cast<std::uint32_t>(length);
    if (const HRESULT hr = Send(block); FAILED(hr)) {
        return hr;
    }
    CopyRead(block, length, buffer);
    return S_OK;
}

HRESULT CIicIoctlAccess::ReadSub(std::uint16_t address, std::uint16_t sub, int length, std::uint8_t* buffer) {
    // The first segment writes the register number without a stop, so the bus is not given up
    // before the read that follows.
    HalI2cBlock select = MakeI2cBlock(address, kI2cDirectionWrite, 0);
    select.length = 2;
    // The sub-address goes high byte first: 0x1234 is sent as 0x12, 0x34.
    select.data[0] = static_cast<std::uint8_t>(sub >> 8);
    select.data[1] = static_cast<std::uint8_t>(sub & 0xFF);
    if (const HRESULT hr = Send(select); FAILED(hr)) {
        return hr;
    }
    HalI2cBlock read = MakeI2cBlock(address, kI2cDirectionRead, 1);
    read.header.status = HAL_STATUS_PENDING;
    read.length = static_cast<std::uint32_t>(length);
    if (const HRESULT hr = Send(read); FAILED(hr)) {
        return hr;
    }
    CopyRead(read, length, buffer);
    return S_OK;
}

HRESULT CIicIoctlAccess::Write(std::uint16_t address, int length, const std::uint8_t* buffer) {
    HalI2cBlock block = MakeI2cBlock(address, kI2cDirectionWrite, 1);
    block.length = static_cast<std::uint32_t>(length);
    if (length > 0) {
        std::memcpy(block.data, buffer, static_cast<std::size_t>(length));
    }
    return Send(block);
}

HRESULT CIicIoctlAccess::WriteSub(std::uint16_t address, std::uint16_t sub, int length,
                                  const std::uint8_t* buffer) {
    HalI2cBlock block = MakeI2cBlock(address, kI2cDirectionWrite, 1);
    // Sub-address and payload travel in one segment. Three bytes to 0x0102 give a length of 5:
    // 0x01, 0x02, then the payload. The greatest payload, 62, makes 64.
    block.length = static_cast<std::uint32_t>(length) + 2;
    block.data[0] = static_cast<std::uint8_t>(sub >> 8);
    block.data[1] = static_cast<std::uint8_t>(sub & 0xFF);
    if (length > 0) {
        std::memcpy(block.data + 2, buffer, static_cast<std::size_t>(length));
    }
    return Send(block);
}

// One block serves both segments, so the device address, clock word and start flag set for the
// write also apply to the read. A write length of 0 still sends the first segment.
HRESULT CIicIoctlAccess::WriteRead(std::uint16_t address, std::uint16_t, int writeLength,
                                   const std::uint8_t* writeBuffer, std::uint16_t, int readLength,
                                   std::uint8_t* readBuffer) {
    HalI2cBlock block = MakeI2cBlock(address, kI2cDirectionWrite, 0);
    block.length = static_cast<std::uint32_t>(writeLength);
    if (writeLength > 0) {
        std::memcpy(block.data, writeBuffer, static_cast<std::size_t>(writeLength));
    }
    // An unacknowledged register write must not be followed by a read that reports success.
    if (const HRESULT hr = Send(block); FAILED(hr)) {
        return hr;
    }
    // The successful write left the status at done. Without this reset, a read for which the
    // driver wrote no status would pass as successful.
    block.header.status = HAL_STATUS_PENDING;
    block.direction = kI2cDirectionRead;
    block.length = static_cast<std::uint32_t>(readLength);
    block.stop = 1;
    if (const HRESULT hr = Send(block); FAILED(hr)) {
        return hr;
    }
    CopyRead(block, readLength, readBuffer);
    return S_OK;
}

// The result is shifted so that the pin's bit lands at bit 0: for pin 5, 0x20 becomes 1. The
// caller's value stays untouched if the command fails.
HRESULT CIicIoctlAccess::GpioRead(int pin, int* value) {
    HalGpioBlock block = MakeGpioBlock(kGpioReadOutputs, pin);
    if (const HRESULT hr = Send(block); FAILED(hr)) {
        return hr;
    }
    *value = static_cast<int>(block.result >> PinBit(pin));
    return S_OK;
}

HRESULT CIicIoctlAccess::GpioWrite(int pin, int value) {
    HalGpioBlock block = MakeGpioBlock(kGpioWriteOutputs, pin);
    // The value must be 0 or 1 to line up with the mask: 1 on pin 5 gives 0x20, the same bit that
    // MakeGpioBlock put in the mask.
    block.value = static_cast<std::uint32_t>(value) << PinBit(pin);
    return Send(block);
}

}  // namespace qniic

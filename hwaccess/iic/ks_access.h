#pragma once
// The kernel-streaming back-ends: I2C transfers and register access as property requests on the capture
// filter's control interface, for outside drivers that serve the two property sets. Buffers named in a
// request travel as 32-bit request-buffer handles, so the requests keep their 48 and 32 bytes.

#include <cstdint>

#include "hwaccess/iic/iic_access.h"
#include "hwaccess/iicmgr/interface/iic_records.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/records.h"

namespace qniic {

inline constexpr GUID kKsI2cPropertySet = com::GuidLiteral("{FBB1C466-BE03-470F-9A8F-A2AA0FA2C0EE}");
inline constexpr GUID kKsRegisterPropertySet = com::GuidLiteral("{9490E589-6B17-44EC-9435-5E3587F9FBCE}");

struct KsI2cRequest {
    KSPROPERTY property;        // set, id 0, get or set
    std::uint32_t address;      // 24: device address (low byte)
    std::uint32_t writeBuffer;  // 28: request-buffer handle of the bytes written first
    std::uint32_t writeLength;  // 32
    std::uint32_t readBuffer;   // 36: request-buffer handle of the read area
    std::uint32_t readLength;   // 40
    std::uint32_t reserved;     // 44
};
static_assert(sizeof(KsI2cRequest) == 48);
static_assert(offsetof(KsI2cRequest, address) == 24);
static_assert(offsetof(KsI2cRequest, writeBuffer) == 28);
static_assert(offsetof(KsI2cRequest, writeLength) == 32);
static_assert(offsetof(KsI2cRequest, readBuffer) == 36);
static_assert(offsetof(KsI2cRequest, readLength) == 40);

// The property data of a write: the data's request-buffer handle and length.
struct KsI2cWriteData {
    std::uint32_t buffer;
    std::uint32_t length;
};
static_assert(sizeof(KsI2cWriteData) == 8);

struct KsRegisterRequest {
    KSPROPERTY property;
    std::uint32_t registerNumber;  // 24: a byte
    std::uint32_t reserved;
};
static_assert(sizeof(KsRegisterRequest) == 32);
static_assert(offsetof(KsRegisterRequest, registerNumber) == 24);

class CIicKsPropAccess final : public CIicAccess {
  public:
    explicit CIicKsPropAccess(com::ComPtr<IKsControl> control) : control_(std::move(control)) {}
    bool HoldsControl() const { return control_ != nullptr; }

    HRESULT ReadSub(std::uint16_t address, std::uint16_t sub, int length, std::uint8_t* buffer) override;
    HRESULT Read(std::uint16_t address, int length, std::uint8_t* buffer) override;
    HRESULT WriteSub(std::uint16_t address, std::uint16_t sub, int length,
                     const std::uint8_t* buffer) override;
    HRESULT Write(std::uint16_t address, int length, const std::uint8_t* buffer) override;
    HRESULT WriteRead(std::uint16_t address, std::uint16_t, int writeLength, const std::uint8_t* writeBuffer,
                      std::uint16_t, int readLength, std::uint8_t* readBuffer) override;
    // The same request as WriteRead; the sub-address words are not sent.
    HRESULT WriteReadEx(std::uint16_t address, std::uint16_t first, std::uint16_t, int writeLength,
                        const std::uint8_t* writeBuffer, std::uint16_t second, std::uint16_t, int readLength,
                        std::uint8_t* readBuffer) override;

  private:
    // A get carrying (write bytes, read area).
    HRESULT Get(std::uint16_t address, void* writeData, int writeLength, std::uint8_t* readData,
                int readLength);
    // A set carrying (first bytes) and the data written.
    HRESULT Set(std::uint16_t address, void* firstData, int firstLength, const std::uint8_t* data,
                int length);

    com::ComPtr<IKsControl> control_;
};

class CIicKsRegAccess final : public CIicAccess {
  public:
    explicit CIicKsRegAccess(com::ComPtr<IKsControl> control) : control_(std::move(control)) {}
    bool HoldsControl() const { return control_ != nullptr; }

    HRESULT RegRead(std::uint8_t registerNumber, std::uint8_t* value) override;
    HRESULT RegWrite(std::uint8_t registerNumber, std::uint8_t value) override;

  private:
    com::ComPtr<IKsControl> control_;
};

// The control interface of the device's capture filter, found by friendly-name prefix, the instance id in
// its display name and the channel at the display name's end; null when there is none.
com::ComPtr<IKsControl> FindCaptureFilterControl(const IicDeviceDesc& desc);

}  // namespace qniic

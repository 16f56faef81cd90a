#pragma once
// The register-library back-ends: an outside library ("34PCIUrd.dll" or "34I2CUrd.dll") with five entries,
// opened for one device index. The PCI one serves the register commands directly; the I2C one also carries
// transfers byte by byte, each register call retried up to five times.

#include <cstdint>

#include "hwaccess/dllloader/dll_loader.h"
#include "hwaccess/iic/iic_access.h"

namespace qniic {

// The outside libraries' entries.
using UrdOpenProc = BOOL();
using UrdCloseProc = BOOL();
using UrdSetDeviceIndexProc = BOOL(int index);
// (address length, count, address bytes, value out)
using UrdGetRegProc = BOOL(int addressLength, int count, void* address, void* value);
// (address length, count, address bytes, value)
using UrdSetRegProc = BOOL(int addressLength, int count, void* address, int value);

enum class UrdKind { Pci, I2c };

inline constexpr char kPciUrdLibrary[] = "34PCIUrd.dll";
inline constexpr char kI2cUrdLibrary[] = "34I2CUrd.dll";

class CIicUrdAccess final : public CIicAccess, private qnloader::CDllLoader {
  public:
    explicit CIicUrdAccess(UrdKind kind);
    ~CIicUrdAccess() override;

    // Loads the library, resolves all five entries, opens it and selects the device.
    HRESULT Open(int deviceIndex);
    bool IsOpen() const { return opened_; }

    // The register commands: a nonzero answer of the library is S_OK.
    HRESULT GetReg(int addressLength, int count, void* address, void* value);
    HRESULT SetReg(int addressLength, int count, void* address, int value);

    // Byte by byte over the I2C library only.
    HRESULT ReadSub(std::uint16_t address, std::uint16_t sub, int length, std::uint8_t* buffer) override;
    HRESULT Read(std::uint16_t address, int length, std::uint8_t* buffer) override;
    HRESULT WriteSub(std::uint16_t address, std::uint16_t sub, int length,
                     const std::uint8_t* buffer) override;
    HRESULT Write(std::uint16_t address, int length, const std::uint8_t* buffer) override;

    HRESULT GetEntry() override;
    HRESULT ResetEntry() override;

  private:
    HRESULT ReadBytes(std::uint8_t* registerAddress, int addressLength, int length, std::uint8_t* buffer);
    HRESULT WriteBytes(std::uint8_t* registerAddress, int addressLength, int length,
                       const std::uint8_t* buffer);

    UrdKind kind_;
    bool opened_ = false;
    UrdSetDeviceIndexProc* setDeviceIndex_ = nullptr;
    UrdOpenProc* open_ = nullptr;
    UrdCloseProc* close_ = nullptr;
    UrdSetRegProc* setReg_ = nullptr;
    UrdGetRegProc* getReg_ = nullptr;
};

}  // namespace qniic

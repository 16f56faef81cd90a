#pragma once
// CIicAccess: one way a handle reaches the device's I2C buses, GPIO pins or registers. Every operation
// answers E_FAIL unless the back-end offers it. Addresses and sub-addresses are 16-bit, device addresses in
// the 8-bit bus form; lengths were checked by the command entry (0..64, 0..62 for a sub-addressed write).

#include <cstdint>

#include "platform/base/status.h"

namespace qniic {

class CIicAccess {
  public:
    CIicAccess() = default;
    CIicAccess(const CIicAccess&) = delete;
    CIicAccess& operator=(const CIicAccess&) = delete;
    virtual ~CIicAccess() = default;

    virtual HRESULT ReadSub(std::uint16_t, std::uint16_t, int, std::uint8_t*) { return E_FAIL; }
    virtual HRESULT Read(std::uint16_t, int, std::uint8_t*) { return E_FAIL; }
    virtual HRESULT WriteSub(std::uint16_t, std::uint16_t, int, const std::uint8_t*) { return E_FAIL; }
    virtual HRESULT Write(std::uint16_t, int, const std::uint8_t*) { return E_FAIL; }
    // (address, first address word, write length, write bytes, second address word, read length, read bytes)
    virtual HRESULT WriteRead(std::uint16_t, std::uint16_t, int, const std::uint8_t*, std::uint16_t, int,
                              std::uint8_t*) {
        return E_FAIL;
    }
    // As WriteRead with a sub-address word after each address word.
    virtual HRESULT WriteReadEx(std::uint16_t, std::uint16_t, std::uint16_t, int, const std::uint8_t*,
                                std::uint16_t, std::uint16_t, int, std::uint8_t*) {
        return E_FAIL;
    }
    virtual HRESULT GpioRead(int, int*) { return E_FAIL; }
    virtual HRESULT BusGet(int, void*) { return E_FAIL; }
    virtual HRESULT RegRead(std::uint8_t, std::uint8_t*) { return E_FAIL; }
    virtual HRESULT GpioWrite(int, int) { return E_FAIL; }
    virtual HRESULT BusSet(int, int) { return E_FAIL; }
    virtual HRESULT RegWrite(std::uint8_t, std::uint8_t) { return E_FAIL; }
};

}  // namespace qniic

/*
 * Declares by hand the COM interfaces that the back-end calls, and the back-end class itself. The
 * path runs from IQnBusAccess to a device, and from the device to its I2C and control interfaces;
 * each step hands out an IUnknown that must be queried for the next type. The order of the virtual
 * functions is a binary contract: a call goes by position in the table, so a function added,
 * removed or moved would send later calls to the wrong one.
 */
#pragma once
// The bus-access object back-end: an outside COM object of other capture chips, created in process, whose
// device offers an I2C interface and a bus-control interface. Only the slots this back-end calls are named;
// the others keep their places.

#include <cstdint>

#include "hwaccess/iic/iic_access.h"
#include "platform/com/com_ptr.h"
#include "platform/com/objbase.h"

namespace qniic {

// The class to create, not to be confused with the interface id below: the first group ends in 9E
// here and in 9D there.
inline constexpr CLSID CLSID_QnBusAccess = com::GuidLiteral("{B8A9279E-C453-11D4-AD45-0060080BA634}");

// IUnknown fills slots 0 to 2, which is why the placeholders start at Reserved3; five of them put
// GetDevice at 3 + 5 = 8.
struct COM_INTERFACE(IQnBusAccess, IUnknown, "{B8A9279D-C453-11D4-AD45-0060080BA634}") {
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT GetDevice(int index, IUnknown** device) = 0;  // slot 8
};

// Open gives up when GetPresent yields 0, before it asks for the I2C and control interfaces.
struct COM_INTERFACE(IQnBusDevice, IUnknown, "{B8A9279F-C453-11D4-AD45-0060080BA634}") {
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT GetPresent(int* present) = 0;  // slot 7
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT Reserved10() = 0;
    virtual HRESULT Reserved11() = 0;
    virtual HRESULT Reserved12() = 0;
    virtual HRESULT Reserved13() = 0;
    virtual HRESULT Reserved14() = 0;
    virtual HRESULT Reserved15() = 0;
    virtual HRESULT Reserved16() = 0;
    virtual HRESULT Reserved17() = 0;
    virtual HRESULT Reserved18() = 0;
    virtual HRESULT Reserved19() = 0;
    virtual HRESULT Reserved20() = 0;
    virtual HRESULT GetControl(IUnknown** control) = 0;  // slot 21
    virtual HRESULT GetI2c(IUnknown** i2c) = 0;          // slot 22
};

// SetAddress has to come before a transfer, as the transfer calls carry no address themselves.
struct COM_INTERFACE(IQnBusI2c, IUnknown, "{B50FC4B0-CD0E-11D4-AD5D-0060080BA634}") {
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT SetAddress(int address) = 0;  // slot 8
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT SetMode(int mode) = 0;  // slot 10: opened with 15
    virtual HRESULT Reserved11() = 0;
    virtual HRESULT SetOption(int option) = 0;  // slot 12: opened with 0
    virtual HRESULT Reserved13() = 0;
    // Status is reported apart from the HRESULT, and CIicComBusAccess::Run reads it to decide on a
    // second try.
    virtual HRESULT Read(std::uint8_t* buffer, int length, int* status) = 0;              // slot 14
    virtual HRESULT ReadSub(int sub, std::uint8_t* buffer, int length, int* status) = 0;  // slot 15
    virtual HRESULT Reserved16() = 0;
    virtual HRESULT Write(const std::uint8_t* buffer, int length, int* status) = 0;              // slot 17
    virtual HRESULT WriteSub(int sub, const std::uint8_t* buffer, int length, int* status) = 0;  // slot 18
    virtual HRESULT WriteRead(const std::uint8_t* writeBuffer, int writeLength, std::uint8_t* readBuffer,
                              int readLength, int* status) = 0;  // slot 19
};

struct COM_INTERFACE(IQnBusControl, IUnknown, "{B50FC4B1-CD0E-11D4-AD5D-0060080BA634}") {
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT Reserved10() = 0;
    virtual HRESULT Get(int what, void* value) = 0;  // slot 11
    virtual HRESULT Set(int what, int value) = 0;    // slot 12
};

// COM must be initialised before Open, which creates the root object with CoCreateInstance.
class CIicComBusAccess final : public CIicAccess {
  public:
    // Everything obtained is released again when the open fails.
    HRESULT Open(int deviceIndex);

    HRESULT ReadSub(std::uint16_t address, std::uint16_t sub, int length, std::uint8_t* buffer) override;
    HRESULT Read(std::uint16_t address, int length, std::uint8_t* buffer) override;
    HRESULT WriteSub(std::uint16_t address, std::uint16_t sub, int length,
                     const std::uint8_t* buffer) override;
    HRESULT Write(std::uint16_t address, int length, const std::uint8_t* buffer) override;
    HRESULT WriteRead(std::uint16_t address, std::uint16_t, int writeLength, const std::uint8_t* writeBuffer,
                      std::uint16_t, int readLength, std::uint8_t* readBuffer) override;
    // Forwarded without Run: no address is set and nothing is repeated. The pointer is untyped, so
    // the caller has to supply storage that suits what.
    HRESULT BusGet(int what, void* value) override;
    HRESULT BusSet(int what, int value) override;

  private:
    // Addresses the device, runs the transfer and runs it once more when its status says to.
    template <typename Transfer>
    HRESULT Run(std::uint16_t address, Transfer transfer);

    // Members are destroyed in reverse order, so control_ and i2c_ go before device_, and root_
    // goes last. After Open, root_ and device_ are just held, not called.
    com::ComPtr<IQnBusAccess> root_;
    com::ComPtr<IQnBusDevice> device_;
    com::ComPtr<IQnBusI2c> i2c_;
    com::ComPtr<IQnBusControl> control_;
};

}  // namespace qniic

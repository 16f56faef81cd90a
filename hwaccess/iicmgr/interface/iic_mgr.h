#pragma once
// The I2C manager as its clients see it: class id, IIICMgr, the records and command codes.

#include "hwaccess/iicmgr/interface/iic_commands.h"
#include "hwaccess/iicmgr/interface/iic_entry.h"
#include "hwaccess/iicmgr/interface/iic_records.h"
#include "platform/com/objbase.h"

inline constexpr CLSID CLSID_IICMgr = com::GuidLiteral("{1B3B97BA-EEF4-4277-B713-4EED50206700}");

// Device slots the manager holds; the device index is the adapter manager's deviceKey.
inline constexpr int kIicMaxDevices = 32;

// QueryInterface, AddRef and Release reach the object's controlling object.
struct COM_INTERFACE(IIICMgr, IUnknown, "{1B3B97BA-EEF4-4277-B713-4EED50206701}") {
    // Answers whether the command could be delivered (E_INVALIDARG for a device above 31, E_FAIL for a
    // transfer on a device not open); *result holds the command's own outcome. Open and close always answer
    // S_OK with their outcome in *result.
    virtual HRESULT DoCommand(int device, unsigned command, NuvraParamBlock* params, HRESULT* result) = 0;
};

#pragma once
// The adapter manager as its clients see it: class id, INuvraMgr, its records and command codes.

#include "hwaccess/mgr/interface/nuvra_commands.h"
#include "hwaccess/mgr/interface/nuvra_records.h"
#include "platform/com/objbase.h"

inline constexpr CLSID CLSID_NuvraMgr = com::GuidLiteral("{189D9491-F9A0-485A-B060-7614B1538D00}");

// QueryInterface, AddRef and Release reach the object's controlling object.
struct COM_INTERFACE(INuvraMgr, IUnknown, "{189D9491-F9A0-485A-B060-7614B1538D01}") {
    // Answers whether the command could be delivered; *result holds the command's own outcome.
    virtual HRESULT DoCommand(int device, unsigned command, NuvraParamBlock* params, HRESULT* result) = 0;
};

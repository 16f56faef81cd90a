#pragma once
// The one entry of every TV-adapter library, exported by the name kNuvraEntryName.

#include "hwaccess/mgr/interface/nuvra_records.h"
#include "platform/base/status.h"

inline constexpr char kNuvraEntryName[] = "qnNuvra_DoCommand";
// The handle the entry is given with NUVRA_CMD_CREATE, before there is an adapter.
inline constexpr NuvraHandle kNuvraNoAdapter = 0xFFFFFFFFu;

using NuvraDoCommandProc = HRESULT(NuvraHandle adapter, unsigned command, NuvraParamBlock* params);

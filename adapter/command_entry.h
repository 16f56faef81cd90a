#pragma once
// The adapter library's one entry: NUVRA_CMD_CREATE makes and initialises an adapter and hands out its id,
// NUVRA_CMD_DESTROY retires the id and destroys the adapter once the commands inside have left, every other
// code runs on the adapter under its lock. The module exports it as qnNuvra_DoCommand.

#include "hwaccess/mgr/interface/nuvra_records.h"
#include "platform/base/status.h"

namespace nuvra {

HRESULT DoCommand(NuvraHandle adapter, unsigned command, NuvraParamBlock* params);

}  // namespace nuvra

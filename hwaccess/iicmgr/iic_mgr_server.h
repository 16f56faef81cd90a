#pragma once
// The I2C manager's server: its one creatable class.

#include "hwaccess/mgr/framework/qn_server.h"

namespace iicmgr {

extern const qnserver::CFactoryEntry kFactoryTable[1];

}  // namespace iicmgr

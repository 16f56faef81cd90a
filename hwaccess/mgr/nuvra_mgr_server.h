#pragma once
// The adapter manager's server: its one creatable class.

#include "hwaccess/mgr/framework/qn_server.h"

namespace nuvramgr {

extern const qnserver::CFactoryEntry kFactoryTable[1];

}  // namespace nuvramgr

// The server module qnIICMgr_G1: DllMain and the four server exports over the manager's factory table.

#include "hwaccess/iicmgr/iic_mgr_server.h"

QN_DEFINE_SERVER_EXPORTS(iicmgr::kFactoryTable)

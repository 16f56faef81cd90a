// The server module qnNuvraMgr_G1: DllMain and the four server exports over the manager's factory table.

#include "hwaccess/mgr/nuvra_mgr_server.h"

QN_DEFINE_SERVER_EXPORTS(nuvramgr::kFactoryTable)

/*
 * Holds the one-row class table through which the module's server exports can create the adapter
 * manager.
 */
#include "hwaccess/mgr/nuvra_mgr_server.h"

#include "hwaccess/mgr/nuvra_mgr.h"

namespace nuvramgr {
const qnserver::CFactoryEntry kFactoryTable[1] = {
    {CLSID_NuvraMgr,
     IID_INuvraMgr,
     &qnserver::CreateObject<CNuvraMgr>,
     "Quenlor Nuvra Manager (Varen)",
     "Quenlor.qnNuvraMgr",
     "Quenlor.qnNuvraMgr.1",
     {0, 0}},
};

}  // namespace nuvramgr

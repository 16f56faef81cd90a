/*
 * Defines the one-row factory table through which the server's exports reach the I2C manager
 * class.
 */
#include "hwaccess/iicmgr/iic_mgr_server.h"

#include "hwaccess/iicmgr/iic_mgr.h"

namespace iicmgr {

const qnserver::CFactoryEntry kFactoryTable[1] = {
    {CLSID_IICMgr,
     IID_IIICMgr,
     &qnserver::CreateObject<CIICMgr>,
     "Quenlor IIC Manager (Varen)",
     "Quenlor.qnIICMgr",
     "Quenlor.qnIICMgr.1",
     {0, 0}},
};

}  // namespace iicmgr

#pragma once
// Opening the back-ends a handle asks for, in mask-bit order; each one stays only when its open succeeded.

#include <array>
#include <memory>

#include "hwaccess/iic/iic_access.h"
#include "hwaccess/iicmgr/interface/iic_records.h"

namespace qniic {

using BackendSet = std::array<std::unique_ptr<CIicAccess>, 6>;

BackendSet OpenRequestedBackends(const IicDeviceDesc& desc, std::int32_t mask, std::int32_t mode);

}  // namespace qniic

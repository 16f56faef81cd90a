#pragma once
// The kernel services the driver is written against.

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/device.h"
#include "platform/kernel/dma.h"
#include "platform/kernel/dpc.h"
#include "platform/kernel/file_io.h"
#include "platform/kernel/interrupt.h"
#include "platform/kernel/io_space.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/rtl_string.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/system_time.h"
#include "platform/kernel/timer.h"
#include "platform/kernel/work_item.h"

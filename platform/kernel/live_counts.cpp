/*
 * Gathers six separate live-object counters into one LiveCounts by position, so the calls must
 * follow the order of its fields.
 */
#include "platform/kernel/live_counts.h"

#include "platform/kernel/device_record.h"
#include "platform/kernel/dma.h"
#include "platform/kernel/irp_internal.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/work_item.h"

namespace kernel {

LiveCounts CurrentLiveCounts() {
    return LiveCounts{LiveIrps(), LiveMdls(), LiveWorkItems(), LiveFiles(), LiveKeys(), LiveAdapters()};
}

}  // namespace kernel

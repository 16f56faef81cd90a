#pragma once
// Command 102's walk over the machine's devices: the capture devices (SetupAPI), their capture filters
// (the media graph's system device enumerator), the capture driver's answer for rows that ask it, and the
// companion media devices (the configuration manager).

#include <cstdint>
#include <string_view>
#include <vector>

#include "hwaccess/mgr/device_slot.h"

namespace nuvramgr {

WalkResult EnumerateCaptureDevices(NuvraDeviceTable& table, DeviceSlots& slots);

// The ids of "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssyyyy&REV_rr"; parsing stops at the first missing '_' or cut
// number, the ids not reached stay 0.
NuvraPciIds ParsePciIds(std::string_view instanceId);
// The first of the table's rows accepting the ids, or -1.
int MatchRow(const NuvraDeviceTable& table, const NuvraPciIds& ids);

inline constexpr std::size_t kMaxChannels = 256;

struct FilterCount {
    HRESULT status = S_OK;
    std::vector<std::int32_t> channels;  // one per filter counted, at most kMaxChannels
};
// The capture filters whose friendly name begins with `name` and whose display name holds `instanceId`
// (with '#' for '\'), each with the channel its reference GUID's last byte names.
FilterCount CountCaptureFilters(std::string_view name, std::string_view instanceId);

}  // namespace nuvramgr

// Command 102's walk: the main pass over the capture devices, then the companion media devices.

#include "hwaccess/mgr/device_enumeration.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "hwaccess/dllloader/dll_loader.h"
#include "hwaccess/mgr/driver_query.h"
#include "platform/devhost/setupapi/cfgmgr32.h"
#include "platform/dshow/uuids.h"

namespace nuvramgr {
namespace {

// Setup class of media devices, not an interface class, so the companion pass lists its set
// without DIGCF_DEVICEINTERFACE.
constexpr GUID GUID_DEVCLASS_MEDIA = com::GuidLiteral("{4D36E96C-E325-11CE-BFC1-08002BE10318}");
constexpr DWORD kPropertyBufferSize = 1000;
// Enumeration errors other than the end skip one index; a set failing for good ends here.
constexpr DWORD kMaxDeviceIndex = 1u << 16;

// A set destroyed at the end of its scope.
class DeviceSet {
  public:
    // Takes ownership of the list. An INVALID_HANDLE_VALUE is accepted too, and the destructor
    // then leaves it alone.
    explicit DeviceSet(HDEVINFO handle) : handle_(handle) {}
    ~DeviceSet() {
        if (valid()) {
            SetupDiDestroyDeviceInfoList(handle_);
        }
    }
    // A copy would destroy the same list twice.
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return handle_; }

  private:
    HDEVINFO handle_;
};

// The device's instance id, when it fits the record's field.
std::optional<std::string> InstanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    char id[kNuvraIdTextSize] = {};
    // An id too long for the buffer makes the call fail instead of being cut, so callers skip that
    // device rather than work with half an id.
    if (!SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr)) {
        return std::nullopt;
    }
    return std::string(id, strnlen(id, sizeof id));
}

// The first string of a text property, or "" when it cannot be read.
std::string TextProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    // The spare bytes lie beyond the size given to the call, so they stay zero. Hardware ids come
    // as a list of zero-terminated strings, and strnlen stops after the first.
    std::array<char, kPropertyBufferSize + 2> bytes{};
    if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(bytes.data()), kPropertyBufferSize,
                                           nullptr)) {
        return {};
    }
    return std::string(bytes.data(), strnlen(bytes.data(), kPropertyBufferSize));
}

// Copies a text into a fixed field, cut to leave room for its terminator.
template <std::size_t N>
void CopyText(char (&field)[N], std::string_view text) {
    // With a field of 4, "abcdef" is stored as "abc" and a zero. The rest of the field is zeroed
    // as well, so a reused slot keeps no tail of an older, longer text.
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, N - length);
}

// Reads a fixed field that may be filled to its last byte without a terminator; strnlen keeps the
// view inside the array.
template <std::size_t N>
std::string_view NameField(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, sizeof field));
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, hence the casts to unsigned char.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

int FunctionsPerPosition(const NuvraDeviceTableRow& row) {
    return (row.hasPrimary ? 1 : 0) + (row.hasSecondary ? 1 : 0);
}

// State of the walk over the capture devices. The first slotCount slots are filled, and slotCount
// is also the index and deviceKey of the next one.
struct MainPass {
    NuvraDeviceTable& table;
    DeviceSlots& slots;
    int slotCount = 0;
    HRESULT result = S_OK;

    // Looks only at rows that produced a slot, so the companion pass is skipped when no device
    // found belongs to a row with queryDriver.
    bool AnyRowQueriesDriver() const {
        for (int s = 0; s < slotCount; ++s) {
            if (table.rows[slots[s].info.rowIndex].queryDriver) {
                return true;
            }
        }
        return false;
    }

    // False when the slot limit ends the pass.
    bool Visit(HDEVINFO set, SP_DEVINFO_DATA& device);
    void AddSlots(const std::string& instanceId, const std::string& hardwareId, int rowIndex, int rowInstance,
                  const NuvraPciIds& ids, const std::vector<std::int32_t>& channels, int positions);
};

// Turns one device into slots: its instance id gives the PCI ids, the ids pick the row, and the
// row decides how many positions there are and which functions each has. A device without a
// readable id or a matching row is passed over and the walk goes on.
bool MainPass::Visit(HDEVINFO set, SP_DEVINFO_DATA& device) {
    const auto instanceId = InstanceIdOf(set, device);
    if (!instanceId) {
        return true;
    }
    const NuvraPciIds ids = ParsePciIds(*instanceId);
    const int rowIndex = MatchRow(table, ids);
    if (rowIndex < 0) {
        return true;
    }
    NuvraDeviceTableRow& row = table.rows[rowIndex];
    // Devices of one row are numbered in enumeration order, starting from whatever the caller's
    // counter holds; the walk does not reset it.
    const int rowInstance = row.instanceCounter++;
    const std::string hardwareId = TextProperty(set, device, SPDRP_HARDWAREID);

    std::vector<std::int32_t> channels(1, 0);
    int positions = 1;
    if (row.countByFriendlyName) {
        // A failed count does not drop the device: it keeps the single position with channel 0 set
        // above. A successful count of no filters gives 0 positions and so no slots.
        const FilterCount count = CountCaptureFilters(
            NameField(row.hasPrimary ? row.friendlyNames[0] : row.secondaryCaptureName), *instanceId);
        result = count.status;
        if (SUCCEEDED(count.status)) {
            positions = static_cast<int>(count.channels.size());
            channels = count.channels;
        }
    }
    const int functions = FunctionsPerPosition(row);
    if (functions > 0 && functions * positions + slotCount > kNuvraMaxDevices) {
        // Keeps only whole positions. If the limit were 16 with 13 slots filled, a row with both
        // functions and 4 positions would need 8 more; 3 / 2 leaves 1 position, and 15 slots end
        // up filled.
        positions = (kNuvraMaxDevices - slotCount) / functions;
        if (positions <= 0) {
            return false;
        }
    }
    row.instanceTotal += positions;
    // A count of no filters leaves the list empty, and the driver's answer below needs an element
    // 0 to write to.
    channels.resize(std::max<std::size_t>(channels.size(), 1), 0);
    if (row.queryDriver) {
        // The driver's number replaces the channel of the first position only; further positions
        // keep what the filter count gave them.
        channels[0] = AskCaptureDriver(set, device);
    }
    AddSlots(*instanceId, hardwareId, rowIndex, rowInstance, ids, channels, positions);
    return true;
}

// Relies on Visit for its bounds: channels holds at least one entry per position, and the slots
// needed fit in the array.
void MainPass::AddSlots(const std::string& instanceId, const std::string& hardwareId, int rowIndex,
                        int rowInstance, const NuvraPciIds& ids, const std::vector<std::int32_t>& channels,
                        int positions) {
    const NuvraDeviceTableRow& row = table.rows[rowIndex];
    for (int position = 0; position < positions; ++position) {
        // Functions of one position sit next to each other. Starting at slot 4, a row with both
        // functions and 2 positions fills 4 and 5 for position 0, then 6 and 7 for position 1.
        for (int function = 0; function < FunctionsPerPosition(row); ++function) {
            DeviceSlot& slot = slots[slotCount];
            NuvraDeviceInfo& info = slot.info;
            info.deviceKey = slotCount;
            info.rowIndex = rowIndex;
            info.rowInstance = rowInstance;
            info.subIndex = position;
            info.pciIds = ids;
            CopyText(info.hardwareId, hardwareId);
            CopyText(info.instanceId, instanceId);
            info.instanceNumber = channels[position];
            // A row with only a secondary function has a single round, function 0, which must
            // still be marked secondary.
            info.isSecondary = (function == 1 || !row.hasPrimary) ? 1 : 0;
            info.isOpen = 0;
            // Must follow the assignments above, since the name is built from the ids, rowInstance
            // and subIndex.
            FormatMutexName(info, slot.mutexName);
            ++slotCount;
        }
    }
}

// Gives each slot whose device is the parent of a companion media device that device's instance id.
HRESULT AttachMediaDevices(const NuvraDeviceTable& table, DeviceSlots& slots, int slotCount) {
    DeviceSet set(SetupDiGetClassDevsA(&GUID_DEVCLASS_MEDIA, nullptr, nullptr, DIGCF_PRESENT));
    if (!set.valid()) {
        return E_FAIL;
    }
    const int rows = std::clamp(table.rowCount, 0, kNuvraTableRows);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set.get(), index, &device); ++index) {
        const std::string description = TextProperty(set.get(), device, SPDRP_DEVICEDESC);
        bool named = false;
        for (int r = 0; r < rows && !named; ++r) {
            // Starts at 1 because entry 0 is the capture filter's name, used by the main pass.
            // Empty entries are ignored, or they would match a device whose description cannot be
            // read.
            for (int n = 1; n < kNuvraFriendlyNames && !named; ++n) {
                const std::string_view name = NameField(table.rows[r].friendlyNames[n]);
                named = !name.empty() && SameTextIgnoringCase(name, description);
            }
        }
        if (!named) {
            continue;
        }
        const auto mediaId = InstanceIdOf(set.get(), device);
        DEVINST parent = 0;
        char parentId[kNuvraIdTextSize] = {};
        if (!mediaId || CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS ||
            CM_Get_Device_IDA(parent, parentId, sizeof parentId, 0) != CR_SUCCESS) {
            continue;
        }
        // No early exit: a capture device with several slots gets the media id in each of them. If
        // two media devices share a parent, the later one stays.
        for (int s = 0; s < slotCount; ++s) {
            if (SameTextIgnoringCase(NameField(slots[s].info.instanceId), parentId)) {
                CopyText(slots[s].mediaInstanceId, *mediaId);
            }
        }
    }
    return S_OK;
}

}  // namespace

// Runs the main pass, then the companion pass if a found row asks its driver. Found is -1 only
// when the capture devices cannot be listed; if the companion pass fails, the slots already filled
// are still counted, but the walk is reported incomplete.
WalkResult EnumerateCaptureDevices(NuvraDeviceTable& table, DeviceSlots& slots) {
    MainPass pass{table, slots};
    {
        // AM_KSCATEGORY_CAPTURE is an interface class, so DIGCF_DEVICEINTERFACE is required for
        // the GUID to be understood.
        DeviceSet set(SetupDiGetClassDevsA(&AM_KSCATEGORY_CAPTURE, nullptr, nullptr,
                                           DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        if (!set.valid()) {
            return {E_FAIL, -1, false};
        }
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD index = 0; index < kMaxDeviceIndex; ++index) {
            if (!SetupDiEnumDeviceInfo(set.get(), index, &device)) {
                if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                    break;
                }
                continue;  // another error skips only this index
            }
            if (!pass.Visit(set.get(), device)) {
                break;
            }
        }
    }
    if (pass.AnyRowQueriesDriver() && FAILED(AttachMediaDevices(table, slots, pass.slotCount))) {
        return {E_FAIL, pass.slotCount, false};
    }
    return {pass.result, pass.slotCount, true};
}

}  // namespace nuvramgr

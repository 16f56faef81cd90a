// Counting a device's capture filters by friendly name through the media graph's system device enumerator.

#include <algorithm>
#include <string>

#include "hwaccess/devlookup/moniker_names.h"
#include "hwaccess/mgr/device_enumeration.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"

namespace nuvramgr {
namespace {

constexpr std::size_t kFriendlyNameLimit = 240;
constexpr std::size_t kDisplayNameLimit = 400;

}  // namespace

// Walks the capture category and keeps a filter only if both its friendly name and its display
// name match, since identical cards share a friendly name and only the instance id tells them
// apart.
FilterCount CountCaptureFilters(std::string_view name, std::string_view instanceId) {
    FilterCount count;
    com::ComPtr<ICreateDevEnum> devices;
    count.status = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                    devices.ReceiveVoid());
    if (FAILED(count.status)) {
        return count;
    }
    com::ComPtr<IEnumMoniker> monikers;
    count.status = devices->CreateClassEnumerator(AM_KSCATEGORY_CAPTURE, monikers.Receive(), 0);
    if (FAILED(count.status)) {
        return count;
    }
    // CreateClassEnumerator answers S_FALSE with no enumerator for an empty category; that counts
    // as success with zero channels.
    count.status = S_OK;
    if (!monikers) {
        return count;  // no capture filter at all
    }
    // Display names carry the device path with '#' separators, so "PCI\VEN_1\3" has to be searched
    // for as "PCI#VEN_1#3".
    std::string path(instanceId);
    std::ranges::replace(path, '\\', '#');
    com::ComPtr<IMoniker> moniker;
    // Asking for one moniker at a time, anything but S_OK means none was delivered. Hitting the
    // channel cap also ends the loop, with status still S_OK.
    while (count.channels.size() < kMaxChannels && monikers->Next(1, moniker.Receive(), nullptr) == S_OK) {
        if (qndevice::BeginsWithIgnoringCase(qndevice::MonikerFriendlyName(moniker.get(), kFriendlyNameLimit),
                                             name)) {
            const std::wstring display = qndevice::MonikerDisplayName(moniker.get(), kDisplayNameLimit);
            if (qndevice::ContainsIgnoringCase(display, path)) {
                count.channels.push_back(qndevice::ChannelOfDisplayName(display));
            }
        }
    }
    return count;
}

}  // namespace nuvramgr

// A client program of the I2C manager, as the adapter library uses it: finds the capture channels with the
// adapter manager, makes each one's descriptor from its device record, creates the I2C manager by class id
// and opens every channel with the device-control back-end. Each channel routes its own decoder and writes a
// value of its own to a proc-amp register; once all have written, each reads its own back, and with neither
// decoder routed the read fails. One line per step on stdout; exit status 0 when every step went as expected.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hwaccess/iicmgr/interface/iic_mgr.h"
#include "hwaccess/mgr/interface/nuvra_mgr.h"

namespace {

constexpr char kCaptureName[] = "Kelm Zq2 Capture";
constexpr std::uint16_t kDecoder = 0x88;
constexpr std::uint16_t kBrightness = 0x0414;
constexpr int kDecoderPins[2] = {14, 15};

// Once set it stays set, so a later step that passes cannot hide an earlier failure.
bool gFailed = false;

// Reports a step and carries on, so one run shows all the failures it can reach. The flush keeps
// the lines already printed if a later step crashes the process.
void Check(bool ok, const std::string& step) {
    std::printf("%s: %s\n", step.c_str(), ok ? "ok" : "FAILED");
    std::fflush(stdout);
    gFailed = gFailed || !ok;
}

// The call's answer when it failed, else the command's own.
HRESULT Outcome(HRESULT returned, const HRESULT& result) {
    // result has to be a reference: callers write the DoCommand call and result in one argument
    // list, whose evaluation order is not fixed. A by-value parameter could be copied before the
    // call has filled it.
    return FAILED(returned) ? returned : result;
}

// Runs the adapter manager through init, enumerate and one info query per device. An empty vector
// stands for a failed creation, a failed enumeration or no device; a device whose query fails is
// left out, so the caller has to check the count.
std::vector<IicDeviceDesc> FindChannels() {
    std::vector<IicDeviceDesc> channels;
    INuvraMgr* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_NuvraMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INuvraMgr,
                                reinterpret_cast<void**>(&devices)))) {
        return channels;
    }
    auto table = std::make_unique<NuvraDeviceTable>();
    NuvraParamBlock params{};
    params.p[0] = table.get();
    HRESULT result = E_UNEXPECTED;
    devices->DoCommand(-1, NUVRA_CMD_MGR_INIT_TABLE, &params, &result);
    table->rowCount = 1;
    NuvraDeviceTableRow& row = table->rows[0];
    std::snprintf(row.primaryLibrary, sizeof row.primaryLibrary, "qnNuvra_P4.dll");
    std::snprintf(row.friendlyNames[0], sizeof row.friendlyNames[0], "%s", kCaptureName);
    row.pciIdCount = 1;
    row.pciIds[0] = {0x1C5E, -1, 0x2020, -1, -1};
    row.hasPrimary = 1;
    row.countByFriendlyName = 1;
    const HRESULT enumerated =
        Outcome(devices->DoCommand(-1, NUVRA_CMD_MGR_ENUMERATE, &params, &result), result);
    std::printf("enumeration: 0x%08x, %d present\n", static_cast<unsigned>(enumerated), table->presentCount);
    if (SUCCEEDED(enumerated)) {
        for (int device = 0; device < table->presentCount; ++device) {
            NuvraDeviceInfo info{};
            // The block that carried the table is reused, so p[0] must be pointed at this
            // iteration's record before the query.
            params.p[0] = &info;
            if (FAILED(Outcome(devices->DoCommand(device, NUVRA_CMD_MGR_GET_DEVICE_INFO, &params, &result),
                               result))) {
                continue;
            }
            // Zeroed first, so the reserved integers and the unused tails of the texts hold no
            // stray bytes.
            IicDeviceDesc desc{};
            desc.deviceKey = info.deviceKey;
            desc.rowIndex = info.rowIndex;
            desc.rowInstance = info.rowInstance;
            desc.subIndex = info.subIndex;
            desc.pciIds = info.pciIds;
            std::memcpy(desc.hardwareId, info.hardwareId, sizeof desc.hardwareId);
            std::memcpy(desc.instanceId, info.instanceId, sizeof desc.instanceId);
            desc.instanceNumber = info.instanceNumber;
            std::snprintf(desc.captureFilterName, sizeof desc.captureFilterName, "%s", kCaptureName);
            desc.countByFriendlyName = row.countByFriendlyName;
            desc.queryDriver = row.queryDriver;
            channels.push_back(desc);
        }
    }
    devices->Release();
    return channels;
}

// Wraps one device's commands; each goes through Send to the manager slot numbered by deviceKey.
// It keeps its own copy of the descriptor but takes no reference on the manager, which must
// therefore outlive the last call made here.
class Channel {
  public:
    Channel(IIICMgr* manager, const IicDeviceDesc& desc) : manager_(manager), desc_(desc) {}

    // p[2] stays null because the manager supplies the handle slot itself. The spec is also an
    // output: the achieved mask is written back into the caller's record.
    HRESULT Open(IicAccessSpec* spec) {
        NuvraParamBlock params{};
        params.p[0] = &desc_;
        params.p[1] = spec;
        return Send(IIC_CMD_OPEN, &params);
    }
    HRESULT Close() {
        NuvraParamBlock params{};
        return Send(IIC_CMD_CLOSE, &params);
    }
    // The block carries pointers, so the by-value parameters double as storage that lives until
    // the call returns.
    HRESULT SetPin(int pin, int value) {
        NuvraParamBlock params{};
        params.p[0] = &pin;
        params.p[1] = &value;
        return Send(IIC_CMD_GPIO_WRITE, &params);
    }
    // Channel 1 is routed by the first decoder pin, any other by the second.
    HRESULT RouteDecoder() {
        // Channel 1 sets pin 14 to 1 and pin 15 to 0; channel 2 sets 14 to 0 and 15 to 1. If the
        // first write fails, the second pin is left alone and that error is returned.
        const bool first = desc_.instanceNumber == 1;
        const HRESULT hr = SetPin(kDecoderPins[0], first ? 1 : 0);
        return SUCCEEDED(hr) ? SetPin(kDecoderPins[1], first ? 0 : 1) : hr;
    }
    HRESULT WriteRegister(std::uint16_t sub, std::uint8_t value) {
        return Register(IIC_CMD_WRITE, sub, &value);
    }
    HRESULT ReadRegister(std::uint16_t sub, std::uint8_t* value) {
        return Register(IIC_CMD_READ, sub, value);
    }
    // Keys 0, 1, 2 and 3 give 0x31, 0x53, 0x75 and 0x97, so a value read from the wrong decoder is
    // recognisable.
    std::uint8_t OwnValue() const { return static_cast<std::uint8_t>(0x31 + 0x22 * desc_.deviceKey); }
    const IicDeviceDesc& desc() const { return desc_; }
    std::string Name() const { return "device " + std::to_string(desc_.deviceKey); }

  private:
    // Builds the one-byte, sub-addressed form of a transfer; value is the source for a write and
    // the destination for a read. Flag bit 0 has to be set, or the sub-address does not count as
    // given.
    HRESULT Register(unsigned command, std::uint16_t sub, std::uint8_t* value) {
        std::uint8_t flags = 1;
        std::uint16_t address = kDecoder;
        // Wider than the 16 bits the command reads; on a little-endian machine the low half comes
        // first, so 0x0414 still arrives as 0x0414.
        std::int32_t subAddress = sub;
        std::int32_t length = 1;
        NuvraParamBlock params{};
        params.p[0] = &flags;
        params.p[1] = &address;
        params.p[2] = &subAddress;
        params.p[3] = &length;
        params.p[4] = value;
        return Send(command, &params);
    }
    HRESULT Send(unsigned command, NuvraParamBlock* params) {
        // Starts as a failure, so a manager that answers success without filling the result is not
        // taken for a working command.
        HRESULT result = E_UNEXPECTED;
        return Outcome(manager_->DoCommand(desc_.deviceKey, command, params, &result), result);
    }

    IIICMgr* manager_;
    IicDeviceDesc desc_;
};

// A named mutex lives as long as some handle to it is open, so being able to open it shows that a
// holder remains. The probe closes its own handle at once, or it would keep the name alive and
// spoil the later checks for its absence.
bool MutexExists(const char* name) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (mutex) {
        CloseHandle(mutex);
    }
    return mutex != nullptr;
}

// The handle mutex the library names for a descriptor this thread opened.
std::string LocalMutexName(const IicDeviceDesc& desc) {
    char name[100];
    // Process id in the high half, low 16 bits of the thread id below: process 0x12 and thread
    // 0x34 give 0x120034, printed in decimal as 01179700. The name therefore matches only when
    // built on the thread that opened the handle.
    const std::uint32_t caller = (GetCurrentProcessId() << 16) | (GetCurrentThreadId() & 0xFFFF);
    std::snprintf(name, sizeof name, "%s_%08u_%02d_%02d_%02d_%02d", kIicLocalMutexPrefix, caller,
                  desc.deviceKey, desc.rowIndex, desc.rowInstance, desc.subIndex);
    return name;
}

// Holds no process or thread id, so two processes arrive at the same name for one device. The
// device id is printed before the subsystem vendor, unlike their order in NuvraPciIds.
std::string DeviceMutexName(const IicDeviceDesc& desc) {
    char name[100];
    const NuvraPciIds& ids = desc.pciIds;
    std::snprintf(name, sizeof name, "%s_%04x_%04x_%04x_%04x_%02x_%02d_%02d", kIicDeviceMutexPrefix,
                  static_cast<unsigned>(ids.vendorId), static_cast<unsigned>(ids.deviceId),
                  static_cast<unsigned>(ids.subsystemVendorId), static_cast<unsigned>(ids.subsystemDeviceId),
                  static_cast<unsigned>(ids.revision), desc.rowInstance, desc.subIndex);
    return name;
}

// The caller owns the returned reference and must release it; null means creation failed.
IIICMgr* CreateManager() {
    IIICMgr* manager = nullptr;
    if (FAILED(CoCreateInstance(CLSID_IICMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IIICMgr,
                                reinterpret_cast<void**>(&manager)))) {
        return nullptr;
    }
    return manager;
}

int RunAll() {
    const std::vector<IicDeviceDesc> found = FindChannels();
    Check(found.size() == 4, "four channels found (" + std::to_string(found.size()) + ")");
    // Two dual-channel cards: the driver's channel numbers within each card, the row's card numbers.
    std::string numbers;
    for (const IicDeviceDesc& desc : found) {
        numbers += " " + std::to_string(desc.instanceNumber) + "/" + std::to_string(desc.rowInstance);
    }
    Check(numbers == " 1/0 2/0 1/1 2/1", "channel/card numbers" + numbers);
    IIICMgr* manager = CreateManager();
    Check(manager != nullptr, "I2C manager created by class id");
    // Without a manager or a channel no later step can run. A wrong but non-zero count has already
    // been recorded as a failure and the run goes on.
    if (!manager || found.empty()) {
        if (manager) {
            manager->Release();
        }
        return 1;
    }
    std::vector<Channel> channels;
    for (const IicDeviceDesc& desc : found) {
        channels.emplace_back(manager, desc);
    }
    for (Channel& channel : channels) {
        // The achieved mask starts at 0, so finding the back-end bit there shows that the open
        // wrote it.
        IicAccessSpec spec{IIC_BACKEND_IOCTL, 0, 0};
        Check(channel.Open(&spec) == S_OK && spec.achievedMask == IIC_BACKEND_IOCTL,
              channel.Name() + " open");
        Check(MutexExists(DeviceMutexName(channel.desc()).c_str()) &&
                  MutexExists(LocalMutexName(channel.desc()).c_str()),
              channel.Name() + " holds its mutexes");
    }
    // All channels write before any reads. If the channels with keys 0 and 1 reached the same
    // decoder, the first would find 0x53 instead of its own 0x31.
    for (Channel& channel : channels) {
        Check(channel.RouteDecoder() == S_OK, channel.Name() + " routes its decoder");
        Check(channel.WriteRegister(kBrightness, channel.OwnValue()) == S_OK, channel.Name() + " writes");
    }
    for (Channel& channel : channels) {
        std::uint8_t value = 0;
        // Routed again before the read, since another channel may have changed the pins after this
        // one wrote.
        Check(channel.RouteDecoder() == S_OK && channel.ReadRegister(kBrightness, &value) == S_OK &&
                  value == channel.OwnValue(),
              channel.Name() + " reads its own value back");
    }
    for (Channel& channel : channels) {
        // None of the written values, so finding it unchanged shows that the failed read stored
        // nothing.
        std::uint8_t value = 0xEE;
        const bool unrouted =
            channel.SetPin(kDecoderPins[0], 0) == S_OK && channel.SetPin(kDecoderPins[1], 0) == S_OK;
        Check(unrouted && channel.ReadRegister(kBrightness, &value) == E_FAIL && value == 0xEE,
              channel.Name() + " unrouted read fails");
    }
    for (Channel& channel : channels) {
        Check(channel.Close() == S_OK, channel.Name() + " closed");
        Check(!MutexExists(DeviceMutexName(channel.desc()).c_str()) &&
                  !MutexExists(LocalMutexName(channel.desc()).c_str()),
              channel.Name() + " mutexes gone");
    }
    // A count of 0 proves that no other reference is left. The channels still hold the pointer, so
    // no command may follow.
    Check(manager->Release() == 0, "manager released");
    Check(!MutexExists(kIicGlobalMutexName), "library's open mutex gone");
    return gFailed ? 1 : 0;
}

}  // namespace

int main() {
    if (FAILED(CoInitialize(nullptr))) {
        std::printf("CoInitialize failed\n");
        return 1;
    }
    // The interface pointers are released inside RunAll, before COM is shut down on this thread.
    const int status = RunAll();
    CoUninitialize();
    return status;
}

// The driver as user mode finds and drives it: two dual-channel cards (the second with a companion MEDIA
// node) through the SetupAPI, configuration-manager and device-enumerator calls the adapter manager makes,
// and chip commands through CreateFile and DeviceIoControl as the I2C library sends them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "driver/ks/tests/driver_host.h"
#include "platform/com/testing/environment.h"
#include "platform/devhost/setupapi/testing/probe.h"
#include "platform/devhost/setupapi/user_side.h"

namespace zq2avs {
namespace {

using devhost::DevInst;
using devhost::testing::ProbedDevice;
using Bytes = std::vector<std::uint8_t>;

const GUID KSCATEGORY_CAPTURE = AM_KSCATEGORY_CAPTURE;
constexpr DWORD IOCTL_HAL_COMMAND = 0x220889;
constexpr DWORD kOutsideDriverQuery = 0x233FA4;
constexpr char kCaptureName[] = "Kelm Zq2 Capture";
constexpr char kCompanion[] = "Kelm Zq2 Audio Companion";

bool SameFolded(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return 255;
}

// The channels of a device as the manager counts them: capture monikers whose friendly name begins with the
// row's name and whose display name holds the instance id ('\' as '#'); the channel is the display name's
// last GUID byte.
std::vector<int> CountedChannels(const std::string& instanceId) {
    std::wstring wanted(instanceId.begin(), instanceId.end());
    std::ranges::replace(wanted, L'\\', L'#');
    std::vector<int> channels;
    for (const auto& m : devhost::testing::Monikers(KSCATEGORY_CAPTURE)) {
        const std::wstring prefix(kCaptureName, kCaptureName + std::strlen(kCaptureName));
        if (m.friendlyName.size() < prefix.size() ||
            !std::equal(prefix.begin(), prefix.end(), m.friendlyName.begin(),
                        [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); })) {
            continue;
        }
        const std::wstring& name = m.displayName;
        EXPECT_LT(name.size(), 400u);
        auto hit = std::ranges::search(
            name, wanted, [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
        if (!hit.empty() && name.size() >= 3) {
            channels.push_back(16 * HexValue(name[name.size() - 3]) + HexValue(name[name.size() - 2]));
        }
    }
    return channels;
}

// A chip command block as the I2C library builds it: status preset to failed, not watched.
Bytes GpioBlock(ULONG operation, ULONG pin, ULONG value) {
    Bytes block(136, 0);
    auto put = [&](std::size_t offset, std::uint32_t v) { std::memcpy(block.data() + offset, &v, 4); };
    put(0, 136);
    put(4, 61);
    put(12, 2);
    put(104, 0xFFFFFFFFu);
    put(120, operation);
    put(124, 1u << (pin % 32));
    put(132, value << (pin % 32));
    return block;
}

ULONG WordAt(const Bytes& b, std::size_t offset) {
    ULONG v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

class UserSide : public ::testing::Test {
  protected:
    void SetUp() override {
        host = testing::DriverHost();
        ASSERT_TRUE(host->Loaded());
        first = host->AddCard();
        second = host->AddCard({kCompanion});
        ASSERT_NE(first, 0u);
        ASSERT_NE(second, 0u);
        devhost::InstallUserSide();
    }

    // The first capture interface of the device whose instance id is exactly `instanceId`.
    std::optional<std::string> FirstCapturePath(const std::string& instanceId) {
        for (const ProbedDevice& d : devhost::testing::ProbeCategory(KSCATEGORY_CAPTURE)) {
            if (d.instanceId == instanceId && !d.interfacePaths.empty()) {
                return d.interfacePaths.front();
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<devhost::testing::TestHost> host;
    DevInst first = 0;
    DevInst second = 0;
};

TEST_F(UserSide, TheManagersEnumerationFindsBothChannelsOfEachCardAndTheCompanion) {
    com::testing::Environment environment;
    const auto devices = devhost::testing::ProbeCategory(KSCATEGORY_CAPTURE);
    ASSERT_EQ(devices.size(), 2u);
    for (const ProbedDevice& device : devices) {
        SCOPED_TRACE(device.instanceId);
        // The first capture interface is the first channel's filter.
        ASSERT_FALSE(device.interfacePaths.empty());
        const std::string& path = device.interfacePaths.front();
        EXPECT_TRUE(std::equal(path.end() - 4, path.end(), "601}", SameFolded)) << path;
        EXPECT_EQ(CountedChannels(device.instanceId), (std::vector<int>{1, 2}));
        EXPECT_FALSE(device.hardwareIds.empty());
    }

    // The second pass: the companion's description, its parent, and the parent's id is the second card's.
    const GUID media{0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    HDEVINFO set = SetupDiGetClassDevsA(&media, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::string parentId;
    SP_DEVINFO_DATA record = devhost::testing::DeviceRecord();
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &record); ++i) {
        char description[1000] = {};
        if (!SetupDiGetDeviceRegistryPropertyA(set, &record, SPDRP_DEVICEDESC, nullptr,
                                               reinterpret_cast<BYTE*>(description), sizeof description,
                                               nullptr) ||
            std::strlen(description) != std::strlen(kCompanion) ||
            !std::equal(description, description + std::strlen(description), kCompanion, SameFolded)) {
            continue;
        }
        DEVINST parent = 0;
        ASSERT_EQ(CM_Get_Parent(&parent, record.DevInst, 0), CR_SUCCESS);
        char id[200] = {};
        ASSERT_EQ(CM_Get_Device_IDA(parent, id, sizeof id, 0), CR_SUCCESS);
        parentId = id;
    }
    SetupDiDestroyDeviceInfoList(set);
    EXPECT_EQ(parentId, devices[1].instanceId);
}

TEST_F(UserSide, GpioPinsGoThroughTheDeviceFileAsTheI2cLibrarySendsThem) {
    const auto devices = devhost::testing::ProbeCategory(KSCATEGORY_CAPTURE);
    ASSERT_EQ(devices.size(), 2u);
    const auto path = FirstCapturePath(devices[1].instanceId);
    ASSERT_TRUE(path);
    HANDLE file = CreateFileA(path->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    auto send = [&](Bytes& block) {
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(file, IOCTL_HAL_COMMAND, nullptr, 0, block.data(),
                                    static_cast<DWORD>(block.size()), &returned, nullptr))
            << GetLastError();
        return WordAt(block, 12);
    };
    for (ULONG value : {1u, 0u}) {
        SCOPED_TRACE(value);
        Bytes write = GpioBlock(2, 13, value);
        EXPECT_EQ(send(write), 1u);
        Bytes read = GpioBlock(48, 13, 0);
        EXPECT_EQ(send(read), 1u);
        EXPECT_EQ(WordAt(read, 128) >> 13, value);
    }
    // An operation the chip layer does not have is the block's failure, not the call's.
    Bytes unknown = GpioBlock(77, 13, 0);
    EXPECT_EQ(send(unknown), 3u);
    CloseHandle(file);
}

TEST_F(UserSide, TheOutsideDriversQueryLeavesChannelZero) {
    const auto devices = devhost::testing::ProbeCategory(KSCATEGORY_CAPTURE);
    ASSERT_FALSE(devices.empty());
    HANDLE file = CreateFileA(devices[0].interfacePaths.at(0).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    Bytes buffer(1004, 0);
    const char16_t pdo[] = u"\\Device\\NTPNP_PCI0000";
    std::memcpy(buffer.data(), pdo, sizeof pdo);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(file, kOutsideDriverQuery, buffer.data(), 1004, buffer.data(), 1004,
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(WordAt(buffer, 1000), 0u);
    CloseHandle(file);
}

}  // namespace
}  // namespace zq2avs

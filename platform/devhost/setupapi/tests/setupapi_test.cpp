// The SetupAPI, configuration-manager and device-file calls over the device host's door, on a machine with
// two cards of the sample driver (the second with a companion MEDIA node), in process and over the socket.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/com/persist_bag.h"
#include "platform/com/testing/environment.h"
#include "platform/devhost/manifest.h"
#include "platform/devhost/setupapi/category_provider.h"
#include "platform/devhost/setupapi/testing/probe.h"
#include "platform/devhost/setupapi/testing/test_host.h"
#include "platform/devhost/setupapi/user_side.h"
#include "platform/devhost/setupapi/win32_errors.h"
#include "platform/devhost/socket_door.h"
#include "platform/win32/text.h"

namespace devhost {
namespace {

using testing::DeviceRecord;
using testing::InterfaceRecord;
using Bytes = std::vector<std::uint8_t>;

constexpr char kCompanion[] = "Kelm Zq2 Audio Companion";
constexpr DWORD kOpenAccess = GENERIC_READ | GENERIC_WRITE;
const GUID KSCATEGORY_CAPTURE = AM_KSCATEGORY_CAPTURE;

// The device controls as user mode writes them.
constexpr DWORD IOCTL_HAL_COMMAND = 0x220889;
constexpr DWORD IOCTL_KS_PROPERTY = 0x2F0003;
constexpr ULONG kHalCommandGpio = 61;
struct KSPROPERTY {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
constexpr ULONG KSPROPERTY_TYPE_GET = 1;
// A set the sample driver declares without handlers.
constexpr GUID kDeclaredOnlySet{0x5A3B0101, 0x7C21, 0x4E5D, {0x9A, 0x10, 0x3C, 0x44, 0x21, 0x6E, 0x80, 0x01}};

HDEVINFO CaptureSet() {
    // With DIGCF_DEVICEINTERFACE the GUID is read as an interface category; without it, as in
    // MediaSet, it is a setup class.
    return SetupDiGetClassDevsA(&KSCATEGORY_CAPTURE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

HDEVINFO MediaSet() {
    const GUID media = *SetupClassGuid("MEDIA");
    return SetupDiGetClassDevsA(&media, nullptr, nullptr, DIGCF_PRESENT);
}

// A set destroyed at the end of its scope.
class Set {
  public:
    explicit Set(HDEVINFO handle) : handle_(handle) {}
    ~Set() {
        // A set that could not be made leaves nothing to destroy, so a test may wrap the result
        // first and check it afterwards.
        if (handle_ != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(handle_);
        }
    }
    // A copy would destroy the same handle a second time.
    Set(const Set&) = delete;
    Set& operator=(const Set&) = delete;
    HDEVINFO get() const { return handle_; }

  private:
    HDEVINFO handle_;
};

// A file closed at the end of its scope.
class File {
  public:
    explicit File(const std::string& path, DWORD share = FILE_SHARE_READ)
        : handle_(CreateFileA(path.c_str(), kOpenAccess, share, nullptr, OPEN_EXISTING, 0, nullptr)),
          error_(GetLastError()) {}
    ~File() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    HANDLE get() const { return handle_; }
    // Meaningful only when get() is INVALID_HANDLE_VALUE; after a successful open it is whatever
    // the last error happened to be.
    DWORD openError() const { return error_; }

  private:
    // Must stay declared before error_: members are initialised in declaration order, so
    // CreateFileA runs first and GetLastError then reads its result. Swapped, error_ would hold
    // the error of some earlier call.
    HANDLE handle_;
    DWORD error_;
};

// The block the I2C library sends to read the GPIO output pins.
Bytes GpioReadBlock(ULONG pin) {
    Bytes block(136, 0);
    // Copies the value in the machine's own byte order; memcpy spares the byte vector any
    // alignment demand. The largest offset used here is 124, so the last word ends at byte 128 of
    // 136.
    auto put = [&](std::size_t offset, std::uint32_t value) {
        std::memcpy(block.data() + offset, &value, 4);
    };
    put(0, 136);
    put(4, kHalCommandGpio);
    put(12, 2);
    put(104, 0xFFFFFFFFu);
    put(120, 48);
    // One bit per pin within a group of 32: pin 13 gives 1 << 13, or 0x2000, and pin 35 would give
    // bit 3.
    put(124, 1u << (pin % 32));
    return block;
}

// The caller must keep offset + 4 within the block; nothing is checked here.
ULONG WordAt(const Bytes& b, std::size_t offset) {
    ULONG v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

class TwoCards : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests may rely on a
        // loaded driver and two nonzero nodes.
        ASSERT_TRUE(host.Loaded());
        first = host.AddCard();
        // The companion adds a MEDIA node below the second card, which is why the setup class
        // counts three members and the capture category two.
        second = host.AddCard({kCompanion});
        ASSERT_NE(first, 0u);
        ASSERT_NE(second, 0u);
        InstallUserSide();
    }
    // Asks the host directly and not through the user side, so the result can serve as the
    // expected value. A node that is not there gives a default NodeInfo, not a failure.
    NodeInfo Node(DevInst devInst) {
        for (const NodeInfo& n : host.Nodes()) {
            if (n.devInst == devInst) {
                return n;
            }
        }
        return {};
    }
    // Takes the card's first capture interface, or an empty string when the host has none for it,
    // as after the card's removal.
    std::string LinkOf(DevInst card) {
        for (const InterfaceInfo& i : host.Interfaces(KSCATEGORY_CAPTURE)) {
            if (i.devInst == card) {
                return i.link;
            }
        }
        return {};
    }

    // Declared before the node values it hands out; googletest builds a new fixture per test, so
    // no card carries over from one test to the next.
    testing::TestHost host;
    DevInst first = 0;
    DevInst second = 0;
};

// What every door must show of the two cards: devices, ids, interfaces, parents and a chip command.
void ExpectTheTwoCards(testing::TestHost& host, DevInst first, DevInst second) {
    // Read through the door that is current, while the expected values below come straight from
    // the host. That lets one helper check both the in-process and the socket door.
    const auto devices = testing::ProbeCategory(KSCATEGORY_CAPTURE);
    // A fatal failure returns from this helper alone; the calling test carries on after it.
    ASSERT_EQ(devices.size(), 2u);
    const std::vector<NodeInfo> nodes = host.Nodes();
    const auto interfaces = host.Interfaces(KSCATEGORY_CAPTURE);
    // Pairs by position, so the devices must be listed in the order the cards were added.
    for (const auto& [device, card] : {std::pair{devices[0], first}, std::pair{devices[1], second}}) {
        auto node = std::ranges::find(nodes, card, &NodeInfo::devInst);
        ASSERT_NE(node, nodes.end());
        EXPECT_EQ(device.devInst, card);
        EXPECT_EQ(device.instanceId, node->instanceId);
        EXPECT_EQ(device.hardwareIds, node->hardwareIds);
        auto published = std::ranges::find(interfaces, card, &InterfaceInfo::devInst);
        ASSERT_NE(published, interfaces.end());
        // Compares whole lists, so a second path for the card would fail as well as a wrong one.
        EXPECT_EQ(device.interfacePaths, std::vector<std::string>{published->link});
        DEVINST parent = 0;
        EXPECT_EQ(CM_Get_Parent(&parent, card, 0), CR_SUCCESS);
        EXPECT_EQ(parent, node->parent);
    }
    // Goes through the path the calls returned, not the host's link, so the enumerated name itself
    // is shown to open.
    File file(devices[0].interfacePaths.at(0));
    ASSERT_NE(file.get(), INVALID_HANDLE_VALUE) << file.openError();
    Bytes block = GpioReadBlock(13);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(file.get(), IOCTL_HAL_COMMAND, nullptr, 0, block.data(),
                                static_cast<DWORD>(block.size()), &returned, nullptr))
        << GetLastError();
    EXPECT_EQ(WordAt(block, 8), 1u);  // the sample driver's mark of a finished block
    // The request put 1 << 13, or 0x2000, in this word; after the read the same bit must be there
    // and no other.
    EXPECT_EQ(WordAt(block, 124), 1u << 13);
}

TEST_F(TwoCards, CallsShowTheDevicesAsTheHostPublishedThem) {
    ExpectTheTwoCards(host, first, second);
    // The same data for C++ callers.
    const auto interfaces = interfacesOf(KSCATEGORY_CAPTURE);
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0].link, LinkOf(first));
    EXPECT_EQ(interfaces[0].friendlyName, "Kelm Zq2 Capture");

    // The setup class lists both cards and the companion, in the host's order; the companion's parent is
    // its card.
    Set media(MediaSet());
    const auto members = testing::Probe(media.get(), nullptr);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].devInst, first);
    EXPECT_EQ(members[1].devInst, second);
    SP_DEVINFO_DATA record = DeviceRecord();
    // Index 2 is the companion, after the cards at 0 and 1. The record is used for the property,
    // class and parent checks that follow.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(media.get(), 2, &record));
    char description[1000] = {};
    DWORD type = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(media.get(), &record, SPDRP_DEVICEDESC, &type,
                                                  reinterpret_cast<BYTE*>(description), sizeof description,
                                                  nullptr));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(description, kCompanion);
    EXPECT_EQ(record.ClassGuid, *SetupClassGuid("MEDIA"));
    DEVINST parent = 0;
    ASSERT_EQ(CM_Get_Parent(&parent, record.DevInst, 0), CR_SUCCESS);
    EXPECT_EQ(parent, second);
    char parentId[200] = {};
    ASSERT_EQ(CM_Get_Device_IDA(parent, parentId, sizeof parentId, 0), CR_SUCCESS);
    // One side is a std::string, so the characters are compared up to the terminator and not the
    // addresses.
    EXPECT_EQ(parentId, Node(second).instanceId);

    // The physical device object's name and a property the node lacks.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(media.get(), 0, &record));
    char pdo[1000] = {};
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(media.get(), &record, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME,
                                                  &type, reinterpret_cast<BYTE*>(pdo), sizeof pdo, nullptr));
    EXPECT_EQ(pdo, Node(first).pdoName);
    // The two refusals differ: a known property that this node has no value for gives
    // ERROR_INVALID_DATA, while 0x99, which is no property code, gives ERROR_INVALID_REG_PROPERTY.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(media.get(), &record, SPDRP_FRIENDLYNAME, &type,
                                                   reinterpret_cast<BYTE*>(pdo), sizeof pdo, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(media.get(), &record, 0x99, &type,
                                                   reinterpret_cast<BYTE*>(pdo), sizeof pdo, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_REG_PROPERTY);

    // The walk ends at the root.
    DEVINST bus = 0, root = 0;
    ASSERT_EQ(CM_Get_Parent(&bus, first, 0), CR_SUCCESS);
    ASSERT_EQ(CM_Get_Parent(&root, bus, 0), CR_SUCCESS);
    // The walk is card, bus, root, nothing. Until here parent still holds the second card from the
    // check above, so the zero expected next shows that a failed call clears the output.
    EXPECT_EQ(CM_Get_Parent(&parent, root, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(parent, 0u);
}

TEST_F(TwoCards, DevInstValuesOutliveSetsAndOtherCards) {
    Set before(CaptureSet());
    const auto old = testing::Probe(before.get(), &KSCATEGORY_CAPTURE);
    ASSERT_EQ(old.size(), 2u);
    // Removing before adding gives the host the chance to hand the freed value out again; the
    // checks below show that the third card gets a new one.
    ASSERT_TRUE(host.RemoveCard(first));
    const DevInst third = host.AddCard();
    const auto now = testing::ProbeCategory(KSCATEGORY_CAPTURE);
    ASSERT_EQ(now.size(), 2u);
    // The survivor moves up from index 1 to 0 and the new card follows it, so a position in a list
    // does not identify a device, while its DevInst does.
    EXPECT_EQ(now[0].devInst, second);
    EXPECT_EQ(now[0].instanceId, old[1].instanceId);
    EXPECT_EQ(now[1].devInst, third);
    EXPECT_NE(third, first);  // never reused
    // The old set is a snapshot: it still names the removed card, whose node is gone.
    EXPECT_EQ(testing::Probe(before.get(), nullptr).size(), 2u);
    DEVINST parent = 7;
    // Configuration-manager calls take no set and ask for the node as it is now, so they fail for
    // a card that the old set still lists.
    EXPECT_EQ(CM_Get_Parent(&parent, first, 0), CR_NO_SUCH_DEVNODE);
    char id[200];
    EXPECT_EQ(CM_Get_Device_IDA(first, id, sizeof id, 0), CR_NO_SUCH_DEVNODE);
}

// One row per text the calls copy: the size asked, and what a buffer one byte short and an exact one get.
TEST_F(TwoCards, EveryTextFollowsTheSizeProtocol) {
    Set set(CaptureSet());
    SP_DEVINFO_DATA device = DeviceRecord();
    // Index 1 is the second card, the one Node(second) and LinkOf(second) describe in the rows
    // below.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set.get(), 1, &device));
    SP_DEVICE_INTERFACE_DATA item = InterfaceRecord();
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set.get(), &device, &KSCATEGORY_CAPTURE, 0, &item));
    const NodeInfo node = Node(second);
    std::string multi;
    // Builds the REG_MULTI_SZ form: a terminator after each id and one more after the list. Ids
    // "ab" and "cd" would give 3 + 3 + 1 = 7 bytes.
    for (const std::string& id : node.hardwareIds) {
        multi += id + '\0';
    }
    multi += '\0';

    struct Row {
        const char* name;
        std::string expected;  // the bytes, terminators included
        std::function<BOOL(BYTE* buffer, DWORD size, DWORD* required)> call;
    };
    // The path starts after the cbSize word, so a detail call needs this offset plus the link and
    // its terminator: with a 4-byte offset, a link of 60 characters takes 65 bytes.
    const std::size_t header = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const std::vector<Row> rows = {
        {"instance id", node.instanceId + '\0',
         [&](BYTE* b, DWORD size, DWORD* required) {
             return SetupDiGetDeviceInstanceIdA(set.get(), &device, reinterpret_cast<char*>(b), size,
                                                required);
         }},
        {"hardware ids", multi,
         [&](BYTE* b, DWORD size, DWORD* required) {
             return SetupDiGetDeviceRegistryPropertyA(set.get(), &device, SPDRP_HARDWAREID, nullptr, b, size,
                                                      required);
         }},
        {"description", node.description + '\0',
         [&](BYTE* b, DWORD size, DWORD* required) {
             return SetupDiGetDeviceRegistryPropertyA(set.get(), &device, SPDRP_DEVICEDESC, nullptr, b, size,
                                                      required);
         }},
        {"interface detail", std::string(header, '\0') + LinkOf(second) + '\0',
         [&](BYTE* b, DWORD size, DWORD* required) {
             auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(b);
             // The loop also calls with a null buffer, which must not be written to. Where there
             // is a buffer, cbSize has to be set before the call, because the call checks it.
             if (detail && size >= sizeof *detail) {
                 detail->cbSize = sizeof *detail;
             }
             return SetupDiGetDeviceInterfaceDetailA(set.get(), &item, detail, size, required, nullptr);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DWORD size = static_cast<DWORD>(row.expected.size());
        DWORD required = 0;
        // No buffer and size 0 is the plain question for the size: the call fails, yet it fills in
        // required. No buffer with a nonzero size is a contradiction and gets a different error.
        EXPECT_FALSE(row.call(nullptr, 0, &required));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(required, size);
        EXPECT_FALSE(row.call(nullptr, 5, &required));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);

        // One byte short: only the cbSize word a detail call needs is the caller's; the rest stays canary.
        Bytes buffer(size + 16, 0xCD);
        EXPECT_FALSE(row.call(buffer.data(), size - 1, &required));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        // Starts at byte 4 in each row because the detail row writes cbSize there. The check
        // covers the bytes inside the stated size as well as the 16 behind it, so a partial copy
        // would show.
        EXPECT_TRUE(std::all_of(buffer.begin() + 4, buffer.end(), [](std::uint8_t b) { return b == 0xCD; }));

        ASSERT_TRUE(row.call(buffer.data(), size, &required));
        // The expected header is zeros while the real one holds cbSize, so the detail row is
        // compared from the path on. The name is compared as a std::string because two char
        // pointers would compare by address.
        const std::size_t skip = row.name == std::string("interface detail") ? header : 0;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()) + skip, size - skip),
                  row.expected.substr(skip));
        // The first byte behind the exact size must still be canary, which catches a terminator
        // written one too far.
        EXPECT_EQ(buffer[size], 0xCD);
    }

    // The configuration manager: room for the terminator or nothing.
    const std::string id = node.instanceId;
    std::vector<char> text(id.size() + 4, '#');
    // The size passed leaves out the terminator. An id of 20 characters is refused with 20,
    // leaving the buffer untouched, and accepted with 21.
    EXPECT_EQ(CM_Get_Device_IDA(second, text.data(), static_cast<ULONG>(id.size()), 0), CR_BUFFER_SMALL);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c == '#'; }));
    EXPECT_EQ(CM_Get_Device_IDA(second, text.data(), static_cast<ULONG>(id.size() + 1), 0), CR_SUCCESS);
    EXPECT_EQ(text.data(), id);
    ULONG length = 0;
    EXPECT_EQ(CM_Get_Device_ID_Size(&length, second, 0), CR_SUCCESS);
    // This length does not count the terminator, unlike the required size of the SetupDi calls
    // above; a caller has to add one before allocating.
    EXPECT_EQ(length, id.size());
}

TEST_F(TwoCards, RecordsAreCheckedAgainstTheirSet) {
    Set one(CaptureSet());
    // Both sets list the same devices, so a record refused by the other set is refused for where
    // it came from, not for what it names.
    Set other(CaptureSet());
    SP_DEVINFO_DATA device = DeviceRecord();
    ASSERT_TRUE(SetupDiEnumDeviceInfo(one.get(), 0, &device));
    SP_DEVICE_INTERFACE_DATA item = InterfaceRecord();
    // With no device given, the index runs over the interfaces of the whole set: 0 and 1 are the
    // two cards, and 2 is past the end.
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(one.get(), nullptr, &KSCATEGORY_CAPTURE, 1, &item));
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(one.get(), nullptr, &KSCATEGORY_CAPTURE, 2, &item));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(one.get(), 2, &device));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    // Fills the record again after the failed enumeration, so that the checks below start from one
    // this set has just answered with.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(one.get(), 0, &device));
    char id[200];

    // Another set's records.
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(other.get(), &device, id, sizeof id, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(other.get(), &item, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A forged record.
    SP_DEVINFO_DATA forged = device;
    // Nothing but Reserved changes, so the refusal shows that a right DevInst and cbSize are not
    // enough for a record to pass.
    forged.Reserved += 40;
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(one.get(), &forged, id, sizeof id, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Structures of the wrong size.
    SP_DEVINFO_DATA shortRecord = device;
    // The structure takes 28 bytes when Reserved is 4 bytes wide, 4 + 16 + 4 + 4; with an 8-byte
    // Reserved it takes 32.
    shortRecord.cbSize = 28;
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(one.get(), &shortRecord, id, sizeof id, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    // The record is output here, but its cbSize is still input and is checked before anything is
    // filled in; a caller has to set it before the first enumeration.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(one.get(), 0, &shortRecord));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    SP_DEVICE_INTERFACE_DATA shortItem = item;
    shortItem.cbSize = 4;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(one.get(), &shortItem, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    SP_DEVICE_INTERFACE_DETAIL_DATA_A detail{};
    detail.cbSize = 5;  // the 32-bit size
    // The buffer size passed is right, so cbSize alone causes the refusal.
    EXPECT_FALSE(
        SetupDiGetDeviceInterfaceDetailA(one.get(), &item, &detail, sizeof detail, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);

    // A destroyed set, and no set at all.
    HDEVINFO gone = CaptureSet();
    // Destroyed by hand and not through Set, since the test needs the dead handle afterwards and a
    // second destroy has to fail.
    ASSERT_TRUE(SetupDiDestroyDeviceInfoList(gone));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(gone));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // No set is opened after the destroy, so the old handle cannot have come to name a new one.
    // The device record is valid, which leaves the set handle as the one bad argument.
    for (HDEVINFO bad : {gone, INVALID_HANDLE_VALUE, HDEVINFO{nullptr}}) {
        EXPECT_FALSE(SetupDiEnumDeviceInfo(bad, 0, &device));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(bad, &device, id, sizeof id, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // Arguments.
    EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    // A null GUID needs DIGCF_ALLCLASSES, as the all-classes set in the next test passes; without
    // it the call has nothing to select by.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetupDiGetClassDevsA(&KSCATEGORY_CAPTURE, nullptr, nullptr, 0x100), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    // These calls hand back their result directly as a CR_ code, so GetLastError plays no part in
    // the checks from here on.
    EXPECT_EQ(CM_Get_Parent(nullptr, first, 0), CR_INVALID_POINTER);
    DEVINST parent = 0;
    EXPECT_EQ(CM_Get_Parent(&parent, first, 1), CR_INVALID_FLAG);
    EXPECT_EQ(CM_Get_Parent(&parent, 0x7777, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Get_Device_IDA(first, nullptr, 10, 0), CR_INVALID_POINTER);
}

TEST_F(TwoCards, SetsFilterByClassEnumeratorAndAllClasses) {
    Set all(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT));
    // The set must match the host's full node list in number, so nodes other than the cards and
    // the companion count too.
    EXPECT_EQ(testing::Probe(all.get(), nullptr).size(), host.Nodes().size());
    const GUID media = *SetupClassGuid("MEDIA");
    // The enumerator narrows the three MEDIA members to the two cards: the companion belongs to
    // the class but is not a pci device. The name is passed in lower case.
    Set pci(SetupDiGetClassDevsA(&media, "pci", nullptr, DIGCF_PRESENT));
    const auto cards = testing::Probe(pci.get(), nullptr);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1].devInst, second);
    // A MEDIA set lists the capture interfaces of its devices on request, one per card.
    SP_DEVICE_INTERFACE_DATA item = InterfaceRecord();
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(pci.get(), nullptr, &KSCATEGORY_CAPTURE, 1, &item));
    EXPECT_EQ(testing::InterfacePath(pci.get(), item), LinkOf(second));
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(pci.get(), nullptr, &KSCATEGORY_CAPTURE, 2, &item));
}

TEST_F(TwoCards, DeviceFilesAreDoorFilters) {
    const std::string link = LinkOf(first);
    {
        // The inner scope closes both files before the checks behind it, which expect no open
        // handle and no record.
        File file(link);
        ASSERT_NE(file.get(), INVALID_HANDLE_VALUE);
        // Each open is its own filter; the "\\.\" form names the same interface.
        std::string dotted = link;
        // In the "\\\\?\\" prefix the question mark is at index 2, after two backslashes;
        // replacing it gives the dot form and leaves the rest of the link as it is.
        dotted[2] = '.';
        File again(dotted, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(again.get(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(host.OpenHandles(), 2);
        const auto records = openDeviceFiles();
        ASSERT_EQ(records.size(), 2u);
        // The records come in the order of the opens. The first keeps the path and access as they
        // were passed; the share modes tell the two apart.
        EXPECT_EQ(records[0].path, link);
        EXPECT_EQ(records[0].access, kOpenAccess);
        EXPECT_EQ(records[0].share, static_cast<DWORD>(FILE_SHARE_READ));
        EXPECT_EQ(records[1].share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));

        Bytes block = GpioReadBlock(3);
        DWORD returned = 99;
        OVERLAPPED overlapped{};
        // An OVERLAPPED asks for asynchronous completion, which these calls refuse outright
        // instead of quietly completing in step.
        EXPECT_FALSE(DeviceIoControl(file.get(), IOCTL_HAL_COMMAND, nullptr, 0, block.data(), 136, &returned,
                                     &overlapped));
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

        // Another card's driver query is refused at the door; the buffer keeps what the caller put there.
        Bytes query(1004, 0);
        // One buffer serves as input and output, so this byte near its end shows whether a refused
        // call wrote to the output.
        query[1000] = 0x5A;
        EXPECT_FALSE(DeviceIoControl(again.get(), 0x233FA4, query.data(), 1004, query.data(), 1004, &returned,
                                     nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(query[1000], 0x5A);

        // A status that is not in the table, through the same path: an unknown property set.
        KSPROPERTY property{kDeclaredOnlySet, 0, KSPROPERTY_TYPE_GET};
        ULONG value = 0;
        EXPECT_FALSE(DeviceIoControl(file.get(), IOCTL_KS_PROPERTY, &property, sizeof property, &value,
                                     sizeof value, &returned, nullptr));
        // Asks just for some error, because the status behind it has no row in the table. What
        // counts is that the failure is not reported as success.
        EXPECT_NE(GetLastError(), ERROR_SUCCESS);
        // A set the driver does not have at all, as opposed to one it declares without handlers;
        // this status is in the table and has one exact error.
        property.Set = GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        EXPECT_FALSE(DeviceIoControl(file.get(), IOCTL_KS_PROPERTY, &property, sizeof property, &value,
                                     sizeof value, &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_SET_NOT_FOUND);
    }
    EXPECT_EQ(host.OpenHandles(), 0);
    EXPECT_TRUE(openDeviceFiles().empty());
    // Has the shape of an interface path but names no published device, so the open fails as a
    // missing file.
    File missing("\\\\?\\pci#ven_0000&dev_0000#nothing#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\{x}");
    EXPECT_EQ(missing.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(missing.openError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(TwoCards, ARemovedCardFailsCleanly) {
    Set set(CaptureSet());
    const auto devices = testing::Probe(set.get(), &KSCATEGORY_CAPTURE);
    ASSERT_EQ(devices.size(), 2u);
    const std::string link = devices[0].interfacePaths.at(0);
    // Opened before the removal on purpose: the test compares a handle that outlives its card with
    // an open that comes too late.
    File held(link);
    ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(host.RemoveCard(first));

    // The snapshot still answers; the device behind it is gone.
    EXPECT_EQ(testing::Probe(set.get(), &KSCATEGORY_CAPTURE)[0].interfacePaths.at(0), link);
    File later(link);
    EXPECT_EQ(later.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(later.openError(), ERROR_FILE_NOT_FOUND);
    Bytes block = GpioReadBlock(1);
    DWORD returned = 0;
    EXPECT_FALSE(
        DeviceIoControl(held.get(), IOCTL_HAL_COMMAND, nullptr, 0, block.data(), 136, &returned, nullptr));
    // The handle is still the caller's to close, but the filter behind it went with the card.
    // Hence an invalid handle here, where the late open above reports a missing file.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(StatusTable, EveryDriverStatusHasItsWin32Error) {
    struct Row {
        NTSTATUS status;
        DWORD error;
    };
    // The mapping cannot be turned round: the last three rows share ERROR_GEN_FAILURE, so a caller
    // cannot tell a timeout from a cancelled request.
    const Row rows[] = {
        {STATUS_SUCCESS, ERROR_SUCCESS},
        {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
        {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
        {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {STATUS_INVALID_BUFFER_SIZE, ERROR_INVALID_USER_BUFFER},
        {STATUS_NOT_FOUND, ERROR_NOT_FOUND},
        {STATUS_PROPSET_NOT_FOUND, ERROR_SET_NOT_FOUND},
        {STATUS_NO_MATCH, ERROR_NO_MATCH},
        {STATUS_INVALID_DEVICE_STATE, ERROR_BAD_COMMAND},
        {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
        {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
        {STATUS_DEVICE_REMOVED, ERROR_DEV_NOT_EXIST},
        {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
        {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
        {STATUS_IO_TIMEOUT, ERROR_GEN_FAILURE},
        {STATUS_CANCELLED, ERROR_GEN_FAILURE},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Win32ErrorOf(row.status), row.error) << std::hex << row.status;
    }
    // Opens have a mapping of their own, in which a name the host does not know becomes the
    // missing-file error that the open tests expect.
    EXPECT_EQ(OpenErrorOf(STATUS_OBJECT_NAME_NOT_FOUND), ERROR_FILE_NOT_FOUND);
}

TEST(NoHost, SetsAreEmptyAndFilesDoNotOpen) {
    // The process id keeps parallel runs apart. The folder is not created here, so there is no
    // socket at the path to connect to.
    const auto folder =
        std::filesystem::temp_directory_path() / ("vemba-nohost-" + std::to_string(::getpid()));
    SocketDoor nowhere({.path = (folder / "absent.sock").string(), .name = "nohost"});
    // Declared after the door, so it goes first and the door is no longer current when it is
    // destroyed.
    ScopedDoor scoped(nowhere);
    Set set(CaptureSet());
    // An unreachable host gives a valid but empty set. Callers therefore see an ordinary end of
    // the list at index 0 and need no separate path for a missing host.
    ASSERT_NE(set.get(), INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA device = DeviceRecord();
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set.get(), 0, &device));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(interfacesOf(KSCATEGORY_CAPTURE).empty());
    DEVINST parent = 0;
    EXPECT_EQ(CM_Get_Parent(&parent, 1, 0), CR_NO_SUCH_DEVNODE);
    File file("\\\\?\\pci#ven_1c5e&dev_2020#x#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\{y}");
    EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(file.openError(), ERROR_FILE_NOT_FOUND);
    std::vector<dshow::DeviceDescription> monikers;
    // The provider also treats a missing host as a category without devices and returns S_OK.
    EXPECT_EQ(setupapi::ProvideCategory(KSCATEGORY_CAPTURE, &monikers), S_OK);
    EXPECT_TRUE(monikers.empty());
}

TEST(Names, TheLongestNameTheHostPublishesFitsTheReaders) {
    testing::TestHost host;
    // The longest instance suffix the host accepts; one more character is refused.
    DevInst card = 0;
    std::size_t length = 160;
    // Tries 160, 159 and so on down to the first length accepted. The step still runs after the
    // success: if 120 is accepted, length ends at 119, so the 1 added below restores 120.
    for (; length > 0 && card == 0; --length) {
        card = host.AddCard({}, std::string(length, 'A'));
    }
    ASSERT_NE(card, 0u);
    const std::size_t accepted = length + 1;
    EXPECT_EQ(host.AddCard({}, std::string(accepted + 1, 'A')), 0u);
    std::vector<dshow::DeviceDescription> monikers;
    ASSERT_EQ(setupapi::ProvideCategory(KSCATEGORY_CAPTURE, &monikers), S_OK);
    // The refused attempts, before and after the accepted one, must leave no interface behind.
    ASSERT_EQ(monikers.size(), 1u);
    // Readers take display names into 200 characters with the terminator.
    EXPECT_EQ(monikers[0].displayName.size(), setupapi::kDisplayNameLimit - 1);
}

// A proxy stand-in that keeps the device path its bag gave it.
class PathKeeper final : public com::ObjectBase<PathKeeper, IPersistPropertyBag> {
  public:
    // Static, because the object is created inside the bind and the test holds no PathKeeper; the
    // path can then be read through the class.
    static inline std::wstring lastPath;
    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = kProxy;
        return S_OK;
    }
    HRESULT InitNew() override { return S_OK; }
    HRESULT Load(IPropertyBag* bag, IErrorLog*) override {
        lastPath = testing::BagText(bag, L"DevicePath");
        // A bag without a path fails the load, so a missing DevicePath is reported here as an
        // error and not kept as an empty string.
        return lastPath.empty() ? E_FAIL : S_OK;
    }
    HRESULT Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }
    static constexpr CLSID kProxy = com::GuidLiteral("{17CCA71B-ECD7-11D0-B908-00A0C9223196}");
};

class PathKeeperFactory final : public com::ObjectBase<PathKeeperFactory, IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override {
        // QueryInterface adds the caller's reference before the temporary gives up its own at the
        // end of the statement; if the interface is unknown, the object goes with the temporary.
        return com::MakeObject<PathKeeper>()->QueryInterface(iid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST_F(TwoCards, DeviceEnumeratorListsTheFiltersAndBindsTheProxy) {
    // Declared first and so destroyed last, after the monikers, the factory and the proxy pointer.
    com::testing::Environment environment;
    const auto monikers = testing::Monikers(AM_KSCATEGORY_CAPTURE);
    ASSERT_EQ(monikers.size(), 2u);
    for (const auto& [entry, card] : {std::pair{monikers[0], first}, std::pair{monikers[1], second}}) {
        const std::wstring link = win32::detail::WideFromUtf8(LinkOf(card));
        EXPECT_EQ(entry.displayName, L"@device:pnp:" + link);
        EXPECT_EQ(entry.friendlyName, L"Kelm Zq2 Capture");
        EXPECT_EQ(entry.clsid, com::GuidText(PathKeeper::kProxy));
        EXPECT_EQ(entry.devicePath, link);
    }
    DWORD cookie = 0;
    auto factory = com::MakeObject<PathKeeperFactory>();
    // Registered before the bind, so that creating the class named in the moniker reaches this
    // factory and makes a PathKeeper.
    ASSERT_EQ(CoRegisterClassObject(PathKeeper::kProxy, factory.get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    com::ComPtr<IUnknown> proxy;
    // Binds the second card's moniker, so a bind that took the first device regardless would leave
    // the wrong path.
    EXPECT_EQ(monikers[1].moniker->BindToObject(nullptr, nullptr, IID_IUnknown, proxy.ReceiveVoid()), S_OK);
    EXPECT_EQ(PathKeeper::lastPath, win32::detail::WideFromUtf8(LinkOf(second)));
    // The proxy is released while its class is still registered; the cookie then takes back that
    // one registration.
    proxy.Reset();
    CoRevokeClassObject(cookie);
}

TEST_F(TwoCards, TheSameCallsPassOverTheSocketDoor) {
    // The socket's door is current from here until the client goes, so the same helper now sends
    // its calls over the wire, while its expected values still come from the host directly.
    auto socket = host.ConnectSocket();
    ExpectTheTwoCards(host, first, second);
    // A broken connection kills its files; their handles never reach an object of a later connection.
    File file(LinkOf(second));
    ASSERT_NE(file.get(), INVALID_HANDLE_VALUE);
    // The file is open at this point and its handle is kept, so the next call uses a handle whose
    // connection has ended.
    socket->Drop();
    Bytes block = GpioReadBlock(2);
    DWORD returned = 0;
    EXPECT_FALSE(
        DeviceIoControl(file.get(), IOCTL_HAL_COMMAND, nullptr, 0, block.data(), 136, &returned, nullptr));
    // Read once into a local, as the check uses it three times. Either error is accepted: the
    // device is gone, or the handle is no longer known.
    const DWORD error = GetLastError();
    EXPECT_TRUE(error == ERROR_DEV_NOT_EXIST || error == ERROR_INVALID_HANDLE) << error;
}

}  // namespace
}  // namespace devhost

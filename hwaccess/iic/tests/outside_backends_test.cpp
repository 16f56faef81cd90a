// The five back-ends for outside components, each against a double: register-access libraries registered
// in the process under their file names, a capture filter with a recording control interface offered to the
// system device enumerator, and a bus-access class registered with COM.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hwaccess/iic/combus_access.h"
#include "hwaccess/iic/ks_access.h"
#include "hwaccess/iic/request_buffers.h"
#include "hwaccess/iic/tests/iic_fixture.h"
#include "hwaccess/iic/urd_access.h"
#include "platform/com/class_factory.h"
#include "platform/dshow/system/device_provider.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/ext.h"

namespace qniic::testing {
namespace {

// ---- Register-access libraries ----

struct RegisterCall {
    std::string entry;
    int addressLength = 0;
    int count = 0;
    std::vector<std::uint8_t> address;
    int value = 0;
};

// Script and log shared by the fake library entries and the tests. The entries are plain functions
// looked up by name, with no object to hold state, so it lives in one process-wide instance.
// Recording and counting down failures take the lock; the tests read the fields directly after the
// commands have returned.
struct UrdScript {
    std::mutex mutex;
    std::vector<RegisterCall> calls;
    BOOL openAnswer = TRUE;
    BOOL indexAnswer = TRUE;
    int failuresLeft = 0;  // register calls answering 0 before they succeed
    // Goes up by one with each byte read, so a test can tell from the values in which order the
    // bytes arrived: 0x40, 0x41, 0x42.
    std::uint8_t nextRead = 0x40;

    void Reset() {
        std::lock_guard lock(mutex);
        calls.clear();
        openAnswer = TRUE;
        indexAnswer = TRUE;
        failuresLeft = 0;
        nextRead = 0x40;
    }
    void Record(RegisterCall call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Uses up one planned failure per call: with failuresLeft = 4, calls one to four answer FALSE
    // and the fifth TRUE.
    BOOL RegisterAnswer() {
        std::lock_guard lock(mutex);
        if (failuresLeft > 0) {
            --failuresLeft;
            return FALSE;
        }
        return TRUE;
    }
};

UrdScript& Urd() {
    static UrdScript script;
    return script;
}

BOOL UrdOpen() {
    Urd().Record({"UrdOpen"});
    return Urd().openAnswer;
}
BOOL UrdClose() {
    Urd().Record({"UrdClose"});
    return TRUE;
}
// Registered as SetDeviceIndexPCI and as SetDeviceIndexI2C, but logged under one name, so a test
// finds the index calls of both libraries with the same search.
BOOL SetDeviceIndex(int index) {
    Urd().Record({"SetDeviceIndex", 0, 0, {}, index});
    return Urd().indexAnswer;
}
// The answer is drawn before the call is logged, so refused tries are counted too. The address
// bytes are copied because the pointer is the caller's. One byte is stored whatever count says,
// and nextRead moves on just when a value was delivered.
BOOL UrdGetReg(int addressLength, int count, void* address, void* value) {
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    const BOOL answer = Urd().RegisterAnswer();
    Urd().Record(
        {"UrdGetReg", addressLength, count,
         bytes ? std::vector<std::uint8_t>(bytes, bytes + addressLength) : std::vector<std::uint8_t>{}});
    if (answer && value) {
        *static_cast<std::uint8_t*>(value) = Urd().nextRead++;
    }
    return answer;
}
BOOL UrdSetReg(int addressLength, int count, void* address, int value) {
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    const BOOL answer = Urd().RegisterAnswer();
    Urd().Record(
        {"UrdSetReg", addressLength, count,
         bytes ? std::vector<std::uint8_t>(bytes, bytes + addressLength) : std::vector<std::uint8_t>{},
         value});
    return answer;
}

// The modules are registered once per process, while the script is cleared on each call. Both
// libraries share the same functions and differ in the name of their index entry.
void InstallRegisterLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const auto& [file, indexEntry] : {std::pair{kPciUrdLibrary, "SetDeviceIndexPCI"},
                                               std::pair{kI2cUrdLibrary, "SetDeviceIndexI2C"}}) {
            win32ext::RegisterVirtualModule(file, {{"UrdOpen", win32ext::AsProc(&UrdOpen)},
                                                   {"UrdClose", win32ext::AsProc(&UrdClose)},
                                                   {indexEntry, win32ext::AsProc(&SetDeviceIndex)},
                                                   {"UrdGetReg", win32ext::AsProc(&UrdGetReg)},
                                                   {"UrdSetReg", win32ext::AsProc(&UrdSetReg)}});
        }
    });
    Urd().Reset();
}

class OutsideBackends : public ::testing::Test {
  protected:
    OutsideBackends() { InstallRegisterLibraries(); }
    // Runs before the fixture's destructor, so a derived fixture's filter or registered class is
    // still there when the handles close. The count then catches a handle that a test opened but
    // CloseIic did not release.
    void TearDown() override {
        for (IicHandle each : opened) {
            CloseIic(each);
        }
        EXPECT_EQ(OpenHandleCount(), 0u);
    }

    // Opens a handle asking for `mask`; the achieved mask is returned.
    std::int32_t Open(std::int32_t mask, std::int32_t mode = 0) {
        // The achieved mask starts at -1, so a 0 returned to the test was written by OpenHandle.
        // Requested mask and mode must come back unchanged.
        IicAccessSpec spec{mask, -1, mode};
        IicHandle made = 0;
        EXPECT_EQ(OpenHandle(desc, spec, &made), S_OK);
        EXPECT_EQ(spec.requestedMask, mask);
        EXPECT_EQ(spec.mode, mode);
        handle = made;
        opened.push_back(made);
        return spec.achievedMask;
    }

    com::testing::Environment env;
    // The register library's pauses run on virtual time.
    base::VirtualClock clock;
    base::ScopedClockOverride useClock{clock};
    IicDeviceDesc desc = MakeDesc("PCI\\VEN_1C5E&DEV_2020&SUBSYS_20201C5E&REV_03\\4&2F&0&00E0");
    IicHandle handle = 0;
    std::vector<IicHandle> opened;
};

// The first open asks for both libraries with queryDriver set and so passes instanceNumber, 2,
// twice. With queryDriver cleared the index is 0 although instanceNumber is still 2. That gives
// the list 2, 2, 0.
TEST_F(OutsideBackends, RegisterLibrariesOpenForTheDeviceIndexTheRowAsksFor) {
    desc.instanceNumber = 2;
    desc.queryDriver = 1;
    EXPECT_EQ(Open(IIC_BACKEND_PCIURD | IIC_BACKEND_I2CURD), IIC_BACKEND_PCIURD | IIC_BACKEND_I2CURD);
    desc.queryDriver = 0;
    desc.deviceKey = 1;
    EXPECT_EQ(Open(IIC_BACKEND_PCIURD), IIC_BACKEND_PCIURD);
    std::vector<int> indexes;
    for (const auto& call : Urd().calls) {
        if (call.entry == "SetDeviceIndex") {
            indexes.push_back(call.value);
        }
    }
    EXPECT_EQ(indexes, (std::vector<int>{2, 2, 0}));

    Urd().openAnswer = FALSE;
    desc.deviceKey = 2;
    EXPECT_EQ(Open(IIC_BACKEND_PCIURD), 0);
    Urd().openAnswer = TRUE;
    // Here UrdOpen succeeds and the index call fails. The earlier handles stay open until
    // TearDown, so the closing call at the end of the log comes from this attempt.
    Urd().indexAnswer = FALSE;
    desc.deviceKey = 3;
    EXPECT_EQ(Open(IIC_BACKEND_I2CURD), 0);
    EXPECT_EQ(Urd().calls.back().entry, "UrdClose") << "a library opened but not selected stays open";
}

TEST_F(OutsideBackends, RegisterCommandsPassTheirSlotsToTheLibrary) {
    ASSERT_EQ(Open(IIC_BACKEND_PCIURD), IIC_BACKEND_PCIURD);
    Urd().calls.clear();
    int addressLength = 2;
    int count = 1;
    std::uint8_t address[2] = {0x10, 0x20};
    std::uint8_t value = 0;
    NuvraParamBlock params{};
    params.p[0] = &addressLength;
    params.p[1] = &count;
    params.p[2] = address;
    params.p[3] = &value;
    EXPECT_EQ(DoCommand(handle, IIC_CMD_PCI_GET, &params), S_OK);
    EXPECT_EQ(value, 0x40);
    int newValue = 0x5A;
    // Slot 3 has two uses: a get writes a byte through it, a set reads an int from it and hands it
    // to the library by value.
    params.p[3] = &newValue;
    EXPECT_EQ(DoCommand(handle, IIC_CMD_PCI_SET, &params), S_OK);
    // Three logged calls in all means this refused set was tried once. Plain register commands are
    // not repeated, unlike the transfers of the I2C library.
    Urd().failuresLeft = 1;
    EXPECT_EQ(DoCommand(handle, IIC_CMD_PCI_SET, &params), E_FAIL) << "a zero answer";
    ASSERT_EQ(Urd().calls.size(), 3u);
    EXPECT_EQ(Urd().calls[0].entry, "UrdGetReg");
    EXPECT_EQ(Urd().calls[0].address, (std::vector<std::uint8_t>{0x10, 0x20}));
    EXPECT_EQ(Urd().calls[1].entry, "UrdSetReg");
    EXPECT_EQ(Urd().calls[1].value, 0x5A);
    // The PCI library carries no transfers.
    std::uint8_t buffer[2];
    EXPECT_EQ((Transfer{0, 0x88, 0, 2, buffer}.Send(handle, IIC_CMD_URD_READ)), E_FAIL);
}

TEST_F(OutsideBackends, TheI2cRegisterLibraryMovesByteByByteAndRetriesEachFiveTimes) {
    ASSERT_EQ(Open(IIC_BACKEND_I2CURD), IIC_BACKEND_I2CURD);
    Urd().calls.clear();
    std::uint8_t buffer[3] = {};
    // Each byte is its own register call with an address of two bytes: the low byte of the
    // sub-address, going up by one, then the device address. From 0x0410 and 0x88 come {10, 88},
    // {11, 88} and {12, 88}; the high byte 0x04 is not passed on.
    EXPECT_EQ((Transfer{1, 0x88, 0x0410, 3, buffer}.Send(handle, IIC_CMD_URD_READ)), S_OK);
    EXPECT_EQ(buffer[0], 0x40);
    EXPECT_EQ(buffer[2], 0x42);
    ASSERT_EQ(Urd().calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Urd().calls[i].address,
                  (std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x10 + i), 0x88}));
        EXPECT_EQ(Urd().calls[i].count, 1);
    }
    Urd().calls.clear();
    std::uint8_t data[2] = {0xAB, 0xCD};
    EXPECT_EQ((Transfer{0, 0xC2, 0, 2, data}.Send(handle, IIC_CMD_URD_WRITE)), S_OK);
    ASSERT_EQ(Urd().calls.size(), 2u);
    EXPECT_EQ(Urd().calls[1].address, (std::vector<std::uint8_t>{0xC2}));
    EXPECT_EQ(Urd().calls[1].value, 0xCD);

    Urd().calls.clear();
    // Four refusals and then a success use exactly the five tries allowed for a byte. The 50 ms
    // pass on the virtual clock, so the test itself does not wait.
    Urd().failuresLeft = 4;
    base::Duration start = clock.Now();
    EXPECT_EQ((Transfer{0, 0xC2, 0, 1, data}.Send(handle, IIC_CMD_URD_WRITE)), S_OK);
    EXPECT_EQ(Urd().calls.size(), 5u);
    EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(50));
    Urd().calls.clear();
    // Five refusals use up the first byte's tries. failuresLeft is then 0, so a second byte would
    // have succeeded and made a sixth call.
    Urd().failuresLeft = 5;
    EXPECT_EQ((Transfer{0, 0xC2, 0, 2, data}.Send(handle, IIC_CMD_URD_WRITE)), E_FAIL);
    EXPECT_EQ(Urd().calls.size(), 5u) << "the byte after a failed one was sent";
}

// ---- The capture filter's control interface ----

struct PropertyCall {
    // The contents are copied during the call, since the handles inside the request no longer
    // resolve once the command has returned.
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> firstBytes;   // resolved from +28 for its +32 length
    std::vector<std::uint8_t> writtenData;  // a write's data, resolved from the property data
    std::uint32_t readLength = 0;
    std::uint32_t dataLength = 0;
};

class FakeKsFilter final : public com::ObjectBase<FakeKsFilter, IKsControl> {
  public:
    // Stands in for the filter's driver side. It logs the request, fills the read area or copies
    // the written data, and returns the scripted answer last, so a refused call is logged as well.
    HRESULT KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                       ULONG* returned) override {
        PropertyCall call;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(property);
        call.request.assign(bytes, bytes + propertyLength);
        call.dataLength = dataLength;
        if (property->Set == kKsI2cPropertySet && propertyLength == sizeof(KsI2cRequest)) {
            const auto* request = reinterpret_cast<const KsI2cRequest*>(property);
            const auto first = ResolveRequestBuffer(request->writeBuffer);
            // Clamped to the resolved buffer, so a request that states a longer length than its
            // buffer has does not make the double read past the end.
            call.firstBytes.assign(first.begin(),
                                   first.begin() + std::min<std::size_t>(first.size(), request->writeLength));
            call.readLength = request->readLength;
            if (property->Flags == KSPROPERTY_TYPE_GET) {
                const auto read = ResolveRequestBuffer(request->readBuffer);
                for (std::size_t i = 0; i < std::min<std::size_t>(read.size(), request->readLength); ++i) {
                    // Counts up from 0x70, so a three-byte read returns 0x70, 0x71, 0x72 and
                    // misplaced bytes show.
                    read[i] = static_cast<std::uint8_t>(0x70 + i);
                }
            } else if (dataLength == sizeof(KsI2cWriteData)) {
                // A write's data does not travel in the request: the property data names it by a
                // second handle with a length of its own.
                const auto* payload = static_cast<const KsI2cWriteData*>(data);
                const auto written = ResolveRequestBuffer(payload->buffer);
                call.writtenData.assign(
                    written.begin(),
                    written.begin() + std::min<std::size_t>(written.size(), payload->length));
            }
        } else if (property->Set == kKsRegisterPropertySet && dataLength == 1) {
            auto* value = static_cast<std::uint8_t*>(data);
            call.writtenData = {*value};
            if (property->Flags == KSPROPERTY_TYPE_GET) {
                *value = 0x9C;
            }
        }
        calls.push_back(std::move(call));
        *returned = 0;
        return answer;
    }
    HRESULT KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }

    std::vector<PropertyCall> calls;
    HRESULT answer = S_OK;
};

// Uses memcpy, as an offset in a byte vector need not be aligned. There is no range check: at + 4
// must not exceed the size.
std::uint32_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

class KsBackends : public OutsideBackends {
  protected:
    KsBackends()
        : filter(com::MakeObject<FakeKsFilter>()),
          provider([this](REFCLSID category, std::vector<dshow::DeviceDescription>* devices) {
              if (category != AM_KSCATEGORY_CAPTURE) {
                  return S_OK;
              }
              // Another card's filter, and this card's first channel, before the one looked for.
              devices->push_back(Device(L"@device:pnp:\\\\?\\pci#ven_1c5e&dev_2020#other#{x}\\{r02}",
                                        L"Kelm Zq2 Capture 2"));
              // Same device path as the one wanted, but the friendly name has no channel number,
              // so it is passed over for channel 2.
              devices->push_back(
                  Device(L"@device:pnp:\\\\?\\" + Path() + L"#{x}\\{ref01}", L"Kelm Zq2 Capture"));
              // The one looked for is written in capitals while captureFilterName is not, so
              // finding it takes a comparison that ignores case.
              devices->push_back(
                  Device(L"@device:pnp:\\\\?\\" + Path() + L"#{x}\\{ref02}", L"KELM ZQ2 CAPTURE 2"));
              return S_OK;
          }) {
        // Together these ask for the second channel: the filter named "Kelm Zq2 Capture" with " 2"
        // after it, on the device of desc's instance id.
        desc.countByFriendlyName = 1;
        desc.instanceNumber = 2;
        std::strcpy(desc.captureFilterName, "Kelm Zq2 Capture");
    }

    // Turns the instance id into the form it has inside a display name: backslashes become '#' and
    // letters lower case. PCI\VEN_1C5E becomes pci#ven_1c5e.
    std::wstring Path() const {
        std::wstring path;
        for (const char* c = desc.instanceId; *c; ++c) {
            path += static_cast<wchar_t>(*c == '\\' ? '#' : std::tolower(static_cast<unsigned char>(*c)));
        }
        return path;
    }
    dshow::DeviceDescription Device(std::wstring display, std::wstring friendly) {
        dshow::DeviceDescription device;
        device.displayName = std::move(display);
        device.friendlyName = std::move(friendly);
        // Takes the two characters before the closing brace: "{ref02}" gives "02".
        const std::wstring channel = device.displayName.substr(device.displayName.size() - 3, 2);
        device.bind = [this, channel](REFIID iid, void** object) {
            bound.push_back(channel);
            return filter->QueryInterface(iid, object);
        };
        return device;
    }

    com::ComPtr<FakeKsFilter> filter;
    std::vector<std::wstring> bound;
    // Last of the members, so it is destroyed first and no lookup can reach filter or bound after
    // they are gone.
    dshow::ScopedDeviceProvider provider;
};

TEST_F(KsBackends, TheFilterOfTheDevicesChannelCarriesBothKsBackEnds) {
    EXPECT_EQ(Open(IIC_BACKEND_KSPROP | IIC_BACKEND_KSREG, 1), IIC_BACKEND_KSPROP | IIC_BACKEND_KSREG);
    // One entry for two back-ends: the filter was bound once and shared.
    EXPECT_EQ(bound, (std::vector<std::wstring>{L"02"}));
    desc.deviceKey = 1;
    EXPECT_EQ(Open(IIC_BACKEND_KSPROP, 2), IIC_BACKEND_KSPROP);
    // Not permitted by the mode, or not looked up.
    desc.deviceKey = 2;
    EXPECT_EQ(Open(IIC_BACKEND_KSPROP | IIC_BACKEND_KSREG, 0), 0);
    desc.deviceKey = 3;
    desc.countByFriendlyName = 0;
    EXPECT_EQ(Open(IIC_BACKEND_KSPROP, 1), 0);
    desc.countByFriendlyName = 1;
    desc.deviceKey = 4;
    desc.instanceNumber = 3;  // no filter of that channel
    EXPECT_EQ(Open(IIC_BACKEND_KSPROP, 1), 0);
}

TEST_F(KsBackends, PropertyRequestsKeepTheirSizeAndNameBuffersByHandle) {
    ASSERT_EQ(Open(IIC_BACKEND_KSPROP | IIC_BACKEND_KSREG, 1), IIC_BACKEND_KSPROP | IIC_BACKEND_KSREG);
    std::uint8_t read[4] = {};
    std::uint8_t data[2] = {0x12, 0x34};
    // Both numbers are cut to their low byte on the way: the address 0x1C8 arrives as 0xC8 and the
    // sub-address 0x0A0B as 0x0B.
    EXPECT_EQ((Transfer{1, 0x1C8, 0x0A0B, 3, read}.Send(handle, IIC_CMD_KS_READ)), S_OK);
    EXPECT_EQ(read[0], 0x70);
    EXPECT_EQ(read[2], 0x72);
    EXPECT_EQ((Transfer{0, 0x88, 0, 3, read}.Send(handle, IIC_CMD_KS_READ)), S_OK);
    EXPECT_EQ((Transfer{1, 0x88, 0x0A0B, 2, data}.Send(handle, IIC_CMD_KS_WRITE)), S_OK);
    EXPECT_EQ((Transfer{0, 0x88, 0, 2, data}.Send(handle, IIC_CMD_KS_WRITE)), S_OK);
    // 0x89, 7 and 9 leave no trace in the request: it carries address 0x88, the two data bytes and
    // a read of 3.
    EXPECT_EQ(
        (WriteReadTransfer{0x88, 0x89, 7, 2, data, 0x88, 9, 3, read}.Send(handle, IIC_CMD_KS_WRITE_READ)),
        S_OK);
    const auto& calls = filter->calls;
    ASSERT_EQ(calls.size(), 5u);
    for (const PropertyCall& call : calls) {
        ASSERT_EQ(call.request.size(), 48u);
        EXPECT_EQ(WordAt(call.request, 16), 0u) << "property id";
    }
    // The four words sit at offsets 20, 24, 32 and 40 of the 48-byte request. The write buffer's
    // handle at 28 is judged by what it resolved to during the call.
    struct Expected {
        std::uint32_t flags, address, firstLength, readLength;
        std::vector<std::uint8_t> first, written;
    };
    const std::vector<Expected> expected = {
        {1, 0xC8, 1, 3, {0x0B}, {}},            // ReadSub: the sub-address's low byte, then the read
        {1, 0x88, 0, 3, {}, {}},                // Read
        {2, 0x88, 1, 0, {0x0B}, {0x12, 0x34}},  // WriteSub
        {2, 0x88, 0, 0, {}, {0x12, 0x34}},      // Write
        {1, 0x88, 2, 3, {0x12, 0x34}, {}},      // the extended write-read as the plain one
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(WordAt(calls[i].request, 20), expected[i].flags);
        EXPECT_EQ(WordAt(calls[i].request, 24), expected[i].address);
        EXPECT_EQ(WordAt(calls[i].request, 32), expected[i].firstLength);
        EXPECT_EQ(WordAt(calls[i].request, 40), expected[i].readLength);
        EXPECT_EQ(calls[i].firstBytes, expected[i].first);
        EXPECT_EQ(calls[i].writtenData, expected[i].written);
        EXPECT_EQ(calls[i].dataLength, 8u);
    }
    EXPECT_EQ(WordAt(calls[3].request, 36), 0u) << "a write names no read area";

    // Slot 0 names the register; slot 1 is filled by the read and supplies the byte for the write.
    std::uint8_t reg = 0x21;
    std::uint8_t value = 0;
    NuvraParamBlock params{};
    params.p[0] = &reg;
    params.p[1] = &value;
    EXPECT_EQ(DoCommand(handle, IIC_CMD_REG_READ, &params), S_OK);
    EXPECT_EQ(value, 0x9C);
    value = 0x44;
    EXPECT_EQ(DoCommand(handle, IIC_CMD_REG_WRITE, &params), S_OK);
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[5].request.size(), 32u);
    EXPECT_EQ(WordAt(calls[5].request, 20), 1u);
    EXPECT_EQ(WordAt(calls[5].request, 24), 0x21u);
    EXPECT_EQ(WordAt(calls[6].request, 20), 2u);
    EXPECT_EQ(calls[6].writtenData, (std::vector<std::uint8_t>{0x44}));

    // The filter's own error reaches the caller unchanged. The handle in the logged request must
    // resolve to nothing by now, also after a failed call.
    filter->answer = E_ACCESSDENIED;
    EXPECT_EQ((Transfer{0, 0x88, 0, 3, read}.Send(handle, IIC_CMD_KS_READ)), E_ACCESSDENIED);
    EXPECT_TRUE(ResolveRequestBuffer(WordAt(calls.back().request, 36)).empty())
        << "a handle outlived its call";
}

// ---- The bus-access object ----

struct BusLog {
    std::vector<std::string> calls;
    int present = 1;
    std::vector<int> statuses;  // transfer statuses, in turn; 0 after them
};

// Global because the objects are made by the COM class factory during the open, so a test has no
// pointer to them.
BusLog& Bus() {
    static BusLog log;
    return log;
}

// One object plays all four interfaces. GetDevice, GetControl and GetI2c answer with the object
// itself through QueryInterface, so each success adds a reference that the back-end has to
// release.
class FakeBus final : public com::ObjectBase<FakeBus, IQnBusAccess, IQnBusDevice, IQnBusI2c, IQnBusControl> {
  public:
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT Reserved18() override { return E_NOTIMPL; }
    HRESULT Reserved19() override { return E_NOTIMPL; }
    HRESULT Reserved20() override { return E_NOTIMPL; }

    HRESULT GetDevice(int index, IUnknown** device) override {
        Log("GetDevice " + std::to_string(index));
        return QueryInterface(IID_IUnknown, reinterpret_cast<void**>(device));
    }
    HRESULT GetPresent(int* present) override {
        Log("GetPresent");
        *present = Bus().present;
        return S_OK;
    }
    HRESULT GetControl(IUnknown** control) override {
        Log("GetControl");
        return QueryInterface(IID_IUnknown, reinterpret_cast<void**>(control));
    }
    HRESULT GetI2c(IUnknown** i2c) override {
        Log("GetI2c");
        return QueryInterface(IID_IUnknown, reinterpret_cast<void**>(i2c));
    }
    HRESULT SetAddress(int address) override { return Log("SetAddress " + std::to_string(address)); }
    HRESULT SetMode(int mode) override { return Log("SetMode " + std::to_string(mode)); }
    HRESULT SetOption(int option) override { return Log("SetOption " + std::to_string(option)); }
    HRESULT Read(std::uint8_t*, int length, int* status) override {
        return Transfer("Read " + std::to_string(length), status);
    }
    HRESULT ReadSub(int sub, std::uint8_t*, int length, int* status) override {
        return Transfer("ReadSub " + std::to_string(sub) + " " + std::to_string(length), status);
    }
    HRESULT Write(const std::uint8_t*, int length, int* status) override {
        return Transfer("Write " + std::to_string(length), status);
    }
    HRESULT WriteSub(int sub, const std::uint8_t*, int length, int* status) override {
        return Transfer("WriteSub " + std::to_string(sub) + " " + std::to_string(length), status);
    }
    HRESULT WriteRead(const std::uint8_t*, int writeLength, std::uint8_t*, int readLength,
                      int* status) override {
        return Transfer("WriteRead " + std::to_string(writeLength) + " " + std::to_string(readLength),
                        status);
    }
    HRESULT Get(int what, void* value) override {
        *static_cast<int*>(value) = 77;
        return Log("Get " + std::to_string(what));
    }
    HRESULT Set(int what, int value) override {
        return Log("Set " + std::to_string(what) + " " + std::to_string(value));
    }

  private:
    static HRESULT Log(std::string call) {
        Bus().calls.push_back(std::move(call));
        return S_OK;
    }
    // Takes the next scripted status, or 0 when none are left, and answers E_FAIL for a nonzero
    // one. With {12, 0} the first transfer fails with 12 and the second succeeds.
    static HRESULT Transfer(std::string call, int* status) {
        Bus().calls.push_back(std::move(call));
        auto& statuses = Bus().statuses;
        *status = statuses.empty() ? 0 : statuses.front();
        if (!statuses.empty()) {
            statuses.erase(statuses.begin());
        }
        return *status == 0 ? S_OK : E_FAIL;
    }
};

class BusBackend : public OutsideBackends {
  protected:
    // The log is process-wide, so it is put back to its defaults before each test. The class has
    // to be registered before Open looks for it.
    BusBackend() {
        Bus() = BusLog{};
        auto factory = com::MakeObject<com::ClassFactory<FakeBus>>();
        EXPECT_EQ(CoRegisterClassObject(CLSID_QnBusAccess, factory.get(), CLSCTX_INPROC_SERVER, 0, &cookie),
                  S_OK);
    }
    ~BusBackend() override { CoRevokeClassObject(cookie); }

    DWORD cookie = 0;
};

TEST_F(BusBackend, OpensTheDevicesI2cAndControlAndRetriesABusyTransferOnce) {
    desc.queryDriver = 1;
    desc.instanceNumber = 1;
    ASSERT_EQ(Open(IIC_BACKEND_COMBUS), IIC_BACKEND_COMBUS);
    // The order is part of the check: presence is asked before the I2C and control interfaces are
    // fetched.
    EXPECT_EQ(Bus().calls, (std::vector<std::string>{"GetDevice 1", "GetPresent", "GetI2c", "SetMode 15",
                                                     "SetOption 0", "GetControl"}));
    Bus().calls.clear();
    std::uint8_t buffer[4] = {};
    Bus().statuses = {12, 0};
    EXPECT_EQ((Transfer{1, 0x88, 0x21, 2, buffer}.Send(handle, IIC_CMD_BUS_READ)), S_OK);
    // Status 9 is retried like the 12 above, but the second result, 13, is final.
    Bus().statuses = {9, 13};
    EXPECT_EQ((Transfer{0, 0x88, 0, 2, buffer}.Send(handle, IIC_CMD_BUS_WRITE)), E_FAIL);
    // Status 16 is not retried: a second try would have found the list empty and succeeded.
    Bus().statuses = {16};
    EXPECT_EQ(
        (WriteReadTransfer{0xC2, 0, 0, 2, buffer, 0, 0, 2, buffer}.Send(handle, IIC_CMD_BUS_WRITE_READ)),
        E_FAIL);
    int value = 0;
    EXPECT_EQ(SendPair(handle, IIC_CMD_BUS_GET, 5, &value), S_OK);
    EXPECT_EQ(value, 77);
    int set = 6;
    EXPECT_EQ(SendPair(handle, IIC_CMD_BUS_SET, 4, &set), S_OK);
    // 136 is 0x88, 33 is 0x21 and 194 is 0xC2. The address is set once per transfer and not again
    // for the retry.
    EXPECT_EQ(Bus().calls, (std::vector<std::string>{"SetAddress 136", "ReadSub 33 2", "ReadSub 33 2",
                                                     "SetAddress 136", "Write 2", "Write 2", "SetAddress 194",
                                                     "WriteRead 2 2", "Get 5", "Set 4 6"}));
}

TEST_F(BusBackend, AnAbsentDeviceLeavesNothingHeld) {
    Bus().present = 0;
    // The count is taken after the class is registered, so the factory is in both numbers.
    // Equality while the handle is still open shows that the device object was released at the
    // failed open, not at close.
    const long before = com::LiveObjectCount();
    EXPECT_EQ(Open(IIC_BACKEND_COMBUS), 0);
    EXPECT_EQ(com::LiveObjectCount(), before);
    EXPECT_EQ(Bus().calls, (std::vector<std::string>{"GetDevice 0", "GetPresent"}));
}

}  // namespace
}  // namespace qniic::testing

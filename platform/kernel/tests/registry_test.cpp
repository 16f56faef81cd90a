/*
 * Drives the registry calls through handles, as a driver would, and checks status codes, sizes and
 * access rights, then converts strings between ANSI and Unicode. The registry fixture gives a
 * physical device two key paths and opens the driver key through that device. Tests put values in
 * either directly by path or through a handle, and read them back by the other way or the same
 * one. Handles must be closed before a test ends, because the teardown compares the live object
 * counts with zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/kernel/live_counts.h"
#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

constexpr wchar_t kDriverKey[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\Card0";

// The physical device needs a configuration handler, but these tests use only its registry keys,
// so both calls report zero bytes transferred.
struct NoConfig : PciConfigHandler {
    ULONG ReadConfig(ULONG, void*, ULONG) override { return 0; }
    ULONG WriteConfig(ULONG, const void*, ULONG) override { return 0; }
};

class RegistryTest : public ::testing::Test {
  protected:
    // The second path is the one that PLUGPLAY_REGKEY_DRIVER opens, so a value set under
    // kDriverKey is visible through the handle from OpenDriverKey.
    RegistryTest() : pdo(config) { pdo.SetRegistryKeys(L"\\Registry\\Machine\\Enum\\Card0", kDriverKey); }
    void TearDown() override { EXPECT_EQ(kernel::CurrentLiveCounts(), kernel::LiveCounts{}); }

    // The caller owns the handle and must close it. A failed open is recorded as a test failure,
    // but the test goes on.
    HANDLE OpenDriverKey(ACCESS_MASK access = KEY_ALL_ACCESS) {
        HANDLE key = nullptr;
        EXPECT_EQ(IoOpenDeviceRegistryKey(pdo.Object(), PLUGPLAY_REGKEY_DRIVER, access, &key),
                  STATUS_SUCCESS);
        return key;
    }

    // Order matters: the kernel is built first and destroyed last, and config must exist before
    // pdo is constructed with it.
    kernel::testing::DeterministicKernel k;
    NoConfig config;
    kernel::PhysicalDevice pdo;
};

TEST_F(RegistryTest, QuerySizeProtocolNeverWritesPastTheLength) {
    kernel::BuiltInRegistry().SetDword(kDriverKey, L"OKINoiseFilter", 0x12345678);
    HANDLE key = OpenDriverKey();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"okinoisefilter");  // names are matched without case
    // Below 12 bytes not even the fixed part fits, so the result is "too small". From 12 to 15 the
    // type and data length are filled in but the data is cut, which is an overflow. From 16 on the
    // call succeeds.
    struct Row {
        ULONG length;
        NTSTATUS status;
    };
    // Fixed part 12 bytes, data 4: the whole answer is 16 bytes.
    for (Row row :
         {Row{0, STATUS_BUFFER_TOO_SMALL}, Row{11, STATUS_BUFFER_TOO_SMALL}, Row{12, STATUS_BUFFER_OVERFLOW},
          Row{15, STATUS_BUFFER_OVERFLOW}, Row{16, STATUS_SUCCESS}, Row{20, STATUS_SUCCESS}}) {
        SCOPED_TRACE(row.length);
        // The largest length passed is 20, so at least 12 filler bytes follow the permitted range
        // and reveal a write beyond it.
        std::vector<UCHAR> buffer(32, 0xEE);
        ULONG needed = 0;
        EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer.data(), row.length, &needed),
                  row.status);
        // The full size is reported even when the call fails, so a caller can ask with length 0,
        // allocate 16 bytes and ask again.
        EXPECT_EQ(needed, 16u);
        for (ULONG i = row.length; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xEE) << "written at " << i;
        }
        auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
        if (row.status != STATUS_BUFFER_TOO_SMALL) {
            EXPECT_EQ(info->Type, REG_DWORD);
            EXPECT_EQ(info->DataLength, 4u);
        }
        if (row.status == STATUS_SUCCESS) {
            ULONG value;
            std::memcpy(&value, info->Data, 4);
            EXPECT_EQ(value, 0x12345678u);
        }
    }
    UNICODE_STRING missing;
    RtlInitUnicodeString(&missing, L"Absent");
    UCHAR buffer[32];
    ULONG needed;
    EXPECT_EQ(ZwQueryValueKey(key, &missing, KeyValuePartialInformation, buffer, 32, &needed),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // Full information: name and data, data aligned after the name.
    std::vector<UCHAR> full(128);
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, full.data(), 128, &needed), STATUS_SUCCESS);
    auto* f = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(full.data());
    // NameLength counts bytes, so it is divided to get the 14 characters. The name comes back in
    // its stored spelling, not in the lower case of the query.
    EXPECT_EQ(std::wstring(f->Name, f->NameLength / sizeof(wchar_t)), L"OKINoiseFilter");
    EXPECT_EQ(f->DataOffset % 4, 0u);
    ULONG value;
    std::memcpy(&value, full.data() + f->DataOffset, 4);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_INVALID_HANDLE);
}

TEST_F(RegistryTest, CreateOpenSetAndAccessRights) {
    HANDLE software = OpenDriverKey(KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
    UNICODE_STRING sub;
    RtlInitUnicodeString(&sub, L"VideoFiltering");
    OBJECT_ATTRIBUTES attributes;
    // With software as the root, the name is relative and the new key lands below the driver key.
    InitializeObjectAttributes(&attributes, &sub, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, software,
                               nullptr);
    HANDLE filtering = nullptr;
    ULONG disposition = 0;
    ASSERT_EQ(ZwCreateKey(&filtering, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    HANDLE again = nullptr;
    // The same attributes a second time open the existing key, and the disposition tells the two
    // outcomes apart.
    ASSERT_EQ(ZwCreateKey(&again, KEY_READ, &attributes, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    // A read-only handle may not write; a text value comes back with its terminator.
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, L"Path");
    wchar_t text[] = L"c:\\x";
    // Rights belong to the handle, not to the key: again and filtering refer to the same key, but
    // again was opened with KEY_READ only.
    EXPECT_EQ(ZwSetValueKey(again, &valueName, 0, REG_SZ, text, sizeof(text)), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwSetValueKey(filtering, &valueName, 0, REG_SZ, text, sizeof(text)), STATUS_SUCCESS);
    // Four characters and the terminator make 5. The lookup spells both the subkey and the value
    // in another case than the one they were stored with.
    EXPECT_EQ(kernel::CurrentRegistry()
                  .GetValue(std::wstring(kDriverKey) + L"\\videofiltering", L"PATH")
                  ->data.size(),
              5 * sizeof(wchar_t));
    // The length alone must cause the refusal, before any data is read, because text holds only
    // five characters.
    EXPECT_EQ(ZwSetValueKey(filtering, &valueName, 0, REG_BINARY, text, kernel::kMaxValueBytes + 1),
              STATUS_INVALID_PARAMETER);

    // Opening: missing keys, a missing parent, over-long names.
    UNICODE_STRING absolute;
    RtlInitUnicodeString(&absolute, L"\\Registry\\Machine\\Nowhere\\Deeper");
    OBJECT_ATTRIBUTES absoluteAttributes;
    InitializeObjectAttributes(&absoluteAttributes, &absolute, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE h = nullptr;
    EXPECT_EQ(ZwOpenKey(&h, KEY_READ, &absoluteAttributes), STATUS_OBJECT_NAME_NOT_FOUND);
    // Creation adds just the last part of a path. Nowhere does not exist, so Deeper cannot be made
    // below it.
    EXPECT_EQ(ZwCreateKey(&h, KEY_READ, &absoluteAttributes, 0, nullptr, 0, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
    std::wstring longName(kernel::kMaxKeyNameChars + 1, L'a');
    UNICODE_STRING tooLong;
    RtlInitUnicodeString(&tooLong, longName.c_str());
    InitializeObjectAttributes(&attributes, &tooLong, 0, software, nullptr);
    EXPECT_EQ(ZwCreateKey(&h, KEY_READ, &attributes, 0, nullptr, 0, nullptr), STATUS_OBJECT_NAME_INVALID);

    // The three are software, filtering and again. The failed opens and creates must not have left
    // a handle behind.
    EXPECT_EQ(kernel::CurrentLiveCounts().keys, 3);
    for (HANDLE key : {software, filtering, again}) {
        EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    }
}

TEST_F(RegistryTest, CallsAbovePassiveAreBugChecks) {
    HANDLE key = OpenDriverKey();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"x");
    UCHAR buffer[16];
    ULONG needed;
    KIRQL old;
    // The key is opened before the level goes up, so the query is the call that faults. The level
    // is lowered again before the handle is closed.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_THROW(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, 16, &needed),
                 kernel::KernelFault);
    KeLowerIrql(old);
    ZwClose(key);
}

TEST(RtlStrings, AnsiAndUnicodeRoundTrip) {
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "Card \xE9!");
    UNICODE_STRING wide;
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_SUCCESS);
    // Length leaves out the terminator: "Card " is 5 characters, and \xE9 and the exclamation mark
    // make 7. The terminator then sits at index 7.
    EXPECT_EQ(wide.Length, 7 * sizeof(wchar_t));
    EXPECT_EQ(wide.Buffer[7], L'\0');
    ANSI_STRING back;
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &wide, TRUE), STATUS_SUCCESS);
    EXPECT_STREQ(back.Buffer, "Card ?!");  // outside ASCII becomes '?'
    char small[4];
    ANSI_STRING fixed{0, sizeof(small), small};
    // FALSE means the caller's buffer is used. Seven characters do not fit in 4 bytes, and since
    // nothing is allocated for fixed, it is not freed below.
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&fixed, &wide, FALSE), STATUS_BUFFER_OVERFLOW);
    RtlFreeUnicodeString(&wide);
    RtlFreeAnsiString(&back);
    // The two conversions with TRUE allocated their buffers from the pool, so the count under this
    // tag returns to zero only after both frees.
    EXPECT_EQ(kernel::PoolLiveCount(kernel::kRtlStringTag), 0);
}

}  // namespace

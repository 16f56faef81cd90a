/*
 * Checks file access by NT path against a temporary root folder on the host. The tests lay out
 * files and links with std::filesystem, open them through the Zw calls, and compare status codes,
 * sizes and contents. Handles opened successfully are closed again within the test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

// Opens a path with the attributes and options shared by the tests and hands back the raw status.
// SYNCHRONIZE is added because synchronous file I/O needs it. The name and attributes live on this
// stack frame, which is enough for a call that finishes before returning.
NTSTATUS Open(const wchar_t* path, HANDLE* h, ULONG disposition = FILE_OPEN,
              ACCESS_MASK access = GENERIC_READ) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb;
    return ZwCreateFile(h, access | SYNCHRONIZE, &attrs, &iosb, nullptr, 0, 0, disposition,
                        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

TEST(FileIo, NtPathsResolveUnderTheRootIgnoringCase) {
    kernel::testing::DeterministicKernel k;
    std::filesystem::create_directories(k.Root() / "c" / "Vemba");
    // The line is 13 bytes with its newline, which is the size and read count expected below. Both
    // the folder and the file name differ in case from the path that is opened.
    std::ofstream(k.Root() / "c" / "Vemba" / "vemba2drv.cfg") << "Power_Mode=3\n";
    HANDLE h = nullptr;
    ASSERT_EQ(Open(L"\\??\\c:\\vemba\\VEMBA2DRV.cfg", &h), STATUS_SUCCESS);
    FILE_STANDARD_INFORMATION info;
    IO_STATUS_BLOCK iosb;
    ASSERT_EQ(ZwQueryInformationFile(h, &iosb, &info, sizeof info, FileStandardInformation), STATUS_SUCCESS);
    EXPECT_EQ(info.EndOfFile.QuadPart, 13);
    char buf[32] = {};
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buf, sizeof buf, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 13u);
    // The first read asked for 32 bytes and got 13, moving the file position to the end, so even
    // one more byte reports end of file.
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buf, 1, nullptr, nullptr), STATUS_END_OF_FILE);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    EXPECT_EQ(kernel::OpenFileHandles(), 0);
    EXPECT_EQ(Open(L"\\??\\c:\\vemba\\missing.cfg", &h), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Open(L"\\??\\c:\\vemba\\..\\..\\etc\\passwd", &h), STATUS_OBJECT_NAME_INVALID);
}

TEST(FileIo, AccessFailsAbovePassive) {
    kernel::testing::DeterministicKernel k;
    HANDLE h = nullptr;
    // Opened at PASSIVE_LEVEL, so that the failing write below can be put down to the raised level
    // alone.
    ASSERT_EQ(Open(L"\\??\\c:\\out.bin", &h, FILE_OVERWRITE_IF, GENERIC_WRITE), STATUS_SUCCESS);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IO_STATUS_BLOCK iosb;
    EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, "x", 1, nullptr, nullptr),
              STATUS_INVALID_DEVICE_STATE);
    HANDLE h2;
    EXPECT_EQ(Open(L"\\??\\c:\\out.bin", &h2), STATUS_INVALID_DEVICE_STATE);
    KeLowerIrql(old);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
}

// Paths stay under the root whatever their separators, dots or links.
TEST(FileIo, PathsThatWouldLeaveTheRootAreRefused) {
    kernel::testing::DeterministicKernel k;
    const auto vemba = k.Root() / "c" / "vemba";
    std::filesystem::create_directories(vemba / "sub");
    std::ofstream(vemba / "sub" / "fw.bin") << "fw";
    // One link leads outside the root and the other to a folder inside it; being a link is not in
    // itself a ground for refusal.
    std::filesystem::create_directory_symlink("/etc", vemba / "out");
    std::filesystem::create_directory_symlink(vemba / "sub", vemba / "in");
    // These cover mixed separators, plain parent steps, names of dots or dots and a space, the
    // link that leads outside, and a stream suffix after a colon.
    const wchar_t* refused[] = {
        L"\\??\\c:\\vemba/../../../../etc/passwd",
        L"\\??\\c:/vemba/../../../../etc/passwd",
        L"\\??\\c:\\vemba\\..\\..\\etc\\passwd",
        L"\\??\\c:\\vemba\\...\\x",
        L"\\??\\c:\\vemba\\.. \\x",
        L"\\??\\c:\\vemba\\out\\passwd",
        L"\\??\\c:\\vemba\\sub\\fw.bin:stream",
    };
    for (const wchar_t* path : refused) {
        EXPECT_TRUE(kernel::ResolveNtPath(path).empty()) << kernel::ResolveNtPath(path);
        HANDLE h = nullptr;
        // The status is "name invalid" and not "not found": the path itself is rejected, whether
        // or not a target exists.
        EXPECT_EQ(Open(path, &h), STATUS_OBJECT_NAME_INVALID);
    }
    const wchar_t* allowed[] = {
        L"\\??\\c:/vemba/sub/fw.bin",
        L"\\??\\c:\\vemba\\.\\sub\\fw.bin",
        L"\\??\\c:\\vemba\\in\\fw.bin",
    };
    for (const wchar_t* path : allowed) {
        HANDLE h = nullptr;
        ASSERT_EQ(Open(path, &h), STATUS_SUCCESS);
        // The file holds two bytes, so the zeroed four-byte buffer keeps a terminator for the
        // string comparison.
        char buf[4] = {};
        IO_STATUS_BLOCK iosb;
        EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buf, sizeof buf, nullptr, nullptr),
                  STATUS_SUCCESS);
        EXPECT_STREQ(buf, "fw");
        ZwClose(h);
    }
}

}  // namespace

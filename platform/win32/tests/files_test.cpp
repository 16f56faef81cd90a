/*
 * Checks the Win32 file, volume, pipe, device and profile-file calls against an emulated machine
 * whose C: drive is a folder on the host. Tests act through the Win32 calls and confirm the result
 * through further calls or by looking at the host folder directly. Steps inside a test build on
 * each other: a file or handle made early is reopened, refused or truncated later, and
 * GetLastError is read straight after the call it belongs to. The pipe test runs its server on a
 * second thread, and the device test registers a callback that it must remove again before it
 * ends.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/ext.h"
#include "platform/win32/testing/seams.h"
#include "platform/win32/testing/system.h"
#include "platform/win32/windows.h"

namespace {

using win32::testing::System;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the System exists before the test body starts
// and goes away after it.
class Files : public ::testing::Test {
  protected:
    // The host folder behind C:. Tests use it to plant or inspect files without relying on the
    // calls being checked.
    fs::path DriveC() { return system_.stateRoot() / "drive_c"; }
    System system_;
};

TEST_F(Files, DrivesMapCaseInsensitivelyAndDispositionsFollowTheRules) {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    // CREATE_NEW succeeds only when the name is absent, so this also proves that the file was not
    // there at the start.
    HANDLE created = CreateFileA("C:\\WINDOWS\\TVChn_Cntry_81.ini", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(created, "abc", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    CloseHandle(created);
    EXPECT_TRUE(fs::exists(DriveC() / "WINDOWS" / "TVChn_Cntry_81.ini"));

    // Drive letter, folder and extension differ in case from the name used at creation, and the
    // same file must still be found.
    HANDLE reopened = CreateFileA("c:\\windows\\tvchn_cntry_81.INI", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reopened, INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(reopened, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "abc");
    // Reading at the end is a success with zero bytes, not a failure. Loops that stop on a zero
    // count depend on this.
    ASSERT_TRUE(ReadFile(reopened, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 0u);  // end of file
    CloseHandle(reopened);

    struct Row {
        const char* path;
        DWORD disposition;
        DWORD error;
    };
    // A missing name in an existing folder is "file not found", while a missing folder or an
    // unmapped drive is "path not found". CREATE_ALWAYS makes the file but never its folder, so it
    // fails in the last two rows as well.
    for (const Row& row : {Row{"C:\\WINDOWS\\TVChn_Cntry_81.ini", CREATE_NEW, ERROR_FILE_EXISTS},
                           Row{"C:\\WINDOWS\\missing.ini", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
                           Row{"C:\\NoFolder\\x.ini", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
                           Row{"Q:\\x.ini", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND}}) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(CreateFileA(row.path, GENERIC_WRITE, 0, nullptr, row.disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), row.error);
    }
    // CREATE_ALWAYS over an existing file succeeds and still sets ERROR_ALREADY_EXISTS, so here a
    // non-zero last error does not mean failure.
    HANDLE again =
        CreateFileA("C:\\WINDOWS\\TVChn_Cntry_81.ini", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(again, nullptr), 0u);  // truncated
    CloseHandle(again);
    // Z: stands for the root of the host file system, so prefixing an absolute host path gives a
    // usable name, forward slashes included.
    std::string hostFile = "Z:" + (DriveC() / "WINDOWS" / "TVChn_Cntry_81.ini").string();
    EXPECT_NE(GetFileAttributesA(hostFile.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Files, ShareModesHoldWithinTheProcess) {
    // This handle writes and shares reading only. Until it is closed, others may open the file for
    // reading but not for writing.
    HANDLE writer =
        CreateFileA("C:\\rec.mpg", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Sharing is checked both ways: the reader has to allow FILE_SHARE_WRITE because a writer is
    // already there. The other spelling shows that the check follows the file and not the text of
    // its name.
    HANDLE reader = CreateFileA("C:\\REC.MPG", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    // The share mode asked for here is generous enough; the refusal comes from the first handle,
    // which does not share writing.
    EXPECT_EQ(CreateFileA("C:\\rec.mpg", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(CreateFileA("C:\\rec.mpg", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);  // would refuse the writer that is already there
    CloseHandle(writer);
    CloseHandle(reader);
    // A share mode of 0 tolerates no other open handle, so success shows that both closes gave up
    // their claims and that the refused opens left none behind.
    HANDLE later = CreateFileA("C:\\rec.mpg", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(later, INVALID_HANDLE_VALUE);
    CloseHandle(later);
}

TEST_F(Files, PositionsAre64Bit) {
    HANDLE file =
        CreateFileA("C:\\big.ts", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    LARGE_INTEGER at;
    // 5 GiB is 0x140000000, which does not fit in 32 bits: the high half is 1 and the low half
    // 0x40000000.
    at.QuadPart = 5LL << 30;
    LARGE_INTEGER now;
    // Seeking beyond the end of an empty file is allowed and does not change its size; the
    // one-byte write that follows makes it 5 GiB + 1.
    ASSERT_TRUE(SetFilePointerEx(file, at, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, 5LL << 30);
    DWORD written;
    ASSERT_TRUE(WriteFile(file, "x", 1, &written, nullptr));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, (5LL << 30) + 1);
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(file, &high), 0x40000001u);
    EXPECT_EQ(high, 1u);
    // The two halves form one signed 64-bit distance, so moving back by one needs -1 in both. With
    // 0 in the high half the low half would mean +4294967295. On return the variable holds the
    // high half of the new position: (5 GiB + 1) - 1 gives high 1, low 0x40000000.
    LONG moveHigh = -1;
    EXPECT_EQ(SetFilePointer(file, -1, &moveHigh, FILE_END), 0x40000000u);  // back to 5 GiB
    EXPECT_EQ(moveHigh, 1);
    at.QuadPart = -1;
    EXPECT_FALSE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // The refused seek left the position at 5 GiB. Without a pointer for the high half that
    // position cannot be reported, so even a move by 0 fails.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);  // past 4 GiB
    CloseHandle(file);
}

// Gathers the names a pattern matches, in the order the search delivers them. When the search
// cannot start, the result is empty and the last error stays as FindFirstFileA set it, which
// callers check next.
std::vector<std::string> Find(const char* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    // FindFirstFileA has already filled in the first entry, so the name is taken before the next
    // one is asked for.
    do {
        names.emplace_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    // Tells a search that ran to its end from one that broke off with another error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(find);
    return names;
}

TEST_F(Files, FindListsDotsOutsideRootsAndMatchesCaseInsensitively) {
    // The files are planted from the host side, so the listing is tested without depending on
    // CreateFileA.
    fs::create_directories(DriveC() / "Rec");
    for (const char* name : {"a.ts", "B.TS", "c.txt", "a_b.ts"}) {
        std::ofstream(DriveC() / "Rec" / name) << "x";
    }
    // In the order of the upper-cased names, as NTFS lists them: "A.TS" < "A_B.TS" < "B.TS" < "C.TXT".
    EXPECT_EQ(Find("C:\\Rec\\*"), (std::vector<std::string>{".", "..", "a.ts", "a_b.ts", "B.TS", "c.txt"}));
    // Both the folder and the extension are matched without regard to case, and the dot entries
    // drop out because they do not match "*.ts".
    EXPECT_EQ(Find("C:\\rec\\*.ts"), (std::vector<std::string>{"a.ts", "a_b.ts", "B.TS"}));
    // A drive root has no "." entry, unlike the subfolder above.
    std::vector<std::string> root = Find("C:\\*");
    EXPECT_EQ(std::count(root.begin(), root.end(), "."), 0);
    EXPECT_NE(std::find(root.begin(), root.end(), "WINDOWS"), root.end());
    // An empty result has two causes, told apart by the error: the folder is missing, or the
    // folder exists and nothing in it matches.
    EXPECT_TRUE(Find("C:\\Missing\\*").empty());
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(Find("C:\\Rec\\*.mpg").empty());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, VolumeFiguresAreScriptedInTests) {
    // Gives D: fixed figures in the order free bytes, total bytes, file system, label and drive
    // type, so the checks do not depend on the host's disk. The total of 80 GiB also needs more
    // than 32 bits.
    win32::testing::Volumes::Script('D', {50ULL << 20, 80ULL << 30, "FAT32", "CAMERA", DRIVE_REMOVABLE});
    ULARGE_INTEGER free, total;
    ASSERT_TRUE(GetDiskFreeSpaceExA("D:\\", &free, &total, nullptr));
    EXPECT_EQ(free.QuadPart, 50ULL << 20);
    EXPECT_EQ(total.QuadPart, 80ULL << 30);
    char fsName[16], volume[16];
    ASSERT_TRUE(GetVolumeInformationA("D:\\", volume, sizeof volume, nullptr, nullptr, nullptr, fsName,
                                      sizeof fsName));
    EXPECT_STREQ(fsName, "FAT32");
    EXPECT_STREQ(volume, "CAMERA");
    EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_REMOVABLE);
    // C: was not scripted and reports a fixed disk; Q: is not mapped at all, which is an answer of
    // its own and not an error.
    EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
    // A caller that wants only the file system name may pass null for the label and the other
    // outputs.
    ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fsName, sizeof fsName));
    EXPECT_STREQ(fsName, "NTFS");
    // Any existing folder on the drive will do for the free-space query, not just its root, but a
    // missing folder makes it fail.
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\WINDOWS", &free, nullptr, nullptr));
    EXPECT_GT(free.QuadPart, 0u);
    EXPECT_FALSE(GetDiskFreeSpaceExA("C:\\Missing", &free, nullptr, nullptr));
}

// Pipes ---------------------------------------------------------------------------------------------------

DWORD PipeServer(LPVOID) {
    // Serves one client with fixed 4-byte messages until a read or write fails, then returns that
    // error as the thread's exit code, where the test picks it up.
    HANDLE pipe = CreateNamedPipeA("\\\\.\\pipe\\KelmCOMM", PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 4, 4,
                                   100000, nullptr);
    if (pipe == INVALID_HANDLE_VALUE || !ConnectNamedPipe(pipe, nullptr)) {
        return 1;
    }
    unsigned char request[4];
    DWORD read = 0;
    // A message of any other length also ends the loop.
    while (ReadFile(pipe, request, 4, &read, nullptr) && read == 4) {
        // The first byte is a status, 0 for request 1 and 255 for the rest, and the second is
        // echoed. So {1, 7, ..} is answered with {0, 7, 0, 0} and {16, 7, ..} with {255, 7, 0, 0}.
        unsigned char reply[4] = {static_cast<unsigned char>(request[0] == 1 ? 0 : 255), request[1], 0, 0};
        DWORD written = 0;
        if (!WriteFile(pipe, reply, 4, &written, nullptr)) {
            break;
        }
    }
    // Taken before CloseHandle, which could replace the last error.
    DWORD error = GetLastError();
    CloseHandle(pipe);
    return error;
}

TEST_F(Files, MessagePipeCarriesWholeMessagesAndReportsTheEnd) {
    // No server runs yet, so the pipe name does not exist and the open fails like that of a
    // missing file.
    EXPECT_EQ(CreateFileA("\\\\.\\pipe\\KelmCOMM", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE server = CreateThread(nullptr, 0, PipeServer, nullptr, 0, nullptr);
    // Pipe names ignore case too: lower case here, and an upper-case PIPE in the open below.
    ASSERT_TRUE(WaitNamedPipeA("\\\\.\\pipe\\kelmcomm", 1000));
    HANDLE client = CreateFileA("\\\\.\\PIPE\\KelmCOMM", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    unsigned char request[4] = {1, 7, 0xEE, 0xEE};
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(client, request, 4, &written, nullptr));
    unsigned char reply[2] = {};
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(client, reply, 2, &read, nullptr));  // a short buffer gets part of the message
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[1], 7);
    // The unread half of the message is still waiting. It has to be taken before the next request,
    // or the next read would begin with these leftovers.
    ASSERT_TRUE(ReadFile(client, reply, 2, &read, nullptr));
    EXPECT_EQ(read, 2u);
    request[0] = 16;
    ASSERT_TRUE(WriteFile(client, request, 4, &written, nullptr));
    unsigned char whole[4];
    ASSERT_TRUE(ReadFile(client, whole, 4, &read, nullptr));
    EXPECT_EQ(whole[0], 255);
    // Closing the client makes the server's waiting ReadFile fail with ERROR_BROKEN_PIPE. That
    // ends its loop and becomes the exit code checked below.
    CloseHandle(client);
    EXPECT_EQ(WaitForSingleObject(server, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(server, &code);
    EXPECT_EQ(code, ERROR_BROKEN_PIPE);
    CloseHandle(server);
}

// Devices ---------------------------------------------------------------------------------------------------

class EchoSession : public win32ext::DeviceSession {
  public:
    // The counter belongs to the test and has to outlive the session; it rises and falls with the
    // number of live sessions, which shows when a handle lets go of its session.
    explicit EchoSession(int* open) : open_(open) { ++*open_; }
    ~EchoSession() override { --*open_; }
    DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* returned) override {
        // Requiring room for the whole input keeps the copy below within the output buffer. The
        // error is returned as a value and reaches the program as FALSE plus the last error.
        if (code != 0x2F0003 || outSize < inSize) {
            return ERROR_INVALID_PARAMETER;
        }
        std::memcpy(out, in, inSize);
        *returned = inSize;
        return ERROR_SUCCESS;
    }

  private:
    int* open_;
};

TEST_F(Files, DevicePathsGoToTheirBackend) {
    int open = 0;
    // The callback captures the local counter by reference, so it must be unregistered before this
    // test returns. It refuses a path by setting the error and returning a null session.
    win32ext::RegisterDeviceBackend("\\\\?\\pci#", [&](const std::string& path, DWORD, DWORD, DWORD* error) {
        if (path.find("{65e8773d") == std::string::npos) {
            *error = ERROR_FILE_NOT_FOUND;
            return std::unique_ptr<win32ext::DeviceSession>();
        }
        return std::unique_ptr<win32ext::DeviceSession>(std::make_unique<EchoSession>(&open));
    });
    // The prefix was registered in lower case and is opened in upper case. The search for the id
    // inside the callback is case-sensitive, so that part keeps its spelling.
    HANDLE device = CreateFileA("\\\\?\\PCI#VEN_1234&DEV_5678#0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}",
                                GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open, 1);
    char in[4] = {1, 2, 3, 4}, out[4] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, 0x2F0003, in, 4, out, 4, &returned, nullptr));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(std::memcmp(in, out, 4), 0);
    EXPECT_FALSE(DeviceIoControl(device, 0x2F0007, in, 4, out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Device controls are synchronous only.
    OVERLAPPED overlapped{};
    // Code and buffers are those accepted above, so the OVERLAPPED pointer alone causes the
    // refusal.
    EXPECT_FALSE(DeviceIoControl(device, 0x2F0003, in, 4, out, 4, &returned, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    CloseHandle(device);
    EXPECT_EQ(open, 0);
    // The first path reaches the backend, which turns it down for lacking the id; the second
    // matches no registered prefix.
    EXPECT_EQ(CreateFileA("\\\\?\\pci#other", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA("\\\\.\\NoSuchDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    win32ext::UnregisterDeviceBackend("\\\\?\\pci#");
}

// Initialisation files ------------------------------------------------------------------------------------

std::string Crudini(const std::string& arguments) {
    // The arguments go through the shell as written, so callers put quotes around names with
    // blanks. Error output is merged in, which makes a missing tool visible in a failed
    // comparison.
    std::string command = "crudini " + arguments + " 2>&1";
    // pclose runs on return, but not for a null pointer; if popen fails, the loop is skipped and
    // the result is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char chunk[256];
    while (pipe && std::fgets(chunk, sizeof chunk, pipe.get())) {
        out += chunk;
    }
    // One trailing newline is dropped so that results compare directly with plain values.
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

TEST_F(Files, IniReadsAgreeWithCrudiniAndFollowTheWindowsRules) {
    fs::path file = DriveC() / "WINDOWS" / "TVChn_Cntry_81.ini";
    std::string f = "'" + file.string() + "'";
    Crudini("--set " + f + " 'Country Channel Info' NumOfState 47");
    Crudini("--set " + f +
            " State1 StateName '\xe5\x8c\x97\xe6\xb5\xb7\xe9\x81\x93'");  // three 3-byte characters
    Crudini("--set " + f + " State1 NumOfCity 2");
    Crudini("--set " + f + " State1City1 CityName Sapporo");
    ASSERT_EQ(Crudini("--get " + f + " State1City1 CityName"), "Sapporo") << "crudini must be installed";
    EXPECT_EQ(Crudini("--get " + f + " State1 NumOfCity"), "2");
    {
        // The inner block closes the stream, and so flushes it, before the first read. The lines
        // are written raw to keep the odd spacing, the quotes and the duplicates.
        std::ofstream extra(file, std::ios::app);
        extra << "; a comment = not a key\n"
                 "[state1city1chninfo]\n"
                 "  ChnTVPIName1  =  \"NHK G\"  \n"
                 "ChnTVPIName1=second wins not\n"
                 "[State1]\n"
                 "StateName=duplicate section ignored\n";
    }
    char text[260];
    struct Row {
        const char* section;
        const char* key;
        const char* expected;
    };
    // Covers matching without regard to case, blanks and quotes removed around a value, the first
    // of two equal keys or sections winning, and the default for a missing key or section.
    for (const Row& row :
         {Row{"Country Channel Info", "NumOfState", "47"}, Row{"STATE1CITY1", "cityname", "Sapporo"},
          Row{"State1City1ChnInfo", "ChnTVPIName1", "NHK G"},
          Row{"State1", "StateName", "\xe5\x8c\x97\xe6\xb5\xb7\xe9\x81\x93"},
          Row{"State1", "Missing", "dflt"}, Row{"Nowhere", "x", "dflt"}}) {
        SCOPED_TRACE(std::string(row.section) + "/" + row.key);
        // A bare file name is looked up in the Windows folder. The returned length leaves out the
        // terminating null.
        DWORD n =
            GetPrivateProfileStringA(row.section, row.key, "dflt", text, sizeof text, "TVChn_Cntry_81.ini");
        EXPECT_STREQ(text, row.expected);
        EXPECT_EQ(n, std::strlen(row.expected));
    }
    EXPECT_EQ(GetPrivateProfileIntA("State1", "NumOfCity", 0, "C:\\WINDOWS\\TVChn_Cntry_81.ini"), 2u);
    // A value that is there but is no number reads as 0; the default is used only when the key is
    // missing, and a negative one comes back converted to UINT.
    EXPECT_EQ(GetPrivateProfileIntA("State1", "StateName", 5, "TVChn_Cntry_81.ini"), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("State1", "Missing", -3, "TVChn_Cntry_81.ini"), static_cast<UINT>(-3));
    // A value cut to fit stops at a character boundary: 8 bytes of room hold two of the three characters.
    char shortText[8];
    // The terminator takes one of the 8 bytes. The 7 left cannot hold all 9 bytes of the value, so
    // two whole characters, 6 bytes, are returned.
    EXPECT_EQ(GetPrivateProfileStringA("State1", "StateName", "", shortText, sizeof shortText,
                                       "TVChn_Cntry_81.ini"),
              6u);
    EXPECT_STREQ(shortText, "\xe5\x8c\x97\xe6\xb5\xb7");
    char names[128];
    // A null section lists the section names, each ended by a null: 21 + 7 + 12 + 19 = 59 bytes.
    // The repeated State1 appears once, and the expected string needs an explicit length because
    // of the nulls inside it.
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", names, sizeof names, "TVChn_Cntry_81.ini");
    std::string list(names, n);
    EXPECT_EQ(list, std::string("Country Channel Info\0State1\0State1City1\0state1city1chninfo\0", 59));
    // With no file to read the default is returned, itself trimmed of blanks: 10 characters become
    // 8.
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", " fallback ", text, sizeof text, "missing.ini"), 8u);
    EXPECT_STREQ(text, "fallback");
}

}  // namespace

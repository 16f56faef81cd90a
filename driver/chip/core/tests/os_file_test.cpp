/*
 * Checks the driver's file calls on a test kernel whose c: drive is a folder of the host. A test
 * puts files there directly through the host, opens, reads or sizes them through drive paths with
 * backslashes, and compares the results with what the host sees. After each test the count of open
 * file handles must be back at zero, so a leaked handle fails a test whose own checks passed.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/chip/core/os_file.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace chip {
namespace {

// Raises the interrupt level for as long as the object lives and puts the earlier level back in
// the destructor, so a test that returns early does not leave it raised for the tear-down.
class AtDispatch {
  public:
    AtDispatch() { KeRaiseIrql(DISPATCH_LEVEL, &old_); }
    ~AtDispatch() { KeLowerIrql(old_); }

  private:
    KIRQL old_ = PASSIVE_LEVEL;
};

class OsFileTest : public ::testing::Test {
  protected:
    // `name` is relative to the c: drive, with '/' between folders.
    std::filesystem::path Host(const std::string& name) { return k.Root() / "c" / name; }
    void Write(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(Host(name).parent_path());
        // The stream is a temporary: it closes at the end of this statement, so the bytes are in
        // the file before the driver opens it. Passing the size lets the content hold zero bytes.
        std::ofstream(Host(name), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::uintmax_t SizeOf(const std::string& name) { return std::filesystem::file_size(Host(name)); }

    void TearDown() override { EXPECT_EQ(kernel::OpenFileHandles(), 0); }

    kernel::testing::DeterministicKernel k;
};

TEST_F(OsFileTest, ModesOpenCreateAndTruncateAsNamed) {
    // Plain write creates a missing file and empties an existing one, and so does
    // read-write-create. Read, read-write and append need the file to exist and keep its 5 bytes.
    // The last two rows use numbers that are no mode: they open nothing and leave the file as it
    // was.
    struct Row {
        ULONG mode;
        bool exists;
        bool opens;
        std::uintmax_t sizeAfter;  // of a 5-byte file; 0 for a created one
    };
    const Row rows[] = {
        {kOsFileRead, true, true, 5},
        {kOsFileRead, false, false, 0},
        {kOsFileWrite, true, true, 0},
        {kOsFileWrite, false, true, 0},
        {kOsFileReadWrite, true, true, 5},
        {kOsFileReadWrite, false, false, 0},
        {kOsFileReadWriteCreate, true, true, 0},
        {kOsFileReadWriteCreate, false, true, 0},
        {kOsFileAppend, true, true, 5},
        {kOsFileAppend, false, false, 0},
        {5, true, false, 5},
        {0xFFFFFFFF, true, false, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "mode " << r.mode << (r.exists ? " existing" : " missing"));
        // An earlier row may have emptied or created the file, so each row starts without it. The
        // folder stays: the first row's Write makes it, and the later rows that create the file
        // rely on it.
        std::filesystem::remove(Host("t/f.bin"));
        if (r.exists) {
            Write("t/f.bin", "hello");
        }
        HANDLE h = OsFileOpen("c:\\t\\f.bin", r.mode);
        EXPECT_EQ(h != nullptr, r.opens);
        if (h != nullptr) {
            EXPECT_EQ(OsFileClose(h), 1);
        }
        // A refused open must have no side effect either: an existing file keeps its size and a
        // missing one is not created.
        if (r.opens || r.exists) {
            EXPECT_EQ(SizeOf("t/f.bin"), r.sizeAfter);
        } else {
            EXPECT_FALSE(std::filesystem::exists(Host("t/f.bin")));
        }
    }
}

TEST_F(OsFileTest, ReadsUntilTheEndAndRefusesBadArguments) {
    // The length is given because a string built from the literal alone would end at the zero
    // byte.
    Write("vemba/data.bin", std::string("ab\0cd", 5));
    HANDLE h = OsFileOpen("c:\\vemba\\data.bin", kOsFileRead);
    ASSERT_NE(h, nullptr);
    std::array<char, 8> buf{};
    EXPECT_EQ(OsFileRead(h, buf.data(), 3), 3u);
    // The refused read does not move the file position: the next one still continues at the fourth
    // byte.
    EXPECT_EQ(OsFileRead(h, nullptr, 3), 0u);
    // Asks for 5 bytes with 2 left and gets a short count, not an error. Zero is the answer both
    // at the end of the file and for bad arguments, so a caller cannot tell these apart by the
    // count.
    EXPECT_EQ(OsFileRead(h, buf.data() + 3, 8 - 3), 2u);
    EXPECT_EQ(std::string(buf.data(), 5), std::string("ab\0cd", 5));
    EXPECT_EQ(OsFileRead(h, buf.data(), 1), 0u);  // end of the file
    EXPECT_EQ(OsFileClose(h), 1);
    EXPECT_EQ(OsFileClose(h), -1);  // already closed
    EXPECT_EQ(OsFileClose(nullptr), -1);
    EXPECT_EQ(OsFileRead(h, buf.data(), 1), 0u);
}

TEST_F(OsFileTest, PathsLongerThanNinetyCharactersAreRefusedNotCut) {
    // "c:\" and a name filling the rest: 90 characters open, 91 do not, even though the 90-character
    // prefix names an existing file.
    const std::string name90(87, 'n');
    const std::string name91(88, 'n');
    Write(name90, "x");
    Write(name91, "y");
    // Closing answers 1 for an open handle and -1 for null, so this one check also proves that the
    // open worked.
    EXPECT_EQ(OsFileClose(OsFileOpen(("c:\\" + name90).c_str(), kOsFileRead)), 1);
    EXPECT_EQ(OsFileOpen(("c:\\" + name91).c_str(), kOsFileRead), nullptr);
    EXPECT_EQ(OsFileOpen("", kOsFileRead), nullptr);
    EXPECT_EQ(OsFileOpen(nullptr, kOsFileRead), nullptr);
    EXPECT_EQ(OsFileOpen("c:\\..\\..\\etc\\passwd", kOsFileRead), nullptr);
}

TEST_F(OsFileTest, NothingOpensAboveThePassiveLevel) {
    Write("vemba/data.bin", "abc");
    // Declared after the file is written, so only the driver's calls run at the raised level.
    AtDispatch dispatch;
    EXPECT_EQ(OsFileOpen("c:\\vemba\\data.bin", kOsFileRead), nullptr);
    std::array<char, 8> buf{};
    EXPECT_EQ(OsFileReadAll("c:\\vemba\\data.bin", buf.data(), 8), STATUS_UNSUCCESSFUL);
    // Starts at a value other than 0 to show that the failed query clears it.
    ULONGLONG size = 7;
    EXPECT_EQ(OsFileQuerySize("c:\\vemba\\data.bin", &size), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(size, 0u);
}

TEST_F(OsFileTest, OwnerClosesItsHandle) {
    Write("a.bin", "1");
    Write("b.bin", "2");
    {
        OsFile a = OsFile::Open("c:\\a.bin", kOsFileRead);
        ASSERT_TRUE(a.IsOpen());
        OsFile b = OsFile::Open("c:\\b.bin", kOsFileRead);
        EXPECT_EQ(kernel::OpenFileHandles(), 2);
        a = std::move(b);  // a's first handle is closed here
        // The count would still be 2 if the assignment had dropped the first handle without
        // closing it.
        EXPECT_EQ(kernel::OpenFileHandles(), 1);
        char c = 0;
        EXPECT_EQ(a.Read(&c, 1), 1u);
        // The content shows which handle survived: a now reads b's file.
        EXPECT_EQ(c, '2');
        EXPECT_FALSE(b.IsOpen());
    }
    EXPECT_EQ(kernel::OpenFileHandles(), 0);
}

TEST_F(OsFileTest, ReadAllTakesOneToFiveHundredThousandBytes) {
    std::string content(1000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    Write("fw/audio.bin", content);
    Write("fw/empty.bin", "");
    // One byte more than the largest length allowed, so the row above the limit still has a real
    // buffer of that size and the largest read has a byte behind it to check.
    std::vector<char> buf(kOsFileReadAllMax + 1, '\x5A');

    struct Row {
        const char* what;
        const char* path;
        void* buffer;
        // The room in the buffer, not the size of the file: 999 is too small for the 1000 bytes,
        // while the largest length succeeds and reports 1000.
        ULONG length;
        NTSTATUS status;
        ULONG read;
    };
    const Row rows[] = {
        {"length 0", "c:\\fw\\audio.bin", buf.data(), 0, STATUS_INVALID_PARAMETER, 0},
        {"length above the limit", "c:\\fw\\audio.bin", buf.data(), kOsFileReadAllMax + 1,
         STATUS_INVALID_PARAMETER, 0},
        {"no buffer", "c:\\fw\\audio.bin", nullptr, 1000, STATUS_INVALID_PARAMETER, 0},
        {"buffer too small", "c:\\fw\\audio.bin", buf.data(), 999, STATUS_BUFFER_TOO_SMALL, 0},
        {"empty file", "c:\\fw\\empty.bin", buf.data(), 1000, STATUS_END_OF_FILE, 0},
        {"missing file", "c:\\fw\\none.bin", buf.data(), 1000, STATUS_OBJECT_NAME_NOT_FOUND, 0},
        {"exact length", "c:\\fw\\audio.bin", buf.data(), 1000, STATUS_SUCCESS, 1000},
        {"largest length", "c:\\fw\\audio.bin", buf.data(), kOsFileReadAllMax, STATUS_SUCCESS, 1000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Filled again for each row, since a row that succeeds leaves the file's bytes behind.
        std::fill(buf.begin(), buf.end(), '\x5A');
        // A value no row expects, so a refusal has to set the count to 0 itself.
        ULONG read = 77;
        EXPECT_EQ(OsFileReadAll(r.path, r.buffer, r.length, &read), r.status);
        EXPECT_EQ(read, r.read);
        if (r.status == STATUS_SUCCESS) {
            EXPECT_EQ(std::string(buf.data(), r.read), content);
            EXPECT_EQ(buf[r.read], '\x5A');  // nothing written past the file
        } else {
            // The file's first byte is 0, so even a single copied byte would show here.
            EXPECT_EQ(buf[0], '\x5A');  // a refused read leaves the buffer alone
        }
    }
}

TEST_F(OsFileTest, QuerySizeAnswersTheEndOfFile) {
    Write("fw/audio.bin", std::string(4321, 'a'));
    ULONGLONG size = 0;
    // The case differs from the name on the host, so the lookup has to ignore it.
    EXPECT_EQ(OsFileQuerySize("c:\\FW\\Audio.bin", &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 4321u);
    EXPECT_EQ(OsFileQuerySize("c:\\fw\\none.bin", &size), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(OsFileQuerySize("c:\\fw\\audio.bin", nullptr), STATUS_INVALID_PARAMETER);
    // Full paths may be longer than the 90 characters of an open.
    const std::string longName = "fw/" + std::string(200, 'l');
    Write(longName, "xyz");
    // This path has 206 characters, 6 for the drive and folder and 200 for the name.
    EXPECT_EQ(OsFileQuerySize(("c:\\fw\\" + std::string(200, 'l')).c_str(), &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 3u);
}

}  // namespace
}  // namespace chip

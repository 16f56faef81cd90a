/*
 * Checks how resources are found and read in three kinds of module: a data-only container, the
 * running program and a plug-in. The fixture copies the compiled container into a folder of the
 * test system, and the tests load it by a Windows path and look up raw data, strings and version
 * information. The last test overwrites a second file with cut or altered copies and sends each
 * one through the same calls. It accepts a refused load, but no read outside the data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/testing/system.h"
#include "platform/win32/windows.h"

namespace {

namespace fs = std::filesystem;
using win32::testing::System;

// A file that can't be opened gives an empty vector and no error, so the caller has to check for
// that.
std::vector<char> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates first, because the damage test writes copies of different lengths to one path and no
// old tail may remain.
void WriteFile(const fs::path& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The windres fixture as a data module "qnFixtureRes.dll" in a folder of the test system.
class Resources : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = system_.root() / "lang";
        fs::create_directories(folder_);
        fixture_ = ReadFile(VEMBA_FIXTURE_RES);
        // An empty fixture would let the damage loops finish without testing anything, so the
        // setup stops here.
        ASSERT_FALSE(fixture_.empty());
        WriteFile(folder_ / "qnFixtureRes.dll", fixture_);
    }
    // Drive Z: stands for the host's root directory. A host path such as /tmp/t/lang/a.dll becomes
    // Z:\tmp\t\lang\a.dll.
    std::string WindowsPath(const std::string& file) {
        std::string path = "Z:" + (folder_ / file).string();
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }
    HMODULE LoadFixture() { return LoadLibraryA(WindowsPath("qnFixtureRes.dll").c_str()); }

    System system_;
    fs::path folder_;
    std::vector<char> fixture_;
};

TEST_F(Resources, ContainerLoadsAsADataModuleWithItsResources) {
    HMODULE module = LoadFixture();
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(LoadLibraryA("qnFixtureRes.dll"), nullptr);  // not on the search path
    // A container holds data and no code, so looking up a function has to fail in the ordinary
    // way.
    EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    HRSRC raw = FindResourceA(module, MAKEINTRESOURCEA(10), RT_RCDATA);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(SizeofResource(module, raw), 6u);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, raw)));
    // The text, its NUL and the number 0x1234 with its low byte first make up the six bytes.
    EXPECT_EQ(std::string(bytes, 6), std::string("raw\0\x34\x12", 6));
    // A name made of '#' and digits means the numeric id, so this finds the same entry as id 10.
    EXPECT_NE(FindResourceA(module, "#10", RT_RCDATA), nullptr);

    // Named types and names match without regard to case.
    HRSRC skin = FindResourceA(module, "skin", "CustomData");
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(SizeofResource(module, skin), 10u);

    // The two errors differ in what is missing: the type RT_RCDATA exists but has no entry 11,
    // while there is no dialog at all.
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(11), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(1), RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    // A handle of another module's table is refused.
    EXPECT_EQ(SizeofResource(nullptr, raw), 0u);
    EXPECT_TRUE(FreeLibrary(module));
}

// The size is the capacity passed to the call, terminator included; the length it returns leaves
// the terminator out.
struct StringCase {
    UINT id;
    int size;
    const char* expected;
};

TEST_F(Resources, StringsAreUtf8CutOnACharacterBoundary) {
    HMODULE module = LoadFixture();
    ASSERT_NE(module, nullptr);
    // Strings come in blocks of sixteen: ids 1 to 4 share the first block, and 17 is slot 1 of the
    // second. Half-width katakana take 3 bytes each. Size 8 leaves 7 for text and size 7 leaves 6,
    // so both hold two characters, while size 6 leaves 5 and holds one.
    const StringCase cases[] = {
        {1, 64, "日本語"},  // the user's language (Japanese) before the first one listed
        {2, 64, "ｶﾀｶﾅと漢字、𠮷野家"},
        {2, 8, "ｶﾀ"},  // 3-byte characters: the third would not fit with the terminator
        {2, 7, "ｶﾀ"},
        {2, 6, "ｶ"},
        {2, 1, ""},
        {3, 64, ""},  // the Japanese block is taken whole: its slot 3 is empty
        {17, 64, "seventeen"},
        {4, 64, ""},      // an empty slot of a present block
        {40, 64, ""},     // no block at all
        {70000, 64, ""},  // past every block
    };
    for (const StringCase& c : cases) {
        char buffer[64];
        // Without zeros in the buffer, an empty result can only come from a terminator that the
        // call wrote.
        std::memset(buffer, 'x', sizeof buffer);
        int length = LoadStringA(module, c.id, buffer, c.size);
        EXPECT_STREQ(buffer, c.expected) << c.id << " into " << c.size;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected))) << c.id << " into " << c.size;
    }
    wchar_t wide[8];
    // The wide call counts characters, so the same string that takes nine bytes in UTF-8 has
    // length 3.
    EXPECT_EQ(LoadStringW(module, 1, wide, 8), 3);
    EXPECT_STREQ(wide, L"日本語");
    const wchar_t* readOnly = nullptr;
    // With size 0 the call stores a pointer to the resource's own text instead of copying it. That
    // text need not be terminated, so the comparison uses the returned length.
    EXPECT_EQ(LoadStringW(module, 17, reinterpret_cast<LPWSTR>(&readOnly), 0), 9);
    EXPECT_EQ(std::wstring(readOnly, 9), L"seventeen");
    FreeLibrary(module);
}

TEST_F(Resources, ProgramAndPlugInFindTheResourcesTheyEmbed) {
    char text[64];
    // A null module means the running program, and its own handle must give the same string.
    EXPECT_EQ(LoadStringA(nullptr, 1, text, sizeof text), 16);
    EXPECT_STREQ(text, "from the program");
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 1, text, sizeof text), 16);

    // The file on disk ends in .so but is loaded under its .dll name, so the loader has to map one
    // to the other.
    fs::copy_file(VEMBA_TEST_MODULE, folder_ / "qnTest_P4.so");
    HMODULE plugin = LoadLibraryA(WindowsPath("qnTest_P4.dll").c_str());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(LoadStringA(plugin, 1, text, sizeof text), 16);
    EXPECT_STREQ(text, "from the plug-in");
    FreeLibrary(plugin);
}

TEST_F(Resources, VersionInformationAsTheAboutDialogsReadIt) {
    std::string path = WindowsPath("qnFixtureRes.dll");
    // Starts at 99 to show that the call really writes the 0 expected below.
    DWORD handle = 99;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<char> block(size);
    // One byte less than the reported size is refused, not filled in part.
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each half holds two 16-bit numbers: 2 and 1 here, then 7 and 0x012C, which is 300. Together
    // they match the string "2, 1, 7, 300".
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x0007012Cu);

    DWORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<LPVOID*>(&translation), &length));
    ASSERT_EQ(length, 4u);
    // The low word is the language 0x0411 and the high word the code page 0x04B0. The string
    // queries below put the language first, as 041104B0.
    EXPECT_EQ(*translation, 0x04B00411u);

    struct Query {
        const char* name;
        const char* expected;  // null: no such value
    };
    const Query queries[] = {
        {"CompanyName", "Quenlor"}, {"FileVersion", "2, 1, 7, 300"}, {"ProductName", "ルミダックス"},
        {"Comments", ""},           {"LegalCopyright", nullptr},
    };
    for (const Query& q : queries) {
        char sub[128];
        std::snprintf(sub, sizeof sub, "\\StringFileInfo\\%04X%04X\\%s", 0x411, 0x4B0, q.name);
        char* value = nullptr;
        BOOL found = VerQueryValueA(block.data(), sub, reinterpret_cast<LPVOID*>(&value), &length);
        // A value that is present but empty, like Comments, must be found; only the absent
        // LegalCopyright may fail.
        ASSERT_EQ(found != FALSE, q.expected != nullptr) << q.name;
        if (q.expected) {
            EXPECT_STREQ(value, q.expected);
            // Unlike LoadStringA, this length counts the terminator, so "Quenlor" gives 8.
            EXPECT_EQ(length, std::strlen(q.expected) + 1);
        }
    }

    // A plug-in's embedded version, and files without any.
    fs::copy_file(VEMBA_TEST_MODULE, folder_ / "qnTest_P4.so");
    std::string plugin = WindowsPath("qnTest_P4.dll");
    size = GetFileVersionInfoSizeA(plugin.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    // Resizing may move the block, so fixed is stale from here until the next query sets it again.
    block.assign(size, 0);
    ASSERT_TRUE(GetFileVersionInfoA(plugin.c_str(), 0, size, block.data()));
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00040003u);
    EXPECT_EQ(GetFileVersionInfoSizeA(WindowsPath("missing.dll").c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    EXPECT_EQ(GetFileVersionInfoSizeA(self, nullptr), 0u);  // the program embeds no version
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

// Every read of a damaged container stays inside it (the sanitizers watch); a load either fails with
// ERROR_BAD_EXE_FORMAT or gives a module whose every lookup answers or fails cleanly.
void ReadEverything(const std::string& path) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT) << path;
        return;
    }
    char text[64];
    // These ids touch both string blocks. The results are ignored, because a damaged table may
    // rightly give nothing.
    for (UINT id : {1u, 2u, 3u, 17u}) {
        LoadStringA(module, id, text, sizeof text);
    }
    if (HRSRC raw = FindResourceA(module, MAKEINTRESOURCEA(10), RT_RCDATA)) {
        // Copies as many bytes as the module claims, so that a false size would be caught as a
        // read past the end.
        std::vector<char> copy(SizeofResource(module, raw));
        std::memcpy(copy.data(), LockResource(LoadResource(module, raw)), copy.size());
    }
    FreeLibrary(module);
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    if (size == 0) {
        return;
    }
    std::vector<char> block(size);
    if (GetFileVersionInfoA(path.c_str(), 0, size, block.data())) {
        void* value = nullptr;
        UINT length = 0;
        for (const char* sub : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\041104B0\\ProductName",
                                "\\StringFileInfo\\041104B0\\FileVersion"}) {
            if (VerQueryValueA(block.data(), sub, &value, &length)) {
                // The answer must lie wholly inside the caller's block, even when the length
                // fields in it were damaged.
                ASSERT_LE(static_cast<const char*>(value) + length, block.data() + block.size()) << sub;
            }
        }
    }
}

TEST_F(Resources, TruncatedOrFlippedContainersAreNeverOverRead) {
    const std::string path = WindowsPath("damaged.dll");
    // Steps coprime to the container's 4-byte alignment reach every kind of cut and flipped field.
    for (std::size_t length = 0; length < fixture_.size(); length += 5) {
        // The cuts begin with an empty file and move on by five bytes, so headers, names and data
        // are all cut somewhere.
        WriteFile(folder_ / "damaged.dll", std::vector<char>(fixture_.begin(), fixture_.begin() + length));
        ReadEverything(path);
    }
    for (std::size_t at = 32; at < fixture_.size(); at += 3) {
        // Starts from an intact copy each time, so there is one damaged byte per pass. Inverting
        // all its bits guarantees a change whatever the byte was.
        std::vector<char> flipped = fixture_;
        flipped[at] = static_cast<char>(flipped[at] ^ 0xFF);
        WriteFile(folder_ / "damaged.dll", flipped);
        ReadEverything(path);
    }
    // The loops accept either outcome, so this case makes sure that at least one damaged file is
    // really refused.
    WriteFile(folder_ / "damaged.dll", std::vector<char>(fixture_.begin(), fixture_.begin() + 40));
    EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

}  // namespace

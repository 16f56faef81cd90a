/*
 * Drives the module loading calls end to end against a simulated system, with a prebuilt shared
 * library standing on disk as the plugin. The fixture copies that library into a plugins folder
 * and names a log file through the environment, so tests can tell from the log when the module was
 * attached and detached. Loads are then checked for shared handles, search order, refused attach,
 * modules without a file, listing, and injected faults. Environment variables and the working
 * folder belong to the whole process, so tests put them back after changing them.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/ext.h"
#include "platform/win32/testing/seams.h"
#include "platform/win32/testing/system.h"
#include "platform/win32/windows.h"

namespace {

using win32::testing::System;
namespace fs = std::filesystem;

// Answers 7 where the module on disk answers 42, so a call that reached the wrong module would
// show in the result.
int PsapiAnswer() {
    return 7;
}

class Modules : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ = system_.root() / "dllmain.log";
        ::setenv("VEMBA_TEST_MODULE_LOG", log_.c_str(), 1);
        ::unsetenv("VEMBA_TEST_MODULE_REFUSE");
        ::unsetenv("VEMBA_MODULE_PATH");
        folder_ = system_.root() / "plugins";
        fs::create_directories(folder_);
        // Without options copy_file throws when the target exists, so the fixture depends on a
        // fresh root for each test.
        fs::copy_file(VEMBA_TEST_MODULE, folder_ / "qnTest_P4.so");
    }
    void TearDown() override {
        ::unsetenv("VEMBA_TEST_MODULE_LOG");
        ::unsetenv("VEMBA_MODULE_PATH");
    }
    // A log that was never written cannot be opened and reads as an empty string, so comparisons
    // cover the complete history since SetUp.
    std::string Log() {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Drive Z: stands for the host's root folder. The result keeps its forward slashes and callers
    // append a backslash, so the loader is also fed mixed separators.
    std::string WindowsFolder() { return "Z:" + folder_.string(); }

    System system_;
    fs::path log_;
    fs::path folder_;
};

TEST_F(Modules, OneCountedHandlePerModuleWithAttachAndDetach) {
    // Both case and extension differ from the file qnTest_P4.so, so the load must match without
    // regard to case and take .DLL for .so.
    std::string byPath = WindowsFolder() + "\\QNTEST_P4.DLL";
    HMODULE first = LoadLibraryA(byPath.c_str());
    ASSERT_NE(first, nullptr) << GetLastError();
    EXPECT_EQ(Log(), "attach\n");
    char name[MAX_PATH];
    DWORD length = GetModuleFileNameA(first, name, sizeof name);
    ASSERT_GT(length, 0u);
    // The reported name carries the spelling found on disk, not the one passed to the load.
    std::string expected = "Z:" + (folder_ / "qnTest_P4.so").string();
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(std::string(name, length), expected);
    HMODULE second = LoadLibraryA(name);  // the Windows form is accepted back
    EXPECT_EQ(second, first);
    // Looking up a handle takes no reference: the two loads are balanced by exactly two frees
    // below.
    EXPECT_EQ(GetModuleHandleA("qnTest_P4.dll"), first);
    auto answer = win32ext::ProcAs<int()>(GetProcAddress(first, "Answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(first, "Missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(first));
    // The second load still holds the module, so no detach may be logged yet.
    EXPECT_EQ(Log(), "attach\n");
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(Log(), "attach\ndetach\n");
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Truncation returns the full buffer size, 8, and still ends the text: seven characters and
    // the terminator.
    char small[8];
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[7], '\0');
}

TEST_F(Modules, BareNamesSearchTheProgramSystemAndModuleFoldersNeverTheWorkingFolder) {
    fs::path previous = fs::current_path();
    fs::current_path(folder_);  // a module planted in the working folder
    EXPECT_EQ(LoadLibraryA("qnTest_P4.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    ::setenv("VEMBA_MODULE_PATH", ".", 1);  // a relative entry would be the working folder too
    EXPECT_EQ(LoadLibraryA("qnTest_P4.dll"), nullptr);
    fs::current_path(previous);

    ::setenv("VEMBA_MODULE_PATH", ("/nonexistent:" + folder_.string()).c_str(), 1);
    // Entries are separated by colons, and a folder that does not exist is passed over. The bare
    // name also works without an extension.
    HMODULE viaPath = LoadLibraryA("qnTest_P4");
    ASSERT_NE(viaPath, nullptr);
    FreeLibrary(viaPath);
    ::unsetenv("VEMBA_MODULE_PATH");

    char system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    EXPECT_STREQ(system, "C:\\WINDOWS\\system32");
    // The system folder is backed by drive_c under the state root, which is why the loaded file is
    // reported with a C: path below.
    fs::copy_file(folder_ / "qnTest_P4.so",
                  system_.stateRoot() / "drive_c" / "WINDOWS" / "system32" / "sysmod.so");
    HMODULE viaSystem = LoadLibraryA("SYSMOD.DLL");
    ASSERT_NE(viaSystem, nullptr);
    char name[MAX_PATH];
    GetModuleFileNameA(viaSystem, name, sizeof name);
    EXPECT_STREQ(name, "C:\\WINDOWS\\system32\\sysmod.so");
    FreeLibrary(viaSystem);
}

TEST_F(Modules, RefusedAttachFailsTheLoad) {
    ::setenv("VEMBA_TEST_MODULE_REFUSE", "1", 1);
    EXPECT_EQ(LoadLibraryA((WindowsFolder() + "\\qnTest_P4.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
    ::unsetenv("VEMBA_TEST_MODULE_REFUSE");
    // The refused load must leave nothing behind, or this second attempt at the same file could
    // not succeed.
    HMODULE loaded = LoadLibraryA((WindowsFolder() + "\\qnTest_P4.dll").c_str());
    EXPECT_NE(loaded, nullptr);
    FreeLibrary(loaded);
}

TEST_F(Modules, VirtualModulesAnswerToTheirNameAndSystemPath) {
    win32ext::RegisterVirtualModule("answer.dll", {{"GetAnswer", win32ext::AsProc(PsapiAnswer)}});
    HMODULE byName = LoadLibraryA("ANSWER.DLL");
    HMODULE byPath = LoadLibraryA("C:\\WINDOWS\\system32\\answer.dll");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName, byPath);
    // A virtual module answers to a path only in the system folder; the same file name in another
    // folder is not found.
    EXPECT_EQ(LoadLibraryA("C:\\Other\\answer.dll"), nullptr);
    auto answer = win32ext::ProcAs<int()>(GetProcAddress(byName, "GetAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 7);
    EXPECT_EQ(GetProcAddress(byName, "EnumProcessModules"), nullptr);
    FreeLibrary(byName);
    FreeLibrary(byPath);
}

TEST_F(Modules, ProcessStatusLibraryListsTheProgramFirstThenItsModules) {
    HMODULE psapi = LoadLibraryA("psapi.dll");
    ASSERT_NE(psapi, nullptr);
    auto enumerate =
        win32ext::ProcAs<BOOL(HANDLE, HMODULE*, DWORD, LPDWORD)>(GetProcAddress(psapi, "EnumProcessModules"));
    auto fileName =
        win32ext::ProcAs<DWORD(HANDLE, HMODULE, LPSTR, DWORD)>(GetProcAddress(psapi, "GetModuleFileNameExA"));
    ASSERT_TRUE(enumerate && fileName);
    DWORD needed = 0;
    // The first call passes no buffer and only learns the size in bytes. Dividing by the handle
    // size gives the element count for the second call.
    ASSERT_TRUE(enumerate(GetCurrentProcess(), nullptr, 0, &needed));
    std::vector<HMODULE> modules(needed / sizeof(HMODULE));
    ASSERT_TRUE(enumerate(GetCurrentProcess(), modules.data(), needed, &needed));
    ASSERT_GE(modules.size(), 2u);
    EXPECT_EQ(modules[0], GetModuleHandleA(nullptr));
    EXPECT_NE(std::find(modules.begin(), modules.end(), psapi), modules.end());
    char own[MAX_PATH];
    char listed[MAX_PATH];
    GetModuleFileNameA(nullptr, own, sizeof own);
    ASSERT_GT(fileName(GetCurrentProcess(), modules[0], listed, sizeof listed), 0u);
    EXPECT_STREQ(listed, own);
    FreeLibrary(psapi);
}

TEST_F(Modules, SeamsFailALoadHideAnExportAndFailAFree) {
    std::string path = WindowsFolder() + "\\qnTest_P4.dll";
    // Faults are keyed by file name, so this one also catches a load by full path.
    win32::testing::ModuleFaults::FailLoad("qnTest_P4.dll", ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    win32::testing::ModuleFaults::Clear();
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr);
    // The key matches in other case and without its extension. DllMain stays visible, which shows
    // that just the named export is hidden.
    win32::testing::ModuleFaults::HideExport("QNTEST_P4", "Answer");
    EXPECT_EQ(GetProcAddress(module, "Answer"), nullptr);
    EXPECT_NE(GetProcAddress(module, "DllMain"), nullptr);
    win32::testing::ModuleFaults::FailFree("qnTest_P4.dll");
    EXPECT_FALSE(FreeLibrary(module));
    win32::testing::ModuleFaults::Clear();
    // A failed free must not drop the reference, so the same handle can still be released once the
    // fault is cleared.
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace

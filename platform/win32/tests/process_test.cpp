/*
 * Checks how command lines are resolved to programs and what the started program then sees of
 * itself. Simulated programs are callbacks registered under a Windows path, while paths on drive
 * Z: start real host programs. Recording programs write their view into a shared, locked list, and
 * tests wait for the expected number of entries before reading it. The launch log of the system
 * adds which paths were tried and which program was chosen.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/testing/system.h"
#include "platform/win32/windows.h"

namespace {

using win32::testing::System;
using namespace std::chrono_literals;

constexpr const char* kViewerFolder = "C:\\Program Files\\Quenlor\\LumiDax";

// What a simulated program saw of itself.
struct Seen {
    // Guards the lines, because programs add to them while the test polls the count.
    std::mutex mutex;
    std::vector<std::string> lines;
    void Add(const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return lines.size();
    }
};

class Processes : public ::testing::Test {
  protected:
    System system_;

    // A program that notes its command line and its own file name.
    void AddRecordingProgram(const std::string& path, Seen* seen, DWORD exitCode = 0) {
        // The recorder is captured by pointer, so it must live until the program has finished.
        system_.AddProgram(path, [seen, exitCode](const std::string& line) {
            char file[MAX_PATH] = {};
            GetModuleFileNameA(nullptr, file, sizeof file);
            // Fields are joined by a bar, which cannot occur in a Windows path. Tests cut at the
            // first bar to get the command line alone.
            seen->Add(std::string(GetCommandLineA()) + "|" + file + "|" +
                      (line == GetCommandLineA() ? "same" : "differs"));
            return exitCode;
        });
    }

    void RunUntilSeen(Seen& seen, std::size_t count) {
        // A successful start does not mean that the program has run yet, so tests wait here before
        // looking at its lines.
        ASSERT_TRUE(base::RunUntil([&] { return seen.Count() >= count; }, 10s));
    }
};

TEST_F(Processes, UnquotedBlanksAreProbedFromTheLeftAndTheChildGetsTheExactLine) {
    Seen seen;
    std::string watcher = std::string(kViewerFolder) + "\\qnWTS.exe";
    AddRecordingProgram(watcher, &seen);
    // The path is left unquoted and the arguments hold a double blank, so any rebuilding of the
    // line would show.
    std::string line = watcher + " LumiDax  Device 1";
    EXPECT_GT(WinExec(line.c_str(), 0), 31u);
    RunUntilSeen(seen, 1);
    EXPECT_EQ(seen.lines[0], line + "|" + watcher + "|same");
    auto launch = system_.Launches().back();
    // The line is cut at each blank in turn: "C:\Program" finds nothing, and the next cut gives
    // the full path of the watcher.
    EXPECT_EQ(launch.probes, (std::vector<std::string>{"C:\\Program", watcher}));
    EXPECT_EQ(launch.show, 0);
    EXPECT_TRUE(launch.simulated);

    // The Windows rule runs whatever stands at a shorter prefix: that is why each probe is logged.
    Seen planted;
    // Now the first probe succeeds, because "C:\Program" is also tried with .exe added.
    AddRecordingProgram("C:\\Program.exe", &planted);
    EXPECT_GT(WinExec(line.c_str(), 0), 31u);
    RunUntilSeen(planted, 1);
    EXPECT_EQ(system_.Launches().back().program, "C:\\Program.exe");

    EXPECT_EQ(WinExec("C:\\Nowhere\\Missing Program.exe x", 0), ERROR_FILE_NOT_FOUND);
    // When nothing matches, the last probe takes the whole line as a program name, arguments
    // included.
    EXPECT_EQ(system_.Launches().back().probes,
              (std::vector<std::string>{"C:\\Nowhere\\Missing", "C:\\Nowhere\\Missing Program.exe",
                                        "C:\\Nowhere\\Missing Program.exe x"}));
}

TEST_F(Processes, QuotedProgramRunsWithItsExitCodeAndStartsSiblingsByBareName) {
    Seen watcher;
    AddRecordingProgram(std::string(kViewerFolder) + "\\qnWTS.exe", &watcher);
    system_.AddProgram(std::string(kViewerFolder) + "\\LumiDax.exe", [](const std::string& line) -> DWORD {
        // A bare name is looked for in the program's own folder.
        std::string child = "qnWTS.exe " + line.substr(line.find("d:"));
        // The low byte of the process id serves as exit code, so the parent can compare it with
        // the id it was given. 99 marks a child that did not start.
        return WinExec(child.c_str(), 0) > 31 ? GetCurrentProcessId() & 0xFF : 99;
    });
    std::string line = "\"" + std::string(kViewerFolder) + "\\LumiDax.exe\" d:1 /q";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessA takes a writable command line, hence data() on a string rather than a
    // literal.
    ASSERT_TRUE(
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    // Quotes mark where the program name ends, so a single probe is enough. The first launch is
    // inspected because the child adds one of its own.
    EXPECT_EQ(system_.Launches().front().probes.size(), 1u);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, info.dwProcessId & 0xFF);
    EXPECT_NE(info.dwProcessId, GetCurrentProcessId());
    RunUntilSeen(watcher, 1);
    // The child sees the bare name as it was written, not the path it was resolved to.
    EXPECT_EQ(watcher.lines[0].substr(0, watcher.lines[0].find('|')), "qnWTS.exe d:1 /q");
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

TEST_F(Processes, HostProgramsRunWithSplitArgumentsAndCanBeEnded) {
    PROCESS_INFORMATION info{};
    // The quoted part must arrive as one argument. Split at its blank, the shell would run a plain
    // "exit" and return 0.
    std::string line = "Z:\\bin\\sh -c \"exit 3\"";
    ASSERT_TRUE(
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 3u);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);

    // The child's exit code is the length of the command line it was given, as the shell sees it.
    std::string exact = "Z:\\bin\\sh  -c \"exit $(printf %s \\\"$VEMBA_COMMAND_LINE\\\" | wc -c)\"";
    ASSERT_TRUE(
        CreateProcessA(nullptr, exact.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    GetExitCodeProcess(info.hProcess, &code);
    // The line is 65 bytes long, which fits the single byte a host exit status can carry. Joining
    // the split arguments with one blank would lose a byte and give 64.
    EXPECT_EQ(code, exact.size());
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);

    std::string sleeper = "Z:\\bin\\sleep 30";
    ASSERT_TRUE(CreateProcessA(nullptr, sleeper.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                               &info));
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    ASSERT_TRUE(TerminateProcess(info.hProcess, 9));
    // A wait of zero demands that the process already counts as ended when TerminateProcess
    // returns.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 9u);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

TEST_F(Processes, TheWorkingFolderIsNeverSearched) {
    auto folder = system_.root() / "work";
    std::filesystem::create_directories(folder);
    // A script that could really run, so the failure below can only come from the search.
    std::ofstream(folder / "planted.exe") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(folder / "planted.exe", std::filesystem::perms::owner_all);
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    SetLastError(0);
    std::string line = "planted.exe";
    PROCESS_INFORMATION info{};
    BOOL started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info);
    // Put back before the checks, since the working folder is shared by the whole process.
    std::filesystem::current_path(previous);
    EXPECT_FALSE(started);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Processes, ShellOpensWebAddressesAndTheInstallationsOwnProgramsOnly) {
    Seen sibling;
    AddRecordingProgram(std::string(kViewerFolder) + "\\LumiDaxIEPG.exe", &sibling);
    Seen other;
    AddRecordingProgram("C:\\WINDOWS\\notepad.exe", &other);
    std::vector<std::uintptr_t> results;
    std::mutex resultsMutex;
    system_.AddProgram(std::string(kViewerFolder) + "\\LumiDaxScheMgr.exe", [&](const std::string&) -> DWORD {
        auto open = [](const char* verb, const char* file, const char* parameters) {
            return reinterpret_cast<std::uintptr_t>(
                ShellExecuteA(nullptr, verb, file, parameters, nullptr, 1));
        };
        std::lock_guard lock(resultsMutex);
        // A braced list is evaluated from left to right, so the five opens happen in the order
        // written.
        results = {open("open", "https://tv.example.jp/iepg?id=7", nullptr),
                   open(nullptr, "LumiDaxIEPG.exe", "C:\\file.tvpid"),
                   open("open", "C:\\WINDOWS\\notepad.exe", nullptr),
                   open("print", "https://tv.example.jp/", nullptr),
                   open("open", "C:\\Documents and Settings\\User\\My Documents\\list.txt", nullptr)};
        return 0;
    });
    ASSERT_GT(WinExec((std::string(kViewerFolder) + "\\LumiDaxScheMgr.exe").c_str(), 1), 31u);
    RunUntilSeen(sibling, 1);
    // The sibling may report before its parent has made the remaining opens, so the results are
    // read only after everything is idle.
    ASSERT_TRUE(base::RunUntilIdle(10s));
    std::lock_guard lock(resultsMutex);
    ASSERT_EQ(results.size(), 5u);
    // ShellExecuteA returns a number dressed as a handle: above 32 means success, and lower values
    // are error codes.
    EXPECT_GT(results[0], 32u);
    EXPECT_GT(results[1], 32u);
    // This program is registered and could run, but it lies outside the caller's folder; the zero
    // count below confirms that it never started.
    EXPECT_EQ(results[2], SE_ERR_ACCESSDENIED);
    EXPECT_EQ(results[3], SE_ERR_NOASSOC);
    EXPECT_EQ(results[4], SE_ERR_FNF);
    EXPECT_EQ(system_.OpenedUrls(), std::vector<std::string>{"https://tv.example.jp/iepg?id=7"});
    // Unlike a bare name given to WinExec, the shell passes the resolved path in quotes, followed
    // by the parameters.
    EXPECT_EQ(sibling.lines[0].substr(0, sibling.lines[0].find('|')),
              "\"" + std::string(kViewerFolder) + "\\LumiDaxIEPG.exe\" C:\\file.tvpid");
    EXPECT_EQ(other.Count(), 0u);
}

}  // namespace

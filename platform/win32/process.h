#pragma once
// Processes: the calling program's identity (its command line, path and id) and the programs a test system
// simulates inside one process. A thread of a simulated program carries that program's context, and so do
// the threads it creates.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/windows.h"

namespace win32::detail {

struct ProcessContext {
    DWORD pid = 0;
    std::string commandLine;
    std::wstring wideCommandLine;
    std::string programPath;  // Windows form
};

// Null on threads of the real program.
std::shared_ptr<const ProcessContext> CurrentProcessContext();
void SetProcessContext(std::shared_ptr<const ProcessContext> context);

using ProgramMain = std::function<DWORD(const std::string& commandLine)>;
// A simulated program at a Windows path; a marker file stands at that path so that searches find it.
void RegisterSimulatedProgram(const std::string& windowsPath, ProgramMain main);
void ClearSimulatedPrograms();

struct LaunchRecord {
    std::string commandLine;
    std::string program;              // Windows path of the program started
    std::vector<std::string> probes;  // every name tried, in order
    WORD show = 1;
    bool simulated = false;
};
std::vector<LaunchRecord> Launches();

// Where ShellExecute sends web addresses: the host's browser unless a test system records them.
void SetUrlOpener(std::function<bool(const std::string& url)> opener);

}  // namespace win32::detail

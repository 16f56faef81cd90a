#pragma once
// A whole user-mode system for tests, in one process: a virtual (or real) clock, state in a temporary folder
// (registry databases, drive C, runtime files of named objects), removed again at the end.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock_threads.h"
#include "platform/win32/windows.h"

namespace win32::testing {

class System {
  public:
    enum class ClockKind { Virtual, Real };
    explicit System(ClockKind clock = ClockKind::Virtual);
    ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // Null on the real clock.
    base::VirtualClock* clock() { return virtualClock_.get(); }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path stateRoot() const { return root_ / "state"; }
    std::filesystem::path runtimeDir() const { return root_ / "run"; }

    // A program that CreateProcess, WinExec and ShellExecute run inside this process, on a thread of its own,
    // when the search finds `windowsPath` ("C:\\Program Files\\...\\LumiDax.exe"; a marker file stands
    // there). `main` gets the exact command line (GetCommandLine, GetModuleFileName(NULL) and
    // GetCurrentProcessId answer for the program on its threads and the threads it creates) and returns the
    // exit code.
    using Program = std::function<DWORD(const std::string& commandLine)>;
    void AddProgram(const std::string& windowsPath, Program main);

    struct Launch {
        std::string commandLine;
        std::string program;              // Windows path of the program started; "" when none was found
        std::vector<std::string> probes;  // every name tried, in order
        WORD show;                        // the show command asked for (1 when none was given)
        bool simulated;
    };
    // Every CreateProcess, WinExec and ShellExecute of a program since the system started, oldest first.
    std::vector<Launch> Launches() const;
    // The web addresses ShellExecute opened (no browser starts in a test system).
    std::vector<std::string> OpenedUrls() const;

  private:
    std::filesystem::path root_;
    mutable std::mutex urlsMutex_;
    std::vector<std::string> urls_;
    std::unique_ptr<base::VirtualClock> virtualClock_;
    std::unique_ptr<base::ScopedClockOverride> clockOverride_;
};

}  // namespace win32::testing

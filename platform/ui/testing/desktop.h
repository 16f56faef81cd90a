#pragma once
// A desktop for tests: simulated programs in one process on the virtual clock of a win32 test system.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/clock_threads.h"
#include "platform/ui/ext.h"
#include "platform/win32/testing/system.h"

namespace ui::testing {

class Desktop {
  public:
    struct Program {
        std::string name;
        DWORD processId = 0;
        std::atomic<DWORD> mainThread{0};
        std::atomic<bool> ended{false};
        std::atomic<int> exitCode{0};
        std::vector<std::unique_ptr<base::ClockThread>> threads;
    };

    Desktop();
    // Asks every program still running to quit (WM_QUIT to each of its threads) and waits for it.
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Starts a program whose UI thread runs `entry`; its windows end with that thread.
    Program& StartProgram(const std::string& name, std::function<int()> entry);
    // Another thread of a running program.
    void StartThread(Program& program, const std::string& name, std::function<void()> body);

    // Asks every running program to quit and runs until all have ended (what the destructor does; tests call
    // it while the state their window procedures use is still alive).
    base::RunReport QuitAll(base::Duration budget = std::chrono::seconds(60));

    // Runs every thread that is ready now, without moving time.
    base::RunReport Pump();
    base::RunReport RunFor(base::Duration d);
    base::RunReport RunUntil(const std::function<bool()>& done, base::Duration budget);

    win32::testing::System& system() { return system_; }

  private:
    win32::testing::System system_;
    std::vector<std::unique_ptr<Program>> programs_;
    DWORD nextProcessId_ = 0x7100;
};

// Queues an input message (mouse or key) for the thread of hwnd, as real input would arrive.
bool QueueInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Lines the layer logged since the last call.
std::vector<std::string> TakeLog();

}  // namespace ui::testing

#pragma once
// A desktop for tests: simulated programs in one process on the virtual clock of a win32 test system.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock_threads.h"
#include "platform/ui/ext.h"
#include "platform/win32/testing/system.h"

namespace ui::testing {

// What a user does with modal windows, run on the modal's thread at its first idle point (or later, with
// After). A modal no expectation matches fails the test and is cancelled; expectations never met fail at
// the desktop's end. Steps of their own run in order on a program's UI thread when it is idle (waiting
// for messages, or idle in a modal), each After its delay from the step before it (the first from when
// it was added).
class Script {
  public:
    class Expectation {
      public:
        Expectation& Do(std::function<void(HWND)> action);
        // Ends the modal with this result.
        Expectation& Answer(INT_PTR result);
        Expectation& After(base::Duration delay);
        // For a menu: picks the item with this command id as a user does with the arrow keys (opening
        // cascades on the way) and Return; presses keys; or cancels the whole menu.
        Expectation& Choose(UINT commandId);
        Expectation& Keys(std::vector<UINT> keys);
        Expectation& Cancel();

      private:
        friend class Script;
        enum class Kind { DialogId, DialogName, MessageBox, Menu, Step };
        enum class State { Pending, Scheduled, Done };
        Kind kind = Kind::DialogName;
        int id = 0;
        std::string text;
        std::function<void(HWND)> action;
        std::function<void()> step;
        std::optional<INT_PTR> answer;
        base::Duration delay{};
        State state = State::Pending;
        HWND modal = nullptr;
        base::Duration due{};
        std::string Describe() const;
    };

    // By template resource id, or by caption or class name.
    Expectation& OnDialog(int templateId);
    Expectation& OnDialog(const std::string& captionOrClass);
    // By a part of the text or the caption.
    Expectation& OnMessageBox(const std::string& textOrCaption);
    // A popup menu being tracked ("#32768"). A menu no expectation matches is left to the test.
    Expectation& OnMenu();
    // A step on the UI thread of the named program (empty: of any program).
    Expectation& Step(std::function<void()> action, const std::string& program = "");

  private:
    friend class Desktop;
    bool Matches(const Expectation& e, HWND modal) const;
    base::Duration Idle(HWND modal, bool first);
    // At an idle point of a UI thread: runs the next step when it is due there; the time it is due.
    base::Duration RunStep();
    void UiThread(DWORD thread, const std::string& program, bool started);
    void FailUnmet();

    std::mutex mutex_;
    std::vector<std::unique_ptr<Expectation>> expectations_;
    std::map<DWORD, std::string> uiThreads_;  // thread -> program
    base::Duration stepsFrom_{};              // when the next step's delay began
};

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
    ui::testing::Script& Script() { return script_; }

  private:
    void ModalOpenedOrClosed(HWND modal, bool opened);

    win32::testing::System system_;
    ui::testing::Script script_;
    std::mutex modalsMutex_;
    std::vector<std::pair<HWND, std::string>> openModals_;
    std::vector<std::unique_ptr<Program>> programs_;
    DWORD nextProcessId_ = 0x7100;
};

// Queues an input message (mouse or key) for the thread of hwnd, as real input would arrive.
bool QueueInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Presses a key (down and up) in the focus window of hwnd's thread, as that thread sees it next.
void PressKey(HWND hwnd, UINT vk, bool shift = false);
// Lines the layer logged since the last call.
std::vector<std::string> TakeLog();

}  // namespace ui::testing

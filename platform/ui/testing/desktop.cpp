#include "platform/ui/testing/desktop.h"

#include "platform/ui/desktop_state.h"

namespace ui::testing {

Desktop::Desktop() {
    uiext::SetDesktopProfile({});
    detail::ResetCurrentThread();
    TakeLog();
}

Desktop::~Desktop() {
    QuitAll();
    for (auto& program : programs_) {
        program->threads.clear();
    }
    detail::ResetCurrentThread();
}

base::RunReport Desktop::QuitAll(base::Duration budget) {
    for (auto& program : programs_) {
        if (!program->ended) {
            if (DWORD thread = program->mainThread) {
                detail::RunOnThread(thread, [] { PostQuitMessage(0); });
            }
        }
    }
    if (!system_.clock()) {
        return {};
    }
    return base::RunUntil(
        [this] {
            for (auto& program : programs_) {
                if (!program->ended) {
                    return false;
                }
            }
            return true;
        },
        budget);
}

Desktop::Program& Desktop::StartProgram(const std::string& name, std::function<int()> entry) {
    auto program = std::make_unique<Program>();
    program->name = name;
    program->processId = nextProcessId_++;
    Program* p = program.get();
    program->threads.push_back(std::make_unique<base::ClockThread>(name, [p, entry = std::move(entry)] {
        detail::SetCurrentProgram(p->processId);
        p->mainThread = GetCurrentThreadId();
        int code = entry();
        uiext::DestroyThreadWindows();
        p->exitCode = code;
        p->ended = true;
        base::ClockNotify();
    }));
    programs_.push_back(std::move(program));
    return *p;
}

void Desktop::StartThread(Program& program, const std::string& name, std::function<void()> body) {
    Program* p = &program;
    program.threads.push_back(std::make_unique<base::ClockThread>(name, [p, body = std::move(body)] {
        detail::SetCurrentProgram(p->processId);
        body();
        uiext::DestroyThreadWindows();
    }));
}

base::RunReport Desktop::Pump() {
    return base::RunFor(base::Duration::zero());
}

base::RunReport Desktop::RunFor(base::Duration d) {
    return base::RunFor(d);
}

base::RunReport Desktop::RunUntil(const std::function<bool()>& done, base::Duration budget) {
    return base::RunUntil(done, budget);
}

bool QueueInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return detail::QueueInput(MSG{hwnd, msg, wParam, lParam, 0, {}});
}

std::vector<std::string> TakeLog() {
    return detail::TakeLogLines();
}

}  // namespace ui::testing

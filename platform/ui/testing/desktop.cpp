/*
 * Runs whole UI programs inside a test, each on its own clock thread, while a script answers the
 * dialogs, message boxes and menus they open. The constructor hooks the modal loop, so idle modals
 * reach Script::Idle, idle threads reach Script::RunStep, and open modals are listed by
 * description. Expectations are queued beforehand under the script's mutex; one for a modal goes
 * from pending to scheduled to done, a step straight to done, and their actions run with the mutex
 * released. On destruction the programs are ended first, then unmet expectations fail the test,
 * and only then are the hooks removed.
 */
#include "platform/ui/testing/desktop.h"

#include <gtest/gtest.h>

#include "platform/ui/desktop_state.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/testing/input.h"

namespace ui::testing {

Desktop::Desktop() {
    uiext::SetDesktopProfile({});
    detail::ResetCurrentThread();
    TakeLog();
    // The hooks keep this pointer, so the object must stay where it is until the destructor
    // replaces them.
    detail::SetModalHooks({[this](HWND modal, bool first) { return script_.Idle(modal, first); },
                           [this](HWND modal, bool opened) { ModalOpenedOrClosed(modal, opened); },
                           [this] { return script_.RunStep(); }});
}

namespace {

// Reads the stored text under the desktop lock and sends no message, so the window's thread
// needn't answer. A window that is gone gives an empty string.
std::string Caption(HWND hwnd) {
    char text[256] = "";
    auto& d = detail::Desktop::Instance();
    std::lock_guard lock(d.mutex);
    if (auto w = d.Find(hwnd)) {
        detail::CopyText(w->text, text, sizeof text);
    }
    return text;
}

// A copy taken under the desktop lock, so callers can compare it after the lock is gone. A
// vanished window leaves the defaults, which describe neither a menu nor a message box.
struct ModalFacts {
    bool messageBox = false;
    int templateId = 0;
    std::string className;
};

ModalFacts FactsOf(HWND hwnd) {
    ModalFacts facts;
    auto& d = detail::Desktop::Instance();
    std::lock_guard lock(d.mutex);
    if (auto w = d.Find(hwnd)) {
        facts.className = w->cls->name;
        if (w->dialog) {
            facts.messageBox = w->dialog->messageBox;
            facts.templateId = w->dialog->templateId;
        }
    }
    return facts;
}

constexpr const char* kMenuClass = "#32768";

// The keys that take a fresh menu's highlight to the item with this id, cascades opened on the way.
bool KeysToItem(HMENU menu, UINT id, bool topLevel, std::vector<UINT>& keys) {
    // Counts one VK_DOWN per item passed and recurses into cascades. Take a top menu of A, a
    // separator and B, where B opens X and Y. For Y, A makes one down and B two; inside, X costs
    // none and Y one, giving down, down, right, down. The keys are added only on success, so a
    // failed search leaves the vector as it was.
    const int count = GetMenuItemCount(menu);
    int downs = 0;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU;
        // Separators aren't counted, since the arrow keys pass over them.
        if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info) || (info.fType & MFT_SEPARATOR)) {
            continue;
        }
        // A fresh top level has no highlight; an opened cascade starts on its first item.
        if (!(first && !topLevel)) {
            ++downs;
        }
        first = false;
        std::vector<UINT> path;
        if (info.hSubMenu && KeysToItem(info.hSubMenu, id, false, path)) {
            keys.insert(keys.end(), static_cast<std::size_t>(downs), VK_DOWN);
            keys.push_back(VK_RIGHT);
            keys.insert(keys.end(), path.begin(), path.end());
            return true;
        }
        // An item with a cascade is never matched by its own id: Enter would open it, not choose
        // it.
        if (!info.hSubMenu && info.wID == id) {
            keys.insert(keys.end(), static_cast<std::size_t>(downs), VK_DOWN);
            return true;
        }
    }
    return false;
}

// Ends a dialog, or a menu on its own thread.
void CancelModal(HWND modal) {
    if (FactsOf(modal).className != kMenuClass) {
        EndDialog(modal, IDCANCEL);
    } else if (GetWindowThreadProcessId(modal, nullptr) == GetCurrentThreadId()) {
        EndMenu();
    } else {
        // EndMenu takes no window and acts on the calling thread's menu, so it has to run on the
        // thread that owns this one.
        detail::RunOnThread(GetWindowThreadProcessId(modal, nullptr), [] { EndMenu(); });
    }
}

void PressKeys(HWND menuWindow, const std::vector<UINT>& keys) {
    for (UINT key : keys) {
        Input::Key(menuWindow, key);
    }
}

std::string Describe(HWND modal) {
    auto facts = FactsOf(modal);
    if (facts.className == kMenuClass) {
        return "menu";
    }
    std::string text = facts.messageBox ? "message box \"" : "dialog \"";
    text += Caption(modal) + "\"";
    if (facts.messageBox) {
        char body[256] = "";
        // The same control that Matches reads for a message box's text, here cut to 255 characters
        // for the failure message.
        GetDlgItemTextA(modal, 0xFFFF, body, sizeof body);
        text += std::string(": ") + body;
    } else if (facts.templateId) {
        text += " (template " + std::to_string(facts.templateId) + ")";
    }
    return text;
}

}  // namespace

// There is one action slot: Do, Choose, Keys and Cancel replace each other, and the last call
// wins.
Script::Expectation& Script::Expectation::Do(std::function<void(HWND)> a) {
    action = std::move(a);
    return *this;
}

// Ends the dialog after the action has run, so it can be combined with Do. A result of 0 still
// counts as an answer.
Script::Expectation& Script::Expectation::Answer(INT_PTR result) {
    answer = result;
    return *this;
}

// For a modal the delay runs from its first idle point; for a step, from the start of the step
// before it.
Script::Expectation& Script::Expectation::After(base::Duration d) {
    delay = d;
    return *this;
}

Script::Expectation& Script::Expectation::Choose(UINT commandId) {
    action = [commandId](HWND menuWindow) {
        // The menu is looked up when the action runs, as the popup doesn't exist yet when the
        // script is written.
        auto menu = reinterpret_cast<HMENU>(SendMessageA(menuWindow, MN_GETHMENU, 0, 0));
        std::vector<UINT> keys;
        if (!menu || !KeysToItem(menu, commandId, true, keys)) {
            ADD_FAILURE() << "the menu has no item " << commandId << "; cancelled";
            // Without this the program would stay in its menu loop after the failure.
            EndMenu();
            return;
        }
        // The keys above only move the highlight; Enter makes the choice.
        keys.push_back(VK_RETURN);
        PressKeys(menuWindow, keys);
    };
    return *this;
}

Script::Expectation& Script::Expectation::Keys(std::vector<UINT> keys) {
    action = [keys = std::move(keys)](HWND menuWindow) { PressKeys(menuWindow, keys); };
    return *this;
}

Script::Expectation& Script::Expectation::Cancel() {
    // Ends the menu of whatever thread runs the action, so it depends on Idle being called on the
    // menu's own thread.
    action = [](HWND) { EndMenu(); };
    return *this;
}

std::string Script::Expectation::Describe() const {
    switch (kind) {
        case Kind::Menu:
            return "menu";
        case Kind::DialogId:
            return "dialog " + std::to_string(id);
        case Kind::DialogName:
            return "dialog \"" + text + "\"";
        case Kind::Step:
            return "script step" + (text.empty() ? std::string() : " on \"" + text + "\"");
        default:
            return "message box \"" + text + "\"";
    }
}

Script::Expectation& Script::OnDialog(int templateId) {
    std::lock_guard lock(mutex_);
    auto e = std::make_unique<Expectation>();
    e->kind = Expectation::Kind::DialogId;
    e->id = templateId;
    // Each expectation is a separate heap object, so the returned reference survives later growth
    // of the list. It dies when FailUnmet clears the list.
    expectations_.push_back(std::move(e));
    return *expectations_.back();
}

Script::Expectation& Script::OnDialog(const std::string& captionOrClass) {
    std::lock_guard lock(mutex_);
    auto e = std::make_unique<Expectation>();
    e->kind = Expectation::Kind::DialogName;
    // Must equal the whole caption or the whole class name, unlike a message box's text, which may
    // be a part.
    e->text = captionOrClass;
    expectations_.push_back(std::move(e));
    return *expectations_.back();
}

Script::Expectation& Script::OnMessageBox(const std::string& textOrCaption) {
    std::lock_guard lock(mutex_);
    auto e = std::make_unique<Expectation>();
    e->kind = Expectation::Kind::MessageBox;
    // Found anywhere in the body or caption, so an empty text accepts the next message box
    // whatever it says.
    e->text = textOrCaption;
    expectations_.push_back(std::move(e));
    return *expectations_.back();
}

Script::Expectation& Script::OnMenu() {
    std::lock_guard lock(mutex_);
    auto e = std::make_unique<Expectation>();
    e->kind = Expectation::Kind::Menu;
    expectations_.push_back(std::move(e));
    return *expectations_.back();
}

Script::Expectation& Script::Step(std::function<void()> action, const std::string& program) {
    std::lock_guard lock(mutex_);
    const bool waiting = std::any_of(expectations_.begin(), expectations_.end(), [](const auto& e) {
        return e->kind == Expectation::Kind::Step && e->state != Expectation::State::Done;
    });
    // With no step waiting, the delay counts from now and not from the last step. If that ran at 2
    // s and this one is queued at 5 s with a delay of 1 s, it is due at 6 s, not 3 s.
    if (!waiting) {
        stepsFrom_ = base::SystemClock().Now();
    }
    auto e = std::make_unique<Expectation>();
    e->kind = Expectation::Kind::Step;
    e->step = std::move(action);
    e->text = program;
    expectations_.push_back(std::move(e));
    detail::Notify();  // an idle thread looks again
    return *expectations_.back();
}

// Only threads listed here may run steps. StartProgram lists a program's main thread just for the
// time its entry function runs.
void Script::UiThread(DWORD thread, const std::string& program, bool started) {
    std::lock_guard lock(mutex_);
    if (started) {
        uiThreads_[thread] = program;
    } else {
        uiThreads_.erase(thread);
    }
}

// Runs at most one step and returns the clock reading at which to look again, not a length of
// time. Only the first unfinished step is considered, so a step bound to one program holds back
// all later steps, even those for other programs.
base::Duration Script::RunStep() {
    Expectation* ready = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto next = std::find_if(expectations_.begin(), expectations_.end(), [](const auto& e) {
            return e->kind == Expectation::Kind::Step && e->state != Expectation::State::Done;
        });
        auto thread = uiThreads_.find(GetCurrentThreadId());
        if (next == expectations_.end() || thread == uiThreads_.end() ||
            !((*next)->text.empty() || (*next)->text == thread->second)) {
            return base::kForever;
        }
        // With the last step at 10 s and a delay of 3 s this is 13 s; a call at 11 s returns 13 s
        // and runs nothing.
        const base::Duration due = stepsFrom_ + (*next)->delay;
        if (due > base::SystemClock().Now()) {
            return due;
        }
        ready = next->get();
        ready->state = Expectation::State::Done;  // taken before it runs: a step may pump
        stepsFrom_ = base::SystemClock().Now();
    }
    // Called without the mutex, because a step may open a modal, whose idle hook locks it again.
    ready->step();
    return base::SystemClock().Now();  // the next step may be due at once
}

// Idle calls this with the script's mutex held, and FactsOf then takes the desktop's. Code holding
// the desktop's mutex must therefore not wait for the script's.
bool Script::Matches(const Expectation& e, HWND modal) const {
    auto facts = FactsOf(modal);
    // Rejects both mismatches at once: a menu expectation for a dialog, and any other kind for a
    // menu.
    if ((e.kind == Expectation::Kind::Menu) != (facts.className == kMenuClass)) {
        return false;
    }
    switch (e.kind) {
        case Expectation::Kind::Step:
            return false;
        case Expectation::Kind::Menu:
            return true;
        case Expectation::Kind::DialogId:
            return !facts.messageBox && facts.templateId == e.id;
        case Expectation::Kind::DialogName:
            return !facts.messageBox && (Caption(modal) == e.text || facts.className == e.text);
        case Expectation::Kind::MessageBox: {
            char body[1024] = "";
            GetDlgItemTextA(modal, 0xFFFF, body, sizeof body);
            return facts.messageBox && (std::string(body).find(e.text) != std::string::npos ||
                                        Caption(modal).find(e.text) != std::string::npos);
        }
    }
    return false;
}

// The first call for a modal picks its expectation; later calls only wait for that one to fall
// due. As in RunStep, the result is a clock reading.
base::Duration Script::Idle(HWND modal, bool first) {
    const base::Duration now = base::SystemClock().Now();
    Expectation* ready = nullptr;
    base::Duration wake = base::kForever;
    {
        std::lock_guard lock(mutex_);
        if (first) {
            Expectation* match = nullptr;
            for (auto& e : expectations_) {
                // The first pending match in queue order wins, so two equal expectations serve two
                // boxes in turn. An earlier one that doesn't match blocks nothing.
                if (e->state == Expectation::State::Pending && Matches(*e, modal)) {
                    match = e.get();
                    break;
                }
            }
            // A menu nobody scripted is left open, since the test may steer it with its own input.
            // An unscripted dialog or message box fails the test and is cancelled, so the program
            // isn't left waiting.
            const bool steeredByTest = !match && FactsOf(modal).className == kMenuClass;
            if (!match && !steeredByTest) {
                ADD_FAILURE() << "unexpected " << Describe(modal) << "; cancelled";
                CancelModal(modal);
                return base::kForever;
            }
            if (match) {
                match->state = Expectation::State::Scheduled;
                match->modal = modal;
                // Without a delay this equals now, and the loop below makes it ready within the
                // same call.
                match->due = now + match->delay;
            }
        }
        for (auto& e : expectations_) {
            if (e->state == Expectation::State::Scheduled && e->modal == modal) {
                if (e->due <= now) {
                    e->state = Expectation::State::Done;
                    ready = e.get();
                } else {
                    wake = e->due;
                }
                break;
            }
        }
    }
    // The mutex is free here, so the action may open a nested modal or add expectations. The
    // action comes before the answer because it needs the dialog still open.
    if (ready) {
        if (ready->action) {
            ready->action(modal);
        }
        if (ready->answer) {
            EndDialog(modal, *ready->answer);
        }
        return base::SystemClock().Now();  // one action per idle point
    }
    // A modal with nothing due still lets script steps run; the earlier of the two wake times is
    // returned.
    return std::min(wake, RunStep());
}

void Script::FailUnmet() {
    std::lock_guard lock(mutex_);
    for (auto& e : expectations_) {
        // Counts steps that never ran, and modals that were matched but closed before their delay
        // was over.
        if (e->state != Expectation::State::Done) {
            ADD_FAILURE() << "expected " << e->Describe() << " never came";
        }
    }
    expectations_.clear();
}

void Desktop::ModalOpenedOrClosed(HWND modal, bool opened) {
    std::lock_guard lock(modalsMutex_);
    if (opened) {
        // Described while the window exists: QuitAll needs the text later, when the caption may
        // have changed.
        openModals_.emplace_back(modal, Describe(modal));
    } else {
        std::erase_if(openModals_, [&](const auto& m) { return m.first == modal; });
    }
}

// QuitAll needs the hooks still in place, as programs may pass through modal loops on their way
// out. The threads are dropped while their Program objects still live, because the thread bodies
// hold pointers to them.
Desktop::~Desktop() {
    QuitAll();
    script_.FailUnmet();
    detail::SetModalHooks({});
    for (auto& program : programs_) {
        program->threads.clear();
    }
    detail::ResetCurrentThread();
}

base::RunReport Desktop::QuitAll(base::Duration budget) {
    {
        std::lock_guard lock(modalsMutex_);
        // Modals go first: a program inside one can't return from its entry function until it
        // closes.
        for (const auto& [modal, description] : openModals_) {
            ADD_FAILURE() << description << " still open at the end; cancelled";
            CancelModal(modal);
        }
    }
    for (auto& program : programs_) {
        if (!program->ended) {
            // Zero until the program's thread has begun to run, so there may be no thread to post
            // to yet.
            if (DWORD thread = program->mainThread) {
                // PostQuitMessage acts on the calling thread, hence the trip to the program's own.
                detail::RunOnThread(thread, [] { PostQuitMessage(0); });
            }
        }
    }
    if (!system_.clock()) {
        return {};
    }
    // Waits for main threads only, and no longer than the budget; threads from StartThread don't
    // count.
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
    // Moving the owner into the list doesn't move the object, so the thread can keep this pointer.
    Program* p = program.get();
    program->threads.push_back(std::make_unique<base::ClockThread>(name, [this, p, entry = std::move(entry)] {
        detail::SetCurrentProgram(p->processId);
        p->mainThread = GetCurrentThreadId();
        script_.UiThread(GetCurrentThreadId(), p->name, true);
        int code = entry();
        script_.UiThread(GetCurrentThreadId(), p->name, false);
        uiext::DestroyThreadWindows();
        p->exitCode = code;
        // Set last, after the windows are gone and the exit code is stored, so whoever sees it may
        // read both. The notify then makes a waiting RunUntil check again.
        p->ended = true;
        base::ClockNotify();
    }));
    programs_.push_back(std::move(program));
    return *p;
}

// The thread shares the program's process id but isn't listed with the script, so steps never run
// on it, and its end doesn't mark the program as ended.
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
    // Mouse input carries its screen point: client messages from their client position, frame ones as is.
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // With the client origin at (100, 50), a client position of (5, 7) becomes (105, 57). Only the
    // message's point changes; lParam goes out as given.
    if (msg >= WM_MOUSEFIRST && msg <= WM_MBUTTONDBLCLK) {
        ClientToScreen(hwnd, &pt);
    } else if (msg < WM_NCMOUSEMOVE || msg > WM_NCMBUTTONDBLCLK) {
        // For keys and other messages lParam isn't a position, so the point read from it is
        // discarded.
        pt = {};
    }
    return detail::QueueInput(MSG{hwnd, msg, wParam, lParam, 0, pt});
}

void PressKey(HWND hwnd, UINT vk, bool shift) {
    DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
    detail::RunOnThread(thread, [vk, shift] {
        // Focus is kept per thread, so it is asked for on the window's own thread. The keys go to
        // the focused window, which may not be hwnd; with no focus nothing is queued.
        HWND focus = GetFocus();
        if (!focus) {
            return;
        }
        if (shift) {
            QueueInput(focus, WM_KEYDOWN, VK_SHIFT, 0);
        }
        QueueInput(focus, WM_KEYDOWN, vk, 1);
        // The low bits give a repeat count of 1; the two top bits mark a key that was down and is
        // being released.
        QueueInput(focus, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
        if (shift) {
            QueueInput(focus, WM_KEYUP, VK_SHIFT, static_cast<LPARAM>(0xC0000001u));
        }
    });
}

std::vector<std::string> TakeLog() {
    return detail::TakeLogLines();
}

}  // namespace ui::testing

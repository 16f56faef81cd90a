/*
 * Keeps the desktop's state within one process, with windows, classes, message queues and timers
 * behind one mutex, and works out client areas from window styles. A thread gets its queue on its
 * first call of CurrentQueue, and a thread-local holder takes its windows, timers and messages out
 * again when the thread ends. The queue and class lookups of Desktop take no lock, so their
 * callers hold the mutex. Messages left without a receiver are gathered under that lock and passed
 * to a hook after its release, and the other hooks are likewise called unlocked.
 */
#include "platform/ui/desktop_state.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "platform/base/debug_log.h"

namespace ui::detail {
namespace {

// 0 means that no id was set, and CurrentProgram then answers with the process id.
thread_local DWORD tProgram = 0;

// Takes a window and everything below it out of the desktop, children first, without sending any
// message. The caller holds the mutex and passes the collected messages on once it is released.
void RemoveWindowLocked(Desktop& d, const std::shared_ptr<Window>& w, std::vector<MSG>* dropped) {
    // Works on a copy of the list, because removing a child erases it from w->children during the
    // loop.
    for (HWND child : std::vector<HWND>(w->children)) {
        if (auto c = d.Find(child)) {
            RemoveWindowLocked(d, c, dropped);
        }
    }
    auto more = d.TakeMessagesOf(w->handle);
    dropped->insert(dropped->end(), more.begin(), more.end());
    std::erase_if(d.timers, [&](const Timer& t) { return t.hwnd == w->handle; });
    std::erase(d.topLevel, w->handle);
    if (auto parent = d.Find(w->parent)) {
        std::erase(parent->children, w->handle);
    }
    if (d.foreground == w->handle) {
        d.foreground = nullptr;
    }
    if (w->cls) {
        --w->cls->windows;
    }
    // The handle goes last, as the children removed above still look up their parent through it.
    d.windows.Remove(w->handle);
}

// Ends a thread's part of the desktop when the thread ends: pending sends to it return 0 and its windows
// leave every lookup.
void EndThreadQuietly(const std::shared_ptr<ThreadQueue>& q) {
    Desktop& d = Desktop::Instance();
    std::vector<MSG> dropped;
    {
        std::lock_guard lock(d.mutex);
        // Should the thread ask for a queue again, CurrentQueue sees this flag and makes a new
        // one.
        q->alive = false;
        for (auto& sent : q->sent) {
            sent->done = true;
            sent->result = 0;
        }
        q->sent.clear();
        // Windows are collected first and removed later, so the table does not change while
        // ForEach walks it. The first pass takes windows without a parent, the second those whose
        // parent belongs to another thread; the rest go along with their parent.
        std::vector<std::shared_ptr<Window>> mine;
        d.windows.ForEach([&](const std::shared_ptr<Window>& w) {
            if (w->thread == q->threadId && !d.Find(w->parent)) {
                mine.push_back(w);
            }
        });
        d.windows.ForEach([&](const std::shared_ptr<Window>& w) {
            if (w->thread == q->threadId && d.Find(w->parent) && d.Find(w->parent)->thread != q->threadId) {
                mine.push_back(w);
            }
        });
        for (auto& w : mine) {
            // An earlier removal may have taken this window along. If A and C belong to this
            // thread and B, between them, to another, C is in the list itself but already leaves
            // with A.
            if (d.Find(w->handle)) {
                RemoveWindowLocked(d, w, &dropped);
            }
        }
        std::erase_if(d.timers, [&](const Timer& t) { return t.thread == q->threadId; });
        for (auto& m : q->posted) {
            dropped.push_back(m.msg);
        }
        q->posted.clear();
        auto it = d.queues.find(q->threadId);
        // Checked so that a newer queue registered under the same thread id is not thrown out.
        if (it != d.queues.end() && it->second == q) {
            d.queues.erase(it);
        }
    }
    // Runs after the lock is released: senders wake to find their result 0, and the
    // dropped-message hook may use the desktop.
    Notify();
    DeliverDropped(dropped);
}

// A thread_local object of this type is destroyed as its thread ends, which is what starts the
// cleanup.
struct ThreadHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~ThreadHolder() {
        if (queue) {
            EndThreadQuietly(queue);
        }
    }
};
thread_local ThreadHolder tHolder;

}  // namespace

void AddSystemClasses(Desktop& d);
void ListenToPowerAndSession();
void ListenToMixers();

Desktop& Desktop::Instance() {
    static Desktop desktop;
    // The desktop is complete before the setup calls run, and a static initialiser runs them once
    // even when several threads arrive together. None of them may call Instance on the same
    // thread, as re-entering the initialisation of a static is undefined.
    static const bool classesAdded =
        (AddSystemClasses(desktop), ListenToPowerAndSession(), ListenToMixers(), true);
    (void)classesAdded;
    return desktop;
}

std::shared_ptr<ThreadQueue> Desktop::QueueOf(DWORD thread) const {
    auto it = queues.find(thread);
    return it == queues.end() ? nullptr : it->second;
}

// Creates and registers the queue when the thread has none or its old one has ended, unlike
// QueueOf, which returns null.
std::shared_ptr<ThreadQueue> Desktop::CurrentQueue() {
    if (tHolder.queue && tHolder.queue->alive) {
        return tHolder.queue;
    }
    auto q = std::make_shared<ThreadQueue>();
    q->threadId = CurrentThread();
    q->program = CurrentProgram();
    queues[q->threadId] = q;
    tHolder.queue = q;
    return q;
}

// A class of the program itself wins over a system class (program 0) of the same name, whichever
// was registered first. That is why a system match is only remembered while the search goes on.
std::shared_ptr<WindowClass> Desktop::FindClass(LPCSTR name, DWORD program) const {
    std::shared_ptr<WindowClass> system;
    for (const auto& c : classes) {
        // The name may be an atom in place of a string, and then the numbers are compared.
        bool match = IS_INTRESOURCE(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                                          : Fold(c->name) == Fold(name);
        if (!match) {
            continue;
        }
        if (c->program == program) {
            return c;
        }
        if (c->program == 0) {
            system = c;
        }
    }
    return system;
}

// Returns the window's posted and input messages from every queue. Sends not yet picked up are not
// returned but finished with result 0, so their senders stop waiting; one already taken is left to
// its receiver.
std::vector<MSG> Desktop::TakeMessagesOf(HWND hwnd) {
    std::vector<MSG> taken;
    for (auto& [id, q] : queues) {
        for (auto* list : {&q->posted, &q->input}) {
            for (auto it = list->begin(); it != list->end();) {
                if (it->msg.hwnd == hwnd) {
                    taken.push_back(it->msg);
                    it = list->erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& sent : q->sent) {
            if (sent->hwnd == hwnd && !sent->taken) {
                sent->done = true;
                sent->result = 0;
            }
        }
        std::erase_if(q->sent,
                      [&](const std::shared_ptr<SentMessage>& s) { return s->hwnd == hwnd && s->done; });
    }
    return taken;
}

void ResetCurrentThread() {
    // Comes before the clearing, so that messages or a quit flag left by the windows' own
    // destruction are wiped too.
    uiext::DestroyThreadWindows();
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto q = d.CurrentQueue();
    q->posted.clear();
    q->input.clear();
    q->quit = false;
    q->focus = nullptr;
    q->active = nullptr;
    std::erase_if(d.timers, [&](const Timer& t) { return t.thread == q->threadId; });
}

DWORD CurrentThread() {
    return GetCurrentThreadId();
}

DWORD CurrentProgram() {
    // A program the win32 test system runs on threads of this process answers with its own id.
    return tProgram ? tProgram : GetCurrentProcessId();
}

void SetCurrentProgram(DWORD program) {
    tProgram = program;
}

std::string Fold(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The count wraps after about 49.7 days, so times are compared by unsigned subtraction: from
// 0xFFFFFFF0 to 0x10 is 0x20, 32 ms.
DWORD NowMs() {
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(base::SystemClock().Now()).count());
}

// One base frame is chosen by style, and the edges add to it. With a sizing frame of 4, an edge of
// 2, a caption of 19 and a menu of 20, a sizable window with all of them gets 6 on three sides and
// 6 + 19 + 20 = 45 on top.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu) {
    const int border = GetSystemMetrics(SM_CXBORDER);
    const int dlgFrame = GetSystemMetrics(SM_CXDLGFRAME);
    const int sizeFrame = GetSystemMetrics(SM_CXFRAME);
    const int edge = GetSystemMetrics(SM_CXEDGE);
    int frame = 0;
    if (style & WS_THICKFRAME) {
        // WS_CAPTION includes the WS_DLGFRAME bit, so a captioned window that cannot be sized gets
        // the dialog frame.
        frame = sizeFrame;
    } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        frame = dlgFrame;
    } else if (style & WS_BORDER) {
        frame = border;
    }
    if (exStyle & WS_EX_CLIENTEDGE) {
        frame += edge;
    }
    if (exStyle & WS_EX_STATICEDGE) {
        frame += border;
    }
    RECT insets{frame, frame, frame, frame};
    // WS_CAPTION is two bits, so both are compared; a plain WS_BORDER would pass a simple test.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        insets.top +=
            (exStyle & WS_EX_TOOLWINDOW) ? GetSystemMetrics(SM_CYSMCAPTION) : GetSystemMetrics(SM_CYCAPTION);
    }
    if (menu && !(style & WS_CHILD)) {
        insets.top += GetSystemMetrics(SM_CYMENU);
    }
    return insets;
}

bool HasFrame(const Window& w) {
    const RECT in = FrameInsets(w.style, w.exStyle, w.hasMenu);
    if (in.left || in.top || in.right || in.bottom || (w.style & (WS_HSCROLL | WS_VSCROLL))) {
        return true;
    }
    // Even without frame styles, a stored client answer may leave a margin that has to be painted.
    const RECT client = ClientRectOf(w);
    return client.left != 0 || client.top != 0 || client.right != w.rect.right - w.rect.left ||
           client.bottom != w.rect.bottom - w.rect.top;
}

RECT ClassicClientRect(const Window& w, LONG width, LONG height) {
    RECT in = FrameInsets(w.style, w.exStyle, w.hasMenu);
    // The scroll bars sit inside the frame, beside and below the client area.
    if (w.style & WS_VSCROLL) {
        in.right += GetSystemMetrics(SM_CXVSCROLL);
    }
    if (w.style & WS_HSCROLL) {
        in.bottom += GetSystemMetrics(SM_CYHSCROLL);
    }
    RECT r{in.left, in.top, width - in.right, height - in.bottom};
    // A window smaller than its frame gets an empty client area, not an inverted one: with 45 on
    // top, 6 below and a height of 10, bottom would be 4 and is raised to 45.
    if (r.right < r.left) {
        r.right = r.left;
    }
    if (r.bottom < r.top) {
        r.bottom = r.top;
    }
    return r;
}

RECT ClientRectOf(const Window& w) {
    const LONG width = w.rect.right - w.rect.left;
    const LONG height = w.rect.bottom - w.rect.top;
    const RECT classic = ClassicClientRect(w, width, height);
    // The stored answer counts only for the size and classic rectangle it was given for. After a
    // resize or a change of style the classic rectangle applies until there is a new answer.
    if (const auto& a = w.answeredClient; a && a->width == width && a->height == height &&
                                          a->classic.left == classic.left && a->classic.top == classic.top &&
                                          a->classic.right == classic.right &&
                                          a->classic.bottom == classic.bottom) {
        return a->client;
    }
    return classic;
}

// A child's rectangle is relative to its parent's client area, so the origins add up along the
// chain. With a parent at (100, 100) whose client area starts at (4, 23), a frameless child at
// (10, 10) begins at (114, 133).
POINT ClientOriginOnScreen(const Desktop& d, const Window& w) {
    RECT client = ClientRectOf(w);
    POINT p{w.rect.left + client.left, w.rect.top + client.top};
    if (auto parent = d.Find(w.parent)) {
        POINT origin = ClientOriginOnScreen(d, *parent);
        p.x += origin.x;
        p.y += origin.y;
    }
    return p;
}

namespace {
// Guards only the hooks. They are copied under it and called after it is released, so a hook may
// install another one without a deadlock.
std::mutex gHooksMutex;
std::function<void()> gGuiWake;
std::function<void(HWND)> gWindowChanged;
}  // namespace

void Notify() {
    base::ClockNotify();
    std::function<void()> wake;
    {
        std::lock_guard lock(gHooksMutex);
        wake = gGuiWake;
    }
    if (wake) {
        wake();
    }
}

// Entered and left with the lock held, but let go while waiting, so callers must check their
// condition again afterwards. The waiter is copied first because SetCurrentThreadWaiter can
// replace it once the lock is open.
void ThreadWait(std::unique_lock<std::mutex>& lock, ThreadQueue& q, base::Duration deadline,
                std::string_view what) {
    if (q.waiter) {
        auto waiter = q.waiter;
        lock.unlock();
        waiter(deadline);
        lock.lock();
        return;
    }
    base::ClockWait(lock, deadline, what);
}

void SetCurrentThreadWaiter(std::function<void(base::Duration)> waiter) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    d.CurrentQueue()->waiter = std::move(waiter);
}

void SetGuiWake(std::function<void()> wake) {
    std::lock_guard lock(gHooksMutex);
    gGuiWake = std::move(wake);
}

void SetWindowChangeHook(std::function<void(HWND)> changed) {
    std::lock_guard lock(gHooksMutex);
    gWindowChanged = std::move(changed);
}

void WindowChanged(HWND hwnd) {
    std::function<void(HWND)> changed;
    {
        std::lock_guard lock(gHooksMutex);
        changed = gWindowChanged;
    }
    if (changed) {
        changed(hwnd);
    }
}

// Takes the desktop mutex to copy the hook, so the caller must have released it.
void DeliverDropped(const std::vector<MSG>& messages) {
    if (messages.empty()) {
        return;
    }
    uiext::DroppedMessageHook hook;
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        hook = d.droppedHook;
    }
    for (const MSG& m : messages) {
        if (hook) {
            hook(m);
        } else {
            VEMBA_DEBUG("ui", "dropped message 0x%04X for window 0x%08X", m.message,
                        WindowTable::IdOf(m.hwnd));
        }
    }
}

namespace {
std::mutex gLogMutex;
std::vector<std::string> gLogLines;
}  // namespace

// A line is cut to 511 characters. Once 1000 lines are stored, further ones go to stderr only,
// until TakeLogLines empties the list.
void Log(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "ui: %s\n", text);
    std::lock_guard lock(gLogMutex);
    if (gLogLines.size() < 1000) {
        gLogLines.emplace_back(text);
    }
}

std::vector<std::string> TakeLogLines() {
    std::lock_guard lock(gLogMutex);
    // Hands the lines over and leaves an empty list in one step, so each line is returned once.
    return std::exchange(gLogLines, {});
}

}  // namespace ui::detail

namespace uiext {

void SetDroppedMessageHook(DroppedMessageHook hook) {
    auto& d = ui::detail::Desktop::Instance();
    std::lock_guard lock(d.mutex);
    // DeliverDropped reads the hook under the same mutex; an empty one sends dropped messages to
    // the debug log.
    d.droppedHook = std::move(hook);
}

}  // namespace uiext

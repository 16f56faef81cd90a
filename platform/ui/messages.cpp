// Queues, sending, posting and retrieval.

#include <algorithm>

#include <unistd.h>

#include "platform/ui/desktop_state.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/remote.h"

namespace ui::detail {
namespace {

// Moves messages between threads and programs and hands them to window procedures. Each thread has
// a queue with separate lists for tasks, sent, posted and input messages; senders append under the
// desktop mutex and call Notify, and the owning thread drains them in TryRetrieve or while it
// waits for a reply. Windows of other programs are reached by packets, whose answers are matched
// by id. Callbacks run with the mutex released, since they may call back into these functions.
// Every message carries its source, which decides what may cross programs and which this stack
// exposes while a procedure runs.
thread_local std::vector<uiext::MessageSource> tSources;
// Set just while ServeSent runs a procedure; InSendMessage and ReplyMessage read it. The pointer
// stays valid because the caller of ServeSent holds a shared_ptr to the message.
thread_local SentMessage* tServing = nullptr;
// Kept together with tRetrieved so that DispatchMessageA can recover the source, which an MSG has
// no room for.
thread_local uiext::MessageSource tRetrievedSource;
thread_local MSG tRetrieved{};
thread_local bool tFromInput = false;   // the last retrieved message came from the input
thread_local UINT tLastKeyPressed = 0;  // the key of the last press taken from the input

// Pushes in the constructor and pops in the destructor, so nested calls see their own source and
// the outer one returns even if a procedure throws.
struct SourceScope {
    explicit SourceScope(const uiext::MessageSource& s) { tSources.push_back(s); }
    ~SourceScope() { tSources.pop_back(); }
    SourceScope(const SourceScope&) = delete;
    SourceScope& operator=(const SourceScope&) = delete;
};

// Climbs the parent links, so a window is not its own descendant, and a handle that isn't found
// gives false. Needs the desktop mutex, like the other helpers that take a Desktop.
bool IsDescendant(const Desktop& d, HWND ancestor, HWND hwnd) {
    auto w = d.Find(hwnd);
    while (w) {
        if (w->parent == ancestor) {
            return true;
        }
        w = d.Find(w->parent);
    }
    return false;
}

// A range of 0 to 0 means no filter; equal nonzero bounds pick out a single message.
bool InRange(UINT message, UINT min, UINT max) {
    return (min == 0 && max == 0) || (message >= min && message <= max);
}

// A filter of -1 selects thread messages, which have no window. A null filter accepts everything,
// thread messages included; a real window also accepts messages for its descendants.
bool MatchesWindow(const Desktop& d, HWND messageWindow, HWND filter) {
    if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
        return messageWindow == nullptr;
    }
    return !filter || messageWindow == filter || IsDescendant(d, filter, messageWindow);
}

bool VisibleChain(const Desktop& d, const Window& w) {
    const Window* cur = &w;
    // Keeps the current parent alive while cur points into it.
    std::shared_ptr<Window> hold;
    while (cur) {
        if (!(cur->style & WS_VISIBLE)) {
            return false;
        }
        hold = d.Find(cur->parent);
        cur = hold.get();
    }
    return true;
}

// Messages another program may send or post: integers only, never a pointer or a length.
bool CrossesPrograms(UINT msg, WPARAM wParam, LPARAM lParam) {
    // From WM_USER upward the meaning belongs to the programs themselves, so the values pass
    // unexamined.
    if (msg >= WM_USER) {
        return true;
    }
    switch (msg) {
        case WM_NULL:
        case WM_CLOSE:
        case WM_QUERYENDSESSION:
        case WM_ENDSESSION:
        case WM_POWERBROADCAST:
            return true;
        case WM_SETTINGCHANGE:
            // A nonzero lParam would be a string pointer, which means nothing in another address
            // space.
            return lParam == 0;
        case WM_SYSCOMMAND:
            // The low four bits of the command are reserved for the system and are masked off:
            // 0xF063 counts as SC_CLOSE, 0xF060.
            return (wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == SC_RESTORE;
        default:
            return false;
    }
}

// Only a source in another program is tested; System and sources within this program always pass.
// It logs the refusal itself, while setting an error or sending a reply is left to the caller.
bool Refused(const Window& target, const uiext::MessageSource& source, UINT msg, WPARAM wParam,
             LPARAM lParam) {
    if (source.kind != uiext::SourceKind::OtherProgram || CrossesPrograms(msg, wParam, lParam)) {
        return false;
    }
    Log("dropped message 0x%04X from program %u to window 0x%08X: not allowed between programs", msg,
        source.processId, WindowTable::IdOf(target.handle));
    return true;
}

// Enters and leaves with the lock held, but releases it around the procedure and the reply
// callback. Callers must therefore not rely on anything they read from the queue beforehand.
void ServeSent(std::unique_lock<std::mutex>& lock, Desktop& d, const std::shared_ptr<SentMessage>& sm) {
    // Set before the lock is released, so a sender that times out knows the message is no longer
    // in the queue to be withdrawn.
    sm->taken = true;
    // The window is looked up when the message is served, not when it was sent. If it has been
    // destroyed since, no procedure runs and the result is 0.
    auto w = d.Find(sm->hwnd);
    WNDPROC proc = w ? w->proc : nullptr;
    lock.unlock();
    LRESULT result = 0;
    if (proc) {
        // Saved and restored because the procedure can wait or retrieve, and so serve another sent
        // message inside this one.
        SentMessage* outer = tServing;
        tServing = sm.get();
        result = CallSentProc(proc, sm->hwnd, sm->message, sm->wParam, sm->lParam, sm->source);
        tServing = outer;
    }
    lock.lock();
    // The message may be done already, through ReplyMessage or because the sender timed out. The
    // first outcome stands and the procedure's return value is then dropped.
    if (!sm->done) {
        sm->result = result;
        sm->done = true;
    }
    Notify();
    // Set for messages that arrived through QueueRemoteSend. No thread here waits for those; the
    // callback carries the result back.
    if (sm->onDone) {
        auto reply = std::move(sm->onDone);
        lock.unlock();
        reply(sm->result);
        lock.lock();
    }
}

// True when it ran anything.
bool ServeAllSent(std::unique_lock<std::mutex>& lock, Desktop& d, ThreadQueue& q) {
    // Must be read before the loops empty both lists.
    bool served = !q.tasks.empty() || !q.sent.empty();
    while (!q.tasks.empty()) {
        // Taken off the list before it runs: a task that retrieves messages itself would otherwise
        // find and run itself again.
        auto task = std::move(q.tasks.front());
        q.tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
    while (!q.sent.empty()) {
        auto sm = q.sent.front();
        q.sent.pop_front();
        ServeSent(lock, d, sm);
    }
    return served;
}

// Gives kForever when the thread has no timer. The time may already have passed, which makes a
// wait until then end at once.
base::Duration NextTimerDue(const Desktop& d, DWORD thread) {
    base::Duration next = base::kForever;
    for (const Timer& t : d.timers) {
        if (t.thread == thread) {
            next = std::min(next, t.due);
        }
    }
    return next;
}

// Takes the oldest match, so messages the filter skips keep their place and order. Without remove,
// the next call finds the same message again. The outputs are untouched when nothing matches.
bool TakeFrom(std::deque<QueuedMessage>& list, const Desktop& d, HWND filter, UINT min, UINT max, bool remove,
              MSG* out, uiext::MessageSource* source) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (MatchesWindow(d, it->msg.hwnd, filter) && InRange(it->msg.message, min, max)) {
            *out = it->msg;
            *source = it->source;
            if (remove) {
                list.erase(it);
            }
            return true;
        }
    }
    return false;
}

// WM_PAINT is made up on demand from the window's flags and never queued, so many invalidations
// give one message. Nothing is cleared here: the window is reported again until its flags are
// reset elsewhere. A hidden window, or one with a hidden ancestor, keeps its flags but is passed
// over.
bool TakePaint(const Desktop& d, const ThreadQueue& q, HWND filter, MSG* out) {
    bool found = false;
    d.windows.ForEach([&](const std::shared_ptr<Window>& w) {
        if (!found && w->thread == q.threadId && (w->needsPaint || w->frameDirty) && VisibleChain(d, *w) &&
            MatchesWindow(d, w->handle, filter)) {
            *out = MSG{w->handle, WM_PAINT, 0, 0, 0, {}};
            found = true;
        }
    });
    return found;
}

// Among the timers that are due, the one waiting longest goes first, so a fast timer can't starve
// a slow one. A peek leaves the due time alone and the timer fires again.
bool TakeTimer(Desktop& d, const ThreadQueue& q, HWND filter, bool remove, MSG* out) {
    base::Duration now = base::SystemClock().Now();
    Timer* best = nullptr;
    for (Timer& t : d.timers) {
        if (t.thread == q.threadId && t.due <= now && MatchesWindow(d, t.hwnd, filter) &&
            (!best || t.due < best->due)) {
            best = &t;
        }
    }
    if (!best) {
        return false;
    }
    *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), 0, {}};
    if (remove) {
        // One WM_TIMER however late: the next one falls on the period's grid after now.
        auto periods = (now - best->due) / best->period + 1;
        // With a period of 10 ms, due at 100 and now 135, periods is 35 / 10 + 1 = 4 and the next
        // due time is 140. The division needs a period above zero.
        best->due += best->period * periods;
    }
    return true;
}

// One retrieval pass in the order sent, posted, input, quit, paint, timer.
bool TryRetrieve(std::unique_lock<std::mutex>& lock, Desktop& d, ThreadQueue& q, MSG* out, HWND filter,
                 UINT min, UINT max, UINT flags) {
    // Sent messages are served on every pass, even a peek and whatever the filter says. This
    // releases the lock, so it has to come before the lists are examined.
    ServeAllSent(lock, d, q);
    const bool remove = (flags & PM_REMOVE) != 0;
    uiext::MessageSource source;
    bool found = TakeFrom(q.posted, d, filter, min, max, remove, out, &source);
    // Cleared after the sent messages were served, since a procedure run there may have retrieved
    // messages and set it.
    tFromInput = false;
    if (!found && TakeFrom(q.input, d, filter, min, max, remove, out, &source)) {
        found = true;
        tFromInput = true;
        // Key state follows the messages a thread has taken, not those still queued or merely
        // peeked at. The bound of 256 protects the index into keysDown.
        if (remove && out->message >= WM_KEYDOWN && out->message <= WM_SYSKEYUP && out->wParam < 256) {
            q.keysDown[out->wParam] = out->message == WM_KEYDOWN || out->message == WM_SYSKEYDOWN;
            if (out->message == WM_KEYDOWN || out->message == WM_SYSKEYDOWN) {
                tLastKeyPressed = static_cast<UINT>(out->wParam);
            }
        }
        if (remove) {
            RouteToCapture(d, q, *out);
        }
    }
    // Quit is a flag instead of a queue entry, so matching posted and input messages are delivered
    // first. The window filter is not applied to it, but the message range is.
    if (!found && q.quit && InRange(WM_QUIT, min, max)) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, 0, {}};
        source = {uiext::SourceKind::ThisThread, q.threadId, q.program};
        if (remove) {
            q.quit = false;
        }
        found = true;
    }
    if (!found && InRange(WM_PAINT, min, max) && TakePaint(d, q, filter, out)) {
        source = {uiext::SourceKind::System, 0, 0};
        found = true;
    }
    if (!found && InRange(WM_TIMER, min, max) && TakeTimer(d, q, filter, remove, out)) {
        source = {uiext::SourceKind::System, 0, 0};
        found = true;
    }
    if (!found) {
        return false;
    }
    out->time = NowMs();
    q.lastMessageTime = out->time;
    // Messages that don't come from the input borrow the position of the last one that did, so
    // GetMessagePos has a meaningful answer after any message.
    if (tFromInput) {
        q.lastMessagePos = out->pt;  // input keeps where the cursor was
    } else {
        out->pt = q.lastMessagePos;
    }
    tRetrievedSource = source;
    // Copied last, once routing, time and position are final, so that it equals what the caller
    // receives.
    tRetrieved = *out;
    return true;
}

// Answers without running or taking anything, so sent messages and tasks count as reasons to wake.
// A timer counts once its due time is reached.
bool HasMessageLocked(const Desktop& d, const ThreadQueue& q) {
    if (!q.sent.empty() || !q.tasks.empty() || !q.posted.empty() || !q.input.empty() || q.quit) {
        return true;
    }
    MSG dummy;
    if (TakePaint(d, q, nullptr, &dummy)) {
        return true;
    }
    return NextTimerDue(d, q.threadId) <= base::SystemClock().Now();
}

std::string WaitName(const ThreadQueue& q) {
    std::string name = base::ClockThreadName();
    return "messages of thread " + (name.empty() ? std::to_string(q.threadId) : name);
}

}  // namespace

// While the procedure runs, GetMessageSource returns this source. Call it without the desktop
// mutex, because the procedure may take it.
LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                 const uiext::MessageSource& source) {
    SourceScope scope(source);
    return proc(hwnd, msg, wParam, lParam);
}

uiext::MessageSource SourceFor(const Window& target) {
    DWORD thread = CurrentThread();
    DWORD program = CurrentProgram();
    // The thread is tested before the program, since a window of the same thread also matches the
    // program and would get the wider kind.
    if (target.thread == thread) {
        return {uiext::SourceKind::ThisThread, thread, program};
    }
    if (target.program == program) {
        return {uiext::SourceKind::ThisProcess, thread, program};
    }
    return {uiext::SourceKind::OtherProgram, thread, program};
}

namespace {

// Wait blocks for the result. Notify returns as soon as the message is handed over, except that a
// window of the calling thread has its procedure run directly in both modes.
enum class SendMode { Wait, Notify };

// Sends a packet to the program that owns the window and, in Wait mode, sleeps until
// CompleteRemoteSend fills in the entry with the same id. The caller must not hold the desktop
// mutex. ok tells whether a reply came or, for Notify, whether the packet went out.
LRESULT RemoteSend(const DirectoryEntry& target, UINT msg, WPARAM wParam, LPARAM lParam,
                   base::Duration timeout, SendMode mode, bool* ok) {
    *ok = false;
    if (!CrossesPrograms(msg, wParam, lParam)) {
        Log("message 0x%04X not sent to window 0x%08X of pid %u: not allowed between programs", msg,
            target.id, target.pid);
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    Desktop& d = Desktop::Instance();
    std::unique_lock lock(d.mutex);
    auto sm = std::make_shared<SentMessage>();
    std::uint64_t id = d.nextRemoteSend++;
    if (mode == SendMode::Wait) {
        // Registered before the packet leaves: a quick reply would otherwise find no entry and be
        // ignored, and the sender would go on waiting.
        d.remoteSends[id] = sm;
    }
    lock.unlock();
    Packet packet{kPacketMagic,
                  static_cast<std::uint32_t>(mode == SendMode::Wait ? PacketKind::Send : PacketKind::Post),
                  target.id,
                  msg,
                  static_cast<std::uint64_t>(wParam),
                  static_cast<std::int64_t>(lParam),
                  id,
                  CurrentThread(),
                  0};
    bool sent = SendPacket(target.pid, packet);
    lock.lock();
    if (!sent || mode == SendMode::Notify) {
        d.remoteSends.erase(id);
        *ok = sent;
        return 0;
    }
    auto mine = d.CurrentQueue();
    // Forever is passed through as it is, because adding the current time to it would overflow.
    const base::Duration deadline =
        timeout == base::kForever ? base::kForever : base::SystemClock().Now() + timeout;
    char what[96];
    std::snprintf(what, sizeof what, "the reply to message 0x%04X from window 0x%08X of pid %u", msg,
                  target.id, target.pid);
    while (!sm->done) {
        // A waiting thread keeps serving its own sent messages. Without this, two threads sending
        // to each other would both wait forever.
        if (!mine->tasks.empty() || !mine->sent.empty()) {
            ServeAllSent(lock, d, *mine);
            continue;
        }
        base::Duration now = base::SystemClock().Now();
        if (now >= deadline) {
            // With the entry gone, a late reply is ignored by CompleteRemoteSend.
            d.remoteSends.erase(id);
            SetLastError(ERROR_TIMEOUT);
            return 0;
        }
        // The peer may die without a word: look it up again every little while.
        base::ClockWait(lock, std::min(deadline, now + std::chrono::milliseconds(20)), what);
        // The wait lasts at most 20 ms, so its ending alone says nothing about the deadline; that
        // is tested at the top of the loop.
        if (!sm->done) {
            lock.unlock();
            bool alive = FindForeign(WindowTable::HandleOf(target.id)).has_value();
            lock.lock();
            if (!alive) {
                break;
            }
        }
    }
    // done is read again below, so a reply that arrived during the lookup of a vanished window
    // still counts.
    d.remoteSends.erase(id);
    *ok = sm->done;
    return sm->done ? sm->result : 0;
}

// Takes one of three paths: another program's window goes to RemoteSend, a window of this thread
// gets a direct call, and a window of another thread gets a queue entry. forced replaces the
// computed source for local windows. ok reports delivery, which a result of 0 can't.
LRESULT SendInternal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, base::Duration timeout, bool* ok,
                     const uiext::MessageSource* forced, SendMode mode) {
    Desktop& d = Desktop::Instance();
    std::unique_lock lock(d.mutex);
    *ok = false;
    auto w = d.Find(hwnd);
    if (!w) {
        // RemoteSend locks the same mutex, so it must be free by then.
        lock.unlock();
        if (auto foreign = FindForeign(hwnd)) {
            return RemoteSend(*foreign, msg, wParam, lParam, timeout, mode, ok);
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    uiext::MessageSource source = forced ? *forced : SourceFor(*w);
    if (Refused(*w, source, msg, wParam, lParam)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Queueing here would make the thread wait for itself. The direct call also means the message
    // overtakes everything in the queue.
    if (w->thread == CurrentThread()) {
        WNDPROC proc = w->proc;
        lock.unlock();
        *ok = true;
        return CallSentProc(proc, hwnd, msg, wParam, lParam, source);
    }
    auto target = d.QueueOf(w->thread);
    if (!target || !target->alive) {
        return 0;
    }
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->message = msg;
    sm->wParam = wParam;
    sm->lParam = lParam;
    sm->source = source;
    sm->wantsReply = mode == SendMode::Wait;
    target->sent.push_back(sm);
    Notify();
    if (mode == SendMode::Notify) {
        *ok = true;
        return 0;
    }
    auto mine = d.CurrentQueue();
    const base::Duration deadline =
        timeout == base::kForever ? base::kForever : base::SystemClock().Now() + timeout;
    char what[96];
    std::snprintf(what, sizeof what, "the reply to message 0x%04X from window 0x%08X", msg,
                  WindowTable::IdOf(hwnd));
    while (!sm->done) {
        if (!mine->tasks.empty()) {
            ServeAllSent(lock, d, *mine);
            continue;
        }
        // Served one at a time, so the reply is checked after each message and a steady stream of
        // incoming ones can't hold up the return.
        if (!mine->sent.empty()) {
            auto incoming = mine->sent.front();
            mine->sent.pop_front();
            ServeSent(lock, d, incoming);
            continue;
        }
        // A thread that has ended will never answer, so the wait stops even without a deadline.
        if (!target->alive) {
            break;
        }
        if (!base::ClockWait(lock, deadline, what) && !sm->done) {
            // A message not yet taken is withdrawn and never runs. One already being served can't
            // be stopped; marking it done makes ServeSent discard its result.
            if (!sm->taken) {
                std::erase(target->sent, sm);
            }
            sm->done = true;
            SetLastError(ERROR_TIMEOUT);
            return 0;
        }
    }
    *ok = sm->taken;
    return sm->result;
}

// Every top-level window of the desktop: this program's, then the other programs'.
std::vector<HWND> TopLevelSnapshot() {
    Desktop& d = Desktop::Instance();
    std::vector<HWND> all;
    {
        // The handles are copied so that callers can send without the lock. A window destroyed in
        // the meantime simply fails its own lookup later.
        std::lock_guard lock(d.mutex);
        all = d.topLevel;
    }
    if (d.directory) {
        for (const auto& e : d.directory->TopLevel()) {
            // The directory lists this program's windows too; they are already in the list and
            // would get the message twice.
            if (e.pid != static_cast<std::uint32_t>(::getpid())) {
                all.push_back(WindowTable::HandleOf(e.id));
            }
        }
    }
    return all;
}

}  // namespace

// The System source passes the check between programs for local windows. A window of another
// program is still limited to what CrossesPrograms allows, as the forced source isn't passed on.
LRESULT SendAsSystem(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, base::Duration timeout, bool* ok) {
    uiext::MessageSource system{uiext::SourceKind::System, 0, 0};
    return SendInternal(hwnd, msg, wParam, lParam, timeout, ok, &system, SendMode::Wait);
}

// Handles windows of this program only; callers look elsewhere for others. The source is passed in
// because it can't be worked out later, when the message is retrieved.
bool PostWithSource(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const uiext::MessageSource& source) {
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        if (Refused(*w, source, msg, wParam, lParam)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        auto q = d.QueueOf(w->thread);
        if (!q || !q->alive) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        // The limit keeps a thread that has stopped retrieving from growing its queue without end.
        if (q->posted.size() >= kPostQuota) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return false;
        }
        q->posted.push_back({MSG{hwnd, msg, wParam, lParam, NowMs(), {}}, source});
    }
    Notify();
    return true;
}

// Can return with nothing to retrieve, for instance after it served a sent message or reached the
// deadline. Callers have to look for themselves and loop.
void WaitForMessage(base::Duration deadline) {
    Desktop& d = Desktop::Instance();
    std::unique_lock lock(d.mutex);
    auto q = d.CurrentQueue();
    if (ServeAllSent(lock, d, *q) || HasMessageLocked(d, *q)) {
        return;
    }
    // The wait ends at the next timer too, because a timer coming due puts nothing in the queue.
    base::Duration until = std::min(deadline, NextTimerDue(d, q->threadId));
    ThreadWait(lock, *q, until, WaitName(*q));
}

bool HasMessage() {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    return HasMessageLocked(d, *d.CurrentQueue());
}

// An entry with this process's own id is treated as not found, so a destroyed local window is
// never mistaken for a foreign one and sent a packet.
std::optional<DirectoryEntry> FindForeign(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    if (!d.directory) {
        return std::nullopt;
    }
    auto entry = d.directory->Find(WindowTable::IdOf(hwnd));
    if (!entry || entry->pid == static_cast<std::uint32_t>(::getpid())) {
        return std::nullopt;
    }
    return entry;
}

void Publish(const Window& w) {
    Desktop& d = Desktop::Instance();
    if (d.directory) {
        d.directory->Update(WindowTable::IdOf(w.handle), w.text, w.cls->name, w.style, !w.IsChild());
    }
}

// Takes a message from another program without blocking the caller. The reply is handed to the
// queued message, for ServeSent to call, or is called here with 0 if the window is gone or the
// message refused.
void QueueRemoteSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const uiext::MessageSource& source,
                     std::function<void(LRESULT)> reply) {
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        auto q = w ? d.QueueOf(w->thread) : nullptr;
        if (w && q && q->alive && !Refused(*w, source, msg, wParam, lParam)) {
            auto sm = std::make_shared<SentMessage>();
            sm->hwnd = hwnd;
            sm->message = msg;
            sm->wParam = wParam;
            sm->lParam = lParam;
            sm->source = source;
            sm->onDone = std::move(reply);
            q->sent.push_back(sm);
            // A moved-from function has an unspecified state, so it is emptied explicitly; the
            // test below would otherwise risk a second reply.
            reply = nullptr;
        }
    }
    // Called after the lock is released, as ServeSent does.
    if (reply) {
        reply(0);
        return;
    }
    Notify();
}

void CompleteRemoteSend(std::uint64_t id, LRESULT result) {
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        auto it = d.remoteSends.find(id);
        // An unknown id belongs to a send that has timed out or was given up. The entry is not
        // erased here; the waiting thread does that.
        if (it == d.remoteSends.end()) {
            return;
        }
        it->second->result = result;
        it->second->done = true;
    }
    Notify();
}

namespace {

// Whether a key is down once the input queued so far has been taken.
bool HeldAfterQueued(const ThreadQueue& q, UINT vk) {
    // Searches from the newest entry, since the last queued press or release of the key decides.
    // With Alt recorded as up but its press still queued, the answer is down. Only without such an
    // entry does the recorded state count.
    for (auto it = q.input.rbegin(); it != q.input.rend(); ++it) {
        const MSG& m = it->msg;
        if (m.message >= WM_KEYDOWN && m.message <= WM_SYSKEYUP && m.wParam == vk) {
            return m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
        }
    }
    return vk < q.keysDown.size() && q.keysDown[vk];
}

// Alt, F10 and keys pressed with Alt held (without Ctrl) are system keys; Alt held sets the context bit.
void AsSystemKey(const ThreadQueue& q, MSG& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_KEYUP) {
        return;
    }
    // For Alt+F4, the Alt press counts as held by itself and becomes WM_SYSKEYDOWN; F4 then finds
    // it in the queue and becomes WM_SYSKEYDOWN with bit 29 set. With Ctrl held as well, F4 stays
    // WM_KEYDOWN but keeps the bit.
    const bool alt = HeldAfterQueued(q, VK_MENU) || (msg.wParam == VK_MENU && msg.message == WM_KEYDOWN);
    const bool control = HeldAfterQueued(q, VK_CONTROL);
    if (alt) {
        msg.lParam |= static_cast<LPARAM>(1) << 29;
    }
    if (msg.wParam == VK_MENU || msg.wParam == VK_F10 || (alt && !control)) {
        msg.message = msg.message == WM_KEYDOWN ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    }
}

}  // namespace

UINT LastKeyPressed() {
    return tLastKeyPressed;
}

// Returns false when no live thread would receive the message. The caller's MSG is left unchanged,
// as the adjustments are made on a copy.
bool QueueInput(const MSG& msg) {
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        auto w = d.Find(msg.hwnd);
        if (!w) {
            return false;
        }
        auto q = d.QueueOf(w->thread);
        if (!q || !q->alive) {
            return false;
        }
        MSG queued = msg;
        queued.time = NowMs();
        // Must come before the push, so the search for held keys sees only earlier input.
        AsSystemKey(*q, queued);
        if (queued.message < WM_MOUSEFIRST || queued.message > WM_MBUTTONDBLCLK) {
            queued.pt = d.cursorPos;  // keys and the wheel happen where the cursor is
        }
        RouteMouseInput(d, queued);
        // Routing can redirect the message to another window, possibly of another thread, so the
        // queue has to be looked up again.
        if (queued.hwnd != msg.hwnd) {
            auto capture = d.Find(queued.hwnd);
            q = capture ? d.QueueOf(capture->thread) : nullptr;
            if (!q || !q->alive) {
                return false;
            }
        }
        q->input.push_back({queued, {uiext::SourceKind::System, 0, 0}});
    }
    Notify();
    return true;
}

// The task runs on the target thread the next time it serves sent messages, which includes waiting
// for a reply. It runs without the mutex, and true means queued, not finished.
bool RunOnThread(DWORD thread, std::function<void()> task) {
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        auto q = d.QueueOf(thread);
        if (!q || !q->alive) {
            return false;
        }
        q->tasks.push_back(std::move(task));
    }
    Notify();
    return true;
}

int CopyText(const std::string& text, LPSTR out, int size) {
    if (!out || size <= 0) {
        return 0;
    }
    // For the bytes 61 C3 A9 and a size of 3, n starts at 2. Byte 2 continues a sequence, so n
    // drops to 1 and the result is the single byte 61. The returned length excludes the
    // terminator.
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
    // Never end inside a UTF-8 sequence.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    text.copy(out, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace ui::detail

using namespace ui::detail;

namespace uiext {

// Outside any procedure the stack is empty and a default source is returned.
MessageSource GetMessageSource() {
    return tSources.empty() ? MessageSource{} : tSources.back();
}

}  // namespace uiext

extern "C" {

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A broadcast is bounded at 5 s per window, while a send to one window waits without limit.
    if (hwnd == HWND_BROADCAST) {
        DWORD_PTR ignored;
        SendMessageTimeoutA(hwnd, msg, wParam, lParam, SMTO_NORMAL, 5000, &ignored);
        return 0;
    }
    bool ok;
    return SendInternal(hwnd, msg, wParam, lParam, base::kForever, &ok, nullptr, SendMode::Wait);
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeoutMs,
                            PDWORD_PTR result) {
    base::Duration timeout = std::chrono::milliseconds(timeoutMs);
    if (hwnd == HWND_BROADCAST) {
        // Every top-level window, hidden ones too, never children; at most 5 s per target.
        timeout = std::min<base::Duration>(timeout, std::chrono::seconds(5));
        // The windows are visited one after another, so the limits add up: a timeout of 10 s is
        // cut to 5, and three silent windows hold the caller for 15 s.
        for (HWND target : TopLevelSnapshot()) {
            bool ok;
            SendInternal(target, msg, wParam, lParam, timeout, &ok, nullptr, SendMode::Wait);
        }
        if (result) {
            *result = 0;
        }
        return TRUE;
    }
    bool ok;
    LRESULT r = SendInternal(hwnd, msg, wParam, lParam, timeout, &ok, nullptr, SendMode::Wait);
    if (result) {
        *result = static_cast<DWORD_PTR>(r);
    }
    return ok ? TRUE : FALSE;
}

BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST) {
        for (HWND target : TopLevelSnapshot()) {
            bool ok;
            SendInternal(target, msg, wParam, lParam, base::kForever, &ok, nullptr, SendMode::Notify);
        }
        return TRUE;
    }
    bool ok;
    SendInternal(hwnd, msg, wParam, lParam, base::kForever, &ok, nullptr, SendMode::Notify);
    return ok ? TRUE : FALSE;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) {
        return PostThreadMessageA(CurrentThread(), msg, wParam, lParam);
    }
    if (hwnd == HWND_BROADCAST) {
        for (HWND target : TopLevelSnapshot()) {
            std::shared_ptr<Window> w;
            uiext::MessageSource source;
            {
                Desktop& d = Desktop::Instance();
                std::lock_guard lock(d.mutex);
                w = d.Find(target);
                if (w) {
                    source = SourceFor(*w);
                }
            }
            if (w) {
                // The window is looked up again inside, so one destroyed since the source was
                // computed is refused there.
                PostWithSource(target, msg, wParam, lParam, source);
            } else if (auto foreign = FindForeign(target)) {
                bool ok;
                RemoteSend(*foreign, msg, wParam, lParam, base::kForever, SendMode::Notify, &ok);
            }
        }
        return TRUE;
    }
    uiext::MessageSource source;
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (w) {
            source = SourceFor(*w);
        }
    }
    // No source means the window wasn't found in this program, so the directory is tried before
    // the handle is declared invalid.
    if (source.kind == uiext::SourceKind::None) {
        if (auto foreign = FindForeign(hwnd)) {
            bool ok;
            RemoteSend(*foreign, msg, wParam, lParam, base::kForever, SendMode::Notify, &ok);
            return ok ? TRUE : FALSE;
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return PostWithSource(hwnd, msg, wParam, lParam, source) ? TRUE : FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        auto q = threadId == CurrentThread() ? d.CurrentQueue() : d.QueueOf(threadId);
        if (!q || !q->alive) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        uiext::MessageSource source{threadId == CurrentThread()      ? uiext::SourceKind::ThisThread
                                    : q->program == CurrentProgram() ? uiext::SourceKind::ThisProcess
                                                                     : uiext::SourceKind::OtherProgram,
                                    CurrentThread(), CurrentProgram()};
        // Repeats the rule of Refused, which needs a window and can't be used for a thread
        // message.
        if (source.kind == uiext::SourceKind::OtherProgram && !CrossesPrograms(msg, wParam, lParam)) {
            Log("dropped thread message 0x%04X from program %u: not allowed between programs", msg,
                source.processId);
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (q->posted.size() >= kPostQuota) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        q->posted.push_back({MSG{nullptr, msg, wParam, lParam, NowMs(), {}}, source});
    }
    Notify();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        auto q = d.CurrentQueue();
        // A flag holds one quit at most: calling this twice before retrieval gives a single
        // WM_QUIT with the later exit code.
        q->quit = true;
        q->quitCode = exitCode;
    }
    Notify();
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Desktop& d = Desktop::Instance();
    const bool remove = (removeFlags & PM_REMOVE) != 0;
    for (;;) {
        {
            std::unique_lock lock(d.mutex);
            auto q = d.CurrentQueue();
            if (!TryRetrieve(lock, d, *q, msg, hwnd, filterMin, filterMax, removeFlags)) {
                return FALSE;
            }
        }
        // Hooks run after the lock is released. Input they eat is not reported; the loop looks for
        // the next message instead.
        if (!tFromInput || !InputEaten(*msg, remove)) {
            break;
        }
    }
    GetMessageHooks(*msg, remove);
    return TRUE;
}

// Returns -1 for a null msg, 0 for WM_QUIT and 1 otherwise, so a loop that tests only for nonzero
// would treat the error as a message.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Desktop& d = Desktop::Instance();
    for (;;) {
        {
            std::unique_lock lock(d.mutex);
            auto q = d.CurrentQueue();
            const std::string what = WaitName(*q);
            while (!TryRetrieve(lock, d, *q, msg, hwnd, filterMin, filterMax, PM_REMOVE)) {
                base::Duration deadline = NextTimerDue(d, q->threadId);
                if (const auto idle = CurrentModalHooks().threadIdle) {
                    // An idle thread: a test's script may act now, or wants to at its deadline.
                    lock.unlock();
                    const base::Duration wake = idle();
                    lock.lock();
                    // The callback ran unlocked and may have queued something or set a timer. Both
                    // are checked again, or the thread could sleep past them.
                    if (TryRetrieve(lock, d, *q, msg, hwnd, filterMin, filterMax, PM_REMOVE)) {
                        break;
                    }
                    deadline = std::min(NextTimerDue(d, q->threadId), wake);
                }
                ThreadWait(lock, *q, deadline, what);
            }
        }
        // A hook or a mouse activation may eat input: then take the next message.
        if (!tFromInput || !InputEaten(*msg, true)) {
            break;
        }
    }
    GetMessageHooks(*msg, true);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage() {
    WaitForMessage(base::kForever);
    return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) {
        return FALSE;
    }
    UINT vk = static_cast<UINT>(msg->wParam);
    char c = 0;
    // The virtual key codes of these keys, and of the digits, equal their ASCII codes. Letter keys
    // use the capitals, so 0x41 becomes 0x61.
    if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_BACK || vk == VK_TAB || vk == VK_SPACE) {
        c = static_cast<char>(vk);
    } else if ((vk >= '0' && vk <= '9')) {
        c = static_cast<char>(vk);
    } else if (vk >= 'A' && vk <= 'Z') {
        c = static_cast<char>(vk - 'A' + 'a');
    }
    if (!c) {
        return FALSE;
    }
    UINT charMessage = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        auto q = d.CurrentQueue();
        // Goes to the front, so the character is retrieved before messages already posted and
        // typing keeps its order with them.
        q->posted.push_front({MSG{msg->hwnd, charMessage, static_cast<WPARAM>(static_cast<unsigned char>(c)),
                                  msg->lParam, msg->time, msg->pt},
                              {uiext::SourceKind::ThisThread, q->threadId, q->program}});
    }
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) {
        return 0;
    }
    uiext::MessageSource source{uiext::SourceKind::ThisThread, CurrentThread(), CurrentProgram()};
    // A message that is the one last retrieved gets its recorded source back. One built or altered
    // by the caller counts as coming from this thread.
    if (tRetrieved.hwnd == msg->hwnd && tRetrieved.message == msg->message &&
        tRetrieved.wParam == msg->wParam && tRetrieved.lParam == msg->lParam) {
        source = tRetrievedSource;
    }
    WNDPROC proc = nullptr;
    TIMERPROC timerProc = nullptr;
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        // A WM_TIMER without a procedure in lParam takes the ordinary path to the window.
        if (msg->message == WM_TIMER && msg->lParam) {
            // Only a timer procedure this thread set is called, never an address from a posted message.
            for (const Timer& t : d.timers) {
                if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.thread == CurrentThread() &&
                    reinterpret_cast<LPARAM>(t.proc) == msg->lParam) {
                    timerProc = t.proc;
                }
            }
            if (!timerProc) {
                return 0;
            }
        } else if (msg->hwnd) {
            auto w = d.Find(msg->hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            // A window procedure runs only on the thread that owns its window; other threads have
            // to send.
            if (w->thread != CurrentThread()) {
                SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
                return 0;
            }
            proc = w->proc;
        }
    }
    if (timerProc) {
        SourceScope scope(source);
        timerProc(msg->hwnd, WM_TIMER, msg->wParam, NowMs());
        return 0;
    }
    if (!proc) {
        return 0;
    }
    return CallProc(proc, msg->hwnd, msg->message, msg->wParam, msg->lParam, source);
}

// Pushes no source, so a subclassed procedure sees the same one as the procedure that called it.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!proc) {
        return 0;
    }
    return proc(hwnd, msg, wParam, lParam);
}

SHORT GetKeyState(int key) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto q = d.CurrentQueue();
    // The range test comes first to guard the index. A held key sets the top bit, which makes the
    // SHORT negative.
    return key >= 0 && key < 256 && q->keysDown[static_cast<std::size_t>(key)] ? static_cast<SHORT>(0x8000)
                                                                               : 0;
}

SHORT GetAsyncKeyState(int key) {
    return GetKeyState(key);
}

BOOL InSendMessage() {
    return tServing != nullptr;
}

// Releases a waiting sender early. After ReplyMessage(5), a procedure that goes on to return 7
// still gives the sender 5, and a second reply returns FALSE.
BOOL ReplyMessage(LRESULT result) {
    if (!tServing) {
        return FALSE;
    }
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        if (tServing->done) {
            return FALSE;
        }
        tServing->result = result;
        tServing->done = true;
    }
    Notify();
    return TRUE;
}

LONG GetMessageTime() {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    return static_cast<LONG>(d.CurrentQueue()->lastMessageTime);
}

DWORD GetMessagePos() {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    POINT p = d.CurrentQueue()->lastMessagePos;
    // Each coordinate is cut to 16 bits, x in the low half: (10, 20) gives 0x0014000A. A negative
    // x of -1 becomes 0xFFFF, so readers must extend the sign.
    return MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
}

UINT RegisterWindowMessageA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Desktop& d = Desktop::Instance();
    // With a directory, the number comes from there and the local table stays unused.
    if (d.directory) {
        UINT number = d.directory->RegisterMessage(name);
        if (!number) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        }
        return number;
    }
    std::lock_guard lock(d.mutex);
    // For a name already registered, emplace changes nothing and the existing number is returned.
    auto [it, added] = d.registeredMessages.emplace(Fold(name), d.nextRegisteredMessage);
    if (added) {
        if (d.nextRegisteredMessage == 0xFFFF) {
            // The entry just added has to go again, or a second try would find it and return
            // 0xFFFF as a valid number. Names registered earlier keep working.
            d.registeredMessages.erase(it);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        ++d.nextRegisteredMessage;
    }
    return it->second;
}

}  // extern "C"

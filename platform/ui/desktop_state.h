#pragma once
// The state of the desktop inside this process: windows, classes, thread queues and timers, all guarded by
// one lock. Window procedures are always called with the lock released.

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock_threads.h"
#include "platform/ui/desktop_directory.h"
#include "platform/ui/ext.h"
#include "platform/ui/window_table.h"
#include "platform/ui/winuser.h"

namespace ui::detail {

struct WindowClass {
    std::string name;  // as registered; compared case-insensitively
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int classExtra = 0;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::string menuName;
    DWORD program = 0;  // 0: a system class every program sees
    int windows = 0;
};

// Pixels per 4 horizontal and per 8 vertical dialog units.
struct BaseUnits {
    int x = 6;
    int y = 13;
};

// What the dialog manager keeps for a dialog window.
struct DialogState {
    bool ended = false;
    INT_PTR result = 0;
    HWND savedFocus = nullptr;
    int defaultId = IDOK;
    bool messageBox = false;
    int templateId = 0;  // resource id of the template, 0 for one built in memory
    BaseUnits units;
    HFONT font = nullptr;       // WM_GETFONT's answer
    HFONT ownedFont = nullptr;  // made from the template: deleted with the dialog
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string text;
    HWND parent = nullptr;       // children only
    HWND owner = nullptr;        // top-level windows only
    std::vector<HWND> children;  // z order, topmost first
    RECT rect{};                 // window rectangle in the parent's client coordinates (screen for top-level)
    DWORD thread = 0;
    DWORD program = 0;
    HINSTANCE instance = nullptr;
    LONG_PTR id = 0;  // child id or menu handle
    LONG_PTR userData = 0;
    std::vector<unsigned char> extra;
    std::map<std::string, HANDLE> props;
    bool hasMenu = false;
    bool destroying = false;
    // Update region, kept as its bounding rectangle in client coordinates.
    bool needsPaint = false;
    bool needsErase = false;
    RECT update{};
    std::unique_ptr<DialogState> dialog;
    std::shared_ptr<uiext::Surface> surface;
    // The window region (SetWindowRgn) as rectangles in window coordinates; none: the whole rectangle.
    std::optional<std::vector<RECT>> shape;
    // The frame waits for WM_NCPAINT; the caption shows the window active.
    bool frameDirty = false;
    bool captionActive = false;
    // WM_SETICON's icons; the caption shows the small one (else the big one, else the class's).
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    // The window's own scroll bars (SB_HORZ, SB_VERT).
    struct ScrollBar {
        int min = 0;
        int max = 100;
        int page = 0;
        int pos = 0;
        int trackPos = 0;
        bool keptWhenUnneeded = false;  // SIF_DISABLENOSCROLL: shown disabled instead of hidden
    };
    std::array<ScrollBar, 2> scroll;
    // Opacity the window is shown with: its layered constant alpha, or a step of an animation.
    BYTE alpha = 255;
    BYTE layeredAlpha = 255;
    bool layeredAlphaSet = false;
    // The client area as WM_NCCALCSIZE last answered it (window coordinates). It holds while the window
    // keeps the size and the classic client area it was answered for; a frame changed without asking
    // again (a style set directly) falls back to the classic one.
    struct AnsweredClient {
        LONG width = 0;
        LONG height = 0;
        RECT classic{};
        RECT client{};
    };
    std::optional<AnsweredClient> answeredClient;

    bool IsChild() const { return (style & WS_CHILD) != 0; }
};

struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    uiext::MessageSource source;
    bool wantsReply = true;
    // For a send from another program: answers it once the result is known.
    std::function<void(LRESULT)> onDone;
    bool taken = false;
    bool done = false;
    LRESULT result = 0;
};

struct QueuedMessage {
    MSG msg{};
    uiext::MessageSource source;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    DWORD thread = 0;
    base::Duration period{};
    base::Duration due{};
    TIMERPROC proc = nullptr;
};

struct ModalFrame;

struct ThreadQueue {
    DWORD threadId = 0;
    DWORD program = 0;
    bool alive = true;
    std::deque<std::shared_ptr<SentMessage>> sent;
    // Calls made on another thread that must run on this one (foreground, EndDialog), served like sends.
    std::deque<std::function<void()>> tasks;
    std::deque<QueuedMessage> posted;
    std::deque<QueuedMessage> input;
    bool quit = false;
    int quitCode = 0;
    HWND focus = nullptr;
    HWND active = nullptr;
    std::vector<ModalFrame*> modals;
    std::array<bool, 256> keysDown{};
    // A thread that runs another event loop (the presenter's GUI thread) waits through it.
    std::function<void(base::Duration)> waiter;
    DWORD lastMessageTime = 0;
    POINT lastMessagePos{};
    // The last button press taken from the input, for double clicks.
    struct LastClick {
        HWND hwnd = nullptr;
        UINT message = 0;
        DWORD time = 0;
        POINT at{};
    };
    LastClick lastClick;
    HWND capture = nullptr;
    // What TrackMouseEvent asked for: a leave and a hover report for one window.
    struct MouseTracking {
        HWND hwnd = nullptr;
        DWORD flags = 0;
        DWORD hoverMs = 0;
        POINT restingAt{};  // screen; where the cursor came to rest
        DWORD restingSince = 0;
        UINT_PTR hoverTimer = 0;
    };
    MouseTracking tracking;
};

// The posted-message quota of one thread.
inline constexpr std::size_t kPostQuota = 10000;

class Desktop {
  public:
    static Desktop& Instance();

    std::mutex mutex;
    WindowTable windows;
    std::vector<HWND> topLevel;  // z order, topmost first
    std::vector<std::shared_ptr<WindowClass>> classes;
    std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    std::vector<Timer> timers;
    std::map<std::string, UINT> registeredMessages;  // folded name -> number
    UINT nextRegisteredMessage = 0xC000;
    ATOM nextAtom = 0xC000;
    UINT_PTR nextThreadTimerId = 0x7FF0;
    HWND foreground = nullptr;
    // The cursor as the last mouse input left it: position and the window it is over.
    POINT cursorPos{};
    HWND cursorWindow = nullptr;
    HCURSOR cursor = nullptr;
    int cursorShowCount = 0;
    uiext::DroppedMessageHook droppedHook;
    // Video overlays by the window they were set on.
    struct Overlay {
        COLORREF key = 0;
        std::shared_ptr<const uiext::OverlayFrame> frame;
        RECT rect{};
    };
    std::map<HWND, Overlay> overlays;
    // Set while the program has joined a shared desktop.
    std::unique_ptr<DesktopDirectory> directory;
    std::map<std::uint64_t, std::shared_ptr<SentMessage>> remoteSends;
    std::uint64_t nextRemoteSend = 1;

    // Lookups under the lock.
    std::shared_ptr<Window> Find(HWND hwnd) const { return windows.Find(hwnd); }
    std::shared_ptr<ThreadQueue> QueueOf(DWORD thread) const;
    // The calling thread's queue, made on first use.
    std::shared_ptr<ThreadQueue> CurrentQueue();
    std::shared_ptr<WindowClass> FindClass(LPCSTR name, DWORD program) const;
    // Removes queued messages of a window and returns them for the drop hook.
    std::vector<MSG> TakeMessagesOf(HWND hwnd);
};

DWORD CurrentThread();
// Destroys the calling thread's windows and empties its queue (a test desktop's start and end).
void ResetCurrentThread();
DWORD CurrentProgram();
// Makes the calling thread (and the threads it names later) belong to a simulated program.
void SetCurrentProgram(DWORD program);

std::string Fold(std::string_view text);
DWORD NowMs();

// Non-client insets of a window of these styles (left, top, right, bottom), as AdjustWindowRectEx adds them.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu);
// Whether the window has a frame to paint (borders, caption, menu bar or scroll bars).
bool HasFrame(const Window& w);
RECT ClientRectOf(const Window& w);  // in window coordinates (relative to the window's top-left)
// The client area the classic frame leaves in a window rectangle of this size (window coordinates).
RECT ClassicClientRect(const Window& w, LONG width, LONG height);
POINT ClientOriginOnScreen(const Desktop& d, const Window& w);

// Calls a window procedure with the source recorded for uiext::GetMessageSource.
LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                 const uiext::MessageSource& source);
// The source of a message made by the calling thread for `target`.
uiext::MessageSource SourceFor(const Window& target);
// Sends with the sender recorded as the system (power, session).
LRESULT SendAsSystem(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, base::Duration timeout, bool* ok);
// Posts with an explicit source; false with the last error set.
bool PostWithSource(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const uiext::MessageSource& source);

// Wakes every clock wait and the GUI thread's event loop.
void Notify();
// Waits for the calling thread's queue until `deadline`, through its waiter when it has one.
void ThreadWait(std::unique_lock<std::mutex>& lock, ThreadQueue& q, base::Duration deadline,
                std::string_view what);
// The presenter's hooks: how to wake its event loop, and which top-level windows changed.
void SetGuiWake(std::function<void()> wake);
void SetWindowChangeHook(std::function<void(HWND)> changed);
// Makes the calling thread wait for messages through `waiter` (null: the clock).
void SetCurrentThreadWaiter(std::function<void(base::Duration)> waiter);
// Tells the presenter that a top-level window (or the one holding hwnd) changed.
void WindowChanged(HWND hwnd);

// Runs the drop hook for messages outside the lock.
void DeliverDropped(const std::vector<MSG>& messages);

// Message pumping pieces the modal loops share.
// Waits until the calling thread has a message, or until `deadline` (kForever: none).
void WaitForMessage(base::Duration deadline);
bool HasMessage();

// Queues `task` to run on `thread` at its next retrieval or wait; false when that thread has no queue.
bool RunOnThread(DWORD thread, std::function<void()> task);
// Copies a text into a caller's buffer: at most size - 1 bytes, cut on a UTF-8 boundary, terminated.
int CopyText(const std::string& text, LPSTR out, int size);

// Another program's window, when the program has joined a shared desktop.
std::optional<DirectoryEntry> FindForeign(HWND hwnd);
// Publishes a window's caption, class and style in the desktop directory.
void Publish(const Window& w);
// A send from another program, served on the window's thread; `reply` gets the result (0 when refused).
void QueueRemoteSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const uiext::MessageSource& source,
                     std::function<void(LRESULT)> reply);
void CompleteRemoteSend(std::uint64_t id, LRESULT result);

// The window region as rectangles in window coordinates, when the window has one.
std::optional<std::vector<RECT>> ShapeOf(HWND hwnd);
// The deepest visible, enabled window under a screen point, from `top` down (top itself when no child
// takes the point), or null when the point is outside `top` or its region.
HWND WindowAtPoint(HWND top, POINT screen);

// The default frame hit test at a screen point, and the modal loop that moves a window (sizing false) or
// sizes it by one of its WMSZ_ edges while the left button stays down, from the cursor at `start`.
LRESULT DefHitTest(HWND hwnd, POINT screen);
void RunMoveSizeLoop(HWND hwnd, bool sizing, int edge, POINT start);

// The track sizes WM_GETMINMAXINFO gives a window, and a size held within them.
MINMAXINFO MinMaxOf(HWND hwnd);
void ClampToTrackSize(HWND hwnd, int& cx, int& cy);

// Input from the presenter or a test: queued for the window's thread, retrieved after posted messages.
bool QueueInput(const MSG& msg);
// Input taken from the queue, without the lock: mouse input over a window's frame becomes its WM_NC*
// form (WM_NCHITTEST asked first), a press may become a double click, and a hook or a mouse activation
// may eat it (true). Without `remove` nothing is eaten or remembered.
bool InputEaten(MSG& msg, bool remove);
// Mouse input outside a capture: the window's hit code, the message turned into its WM_NC* form when the
// code is not HTCLIENT.
LRESULT HitTestInput(MSG& msg);
// A button press becomes a double click for CS_DBLCLKS windows, and always on the frame.
void ApplyDoubleClick(MSG& msg);
// The calling thread's hooks, run without the lock: whether a hook ate an input message; the get-message
// hooks; a sent message's procedure between the call-window-procedure hooks.
bool HasHooks(int type);
bool InputHooksEat(const MSG& msg, bool remove);
void GetMessageHooks(MSG& msg, bool remove);
// Mouse input on its way in (the lock held): the cursor follows it, a tracked window the cursor left gets
// WM_MOUSELEAVE, and the foreground thread's capture takes it while a button is held.
void RouteMouseInput(Desktop& d, MSG& msg);
// At retrieval (the lock held): the retrieving thread's capture window takes its mouse input.
void RouteToCapture(Desktop& d, const ThreadQueue& q, MSG& msg);
// After retrieval, without the lock: WM_MOUSEACTIVATE (and activation) for a press in an inactive window,
// then WM_SETCURSOR, both with the hit code; true when the press is eaten.
bool MouseInputEaten(const MSG& msg);
// DefWindowProc's part: both messages ask the parent first.
LRESULT DefMouseActivate(HWND hwnd, WPARAM wParam, LPARAM lParam);
LRESULT DefSetCursor(HWND hwnd, WPARAM wParam, LPARAM lParam);
// A destroyed window loses the capture and its mouse tracking (the lock held).
void ForgetMouseWindow(Desktop& d, HWND hwnd);
// The presenter's cursor left every window of the program.
void MouseLeftWindows();
// The presenter's hook: the cursor's shape changed, or it was shown or hidden (called without the lock).
void SetCursorHook(std::function<void(HCURSOR cursor, bool shown)> hook);
// The IDC_ id of one of the system's cursors; 0 for any other handle (a module's cursor is an icon object).
int SystemCursorId(HCURSOR cursor);
LRESULT CallSentProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                     const uiext::MessageSource& source);
// Lines logged since the last call (kept for tests).
std::vector<std::string> TakeLogLines();

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ui::detail

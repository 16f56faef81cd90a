/*
 * Mirrors the program's visible top-level windows in frameless Qt widgets and turns Qt's input
 * into queued window messages. A window change, from whatever thread, is collected by Schedule
 * under a mutex, and one queued Sync on the GUI thread then creates, updates or drops widgets and
 * restacks them. Painting pulls the current surface, with overlays composed in, under the
 * surface's own lock. Input goes the other way: the widget finds the target window, converts
 * coordinates and keys, and queues a message without calling a window procedure. The Presenter
 * installs its hooks when built and removes them when destroyed, so it must live inside the
 * QApplication's lifetime, as WinMainShim arranges.
 */
#include "platform/ui/qt/presenter.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

#include "platform/ui/desktop_state.h"
#include "platform/ui/gdi/icons.h"
#include "platform/ui/qt/tray_host.h"
#include "platform/ui/shell/shell_ext.h"
#include "platform/win32/paths.h"

namespace uiqt {

namespace {

// Returns 0 for a key with no mapping, and Key() then queues nothing. Letters and digits are
// consecutive in both sets, so an offset is enough: Key_C is 2 past Key_A and gives 'C'.
UINT VirtualKey(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return static_cast<UINT>('A' + (key - Qt::Key_A));
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return static_cast<UINT>('0' + (key - Qt::Key_0));
    }
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as a key of its own; here it is Tab again, with Shift arriving as a
        // separate key.
        case Qt::Key_Backtab:
            return VK_TAB;
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
        default:
            return 0;
    }
}

// Builds the wParam of a mouse message: the left button held with Control gives 0x0001 | 0x0008 =
// 0x0009. In a release event Qt no longer counts the released button, so its bit is clear.
WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    WPARAM keys = 0;
    if (buttons & Qt::LeftButton) {
        keys |= 0x0001;  // MK_LBUTTON
    }
    if (buttons & Qt::RightButton) {
        keys |= 0x0002;
    }
    if (modifiers & Qt::ShiftModifier) {
        keys |= 0x0004;
    }
    if (modifiers & Qt::ControlModifier) {
        keys |= 0x0008;
    }
    if (buttons & Qt::MiddleButton) {
        keys |= 0x0010;
    }
    return keys;
}

// The Qt shape of a system cursor; a program's own cursors show as the arrow.
Qt::CursorShape CursorShape(HCURSOR cursor, bool shown) {
    if (!cursor || !shown) {
        return Qt::BlankCursor;
    }
    // An id without a case ends at the arrow, and so does 0, which LookOf reads as a cursor that
    // is not the system's.
    switch (ui::detail::SystemCursorId(cursor)) {
        case 32513:
            return Qt::IBeamCursor;
        case 32514:
            return Qt::WaitCursor;
        case 32515:
            return Qt::CrossCursor;
        case 32516:
            return Qt::UpArrowCursor;
        case 32642:
            return Qt::SizeFDiagCursor;
        case 32643:
            return Qt::SizeBDiagCursor;
        case 32644:
            return Qt::SizeHorCursor;
        case 32645:
            return Qt::SizeVerCursor;
        case 32646:
            return Qt::SizeAllCursor;
        case 32648:
            return Qt::ForbiddenCursor;
        case 32649:
            return Qt::PointingHandCursor;
        case 32650:
            return Qt::BusyCursor;
        case 32651:
            return Qt::WhatsThisCursor;
        default:
            return Qt::ArrowCursor;
    }
}

// What Qt shows for a cursor: a system shape, or a module's cursor as its picture (the mask's transparent
// pixels clear) with its hotspot. The picture is made here, on any thread; the cursor on the GUI thread.
struct CursorLook {
    // Qt::BitmapCursor also marks that picture and hotspot are filled in; for other shapes they
    // stay empty and unused.
    Qt::CursorShape shape = Qt::ArrowCursor;
    QImage picture;
    QPoint hotspot;
};

// A null, hidden or system cursor, or one whose picture can't be found or has no size, falls back
// to a plain shape.
CursorLook LookOf(HCURSOR cursor, bool shown) {
    auto icon = cursor && shown && !ui::detail::SystemCursorId(cursor) ? ui::gdi::FindIcon(cursor) : nullptr;
    if (!icon || icon->width <= 0 || icon->height <= 0) {
        return CursorLook{CursorShape(cursor, shown), {}, {}};
    }
    QImage picture(icon->width, icon->height, QImage::Format_ARGB32);
    for (int y = 0; y < icon->height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < icon->width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(icon->width) +
                                  static_cast<std::size_t>(x);
            // The stored colour is given full alpha, so 0x00FF0000 becomes opaque 0xFFFF0000;
            // without it the picture would be invisible.
            row[x] = icon->mask[i] ? 0u : (0xFF000000u | icon->colour[i]);
        }
    }
    // An icon used as a cursor points with its centre, (16,16) for a 32 by 32 one.
    const QPoint hotspot = icon->isIcon
                               ? QPoint(icon->width / 2, icon->height / 2)
                               : QPoint(static_cast<int>(icon->hotspot.x), static_cast<int>(icon->hotspot.y));
    return CursorLook{Qt::BitmapCursor, std::move(picture), hotspot};
}

}  // namespace

// Holds only the window handle and asks the window layer for rectangle, shape and surface each
// time, so it has no copy that could go stale. The window may be destroyed before Sync removes its
// widget, so lookups here can fail.
class Presenter::Proxy : public QWidget {
  public:
    explicit Proxy(HWND hwnd) : hwnd_(hwnd) {
        // Tells Qt not to clear the background before paintEvent, which would flicker.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Without tracking, Qt reports moves only while a button is held, and windows would get no
        // hover messages.
        setMouseTracking(true);
        setAcceptDrops(true);
    }

    void Apply(DWORD exStyle, const RECT& rect) {
        Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
        if (exStyle & WS_EX_TOOLWINDOW) {
            flags |= Qt::Tool;
        }
        if (exStyle & WS_EX_TOPMOST) {
            flags |= Qt::WindowStaysOnTopHint;
        }
        if (exStyle & WS_EX_NOACTIVATE) {
            flags |= Qt::WindowDoesNotAcceptFocus;
        }
        // setWindowFlags hides the widget, so it is called only on a real change and must come
        // before the show() below.
        if (windowFlags() != flags) {
            setWindowFlags(flags);
        }
        QRect geometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        if (this->geometry() != geometry) {
            setGeometry(geometry);
        }
        // Applied before show(), so that a shaped window doesn't first appear as a full rectangle.
        ApplyShape(ui::detail::ShapeOf(hwnd_));
        if (!isVisible()) {
            show();
        }
        // Asked for even when nothing else changed, since the change may be in the surface's
        // pixels alone.
        update();
    }

  private:
    // No value means an unshaped window and removes the mask; an empty list means a shape with no
    // area, which hides everything.
    void ApplyShape(const std::optional<std::vector<RECT>>& rects) {
        if (!rects) {
            if (!mask().isEmpty()) {
                clearMask();
            }
            return;
        }
        QRegion shape;
        for (const RECT& r : *rects) {
            shape += QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
        if (shape.isEmpty()) {
            shape = QRegion(-2, -2, 1, 1);  // Qt takes an empty mask as none; this one shows nothing
        }
        if (mask() != shape) {
            setMask(shape);
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        auto surface = uiext::GetSurface(hwnd_);
        if (!surface) {
            return;
        }
        // Overlays show their video where the key colour is painted.
        const auto composed = uiext::ComposedSurface(hwnd_);
        // ComposedSurface locks the surface's mutex itself, so it has to finish before this lock
        // is taken.
        std::lock_guard lock(surface->mutex);
        const std::vector<std::uint32_t>& pixels = composed ? *composed : surface->pixels;
        // The surface can be resized between composing and locking. A composed copy of 100 by 100
        // then no longer fits a surface of 120 by 100 (10000 pixels against 12000), and drawing is
        // skipped rather than reading past the end.
        if (surface->width > 0 && surface->height > 0 &&
            pixels.size() ==
                static_cast<std::size_t>(surface->width) * static_cast<std::size_t>(surface->height)) {
            // QImage wraps the pixels without copying them, so the lock and the composed copy must
            // last until drawImage returns. Format_RGB32 ignores the top byte.
            QImage image(reinterpret_cast<const uchar*>(pixels.data()), surface->width, surface->height,
                         surface->width * 4, QImage::Format_RGB32);
            painter.drawImage(0, 0, image);
        }
    }
    void mousePressEvent(QMouseEvent* e) override { Mouse(e, Down(e->button())); }
    // Qt sends this in place of the second press; without it the second button-down would be lost.
    void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, Down(e->button())); }
    // Each button's up message is its down message plus one, as with WM_LBUTTONDOWN 0x0201 and
    // WM_LBUTTONUP 0x0202.
    void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, Down(e->button()) + 1); }
    void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, WM_MOUSEMOVE); }
    void leaveEvent(QEvent*) override { ui::detail::MouseLeftWindows(); }
    void keyPressEvent(QKeyEvent* e) override { Key(e, WM_KEYDOWN); }
    void keyReleaseEvent(QKeyEvent* e) override { Key(e, WM_KEYUP); }
    // Files dragged from other programs: offered where a window under the point accepts them.
    void dragEnterEvent(QDragEnterEvent* e) override { Offer(e); }
    // Asked again on every move, since the window under the point, and with it the answer, can
    // change.
    void dragMoveEvent(QDragMoveEvent* e) override { Offer(e); }
    void dropEvent(QDropEvent* e) override {
        std::vector<std::string> paths = DroppedPaths(e->mimeData());
        HWND target = AcceptingWindow(e->position().toPoint());
        // The offer was made on the presence of URLs alone, so a drop can still turn out to hold
        // no local file.
        if (!target || paths.empty()) {
            e->ignore();
            return;
        }
        POINT client = ScreenPoint(e->position().toPoint());
        ScreenToClient(target, &client);
        if (uiext::DropFiles(target, paths, client)) {
            e->acceptProposedAction();
        } else {
            e->ignore();
        }
    }
    void closeEvent(QCloseEvent* e) override {
        // The program decides; the window closes when it is destroyed.
        e->ignore();
        ui::detail::QueueInput(MSG{hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0, 0, {}});
    }

  private:
    static UINT Down(Qt::MouseButton button) {
        switch (button) {
            case Qt::RightButton:
                return WM_RBUTTONDOWN;
            case Qt::MiddleButton:
                return WM_MBUTTONDOWN;
            default:
                return WM_LBUTTONDOWN;
        }
    }

    // Apply puts the widget's top-left at the window's, and the widget has no frame, so adding the
    // window's origin is enough.
    POINT ScreenPoint(QPoint local) const {
        RECT rect{};
        GetWindowRect(hwnd_, &rect);
        return POINT{rect.left + local.x(), rect.top + local.y()};
    }

    // The window under the point or its nearest ancestor that takes dropped files.
    HWND AcceptingWindow(QPoint local) const {
        HWND target = ui::detail::WindowAtPoint(hwnd_, ScreenPoint(local));
        while (target && !(GetWindowLongA(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) {
            // Only a child climbs to its parent. For a top-level window GetParent can return the
            // owner, which is not under the point.
            target = (GetWindowLongA(target, GWL_STYLE) & WS_CHILD) ? GetParent(target) : nullptr;
        }
        return target;
    }

    static std::vector<std::string> DroppedPaths(const QMimeData* data) {
        std::vector<std::string> paths;
        if (!data) {
            return paths;
        }
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) {
                paths.push_back(win32::detail::WindowsPath(url.toLocalFile().toStdString()));
            }
        }
        return paths;
    }

    template <typename Event>
    void Offer(Event* e) {
        if (e->mimeData() && e->mimeData()->hasUrls() && AcceptingWindow(e->position().toPoint())) {
            e->acceptProposedAction();
        } else {
            e->ignore();
        }
    }

    void Mouse(QMouseEvent* e, UINT message) {
        QPoint local = e->position().toPoint();
        RECT rect;
        // The window may already be gone while its widget waits for the next Sync; the event is
        // then dropped.
        if (!GetWindowRect(hwnd_, &rect)) {
            return;
        }
        POINT screen{rect.left + local.x(), rect.top + local.y()};
        HWND target = ui::detail::WindowAtPoint(hwnd_, screen);
        if (!target) {
            return;
        }
        // A point on the frame goes in too: retrieval asks the window's hit test and makes it frame input.
        POINT client = screen;
        ScreenToClient(target, &client);
        // Client coordinates are negative on a frame's left or top edge. The WORD cast keeps their
        // low 16 bits: -3 travels as 0xFFFD and reads back as -3 when taken as a signed short.
        ui::detail::QueueInput(MSG{target, message, MouseKeys(e->buttons(), e->modifiers()),
                                   MAKELPARAM(static_cast<WORD>(client.x), static_cast<WORD>(client.y)), 0,
                                   screen});
    }

    void Key(QKeyEvent* e, UINT message) {
        UINT vk = VirtualKey(e->key());
        if (!vk) {
            return;
        }
        GUITHREADINFO info{sizeof(GUITHREADINFO)};
        HWND target = hwnd_;
        // Keys belong to the window with the focus in the owning thread, often a child; the
        // top-level window gets them only when there is none.
        if (GetGUIThreadInfo(GetWindowThreadProcessId(hwnd_, nullptr), &info) && info.hwndFocus) {
            target = info.hwndFocus;
        }
        // The low 1 is the repeat count. A key-up also sets bits 30 and 31, saying that the key
        // was down and is being released.
        LPARAM flags = message == WM_KEYUP ? static_cast<LPARAM>(0xC0000001u) : 1;
        ui::detail::QueueInput(MSG{target, message, vk, flags, 0, {}});
    }

    HWND hwnd_;
};

// Runs on the GUI thread: the message waiter is set for the calling thread, and context_ belongs
// to that thread, which is where queued calls made through it run.
Presenter::Presenter() {
    wakeTimer_.setSingleShot(true);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // The dispatcher is fetched now because instance() answers for the calling thread, and the
    // wake may come from another one. wakeUp() may be called from any thread.
    ui::detail::SetGuiWake([dispatcher] { dispatcher->wakeUp(); });
    ui::detail::SetWindowChangeHook([this](HWND hwnd) { Schedule(hwnd); });
    ui::detail::SetCurrentThreadWaiter([this](base::Duration deadline) { WaitForMessages(deadline); });
    // Any thread may set the cursor: the shape reaches Qt on the GUI thread.
    ui::detail::SetCursorHook([this](HCURSOR cursor, bool shown) {
        QMetaObject::invokeMethod(
            &context_,
            [this, look = LookOf(cursor, shown)] {
                // QPixmap needs the GUI thread, so the conversion from QImage waits until this
                // queued call.
                ApplyCursor(look.shape == Qt::BitmapCursor ? QCursor(QPixmap::fromImage(look.picture),
                                                                     look.hotspot.x(), look.hotspot.y())
                                                           : QCursor(look.shape));
            },
            Qt::QueuedConnection);
    });
}

void Presenter::ApplyCursor(const QCursor& cursor) {
    // Remembered so that Sync can give it to widgets made later.
    cursor_ = cursor;
    for (auto& [hwnd, proxy] : proxies_) {
        proxy->setCursor(cursor);
    }
}

// The hooks capture this, so they are cleared here, before the members they use are destroyed.
Presenter::~Presenter() {
    ui::detail::SetCursorHook(nullptr);
    ui::detail::SetCurrentThreadWaiter(nullptr);
    ui::detail::SetWindowChangeHook(nullptr);
    ui::detail::SetGuiWake(nullptr);
}

// For the GUI thread only: mutex_ guards dirty_ and scheduled_, not proxies_.
QWidget* Presenter::ProxyOf(HWND hwnd) const {
    auto it = proxies_.find(hwnd);
    return it == proxies_.end() ? nullptr : it->second.get();
}

void Presenter::Schedule(HWND hwnd) {
    {
        std::lock_guard lock(mutex_);
        dirty_.insert(hwnd);
        // A call already queued will pick up this window too, so three changes before Sync runs
        // cost one call.
        if (scheduled_) {
            return;
        }
        scheduled_ = true;
    }
    QMetaObject::invokeMethod(
        &context_, [this] { Sync(); }, Qt::QueuedConnection);
}

void Presenter::Sync() {
    std::set<HWND> dirty;
    {
        std::lock_guard lock(mutex_);
        // The set is emptied and the flag reset under one lock, so a change that arrives while the
        // loop below runs queues a new Sync instead of being missed.
        dirty.swap(dirty_);
        scheduled_ = false;
    }
    for (HWND hwnd : dirty) {
        // A change in a child updates its top-level window. A destroyed handle has no ancestor to
        // ask for, so it is used as it is to find and drop its widget.
        HWND top = IsWindow(hwnd) ? GetAncestor(hwnd, GA_ROOT) : hwnd;
        DWORD pid = 0;
        if (top && IsWindow(top)) {
            GetWindowThreadProcessId(top, &pid);
        }
        RECT rect;
        // Windows of other programs on the desktop are left out here. GetWindowRect comes last, so
        // rect is filled whenever shown is true.
        bool shown = top && IsWindow(top) && pid == ui::detail::CurrentProgram() && IsWindowVisible(top) &&
                     GetWindowRect(top, &rect);
        auto it = proxies_.find(top);
        if (!shown) {
            if (it != proxies_.end()) {
                proxies_.erase(it);
            }
            continue;
        }
        if (it == proxies_.end()) {
            it = proxies_.emplace(top, std::make_unique<Proxy>(top)).first;
            it->second->setCursor(cursor_);
        }
        it->second->Apply(static_cast<DWORD>(GetWindowLongA(top, GWL_EXSTYLE)), rect);
    }
    Restack();
}

void Presenter::Restack() {
    // The layer's z order, bottom first, so that each raise puts the next window above.
    std::vector<HWND> order;
    EnumWindows(
        [](HWND hwnd, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&order));
    // If the list reads A, B, C from the top, raising C, B and A in turn leaves A in front.
    // Windows without a widget are passed over.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (auto proxy = proxies_.find(*it); proxy != proxies_.end()) {
            proxy->second->raise();
        }
    }
}

// Returns after any Qt activity, not just at the deadline or on a message, so the caller has to
// check again what it was waiting for.
void Presenter::WaitForMessages(std::chrono::nanoseconds deadline) {
    if (deadline != base::kForever) {
        // Rounded up so that 0.4 ms left waits 1 ms; rounding down to 0 would spin until the
        // deadline. A deadline already past gives 0, and the timer fires at once.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - base::SystemClock().Now());
        wakeTimer_.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    wakeTimer_.stop();
}

int WinMainShim(int argc, char** argv, const std::function<int(const std::string& commandLine)>& entry) {
    uiext::JoinDesktop();
    ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    ::setenv("QT_FONT_DPI", "96", 0);
    // The environment defaults have to be in place before this, as Qt reads them while starting
    // up. The final 0 in each setenv keeps a value already set.
    QApplication application(argc, argv);
    std::string commandLine;
    // The program's name is left out, so "prog -x file" gives "-x file".
    for (int i = 1; i < argc; ++i) {
        commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    }
    int code;
    {
        // The inner scope destroys the tray watch and then the presenter while the QApplication
        // still exists and before the desktop is left.
        Presenter presenter;
        TrayWatch tray;
        code = entry(commandLine);
        // Windows that entry left open are destroyed while the presenter and its hooks are still
        // in place.
        uiext::DestroyThreadWindows();
    }
    uiext::LeaveDesktop();
    return code;
}

}  // namespace uiqt

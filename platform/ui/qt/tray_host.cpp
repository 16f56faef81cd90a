/*
 * Mirrors the shell's notification icons as Qt tray icons and turns clicks on them back into
 * window messages. Each shell call copies what it needs on the calling thread and queues a lambda
 * on context_; those lambdas and IconOf are what touch icons_, so the map needs no lock as long as
 * IconOf stays on the GUI thread. Qt signals travel the other way through PostTrayNotice, carrying
 * the window and id that key the map. TrayWatch decides when a host exists at all, polling until
 * the desktop offers a tray.
 */
#include "platform/ui/qt/tray_host.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <vector>

#include "platform/ui/wingdi.h"

namespace uiqt {

namespace {

// The pixels of an icon, its mask as alpha.
QImage IconImage(HICON icon) {
    ICONINFO info{};
    // GetIconInfo hands over two new bitmaps, so every path after this point must reach the
    // DeleteObject calls at the end.
    if (!icon || !GetIconInfo(icon, &info)) {
        return {};
    }
    QImage image;
    BITMAP bm{};
    // An icon without a colour bitmap, as a monochrome one is, gives a null image.
    if (info.hbmColor && GetObjectA(info.hbmColor, sizeof bm, &bm) && bm.bmWidth > 0 && bm.bmHeight > 0) {
        BITMAPINFO header{};
        header.bmiHeader.biSize = sizeof header.bmiHeader;
        header.bmiHeader.biWidth = bm.bmWidth;
        // A negative height asks for top-down rows, so row y of the buffers is scan line y of the
        // QImage.
        header.bmiHeader.biHeight = -bm.bmHeight;
        header.bmiHeader.biPlanes = 1;
        header.bmiHeader.biBitCount = 32;
        const auto count = static_cast<std::size_t>(bm.bmWidth) * static_cast<std::size_t>(bm.bmHeight);
        std::vector<std::uint32_t> colour(count);
        // Zero means opaque, so an icon whose mask is absent or can't be read shows as a full
        // rectangle.
        std::vector<std::uint32_t> mask(count, 0);
        HDC dc = GetDC(nullptr);
        const UINT rows = static_cast<UINT>(bm.bmHeight);
        bool read = GetDIBits(dc, info.hbmColor, 0, rows, colour.data(), &header, DIB_RGB_COLORS) != 0;
        if (read && info.hbmMask) {
            // Reading through the same 32-bit header widens each mask bit to a whole pixel, so
            // mask and colour share one index.
            GetDIBits(dc, info.hbmMask, 0, rows, mask.data(), &header, DIB_RGB_COLORS);
        }
        ReleaseDC(nullptr, dc);
        if (read) {
            image = QImage(bm.bmWidth, bm.bmHeight, QImage::Format_ARGB32);
            for (int y = 0; y < bm.bmHeight; ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < bm.bmWidth; ++x) {
                    const auto at = static_cast<std::size_t>(y) * static_cast<std::size_t>(bm.bmWidth) +
                                    static_cast<std::size_t>(x);
                    const bool through = (mask[at] & 0xFFFFFF) != 0;
                    // The colour's own top byte is dropped and alpha comes from the mask alone:
                    // colour 0x00123456 becomes 0xFF123456 where the mask is black, and 0 where it
                    // is white.
                    row[x] = through ? 0u : (0xFF000000u | (colour[at] & 0xFFFFFF));
                }
            }
        }
    }
    if (info.hbmColor) {
        DeleteObject(info.hbmColor);
    }
    if (info.hbmMask) {
        DeleteObject(info.hbmMask);
    }
    return image;
}

QSystemTrayIcon::MessageIcon BalloonIcon(DWORD flags) {
    // The low four bits hold the icon kind and higher bits are modifiers: 0x11 still gives
    // Information.
    switch (flags & 0x0F) {
        case NIIF_INFO:
            return QSystemTrayIcon::Information;
        case NIIF_WARNING:
            return QSystemTrayIcon::Warning;
        case NIIF_ERROR:
            return QSystemTrayIcon::Critical;
        default:
            return QSystemTrayIcon::NoIcon;
    }
}

// What the window of an icon hears for a click: the button's down and up, or the double click and up.
std::vector<UINT> ClickNotices(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return {WM_LBUTTONDOWN, WM_LBUTTONUP};
        case QSystemTrayIcon::DoubleClick:
            return {WM_LBUTTONDBLCLK, WM_LBUTTONUP};
        case QSystemTrayIcon::Context:
            return {WM_RBUTTONDOWN, WM_RBUTTONUP};
        case QSystemTrayIcon::MiddleClick:
            return {WM_MBUTTONDOWN, WM_MBUTTONUP};
        default:
            return {};
    }
}

}  // namespace

// Constructor and destructor are defined here because the header only forward-declares
// QSystemTrayIcon, and the map's unique_ptr needs the full type to delete it.
QtTrayHost::QtTrayHost() = default;

QtTrayHost::~QtTrayHost() = default;

// The shell calls with its lock held, from any thread: the picture is read here, the Qt icon is made on the
// GUI thread, and a click there posts through the shell, which takes its lock again.
void QtTrayHost::Added(const uiext::TrayIcon& icon) {
    Show(icon);
}

void QtTrayHost::Changed(const uiext::TrayIcon& icon) {
    Show(icon);
}

// Adding and changing share this path: the queued step creates the Qt icon if the key is new and
// then sets everything, so a change for an unknown key also works.
void QtTrayHost::Show(const uiext::TrayIcon& icon) {
    const Key key{icon.hwnd, icon.id};
    QImage picture = IconImage(icon.icon);
    QString tip = QString::fromUtf8(icon.tip.c_str());
    const bool hidden = icon.hidden;
    // Everything is captured by value because the caller's TrayIcon may be gone when the lambda
    // runs. With context_ as receiver, Qt discards calls still queued once the host is destroyed,
    // so `this` isn't used afterwards.
    QMetaObject::invokeMethod(
        &context_,
        [this, key, picture, tip, hidden] {
            auto& shown = icons_[key];
            if (!shown) {
                shown = std::make_unique<QSystemTrayIcon>();
                // Connected once, at creation; doing it on each update would post every click
                // several times.
                QObject::connect(shown.get(), &QSystemTrayIcon::activated, &context_,
                                 [key](QSystemTrayIcon::ActivationReason reason) {
                                     for (UINT notice : ClickNotices(reason)) {
                                         uiext::PostTrayNotice(key.first, key.second, notice);
                                     }
                                 });
                QObject::connect(shown.get(), &QSystemTrayIcon::messageClicked, &context_, [key] {
                    uiext::PostTrayNotice(key.first, key.second, NIN_BALLOONUSERCLICK);
                });
            }
            shown->setIcon(QIcon(QPixmap::fromImage(picture)));
            shown->setToolTip(tip);
            // Shown last, so the icon never appears without its picture and tip.
            shown->setVisible(!hidden);
        },
        Qt::QueuedConnection);
}

void QtTrayHost::Removed(HWND hwnd, UINT id) {
    const Key key{hwnd, id};
    // Queued like Show, so a removal can't overtake an earlier addition from the same thread.
    // Erasing an absent key does nothing.
    QMetaObject::invokeMethod(
        &context_, [this, key] { icons_.erase(key); }, Qt::QueuedConnection);
}

void QtTrayHost::BalloonShown(const uiext::TrayIcon& icon) {
    if (!icon.balloon) {
        return;
    }
    const Key key{icon.hwnd, icon.id};
    const uiext::TrayBalloon balloon = *icon.balloon;
    QMetaObject::invokeMethod(
        &context_,
        [this, key, balloon] {
            // Looked up with find, not operator[], so a balloon for an icon already removed is
            // dropped instead of leaving an empty entry.
            if (auto it = icons_.find(key); it != icons_.end()) {
                it->second->showMessage(QString::fromUtf8(balloon.title.c_str()),
                                        QString::fromUtf8(balloon.text.c_str()), BalloonIcon(balloon.flags),
                                        static_cast<int>(balloon.timeoutMs));
            }
        },
        Qt::QueuedConnection);
}

// The map keeps ownership; the pointer dies with the icon's removal.
QSystemTrayIcon* QtTrayHost::IconOf(HWND hwnd, UINT id) const {
    auto it = icons_.find(Key{hwnd, id});
    return it == icons_.end() ? nullptr : it->second.get();
}

TrayWatch::TrayWatch() {
    Check();
}

TrayWatch::~TrayWatch() {
    // Clears the host only if this watch set one.
    if (installed_) {
        uiext::SetTrayHost(nullptr);
    }
}

void TrayWatch::Check() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        installed_ = true;
        uiext::SetTrayHost(std::make_shared<QtTrayHost>());
        return;
    }
    // Tries again every two seconds until a tray appears. The timer is tied to context_, so
    // destroying the watch cancels the pending check.
    QTimer::singleShot(2000, &context_, [this] { Check(); });
}

}  // namespace uiqt

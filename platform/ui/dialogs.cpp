// The dialog manager: dialogs from templates, the default dialog procedure, keyboard navigation and the
// item helpers.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/ui/desktop_state.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/gdi/text.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/resource_templates.h"

namespace ui::detail {
namespace {

// A base unit is 4 horizontal or 8 vertical dialog units. Tests measure in the box font, whose dialogs all
// have the classic 6 x 13; real faces derive them from the dialog's font.
constexpr BaseUnits kBoxFontUnits{6, 13};
// The dialog font of dialogs that name none.
constexpr const char* kSystemDialogFace = "DejaVu Sans";
constexpr int kSystemDialogPoints = 8;

// Reads a template; the bytes come from the program (its own resources or code).
class TemplateReader {
  public:
    // Reads past `size` give zeros and mark the template as damaged.
    TemplateReader(const void* data, std::size_t size)
        : base_(static_cast<const unsigned char*>(data)), size_(size) {}

    // Starts from zero because a failed Read leaves its output untouched; damaged templates thus
    // yield zeros, which also end the loop in Text.
    WORD Word() {
        WORD w = 0;
        Read(&w, sizeof w);
        return w;
    }
    DWORD Dword() {
        DWORD d = 0;
        Read(&d, sizeof d);
        return d;
    }
    bool failed() const { return failed_; }
    short Short() { return static_cast<short>(Word()); }
    std::string Text() {
        std::vector<WORD> chars;
        for (WORD c = Word(); c && !failed_; c = Word()) {
            chars.push_back(c);
        }
        return uiext::FromTemplateText(chars.data(), chars.size());
    }
    // A name or an ordinal: ordinal 0 when none.
    std::pair<std::string, WORD> NameOrOrdinal() {
        // A zero word means there is no name and is used up here. 0xFFFF announces an ordinal in
        // the next word. Anything else is already the first character of a name, so the position
        // goes back one word for Text to read it whole.
        WORD first = Word();
        if (first == 0) {
            return {"", 0};
        }
        if (first == 0xFFFF) {
            return {"", Word()};
        }
        pos_ -= sizeof(WORD);
        return {Text(), 0};
    }
    // Rounds up to a multiple of four counted from the start of the template, not from the memory
    // address: 26 becomes 28, and 28 stays.
    void AlignDword() { pos_ = (pos_ + 3) & ~std::size_t{3}; }
    // Moves without a bounds check of its own; the next Read notices a position beyond the end.
    void Skip(std::size_t n) { pos_ += n; }

  private:
    void Read(void* out, std::size_t n) {
        // Clamping the position to the size first keeps the subtraction from wrapping when Skip or
        // AlignDword has gone past the end. Once failed, the reader stays failed, so callers may
        // read a whole group of fields and test failed() afterwards.
        if (failed_ || n > size_ - std::min(pos_, size_)) {
            failed_ = true;
            return;
        }
        std::memcpy(out, base_ + pos_, n);
        pos_ += n;
    }

    const unsigned char* base_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// One control as Parse found it, still in dialog units. The ordinal forms of the class are already
// turned into names, and a text given as an ordinal is left empty.
struct ItemTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::string className;
    std::string text;
};

// The defaults for weight, italic and charset stand for plain templates, which store just a point
// size and a face.
struct TemplateFont {
    WORD pointSize = 0;
    WORD weight = FW_NORMAL;
    BYTE italic = 0;
    BYTE charset = DEFAULT_CHARSET;
    std::string face;
};

struct DialogTemplate {
    std::optional<TemplateFont> font;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::string className;
    std::string caption;
    std::vector<ItemTemplate> items;
};

// Callers see names only, whichever form the template used. The spelling "Button" matters, since
// CreateDialogFromTemplate compares it exactly when looking for the default push button. An
// unknown ordinal gives an empty name.
std::string OrdinalClass(WORD ordinal) {
    switch (ordinal) {
        case 0x0080:
            return "Button";
        case 0x0081:
            return "Edit";
        case 0x0082:
            return "Static";
        case 0x0083:
            return "ListBox";
        case 0x0084:
            return "ScrollBar";
        case 0x0085:
            return "ComboBox";
        default:
            return "";
    }
}

// Reads both the plain and the extended template layout into one form. The order of the reads is
// the format itself, so no read can be moved or dropped, even where its value is ignored. Returns
// nothing when a read ran past the end.
std::optional<DialogTemplate> Parse(const void* data, std::size_t size) {
    TemplateReader r(data, size);
    DialogTemplate t;
    WORD first = r.Word();
    WORD second = r.Word();
    // Extended templates open with the words 1 and 0xFFFF. In a plain one the same two words are
    // the low and high half of the style, which is why they are read before the layout is known.
    const bool extended = first == 1 && second == 0xFFFF;
    WORD count;
    if (extended) {
        r.Dword();  // help id
        // The extended layout has the extended style before the style, the plain one after it; the
        // items below differ in the same way.
        t.exStyle = r.Dword();
        t.style = r.Dword();
    } else {
        t.style = static_cast<DWORD>(first) | (static_cast<DWORD>(second) << 16);
        t.exStyle = r.Dword();
    }
    count = r.Word();
    t.x = r.Short();
    t.y = r.Short();
    t.cx = r.Short();
    t.cy = r.Short();
    r.NameOrOrdinal();  // menu: the MFC surface loads menus
    auto [cls, clsOrdinal] = r.NameOrOrdinal();
    t.className = clsOrdinal ? std::string() : cls;
    t.caption = r.Text();
    // The font block exists only when this style bit is set. Reading it without the bit would take
    // the first item's bytes for a font.
    if (t.style & DS_SETFONT) {
        TemplateFont font;
        font.pointSize = r.Word();
        if (extended) {
            font.weight = r.Word();
            // Two byte fields read as one word: the low byte is the italic flag and the high byte
            // the charset, so 0x0101 means italic with charset 1.
            WORD italicAndCharset = r.Word();
            font.italic = static_cast<BYTE>(italicAndCharset & 0xFF);
            font.charset = static_cast<BYTE>(italicAndCharset >> 8);
        }
        font.face = r.Text();
        t.font = std::move(font);
    }
    for (WORD i = 0; i < count; ++i) {
        r.AlignDword();
        ItemTemplate item;
        if (extended) {
            r.Dword();  // help id
            item.exStyle = r.Dword();
            item.style = r.Dword();
        } else {
            item.style = r.Dword();
            item.exStyle = r.Dword();
        }
        item.x = r.Short();
        item.y = r.Short();
        item.cx = r.Short();
        item.cy = r.Short();
        // Control ids are 32 bits wide in extended templates and 16 bits in plain ones.
        item.id = extended ? r.Dword() : r.Word();
        auto [name, ordinal] = r.NameOrOrdinal();
        item.className = ordinal ? OrdinalClass(ordinal) : name;
        auto [text, textOrdinal] = r.NameOrOrdinal();
        item.text = textOrdinal ? std::string() : text;
        // The length in bytes of the item's creation data, which is stepped over and not passed on
        // to the control.
        WORD extra = r.Word();
        r.Skip(extra);
        // Checked for every item, so that a damaged template with a large count stops at its first
        // bad item and does not pile up empty ones.
        if (r.failed()) {
            return std::nullopt;
        }
        t.items.push_back(std::move(item));
    }
    if (r.failed()) {
        return std::nullopt;
    }
    return t;
}

// v * numerator / denominator rounded half away from zero, as MulDiv does.
int Scale(int v, int numerator, int denominator) {
    // The product is formed in 64 bits, so it cannot overflow. Half the divisor is added away from
    // zero: 5 units at 6 pixels per 4 give (30 + 2) / 4 = 8, and -5 gives -8.
    long long product = static_cast<long long>(v) * numerator;
    long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

int UnitsToPixelsX(int v, const BaseUnits& units) {
    return Scale(v, units.x, 4);
}

int UnitsToPixelsY(int v, const BaseUnits& units) {
    return Scale(v, units.y, 8);
}

// Each of position and size is mapped by itself, as the dialog manager places controls.
RECT DialogUnitsToPixels(short x, short y, short cx, short cy, const BaseUnits& units) {
    // Rounding position and size apart keeps controls of equal size equal in pixels wherever they
    // stand. With x = 1, cx = 1 and 6 pixels per 4 units, left is 2 and right is 2 + 2 = 4.
    int left = UnitsToPixelsX(x, units);
    int top = UnitsToPixelsY(y, units);
    return RECT{left, top, left + UnitsToPixelsX(cx, units), top + UnitsToPixelsY(cy, units)};
}

HFONT CreatePointFont(int points, WORD weight, BYTE italic, BYTE charset, const std::string& face) {
    LOGFONTA lf{};
    // A negative height asks for the character height without internal leading. 8 points at 96 dpi
    // are 8 * 96 / 72, rounded to 11, so the height is -11.
    lf.lfHeight = -Scale(points, uiext::GetDesktopProfile().dpi, 72);
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfCharSet = charset;
    // Longer face names are cut. The last byte is never written and keeps the zero from the
    // initialization, so the name stays terminated.
    std::strncpy(lf.lfFaceName, face.c_str(), sizeof lf.lfFaceName - 1);
    return CreateFontIndirectA(&lf);
}

// The average width of the letters and the cell height of a font, as the dialog manager derives base units.
BaseUnits UnitsOfFont(HFONT font) {
    // Falls back to the classic units without a font, and also at the end if the measured values
    // are not positive, because zero units would collapse every control.
    if (gdi::BoxFontsActive() || !font) {
        return kBoxFontUnits;
    }
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA metrics{};
    SIZE extent{};
    GetTextMetricsA(dc, &metrics);
    GetTextExtentPoint32A(dc, kLetters, 52, &extent);
    // The previous font goes back into the device context before release, so that the caller can
    // delete the measured font while it is selected nowhere.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // 52 letters were measured, so the width over 26 is twice the average, and adding 1 before
    // halving rounds it. A width of 325 gives 12, then 13 / 2 = 6.
    BaseUnits units{(extent.cx / 26 + 1) / 2, metrics.tmHeight};
    return units.x > 0 && units.y > 0 ? units : kBoxFontUnits;
}

// Units for dialogs whose template names no font, and for windows without dialog state. The font
// is made just for measuring and is deleted again here.
BaseUnits SystemDialogUnits() {
    if (gdi::BoxFontsActive()) {
        return kBoxFontUnits;
    }
    HFONT font = CreatePointFont(kSystemDialogPoints, FW_NORMAL, 0, DEFAULT_CHARSET, kSystemDialogFace);
    BaseUnits units = UnitsOfFont(font);
    DeleteObject(font);
    return units;
}

// Null both for a window that no longer exists and for one that was not created from a template.
// RunDialog takes null as the sign that the dialog is gone.
DialogState* StateOf(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    return w ? w->dialog.get() : nullptr;
}

bool IsTabStop(HWND hwnd) {
    LONG style = GetWindowLongA(hwnd, GWL_STYLE);
    return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

bool Usable(HWND hwnd) {
    LONG style = GetWindowLongA(hwnd, GWL_STYLE);
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// Takes the direct children in z order, which serves as the tab order. Being a copy, the list does
// not change when a message sent to one control creates or destroys others.
std::vector<HWND> Controls(HWND dialog) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        out.push_back(c);
    }
    return out;
}

// Asks a control which keys it handles itself and what kind of button it is. With a message the
// control can decide for that one key; null asks in general.
LRESULT DlgCode(HWND control, const MSG* msg) {
    return SendMessageA(control, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg));
}

void FocusControl(HWND dialog, HWND control) {
    if (!control) {
        return;
    }
    SetFocus(control);
    // Controls that report a selection, such as edit fields, get their whole text selected, so
    // that typing replaces it.
    if (DlgCode(control, nullptr) & DLGC_HASSETSEL) {
        SendMessageA(control, 0x00B1 /* EM_SETSEL */, 0, -1);
    }
    // Looked up after the messages above, since their handlers may have destroyed the dialog. The
    // saved control is where WM_ACTIVATE and WM_SETFOCUS put the focus back.
    if (auto* state = StateOf(dialog)) {
        state->savedFocus = control;
    }
}

// Makes the button with `id` the default push button and the previous default a plain one.
void SetDefaultButton(HWND dialog, int id) {
    auto* state = StateOf(dialog);
    if (!state) {
        return;
    }
    for (HWND c : Controls(dialog)) {
        LRESULT code = DlgCode(c, nullptr);
        // Only push buttons answer with one of these codes, so check boxes, radio buttons and
        // other controls keep their style. If no button has the id, all push buttons become plain
        // and the id is still stored.
        if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
            bool isDefault = GetDlgCtrlID(c) == id;
            SendMessageA(c, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
        }
    }
    state->defaultId = id;
}

// The font WM_GETFONT answers; at the dialog's end, the font made from its template is deleted.
void SetDialogFont(HWND dialog, HFONT font) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    if (auto w = d.Find(dialog); w && w->dialog) {
        w->dialog->font = font;
    }
}

void DeleteDialogFont(HWND dialog) {
    HFONT owned = nullptr;
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        if (auto w = d.Find(dialog); w && w->dialog) {
            // Swapping in null hands over ownership exactly once, so a second call deletes
            // nothing. A font set through WM_SETFONT is only forgotten, because it belongs to the
            // caller.
            owned = std::exchange(w->dialog->ownedFont, nullptr);
            w->dialog->font = nullptr;
        }
    }
    if (owned) {
        DeleteObject(owned);
    }
}

// Enter presses the focused push button if there is one, otherwise the dialog's default. The
// dialog is asked through DM_GETDEFID, so its procedure can answer for itself; an answer without
// DC_HASDEFID in the high word means IDOK.
void ClickDefault(HWND dialog) {
    HWND focus = GetFocus();
    int id = 0;
    if (focus && IsChild(dialog, focus) &&
        (DlgCode(focus, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
        id = GetDlgCtrlID(focus);
    } else {
        LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
        id = HIWORD(static_cast<DWORD_PTR>(def)) == DC_HASDEFID ? LOWORD(static_cast<DWORD_PTR>(def)) : IDOK;
    }
    HWND button = GetDlgItem(dialog, id);
    // A disabled button blocks the command. A missing one does not: the dialog still gets
    // WM_COMMAND with the id and a null handle, so Enter works in dialogs without an OK button.
    if (button && !IsWindowEnabled(button)) {
        return;
    }
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

// A label with this style shows '&' as an ordinary character, so ActivateMnemonic does not search
// its text.
constexpr DWORD kStaticNoPrefix = 0x0080;

bool HasMnemonic(const std::string& text, char c) {
    const int wanted = std::tolower(static_cast<unsigned char>(c));
    // Each step jumps over the '&' and the character after it, so a doubled "&&" counts as a
    // literal sign. In "Save && E&xit" the pair is passed over and only 'x' matches. An '&' at the
    // very end marks nothing.
    for (std::size_t at = text.find('&'); at != std::string::npos && at + 1 < text.size();
         at = text.find('&', at + 2)) {
        if (text[at + 1] != '&' && std::tolower(static_cast<unsigned char>(text[at + 1])) == wanted) {
            return true;
        }
    }
    return false;
}

// Alt with a letter: the control whose text marks it ("&x") is clicked, a label or a group box hands the
// focus to the control after it. False when no shown, enabled control marks the letter.
bool ActivateMnemonic(HWND dialog, char c) {
    // Controls are tried in z order and the first match wins, so with two controls marking the
    // same letter the later one is not reached.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const LONG style = GetWindowLongA(child, GWL_STYLE);
        if (!(style & WS_VISIBLE) || (style & WS_DISABLED)) {
            continue;
        }
        char cls[32] = "";
        GetClassNameA(child, cls, sizeof cls);
        const bool label = Fold(cls) == "static";
        if (label && (style & kStaticNoPrefix)) {
            continue;
        }
        char text[256] = "";
        GetWindowTextA(child, text, sizeof text);
        if (!HasMnemonic(text, c)) {
            continue;
        }
        const bool button = Fold(cls) == "button";
        if (label || (button && (style & BS_TYPEMASK) == BS_GROUPBOX)) {
            // The search starts at the label itself and goes on to the next tab stop, so a label
            // must come directly before its field in the template.
            FocusControl(dialog, GetNextDlgTabItem(dialog, child, FALSE));
        } else if (button) {
            FocusControl(dialog, child);
            SendMessageA(child, BM_CLICK, 0, 0);
        } else {
            FocusControl(dialog, child);
        }
        return true;
    }
    return false;
}

}  // namespace

namespace {

// Guards gControlHost, which SetTemplateControlHost may replace while another thread is creating a
// dialog.
std::mutex gControlHostMutex;
uiext::TemplateControlHost gControlHost;

HWND HostTemplateControl(const std::string& classId, HWND dialog, UINT id, DWORD style, const RECT& rect) {
    uiext::TemplateControlHost host;
    {
        std::lock_guard lock(gControlHostMutex);
        // Copied so that the host runs without the mutex held; it may then create further dialogs
        // or replace the host without blocking itself.
        host = gControlHost;
    }
    if (!host) {
        Log("control %u of class %s: no control hosting in this program", id, classId.c_str());
        return nullptr;
    }
    return host(classId, dialog, id, style, rect);
}

}  // namespace

// The caller gives no length, so the reader's bounds check has nothing to stop at and the template
// has to be complete.
HWND CreateDialogFromTemplate(const DLGTEMPLATE* data, HWND owner, DLGPROC proc, LPARAM param) {
    return CreateDialogFromTemplate(data, SIZE_MAX, owner, proc, param);
}

// Parses the template, creates the hidden window, attaches its state, creates the controls and
// sends WM_INITDIALOG, in that order. Null means failure or that the dialog was destroyed while
// being set up; a window created here does not outlive a failed control.
HWND CreateDialogFromTemplate(const void* data, std::size_t size, HWND owner, DLGPROC proc, LPARAM param) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::optional<DialogTemplate> parsed = Parse(data, size);
    if (!parsed) {
        Log("dialog template of %zu bytes refused: it runs past its end", size);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DialogTemplate& t = *parsed;
    DWORD exStyle = t.exStyle;
    if (t.style & DS_MODALFRAME) {
        exStyle |= WS_EX_DLGMODALFRAME;
    }
    HFONT font = t.font ? CreatePointFont(t.font->pointSize, t.font->weight, t.font->italic, t.font->charset,
                                          t.font->face)
                        : nullptr;
    // The font comes before any measuring, because all positions and sizes in the template depend
    // on its units.
    const BaseUnits units = font ? UnitsOfFont(font) : SystemDialogUnits();
    // The template's size is that of the client area. With units of 6 x 13, 200 by 100 dialog
    // units become 300 by 163 pixels, and AdjustWindowRectEx then adds the frame around them.
    RECT client = DialogUnitsToPixels(0, 0, t.cx, t.cy, units);
    RECT frame = client;
    AdjustWindowRectEx(&frame, t.style, FALSE, exStyle);
    RECT place = DialogUnitsToPixels(t.x, t.y, 0, 0, units);
    POINT origin{place.left, place.top};
    // A popup's position is relative to its owner's client area but has to be given in screen
    // coordinates. A child's position already is in the coordinates of its parent.
    if ((t.style & WS_CHILD) == 0 && owner) {
        ClientToScreen(owner, &origin);
    }
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    // Centers the whole window, frame included, on the desktop and overrides the position worked
    // out above.
    if (t.style & DS_CENTER) {
        auto profile = uiext::GetDesktopProfile();
        origin = POINT{(profile.width - width) / 2, (profile.height - height) / 2};
    }
    const char* cls = t.className.empty() ? "#32770" : t.className.c_str();
    // Created without WS_VISIBLE even if the template asks for it, so that the dialog appears only
    // when its controls exist and WM_INITDIALOG has been handled.
    HWND dialog = CreateWindowExA(exStyle, cls, t.caption.c_str(), t.style & ~WS_VISIBLE, origin.x, origin.y,
                                  width, height, owner, nullptr, nullptr, nullptr);
    if (!dialog) {
        // No dialog state owns the font yet, so it has to be deleted here. From the next block on,
        // DeleteDialogFont does that.
        if (font) {
            DeleteObject(font);
        }
        return nullptr;
    }
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        if (auto w = d.Find(dialog)) {
            w->dialog = std::make_unique<DialogState>();
            w->dialog->units = units;
            w->dialog->font = font;
            w->dialog->ownedFont = font;
            // The extra bytes hold the dialog procedure and the message result. A class registered
            // with fewer must be enlarged before DWLP_DLGPROC is written just below.
            if (w->extra.size() < static_cast<std::size_t>(DLGWINDOWEXTRA)) {
                w->extra.resize(static_cast<std::size_t>(DLGWINDOWEXTRA), 0);
            }
        }
    }
    // Set only after creation, so the dialog procedure does not see the messages sent while the
    // window was being created. It is in place before the first control, whose messages to the
    // parent it may want.
    SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    for (const ItemTemplate& item : t.items) {
        RECT r = DialogUnitsToPixels(item.x, item.y, item.cx, item.cy, units);
        HWND control = nullptr;
        // A class name that starts with a brace is a class id, for which the registered host has
        // to create the control.
        if (!item.className.empty() && item.className.front() == '{') {
            control = HostTemplateControl(item.className, dialog, item.id, item.style | WS_CHILD, r);
        } else {
            control = CreateWindowExA(
                item.exStyle | WS_EX_NOPARENTNOTIFY, item.className.c_str(), item.text.c_str(),
                item.style | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
                reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(item.id)), nullptr, nullptr);
        }
        if (!control) {
            Log("dialog \"%s\": control %u of class \"%s\" could not be created", t.caption.c_str(), item.id,
                item.className.c_str());
            // One failed control fails the whole dialog; destroying it takes along the controls
            // made so far. The error is set after DestroyWindow, so that the cleanup cannot
            // overwrite it.
            DestroyWindow(dialog);
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // Without a font in the template the controls get no WM_SETFONT and keep their own.
        if (font) {
            SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
        // The class has to be tested too, since the same low style bits mean something else
        // elsewhere: value 1 is centered text for a static control.
        if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && item.className == "Button") {
            if (auto* state = StateOf(dialog)) {
                state->defaultId = static_cast<int>(item.id);
            }
        }
    }
    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    // A nonzero answer lets the dialog manager set the focus to the first tab stop; zero means the
    // procedure has placed it itself. It may also have destroyed the dialog, hence the repeated
    // IsWindow tests.
    if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && IsWindow(dialog)) {
        FocusControl(dialog, first);
    }
    if (IsWindow(dialog) && (t.style & WS_VISIBLE)) {
        ShowWindow(dialog, SW_SHOWNORMAL);
    }
    return IsWindow(dialog) ? dialog : nullptr;
}

// Runs the loop until EndDialog marks the state or the window is gone, then destroys the dialog.
// One destroyed without EndDialog gives 0.
INT_PTR RunDialog(HWND dialog, HWND owner, const ModalOptions& options) {
    RunModalLoop(
        dialog, owner,
        [dialog] {
            auto* state = StateOf(dialog);
            return !state || state->ended;
        },
        options);
    INT_PTR result = 0;
    // Read before DestroyWindow, because the result is kept in the window's state and goes away
    // with it.
    if (auto* state = StateOf(dialog)) {
        result = state->result;
    }
    if (IsWindow(dialog)) {
        DestroyWindow(dialog);
    }
    return result;
}

INT_PTR RunDialog(HWND dialog, HWND owner) {
    return RunDialog(dialog, owner, ModalOptions{});
}

}  // namespace ui::detail

using namespace ui::detail;

namespace uiext {

void SetTemplateControlHost(TemplateControlHost host) {
    std::lock_guard lock(gControlHostMutex);
    gControlHost = std::move(host);
}

}  // namespace uiext

// Takes over a dialog that already exists: it is destroyed on both paths, also when the nesting
// check refuses to run it and -1 is returned.
INT_PTR uiext::RunModalDialog(HWND dialog, HWND owner, std::function<bool(MSG&)> preTranslate) {
    if (!ModalDepthAllows("dialog box")) {
        DestroyWindow(dialog);
        return -1;
    }
    ModalOptions options;
    options.preTranslate = std::move(preTranslate);
    return RunDialog(dialog, owner, options);
}

extern "C" {

HWND CreateDialogIndirectParamA(HINSTANCE, LPCDLGTEMPLATEA tmpl, HWND owner, DLGPROC proc, LPARAM initParam) {
    return CreateDialogFromTemplate(tmpl, owner, proc, initParam);
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE, LPCDLGTEMPLATEA tmpl, HWND owner, DLGPROC proc, LPARAM initParam) {
    // Checked before anything is created, so a refusal leaves nothing to clean up.
    if (!ModalDepthAllows("dialog box")) {
        return -1;
    }
    if (owner && IsWindow(owner)) {
        // A control or child window may be passed as owner; its top-level window is used, so that
        // the loop deals with the whole window.
        owner = GetAncestor(owner, GA_ROOT);
    }
    HWND dialog = CreateDialogFromTemplate(tmpl, owner, proc, initParam);
    if (!dialog) {
        return -1;
    }
    return RunDialog(dialog, owner);
}

// Only marks the dialog as ended. The window stays until the loop in RunDialog sees the mark and
// destroys it, so code after this call can still use the controls. If called twice before that,
// the later result counts.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
    if (!thread) {
        return FALSE;
    }
    if (thread != CurrentThread()) {
        // From another thread the end is posted to the dialog's own thread.
        return RunOnThread(thread, [dialog, result] { EndDialog(dialog, result); }) ? TRUE : FALSE;
    }
    auto* state = StateOf(dialog);
    if (!state) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    state->ended = true;
    state->result = result;
    // The loop may be asleep waiting for a message; waking it makes it test the ended flag again.
    Notify();
    return TRUE;
}

// The dialog procedure sees each message first, and the default handling below runs only if it
// returns zero.
LRESULT DefDlgProcA(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
    if (proc) {
        // Cleared before each call, so that a procedure that handles a message without setting a
        // result returns 0 and not the value left by an earlier one.
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
        INT_PTR handled = proc(dialog, msg, wParam, lParam);
        if (handled) {
            // For these two messages the procedure's own return value is the answer, the focus
            // choice or the brush. For others it only says "handled", and the answer is in
            // DWLP_MSGRESULT, which can be read only while the window exists.
            switch (msg) {
                case WM_INITDIALOG:
                case WM_CTLCOLORDLG:
                    return handled;
                default:
                    return IsWindow(dialog) ? GetWindowLongPtrA(dialog, DWLP_MSGRESULT) : 0;
            }
        }
    }
    // Fetched after the procedure has run, because it may have destroyed the dialog; the cases
    // below therefore allow for null.
    auto* state = StateOf(dialog);
    switch (msg) {
        case WM_INITDIALOG:
            return 0;
        case WM_CLOSE: {
            HWND cancel = GetDlgItem(dialog, IDCANCEL);
            // Closing acts like pressing Cancel, so a disabled Cancel button keeps the dialog
            // open. With no such button the command is posted all the same, with a null handle.
            if (!cancel || IsWindowEnabled(cancel)) {
                PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(cancel));
            }
            return 0;
        }
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                // Remembers the focused control, so that the same one gets the focus when the
                // dialog is activated again.
                if (state && focus && IsChild(dialog, focus)) {
                    state->savedFocus = focus;
                }
                return 0;
            }
            [[fallthrough]];
        case WM_SETFOCUS: {
            // The saved control may have been destroyed or moved to another parent in the
            // meantime; then the first tab stop takes the focus.
            HWND target = state && IsWindow(state->savedFocus) && IsChild(dialog, state->savedFocus)
                              ? state->savedFocus
                              : GetNextDlgTabItem(dialog, nullptr, FALSE);
            if (target) {
                FocusControl(dialog, target);
            }
            return 0;
        }
        case DM_GETDEFID:
            // The id is in the low word and DC_HASDEFID in the high word, which lets ClickDefault
            // tell a real answer from 0.
            return state ? MAKELRESULT(static_cast<WORD>(state->defaultId), DC_HASDEFID) : 0;
        case DM_SETDEFID:
            SetDefaultButton(dialog, static_cast<int>(wParam));
            return TRUE;
        case WM_NEXTDLGCTL: {
            // The low word of lParam selects the meaning of wParam: nonzero makes it the handle of
            // the control to focus, zero makes it a direction, where nonzero goes back.
            HWND target = LOWORD(static_cast<DWORD_PTR>(lParam))
                              ? reinterpret_cast<HWND>(wParam)
                              : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
            FocusControl(dialog, target);
            return 0;
        }
        case WM_SETFONT:
            SetDialogFont(dialog, reinterpret_cast<HFONT>(wParam));
            return 0;
        case WM_GETFONT:
            return state ? reinterpret_cast<LRESULT>(state->font) : 0;
        case WM_NCDESTROY:
            // WM_NCDESTROY is the last message a window gets, so the font stays usable through all
            // the earlier ones.
            DeleteDialogFont(dialog);
            return DefWindowProcA(dialog, msg, wParam, lParam);
        case WM_ERASEBKGND: {
            // The face in the brush the dialog chooses, the button face unless it says otherwise.
            auto brush = reinterpret_cast<HBRUSH>(
                SendMessageA(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog)));
            RECT client{};
            GetClientRect(dialog, &client);
            FillRect(reinterpret_cast<HDC>(wParam), &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        default:
            return DefWindowProcA(dialog, msg, wParam, lParam);
    }
}

// Walks the direct children in a circle and returns the next visible, enabled tab stop. If there
// is none, the control passed in comes back, which is null for a null start.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> controls = Controls(dialog);
    if (controls.empty()) {
        return nullptr;
    }
    if (previous) {
        std::reverse(controls.begin(), controls.end());
    }
    auto start = std::find(controls.begin(), controls.end(), control);
    // An unknown or null start counts as the last place, so the first step lands on index 0: with
    // four controls, (3 + 1) % 4 = 0. After the reversal for `previous`, index 0 is the last
    // control.
    std::size_t from =
        start == controls.end() ? controls.size() - 1 : static_cast<std::size_t>(start - controls.begin());
    for (std::size_t step = 1; step <= controls.size(); ++step) {
        HWND candidate = controls[(from + step) % controls.size()];
        if (IsTabStop(candidate)) {
            return candidate;
        }
    }
    return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> controls = Controls(dialog);
    auto at = std::find(controls.begin(), controls.end(), control);
    // Unlike the tab search, this needs a control to start from, since its place decides which
    // group is meant.
    if (at == controls.end()) {
        return nullptr;
    }
    // The group runs from the item with WS_GROUP at or before the control to the next one with WS_GROUP.
    auto begin = at;
    // With WS_GROUP on items 0 and 3 of five, a start at item 1 gives the group 0 to 2. If no item
    // before the control has the style, the group starts at the first control.
    while (begin != controls.begin() && !(GetWindowLongA(*begin, GWL_STYLE) & WS_GROUP)) {
        --begin;
    }
    auto end = at + 1;
    while (end != controls.end() && !(GetWindowLongA(*end, GWL_STYLE) & WS_GROUP)) {
        ++end;
    }
    std::vector<HWND> group(begin, end);
    if (previous) {
        std::reverse(group.begin(), group.end());
    }
    auto pos = std::find(group.begin(), group.end(), control);
    std::size_t from = static_cast<std::size_t>(pos - group.begin());
    // The last step comes back to the control itself, so arrows wrap around inside the group and
    // do not leave it.
    for (std::size_t step = 1; step <= group.size(); ++step) {
        HWND candidate = group[(from + step) % group.size()];
        if (Usable(candidate)) {
            return candidate;
        }
    }
    return control;
}

// Handles dialog keys and passes all other messages of the dialog on to their window. TRUE means
// the message is used up and the caller must not dispatch it again; FALSE is given only for
// messages that do not belong to the dialog.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg || !dialog || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) {
        return FALSE;
    }
    const bool key = msg->message == WM_KEYDOWN || msg->message == WM_CHAR;
    // The control under the message is asked first, with the message itself, so that it can keep
    // particular keys such as Tab or the arrows.
    LRESULT code = key ? DlgCode(msg->hwnd, msg) : 0;
    if (msg->message == WM_KEYDOWN && !(code & DLGC_WANTALLKEYS)) {
        switch (msg->wParam) {
            case VK_TAB:
                if (!(code & DLGC_WANTTAB)) {
                    bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
                    FocusControl(dialog, GetNextDlgTabItem(dialog, GetFocus(), back ? TRUE : FALSE));
                    return TRUE;
                }
                break;
            case VK_LEFT:
            case VK_UP:
            case VK_RIGHT:
            case VK_DOWN:
                if (!(code & DLGC_WANTARROWS)) {
                    bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
                    HWND next = GetNextDlgGroupItem(dialog, GetFocus(), back ? TRUE : FALSE);
                    if (next) {
                        FocusControl(dialog, next);
                        // Moving to an automatic radio button also clicks it, so the choice
                        // follows the arrow keys. Other buttons in the group only get the focus.
                        if ((DlgCode(next, nullptr) & DLGC_RADIOBUTTON) &&
                            (GetWindowLongA(next, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
                            SendMessageA(next, BM_CLICK, 0, 0);
                        }
                    }
                    return TRUE;
                }
                break;
            case VK_RETURN:
                ClickDefault(dialog);
                return TRUE;
            case VK_ESCAPE: {
                HWND cancel = GetDlgItem(dialog, IDCANCEL);
                if (!cancel || IsWindowEnabled(cancel)) {
                    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(cancel));
                }
                return TRUE;
            }
            default:
                break;
        }
    }
    // The navigation above acts on the key press, so the matching characters are dropped here and
    // do not reach controls that did not ask for characters.
    if (msg->message == WM_CHAR && !(code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) &&
        (msg->wParam == '\t' || msg->wParam == '\r' || msg->wParam == 0x1B)) {
        return TRUE;
    }
    // If no control marks the letter, the message goes on to its window for the default handling.
    if (msg->message == WM_SYSCHAR && ActivateMnemonic(dialog, static_cast<char>(msg->wParam))) {
        return TRUE;
    }
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}

// Scales each edge by itself, unlike the placement of controls: with 6 pixels per 4 units, left 1
// and right 2 become 2 and 3. Windows without dialog state use the system dialog units.
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    if (!IsWindow(dialog) || !rect) {
        return FALSE;
    }
    auto* state = StateOf(dialog);
    const BaseUnits units = state ? state->units : SystemDialogUnits();
    *rect = RECT{UnitsToPixelsX(rect->left, units), UnitsToPixelsY(rect->top, units),
                 UnitsToPixelsX(rect->right, units), UnitsToPixelsY(rect->bottom, units)};
    return TRUE;
}

LONG GetDialogBaseUnits() {
    const BaseUnits units = SystemDialogUnits();
    // Horizontal units are in the low word and vertical ones in the high word: 6 x 13 gives
    // 0x000D0006.
    return static_cast<LONG>(MAKELONG(units.x, units.y));
}

// Returns 0 for a missing control, which the caller cannot tell from a control that answered 0.
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageA(item, msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR out, int size) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) {
        // The buffer is emptied even when the control is missing, so callers can read it without
        // checking the result; GetDlgItemInt depends on this.
        if (out && size > 0) {
            out[0] = '\0';
        }
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(item, out, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The same bits are written in two ways: 0xFFFFFFFF becomes "-1" when signed and "4294967295"
    // otherwise.
    std::string text = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemTextA(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    char text[32];
    GetDlgItemTextA(dialog, id, text, sizeof text);
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    // The whole text has to be a number in range: "12" passes, while "12 px", an empty text and a
    // missing control do not. Parsing in 64 bits lets one call cover both the signed and the
    // unsigned range.
    bool ok = end != text && *end == '\0' && errno == 0 &&
              (isSigned ? (v >= INT32_MIN && v <= INT32_MAX) : (v >= 0 && v <= UINT32_MAX));
    if (translated) {
        *translated = ok ? TRUE : FALSE;
    }
    // A failure also returns 0, so only `translated` separates it from a real zero. Negative
    // values come back as their unsigned bits: -5 is 4294967291, to be cast back by the caller.
    return ok ? static_cast<UINT>(v) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) {
        return FALSE;
    }
    SendMessageA(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    // A missing control reads as unchecked.
    return item ? static_cast<UINT>(SendMessageA(item, BM_GETCHECK, 0, 0)) : 0;
}

// Goes through all ids from first to last, both included, and leaves only `check` set. Ids without
// a control are skipped, and a `check` outside the range clears the whole group.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    for (int id = first; id <= last; ++id) {
        CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
    }
    return TRUE;
}

}  // extern "C"

/*
 * Declares the objects a windowed program is built from and the tables that turn raw window
 * messages into typed member calls. AfxWndProc hands a message to the window's object;
 * DispatchMapped searches the AFX_MSGMAP chain from the object's own class towards its bases, and
 * the matching entry's thunk in namespace afx unpacks wParam and lParam for the handler. A thunk's
 * bool says whether the message was taken, while the message's answer travels separately through
 * `result`. The value types, handle wrappers and data exchange functions serve the code inside
 * those handlers.
 */
#pragma once
// The application framework the programs were written against, over the window layer: application objects,
// run-time classes, window objects with message maps, dialogs, strings, rectangles and data exchange.
//
// Message maps are constexpr tables of typed thunks: the MFC-shaped macros below take the address of the
// handler as a template argument, so a handler of the wrong signature does not compile. A class's own table
// is searched in order (the first match wins), then its base's. Commands, notifications, owner-draw, scroll
// and colour messages from a control reach the control's object first (reflection); when it handles them the
// parent sees nothing (an _EX handler that returns FALSE passes them on).

#include <cstdarg>
#include <ctime>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/ui/commctrl.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

#ifndef afx_msg
#define afx_msg
#endif

class CCmdTarget;
class CGdiObject;
class CWnd;
class CDC;
class CMenu;
class CScrollBar;
class CDataExchange;
struct CRuntimeClass;
struct COPYDATASTRUCT;
struct AFX_EVENTSINKMAP;  // afxdisp.h
struct IUnknown;
struct DISPPARAMS;

// ---------------------------------------------------------------------------------------------------------
// Strings: UTF-8 bytes, formatted with the original library's rules (%ld 32 bits, %I64d, %S wide texts).

class CString {
  public:
    // The string owns its bytes in a std::string. Lengths and indexes count bytes, so a letter
    // that takes two bytes in UTF-8 adds 2 to GetLength.
    CString() = default;
    // A null pointer gives an empty text; std::string itself must not be built from null.
    CString(const char* text) : text_(text ? text : "") {}  // NOLINT: MFC converts implicitly
    CString(const std::string& text) : text_(text) {}       // NOLINT
    // A zero or negative repeat gives an empty text. Without the test a negative count would turn
    // into a huge size_t.
    CString(char c, int repeat = 1) : text_(static_cast<std::size_t>(repeat > 0 ? repeat : 0), c) {}
    // Copies exactly `length` bytes, embedded zeros included, so `text` must hold that many and
    // `length` must not be negative. A text made this way from the three bytes a, 0, b has
    // GetLength 3, while a reader of the const char* sees just "a".
    CString(const char* text, int length)
        : text_(text ? std::string(text, static_cast<std::size_t>(length)) : "") {}

    // The pointer stays good until the string is changed or destroyed. This conversion does not
    // take place for an argument that goes through `...`, so pass GetString() to Format and its
    // kin, not the object.
    operator const char*() const { return text_.c_str(); }  // NOLINT
    const char* GetString() const { return text_.c_str(); }
    const std::string& str() const { return text_; }

    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    // Bounds are checked by std::string::at, which throws std::out_of_range. That includes index
    // == GetLength(), where the terminator would be, and negative indexes, which become huge when
    // cast.
    char GetAt(int index) const { return text_.at(static_cast<std::size_t>(index)); }
    void SetAt(int index, char c) { text_.at(static_cast<std::size_t>(index)) = c; }
    // Gives a copy of the byte, so it cannot be assigned to; SetAt changes a byte.
    char operator[](int index) const { return GetAt(index); }

    CString& operator=(const char* text) {
        text_ = text ? text : "";
        return *this;
    }
    CString& operator+=(const CString& other) {
        text_ += other.text_;
        return *this;
    }
    // Null appends nothing.
    CString& operator+=(const char* text) {
        text_ += text ? text : "";
        return *this;
    }
    CString& operator+=(char c) {
        text_ += c;
        return *this;
    }
    // The separate overloads for const char* and char let mixed expressions match directly.
    // CString converts both from and to const char*, and without them such an expression could be
    // ambiguous or fall back to pointer operations.
    friend CString operator+(const CString& a, const CString& b) { return CString(a.text_ + b.text_); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.text_ + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.text_); }
    friend CString operator+(const CString& a, char b) { return CString(a.text_ + b); }
    friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
    // Null compares equal to an empty text.
    friend bool operator==(const CString& a, const char* b) { return a.text_ == (b ? b : ""); }
    // Byte order, not dictionary order: "Z" sorts before "a", as 0x5A is less than 0x61.
    friend bool operator<(const CString& a, const CString& b) { return a.text_ < b.text_; }

    // Just the sign of the answer has a meaning; it need not be -1 or 1.
    int Compare(const char* other) const { return text_.compare(other ? other : ""); }
    int CompareNoCase(const char* other) const;
    int Find(char c, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char c) const;
    int FindOneOf(const char* set) const;
    // Left, Right, Mid and SpanExcluding are const and answer with a new string, whereas
    // MakeUpper, MakeLower and the Trim family change this one and return a reference to it for
    // chaining.
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString SpanExcluding(const char* set) const;
    CString& MakeUpper();
    CString& MakeLower();
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();
    CString& TrimLeft(const char* set);
    CString& TrimRight(const char* set);
    int Replace(const char* from, const char* to);
    int Replace(char from, char to);
    int Insert(int index, const char* text);
    int Delete(int index, int count = 1);
    int Remove(char c);

    // Formats with the original library's rules; %n is refused (writes nothing), so a format taken from a
    // module's strings cannot write memory.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);
    // The attribute's 2 and 3 count the hidden `this` as argument 1, so the format is 2 and the
    // first variable argument is 3. Adding a parameter before `format` means changing both
    // numbers.
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The string resource `id` of the application's resource module; false (text unchanged) when missing.
    BOOL LoadString(UINT id);

    // A writable buffer of at least `minLength` bytes; ReleaseBuffer takes the text back up to its terminator
    // (or `length` bytes).
    char* GetBuffer(int minLength = 0);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int length = -1);

  private:
    std::string text_;
};

using CStringA = CString;

// ---------------------------------------------------------------------------------------------------------
// Points, sizes and rectangles.

class CSize : public SIZE {
  public:
    CSize() : SIZE{0, 0} {}
    CSize(int cx_, int cy_) : SIZE{cx_, cy_} {}
    // Implicit, so a plain SIZE from a Win32 call can be used where a CSize is expected.
    CSize(SIZE s) : SIZE(s) {}  // NOLINT
    friend bool operator==(const CSize& a, const CSize& b) { return a.cx == b.cx && a.cy == b.cy; }
};

// Derives from POINT and adds no data, so its address can go straight to functions that take a
// POINT pointer.
class CPoint : public POINT {
  public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x_, int y_) : POINT{x_, y_} {}
    CPoint(POINT p) : POINT(p) {}  // NOLINT
    // From a message's lParam: signed 16-bit coordinates.
    explicit CPoint(LPARAM lParam)
        : POINT{static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam))),
                static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lParam)))} {}
    void Offset(int dx, int dy) {
        x += dx;
        y += dy;
    }
    friend bool operator==(const CPoint& a, const CPoint& b) { return a.x == b.x && a.y == b.y; }
    // Moving a point by a size gives a point, while the difference of two points below gives a
    // size: (30,40) - (10,15) is the size 20 by 25.
    friend CPoint operator+(CPoint a, SIZE b) { return CPoint(a.x + b.cx, a.y + b.cy); }
    friend CPoint operator-(CPoint a, SIZE b) { return CPoint(a.x - b.cx, a.y - b.cy); }
    friend CSize operator-(CPoint a, POINT b) { return CSize(a.x - b.x, a.y - b.y); }
};

// A RECT with helpers and no data of its own. Right and bottom lie just outside the area, which is
// why Width is a plain difference and PtInRect leaves those edges out.
class CRect : public RECT {
  public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}  // NOLINT
    // A corner and a size become two corners: (10,20) with 100 by 50 gives {10, 20, 110, 70}.
    CRect(POINT topLeft, SIZE size) : RECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy} {}
    CRect(POINT topLeft, POINT bottomRight) : RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y} {}

    // Lets the object be passed directly where Win32 takes a rectangle pointer. The non-const form
    // gives write access, so a call such as GetClientRect fills this object in place.
    operator LPRECT() { return this; }         // NOLINT
    operator LPCRECT() const { return this; }  // NOLINT

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    // Integer division drops the half: edges 0 and 5 give 2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    // Empty means no area, which includes crossed edges; null below means four zeros. {5, 5, 5, 5}
    // is empty but not null.
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
    bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // Half-open test: {0, 0, 10, 10} holds (9,9) but not (10,9), so two rectangles sharing an edge
    // do not both claim a point on it. A rectangle with crossed edges holds no point.
    bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    void SetRect(int l, int t, int r, int b) { *this = CRect(l, t, r, b); }
    void SetRectEmpty() { *this = CRect(); }
    void OffsetRect(int dx, int dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
    // Moves both opposite edges outwards, so the width grows by 2 * dx and the height by 2 * dy.
    void InflateRect(int dx, int dy) {
        left -= dx;
        right += dx;
        top -= dy;
        bottom += dy;
    }
    // Nothing stops the edges from crossing: {0, 0, 10, 10} deflated by 6 becomes {6, 6, 4, 4}
    // with width -2, which IsRectEmpty reports as empty.
    void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
    void NormalizeRect();
    BOOL IntersectRect(LPCRECT a, LPCRECT b);
    BOOL UnionRect(LPCRECT a, LPCRECT b);
    friend bool operator==(const CRect& a, const CRect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
};

// ---------------------------------------------------------------------------------------------------------
// Times: seconds since 1970 (UTC); the calendar fields are local, in the zone of the stand-in machine.

class CTimeSpan {
  public:
    // A signed count of seconds. The GetTotal functions and GetDays convert the whole span, while
    // GetHours, GetMinutes and GetSeconds give what is left over after the next larger unit.
    CTimeSpan() = default;
    explicit CTimeSpan(__time64_t seconds) : span_(seconds) {}
    // Days are widened to 64 bits before the multiplications, so a large count does not overflow
    // 32 bits. Example: 1 day, 2 hours, 3 minutes, 4 seconds is ((24 + 2) * 60 + 3) * 60 + 4 =
    // 93784.
    CTimeSpan(LONG days, int hours, int minutes, int seconds)
        : span_(((static_cast<__time64_t>(days) * 24 + hours) * 60 + minutes) * 60 + seconds) {}
    __time64_t GetTimeSpan() const { return span_; }
    __time64_t GetTotalSeconds() const { return span_; }
    // Division drops the remainder towards zero, so 119 seconds are 1 total minute.
    __time64_t GetTotalMinutes() const { return span_ / 60; }
    __time64_t GetTotalHours() const { return span_ / 3600; }
    __time64_t GetDays() const { return span_ / 86400; }
    // For 93784 seconds the total is 26 hours, and 26 % 24 leaves 2. Negative spans give negative
    // fields: -90 seconds is -1 minute and -30 seconds.
    int GetHours() const { return static_cast<int>(span_ / 3600 % 24); }
    int GetMinutes() const { return static_cast<int>(span_ / 60 % 60); }
    int GetSeconds() const { return static_cast<int>(span_ % 60); }
    friend bool operator==(CTimeSpan a, CTimeSpan b) { return a.span_ == b.span_; }

  private:
    __time64_t span_ = 0;
};

class CTime {
  public:
    CTime() = default;
    // Implicit, so a plain count of seconds can be used as a CTime.
    CTime(__time64_t time) : time_(time) {}  // NOLINT
    // Local calendar fields; `dst` -1 lets the zone decide whether summer time holds. A time that does not
    // exist (inside the spring gap) moves forward as the zone rules say.
    CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);
    explicit CTime(const SYSTEMTIME& local, int dst = -1);
    static CTime GetCurrentTime();

    __time64_t GetTime() const { return time_; }
    // The field getters each convert the stored seconds afresh through Local(). The additions turn
    // the C library's numbering (years since 1900, months and weekdays from 0) into calendar
    // numbers.
    int GetYear() const { return Local().tm_year + 1900; }
    int GetMonth() const { return Local().tm_mon + 1; }
    int GetDay() const { return Local().tm_mday; }
    int GetHour() const { return Local().tm_hour; }
    int GetMinute() const { return Local().tm_min; }
    int GetSecond() const { return Local().tm_sec; }
    int GetDayOfWeek() const { return Local().tm_wday + 1; }  // 1 = Sunday
    BOOL GetAsSystemTime(SYSTEMTIME& out) const;
    // strftime's conversions on the local fields.
    CString Format(const char* format) const;

    friend CTimeSpan operator-(CTime a, CTime b) { return CTimeSpan(a.time_ - b.time_); }
    // Adds elapsed seconds, not calendar days. Noon plus a span of one day is 86400 seconds later,
    // which reads 13:00 local time if the clocks went forward by an hour in between.
    friend CTime operator+(CTime a, CTimeSpan b) { return CTime(a.time_ + b.GetTimeSpan()); }
    friend CTime operator-(CTime a, CTimeSpan b) { return CTime(a.time_ - b.GetTimeSpan()); }
    friend bool operator==(CTime a, CTime b) { return a.time_ == b.time_; }
    friend bool operator<(CTime a, CTime b) { return a.time_ < b.time_; }

  private:
    // Returns the broken-down time by value, so callers share no static buffer through it.
    struct tm Local() const;
    __time64_t time_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Objects and run-time classes.

class CObject {
  public:
    // Virtual because objects made by CRuntimeClass::CreateObject are held, and deleted, through a
    // CObject pointer.
    virtual ~CObject() = default;
    // Overridden by DECLARE_DYNAMIC. A class that leaves the macro out reports the run-time class
    // of its nearest base that has it.
    virtual CRuntimeClass* GetRuntimeClass() const;
    BOOL IsKindOf(const CRuntimeClass* runtimeClass) const;
    static CRuntimeClass classCObject;

  protected:
    // Protected, so a CObject exists just as the base part of another object.
    CObject() = default;
};

// Describes one class at run time. IMPLEMENT_RUNTIMECLASS_ fills it by position, so the order of
// the four data members must stay as it is, and m_pBaseClass links the descriptions from a class
// up to its bases.
struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    CRuntimeClass* m_pBaseClass;
    // Null for classes declared with IMPLEMENT_DYNAMIC, which cannot be made by name;
    // IMPLEMENT_DYNCREATE stores the class's own CreateObject here.
    CObject* (*m_pfnCreateObject)();

    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
    // A new object of this class (DECLARE_DYNCREATE), owned by the caller; null when it cannot be made.
    CObject* CreateObject() const;
    // By class name among every class declared dynamic in the process.
    static CRuntimeClass* FromName(const char* className);
    static CObject* CreateObject(const char* className);
};

namespace afx {
// Makes a run-time class known by name (IMPLEMENT_DYNAMIC and kin).
struct ClassRegistration {
    explicit ClassRegistration(CRuntimeClass* runtimeClass);
};
}  // namespace afx

// Pastes the name onto "class", so RUNTIME_CLASS(CWnd) is &CWnd::classCWnd. The argument must
// therefore be a plain, unqualified class name.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// Leaves the access at public, so members written after it are public until the class says
// otherwise.
#define DECLARE_DYNAMIC(class_name)         \
  public:                                   \
    static CRuntimeClass class##class_name; \
    CRuntimeClass* GetRuntimeClass() const override;

// Relies on the public access DECLARE_DYNAMIC leaves behind: CreateObject is declared there
// without a label of its own.
#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* CreateObject();

// Belongs in one source file for each class, at namespace scope, as it defines the static
// description and the GetRuntimeClass body. The static registration object runs its constructor
// while the program starts, before the class can be looked up by name. The base's description is
// linked by address, so the order in which source files are initialised does not matter for that
// link.
#define IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, create)                                  \
    CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), \
                                                   RUNTIME_CLASS(base_class_name), create};           \
    CRuntimeClass* class_name::GetRuntimeClass() const {                                              \
        return RUNTIME_CLASS(class_name);                                                             \
    }                                                                                                 \
    static const afx::ClassRegistration afxRegistration##class_name(RUNTIME_CLASS(class_name));

// Passes a null creation function: the class can be identified at run time but not created from
// its description.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
    IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, nullptr)

// The class needs a constructor that can be called without arguments, and must not be abstract,
// because CreateObject runs a plain `new`.
#define IMPLEMENT_DYNCREATE(class_name, base_class_name) \
    CObject* class_name::CreateObject() {                \
        return new class_name;                           \
    }                                                    \
    IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, &class_name::CreateObject)

// ---------------------------------------------------------------------------------------------------------
// Drawing objects and menus: an object made by Create*/Load* owns its handle and deletes it; Attach borrows
// one (Detach gives it back); FromHandle wraps a handle for the calling thread until its next idle time.

class CGdiObject : public CObject {
  public:
    CGdiObject() = default;
    // The destructor calls DeleteObject, so copying is forbidden below: two objects with one
    // handle would both try to delete it.
    ~CGdiObject() override { DeleteObject(); }
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    HGDIOBJ m_hObject = nullptr;
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    BOOL Attach(HGDIOBJ object);
    HGDIOBJ Detach();
    BOOL DeleteObject();
};

class CPen : public CGdiObject {
  public:
    CPen() = default;
    // A constructor cannot report failure; test GetSafeHandle() for null when it matters. The same
    // holds for CBrush's colour constructor.
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    BOOL CreatePen(int style, int width, COLORREF color) { return Attach(::CreatePen(style, width, color)); }
    operator HPEN() const { return static_cast<HPEN>(m_hObject); }  // NOLINT
};

class CBrush : public CGdiObject {
  public:
    CBrush() = default;
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    BOOL CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }  // NOLINT
};

class CFont : public CGdiObject {
  public:
    BOOL CreateFontIndirect(const LOGFONTA* font) { return Attach(::CreateFontIndirectA(font)); }
    // The size is in tenths of a point, so 90 asks for 9 points.
    BOOL CreatePointFont(int tenthsOfPoint, const char* face, CDC* dc = nullptr);
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }  // NOLINT
};

class CBitmap : public CGdiObject {
  public:
    // From the application's resource module.
    BOOL LoadBitmap(UINT id);
    BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }  // NOLINT
};

class CDC : public CObject {
  public:
    CDC() = default;
    ~CDC() override;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC m_hDC = nullptr;
    operator HDC() const { return m_hDC; }  // NOLINT
    HDC GetSafeHdc() const { return m_hDC; }
    static CDC* FromHandle(HDC dc);
    BOOL Attach(HDC dc);
    HDC Detach();
    BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC();

    // Win32 does not delete a drawing object while a device context has it selected. Keep the
    // returned previous object and select it back before the pen, brush or font goes out of scope.
    CGdiObject* SelectObject(CGdiObject* object);
    // The raw-handle form bypasses the wrappers and returns the previous handle itself.
    HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
    COLORREF SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
    COLORREF SetBkColor(COLORREF color) { return ::SetBkColor(m_hDC, color); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    // Passes the length explicitly, in bytes, so the text is not cut at an embedded zero.
    BOOL TextOut(int x, int y, const CString& text) {
        return ::TextOutA(m_hDC, x, y, text, text.GetLength());
    }
    // With DT_CALCRECT nothing is drawn and `rect` is changed to the size the text needs.
    int DrawText(const CString& text, LPRECT rect, UINT format) {
        return ::DrawTextA(m_hDC, text, text.GetLength(), rect, format);
    }
    void FillSolidRect(LPCRECT rect, COLORREF color);
    // Dereferences the brush to reach its HBRUSH conversion, so a null brush is not allowed here.
    void FillRect(LPCRECT rect, CBrush* brush) { ::FillRect(m_hDC, rect, *brush); }
    BOOL Rectangle(LPCRECT r) { return ::Rectangle(m_hDC, r->left, r->top, r->right, r->bottom); }
    CPoint MoveTo(int x, int y);
    // As in Win32, the line stops just short of the end point, which is not drawn itself.
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    // A null source suits raster operations that read no source, such as PATCOPY.
    BOOL BitBlt(int x, int y, int width, int height, CDC* source, int sx, int sy, DWORD rop) {
        return ::BitBlt(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, sx, sy, rop);
    }
};

class CPaintDC : public CDC {
  public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};

  private:
    // The window's handle is kept because ending a paint in Win32 needs both the window and the
    // PAINTSTRUCT that began it.
    HWND hwnd_;
};

class CClientDC : public CDC {
  public:
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

  private:
    // Kept because Win32 takes the window together with the context when the context is released.
    HWND hwnd_;
};

class CMenu : public CObject {
  public:
    CMenu() = default;
    // Destroys the menu it holds, and with it, as Win32 does, the submenus attached to it.
    ~CMenu() override { DestroyMenu(); }
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    HMENU m_hMenu = nullptr;
    operator HMENU() const { return m_hMenu; }  // NOLINT
    HMENU GetSafeHmenu() const { return m_hMenu; }
    static CMenu* FromHandle(HMENU menu);
    BOOL Attach(HMENU menu);
    HMENU Detach();
    // From the application's resource module.
    BOOL LoadMenu(UINT id);
    BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
    BOOL DestroyMenu();
    // With MF_POPUP in the flags, `id` is the handle of the submenu, hence the pointer-sized type.
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr) {
        return ::AppendMenuA(m_hMenu, flags, id, text);
    }
    // The submenu still belongs to this menu, so do not destroy it through the returned object.
    // Positions count from 0.
    CMenu* GetSubMenu(int position) const { return FromHandle(::GetSubMenu(m_hMenu, position)); }
    // Win32 reports failure as -1, which this cast turns into 0xFFFFFFFF; a loop that runs up to
    // the count should know the menu exists.
    UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
    // An item that opens a submenu has no command id and answers 0xFFFFFFFF.
    UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
    // `item` is a command id unless `check` carries MF_BYPOSITION, which makes it a position from
    // 0.
    UINT CheckMenuItem(UINT item, UINT check) { return ::CheckMenuItem(m_hMenu, item, check); }
    UINT EnableMenuItem(UINT item, UINT enable) {
        return static_cast<UINT>(::EnableMenuItem(m_hMenu, item, enable));
    }
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect = nullptr);
};

// ---------------------------------------------------------------------------------------------------------
// Message maps.

inline constexpr UINT WM_REFLECT_BASE = 0xBC00;

// Handles one message for `target`; false passes it on. `result` is the message's answer.
using AFX_THUNK = bool (*)(CCmdTarget* target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// One row of a message map. The ON_ macros fill it by position, so a change in the order of
// members must be made in the macros too. Because 0 in nMessage ends the table, message 0 cannot
// have an entry.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // the message (WM_COMMAND, WM_NOTIFY; reflected ones + WM_REFLECT_BASE); 0 ends the table
    UINT nCode;     // control or notification code
    UINT nID;       // first control id
    UINT nLastID;   // last control id
    const UINT* pnRegistered;  // a registered message's variable, read when the message arrives
    AFX_THUNK pfn;
};

// The base is reached through a function because its table is a static inside that function. The
// function's address is a constant, which lets the map itself be constexpr.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Ends with private access, so members declared after it are private unless a new label follows.
#define DECLARE_MESSAGE_MAP()                         \
  protected:                                          \
    static const AFX_MSGMAP* GetThisMessageMap();     \
    const AFX_MSGMAP* GetMessageMap() const override; \
                                                      \
  private:

// Opens the body of GetThisMessageMap and its entry array; END_MESSAGE_MAP closes both, so the
// pair must be used together, outside any function. ThisClass is the name the entry macros use to
// find handlers. GetMessageMap is virtual and starts the search at the object's real class, while
// the static function gives the table of one fixed class.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)          \
    const AFX_MSGMAP* theClass::GetMessageMap() const { \
        return GetThisMessageMap();                     \
    }                                                   \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {   \
        using ThisClass = theClass;                     \
        using TheBaseClass = baseClass;                 \
        static constexpr AFX_MSGMAP_ENTRY entries[] = {
// The row of zeros is the terminator the search stops at. Linking to the base's static
// GetThisMessageMap, not to the virtual one, is what moves the search up a class; a base without a
// map of its own hands over the one it inherits.
#define END_MESSAGE_MAP()                                                                 \
    { 0, 0, 0, 0, nullptr, nullptr }                                                      \
    }                                                                                     \
    ;                                                                                     \
    static constexpr AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &messageMap;                                                                   \
    }

namespace afx {

// Left undefined on purpose of use with member pointers alone: another kind of template argument
// does not compile.
template <typename F>
struct MemberOf;
// Splits a pointer to member function into its class and its plain function type. For void
// (CWnd::*)(UINT_PTR) Class is CWnd and Function is void(UINT_PTR). Class is where the handler is
// declared, so an entry may name an inherited handler.
template <typename C, typename F>
struct MemberOf<F C::*> {
    using Class = C;
    using Function = F;
};

// The handler's object, once its signature is checked against the one the entry calls.
template <auto F, typename Signature>
auto* Self(CCmdTarget* target) {
    // The match is exact: a const or noexcept handler, or one with int in place of UINT, has
    // another function type and is rejected.
    static_assert(std::is_same_v<typename MemberOf<decltype(F)>::Function, Signature>,
                  "message handler has the wrong signature for its message-map entry");
    // Nothing is tested at run time. The cast holds because `target` is reached through the map of
    // its own class or of one of its bases.
    return static_cast<typename MemberOf<decltype(F)>::Class*>(target);
}

CWnd* WindowOf(HWND hwnd);  // permanent object, else a temporary one; null for a null handle
// The device context and menu counterparts of WindowOf: they wrap a handle from a message, so a
// handler must not keep the pointer after it returns.
CDC* TemporaryDC(HDC dc);
CMenu* TemporaryMenu(HMENU menu);

// For handlers without arguments or answer. `*result` is not written, so the message's answer is
// whatever the caller had put there.
template <auto F>
bool Void(CCmdTarget* t, UINT, WPARAM, LPARAM, LRESULT*) {
    (Self<F, void()>(t)->*F)();
    return true;
}
// The _EX form: the handler's FALSE makes the thunk return false, so the search goes on and the
// parent may still see the message.
template <auto F>
bool VoidBool(CCmdTarget* t, UINT, WPARAM, LPARAM, LRESULT* result) {
    BOOL handled = (Self<F, BOOL()>(t)->*F)();
    *result = 0;
    return handled != FALSE;
}
// A WM_COMMAND carries the control or menu id in the low word of wParam; one handler for a range
// needs it to tell the items apart.
template <auto F>
bool CommandRange(CCmdTarget* t, UINT, WPARAM w, LPARAM, LRESULT*) {
    (Self<F, void(UINT)>(t)->*F)(LOWORD(static_cast<DWORD_PTR>(w)));
    return true;
}
// For custom messages: both parameters arrive untouched and the handler's return value becomes the
// answer.
template <auto F>
bool Message(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT* result) {
    *result = (Self<F, LRESULT(WPARAM, LPARAM)>(t)->*F)(w, l);
    return true;
}
// The handler receives `result` itself and is the one to set it; nothing is written here.
template <auto F>
bool Notify(CCmdTarget* t, UINT, WPARAM, LPARAM l, LRESULT* result) {
    (Self<F, void(NMHDR*, LRESULT*)>(t)->*F)(reinterpret_cast<NMHDR*>(l), result);
    return true;
}
// Takes the id from the notification header, which is why one thunk serves both ON_NOTIFY_EX and
// its range form.
template <auto F>
bool NotifyEx(CCmdTarget* t, UINT, WPARAM, LPARAM l, LRESULT* result) {
    auto* header = reinterpret_cast<NMHDR*>(l);
    return (Self<F, BOOL(UINT, NMHDR*, LRESULT*)>(t)->*F)(static_cast<UINT>(header->idFrom), header,
                                                          result) != FALSE;
}
// Like NotifyEx but for handlers without a return value, so the notification counts as handled.
template <auto F>
bool NotifyRange(CCmdTarget* t, UINT, WPARAM, LPARAM l, LRESULT* result) {
    auto* header = reinterpret_cast<NMHDR*>(l);
    (Self<F, void(UINT, NMHDR*, LRESULT*)>(t)->*F)(static_cast<UINT>(header->idFrom), header, result);
    return true;
}
// No id is passed, since the control is handling its own notification. FALSE lets the parent have
// it.
template <auto F>
bool NotifyReflectEx(CCmdTarget* t, UINT, WPARAM, LPARAM l, LRESULT* result) {
    return (Self<F, BOOL(NMHDR*, LRESULT*)>(t)->*F)(reinterpret_cast<NMHDR*>(l), result) != FALSE;
}
// The handler's int is the answer to WM_CREATE, where -1 makes the window's creation fail.
template <auto F>
bool Create(CCmdTarget* t, UINT, WPARAM, LPARAM l, LRESULT* result) {
    *result = (Self<F, int(LPCREATESTRUCT)>(t)->*F)(reinterpret_cast<LPCREATESTRUCT>(l));
    return true;
}
// The id is passed at full pointer width, not cut to 32 bits.
template <auto F>
bool Timer(CCmdTarget* t, UINT, WPARAM w, LPARAM, LRESULT*) {
    (Self<F, void(UINT_PTR)>(t)->*F)(w);
    return true;
}
// The new client width and height are the two halves of lParam: 0x01E00280 means 640 by 480.
template <auto F>
bool Size(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) {
    (Self<F, void(UINT, int, int)>(t)->*F)(static_cast<UINT>(w), static_cast<short>(LOWORD(l)),
                                           static_cast<short>(HIWORD(l)));
    return true;
}
// The sign matters: a window left of or above the origin has negative coordinates, and 0xFFF6 in a
// half means -10, not 65526.
template <auto F>
bool Move(CCmdTarget* t, UINT, WPARAM, LPARAM l, LRESULT*) {
    (Self<F, void(int, int)>(t)->*F)(static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)));
    return true;
}
// CPoint's LPARAM constructor keeps the sign, which is needed while the mouse is captured and
// moves left of or above the window.
template <auto F>
bool Mouse(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) {
    (Self<F, void(UINT, CPoint)>(t)->*F)(static_cast<UINT>(w), CPoint(l));
    return true;
}
// Passes the key or character, the repeat count from the low word of lParam and the flags from its
// high word.
template <auto F>
bool Key(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) {
    (Self<F, void(UINT, UINT, UINT)>(t)->*F)(static_cast<UINT>(w), LOWORD(l), HIWORD(l));
    return true;
}
// lParam is null when the window's own scroll bar is used, and the handler then gets a null
// pointer. CScrollBar is still an incomplete type here, so a static_cast would not compile; the
// reinterpret_cast relies on CScrollBar being a plain CWnd with nothing added. The position is the
// 16-bit high word of wParam.
template <auto F>
bool Scroll(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) {
    (Self<F, void(UINT, UINT, CScrollBar*)>(t)->*F)(
        LOWORD(w), HIWORD(w), reinterpret_cast<CScrollBar*>(WindowOf(reinterpret_cast<HWND>(l))));
    return true;
}
// The control handles its own scrolling, so no scroll bar pointer is passed.
template <auto F>
bool ScrollReflect(CCmdTarget* t, UINT, WPARAM w, LPARAM, LRESULT*) {
    (Self<F, void(UINT, UINT)>(t)->*F)(LOWORD(w), HIWORD(w));
    return true;
}
// wParam is the other window: the one losing focus for WM_SETFOCUS, the one gaining it for
// WM_KILLFOCUS. It can be null.
template <auto F>
bool Focus(CCmdTarget* t, UINT, WPARAM w, LPARAM, LRESULT*) {
    (Self<F, void(CWnd*)>(t)->*F)(WindowOf(reinterpret_cast<HWND>(w)));
    return true;
}
// The handler has no return value, so the thunk answers TRUE to report the item as drawn.
template <auto F>
bool DrawItem(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT* result) {
    (Self<F, void(int, LPDRAWITEMSTRUCT)>(t)->*F)(static_cast<int>(w), reinterpret_cast<LPDRAWITEMSTRUCT>(l));
    *result = TRUE;
    return true;
}
// The handler answers by filling in the structure; TRUE tells the sender it did.
template <auto F>
bool MeasureItem(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT* result) {
    (Self<F, void(int, LPMEASUREITEMSTRUCT)>(t)->*F)(static_cast<int>(w),
                                                     reinterpret_cast<LPMEASUREITEMSTRUCT>(l));
    *result = TRUE;
    return true;
}
// Subtracting 0x0132 turns the message into a small control type: 0x0133 gives 1 and 0x0138 gives
// 6. The brush is the answer, and the message counts as handled even when it is null.
template <auto F>
bool CtlColor(CCmdTarget* t, UINT message, WPARAM w, LPARAM l, LRESULT* result) {
    *result = reinterpret_cast<LRESULT>((Self<F, HBRUSH(CDC*, CWnd*, UINT)>(t)->*F)(
        TemporaryDC(reinterpret_cast<HDC>(w)), WindowOf(reinterpret_cast<HWND>(l)), message - 0x0132));
    return true;
}
// Takes off the reflection offset first, so the handler sees the same type numbers as with
// CtlColor: 0xBD33 - 0xBC00 - 0x0132 is 1.
template <auto F>
bool CtlColorReflect(CCmdTarget* t, UINT message, WPARAM w, LPARAM, LRESULT* result) {
    HBRUSH brush = (Self<F, HBRUSH(CDC*, UINT)>(t)->*F)(TemporaryDC(reinterpret_cast<HDC>(w)),
                                                        message - WM_REFLECT_BASE - 0x0132);
    *result = reinterpret_cast<LRESULT>(brush);
    return brush != nullptr;  // no brush: the parent chooses
}
// The handler's BOOL becomes the answer, nonzero meaning the background is erased. Either way the
// search ends here.
template <auto F>
bool EraseBackground(CCmdTarget* t, UINT, WPARAM w, LPARAM, LRESULT* result) {
    *result = (Self<F, BOOL(CDC*)>(t)->*F)(TemporaryDC(reinterpret_cast<HDC>(w)));
    return true;
}
// The first argument is the window under the cursor, which may be a child. The words of lParam are
// the hit-test code and the mouse message; a TRUE answer stops further cursor handling.
template <auto F>
bool SetCursor(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT* result) {
    *result =
        (Self<F, BOOL(CWnd*, UINT, UINT)>(t)->*F)(WindowOf(reinterpret_cast<HWND>(w)), LOWORD(l), HIWORD(l));
    return true;
}
// The point is in screen coordinates. A menu asked for from the keyboard arrives as (-1,-1), which
// the signed conversion preserves, so handlers must pick a place themselves then.
template <auto F>
bool ContextMenu(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) {
    (Self<F, void(CWnd*, CPoint)>(t)->*F)(WindowOf(reinterpret_cast<HWND>(w)), CPoint(l));
    return true;
}
// Win32 uses the low four bits of the command internally, so a handler must mask the value with
// 0xFFF0 before comparing it with an SC_ constant.
template <auto F>
bool SysCommand(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) {
    (Self<F, void(UINT, LPARAM)>(t)->*F)(static_cast<UINT>(w), l);
    return true;
}
// The low word of wParam is the activation state and the high word tells whether the window is
// minimised. The other window can be null.
template <auto F>
bool Activate(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) {
    (Self<F, void(UINT, CWnd*, BOOL)>(t)->*F)(LOWORD(w), WindowOf(reinterpret_cast<HWND>(l)), HIWORD(w) != 0);
    return true;
}
// The second argument is 0 when the message comes from a direct ShowWindow call.
template <auto F>
bool ShowWindow(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) {
    (Self<F, void(BOOL, UINT)>(t)->*F)(static_cast<BOOL>(w), static_cast<UINT>(l));
    return true;
}
template <auto F>
bool PowerBroadcast(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT* result) {
    *result = (Self<F, UINT(UINT, LPARAM)>(t)->*F)(static_cast<UINT>(w), l);
    return true;
}
// The sender's data is valid just during this call; a handler that needs it later must copy it.
template <auto F>
bool CopyData(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT* result) {
    *result = (Self<F, BOOL(CWnd*, COPYDATASTRUCT*)>(t)->*F)(WindowOf(reinterpret_cast<HWND>(w)),
                                                             reinterpret_cast<COPYDATASTRUCT*>(l));
    return true;
}
// The low word of lParam is the menu's position in its parent, and a nonzero high word marks the
// window's system menu.
template <auto F>
bool InitMenuPopup(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) {
    (Self<F, void(CMenu*, UINT, BOOL)>(t)->*F)(TemporaryMenu(reinterpret_cast<HMENU>(w)), LOWORD(l),
                                               HIWORD(l) != 0);
    return true;
}
// The wheel distance is signed: 0xFF88 in the high word is -120, one notch towards the user. The
// point is in screen coordinates, unlike that of the other mouse messages.
template <auto F>
bool MouseWheel(CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT* result) {
    *result =
        (Self<F, BOOL(UINT, short, CPoint)>(t)->*F)(LOWORD(w), static_cast<short>(HIWORD(w)), CPoint(l));
    return true;
}

}  // namespace afx

// Commands and control notifications.
#define ON_COMMAND(id, memberFxn) {WM_COMMAND, 0, (id), (id), nullptr, &afx::Void<&ThisClass::memberFxn>},
// idLast belongs to the range, and the handler receives the id. The macros end in a comma, so
// entries are listed without separators.
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
    {WM_COMMAND, 0, (id), (idLast), nullptr, &afx::CommandRange<&ThisClass::memberFxn>},
// The handler takes no arguments. Use the range form when it must know which control sent the
// code.
#define ON_CONTROL(code, id, memberFxn) \
    {WM_COMMAND, static_cast<UINT>(code), (id), (id), nullptr, &afx::Void<&ThisClass::memberFxn>},
#define ON_CONTROL_RANGE(code, id, idLast, memberFxn) \
    {WM_COMMAND, static_cast<UINT>(code), (id), (idLast), nullptr, &afx::CommandRange<&ThisClass::memberFxn>},
// BN_CLICKED is 0 in Win32, the code ON_COMMAND stores too, so both macros build the same entry
// for a given id and handler.
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
// Common-control codes are negative numbers in Win32. The cast stores them as unsigned, so -2 is
// kept as 0xFFFFFFFE and must be compared as a UINT.
#define ON_NOTIFY(code, id, memberFxn) \
    {WM_NOTIFY, static_cast<UINT>(code), (id), (id), nullptr, &afx::Notify<&ThisClass::memberFxn>},
#define ON_NOTIFY_RANGE(code, id, idLast, memberFxn) \
    {WM_NOTIFY, static_cast<UINT>(code), (id), (idLast), nullptr, &afx::NotifyRange<&ThisClass::memberFxn>},
#define ON_NOTIFY_EX(code, id, memberFxn) \
    {WM_NOTIFY, static_cast<UINT>(code), (id), (id), nullptr, &afx::NotifyEx<&ThisClass::memberFxn>},
// Shares NotifyEx with the single-id form, because that thunk reads the id from the header.
#define ON_NOTIFY_EX_RANGE(code, id, idLast, memberFxn) \
    {WM_NOTIFY, static_cast<UINT>(code), (id), (idLast), nullptr, &afx::NotifyEx<&ThisClass::memberFxn>},

// Reflected to the control's own object.
#define ON_CONTROL_REFLECT(code, memberFxn)                                         \
    {WM_REFLECT_BASE + WM_COMMAND,     static_cast<UINT>(code), 0, 0xFFFF, nullptr, \
     &afx::Void<&ThisClass::memberFxn>},
// The range 0 to 0xFFFF accepts whatever id the control was given, since the entry sits in the
// control's own map.
#define ON_CONTROL_REFLECT_EX(code, memberFxn)                                          \
    {WM_REFLECT_BASE + WM_COMMAND,         static_cast<UINT>(code), 0, 0xFFFF, nullptr, \
     &afx::VoidBool<&ThisClass::memberFxn>},
#define ON_NOTIFY_REFLECT(code, memberFxn)                                            \
    {WM_REFLECT_BASE + WM_NOTIFY,        static_cast<UINT>(code), 0, 0xFFFF, nullptr, \
     &afx::Notify<&ThisClass::memberFxn>},
#define ON_NOTIFY_REFLECT_EX(code, memberFxn) \
    {WM_REFLECT_BASE + WM_NOTIFY,             \
     static_cast<UINT>(code),                 \
     0,                                       \
     0xFFFF,                                  \
     nullptr,                                 \
     &afx::NotifyReflectEx<&ThisClass::memberFxn>},
// The handler's name is fixed: the class must have a member HScroll(UINT, UINT), and VScroll for
// the macro below.
#define ON_WM_HSCROLL_REFLECT() \
    {WM_REFLECT_BASE + WM_HSCROLL, 0, 0, 0, nullptr, &afx::ScrollReflect<&ThisClass::HScroll>},
#define ON_WM_VSCROLL_REFLECT() \
    {WM_REFLECT_BASE + WM_VSCROLL, 0, 0, 0, nullptr, &afx::ScrollReflect<&ThisClass::VScroll>},
// Expands to four rows that share the one handler CtlColor(CDC*, UINT), whose second argument
// tells which message came. A null brush from it leaves the choice to the parent.
#define ON_WM_CTLCOLOR_REFLECT()                                                                   \
    {WM_REFLECT_BASE + 0x0133, 0, 0, 0, nullptr, &afx::CtlColorReflect<&ThisClass::CtlColor>},     \
        {WM_REFLECT_BASE + 0x0134, 0, 0, 0, nullptr, &afx::CtlColorReflect<&ThisClass::CtlColor>}, \
        {WM_REFLECT_BASE + 0x0135, 0, 0, 0, nullptr, &afx::CtlColorReflect<&ThisClass::CtlColor>}, \
        {WM_REFLECT_BASE + 0x0138, 0, 0, 0, nullptr, &afx::CtlColorReflect<&ThisClass::CtlColor>},

// Window messages.
#define ON_MESSAGE(message, memberFxn) {(message), 0, 0, 0, nullptr, &afx::Message<&ThisClass::memberFxn>},
// A registered message gets its number at run time, too late for a constexpr table. The row
// therefore stores the variable's address, which is constant, under the common number 0xC000; the
// variable must have static storage and be set before messages arrive.
#define ON_REGISTERED_MESSAGE(variable, memberFxn) \
    {0xC000, 0, 0, 0, &(variable), &afx::Message<&ThisClass::memberFxn>},
// The ON_WM_ macros below fix both the handler's name and its thunk, so the thunk decides the
// signature a class must declare. Id and code play no part and stay 0.
#define AFX_WM_ENTRY_(message, thunk, memberFxn) \
    {(message), 0, 0, 0, nullptr, &afx::thunk<&ThisClass::memberFxn>},
#define ON_WM_CREATE() AFX_WM_ENTRY_(WM_CREATE, Create, OnCreate)
#define ON_WM_DESTROY() AFX_WM_ENTRY_(WM_DESTROY, Void, OnDestroy)
#define ON_WM_CLOSE() AFX_WM_ENTRY_(WM_CLOSE, Void, OnClose)
// OnPaint gets no device context. It must make a CPaintDC or call the default, because in Win32 an
// area that is not validated brings WM_PAINT back again and again.
#define ON_WM_PAINT() AFX_WM_ENTRY_(WM_PAINT, Void, OnPaint)
#define ON_WM_TIMER() AFX_WM_ENTRY_(WM_TIMER, Timer, OnTimer)
#define ON_WM_SIZE() AFX_WM_ENTRY_(WM_SIZE, Size, OnSize)
#define ON_WM_MOVE() AFX_WM_ENTRY_(WM_MOVE, Move, OnMove)
#define ON_WM_LBUTTONDOWN() AFX_WM_ENTRY_(WM_LBUTTONDOWN, Mouse, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_WM_ENTRY_(WM_LBUTTONUP, Mouse, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_WM_ENTRY_(WM_LBUTTONDBLCLK, Mouse, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_WM_ENTRY_(WM_RBUTTONDOWN, Mouse, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_WM_ENTRY_(WM_RBUTTONUP, Mouse, OnRButtonUp)
#define ON_WM_MOUSEMOVE() AFX_WM_ENTRY_(WM_MOUSEMOVE, Mouse, OnMouseMove)
#define ON_WM_MOUSEWHEEL() AFX_WM_ENTRY_(WM_MOUSEWHEEL, MouseWheel, OnMouseWheel)
#define ON_WM_KEYDOWN() AFX_WM_ENTRY_(WM_KEYDOWN, Key, OnKeyDown)
#define ON_WM_KEYUP() AFX_WM_ENTRY_(WM_KEYUP, Key, OnKeyUp)
#define ON_WM_CHAR() AFX_WM_ENTRY_(WM_CHAR, Key, OnChar)
#define ON_WM_HSCROLL() AFX_WM_ENTRY_(WM_HSCROLL, Scroll, OnHScroll)
#define ON_WM_VSCROLL() AFX_WM_ENTRY_(WM_VSCROLL, Scroll, OnVScroll)
#define ON_WM_SETFOCUS() AFX_WM_ENTRY_(WM_SETFOCUS, Focus, OnSetFocus)
#define ON_WM_KILLFOCUS() AFX_WM_ENTRY_(WM_KILLFOCUS, Focus, OnKillFocus)
#define ON_WM_DRAWITEM() AFX_WM_ENTRY_(WM_DRAWITEM, DrawItem, OnDrawItem)
#define ON_WM_MEASUREITEM() AFX_WM_ENTRY_(WM_MEASUREITEM, MeasureItem, OnMeasureItem)
#define ON_WM_ERASEBKGND() AFX_WM_ENTRY_(WM_ERASEBKGND, EraseBackground, OnEraseBkgnd)
#define ON_WM_SETCURSOR() AFX_WM_ENTRY_(WM_SETCURSOR, SetCursor, OnSetCursor)
#define ON_WM_CONTEXTMENU() AFX_WM_ENTRY_(WM_CONTEXTMENU, ContextMenu, OnContextMenu)
#define ON_WM_SYSCOMMAND() AFX_WM_ENTRY_(WM_SYSCOMMAND, SysCommand, OnSysCommand)
#define ON_WM_ACTIVATE() AFX_WM_ENTRY_(WM_ACTIVATE, Activate, OnActivate)
#define ON_WM_SHOWWINDOW() AFX_WM_ENTRY_(WM_SHOWWINDOW, ShowWindow, OnShowWindow)
#define ON_WM_POWERBROADCAST() AFX_WM_ENTRY_(WM_POWERBROADCAST, PowerBroadcast, OnPowerBroadcast)
#define ON_WM_COPYDATA() AFX_WM_ENTRY_(WM_COPYDATA, CopyData, OnCopyData)
#define ON_WM_INITMENUPOPUP() AFX_WM_ENTRY_(WM_INITMENUPOPUP, InitMenuPopup, OnInitMenuPopup)
#define ON_WM_NCDESTROY() AFX_WM_ENTRY_(WM_NCDESTROY, Void, OnNcDestroy)
// Five rows share one OnCtlColor. They include 0x0136, which the reflected macro does not have.
#define ON_WM_CTLCOLOR()                                                    \
    {0x0133, 0, 0, 0, nullptr, &afx::CtlColor<&ThisClass::OnCtlColor>},     \
        {0x0134, 0, 0, 0, nullptr, &afx::CtlColor<&ThisClass::OnCtlColor>}, \
        {0x0135, 0, 0, 0, nullptr, &afx::CtlColor<&ThisClass::OnCtlColor>}, \
        {0x0136, 0, 0, 0, nullptr, &afx::CtlColor<&ThisClass::OnCtlColor>}, \
        {0x0138, 0, 0, 0, nullptr, &afx::CtlColor<&ThisClass::OnCtlColor>},

// ---------------------------------------------------------------------------------------------------------
// Command targets, threads and the application object.

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)

  public:
    // The message-map walk: own table in order, then the base's. True when a handler took the message.
    BOOL DispatchMapped(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // A command from a menu, accelerator or control (nCode: the notification code).
    virtual BOOL OnCmdMsg(UINT id, int code, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // An event of a hosted control: the event-sink map walk (afxdisp.h). True when a handler took it.
    BOOL OnEvent(UINT controlId, LONG dispid, DISPPARAMS* params);

  protected:
    // The start of both chains. Derived classes declare static functions of the same names, which
    // hide these, and the virtual ones pick the table of the object's real class.
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_EVENTSINKMAP* GetThisEventSinkMap();
    virtual const AFX_EVENTSINKMAP* GetEventSinkMap() const;
};

class CWinThread : public CCmdTarget {
  public:
    CWnd* m_pMainWnd = nullptr;
    // Must be overridden to do anything: the default FALSE ends the program's run without entering
    // the message loop.
    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return 0; }
    // The message loop: every message goes through PreTranslateMessage (the walk from its window up to the
    // main window, then the thread's own) before it is dispatched; OnIdle runs when the queue is empty.
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL OnIdle(LONG count);
};

// One application object per program: a simulated program of a test system has its own, found by its
// process id, so several programs can share one test process.
class CWinApp : public CWinThread {
  public:
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    const char* m_pszAppName = nullptr;  // the executable's base name unless given
    const char* m_pszExeName = nullptr;
    HINSTANCE m_hInstance = nullptr;
    const char* m_lpCmdLine = "";
    int m_nCmdShow = SW_SHOWNORMAL;

    // The whole run of the program: InitInstance, then Run when it returns TRUE, then ExitInstance.
    int RunApplication();

    // Icons and cursors of the resource module (shared handles), and the system's.
    HICON LoadIcon(UINT id) const;
    HICON LoadIcon(const char* name) const;
    HCURSOR LoadCursor(UINT id) const;
    HCURSOR LoadCursor(const char* name) const;
    HICON LoadStandardIcon(const char* name) const;
    HCURSOR LoadStandardCursor(const char* name) const;

  private:
    // These two functions are friends because the resource module is kept in a private member of
    // the application object.
    friend HINSTANCE AfxGetResourceHandle();
    friend void AfxSetResourceHandle(HINSTANCE);
    std::string appName_;
    std::string exeName_;
    std::string commandLine_;
    HINSTANCE resources_ = nullptr;
    DWORD processId_ = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE resources);
const char* AfxGetAppName();
// The two forms differ in the first argument: text, or the id of a string resource. A literal 0
// would be ambiguous, as it converts equally well to a pointer and to UINT.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT textId, UINT type = MB_OK, UINT helpId = 0);
void AfxEnableControlContainer();
// The window procedure of every window with an object: it routes to the object's WindowProc.
LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The class AfxWnd registered for the calling module: windows made with it reach their object from their
// first message on.
const char* AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                                HICON icon = nullptr);

// ---------------------------------------------------------------------------------------------------------
// Windows.

class CWnd : public CCmdTarget {
    DECLARE_DYNCREATE(CWnd)

  public:
    CWnd();
    // Destroys a window still attached (its object is going).
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    // Lets the object stand for its handle in Win32 calls. It reads the member directly, as
    // GetSafeHwnd does, so both need a real object and not a null pointer.
    operator HWND() const { return m_hWnd; }  // NOLINT
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The handle map: a window's permanent object, or a temporary one owned by the calling thread.
    static CWnd* FromHandle(HWND hwnd);
    static CWnd* FromHandlePermanent(HWND hwnd);
    // The COM object of a control hosted from a dialog template (no reference added); null for others.
    IUnknown* GetControlUnknown() const;
    BOOL Attach(HWND hwnd);
    HWND Detach();
    // Routes the window's messages to this object (its previous procedure becomes the default one).
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    virtual BOOL CreateEx(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                          const RECT& rect, CWnd* parent, UINT id, LPVOID param = nullptr);
    virtual BOOL Create(const char* className, const char* windowName, DWORD style, const RECT& rect,
                        CWnd* parent, UINT id);
    virtual BOOL DestroyWindow();

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Empty by default, so the object is not deleted with its window. A class whose objects have
    // no other owner has to override this.
    virtual void PostNcDestroy() {}
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // A message from this control to its parent, offered here first; true when handled.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The tool under `point` for tool tips: its id, or -1 (fills `info` when given).
    virtual INT_PTR OnToolHitTest(CPoint point, TOOLINFOA* info) const;
    // The current message's default handling.
    LRESULT Default();

    // Handlers whose default is the window's own procedure.
    afx_msg void OnPaint() { Default(); }
    // The arguments are dropped: Default() works on the message being handled, so a derived
    // handler that passes changed values to these base versions changes nothing.
    afx_msg void OnTimer(UINT_PTR) { Default(); }
    afx_msg void OnDestroy() { Default(); }
    afx_msg void OnClose() { Default(); }
    afx_msg void OnSize(UINT, int, int) { Default(); }
    afx_msg void OnNcDestroy();

    // Window functions.
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    // FromHandle may answer with a temporary object, so use the pointer at once and do not store
    // it. DDX_Control or SubclassDlgItem ties a lasting object to a control.
    CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    void SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
        ::MoveWindow(m_hWnd, x, y, width, height, repaint);
    }
    // Turns corners into a size: {10, 20, 110, 70} moves the window to (10,20) with 100 by 50.
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE) {
        MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
    }
    // A null `after` becomes a null handle, which Win32 reads as the top of the Z order. Add
    // SWP_NOZORDER to leave the order alone.
    BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
        return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
    }
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
    void ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }
    void ScreenToClient(LPRECT rect) const;
    void ClientToScreen(LPPOINT point) const { ::ClientToScreen(m_hWnd, point); }
    void ClientToScreen(LPRECT rect) const;
    // A null rectangle marks the whole client area. Painting waits for the next WM_PAINT;
    // UpdateWindow asks for it right away.
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    // Without `proc` the timer arrives as WM_TIMER and reaches OnTimer through the map. Setting an
    // id that is already running on this window replaces that timer.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) {
        return ::SetTimer(m_hWnd, id, elapse, proc);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    // Returns after the window has handled the message, so pointers to local data may be passed.
    // PostMessage below returns at once, so what its parameters point to must still exist when the
    // message is handled.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::PostMessageA(m_hWnd, message, wParam, lParam);
    }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
    // The cast makes the signed value unsigned, so that tests of the top style bit, WS_POPUP,
    // behave as expected.
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    // The control borrows the font handle. Since a CFont deletes its handle when destroyed, it has
    // to live as long as the control uses it. Null selects the system font.
    void SetFont(CFont* font, BOOL redraw = TRUE) {
        SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
    }
    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);
    void SetDlgItemText(int id, const char* text) { ::SetDlgItemTextA(m_hWnd, id, text); }
    int GetDlgItemText(int id, CString& text) const;
    // With isSigned the same bits are shown as a signed number: 0xFFFFFFFF appears as -1, and as
    // 4294967295 without it.
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE) {
        ::SetDlgItemInt(m_hWnd, id, value, isSigned);
    }
    // 0 is the answer for a real zero as well as for text that is not a number; pass `translated`
    // to tell them apart.
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const {
        return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
    }
    void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
    UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // Empty here. A dialog overrides it with a list of DDX_ and DDV_ calls, and that one list
    // serves both loading the controls and saving them.
    virtual void DoDataExchange(CDataExchange*) {}

  protected:
    // Hides CCmdTarget's function of the same name, so a map whose base is CWnd links to CWnd's
    // table.
    static const AFX_MSGMAP* GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override;
    WNDPROC m_pfnSuper = nullptr;  // the procedure the window had before it was subclassed
};

// ---------------------------------------------------------------------------------------------------------
// Dialogs.

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)

  public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    explicit CDialog(const char* templateName, CWnd* parent = nullptr);

    // Runs the dialog modally from its template in the resource handle (or the module given by
    // SetTemplateModule); -1 when the template is missing or cannot be made.
    virtual INT_PTR DoModal();
    // Modeless (or a child, when its template says WS_CHILD).
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    // Following the WM_INITDIALOG convention, TRUE lets the system set the focus to the first
    // control and FALSE says the handler has set it.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    // The value becomes DoModal's answer. Avoid -1, which DoModal also gives for a template that
    // could not be used.
    void EndDialog(int result);
    void SetTemplateModule(HINSTANCE module) { module_ = module; }
    // A template in memory instead of a resource (valid until DoModal returns).
    BOOL InitModalIndirect(const void* dialogTemplate, CWnd* parent = nullptr) {
        // Keeps the pointer, not a copy. Null is stored as well and replaces an earlier template;
        // the return value tests just for null and says nothing about the template's contents.
        indirect_ = dialogTemplate;
        m_pParentWnd = parent;
        return dialogTemplate != nullptr;
    }
    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void GotoDlgCtrl(CWnd* control);
    BOOL PreTranslateMessage(MSG* msg) override;

    UINT m_nIDHelp = 0;
    const char* m_lpszTemplateName = nullptr;
    CWnd* m_pParentWnd = nullptr;

  protected:
    // Static because Win32 calls it as a plain function, without an object; the dialog has to be
    // found from `hwnd`.
    static INT_PTR DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

  private:
    HINSTANCE module_ = nullptr;
    const void* indirect_ = nullptr;
};

// ---------------------------------------------------------------------------------------------------------
// Data exchange between a dialog's controls and its members.

class CDataExchange {
  public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    // The direction of the exchange: nonzero copies controls into members and checks them, zero
    // copies members into controls.
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    HWND PrepareCtrl(int id);
    // Edit controls get no extra preparation here.
    HWND PrepareEditCtrl(int id) { return PrepareCtrl(id); }
    // Reports a bad value (a message box naming it) and ends the exchange.
    [[noreturn]] void Fail();

  private:
    HWND lastControl_ = nullptr;
};

// Thrown by CDataExchange::Fail and caught by UpdateData, which then returns FALSE.
struct CUserException {};

// The overload is chosen by the member's type. The reference is not const, so the type must be one
// listed here: a short or float member does not compile.
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Text(CDataExchange* dx, int id, long& value);
void DDX_Text(CDataExchange* dx, int id, double& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
void DDX_Radio(CDataExchange* dx, int id, int& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_CBString(CDataExchange* dx, int id, CString& value);
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// The checks receive the value already exchanged and cannot change it, so each belongs after the
// DDX_ call for the same member.
void DDV_MinMaxInt(CDataExchange* dx, int value, int minimum, int maximum);
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maximum);

// ---------------------------------------------------------------------------------------------------------
// Standard controls: objects over a window of the control's class (made by Create, or taken over from a
// dialog by DDX_Control / SubclassDlgItem).

class CButton : public CWnd {
  public:
    // Hides the general Create and calls it by its qualified name with the window class filled in.
    // The other controls' Create functions do the same.
    BOOL Create(const char* caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
        return CWnd::Create("Button", caption, style, rect, parent, id);
    }
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
};

class CEdit : public CWnd {
  public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
        return CWnd::Create("Edit", "", style, rect, parent, id);
    }
    // Limits what the user can type; text set by the program may be longer.
    void SetLimitText(UINT limit) { SendMessage(EM_LIMITTEXT, limit); }
    // Positions count from 0 and `end` is not included. (0, -1) selects the whole text, and a
    // start of -1 removes the selection.
    void SetSel(int start, int end) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
};

class CStatic : public CWnd {
  public:
    // Labels that share the default id cannot be told apart by GetDlgItem or by a message-map
    // entry; give an id to one that must be found.
    BOOL Create(const char* text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF) {
        return CWnd::Create("Static", text, style, rect, parent, id);
    }
};

class CComboBox : public CWnd {
  public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
        return CWnd::Create("ComboBox", "", style, rect, parent, id);
    }
    // Returns the new item's index, or a negative value on failure. In a sorted list the item may
    // land anywhere, so use this index for SetItemData instead of counting.
    int AddString(const char* text) {
        return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
    }
    // Places the item at `index` even in a sorted list; -1 appends it.
    int InsertString(int index, const char* text) {
        return static_cast<int>(
            SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
    }
    // Drops the items and their data values, but does not free what those values point to.
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    // -1 means nothing is selected.
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    // -1 clears the selection. Changing it from code sends no CBN_SELCHANGE, so a handler that
    // must run has to be called directly.
    int SetCurSel(int index) {
        return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index)));
    }
    // Failure comes back as -1, which reads as a value with all bits set; do not store that value
    // as data if the two must be told apart.
    DWORD_PTR GetItemData(int index) const {
        return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
    }
    int SetItemData(int index, DWORD_PTR data) {
        return static_cast<int>(
            SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
    }
};

// Must stay free of data and further bases: the Scroll thunk treats a plain CWnd pointer as a
// CScrollBar.
class CScrollBar : public CWnd {};

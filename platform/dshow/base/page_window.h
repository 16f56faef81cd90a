#pragma once
// The window calls of the base property page, kept in a file of their own: the window layer's records and
// the COM layer's share names, so no file includes both.

#include <string>

#include "platform/win32/windows.h"

struct DLGTEMPLATE;

namespace dshow::page_window {

using DialogProc = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// A modeless dialog from the template, child of parent; none when it cannot be made.
HWND Create(const DLGTEMPLATE* tmpl, HWND parent, DialogProc proc, LPARAM param);
// The size in pixels a dialog from the template has; false when none can be made.
bool Measure(const DLGTEMPLATE* tmpl, LONG* width, LONG* height);
// The same from a module's own dialog resource and string table, read no further than each resource.
HWND CreateFromModule(HMODULE module, int dialogId, HWND parent, DialogProc proc, LPARAM param);
bool MeasureInModule(HMODULE module, int dialogId, LONG* width, LONG* height);
std::wstring StringInModule(HMODULE module, int stringId);
// The module that holds the code calling it: a plug-in's, or the program's.
HMODULE ThisModule();
void Destroy(HWND dialog);
void Place(HWND dialog, LONG left, LONG top, LONG width, LONG height);
void Show(HWND dialog, int command);
// The value the page keeps with its dialog (the page itself).
void SetOwnerData(HWND dialog, LPARAM value);
LPARAM OwnerData(HWND dialog);

inline constexpr UINT kInitDialog = 0x0110;  // WM_INITDIALOG
inline constexpr int kHide = 0;              // SW_HIDE
inline constexpr int kShowNormal = 1;        // SW_SHOWNORMAL
inline constexpr int kShow = 5;              // SW_SHOW

}  // namespace dshow::page_window

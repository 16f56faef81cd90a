#pragma once
// The window side of the property page tests, apart from the page's own file (the window layer's records
// and the COM layer's share names): a test desktop, the page's dialog and what the user does in it.

#include <functional>
#include <string>

#include "platform/win32/windows.h"

struct DLGTEMPLATE;

namespace page_test {

inline constexpr UINT kCommand = 0x0111;     // WM_COMMAND
inline constexpr WORD kEditChange = 0x0300;  // EN_CHANGE
inline constexpr int kEdit = 1000;

// Runs body on the UI thread of a program on a fresh test desktop, to its end; false when it did not end.
bool RunOnDesktop(const std::function<void()>& body);
// A 250 x 140 child dialog with a label and edit box kEdit; a visible frame for it.
const DLGTEMPLATE* PageDialog();
HWND MakeFrame();
HWND FirstChild(HWND window);
HWND Parent(HWND window);
bool Visible(HWND window);
bool Alive(HWND window);
LONG Width(HWND window);
void Destroy(HWND window);
void SetText(HWND dialog, int id, const std::string& text);
std::string Text(HWND dialog, int id);
// Types into the box: its text changes and the box tells its dialog.
void UserEdits(HWND dialog, int id, const std::string& text);

}  // namespace page_test

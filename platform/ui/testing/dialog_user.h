#pragma once
// A user working a dialog's controls, for a script's Do step: input queued to the dialog's thread (clicks at
// a control's centre, typed characters, arrow keys), so the controls and the dialog see what a user makes.
// The input is handled once the step returns to the dialog's loop.

#include <string>

#include "platform/ui/winuser.h"

namespace ui::testing {

class Dlg {
  public:
    // A click at the centre of the control.
    static bool Click(HWND dialog, int id);
    // Focuses the edit with its whole text chosen, as Tab does, and types over it.
    static bool Type(HWND dialog, int id, const std::string& text);
    // Clicks a check box or radio button when it does not show the wanted state now (input already queued
    // is not counted).
    static bool Check(HWND dialog, int id, bool checked = true);
    // Chooses the entry with this text in a combo box (by arrow keys), list view (by a click on its row),
    // tree view (by a click on the first item with that text) or tab control (by a click on its tab).
    static bool Select(HWND dialog, int id, const std::string& text);
};

}  // namespace ui::testing

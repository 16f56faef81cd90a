#pragma once
// Menus and dialogs from template bytes of a known size (a module's resources); nothing past `size` is read
// and a template that runs past it is refused.

#include <cstddef>

#include "platform/ui/winuser.h"

namespace ui::detail {

HMENU LoadMenuTemplate(const void* menuTemplate, std::size_t size);
HWND CreateDialogFromTemplate(const void* dialogTemplate, std::size_t size, HWND owner, DLGPROC proc,
                              LPARAM param);
// The modal loop of a created dialog until EndDialog; destroys it and returns the result.
INT_PTR RunDialog(HWND dialog, HWND owner);

}  // namespace ui::detail

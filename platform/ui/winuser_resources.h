#pragma once
// Menus, dialogs and bitmaps from a module's resources (included by winuser.h). A null instance is the
// program. Missing resources fail with the resource layer's error (DialogBoxParam: -1); a damaged template is
// refused, logged, and never read past its end.

extern "C" {

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);
// A module's accelerator table as a new table the caller destroys with DestroyAcceleratorTable.
HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name);

}  // extern "C"

#define LoadMenu LoadMenuA
#define CreateDialogParam CreateDialogParamA
#define DialogBoxParam DialogBoxParamA
#define CreateDialog(instance, name, owner, proc) CreateDialogParamA(instance, name, owner, proc, 0)
#define DialogBox(instance, name, owner, proc) DialogBoxParamA(instance, name, owner, proc, 0)
#define LoadBitmap LoadBitmapA
#define LoadAccelerators LoadAcceleratorsA

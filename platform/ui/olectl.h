#pragma once
// The property frame (library vemba_shell): a modal dialog with a tab per property page, OK, Cancel and
// Apply, over the objects the pages edit.

#include "platform/com/property_page.h"
#include "platform/ui/winuser.h"

extern "C" {

// Pages are made from their class ids in order; each is activated the first time its tab is chosen. Apply is
// enabled once a page reports itself dirty and applies the dirty pages; OK applies them too and closes.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const CLSID* pages, LCID locale,
                               DWORD reserved, void* reserved2);

}  // extern "C"

// Menus, dialogs and bitmaps loaded by name from a module's resources.

#include <cstring>
#include <limits>

#include "platform/ui/desktop_state.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/resource_templates.h"
#include "platform/ui/wingdi.h"

namespace ui::detail {
namespace {

constexpr DWORD kInitialiseBits = 4;  // CreateDIBitmap's CBM_INIT

struct ResourceBytes {
    const void* data = nullptr;
    std::size_t size = 0;
};

std::optional<ResourceBytes> FindBytes(HINSTANCE instance, LPCSTR name, LPCSTR type) {
    HRSRC found = FindResourceA(instance, name, type);
    if (!found) {
        return std::nullopt;  // the resource layer set the error
    }
    return ResourceBytes{LockResource(LoadResource(instance, found)), SizeofResource(instance, found)};
}

// A packed DIB: header, colour table, rows. Checked against its size before the drawing layer sees it.
bool PackedDibFits(const ResourceBytes& dib, std::size_t* bitsOffset) {
    BITMAPINFOHEADER header{};
    if (dib.size < sizeof header) {
        return false;
    }
    std::memcpy(&header, dib.data, sizeof header);
    const WORD bits = header.biBitCount;
    const bool knownDepth = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (header.biSize < sizeof header || header.biSize > dib.size || !knownDepth || header.biWidth <= 0 ||
        header.biWidth > 16384 || header.biHeight == 0 || header.biHeight < -16384 ||
        header.biHeight > 16384 || (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS)) {
        return false;
    }
    std::size_t colours = header.biClrUsed ? header.biClrUsed : (bits <= 8 ? std::size_t{1} << bits : 0);
    if (bits <= 8 && colours > (std::size_t{1} << bits)) {
        return false;
    }
    std::size_t table = colours * sizeof(RGBQUAD) + (header.biCompression == BI_BITFIELDS ? 12 : 0);
    std::size_t stride = ((static_cast<std::size_t>(header.biWidth) * bits + 31) / 32) * 4;
    std::size_t rows = static_cast<std::size_t>(header.biHeight < 0 ? -header.biHeight : header.biHeight);
    *bitsOffset = header.biSize + table;
    return *bitsOffset <= dib.size && stride * rows <= dib.size - *bitsOffset;
}

// Scripts and logs name a dialog by its template's resource id.
void RememberTemplate(HWND dialog, LPCSTR name) {
    if (!dialog || !IS_INTRESOURCE(name)) {
        return;
    }
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    if (auto w = d.Find(dialog); w && w->dialog) {
        w->dialog->templateId = LOWORD(reinterpret_cast<ULONG_PTR>(name));
    }
}

}  // namespace
}  // namespace ui::detail

using namespace ui::detail;

extern "C" {

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
    auto bytes = FindBytes(instance, name, RT_MENU);
    if (!bytes) {
        return nullptr;
    }
    HMENU menu = LoadMenuTemplate(bytes->data, bytes->size);
    if (!menu) {
        Log("menu resource refused: it runs past its end");
    }
    return menu;
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    auto bytes = FindBytes(instance, name, RT_DIALOG);
    if (!bytes) {
        return nullptr;
    }
    HWND dialog = CreateDialogFromTemplate(bytes->data, bytes->size, owner, proc, param);
    RememberTemplate(dialog, name);
    return dialog;
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    auto bytes = FindBytes(instance, name, RT_DIALOG);
    if (!bytes) {
        return -1;
    }
    if (!ModalDepthAllows("dialog box")) {
        return -1;
    }
    if (owner && IsWindow(owner)) {
        owner = GetAncestor(owner, GA_ROOT);
    }
    HWND dialog = CreateDialogFromTemplate(bytes->data, bytes->size, owner, proc, param);
    if (!dialog) {
        return -1;
    }
    RememberTemplate(dialog, name);
    return RunDialog(dialog, owner);
}

HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
    auto bytes = FindBytes(instance, name, RT_BITMAP);
    if (!bytes) {
        return nullptr;
    }
    std::size_t bitsOffset = 0;
    if (!PackedDibFits(*bytes, &bitsOffset)) {
        Log("bitmap resource refused: its header or rows do not fit its %zu bytes", bytes->size);
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const auto* info = static_cast<const BITMAPINFO*>(bytes->data);
    return CreateDIBitmap(nullptr, &info->bmiHeader, kInitialiseBits,
                          static_cast<const unsigned char*>(bytes->data) + bitsOffset, info, DIB_RGB_COLORS);
}

}  // extern "C"

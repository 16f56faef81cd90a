// Menus, dialogs and bitmaps loaded by name from a module's resources.

#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <tuple>
#include <vector>

#include "platform/ui/desktop_state.h"
#include "platform/ui/gdi/icons.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/resource_templates.h"
#include "platform/ui/wingdi.h"

namespace ui::detail {
namespace {

constexpr DWORD kInitialiseBits = 4;  // CreateDIBitmap's CBM_INIT

// A view into the module's resource; nothing here frees it.
struct ResourceBytes {
    const void* data = nullptr;
    std::size_t size = 0;
};

// Shared by every resource loader below. An empty result means the resource wasn't found, and
// callers return without touching the error already set.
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
    // Copied because the bytes may not be aligned for the struct: BitmapFromFile passes a pointer
    // 14 bytes into its buffer.
    std::memcpy(&header, dib.data, sizeof header);
    const WORD bits = header.biBitCount;
    const bool knownDepth = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    // The bounds on width and height also keep the arithmetic below small: at most 65536 bytes a
    // row times 16384 rows, and a height that can be negated without overflow.
    if (header.biSize < sizeof header || header.biSize > dib.size || !knownDepth || header.biWidth <= 0 ||
        header.biWidth > 16384 || header.biHeight == 0 || header.biHeight < -16384 ||
        header.biHeight > 16384 || (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS)) {
        return false;
    }
    // A zero biClrUsed means the full table for palette depths: 256 entries at 8 bits, 2 at 1 bit,
    // none above 8 bits.
    std::size_t colours = header.biClrUsed ? header.biClrUsed : (bits <= 8 ? std::size_t{1} << bits : 0);
    if (bits <= 8 && colours > (std::size_t{1} << bits)) {
        return false;
    }
    // BI_BITFIELDS puts three 4-byte channel masks ahead of the rows.
    std::size_t table = colours * sizeof(RGBQUAD) + (header.biCompression == BI_BITFIELDS ? 12 : 0);
    // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so 12
    // bytes.
    std::size_t stride = ((static_cast<std::size_t>(header.biWidth) * bits + 31) / 32) * 4;
    // A negative height marks top-down rows; only the count matters here.
    std::size_t rows = static_cast<std::size_t>(header.biHeight < 0 ? -header.biHeight : header.biHeight);
    *bitsOffset = header.biSize + table;
    // The offset is compared first so the subtraction can't wrap. A 10 by 10 image at 8 bits with
    // a 40-byte header starts its rows at 40 + 1024 = 1064 and needs 12 * 10 = 120 more, 1184
    // bytes in all.
    return *bitsOffset <= dib.size && stride * rows <= dib.size - *bitsOffset;
}

// Caps what a file can make ReadWholeFile allocate: 16 MiB.
constexpr std::size_t kMaxImageFile = 16u << 20;

// The bytes of a checked DIB header's rows.
std::size_t RowBytes(const BITMAPINFOHEADER& h) {
    // Valid only for a header PackedDibFits accepted, as the size isn't bounded again here.
    const std::size_t stride = ((static_cast<std::size_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    return stride * static_cast<std::size_t>(h.biHeight < 0 ? -static_cast<long>(h.biHeight) : h.biHeight);
}

// A whole file through the file layer (its paths are the programs' own); null with the error set.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(LPCSTR path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> out;
    LARGE_INTEGER size{};
    // The size limit is checked before allocating, and it makes the narrowing to DWORD lossless.
    if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
        static_cast<std::uint64_t>(size.QuadPart) <= kMaxImageFile) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        // A short read counts as failure, so callers never parse a buffer with an unread, zeroed
        // tail.
        if (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
            read == bytes.size()) {
            out = std::move(bytes);
        }
    } else {
        SetLastError(ERROR_INVALID_DATA);
    }
    CloseHandle(file);
    return out;
}

// Puts the value together from little-endian bytes, so it works at any alignment: 34 12 gives
// 0x1234. The caller must have checked that two bytes are there.
WORD Word(const std::uint8_t* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
DWORD Dword(const std::uint8_t* p) {
    // Each byte is widened to DWORD before shifting; as an int, a top byte of 0x80 or more would
    // shift into the sign bit.
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

// One entry of an icon directory: its size, its depth and where its image lies.
struct IconEntry {
    int width = 0;
    int height = 0;
    // Only breaks ties between equal sizes in ChooseIcon. CursorFromFile leaves it 0.
    int bpp = 0;
    DWORD bytes = 0;
    DWORD where = 0;  // offset in a file, or the RT_ICON id of a group
};

// The entry nearest the size asked for (0: the first entry's), the deepest of equals.
const IconEntry* ChooseIcon(const std::vector<IconEntry>& entries, int cx, int cy) {
    // Stays null for an empty list. Otherwise the result points into the caller's vector, which
    // must outlive it.
    const IconEntry* best = nullptr;
    auto distance = [&](const IconEntry& e) {
        // Width and height differences are added. Asked for 40 by 40 among 16, 32 and 48 pixel
        // squares, the distances are 48, 16 and 16, so 32 and 48 tie and the deeper one wins.
        return std::abs(e.width - (cx ? cx : entries.front().width)) +
               std::abs(e.height - (cy ? cy : entries.front().height));
    };
    for (const IconEntry& e : entries) {
        // Strict comparisons keep the earlier entry when size and depth both tie.
        if (!best || distance(e) < distance(*best) || (distance(e) == distance(*best) && e.bpp > best->bpp)) {
            best = &e;
        }
    }
    return best;
}

// The entries of an icon directory: `entrySize` 16 in files, 14 in resources. Empty when it does not fit.
std::vector<IconEntry> ReadIconDirectory(std::span<const std::uint8_t> dir, std::size_t entrySize) {
    std::vector<IconEntry> entries;
    // The six-byte head is a zero word, the type (1 for icons) and the entry count. Cursors have
    // type 2 and their own readers.
    if (dir.size() < 6 || Word(dir.data()) != 0 || Word(dir.data() + 2) != 1) {
        return entries;
    }
    const std::size_t count = Word(dir.data() + 4);
    // All entries must fit before any is read: two need 6 + 32 = 38 bytes in a file, 6 + 28 = 34
    // in a resource.
    if (count == 0 || 6 + count * entrySize > dir.size()) {
        return entries;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = dir.data() + 6 + i * entrySize;
        IconEntry entry;
        // The size is a single byte, so 256 is stored as 0.
        entry.width = e[0] ? e[0] : 256;
        entry.height = e[1] ? e[1] : 256;
        entry.bpp = Word(e + 6);
        entry.bytes = Dword(e + 8);
        // The layouts differ only in this last field: a 4-byte file offset, or a 2-byte resource
        // id, which is why the entries are 16 and 14 bytes.
        entry.where = entrySize == 16 ? Dword(e + 12) : Word(e + 12);
        entries.push_back(entry);
    }
    return entries;
}

// An icon scaled (nearest pixel) to the size asked for.
std::shared_ptr<ui::gdi::Icon> Scaled(std::shared_ptr<ui::gdi::Icon> icon, int cx, int cy) {
    // A zero size means no scaling, so the picture keeps its own size; null passes through,
    // letting LoadImageA test once after this call.
    if (!icon || cx <= 0 || cy <= 0 || (cx == icon->width && cy == icon->height)) {
        return icon;
    }
    auto out = std::make_shared<ui::gdi::Icon>();
    out->width = cx;
    out->height = cy;
    out->isIcon = icon->isIcon;
    // The hotspot moves with the picture: 16 in a 32-pixel cursor becomes 16 * 48 / 32 = 24 at 48
    // pixels.
    out->hotspot = POINT{icon->hotspot.x * cx / icon->width, icon->hotspot.y * cy / icon->height};
    out->colour.resize(static_cast<std::size_t>(cx) * static_cast<std::size_t>(cy));
    out->mask.resize(out->colour.size());
    for (int y = 0; y < cy; ++y) {
        for (int x = 0; x < cx; ++x) {
            // Integer division rounds down, so the source stays inside the picture: going from 32
            // to 48 pixels, column 5 reads 5 * 32 / 48 = 3 and the last, 47, reads 31.
            const std::size_t from =
                static_cast<std::size_t>(y * icon->height / cy) * static_cast<std::size_t>(icon->width) +
                static_cast<std::size_t>(x * icon->width / cx);
            const std::size_t to =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(cx) + static_cast<std::size_t>(x);
            out->colour[to] = icon->colour[from];
            out->mask[to] = icon->mask[from];
        }
    }
    return out;
}

// The size only guides the choice of entry; LoadImageA does the scaling.
std::shared_ptr<ui::gdi::Icon> IconFromFile(LPCSTR path, int cx, int cy) {
    auto file = ReadWholeFile(path);
    if (!file) {
        return nullptr;
    }
    const std::vector<IconEntry> entries = ReadIconDirectory(*file, 16);
    const IconEntry* e = entries.empty() ? nullptr : ChooseIcon(entries, cx, cy);
    // Written as a subtraction after the offset check because where and bytes are both 32-bit, and
    // their sum could wrap and pass.
    if (!e || e->where > file->size() || e->bytes > file->size() - e->where) {
        Log("icon file refused: its directory does not fit its %zu bytes", file->size());
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto icon = ui::gdi::ParseIconImage(std::span<const std::uint8_t>(file->data() + e->where, e->bytes));
    if (!icon) {
        Log("icon file refused: an image's header or rows do not fit");
        SetLastError(ERROR_INVALID_DATA);
    }
    return icon;
}

// Two lookups are needed: the group lists sizes and ids, and the chosen id leads to the RT_ICON
// resource with the pixels.
std::shared_ptr<ui::gdi::Icon> IconFromModule(HINSTANCE instance, LPCSTR name, int cx, int cy) {
    auto group = FindBytes(instance, name, RT_GROUP_ICON);
    if (!group) {
        return nullptr;
    }
    const std::vector<IconEntry> entries =
        ReadIconDirectory(std::span(static_cast<const std::uint8_t*>(group->data), group->size), 14);
    const IconEntry* e = entries.empty() ? nullptr : ChooseIcon(entries, cx, cy);
    // In a group, where is a resource id, not an offset, so it goes back through FindBytes.
    auto image = e ? FindBytes(instance, MAKEINTRESOURCEA(e->where), RT_ICON) : std::nullopt;
    std::shared_ptr<ui::gdi::Icon> icon;
    if (image) {
        icon = ui::gdi::ParseIconImage(std::span(static_cast<const std::uint8_t*>(image->data), image->size));
    }
    // An empty group, an absent image and a damaged image all end here with ERROR_INVALID_DATA. A
    // missing group returned earlier and keeps the lookup's own error.
    if (!icon) {
        Log("icon resource refused: its group or image does not fit");
        SetLastError(ERROR_INVALID_DATA);
    }
    return icon;
}

// The system's icons: a coloured disc on a transparent ground, the application's a small window.
std::shared_ptr<ui::gdi::Icon> SystemIcon(int id) {
    // Zero doubles as the sign for the window picture, so a black disc can't be drawn this way.
    COLORREF disc = 0;
    switch (id) {
        case 32513:
            disc = RGB(255, 0, 0);
            break;
        case 32514:
        case 32516:
            disc = RGB(0, 0, 255);
            break;
        case 32515:
            disc = RGB(255, 255, 0);
            break;
        case 32512:
        case 32517:
            break;
        default:
            // LoadImageA turns this null into a name-not-found error.
            return nullptr;
    }
    constexpr int kSide = 32;
    auto icon = std::make_shared<ui::gdi::Icon>();
    icon->width = icon->height = kSide;
    icon->colour.assign(kSide * kSide, 0);
    // Starts fully transparent; a mask of 1 lets the background through.
    icon->mask.assign(kSide * kSide, 1);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * kSide + x);
            std::uint32_t px = 0;
            bool shows = false;
            if (disc) {
                // Coordinates are doubled so the centre falls between pixels 15 and 16: x = 0
                // gives -31 and x = 31 gives 31. The radius of 30 is thus 15 pixels, and the
                // middle rows cover x from 1 to 30.
                const int dx = 2 * x + 1 - kSide;
                const int dy = 2 * y + 1 - kSide;
                shows = dx * dx + dy * dy <= (kSide - 2) * (kSide - 2);
                px = ui::gdi::ToPixel(disc);
            } else {
                // The window spans columns 2 to 29 and rows 4 to 27, with rows 4 to 9 as its title
                // band and white below.
                shows = x >= 2 && x < kSide - 2 && y >= 4 && y < kSide - 4;
                px = y < 10 ? 0x000080u : 0xFFFFFFu;
            }
            icon->mask[i] = shows ? 0 : 1;
            // Pixels that don't show are zeroed as well as masked.
            icon->colour[i] = shows ? px : 0;
        }
    }
    return icon;
}

// A BMP file: the file header, then a packed DIB whose rows start where the file header says.
HBITMAP BitmapFromFile(LPCSTR path, UINT flags) {
    auto file = ReadWholeFile(path);
    if (!file) {
        return nullptr;
    }
    constexpr std::size_t kFileHeader = 14;
    std::size_t rowsAt = 0;
    // The size test must come first, since the signature bytes and the subtraction depend on it.
    // PackedDibFits sees only what follows the file header, so rowsAt counts from there.
    if (file->size() < kFileHeader || (*file)[0] != 'B' || (*file)[1] != 'M' ||
        !PackedDibFits(ResourceBytes{file->data() + kFileHeader, file->size() - kFileHeader}, &rowsAt)) {
        Log("bitmap file refused: not a BMP file whose header and rows fit its %zu bytes", file->size());
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // The file header may put the rows further on; they must still fit.
    const std::size_t offBits = Dword(file->data() + 10);
    // The earliest place rows may start in file terms: with a 40-byte header and no colour table,
    // 14 + 40 = 54.
    const std::size_t minimum = kFileHeader + rowsAt;
    // The header sits 14 bytes in, unaligned for its fields: read it from an aligned copy.
    std::vector<std::uint32_t> aligned((file->size() - kFileHeader + 3) / 4);
    // The vector is rounded up to whole words, while the copy stops at the real number of bytes.
    std::memcpy(aligned.data(), file->data() + kFileHeader, file->size() - kFileHeader);
    const auto* info = reinterpret_cast<const BITMAPINFO*>(aligned.data());
    // PackedDibFits only proved that the rows fit straight after the table; a later start needs
    // its own check against the end of the file.
    if (offBits < minimum || offBits > file->size() || file->size() - offBits < RowBytes(info->bmiHeader)) {
        Log("bitmap file refused: its rows start outside it");
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // The copy lacks the file header, so a file offset of 54 is offset 40 here.
    const std::uint8_t* rows =
        reinterpret_cast<const std::uint8_t*>(aligned.data()) + (offBits - kFileHeader);
    if (flags & LR_CREATEDIBSECTION) {
        void* bits = nullptr;
        HBITMAP dib = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (dib && bits) {
            // One plain copy will do, because the section is made from the same header and so has
            // the same stride and row order.
            std::memcpy(bits, rows, RowBytes(info->bmiHeader));
        }
        return dib;
    }
    return CreateDIBitmap(nullptr, &info->bmiHeader, kInitialiseBits, rows, info, DIB_RGB_COLORS);
}

// An accelerator resource: 8-byte entries (flags, key, command, padding), the last flagged 0x80.
constexpr std::size_t kAccelEntry = 8;
// Marks the final entry; it isn't part of the flags handed on.
constexpr WORD kLastAccel = 0x80;

// Entries are collected until the flagged one, and bytes after it are ignored. An empty result
// therefore means damage, which LoadAcceleratorsA reports.
std::vector<ACCEL> ReadAccelerators(std::span<const std::uint8_t> bytes) {
    std::vector<ACCEL> entries;
    for (std::size_t at = 0; at + kAccelEntry <= bytes.size(); at += kAccelEntry) {
        const WORD flags = Word(bytes.data() + at);
        // The end mark is stripped first: flags 0x93 are stored as 0x13. The padding word at
        // offset 6 is skipped.
        entries.push_back(ACCEL{static_cast<BYTE>(flags & ~kLastAccel), Word(bytes.data() + at + 2),
                                Word(bytes.data() + at + 4)});
        if (flags & kLastAccel) {
            return entries;
        }
    }
    return {};  // no last entry inside the resource: damaged
}

// A group cursor's entry: width, height of colour and mask rows, planes, depth, bytes, RT_CURSOR id.
std::vector<IconEntry> ReadCursorGroup(std::span<const std::uint8_t> dir) {
    constexpr std::size_t kEntry = 14;
    std::vector<IconEntry> entries;
    // The same head as an icon group, but with type 2.
    if (dir.size() < 6 || Word(dir.data()) != 0 || Word(dir.data() + 2) != 2) {
        return entries;
    }
    const std::size_t count = Word(dir.data() + 4);
    if (count == 0 || 6 + count * kEntry > dir.size()) {
        return entries;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = dir.data() + 6 + i * kEntry;
        IconEntry entry;
        // Sizes are full words here, so there is no stored 0 for 256 as in icon entries.
        entry.width = Word(e);
        // The stored height counts the colour and mask rows together: 64 means a cursor 32 pixels
        // high.
        entry.height = Word(e + 2) / 2;
        entry.bpp = Word(e + 6);
        entry.bytes = Dword(e + 8);
        entry.where = Word(e + 12);
        entries.push_back(entry);
    }
    return entries;
}

// A cursor image: its hotspot, then an icon image. The hotspot must lie inside the picture.
std::shared_ptr<ui::gdi::Icon> ParseCursorImage(std::span<const std::uint8_t> image, POINT hotspot) {
    auto cursor = ui::gdi::ParseIconImage(image);
    // Only the upper bounds are tested, because callers build the hotspot from unsigned words and
    // it can't be negative. In a 32-pixel cursor, 31 is accepted and 32 refused.
    if (!cursor || hotspot.x >= cursor->width || hotspot.y >= cursor->height) {
        return nullptr;
    }
    // The parser is shared with icons, so the result has to be marked as a cursor and given its
    // hotspot afterwards.
    cursor->isIcon = false;
    cursor->hotspot = hotspot;
    return cursor;
}

// Works like IconFromModule, except that the hotspot sits in front of each image instead of in the
// group.
std::shared_ptr<ui::gdi::Icon> CursorFromModule(HINSTANCE instance, LPCSTR name, int cx, int cy) {
    auto group = FindBytes(instance, name, RT_GROUP_CURSOR);
    if (!group) {
        return nullptr;
    }
    const std::vector<IconEntry> entries =
        ReadCursorGroup(std::span(static_cast<const std::uint8_t*>(group->data), group->size));
    const IconEntry* e = entries.empty() ? nullptr : ChooseIcon(entries, cx, cy);
    auto image = e ? FindBytes(instance, MAKEINTRESOURCEA(e->where), RT_CURSOR) : std::nullopt;
    std::shared_ptr<ui::gdi::Icon> cursor;
    // The first four bytes are the hotspot's x and y; without this test the size - 4 below would
    // wrap.
    if (image && image->size >= 4) {
        const auto* bytes = static_cast<const std::uint8_t*>(image->data);
        cursor = ParseCursorImage(std::span(bytes + 4, image->size - 4), POINT{Word(bytes), Word(bytes + 2)});
    }
    if (!cursor) {
        Log("cursor resource refused: its group, hotspot or image does not fit");
        SetLastError(ERROR_INVALID_DATA);
    }
    return cursor;
}

// A .cur file: an icon directory of type 2 whose entries carry the hotspot where icons carry planes and
// depth.
std::shared_ptr<ui::gdi::Icon> CursorFromFile(LPCSTR path, int cx, int cy) {
    auto file = ReadWholeFile(path);
    if (!file) {
        return nullptr;
    }
    std::vector<IconEntry> entries;
    std::vector<POINT> hotspots;
    // A file too short for the head counts as zero entries, so nothing reads past its end.
    const std::size_t count = file->size() >= 6 ? Word(file->data() + 4) : 0;
    if (file->size() >= 6 && Word(file->data()) == 0 && Word(file->data() + 2) == 2 &&
        6 + count * 16 <= file->size()) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* e = file->data() + 6 + i * 16;
            // Depth is set to 0 because those bytes hold the hotspot, so entries of equal size
            // resolve to the first listed.
            entries.push_back(
                IconEntry{e[0] ? e[0] : 256, e[1] ? e[1] : 256, 0, Dword(e + 8), Dword(e + 12)});
            // Kept in step with entries, so one index serves both.
            hotspots.push_back(POINT{Word(e + 4), Word(e + 6)});
        }
    }
    const IconEntry* e = entries.empty() ? nullptr : ChooseIcon(entries, cx, cy);
    std::shared_ptr<ui::gdi::Icon> cursor;
    // Same overflow-proof range test as in IconFromFile; a failure leaves cursor null and is
    // reported below.
    if (e && e->where <= file->size() && e->bytes <= file->size() - e->where) {
        cursor = ParseCursorImage(std::span<const std::uint8_t>(file->data() + e->where, e->bytes),
                                  hotspots[static_cast<std::size_t>(e - entries.data())]);
    }
    if (!cursor) {
        Log("cursor file refused: its directory, hotspot or image does not fit its %zu bytes", file->size());
        SetLastError(ERROR_INVALID_DATA);
    }
    return cursor;
}

// Scripts and logs name a dialog by its template's resource id.
void RememberTemplate(HWND dialog, LPCSTR name) {
    // A dialog loaded by a string name has no numeric id to record, and a failed creation has no
    // window.
    if (!dialog || !IS_INTRESOURCE(name)) {
        return;
    }
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    // Looked up again under the desktop lock, since the window may already be gone or may hold no
    // dialog state.
    if (auto w = d.Find(dialog); w && w->dialog) {
        // An integer resource name is carried in the low word of the pointer itself.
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
    // The size goes along with the data so that the template reader can stop at the resource's
    // end.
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
    // The id is stored in the window's state, so this can only follow creation; a null dialog is
    // ignored.
    RememberTemplate(dialog, name);
    return dialog;
}

// Returns -1 when the dialog can't be found, nested or created; otherwise the value comes from
// RunDialog once the modal loop ends.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    auto bytes = FindBytes(instance, name, RT_DIALOG);
    if (!bytes) {
        return -1;
    }
    // Checked before creation, so a refusal leaves no window behind.
    if (!ModalDepthAllows("dialog box")) {
        return -1;
    }
    if (owner && IsWindow(owner)) {
        // A child control passed as owner is replaced by its top-level window, and both the
        // creation and the modal loop get that window.
        owner = GetAncestor(owner, GA_ROOT);
    }
    HWND dialog = CreateDialogFromTemplate(bytes->data, bytes->size, owner, proc, param);
    if (!dialog) {
        return -1;
    }
    RememberTemplate(dialog, name);
    return RunDialog(dialog, owner);
}

// Bitmaps and system cursors are handed to their own loaders straight away. Icons and other
// cursors share the rest: settle the size, look in the shared cache, load, scale and register a
// handle.
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool fromFile = (flags & LR_LOADFROMFILE) != 0;
    switch (type) {
        case IMAGE_BITMAP:
            // The requested size has no effect on bitmaps, and LR_CREATEDIBSECTION matters only
            // when loading from a file.
            return fromFile ? BitmapFromFile(name, flags) : LoadBitmapA(instance, name);
        case IMAGE_CURSOR:
            if (!instance && !fromFile) {
                return LoadCursorA(nullptr, name);  // the system's cursors
            }
            break;
        case IMAGE_ICON:
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
    const bool cursor = type == IMAGE_CURSOR;
    const int standardWidth = GetSystemMetrics(cursor ? SM_CXCURSOR : SM_CXICON);
    const int standardHeight = GetSystemMetrics(cursor ? SM_CYCURSOR : SM_CYICON);
    if (flags & LR_DEFAULTSIZE) {
        // Only zero sizes are replaced; a size given by the caller wins over the flag.
        cx = cx ? cx : standardWidth;
        cy = cy ? cy : standardHeight;
    }
    // Shared images load once per module, name, kind and size, and stay.
    static std::mutex sharedMutex;
    static std::map<std::tuple<HINSTANCE, std::uintptr_t, UINT, int, int>, HICON> sharedImages;
    // Only numeric names are cached, because a string's address could later hold another name.
    // Files are never shared.
    const bool shareable = (flags & LR_SHARED) && IS_INTRESOURCE(name) && !fromFile;
    // Built after the default sizes are filled in, so asking for 0 with LR_DEFAULTSIZE and asking
    // for the standard size find the same entry.
    const auto key = std::make_tuple(instance, reinterpret_cast<std::uintptr_t>(name), type, cx, cy);
    // Held through the load, so two threads asking for the same shared image can't both create it.
    std::lock_guard lock(sharedMutex);
    if (shareable) {
        // A cached handle counts only while the icon still exists; otherwise the image is loaded
        // again and the entry replaced.
        if (auto it = sharedImages.find(key); it != sharedImages.end() && ui::gdi::FindIcon(it->second)) {
            return it->second;
        }
    }
    std::shared_ptr<ui::gdi::Icon> icon;
    if (fromFile) {
        icon = cursor ? CursorFromFile(name, cx, cy) : IconFromFile(name, cx, cy);
    } else if (!instance && IS_INTRESOURCE(name)) {
        // Only icons get here without a module, since system cursors returned earlier through
        // LoadCursorA.
        icon = SystemIcon(static_cast<int>(reinterpret_cast<std::uintptr_t>(name)));
        if (!icon) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        }
    } else if (cursor) {
        // With no size given, the standard size guides the choice of entry, but Scaled still gets
        // 0 and leaves the chosen picture at its own size.
        icon = CursorFromModule(instance, name, cx ? cx : standardWidth, cy ? cy : standardHeight);
    } else {
        icon = IconFromModule(instance, name, cx ? cx : standardWidth, cy ? cy : standardHeight);
    }
    icon = Scaled(std::move(icon), cx, cy);
    // The loader has already set the error, so none is set here.
    if (!icon) {
        return nullptr;
    }
    // Must be set before AddIcon, which takes the pointer.
    icon->shared = shareable;
    HICON handle = ui::gdi::AddIcon(std::move(icon));
    if (shareable) {
        sharedImages[key] = handle;
    }
    return handle;
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    // Shared and default-sized, so repeated calls for the same numeric name return one handle.
    return static_cast<HICON>(LoadImageA(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name) {
    auto bytes = FindBytes(instance, name, RT_ACCELERATOR);
    if (!bytes) {
        return nullptr;
    }
    std::vector<ACCEL> entries =
        ReadAccelerators(std::span(static_cast<const std::uint8_t*>(bytes->data), bytes->size));
    // An empty list is how ReadAccelerators reports a missing end mark.
    if (entries.empty()) {
        Log("accelerator resource refused: no last entry within its %zu bytes", bytes->size);
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return CreateAcceleratorTableA(entries.data(), static_cast<int>(entries.size()));
}

// The DIB is used in place: the header is the info, and bitsOffset, filled in by PackedDibFits,
// leads to the rows after the colour table.
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
    auto bytes = FindBytes(instance, name, RT_BITMAP);
    if (!bytes) {
        return nullptr;
    }
    std::size_t bitsOffset = 0;
    // Must pass before the header is used below, because CreateDIBitmap gets no size to check
    // against.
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

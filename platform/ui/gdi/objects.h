#pragma once
// Drawing objects and their handle table. Handles are never reused, so a stale one is refused; an object
// deleted while selected into a DC lives until the last DC state that holds it lets it go.

#include <QRegion>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/ui/wingdi.h"

namespace ui::gdi {

enum class Kind { Pen, Brush, Font, Bitmap, Region, Dc, Icon };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const Kind kind;
    HGDIOBJ handle = nullptr;
    bool stock = false;
    std::atomic<int> selections{0};
    std::atomic<bool> deletePending{false};
};

struct Pen : Object {
    Pen() : Object(Kind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
    bool dcPen = false;  // the stock DC pen: its colour is the DC's
};

struct Bitmap;

struct Brush : Object {
    Brush() : Object(Kind::Brush) {}
    UINT style = BS_SOLID;
    COLORREF color = 0;
    int hatch = 0;
    std::shared_ptr<Bitmap> pattern;
    bool dcBrush = false;  // the stock DC brush: its colour is the DC's
};

struct Font : Object {
    Font() : Object(Kind::Font) {}
    LOGFONTA log{};
};

// A view of 32-bit pixels (0x00RRGGBB); rows may run upwards (negative stride).
struct PixelView {
    std::uint32_t* base = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
    std::uint32_t* Row(int y) const { return base + static_cast<std::ptrdiff_t>(y) * stride; }
    bool Valid() const { return base && width > 0 && height > 0; }
};

struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    int width = 0;
    int height = 0;
    int bpp = 32;
    bool dib = false;      // a DIB section: `bits` hold the caller-visible bits in Windows layout
    bool bottomUp = true;  // DIB row order
    int rowBytes = 0;      // DIB row size (4-byte aligned)
    std::vector<std::uint8_t> bits;
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB entries for 1-8 bpp
    DWORD masks[3] = {0, 0, 0};          // BI_BITFIELDS masks (16 and 32 bpp)
    // Device bitmaps and the working copy of DIBs that are not 32 bpp: 32-bit pixels, top-down.
    std::vector<std::uint32_t> pixels;
    std::mutex mutex;  // the bits may be drawn into from several DCs and threads

    bool Mono() const { return bpp == 1; }
    // Pixels to draw on; for DIBs that are not 32 bpp, decodes the bits into `pixels` first.
    PixelView Open();
    // Writes `pixels` back into the bits after drawing (DIBs that are not 32 bpp).
    void Commit();
    // The nearest colour the bitmap can hold (mono and palette bitmaps), as a pixel.
    std::uint32_t Quantize(std::uint32_t pixel) const;
};

struct Region : Object {
    Region() : Object(Kind::Region) {}
    QRegion area;
};

// Holds an object selected into a DC state; counts selections so a deleted object goes when deselected.
class Selected {
  public:
    Selected() = default;
    explicit Selected(std::shared_ptr<Object> object);
    Selected(const Selected& other) : Selected(other.object_) {}
    Selected& operator=(const Selected& other);
    ~Selected();
    Object* get() const { return object_.get(); }
    const std::shared_ptr<Object>& shared() const { return object_; }
    template <typename T>
    T* as() const {
        return static_cast<T*>(object_.get());
    }

  private:
    void Release();
    std::shared_ptr<Object> object_;
};

class Table {
  public:
    static Table& Instance();

    HGDIOBJ Add(std::shared_ptr<Object> object);
    // The live object of that handle and kind, or null (stale, deleted or another kind).
    std::shared_ptr<Object> Get(HGDIOBJ handle) const;
    template <typename T>
    std::shared_ptr<T> Get(HGDIOBJ handle, Kind kind) const {
        auto object = Get(handle);
        return object && object->kind == kind ? std::static_pointer_cast<T>(object) : nullptr;
    }
    // Deletes now, or marks for deletion at deselection when selected somewhere.
    bool Delete(HGDIOBJ handle);
    void Erase(HGDIOBJ handle);

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects_;
    std::uintptr_t next_ = 0x10000;
};

inline std::uint32_t ToPixel(COLORREF c) {
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
inline COLORREF ToColor(std::uint32_t px) {
    return ((px >> 16) & 0xFFu) | (px & 0xFF00u) | ((px & 0xFFu) << 16);
}
// A system-colour brush value (COLOR_x + 1) or a brush handle.
std::shared_ptr<Brush> BrushFrom(HBRUSH brush);
std::shared_ptr<Object> Stock(int index);

}  // namespace ui::gdi

#pragma once
// A skin file read and checked, with its images decoded into bitmaps, shared by the engine and every form
// applied from it (a form keeps its skin when the engine loads another).

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/outside/skin/skin_file.h"
#include "platform/ui/wingdi.h"

namespace skin {

inline constexpr std::size_t kMaxSkinFileBytes = 1 << 20;
inline constexpr std::size_t kMaxImageFileBytes = 16 << 20;
inline constexpr int kImageCells = 4;                           // normal, hot, pushed, disabled
inline constexpr std::uint64_t kMaxSkinImagePixels = 8u << 20;  // all images of a skin together

// A 32-bit top-down DIB section, deleted with the object.
class Bitmap {
  public:
    Bitmap() = default;
    Bitmap(int width, int height);
    Bitmap(Bitmap&& other) noexcept;
    Bitmap& operator=(Bitmap&& other) noexcept;
    ~Bitmap();

    HBITMAP handle() const { return handle_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t* pixels() const { return pixels_; }  // 0x00RRGGBB, rows top-down

  private:
    HBITMAP handle_ = nullptr;
    std::uint32_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

struct LoadedSkin {
    SkinFile file;
    std::vector<Bitmap> images;  // one per SkinFile::images entry
    const FormSpec* FindForm(std::string_view name) const;
};

// The skin at a Windows path, or the "file:line: reason" that stopped it.
std::variant<std::shared_ptr<const LoadedSkin>, std::string> LoadSkinFile(const std::string& path);

// Texts between the interfaces' wide strings and the layer's UTF-8.
std::string ToUtf8(const wchar_t* text);
std::wstring ToWide(std::string_view text);

}  // namespace skin

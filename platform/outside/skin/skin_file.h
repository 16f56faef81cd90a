#pragma once
// A skin file as the engine reads it: UTF-8 text, one statement a line, '#' starting a comment.
//
//   skin 1
//   image NAME "file"                      BMP or PNG, four cells side by side: normal, hot, pushed, disabled
//   font NAME "face" HEIGHT [bold]
//   form NAME W H fit=fixed|stretch back=#RRGGBB [shape=key:#RRGGBB]
//     button NAME X Y W H [image= colour= back= font= align= text= hidden disabled]
//     slider NAME X Y W H range=N [image= colour= back= hidden]
//     text NAME X Y W H [image= colour= back= font= align= text= hidden]
//   end                                    closes the form
//
// Object coordinates are pixels of the form or percentages of its size ("25%"). Everything read is bounded:
// line length, counts, coordinates and sizes; the first statement in error ends the reading.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace skin {

inline constexpr std::size_t kMaxLineBytes = 1024;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxImages = 256;
inline constexpr std::size_t kMaxFonts = 64;
inline constexpr std::size_t kMaxForms = 64;
inline constexpr std::size_t kMaxObjectsPerForm = 256;
inline constexpr std::size_t kMaxObjects = 1024;
inline constexpr int kMaxCoordinate = 4096;  // form sizes and object pixels
inline constexpr int kMaxFontHeight = 512;
inline constexpr int kMaxSliderRange = 65535;
inline constexpr int kMaxImageSide = 4096;

using Rgb = std::uint32_t;  // 0x00RRGGBB

// A coordinate or size: pixels, or a percentage of the form's width or height.
struct Length {
    int value = 0;
    bool percent = false;
    int Resolve(int whole) const { return percent ? whole * value / 100 : value; }
};

struct ImageSpec {
    std::string name;
    std::string file;  // relative to the skin file's folder unless absolute
    int line = 0;
};

struct FontSpec {
    std::string name;
    std::string face;
    int height = 0;  // character height in pixels
    bool bold = false;
};

enum class ObjectKind { kButton, kSlider, kText };
enum class Align { kLeft, kCentre, kRight };
enum class Fit { kFixed, kStretch };

struct ObjectSpec {
    ObjectKind kind = ObjectKind::kText;
    std::string name;
    Length x, y, width, height;
    std::optional<std::size_t> image;  // index into SkinFile::images
    std::optional<std::size_t> font;   // index into SkinFile::fonts
    Rgb colour = 0x000000;
    std::optional<Rgb> back;
    Align align = Align::kLeft;
    std::string text;
    bool hidden = false;
    bool disabled = false;
    int range = 0;  // sliders
    int line = 0;
};

struct FormSpec {
    std::string name;
    int width = 0;
    int height = 0;
    Fit fit = Fit::kFixed;
    Rgb back = 0;
    std::optional<Rgb> shapeKey;  // pixels of this colour lie outside the window's region
    std::vector<ObjectSpec> objects;
    int line = 0;
};

struct SkinFile {
    std::vector<ImageSpec> images;
    std::vector<FontSpec> fonts;
    std::vector<FormSpec> forms;
};

struct ParseError {
    int line = 0;
    std::string reason;
};

std::variant<SkinFile, ParseError> ParseSkinFile(std::string_view text);

// "file:line: reason", the one line a failed load logs.
std::string DescribeError(std::string_view file, const ParseError& error);

}  // namespace skin

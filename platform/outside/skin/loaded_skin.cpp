// Reading a skin: the file through the file layer, checked by the parser; each image decoded only after its
// header has shown a size within bounds.

#include "platform/outside/skin/loaded_skin.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/win32/windows.h"

namespace skin {
namespace {

// Turns a skin path into a shared, read-only LoadedSkin or one line of error text. LoadSkinFile
// reads the skin text, has ParseSkinFile check it, then reads and decodes the listed images in
// order, so that images[i] is the bitmap of file.images[i]. The first failure ends the load and
// nothing partly loaded is handed out. Sizes are tested before the memory they would need is
// taken, and one pixel budget runs through the images of a skin. The two text conversions at the
// end serve callers that hold wide strings.
struct Failure {
    int line;
    std::string reason;
};

// Closes its handle on every way out of ReadWholeFile. The empty state is INVALID_HANDLE_VALUE,
// which is what CreateFileA returns on failure, not null. Copying is deleted because two owners
// would close the same handle twice.
class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// The whole file, or the reason it cannot be had.
std::variant<std::string, std::string> ReadWholeFile(const std::string& path, std::size_t limit) {
    // Other readers may have the file open at the same time, but sharing for writing is not
    // granted, so its size should not change between the size query and the read.
    FileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        // Both alternatives are std::string, so the index alone tells them apart: 0 holds the
        // contents, 1 the reason. Building by type would be ambiguous.
        return std::variant<std::string, std::string>(std::in_place_index<1>, "cannot open the file");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) {
        return std::variant<std::string, std::string>(std::in_place_index<1>, "cannot read the file");
    }
    // Tested before the buffer is allocated, so a huge file costs no memory. A file of exactly the
    // limit passes. The limits used here, 1 MiB and 16 MiB, also keep the size within the DWORD
    // that ReadFile takes.
    if (static_cast<unsigned long long>(size.QuadPart) > limit) {
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      "file larger than " + std::to_string(limit) + " bytes");
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    // An empty file skips the read and comes back as an empty string, a success at this level. A
    // read that delivers fewer bytes than the size promised counts as a failure.
    if (!bytes.empty() &&
        (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
         read != bytes.size())) {
        return std::variant<std::string, std::string>(std::in_place_index<1>, "cannot read the file");
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(bytes));
}

// Keeps the trailing separator so that a file name can be appended directly: "C:\skins\main.txt"
// gives "C:\skins\". A bare file name gives an empty string, which leaves image paths relative to
// the current directory.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A drive colon in second place or a leading slash of either kind counts as absolute; LoadSkinFile
// then uses the path without the skin's folder in front.
bool IsAbsolute(const std::string& path) {
    return (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

// Reads count bytes at the given offset as a little-endian number, starting from the highest byte:
// 36 01 gives 0x01, then 0x0136 = 310. The caller must make sure the bytes exist and that count is
// at most 4.
std::uint32_t Little(const std::string& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// An uncompressed BMP must hold every row its header announces; the decoder would make up the rest.
bool BmpShorterThanItsHeader(const std::string& bytes) {
    // The 14-byte file header plus the 40-byte BITMAPINFOHEADER; the fields read below all lie
    // within these 54 bytes. Anything shorter, or without the "BM" mark, is left for the decoder
    // to judge.
    constexpr std::size_t kHeaders = 54;
    if (bytes.size() < kHeaders || bytes.compare(0, 2, "BM") != 0) {
        return false;
    }
    const std::uint32_t compression = Little(bytes, 30, 4);
    // 0 is BI_RGB and 3 is BI_BITFIELDS, both with rows of fixed length. In compressed forms the
    // size does not follow from width and height, so they are not measured here.
    if (compression != 0 && compression != 3) {
        return false;
    }
    const auto width = static_cast<std::int32_t>(Little(bytes, 18, 4));
    const auto height = static_cast<std::int32_t>(Little(bytes, 22, 4));
    const std::uint64_t bits = Little(bytes, 28, 2);
    // Rows are padded to whole 32-bit units: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 =
    // 8 units, 32 bytes. Widening to 64 bits before std::abs keeps the most negative 32-bit value
    // from overflowing.
    const std::uint64_t rowBytes =
        (static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(width))) * bits + 31) / 32 * 4;
    // Pixel data starts at the offset stored at byte 10. With offset 54 and 5 rows of 32 bytes the
    // file needs 54 + 160 = 214 bytes. A negative height only marks top-down rows, hence the
    // absolute value.
    const std::uint64_t needed =
        Little(bytes, 10, 4) +
        rowBytes * static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)));
    return bytes.size() < needed;
}

// Decodes one image after checking the size its header announces.
std::variant<Bitmap, std::string> DecodeImage(const std::string& bytes, std::uint64_t& pixelsLeft) {
    // fromRawData does not copy, so the caller's bytes must stay alive and unchanged until
    // decoding is done.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // No format is given to the reader, so it is detected from the contents; the file's extension
    // plays no part.
    const QByteArray format = reader.format();
    if (format != "bmp" && format != "png") {
        return std::variant<Bitmap, std::string>(std::in_place_index<1>, "not a BMP or PNG image");
    }
    // Reads the size from the header without decoding the pixels, so the limits below apply before
    // the decoder allocates the picture.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0 || size.width() > kMaxImageSide ||
        size.height() > kMaxImageSide) {
        return std::variant<Bitmap, std::string>(std::in_place_index<1>,
                                                 "image size " + std::to_string(size.width()) + " x " +
                                                     std::to_string(size.height()) + " out of range 1.." +
                                                     std::to_string(kMaxImageSide));
    }
    // The width holds kImageCells pictures side by side. A width of 80 gives cells of 20; 82
    // leaves a remainder of 2 and is refused.
    if (size.width() % kImageCells != 0) {
        return std::variant<Bitmap, std::string>(
            std::in_place_index<1>,
            "image width " + std::to_string(size.width()) + " is not four cells of equal width");
    }
    const auto pixels = static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height());
    if (pixels > pixelsLeft) {
        return std::variant<Bitmap, std::string>(
            std::in_place_index<1>,
            "the skin's images exceed " + std::to_string(kMaxSkinImagePixels) + " pixels");
    }
    // The budget belongs to the whole skin: LoadSkinFile passes the same counter for each image. A
    // 400 x 100 image takes 40000 of the 8388608 pixels.
    pixelsLeft -= pixels;
    if (format == "bmp" && BmpShorterThanItsHeader(bytes)) {
        return std::variant<Bitmap, std::string>(std::in_place_index<1>,
                                                 "image data shorter than its header says");
    }
    QImage image;
    // The size is compared again because the bitmap and the copy loop below are dimensioned from
    // the header's size, not from the decoded image.
    if (!reader.read(&image) || image.size() != size) {
        return std::variant<Bitmap, std::string>(std::in_place_index<1>, "cannot decode the image");
    }
    // Gives 32 bits per pixel whatever the source depth, which the row copy below relies on.
    image = image.convertToFormat(QImage::Format_RGB32);
    Bitmap bitmap(size.width(), size.height());
    if (!bitmap.handle()) {
        return std::variant<Bitmap, std::string>(std::in_place_index<1>, "no memory for the image");
    }
    for (int y = 0; y < size.height(); ++y) {
        // Source rows are fetched one by one through QImage, while the target is indexed by width
        // alone: rows of a 32-bit DIB section need no padding.
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::uint32_t* out =
            bitmap.pixels() + static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width());
        for (int x = 0; x < size.width(); ++x) {
            // Format_RGB32 keeps 0xFF in the top byte; clearing it gives the 0x00RRGGBB layout
            // that Bitmap::pixels() promises.
            out[x] = row[x] & 0x00FFFFFFu;
        }
    }
    return std::variant<Bitmap, std::string>(std::in_place_index<0>, std::move(bitmap));
}

}  // namespace

// If the DIB section cannot be made, the members keep their defaults, so a null handle() is the
// sign of failure and callers must test it before touching pixels().
Bitmap::Bitmap(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run top-down, so row y starts at pixels() + y * width.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    handle_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (handle_) {
        pixels_ = static_cast<std::uint32_t*>(bits);
        width_ = width;
        height_ = height;
    }
}

// Empties the source, so that its destructor finds a null handle and the DIB section is deleted
// once.
Bitmap::Bitmap(Bitmap&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      pixels_(std::exchange(other.pixels_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

// Swaps instead of deleting: the bitmap held before goes to the source and is deleted with it.
// Assigning an object to itself is harmless.
Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(pixels_, other.pixels_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    return *this;
}

Bitmap::~Bitmap() {
    if (handle_) {
        DeleteObject(handle_);
    }
}

// The pointer leads into this skin's own form list, so it is good only while the skin lives. The
// parser refuses duplicate form names, so at most one form matches.
const FormSpec* LoadedSkin::FindForm(std::string_view name) const {
    for (const FormSpec& form : file.forms) {
        if (form.name == name) {
            return &form;
        }
    }
    return nullptr;
}

std::variant<std::shared_ptr<const LoadedSkin>, std::string> LoadSkinFile(const std::string& path) {
    using Result = std::variant<std::shared_ptr<const LoadedSkin>, std::string>;
    const auto failed = [&](int line, const std::string& reason) {
        return Result(std::in_place_index<1>, DescribeError(path, ParseError{line, reason}));
    };
    auto text = ReadWholeFile(path, kMaxSkinFileBytes);
    if (text.index() == 1) {
        return failed(0, std::get<1>(text));
    }
    auto parsed = ParseSkinFile(std::get<0>(text));
    if (auto* error = std::get_if<ParseError>(&parsed)) {
        return Result(std::in_place_index<1>, DescribeError(path, *error));
    }
    auto skin = std::make_shared<LoadedSkin>();
    skin->file = std::move(std::get<SkinFile>(parsed));
    const std::string folder = FolderOf(path);
    std::uint64_t pixelsLeft = kMaxSkinImagePixels;
    for (const ImageSpec& spec : skin->file.images) {
        const std::string imagePath = IsAbsolute(spec.file) ? spec.file : folder + spec.file;
        auto bytes = ReadWholeFile(imagePath, kMaxImageFileBytes);
        if (bytes.index() == 1) {
            // Image failures are reported at the line of the image statement in the skin file,
            // with the image's name in front of the reason.
            return failed(spec.line, "image '" + spec.name + "': " + std::get<1>(bytes));
        }
        auto decoded = DecodeImage(std::get<0>(bytes), pixelsLeft);
        if (decoded.index() == 1) {
            return failed(spec.line, "image '" + spec.name + "': " + std::get<1>(decoded));
        }
        skin->images.push_back(std::move(std::get<0>(decoded)));
    }
    return Result(std::in_place_index<0>, std::move(skin));
}

std::string ToUtf8(const wchar_t* text) {
    if (!text || !*text) {
        return {};
    }
    // With length -1 the count includes the terminating null, so 1 means no text. One "é" counts
    // 3: two bytes and the null, which the resize below cuts off again.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(bytes - 1));
    return out;
}

std::wstring ToWide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // The explicit length means the text needs no terminating null and the count includes none,
    // unlike in ToUtf8. A count of 0 for a failed conversion yields an empty string.
    const int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(chars, 0)), L'\0');
    if (chars > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), chars);
    }
    return out;
}

}  // namespace skin

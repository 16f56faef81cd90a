/*
 * Takes one still picture from the running graph and writes it as a BMP file. PreparePicture fills
 * image_ either with a YUY2 frame grabbed from the video transformer and converted to BGR, or with
 * the complete bitmap the renderer returns, and kind_ records which, since FileBytes and
 * FillRequest treat the two differently. WriteSnapshot prepares a fresh picture unless HoldFrame
 * has frozen one, then builds the file in memory, writes it and reports the picture's size back in
 * the request. The state is kept in held_ and prepared_, and a picture is reused only when both
 * are set.
 */
#include "adapter/snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/dshow/dshow.h"
#include "platform/outside/interfaces.h"
#include "platform/win32/bitmap_records.h"

namespace nuvra {

static_assert(sizeof(NuvraSnapshotRequest) == kSnapshotRequestSize);

namespace {

// Together with the pause below this gives a grab about 200 ms to finish.
constexpr int kGrabPolls = 20;
constexpr DWORD kGrabPollMs = 10;
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr DWORD kBiAlphaBitfields = 6;
// Larger pictures than this are no video frames; the sizes below stay far from overflow.
constexpr std::uint64_t kLargestPicture = std::uint64_t{1} << 28;

// Clamped before the cast, because converting a double outside the byte's range is undefined.
std::uint8_t Channel(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::trunc(value), 0.0, 255.0));
}

// Low byte first, as BMP files need: 0x1234 is written as 34 12.
void Put16(std::vector<std::uint8_t>* out, std::uint32_t value) {
    out->push_back(static_cast<std::uint8_t>(value));
    out->push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>* out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void PutFileHeader(std::vector<std::uint8_t>* out, std::uint32_t fileSize, std::uint32_t pixelOffset) {
    out->push_back('B');
    out->push_back('M');
    Put32(out, fileSize);
    Put32(out, 0);  // two reserved words
    Put32(out, pixelOffset);
}

// The folder part of a path ("Z:\shots\a.bmp" gives "Z:\shots", "Z:\a.bmp" gives "Z:\"); "." without one.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) {
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    }
    // A root keeps its slash, since "Z:" alone would mean the current folder of that drive.
    const bool root = slash == 0 || (slash == 2 && path[1] == ':');
    return path.substr(0, root ? slash + 1 : slash);
}

bool FolderExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(FolderOf(path).c_str());
    // The failure value has all bits set, the directory bit too, so it must be ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Created or replaced; a file that cannot be written whole is removed again.
HRESULT WriteWholeFile(const char* path, const std::vector<std::uint8_t>& bytes) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return E_FAIL;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    // A short write, as on a full disk, counts as a failure. The handle is closed by now; it was
    // opened without sharing, so the delete would fail before that.
    if (!ok || written != bytes.size()) {
        DeleteFileA(path);
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace

// Expects an even width and rows without padding, two bytes a pixel in and three out. Rows are
// taken from the last to the first, because a BMP with a positive height starts at the bottom.
std::vector<std::uint8_t> Yuy2ToBottomUpBgr(const std::uint8_t* yuy2, int width, int height) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    std::uint8_t* out = bgr.data();
    for (int row = height - 1; row >= 0; --row) {
        const std::uint8_t* in = yuy2 + static_cast<std::size_t>(row) * width * 2;
        for (int pair = 0; pair < width / 2; ++pair, in += 4) {
            const double u = in[1] - 128.0;
            const double v = in[3] - 128.0;
            // Each four bytes hold Y, U, Y, V: two pixels with their own brightness and a shared
            // colour. The output order is blue, green, red. With U and V at 128, Y 16 gives 0 and
            // Y 235 gives 254, as 254.9999 is cut, not rounded.
            for (const std::uint8_t y : {in[0], in[2]}) {
                const double a = (y - 16.0) * 1.164383;
                *out++ = Channel(a + 2.017232 * u);
                *out++ = Channel(a - 0.391762 * u - 0.812968 * v);
                *out++ = Channel(a + 1.596027 * v);
            }
        }
    }
    return bgr;
}

CSnapshot::CSnapshot(AdapterPartA* a, AdapterPartB* b) : a_(a), b_(b) {}

// A transformer is enough whatever the renderer; without one, only the two mixing renderers count
// as able to return their image.
int CSnapshot::IsSnapshotReady() {
    if (b_->videoTransformer) {
        return 1;
    }
    const int kind = a_->videoRendererKind;
    return b_->videoRenderer && (kind == kMixingRenderer7 || kind == kMixingRenderer9) ? 1 : 0;
}

// Answers S_OK even when no picture could be taken; held_ then stays false and the next snapshot
// prepares its own. Releasing the hold leaves the old picture in memory, but it is not written
// again.
HRESULT CSnapshot::HoldFrame(int hold) {
    held_ = false;
    if (hold != 0) {
        held_ = SUCCEEDED(PreparePicture());
    }
    return S_OK;
}

HRESULT CSnapshot::PreparePicture() {
    if (!IsSnapshotReady()) {
        return E_FAIL;
    }
    image_.clear();
    prepared_ = false;
    // The transformer is preferred when both are present.
    const HRESULT hr = b_->videoTransformer ? GrabFromTransformer() : ImageFromRenderer();
    prepared_ = SUCCEEDED(hr);
    if (!prepared_) {
        image_.clear();
    }
    return hr;
}

HRESULT CSnapshot::GrabFromTransformer() {
    com::ComPtr<IQnVideoDataTransformer> transformer;
    HRESULT hr = b_->videoTransformer->QueryInterface(IID_IQnVideoDataTransformer, transformer.ReceiveVoid());
    QnFrameFormat format{};
    hr = SUCCEEDED(hr) ? transformer->GetFrameFormat(&format) : hr;
    if (FAILED(hr)) {
        return hr;
    }
    // The conversion reads two bytes a pixel in pairs: only whole YUY2 frames are grabbed.
    const std::uint64_t bytes = std::uint64_t{2} * format.width * format.height;
    // The limit is on the YUY2 size, so the BGR picture can be half as large again. A 1920 by 1080
    // frame takes 4147200 bytes and passes.
    if (format.bitCount != 16 || format.bytesPerPixel != 2 || format.width == 0 || format.width % 2 != 0 ||
        format.height == 0 || bytes > kLargestPicture) {
        return E_FAIL;
    }
    // The transformer is given this buffer's address, so it must stay alive until the grab is done
    // or disarmed.
    std::vector<std::uint8_t> raw(bytes);
    hr = transformer->ArmGrab(1, raw.data());
    if (FAILED(hr)) {
        return hr;
    }
    LONG done = 0;
    for (int poll = 0; poll < kGrabPolls; ++poll) {
        hr = transformer->IsGrabDone(&done);
        if (FAILED(hr) || done) {
            break;
        }
        Sleep(kGrabPollMs);
    }
    if (FAILED(hr) || !done) {
        transformer->ArmGrab(0, nullptr);  // the buffer goes; nothing may be copied into it later
        return E_FAIL;
    }
    width_ = static_cast<int>(format.width);
    height_ = static_cast<int>(format.height);
    image_ = Yuy2ToBottomUpBgr(raw.data(), width_, height_);
    bitCount_ = 24;
    kind_ = ImageKind::RawPixels;
    return S_OK;
}

HRESULT CSnapshot::ImageFromRenderer() {
    com::ComPtr<IBasicVideo> video;
    HRESULT hr = b_->videoRenderer->QueryInterface(IID_IBasicVideo, video.ReceiveVoid());
    LONG size = 0;
    // Called without a buffer, GetCurrentImage only returns the size needed.
    hr = SUCCEEDED(hr) ? video->GetCurrentImage(&size, nullptr) : hr;
    if (FAILED(hr)) {
        return hr;
    }
    // Anything shorter than a header is refused here, as the header is read from these bytes
    // later.
    if (size < static_cast<LONG>(kInfoHeaderSize) || static_cast<std::uint64_t>(size) > kLargestPicture) {
        return E_FAIL;
    }
    image_.resize(static_cast<std::size_t>(size));
    hr = video->GetCurrentImage(&size, reinterpret_cast<LONG*>(image_.data()));
    if (FAILED(hr)) {
        return hr;
    }
    // The second call may report fewer bytes than the first; the image is cut to that, never
    // grown, and a negative size counts as 0.
    image_.resize(std::min(image_.size(), static_cast<std::size_t>(std::max<LONG>(size, 0))));
    kind_ = ImageKind::RendererImage;
    return S_OK;
}

HRESULT CSnapshot::FileBytes(std::vector<std::uint8_t>* bytes) const {
    if (kind_ == ImageKind::RawPixels) {
        const std::size_t row = static_cast<std::size_t>(width_) * 3;
        // BMP rows fill whole groups of four bytes: a width of 722 gives 2166 bytes and a stride
        // of 2168. image_ itself holds the rows without padding.
        const std::size_t stride = (row + 3) & ~std::size_t{3};
        const std::size_t imageBytes = stride * height_;
        bytes->reserve(kFileHeaderSize + kInfoHeaderSize + imageBytes);
        PutFileHeader(bytes, static_cast<std::uint32_t>(kFileHeaderSize + kInfoHeaderSize + imageBytes),
                      kFileHeaderSize + kInfoHeaderSize);
        Put32(bytes, kInfoHeaderSize);
        Put32(bytes, static_cast<std::uint32_t>(width_));
        // A positive height marks the rows as bottom-up, the order the conversion made.
        Put32(bytes, static_cast<std::uint32_t>(height_));
        Put16(bytes, 1);
        Put16(bytes, 24);
        // Compression, image size, both resolutions and both colour counts; zero is valid for each
        // in an uncompressed 24-bit picture and brings the header to its 40 bytes.
        for (int field = 0; field < 6; ++field) {
            Put32(bytes, 0);
        }
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t* from = image_.data() + y * row;
            bytes->insert(bytes->end(), from, from + row);
            bytes->insert(bytes->end(), stride - row, 0);
        }
        return S_OK;
    }
    if (image_.size() < kInfoHeaderSize) {
        return E_FAIL;
    }
    BITMAPINFOHEADER header{};
    std::memcpy(&header, image_.data(), sizeof header);
    // The pixels follow the header, its colour masks and its palette, wherever the renderer put them.
    const std::uint64_t masks =
        header.biCompression == BI_BITFIELDS && header.biSize == kInfoHeaderSize        ? 12
        : header.biCompression == kBiAlphaBitfields && header.biSize == kInfoHeaderSize ? 16
                                                                                        : 0;
    // A zero count means a full palette at 8 bits or fewer, so 8 bits give 256 entries of four
    // bytes; deeper pictures then have none.
    const std::uint64_t colours = header.biClrUsed != 0    ? header.biClrUsed
                                  : header.biBitCount <= 8 ? (1u << header.biBitCount)
                                                           : 0;
    // A 40-byte header with three masks puts the pixels at 52, or 66 in the file; with a full
    // 8-bit palette it is 1064 and 1078. Longer headers hold the masks themselves, so none are
    // added. The sum is 64-bit, so a wild colour count cannot wrap past the check below.
    const std::uint64_t pixels = std::uint64_t{header.biSize} + masks + colours * 4;
    if (header.biSize < kInfoHeaderSize || pixels > image_.size()) {
        return E_FAIL;  // the header does not describe the image it came with
    }
    bytes->reserve(kFileHeaderSize + image_.size());
    // The renderer's image already has its header, masks and palette, so only the 14-byte file
    // header goes in front.
    PutFileHeader(bytes, static_cast<std::uint32_t>(kFileHeaderSize + image_.size()),
                  static_cast<std::uint32_t>(kFileHeaderSize + pixels));
    bytes->insert(bytes->end(), image_.begin(), image_.end());
    return S_OK;
}

// Reads the renderer's header without a size check, relying on FileBytes having succeeded first.
// The height is passed on with its sign, which is negative for top-down pictures.
void CSnapshot::FillRequest(NuvraSnapshotRequest* request) const {
    if (kind_ == ImageKind::RendererImage) {
        BITMAPINFOHEADER header{};
        std::memcpy(&header, image_.data(), sizeof header);
        request->width = header.biWidth;
        request->height = header.biHeight;
        request->bitCount = header.biBitCount;
        return;
    }
    request->width = width_;
    request->height = height_;
    request->bitCount = bitCount_;
}

HRESULT CSnapshot::WriteSnapshot(NuvraSnapshotRequest* request) {
    // Part B keeps the request even when the snapshot fails; after a success it is stored again
    // with the size and depth filled in.
    std::memcpy(b_->snapshotRequest, request, sizeof *request);
    if (!std::memchr(request->file, '\0', sizeof request->file)) {
        return E_INVALIDARG;  // a name that does not end within its field
    }
    // A held picture is not used up, so several snapshots under one hold write the same frame to
    // different files.
    if (!(held_ && prepared_)) {
        const HRESULT hr = PreparePicture();
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Checked after the picture is taken, so a missing folder costs a grab but leaves a held
    // picture ready for another try.
    if (!FolderExists(request->file)) {
        return E_FAIL;
    }
    std::vector<std::uint8_t> bytes;
    HRESULT hr = FileBytes(&bytes);
    hr = SUCCEEDED(hr) ? WriteWholeFile(request->file, bytes) : hr;
    if (FAILED(hr)) {
        return hr;
    }
    FillRequest(request);
    std::memcpy(b_->snapshotRequest, request, sizeof *request);
    return S_OK;
}

// The caller must pass a whole NuvraSnapshotRequest, as it is both read and written in full.
HRESULT CSnapshot::TakeSnapshot(void* request) {
    return WriteSnapshot(static_cast<NuvraSnapshotRequest*>(request));
}

}  // namespace nuvra

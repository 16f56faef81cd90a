// Icons drawn through their mask, made from and given back as bitmaps; the system's shared icons; ICO
// and BMP files read with every size checked, damaged ones refused; the window's icon in its caption.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/snapshot.h"
#include "platform/ui/tests/test_window.h"
#include "platform/ui/wingdi.h"
#include "platform/win32/testing/system.h"

namespace {

using namespace std::chrono_literals;

constexpr COLORREF kBlue = RGB(0, 0, 255);

// A 32-bit memory DC of the given size filled with one colour.
struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap;
    HGDIOBJ old;
    Canvas(int width, int height, COLORREF fill) : bitmap(CreateBitmap(width, height, 1, 32, nullptr)) {
        old = SelectObject(dc, bitmap);
        RECT all{0, 0, width, height};
        HBRUSH brush = CreateSolidBrush(fill);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

// A 2 x 2 icon: (0,0) shows red, (1,0) is transparent, (0,1) inverts the screen, (1,1) shows green.
HICON MakeIcon() {
    Canvas colour(2, 2, 0);
    SetPixel(colour.dc, 0, 0, RGB(255, 0, 0));
    SetPixel(colour.dc, 0, 1, RGB(255, 255, 255));
    SetPixel(colour.dc, 1, 1, RGB(0, 255, 0));
    HBITMAP mask = CreateBitmap(2, 2, 1, 1, nullptr);
    HDC maskDc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(maskDc, mask);
    SetPixel(maskDc, 0, 0, 0);
    SetPixel(maskDc, 1, 0, RGB(255, 255, 255));
    SetPixel(maskDc, 0, 1, RGB(255, 255, 255));
    SetPixel(maskDc, 1, 1, 0);
    SelectObject(maskDc, old);
    DeleteDC(maskDc);
    SelectObject(colour.dc, colour.old);  // a bitmap selected elsewhere cannot be read as a source
    ICONINFO info{TRUE, 0, 0, mask, colour.bitmap};
    HICON icon = CreateIconIndirect(&info);
    colour.old = SelectObject(colour.dc, colour.bitmap);
    DeleteObject(mask);
    return icon;
}

TEST(Icons, DrawnThroughTheirMaskAndGivenBackAsBitmaps) {
    HICON icon = MakeIcon();
    ASSERT_NE(icon, nullptr);
    struct Case {
        const char* name;
        UINT flags;
        COLORREF expected[4];  // (0,0), (1,0), (0,1), (1,1)
    };
    const Case cases[] = {
        {"normal", DI_NORMAL, {RGB(255, 0, 0), kBlue, RGB(255, 255, 0), RGB(0, 255, 0)}},
        {"mask only", DI_MASK, {0, RGB(255, 255, 255), RGB(255, 255, 255), 0}},
        {"image only", DI_IMAGE, {RGB(255, 0, 0), 0, RGB(255, 255, 255), RGB(0, 255, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas target(4, 4, kBlue);
        ASSERT_TRUE(DrawIconEx(target.dc, 1, 1, icon, 0, 0, 0, nullptr, c.flags));
        EXPECT_EQ(GetPixel(target.dc, 1, 1), c.expected[0]);
        EXPECT_EQ(GetPixel(target.dc, 2, 1), c.expected[1]);
        EXPECT_EQ(GetPixel(target.dc, 1, 2), c.expected[2]);
        EXPECT_EQ(GetPixel(target.dc, 2, 2), c.expected[3]);
        EXPECT_EQ(GetPixel(target.dc, 0, 0), kBlue) << "outside the icon";
    }
    {
        // Stretched to the standard size by DrawIcon: the bottom-right pixel repeats (1,1).
        Canvas target(40, 40, kBlue);
        ASSERT_TRUE(DrawIcon(target.dc, 0, 0, icon));
        EXPECT_EQ(GetPixel(target.dc, 31, 31), RGB(0, 255, 0));
        EXPECT_EQ(GetPixel(target.dc, 32, 32), kBlue);
    }
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, info.hbmColor);
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 255, 0));
    SelectObject(dc, info.hbmMask);
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 1, 1), 0u);
    SelectObject(dc, old);
    DeleteDC(dc);
    EXPECT_TRUE(DeleteObject(info.hbmColor));
    EXPECT_TRUE(DeleteObject(info.hbmMask));

    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(icon))) << "an icon is not a drawing object";
    EXPECT_TRUE(DestroyIcon(icon));
    Canvas target(4, 4, kBlue);
    EXPECT_FALSE(DrawIconEx(target.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL)) << "a destroyed icon";
    EXPECT_EQ(GetPixel(target.dc, 0, 0), kBlue);
    EXPECT_FALSE(DestroyIcon(icon));
}

// The program's group icon 700 holds 16, 32 and 48 pixel images; each load takes the nearest and draws it
// at its own size: red in the top-left quarter, green in the bottom-right one, transparent elsewhere.
TEST(Icons, AGroupIconFromTheModulesResourcesGivesTheImageOfTheSizeAsked) {
    struct Case {
        const char* what;
        int asked;  // 0: LoadIcon
        int side;   // of the icon loaded
    };
    const Case cases[] = {
        {"small", 16, 16},
        {"LoadIcon: the standard size", 0, 32},
        {"large", 48, 48},
        {"nearest to 44", 44, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HICON icon = c.asked ? static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(700),
                                                             IMAGE_ICON, c.asked, c.asked, LR_DEFAULTCOLOR))
                             : LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(700));
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bm{};
        GetObjectA(info.hbmColor, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, c.side);
        EXPECT_EQ(bm.bmHeight, c.side);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        Canvas target(64, 64, kBlue);
        ASSERT_TRUE(DrawIconEx(target.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
        const int half = c.side / 2;
        EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(255, 0, 0));
        EXPECT_EQ(GetPixel(target.dc, half - 1, half - 1), RGB(255, 0, 0));
        EXPECT_EQ(GetPixel(target.dc, half, half), RGB(0, 255, 0));
        EXPECT_EQ(GetPixel(target.dc, c.side - 1, c.side - 1), RGB(0, 255, 0));
        EXPECT_EQ(GetPixel(target.dc, c.side - 1, 0), kBlue) << "transparent";
        EXPECT_EQ(GetPixel(target.dc, c.side, c.side), kBlue) << "beyond the icon";
        DestroyIcon(icon);
    }
    EXPECT_EQ(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(701), IMAGE_ICON, 16, 16, 0), nullptr)
        << "no such group";
}

TEST(Icons, TheSystemsIconsAreSharedAndStay) {
    HICON error = LoadIconA(nullptr, IDI_ERROR);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(LoadIconA(nullptr, IDI_HAND), error) << "one shared icon";
    EXPECT_TRUE(DestroyIcon(error));
    Canvas target(32, 32, kBlue);
    ASSERT_TRUE(DrawIcon(target.dc, 0, 0, error)) << "a shared icon stays";
    EXPECT_EQ(GetPixel(target.dc, 16, 16), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(target.dc, 0, 0), kBlue) << "its corners show through";
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
}

// Files written by the test in a folder of its own.
class ImageFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("vemba-images-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const auto path = folder_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::filesystem::path folder_;
    win32::testing::System system_;
};

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, unsigned v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// One 32-bit icon image of side n: opaque `colour` with a transparent left column.
std::vector<std::uint8_t> IconImage(int n, std::uint32_t colour) {
    std::vector<std::uint8_t> image;
    Put32(image, 40);
    Put32(image, static_cast<unsigned>(n));
    Put32(image, static_cast<unsigned>(2 * n));
    Put16(image, 1);
    Put16(image, 32);
    for (int i = 0; i < 6; ++i) {
        Put32(image, 0);
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            Put32(image, x == 0 ? 0u : (0xFF000000u | colour));
        }
    }
    const int maskStride = ((n + 31) / 32) * 4;
    image.insert(image.end(), static_cast<std::size_t>(maskStride * n), 0);
    return image;
}

std::vector<std::uint8_t> IcoFile(const std::vector<std::pair<int, std::vector<std::uint8_t>>>& images) {
    std::vector<std::uint8_t> file;
    Put16(file, 0);
    Put16(file, 1);
    Put16(file, static_cast<unsigned>(images.size()));
    std::size_t offset = 6 + 16 * images.size();
    for (const auto& [side, image] : images) {
        file.push_back(static_cast<std::uint8_t>(side));
        file.push_back(static_cast<std::uint8_t>(side));
        file.push_back(0);
        file.push_back(0);
        Put16(file, 1);
        Put16(file, 32);
        Put32(file, static_cast<unsigned>(image.size()));
        Put32(file, static_cast<unsigned>(offset));
        offset += image.size();
    }
    for (const auto& entry : images) {
        file.insert(file.end(), entry.second.begin(), entry.second.end());
    }
    return file;
}

TEST_F(ImageFiles, AnIcoFileGivesTheImageNearestTheSizeAsked) {
    const std::string path =
        Write("two.ico", IcoFile({{16, IconImage(16, 0xFF0000)}, {32, IconImage(32, 0x00FF00)}}));
    struct Case {
        int cx;
        COLORREF colour;
        int side;
    };
    for (const Case& c :
         {Case{16, RGB(255, 0, 0), 16}, Case{32, RGB(0, 255, 0), 32}, Case{24, RGB(255, 0, 0), 24}}) {
        SCOPED_TRACE(c.cx);
        auto icon =
            static_cast<HICON>(LoadImageA(nullptr, path.c_str(), IMAGE_ICON, c.cx, c.cx, LR_LOADFROMFILE));
        ASSERT_NE(icon, nullptr);
        Canvas target(40, 40, kBlue);
        ASSERT_TRUE(DrawIconEx(target.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
        EXPECT_EQ(GetPixel(target.dc, c.side - 1, 1), c.colour);
        EXPECT_EQ(GetPixel(target.dc, 0, 1), kBlue) << "alpha 0 shows through";
        EXPECT_EQ(GetPixel(target.dc, c.side, 1), kBlue) << "as large as asked";
        DestroyIcon(icon);
    }
}

TEST_F(ImageFiles, DamagedIcoFilesAreRefused) {
    std::vector<std::uint8_t> good = IcoFile({{16, IconImage(16, 0xFF0000)}});
    struct Case {
        const char* name;
        std::size_t at;  // byte to change, or the size to cut to
        int value;       // -1: cut there
    };
    const Case cases[] = {
        {"more entries than the file holds", 4, 0xFF},
        {"an image past the end", 18, 0xF0},
        {"an odd image height", 6 + 16 + 8, 33},
        {"an image whose rows are cut", good.size() - 10, -1},
        {"not an icon directory", 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bad = good;
        if (c.value < 0) {
            bad.resize(c.at);
        } else {
            bad[c.at] = static_cast<std::uint8_t>(c.value);
        }
        const std::string path = Write("bad.ico", bad);
        SetLastError(0);
        EXPECT_EQ(LoadImageA(nullptr, path.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    }
    EXPECT_EQ(
        LoadImageA(nullptr, (folder_ / "missing.ico").string().c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE),
        nullptr);
}

// A cursor file of one image of side n with its hotspot where an icon file keeps planes and depth.
std::vector<std::uint8_t> CurFile(int n, POINT hotspot) {
    std::vector<std::uint8_t> file = IcoFile({{n, IconImage(n, 0x00FF00)}});
    file[2] = 2;
    file[6 + 4] = static_cast<std::uint8_t>(hotspot.x);
    file[6 + 5] = 0;
    file[6 + 6] = static_cast<std::uint8_t>(hotspot.y);
    file[6 + 7] = 0;
    return file;
}

TEST_F(ImageFiles, ACurFileGivesACursorWithItsHotspotAndDamagedOnesAreRefused) {
    const std::string path = Write("good.cur", CurFile(32, POINT{5, 30}));
    auto cursor =
        static_cast<HCURSOR>(LoadImageA(nullptr, path.c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(cursor, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 5u);
    EXPECT_EQ(info.yHotspot, 30u);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_TRUE(DestroyCursor(cursor));
    EXPECT_FALSE(DestroyCursor(cursor)) << "a loaded file is the caller's";

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> iconFile = IcoFile({{32, IconImage(32, 0x00FF00)}});
    std::vector<std::uint8_t> cut = CurFile(32, POINT{1, 1});
    cut.resize(cut.size() - 10);
    const Case cases[] = {
        {"the hotspot outside the picture", CurFile(32, POINT{32, 3})},
        {"an icon file", iconFile},
        {"rows cut", cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(LoadImageA(nullptr, Write("bad.cur", c.bytes).c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE),
                  nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    }
}

TEST_F(ImageFiles, ABmpFileWrittenByFfmpegLoadsWithItsPixels) {
    const auto path = folder_ / "frame.bmp";
    // Left half red, right half blue, 8 x 2, as another program writes it.
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i \"color=c=red:s=4x2,format=bgr24,pad=8:2:0:0:blue\" "
        "-frames:v 1 -pix_fmt bgr24 \"" +
        path.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (UINT flags : {LR_LOADFROMFILE, LR_LOADFROMFILE | LR_CREATEDIBSECTION}) {
        SCOPED_TRACE(flags);
        auto bitmap =
            static_cast<HBITMAP>(LoadImageA(nullptr, path.string().c_str(), IMAGE_BITMAP, 0, 0, flags));
        ASSERT_NE(bitmap, nullptr);
        DIBSECTION ds{};
        const int got = GetObjectA(bitmap, sizeof ds, &ds);
        EXPECT_EQ(ds.dsBm.bmWidth, 8);
        EXPECT_EQ(ds.dsBm.bmHeight, 2);
        EXPECT_EQ(got == static_cast<int>(sizeof ds), (flags & LR_CREATEDIBSECTION) != 0)
            << "a DIB section when asked";
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
        EXPECT_EQ(GetPixel(dc, 3, 1), RGB(255, 0, 0));
        EXPECT_EQ(GetPixel(dc, 4, 0), RGB(0, 0, 255));
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
}

TEST_F(ImageFiles, DamagedBmpFilesAreRefused) {
    std::vector<std::uint8_t> good = {'B', 'M'};
    Put32(good, 14 + 40 + 8);
    Put32(good, 0);
    Put32(good, 14 + 40);
    Put32(good, 40);
    Put32(good, 2);  // width
    Put32(good, 1);  // height
    Put16(good, 1);
    Put16(good, 24);
    for (int i = 0; i < 6; ++i) {
        Put32(good, 0);
    }
    good.insert(good.end(), {0, 0, 255, 0, 255, 0, 0, 0});  // red, green, padding
    ASSERT_NE(LoadImageA(nullptr, Write("good.bmp", good).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE),
              nullptr);
    struct Case {
        const char* name;
        std::size_t at;
        int value;  // -1: cut the file there
    };
    const Case cases[] = {
        {"not a BMP file", 0, 'X'},
        {"rows said to start past the end", 10, 0x70},
        {"rows said to start inside the header", 10, 20},
        {"rows cut short", good.size() - 3, -1},
        {"an unknown depth", 14 + 14, 23},
        {"a header size past the file", 14, 200},
        {"no width", 14 + 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bad = good;
        if (c.value < 0) {
            bad.resize(c.at);
        } else {
            bad[c.at] = static_cast<std::uint8_t>(c.value);
        }
        SetLastError(0);
        EXPECT_EQ(LoadImageA(nullptr, Write("bad.bmp", bad).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE),
                  nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    }
}

TEST(WindowIcons, TheCaptionShowsTheSmallIconAndItsPlaceAnswersAsTheSystemMenu) {
    ui::testing::Desktop desktop;
    HWND hwnd = nullptr;
    HICON icon = nullptr;
    desktop.StartProgram("viewer", [&] {
        hwnd = ui::test::MakeWindow(nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, "Viewer",
                                    {0, 0, 200, 150});
        icon = LoadIconA(nullptr, IDI_ERROR);
        EXPECT_EQ(SendMessageA(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon)), 0);
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(20ms));
    desktop.Script().Step([&] {
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(hwnd, WM_GETICON, ICON_SMALL, 0)), icon);
        EXPECT_EQ(SendMessageA(hwnd, WM_GETICON, ICON_BIG, 0), 0);
        EXPECT_EQ(SendMessageA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(5 + 8, 5 + 8)), HTSYSMENU);
    });
    ASSERT_TRUE(desktop.RunFor(20ms));
    // The small icon (16 x 16) sits one pixel into the caption, which starts at (4, 4).
    const ui::testing::Image image = ui::testing::Snapshot(hwnd);
    EXPECT_EQ(image.At(5 + 8, 5 + 8), 0xFF0000u) << "the icon's disc";
    ASSERT_TRUE(desktop.QuitAll());
}

}  // namespace

/*
 * Drives the skin engine through its COM interfaces on a test desktop and checks its answers: load
 * errors, HRESULTs for misordered or bad calls, layout after a host is resized, and the pixels and
 * window region of an applied form. Each test hands its program to StartProgram as a lambda that
 * fills locals captured by reference. Those locals are compared after Finish reports that the
 * program has ended, so they must be declared before StartProgram. Within a program the order is
 * LoadSkin, then ApplyForm on a host window, then lookups of objects by name.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "platform/outside/skin/tests/skin_fixture.h"
#include "platform/ui/testing/snapshot.h"
#include "platform/ui/winuser_draw.h"

namespace {

using namespace std::chrono_literals;
using namespace skin_test;

// A small panel: four buttons showing the cells, a slider whose every pixel is one step, a label.
const std::string kPanelSkin = R"(skin 1
image Cells "cells.bmp"
image CellsPng "cells.png"
font Small "Sans" 9
form MainPanel 120 40 fit=fixed back=#FF00FF shape=key:#FF00FF
  button PlayBtn 0 0 20 20 image=Cells
  button StopBtn 20 0 20 20 image=Cells
  button RecordBtn 40 0 20 20 image=Cells
  button SnapBtn 60 0 20 20 image=CellsPng
  slider VideoSlider 0 20 110 10 range=100 back=#000080 colour=#FFFFFF
  text Label 80 0 40 20 font=Small text="Ch 1" colour=#FFFF00 back=#000000
end
form Other 50 50 fit=fixed back=#000000
  button PlayBtn 0 0 50 50 image=Cells
end
form OSD_Type0 100 100 fit=stretch back=#000000
  text DisplayArea 10% 0 80% 100%
)";

// Encodes in memory through a QBuffer. The string is a byte container here: its length is passed
// explicitly because a PNG holds zero bytes that would otherwise end it early.
std::string Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The cells as a PNG, twice the size of the BMP's: drawn scaled into the button.
std::string CellsPng() {
    // Four cells of 40 pixels side by side, so x / 40 picks the colour: x 0..39 gives cell 0, x
    // 120..159 gives cell 3.
    QImage image(160, 40, QImage::Format_RGB32);
    for (int x = 0; x < 160; ++x) {
        for (int y = 0; y < 40; ++y) {
            image.setPixel(x, y, kCellColours[x / 40]);
        }
    }
    return Png(image);
}

// 4096 x 1024 of one colour: a small file, a large picture.
std::string LargePng() {
    // 4096 is the widest image accepted. One picture is 4,194,304 pixels, so two reach the limit
    // of 8,388,608 exactly and a third goes past it.
    QImage image(4096, 1024, QImage::Format_RGB32);
    image.fill(0x203040);
    return Png(image);
}

// Dropping 20 bytes removes the 12-byte IEND chunk and cuts into the chunk before it. The
// signature at the front survives, so the data is still taken for a PNG and is refused only when
// it is decoded.
std::string TruncatedPng() {
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(0x123456);
    std::string bytes = Png(image);
    bytes.resize(bytes.size() - 20);
    return bytes;
}

// googletest builds a new fixture for each test, so each one starts with its own desktop and
// freshly written files.
class SkinEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        PutFile("C:\\Skins\\cells.bmp", CellsBmp(20, 20));
        PutFile("C:\\Skins\\cells.png", CellsPng());
        PutFile("C:\\Skins\\panel.skn", kPanelSkin);
        // Empties the log, so that messages left from earlier work cannot appear in a test that
        // compares the log exactly.
        skin::testing::TakeLog();
    }
    ui::testing::Desktop desktop_;
};

// One engine loads all the cases in turn, so a refused skin must not disturb the load after it.
TEST_F(SkinEngine, AFailedLoadAnswersEFailAndLogsTheFileLineAndReason) {
    struct Case {
        const char* what;
        std::string skin;  // empty: no file
        std::string image;
        // The log line from the colon after the path onwards; the path differs per case and is
        // added in the comparison.
        std::string logged;
    };
    const std::string imageSkin = "skin 1\n# the image\nimage A \"a.bmp\"\n";
    // The header still promises 40 x 40 pixels after the cut to 200 bytes, but most of the pixel
    // data is gone.
    std::string truncated = Bmp(40, 40, [](int, int) { return 0x123456u; });
    truncated.resize(200);
    const std::vector<Case> cases = {
        {"no file", "", "", ":0: cannot open the file"},
        {"a statement in error", "skin 1\nform F 10 10 fit=fixed back=#000000\nwidget W 0 0 1 1\n", "",
         ":3: unknown keyword 'widget'"},
        {"a file too large", "skin 1\n" + std::string(1 << 20, '#'), "",
         ":0: file larger than 1048576 bytes"},
        {"a missing image", imageSkin, "", ":3: image 'A': cannot open the file"},
        {"an image of another kind", imageSkin, "GIF89a....", ":3: image 'A': not a BMP or PNG image"},
        {"an image too wide", imageSkin, Bmp(4100, 1, [](int, int) { return 0u; }),
         ":3: image 'A': image size 4100 x 1 out of range 1..4096"},
        {"cells of unequal width", imageSkin, Bmp(30, 2, [](int, int) { return 0u; }),
         ":3: image 'A': image width 30 is not four cells of equal width"},
        {"a truncated image", imageSkin, truncated, ":3: image 'A': image data shorter than its header says"},
        {"a truncated PNG", imageSkin, TruncatedPng(), ":3: image 'A': cannot decode the image"},
        {"images too large together", "skin 1\nimage A \"a.bmp\"\nimage B \"a.bmp\"\nimage C \"a.bmp\"\n",
         LargePng(), ":4: image 'C': the skin's images exceed 8388608 pixels"},
    };
    std::vector<std::pair<HRESULT, std::vector<std::string>>> results;
    StartProgram(desktop_, [&] {
        auto engine = MakeEngine();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Each case has its own folder, since an a.bmp left by an earlier case would satisfy
            // the one that expects a missing image.
            const std::string folder = "C:\\Load" + std::to_string(i);
            CreateDirectoryA(folder.c_str(), nullptr);
            if (!cases[i].skin.empty()) {
                PutFile(folder + "\\s.skn", cases[i].skin);
            }
            if (!cases[i].image.empty()) {
                // PNG and GIF data are stored under the .bmp name too: the kind of an image is
                // told from its contents, not its extension.
                PutFile(folder + "\\a.bmp", cases[i].image);
            }
            const std::wstring path = std::filesystem::path(folder + "\\s.skn").wstring();
            const HRESULT hr = engine->LoadSkin(path.c_str());
            // Taking the log straight after the load ties the messages to this case and leaves
            // nothing for the next.
            results.emplace_back(hr, skin::testing::TakeLog());
        }
    });
    {
        const auto report = Finish(desktop_);
        ASSERT_TRUE(report) << report.waits;
    }
    // Stops before the loop below indexes results that were not recorded.
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(results[i].first, E_FAIL);
        // The whole vector is compared, so a second log line for the same failure would fail the
        // test as well.
        EXPECT_EQ(results[i].second,
                  std::vector<std::string>{"C:\\Load" + std::to_string(i) + "\\s.skn" + cases[i].logged});
    }
}

// The calls form one sequence on a single engine, and several answers depend on what went before.
// Moving a call means moving its row in the expected table and checking that its state still
// holds.
TEST_F(SkinEngine, CallsOutOfOrderOrWithBadArgumentsAnswerTheirErrors) {
    std::vector<std::pair<const char*, HRESULT>> answers;
    StartProgram(desktop_, [&] {
        auto engine = MakeEngine();
        HWND host = MakeHost(WS_POPUP | WS_VISIBLE, {0, 0, 200, 100});
        com::ComPtr<ISkinForm> form;
        answers.emplace_back("ApplyForm before a skin", engine->ApplyForm(host, L"MainPanel"));
        answers.emplace_back("LoadSkin without a path", engine->LoadSkin(nullptr));
        answers.emplace_back("LoadSkin", engine->LoadSkin(L"C:\\Skins\\panel.skn"));
        answers.emplace_back("GetForm before ApplyForm", engine->GetForm(host, form.Receive()));
        answers.emplace_back("ApplyForm without a name", engine->ApplyForm(host, nullptr));
        answers.emplace_back("ApplyForm of an unknown form", engine->ApplyForm(host, L"NoSuchForm"));
        answers.emplace_back("ApplyForm to no window", engine->ApplyForm(nullptr, L"MainPanel"));
        // SetUp writes no none.skn, so this load fails. The next ApplyForm succeeding shows that a
        // failed load does not throw away the current skin.
        answers.emplace_back("a failed load", engine->LoadSkin(L"C:\\Skins\\none.skn"));
        answers.emplace_back("ApplyForm keeps the skin loaded before", engine->ApplyForm(host, L"MainPanel"));
        answers.emplace_back("GetForm without an out pointer", engine->GetForm(host, nullptr));
        answers.emplace_back("GetForm", engine->GetForm(host, form.Receive()));
        com::ComPtr<IUnknown> object;
        // S_FALSE passes SUCCEEDED, so a caller has to look at the pointer as well; the next entry
        // checks that it is null.
        answers.emplace_back("FindObject of a missing name",
                             form->FindObject(L"NoSuchBtn", object.Receive()));
        // A condition is turned into an HRESULT so that it fits the same table as the calls.
        answers.emplace_back("... gives null", object ? E_UNEXPECTED : S_OK);
        answers.emplace_back("FindObject without a name", form->FindObject(nullptr, object.Receive()));
        auto slider = Find<ISkinSlider>(engine.get(), host, L"VideoSlider");
        auto text = Find<ISkinText>(engine.get(), host, L"Label");
        RECT inverted{10, 10, 0, 0};
        auto label = Find<ISkinObject>(engine.get(), host, L"Label");
        answers.emplace_back("SetRect inverted", label->SetRect(&inverted));
        answers.emplace_back("SetText without a text", text->SetText(nullptr));
        answers.emplace_back("SetFontHeight beyond bounds", label->SetFontHeight(-5000));
        // Unlike a bad rectangle or font height, a position beyond the range is not refused: 500
        // is accepted and held at 100.
        answers.emplace_back("SetPosition above the range", slider->SetPosition(500));
        LONG position = 0;
        slider->GetPosition(&position);
        answers.emplace_back("... holds it at the range", position == 100 ? S_OK : E_UNEXPECTED);
        DestroyWindow(host);
        skin::testing::TakeLog();
    });
    {
        const auto report = Finish(desktop_);
        ASSERT_TRUE(report) << report.waits;
    }
    const std::vector<std::pair<const char*, HRESULT>> expected = {
        {"ApplyForm before a skin", E_FAIL},
        {"LoadSkin without a path", E_POINTER},
        {"LoadSkin", S_OK},
        {"GetForm before ApplyForm", E_FAIL},
        {"ApplyForm without a name", E_POINTER},
        {"ApplyForm of an unknown form", E_INVALIDARG},
        {"ApplyForm to no window", E_INVALIDARG},
        {"a failed load", E_FAIL},
        {"ApplyForm keeps the skin loaded before", S_OK},
        {"GetForm without an out pointer", E_POINTER},
        {"GetForm", S_OK},
        {"FindObject of a missing name", S_FALSE},
        {"... gives null", S_OK},
        {"FindObject without a name", E_POINTER},
        {"SetRect inverted", E_INVALIDARG},
        {"SetText without a text", E_POINTER},
        {"SetFontHeight beyond bounds", E_INVALIDARG},
        {"SetPosition above the range", S_OK},
        {"... holds it at the range", S_OK},
    };
    ASSERT_EQ(answers.size(), expected.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // Compares the labels as text, so a call added to only one of the lists shows up as a
        // shifted row.
        EXPECT_STREQ(answers[i].first, expected[i].first);
        EXPECT_EQ(answers[i].second, expected[i].second) << answers[i].first;
    }
}

// MainPanel imposes its 120 x 40 on the host's client area, while OSD_Type0 is laid out again from
// its percentages whenever the host's size changes.
TEST_F(SkinEngine, FixedFormsKeepTheirSizeAndStretchFormsFollowTheirHost) {
    RECT fixedWindow{}, fixedClient{}, stretchedArea{}, shrunkArea{};
    std::optional<skin::testing::ObjectState> label;
    StartProgram(desktop_, [&] {
        auto engine = MakeEngine();
        engine->LoadSkin(L"C:\\Skins\\panel.skn");
        HWND panel = MakeHost(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {10, 10, 400, 300});
        engine->ApplyForm(panel, L"MainPanel");
        MoveWindow(panel, 0, 0, 0, 0, TRUE);  // the panel's collapse at start-up
        GetWindowRect(panel, &fixedWindow);
        GetClientRect(panel, &fixedClient);
        label = skin::testing::State(panel, "Label");

        HWND video = MakeHost(WS_POPUP | WS_VISIBLE, {0, 0, 320, 240});
        engine->ApplyForm(video, L"OSD_Type0");
        auto area = Find<ISkinObject>(engine.get(), video, L"DisplayArea");
        // The same object pointer is asked before and after the move, so the second answer must
        // come from a new layout rather than a new lookup.
        area->GetRect(&stretchedArea);
        MoveWindow(video, 0, 0, 160, 120, TRUE);
        area->GetRect(&shrunkArea);
    });
    {
        const auto report = Finish(desktop_);
        ASSERT_TRUE(report) << report.waits;
    }
    EXPECT_EQ(fixedWindow.left, 0);
    EXPECT_EQ(fixedClient.right, 120) << "the form's width, whatever the move asked";
    EXPECT_EQ(fixedClient.bottom, 40);
    EXPECT_GT(fixedWindow.right - fixedWindow.left, 120) << "the frame stays around the form";
    ASSERT_TRUE(label);
    EXPECT_EQ(label->rect.left, 80);
    EXPECT_EQ(label->text, "Ch 1");
    // The skin's height 9 becomes -9: in Windows fonts a negative height means the character
    // height without internal leading.
    EXPECT_EQ(label->fontHeight, -9);
    // The area is 10% 0 80% 100%. At 320 x 240 it starts at 32 and is 256 wide; at 160 x 120 it
    // starts at 16 and is 128 wide.
    EXPECT_EQ(stretchedArea.left, 32);
    EXPECT_EQ(stretchedArea.right, 32 + 256);
    EXPECT_EQ(stretchedArea.bottom, 240);
    EXPECT_EQ(shrunkArea.left, 16);
    EXPECT_EQ(shrunkArea.right, 16 + 128);
    EXPECT_EQ(shrunkArea.bottom, 120);
}

TEST_F(SkinEngine, TheFormShowsEachCellOfItsButtonsAndItsKeyColourIsOutsideTheWindowRegion) {
    // Host and engine live outside the program's lambda because the form must stay up while the
    // test moves the mouse and takes pictures.
    HWND host = nullptr;
    com::ComPtr<ISkinEngine> engine;
    StartProgram(desktop_, [&] {
        engine = MakeEngine();
        engine->LoadSkin(L"C:\\Skins\\panel.skn");
        host = MakeHost(WS_POPUP | WS_VISIBLE, {0, 0, 120, 40});
        engine->ApplyForm(host, L"MainPanel");
        Find<ISkinButton>(engine.get(), host, L"SnapBtn")->SetDisabled(TRUE);
    });
    ASSERT_TRUE(desktop_.RunFor(50ms));
    // The form is drawn by a child window of the host, and mouse input goes to that child in its
    // own coordinates.
    HWND panel = GetWindow(host, GW_CHILD);
    ASSERT_TRUE(panel);
    ui::testing::Input::Move(panel, 30, 10);  // over StopBtn
    ASSERT_TRUE(desktop_.RunFor(50ms));
    const ui::testing::Image hovered = ui::testing::Snapshot(host);
    ui::testing::Input::Press(panel, 50, 10);  // RecordBtn held down
    ASSERT_TRUE(desktop_.RunFor(50ms));
    const ui::testing::Image pressed = ui::testing::Snapshot(host);
    // Each flag starts at the opposite of what is expected, so the test fails if the step below
    // does not run.
    bool keyInside = true, buttonInside = false, sliderInside = false;
    desktop_.Script().Step([&] {
        // GetWindowRgn copies into a region that must already exist, and the caller has to delete
        // it.
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        GetWindowRgn(host, region);
        // Both points show bare background: (112, 25) is just right of the slider, which ends at x
        // 110, and (115, 35) is below all the objects.
        keyInside = PtInRegion(region, 115, 35) || PtInRegion(region, 112, 25);
        buttonInside = PtInRegion(region, 10, 10);
        // The slider's last pixel in both directions, as it covers x 0..109 and y 20..29.
        sliderInside = PtInRegion(region, 109, 29);
        DeleteObject(region);
        ui::testing::Input::Release(panel, 50, 10);
        // Lets go of the engine while the program still runs, rather than holding the reference
        // past Finish.
        engine = nullptr;
    });
    ASSERT_TRUE(desktop_.RunFor(50ms));
    {
        const auto report = Finish(desktop_);
        ASSERT_TRUE(report) << report.waits;
    }

    ASSERT_EQ(hovered.width, 120);
    EXPECT_EQ(hovered.At(10, 10), kCellColours[0]) << "PlayBtn normal";
    EXPECT_EQ(hovered.At(30, 10), kCellColours[1]) << "StopBtn hot";
    EXPECT_EQ(hovered.At(50, 10), kCellColours[0]) << "RecordBtn normal";
    EXPECT_EQ(hovered.At(70, 10), kCellColours[3]) << "SnapBtn disabled, from a PNG";
    // Points near opposite corners show that the 40-pixel PNG cell is scaled to fill the whole 20
    // x 20 button, not cropped or drawn in part.
    EXPECT_EQ(hovered.At(61, 1), kCellColours[3]);
    EXPECT_EQ(hovered.At(79, 19), kCellColours[3]);
    EXPECT_EQ(hovered.At(5, 25), 0xFFFFFFu) << "the slider's thumb at 0";
    EXPECT_EQ(hovered.At(50, 25), 0x000080u) << "the slider's track";
    ASSERT_EQ(pressed.width, 120);
    EXPECT_EQ(pressed.At(50, 10), kCellColours[2]) << "RecordBtn pushed";
    EXPECT_EQ(pressed.At(30, 10), kCellColours[0]) << "StopBtn no longer hot";
    EXPECT_FALSE(keyInside);
    EXPECT_TRUE(buttonInside);
    EXPECT_TRUE(sliderInside);
}

}  // namespace

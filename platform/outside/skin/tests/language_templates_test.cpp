// The viewer's own templates from its language modules: the panel (102), the splash (162) and the on-screen
// display (164) host the engine in their skin control, and each takes its form from the shipped skin.

#include <gtest/gtest.h>

#include "platform/outside/langres/viewer_resources.h"
#include "platform/outside/skin/tests/skin_fixture.h"
#include "platform/ui/afxdisp.h"

namespace {

using namespace skin_test;

// Creates three dialogs from each language module and checks that the skin control in each hosts
// an engine, that the engine loads the skin and applies the form, and that dialog and control end
// with the expected client size. The language word picks both the module and the skin file. Faults
// are gathered as text rows and compared once the desktop has finished, so one bad template does
// not hide the next. Control containment is enabled before the first dialog, and the module is
// freed after the last.
INT_PTR CALLBACK QuietDialog(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

struct Hosted {
    int templateId;
    int controlId;
    const wchar_t* form;
    SIZE size;  // the client size the form gives; 0: the template's own
};

class LanguageTemplates : public ::testing::TestWithParam<const char*> {};

TEST_P(LanguageTemplates, HostTheEngineInTheirSkinControlAndTakeTheShippedForms) {
    const std::string word = GetParam();
    ui::testing::Desktop desktop;
    // The file is in place before the program starts; the word "Englh" gives LumiDaxSknEnglh2.skn
    // here and LumiDaxResEnglh.dll below.
    PutFile("C:\\LumiDax\\LumiDaxSkn" + word + "2.skn", ReadShipped("LumiDaxSkn" + word + "2.skn"));
    const std::wstring skinPath = std::filesystem::path("C:\\LumiDax\\LumiDaxSkn" + word + "2.skn").wstring();
    const std::vector<Hosted> templates = {{LDX_IDD_PANEL, LDX_IDC_SKIN, L"MainPanel", {420, 150}},
                                           {LDX_IDD_SPLASH, LDX_IDC_SPLASH_SKIN, L"SplashScreen", {320, 120}},
                                           {LDX_IDD_OSD, LDX_IDC_OSD_SKIN, L"OSD_Type2", {0, 0}}};
    std::vector<std::string> wrong;
    StartProgram(desktop, [&] {
        // Has to precede the dialogs: without containment a template's control is not hosted and
        // GetControlUnknown has nothing to give.
        AfxEnableControlContainer();
        HMODULE module = LoadLibraryA(("LumiDaxRes" + word + ".dll").c_str());
        // A failed assertion leaves only this lambda; the checks after StartProgram still run.
        ASSERT_NE(module, nullptr);
        for (const Hosted& t : templates) {
            const std::string row = "template " + std::to_string(t.templateId);
            HWND dialog = CreateDialogParamA(module, MAKEINTRESOURCEA(t.templateId), nullptr, QuietDialog, 0);
            HWND control = dialog ? GetDlgItem(dialog, t.controlId) : nullptr;
            IUnknown* unknown = control ? CWnd::FromHandle(control)->GetControlUnknown() : nullptr;
            com::ComPtr<ISkinEngine> engine;
            // GetControlUnknown lends its pointer without a reference, so it is not released here;
            // the query takes the reference that engine owns.
            if (!unknown || FAILED(unknown->QueryInterface(IID_ISkinEngine, engine.ReceiveVoid()))) {
                wrong.push_back(row + ": no engine in its skin control");
                // The continue skips the DestroyWindow at the end of the loop, so the dialog goes
                // here, before its module is freed.
                if (dialog) {
                    DestroyWindow(dialog);
                }
                continue;
            }
            // Measured before ApplyForm, which may resize the dialog; the third row is judged by
            // this size.
            RECT before{};
            GetClientRect(dialog, &before);
            if (engine->LoadSkin(skinPath.c_str()) != S_OK || engine->ApplyForm(dialog, t.form) != S_OK) {
                wrong.push_back(row + ": the form does not apply");
            }
            RECT client{}, covered{};
            GetClientRect(dialog, &client);
            GetClientRect(control, &covered);
            // A width of 0 selects the measured size: the panel must come to 420 x 150, the
            // on-screen display must stay as its template made it.
            const SIZE expected = t.size.cx ? t.size : SIZE{before.right, before.bottom};
            if (client.right != expected.cx || client.bottom != expected.cy) {
                wrong.push_back(row + ": client " + std::to_string(client.right) + " x " +
                                std::to_string(client.bottom));
            }
            if (covered.right != client.right || covered.bottom != client.bottom) {
                wrong.push_back(row + ": the skin control does not cover the client area");
            }
            // Released before the dialog is destroyed, so the test's own reference does not keep
            // the engine alive past its control.
            engine = nullptr;
            DestroyWindow(dialog);
        }
        FreeLibrary(module);
    });
    {
        const auto report = Finish(desktop);
        ASSERT_TRUE(report) << report.waits;
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_TRUE(skin::testing::ModuleIdle()) << "each control went with its dialog";
}

INSTANTIATE_TEST_SUITE_P(Words, LanguageTemplates, ::testing::Values("Englh", "Japan"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             return std::string(row.param);
                         });

}  // namespace

// The language modules as their programs find and load them: every resource of each program's manifest
// present with its kind in both languages, texts used as formats asking for exactly their callers'
// conversions, every text unchanged from its script to LoadString in both character forms, the version block
// the About box reads, and the module a program takes when it searches its folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "platform/outside/langres/schemgr_resources.h"
#include "platform/outside/langres/testing/module_check.h"
#include "platform/outside/langres/testing/printf_conversions.h"
#include "platform/outside/langres/testing/resource_manifest.h"
#include "platform/outside/langres/viewer_resources.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/win32/winres.h"

#if __has_include("platform/outside/skin/skin_engine.h")
#include "platform/outside/skin/skin_engine.h"
// Set only where the skin engine's header can be included. The SkinControl test further down
// compiles under the same condition, so a tree without the engine still builds the rest.
#define LANGRES_HAVE_SKIN_ENGINE 1
#endif

namespace langres::testing {
namespace {

// Holds each language DLL to the sources it is built from and to fixed expected values. A row of
// the module table ties a DLL to its manifest, script, id prefix and header, and the EachModule
// tests run once per row: resources are checked against the manifest, dialogs are opened, and
// strings are compared with a fresh parse of the script. The Modules tests look at chosen texts,
// version data and folder searches across several DLLs. DrawnArt and FormatCheck run over tables
// of their own and load no module. In the module fixtures the desktop exists before the test body
// loads anything and outlives every LoadedModule declared there.
struct LanguageModule {
    const char* file;
    const char* manifest;
    const char* script;
    const char* idPrefix;
    const char* header;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const LanguageModule& m, std::ostream* os) {
    *os << m.file;
}

// The two languages of a program share manifest, id prefix and header and differ only in DLL and
// script. An id added for one language therefore has to be present in the other as well, or that
// row fails.
const LanguageModule kModules[] = {
    {"LumiDaxResEnglh.dll", "viewer.manifest", "viewer_englh.rc", "LDX_IDS_", "viewer_resources.h"},
    {"LumiDaxResJapan.dll", "viewer.manifest", "viewer_japan.rc", "LDX_IDS_", "viewer_resources.h"},
    {"LumiDaxScheMgrResEnglh.dll", "schemgr.manifest", "schemgr_englh.rc", "LDS_IDS_", "schemgr_resources.h"},
    {"LumiDaxScheMgrResJapan.dll", "schemgr.manifest", "schemgr_japan.rc", "LDS_IDS_", "schemgr_resources.h"},
};

// Manifests, scripts and headers are read from the directory compiled in as LANGRES_SOURCE_DIR,
// while the DLLs are loaded by bare name through LoadLibraryA.
std::string Source(const char* file) {
    return std::string(LANGRES_SOURCE_DIR) + "/" + file;
}

// Owns one LoadLibraryA reference for the length of a scope. A failed load is not reported here
// but leaves get() null, with the reason still in GetLastError for the test to print.
class LoadedModule {
  public:
    explicit LoadedModule(const std::string& name) : module_(LoadLibraryA(name.c_str())) {}
    ~LoadedModule() {
        if (module_) {
            FreeLibrary(module_);
        }
    }
    // A copy would release the same reference a second time in its destructor.
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    HMODULE get() const { return module_; }

  private:
    HMODULE module_;
};

class EachModule : public ::testing::TestWithParam<LanguageModule> {
  protected:
    // A fixture member, so it is built before the test body starts and destroyed after the body's
    // windows and modules are gone.
    ui::testing::Desktop desktop_;
};

TEST_P(EachModule, HoldsEveryResourceItsProgramLoadsWithItsKind) {
    LoadedModule module(GetParam().file);
    ASSERT_NE(module.get(), nullptr) << GetLastError();
    // The check returns its faults as a list and ADD_FAILURE does not stop the test, so one run
    // reports every mismatch of the module and not just the first.
    for (const std::string& fault : CheckModuleAgainstManifest(module.get(), Source(GetParam().manifest))) {
        ADD_FAILURE() << GetParam().manifest << " " << fault;
    }
}

// True for WM_INITDIALOG lets the dialog manager set the default focus; false for other messages
// leaves them to its default handling.
INT_PTR CALLBACK QuietDialog(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

// Window class names do not depend on case, so the name is folded to lower case, the form in which
// ClassOfKind lists its classes.
std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    std::string folded = name;
    for (char& c : folded) {
        // The cast to unsigned char matters: std::tolower is undefined for a negative char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return folded;
}

// The window classes the window layer makes for each manifest kind.
std::string ClassOfKind(const std::string& kind) {
    // Check, radio and group are button windows too, so comparing classes cannot tell these four
    // kinds apart; their difference lies in the button style, which ControlKind reads.
    static const std::map<std::string, std::string> classes{{"button", "button"},
                                                            {"check", "button"},
                                                            {"radio", "button"},
                                                            {"group", "button"},
                                                            {"edit", "edit"},
                                                            {"static", "static"},
                                                            {"combo", "combobox"},
                                                            {"list", "syslistview32"},
                                                            {"slider", "msctls_trackbar32"},
                                                            {"progress", "msctls_progress32"},
                                                            {"spin", "msctls_updown32"},
                                                            {"tab", "systabcontrol32"},
                                                            {"date", "sysdatetimepick32"}};
    // Throws std::out_of_range for a kind without an entry. "skin" has none, which is why the
    // caller has to leave out dialogs with a skin control before asking.
    return classes.at(kind);
}

// Every template whose controls the window layer makes itself (the skin's are hosted by its engine) opens
// as a dialog with each control of the manifest in its place; pages and children open inside a window.
TEST_P(EachModule, EveryTemplateOpensWithItsControls) {
    LoadedModule module(GetParam().file);
    ASSERT_NE(module.get(), nullptr);
    // Created without WS_VISIBLE, it only serves as the parent that templates with the child style
    // need in order to open.
    HWND parent =
        CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    for (const ManifestEntry& e : ReadManifest(Source(GetParam().manifest))) {
        // A single skin control excludes the whole dialog, not just that control.
        const bool hosted = std::any_of(e.controls.begin(), e.controls.end(),
                                        [](const ManifestControl& c) { return c.kind == "skin"; });
        if (e.kind != ResourceKind::Dialog || hosted) {
            continue;
        }
        // The template has to parse before it is opened, so a control list that runs past its
        // bytes fails here under the entry's name, apart from a failure to create the window.
        const auto layout =
            ReadDialogTemplate(ResourceBytes(module.get(), MAKEINTRESOURCEA(e.id), RT_DIALOG));
        ASSERT_TRUE(layout) << e.Describe();
        HWND dialog = CreateDialogParamA(module.get(), MAKEINTRESOURCEA(e.id), parent, QuietDialog, 0);
        ASSERT_NE(dialog, nullptr) << e.Describe() << " " << GetLastError();
        // Only the controls named in the manifest are looked up; an additional control in the
        // template goes unnoticed here.
        for (const ManifestControl& c : e.controls) {
            HWND control = GetDlgItem(dialog, c.id);
            ASSERT_NE(control, nullptr) << e.Describe() << " control " << c.id;
            EXPECT_EQ(ClassOf(control), ClassOfKind(c.kind)) << e.Describe() << " control " << c.id;
        }
        // The dialog is modeless, so it is ended with DestroyWindow and not EndDialog, before the
        // next template opens.
        DestroyWindow(dialog);
    }
    DestroyWindow(parent);
}

// The numbers of the string table's names, from the module's id header.
std::map<std::string, int> StringNumbers(const LanguageModule& m) {
    std::ifstream in(Source(m.header));
    // regex_match needs the whole line to fit: single spaces, a name with this module's prefix,
    // decimal digits and nothing after them. A define with a trailing comment would not be
    // collected, and the script's text of that name would then fail the lookup in the test.
    const std::regex define(std::string("#define (") + m.idPrefix + "[A-Z0-9_]+) ([0-9]+)");
    std::map<std::string, int> numbers;
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, define)) {
            numbers[match[1]] = std::stoi(match[2]);
        }
    }
    return numbers;
}

// A string table text as the script writes it, with the escapes a resource compiler resolves.
std::string Unescape(const std::string& quoted) {
    std::string text;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        // A backslash takes the next character with it, whatever it is: t and n become tab and
        // newline, another character stands for itself, so two backslashes give one. A backslash
        // at the very end has no partner and is kept as it is.
        if (quoted[i] == '\\' && i + 1 < quoted.size()) {
            const char next = quoted[++i];
            text += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else if (quoted[i] == '"' && i + 1 < quoted.size() && quoted[i + 1] == '"') {
            // The increment steps over the first quote of the pair, so a doubled quote yields one.
            // For example a\tb""c becomes a, tab, b, one quote, c.
            text += quoted[++i];
        } else {
            text += quoted[i];
        }
    }
    return text;
}

// The characters of a UTF-8 text (the scripts hold no malformed sequences).
std::wstring CodePoints(const std::string& utf8) {
    std::wstring out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells how many continuation bytes follow: below 0x80 none, below 0xE0 one,
        // below 0xF0 two, otherwise three.
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // Shifting the mask drops the length bits of the lead byte: 0x1F remains for one
        // continuation byte, 0x0F for two, 0x07 for three. For 日, the bytes E6 97 A5, this gives
        // 6; the loop then makes 0x197 and finally 0x65E5.
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        // The second condition keeps a sequence cut off by the end of the text from reading past
        // it.
        for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        // One element is written per character and no surrogate pairs are made, so a character
        // above U+FFFF relies on a wchar_t of 32 bits.
        out.push_back(static_cast<wchar_t>(c));
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

TEST_P(EachModule, EveryTextLoadsAsItsScriptWritesIt) {
    LoadedModule module(GetParam().file);
    ASSERT_NE(module.get(), nullptr);
    const std::map<std::string, int> numbers = StringNumbers(GetParam());
    std::ifstream script(Source(GetParam().script));
    // The greedy group runs to the last quote of the line, so doubled quotes inside the text stay
    // in the match for Unescape. Script lines of another shape are skipped by the loop.
    const std::regex entry(std::string("\\s+(") + GetParam().idPrefix + "[A-Z0-9_]+) \"(.*)\"");
    int compared = 0;
    for (std::string line; std::getline(script, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, entry)) {
            continue;
        }
        ASSERT_TRUE(numbers.contains(match[1])) << match[1];
        const std::string text = Unescape(match[2]);
        // The narrow form is compared byte by byte with the script's UTF-8 text, the wide form
        // below with its decoded characters, so a conversion fault in one of them cannot hide
        // behind the other.
        EXPECT_EQ(LoadText(module.get(), numbers.at(match[1])), text) << match[1];
        wchar_t wide[1024] = {};
        // The buffer holds 1023 characters and the terminator; a longer text would come back cut
        // short and fail the comparison.
        const int length = LoadStringW(module.get(), static_cast<UINT>(numbers.at(match[1])), wide, 1024);
        // The string is built from the returned length and not up to the first zero. Clamping at 0
        // keeps a negative length from turning into a huge size.
        EXPECT_EQ(std::wstring(wide, static_cast<std::size_t>(std::max(length, 0))), CodePoints(text))
            << match[1];
        ++compared;
    }
    // The loop shows that each script text has a number; the count shows the reverse. An id in the
    // header without a text leaves it too low, and a name written twice in the script makes it too
    // high.
    EXPECT_EQ(compared, static_cast<int>(numbers.size())) << "every numbered text is in the script";
}

// Test names may not contain a dot, so the suffix is cut off: LumiDaxResEnglh.dll runs as
// LumiDaxResEnglh.
INSTANTIATE_TEST_SUITE_P(Modules, EachModule, ::testing::ValuesIn(kModules),
                         [](const ::testing::TestParamInfo<LanguageModule>& row) {
                             std::string name = row.param.file;
                             return name.substr(0, name.find('.'));
                         });

class Modules : public ::testing::Test {
  protected:
    ui::testing::Desktop desktop_;
};

TEST_F(Modules, JapaneseTextsReachTheProgramsUnchanged) {
    LoadedModule viewer("LumiDaxResJapan.dll");
    LoadedModule schemgr("LumiDaxScheMgrResJapan.dll");
    ASSERT_NE(viewer.get(), nullptr);
    ASSERT_NE(schemgr.get(), nullptr);
    EXPECT_EQ(LoadText(viewer.get(), LDX_IDS_PROFILE_NAME), "キャプチャデバイス %d");
    EXPECT_EQ(LoadText(schemgr.get(), LDS_IDS_COUNTDOWN_TEXT), "%s日 %s:%s:%s");
    wchar_t wide[64] = {};
    ASSERT_GT(LoadStringW(viewer.get(), LDX_IDS_APP_NAME, wide, 64), 0);
    EXPECT_EQ(std::wstring(wide), L"ルミダックス TV");

    HMENU menu = LoadMenuA(viewer.get(), MAKEINTRESOURCEA(LDX_IDR_TRAY_MENU));
    ASSERT_NE(menu, nullptr);
    char item[64] = {};
    // MF_BYCOMMAND finds the item by its id and not by position, within submenus too. The text
    // comes back with its mnemonic mark, hence the (&R) in the expected string.
    GetMenuStringA(menu, LDX_ID_TRAY_RESTORE, item, sizeof item, MF_BYCOMMAND);
    EXPECT_STREQ(item, "元に戻す(&R)");
    // A menu that is not attached to a window is not released with one, so it is destroyed by
    // hand.
    DestroyMenu(menu);

    const std::vector<std::string> repeats{"1回だけ", "毎週", "毎日", "月曜日から金曜日"};
    // Comparing the vectors checks the order of the entries as well as their wording.
    EXPECT_EQ(DialogEntries(schemgr.get(), LDS_IDD_SCHEDULE_ITEM)[LDS_IDC_ITEM_REPEAT], repeats);

    const auto dialog =
        ReadDialogTemplate(ResourceBytes(viewer.get(), MAKEINTRESOURCEA(LDX_IDD_CUSTOM_PROFILE), RT_DIALOG));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->caption, u"カスタム録画設定");
}

// The window title is kept twice, as the caption of a viewer dialog and as a string in the
// schedule manager's module. A change to one of them alone, in either language, fails here.
TEST_F(Modules, TheScheduleManagerFindsTheViewerByItsBaseWindowTitle) {
    for (const char* word : {"Englh", "Japan"}) {
        LoadedModule viewer(std::string("LumiDaxRes") + word + ".dll");
        LoadedModule schemgr(std::string("LumiDaxScheMgrRes") + word + ".dll");
        const auto base =
            ReadDialogTemplate(ResourceBytes(viewer.get(), MAKEINTRESOURCEA(LDX_IDD_BASE), RT_DIALOG));
        ASSERT_TRUE(base) << word;
        // Each UTF-16 unit is narrowed to a char, which preserves the text only while the caption
        // is plain ASCII, in the Japanese module as well.
        std::string caption(base->caption.begin(), base->caption.end());
        EXPECT_EQ(LoadText(schemgr.get(), LDS_IDS_VIEWER_WINDOW), caption) << word;
    }
}

#ifdef LANGRES_HAVE_SKIN_ENGINE
// Compares two constants and needs neither desktop nor module, hence a plain TEST. A template
// naming a window class that nobody has registered cannot create that control.
TEST(SkinControl, TemplatesNameTheSkinEnginesClass) {
    EXPECT_STREQ(LDX_SKIN_CONTROL_CLASS, kSkinEngineClassText);
}
#endif

TEST_F(Modules, TheAboutBoxReadsTheModulesVersion) {
    struct Case {
        const char* file;
        const char* block;
        // Language and code page in hexadecimal make up the block name: 0x0409 and 1200, which is
        // 0x04B0, give 040904B0.
        WORD language;
        const char* description;
    };
    const Case cases[] = {
        {"LumiDaxScheMgrResEnglh.dll", "040904B0", 0x409, "LumiDax Schedule Manager English Resources"},
        {"LumiDaxScheMgrResJapan.dll", "041104B0", 0x411, "ルミダックス 予約マネージャー 日本語リソース"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LoadedModule module(c.file);
        const std::string path = ModulePath(module.get());
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
        ASSERT_GT(size, 0u);
        // VerQueryValueA hands out pointers into this buffer, so it has to outlive each use of
        // value below.
        std::vector<std::uint8_t> block(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
        void* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
        ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // The high word is the major and the low word the minor number, here 1 and 0. Together
        // with the 0 and 1 of the next field the version reads 1.0.0.1.
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
        ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
        // Each translation is a pair of 16-bit words, language then code page, so four bytes mean
        // exactly one.
        ASSERT_EQ(length, 4u);
        const auto* translation = static_cast<const WORD*>(value);
        EXPECT_EQ(translation[0], c.language);
        EXPECT_EQ(translation[1], 1200);
        // The About box asks with the translation written as upper-case hexadecimal digits.
        char query[128];
        std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\%s", translation[0], translation[1],
                      "FileDescription");
        // "\StringFileInfo\" is 16 characters long, so the block name has to begin at index 16.
        EXPECT_EQ(std::string(query).find(c.block), 16u);
        ASSERT_TRUE(VerQueryValueA(block.data(), query, &value, &length));
        EXPECT_STREQ(static_cast<const char*>(value), c.description);
        std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\LegalCopyright", translation[0],
                      translation[1]);
        ASSERT_TRUE(VerQueryValueA(block.data(), query, &value, &length));
        EXPECT_STREQ(static_cast<const char*>(value), "Copyright (C) Quenlor");
    }
}

// Returns what the folder search delivers first, as a bare file name without its folder, or an
// empty string when nothing matches. The search handle is closed at once because no second match
// is wanted.
std::string FirstMatch(const std::string& pattern) {
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return {};
    }
    FindClose(find);
    return data.cFileName;
}

std::string FolderOf(const std::string& path) {
    // The separator stays on the result, so a file name can be appended directly. For a path
    // without one, npos + 1 wraps to 0 and the folder is empty.
    return path.substr(0, path.find_last_of("\\/") + 1);
}

TEST_F(Modules, WithBothWordsBesideTheProgramTheFolderSearchFindsEnglishFirst) {
    const std::string folder = FolderOf(ModulePath(nullptr));
    // The pattern does not reach the schedule manager's modules, since their names continue with
    // ScheMgr after LumiDax. Each program's search therefore sees only its own two files.
    EXPECT_EQ(FirstMatch(folder + "LumiDaxRes*.dll"), "LumiDaxResEnglh.dll");
    EXPECT_EQ(FirstMatch(folder + "LumiDaxScheMgrRes*.dll"), "LumiDaxScheMgrResEnglh.dll");
}

TEST_F(Modules, TheFirstMatchDoesNotDependOnHowANameIsCapitalised) {
    // In byte order "LumiDaxResJapan" would come before "LumiDaxResenglh"; the folder's own order does not.
    const std::string folder = "C:\\Program Files\\Quenlor\\LumiDax\\";
    // The Japanese module goes in first, so neither the order of installation nor byte order,
    // where J (0x4A) precedes e (0x65), could produce the expected answer.
    ASSERT_TRUE(InstallLanguageModule("LumiDaxResJapan.dll", folder));
    ASSERT_TRUE(InstallLanguageModule("LumiDaxResEnglh.dll", folder, "LumiDaxResenglh.dll"));
    const std::string first = FirstMatch(folder + "LumiDaxRes*.dll");
    EXPECT_EQ(first, "LumiDaxResenglh.dll");
    // FirstMatch returns only the name, so the folder is put back in front. Loading the file and
    // reading a text shows that the match really is the English module.
    LoadedModule chosen(folder + first);
    ASSERT_NE(chosen.get(), nullptr);
    EXPECT_EQ(LoadText(chosen.get(), LDX_IDS_APP_NAME), "LumiDax TV");
}

struct ArtFile {
    const char* file;
    const char* sizes;  // as identify lists the images of the file
};

void PrintTo(const ArtFile& a, std::ostream* os) {
    *os << a.file;
}

class DrawnArt : public ::testing::TestWithParam<ArtFile> {};

// Window icons carry the small, large and extra-large sizes at 16 and 256 colours and with alpha; the
// notification-area icons the small and large sizes; the image strips their cells side by side.
TEST_P(DrawnArt, HasTheSizesItsUsersAskFor) {
    // The format prints a blank after each image, which is why the expected strings end in one.
    // Error output is merged in so that a failing command shows its message in the test.
    const std::string command =
        "identify -format '%wx%h ' '" + std::string(LANGRES_ART_DIR) + "/" + GetParam().file + "' 2>&1";
    // The deleter closes the pipe if the test leaves early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) {
        output += buffer;
    }
    // release() takes the pipe away from the deleter, so it is closed once and the exit status of
    // the command can be checked.
    EXPECT_EQ(pclose(pipe.release()), 0) << output;
    // Number, order and sizes of the images all have to agree. Colour depths are not part of the
    // output, so repeated sizes only show that enough images are there.
    EXPECT_EQ(output, GetParam().sizes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DrawnArt,
    ::testing::Values(ArtFile{"viewer_app.ico", "16x16 16x16 16x16 32x32 32x32 32x32 48x48 48x48 48x48 "},
                      ArtFile{"schemgr_app.ico", "16x16 16x16 16x16 32x32 32x32 32x32 48x48 48x48 48x48 "},
                      ArtFile{"viewer_tray.ico", "16x16 16x16 32x32 32x32 "},
                      ArtFile{"viewer_tray_record1.ico", "16x16 16x16 32x32 32x32 "},
                      ArtFile{"viewer_tray_record2.ico", "16x16 16x16 32x32 32x32 "},
                      ArtFile{"viewer_tray_schedule.ico", "16x16 16x16 32x32 32x32 "},
                      ArtFile{"schemgr_tray_next.ico", "16x16 16x16 32x32 32x32 "},
                      ArtFile{"schemgr_tray_idle.ico", "16x16 16x16 32x32 32x32 "},
                      ArtFile{"cursor_nesw_43.cur", "32x32 "}, ArtFile{"cursor_volume.cur", "32x32 "},
                      ArtFile{"viewer_tabs.bmp", "128x16 "}, ArtFile{"schemgr_list.bmp", "64x16 "},
                      ArtFile{"viewer_logo.bmp", "96x32 "}),
    [](const ::testing::TestParamInfo<ArtFile>& row) {
        std::string name = row.param.file;
        // The dot is not allowed in a test name. Replacing it keeps the suffix visible:
        // viewer_app.ico becomes viewer_app_ico.
        name[name.find('.')] = '_';
        return name;
    });

struct FormatCase {
    const char* name;
    const char* text;
    // The conversions the caller supplies arguments for, in order; holds tells whether the text
    // may be used with them.
    std::vector<std::string> passed;
    bool holds;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.text;
}

class FormatCheck : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCheck, HoldsATextToItsCallersConversions) {
    // CheckFormat answers with an empty string for an acceptable text and otherwise with a
    // message, which is printed when the outcome is not the expected one.
    EXPECT_EQ(CheckFormat(GetParam().text, GetParam().passed).empty(), GetParam().holds)
        << CheckFormat(GetParam().text, GetParam().passed);
}

// Flags, width and precision do not change a conversion and %% takes no argument, so "100%%
// %-3d/%5.1f" needs just d and f. "%*d" is refused for a single d because the star reads an int of
// its own, and %ld because the caller passes an int.
INSTANTIATE_TEST_SUITE_P(
    Translations, FormatCheck,
    ::testing::Values(FormatCase{"Exact", "Capture device %d", {"d"}, true},
                      FormatCase{"TextWhereANumberIsPassed", "キャプチャデバイス %s", {"d"}, false},
                      FormatCase{"OneConversionTooMany", "%d件 (%d)", {"d"}, false},
                      FormatCase{"ConversionLost", "Capture device", {"d"}, false},
                      FormatCase{"OrderSwapped", "%s_%02d", {"d", "s"}, false},
                      FormatCase{"FlagsWidthAndPercent", "100%% %-3d/%5.1f", {"d", "f"}, true},
                      FormatCase{"IAsD", "%i", {"d"}, true},
                      FormatCase{"LongWhereIntIsPassed", "%ld", {"d"}, false},
                      FormatCase{"StarTakesAnArgument", "%*d", {"d"}, false},
                      FormatCase{"TrailingPercent", "50%", {}, false},
                      FormatCase{"NoneAskedNonePassed", "Nothing is scheduled.", {}, true}),
    [](const ::testing::TestParamInfo<FormatCase>& row) { return row.param.name; });

}  // namespace
}  // namespace langres::testing

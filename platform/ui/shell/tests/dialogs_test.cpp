/*
 * Tests the file dialogs, the folder browser and the framework's CFileDialog by working them as a
 * user would. Each test first registers a script for the dialog's title, then opens the dialog
 * through RunProgram, which blocks until the program has ended. The script fills in controls and
 * records what it saw, and the checks run afterwards on those records and on the caller's buffers.
 * The tests share the small folder tree that SetUp makes under C:\Rec.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/afxdlgs.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/shell/shell_dialogs.h"
#include "platform/ui/shell/shell_ext.h"
#include "platform/ui/shell/tests/shell_fixture.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/dialog_user.h"

namespace {

using namespace std::chrono_literals;
using namespace shelltest;
using ui::testing::Dlg;

// The panel's playback filter, in the form the common dialog takes.
constexpr char kFilter[] =
    "Video (*.mpa, *.mpv, *.mpg)\0*.mpa;*.mpv;*.mpg\0Audio (*.wma, *.wmv)\0*.wma;*.wmv\0";

// Returns the rows in the order shown, so tests can check sorting as well as filtering.
std::vector<std::string> Rows(HWND dialog, int id) {
    HWND list = GetDlgItem(dialog, id);
    std::vector<std::string> rows;
    const auto count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        rows.push_back(shellx::ListText(list, i));
    }
    return rows;
}

class ShellDialogs : public ::testing::Test {
  protected:
    // The files are made out of name order, and notes.txt matches neither filter, so a listing has
    // to sort and filter to pass. The nested folders serve the browser tests.
    void SetUp() override {
        MakeFolder("C:\\Rec");
        MakeFolder("C:\\Rec\\2026");
        MakeFolder("C:\\Rec\\2026\\Dec");
        for (const char* name :
             {"C:\\Rec\\b.mpa", "C:\\Rec\\a.mpg", "C:\\Rec\\c.wma", "C:\\Rec\\notes.txt"}) {
            MakeFile(name);
        }
    }

    // Runs `body` as a program's UI thread and waits for it.
    void RunProgram(std::function<void()> body) {
        // The dialogs are modal and block the thread that opens them, so they run on the program's
        // thread while this one drives the desktop. Waiting for the end is also what lets the
        // callers' lambdas capture locals by reference.
        auto& program = desktop_.StartProgram("viewer", [body] {
            body();
            return 0;
        });
        ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, 10s));
    }

    // Keeps the pointer to the caller's buffer, which must outlive the dialog call. The buffer's
    // text goes in as the proposed name, so it has to be terminated beforehand.
    OPENFILENAMEA Ofn(char* file, DWORD size, DWORD flags) {
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        // Pairs of label and patterns, each ended by a null. The explicit null at the end and the
        // literal's own make the empty string that closes the list.
        ofn.lpstrFilter = kFilter;
        ofn.lpstrFile = file;
        ofn.nMaxFile = size;
        ofn.lpstrInitialDir = "C:\\Rec";
        ofn.Flags = flags;
        return ofn;
    }

    ui::testing::Desktop desktop_;
};

// Leaves out OFN_FILEMUSTEXIST, so a missing file may be named unless a test adds that flag.
constexpr DWORD kPanelFlags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;

TEST_F(ShellDialogs, TheOpenDialogListsByTypeAndGivesTheChosenPath) {
    std::vector<std::string> videoRows, audioRows;
    desktop_.Script().OnDialog("Play a recording").Do([&](HWND d) {
        // Read before the type is changed: with nFilterIndex at 0 the dialog starts on the first
        // filter, the video one.
        videoRows = Rows(d, lst1);
        Dlg::Select(d, cmb1, "Audio (*.wma, *.wmv)");
        // Goes into a subfolder and back out, so the result shows that ".." is resolved before the
        // path is returned.
        Dlg::Type(d, edt1, "2026\\..\\c.wma");
        Dlg::Click(d, IDOK);
    });
    char file[MAX_PATH] = "";
    OPENFILENAMEA ofn = Ofn(file, sizeof file, kPanelFlags);
    ofn.lpstrTitle = "Play a recording";
    BOOL ok = FALSE;
    RunProgram([&] { ok = GetOpenFileNameA(&ofn); });
    ASSERT_TRUE(ok) << CommDlgExtendedError();
    // The folder comes first whatever the filter; c.wma and notes.txt are filtered out.
    EXPECT_EQ(videoRows, (std::vector<std::string>{"2026", "a.mpg", "b.mpa"}));
    EXPECT_STREQ(file, "C:\\Rec\\c.wma");
    // Counted from 0 in "C:\Rec\c.wma": the name starts at 7, and the extension after its dot at
    // 9.
    EXPECT_EQ(ofn.nFileOffset, 7);
    EXPECT_EQ(ofn.nFileExtension, 9);
    // Filters count from 1, so the audio pair is 2.
    EXPECT_EQ(ofn.nFilterIndex, 2u);
}

TEST_F(ShellDialogs, APathTooLongForTheCallersBufferIsRefusedWithItsSize) {
    desktop_.Script().OnDialog("Open").Do([&](HWND d) {
        Dlg::Type(d, edt1, "a.mpg");
        Dlg::Click(d, IDOK);
    });
    // Larger than the 10 bytes the dialog is told about, and filled with 'z', so a write past the
    // allowed part shows up.
    char buffer[32];
    std::memset(buffer, 'z', sizeof buffer);
    buffer[0] = '\0';
    OPENFILENAMEA ofn = Ofn(buffer, 10, kPanelFlags);
    BOOL ok = TRUE;
    DWORD error = 0;
    RunProgram([&] {
        ok = GetOpenFileNameA(&ofn);
        // Fetched on the thread that made the call, right after it.
        error = CommDlgExtendedError();
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, FNERR_BUFFERTOOSMALL);
    // The refusal puts the needed size into the first two bytes: 12 characters and the terminator
    // make 13. It is copied out because a char buffer need not be aligned for a WORD.
    WORD needed = 0;
    std::memcpy(&needed, buffer, sizeof needed);
    EXPECT_EQ(needed, std::strlen("C:\\Rec\\a.mpg") + 1);
    EXPECT_EQ(std::string(buffer + 2, 30), std::string(30, 'z')) << "nothing else written";
}

// One row of the table below: what is typed, which warning should come and how it is answered.
// boxAnswer counts only when box is set; chosen tells whether the dialog should succeed.
struct PromptCase {
    const char* name;
    bool save;
    DWORD flags;
    const char* typed;
    const char* box;  // a part of the warning, or null when none comes
    int boxAnswer;
    bool chosen;
};

TEST_F(ShellDialogs, FlagsDecideWhichNamesAreTakenAndWhatIsAsked) {
    const PromptCase cases[] = {
        {"open: a missing file", false, kPanelFlags | OFN_FILEMUSTEXIST, "missing.mpg", "File not found",
         IDOK, false},
        {"open: a missing file may be named", false, kPanelFlags, "missing.mpg", nullptr, 0, true},
        {"open: a missing folder", false, kPanelFlags, "C:\\Nope\\x.mpg", "Path does not exist", IDOK, false},
        {"save: replace refused", true, kPanelFlags, "a.mpg", "already exists", IDNO, false},
        {"save: replace accepted", true, kPanelFlags, "a.mpg", "already exists", IDYES, true},
        {"save: no prompt asked for", true, OFN_EXPLORER, "a.mpg", nullptr, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Registered anew for each case, as each case opens its own dialog.
        desktop_.Script().OnDialog(c.save ? "Save As" : "Open").Do([&](HWND d) {
            Dlg::Type(d, edt1, c.typed);
            Dlg::Click(d, IDOK);
        });
        if (c.box) {
            desktop_.Script()
                .OnMessageBox(c.box)
                .Do([&](HWND box) {
                    // The user gives up on the dialog once the warning is answered.
                    if (!c.chosen) {
                        // The box's owner is the file dialog, which stays open after a refusal;
                        // unless it is ended here, the modal call would not return.
                        EndDialog(GetWindow(box, GW_OWNER), IDCANCEL);
                    }
                })
                .Answer(c.boxAnswer);
        }
        // Serves as the proposed name and as a marker: after a cancelled dialog the buffer must
        // still hold it.
        char file[MAX_PATH] = "untouched";
        OPENFILENAMEA ofn = Ofn(file, sizeof file, c.flags);
        BOOL ok = FALSE;
        RunProgram([&] { ok = c.save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn); });
        EXPECT_EQ(ok != FALSE, c.chosen);
        if (!c.chosen) {
            EXPECT_STREQ(file, "untouched");
        }
    }
}

// Selects the list's rows with these names, as a user's control-clicks do.
void SelectRows(HWND dialog, const std::vector<std::string>& names) {
    // Each name must be in the list, since LVM_FINDITEM answers -1 for one that is not.
    HWND list = GetDlgItem(dialog, lst1);
    for (const auto& name : names) {
        LVFINDINFOA find{};
        find.flags = LVFI_STRING;
        find.psz = name.c_str();
        // A start of -1 searches from the first row.
        const auto row =
            SendMessageA(list, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find));
        LVITEMA state{};
        state.state = LVIS_SELECTED;
        // The mask limits the change to the selected bit, and rows selected earlier stay selected.
        state.stateMask = LVIS_SELECTED;
        SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    }
}

TEST_F(ShellDialogs, SeveralFilesChosenAtOnceComeAsTheFolderAndTheirNames) {
    struct Case {
        const char* what;
        DWORD size;
        bool chosen;
    };
    // The result needs 20 bytes, so MAX_PATH is plenty and 12 is too few.
    const Case cases[] = {{"a buffer large enough", MAX_PATH, true}, {"a buffer too small", 12, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string shown;
        desktop_.Script().OnDialog("Open").Do([&](HWND d) {
            SelectRows(d, {"a.mpg", "b.mpa"});
            shown = shellx::WindowText(GetDlgItem(d, edt1));
            Dlg::Click(d, IDOK);
        });
        // Filled with 'x' so that the too-small case can show which bytes were written.
        std::vector<char> file(c.size, 'x');
        file[0] = '\0';
        OPENFILENAMEA ofn = Ofn(file.data(), c.size, OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST);
        BOOL ok = FALSE;
        DWORD error = 0;
        RunProgram([&] {
            ok = GetOpenFileNameA(&ofn);
            error = CommDlgExtendedError();
        });
        EXPECT_EQ(shown, "\"a.mpg\" \"b.mpa\"") << "in the list's order";
        ASSERT_EQ(ok != FALSE, c.chosen);
        if (c.chosen) {
            // The folder and each name end in a null, and the literal's own terminator adds the
            // closing one: 7 + 6 + 6 + 1 = 20 bytes.
            const char expected[] = "C:\\Rec\0a.mpg\0b.mpa\0";
            EXPECT_EQ(std::string(file.data(), sizeof expected), std::string(expected, sizeof expected));
            // With several files the offset points just past the folder's null, at the first name.
            EXPECT_EQ(ofn.nFileOffset, 7);
        } else {
            EXPECT_EQ(error, static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
            WORD needed = 0;
            std::memcpy(&needed, file.data(), sizeof needed);
            EXPECT_EQ(needed, 20) << "the size the folder and the names need";
            EXPECT_EQ(file[2], 'x') << "nothing beyond the size is written";
        }
    }
}

// Reaches BrowseCallback through BROWSEINFOA's lParam, so it must outlive the browser.
struct BrowseLog {
    std::vector<std::string> calls;
    std::string statusWhenShown;
};

// Records the browser's messages in order. It returns 0 throughout, which for a failed validation
// tells the browser to close.
int CALLBACK BrowseCallback(HWND browser, UINT msg, LPARAM param, LPARAM data) {
    auto* log = reinterpret_cast<BrowseLog*>(data);
    if (msg == BFFM_INITIALIZED) {
        log->calls.push_back("initialized");
        // TRUE says that the argument is a path string rather than an id list. Setting the
        // selection in turn causes the first "selchanged" entry.
        SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>("C:\\Rec"));
    } else if (msg == BFFM_SELCHANGED) {
        // Stays empty for an item without a path, such as the computer.
        char path[MAX_PATH] = "";
        SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(param), path);
        log->calls.push_back(std::string("selchanged ") + path);
        // Echoes the path into the status line, where the test reads it back.
        SendMessageA(browser, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(path));
    } else if (msg == BFFM_VALIDATEFAILEDA) {
        log->calls.push_back(std::string("validatefailed ") + reinterpret_cast<const char*>(param));
    }
    return 0;
}

std::string TreeText(HWND tree, HTREEITEM item) {
    char label[260] = "";
    TVITEMA data{};
    data.mask = TVIF_TEXT | TVIF_HANDLE;
    data.hItem = item;
    data.pszText = label;
    data.cchTextMax = sizeof label;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&data));
    return label;
}

// The texts from the selected tree item up to the root.
std::vector<std::string> SelectionUpwards(HWND tree) {
    std::vector<std::string> texts;
    // The caret item is the selected one; the walk ends when the root has no parent.
    for (auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)); item;
         item = reinterpret_cast<HTREEITEM>(
             SendMessageA(tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(item)))) {
        texts.push_back(TreeText(tree, item));
    }
    return texts;
}

// The texts of the selected tree item's children.
std::vector<std::string> ChildrenOfSelection(HWND tree) {
    std::vector<std::string> texts;
    auto selected = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    // Takes the first child, then follows its siblings until none is left.
    for (auto item = reinterpret_cast<HTREEITEM>(
             SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(selected)));
         item; item = reinterpret_cast<HTREEITEM>(
                   SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        texts.push_back(TreeText(tree, item));
    }
    return texts;
}

TEST_F(ShellDialogs, TheFolderBrowserTellsItsCallbackAndReturnsTheChosenFolder) {
    BrowseLog log;
    std::vector<std::string> rows;
    std::vector<std::string> upwards;
    std::string status;
    desktop_.Script().OnDialog("Browse for Folder").Do([&](HWND d) {
        // The callback has already selected C:\Rec by now. Both walks start from the selection, so
        // they come before "2026" is selected.
        rows = ChildrenOfSelection(GetDlgItem(d, uiext::kBrowserTreeId));
        upwards = SelectionUpwards(GetDlgItem(d, uiext::kBrowserTreeId));
        status = shellx::WindowText(GetDlgItem(d, uiext::kBrowserStatusId));
        Dlg::Select(d, uiext::kBrowserTreeId, "2026");
        Dlg::Click(d, IDOK);
    });
    char name[MAX_PATH] = "";
    BROWSEINFOA info{};
    info.pszDisplayName = name;
    info.lpszTitle = "Destination folder";
    // Asks for the status line that the callback writes to.
    info.ulFlags = BIF_STATUSTEXT;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(&log);
    std::string chosen;
    RunProgram([&] {
        LPITEMIDLIST pidl = SHBrowseForFolderA(&info);
        char path[MAX_PATH] = "";
        if (pidl && SHGetPathFromIDListA(pidl, path)) {
            chosen = path;
        }
        // The caller owns the returned list, so the path is copied out of it first.
        ILFree(pidl);
    });
    // One entry for the callback's own selection and one for the user's.
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"initialized", "selchanged C:\\Rec", "selchanged C:\\Rec\\2026"}));
    // The browser shows folders alone, so the files in C:\Rec are missing, and Dec lies one level
    // deeper.
    EXPECT_EQ(rows, (std::vector<std::string>{"2026"}));
    // The desktop holds the computer (the shell library's names), the computer its drives.
    EXPECT_EQ(upwards, (std::vector<std::string>{"Rec", "VEMBA (C:)", "マイ コンピュータ", "デスクトップ"}))
        << "the tree opened down to the folder";
    EXPECT_EQ(status, "C:\\Rec");
    EXPECT_EQ(chosen, "C:\\Rec\\2026");
    // The display name is the last part, while the path comes from the id list.
    EXPECT_STREQ(name, "2026");
}

TEST_F(ShellDialogs, ATypedFolderThatDoesNotExistIsTheCallbacksToJudge) {
    BrowseLog log;
    desktop_.Script().OnDialog("Browse for Folder").Do([&](HWND d) {
        Dlg::Type(d, uiext::kBrowserEditId, "C:\\Nowhere");
        Dlg::Click(d, IDOK);
    });
    BROWSEINFOA info{};
    // The edit box lets a name be typed, and BIF_VALIDATE has a bad one reported to the callback.
    info.ulFlags = BIF_VALIDATE | BIF_EDITBOX;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(&log);
    // Starts non-null, so the null checked below has to come from the call.
    LPITEMIDLIST pidl = reinterpret_cast<LPITEMIDLIST>(1);
    RunProgram([&] { pidl = SHBrowseForFolderA(&info); });
    EXPECT_EQ(pidl, nullptr) << "the callback answered 0: the browser closes with nothing chosen";
    // Ends the test on an empty log, where back() would be undefined.
    ASSERT_FALSE(log.calls.empty());
    // Only the last entry is compared, because the initial selection of C:\Rec is logged before
    // it.
    EXPECT_EQ(log.calls.back(), "validatefailed C:\\Nowhere");
}

}  // namespace

namespace {

TEST_F(ShellDialogs, TheFrameworksFileDialogTakesItsFilterWithBars) {
    desktop_.Script().OnDialog("Open").Do([&](HWND d) {
        // Chosen from the list instead of typed, which works only if the audio filter set below is
        // in force.
        Dlg::Select(d, lst1, "c.wma");
        Dlg::Click(d, IDOK);
    });
    CString path, name, extension, title;
    INT_PTR result = 0;
    RunProgram([&] {
        CFileDialog dialog(
            TRUE, nullptr, nullptr, kPanelFlags,
            "Video (*.mpa, *.mpv, *.mpg)|*.mpa;*.mpv;*.mpg|Audio (*.wma, *.wmv)|*.wma;*.wmv||");
        dialog.m_ofn.lpstrInitialDir = "C:\\Rec";
        // Set between construction and DoModal, which hands m_ofn to the dialog. Index 2 is the
        // audio pair: bars separate the parts, and the double bar ends the list.
        dialog.m_ofn.nFilterIndex = 2;
        result = dialog.DoModal();
        // Read while the dialog object still exists and copied to strings outside, to be checked
        // once the program has ended.
        path = dialog.GetPathName();
        name = dialog.GetFileName();
        extension = dialog.GetFileExt();
        title = dialog.GetFileTitle();
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(path, "C:\\Rec\\c.wma");
    EXPECT_EQ(name, "c.wma");
    EXPECT_EQ(extension, "wma");
    // The title is the file name without its extension.
    EXPECT_EQ(title, "c");
}

}  // namespace

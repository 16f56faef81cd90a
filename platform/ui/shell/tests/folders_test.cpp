/*
 * Checks the simulated shell's folder and drag-and-drop calls against exact results. The folder
 * tests turn folder numbers and paths into item lists and back, reading the results through
 * PathOfList, which shows a failed call and an emptied buffer as one comparable string. The drop
 * test goes the other way: uiext::DropFiles sends names to a window, DropTargetProc copies what it
 * can query into the object behind gDropped, and the test reads that object once its message loop
 * has run. That pointer must therefore be set before a drop is dispatched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/runtime.h"
#include "platform/ui/shell/shell_ext.h"
#include "platform/ui/shell/tests/shell_fixture.h"
#include "platform/ui/testing/desktop.h"
#include "platform/win32/testing/seams.h"

namespace {

using namespace shelltest;

class Folders : public ::testing::Test {
  protected:
    // Drives are scripted through static calls, not through desktop_, so they are cleared here to
    // keep one test's D: out of the next.
    void TearDown() override { win32::testing::Volumes::Clear(); }
    ui::testing::Desktop desktop_;
};

std::string PathOfList(LPCITEMIDLIST pidl) {
    char path[MAX_PATH];
    std::memset(path, 'z', sizeof path);
    return SHGetPathFromIDListA(pidl, path) ? path : "<none: " + std::string(path) + ">";
}

TEST_F(Folders, SpecialFoldersHaveTheirPathsAndTheComputerHasNone) {
    struct Case {
        int csidl;
        std::string path;
    };
    const Case cases[] = {
        {CSIDL_DESKTOP, "C:\\Documents and Settings\\User\\Desktop"},
        {CSIDL_PERSONAL, "C:\\Documents and Settings\\User\\My Documents"},
        {CSIDL_MYVIDEO, "C:\\Documents and Settings\\User\\My Documents\\My Videos"},
        {CSIDL_APPDATA, "C:\\Documents and Settings\\User\\Application Data"},
        {CSIDL_SYSTEM, "C:\\WINDOWS\\system32"},
        {CSIDL_DRIVES, "<none: >"},
    };
    for (const auto& c : cases) {
        LPITEMIDLIST pidl = nullptr;
        ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, c.csidl, &pidl), S_OK) << c.csidl;
        EXPECT_EQ(PathOfList(pidl), c.path) << c.csidl;
        ILFree(pidl);
    }
    // Starts as a non-null value so that the null check below proves the failing call cleared the
    // output.
    LPITEMIDLIST pidl = reinterpret_cast<LPITEMIDLIST>(1);
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x77, &pidl), E_INVALIDARG);
    EXPECT_EQ(pidl, nullptr);
}

TEST_F(Folders, AFolderIsMadeOnlyWhenAskedFor) {
    char path[MAX_PATH] = "";
    // S_FALSE means the path is known but the folder does not exist; the path is still filled in,
    // and the next call uses it.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, path), S_FALSE);
    EXPECT_EQ(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
    // The create flag is combined with the folder number itself, while SHGetSpecialFolderPathA
    // below takes the same wish as its last argument.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_MYPICTURES | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_NE(GetFileAttributesA(path) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_MYVIDEO, TRUE));
    EXPECT_NE(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
    // The buffer still holds the video folder's path here, so the empty string afterwards comes
    // from this failing call.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_DRIVES, nullptr, 0, path), E_FAIL);
    EXPECT_STREQ(path, "");
}

TEST_F(Folders, ListsThatAreNotOursOrDoNotFitGiveNoPath) {
    // A path one byte too long for the caller's MAX_PATH buffer.
    std::string deep = "C:";
    // Each pass adds 41 bytes: six passes give 2 + 246 = 248, still under MAX_PATH (260), and the
    // seventh ends the loop at 289. Every level is created on the way because ILCreateFromPathA
    // gives null for a path that does not exist.
    while (deep.size() < MAX_PATH) {
        deep += "\\" + std::string(40, 'd');
        MakeFolder(deep);
    }
    LPITEMIDLIST tooLong = ILCreateFromPathA(deep.c_str());
    ASSERT_NE(tooLong, nullptr);
    EXPECT_EQ(PathOfList(tooLong), "<none: >");
    ILFree(tooLong);

    // A well-formed list with unknown content: one item whose 16-bit size is 6 (itself plus four
    // bytes), then the two-byte zero that ends a list.
    const BYTE foreign[] = {6, 0, 'x', 'y', 'z', 'w', 0, 0};
    EXPECT_EQ(PathOfList(reinterpret_cast<LPCITEMIDLIST>(foreign)), "<none: >");
    EXPECT_EQ(ILCreateFromPathA("C:\\no such folder"), nullptr);

    LPITEMIDLIST docs = ILCreateFromPathA("C:\\Documents and Settings\\User\\My Documents");
    ASSERT_NE(docs, nullptr);
    // The path has 43 bytes, so the whole list is 2 + 4 + 1 + 43 + 2 = 52 bytes, including the
    // closing zero item.
    EXPECT_EQ(ILGetSize(docs),
              2u + 4u + 1u + std::strlen("C:\\Documents and Settings\\User\\My Documents") + 2u);
    CoTaskMemFree(docs);  // the shell's allocator is task memory
}

TEST_F(Folders, DrivesAndSpecialFoldersShowTheShellsNames) {
    win32::testing::VolumeScript cd;
    cd.driveType = DRIVE_CDROM;
    win32::testing::Volumes::Script('D', cd);
    const DWORD drives = GetLogicalDrives();
    // Bit 0 stands for A:, so the bits are C:, the scripted D: and Z:.
    EXPECT_EQ(drives, (1u << 2) | (1u << 3) | (1u << 25));

    struct Case {
        std::string path;
        std::string name;
    };
    const Case cases[] = {
        {"C:\\", "VEMBA (C:)"},
        {"D:\\", "CD Drive (D:)"},
        {"C:\\Documents and Settings\\User\\My Documents", ShellString(9227)},
        {"C:\\WINDOWS\\system32", "system32"},
    };
    for (const auto& c : cases) {
        SHFILEINFOA info{};
        ASSERT_EQ(SHGetFileInfoA(c.path.c_str(), 0, &info, sizeof info,
                                 SHGFI_DISPLAYNAME | SHGFI_USEFILEATTRIBUTES),
                  1u)
            << c.path;
        EXPECT_EQ(std::string(info.szDisplayName), c.name) << c.path;
    }
    LPITEMIDLIST computer = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), S_OK);
    SHFILEINFOA info{};
    // With SHGFI_PIDL the first argument is an item list passed through the path parameter, the
    // only way to name the computer, which has no path.
    ASSERT_EQ(SHGetFileInfoA(reinterpret_cast<LPCSTR>(computer), 0, &info, sizeof info,
                             SHGFI_PIDL | SHGFI_DISPLAYNAME),
              1u);
    EXPECT_EQ(std::string(info.szDisplayName), ShellString(9216));
    ILFree(computer);
    // Without SHGFI_USEFILEATTRIBUTES the file itself is looked up, so a missing one gives 0.
    EXPECT_EQ(SHGetFileInfoA("C:\\missing.mpg", 0, &info, sizeof info, SHGFI_DISPLAYNAME), 0u);
}

struct Dropped {
    std::vector<std::string> names;
    POINT at{};
    bool client = false;
    std::string shortCopy;
    UINT shortLength = 0;
    // Starts at 7 so that the 0 expected later must have come from the query after DragFinish.
    UINT afterFinish = 7;
};
Dropped* gDropped = nullptr;

LRESULT CALLBACK DropTargetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DROPFILES) {
        auto drop = reinterpret_cast<HDROP>(wParam);
        const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // A null buffer asks for the length without the terminator, hence the extra byte in
            // the size passed next.
            std::string name(DragQueryFileA(drop, i, nullptr, 0), '\0');
            DragQueryFileA(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
            gDropped->names.push_back(name);
        }
        gDropped->client = DragQueryPoint(drop, &gDropped->at) != FALSE;
        char shortBuffer[8];
        std::memset(shortBuffer, 'z', sizeof shortBuffer);
        // Index 1 needs a drop of at least two files. The call is told 7 of the 8 bytes, which
        // leaves the last one to reveal a write past the size.
        gDropped->shortLength = DragQueryFileA(drop, 1, shortBuffer, 7);
        gDropped->shortCopy.assign(shortBuffer, sizeof shortBuffer);
        // Ends the life of the handle, so every name and the point are read before it.
        DragFinish(drop);
        gDropped->afterFinish = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Folders, DroppedFilesReachTheNearestWindowThatAcceptsThem) {
    Dropped dropped;
    gDropped = &dropped;
    WNDCLASSA wc{};
    wc.lpfnWndProc = DropTargetProc;
    wc.lpszClassName = "DropTarget";
    RegisterClassA(&wc);
    HWND queue = CreateWindowExA(0, "DropTarget", "", WS_POPUP, 100, 100, 300, 200, nullptr, nullptr, nullptr,
                                 nullptr);
    HWND cell = CreateWindowExA(0, "STATIC", "", WS_CHILD, 20, 30, 50, 50, queue, nullptr, nullptr, nullptr);
    EXPECT_FALSE(uiext::DropFiles(cell, {"C:\\a.avi"}, POINT{1, 1})) << "nobody accepts files yet";
    DragAcceptFiles(queue, TRUE);
    // "clip" followed by a three-byte character that the 7-byte buffer cannot hold whole.
    ASSERT_TRUE(uiext::DropFiles(cell, {"D:\\video", "D:\\ab\xE3\x81\x82.mpg"}, POINT{5, 6}));
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
    EXPECT_EQ(dropped.names, (std::vector<std::string>{"D:\\video", "D:\\ab\xE3\x81\x82.mpg"}));
    EXPECT_EQ(dropped.at.x, 25);
    EXPECT_EQ(dropped.at.y, 36);
    EXPECT_TRUE(dropped.client);
    EXPECT_EQ(dropped.shortLength, 5u);
    // Seven bytes leave six for text; "D:\ab" takes five and the next character needs three, so
    // the copy stops at five, adds the terminator and leaves two 'z'.
    EXPECT_EQ(dropped.shortCopy, std::string("D:\\ab\0zz", 8))
        << "cut before the character, nothing past the size";
    EXPECT_EQ(dropped.afterFinish, 0u) << "a finished drop is gone";
    DestroyWindow(queue);
    gDropped = nullptr;
}

}  // namespace

/*
 * Gives programs written against the Win32 shell calls the types, constants and C entry points
 * they compile with, in the byte-character (A) forms. A notification-area call passes one record:
 * an NIM_ value picks the operation, cbSize tells which form the record has, and NIF_ bits name
 * the fields to take from it. Folder calls hand locations around as item id lists, which
 * SHGetPathFromIDListA turns into paths. The macros at the end map the names without a suffix to
 * the A names, so both spellings reach the same functions.
 */
#pragma once
// The shell: notification-area icons, the folder browser and item id lists, special folders, file
// information and dropped files. Library vemba_shell.

#include <cstddef>

#include "platform/ui/winuser.h"

// ---------------------------------------------------------------------------------------------------------
// Notification area.

struct NOTIFYICONDATAA {
    // Must stay first and be set before the call: Shell_NotifyIconA reads it alone to learn how
    // much of the record it may copy.
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    // Posted to hWnd with uID in wParam and the event in lParam. Zero means that no events are
    // posted.
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[128];
    DWORD dwState;
    // Picks the bits of dwState that count; the others are left as they are.
    DWORD dwStateMask;
    CHAR szInfo[256];
    // One storage, two readings: NIF_INFO takes a timeout in milliseconds from it, NIM_SETVERSION
    // a version. A single call can't carry both.
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    CHAR szInfoTitle[64];
    DWORD dwInfoFlags;
};
using PNOTIFYICONDATAA = NOTIFYICONDATAA*;

// The first form carries a 64-byte tip and nothing after it; the second is the whole record above.
inline constexpr DWORD NOTIFYICONDATAA_V1_SIZE = offsetof(NOTIFYICONDATAA, szTip) + 64;
// With 8-byte handles szTip starts at 40, so the two forms are 104 and 504 bytes. Adding a field
// raises this number, and callers built with the old layout would then fall between the two sizes
// and be refused.
inline constexpr DWORD NOTIFYICONDATAA_V2_SIZE = sizeof(NOTIFYICONDATAA);

// Operations are alternatives, passed as the message argument and not combined.
inline constexpr DWORD NIM_ADD = 0x0;
inline constexpr DWORD NIM_MODIFY = 0x1;
inline constexpr DWORD NIM_DELETE = 0x2;
inline constexpr DWORD NIM_SETFOCUS = 0x3;
inline constexpr DWORD NIM_SETVERSION = 0x4;
// Bits to be combined: message, icon and tip together make 0x07.
inline constexpr UINT NIF_MESSAGE = 0x01;
inline constexpr UINT NIF_ICON = 0x02;
inline constexpr UINT NIF_TIP = 0x04;
inline constexpr UINT NIF_STATE = 0x08;
inline constexpr UINT NIF_INFO = 0x10;
inline constexpr DWORD NIS_HIDDEN = 0x1;
inline constexpr DWORD NIS_SHAREDICON = 0x2;
// The low values are a choice, not bits: 3 is an error, not information plus warning. NIIF_NOSOUND
// is added to one of them, so a silent error is 0x13.
inline constexpr DWORD NIIF_NONE = 0x0;
inline constexpr DWORD NIIF_INFO = 0x1;
inline constexpr DWORD NIIF_WARNING = 0x2;
inline constexpr DWORD NIIF_ERROR = 0x3;
inline constexpr DWORD NIIF_NOSOUND = 0x10;
inline constexpr UINT NOTIFYICON_VERSION = 3;
// These notices arrive in lParam of the icon's callback message, not as messages of their own.
inline constexpr UINT NIN_SELECT = WM_USER + 0;
inline constexpr UINT NIN_BALLOONSHOW = WM_USER + 2;
inline constexpr UINT NIN_BALLOONHIDE = WM_USER + 3;
inline constexpr UINT NIN_BALLOONTIMEOUT = WM_USER + 4;
inline constexpr UINT NIN_BALLOONUSERCLICK = WM_USER + 5;

// ---------------------------------------------------------------------------------------------------------
// Item id lists. Ours hold one item: a file-system path, or a marker for a folder that has none.

struct SHITEMID {
    // Counts the whole item, these two bytes included. A list ends with an item whose count is
    // zero.
    USHORT cb;
    // Stands for cb minus 2 bytes of data, so sizeof doesn't give an item's size; ILGetSize
    // measures a list.
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

// Special folders.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_MYMUSIC = 0x000d;
inline constexpr int CSIDL_MYVIDEO = 0x000e;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_DRIVES = 0x0011;
inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
// A bit added to a folder number, not a folder: with CSIDL_APPDATA it makes 0x801a.
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// Folder browser.
using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);
struct BROWSEINFOA {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    LPSTR pszDisplayName;  // MAX_PATH bytes
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    // Handed to lpfn as its last argument, so a callback can reach its caller's data.
    LPARAM lParam;
    int iImage;
};
using LPBROWSEINFOA = BROWSEINFOA*;

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
inline constexpr UINT BIF_STATUSTEXT = 0x0004;
inline constexpr UINT BIF_EDITBOX = 0x0010;
inline constexpr UINT BIF_VALIDATE = 0x0020;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
// The values 1 to 3 are events the dialog reports to the callback.
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;
inline constexpr UINT BFFM_VALIDATEFAILEDA = 3;
// From here on these are messages going the other way, sent by the callback to the dialog window.
inline constexpr UINT BFFM_SETSTATUSTEXTA = WM_USER + 100;
inline constexpr UINT BFFM_ENABLEOK = WM_USER + 101;
inline constexpr UINT BFFM_SETSELECTIONA = WM_USER + 102;

// File information.
struct SHFILEINFOA {
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    CHAR szDisplayName[MAX_PATH];
    CHAR szTypeName[80];
};
inline constexpr UINT SHGFI_ICON = 0x000000100;
inline constexpr UINT SHGFI_DISPLAYNAME = 0x000000200;
inline constexpr UINT SHGFI_TYPENAME = 0x000000400;
inline constexpr UINT SHGFI_ATTRIBUTES = 0x000000800;
// This bit and the next select no output. This one makes the path argument an item id list; the
// next takes the attributes argument as given, so the file needn't exist.
inline constexpr UINT SHGFI_PIDL = 0x000000008;
inline constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x000000010;

// Dropped files.
struct HDROP__;
using HDROP = HDROP__*;

extern "C" {

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);

LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA info);
// `path` holds MAX_PATH bytes.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR path);
// The caller owns the list it receives and releases it with ILFree.
HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* pidl);
BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int csidl, BOOL create);
HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, LPSTR path);
LPITEMIDLIST ILCreateFromPathA(LPCSTR path);
void ILFree(LPITEMIDLIST pidl);
UINT ILGetSize(LPCITEMIDLIST pidl);
DWORD_PTR SHGetFileInfoA(LPCSTR path, DWORD attributes, SHFILEINFOA* info, UINT infoSize, UINT flags);

void DragAcceptFiles(HWND hwnd, BOOL accept);
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size);
BOOL DragQueryPoint(HDROP drop, POINT* point);
// Ends the life of the handle, so names and the drop point must be queried before it.
void DragFinish(HDROP drop);

}  // extern "C"

// These are plain text replacements: a member or variable with one of these names, in code that
// includes this header, is renamed too.
#define NOTIFYICONDATA NOTIFYICONDATAA
#define PNOTIFYICONDATA PNOTIFYICONDATAA
#define NOTIFYICONDATA_V1_SIZE NOTIFYICONDATAA_V1_SIZE
#define NOTIFYICONDATA_V2_SIZE NOTIFYICONDATAA_V2_SIZE
#define Shell_NotifyIcon Shell_NotifyIconA
#define BROWSEINFO BROWSEINFOA
#define LPBROWSEINFO LPBROWSEINFOA
#define BFFM_SETSTATUSTEXT BFFM_SETSTATUSTEXTA
#define BFFM_SETSELECTION BFFM_SETSELECTIONA
#define BFFM_VALIDATEFAILED BFFM_VALIDATEFAILEDA
#define SHBrowseForFolder SHBrowseForFolderA
#define SHGetPathFromIDList SHGetPathFromIDListA
#define SHGetSpecialFolderPath SHGetSpecialFolderPathA
#define SHGetFolderPath SHGetFolderPathA
#define SHFILEINFO SHFILEINFOA
#define SHGetFileInfo SHGetFileInfoA
#define DragQueryFile DragQueryFileA

// Application objects, one per program (process id), and the message loop of their threads.

#include <map>
#include <mutex>

#include "platform/ui/afxwin.h"
#include "platform/ui/desktop_state.h"

namespace afx {
// Keeps a registry of application objects keyed by program id and runs the message loop that
// drives them. Constructing a CWinApp registers it, after which the Afx functions find it through
// AfxGetApp for whichever program is calling. RunApplication initialises the object and enters
// Run, which alternates idle work with fetching, pre-translating and dispatching messages until
// the loop ends. The registry is guarded by a mutex, but the objects it points to are not owned by
// it.
void DropTemporaries();
BOOL WalkPreTranslate(HWND stop, MSG* msg);
}  // namespace afx

namespace {

std::mutex gAppsMutex;
// Callers must hold gAppsMutex. The function-local static is built on first use, so an application
// object that is itself a global can register during static initialisation.
std::map<DWORD, CWinApp*>& Apps() {
    static std::map<DWORD, CWinApp*> apps;
    return apps;
}

// Cuts at the last dot of the file name only, so "C:\v1.2\my.tool.exe" gives "my.tool". A name
// whose only dot is its first character is kept whole.
std::string BaseNameWithoutExtension(const std::string& path) {
    std::size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The command line after the program's own name.
std::string Arguments(const char* commandLine) {
    std::string_view line = commandLine ? commandLine : "";
    std::size_t pos = 0;
    // A quoted program name may contain spaces, so it ends at the closing quote: "C:\My Dir\a.exe"
    // /x yields /x. With no closing quote there are no arguments.
    if (!line.empty() && line[0] == '"') {
        std::size_t close = line.find('"', 1);
        pos = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        pos = line.find_first_of(" \t");
        pos = pos == std::string_view::npos ? line.size() : pos;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
        ++pos;
    }
    return std::string(line.substr(pos));
}

}  // namespace

CWinApp::CWinApp(const char* appName) : processId_(ui::detail::CurrentProgram()) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    exeName_ = BaseNameWithoutExtension(path);
    appName_ = appName ? appName : exeName_;
    // The public pointers refer to the buffers of the member strings, so those strings must not be
    // changed or the pointers go stale.
    m_pszAppName = appName_.c_str();
    m_pszExeName = exeName_.c_str();
    m_hInstance = GetModuleHandleA(nullptr);
    resources_ = m_hInstance;
    commandLine_ = Arguments(GetCommandLineA());
    m_lpCmdLine = commandLine_.c_str();
    std::lock_guard lock(gAppsMutex);
    // A second object for the same program replaces the first.
    Apps()[processId_] = this;
}

CWinApp::~CWinApp() {
    std::lock_guard lock(gAppsMutex);
    // Removes the entry only if it still refers to this object, so destroying a replaced one does
    // not unregister its successor.
    if (auto found = Apps().find(processId_); found != Apps().end() && found->second == this) {
        Apps().erase(found);
    }
}

int CWinApp::RunApplication() {
    if (!InitInstance()) {
        // Run ends with ExitInstance itself, so a failed start must call it here.
        return ExitInstance();
    }
    return Run();
}

int CWinThread::Run() {
    MSG msg{};
    LONG idle = 0;
    for (;;) {
        // PM_NOREMOVE leaves the message for GetMessageA below. Idle work repeats with a rising
        // count until a message arrives or OnIdle returns FALSE; then GetMessageA may block.
        while (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idle++)) {
                break;
            }
        }
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        // 0 means WM_QUIT and -1 an error; both end the loop.
        if (got <= 0) {
            break;
        }
        if (!PreTranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        idle = 0;
    }
    return ExitInstance();
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
    return afx::WalkPreTranslate(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr, msg);
}

BOOL CWinThread::OnIdle(LONG) {
    afx::DropTemporaries();
    // FALSE says no idle work is left, so Run makes one idle call and then waits.
    return FALSE;
}

HICON CWinApp::LoadIcon(UINT id) const {
    return LoadIcon(MAKEINTRESOURCEA(id));
}

HICON CWinApp::LoadIcon(const char* name) const {
    return ::LoadIconA(resources_, name);
}

HCURSOR CWinApp::LoadCursor(UINT id) const {
    return LoadCursor(MAKEINTRESOURCEA(id));
}

HCURSOR CWinApp::LoadCursor(const char* name) const {
    return ::LoadCursorA(resources_, name);
}

// The null instance selects the system's predefined icons instead of the program's resources.
HICON CWinApp::LoadStandardIcon(const char* name) const {
    return ::LoadIconA(nullptr, name);
}

HCURSOR CWinApp::LoadStandardCursor(const char* name) const {
    return ::LoadCursorA(nullptr, name);
}

// The lock covers the lookup only, so the object must outlive the caller's use of the pointer.
CWinApp* AfxGetApp() {
    std::lock_guard lock(gAppsMutex);
    auto found = Apps().find(ui::detail::CurrentProgram());
    return found == Apps().end() ? nullptr : found->second;
}

CWnd* AfxGetMainWnd() {
    CWinApp* app = AfxGetApp();
    return app ? app->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
    CWinApp* app = AfxGetApp();
    return app ? app->m_hInstance : GetModuleHandleA(nullptr);
}

HINSTANCE AfxGetResourceHandle() {
    CWinApp* app = AfxGetApp();
    // This is the module itself until AfxSetResourceHandle changes it, which also redirects
    // LoadIcon and LoadCursor.
    return app ? app->resources_ : GetModuleHandleA(nullptr);
}

void AfxSetResourceHandle(HINSTANCE resources) {
    if (CWinApp* app = AfxGetApp()) {
        app->resources_ = resources;
    }
}

const char* AfxGetAppName() {
    CWinApp* app = AfxGetApp();
    return app ? app->m_pszAppName : "";
}

int AfxMessageBox(const char* text, UINT type, UINT) {
    CWnd* main = AfxGetMainWnd();
    return MessageBoxA(main ? main->m_hWnd : nullptr, text, AfxGetAppName(), type);
}

int AfxMessageBox(UINT textId, UINT type, UINT helpId) {
    CString text;
    text.LoadString(textId);
    return AfxMessageBox(text, type, helpId);
}

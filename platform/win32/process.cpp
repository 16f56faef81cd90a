// Processes: finding a program the Windows way, starting it (a simulated program on a thread of its own, or
// a host executable), its exit code, the command line, and ShellExecute.

#include "platform/win32/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "platform/base/debug_log.h"
#include "platform/win32/paths.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/state.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/text.h"

// Turns a command line or program name into a host path and starts what it finds: a registered
// function on a new thread, or an executable through posix_spawn. CreateProcessA does the lookup,
// start and launch record; WinExec and ShellExecuteA build on it. A ProcessObject carries the exit
// code, changed under ObjectsMutex, while the program table, launch list and URL opener sit behind
// the mutex of Programs(). A simulated program gets its identity from a thread-local context, a
// host child from environment variables, and the command-line getters read either one back.
extern char** environ;

namespace win32::detail {
namespace {

// A host child that ends by itself sends no ClockNotify, so a wait on it has to look again at this
// interval.
constexpr base::Duration kChildPoll = std::chrono::milliseconds(2);

// Set by RunSimulated, so several simulated programs can live in one host process, each with its
// own pid and command line. Null means the thread speaks for the host process itself.
thread_local std::shared_ptr<const ProcessContext> tContext;

struct Registry {
    std::mutex mutex;
    std::map<std::string, ProgramMain> simulated;  // by host path
    std::vector<LaunchRecord> launches;
    std::function<bool(const std::string&)> urlOpener;
    // Atomic because StartSimulated draws from it without the mutex. It advances by 4: the first
    // simulated program gets 0x1000, the next 0x1004.
    std::atomic<DWORD> nextPid{0x1000};
};

Registry& Programs() {
    static Registry registry;
    return registry;
}

// Process behind a handle, either a host child (hostPid_ above 0) or a simulated program (hostPid_
// 0). ended_ goes from false to true once, and from then on the exit code is final.
class ProcessObject final : public Object {
  public:
    ProcessObject(DWORD pid, pid_t hostPid) : Object(Kind::Process), pid_(pid), hostPid_(hostPid) {}
    bool Waitable() const override { return true; }
    bool Signaled(DWORD) override {
        // A host child's end is noticed here, when somebody asks. The ended_ test matters: after a
        // successful waitpid the pid no longer belongs to this object and must not be waited for
        // again.
        if (!ended_ && hostPid_ > 0) {
            Reap(WNOHANG);
        }
        return ended_;
    }
    base::Duration PollInterval() const override {
        // A simulated program needs no polling, since RunSimulated calls ClockNotify after End.
        return hostPid_ > 0 && !ended_ ? kChildPoll : base::kForever;
    }
    std::string Describe() const override { return "process " + std::to_string(pid_); }

    // Under ObjectsMutex.
    void End(DWORD code) {
        exitCode_ = code;
        ended_ = true;
    }
    void Reap(int options) {
        int status = 0;
        // With WNOHANG a child still running yields 0, so nothing changes. Option 0 blocks until
        // the child is gone.
        if (::waitpid(hostPid_, &status, options) == hostPid_) {
            // A normal exit keeps the low 8 bits the host reports. After a signal, the code given
            // to TerminateProcess wins; without one the result is 128 plus the signal number, so
            // SIGSEGV (11) gives 139.
            DWORD code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                           : (terminatedWith_ ? *terminatedWith_ : 128u + WTERMSIG(status));
            End(code);
        }
    }
    DWORD pid() const { return pid_; }
    pid_t hostPid() const { return hostPid_; }
    DWORD exitCode() const { return ended_ ? exitCode_ : STILL_ACTIVE; }
    bool ended() const { return ended_; }
    std::optional<DWORD> terminatedWith_;

  private:
    DWORD pid_;
    pid_t hostPid_;  // 0 for a simulated program
    bool ended_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Folder searched first for a bare program name, without its trailing backslash: "C:\Games\a.exe"
// gives "C:\Games". Inside a simulated program it is that program's folder, not the host
// executable's.
std::string CallerFolder() {
    std::string program;
    if (auto context = CurrentProcessContext()) {
        program = context->programPath;
    } else {
        std::error_code ec;
        program = WindowsPath(std::filesystem::read_symlink("/proc/self/exe", ec));
    }
    return program.substr(0, program.find_last_of('\\'));
}

// A colon counts too, so a name with a drive letter is taken as a path and not searched for.
bool HasFolder(const std::string& name) {
    return name.find_first_of("\\/:") != std::string::npos;
}

// Result of a lookup. An empty simulated function means the host path is to be spawned as an
// executable.
struct Found {
    std::filesystem::path host;
    std::string windows;
    ProgramMain simulated;
};

bool Executable(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file qualifies. The bit tested is the
    // owner's execute permission.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// One candidate name: ".exe" added when it has no extension, searched when it has no folder.
std::optional<Found> Resolve(std::string name, const std::string& callerFolder) {
    std::size_t lastPart = name.find_last_of("\\/");
    // The dot is looked for from the last separator on, so one in a folder name does not count:
    // "C:\v1.2\game" still becomes "C:\v1.2\game.exe".
    if (name.find('.', lastPart == std::string::npos ? 0 : lastPart) == std::string::npos) {
        name += ".exe";
    }
    std::vector<std::string> paths;
    if (HasFolder(name)) {
        paths.push_back(name);
    } else {
        // The order decides which of several equally named programs runs: caller's folder, system
        // folder, Windows folder.
        for (const std::string& folder :
             {callerFolder, std::string(kSystemFolder), std::string(kWindowsFolder)}) {
            paths.push_back(folder + "\\" + name);
        }
    }
    for (const std::string& path : paths) {
        auto host = HostPath(path);
        if (!host) {
            continue;
        }
        {
            // The table must be asked before the disk. RegisterSimulatedProgram leaves an
            // executable placeholder file at the same path, which the check below would otherwise
            // take for a host program.
            std::lock_guard lock(Programs().mutex);
            if (auto found = Programs().simulated.find(host->string()); found != Programs().simulated.end()) {
                return Found{*host, WindowsPath(*host), found->second};
            }
        }
        if (Executable(*host)) {
            return Found{*host, WindowsPath(*host), nullptr};
        }
        std::string text = host->string();
        // Host builds usually carry no extension, so when "game.exe" does not qualify, "game"
        // beside it is tried. The size test keeps a bare ".exe" from becoming an empty name.
        if (text.size() > 4 && FoldName(text.substr(text.size() - 4)) == ".exe") {
            std::filesystem::path elf = text.substr(0, text.size() - 4);
            if (Executable(elf)) {
                return Found{elf, WindowsPath(elf), nullptr};
            }
        }
    }
    return std::nullopt;
}

// The program of a command line and the rest of it (the arguments), with every name tried.
std::optional<Found> FindProgram(const std::string& line, std::vector<std::string>* probes,
                                 std::string* rest) {
    std::string caller = CallerFolder();
    auto probe = [&](const std::string& name) {
        probes->push_back(name);
        VEMBA_DEBUG("process", "probe \"%s\"", name.c_str());
        return Resolve(name, caller);
    };
    // A quoted name is tried once, as it stands. Without a closing quote the whole remainder is
    // the name and there are no arguments.
    if (!line.empty() && line[0] == '"') {
        std::size_t close = line.find('"', 1);
        std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        *rest = close == std::string::npos ? std::string() : line.substr(close + 1);
        return probe(name);
    }
    std::size_t start = 0;
    // An unquoted name may contain blanks, so ever longer prefixes are tried and the shortest that
    // resolves wins. For "C:\My Games\run.exe -x" the probes are "C:\My" and then "C:\My
    // Games\run.exe", which leaves " -x" as the rest.
    while (start < line.size()) {
        std::size_t blank = start;
        while (blank < line.size() && !IsBlank(line[blank])) {
            ++blank;
        }
        std::string name = line.substr(0, blank);
        if (!name.empty() && (probes->empty() || probes->back() != name)) {
            if (auto found = probe(name)) {
                *rest = line.substr(blank);
                return found;
            }
        }
        // Continues behind the blank, but the next name is again cut from the start of the line,
        // so it grows by one word.
        start = blank + 1;
    }
    return std::nullopt;
}

// The arguments as the original runtime split them: blanks separate, quotes group, 2n backslashes before
// a quote are n backslashes.
std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) {
            ++i;
        }
        if (i >= text.size()) {
            break;
        }
        std::string arg;
        bool quoted = false;
        for (; i < text.size() && (quoted || !IsBlank(text[i])); ++i) {
            std::size_t slashes = 0;
            while (i < text.size() && text[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                // Two backslashes and a quote give one backslash and switch quoting; three give
                // one backslash and a literal quote. The loop's own increment steps over the quote
                // character.
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            // Backslashes not followed by a quote are literal, which keeps paths such as
            // C:\dir\file intact.
            arg.append(slashes, '\\');
            if (i >= text.size()) {
                break;
            }
            if (!quoted && IsBlank(text[i])) {
                break;
            }
            arg += text[i];
        }
        // Pushed even when empty, so a pair of quotes passes an empty argument.
        args.push_back(arg);
    }
    return args;
}

// What a start hands back to CreateProcessA. For a host program thread stays null and threadId 0,
// and the caller substitutes the process.
struct Started {
    std::shared_ptr<ProcessObject> process;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
};

// Travels to the new thread through its single pointer parameter. Its reference to the process
// object keeps that alive even if the starter closes its handles at once.
struct SimulatedStart {
    std::shared_ptr<ProcessObject> process;
    std::shared_ptr<const ProcessContext> context;
    ProgramMain main;
};

DWORD RunSimulated(LPVOID parameter) {
    std::unique_ptr<SimulatedStart> start(static_cast<SimulatedStart*>(parameter));
    // Must come before main runs, since GetCommandLineA and CallerFolder read the context from
    // this thread.
    SetProcessContext(start->context);
    DWORD code = start->main(start->context->commandLine);
    {
        std::lock_guard lock(ObjectsMutex());
        start->process->End(code);
    }
    // Comes after End and outside the lock, so a woken waiter finds the process ended and can take
    // ObjectsMutex.
    base::ClockNotify();
    return code;
}

std::optional<Started> StartSimulated(const Found& found, const std::string& line, DWORD flags) {
    auto context = std::make_shared<ProcessContext>();
    context->pid = Programs().nextPid.fetch_add(4);
    context->commandLine = line;
    context->wideCommandLine = WideFromUtf8(line);
    context->programPath = found.windows;
    auto process = std::make_shared<ProcessObject>(context->pid, 0);
    auto start = std::make_unique<SimulatedStart>(SimulatedStart{process, context, found.simulated});
    Started started{process};
    // Of the creation flags CREATE_SUSPENDED alone is passed on. The unique_ptr keeps the record
    // until the thread exists, so a failed creation frees it. The later release does not touch the
    // record, which a quick thread may already have deleted.
    started.thread =
        CreateThread(nullptr, 0, RunSimulated, start.get(), flags & CREATE_SUSPENDED, &started.threadId);
    if (!started.thread) {
        return std::nullopt;
    }
    start.release();  // the thread owns it now
    return started;
}

std::optional<Started> StartHost(const Found& found, const std::string& line, const std::string& rest) {
    std::vector<std::string> args{found.host.string()};
    for (auto& arg : SplitArguments(rest)) {
        args.push_back(arg);
    }
    StatePaths paths = CurrentPaths();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        // The inherited values are dropped before new ones are added, so that the child finds a
        // single entry for each name.
        if (entry.rfind("VEMBA_COMMAND_LINE=", 0) != 0 && entry.rfind("VEMBA_STATE_DIR=", 0) != 0 &&
            entry.rfind("VEMBA_RUNTIME_DIR=", 0) != 0) {
            env.emplace_back(entry);
        }
    }
    // The child's GetCommandLineA returns this text as it is, with the quoting that splitting into
    // argv loses.
    env.push_back("VEMBA_COMMAND_LINE=" + line);
    env.push_back("VEMBA_STATE_DIR=" + paths.stateRoot.string());
    env.push_back("VEMBA_RUNTIME_DIR=" + paths.runtimeDir.string());
    std::vector<char*> argv;
    // argv and envp point into the strings of args and env, so neither vector may change from here
    // until posix_spawn returns.
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, found.host.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return std::nullopt;
    }
    auto process = std::make_shared<ProcessObject>(static_cast<DWORD>(pid), pid);
    return Started{process};
}

}  // namespace

std::shared_ptr<const ProcessContext> CurrentProcessContext() {
    return tContext;
}

void SetProcessContext(std::shared_ptr<const ProcessContext> context) {
    tContext = std::move(context);
}

// Makes a Windows path start the given function. A path without a host mapping is ignored;
// registering the same path again replaces the function.
void RegisterSimulatedProgram(const std::string& windowsPath, ProgramMain main) {
    auto host = HostPath(windowsPath);
    if (!host) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(host->parent_path(), ec);
    // Leaves a file holding one newline, so the program also exists on disk. Opening it this way
    // empties a file already there.
    std::ofstream(*host).put('\n');
    std::filesystem::permissions(*host, std::filesystem::perms::owner_all, ec);
    std::lock_guard lock(Programs().mutex);
    Programs().simulated[host->string()] = std::move(main);
}

void ClearSimulatedPrograms() {
    std::lock_guard lock(Programs().mutex);
    // Programs already running are unaffected, as each holds its own copy of its function. The
    // placeholder files, the URL opener and the pid counter stay.
    Programs().simulated.clear();
    Programs().launches.clear();
}

std::vector<LaunchRecord> Launches() {
    std::lock_guard lock(Programs().mutex);
    // A copy, made under the lock, so the caller can read it while other threads launch programs.
    // Failed launches are listed too.
    return Programs().launches;
}

void SetUrlOpener(std::function<bool(const std::string& url)> opener) {
    std::lock_guard lock(Programs().mutex);
    // An empty function brings back the host's browser.
    Programs().urlOpener = std::move(opener);
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

// Opens a web address with the host's browser, without a shell between.
bool OpenInBrowser(const std::string& url) {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Blocks until xdg-open has exited; its status 0 counts as success.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool StartsWithFolded(const std::string& text, const char* prefix) {
    // The text is folded but the prefix is not, so callers must pass the prefix already folded.
    return FoldName(text.substr(0, std::strlen(prefix))) == prefix;
}

}  // namespace

extern "C" {

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD flags, LPVOID, LPCSTR, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION information) {
    if ((!applicationName && !commandLine) || !information) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string line = commandLine ? commandLine : applicationName;
    LaunchRecord record;
    record.commandLine = line;
    if (startupInfo && (startupInfo->dwFlags & STARTF_USESHOWWINDOW)) {
        record.show = startupInfo->wShowWindow;
    }
    std::string rest;
    std::optional<Found> found;
    if (applicationName) {
        // With an explicit application name this is the one probe; the command line is not
        // searched for a program.
        record.probes.push_back(applicationName);
        found = Resolve(applicationName, CallerFolder());
        if (commandLine) {
            // The command line's first word names the program as the child sees it; the rest are arguments.
            std::size_t end = line[0] == '"' ? line.find('"', 1) : line.find_first_of(" \t");
            // Skips the closing quote as well: for "my app" in quotes followed by -x, end is 7 and
            // the rest starts at 8 with the blank. SplitArguments drops that blank.
            rest = end == std::string::npos ? std::string() : line.substr(end + (line[0] == '"' ? 1 : 0));
        }
    } else {
        found = FindProgram(line, &record.probes, &rest);
    }
    if (!found) {
        {
            // A program that was not found is recorded as well, with its probes and an empty
            // program field.
            std::lock_guard lock(Programs().mutex);
            Programs().launches.push_back(record);
        }
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    record.program = found->windows;
    record.simulated = static_cast<bool>(found->simulated);
    VEMBA_DEBUG("process", "start \"%s\" as %s", line.c_str(), record.program.c_str());
    std::optional<Started> started =
        found->simulated ? StartSimulated(*found, line, flags) : StartHost(*found, line, rest);
    {
        std::lock_guard lock(Programs().mutex);
        Programs().launches.push_back(record);
    }
    if (!started) {
        SetLastError(found->simulated ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BAD_EXE_FORMAT);
        return FALSE;
    }
    // Each handle holds its own reference, and the caller has to close both.
    information->hProcess = InsertHandle(started->process);
    // A started host program has no thread of this process: its thread handle waits like the process.
    information->hThread = started->thread ? started->thread : InsertHandle(started->process);
    information->dwProcessId = started->process->pid();
    information->dwThreadId = started->threadId ? started->threadId : started->process->pid();
    return TRUE;
}

UINT WinExec(LPCSTR commandLine, UINT show) {
    if (!commandLine) {
        return ERROR_FILE_NOT_FOUND;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION info{};
    // A private copy, because CreateProcessA takes a writable string.
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        DWORD error = GetLastError();
        // WinExec reports success by a value above 31. ERROR_BAD_EXE_FORMAT is 193 and would read
        // as success, so every error but the two "not found" codes becomes ERROR_BAD_FORMAT (11).
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? error : ERROR_BAD_FORMAT;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 33;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The pseudo handle stands for the caller, which is by definition still running, so no object
    // is looked up.
    if (handle == GetCurrentProcess()) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto process = LookupAs<ProcessObject>(handle, Kind::Process);
    if (!process) {
        return FALSE;
    }
    std::lock_guard lock(ObjectsMutex());
    // Called for its side effect: it collects a host child that has ended, so the code is current
    // even if nobody waited on the handle.
    process->Signaled(0);
    *exitCode = process->exitCode();
    return TRUE;
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode) {
    auto process = LookupAs<ProcessObject>(handle, Kind::Process);
    if (!process) {
        return FALSE;
    }
    std::lock_guard lock(ObjectsMutex());
    // A simulated program is a thread of this very process, so there is no host process to kill.
    if (process->hostPid() == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (process->ended()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Set before Reap, which reads it. It keeps the full 32-bit code, such as 1000, that a host
    // exit status could not hold. If the child had already exited by itself, its own code is kept.
    process->terminatedWith_ = exitCode;
    ::kill(process->hostPid(), SIGKILL);
    // Waits for the killed child, so the process is already ended when the call returns.
    process->Reap(0);
    base::ClockNotify();
    return TRUE;
}

LPSTR GetCommandLineA() {
    if (auto context = CurrentProcessContext()) {
        // Points into the context, so it stays valid as long as that context lives; the thread
        // keeps a reference until SetProcessContext replaces it.
        return const_cast<LPSTR>(context->commandLine.c_str());
    }
    // Built once, on the first call from a thread without a context; later changes to the
    // environment have no effect.
    static std::string line = [] {
        if (const char* given = std::getenv("VEMBA_COMMAND_LINE")) {
            return std::string(given);
        }
        // Started from the host: the program's Windows path in quotes, then the arguments.
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string out;
        std::size_t start = 0;
        bool first = true;
        // The arguments are separated by zero bytes. The first is replaced by the executable's
        // Windows path, so "./game", "-x", "a b" becomes that path in quotes followed by -x "a b".
        while (start < all.size()) {
            std::size_t end = all.find('\0', start);
            std::string arg = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (first) {
                std::error_code ec;
                out = "\"" + WindowsPath(std::filesystem::read_symlink("/proc/self/exe", ec)) + "\"";
                first = false;
            } else {
                // An empty argument needs quotes too, or it would vanish when the line is split
                // again.
                bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
                out += quote ? " \"" + arg + "\"" : " " + arg;
            }
            start = end == std::string::npos ? all.size() : end + 1;
        }
        return out;
    }();
    return line.data();
}

LPWSTR GetCommandLineW() {
    if (auto context = CurrentProcessContext()) {
        return const_cast<LPWSTR>(context->wideCommandLine.c_str());
    }
    // Reached without a context, so GetCommandLineA gives the host process's line here and not
    // that of a simulated program.
    static std::wstring line = WideFromUtf8(GetCommandLineA());
    return line.data();
}

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR, INT show) {
    // Callers of ShellExecute compare the returned handle with 32: larger means success, hence the
    // 42 below, while the SE_ERR values lie under it.
    auto result = [](DWORD code) { return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(code)); };
    if (!file || !*file) {
        return result(SE_ERR_FNF);
    }
    if (verb && *verb && FoldName(verb) != "open") {
        return result(SE_ERR_NOASSOC);
    }
    std::string target = file;
    VEMBA_DEBUG("process", "ShellExecute \"%s\"", target.c_str());
    if (StartsWithFolded(target, "http://") || StartsWithFolded(target, "https://")) {
        std::function<bool(const std::string&)> opener;
        {
            std::lock_guard lock(Programs().mutex);
            // Copied out so that the opener runs without the mutex; it may then launch programs or
            // call SetUrlOpener without a deadlock.
            opener = Programs().urlOpener;
        }
        bool opened = opener ? opener(target) : OpenInBrowser(target);
        return result(opened ? 42 : SE_ERR_NOASSOC);
    }
    // A program of the caller's own installation; documents and other programs are not opened.
    auto found = Resolve(target, CallerFolder());
    if (!found) {
        return result(SE_ERR_FNF);
    }
    // Resolve also searches the system and Windows folders, so the place of the match is checked
    // before anything starts. The folder must be the caller's own; a subfolder is refused too.
    if (FoldName(found->windows.substr(0, found->windows.find_last_of('\\'))) != FoldName(CallerFolder())) {
        return result(SE_ERR_ACCESSDENIED);
    }
    // The quotes make FindProgram take the full path as one name, even with blanks in it, instead
    // of trying shorter prefixes.
    std::string line = "\"" + found->windows + "\"";
    if (parameters && *parameters) {
        line += " ";
        line += parameters;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return result(SE_ERR_FNF);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return result(42);
}

}  // extern "C"

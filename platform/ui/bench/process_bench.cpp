// Between processes: a send round trip to a window of a child program beside a raw datagram ping-pong with
// a child process.

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/desktop_directory.h"
#include "platform/ui/ext.h"
#include "platform/ui/winuser.h"
#include "platform/win32/testing/system.h"

// Measures a request and its answer between two processes, through window messages and through raw
// Unix datagrams. The program starts itself again as the child, and an environment variable picks
// the child's role. A static object reads that variable before main, so the child serves its role
// and never runs the benchmarks. Each benchmark waits for its child to become reachable, runs the
// timed loop, then kills and reaps it.
extern char** environ;

namespace {

LRESULT EchoProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER) {
        return static_cast<LRESULT>(wParam + 1);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

constexpr const char* kRole = "VEMBA_UI_BENCH_ROLE";

// The zeroed structure and the size less one keep the path null-terminated; a longer path is cut
// off.
sockaddr_un Address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// The child side, chosen by the environment before the benchmarks start.
struct ChildRoles {
    // Without the role variable this returns at once and the program goes on as the benchmark.
    // With it, the constructor does not return: the window role leaves through _Exit and the
    // datagram role loops until it is killed.
    ChildRoles() {
        const char* role = std::getenv(kRole);
        if (!role) {
            return;
        }
        if (std::string(role) == "window") {
            uiext::JoinDesktop();
            WNDCLASSA wc{};
            wc.lpfnWndProc = EchoProc;
            wc.lpszClassName = "BenchEcho";
            RegisterClassA(&wc);
            CreateWindowExA(0, "BenchEcho", "bench echo", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                            nullptr);
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
                DispatchMessageA(&msg);
            }
            // Ends the child without running static destructors or exit handlers, as static
            // construction is still in progress here.
            std::_Exit(0);
        }
        // Datagram echo: answers every datagram to its sender.
        std::string path = std::getenv("VEMBA_UI_BENCH_SOCKET");
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a = Address(path);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        char buffer[64];
        for (;;) {
            sockaddr_un from{};
            // recvfrom overwrites this with the sender's address length, so it is set afresh for
            // each datagram.
            socklen_t length = sizeof from;
            ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0) {
                ::sendto(fd, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                         length);
            }
        }
    }
} childRoles;

// Starts this same executable with the current environment plus the given entries. No arguments
// are passed on, so the role travels in the environment alone.
pid_t SpawnSelf(const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        env.emplace_back(*e);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    // Pointers are taken only after the last insertion, since a growing vector would move the
    // strings and leave them dangling.
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};
    pid_t pid = -1;
    ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data());
    return pid;
}

// Parent and child join the same desktop because the child is given this system's runtime and
// state directories. The window handle found by FindWindowA therefore belongs to the other
// process, and each send crosses over and back.
void BM_CrossProcessSend(benchmark::State& state) {
    win32::testing::System system(win32::testing::System::ClockKind::Real);
    uiext::JoinDesktop();
    pid_t child =
        SpawnSelf({std::string(kRole) + "=window", "VEMBA_RUNTIME_DIR=" + system.runtimeDir().string(),
                   "VEMBA_STATE_DIR=" + system.stateRoot().string()});
    HWND target = nullptr;
    // Tries up to 5000 times with a pause of 1 ms, so a missing child is given up after about five
    // seconds or a little more.
    for (int i = 0; i < 5000 && !target; ++i) {
        target = FindWindowA("BenchEcho", "bench echo");
        if (!target) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!target) {
        // After this the timed loop makes no passes, and control still reaches the clean-up below.
        state.SkipWithError("the child window did not appear");
    }
    WPARAM i = 0;
    for (auto _ : state) {
        LRESULT r = SendMessageA(target, WM_USER, i++, 0);
        benchmark::DoNotOptimize(r);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // This process leaves the desktop before the desktop's directory is removed.
    uiext::LeaveDesktop();
    ui::detail::DesktopDirectory::Remove(system.runtimeDir());
}
BENCHMARK(BM_CrossProcessSend)->UseRealTime();

void BM_DatagramPingPong(benchmark::State& state) {
    // The process id in the name keeps runs at the same time from sharing socket files.
    auto dir = std::filesystem::temp_directory_path() / ("vemba-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string echoPath = (dir / "echo.sock").string();
    std::string minePath = (dir / "mine.sock").string();
    pid_t child = SpawnSelf({std::string(kRole) + "=datagram", "VEMBA_UI_BENCH_SOCKET=" + echoPath});
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    // This end needs a bound path of its own, because the child replies to the address the
    // datagram came from.
    sockaddr_un mine = Address(minePath);
    ::bind(fd, reinterpret_cast<sockaddr*>(&mine), sizeof mine);
    sockaddr_un echo = Address(echoPath);
    // The file appears when the child binds its socket. A datagram sent earlier would fail, and
    // the recv that follows would wait for a reply that never comes.
    while (!std::filesystem::exists(echoPath)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // 48 bytes fit the child's 64-byte buffer, so each packet comes back whole.
    char packet[48] = {};
    for (auto _ : state) {
        ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&echo), sizeof echo);
        ::recv(fd, packet, sizeof packet, 0);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(fd);
    // Runs after the child has been reaped and this socket closed, and takes both socket files
    // with the directory.
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DatagramPingPong)->UseRealTime();

}  // namespace

#pragma once
// zq2devhost as a process of its own for end-to-end tests: a private folder with its socket and log, the
// driver module and the cards given; its first stdout line says it is ready. Programs run with the test's
// state folders and the host's socket.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/testing/system.h"

namespace hwaccess::testing {

inline std::string Slurp(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class HostProcess {
  public:
    // `host`, `driver`, `manifest`, `sysroot`: the program, the driver module, its manifest, the system
    // drive.
    HostProcess(const std::string& host, const std::string& driver, const std::string& manifest,
                const std::string& sysroot, const std::vector<std::string>& cards)
        : folder_(std::filesystem::temp_directory_path() / ("devhost-e2e-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
        std::vector<std::string> args = {host,         "--socket", Socket(),         "--driver", driver,
                                         "--manifest", manifest,   "--system-drive", sysroot};
        for (const std::string& card : cards) {
            args.push_back("--card");
            args.push_back(card);
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        const std::string log = (folder_ / "host.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        stdout_ = ::fdopen(out[0], "r");
        char line[512] = {};
        ready_ = std::fgets(line, sizeof line, stdout_) != nullptr && std::strncmp(line, "ready", 5) == 0;
    }
    ~HostProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_) {
            std::fclose(stdout_);
        }
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool Ready() const { return ready_; }
    std::string Socket() const { return (folder_ / "devhost.sock").string(); }
    std::string Log() const { return Slurp(folder_ / "host.log"); }

  private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    FILE* stdout_ = nullptr;
    bool ready_ = false;
};

struct Outcome {
    int exitCode = -1;
    std::string output;
};

// Runs `program arguments` with the system's state folders, the host's socket and `modulePath` (may be
// empty) as the module search path; its stdout and stderr together.
inline Outcome RunProgram(const win32::testing::System& system, const HostProcess& host,
                          const std::string& modulePath, const std::string& program,
                          const std::string& arguments = {}) {
    const std::string command = "VEMBA_STATE_DIR='" + system.stateRoot().string() + "' VEMBA_RUNTIME_DIR='" +
                                system.runtimeDir().string() + "' ZQ2_DEVHOST_SOCKET='" + host.Socket() +
                                "' VEMBA_MODULE_PATH='" + modulePath + "' " + program + " " + arguments +
                                " 2>&1";
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return outcome;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        outcome.output += buffer;
    }
    const int status = ::pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace hwaccess::testing

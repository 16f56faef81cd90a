/*
 * Runs the current test binary again as a child that plays one registered role, and carries its
 * progress lines back over a pipe. SpawnRole passes the role, its argument and the state folders
 * in environment variables and filters the child down to the single test at the end, which looks
 * the role up and exits with its result. The parent reads lines with ReadLine and collects the
 * exit status with Reap.
 */
#include "platform/win32/tests/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

extern char** environ;

namespace win32::test_support {

namespace {

// A function-local static exists from its first use, so ChildRole objects constructed during
// static initialisation in other files can register in whatever order they run.
std::map<std::string, std::function<int()>>& Roles() {
    static std::map<std::string, std::function<int()>> roles;
    return roles;
}

}  // namespace

ChildRole::ChildRole(const char* name, std::function<int()> body) {
    Roles()[name] = std::move(body);
}

Child SpawnRole(const std::string& role, const win32::testing::System& system, const std::string& argument,
                const SpawnExtras& extras) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec; the duplicate at 3 is what survives into the child.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    for (const auto& [parentFd, childFd] : extras.descriptors) {
        posix_spawn_file_actions_adddup2(&actions, parentFd, childFd);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> added = {"VEMBA_TEST_ROLE=" + role, "VEMBA_TEST_ROLE_ARG=" + argument,
                                      "VEMBA_STATE_DIR=" + system.stateRoot().string(),
                                      "VEMBA_RUNTIME_DIR=" + system.runtimeDir().string()};
    added.insert(added.end(), extras.environment.begin(), extras.environment.end());
    const auto setHere = [&added](std::string_view entry) {
        // The name keeps its "=", so "VEMBA_TEST_ROLE=x" does not match the added
        // "VEMBA_TEST_ROLE_ARG=y".
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        return std::ranges::any_of(added, [name](const std::string& a) { return a.starts_with(name); });
    };
    // The parent's own values of these would win the child's lookups, which take the first match.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (!setHere(*e)) {
            env.emplace_back(*e);
        }
    }
    env.insert(env.end(), added.begin(), added.end());
    // These pointers go into the strings of env, which must not change until the spawn is done.
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=ChildRoles.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    Child child;
    if (::posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        child.pid = -1;
    }
    // The parent gives up its write end; while it stayed open, ReadLine would never see end of
    // stream after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.progress = fds[0];
    return child;
}

bool ReadLine(const Child& child, std::string* line) {
    line->clear();
    char c;
    // Reading single bytes leaves whatever follows the newline in the pipe for the next call. Text
    // cut off by end of stream stays in line, though the result is false.
    while (::read(child.progress, &c, 1) == 1) {
        if (c == '\n') {
            return true;
        }
        *line += c;
    }
    return false;
}

int Reap(Child& child) {
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (child.progress >= 0) {
        ::close(child.progress);
        child.progress = -1;
    }
    return status;
}

std::string RoleArgument() {
    const char* value = std::getenv("VEMBA_TEST_ROLE_ARG");
    return value ? value : "";
}

void Report(const std::string& line) {
    std::string text = line + "\n";
    ssize_t unused = ::write(3, text.data(), text.size());
    (void)unused;
}

void WaitForEndOfStream(int fd) {
    char c;
    while (::read(fd, &c, 1) > 0) {
    }
}

Pipe::Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        read_ = fds[0];
        write_ = fds[1];
    }
}

Pipe::~Pipe() {
    CloseWrite();
    if (read_ >= 0) {
        ::close(read_);
    }
}

void Pipe::CloseWrite() {
    if (write_ >= 0) {
        ::close(write_);
        // Marks the end as closed, so the destructor does not close the descriptor a second time.
        write_ = -1;
    }
}

}  // namespace win32::test_support

TEST(ChildRoles, Run) {
    const char* role = std::getenv("VEMBA_TEST_ROLE");
    if (!role) {
        GTEST_SKIP() << "runs only as a child of another test";
    }
    auto& roles = win32::test_support::Roles();
    auto found = roles.find(role);
    ASSERT_NE(found, roles.end()) << role;
    // Leaves at once with the role's result as exit code, without static destructors or the test
    // framework's own summary.
    std::_Exit(found->second());
}

#pragma once
// Children of the test program that race for one device: each reports "ready", waits at its gate (open at
// end of stream), reports "open" or "refused", and holds what it opened until its release ends. Both
// managers' process-exclusion tests run their open roles through these checks.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/tests/child_process.h"

namespace hwaccess::testing {

// The child's descriptors beside its progress line: the gate, and the release that lets it exit.
inline constexpr int kGateFd = 4;
inline constexpr int kReleaseFd = 5;

inline void WaitForEnd(int fd) {
    win32::test_support::WaitForEndOfStream(fd);
}

inline std::string Line(const win32::test_support::Child& child) {
    std::string line;
    win32::test_support::ReadLine(child, &line);
    return line;
}

// Runs `role` with `gate` and `release` as its descriptors, and `environment` beside the parent's.
inline win32::test_support::Child SpawnGated(const win32::testing::System& system, const std::string& role,
                                             const win32::test_support::Pipe& gate,
                                             const win32::test_support::Pipe& release,
                                             std::vector<std::string> environment = {}) {
    win32::test_support::SpawnExtras extras;
    extras.descriptors = {{gate.readEnd(), kGateFd}, {release.readEnd(), kReleaseFd}};
    extras.environment = std::move(environment);
    return win32::test_support::SpawnRole(role, system, "", extras);
}

// Spawns one open role with the given gate and release.
using SpawnOpener = std::function<win32::test_support::Child(const win32::test_support::Pipe& gate,
                                                             const win32::test_support::Pipe& release)>;

// A child holds the device and a second is refused; once the holder is killed, a third opens.
inline void ExpectAKilledHolderLeavesTheDevice(const SpawnOpener& spawn) {
    using win32::test_support::Child;
    using win32::test_support::Pipe;
    using win32::test_support::Reap;
    Pipe openGate;
    openGate.CloseWrite();
    Pipe holdA;
    Child a = spawn(openGate, holdA);
    ASSERT_GT(a.pid, 0);
    ASSERT_EQ(Line(a), "ready");
    ASSERT_EQ(Line(a), "open");

    Pipe letGo;
    letGo.CloseWrite();
    Child b = spawn(openGate, letGo);
    ASSERT_EQ(Line(b), "ready");
    EXPECT_EQ(Line(b), "refused");
    EXPECT_EQ(WEXITSTATUS(Reap(b)), 0);

    ASSERT_EQ(::kill(a.pid, SIGKILL), 0);
    EXPECT_TRUE(WIFSIGNALED(Reap(a)));
    Child again = spawn(openGate, letGo);
    ASSERT_EQ(Line(again), "ready");
    EXPECT_EQ(Line(again), "open");
    EXPECT_EQ(WEXITSTATUS(Reap(again)), 0);
}

// `count` children wait at one gate; opened together, exactly one of them opens the device.
inline void ExpectOneOfChildrenReleasedTogetherOpens(const SpawnOpener& spawn, int count) {
    using win32::test_support::Child;
    using win32::test_support::Pipe;
    Pipe gate;
    Pipe release;
    std::vector<Child> children;
    for (int i = 0; i < count; ++i) {
        children.push_back(spawn(gate, release));
        ASSERT_GT(children.back().pid, 0);
    }
    for (Child& child : children) {
        ASSERT_EQ(Line(child), "ready");
    }
    gate.CloseWrite();
    int opened = 0;
    for (Child& child : children) {
        const std::string answer = Line(child);
        EXPECT_TRUE(answer == "open" || answer == "refused") << answer;
        opened += answer == "open" ? 1 : 0;
    }
    EXPECT_EQ(opened, 1);
    release.CloseWrite();
    for (Child& child : children) {
        EXPECT_EQ(WEXITSTATUS(win32::test_support::Reap(child)), 0);
    }
}

}  // namespace hwaccess::testing

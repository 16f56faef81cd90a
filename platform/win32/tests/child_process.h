#pragma once
// Runs this test program again as a child process playing one named role, with the parent's state folders.
// The child writes progress lines to fd 3, which the parent reads.

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/win32/testing/system.h"

namespace win32::test_support {

struct ChildRole {
    ChildRole(const char* name, std::function<int()> body);
};

struct Child {
    pid_t pid = -1;
    int progress = -1;  // read end of the child's fd 3
};

Child SpawnRole(const std::string& role, const win32::testing::System& system,
                const std::string& argument = "");
// One line from the child, without its newline; false at end of stream.
bool ReadLine(const Child& child, std::string* line);
// Waits for the child; the raw wait status.
int Reap(Child& child);
// In a child: the role's argument, and a line to the parent.
std::string RoleArgument();
void Report(const std::string& line);

}  // namespace win32::test_support

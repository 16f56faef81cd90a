#pragma once
// Runs this test program again as a child process playing one named role, with the parent's state folders.
// The child writes progress lines to fd 3, which the parent reads.

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/testing/system.h"

namespace win32::test_support {

struct ChildRole {
    ChildRole(const char* name, std::function<int()> body);
};

struct Child {
    pid_t pid = -1;
    int progress = -1;  // read end of the child's fd 3
};

// What a child gets beside its progress line: parent descriptors placed at given numbers, and variables
// added after the parent's environment.
struct SpawnExtras {
    std::vector<std::pair<int, int>> descriptors;  // (parent's fd, child's fd), child's above 3
    std::vector<std::string> environment;          // "NAME=value"
};

Child SpawnRole(const std::string& role, const win32::testing::System& system,
                const std::string& argument = "", const SpawnExtras& extras = {});
// One line from the child, without its newline; false at end of stream.
bool ReadLine(const Child& child, std::string* line);
// Waits for the child; the raw wait status.
int Reap(Child& child);
// In a child: the role's argument, and a line to the parent.
std::string RoleArgument();
void Report(const std::string& line);
// In a child: blocks until the parent closes the write end of the pipe at fd.
void WaitForEndOfStream(int fd);

// A close-on-exec pipe; a child waiting on its read end goes on when the parent closes the write end.
class Pipe {
  public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int readEnd() const { return read_; }
    void CloseWrite();

  private:
    int read_ = -1;
    int write_ = -1;
};

}  // namespace win32::test_support

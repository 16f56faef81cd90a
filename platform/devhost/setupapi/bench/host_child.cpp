/*
 * Forks a process that hosts one card and listens on a socket in a folder named after the parent's
 * process id. A byte over a pipe holds the constructor until the listener has been built. The
 * destructor kills and reaps the child before it deletes the folder.
 */
#include "platform/devhost/setupapi/bench/host_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/devhost/socket_listener.h"
#include "platform/devhost/testing/machine.h"

namespace devhost::bench {

HostChild::HostChild()
    : folder_(std::filesystem::temp_directory_path() / ("zq2-setupapi-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    int ready[2];
    if (::pipe(ready) != 0) {
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        HostOptions options = testing::SampleOptions();
        options.mode = kernel::RunMode::Threaded;
        testing::Machine machine(options);
        machine.addCard({});
        SocketListener listener(machine.host().server(), {.path = Socket()});
        [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    // The parent's write end is closed by now, so a child that dies early ends this read instead
    // of hanging it.
    [[maybe_unused]] ssize_t n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
}

HostChild::~HostChild() {
    // After a failed pipe or fork `pid_` is -1, and kill(-1) would signal every process the user
    // may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

}  // namespace devhost::bench

/*
 * Forks a child that builds a threaded host with one card and a socket listener, and holds the
 * parent in the constructor until a byte on a pipe says the listener has been constructed. The
 * child then sleeps until the destructor kills and reaps it.
 */
#include "platform/devhost/testing/host_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/devhost/socket_listener.h"
#include "platform/devhost/testing/machine.h"
#include "platform/ks/testing/sample_driver.h"

namespace devhost::testing {

namespace fs = std::filesystem;

// The child's stdout pipe says when it listens.
HostChild::HostChild(const std::string& folderPrefix)
    : folder_(fs::temp_directory_path() / (folderPrefix + std::to_string(::getpid()))) {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
    int ready[2];
    if (::pipe(ready) != 0) {
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        HostOptions options = SampleOptions();
        options.mode = kernel::RunMode::Threaded;
        Machine machine(options);
        ks::testing::SampleDriver::SetStreamPeriodMs(0);
        machine.addCard({});
        SocketListener listener(machine.host().server(), {.path = Socket()});
        [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    // The parent has closed its own write end, so a child that dies early ends this read at end of
    // file instead of hanging it.
    [[maybe_unused]] ssize_t n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
}

HostChild::~HostChild() {
    // pid_ is still -1 when the pipe or the fork failed, and kill with -1 would signal every
    // process it may.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

std::string HostChild::Socket() const {
    return (folder_ / "devhost.sock").string();
}

}  // namespace devhost::testing

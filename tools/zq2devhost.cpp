// The device host as a program: loads the driver, adds the cards, serves clients on the socket door and
// administration on "<socket>.ctl", on real threads and the real clock. SIGTERM (or "stop") tells every
// client the host is stopping, removes the cards and exits 0.
//
//   zq2devhost --socket PATH --driver FILE --manifest FILE --system-drive DIR
//              --card BOARD[,chip=N][,subsys=XXXX]... [--privileged-door]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "hardware/streams/firmware_streams.h"
#include "platform/devhost/admin.h"
#include "platform/devhost/host.h"
#include "platform/devhost/socket_listener.h"
#include "platform/devhost/wire.h"

namespace {

// Turns options into a HostOptions, builds a devhost::Host from it and loads the driver before
// either socket opens. Client traffic goes through the SocketListener, while AdminSocket runs text
// commands against the same host on a thread of its own. The main thread meanwhile sleeps in
// sigwait, and the admin stop callback ends that wait by signalling the process. Locals are then
// destroyed in reverse order, so the admin thread is joined before the commands and host it uses
// go away.
struct Arguments {
    std::string socket;
    devhost::HostOptions host;
};

[[noreturn]] void Usage(const std::string& why) {
    std::fprintf(stderr,
                 "zq2devhost: %s\nusage: zq2devhost --socket PATH --driver FILE --manifest FILE "
                 "--system-drive DIR --card BOARD[,chip=N][,subsys=XXXX]... [--privileged-door]\n",
                 why.c_str());
    std::exit(2);
}

Arguments Parse(int argc, char** argv) {
    Arguments a;
    a.host.mode = kernel::RunMode::Threaded;
    // Every card's firmware serves streams.
    a.host.prepareCard = [](hardware::SimulatedCard& card) {
        card.Chip().Install<hardware::FirmwareStreams>();
    };
    std::string manifest;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--privileged-door") {
            a.host.privilegedDoor = true;
            continue;
        }
        if (i + 1 >= argc) {
            Usage(option + " needs a value");
        }
        // The next argument is taken as the value whatever it looks like: `--socket --driver` sets
        // the socket path to `--driver`.
        const std::string value = argv[++i];
        if (option == "--socket") {
            a.socket = value;
        } else if (option == "--driver") {
            a.host.driver.module = value;
        } else if (option == "--manifest") {
            manifest = value;
        } else if (option == "--system-drive") {
            a.host.systemDrive = value;
        } else if (option == "--card") {
            std::string why;
            auto spec = devhost::ParseCardSpec(value, &why);
            if (!spec) {
                Usage(why);
            }
            // Each --card appends one entry, in command-line order; having none passes the checks
            // below.
            a.host.cards.push_back(*spec);
        } else {
            Usage("unknown option " + option);
        }
    }
    if (a.socket.empty()) {
        a.socket = devhost::wire::DefaultSocketPath();
    }
    // The default path can be empty too, so the socket is tested again after the fallback.
    if (a.socket.empty() || a.host.driver.module.empty() || manifest.empty()) {
        Usage("--socket (or ZQ2_DEVHOST_SOCKET), --driver and --manifest are needed");
    }
    std::ifstream file(manifest);
    if (!file) {
        Usage("cannot read " + manifest);
    }
    std::stringstream text;
    text << file.rdbuf();
    a.host.manifest = text.str();
    return a;
}

// Serves "<socket>.ctl": one command per datagram, one reply each, one client at a time.
class AdminSocket {
  public:
    AdminSocket(const std::string& path, devhost::AdminCommands& commands)
        : path_(path), fd_(devhost::BindPrivateSocket(path, SOCK_SEQPACKET)), commands_(commands) {
        if (::pipe2(stop_, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        // Started last because Serve polls stop_[0] at once, so the pipe must already exist.
        thread_ = std::thread([this] { Serve(); });
    }
    ~AdminSocket() {
        // Nobody reads this byte, so stop_[0] stays readable: WaitFor returns false first in Talk
        // and then again in Serve, and one write ends both loops. The descriptors are closed only
        // after the join because the thread still polls them.
        [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
        thread_.join();
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
        ::unlink(path_.c_str());
    }

  private:
    // Waits until `fd` is readable; false when stopping.
    bool WaitFor(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        // Stopping wins even when `fd` is ready too. A hangup on `fd` also gives true, leaving the
        // caller's recv to notice the end.
        return !(fds[1].revents & POLLIN);
    }
    void Serve() {
        while (WaitFor(fd_)) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            const auto peer = devhost::wire::PeerOf(client);
            // A peer whose identity can't be read, or whose uid isn't allowed, is closed without a
            // reply.
            if (peer && devhost::wire::PeerAllowed(peer->uid, ::getuid())) {
                Talk(client);
            }
            ::close(client);
        }
    }
    void Talk(int client) {
        char line[4096];
        while (WaitFor(client)) {
            // MSG_TRUNC makes recv return the datagram's full length: a 5000-byte command gives n
            // = 5000, above 4096, and ends the connection instead of running its first 4096 bytes.
            const ssize_t n = ::recv(client, line, sizeof line, MSG_TRUNC);
            if (n <= 0 || n > static_cast<ssize_t>(sizeof line)) {
                return;
            }
            const std::string reply = commands_.Run(std::string_view(line, static_cast<std::size_t>(n)));
            if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
                return;
            }
        }
    }

    std::string path_;
    int fd_;
    // Used from the serving thread, so it must outlive this object.
    devhost::AdminCommands& commands_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments = Parse(argc, argv);
    // Every thread leaves SIGTERM and SIGINT to the main thread's wait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // New threads inherit this mask, so it must be set before the host starts any.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    try {
        devhost::Host host(std::move(arguments.host));
        const NTSTATUS loaded = host.loadDriver();
        if (!NT_SUCCESS(loaded)) {
            std::fprintf(stderr, "zq2devhost: the driver did not load (0x%08X)\n",
                         static_cast<unsigned>(loaded));
            return 1;
        }
        devhost::SocketListener listener(host.server(), {.path = arguments.socket});
        // SIGTERM is blocked, so it stays pending until sigwait takes it, even if the command
        // arrives before the main thread waits.
        devhost::AdminCommands commands(host, [] { ::kill(::getpid(), SIGTERM); });
        AdminSocket admin(arguments.socket + ".ctl", commands);
        std::printf("ready %s\n", arguments.socket.c_str());
        // Stdout is usually fully buffered when it isn't a terminal, so without the flush a parent
        // process waiting for this line might not see it.
        std::fflush(stdout);
        int signal = 0;
        sigwait(&signals, &signal);
        listener.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zq2devhost: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Administration of a running device host: sends one command to its admin socket ("<socket>.ctl") and
// prints the reply. Exits 0 when the host answered "ok".
//
//   zq2devhostctl [--socket PATH] list | add BOARD[,chip=N][,subsys=XXXX] | remove DEVINST |
//                 power DEVINST D0|D3 | fault enum|open|ioctl CODE | i2c DEVINST [start] | stop

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/devhost/wire.h"

int main(int argc, char** argv) {
    std::string path = devhost::wire::DefaultSocketPath();
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--socket") == 0) {
        path = argv[2];
        first = 3;
    }
    std::string command;
    for (int i = first; i < argc; ++i) {
        command += (command.empty() ? "" : " ") + std::string(argv[i]);
    }
    if (path.empty() || command.empty()) {
        std::fprintf(stderr, "usage: zq2devhostctl [--socket PATH] COMMAND...\n");
        return 2;
    }
    path += ".ctl";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "zq2devhostctl: socket path too long\n");
        return 2;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "zq2devhostctl: no device host at %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    const auto peer = devhost::wire::PeerOf(fd);
    if (!peer || !devhost::wire::PeerAllowed(peer->uid, ::getuid())) {
        std::fprintf(stderr, "zq2devhostctl: the host at %s is another user's\n", path.c_str());
        return 1;
    }
    if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) < 0) {
        std::fprintf(stderr, "zq2devhostctl: %s\n", std::strerror(errno));
        return 1;
    }
    char reply[65536];
    const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
    ::close(fd);
    if (n <= 0) {
        std::fprintf(stderr, "zq2devhostctl: no reply\n");
        return 1;
    }
    std::fwrite(reply, 1, static_cast<std::size_t>(n), stdout);
    std::fputc('\n', stdout);
    return std::strncmp(reply, "ok", 2) == 0 ? 0 : 1;
}

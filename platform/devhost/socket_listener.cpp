/*
 * One loop thread waits in epoll, accepts clients of a Unix socket and reads and writes their
 * datagrams, while a worker pool runs the requests. A request goes from ReadFrom through Dispatch
 * to the session on a worker; the session's reply callback puts the answer in the peer's outbox
 * and wakes the loop, and Flush sends it. The outbox, the frame queue and the `gone` flag are
 * shared between threads under the peer's mutex, the peer table under the listener's. Kill takes a
 * peer out of the table on the loop thread and leaves its session to a worker. Stopping joins the
 * loop before draining the pool, because the loop's last act is to post those closing jobs.
 */
#include "platform/devhost/socket_listener.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <shared_mutex>
#include <stdexcept>

namespace devhost {
namespace {

// Requests read from one client in one go, so one busy client cannot starve the loop.
constexpr int kReadBurst = 16;

// Takes the reason from errno, so it must be called before another system call overwrites the
// value.
std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero needs a byte of its own: with a 108-byte sun_path, a path of 107 bytes
    // fits and one of 108 is refused. The zero itself comes from the `{}` initialisation.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long or empty: " + path);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

void MakePrivateDirectory(const std::filesystem::path& directory) {
    if (directory.empty()) {
        return;
    }
    // The plain mkdir comes first because the parent usually exists. Only when it fails are the
    // parents made and the call repeated; their error is ignored since the second mkdir reports
    // it.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        std::error_code ec;
        std::filesystem::create_directories(directory.parent_path(), ec);
        if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
            throw SystemError("cannot make " + directory.string());
        }
    }
    // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test
    // below.
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        throw SystemError("cannot read " + directory.string());
    }
    // An existing directory is judged as it stands, never changed. Mode 0750 gives 0750 & 077 =
    // 050 and is refused; 0700 gives 0 and passes.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        throw std::runtime_error("the socket's directory " + directory.string() +
                                 " must be a directory of this user closed to others (0700)");
    }
}

}  // namespace

// Returns a non-blocking listening socket that the caller must close, or throws. An existing file
// at the path is removed only if it is a socket and a trial connection to it fails; bind would
// otherwise fail with EADDRINUSE.
int BindPrivateSocket(const std::string& path, int type) {
    MakePrivateDirectory(std::filesystem::path(path).parent_path());
    const sockaddr_un address = AddressOf(path);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            throw std::runtime_error(path + " exists and is not a socket");
        }
        const int probe = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (live) {
            throw std::runtime_error("a device host already serves " + path);
        }
        ::unlink(path.c_str());  // stale
    }
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        throw SystemError("socket");
    }
    // bind creates the socket file with mode 0777 & ~0177 = 0600, so it is closed to others from
    // its first moment rather than only after the chmod. The mask belongs to the whole process and
    // is put back right after.
    const mode_t mask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(mask);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
        // close may change errno, and SystemError reads it.
        const int error = errno;
        ::close(fd);
        errno = error;
        throw SystemError("cannot listen on " + path);
    }
    return fd;
}

// ---- Worker pool ---------------------------------------------------------------------------------------

WorkerPool::WorkerPool(int threads) {
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { Run(); });
    }
}

// Work already queued still runs: a worker leaves only when it finds the queue empty after
// `stopping_` is set.
WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
}

void WorkerPool::Post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    ready_.notify_one();
}

// Blocks until nothing is queued and nothing runs. A job that posts another is still counted in
// `busy_` while it does so, so the follow-up is waited for too. Called from a job, it would wait
// for itself.
void WorkerPool::Drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return work_.empty() && busy_ == 0; });
}

void WorkerPool::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        if (work_.empty()) {
            return;
        }
        auto work = std::move(work_.front());
        work_.pop_front();
        ++busy_;
        lock.unlock();
        work();
        // Done before the lock is taken again and `busy_` drops, so when Drain returns, the
        // captured peers have been released as well. Their destructors also run without the pool's
        // mutex held.
        work = nullptr;  // what it held goes on this thread
        lock.lock();
        if (--busy_ == 0 && work_.empty()) {
            idle_.notify_all();
        }
    }
}

// ---- Listener ------------------------------------------------------------------------------------------

struct SocketListener::Peer {
    struct Outgoing {
        std::vector<std::uint8_t> bytes;  // the whole datagram
        int descriptor = -1;              // our own duplicate, closed once sent or dropped
    };
    // Runs when the last shared pointer goes, which may be on a worker. The descriptor is closed
    // only here, so its number cannot be given to a new connection while this peer is still in the
    // table under it.
    ~Peer() {
        // The reply callback's weak pointer has expired by now, so whatever the session still
        // sends while closing is discarded.
        session.reset();
        Drop();
        ::close(fd);
    }
    void Drop() {
        for (Outgoing& o : outbox) {
            if (o.descriptor >= 0) {
                ::close(o.descriptor);
            }
        }
        outbox.clear();
    }
    int fd = -1;
    // Requests run holding it shared; the cleanup takes it alone, so the session goes after the last one.
    std::shared_mutex use;
    std::unique_ptr<SocketSession> session;
    // Guards the outbox, the frame queue, `framesRunning` and `gone`. `reading` and `writing` are
    // changed on the loop thread only.
    std::mutex mutex;
    std::deque<Outgoing> outbox;
    // Frames go to the driver in the order the client sent them, one at a time, as a thread's own
    // submissions would; other requests run in parallel on the pool.
    std::deque<std::shared_ptr<wire::Datagram>> frames;
    // True while a RunFrames job is posted or running; at most one exists for a peer.
    bool framesRunning = false;
    // Set by Kill; from then on the reply callback queues nothing and Flush sends nothing.
    bool gone = false;
    bool reading = true;   // EPOLLIN armed
    bool writing = false;  // EPOLLOUT armed
};

// With an empty path there is no listening socket and clients come only through Adopt. The loop
// thread starts last, once the descriptors it waits on are registered.
SocketListener::SocketListener(RequestServer& server, Options options)
    : server_(server), options_(std::move(options)), workers_(options_.workers) {
    if (!options_.path.empty()) {
        listenFd_ = BindPrivateSocket(options_.path, SOCK_SEQPACKET);
        struct stat info {};
        ::stat(options_.path.c_str(), &info);
        // Remembered so that Stop can tell this listener's socket file from one put at the same
        // path later.
        socketInode_ = info.st_ino;
    }
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeFd_;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event);
    if (listenFd_ >= 0) {
        event.data.fd = listenFd_;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &event);
    }
    loop_ = std::thread([this] { Loop(); });
}

SocketListener::~SocketListener() {
    // The loop and the workers use both descriptors, so they must have finished before these are
    // closed.
    Stop();
    ::close(epollFd_);
    ::close(wakeFd_);
}

void SocketListener::Log(const std::string& line) const {
    if (options_.log) {
        options_.log(line);
    } else {
        std::fprintf(stderr, "zq2devhost: %s\n", line.c_str());
    }
}

// May be called from any thread. Several wakes before the loop reads the eventfd merge into one,
// which is why the loop then takes all adopted sockets and flushes every peer.
void SocketListener::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// Hands over the descriptor: the loop thread makes it a client, or closes it on refusal or stop.
void SocketListener::Adopt(int fd) {
    {
        std::lock_guard lock(mutex_);
        adopted_.push_back(fd);
    }
    Wake();
}

int SocketListener::Clients() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(peers_.size());
}

void SocketListener::Stop() {
    // Later calls do nothing, so the destructor may follow an explicit Stop.
    if (stopped_.exchange(true)) {
        return;
    }
    // The flag is set before the wake, since the loop sleeps without a timeout and tests it only
    // after waking.
    stopping_ = true;
    Wake();
    loop_.join();
    workers_.Drain();
    if (listenFd_ >= 0) {
        struct stat info {};
        if (::stat(options_.path.c_str(), &info) == 0 && info.st_ino == socketInode_) {
            ::unlink(options_.path.c_str());
        }
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

void SocketListener::Loop() {
    epoll_event events[32];
    while (!stopping_) {
        // An interrupted wait returns -1, which skips the inner loop and tests `stopping_` again.
        const int n = ::epoll_wait(epollFd_, events, 32, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd_) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
                std::vector<int> adopted;
                {
                    std::lock_guard lock(mutex_);
                    // Swapped out under the lock and added after it, because AddPeer takes the
                    // same non-recursive mutex.
                    adopted.swap(adopted_);
                }
                for (int a : adopted) {
                    AddPeer(a);
                }
                std::vector<PeerPtr> peers;
                {
                    std::lock_guard lock(mutex_);
                    for (auto& [f, p] : peers_) {
                        peers.push_back(p);
                    }
                }
                for (const PeerPtr& p : peers) {
                    Flush(p);
                }
                continue;
            }
            if (fd == listenFd_) {
                AcceptClients();
                continue;
            }
            PeerPtr peer;
            {
                std::lock_guard lock(mutex_);
                auto it = peers_.find(fd);
                // An earlier event of this batch may have killed the peer.
                if (it == peers_.end()) {
                    continue;
                }
                peer = it->second;
            }
            if (events[i].events & EPOLLOUT) {
                Flush(peer);
            }
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                ReadFrom(peer);
            }
        }
    }
    // Stopping: every client hears it, then its session closes on a worker.
    std::vector<PeerPtr> peers;
    {
        std::lock_guard lock(mutex_);
        for (auto& [f, p] : peers_) {
            peers.push_back(p);
        }
        for (int a : adopted_) {
            ::close(a);
        }
        adopted_.clear();
    }
    for (const PeerPtr& p : peers) {
        // The order matters: Flush tries once to send what is queued, and Kill then drops whatever
        // is left.
        p->session->Notice(wire::kNoticeHostStopping, 0);
        Flush(p);
        Kill(p, "host stopping");
    }
}

void SocketListener::AcceptClients() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        AddPeer(fd);
    }
}

// Owns `fd` from here and closes it when the client is refused. It runs on the loop thread alone,
// so the client count cannot grow between the limit check and the insertion.
void SocketListener::AddPeer(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto credentials = wire::PeerOf(fd);
    if (!credentials || !wire::PeerAllowed(credentials->uid, ::getuid())) {
        Log("refused a client of uid " + (credentials ? std::to_string(credentials->uid) : std::string("?")));
        ::close(fd);
        return;
    }
    if (Clients() >= options_.maxConnections) {
        Log("refused client pid " + std::to_string(credentials->pid) + ": " +
            std::to_string(options_.maxConnections) + " clients already");
        ::close(fd);
        return;
    }
    auto peer = std::make_shared<Peer>();
    peer->fd = fd;
    // The peer owns the session and the session owns the callback; a shared pointer here would
    // close a cycle and the peer would never be freed.
    std::weak_ptr<Peer> weak = peer;
    SocketListener* self = this;
    peer->session = std::make_unique<SocketSession>(
        server_, *credentials,
        [weak, self](const wire::Header& header, std::vector<std::uint8_t> payload, int descriptor) {
            auto p = weak.lock();
            if (!p) {
                return;
            }
            std::vector<std::uint8_t> datagram(sizeof header + payload.size());
            wire::Header h = header;
            // The length is set from the payload, whatever the session put there: 100 bytes of
            // payload give length 100 and a datagram of sizeof header + 100.
            h.length = static_cast<std::uint32_t>(payload.size());
            std::memcpy(datagram.data(), &h, sizeof h);
            std::ranges::copy(payload, datagram.begin() + sizeof h);
            {
                std::lock_guard lock(p->mutex);
                if (p->gone) {
                    return;
                }
                // The descriptor is duplicated because sending happens later on the loop thread,
                // while the caller keeps its own and may close it at once.
                p->outbox.push_back(
                    {std::move(datagram), descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1});
            }
            self->Wake();
        },
        [self](const std::string& line) { self->Log(line); });
    {
        std::lock_guard lock(mutex_);
        peers_.emplace(fd, peer);
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
}

// EPOLL_CTL_MOD replaces the whole event mask, so both flags must be current before the call.
void SocketListener::Watch(const PeerPtr& peer) {
    epoll_event event{};
    event.events = (peer->reading ? EPOLLIN : 0u) | (peer->writing ? EPOLLOUT : 0u);
    event.data.fd = peer->fd;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, peer->fd, &event);
}

// Runs on the loop thread, which may use the session without holding `use`: only the job posted by
// Kill destroys it, and nothing is read from a peer after Kill.
void SocketListener::ReadFrom(const PeerPtr& peer) {
    // Replies the client has not read yet: past this, its requests wait in its socket.
    const std::size_t queueLimit = static_cast<std::size_t>(server_.Limits().outstandingRequests) * 2;
    for (int i = 0; i < kReadBurst; ++i) {
        {
            std::lock_guard lock(peer->mutex);
            // With 64 outstanding requests allowed, reading pauses at 128 queued replies. Epoll is
            // level-triggered, so EPOLLIN has to be disarmed or the loop would spin on the unread
            // data; Flush arms it again once the outbox is empty.
            if (peer->outbox.size() >= queueLimit) {
                peer->reading = false;
                Watch(peer);
                return;
            }
        }
        auto datagram = std::make_shared<wire::Datagram>();
        switch (wire::Receive(peer->fd, *datagram, MSG_DONTWAIT)) {
            case wire::ReceiveResult::WouldBlock:
                return;
            case wire::ReceiveResult::HangUp:
                return Kill(peer, "hung up");
            case wire::ReceiveResult::Failed:
                return Kill(peer, std::string("read error: ") + std::strerror(errno));
            case wire::ReceiveResult::Malformed:
                if (datagram->descriptor >= 0) {
                    ::close(datagram->descriptor);
                }
                return Kill(peer, "protocol error: a malformed datagram, closing");
            case wire::ReceiveResult::Message:
                break;
        }
        bool execute = false;
        // Accept sees the datagrams in arrival order, before a worker gets them. On refusal the
        // empty reason makes Kill skip the session's Broken call.
        if (!peer->session->Accept(*datagram, &execute)) {
            return Kill(peer, {});
        }
        if (execute) {
            Dispatch(peer, std::move(datagram));
        }
    }
    // More may be waiting: epoll reports it again after the others had their turn.
}

// If frames A and B and then a control arrive, A posts RunFrames, B only joins the queue, and the
// control gets its own job and may overtake B.
void SocketListener::Dispatch(const PeerPtr& peer, std::shared_ptr<wire::Datagram> datagram) {
    if (static_cast<wire::Kind>(datagram->header.kind) == wire::Kind::StreamIo) {
        std::lock_guard lock(peer->mutex);
        peer->frames.push_back(std::move(datagram));
        if (peer->framesRunning) {
            return;
        }
        peer->framesRunning = true;
        workers_.Post([this, peer] { RunFrames(peer); });
        return;
    }
    workers_.Post([peer, datagram = std::move(datagram)] { Execute(*peer, *datagram); });
}

void SocketListener::Execute(Peer& peer, const wire::Datagram& datagram) {
    std::shared_lock use(peer.use);
    // The session is gone if the cleanup job ran first; the request is then dropped.
    if (peer.session) {
        peer.session->Execute(datagram);
    }
}

void SocketListener::RunFrames(const PeerPtr& peer) {
    for (;;) {
        std::shared_ptr<wire::Datagram> next;
        {
            std::lock_guard lock(peer->mutex);
            if (peer->frames.empty()) {
                // Cleared under the same lock as the empty check. Otherwise a frame queued in
                // between would see the flag still set, post no job and stay stranded.
                peer->framesRunning = false;
                return;
            }
            next = std::move(peer->frames.front());
            peer->frames.pop_front();
        }
        Execute(*peer, *next);
    }
}

// Called on the loop thread only, so datagrams leave in outbox order. One that does not fit stays
// at the front and is tried again whole on EPOLLOUT.
void SocketListener::Flush(const PeerPtr& peer) {
    std::lock_guard lock(peer->mutex);
    if (peer->gone) {
        return;
    }
    while (!peer->outbox.empty()) {
        Peer::Outgoing& next = peer->outbox.front();
        ssize_t n;
        // A descriptor travels as ancillary data, which needs wire::Send; that takes header and
        // payload apart, so the header is copied back out of the stored bytes.
        if (next.descriptor >= 0) {
            wire::Header h;
            std::memcpy(&h, next.bytes.data(), sizeof h);
            bool wouldBlock = false;
            n = wire::Send(peer->fd, h, std::span(next.bytes).subspan(sizeof h), next.descriptor, &wouldBlock,
                           MSG_NOSIGNAL | MSG_DONTWAIT)
                    ? static_cast<ssize_t>(next.bytes.size())
                    : -1;
            if (wouldBlock) {
                errno = EAGAIN;
            }
        } else {
            n = ::send(peer->fd, next.bytes.data(), next.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!peer->writing) {
                peer->writing = true;
                Watch(peer);
            }
            return;
        }
        if (n < 0) {
            peer->Drop();
            // Falling through to the code below arms reading again if it was paused, so the loop
            // does get to see the hang-up.
            break;  // the read side sees the broken connection
        }
        if (next.descriptor >= 0) {
            ::close(next.descriptor);
        }
        peer->outbox.pop_front();
    }
    // Reached with an empty outbox: EPOLLOUT must go, as a writable socket would wake the loop
    // endlessly, and paused reading resumes.
    const bool resume = !peer->reading;
    if (peer->writing || resume) {
        peer->writing = false;
        peer->reading = true;
        Watch(peer);
    }
}

void SocketListener::Kill(const PeerPtr& peer, const std::string& why) {
    if (!why.empty()) {
        peer->session->Broken(why);
    }
    {
        std::lock_guard lock(peer->mutex);
        // Set in the same locked step as the drop, so no reply can enter the outbox afterwards.
        peer->gone = true;
        peer->Drop();
    }
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, peer->fd, nullptr);
    {
        std::lock_guard lock(mutex_);
        peers_.erase(peer->fd);
    }
    // The session's objects close on a worker, like those of a destroyed door.
    workers_.Post([peer] {
        // Waits for running requests, which hold `use` shared; on the loop thread this wait would
        // stall all other clients.
        std::unique_lock use(peer->use);
        peer->session.reset();
    });
}

}  // namespace devhost

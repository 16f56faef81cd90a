#pragma once
// The host's side of the socket door on real threads: one epoll thread accepts clients, reads their
// datagrams, checks them (SocketSession::Accept) and is the only writer to the sockets; requests run on a
// pool of workers, whose replies wait in a per-client queue. A client that stops reading gets no more of
// its requests read once its queue is full, so it never blocks the others. A client that dies is cleaned
// up on a worker.
//
//   devhost::SocketListener listener(host.server(), {.path = path});
//   ...
//   listener.Stop();  // notice "host stopping" to every client, then every session closed

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devhost/socket_session.h"

namespace devhost {

// A few threads that run posted work in order of posting.
class WorkerPool {
  public:
    explicit WorkerPool(int threads);
    // Runs what is still queued, then joins.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    void Post(std::function<void()> work);
    // Waits until nothing is queued or running.
    void Drain();

  private:
    void Run();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    int busy_ = 0;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Makes the socket's directory (0700, ours) and binds the socket (0600), replacing a stale one. Throws
// std::runtime_error when a live host answers there, or the directory is someone else's or open to others.
int BindPrivateSocket(const std::string& path, int type);

class SocketListener {
  public:
    struct Options {
        std::string path;  // empty: serve only adopted sockets
        int maxConnections = 64;
        int workers = 4;
        SocketSession::LogFn log;  // admin log lines; stderr when empty
    };

    SocketListener(RequestServer& server, Options options);
    ~SocketListener();
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;

    // Serves a connected socket (one end of a socketpair) as a client.
    void Adopt(int fd);
    // Tells every client the host is stopping, closes their sessions and stops the threads. Idempotent.
    void Stop();
    int Clients() const;

  private:
    struct Peer;
    using PeerPtr = std::shared_ptr<Peer>;

    void Loop();
    void Wake();
    void AcceptClients();
    void AddPeer(int fd);
    void ReadFrom(const PeerPtr& peer);
    void Dispatch(const PeerPtr& peer, std::shared_ptr<wire::Datagram> datagram);
    void RunFrames(const PeerPtr& peer);
    static void Execute(Peer& peer, const wire::Datagram& datagram);
    void Flush(const PeerPtr& peer);
    void Kill(const PeerPtr& peer, const std::string& why);
    void Watch(const PeerPtr& peer);
    void Log(const std::string& line) const;

    RequestServer& server_;
    Options options_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    ino_t socketInode_ = 0;
    WorkerPool workers_;
    mutable std::mutex mutex_;
    std::map<int, PeerPtr> peers_;  // the epoll thread's; the mutex guards it for Clients()
    std::vector<int> adopted_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopped_{false};
    std::thread loop_;
};

}  // namespace devhost

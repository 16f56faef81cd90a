#pragma once
// A threaded device host with one card of the sample driver in a child process, serving its socket; behind
// a header without the kernel's names.

#include <filesystem>
#include <string>

#include <sys/types.h>

namespace devhost::bench {

class HostChild {
  public:
    HostChild();
    ~HostChild();
    HostChild(const HostChild&) = delete;
    HostChild& operator=(const HostChild&) = delete;
    std::string Socket() const { return (folder_ / "devhost.sock").string(); }

  private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace devhost::bench

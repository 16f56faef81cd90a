#pragma once
// Bench fixture: a threaded host with one sample card in a child process, listening on a socket in a
// folder of its own; the child is killed and the folder removed when this goes.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace devhost::testing {

class HostChild {
  public:
    // `folderPrefix` names the folder (the process id follows) so that benches running at once keep apart.
    explicit HostChild(const std::string& folderPrefix);
    ~HostChild();
    HostChild(const HostChild&) = delete;
    HostChild& operator=(const HostChild&) = delete;

    std::string Socket() const;

  private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace devhost::testing

#pragma once
// Test fixture: a deterministic device host with simulated cards, a driver linked into the test (the
// framework's sample driver unless the options name another) and one door made the current door.
//
//   devhost::testing::Machine machine;
//   DevInst card = machine.addCard();
//   machine.door().enumerateInterfaces(KSCATEGORY_CAPTURE, interfaces);

#include <filesystem>
#include <memory>
#include <string>

#include "platform/devhost/host.h"

namespace devhost::testing {

// A manifest that serves every board of the simulated chip and names the sample driver's filter.
std::string SampleManifest();
// Deterministic mode, the sample driver, the sample manifest, no cards.
HostOptions SampleOptions();

class Machine {
  public:
    explicit Machine(HostOptions options = SampleOptions());
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Host& host() { return *host_; }
    Door& door() { return *door_; }
    NTSTATUS loadStatus() const { return loadStatus_; }
    DevInst addCard(CardSpec spec = {}) { return host_->addCard(std::move(spec)); }
    bool runUntil(const std::function<bool()>& done) { return host_->runUntil(done, kBound); }

    static constexpr base::Duration kBound = std::chrono::seconds(60);

  private:
    std::filesystem::path drive_;
    std::unique_ptr<Host> host_;
    NTSTATUS loadStatus_ = STATUS_UNSUCCESSFUL;
    std::unique_ptr<Door> door_;
    std::unique_ptr<ScopedDoor> current_;
};

}  // namespace devhost::testing

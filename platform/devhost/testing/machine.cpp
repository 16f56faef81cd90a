/*
 * Builds a ready device host for a test: fresh driver state, a temporary system drive, the loaded
 * driver and one connected door made current. Load failures do not throw; the status is kept for
 * the test to read. Teardown runs strictly backwards.
 */
#include "platform/devhost/testing/machine.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <utility>

#include "platform/ks/testing/sample_driver.h"

namespace devhost::testing {
namespace {
// Together with the process id this keeps the folders of several machines in one process apart.
std::atomic<int> gSerial{0};
}

std::string SampleManifest() {
    std::string text =
        "# the framework's sample driver on the simulated cards\n"
        "class MEDIA\n"
        "description Kelm Zq2 PCI Capture\n"
        "proxy {17CCA71B-ECD7-11D0-B908-00A0C9223196}\n"
        "filter " +
        base::FormatGuid(ks::testing::SampleDriver::kFilterReference) + " Kelm Zq2 Capture\n";
    std::set<std::pair<int, int>> served;
    for (const auto& board : hardware::kBoards) {
        // Boards that share a vendor and device pair get one pci line between them.
        if (served.emplace(board.pci.vendor, board.pci.device).second) {
            char line[48];
            std::snprintf(line, sizeof line, "pci VEN_%04X&DEV_%04X\n", board.pci.vendor, board.pci.device);
            text += line;
        }
    }
    return text;
}

HostOptions SampleOptions() {
    HostOptions options;
    options.driver.entry = ks::testing::SampleDriver::DriverEntry;
    options.manifest = SampleManifest();
    options.mode = kernel::RunMode::Deterministic;
    return options;
}

Machine::Machine(HostOptions options) {
    ks::testing::SampleDriver::Reset();
    drive_ = std::filesystem::temp_directory_path() /
             ("vemba-devhost-" + std::to_string(::getpid()) + "-" + std::to_string(gSerial++));
    std::filesystem::create_directories(drive_);
    // A drive named by the caller wins; drive_ is still created and removed.
    if (options.systemDrive.empty()) {
        options.systemDrive = drive_;
    }
    host_ = std::make_unique<Host>(std::move(options));
    loadStatus_ = host_->loadDriver();
    door_ = host_->connect({"machine", ::getpid()});
    current_ = std::make_unique<ScopedDoor>(*door_);
}

Machine::~Machine() {
    // The current-door scope refers to the door and the door came from the host, so each goes
    // before what it depends on.
    current_.reset();
    door_.reset();
    host_.reset();
    std::error_code ec;
    std::filesystem::remove_all(drive_, ec);
}

}  // namespace devhost::testing

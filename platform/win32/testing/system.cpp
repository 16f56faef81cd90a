#include "platform/win32/testing/system.h"

#include <cstdlib>
#include <string>

#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/state.h"
#include "platform/win32/testing/seams.h"

namespace win32::testing {

System::System(ClockKind clock) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in this buffer, so afterwards it
    // holds the real folder name.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vemba-system-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::abort();
    }
    root_ = pattern;
    detail::SetPaths({stateRoot(), runtimeDir()});
    ResetState();
    detail::DriveCRoot();
    detail::SetUrlOpener([this](const std::string& url) {
        std::lock_guard lock(urlsMutex_);
        urls_.push_back(url);
        return true;
    });
    if (clock == ClockKind::Virtual) {
        virtualClock_ = std::make_unique<base::VirtualClock>();
        clockOverride_ = std::make_unique<base::ScopedClockOverride>(*virtualClock_);
    }
}

System::~System() {
    ResetState();
    // The opener captures this, so it is replaced before the members it uses are destroyed.
    detail::SetUrlOpener(nullptr);
    // The override was built on the virtual clock and has to go before it.
    clockOverride_.reset();
    virtualClock_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void System::AddProgram(const std::string& windowsPath, Program main) {
    detail::RegisterSimulatedProgram(windowsPath, std::move(main));
}

std::vector<System::Launch> System::Launches() const {
    std::vector<Launch> out;
    for (auto& record : detail::Launches()) {
        out.push_back({record.commandLine, record.program, record.probes, record.show, record.simulated});
    }
    return out;
}

std::vector<std::string> System::OpenedUrls() const {
    std::lock_guard lock(urlsMutex_);
    return urls_;
}

}  // namespace win32::testing

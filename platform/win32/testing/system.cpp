#include "platform/win32/testing/system.h"

#include <cstdlib>
#include <string>

#include "platform/win32/paths.h"
#include "platform/win32/state.h"
#include "platform/win32/testing/seams.h"

namespace win32::testing {

System::System(ClockKind clock) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vemba-system-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::abort();
    }
    root_ = pattern;
    detail::SetPaths({stateRoot(), runtimeDir()});
    ResetState();
    detail::DriveCRoot();
    if (clock == ClockKind::Virtual) {
        virtualClock_ = std::make_unique<base::VirtualClock>();
        clockOverride_ = std::make_unique<base::ScopedClockOverride>(*virtualClock_);
    }
}

System::~System() {
    ResetState();
    clockOverride_.reset();
    virtualClock_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

}  // namespace win32::testing

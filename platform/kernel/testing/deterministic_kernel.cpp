/*
 * Sets the kernel's process-wide state to a known start for one test and undoes it afterwards.
 */
#include "platform/kernel/testing/deterministic_kernel.h"

#include <unistd.h>
#include <atomic>
#include <string>

#include "platform/kernel/dma.h"
#include "platform/kernel/file_io.h"
#include "platform/kernel/io_space.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry_backend.h"

namespace kernel::testing {

namespace {
std::atomic<int> gSerial{0};
}

DeterministicKernel::DeterministicKernel() {
    // The process id separates parallel test processes, the serial separates fixtures within one
    // process.
    root_ = std::filesystem::temp_directory_path() /
            ("vemba-root-" + std::to_string(::getpid()) + "-" + std::to_string(gSerial++));
    std::filesystem::create_directories(root_);
    SetSystemRoot(root_);
    RestartIoSpace();
    BuiltInRegistry().Clear();
    SetRegistryBackend(nullptr);
    SetMapRegisterGrant(kDefaultMapRegisters);
    Executive::Get().StartDeterministic(clock_);
    BoundRunTime(kDefaultRunTimeBound);
}

DeterministicKernel::~DeterministicKernel() {
    // The executive was started on clock_, so it is reset while that member still exists.
    Executive::Get().Reset();
    PoolResetFaults();
    // With an error code, a failed delete does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

}  // namespace kernel::testing

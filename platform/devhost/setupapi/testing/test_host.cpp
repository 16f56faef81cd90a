/*
 * Gives user-side tests a device host on top of a machine: a test builds it from a mode or takes
 * over a finished machine, and its calls pass through to the machine's host. A socket client puts
 * a second door in front of the same host and serves the wire whenever that door pumps. The sample
 * driver's stream counters and chunk size are reached through free functions, since the driver
 * offers them without an object and they belong to no single test host.
 */
#include "platform/devhost/setupapi/testing/test_host.h"

#include "platform/devhost/in_process_door.h"
#include "platform/devhost/socket_door.h"
#include "platform/devhost/testing/machine.h"
#include "platform/devhost/testing/wire_host.h"
#include "platform/ks/testing/sample_driver.h"

namespace devhost::testing {
namespace {

class WireClient final : public SocketClient {
  public:
    explicit WireClient(Host& host)
        : wire_(host),
          door_(wire_.TakeClientEnd(), {.name = "user-side", .pump = [this] { wire_.Pump(); }}),
          current_(door_) {}
    Door& door() override { return door_; }
    void Drop() override { wire_.Drop(); }

  private:
    // Members are built in this order: the wire gives its client end to the door, and the door
    // then becomes current. Destruction runs backwards, so the door stops being current before it
    // and the wire go away.
    WireHost wire_;
    SocketDoor door_;
    ScopedDoor current_;
};

}  // namespace

namespace {
HostOptions OptionsFor(HostMode mode) {
    HostOptions options = SampleOptions();
    if (mode == HostMode::Threaded) {
        options.mode = kernel::RunMode::Threaded;
    }
    return options;
}
}  // namespace

TestHost::TestHost(HostMode mode) : TestHost(std::make_unique<Machine>(OptionsFor(mode))) {}

TestHost::TestHost(std::unique_ptr<Machine> machine) : machine_(std::move(machine)) {}

TestHost::~TestHost() = default;

bool TestHost::Loaded() const {
    return machine_->loadStatus() == STATUS_SUCCESS;
}

DevInst TestHost::AddCard(std::vector<std::string> companions, std::string instanceSuffix) {
    CardSpec spec;
    spec.companions = std::move(companions);
    spec.instanceSuffix = std::move(instanceSuffix);
    return machine_->addCard(std::move(spec));
}

DevInst TestHost::AddCard(const CardIds& ids, std::vector<std::string> companions) {
    CardSpec spec;
    spec.pci =
        hardware::PciIdentity{ids.vendor, ids.device, ids.subsystemVendor, ids.subsystem, ids.revision};
    spec.companions = std::move(companions);
    return machine_->addCard(std::move(spec));
}

void TestHost::FailEnumeration(int passing) {
    machine_->host().faults().enumerationsBeforeFault = passing;
    machine_->host().faults().failNextEnumeration = true;
}

bool TestHost::RemoveCard(DevInst card) {
    return machine_->host().removeCard(card) == STATUS_SUCCESS;
}

std::vector<NodeInfo> TestHost::Nodes() {
    return machine_->host().nodes();
}

std::vector<InterfaceInfo> TestHost::Interfaces(const GUID& category) {
    return machine_->host().interfaces(category);
}

int TestHost::OpenHandles() {
    // The cast is unchecked, so a machine handed to the constructor must have an in-process door.
    return static_cast<InProcessDoor&>(machine_->door()).connection().OpenHandles();
}

std::unique_ptr<SocketClient> TestHost::ConnectSocket() {
    return std::make_unique<WireClient>(machine_->host());
}

void TestHost::Run(std::chrono::milliseconds time) {
    // The condition is never true, so the run ends by time alone.
    machine_->host().runUntil([] { return false; }, time);
}

SampleInput SampleInputConsumed() {
    const auto consumed = ks::testing::SampleDriver::StreamConsumed();
    return {consumed.bytes, consumed.checksum, consumed.endOfStream};
}

void SetSampleInputChunk(std::uint32_t bytes) {
    ks::testing::SampleDriver::SetStreamChunk(bytes);
}

}  // namespace devhost::testing

#pragma once
// A device host for tests of the user side behind a header free of the kernel's names (the user-mode and the
// kernel-mode headers do not mix in one file): a deterministic host, the sample driver unless a machine is
// handed in, its in-process door made current, cards added and removed, and socket doors to it served on the
// test's thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/devhost/door.h"

namespace devhost::testing {

class Machine;

// A card's PCI identity.
struct CardIds {
    std::uint16_t vendor = 0;
    std::uint16_t device = 0;
    std::uint16_t subsystemVendor = 0;
    std::uint16_t subsystem = 0;
    std::uint8_t revision = 0;
};

// A socket door to the host, current while it lives.
class SocketClient {
  public:
    virtual ~SocketClient() = default;
    virtual Door& door() = 0;
    // Ends the connection as a dying host end would.
    virtual void Drop() = 0;
};

enum class HostMode { Deterministic, Threaded };

class TestHost {
  public:
    explicit TestHost(HostMode mode = HostMode::Deterministic);
    explicit TestHost(std::unique_ptr<Machine> machine);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    bool Loaded() const;
    // The card's node, or 0 when the host refused it (its names would not fit).
    DevInst AddCard(std::vector<std::string> companions = {}, std::string instanceSuffix = {});
    DevInst AddCard(const CardIds& ids, std::vector<std::string> companions = {});
    bool RemoveCard(DevInst card);
    // The door's enumerations fail from the one after the next `passing` on (once).
    void FailEnumeration(int passing = 0);
    std::vector<NodeInfo> Nodes();
    std::vector<InterfaceInfo> Interfaces(const GUID& category);
    // The filters and pins open on the in-process door.
    int OpenHandles();
    std::unique_ptr<SocketClient> ConnectSocket();
    // Lets the host's kernel run for `time` of its own clock.
    void Run(std::chrono::milliseconds time);
    Machine& machine() { return *machine_; }

  private:
    std::unique_ptr<Machine> machine_;
};

// What the sample driver's streaming input pin consumed: bytes, their sum, end-of-stream frames.
struct SampleInput {
    std::uint64_t bytes = 0;
    std::uint32_t checksum = 0;
    std::uint64_t endOfStream = 0;
};
SampleInput SampleInputConsumed();
// The sample input pin's bytes per processing call (a frame stays in the driver until used up).
void SetSampleInputChunk(std::uint32_t bytes);

}  // namespace devhost::testing

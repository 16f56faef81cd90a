#pragma once
// The device host: plays the plug-and-play manager's part for the driver. It reads the driver's manifest,
// builds the device tree (root, PCI bus, one node per simulated card, companion children), loads the driver
// (linked in, or a module found by its DriverEntry), adds and starts each card's device, publishes the
// interfaces the driver enabled, passes power and removal requests on, and serves user mode through doors
// over one request server. One host per process.
//
//   devhost::Host host(options);
//   host.loadDriver();
//   auto door = host.connect({"viewer"});
//   door->enumerateInterfaces(KSCATEGORY_CAPTURE, interfaces);

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hardware/firmware/simulated_card.h"
#include "platform/base/clock.h"
#include "platform/devhost/device_tree.h"
#include "platform/devhost/door.h"
#include "platform/devhost/manifest.h"
#include "platform/devhost/request_server.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/wdm.h"

namespace devhost {

struct CardSpec {
    hardware::BoardKind board = hardware::BoardKind::DualCx2584x;
    std::optional<hardware::ChipConfig> chip;
    std::optional<hardware::PciIdentity> pci;  // the board's own ids when empty
    std::string instanceSuffix;                // the host makes one when empty
    std::vector<RegistrySeed> driverKey;       // after the manifest's settings
    std::vector<std::string> companions;       // descriptions of companion MEDIA children
};

// The driver: an entry routine linked into the program, or a module exporting DriverEntry.
struct DriverSource {
    PDRIVER_INITIALIZE entry = nullptr;
    std::filesystem::path module;
    std::wstring name = L"zq2avs";
};

struct HostOptions {
    std::vector<CardSpec> cards;  // added when the driver is loaded
    DriverSource driver;
    std::string manifest;               // the manifest's text
    std::filesystem::path systemDrive;  // what "c:\" resolves to
    kernel::RunMode mode = kernel::RunMode::Threaded;
    bool privilegedDoor = false;
    DoorLimits limits;
    // Called with each card's simulated board before the driver starts it: a program adds the engines it
    // wants beside the card's own (the firmware's stream side, say).
    std::function<void(hardware::SimulatedCard&)> prepareCard;
};

enum class CardState { Present, Started, StartFailed, Stopped };

class Host final : public DeviceDirectory {
  public:
    // Throws std::runtime_error for a bad manifest (naming its line) or a second host in the process.
    explicit Host(HostOptions options);
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads the driver, runs DriverEntry and adds the cards of the options.
    NTSTATUS loadDriver();
    // A card on the PCI bus: its node, and, when the manifest serves its ids, its device added and started.
    // Answers 0 when its names would not fit.
    DevInst addCard(CardSpec spec);
    // QUERY_REMOVE (a refusal keeps the card and is answered), a notice to the clients, their objects on the
    // card closed and their requests on it answered, REMOVE once the driver has finished the requests it
    // holds (else STATUS_DEVICE_BUSY after kDrainBound, the card staying); the node and its children go.
    NTSTATUS removeCard(DevInst card);
    // QUERY_STOP, the clients' objects closed as for removal, STOP.
    NTSTATUS stopDevice(DevInst card);
    // QUERY_POWER, then SET_POWER for the device state.
    NTSTATUS setDevicePower(DevInst card, DEVICE_POWER_STATE state);
    std::unique_ptr<Door> connect(ClientInfo client);

    // Deterministic mode: runs the kernel's loop; threaded mode: waits on the real clock.
    bool runUntil(const std::function<bool()>& done, base::Duration bound);
    bool runUntilIdle();
    // How long removal and stop wait for the driver to finish the requests it holds on the device.
    static constexpr base::Duration kDrainBound = std::chrono::seconds(5);

    const Manifest& manifest() const { return manifest_; }
    RequestServer& server() { return *server_; }
    FaultPlan& faults() { return server_->Faults(); }
    base::VirtualClock& clock() { return clock_; }
    std::vector<NodeInfo> nodes() { return Nodes(); }
    std::vector<InterfaceInfo> interfaces(const GUID& category) { return Interfaces(category); }
    CardState cardState(DevInst card) const;
    NTSTATUS startStatus(DevInst card) const;
    hardware::SimulatedCard* card(DevInst card);
    PDEVICE_OBJECT physicalDevice(DevInst card);
    // The top of the card's device stack, or null when no driver holds it.
    PDEVICE_OBJECT functionalDevice(DevInst card);
    // The registry path of the card's driver key.
    std::wstring driverKey(DevInst card) const;

  private:
    struct Card;
    Card* Find(DevInst devInst) const;
    void StartCard(Card& card);
    void SeedRegistry(Card& card, const CardSpec& spec);
    // Removal with `mayRefuse` gives up when the driver keeps requests past the bound; at shutdown it cannot.
    NTSTATUS RemoveDevice(Card& card, bool mayRefuse);
    bool DrainRequests(DevInst devInst);

    std::vector<NodeInfo> Nodes() override;
    std::vector<InterfaceInfo> Interfaces(const GUID& category) override;
    std::string GuidName(const GUID& guid) override;
    std::optional<Target> Resolve(std::string_view link) override;

    HostOptions options_;
    Manifest manifest_;
    base::VirtualClock clock_;
    mutable std::mutex mutex_;
    DeviceTree tree_;
    std::vector<std::unique_ptr<Card>> cards_;
    int nextCard_ = 0;
    void* module_ = nullptr;
    std::unique_ptr<kernel::LoadedDriver> driver_;
    std::unique_ptr<RequestServer> server_;
};

}  // namespace devhost

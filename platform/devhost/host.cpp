/*
 * Runs one driver inside this process against simulated PCI cards, standing in for the plug and
 * play manager: it makes the device nodes, seeds the registry and sends the start, stop, power and
 * remove requests. The constructor resets the process-wide kernel state, loadDriver brings in the
 * driver and adds the configured cards, and each added card that the manifest serves is started at
 * once. Clients enter through connect, and Resolve turns an interface link into the device object
 * to open. mutex_ guards the card list and the node tree, and is not held while the driver is
 * being called.
 */
#include "platform/devhost/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/devhost/in_process_door.h"
#include "platform/kernel/dma.h"
#include "platform/kernel/file_io.h"
#include "platform/kernel/io_space.h"
#include "platform/kernel/registry_backend.h"

namespace devhost {
namespace {

// Claimed in the constructor and given up as the last step of the destructor. The executive, the
// registry and the I/O space belong to the process, so a second host would reset them under the
// first.
std::atomic<bool> gHostAlive{false};

const std::wstring kMachine = L"\\Registry\\Machine\\System\\CurrentControlSet";

// One char becomes one wchar_t with no decoding, so only ASCII text keeps its meaning.
std::wstring Widen(std::string_view text) {
    return {text.begin(), text.end()};
}

// Each unit outside ASCII becomes one '?', so the result is as long as the input.
std::string Narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// The comparison takes unsigned char because std::tolower is undefined for negative values, which
// a plain char above 0x7F can be.
bool IEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// A REG_MULTI_SZ image of wchar_t texts.
std::vector<UCHAR> MultiString(const std::vector<std::string>& texts) {
    // Each text gets its terminator and one more closes the list: "A" and "B" give A, 0, B, 0, 0,
    // which is 5 * sizeof(wchar_t) bytes. An empty list is a single terminator.
    std::wstring all;
    for (const std::string& t : texts) {
        all += Widen(t);
        all.push_back(L'\0');
    }
    all.push_back(L'\0');
    const auto* bytes = reinterpret_cast<const UCHAR*>(all.data());
    return {bytes, bytes + all.size() * sizeof(wchar_t)};
}

}  // namespace

// Held by unique_ptr in cards_, so the address of a card stays the same while the list grows or
// shrinks around it. Find and addCard rely on this when they use a card after the lock is
// released.
struct Host::Card {
    DevInst devInst = 0;
    int serial = 0;
    std::unique_ptr<hardware::SimulatedCard> sim;
    PciFunctionIds ids;
    std::string instanceId;
    std::wstring driverKey;
    CardState state = CardState::Present;
    NTSTATUS startStatus = STATUS_UNSUCCESSFUL;
    // True while the driver has a device attached above the physical one. It decides whether a
    // remove request is owed, and it stays true for a stopped card.
    bool deviceAdded = false;
    // Kept in the card, so the lists passed by address to the start request live as long as the
    // card does.
    CM_RESOURCE_LIST raw;
    CM_RESOURCE_LIST translated;
};

// The manifest is parsed before the process is claimed: the destructor does not run for a
// constructor that throws, so a bad manifest must fail while gHostAlive is still untouched.
Host::Host(HostOptions options) : options_(std::move(options)) {
    ManifestError error;
    auto manifest = ParseManifest(options_.manifest, error);
    if (!manifest) {
        throw std::runtime_error(error.Text());
    }
    manifest_ = std::move(*manifest);
    // Test and set are one atomic step, so two threads cannot both get past it.
    if (gHostAlive.exchange(true)) {
        throw std::runtime_error("one device host per process");
    }
    if (!options_.systemDrive.empty()) {
        kernel::SetSystemRoot(options_.systemDrive);
    }
    // This state outlives a host, so what an earlier one left is dropped before the executive
    // starts.
    kernel::RestartIoSpace();
    kernel::BuiltInRegistry().Clear();
    kernel::SetRegistryBackend(nullptr);
    kernel::SetMapRegisterGrant(kernel::kDefaultMapRegisters);
    // Deterministic mode runs on the host's own clock_; runUntil makes the same split when it
    // waits.
    if (options_.mode == kernel::RunMode::Deterministic) {
        kernel::Executive::Get().StartDeterministic(clock_);
    } else {
        kernel::Executive::Get().StartThreaded();
    }
    kernel::InMemoryRegistry& registry = kernel::BuiltInRegistry();
    // Must follow the Clear above, which would wipe these names.
    for (const auto& [guid, name] : manifest_.guidNames) {
        const std::wstring key = kMachine + L"\\Control\\MediaCategories\\" + Widen(base::FormatGuid(guid));
        registry.CreateKeyPath(key);
        registry.SetString(key, L"Name", Widen(name));
    }
    server_ = std::make_unique<RequestServer>(
        *this, options_.limits,
        options_.privilegedDoor ? kernel::Privilege::Privileged : kernel::Privilege::Ordinary);
}

// The order matters: cards are removed, newest first, while the driver can still answer, then the
// driver is unloaded, then the server and the executive go. The module is closed after all of
// them, because its code must stay mapped as long as something could call into it.
Host::~Host() {
    for (auto it = cards_.rbegin(); it != cards_.rend(); ++it) {
        // With false, the removal goes ahead even if requests are still pending when the drain
        // bound runs out.
        RemoveDevice(**it, false);
    }
    if (driver_) {
        driver_->Unload();
        driver_.reset();
    }
    cards_.clear();
    server_.reset();
    kernel::Executive::Get().Reset();
    if (module_) {
        ::dlclose(module_);
    }
    gHostAlive = false;
}

// An entry point given directly wins over a module path. The result speaks for the driver alone: a
// card that fails to start still leaves STATUS_SUCCESS here and shows its own error through
// startStatus.
NTSTATUS Host::loadDriver() {
    if (driver_) {
        return STATUS_OBJECT_NAME_EXISTS;
    }
    PDRIVER_INITIALIZE entry = options_.driver.entry;
    if (!entry && !options_.driver.module.empty()) {
        // RTLD_NOW makes a missing symbol fail here and not at some later call into the driver.
        module_ = ::dlopen(options_.driver.module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module_) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        entry = reinterpret_cast<PDRIVER_INITIALIZE>(::dlsym(module_, "DriverEntry"));
    }
    if (!entry) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    kernel::BuiltInRegistry().CreateKeyPath(kMachine + L"\\Services\\" + options_.driver.name);
    const NTSTATUS s = kernel::LoadedDriver::Load(options_.driver.name, entry, driver_);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // Comes after Load has filled driver_, since addCard starts a card only when a driver is
    // there.
    for (const CardSpec& spec : options_.cards) {
        addCard(spec);
    }
    return STATUS_SUCCESS;
}

// Everything the driver may ask about, from hardware and node to properties and registry keys, is
// set up before StartCard. With no driver loaded, or with ids the manifest does not serve, the
// card stays Present. Returns 0 when the card's links would be too long.
DevInst Host::addCard(CardSpec spec) {
    hardware::CardConfig config = hardware::CardConfig::ForBoard(spec.board);
    // Explicit settings replace the board's defaults before the ids are copied, so they also shape
    // the hardware ids and the instance id.
    if (spec.pci) {
        config.pci = *spec.pci;
    }
    if (spec.chip) {
        config.chip = *spec.chip;
    }
    auto card = std::make_unique<Card>();
    card->serial = nextCard_++;
    card->ids = {config.pci.vendor, config.pci.device, config.pci.subsystemVendor, config.pci.subsystem,
                 config.pci.revision};
    if (spec.instanceSuffix.empty()) {
        // The serial keeps two cards with the same ids apart: serial 1 gives 4&1C8E3A11&0&08 and
        // serial 2 gives 4&1C8E3A12&0&10.
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "4&1C8E%04X&0&%02X", 0x3A10 + card->serial, card->serial * 8);
        spec.instanceSuffix = suffix;
    }
    card->instanceId = CardInstanceId(card->ids, spec.instanceSuffix);
    // Every link of the card must leave room for the moniker prefix.
    const std::string longest = InterfaceLink(card->instanceId, GUID{}, base::FormatGuid(GUID{}));
    // Formatted GUIDs are all equally long, so the zero GUID measures any link with a GUID
    // reference. The check comes before the card enters the tree or the list, so there is nothing
    // to undo.
    if (kMonikerPrefix.size() + longest.size() >= kMonikerLimit) {
        return 0;
    }
    card->sim = std::make_unique<hardware::SimulatedCard>(config);
    // The hook sees the hardware before the driver does, so what it sets up is in place at start.
    if (options_.prepareCard) {
        options_.prepareCard(*card->sim);
    }

    NodeInfo node;
    node.parent = tree_.PciBus();
    node.instanceId = card->instanceId;
    node.hardwareIds = CardHardwareIds(card->ids);
    node.description = manifest_.description;
    node.className = manifest_.className;
    node.classGuid = SetupClassGuid(manifest_.className).value_or(GUID{});
    char pdoName[48];
    std::snprintf(pdoName, sizeof pdoName, "\\Device\\NTPNP_PCI%04d", card->serial);
    node.pdoName = pdoName;
    {
        // The card and its companions go in under one lock, so Nodes cannot return the card
        // without them. The card is first because its devInst is their parent.
        std::lock_guard lock(mutex_);
        card->devInst = tree_.Add(node);
        for (const std::string& description : spec.companions) {
            NodeInfo child;
            child.parent = card->devInst;
            child.instanceId = "SW\\" + base::FormatGuid(node.classGuid) + "\\" +
                               std::string(spec.instanceSuffix) + "&" + std::to_string(child.parent);
            child.description = description;
            child.className = "MEDIA";
            child.classGuid = node.classGuid;
            tree_.Add(child);
        }
    }

    kernel::PhysicalDevice* pdo = kernel::PhysicalDevice::From(card->sim->Card().PhysicalDeviceObject());
    pdo->SetStringProperty(DevicePropertyDeviceDescription, Widen(node.description));
    pdo->SetProperty(DevicePropertyHardwareID, MultiString(node.hardwareIds));
    pdo->SetStringProperty(DevicePropertyClassName, Widen(node.className));
    pdo->SetStringProperty(DevicePropertyClassGuid, Widen(base::FormatGuid(node.classGuid)));
    pdo->SetStringProperty(DevicePropertyPhysicalDeviceObjectName, Widen(node.pdoName));
    pdo->SetStringProperty(DevicePropertyEnumeratorName, L"PCI");
    const std::string instanceId = card->instanceId;
    // The physical device keeps this callback, so it captures its own copy of the id and not a
    // reference to a local.
    pdo->SetInterfaceNamer([instanceId](const GUID& category, const std::wstring& reference) {
        return Widen(InterfaceLink(instanceId, category, Narrow(reference)));
    });
    SeedRegistry(*card, spec);

    // Taken before the move: only the unique_ptr moves into the list, so the reference stays good.
    Card& added = *card;
    {
        std::lock_guard lock(mutex_);
        cards_.push_back(std::move(card));
    }
    if (driver_ &&
        manifest_.Serves(added.ids.vendor, added.ids.device, added.ids.SubsystemWord(), added.ids.revision)) {
        StartCard(added);
    }
    return added.devInst;
}

// Makes the card's device key and driver key and ties both to the physical device. With serial 1
// the driver key ends in the class GUID and \0001, and that tail alone is what the driver key name
// property reports.
void Host::SeedRegistry(Card& card, const CardSpec& spec) {
    char number[8];
    std::snprintf(number, sizeof number, "%04d", card.serial);
    const std::wstring classKey = Widen(base::FormatGuid(*SetupClassGuid("MEDIA"))) + L"\\" + Widen(number);
    card.driverKey = kMachine + L"\\Control\\Class\\" + classKey;
    const std::wstring deviceKey = kMachine + L"\\Enum\\" + Widen(card.instanceId);
    kernel::InMemoryRegistry& registry = kernel::BuiltInRegistry();
    registry.CreateKeyPath(card.driverKey);
    registry.CreateKeyPath(deviceKey);
    auto seed = [&](const RegistrySeed& s) {
        if (s.type == RegistrySeed::Type::Dword) {
            registry.SetDword(card.driverKey, Widen(s.name), s.dword);
        } else {
            registry.SetString(card.driverKey, Widen(s.name), Widen(s.text));
        }
    };
    // The manifest's settings go first, so that for a name in both the card's own value is written
    // last.
    std::ranges::for_each(manifest_.settings, seed);
    std::ranges::for_each(spec.driverKey, seed);
    kernel::PhysicalDevice* pdo = kernel::PhysicalDevice::From(card.sim->Card().PhysicalDeviceObject());
    pdo->SetRegistryKeys(deviceKey, card.driverKey);
    pdo->SetStringProperty(DevicePropertyDriverKeyName, classKey);
}

// Needs driver_ loaded. startStatus first takes the result of AddDevice and then, if that
// succeeded, of the start request, so it ends up holding the step that failed.
void Host::StartCard(Card& card) {
    PDEVICE_OBJECT pdo = card.sim->Card().PhysicalDeviceObject();
    card.startStatus = driver_->AddDevice(pdo);
    // AddDevice may succeed without attaching anything; then there is no driver device to remove
    // later.
    card.deviceAdded = NT_SUCCESS(card.startStatus) && pdo->AttachedDevice;
    if (NT_SUCCESS(card.startStatus)) {
        // Raw and translated resources are the same on this bus.
        card.raw.List[0].PartialResourceList = card.sim->Card().TranslatedResources();
        card.translated = card.raw;
        card.startStatus = kernel::SendStartDevice(pdo, &card.raw, &card.translated);
    }
    if (NT_SUCCESS(card.startStatus)) {
        card.state = CardState::Started;
        return;
    }
    // A failed start leaves the card unpublished; the driver lets go of it.
    card.state = CardState::StartFailed;
    // Sent directly and not through RemoveDevice, which would set the state back to Present and
    // hide the failed start.
    if (card.deviceAdded) {
        kernel::SendPnpIrp(pdo, IRP_MN_REMOVE_DEVICE);
        card.deviceAdded = false;
    }
}

// An idle device returns at once without running the executive. False means requests were still
// pending after kDrainBound.
bool Host::DrainRequests(DevInst devInst) {
    return server_->Pending(devInst) == 0 ||
           runUntil([&] { return server_->Pending(devInst) == 0; }, kDrainBound);
}

// Detaches the driver but leaves the card in the list, back in Present. The server is told first
// and then its requests are drained. If they do not drain and mayRefuse is set, a cancel takes
// back the query that removeCard sent, and the card stays as it was.
NTSTATUS Host::RemoveDevice(Card& card, bool mayRefuse) {
    if (!card.deviceAdded) {
        return STATUS_SUCCESS;
    }
    PDEVICE_OBJECT pdo = card.sim->Card().PhysicalDeviceObject();
    server_->DeviceGoing(card.devInst);
    // The framework cannot let a filter go while the driver still holds a request on it.
    if (!DrainRequests(card.devInst) && mayRefuse) {
        kernel::SendPnpIrp(pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
        return STATUS_DEVICE_BUSY;
    }
    kernel::SendPnpIrp(pdo, IRP_MN_REMOVE_DEVICE);
    card.deviceAdded = false;
    card.state = CardState::Present;
    return STATUS_SUCCESS;
}

// Asks the driver, removes its device, then drops the node and the card. A refusal at either of
// the first two steps leaves the card listed.
NTSTATUS Host::removeCard(DevInst devInst) {
    Card* card = Find(devInst);
    if (!card) {
        return STATUS_NO_SUCH_DEVICE;
    }
    if (card->deviceAdded) {
        const NTSTATUS query =
            kernel::SendPnpIrp(card->sim->Card().PhysicalDeviceObject(), IRP_MN_QUERY_REMOVE_DEVICE);
        // STATUS_NOT_SUPPORTED is what a request nobody handled comes back with, so it does not
        // count as a refusal. A real refusal is followed by a cancel, for drivers in the stack
        // that had already agreed.
        if (!NT_SUCCESS(query) && query != STATUS_NOT_SUPPORTED) {
            kernel::SendPnpIrp(card->sim->Card().PhysicalDeviceObject(), IRP_MN_CANCEL_REMOVE_DEVICE);
            return query;
        }
        if (const NTSTATUS s = RemoveDevice(*card, true); !NT_SUCCESS(s)) {
            return s;
        }
    }
    // Declared outside the locked block so that the card and its simulated hardware are destroyed
    // after mutex_ is released.
    std::unique_ptr<Card> gone;
    {
        std::lock_guard lock(mutex_);
        tree_.Remove(devInst);
        auto it = std::ranges::find_if(cards_, [&](const auto& c) { return c.get() == card; });
        gone = std::move(*it);
        cards_.erase(it);
    }
    return STATUS_SUCCESS;
}

// Query, drain and commit as for a removal, but the driver's device stays attached and the card
// stays listed. Once Stopped, the card no longer shows up in Interfaces or Resolve, which want
// Started.
NTSTATUS Host::stopDevice(DevInst devInst) {
    Card* card = Find(devInst);
    if (!card || card->state != CardState::Started) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PDEVICE_OBJECT pdo = card->sim->Card().PhysicalDeviceObject();
    const NTSTATUS query = kernel::SendPnpIrp(pdo, IRP_MN_QUERY_STOP_DEVICE);
    if (!NT_SUCCESS(query) && query != STATUS_NOT_SUPPORTED) {
        kernel::SendPnpIrp(pdo, IRP_MN_CANCEL_STOP_DEVICE);
        return query;
    }
    server_->DeviceGoing(devInst);
    if (!DrainRequests(devInst)) {
        kernel::SendPnpIrp(pdo, IRP_MN_CANCEL_STOP_DEVICE);
        return STATUS_DEVICE_BUSY;
    }
    const NTSTATUS s = kernel::SendPnpIrp(pdo, IRP_MN_STOP_DEVICE);
    if (NT_SUCCESS(s)) {
        card->state = CardState::Stopped;
    }
    return s;
}

// Only a started card can change power, and its CardState stays Started whatever the power state.
// Unlike stop and remove, STATUS_NOT_SUPPORTED from the query counts as a refusal here.
NTSTATUS Host::setDevicePower(DevInst devInst, DEVICE_POWER_STATE state) {
    Card* card = Find(devInst);
    if (!card || card->state != CardState::Started) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PDEVICE_OBJECT pdo = card->sim->Card().PhysicalDeviceObject();
    POWER_STATE power;
    power.DeviceState = state;
    const NTSTATUS query = kernel::SendPowerIrp(pdo, IRP_MN_QUERY_POWER, DevicePowerState, power);
    if (!NT_SUCCESS(query)) {
        return query;
    }
    return kernel::SendPowerIrp(pdo, IRP_MN_SET_POWER, DevicePowerState, power);
}

std::unique_ptr<Door> Host::connect(ClientInfo client) {
    return std::make_unique<InProcessDoor>(server_->Connect(std::move(client)));
}

// In deterministic mode the executive itself must run the work that makes done true. In threaded
// mode the work goes on elsewhere, so this polls every millisecond. There done is tested before
// the deadline, so a bound of zero still succeeds if the condition already holds.
bool Host::runUntil(const std::function<bool()>& done, base::Duration bound) {
    kernel::Executive& executive = kernel::Executive::Get();
    if (executive.Mode() == kernel::RunMode::Deterministic) {
        return executive.RunUntil(done, bound);
    }
    base::Clock& clock = base::SystemClock();
    const base::Duration end = clock.Now() + bound;
    while (!done()) {
        if (clock.Now() >= end) {
            return false;
        }
        clock.SleepFor(std::chrono::milliseconds(1));
    }
    return true;
}

// In threaded mode this returns true at once, without waiting for anything.
bool Host::runUntilIdle() {
    kernel::Executive& executive = kernel::Executive::Get();
    return executive.Mode() != kernel::RunMode::Deterministic || executive.RunUntilIdle();
}

// The lock covers the search only. The pointer stays good until removeCard drops that card; an
// unknown id gives null.
Host::Card* Host::Find(DevInst devInst) const {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find_if(cards_, [&](const auto& c) { return c->devInst == devInst; });
    return it == cards_.end() ? nullptr : it->get();
}

// An unknown id also reads as Present; startStatus tells the two apart with STATUS_NO_SUCH_DEVICE.
CardState Host::cardState(DevInst devInst) const {
    const Card* card = Find(devInst);
    return card ? card->state : CardState::Present;
}

NTSTATUS Host::startStatus(DevInst devInst) const {
    const Card* card = Find(devInst);
    return card ? card->startStatus : STATUS_NO_SUCH_DEVICE;
}

// The host keeps ownership, and the pointer dies with the card.
hardware::SimulatedCard* Host::card(DevInst devInst) {
    Card* card = Find(devInst);
    return card ? card->sim.get() : nullptr;
}

PDEVICE_OBJECT Host::physicalDevice(DevInst devInst) {
    Card* card = Find(devInst);
    return card ? card->sim->Card().PhysicalDeviceObject() : nullptr;
}

// The top of the device stack. Without an attached driver device that would be the physical device
// itself, so null is returned instead.
PDEVICE_OBJECT Host::functionalDevice(DevInst devInst) {
    Card* card = Find(devInst);
    return card && card->deviceAdded ? IoGetAttachedDevice(card->sim->Card().PhysicalDeviceObject())
                                     : nullptr;
}

std::wstring Host::driverKey(DevInst devInst) const {
    const Card* card = Find(devInst);
    return card ? card->driverKey : std::wstring{};
}

std::vector<NodeInfo> Host::Nodes() {
    std::lock_guard lock(mutex_);
    return tree_.Nodes();
}

// Matches the enabled interfaces to cards by physical device and lists those of started cards, so
// one left enabled by a stopped or failed card is skipped.
std::vector<InterfaceInfo> Host::Interfaces(const GUID& category) {
    std::vector<InterfaceInfo> out;
    for (const kernel::DeviceInterface& di : kernel::EnabledInterfaces()) {
        if (di.category != category) {
            continue;
        }
        std::lock_guard lock(mutex_);
        auto card = std::ranges::find_if(cards_, [&](const auto& c) {
            return c->state == CardState::Started &&
                   c->sim->Card().PhysicalDeviceObject() == di.physicalDevice;
        });
        if (card == cards_.end()) {
            continue;
        }
        InterfaceInfo info;
        info.devInst = (*card)->devInst;
        info.category = di.category;
        // A reference that is not a GUID becomes the zero GUID, and friendlyName is filled only if
        // the manifest names that id.
        info.reference = base::ParseGuid(Narrow(di.reference)).value_or(GUID{});
        info.link = Narrow(di.link);
        auto name = manifest_.filterNames.find(info.reference);
        if (name != manifest_.filterNames.end()) {
            info.friendlyName = name->second;
        }
        info.proxyClass = manifest_.proxyClass;
        out.push_back(std::move(info));
    }
    return out;
}

std::string Host::GuidName(const GUID& guid) {
    auto it = manifest_.guidNames.find(guid);
    return it == manifest_.guidNames.end() ? std::string{} : it->second;
}

// Compares links without regard to case. A link whose card is not started does not end the search;
// nullopt comes back when no interface fits.
std::optional<DeviceDirectory::Target> Host::Resolve(std::string_view link) {
    for (const kernel::DeviceInterface& di : kernel::EnabledInterfaces()) {
        if (!IEquals(Narrow(di.link), link)) {
            continue;
        }
        std::lock_guard lock(mutex_);
        for (const auto& card : cards_) {
            PDEVICE_OBJECT pdo = card->sim->Card().PhysicalDeviceObject();
            if (card->state == CardState::Started && pdo == di.physicalDevice) {
                // Opens go to the top of the stack, so they pass through every attached device.
                // The reference becomes the file name behind a backslash, as "wave" becomes
                // "\wave", and an empty one stays empty.
                return Target{card->devInst, IoGetAttachedDevice(pdo),
                              di.reference.empty() ? L"" : L"\\" + di.reference};
            }
        }
    }
    return std::nullopt;
}

}  // namespace devhost

/*
 * Formats the names of cards and interfaces and keeps the nodes that carry them. The name
 * functions depend on their arguments alone. The tree is a map from number to node in which a
 * child knows its parent's number and a parent does not list its children, so a removal scans the
 * map. The constructor adds the root and the bus first, which gives them 1 and 2. There is no lock
 * here, so callers must keep changes and reads apart.
 */
#include "platform/devhost/device_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/devhost/manifest.h"

namespace devhost {
namespace {

std::string Upper(std::string_view s) {
    std::string out(s);
    // The character is taken as unsigned because toupper is undefined for negative values other
    // than EOF.
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Text beyond 95 characters is cut off. The longest pattern used here gives 45.
std::string Format(const char* format, auto... values) {
    char text[96];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

}  // namespace

// The suffix is joined outside Format, so its length has no limit. Subsystem 0x2014 of vendor
// 0x1234 reads SUBSYS_20141234.
std::string CardInstanceId(const PciFunctionIds& ids, std::string_view suffix) {
    return Format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X\\", ids.vendor, ids.device,
                  ids.SubsystemWord(), ids.revision) +
           Upper(suffix);
}

std::vector<std::string> CardHardwareIds(const PciFunctionIds& ids) {
    return {Format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X", ids.vendor, ids.device, ids.SubsystemWord(),
                   ids.revision),
            Format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X", ids.vendor, ids.device, ids.SubsystemWord()),
            Format("PCI\\VEN_%04X&DEV_%04X&REV_%02X", ids.vendor, ids.device, ids.revision),
            Format("PCI\\VEN_%04X&DEV_%04X", ids.vendor, ids.device)};
}

std::string InterfaceLink(std::string_view instanceId, const GUID& category, std::string_view reference) {
    std::string path(instanceId);
    // In a link the backslash sets off the reference, so those of the instance id become '#':
    // "PCI\X\1" turns into "pci#x#1".
    std::ranges::replace(path, '\\', '#');
    std::string link = "\\\\?\\" + path + "#" + base::FormatGuid(category);
    if (!reference.empty()) {
        // Appended in two steps: GCC's optimiser misreads a text plus a temporary string here.
        link += '\\';
        link += reference;
    }
    return Lower(link);
}

DeviceTree::DeviceTree() {
    NodeInfo root;
    root.instanceId = "HTREE\\ROOT\\0";
    root.description = "Computer";
    root_ = Add(root);
    NodeInfo bus;
    bus.parent = root_;
    bus.instanceId = "ACPI\\PNP0A03\\0";
    bus.hardwareIds = {"ACPI\\PNP0A03"};
    bus.description = "PCI bus";
    bus.className = "System";
    pciBus_ = Add(bus);
}

// A devInst the caller filled in is overwritten.
DevInst DeviceTree::Add(NodeInfo node) {
    node.devInst = next_++;
    const DevInst id = node.devInst;
    nodes_.emplace(id, std::move(node));
    return id;
}

void DeviceTree::Remove(DevInst devInst) {
    // The children are collected first, because each recursive call erases from the map and would
    // invalidate the iterator of a running loop.
    std::vector<DevInst> children;
    for (const auto& [id, node] : nodes_) {
        if (node.parent == devInst) {
            children.push_back(id);
        }
    }
    for (DevInst child : children) {
        Remove(child);
    }
    nodes_.erase(devInst);
}

// Null for an unknown number. The pointer stays good while other nodes come and go, until this
// node is removed.
const NodeInfo* DeviceTree::Find(DevInst devInst) const {
    auto it = nodes_.find(devInst);
    return it == nodes_.end() ? nullptr : &it->second;
}

std::vector<NodeInfo> DeviceTree::Nodes() const {
    std::vector<NodeInfo> out;
    // The map runs by rising number, which is the order of adding.
    for (const auto& [id, node] : nodes_) {
        out.push_back(node);
    }
    return out;
}

}  // namespace devhost

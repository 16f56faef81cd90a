#pragma once
// The host's device tree: the root, the PCI bus, a node per card and the cards' companion children, with
// the names the setup and configuration calls of user mode read. A node's DevInst lasts the host's life:
// numbers are never reused.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devhost/door.h"

namespace devhost {

struct PciFunctionIds {
    std::uint16_t vendor = 0;
    std::uint16_t device = 0;
    std::uint16_t subsystemVendor = 0;
    std::uint16_t subsystem = 0;
    std::uint8_t revision = 0;
    std::uint32_t SubsystemWord() const { return std::uint32_t{subsystem} << 16 | subsystemVendor; }
};

// "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssyyyy&REV_rr\<suffix>", upper case.
std::string CardInstanceId(const PciFunctionIds& ids, std::string_view suffix);
// The card's hardware ids, most specific first.
std::vector<std::string> CardHardwareIds(const PciFunctionIds& ids);
// "\\?\pci#ven_...#<suffix>#{category}\<reference>", lower case.
std::string InterfaceLink(std::string_view instanceId, const GUID& category, std::string_view reference);

// What user mode builds from a link: "@device:pnp:" and the link must stay under this length.
inline constexpr std::string_view kMonikerPrefix = "@device:pnp:";
inline constexpr std::size_t kMonikerLimit = 200;

class DeviceTree {
  public:
    DeviceTree();
    DevInst Root() const { return root_; }
    DevInst PciBus() const { return pciBus_; }

    // Adds the node (its devInst is assigned) and answers its DevInst.
    DevInst Add(NodeInfo node);
    // Removes the node and its children.
    void Remove(DevInst devInst);
    const NodeInfo* Find(DevInst devInst) const;
    // In the order they were added.
    std::vector<NodeInfo> Nodes() const;

  private:
    std::map<DevInst, NodeInfo> nodes_;
    DevInst next_ = 1;
    DevInst root_ = 0;
    DevInst pciBus_ = 0;
};

}  // namespace devhost

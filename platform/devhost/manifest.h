#pragma once
// The driver's manifest: which PCI functions it serves, the setup class, the device description, display
// names of its filters (by reference GUID) and of its categories and pins (by GUID), the proxy class of its
// filters and the values seeded into each card's driver key. A strict line format; an error names its line:
//
//   # comment
//   pci VEN_1AE7&DEV_2002[&SUBSYS_20101AE7][&REV_01]
//   class MEDIA
//   description Kelm Zq2 PCI Capture
//   proxy {17CCA71B-ECD7-11D0-B908-00A0C9223196}
//   filter {5A3B0001-...} Kelm Zq2 Capture
//   name {FB6C4281-...} Capture
//   setting dword Name 0x10
//   setting sz Name text with spaces

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/types.h"

namespace devhost {

struct PciMatch {
    std::uint16_t vendor = 0;
    std::uint16_t device = 0;
    std::optional<std::uint32_t> subsystem;  // subsystem device id << 16 | subsystem vendor id
    std::optional<std::uint8_t> revision;
};

struct RegistrySeed {
    enum class Type { Dword, String };
    std::string name;
    Type type = Type::Dword;
    ULONG dword = 0;
    std::string text;
};

struct Manifest {
    std::vector<PciMatch> ids;
    std::string className;
    std::string description;
    GUID proxyClass;
    std::map<GUID, std::string> filterNames;
    std::map<GUID, std::string> guidNames;
    std::vector<RegistrySeed> settings;

    bool Serves(std::uint16_t vendor, std::uint16_t device, std::uint32_t subsystem,
                std::uint8_t revision) const;
};

struct ManifestError {
    int line = 0;
    std::string message;
    std::string Text() const { return "manifest line " + std::to_string(line) + ": " + message; }
};

// Answers the manifest, or nullopt with `error` naming the first bad line.
std::optional<Manifest> ParseManifest(std::string_view text, ManifestError& error);

// The setup class GUID of a class name this host knows ("MEDIA").
std::optional<GUID> SetupClassGuid(std::string_view className);

}  // namespace devhost

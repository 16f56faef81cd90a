#pragma once
// A program's manifest of the resources it loads from its language module (a text file kept beside the
// resource scripts), and the reading of dialog templates to check a module against it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace langres::testing {

enum class ResourceKind { String, Dialog, Entries, Menu, Accelerators, Icon, Cursor, Bitmap, Version };

struct ManifestControl {
    int id = 0;
    std::string kind;  // button, check, radio, group, edit, static, combo, list, slider, progress, spin, tab,
                       // date, skin
};

struct ManifestEntry {
    int line = 0;
    ResourceKind kind = ResourceKind::String;
    int id = 0;
    std::string name;  // a resource named by text instead of a number
    std::optional<std::vector<std::string>>
        format;                                    // strings used as printf formats: the caller's conversions
    int numbers = 0;                               // strings that are lists of this many numbers
    std::vector<ManifestControl> controls;         // dialogs
    std::vector<std::pair<int, int>> entryCounts;  // combo entries a template fills: control, count
    std::vector<int> commands;                     // menus
    std::vector<std::pair<int, int>> ranges;       // accelerators: the command ranges allowed
    int width = 0, height = 0;                     // bitmaps with a required size
    std::string Describe() const;
};

// Throws std::runtime_error "file:line: reason" for a line it cannot read.
std::vector<ManifestEntry> ReadManifest(const std::string& path);

struct TemplateControl {
    int id = 0;
    std::string className;  // the predefined classes by name: "Button", "Edit", "Static", "ListBox", ...
    std::uint32_t style = 0;
};

struct DialogTemplate {
    std::u16string caption;
    std::vector<TemplateControl> controls;
};

// An extended dialog template as a resource compiler writes it; empty when it runs past its bytes.
std::optional<DialogTemplate> ReadDialogTemplate(std::span<const std::uint8_t> bytes);

// The manifest kind of a template control: its class, and for buttons their style.
std::string ControlKind(const TemplateControl& control);

}  // namespace langres::testing

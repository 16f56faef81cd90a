/*
 * Holds a loaded language module against a manifest and collects a readable reason for each entry
 * that fails. CheckModuleAgainstManifest reads the entries and passes them one by one to Check,
 * which picks a checker by kind; an empty string coming back means the entry is satisfied. The
 * checkers reach the module through LoadText, ResourceBytes and DialogEntries or the system's own
 * loaders, and leave the parsing of templates and formats to the sibling sources.
 * InstallLanguageModule stands apart and only copies a module file into place.
 */
#include "platform/outside/langres/testing/module_check.h"

#include <algorithm>
#include <regex>

#include "platform/outside/langres/testing/printf_conversions.h"
#include "platform/outside/langres/testing/resource_manifest.h"
#include "platform/outside/langres/viewer_resources.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/win32/winres.h"

namespace langres::testing {

std::string LoadText(HMODULE module, int id) {
    char text[4096] = {};
    const int length = LoadStringA(module, static_cast<UINT>(id), text, sizeof text);
    // LoadStringA returns 0 for a missing string, so missing and empty look the same to callers.
    return std::string(text, static_cast<std::size_t>(std::max(length, 0)));
}

// The span points straight into the loaded module and owns nothing: there is nothing to release,
// and it must not be used once the module is freed.
std::span<const std::uint8_t> ResourceBytes(HMODULE module, LPCSTR name, LPCSTR type) {
    HRSRC found = FindResourceA(module, name, type);
    if (!found) {
        return {};
    }
    const void* data = LockResource(LoadResource(module, found));
    return {static_cast<const std::uint8_t*>(data), SizeofResource(module, found)};
}

std::map<int, std::vector<std::string>> DialogEntries(HMODULE module, int dialog, std::string* fault) {
    constexpr WORD kComboAddString = 0x403;  // the add-string request as entry lists number it
    const auto bytes = ResourceBytes(module, MAKEINTRESOURCEA(dialog), MAKEINTRESOURCEA(240));
    std::map<int, std::vector<std::string>> entries;
    std::string why;
    std::size_t at = 0;
    for (;;) {
        if (at + 2 > bytes.size()) {
            why = bytes.empty() ? "no entry list" : "the list has no end";
            break;
        }
        const int control = bytes[at] | bytes[at + 1] << 8;
        if (control == 0) {
            break;
        }
        if (at + 8 > bytes.size()) {
            why = "an entry runs past the list";
            break;
        }
        const int request = bytes[at + 2] | bytes[at + 3] << 8;
        const std::size_t length = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                                   static_cast<std::size_t>(bytes[at + 7]) << 24;
        at += 8;
        // Clamped to the bytes that are left, so the search for the terminator stays inside the
        // resource even when the stated length is too large; the test below then rejects such an
        // entry.
        const auto text = bytes.subspan(at, std::min(length, bytes.size() - at));
        const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
        // The first zero byte must be the last byte of the stated length: "Red" with length 4 has
        // its zero at index 3 and passes, while length 5 would want it at index 4. Length 0 is
        // tested first because length - 1 would wrap.
        if (request != kComboAddString || length == 0 || length > bytes.size() - at ||
            end != text.begin() + static_cast<std::ptrdiff_t>(length - 1)) {
            why = "entry " + std::to_string(entries[control].size()) + " of control " +
                  std::to_string(control) + " is not one terminated text of its length";
            break;
        }
        entries[control].emplace_back(text.begin(), end);
        at += length;
    }
    if (fault) {
        *fault = why;
    }
    return entries;
}

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, sizeof path);
    return path;
}

namespace {

LPCSTR ResourceName(const ManifestEntry& e) {
    return e.name.empty() ? MAKEINTRESOURCEA(e.id) : e.name.c_str();
}

// Goes into submenus depth first and records only the items that open none, since a popup has no
// command number of its own.
void CollectCommands(HMENU menu, std::vector<int>* commands) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            CollectCommands(sub, commands);
        } else {
            commands->push_back(static_cast<int>(GetMenuItemID(menu, i)));
        }
    }
}

std::string CheckNumbers(const std::string& text, int count) {
    static const std::regex list("[0-9]+(,[0-9]+)*");
    // A list has one more number than commas, so "10,20,30" counts as 3. The count alone would
    // accept "1,,2" as three; the pattern, matched against the whole text, rules out empty places,
    // blanks and signs.
    const auto found = static_cast<int>(std::count(text.begin(), text.end(), ',')) + 1;
    if (!std::regex_match(text, list) || found != count) {
        return "'" + text + "' is not a list of " + std::to_string(count) + " numbers";
    }
    return {};
}

std::string CheckString(HMODULE module, const ManifestEntry& e) {
    const std::string text = LoadText(module, e.id);
    if (text.empty()) {
        return "missing";
    }
    // A format list that is present but empty is still a demand: the text may then hold no
    // conversion. A format takes precedence over a number count, and a count of 0 asks for no
    // check.
    if (e.format) {
        return CheckFormat(text, *e.format);
    }
    return e.numbers ? CheckNumbers(text, e.numbers) : std::string();
}

std::string CheckDialog(HMODULE module, const ManifestEntry& e) {
    const auto dialog = ReadDialogTemplate(ResourceBytes(module, ResourceName(e), RT_DIALOG));
    if (!dialog) {
        return "no readable template";
    }
    std::string faults;
    for (const ManifestControl& want : e.controls) {
        // If several controls share the number, the first one decides.
        const auto have = std::find_if(dialog->controls.begin(), dialog->controls.end(),
                                       [&](const TemplateControl& c) { return c.id == want.id; });
        const std::string wantKind = want.kind == "skin" ? LDX_SKIN_CONTROL_CLASS : want.kind;
        if (have == dialog->controls.end()) {
            faults += " control " + std::to_string(want.id) + " missing;";
        } else if (ControlKind(*have) != wantKind) {
            faults += " control " + std::to_string(want.id) + " is a " + ControlKind(*have) + ";";
        }
    }
    return faults;
}

std::string CheckEntries(HMODULE module, const ManifestEntry& e) {
    std::string fault;
    // A broken list starts the fault text, and the counts are still compared with what was read
    // before the break. A control without entries counts as 0.
    const auto entries = DialogEntries(module, e.id, &fault);
    for (const auto& [control, count] : e.entryCounts) {
        const auto found = entries.find(control);
        const std::size_t have = found == entries.end() ? 0 : found->second.size();
        if (have != static_cast<std::size_t>(count)) {
            fault += " control " + std::to_string(control) + " has " + std::to_string(have) + " entries;";
        }
    }
    return fault;
}

std::string CheckMenu(HMODULE module, const ManifestEntry& e) {
    HMENU menu = LoadMenuA(module, ResourceName(e));
    if (!menu) {
        return "no menu";
    }
    std::vector<int> commands;
    CollectCommands(menu, &commands);
    // The numbers are already copied out, and a loaded menu that belongs to no window has to be
    // destroyed by whoever loaded it.
    DestroyMenu(menu);
    std::string faults;
    for (int id : e.commands) {
        if (std::find(commands.begin(), commands.end(), id) == commands.end()) {
            faults += " item " + std::to_string(id) + " missing;";
        }
    }
    return faults;
}

// Accelerator entries: flags, key, command, padding (8 bytes); the last one's flags carry 0x80.
std::string CheckAccelerators(HMODULE module, const ManifestEntry& e) {
    const auto bytes = ResourceBytes(module, ResourceName(e), RT_ACCELERATOR);
    if (bytes.size() < 8) {
        return "no accelerators";
    }
    std::string faults;
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        // Stored low byte first: bytes 0x39 0x30 give 0x3039, or 12345. Both ends of a range
        // belong to it, and without ranges every command is a fault.
        const int command = bytes[at + 4] | bytes[at + 5] << 8;
        const bool inRange = std::any_of(e.ranges.begin(), e.ranges.end(), [&](const std::pair<int, int>& r) {
            return command >= r.first && command <= r.second;
        });
        if (!inRange) {
            faults += " command " + std::to_string(command) + " reaches no funnel;";
        }
        // Tested after the command, because the entry that carries the end flag is itself a real
        // accelerator.
        if (bytes[at] & 0x80) {
            break;
        }
    }
    return faults;
}

std::string CheckPicture(HMODULE module, const ManifestEntry& e) {
    if (e.kind == ResourceKind::Icon) {
        for (int side : {16, 32}) {
            HANDLE icon = LoadImageA(module, ResourceName(e), IMAGE_ICON, side, side, 0);
            if (!icon) {
                return "no icon at " + std::to_string(side);
            }
            DestroyIcon(static_cast<HICON>(icon));
        }
        return {};
    }
    if (e.kind == ResourceKind::Cursor) {
        return FindResourceA(module, ResourceName(e), RT_GROUP_CURSOR) ? "" : "no cursor";
    }
    HBITMAP bitmap = LoadBitmapA(module, ResourceName(e));
    if (!bitmap) {
        return "no bitmap";
    }
    BITMAP info{};
    // The dimensions are copied into info, so the bitmap can be deleted before they are compared.
    // A manifest width of 0 turns the comparison off.
    GetObjectA(bitmap, sizeof info, &info);
    DeleteObject(bitmap);
    if (e.width && (info.bmWidth != e.width || info.bmHeight != e.height)) {
        return "bitmap is " + std::to_string(info.bmWidth) + "x" + std::to_string(info.bmHeight);
    }
    return {};
}

std::string Check(HMODULE module, const ManifestEntry& e) {
    switch (e.kind) {
        case ResourceKind::String:
            return CheckString(module, e);
        case ResourceKind::Dialog:
            return CheckDialog(module, e);
        case ResourceKind::Entries:
            return CheckEntries(module, e);
        case ResourceKind::Menu:
            return CheckMenu(module, e);
        case ResourceKind::Accelerators:
            return CheckAccelerators(module, e);
        case ResourceKind::Version:
            // The version is asked of the file on disk, hence the path instead of the handle; a
            // size of 0 means there is none.
            return GetFileVersionInfoSizeA(ModulePath(module).c_str(), nullptr) ? ""
                                                                                : "no version information";
        default:
            return CheckPicture(module, e);
    }
}

}  // namespace

bool InstallLanguageModule(const std::string& module, const std::string& windowsFolder,
                           const std::string& name) {
    const std::string program = ModulePath(nullptr);
    const std::string source = program.substr(0, program.find_last_of("\\/") + 1) + module;
    std::string folder = windowsFolder;
    // The closing backslash is needed twice: the loop below creates a level only where it finds
    // one, and the file name is appended directly.
    if (!folder.empty() && folder.back() != '\\') {
        folder += '\\';
    }
    // Each level of the folder, from the drive down.
    for (std::size_t slash = folder.find('\\', 3); slash != std::string::npos;
         slash = folder.find('\\', slash + 1)) {
        // The result is ignored because the call also fails for a folder that already exists; one
        // that cannot be made shows up as a failed copy.
        CreateDirectoryA(folder.substr(0, slash).c_str(), nullptr);
    }
    return CopyFileA(source.c_str(), (folder + (name.empty() ? module : name)).c_str(), FALSE);
}

std::vector<std::string> CheckModuleAgainstManifest(HMODULE module, const std::string& manifestPath) {
    std::vector<std::string> faults;
    // ReadManifest throws on an unreadable or malformed manifest and nothing here catches it, so a
    // bad manifest does not pass for a module without faults.
    for (const ManifestEntry& e : ReadManifest(manifestPath)) {
        if (std::string fault = Check(module, e); !fault.empty()) {
            faults.push_back(e.Describe() + ": " + fault);
        }
    }
    return faults;
}

}  // namespace langres::testing

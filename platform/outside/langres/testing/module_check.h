#pragma once
// A language module checked against a program's manifest, as the modules' own tests and those of every
// program that carries resources do it.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/windows.h"

namespace langres::testing {

// One fault per manifest entry the loaded module does not satisfy ("line N (kind id): reason"): a resource
// missing or of another kind, a control missing or of another kind, a menu item or accelerator command
// astray, a text that breaks the conversions or the number list its caller relies on.
std::vector<std::string> CheckModuleAgainstManifest(HMODULE module, const std::string& manifestPath);

// A string of the module as LoadString gives it (UTF-8); empty when missing.
std::string LoadText(HMODULE module, int id);
// The bytes of one resource; empty when missing.
std::span<const std::uint8_t> ResourceBytes(HMODULE module, LPCSTR name, LPCSTR type);
// The entries a dialog template puts into its combo boxes, by control, in order (the template's entry list:
// control, add-string request, length with the terminator, text); empty when it has none. Why the list is
// not whole goes to `fault` when given.
std::map<int, std::vector<std::string>> DialogEntries(HMODULE module, int dialog,
                                                      std::string* fault = nullptr);
// The module's file as the module list knows it (a Windows path).
std::string ModulePath(HMODULE module);

// Copies a language module built beside the test program into a folder of the test system (a program's
// folder, "C:\\Program Files\\...\\"), under `name` (the module's own name when empty), where a program's
// search of its own folder finds it. False when the module or the folder cannot be had.
bool InstallLanguageModule(const std::string& module, const std::string& windowsFolder,
                           const std::string& name = {});

}  // namespace langres::testing

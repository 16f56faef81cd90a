#pragma once
// What tests of the programs that use the engine do with a skinned window: click a button and drag a slider
// as a user does (through the panel window's mouse messages, on the calling UI thread), and read back what an
// object shows. `host` is the window a form was applied to.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/windef.h"
#include "platform/win32/windows.h"

#define SKIN_EXPORT __attribute__((visibility("default")))

namespace skin::testing {

struct ObjectState {
    bool visible = false;
    bool disabled = false;
    std::string text;
    int fontHeight = 0;
    RECT rect{};  // host client coordinates
};

// Press and release at the object's centre; false when the host has no form or the form no such object.
SKIN_EXPORT bool Click(HWND host, std::string_view name);
// Press on the slider's thumb, move to where `position` lies and release there.
SKIN_EXPORT bool DragSlider(HWND host, std::string_view name, int position);
SKIN_EXPORT std::optional<ObjectState> State(HWND host, std::string_view name);
// The lines failed loads logged since the last call.
SKIN_EXPORT std::vector<std::string> TakeLog();
// No engine, form or object of the module is left.
SKIN_EXPORT bool ModuleIdle();

}  // namespace skin::testing

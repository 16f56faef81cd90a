#pragma once
// The module's own parts: the engine's factory, its object count and its log.

#include <string>
#include <vector>

#include "platform/com/class_factory.h"

namespace skin {

HRESULT CreateSkinEngine(IUnknown* outer, REFIID iid, void** object);
// Engines, forms and objects alive in the module, for DllCanUnloadNow: a form keeps its host subclassed
// and an object may outlive both, so the module stays while any of them is left.
com::ModuleCount& ModuleObjects();
// The "file:line: reason" lines failed loads logged since the last call.
std::vector<std::string> TakeLogLines();

}  // namespace skin

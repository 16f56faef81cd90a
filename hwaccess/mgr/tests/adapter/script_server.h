#pragma once
// The test program's side of the test adapter library: one script, served through a virtual module.

#include "hwaccess/mgr/tests/adapter/test_adapter_script.h"
#include "platform/win32/ext.h"

namespace nuvramgr::testing {

inline AdapterScript& TheScript() {
    static AdapterScript script;
    return script;
}

inline AdapterScript* ServeScript() {
    return &TheScript();
}

// A fresh script the library reaches from now on.
inline AdapterScript& InstallScript() {
    TheScript() = AdapterScript{};
    win32ext::RegisterVirtualModule(kScriptModule, {{kScriptExport, win32ext::AsProc(&ServeScript)}});
    return TheScript();
}

}  // namespace nuvramgr::testing

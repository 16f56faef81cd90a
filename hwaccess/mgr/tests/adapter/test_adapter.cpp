// A TV-adapter library for the manager's tests: it exports qnNuvra_DoCommand, logs every call into the test
// program's script and answers what the script says.

#include <cstring>

#include "hwaccess/mgr/interface/nuvra_commands.h"
#include "hwaccess/mgr/tests/adapter/test_adapter_script.h"
#include "platform/win32/ext.h"

namespace {

using nuvramgr::testing::AdapterScript;

AdapterScript* Script() {
    HMODULE module = LoadLibraryA(nuvramgr::testing::kScriptModule);
    if (!module) {
        return nullptr;
    }
    auto* proc = win32ext::ProcAs<nuvramgr::testing::ScriptProc>(
        GetProcAddress(module, nuvramgr::testing::kScriptExport));
    AdapterScript* script = proc ? proc() : nullptr;
    FreeLibrary(module);
    return script;
}

HRESULT Create(AdapterScript& script, NuvraParamBlock* params) {
    const HRESULT hr = script.createResult;
    if (SUCCEEDED(hr) || script.handleOnFailedCreate) {
        *static_cast<NuvraHandle*>(params->p[1]) = script.nextHandle++;
    }
    return hr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT qnNuvra_DoCommand(NuvraHandle adapter,
                                                                            unsigned command,
                                                                            NuvraParamBlock* params) {
    AdapterScript* script = Script();
    if (!script) {
        return E_UNEXPECTED;
    }
    nuvramgr::testing::AdapterCall call{adapter, command, params, {}, nullptr};
    if (command == NUVRA_CMD_CREATE && params) {
        const auto* block = static_cast<const std::uint8_t*>(params->p[0]);
        call.createBlock.assign(block, block + sizeof(NuvraCreateBlock));
        call.handleField = params->p[1];
    }
    script->calls.push_back(call);
    if (command == NUVRA_CMD_CREATE) {
        return params ? Create(*script, params) : E_POINTER;
    }
    const auto found = script->results.find(command);
    return found == script->results.end() ? S_OK : found->second;
}

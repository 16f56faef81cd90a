#pragma once
// What the test adapter library does and what it saw. The test program serves one script through a virtual
// module, so the script outlives every load of the library.

#include <cstdint>
#include <map>
#include <vector>

#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"

namespace nuvramgr::testing {

inline constexpr char kTestAdapterLibrary[] = "qnTestAdapter.dll";
inline constexpr char kScriptModule[] = "qnTestAdapterScript.dll";
inline constexpr char kScriptExport[] = "TestAdapterScript";

// Codes the library answers itself, with or without a script, on the card its create block names: route the
// adapter's channel's decoder (GPIO 14 for channel 1, 15 for any other) and write p[0]'s byte to the
// decoder's brightness register, or read that register into p[0]'s byte.
inline constexpr unsigned kTestWriteBrightness = 9101;
inline constexpr unsigned kTestReadBrightness = 9102;

struct AdapterCall {
    NuvraHandle adapter;
    unsigned command;
    NuvraParamBlock* params;
    std::vector<std::uint8_t> createBlock;  // the NuvraCreateBlock of a create, byte by byte
    void* handleField;                      // p[1] of a create
};

struct AdapterScript {
    HRESULT createResult = S_OK;
    bool handleOnFailedCreate = false;  // a refused create still writes a handle
    NuvraHandle nextHandle = 0x100;
    std::map<unsigned, HRESULT> results;  // other codes; S_OK when absent
    std::vector<AdapterCall> calls;

    int Count(unsigned command) const {
        int n = 0;
        for (const AdapterCall& call : calls) {
            n += call.command == command ? 1 : 0;
        }
        return n;
    }
};

using ScriptProc = AdapterScript*();

}  // namespace nuvramgr::testing

// qnNuvra_P4: the TV-adapter library as the adapter manager loads it.

#include <type_traits>

#include "adapter/command_entry.h"
#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"

extern "C" __attribute__((visibility("default"))) HRESULT qnNuvra_DoCommand(NuvraHandle adapter,
                                                                            unsigned command,
                                                                            NuvraParamBlock* params) {
    return nuvra::DoCommand(adapter, command, params);
}

// The entry keeps the shape the manager resolves.
static_assert(std::is_same_v<decltype(qnNuvra_DoCommand), NuvraDoCommandProc>);

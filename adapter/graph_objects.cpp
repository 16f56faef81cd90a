// The graph objects behind the branch slots. A slot without its graph object stays empty: its branches
// answer E_FAIL.

#include "adapter/graph_core.h"
#include "adapter/graph_manager.h"

namespace nuvra {

std::unique_ptr<BranchBuilder> MakeGraphObject(GraphSlot slot, AdapterPartA* a, AdapterPartB* b,
                                               CGraphCore& core) {
    (void)a;
    (void)b;
    (void)core;
    switch (slot) {
        case GraphSlot::Preview:
        case GraphSlot::MpegCapture:
        case GraphSlot::SoftwareCapture:
        case GraphSlot::FilePlayback:
        case GraphSlot::Remux:
        case GraphSlot::Count:
            break;
    }
    return nullptr;
}

}  // namespace nuvra

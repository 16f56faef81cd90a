// The graph objects behind the branch slots. A slot without its graph object stays empty: its branches
// answer E_FAIL.

#include "adapter/file_source_graph.h"
#include "adapter/graph_core.h"
#include "adapter/graph_manager.h"
#include "adapter/mpeg_capture_graph.h"
#include "adapter/preview_graph.h"
#include "adapter/remux_graph.h"
#include "adapter/sw_capture_graph.h"

namespace nuvra {

std::unique_ptr<BranchBuilder> MakeGraphObject(GraphSlot slot, AdapterPartA* a, AdapterPartB* b,
                                               CGraphCore& core) {
    switch (slot) {
        case GraphSlot::Preview:
            return std::make_unique<CPreviewGraph>(a, b, core);
        case GraphSlot::MpegCapture:
            return std::make_unique<CMpegCaptureGraph>(a, b, core);
        case GraphSlot::SoftwareCapture:
            return std::make_unique<CSwCaptureGraph>(a, b, core);
        case GraphSlot::Remux:
            return std::make_unique<CRemuxGraph>(a, b);
        case GraphSlot::FilePlayback:
            return std::make_unique<CFileSourceGraph>(a, b);
        case GraphSlot::Count:
            break;
    }
    return nullptr;
}

}  // namespace nuvra

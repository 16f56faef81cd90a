#include "platform/outside/media/tests/outside_env.h"

#include <gtest/gtest.h>

namespace outside_test {

Environment::Environment(win32::testing::System::ClockKind clock)
    : kit_(clock), objects_(outside::OutsideObjectsActive()) {
    outside::RegisterOutsideMediaClasses();
    EXPECT_EQ(outside::InstallOutsideMedia(), S_OK);
}

Environment::~Environment() {
    outside::SetWriterFaults({});
    EXPECT_EQ(outside::OutsideObjectsActive(), objects_) << "objects of the outside module leaked";
}

com::ComPtr<IBaseFilter> Create(const CLSID& clsid) {
    com::ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ReceiveVoid()),
              S_OK);
    return filter;
}

std::vector<Event> DrainEvents(IGraphBuilder* graph) {
    std::vector<Event> events;
    com::ComPtr<IMediaEvent> source;
    graph->QueryInterface(IID_IMediaEvent, source.ReceiveVoid());
    LONG code = 0;
    LONG_PTR first = 0;
    LONG_PTR second = 0;
    while (source && source->GetEvent(&code, &first, &second, 0) == S_OK) {
        events.push_back({code, first});
        source->FreeEventParams(code, first, second);
    }
    return events;
}

}  // namespace outside_test

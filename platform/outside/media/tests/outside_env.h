#pragma once
// The outside media tests' environment: the media graph kit's, with the module's classes installed and
// its objects counted for leaks; and a graph that pushes samples from the test's thread into one filter.

#include <optional>
#include <vector>

#include "platform/dshow/testing/kit.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/module.h"

namespace outside_test {

class Environment {
  public:
    explicit Environment(
        win32::testing::System::ClockKind clock = win32::testing::System::ClockKind::Virtual);
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    com::ComPtr<IGraphBuilder> NewGraph() { return kit_.NewGraph(); }

  private:
    dshow::testing::Environment kit_;
    long objects_;
};

com::ComPtr<IBaseFilter> Create(const CLSID& clsid);

// Events the graph has queued, in order (code and first parameter).
struct Event {
    LONG code;
    LONG_PTR param;
};
std::vector<Event> DrainEvents(IGraphBuilder* graph);

// Raw YUY2 pictures of the size at 25 frames a second, and 16-bit stereo PCM at 48 kHz: what the encoders
// take.
CMediaType Yuy2Type(LONG width, LONG height);
CMediaType PcmType();

}  // namespace outside_test

#pragma once
// CEventNotifier: the one way events reach the client's callback. It keeps the callback and the notify flag
// (both read by the monitor threads while commands change them), fires an event only while both are set, and
// is the value-event source the video data transformer calls with a value. Events are fired on the reporting
// thread with no adapter lock held, so a client may send commands from inside OnEvent.

#include <atomic>
#include <cstdint>

#include "adapter/adapter_config.h"
#include "adapter/command_owners.h"
#include "platform/outside/interfaces.h"

namespace nuvra {

inline constexpr int kGraphEventRecordSize = 116;

struct GraphEventRecord {
    std::uint8_t bytes[kGraphEventRecordSize];
};

class CEventNotifier final : public NotifierCommands, public IQnValueSource {
  public:
    CEventNotifier(AdapterPartA* a, AdapterPartB* b) : a_(a), b_(b) {}

    // Event 16, state 0, with the record; state 1 with the three ints.
    HRESULT RaiseGraphEvent(GraphEventRecord record);
    HRESULT RaiseGraphEvent3(int first, int second, int third);

    HRESULT SetCallback(INuvraCallback* callback) override;
    HRESULT GetCallback(INuvraCallback** callback) override;
    HRESULT SetNotify(int on) override;
    HRESULT GetNotify(int* on) override;

    bool IsActive() const;
    // Calls OnEvent(device key, code, data) when active; always S_OK.
    HRESULT Fire(int code, NuvraEventData* data);

    // Event 32, state 0, detail the value.
    HRESULT RaiseValue(LONG value) override;
    // Hands this source (on) or none (off) to the video data transformer of part B; E_FAIL without one.
    HRESULT RegisterValueSource(bool on);

  private:
    AdapterPartA* a_;
    AdapterPartB* b_;
    std::atomic<INuvraCallback*> callback_{nullptr};
    std::atomic<int> notify_{1};
};

}  // namespace nuvra

#pragma once
// Clocks. A pin whose dispatch has a KSCLOCK_DISPATCH offers a clock: the door asks it for its correlated
// time and resolution through PinClock, and other pins of the same device may take it as their master
// clock. A master clock is assigned with KSPROPERTY_STREAM_MASTERCLOCK Set, whose data is a
// MasterClockRequest: in process the clock pin is named by its clock handle, never by a pointer; the door
// builds the request from its wire form. Every system time is the 10 MHz performance counter.

#include <memory>

#include "platform/ks/object.h"

namespace ks {

class Pin;

// KSPROPERTY_STREAM_MASTERCLOCK Set data.
struct MasterClockRequest {
    ULONG kind;       // kMasterClock*
    ULONG clock;      // kMasterClockPin: the clock pin's clock handle (PinClock::Handle)
    LONGLONG offset;  // kMasterClockCorrelation: time = performance counter + offset (100 ns)
};
static_assert(sizeof(MasterClockRequest) == 16 && offsetof(MasterClockRequest, offset) == 8);
inline constexpr ULONG kMasterClockNone = 0;
inline constexpr ULONG kMasterClockPin = 1;
inline constexpr ULONG kMasterClockCorrelation = 2;

inline constexpr int kClockLockRank = 50;

// A pin's clock side: the clock it offers (while it is open) and the master clock it was given.
class PinClocks {
  public:
    explicit PinClocks(Pin& pin);
    ~PinClocks();
    PinClocks(const PinClocks&) = delete;
    PinClocks& operator=(const PinClocks&) = delete;

    // At create: a handle when the pin offers a clock. At close: no more calls into the driver's clock, the
    // handle gone and the master clock let go.
    void Open();
    void Close();

    bool Offered() const;
    ULONG Handle() const { return handle_; }
    // The driver's correlated time with the performance counter read beside it; STATUS_DEVICE_NOT_READY
    // once the pin closed.
    NTSTATUS Correlate(LONGLONG* time, LONGLONG* systemTime);
    NTSTATUS Resolution(KSRESOLUTION* resolution);

    // The caller holds the control mutex.
    NTSTATUS Assign(const MasterClockRequest& request);
    NTSTATUS Master(PIKSREFERENCECLOCK* clock);

    // The open clock pin with the handle, referenced; null when none.
    static Pin* PinOfHandle(ULONG handle);

  private:
    Pin& pin_;
    KSPIN_LOCK lock_;
    bool live_ = false;
    ULONG handle_ = 0;
    PIKSREFERENCECLOCK master_ = nullptr;
};

// The door's handle on a pin's clock: keeps the pin referenced; answers STATUS_DEVICE_NOT_READY once the
// pin closed.
class PinClock {
  public:
    // STATUS_INVALID_DEVICE_REQUEST when the file is no pin or its pin offers no clock.
    static NTSTATUS Open(PFILE_OBJECT pin, std::unique_ptr<PinClock>* clock);
    ~PinClock();
    PinClock(const PinClock&) = delete;
    PinClock& operator=(const PinClock&) = delete;

    struct Correlation {
        LONGLONG time;        // the pin's time, 100 ns units
        LONGLONG systemTime;  // the performance counter (10 MHz) it corresponds to
    };
    NTSTATUS CorrelatedTime(Correlation* correlation);
    NTSTATUS Resolution(KSRESOLUTION* resolution);
    // The handle a MasterClockRequest names this clock by.
    ULONG Handle() const;

  private:
    explicit PinClock(Pin& pin) : pin_(pin) {}
    Pin& pin_;
};

}  // namespace ks

#pragma once
// The frames of one output pin of the driver, through the door's shared slots. While started, every free
// slot is handed to the driver as a read; a pump thread (registered with the clock) takes the frames that
// come back, gives each to the sink and hands the slot back while the stream runs. Frames still in the
// driver when the stream stops come back on their own; their slots are free again for the next start.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/base/clock_threads.h"
#include "platform/devhost/stream_door.h"

namespace ksproxy {

// Where the pump puts a frame: its bytes (never more than the slot holds) with the header and extended
// header it ended with.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    virtual void Frame(std::span<const std::uint8_t> data, const devhost::wire::StreamHeaderImage& header,
                       std::span<const std::uint8_t> extended) = 0;
};

class OutputStream {
  public:
    // Shares `slots` slots of the driver's pin; null with the door's status when it cannot.
    // `extendedBytes` of extended header go with each read (their first word their size).
    static std::unique_ptr<OutputStream> Attach(devhost::StreamDoor& door, devhost::Handle pin,
                                                std::uint32_t slots, std::uint32_t extendedBytes,
                                                NTSTATUS* status);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Starts the pump and hands every free slot to the driver.
    void Start(FrameSink& sink);
    // The pump hands no slot on from now; Join waits for it to end.
    void RequestStop();
    void Join();

    std::size_t SlotSize() const;
    // Frames in the driver now.
    std::uint32_t InDriver() const;

    struct Shared;

  private:
    explicit OutputStream(std::shared_ptr<Shared> shared);
    void PumpLoop(FrameSink& sink);

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<base::ClockThread> pump_;
};

}  // namespace ksproxy

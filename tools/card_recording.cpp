#include "tools/card_recording.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "driver/chip/stream/stream_object.h"
#include "driver/chip/stream/stream_setters.h"
#include "platform/kernel/executive.h"
#include "tools/ps_time_stamps.h"

namespace tools {

namespace {

using namespace std::chrono_literals;

constexpr ULONG kStreamKey = 0;
constexpr ULONG kBufferBytes = 0x10000;
constexpr std::size_t kBuffersQueued = 8;
// How much longer than asked a recording may take before it counts as stuck, and how long the stream may
// take to deliver its end once stopped.
constexpr base::Duration kSlack = 30s;
constexpr base::Duration kEndWait = 10s;
// How long the close may take to hand back the buffers still queued.
constexpr base::Duration kReturnWait = 5s;

struct Buffer {
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kBufferBytes);
    chip::StrmBufferCompletion done;
    // Set by the completion routine, on whatever thread finishes the buffer; the result words and the bytes
    // written before it are the reader's once it reads the flag set.
    std::atomic<bool> finished{false};
};

void OnBuffer(chip::StrmBufferCompletion* completion) {
    static_cast<Buffer*>(completion->callerWord)->finished.store(true, std::memory_order_release);
}

bool Finished(const Buffer& b) {
    return b.finished.load(std::memory_order_acquire);
}

// The staging a capture pin does before it starts: queues, then the encoder's parameters for NTSC 720x480.
bool Stage(chip::ChipContext* c) {
    using namespace chip;
    return NT_SUCCESS(StrmSetQueues(c, 0, kStreamKey, 32, kBufferBytes)) &&
           NT_SUCCESS(StrmSetDescriptors(c, 0, kStreamKey, 32, 0)) &&
           NT_SUCCESS(StrmSetMuxRate(c, kStreamKey, 0)) && NT_SUCCESS(StrmSetBitrateMode(c, kStreamKey, 2)) &&
           NT_SUCCESS(StrmSetBitrate(c, kStreamKey, 4'000'000)) &&
           NT_SUCCESS(StrmSetPeakBitrate(c, kStreamKey, 0)) &&
           NT_SUCCESS(StrmSetFrameRate(c, kStreamKey, 4)) && NT_SUCCESS(StrmSetWidth(c, kStreamKey, 720)) &&
           NT_SUCCESS(StrmSetHeight(c, kStreamKey, 480)) &&
           NT_SUCCESS(StrmSetVideoStandard(c, kStreamKey, 3)) &&
           NT_SUCCESS(StrmSetAudioFormat(c, kStreamKey, 2)) &&
           NT_SUCCESS(StrmSetAudioBitrate(c, kStreamKey, 224'000)) &&
           NT_SUCCESS(StrmSetAudioSampleRate(c, kStreamKey, 1)) &&
           NT_SUCCESS(StrmSetAudioInputRate(c, kStreamKey, 1)) &&
           NT_SUCCESS(StrmSetAudioChannelMode(c, kStreamKey, 0)) &&
           NT_SUCCESS(StrmSetStreamType(c, kStreamKey, 1));
}

class Recorder {
  public:
    Recorder(chip::ChipContext* c, std::FILE* file) : c_(c), file_(file) {}

    // Keeps kBuffersQueued buffers with the stream until it has delivered its end (the queue refuses more
    // once it has).
    void Refill() {
        while (!ended_ && queued_.size() < kBuffersQueued) {
            auto b = std::make_unique<Buffer>();
            b->done.callerWord = b.get();
            if (!NT_SUCCESS(chip::StrmQueueOutBuffer(c_, 0, kStreamKey, b->data.data(), kBufferBytes,
                                                     OnBuffer, &b->done))) {
                return;
            }
            queued_.push_back(std::move(b));
        }
    }

    // Writes out the buffers that came back, in order.
    void Drain() {
        while (!queued_.empty() && Finished(*queued_.front())) {
            const Buffer& b = *queued_.front();
            if (b.done.status != 0) {
                result_.broken = true;
            } else if (b.done.length > 0) {
                const std::size_t n = std::fwrite(b.data.data(), 1, b.done.length, file_);
                result_.broken = result_.broken || n != b.done.length;
                times_.Feed({b.data.data(), n});
                written_ += static_cast<long long>(n);
            }
            ended_ = ended_ || b.done.endOfStream != 0;
            queued_.pop_front();
        }
    }

    void Stop() {
        if (!stopped_) {
            stopped_ = true;
            chip::StrmStop(c_, 0, kStreamKey);
        }
    }

    // Closes the stream, which hands back what is still queued. A buffer the driver still holds after that
    // is left to it rather than freed under it.
    void Close() {
        chip::StrmClose(c_, 0, kStreamKey);
        kernel::Executive::Get().RunUntil(
            [this] {
                return std::all_of(queued_.begin(), queued_.end(),
                                   [](const auto& b) { return Finished(*b); });
            },
            kReturnWait);
        for (auto& b : queued_) {
            if (!Finished(*b)) {
                std::fprintf(stderr, "vemba-card: a buffer is still with the driver after the close\n");
                b.release();
            }
        }
        queued_.clear();
    }

    bool Stopped() const { return stopped_; }
    bool Ended() const { return ended_; }
    bool Broken() const { return result_.broken; }
    double Seconds() const { return times_.VideoSeconds(); }

    RecordingResult Result() const {
        RecordingResult r = result_;
        r.bytes = written_;
        r.seconds = times_.VideoSeconds();
        return r;
    }

  private:
    chip::ChipContext* c_;
    std::FILE* file_;
    std::deque<std::unique_ptr<Buffer>> queued_;
    ProgramStreamTimes times_;
    RecordingResult result_;
    long long written_ = 0;
    bool stopped_ = false;
    bool ended_ = false;
};

}  // namespace

RecordingResult RecordProgramStream(chip::ChipContext* c, const std::string& path, int seconds) {
    if (!Stage(c) || !NT_SUCCESS(chip::StrmStart(c, 0, kStreamKey))) {
        return {};
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) {
        chip::StrmClose(c, 0, kStreamKey);
        return {};
    }
    Recorder recorder(c, file.get());
    auto& exec = kernel::Executive::Get();
    const base::Duration start = base::SystemClock().Now();
    const base::Duration stopBy = start + std::chrono::seconds(seconds) + kSlack;
    base::Duration endBy = stopBy + kEndWait;
    while (!recorder.Ended()) {
        recorder.Refill();
        exec.RunFor(10ms);
        recorder.Drain();
        const base::Duration now = base::SystemClock().Now();
        if (!recorder.Stopped() && (recorder.Seconds() >= seconds || recorder.Broken() || now >= stopBy)) {
            recorder.Stop();
            endBy = now + kEndWait;
        }
        if (recorder.Stopped() && now >= endBy) {
            break;
        }
    }
    recorder.Close();
    RecordingResult result = recorder.Result();
    result.broken = result.broken || std::fflush(file.get()) != 0;
    return result;
}

bool RecordingComplete(const RecordingResult& result, int askedSeconds) {
    return result.bytes > 0 && !result.broken && result.seconds >= askedSeconds;
}

}  // namespace tools

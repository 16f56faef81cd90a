#include "tools/card_recording.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "driver/chip/stream_object.h"
#include "driver/chip/stream_setters.h"
#include "platform/kernel/executive.h"

namespace tools {

namespace {

constexpr ULONG kStreamKey = 0;
constexpr ULONG kBufferBytes = 0x10000;
constexpr int kBuffersQueued = 8;

struct Buffer {
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kBufferBytes);
    chip::StrmBufferCompletion done;
    volatile bool finished = false;
};

void OnBuffer(chip::StrmBufferCompletion* completion) {
    static_cast<Buffer*>(completion->callerWord)->finished = true;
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

}  // namespace

long long RecordProgramStream(chip::ChipContext* c, const std::string& path, int seconds) {
    if (!Stage(c) || !NT_SUCCESS(chip::StrmStart(c, 0, kStreamKey))) {
        return -1;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    std::deque<std::unique_ptr<Buffer>> queued;
    long long written = 0;
    bool ended = false;
    bool stopped = false;
    const base::Duration start = base::SystemClock().Now();
    const base::Duration bound = std::chrono::seconds(seconds + 30);
    auto& exec = kernel::Executive::Get();
    while (file && !ended && base::SystemClock().Now() - start < bound) {
        while (!stopped && queued.size() < kBuffersQueued) {
            auto b = std::make_unique<Buffer>();
            b->done.callerWord = b.get();
            if (!NT_SUCCESS(chip::StrmQueueOutBuffer(c, 0, kStreamKey, b->data.data(), kBufferBytes, OnBuffer,
                                                     &b->done))) {
                break;
            }
            queued.push_back(std::move(b));
        }
        exec.RunFor(std::chrono::milliseconds(10));
        while (!queued.empty() && queued.front()->finished) {
            Buffer& b = *queued.front();
            if (b.done.status == 0 && b.done.length > 0) {
                written += static_cast<long long>(std::fwrite(b.data.data(), 1, b.done.length, file.get()));
            }
            ended = ended || b.done.endOfStream;
            queued.pop_front();
        }
        if (!stopped && base::SystemClock().Now() - start >= std::chrono::seconds(seconds)) {
            stopped = true;
            chip::StrmStop(c, 0, kStreamKey);
        }
    }
    // The close hands back whatever is still queued before the buffers go away.
    chip::StrmClose(c, 0, kStreamKey);
    exec.RunFor(std::chrono::milliseconds(10));
    return file ? written : -1;
}

}  // namespace tools

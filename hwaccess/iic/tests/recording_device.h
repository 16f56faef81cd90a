#pragma once
// A device file that records every device-control call and answers from a script, standing where the
// driver's capture interface is: its exact path is registered as a device backend, so the back-end opens it
// as it would open the card.

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/ext.h"

namespace qniic::testing {

struct Exchange {
    DWORD code = 0;
    bool hadInput = false;
    std::vector<std::uint8_t> sent;  // the output buffer as it arrived
};

// One scripted answer: a failed call (error), or a status word and, for a read segment, the data area.
struct Answer {
    std::int32_t status = 1;
    DWORD error = ERROR_SUCCESS;
    std::vector<std::uint8_t> data;
    std::uint32_t gpioResult = 0;
};

class RecordingDevice {
  public:
    explicit RecordingDevice(std::string path) : path_(std::move(path)) {
        win32ext::RegisterDeviceBackend(path_, [this](const std::string&, DWORD, DWORD, DWORD*) {
            return std::make_unique<Session>(*this);
        });
    }
    ~RecordingDevice() { win32ext::UnregisterDeviceBackend(path_); }
    RecordingDevice(const RecordingDevice&) = delete;
    RecordingDevice& operator=(const RecordingDevice&) = delete;

    void Script(std::vector<Answer> answers) {
        std::lock_guard lock(mutex_);
        script_.assign(answers.begin(), answers.end());
    }
    std::vector<Exchange> Log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    void ClearLog() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }

  private:
    class Session final : public win32ext::DeviceSession {
      public:
        explicit Session(RecordingDevice& device) : device_(device) {}
        DWORD IoControl(DWORD code, const void* in, DWORD, void* out, DWORD outSize,
                        DWORD* returned) override {
            return device_.Answer(code, in != nullptr, out, outSize, returned);
        }

      private:
        RecordingDevice& device_;
    };

    DWORD Answer(DWORD code, bool hadInput, void* out, DWORD outSize, DWORD* returned) {
        testing::Answer answer;
        {
            std::lock_guard lock(mutex_);
            Exchange exchange{code, hadInput, {}};
            const auto* bytes = static_cast<const std::uint8_t*>(out);
            if (out) {
                exchange.sent.assign(bytes, bytes + outSize);
            }
            log_.push_back(std::move(exchange));
            if (!script_.empty()) {
                answer = script_.front();
                script_.pop_front();
            }
        }
        if (answer.error != ERROR_SUCCESS) {
            return answer.error;
        }
        auto* block = static_cast<std::uint8_t*>(out);
        std::memcpy(block + 12, &answer.status, 4);
        std::uint32_t direction = 1;
        if (outSize == 220) {
            std::memcpy(&direction, block + 188, 4);
        }
        if (outSize == 220 && direction == 0) {
            std::memcpy(block + 120, answer.data.data(), answer.data.size());
        }
        if (outSize == 136) {
            std::memcpy(block + 128, &answer.gpioResult, 4);
        }
        *returned = outSize;
        return ERROR_SUCCESS;
    }

    std::string path_;
    mutable std::mutex mutex_;
    std::deque<testing::Answer> script_;
    std::vector<Exchange> log_;
};

}  // namespace qniic::testing

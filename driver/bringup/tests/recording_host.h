#pragma once
// A register file that records every access a script makes, and a builder for the expected record that keeps
// its own copy of the same register file. Both start from the same per-register pattern so read-modify-write
// masks show in the values.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "driver/bringup/boot_script_host.h"

namespace bringup::testing {

inline constexpr ULONG kStatusRegister = 0x828;

// Every register starts with bits set across the fields the scripts mask.
inline ULONG InitialValue(ULONG offset) {
    return 0x5A5A5A5Au ^ (offset << 12) ^ offset;
}

struct Access {
    enum class Kind { Read, Write, FrameBufferRead, Delay, SelectPage };
    Kind kind;
    ULONG offset = 0;  // register or frame-buffer offset
    ULONG value = 0;   // value read or written, ticks, page

    friend bool operator==(const Access&, const Access&) = default;
};

inline std::string Describe(const Access& a) {
    char text[64];
    switch (a.kind) {
        case Access::Kind::Read:
            std::snprintf(text, sizeof text, "R 0x%03X -> 0x%08X", a.offset, a.value);
            break;
        case Access::Kind::Write:
            std::snprintf(text, sizeof text, "W 0x%03X := 0x%08X", a.offset, a.value);
            break;
        case Access::Kind::FrameBufferRead:
            std::snprintf(text, sizeof text, "FB read 0x%X", a.offset);
            break;
        case Access::Kind::Delay:
            std::snprintf(text, sizeof text, "delay %u", a.value);
            break;
        case Access::Kind::SelectPage:
            std::snprintf(text, sizeof text, "select page %u", a.value);
            break;
    }
    return text;
}

inline void PrintTo(const Access& a, std::ostream* os) {
    *os << Describe(a);
}

using AccessLog = std::vector<Access>;

class RecordingHost final : public BootScriptHost {
  public:
    ULONG ReadRegister(ULONG offset) override {
        ULONG value = 0;
        if (offset == kStatusRegister) {
            value = ready(statusReads++) ? 1u : 0u;
        } else {
            value = Get(offset);
        }
        log.push_back({Access::Kind::Read, offset, value});
        return value;
    }
    void WriteRegister(ULONG offset, ULONG value) override {
        regs[offset] = value;
        log.push_back({Access::Kind::Write, offset, value});
    }
    ULONG ReadFrameBuffer(ULONG offset) override {
        log.push_back({Access::Kind::FrameBufferRead, offset, 0});
        return 0;
    }
    void DelayTicks(ULONG count) override {
        ticksWaited += count;
        log.push_back({Access::Kind::Delay, 0, count});
    }
    void SelectFrameBufferPage(ULONG page) override {
        currentPage = page;
        log.push_back({Access::Kind::SelectPage, 0, page});
    }

    ULONG Get(ULONG offset) const {
        auto it = regs.find(offset);
        return it != regs.end() ? it->second : InitialValue(offset);
    }

    // Answers for the ready bit, by the number of status reads before this one.
    std::function<bool(std::size_t)> ready = [](std::size_t) { return true; };
    std::size_t statusReads = 0;
    std::map<ULONG, ULONG> regs;
    AccessLog log;
    ULONG ticksWaited = 0;
    ULONG currentPage = 5;  // the driver had some other page selected
};

// Builds the record a script should leave, step by step.
class Expect {
  public:
    Expect& W(ULONG offset, ULONG value) {
        regs_[offset] = value;
        log_.push_back({Access::Kind::Write, offset, value});
        return *this;
    }
    ULONG R(ULONG offset) {
        const ULONG value = offset == kStatusRegister ? 1u : Get(offset);
        log_.push_back({Access::Kind::Read, offset, value});
        return value;
    }
    Expect& Set(ULONG offset, ULONG bits) { return W(offset, R(offset) | bits); }
    Expect& Clear(ULONG offset, ULONG bits) { return W(offset, R(offset) & ~bits); }
    Expect& Masked(ULONG offset, ULONG keep, ULONG value) { return W(offset, (R(offset) & keep) | value); }
    Expect& Delay(ULONG ticks) {
        log_.push_back({Access::Kind::Delay, 0, ticks});
        return *this;
    }
    Expect& FbRead(ULONG offset) {
        log_.push_back({Access::Kind::FrameBufferRead, offset, 0});
        return *this;
    }
    Expect& Page(ULONG page) {
        log_.push_back({Access::Kind::SelectPage, 0, page});
        return *this;
    }
    const AccessLog& Log() const { return log_; }

  private:
    ULONG Get(ULONG offset) const {
        auto it = regs_.find(offset);
        return it != regs_.end() ? it->second : InitialValue(offset);
    }
    std::map<ULONG, ULONG> regs_;
    AccessLog log_;
};

// Names the first difference with a little context instead of dumping two long lists.
inline ::testing::AssertionResult SameLog(const AccessLog& actual, const AccessLog& expected) {
    const std::size_t n = std::min(actual.size(), expected.size());
    std::size_t i = 0;
    while (i < n && actual[i] == expected[i]) {
        ++i;
    }
    if (i == n && actual.size() == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    auto result = ::testing::AssertionFailure();
    result << "logs differ at entry " << i << " (actual " << actual.size() << " entries, expected "
           << expected.size() << ")\n";
    const std::size_t from = i >= 4 ? i - 4 : 0;
    for (std::size_t k = from; k < i + 4; ++k) {
        result << (k == i ? " >" : "  ") << k << ": actual "
               << (k < actual.size() ? Describe(actual[k]) : std::string("<end>")) << " | expected "
               << (k < expected.size() ? Describe(expected[k]) : std::string("<end>")) << "\n";
    }
    return result;
}

// Writes only, in order (for checks that do not care about the reads).
inline std::vector<std::pair<ULONG, ULONG>> Writes(const AccessLog& log) {
    std::vector<std::pair<ULONG, ULONG>> out;
    for (const Access& a : log) {
        if (a.kind == Access::Kind::Write) {
            out.emplace_back(a.offset, a.value);
        }
    }
    return out;
}

inline ULONG DelayTicksTotal(const AccessLog& log, ULONG* calls = nullptr) {
    ULONG total = 0;
    ULONG n = 0;
    for (const Access& a : log) {
        if (a.kind == Access::Kind::Delay) {
            total += a.value;
            ++n;
        }
    }
    if (calls != nullptr) {
        *calls = n;
    }
    return total;
}

}  // namespace bringup::testing

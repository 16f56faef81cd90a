#pragma once
// A fake slot side for the stream objects: it stands in for the handlers of the stream codes (58, 16, 17,
// 18, 19, 20) through the dispatcher's handler override, records every block it is given, and answers at
// once, later (from a DPC, or when the test says so), from inside the dispatch, or with a refusal.

#include <cstring>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/core/stream_blocks.h"
#include "driver/chip/dma/dma_host_buffers.h"

namespace chip::testing {

class FakeStreamSlots {
  public:
    enum class Answer {
        AtOnce,             // finished in the handler (status set, answer 1)
        Later,              // pending; waited blocks finish from a DPC, data blocks when the test says
        InsideThenPending,  // finished through HalCompleteCommand inside the handler, then answer 2
        Refuse,             // status 2, answer -1
    };

    explicit FakeStreamSlots(ChipContext* context) : context_(context) {
        current_ = this;
        KeInitializeDpc(&dpc_, &FakeStreamSlots::DpcRoutine, this);
        for (ULONG code : kCodes) {
            HalSetHandlerOverride(code, &FakeStreamSlots::Handle);
        }
    }
    ~FakeStreamSlots() {
        for (ULONG code : kCodes) {
            HalSetHandlerOverride(code, nullptr);
        }
        KeRemoveQueueDpc(&dpc_);
        current_ = nullptr;
    }
    FakeStreamSlots(const FakeStreamSlots&) = delete;
    FakeStreamSlots& operator=(const FakeStreamSlots&) = delete;

    // Behaviour per code.
    Answer create = Answer::AtOnce;
    Answer update = Answer::AtOnce;
    Answer close = Answer::AtOnce;
    Answer read = Answer::Later;
    Answer write = Answer::Later;
    // Status and bytes of reads answered by AtOnce / InsideThenPending (bytes copied from `readSource`).
    LONG readStatus = HAL_STATUS_DONE;
    ULONG readBytes = 0;
    std::span<const std::uint8_t> readSource;
    // Called with each read block the fake finishes by itself, before its status is set.
    std::function<void(StreamReadBlock&)> fillRead;
    // Called with each update block as it arrives (the stream object's control mutex is held then).
    std::function<void(StreamUpdateBlock&)> onUpdate;
    StreamHandle nextHandle = 0x1150;

    // What arrived.
    std::vector<std::vector<std::uint8_t>> createBlocks;  // codes 58 and 16, copied as sent
    std::vector<StreamUpdateBlock> updates;
    std::vector<StreamCloseBlock> closes;
    std::vector<StreamReadBlock> reads;
    std::vector<StreamWriteBlock> writes;
    std::deque<HalCommandBlock*> heldReads;
    std::deque<HalCommandBlock*> heldWrites;
    int depth = 0;
    int maxDepth = 0;

    template <typename Block>
    const Block& CreateAs(std::size_t i) const {
        return *reinterpret_cast<const Block*>(createBlocks.at(i).data());
    }

    // Finishes the oldest held read as the slot's DPC would.
    void CompleteRead(LONG status, ULONG length, const std::function<void(StreamReadBlock&)>& fill = {}) {
        HalCommandBlock* b = heldReads.front();
        heldReads.pop_front();
        auto* r = reinterpret_cast<StreamReadBlock*>(b);
        r->length = length;
        if (fill) {
            fill(*r);
        }
        Finish(b, status);
    }
    void CompleteWrite(LONG status, ULONG length) {
        HalCommandBlock* b = heldWrites.front();
        heldWrites.pop_front();
        reinterpret_cast<StreamWriteBlock*>(b)->length = length;
        Finish(b, status);
    }
    // A close flushes what the slot still holds with status 27.
    void Flush() {
        while (!heldReads.empty()) {
            CompleteRead(HAL_STATUS_NO_HANDLE, 0);
        }
        while (!heldWrites.empty()) {
            CompleteWrite(HAL_STATUS_NO_HANDLE, 0);
        }
    }

  private:
    static constexpr ULONG kCodes[] = {HAL_CMD_STREAM_CREATE, HAL_CMD_STREAM_CREATE_ROUTED,
                                       HAL_CMD_STREAM_CLOSE,  HAL_CMD_STREAM_UPDATE,
                                       HAL_CMD_STREAM_WRITE,  HAL_CMD_STREAM_READ};

    void Finish(HalCommandBlock* b, LONG status) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        b->status = status;
        HalCompleteCommand(context_, b);
        KeLowerIrql(old);
    }

    static void DpcRoutine(PKDPC, PVOID self, PVOID, PVOID) {
        auto* fake = static_cast<FakeStreamSlots*>(self);
        auto waiting = std::move(fake->waited_);
        fake->waited_.clear();
        for (auto [block, status] : waiting) {
            if (block->command == HAL_CMD_STREAM_CLOSE && status == HAL_STATUS_DONE) {
                fake->Flush();
            }
            block->status = status;
            HalCompleteCommand(fake->context_, block);
        }
    }

    // A block sent with waiting: answered according to `answer`.
    LONG AnswerWaited(HalCommandBlock* b, Answer answer, LONG okStatus) {
        switch (answer) {
            case Answer::AtOnce:
            case Answer::InsideThenPending:
                if (b->command == HAL_CMD_STREAM_CLOSE) {
                    Flush();
                }
                b->status = okStatus;
                return kHalFinished;
            case Answer::Later:
                waited_.push_back({b, okStatus});
                KeInsertQueueDpc(&dpc_, nullptr, nullptr);
                return kHalPending;
            case Answer::Refuse:
                b->status = HAL_STATUS_FAILED;
                return kHalFailed;
        }
        return kHalFailed;
    }

    LONG Data(HalCommandBlock* b, Answer answer, std::deque<HalCommandBlock*>& held) {
        switch (answer) {
            case Answer::Later:
                held.push_back(b);
                return kHalPending;
            case Answer::Refuse:
                b->status = HAL_STATUS_FAILED;
                return kHalFailed;
            case Answer::AtOnce:
            case Answer::InsideThenPending:
                break;
        }
        LONG status = HAL_STATUS_DONE;
        if (b->command == HAL_CMD_STREAM_READ) {
            auto* r = reinterpret_cast<StreamReadBlock*>(b);
            const auto bytes = DmaHostBufferBytes(context_, r->bufferAddress);
            const ULONG n = std::min<ULONG>({readBytes, r->length, static_cast<ULONG>(bytes.size())});
            if (!readSource.empty()) {
                std::memcpy(bytes.data(), readSource.data(), std::min<std::size_t>(n, readSource.size()));
            }
            r->length = n;
            if (fillRead) {
                fillRead(*r);
            }
            status = readStatus;
        }
        if (answer == Answer::AtOnce) {
            b->status = status;
            return kHalFinished;
        }
        Finish(b, status);
        return kHalPending;
    }

    static LONG Handle(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
        FakeStreamSlots& f = *current_;
        ++f.depth;
        f.maxDepth = std::max(f.maxDepth, f.depth);
        LONG result = kHalFailed;
        switch (b->command) {
            case HAL_CMD_STREAM_CREATE:
            case HAL_CMD_STREAM_CREATE_ROUTED: {
                const ULONG bytes = b->command == HAL_CMD_STREAM_CREATE ? sizeof(StreamCreateBlock)
                                                                        : sizeof(StreamRoutedCreateBlock);
                const auto* p = reinterpret_cast<const std::uint8_t*>(b);
                f.createBlocks.emplace_back(p, p + bytes);
                if (f.create != Answer::Refuse) {
                    HalParams(b)[0] = f.nextHandle;  // the handle word of both create forms
                    f.nextHandle += 0x100;
                }
                result = f.AnswerWaited(b, f.create, HAL_STATUS_DONE);
                break;
            }
            case HAL_CMD_STREAM_UPDATE: {
                auto* u = reinterpret_cast<StreamUpdateBlock*>(b);
                f.updates.push_back(*u);
                if (f.onUpdate) {
                    f.onUpdate(*u);
                }
                result = f.AnswerWaited(b, f.update, HAL_STATUS_DONE);
                break;
            }
            case HAL_CMD_STREAM_CLOSE:
                f.closes.push_back(*reinterpret_cast<StreamCloseBlock*>(b));
                result = f.AnswerWaited(b, f.close, HAL_STATUS_DONE);
                break;
            case HAL_CMD_STREAM_READ:
                f.reads.push_back(*reinterpret_cast<StreamReadBlock*>(b));
                result = f.Data(b, f.read, f.heldReads);
                break;
            case HAL_CMD_STREAM_WRITE:
                f.writes.push_back(*reinterpret_cast<StreamWriteBlock*>(b));
                result = f.Data(b, f.write, f.heldWrites);
                break;
            default:
                b->status = HAL_STATUS_UNSUPPORTED;
                result = kHalFinished;
                break;
        }
        --f.depth;
        return result;
    }

    struct Waited {
        HalCommandBlock* block;
        LONG status;
    };

    ChipContext* context_;
    KDPC dpc_;
    std::vector<Waited> waited_;
    static inline FakeStreamSlots* current_ = nullptr;
};

}  // namespace chip::testing

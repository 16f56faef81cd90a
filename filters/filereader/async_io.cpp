/*
 * Queued and immediate reads both end in Complete, which positions and reads the stream under the
 * stream's own lock. A queued request moves from work_ through the worker to done_, where
 * WaitForNext collects it; between the two queues only busy_ accounts for it. lock_ guards the
 * queues, the flags and the worker pointer, and is released during a read. After BeginFlush,
 * Request refuses work until EndFlush.
 */
#include "filters/filereader/async_io.h"

#include <chrono>
#include <new>

namespace qnfilereader {

// The flush comes first so that no queued read is left for the worker to start; done_ is cleared
// after the join, when the worker can no longer add to it.
CQnAsyncIo::~CQnAsyncIo() {
    BeginFlush();
    StopWorker();
    std::lock_guard guard(lock_);
    done_.clear();
}

HRESULT CQnAsyncIo::Complete(IoRequest& request) {
    stream_->Lock();
    HRESULT hr = stream_->SetPointer(request.position);
    if (hr == S_OK) {
        DWORD actual = 0;
        hr = stream_->Read(request.buffer, static_cast<DWORD>(request.length), request.aligned, &actual);
        // OLE_S_FIRST marks data after a break. The flag goes on the sample; without a sample the
        // code is dropped and ends as S_OK below.
        if (hr == OLE_S_FIRST && request.context) {
            request.context->SetDiscontinuity(TRUE);
            hr = S_OK;
        }
        // A short read shrinks the request to what arrived: 4096 asked and 904 read leaves length
        // 904 and S_FALSE.
        if (SUCCEEDED(hr) && static_cast<LONG>(actual) != request.length) {
            request.length = static_cast<LONG>(actual);
            hr = S_FALSE;
        } else if (SUCCEEDED(hr)) {
            hr = S_OK;
        }
    }
    stream_->Unlock();
    request.result = hr;
    return hr;
}

HRESULT CQnAsyncIo::Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, IMediaSample* context,
                            DWORD_PTR user) {
    // With an alignment of 512, position 1024 passes (1024 & 511 is 0) and 1000 is refused (1000 &
    // 511 is 488).
    if (aligned && (!IsAligned(position) || !IsAligned(length) ||
                    !IsAligned(static_cast<LONGLONG>(reinterpret_cast<std::uintptr_t>(buffer))))) {
        return VFW_E_BADALIGN;
    }
    // The request holds bare pointers and takes no reference, so buffer and sample must outlive
    // the read.
    auto request = std::unique_ptr<IoRequest>(
        new (std::nothrow) IoRequest{position, length, aligned, buffer, context, user});
    if (!request) {
        return E_OUTOFMEMORY;
    }
    std::lock_guard guard(lock_);
    if (flushing_) {
        return VFW_E_WRONG_STATE;
    }
    work_.push_back(std::move(request));
    if (!worker_) {
        stopping_ = false;
        worker_ = std::make_unique<base::ClockThread>("file reader io", [this] { Work(); });
    }
    base::ClockNotify();
    return S_OK;
}

void CQnAsyncIo::Work() {
    std::unique_lock guard(lock_);
    for (;;) {
        while (!stopping_ && work_.empty()) {
            base::ClockWait(guard, base::kForever, "file reader work");
        }
        if (stopping_) {
            return;
        }
        std::unique_ptr<IoRequest> request = std::move(work_.front());
        work_.pop_front();
        // While the request is in neither queue, busy_ tells BeginFlush and WaitForNext that it is
        // still to come.
        ++busy_;
        guard.unlock();
        Complete(*request);
        guard.lock();
        done_.push_back(std::move(request));
        --busy_;
        base::ClockNotify();
    }
}

void CQnAsyncIo::StopWorker() {
    // The thread is moved out under the lock but joined outside it, because Work needs lock_ to
    // see stopping_ and return.
    std::unique_ptr<base::ClockThread> worker;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        worker = std::move(worker_);
        base::ClockNotify();
    }
    worker.reset();  // joins
}

HRESULT CQnAsyncIo::WaitForNext(DWORD timeout, LONG* actual, IMediaSample** context, DWORD_PTR* user) {
    *actual = 0;
    *context = nullptr;
    *user = 0;
    // Fixed once, so wake-ups for other requests do not stretch the timeout.
    const base::Duration deadline =
        timeout == INFINITE ? base::kForever : base::SystemClock().Now() + std::chrono::milliseconds(timeout);
    std::unique_lock guard(lock_);
    for (;;) {
        if (!done_.empty()) {
            std::unique_ptr<IoRequest> request = std::move(done_.front());
            done_.pop_front();
            HRESULT hr = request->result;
            if (hr == S_FALSE) {
                // A short read is whole only when it ends at the end of the stream.
                guard.unlock();
                // The request has already left done_, so lock_ is not needed here. Position 4096
                // with 904 bytes read is whole if the total is 5000, and E_FAIL if it is 8192.
                const LONGLONG total = stream_->Size(nullptr);
                hr = request->position + request->length == total ? S_OK : E_FAIL;
            }
            *actual = request->length;
            *context = request->context;
            *user = request->user;
            return hr;
        }
        // Tested after done_, so requests handed back by a flush are collected before this answer
        // appears.
        if (flushing_ && work_.empty() && busy_ == 0) {
            return VFW_E_WRONG_STATE;
        }
        if (!base::ClockWait(guard, deadline, "file reader done") && done_.empty()) {
            return VFW_E_TIMEOUT;
        }
    }
}

HRESULT CQnAsyncIo::SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer, LONG* actual,
                                    IMediaSample* context) {
    *actual = 0;
    if (!IsAligned(position) || !IsAligned(length) ||
        !IsAligned(static_cast<LONGLONG>(reinterpret_cast<std::uintptr_t>(buffer)))) {
        return VFW_E_BADALIGN;
    }
    // Bypasses the queues, so a flush neither cancels nor refuses it; only the stream's lock
    // orders it against the worker.
    IoRequest request{position, length, TRUE, buffer, context, 0};
    const HRESULT hr = Complete(request);
    *actual = request.length;
    return hr;
}

HRESULT CQnAsyncIo::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (IsAligned(position) && IsAligned(length) &&
        IsAligned(static_cast<LONGLONG>(reinterpret_cast<std::uintptr_t>(buffer)))) {
        LONG actual = 0;
        return SyncReadAligned(position, length, buffer, &actual, nullptr);
    }
    IoRequest request{position, length, FALSE, buffer, nullptr, 0};
    return Complete(request);
}

HRESULT CQnAsyncIo::Length(LONGLONG* total, LONGLONG* available) {
    *total = stream_->Size(available);
    return S_OK;
}

HRESULT CQnAsyncIo::BeginFlush() {
    std::unique_lock guard(lock_);
    flushing_ = true;
    while (!work_.empty()) {
        done_.push_back(std::move(work_.front()));
        work_.pop_front();
    }
    // A read already under way is not cancelled; the flush waits until the worker has put it in
    // done_.
    while (busy_ > 0) {
        base::ClockWait(guard, base::kForever, "file reader flush");
    }
    base::ClockNotify();
    return S_OK;
}

HRESULT CQnAsyncIo::EndFlush() {
    std::lock_guard guard(lock_);
    flushing_ = false;
    base::ClockNotify();
    return S_OK;
}

}  // namespace qnfilereader

// A cross-thread send round trip beside a bare condition-variable hand-off between two threads.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/ext.h"
#include "platform/ui/winuser.h"
#include "platform/win32/testing/system.h"

namespace {

// Times a request and its answer between two threads, first through window messages and then
// through a mutex and condition variable as the baseline. The message side sends a number to a
// window owned by a second thread, whose procedure returns it plus one; the other side passes two
// flags back and forth. Each benchmark starts its receiver before the timed loop, then tells it to
// stop and joins it.
LRESULT EchoProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER) {
        return static_cast<LRESULT>(wParam + 1);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void BM_CrossThreadSend(benchmark::State& state) {
    win32::testing::System system(win32::testing::System::ClockKind::Real);
    std::atomic<HWND> target{nullptr};
    // The window is created on this thread because sent messages run on the thread that owns the
    // window. The main thread spins until the handle is published through the atomic.
    std::thread receiver([&] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = EchoProc;
        wc.lpszClassName = "BenchEcho";
        RegisterClassA(&wc);
        HWND hwnd =
            CreateWindowExA(0, "BenchEcho", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        target = hwnd;
        MSG msg;
        // Sent messages are served while GetMessageA waits; it returns only for posted ones.
        // WM_QUIT makes it return 0 and ends the loop, so the window is destroyed by its own
        // thread.
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageA(&msg);
        }
        DestroyWindow(hwnd);
    });
    while (!target) {
        std::this_thread::yield();
    }
    WPARAM i = 0;
    for (auto _ : state) {
        LRESULT r = SendMessageA(target, WM_USER, i, 0);
        benchmark::DoNotOptimize(r);
        ++i;
    }
    PostMessageA(target, WM_USER + 1, 0, 0);
    PostThreadMessageA(GetWindowThreadProcessId(target, nullptr), WM_QUIT, 0, 0);
    // The thread uses target by reference and needs the system object, so it must end before
    // either goes out of scope.
    receiver.join();
}
// Much of the work is done by the other thread, so elapsed time is measured instead of this
// thread's CPU time.
BENCHMARK(BM_CrossThreadSend)->UseRealTime();

void BM_ConditionVariableHandoff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    bool request = false;
    bool reply = false;
    bool stop = false;
    std::uint64_t value = 0;
    std::thread receiver([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            // Both directions share one condition variable; the predicates let each side ignore
            // wake-ups meant for the other. On the first pass request is cleared, value goes from
            // 0 to 1 and reply is set.
            cv.wait(lock, [&] { return request || stop; });
            if (stop) {
                return;
            }
            request = false;
            ++value;
            reply = true;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        request = true;
        cv.notify_all();
        // Waiting releases the mutex, which is what lets the receiver run. Clearing reply
        // afterwards stops the next pass from accepting an old answer.
        cv.wait(lock, [&] { return reply; });
        reply = false;
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    cv.notify_all();
    receiver.join();
    benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_ConditionVariableHandoff)->UseRealTime();

}  // namespace

#pragma once
// A word of the adapter configuration that the monitor threads read while command handlers write it. It
// copies like the plain value it stands for, so the configuration can still be copied whole.

#include <atomic>
#include <cstdint>

namespace nuvra {

template <class T>
class SharedWord {
    static_assert(std::atomic<T>::is_always_lock_free);

  public:
    constexpr SharedWord(T value = T{}) : value_(value) {}
    SharedWord(const SharedWord& other) : value_(other.Load()) {}
    SharedWord& operator=(const SharedWord& other) {
        Store(other.Load());
        return *this;
    }
    SharedWord& operator=(T value) {
        Store(value);
        return *this;
    }

    T Load() const { return value_.load(std::memory_order_acquire); }
    void Store(T value) { value_.store(value, std::memory_order_release); }
    operator T() const { return Load(); }

  private:
    std::atomic<T> value_;
};

using SharedInt = SharedWord<std::int32_t>;
using SharedInt64 = SharedWord<std::int64_t>;

}  // namespace nuvra

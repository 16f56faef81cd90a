// The A/V-to-ASF streaming filter, thin: "Video In" and "Audio In" take any media and count what arrives;
// the four settings blocks are stored, each of its fixed length.

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "platform/dshow/base/base_pin.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/filters.h"

namespace outside {
namespace {

// Lengths in LONGs, not bytes, indexed by block number: SetBlockA stores block 0 and takes 2
// values, SetBlockD stores block 3 and takes 15.
constexpr std::array<LONG, 4> kBlockLengths = {2, 4, 5, 15};

class StreamingFilter;

class CountingInput final : public CBaseInputPin {
  public:
    // The pin borrows the counter, so the counter must outlive it.
    CountingInput(CBaseFilter* filter, CCritSec* lock, LPCWSTR name, std::atomic<LONG>* count)
        : CBaseInputPin(L"Streamer input", filter, lock, nullptr, name), count_(count) {}
    // Any type with a major type set passes; S_FALSE is the refusal.
    HRESULT CheckMediaType(const CMediaType* mt) override { return mt->IsValid() ? S_OK : S_FALSE; }
    HRESULT Receive(IMediaSample* sample) override {
        // The base class goes first, as it returns S_FALSE during a flush and an error when the
        // pin cannot take samples. Only S_OK is counted.
        const HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr == S_OK) {
            ++*count_;
        }
        return hr;
    }

  private:
    std::atomic<LONG>* count_;
};

class StreamingFilter final : public CBaseFilter, public IQnStreamerSettings, public IQnStreamerScript {
  public:
    StreamingFilter(LPUNKNOWN outer, HRESULT* phr)
        : CBaseFilter(L"Quenlor Ostrel (A/V to ASF)", outer, &lock_, CLSID_QnStreamingFilter, phr),
          video_(this, &lock_, L"Video In", &samples_),
          audio_(this, &lock_, L"Audio In", &samples_) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IQnStreamerSettings) {
            return GetInterface(static_cast<IQnStreamerSettings*>(this), object);
        }
        if (iid == IID_IQnStreamerScript) {
            return GetInterface(static_cast<IQnStreamerScript*>(this), object);
        }
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override { return n == 0 ? &video_ : n == 1 ? &audio_ : nullptr; }

    // Both pins add to one counter, so 25 pictures and 40 audio samples give 65. Nothing sets it
    // back, so it runs on when the graph is started again.
    HRESULT GetStatus(LONG* samples) override {
        if (!samples) {
            return E_POINTER;
        }
        *samples = samples_;
        return S_OK;
    }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT SetBlockA(const LONG* values, LONG count) override { return Store(0, values, count); }
    HRESULT SetBlockB(const LONG* values, LONG count) override { return Store(1, values, count); }
    HRESULT SetBlockC(const LONG* values, LONG count) override { return Store(2, values, count); }
    HRESULT SetBlockD(const LONG* values, LONG count) override { return Store(3, values, count); }

    // On entry count holds the room in values, on return the number of values copied.
    HRESULT GetBlock(LONG block, LONG* values, LONG* count) override {
        if (!values || !count) {
            return E_POINTER;
        }
        if (block < 0 || block >= static_cast<LONG>(kBlockLengths.size())) {
            return E_INVALIDARG;
        }
        std::lock_guard guard(blockLock_);
        const std::vector<LONG>& stored = blocks_[static_cast<size_t>(block)];
        // With too little room nothing is written: a stored block 3 needs 15, and 14 is refused. A
        // block that was never set is empty, so it succeeds with a count of 0.
        if (*count < static_cast<LONG>(stored.size())) {
            return E_INVALIDARG;
        }
        std::copy(stored.begin(), stored.end(), values);
        *count = static_cast<LONG>(stored.size());
        return S_OK;
    }

  private:
    HRESULT Store(size_t block, const LONG* values, LONG count) {
        if (!values) {
            return E_POINTER;
        }
        // The length must match exactly; a refused call leaves the stored block as it was.
        if (count != kBlockLengths[block]) {
            return E_INVALIDARG;
        }
        std::lock_guard guard(blockLock_);
        blocks_[block].assign(values, values + count);
        return S_OK;
    }

    CCritSec lock_;
    // Atomic because the two pins can receive on different threads. It is declared before the
    // pins, so it is built before them and destroyed after them.
    std::atomic<LONG> samples_{0};
    CountingInput video_;
    CountingInput audio_;
    // Guards only the blocks, apart from the filter's own lock.
    std::mutex blockLock_;
    std::array<std::vector<LONG>, 4> blocks_;
};

}  // namespace

CUnknown* CreateStreamingFilter(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) StreamingFilter(outer, phr);
}

}  // namespace outside

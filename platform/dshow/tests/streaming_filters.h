#pragma once
// Small filters on the streaming base classes, shared by the streaming tests and the benchmark: a counting
// push source, an in-place inverter, a copying inverter and a renderer that sums what it renders.

#include <atomic>
#include <cstring>
#include <functional>

#include "platform/dshow/base/renderer.h"
#include "platform/dshow/base/source.h"
#include "platform/dshow/base/transform.h"

namespace dshow_test {

inline CMediaType StreamType() {
    CMediaType type(&MEDIATYPE_Stream);
    type.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    type.SetFormatType(&FORMAT_None);
    return type;
}

// Delivers `count` samples of `size` bytes (byte i of sample n = n + i), then the end of the stream. Samples
// are 40 ms apart; a seek flushes downstream and starts again at the sample of the new position, whose time
// stamps count from 0 in a new segment.
class CountingSource final : public CSource {
  public:
    static constexpr REFERENCE_TIME kSampleTime = 400'000;
    CountingSource(LONG size, LONG count, LONG buffers = 4)
        : CSource(L"Counting source", nullptr, GUID_NULL), stream_(new Stream(this, size, count, buffers)) {}
    CSourceStream* Pin() { return stream_; }
    std::atomic<int> filled{0};
    HRESULT failAt = S_OK;  // FillBuffer of the sample numbered failAfter answers this
    LONG failAfter = -1;

  private:
    class Seeking final : public CSourceSeeking {
      public:
        Seeking(LPUNKNOWN outer, LONG count, std::function<HRESULT()> restart)
            : CSourceSeeking(L"Counting seeking", outer, nullptr, &lock_), restart_(std::move(restart)) {
            m_rtDuration = m_rtStop = count * kSampleTime;
        }
        REFERENCE_TIME Start() {
            CAutoLock lock(&lock_);
            return m_rtStart;
        }

      private:
        HRESULT ChangeStart() override { return restart_(); }
        HRESULT ChangeStop() override { return S_OK; }
        HRESULT ChangeRate() override { return S_OK; }
        CCritSec lock_;
        std::function<HRESULT()> restart_;
    };

    class Stream final : public CSourceStream {
      public:
        Stream(CountingSource* owner, LONG size, LONG count, LONG buffers)
            : CSourceStream(L"Counting stream", nullptr, owner, L"Output"),
              owner_(owner),
              size_(size),
              count_(count),
              buffers_(buffers),
              seeking_(owner->GetOwner(), count, [this] { return Restart(); }) {}
        HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
            if (iid == IID_IMediaSeeking) {
                return seeking_.NonDelegatingQueryInterface(iid, object);
            }
            return CSourceStream::NonDelegatingQueryInterface(iid, object);
        }
        HRESULT GetMediaType(CMediaType* mt) override {
            *mt = StreamType();
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
            ALLOCATOR_PROPERTIES wanted{std::max(buffers_, request->cBuffers), size_, 1, 0};
            ALLOCATOR_PROPERTIES actual{};
            return allocator->SetProperties(&wanted, &actual);
        }
        HRESULT OnThreadStartPlay() override {
            const REFERENCE_TIME start = seeking_.Start();
            first_ = static_cast<LONG>(start / kSampleTime);
            next_ = first_;
            return DeliverNewSegment(start, count_ * kSampleTime, 1.0);
        }
        HRESULT FillBuffer(IMediaSample* sample) override {
            if (next_ >= count_) {
                return S_FALSE;
            }
            if (next_ == owner_->failAfter) {
                return owner_->failAt;
            }
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            for (LONG i = 0; i < size_; ++i) {
                data[i] = static_cast<BYTE>(next_ + i);
            }
            sample->SetActualDataLength(size_);
            REFERENCE_TIME start = (next_ - first_) * kSampleTime;
            REFERENCE_TIME stop = start + kSampleTime;
            sample->SetTime(&start, &stop);
            ++next_;
            ++owner_->filled;
            return S_OK;
        }

      private:
        // A new position while streaming: flush what is on its way, stop the thread (it then holds no
        // sample), and start it again from the new position.
        HRESULT Restart() {
            if (!ThreadExists()) {
                return S_OK;
            }
            DeliverBeginFlush();
            Stop();
            DeliverEndFlush();
            return Run();
        }

        CountingSource* owner_;
        LONG size_;
        LONG count_;
        LONG buffers_;
        LONG first_ = 0;
        LONG next_ = 0;
        Seeking seeking_;
    };
    Stream* stream_;  // owned by CSource
};

// Inverts every byte in place.
class InPlaceInverter final : public CTransInPlaceFilter {
  public:
    InPlaceInverter() : CTransInPlaceFilter(L"In place inverter", nullptr, GUID_NULL, nullptr) {}
    HRESULT CheckInputType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }
    HRESULT Transform(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG n = sample->GetActualDataLength();
        for (LONG i = 0; i < n; ++i) {
            data[i] = static_cast<BYTE>(~data[i]);
        }
        return S_OK;
    }
};

// Inverts every byte into a fresh output buffer.
class CopyingInverter final : public CTransformFilter {
  public:
    CopyingInverter() : CTransformFilter(L"Copying inverter", nullptr, GUID_NULL) {}
    HRESULT CheckInputType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return *in->Type() == *out->Type() ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        if (position > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *mt = InputPin()->MediaType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES wanted{std::max<LONG>(2, request->cBuffers), 64 * 1024, 1, 0};
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(&wanted, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE* from = nullptr;
        BYTE* to = nullptr;
        in->GetPointer(&from);
        out->GetPointer(&to);
        const LONG n = in->GetActualDataLength();
        if (n > out->GetSize()) {
            return VFW_E_BUFFER_OVERFLOW;
        }
        for (LONG i = 0; i < n; ++i) {
            to[i] = static_cast<BYTE>(~from[i]);
        }
        out->SetActualDataLength(n);
        return S_OK;
    }
    // With actOnQuality the filter keeps quality messages instead of passing them upstream.
    HRESULT AlterQuality(Quality) override {
        if (!actOnQuality) {
            return S_FALSE;
        }
        ++qualityAltered;
        return S_OK;
    }
    bool actOnQuality = false;
    int qualityAltered = 0;
};

// Renders by adding up the bytes it sees.
class SummingRenderer final : public CBaseRenderer {
  public:
    SummingRenderer() : CBaseRenderer(GUID_NULL, L"Summing renderer", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG n = sample->GetActualDataLength();
        uint64_t sum = 0;
        for (LONG i = 0; i < n; ++i) {
            sum += data[i];
        }
        total += sum;
        bytes += static_cast<uint64_t>(n);
        if (n > 0) {
            lastFirstByte = data[0];
        }
        ++rendered;
        return S_OK;
    }
    std::atomic<uint64_t> total{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<int> rendered{0};
    std::atomic<int> lastFirstByte{-1};  // the first byte of the sample rendered last
};

template <typename T, typename... Args>
com::ComPtr<T> Make(Args&&... args) {
    auto* object = new T(std::forward<Args>(args)...);
    object->NonDelegatingAddRef();
    return com::ComPtr<T>::Attach(object);
}

}  // namespace dshow_test

// The Null Renderer ("In", everything accepted and dropped) and the thin DirectSound and waveOut renderers
// ("Audio Input pin (rendered)"): PCM only, volume and balance stored, a reference clock of their own, and
// the PCM they were given counted.

#include <new>

#include "platform/dshow/base/renderer.h"
#include "platform/dshow/filters/renderer_interfaces.h"
#include "platform/dshow/filters/system_filters.h"
#include "platform/dshow/graph/system_clock.h"

namespace dshow::filters {
namespace {

// Ends a graph with renderers that produce no picture or sound. Both filters leave pin handling,
// state changes and sample scheduling to CBaseRenderer and override only the type check and the
// step that consumes a sample. NullRenderer takes any type and does nothing with its samples,
// while AudioRenderer accepts PCM, adds up what it receives under countLock_ and clears the totals
// on Stop. Its clock is aggregated into the filter, so a query on the filter also reaches
// IReferenceClock.
class NullRenderer final : public CBaseRenderer, public IAMFilterMiscFlags {
  public:
    NullRenderer(LPUNKNOWN outer, HRESULT* phr)
        : CBaseRenderer(CLSID_NullRenderer, L"Null Renderer", outer, phr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IAMFilterMiscFlags) {
            return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
        }
        return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
    }
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

class AudioRenderer final : public CBaseRenderer,
                            public IAMFilterMiscFlags,
                            public NoDispatch<IBasicAudio>,
                            public IRenderedAudio {
  public:
    AudioRenderer(REFCLSID clsid, LPCTSTR name, LPUNKNOWN outer, HRESULT* phr)
        : CBaseRenderer(clsid, name, outer, phr) {
        HRESULT hr = S_OK;
        // Creating the input pin here gives it this filter's own pin name.
        m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, L"Audio Input pin (rendered)");
        // The clock gets the filter's owner as its outer object, so references to its interfaces
        // count on the filter. The filter's own hold therefore has to be a non-delegating one: a
        // plain AddRef would make the filter keep itself alive. The destructor gives the same kind
        // of reference back.
        clock_ = new (std::nothrow) CSystemClock(GetOwner(), &hr);
        if (clock_) {
            clock_->NonDelegatingAddRef();
        }
        if (phr && (!m_pInputPin || !clock_)) {
            *phr = E_OUTOFMEMORY;
        }
    }
    ~AudioRenderer() override {
        if (clock_) {
            clock_->NonDelegatingRelease();
        }
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IAMFilterMiscFlags) {
            return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
        }
        if (iid == IID_IBasicAudio) {
            return GetInterface(static_cast<IBasicAudio*>(this), object);
        }
        if (iid == IID_IRenderedAudio) {
            return GetInterface(static_cast<IRenderedAudio*>(this), object);
        }
        // Goes to the clock's non-delegating query, because its ordinary one would lead back to
        // the owner and so to this method again.
        if (iid == IID_IReferenceClock && clock_) {
            return clock_->NonDelegatingQueryInterface(iid, object);
        }
        return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
    }
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    HRESULT CheckMediaType(const CMediaType* mt) override {
        // The format pointer is tested before its fields are read. The format tag must be plain
        // PCM as well as the subtype, so an extensible wave format with the PCM subtype is
        // refused, as is a block alignment of 0.
        const WAVEFORMATEX* wave = dshow::WaveFormat(*mt);
        return mt->majortype == MEDIATYPE_Audio && mt->subtype == MEDIASUBTYPE_PCM && wave &&
                       wave->wFormatTag == WAVE_FORMAT_PCM && wave->nBlockAlign > 0
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Adds up bytes and media samples, which are whole buffers and not audio frames: two buffers
    // of 4096 bytes add 8192 to bytes_ and 2 to samples_.
    HRESULT DoRenderSample(IMediaSample* sample) override {
        CAutoLock lock(&countLock_);
        bytes_ += sample->GetActualDataLength();
        ++samples_;
        return S_OK;
    }
    // The totals are cleared after the base class has stopped, and countLock_ is not held during
    // that call, so a delivery still under way can finish its count. Pausing leaves the totals
    // alone.
    HRESULT Stop() override {
        const HRESULT hr = CBaseRenderer::Stop();
        CAutoLock lock(&countLock_);
        bytes_ = 0;
        samples_ = 0;
        return hr;
    }

    // Volume from -10000 (silence) to 0, balance from -10000 (left) to 10000 (right), in 1/100 dB.
    HRESULT put_Volume(LONG volume) override {
        if (volume < -10000 || volume > 0) {
            return E_INVALIDARG;
        }
        volume_ = volume;
        return S_OK;
    }
    HRESULT get_Volume(LONG* volume) override {
        if (!volume) {
            return E_POINTER;
        }
        *volume = volume_;
        return S_OK;
    }
    HRESULT put_Balance(LONG balance) override {
        if (balance < -10000 || balance > 10000) {
            return E_INVALIDARG;
        }
        balance_ = balance;
        return S_OK;
    }
    HRESULT get_Balance(LONG* balance) override {
        if (!balance) {
            return E_POINTER;
        }
        *balance = balance_;
        return S_OK;
    }

    // Read under the lock because another thread may be delivering at the same moment.
    LONGLONG BytesRendered() override {
        CAutoLock lock(&countLock_);
        return bytes_;
    }
    LONGLONG SamplesRendered() override {
        CAutoLock lock(&countLock_);
        return samples_;
    }

  private:
    CSystemClock* clock_ = nullptr;  // aggregated; one reference
    // Volume and balance are atomic, so setting and reading them needs no lock.
    std::atomic<LONG> volume_{0};
    std::atomic<LONG> balance_{0};
    // Guards bytes_ and samples_.
    CCritSec countLock_;
    LONGLONG bytes_ = 0;
    LONGLONG samples_ = 0;
};

}  // namespace

CUnknown* CreateNullRenderer(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) NullRenderer(outer, phr);
}

CUnknown* CreateDSoundRenderer(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) AudioRenderer(CLSID_DSoundRender, L"DirectSound Audio Renderer", outer, phr);
}

CUnknown* CreateWaveOutRenderer(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) AudioRenderer(CLSID_AudioRender, L"Audio Renderer", outer, phr);
}

}  // namespace dshow::filters

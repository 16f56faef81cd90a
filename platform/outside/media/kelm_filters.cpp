// Thin stand-ins for the Kelm Demultiplexer and the video decoder behind it: the demultiplexer takes a
// program stream on "Input" and counts its samples, answers its statistics, positions and decoder set-up
// with scripted values and records the set-ups and limits it is given; the decoder passes video through
// and answers scripted properties.

#include <array>
#include <map>
#include <mutex>
#include <new>

#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/base/transform.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/filters.h"

namespace outside {
namespace {

class KelmDemultiplexer;

// Feeds the filter's sample counter. Both pointers are borrowed from the KelmDemultiplexer that
// holds this pin as a member, so they live at least as long as the pin.
class CountingInput final : public CBaseInputPin {
  public:
    CountingInput(CBaseFilter* filter, CCritSec* lock, LONG* count, std::mutex* countLock)
        : CBaseInputPin(L"Kelm input", filter, lock, nullptr, L"Input"),
          count_(count),
          countLock_(countLock) {}
    // Only the major type is compared, so a stream of whatever subtype connects.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return mt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* sample) override {
        const HRESULT hr = CBaseInputPin::Receive(sample);
        // S_FALSE is also a success code, the one DirectShow uses for a sample turned away during
        // a flush, so the test is for S_OK and not SUCCEEDED. The counter's lock is taken only
        // after the base's Receive has returned and is never held across it.
        if (hr == S_OK) {
            std::lock_guard guard(*countLock_);
            ++*count_;
        }
        return hr;
    }

  private:
    LONG* count_;
    std::mutex* countLock_;
};

// The statistics interfaces share one shape; each answers its own scripted record.
template <typename Interface>
class StatusFace : public Interface {
  public:
    // The owner is kept as a plain pointer without a reference: the face is a member of the filter
    // it points to, and a counted reference would keep that filter alive for ever.
    StatusFace(IUnknown* owner, std::mutex* lock, KelmDemuxStatus* status)
        : owner_(owner), lock_(lock), status_(status) {}
    // All three IUnknown methods go to the owner, so a client holding this face can reach the
    // filter's other interfaces, and its references count for the whole object.
    HRESULT QueryInterface(REFIID iid, void** object) override { return owner_->QueryInterface(iid, object); }
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }
    HRESULT GetRate(float* rate) override {
        if (!rate) {
            return E_POINTER;
        }
        std::lock_guard guard(*lock_);
        *rate = status_->rate;
        return S_OK;
    }
    HRESULT GetQueueStatus(DWORD* capacity, DWORD* fillLevel, DWORD* count, LONGLONG* bytes) override {
        // The four pointers are checked before the first write, so a call that fails leaves the
        // caller's variables as they were.
        if (!capacity || !fillLevel || !count || !bytes) {
            return E_POINTER;
        }
        // One lock spans the four reads, so the figures all come from the same SetStatus call.
        std::lock_guard guard(*lock_);
        *capacity = status_->capacity;
        *fillLevel = status_->fillLevel;
        *count = status_->count;
        *bytes = status_->bytes;
        return S_OK;
    }

  private:
    IUnknown* owner_;
    std::mutex* lock_;
    KelmDemuxStatus* status_;
};

// The demultiplexer's scripting side (SetStatus, SetPositions, SetSetupResult) stores what the
// playing side later answers, and the playing side's calls are recorded for GetLastSetup,
// GetLastLimits and GetSampleCount. The two statistics interfaces have identical method
// signatures, so inheriting both would let a single override answer for both; they are member
// objects instead, each bound to its own record.
class KelmDemultiplexer final : public CBaseFilter,
                                public IKelmDemuxPosition,
                                public IKelmDemuxDecoderSetup,
                                public IKelmDemuxVideoLimits,
                                public IKelmDemuxScript {
  public:
    // Base classes are constructed before members, so the address of lock_ reaches CBaseFilter
    // before lock_ itself exists; the base may store it there but not lock it. GetOwner gives the
    // outer unknown when the filter is aggregated, which makes the two faces delegate to the
    // aggregate.
    KelmDemultiplexer(LPUNKNOWN outer, HRESULT* phr)
        : CBaseFilter(L"Kelm Demultiplexer", outer, &lock_, CLSID_KelmDemultiplexer, phr),
          input_(this, &lock_, &samples_, &script_),
          video_(GetOwner(), &script_, &status_[0]),
          audio_(GetOwner(), &script_, &status_[1]) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // The statistics come from the member faces and the rest from this object. The casts pick
        // one base each, since several bases derive from IUnknown and a bare conversion would be
        // ambiguous.
        if (iid == IID_IKelmDemuxStatusA) {
            return GetInterface(static_cast<IKelmDemuxStatusA*>(&video_), object);
        }
        if (iid == IID_IKelmDemuxStatusB) {
            return GetInterface(static_cast<IKelmDemuxStatusB*>(&audio_), object);
        }
        if (iid == IID_IKelmDemuxPosition) {
            return GetInterface(static_cast<IKelmDemuxPosition*>(this), object);
        }
        if (iid == IID_IKelmDemuxDecoderSetup) {
            return GetInterface(static_cast<IKelmDemuxDecoderSetup*>(this), object);
        }
        if (iid == IID_IKelmDemuxVideoLimits) {
            return GetInterface(static_cast<IKelmDemuxVideoLimits*>(this), object);
        }
        if (iid == IID_IKelmDemuxScript) {
            return GetInterface(static_cast<IKelmDemuxScript*>(this), object);
        }
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override { return 1; }
    // The input is the only pin, so an index other than 0 gives null.
    CBasePin* GetPin(int n) override { return n == 0 ? &input_ : nullptr; }

    HRESULT GetPlayPosition(LONGLONG* position) override { return Answer(position, play_); }
    HRESULT GetTrickPosition(LONGLONG* position) override { return Answer(position, trick_); }
    HRESULT SetupDecoder(DWORD context, const KelmStreamDesc* video, const KelmStreamDesc* audio) override {
        // A call without a video description is turned away before anything is recorded, so it
        // doesn't show in the call count.
        if (!video) {
            return E_POINTER;
        }
        std::lock_guard guard(script_);
        // The call is recorded before the scripted result is returned, so a set-up scripted to
        // fail is still counted and its arguments kept.
        ++setups_;
        context_ = context;
        video_desc_ = *video;
        audioGiven_ = audio != nullptr;
        // Without audio the stored description is cleared, so GetLastSetup can't hand back the
        // audio of an earlier call; audioGiven_ tells a missing description from one that is all
        // zeros.
        audio_desc_ = audio ? *audio : KelmStreamDesc{};
        return setupResult_;
    }
    HRESULT SetStreamLimits(DWORD video0, DWORD video1, DWORD video2, DWORD video3, DWORD audio0,
                            DWORD audio1, DWORD audio2, DWORD audio3, DWORD channels, DWORD rate) override {
        std::lock_guard guard(script_);
        ++limitCalls_;
        // Stored in parameter order: indexes 0 to 3 are the video limits, 4 to 7 the audio limits,
        // 8 the channels and 9 the rate. GetLastLimits hands them out in the same order.
        limits_ = {video0, video1, video2, video3, audio0, audio1, audio2, audio3, channels, rate};
        return S_OK;
    }

    HRESULT SetStatus(LONG audio, const KelmDemuxStatus* status) override {
        if (!status) {
            return E_POINTER;
        }
        std::lock_guard guard(script_);
        // Zero selects the record behind video_, any other value the one behind audio_:
        // SetStatus(0, s) changes what IKelmDemuxStatusA answers, SetStatus(5, s) what
        // IKelmDemuxStatusB answers.
        status_[audio ? 1 : 0] = *status;
        return S_OK;
    }
    HRESULT SetPositions(LONGLONG play, LONGLONG trick) override {
        std::lock_guard guard(script_);
        play_ = play;
        trick_ = trick;
        return S_OK;
    }
    HRESULT SetSetupResult(HRESULT result) override {
        std::lock_guard guard(script_);
        setupResult_ = result;
        return S_OK;
    }
    HRESULT GetLastSetup(DWORD* context, KelmStreamDesc* video, KelmStreamDesc* audio, LONG* audioGiven,
                         LONG* calls) override {
        if (!context || !video || !audio || !audioGiven || !calls) {
            return E_POINTER;
        }
        // Before the first SetupDecoder this still succeeds, with a call count of 0 and zeroed
        // descriptions.
        std::lock_guard guard(script_);
        *context = context_;
        *video = video_desc_;
        *audio = audio_desc_;
        *audioGiven = audioGiven_ ? 1 : 0;
        *calls = setups_;
        return S_OK;
    }
    HRESULT GetLastLimits(DWORD* values, LONG* calls) override {
        if (!values || !calls) {
            return E_POINTER;
        }
        std::lock_guard guard(script_);
        // Writes ten DWORDs; no length is passed in, so the caller's array must have room for all
        // of them.
        std::copy(limits_.begin(), limits_.end(), values);
        *calls = limitCalls_;
        return S_OK;
    }
    HRESULT GetSampleCount(LONG* samples) override {
        if (!samples) {
            return E_POINTER;
        }
        std::lock_guard guard(script_);
        *samples = samples_;
        return S_OK;
    }

  private:
    // Takes the value by reference so that it is read under the lock. Passed by value, play_ or
    // trick_ would be read at the call, before the lock is taken, and could race with
    // SetPositions.
    HRESULT Answer(LONGLONG* out, const LONGLONG& value) {
        if (!out) {
            return E_POINTER;
        }
        std::lock_guard guard(script_);
        *out = value;
        return S_OK;
    }

    // Handed to the base filter and the pin as the filter's own lock; the scripted values don't
    // use it.
    CCritSec lock_;
    std::mutex script_;  // every scripted value and recorded call; statistics are read from other threads
    LONG samples_ = 0;
    // Declared after samples_ and script_, to which it keeps pointers: members are destroyed in
    // reverse order, so the pin goes first. The same holds for video_ and audio_ after status_.
    CountingInput input_;
    std::array<KelmDemuxStatus, 2> status_{};
    StatusFace<IKelmDemuxStatusA> video_;
    StatusFace<IKelmDemuxStatusB> audio_;
    LONGLONG play_ = 0;
    LONGLONG trick_ = 0;
    HRESULT setupResult_ = S_OK;
    LONG setups_ = 0;
    DWORD context_ = 0;
    KelmStreamDesc video_desc_{};
    KelmStreamDesc audio_desc_{};
    bool audioGiven_ = false;
    LONG limitCalls_ = 0;
    std::array<DWORD, 10> limits_{};
};

// Samples go through untouched. The properties are a plain table that SetProperty fills and
// GetProperty reads, with a counter of the reads.
class NvidiaVideoDecoder final : public CTransInPlaceFilter,
                                 public IKelmDecoderProperties,
                                 public IKelmDecoderScript {
  public:
    NvidiaVideoDecoder(LPUNKNOWN outer, HRESULT* phr)
        : CTransInPlaceFilter(L"NVidia Video Decoder", outer, CLSID_NvidiaVideoDecoder, phr, false) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IKelmDecoderProperties) {
            return GetInterface(static_cast<IKelmDecoderProperties*>(this), object);
        }
        if (iid == IID_IKelmDecoderScript) {
            return GetInterface(static_cast<IKelmDecoderScript*>(this), object);
        }
        return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT CheckInputType(const CMediaType* in) override {
        return in->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // S_OK has the base deliver the sample downstream; S_FALSE would drop it.
    HRESULT Transform(IMediaSample*) override { return S_OK; }

    HRESULT GetProperty(DWORD number, DWORD* value) override {
        if (!value) {
            return E_POINTER;
        }
        std::lock_guard guard(script_);
        // Counted before the lookup, so a read of an unknown property counts too; one with a null
        // pointer doesn't. On a miss the caller's value is left alone.
        ++reads_;
        const auto found = properties_.find(number);
        if (found == properties_.end()) {
            return E_INVALIDARG;
        }
        *value = found->second;
        return S_OK;
    }
    HRESULT SetProperty(DWORD number, DWORD value) override {
        std::lock_guard guard(script_);
        // Adds the property or replaces its value. After SetProperty(7, 1), GetProperty(7) answers
        // 1, while GetProperty(8) fails with E_INVALIDARG until 8 is set as well.
        properties_[number] = value;
        return S_OK;
    }
    HRESULT GetReadCount(LONG* reads) override {
        if (!reads) {
            return E_POINTER;
        }
        std::lock_guard guard(script_);
        *reads = reads_;
        return S_OK;
    }

  private:
    std::mutex script_;
    std::map<DWORD, DWORD> properties_;
    LONG reads_ = 0;
};

}  // namespace

CUnknown* CreateKelmDemultiplexer(LPUNKNOWN outer, HRESULT* phr) {
    // Gives null when memory runs out instead of throwing, so no exception for that leaves through
    // the class factory's call.
    return new (std::nothrow) KelmDemultiplexer(outer, phr);
}

CUnknown* CreateNvidiaVideoDecoder(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) NvidiaVideoDecoder(outer, phr);
}

}  // namespace outside

// The audio-effect object, a media object the DMO Wrapper hosts ("in0" -> "out0"): 16-bit PCM passes with
// its channels chosen by the option block: 0 the left channel on both, 1 the right on both, 2 both as they
// are. The option block must be exactly 20 bytes long, as its first word says; the blocks accepted are
// logged for tests.

#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/dshow/base/media_type.h"
#include "platform/dshow/base/unknown.h"
#include "platform/dshow/dmo.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/filters.h"
#include "platform/outside/media/module.h"
#include "platform/outside/media/one_stream_object.h"

namespace outside {
namespace {

constexpr LONG kLeft = 0;
constexpr LONG kRight = 1;
constexpr LONG kBoth = 2;

std::mutex g_logLock;
// Shared by every instance in the process, so it has a lock of its own apart from the objects'
// locks.
std::vector<QnAudioOption> g_optionLog;

// ProcessOutput relies on these checks: it divides by nBlockAlign and treats a stereo frame as 4
// bytes, which holds only for 16-bit samples without padding, 2 bytes a block for mono and 4 for
// stereo. A null type is refused.
bool Acceptable(const DMO_MEDIA_TYPE* type) {
    const WAVEFORMATEX* wave = type ? dshow::WaveFormat(*type) : nullptr;
    return wave && type->majortype == MEDIATYPE_Audio && type->subtype == MEDIASUBTYPE_PCM &&
           wave->wFormatTag == WAVE_FORMAT_PCM && wave->wBitsPerSample == 16 &&
           (wave->nChannels == 1 || wave->nChannels == 2) && wave->nBlockAlign == wave->nChannels * 2 &&
           wave->nSamplesPerSec > 0;
}

// At most one input buffer is held at a time: ProcessInput takes a reference, ProcessOutput copies
// from it, in several calls if the output buffers are small, and lets it go at the end. lock_
// guards the type, the option and the held buffer.
class AudioProcessor final : public CUnknown, public OneStreamMediaObject, public IQnAudioProcessorOption {
  public:
    AudioProcessor(LPUNKNOWN outer, HRESULT*) : CUnknown(L"Quenlor Audio Processor", outer) {}
    ~AudioProcessor() override { Release(held_); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IMediaObject) {
            return GetInterface(static_cast<IMediaObject*>(this), object);
        }
        if (iid == IID_IQnAudioProcessorOption) {
            return GetInterface(static_cast<IQnAudioProcessorOption*>(this), object);
        }
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    // IQnAudioProcessorOption
    HRESULT SetOption(const BYTE* block) override {
        if (!block) {
            return E_POINTER;
        }
        QnAudioOption option{};
        // Only the size word is read at first; the rest of the block is read after the size has
        // proved right, so a caller with a shorter structure is refused before the code reads past
        // it. Copying also allows for a block that is not aligned.
        std::memcpy(&option.size, block, sizeof(option.size));
        if (option.size != sizeof(QnAudioOption)) {
            return E_INVALIDARG;
        }
        std::memcpy(&option, block, sizeof(option));
        if (option.option < kLeft || option.option > kBoth) {
            return E_INVALIDARG;
        }
        {
            // The log's lock is let go before the object's is taken, so the two are never held
            // together and cannot deadlock.
            std::lock_guard log(g_logLock);
            g_optionLog.push_back(option);
        }
        std::lock_guard guard(lock_);
        // Takes effect from the next ProcessOutput call, even for the rest of a buffer already
        // held.
        option_ = option.option;
        return S_OK;
    }

    // IMediaObject
    HRESULT GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* type) override {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        std::lock_guard guard(lock_);
        if (!inputSet_) {
            return DMO_E_TYPE_NOT_SET;
        }
        // The one output type is the input type, so there is nothing to list until the input is
        // set. A null type only asks whether the index exists.
        if (index > 0) {
            return DMO_E_NO_MORE_ITEMS;
        }
        return type ? CopyMediaType(type, &input_) : S_OK;
    }
    HRESULT SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        std::lock_guard guard(lock_);
        // Clearing leaves input_ as it was; inputSet_ alone tells whether it counts.
        if (flags & DMO_SET_TYPEF_CLEAR) {
            inputSet_ = false;
            return S_OK;
        }
        if (!Acceptable(type)) {
            return DMO_E_TYPE_NOT_ACCEPTED;
        }
        if (!(flags & DMO_SET_TYPEF_TEST_ONLY)) {
            input_ = *type;
            inputSet_ = true;
        }
        return S_OK;
    }
    HRESULT SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        std::lock_guard guard(lock_);
        // No output type is stored, so there is nothing to clear; GetOutputCurrentType reports the
        // input type.
        if (flags & DMO_SET_TYPEF_CLEAR) {
            return S_OK;
        }
        // The output is the input as it is.
        return inputSet_ && type && CMediaType(*type) == input_ ? S_OK : DMO_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override {
        return CurrentType(stream, type);
    }
    HRESULT GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override {
        return CurrentType(stream, type);
    }
    HRESULT GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) override {
        if (lookahead) {
            *lookahead = 0;
        }
        return SizeInfo(stream, size, alignment);
    }
    HRESULT GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override {
        return SizeInfo(stream, size, alignment);
    }
    HRESULT Flush() override {
        std::lock_guard guard(lock_);
        // The offset, flags and times may stay stale, as ProcessInput sets them all with the next
        // buffer.
        Release(held_);
        return S_OK;
    }
    HRESULT AllocateStreamingResources() override { return S_OK; }
    HRESULT FreeStreamingResources() override { return Flush(); }
    HRESULT GetInputStatus(DWORD stream, DWORD* flags) override {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        if (!flags) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        *flags = held_ ? 0 : 1;  // DMO_INPUT_STATUSF_ACCEPT_DATA
        return S_OK;
    }
    HRESULT ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME timestamp,
                         REFERENCE_TIME timelength) override {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        if (!buffer) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        if (!inputSet_) {
            return DMO_E_TYPE_NOT_SET;
        }
        // Matches GetInputStatus: no second buffer is taken until ProcessOutput or Flush has
        // released the first.
        if (held_) {
            return DMO_E_NOTACCEPTING;
        }
        // The caller may drop its reference after this call, so the object keeps its own until
        // ProcessOutput, Flush or the destructor releases it.
        held_ = buffer;
        held_->AddRef();
        heldOffset_ = 0;
        heldFlags_ = flags;
        heldTime_ = timestamp;
        heldLength_ = timelength;
        return S_OK;
    }
    HRESULT ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;

  private:
    // Takes the pointer by reference and sets it to null, since a null held_ is what marks the
    // object as ready for input.
    static void Release(IMediaBuffer*& buffer) {
        if (buffer) {
            buffer->Release();
            buffer = nullptr;
        }
    }
    HRESULT CurrentType(DWORD stream, DMO_MEDIA_TYPE* type) {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        if (!type) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        return inputSet_ ? CopyMediaType(type, &input_) : DMO_E_TYPE_NOT_SET;
    }
    HRESULT SizeInfo(DWORD stream, DWORD* size, DWORD* alignment) {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        if (!size || !alignment) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        const WAVEFORMATEX* wave = inputSet_ ? dshow::WaveFormat(input_) : nullptr;
        if (!wave) {
            return DMO_E_TYPE_NOT_SET;
        }
        *size = wave->nAvgBytesPerSec;  // a second: more than a decoder hands over at once
        *alignment = wave->nBlockAlign;
        return S_OK;
    }

    std::mutex lock_;
    CMediaType input_;
    bool inputSet_ = false;
    LONG option_ = kBoth;
    IMediaBuffer* held_ = nullptr;  // one reference while its bytes wait
    // Bytes of held_ already copied out; zero means that its first part is still to come.
    DWORD heldOffset_ = 0;
    DWORD heldFlags_ = 0;
    REFERENCE_TIME heldTime_ = 0;
    REFERENCE_TIME heldLength_ = 0;
};

HRESULT AudioProcessor::ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
    if (!buffers || !status || count != 1) {
        return E_INVALIDARG;
    }
    *status = 0;
    buffers[0].dwStatus = 0;
    std::lock_guard guard(lock_);
    if (!held_) {
        return S_FALSE;
    }
    BYTE* from = nullptr;
    DWORD available = 0;
    BYTE* to = nullptr;
    DWORD room = 0;
    DWORD used = 0;
    if (!buffers[0].pBuffer || FAILED(held_->GetBufferAndLength(&from, &available)) ||
        FAILED(buffers[0].pBuffer->GetBufferAndLength(&to, &used)) ||
        FAILED(buffers[0].pBuffer->GetMaxLength(&room))) {
        return E_FAIL;
    }
    const WAVEFORMATEX* wave = dshow::WaveFormat(input_);
    const DWORD align = wave->nBlockAlign;
    const DWORD left = available > heldOffset_ ? available - heldOffset_ : 0;
    // The room is rounded down to whole blocks, so a small output buffer does not split a stereo
    // frame. With 10000 bytes held and room for 4098, three calls give 4096, 4096 and 1808 bytes.
    const DWORD take = std::min(left, (room / align) * align);
    std::memcpy(to, from + heldOffset_, take);
    if (wave->nChannels == 2 && option_ != kBoth) {
        // The left sample is in bytes 0 and 1 of each frame and the right in bytes 2 and 3; the
        // chosen one overwrites the other in the output copy, and the input buffer stays
        // untouched. Mono has nothing to choose.
        for (DWORD at = 0; at + 4 <= take; at += 4) {
            BYTE* frame = to + at;
            if (option_ == kLeft) {
                std::memcpy(frame + 2, frame, 2);
            } else {
                std::memcpy(frame, frame + 2, 2);
            }
        }
    }
    buffers[0].pBuffer->SetLength(take);
    // The time and the sync point belong to the start of the input buffer, so only its first part
    // carries them.
    if (heldOffset_ == 0) {
        buffers[0].dwStatus |=
            heldFlags_ & DMO_INPUT_DATA_BUFFERF_SYNCPOINT ? DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT : 0;
        if (heldFlags_ & DMO_INPUT_DATA_BUFFERF_TIME) {
            buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
            buffers[0].rtTimestamp = heldTime_;
            buffers[0].rtTimelength = heldLength_;
        }
    }
    heldOffset_ += take;
    // INCOMPLETE asks the caller to come again without new input; an empty input buffer is
    // released at once.
    if (heldOffset_ >= available || take == 0) {
        Release(held_);
    } else {
        buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
    }
    return S_OK;
}

}  // namespace

std::vector<QnAudioOption> TakeAudioOptionLog() {
    // The log is emptied in the same step, so each call returns only what was accepted since the
    // last one.
    std::lock_guard guard(g_logLock);
    return std::exchange(g_optionLog, {});
}

CUnknown* CreateAudioProcessor(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) AudioProcessor(outer, phr);
}

}  // namespace outside

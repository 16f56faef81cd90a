// The video data transformer ("XForm In" -> "XForm Out"): passes YUY2, UYVY and RGB pictures in place.
// A grab armed with a buffer receives a copy of the next picture and raises the done flag; the processing
// settings, the settings record and the mode are stored; the last picture grabbed is kept for tests. A value
// the test script queues is handed to the registered value source on the next picture, outside the filter's
// locks.

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/dshow/base/transform.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/filters.h"
#include "platform/outside/media/module.h"

namespace outside {
namespace {

// Shared by all transformers in the process, and it guards the two values below. Transform takes
// it while holding its own lock_, and the free functions at the end take it alone, so the order is
// lock_ first, then this one.
std::mutex g_scriptLock;
// Holds one value at a time: queueing 5 and then 7 before the next picture delivers only 7.
std::optional<LONG> g_scriptedValue;
std::vector<BYTE> g_lastGrab;

bool RawVideo(const GUID& subtype) {
    return subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY || subtype == MEDIASUBTYPE_RGB24 ||
           subtype == MEDIASUBTYPE_RGB32;
}

// A grab is one-shot. ArmGrab records the caller's buffer and its size, the next Transform either
// copies the picture or marks a failure, and in both cases the buffer pointer is dropped, so a
// further grab needs another ArmGrab.
class DataTransformer final : public CTransInPlaceFilter, public IQnVideoDataTransformer {
  public:
    DataTransformer(LPUNKNOWN outer, HRESULT* phr)
        : CTransInPlaceFilter(L"Quenlor Video Data Transformer", outer, CLSID_QnVideoDataTransformer, phr) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IQnVideoDataTransformer) {
            return GetInterface(static_cast<IQnVideoDataTransformer*>(this), object);
        }
        return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
    }

    // CurrentFormat relies on these tests: it reads the header of a connected pin without a null
    // check and divides the bit count by 8. A negative height is accepted, since it only marks a
    // top-down picture.
    HRESULT CheckInputType(const CMediaType* in) override {
        const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(*in);
        return in->majortype == MEDIATYPE_Video && RawVideo(in->subtype) && bitmap && bitmap->biWidth > 0 &&
                       bitmap->biHeight != 0 && bitmap->biBitCount % 8 == 0
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Transform(IMediaSample* sample) override;

    // IQnVideoDataTransformer
    HRESULT GetStatus(DWORD* state) override {
        if (!state) {
            return E_POINTER;
        }
        // With the input connected this reads 1 when idle, 3 while a grab waits for a picture and
        // 5 once it has been copied. A failed grab falls back to 1; IsGrabDone is what reports it.
        std::lock_guard guard(lock_);
        *state = (InputPin()->IsConnected() ? 1u : 0u) | (grab_ ? 2u : 0u) | (done_ ? 4u : 0u);
        return S_OK;
    }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT GetFrameFormat(QnFrameFormat* format) override {
        if (!format) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        const std::optional<QnFrameFormat> current = CurrentFormat();
        if (!current) {
            return VFW_E_NOT_CONNECTED;
        }
        *format = *current;
        return S_OK;
    }
    HRESULT SetProcessing(LONG mode, const BYTE* area, DWORD size) override {
        if (!area) {
            return E_POINTER;
        }
        // A refused call leaves the stored mode and area as they were. The size must match exactly
        // because the copy below takes the full array length.
        if (size != kQnProcessingAreaSize || mode < 0 || mode > 7) {
            return E_INVALIDARG;
        }
        std::lock_guard guard(lock_);
        processingMode_ = mode;
        std::memcpy(processing_.data(), area, processing_.size());
        return S_OK;
    }
    // Zero disarms; any other value arms. Both clear the outcome of the previous grab. The buffer
    // is kept as a bare pointer, so the caller must keep it alive until the grab is done, has
    // failed or is disarmed.
    HRESULT ArmGrab(LONG arm, BYTE* buffer) override {
        std::lock_guard guard(lock_);
        done_ = false;
        failed_ = false;
        if (!arm) {
            grab_ = nullptr;
            return S_OK;
        }
        if (!buffer) {
            return E_POINTER;
        }
        const std::optional<QnFrameFormat> format = CurrentFormat();
        if (!format) {
            return VFW_E_NOT_CONNECTED;
        }
        // The buffer holds the picture as the format stood when it was armed; nothing larger goes into it.
        grab_ = buffer;
        // A 720 by 480 picture at 16 bits per pixel needs 2 * 720 * 480 = 691,200 bytes. The cast
        // comes first so that the product is computed in size_t.
        grabBytes_ = static_cast<size_t>(format->bytesPerPixel) * format->width * format->height;
        return S_OK;
    }
    HRESULT IsGrabDone(LONG* done) override {
        if (!done) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        // A failure stays visible until the next ArmGrab, and the done flag is then not written.
        if (failed_) {
            return E_FAIL;
        }
        *done = done_ ? 1 : 0;
        return S_OK;
    }
    HRESULT SetSettingsRecord(const BYTE* first, const BYTE* second) override {
        if (!first || !second) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        std::memcpy(record_.data(), first, kQnProcessingRecordHalf);
        std::memcpy(record_.data() + kQnProcessingRecordHalf, second, kQnProcessingRecordHalf);
        return S_OK;
    }
    HRESULT SetMode(LONG mode) override {
        std::lock_guard guard(lock_);
        mode_ = mode;
        return S_OK;
    }
    HRESULT GetMode(LONG* mode) override {
        if (!mode) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        *mode = mode_;
        return S_OK;
    }
    // Null unregisters. A value queued while no source is registered stays queued until a picture
    // arrives with one.
    HRESULT RegisterValueCallback(IQnValueSource* source) override {
        std::lock_guard guard(lock_);
        source_ = source;
        return S_OK;
    }

  private:
    // Takes no lock itself; the callers already hold lock_, which is not recursive. A height of
    // -480 is reported as 480, so the callers can multiply sizes without minding the sign.
    std::optional<QnFrameFormat> CurrentFormat() {
        if (!InputPin()->IsConnected()) {
            return std::nullopt;
        }
        const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(InputPin()->MediaType());
        const DWORD height = static_cast<DWORD>(bitmap->biHeight < 0 ? -bitmap->biHeight : bitmap->biHeight);
        return QnFrameFormat{bitmap->biBitCount, static_cast<DWORD>(bitmap->biBitCount / 8),
                             static_cast<DWORD>(bitmap->biWidth), height};
    }

    std::mutex lock_;  // the grab, the stored settings and the value source
    BYTE* grab_ = nullptr;
    size_t grabBytes_ = 0;
    bool done_ = false;
    bool failed_ = false;
    LONG processingMode_ = 1;
    std::array<BYTE, kQnProcessingAreaSize> processing_{};
    std::array<BYTE, 2 * kQnProcessingRecordHalf> record_{};
    LONG mode_ = 0;
    IQnValueSource* source_ = nullptr;  // no reference: the owner keeps it alive while registered
};

HRESULT DataTransformer::Transform(IMediaSample* sample) {
    IQnValueSource* notify = nullptr;
    LONG value = 0;
    {
        std::lock_guard guard(lock_);
        // Only the first picture after arming is examined; later ones pass without a copy.
        if (grab_ && !done_) {
            BYTE* data = nullptr;
            const auto format = CurrentFormat();
            const size_t picture =
                format ? static_cast<size_t>(format->bytesPerPixel) * format->width * format->height : 0;
            // The format may have changed since arming, so the picture is measured again against
            // the armed size. The sample must also hold a full picture, or the copy would read
            // past its data.
            if (FAILED(sample->GetPointer(&data)) || picture > grabBytes_ ||
                static_cast<size_t>(sample->GetActualDataLength()) < picture) {
                failed_ = true;  // the picture does not fit the armed buffer
            } else {
                std::memcpy(grab_, data, picture);
                done_ = true;
                // This guard ends with the else block. It has to, because the same non-recursive
                // mutex is locked again further down.
                std::lock_guard script(g_scriptLock);
                g_lastGrab.assign(data, data + picture);
            }
            grab_ = nullptr;
        }
        std::lock_guard script(g_scriptLock);
        // The value is taken out of the queue only when there is a source to receive it, so each
        // queued value is delivered at most once.
        if (g_scriptedValue && source_) {
            notify = source_;
            value = *g_scriptedValue;
            g_scriptedValue.reset();
        }
    }
    // Both locks are released by now, so a source that calls back into this filter, for example to
    // arm a grab, does not deadlock.
    if (notify) {
        notify->RaiseValue(value);
    }
    return S_OK;
}

}  // namespace

void ScriptTransformerValue(LONG value) {
    std::lock_guard guard(g_scriptLock);
    g_scriptedValue = value;
}

std::vector<BYTE> LastGrabbedPicture() {
    std::lock_guard guard(g_scriptLock);
    return g_lastGrab;
}

// Returns null when memory runs out instead of throwing across the COM boundary.
CUnknown* CreateDataTransformer(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) DataTransformer(outer, phr);
}

}  // namespace outside

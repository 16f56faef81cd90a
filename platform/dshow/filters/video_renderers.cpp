// The thin video renderers: the Video Renderer ("Input") and the mixing renderers 7 and 9 ("VMR Input0",
// more inputs after SetNumberOfStreams). No window is drawn yet: window values, rectangles, the aspect mode
// and colour keys are stored and read back; the window handle is an id of the renderer's own. The last
// picture rendered on the first input is kept for GetCurrentImage, which answers a 32-bit bottom-up DIB.

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/dshow/base/renderer.h"
#include "platform/dshow/filters/pixel_convert.h"
#include "platform/dshow/filters/system_filters.h"

namespace dshow::filters {
namespace {

// One class serves all three renderers; the kind decides the name of the first input and which
// mixing interfaces the filter answers to.
enum class VideoKind { kVideoRenderer, kVmr7, kVmr9 };

// Each renderer takes the next value when it is built: the first gets 0x7F000100, the second
// 0x7F000101. The counter is atomic because filters may be created on several threads at once. The
// values are not handles of real windows and must not be passed to window functions.
std::atomic<LONG> g_nextWindowId{0x7F000100};

// What one input pin stores for its two interfaces. IOverlay and IVMRVideoStreamControl have
// separate colour keys, so setting one does not change the other.
struct OverlayState {
    COLORKEY key{};
    DDCOLORKEY vmrKey{};
    BOOL active = TRUE;
};

// IOverlay and IVMRVideoStreamControl of a renderer input, over the pin's stored values.
template <typename Base>
class VideoPin final : public Base, public IOverlay, public IVMRVideoStreamControl {
  public:
    // window points at the renderer's window_ and is read on each request, so it must stay valid
    // as long as the pin; the remaining arguments go to the base pin unchanged.
    template <typename... Args>
    VideoPin(HWND* window, Args&&... args) : Base(std::forward<Args>(args)...), window_(window) {}

    // The pin inherits IUnknown along several paths. These three overrides settle all of them and
    // send each call to the pin's owner, so identity and reference count are the same whichever
    // interface a caller holds.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return this->GetOwner()->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return this->GetOwner()->AddRef(); }
    ULONG Release() override { return this->GetOwner()->Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // The casts pick the right base subobject: each interface has its own table of methods,
        // and a pointer to the pin itself would have the wrong one. Other ids go to the base pin.
        if (iid == IID_IOverlay) {
            return GetInterface(static_cast<IOverlay*>(this), object);
        }
        if (iid == IID_IVMRVideoStreamControl) {
            return GetInterface(static_cast<IVMRVideoStreamControl*>(this), object);
        }
        return Base::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT GetPalette(DWORD* count, PALETTEENTRY** palette) override {
        // The outputs are cleared although the call fails, so a caller that ignores the result
        // does not read or free garbage. Either pointer may be null.
        if (count) {
            *count = 0;
        }
        if (palette) {
            *palette = nullptr;
        }
        return VFW_E_NO_PALETTE_AVAILABLE;
    }
    HRESULT SetPalette(DWORD, PALETTEENTRY*) override { return VFW_E_NO_PALETTE_AVAILABLE; }
    HRESULT GetDefaultColorKey(COLORKEY* key) override {
        if (!key) {
            return E_POINTER;
        }
        *key = COLORKEY{1, 0, 0x100010, 0x100010};
        // The default is a constant and is not changed by SetColorKey; its low and high values are
        // equal, so it names a single colour.
        return S_OK;
    }
    HRESULT GetColorKey(COLORKEY* key) override {
        if (!key) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        *key = state_.key;
        return S_OK;
    }
    HRESULT SetColorKey(COLORKEY* key) override {
        if (!key) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        // The whole structure is copied, so the caller's key need not outlive the call.
        state_.key = *key;
        return S_OK;
    }
    HRESULT GetWindowHandle(HWND* window) override {
        if (!window) {
            return E_POINTER;
        }
        *window = *window_;
        return S_OK;
    }
    HRESULT GetClipList(RECT*, RECT*, RGNDATA** region) override {
        // Not offered, but the region is set to null so that a caller does not try to free it.
        if (region) {
            *region = nullptr;
        }
        return E_NOTIMPL;
    }
    // Answers empty rectangles; the positions stored in the renderer are not consulted.
    HRESULT GetVideoPosition(RECT* source, RECT* destination) override {
        if (!source || !destination) {
            return E_POINTER;
        }
        *source = RECT{};
        *destination = RECT{};
        return S_OK;
    }
    HRESULT Advise(IOverlayNotify*, DWORD) override { return E_NOTIMPL; }
    // Advise takes no sink, so there is nothing to let go and this succeeds at any time.
    HRESULT Unadvise() override { return S_OK; }

    // Overloads of the two methods above, told apart by the key type: DDCOLORKEY comes from the
    // mixing renderer's interface, COLORKEY from IOverlay.
    HRESULT SetColorKey(DDCOLORKEY* key) override {
        if (!key) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        state_.vmrKey = *key;
        return S_OK;
    }
    HRESULT GetColorKey(DDCOLORKEY* key) override {
        if (!key) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        *key = state_.vmrKey;
        return S_OK;
    }
    HRESULT SetStreamActiveState(BOOL active) override {
        // The flag is stored and read back only; it does not stop samples on this input.
        state_.active = active;
        return S_OK;
    }
    HRESULT GetStreamActiveState(BOOL* active) override {
        if (!active) {
            return E_POINTER;
        }
        *active = state_.active;
        return S_OK;
    }

  private:
    HWND* window_;
    CCritSec lock_;
    OverlayState state_;
};

// A further input of a mixing renderer: it takes the same pictures and shows nothing of them yet.
class ExtraInput : public CBaseInputPin {
  public:
    ExtraInput(CBaseFilter* filter, CCritSec* lock, const std::wstring& name)
        : CBaseInputPin(L"Mixer input", filter, lock, nullptr, name.c_str()) {}
    // The same test as on the first input, so a type accepted by one input of the renderer is
    // accepted by all.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return PictureFormatOf(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
};

// Holds a width and height, not the right and bottom edges of the system's RECT: left 10 and width
// 100 end at 110. While isDefault is set the numbers are not the answer; DefaultedToVideo puts the
// video's size in their place.
struct Rect {
    LONG left = 0, top = 0, width = 0, height = 0;
    bool isDefault = true;
};

// Pictures reach it through the base renderer: SetMediaType fixes the layout, DoRenderSample keeps
// the latest picture and GetCurrentImage converts that copy on request. Two locks divide the
// state: imageLock_ covers format_ and frame_, m_InterfaceLock the window values and the list of
// inputs, so a caller moving the window does not hold up the streaming thread.
class VideoRenderer final : public CBaseRenderer,
                            public IAMFilterMiscFlags,
                            public NoDispatch<IVideoWindow>,
                            public NoDispatch<IBasicVideo2>,
                            public IVMRFilterConfig,
                            public IVMRFilterConfig9,
                            public IVMRAspectRatioControl,
                            public IVMRAspectRatioControl9 {
  public:
    VideoRenderer(VideoKind kind, REFCLSID clsid, LPCTSTR name, LPUNKNOWN outer, HRESULT* phr)
        : CBaseRenderer(clsid, name, outer, phr),
          kind_(kind),
          window_(reinterpret_cast<HWND>(static_cast<LONG_PTR>(g_nextWindowId++))) {
        // The first input is made here, not on demand, because GetPin(0) and the size queries go
        // through InputPin() without asking whether it exists. window_ is set by now, and the pin
        // keeps its address.
        HRESULT hr = S_OK;
        m_pInputPin = new (std::nothrow) VideoPin<CRendererInputPin>(
            &window_, this, &hr, kind == VideoKind::kVideoRenderer ? L"Input" : L"VMR Input0");
        // The constructor cannot return an error, so a failed allocation is reported through phr
        // when the caller gave one.
        if (!m_pInputPin && phr) {
            *phr = E_OUTOFMEMORY;
        }
    }

    // Supplies the delegating IUnknown methods that the many interface bases leave open; queries
    // then arrive at the method below.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IAMFilterMiscFlags) {
            return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
        }
        if (iid == IID_IVideoWindow) {
            return GetInterface(static_cast<IVideoWindow*>(this), object);
        }
        // IBasicVideo2 extends IBasicVideo, so one pointer serves both ids.
        if (iid == IID_IBasicVideo || iid == IID_IBasicVideo2) {
            return GetInterface(static_cast<IBasicVideo2*>(this), object);
        }
        // The mixing interfaces depend on the kind although the class inherits all of them. A
        // renderer 7 asked for IVMRFilterConfig9 falls through to the base class, so a caller can
        // tell the two versions apart.
        if (kind_ == VideoKind::kVmr7 && iid == IID_IVMRFilterConfig) {
            return GetInterface(static_cast<IVMRFilterConfig*>(this), object);
        }
        if (kind_ == VideoKind::kVmr9 && iid == IID_IVMRFilterConfig9) {
            return GetInterface(static_cast<IVMRFilterConfig9*>(this), object);
        }
        if (kind_ == VideoKind::kVmr7 && iid == IID_IVMRAspectRatioControl) {
            return GetInterface(static_cast<IVMRAspectRatioControl*>(this), object);
        }
        if (kind_ == VideoKind::kVmr9 && iid == IID_IVMRAspectRatioControl9) {
            return GetInterface(static_cast<IVMRAspectRatioControl9*>(this), object);
        }
        return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
    }
    // Tells the graph that this filter ends a stream, so that its end of stream counts towards the
    // completion of playback.
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    int GetPinCount() override {
        CAutoLock lock(&m_InterfaceLock);
        return 1 + static_cast<int>(extra_.size());
    }
    CBasePin* GetPin(int n) override {
        CAutoLock lock(&m_InterfaceLock);
        if (n == 0) {
            return InputPin();
        }
        // Pin 0 is the first input and extra_ starts at pin 1. With three streams, n = 2 gives
        // extra_[1] and n = 3 gives null.
        return n > 0 && n <= static_cast<int>(extra_.size()) ? extra_[n - 1].get() : nullptr;
    }

    HRESULT CheckMediaType(const CMediaType* mt) override {
        return PictureFormatOf(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT SetMediaType(const CMediaType* mt) override {
        CAutoLock lock(&imageLock_);
        format_ = PictureFormatOf(*mt);
        // The kept bytes have the layout of the old type and would be misread with the new one.
        // Until the next sample arrives GetCurrentImage answers E_UNEXPECTED.
        frame_.clear();
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        BYTE* data = nullptr;
        const LONG length = sample->GetActualDataLength();
        if (FAILED(sample->GetPointer(&data)) || length <= 0) {
            // A sample without readable data is passed over with S_OK, so that the stream goes on;
            // the picture kept before stays.
            return S_OK;
        }
        CAutoLock lock(&imageLock_);
        // Keeps exactly one picture's worth of bytes: with a format of 1000 bytes, a sample of
        // 1024 is cut to 1000 and one of 900 is ignored. So frame_ is either empty or as long as
        // format_ says.
        if (format_ && static_cast<size_t>(length) >= format_->Bytes()) {
            frame_.assign(data, data + format_->Bytes());
        }
        return S_OK;
    }

    // ----- IVideoWindow: stored values -----
#define STORED_LONG(Name, field)           \
    HRESULT put_##Name(LONG v) override {  \
        CAutoLock lock(&m_InterfaceLock);  \
        field = v;                         \
        return S_OK;                       \
    }                                      \
    HRESULT get_##Name(LONG* v) override { \
        if (!v) {                          \
            return E_POINTER;              \
        }                                  \
        CAutoLock lock(&m_InterfaceLock);  \
        *v = field;                        \
        return S_OK;                       \
    }
    // Each line makes a put_ and get_ pair over one field, both under m_InterfaceLock; the getter
    // tests its pointer before it locks. Width and height are kept apart from the position, so
    // put_Left moves a window that is 240 wide without changing its width.
    STORED_LONG(WindowStyle, style_)
    STORED_LONG(WindowStyleEx, styleEx_)
    STORED_LONG(AutoShow, autoShow_)
    STORED_LONG(WindowState, windowState_)
    STORED_LONG(BackgroundPalette, backgroundPalette_)
    STORED_LONG(Visible, visible_)
    STORED_LONG(Left, window_rect_.left)
    STORED_LONG(Width, window_rect_.width)
    STORED_LONG(Top, window_rect_.top)
    STORED_LONG(Height, window_rect_.height)
    STORED_LONG(FullScreenMode, fullScreen_)
    STORED_LONG(SourceLeft, source_.left)
    STORED_LONG(SourceWidth, source_.width)
    STORED_LONG(SourceTop, source_.top)
    STORED_LONG(SourceHeight, source_.height)
    STORED_LONG(DestinationLeft, destination_.left)
    STORED_LONG(DestinationWidth, destination_.width)
    STORED_LONG(DestinationTop, destination_.top)
    STORED_LONG(DestinationHeight, destination_.height)
#undef STORED_LONG
    HRESULT get_BorderColor(LONG* color) override {
        if (!color) {
            return E_POINTER;
        }
        *color = borderColor_;
        return S_OK;
    }
    HRESULT put_BorderColor(LONG color) override {
        // No lock: this value, like the owner and the message drain, is a single atomic.
        borderColor_ = color;
        return S_OK;
    }
    HRESULT put_Caption(BSTR caption) override {
        CAutoLock lock(&m_InterfaceLock);
        // A null BSTR is by convention the same as an empty string, and a std::wstring cannot be
        // assigned from null. The text is copied up to its first zero character, so the caller
        // keeps its own string.
        caption_ = caption ? caption : L"";
        return S_OK;
    }
    HRESULT get_Caption(BSTR* caption) override {
        if (!caption) {
            return E_POINTER;
        }
        CAutoLock lock(&m_InterfaceLock);
        *caption = SysAllocStringLen(caption_.c_str(), static_cast<UINT>(caption_.size()));
        // An empty caption still gives a valid, non-null BSTR, so null can stand for failure
        // alone.
        return *caption ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_Owner(OAHWND owner) override {
        // Stored only: no window is given a new parent.
        owner_ = owner;
        return S_OK;
    }
    HRESULT get_Owner(OAHWND* owner) override {
        if (!owner) {
            return E_POINTER;
        }
        *owner = owner_;
        return S_OK;
    }
    HRESULT put_MessageDrain(OAHWND drain) override {
        drain_ = drain;
        return S_OK;
    }
    HRESULT get_MessageDrain(OAHWND* drain) override {
        if (!drain) {
            return E_POINTER;
        }
        *drain = drain_;
        return S_OK;
    }
    HRESULT SetWindowForeground(LONG) override {
        // Succeeds without effect, as there is no window to bring forward; the same goes for
        // NotifyOwnerMessage below.
        return S_OK;
    }
    HRESULT NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) override {
        return S_OK;
    }
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
        CAutoLock lock(&m_InterfaceLock);
        // All four values change in one step under the lock, so a reader does not see the new
        // position with the old size.
        window_rect_ = Rect{left, top, width, height, false};
        return S_OK;
    }
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
        CAutoLock lock(&m_InterfaceLock);
        return ReadRect(window_rect_, left, top, width, height);
    }
    HRESULT GetMinIdealImageSize(LONG* width, LONG* height) override {
        // Minimum and maximum are both the video's own size, as nothing here stretches a picture.
        return GetVideoSize(width, height);
    }
    HRESULT GetMaxIdealImageSize(LONG* width, LONG* height) override {
        return GetVideoSize(width, height);
    }
    HRESULT GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
        // There is no separate minimised or maximised position, so the restore position is the
        // current one. The lock is taken in the method called.
        return GetWindowPosition(left, top, width, height);
    }
    HRESULT HideCursor(LONG hide) override {
        // Kept as given, so IsCursorHidden returns the same number that was set.
        cursorHidden_ = hide;
        return S_OK;
    }
    HRESULT IsCursorHidden(LONG* hidden) override {
        if (!hidden) {
            return E_POINTER;
        }
        *hidden = cursorHidden_;
        return S_OK;
    }

    // ----- IBasicVideo2 -----
    HRESULT get_AvgTimePerFrame(REFTIME* time) override {
        if (!time) {
            return E_POINTER;
        }
        // The media type holds the frame time in units of 100 ns and the caller wants seconds:
        // 400000 becomes 0.04, or 25 pictures a second. A type without a video header gives 0.0,
        // not an error.
        const VIDEOINFOHEADER* vih = dshow::VideoInfo(InputPin()->CurrentMediaType());
        *time = vih ? static_cast<double>(vih->AvgTimePerFrame) / kUnitsPerSecond : 0.0;
        return S_OK;
    }
    HRESULT get_BitRate(LONG* rate) override {
        if (!rate) {
            return E_POINTER;
        }
        const VIDEOINFOHEADER* vih = dshow::VideoInfo(InputPin()->CurrentMediaType());
        *rate = vih ? static_cast<LONG>(vih->dwBitRate) : 0;
        return S_OK;
    }
    HRESULT get_BitErrorRate(LONG* rate) override {
        if (!rate) {
            return E_POINTER;
        }
        *rate = 0;
        return S_OK;
    }
    HRESULT get_VideoWidth(LONG* width) override {
        LONG height = 0;
        // GetVideoSize refuses a null pointer for either value, so the one not wanted goes to a
        // local. A null width from the caller still comes back as E_POINTER.
        return GetVideoSize(width, &height);
    }
    HRESULT get_VideoHeight(LONG* height) override {
        LONG width = 0;
        return GetVideoSize(&width, height);
    }
    HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) override {
        CAutoLock lock(&m_InterfaceLock);
        // An explicit rectangle, even one equal to the full picture, ends the default state until
        // SetDefaultSourcePosition.
        source_ = Rect{left, top, width, height, false};
        return S_OK;
    }
    HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
        CAutoLock lock(&m_InterfaceLock);
        // A default rectangle is worked out at each call and not stored, so it follows the video
        // size when the input is connected with another type.
        return ReadRect(DefaultedToVideo(source_), left, top, width, height);
    }
    HRESULT SetDefaultSourcePosition() override {
        CAutoLock lock(&m_InterfaceLock);
        // A fresh Rect has isDefault set, which is what brings back the full picture.
        source_ = Rect{};
        return S_OK;
    }
    HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) override {
        CAutoLock lock(&m_InterfaceLock);
        destination_ = Rect{left, top, width, height, false};
        return S_OK;
    }
    HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
        CAutoLock lock(&m_InterfaceLock);
        return ReadRect(DefaultedToVideo(destination_), left, top, width, height);
    }
    HRESULT SetDefaultDestinationPosition() override {
        CAutoLock lock(&m_InterfaceLock);
        destination_ = Rect{};
        return S_OK;
    }
    HRESULT GetVideoSize(LONG* width, LONG* height) override {
        if (!width || !height) {
            return E_POINTER;
        }
        // Read from the input pin's type, not from format_, so the answer does not need
        // imageLock_. A type that describes no picture is reported as not connected.
        const auto f = PictureFormatOf(InputPin()->CurrentMediaType());
        if (!f) {
            return VFW_E_NOT_CONNECTED;
        }
        *width = f->width;
        *height = f->height;
        return S_OK;
    }
    HRESULT GetVideoPaletteEntries(LONG, LONG, LONG* retrieved, LONG*) override {
        if (retrieved) {
            *retrieved = 0;
        }
        return VFW_E_NO_PALETTE_AVAILABLE;
    }
    // First the size wanted (image null), then the header and the pixels of the last picture.
    HRESULT GetCurrentImage(LONG* bufferSize, LONG* image) override {
        if (!bufferSize) {
            return E_POINTER;
        }
        // Held to the end, conversion included, so the streaming thread cannot replace the picture
        // or its format halfway; a sample arriving meanwhile waits in DoRenderSample.
        CAutoLock lock(&imageLock_);
        if (!format_ || frame_.empty()) {
            return E_UNEXPECTED;
        }
        // The answer has 32 bits a pixel whatever the input format. For 320 by 240 the pixels take
        // 1280 * 240 = 307200 bytes, and the header of 40 makes 307240.
        const size_t pixels = DibStride(format_->width, 32) * static_cast<size_t>(format_->height);
        const size_t needed = sizeof(BITMAPINFOHEADER) + pixels;
        // The size may change between the two calls if the input type does, so the buffer is
        // measured again below.
        if (!image) {
            *bufferSize = static_cast<LONG>(needed);
            return S_OK;
        }
        // The sign is tested first, since a negative size cast to size_t would be huge and pass
        // the comparison.
        if (*bufferSize < 0 || static_cast<size_t>(*bufferSize) < needed) {
            return E_OUTOFMEMORY;
        }
        BITMAPINFOHEADER header{};
        header.biSize = sizeof(header);
        header.biWidth = format_->width;
        // Positive, so the rows that follow run from the bottom up.
        header.biHeight = format_->height;
        header.biPlanes = 1;
        header.biBitCount = 32;
        header.biCompression = BI_RGB;
        header.biSizeImage = static_cast<DWORD>(pixels);
        // The interface types the buffer as LONG, but sizes and offsets are in bytes, hence the
        // cast before adding the header's length.
        auto* out = reinterpret_cast<BYTE*>(image);
        std::memcpy(out, &header, sizeof(header));
        ConvertToDib(*format_, frame_, 32, std::span<BYTE>(out + sizeof(header), pixels));
        *bufferSize = static_cast<LONG>(needed);
        return S_OK;
    }
    HRESULT IsUsingDefaultSource() override {
        // S_FALSE is a success code too, so a caller must compare with S_OK and not use SUCCEEDED.
        return source_.isDefault ? S_OK : S_FALSE;
    }
    HRESULT IsUsingDefaultDestination() override {
        return destination_.isDefault ? S_OK : S_FALSE;
    }
    HRESULT GetPreferredAspectRatio(LONG* x, LONG* y) override {
        // The ratio is the picture size, not reduced: 640 by 480 gives 640 and 480, not 4 and 3.
        return GetVideoSize(x, y);
    }

    // ----- the mixing renderers' configuration -----
    HRESULT SetImageCompositor(IVMRImageCompositor*) override {
        // The two overloads differ in the compositor type of the renderer 7 and 9 interfaces, so
        // each needs its own body. Methods with the same signature in both are served by one.
        return E_NOTIMPL;
    }
    HRESULT SetImageCompositor(IVMRImageCompositor9*) override {
        return E_NOTIMPL;
    }
    HRESULT SetNumberOfStreams(DWORD count) override {
        CAutoLock lock(&m_InterfaceLock);
        // The count includes the first input, so 1 means no extra ones.
        if (count < 1 || count > 16) {
            return E_INVALIDARG;
        }
        // Inputs are added but not taken away, as one may be connected and in use. After a count
        // of 3, asking for 2 fails and asking for 3 again succeeds.
        if (count < 1 + extra_.size()) {
            return VFW_E_WRONG_STATE;
        }
        // Names go on from the first input's 0: with none yet and a count of 3, this adds VMR
        // Input1 and VMR Input2. The pins share the renderer's window id and interface lock.
        while (extra_.size() + 1 < count) {
            extra_.push_back(std::make_unique<VideoPin<ExtraInput>>(
                &window_, this, &m_InterfaceLock, L"VMR Input" + std::to_wstring(extra_.size() + 1)));
        }
        // Makes pin enumerators handed out earlier notice that the list may have changed.
        IncrementPinVersion();
        return S_OK;
    }
    HRESULT GetNumberOfStreams(DWORD* count) override {
        if (!count) {
            return E_POINTER;
        }
        CAutoLock lock(&m_InterfaceLock);
        *count = static_cast<DWORD>(1 + extra_.size());
        return S_OK;
    }
    HRESULT SetRenderingPrefs(DWORD prefs) override {
        // Stored and read back without any check of the flags.
        prefs_ = prefs;
        return S_OK;
    }
    HRESULT GetRenderingPrefs(DWORD* prefs) override {
        if (!prefs) {
            return E_POINTER;
        }
        *prefs = prefs_;
        return S_OK;
    }
    HRESULT SetRenderingMode(DWORD mode) override {
        // Only stored: the mode does not add inputs, which is left to SetNumberOfStreams.
        mode_ = mode;
        return S_OK;
    }
    HRESULT GetRenderingMode(DWORD* mode) override {
        if (!mode) {
            return E_POINTER;
        }
        *mode = mode_;
        return S_OK;
    }
    HRESULT GetAspectRatioMode(DWORD* mode) override {
        if (!mode) {
            return E_POINTER;
        }
        *mode = aspect_;
        return S_OK;
    }
    HRESULT SetAspectRatioMode(DWORD mode) override {
        // An unknown mode is refused and the old one stays. One pair of methods serves the aspect
        // interfaces of both renderer versions.
        if (mode != VMR_ARMODE_NONE && mode != VMR_ARMODE_LETTER_BOX) {
            return E_INVALIDARG;
        }
        aspect_ = mode;
        return S_OK;
    }

  private:
    static HRESULT ReadRect(const Rect& r, LONG* left, LONG* top, LONG* width, LONG* height) {
        // All four pointers are tested before the first write, so a failed call leaves the
        // caller's values as they were.
        if (!left || !top || !width || !height) {
            return E_POINTER;
        }
        *left = r.left;
        *top = r.top;
        *width = r.width;
        *height = r.height;
        return S_OK;
    }
    // Gives an explicit rectangle back as it is and builds the full picture at 0, 0 for a default
    // one. Without a known video size the result is all zeros, as GetVideoSize then writes
    // nothing.
    Rect DefaultedToVideo(const Rect& r) {
        if (!r.isDefault) {
            return r;
        }
        Rect full;
        GetVideoSize(&full.width, &full.height);
        return full;
    }

    VideoKind kind_;
    HWND window_;
    // The inputs after the first, owned here; the first one is held by the base class in
    // m_pInputPin.
    std::vector<std::unique_ptr<CBaseInputPin>> extra_;
    CCritSec imageLock_;  // the picture, written by the streaming thread
    // Empty until a type is set. frame_ must be read with this format, so the two change under the
    // same lock.
    std::optional<PictureFormat> format_;
    std::vector<BYTE> frame_;
    std::wstring caption_;
    // -1 is the true value of automation booleans, so auto show and visible read as on until a
    // caller sets them.
    LONG style_ = 0, styleEx_ = 0, autoShow_ = -1, windowState_ = 1, backgroundPalette_ = 0, visible_ = -1;
    LONG fullScreen_ = 0, cursorHidden_ = 0;
    // Values that stand alone are atomic and need no lock; those that must change together, such
    // as the rectangles, are under m_InterfaceLock.
    std::atomic<LONG> borderColor_{0};
    std::atomic<OAHWND> owner_{0};
    std::atomic<OAHWND> drain_{0};
    Rect window_rect_{0, 0, 240, 180, false};
    // Both start as defaults and so mean the whole picture.
    Rect source_;
    Rect destination_;
    std::atomic<DWORD> prefs_{0};
    std::atomic<DWORD> mode_{1};
    std::atomic<DWORD> aspect_{VMR_ARMODE_NONE};
};

}  // namespace

// The three creators differ only in kind, class id and name. Each returns null when memory for the
// filter runs out; a failure to make its input pin comes back through phr with a filter that is
// not null.
CUnknown* CreateVideoRenderer(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow)
        VideoRenderer(VideoKind::kVideoRenderer, CLSID_VideoRenderer, L"Video Renderer", outer, phr);
}

CUnknown* CreateVmr7(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow)
        VideoRenderer(VideoKind::kVmr7, CLSID_VideoMixingRenderer, L"Video Mixing Renderer", outer, phr);
}

CUnknown* CreateVmr9(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow)
        VideoRenderer(VideoKind::kVmr9, CLSID_VideoMixingRenderer9, L"Video Mixing Renderer 9", outer, phr);
}

}  // namespace dshow::filters

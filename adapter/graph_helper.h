#pragma once
// CGraphHelper: the DirectShow chores every graph and controller class of the adapter shares, written once:
// the running-object table, kernel-streaming properties, pins by name, category or direction, connecting,
// devices by category, name, device path and channel, renderers, the capture format, the picture's place in
// a window, and the display-mode and video-standard tables. It holds no graph; each operation is given the
// objects it works on. Every graph and controller class has it as a virtual base.

#include <cstdint>
#include <string>

#include "adapter/command_owners.h"
#include "adapter/interface/nuvra_adapter_records.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"
#include "platform/win32/windows.h"

namespace nuvra {

// What COM answers for structured storage, which this platform does not have.
inline constexpr HRESULT kStorageUnavailable = static_cast<HRESULT>(0x800300FE);

// The video renderer kinds of 505.
enum RendererKind : int {
    kNullRenderer = 0,
    kOverlayRenderer = 1,
    kMixingRenderer7 = 2,
    kMixingRenderer9 = 3
};

// Pixel formats of a capture format.
enum PixelFormat : int { kRgb555 = 1, kRgb565 = 2, kRgb24 = 3, kRgb32 = 4, kUyvy = 5, kYuy2 = 6 };

class CGraphHelper : public GraphHelperCommands {
  public:
    CGraphHelper() = default;
    ~CGraphHelper() override = default;
    CGraphHelper(const CGraphHelper&) = delete;
    CGraphHelper& operator=(const CGraphHelper&) = delete;

    virtual HRESULT AddToRot(IUnknown* graph, DWORD* cookie);
    virtual HRESULT RemoveFromRot(DWORD cookie);
    virtual HRESULT SaveGraphFile(IGraphBuilder* graph, const wchar_t* path);
    virtual HRESULT SetKsProperty(IUnknown* object, const GUID& set, DWORD id, void* data, DWORD size);
    virtual HRESULT GetKsProperty(IUnknown* object, const GUID& set, DWORD id, void* data, DWORD* size);
    // Null when there is none.
    virtual com::ComPtr<IPin> FindPin(IBaseFilter* filter, const wchar_t* name);
    virtual com::ComPtr<IPin> FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION direction, int n);
    virtual com::ComPtr<IPin> FindFreePin(IBaseFilter* filter, PIN_DIRECTION direction);
    virtual bool PinHasCategory(IPin* pin, const wchar_t* categoryName);
    // A null name takes the first free pin of that direction.
    virtual HRESULT ConnectPins(IGraphBuilder* graph, IBaseFilter* upstream, const wchar_t* outputName,
                                IBaseFilter* downstream, const wchar_t* inputName, bool directOnly);
    // direction 0 inputs, 1 outputs.
    virtual com::ComPtr<IPin> FindCrossbarPin(IBaseFilter* crossbar, LONG physicalType, int direction,
                                              LONG* index, int occurrence);
    virtual com::ComPtr<IBaseFilter> FindDevice(const GUID& category, bool byClassId, const char* namePrefix,
                                                const char* devicePath, int channel);
    virtual com::ComPtr<IBaseFilter> FindDeviceByName(const GUID& category, bool byClassId,
                                                      const char* namePrefix, int occurrence);
    virtual com::ComPtr<IBaseFilter> FindDeviceByIndex(const GUID& category, int index);
    virtual com::ComPtr<IBaseFilter> FindAudioRenderer(bool directSoundOnly);
    virtual void RemoveDownstream(IGraphBuilder* graph, IBaseFilter* filter, bool removeFilter);
    virtual HRESULT AddVideoRenderer(IGraphBuilder* graph, IBaseFilter* source, const wchar_t* sourcePin,
                                     com::ComPtr<IBaseFilter>* renderer, int kind, int streamCount);
    virtual HRESULT GetVideoSize(int id, NuvraVideoSize* size);
    virtual HRESULT SetCaptureFormat(IAMStreamConfig* config, int pixelFormat, int displayModeId,
                                     bool topDown);
    virtual HRESULT SetRendererAspect(int kind, IBaseFilter* renderer, HWND window, int mode);
    virtual HRESULT UseClockOf(IGraphBuilder* graph, IBaseFilter* filter);
    // The caller frees the format block (FreeMediaType).
    virtual HRESULT GetPinMediaType(IBaseFilter* filter, const wchar_t* pinName, AM_MEDIA_TYPE* type);
    virtual HRESULT StandardToBit(int index, LONG* bit);
    virtual HRESULT BitToStandard(LONG bit, int* index);
    // 816: the display mode whose id the record holds.
    HRESULT GetSizeInfo(void* videoSize) override;

    // The channel-number check of FindDevice: on by default, the create block's row flag in graph classes.
    void SetChannelCheck(bool on) { channelCheck_ = on; }
    bool ChannelCheck() const { return channelCheck_; }

  private:
    // The monikers of a category, each with its property-bag text, in enumeration order; stops when `take`
    // answers true for one and binds it.
    template <class Take>
    com::ComPtr<IBaseFilter> WalkCategory(const GUID& category, const wchar_t* property, Take take);

    bool channelCheck_ = true;
};

// Frees a media type's format block and releases its object; the record itself stays.
void FreeMediaType(AM_MEDIA_TYPE& type);
// A deep copy of `source` into `target` (whose own block the caller freed before).
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE& source);

}  // namespace nuvra

/*
 * Lays down the vtables, enumerations and plain structures that callers share with capture
 * hardware, codecs, stream splitters, video renderers and graph-building helpers. A caller obtains
 * an interface from a filter or one of its pins with QueryInterface, or creates the service
 * object, then works through HRESULTs and out parameters. Structures cross the boundary as raw
 * memory, so field order and width matter as much as method order. Interfaces that look alike
 * still have separate identifiers and can't be cast into each other.
 */
#pragma once
// Interfaces of capture devices, kernel-streaming proxies, encoders, demultiplexers, renderers and the graph
// building services. Declared here so that every side compiles against one set of slot orders.

#include "platform/com/variant.h"
#include "platform/dshow/control.h"

// A property is addressed by its set GUID together with an id, since ids are unique only within a
// set. Instance data narrows the request and is passed apart from the value in propertyData.
struct COM_INTERFACE(IKsPropertySet, IUnknown, "{31EFAC30-515C-11D0-A9AA-00AA0061BE93}") {
    virtual HRESULT Set(REFGUID set, DWORD id, LPVOID instanceData, DWORD instanceLength, LPVOID propertyData,
                        DWORD dataLength) = 0;
    virtual HRESULT Get(REFGUID set, DWORD id, LPVOID instanceData, DWORD instanceLength, LPVOID propertyData,
                        DWORD dataLength, DWORD* returned) = 0;
    // typeSupport receives a bit mask, 1 for readable and 2 for writable, so a property that
    // allows both reports 3.
    virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* typeSupport) = 0;
};

// The property, method or event structure is passed as one block, and its length covers the header
// plus whatever instance data follows it. This differs from IKsPropertySet, which takes the set,
// id and instance data as separate arguments.
struct COM_INTERFACE(IKsControl, IUnknown, "{28F54685-06FD-11D2-B27A-00A0C9223196}") {
    virtual HRESULT KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                               ULONG* returned) = 0;
    virtual HRESULT KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                             ULONG* returned) = 0;
    virtual HRESULT KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength,
                            ULONG* returned) = 0;
};

struct COM_INTERFACE(IKsObject, IUnknown, "{423C13A2-2070-11D0-9EF7-00AA00A216A1}") {
    // Returns the handle directly instead of an HRESULT. It still belongs to the object, so the
    // caller must not close it.
    virtual HANDLE KsGetObjectHandle() = 0;
};

struct COM_INTERFACE(IAMStreamConfig, IUnknown, "{C6E13340-30AC-11D0-A18C-00A0C9118956}") {
    virtual HRESULT SetFormat(AM_MEDIA_TYPE* mt) = 0;
    // The callee allocates the media type; the caller frees its format block and then the
    // structure with the COM task allocator.
    virtual HRESULT GetFormat(AM_MEDIA_TYPE** mt) = 0;
    // Call this before GetStreamCaps: count bounds the index, which runs from 0 to count - 1, and
    // size is the number of bytes the caller must provide for caps.
    virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
    virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) = 0;
};

// Physical connector types of IAMCrossbar.
inline constexpr LONG PhysConn_Video_Tuner = 1;
inline constexpr LONG PhysConn_Video_Composite = 2;
inline constexpr LONG PhysConn_Video_SVideo = 3;
// The numbering jumps from 3 to 12 because these are the platform's own values; closing the gap
// would mislabel connectors.
inline constexpr LONG PhysConn_Video_VideoDecoder = 12;
// Audio connectors start at 0x1000, which separates them from video by value alone: 0x1001 is an
// audio line, while 3 is S-Video.
inline constexpr LONG PhysConn_Audio_Tuner = 0x1000;
inline constexpr LONG PhysConn_Audio_Line = 0x1001;
inline constexpr LONG PhysConn_Audio_AudioDecoder = 0x1009;

// Inputs and outputs are numbered separately from zero, so an index means nothing without its
// direction. The routing methods take the output first, and swapping the two still compiles
// because both are LONG.
struct COM_INTERFACE(IAMCrossbar, IUnknown, "{C6E13380-30AC-11D0-A18C-00A0C9118956}") {
    virtual HRESULT get_PinCounts(LONG* outputCount, LONG* inputCount) = 0;
    // Answers S_OK or S_FALSE, so a test with SUCCEEDED would accept an impossible route as well.
    virtual HRESULT CanRoute(LONG output, LONG input) = 0;
    virtual HRESULT Route(LONG output, LONG input) = 0;
    virtual HRESULT get_IsRoutedTo(LONG output, LONG* input) = 0;
    // isInput picks the numbering that index refers to. related receives the pin that belongs with
    // this one, such as the audio pin of a video input, so that a caller can route both together.
    virtual HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* physicalType) = 0;
};

// The non-default values are single bits because GetAvailableModes returns them combined: a result
// of 3 means TV and FM radio. put_Mode takes one of them.
enum AMTunerModeType {
    AMTUNER_MODE_DEFAULT = 0,
    AMTUNER_MODE_TV = 0x1,
    AMTUNER_MODE_FM_RADIO = 0x2,
    AMTUNER_MODE_AM_RADIO = 0x4,
    AMTUNER_MODE_DSS = 0x8
};
enum AMTunerEventType { AMTUNER_EVENT_CHANGED = 0x1 };
enum TunerInputType { TunerInputCable = 0, TunerInputAntenna = 1 };

// Implemented by the client and called by the tuner, once it has been handed to
// RegisterNotificationCallBack.
struct COM_INTERFACE(IAMTunerNotification, IUnknown, "{211A8760-03AC-11D1-8D13-00AA00BD8339}") {
    virtual HRESULT OnEvent(AMTunerEventType event) = 0;
};

struct COM_INTERFACE(IAMTuner, IUnknown, "{211A8761-03AC-11D1-8D13-00AA00BD8339}") {
    // A subchannel of -1 asks for the default one and -2 for no tuning of that part, so negative
    // values are legitimate here.
    virtual HRESULT put_Channel(LONG channel, LONG videoSubChannel, LONG audioSubChannel) = 0;
    virtual HRESULT get_Channel(LONG* channel, LONG* videoSubChannel, LONG* audioSubChannel) = 0;
    virtual HRESULT ChannelMinMax(LONG* minimum, LONG* maximum) = 0;
    // The code is the international dialling code, such as 1 or 49. It selects the
    // channel-to-frequency table, so the same channel number may land on another frequency after a
    // change.
    virtual HRESULT put_CountryCode(LONG country) = 0;
    virtual HRESULT get_CountryCode(LONG* country) = 0;
    virtual HRESULT put_TuningSpace(LONG space) = 0;
    virtual HRESULT get_TuningSpace(LONG* space) = 0;
    virtual HRESULT Logon(HANDLE user) = 0;
    virtual HRESULT Logout() = 0;
    // Three outcomes share the LONG: 1 for a signal, 0 for none and -1 when the strength can't be
    // determined. A plain non-zero test would take -1 for a signal.
    virtual HRESULT SignalPresent(LONG* strength) = 0;
    virtual HRESULT put_Mode(AMTunerModeType mode) = 0;
    virtual HRESULT get_Mode(AMTunerModeType* mode) = 0;
    virtual HRESULT GetAvailableModes(LONG* modes) = 0;
    virtual HRESULT RegisterNotificationCallBack(IAMTunerNotification* notify, LONG events) = 0;
    virtual HRESULT UnRegisterNotificationCallBack(IAMTunerNotification* notify) = 0;
};

// The three IUnknown slots and the fifteen of IAMTuner come first, so get_AvailableTVFormats sits
// at zero-based slot 18. Adding a method to IAMTuner would shift everything here.
struct COM_INTERFACE(IAMTVTuner, IAMTuner, "{211A8766-03AC-11D1-8D13-00AA00BD8339}") {
    virtual HRESULT get_AvailableTVFormats(LONG* standards) = 0;
    virtual HRESULT get_TVFormat(LONG* standard) = 0;
    // Searches around the channel's nominal frequency and reports in foundSignal whether it found
    // one. StoreAutoTune is the separate step that keeps the fine-tuning results.
    virtual HRESULT AutoTune(LONG channel, LONG* foundSignal) = 0;
    virtual HRESULT StoreAutoTune() = 0;
    virtual HRESULT get_NumInputConnections(LONG* count) = 0;
    // index names one of the inputs counted by get_NumInputConnections, and the type applies to
    // that input alone. put_ConnectInput chooses which input is in use.
    virtual HRESULT put_InputType(LONG index, TunerInputType type) = 0;
    virtual HRESULT get_InputType(LONG index, TunerInputType* type) = 0;
    virtual HRESULT put_ConnectInput(LONG index) = 0;
    virtual HRESULT get_ConnectInput(LONG* index) = 0;
    virtual HRESULT get_VideoFrequency(LONG* frequency) = 0;
    virtual HRESULT get_AudioFrequency(LONG* frequency) = 0;
};

// What the hardware supports and what the current broadcast offers are asked separately, because a
// stereo-capable tuner can be receiving a mono programme.
struct COM_INTERFACE(IAMTVAudio, IUnknown, "{83EC1C30-23D1-11D1-99E6-00A0C9560266}") {
    virtual HRESULT GetHardwareSupportedTVAudioModes(LONG* modes) = 0;
    virtual HRESULT GetAvailableTVAudioModes(LONG* modes) = 0;
    virtual HRESULT get_TVAudioMode(LONG* mode) = 0;
    virtual HRESULT put_TVAudioMode(LONG mode) = 0;
    virtual HRESULT RegisterNotificationCallBack(IAMTunerNotification* notify, LONG events) = 0;
    virtual HRESULT UnRegisterNotificationCallBack(IAMTunerNotification* notify) = 0;
};

struct COM_INTERFACE(IAMAnalogVideoDecoder, IUnknown, "{C6E13350-30AC-11D0-A18C-00A0C9118956}") {
    // Returns a mask of analog standards, one bit each, whereas put_TVFormat selects one. For
    // example 0x11 combines NTSC-M (0x1) with PAL-B (0x10).
    virtual HRESULT get_AvailableTVFormats(LONG* standards) = 0;
    virtual HRESULT put_TVFormat(LONG standard) = 0;
    virtual HRESULT get_TVFormat(LONG* standard) = 0;
    virtual HRESULT get_HorizontalLocked(LONG* locked) = 0;
    virtual HRESULT put_VCRHorizontalLocking(LONG locking) = 0;
    virtual HRESULT get_VCRHorizontalLocking(LONG* locking) = 0;
    virtual HRESULT get_NumberOfLines(LONG* lines) = 0;
    virtual HRESULT put_OutputEnable(LONG enable) = 0;
    virtual HRESULT get_OutputEnable(LONG* enable) = 0;
};

struct COM_INTERFACE(IAMVideoProcAmp, IUnknown, "{C6E13360-30AC-11D0-A18C-00A0C9118956}") {
    // The range belongs to the device, so read it before calling Set. Valid values lie on the step
    // grid: with minimum 0 and step 5, 10 is valid and 12 is not. capsFlags tells whether
    // automatic control, manual control or both are possible.
    virtual HRESULT GetRange(LONG property, LONG* minimum, LONG* maximum, LONG* step, LONG* defaultValue,
                             LONG* capsFlags) = 0;
    virtual HRESULT Set(LONG property, LONG value, LONG flags) = 0;
    virtual HRESULT Get(LONG property, LONG* value, LONG* flags) = 0;
};

// Each setting is identified by a GUID and carried in a VARIANT whose type depends on that
// setting. Clear returned VARIANTs with VariantClear, since they may own memory.
struct COM_INTERFACE(ICodecAPI, IUnknown, "{901DB4C7-31CE-41A2-85DC-8FA0BF41B8DA}") {
    virtual HRESULT IsSupported(const GUID* api) = 0;
    virtual HRESULT IsModifiable(const GUID* api) = 0;
    virtual HRESULT GetParameterRange(const GUID* api, VARIANT* minimum, VARIANT* maximum, VARIANT* step) = 0;
    // The array comes from the COM task allocator: clear each of its count elements first, then
    // free the array itself.
    virtual HRESULT GetParameterValues(const GUID* api, VARIANT** values, ULONG* count) = 0;
    virtual HRESULT GetDefaultValue(const GUID* api, VARIANT* value) = 0;
    virtual HRESULT GetValue(const GUID* api, VARIANT* value) = 0;
    virtual HRESULT SetValue(const GUID* api, VARIANT* value) = 0;
    virtual HRESULT RegisterForEvent(const GUID* api, LONG_PTR userData) = 0;
    virtual HRESULT UnregisterForEvent(const GUID* api) = 0;
    virtual HRESULT SetAllDefaults() = 0;
    // Setting one parameter can alter others, and changed lists the GUIDs of the affected ones.
    // The caller frees that list with the COM task allocator.
    virtual HRESULT SetValueWithNotify(const GUID* api, VARIANT* value, GUID** changed, ULONG* count) = 0;
    virtual HRESULT SetAllDefaultsWithNotify(GUID** changed, ULONG* count) = 0;
    virtual HRESULT GetAllSettings(IStream* stream) = 0;
    virtual HRESULT SetAllSettings(IStream* stream) = 0;
    virtual HRESULT SetAllSettingsWithNotify(IStream* stream, GUID** changed, ULONG* count) = 0;
};

// The seven methods line up with the first seven of ICodecAPI except for the second, which is
// IsAvailable here and IsModifiable there. Neither interface derives from the other, so each needs
// its own QueryInterface.
struct COM_INTERFACE(IEncoderAPI, IUnknown, "{70423839-6ACC-4B23-B079-21DBF08156A5}") {
    virtual HRESULT IsSupported(const GUID* api) = 0;
    virtual HRESULT IsAvailable(const GUID* api) = 0;
    virtual HRESULT GetParameterRange(const GUID* api, VARIANT* minimum, VARIANT* maximum, VARIANT* step) = 0;
    virtual HRESULT GetParameterValues(const GUID* api, VARIANT** values, ULONG* count) = 0;
    virtual HRESULT GetDefaultValue(const GUID* api, VARIANT* value) = 0;
    virtual HRESULT GetValue(const GUID* api, VARIANT* value) = 0;
    virtual HRESULT SetValue(const GUID* api, VARIANT* value) = 0;
};

// Adds no slots; the separate identifier alone lets a caller ask whether an object is a video
// encoder.
struct COM_INTERFACE(IVideoEncoder, IEncoderAPI, "{02997C3B-8E1B-460E-9270-545E0DE9563E}") {};

struct COM_INTERFACE(IMpeg2Demultiplexer, IUnknown, "{436EEE9C-264F-4242-90E1-4E330C107512}") {
    // The name given here is the key by which SetOutputPinMediaType and DeleteOutputPin find the
    // pin later. The returned pin carries a reference for the caller to release.
    virtual HRESULT CreateOutputPin(AM_MEDIA_TYPE* mt, LPWSTR name, IPin** pin) = 0;
    virtual HRESULT SetOutputPinMediaType(LPWSTR name, AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT DeleteOutputPin(LPWSTR name) = 0;
};

inline constexpr DWORD MPEG2_PROGRAM_STREAM_MAP = 0;
inline constexpr DWORD MPEG2_PROGRAM_ELEMENTARY_STREAM = 1;
// One mapping from a program stream to an output pin. The substream value tells apart streams that
// share a stream_id, and iDataOffset skips the bytes before the elementary data. For AC-3 in
// private stream 1, that is stream_id 0xBD, substream 0x80 and offset 4.
struct STREAM_ID_MAP {
    ULONG stream_id;
    DWORD dwMediaSampleContent;
    ULONG ulSubstreamFilterValue;
    int iDataOffset;
};
struct COM_INTERFACE(IEnumStreamIdMap, IUnknown, "{945C1566-6202-46FC-96C7-D87F289C6534}") {
    // Returns S_FALSE when fewer entries than requested remain: asking for 4 with 3 left sets
    // fetched to 3. Those three are still valid, so process them before stopping.
    virtual HRESULT Next(ULONG count, STREAM_ID_MAP* maps, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumStreamIdMap** copy) = 0;
};
// Offered by the demultiplexer's output pins, so the target pin is implied by the object the call
// is made on.
struct COM_INTERFACE(IMPEG2StreamIdMap, IUnknown, "{D0E04C47-25B8-4369-925A-362A01D95444}") {
    virtual HRESULT MapStreamId(ULONG streamId, DWORD content, ULONG substreamFilterValue,
                                int dataOffset) = 0;
    virtual HRESULT UnmapStreamId(ULONG count, ULONG* streamIds) = 0;
    virtual HRESULT EnumStreamIdMap(IEnumStreamIdMap** maps) = 0;
};

enum AM_LINE21_CCLEVEL { AM_L21_CCLEVEL_TC2 = 0 };
enum AM_LINE21_CCSERVICE {
    AM_L21_CCSERVICE_None = 0,
    AM_L21_CCSERVICE_Caption1,
    AM_L21_CCSERVICE_Caption2,
    AM_L21_CCSERVICE_Text1,
    AM_L21_CCSERVICE_Text2,
    AM_L21_CCSERVICE_XDS
};
enum AM_LINE21_CCSTATE { AM_L21_CCSTATE_Off = 0, AM_L21_CCSTATE_On };
enum AM_LINE21_DRAWBGMODE { AM_L21_DRAWBGMODE_Opaque, AM_L21_DRAWBGMODE_Transparent };

struct COM_INTERFACE(IAMLine21Decoder, IUnknown, "{6E8D4A21-310C-11D0-B79A-00AA003767A7}") {
    virtual HRESULT GetDecoderLevel(AM_LINE21_CCLEVEL* level) = 0;
    virtual HRESULT GetCurrentService(AM_LINE21_CCSERVICE* service) = 0;
    virtual HRESULT SetCurrentService(AM_LINE21_CCSERVICE service) = 0;
    virtual HRESULT GetServiceState(AM_LINE21_CCSTATE* state) = 0;
    virtual HRESULT SetServiceState(AM_LINE21_CCSTATE state) = 0;
    virtual HRESULT GetOutputFormat(BITMAPINFOHEADER* format) = 0;
    // Takes a full BITMAPINFO, so colour masks or a palette can follow the header; GetOutputFormat
    // is typed for the header alone.
    virtual HRESULT SetOutputFormat(BITMAPINFO* format) = 0;
    virtual HRESULT GetBackgroundColor(DWORD* color) = 0;
    virtual HRESULT SetBackgroundColor(DWORD color) = 0;
    virtual HRESULT GetRedrawAlways(BOOL* always) = 0;
    virtual HRESULT SetRedrawAlways(BOOL always) = 0;
    virtual HRESULT GetDrawBackgroundMode(AM_LINE21_DRAWBGMODE* mode) = 0;
    virtual HRESULT SetDrawBackgroundMode(AM_LINE21_DRAWBGMODE mode) = 0;
};

// Colour keys and overlay surface controls of the renderers.
struct COLORKEY {
    // Decides which of the following fields count: a palette key uses PaletteIndex, an RGB key the
    // two colour values. Setting both kinds is possible because the values are flags.
    DWORD KeyType;
    DWORD PaletteIndex;
    // The two values bound a range with both ends included, so a single key colour is stored in
    // both.
    DWORD LowColorValue;
    DWORD HighColorValue;
};
struct DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};
struct DDCOLORCONTROL {
    // The caller sets this to the structure's size, 40, before passing it on, for get calls too.
    DWORD dwSize;
    // Marks which of the values below are meaningful. Brightness and gamma together give 0x1 |
    // 0x20 = 0x21.
    DWORD dwFlags;
    LONG lBrightness;
    LONG lContrast;
    LONG lHue;
    LONG lSaturation;
    LONG lSharpness;
    LONG lGamma;
    LONG lColorEnable;
    DWORD dwReserved1;
};
// Ten fields of four bytes make 40. The check stops the build if LONG or DWORD ever has another
// width, which would shift the fields the other side reads.
static_assert(sizeof(DDCOLORCONTROL) == 40);
inline constexpr DWORD DDCOLOR_BRIGHTNESS = 0x1;
inline constexpr DWORD DDCOLOR_GAMMA = 0x20;
enum AM_ASPECT_RATIO_MODE {
    AM_ARMODE_STRETCHED,
    AM_ARMODE_LETTER_BOX,
    AM_ARMODE_CROP,
    AM_ARMODE_STRETCHED_AS_PRIMARY
};
struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};
// Incomplete types are enough here, because the interfaces below handle them by pointer.
struct RGNDATA;
struct IOverlayNotify;

struct COM_INTERFACE(IOverlay, IUnknown, "{56A868A1-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT GetPalette(DWORD* count, PALETTEENTRY** palette) = 0;
    virtual HRESULT SetPalette(DWORD count, PALETTEENTRY* palette) = 0;
    virtual HRESULT GetDefaultColorKey(COLORKEY* key) = 0;
    virtual HRESULT GetColorKey(COLORKEY* key) = 0;
    virtual HRESULT SetColorKey(COLORKEY* key) = 0;
    virtual HRESULT GetWindowHandle(HWND* window) = 0;
    virtual HRESULT GetClipList(RECT* source, RECT* destination, RGNDATA** region) = 0;
    virtual HRESULT GetVideoPosition(RECT* source, RECT* destination) = 0;
    // Unadvise takes no argument, so there is one notification link at a time and no cookie to
    // keep.
    virtual HRESULT Advise(IOverlayNotify* notify, DWORD interests) = 0;
    virtual HRESULT Unadvise() = 0;
};

struct COM_INTERFACE(IMixerPinConfig, IUnknown, "{593CDDE1-0759-11D1-9E69-00C04FD7C15B}") {
    // Coordinates are relative to a space of 10000 by 10000, not pixels: 5000, 0, 10000, 10000
    // places the stream in the right half whatever the window size.
    virtual HRESULT SetRelativePosition(DWORD left, DWORD top, DWORD right, DWORD bottom) = 0;
    virtual HRESULT GetRelativePosition(DWORD* left, DWORD* top, DWORD* right, DWORD* bottom) = 0;
    virtual HRESULT SetZOrder(DWORD z) = 0;
    virtual HRESULT GetZOrder(DWORD* z) = 0;
    virtual HRESULT SetColorKey(COLORKEY* key) = 0;
    virtual HRESULT GetColorKey(COLORKEY* key, DWORD* color) = 0;
    virtual HRESULT SetBlendingParameter(DWORD value) = 0;
    virtual HRESULT GetBlendingParameter(DWORD* value) = 0;
    virtual HRESULT SetAspectRatioMode(AM_ASPECT_RATIO_MODE mode) = 0;
    virtual HRESULT GetAspectRatioMode(AM_ASPECT_RATIO_MODE* mode) = 0;
    virtual HRESULT SetStreamTransparent(BOOL transparent) = 0;
    virtual HRESULT GetStreamTransparent(BOOL* transparent) = 0;
};
struct COM_INTERFACE(IMixerPinConfig2, IMixerPinConfig, "{EBF47182-8764-11D1-9E69-00C04FD7C15B}") {
    virtual HRESULT SetOverlaySurfaceColorControls(DDCOLORCONTROL* controls) = 0;
    virtual HRESULT GetOverlaySurfaceColorControls(DDCOLORCONTROL* controls) = 0;
};

struct IVMRImageCompositor;
struct COM_INTERFACE(IVMRFilterConfig, IUnknown, "{9E5530C5-7034-48B4-BB46-0B8A6EFC8E36}") {
    virtual HRESULT SetImageCompositor(IVMRImageCompositor* compositor) = 0;
    // Loads the mixer, and must come before the filter's input pins are connected.
    // SetRenderingMode has the same ordering rule.
    virtual HRESULT SetNumberOfStreams(DWORD count) = 0;
    virtual HRESULT GetNumberOfStreams(DWORD* count) = 0;
    virtual HRESULT SetRenderingPrefs(DWORD prefs) = 0;
    virtual HRESULT GetRenderingPrefs(DWORD* prefs) = 0;
    virtual HRESULT SetRenderingMode(DWORD mode) = 0;
    virtual HRESULT GetRenderingMode(DWORD* mode) = 0;
};
struct IVMRImageCompositor9;
// Has the same shape as IVMRFilterConfig but belongs to the Direct3D 9 renderer, with its own
// identifier and its own compositor type. Keep the two apart in calling code.
struct COM_INTERFACE(IVMRFilterConfig9, IUnknown, "{5A804648-4F66-4867-9C43-4F5C822CF1B8}") {
    virtual HRESULT SetImageCompositor(IVMRImageCompositor9* compositor) = 0;
    virtual HRESULT SetNumberOfStreams(DWORD count) = 0;
    virtual HRESULT GetNumberOfStreams(DWORD* count) = 0;
    virtual HRESULT SetRenderingPrefs(DWORD prefs) = 0;
    virtual HRESULT GetRenderingPrefs(DWORD* prefs) = 0;
    virtual HRESULT SetRenderingMode(DWORD mode) = 0;
    virtual HRESULT GetRenderingMode(DWORD* mode) = 0;
};
// Not interchangeable with AM_ASPECT_RATIO_MODE: 1 means letter box in both, but cropping and the
// other modes have no counterpart here.
inline constexpr DWORD VMR_ARMODE_NONE = 0;
inline constexpr DWORD VMR_ARMODE_LETTER_BOX = 1;
struct COM_INTERFACE(IVMRAspectRatioControl, IUnknown, "{EDE80B5C-BAD6-4623-B537-65586C9F8DFD}") {
    virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
    virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
};
struct COM_INTERFACE(IVMRAspectRatioControl9, IUnknown, "{00D96C29-BBDE-4EFC-9901-BB5036392146}") {
    virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
    virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
};
struct COM_INTERFACE(IVMRVideoStreamControl, IUnknown, "{058D1F11-2A54-4BEF-BD54-DF706626B727}") {
    virtual HRESULT SetColorKey(DDCOLORKEY* key) = 0;
    virtual HRESULT GetColorKey(DDCOLORKEY* key) = 0;
    virtual HRESULT SetStreamActiveState(BOOL active) = 0;
    virtual HRESULT GetStreamActiveState(BOOL* active) = 0;
};

struct IAMCopyCaptureFileProgress;
struct COM_INTERFACE(ICaptureGraphBuilder2, IUnknown, "{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}") {
    // Call this first when the application owns the graph, so that the later calls build in that
    // graph.
    virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
    virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
    virtual HRESULT SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** mux,
                                      IFileSinkFilter** sink) = 0;
    virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                                  void** object) = 0;
    // A null compressor connects the source without one, and a null renderer asks for a default.
    // Intermediate filters are added as needed, so the graph may hold more filters afterwards than
    // were passed in.
    virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                 IBaseFilter* compressor, IBaseFilter* renderer) = 0;
    // Start and stop are passed by pointer so that each can be left out. The cookies come back
    // with the matching events and let the caller tell which request took effect.
    virtual HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter,
                                  REFERENCE_TIME* start, REFERENCE_TIME* stop, WORD startCookie,
                                  WORD stopCookie) = 0;
    virtual HRESULT AllocCapFile(LPCOLESTR file, DWORDLONG size) = 0;
    virtual HRESULT CopyCaptureFile(LPOLESTR oldFile, LPOLESTR newFile, int allowEscAbort,
                                    IAMCopyCaptureFileProgress* callback) = 0;
    virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                            BOOL unconnected, int index, IPin** pin) = 0;
};

struct COM_INTERFACE(ICreateDevEnum, IUnknown, "{29840822-5B84-11D0-BD3B-00A0C911CE86}") {
    // An empty category yields S_FALSE and a null enumerator. Compare with S_OK before using
    // monikers, since SUCCEEDED lets the null pointer through.
    virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD flags) = 0;
};

struct COM_INTERFACE(IFilterMapper2, IUnknown, "{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}") {
    virtual HRESULT CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) = 0;
    virtual HRESULT UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) = 0;
    virtual HRESULT RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                                   LPCOLESTR instance, const REGFILTER2* data) = 0;
    // The type arrays hold pairs of major type and subtype, and the counts are numbers of pairs:
    // an inputTypeCount of 2 means four GUIDs. Passing the number of GUIDs instead would make the
    // callee read past the end.
    virtual HRESULT EnumMatchingFilters(IEnumMoniker** result, DWORD flags, BOOL exactMatch, DWORD minMerit,
                                        BOOL inputNeeded, DWORD inputTypeCount, const GUID* inputTypes,
                                        const REGPINMEDIUM* inputMedium, const CLSID* inputCategory,
                                        BOOL render, BOOL outputNeeded, DWORD outputTypeCount,
                                        const GUID* outputTypes, const REGPINMEDIUM* outputMedium,
                                        const CLSID* outputCategory) = 0;
};

struct COM_INTERFACE(IDMOWrapperFilter, IUnknown, "{52D6F586-9F0F-4824-8FC8-E32CA04930C2}") {
    // Call once, right after creating the wrapper and before it joins a graph, because until then
    // it hosts no media object and has no pins to offer.
    virtual HRESULT Init(REFCLSID dmo, REFCLSID category) = 0;
};

struct COM_INTERFACE(IConfigAviMux, IUnknown, "{5ACD3AA0-F482-11CE-8B67-00AA00A3F1A6}") {
    // The other streams are adjusted to keep pace with this one, which is usually the audio.
    virtual HRESULT SetMasterStream(LONG stream) = 0;
    virtual HRESULT GetMasterStream(LONG* stream) = 0;
    virtual HRESULT SetOutputCompatibilityIndex(BOOL oldIndex) = 0;
    virtual HRESULT GetOutputCompatibilityIndex(BOOL* oldIndex) = 0;
};

enum InterleavingMode { INTERLEAVE_NONE, INTERLEAVE_CAPTURE, INTERLEAVE_FULL, INTERLEAVE_NONE_BUFFERED };
struct COM_INTERFACE(IConfigInterleaving, IUnknown, "{BEE3D220-157B-11D0-BD23-00A0C911CE86}") {
    virtual HRESULT put_Mode(InterleavingMode mode) = 0;
    virtual HRESULT get_Mode(InterleavingMode* mode) = 0;
    // Both times are in 100-nanosecond units, so half a second of interleaving is 5,000,000.
    virtual HRESULT put_Interleaving(const REFERENCE_TIME* leaving, const REFERENCE_TIME* preroll) = 0;
    virtual HRESULT get_Interleaving(REFERENCE_TIME* leaving, REFERENCE_TIME* preroll) = 0;
};

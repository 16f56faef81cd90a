/*
 * Declares the COM interfaces and constants a client needs to build a media profile and hand it to
 * the ASF writer filter. A client creates the profile manager with the function at the end, then
 * takes an empty or loaded profile from it and fills that with stream configurations, which can be
 * made by the profile or enumerated from the codecs. A configuration is queried for its media
 * properties and property vault, edited, and then added to the profile. The finished profile goes
 * to the filter. Calls go through vtables, so the order of methods and the base of each interface
 * are part of the binary contract.
 */
#pragma once
// The Windows Media Format runtime as its clients see it: the profile manager with its codec information,
// profiles and their stream configurations, and the ASF writer filter's configuration and writer services.
// Interface ids, operation order and values are the published ones; the profile manager's class id is this
// platform's, and WMCreateProfileManager creates it through COM.

#include "platform/com/runtime.h"
#include "platform/dshow/dshow.h"

using QWORD = uint64_t;
using WM_MEDIA_TYPE = AM_MEDIA_TYPE;  // the same record

// The major version sits in the high word, so 0x00090000 >> 16 gives 9 and the values compare in
// release order. The fixed DWORD base keeps the size callers expect when a pointer to one is
// passed as an out parameter.
enum WMT_VERSION : DWORD {
    WMT_VER_4_0 = 0x00040000,
    WMT_VER_7_0 = 0x00070000,
    WMT_VER_8_0 = 0x00080000,
    WMT_VER_9_0 = 0x00090000,
};

// Tells how the untyped BYTE buffer of a property call is to be read. A BOOL value takes four
// bytes, like the Win32 type, and the size that goes with a string counts bytes, not characters.
enum WMT_ATTR_DATATYPE : DWORD {
    WMT_TYPE_DWORD = 0,
    WMT_TYPE_STRING = 1,
    WMT_TYPE_BINARY = 2,
    WMT_TYPE_BOOL = 3,
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5,
    WMT_TYPE_GUID = 6,
};

// These are failure codes of one facility: the top bit is set, so FAILED holds, and bits 16 to 28
// give 0x00D. Written as unsigned literals they exceed a signed 32-bit HRESULT, hence the
// conversion.
inline constexpr HRESULT NS_E_UNSUPPORTED_PROPERTY = Hresult(0xC00D0BCD);
inline constexpr HRESULT NS_E_INVALID_REQUEST = Hresult(0xC00D002B);
inline constexpr HRESULT ASF_E_BUFFERTOOSMALL = Hresult(0xC00D07D1);

// Plain aliases of the DirectShow ids, so a media type filled for a filter pin compares equal here
// and needs no translation.
inline constexpr GUID WMMEDIATYPE_Video = MEDIATYPE_Video;
inline constexpr GUID WMMEDIATYPE_Audio = MEDIATYPE_Audio;
inline constexpr GUID WMFORMAT_VideoInfo = FORMAT_VideoInfo;
inline constexpr GUID WMFORMAT_WaveFormatEx = FORMAT_WaveFormatEx;

// Codec and stream property names.
inline constexpr const wchar_t* g_wszVBREnabled = L"_VBRENABLED";
inline constexpr const wchar_t* g_wszVBRQuality = L"_VBRQUALITY";
inline constexpr const wchar_t* g_wszVBRBitrateMax = L"_RMAX";
inline constexpr const wchar_t* g_wszVBRBufferWindowMax = L"_BMAX";
// Used together with g_wszVBREnabled as an enumeration setting: with VBR on, one pass lists the
// quality-based formats and two passes the bitrate-based ones.
inline constexpr const wchar_t* g_wszNumPasses = L"_PASSESUSED";
inline constexpr const wchar_t* g_wszIsVBRSupported = L"_ISVBRSUPPORTED";

// Declared ahead because the interfaces below pass pointers to them. IWMMutualExclusion stays
// incomplete in this header, so it can be handed around here but not called.
struct IWMProfile;
struct IWMStreamConfig;
struct IWMMutualExclusion;

// Reached by querying a stream configuration. Reading the type takes two calls, one for the size
// and one with a buffer of that size. The format block lies in the same buffer, so it goes away
// with the buffer and must not be freed on its own.
struct COM_INTERFACE(IWMMediaProps, IUnknown, "{96406BCE-2B2B-11D3-B36B-00C04F6108FF}") {
    virtual HRESULT GetType(GUID* type) = 0;
    // Without a record, the size one needs: the record and its format block right behind it.
    virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
    virtual HRESULT SetMediaType(WM_MEDIA_TYPE* type) = 0;
};

struct COM_INTERFACE(IWMVideoMediaProps, IWMMediaProps, "{96406BCF-2B2B-11D3-B36B-00C04F6108FF}") {
    // A key frame at least every 8 seconds is 80,000,000 in these units.
    virtual HRESULT GetMaxKeyFrameSpacing(LONGLONG* time) = 0;  // 100 ns units
    virtual HRESULT SetMaxKeyFrameSpacing(LONGLONG time) = 0;
    virtual HRESULT GetQuality(DWORD* quality) = 0;  // 0..100
    virtual HRESULT SetQuality(DWORD quality) = 0;
};

struct COM_INTERFACE(IWMStreamConfig, IUnknown, "{96406BDC-2B2B-11D3-B36B-00C04F6108FF}") {
    virtual HRESULT GetStreamType(GUID* type) = 0;
    virtual HRESULT GetStreamNumber(WORD* number) = 0;
    virtual HRESULT SetStreamNumber(WORD number) = 0;
    // The length is in and out and counts characters with the terminator: ask with a null name
    // first, then allocate and call again. The connection name works the same way.
    virtual HRESULT GetStreamName(WCHAR* name, WORD* length) = 0;
    virtual HRESULT SetStreamName(WCHAR* name) = 0;
    virtual HRESULT GetConnectionName(WCHAR* name, WORD* length) = 0;
    virtual HRESULT SetConnectionName(WCHAR* name) = 0;
    // Bits, whereas a wave format states its average rate in bytes: 8,000 bytes per second there
    // is 64,000 here.
    virtual HRESULT GetBitrate(DWORD* bitsPerSecond) = 0;
    virtual HRESULT SetBitrate(DWORD bitsPerSecond) = 0;
    // Together with the bitrate this sets how much data may be buffered: 3,000 ms at 1,000,000
    // bits per second is 375,000 bytes.
    virtual HRESULT GetBufferWindow(DWORD* milliseconds) = 0;
    virtual HRESULT SetBufferWindow(DWORD milliseconds) = 0;
};

// Later versions derive from earlier ones and add their methods at the end, so the first slots
// stay the same. A client still has to query for the newer id, since an object may offer only the
// older interface.
struct COM_INTERFACE(IWMStreamConfig2, IWMStreamConfig, "{7688D8CB-FC0D-43BD-9459-5A8DEC200CFA}") {
    virtual HRESULT GetTransportType(DWORD* type) = 0;
    virtual HRESULT SetTransportType(DWORD type) = 0;
    // A size of 0xFFFF announces an extension whose length varies from sample to sample.
    virtual HRESULT AddDataUnitExtension(GUID system, WORD size, BYTE* info, DWORD infoSize) = 0;
    virtual HRESULT GetDataUnitExtensionCount(WORD* count) = 0;
    virtual HRESULT GetDataUnitExtension(WORD index, GUID* system, WORD* size, BYTE* info,
                                         DWORD* infoSize) = 0;
    virtual HRESULT RemoveAllDataUnitExtensions() = 0;
};

struct COM_INTERFACE(IWMStreamConfig3, IWMStreamConfig2, "{CB164104-3AA9-45A7-9AC9-4DAEE131D6E1}") {
    virtual HRESULT GetLanguage(WCHAR* language, WORD* length) = 0;
    virtual HRESULT SetLanguage(LPWSTR language) = 0;  // an RFC 1766 tag
};

// Also reached by querying a stream configuration; it carries settings such as the VBR names
// above, which have no method of their own.
struct COM_INTERFACE(IWMPropertyVault, IUnknown, "{72995A79-5090-42A4-9C8C-D9D0B6D34BE5}") {
    virtual HRESULT GetPropertyCount(DWORD* count) = 0;
    virtual HRESULT GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                      DWORD* size) = 0;
    virtual HRESULT SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, BYTE* value, DWORD size) = 0;
    // Two separate in-and-out sizes: the name's is in characters, the value's in bytes.
    virtual HRESULT GetPropertyByIndex(DWORD index, LPWSTR name, DWORD* nameLength, WMT_ATTR_DATATYPE* type,
                                       BYTE* value, DWORD* size) = 0;
    virtual HRESULT CopyPropertiesFrom(IWMPropertyVault* from) = 0;
    virtual HRESULT Clear() = 0;
};

struct COM_INTERFACE(IWMProfile, IUnknown, "{96406BDB-2B2B-11D3-B36B-00C04F6108FF}") {
    virtual HRESULT GetVersion(WMT_VERSION* version) = 0;
    virtual HRESULT GetName(WCHAR* name, DWORD* length) = 0;
    virtual HRESULT SetName(const WCHAR* name) = 0;
    virtual HRESULT GetDescription(WCHAR* description, DWORD* length) = 0;
    virtual HRESULT SetDescription(const WCHAR* description) = 0;
    virtual HRESULT GetStreamCount(DWORD* count) = 0;
    // The index is a position from 0 to count - 1, while GetStreamByNumber takes the number the
    // configuration itself carries. Positions don't survive a removal, numbers do.
    virtual HRESULT GetStream(DWORD index, IWMStreamConfig** config) = 0;
    virtual HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** config) = 0;
    virtual HRESULT RemoveStream(IWMStreamConfig* config) = 0;
    virtual HRESULT RemoveStreamByNumber(WORD number) = 0;
    // The profile keeps a copy of the configuration.
    virtual HRESULT AddStream(IWMStreamConfig* config) = 0;
    // Since the profile holds copies, editing a configuration taken from it changes nothing there
    // until it comes back through this call, which finds its stream by number.
    virtual HRESULT ReconfigStream(IWMStreamConfig* config) = 0;
    // Only makes the object; the stream joins the profile with AddStream, after it has been
    // configured.
    virtual HRESULT CreateNewStream(REFGUID type, IWMStreamConfig** config) = 0;
    virtual HRESULT GetMutualExclusionCount(DWORD* count) = 0;
    virtual HRESULT GetMutualExclusion(DWORD index, IWMMutualExclusion** exclusion) = 0;
    virtual HRESULT RemoveMutualExclusion(IWMMutualExclusion* exclusion) = 0;
    virtual HRESULT AddMutualExclusion(IWMMutualExclusion* exclusion) = 0;
    virtual HRESULT CreateNewMutualExclusion(IWMMutualExclusion** exclusion) = 0;
};

struct COM_INTERFACE(IWMProfileManager, IUnknown, "{D16679F2-6CA0-472D-8D31-2F5D55AEE155}") {
    virtual HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) = 0;
    virtual HRESULT LoadProfileByID(REFGUID id, IWMProfile** profile) = 0;
    virtual HRESULT LoadProfileByData(const WCHAR* data, IWMProfile** profile) = 0;
    // Writes the profile as text that LoadProfileByData reads back. Call once without a buffer to
    // learn the length.
    virtual HRESULT SaveProfile(IWMProfile* profile, WCHAR* data, DWORD* length) = 0;
    virtual HRESULT GetSystemProfileCount(DWORD* count) = 0;
    virtual HRESULT LoadSystemProfile(DWORD index, IWMProfile** profile) = 0;
};

// Reached by querying the profile manager. Formats are addressed by media type, codec index and
// format index, each index starting at zero.
struct COM_INTERFACE(IWMCodecInfo, IUnknown, "{A970F41E-34DE-4A98-B3BA-E4B3CA7528F0}") {
    virtual HRESULT GetCodecInfoCount(REFGUID type, DWORD* codecs) = 0;
    virtual HRESULT GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* formats) = 0;
    virtual HRESULT GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) = 0;
};

struct COM_INTERFACE(IWMCodecInfo2, IWMCodecInfo, "{AA65E273-B686-4056-91EC-DD768D4DF710}") {
    virtual HRESULT GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) = 0;
    virtual HRESULT GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config,
                                       WCHAR* description, DWORD* length) = 0;
};

struct COM_INTERFACE(IWMCodecInfo3, IWMCodecInfo2, "{7E51F487-4D93-4F98-8AB4-27D0565ADC51}") {
    virtual HRESULT GetCodecFormatProp(REFGUID type, DWORD codec, DWORD format, const WCHAR* name,
                                       WMT_ATTR_DATATYPE* valueType, BYTE* value, DWORD* size) = 0;
    virtual HRESULT GetCodecProp(REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE* valueType,
                                 BYTE* value, DWORD* size) = 0;
    // Changes which formats the codec lists, so set it before counting or fetching them; format
    // indices found earlier may then mean something else.
    virtual HRESULT SetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                               WMT_ATTR_DATATYPE valueType, const BYTE* value,
                                               DWORD size) = 0;
    virtual HRESULT GetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                               WMT_ATTR_DATATYPE* valueType, BYTE* value, DWORD* size) = 0;
};

// ---- The ASF writer filter ----

inline constexpr CLSID CLSID_WMAsfWriter = com::GuidLiteral("{7C23220E-55BB-11D3-8B16-00C04FB6BD3D}");

// A new profile changes the filter's input pins, so configure it before connecting anything
// upstream.
struct COM_INTERFACE(IConfigAsfWriter, IUnknown, "{45086030-F7E4-486A-B504-826BB5792A3B}") {
    virtual HRESULT ConfigureFilterUsingProfileId(DWORD id) = 0;
    virtual HRESULT GetCurrentProfileId(DWORD* id) = 0;
    virtual HRESULT ConfigureFilterUsingProfileGuid(REFGUID profile) = 0;
    virtual HRESULT GetCurrentProfileGuid(GUID* profile) = 0;
    // The writer's inputs follow the profile's streams: "Video Input 01", "Audio Input 01", ...
    virtual HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) = 0;
    virtual HRESULT GetCurrentProfile(IWMProfile** profile) = 0;
    // With the index on, the finished file can be seeked by time; choose before the graph runs.
    virtual HRESULT SetIndexMode(BOOL index) = 0;
    virtual HRESULT GetIndexMode(BOOL* index) = 0;
};

struct IWMWriterSink;
struct WM_WRITER_STATISTICS;

// What the ASF writer's service provider gives for IWMWriterAdvanced and IWMWriterAdvanced2.
struct COM_INTERFACE(IWMWriterAdvanced, IUnknown, "{96406BE3-2B2B-11D3-B36B-00C04F6108FF}") {
    virtual HRESULT GetSinkCount(DWORD* sinks) = 0;
    virtual HRESULT GetSink(DWORD index, IWMWriterSink** sink) = 0;
    virtual HRESULT AddSink(IWMWriterSink* sink) = 0;
    virtual HRESULT RemoveSink(IWMWriterSink* sink) = 0;
    virtual HRESULT RemoveAllSinks() = 0;
    virtual HRESULT SetLiveSource(BOOL live) = 0;
    virtual HRESULT IsRealTime(BOOL* realTime) = 0;
    // The stream time written so far, in 100 ns units.
    virtual HRESULT GetWriterTime(QWORD* time) = 0;
    virtual HRESULT GetStatistics(WORD stream, WM_WRITER_STATISTICS* statistics) = 0;
    virtual HRESULT SetSyncTolerance(DWORD milliseconds) = 0;
    virtual HRESULT GetSyncTolerance(DWORD* milliseconds) = 0;
};

struct COM_INTERFACE(IWMWriterAdvanced2, IWMWriterAdvanced, "{962DC1EC-C046-4DB8-9CC7-26CEAE500817}") {
    // The value's size is a WORD here, not the DWORD of the other property calls, so the variable
    // behind the pointer must match. Inputs are numbered separately from streams.
    virtual HRESULT GetInputSetting(DWORD input, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                    WORD* size) = 0;
    virtual HRESULT SetInputSetting(DWORD input, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value,
                                    WORD size) = 0;
};

// ---- Creating the profile manager ----

inline constexpr CLSID CLSID_WMProfileManager = com::GuidLiteral("{7C3E5A40-9B2D-4F61-8E47-2A6D0C1B5F21}");

// The out pointer is cleared before anything can fail, so after an error the caller holds null. On
// success the caller owns one reference and must release it.
inline HRESULT WMCreateProfileManager(IWMProfileManager** manager) {
    if (!manager) {
        return E_POINTER;
    }
    *manager = nullptr;
    // Needs COM initialised on the calling thread. COM's own error comes back unchanged.
    return CoCreateInstance(CLSID_WMProfileManager, nullptr, CLSCTX_INPROC_SERVER, IID_IWMProfileManager,
                            reinterpret_cast<void**>(manager));
}

// The classes the runtime serves, with the setup data of the system filters that the mapper matches on.

#include "platform/dshow/base/allocator.h"
#include "platform/dshow/filters/system_filters.h"
#include "platform/dshow/graph/filter_graph.h"
#include "platform/dshow/graph/system_clock.h"
#include "platform/dshow/system/capture_graph_builder.h"
#include "platform/dshow/system/device_enumerator.h"
#include "platform/dshow/system/filter_mapper.h"

namespace {

using namespace dshow::filters;

// Fills REGFILTERPINS by position, so it must follow that struct's field order; bZero and bMany
// are FALSE and no peer pin is named. strName is a non-const pointer, hence the cast, but it
// refers to a string literal and must not be written through. The types argument must be a real
// array, since std::size does not compile on a pointer.
#define PIN(name, rendered, output, types) \
    { const_cast<LPWSTR>(name), rendered, output, FALSE, FALSE, &GUID_NULL, nullptr, std::size(types), types }

// GUID_NULL is the wildcard of the mapper. With both halves open this single entry fits whatever
// media type is asked for.
const REGPINTYPES kAny[] = {{&GUID_NULL, &GUID_NULL}};
const REGPINTYPES kPcm[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const REGPINTYPES kVideo[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const REGPINTYPES kMpeg2[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
// The entries are alternatives: a pin with this list fits RGB32, RGB24, YUY2 or UYVY, while a
// compressed video subtype finds no match.
const REGPINTYPES kUncompressed[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
                                     {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
                                     {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
                                     {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY}};
const REGPINTYPES kAvi[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
const REGPINTYPES kMpeg1[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
// Video and audio, each with an open subtype, so one output description can stand for either kind
// of elementary stream a splitter delivers.
const REGPINTYPES kMpegOut[] = {{&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL}};
// Unlike kMpegOut, audio is limited to PCM here; video may still have any subtype.
const REGPINTYPES kAviMuxIn[] = {{&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const REGPINTYPES kLine21[] = {{&MEDIATYPE_AUXLine21Data, &GUID_NULL}};
const REGPINTYPES kVbi[] = {{&MEDIATYPE_VBI, &GUID_NULL}};

// The two flags after the name are rendered and output, in that order, so FALSE, TRUE marks an
// output pin. Both tee filters share this array.
REGFILTERPINS kTeePins[] = {PIN(L"Input", FALSE, FALSE, kAny), PIN(L"Output", FALSE, TRUE, kAny)};
// TRUE, FALSE marks an input whose data ends in the filter, which is how the mapper recognises a
// renderer when one is asked for.
REGFILTERPINS kRenderAny[] = {PIN(L"In", TRUE, FALSE, kAny)};
REGFILTERPINS kRenderPcm[] = {PIN(L"Audio Input pin (rendered)", TRUE, FALSE, kPcm)};
// Shared by the plain video renderer and both mixing renderers, so a change to the type list
// alters the matching of all three.
REGFILTERPINS kRenderVideo[] = {PIN(L"Input", TRUE, FALSE, kUncompressed)};
const REGPINTYPES kStream[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
REGFILTERPINS kSourcePins[] = {PIN(L"Output", FALSE, TRUE, kStream)};
REGFILTERPINS kAcmPins[] = {PIN(L"Input", FALSE, FALSE, kPcm), PIN(L"Output", FALSE, TRUE, kPcm)};
// The input carries the same four uncompressed types as the video renderers, while the output
// leaves the video subtype open.
REGFILTERPINS kAviDecPins[] = {PIN(L"XForm In", FALSE, FALSE, kUncompressed),
                               PIN(L"XForm Out", FALSE, TRUE, kVideo)};
REGFILTERPINS kMixerPins[] = {PIN(L"Input0", FALSE, FALSE, kVideo), PIN(L"Output", FALSE, TRUE, kVideo)};
REGFILTERPINS kLine21Pins[] = {PIN(L"XForm In", FALSE, FALSE, kLine21),
                               PIN(L"XForm Out", FALSE, TRUE, kVideo)};
REGFILTERPINS kWstPins[] = {PIN(L"XForm In", FALSE, FALSE, kVbi), PIN(L"XForm Out", FALSE, TRUE, kVideo)};
// A single output entry describes the streams as a kind; with kMpegOut it matches video as well as
// audio.
REGFILTERPINS kAviSplitterPins[] = {PIN(L"input pin", FALSE, FALSE, kAvi),
                                    PIN(L"Stream 00", FALSE, TRUE, kMpegOut)};
REGFILTERPINS kMpeg1SplitterPins[] = {PIN(L"Input", FALSE, FALSE, kMpeg1),
                                      PIN(L"Output", FALSE, TRUE, kMpegOut)};
REGFILTERPINS kMpeg2SplitterPins[] = {PIN(L"Input", FALSE, FALSE, kMpeg2),
                                      PIN(L"Output", FALSE, TRUE, kMpegOut)};
// The reverse of the splitter: elementary streams go in and the AVI stream type, kAvi, is on the
// output side.
REGFILTERPINS kAviMuxPins[] = {PIN(L"Input 01", FALSE, FALSE, kAviMuxIn), PIN(L"AVI Out", FALSE, TRUE, kAvi)};
REGFILTERPINS kDmoPins[] = {PIN(L"in0", FALSE, FALSE, kAny), PIN(L"out0", FALSE, TRUE, kAny)};
// Only the input is described, so std::size yields one pin and a mapper search by output type has
// nothing to match for this filter.
REGFILTERPINS kDemuxPins[] = {PIN(L"MPEG-2 Stream", FALSE, FALSE, kMpeg2)};

#undef PIN

// Follows the field order of AMOVIESETUP_FILTER. The record stores addresses, not copies, so the
// class id and the pin array must have static storage; a temporary array would leave it dangling.
#define SETUP(name, clsid, merit, pins)           \
    const AMOVIESETUP_FILTER name {               \
        &clsid, L"", merit, std::size(pins), pins \
    }

// Automatic graph building considers only filters with a merit above MERIT_DO_NOT_USE. Filters
// registered at that value enter a graph when a program creates and adds them itself.
SETUP(kSmartTee, CLSID_SmartTee, MERIT_DO_NOT_USE, kTeePins);
SETUP(kInfTee, CLSID_InfTee, MERIT_DO_NOT_USE, kTeePins);
SETUP(kNullRenderer, CLSID_NullRenderer, MERIT_DO_NOT_USE, kRenderAny);
SETUP(kFileWriter, CLSID_FileWriter, MERIT_DO_NOT_USE, kRenderAny);
SETUP(kDump, CLSID_Dump, MERIT_DO_NOT_USE, kRenderAny);
// 0x400000 lies between MERIT_DO_NOT_USE and MERIT_NORMAL, so the filter remains a candidate but
// ranks behind the normal ones.
SETUP(kAsyncReader, CLSID_AsyncReader, MERIT_UNLIKELY, kSourcePins);
SETUP(kAcm, CLSID_ACMWrapper, MERIT_NORMAL, kAcmPins);
// Both audio renderers accept the same PCM pin, so merit alone orders them: 0x800000 here against
// 0x7FFFFF for kWaveOut puts this one first.
SETUP(kDSound, CLSID_DSoundRender, MERIT_PREFERRED, kRenderPcm);
SETUP(kWaveOut, CLSID_AudioRender, MERIT_PREFERRED - 1, kRenderPcm);
SETUP(kVideoRenderer, CLSID_VideoRenderer, MERIT_PREFERRED - 1, kRenderVideo);
// Ranks one step above kVideoRenderer, which has the same pins. kVmr9 matches them too, but its
// merit keeps it out of automatic choice.
SETUP(kVmr7, CLSID_VideoMixingRenderer, MERIT_PREFERRED, kRenderVideo);
SETUP(kVmr9, CLSID_VideoMixingRenderer9, MERIT_DO_NOT_USE, kRenderVideo);
SETUP(kOverlayMixer, CLSID_OverlayMixer, MERIT_DO_NOT_USE, kMixerPins);
SETUP(kLine21Setup, CLSID_Line21Decoder, MERIT_NORMAL, kLine21Pins);
SETUP(kWst, CLSID_WSTDecoder, MERIT_NORMAL, kWstPins);
SETUP(kAviDec, CLSID_AVIDec, MERIT_NORMAL, kAviDecPins);
SETUP(kDemux, CLSID_MPEG2Demultiplexer, MERIT_DO_NOT_USE, kDemuxPins);
SETUP(kAviSplitter, CLSID_AviSplitter, MERIT_NORMAL, kAviSplitterPins);
SETUP(kMpeg1Splitter, CLSID_MPEG1Splitter, MERIT_NORMAL, kMpeg1SplitterPins);
SETUP(kMpeg2Splitter, CLSID_MPEG2Splitter, MERIT_NORMAL, kMpeg2SplitterPins);
SETUP(kAviMux, CLSID_AviDest, MERIT_DO_NOT_USE, kAviMuxPins);
SETUP(kDmoWrapper, CLSID_DMOWrapperFilter, MERIT_DO_NOT_USE, kDmoPins);

#undef SETUP

}  // namespace

// Each row gives a display name, class id, creator, initialisation routine (null throughout) and
// setup record. The first six rows are runtime services without setup data, so they carry nothing
// for the mapper; the others point to a SETUP record above. A row and its record must name the
// same class id, or the class would be registered with another filter's pins and merit.
CFactoryTemplate g_Templates[] = {
    {L"Filter Graph", &CLSID_FilterGraph, &CFilterGraph::CreateInstance, nullptr, nullptr},
    {L"System Clock", &CLSID_SystemClock, &CSystemClock::CreateInstance, nullptr, nullptr},
    {L"Memory Allocator", &CLSID_MemoryAllocator, &CMemAllocator::CreateInstance, nullptr, nullptr},
    {L"Capture Graph Builder 2", &CLSID_CaptureGraphBuilder2, &CCaptureGraphBuilder2::CreateInstance, nullptr,
     nullptr},
    {L"System Device Enumerator", &CLSID_SystemDeviceEnum, &CSystemDeviceEnum::CreateInstance, nullptr,
     nullptr},
    {L"Filter Mapper2", &CLSID_FilterMapper2, &CFilterMapper2::CreateInstance, nullptr, nullptr},
    {L"Smart Tee", &CLSID_SmartTee, &CreateSmartTee, nullptr, &kSmartTee},
    {L"Infinite Pin Tee Filter", &CLSID_InfTee, &CreateInfTee, nullptr, &kInfTee},
    {L"Null Renderer", &CLSID_NullRenderer, &CreateNullRenderer, nullptr, &kNullRenderer},
    {L"File writer", &CLSID_FileWriter, &CreateFileWriter, nullptr, &kFileWriter},
    {L"Dump", &CLSID_Dump, &CreateFileDump, nullptr, &kDump},
    {L"File Source (Async.)", &CLSID_AsyncReader, &CreateAsyncReader, nullptr, &kAsyncReader},
    {L"ACM Wrapper", &CLSID_ACMWrapper, &CreateAcmWrapper, nullptr, &kAcm},
    {L"DirectSound Audio Renderer", &CLSID_DSoundRender, &CreateDSoundRenderer, nullptr, &kDSound},
    {L"Audio Renderer", &CLSID_AudioRender, &CreateWaveOutRenderer, nullptr, &kWaveOut},
    {L"Video Renderer", &CLSID_VideoRenderer, &CreateVideoRenderer, nullptr, &kVideoRenderer},
    {L"Video Mixing Renderer Filter", &CLSID_VideoMixingRenderer, &CreateVmr7, nullptr, &kVmr7},
    {L"Video Mixing Renderer Filter 9", &CLSID_VideoMixingRenderer9, &CreateVmr9, nullptr, &kVmr9},
    {L"Overlay Mixer", &CLSID_OverlayMixer, &CreateOverlayMixer, nullptr, &kOverlayMixer},
    {L"Line 21 Decoder", &CLSID_Line21Decoder, &CreateLine21Decoder, nullptr, &kLine21Setup},
    {L"WST Decoder", &CLSID_WSTDecoder, &CreateWstDecoder, nullptr, &kWst},
    {L"AVI Decompressor", &CLSID_AVIDec, &CreateAviDecompressor, nullptr, &kAviDec},
    {L"MPEG-2 Demultiplexer", &CLSID_MPEG2Demultiplexer, &CreateMpeg2Demultiplexer, nullptr, &kDemux},
    {L"AVI Splitter", &CLSID_AviSplitter, &CreateAviSplitter, nullptr, &kAviSplitter},
    {L"MPEG-I Stream Splitter", &CLSID_MPEG1Splitter, &CreateMpeg1Splitter, nullptr, &kMpeg1Splitter},
    {L"MPEG-2 Splitter", &CLSID_MPEG2Splitter, &CreateMpeg2Splitter, nullptr, &kMpeg2Splitter},
    {L"AVI Mux", &CLSID_AviDest, &CreateAviMux, nullptr, &kAviMux},
    {L"DMO Wrapper Filter", &CLSID_DMOWrapperFilter, &CreateDmoWrapper, nullptr, &kDmoWrapper},
};
// The class factory code of the DirectShow base classes uses this name together with g_Templates.
// Computing the count here, where the array bound is known, keeps it right when rows are added.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

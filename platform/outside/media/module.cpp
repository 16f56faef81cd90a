// The module's classes and their setup data, its registration with COM as it loads, and its exports.

#include "platform/outside/media/module.h"

#include <mutex>

#include "platform/com/platform_classes.h"
#include "platform/com/runtime.h"
#include "platform/dshow/base/registration.h"
#include "platform/dshow/filters/system_filters.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/filters.h"
#include "platform/win32/ext.h"

namespace {

using namespace outside;

// The two FALSE values are bZero and bMany: the pin is neither optional nor repeatable. The types
// argument must be a true array for std::size to count it, and the cast is there because the
// structure's name field isn't const.
#define PIN(name, rendered, output, types) \
    { const_cast<LPWSTR>(name), rendered, output, FALSE, FALSE, &GUID_NULL, nullptr, std::size(types), types }

// A null GUID in pin registration is a wildcard, so this accepts every major type and subtype.
const REGPINTYPES kAny[] = {{&GUID_NULL, &GUID_NULL}};
const REGPINTYPES kMpegStream[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
                                   {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
// Only the subtype is left open here, so the pin offers any kind of video or audio but nothing
// else.
const REGPINTYPES kMpegOut[] = {{&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL}};
const REGPINTYPES kMpegVideo[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
                                  {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload}};
const REGPINTYPES kRawVideo[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
                                 {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY},
                                 {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const REGPINTYPES kMpegAudio[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
                                  {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
                                  {&MEDIATYPE_Audio, &MEDIASUBTYPE_DVD_LPCM_AUDIO}};
const REGPINTYPES kAc3[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3}};
const REGPINTYPES kPcm[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

// Rendered is TRUE for inputs whose data ends in the filter, as here and for the streamer and the
// ASF writer below; inputs that feed an output pin have FALSE.
REGFILTERPINS kWriterPins[] = {PIN(L"Input", TRUE, FALSE, kAny)};
// The registration lists one output that covers both video and audio through kMpegOut.
REGFILTERPINS kSplitterPins[] = {PIN(L"Input", FALSE, FALSE, kMpegStream),
                                 PIN(L"Video", FALSE, TRUE, kMpegOut)};
REGFILTERPINS kVideoDecoderPins[] = {PIN(L"Video In", FALSE, FALSE, kMpegVideo),
                                     PIN(L"Video Out", FALSE, TRUE, kRawVideo)};
REGFILTERPINS kAudioDecoderPins[] = {PIN(L"Audio In", FALSE, FALSE, kMpegAudio),
                                     PIN(L"Audio Out", FALSE, TRUE, kPcm)};
REGFILTERPINS kAc3DecoderPins[] = {PIN(L"In", FALSE, FALSE, kAc3), PIN(L"Out", FALSE, TRUE, kPcm)};

const REGPINTYPES kProgramStream[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
REGFILTERPINS kMuxerPins[] = {PIN(L"Input Video", FALSE, FALSE, kMpegVideo),
                              PIN(L"Input Audio", FALSE, FALSE, kMpegAudio),
                              PIN(L"Output", FALSE, TRUE, kProgramStream)};
const REGPINTYPES kPcmIn[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
REGFILTERPINS kEncoderPins[] = {PIN(L"Video In", FALSE, FALSE, kRawVideo),
                                PIN(L"Audio In", FALSE, FALSE, kPcmIn),
                                PIN(L"MPEG Out", FALSE, TRUE, kProgramStream)};
REGFILTERPINS kTransformerPins[] = {PIN(L"XForm In", FALSE, FALSE, kRawVideo),
                                    PIN(L"XForm Out", FALSE, TRUE, kRawVideo)};
REGFILTERPINS kStreamerPins[] = {PIN(L"Video In", TRUE, FALSE, kAny), PIN(L"Audio In", TRUE, FALSE, kAny)};

REGFILTERPINS kAsfWriterPins[] = {PIN(L"Audio Input 01", TRUE, FALSE, kPcmIn),
                                  PIN(L"Video Input 01", TRUE, FALSE, kRawVideo)};

#undef PIN

// Stores the addresses of the class id and the pin array, so both must last as long as the module.
// The pin count comes from the array and follows it when pins are added.
#define SETUP(name, clsid, merit, pins)           \
    const AMOVIESETUP_FILTER name {               \
        &clsid, L"", merit, std::size(pins), pins \
    }

// MERIT_DO_NOT_USE keeps the filter out of automatic graph building; an application has to add it
// itself. The muxer, encoder, transformer and streamer are registered the same way.
SETUP(kWriter, CLSID_QnFileWriter, MERIT_DO_NOT_USE, kWriterPins);
// Just under MERIT_NORMAL, so automatic graph building can pick the splitter and the decoders
// below, but tries filters of normal merit first.
SETUP(kSplitter, CLSID_McMpegSplitter, MERIT_NORMAL - 1, kSplitterPins);
SETUP(kVideoDecoder, CLSID_McMpegVideoDecoder, MERIT_NORMAL - 1, kVideoDecoderPins);
SETUP(kAudioDecoder, CLSID_McMpegAudioDecoder, MERIT_NORMAL - 1, kAudioDecoderPins);
SETUP(kAc3Decoder, CLSID_FfdshowAudioDecoder, MERIT_NORMAL - 1, kAc3DecoderPins);

SETUP(kMuxer, CLSID_UleadMpegMuxer, MERIT_DO_NOT_USE, kMuxerPins);
SETUP(kEncoder, CLSID_QnSoftwareMpegEncoder, MERIT_DO_NOT_USE, kEncoderPins);
SETUP(kTransformer, CLSID_QnVideoDataTransformer, MERIT_DO_NOT_USE, kTransformerPins);
SETUP(kStreamer, CLSID_QnStreamingFilter, MERIT_DO_NOT_USE, kStreamerPins);
SETUP(kAsfWriter, CLSID_WMAsfWriter, MERIT_UNLIKELY, kAsfWriterPins);

#undef SETUP

// The Windows Media decoders that decode, with the types they take, so the mapper can host them.
HRESULT RegisterWmDecoders() {
    // The lists give input types first and output types second, in the order DMORegister takes
    // them. The class ids registered here are the two whose table entries create real decoders;
    // the three served by CreateWmRefusingDecoder are left out.
    const DMO_PARTIAL_MEDIATYPE video[] = {{MEDIATYPE_Video, FourccSubtype(MAKEFOURCC('W', 'M', 'V', '1'))},
                                           {MEDIATYPE_Video, FourccSubtype(MAKEFOURCC('W', 'M', 'V', '2'))},
                                           {MEDIATYPE_Video, FourccSubtype(MAKEFOURCC('W', 'M', 'V', '3'))}};
    const DMO_PARTIAL_MEDIATYPE pictures[] = {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2}};
    const DMO_PARTIAL_MEDIATYPE audio[] = {{MEDIATYPE_Audio, FourccSubtype(0x160)},
                                           {MEDIATYPE_Audio, FourccSubtype(0x161)}};
    const DMO_PARTIAL_MEDIATYPE pcm[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
    // The audio decoder is registered only if the video one succeeded, and the first failure is
    // what the caller gets.
    const HRESULT hr = DMORegister(L"WMVideo Decoder DMO", CLSID_WMVideoDecoderDmo, DMOCATEGORY_VIDEO_DECODER,
                                   0, std::size(video), video, std::size(pictures), pictures);
    return FAILED(hr)
               ? hr
               : DMORegister(L"WMAudio Decoder DMO", CLSID_WMAudioDecoderDmo, DMOCATEGORY_AUDIO_DECODER, 0,
                             std::size(audio), audio, std::size(pcm), pcm);
}

}  // namespace

// Stays at global scope under this name because the DirectShow base classes' factory code refers
// to g_Templates and g_cTemplates as external symbols. An entry ties a name and class id to a
// creation function; the fourth column, the load-time hook, is null throughout. A null last column
// means no filter setup data: such a class can be created by its id but carries no pins or merit.
CFactoryTemplate g_Templates[] = {
    {L"Quenlor File Writer", &CLSID_QnFileWriter, &CreateFileWriter, nullptr, &kWriter},
    {L"MainConcept MPEG Splitter", &CLSID_McMpegSplitter, &CreateMpegSplitter, nullptr, &kSplitter},
    {L"MainConcept MPEG Video Decoder", &CLSID_McMpegVideoDecoder, &CreateMpegVideoDecoder, nullptr,
     &kVideoDecoder},
    {L"MainConcept MPEG Audio Decoder", &CLSID_McMpegAudioDecoder, &CreateMpegAudioDecoder, nullptr,
     &kAudioDecoder},
    {L"ffdshow Audio Decoder", &CLSID_FfdshowAudioDecoder, &CreateAc3Decoder, nullptr, &kAc3Decoder},
    {L"Kelm Stream Information", &CLSID_KelmStreamInfo, &CreateStreamInfo, nullptr, nullptr},
    {L"Ulead MPEG Muxer", &CLSID_UleadMpegMuxer, &CreateMpegMuxer, nullptr, &kMuxer},
    {L"Quenlor Software MPEG Encoder", &CLSID_QnSoftwareMpegEncoder, &CreateSoftwareEncoder, nullptr,
     &kEncoder},
    {L"MediaDet", &CLSID_MediaDet, &CreateMediaDetector, nullptr, nullptr},
    {L"Quenlor Video Data Transformer", &CLSID_QnVideoDataTransformer, &CreateDataTransformer, nullptr,
     &kTransformer},
    {L"Quenlor Ostrel (A/V to ASF)", &CLSID_QnStreamingFilter, &CreateStreamingFilter, nullptr, &kStreamer},
    {L"Quenlor Audio Processor", &CLSID_QnAudioProcessorDmo, &CreateAudioProcessor, nullptr, nullptr},
    {L"Kelm Demultiplexer", &CLSID_KelmDemultiplexer, &CreateKelmDemultiplexer, nullptr, nullptr},
    {L"NVidia Video Decoder", &CLSID_NvidiaVideoDecoder, &CreateNvidiaVideoDecoder, nullptr, nullptr},
    {L"WM ASF Reader", &CLSID_WMAsfReader, &CreateAsfReader, nullptr, nullptr},
    {L"WMVideo Decoder DMO", &CLSID_WMVideoDecoderDmo, &CreateWmVideoDecoder, nullptr, nullptr},
    {L"WMVideo Advanced Decoder DMO", &CLSID_WMVideoAdvancedDecoderDmo, &CreateWmRefusingDecoder, nullptr,
     nullptr},
    {L"WMV Screen decoder DMO", &CLSID_WMVScreenDecoderDmo, &CreateWmRefusingDecoder, nullptr, nullptr},
    {L"WMAudio Decoder DMO", &CLSID_WMAudioDecoderDmo, &CreateWmAudioDecoder, nullptr, nullptr},
    {L"WMSpeech Decoder DMO", &CLSID_WMSpeechDecoderDmo, &CreateWmRefusingDecoder, nullptr, nullptr},
    {L"WM ASF Writer", &CLSID_WMAsfWriter, &CreateAsfWriter, nullptr, &kAsfWriter},
    {L"WM Profile Manager", &CLSID_WMProfileManager, &CreateWmProfileManager, nullptr, nullptr},
};
// Derived from the table so that a new entry is counted by itself; the loop in kRegistered and
// InstallOutsideMedia rely on it.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace outside {
namespace {

// The initialiser runs as the module loads. It reads g_Templates and g_cTemplates, which are
// defined earlier in this file and therefore initialised by then; moving it above them would lose
// that order.
const bool kRegistered = [] {
    // The server name has to match the one given with each class below, as it is what connects a
    // class id to this module's class-object function.
    com::RegisterBuiltinServer(L"outside", &dshow::ModuleGetClassObject);
    for (int i = 0; i < g_cTemplates; ++i) {
        com::RegisterPlatformClass(
            {*g_Templates[i].m_ClsID, g_Templates[i].m_Name, L"outside", L"Both", L""});
    }
    return true;
}();

std::mutex g_faultLock;
WriterFaults g_writerFaults;

}  // namespace

// Does no work of its own, since the classes are registered by kRegistered's initialiser. Calling
// it from elsewhere refers to this object file, which makes a linker taking it from a static
// library keep the file and so the initialiser.
void RegisterOutsideMediaClasses() {
    (void)kRegistered;
}

// Writes the filter templates first and the Windows Media decoders second, skipping the second
// step if the first fails. The lambda can only return an LSTATUS, so the exact HRESULT travels out
// through the captured result, and ERROR_INVALID_DATA merely tells RegAtomic that the work failed.
HRESULT InstallOutsideMedia() {
    HRESULT result = S_OK;
    win32ext::RegAtomic([&]() -> LSTATUS {
        result = dshow::RegisterTemplates(g_Templates, g_cTemplates, L"@platform:outside", TRUE);
        if (SUCCEEDED(result)) {
            result = RegisterWmDecoders();
        }
        return SUCCEEDED(result) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    });
    return result;
}

long OutsideObjectsActive() {
    // In the DirectShow base classes the count covers every object derived from CBaseObject, pins
    // included, so one live filter can account for several.
    return CBaseObject::ObjectsActive();
}

void SetWriterFaults(const WriterFaults& faults) {
    std::lock_guard guard(g_faultLock);
    // Replaces the whole set under the lock, so a reader gets either the old faults or the new
    // ones, never a mixture.
    g_writerFaults = faults;
}

// Returns a copy made under the lock. A caller that keeps it won't see later SetWriterFaults calls
// and has to ask again.
WriterFaults CurrentWriterFaults() {
    std::lock_guard guard(g_faultLock);
    return g_writerFaults;
}

}  // namespace outside

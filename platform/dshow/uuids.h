/*
 * Gives compile-time names to the GUIDs by which DirectShow components recognise one another's
 * data formats and classes. A media type draws on three of the groups at once: a major type, a
 * subtype that narrows it, and a format type that tells how to read the attached format block. The
 * values are matched for equality with those used by the system and other filters, so a changed
 * digit still compiles but matches nothing. One helper builds subtypes from a numeric code; the
 * rest are fixed literals. Being inline constexpr, each constant is one object across the program,
 * ready before any dynamic initialisation runs.
 */
#pragma once
// Published identifiers of media types, format blocks, time formats, categories and system classes.

#include "platform/com/interface.h"

// Empty braces zero every field. TIME_FORMAT_NONE below has this same value, so a comparison
// cannot tell the two apart.
inline constexpr GUID GUID_NULL{};

// Major types.
inline constexpr GUID MEDIATYPE_Video = com::GuidLiteral("{73646976-0000-0010-8000-00AA00389B71}");
// The stream types for video, audio, text and interleaved data differ only in the first field and
// share the tail 0000-0010-8000-00AA00389B71 with the FOURCC subtypes. A major type and a subtype
// can therefore look alike, and the field that holds the GUID decides its meaning.
inline constexpr GUID MEDIATYPE_Audio = com::GuidLiteral("{73647561-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIATYPE_Text = com::GuidLiteral("{73747874-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIATYPE_Interleaved = com::GuidLiteral("{73766169-0000-0010-8000-00AA00389B71}");
// Marks a byte stream that has not been split yet, such as a file reader's output; the subtype
// then names the container. The value differs from MEDIASUBTYPE_MPEG1System by one digit, 83
// against 84, so take care when copying either.
inline constexpr GUID MEDIATYPE_Stream = com::GuidLiteral("{E436EB83-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIATYPE_VBI = com::GuidLiteral("{F72A76E1-EB0A-11D0-ACE4-0000C0CC16BA}");
inline constexpr GUID MEDIATYPE_AUXLine21Data = com::GuidLiteral("{670AEA80-3A82-11D0-B79B-00AA003767A7}");
inline constexpr GUID MEDIATYPE_MPEG2_PES = com::GuidLiteral("{E06D8020-DB46-11CF-B4D1-00805F6CBBEA}");
// A second name for the same value: code that tests for either name accepts both. They are still
// two objects with different addresses, so compare the GUIDs by value, not by pointer.
inline constexpr GUID KSDATAFORMAT_TYPE_VBI = MEDIATYPE_VBI;

// Subtypes.
inline constexpr GUID MEDIASUBTYPE_MPEG2_PROGRAM = com::GuidLiteral("{E06D8022-DB46-11CF-B4D1-00805F6CBBEA}");
// Program and transport streams are multiplexes that need a demultiplexer, while the MPEG2_VIDEO
// and MPEG2_AUDIO subtypes below name the elementary streams that come out of one.
inline constexpr GUID MEDIASUBTYPE_MPEG2_TRANSPORT =
    com::GuidLiteral("{E06D8023-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_MPEG2_VIDEO = com::GuidLiteral("{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_MPEG2_AUDIO = com::GuidLiteral("{E06D802B-DB46-11CF-B4D1-00805F6CBBEA}");
// This belongs to the MPEG-2 family of GUIDs, not to the wave-format family, so FourccSubtype
// cannot produce it from any code: the helper changes the first field only, and the tail differs
// here.
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3 = com::GuidLiteral("{E06D802C-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_DVD_LPCM_AUDIO =
    com::GuidLiteral("{E06D8032-DB46-11CF-B4D1-00805F6CBBEA}");
// Packet data still carries its MPEG-1 packet header, whereas the Payload subtype on the next line
// starts after it. A parser that takes one for the other begins at the wrong byte.
inline constexpr GUID MEDIASUBTYPE_MPEG1Packet = com::GuidLiteral("{E436EB80-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1Payload = com::GuidLiteral("{E436EB81-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1System = com::GuidLiteral("{E436EB84-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1VideoCD = com::GuidLiteral("{E436EB85-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1Video = com::GuidLiteral("{E436EB86-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1Audio = com::GuidLiteral("{E436EB87-524F-11CE-9F53-0020AF0BA770}");
// Here the first field is a wave-format tag in the shared base, so FourccSubtype(0x50) equals this
// constant. The other MPEG-1 subtypes above have a different tail and cannot be built that way.
inline constexpr GUID MEDIASUBTYPE_MPEG1AudioPayload =
    com::GuidLiteral("{00000050-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_Avi = com::GuidLiteral("{E436EB88-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_WAVE = com::GuidLiteral("{E436EB8B-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_Asf = com::GuidLiteral("{3DB80F90-9412-11D1-ADED-0000F8754B99}");
// The first field, 1, is the wave-format tag of PCM. FourccSubtype copies this constant as its
// template, so an edit to the last three groups here would alter every subtype the helper builds.
inline constexpr GUID MEDIASUBTYPE_PCM = com::GuidLiteral("{00000001-0000-0010-8000-00AA00389B71}");
// The uncompressed RGB subtypes are separate fixed GUIDs and not FOURCC codes, so a bit depth or a
// BI_RGB compression value has to be mapped to them explicitly and cannot go through
// FourccSubtype. RGB8 also needs a palette, which travels in the format block.
inline constexpr GUID MEDIASUBTYPE_RGB8 = com::GuidLiteral("{E436EB7A-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB565 = com::GuidLiteral("{E436EB7B-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB555 = com::GuidLiteral("{E436EB7C-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB24 = com::GuidLiteral("{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB32 = com::GuidLiteral("{E436EB7E-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_YUY2 = com::GuidLiteral("{32595559-0000-0010-8000-00AA00389B71}");
// The subtype that carries a FOURCC or a wave-format tag: the code in the first field of the shared base.
constexpr GUID FourccSubtype(std::uint32_t code) {
    // Only Data1 is replaced; the other fields keep the shared tail. For example, 0x32595559 turns
    // 00000001-0000-0010-8000-00AA00389B71 into 32595559-0000-0010-8000-00AA00389B71, which is
    // MEDIASUBTYPE_YUY2, and code 1 returns MEDIASUBTYPE_PCM unchanged. No code is rejected, so
    // zero also yields a GUID, one that differs from GUID_NULL because the tail is not zero.
    GUID subtype = MEDIASUBTYPE_PCM;
    subtype.Data1 = code;
    return subtype;
}
// UYVY packs the same 4:2:2 samples as YUY2 but puts chroma first in each byte pair, so the two
// cannot share a copy loop.
inline constexpr GUID MEDIASUBTYPE_UYVY = com::GuidLiteral("{59565955-0000-0010-8000-00AA00389B71}");
// Planar 4:2:0 with the V plane ahead of the U plane; reading them in the other order swaps the
// colours.
inline constexpr GUID MEDIASUBTYPE_YV12 = com::GuidLiteral("{32315659-0000-0010-8000-00AA00389B71}");
// Differs from CLSID_Line21Decoder further down by one digit, 22 against 20: this one names the
// data, that one the filter that decodes it.
inline constexpr GUID MEDIASUBTYPE_Line21_BytePair =
    com::GuidLiteral("{6E8D4A22-310C-11D0-B79A-00AA003767A7}");
inline constexpr GUID KSDATAFORMAT_SUBTYPE_RAW8 = com::GuidLiteral("{CA20D9A0-3E3E-11D1-9BC2-00C04FD7C15B}");

// Format block types.
inline constexpr GUID FORMAT_None = com::GuidLiteral("{0F6417D6-C318-11D0-A43F-00A0C9223196}");
// The format type is what makes a cast of the format block valid: VideoInfo means a
// VIDEOINFOHEADER, WaveFormatEx a WAVEFORMATEX and VideoInfo2 a VIDEOINFOHEADER2. Check it, and
// the block's size, before reading through the pointer. FORMAT_None is a value of its own and does
// not equal GUID_NULL.
inline constexpr GUID FORMAT_VideoInfo = com::GuidLiteral("{05589F80-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_WaveFormatEx = com::GuidLiteral("{05589F81-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_MPEGVideo = com::GuidLiteral("{05589F82-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_MPEGStreams = com::GuidLiteral("{05589F83-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_VideoInfo2 = com::GuidLiteral("{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}");
inline constexpr GUID FORMAT_MPEG2Video = com::GuidLiteral("{E06D80E3-DB46-11CF-B4D1-00805F6CBBEA}");
// One digit away from MEDIATYPE_VBI, E0 against E1. This one belongs in the format type field and
// the other in the major type field.
inline constexpr GUID KSDATAFORMAT_SPECIFIER_VBI = com::GuidLiteral("{F72A76E0-EB0A-11D0-ACE4-0000C0CC16BA}");

// Time formats of IMediaSeeking.
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
inline constexpr GUID TIME_FORMAT_FRAME = com::GuidLiteral("{7B785570-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_BYTE = com::GuidLiteral("{7B785571-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_SAMPLE = com::GuidLiteral("{7B785572-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_FIELD = com::GuidLiteral("{7B785573-8C82-11CF-BC0C-00AA00AC74F6}");
// Positions in this format count units of 100 ns, so one second is 10,000,000. The formats above
// count frames, bytes, samples or fields instead, and a position means nothing without knowing
// which is in force.
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = com::GuidLiteral("{7B785574-8C82-11CF-BC0C-00AA00AC74F6}");

// Pin categories (read through AMPROPSETID_Pin, property AMPROPERTY_PIN_CATEGORY).
inline constexpr GUID AMPROPSETID_Pin = com::GuidLiteral("{9B00F101-1567-11D1-B3F1-00AA003761C5}");
// Property numbers have meaning only together with the set AMPROPSETID_Pin. The category property
// answers with one of the PIN_CATEGORY GUIDs below.
inline constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;
inline constexpr DWORD AMPROPERTY_PIN_MEDIUM = 1;
inline constexpr GUID PIN_CATEGORY_CAPTURE = com::GuidLiteral("{FB6C4281-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_PREVIEW = com::GuidLiteral("{FB6C4282-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_ANALOGVIDEOIN = com::GuidLiteral("{FB6C4283-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_VBI = com::GuidLiteral("{FB6C4284-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_VIDEOPORT = com::GuidLiteral("{FB6C4285-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_NABTS = com::GuidLiteral("{FB6C4286-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_EDS = com::GuidLiteral("{FB6C4287-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_TELETEXT = com::GuidLiteral("{FB6C4288-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_CC = com::GuidLiteral("{FB6C4289-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_STILL = com::GuidLiteral("{FB6C428A-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_TIMECODE = com::GuidLiteral("{FB6C428B-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_VIDEOPORT_VBI = com::GuidLiteral("{FB6C428C-0353-11D1-905F-0000C0CC16BA}");
// These two are not categories a pin reports. They stand in the category argument of a capture
// graph builder's FindInterface to limit the search to one direction.
inline constexpr GUID LOOK_UPSTREAM_ONLY = com::GuidLiteral("{AC798BE0-98E3-11D1-B3F1-00AA003761C5}");
inline constexpr GUID LOOK_DOWNSTREAM_ONLY = com::GuidLiteral("{AC798BE1-98E3-11D1-B3F1-00AA003761C5}");

// Device categories.
inline constexpr GUID CLSID_VideoInputDeviceCategory =
    com::GuidLiteral("{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
// Categories are typed GUID although their names begin with CLSID. They go to the system device
// enumerator to choose which devices to list, and are not classes to create as filters.
inline constexpr GUID CLSID_AudioInputDeviceCategory =
    com::GuidLiteral("{33D9A762-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr GUID CLSID_AudioRendererCategory =
    com::GuidLiteral("{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}");
inline constexpr GUID CLSID_LegacyAmFilterCategory =
    com::GuidLiteral("{083863F1-70DE-11D0-BD40-00A0C911CE86}");
inline constexpr GUID CLSID_VideoCompressorCategory =
    com::GuidLiteral("{33D9A760-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr GUID CLSID_AudioCompressorCategory =
    com::GuidLiteral("{33D9A761-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr GUID AM_KSCATEGORY_CAPTURE = com::GuidLiteral("{65E8773D-8F56-11D0-A3B9-00A0C9223196}");
inline constexpr GUID AM_KSCATEGORY_TVTUNER = com::GuidLiteral("{A799A800-A46D-11D0-A18C-00A02401DCD4}");
inline constexpr GUID AM_KSCATEGORY_CROSSBAR = com::GuidLiteral("{A799A801-A46D-11D0-A18C-00A02401DCD4}");
inline constexpr GUID AM_KSCATEGORY_TVAUDIO = com::GuidLiteral("{A799A802-A46D-11D0-A18C-00A02401DCD4}");

// Classes of the runtime and the system filters.
inline constexpr CLSID CLSID_FilterGraph = com::GuidLiteral("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_SystemClock = com::GuidLiteral("{E436EBB1-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_MemoryAllocator = com::GuidLiteral("{1E651CC0-B199-11D0-8212-00C04FC32C45}");
inline constexpr CLSID CLSID_CaptureGraphBuilder2 =
    com::GuidLiteral("{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}");
inline constexpr CLSID CLSID_SystemDeviceEnum = com::GuidLiteral("{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}");
inline constexpr CLSID CLSID_FilterMapper2 = com::GuidLiteral("{CDA42200-BD88-11D0-BD4E-00A0C911CE86}");
inline constexpr CLSID CLSID_NullRenderer = com::GuidLiteral("{C1F400A4-3F08-11D3-9F0B-006008039E37}");
inline constexpr CLSID CLSID_VideoRenderer = com::GuidLiteral("{70E102B0-5556-11CE-97C0-00AA0055595A}");
// The two mixing renderers are separate classes with separate interface families, so code
// configured for one cannot simply be given the other's CLSID.
inline constexpr CLSID CLSID_VideoMixingRenderer = com::GuidLiteral("{B87BEB7B-8D29-423F-AE4D-6582C10175AC}");
inline constexpr CLSID CLSID_VideoMixingRenderer9 =
    com::GuidLiteral("{51B4ABF3-748F-4E3B-A276-C828330E926A}");
inline constexpr CLSID CLSID_OverlayMixer = com::GuidLiteral("{CD8743A1-3736-11D0-9E69-00C04FD7C15B}");
// The smart tee has one capture and one preview output and may drop preview frames to protect
// capture; the infinite tee that follows adds outputs as they are connected.
inline constexpr CLSID CLSID_SmartTee = com::GuidLiteral("{CC58E280-8AA1-11D1-B3F1-00AA003761C5}");
inline constexpr CLSID CLSID_InfTee = com::GuidLiteral("{F8388A40-D5BB-11D0-BE5A-0080C706568E}");
inline constexpr CLSID CLSID_AviDest = com::GuidLiteral("{E2510970-F137-11CE-8B67-00AA00A3F1A6}");
inline constexpr CLSID CLSID_FileWriter = com::GuidLiteral("{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}");
inline constexpr CLSID CLSID_MPEG2Demultiplexer = com::GuidLiteral("{AFB6C280-2C41-11D3-8A60-0000F81E0E4A}");
inline constexpr CLSID CLSID_AsyncReader = com::GuidLiteral("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_AviSplitter = com::GuidLiteral("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");
inline constexpr CLSID CLSID_AVIDec = com::GuidLiteral("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}");
inline constexpr CLSID CLSID_MPEG1Splitter = com::GuidLiteral("{336475D0-942A-11CE-A870-00AA002FEAB5}");
inline constexpr CLSID CLSID_ACMWrapper = com::GuidLiteral("{6A08CF80-0E18-11CF-A24D-0020AFD79767}");
inline constexpr CLSID CLSID_DSoundRender = com::GuidLiteral("{79376820-07D0-11CF-A24D-0020AFD79767}");
inline constexpr CLSID CLSID_AudioRender = com::GuidLiteral("{E30629D1-27E5-11CE-875D-00608CB78066}");
// A generic shell around a DMO: after creation it has to be told which DMO to host before it can
// be used in a graph.
inline constexpr CLSID CLSID_DMOWrapperFilter = com::GuidLiteral("{94297043-BD82-4DFD-B0DE-8177739C6D20}");
inline constexpr CLSID CLSID_Line21Decoder = com::GuidLiteral("{6E8D4A20-310C-11D0-B79A-00AA003767A7}");
inline constexpr CLSID CLSID_WSTDecoder = com::GuidLiteral("{70BC06E0-5666-11D3-A184-00105AEF9F33}");
inline constexpr CLSID CLSID_Dump = com::GuidLiteral("{36A5F770-FE4C-11CE-A8ED-00AA002FEAB5}");

// Encoder API parameters.
inline constexpr GUID ENCAPIPARAM_BITRATE = com::GuidLiteral("{49CC4C43-CA83-4AD4-A9AF-F3696AF666DF}");
// The peak matters only where the bitrate mode allows a variable rate with a peak; otherwise
// ENCAPIPARAM_BITRATE governs by itself.
inline constexpr GUID ENCAPIPARAM_PEAK_BITRATE = com::GuidLiteral("{703F16A9-3D48-44A1-B077-018DFF915D19}");
inline constexpr GUID ENCAPIPARAM_BITRATE_MODE = com::GuidLiteral("{EE5FB25C-C713-40D1-9D58-C0D7241E250F}");

/*
 * Declares two class ids and a set of creation functions that share one signature, so a class
 * table can hold them all as the same kind of pointer. In each, outer is the controlling unknown
 * when the filter is aggregated, and phr takes a failure met during construction.
 */
#pragma once
// The system filters the runtime serves, by class; each CreateInstance is what its class template calls.

#include "platform/dshow/base/unknown.h"

// The MPEG-2 program-stream splitter has no published id; this platform gives it one.
inline constexpr CLSID CLSID_MPEG2Splitter = com::GuidLiteral("{5E1A7B20-3F9C-4D6E-8A41-0C2B9D7E6F31}");
inline constexpr CLSID CLSID_WMAsfReader = com::GuidLiteral("{187463A0-5BB7-11D3-ACBE-0080C75E246E}");

namespace dshow::filters {

// The creators defined in tees.cpp, transforms.cpp and video_renderers.cpp allocate with a nothrow
// new, so a caller must test the result for null before it looks at phr or the object.
CUnknown* CreateSmartTee(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateInfTee(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateNullRenderer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateFileWriter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateFileDump(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAsyncReader(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAcmWrapper(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAviDecompressor(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateDSoundRenderer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateWaveOutRenderer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateVideoRenderer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateVmr7(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateVmr9(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateOverlayMixer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateLine21Decoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateWstDecoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateDmoWrapper(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMpeg2Demultiplexer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAviSplitter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAviMux(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMpeg1Splitter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMpeg2Splitter(LPUNKNOWN outer, HRESULT* phr);

}  // namespace dshow::filters

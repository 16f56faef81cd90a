/*
 * Declares the creation functions that the module's class table points at, so that table can name
 * classes whose definitions stay private to their own source files. The functions share one
 * signature, taking the outer unknown for aggregation and an HRESULT pointer for reporting a
 * constructor's failure, because their addresses fill the same column of that table.
 */
#pragma once
// The classes the outside media module serves; each CreateInstance is what its class template calls.

#include "platform/dshow/base/unknown.h"

namespace outside {

CUnknown* CreateFileWriter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMpegSplitter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAsfReader(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMpegVideoDecoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMpegAudioDecoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAc3Decoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateStreamInfo(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMpegMuxer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateSoftwareEncoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMediaDetector(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateDataTransformer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateStreamingFilter(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAudioProcessor(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateKelmDemultiplexer(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateNvidiaVideoDecoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateWmVideoDecoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateWmAudioDecoder(LPUNKNOWN outer, HRESULT* phr);
// Serves three class ids in the module's table: the advanced video, the screen and the speech
// decoder.
CUnknown* CreateWmRefusingDecoder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateWmProfileManager(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateAsfWriter(LPUNKNOWN outer, HRESULT* phr);

}  // namespace outside

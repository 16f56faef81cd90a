#pragma once
// The filter and pin callbacks the descriptors name: create and close of every filter, and the dispatch and
// data-format routines of the pins.

#include "platform/ks/ks.h"

namespace zq2avs {

// ---- Filters
NTSTATUS CaptureFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS CaptureFilterClose(PKSFILTER filter, PIRP irp);  // also the tuner's close
NTSTATUS EncoderFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS EncoderFilterClose(PKSFILTER filter, PIRP irp);
NTSTATUS TcFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS TcFilterClose(PKSFILTER filter, PIRP irp);
NTSTATUS TunerFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS TvAudioFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS TvAudioFilterClose(PKSFILTER filter, PIRP irp);
NTSTATUS CrossbarFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS CrossbarFilterClose(PKSFILTER filter, PIRP irp);

// ---- Pins
// Preview, PCM and encoder-output pins share the context routines; the VBI pin has its own pair.
NTSTATUS PinContextCreate(PKSPIN pin, PIRP irp);
NTSTATUS PinContextClose(PKSPIN pin, PIRP irp);
NTSTATUS VbiPinCreate(PKSPIN pin, PIRP irp);
NTSTATUS VbiPinClose(PKSPIN pin, PIRP irp);
NTSTATUS MpegPinCreate(PKSPIN pin, PIRP irp);
// Transcoder pins claim the pin kind of their id.
NTSTATUS TcPinCreate(PKSPIN pin, PIRP irp);
NTSTATUS TcPinClose(PKSPIN pin, PIRP irp);

NTSTATUS AnalogVideoInProcess(PKSPIN pin);
NTSTATUS PreviewPinProcess(PKSPIN pin);
NTSTATUS PcmPinProcess(PKSPIN pin);
NTSTATUS VbiPinProcess(PKSPIN pin);
NTSTATUS MpegPinProcess(PKSPIN pin);
NTSTATUS TcInputProcess(PKSPIN pin);
NTSTATUS TcOutputProcess(PKSPIN pin);

NTSTATUS AnalogVideoInSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
NTSTATUS PreviewSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
NTSTATUS PcmSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
NTSTATUS VbiSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
NTSTATUS MpegSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
NTSTATUS TcPsInSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
NTSTATUS TcInputSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
NTSTATUS TcPcmInSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
NTSTATUS TcOutputSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
NTSTATUS TcAudioOutSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);

// The encoder output pin's clock: correlated time and resolution only.
LONGLONG MpegClockCorrelatedTime(PKSPIN pin, PLONGLONG systemTime);
void MpegClockResolution(PKSPIN pin, PKSRESOLUTION resolution);

#define ZQ2_SET_DATA_FORMAT(name)                                                      \
    NTSTATUS name(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes, \
                  const KSDATARANGE* range, const KSATTRIBUTE_LIST* attributeRange);
ZQ2_SET_DATA_FORMAT(PreviewSetDataFormat)
ZQ2_SET_DATA_FORMAT(PcmSetDataFormat)
ZQ2_SET_DATA_FORMAT(VbiSetDataFormat)
ZQ2_SET_DATA_FORMAT(AcceptDataFormat)
ZQ2_SET_DATA_FORMAT(MpegSetDataFormat)
ZQ2_SET_DATA_FORMAT(RawVideoSetDataFormat)
#undef ZQ2_SET_DATA_FORMAT

#define ZQ2_INTERSECT(name)                                                                              \
    NTSTATUS name(PVOID filter, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange, PKSDATARANGE pinRange, \
                  ULONG bufferSize, PVOID data, PULONG dataSize);
ZQ2_INTERSECT(BridgeVideoIntersect)
ZQ2_INTERSECT(PreviewIntersect)
ZQ2_INTERSECT(PcmIntersect)
ZQ2_INTERSECT(VbiIntersect)
ZQ2_INTERSECT(PcmFormatIntersect)
ZQ2_INTERSECT(MpegVideoFormatIntersect)
ZQ2_INTERSECT(VideoInfoFormatIntersect)
#undef ZQ2_INTERSECT

}  // namespace zq2avs

// Filter and pin callbacks of the filters still to come. Filters open (their create keeps no context yet);
// pins are refused at creation, so nothing reaches the stubbed state, process and format routines.

#include "driver/ks/filter_dispatch.h"

namespace zq2avs {

NTSTATUS EncoderFilterCreate(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS EncoderFilterClose(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS TcFilterCreate(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS TunerFilterCreate(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS TvAudioFilterCreate(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS TvAudioFilterClose(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS CrossbarFilterCreate(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS CrossbarFilterClose(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}

#define ZQ2_STUB_PIN_CREATE(name)      \
    NTSTATUS name(PKSPIN, PIRP) {      \
        return STATUS_NOT_IMPLEMENTED; \
    }
ZQ2_STUB_PIN_CREATE(PinContextCreate)
ZQ2_STUB_PIN_CREATE(VbiPinCreate)
ZQ2_STUB_PIN_CREATE(MpegPinCreate)
ZQ2_STUB_PIN_CREATE(TcPinCreate)
#undef ZQ2_STUB_PIN_CREATE

NTSTATUS PinContextClose(PKSPIN, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS VbiPinClose(PKSPIN, PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS TcPinClose(PKSPIN, PIRP) {
    return STATUS_SUCCESS;
}

#define ZQ2_STUB_PROCESS(name) \
    NTSTATUS name(PKSPIN) {    \
        return STATUS_SUCCESS; \
    }
ZQ2_STUB_PROCESS(AnalogVideoInProcess)
ZQ2_STUB_PROCESS(PreviewPinProcess)
ZQ2_STUB_PROCESS(PcmPinProcess)
ZQ2_STUB_PROCESS(VbiPinProcess)
ZQ2_STUB_PROCESS(MpegPinProcess)
ZQ2_STUB_PROCESS(TcInputProcess)
ZQ2_STUB_PROCESS(TcOutputProcess)
#undef ZQ2_STUB_PROCESS

#define ZQ2_STUB_STATE(name)                  \
    NTSTATUS name(PKSPIN, KSSTATE, KSSTATE) { \
        return STATUS_NOT_IMPLEMENTED;        \
    }
ZQ2_STUB_STATE(PreviewSetDeviceState)
ZQ2_STUB_STATE(PcmSetDeviceState)
ZQ2_STUB_STATE(VbiSetDeviceState)
ZQ2_STUB_STATE(MpegSetDeviceState)
ZQ2_STUB_STATE(TcPsInSetDeviceState)
ZQ2_STUB_STATE(TcInputSetDeviceState)
ZQ2_STUB_STATE(TcPcmInSetDeviceState)
ZQ2_STUB_STATE(TcOutputSetDeviceState)
ZQ2_STUB_STATE(TcAudioOutSetDeviceState)
#undef ZQ2_STUB_STATE

LONGLONG MpegClockCorrelatedTime(PKSPIN, PLONGLONG systemTime) {
    *systemTime = 0;
    return 0;
}

void MpegClockResolution(PKSPIN, PKSRESOLUTION resolution) {
    *resolution = KSRESOLUTION{};
}

// The analogue input pin carries no data: every state is accepted.
NTSTATUS AnalogVideoInSetDeviceState(PKSPIN, KSSTATE, KSSTATE) {
    return STATUS_SUCCESS;
}

#define ZQ2_STUB_FORMAT(name)                                                                             \
    NTSTATUS name(PKSPIN, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE*, const KSATTRIBUTE_LIST*) { \
        return STATUS_NO_MATCH;                                                                           \
    }
ZQ2_STUB_FORMAT(PreviewSetDataFormat)
ZQ2_STUB_FORMAT(PcmSetDataFormat)
ZQ2_STUB_FORMAT(VbiSetDataFormat)
ZQ2_STUB_FORMAT(AcceptDataFormat)
ZQ2_STUB_FORMAT(MpegSetDataFormat)
ZQ2_STUB_FORMAT(RawVideoSetDataFormat)
#undef ZQ2_STUB_FORMAT

#define ZQ2_STUB_INTERSECT(name)                                                             \
    NTSTATUS name(PVOID, PIRP, PKSP_PIN, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) { \
        return STATUS_NO_MATCH;                                                              \
    }
ZQ2_STUB_INTERSECT(BridgeVideoIntersect)
ZQ2_STUB_INTERSECT(PreviewIntersect)
ZQ2_STUB_INTERSECT(PcmIntersect)
ZQ2_STUB_INTERSECT(VbiIntersect)
ZQ2_STUB_INTERSECT(PcmFormatIntersect)
ZQ2_STUB_INTERSECT(MpegVideoFormatIntersect)
ZQ2_STUB_INTERSECT(VideoInfoFormatIntersect)
#undef ZQ2_STUB_INTERSECT

}  // namespace zq2avs

#pragma once
// A small minidriver for the framework's tests and the device host's: one filter with a video output pin, an
// analogue input pin and a bridge output pin (the last two carry the same medium), three streaming pins, a
// vendor property set with stepped ranges and defaults, and a device-control hook that answers
// IOCTL_HAL_COMMAND itself (a stub that can pend until the test lets it go) and hands every other code on
// unchanged. Its Add reads the PCI ids through READ_CONFIG.
//
// Streaming pins (format: kStreamFormat, frame size = the format's SampleSize, else 65536):
// - kStreamOut processes at DISPATCH_LEVEL: it holds one frame and a timer DPC fills it (bytes counting up
//   from the frame's sequence number), stamps it from the pin's master clock when it has one, completes it
//   and asks for processing again. Stop cancels the timer and hands a held frame back.
// - kStreamIn processes at PASSIVE_LEVEL and consumes at most StreamChunk() bytes of a frame per call, so a
//   frame stays at the leading edge until it is used up; an empty end-of-stream frame is consumed whole.
// - kClockOut offers the pin clock: time = performance counter + kClockOffset, resolution 111 / 150000.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ks/ksmedia.h"

namespace ks::testing {

struct SampleDriver {
    static NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

    static constexpr GUID kFilterReference{
        0x5A3B0001, 0x7C21, 0x4E5D, {0x9A, 0x10, 0x3C, 0x44, 0x21, 0x6E, 0x80, 0x01}};
    static constexpr GUID kVendorSet{
        0x5A3B0100, 0x7C21, 0x4E5D, {0x9A, 0x10, 0x3C, 0x44, 0x21, 0x6E, 0x80, 0x01}};
    static constexpr GUID kDeclaredOnlySet{
        0x5A3B0101, 0x7C21, 0x4E5D, {0x9A, 0x10, 0x3C, 0x44, 0x21, 0x6E, 0x80, 0x01}};
    static constexpr GUID kPinSet{
        0x5A3B0102, 0x7C21, 0x4E5D, {0x9A, 0x10, 0x3C, 0x44, 0x21, 0x6E, 0x80, 0x01}};
    static constexpr GUID kMediumSet{
        0x5A3B0200, 0x7C21, 0x4E5D, {0x9A, 0x10, 0x3C, 0x44, 0x21, 0x6E, 0x80, 0x01}};
    static constexpr ULONG IOCTL_HAL_COMMAND =
        CTL_CODE(FILE_DEVICE_UNKNOWN, 0x222, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
    static_assert(IOCTL_HAL_COMMAND == 0x220889);

    enum Pin : ULONG {
        kVideoOut = 0,
        kAnalogIn = 1,
        kBridgeOut = 2,
        kStreamOut = 3,
        kStreamIn = 4,
        kClockOut = 5,
        kPinCount = 6
    };
    static constexpr GUID kStreamFormat{
        0x5A3B0300, 0x7C21, 0x4E5D, {0x9A, 0x10, 0x3C, 0x44, 0x21, 0x6E, 0x80, 0x01}};
    static constexpr ULONG kDefaultFrameSize = 65536;
    static constexpr LONGLONG kClockOffset = 5'000'000;
    // A stream format asking for frames of the size.
    static KSDATAFORMAT StreamFormat(ULONG frameSize);
    // A streaming pin's create request followed by StreamFormat(frameSize), as a client sends it.
    static std::vector<std::uint8_t> StreamPinConnect(ULONG pinId, ULONG frameSize);
    // Vendor set ids: a stepped level (Get, Set, values and default), a byte string of any length (Get, no
    // minimum), a 16-byte record whose handler writes only its first word (its request carries 4 bytes of
    // instance data), and a Set-only trigger.
    enum VendorId : ULONG { kLevel = 0, kName = 1, kPartial = 2, kTrigger = 3 };
    static constexpr LONG kLevelDefault = 20;

    struct Ids {
        USHORT vendor;
        USHORT device;
        USHORT subsystemVendor;
        USHORT subsystem;
    };
    static Ids IdsOf(PKSDEVICE device);

    // What the tests make it do; Reset() before each test.
    static void Reset();
    static void FailStateStep(KSSTATE to, NTSTATUS status);
    static void FailSetDataFormat(NTSTATUS status);
    static void PendHalCommands(bool pend);
    // The output pin's fill delay in milliseconds (0: the timer falls due at once) and the input pin's chunk.
    static void SetStreamPeriodMs(LONG ms);
    static void SetStreamChunk(ULONG bytes);
    // What the input pin consumed: bytes, calls that consumed, end-of-stream frames.
    struct Consumed {
        std::uint64_t bytes = 0;
        std::uint64_t calls = 0;
        std::uint64_t endOfStream = 0;
        std::uint32_t checksum = 0;  // sum of the bytes
    };
    static Consumed StreamConsumed();
    // Completes the HAL commands held so far; answers how many.
    static int ReleaseHalCommands();
    // "create 0", "format 0 old", "state 0 1>2", "close 0", ...
    static const std::vector<std::string>& Log();
    // The device-control routine the framework installed, as the hook saved it.
    static PDRIVER_DISPATCH SavedDeviceControl();
    static ULONG LastForwardedCode();

    // The filter descriptor and its video ranges (for tests that build formats from them).
    static const KSFILTER_DESCRIPTOR& Filter();
    static const KS_DATARANGE_VIDEO& VideoRange();
    static const KS_DATARANGE_VIDEO2& VideoRange2();
    static const KS_DATARANGE_ANALOGVIDEO& AnalogRange();
    static const KSDATARANGE_AUDIO& AudioRange();
    // A video format from the first video range (VIDEOINFO, YUY2) with the given picture size.
    static KS_DATAFORMAT_VIDEOINFOHEADER VideoFormat(ULONG imageSize = 691200);
    // The video output pin's create request followed by VideoFormat(), and then `formatExtra` zero bytes.
    static std::vector<std::uint8_t> VideoPinConnect(ULONG formatExtra = 0);
};

}  // namespace ks::testing

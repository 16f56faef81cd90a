/*
 * Reaches the driver through the calls an application would make: a filter is opened by its
 * reference GUID, a pin is created on it, and property requests move the pin to the run state.
 * Frames take a shorter way and go straight to the pin's file object. The usual order is Open,
 * CreatePin, Run, then Read or Write; Finish then runs the machine until the frame is done.
 */
#pragma once
// A started card with the firmware's streams installed, and helpers that open the driver's filters, create
// pins with a format, step their states and send frames to them through the in-process door.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "driver/ks/tests/driver_fixture.h"
#include "hardware/streams/firmware_streams.h"
#include "platform/devhost/in_process_door.h"
#include "platform/ks/testing/harness.h"

namespace zq2avs::testing {

class StreamingCardTest : public CardTest {
  protected:
    void SetUp() override {
        StartCard();
        streams = &Sim().Chip().Install<hardware::FirmwareStreams>(Config());
    }
    // Called from SetUp, after construction, so a derived fixture's override takes effect.
    virtual hardware::FirmwareStreamsConfig Config() { return {}; }

    devhost::Handle Open(const GUID& reference, const GUID& category = KSCATEGORY_CAPTURE) {
        std::vector<devhost::InterfaceInfo> found;
        EXPECT_EQ(machine->door().enumerateInterfaces(category, found), STATUS_SUCCESS);
        for (const auto& i : found) {
            // The device instance is compared as well, because a category can list filters of
            // other devices.
            if (i.devInst == card && i.reference == reference) {
                devhost::Handle h = 0;
                EXPECT_EQ(machine->door().open(i.link, &h), STATUS_SUCCESS);
                return h;
            }
        }
        ADD_FAILURE() << "no filter";
        return 0;
    }

    template <class Format>
    NTSTATUS CreatePin(devhost::Handle filter, ULONG id, const Format& format, devhost::Handle* pin,
                       const KSPIN_MEDIUM* medium = nullptr) {
        KSPIN_CONNECT connect{};
        connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
        connect.Medium =
            medium ? *medium : KSPIN_MEDIUM{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
        connect.PinId = id;
        connect.Priority = {KSPRIORITY_NORMAL, 1};
        // The data format must follow KSPIN_CONNECT directly in one buffer, so both are copied
        // into a byte vector.
        std::vector<UCHAR> bytes(sizeof connect + sizeof format);
        std::memcpy(bytes.data(), &connect, sizeof connect);
        std::memcpy(bytes.data() + sizeof connect, &format, sizeof format);
        return machine->door().createPin(filter, bytes, pin);
    }

    NTSTATUS SetState(devhost::Handle pin, KSSTATE to) {
        KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
        return machine->door()
            .ioctl(pin, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                   {reinterpret_cast<UCHAR*>(&to), sizeof to})
            .status;
    }

    // Steps through the states in order and stops at the first failure, leaving the later states
    // unrequested.
    NTSTATUS Run(devhost::Handle pin) {
        for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            if (NTSTATUS st = SetState(pin, s); st != STATUS_SUCCESS) {
                return st;
            }
        }
        return STATUS_SUCCESS;
    }

    // The frame may still be pending on return; the caller keeps the pointer and waits with Finish
    // before looking at the data.
    std::shared_ptr<ks::testing::TestFrame> Read(devhost::Handle pin, ULONG bytes, ULONG extended = 0) {
        auto frame = std::make_shared<ks::testing::TestFrame>(bytes, extended);
        ks::SendFrame(PinFile(pin), IOCTL_KS_READ_STREAM, frame->Get());
        return frame;
    }

    // A write frame of `data` (empty with the end-of-stream option: only the end of the stream).
    std::shared_ptr<ks::testing::TestFrame> Write(devhost::Handle pin, std::span<const UCHAR> data,
                                                  ULONG options = 0) {
        // Buffer and extent are at least one byte, even for empty data, while DataUsed keeps the
        // true size of 0.
        auto frame =
            std::make_shared<ks::testing::TestFrame>(std::max<ULONG>(1, static_cast<ULONG>(data.size())), 0);
        ks::Frame& f = frame->Get();
        std::copy(data.begin(), data.end(), f.Payload().begin());
        f.Header().FrameExtent = static_cast<ULONG>(std::max<std::size_t>(1, data.size()));
        f.Header().DataUsed = static_cast<ULONG>(data.size());
        f.Header().OptionsFlags = options;
        ks::SendFrame(PinFile(pin), IOCTL_KS_WRITE_STREAM, f);
        return frame;
    }

    PFILE_OBJECT PinFile(devhost::Handle pin) {
        // The cast is unchecked and holds only while the machine's door is the in-process one.
        return static_cast<devhost::InProcessDoor&>(machine->door()).connection().PinFile(pin);
    }

    bool Finish(const ks::testing::TestFrame& frame) {
        return machine->runUntil([&] { return frame.Done(); });
    }

    hardware::FirmwareStreams* streams = nullptr;
};

}  // namespace zq2avs::testing

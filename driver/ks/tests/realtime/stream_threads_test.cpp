// The streaming pins on real threads: the preview and VBI pins of one channel stream at once, each fed by
// its own thread with frames in flight, and are stopped and closed while the chip still holds buffers; every
// frame ends exactly once and every pin context is freed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "driver/ks/capture_pins.h"
#include "driver/ks/data_ranges.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/guids.h"
#include "driver/ks/tests/driver_fixture.h"
#include "hardware/streams/firmware_streams.h"
#include "platform/devhost/in_process_door.h"
#include "platform/ks/testing/harness.h"

namespace zq2avs {
namespace {

using Frame = std::shared_ptr<ks::testing::TestFrame>;
// Applies to each single wait on a frame, not to the test as a whole.
constexpr auto kBound = std::chrono::seconds(30);

// What one pin needs to be opened and fed: the format bytes follow KSPIN_CONNECT in the create
// request, while frameBytes and extended give each TestFrame its data size and its extended header
// size.
struct PinSpec {
    const char* name;
    UCHAR kind;
    const GUID* category;
    ULONG pinId;
    std::vector<UCHAR> format;
    ULONG frameBytes;
    ULONG extended;
};

// Copies the object's raw bytes, so T must be trivially copyable and must hold no pointer the
// receiver is meant to follow.
template <class T>
std::vector<UCHAR> Bytes(const T& v) {
    std::vector<UCHAR> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// Each format starts from the driver's own data range, so the pin is offered what it advertises.
// FormatSize is then overwritten, because the copied value belongs to the range and not to the
// shorter format block. The structures are locals, but the specs keep byte copies of them.
std::vector<PinSpec> Pins() {
    KS_DATAFORMAT_VIDEOINFOHEADER preview{};
    preview.DataFormat = PreviewYuy2Range.DataRange;
    preview.DataFormat.FormatSize = sizeof preview;
    preview.VideoInfoHeader = PreviewYuy2Range.VideoInfoHeader;
    KS_DATAFORMAT_VBIINFOHEADER vbi{};
    vbi.DataFormat = VbiRange.DataRange;
    vbi.DataFormat.FormatSize = sizeof vbi;
    vbi.VBIInfoHeader = VbiRange.VBIInfoHeader;
    return {
        {"preview", kKindCapture, &KSCATEGORY_CAPTURE, 4, Bytes(preview), 691200, sizeof(KS_FRAME_INFO)},
        {"vbi", kKindCapture, &KSCATEGORY_CAPTURE, 6, Bytes(vbi), kVbiFrameBytes, sizeof(KS_VBI_FRAME_INFO)},
    };
}

class StreamThreads : public ::testing::Test {
  protected:
    // Several interfaces may share a category, so the reference GUID picks the one wanted. With no
    // match it returns 0, which the caller must check. It uses EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    devhost::Handle Open(devhost::Door& door, const GUID& category, const GUID& reference) {
        std::vector<devhost::InterfaceInfo> found;
        EXPECT_EQ(door.enumerateInterfaces(category, found), STATUS_SUCCESS);
        for (const auto& i : found) {
            if (i.reference == reference) {
                devhost::Handle h = 0;
                EXPECT_EQ(door.open(i.link, &h), STATUS_SUCCESS);
                return h;
            }
        }
        return 0;
    }
    // Kernel streaming takes a property's value in the output buffer even for a set, so the
    // request goes in as input and the state as output. The state is a by-value parameter, which
    // gives the call a local to point at.
    static NTSTATUS SetState(devhost::Door& door, devhost::Handle pin, KSSTATE to) {
        KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
        return door
            .ioctl(pin, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                   {reinterpret_cast<UCHAR*>(&to), sizeof to})
            .status;
    }
};

TEST_F(StreamThreads, PinsStreamStopAndCloseWithBuffersInFlight) {
    devhost::HostOptions options = testing::DriverOptions();
    options.mode = kernel::RunMode::Threaded;
    // Declared outside the machine's block so that the frames outlive the machine and can be
    // checked after it is gone.
    std::vector<Frame> all;
    {
        devhost::testing::Machine machine(options);
        const devhost::DevInst card = machine.addCard({});
        ASSERT_EQ(machine.host().cardState(card), devhost::CardState::Started);
        machine.host().card(card)->Chip().Install<hardware::FirmwareStreams>();
        // The concrete door type is needed for connection().PinFile, which gives the feeders the
        // file object behind a pin handle.
        auto& door = static_cast<devhost::InProcessDoor&>(machine.door());
        const std::vector<PinSpec> specs = Pins();

        for (int round = 0; round < 1; ++round) {
            SCOPED_TRACE(round);
            std::vector<devhost::Handle> filters, pins;
            for (const PinSpec& spec : specs) {
                // Both specs name the same filter reference, yet each pin gets a filter handle of
                // its own.
                const devhost::Handle filter = Open(door, *spec.category, FilterReferenceGuid(spec.kind, 1));
                ASSERT_NE(filter, 0u) << spec.name;
                KSPIN_CONNECT connect{};
                connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
                connect.Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
                connect.PinId = spec.pinId;
                connect.Priority = {KSPRIORITY_NORMAL, 1};
                std::vector<UCHAR> create = Bytes(connect);
                // The format must follow the connect structure directly, as pin creation expects
                // both in one buffer.
                create.insert(create.end(), spec.format.begin(), spec.format.end());
                devhost::Handle pin = 0;
                ASSERT_EQ(door.createPin(filter, create, &pin), STATUS_SUCCESS) << spec.name;
                filters.push_back(filter);
                pins.push_back(pin);
            }
            // The states are climbed in order, and both pins reach one state before either moves
            // to the next, so the two are running together before the first frame is sent.
            for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
                for (std::size_t i = 0; i < pins.size(); ++i) {
                    ASSERT_EQ(SetState(door, pins[i], s), STATUS_SUCCESS) << specs[i].name;
                }
            }
            // Each pin's own thread keeps two frames in flight until it has seen its share end.
            std::atomic<int> failures{0};
            std::vector<std::thread> feeders;
            // Sized before the threads start, so each feeder appends only to its own element and
            // no lock is needed. The main thread reads the lists after the joins.
            std::vector<std::vector<Frame>> sent(pins.size());
            for (std::size_t i = 0; i < pins.size(); ++i) {
                feeders.emplace_back([&, i] {
                    PFILE_OBJECT file = door.connection().PinFile(pins[i]);
                    for (int n = 0; n < 4; ++n) {
                        auto frame =
                            std::make_shared<ks::testing::TestFrame>(specs[i].frameBytes, specs[i].extended);
                        sent[i].push_back(frame);
                        ks::SendFrame(file, IOCTL_KS_READ_STREAM, frame->Get());
                        // Frame n is sent before frame n - 1 is waited for: frame 1 goes out, then
                        // frame 0 must come back, and so on. After n = 3 frames 0 to 2 have ended
                        // and nobody has waited for frame 3.
                        if (n >= 1 && !sent[i][n - 1]->Wait(kBound)) {
                            ADD_FAILURE() << specs[i].name << " frame " << n - 1 << " not back within the bound";
                            ++failures;
                            return;
                        }
                        // A wrong status is counted but feeding goes on, whereas a frame that does
                        // not come back ends the thread.
                        if (n >= 1 && sent[i][n - 1]->Status() != STATUS_SUCCESS) {
                            ADD_FAILURE() << specs[i].name << " frame " << n - 1 << " ended with 0x" << std::hex
                                          << sent[i][n - 1]->Status();
                            ++failures;
                        }
                    }
                });
            }
            for (auto& t : feeders) {
                t.join();
            }
            EXPECT_EQ(failures.load(), 0);
            // The last frame of each pin is still with the chip, or waiting: stop and close now.
            for (std::size_t i = pins.size(); i-- > 0;) {
                // The pins stop in reverse order, index 1 and then 0. The loop tests i before
                // lowering it, so the unsigned index does not wrap inside the body.
                EXPECT_EQ(SetState(door, pins[i], KSSTATE_STOP), STATUS_SUCCESS) << specs[i].name;
            }
            for (std::size_t i = 0; i < pins.size(); ++i) {
                // Each pin is closed before the filter it was created on.
                door.close(pins[i]);
                door.close(filters[i]);
            }
            for (auto& frames : sent) {
                all.insert(all.end(), frames.begin(), frames.end());
            }
        }
    }
    for (const Frame& f : all) {
        // Waiting first makes sure that a frame ended by the stop or close is counted. Its status
        // is not checked here, since a frame cut off by the stop need not succeed; a count of 1
        // means it was neither lost nor completed twice.
        ASSERT_TRUE(f->Wait(kBound));
        EXPECT_EQ(f->Completions(), 1);
    }
    // Counted after the machine is gone, so a context that is still live was never freed.
    EXPECT_EQ(kernel::PoolLiveCount(kTagPinContext), 0);
    EXPECT_EQ(kernel::PoolLiveCount(kTagVbiPinContext), 0);
}

}  // namespace
}  // namespace zq2avs

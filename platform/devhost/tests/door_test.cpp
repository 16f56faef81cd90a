/*
 * Checks the rules a client meets at a door: handles, request validation, buffer copies,
 * cancellation, quotas and card removal. The parameterized tests run the same body over a direct
 * door and over a socket pair, with a fixture that adds a card and opens its filter first. Many
 * tests tell the sample driver to hold chip commands, act while one is held, then release it and
 * look at the counters. Over the socket, answers that arrive after a call has returned need a
 * settling step before they are checked. Each fixture teardown also demands that no pool block or
 * kernel object is left.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/devhost/socket_door.h"
#include "platform/devhost/testing/machine.h"
#include "platform/devhost/testing/wire_host.h"
#include "platform/devhost/wire.h"
#include "platform/kernel/live_counts.h"
#include "platform/kernel/pool.h"
#include "platform/ks/testing/sample_driver.h"

namespace devhost {
namespace {

using Sample = ks::testing::SampleDriver;
using Bytes = std::vector<std::uint8_t>;

// Copies the object's raw bytes, so T must be trivially copyable; padding is copied too.
template <class T>
Bytes BytesOf(const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    return {p, p + sizeof(T)};
}

Bytes PropertyRequest(const GUID& set, ULONG id, ULONG flags) {
    return BytesOf(KSPROPERTY{set, id, flags});
}

// A chip command block of the given code, status preset to "pending".
Bytes HalBlock(ULONG code, std::size_t length = 220) {
    // The first word is the length, the second the code and the fourth the status. The third stays
    // 0, so a test can see whether the sample driver put its mark there. The length must be at
    // least 16 for these copies to fit.
    Bytes block(length, 0);
    const ULONG size = static_cast<ULONG>(length);
    const LONG pending = -1;
    std::memcpy(block.data(), &size, 4);
    std::memcpy(block.data() + 4, &code, 4);
    std::memcpy(block.data() + 12, &pending, 4);
    return block;
}

// Copied rather than cast, so the offset need not be aligned; four bytes must exist from there on.
ULONG WordAt(const Bytes& b, std::size_t offset) {
    ULONG v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

// Blocks under this tag stay live while the driver holds a chip command, so the count shows
// whether a request's memory has been let go.
constexpr ULONG kDoorTag = PoolTag("DhIo");

enum class Transport { InProcess, Socket };

// The suite's name generator prints the parameter through this, so the text must stay valid in a
// test name: letters, digits and underscores.
std::ostream& operator<<(std::ostream& os, Transport t) {
    return os << (t == Transport::InProcess ? "InProcess" : "Socket");
}

// Every door test runs on the in-process door and on the socket door (both ends on the test's thread), so
// the socket transports the request server's rules unchanged.
class DoorTest : public ::testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        // The socket pair must be in place before Open runs, because D() picks the socket door as
        // soon as there is one. The pump callback lets a blocking call on this thread drive the
        // host's end as well.
        if (GetParam() == Transport::Socket) {
            wire = std::make_unique<testing::WireHost>(H());
            socketDoor = std::make_unique<SocketDoor>(
                wire->TakeClientEnd(),
                SocketDoor::Options{.name = "door test", .pump = [this] { wire->Pump(); }});
        }
        Open(D());
    }
    // Lets replies the host sent after a call returned reach the door.
    void Settle() {
        // The host must run first to send its replies, then the door reads them. The direct door
        // has no replies in transit, so nothing is done for it.
        if (socketDoor) {
            wire->Pump();
            socketDoor->Poll();
        }
    }
    // An ASSERT here leaves just this helper, but a fatal failure during SetUp also makes the
    // framework skip the test body.
    void Open(Door& door) {
        card = machine->addCard({});
        std::vector<InterfaceInfo> captures;
        ASSERT_EQ(door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
        ASSERT_FALSE(captures.empty());
        link = captures[0].link;
        ASSERT_EQ(door.open(link, &filter), STATUS_SUCCESS);
    }
    void TearDown() override {
        // The client end goes first, then the session that refers to the host, then the host
        // itself. The counts mean something only after all three are gone, since open handles keep
        // objects alive.
        socketDoor.reset();
        wire.reset();
        machine.reset();
        EXPECT_EQ(kernel::PoolLiveCount(kDoorTag), 0);
        EXPECT_EQ(kernel::PoolLiveCount(PoolTag("Smpl")), 0);
        EXPECT_EQ(kernel::CurrentLiveCounts(), kernel::LiveCounts{});
    }
    // The cast gives both branches of the conditional the common type Door.
    Door& D() { return socketDoor ? static_cast<Door&>(*socketDoor) : machine->door(); }
    Host& H() { return machine->host(); }

    // Created with the fixture rather than in SetUp, so H() already works when the socket pair is
    // built.
    std::unique_ptr<testing::Machine> machine = std::make_unique<testing::Machine>();
    std::unique_ptr<testing::WireHost> wire;
    std::unique_ptr<SocketDoor> socketDoor;
    DevInst card = 0;
    std::string link;
    Handle filter = 0;
};

TEST_P(DoorTest, HandleChecks) {
    Handle pin = 0;
    const Bytes connect = Sample::VideoPinConnect();
    ASSERT_EQ(D().createPin(filter, connect, &pin), STATUS_SUCCESS);
    EXPECT_NE(pin, filter);
    Handle other = 0;
    EXPECT_EQ(D().createPin(pin, connect, &other), STATUS_INVALID_HANDLE);  // a pin is no filter
    EXPECT_EQ(D().createPin(0, connect, &other), STATUS_INVALID_HANDLE);
    // Adding 1 changes the low bits and leaves the slot part alone, unless the low byte wraps.
    EXPECT_EQ(D().createPin(filter + 1, connect, &other), STATUS_INVALID_HANDLE);  // wrong generation

    // Another door's handles mean nothing here, and a closed handle stays dead when its slot is reused.
    auto foreign = H().connect({"other"});
    Bytes level(4);
    EXPECT_EQ(foreign
                  ->ioctl(filter, IOCTL_KS_PROPERTY,
                          PropertyRequest(Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET), level)
                  .status,
              STATUS_INVALID_HANDLE);
    // Just the filter is closed, yet the pin's handle must be dead on the next line.
    ASSERT_EQ(D().close(filter), STATUS_SUCCESS);  // its pin goes with it
    EXPECT_EQ(D().close(pin), STATUS_INVALID_HANDLE);
    Handle again = 0;
    ASSERT_EQ(D().open(link, &again), STATUS_SUCCESS);
    // The bits from 8 up name the slot and the low byte is the generation. Handles 0x105 and
    // 0x109, for instance, both shift down to 1 but are different handles, so the old number
    // cannot reach the new filter.
    EXPECT_EQ(again >> 8, filter >> 8);
    EXPECT_NE(again, filter);
    EXPECT_EQ(D().close(filter), STATUS_INVALID_HANDLE);
    EXPECT_EQ(D().open("\\\\?\\pci#nothing", &again), STATUS_OBJECT_NAME_NOT_FOUND);
    const auto& log = Sample::Log();
    // The driver has to see the pin close before its filter, although the client asked for the
    // filter alone.
    EXPECT_LT(std::ranges::find(log, "close 0") - log.begin(),
              std::ranges::find(log, "filter close") - log.begin());
}

TEST_P(DoorTest, RequestChecks) {
    Handle pin = 0;
    ASSERT_EQ(D().createPin(filter, Sample::VideoPinConnect(), &pin), STATUS_SUCCESS);
    const Bytes get = PropertyRequest(Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET);
    Bytes twoVerbs =
        PropertyRequest(Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    // The topology flag is no verb of its own, so together with GET it still makes exactly one
    // verb and is accepted.
    const Bytes topologyGet =
        PropertyRequest(Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY);
    const Bytes hal = HalBlock(kHalCommandGpio, 136);
    struct Case {
        const char* what;
        Handle handle;
        ULONG code;
        Bytes in;
        std::size_t out;
        NTSTATUS status;
    };
    // The rows separate three refusals: a handle that names nothing, a request this kind of object
    // does not take, and a request of the right kind with bad sizes or flags. The size rows sit
    // one byte off the limit, which pins down the boundary.
    const Case cases[] = {
        {"property on the filter", filter, IOCTL_KS_PROPERTY, get, 4, STATUS_SUCCESS},
        {"property on a pin", pin, IOCTL_KS_PROPERTY,
         PropertyRequest(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET), 4,
         STATUS_SUCCESS},
        {"topology flag with one verb", filter, IOCTL_KS_PROPERTY, topologyGet, 4, STATUS_SUCCESS},
        {"short property", filter, IOCTL_KS_PROPERTY, Bytes(get.begin(), get.end() - 1), 4,
         STATUS_INVALID_PARAMETER},
        {"two verbs", filter, IOCTL_KS_PROPERTY, twoVerbs, 4, STATUS_INVALID_PARAMETER},
        {"no verb", filter, IOCTL_KS_PROPERTY, PropertyRequest(Sample::kVendorSet, Sample::kLevel, 0), 4,
         STATUS_INVALID_PARAMETER},
        {"property output too long", filter, IOCTL_KS_PROPERTY, get, kPropertyOutputLimit + 1,
         STATUS_INVALID_PARAMETER},
        {"reset on a filter", filter, IOCTL_KS_RESET_STATE, BytesOf(KSRESET_BEGIN), 0,
         STATUS_INVALID_DEVICE_REQUEST},
        {"chip command on a pin", pin, IOCTL_HAL_COMMAND, {}, 136, STATUS_INVALID_DEVICE_REQUEST},
        {"chip command too long",
         filter,
         IOCTL_HAL_COMMAND,
         {},
         kHalOutputLimit + 1,
         STATUS_INVALID_PARAMETER},
        {"method", filter, IOCTL_KS_METHOD, get, 4, STATUS_INVALID_DEVICE_REQUEST},
        {"event", filter, IOCTL_KS_ENABLE_EVENT, get, 4, STATUS_INVALID_DEVICE_REQUEST},
        {"read stream", pin, IOCTL_KS_READ_STREAM, {}, 64, STATUS_INVALID_DEVICE_REQUEST},
        {"write stream", pin, IOCTL_KS_WRITE_STREAM, {}, 64, STATUS_INVALID_DEVICE_REQUEST},
        {"outside driver's query", filter, 0x233FA4, Bytes(1004), 1004, STATUS_INVALID_DEVICE_REQUEST},
        {"stale handle", filter + 1, IOCTL_KS_PROPERTY, get, 4, STATUS_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        // A fresh zeroed buffer per row keeps one row's output from becoming the next row's input.
        Bytes out(c.out, 0);
        EXPECT_EQ(D().ioctl(c.handle, c.code, c.in, out).status, c.status) << c.what;
    }
    (void)hal;

    // Pin creates: the peer must be user mode, the format at most 4096 bytes.
    Handle other = 0;
    Bytes peered = Sample::VideoPinConnect();
    const ULONG peer = 5;
    // Any nonzero PinToHandle names a peer pin, so setting the first four bytes of the field is
    // enough.
    std::memcpy(peered.data() + offsetof(KSPIN_CONNECT, PinToHandle), &peer, 4);
    EXPECT_EQ(D().createPin(filter, peered, &other), STATUS_INVALID_PARAMETER);
    // Whatever follows the fixed KSPIN_CONNECT part is the format. If that were 100 bytes, the
    // next request would ask for 4096 - 100 + 1 = 3997 more and reach 4097, one over the limit.
    const std::size_t formatSize = Sample::VideoPinConnect().size() - sizeof(KSPIN_CONNECT);
    EXPECT_EQ(
        D().createPin(filter, Sample::VideoPinConnect(static_cast<ULONG>(kPinFormatLimit - formatSize + 1)),
                      &other),
        STATUS_INVALID_PARAMETER);
    EXPECT_EQ(D().createPin(filter, Bytes(sizeof(KSPIN_CONNECT) - 1), &other), STATUS_INVALID_PARAMETER);
}

// Pin clocks across the door: read directly, and named as a master clock by the door's own pin handle.
TEST_P(DoorTest, PinClocks) {
    // One pin has a clock, one takes a master clock and one has no clock, so each kind of refusal
    // can be told apart.
    Handle clockPin = 0, output = 0, plain = 0;
    ASSERT_EQ(D().createPin(filter, Sample::StreamPinConnect(Sample::kClockOut, 4096), &clockPin),
              STATUS_SUCCESS);
    ASSERT_EQ(D().createPin(filter, Sample::StreamPinConnect(Sample::kStreamOut, 4096), &output),
              STATUS_SUCCESS);
    ASSERT_EQ(D().createPin(filter, Sample::VideoPinConnect(), &plain), STATUS_SUCCESS);

    // On the virtual clock the shared time is the performance counter.
    std::int64_t time = 0, shared = 0;
    ASSERT_EQ(D().clock(clockPin, wire::kClockCorrelatedTime, &time, &shared), STATUS_SUCCESS);
    // Exact equality needs time to stand still between the call and this second reading, which the
    // deterministic machine provides.
    EXPECT_EQ(shared, KeQueryPerformanceCounter(nullptr).QuadPart);
    EXPECT_EQ(time - shared, Sample::kClockOffset);
    std::int64_t granularity = 0, error = 0;
    ASSERT_EQ(D().clock(clockPin, wire::kClockResolution, &granularity, &error), STATUS_SUCCESS);
    EXPECT_EQ(granularity, 111);
    EXPECT_EQ(error, 150000);
    // A live pin without a clock is the wrong target for the request, while the filter on the next
    // line is not a pin handle at all, hence the different status.
    EXPECT_EQ(D().clock(plain, wire::kClockResolution, &granularity, &error), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(D().clock(filter, wire::kClockResolution, &granularity, &error), STATUS_INVALID_HANDLE);
    // 3 is no known clock query, and it is refused even on a pin that has a clock.
    EXPECT_EQ(D().clock(clockPin, 3, &granularity, &error), STATUS_INVALID_PARAMETER);

    auto foreign = H().connect({"other"});
    Handle foreignFilter = 0, foreignClock = 0;
    ASSERT_EQ(foreign->open(link, &foreignFilter), STATUS_SUCCESS);
    // Handles are per connection: the foreign clock pin's number names nothing here.
    for (const Bytes& connect : {Sample::StreamPinConnect(Sample::kStreamOut, 4096),
                                 Sample::StreamPinConnect(Sample::kStreamIn, 4096), Sample::VideoPinConnect(),
                                 Sample::StreamPinConnect(Sample::kClockOut, 4096)}) {
        // Each create overwrites foreignClock, so the clock pin, made last, is the one kept. The
        // filter and four pins make five handles there against four on this door, so the last
        // number should not match a live handle here by chance.
        ASSERT_EQ(foreign->createPin(foreignFilter, connect, &foreignClock), STATUS_SUCCESS);
    }
    struct Case {
        const char* what;
        wire::MasterClockData data;
        NTSTATUS status;
    };
    // A bad handle inside the record gives an invalid parameter, not an invalid handle, because
    // the handle the request is addressed to is good.
    const Case cases[] = {
        {"the door's clock pin", {wire::kMasterClockPin, clockPin, 0}, STATUS_SUCCESS},
        {"a correlation", {wire::kMasterClockCorrelation, 0, -700}, STATUS_SUCCESS},
        {"none", {0, 0, 0}, STATUS_SUCCESS},
        {"a pin without a clock", {wire::kMasterClockPin, plain, 0}, STATUS_INVALID_PARAMETER},
        {"the filter", {wire::kMasterClockPin, filter, 0}, STATUS_INVALID_PARAMETER},
        {"another connection's clock pin",
         {wire::kMasterClockPin, foreignClock, 0},
         STATUS_INVALID_PARAMETER},
        {"a stale handle", {wire::kMasterClockPin, clockPin + 1, 0}, STATUS_INVALID_PARAMETER},
        {"an unknown kind", {7, clockPin, 0}, STATUS_INVALID_PARAMETER},
    };
    const Bytes set = PropertyRequest(KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_SET);
    for (const Case& c : cases) {
        // A copy is needed because the property value travels in the writable output buffer, even
        // for a set.
        Bytes data = BytesOf(c.data);
        EXPECT_EQ(D().ioctl(output, IOCTL_KS_PROPERTY, set, data).status, c.status) << c.what;
    }
    ASSERT_EQ(D().close(clockPin), STATUS_SUCCESS);
    EXPECT_EQ(D().clock(clockPin, wire::kClockCorrelatedTime, &time, &shared), STATUS_INVALID_HANDLE);
    EXPECT_EQ(foreign->close(foreignFilter), STATUS_SUCCESS);
}

TEST_P(DoorTest, CopiesPerMethod) {
    // Buffered and neither: the driver sees zeros, not the caller's bytes, and only Information comes back.
    Bytes partial(20, 0xCC);
    Bytes partialRequest = PropertyRequest(Sample::kVendorSet, Sample::kPartial, KSPROPERTY_TYPE_GET);
    partialRequest.resize(partialRequest.size() + sizeof(ULONG));  // its item takes one word after the header
    IoctlResult r = D().ioctl(filter, IOCTL_KS_PROPERTY, partialRequest, partial);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // The driver writes one word but reports 16 bytes. Bytes 0 to 3 therefore hold its word, 4 to
    // 15 the zeros of the kernel's buffer, and 16 to 19 the caller's fill.
    EXPECT_EQ(r.information, 16u);
    EXPECT_EQ(WordAt(partial, 0), 0xA5A5A5A5u);
    EXPECT_EQ(Bytes(partial.begin() + 4, partial.begin() + 16), Bytes(12, 0));
    EXPECT_EQ(Bytes(partial.begin() + 16, partial.end()), Bytes(4, 0xCC));  // past Information: untouched

    // A property set takes the caller's bytes.
    const LONG level = 30;
    Bytes value = BytesOf(level);
    ASSERT_EQ(D().ioctl(filter, IOCTL_KS_PROPERTY,
                        PropertyRequest(Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_SET), value)
                  .status,
              STATUS_SUCCESS);
    Bytes read(4, 0);
    ASSERT_EQ(D().ioctl(filter, IOCTL_KS_PROPERTY,
                        PropertyRequest(Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET), read)
                  .status,
              STATUS_SUCCESS);
    EXPECT_EQ(WordAt(read, 0), 30u);

    // The size query: no buffer, the size needed in Information.
    Bytes none;
    r = D().ioctl(filter, IOCTL_KS_PROPERTY,
                  PropertyRequest(Sample::kVendorSet, Sample::kName, KSPROPERTY_TYPE_GET), none);
    // With no buffer the call reports overflow and the size needed, here 14 characters and the
    // terminator, 15 bytes. A buffer that is present but too short gets a different status below.
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.information, sizeof "Sample capture");

    // A failed request leaves the caller's buffer alone.
    Bytes small(4, 0xCC);
    r = D().ioctl(filter, IOCTL_KS_PROPERTY,
                  PropertyRequest(Sample::kVendorSet, Sample::kName, KSPROPERTY_TYPE_GET), small);
    EXPECT_EQ(r.status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, Bytes(4, 0xCC));

    // Direct: the block goes down with the caller's bytes and comes back whole.
    Bytes block = HalBlock(kHalCommandI2c);
    // The last of the 220 bytes lies beyond the 218 the driver reports. It would come back as zero
    // if the tail were lost on the way down and the whole block copied back.
    block[219] = 0x5A;
    r = D().ioctl(filter, IOCTL_HAL_COMMAND, {}, block);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 218u);
    EXPECT_EQ(WordAt(block, 8), 1u);  // the sample driver's mark
    EXPECT_EQ(block[219], 0x5A);
}

TEST_P(DoorTest, OnlyTheTwoChipCommandsReachTheDriver) {
    // With holding switched on, a command that reached the driver would stay pending. An immediate
    // answer therefore shows that the request was settled above it.
    Sample::PendHalCommands(true);
    for (ULONG code : {3u, 11u, 48u, 57u}) {
        Bytes block = HalBlock(code);
        IoctlResult r = D().ioctl(filter, IOCTL_HAL_COMMAND, {}, block);
        EXPECT_EQ(r.status, STATUS_SUCCESS) << code;
        EXPECT_EQ(r.information, 218u) << code;
        // The refusal is written into the block's own status word; the request itself succeeds.
        EXPECT_EQ(WordAt(block, 12), kHalStatusUnsupported) << code;
    }
    // Zero commands released confirms that the driver held none of the four.
    EXPECT_EQ(Sample::ReleaseHalCommands(), 0);
    // A block too short to name its code goes on to the driver's own checks.
    Bytes tiny(6, 0);
    Sample::PendHalCommands(false);
    EXPECT_EQ(D().ioctl(filter, IOCTL_HAL_COMMAND, {}, tiny).status, STATUS_INVALID_PARAMETER);
}

TEST_P(DoorTest, BlockChangedDuringAPendingCallDoesNotReachTheDriver) {
    Sample::PendHalCommands(true);
    Bytes block = HalBlock(kHalCommandI2c);
    IoctlResult result;
    RequestId id = 0;
    // The callback writes to result and the reply lands in block, so both must outlive the
    // request.
    ASSERT_EQ(D().startIoctl(
                  filter, IOCTL_HAL_COMMAND, {}, block, [&](IoctlResult r) { result = r; }, &id),
              STATUS_PENDING);
    const ULONG dma = 11;
    std::memcpy(block.data() + 4, &dma, 4);  // the caller swaps in a refused command
    EXPECT_EQ(H().server().Pending(card), 1);
    EXPECT_EQ(Sample::ReleaseHalCommands(), 1);
    // The release completes the request on the host; over the socket the answer still has to
    // travel to the door.
    Settle();
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(WordAt(block, 4), kHalCommandI2c);  // the reply is the copy the driver worked on
    EXPECT_EQ(WordAt(block, 8), 1u);
    EXPECT_EQ(H().server().Pending(card), 0);
}

TEST_P(DoorTest, CancelAnswersAtOnceAndTheDriverKeepsItsCopy) {
    Sample::PendHalCommands(true);
    Bytes block = HalBlock(kHalCommandGpio, 136);
    IoctlResult result;
    RequestId id = 0;
    ASSERT_EQ(D().startIoctl(
                  filter, IOCTL_HAL_COMMAND, {}, block, [&](IoctlResult r) { result = r; }, &id),
              STATUS_PENDING);
    // The callback has run by the time cancel returns, on both transports, so the result is
    // checked without settling.
    EXPECT_EQ(D().cancel(id), STATUS_SUCCESS);
    EXPECT_EQ(result.status, STATUS_CANCELLED);
    // The answer used up the id, so a second cancel finds no request.
    EXPECT_EQ(D().cancel(id), STATUS_INVALID_PARAMETER);
    // An orphan is a request whose client has its answer while the driver still holds it. Its pool
    // memory must stay until the driver lets go, because the driver may yet write there.
    EXPECT_EQ(H().server().Orphans(card), 1);
    EXPECT_GT(kernel::PoolLiveCount(kDoorTag), 0);
    EXPECT_EQ(Sample::ReleaseHalCommands(), 1);
    Settle();
    EXPECT_EQ(WordAt(block, 8), 0u);  // nothing written after the answer
    EXPECT_EQ(H().server().Orphans(card), 0);
    EXPECT_EQ(kernel::PoolLiveCount(kDoorTag), 0);
}

TEST_P(DoorTest, DoorDestroyedWithAPendingBlock) {
    // This door connects directly in both runs; the parameter affects just the fixture's own door.
    auto second = H().connect({"second"});
    Handle secondFilter = 0;
    ASSERT_EQ(second->open(link, &secondFilter), STATUS_SUCCESS);
    Handle pin = 0;
    ASSERT_EQ(second->createPin(secondFilter, Sample::VideoPinConnect(), &pin), STATUS_SUCCESS);
    // ACQUIRE is state 1, so stepping the pin down to stop is logged below as 1>0.
    const KSSTATE run = KSSTATE_ACQUIRE;
    Bytes state = BytesOf(run);
    ASSERT_EQ(
        second
            ->ioctl(pin, IOCTL_KS_PROPERTY,
                    PropertyRequest(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET),
                    state)
            .status,
        STATUS_SUCCESS);
    Sample::PendHalCommands(true);
    Bytes block = HalBlock(kHalCommandI2c);
    RequestId id = 0;
    bool answered = false;
    ASSERT_EQ(second->startIoctl(
                  secondFilter, IOCTL_HAL_COMMAND, {}, block, [&](IoctlResult) { answered = true; }, &id),
              STATUS_PENDING);
    // Destroying the door does not wait for the driver; the held command is left behind as an
    // orphan.
    second.reset();
    // The pin was stepped down and closed before its filter.
    const auto& log = Sample::Log();
    const auto step = std::ranges::find(log, "state 0 1>0");
    ASSERT_NE(step, log.end());
    EXPECT_LT(step, std::ranges::find(log, "close 0"));
    EXPECT_EQ(H().server().Orphans(card), 1);
    // The same request counts as orphaned and as pending, since the device still has work to
    // finish.
    EXPECT_EQ(H().server().Pending(card), 1);
    // The other client is unaffected.
    Bytes level(4);
    EXPECT_EQ(D().ioctl(filter, IOCTL_KS_PROPERTY,
                        PropertyRequest(Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET), level)
                  .status,
              STATUS_SUCCESS);
    EXPECT_EQ(Sample::ReleaseHalCommands(), 1);
    // The callback belongs to a door that is gone, so the late completion must not run it.
    EXPECT_FALSE(answered);
    EXPECT_EQ(H().server().Orphans(card), 0);
    EXPECT_EQ(H().server().Pending(card), 0);
    EXPECT_EQ(kernel::PoolLiveCount(kDoorTag), 0);
}

TEST_P(DoorTest, RemovalWithOpenHandles) {
    Handle pin = 0;
    ASSERT_EQ(D().createPin(filter, Sample::VideoPinConnect(), &pin), STATUS_SUCCESS);
    std::vector<DevInst> notices;
    // The notice must be registered before the removal. Over the socket it arrives after
    // removeCard has returned, hence the settling step.
    D().setRemovalNotice([&](DevInst gone) { notices.push_back(gone); });
    ASSERT_EQ(H().removeCard(card), STATUS_SUCCESS);
    Settle();
    EXPECT_EQ(notices, std::vector<DevInst>{card});
    Bytes level(4);
    // Removal kills the handles themselves, so the old filter is reported as an invalid handle.
    EXPECT_EQ(D().ioctl(filter, IOCTL_KS_PROPERTY,
                        PropertyRequest(Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET), level)
                  .status,
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(D().close(pin), STATUS_INVALID_HANDLE);
    Handle again = 0;
    EXPECT_EQ(D().open(link, &again), STATUS_OBJECT_NAME_NOT_FOUND);
    std::vector<InterfaceInfo> captures;
    D().enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    EXPECT_TRUE(captures.empty());
}

TEST_P(DoorTest, RemovalWaitsForTheRequestsTheDriverHolds) {
    Sample::PendHalCommands(true);
    Bytes block = HalBlock(kHalCommandI2c);
    // Starting from pending makes the answer visible: a result the callback did not touch would
    // fail the check.
    IoctlResult result{STATUS_PENDING, 0};
    RequestId id = 0;
    ASSERT_EQ(D().startIoctl(
                  filter, IOCTL_HAL_COMMAND, {}, block, [&](IoctlResult r) { result = r; }, &id),
              STATUS_PENDING);
    // The driver keeps the request past the bound: the card stays, the client is answered at once.
    EXPECT_EQ(H().removeCard(card), STATUS_DEVICE_BUSY);
    Settle();
    EXPECT_EQ(result.status, STATUS_DEVICE_REMOVED);
    // A removal that times out leaves the card running, so it can be tried again later.
    EXPECT_EQ(H().cardState(card), CardState::Started);
    EXPECT_EQ(D().cancel(id), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(H().server().Orphans(card), 1);
    EXPECT_EQ(Sample::ReleaseHalCommands(), 1);
    Settle();
    EXPECT_EQ(WordAt(block, 8), 0u);  // nothing written after the answer
    EXPECT_EQ(H().server().Orphans(card), 0);
    EXPECT_EQ(H().server().Pending(card), 0);
    // Once the driver let go, removal goes through.
    EXPECT_EQ(H().removeCard(card), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Transports, DoorTest, ::testing::Values(Transport::InProcess, Transport::Socket),
                         [](const auto& row) { return ::testing::PrintToString(row.param); });

TEST(DoorLimits, QuotasAreCheckedBeforeAllocating) {
    HostOptions options = testing::SampleOptions();
    // Two handles per connection, one outstanding request per connection and one pending request
    // per device. Pins count as handles too: with two filters open, the pin is refused as well.
    options.limits = {2, 1, 1};
    testing::Machine m(options);
    m.addCard({});
    std::vector<InterfaceInfo> captures;
    m.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
    Handle a = 0, b = 0, c = 0;
    ASSERT_EQ(m.door().open(captures[0].link, &a), STATUS_SUCCESS);
    ASSERT_EQ(m.door().open(captures[0].link, &b), STATUS_SUCCESS);
    EXPECT_EQ(m.door().open(captures[0].link, &c), STATUS_QUOTA_EXCEEDED);
    EXPECT_EQ(m.door().createPin(a, Sample::VideoPinConnect(), &c), STATUS_QUOTA_EXCEEDED);

    Sample::PendHalCommands(true);
    Bytes first = HalBlock(kHalCommandI2c), second = HalBlock(kHalCommandI2c);
    RequestId id = 0;
    ASSERT_EQ(m.door().startIoctl(
                  a, IOCTL_HAL_COMMAND, {}, first, [](IoctlResult) {}, &id),
              STATUS_PENDING);
    // Taken while the first command is held. An unchanged count after both refusals shows that the
    // quota was checked before any block was allocated.
    const std::int64_t pooled = kernel::PoolLiveCount(kDoorTag);
    EXPECT_EQ(m.door().startIoctl(
                  b, IOCTL_HAL_COMMAND, {}, second, [](IoctlResult) {}, &id),
              STATUS_QUOTA_EXCEEDED);  // one outstanding per connection
    // A new connection has its own outstanding quota still unused, so this refusal can come just
    // from the device's limit.
    auto other = m.host().connect({"other"});
    Handle d = 0;
    ASSERT_EQ(other->open(captures[0].link, &d), STATUS_SUCCESS);
    EXPECT_EQ(other->startIoctl(
                  d, IOCTL_HAL_COMMAND, {}, second, [](IoctlResult) {}, &id),
              STATUS_QUOTA_EXCEEDED);  // one pending on the device
    EXPECT_EQ(kernel::PoolLiveCount(kDoorTag), pooled);
    EXPECT_EQ(Sample::ReleaseHalCommands(), 1);
}

TEST(DoorFaults, FailTheNextOfAKindOnce) {
    testing::Machine m;
    m.addCard({});
    std::vector<InterfaceInfo> captures;
    // Each fault is spent by the call it fails, so repeating the same call succeeds.
    m.host().faults().failNextEnumeration = true;
    EXPECT_EQ(m.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(m.door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
    Handle filter = 0;
    m.host().faults().failNextOpen = true;
    EXPECT_EQ(m.door().open(captures[0].link, &filter), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(m.door().open(captures[0].link, &filter), STATUS_SUCCESS);
    // This fault waits for its own control code: the property request in between passes and leaves
    // it armed for the chip command.
    m.host().faults().failNextIoctlCode = IOCTL_HAL_COMMAND;
    Bytes level(4);
    const Bytes get = PropertyRequest(Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET);
    EXPECT_EQ(m.door().ioctl(filter, IOCTL_KS_PROPERTY, get, level).status, STATUS_SUCCESS);  // another code
    Bytes block = HalBlock(kHalCommandI2c);
    EXPECT_EQ(m.door().ioctl(filter, IOCTL_HAL_COMMAND, {}, block).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m.door().ioctl(filter, IOCTL_HAL_COMMAND, {}, block).status, STATUS_SUCCESS);
}

TEST(DoorCurrent, MachineMakesItsDoorCurrentElseTheSocketDoor) {
    // Read while no machine exists, so this is the door used by default.
    Door* fallback = currentDoor();
    EXPECT_NE(dynamic_cast<SocketDoor*>(fallback), nullptr);
    {
        testing::Machine m;
        EXPECT_EQ(currentDoor(), &m.door());
    }
    // Destroying the machine must put back the very same door, not merely another one of its kind.
    EXPECT_EQ(currentDoor(), fallback);
}

}  // namespace
}  // namespace devhost

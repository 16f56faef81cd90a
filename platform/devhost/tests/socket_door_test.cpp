/*
 * Drives the host through a socket, with the host's session served on the test's own thread, so a
 * request is answered when WireHost::Pump runs. SocketDoor gets Pump as a callback, while
 * RawClient calls it after each send and can therefore put malformed datagrams on the wire. The
 * tests cover enumeration, broken framing, bad payloads, lost connections, peer checks and frames
 * in shared memory. The fixture destroys its machine after each test and then checks that no
 * kernel object or pool block is left, so a test has to release what it made the driver hold.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <csignal>

#include <cstring>
#include <functional>
#include <optional>

#include "platform/devhost/socket_door.h"
#include "platform/devhost/testing/machine.h"
#include "platform/devhost/testing/pin_state.h"
#include "platform/devhost/testing/wire_host.h"
#include "platform/kernel/live_counts.h"
#include "platform/kernel/pool.h"
#include "platform/ks/testing/sample_driver.h"

namespace devhost {
namespace {

using Sample = ks::testing::SampleDriver;
using Bytes = std::vector<std::uint8_t>;
using wire::Kind;

// Blocks under this tag show whether requests are still held: the count is above zero while an
// orphan exists and back at zero once it has completed.
constexpr ULONG kDoorTag = PoolTag("DhIo");

// The first word repeats the block's length and the second is the command code, so a block of 220
// bytes starts with 220.
Bytes HalBlock(ULONG code, std::size_t length = 220) {
    Bytes block(length, 0);
    const ULONG size = static_cast<ULONG>(length);
    std::memcpy(block.data(), &size, 4);
    std::memcpy(block.data() + 4, &code, 4);
    return block;
}

template <class T>
Bytes BytesOf(const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    return {p, p + sizeof(T)};
}

// The version is a parameter so that a case can announce another one. The name is copied as
// exactly ten characters, newline included and without the terminating zero.
Bytes Hello(std::uint16_t version = wire::kVersion) {
    wire::HelloRequest hello;
    hello.version = version;
    hello.pid = 77;
    std::memcpy(hello.name, "raw\nclient", 10);
    wire::PayloadWriter w;
    w.Record(hello);
    return w.Data();
}

// Sets kind, id and handle and leaves the other fields at their defaults; a case that needs a
// wrong magic or flag changes it afterwards.
wire::Header HeaderOf(Kind kind, std::uint32_t id, std::uint32_t handle = 0) {
    wire::Header h;
    h.kind = static_cast<std::uint16_t>(kind);
    h.requestId = id;
    h.handle = handle;
    return h;
}

// A client speaking raw datagrams to a session on the test's thread.
class RawClient {
  public:
    explicit RawClient(Host& host) : wire_(host), fd_(wire_.TakeClientEnd()) {}
    ~RawClient() { ::close(fd_); }

    // Pumping right after the send means that a reply is already queued when the caller asks for
    // it. The ASSERT leaves only this function on failure, not the calling test. A descriptor of
    // -1 means that none goes along.
    void Send(const wire::Header& h, const Bytes& payload = {}, int descriptor = -1) {
        ASSERT_TRUE(wire::Send(fd_, h, payload, descriptor));
        wire_.Pump();
    }
    // Sends bytes as one datagram exactly as given.
    void SendRaw(const Bytes& datagram) {
        ASSERT_EQ(::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(datagram.size()));
        wire_.Pump();
    }
    // Does not block: host and client share one thread, so waiting here for a message would keep
    // the host from ever sending it.
    wire::ReceiveResult Receive(wire::Datagram& d) { return wire::Receive(fd_, d, MSG_DONTWAIT); }
    // The next message, which must be there.
    wire::Datagram Next() {
        // EXPECT is used because ASSERT cannot appear in a function that returns a value; on
        // failure the caller gets the datagram as Receive left it.
        wire::Datagram d;
        EXPECT_EQ(Receive(d), wire::ReceiveResult::Message);
        return d;
    }
    // Uses request id 1 and takes the reply off the socket, so callers go on from id 2 and their
    // next receive sees their own answer.
    void SayHello() {
        Send(HeaderOf(Kind::Hello, 1), Hello());
        const wire::Datagram reply = Next();
        ASSERT_EQ(reply.header.status, STATUS_SUCCESS);
    }
    testing::WireHost& Wire() { return wire_; }
    int Fd() const { return fd_; }

  private:
    // Must stay declared before fd_, whose initializer takes the client end out of it.
    testing::WireHost wire_;
    int fd_;
};

// Gives each test a machine with one card and the link of its capture interface. Sessions and
// doors are locals of the test body, so they are gone before TearDown destroys the machine they
// refer to.
class SocketDoorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        card = machine->addCard({});
        std::vector<InterfaceInfo> captures;
        ASSERT_EQ(machine->door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
        link = captures[0].link;
    }
    void TearDown() override {
        // The machine goes first because its own objects would still be counted; what remains
        // afterwards was leaked.
        machine.reset();
        EXPECT_EQ(kernel::PoolLiveCount(kDoorTag), 0);
        EXPECT_EQ(kernel::CurrentLiveCounts(), kernel::LiveCounts{});
    }
    Host& H() { return machine->host(); }
    // Three 32-bit words come before the text, the third being its length in bytes. No terminator
    // is sent, so a link of 90 characters makes a payload of 102 bytes.
    Bytes OpenPayload(const std::string& text) {
        wire::PayloadWriter w;
        w.U32(0xC0000000);
        w.U32(0);
        w.U32(static_cast<std::uint32_t>(text.size()));
        w.Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        return w.Data();
    }

    std::unique_ptr<testing::Machine> machine = std::make_unique<testing::Machine>();
    DevInst card = 0;
    std::string link;
};

TEST_F(SocketDoorTest, EnumerationMatchesTheHost) {
    testing::WireHost wire(H());
    // The door's calls wait for answers from a host on this same thread; the pump callback is what
    // lets the host run meanwhile.
    SocketDoor door(wire.TakeClientEnd(), {.name = "viewer", .pump = [&] { wire.Pump(); }});
    ASSERT_TRUE(door.Connected());
    EXPECT_EQ(door.Limits().handles, 256u);
    std::vector<NodeInfo> nodes;
    ASSERT_EQ(door.enumerateNodes(nodes), STATUS_SUCCESS);
    const std::vector<NodeInfo> expected = H().nodes();
    ASSERT_EQ(nodes.size(), expected.size());
    // Nodes are compared by index, so the order has to survive the wire as well as the content.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i].instanceId, expected[i].instanceId);
        EXPECT_EQ(nodes[i].parent, expected[i].parent);
        EXPECT_EQ(nodes[i].hardwareIds, expected[i].hardwareIds);
        EXPECT_EQ(nodes[i].classGuid, expected[i].classGuid);
        EXPECT_EQ(nodes[i].pdoName, expected[i].pdoName);
    }
    std::vector<InterfaceInfo> captures;
    ASSERT_EQ(door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].link, link);
    EXPECT_EQ(captures[0].friendlyName, "Kelm Zq2 Capture");
    EXPECT_EQ(captures[0].reference, Sample::kFilterReference);
    EXPECT_EQ(door.categoryName(KSCATEGORY_CAPTURE), machine->door().categoryName(KSCATEGORY_CAPTURE));
}

TEST(SocketDoorPages, EnumerationTakesSeveralPages) {
    testing::Machine machine;
    // Long companion descriptions make the node list larger than one message.
    CardSpec spec;
    for (int i = 0; i < 40; ++i) {
        // Forty descriptions of 2000 characters make 80000 bytes, more than the 65536 bytes a
        // payload may have. Letters repeat after 26 entries, so the count check is what would
        // catch a lost node.
        spec.companions.push_back(std::string(2000, static_cast<char>('a' + i % 26)));
    }
    machine.addCard(spec);
    testing::WireHost wire(machine.host());
    SocketDoor door(wire.TakeClientEnd(), {.name = "pages", .pump = [&] { wire.Pump(); }});
    std::vector<NodeInfo> nodes;
    ASSERT_EQ(door.enumerateNodes(nodes), STATUS_SUCCESS);
    ASSERT_EQ(nodes.size(), machine.host().nodes().size());
    // The last companion travels at the end of the list, so finding it there shows that the final
    // page was fetched too.
    EXPECT_EQ(nodes.back().description, spec.companions.back());
}

// Each way a client can break the protocol closes its connection and logs it, and the host serves others.
TEST_F(SocketDoorTest, ProtocolErrorsCloseTheConnection) {
    // Each case gets a fresh client that has not said HELLO, so a case about later traffic has to
    // say it first; otherwise the missing HELLO would be the error.
    struct Case {
        const char* what;
        std::function<void(RawClient&)> send;
    };
    // Builds the datagram by hand so that the announced length and the bytes really sent can
    // differ. With a payload of 40 and a length of 41 the header promises one byte more than
    // arrives.
    auto datagram = [](wire::Header h, std::size_t payload, std::uint32_t length) {
        h.length = length;
        Bytes bytes(sizeof h + payload);
        std::memcpy(bytes.data(), &h, sizeof h);
        return bytes;
    };
    const Case cases[] = {
        {"no HELLO", [&](RawClient& c) { c.Send(HeaderOf(Kind::Open, 1), OpenPayload(link)); }},
        {"another version", [](RawClient& c) { c.Send(HeaderOf(Kind::Hello, 1), Hello(2)); }},
        {"short HELLO", [](RawClient& c) { c.Send(HeaderOf(Kind::Hello, 1), Bytes(8)); }},
        {"second HELLO",
         [](RawClient& c) {
             c.SayHello();
             c.Send(HeaderOf(Kind::Hello, 2), Hello());
         }},
        {"wrong magic",
         [&](RawClient& c) {
             wire::Header h = HeaderOf(Kind::Hello, 1);
             // The announced and the sent payload are both 40 bytes, so the sizes agree and the
             // magic is what gives the datagram away.
             h.magic = 0x3144515B;
             c.SendRaw(datagram(h, 40, 40));
         }},
        {"size other than header and length",
         [&](RawClient& c) { c.SendRaw(datagram(HeaderOf(Kind::Hello, 1), 40, 41)); }},
        {"length over the limit",
         [&](RawClient& c) { c.SendRaw(datagram(HeaderOf(Kind::Hello, 1), 0, 65537)); }},
        {"datagram over the limit",
         [&](RawClient& c) {
             c.SayHello();
             // Header and size agree here, both saying 65537, so the datagram is refused for being
             // one byte over the limit and not for a mismatch.
             c.SendRaw(datagram(HeaderOf(Kind::Close, 2), 65537, 65537));
         }},
        {"shorter than a header", [](RawClient& c) { c.SendRaw(Bytes(10)); }},
        {"unknown kind",
         [](RawClient& c) {
             c.SayHello();
             c.Send(HeaderOf(static_cast<Kind>(13), 2));
         }},
        {"notice from a client",
         [](RawClient& c) {
             c.SayHello();
             c.Send(HeaderOf(Kind::Notice, 2));
         }},
        {"client flags",
         [](RawClient& c) {
             c.SayHello();
             wire::Header h = HeaderOf(Kind::Close, 2);
             // Replies from the host carry this flag; a request that sets it is a protocol error,
             // even though the rest of the header is in order.
             h.flags = wire::kFlagReply;
             c.Send(h);
         }},
        {"request id 0",
         [](RawClient& c) {
             c.SayHello();
             c.Send(HeaderOf(Kind::Close, 0));
         }},
        {"a descriptor",
         [](RawClient& c) {
             c.SayHello();
             int pipe[2];
             ASSERT_EQ(::pipe(pipe), 0);
             // Send pumps, so the host has already handled the descriptor on return. Once the test
             // closes its own read end, the write below can fail only if the host's duplicate is
             // closed too. SIGPIPE is ignored before the cases run, since that failing write would
             // otherwise end the process.
             c.Send(HeaderOf(Kind::Close, 2), {}, pipe[0]);
             ::close(pipe[0]);
             // The host closed its copy at once: the pipe has no reader left.
             EXPECT_EQ(::write(pipe[1], "x", 1), -1);
             ::close(pipe[1]);
         }},
        {"request id reused",
         [&](RawClient& c) {
             c.SayHello();
             c.Send(HeaderOf(Kind::Open, 2), OpenPayload(link));
             const Handle filter = c.Next().header.handle;
             // Holding the command in the driver keeps request 3 unfinished, and only then is the
             // second use of id 3 a collision.
             Sample::PendHalCommands(true);
             wire::PayloadWriter w;
             // The three numbers are the input length, the output length and how many bytes of the
             // output buffer travel with the request: no input, and all 220 bytes of the block.
             w.Record(wire::IoctlRequest{IOCTL_HAL_COMMAND, 0, 220, 220});
             w.Bytes(HalBlock(kHalCommandI2c));
             c.Send(HeaderOf(Kind::Ioctl, 3, filter), w.Data());
             c.Send(HeaderOf(Kind::Close, 3, filter));
         }},
    };
    ::signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            RawClient client(H());
            c.send(client);
            EXPECT_TRUE(client.Wire().Ended());
            ASSERT_FALSE(client.Wire().Log().empty());
            // Looks at the first log line, so nothing else may be logged before the protocol
            // error.
            EXPECT_NE(client.Wire().Log().front().find("protocol error"), std::string::npos)
                << client.Wire().Log().front();
            EXPECT_NE(client.Wire().Log().front().find("pid"), std::string::npos);
            // Nothing more is sent: the client reads what came before, then the end.
            wire::Datagram d;
            wire::ReceiveResult r;
            // Replies sent before the error, such as the one to HELLO, may still be queued. A
            // reply to Close among them would mean that the offending request had been carried
            // out.
            while ((r = client.Receive(d)) == wire::ReceiveResult::Message) {
                EXPECT_NE(d.header.kind, static_cast<std::uint16_t>(Kind::Close));
            }
            EXPECT_EQ(r, wire::ReceiveResult::HangUp);
        }
        // Needed for the case that left a command in the driver; in the others there is nothing to
        // release. Holding is switched off again so that the next case starts from the same state,
        // and the host must run until idle before the orphan count can be trusted to be zero.
        Sample::ReleaseHalCommands();
        Sample::PendHalCommands(false);
        H().runUntilIdle();
        EXPECT_EQ(H().server().Orphans(card), 0);
    }
    // The host still serves a well-behaved client.
    testing::WireHost wire(H());
    SocketDoor door(wire.TakeClientEnd(), {.name = "after", .pump = [&] { wire.Pump(); }});
    Handle filter = 0;
    EXPECT_EQ(door.open(link, &filter), STATUS_SUCCESS);
}

// In contrast to broken framing, a bad payload inside a valid message gets an error reply and the
// connection stays open. Each case goes over the same connection, so one that ended it would also
// break those that follow.
TEST_F(SocketDoorTest, RequestPayloadsAreBoundedBeforeUse) {
    RawClient c(H());
    c.SayHello();
    c.Send(HeaderOf(Kind::Open, 2), OpenPayload(link));
    const Handle filter = c.Next().header.handle;
    ASSERT_NE(filter, 0u);
    // The sizes in the record and the number of zero bytes that follow are chosen separately, so a
    // request can promise more or less than it carries.
    auto ioctl = [&](wire::IoctlRequest r, std::size_t bytes) {
        wire::PayloadWriter w;
        w.Record(r);
        w.Bytes(Bytes(bytes));
        return w.Data();
    };
    wire::PayloadWriter longLink;
    longLink.U32(0);
    longLink.U32(0);
    // Announced and sent length agree at 401, one over the limit, so the limit is the reason for
    // the refusal.
    longLink.U32(401);
    longLink.Bytes(Bytes(401, 'a'));
    wire::PayloadWriter lyingLink;
    lyingLink.U32(0);
    lyingLink.U32(0);
    // A length of 300 is within the limit, but only 10 bytes follow; the host must compare it with
    // what arrived before reading the text.
    lyingLink.U32(300);
    lyingLink.Bytes(Bytes(10, 'a'));
    struct Case {
        const char* what;
        Kind kind;
        Handle handle;
        Bytes payload;
        NTSTATUS status;
    };
    // Most sizes sit just past an edge: 221 bytes follow where 0 of input and 220 of output are
    // due, and a pin connect has 63 bytes instead of 64. The stale handles are filter + 1, which
    // was never given out, with otherwise valid payloads. The cancel names an id made of four
    // bytes of 9, which no request here uses.
    const Case cases[] = {
        {"link over 400 bytes", Kind::Open, 0, longLink.Data(), STATUS_INVALID_PARAMETER},
        {"link shorter than it says", Kind::Open, 0, lyingLink.Data(), STATUS_INVALID_PARAMETER},
        {"no such link", Kind::Open, 0, OpenPayload("\\\\?\\pci#none"), STATUS_OBJECT_NAME_NOT_FOUND},
        {"ioctl input longer than sent", Kind::Ioctl, filter, ioctl({IOCTL_HAL_COMMAND, 4000, 220, 0}, 10),
         STATUS_INVALID_PARAMETER},
        {"ioctl output over the limit", Kind::Ioctl, filter, ioctl({IOCTL_HAL_COMMAND, 0, 70000, 0}, 0),
         STATUS_INVALID_PARAMETER},
        {"direct output not sent", Kind::Ioctl, filter, ioctl({IOCTL_HAL_COMMAND, 0, 220, 0}, 0),
         STATUS_INVALID_PARAMETER},
        {"ioctl bytes left over", Kind::Ioctl, filter, ioctl({IOCTL_HAL_COMMAND, 0, 220, 220}, 221),
         STATUS_INVALID_PARAMETER},
        {"ioctl on a stale handle", Kind::Ioctl, filter + 1, ioctl({IOCTL_HAL_COMMAND, 0, 220, 220}, 220),
         STATUS_INVALID_HANDLE},
        {"pin connect too short", Kind::CreatePin, filter, Bytes(63), STATUS_INVALID_PARAMETER},
        {"pin format too long", Kind::CreatePin, filter, Bytes(64 + 4097), STATUS_INVALID_PARAMETER},
        {"close with a payload", Kind::Close, filter, Bytes(4), STATUS_INVALID_PARAMETER},
        {"close a stale handle", Kind::Close, filter + 1, {}, STATUS_INVALID_HANDLE},
        {"cancel of nothing", Kind::Cancel, 0, Bytes(4, 9), STATUS_INVALID_PARAMETER},
        {"short enumeration", Kind::EnumNodes, 0, Bytes(3), STATUS_INVALID_PARAMETER},
    };
    // Starts above ids 1 and 2, which the handshake and the open have used, and grows by one so
    // that each reply can be matched to its case.
    std::uint32_t id = 10;
    for (const Case& k : cases) {
        c.Send(HeaderOf(k.kind, id), k.payload);
        const wire::Datagram reply = c.Next();
        EXPECT_EQ(reply.header.requestId, id) << k.what;
        EXPECT_EQ(reply.header.flags, wire::kFlagReply) << k.what;
        EXPECT_EQ(reply.header.status, k.status) << k.what;
        ++id;
    }
    EXPECT_FALSE(c.Wire().Ended());
}

TEST_F(SocketDoorTest, AbruptCloseWithARunningPinAndAPendingBlock) {
    testing::WireHost wire(H());
    {
        SocketDoor door(wire.TakeClientEnd(), {.name = "dying", .pump = [&] { wire.Pump(); }});
        Handle filter = 0, pin = 0;
        ASSERT_EQ(door.open(link, &filter), STATUS_SUCCESS);
        ASSERT_EQ(door.createPin(filter, Sample::VideoPinConnect(), &pin), STATUS_SUCCESS);
        // The pin is taken up one state at a time, so that it is running when the connection goes.
        for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            ASSERT_EQ(devhost::testing::SetPinState(door, pin, state), STATUS_SUCCESS);
        }
        Sample::PendHalCommands(true);
        Bytes block = HalBlock(kHalCommandI2c);
        RequestId id = 0;
        IoctlResult result;
        ASSERT_EQ(door.startIoctl(
                      filter, IOCTL_HAL_COMMAND, {}, block, [&](IoctlResult r) { result = r; }, &id),
                  STATUS_PENDING);
        EXPECT_EQ(H().server().Pending(card), 1);
        // The door goes away with the request pending: its own call fails, nothing is written later.
    }
    // The session learns of the closed socket only when it is pumped; the pin, the filter and the
    // pending request are dealt with in this call.
    wire.Pump();
    ASSERT_TRUE(wire.Ended());
    // The driver still holds the command, so the request cannot be freed with its connection. It
    // is kept as an orphan, which is why pool blocks are still live below.
    EXPECT_EQ(H().server().Orphans(card), 1);
    EXPECT_GT(kernel::PoolLiveCount(kDoorTag), 0);
    ASSERT_FALSE(wire.Log().empty());
    // The two objects are the filter and the pin.
    EXPECT_NE(wire.Log().back().find("2 objects closed, 1 requests left as orphans"), std::string::npos)
        << wire.Log().back();
    // The pin was stepped down to stop before it closed.
    const auto& log = Sample::Log();
    // Both searches run over the same log, so comparing the iterators compares the order of the
    // two events.
    const auto stopped = std::ranges::find(log, "state 0 1>0");
    ASSERT_NE(stopped, log.end());
    EXPECT_LT(stopped, std::ranges::find(log, "close 0"));
    // Returns how many commands were let go: the single one that outlived its client. Running the
    // host until idle then lets the completion free the orphan.
    EXPECT_EQ(Sample::ReleaseHalCommands(), 1);
    H().runUntilIdle();
    EXPECT_EQ(H().server().Orphans(card), 0);
    EXPECT_EQ(kernel::PoolLiveCount(kDoorTag), 0);
}

TEST_F(SocketDoorTest, ABrokenConnectionFailsPendingCallsAndKillsHandles) {
    testing::WireHost wire(H());
    // The path names a socket that does not exist, so an attempt to connect again finds no host.
    SocketDoor door(
        wire.TakeClientEnd(),
        {.path = "/nonexistent/zq2/devhost.sock", .name = "broken", .pump = [&] { wire.Pump(); }});
    Handle filter = 0;
    ASSERT_EQ(door.open(link, &filter), STATUS_SUCCESS);
    Sample::PendHalCommands(true);
    Bytes block = HalBlock(kHalCommandI2c);
    RequestId id = 0;
    // Empty until the callback runs, which separates a call that never ended from one that ended
    // with some status.
    std::optional<IoctlResult> result;
    ASSERT_EQ(door.startIoctl(
                  filter, IOCTL_HAL_COMMAND, {}, block, [&](IoctlResult r) { result = r; }, &id),
              STATUS_PENDING);
    wire.Drop();  // the host side goes
    // The door notices the lost connection here and ends the pending call with the removed status,
    // although the driver has not completed the command.
    door.Poll();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, wire::STATUS_DEVICE_REMOVED);
    EXPECT_FALSE(door.Connected());
    Bytes level(4);
    // Handles die with the connection, so old ones are refused as invalid and not reported as a
    // missing device.
    EXPECT_EQ(door.ioctl(filter, IOCTL_KS_PROPERTY, {}, level).status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(door.close(filter), STATUS_INVALID_HANDLE);
    // No host to reach again (the door was handed a socket, not a path): no devices.
    std::vector<InterfaceInfo> captures{InterfaceInfo{}};
    // The list went in with one entry, so finding it empty shows that the call clears old content
    // even without a host.
    EXPECT_EQ(door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
    EXPECT_TRUE(captures.empty());
    EXPECT_EQ(door.open(link, &filter), STATUS_OBJECT_NAME_NOT_FOUND);
    // The driver kept the command through the loss of the connection. It has to finish before
    // TearDown counts what is left.
    EXPECT_EQ(Sample::ReleaseHalCommands(), 1);
    H().runUntilIdle();
}

TEST(SocketDoorPeers, OnlyTheHostsUserOrRoot) {
    // The first argument is the peer's user id, the second the host's. Root may connect to any
    // host here, but a host run by root does not accept user 1000.
    EXPECT_TRUE(wire::PeerAllowed(1000, 1000));
    EXPECT_TRUE(wire::PeerAllowed(0, 1000));
    EXPECT_FALSE(wire::PeerAllowed(1001, 1000));
    EXPECT_FALSE(wire::PeerAllowed(1000, 0));
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    // Both ends belong to this process, so the peer's credentials must be its own user and process
    // id.
    const auto peer = wire::PeerOf(fds[0]);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->uid, ::getuid());
    EXPECT_EQ(peer->pid, ::getpid());
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace devhost

namespace devhost {
namespace {

TEST(StreamRegion, SealsHoldAndSlotsChangeHandsOnce) {
    // Zero and one past the maximum are refused for the slot size and for the slot count, each
    // time with the other argument valid.
    EXPECT_EQ(StreamRegion::Create(0, 4), nullptr);
    EXPECT_EQ(StreamRegion::Create(kMaxSlotBytes + 1, 4), nullptr);
    EXPECT_EQ(StreamRegion::Create(4096, 0), nullptr);
    EXPECT_EQ(StreamRegion::Create(4096, kMaxSlots + 1), nullptr);
    auto region = StreamRegion::Create(100000, 4);
    ASSERT_NE(region, nullptr);
    // Slot sizes are rounded up to whole pages: 100000 bytes need 25 pages of 4096, which makes
    // 102400.
    EXPECT_EQ(region->SlotSize(), 102400u);
    EXPECT_EQ(region->Bytes(), 4 * 102400u);

    // The client's view is the same memory, and it can neither resize it nor lift the seals.
    auto view = StreamMapping::Map(::fcntl(region->Fd(), F_DUPFD_CLOEXEC, 0), region->SlotSize(), 4);
    ASSERT_NE(view, nullptr);
    // Slot 3 is the last of four, so the byte also shows that the view reaches the end of the
    // region; slot 4 yields an empty span and not memory past it.
    view->Slot(3)[17] = 0x5A;
    EXPECT_EQ(region->Slot(3)[17], 0x5A);
    EXPECT_TRUE(view->Slot(4).empty());
    // Tries a smaller size first and then one twice as large as the region. Shrinking matters
    // most, since touching a mapped page past the end of the file raises SIGBUS in the process
    // that does it.
    EXPECT_NE(::ftruncate(view->Fd(), 4096), 0);
    EXPECT_NE(::ftruncate(view->Fd(), 8 * 102400), 0);
    EXPECT_NE(::fcntl(view->Fd(), F_ADD_SEALS, F_SEAL_WRITE), 0);

    // A mapping is refused for memory that could shrink, or of another size.
    const int loose = ::memfd_create("loose", MFD_CLOEXEC);
    // The size is exactly the one slot of 4096 bytes asked for, so the missing seal against
    // shrinking is the reason for the refusal.
    ASSERT_EQ(::ftruncate(loose, 4096), 0);
    EXPECT_EQ(StreamMapping::Map(loose, 4096, 1), nullptr);
    // Three slots would be 307200 bytes, while the sealed region has 409600.
    EXPECT_EQ(StreamMapping::Map(::fcntl(region->Fd(), F_DUPFD_CLOEXEC, 0), region->SlotSize(), 3), nullptr);

    // Each slot is the client's or the host's; a hand-over checks which.
    EXPECT_TRUE(region->TakeFromClient(1));
    // A second take of the same slot changes nothing, so one slot is never lent out twice and the
    // host's count stays at one.
    EXPECT_FALSE(region->TakeFromClient(1));
    EXPECT_EQ(region->OwnerOf(1), StreamRegion::Owner::Host);
    EXPECT_EQ(region->HostSlots(), 1u);
    EXPECT_TRUE(region->GiveBack(1));
    EXPECT_FALSE(region->GiveBack(1));
    // With four slots the valid indexes are 0 to 3; index 4 is refused in both directions and
    // leaves the count alone.
    EXPECT_FALSE(region->TakeFromClient(4));
    EXPECT_FALSE(region->GiveBack(4));
    EXPECT_EQ(region->HostSlots(), 0u);
}

TEST_F(SocketDoorTest, StreamAttachSharesSealedSlotsOfTheFrameSize) {
    testing::WireHost wire(H());
    SocketDoor door(wire.TakeClientEnd(), {.name = "streamer", .pump = [&] { wire.Pump(); }});
    Handle filter = 0, pin = 0;
    ASSERT_EQ(door.open(link, &filter), STATUS_SUCCESS);
    ASSERT_EQ(door.createPin(filter, Sample::VideoPinConnect(), &pin), STATUS_SUCCESS);
    std::unique_ptr<StreamMapping> region;
    // A filter handle is valid but is not a pin, and it gets the same answer as an unknown handle.
    EXPECT_EQ(door.attachStream(filter, 4, &region), STATUS_INVALID_HANDLE);
    EXPECT_EQ(door.attachStream(pin, 0, &region), STATUS_INVALID_PARAMETER);
    // A request for more slots than allowed is cut down to the maximum and not refused, so the
    // client has to read the count from the mapping.
    ASSERT_EQ(door.attachStream(pin, 100, &region), STATUS_SUCCESS);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->Count(), kMaxSlots);
    EXPECT_EQ(region->SlotSize() % kStreamPage, 0u);
    // 691200 is 168.75 pages of 4096 bytes, so with whole pages the slot has at least 169 of them,
    // or 692224 bytes.
    EXPECT_GE(region->SlotSize(), 691200u);  // the sample's largest frame
    EXPECT_NE(::ftruncate(region->Fd(), 0), 0);
    std::unique_ptr<StreamMapping> again;
    // A pin has at most one region at a time; the second attach fails and leaves the first in
    // place.
    EXPECT_EQ(door.attachStream(pin, 4, &again), STATUS_INVALID_DEVICE_STATE);
    // Closing the pin lets its region go; a new pin gets one of its own.
    ASSERT_EQ(door.close(pin), STATUS_SUCCESS);
    ASSERT_EQ(door.createPin(filter, Sample::VideoPinConnect(), &pin), STATUS_SUCCESS);
    EXPECT_EQ(door.attachStream(pin, 2, &again), STATUS_SUCCESS);
    EXPECT_EQ(again->Count(), 2u);
}

}  // namespace
}  // namespace devhost

namespace devhost {
namespace {

// What a stream callback reported. The status stays empty until the callback has run, so pending
// and finished frames can be told apart.
struct StreamEnd {
    std::optional<NTSTATUS> status;
    wire::StreamHeaderImage header;
};

// Frames through the shared slots: the output pin fills a slot the client handed over, the input pin
// consumes what the client wrote; a slot is the host's until its frame ends, and what the client writes is
// checked against the slot before the driver sees it.
TEST_F(SocketDoorTest, StreamIoMovesFramesThroughTheSlots) {
    Sample::SetStreamPeriodMs(50);
    StreamEnd read, twice, held;  // outlive the door, whose end fails what is still pending
    testing::WireHost wire(H());
    SocketDoor door(wire.TakeClientEnd(), {.name = "streamer", .pump = [&] { wire.Pump(); }});
    Handle filter = 0, out = 0, in = 0;
    ASSERT_EQ(door.open(link, &filter), STATUS_SUCCESS);
    ASSERT_EQ(door.createPin(filter, Sample::StreamPinConnect(Sample::kStreamOut, 8192), &out),
              STATUS_SUCCESS);
    ASSERT_EQ(door.createPin(filter, Sample::StreamPinConnect(Sample::kStreamIn, 8192), &in), STATUS_SUCCESS);
    std::unique_ptr<StreamMapping> outSlots, inSlots;
    ASSERT_EQ(door.attachStream(out, 2, &outSlots), STATUS_SUCCESS);
    ASSERT_EQ(door.attachStream(in, 2, &inSlots), STATUS_SUCCESS);
    // 8192 bytes are two full pages, so the slot is exactly one frame long and the cases below can
    // aim one byte past it.
    ASSERT_EQ(outSlots->SlotSize(), 8192u);
    for (Handle pin : {out, in}) {
        for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            ASSERT_EQ(devhost::testing::SetPinState(door, pin, state), STATUS_SUCCESS);
        }
    }
    // The callback keeps a reference to the given StreamEnd, which therefore has to live until the
    // frame has ended.
    auto hand = [&](Handle pin, bool write, wire::StreamHeaderImage header, StreamEnd& end) {
        return door.startStreamIo(
            pin, write, header, {},
            [&end](NTSTATUS s, const wire::StreamHeaderImage& h, std::span<const std::uint8_t>) {
                end.status = s;
                end.header = h;
            });
    };

    // A read: the slot is the host's until it comes back filled.
    wire::StreamHeaderImage header;
    header.size = sizeof header;
    header.slot = 1;
    ASSERT_EQ(hand(out, false, header, read), STATUS_PENDING);
    // Handing over the same slot again also returns pending, because the refusal comes from the
    // host as a completion; it shows up in the status checked below.
    EXPECT_EQ(hand(out, false, header, twice), STATUS_PENDING);
    EXPECT_FALSE(read.status.has_value());
    // The predicate is never true, so the host runs for the full 100 ms, twice the stream period
    // of 50 ms. After that Pump moves the completions to the socket and Poll runs the callbacks.
    H().runUntil([] { return false; }, std::chrono::milliseconds(100));  // the pin's timer falls due
    wire.Pump();
    door.Poll();
    ASSERT_TRUE(read.status.has_value());
    EXPECT_EQ(*read.status, STATUS_SUCCESS);
    EXPECT_EQ(read.header.dataUsed, 8192u);
    EXPECT_EQ(read.header.slot, 1u);
    // The sample's byte at offset i is i modulo 251, which is 247 at offset 1000.
    EXPECT_EQ(outSlots->Slot(1)[1000], 1000 % 251);
    ASSERT_TRUE(twice.status.has_value());
    EXPECT_EQ(*twice.status, STATUS_INVALID_DEVICE_STATE);

    // Writes: checked against the slot, then consumed by the input pin.
    struct Case {
        const char* what;
        std::uint32_t slot, used, options, extent;
        NTSTATUS status;
    };
    // The used bytes must fit both the slot and the frame's own extent: 8193 is one over the slot,
    // 5000 is one over an extent of 4999. With two slots, index 2 is the first invalid one. A
    // frame of zero bytes passes only with the end-of-stream flag.
    const Case cases[] = {
        {"past the slot", 0, 8193, 0, 0, STATUS_INVALID_PARAMETER},
        {"past its own extent", 0, 5000, 0, 4999, STATUS_INVALID_PARAMETER},
        {"slot out of range", 2, 10, 0, 0, STATUS_INVALID_PARAMETER},
        {"empty without end of stream", 0, 0, 0, 0, STATUS_INVALID_PARAMETER},
        {"a frame", 0, 5000, 0, 5000, STATUS_SUCCESS},
        {"end of stream", 1, 0, wire::kEndOfStreamFlag, 0, STATUS_SUCCESS},
    };
    Sample::SetStreamPeriodMs(0);
    // Filling with 2 makes the checksum easy to foresee: the 5000 accepted bytes add up to 10000.
    std::ranges::fill(inSlots->Slot(0), std::uint8_t{2});
    for (const Case& c : cases) {
        StreamEnd end;
        wire::StreamHeaderImage h;
        h.size = sizeof h;
        h.slot = c.slot;
        h.dataUsed = c.used;
        h.frameExtent = c.extent;
        h.optionsFlags = c.options;
        // The return value is left unchecked because each outcome, refused or accepted, is read
        // from the callback.
        hand(in, true, h, end);
        // Stops as soon as the status arrives. The bound turns a completion that never comes into
        // a failed assertion instead of an endless loop.
        for (int i = 0; i < 100 && !end.status; ++i) {
            wire.Pump();
            door.Poll();
        }
        ASSERT_TRUE(end.status.has_value()) << c.what;
        EXPECT_EQ(*end.status, c.status) << c.what;
    }
    // The totals hold just the one good frame; a refused write that had reached the driver would
    // have added its bytes.
    EXPECT_EQ(Sample::StreamConsumed().bytes, 5000u);
    EXPECT_EQ(Sample::StreamConsumed().checksum, 10000u);
    EXPECT_EQ(Sample::StreamConsumed().endOfStream, 1u);

    // A frame still in the driver when the client goes ends with its pin; nothing is left behind.
    Sample::SetStreamPeriodMs(1000);
    header.slot = 0;
    ASSERT_EQ(hand(out, false, header, held), STATUS_PENDING);
    EXPECT_FALSE(held.status.has_value());
}

// A device that goes closes the client's pins without a word from the client: their regions stop counting
// against the connection's share once their frames are back, so the card's return finds room again.
TEST_F(SocketDoorTest, RegionsOfARemovedDeviceLeaveTheConnectionsShare) {
    testing::WireHost wire(H());
    SocketDoor door(wire.TakeClientEnd(), {.name = "survivor", .pump = [&] { wire.Pump(); }});
    // Looks the link up anew on each call, since the second call is for a card added after the
    // first was removed. A failure before the attach returns a status of its own.
    auto attachWholeShare = [&](std::unique_ptr<StreamMapping>* region) {
        Handle filter = 0, pin = 0;
        std::vector<InterfaceInfo> captures;
        EXPECT_EQ(door.enumerateInterfaces(KSCATEGORY_CAPTURE, captures), STATUS_SUCCESS);
        if (captures.empty() || door.open(captures[0].link, &filter) != STATUS_SUCCESS ||
            door.createPin(filter, Sample::StreamPinConnect(Sample::kStreamOut, kMaxSlotBytes), &pin) !=
                STATUS_SUCCESS) {
            return STATUS_UNSUCCESSFUL;
        }
        return door.attachStream(pin, kMaxSlots, region);  // 64 slots of 4 MiB: the whole share
    };
    std::unique_ptr<StreamMapping> first, second;
    ASSERT_EQ(attachWholeShare(&first), STATUS_SUCCESS);
    // The first region uses up the share exactly, so the second attach can succeed only if all of
    // it has been given back.
    ASSERT_EQ(first->SlotSize() * first->Count(), kMaxRegionBytesPerConnection);
    ASSERT_EQ(H().removeCard(card), STATUS_SUCCESS);
    // The session has to run after the removal and before the next attach. The client still holds
    // its first mapping then, so the share must not depend on the client unmapping it.
    wire.Pump();
    door.Poll();
    card = machine->addCard({});
    EXPECT_EQ(attachWholeShare(&second), STATUS_SUCCESS);
}

}  // namespace
}  // namespace devhost

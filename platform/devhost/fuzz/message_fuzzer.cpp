// Feeds message sequences from a client to a device host with the sample driver and one card, both ends on
// one thread. An input is a list of steps: [u8 step][u16 length][bytes]. Whatever the client sends, the host
// must not crash, and once the client is gone and the driver has let go, nothing of it may be left: no
// pending or orphaned requests, no door buffers in pool.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/devhost/fuzz/message_fuzzer.h"
#include "platform/devhost/testing/machine.h"
#include "platform/devhost/testing/wire_host.h"
#include "platform/kernel/pool.h"
#include "platform/ks/testing/sample_driver.h"

namespace devhost::fuzz {
namespace {

using Sample = ks::testing::SampleDriver;
using Bytes = std::vector<std::uint8_t>;

// The numbers are part of the input format: changing one gives saved inputs another meaning.
// kStepCount must stay one above the last step, since the step byte is reduced by it.
enum Step : std::uint8_t {
    kDatagram = 0,        // the bytes as one datagram
    kWithDescriptor = 1,  // the same, carrying a pipe's descriptor
    kPendChipCommands = 2,
    kReleaseChipCommands = 3,
    kHangUp = 4,  // the client closes its sending side
    kStepCount = 5,
};

// The machine and its one card, built once and shared by all inputs of the process. An input that
// left something behind would therefore disturb the ones after it.
struct World {
    World() {
        machine = std::make_unique<testing::Machine>();
        card = machine->addCard({});
        std::vector<InterfaceInfo> captures;
        machine->door().enumerateInterfaces(KSCATEGORY_CAPTURE, captures);
        // Throws when the sample driver registered no capture interface, so a broken setup stops
        // at once instead of running inputs that cannot open anything.
        link = captures.at(0).link;
    }
    std::unique_ptr<testing::Machine> machine;
    DevInst card = 0;
    std::string link;
};

World& TheWorld() {
    static World world;
    return world;
}

// The trap ends the process with a signal, which a fuzzer records as a crash of the current input.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "devhost fuzz: %s\n", what);
    __builtin_trap();
}

// Reads the host's answers; DEVHOST_FUZZ_VERBOSE prints them, to see how deep an input reaches.
void Drain(int fd) {
    static const bool verbose = std::getenv("DEVHOST_FUZZ_VERBOSE") != nullptr;
    wire::Datagram d;
    // Reads until there is no further message. MSG_DONTWAIT matters because the host runs on this
    // same thread: a blocking read would wait for an answer that nobody could send.
    for (;;) {
        const auto r = wire::Receive(fd, d, MSG_DONTWAIT);
        if (verbose && r == wire::ReceiveResult::Message) {
            std::fprintf(stderr, "  %s id %u handle 0x%X status 0x%08X, %u bytes\n",
                         std::string(wire::KindName(d.header.kind)).c_str(), d.header.requestId,
                         d.header.handle, static_cast<unsigned>(d.header.status), d.header.length);
        }
        // A descriptor that came with an answer belongs to this process now. It is closed before
        // the result is looked at, or a long run would use up the descriptors; the -1 keeps the
        // next pass from closing it again.
        if (d.descriptor >= 0) {
            ::close(d.descriptor);
            d.descriptor = -1;
        }
        if (r != wire::ReceiveResult::Message) {
            return;
        }
    }
}

}  // namespace

// Plays one input as one client connection, then checks that the host kept nothing of it. The
// inner block ends the connection and its WireHost before the checks run.
void RunInput(const std::uint8_t* data, std::size_t size) {
    World& world = TheWorld();
    Host& host = world.machine->host();
    {
        testing::WireHost wire(host);
        const int fd = wire.TakeClientEnd();
        std::size_t at = 0;
        // A step needs its three leading bytes; a shorter rest is ignored. The loop also stops
        // once the connection has ended.
        while (at + 3 <= size && !wire.Ended()) {
            // Every byte value names some step, so few mutations are wasted: 7 becomes 2,
            // kPendChipCommands.
            const std::uint8_t step = data[at] % kStepCount;
            std::uint16_t length;
            // Copied because the two bytes may lie at an odd address.
            std::memcpy(&length, data + at + 1, 2);
            at += 3;
            // A length past the end is cut to what is left: 500 with 20 bytes remaining becomes
            // 20.
            length = static_cast<std::uint16_t>(std::min<std::size_t>(length, size - at));
            const std::uint8_t* bytes = data + at;
            at += length;
            switch (step) {
                case kDatagram:
                case kWithDescriptor: {
                    // Stays at -1 for a plain datagram and when no pipe could be made, which tells
                    // the code after the send that there is nothing to close.
                    int pipe[2] = {-1, -1};
                    // The send below does not wait, since the host could not empty a full socket
                    // while this thread is blocked, and MSG_NOSIGNAL keeps a closed peer from
                    // raising SIGPIPE.
                    msghdr message{};
                    // iovec has no const form; sendmsg only reads the bytes.
                    iovec part{const_cast<std::uint8_t*>(bytes), length};
                    message.msg_iov = &part;
                    message.msg_iovlen = 1;
                    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
                    // If the pipe cannot be made the datagram still goes out, without a
                    // descriptor.
                    if (step == kWithDescriptor && ::pipe(pipe) == 0) {
                        message.msg_control = control;
                        message.msg_controllen = sizeof control;
                        cmsghdr* c = CMSG_FIRSTHDR(&message);
                        c->cmsg_level = SOL_SOCKET;
                        c->cmsg_type = SCM_RIGHTS;
                        c->cmsg_len = CMSG_LEN(sizeof(int));
                        std::memcpy(CMSG_DATA(c), &pipe[0], sizeof(int));
                    }
                    ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
                    // The kernel gives the receiver its own copy of the descriptor, so both ends
                    // of the pipe are closed here whether the send worked or not.
                    if (pipe[0] >= 0) {
                        ::close(pipe[0]);
                        ::close(pipe[1]);
                    }
                    break;
                }
                case kPendChipCommands:
                    // The bytes of this step are not used, only whether their number is even: even
                    // turns pending on, odd turns it off. The empty step in the seeds turns it on.
                    Sample::PendHalCommands(length % 2 == 0);
                    break;
                case kReleaseChipCommands:
                    Sample::ReleaseHalCommands();
                    break;
                // Only the sending side closes, so the host's remaining answers can still be read.
                case kHangUp:
                    ::shutdown(fd, SHUT_WR);
                    break;
            }
            // The host is pumped after each step and its answers are taken away at once, so steps
            // meet the state the earlier ones left and answers do not pile up in the socket.
            wire.Pump();
            Drain(fd);
        }
        ::close(fd);
        // The client's end is closed by now; this pass lets the host notice it.
        wire.Pump();
    }
    // The input may have left commands pending in the driver, and that setting would carry over to
    // the next input. It is turned off before the release, so that nothing new is held back once
    // the waiting commands are let go.
    Sample::PendHalCommands(false);
    Sample::ReleaseHalCommands();
    // Finishes the work the release set going. Counting earlier would report requests that are
    // merely on their way out.
    host.runUntilIdle();
    RequestServer& server = host.server();
    if (server.Pending(world.card) != 0 || server.Orphans(world.card) != 0) {
        Fail("requests left behind by a client that is gone");
    }
    // Checked after the requests, since a request still open could hold a buffer of its own and
    // the first message is then the more useful one.
    if (kernel::PoolLiveCount(PoolTag("DhIo")) != 0) {
        Fail("door buffers left in pool");
    }
}

namespace {

// Builders of well-formed steps for the seeds.
class Seed {
  public:
    // The header's length is taken from the payload, so the two agree. Header and payload travel
    // as one datagram step.
    Seed& Message(wire::Kind kind, std::uint32_t id, std::uint32_t handle, const Bytes& payload) {
        wire::Header h;
        h.kind = static_cast<std::uint16_t>(kind);
        h.requestId = id;
        h.handle = handle;
        h.length = static_cast<std::uint32_t>(payload.size());
        Bytes datagram(sizeof h);
        std::memcpy(datagram.data(), &h, sizeof h);
        datagram.insert(datagram.end(), payload.begin(), payload.end());
        return Raw(kDatagram, datagram);
    }
    // Writes the step in the layout RunInput reads, the low byte of the length first: 300 bytes
    // give 0x2C, 0x01. The length has 16 bits, so a step must stay below 65536 bytes.
    Seed& Raw(std::uint8_t step, const Bytes& bytes) {
        bytes_.push_back(step);
        const auto length = static_cast<std::uint16_t>(bytes.size());
        bytes_.push_back(static_cast<std::uint8_t>(length));
        bytes_.push_back(static_cast<std::uint8_t>(length >> 8));
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Takes request id 1; the messages that the seeds add after it count from 2.
    Seed& Hello() {
        wire::HelloRequest hello;
        std::memcpy(hello.name, "fuzz", 4);
        wire::PayloadWriter w;
        w.Record(hello);
        return Message(wire::Kind::Hello, 1, 0, w.Data());
    }
    // The link goes out with its length in front and no terminating zero.
    Seed& Open(std::uint32_t id, const std::string& link) {
        wire::PayloadWriter w;
        w.U32(0xC0000000);
        w.U32(0);
        w.U32(static_cast<std::uint32_t>(link.size()));
        w.Bytes({reinterpret_cast<const std::uint8_t*>(link.data()), link.size()});
        return Message(wire::Kind::Open, id, 0, w.Data());
    }
    // The size of `out` is announced in either case, but its bytes follow only with sendOut, and
    // the last field of the record says how many do. A property set sends its value this way; a
    // get of 4 bytes announces 4 and sends 0.
    Seed& Ioctl(std::uint32_t id, Handle handle, ULONG code, const Bytes& in, const Bytes& out,
                bool sendOut) {
        wire::PayloadWriter w;
        w.Record(wire::IoctlRequest{code, static_cast<std::uint32_t>(in.size()),
                                    static_cast<std::uint32_t>(out.size()),
                                    sendOut ? static_cast<std::uint32_t>(out.size()) : 0});
        w.Bytes(in);
        if (sendOut) {
            w.Bytes(out);
        }
        return Message(wire::Kind::Ioctl, id, handle, w.Data());
    }
    const Bytes& Data() const { return bytes_; }

  private:
    Bytes bytes_;
};

// Copies the object's memory as it stands, so it suits only plain records without pointers.
template <class T>
Bytes BytesOf(const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    return {p, p + sizeof(T)};
}

// The slot number is written twice, in front and inside the image, and the two agree here;
// mutations can make them differ.
Bytes StreamIo(std::uint32_t slot, std::uint32_t direction, std::uint32_t dataUsed, std::uint32_t flags) {
    wire::StreamHeaderImage image;
    image.size = 48;
    image.frameExtent = 4096;
    image.dataUsed = dataUsed;
    image.slot = slot;
    image.optionsFlags = flags;
    wire::PayloadWriter w;
    w.U32(slot);
    w.U32(direction);
    w.Record(image);
    w.U32(0);
    return w.Data();
}

Bytes U32Payload(std::uint32_t value) {
    wire::PayloadWriter w;
    w.U32(value);
    return w.Data();
}

// The block begins with its own size, followed by the command code at offset 4; the rest is zero.
Bytes HalBlock(ULONG code) {
    Bytes block(220, 0);
    const ULONG size = 220;
    std::memcpy(block.data(), &size, 4);
    std::memcpy(block.data() + 4, &code, 4);
    return block;
}

}  // namespace

// Writes one file per seed, each a full conversation from the hello on. The handles can be written
// as constants because a new connection gives them out in a fixed way, slot << 8 | generation: the
// filter is 0x001 and the first pin 0x101.
void WriteSeeds(const std::filesystem::path& directory) {
    const std::string& link = TheWorld().link;
    constexpr Handle kFirst = 0x001;  // the first handle of a connection: slot 0, generation 1
    const Bytes levelGet = BytesOf(KSPROPERTY{Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET});
    const Bytes levelSet = BytesOf(KSPROPERTY{Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_SET});
    const Bytes stateSet =
        BytesOf(KSPROPERTY{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET});
    wire::PayloadWriter enumNodes;
    enumNodes.U32(0);
    enumNodes.Guid(GUID{});
    enumNodes.U32(wire::kEnumPresent);
    wire::PayloadWriter enumCaptures;
    enumCaptures.Guid(KSCATEGORY_CAPTURE);
    enumCaptures.U32(0);
    // Names request 5, the id of the first chip command in the seed that uses this payload.
    wire::PayloadWriter cancel;
    cancel.U32(5);

    std::vector<std::pair<std::string, Seed>> seeds;
    seeds.emplace_back("enumerate", Seed()
                                        .Hello()
                                        .Message(wire::Kind::EnumNodes, 2, 0, enumNodes.Data())
                                        .Message(wire::Kind::EnumInterfaces, 3, 0, enumCaptures.Data()));
    // Sets the level to 30, reads it back and closes the filter in an orderly way.
    seeds.emplace_back("properties",
                       Seed()
                           .Hello()
                           .Open(2, link)
                           .Ioctl(3, kFirst, IOCTL_KS_PROPERTY, levelSet, BytesOf(LONG{30}), true)
                           .Ioctl(4, kFirst, IOCTL_KS_PROPERTY, levelGet, Bytes(4), false)
                           .Message(wire::Kind::Close, 5, kFirst, {}));
    // Ends with the pin running and nothing closed, so the cleanup is left to the end of the
    // connection.
    seeds.emplace_back("pin",
                       Seed()
                           .Hello()
                           .Open(2, link)
                           .Message(wire::Kind::CreatePin, 3, kFirst, Sample::VideoPinConnect())
                           .Ioctl(4, 0x101, IOCTL_KS_PROPERTY, stateSet, BytesOf(KSSTATE_ACQUIRE), true)
                           .Ioctl(5, 0x101, IOCTL_KS_PROPERTY, stateSet, BytesOf(KSSTATE_RUN), true));
    // Pending is turned on before request 5, so that the cancel can meet it while it waits.
    // Request 7 is sent after that and the client hangs up at once, which exercises the path for
    // requests whose client is gone.
    seeds.emplace_back("pending chip command",
                       Seed()
                           .Hello()
                           .Open(2, link)
                           .Raw(kPendChipCommands, {})
                           .Ioctl(5, kFirst, IOCTL_HAL_COMMAND, {}, HalBlock(50), true)
                           .Message(wire::Kind::Cancel, 6, 0, cancel.Data())
                           .Ioctl(7, kFirst, IOCTL_HAL_COMMAND, {}, HalBlock(61), true)
                           .Raw(kHangUp, {}));
    wire::PayloadWriter twoSlots;
    twoSlots.U32(2);
    // The second attach meets a pin that already has its slots, and the close then comes with the
    // slots attached.
    seeds.emplace_back("stream attach",
                       Seed()
                           .Hello()
                           .Open(2, link)
                           .Message(wire::Kind::CreatePin, 3, kFirst, Sample::VideoPinConnect())
                           .Message(wire::Kind::StreamAttach, 4, 0x101, twoSlots.Data())
                           .Message(wire::Kind::StreamAttach, 5, 0x101, twoSlots.Data())
                           .Message(wire::Kind::Close, 6, 0x101, {}));
    // Pins of the first filter: 0x101, 0x201, ... in creation order.
    const Bytes masterClockSet =
        BytesOf(KSPROPERTY{KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_SET});
    // Covers both directions: a read on 0x101, then on 0x201 a write of 64 bytes and an empty
    // frame that carries the end of stream flag. The hang-up follows directly, whatever is still
    // in flight.
    seeds.emplace_back(
        "stream io",
        Seed()
            .Hello()
            .Open(2, link)
            .Message(wire::Kind::CreatePin, 3, kFirst, Sample::StreamPinConnect(Sample::kStreamOut, 4096))
            .Message(wire::Kind::CreatePin, 4, kFirst, Sample::StreamPinConnect(Sample::kStreamIn, 4096))
            .Message(wire::Kind::StreamAttach, 5, 0x101, U32Payload(2))
            .Message(wire::Kind::StreamAttach, 6, 0x201, U32Payload(2))
            .Ioctl(7, 0x101, IOCTL_KS_PROPERTY, stateSet, BytesOf(KSSTATE_RUN), true)
            .Ioctl(8, 0x201, IOCTL_KS_PROPERTY, stateSet, BytesOf(KSSTATE_RUN), true)
            .Message(wire::Kind::StreamIo, 9, 0x101, StreamIo(0, wire::kStreamRead, 0, 0))
            .Message(wire::Kind::StreamIo, 10, 0x201, StreamIo(1, wire::kStreamWrite, 64, 0))
            .Message(wire::Kind::StreamIo, 11, 0x201,
                     StreamIo(0, wire::kStreamWrite, 0, wire::kEndOfStreamFlag))
            .Raw(kHangUp, {}));
    // Pin 0x201 is given pin 0x101 as its master clock, then a correlation with a negative value.
    // The clock pin is closed while the other still names it, and the last query goes to the
    // closed handle.
    seeds.emplace_back(
        "clocks",
        Seed()
            .Hello()
            .Open(2, link)
            .Message(wire::Kind::CreatePin, 3, kFirst, Sample::StreamPinConnect(Sample::kClockOut, 4096))
            .Message(wire::Kind::CreatePin, 4, kFirst, Sample::StreamPinConnect(Sample::kStreamOut, 4096))
            .Message(wire::Kind::Clock, 5, 0x101, U32Payload(wire::kClockCorrelatedTime))
            .Message(wire::Kind::Clock, 6, 0x101, U32Payload(wire::kClockResolution))
            .Ioctl(7, 0x201, IOCTL_KS_PROPERTY, masterClockSet,
                   BytesOf(wire::MasterClockData{wire::kMasterClockPin, 0x101, 0}), true)
            .Ioctl(8, 0x201, IOCTL_KS_PROPERTY, masterClockSet,
                   BytesOf(wire::MasterClockData{wire::kMasterClockCorrelation, 0, -700}), true)
            .Message(wire::Kind::Close, 9, 0x101, {})
            .Message(wire::Kind::Clock, 10, 0x101, U32Payload(wire::kClockCorrelatedTime)));
    seeds.emplace_back("descriptor", Seed().Hello().Raw(kWithDescriptor, Seed().Hello().Data()));
    std::filesystem::create_directories(directory);
    for (const auto& [name, seed] : seeds) {
        std::string file = name;
        // The seed "stream io" becomes the file "stream-io".
        std::ranges::replace(file, ' ', '-');
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. A file of the same name is replaced.
        std::ofstream(directory / file, std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.Data().data()),
                   static_cast<std::streamsize>(seed.Data().size()));
    }
}

}  // namespace devhost::fuzz

// The entry point libFuzzer looks for by its unmangled name and calls once per input. The data is
// valid only during the call.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    devhost::fuzz::RunInput(data, size);
    return 0;
}

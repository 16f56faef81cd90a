#pragma once
// The socket door's wire: one SOCK_SEQPACKET datagram is one message, a fixed 24-byte header and at most
// 64 KiB of payload, little-endian. Replies carry the request's kind and id with the reply flag set.
// Payload fields are read through `PayloadReader`, which never reads past the datagram and reports a short
// or overlong payload instead of trusting lengths from the peer.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/guid.h"
#include "platform/devhost/door.h"

namespace devhost::wire {

inline constexpr std::uint32_t kMagic = 0x3144515A;  // "ZQD1"
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kMaxPayload = 65536;
inline constexpr std::size_t kNameLength = 32;
inline constexpr std::size_t kLinkLimit = 400;
inline constexpr std::size_t kMaxDatagram = 24 + kMaxPayload;

inline constexpr NTSTATUS STATUS_DEVICE_REMOVED = NtStatus(0xC00002B6);

enum class Kind : std::uint16_t {
    Hello = 1,
    EnumNodes = 2,
    EnumInterfaces = 3,
    Open = 4,
    CreatePin = 5,
    Ioctl = 6,
    StreamAttach = 7,
    StreamIo = 8,
    Clock = 9,
    Cancel = 10,
    Close = 11,
    Notice = 12,
};

inline constexpr std::uint16_t kFlagReply = 1;
inline constexpr std::uint16_t kFlagDescriptor = 2;  // host to client only

inline constexpr std::uint32_t kNoticeDeviceRemoved = 1;
inline constexpr std::uint32_t kNoticeHostStopping = 2;

inline constexpr std::uint32_t kEnumPresent = 1;

struct Header {
    std::uint32_t magic = kMagic;
    std::uint16_t kind = 0;
    std::uint16_t flags = 0;
    std::uint32_t requestId = 0;
    std::uint32_t handle = 0;
    std::uint32_t length = 0;
    std::int32_t status = 0;
};
static_assert(sizeof(Header) == 24);
static_assert(offsetof(Header, kind) == 4 && offsetof(Header, flags) == 6 &&
              offsetof(Header, requestId) == 8 && offsetof(Header, handle) == 12 &&
              offsetof(Header, length) == 16 && offsetof(Header, status) == 20);

// HELLO's request payload.
struct HelloRequest {
    std::uint16_t version = kVersion;
    std::uint16_t reserved = 0;
    std::uint32_t pid = 0;
    char name[kNameLength] = {};
};
static_assert(sizeof(HelloRequest) == 40);

// HELLO's reply: the host's version and the limits it keeps.
struct HelloReply {
    std::uint16_t version = kVersion;
    std::uint16_t reserved = 0;
    std::uint32_t maxPayload = kMaxPayload;
    std::uint32_t handles = 0;
    std::uint32_t outstandingRequests = 0;
    std::uint32_t pendingPerDevice = 0;
};
static_assert(sizeof(HelloReply) == 20);

// Fixed part of IOCTL's request; the input bytes and then the sent output bytes follow.
struct IoctlRequest {
    std::uint32_t code = 0;
    std::uint32_t inLength = 0;
    std::uint32_t outLength = 0;
    std::uint32_t sentOutLength = 0;  // outLength when the output buffer's bytes travel, else 0
};
static_assert(sizeof(IoctlRequest) == 16);

// STREAM_IO's stream header on the wire: the native header's fields with the slot number in place of the
// data pointer; the extended header (at most 256 bytes) follows it.
struct StreamHeaderImage {
    std::uint32_t size = 0;
    std::uint32_t typeSpecificFlags = 0;
    std::int64_t presentationTime = 0;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    std::int64_t duration = 0;
    std::uint32_t frameExtent = 0;
    std::uint32_t dataUsed = 0;
    std::uint32_t slot = 0;
    std::uint32_t optionsFlags = 0;
};
static_assert(sizeof(StreamHeaderImage) == 48 && offsetof(StreamHeaderImage, slot) == 40);
inline constexpr std::size_t kMaxExtendedHeader = 256;
inline constexpr std::uint32_t kStreamRead = 0;
inline constexpr std::uint32_t kStreamWrite = 1;
inline constexpr std::uint32_t kEndOfStreamFlag = 0x200;

// The largest device-control output a reply can carry after the Information word.
inline constexpr std::size_t kMaxIoctlOutput = kMaxPayload - sizeof(std::uint32_t);

std::string_view KindName(std::uint16_t kind);

// The device-control facts a client needs to know what to send: the property request and its verb flag.
inline constexpr std::uint32_t kIoctlKsProperty = 0x2F0003;
inline constexpr std::size_t kPropertyHeaderSize = 24;
inline constexpr std::size_t kPropertyFlagsOffset = 20;
inline constexpr std::uint32_t kPropertySet = 2;
// Whether a device control's output buffer travels with the request (direct methods, property sets); for the
// rest the host starts from zeros.
bool CallerOutputTravels(std::uint32_t code, std::span<const std::uint8_t> in);

// The one property whose data names a handle: the stream set's master clock (Set). Its data names the clock
// pin by a door handle, which each door turns into what the side below understands.
inline constexpr GUID kPropertySetStream{
    0x65AABA60, 0x98AE, 0x11CF, {0xA1, 0x0D, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
inline constexpr std::uint32_t kPropertyMasterClock = 3;
struct MasterClockData {
    std::uint32_t kind = 0;   // 0 none, 1 a pin's clock, 2 a correlation with the shared monotonic clock
    std::uint32_t pin = 0;    // kind 1: the clock pin's handle
    std::int64_t offset = 0;  // kind 2: time = shared monotonic time + offset (100 ns)
};
static_assert(sizeof(MasterClockData) == 16);
inline constexpr std::uint32_t kMasterClockPin = 1;
inline constexpr std::uint32_t kMasterClockCorrelation = 2;
// Whether a device control sets the master clock and its output buffer holds the data.
bool IsMasterClockSet(std::uint32_t code, std::span<const std::uint8_t> in, std::size_t outLength);

// CLOCK's request is one u32, the query; its reply two i64.
inline constexpr std::uint32_t kClockCorrelatedTime = 1;  // the pin's time, the shared time read beside it
inline constexpr std::uint32_t kClockResolution = 2;      // granularity, error (100 ns)

class PayloadWriter {
  public:
    void U16(std::uint16_t v) { Raw(&v, sizeof v); }
    void U32(std::uint32_t v) { Raw(&v, sizeof v); }
    void U64(std::uint64_t v) { Raw(&v, sizeof v); }
    void Guid(const GUID& g) { Raw(&g, sizeof g); }
    // A text with its u16 length.
    void Text(std::string_view text);
    void Bytes(std::span<const std::uint8_t> bytes) { Raw(bytes.data(), bytes.size()); }
    template <class T>
    void Record(const T& record) {
        Raw(&record, sizeof record);
    }
    std::size_t Size() const { return bytes_.size(); }
    std::vector<std::uint8_t>& Data() { return bytes_; }
    void Truncate(std::size_t size) { bytes_.resize(size); }

  private:
    void Raw(const void* p, std::size_t n);
    std::vector<std::uint8_t> bytes_;
};

// Reads fields off a payload; any read past its end fails that read and every later one.
class PayloadReader {
  public:
    explicit PayloadReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool U16(std::uint16_t& v) { return Raw(&v, sizeof v); }
    bool U32(std::uint32_t& v) { return Raw(&v, sizeof v); }
    bool U64(std::uint64_t& v) { return Raw(&v, sizeof v); }
    bool Guid(GUID& g) { return Raw(&g, sizeof g); }
    bool Text(std::string& text, std::size_t limit);
    // A view of the next `n` bytes.
    bool Bytes(std::size_t n, std::span<const std::uint8_t>& bytes);
    template <class T>
    bool Record(T& record) {
        return Raw(&record, sizeof record);
    }
    bool Ok() const { return ok_; }
    bool AtEnd() const { return ok_ && offset_ == bytes_.size(); }
    std::size_t Remaining() const { return bytes_.size() - offset_; }

  private:
    bool Raw(void* p, std::size_t n);
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

// Packed enumeration records, appended while they fit in `limit` payload bytes.
void WriteNode(PayloadWriter& w, const NodeInfo& node);
bool ReadNode(PayloadReader& r, NodeInfo& node);
void WriteInterface(PayloadWriter& w, const InterfaceInfo& info);
bool ReadInterface(PayloadReader& r, InterfaceInfo& info);

// One received datagram: its header, its payload and a descriptor it carried (-1 for none, else owned by
// the receiver).
struct Datagram {
    Header header;
    std::vector<std::uint8_t> payload;
    int descriptor = -1;
};

enum class ReceiveResult {
    Message,     // a well-formed frame (the header fields are the caller's to check)
    WouldBlock,  // nothing to read on a non-blocking socket
    HangUp,      // the peer closed
    Failed,      // a read error
    Malformed,   // wrong magic, size other than 24 + length, length over the limit, truncated
};

// Reads one datagram; a descriptor the peer sent is always taken off the socket (and owned by the caller,
// also with Malformed) so none leaks. `flags` are extra recvmsg flags (MSG_DONTWAIT).
ReceiveResult Receive(int fd, Datagram& datagram, int flags = 0);
// Sends one message, with a descriptor when `descriptor` >= 0. False when the socket would block or failed;
// `wouldBlock` tells which.
bool Send(int fd, const Header& header, std::span<const std::uint8_t> payload, int descriptor = -1,
          bool* wouldBlock = nullptr, int flags = MSG_NOSIGNAL);

// Where the host listens: $ZQ2_DEVHOST_SOCKET, else $XDG_RUNTIME_DIR/zq2/devhost.sock; empty when neither
// is set.
std::string DefaultSocketPath();

// Whether a peer's user may use the door: the host's own user or root.
bool PeerAllowed(uid_t peer, uid_t self);
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<PeerCredentials> PeerOf(int fd);

}  // namespace devhost::wire

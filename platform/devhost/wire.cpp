/*
 * Encodes and decodes the messages a device host and its clients exchange, and moves them over a
 * socket. A sender builds a payload with `PayloadWriter` and passes it to `Send`, which fills in
 * the length; `Receive` checks the frame's size and magic, and the payload is then taken apart
 * with `PayloadReader`. Writers and readers of a record must handle the same fields in the same
 * order, since nothing on the wire names them. The remaining helpers classify device controls,
 * choose the socket path and identify the peer.
 */
#include "platform/devhost/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace devhost::wire {

// The table is indexed by the value of `Kind`, so a new kind needs its name at the same position.
// 6 gives "IOCTL"; 0 and anything from 13 up give "?".
std::string_view KindName(std::uint16_t kind) {
    static constexpr std::string_view kNames[] = {"?",         "HELLO",      "ENUM_NODES", "ENUM_INTERFACES",
                                                  "OPEN",      "CREATE_PIN", "IOCTL",      "STREAM_ATTACH",
                                                  "STREAM_IO", "CLOCK",      "CANCEL",     "CLOSE",
                                                  "NOTICE"};
    return kind < std::size(kNames) ? kNames[kind] : kNames[0];
}

bool CallerOutputTravels(std::uint32_t code, std::span<const std::uint8_t> in) {
    // The low two bits of a control code are its transfer method; 1 and 2 are the direct ones.
    // kIoctlKsProperty ends in 3, so a property request falls through to the flag test below.
    const std::uint32_t method = code & 3;
    if (method == 1 || method == 2) {
        return true;
    }
    if (code != kIoctlKsProperty || in.size() < kPropertyHeaderSize) {
        return false;
    }
    std::uint32_t flags;
    // Copied out rather than cast, because the span may start at any alignment.
    std::memcpy(&flags, in.data() + kPropertyFlagsOffset, sizeof flags);
    return (flags & kPropertySet) != 0;
}

// The length test comes first so the three copies stay inside the input: GUID at 0, id at 16,
// flags at 20, 24 bytes in all. `outLength` must hold a whole MasterClockData, 16 bytes, so a
// caller may read one after a true result.
bool IsMasterClockSet(std::uint32_t code, std::span<const std::uint8_t> in, std::size_t outLength) {
    if (code != kIoctlKsProperty || in.size() < kPropertyHeaderSize || outLength < sizeof(MasterClockData)) {
        return false;
    }
    GUID set;
    std::uint32_t id, flags;
    std::memcpy(&set, in.data(), sizeof set);
    std::memcpy(&id, in.data() + 16, sizeof id);
    std::memcpy(&flags, in.data() + kPropertyFlagsOffset, sizeof flags);
    return set == kPropertySetStream && id == kPropertyMasterClock && (flags & kPropertySet) != 0;
}

void PayloadWriter::Raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
}

void PayloadWriter::Text(std::string_view text) {
    // The length prefix is a u16, so a longer text is cut to 65535 bytes. The prefix states the
    // cut length, which keeps the fields after it readable.
    const std::size_t n = std::min<std::size_t>(text.size(), 0xFFFF);
    U16(static_cast<std::uint16_t>(n));
    Raw(text.data(), n);
}

// Failure is sticky: once `ok_` is false even a read that would fit is refused, so a caller can
// chain reads and test once at the end. A failed read leaves `offset_` and the target untouched.
bool PayloadReader::Raw(void* p, std::size_t n) {
    if (!ok_ || n > Remaining()) {
        ok_ = false;
        return false;
    }
    std::memcpy(p, bytes_.data() + offset_, n);
    offset_ += n;
    return true;
}

bool PayloadReader::Bytes(std::size_t n, std::span<const std::uint8_t>& bytes) {
    if (!ok_ || n > Remaining()) {
        ok_ = false;
        return false;
    }
    // A view into the payload, not a copy; it is valid only as long as the buffer behind the
    // reader.
    bytes = bytes_.subspan(offset_, n);
    offset_ += n;
    return true;
}

bool PayloadReader::Text(std::string& text, std::size_t limit) {
    std::uint16_t n = 0;
    std::span<const std::uint8_t> bytes;
    if (!U16(n) || n > limit || !Bytes(n, bytes)) {
        // Needed for the `limit` case: there U16 succeeded and moved past the prefix, so without
        // this the next read would take text bytes for a field.
        ok_ = false;
        return false;
    }
    text.assign(bytes.begin(), bytes.end());
    return true;
}

namespace {
constexpr std::size_t kTextLimit = 0xFFFF;
}

void WriteNode(PayloadWriter& w, const NodeInfo& node) {
    w.U32(node.devInst);
    w.U32(node.parent);
    w.Guid(node.classGuid);
    w.Text(node.instanceId);
    w.Text(node.description);
    w.Text(node.className);
    w.Text(node.pdoName);
    w.U16(static_cast<std::uint16_t>(node.hardwareIds.size()));
    for (const std::string& id : node.hardwareIds) {
        w.Text(id);
    }
}

// Mirrors WriteNode field by field. On failure the node may be partly filled, so its contents
// count only when this returns true.
bool ReadNode(PayloadReader& r, NodeInfo& node) {
    std::uint16_t ids = 0;
    if (!(r.U32(node.devInst) && r.U32(node.parent) && r.Guid(node.classGuid) &&
          r.Text(node.instanceId, kTextLimit) && r.Text(node.description, kTextLimit) &&
          r.Text(node.className, kTextLimit) && r.Text(node.pdoName, kTextLimit) && r.U16(ids))) {
        return false;
    }
    node.hardwareIds.clear();
    // The count comes from the peer, so nothing is reserved for it. Each id takes at least its two
    // length bytes, and the loop ends at the first read that runs out of payload.
    for (std::uint16_t i = 0; i < ids; ++i) {
        std::string id;
        if (!r.Text(id, kTextLimit)) {
            return false;
        }
        node.hardwareIds.push_back(std::move(id));
    }
    return true;
}

void WriteInterface(PayloadWriter& w, const InterfaceInfo& info) {
    w.U32(info.devInst);
    w.Guid(info.category);
    w.Guid(info.reference);
    w.Guid(info.proxyClass);
    w.Text(info.link);
    w.Text(info.friendlyName);
}

bool ReadInterface(PayloadReader& r, InterfaceInfo& info) {
    return r.U32(info.devInst) && r.Guid(info.category) && r.Guid(info.reference) &&
           r.Guid(info.proxyClass) && r.Text(info.link, kTextLimit) && r.Text(info.friendlyName, kTextLimit);
}

ReceiveResult Receive(int fd, Datagram& datagram, int flags) {
    // Sized to the maximum for the read and cut down to the real length at the end; the other
    // outcomes leave the payload empty.
    datagram.payload.resize(kMaxPayload);
    datagram.descriptor = -1;
    iovec parts[2] = {{&datagram.header, sizeof datagram.header},
                      {datagram.payload.data(), datagram.payload.size()}};
    // Room for four descriptors, though one is kept. If more arrive than fit, the kernel sets
    // MSG_CTRUNC and the frame is rejected below.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // With MSG_TRUNC the call returns the datagram's full length even when it exceeds the
        // buffers, so the size test sees oversize frames. MSG_CMSG_CLOEXEC keeps received
        // descriptors from leaking into a child across exec.
        n = ::recvmsg(fd, &message, flags | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        datagram.payload.clear();
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReceiveResult::WouldBlock : ReceiveResult::Failed;
    }
    // Take every descriptor off the message; only the first is kept, the rest are closed at once.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        // cmsg_len includes the control header, so that is subtracted first: 8 bytes of data make
        // two descriptors.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
            if (datagram.descriptor < 0) {
                datagram.descriptor = received;
            } else {
                ::close(received);
            }
        }
    }
    if (n == 0) {
        datagram.payload.clear();
        return ReceiveResult::HangUp;
    }
    const auto size = static_cast<std::size_t>(n);
    // The header may be only partly filled, so the size test must precede the look at its fields.
    // The last test demands an exact match: a length of 100 requires a datagram of 124 bytes.
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || size < sizeof(Header) || size > kMaxDatagram ||
        datagram.header.magic != kMagic || datagram.header.length > kMaxPayload ||
        size != sizeof(Header) + datagram.header.length) {
        datagram.payload.clear();
        return ReceiveResult::Malformed;
    }
    datagram.payload.resize(datagram.header.length);
    return ReceiveResult::Message;
}

bool Send(int fd, const Header& header, std::span<const std::uint8_t> payload, int descriptor,
          bool* wouldBlock, int flags) {
    Header h = header;
    // Taken from the payload, so whatever length the caller put in the header is ignored.
    h.length = static_cast<std::uint32_t>(payload.size());
    // iovec has no const form; sendmsg only reads the bytes.
    iovec parts[2] = {{&h, sizeof h}, {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (descriptor >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
    }
    ssize_t n;
    do {
        n = ::sendmsg(fd, &message, flags);
    } while (n < 0 && errno == EINTR);
    if (wouldBlock) {
        *wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    // True only when header and payload went out whole; an error gives -1, which never matches.
    return n == static_cast<ssize_t>(sizeof h + payload.size());
}

// A variable set to the empty string counts as unset. With XDG_RUNTIME_DIR=/run/user/1000 the
// result is /run/user/1000/zq2/devhost.sock.
std::string DefaultSocketPath() {
    if (const char* path = std::getenv("ZQ2_DEVHOST_SOCKET"); path && *path) {
        return path;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::string(runtime) + "/zq2/devhost.sock";
    }
    return {};
}

bool PeerAllowed(uid_t peer, uid_t self) {
    return peer == self || peer == 0;
}

// The kernel supplies these credentials, not the peer's messages, so they can be passed to
// PeerAllowed. A failed call or a short answer gives nullopt rather than zeros, since uid 0 would
// read as root.
std::optional<PeerCredentials> PeerOf(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    return PeerCredentials{credentials.pid, credentials.uid};
}

}  // namespace devhost::wire

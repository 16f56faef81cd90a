#pragma once
// What user mode does with the driver through the device host's socket door, as calls a test reads: open a
// card's filters, create pins with a format, step their states, send property records, and move frames
// through the pin's shared-memory slots. The door and the way to wait for the host are the caller's: the
// deterministic fixture pumps both ends on the test's thread, the real-thread tests wait on the clock.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "driver/ks/guids.h"
#include "platform/devhost/socket_door.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs::testing {

using devhost::DevInst;
using devhost::Handle;

inline const GUID& CategoryOfKind(UCHAR kind) {
    switch (kind) {
        case kKindTuner:
            return KSCATEGORY_TVTUNER;
        case kKindTvAudio:
            return KSCATEGORY_TVAUDIO;
        case kKindCrossbar:
            return KSCATEGORY_CROSSBAR;
        case kKindEncoder:
            return KSCATEGORY_ENCODER;
        case kKindTranscoder:
            return KSCATEGORY_DATATRANSFORM;
        default:
            return KSCATEGORY_CAPTURE;
    }
}

// One frame's end as the client sees it.
struct FrameEnd {
    std::atomic<bool> done{false};
    NTSTATUS status = STATUS_PENDING;
    devhost::wire::StreamHeaderImage header;
    std::vector<std::uint8_t> extended;
};

// A pin with its slots attached.
struct StreamPin {
    Handle pin = 0;
    std::unique_ptr<devhost::StreamMapping> slots;
};

class DoorClient {
  public:
    // `await` waits until its argument answers true (false: it gave up).
    DoorClient(devhost::SocketDoor& door, std::function<bool(const std::function<bool()>&)> await)
        : door_(door), await_(std::move(await)) {}

    devhost::SocketDoor& Door() { return door_; }
    bool Await(const std::function<bool()>& done) { return await_(done); }

    std::vector<devhost::InterfaceInfo> Interfaces(DevInst card, const GUID& category) {
        std::vector<devhost::InterfaceInfo> all, mine;
        EXPECT_EQ(door_.enumerateInterfaces(category, all), STATUS_SUCCESS);
        for (auto& i : all) {
            if (i.devInst == card) {
                mine.push_back(i);
            }
        }
        return mine;
    }

    Handle Open(DevInst card, UCHAR kind, UCHAR channel = 1) {
        for (const auto& i : Interfaces(card, CategoryOfKind(kind))) {
            if (i.reference == FilterReferenceGuid(kind, channel)) {
                Handle h = 0;
                EXPECT_EQ(door_.open(i.link, &h), STATUS_SUCCESS);
                return h;
            }
        }
        ADD_FAILURE() << "no filter of kind " << int{kind} << " channel " << int{channel};
        return 0;
    }

    template <class Format>
    NTSTATUS CreatePin(Handle filter, ULONG id, const Format& format, Handle* pin,
                       const KSPIN_MEDIUM* medium = nullptr) {
        KSPIN_CONNECT connect{};
        connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
        connect.Medium =
            medium ? *medium : KSPIN_MEDIUM{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
        connect.PinId = id;
        connect.Priority = {KSPRIORITY_NORMAL, 1};
        std::vector<std::uint8_t> bytes(sizeof connect + sizeof format);
        std::memcpy(bytes.data(), &connect, sizeof connect);
        std::memcpy(bytes.data() + sizeof connect, &format, sizeof format);
        return door_.createPin(filter, bytes, pin);
    }

    // A pin created and its slots attached.
    template <class Format>
    NTSTATUS CreateStreamPin(Handle filter, ULONG id, const Format& format, StreamPin& out,
                             std::uint32_t slots, const KSPIN_MEDIUM* medium = nullptr) {
        if (NTSTATUS s = CreatePin(filter, id, format, &out.pin, medium); s != STATUS_SUCCESS) {
            return s;
        }
        return door_.attachStream(out.pin, slots, &out.slots);
    }

    NTSTATUS SetState(Handle pin, KSSTATE to) {
        KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
        return door_
            .ioctl(pin, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                   {reinterpret_cast<UCHAR*>(&to), sizeof to})
            .status;
    }
    NTSTATUS Run(Handle pin) {
        for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            if (NTSTATUS st = SetState(pin, s); st != STATUS_SUCCESS) {
                return st;
            }
        }
        return STATUS_SUCCESS;
    }

    // A published record sent as the proxies send it: the whole record as the request and as the data.
    template <class Record>
    devhost::IoctlResult Send(Handle h, const GUID& set, ULONG id, ULONG verb, Record& record) {
        record.Property = {set, id, verb};
        const Record request = record;
        return door_.ioctl(h, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                           {reinterpret_cast<UCHAR*>(&record), sizeof record});
    }
    // A property whose value is one word, behind a bare request.
    NTSTATUS Word(Handle h, const GUID& set, ULONG id, ULONG verb, ULONG* value) {
        KSPROPERTY request{set, id, verb};
        return door_
            .ioctl(h, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                   {reinterpret_cast<UCHAR*>(value), sizeof *value})
            .status;
    }

    // Hands slot `slot` to the pin: a read with room for `extended` bytes of extended header, or a write of
    // `data` (already copied into the slot here) with `options`. `frameExtent` 0 means the whole slot.
    std::shared_ptr<FrameEnd> Start(StreamPin& p, std::uint32_t slot, bool write,
                                    std::span<const std::uint8_t> data = {}, ULONG options = 0,
                                    std::uint32_t extended = 0, std::uint32_t frameExtent = 0) {
        auto end = std::make_shared<FrameEnd>();
        devhost::wire::StreamHeaderImage h;
        h.size = sizeof h + extended;
        h.slot = slot;
        h.frameExtent = frameExtent;
        if (write) {
            if (!data.empty()) {
                std::memcpy(p.slots->Slot(slot).data(), data.data(), data.size());
            }
            h.dataUsed = static_cast<std::uint32_t>(data.size());
            h.optionsFlags = options;
        }
        const std::vector<std::uint8_t> room(extended, 0);
        const NTSTATUS s =
            door_.startStreamIo(p.pin, write, h, room,
                                [end](NTSTATUS status, const devhost::wire::StreamHeaderImage& header,
                                      std::span<const std::uint8_t> ext) {
                                    end->status = status;
                                    end->header = header;
                                    end->extended.assign(ext.begin(), ext.end());
                                    end->done = true;
                                });
        EXPECT_EQ(s, STATUS_PENDING);
        return end;
    }
    bool Finish(const FrameEnd& end) {
        return Await([&] { return end.done.load(); });
    }
    // One read to its end; the frame's bytes are in the slot.
    std::shared_ptr<FrameEnd> Read(StreamPin& p, std::uint32_t slot, std::uint32_t extended = 0) {
        auto end = Start(p, slot, false, {}, 0, extended);
        EXPECT_TRUE(Finish(*end));
        return end;
    }
    std::span<const std::uint8_t> Data(StreamPin& p, const FrameEnd& end) {
        return p.slots->Slot(end.header.slot).first(end.header.dataUsed);
    }

  private:
    devhost::SocketDoor& door_;
    std::function<bool(const std::function<bool()>&)> await_;
};

}  // namespace zq2avs::testing

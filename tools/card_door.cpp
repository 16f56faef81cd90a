/*
 * Drives a video capture card by sending kernel streaming property requests through a device host
 * door. Describe gathers a card's filter links into a CardReport, and Tune, Record and Picture
 * find their filters by name in that report, so it has to be filled first. Record and Picture
 * follow one path: PinFormat gets a format the driver accepts, CreatePin opens the pin with it,
 * stream slots are attached, SetState takes the pin up to running, and a SlotReader hands over
 * finished frames. Frame ends arrive in callbacks, so the reader's queue and count are guarded by
 * a mutex.
 */
#include "tools/card_door.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/ks/ksmedia.h"

namespace tools {
namespace {

using devhost::Handle;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kAnalogVideoPin = 0;
constexpr std::uint32_t kPreviewPin = 4;
constexpr std::uint32_t kMpegPin = 2;
// Record keeps this many reads queued, so the driver still has slots to fill while one is being
// written to the file.
constexpr std::uint32_t kRecordSlots = 8;
constexpr ULONG kTunerModeTv = 0x1;  // KSPROPERTY_TUNER_MODE_TV

// A view of the object's own bytes, not a copy: v must outlive the span, and T must be a plain
// structure whose memory layout is what the driver expects.
template <class T>
std::span<const std::uint8_t> BytesOf(const T& v) {
    return {reinterpret_cast<const std::uint8_t*>(&v), sizeof v};
}
template <class T>
std::span<std::uint8_t> MutableBytesOf(T& v) {
    return {reinterpret_cast<std::uint8_t*>(&v), sizeof v};
}

// The cast to unsigned prints failure codes, which are negative as NTSTATUS, as eight digits:
// STATUS_UNSUCCESSFUL gives 0xC0000001. That takes 11 bytes with the terminator, within the 16.
std::string Hex(NTSTATUS s) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(s));
    return text;
}

// Returns false in every case, so a caller can write "s == STATUS_SUCCESS || Fail(...)" and get
// its result and the message in one expression. A null error drops the text.
bool Fail(std::string* error, const std::string& what, NTSTATUS s) {
    if (error) {
        *error = what + " (" + Hex(s) + ")";
    }
    return false;
}

// Frames of one pin in flight: each slot's end is awaited in the order the reads were made.
class SlotReader {
  public:
    SlotReader(devhost::SocketDoor& door, Handle pin, devhost::StreamMapping& slots)
        : door_(door), pin_(pin), slots_(slots) {}
    // The read callbacks hold this object's address, so destruction waits up to five seconds for
    // pending reads to end. With none pending it returns at once.
    ~SlotReader() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return pending_ == 0; });
    }

    NTSTATUS Start(std::uint32_t slot) {
        devhost::wire::StreamHeaderImage h;
        h.size = sizeof h;
        h.slot = slot;
        {
            // Counted before the read is started, because its callback may run before
            // startStreamIo returns and would otherwise lower a count not yet raised.
            std::lock_guard lock(mutex_);
            ++pending_;
        }
        const NTSTATUS s =
            door_.startStreamIo(pin_, false, h, {},
                                [this](NTSTATUS status, const devhost::wire::StreamHeaderImage& header,
                                       std::span<const std::uint8_t>) {
                                    std::lock_guard lock(mutex_);
                                    ends_.push_back({status, header});
                                    --pending_;
                                    // Next and the destructor wait on the same condition for
                                    // different things, so all waiters are woken. Notifying under
                                    // the lock keeps the destructor from finishing its wait, and
                                    // destroying changed_, before this call is done.
                                    changed_.notify_all();
                                });
        // Any result other than STATUS_PENDING is taken to mean that no callback will follow, so
        // the count is taken back here. Otherwise the destructor would wait for an end that never
        // comes.
        if (s != STATUS_PENDING) {
            std::lock_guard lock(mutex_);
            --pending_;
        }
        return s;
    }
    // The next frame's end; false when none came within the wait.
    bool Next(NTSTATUS* status, devhost::wire::StreamHeaderImage* header, std::chrono::milliseconds wait) {
        // On false, status and header are left untouched; Picture relies on this by presetting the
        // status it reports.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, wait, [&] { return !ends_.empty(); })) {
            return false;
        }
        *status = ends_.front().status;
        *header = ends_.front().header;
        // Ends leave in the order their callbacks ran, which need not be slot order. The header's
        // slot field tells which slot a frame is in.
        ends_.erase(ends_.begin());
        return true;
    }
    // Points into the slot's shared memory, so the bytes must be used before that slot is started
    // again. The length is capped at the slot size, since dataUsed comes with the header from the
    // other side.
    std::span<const std::uint8_t> Data(const devhost::wire::StreamHeaderImage& h) {
        return slots_.Slot(h.slot).first(std::min<std::size_t>(h.dataUsed, slots_.SlotSize()));
    }

  private:
    struct End {
        NTSTATUS status;
        devhost::wire::StreamHeaderImage header;
    };
    devhost::SocketDoor& door_;
    Handle pin_;
    devhost::StreamMapping& slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<End> ends_;
    int pending_ = 0;
};

std::uint8_t Clamp(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// UYVY (BT.601 studio range) as RGB.
Bytes UyvyToRgb(std::span<const std::uint8_t> uyvy, int width, int height) {
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    // Four bytes U Y V Y describe two pixels, six bytes of RGB. The second condition stops at the
    // last whole group of a short input, and the remaining pixels stay black. Rows are taken as
    // packed, with no padding between them.
    for (std::size_t pair = 0; pair < rgb.size() / 6 && pair * 4 + 3 < uyvy.size(); ++pair) {
        const int u = uyvy[pair * 4] - 128, v = uyvy[pair * 4 + 2] - 128;
        for (int k = 0; k < 2; ++k) {
            // Fixed point with 8 fraction bits; the 128 added below rounds. With u and v at 0,
            // luma 16 gives 0 and luma 235 gives 219 * 298 = 65262, then (65262 + 128) >> 8 = 255.
            // Strong colours overshoot: luma 235 with v = 112 gives a red of 434, which Clamp
            // brings to 255.
            const int y = (uyvy[pair * 4 + 1 + 2 * k] - 16) * 298;
            std::uint8_t* out = &rgb[(pair * 2 + k) * 3];
            out[0] = Clamp((y + 409 * v + 128) >> 8);
            out[1] = Clamp((y - 100 * u - 208 * v + 128) >> 8);
            out[2] = Clamp((y + 516 * u + 128) >> 8);
        }
    }
    return rgb;
}

}  // namespace

// A card is a node of class MEDIA whose instance id starts with "PCI\". Sorting makes the result
// independent of the order of enumeration. A failed enumeration gives an empty list, the same as
// no card.
std::vector<devhost::DevInst> CardDoor::Cards() {
    std::vector<devhost::NodeInfo> nodes;
    std::vector<devhost::DevInst> cards;
    if (door_.enumerateNodes(nodes) != STATUS_SUCCESS) {
        return cards;
    }
    for (const auto& n : nodes) {
        if (n.instanceId.rfind("PCI\\", 0) == 0 && n.className == "MEDIA") {
            cards.push_back(n.devInst);
        }
    }
    std::ranges::sort(cards);
    return cards;
}

bool CardDoor::Describe(devhost::DevInst card, CardReport& report, std::string* error) {
    report = {};
    report.devInst = card;
    for (const GUID* category : {&KSCATEGORY_CAPTURE, &KSCATEGORY_ENCODER, &KSCATEGORY_DATATRANSFORM,
                                 &KSCATEGORY_TVTUNER, &KSCATEGORY_TVAUDIO, &KSCATEGORY_CROSSBAR}) {
        std::vector<devhost::InterfaceInfo> found;
        door_.enumerateInterfaces(*category, found);
        for (const auto& i : found) {
            // One filter can be registered in several categories, so the link decides whether it
            // is already listed.
            const bool seen =
                std::ranges::any_of(report.filters, [&](const CardFilter& f) { return f.link == i.link; });
            if (i.devInst == card && !seen) {
                report.filters.push_back({i.friendlyName, i.link, i.reference});
            }
        }
    }
    // Opened only to prove that the card answers, and closed again at once. Without this filter
    // Describe fails, while a missing crossbar or tuner just leaves its fields at their defaults.
    const Handle capture = OpenFilter(report, "Kelm Zq2 Capture", error);
    if (!capture) {
        return false;
    }
    door_.close(capture);
    if (const Handle crossbar = OpenFilter(report, "Kelm Zq2 CrossBar", nullptr)) {
        KSPROPERTY request{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
        ULONG pins = 0;
        door_.ioctl(crossbar, IOCTL_KS_PROPERTY, BytesOf(request), MutableBytesOf(pins));
        report.crossbarPins = pins;
        door_.close(crossbar);
    }
    if (const Handle tuner = OpenFilter(report, "Kelm Zq2 Tuner", nullptr)) {
        KSPROPERTY_TUNER_MODE_CAPS_S caps{};
        caps.Property = {PROPSETID_TUNER, KSPROPERTY_TUNER_MODE_CAPS, KSPROPERTY_TYPE_GET};
        caps.Mode = kTunerModeTv;
        // The answer is written over caps, so the request goes out from a separate copy and the
        // two buffers do not overlap.
        const KSPROPERTY_TUNER_MODE_CAPS_S request = caps;
        if (door_.ioctl(tuner, IOCTL_KS_PROPERTY, BytesOf(request), MutableBytesOf(caps)).status ==
            STATUS_SUCCESS) {
            report.tunerMinHz = caps.MinFrequency;
            report.tunerMaxHz = caps.MaxFrequency;
        }
        door_.close(tuner);
    }
    return true;
}

// Returns 0 when no filter has the name or the first match does not open; later matches are not
// tried. The caller closes the handle.
Handle CardDoor::OpenFilter(const CardReport& card, const std::string& name, std::string* error) {
    for (const CardFilter& f : card.filters) {
        if (f.name == name) {
            Handle h = 0;
            const NTSTATUS s = door_.open(f.link, &h);
            if (s == STATUS_SUCCESS) {
                return h;
            }
            Fail(error, "cannot open " + name, s);
            return 0;
        }
    }
    if (error) {
        *error = "no filter \"" + name + "\"";
    }
    return 0;
}

// Walks the pin's data ranges to the first one with the wanted subtype, or simply the first when
// subtype is null, and has the driver turn it into a complete format.
bool CardDoor::PinFormat(Handle filter, std::uint32_t pin, const GUID* subtype, Bytes& format,
                         std::string* error) {
    KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET}, pin, 0};
    Bytes ranges(16384);
    auto r = door_.ioctl(filter, IOCTL_KS_PROPERTY, BytesOf(request), ranges);
    if (r.status != STATUS_SUCCESS || r.information < sizeof(KSMULTIPLE_ITEM)) {
        return Fail(error, "the pin's ranges", r.status);
    }
    KSMULTIPLE_ITEM header;
    std::memcpy(&header, ranges.data(), sizeof header);
    std::size_t at = sizeof header;
    for (ULONG i = 0; i < header.Count && at + sizeof(KSDATARANGE) <= r.information; ++i) {
        KSDATARANGE range;
        std::memcpy(&range, ranges.data() + at, sizeof range);
        // A size too small for the structure, or one reaching past the reply, ends the walk, so
        // the copy below never reads beyond the bytes received.
        if (range.FormatSize < sizeof range || at + range.FormatSize > r.information) {
            break;
        }
        if (!subtype || range.SubFormat == *subtype) {
            // The driver's intersection of that range gives the format it takes.
            Bytes ask(sizeof request + sizeof(KSMULTIPLE_ITEM) + range.FormatSize);
            request.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
            // The intersection request is the pin request, a list header and the range, back to
            // back. The header's size includes itself: a 64-byte range gives 8 + 64 = 72, with a
            // count of 1.
            const KSMULTIPLE_ITEM one{static_cast<ULONG>(sizeof(KSMULTIPLE_ITEM) + range.FormatSize), 1};
            std::memcpy(ask.data(), &request, sizeof request);
            std::memcpy(ask.data() + sizeof request, &one, sizeof one);
            std::memcpy(ask.data() + sizeof request + sizeof one, ranges.data() + at, range.FormatSize);
            format.assign(4096, 0);
            r = door_.ioctl(filter, IOCTL_KS_PROPERTY, ask, format);
            if (r.status != STATUS_SUCCESS) {
                return Fail(error, "the pin's data intersection", r.status);
            }
            // Cut to the length the driver returned, because CreatePin appends all of format to
            // its request.
            format.resize(r.information);
            return true;
        }
        // Ranges start on 8-byte boundaries: one of 100 bytes is followed by the next 104 bytes
        // on.
        at += (range.FormatSize + 7) & ~std::size_t{7};
    }
    if (error) {
        *error = "the pin offers no such format";
    }
    return false;
}

bool CardDoor::CreatePin(Handle filter, std::uint32_t id, const Bytes& format, Handle* pin,
                         std::string* error) {
    KSPIN_CONNECT connect{};
    connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    connect.Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    connect.PinId = id;
    connect.Priority = {KSPRIORITY_NORMAL, 1};
    Bytes bytes(sizeof connect);
    std::memcpy(bytes.data(), &connect, sizeof connect);
    // The format has to follow the connect structure directly, as pin creation expects a single
    // block.
    bytes.insert(bytes.end(), format.begin(), format.end());
    const NTSTATUS s = door_.createPin(filter, bytes, pin);
    return s == STATUS_SUCCESS || Fail(error, "the pin's creation", s);
}

bool CardDoor::SetState(Handle pin, std::uint32_t state, std::string* error) {
    KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    // A property being set carries its value in the second buffer, which is why a mutable view of
    // state is passed. It is this method's own copy, so the caller's value cannot change.
    const NTSTATUS s = door_.ioctl(pin, IOCTL_KS_PROPERTY, BytesOf(request), MutableBytesOf(state)).status;
    return s == STATUS_SUCCESS || Fail(error, "the pin refused stream state " + std::to_string(state), s);
}

// Routes the tuner input through the crossbar, then sets the frequency. Each handle is closed
// before its status is looked at, so a refusal leaves nothing open.
bool CardDoor::Tune(const CardReport& card, std::uint32_t hertz, std::string* error) {
    const Handle crossbar = OpenFilter(card, "Kelm Zq2 CrossBar", error);
    if (!crossbar) {
        return false;
    }
    KSPROPERTY_CROSSBAR_ROUTE_S route{};
    route.Property = {PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_SET};
    route.IndexInputPin = 0;  // the tuner
    route.IndexOutputPin = 0;
    const KSPROPERTY_CROSSBAR_ROUTE_S routeRequest = route;
    const NTSTATUS routed =
        door_.ioctl(crossbar, IOCTL_KS_PROPERTY, BytesOf(routeRequest), MutableBytesOf(route)).status;
    door_.close(crossbar);
    if (routed != STATUS_SUCCESS) {
        return Fail(error, "the crossbar refused the tuner route", routed);
    }
    const Handle tuner = OpenFilter(card, "Kelm Zq2 Tuner", error);
    if (!tuner) {
        return false;
    }
    KSPROPERTY_TUNER_FREQUENCY_S f{};
    f.Property = {PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET};
    f.Frequency = hertz;
    f.TuningFlags = KS_TUNER_TUNING_EXACT;
    const KSPROPERTY_TUNER_FREQUENCY_S request = f;
    const NTSTATUS tuned = door_.ioctl(tuner, IOCTL_KS_PROPERTY, BytesOf(request), MutableBytesOf(f)).status;
    door_.close(tuner);
    return tuned == STATUS_SUCCESS || Fail(error, "the tuner refused the frequency", tuned);
}

bool CardDoor::Record(const CardReport& card, double seconds, const std::string& path, std::uint64_t* bytes,
                      std::string* error) {
    *bytes = 0;
    const Handle encoder = OpenFilter(card, "Kelm Zq2 Encoder", error);
    if (!encoder) {
        return false;
    }
    Bytes format;
    Handle pin = 0;
    std::unique_ptr<devhost::StreamMapping> slots;
    bool ok = PinFormat(encoder, kMpegPin, &MEDIASUBTYPE_MPEG2_PROGRAM, format, error) &&
              CreatePin(encoder, kMpegPin, format, &pin, error);
    if (ok) {
        const NTSTATUS s = door_.attachStream(pin, kRecordSlots, &slots);
        ok = s == STATUS_SUCCESS || Fail(error, "the stream slots", s);
    }
    // The pin is taken up one state at a time, and the chain stops at the first refusal, keeping
    // that step's message.
    ok = ok && SetState(pin, KSSTATE_ACQUIRE, error) && SetState(pin, KSSTATE_PAUSE, error) &&
         SetState(pin, KSSTATE_RUN, error);
    std::ofstream out(path, std::ios::binary);
    if (ok && !out) {
        ok = false;
        if (error) {
            *error = "cannot write " + path;
        }
    }
    if (ok) {
        SlotReader reader(door_, pin, *slots);
        for (std::uint32_t slot = 0; slot < slots->Count(); ++slot) {
            reader.Start(slot);
        }
        // The stream's own clock: its presentation times say how long it ran.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The time is checked between frames only, so a recording may overrun by as long as Next
        // waits, up to five seconds. Frames still queued at the end are not written.
        while (ok && std::chrono::steady_clock::now() < until) {
            NTSTATUS status;
            devhost::wire::StreamHeaderImage h;
            if (!reader.Next(&status, &h, std::chrono::seconds(5))) {
                ok = Fail(error, "no stream bytes arrived", STATUS_TIMEOUT);
                break;
            }
            if (status != STATUS_SUCCESS) {
                ok = Fail(error, "a stream read failed", status);
                break;
            }
            const auto data = reader.Data(h);
            out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
            *bytes += data.size();
            // The slot is handed back only after its bytes are written, since the driver may then
            // overwrite them.
            reader.Start(h.slot);
        }
        // Stopped while reader still exists, so reads that end now find their callback's object;
        // its destructor then waits for them before the pin is closed.
        SetState(pin, KSSTATE_STOP);
    }
    // The pin is 0 if it was never created. It is closed before its filter, and the slots are
    // released later, on return.
    if (pin) {
        door_.close(pin);
    }
    door_.close(encoder);
    return ok && out.good();
}

bool CardDoor::Picture(const CardReport& card, const std::string& path, std::string* error) {
    const Handle capture = OpenFilter(card, "Kelm Zq2 Capture", error);
    if (!capture) {
        return false;
    }
    Bytes format;
    Handle pin = 0;
    std::unique_ptr<devhost::StreamMapping> slots;
    bool ok = PinFormat(capture, kPreviewPin, &MEDIASUBTYPE_UYVY, format, error) &&
              CreatePin(capture, kPreviewPin, format, &pin, error);
    if (ok) {
        const NTSTATUS s = door_.attachStream(pin, 1, &slots);
        ok = s == STATUS_SUCCESS || Fail(error, "the stream slots", s);
    }
    ok = ok && SetState(pin, KSSTATE_ACQUIRE, error) && SetState(pin, KSSTATE_PAUSE, error) &&
         SetState(pin, KSSTATE_RUN, error);
    if (ok) {
        KS_DATAFORMAT_VIDEOINFOHEADER video{};
        // The format may be shorter than the structure; what is not copied stays zero.
        std::memcpy(&video, format.data(), std::min(format.size(), sizeof video));
        const int width = video.VideoInfoHeader.bmiHeader.biWidth;
        // A negative height marks a top-down bitmap, so only its size counts here.
        const int height = std::abs(video.VideoInfoHeader.bmiHeader.biHeight);
        SlotReader reader(door_, pin, *slots);
        reader.Start(0);
        // Preset so that a wait without any frame is reported as a timeout.
        NTSTATUS status = STATUS_TIMEOUT;
        devhost::wire::StreamHeaderImage h;
        // UYVY takes two bytes per pixel, so a 720 by 480 picture needs 691200 bytes; a shorter
        // frame is refused instead of being saved with black pixels.
        if (!reader.Next(&status, &h, std::chrono::seconds(5)) || status != STATUS_SUCCESS ||
            h.dataUsed < static_cast<std::uint32_t>(width * height * 2)) {
            ok = Fail(error, "no preview picture arrived", status);
        } else {
            const Bytes rgb = UyvyToRgb(reader.Data(h), width, height);
            std::ofstream out(path, std::ios::binary);
            // Header of a binary PPM: width, height and a maximum of 255, followed by raw RGB
            // bytes, which is why the file is opened in binary mode.
            out << "P6\n" << width << " " << height << "\n255\n";
            out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
            ok = out.good() || Fail(error, "cannot write " + path, STATUS_UNSUCCESSFUL);
        }
        SetState(pin, KSSTATE_STOP);
    }
    if (pin) {
        door_.close(pin);
    }
    door_.close(capture);
    return ok;
}

}  // namespace tools

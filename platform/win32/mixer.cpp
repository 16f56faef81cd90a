// The multimedia mixer on the stand-in machine's sound cards: a model of mixers, lines and controls behind
// the mixer calls, with handles of its own and control-change notices handed to the window layer.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/debug_log.h"
#include "platform/win32/ext.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/profile.h"
#include "platform/win32/testing/mixers.h"

namespace win32::detail {
namespace {

using testing::MixerControlSpec;
using testing::MixerLineSpec;
using testing::MixerSpec;

// Marks a destination's line id: the high half is all ones and the low half is the destination
// index. A source id has the source index in its high half, so destination 0 is 0xFFFF0000 and its
// second source is 0x00010000.
constexpr DWORD kDestinationLine = 0xFFFF0000;
// Handles lie above this value, far past the small mixer ids, which is how mixerGetDevCapsA tells
// one from the other. The first handle is 0x3D000001.
constexpr std::uintptr_t kHandleBase = 0x3D000000;
// The top four flag bits, which say whether an object argument is a mixer id or an open handle.
constexpr DWORD kObjectKindMask = 0xF0000000;

// One control with its live state. Values are stored item by item with the channels of an item
// side by side, so channel ch of an item sits at item * Channels() + ch.
struct Control {
    DWORD id;
    MixerControlSpec spec;
    DWORD lineChannels;
    std::vector<DWORD> values;

    // A uniform control keeps one value for all channels, however many its line has.
    DWORD Channels() const { return (spec.flags & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : lineChannels; }
    DWORD Items() const { return (spec.flags & MIXERCONTROL_CONTROLF_MULTIPLE) ? spec.items : 1; }
    // Signed and decibel units compare as LONG, the rest as DWORD. With bounds of -10 and 10,
    // 0xFFFFFFFF is -1 and passes in a signed control.
    bool Within(DWORD v) const {
        if ((spec.type & MIXERCONTROL_CT_UNITS_MASK) == MIXERCONTROL_CT_UNITS_SIGNED ||
            (spec.type & MIXERCONTROL_CT_UNITS_MASK) == MIXERCONTROL_CT_UNITS_DECIBELS) {
            const auto s = static_cast<LONG>(v);
            return s >= spec.minimum && s <= spec.maximum;
        }
        return v >= static_cast<DWORD>(spec.minimum) && v <= static_cast<DWORD>(spec.maximum);
    }
};

struct Line {
    DWORD id;
    // A destination holds its own index here, a source the index of the destination it feeds.
    DWORD destination;
    DWORD source;  // index among the destination's sources; unused for a destination
    bool isSource;
    DWORD componentType;
    DWORD channels;
    // For a destination, the number of its sources; 0 for a source.
    DWORD connections;
    std::string name;
    std::vector<Control> controls;
};

// sources[d] belongs to destinations[d]. Build adds to both in the same pass, so the two vectors
// have equal length.
struct Mixer {
    std::string name;
    std::vector<Line> destinations;
    std::vector<std::vector<Line>> sources;  // by destination
};

// What an open handle stands for. The mixer is an index into MixerState::mixers, so code that
// replaces that vector must clear the handles too, as Set and ResetMixers do.
struct OpenMixer {
    UINT mixer;
    HWND window;  // null: no notices
};

// A change to announce to one window, gathered under the mutex and delivered after it is released.
struct Notice {
    HWND window;
    HMIXER mixer;
    DWORD controlId;
};

// The state shared by all the mixer calls, guarded by its one mutex. A Mixer, Line or Control
// pointer reaches into these vectors and is good only while the mutex is held.
struct MixerState {
    std::mutex mutex;
    // False until Machine() builds the default card or Set installs other mixers.
    bool built = false;
    std::vector<Mixer> mixers;
    std::map<std::uintptr_t, OpenMixer> handles;
    // Only counts up, even across ResetMixers, so a closed handle does not come to mean a newer
    // one.
    std::uintptr_t nextHandle = 1;
    std::map<int, win32ext::MixerNoticeListener> listeners;
    int nextListener = 1;
    std::vector<testing::MixerNotice> notices;
};

// A function-local static is built on first use, so it is ready even for a caller that runs during
// static initialisation.
MixerState& State() {
    static MixerState state;
    return state;
}

// Cuts a long name to fit and terminates it: a 16-byte field keeps 15 characters. Going through %s
// keeps a percent sign in a name from being read as a format.
void CopyText(char* out, std::size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

Control MakeControl(DWORD id, const MixerControlSpec& spec, DWORD lineChannels) {
    Control c{id, spec, lineChannels, {}};
    // Needs the spec and the line's channels already in c. A two-channel control with 3 items has
    // 6 values, a uniform one with 3 items has 3. The resize below cuts a longer list and pads a
    // shorter one with the minimum.
    const std::size_t count = static_cast<std::size_t>(c.Channels()) * c.Items();
    c.values = spec.values;
    c.values.resize(count, static_cast<DWORD>(spec.minimum));
    return c;
}

// Builds a line with its controls. nextControl points to a counter shared by the whole mixer, so a
// control id is unique there and FindControl needs no line id.
Line MakeLine(const MixerLineSpec& spec, DWORD id, DWORD destination, DWORD source, bool isSource,
              DWORD* nextControl) {
    Line line{id,
              destination,
              source,
              isSource,
              spec.componentType,
              spec.channels,
              static_cast<DWORD>(isSource ? 0 : spec.sources.size()),
              spec.name,
              {}};
    for (const MixerControlSpec& c : spec.controls) {
        line.controls.push_back(MakeControl((*nextControl)++, c, spec.channels));
    }
    return line;
}

// A destination's controls are numbered before those of its sources. On the default card the
// speakers get volume 1 and mute 2, and the line-in gets volume 3 and mute 4.
std::vector<Mixer> Build(const std::vector<MixerSpec>& specs) {
    std::vector<Mixer> mixers;
    for (const MixerSpec& spec : specs) {
        Mixer m{spec.name, {}, {}};
        DWORD nextControl = 1;
        for (DWORD d = 0; d < spec.destinations.size(); ++d) {
            const MixerLineSpec& dest = spec.destinations[d];
            m.destinations.push_back(MakeLine(dest, kDestinationLine | d, d, 0, false, &nextControl));
            std::vector<Line> sources;
            for (DWORD s = 0; s < dest.sources.size(); ++s) {
                sources.push_back(MakeLine(dest.sources[s], (s << 16) | d, d, s, true, &nextControl));
            }
            m.sources.push_back(std::move(sources));
        }
        mixers.push_back(std::move(m));
    }
    return mixers;
}

// Callers hold the mutex.
std::vector<Mixer>& Machine() {
    MixerState& s = State();
    // Building waits for the first use, so mixers installed by an earlier Set are kept and the
    // default card is not made.
    if (!s.built) {
        s.mixers = Build({testing::Mixers::DefaultCard()});
        s.built = true;
    }
    return s.mixers;
}

// Keys start at 1, so a handle is above kHandleBase and never equal to it; Resolve and mixerClose
// rely on that in their range tests.
HMIXER HandleOf(std::uintptr_t key) {
    return reinterpret_cast<HMIXER>(kHandleBase + key);
}

// A call's flags hold only its query, at most `lastQuery`, and the kind of object named.
MMRESULT CheckQueryFlags(DWORD flags, DWORD queryMask, DWORD lastQuery) {
    // With a mask of 0xF and a last query of 3, flags 0x80000003 pass, 0x4 is past the last query
    // and 0x10 is a stray bit.
    if ((flags & ~(queryMask | kObjectKindMask)) != 0 || (flags & queryMask) > lastQuery) {
        return MMSYSERR_INVALFLAG;
    }
    return MMSYSERR_NOERROR;
}

// The mixer an object names, or an error.
MMRESULT Resolve(HMIXEROBJ object, DWORD flags, Mixer** mixer) {
    MixerState& s = State();
    const DWORD objectKind = flags & kObjectKindMask;
    if (objectKind == MIXER_OBJECTF_HMIXER) {
        const auto raw = reinterpret_cast<std::uintptr_t>(object);
        // The range test comes first because a smaller value would wrap around in the subtraction.
        auto it = raw > kHandleBase ? s.handles.find(raw - kHandleBase) : s.handles.end();
        if (it == s.handles.end()) {
            return MMSYSERR_INVALHANDLE;
        }
        *mixer = &Machine().at(it->second.mixer);
        return MMSYSERR_NOERROR;
    }
    if (objectKind != MIXER_OBJECTF_MIXER) {
        return MMSYSERR_NOTSUPPORTED;  // wave and MIDI objects: no such devices here
    }
    const auto id = reinterpret_cast<std::uintptr_t>(object);
    // Compared at pointer width before any indexing; on a machine without mixers even id 0 is
    // refused.
    if (id >= Machine().size()) {
        return MMSYSERR_BADDEVICEID;
    }
    *mixer = &Machine()[id];
    return MMSYSERR_NOERROR;
}

// The first line, destinations before sources, that `matches` accepts.
template <typename Match>
Line* FirstLine(Mixer& m, Match matches) {
    // Lines are handed over as references into the mixer, so a matcher may keep a pointer to what
    // it found, as FindControl does.
    for (Line& d : m.destinations) {
        if (matches(d)) {
            return &d;
        }
    }
    for (auto& list : m.sources) {
        for (Line& l : list) {
            if (matches(l)) {
                return &l;
            }
        }
    }
    return nullptr;
}

Line* FindLine(Mixer& m, DWORD lineId) {
    return FirstLine(m, [&](const Line& l) { return l.id == lineId; });
}

// Searches every line through a matcher that records the control as a side effect. The record is
// reset for each line, so when nothing matches both the result and *owner are null.
Control* FindControl(Mixer& m, DWORD controlId, Line** owner = nullptr) {
    Control* found = nullptr;
    Line* line = FirstLine(m, [&](Line& l) {
        auto it = std::ranges::find(l.controls, controlId, &Control::id);
        found = it != l.controls.end() ? &*it : nullptr;
        return found != nullptr;
    });
    if (owner) {
        *owner = line;
    }
    return found;
}

// Overwrites the caller's record, so the fields that chose the line must have been read by then.
// Only cbStruct and dwUser survive the clearing.
void FillLine(const Mixer& m, const Line& l, MIXERLINEA* out) {
    const DWORD cb = out->cbStruct;
    const DWORD_PTR user = out->dwUser;
    std::memset(out, 0, sizeof *out);
    out->cbStruct = cb;
    out->dwUser = user;
    out->dwDestination = l.destination;
    out->dwSource = l.isSource ? l.source : 0;
    out->dwLineID = l.id;
    out->fdwLine = MIXERLINE_LINEF_ACTIVE | (l.isSource ? MIXERLINE_LINEF_SOURCE : 0);
    out->dwComponentType = l.componentType;
    out->cChannels = l.channels;
    out->cConnections = l.connections;
    out->cControls = static_cast<DWORD>(l.controls.size());
    CopyText(out->szShortName, sizeof out->szShortName, l.name);
    CopyText(out->szName, sizeof out->szName, l.name);
    out->Target.dwType = MIXERLINE_TARGETTYPE_UNDEFINED;
    CopyText(out->Target.szPname, sizeof out->Target.szPname, m.name);
}

// Sets cbStruct itself, unlike FillLine, so the caller's records need no preparation.
void FillControl(const Control& c, MIXERCONTROLA* out) {
    std::memset(out, 0, sizeof *out);
    out->cbStruct = sizeof *out;
    out->dwControlID = c.id;
    out->dwControlType = c.spec.type;
    out->fdwControl = c.spec.flags;
    // Items() gives 1 for an ordinary control, but the record reports 0 for it.
    out->cMultipleItems = (c.spec.flags & MIXERCONTROL_CONTROLF_MULTIPLE) ? c.Items() : 0;
    CopyText(out->szShortName, sizeof out->szShortName, c.spec.name);
    CopyText(out->szName, sizeof out->szName, c.spec.name);
    out->Bounds.lMinimum = c.spec.minimum;
    out->Bounds.lMaximum = c.spec.maximum;
    // Bounds of 0 and 65535 give 65535 steps.
    out->Metrics.cSteps = static_cast<DWORD>(c.spec.maximum - c.spec.minimum);
}

// The mixer and the control a details record names, or an error. Callers hold the mutex.
MMRESULT ResolveControl(HMIXEROBJ object, DWORD flags, DWORD controlId, Mixer** mixer, Control** control) {
    if (const MMRESULT found = Resolve(object, flags & kObjectKindMask, mixer); found != MMSYSERR_NOERROR) {
        return found;
    }
    *control = FindControl(**mixer, controlId);
    return *control ? MMSYSERR_NOERROR : MIXERR_INVALCONTROL;
}

// The details record's shape against the control: the channels asked for (1 or the control's), the items.
MMRESULT CheckDetails(const Control& c, const MIXERCONTROLDETAILS& d) {
    // Only 4-byte values are taken, because the get and set calls walk paDetails as an array of
    // DWORD. The buffer must hold channels times items of them; its length cannot be checked here.
    if (d.cbDetails != sizeof(MIXERCONTROLDETAILS_UNSIGNED) || d.paDetails == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    // A uniform control has one channel, so asking it for 2 fails even on a two-channel line.
    if (d.cChannels != 1 && d.cChannels != c.Channels()) {
        return MMSYSERR_INVALPARAM;
    }
    // Tested only for a multiple control, because the field shares its storage with hwndOwner.
    if ((c.spec.flags & MIXERCONTROL_CONTROLF_MULTIPLE) && d.cMultipleItems != c.Items()) {
        return MMSYSERR_INVALPARAM;
    }
    return MMSYSERR_NOERROR;
}

// Makes one notice for each handle that has a window, so a window that opened the mixer twice
// hears twice, and the handle used for the change hears of it too. The caller holds the mutex.
std::vector<Notice> NoticesFor(UINT mixer, DWORD controlId) {
    std::vector<Notice> out;
    for (const auto& [key, open] : State().handles) {
        if (open.mixer == mixer && open.window != nullptr) {
            out.push_back({open.window, HandleOf(key), controlId});
        }
    }
    return out;
}

// Works by pointer difference, so m must be an element of the current mixers and not a copy.
UINT IndexOf(const Mixer& m) {
    return static_cast<UINT>(&m - Machine().data());
}

// Outside the lock: the window layer posts each notice; what it did is kept for tests.
void Deliver(const std::vector<Notice>& notices) {
    if (notices.empty()) {
        return;
    }
    // Listeners are copied so that none runs under the mutex. std::mutex is not recursive, so a
    // listener calling a mixer function would otherwise deadlock.
    std::vector<win32ext::MixerNoticeListener> listeners;
    {
        std::lock_guard lock(State().mutex);
        for (auto& [id, l] : State().listeners) {
            listeners.push_back(l);
        }
    }
    for (const Notice& n : notices) {
        bool posted = false;
        for (auto& l : listeners) {
            // The call stands to the left of || so that each listener is asked, even after another
            // has posted.
            posted = l(n.window, MM_MIXM_CONTROL_CHANGE, reinterpret_cast<WPARAM>(n.mixer),
                       static_cast<LPARAM>(n.controlId)) ||
                     posted;
        }
        if (!posted) {
            VEMBA_DEBUG("mixer", "control 0x%x changed; no window layer to tell window %p\n", n.controlId,
                        static_cast<void*>(n.window));
        }
        std::lock_guard lock(State().mutex);
        State().notices.push_back({n.window, n.mixer, n.controlId, posted});
    }
}

// Finds a control by component types instead of ids. The first destination of the wanted type
// decides: if it lacks the source or the control, a later destination of the same type is not
// tried. The caller holds the mutex.
Control* ControlByTypes(UINT mixer, DWORD destinationType, std::optional<DWORD> sourceType,
                        DWORD controlType) {
    std::vector<Mixer>& machine = Machine();
    if (mixer >= machine.size()) {
        return nullptr;
    }
    Mixer& m = machine[mixer];
    for (std::size_t d = 0; d < m.destinations.size(); ++d) {
        if (m.destinations[d].componentType != destinationType) {
            continue;
        }
        Line* line = &m.destinations[d];
        // Without a source type the destination's own controls are searched; with one, the first
        // source of that type replaces the destination.
        if (sourceType) {
            line = nullptr;
            for (Line& s : m.sources[d]) {
                if (s.componentType == *sourceType) {
                    line = &s;
                    break;
                }
            }
        }
        if (!line) {
            return nullptr;
        }
        for (Control& c : line->controls) {
            if (c.spec.type == controlType) {
                return &c;
            }
        }
        return nullptr;
    }
    return nullptr;
}

}  // namespace

// Goes back to the unbuilt state, so the next use brings the default card. Listeners stay, since
// their subscriptions remove them.
void ResetMixers() {
    std::lock_guard lock(State().mutex);
    MixerState& s = State();
    s.built = false;
    s.mixers.clear();
    s.handles.clear();
    s.notices.clear();
}

}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

UINT mixerGetNumDevs() {
    // Counting needs the mutex because the first call may build the default card.
    std::lock_guard lock(State().mutex);
    return static_cast<UINT>(Machine().size());
}

// Opens a handle on a mixer named by id or, with MIXER_OBJECTF_HMIXER, by another open handle. The
// new handle then means the same mixer, but has its own window and is closed on its own.
MMRESULT mixerOpen(LPHMIXER mixer, UINT mixerId, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
    if (mixer == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *mixer = nullptr;
    // *mixer is null from here on, so a failure below leaves the caller no stale handle.
    const DWORD callbackKind = flags & CALLBACK_TYPEMASK;
    if ((flags & ~(CALLBACK_TYPEMASK | MIXER_OBJECTF_HMIXER)) != 0 ||
        (callbackKind != CALLBACK_NULL && callbackKind != CALLBACK_WINDOW)) {
        return MMSYSERR_INVALFLAG;
    }
    std::lock_guard lock(State().mutex);
    Mixer* m = nullptr;
    const MMRESULT found = Resolve(reinterpret_cast<HMIXEROBJ>(static_cast<std::uintptr_t>(mixerId)),
                                   flags & kObjectKindMask, &m);
    if (found != MMSYSERR_NOERROR) {
        return found;
    }
    HWND window = callbackKind == CALLBACK_WINDOW ? reinterpret_cast<HWND>(callback) : nullptr;
    const std::uintptr_t key = State().nextHandle++;
    State().handles[key] = {IndexOf(*m), window};
    *mixer = HandleOf(key);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
    std::lock_guard lock(State().mutex);
    const auto raw = reinterpret_cast<std::uintptr_t>(mixer);
    // erase answers 0 for an unknown key, so closing a handle twice gives MMSYSERR_INVALHANDLE the
    // second time.
    if (raw <= kHandleBase || State().handles.erase(raw - kHandleBase) == 0) {
        return MMSYSERR_INVALHANDLE;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetDevCapsA(UINT_PTR mixerId, LPMIXERCAPSA caps, UINT size) {
    if (caps == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    std::lock_guard lock(State().mutex);
    Mixer* m = nullptr;
    // An open handle stands for its mixer here too.
    const bool isHandle = mixerId > kHandleBase;
    const MMRESULT found = Resolve(reinterpret_cast<HMIXEROBJ>(mixerId),
                                   isHandle ? MIXER_OBJECTF_HMIXER : MIXER_OBJECTF_MIXER, &m);
    if (found != MMSYSERR_NOERROR) {
        return found;
    }
    // Filled whole and then cut to the caller's size, so a shorter buffer gets the leading fields:
    // a size of 8 takes the two ids and the version. A size of 0 writes nothing and still
    // succeeds.
    MIXERCAPSA full{};
    full.wMid = 1;
    full.wPid = 1;
    full.vDriverVersion = 0x0100;
    CopyText(full.szPname, sizeof full.szPname, m->name);
    full.cDestinations = static_cast<DWORD>(m->destinations.size());
    std::memcpy(caps, &full, std::min<std::size_t>(size, sizeof full));
    return MMSYSERR_NOERROR;
}

// The record is both question and answer: the query decides which of its fields choose the line,
// and FillLine then overwrites it. On failure it is left as it came.
MMRESULT mixerGetLineInfoA(HMIXEROBJ object, LPMIXERLINEA line, DWORD flags) {
    if (line == nullptr || line->cbStruct != sizeof(MIXERLINEA)) {
        return MMSYSERR_INVALPARAM;
    }
    if (const MMRESULT bad =
            CheckQueryFlags(flags, MIXER_GETLINEINFOF_QUERYMASK, MIXER_GETLINEINFOF_COMPONENTTYPE);
        bad != MMSYSERR_NOERROR) {
        return bad;
    }
    const DWORD query = flags & MIXER_GETLINEINFOF_QUERYMASK;
    std::lock_guard lock(State().mutex);
    Mixer* m = nullptr;
    if (const MMRESULT found = Resolve(object, flags & kObjectKindMask, &m); found != MMSYSERR_NOERROR) {
        return found;
    }
    const Line* hit = nullptr;
    // CheckQueryFlags has limited the query to these four cases. An index out of range leaves hit
    // null, which becomes MIXERR_INVALLINE below.
    switch (query) {
        case MIXER_GETLINEINFOF_DESTINATION:
            if (line->dwDestination < m->destinations.size()) {
                hit = &m->destinations[line->dwDestination];
            }
            break;
        case MIXER_GETLINEINFOF_SOURCE:
            if (line->dwDestination < m->sources.size() &&
                line->dwSource < m->sources[line->dwDestination].size()) {
                hit = &m->sources[line->dwDestination][line->dwSource];
            }
            break;
        case MIXER_GETLINEINFOF_LINEID:
            hit = FindLine(*m, line->dwLineID);
            break;
        case MIXER_GETLINEINFOF_COMPONENTTYPE:
            hit = FirstLine(*m, [&](const Line& l) { return l.componentType == line->dwComponentType; });
            break;
    }
    if (hit == nullptr) {
        return MIXERR_INVALLINE;
    }
    FillLine(*m, *hit, line);
    return MMSYSERR_NOERROR;
}

// Describes all controls of a line, or a single one chosen by id or by type. dwControlID and
// dwControlType share storage, so the query decides how that field is read.
MMRESULT mixerGetLineControlsA(HMIXEROBJ object, LPMIXERLINECONTROLSA controls, DWORD flags) {
    if (controls == nullptr || controls->cbStruct != sizeof(MIXERLINECONTROLSA) ||
        controls->cbmxctrl != sizeof(MIXERCONTROLA) || controls->pamxctrl == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (const MMRESULT bad =
            CheckQueryFlags(flags, MIXER_GETLINECONTROLSF_QUERYMASK, MIXER_GETLINECONTROLSF_ONEBYTYPE);
        bad != MMSYSERR_NOERROR) {
        return bad;
    }
    const DWORD query = flags & MIXER_GETLINECONTROLSF_QUERYMASK;
    std::lock_guard lock(State().mutex);
    Mixer* m = nullptr;
    if (const MMRESULT found = Resolve(object, flags & kObjectKindMask, &m); found != MMSYSERR_NOERROR) {
        return found;
    }
    // Here the line id is an output: the owner is found through the control, and what dwLineID
    // held before is ignored.
    if (query == MIXER_GETLINECONTROLSF_ONEBYID) {
        Line* owner = nullptr;
        const Control* c = FindControl(*m, controls->dwControlID, &owner);
        if (c == nullptr) {
            return MIXERR_INVALCONTROL;
        }
        controls->dwLineID = owner->id;
        FillControl(*c, controls->pamxctrl);
        return MMSYSERR_NOERROR;
    }
    const Line* line = FindLine(*m, controls->dwLineID);
    if (line == nullptr) {
        return MIXERR_INVALLINE;
    }
    if (query == MIXER_GETLINECONTROLSF_ALL) {
        // The count must match exactly, as it is the only sign of how many records pamxctrl can
        // take. A line without controls is refused as well.
        if (controls->cControls != line->controls.size() || line->controls.empty()) {
            return MMSYSERR_INVALPARAM;
        }
        for (std::size_t i = 0; i < line->controls.size(); ++i) {
            FillControl(line->controls[i], &controls->pamxctrl[i]);
        }
        return MMSYSERR_NOERROR;
    }
    // When a line has two controls of one type, the first answers.
    for (const Control& c : line->controls) {
        if (c.spec.type == controls->dwControlType) {
            FillControl(c, controls->pamxctrl);
            return MMSYSERR_NOERROR;
        }
    }
    return MIXERR_INVALCONTROL;
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
    if (details == nullptr || details->cbStruct != sizeof(MIXERCONTROLDETAILS)) {
        return MMSYSERR_INVALPARAM;
    }
    if (const MMRESULT bad =
            CheckQueryFlags(flags, MIXER_GETCONTROLDETAILSF_QUERYMASK, MIXER_GETCONTROLDETAILSF_LISTTEXT);
        bad != MMSYSERR_NOERROR) {
        return bad;
    }
    // Held across both lookup and copy, so a change made by another thread is seen whole or not at
    // all.
    std::lock_guard lock(State().mutex);
    Mixer* m = nullptr;
    Control* c = nullptr;
    if (const MMRESULT found = ResolveControl(object, flags, details->dwControlID, &m, &c);
        found != MMSYSERR_NOERROR) {
        return found;
    }
    if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
        return MMSYSERR_NOTSUPPORTED;  // no list controls on these cards
    }
    if (const MMRESULT shape = CheckDetails(*c, *details); shape != MMSYSERR_NOERROR) {
        return shape;
    }
    // Asked for one channel of a control with more: the first channel's values.
    auto* out = static_cast<DWORD*>(details->paDetails);
    const DWORD channels = c->Channels();
    for (DWORD item = 0; item < c->Items(); ++item) {
        for (DWORD ch = 0; ch < details->cChannels; ++ch) {
            // The strides differ when one channel is asked of several. With 2 channels and 2
            // items, asking for 1 channel gives out[0] = values[0] and out[1] = values[2].
            out[item * details->cChannels + ch] = c->values[item * channels + ch];
        }
    }
    return MMSYSERR_NOERROR;
}

// Checks the whole request, swaps in the new values, and sends notices last. The inner block ends
// before Deliver because Deliver takes the mutex again.
MMRESULT mixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
    if (details == nullptr || details->cbStruct != sizeof(MIXERCONTROLDETAILS)) {
        return MMSYSERR_INVALPARAM;
    }
    if (const MMRESULT bad =
            CheckQueryFlags(flags, MIXER_SETCONTROLDETAILSF_QUERYMASK, MIXER_SETCONTROLDETAILSF_CUSTOM);
        bad != MMSYSERR_NOERROR) {
        return bad;
    }
    std::vector<Notice> notices;
    {
        std::lock_guard lock(State().mutex);
        Mixer* m = nullptr;
        Control* c = nullptr;
        if (const MMRESULT found = ResolveControl(object, flags, details->dwControlID, &m, &c);
            found != MMSYSERR_NOERROR) {
            return found;
        }
        if ((flags & MIXER_SETCONTROLDETAILSF_QUERYMASK) == MIXER_SETCONTROLDETAILSF_CUSTOM) {
            return MMSYSERR_NOTSUPPORTED;
        }
        if (const MMRESULT shape = CheckDetails(*c, *details); shape != MMSYSERR_NOERROR) {
            return shape;
        }
        const auto* in = static_cast<const DWORD*>(details->paDetails);
        // One channel and 3 items make 3 values, two channels make 6. CheckDetails must pass
        // before the buffer is read by this count.
        const DWORD given = details->cChannels * c->Items();
        if (!std::all_of(in, in + given, [&](DWORD v) { return c->Within(v); })) {
            return MIXERR_INVALVALUE;  // nothing changed
        }
        // One channel given for a control with more sets them all alike.
        std::vector<DWORD> next(c->values.size());
        const DWORD channels = c->Channels();
        for (DWORD item = 0; item < c->Items(); ++item) {
            for (DWORD ch = 0; ch < channels; ++ch) {
                // For a two-channel control, a single 32768 becomes {32768, 32768}; given two
                // values, each channel gets its own.
                next[item * channels + ch] =
                    in[item * details->cChannels + (details->cChannels == 1 ? 0 : ch)];
            }
        }
        // Writing the values a control already has succeeds without notices, so a program that
        // writes the same value back on hearing a notice does not set off another.
        if (next != c->values) {
            c->values = std::move(next);
            // Collected under the same lock as the change, so the handles told are those open when
            // it took effect.
            notices = NoticesFor(IndexOf(*m), c->id);
        }
    }
    Deliver(notices);
    return MMSYSERR_NOERROR;
}

}  // extern "C"

namespace win32ext {

// Adds a listener for Deliver to ask about each notice. The returned Subscription carries the step
// that removes it, which holds only the id; ids are not reused, so it cannot take out a later
// listener. A delivery that has already copied the listeners may still call this one.
Subscription ListenForMixerNotices(MixerNoticeListener listener) {
    MixerState& s = State();
    int id = 0;
    {
        std::lock_guard lock(s.mutex);
        id = s.nextListener++;
        s.listeners[id] = std::move(listener);
    }
    return Subscription([id] {
        std::lock_guard lock(State().mutex);
        State().listeners.erase(id);
    });
}

}  // namespace win32ext

namespace win32::testing {

// Replaces the machine's mixers. Open handles are dropped because their indexes refer to the old
// list. An empty list gives a machine with no mixers, since built is set and the default card
// stays out. Notices kept so far remain.
void Mixers::Set(const std::vector<MixerSpec>& mixers) {
    std::lock_guard lock(State().mutex);
    MixerState& s = State();
    s.mixers = Build(mixers);
    s.built = true;
    s.handles.clear();
}

MixerSpec Mixers::DefaultCard() {
    auto volume = [] {
        MixerControlSpec c;
        c.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
        c.name = "Volume";
        c.values = {49152, 49152};
        return c;
    };
    // Uniform, so it keeps one value although its line has two channels; the volume has a value
    // for each.
    auto mute = [] {
        MixerControlSpec c;
        c.type = MIXERCONTROL_CONTROLTYPE_MUTE;
        c.flags = MIXERCONTROL_CONTROLF_UNIFORM;
        c.maximum = 1;
        c.name = "Mute";
        return c;
    };
    // Made before the speakers, which take it as their one source.
    MixerLineSpec lineIn{MIXERLINE_COMPONENTTYPE_SRC_LINE, 2, "Line In", {volume(), mute()}, {}};
    MixerLineSpec speakers{MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, "Speakers", {volume(), mute()}, {lineIn}};
    return MixerSpec{"Stand-in Sound", {speakers}};
}

// Returns a copy that can be read without the mutex, or an empty vector when the types name no
// control.
std::vector<DWORD> Mixers::Values(UINT mixer, DWORD destinationType, std::optional<DWORD> sourceType,
                                  DWORD controlType) {
    std::lock_guard lock(State().mutex);
    const Control* c = ControlByTypes(mixer, destinationType, sourceType, controlType);
    return c ? c->values : std::vector<DWORD>{};
}

// Changes a control without going through a mixer handle. Unlike mixerSetControlDetails, it wants
// a value for every channel and item, and it sends notices even when the values are the same.
// False means that nothing changed.
bool Mixers::SetValues(UINT mixer, DWORD destinationType, std::optional<DWORD> sourceType, DWORD controlType,
                       const std::vector<DWORD>& values) {
    std::vector<Notice> notices;
    {
        std::lock_guard lock(State().mutex);
        Control* c = ControlByTypes(mixer, destinationType, sourceType, controlType);
        if (c == nullptr || values.size() != c->values.size() ||
            !std::all_of(values.begin(), values.end(), [&](DWORD v) { return c->Within(v); })) {
            return false;
        }
        c->values = values;
        notices = NoticesFor(mixer, c->id);
    }
    Deliver(notices);
    return true;
}

// A copy in the order of recording, including notices that no listener posted.
std::vector<MixerNotice> Mixers::Notices() {
    std::lock_guard lock(State().mutex);
    return State().notices;
}

// Counts handles not yet closed, so a test can notice one that a program leaves open.
int Mixers::OpenHandles() {
    std::lock_guard lock(State().mutex);
    return static_cast<int>(State().handles.size());
}

}  // namespace win32::testing

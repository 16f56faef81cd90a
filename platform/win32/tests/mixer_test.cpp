// The mixer calls on the stand-in machine's sound cards: the card a program sees, the records and errors of
// each call, values by channel and item, and the notices a change raises.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/mmsystem.h"
#include "platform/win32/testing/mixers.h"
#include "platform/win32/testing/system.h"

namespace {

using win32::testing::MixerControlSpec;
using win32::testing::MixerLineSpec;
using win32::testing::Mixers;
using win32::testing::MixerSpec;
using win32::testing::System;

// The mixer calls take a handle or a device id through the same parameter, and a flag says which.
// This form goes with MIXER_OBJECTF_HMIXER.
HMIXEROBJ Obj(HMIXER h) {
    return reinterpret_cast<HMIXEROBJ>(h);
}
// The device id form, to be used with MIXER_OBJECTF_MIXER.
HMIXEROBJ Id(std::uintptr_t id) {
    return reinterpret_cast<HMIXEROBJ>(id);
}
// Just a number in the shape of a window handle, with no window behind it; it serves to recognise
// the receiver in the recorded notices.
HWND FakeWindow(std::uintptr_t id) {
    return reinterpret_cast<HWND>(id);
}

// The calls check cbStruct before they fill a record, so it has to be set even when everything
// else stays zero.
MIXERLINEA LineRecord() {
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    return line;
}

// Keeps the handles made through Open and closes them after the test, while system_ is still
// alive. A handle opened directly with mixerOpen is not tracked, and the test has to close it
// itself.
class MixerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (HMIXER h : open_) {
            mixerClose(h);
        }
    }
    // With a window the handle asks for change notices; without one it opens with CALLBACK_NULL
    // and gets none.
    HMIXER Open(UINT id, HWND window = nullptr) {
        HMIXER h = nullptr;
        EXPECT_EQ(mixerOpen(&h, id, reinterpret_cast<DWORD_PTR>(window), 0,
                            window ? CALLBACK_WINDOW : CALLBACK_NULL),
                  MMSYSERR_NOERROR);
        open_.push_back(h);
        return h;
    }
    // The control of `type` on a line of the open mixer.
    MIXERCONTROLA Control(HMIXER h, DWORD lineId, DWORD type) {
        // The call writes through pamxctrl into this local record, which is then returned by
        // value. Count and record size must describe exactly one control.
        MIXERCONTROLA control{};
        MIXERLINECONTROLSA request{};
        request.cbStruct = sizeof request;
        request.dwLineID = lineId;
        request.dwControlType = type;
        request.cControls = 1;
        request.cbmxctrl = sizeof control;
        request.pamxctrl = &control;
        EXPECT_EQ(
            mixerGetLineControlsA(Obj(h), &request, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
            MMSYSERR_NOERROR);
        return control;
    }
    // Reads or writes the values of a control without multiple items. The vector is the buffer in
    // both directions and is passed as a bare pointer, so it must already hold at least `channels`
    // elements.
    MMRESULT Details(HMIXER h, DWORD control, DWORD channels, std::vector<DWORD>* values, bool set) {
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof d;
        d.dwControlID = control;
        d.cChannels = channels;
        d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
        d.paDetails = values->data();
        return set ? mixerSetControlDetails(Obj(h), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE)
                   : mixerGetControlDetailsA(Obj(h), &d,
                                             MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
    }

    System system_;
    std::vector<HMIXER> open_;
};

TEST_F(MixerTest, AProgramSeesOneCardWithSpeakersAndLineInEachWithVolumeAndMute) {
    ASSERT_EQ(mixerGetNumDevs(), 1u);
    MIXERCAPSA caps{};
    ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.cDestinations, 1u);
    EXPECT_STRNE(caps.szPname, "");

    HMIXER h = Open(0);
    // The zeroed record already names destination 0. The one connection is the line-in source, and
    // the two controls are volume and mute.
    MIXERLINEA speakers = LineRecord();
    ASSERT_EQ(mixerGetLineInfoA(Obj(h), &speakers, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION),
              MMSYSERR_NOERROR);
    EXPECT_EQ(speakers.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    EXPECT_EQ(speakers.cConnections, 1u);
    EXPECT_EQ(speakers.cControls, 2u);
    EXPECT_EQ(speakers.fdwLine & MIXERLINE_LINEF_SOURCE, 0u);

    // A source is addressed by two indexes, its destination and its place among that destination's
    // sources.
    MIXERLINEA lineIn = LineRecord();
    lineIn.dwDestination = 0;
    lineIn.dwSource = 0;
    ASSERT_EQ(mixerGetLineInfoA(Obj(h), &lineIn, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(lineIn.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_LINE);
    EXPECT_EQ(lineIn.cChannels, 2u);
    EXPECT_NE(lineIn.fdwLine & MIXERLINE_LINEF_SOURCE, 0u);
    EXPECT_NE(lineIn.dwLineID, speakers.dwLineID);

    // The same line found again by its id and by its component type.
    for (DWORD query : {MIXER_GETLINEINFOF_LINEID, MIXER_GETLINEINFOF_COMPONENTTYPE}) {
        // Each query reads its own field, dwLineID or dwComponentType; both are filled so that one
        // record serves both. This goes by mixer id 0 instead of the open handle, so no handle is
        // needed for line queries.
        MIXERLINEA again = LineRecord();
        again.dwLineID = lineIn.dwLineID;
        again.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_LINE;
        ASSERT_EQ(mixerGetLineInfoA(Id(0), &again, MIXER_OBJECTF_MIXER | query), MMSYSERR_NOERROR) << query;
        EXPECT_EQ(again.dwLineID, lineIn.dwLineID);
    }

    // Volume is not uniform, so left and right may differ; mute is uniform and has one value for
    // the whole line. This decides how many channels the calls below may pass.
    const MIXERCONTROLA volume = Control(h, lineIn.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(volume.Bounds.lMinimum, 0);
    EXPECT_EQ(volume.Bounds.lMaximum, 65535);
    EXPECT_EQ(volume.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM, 0u);
    const MIXERCONTROLA mute = Control(h, lineIn.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE);
    EXPECT_EQ(mute.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM, MIXERCONTROL_CONTROLF_UNIFORM);

    std::vector<DWORD> pair(2);
    // Compares what a program reads with the values held by the simulated card itself.
    ASSERT_EQ(Details(h, volume.dwControlID, 2, &pair, false), MMSYSERR_NOERROR);
    EXPECT_EQ(pair, Mixers::Values(0, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                                   MIXERCONTROL_CONTROLTYPE_VOLUME));
    // The opposite direction: a value set through the API must arrive in the card, where a uniform
    // control holds a single entry.
    std::vector<DWORD> one{1};
    ASSERT_EQ(Details(h, mute.dwControlID, 1, &one, true), MMSYSERR_NOERROR);
    EXPECT_EQ(Mixers::Values(0, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                             MIXERCONTROL_CONTROLTYPE_MUTE),
              std::vector<DWORD>{1});
}

TEST_F(MixerTest, BadHandlesIdsFlagsAndRecordsAnswerTheMixersErrorCodes) {
    HMIXER h = Open(0);
    // Opened and closed at once to get a handle that used to be valid. It bypasses Open so that
    // TearDown does not close it a second time.
    HMIXER closed = nullptr;
    ASSERT_EQ(mixerOpen(&closed, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerClose(closed), MMSYSERR_NOERROR);
    const DWORD lineIn = 0;  // source 0 of destination 0
    const MIXERCONTROLA volume = Control(h, lineIn, MIXERCONTROL_CONTROLTYPE_VOLUME);
    const MIXERCONTROLA mute = Control(h, lineIn, MIXERCONTROL_CONTROLTYPE_MUTE);
    // Taken before the failing calls and compared after them, to show that a refused call changes
    // nothing.
    const std::vector<DWORD> before =
        Mixers::Values(0, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                       MIXERCONTROL_CONTROLTYPE_VOLUME);

    // Four entries are more than any case asks for, so even the three-channel request points at
    // enough memory.
    std::vector<DWORD> values(4, 100);
    // The record points at the shared `values`, so it has to be built after any change to that
    // vector, as the out-of-bounds case does.
    auto details = [&](DWORD control, DWORD channels, DWORD cbDetails, DWORD cbStruct) {
        MIXERCONTROLDETAILS d{};
        d.cbStruct = cbStruct;
        d.dwControlID = control;
        d.cChannels = channels;
        d.cbDetails = cbDetails;
        d.paDetails = values.data();
        return d;
    };
    // A null object means the open handle, so mixer id 0 cannot be passed through this helper:
    // Id(0) is null as well. The record is taken by value, which leaves the caller's copy
    // untouched.
    auto get = [&](MIXERCONTROLDETAILS d, HMIXEROBJ o = nullptr, DWORD flags = MIXER_OBJECTF_HMIXER) {
        return mixerGetControlDetailsA(o ? o : Obj(h), &d, flags);
    };
    auto set = [&](MIXERCONTROLDETAILS d, HMIXEROBJ o = nullptr, DWORD flags = MIXER_OBJECTF_HMIXER) {
        return mixerSetControlDetails(o ? o : Obj(h), &d, flags);
    };
    // 0x77 is the id of no line on this card; the "line id not there" case relies on it.
    auto line = [&](DWORD flags, DWORD destination, DWORD source, DWORD cb = sizeof(MIXERLINEA),
                    HMIXEROBJ o = nullptr) {
        MIXERLINEA l{};
        l.cbStruct = cb;
        l.dwDestination = destination;
        l.dwSource = source;
        l.dwLineID = 0x77;
        return mixerGetLineInfoA(o ? o : Obj(h), &l, MIXER_OBJECTF_HMIXER | flags);
    };
    // The cases pass 2 as the query flag, which is MIXER_GETLINECONTROLSF_ONEBYTYPE. Each size has
    // its own parameter, so that one can be wrong while the other stays right.
    auto controls = [&](DWORD lineId, DWORD type, DWORD flags, DWORD cb = sizeof(MIXERLINECONTROLSA),
                        DWORD cbControl = sizeof(MIXERCONTROLA)) {
        MIXERCONTROLA out{};
        MIXERLINECONTROLSA r{};
        r.cbStruct = cb;
        r.dwLineID = lineId;
        r.dwControlType = type;
        r.cControls = 1;
        r.cbmxctrl = cbControl;
        r.pamxctrl = &out;
        return mixerGetLineControlsA(Obj(h), &r, MIXER_OBJECTF_HMIXER | flags);
    };
    const DWORD size = sizeof(MIXERCONTROLDETAILS);
    const DWORD value = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    // Handed to the opens that must fail; it has to be null still at the end.
    HMIXER unopened = nullptr;
    MIXERCAPSA caps{};
    // The call is stored and not made until the loop below reaches it, and `what` names the case
    // in a failure message.
    struct Case {
        const char* what;
        std::function<MMRESULT()> call;
        MMRESULT expected;
    };
    // The codes separate similar mistakes. A device id out of range is a bad device id, while a
    // closed handle is an invalid handle; a type the line lacks is an invalid control, while an
    // unknown line id is an invalid line.
    const Case cases[] = {
        {"open without a place for the handle", [] { return mixerOpen(nullptr, 0, 0, 0, 0); },
         MMSYSERR_INVALPARAM},
        {"open of mixer id 1", [&] { return mixerOpen(&unopened, 1, 0, 0, 0); }, MMSYSERR_BADDEVICEID},
        {"open with a function callback", [&] { return mixerOpen(&unopened, 0, 0, 0, 0x00030000); },
         MMSYSERR_INVALFLAG},
        {"close of a closed handle", [&] { return mixerClose(closed); }, MMSYSERR_INVALHANDLE},
        {"close of null", [] { return mixerClose(nullptr); }, MMSYSERR_INVALHANDLE},
        {"caps of mixer id 5", [&] { return mixerGetDevCapsA(5, &caps, sizeof caps); }, MMSYSERR_BADDEVICEID},
        {"caps into null", [] { return mixerGetDevCapsA(0, nullptr, 0); }, MMSYSERR_INVALPARAM},
        {"line record of the wrong size", [&] { return line(0, 0, 0, sizeof(MIXERLINEA) - 4); },
         MMSYSERR_INVALPARAM},
        {"destination 1", [&] { return line(MIXER_GETLINEINFOF_DESTINATION, 1, 0); }, MIXERR_INVALLINE},
        {"source 1 of destination 0", [&] { return line(MIXER_GETLINEINFOF_SOURCE, 0, 1); },
         MIXERR_INVALLINE},
        {"line id not there", [&] { return line(MIXER_GETLINEINFOF_LINEID, 0, 0); }, MIXERR_INVALLINE},
        {"line query 4", [&] { return line(4, 0, 0); }, MMSYSERR_INVALFLAG},
        {"line of a closed handle", [&] { return line(0, 0, 0, sizeof(MIXERLINEA), Obj(closed)); },
         MMSYSERR_INVALHANDLE},
        {"line of a wave device", [&] { return line(0x10000000, 0, 0); }, MMSYSERR_NOTSUPPORTED},
        {"controls record of the wrong size",
         [&] { return controls(lineIn, MIXERCONTROL_CONTROLTYPE_VOLUME, 2, 20); }, MMSYSERR_INVALPARAM},
        {"control record of the wrong size",
         [&] {
             // The outer record has its right size here and only the size given for a single
             // control is wrong, so both sizes must be checked.
             return controls(lineIn, MIXERCONTROL_CONTROLTYPE_VOLUME, 2, sizeof(MIXERLINECONTROLSA), 100);
         },
         MMSYSERR_INVALPARAM},
        {"control type not on the line", [&] { return controls(lineIn, MIXERCONTROL_CONTROLTYPE_BASS, 2); },
         MIXERR_INVALCONTROL},
        {"controls of no line", [&] { return controls(0x1234, MIXERCONTROL_CONTROLTYPE_VOLUME, 2); },
         MIXERR_INVALLINE},
        {"details record of 24 bytes", [&] { return get(details(volume.dwControlID, 2, value, 24)); },
         MMSYSERR_INVALPARAM},
        {"details of no control", [&] { return get(details(999, 2, value, size)); }, MIXERR_INVALCONTROL},
        {"values of 2 bytes", [&] { return get(details(volume.dwControlID, 2, 2, size)); },
         MMSYSERR_INVALPARAM},
        {"three channels of two", [&] { return get(details(volume.dwControlID, 3, value, size)); },
         MMSYSERR_INVALPARAM},
        {"two channels of a uniform control", [&] { return get(details(mute.dwControlID, 2, value, size)); },
         MMSYSERR_INVALPARAM},
        {"details of mixer id 3", [&] { return get(details(volume.dwControlID, 2, value, size), Id(3), 0); },
         MMSYSERR_BADDEVICEID},
        {"list texts",
         [&] {
             // The record is one that a value query would accept; the request for list texts is
             // what gets refused.
             MIXERCONTROLDETAILS d = details(volume.dwControlID, 2, value, size);
             return mixerGetControlDetailsA(Obj(h), &d,
                                            MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT);
         },
         MMSYSERR_NOTSUPPORTED},
        {"a value above the bounds",
         [&] {
             // The first value is within bounds and the second exceeds 65535. The call must check
             // both before storing either, or the left channel would be changed by a refused call.
             // The next case runs with these same values and expects the handle error, so the
             // handle is checked before the values.
             values = {100, 70000};
             return set(details(volume.dwControlID, 2, value, size));
         },
         MIXERR_INVALVALUE},
        {"a set through a closed handle",
         [&] { return set(details(volume.dwControlID, 2, value, size), Obj(closed)); }, MMSYSERR_INVALHANDLE},
    };
    // Runs in table order and goes on after a mismatch, so one run reports all the cases that
    // differ.
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
    }
    EXPECT_EQ(Mixers::Values(0, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                             MIXERCONTROL_CONTROLTYPE_VOLUME),
              before)
        << "no refused call changed a value";
    EXPECT_EQ(unopened, nullptr);
    // Only `h` is left: the extra handle was closed, and the refused opens did not leave any
    // behind.
    EXPECT_EQ(Mixers::OpenHandles(), 1);
}

TEST_F(MixerTest, ValuesByChannelAndItemAndTheNoticesAChangeRaises) {
    // A control with three values per channel, as marked by the MULTIPLE flag and the item count.
    MixerControlSpec eq;
    eq.type = MIXERCONTROL_CONTROLTYPE_EQUALIZER;
    eq.flags = MIXERCONTROL_CONTROLF_MULTIPLE;
    eq.items = 3;
    eq.maximum = 100;
    // A range reaching below zero, to show that values are compared as signed numbers.
    MixerControlSpec pan;
    pan.type = MIXERCONTROL_CONTROLTYPE_PAN;
    pan.flags = MIXERCONTROL_CONTROLF_UNIFORM;
    pan.minimum = -50;
    pan.maximum = 50;
    MixerLineSpec speakers{MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, "Speakers", {eq, pan}, {}};
    // Replaces the machine's cards, and with them any open handles, so it has to come before the
    // opens. Mixer ids follow the order of the list: 0 is the card made here, 1 the default one.
    Mixers::Set({MixerSpec{"Two", {speakers}}, Mixers::DefaultCard()});
    ASSERT_EQ(mixerGetNumDevs(), 2u);

    // Two handles share mixer 0, one with a window and one without; the third watches mixer 1.
    // This shows who hears of a change.
    HMIXER watched = Open(0, FakeWindow(0x1234));
    HMIXER silent = Open(0);
    HMIXER other = Open(1, FakeWindow(0x5678));
    // The same id is used for the speakers line of both mixers, so a line id has a meaning only
    // together with its mixer.
    const DWORD speakersId = 0xFFFF0000;
    const MIXERCONTROLA eqControl = Control(watched, speakersId, MIXERCONTROL_CONTROLTYPE_EQUALIZER);
    EXPECT_EQ(eqControl.cMultipleItems, 3u);

    // Items by channel: item-major, channels within.
    std::vector<DWORD> six{1, 2, 3, 4, 5, 6};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = eqControl.dwControlID;
    // A control with multiple items needs channels times items values, here 2 x 3 = 6, and
    // cbDetails is the size of one of them.
    d.cChannels = 2;
    d.cMultipleItems = 3;
    d.cbDetails = 4;
    d.paDetails = six.data();
    ASSERT_EQ(mixerSetControlDetails(Obj(silent), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    std::vector<DWORD> firstChannel(3);
    // Asking for one channel of the pairs (1,2), (3,4), (5,6) yields the first of each pair: 1, 3,
    // 5.
    d.cChannels = 1;
    d.paDetails = firstChannel.data();
    ASSERT_EQ(mixerGetControlDetailsA(Obj(silent), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(firstChannel, (std::vector<DWORD>{1, 3, 5}));
    d.cMultipleItems = 2;
    EXPECT_EQ(mixerGetControlDetailsA(Obj(silent), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM)
        << "the item count must be the control's";

    // One channel given sets every channel; signed bounds hold.
    const MIXERCONTROLA panControl = Control(watched, speakersId, MIXERCONTROL_CONTROLTYPE_PAN);
    // The value travels as an unsigned DWORD, 4294967276 for -20. Compared unsigned it would be
    // far above the maximum of 50 and be refused.
    std::vector<DWORD> left{static_cast<DWORD>(-20)};
    // Clears the item count left over from the equalizer, since this control has no multiple
    // items.
    d = {};
    d.cbStruct = sizeof d;
    d.dwControlID = panControl.dwControlID;
    d.cChannels = 1;
    d.cbDetails = 4;
    d.paDetails = left.data();
    ASSERT_EQ(mixerSetControlDetails(Obj(watched), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    // One below the minimum. The record still points at this vector, whose single element is
    // replaced in place.
    left = {static_cast<DWORD>(-51)};
    EXPECT_EQ(mixerSetControlDetails(Obj(watched), &d, MIXER_OBJECTF_HMIXER), MIXERR_INVALVALUE);

    HMIXER volumeHandle = Open(1);
    // The current volume is written back unchanged: the call succeeds but must not raise a notice.
    // The empty source selects the control on the destination line itself.
    std::vector<DWORD> same = Mixers::Values(1, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, std::nullopt,
                                             MIXERCONTROL_CONTROLTYPE_VOLUME);
    const MIXERCONTROLA volume = Control(volumeHandle, speakersId, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(Details(volumeHandle, volume.dwControlID, 2, &same, true), MMSYSERR_NOERROR);
    // One value for a control with two channels is applied to both, giving {1000, 1000}.
    std::vector<DWORD> louder{1000};
    EXPECT_EQ(Details(volumeHandle, volume.dwControlID, 1, &louder, true), MMSYSERR_NOERROR);
    EXPECT_EQ(Mixers::Values(1, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, std::nullopt,
                             MIXERCONTROL_CONTROLTYPE_VOLUME),
              (std::vector<DWORD>{1000, 1000}));

    // A change tells the windows of that mixer's handles, an unchanged value nobody; without a window layer
    // the notices are only logged.
    std::vector<std::string> seen;
    // Each notice becomes "window/control/handle", with the window number in decimal: 0x1234 is
    // 4660 and 0x5678 is 22136. The handle part names the receiver's own handle, not the one used
    // for the change.
    for (const auto& n : Mixers::Notices()) {
        EXPECT_FALSE(n.posted);
        seen.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(n.window)) + "/" +
                       std::to_string(n.controlId) +
                       (n.mixer == watched ? "/watched"
                        : n.mixer == other ? "/other"
                                           : ""));
    }
    // Three entries in the order of the changes. The equalizer was set through the handle without
    // a window, and the window on the same mixer still hears of it. The refused pan value and the
    // unchanged volume leave no entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"4660/" + std::to_string(eqControl.dwControlID) + "/watched",
                                              "4660/" + std::to_string(panControl.dwControlID) + "/watched",
                                              "22136/" + std::to_string(volume.dwControlID) + "/other"}));

    // A new machine: the old handles are gone.
    Mixers::Set({Mixers::DefaultCard()});
    EXPECT_EQ(mixerClose(watched), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(Mixers::OpenHandles(), 0);
    // These handles died with the old cards, so TearDown must not try to close them.
    open_.clear();
}

}  // namespace

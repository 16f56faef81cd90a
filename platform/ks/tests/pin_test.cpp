// Pins: the create checks in their order, the format hand-shake with KsEdit copies, state stepping, close,
// child pins and the pin set and intersection on the filter.

#include <cstring>
#include <vector>

#include "platform/kernel/registry.h"
#include "platform/ks/filter.h"
#include "platform/ks/pin.h"
#include "platform/ks/tests/sample_fixture.h"

namespace ks::testing {
namespace {

using Log = std::vector<std::string>;

// Creates, steps, reformats and closes the sample driver's pins, and judges the result by status,
// by the driver's call log and by live pool blocks. Connect builds the raw bytes of a create
// request so that single fields can be spoiled, while VideoPin takes the well-formed path. Further
// checks look past the requests at the framework objects behind the files. The log starts with
// "add" and "filter create" from the fixture's setup, so expected logs begin with these. The later
// tests query pin properties on the filter and end with a deliberately over-reading handler.
class PinTest : public SampleFixture {
  protected:
    // The format follows the connect structure directly. The bytes sent and the FormatSize written
    // inside them are independent, which lets a test claim more than it sends.
    std::vector<UCHAR> Connect(ULONG pinId, ULONG toHandle, const KSPIN_MEDIUM& medium,
                               std::span<const UCHAR> format) {
        KSPIN_CONNECT connect{};
        connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
        connect.Medium = medium;
        connect.PinId = pinId;
        connect.PinToHandle = toHandle;
        std::vector<UCHAR> bytes(sizeof connect + format.size());
        std::memcpy(bytes.data(), &connect, sizeof connect);
        std::memcpy(bytes.data() + sizeof connect, format.data(), format.size());
        return bytes;
    }
    // The sample allows one instance of this pin, so a test has to close it before it calls this
    // again. A failed create is reported but does not end the test.
    PFILE_OBJECT VideoPin() {
        const auto format = VideoFormat();
        PFILE_OBJECT pin = nullptr;
        EXPECT_EQ(H().CreatePin(filter, Sample::kVideoOut, BytesOf(format), &pin), STATUS_SUCCESS);
        return pin;
    }
    // The cast is unchecked and holds as long as filter is an open filter file; once the filter is
    // closed this must not be called.
    Filter& FilterObject() { return *static_cast<Filter*>(FileTarget::FromFile(filter)); }
    PKSPIN PinOf(PFILE_OBJECT file) { return static_cast<Pin*>(FileTarget::FromFile(file))->Public(); }

    static constexpr KSPIN_MEDIUM kStandard{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    // Sets the first GUID field and leaves the rest zero, which gives a medium set that the
    // sample's pins do not list.
    static constexpr KSPIN_MEDIUM kStrange{{0x77777777}, 0, 0};
};

TEST_F(PinTest, CreateChecksRunInOrder) {
    // Stays open through the whole table and so uses up the pin's one instance; the last row
    // depends on it.
    PFILE_OBJECT first = VideoPin();
    ASSERT_NE(first, nullptr);
    const auto good = VideoFormat();
    KSDATAFORMAT shortFormat = good.DataFormat;
    // Below the 64 bytes of a bare KSDATAFORMAT, so the header itself is claimed to be cut short.
    shortFormat.FormatSize = 32;
    KSDATAFORMAT audio = Sample::AudioRange().DataRange;
    audio.FormatSize = sizeof audio;
    auto oversize = good;
    // Claims one byte more than the request carries, the smallest overrun there is.
    oversize.DataFormat.FormatSize = sizeof good + 1;

    // Each row also breaks every later check, so the status names the first check that fails.
    const struct {
        const char* what;
        std::vector<UCHAR> bytes;
        NTSTATUS status;
    } rows[] = {
        {"no room for the connect request", std::vector<UCHAR>(40), STATUS_INVALID_PARAMETER},
        {"pin id past the count", Connect(Sample::kPinCount, 1, kStrange, BytesOf(shortFormat)),
         STATUS_INVALID_PARAMETER},
        {"a peer pin handle", Connect(0, 1, kStrange, BytesOf(shortFormat)), STATUS_NOT_SUPPORTED},
        {"a medium the pin lacks", Connect(1, 0, kStrange, BytesOf(shortFormat)), STATUS_NO_MATCH},
        {"a format under 64 bytes", Connect(0, 0, kStandard, BytesOf(shortFormat)), STATUS_INVALID_PARAMETER},
        {"a format size past the request", Connect(0, 0, kStandard, BytesOf(oversize)),
         STATUS_INVALID_PARAMETER},
        {"no range accepts the format", Connect(0, 0, kStandard, BytesOf(audio)), STATUS_NO_MATCH},
        {"instances used up", Connect(0, 0, kStandard, BytesOf(good)), STATUS_TOO_MANY_OPENED_FILES},
    };
    // A refusal also has to leave the output pointer null, so that no half-made pin reaches the
    // caller.
    for (const auto& row : rows) {
        PFILE_OBJECT pin = nullptr;
        EXPECT_EQ(H().CreatePinRaw(filter, row.bytes, &pin), row.status) << row.what;
        EXPECT_EQ(pin, nullptr) << row.what;
    }
    // The bridge medium is one of the input pin's own; a wildcard range GUID accepts any subtype.
    const KSPIN_MEDIUM bridge{Sample::kMediumSet, 0, 0};
    KSDATAFORMAT analog = Sample::AnalogRange().DataRange;
    analog.FormatSize = sizeof analog;
    PFILE_OBJECT input = nullptr;
    EXPECT_EQ(H().CreatePin(filter, Sample::kAnalogIn, BytesOf(analog), &input, &bridge), STATUS_SUCCESS);
    // The refused requests left no line, so they were turned away before the driver was called.
    // "create 0" and "format 0 new" belong to the first video pin; the accepted input pin logs
    // nothing.
    EXPECT_EQ(Sample::Log(), (Log{"add", "filter create", "create 0", "format 0 new"}));
}

TEST_F(PinTest, AFailingFormatClosesThePinAgain) {
    Sample::FailSetDataFormat(STATUS_NO_MATCH);
    const auto format = VideoFormat();
    PFILE_OBJECT pin = nullptr;
    EXPECT_EQ(H().CreatePin(filter, Sample::kVideoOut, BytesOf(format), &pin), STATUS_NO_MATCH);
    // The driver had already seen its create callback when the format failed, so it must get the
    // matching close although the caller never receives a pin.
    EXPECT_EQ(Sample::Log(), (Log{"add", "filter create", "create 0", "format 0 new", "close 0"}));
    EXPECT_EQ(FilterObject().ChildCount(Sample::kVideoOut), 0u);
    EXPECT_EQ(kernel::PoolLiveCount(kPinTag), 0);
    EXPECT_EQ(kernel::PoolLiveCount(PoolTag("Smpl")), 1);  // only the device's record is left
}

TEST_F(PinTest, KsEditGivesThePinItsOwnDescriptorAndFraming) {
    const auto format = VideoFormat(345600);
    PFILE_OBJECT pin = nullptr;
    ASSERT_EQ(H().CreatePin(filter, Sample::kVideoOut, BytesOf(format), &pin), STATUS_SUCCESS);
    PKSPIN pub = PinOf(pin);
    const KSPIN_DESCRIPTOR_EX* shared = FilterObject().PinDescriptor(Sample::kVideoOut);
    // Both levels have to be copies. With a private descriptor that still pointed to the shared
    // framing, the driver's edit would change the framing for later pins too.
    EXPECT_NE(pub->Descriptor, shared);
    EXPECT_NE(pub->Descriptor->AllocatorFraming, shared->AllocatorFraming);
    // The shared framing still has its original maximum, so the edit for 345600 bytes did not
    // write through.
    EXPECT_EQ(shared->AllocatorFraming->FramingItem[0].FramingRange.Range.MaxFrameSize, 1179648u);

    // The framework reads the pin's current copy.
    auto framing = H().Property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
                                KSPROPERTY_TYPE_GET, sizeof(KSALLOCATOR_FRAMING_EX));
    ASSERT_EQ(framing.status, STATUS_SUCCESS);
    KSALLOCATOR_FRAMING_EX seen;
    std::memcpy(&seen, framing.data.data(), sizeof seen);
    // The driver narrowed the frame size to that of the connected format, and the property answers
    // from the edited copy, not from the shared descriptor.
    EXPECT_EQ(seen.FramingItem[0].FramingRange.Range.MinFrameSize, 345600u);
    EXPECT_EQ(seen.FramingItem[0].FramingRange.Range.Stepping, 0u);

    // A new format passes the old one; an edit of an edited pin makes no further copy.
    const KSPIN_DESCRIPTOR_EX* edited = pub->Descriptor;
    const auto next = VideoFormat(691200);
    EXPECT_EQ(H().Property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET,
                           sizeof next, {}, BytesOf(next))
                  .status,
              STATUS_SUCCESS);
    // The same pointer as before: the first edit made the descriptor the pin's own, so the second
    // one works in place.
    EXPECT_EQ(pub->Descriptor, edited);
    EXPECT_EQ(Sample::Log().back(), "format 0 old");
    // An output length of 0 asks for the size: the status is an overflow and information carries
    // the bytes needed.
    auto current =
        H().Property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_GET, 0);
    EXPECT_EQ(current.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(current.information, sizeof next);

    // A refused change keeps the old format.
    Sample::FailSetDataFormat(STATUS_NO_MATCH);
    const auto refused = VideoFormat(100);
    EXPECT_EQ(H().Property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET,
                           sizeof refused, {}, BytesOf(refused))
                  .status,
              STATUS_NO_MATCH);
    // The image size tells which format is in force: 691200 is the one accepted last, and 100
    // would mean the refused one had been kept.
    EXPECT_EQ(reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(pub->ConnectionFormat)
                  ->VideoInfoHeader.bmiHeader.biSizeImage,
              691200u);
}

TEST_F(PinTest, StatesStepOneAtATimeAndCloseStepsDown) {
    PFILE_OBJECT pin = VideoPin();
    EXPECT_EQ(H().SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(H().State(pin), KSSTATE_RUN);
    EXPECT_EQ(H().SetState(pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    // One past KSSTATE_RUN, which is 3. It is sent as a plain number and refused before a step is
    // taken, so the log has no line for it.
    EXPECT_EQ(H().Set(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, ULONG{4}),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(H().SetState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(H().Close(pin), STATUS_SUCCESS);
    // In order: the run request climbs 0 to 3, acquire steps back to 1, pause goes up to 2, and
    // the close walks 2 to 1 to 0 before the driver's close callback. No request skips a state.
    EXPECT_EQ(Sample::Log(), (Log{"add", "filter create", "create 0", "format 0 new", "state 0 0>1",
                                  "state 0 1>2", "state 0 2>3", "state 0 3>2", "state 0 2>1", "state 0 1>2",
                                  "state 0 2>1", "state 0 1>0", "close 0"}));
}

TEST_F(PinTest, AFailingStepEndsTheRequestWhereThePinGotTo) {
    for (KSSTATE failing : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        Sample::FailStateStep(failing, STATUS_DEVICE_NOT_READY);
        PFILE_OBJECT pin = VideoPin();
        EXPECT_EQ(H().SetState(pin, KSSTATE_RUN), STATUS_DEVICE_NOT_READY) << failing;
        // The pin keeps the last state it reached. With PAUSE (2) failing, the step 0 to 1
        // succeeds and 1 to 2 does not, so it reports ACQUIRE (1).
        EXPECT_EQ(H().State(pin), static_cast<KSSTATE>(failing - 1)) << failing;
        // Setting success takes the fault away again; the pin opened after the loop must be able
        // to reach RUN.
        Sample::FailStateStep(KSSTATE_STOP, STATUS_SUCCESS);
        EXPECT_EQ(H().Close(pin), STATUS_SUCCESS);
    }
    // On the way down a refused step still ends in STOP at close.
    PFILE_OBJECT pin = VideoPin();
    ASSERT_EQ(H().SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    Sample::FailStateStep(KSSTATE_PAUSE, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(H().SetState(pin, KSSTATE_STOP), STATUS_UNSUCCESSFUL);
    // The very first step down, 3 to 2, was refused, so the pin is still running.
    EXPECT_EQ(H().State(pin), KSSTATE_RUN);
    // The fault is still set here. Close cannot be refused by the driver, so it carries on down in
    // spite of the failing step and still reaches the close callback.
    EXPECT_EQ(H().Close(pin), STATUS_SUCCESS);
    EXPECT_EQ(Sample::Log().back(), "close 0");
}

TEST_F(PinTest, ChildPinsInCreationOrderAndPinsCloseWithTheirFilter) {
    KSDATAFORMAT audio = Sample::AudioRange().DataRange;
    audio.FormatSize = sizeof audio;
    const KSPIN_MEDIUM bridge{Sample::kMediumSet, 0, 0};
    PFILE_OBJECT a = nullptr, b = nullptr;
    ASSERT_EQ(H().CreatePin(filter, Sample::kBridgeOut, BytesOf(audio), &a, &bridge), STATUS_SUCCESS);
    ASSERT_EQ(H().CreatePin(filter, Sample::kBridgeOut, BytesOf(audio), &b, &bridge), STATUS_SUCCESS);
    PFILE_OBJECT video = VideoPin();
    PKSFILTER f = FilterObject().Public();
    // The child pin list may be walked only while the filter's control mutex is held, since a
    // create or close could change it meanwhile.
    KsFilterAcquireControl(f);
    EXPECT_EQ(KsFilterGetChildPinCount(f, Sample::kBridgeOut), 2u);
    EXPECT_EQ(KsFilterGetFirstChildPin(f, Sample::kBridgeOut), PinOf(a));
    EXPECT_EQ(KsPinGetNextSiblingPin(PinOf(a)), PinOf(b));
    // The sibling chain stays within one pin id: the video pin is open on the same filter but does
    // not follow b.
    EXPECT_EQ(KsPinGetNextSiblingPin(PinOf(b)), nullptr);
    EXPECT_EQ(KsPinGetParentFilter(PinOf(video)), f);
    EXPECT_EQ(KsGetDevice(PinOf(video)), H().Device());
    KsFilterReleaseControl(f);
    // A fixed-format pin refuses a new format.
    EXPECT_EQ(H().Property(a, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET,
                           sizeof audio, {}, BytesOf(audio))
                  .status,
              STATUS_INVALID_DEVICE_REQUEST);

    // Leaves the pin above STOP, so closing the filter has to step it down first.
    ASSERT_EQ(H().SetState(video, KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(H().Close(filter), STATUS_SUCCESS);
    const Log& log = Sample::Log();
    // The pin is taken down to STOP and closed before the filter's own close callback, so that
    // callback finds this pin already gone.
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (Log{"state 0 2>1", "state 0 1>0", "close 0", "filter close"}));
    // The pin's file outlives its filter; its requests are refused until it closes.
    EXPECT_EQ(H().SetState(video, KSSTATE_RUN), STATUS_INVALID_DEVICE_STATE);
}

// ---- The pin set on filters
// --------------------------------------------------------------------------------

class PinSetTest : public PinTest {
  protected:
    // The instance data is the pin id, four bytes left at zero, and from offset 8 what the
    // property takes beyond that, such as a range list.
    Harness::Reply PinProperty(ULONG id, ULONG pinId, ULONG out, std::span<const UCHAR> more = {}) {
        std::vector<UCHAR> instance(8 + more.size());
        std::memcpy(instance.data(), &pinId, 4);
        if (!more.empty()) {
            std::memcpy(instance.data() + 8, more.data(), more.size());
        }
        return H().Property(filter, KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET, out, instance);
    }
    // A caller's list of ranges, each 8-aligned.
    static std::vector<UCHAR> RangeList(std::initializer_list<std::span<const UCHAR>> ranges) {
        // The first 8 bytes are kept free for the header, which is written last because the total
        // size is known only then.
        std::vector<UCHAR> list(8);
        for (auto r : ranges) {
            // Rounds the start of the next range up to a multiple of 8: a list of 92 bytes grows
            // to 96, one of 96 stays. The last range gets no padding after it.
            list.resize((list.size() + 7) & ~std::size_t{7});
            list.insert(list.end(), r.begin(), r.end());
        }
        const KSMULTIPLE_ITEM header{static_cast<ULONG>(list.size()), static_cast<ULONG>(ranges.size())};
        std::memcpy(list.data(), &header, sizeof header);
        return list;
    }
};

TEST_F(PinSetTest, DescribesThePins) {
    ULONG count = 0;
    EXPECT_EQ(H().Get(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, count), STATUS_SUCCESS);
    EXPECT_EQ(count, ULONG{Sample::kPinCount});
    // The pin itself is not used; it is opened so that the current count becomes 1.
    VideoPin();
    auto instances = PinProperty(KSPROPERTY_PIN_CINSTANCES, 0, 8);
    ASSERT_EQ(instances.status, STATUS_SUCCESS);
    KSPIN_CINSTANCES seen;
    std::memcpy(&seen, instances.data.data(), sizeof seen);
    EXPECT_EQ(seen.PossibleCount, 1u);
    EXPECT_EQ(seen.CurrentCount, 1u);
    // Ids run from 0 to the count less one, so the count itself is the first invalid id.
    EXPECT_EQ(PinProperty(KSPROPERTY_PIN_CINSTANCES, Sample::kPinCount, 8).status, STATUS_INVALID_PARAMETER);

    auto category = PinProperty(KSPROPERTY_PIN_CATEGORY, Sample::kAnalogIn, 16);
    ASSERT_EQ(category.status, STATUS_SUCCESS);
    GUID guid;
    std::memcpy(&guid, category.data.data(), 16);
    EXPECT_EQ(guid, PINNAME_VIDEO_ANALOGVIDEOIN);

    auto ranges = PinProperty(KSPROPERTY_PIN_DATARANGES, Sample::kVideoOut, 0);
    EXPECT_EQ(ranges.status, STATUS_BUFFER_OVERFLOW);
    // The 8-byte header and the pin's two video ranges. Both sizes are multiples of 8, so no
    // padding is added and the total is 624.
    EXPECT_EQ(ranges.information, 8u + 296 + 320);
    auto mediums = PinProperty(KSPROPERTY_PIN_MEDIUMS, Sample::kBridgeOut, 64);
    ASSERT_EQ(mediums.status, STATUS_SUCCESS);
    // The buffer offered is larger than needed; information reports the bytes written, here the
    // header and one medium.
    EXPECT_EQ(mediums.information, 8u + sizeof(KSPIN_MEDIUM));
}

// Starts from a valid list and spoils one size or count per row, so a refusal can be traced to
// that one field.
TEST_F(PinSetTest, HostileRangeListsAreRefusedWhole) {
    const KS_DATARANGE_VIDEO2& video2 = Sample::VideoRange2();
    const auto good = RangeList({BytesOf(video2)});
    // The list is taken by value, so the good one stays intact for the other rows; only its 8-byte
    // header is overwritten.
    auto withHeader = [&](ULONG size, ULONG count, std::vector<UCHAR> list) {
        const KSMULTIPLE_ITEM header{size, count};
        std::memcpy(list.data(), &header, sizeof header);
        return list;
    };
    // A range begins with its own size, and the first range begins right after the header, hence
    // offset 8.
    auto withRangeSize = [&](ULONG size) {
        auto list = good;
        std::memcpy(list.data() + 8, &size, 4);
        return list;
    };
    // The good list is 8 + 320 = 328 bytes long. The overruns are small: 336 claimed for the list,
    // or a range of 321 where 320 bytes are left. A count of 2 passes the limit of 64 but finds no
    // bytes for the second range.
    const struct {
        const char* what;
        std::vector<UCHAR> list;
    } rows[] = {
        {"list size under its header", withHeader(4, 1, good)},
        {"list size past the request", withHeader(static_cast<ULONG>(good.size()) + 8, 1, good)},
        {"more than 64 ranges", withHeader(static_cast<ULONG>(good.size()), 65, good)},
        {"more ranges than bytes", withHeader(static_cast<ULONG>(good.size()), 2, good)},
        {"range under 64 bytes", withRangeSize(63)},
        {"range past the list", withRangeSize(sizeof video2 + 1)},
    };
    for (const auto& row : rows) {
        // 256 bytes of output are enough for a real answer, so the refusal cannot come from the
        // output length.
        EXPECT_EQ(PinProperty(KSPROPERTY_PIN_DATAINTERSECTION, Sample::kVideoOut, 256, row.list).status,
                  STATUS_INVALID_PARAMETER)
            << row.what;
    }
    // The list header must be there at all.
    EXPECT_EQ(PinProperty(KSPROPERTY_PIN_DATAINTERSECTION, Sample::kVideoOut, 256).status,
              STATUS_INVALID_BUFFER_SIZE);
}

TEST_F(PinSetTest, IntersectionTriesEachPairUntilOneAnswers) {
    const KSDATARANGE_AUDIO& audio = Sample::AudioRange();
    const KS_DATARANGE_VIDEO2& video2 = Sample::VideoRange2();
    // The audio range comes first and fits neither video range of the pin, so the search has to go
    // on to the second range to find an answer.
    const auto list = RangeList({BytesOf(audio), BytesOf(video2)});
    auto query = PinProperty(KSPROPERTY_PIN_DATAINTERSECTION, Sample::kVideoOut, 0, list);
    EXPECT_EQ(query.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(query.information, sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2));
    // A length of 0 asks for the size, but a length that is not zero and still too short is an
    // error: 100 against the 176 needed.
    EXPECT_EQ(PinProperty(KSPROPERTY_PIN_DATAINTERSECTION, Sample::kVideoOut, 100, list).status,
              STATUS_BUFFER_TOO_SMALL);
    auto result = PinProperty(KSPROPERTY_PIN_DATAINTERSECTION, Sample::kVideoOut, 176, list);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    KS_DATAFORMAT_VIDEOINFOHEADER2 format;
    std::memcpy(&format, result.data.data(), sizeof format);
    EXPECT_EQ(format.DataFormat.FormatSize, 176u);
    EXPECT_EQ(format.DataFormat.SubFormat, MEDIASUBTYPE_UYVY);
    EXPECT_EQ(format.VideoInfoHeader2.dwInterlaceFlags, 5u);
    // With the audio range alone no pair answers, and the request ends in no match.
    EXPECT_EQ(
        PinProperty(KSPROPERTY_PIN_DATAINTERSECTION, Sample::kVideoOut, 176, RangeList({BytesOf(audio)}))
            .status,
        STATUS_NO_MATCH);

    // Without a handler, equal or wildcard GUIDs give the pin's range.
    KSDATARANGE any{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, GUID_NULL, GUID_NULL};
    auto plain =
        PinProperty(KSPROPERTY_PIN_DATAINTERSECTION, Sample::kBridgeOut, 128, RangeList({BytesOf(any)}));
    ASSERT_EQ(plain.status, STATUS_SUCCESS);
    EXPECT_EQ(plain.information, sizeof(KSDATARANGE_AUDIO));
    // The reply is a byte copy of the pin's own range, including the audio fields that the
    // caller's shorter range did not carry.
    EXPECT_EQ(std::memcmp(plain.data.data(), &audio, sizeof audio), 0);
}

}  // namespace
}  // namespace ks::testing

namespace ks::testing {
namespace {

TEST_F(PinSetTest, NamesComeFromTheMediaCategories) {
    kernel::InMemoryRegistry& registry = kernel::BuiltInRegistry();
    // The key is named after the GUID in braces, and its Name value supplies the name of the pin.
    const std::wstring key =
        L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\{FB6C4281-0353-11D1-905F-"
        L"0000C0CC16BA}";
    registry.CreateKeyPath(key);
    registry.SetString(key, L"Name", L"Capture");
    auto name = PinProperty(KSPROPERTY_PIN_NAME, Sample::kVideoOut, 0);
    EXPECT_EQ(name.status, STATUS_BUFFER_OVERFLOW);
    // Seven letters and the terminating zero at two bytes each make 16 bytes, the length used for
    // the next request.
    ASSERT_EQ(name.information, 8 * sizeof(char16_t));
    name = PinProperty(KSPROPERTY_PIN_NAME, Sample::kVideoOut, 16);
    ASSERT_EQ(name.status, STATUS_SUCCESS);
    // The string is read up to its terminating zero, so this also depends on the reply including
    // it.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name.data.data())), u"Capture");
    // No key was made for this pin's category, so there is no name to return.
    EXPECT_EQ(PinProperty(KSPROPERTY_PIN_NAME, Sample::kAnalogIn, 16).status, STATUS_NOT_FOUND);
    // Takes the entries away again, because the registry is not the test's own object and does not
    // go with it.
    registry.Clear();
}

}  // namespace
}  // namespace ks::testing

namespace ks::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// A handler that trusts the caller's range to be a whole video range, as some intersect handlers do.
NTSTATUS OverReadingIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE callerRange, PKSDATARANGE, ULONG, PVOID,
                              PULONG) {
    // Volatile, so that the reads have to take place; without it the unused sum could be dropped
    // and nothing would fault.
    volatile UCHAR sum = 0;
    const auto* bytes = reinterpret_cast<const UCHAR*>(callerRange);
    // Runs over 296 bytes whatever size the range itself states, so for a 64-byte range the byte
    // at index 64 is already outside.
    for (std::size_t i = 0; i < sizeof(KS_DATARANGE_VIDEO); ++i) {
        sum = sum + bytes[i];
    }
    return STATUS_NO_MATCH;
}

// The descriptor's array holds pointers to non-const ranges, hence the cast; the handler here does
// not write through them.
const PKSDATARANGE kOverReadRanges[] = {const_cast<PKSDATARANGE>(&SampleDriver::VideoRange().DataRange)};
// Just one range and the handler are filled in, with no mediums or interfaces. The pin is never
// opened, as an intersection needs no more than its descriptor.
const KSPIN_DESCRIPTOR_EX kOverReadPin{nullptr,
                                       nullptr,
                                       {0, nullptr, 0, nullptr, 1, kOverReadRanges, KSPIN_DATAFLOW_OUT,
                                        KSPIN_COMMUNICATION_BOTH, nullptr, nullptr},
                                       0,
                                       1,
                                       0,
                                       nullptr,
                                       OverReadingIntersect};
constexpr GUID kOverReadRef{0x5A3B0009};
const KSFILTER_DESCRIPTOR kOverReadFilter{nullptr,       nullptr, KSFILTER_DESCRIPTOR_VERSION, 0,
                                          &kOverReadRef, 1,       sizeof(KSPIN_DESCRIPTOR_EX), &kOverReadPin};
const KSFILTER_DESCRIPTOR* const kOverReadFilters[] = {&kOverReadFilter};
const KSDEVICE_DESCRIPTOR kOverReadDevice{nullptr, 1, kOverReadFilters, KSDEVICE_DESCRIPTOR_VERSION, 0};

void IntersectWithAShortRange() {
    Harness h(kOverReadDevice);
    PFILE_OBJECT filter = nullptr;
    // Returning here ends the function normally, which makes the death test fail: a setup problem
    // cannot pass for the expected fault.
    if (h.OpenFilter(kOverReadRef, &filter) != STATUS_SUCCESS) {
        return;
    }
    // One 64-byte range inside a longer list: the handler's over-read would land on the caller's other
    // bytes if the range were not in a block of its own.
    std::vector<UCHAR> instance(8 + 8 + 296);
    // The list states 304 bytes and one range. That range takes 64 of them and the other 232
    // simply trail behind it, which the list checks allow.
    const KSMULTIPLE_ITEM header{8 + 296, 1};
    std::memcpy(instance.data() + 8, &header, sizeof header);
    KSDATARANGE small = SampleDriver::VideoRange().DataRange;
    // States its true 64 bytes, the smallest size accepted, so the request passes the checks and
    // the handler is reached.
    small.FormatSize = sizeof small;
    std::memcpy(instance.data() + 16, &small, sizeof small);
    // The result is not looked at, because the process is expected to die inside this call.
    h.Property(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET, 256, instance);
}

TEST(IntersectionFaultTest, AHandlerReadingPastACallerRangeIsCaught) {
    // This style runs the test program anew for the child process instead of going on from a bare
    // fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against the child's error output, where AddressSanitizer names the
    // fault; this is why the test is built only with that sanitizer.
    EXPECT_DEATH(IntersectWithAShortRange(), "heap-buffer-overflow");
}
#endif

}  // namespace
}  // namespace ks::testing

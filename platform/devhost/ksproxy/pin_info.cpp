/*
 * A filter's pins are read from the driver into PinInfo records, each with its direction,
 * communication, category, mediums, ranges and a display name. KindOf comes first, since the kind
 * it finds steers the naming in ReadPins. ReadPins takes the pins in id order: ReadPin fills a
 * record, then PinName tries one source of names after another until one gives text. The helper
 * sources return an empty string for "no name", which moves the chain on. IntersectRange stands
 * apart and asks the driver for one concrete format within a range.
 */
#include "platform/devhost/ksproxy/pin_info.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/devhost/ksproxy/media_types.h"
#include "platform/dshow/system/registry_key.h"
#include "platform/win32/text.h"

namespace ksproxy {
namespace {

struct TypeName {
    ULONG type;
    const wchar_t* name;
};
// PhysicalTypeName searches this by value, so gaps and order don't matter. The audio types start
// at 0x1000.
constexpr std::array kPhysicalTypes{
    TypeName{1, L"Video Tuner"},
    TypeName{2, L"Video Composite"},
    TypeName{3, L"Video SVideo"},
    TypeName{4, L"Video RGB"},
    TypeName{5, L"Video YRYBY"},
    TypeName{6, L"Video SerialDigital"},
    TypeName{7, L"Video ParallelDigital"},
    TypeName{8, L"Video SCSI"},
    TypeName{9, L"Video AUX"},
    TypeName{10, L"Video 1394"},
    TypeName{11, L"Video USB"},
    TypeName{12, L"Video Decoder"},
    TypeName{13, L"Video Encoder"},
    TypeName{14, L"Video SCART"},
    TypeName{15, L"Video Black"},
    TypeName{0x1000, L"Audio Tuner"},
    TypeName{0x1001, L"Audio Line"},
    TypeName{0x1002, L"Audio Mic"},
    TypeName{0x1003, L"Audio AESDigital"},
    TypeName{0x1004, L"Audio SPDIFDigital"},
    TypeName{0x1005, L"Audio SCSI"},
    TypeName{0x1006, L"Audio AUX"},
    TypeName{0x1007, L"Audio 1394"},
    TypeName{0x1008, L"Audio USB"},
    TypeName{0x1009, L"Audio Decoder"},
};

// Names of the standard pin categories, for an installation that names none of them.
struct CategoryName {
    GUID category;
    const wchar_t* name;
};
const CategoryName kStandardCategories[] = {
    {PIN_CATEGORY_CAPTURE, L"Capture"},
    {PIN_CATEGORY_PREVIEW, L"Preview"},
    {PIN_CATEGORY_ANALOGVIDEOIN, L"Analog Video In"},
    {PIN_CATEGORY_VBI, L"VBI"},
    {PIN_CATEGORY_VIDEOPORT, L"VP"},
    {PIN_CATEGORY_NABTS, L"NABTS"},
    {PIN_CATEGORY_EDS, L"EDS"},
    {PIN_CATEGORY_TELETEXT, L"Teletext"},
    {PIN_CATEGORY_CC, L"CC"},
    {PIN_CATEGORY_STILL, L"Still"},
    {PIN_CATEGORY_TIMECODE, L"Timecode"},
    {PIN_CATEGORY_VIDEOPORT_VBI, L"VP VBI"},
};

std::wstring StandardCategoryName(const GUID& category) {
    for (const CategoryName& row : kStandardCategories) {
        if (row.category == category) {
            return row.name;
        }
    }
    return {};
}

// The installation's name of a category under HKLM's media categories.
std::wstring RegistryCategoryName(const GUID& guid) {
    const std::wstring path = L"System\\CurrentControlSet\\Control\\MediaCategories\\" +
                              win32::detail::WideFromUtf8(base::FormatGuid(guid));
    auto key = dshow::detail::RegistryKey::Open(HKEY_LOCAL_MACHINE, path);
    // A category without a key, or a key without a Name, gives an empty string rather than an
    // error, so PinName goes on to the door's name.
    if (!key) {
        return {};
    }
    return key->ReadString(L"Name", MAX_PIN_NAME - 1).value_or(L"");
}

// The driver's name of the pin (its name GUID's, else its category's), without the terminator.
std::wstring DriverPinName(const KsObject& filter, ULONG pin) {
    std::vector<std::uint8_t> bytes;
    if (!NT_SUCCESS(filter.PinBytes(pin, KSPROPERTY_PIN_NAME, &bytes))) {
        return {};
    }
    std::wstring name;
    // The name arrives as 16-bit units, low byte first, and is put together pair by pair because
    // wchar_t may be wider: 0x41 0x00 gives "A". An odd last byte is ignored, and the length limit
    // stops a reply that has no terminator.
    for (std::size_t i = 0; i + 1 < bytes.size() && name.size() < MAX_PIN_NAME - 1; i += 2) {
        const char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (c == 0) {
            break;
        }
        name.push_back(static_cast<wchar_t>(c));
    }
    return name;
}

NTSTATUS ReadRanges(const KsObject& filter, PinInfo& pin) {
    std::vector<std::uint8_t> bytes;
    if (NTSTATUS s = filter.PinBytes(pin.id, KSPROPERTY_PIN_DATARANGES, &bytes); !NT_SUCCESS(s)) {
        return s;
    }
    std::vector<std::span<const std::uint8_t>> items;
    // Size 0 tells SplitMultiple that each range carries its own size. A reply with no bytes at
    // all fails here, while a list header with a count of zero gives a pin without ranges.
    if (!SplitMultiple(bytes, 0, &items)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    for (auto item : items) {
        // The items are views into `bytes`, which ends with this function, so each range is
        // copied. They are appended, so the record must start out empty.
        pin.ranges.emplace_back(item.begin(), item.end());
    }
    return STATUS_SUCCESS;
}

NTSTATUS ReadMediums(const KsObject& filter, PinInfo& pin) {
    std::vector<std::uint8_t> bytes;
    if (NTSTATUS s = filter.PinBytes(pin.id, KSPROPERTY_PIN_MEDIUMS, &bytes); !NT_SUCCESS(s)) {
        return s;
    }
    std::vector<std::span<const std::uint8_t>> items;
    // Mediums have one fixed size, which is passed so that each item covers exactly the structure
    // copied below.
    if (!SplitMultiple(bytes, sizeof(KSPIN_MEDIUM), &items)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    for (auto item : items) {
        KSPIN_MEDIUM medium;
        std::memcpy(&medium, item.data(), sizeof medium);
        pin.mediums.push_back(medium);
    }
    return STATUS_SUCCESS;
}

NTSTATUS ReadPin(const KsObject& filter, ULONG id, PinInfo& pin) {
    pin.id = id;
    ULONG flow = 0;
    if (NTSTATUS s = filter.PinValue(id, KSPROPERTY_PIN_DATAFLOW, &flow); !NT_SUCCESS(s)) {
        return s;
    }
    // Any flow other than OUT is taken as an input.
    pin.direction = flow == KSPIN_DATAFLOW_OUT ? PINDIR_OUTPUT : PINDIR_INPUT;
    if (NTSTATUS s = filter.PinValue(id, KSPROPERTY_PIN_COMMUNICATION, &pin.communication); !NT_SUCCESS(s)) {
        return s;
    }
    GUID category{};
    // The category is the one optional property: a pin without it is still read, and PinName skips
    // the sources that need it. A failure of any other query here fails the pin.
    if (NT_SUCCESS(filter.PinValue(id, KSPROPERTY_PIN_CATEGORY, &category))) {
        pin.category = category;
    }
    if (NTSTATUS s = ReadMediums(filter, pin); !NT_SUCCESS(s)) {
        return s;
    }
    return ReadRanges(filter, pin);
}

std::optional<ULONG> CrossbarType(const KsObject& filter, PIN_DIRECTION direction, ULONG index) {
    KSPROPERTY_CROSSBAR_PININFO_S info{};
    // Direction and Index are the question and PinType is the answer: GetWhole sends the record's
    // fields as the instance and overwrites the record with the reply. `index` counts within one
    // direction and is not the pin id.
    info.Direction = direction == PINDIR_OUTPUT ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    info.Index = index;
    if (!NT_SUCCESS(filter.GetWhole(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO, &info))) {
        return std::nullopt;
    }
    return info.PinType;
}

// A tuner output's name by the capabilities' mediums.
std::wstring TunerOutputName(const KsObject& filter, const PinInfo& pin) {
    KSPROPERTY_TUNER_CAPS_S caps{};
    const auto medium = pin.Medium();
    // Without a medium of its own the pin can't be matched to the capabilities, so the driver
    // isn't asked.
    if (!medium || !NT_SUCCESS(filter.GetWhole(PROPSETID_TUNER, 0, &caps))) {
        return {};
    }
    if (*medium == caps.VideoMedium) {
        return L"Analog Video";
    }
    // TV and radio sound share one name. A medium that matches none of the three leaves the name
    // to the later steps of the chain.
    if (*medium == caps.TVAudioMedium || *medium == caps.RadioAudioMedium) {
        return L"Analog Audio";
    }
    return {};
}

}  // namespace

// Gives the first medium outside the standard and null sets, as those two don't tell one
// connection from another. A pin with only such mediums has none here.
std::optional<KSPIN_MEDIUM> PinInfo::Medium() const {
    for (const KSPIN_MEDIUM& medium : mediums) {
        if (medium.Set != KSMEDIUMSETID_Standard && medium.Set != GUID_NULL) {
            return medium;
        }
    }
    return std::nullopt;
}

std::optional<CMediaType> IntersectRange(const KsObject& filter, ULONG pin,
                                         std::span<const std::uint8_t> range) {
    // KSP_PIN's instance part, then one KSMULTIPLE_ITEM of the range.
    std::vector<std::uint8_t> instance(2 * sizeof(ULONG) + sizeof(KSMULTIPLE_ITEM) + range.size());
    const ULONG head[2] = {pin, 0};
    const KSMULTIPLE_ITEM list{static_cast<ULONG>(sizeof(KSMULTIPLE_ITEM) + range.size()), 1};
    std::memcpy(instance.data(), head, sizeof head);
    std::memcpy(instance.data() + sizeof head, &list, sizeof list);
    std::memcpy(instance.data() + sizeof head + sizeof list, range.data(), range.size());
    std::vector<std::uint8_t> format;
    // GetBytes sends the request twice, for the size and then for the format, so the driver works
    // out the intersection both times. A range it can't meet and a failed request both end as
    // nullopt.
    if (!NT_SUCCESS(filter.GetBytes(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET,
                                    instance, &format))) {
        return std::nullopt;
    }
    return MediaTypeOfFormat(format);
}

FilterKind KindOf(const KsObject& filter) {
    const std::vector<GUID> sets = filter.Sets();
    const auto has = [&](const GUID& set) { return std::find(sets.begin(), sets.end(), set) != sets.end(); };
    // The order decides for a filter that answers several of these sets: one with both tuner and
    // crossbar sets is a Tuner. If the sets can't be read the list is empty and the kind is Other.
    if (has(PROPSETID_TUNER)) {
        return FilterKind::Tuner;
    }
    if (has(PROPSETID_VIDCAP_CROSSBAR)) {
        return FilterKind::Crossbar;
    }
    if (has(PROPSETID_VIDCAP_TVAUDIO)) {
        return FilterKind::TvAudio;
    }
    return FilterKind::Other;
}

std::wstring PhysicalTypeName(ULONG type) {
    for (const TypeName& row : kPhysicalTypes) {
        if (row.type == type) {
            return row.name;
        }
    }
    return L"Unknown";
}

std::wstring FallbackPinName(FilterKind kind, const PinInfo& pin, ULONG index,
                             std::optional<ULONG> physicalType) {
    const bool output = pin.direction == PINDIR_OUTPUT;
    switch (kind) {
        case FilterKind::TvAudio:
            return output ? L"TVAudio Out" : L"TVAudio In";
        case FilterKind::Crossbar:
            // An input with index 0 and type 1 becomes "0: Video Tuner In". A missing type counts
            // as 0, which the table lacks, and reads "Unknown".
            return std::to_wstring(index) + L": " + PhysicalTypeName(physicalType.value_or(0)) +
                   (output ? L" Out" : L" In");
        default:
            break;
    }
    // Tuners and other filters get direction and position alone, such as "Output 0".
    return (output ? L"Output " : L"Input ") + std::to_wstring(index);
}

namespace {

// The name chain: the crossbar's own rule, the driver's name, the installation's, the door's, the tuner's
// mediums, the standard categories, then a name by kind and position.
std::wstring PinName(const KsObject& filter, FilterKind kind, const PinInfo& pin, ULONG index) {
    // A crossbar's pins are known by their index and connector type, whatever else names them.
    if (kind == FilterKind::Crossbar) {
        // If the driver doesn't give the connector type, the crossbar pin goes through the same
        // chain as other pins.
        if (const auto type = CrossbarType(filter, pin.direction, index)) {
            return FallbackPinName(kind, pin, index, type);
        }
    }
    std::wstring name = DriverPinName(filter, pin.id);
    if (name.empty() && pin.category) {
        name = RegistryCategoryName(*pin.category);
    }
    if (name.empty() && pin.category) {
        name = win32::detail::WideFromUtf8(filter.door().categoryName(*pin.category));
    }
    if (name.empty() && kind == FilterKind::Tuner && pin.direction == PINDIR_OUTPUT) {
        name = TunerOutputName(filter, pin);
    }
    if (name.empty() && pin.category) {
        name = StandardCategoryName(*pin.category);
    }
    if (name.empty()) {
        name = FallbackPinName(kind, pin, index, std::nullopt);
    }
    // The limit leaves room for the terminator in a MAX_PIN_NAME buffer. It matters for the door's
    // names, which aren't cut where they are read.
    return name.substr(0, MAX_PIN_NAME - 1);
}

}  // namespace

NTSTATUS ReadPins(const KsObject& filter, FilterKind kind, std::vector<PinInfo>* pins) {
    ULONG count = 0;
    if (NTSTATUS s = filter.Get(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, {}, &count); !NT_SUCCESS(s)) {
        return s;
    }
    // Fresh records replace whatever the caller's vector held, so ReadRanges and ReadMediums
    // append to empty lists. If the count can't be read, the vector stays as it was.
    pins->assign(count, {});
    ULONG perDirection[2] = {0, 0};
    for (ULONG id = 0; id < count; ++id) {
        PinInfo& pin = (*pins)[id];
        if (NTSTATUS s = ReadPin(filter, id, pin); !NT_SUCCESS(s)) {
            // One unreadable pin empties the whole list, so the caller gets either every pin or
            // none.
            pins->clear();
            return s;
        }
        // This must follow ReadPin, which sets the direction. Positions count separately for
        // inputs and outputs: pins that run in, out, in get 0, 0 and 1.
        const ULONG index = perDirection[pin.direction]++;
        pin.name = PinName(filter, kind, pin, index);
    }
    return STATUS_SUCCESS;
}

}  // namespace ksproxy

// The graph services: the system device enumerator with registry entries and providers, the capture graph
// builder's interface lookups, the mapper and the server registration of class templates.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/com/guid_text.h"
#include "platform/dshow/base/registration.h"
#include "platform/dshow/system/device_provider.h"
#include "platform/dshow/system/filter_data.h"
#include "platform/dshow/system/registry_key.h"
#include "platform/dshow/testing/kit.h"

// Answered by the probe filters and pins alone, so a lookup for it can end at no other object in a
// graph. Where returns the name of the object that answered, which turns a found pointer into
// something a test can compare.
struct COM_INTERFACE(ITestMarker, IUnknown, "{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5B20}") {
    virtual const wchar_t* Where() = 0;
};

namespace {

using dshow::DeviceDescription;
using dshow::detail::RegistryKey;

// Ids used by these tests alone, so a list for either category holds just what the running test
// wrote or provided. Nothing is written under kOtherCategory: the tests that expect an empty
// category depend on that.
constexpr CLSID kCategory = com::GuidLiteral("{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5B01}");
constexpr CLSID kOtherCategory = com::GuidLiteral("{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5B02}");
constexpr CLSID kSomeFilter = com::GuidLiteral("{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5B03}");

// Gives a path relative to HKEY_CLASSES_ROOT. The key comes last and also ends the moniker's
// display name, as the check on A-first shows.
std::wstring InstancePath(const CLSID& category, const std::wstring& key) {
    return L"CLSID\\" + com::GuidText(category) + L"\\Instance\\" + key;
}

// Takes the class id as text, so that a malformed one can be written too. A null filterData leaves
// the FilterData value absent. A failed ASSERT leaves this helper only; the calling test runs on
// with the failure recorded.
void WriteEntry(const CLSID& category, const std::wstring& key, const std::wstring& friendly,
                const std::wstring& clsid, const std::vector<BYTE>* filterData = nullptr) {
    auto entry = RegistryKey::Create(HKEY_CLASSES_ROOT, InstancePath(category, key));
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->WriteString(L"FriendlyName", friendly));
    ASSERT_TRUE(entry->WriteString(L"CLSID", clsid));
    if (filterData) {
        ASSERT_TRUE(entry->WriteBinary(L"FilterData", *filterData));
    }
}

std::wstring BagText(IMoniker* moniker, const wchar_t* name) {
    com::ComPtr<IPropertyBag> bag;
    EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReceiveVoid()), S_OK);
    com::Variant value;
    if (!bag || FAILED(bag->Read(name, &value, nullptr)) || value.vt != VT_BSTR) {
        return L"<none>";
    }
    return value.bstrVal;
}

std::wstring DisplayName(IMoniker* moniker) {
    LPOLESTR name = nullptr;
    EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
    std::wstring text = name ? name : L"";
    // The moniker allocates the name with the COM task allocator and the caller has to free it.
    // The text is copied first, and CoTaskMemFree accepts null, so the failure path needs no
    // branch.
    CoTaskMemFree(name);
    return text;
}

// Builds a new device enumerator on each call, so every list reflects the registry and the
// providers as they are at that moment. The optional result receives the raw code of
// CreateClassEnumerator, which lets a caller tell an empty category from a failure.
std::vector<com::ComPtr<IMoniker>> Enumerate(const CLSID& category, HRESULT* result = nullptr) {
    com::ComPtr<ICreateDevEnum> devices;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               devices.ReceiveVoid()),
              S_OK);
    com::ComPtr<IEnumMoniker> monikers;
    const HRESULT hr = devices->CreateClassEnumerator(category, monikers.Receive(), 0);
    if (result) {
        *result = hr;
    }
    std::vector<com::ComPtr<IMoniker>> list;
    // An empty category answers S_FALSE, which is a success code but comes without an enumerator.
    // A SUCCEEDED test here would go on to call Next through a null pointer.
    if (hr != S_OK) {
        EXPECT_FALSE(monikers);
        return list;
    }
    com::ComPtr<IMoniker> moniker;
    // The fetched count may be null because one moniker is asked for at a time. Next answers
    // S_FALSE at the end, which stops the loop.
    while (monikers->Next(1, moniker.Receive(), nullptr) == S_OK) {
        list.push_back(moniker);
    }
    return list;
}

// Keeps the enumeration order, so comparing the returned vector checks the order of the devices as
// well as their names.
std::vector<std::wstring> FriendlyNames(const CLSID& category) {
    std::vector<std::wstring> names;
    for (const auto& moniker : Enumerate(category)) {
        names.push_back(BagText(moniker.get(), L"FriendlyName"));
    }
    return names;
}

// Describes a device as a provider would hand it over. The lambda keeps the binds pointer itself,
// so the counter has to outlive every copy of the description; the tests declare it before the
// provider, which is therefore destroyed first.
DeviceDescription ProvidedDevice(const std::wstring& name, int* binds) {
    DeviceDescription device;
    device.displayName =
        L"@device:pnp:\\\\?\\pci#" + name + L"#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\{ref01}";
    device.friendlyName = name;
    device.clsid = kSomeFilter;
    device.properties.emplace_back(L"DevicePath", L"\\\\?\\pci#" + name);
    device.bind = [binds](REFIID iid, void** object) {
        // Counts bindings and not listings, which lets a test show that enumerating a device does
        // not create its filter.
        ++*binds;
        auto sink = dshow::testing::RecordingSink::Create();
        return sink->QueryInterface(iid, object);
    };
    return device;
}

TEST(DeviceEnumerator, RegistryEntriesByKeyThenProvidersInTheirOrder) {
    dshow::testing::Environment env;
    const std::wstring clsidText = com::GuidText(kSomeFilter);
    // The second key is written before the first, so the expected list can only come from sorting
    // by key, not from the order of writing.
    WriteEntry(kCategory, L"b-second", L"Second", clsidText);
    WriteEntry(kCategory, L"A-first", L"First", clsidText);
    WriteEntry(kCategory, L"c-bad-clsid", L"Bad", L"{not a guid}");
    // FilterData that cannot be decoded has to drop its own entry without ending the enumeration:
    // the provided devices still follow in the expected list.
    const std::vector<BYTE> damaged{2, 0, 0, 0, 0, 0, 0x20, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    WriteEntry(kCategory, L"d-bad-data", L"Damaged", clsidText, &damaged);
    // An entry with a name of 5000 characters is left out as a whole; the expected list does not
    // show it cut short.
    WriteEntry(kCategory, L"e-long-name", std::wstring(5000, L'x'), clsidText);

    int binds = 0;
    dshow::ScopedDeviceProvider channels([&](REFCLSID category, std::vector<DeviceDescription>* devices) {
        // A provider is asked about whichever category is being enumerated, so it has to compare
        // the category itself or its devices would turn up in every list.
        if (category == kCategory) {
            devices->push_back(ProvidedDevice(L"Channel 1", &binds));
            devices->push_back(ProvidedDevice(L"Channel 2", &binds));
        }
        return S_OK;
    });
    // Adds a device and then fails. Never is missing from the expected list, so what a failing
    // provider has already pushed is discarded, while the devices of the other provider stay.
    dshow::ScopedDeviceProvider unreachable([](REFCLSID, std::vector<DeviceDescription>* devices) {
        devices->push_back(DeviceDescription{L"@device:never", L"Never", {}, {}, {}});
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    });

    EXPECT_EQ(FriendlyNames(kCategory),
              (std::vector<std::wstring>{L"First", L"Second", L"Channel 1", L"Channel 2"}));

    const auto monikers = Enumerate(kCategory);
    // Stops the test before the fixed indexes below are used: 0 and 1 are the registry entries, 2
    // and 3 the provided channels.
    ASSERT_EQ(monikers.size(), 4u);
    EXPECT_EQ(DisplayName(monikers[0].get()), L"@device:sw:" + com::GuidText(kCategory) + L"\\A-first");
    EXPECT_EQ(BagText(monikers[0].get(), L"CLSID"), clsidText);
    EXPECT_EQ(BagText(monikers[2].get(), L"CLSID"), clsidText);
    EXPECT_EQ(BagText(monikers[2].get(), L"DevicePath"), L"\\\\?\\pci#Channel 1");
    EXPECT_EQ(BagText(monikers[2].get(), L"Nothing"), L"<none>");
    EXPECT_EQ(DisplayName(monikers[3].get()).substr(0, 12), L"@device:pnp:");

    com::ComPtr<IBaseFilter> bound;
    EXPECT_EQ(monikers[3]->BindToObject(nullptr, nullptr, IID_IBaseFilter, bound.ReceiveVoid()), S_OK);
    EXPECT_TRUE(bound);
    // By now the category has been enumerated twice and several property bags have been read. A
    // count of 1 shows that only BindToObject ran the bind function.
    EXPECT_EQ(binds, 1);
}

TEST(DeviceEnumerator, EmptyCategoryAnswersSFalseWithoutEnumerator) {
    dshow::testing::Environment env;
    dshow::ScopedDeviceProvider failing([](REFCLSID, std::vector<DeviceDescription>*) { return E_FAIL; });
    // Starts as a failure code, so the S_FALSE expected below must have been stored by Enumerate.
    // The provider's own E_FAIL does not reach the caller; the category simply counts as empty.
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(Enumerate(kOtherCategory, &hr).empty());
    EXPECT_EQ(hr, S_FALSE);
}

// The inner enumeration calls this same provider again, now for kOtherCategory, and the category
// test ends the recursion after one level. An enumerator that held a non-recursive lock while
// calling providers would hang here.
TEST(DeviceEnumerator, ProviderMayEnumerateAgainWhileCalled) {
    dshow::testing::Environment env;
    int binds = 0;
    // A value the inner enumeration cannot give, so the 0 expected at the end proves that it ran
    // and found nothing.
    size_t nested = 99;
    dshow::ScopedDeviceProvider provider([&](REFCLSID category, std::vector<DeviceDescription>* devices) {
        if (category == kCategory) {
            nested = Enumerate(kOtherCategory).size();
            devices->push_back(ProvidedDevice(L"Outer", &binds));
        }
        return S_OK;
    });
    EXPECT_EQ(FriendlyNames(kCategory), std::vector<std::wstring>{L"Outer"});
    EXPECT_EQ(nested, 0u);
}

// The test writes no entries itself: these four come with the environment. The order matters for
// the indexes below, where the name with the DirectSound prefix belongs to the DirectSound
// renderer and the bare device name to the wave renderer.
TEST(DeviceEnumerator, InstallationListsTheAudioRenderers) {
    dshow::testing::Environment env;
    EXPECT_EQ(FriendlyNames(CLSID_AudioRendererCategory),
              (std::vector<std::wstring>{L"Default DirectSound Device", L"Default WaveOut Device",
                                         L"DirectSound: Virtual Audio Device", L"Virtual Audio Device"}));
    const auto monikers = Enumerate(CLSID_AudioRendererCategory);
    EXPECT_EQ(BagText(monikers[2].get(), L"CLSID"), com::GuidText(CLSID_DSoundRender));
    EXPECT_EQ(BagText(monikers[3].get(), L"CLSID"), com::GuidText(CLSID_AudioRender));
}

// ----- FilterData -----

TEST(FilterData, RoundTripAndDamagedValuesRefused) {
    const REGPINTYPES types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}, {&MEDIATYPE_Audio, &GUID_NULL}};
    const REGPINMEDIUM medium{kCategory, 1, 2};
    // The first pin fills every part of the record: two type pairs, a medium and a category. The
    // second has zero counts and null pointers, so the conversion must not follow a pointer whose
    // count is 0.
    const REGFILTERPINS2 pins[] = {{REG_PINFLAG_B_RENDERER, 1, 2, types, 1, &medium, &PIN_CATEGORY_CAPTURE},
                                   {REG_PINFLAG_B_OUTPUT, 1, 0, nullptr, 0, nullptr, nullptr}};
    // With version 2 the pins go into the second pair of count and pointer; the first pair stays 0
    // and null.
    const REGFILTER2 data{2, 0x600800, 0, nullptr, 2, pins};
    const auto record = dshow::detail::FromRegFilter2(data);
    ASSERT_TRUE(record);
    const auto bytes = dshow::detail::EncodeFilterData(*record);
    const auto back = dshow::detail::DecodeFilterData(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->merit, 0x600800u);
    ASSERT_EQ(back->pins.size(), 2u);
    EXPECT_EQ(back->pins[0].types[1], std::make_pair(MEDIATYPE_Audio, GUID_NULL));
    EXPECT_EQ(back->pins[0].category, PIN_CATEGORY_CAPTURE);
    EXPECT_EQ(back->pins[0].mediums[0].dw2, 2u);
    EXPECT_TRUE(back->pins[1].IsOutput());

    // Each case but the empty one is a copy of the good bytes with one thing changed, so a refusal
    // can be put down to that change. The text names the case when an expectation fails.
    struct Damage {
        const char* what;
        std::vector<BYTE> bytes;
    };
    std::vector<Damage> damages;
    damages.push_back({"truncated", std::vector<BYTE>(bytes.begin(), bytes.end() - 1)});
    damages.push_back({"trailing byte", bytes});
    // One extra byte is enough for a refusal: the decoder has to use up its input exactly, not
    // merely find enough of it.
    damages.back().bytes.push_back(0);
    damages.push_back({"other version", bytes});
    damages.back().bytes[0] = 3;
    damages.push_back({"pin count past the end", bytes});
    // Raises the pin count from 2 to 255 while the data keeps its length. The decoder has to check
    // the count against the bytes that are left instead of relying on it.
    damages.back().bytes[8] = 0xFF;
    damages.push_back({"type count past the end", bytes});
    // The header takes 12 bytes and the type count lies 8 bytes into the first pin, so this is
    // byte 20. The count of 2 becomes 255, far more types than the data holds.
    damages.back().bytes[12 + 8] = 0xFF;
    damages.push_back({"empty", {}});
    for (const Damage& d : damages) {
        EXPECT_FALSE(dshow::detail::DecodeFilterData(d.bytes)) << d.what;
    }
}

// ----- Registration -----

const REGPINTYPES kMpegIn{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM};
// GUID_NULL as a subtype stands for any subtype of the major type.
const REGPINTYPES kAnyOut{&MEDIATYPE_Video, &GUID_NULL};
// The two pins differ in direction, given by the second flag, and in type. The input type is the
// one the registration test later searches for.
REGFILTERPINS kProbePins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kMpegIn},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kAnyOut},
};
// The count of 2 has to match kProbePins. The merit of 0x400000 has to stay above
// MERIT_DO_NOT_USE, 0x200000, or MatchingFriendlyNames would filter the probe out.
const AMOVIESETUP_FILTER kProbeSetup{&kSomeFilter, L"Probe Splitter", 0x400000, 2, kProbePins};
// The two null entries are the create and init functions: this template can be registered, but no
// object can be made from it.
const CFactoryTemplate kProbeTemplates[] = {
    {L"Probe Splitter", &kSomeFilter, nullptr, nullptr, &kProbeSetup},
};

// An empty name reads the key's default value. A key that cannot be opened gives an empty
// optional, so callers can check for absence without opening the key themselves.
std::optional<std::wstring> ClassValue(const std::wstring& path, const std::wstring& name) {
    auto key = RegistryKey::Open(HKEY_CLASSES_ROOT, path);
    return key ? key->ReadString(name, 1024) : std::nullopt;
}

// Asks the mapper for filters with an input pin that takes the given type and returns their names
// in the mapper's order. Output types are left open, so a filter that merely produces the type
// does not count as a match.
std::vector<std::wstring> MatchingFriendlyNames(const GUID& major, const GUID& sub) {
    com::ComPtr<IFilterMapper2> mapper;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               mapper.ReceiveVoid()),
              S_OK);
    // Types are passed as a flat array of major and subtype pairs. The count given to the mapper
    // is in pairs, so these two GUIDs count as 1.
    const GUID types[] = {major, sub};
    com::ComPtr<IEnumMoniker> found;
    // Above MERIT_DO_NOT_USE: the system's catch-all filters stay out of the lists.
    EXPECT_EQ(mapper->EnumMatchingFilters(found.Receive(), 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, 1, types,
                                          nullptr, nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr),
              S_OK);
    std::vector<std::wstring> names;
    com::ComPtr<IMoniker> moniker;
    // The check on found lets a search that yields no enumerator end as an empty list.
    while (found && found->Next(1, moniker.Receive(), nullptr) == S_OK) {
        names.push_back(BagText(moniker.get(), L"FriendlyName"));
    }
    return names;
}

TEST(Registration, RoundTripWithRemovalOfAbsentKeys) {
    dshow::testing::Environment env;
    const std::wstring classKey = L"CLSID\\" + com::GuidText(kSomeFilter);
    ASSERT_EQ(dshow::RegisterTemplates(kProbeTemplates, 1, L"/opt/filters/probe.so", TRUE), S_OK);
    EXPECT_EQ(ClassValue(classKey, L""), L"Probe Splitter");
    EXPECT_EQ(ClassValue(classKey + L"\\InprocServer32", L""), L"/opt/filters/probe.so");
    EXPECT_EQ(ClassValue(classKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    // The setup data names no category, so the filter is filed under the general DirectShow filter
    // category, with its own class id as the key.
    auto entry = RegistryKey::Open(HKEY_CLASSES_ROOT,
                                   InstancePath(CLSID_LegacyAmFilterCategory, com::GuidText(kSomeFilter)));
    ASSERT_TRUE(entry);
    const auto data = dshow::detail::DecodeFilterData(*entry->ReadBinary(L"FilterData", 65536));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->merit, 0x400000u);
    EXPECT_EQ(data->pins.size(), 2u);

    const auto matches = MatchingFriendlyNames(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM);
    // Searches for the name instead of comparing whole lists, since other filters of the
    // environment may accept the same type.
    EXPECT_NE(std::find(matches.begin(), matches.end(), L"Probe Splitter"), matches.end());
    // Same major type but another subtype: the probe must not match on the major type alone.
    const auto others = MatchingFriendlyNames(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
    EXPECT_EQ(std::find(others.begin(), others.end(), L"Probe Splitter"), others.end());

    EXPECT_EQ(dshow::RegisterTemplates(kProbeTemplates, 1, L"", FALSE), S_OK);
    EXPECT_FALSE(RegistryKey::Open(HKEY_CLASSES_ROOT, classKey));
    EXPECT_FALSE(RegistryKey::Open(HKEY_CLASSES_ROOT,
                                   InstancePath(CLSID_LegacyAmFilterCategory, com::GuidText(kSomeFilter))));
    // Everything is already gone, and removal still succeeds. Unregistering can therefore be
    // repeated, or run after a registration that was only partly done.
    EXPECT_EQ(dshow::RegisterTemplates(kProbeTemplates, 1, L"", FALSE), S_OK);
}

TEST(Registration, ModuleRegistersItsOwnPath) {
    dshow::testing::Environment env;
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    const auto server = ClassValue(L"CLSID\\{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5A10}\\InprocServer32", L"");
    ASSERT_TRUE(server);
    // Looks for the name of the test binary only, so the directory and the file extension do not
    // matter.
    EXPECT_NE(server->find(L"dshow_tests"), std::wstring::npos);
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
    EXPECT_FALSE(ClassValue(L"CLSID\\{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5A10}", L""));
}

TEST(Mapper, MeritOrderAndRegisterUnregister) {
    dshow::testing::Environment env;
    com::ComPtr<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               mapper.ReceiveVoid()),
              S_OK);
    const REGPINTYPES lpcm{&MEDIATYPE_Audio, &MEDIASUBTYPE_DVD_LPCM_AUDIO};
    // Both filters share this one input pin description, so they match the same searches and only
    // their merits, 0x300000 and 0x700000, can decide their order.
    const REGFILTERPINS2 in{0, 1, 1, &lpcm, 0, nullptr, nullptr};
    const CLSID low = com::GuidLiteral("{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5B11}");
    const CLSID high = com::GuidLiteral("{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5B12}");
    const REGFILTER2 lowData{2, 0x300000, 0, nullptr, 1, &in};
    const REGFILTER2 highData{2, 0x700000, 0, nullptr, 1, &in};
    com::ComPtr<IMoniker> moniker;
    ASSERT_EQ(mapper->RegisterFilter(low, L"Low", moniker.Receive(), nullptr, nullptr, &lowData), S_OK);
    EXPECT_EQ(BagText(moniker.get(), L"FriendlyName"), L"Low");
    // Passes null for the moniker, which is optional. High is registered after Low but expected
    // before it, so the list is ordered by falling merit and not by time of registration.
    ASSERT_EQ(mapper->RegisterFilter(high, L"High", nullptr, nullptr, nullptr, &highData), S_OK);
    EXPECT_EQ(MatchingFriendlyNames(MEDIATYPE_Audio, MEDIASUBTYPE_DVD_LPCM_AUDIO),
              (std::vector<std::wstring>{L"High", L"Low"}));
    EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, high), S_OK);
    // Removing a filter that is no longer registered succeeds too.
    EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, high), S_OK);
    EXPECT_EQ(MatchingFriendlyNames(MEDIATYPE_Audio, MEDIASUBTYPE_DVD_LPCM_AUDIO),
              std::vector<std::wstring>{L"Low"});
    const REGFILTER2 badVersion{7, 0, 0, nullptr, 0, nullptr};
    EXPECT_EQ(mapper->RegisterFilter(low, L"Low", nullptr, nullptr, nullptr, &badVersion), E_INVALIDARG);
    // The instance name becomes a single key below Instance. A backslash in it would open a
    // further key level, so the name is refused although the filter data is good.
    EXPECT_EQ(mapper->RegisterFilter(low, L"Low", nullptr, nullptr, L"a\\b", &lowData), E_INVALIDARG);
}

TEST(Mapper, RegisteredDecoderObjectsMatchByTypeUntilUnregistered) {
    dshow::testing::Environment env;
    const CLSID object = com::GuidLiteral("{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5B21}");
    const CLSID damaged = com::GuidLiteral("{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5B22}");
    const DMO_PARTIAL_MEDIATYPE in[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3}};
    const DMO_PARTIAL_MEDIATYPE out[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
    ASSERT_EQ(DMORegister(L"Probe Decoder", object, DMOCATEGORY_AUDIO_DECODER, 0, 1, in, 1, out), S_OK);
    EXPECT_EQ(MatchingFriendlyNames(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3),
              std::vector<std::wstring>{L"Probe Decoder"});
    // PCM is only the decoder's output type. Finding the decoder here would mean that the mapper
    // had searched the wrong list.
    const auto pcm = MatchingFriendlyNames(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    EXPECT_EQ(std::find(pcm.begin(), pcm.end(), L"Probe Decoder"), pcm.end());
    EXPECT_EQ(DMORegister(nullptr, object, DMOCATEGORY_AUDIO_DECODER, 0, 1, in, 1, out), E_POINTER);

    // A type list another program wrote with a torn length is skipped, not read past its end.
    ASSERT_EQ(DMORegister(L"Damaged", damaged, DMOCATEGORY_AUDIO_DECODER, 0, 1, in, 1, out), S_OK);
    auto key = RegistryKey::Open(HKEY_CLASSES_ROOT, L"DirectShow\\MediaObjects\\" + com::GuidText(damaged));
    ASSERT_TRUE(key);
    // A record is two GUIDs, 32 bytes, so this value of 37 bytes holds one whole record and 5
    // bytes of another. The object was registered with the same input type as the probe decoder,
    // so it would have matched before this write.
    ASSERT_TRUE(key->WriteBinary(L"InputTypes", std::vector<BYTE>(sizeof(DMO_PARTIAL_MEDIATYPE) + 5, 0)));
    EXPECT_EQ(MatchingFriendlyNames(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3),
              std::vector<std::wstring>{L"Probe Decoder"});

    // Listed in two categories, the object's entry stays until the last goes.
    ASSERT_EQ(DMORegister(L"Probe Decoder", object, DMOCATEGORY_AUDIO_EFFECT, 0, 1, in, 1, out), S_OK);
    EXPECT_EQ(DMOUnregister(object, DMOCATEGORY_AUDIO_DECODER), S_OK);
    // The object is still listed as an audio effect, but that category does not make the mapper
    // offer it as a decoder.
    EXPECT_TRUE(MatchingFriendlyNames(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3).empty());
    const std::wstring entry = L"DirectShow\\MediaObjects\\" + com::GuidText(object);
    EXPECT_EQ(ClassValue(entry, L""), L"Probe Decoder");
    EXPECT_EQ(DMOUnregister(object, DMOCATEGORY_AUDIO_EFFECT), S_OK);
    EXPECT_FALSE(RegistryKey::Open(HKEY_CLASSES_ROOT, entry));
    EXPECT_EQ(DMOUnregister(object, DMOCATEGORY_AUDIO_EFFECT), S_OK);
    EXPECT_EQ(DMOUnregister(damaged, DMOCATEGORY_AUDIO_DECODER), S_OK);
}

// ----- FindInterface -----

class ProbeFilter;

// A pin that answers the marker when asked to and reports a pin category.
template <typename Base>
class ProbePin final : public Base, public ITestMarker, public IKsPropertySet {
  public:
    // Defined further down, after ProbeFilter: passing the filter to the base pin needs the
    // conversion to CBaseFilter, which the forward declaration cannot provide.
    ProbePin(ProbeFilter* filter, CCritSec* lock, const wchar_t* name, GUID category, GUID major,
             bool answers);

    // The pin base and both added interfaces each bring their own IUnknown methods. These three
    // overrides serve all of them and pass every call to the owner, so identity and reference
    // count stay the same whichever interface a caller holds.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return this->GetOwner()->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return this->GetOwner()->AddRef(); }
    ULONG Release() override { return this->GetOwner()->Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // Refusing the marker here is how a test case takes a pin out of the search; the interface
        // is implemented either way.
        if (iid == IID_ITestMarker && answers_) {
            return GetInterface(static_cast<ITestMarker*>(this), object);
        }
        // A pin without a category does not offer the property set at all, so a category search
        // sees it as a pin that reports none.
        if (iid == IID_IKsPropertySet && category_ != GUID_NULL) {
            return GetInterface(static_cast<IKsPropertySet*>(this), object);
        }
        return Base::NonDelegatingQueryInterface(iid, object);
    }
    const wchar_t* Where() override { return this->Name(); }
    HRESULT Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_PROP_SET_UNSUPPORTED; }
    HRESULT Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) override {
        // The length is checked before the category is written, so a buffer smaller than a GUID is
        // left untouched.
        if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY || length < sizeof(GUID)) {
            return E_PROP_ID_UNSUPPORTED;
        }
        *static_cast<GUID*>(data) = category_;
        *returned = sizeof(GUID);
        return S_OK;
    }
    HRESULT QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }

    // Accepts every type, so whether two probes connect depends on the output pin having a type to
    // offer.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        // An output pin offers exactly one type, at position 0. A pin with a null major type, as
        // every probe input has, offers none.
        if (position != 0 || major_ == GUID_NULL) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *mt = dshow::testing::SimpleType(major_, GUID_NULL);
        return S_OK;
    }
    // Carries no override because the template is built on both pin kinds: on OutPin it overrides
    // the virtual method, while InPin has none to override and the keyword would not compile.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
        // One buffer of 16 bytes with alignment 1 and no prefix. The tests only connect pins and
        // stream nothing, so the allocator just has to accept the request.
        ALLOCATOR_PROPERTIES wanted{1, 16, 1, 0};
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(&wanted, &actual);
    }

  private:
    GUID category_;
    GUID major_;
    bool answers_;
};

// Gives the output pin base the constructor that ProbePin calls for either kind: filter, lock and
// name.
class OutPin : public CBaseOutputPin {
  public:
    OutPin(CBaseFilter* f, CCritSec* lock, const wchar_t* name)
        : CBaseOutputPin(L"probe out", f, lock, nullptr, name) {}
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
        ALLOCATOR_PROPERTIES wanted{1, 16, 1, 0};
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(&wanted, &actual);
    }
};
class InPin : public CBaseInputPin {
  public:
    InPin(CBaseFilter* f, CCritSec* lock, const wchar_t* name)
        : CBaseInputPin(L"probe in", f, lock, nullptr, name) {}
};

// A filter whose pins are added by the test. Pin order is the order of adding, and the capture
// builder's search depends on it when several pins share a category.
class ProbeFilter final : public dshow::testing::KitFilter, public ITestMarker {
  public:
    ProbeFilter(const wchar_t* name, bool answers)
        : KitFilter(name, GUID_NULL), name_(name), answers_(answers) {}
    ~ProbeFilter() override = default;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_ITestMarker && answers_) {
            return GetInterface(static_cast<ITestMarker*>(this), object);
        }
        return KitFilter::NonDelegatingQueryInterface(iid, object);
    }
    const wchar_t* Where() override { return name_.c_str(); }
    int GetPinCount() override { return static_cast<int>(pins_.size()); }
    // Returns null for an index outside the list, negative ones included. The pointer carries no
    // reference of its own; the filter keeps ownership.
    CBasePin* GetPin(int n) override { return n >= 0 && n < GetPinCount() ? pins_[n].get() : nullptr; }

    // The pin shares the filter's lock. Its category decides what a category search sees, and its
    // major type is the one type it offers when connecting.
    void AddOutput(const wchar_t* name, GUID category, GUID major, bool answers) {
        pins_.push_back(std::make_unique<ProbePin<OutPin>>(this, &m_lock, name, category, major, answers));
    }
    void AddInput(const wchar_t* name, bool answers) {
        pins_.push_back(
            std::make_unique<ProbePin<InPin>>(this, &m_lock, name, GUID_NULL, GUID_NULL, answers));
    }
    // Finds a pin by exact name, or returns null. As with GetPin, no reference is added.
    IPin* Pin(const wchar_t* name) {
        for (auto& pin : pins_) {
            if (std::wstring(pin->Name()) == name) {
                return pin.get();
            }
        }
        return nullptr;
    }

  private:
    std::wstring name_;
    bool answers_;
    // The filter owns its pins. They are destroyed before the base class part that holds m_lock,
    // so the lock they point to still exists when they go.
    std::vector<std::unique_ptr<CBasePin>> pins_;
};

template <typename Base>
ProbePin<Base>::ProbePin(ProbeFilter* filter, CCritSec* lock, const wchar_t* name, GUID category, GUID major,
                         bool answers)
    : Base(filter, lock, name), category_(category), major_(major), answers_(answers) {}

// One row of the lookup table. Names select both who answers and who is expected, so filters and
// pins share one set of names and each must be unique: Capture is the pin, Capture Filter the
// filter.
struct FindCase {
    const char* name;
    const GUID* category;
    const GUID* type;
    std::set<std::wstring> answering;  // filters and pins that offer the marker
    // E_FAIL means that no pin has the requested category, even if the filter itself would answer.
    // E_NOINTERFACE means that the search ran and nobody on its way offered the marker.
    HRESULT result;
    // Null when the lookup is expected to leave the output pointer empty.
    const wchar_t* found;
};

// Found by the test library through the argument's namespace; failure messages then show the case
// name instead of the raw bytes of the struct.
void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

class FindInterfaceTest : public ::testing::TestWithParam<FindCase> {};

// TV Audio -> Crossbar -> Capture Filter (pins Capture, Preview, Audio Out) -> Renderer (from Capture)
TEST_P(FindInterfaceTest, FindsTheFirstAnswerInSearchOrder) {
    const FindCase& c = GetParam();
    dshow::testing::Environment env;
    auto answers = [&](const wchar_t* name) { return c.answering.count(name) > 0; };
    auto make = [&](const wchar_t* name) {
        auto* f = new ProbeFilter(name, answers(name));
        // A new filter starts with a count of zero. This adds the one reference that Attach takes
        // over without adding another.
        f->NonDelegatingAddRef();
        return com::ComPtr<ProbeFilter>::Attach(f);
    };
    auto tvAudio = make(L"TV Audio");
    tvAudio->AddOutput(L"TVAudio Out", GUID_NULL, MEDIATYPE_Audio, answers(L"TVAudio Out"));
    auto crossbar = make(L"Crossbar");
    crossbar->AddInput(L"Audio Tuner In", answers(L"Audio Tuner In"));
    crossbar->AddOutput(L"Video Decoder Out", GUID_NULL, MEDIATYPE_Video, answers(L"Video Decoder Out"));
    auto capture = make(L"Capture Filter");
    capture->AddInput(L"Analog Video In", answers(L"Analog Video In"));
    // Added before Audio Out, which has the same category. A search for the capture category
    // without a type therefore stops at this pin, and only the audio major type leads to the other
    // one.
    capture->AddOutput(L"Capture", PIN_CATEGORY_CAPTURE, MEDIATYPE_Video, answers(L"Capture"));
    capture->AddOutput(L"Preview", PIN_CATEGORY_PREVIEW, MEDIATYPE_Video, answers(L"Preview"));
    capture->AddOutput(L"Audio Out", PIN_CATEGORY_CAPTURE, MEDIATYPE_Audio, answers(L"Audio Out"));
    auto renderer = make(L"Renderer");
    renderer->AddInput(L"In", answers(L"In"));

    auto graph = env.NewGraph();
    for (auto* f : {tvAudio.get(), crossbar.get(), capture.get(), renderer.get()}) {
        ASSERT_EQ(graph->AddFilter(f, f->Where()), S_OK);
    }
    // The null type lets the pins agree on the single type the output offers. Preview and Audio
    // Out stay unconnected, so a search by category also has to find pins that lead nowhere.
    ASSERT_EQ(graph->ConnectDirect(tvAudio->Pin(L"TVAudio Out"), crossbar->Pin(L"Audio Tuner In"), nullptr),
              S_OK);
    ASSERT_EQ(
        graph->ConnectDirect(crossbar->Pin(L"Video Decoder Out"), capture->Pin(L"Analog Video In"), nullptr),
        S_OK);
    ASSERT_EQ(graph->ConnectDirect(capture->Pin(L"Capture"), renderer->Pin(L"In"), nullptr), S_OK);

    com::ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICaptureGraphBuilder2, builder.ReceiveVoid()),
              S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    com::ComPtr<ITestMarker> marker;
    EXPECT_EQ(
        builder->FindInterface(c.category, c.type, capture.get(), IID_ITestMarker, marker.ReceiveVoid()),
        c.result);
    if (c.found) {
        ASSERT_TRUE(marker);
        EXPECT_EQ(std::wstring(marker->Where()), c.found);
    } else {
        EXPECT_FALSE(marker);
    }
    marker.Reset();
    graph.Reset();
}

// The rows fix the search order. With a category, the first matching pin is asked, then the
// capture filter, then the objects upstream, and never those downstream. Without one, it is the
// filter, then upstream, then downstream. The two LOOK values skip the filter and go one way only.
// On the way up a pin comes before its filter: when Video Decoder Out and Crossbar both answer,
// the pin is found.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindInterfaceTest,
    ::testing::Values(
        FindCase{"CapturePinFirst",
                 &PIN_CATEGORY_CAPTURE,
                 &MEDIATYPE_Video,
                 {L"Capture", L"Capture Filter"},
                 S_OK,
                 L"Capture"},
        FindCase{"FilterAfterPin",
                 &PIN_CATEGORY_PREVIEW,
                 &MEDIATYPE_Video,
                 {L"Capture Filter", L"Capture"},
                 S_OK,
                 L"Capture Filter"},
        FindCase{"MajorTypePicksThePin",
                 &PIN_CATEGORY_CAPTURE,
                 &MEDIATYPE_Audio,
                 {L"Audio Out", L"Capture Filter"},
                 S_OK,
                 L"Audio Out"},
        FindCase{"NoTypeTakesTheFirstOfTheCategory",
                 &PIN_CATEGORY_CAPTURE,
                 nullptr,
                 {L"Capture", L"Audio Out"},
                 S_OK,
                 L"Capture"},
        FindCase{"OnlyTheFirstPinOfTheCategoryIsAsked",
                 &PIN_CATEGORY_CAPTURE,
                 nullptr,
                 {L"Audio Out"},
                 E_NOINTERFACE,
                 nullptr},
        FindCase{"UpstreamPastTheCrossbar",
                 &PIN_CATEGORY_CAPTURE,
                 &MEDIATYPE_Video,
                 {L"TV Audio"},
                 S_OK,
                 L"TV Audio"},
        FindCase{"CategoryNeverLooksDownstream",
                 &PIN_CATEGORY_CAPTURE,
                 &MEDIATYPE_Video,
                 {L"Renderer"},
                 E_NOINTERFACE,
                 nullptr},
        FindCase{"MissingCategory", &PIN_CATEGORY_VBI, nullptr, {L"Capture Filter"}, E_FAIL, nullptr},
        FindCase{"UpstreamOnlySkipsTheFilter",
                 &LOOK_UPSTREAM_ONLY,
                 nullptr,
                 {L"Capture Filter", L"Crossbar"},
                 S_OK,
                 L"Crossbar"},
        FindCase{"UpstreamOnlyAsksThePinsOnTheWay",
                 &LOOK_UPSTREAM_ONLY,
                 nullptr,
                 {L"Video Decoder Out", L"Crossbar"},
                 S_OK,
                 L"Video Decoder Out"},
        FindCase{"DownstreamOnly",
                 &LOOK_DOWNSTREAM_ONLY,
                 nullptr,
                 {L"Capture Filter", L"Renderer"},
                 S_OK,
                 L"Renderer"},
        FindCase{"NoCategoryFilterFirst",
                 nullptr,
                 nullptr,
                 {L"Capture Filter", L"TV Audio", L"Renderer"},
                 S_OK,
                 L"Capture Filter"},
        FindCase{"NoCategoryUpstreamBeforeDownstream",
                 nullptr,
                 nullptr,
                 {L"TV Audio", L"Renderer"},
                 S_OK,
                 L"TV Audio"},
        FindCase{"NoCategoryDownstream", nullptr, nullptr, {L"Renderer"}, S_OK, L"Renderer"},
        FindCase{"NothingAnswers", nullptr, nullptr, {}, E_NOINTERFACE, nullptr}),
    [](const ::testing::TestParamInfo<FindCase>& row) { return std::string(row.param.name); });

TEST(CaptureGraphBuilder, UnofferedCallsAndNullFilter) {
    dshow::testing::Environment env;
    com::ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICaptureGraphBuilder2, builder.ReceiveVoid()),
              S_OK);
    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(builder->AllocCapFile(L"x", 10), E_NOTIMPL);
    IPin* pin = nullptr;
    EXPECT_EQ(builder->FindPin(nullptr, PINDIR_INPUT, nullptr, nullptr, FALSE, 0, &pin), E_NOTIMPL);
    void* object = nullptr;
    // The null filter is reported before any graph is needed, since none has been set on this
    // builder.
    EXPECT_EQ(builder->FindInterface(nullptr, nullptr, nullptr, IID_IUnknown, &object), E_POINTER);
    com::ComPtr<IGraphBuilder> graph;
    // SetFiltergraph was never called, so the graph returned here is one the builder supplies
    // itself.
    EXPECT_EQ(builder->GetFiltergraph(graph.Receive()), S_OK);
    EXPECT_TRUE(graph);
}

}  // namespace

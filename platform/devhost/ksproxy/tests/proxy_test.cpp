// The proxy over the device host's door, with the framework's sample driver in process: the filter and its
// pins as the graph sees them, the property interfaces, pages and interface handlers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/clock_threads.h"
#include "platform/com/object_base.h"
#include "platform/devhost/ksproxy/channel_plans.h"
#include "platform/devhost/ksproxy/device_controls.h"
#include "platform/devhost/ksproxy/ks_object.h"
#include "platform/devhost/ksproxy/module.h"
#include "platform/devhost/ksproxy/pin_info.h"
#include "platform/devhost/ksproxy/proxy_filter.h"
#include "platform/devhost/setupapi/testing/probe.h"
#include "platform/devhost/setupapi/testing/test_host.h"
#include "platform/devhost/setupapi/user_side.h"
#include "platform/dshow/system/registry_key.h"
#include "platform/dshow/testing/kit.h"
#include "platform/win32/text.h"

namespace ksproxy {

// Among the classes here only LevelHandler implements this interface, so a filter that answers it
// must have created and aggregated the registered handler.
struct COM_INTERFACE(ITestLevel, IUnknown, "{7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F}") {
    virtual HRESULT Level(LONG* level) = 0;
};

namespace {

using dshow::detail::RegistryKey;

// The sample driver's names.
constexpr GUID kVendorSet = com::GuidLiteral("{5A3B0100-7C21-4E5D-9A10-3C44216E8001}");
// Plays two parts: it is the major type of the streaming pins, and it stands in wherever a test
// needs an id that the filter does not answer as a property set or an interface.
constexpr GUID kStreamFormat = com::GuidLiteral("{5A3B0300-7C21-4E5D-9A10-3C44216E8001}");
constexpr GUID KSCATEGORY_AUDIO = com::GuidLiteral("{6994AD04-93EF-11D0-A3CC-00A0C9223196}");
// Property ids within kVendorSet. The level is a LONG that can be read and written, the name is a
// text whose size must be asked for, the partial one needs instance bytes after the property
// header, and the trigger can only be set.
constexpr DWORD kLevel = 0;
constexpr DWORD kName = 1;
constexpr DWORD kPartial = 2;
constexpr DWORD kTrigger = 3;

// Parent of the MediaCategories, MediaSets and MediaInterfaces keys that the tests fill in.
const std::wstring kControl = L"System\\CurrentControlSet\\Control\\";

// The registry entries are keyed by the text form of a GUID, so the tests build their paths with
// this.
std::wstring KeyName(const GUID& guid) {
    return win32::detail::WideFromUtf8(base::FormatGuid(guid));
}

// QueryPinInfo hands out the owning filter with a reference. It has to be released here, or the
// filter would outlive the test that asked for a name.
std::wstring PinName(IPin* pin) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter) {
        info.pFilter->Release();
    }
    return info.achName;
}

// Gives each test a fresh host with one card, plus helpers to bind the capture filter and list its
// pins. Tests that need a graph take it from environment_.
class ProxyTest : public ::testing::Test {
  protected:
    // The card is added only after the host is known to have loaded. A fatal failure here makes
    // the framework skip the test body, so the tests can rely on card_ being valid.
    void SetUp() override {
        RegisterProxyClasses();
        ASSERT_TRUE(host_.Loaded());
        card_ = host_.AddCard();
        ASSERT_NE(card_, 0u);
        devhost::InstallUserSide();
    }

    // The capture filter bound from its device moniker, as a graph builder finds it.
    com::ComPtr<IBaseFilter> BindCapture() {
        const auto monikers = devhost::testing::Monikers(AM_KSCATEGORY_CAPTURE);
        com::ComPtr<IBaseFilter> filter;
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded by hand and an empty pointer returned. Callers must check the pointer before
        // they use it.
        if (monikers.empty()) {
            ADD_FAILURE() << "no capture filter listed";
            return filter;
        }
        EXPECT_EQ(monikers[0].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.ReceiveVoid()),
                  S_OK);
        return filter;
    }

    std::vector<com::ComPtr<IPin>> Pins(IBaseFilter* filter) {
        std::vector<com::ComPtr<IPin>> pins;
        com::ComPtr<IEnumPins> list;
        EXPECT_EQ(filter->EnumPins(list.Receive()), S_OK);
        com::ComPtr<IPin> pin;
        // Next answers S_OK only when it delivered the one pin asked for, so S_FALSE at the end
        // stops the loop. The test of list covers an EnumPins that failed, which the EXPECT above
        // only records.
        while (list && list->Next(1, pin.Receive(), nullptr) == S_OK) {
            pins.push_back(pin);
        }
        return pins;
    }

    // Declared before host_, so it is built first and destroyed last. The filters and graphs a
    // test holds in local variables are released before either member goes.
    dshow::testing::Environment environment_;
    devhost::testing::TestHost host_;
    // Zero means no card; SetUp refuses to go on with it.
    devhost::DevInst card_ = 0;
};

TEST_F(ProxyTest, PinsComeInDescriptorOrderWithNamesCategoriesAndTypes) {
    // An installation's name of a category under the media categories names the pins of that category.
    auto named = RegistryKey::Create(HKEY_LOCAL_MACHINE,
                                     kControl + L"MediaCategories\\" + KeyName(PIN_CATEGORY_ANALOGVIDEOIN));
    // The name is written before the filter is bound, so it is in place at whatever point the
    // proxy looks it up.
    ASSERT_TRUE(named && named->WriteString(L"Name", L"Analog Video In"));

    auto filter = BindCapture();
    ASSERT_TRUE(filter);
    const auto pins = Pins(filter.get());
    ASSERT_EQ(pins.size(), 6u);
    struct Row {
        PIN_DIRECTION direction;
        const wchar_t* name;
        std::optional<GUID> category;
    };
    // Pins without a name of their own are numbered per direction, and named pins take no number.
    // The pin at index 2 is therefore Output 1 although Capture is an output before it, and index
    // 4 is Input 1 although index 1 is an input. The audio pin shows that a category alone gives
    // no name.
    const Row rows[] = {
        {PINDIR_OUTPUT, L"Capture", PIN_CATEGORY_CAPTURE},
        {PINDIR_INPUT, L"Analog Video In", PIN_CATEGORY_ANALOGVIDEOIN},
        {PINDIR_OUTPUT, L"Output 1", KSCATEGORY_AUDIO},
        {PINDIR_OUTPUT, L"Output 2", std::nullopt},
        {PINDIR_INPUT, L"Input 1", std::nullopt},
        {PINDIR_OUTPUT, L"Output 3", std::nullopt},
    };
    for (std::size_t i = 0; i < pins.size(); ++i) {
        SCOPED_TRACE(i);
        PIN_DIRECTION direction{};
        EXPECT_EQ(pins[i]->QueryDirection(&direction), S_OK);
        EXPECT_EQ(direction, rows[i].direction);
        EXPECT_EQ(PinName(pins[i].get()), rows[i].name);
        com::ComPtr<IKsPropertySet> set;
        ASSERT_EQ(pins[i]->QueryInterface(IID_IKsPropertySet, set.ReceiveVoid()), S_OK);
        GUID category{};
        DWORD returned = 0;
        const HRESULT hr = set->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                                    sizeof category, &returned);
        if (rows[i].category) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(returned, sizeof(GUID));
            EXPECT_EQ(category, *rows[i].category);
        } else {
            // A pin without a category still has the property set; it is the single property that
            // is reported as unsupported, not the set.
            EXPECT_EQ(hr, E_PROP_ID_UNSUPPORTED);
        }
    }

    // The video output offers its two ranges: YUY2 with a video info header, UYVY with the second kind; then
    // RGB at the same size for each (the driver's pin stays YUV and the proxy converts).
    com::ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pins[0]->EnumMediaTypes(types.Receive()), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    std::vector<std::pair<GUID, GUID>> offered;
    while (types->Next(1, &type, nullptr) == S_OK) {
        // Subtype and format type are collected as pairs and compared as a whole list later, so a
        // wrong order, a missing offer or an extra one fails the test.
        offered.emplace_back(type->subtype, type->formattype);
        if (const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(*type)) {
            EXPECT_EQ(bitmap->biWidth, 720);
            EXPECT_EQ(bitmap->biHeight, 480);
        } else {
            ADD_FAILURE() << "no picture header";
        }
        // The enumerator allocates the type and its format block for the caller, who must free
        // both on each turn.
        DeleteMediaType(type);
    }
    std::vector<std::pair<GUID, GUID>> expected{{MEDIASUBTYPE_YUY2, FORMAT_VideoInfo},
                                                {MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2}};
    // Ten entries result: the two YUV ranges, then four RGB types for the first range and the same
    // four for the second. The RGB types carry the plain video info header even where their range
    // uses the second kind, because RgbTypeLike builds only that one.
    for (int range = 0; range < 2; ++range) {
        for (const GUID& rgb :
             {MEDIASUBTYPE_RGB555, MEDIASUBTYPE_RGB565, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32}) {
            expected.emplace_back(rgb, FORMAT_VideoInfo);
        }
    }
    EXPECT_EQ(offered, expected);
    // A streaming pin's range without a format block.
    ASSERT_EQ(pins[3]->EnumMediaTypes(types.Receive()), S_OK);
    // Only the first type is looked at. The enumerator pointer is reused from the video pin, so
    // this pin's list replaces the earlier one.
    ASSERT_EQ(types->Next(1, &type, nullptr), S_OK);
    EXPECT_EQ(type->majortype, kStreamFormat);
    EXPECT_EQ(type->cbFormat, 0u);
    DeleteMediaType(type);
    CMediaType stream(&kStreamFormat);
    EXPECT_EQ(pins[3]->QueryAccept(&stream), S_OK);
    CMediaType video(&MEDIATYPE_Video);
    // A refused type is answered with S_FALSE, which SUCCEEDED would take for a yes; the exact
    // value has to be compared.
    EXPECT_EQ(pins[3]->QueryAccept(&video), S_FALSE);
}

TEST_F(ProxyTest, PropertySetGetsSetsAndAsksSupport) {
    auto filter = BindCapture();
    ASSERT_TRUE(filter);
    com::ComPtr<IKsPropertySet> set;
    ASSERT_EQ(filter->QueryInterface(IID_IKsPropertySet, set.ReceiveVoid()), S_OK);

    LONG level = 0;
    DWORD returned = 0;
    EXPECT_EQ(set->Get(kVendorSet, kLevel, nullptr, 0, &level, sizeof level, &returned), S_OK);
    EXPECT_EQ(level, 20);
    EXPECT_EQ(returned, sizeof level);
    // Continues from the initial level of 20: 30 is accepted, 15 is refused, and the read that
    // follows must still give 30, which shows that the refused write changed nothing.
    level = 30;
    EXPECT_EQ(set->Set(kVendorSet, kLevel, nullptr, 0, &level, sizeof level), S_OK);
    level = 15;  // off the driver's steps
    EXPECT_EQ(set->Set(kVendorSet, kLevel, nullptr, 0, &level, sizeof level), E_INVALIDARG);
    EXPECT_EQ(set->Get(kVendorSet, kLevel, nullptr, 0, &level, sizeof level, &returned), S_OK);
    EXPECT_EQ(level, 30);

    // The caller's instance bytes follow the KSPROPERTY: a request that needs them fails without them.
    std::uint32_t record[4] = {1, 2, 3, 4};
    const std::uint32_t instance = 9;
    EXPECT_EQ(set->Get(kVendorSet, kPartial, nullptr, 0, record, sizeof record, &returned),
              HRESULT_FROM_WIN32(ERROR_INVALID_USER_BUFFER));
    EXPECT_EQ(set->Get(kVendorSet, kPartial, const_cast<std::uint32_t*>(&instance), sizeof instance, record,
                       sizeof record, &returned),
              S_OK);
    // The record started with 1 in this place, so the new value proves that the driver's data
    // reached the caller's buffer.
    EXPECT_EQ(record[0], 0xA5A5A5A5u);

    // A text of any length: its size first.
    char name[64] = {};
    // A read without a buffer fails with ERROR_MORE_DATA but still reports the size needed. For
    // this text it is 15: fourteen characters and the terminating zero, which sizeof counts as
    // well.
    EXPECT_EQ(set->Get(kVendorSet, kName, nullptr, 0, nullptr, 0, &returned),
              HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(returned, sizeof "Sample capture");
    EXPECT_EQ(set->Get(kVendorSet, kName, nullptr, 0, name, sizeof name, &returned), S_OK);
    EXPECT_STREQ(name, "Sample capture");

    struct SupportRow {
        GUID set;
        DWORD id;
        HRESULT result;
        DWORD support;
    };
    const SupportRow rows[] = {
        {kVendorSet, kLevel, S_OK, KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET},
        {kVendorSet, kTrigger, S_OK, KSPROPERTY_SUPPORT_SET},
        {kVendorSet, 77, E_PROP_ID_UNSUPPORTED, 0},
        {kStreamFormat, 0, E_PROP_SET_UNSUPPORTED, 0},
    };
    for (const SupportRow& row : rows) {
        SCOPED_TRACE(row.id);
        // Starts as a value that no row expects, so the rows with support 0 prove that the proxy
        // clears the output when it answers an error.
        DWORD support = 0xFF;
        EXPECT_EQ(set->QuerySupported(row.set, row.id, &support), row.result);
        EXPECT_EQ(support, row.support);
    }
}

TEST_F(ProxyTest, ControlSendsOneRequestAndServesNoMethodsOrEvents) {
    auto filter = BindCapture();
    ASSERT_TRUE(filter);
    com::ComPtr<IKsControl> control;
    ASSERT_EQ(filter->QueryInterface(IID_IKsControl, control.ReceiveVoid()), S_OK);
    // Unlike IKsPropertySet, this interface takes the request header from the caller, flags
    // included, so the test fills in the KSPROPERTY itself.
    KSPROPERTY property{kVendorSet, kLevel, KSPROPERTY_TYPE_GET};
    LONG level = 0;
    ULONG returned = 0;
    EXPECT_EQ(control->KsProperty(&property, sizeof property, &level, sizeof level, &returned), S_OK);
    EXPECT_EQ(level, 20);
    EXPECT_EQ(returned, sizeof level);
    // The property record is passed again only to have a valid pointer and length; the answer must
    // be E_NOTIMPL for methods and for events.
    EXPECT_EQ(control->KsMethod(&property, sizeof property, nullptr, 0, &returned), E_NOTIMPL);
    EXPECT_EQ(control->KsEvent(&property, sizeof property, nullptr, 0, &returned), E_NOTIMPL);

    com::ComPtr<IKsObject> object;
    ASSERT_EQ(filter->QueryInterface(IID_IKsObject, object.ReceiveVoid()), S_OK);
    EXPECT_NE(object->KsGetObjectHandle(), nullptr);
}

// Three entries are registered and one may come back. The first is a page under a set that the
// filter answers, the second is a key whose name is no GUID, and the third is a valid page under a
// set that the filter does not answer.
TEST_F(ProxyTest, PagesAreThoseRegisteredForTheSetsTheFilterAnswers) {
    constexpr GUID kPage = com::GuidLiteral("{0E3BA04E-6198-4F94-A4AC-40806677BD13}");
    constexpr GUID kOtherPage = com::GuidLiteral("{AFF23ADB-91FE-4376-B779-18D47F6B796F}");
    const std::wstring sets = kControl + L"MediaSets\\";
    ASSERT_TRUE(RegistryKey::Create(HKEY_LOCAL_MACHINE,
                                    sets + KeyName(kVendorSet) + L"\\PropertyPages\\" + KeyName(kPage)));
    ASSERT_TRUE(
        RegistryKey::Create(HKEY_LOCAL_MACHINE, sets + KeyName(kVendorSet) + L"\\PropertyPages\\not a page"));
    ASSERT_TRUE(RegistryKey::Create(
        HKEY_LOCAL_MACHINE, sets + KeyName(kStreamFormat) + L"\\PropertyPages\\" + KeyName(kOtherPage)));
    // The filter is bound after the keys exist, so the list does not depend on when the proxy
    // reads them.
    auto filter = BindCapture();
    ASSERT_TRUE(filter);
    com::ComPtr<ISpecifyPropertyPages> specify;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, specify.ReceiveVoid()), S_OK);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_EQ(pages.pElems[0], kPage);
    // GetPages allocates the array with the COM task allocator and leaves it to the caller to
    // free.
    CoTaskMemFree(pages.pElems);
}

// A handler of the kind the property-page server registers: aggregated, it keeps the filter's
// IKsPropertySet without a reference and reads the driver through it.
constexpr CLSID kHandlerClass = com::GuidLiteral("{7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E60}");

// Kept outside the handler because the test reads it after the handler is gone. The last result
// starts as E_FAIL, so S_OK can only come from a destructor that ran and read the level
// successfully.
struct HandlerLog {
    int created = 0;
    int destroyed = 0;
    HRESULT lastReadInDestructor = E_FAIL;
};
// Global to the process and not reset by the fixture, so a test that uses it must clear it first.
HandlerLog gHandlers;

// As an aggregated object it has two sets of IUnknown methods. Those of DECLARE_IUNKNOWN forward
// to the outer filter, while the non-delegating ones govern the handler's own lifetime and are
// what its owner holds.
class LevelHandler final : public CUnknown, public ITestLevel {
  public:
    LevelHandler(LPUNKNOWN outer, IKsPropertySet* set) : CUnknown(L"level handler", outer), set_(set) {
        ++gHandlers.created;
    }
    // Reads the level one last time through the bare pointer. This works only if the owner lets
    // its handlers go while its property set can still answer, and the recorded result lets the
    // test check that order.
    ~LevelHandler() override {
        LONG level = 0;
        gHandlers.lastReadInDestructor = Level(&level);
        ++gHandlers.destroyed;
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // GetInterface also adds a reference, and through the delegating AddRef that reference
        // counts on the outer filter, not on the handler.
        if (iid == IID_ITestLevel) {
            return GetInterface(static_cast<ITestLevel*>(this), object);
        }
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT Level(LONG* level) override {
        DWORD returned = 0;
        return set_->Get(kVendorSet, kLevel, nullptr, 0, level, sizeof *level, &returned);
    }

  private:
    // A counted reference would form a cycle: the filter owns the handler and the handler would
    // keep the filter, so neither would ever be destroyed.
    IKsPropertySet* set_;  // the filter's, held without a reference
};

class LevelHandlerFactory final : public com::ObjectBase<LevelHandlerFactory, IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        // The handler reads through its owner's property set, so it cannot exist without an owner.
        if (!outer) {
            return VFW_E_NEED_OWNER;
        }
        IKsPropertySet* set = nullptr;
        if (const HRESULT hr = outer->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&set));
            FAILED(hr)) {
            return hr;
        }
        auto* handler = new LevelHandler(outer, set);
        // Gives back the reference that QueryInterface added. The pointer stays usable afterwards
        // because the outer object owns the handler and lives longer.
        set->Release();
        // A new CUnknown starts with a count of zero. This temporary reference carries the handler
        // through the query; after the release it lives on if the query took a reference and is
        // deleted if the query failed.
        handler->NonDelegatingAddRef();
        const HRESULT hr = handler->NonDelegatingQueryInterface(iid, object);
        handler->NonDelegatingRelease();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST_F(ProxyTest, RegisteredHandlerIsAggregatedOncePerFilterAndGoesFirst) {
    // Clears what an earlier run of this test in the same process may have left.
    gHandlers = {};
    const std::wstring interfaces = kControl + L"MediaInterfaces\\";
    auto entry = RegistryKey::Create(HKEY_LOCAL_MACHINE, interfaces + KeyName(kHandlerClass));
    // The entry names the class by its key and the interface by the raw 16 bytes of its id, not by
    // text.
    const auto* iid = reinterpret_cast<const BYTE*>(&IID_ITestLevel);
    ASSERT_TRUE(entry && entry->WriteBinary(L"IID", std::vector<BYTE>(iid, iid + sizeof(GUID))));
    // An entry whose "IID" is no whole interface id is passed over.
    auto bad = RegistryKey::Create(HKEY_LOCAL_MACHINE, interfaces + KeyName(kStreamFormat));
    ASSERT_TRUE(bad && bad->WriteBinary(L"IID", std::vector<BYTE>(iid, iid + 15)));

    DWORD cookie = 0;
    auto factory = com::MakeObject<LevelHandlerFactory>();
    // Registers the factory for this process, so the class can be created by its id without a
    // server entry in the registry. The cookie is needed to withdraw it at the end.
    ASSERT_EQ(CoRegisterClassObject(kHandlerClass, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    {
        // The inner scope holds the filter and the interfaces obtained from it. They must be
        // released before the destructor's records can be checked below.
        auto filter = BindCapture();
        ASSERT_TRUE(filter);
        com::ComPtr<ITestLevel> first;
        ASSERT_EQ(filter->QueryInterface(IID_ITestLevel, first.ReceiveVoid()), S_OK);
        LONG level = 0;
        EXPECT_EQ(first->Level(&level), S_OK);
        EXPECT_EQ(level, 20);
        // The handler's interface leads back to the filter.
        com::ComPtr<IBaseFilter> back;
        EXPECT_EQ(first->QueryInterface(IID_IBaseFilter, back.ReceiveVoid()), S_OK);
        // The handler forwards the query to its owner, so the caller gets the very interface it
        // started from. This is the identity that COM asks of an aggregate.
        EXPECT_EQ(back.get(), filter.get());
        com::ComPtr<ITestLevel> second;
        ASSERT_EQ(filter->QueryInterface(IID_ITestLevel, second.ReceiveVoid()), S_OK);
        // A second query must find the handler made by the first one. The equal pointers and the
        // creation count of 1 check this from both sides.
        EXPECT_EQ(second.get(), first.get());
        EXPECT_EQ(gHandlers.created, 1);
        com::ComPtr<IUnknown> none;
        EXPECT_EQ(filter->QueryInterface(kStreamFormat, none.ReceiveVoid()), E_NOINTERFACE);
    }
    EXPECT_EQ(gHandlers.destroyed, 1);
    // The handler went while the filter behind its pointer was still whole.
    EXPECT_EQ(gHandlers.lastReadInDestructor, S_OK);
    // The factory is withdrawn only after the filter is gone, so the class stays available for as
    // long as the proxy could ask for it.
    CoRevokeClassObject(cookie);
}

TEST_F(ProxyTest, RemovedDeviceAnswersDeviceNotExist) {
    auto filter = BindCapture();
    ASSERT_TRUE(filter);
    com::ComPtr<IKsPropertySet> set;
    ASSERT_EQ(filter->QueryInterface(IID_IKsPropertySet, set.ReceiveVoid()), S_OK);
    // The filter and its property set are obtained first, so the request below travels through an
    // already open object whose device has vanished.
    ASSERT_TRUE(host_.RemoveCard(card_));
    LONG level = 0;
    DWORD returned = 0;
    EXPECT_EQ(set->Get(kVendorSet, kLevel, nullptr, 0, &level, sizeof level, &returned),
              HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST));
}

// Reads the state of the driver's pin behind a proxy pin. The outcome goes to result and the state
// is returned, so callers must look at result before they trust the state. The start value 0xFF is
// no KSSTATE, so a state that was never filled in cannot pass for a real one.
ULONG KsState(IPin* pin, HRESULT* result) {
    com::ComPtr<IKsPropertySet> set;
    pin->QueryInterface(IID_IKsPropertySet, set.ReceiveVoid());
    ULONG state = 0xFF;
    DWORD returned = 0;
    *result = set->Get(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, nullptr, 0, &state, sizeof state,
                       &returned);
    return state;
}

// Walks one streaming output through connect, pause, run, stop and disconnect. The driver's own
// state is read after each step, so the test sees the driver's pin and not just the proxy's idea
// of it.
TEST_F(ProxyTest, ConnectedPinGetsADriverPinThatFollowsTheGraphState) {
    auto filter = BindCapture();
    ASSERT_TRUE(filter);
    auto graph = environment_.NewGraph();
    ASSERT_EQ(graph->AddFilter(filter.get(), L"Capture"), S_OK);
    CMediaType stream(&kStreamFormat);
    auto sink = dshow::testing::RecordingSink::Create(stream);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    const auto pins = Pins(filter.get());
    ASSERT_EQ(pins.size(), 6u);
    HRESULT hr = S_OK;
    KsState(pins[3].get(), &hr);
    EXPECT_EQ(hr, VFW_E_NOT_CONNECTED);  // no driver pin before the connection

    com::ComPtr<IPin> in;
    ASSERT_EQ(sink->FindPin(L"In", in.Receive()), S_OK);
    // No type is given to the graph; the pin and the sink must agree on the stream format by
    // themselves.
    ASSERT_EQ(graph->ConnectDirect(pins[3].get(), in.get(), nullptr), S_OK);
    EXPECT_EQ(KsState(pins[3].get(), &hr), KSSTATE_STOP);
    EXPECT_EQ(hr, S_OK);

    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid()), S_OK);
    // Pause and Run may answer S_FALSE while the change is still under way, so any success code is
    // accepted here.
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    EXPECT_EQ(KsState(pins[3].get(), &hr), KSSTATE_PAUSE);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_EQ(KsState(pins[3].get(), &hr), KSSTATE_RUN);
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(KsState(pins[3].get(), &hr), KSSTATE_STOP);

    // Disconnected, the driver's pin is gone.
    ASSERT_EQ(graph->Disconnect(pins[3].get()), S_OK);
    // Disconnect frees only the pin it is given, so the other end needs a call of its own.
    ASSERT_EQ(graph->Disconnect(in.get()), S_OK);
    KsState(pins[3].get(), &hr);
    EXPECT_EQ(hr, VFW_E_NOT_CONNECTED);
    ASSERT_EQ(graph->RemoveFilter(filter.get()), S_OK);
    ASSERT_EQ(graph->RemoveFilter(sink.get()), S_OK);
}

// On the in-process door the pins carry frames too: the streaming output's frames reach the sink, the
// streaming input's samples reach the driver whole with the empty frame that ends the stream, and a flush
// drops what the driver still held, refuses samples while it lasts and lets the next ones through.
TEST_F(ProxyTest, InProcessDoorCarriesFramesBothWaysAndAFlushResetsTheInput) {
    auto filter = BindCapture();
    ASSERT_TRUE(filter);
    // Two separate paths are built in one graph: output pin 3 feeds the recording sink, and the
    // scripted source feeds input pin 4.
    const auto pins = Pins(filter.get());
    ASSERT_EQ(pins.size(), 6u);
    auto graph = environment_.NewGraph();
    const CMediaType stream(&kStreamFormat);
    auto source = dshow::testing::ScriptedSource::Create(stream, {8, 4096, 1, 0});
    auto sink = dshow::testing::RecordingSink::Create(stream);
    ASSERT_EQ(graph->AddFilter(filter.get(), L"Capture"), S_OK);
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    com::ComPtr<IPin> out, in;
    ASSERT_EQ(source->FindPin(L"Output", out.Receive()), S_OK);
    ASSERT_EQ(sink->FindPin(L"In", in.Receive()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(pins[3].get(), in.get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(out.get(), pins[4].get(), &stream), S_OK);
    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid()), S_OK);
    // Set before the graph runs so that it holds from the first sample. At 512 bytes a call, one
    // sample of 4096 bytes takes eight calls and the four pushed below take 32, which leaves data
    // pending when the flush comes.
    devhost::testing::SetSampleInputChunk(512);
    ASSERT_TRUE(SUCCEEDED(control->Run()));

    // Fills one sample with byte i = (seed + 7 * i) modulo 256; seed 5 begins 5, 12, 19.
    const auto bytes = [](int seed) {
        std::vector<BYTE> b(4096);
        for (std::size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<BYTE>(seed + i * 7);
        }
        return b;
    };
    // A plain running sum, so the checksums of successive samples simply add up. The comparison
    // after the flush depends on this.
    const auto sum = [](const std::vector<BYTE>& b) {
        std::uint32_t s = 0;
        for (BYTE v : b) {
            s += v;
        }
        return s;
    };
    // Four samples the driver takes 512 bytes a call, then a flush before it used them up.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(source->Push(bytes(i)), S_OK);
    }
    ASSERT_EQ(source->PushBeginFlush(), S_OK);
    // While the flush lasts the sample is turned away with S_FALSE, which is not an error code, so
    // the exact value is compared.
    EXPECT_EQ(source->Push(bytes(9)), S_FALSE);
    ASSERT_EQ(source->PushEndFlush(), S_OK);
    // The driver's counters run on through the flush, so this snapshot is the base for the later
    // checks. Fewer than 16384 bytes means that part of the four samples was never used.
    const auto dropped = devhost::testing::SampleInputConsumed();
    EXPECT_LT(dropped.bytes, 4u * 4096u);
    EXPECT_EQ(dropped.endOfStream, 0u);

    // After the flush: one sample, then the end.
    const auto last = bytes(5);
    ASSERT_EQ(source->Push(last), S_OK);
    ASSERT_EQ(source->PushEndOfStream(), S_OK);
    // Waits at most 200 rounds, giving the host and the clock threads a little time in each. If
    // the end never arrives, the loop ends and the check below fails instead of the test hanging.
    for (int round = 0; round < 200 && devhost::testing::SampleInputConsumed().endOfStream == 0; ++round) {
        host_.Run(std::chrono::milliseconds(5));
        base::RunFor(std::chrono::milliseconds(1));
    }
    const auto consumed = devhost::testing::SampleInputConsumed();
    EXPECT_EQ(consumed.endOfStream, 1u);
    // Exactly 4096 bytes more than the snapshot: the last sample arrived whole, and nothing from
    // before the flush or from the refused sample slipped in after it.
    EXPECT_EQ(consumed.bytes, dropped.bytes + last.size());
    EXPECT_EQ(consumed.checksum, dropped.checksum + sum(last));
    // The streaming output's frames came through the in-process slots meanwhile.
    EXPECT_FALSE(sink->Samples().empty());
    ASSERT_EQ(control->Stop(), S_OK);

    // Each of the two connections has two ends, and all four are freed before the filters leave
    // the graph.
    for (IPin* pin : {pins[3].get(), in.get(), out.get(), pins[4].get()}) {
        ASSERT_EQ(graph->Disconnect(pin), S_OK);
    }
    for (IBaseFilter* f :
         {filter.get(), static_cast<IBaseFilter*>(source.get()), static_cast<IBaseFilter*>(sink.get())}) {
        ASSERT_EQ(graph->RemoveFilter(f), S_OK);
    }
}

// Returns the pin's type at position skip, or an empty type if the list is shorter. The result is
// a copy with its own format block, which is why the enumerator's type can be deleted at once.
CMediaType FirstTypeOf(IPin* pin, int skip = 0) {
    com::ComPtr<IEnumMediaTypes> types;
    pin->EnumMediaTypes(types.Receive());
    AM_MEDIA_TYPE* type = nullptr;
    types->Skip(static_cast<ULONG>(skip));
    CMediaType result;
    if (types->Next(1, &type, nullptr) == S_OK) {
        result = *type;
        DeleteMediaType(type);
    }
    return result;
}

TEST_F(ProxyTest, StreamConfigChoosesTheNextFormatAndReconnectsOnlyWhenStopped) {
    auto filter = BindCapture();
    ASSERT_TRUE(filter);
    const auto pins = Pins(filter.get());
    ASSERT_EQ(pins.size(), 6u);
    com::ComPtr<IAMStreamConfig> none;
    // Only the video output can be configured; a streaming pin must deny the interface instead of
    // failing later calls.
    EXPECT_EQ(pins[3]->QueryInterface(IID_IAMStreamConfig, none.ReceiveVoid()), E_NOINTERFACE);
    com::ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(pins[0]->QueryInterface(IID_IAMStreamConfig, config.ReceiveVoid()), S_OK);

    int count = 0;
    int size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 2 + 2 * 4);  // each YUV range with its four RGB offers
    EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    VIDEO_STREAM_CONFIG_CAPS caps{};
    AM_MEDIA_TYPE* type = nullptr;
    // The index follows the enumeration order: 0 and 1 are the YUV ranges, 2 to 5 the RGB types of
    // the first range, and 6 to 9 those of the second. Index 1 is therefore UYVY, and index 4
    // below is RGB24 of the YUY2 range.
    ASSERT_EQ(config->GetStreamCaps(1, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_UYVY);
    EXPECT_EQ(caps.guid, FORMAT_VideoInfo2);
    EXPECT_EQ(caps.InputSize.cx, 720);
    EXPECT_EQ(caps.MinOutputSize.cy, 120);
    // Copied because the caller must delete the type it was handed, while this format is needed
    // again for SetFormat.
    const CMediaType uyvy(*type);
    DeleteMediaType(type);
    // The RGB offers follow, with their range's caps.
    ASSERT_EQ(config->GetStreamCaps(4, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(caps.guid, FORMAT_VideoInfo);
    EXPECT_EQ(caps.InputSize.cx, 720);
    ASSERT_NE(dshow::BitmapHeader(*type), nullptr);
    // A row of 720 pixels at 3 bytes is 2160 bytes, already a multiple of four, so no padding
    // enters the size.
    EXPECT_EQ(dshow::BitmapHeader(*type)->biSizeImage, 720u * 480u * 3u);
    DeleteMediaType(type);
    // With ten capabilities 9 is the last index; the first one past the end answers S_FALSE and
    // delivers no type to free.
    EXPECT_EQ(config->GetStreamCaps(10, &type, reinterpret_cast<BYTE*>(&caps)), S_FALSE);

    // Unconnected: the choice becomes the next connection's format.
    ASSERT_EQ(config->GetFormat(&type), S_OK);
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_YUY2);
    DeleteMediaType(type);
    CMediaType mpeg(&MEDIATYPE_Video);
    mpeg.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    // A video subtype that the pin does not offer is refused. The choice that follows starts from
    // the unchanged default.
    EXPECT_EQ(config->SetFormat(&mpeg), VFW_E_INVALIDMEDIATYPE);
    // SetFormat takes a non-const pointer, hence the cast.
    ASSERT_EQ(config->SetFormat(const_cast<CMediaType*>(&uyvy)), S_OK);
    ASSERT_EQ(config->GetFormat(&type), S_OK);
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_UYVY);
    DeleteMediaType(type);

    auto graph = environment_.NewGraph();
    auto sink = dshow::testing::RecordingSink::Create();
    ASSERT_EQ(graph->AddFilter(filter.get(), L"Capture"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    com::ComPtr<IPin> in;
    ASSERT_EQ(sink->FindPin(L"In", in.Receive()), S_OK);
    // Neither the sink nor this call names a type, so the UYVY found on the connection comes from
    // the format chosen above.
    ASSERT_EQ(graph->ConnectDirect(pins[0].get(), in.get(), nullptr), S_OK);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(pins[0]->ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_UYVY);
    // The structure itself is on the stack, so only its format block is freed; DeleteMediaType
    // would free the structure too.
    FreeMediaType(connected);

    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid()), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // The chosen UYVY leads the pin's list at this point, so YUY2 is found by skipping one entry.
    // The subtype check after the reconnection relies on this.
    const CMediaType yuy2 = FirstTypeOf(pins[0].get(), 1);
    EXPECT_EQ(config->SetFormat(const_cast<CMediaType*>(&yuy2)), VFW_E_NOT_STOPPED);
    ASSERT_EQ(control->Stop(), S_OK);
    // Connected and stopped: the pin connects again with the new format.
    ASSERT_EQ(config->SetFormat(const_cast<CMediaType*>(&yuy2)), S_OK);
    // The test makes no connect call of its own after the stop, so a connection with the new
    // subtype must have been made by SetFormat.
    ASSERT_EQ(pins[0]->ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_YUY2);
    FreeMediaType(connected);
    graph->Disconnect(pins[0].get());
    graph->Disconnect(in.get());
    ASSERT_EQ(graph->RemoveFilter(filter.get()), S_OK);
    ASSERT_EQ(graph->RemoveFilter(sink.get()), S_OK);
}

// A filter with one input pin that names a medium, as another device's pin does.
class MediumSink final : public CBaseFilter {
  public:
    // The base class and the pin receive only the address of lock_, which the base takes before
    // the lock itself is constructed.
    explicit MediumSink(const KSPIN_MEDIUM& medium)
        : CBaseFilter(L"medium sink", nullptr, &lock_, GUID_NULL), pin_(this, &lock_, medium) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    IPin* Input() { return &pin_; }

  private:
    // Serves as the peer of a bridge pin. It answers the one property that the proxy has to read
    // before it connects, the pin's medium, and refuses everything else.
    class Pin final : public CBaseInputPin, public IKsPropertySet {
      public:
        Pin(CBaseFilter* filter, CCritSec* lock, const KSPIN_MEDIUM& medium)
            : CBaseInputPin(L"medium pin", filter, lock, &hr_, L"In"), medium_(medium) {}
        DECLARE_IUNKNOWN
        HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
            if (iid == IID_IKsPropertySet) {
                return GetInterface(static_cast<IKsPropertySet*>(this), object);
            }
            return CBaseInputPin::NonDelegatingQueryInterface(iid, object);
        }
        // Accepts whatever type is proposed, so a refused connection can only be due to the
        // medium.
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        HRESULT Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
        HRESULT Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length,
                    DWORD* returned) override {
            // The length is checked along with the set and id, so the copy below cannot run past a
            // buffer that is too small.
            if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_MEDIUM || length < sizeof medium_) {
                return E_PROP_ID_UNSUPPORTED;
            }
            std::memcpy(data, &medium_, sizeof medium_);
            *returned = sizeof medium_;
            return S_OK;
        }
        HRESULT QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }

      private:
        HRESULT hr_ = S_OK;
        KSPIN_MEDIUM medium_;
    };
    // Declared before pin_, which keeps its address, so the lock is constructed earlier and
    // destroyed later than the pin.
    CCritSec lock_;
    Pin pin_;
};

TEST_F(ProxyTest, NonStandardMediumsConnectOnlyWhenEqual) {
    // The medium that the driver's bridge output names; the second id differs only in its last
    // digit, as another channel of the same kind would.
    constexpr GUID kBridgeMedium = com::GuidLiteral("{5A3B0200-7C21-4E5D-9A10-3C44216E8001}");
    constexpr GUID kOtherChannel = com::GuidLiteral("{5A3B0200-7C21-4E5D-9A10-3C44216E8002}");
    auto filter = BindCapture();
    ASSERT_TRUE(filter);
    const auto pins = Pins(filter.get());
    ASSERT_EQ(pins.size(), 6u);
    struct Row {
        GUID set;
        HRESULT result;
    };
    // A different medium is refused, the same one connects, and the standard medium on the other
    // side connects too, since it makes no demand of its own.
    const Row rows[] = {
        {kOtherChannel, VFW_E_NO_ACCEPTABLE_TYPES}, {kBridgeMedium, S_OK}, {KSMEDIUMSETID_Standard, S_OK}};
    for (const Row& row : rows) {
        SCOPED_TRACE(base::FormatGuid(row.set));
        // A new graph and sink for each row keep a failed connection from affecting the next one;
        // the capture filter is shared and therefore removed again at the end of the row.
        auto graph = environment_.NewGraph();
        auto sink = com::ComPtr<MediumSink>(new MediumSink({row.set, 0, 0}));
        ASSERT_EQ(graph->AddFilter(filter.get(), L"Capture"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.get(), L"Other"), S_OK);
        // The bridge output carries no data: it connects by its medium and gets no driver pin.
        EXPECT_EQ(graph->ConnectDirect(pins[2].get(), sink->Input(), nullptr), row.result);
        // The results are not checked because the pins of the refused row were never connected.
        graph->Disconnect(pins[2].get());
        graph->Disconnect(sink->Input());
        ASSERT_EQ(graph->RemoveFilter(filter.get()), S_OK);
        ASSERT_EQ(graph->RemoveFilter(sink.get()), S_OK);
    }
}

// ---- Data: statuses, connector names, reply checks.

TEST(ProxyData, StatusesBecomeWin32ResultsWithThePropertyExceptions) {
    struct Row {
        NTSTATUS status;
        HRESULT result;
    };
    // The first failures are the exceptions, which have property results of their own. The others
    // go through the Win32 error that belongs to the status.
    const Row rows[] = {
        {STATUS_SUCCESS, S_OK},
        {devhost::STATUS_PROPSET_NOT_FOUND, E_PROP_SET_UNSUPPORTED},
        {devhost::STATUS_NOT_FOUND, E_PROP_ID_UNSUPPORTED},
        {STATUS_DEVICE_REMOVED, HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST)},
        {STATUS_INVALID_PARAMETER, E_INVALIDARG},
        {STATUS_BUFFER_OVERFLOW, HRESULT_FROM_WIN32(ERROR_MORE_DATA)},
        {STATUS_UNSUCCESSFUL, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(HResultOf(row.status), row.result) << std::hex << row.status;
    }
    // Every row of the door's table passes through, whatever its error.
    for (const devhost::StatusError& row : devhost::kStatusErrors) {
        if (row.status != STATUS_SUCCESS) {
            EXPECT_EQ(HResultOf(row.status), HRESULT_FROM_WIN32(row.error)) << std::hex << row.status;
        }
    }
}

TEST(ProxyData, CrossbarAndTvAudioPinsAreNamedByKind) {
    // A crossbar name is made of the pin's index, its physical type and its direction, so index 1
    // with type 0x1009 gives "1: Audio Decoder Out". A missing type reads as Unknown. A TV audio
    // name uses the direction only.
    PinInfo out;
    out.direction = PINDIR_OUTPUT;
    PinInfo in;
    EXPECT_EQ(FallbackPinName(FilterKind::Crossbar, out, 0, 12), L"0: Video Decoder Out");
    EXPECT_EQ(FallbackPinName(FilterKind::Crossbar, out, 1, 0x1009), L"1: Audio Decoder Out");
    EXPECT_EQ(FallbackPinName(FilterKind::Crossbar, in, 3, 0x1000), L"3: Audio Tuner In");
    EXPECT_EQ(FallbackPinName(FilterKind::Crossbar, in, 2, std::nullopt), L"2: Unknown In");
    EXPECT_EQ(FallbackPinName(FilterKind::TvAudio, in, 0, std::nullopt), L"TVAudio In");
    EXPECT_EQ(FallbackPinName(FilterKind::TvAudio, out, 0, std::nullopt), L"TVAudio Out");
    const std::pair<ULONG, const wchar_t*> names[] = {
        {1, L"Video Tuner"},      {2, L"Video Composite"}, {3, L"Video SVideo"},       {12, L"Video Decoder"},
        {0x1000, L"Audio Tuner"}, {0x1001, L"Audio Line"}, {0x1009, L"Audio Decoder"}, {16, L"Unknown"},
    };
    for (const auto& [type, name] : names) {
        EXPECT_EQ(PhysicalTypeName(type), name) << type;
    }
}

TEST(ProxyData, RepliesMustCoverTheItemsTheyAnnounce) {
    // Lays words out as the bytes of a reply. The first word is the total size in bytes and the
    // second the number of items; the items follow from byte 8.
    auto image = [](std::vector<ULONG> words) {
        std::vector<std::uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        return bytes;
    };
    std::vector<std::span<const std::uint8_t>> items;
    // Two mediums of 24 bytes: 8 + 48.
    std::vector<ULONG> mediums(14, 0);
    mediums[0] = 56;
    mediums[1] = 2;
    EXPECT_TRUE(SplitMultiple(image(mediums), 24, &items));
    EXPECT_EQ(items.size(), 2u);
    // Three items would need 8 + 72 = 80 bytes, but only 56 are announced.
    mediums[1] = 3;  // a third item past the announced size
    EXPECT_FALSE(SplitMultiple(image(mediums), 24, &items));
    // A rejected reply must also empty the list, so the two items of the good reply before it
    // cannot be taken for its result.
    EXPECT_TRUE(items.empty());
    mediums[0] = 80;  // a size past the reply
    mediums[1] = 2;
    EXPECT_FALSE(SplitMultiple(image(mediums), 24, &items));
    // A single word is shorter than the eight-byte header, so the count cannot even be read.
    EXPECT_FALSE(SplitMultiple(image({8}), 24, &items));
    // A range whose own size runs past the reply.
    std::vector<ULONG> ranges(2 + 16, 0);
    // An item size of 0 means that each item gives its own size in its first word. The reply has
    // 18 words, 72 bytes: 8 + 64 fits exactly, and 65 is one byte too many.
    ranges[0] = 72;
    ranges[1] = 1;
    ranges[2] = 64;
    EXPECT_TRUE(SplitMultiple(image(ranges), 0, &items));
    ranges[2] = 65;
    EXPECT_FALSE(SplitMultiple(image(ranges), 0, &items));
}

TEST(ProxyData, SupportRepliesMustCoverTheirMemberLists) {
    // A description with one stepped-range list: 40 + 16 + 16 bytes.
    auto image = [](ULONG lists, ULONG count, std::size_t cut) {
        // The parts lie back to back: the description at 0, the members header at 40 and the range
        // at 56. The cut shortens the end of the reply without changing what the headers announce.
        std::vector<std::uint8_t> bytes(40 + 16 + 16);
        KSPROPERTY_DESCRIPTION d{};
        d.MembersListCount = lists;
        const KSPROPERTY_MEMBERSHEADER h{KSPROPERTY_MEMBER_STEPPEDRANGES, 16, count, 0};
        const KSPROPERTY_STEPPING_LONG r{5, 0, -100, 100};
        std::memcpy(bytes.data(), &d, sizeof d);
        std::memcpy(bytes.data() + 40, &h, sizeof h);
        std::memcpy(bytes.data() + 56, &r, sizeof r);
        bytes.resize(bytes.size() - cut);
        return bytes;
    };
    KSPROPERTY_STEPPING_LONG range{};
    // Asserted because the two lines below read the range, which is filled only on success.
    ASSERT_TRUE(SteppedRangeOf(image(1, 1, 0), &range));
    EXPECT_EQ(range.Bounds.SignedMinimum, -100);
    EXPECT_EQ(range.SteppingDelta, 5u);
    // Leaves 68 bytes, of which 12 belong to a member that needs 16.
    EXPECT_FALSE(SteppedRangeOf(image(1, 1, 4), &range)) << "members cut short";
    // Two members of 16 bytes would end at byte 88, past the 72 that are there.
    EXPECT_FALSE(SteppedRangeOf(image(1, 2, 0), &range)) << "more members than the reply holds";
    EXPECT_FALSE(SteppedRangeOf(image(0, 1, 0), &range)) << "no list";
    LONG preset = 0;
    std::vector<std::uint8_t> defaults = image(1, 1, 0);
    // Reads the same image as a default value: the LONG at the start of the member data, which
    // here is the 5 stored as the stepping delta.
    EXPECT_TRUE(DefaultOf(defaults, &preset));
    EXPECT_EQ(preset, 5);
    // Only two bytes of member data remain, fewer than one LONG.
    defaults.resize(40 + 16 + 2);
    EXPECT_FALSE(DefaultOf(defaults, &preset));
}

// The plans against their published band rules, written here the other way round: for each channel, which
// band it falls in and that band's carrier formula in MHz; channels between bands (or past them) have none.
TEST(ProxyData, ChannelPlansGiveEachChannelTheCarrierOfItsBandRules) {
    using Rule = std::function<std::optional<double>(int)>;
    // Channel c of a band lies (c - first) steps above the band's first carrier: channel 13 in the
    // band 7 to 13 is 175.25 + 6 * 6 = 211.25 MHz. Outside the band there is no value.
    const auto band = [](int c, int first, int last, double mhz, double step) -> std::optional<double> {
        return c >= first && c <= last ? std::optional(mhz + (c - first) * step) : std::nullopt;
    };
    // The first band that has the channel wins; no value means that the channel falls in none of
    // them.
    const auto anyOf = [](std::vector<std::optional<double>> choices) -> std::optional<double> {
        for (const auto& c : choices) {
            if (c) {
                return c;
            }
        }
        return std::nullopt;
    };
    // The rules hold the helpers by reference, so they are usable only inside this test, where the
    // helpers are still alive.
    const Rule usAir = [&](int c) {
        return anyOf({band(c, 2, 4, 55.25, 6), band(c, 5, 6, 77.25, 6), band(c, 7, 13, 175.25, 6),
                      band(c, 14, 69, 471.25, 6)});
    };
    const Rule usCable = [&](int c) {
        // Cable shares the antenna carriers only up to channel 13. Higher channels are passed on
        // as 0, which is in no antenna band; otherwise channel 14 would get 471.25 MHz instead of
        // 121.25.
        return anyOf({band(c, 1, 1, 73.25, 6), usAir(c <= 13 ? c : 0), band(c, 14, 22, 121.25, 6),
                      band(c, 23, 94, 217.25, 6), band(c, 95, 99, 91.25, 6), band(c, 100, 125, 649.25, 6)});
    };
    const Rule japanVhf = [&](int c) {
        // Channels 7 and 8 are only 4 MHz apart, 189.25 and 193.25, so these two bands cannot be
        // joined into one with a 6 MHz step.
        return anyOf({band(c, 1, 3, 91.25, 6), band(c, 4, 7, 171.25, 6), band(c, 8, 12, 193.25, 6)});
    };
    const Rule japanAir = [&](int c) { return anyOf({japanVhf(c), band(c, 13, 62, 471.25, 6)}); };
    const Rule japanCable = [&](int c) {
        return anyOf({japanVhf(c), band(c, 13, 22, 109.25, 6), band(c, 23, 63, 223.25, 6)});
    };
    const Rule europe = [&](int c) {
        // Channels 13 to 20 lie between the bands and have no carrier, although they are inside
        // the range of 2 to 69 that the plan reports.
        return anyOf({band(c, 2, 4, 48.25, 7), band(c, 5, 12, 175.25, 7), band(c, 21, 69, 471.25, 8)});
    };
    const Rule uk = [&](int c) { return band(c, 21, 69, 471.25, 8); };
    struct Row {
        int country;
        bool cable;
        const Rule& rule;
        int low, high;
    };
    // The same rule serves several rows on purpose: Europe uses one plan for cable and antenna,
    // and 31 must resolve to the same channels as 49.
    const Row rows[] = {{1, false, usAir, 2, 69},     {1, true, usCable, 1, 125},
                        {81, false, japanAir, 1, 62}, {81, true, japanCable, 1, 63},
                        {49, false, europe, 2, 69},   {49, true, europe, 2, 69},
                        {44, false, uk, 21, 69},      {31, false, europe, 2, 69}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "country " << row.country << (row.cable ? " cable" : " antenna"));
        const ChannelPlan* plan = PlanOf(row.country, row.cable);
        // The plan is dereferenced in the lines below, so a missing one has to end the test here.
        ASSERT_NE(plan, nullptr);
        std::int32_t low = 0, high = 0;
        ChannelRange(*plan, &low, &high);
        EXPECT_EQ(low, row.low);
        EXPECT_EQ(high, row.high);
        // Runs past both ends of the widest plan, 1 to 125, so channels that must have no carrier
        // are checked as well.
        for (int c = -1; c <= 130; ++c) {
            const auto expected = row.rule(c);
            const auto actual = CarrierOf(*plan, c);
            // Also protects the dereference of actual below, which is valid only when both sides
            // have a value.
            ASSERT_EQ(actual.has_value(), expected.has_value()) << "channel " << c;
            if (expected) {
                // The rules are in MHz and the plan in whole Hz. Rounding keeps a tiny
                // floating-point error from turning into a difference of 1 Hz.
                EXPECT_EQ(*actual, static_cast<std::uint32_t>(std::lround(*expected * 1e6)))
                    << "channel " << c;
            }
        }
    }
    // A few carriers as the broadcasters list them.
    EXPECT_EQ(CarrierOf(*PlanOf(1, false), 13), 211250000u);
    EXPECT_EQ(CarrierOf(*PlanOf(81, false), 4), 171250000u);
    // Worked by hand: 471.25 + (69 - 21) * 8 = 855.25 MHz.
    EXPECT_EQ(CarrierOf(*PlanOf(49, false), 69), 855250000u);
    // An unknown country gets no plan at all rather than a default, so callers must check the
    // pointer.
    EXPECT_EQ(PlanOf(999, false), nullptr);
}

}  // namespace
}  // namespace ksproxy

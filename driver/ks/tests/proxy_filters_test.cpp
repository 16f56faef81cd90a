// The driver's filters as the graph sees them through the kernel-streaming proxy: pin names, directions and
// categories of the capture, encoder and TV-audio filters of one card.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/ks/tests/driver_host.h"
#include "platform/devhost/ksproxy/module.h"
#include "platform/devhost/setupapi/testing/probe.h"
#include "platform/devhost/setupapi/user_side.h"
#include "platform/dshow/testing/kit.h"

namespace zq2avs {
namespace {

constexpr GUID KSCATEGORY_MULTIPLEXER = com::GuidLiteral("{7A5DE1D3-01A1-452C-B481-4FA2B96271E8}");
constexpr GUID KSCATEGORY_AUDIO = com::GuidLiteral("{6994AD04-93EF-11D0-A3CC-00A0C9223196}");
constexpr GUID KSCATEGORY_VIDEO = com::GuidLiteral("{6994AD05-93EF-11D0-A3CC-00A0C9223196}");
// The driver's own category of its analogue audio input ("Analog Audio" in its installation).
constexpr GUID kAnalogAudioInCategory = com::GuidLiteral("{D28A580A-9B1F-4B0C-9C33-9BF0A8EA636B}");

struct PinRow {
    PIN_DIRECTION direction;
    std::wstring name;
    std::optional<GUID> category;
};

class ProxyFilters : public ::testing::Test {
  protected:
    void SetUp() override {
        ksproxy::RegisterProxyClasses();
        host = testing::DriverHost();
        ASSERT_TRUE(host->Loaded());
        ASSERT_NE(host->AddCard(), 0u);
        devhost::InstallUserSide();
    }

    // The filter of the category whose friendly name is exactly `name`, bound from its moniker.
    com::ComPtr<IBaseFilter> Bind(const GUID& category, const std::wstring& name) {
        com::ComPtr<IBaseFilter> filter;
        for (const auto& m : devhost::testing::Monikers(category)) {
            if (m.friendlyName == name) {
                EXPECT_EQ(m.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.ReceiveVoid()),
                          S_OK);
                return filter;
            }
        }
        ADD_FAILURE() << "no filter of that name";
        return filter;
    }

    static std::vector<PinRow> Rows(IBaseFilter* filter) {
        std::vector<PinRow> rows;
        com::ComPtr<IEnumPins> pins;
        EXPECT_EQ(filter->EnumPins(pins.Receive()), S_OK);
        com::ComPtr<IPin> pin;
        while (pins && pins->Next(1, pin.Receive(), nullptr) == S_OK) {
            PIN_INFO info{};
            pin->QueryPinInfo(&info);
            if (info.pFilter) {
                info.pFilter->Release();
            }
            PinRow row{info.dir, info.achName, std::nullopt};
            com::ComPtr<IKsPropertySet> set;
            GUID category{};
            DWORD returned = 0;
            if (SUCCEEDED(pin->QueryInterface(IID_IKsPropertySet, set.ReceiveVoid())) &&
                set->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                         &returned) == S_OK) {
                row.category = category;
            }
            rows.push_back(row);
        }
        return rows;
    }

    static void Expect(const std::vector<PinRow>& actual, const std::vector<PinRow>& expected) {
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(actual[i].direction, expected[i].direction);
            EXPECT_EQ(actual[i].name, expected[i].name);
            EXPECT_EQ(actual[i].category, expected[i].category);
        }
    }

    dshow::testing::Environment environment;
    std::unique_ptr<devhost::testing::TestHost> host;
};

TEST_F(ProxyFilters, CaptureEncoderAndTvAudioPinsCarryTheirNamesAndCategories) {
    auto capture = Bind(AM_KSCATEGORY_CAPTURE, L"Kelm Zq2 Capture");
    ASSERT_TRUE(capture);
    Expect(Rows(capture.get()), {{PINDIR_INPUT, L"Analog Video In", PIN_CATEGORY_ANALOGVIDEOIN},
                                 {PINDIR_INPUT, L"Analog Audio In", kAnalogAudioInCategory},
                                 {PINDIR_OUTPUT, L"Capture", PIN_CATEGORY_CAPTURE},
                                 {PINDIR_OUTPUT, L"Audio Bridge Out", KSCATEGORY_AUDIO},
                                 {PINDIR_OUTPUT, L"Preview", PIN_CATEGORY_PREVIEW},
                                 {PINDIR_OUTPUT, L"PCM Out", KSCATEGORY_AUDIO},
                                 {PINDIR_OUTPUT, L"VBI", PIN_CATEGORY_VBI}});

    auto encoder = Bind(KSCATEGORY_MULTIPLEXER, L"Kelm Zq2 Encoder");
    ASSERT_TRUE(encoder);
    Expect(Rows(encoder.get()), {{PINDIR_INPUT, L"Video In", KSCATEGORY_VIDEO},
                                 {PINDIR_INPUT, L"Audio In", KSCATEGORY_AUDIO},
                                 {PINDIR_OUTPUT, L"PS Out", KSCATEGORY_VIDEO}});

    auto tvAudio = Bind(AM_KSCATEGORY_TVAUDIO, L"Kelm Zq2 TVAudio");
    ASSERT_TRUE(tvAudio);
    Expect(Rows(tvAudio.get()),
           {{PINDIR_INPUT, L"TVAudio In", std::nullopt}, {PINDIR_OUTPUT, L"TVAudio Out", std::nullopt}});
}

}  // namespace
}  // namespace zq2avs

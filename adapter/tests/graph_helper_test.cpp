// The DirectShow utilities without a card: pins by name and category, connecting, the display-mode and
// standard tables, picture placement in a window, and device lookup over a provider's devices.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adapter/graph_helper.h"
#include "adapter/tests/test_windows.h"
#include "platform/dshow/system/device_provider.h"
#include "platform/dshow/testing/kit.h"

namespace nuvra {
namespace {

using dshow::testing::DescribeGraph;
using dshow::testing::RecordingSink;
using dshow::testing::ScriptedSource;

// A pin that only answers its name, direction and (when given) its category through the pin property set.
class CategoryPin final : public CBasePin, public IKsPropertySet {
  public:
    // The GUID is copied, so a caller's local need not outlive the pin. A null pointer gives a
    // zero GUID and leaves hasCategory_ false; Get goes by the flag, not by the GUID's value.
    CategoryPin(CBaseFilter* filter, CCritSec* lock, const wchar_t* name, PIN_DIRECTION direction,
                const GUID* category)
        : CBasePin(L"category pin", filter, lock, nullptr, name, direction),
          category_(category ? *category : GUID{}),
          hasCategory_(category != nullptr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // CBasePin does not offer the property set, so it has to be answered here; without this
        // branch a category lookup would find no interface on the pin. Other interfaces go to the
        // base class.
        if (iid == IID_IKsPropertySet) {
            return GetInterface(static_cast<IKsPropertySet*>(this), object);
        }
        return CBasePin::NonDelegatingQueryInterface(iid, object);
    }
    // Rejecting every media type keeps these pins unconnected for good, and the free-pin lookup on
    // the board counts on that.
    HRESULT CheckMediaType(const CMediaType*) override { return E_FAIL; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    // The answer here is E_NOTIMPL, so a test that sees E_FAIL from the helper knows that the
    // refusal did not simply pass through from this method.
    HRESULT Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    HRESULT Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) override {
        // A pin made without a category answers like one that lacks the property. That sends a
        // lookup such as "_CC" on to the pin's name.
        if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY || !hasCategory_) {
            return E_PROP_ID_UNSUPPORTED;
        }
        // A buffer below 16 bytes is refused before anything is written. A larger one is accepted:
        // 16 bytes are filled, the rest is left alone, and the returned count tells the caller how
        // much is valid.
        if (length < sizeof(GUID)) {
            return E_UNEXPECTED;
        }
        std::memcpy(data, &category_, sizeof(GUID));
        *returned = sizeof(GUID);
        return S_OK;
    }
    // The mask offers reading but not writing, whatever set and id are asked about. The property
    // test needs this to see a write refused.
    HRESULT QuerySupported(REFGUID, DWORD, DWORD* support) override {
        *support = KSPROPERTY_SUPPORT_GET;
        return S_OK;
    }

  private:
    GUID category_;
    bool hasCategory_;
};

// A filter whose pins are laid out from a table. The row order is the pin order, so lookups by
// index depend on how a test lists its rows.
class PinBoard final : public dshow::testing::KitFilter {
  public:
    // One pin of the board. A null category makes a pin that refuses the category query.
    struct Row {
        const wchar_t* name;
        PIN_DIRECTION direction;
        const GUID* category;
    };
    // The pins are built before the board is handed out, so no caller sees it half filled. Each
    // pin gets the board both as its filter and as the holder of its lock.
    static com::ComPtr<PinBoard> Create(const std::vector<Row>& rows) {
        auto* board = new PinBoard;
        for (const Row& row : rows) {
            board->pins_.push_back(
                std::make_unique<CategoryPin>(board, &board->m_lock, row.name, row.direction, row.category));
        }
        return com::ComPtr<PinBoard>(board);
    }
    int GetPinCount() override { return static_cast<int>(pins_.size()); }
    // An index outside 0 to count - 1 gives null, which ends an enumeration. The pointer is
    // borrowed: the vector keeps ownership and no reference is added.
    CBasePin* GetPin(int n) override {
        return n >= 0 && n < GetPinCount() ? pins_[static_cast<std::size_t>(n)].get() : nullptr;
    }

  private:
    PinBoard() : KitFilter(L"pin board", GUID{}) {}
    std::vector<std::unique_ptr<CategoryPin>> pins_;
};

// Turns a lookup result into text, with "(none)" for a null pin, so that a table can state hits
// and misses in the same column.
std::wstring NameOf(IPin* pin) {
    if (!pin) {
        return L"(none)";
    }
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    // QueryPinInfo hands out a counted reference to the owning filter. Without this release each
    // call would keep the board alive after its test.
    if (info.pFilter) {
        info.pFilter->Release();
    }
    return info.achName;
}

// Builds a complete 4 x 2 video type. Subtype, bit depth and compression must be passed so that
// they agree, because nothing here checks them against each other.
CMediaType VideoType(const GUID& subtype, WORD bits, DWORD compression) {
    CMediaType mt = dshow::testing::SimpleType(MEDIATYPE_Video, subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = 4;
    vih->bmiHeader.biHeight = 2;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biCompression = compression;
    // Four pixels by two lines: 16 bits give 4 * 2 * 16 / 8 = 16 bytes and 32 bits give 32. The
    // sample size is set to the same number.
    vih->bmiHeader.biSizeImage = 4u * 2u * bits / 8u;
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

// Members are built in declaration order and destroyed in reverse, so the environment exists
// before the helper and outlasts it.
class GraphHelperTest : public ::testing::Test {
  protected:
    dshow::testing::Environment env;
    CGraphHelper helper;
};

// The rows are chosen to be ambiguous: an output and an input share the analog category, and one
// pin has a name that looks like a category request but carries no category.
TEST_F(GraphHelperTest, FindPinByNameWildcardAndCategory) {
    const GUID capture = PIN_CATEGORY_CAPTURE;
    const GUID preview = PIN_CATEGORY_PREVIEW;
    const GUID analog = PIN_CATEGORY_ANALOGVIDEOIN;
    auto board = PinBoard::Create({{L"Analog Out", PINDIR_OUTPUT, &analog},
                                   {L"Video In", PINDIR_INPUT, &analog},
                                   {L"Video Out", PINDIR_OUTPUT, &capture},
                                   {L"Picture", PINDIR_OUTPUT, &preview},
                                   {L"_CC", PINDIR_OUTPUT, nullptr}});
    struct Case {
        const wchar_t* wanted;
        const wchar_t* found;
    };
    const Case cases[] = {
        {L"Video Out", L"Video Out"},
        {L"VIDEO OUT", L"Video Out"},  // names compare without case
        {L"?ideo Out", L"Video Out"},  // "?" stands for any one first character
        {L"?ideo In", L"Video In"},
        {L"_CAPTURE", L"Video Out"},  // by category, whatever its name
        {L"_PREVIEW", L"Picture"},
        {L"_ANALOGVIDEOIN", L"Video In"},  // only an input pin has that category
        {L"_CC", L"_CC"},                  // no pin of the category: the name still counts
        {L"_VBI", L"(none)"},
        {L"Audio Out", L"(none)"},
        {L"Video", L"(none)"},  // no prefix match
    };
    // A miss comes back as a null pointer and reads "(none)". The extra message is just the length
    // of the wanted name, 9 for several rows, so the compared strings tell which row failed.
    for (const Case& c : cases) {
        EXPECT_EQ(NameOf(helper.FindPin(board.get(), c.wanted).get()), c.found)
            << std::wstring(c.wanted).size();
    }
    // The index counts from 0 among pins of the given direction. The outputs are Analog Out, Video
    // Out, Picture and _CC, so 2 is Picture; there is a single input, so index 1 finds nothing.
    EXPECT_EQ(NameOf(helper.FindPinByDirection(board.get(), PINDIR_OUTPUT, 2).get()), L"Picture");
    EXPECT_EQ(NameOf(helper.FindPinByDirection(board.get(), PINDIR_INPUT, 1).get()), L"(none)");
    // No pin of the board is connected, so the first input is also the first free one.
    EXPECT_EQ(NameOf(helper.FindFreePin(board.get(), PINDIR_INPUT).get()), L"Video In");
}

// A property is read or set only when the object says it supports that; the size comes back as returned.
TEST_F(GraphHelperTest, KsPropertiesOnlyWhereSupported) {
    const GUID capture = PIN_CATEGORY_CAPTURE;
    auto board = PinBoard::Create({{L"Video Out", PINDIR_OUTPUT, &capture}});
    auto pin = helper.FindPin(board.get(), L"Video Out");
    ASSERT_TRUE(pin);
    GUID category{};
    // The size goes in as the room in the buffer and comes out as the bytes returned: 64 becomes
    // 16. The 0xCD fill keeps bytes that were not written from passing for part of the GUID.
    DWORD size = 64;  // larger than the property
    std::vector<BYTE> buffer(64, 0xCD);
    ASSERT_EQ(helper.GetKsProperty(pin.get(), AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, buffer.data(), &size),
              S_OK);
    EXPECT_EQ(size, sizeof(GUID));
    std::memcpy(&category, buffer.data(), sizeof category);
    EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
    // The pin reports read support alone. Its own Set would answer E_NOTIMPL, so E_FAIL shows that
    // the helper gives its own answer to an unsupported write.
    EXPECT_EQ(helper.SetKsProperty(pin.get(), AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, buffer.data(), 16),
              E_FAIL)
        << "get only";
    // This filter has no property set at all, which must stay distinguishable from a property that
    // exists but does not support the request: E_NOINTERFACE here, E_FAIL above.
    auto source = ScriptedSource::Create(dshow::testing::SimpleType(MEDIATYPE_Stream, GUID{}));
    EXPECT_EQ(helper.GetKsProperty(static_cast<IBaseFilter*>(source.get()), AMPROPSETID_Pin, 0, buffer.data(),
                                   &size),
              E_NOINTERFACE);
}

TEST_F(GraphHelperTest, ConnectPinsDirectOnlyRefusesAConverter) {
    auto graph = env.NewGraph();
    // The source offers 16-bit YUY2 and the sink takes 32-bit RGB, so the two can be joined only
    // through a filter that converts. The direct-only flag therefore decides between failure and
    // success.
    auto source = ScriptedSource::Create(VideoType(MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')));
    auto sink = RecordingSink::Create(VideoType(MEDIASUBTYPE_RGB32, 32, BI_RGB));
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);

    // A pin name that does not exist fails even though a converter would be allowed; the helper
    // does not fall back to another pin of the filter.
    EXPECT_EQ(helper.ConnectPins(graph.get(), source.get(), L"Output", sink.get(), L"Missing", false),
              E_FAIL);
    // With the flag set the types must match as they are. The exact failure code is left open, but
    // no connection may remain after the attempt, neither whole nor half built.
    EXPECT_TRUE(FAILED(helper.ConnectPins(graph.get(), source.get(), L"Output", sink.get(), L"In", true)));
    EXPECT_EQ(DescribeGraph(graph.get()), "");
    // Without the flag the graph may insert a converter; with no names the free pins are taken.
    ASSERT_EQ(helper.ConnectPins(graph.get(), source.get(), nullptr, sink.get(), nullptr, false), S_OK);
    EXPECT_EQ(DescribeGraph(graph.get()),
              "AVI Decompressor.XForm Out -> Sink.In\nSource.Output -> AVI Decompressor.XForm In\n");

    // Connecting again first takes both pins off whatever they were joined to.
    auto direct = RecordingSink::Create();
    // Made without a type, this sink accepts the source's YUY2 unchanged, so the direct-only
    // connection below can succeed.
    ASSERT_EQ(graph->AddFilter(direct.get(), L"Direct"), S_OK);
    ASSERT_EQ(helper.ConnectPins(graph.get(), source.get(), L"Output", direct.get(), L"In", true), S_OK);
    // Freeing the two named pins breaks just the link from the source to the decompressor. The
    // decompressor stays in the graph, still joined to the first sink.
    EXPECT_EQ(DescribeGraph(graph.get()),
              "AVI Decompressor.XForm Out -> Sink.In\nSource.Output -> Direct.In\n");

    // Starting from the source, the walk now reaches Direct and not the decompressor, which is no
    // longer downstream of it. That older chain must therefore survive.
    helper.RemoveDownstream(graph.get(), source.get(), false);
    EXPECT_EQ(DescribeGraph(graph.get()), "AVI Decompressor.XForm Out -> Sink.In\n");
}

TEST_F(GraphHelperTest, EveryDisplayModeAndTheUnknownOnes) {
    // The expected row for an id is the one at that position, so inserting or reordering rows
    // changes what each id is checked against.
    struct Mode {
        int width;
        int height;
        int family;
    };
    // Typed from the display-mode table, by id.
    const Mode table[] = {
        {720, 480, 1},   {160, 120, 1},   {176, 120, 1},   {320, 240, 1},   {352, 240, 1},   {352, 288, 2},
        {352, 480, 1},   {480, 480, 1},   {480, 576, 2},   {528, 480, 1},   {544, 480, 1},   {544, 576, 2},
        {640, 240, 1},   {640, 400, 5},   {640, 480, 1},   {704, 480, 1},   {704, 576, 2},   {720, 240, 1},
        {720, 288, 2},   {720, 480, 1},   {720, 512, 1},   {720, 576, 2},   {720, 608, 2},   {768, 576, 2},
        {800, 600, 5},   {854, 480, 5},   {864, 480, 1},   {960, 480, 1},   {960, 576, 2},   {1024, 576, 2},
        {1024, 768, 5},  {1024, 1024, 5}, {1280, 720, 3},  {1280, 768, 5},  {1280, 1024, 5}, {1280, 1080, 4},
        {1366, 768, 5},  {1440, 1080, 4}, {1440, 1088, 4}, {1600, 1024, 5}, {1600, 1200, 5}, {1920, 1080, 4},
        {1920, 1088, 4}, {1920, 1200, 5},
    };
    // Indexed by the family number of a row. Entry 0 is the name given to ids outside the table.
    const char* families[] = {"Unknown", "480i/p", "576i/p", "720p", "1080ip", "VESA"};
    for (int id = 0; id < 44; ++id) {
        SCOPED_TRACE(id);
        NuvraVideoSize size;
        // The record starts out full of 0xCD, so a field that GetVideoSize forgets to write shows
        // up as garbage and does not pass as zero.
        std::memset(&size, 0xCD, sizeof size);
        ASSERT_EQ(helper.GetVideoSize(id, &size), S_OK);
        const Mode& m = table[id];
        EXPECT_EQ(size.id, id);
        EXPECT_EQ(size.width, m.width);
        EXPECT_EQ(size.height, m.height);
        EXPECT_EQ(size.family, m.family);
        // The name goes by id and not by size: ids 0 and 19 are both 720 x 480, yet 0 reads "Auto"
        // and 19 reads "720x480".
        EXPECT_STREQ(size.sizeName,
                     id == 0 ? "Auto" : (std::to_string(m.width) + "x" + std::to_string(m.height)).c_str());
        EXPECT_STREQ(size.familyName, families[m.family]);
        // The longest size name, such as "1920x1080", ends at byte 9. Byte 19 lies well past it,
        // so a zero there must come from clearing the array and not from the text's own
        // terminator.
        EXPECT_EQ(size.sizeName[19], 0);
        EXPECT_EQ(size.familyName[51], 0) << "the record is zeroed first";
    }
    // 44 is one past the last id. Unknown ids still answer S_OK with the id echoed back, so a
    // caller has to recognise them by family 0 or the zero size, not by the result.
    for (int id : {44, -1}) {
        NuvraVideoSize size;
        std::memset(&size, 0xCD, sizeof size);
        ASSERT_EQ(helper.GetVideoSize(id, &size), S_OK);
        EXPECT_EQ(size.id, id);
        EXPECT_EQ(size.family, 0);
        EXPECT_EQ(size.width, 0);
        EXPECT_EQ(size.height, 0);
        EXPECT_STREQ(size.sizeName, "0x0");
        EXPECT_STREQ(size.familyName, "Unknown");
    }
}

TEST_F(GraphHelperTest, StandardsBothWays) {
    const LONG bits[] = {0x1,    0x2,    0x4,    0x10,   0x20,    0x40,    0x80,    0x100,   0x200,   0x400,
                         0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000};
    // Index 3 onwards is 0x10 shifted by (index - 3); the table above skips nothing.
    for (int index = 0; index < 20; ++index) {
        SCOPED_TRACE(index);
        // The first three bits come from the table and the others are computed, because 0x8 is
        // left out between 0x4 and 0x10. Index 3 gives 0x10, index 10 gives 0x10 << 7 = 0x800 and
        // index 19 gives 0x10 << 16 = 0x100000.
        const LONG expected = index < 3 ? bits[index] : LONG{0x10} << (index - 3);
        LONG bit = -1;
        ASSERT_EQ(helper.StandardToBit(index, &bit), S_OK);
        EXPECT_EQ(bit, expected);
        int back = -1;
        ASSERT_EQ(helper.BitToStandard(bit, &back), S_OK);
        EXPECT_EQ(back, index);
    }
    // Just below the range, just past it, and 256, which would become the valid index 0 if it were
    // cut to a byte. The output is set to 0 on failure, so the -1 must be gone.
    for (int index : {-1, 20, 256}) {
        LONG bit = -1;
        EXPECT_EQ(helper.StandardToBit(index, &bit), E_FAIL);
        EXPECT_EQ(bit, 0);
    }
    // No bit, the gap between 0x4 and 0x10, two bits at once (0x1 and 0x2), and the bit after the
    // last standard. Unlike StandardToBit, this direction leaves the output as it was, hence the
    // 77.
    for (LONG bit : {LONG{0}, LONG{0x8}, LONG{0x3}, LONG{0x200000}}) {
        int index = 77;
        EXPECT_EQ(helper.BitToStandard(bit, &index), E_FAIL);
        EXPECT_EQ(index, 77);
    }
}

TEST_F(GraphHelperTest, RendererAspectFillsTheWidthOfAWideWindow) {
    auto graph = env.NewGraph();
    struct Case {
        int kind;
        int width;
        int height;
        int mode;
        RECT destination;  // left, top, width, height
    };
    // Worked for 800 x 400: a 3:2 picture 800 wide is 800 * 2 / 3 = 533 high, 133 more than the
    // window. Half of that, 66, lies above the top edge, so top is -66. Rows of zeros mean that no
    // position was set.
    const Case cases[] = {
        {kMixingRenderer9, 800, 400, 1, {0, -66, 800, 533}},  // wider than 3:2: crop top and bottom
        {kMixingRenderer7, 800, 400, 1, {0, -66, 800, 533}},
        {kMixingRenderer9, 600, 400, 1, {0, 0, 0, 0}},  // exactly 3:2: left as it was
        {kMixingRenderer9, 400, 400, 1, {0, 0, 0, 0}},
        {kMixingRenderer9, 800, 400, 0, {0, 0, 800, 400}},  // any other mode: the whole client area
    };
    for (const Case& c : cases) {
        // The trace number packs width and mode: 8001 is 800 wide in mode 1. The first two rows
        // share it and differ in the renderer kind.
        SCOPED_TRACE(c.width * 10 + c.mode);
        com::ComPtr<IBaseFilter> renderer;
        // A new renderer for each row, so a position set by an earlier row cannot be mistaken for
        // one set by this call.
        ASSERT_EQ(CoCreateInstance(
                      c.kind == kMixingRenderer7 ? CLSID_VideoMixingRenderer : CLSID_VideoMixingRenderer9,
                      nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.ReceiveVoid()),
                  S_OK);
        HWND window = testing::MakeWindow(c.width, c.height);
        ASSERT_EQ(helper.SetRendererAspect(c.kind, renderer.get(), window, c.mode), S_OK);
        auto video = renderer.As<IBasicVideo>();
        LONG left = 0, top = 0, width = 0, height = 0;
        ASSERT_EQ(video->GetDestinationPosition(&left, &top, &width, &height), S_OK);
        // The expected RECT is used as plain storage: its right and bottom hold the width and
        // height that GetDestinationPosition returns, not edges.
        EXPECT_EQ((std::vector<LONG>{left, top, width, height}),
                  (std::vector<LONG>{c.destination.left, c.destination.top, c.destination.right,
                                     c.destination.bottom}));
        // Starts at a value that is not the expected one, so a query that writes nothing is
        // caught. The two renderers expose the mode through different interfaces, but "none" is 0
        // in both. With letterboxing off, the destination rectangle alone decides the picture's
        // shape.
        DWORD aspect = 7;
        if (c.kind == kMixingRenderer9) {
            renderer.As<IVMRAspectRatioControl9>()->GetAspectRatioMode(&aspect);
        } else {
            renderer.As<IVMRAspectRatioControl>()->GetAspectRatioMode(&aspect);
        }
        EXPECT_EQ(aspect, VMR_ARMODE_NONE);
        testing::DestroyTestWindow(window);
    }

    // The overlay mixer's first input crops or stretches.
    com::ComPtr<IBaseFilter> mixer;
    ASSERT_EQ(CoCreateInstance(CLSID_OverlayMixer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               mixer.ReceiveVoid()),
              S_OK);
    auto input = helper.FindPin(mixer.get(), L"Input0");
    ASSERT_TRUE(input);
    // No window is passed, since the mode goes to the input pin and no rectangle is computed. Mode
    // 1 comes first, so mode 0 has to change the pin back from cropping.
    for (int mode : {1, 0, 2}) {
        ASSERT_EQ(helper.SetRendererAspect(kOverlayRenderer, mixer.get(), nullptr, mode), S_OK);
        AM_ASPECT_RATIO_MODE set{};
        input.As<IMixerPinConfig>()->GetAspectRatioMode(&set);
        EXPECT_EQ(set, mode == 1 ? AM_ARMODE_CROP : AM_ARMODE_STRETCHED);
    }
    EXPECT_EQ(helper.SetRendererAspect(kNullRenderer, nullptr, nullptr, 1), S_OK) << "nothing to place";
}

// A provider's tuners: the channel digits of a path longer than 200 characters must still be read.
TEST_F(GraphHelperTest, FindDeviceReadsLongDisplayNamesWholeAndMatchesNoEmptyPath) {
    // Alone these 190 characters nearly fill 200, and the fixed text around them pushes the
    // channel digits beyond that.
    const std::string path(190, 'p');
    // Upper case with backslashes here, lower case with "#" in the display name. The lookups below
    // succeed only if FindDevice reconciles the two spellings.
    const std::string devicePath = "PCI\\VEN_1C5E&DEV_0002\\" + path;
    // Builds a display name whose last two characters before the closing brace are the channel
    // digits. Exactly two are read, so a channel must be passed as "01", not "1".
    auto display = [&](const char* channel) {
        std::wstring name = L"@device:pnp:\\\\?\\pci#ven_1c5e&dev_0002#" +
                            std::wstring(path.begin(), path.end()) +
                            L"#{a799a800-a46d-11d0-a18c-00a02401dcd4}\\{8A2F5B3E-0000-0000-0000-0000008206" +
                            std::wstring(channel, channel + 2) + L"}";
        return name;
    };
    // Keeps each bound filter in binding order. Holding the references also stops a freed address
    // from being reused, which would upset the pointer comparisons below.
    std::vector<com::ComPtr<IBaseFilter>> made;
    auto bindSink = [&made](REFIID iid, void** object) {
        auto sink = RecordingSink::Create();
        made.push_back(com::ComPtr<IBaseFilter>(sink.get()));
        return sink->QueryInterface(iid, object);
    };
    dshow::ScopedDeviceProvider provider(
        [&](REFCLSID category, std::vector<dshow::DeviceDescription>* devices) {
            // Other categories succeed with an empty list, so a lookup in the wrong category would
            // find nothing.
            if (category != AM_KSCATEGORY_TVTUNER) {
                return S_OK;
            }
            devices->push_back({L"@device:pnp:other", L"Other Tuner", GUID{}, {}, bindSink});
            devices->push_back({display("01"), L"Kelm Zq2 Tuner", GUID{}, {}, bindSink});
            devices->push_back({display("02"), L"Kelm Zq2 Tuner 2", GUID{}, {}, bindSink});
            return S_OK;
        });
    ASSERT_GT(display("01").size(), 200u);

    helper.SetChannelCheck(true);
    // The name is given in lower case and still matches. Just one filter may have been made by
    // then: devices that do not match are passed over without being bound.
    auto first = helper.FindDevice(AM_KSCATEGORY_TVTUNER, false, "kelm zq2 tuner", devicePath.c_str(), 1);
    ASSERT_TRUE(first);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(first.get(), made.back().get());
    // The device with digits 02 is called "Kelm Zq2 Tuner 2", so the wanted name needs to match
    // only part of the device's name, and the channel tells the two tuners apart.
    auto second = helper.FindDevice(AM_KSCATEGORY_TVTUNER, false, "Kelm Zq2 Tuner", devicePath.c_str(), 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.get(), made.back().get());
    EXPECT_NE(first.get(), second.get());
    EXPECT_FALSE(helper.FindDevice(AM_KSCATEGORY_TVTUNER, false, "Kelm Zq2 Tuner", devicePath.c_str(), 3));
    EXPECT_FALSE(
        helper.FindDevice(AM_KSCATEGORY_TVTUNER, false, "Kelm Zq2 Tuner", "PCI\\VEN_1C5E&DEV_0003", 1));
    // An empty path matches no device, with or without the channel check.
    EXPECT_FALSE(helper.FindDevice(AM_KSCATEGORY_TVTUNER, false, "Kelm Zq2 Tuner", "", 1));
    helper.SetChannelCheck(false);
    EXPECT_FALSE(helper.FindDevice(AM_KSCATEGORY_TVTUNER, false, "Kelm", "", 1));
    EXPECT_FALSE(helper.FindDevice(AM_KSCATEGORY_TVTUNER, false, "Kelm", nullptr, 1));
    // Without the check the first matching device is taken, whatever its channel.
    auto any = helper.FindDevice(AM_KSCATEGORY_TVTUNER, false, "Kelm", devicePath.c_str(), 2);
    ASSERT_TRUE(any);
    EXPECT_EQ(any.get(), made.back().get());

    // The index counts from 0 among devices whose name matches: 1 is the second Kelm tuner and 2
    // is past the end. FindDeviceByIndex counts all three devices of the category, so its first
    // bad index is 3.
    auto byName = helper.FindDeviceByName(AM_KSCATEGORY_TVTUNER, false, "Kelm", 1);
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName.get(), made.back().get());
    EXPECT_FALSE(helper.FindDeviceByName(AM_KSCATEGORY_TVTUNER, false, "Kelm", 2));
    EXPECT_TRUE(helper.FindDeviceByIndex(AM_KSCATEGORY_TVTUNER, 0));
    EXPECT_FALSE(helper.FindDeviceByIndex(AM_KSCATEGORY_TVTUNER, 3));
    made.clear();
}

TEST_F(GraphHelperTest, AddVideoRendererByKindAndFailureLeavesTheGraph) {
    auto graph = env.NewGraph();
    struct Case {
        int kind;
        const char* described;
    };
    // 7 is not one of the named kinds used here and ends up with the same renderer as
    // kMixingRenderer9, so an unknown kind falls back and does not fail.
    const Case cases[] = {
        {kNullRenderer, "Source.Output -> Null Renderer.In\n"},
        {kMixingRenderer9, "Source.Output -> Video Mixing Renderer 9.VMR Input0\n"},
        {7, "Source.Output -> Video Mixing Renderer 9.VMR Input0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto source = ScriptedSource::Create(VideoType(MEDIASUBTYPE_RGB32, 32, BI_RGB));
        ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
        com::ComPtr<IBaseFilter> renderer;
        ASSERT_EQ(helper.AddVideoRenderer(graph.get(), source.get(), L"Output", &renderer, c.kind, 3), S_OK);
        EXPECT_EQ(DescribeGraph(graph.get()), c.described);
        if (c.kind >= kMixingRenderer9) {
            // The renderer takes a stream count only while its inputs are unconnected. Reading
            // back 3 after the connection shows that the helper sets the count first.
            DWORD streams = 0;
            renderer.As<IVMRFilterConfig9>()->GetNumberOfStreams(&streams);
            EXPECT_EQ(streams, 3u);
        }
        // With true the starting filter is removed as well. The next row can then add its own
        // "Source", and the filter count at the end of the test depends on it.
        helper.RemoveDownstream(graph.get(), source.get(), true);
        EXPECT_EQ(DescribeGraph(graph.get()), "");
    }
    // A source whose pin is missing: no renderer stays behind.
    auto source = ScriptedSource::Create(VideoType(MEDIASUBTYPE_RGB32, 32, BI_RGB));
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    com::ComPtr<IBaseFilter> renderer;
    EXPECT_EQ(helper.AddVideoRenderer(graph.get(), source.get(), L"Nowhere", &renderer, kMixingRenderer7, 1),
              E_FAIL);
    EXPECT_FALSE(renderer);
    com::ComPtr<IEnumFilters> filters;
    // DescribeGraph lists connections, so a renderer left in the graph unconnected would not
    // appear there. Enumerating the filters catches it; the one that remains is the source.
    graph->EnumFilters(filters.Receive());
    ULONG count = 0;
    com::ComPtr<IBaseFilter> f;
    while (filters->Next(1, f.Receive(), nullptr) == S_OK) {
        ++count;
    }
    EXPECT_EQ(count, 1u);
}

TEST_F(GraphHelperTest, UseClockOfMakesTheFiltersClockTheGraphs) {
    auto graph = env.NewGraph();
    com::ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               renderer.ReceiveVoid()),
              S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.get(), L"Renderer"), S_OK);
    ASSERT_EQ(helper.UseClockOf(graph.get(), renderer.get()), S_OK);
    com::ComPtr<IReferenceClock> used;
    ASSERT_EQ(graph.As<IMediaFilter>()->GetSyncSource(used.Receive()), S_OK);
    // Compares interface pointers: the graph must hold this renderer's own clock, not just some
    // clock.
    EXPECT_EQ(used.get(), renderer.As<IReferenceClock>().get());
    auto sink = RecordingSink::Create();
    EXPECT_EQ(helper.UseClockOf(graph.get(), static_cast<IBaseFilter*>(sink.get())), E_NOINTERFACE)
        << "a filter without a clock";
    graph->RemoveFilter(renderer.get());
}

// A stream configuration whose current format is a second-generation video info block.
class Vih2Config final : public IAMStreamConfig {
  public:
    // The object lives on the test's stack, so it refuses every interface and its reference counts
    // are constants. It must outlive each call that is given its address.
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // The copy is shallow: its format pointer may be stale once the caller frees the block. The
    // bitmap header is therefore copied out during the call, and tests read nothing but plain
    // fields from the saved type.
    HRESULT SetFormat(AM_MEDIA_TYPE* mt) override {
        set = *mt;
        header = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
        return setResult;
    }
    HRESULT GetFormat(AM_MEDIA_TYPE** mt) override {
        if (FAILED(getResult)) {
            return getResult;
        }
        // Both blocks come from the COM task allocator because the caller frees them. On failure
        // the method returns earlier and leaves the caller's pointer alone.
        auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        *type = AM_MEDIA_TYPE{};
        type->majortype = MEDIATYPE_Video;
        type->subtype = MEDIASUBTYPE_YUY2;
        type->formattype = FORMAT_VideoInfo2;
        type->cbFormat = sizeof(VIDEOINFOHEADER2);
        type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER2)));
        // Each byte of the old block is 0x77, so any value carried over from it would be easy to
        // see in the format that comes back.
        std::memset(type->pbFormat, 0x77, sizeof(VIDEOINFOHEADER2));
        *mt = type;
        return S_OK;
    }
    HRESULT GetNumberOfCapabilities(int*, int*) override { return E_NOTIMPL; }
    HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }

    AM_MEDIA_TYPE set{};
    BITMAPINFOHEADER header{};
    HRESULT getResult = S_OK;
    HRESULT setResult = S_OK;
};

TEST_F(GraphHelperTest, CaptureFormatReplacesABlockOfAnotherLayoutAndAnswersFailures) {
    Vih2Config config;
    // Size id 5 is 352 x 288, so a 24-bit picture takes 352 * 288 * 3 = 304128 bytes. The last
    // argument asks for rows from the top down, which a bitmap header expresses as a negative
    // height.
    ASSERT_EQ(helper.SetCaptureFormat(&config, kRgb24, 5, true), S_OK);
    EXPECT_EQ(config.set.formattype, FORMAT_VideoInfo);
    EXPECT_EQ(config.set.cbFormat, sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(config.set.subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(config.set.lSampleSize, 352u * 288u * 3u);
    EXPECT_EQ(config.header.biSize, 40u);
    EXPECT_EQ(config.header.biWidth, 352);
    EXPECT_EQ(config.header.biHeight, -288);
    EXPECT_EQ(config.header.biPlanes, 0) << "the planes stay 0";
    // Whatever code the device gives, the helper answers E_FAIL: first for a failing SetFormat,
    // then for a failing GetFormat, and last for a missing configuration.
    config.setResult = E_INVALIDARG;
    EXPECT_EQ(helper.SetCaptureFormat(&config, kYuy2, 5, false), E_FAIL);
    config.getResult = E_UNEXPECTED;
    EXPECT_EQ(helper.SetCaptureFormat(&config, kYuy2, 5, false), E_FAIL);
    EXPECT_EQ(helper.SetCaptureFormat(nullptr, kYuy2, 5, false), E_FAIL);
}

TEST_F(GraphHelperTest, SaveGraphFileAnswersTheStorageError) {
    auto graph = env.NewGraph();
    EXPECT_EQ(helper.SaveGraphFile(graph.get(), L"C:\\graph.grf"), kStorageUnavailable);
}

TEST_F(GraphHelperTest, RunningObjectTableRegistration) {
    auto graph = env.NewGraph();
    DWORD cookie = 0;
    ASSERT_EQ(helper.AddToRot(graph.get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    // The first call revokes the registration. The second uses a cookie that is already spent and
    // must still succeed.
    EXPECT_EQ(helper.RemoveFromRot(cookie), S_OK);
    EXPECT_EQ(helper.RemoveFromRot(cookie), S_OK) << "failures are ignored";
}

}  // namespace
}  // namespace nuvra

// The command entry and the dispatcher on the static library: null blocks, handles that are null, stale or
// foreign, every code on an adapter that is not initialised, the support query against its list, the codes
// without an owner, and the slot checks of every command in the table.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "adapter/adapter_handles.h"
#include "adapter/command_entry.h"
#include "adapter/command_table.h"
#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/nuvra_adapter.h"
#include "adapter/tests/cardless_core.h"
#include "adapter/tests/fake_iic_manager.h"
#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"
#include "platform/com/testing/environment.h"

namespace nuvra {
namespace {

// Gives the conditional against S_OK in the support-query test a plain HRESULT.
constexpr HRESULT E_NOTIMPL_ = E_NOTIMPL;

// Every code 106 answers S_OK for, written out here from the command list.
bool Listed(unsigned code) {
    // Both bounds are inclusive, and the gaps count as much as the ranges: 909 and 911 are listed,
    // 910 is not. Because the list does not come from the command table, a mistake in the table
    // cannot confirm itself.
    const unsigned ranges[][2] = {{201, 204},   {301, 308},   {401, 410},   {501, 515},
                                  {601, 614},   {801, 816},   {901, 909},   {911, 913},
                                  {1001, 1002}, {1101, 1107}, {1201, 1209}, {1301, 1305},
                                  {1401, 1402}, {1601, 1604}, {1901, 1904}, {2001, 2005}};
    for (const auto& r : ranges) {
        if (code >= r[0] && code <= r[1]) {
            return true;
        }
    }
    return false;
}

// A tuner that records what reached it.
class FakeTuner final : public TunerCommands {
  public:
    // Setters log their command code with the value received. Getters answer with their own
    // command code and log 0, so both the log and the output show which method a command ended in.
    HRESULT SetTunerMode(int v) override { return Took(601, v); }
    HRESULT GetTunerMode(int* v) override { return Gave(602, v); }
    HRESULT SetTunerInput(int v) override { return Took(603, v); }
    HRESULT GetTunerInput(int* v) override { return Gave(604, v); }
    HRESULT GetTunerStandard(int* v) override { return Gave(606, v); }
    HRESULT SetCountry(int v) override { return Took(607, v); }
    HRESULT GetCountry(int* v) override { return Gave(608, v); }
    HRESULT GetSignal(int* v) override {
        // Fills the second of two ints, so the caller's buffer must have room for both.
        v[1] = 5;
        return Gave(609, v);
    }
    // The two outputs get different values, 610 for low and 125 for high, so swapped slots would
    // show.
    HRESULT GetChannelRange(int* low, int* high) override {
        *high = 125;
        return Gave(610, low);
    }
    HRESULT SetFrequency(int v) override { return Took(611, v); }
    HRESULT GetFrequency(int* v) override { return Gave(612, v); }
    HRESULT SetChannel(int v) override { return Took(613, v); }
    HRESULT GetChannel(int* v) override { return Gave(614, v); }

    // Holds the calls in the order they arrived.
    std::vector<std::pair<unsigned, int>> calls;

  private:
    HRESULT Took(unsigned code, int v) {
        calls.emplace_back(code, v);
        return S_OK;
    }
    HRESULT Gave(unsigned code, int* v) {
        *v = static_cast<int>(code);
        calls.emplace_back(code, 0);
        return S_OK;
    }
};

class Entry : public ::testing::Test {
  protected:
    // Creates an adapter through the command entry: slot 0 carries the create block and slot 1
    // receives the handle. The device key 4 turns up again as the device the I2C bus sees. The
    // handle has to be passed to Destroy before the test ends, because TearDown expects no live
    // adapter.
    NuvraHandle Create(std::int32_t instance = 1) {
        NuvraCreateBlock block{};
        block.deviceKey = 4;
        block.instanceNumber = instance;
        NuvraHandle id = 0;
        NuvraParamBlock p{};
        p.p[0] = &block;
        p.p[1] = &id;
        EXPECT_EQ(DoCommand(kNuvraNoAdapter, NUVRA_CMD_CREATE, &p), S_OK);
        EXPECT_NE(id, 0u);
        return id;
    }
    // The block may be empty but has to be there, as a null block is refused whatever the handle.
    HRESULT Destroy(NuvraHandle id) {
        NuvraParamBlock p{};
        return DoCommand(id, NUVRA_CMD_DESTROY, &p);
    }
    // Fills the slots from 0 upwards and leaves the rest null, which is how the tests leave out an
    // argument. The list must not be longer than the block's slot array.
    HRESULT Send(NuvraHandle id, unsigned code, std::initializer_list<void*> slots = {}) {
        NuvraParamBlock p{};
        int i = 0;
        for (void* s : slots) {
            p.p[i++] = s;
        }
        return DoCommand(id, code, &p);
    }
    // Reaches the adapter behind a handle without going through a command. The hold ends on
    // return, so the reference may be used only until the handle is destroyed.
    CNuvraAdapter& Adapter(NuvraHandle id) {
        AdapterHandles::Hold hold = AdapterHandles::Instance().Enter(id);
        EXPECT_TRUE(hold);
        return *hold.get();
    }
    // The handle table is shared by the tests of a process, so an adapter left behind would carry
    // over into the next one.
    void TearDown() override { EXPECT_EQ(AdapterHandles::Instance().LiveCount(), 0); }

    // Members are built in this order and destroyed in reverse. The registration refers to the
    // bus, so the bus has to be declared before it.
    com::testing::Environment env;
    testing::FakeIicBus bus;
    testing::FakeIicRegistration iic{bus};
    testing::CardlessCores cardless;
};

// The block is checked ahead of the handle: handle 0 gives E_POINTER here, whereas the info query
// with a block and handle 0 gives E_INVALIDARG.
TEST_F(Entry, ANullBlockIsRefusedBeforeAnything) {
    const NuvraHandle id = Create();
    for (unsigned code : {NUVRA_CMD_CREATE, NUVRA_CMD_DESTROY, NUVRA_CMD_GET_ADAPTER_INFO}) {
        EXPECT_EQ(DoCommand(id, code, nullptr), E_POINTER) << code;
        EXPECT_EQ(DoCommand(0, code, nullptr), E_POINTER) << code;
    }
    NuvraAdapterInfo info{};
    EXPECT_EQ(Send(id, NUVRA_CMD_GET_ADAPTER_INFO, {&info}), S_OK)
        << "5102 without a block destroyed nothing";
    EXPECT_EQ(Destroy(id), S_OK);
}

TEST_F(Entry, CreateWithoutItsSlotsMakesNoAdapter) {
    NuvraCreateBlock block{};
    // A marker value that shows whether a refused create touched the output slot.
    NuvraHandle id = 0x5EED;
    EXPECT_EQ(Send(kNuvraNoAdapter, NUVRA_CMD_CREATE, {nullptr, &id}), E_INVALIDARG);
    EXPECT_EQ(Send(kNuvraNoAdapter, NUVRA_CMD_CREATE, {&block, nullptr}), E_INVALIDARG);
    EXPECT_EQ(id, 0x5EEDu);
}

TEST_F(Entry, NullStaleAndForeignHandlesAreRefused) {
    const NuvraHandle first = Create();
    const NuvraHandle second = Create();
    EXPECT_NE(first, second);
    NuvraAdapterInfo info{};
    const NuvraHandle foreign[] = {0,
                                   first + 0x100,  // the slot's next generation
                                   first ^ 0x1,    // another slot
                                   0xFFFFFFFFu,
                                   0x12345678u,
                                   static_cast<NuvraHandle>(reinterpret_cast<std::uintptr_t>(&info))};
    for (NuvraHandle id : foreign) {
        // The neighbouring slot may be the one the second adapter lives in. That handle is valid,
        // and the loop would destroy the adapter still needed below.
        if (id == second) {
            continue;
        }
        SCOPED_TRACE(id);
        EXPECT_EQ(Send(id, NUVRA_CMD_GET_ADAPTER_INFO, {&info}), E_INVALIDARG);
        EXPECT_EQ(Send(id, NUVRA_CMD_QUERY_SUPPORT, {&info}), E_INVALIDARG);
        EXPECT_EQ(Destroy(id), E_INVALIDARG);
    }
    EXPECT_EQ(Destroy(first), S_OK);
    // The first id is stale now, also once its slot serves a new adapter.
    EXPECT_EQ(Send(first, NUVRA_CMD_GET_ADAPTER_INFO, {&info}), E_INVALIDARG);
    EXPECT_EQ(Destroy(first), E_INVALIDARG);
    // A new adapter may take over the freed slot. Its handle must still differ from the first, or
    // the stale id would reach an adapter it was never given for.
    const NuvraHandle third = Create();
    EXPECT_NE(third, first);
    EXPECT_EQ(Send(first, NUVRA_CMD_GET_ADAPTER_INFO, {&info}), E_INVALIDARG);
    EXPECT_EQ(Send(third, NUVRA_CMD_GET_ADAPTER_INFO, {&info}), S_OK);
    EXPECT_EQ(Send(second, NUVRA_CMD_GET_ADAPTER_INFO, {&info}), S_OK);
    EXPECT_EQ(Destroy(second), S_OK);
    EXPECT_EQ(Destroy(third), S_OK);
}

TEST_F(Entry, EveryCodeFailsOnAnAdapterThatIsNotInitialised) {
    // Built directly and never initialised, so it has no handle and the codes go straight to
    // Dispatch.
    CNuvraAdapter adapter(NuvraCreateBlock{});
    std::array<std::uint8_t, 512> buffer{};
    NuvraParamBlock p{};
    for (void*& slot : p.p) {
        // All slots share one zeroed buffer, so the E_FAIL cannot come from a null slot, and a
        // command that wrote anything but zeros would show in the check at the end.
        slot = buffer.data();
    }
    std::vector<unsigned> codes = {0xFFFFFFFFu, 0x80000000u};
    for (unsigned code = 0; code <= 7300; ++code) {
        codes.push_back(code);
    }
    for (unsigned code : codes) {
        if (code == NUVRA_CMD_CREATE || code == NUVRA_CMD_DESTROY) {
            continue;  // the entry's, never dispatched
        }
        // ASSERT stops at the first wrong code instead of reporting thousands of them.
        ASSERT_EQ(adapter.Dispatch(code, p), E_FAIL) << code;
    }
    EXPECT_TRUE(std::ranges::all_of(buffer, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Entry, CodesBelowTwoHundredAndTheSupportQuery) {
    const NuvraHandle id = Create();
    // The last two values count as below two hundred when read as signed 32-bit numbers:
    // 0xFFFFFFFB is -5 and 0x80000000 is the smallest one.
    for (unsigned code : {0u, 1u, 101u, 105u, 150u, 199u, 0xFFFFFFFBu, 0x80000000u}) {
        EXPECT_EQ(Send(id, code), S_OK) << code;
    }
    for (unsigned code = 0; code <= 7300; ++code) {
        // The code asked about travels by pointer in slot 0; the answer is the command's result
        // and not an output value.
        ASSERT_EQ(Send(id, NUVRA_CMD_QUERY_SUPPORT, {&code}), Listed(code) ? S_OK : E_NOTIMPL_) << code;
    }
    EXPECT_EQ(Send(id, NUVRA_CMD_QUERY_SUPPORT), E_INVALIDARG);
    EXPECT_EQ(Destroy(id), S_OK);
}

TEST_F(Entry, CodesWithoutACommandAndOwnersNotYetThere) {
    const NuvraHandle id = Create();
    std::array<std::uint8_t, 512> buffer{};
    // Nine slots are the most a command uses, so with all of them filled an answer comes from the
    // command and not from a slot check.
    std::vector<void*> slots(9, buffer.data());
    auto SendAll = [&](unsigned code) {
        NuvraParamBlock p{};
        std::copy(slots.begin(), slots.end(), p.p);
        return DoCommand(id, code, &p);
    };
    // None of these is in Listed's ranges. E_NOTIMPL with every slot filled sets them apart from a
    // known command that lacks an argument, which gives E_INVALIDARG.
    for (unsigned code : {702u, 703u, 910u, 1501u, 1503u, 1805u, 1807u, 2099u, 2100u, 5000u, 7100u, 7300u}) {
        EXPECT_EQ(SendAll(code), E_NOTIMPL) << code;
    }
    // The still-picture grabber is there: before a preview exists no picture can be taken.
    buffer.fill(0xFF);
    // The buffer's 0xFF bytes would read back as -1, so a 0 must have been written by the command.
    EXPECT_EQ(SendAll(1401u), S_OK);
    std::int32_t ready = -1;
    std::memcpy(&ready, buffer.data(), sizeof ready);
    EXPECT_EQ(ready, 0);
    // The remultiplex graph is there: 1601 reaches it (the multiplexer's class decides the answer), and a
    // multiplexer it hands out is the caller's to release.
    IBaseFilter* given = nullptr;
    const HRESULT muxer = Send(id, NUVRA_CMD_ADD_PLAY_FILTER, {&given});
    EXPECT_NE(muxer, E_NOTIMPL);
    if (SUCCEEDED(muxer) && given) {
        given->Release();
    }
    // The graph manager and the settings are there from initialisation on.
    for (unsigned code : {401u, 501u, 1001u}) {
        EXPECT_EQ(SendAll(code), S_OK) << code;
    }
    // The pass-through reaches the I2C manager for the device key, though the support query never lists it.
    const std::size_t mark = bus.log.size();
    EXPECT_EQ(SendAll(7201), S_OK);
    EXPECT_EQ(SendAll(7250), S_OK);
    EXPECT_EQ(bus.Since(mark), (std::vector<std::string>{"cmd 7201", "cmd 7250"}));
    // The device key that Create put into the block.
    EXPECT_EQ(bus.devices.back(), 4);
    unsigned code = 7201;
    EXPECT_EQ(Send(id, NUVRA_CMD_QUERY_SUPPORT, {&code}), E_NOTIMPL);
    EXPECT_EQ(SendAll(NUVRA_CMD_NOP_515), S_OK);
    EXPECT_EQ(Destroy(id), S_OK);
}

TEST_F(Entry, AdapterInfoAndVideoInput) {
    const NuvraHandle id = Create();
    NuvraAdapterInfo info;
    // Filled with a pattern first, so that the zeros among the twelve expected values must have
    // been written.
    std::memset(&info, 0xA5, sizeof info);
    ASSERT_EQ(Send(id, NUVRA_CMD_GET_ADAPTER_INFO, {&info}), S_OK);
    const std::int32_t expected[12] = {0, 1, 3, 0, 1, 1, 7, 0, 1, 0, 2, 0};
    EXPECT_EQ(std::memcmp(info.values, expected, sizeof expected), 0);

    int input = 77;
    EXPECT_EQ(Send(id, NUVRA_CMD_GET_VIDEO_INPUT, {&input}), S_OK);
    EXPECT_EQ(input, 0);
    // 0 is what the getter reports before an input is chosen, yet it cannot be set.
    for (int bad : {0, 4, -1}) {
        EXPECT_EQ(Send(id, NUVRA_CMD_SET_VIDEO_INPUT, {&bad}), E_INVALIDARG) << bad;
    }
    input = 77;
    EXPECT_EQ(Send(id, NUVRA_CMD_GET_VIDEO_INPUT, {&input}), S_OK);
    EXPECT_EQ(input, 0) << "a refused input is not remembered";
    EXPECT_EQ(Destroy(id), S_OK);
}

// Each slot a command uses, left null, is refused before its owner runs, and nothing is written.
TEST_F(Entry, EveryUsedSlotIsChecked) {
    const NuvraHandle id = Create();
    auto tuner = std::make_unique<FakeTuner>();
    // The reference is taken before ownership moves to the adapter and stays usable until Destroy.
    FakeTuner& fake = *tuner;
    Adapter(id).Owners().tuner = std::move(tuner);

    constexpr std::size_t kCanary = 1024;
    for (const CommandRow& row : CommandTable()) {
        // A slot is required if the command reads or writes it and it is not marked as allowed to
        // be null. For example, reads 001, writes 110 and mayBeNull 100 leave 011, so slots 0 and
        // 1 are each tried as null.
        const std::uint16_t used = static_cast<std::uint16_t>((row.reads | row.writes) & ~row.mayBeNull);
        for (int slot = 0; slot < 16; ++slot) {
            if ((used & Slot(slot)) == 0) {
                continue;
            }
            SCOPED_TRACE(std::string(row.name) + " slot " + std::to_string(slot));
            std::vector<std::array<std::uint8_t, kCanary>> buffers(16);
            NuvraParamBlock p{};
            for (int i = 0; i < 16; ++i) {
                buffers[i].fill(0);  // also a zero flags byte and a code of 0
                // Just one slot is null in a round and the others have buffers of their own, so
                // the refusal belongs to that slot and a stray write can be traced to its buffer.
                p.p[i] = i == slot ? nullptr : buffers[i].data();
            }
            const std::size_t before = fake.calls.size();
            const std::size_t sent = bus.log.size();
            EXPECT_EQ(DoCommand(id, row.code, &p), E_INVALIDARG);
            EXPECT_EQ(fake.calls.size(), before);
            EXPECT_EQ(bus.log.size(), sent) << "nothing reached the I2C manager";
            for (const auto& b : buffers) {
                EXPECT_TRUE(std::ranges::all_of(b, [](std::uint8_t v) { return v == 0; }));
            }
        }
    }
    // A sub-address slot is needed only when the flags byte asks for it.
    std::uint8_t flags = 1;
    std::uint16_t address = 0x88;
    int length = 1;
    std::uint8_t data = 0;
    // Slot 2 carries the sub-address. With flags 1 a null there is refused, and with flags 0 the
    // same call goes through. The loop above cannot show this, because its flags byte is zero.
    EXPECT_EQ(Send(id, 7215, {&flags, &address, nullptr, &length, &data}), E_INVALIDARG);
    flags = 0;
    EXPECT_EQ(Send(id, 7215, {&flags, &address, nullptr, &length, &data}), S_OK);
    EXPECT_EQ(Destroy(id), S_OK);
}

// The picture commands answer S_OK for 805 and 806 whatever the control did, and pass 807's failure on; 816
// is answered from the display-mode table.
TEST_F(Entry, PictureLevelsAndTheDisplayModeTable) {
    const NuvraHandle id = Create();
    int property = 0;
    int level = 60;
    EXPECT_EQ(Send(id, NUVRA_CMD_SET_PROCAMP, {&property, &level}), S_OK) << "no proc-amp: still S_OK";
    // The level is kept in part B even though no control took it.
    EXPECT_EQ(Adapter(id).Config().GetPartB()->pictureLevels[0], 60);
    int read = -1;
    EXPECT_EQ(Send(id, NUVRA_CMD_GET_PROCAMP, {&property, &read}), S_OK);
    EXPECT_EQ(read, -1) << "nothing was read";
    EXPECT_EQ(Send(id, NUVRA_CMD_GET_PROCAMP_DEFAULT, {&property, &read}), E_FAIL);
    // Property 5 is refused as an argument, unlike property 0 above, which is accepted and fails
    // only because there is no control to ask.
    property = 5;
    EXPECT_EQ(Send(id, NUVRA_CMD_GET_PROCAMP_DEFAULT, {&property, &read}), E_INVALIDARG);

    NuvraVideoSize size{};
    // The id is the input and the other fields are filled in from it: mode 11 is 544 by 576 in
    // family 2.
    size.id = 11;
    ASSERT_EQ(Send(id, NUVRA_CMD_GET_SIZE_INFO, {&size}), S_OK);
    EXPECT_EQ(size.width, 544);
    EXPECT_EQ(size.height, 576);
    EXPECT_EQ(size.family, 2);
    EXPECT_STREQ(size.familyName, "576i/p");
    EXPECT_EQ(Destroy(id), S_OK);
}

TEST_F(Entry, SlotsReachTheirOwner) {
    const NuvraHandle id = Create();
    auto tuner = std::make_unique<FakeTuner>();
    FakeTuner& fake = *tuner;
    Adapter(id).Owners().tuner = std::move(tuner);
    int hz = 171250000;
    EXPECT_EQ(Send(id, NUVRA_CMD_SET_FREQUENCY, {&hz}), S_OK);
    int low = 0, high = 0;
    EXPECT_EQ(Send(id, NUVRA_CMD_GET_CHANNEL_RANGE, {&low, &high}), S_OK);
    int signal[2] = {};
    EXPECT_EQ(Send(id, NUVRA_CMD_GET_SIGNAL, {signal}), S_OK);
    // The setter's entry carries the frequency, while the two getters log 0. Their answers show in
    // the outputs instead: low and the first signal value hold the command codes 610 and 609.
    const std::vector<std::pair<unsigned, int>> calls = {{611, 171250000}, {610, 0}, {609, 0}};
    EXPECT_EQ(fake.calls, calls);
    EXPECT_EQ(low, 610);
    EXPECT_EQ(high, 125);
    EXPECT_EQ(signal[0], 609);
    EXPECT_EQ(signal[1], 5);
    EXPECT_EQ(Destroy(id), S_OK);
}

TEST_F(Entry, WithoutTheI2cManagerThePassThroughIsNotImplemented) {
    CNuvraAdapter adapter(NuvraCreateBlock{});
    // Cleared ahead of Initialise, so that the adapter comes up without the manager although the
    // fixture has one registered.
    adapter.Config().GetPartA()->useIicManager = 0;
    ASSERT_EQ(adapter.Initialise(), S_OK);
    std::array<std::uint8_t, 64> buffer{};
    NuvraParamBlock p{};
    for (int i = 0; i < 9; ++i) {
        p.p[i] = buffer.data();
    }
    EXPECT_EQ(adapter.Dispatch(7201, p), E_NOTIMPL);
    EXPECT_EQ(adapter.Dispatch(7250, p), E_NOTIMPL);
    EXPECT_EQ(adapter.Dispatch(NUVRA_CMD_GET_TUNER_STATUS, p), E_FAIL) << "no way to the tuner";
    // The fixture's bus was there to be reached, so an empty log shows that the adapter left it
    // alone.
    EXPECT_TRUE(bus.log.empty());
}

TEST(CommandTable, RowsAndSupportListAgree) {
    for (const CommandRow& row : CommandTable()) {
        SCOPED_TRACE(row.name);
        // Comparing addresses also proves that no two rows share a code, since the lookup could
        // return only one of them.
        EXPECT_EQ(FindCommand(row.code), &row);
        EXPECT_EQ((row.reads | row.writes | row.mayBeNull) >> 9, 0) << "nine slots at most";
        // Codes outside 200 to 2099 are exempt, because the pass-through codes are served without
        // being listed as supported.
        if (row.code >= 200 && row.code < 2100) {
            EXPECT_TRUE(IsSupportedCode(row.code));
        }
    }
    // Checks the other direction too: a supported code without a row fails here, as does a row
    // that the support list lacks.
    for (unsigned code = 200; code < 2100; ++code) {
        EXPECT_EQ(IsSupportedCode(code), FindCommand(code) != nullptr) << code;
    }
}

}  // namespace
}  // namespace nuvra

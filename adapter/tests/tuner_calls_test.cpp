// The tuner commands against a scripted TV tuner that logs every call: what each setter asks of the tuner
// (the modes, input types and the default sub-channels it passes), and what each getter answers when the
// tuner's read fails or gives a value the command does not know.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/tuner_controller.h"

namespace nuvra::testing {
namespace {

// A tuner that answers scripted values, fails every read when told to, and logs the calls it gets.
class ScriptedTuner final : public IAMTVTuner {
  public:
    // The calls in the order they came, with the arguments where a test compares them. The log
    // grows until a test clears it, so checking a single step needs a clear just before that step.
    std::vector<std::string> calls;
    // Answered only by the functions that end in Read. Those that end in Log keep answering S_OK,
    // so a test can fail a command's read without failing its write as well.
    HRESULT readResult = S_OK;
    AMTunerModeType mode = AMTUNER_MODE_TV;
    TunerInputType inputType = TunerInputAntenna;
    // Not 0, so that "put_InputType 3 0" shows the command passing on the index it has just read
    // rather than a fixed first input.
    LONG connected = 3;
    LONG country = 1;
    LONG channel = 9;

    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant and Release frees nothing: the fixture owns the fake, which must
    // outlive each use of its address.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT put_Channel(LONG c, LONG video, LONG audio) override {
        return Log("put_Channel " + std::to_string(c) + " " + std::to_string(video) + " " +
                   std::to_string(audio));
    }
    // The out values are written even when the read is scripted to fail. A command that used them
    // without looking at the HRESULT would answer 9 where the kept 13 is expected.
    HRESULT get_Channel(LONG* c, LONG* video, LONG* audio) override {
        *c = channel;
        *video = 5;
        *audio = 6;
        return Read("get_Channel");
    }
    HRESULT ChannelMinMax(LONG* minimum, LONG* maximum) override {
        *minimum = 2;
        *maximum = 69;
        return Read("ChannelMinMax");
    }
    HRESULT put_CountryCode(LONG c) override { return Log("put_CountryCode " + std::to_string(c)); }
    HRESULT get_CountryCode(LONG* c) override {
        *c = country;
        return Read("get_CountryCode");
    }
    HRESULT put_TuningSpace(LONG) override { return Log("put_TuningSpace"); }
    HRESULT get_TuningSpace(LONG*) override { return Log("get_TuningSpace"); }
    HRESULT Logon(HANDLE) override { return Log("Logon"); }
    HRESULT Logout() override { return Log("Logout"); }
    HRESULT SignalPresent(LONG* strength) override {
        *strength = 1;
        return Read("SignalPresent");
    }
    // The mode is logged by its number: AMTUNER_MODE_TV is 1 and AMTUNER_MODE_FM_RADIO is 2, which
    // is what the expected strings hold.
    HRESULT put_Mode(AMTunerModeType m) override { return Log("put_Mode " + std::to_string(m)); }
    HRESULT get_Mode(AMTunerModeType* m) override {
        *m = mode;
        return Read("get_Mode");
    }
    HRESULT GetAvailableModes(LONG*) override { return Log("GetAvailableModes"); }
    HRESULT RegisterNotificationCallBack(IAMTunerNotification*, LONG) override { return E_NOTIMPL; }
    HRESULT UnRegisterNotificationCallBack(IAMTunerNotification*) override { return E_NOTIMPL; }
    HRESULT get_AvailableTVFormats(LONG*) override { return Log("get_AvailableTVFormats"); }
    HRESULT get_TVFormat(LONG*) override { return Log("get_TVFormat"); }
    HRESULT AutoTune(LONG, LONG*) override { return Log("AutoTune"); }
    HRESULT StoreAutoTune() override { return Log("StoreAutoTune"); }
    HRESULT get_NumInputConnections(LONG*) override { return Log("get_NumInputConnections"); }
    HRESULT put_InputType(LONG index, TunerInputType type) override {
        return Log("put_InputType " + std::to_string(index) + " " + std::to_string(type));
    }
    HRESULT get_InputType(LONG index, TunerInputType* type) override {
        *type = inputType;
        return Read("get_InputType " + std::to_string(index));
    }
    HRESULT put_ConnectInput(LONG) override { return Log("put_ConnectInput"); }
    HRESULT get_ConnectInput(LONG* index) override {
        *index = connected;
        return Read("get_ConnectInput");
    }
    HRESULT get_VideoFrequency(LONG*) override { return Log("get_VideoFrequency"); }
    HRESULT get_AudioFrequency(LONG*) override { return Log("get_AudioFrequency"); }

  private:
    HRESULT Log(std::string call) {
        calls.push_back(std::move(call));
        return S_OK;
    }
    // Unlike Log, this passes on the scripted result, but the call is recorded first, so a failed
    // read still shows in the log.
    HRESULT Read(std::string call) {
        calls.push_back(std::move(call));
        return readResult;
    }
};

using Calls = std::vector<std::string>;

// Puts the scripted tuner in part B as the only interface the commands can find. The decoder and
// the property interface stay unset, which the last test relies on.
class TunerCalls : public ::testing::Test {
  protected:
    TunerCalls() { b()->tvTuner = &fake; }
    // The destructor body runs before the members are destroyed, so part B drops the address while
    // the fake still exists.
    ~TunerCalls() override { b()->tvTuner = nullptr; }
    AdapterPartB* b() { return config.GetPartB(); }

    // The declaration order matters: the controller is built from the parts of config, so config
    // must come first and go last.
    CAdapterConfig config;
    ScriptedTuner fake;
    CTunerCtl tuner{config.GetPartA(), config.GetPartB()};
};

// Each row runs one setter and compares its result and the whole call log, so an extra call fails
// the row just as a missing one does. An empty list means that the value was refused before the
// tuner was touched.
TEST_F(TunerCalls, SettersAskTheTunerForWhatTheCommandMeans) {
    struct Case {
        const char* what;
        HRESULT (CTunerCtl::*set)(int);
        int value;
        HRESULT result;
        Calls calls;
    };
    // The command's numbers are not the tuner's: mode 0 becomes 1 (TV) and mode 1 becomes 2 (FM
    // radio). For the input, 0 is cable and 1 is antenna on both sides. The two -1 arguments of
    // put_Channel are the default video and audio sub-channels.
    const Case cases[] = {
        {"TV mode", &CTunerCtl::SetTunerMode, 0, S_OK, {"put_Mode 1"}},
        {"radio mode", &CTunerCtl::SetTunerMode, 1, S_OK, {"put_Mode 2"}},
        {"unknown mode", &CTunerCtl::SetTunerMode, 2, E_FAIL, {}},
        {"cable", &CTunerCtl::SetTunerInput, 0, S_OK, {"get_ConnectInput", "put_InputType 3 0"}},
        {"antenna", &CTunerCtl::SetTunerInput, 1, S_OK, {"get_ConnectInput", "put_InputType 3 1"}},
        {"unknown input", &CTunerCtl::SetTunerInput, 7, E_FAIL, {}},
        {"country", &CTunerCtl::SetCountry, 49, S_OK, {"put_CountryCode 49"}},
        {"channel with the default sub-channels", &CTunerCtl::SetChannel, 13, S_OK, {"put_Channel 13 -1 -1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.calls.clear();
        EXPECT_EQ((tuner.*c.set)(c.value), c.result);
        EXPECT_EQ(fake.calls, c.calls);
    }
    // The tuner's input index is read first; when that read fails nothing is set.
    fake.readResult = E_UNEXPECTED;
    // The rows above leave their calls in the log, so it is emptied before the failing case.
    // Without a valid index there is no input to set, and the read's own HRESULT comes back
    // instead of E_FAIL.
    fake.calls.clear();
    EXPECT_EQ(tuner.SetTunerInput(0), E_UNEXPECTED);
    EXPECT_EQ(fake.calls, Calls{"get_ConnectInput"});
}

// A getter answers the tuner's value when it can be read and known; otherwise the kept value, and a failed
// read's HRESULT.
TEST_F(TunerCalls, GettersFallBackToTheKeptValue) {
    // These calls fill the kept values: mode 1, input 0, country 49 and channel 13. Each differs
    // from what the fake answers below (0, 1, 1 and 9), so the number alone tells where a getter
    // took it from.
    ASSERT_EQ(tuner.SetTunerMode(1), S_OK);
    ASSERT_EQ(tuner.SetTunerInput(0), S_OK);
    ASSERT_EQ(tuner.SetCountry(49), S_OK);
    ASSERT_EQ(tuner.SetChannel(13), S_OK);
    struct Case {
        const char* what;
        HRESULT (CTunerCtl::*get)(int*);
        HRESULT read;
        AMTunerModeType mode;
        TunerInputType type;
        HRESULT result;
        int value;
    };
    // A real tuner mode for which the command has no number. The read succeeds, so the answer is
    // S_OK, yet with the kept 1.
    const AMTunerModeType otherMode = AMTUNER_MODE_AM_RADIO;
    const Case cases[] = {
        {"mode read", &CTunerCtl::GetTunerMode, S_OK, AMTUNER_MODE_TV, TunerInputCable, S_OK, 0},
        {"mode unknown", &CTunerCtl::GetTunerMode, S_OK, otherMode, TunerInputCable, S_OK, 1},
        {"mode failed", &CTunerCtl::GetTunerMode, E_UNEXPECTED, AMTUNER_MODE_TV, TunerInputCable,
         E_UNEXPECTED, 1},
        {"input read", &CTunerCtl::GetTunerInput, S_OK, AMTUNER_MODE_TV, TunerInputAntenna, S_OK, 1},
        {"input failed", &CTunerCtl::GetTunerInput, E_UNEXPECTED, AMTUNER_MODE_TV, TunerInputAntenna,
         E_UNEXPECTED, 0},
        {"country read", &CTunerCtl::GetCountry, S_OK, AMTUNER_MODE_TV, TunerInputCable, S_OK, 1},
        {"country failed", &CTunerCtl::GetCountry, E_UNEXPECTED, AMTUNER_MODE_TV, TunerInputCable,
         E_UNEXPECTED, 49},
        {"channel read", &CTunerCtl::GetChannel, S_OK, AMTUNER_MODE_TV, TunerInputCable, S_OK, 9},
        {"channel failed", &CTunerCtl::GetChannel, E_UNEXPECTED, AMTUNER_MODE_TV, TunerInputCable,
         E_UNEXPECTED, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.readResult = c.read;
        fake.mode = c.mode;
        fake.inputType = c.type;
        // Neither a kept value nor one the tuner gives, so a getter that writes nothing is
        // noticed.
        int value = -7;
        EXPECT_EQ((tuner.*c.get)(&value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

// With the tuner but without the capture filter's decoder or the tuner's property interface, the commands
// that need those answer E_FAIL and leave the tuner alone.
TEST_F(TunerCalls, AMissingSecondInterfaceFailsWithoutCallingTheTuner) {
    // Starts with non-zero figures to prove that GetSignal clears both even though it fails.
    int signal[2] = {5, 5};
    EXPECT_EQ(tuner.GetSignal(signal), E_FAIL);
    EXPECT_EQ(signal[0], 0);
    EXPECT_EQ(signal[1], 0);
    EXPECT_EQ(tuner.SetFrequency(175250000), E_FAIL);
    EXPECT_EQ(tuner.SetCountryRetune(49), E_FAIL);
    EXPECT_EQ(tuner.SetTunerStandard(3), E_FAIL);
    // One check for all four commands: SetCountryRetune did not fall back to put_CountryCode, and
    // GetSignal did not ask for SignalPresent before finding the decoder missing.
    EXPECT_EQ(fake.calls, Calls{});
    int frequency = 0;
    // SetFrequency stored its value although it answered E_FAIL, and the getter gives that value
    // with S_OK.
    EXPECT_EQ(tuner.GetFrequency(&frequency), S_OK);
    EXPECT_EQ(frequency, 175250000) << "kept";
}

}  // namespace
}  // namespace nuvra::testing

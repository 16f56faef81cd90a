// The tuner, TV-audio and crossbar filters of one channel driven at once from clients on real threads, each
// through its own door: tunings, mode sets (which route the decoder's audio again), audio and video routes
// and TV-audio modes. Every request the test counts on succeeds, and at the end the decoder's routing, the
// channel's route kinds, the tuner record and what the board's tuner receives are the last requests'.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver/ks/analog_properties.h"
#include "driver/ks/guids.h"
#include "driver/ks/tests/driver_fixture.h"
#include "hardware/board/board_model.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs {
namespace {

using devhost::Handle;

// One client: its own door and one filter of the card's first channel.
class Client {
  public:
    Client(devhost::Host& host, devhost::DevInst card, const GUID& category, UCHAR kind,
           const std::string& name)
        : door_(host.connect({name})) {
        std::vector<devhost::InterfaceInfo> found;
        door_->enumerateInterfaces(category, found);
        for (const auto& i : found) {
            if (i.devInst == card && i.reference == FilterReferenceGuid(kind, 1)) {
                door_->open(i.link, &filter_);
            }
        }
    }
    ~Client() {
        if (filter_) {
            door_->close(filter_);
        }
    }
    bool Open() const { return filter_ != 0; }

    template <class Record>
    NTSTATUS Send(const GUID& set, ULONG id, ULONG verb, Record& record) {
        record.Property = {set, id, verb};
        const Record request = record;
        return door_
            ->ioctl(filter_, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                    {reinterpret_cast<UCHAR*>(&record), sizeof record})
            .status;
    }
    NTSTATUS Route(ULONG input, ULONG output) {
        KSPROPERTY_CROSSBAR_ROUTE_S r{};
        r.IndexInputPin = input;
        r.IndexOutputPin = output;
        return Send(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_SET, r);
    }

  private:
    std::unique_ptr<devhost::Door> door_;
    Handle filter_ = 0;
};

TEST(AnalogThreads, OneChannelsFiltersAtOnceEndOnTheLastRequests) {
    devhost::HostOptions options = testing::DriverOptions();
    options.mode = kernel::RunMode::Threaded;
    devhost::testing::Machine machine(options);
    const devhost::DevInst card = machine.addCard({});
    ASSERT_EQ(machine.host().cardState(card), devhost::CardState::Started);
    DeviceState* state = testing::StateOf(machine.host(), card);
    ASSERT_NE(state, nullptr);

    constexpr int kRounds = 12;
    constexpr std::array<ULONG, 3> kStations = {55250000, 67250000, 175250000};
    std::atomic<int> failures{0};
    auto expect = [&](NTSTATUS s, const char* what) {
        if (s != STATUS_SUCCESS) {
            ADD_FAILURE() << what << ": 0x" << std::hex << s;
            ++failures;
        }
    };
    auto& host = machine.host();
    std::vector<std::thread> threads;
    // Tunings; the last is the third station.
    threads.emplace_back([&] {
        Client tuner(host, card, KSCATEGORY_TVTUNER, kKindTuner, "tuning");
        for (int round = 0; round < kRounds; ++round) {
            KSPROPERTY_TUNER_FREQUENCY_S f{};
            f.Frequency = kStations[round % 3];
            f.TuningFlags = KS_TUNER_TUNING_EXACT;
            f.Country = 1;
            expect(tuner.Send(PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET, f), "tuning");
        }
    });
    // TV mode again and again: each re-applies the channel's current audio route.
    threads.emplace_back([&] {
        Client tuner(host, card, KSCATEGORY_TVTUNER, kKindTuner, "mode");
        for (int round = 0; round < kRounds; ++round) {
            KSPROPERTY_TUNER_MODE_S mode{};
            mode.Mode = KSPROPERTY_TUNER_MODE_TV;
            expect(tuner.Send(PROPSETID_TUNER, KSPROPERTY_TUNER_MODE, KSPROPERTY_TYPE_SET, mode), "mode");
            KSPROPERTY_TUNER_STATUS_S status{};
            tuner.Send(PROPSETID_TUNER, KSPROPERTY_TUNER_STATUS, KSPROPERTY_TYPE_GET, status);
        }
    });
    // Audio routes, line and tuner in turn, ending on tuner audio; video routes ending on the tuner.
    threads.emplace_back([&] {
        Client crossbar(host, card, KSCATEGORY_CROSSBAR, kKindCrossbar, "audio routes");
        for (int round = 0; round < kRounds; ++round) {
            expect(crossbar.Route(round % 2 ? 3 : 4, 1), "audio route");
        }
    });
    threads.emplace_back([&] {
        Client crossbar(host, card, KSCATEGORY_CROSSBAR, kKindCrossbar, "video routes");
        for (int round = 0; round < kRounds; ++round) {
            expect(crossbar.Route(static_cast<ULONG>((round + 1) % 3), 0), "video route");
        }
    });
    // Language and sound changes; whether the decoder takes one depends on the audio route of the moment.
    threads.emplace_back([&] {
        Client audio(host, card, KSCATEGORY_TVAUDIO, kKindTvAudio, "tv audio");
        for (int round = 0; round < kRounds; ++round) {
            KSPROPERTY_TVAUDIO_S mode{};
            mode.Mode = KS_TVAUDIO_MODE_LANG_A | (round % 2 ? KS_TVAUDIO_MODE_MONO : KS_TVAUDIO_MODE_STEREO);
            audio.Send(PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_MODE, KSPROPERTY_TYPE_SET, mode);
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    static_assert(kRounds % 3 == 0 && kRounds % 2 == 0);
    const DecoderChannelState& ch = state->decoder->channels[0];
    EXPECT_EQ(ch.videoInput, DECODER_VIDEO_TUNER);
    EXPECT_EQ(ch.audioRoute, DECODER_AUDIO_TUNER);
    EXPECT_EQ(state->inputKinds[0].video, kVideoKindTuner);
    EXPECT_EQ(state->inputKinds[0].audio, kAudioKindTuner);
    EXPECT_EQ(state->tuner->tuners[0].frequency, kStations[2]);
    EXPECT_EQ(state->tuner->tuners[0].mode, KSPROPERTY_TUNER_MODE_TV);
    // The tuner locks on the real clock a little after the last tune's bytes.
    hardware::ChannelSignal signal = machine.host().card(card)->Board().Signal(0);
    for (int wait = 0; wait < 200 && signal.kind != hardware::PictureKind::Station; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        signal = machine.host().card(card)->Board().Signal(0);
    }
    ASSERT_EQ(signal.kind, hardware::PictureKind::Station);
    EXPECT_EQ(signal.station->frequencyHz, kStations[2]);
}

}  // namespace
}  // namespace zq2avs

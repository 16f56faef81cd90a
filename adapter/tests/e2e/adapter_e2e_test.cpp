// The adapter's card access across processes over zq2devhost: both channels of one dual-decoder card, tuned
// to a station, each polled by a program of its own through the real I2C manager and library. The card's
// bus, as the host recorded it, is a run of whole card-level operations: the card's mutex kept the two
// processes' routings and transfers apart.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/tests/bus_operations.h"
#include "adapter/tests/decoded_pictures.h"
#include "adapter/tests/e2e/socket_tuning.h"
#include "hwaccess/mgr/tests/e2e/host_process.h"
#include "platform/com/testing/environment.h"
#include "platform/dshow/tests/media_files.h"

extern char** environ;

namespace nuvra::testing {
namespace {

using hwaccess::testing::HostProcess;
using hwaccess::testing::Outcome;

constexpr std::uint32_t kStationHz = 175250000;
constexpr int kRounds = 12;

// A recorded line of the host ("gpio 0000e800", "tuner0 w 0008", "decoder1 r 5c0130 nack") as an event.
BusEvent Parse(const std::string& line) {
    std::istringstream words(line);
    BusEvent e;
    std::string direction, bytes, nack;
    words >> e.chip;
    if (e.chip == "gpio") {
        words >> std::hex >> e.levels;
        return e;
    }
    words >> direction >> bytes >> nack;
    if (bytes == "nack") {
        std::swap(bytes, nack);
    }
    e.write = direction == "w";
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        e.bytes.push_back(static_cast<std::uint8_t>(std::stoul(bytes.substr(i, 2), nullptr, 16)));
    }
    e.acked = nack.empty();
    return e;
}

// A poller child: its stdout is read line by line; it waits for its gate to close before polling.
struct Poller {
    pid_t pid = -1;
    FILE* out = nullptr;

    // The next line of its own (the server modules' trace lines skipped), or "" at its end.
    std::string Line() const {
        char line[256] = {};
        while (out && std::fgets(line, sizeof line, out)) {
            if (!std::string(line).starts_with("CQNUnknown:")) {
                return line;
            }
        }
        return {};
    }
    int Wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Poller() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            Wait();
        }
        if (out) {
            std::fclose(out);
        }
    }
};

class AdapterEndToEnd : public ::testing::Test {
  protected:
    Outcome Run(const std::string& program, const std::string& arguments = {}) {
        return hwaccess::testing::RunProgram(env.system(), host, QN_IIC_MODULE_DIR, program, arguments);
    }
    Outcome Control(const std::string& command) {
        return Run(ZQ2DEVHOSTCTL, "--socket '" + host.Socket() + "' " + command);
    }

    void StartPoller(Poller& poller, int device, int gate) {
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, gate, 3);
        std::vector<std::string> variables{"VEMBA_STATE_DIR=" + env.system().stateRoot().string(),
                                           "VEMBA_RUNTIME_DIR=" + env.system().runtimeDir().string(),
                                           "ZQ2_DEVHOST_SOCKET=" + host.Socket(),
                                           std::string("VEMBA_MODULE_PATH=") + QN_IIC_MODULE_DIR};
        for (char** e = environ; *e; ++e) {
            variables.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& e : variables) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string program = ADAPTER_POLLER;
        std::string deviceText = std::to_string(device);
        std::string rounds = std::to_string(kRounds);
        char* argv[] = {program.data(), deviceText.data(), rounds.data(), nullptr};
        ASSERT_EQ(::posix_spawn(&poller.pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        poller.out = ::fdopen(out[0], "r");
    }

    com::testing::Environment env;
    HostProcess host{ZQ2DEVHOST, ZQ2AVS_MODULE, ZQ2AVS_MANIFEST, VEMBA_SYSROOT, {"DualCx2584x"}};
};

TEST_F(AdapterEndToEnd, TwoProcessesPollingBothChannelsOfACardNeverInterleaveOnItsBus) {
    ASSERT_TRUE(host.Ready()) << host.Log();
    const Outcome classes = Run(VEMBA_INSTALL_CLASSES);
    ASSERT_EQ(classes.exitCode, 0) << classes.output;
    for (const char* module : {NUVRA_MGR_MODULE, IIC_MGR_MODULE}) {
        const Outcome registered = Run(VEMBA_REGSVR, std::string("'") + module + "'");
        ASSERT_EQ(registered.exitCode, 0) << registered.output;
    }
    const Outcome list = Control("list");
    ASSERT_EQ(list.exitCode, 0) << list.output;
    std::istringstream lines(list.output);
    std::string line;
    std::getline(lines, line);  // "ok"
    devhost::DevInst card = 0;
    ASSERT_TRUE(static_cast<bool>(lines >> card)) << list.output;
    for (unsigned channel : {1u, 2u}) {
        ASSERT_TRUE(TuneOverSocket(host.Socket(), card, channel, kStationHz)) << channel << host.Log();
    }
    const std::string i2c = "i2c " + std::to_string(card);
    ASSERT_EQ(Control(i2c + " start").exitCode, 0);

    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    Poller pollers[2];
    for (int d = 0; d < 2; ++d) {
        StartPoller(pollers[d], d, gate[0]);
    }
    ::close(gate[0]);
    for (Poller& p : pollers) {
        ASSERT_EQ(p.Line(), "ready\n") << host.Log();
    }
    // What the pollers did before they were both ready is not part of the run.
    ASSERT_EQ(Control(i2c + " start").exitCode, 0);
    ::close(gate[1]);
    for (Poller& p : pollers) {
        const std::string last = p.Line();
        EXPECT_EQ(p.Wait(), 0) << last;
        EXPECT_NE(last.find(": ok"), std::string::npos) << last;
    }

    const Outcome recorded = Control(i2c);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.output;
    std::vector<BusEvent> log;
    std::istringstream events(recorded.output);
    std::getline(events, line);  // "ok"
    while (std::getline(events, line)) {
        if (!line.empty()) {
            log.push_back(Parse(line));
        }
    }
    const SplitLog split = SplitOperations(log);
    ASSERT_TRUE(split.Whole(log.size())) << "at event " << split.stoppedAt << " of " << log.size() << ":\n"
                                         << Describe(log, split.stoppedAt);
    // Whether the two programs' rounds alternate is the scheduler's choice, so it is not asserted: a program
    // may finish its rounds before the other one starts.
    for (int channel : {0, 1}) {
        for (BusOperation::Kind kind : {BusOperation::kTunerStatus, BusOperation::kDecoderStatus}) {
            int n = 0;
            for (const BusOperation& op : split.operations) {
                n += op == BusOperation{kind, channel} ? 1 : 0;
            }
            EXPECT_EQ(n, kRounds) << "channel " << channel << " kind " << kind;
        }
    }
}

// A recording beside the live preview on real threads, the adapter in a program of its own and the card in
// the host's: the monitors' events reach the program while it records, and the file is a program stream that
// holds every picture the card encoded, one frame apart.
TEST_F(AdapterEndToEnd, ARecordingBesideThePreviewHoldsEveryPicture) {
    ASSERT_TRUE(host.Ready()) << host.Log();
    const Outcome classes = Run(VEMBA_INSTALL_CLASSES);
    ASSERT_EQ(classes.exitCode, 0) << classes.output;
    for (const char* module : {NUVRA_MGR_MODULE, IIC_MGR_MODULE}) {
        const Outcome registered = Run(VEMBA_REGSVR, std::string("'") + module + "'");
        ASSERT_EQ(registered.exitCode, 0) << registered.output;
    }
    dshow_test::TempFolder folder;
    const std::wstring wide = folder.Windows("live.mpg");
    const std::string file(wide.begin(), wide.end());
    const Outcome recorded = Run(ADAPTER_RECORDER, "0 '" + file + "' 3");
    ASSERT_EQ(recorded.exitCode, 0) << recorded.output << host.Log();

    const std::filesystem::path path = folder.Host("live.mpg");
    EXPECT_EQ(dshow_test::Probe(path, "format", "format_name"), "mpeg");
    EXPECT_EQ(dshow_test::Probe(path, "v:0", "width"), "720");
    const double duration = std::stod(dshow_test::Probe(path, "v:0", "duration"));
    // How much of the three seconds the simulated card encodes depends on the machine's load.
    EXPECT_GT(duration, 0.5);
    // Every picture the card encoded, for the whole recording: one frame of 29.97 Hz apart, the stop's cut
    // end aside.
    const std::vector<DecodedPicture> pictures = DecodedPictures(path);
    ASSERT_GT(pictures.size(), 15u);
    EXPECT_EQ(FrameGridBreaks(pictures, 3003), std::vector<std::string>{});
    EXPECT_EQ(dshow_test::Probe(path, "a:0", "codec_name"), "mp2");
}

}  // namespace
}  // namespace nuvra::testing

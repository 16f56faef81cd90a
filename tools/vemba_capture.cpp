// The main job: starts the device host (zq2devhost) with the chosen simulated boards and the driver module,
// then, as a viewer would, opens each card through the host's socket door, reports its filters, crossbar
// variant and tuner family, tunes channel 7, records the encoder's program stream for a few seconds into a
// file any player reads, and takes one preview picture (a PPM file). Everything runs on real threads.
//
//   vemba-capture [--seconds N] [--out DIR] [BOARD ...]
// BOARD is a board kind as zq2devhost takes it (DualCx2584x, DualPagedDecoder, ...); by default two boards.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hardware/board/board_layout.h"
#include "hardware/chip/board_kinds.h"
#include "tools/card_door.h"

namespace {

namespace fs = std::filesystem;

// Turns the command line into a list of boards, starts the device host with one simulated card for
// each, and runs the cards in turn over one socket connection. Parse() accepts only known board
// names, which lets main() look them up again without a null check. The host must outlive the
// door, so both live in an inner block of main() and the scratch folder is removed after it. A
// failing card is counted and the next still runs; the exit code is 0 for success, 1 for a failure
// and 2 from Usage().
constexpr std::uint32_t kChannel7Hz = 175250000;

struct Arguments {
    double seconds = 3;
    fs::path out = ".";
    std::vector<std::string> boards;
};

// Never returns, which Parse() relies on: the code after each call to it assumes the argument was
// good.
[[noreturn]] void Usage(const std::string& why) {
    std::fprintf(stderr,
                 "vemba-capture: %s\nusage: vemba-capture [--seconds N] [--out DIR] [BOARD ...]\nboards:",
                 why.c_str());
    for (const auto& b : hardware::kBoards) {
        // The name is printed by its length, so it needs no terminating zero.
        std::fprintf(stderr, " %.*s", static_cast<int>(hardware::BoardKindName(b.kind).size()),
                     hardware::BoardKindName(b.kind).data());
    }
    std::fprintf(stderr, "\n");
    std::exit(2);
}

// Exact, case-sensitive match. The result points into hardware::kBoards and is not the caller's to
// free; null means no such board.
const hardware::BoardDescription* BoardNamed(const std::string& name) {
    for (const auto& b : hardware::kBoards) {
        if (hardware::BoardKindName(b.kind) == name) {
            return &b;
        }
    }
    return nullptr;
}

const char* TunerFamily(const hardware::BoardDescription& board) {
    const auto layout = hardware::LayoutOf(board.chipId);
    // A chip without a known layout is treated like a board without a tuner and gives "none".
    switch (layout ? layout->tuner : hardware::TunerChip::None) {
        case hardware::TunerChip::PllA:
            return "family A (PLL)";
        case hardware::TunerChip::PllB:
            return "family B (PLL)";
        case hardware::TunerChip::PllC:
            return "family C (PLL)";
        case hardware::TunerChip::Firmware:
            return "family D (firmware tuner)";
        default:
            return "none";
    }
}

Arguments Parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            Usage("the main job");
        }
        // Checked before either option reads its value, so the ++i below stays inside argv when
        // the option is the last word.
        if ((option == "--seconds" || option == "--out") && i + 1 >= argc) {
            Usage(option + " needs a value");
        }
        if (option == "--seconds") {
            char* end = nullptr;
            a.seconds = std::strtod(argv[++i], &end);
            // strtod stops at the first character it cannot use: "5x" leaves end on the x and is
            // refused. An empty value converts to 0 and fails the second test.
            if (*end != '\0' || a.seconds <= 0 || a.seconds > 600) {
                Usage("--seconds takes a number of seconds up to 600");
            }
        } else if (option == "--out") {
            a.out = argv[++i];
        } else if (!BoardNamed(option)) {
            Usage("no board " + option);
        } else {
            // Order and repeats are kept: naming a board twice asks for two cards.
            a.boards.push_back(option);
        }
    }
    if (a.boards.empty()) {
        a.boards = {"DualCx2584x", "DualPagedDecoder"};
    }
    return a;
}

// zq2devhost as a child process; its first line says it is ready.
class HostProcess {
  public:
    HostProcess(const fs::path& folder, const std::vector<std::string>& boards)
        : socket_(folder / "devhost.sock") {
        // The strings in args own the text that the argv pointers in the child refer to, so they
        // must stay unchanged until execv.
        std::vector<std::string> args = {ZQ2DEVHOST,      "--socket",       socket_.string(),
                                         "--driver",      ZQ2AVS_MODULE,    "--manifest",
                                         ZQ2AVS_MANIFEST, "--system-drive", VEMBA_SYSTEM_DRIVE};
        // The order of the --card options is the order of the boards, and main() pairs the host's
        // cards with the boards by position.
        for (const std::string& b : boards) {
            args.push_back("--card");
            args.push_back(b);
        }
        int out[2];
        // Both pipe ends close by themselves at exec, while the dup2 copy on stdout does not
        // inherit the flag and stays open. If no pipe can be made, pid_ stays -1 and ready_ false,
        // so the destructor has nothing to stop.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        const std::string log = (folder / "devhost.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // Without a log file the host keeps this program's stderr.
            if (err >= 0) {
                ::dup2(err, STDERR_FILENO);
            }
            std::vector<char*> argv;
            for (std::string& s : args) {
                argv.push_back(s.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* lines = ::fdopen(out[0], "r");
        char line[512] = {};
        // Blocks until the first line or end of file. A failed fork or exec leaves no writer on
        // the pipe, so it ends as not ready.
        ready_ = lines && std::fgets(line, sizeof line, lines) && std::strncmp(line, "ready", 5) == 0;
        if (lines) {
            std::fclose(lines);
        }
    }
    // Asks the host to stop and waits until it is gone, so nothing still uses the folder when
    // main() removes it.
    ~HostProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() const { return ready_; }
    const fs::path& Socket() const { return socket_; }

  private:
    fs::path socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Describe() comes first because it fills the report that Tune(), Picture() and Record() work
// from. The first step that fails prints its reason and ends this card with false, leaving any
// files already written.
bool RunCard(tools::CardDoor& door, devhost::DevInst card, const hardware::BoardDescription& board,
             const Arguments& a, int number) {
    std::printf("card %d: %.*s (devinst %u)\n", number, static_cast<int>(board.name.size()),
                board.name.data(), card);
    tools::CardReport report;
    std::string error;
    if (!door.Describe(card, report, &error)) {
        std::printf("  FAILED: %s\n", error.c_str());
        return false;
    }
    std::printf("  filters:");
    for (const auto& f : report.filters) {
        std::printf(" \"%s\"", f.name.c_str());
    }
    // Only a count of 10 is reported as selectable; 7, like any other count, prints as standard.
    std::printf("\n  crossbar: %u pins (%s)\n", report.crossbarPins,
                report.crossbarPins == 10 ? "selectable, by subsystem" : "standard");
    std::printf("  tuner: %s, TV %.2f-%.2f MHz\n", TunerFamily(board), report.tunerMinHz / 1e6,
                report.tunerMaxHz / 1e6);
    if (!door.Tune(report, kChannel7Hz, &error)) {
        std::printf("  tune: FAILED: %s\n", error.c_str());
        return false;
    }
    std::printf("  tuned: channel 7 (%.2f MHz)\n", kChannel7Hz / 1e6);
    ::usleep(300000);  // the tuner settles
    // Numbers start at 1, so the second card writes card2.ppm and card2.mpg.
    const std::string stem = "card" + std::to_string(number);
    const fs::path picture = a.out / (stem + ".ppm");
    if (!door.Picture(report, picture.string(), &error)) {
        std::printf("  picture: FAILED: %s\n", error.c_str());
        return false;
    }
    std::printf("  picture: %s\n", picture.c_str());
    const fs::path recording = a.out / (stem + ".mpg");
    std::uint64_t bytes = 0;
    // A recording that succeeds but holds no bytes also counts as failed; error is then empty and
    // "no bytes" is printed.
    if (!door.Record(report, a.seconds, recording.string(), &bytes, &error) || bytes == 0) {
        std::printf("  recording: FAILED: %s\n", error.empty() ? "no bytes" : error.c_str());
        return false;
    }
    std::printf("  recording: %s, %.1f s, %llu bytes (MPEG-2 program stream)\n", recording.c_str(), a.seconds,
                static_cast<unsigned long long>(bytes));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments a = Parse(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    std::error_code ec;
    fs::create_directories(a.out, ec);
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vemba-capture-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("vemba-capture: mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    int failures = 0;
    {
        HostProcess host(folder, a.boards);
        // This return skips the removal of the folder, so the log named in the message is still
        // there to read.
        if (!host.Ready()) {
            std::fprintf(stderr, "vemba-capture: the device host did not start; see %s\n",
                         (folder / "devhost.log").c_str());
            return 1;
        }
        devhost::SocketDoor socketDoor({.path = host.Socket().string(), .name = "vemba-capture"});
        tools::CardDoor door(socketDoor);
        const std::vector<devhost::DevInst> cards = door.Cards();
        // Equal counts are needed before the loop below uses one index for both lists.
        if (cards.size() != a.boards.size()) {
            std::fprintf(stderr, "vemba-capture: the host shows %zu card(s), %zu asked for\n", cards.size(),
                         a.boards.size());
            return 1;
        }
        for (std::size_t i = 0; i < cards.size(); ++i) {
            failures += RunCard(door, cards[i], *BoardNamed(a.boards[i]), a, static_cast<int>(i + 1)) ? 0 : 1;
        }
    }
    // By now the block has closed the door and then ended the host, in reverse order of their
    // construction.
    fs::remove_all(folder, ec);
    std::printf("%zu card(s) run, %d failed\n", a.boards.size(), failures);
    return failures == 0 ? 0 : 1;
}

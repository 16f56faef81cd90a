// Boots simulated cards through the driver's chip layer and reports what each one is. Runs the kernel
// stand-in on real threads (as the device host does); --virtual runs it on the virtual clock instead.
//
//   vemba-card [--virtual] [--record FILE [SECONDS]] [board-number ...]
// --record also records the encoder stream of the first board's first channel into FILE (an MPEG-2
// program stream).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hardware/chip/board_kinds.h"
#include "platform/base/clock.h"
#include "platform/kernel/executive.h"
#include "tools/card_run.h"

int main(int argc, char** argv) {
    bool useVirtual = false;
    std::vector<std::size_t> boards;
    tools::RecordingRequest recording;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--virtual") == 0) {
            useVirtual = true;
        } else if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
            recording.path = argv[++i];
            if (i + 1 < argc && std::strtol(argv[i + 1], nullptr, 10) > 0 && argv[i + 1][0] != '-') {
                recording.seconds = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
            }
        } else {
            const unsigned long n = std::strtoul(argv[i], nullptr, 10);
            if (n >= hardware::kBoards.size()) {
                std::fprintf(stderr, "vemba-card: no board %s (0..%zu)\n", argv[i],
                             hardware::kBoards.size() - 1);
                return 2;
            }
            boards.push_back(n);
        }
    }
    if (boards.empty()) {
        for (std::size_t i = 0; i < hardware::kBoards.size(); ++i) {
            boards.push_back(i);
        }
    }
    base::VirtualClock virtualClock;
    if (useVirtual) {
        kernel::Executive::Get().StartDeterministic(virtualClock);
    } else {
        kernel::Executive::Get().StartThreaded();
    }
    int failures = 0;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const bool recordHere = i == 0 && !recording.path.empty();
        failures +=
            tools::RunCard(hardware::kBoards[boards[i]], recordHere ? &recording : nullptr, stdout) ? 0 : 1;
    }
    kernel::Executive::Get().Reset();
    std::printf("%zu card(s) run, %d failed\n", boards.size(), failures);
    return failures == 0 ? 0 : 1;
}

// A program that records from a card as a viewer does, on real threads over the device host's socket: it
// makes an adapter of the library for a capture device (the capture graph core built over the host), turns
// every monitor on, adds the live preview (null renderer) and the hardware record branch, runs for the given
// seconds (longer, until the file holds about a second of the stream) and stops. The last line names the
// events that reached it; exit status 0 when every step answered S_OK and every monitor reported.
//
//   adapter_recorder DEVICE FILE SECONDS

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "adapter/command_entry.h"
#include "adapter/graph_manager.h"
#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/tests/e2e/child_device.h"
#include "adapter/tests/mpeg2_record.h"
#include "platform/com/objbase.h"
#include "platform/devhost/ksproxy/module.h"
#include "platform/devhost/setupapi/user_side.h"
#include "platform/outside/media/module.h"
#include "platform/win32/windows.h"

namespace {

class CountingCallback final : public INuvraCallback {
  public:
    HRESULT OnEvent(int, int code, NuvraEventData*) override {
        ++events[code == NUVRA_EVT_VIDEO_LOCK ? 0 : code == NUVRA_EVT_LIMIT ? 1 : 2];
        return S_OK;
    }
    std::atomic<int> events[3] = {};
};

template <class... Slots>
HRESULT Send(NuvraHandle id, unsigned code, Slots*... slots) {
    NuvraParamBlock p{};
    int i = 0;
    ((p.p[i++] = const_cast<void*>(static_cast<const void*>(slots))), ...);
    return nuvra::DoCommand(id, code, &p);
}

std::int64_t FileSize(const char* name) {
    const HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    LARGE_INTEGER size{};
    const bool known = GetFileSizeEx(file, &size);
    CloseHandle(file);
    return known ? size.QuadPart : 0;
}

// Records for the given time, then on until the file holds about a second of the stream: on a loaded machine
// the simulated card encodes only part of each wall-clock second. Bounded, so a stalled card still ends.
void RecordFor(const char* name, std::chrono::seconds wanted) {
    constexpr std::int64_t kEnoughBytes = 600'000;  // about a second at the record's 4 Mbit/s
    constexpr auto kLongest = std::chrono::seconds(30);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(wanted);
    while (FileSize(name) < kEnoughBytes && std::chrono::steady_clock::now() - start < kLongest) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The first failing step's name, or null.
const char* Record(NuvraHandle id, CountingCallback& counting, const std::string& file, int seconds) {
    if (Send(id, NUVRA_CMD_SET_CALLBACK, &counting) != S_OK) {
        return "callback";
    }
    for (int flag : {NUVRA_EVT_VIDEO_LOCK, NUVRA_EVT_LIMIT, NUVRA_EVT_STATUS}) {
        int ms = 100;
        if (Send(id, NUVRA_CMD_SET_MONITOR_PERIOD, &flag, &ms) != S_OK) {
            return "monitor period";
        }
    }
    int mask = NUVRA_EVT_VIDEO_LOCK | NUVRA_EVT_LIMIT | NUVRA_EVT_STATUS;
    int nullRenderer = 0;
    const NuvraEncParams record = nuvra::testing::Mpeg2Record(
        {.width = 720, .height = 480, .bitsPerSecond = 4'000'000, .gopM = 2, .gopN = 3});
    int channel = nuvra::NUVRA_CH_HW_REC;
    char name[260] = {};
    std::snprintf(name, sizeof name, "%s", file.c_str());
    std::int64_t limit = std::int64_t{1} << 32;
    int preview[] = {nuvra::NUVRA_GRAPH_PREVIEW, 0, 0};
    int capture[] = {nuvra::NUVRA_GRAPH_HWENC, nuvra::NUVRA_CH_HW_REC, 0};
    int run = nuvra::NUVRA_GS_RUN;
    int stop = nuvra::NUVRA_GS_STOP;
    int teardown = nuvra::NUVRA_GS_TEARDOWN;
    if (Send(id, NUVRA_CMD_SET_MONITOR, &mask) != S_OK) {
        return "monitor";
    }
    if (Send(id, NUVRA_CMD_SET_VIDEO_RENDERER, &nullRenderer) != S_OK) {
        return "renderer";
    }
    if (Send(id, NUVRA_CMD_SET_ENC_PARAMS, &channel, &record) != S_OK) {
        return "encoder record";
    }
    if (Send(id, NUVRA_CMD_SET_RECORD_FILE, name) != S_OK ||
        Send(id, NUVRA_CMD_SET_RECORD_LIMIT, &limit) != S_OK) {
        return "record file";
    }
    if (Send(id, NUVRA_CMD_SET_BRANCH, &preview[0], &preview[1], &preview[2]) != S_OK) {
        return "preview";
    }
    if (Send(id, NUVRA_CMD_SET_BRANCH, &capture[0], &capture[1], &capture[2]) != S_OK) {
        return "record branch";
    }
    if (Send(id, NUVRA_CMD_SET_ALL_STATE, &run) != S_OK) {
        return "run";
    }
    RecordFor(name, std::chrono::seconds(seconds));
    if (Send(id, NUVRA_CMD_SET_ALL_STATE, &stop) != S_OK) {
        return "stop";
    }
    mask = 0;
    Send(id, NUVRA_CMD_SET_MONITOR, &mask);
    if (Send(id, NUVRA_CMD_SET_ALL_STATE, &teardown) != S_OK) {
        return "teardown";
    }
    return nullptr;
}

int Main(int device, const std::string& file, int seconds) {
    ksproxy::RegisterProxyClasses();
    outside::RegisterOutsideMediaClasses();
    if (FAILED(outside::InstallOutsideMedia())) {
        std::printf("outside media: FAILED\n");
        return 1;
    }
    devhost::InstallUserSide();
    NuvraCreateBlock block{};
    if (!nuvra::testing::DescribeDevice(device, block)) {
        std::printf("no device %d: FAILED\n", device);
        return 1;
    }
    NuvraHandle id = 0;
    NuvraParamBlock p{};
    p.p[0] = &block;
    p.p[1] = &id;
    if (const HRESULT hr = nuvra::DoCommand(kNuvraNoAdapter, NUVRA_CMD_CREATE, &p); hr != S_OK) {
        std::printf("no adapter (%08X): FAILED\n", static_cast<unsigned>(hr));
        return 1;
    }
    CountingCallback counting;  // outlives the adapter, whose threads report until it is destroyed
    const char* failed = Record(id, counting, file, seconds);
    NuvraParamBlock destroy{};
    nuvra::DoCommand(id, NUVRA_CMD_DESTROY, &destroy);
    const int lock = counting.events[0], limit = counting.events[1], status = counting.events[2];
    const bool flowed = lock > 0 && limit > 0 && status > 0;
    std::printf("events %d %d %d, %s: %s\n", lock, limit, status, failed ? failed : "recorded",
                !failed && flowed ? "ok" : "FAILED");
    return !failed && flowed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: adapter_recorder DEVICE FILE SECONDS\n");
        return 2;
    }
    if (FAILED(CoInitialize(nullptr))) {
        std::printf("CoInitialize: FAILED\n");
        return 1;
    }
    const int status = Main(std::atoi(argv[1]), argv[2], std::atoi(argv[3]));
    CoUninitialize();
    return status;
}

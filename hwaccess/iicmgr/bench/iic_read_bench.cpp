// A decoder status read (7215: the two-byte sub-address 0x040C, then three bytes) through the I2C manager
// and the I2C library, on zq2devhost's real threads with the driver module and one dual-decoder card.
// Reported beside the bus's own limit: both segments' bits at the 10 µs bit time of clock word 500.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "hwaccess/iicmgr/interface/iic_mgr.h"
#include "platform/devhost/setupapi/setupapi.h"
#include "platform/dshow/uuids.h"

namespace {

namespace fs = std::filesystem;

// START and address (10 bits), two sub-address bytes; repeated START and address, three bytes, STOP.
constexpr double kBitsPerRead = (10 + 2 * 9) + (10 + 3 * 9 + 1);
constexpr double kBitSeconds = 500 * 20e-9;
// The sum above is 28 + 38 = 66 bits, which take 660 µs at 10 µs each, so the bus allows about
// 1515 reads per second.
constexpr double kBusReadsPerSecond = 1.0 / (kBitsPerRead * kBitSeconds);

// zq2devhost in a private folder, with the process's environment pointed at it.
class Host {
  public:
    // The process id in the folder name keeps two runs apart. The constructor returns only after
    // the host has printed its first line or closed its output, so ready() is final from then on.
    Host() : folder_(fs::temp_directory_path() / ("iic-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(folder_ / "state");
        fs::create_directories(folder_ / "run");
        fs::permissions(folder_, fs::perms::owner_all);
        const std::string socket = (folder_ / "devhost.sock").string();
        int out[2];
        // Leaves pid_ at -1 and ready_ false, so the destructor has no process to stop.
        if (::pipe(out) != 0) {
            return;
        }
        // The child sends its standard output into the pipe and becomes the host. If that fails it
        // exits with 127, which closes its end of the pipe; the parent then reads end of file and
        // stays not ready.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(ZQ2DEVHOST, ZQ2DEVHOST, "--socket", socket.c_str(), "--driver", ZQ2AVS_MODULE,
                    "--manifest", ZQ2AVS_MANIFEST, "--system-drive", VEMBA_SYSROOT, "--card", "DualCx2584x",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent's copy of the write end is closed by now; while it was open, fgets would
        // never see the end of file left by a host that died early.
        FILE* lines = ::fdopen(out[0], "r");
        char line[256] = {};
        ready_ = std::fgets(line, sizeof line, lines) != nullptr && std::strncmp(line, "ready", 5) == 0;
        std::fclose(lines);
        ::setenv("ZQ2_DEVHOST_SOCKET", socket.c_str(), 1);
        ::setenv("VEMBA_STATE_DIR", (folder_ / "state").c_str(), 1);
        ::setenv("VEMBA_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
        ::setenv("VEMBA_MODULE_PATH", QN_IIC_MODULE_DIR, 1);
    }
    ~Host() {
        // Only a real child may be signalled: kill with -1 would reach every process this user may
        // signal. Waiting for the exit keeps the host from using the folder while it is being
        // removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // The overload with an error code does not report a failed removal by throwing, which
        // would be fatal in a destructor.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    bool ready() const { return ready_; }

  private:
    fs::path folder_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Gives the instance id of the first capture device present, or nothing when the set cannot be
// made or is empty.
std::optional<std::string> FirstCaptureDevice() {
    HDEVINFO set =
        SetupDiGetClassDevsA(&AM_KSCATEGORY_CAPTURE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    SP_DEVINFO_DATA device{};
    // SetupAPI checks this size to know the structure's layout, so it must be set before the call.
    device.cbSize = sizeof device;
    std::optional<std::string> id;
    char text[kNuvraIdTextSize] = {};
    if (SetupDiEnumDeviceInfo(set, 0, &device) &&
        SetupDiGetDeviceInstanceIdA(set, &device, text, sizeof text, nullptr)) {
        id = text;
    }
    SetupDiDestroyDeviceInfoList(set);
    return id;
}

// The manager made from its server module's class factory, as COM would make it.
IIICMgr* CreateManager() {
    // The module is not freed here, because the returned manager runs code inside it.
    HMODULE module = LoadLibraryA(IIC_MGR_MODULE);
    using GetClassObject = HRESULT(REFCLSID, REFIID, void**);
    auto* get = reinterpret_cast<GetClassObject*>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    if (!get || FAILED(get(CLSID_IICMgr, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        return nullptr;
    }
    IIICMgr* manager = nullptr;
    // A failed creation leaves the pointer null, which the caller tests for.
    factory->CreateInstance(nullptr, IID_IIICMgr, reinterpret_cast<void**>(&manager));
    factory->Release();
    return manager;
}

// Folds two answers into one: the manager's return value says whether the command was passed on,
// and result says how it went. Starting from E_UNEXPECTED keeps a result that was never written
// from passing for success.
HRESULT Send(IIICMgr* manager, unsigned command, NuvraParamBlock& params) {
    HRESULT result = E_UNEXPECTED;
    const HRESULT returned = manager->DoCommand(0, command, &params, &result);
    return FAILED(returned) ? returned : result;
}

HRESULT SetPin(IIICMgr* manager, int pin, int value) {
    NuvraParamBlock params{};
    // The block holds pointers, not values, so pin and value have to live until Send returns.
    params.p[0] = &pin;
    params.p[1] = &value;
    return Send(manager, IIC_CMD_GPIO_WRITE, params);
}

void BM_DecoderStatusRead(benchmark::State& state) {
    // The host comes first because its constructor sets the environment that the device search and
    // the manager depend on; as a local it is also destroyed last, after the manager's release.
    Host host;
    CoInitialize(nullptr);
    const auto instanceId = host.ready() ? FirstCaptureDevice() : std::nullopt;
    IIICMgr* manager = instanceId ? CreateManager() : nullptr;
    if (!manager) {
        state.SkipWithError("no host, card or manager");
        return;
    }
    IicDeviceDesc desc{};
    std::snprintf(desc.instanceId, sizeof desc.instanceId, "%s", instanceId->c_str());
    desc.instanceNumber = 1;
    IicAccessSpec spec{IIC_BACKEND_IOCTL, 0, 0};
    NuvraParamBlock open{};
    open.p[0] = &desc;
    open.p[1] = &spec;
    // The tests run from left to right, so the pins are set only on an open device that got the
    // IOCTL back-end asked for.
    if (Send(manager, IIC_CMD_OPEN, open) != S_OK || spec.achievedMask != IIC_BACKEND_IOCTL ||
        SetPin(manager, 14, 1) != S_OK || SetPin(manager, 15, 0) != S_OK) {
        state.SkipWithError("the decoder could not be opened and routed");
        manager->Release();
        return;
    }
    std::uint8_t flags = 1;
    std::uint16_t address = 0x88;
    std::int32_t sub = 0x040C;
    std::int32_t length = 3;
    std::uint8_t bytes[3] = {};
    // The block is filled once and reused in each round, so the loop times the command and not its
    // setup.
    NuvraParamBlock read{};
    read.p[0] = &flags;
    read.p[1] = &address;
    read.p[2] = &sub;
    read.p[3] = &length;
    read.p[4] = bytes;
    for (auto _ : state) {
        if (Send(manager, IIC_CMD_READ, read) != S_OK) {
            state.SkipWithError("a read failed");
            break;
        }
    }
    // The rate counter divides by the measured time: 3000 reads in 2 seconds are reported as 1500
    // per second.
    state.counters["reads_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bus_limit_per_s"] = kBusReadsPerSecond;
    NuvraParamBlock close{};
    Send(manager, IIC_CMD_CLOSE, close);
    manager->Release();
    CoUninitialize();
}
// Wall-clock time is needed for a fair comparison with the bus limit, since CPU time would leave
// out the time this thread spends waiting.
BENCHMARK(BM_DecoderStatusRead)->UseRealTime()->MinTime(2.0);

}  // namespace

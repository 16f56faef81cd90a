// The adapter's I2C access against an I2C manager that answers as the board does: the GPIO routing and the
// transfers of each card-level operation in order, the tuner status and decoder status values, a failing
// transfer at every position, the card's mutex held elsewhere or abandoned, and creation that fails at the
// I2C manager leaving nothing behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapter/adapter_handles.h"
#include "adapter/command_entry.h"
#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/tests/cardless_core.h"
#include "adapter/tests/fake_iic_manager.h"
#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"
#include "platform/base/clock_threads.h"
#include "platform/com/testing/environment.h"
#include "platform/com/testing/failing_factory.h"

// The tests send adapter commands through DoCommand against a fake I2C bus and compare the bus's
// log with the GPIO and transfer lines expected. A test notes the log's length in mark before a
// command, so Since(mark) yields only what that command sent. Output values start at a marker such
// as 0xEE or 0x5EED, which shows whether a failed command wrote to them. The mutex tests take the
// card's named mutex from another thread or from a second copy of this program, which gets its
// orders through a copy of this environment.
extern char** environ;

namespace nuvra {
namespace {

// Carries the mutex name to the child process. When it is unset, the helper test at the end skips
// itself, so an ordinary run of the whole program does not hang there.
constexpr char kHolderVariable[] = "NUVRA_ADAPTER_TEST_HOLD";

using Log = std::vector<std::string>;
using testing::FakeIicBus;

// Returns the command's own result and passes the caller's id pointer straight through, so a test
// can check that a failed creation left the id alone. The row instance is fixed at 1, which is the
// 1 that ends the mutex name checked below.
HRESULT CreateAdapter(std::int32_t key, std::int32_t instance, NuvraHandle* id) {
    NuvraCreateBlock block{};
    block.deviceKey = key;
    block.rowInstance = 1;
    block.instanceNumber = instance;
    NuvraParamBlock p{};
    p.p[0] = &block;
    p.p[1] = id;
    return DoCommand(kNuvraNoAdapter, NUVRA_CMD_CREATE, &p);
}

HRESULT DestroyAdapter(NuvraHandle id) {
    NuvraParamBlock p{};
    return DoCommand(id, NUVRA_CMD_DESTROY, &p);
}

// A named mutex lives as long as some handle to it is open. The probe therefore closes its own
// handle at once, or it would keep alive the very object whose absence is being tested.
bool MutexExists(const char* name) {
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (h != nullptr) {
        CloseHandle(h);
    }
    return h != nullptr;
}

class IicAccess : public ::testing::TestWithParam<int> {
  protected:
    // The device key 6 is what the bus must later report for its devices. The test parameter is
    // the channel's instance number.
    void SetUp() override { ASSERT_EQ(CreateAdapter(6, Instance(), &id), S_OK); }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp failed, and then there is no adapter to
        // destroy.
        if (id != 0) {
            EXPECT_EQ(DestroyAdapter(id), S_OK);
        }
        EXPECT_EQ(AdapterHandles::Instance().LiveCount(), 0);
    }
    int Instance() const { return GetParam(); }
    // The hold ends on return, so nothing keeps the adapter alive for the caller: use the
    // reference only while id has not been destroyed.
    CIICLock& Lock() {
        AdapterHandles::Hold hold = AdapterHandles::Instance().Enter(id);
        return *hold.get()->Owners().iicAccess;
    }
    HRESULT TunerStatus(std::uint8_t* status) {
        NuvraParamBlock p{};
        p.p[0] = status;
        return DoCommand(id, NUVRA_CMD_GET_TUNER_STATUS, &p);
    }
    // Routing of the tuner chip's or the decoder's bus for this channel.
    Log Route(int first, int second) const {
        // The two instances drive the pair to opposite levels. Route(11, 13) gives "gpio 11=1",
        // "gpio 13=0" for instance 1 and "gpio 11=0", "gpio 13=1" for instance 2.
        const bool one = Instance() == 1;
        return {"gpio " + std::to_string(first) + (one ? "=1" : "=0"),
                "gpio " + std::to_string(second) + (one ? "=0" : "=1")};
    }
    static Log Join(std::initializer_list<Log> parts) {
        Log all;
        for (const Log& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    com::testing::Environment env;
    // Declared before the registration that refers to it, so it outlives that registration. Tests
    // change its fields after the adapter exists to steer later transfers.
    FakeIicBus bus;
    testing::FakeIicRegistration iic{bus};
    testing::CardlessCores cardless;
    NuvraHandle id = 0;
    // Both tuner lines low, whichever instance is running. Tests look for this pair at the end of
    // the log to see that the tuner bus was let go.
    const Log release = {"gpio 11=0", "gpio 13=0"};
};

TEST_P(IicAccess, EachOperationsRoutingAndTransfersInOrder) {
    EXPECT_EQ(bus.log.front(), "open");
    EXPECT_TRUE(std::ranges::all_of(bus.devices, [](int d) { return d == 6; })) << "the device key";
    std::size_t mark = bus.log.size();
    std::uint8_t status = 0xEE;
    ASSERT_EQ(TunerStatus(&status), S_OK);
    EXPECT_EQ(status, 7) << "the low three bits of 0x17";
    const Log identify = {"wr c2 0008 flags 0 >0bd4"};
    const Log lockBits = {"wr c2 0040 flags 0 >0017"};
    // The status command is two complete rounds, each routing, writing once and releasing: 2 + 1 +
    // 2 entries, twice, so ten in all. The failure test below counts its positions against this
    // order.
    EXPECT_EQ(bus.Since(mark), Join({Route(11, 13), identify, release, Route(11, 13), lockBits, release}));

    mark = bus.log.size();
    std::int32_t word = 0;
    ASSERT_EQ(Lock().ReadDecoderStatus(&word), S_OK);
    // The bytes 5C, 34, 30 arrive in that order, giving 0x5C + (0x34 << 8) + (0x30 << 16).
    EXPECT_EQ(word, 0x30345C) << "first byte lowest, top byte zero";
    EXPECT_EQ(bus.Since(mark), Join({Route(14, 15), {"rd 88 flags 1 040c 3"}})) << "the decoder stays routed";

    mark = bus.log.size();
    std::uint8_t format = 0;
    ASSERT_EQ(Lock().GetDecoderFormat(&format), S_OK);
    EXPECT_EQ(format, 4);
    int present = 0;
    ASSERT_EQ(Lock().ProbeTuner(&present), S_OK);
    EXPECT_EQ(present, 1);
    // The format comes from the same three-byte decoder read as the status word. The probe is just
    // the first round of the tuner status command, without the second write.
    EXPECT_EQ(bus.Since(mark),
              Join({Route(14, 15), {"rd 88 flags 1 040c 3"}, Route(11, 13), identify, release}));
}

TEST_P(IicAccess, TunerOffAStationAndAbsent) {
    bus.tunerStatus = 0x10;
    std::uint8_t status = 0xEE;
    EXPECT_EQ(TunerStatus(&status), S_OK);
    // 0x10 has its low three bits clear, so the command succeeds with 0. No station is a valid
    // answer and differs from the failure checked next.
    EXPECT_EQ(status, 0);
    bus.tunerPresent = false;
    status = 0xEE;
    const std::size_t mark = bus.log.size();
    EXPECT_EQ(TunerStatus(&status), E_FAIL);
    EXPECT_EQ(status, 0xEE);
    const Log after = bus.Since(mark);
    // An absent tuner fails the command, yet the last two entries are still the release.
    EXPECT_EQ(Log(after.end() - 2, after.end()), release);
}

// A transfer failing at each position: the status read fails unless only a release failed, and the tuner bus
// is released in every case.
TEST_P(IicAccess, AFailingTransferAtEachPosition) {
    // Positions 1 and 2 are the first routing, 3 the identify write, 4 and 5 its release; 6 to 10
    // repeat this for the lock bits. Only the release positions 4, 5, 9 and 10 leave the result at
    // S_OK.
    const HRESULT expected[] = {E_FAIL, E_FAIL, E_FAIL, S_OK, S_OK, E_FAIL, E_FAIL, E_FAIL, S_OK, S_OK};
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        bus.failTransfer = n;
        const std::size_t mark = bus.log.size();
        std::uint8_t status = 0xEE;
        EXPECT_EQ(TunerStatus(&status), expected[n - 1]);
        // A failure late in the sequence, such as position 8, must not leave a partial value: the
        // caller's byte stays 0xEE.
        EXPECT_EQ(status, SUCCEEDED(expected[n - 1]) ? 7 : 0xEE);
        const Log after = bus.Since(mark);
        ASSERT_GE(after.size(), 2u);
        EXPECT_EQ(Log(after.end() - 2, after.end()), release);
    }
    bus.failTransfer = 0;
}

TEST_P(IicAccess, ACardMutexHeldElsewhereFailsAfterItsWaitWithNothingSent) {
    const std::string name = Lock().MutexName();
    EXPECT_EQ(name, "qnNuvra_Kelm_IICAccess_Mutex_Global_1") << "the card's row instance";
    // Both events are manual-reset and start unset. One tells the test that the mutex is taken,
    // the other tells the holder to give it back.
    HANDLE letGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A separate thread is needed because a Win32 mutex is recursive: if the test's own thread
    // held it, the adapter's wait on that thread would succeed at once.
    base::ClockThread holder("holder", [&] {
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        WaitForSingleObject(m, INFINITE);
        SetEvent(held);
        WaitForSingleObject(letGo, INFINITE);
        ReleaseMutex(m);
        CloseHandle(m);
    });
    ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    const std::size_t mark = bus.log.size();
    const auto before = base::SystemClock().Now();
    std::uint8_t status = 0xEE;
    EXPECT_EQ(TunerStatus(&status), E_FAIL);
    const auto waited = base::SystemClock().Now() - before;
    // The command has to wait at least three seconds before giving up.
    EXPECT_GE(waited, std::chrono::milliseconds(3000));
    // Less than two waits, with room for a busy host.
    EXPECT_LT(waited, std::chrono::milliseconds(6000)) << "one wait, not one per step";
    std::int32_t word = 0;
    EXPECT_EQ(Lock().ReadDecoderStatus(&word), E_FAIL);
    EXPECT_EQ(bus.log.size(), mark) << "nothing on the bus";
    SetEvent(letGo);
    holder.Join();
    // The holder released the mutex before it ended, so it is not abandoned and the very next
    // command succeeds.
    EXPECT_EQ(TunerStatus(&status), S_OK);
    CloseHandle(letGo);
    CloseHandle(held);
}

TEST_P(IicAccess, AnAbandonedCardMutexFailsOnceThenServes) {
    const std::string name = Lock().MutexName();
    base::ClockThread dying("dying", [&] {
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        WaitForSingleObject(m, INFINITE);
        CloseHandle(m);  // ends holding it
    });
    dying.Join();
    const std::size_t mark = bus.log.size();
    std::uint8_t status = 0xEE;
    EXPECT_EQ(TunerStatus(&status), E_FAIL);
    EXPECT_EQ(bus.log.size(), mark);
    // Win32 reports abandonment to one waiter only, which also becomes the owner. The command that
    // saw it fails without sending anything, and the next one finds an ordinary mutex.
    EXPECT_EQ(TunerStatus(&status), S_OK);
    EXPECT_EQ(status, 7);
}

// The transfers run under the card's mutex, which a second adapter of the card shares.
TEST_P(IicAccess, TransfersRunUnderTheCardsMutex) {
    const std::string name = Lock().MutexName();
    int checked = 0;
    bus.onTransfer = [&] {
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        // Recursive for the holder: this thread holds it during the transfer.
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        // Each successful wait adds one to the owner's count, so it needs its own release;
        // otherwise the mutex would stay owned after the command.
        ReleaseMutex(m);
        CloseHandle(m);
        ++checked;
    };
    std::uint8_t status = 0;
    ASSERT_EQ(TunerStatus(&status), S_OK);
    // The callback ran for every one of the ten entries, GPIO changes included.
    EXPECT_EQ(checked, 10);
    // The callback refers to locals of this test, while the bus lives on through TearDown.
    bus.onTransfer = nullptr;
}

// A helper process that takes the card's mutex, says so on its stdout and keeps it until it is killed.
struct Holder {
    pid_t pid = -1;
    int out = -1;

    Holder(const win32::testing::System& system, const std::string& mutex) {
        int fds[2];
        // Close-on-exec keeps the raw pipe ends out of the child. The copy made onto its stdout
        // does not inherit that flag and stays open.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            env.emplace_back(*e);
        }
        env.push_back(std::string(kHolderVariable) + "=" + mutex);
        env.push_back("VEMBA_STATE_DIR=" + system.stateRoot().string());
        env.push_back("VEMBA_RUNTIME_DIR=" + system.runtimeDir().string());
        // The pointers are gathered only after the last string was added, since growing the vector
        // could move the strings and leave them dangling.
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        // The child is this same test program, with the filter narrowing it to the helper test.
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=CardMutexHolder.Run";
        char* argv[] = {self.data(), filter.data(), nullptr};
        if (::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out = fds[0];
    }
    ~Holder() {
        Kill();
        if (out >= 0) {
            ::close(out);
        }
    }
    // Its stdout up to "held" (gtest's own lines come first), or up to its end.
    bool Held() const {
        std::string text;
        char c;
        // Reads block, one byte at a time, until the word arrives. A child that exits early ends
        // the stream, and the result is false.
        while (text.find("held\n") == std::string::npos && ::read(out, &c, 1) == 1) {
            text += c;
        }
        return text.find("held\n") != std::string::npos;
    }
    // Waiting for the child means that it is truly gone, and its mutex abandoned, before the
    // caller goes on. Resetting pid makes the destructor's second call do nothing.
    void Kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

TEST(CardMutexAcrossProcesses, HeldByAKilledProcessFailsOnceThenServes) {
    com::testing::Environment env;
    testing::CardlessCores cardless;
    FakeIicBus bus;
    testing::FakeIicRegistration iic{bus};
    NuvraHandle id = 0;
    ASSERT_EQ(CreateAdapter(3, 1, &id), S_OK);
    std::string name;
    {
        AdapterHandles::Hold hold = AdapterHandles::Instance().Enter(id);
        name = hold.get()->Owners().iicAccess->MutexName();
    }
    NuvraParamBlock p{};
    std::uint8_t status = 0xEE;
    p.p[0] = &status;
    // Started after the adapter exists, so the child opens the adapter's mutex by name. The
    // system's directories are passed on so that both processes share the same named objects.
    Holder holder(env.system(), name);
    ASSERT_GT(holder.pid, 0);
    ASSERT_TRUE(holder.Held());
    const std::size_t mark = bus.log.size();
    EXPECT_EQ(DoCommand(id, NUVRA_CMD_GET_TUNER_STATUS, &p), E_FAIL) << "held by a live process";
    holder.Kill();
    EXPECT_EQ(DoCommand(id, NUVRA_CMD_GET_TUNER_STATUS, &p), E_FAIL)
        << "abandoned: what is on the bus is unknown";
    EXPECT_EQ(bus.log.size(), mark) << "nothing on the bus";
    EXPECT_EQ(status, 0xEE);
    EXPECT_EQ(DoCommand(id, NUVRA_CMD_GET_TUNER_STATUS, &p), S_OK);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(DestroyAdapter(id), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Channels, IicAccess, ::testing::Values(1, 2),
                         [](const auto& row) { return "Instance" + std::to_string(row.param); });

class Creation : public ::testing::Test {
  protected:
    void ExpectNothingLeft(const FakeIicBus& bus) {
        EXPECT_EQ(AdapterHandles::Instance().LiveCount(), 0);
        EXPECT_FALSE(MutexExists("qnNuvra_Kelm_IICAccess_Mutex_Global_1"));
        EXPECT_FALSE(bus.opened) << "the I2C device is closed again";
    }
    com::testing::Environment env;
    testing::CardlessCores cardless;
};

TEST_F(Creation, WithoutTheI2cManagerClassNoAdapter) {
    com::testing::FailingFactory absent(CLSID_IICMgr, REGDB_E_CLASSNOTREG);
    NuvraHandle id = 0x5EED;
    EXPECT_EQ(CreateAdapter(0, 1, &id), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(id, 0x5EEDu);
    // No fake bus was registered here, so a fresh one stands in for the device check.
    ExpectNothingLeft(FakeIicBus{});
}

TEST_F(Creation, AnOpenCallThatFailsLeavesNothing) {
    FakeIicBus bus;
    testing::FakeIicRegistration iic{bus};
    // Here the open call itself fails, which fails the creation with the same code. The openResult
    // used in the next test leaves creation successful.
    bus.openCall = E_INVALIDARG;
    NuvraHandle id = 0x5EED;
    EXPECT_EQ(CreateAdapter(40, 1, &id), E_INVALIDARG);
    EXPECT_EQ(id, 0x5EEDu);
    EXPECT_EQ(bus.log, (Log{"open", "close"}));
    ExpectNothingLeft(bus);
}

TEST_F(Creation, AFailedOpenStillBringsTheAdapterUpAndItsI2cCommandsFail) {
    FakeIicBus bus;
    testing::FakeIicRegistration iic{bus};
    bus.openResult = E_ACCESSDENIED;
    NuvraHandle id = 0;
    ASSERT_EQ(CreateAdapter(2, 1, &id), S_OK);
    NuvraParamBlock p{};
    std::uint8_t status = 0xEE;
    p.p[0] = &status;
    EXPECT_EQ(DoCommand(id, NUVRA_CMD_GET_TUNER_STATUS, &p), E_FAIL);
    EXPECT_EQ(status, 0xEE);
    NuvraAdapterInfo info{};
    p.p[0] = &info;
    EXPECT_EQ(DoCommand(id, NUVRA_CMD_GET_ADAPTER_INFO, &p), S_OK);
    EXPECT_EQ(DestroyAdapter(id), S_OK);
    // Checked after the destroy: one open, one close and no transfer between them, so the status
    // command failed without touching the bus.
    EXPECT_EQ(bus.log, (Log{"open", "close"}));
    ExpectNothingLeft(bus);
}

}  // namespace
}  // namespace nuvra

// The helper of the test above, run only as its child.
TEST(CardMutexHolder, Run) {
    const char* name = std::getenv(nuvra::kHolderVariable);
    if (!name) {
        GTEST_SKIP() << "runs only as a child of another test";
    }
    // Opens the existing mutex without claiming it; ownership comes from the wait. If that fails,
    // the process exits without printing and the parent's Held returns false.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) {
        std::_Exit(2);
    }
    std::printf("held\n");
    // Stdout is a pipe here and therefore buffered. Without the flush the parent would wait
    // forever for the word.
    std::fflush(stdout);
    // A handled signal makes pause return, so the loop goes back to sleep and the mutex stays held
    // until the kill.
    for (;;) {
        ::pause();
    }
}

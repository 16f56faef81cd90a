// The device-control back-end against a recording device at the card's capture interface: the blocks of
// each operation, byte for byte, over scripted driver answers.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hwaccess/iic/tests/iic_fixture.h"
#include "hwaccess/iic/tests/recording_device.h"
#include "platform/devhost/setupapi/testing/test_host.h"
#include "platform/dshow/uuids.h"

namespace qniic::testing {
namespace {

constexpr DWORD kIoctlHalCommand = 0x220889;
// Fills the caller's buffer before a send. It differs from the bytes the scripted answers carry
// (0x11 to 0x33, 0x66) and from a GPIO result of 1, so a byte that was copied shows.
constexpr std::uint8_t kCanary = 0xA5;

// A block image written at the documented offsets.
class BlockImage {
  public:
    // The rest stays zero, and the tests compare whole blocks, so a stray byte anywhere in a sent
    // block fails them. Just two sizes are built here: 220 for a segment, with 50 in word 4, and
    // 136 for GPIO, with 61.
    explicit BlockImage(std::size_t size) : bytes_(size, 0) {
        Word(0, static_cast<std::uint32_t>(size));
        Word(4, size == 220 ? 50 : 61);
        Word(12, 2);
        Word(104, 0xFFFFFFFFu);
    }
    // Stores the value low byte first: 0x2000 at offset 124 becomes 00 20 00 00 in bytes 124 to
    // 127. A later call for the same offset overwrites the earlier one, which is how a table entry
    // replaces the constructor's 2 at offset 12. An offset past the block throws from at().
    BlockImage& Word(std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes_.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
        }
        return *this;
    }
    // Meant for segment blocks: bytes 120 to 183 come before the length word at 184, which leaves
    // room for 64. The length word is not touched, so the caller passes a matching length to
    // Segment.
    BlockImage& Data(std::vector<std::uint8_t> data) {
        std::copy(data.begin(), data.end(), bytes_.begin() + 120);
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// An I2C segment: direction (1 write, 0 read), address, length, STOP; START always, clock word 500, master 0.
BlockImage Segment(std::uint32_t direction, std::uint32_t address, std::uint32_t length, std::uint32_t stop) {
    BlockImage image(220);
    image.Word(184, length)
        .Word(188, direction)
        .Word(192, address)
        .Word(196, 500)
        .Word(212, 1)
        .Word(216, stop);
    return image;
}

// The pin is given as a mask, so pin 13 is 1 << 13 = 0x2000. A high level repeats the mask as the
// value, a low one is 0. The word at 128 stays zero.
BlockImage Gpio(std::uint32_t operation, std::uint32_t mask, std::uint32_t value) {
    BlockImage image(136);
    image.Word(120, operation).Word(124, mask).Word(132, value);
    return image;
}

class IoctlBackend : public ::testing::Test {
  protected:
    // A failed ASSERT here leaves SetUp early, and googletest then skips the test body but still
    // runs TearDown. The card has to be on the host before its instance id and capture link can be
    // looked up.
    void SetUp() override {
        ASSERT_TRUE(host.Loaded());
        const devhost::DevInst card =
            host.AddCard(devhost::testing::CardIds{0x1C5E, 0x2020, 0x1C5E, 0x2020, 3});
        ASSERT_NE(card, 0u);
        for (const auto& node : host.Nodes()) {
            if (node.devInst == card) {
                instanceId = node.instanceId;
            }
        }
        for (const auto& item : host.Interfaces(AM_KSCATEGORY_CAPTURE)) {
            if (item.devInst == card && path.empty()) {
                path = item.link;
            }
        }
        ASSERT_FALSE(instanceId.empty());
        ASSERT_FALSE(path.empty());
        device = std::make_unique<RecordingDevice>(path);
    }
    // The recording device is a member and still exists here, so the handle is closed before the
    // device goes away. A zero handle means nothing was opened.
    void TearDown() override {
        if (handle) {
            CloseIic(handle);
        }
    }

    // Opens with the device-control back-end; true when it was achieved.
    bool OpenIoctl(const std::string& id) {
        const IicDeviceDesc desc = MakeDesc(id);
        IicAccessSpec spec{IIC_BACKEND_IOCTL, 0, 0};
        // S_OK does not mean that the back-end works: OpenHandle also returns it when no device
        // matches, with an achieved mask of 0. Hence both the result and the mask are checked.
        if (OpenHandle(desc, spec, &handle) != S_OK) {
            return false;
        }
        return spec.achievedMask == IIC_BACKEND_IOCTL;
    }

    com::testing::Environment env;
    devhost::testing::TestHost host;
    std::string instanceId;
    std::string path;
    std::unique_ptr<RecordingDevice> device;
    IicHandle handle = 0;
};

struct Operation {
    const char* name;
    // Sends the command; `buffer` is the caller's data area (64 bytes, canary-filled).
    std::function<HRESULT(IicHandle, std::uint8_t* buffer)> send;
    std::vector<BlockImage> blocks;      // as sent when every segment succeeds
    std::vector<std::uint8_t> readBack;  // what the caller gets when every segment succeeds
};

std::vector<Operation> Operations() {
    // Static because the lambdas capture nothing and run after this function has returned.
    static std::uint8_t decoderWrite[2] = {0xAA, 0xBB};
    static std::uint8_t tunerId[2] = {0x00, 0x08};
    return {
        {"Read",
         [](IicHandle h, std::uint8_t* buffer) {
             return Transfer{0, 0x88, 0, 3, buffer}.Send(h, IIC_CMD_READ);
         },
         {Segment(0, 0x88, 3, 1)},
         {0x11, 0x22, 0x33}},
        {"ReadSub 0x040C",
         [](IicHandle h, std::uint8_t* buffer) {
             // The sub-address goes out first as a two-byte write, high byte before low (0x04,
             // 0x0C), with no STOP, so the read that follows belongs to the same bus transaction.
             return Transfer{1, 0x88, 0x040C, 3, buffer}.Send(h, IIC_CMD_READ);
         },
         {Segment(1, 0x88, 2, 0).Data({0x04, 0x0C}), Segment(0, 0x88, 3, 1).Word(12, 0xFFFFFFFFu)},
         {0x11, 0x22, 0x33}},
        {"Write",
         [](IicHandle h, std::uint8_t*) {
             return Transfer{0, 0xC2, 0, 2, tunerId}.Send(h, IIC_CMD_WRITE);
         },
         {Segment(1, 0xC2, 2, 1).Data({0x00, 0x08})},
         {}},
        {"WriteSub",
         [](IicHandle h, std::uint8_t*) {
             // Sub-address and data share a single segment here: 2 + 2 bytes make the length 4,
             // with a STOP at its end.
             return Transfer{1, 0x88, 0x0102, 2, decoderWrite}.Send(h, IIC_CMD_WRITE);
         },
         {Segment(1, 0x88, 4, 1).Data({0x01, 0x02, 0xAA, 0xBB})},
         {}},
        {"WriteRead",
         [](IicHandle h, std::uint8_t* buffer) {
             return WriteReadTransfer{0xC2, 0xC2, 0, 2, tunerId, 0xC2, 0, 2, buffer}.Send(h,
                                                                                          IIC_CMD_WRITE_READ);
         },
         // The read is the same block turned round: the written bytes are still in its data area.
         {Segment(1, 0xC2, 2, 0).Data({0x00, 0x08}),
          Segment(0, 0xC2, 2, 1).Data({0x00, 0x08}).Word(12, 0xFFFFFFFFu)},
         {0x11, 0x22}},
        {"GpioWrite 13 1",
         [](IicHandle h, std::uint8_t*) {
             int value = 1;
             return SendPair(h, IIC_CMD_GPIO_WRITE, 13, &value);
         },
         {Gpio(2, 0x2000, 0x2000)},
         {}},
        {"GpioWrite 13 0",
         [](IicHandle h, std::uint8_t*) {
             int value = 0;
             return SendPair(h, IIC_CMD_GPIO_WRITE, 13, &value);
         },
         {Gpio(2, 0x2000, 0)},
         {}},
        {"GpioRead 13",
         [](IicHandle h, std::uint8_t* buffer) {
             // -1 marks a value the command did not set. The buffer is then left alone, so the
             // canary check in the test covers the GPIO read as well.
             int value = -1;
             const HRESULT hr = SendPair(h, IIC_CMD_GPIO_READ, 13, &value);
             if (value != -1) {
                 // The expected byte is 1 although the driver answers 0x2000, so the back-end has
                 // to reduce the pin's bit to 0 or 1. The raw answer would end up here as 0x00.
                 buffer[0] = static_cast<std::uint8_t>(value);
             }
             return hr;
         },
         {Gpio(48, 0x2000, 0)},
         {0x01}},
    };
}

Answer Done() {
    Answer answer;
    answer.data = {0x11, 0x22, 0x33};
    answer.gpioResult = 0x2000;
    return answer;
}

TEST_F(IoctlBackend, EachOperationSendsItsBlocksAndCopiesOnlyWhatSucceeded) {
    ASSERT_TRUE(OpenIoctl(instanceId));
    struct Outcome {
        const char* name;
        Answer failing;
    };
    // The answers with a status still carry data and a set pin, so a back-end that copied before
    // it looked at the status would overwrite the canary. The last one has no data, since the call
    // itself fails.
    const std::vector<Outcome> outcomes = {
        {"driver status 2", {.status = 2, .data = {0x66, 0x66, 0x66}, .gpioResult = 0x2000}},
        {"still pending", {.status = -1, .data = {0x66, 0x66, 0x66}, .gpioResult = 0x2000}},
        {"no acknowledge", {.status = 13, .data = {0x66, 0x66, 0x66}, .gpioResult = 0x2000}},
        {"call failed", {.error = ERROR_INVALID_FUNCTION}},
    };
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.name);
        // Every segment done.
        {
            device->ClearLog();
            device->Script({Done(), Done()});
            std::array<std::uint8_t, 64> buffer;
            buffer.fill(kCanary);
            EXPECT_EQ(op.send(handle, buffer.data()), S_OK);
            const auto log = device->Log();
            // Fatal, because the loop indexes op.blocks with the log's positions.
            ASSERT_EQ(log.size(), op.blocks.size());
            for (std::size_t i = 0; i < log.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(log[i].code, kIoctlHalCommand);
                EXPECT_FALSE(log[i].hadInput);
                EXPECT_EQ(log[i].sent, op.blocks[i].bytes());
            }
            for (std::size_t i = 0; i < op.readBack.size(); ++i) {
                EXPECT_EQ(buffer[i], op.readBack[i]) << i;
            }
            // For a write readBack is empty, so this looks at buffer[0] and shows that nothing was
            // copied.
            EXPECT_EQ(buffer[op.readBack.size()], kCanary) << "copied past the length";
        }
        // A failure at each segment: E_FAIL, nothing copied, nothing retried, no segment after it.
        for (const Outcome& outcome : outcomes) {
            // For a two-segment operation, at = 1 scripts Done, failing, Done and expects two
            // logged calls; at = 0 scripts failing, Done and expects one.
            for (std::size_t at = 0; at < op.blocks.size(); ++at) {
                SCOPED_TRACE(std::string(outcome.name) + " at segment " + std::to_string(at));
                device->ClearLog();
                std::vector<Answer> script(at, Done());
                script.push_back(outcome.failing);
                // A retry or a further segment would meet this good answer and show up as a longer
                // log.
                script.push_back(Done());
                device->Script(script);
                std::array<std::uint8_t, 64> buffer;
                buffer.fill(kCanary);
                EXPECT_EQ(op.send(handle, buffer.data()), E_FAIL);
                EXPECT_EQ(device->Log().size(), at + 1);
                EXPECT_EQ(buffer[0], kCanary);
            }
        }
    }
}

TEST_F(IoctlBackend, TheDeviceIsFoundByItsExactInstanceId) {
    std::string otherCase = instanceId;
    for (char& c : otherCase) {
        c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c)
                                                                          : std::tolower(c));
    }
    // Without a letter in the id the swapped form would be the same string, and the test would
    // then open the real device.
    ASSERT_NE(otherCase, instanceId);
    // Covers a match that ignores case, one that accepts a prefix and one that takes an empty id
    // as a wildcard.
    for (const std::string& id : {otherCase, instanceId + "0", std::string()}) {
        SCOPED_TRACE(id);
        const IicDeviceDesc desc = MakeDesc(id);
        IicAccessSpec spec{IIC_BACKEND_IOCTL, -1, 0};
        IicHandle opened = 0;
        ASSERT_EQ(OpenHandle(desc, spec, &opened), S_OK);
        EXPECT_EQ(spec.achievedMask, 0);
        std::uint8_t buffer[4] = {};
        EXPECT_EQ((Transfer{0, 0x88, 0, 3, buffer}.Send(opened, IIC_CMD_READ)), E_FAIL);
        EXPECT_EQ(CloseIic(opened), S_OK);
    }
    EXPECT_TRUE(device->Log().empty());
}

TEST_F(IoctlBackend, BadArgumentsAreRefusedBeforeAnyBlock) {
    ASSERT_TRUE(OpenIoctl(instanceId));
    std::uint8_t buffer[80] = {};
    struct Case {
        const char* name;
        std::function<HRESULT()> send;
        HRESULT expected;
    };
    const IicHandle h = handle;
    const std::vector<Case> cases = {
        {"read of 65",
         [&] {
             return Transfer{0, 0x88, 0, 65, buffer}.Send(h, IIC_CMD_READ);
         },
         E_INVALIDARG},
        {"negative read",
         [&] {
             return Transfer{0, 0x88, 0, -1, buffer}.Send(h, IIC_CMD_READ);
         },
         E_INVALIDARG},
        {"sub read of 65",
         [&] {
             return Transfer{1, 0x88, 4, 65, buffer}.Send(h, IIC_CMD_READ);
         },
         E_INVALIDARG},
        {"write of 65",
         [&] {
             return Transfer{0, 0x88, 0, 65, buffer}.Send(h, IIC_CMD_WRITE);
         },
         E_INVALIDARG},
        {"sub write of 63",
         [&] {
             // The two sub-address bytes count towards the segment's 64: 63 + 2 = 65 is refused,
             // while the 62 sent at the end of this test makes exactly 64.
             return Transfer{1, 0x88, 4, 63, buffer}.Send(h, IIC_CMD_WRITE);
         },
         E_INVALIDARG},
        {"write-read of 65",
         [&] {
             return WriteReadTransfer{0x88, 0, 0, 1, buffer, 0, 0, 65, buffer}.Send(h, IIC_CMD_WRITE_READ);
         },
         E_INVALIDARG},
        {"null read buffer",
         [&] {
             return Transfer{0, 0x88, 0, 3, nullptr}.Send(h, IIC_CMD_READ);
         },
         E_POINTER},
        {"null write-read buffer",
         [&] {
             return WriteReadTransfer{0x88, 0, 0, 1, buffer, 0, 0, 2, nullptr}.Send(h, IIC_CMD_WRITE_READ);
         },
         E_POINTER},
        {"null sub-address slot",
         [&] {
             // Built by hand so that slot 2 can stay null while flags = 1 asks for a sub-address;
             // the other slots are valid.
             std::uint8_t flags = 1;
             std::uint16_t address = 0x88;
             std::int32_t length = 3;
             NuvraParamBlock params{};
             params.p[0] = &flags;
             params.p[1] = &address;
             params.p[3] = &length;
             params.p[4] = buffer;
             return DoCommand(h, IIC_CMD_READ, &params);
         },
         E_POINTER},
        {"null GPIO value slot", [&] { return SendPair(h, IIC_CMD_GPIO_READ, 3, nullptr); }, E_POINTER},
        {"null block", [&] { return DoCommand(h, IIC_CMD_WRITE, nullptr); }, E_POINTER},
        // The device-control back-end has no extended write-read: nothing is sent.
        {"extended write-read (first word)",
         [&] {
             // 0x89 in place of 0x88 asks for the extended form. The arguments are well formed, so
             // the answer is E_FAIL and not E_INVALIDARG.
             return WriteReadTransfer{0x88, 0x89, 0, 1, buffer, 0x88, 0, 2, buffer}.Send(h,
                                                                                         IIC_CMD_WRITE_READ);
         },
         E_FAIL},
        {"extended write-read (second word)",
         [&] {
             return WriteReadTransfer{0x88, 0x88, 0, 1, buffer, 0x89, 0, 2, buffer}.Send(h,
                                                                                         IIC_CMD_WRITE_READ);
         },
         E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.send(), c.expected);
    }
    EXPECT_TRUE(device->Log().empty());
    // The limits themselves pass.
    device->Script({Done(), Done(), Done()});
    EXPECT_EQ((Transfer{0, 0x88, 0, 64, buffer}.Send(h, IIC_CMD_READ)), S_OK);
    EXPECT_EQ((Transfer{1, 0x88, 4, 62, buffer}.Send(h, IIC_CMD_WRITE)), S_OK);
    EXPECT_EQ(device->Log().size(), 2u);
}

TEST_F(IoctlBackend, ReopenWithoutTheDeviceControlBitEndsItsTransfers) {
    ASSERT_TRUE(OpenIoctl(instanceId));
    std::uint8_t buffer[4] = {};
    device->Script({Done()});
    EXPECT_EQ((Transfer{0, 0x88, 0, 3, buffer}.Send(handle, IIC_CMD_READ)), S_OK);
    // The new mask lacks the device-control bit. The reopen still returns S_OK, yet achieves
    // nothing, and the old back-end is not kept.
    IicAccessSpec spec{IIC_BACKEND_KSREG, -1, 0};
    NuvraParamBlock params{};
    params.p[0] = &spec;
    EXPECT_EQ(DoCommand(handle, IIC_CMD_REOPEN, &params), S_OK);
    EXPECT_EQ(spec.achievedMask, 0);
    EXPECT_EQ((Transfer{0, 0x88, 0, 3, buffer}.Send(handle, IIC_CMD_READ)), E_FAIL);
    // The log still holds just the first read, so the second one failed without reaching the
    // device.
    EXPECT_EQ(device->Log().size(), 1u);
}

}  // namespace
}  // namespace qniic::testing

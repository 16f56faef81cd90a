// A TV-adapter library for the manager's tests: it exports qnNuvra_DoCommand, logs every call into the test
// program's script and answers what the script says. Without a script (a client program of its own) it
// creates adapters and answers S_OK. Either way it keeps each adapter's create block and answers the two
// brightness codes itself with chip-layer command blocks sent to the card the block names.

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hwaccess/iic/hal_blocks.h"
#include "hwaccess/mgr/interface/nuvra_commands.h"
#include "hwaccess/mgr/tests/adapter/test_adapter_script.h"
#include "platform/devhost/setupapi/setupapi.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/ext.h"

namespace {

using nuvramgr::testing::AdapterScript;

constexpr std::uint16_t kDecoder = 0x88;
constexpr std::uint16_t kBrightness = 0x0414;
constexpr int kDecoderPins[2] = {14, 15};

// Looked up anew on each call, so a script installed later is found. The script is a static object
// of the test program, so the pointer stays valid after the module reference is released.
AdapterScript* Script() {
    HMODULE module = LoadLibraryA(nuvramgr::testing::kScriptModule);
    if (!module) {
        return nullptr;
    }
    auto* proc = win32ext::ProcAs<nuvramgr::testing::ScriptProc>(
        GetProcAddress(module, nuvramgr::testing::kScriptExport));
    AdapterScript* script = proc ? proc() : nullptr;
    FreeLibrary(module);
    return script;
}

// The create blocks of the live adapters, by handle.
struct Adapters {
    // Guards both the map and the handle counter.
    std::mutex mutex;
    std::map<NuvraHandle, NuvraCreateBlock> blocks;
    // Starts above zero, because the manager's wrapper reads handle 0 as "no adapter".
    NuvraHandle next = 0x100;
};

Adapters& Live() {
    static Adapters adapters;
    return adapters;
}

// Returns a copy, so the lock is not held during device I/O and a destroy meanwhile cannot pull
// the block away.
std::optional<NuvraCreateBlock> BlockOf(NuvraHandle adapter) {
    std::lock_guard lock(Live().mutex);
    const auto found = Live().blocks.find(adapter);
    return found == Live().blocks.end() ? std::nullopt : std::optional(found->second);
}

HRESULT Create(AdapterScript* script, NuvraParamBlock* params) {
    const HRESULT hr = script ? script->createResult : S_OK;
    // A script can ask for a handle to be written even though create fails, which exercises the
    // caller's duty to forget it.
    if (SUCCEEDED(hr) || (script && script->handleOnFailedCreate)) {
        std::lock_guard lock(Live().mutex);
        const NuvraHandle handle = script ? script->nextHandle++ : Live().next++;
        *static_cast<NuvraHandle*>(params->p[1]) = handle;
        // A block is kept for successful creates alone, so a handle from a refused create is
        // unknown to the brightness codes.
        if (SUCCEEDED(hr) && params->p[0]) {
            Live().blocks[handle] = *static_cast<const NuvraCreateBlock*>(params->p[0]);
        }
    }
    return hr;
}

void Destroy(NuvraHandle adapter) {
    std::lock_guard lock(Live().mutex);
    Live().blocks.erase(adapter);
}

// The first capture interface of the present device with this instance id, opened; or none.
HANDLE OpenCard(const char* instanceId) {
    HDEVINFO set =
        SetupDiGetClassDevsA(&AM_KSCATEGORY_CAPTURE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE card = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA device{};
    // SetupAPI checks cbSize to recognise the structure version, so it must be set before the
    // first call.
    device.cbSize = sizeof device;
    // Ends with the first card that opens or with the last device. A matching device that fails to
    // open leaves the handle invalid, and the search goes on.
    for (DWORD index = 0; card == INVALID_HANDLE_VALUE && SetupDiEnumDeviceInfo(set, index, &device);
         ++index) {
        char id[512] = {};
        SP_DEVICE_INTERFACE_DATA item{};
        item.cbSize = sizeof item;
        if (!SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr) ||
            std::strncmp(id, instanceId, sizeof id) != 0 ||
            !SetupDiEnumDeviceInterfaces(set, &device, &AM_KSCATEGORY_CAPTURE, 0, &item)) {
            continue;
        }
        DWORD required = 0;
        // Called without a buffer just to learn the size. This call is expected to fail, so its
        // result is not tested.
        SetupDiGetDeviceInterfaceDetailA(set, &item, nullptr, 0, &required, nullptr);
        // DWORD elements give the detail structure its alignment, and the extra one rounds up: 10
        // bytes need 10 / 4 + 1 = 3 elements. With a size of 0 there is still room for cbSize.
        std::vector<DWORD> storage(required / sizeof(DWORD) + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        // This is the size of the fixed structure, not of the buffer with the path.
        detail->cbSize = sizeof *detail;
        if (required >= sizeof *detail &&
            SetupDiGetDeviceInterfaceDetailA(set, &item, detail, required, nullptr, nullptr)) {
            card = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return card;
}

qniic::HalBlockHeader Header(std::uint32_t size, std::uint32_t command) {
    qniic::HalBlockHeader header{};
    header.size = size;
    header.command = command;
    // Starts as failed, so a request whose status the driver does not update cannot pass for a
    // finished one in Send.
    header.status = qniic::HAL_STATUS_FAILED;
    header.timeoutMs = qniic::kHalNoTimeout;
    return header;
}

template <class Block>
bool Send(HANDLE card, Block& block) {
    DWORD returned = 0;
    // The same block carries the request and the reply, passed as the output buffer. Success needs
    // both the call itself and a done status in the header.
    return DeviceIoControl(card, qniic::IOCTL_HAL_COMMAND, nullptr, 0, &block, sizeof block, &returned,
                           nullptr) &&
           block.header.status == qniic::HAL_STATUS_DONE;
}

bool SetPin(HANDLE card, int pin, int value) {
    qniic::HalGpioBlock block{};
    block.header = Header(sizeof block, qniic::HAL_CMD_GPIO);
    block.operation = qniic::kGpioWriteOutputs;
    // The mask limits the write to one pin: pin 15 with value 1 gives mask 0x8000 and value
    // 0x8000, while value 0 keeps the mask and clears the value.
    block.mask = 1u << pin;
    block.value = static_cast<std::uint32_t>(value) << pin;
    return Send(card, block);
}

qniic::HalI2cBlock I2c(std::uint32_t direction, std::uint32_t stop) {
    qniic::HalI2cBlock block{};
    block.header = Header(sizeof block, qniic::HAL_CMD_I2C);
    block.direction = direction;
    block.address = kDecoder;
    block.clockWord = qniic::kI2cClockWord;
    block.start = 1;
    block.stop = stop;
    return block;
}

// Routes the channel's decoder, then writes the register's byte or selects the register and reads it.
HRESULT Brightness(const NuvraCreateBlock& adapter, bool write, std::uint8_t* value) {
    HANDLE card = OpenCard(adapter.instanceId);
    if (card == INVALID_HANDLE_VALUE) {
        return E_FAIL;
    }
    const bool first = adapter.instanceNumber == 1;
    // Channel 1 sets pin 14 high and pin 15 low; other numbers, including 0 for "not counted", do
    // the reverse. A failed first pin skips the second.
    bool ok = SetPin(card, kDecoderPins[0], first ? 1 : 0) && SetPin(card, kDecoderPins[1], first ? 0 : 1);
    // A read ends its register selection without a stop, so the read below follows in the same bus
    // transaction.
    qniic::HalI2cBlock block = I2c(qniic::kI2cDirectionWrite, write ? 1 : 0);
    // The register goes out high byte first: 0x0414 becomes 0x04, 0x14.
    block.data[0] = static_cast<std::uint8_t>(kBrightness >> 8);
    block.data[1] = static_cast<std::uint8_t>(kBrightness & 0xFF);
    // Filled in for reads as well, but the length of 2 then keeps it out of the transfer. The
    // caller's byte must therefore be readable in both directions.
    block.data[2] = *value;
    block.length = write ? 3 : 2;
    ok = ok && Send(card, block);
    if (ok && !write) {
        // A fresh block resets the status and data, so nothing of the first exchange can be taken
        // for the reply. If the read fails, the caller's byte keeps its value.
        block = I2c(qniic::kI2cDirectionRead, 1);
        block.length = 1;
        ok = Send(card, block);
        *value = ok ? block.data[0] : *value;
    }
    CloseHandle(card);
    return ok ? S_OK : E_FAIL;
}

HRESULT OwnCode(NuvraHandle adapter, unsigned command, NuvraParamBlock* params) {
    // A handle that was destroyed or never issued has no block, and this is answered before the
    // parameters are looked at.
    const std::optional<NuvraCreateBlock> block = BlockOf(adapter);
    if (!block) {
        return E_INVALIDARG;
    }
    if (!params || !params->p[0]) {
        return E_POINTER;
    }
    return Brightness(*block, command == nuvramgr::testing::kTestWriteBrightness,
                      static_cast<std::uint8_t*>(params->p[0]));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT qnNuvra_DoCommand(NuvraHandle adapter,
                                                                            unsigned command,
                                                                            NuvraParamBlock* params) {
    AdapterScript* script = Script();
    if (script) {
        nuvramgr::testing::AdapterCall call{adapter, command, params, {}, nullptr};
        if (command == NUVRA_CMD_CREATE && params) {
            const auto* block = static_cast<const std::uint8_t*>(params->p[0]);
            // The bytes are copied because the manager builds the create block on its stack, and
            // it is gone once the open returns.
            call.createBlock.assign(block, block + sizeof(NuvraCreateBlock));
            call.handleField = params->p[1];
        }
        // Logged before the command is carried out, so refused calls appear in the script too.
        script->calls.push_back(call);
    }
    if (command == NUVRA_CMD_CREATE) {
        return params ? Create(script, params) : E_POINTER;
    }
    // Forgets the block and carries on, so the script can still choose the answer to destroy.
    if (command == NUVRA_CMD_DESTROY) {
        Destroy(adapter);
    }
    // These codes are logged like the others, but their answer comes from the card and not from
    // the script's results.
    if (command == nuvramgr::testing::kTestWriteBrightness ||
        command == nuvramgr::testing::kTestReadBrightness) {
        return OwnCode(adapter, command, params);
    }
    if (!script) {
        return S_OK;
    }
    // A command the script has no result for succeeds.
    const auto found = script->results.find(command);
    return found == script->results.end() ? S_OK : found->second;
}

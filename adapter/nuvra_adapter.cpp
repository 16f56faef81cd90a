/*
 * Owns one adapter's controllers and graphs and sends each command to the one that handles it.
 * Initialise opens the I2C manager if configured, builds the graphs, creates the controllers, then
 * starts the core and the signal monitor; commands fail until all of that has succeeded. Dispatch
 * looks the code up in the command table, checks that the needed parameter slots are filled and
 * passes the call to the owner named by the row. The controllers share parts A and B of the
 * configuration, where some plain pointers to owned objects are published, so the order in
 * Teardown matters.
 */
#include "adapter/nuvra_adapter.h"

#include <cstring>

#include "adapter/audio_ctl.h"
#include "adapter/command_routes.h"
#include "adapter/command_table.h"
#include "adapter/decoder_status.h"
#include "adapter/event_notifier.h"
#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/settings_ctl.h"
#include "adapter/signal_monitor.h"
#include "adapter/snapshot.h"
#include "adapter/transcode_ctl.h"
#include "adapter/tuner_controller.h"
#include "adapter/video_window_root.h"
#include "hwaccess/iicmgr/interface/iic_mgr.h"
#include "platform/com/objbase.h"

namespace nuvra {
namespace {

// The lock and the factory are function-local statics, made at first use, so SetCoreFactory works
// even when called while other globals are still being constructed.
std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}
CoreFactory& Factory() {
    static CoreFactory factory;
    return factory;
}

// Sets one bit for each of the 16 slots that holds a pointer, to be compared with the table's
// required slots.
std::uint16_t PresentSlots(const NuvraParamBlock& p) {
    std::uint16_t present = 0;
    for (int i = 0; i < 16; ++i) {
        present |= p.p[i] != nullptr ? Slot(i) : 0;
    }
    return present;
}

}  // namespace

// The factory is shared by all adapters and read when an adapter creates its graphs, so a change
// does not touch graphs that already exist.
void SetCoreFactory(CoreFactory factory) {
    std::lock_guard lock(FactoryLock());
    Factory() = std::move(factory);
}

CNuvraAdapter::CNuvraAdapter(const NuvraCreateBlock& block) : config_(std::make_unique<CAdapterConfig>()) {
    // S_FALSE, COM already initialised on this thread, counts as success and must be balanced too;
    // a real failure must not be. COM counts per thread, so the object has to be destroyed on the
    // thread that created it.
    comInitialised_ = SUCCEEDED(CoInitialize(nullptr));
    config_->SetCreateBlock(block);
    // Both pointers belong to config_ and live as long as it does.
    a_ = config_->GetPartA();
    b_ = config_->GetPartB();
}

CNuvraAdapter::~CNuvraAdapter() {
    Teardown();
    // Whatever the owners still hold is let go before COM is shut down on this thread.
    owners_ = AdapterOwners{};
    if (comInitialised_) {
        CoUninitialize();
    }
}

// A second call after success does nothing. A failed step returns its error and leaves what was
// already made for Teardown, with initialised_ still false.
HRESULT CNuvraAdapter::Initialise() {
    if (initialised_) {
        return S_OK;
    }
    config_->ApplyInstanceSuffix();
    HRESULT hr = OpenIicManager();
    hr = SUCCEEDED(hr) ? CreateGraphManager() : hr;
    if (FAILED(hr)) {
        return hr;
    }
    // The controllers exist before the core starts, so the hook targets are set and the monitor
    // has its sources by then.
    CreateControllers();
    hr = owners_.graphManager->StartCore();
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(owners_.monitor->Start())) {
        return E_FAIL;
    }
    initialised_ = true;
    return S_OK;
}

HRESULT CNuvraAdapter::CreateGraphManager() {
    owners_.graphManager = std::make_unique<CGraphManager>(a_, b_);
    // The factory is copied under the lock and used outside it, so building graphs does not hold
    // up other adapters, and a factory that calls SetCoreFactory cannot deadlock.
    CoreFactory factory;
    {
        std::lock_guard lock(FactoryLock());
        factory = Factory();
    }
    const HRESULT hr = owners_.graphManager->CreateGraphs(factory);
    if (FAILED(hr)) {
        return hr;
    }
    // Plain pointers into the graph manager; Teardown clears them before it destroys the manager.
    owners_.graphHelper = owners_.graphManager->Core();
    // Null when the builder in this slot is missing or does not offer the remux commands, which
    // then answer E_NOTIMPL.
    owners_.remux = dynamic_cast<RemuxCommands*>(owners_.graphManager->Builder(GraphSlot::Remux));
    return S_OK;
}

HRESULT CNuvraAdapter::OpenIicManager() {
    // Running without the manager is a valid setup: iicManager_ stays empty and PassThrough
    // answers E_NOTIMPL.
    if (a_->useIicManager == 0) {
        return S_OK;
    }
    HRESULT hr = CoCreateInstance(CLSID_IICMgr, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                  IID_IIICMgr, iicManager_.ReceiveVoid());
    if (FAILED(hr)) {
        return hr;
    }
    // Part A gets the pointer without a reference of its own; iicManager_ keeps the object alive
    // until CloseIicManager clears both.
    a_->iicManager = iicManager_.get();
    const NuvraCreateBlock& block = *config_->GetCreateBlock();
    IicDeviceDesc device{};
    device.deviceKey = block.deviceKey;
    device.rowIndex = block.rowIndex;
    device.rowInstance = block.rowInstance;
    device.subIndex = block.subIndex;
    device.pciIds = block.pciIds;
    std::memcpy(device.hardwareId, block.hardwareId, sizeof device.hardwareId);
    std::memcpy(device.instanceId, block.instanceId, sizeof device.instanceId);
    device.instanceNumber = block.instanceNumber;
    std::memcpy(device.captureFilterName, a_->captureNames[0], sizeof a_->captureNames[0]);
    device.countByFriendlyName = block.countByFriendlyName;
    device.queryDriver = block.queryDriver;
    IicAccessSpec access{a_->iicBackendMask, 0, a_->iicAccessMode};
    NuvraParamBlock p{};
    // The slots point at locals of this method, so they are valid only for the length of the call.
    p.p[0] = &device;
    p.p[1] = &access;
    HRESULT opened = S_OK;
    // Only a call that could not be delivered aborts: a device whose I2C did not open still comes up, and
    // its I2C commands then answer the manager's error.
    return iicManager_->DoCommand(block.deviceKey, IIC_CMD_OPEN, &p, &opened);
}

// Does nothing if the manager was never created or is already closed, so Teardown can call it
// every time. The close command's results are not used, and the references are dropped either way.
void CNuvraAdapter::CloseIicManager() {
    if (!iicManager_) {
        return;
    }
    NuvraParamBlock p{};
    HRESULT closed = S_OK;
    iicManager_->DoCommand(config_->GetCreateBlock()->deviceKey, IIC_CMD_CLOSE, &p, &closed);
    a_->iicManager = nullptr;
    iicManager_.Reset();
}

void CNuvraAdapter::CreateControllers() {
    owners_.iicAccess = std::make_unique<CIICLock>(a_, b_);
    auto window = std::make_unique<CVideoWindow>(a_, b_);
    window->SetDecoderStatus(std::make_unique<CDecoderStatus>(owners_.iicAccess.get()));
    // The window owns the reader; part B only borrows it, and Teardown sets it back to null. It
    // must be set before the monitor's sources are filled from it below.
    b_->decoderStatus = window->DecoderStatus();
    owners_.videoWindow = std::move(window);
    owners_.tuner = std::make_unique<CTunerCtl>(a_, b_);
    owners_.settings = std::make_unique<CSettingsCtl>(a_, b_);
    owners_.audio = std::make_unique<CAudioCtl>(a_, b_, std::make_unique<CTvAudioDevice>());
    owners_.transcode = std::make_unique<CTranscodeCtl>(a_, b_);
    auto notifier = std::make_unique<CEventNotifier>(a_, b_);
    // The monitor borrows the notifier and the adapter's lock. Both are owned by this object, and
    // the monitor is stopped before anything it polls is destroyed.
    auto monitor = std::make_unique<CSignalMonitor>(a_, b_, notifier.get(), &lock_);
    MonitorSources sources{b_->decoderStatus, owners_.iicAccess.get(), nullptr, nullptr};
    // The settings controller is looked up at each read: the polls run with the adapter's lock held for it.
    sources.limitReached = [this](int* reached) {
        return owners_.settings ? owners_.settings->IsLimitReached(reached) : E_FAIL;
    };
    sources.recordStatus = [this](void* record) {
        return owners_.settings ? owners_.settings->GetRecordStatus(record) : E_FAIL;
    };
    sources.transcodeProgress = [this](NuvraTranscodeProgress* record) {
        auto* transcode = dynamic_cast<CTranscodeCtl*>(owners_.transcode.get());
        // Reports progress only for this concrete controller with a graph in place; otherwise the
        // answer is false and the record should not be read.
        return transcode && transcode->GraphExists() && SUCCEEDED(transcode->GetTranscodeProgress(record));
    };
    monitor->SetSources(sources);
    auto snapshot = std::make_unique<CSnapshot>(a_, b_);
    // The graph manager goes before the grabber (Teardown), so the hook never outlives it.
    owners_.graphManager->SetHookTargets(
        {[grabber = snapshot.get()](int hold) { return grabber->HoldFrame(hold); },
         [source = notifier.get()](bool on) { source->RegisterValueSource(on); }});
    owners_.snapshot = std::move(snapshot);
    owners_.notifier = std::move(notifier);
    owners_.monitor = std::move(monitor);
}

// Stops the polling but keeps the monitor object; Teardown stops it again before destroying it.
void CNuvraAdapter::StopMonitors() {
    if (owners_.monitor) {
        owners_.monitor->Stop();
    }
}

// Can run more than once, and after a failed Initialise, because each step accepts an owner that
// is missing.
HRESULT CNuvraAdapter::Teardown() {
    AdapterOwners& o = owners_;
    // Polling stops first, since the polls call into the settings and transcode controllers
    // released below.
    if (o.monitor) {
        o.monitor->Stop();
    }
    o.transcode.reset();  // its graph stands apart from the core's
    o.graphHelper = nullptr;
    o.remux = nullptr;
    if (o.graphManager) {
        // The core is stopped before its graphs are destroyed, and the manager object goes last.
        o.graphManager->StopCore();
        o.graphManager->DestroyGraphs();
        o.graphManager.reset();
    }
    o.iicAccess.reset();
    o.tuner.reset();
    o.videoWindow.reset();
    o.audio.reset();
    o.snapshot.reset();
    o.settings.reset();
    o.notifier.reset();
    o.monitor.reset();
    b_->decoderStatus = nullptr;
    // Closed after the controllers are gone, so the pointer in part A stays valid while they are
    // being destroyed.
    CloseIicManager();
    initialised_ = false;
    return S_OK;
}

// The order of the checks decides the answer: E_FAIL before initialisation, S_OK for low codes,
// E_NOTIMPL for codes without a row, E_INVALIDARG for an empty required slot, and only then the
// owner's own result.
HRESULT CNuvraAdapter::Dispatch(unsigned code, NuvraParamBlock& p) {
    if (!initialised_) {
        return E_FAIL;
    }
    const CommandRow* row = FindCommand(code);
    // The cast makes the test signed, so codes with the top bit set count as below 200 and also
    // answer S_OK. The support query is the one low code let through.
    if (static_cast<int>(code) < 200 && code != NUVRA_CMD_QUERY_SUPPORT) {
        return S_OK;  // the manager's range and below: nothing to do here
    }
    // Codes in the I2C range need no table row; those without one go to the manager with their
    // slots unchecked.
    const bool passThrough = code >= NUVRA_CMD_IIC_FIRST && code <= NUVRA_CMD_IIC_LAST;
    if (row == nullptr) {
        return passThrough ? PassThrough(code, p) : E_NOTIMPL;
    }
    // Leaves the bits that are required but not present. If slots 0 and 1 are needed and only 0 is
    // filled, the bit of slot 1 remains and the command is refused.
    if ((RequiredSlots(*row, p.p) & ~PresentSlots(p)) != 0) {
        return E_INVALIDARG;  // nothing was read or written
    }
    return DispatchToOwner(row->owner, code, p);
}

// An owner that was not created answers E_NOTIMPL, the same as an unknown command. The slots are
// used without another null check, so a table row has to list each slot its command reads or
// writes.
HRESULT CNuvraAdapter::DispatchToOwner(Owner owner, unsigned code, NuvraParamBlock& p) {
    AdapterOwners& o = owners_;
    switch (owner) {
        case Owner::Adapter:
            return DispatchOwn(code, p);
        case Owner::IicManager:
            return PassThrough(code, p);
        case Owner::IicAccess:
            return o.iicAccess ? o.iicAccess->GetTunerStatus(static_cast<std::uint8_t*>(p.p[0])) : E_NOTIMPL;
        case Owner::DecoderStatus: {
            DecoderStatusCommands* reader = o.videoWindow ? o.videoWindow->DecoderStatus() : nullptr;
            return reader ? RouteDecoderStatus(*reader, code, p) : E_NOTIMPL;
        }
        case Owner::Notifier:
            return o.notifier ? RouteNotifier(*o.notifier, code, p) : E_NOTIMPL;
        case Owner::Monitor:
            return o.monitor ? RouteMonitor(*o.monitor, code, p) : E_NOTIMPL;
        case Owner::GraphManager:
            return o.graphManager ? RouteGraphManager(*o.graphManager, code, p) : E_NOTIMPL;
        case Owner::Settings:
            return o.settings ? RouteSettings(*o.settings, code, p) : E_NOTIMPL;
        case Owner::Tuner:
            return o.tuner ? RouteTuner(*o.tuner, code, p) : E_NOTIMPL;
        case Owner::VideoWindow:
            if (!o.videoWindow) {
                return E_NOTIMPL;
            }
            // These three act on a picture target that has to be selected first, so they take the
            // way through PictureControl.
            if (code == NUVRA_CMD_SET_PROCAMP || code == NUVRA_CMD_GET_PROCAMP ||
                code == NUVRA_CMD_GET_PROCAMP_DEFAULT) {
                return PictureControl(code, p);
            }
            return RouteVideoWindow(*o.videoWindow, code, p);
        case Owner::GraphHelper:
            return o.graphHelper ? RouteGraphHelper(*o.graphHelper, code, p) : E_NOTIMPL;
        case Owner::Audio:
            return o.audio ? RouteAudio(*o.audio, code, p) : E_NOTIMPL;
        case Owner::Snapshot:
            return o.snapshot ? RouteSnapshot(*o.snapshot, code, p) : E_NOTIMPL;
        case Owner::Remux:
            return o.remux ? RouteRemux(*o.remux, code, p) : E_NOTIMPL;
        case Owner::Transcode:
            return o.transcode ? RouteTranscode(*o.transcode, code, p) : E_NOTIMPL;
    }
    return E_NOTIMPL;
}

HRESULT CNuvraAdapter::DispatchOwn(unsigned code, NuvraParamBlock& p) {
    switch (code) {
        case NUVRA_CMD_QUERY_SUPPORT:
            // Slot 0 holds the code being asked about, not the code of this command.
            return IsSupportedCode(*static_cast<const unsigned*>(p.p[0])) ? S_OK : E_NOTIMPL;
        case NUVRA_CMD_GET_ADAPTER_INFO:
            // Copies the whole structure, so the caller's buffer must be at least that large; no
            // size is passed in.
            std::memcpy(p.p[0], &a_->adapterInfo, sizeof a_->adapterInfo);
            return S_OK;
        case NUVRA_CMD_NOP_515:
            return S_OK;
        case NUVRA_CMD_SET_VIDEO_INPUT: {
            const int input = *static_cast<const int*>(p.p[0]);
            // Checked before the graph is touched: 1 to 3 are accepted, while 0 or 4 give
            // E_INVALIDARG and leave the current input routed.
            if (input < 1 || input > 3) {
                return E_INVALIDARG;
            }
            return RouteVideoInput(input);
        }
        case NUVRA_CMD_GET_VIDEO_INPUT:
            *static_cast<int*>(p.p[0]) = b_->videoInput;
            return S_OK;
        default:
            return E_NOTIMPL;
    }
}

// The input is the physical connector type of the crossbar input (tuner 1, composite 2, S-Video 3); it goes
// to the output of the video decoder.
HRESULT CNuvraAdapter::RouteVideoInput(int input) {
    CGraphCore* core = Core();
    IBaseFilter* crossbar = core ? core->Crossbar() : nullptr;
    if (!crossbar) {
        return E_FAIL;
    }
    // Both pins must be found before anything is switched, so a card without the asked connector
    // keeps its present route.
    LONG in = -1;
    LONG out = -1;
    if (!core->FindCrossbarPin(crossbar, input, 0, &in, 0) ||
        !core->FindCrossbarPin(crossbar, PhysConn_Video_VideoDecoder, 1, &out, 0)) {
        return E_FAIL;
    }
    com::ComPtr<IAMCrossbar> control;
    HRESULT hr = crossbar->QueryInterface(IID_IAMCrossbar, control.ReceiveVoid());
    // IAMCrossbar::Route takes the output pin first and the input pin second.
    hr = SUCCEEDED(hr) ? control->Route(out, in) : hr;
    if (SUCCEEDED(hr)) {
        // Stored only after the route succeeded, so NUVRA_CMD_GET_VIDEO_INPUT keeps answering the
        // last input that was really set.
        b_->videoInput = input;
    }
    return hr;
}

// The target is selected anew on each call, because the branch's enabled flag may have changed
// since the last one. Only the query for defaults returns the route's result; set and get answer
// S_OK whatever it was.
HRESULT CNuvraAdapter::PictureControl(unsigned code, NuvraParamBlock& p) {
    VideoWindowCommands& window = *owners_.videoWindow;
    // The preview's picture unless the software capture branch (graph type 3) is enabled.
    window.SelectPictureTarget(b_->branches[3].enabled == 0 ? 1 : 0);
    const HRESULT hr = RouteVideoWindow(window, code, p);
    return code == NUVRA_CMD_GET_PROCAMP_DEFAULT ? hr : S_OK;
}

// Two results come back: whether the call reached the manager, and what the command itself gave. A
// failed delivery wins, then a failed command; a success code other than S_OK in the command's
// result is not passed on.
HRESULT CNuvraAdapter::PassThrough(unsigned code, NuvraParamBlock& p) {
    if (!iicManager_) {
        return E_NOTIMPL;
    }
    HRESULT result = S_OK;
    const HRESULT call = iicManager_->DoCommand(config_->GetCreateBlock()->deviceKey, code, &p, &result);
    if (FAILED(call)) {
        return call;
    }
    return FAILED(result) ? result : call;
}

}  // namespace nuvra

#pragma once
// CNuvraAdapter: the adapter of one opened device: its configuration, the owners of its commands, and the
// lock that serialises every command on it. Created and initialised by NUVRA_CMD_CREATE, torn down and
// destroyed by NUVRA_CMD_DESTROY (command_entry.h); Dispatch runs one command under the lock.

#include <functional>
#include <memory>
#include <mutex>

#include "adapter/adapter_config.h"
#include "adapter/command_owners.h"
#include "adapter/command_table.h"
#include "adapter/graph_core.h"
#include "adapter/graph_manager.h"
#include "adapter/iic_lock.h"
#include "hwaccess/mgr/interface/nuvra_records.h"
#include "platform/base/status.h"
#include "platform/com/com_ptr.h"

struct IIICMgr;

namespace nuvra {

// Everything that answers commands besides the adapter itself; an owner still missing answers E_NOTIMPL for
// its codes.
struct AdapterOwners {
    std::unique_ptr<CIICLock> iicAccess;
    std::unique_ptr<CGraphManager> graphManager;
    std::unique_ptr<TunerCommands> tuner;
    std::unique_ptr<VideoWindowCommands> videoWindow;
    std::unique_ptr<AudioCommands> audio;
    std::unique_ptr<SnapshotCommands> snapshot;
    std::unique_ptr<SettingsCommands> settings;
    std::unique_ptr<NotifierCommands> notifier;
    std::unique_ptr<MonitorCommands> monitor;
    std::unique_ptr<TranscodeCommands> transcode;
    // Parts of the above, not owned: the utilities every graph shares, the graph manager's remux graph.
    GraphHelperCommands* graphHelper = nullptr;
    RemuxCommands* remux = nullptr;
};

// Tests of the entry without a card put in a core of their own; an empty factory gives the real one.
void SetCoreFactory(CoreFactory factory);

class CNuvraAdapter {
  public:
    // The configuration with its defaults and a copy of the create block; COM for the calling thread.
    explicit CNuvraAdapter(const NuvraCreateBlock& block);
    virtual ~CNuvraAdapter();
    CNuvraAdapter(const CNuvraAdapter&) = delete;
    CNuvraAdapter& operator=(const CNuvraAdapter&) = delete;

    // S_OK at once when already initialised. On failure the caller tears the adapter down.
    HRESULT Initialise();
    // Undoes whatever initialisation built, in reverse; always S_OK.
    HRESULT Teardown();
    // The monitor threads stopped and ended; called without the lock, before teardown takes it, since a
    // report may be sending a command that waits for it.
    void StopMonitors();
    // One command; the caller holds Lock(). Not initialised: E_FAIL for every code.
    HRESULT Dispatch(unsigned code, NuvraParamBlock& params);

    std::recursive_mutex& Lock() { return lock_; }
    bool Initialised() const { return initialised_; }
    CAdapterConfig& Config() { return *config_; }
    AdapterOwners& Owners() { return owners_; }
    // Null before initialisation and after teardown.
    CGraphCore* Core() { return owners_.graphManager ? owners_.graphManager->Core() : nullptr; }

  private:
    HRESULT DispatchOwn(unsigned code, NuvraParamBlock& p);
    HRESULT DispatchToOwner(Owner owner, unsigned code, NuvraParamBlock& p);
    HRESULT PictureControl(unsigned code, NuvraParamBlock& p);
    HRESULT PassThrough(unsigned code, NuvraParamBlock& p);
    HRESULT CreateGraphManager();
    HRESULT RouteVideoInput(int input);
    HRESULT OpenIicManager();
    void CloseIicManager();
    void CreateControllers();

    bool initialised_ = false;
    std::unique_ptr<CAdapterConfig> config_;
    AdapterPartA* a_ = nullptr;
    AdapterPartB* b_ = nullptr;
    AdapterOwners owners_;
    com::ComPtr<IIICMgr> iicManager_;
    bool comInitialised_ = false;
    std::recursive_mutex lock_;
};

}  // namespace nuvra

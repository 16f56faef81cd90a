#pragma once
// CGraphManager: the graphs of one adapter as clients see them, by graph type and channel. It keeps which
// branch of each type is enabled, composes state words from part A's availability, the built flags and the
// run words, and drives each filter graph through its IMediaControl with hooks around every state change.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "adapter/adapter_config.h"
#include "adapter/command_owners.h"
#include "platform/win32/windows.h"

namespace nuvra {

// Graph types.
inline constexpr int NUVRA_GRAPH_PREVIEW = 0;
inline constexpr int NUVRA_GRAPH_VBI = 1;
inline constexpr int NUVRA_GRAPH_HWENC = 2;
inline constexpr int NUVRA_GRAPH_SWENC = 3;
inline constexpr int NUVRA_GRAPH_DIGITAL_A = 64;
inline constexpr int NUVRA_GRAPH_DIGITAL_B = 65;
inline constexpr int NUVRA_GRAPH_FILESRC = 128;
inline constexpr int NUVRA_GRAPH_REMUX = 160;

// Buildable channels of the encoder types.
inline constexpr int NUVRA_CH_HW_REC = 2;
inline constexpr int NUVRA_CH_HW_VIEW = 3;
inline constexpr int NUVRA_CH_HW_DUMP = 4;
inline constexpr int NUVRA_CH_SW_ASF = 64;
inline constexpr int NUVRA_CH_SW_AVI = 65;
inline constexpr int NUVRA_CH_SW_MPEG = 66;
inline constexpr int NUVRA_CH_SW_STREAM = 67;

// State word: availability, build and run nibbles.
inline constexpr std::int32_t NUVRA_STATE_NOTSET = 0;
inline constexpr std::int32_t NUVRA_STATE_DISABLED = 1;
inline constexpr std::int32_t NUVRA_STATE_ENABLED = 2;
inline constexpr std::int32_t NUVRA_STATE_NOTBUILT = 0x10;
inline constexpr std::int32_t NUVRA_STATE_BUILT = 0x20;
inline constexpr std::int32_t NUVRA_STATE_STOPPED = 0x100;
inline constexpr std::int32_t NUVRA_STATE_PAUSED = 0x200;
inline constexpr std::int32_t NUVRA_STATE_RUNNING = 0x400;

// Graph-state actions.
inline constexpr int NUVRA_GS_TEARDOWN = 1;
inline constexpr int NUVRA_GS_RUN = 2;
inline constexpr int NUVRA_GS_PAUSE = 3;
inline constexpr int NUVRA_GS_STOP = 4;

// The graph object behind one graph type: it adds or removes the branch of a channel. Remove takes what the
// graph object built, so it needs no channel.
class BranchBuilder {
  public:
    virtual ~BranchBuilder() = default;
    virtual HRESULT AddBranch(int channel) = 0;
    virtual HRESULT RemoveBranch() = 0;
    // Lets a record file be finished before its graph stops; builders without one answer S_OK.
    virtual HRESULT FinishRecord() { return S_OK; }
};

// The graph objects that build branches, by their slot.
enum class GraphSlot { Preview, MpegCapture, SoftwareCapture, FilePlayback, Remux, Count };

class CGraphCore;

// What the state hooks act on besides the graphs, set by the adapter once its controllers exist; either may
// be empty. The still-picture grabber holds a frame while the live graph pauses (1) and drops it when it runs
// again (0); the video processor's value events are registered by the monitor mask after a run and dropped
// before a stop.
struct GraphHookTargets {
    std::function<HRESULT(int hold)> holdStillFrame;
    std::function<void(bool on)> valueSource;
};

// Makes an adapter's live capture graph core; tests without a card make one of their own.
using CoreFactory = std::function<std::unique_ptr<CGraphCore>(AdapterPartA*, AdapterPartB*)>;

// The graph object of a slot over the live capture graph core (graph_objects.cpp); null for a slot whose
// graph object does not exist yet, whose branches then answer E_FAIL.
std::unique_ptr<BranchBuilder> MakeGraphObject(GraphSlot slot, AdapterPartA* a, AdapterPartB* b,
                                               CGraphCore& core);

class CGraphManager : public GraphManagerCommands {
  public:
    CGraphManager(AdapterPartA* a, AdapterPartB* b);
    ~CGraphManager() override;
    CGraphManager(const CGraphManager&) = delete;
    CGraphManager& operator=(const CGraphManager&) = delete;

    // Once: the core (from the factory, or the real one when it is empty), then the graph object of every
    // slot; a second call does nothing.
    HRESULT CreateGraphs(const CoreFactory& makeCore = {});
    // The graph objects in reverse of their dependencies, the core last.
    void DestroyGraphs();
    // Once: the core builds the live capture graph; on failure it is released again.
    HRESULT StartCore();
    // Stops the graphs and takes out every built branch first, so nothing refers to the released graph.
    void StopCore();
    CGraphCore* Core() const { return core_.get(); }
    BranchBuilder* Builder(GraphSlot slot) const { return builders_[static_cast<std::size_t>(slot)].get(); }

    void SetBuilder(GraphSlot slot, std::unique_ptr<BranchBuilder> builder);
    void SetHookTargets(GraphHookTargets targets) { hooks_ = std::move(targets); }

    // The masked value of a state word (kind 1, 2, 3: availability, build, run; else whole) and its text.
    static std::int32_t StateName(int kind, std::int32_t value, char* text, std::size_t size);
    HRESULT StateName(int kind, int value, char* text) override;

    HRESULT GetBranchState(int type, int channel, std::int32_t* word) override;          // 401
    HRESULT GetTypeState(int type, std::int32_t* word) override;                         // 402
    HRESULT GetGraphState(int index, std::int32_t* word) override;                       // 403
    HRESULT QueryState(int index, int type, int channel, std::int32_t* word) override;   // 404
    HRESULT GetBranch(int type, std::int32_t* enabled, std::int32_t* channel) override;  // 405
    HRESULT SetBranch(int type, int channel, int remove) override;                       // 406
    HRESULT RemoveBranches(int type, int which) override;                                // 407
    HRESULT SetGraphState(int index, int action) override;                               // 408
    HRESULT Control(int index, int type, int channel, int action) override;              // 409
    HRESULT SetAllState(int action) override;                                            // 410
    // Results are ignored; always S_OK.
    HRESULT RewindAll() override;

  protected:
    virtual HRESULT BeforeRun(int index);
    virtual HRESULT AfterRun(int index);
    virtual HRESULT BeforePause(int index);
    virtual HRESULT AfterPause(int index);
    virtual HRESULT BeforeStop(int index);
    virtual HRESULT AfterStop(int index);

  private:
    struct Branch {
        const std::int32_t* available;
        SharedInt* built;
    };
    bool FindBranch(int type, int channel, Branch* branch) const;
    BranchChoice* ChoiceOf(int type) const;
    BranchBuilder* BuilderOf(int type, int channel) const;
    std::int32_t RunNibble(int index) const;
    HRESULT CombineTypes(const int* types, int count, int index, std::int32_t* word);

    AdapterPartA* a_;
    AdapterPartB* b_;
    std::unique_ptr<CGraphCore> core_;
    std::array<std::unique_ptr<BranchBuilder>, static_cast<std::size_t>(GraphSlot::Count)> builders_;
    GraphHookTargets hooks_;
    bool graphsCreated_ = false;
    bool coreStarted_ = false;
};

}  // namespace nuvra

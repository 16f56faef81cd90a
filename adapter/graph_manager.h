#pragma once
// CGraphManager: the graphs of one adapter as clients see them, by graph type and channel. It keeps which
// branch of each type is enabled, composes state words from part A's availability, the built flags and the
// run words, and drives each filter graph through its IMediaControl with hooks around every state change.

#include <array>
#include <cstdint>
#include <memory>

#include "adapter/adapter_config.h"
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

class CGraphManager {
  public:
    CGraphManager(AdapterPartA* a, AdapterPartB* b);
    virtual ~CGraphManager();
    CGraphManager(const CGraphManager&) = delete;
    CGraphManager& operator=(const CGraphManager&) = delete;

    void SetBuilder(GraphSlot slot, std::unique_ptr<BranchBuilder> builder);

    // The masked value of a state word (kind 1, 2, 3: availability, build, run; else whole) and its text.
    static std::int32_t StateName(int kind, std::int32_t value, char* text, std::size_t size);

    virtual HRESULT GetBranchState(int type, int channel, std::int32_t* word);          // 401
    virtual HRESULT GetTypeState(int type, std::int32_t* word);                         // 402
    virtual HRESULT GetGraphState(int index, std::int32_t* word);                       // 403
    virtual HRESULT QueryState(int index, int type, int channel, std::int32_t* word);   // 404
    virtual HRESULT GetBranch(int type, std::int32_t* enabled, std::int32_t* channel);  // 405
    virtual HRESULT SetBranch(int type, int channel, int remove);                       // 406
    virtual HRESULT RemoveBranches(int type, int which);                                // 407
    virtual HRESULT SetGraphState(int index, int action);                               // 408
    virtual HRESULT Control(int index, int type, int channel, int action);              // 409
    virtual HRESULT SetAllState(int action);                                            // 410
    virtual void RewindAll();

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
    std::array<std::unique_ptr<BranchBuilder>, static_cast<std::size_t>(GraphSlot::Count)> builders_;
};

}  // namespace nuvra

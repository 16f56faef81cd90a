/*
 * Builds and drives up to four filter graphs: a live one (index 0), a digital one (1), file
 * playback (2) and remux (3). Callers add or remove branches by type and channel through the
 * builder objects, and run, pause or stop a graph by index through its media control. Availability
 * flags come from a_, while built flags, run states, branch choices and graph interfaces live in
 * b_, and the state queries fold these into one word. The expected order is CreateGraphs,
 * StartCore, branch and state changes, then StopCore before DestroyGraphs. Run states in b_ are
 * updated only after the before and after steps of a change, because those steps read the previous
 * state.
 */
#include "adapter/graph_manager.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "adapter/graph_core.h"
#include "filters/interface/filter_classes.h"
#include "platform/base/clock_threads.h"
#include "platform/dshow/dshow.h"
#include "platform/outside/interfaces.h"

namespace nuvra {
namespace {

// The position of a type in this table is its index into b_->branches, so order and length have to
// agree with that array.
constexpr int kKnownTypes[] = {NUVRA_GRAPH_PREVIEW, NUVRA_GRAPH_VBI,       NUVRA_GRAPH_HWENC,
                               NUVRA_GRAPH_SWENC,   NUVRA_GRAPH_DIGITAL_A, NUVRA_GRAPH_DIGITAL_B,
                               NUVRA_GRAPH_FILESRC, NUVRA_GRAPH_REMUX};

// Linear search for the table position. NUVRA_GRAPH_SWENC gives 3, and a type outside the table
// gives -1, which ChoiceOf turns into a null pointer.
int TypeSlot(int type) {
    for (int i = 0; i < static_cast<int>(std::size(kKnownTypes)); ++i) {
        if (kKnownTypes[i] == type) {
            return i;
        }
    }
    return -1;
}

// The channels a type combines for 402.
struct ChannelRange {
    // Both ends are inclusive, so {64, 67} covers four channels. Equal ends mark a type with a
    // single channel, which GetTypeState answers without combining anything.
    int first;
    int last;
};
// Leaves the range untouched and answers false for an unknown type. The ranges must match the
// channels FindBranch accepts, because GetTypeState walks them without checking each result.
bool ChannelsOf(int type, ChannelRange* range) {
    switch (type) {
        case NUVRA_GRAPH_HWENC:
            *range = {0, 4};
            return true;
        case NUVRA_GRAPH_SWENC:
            *range = {64, 67};
            return true;
        case NUVRA_GRAPH_DIGITAL_A:
            *range = {0, 1};
            return true;
        case NUVRA_GRAPH_FILESRC:
            *range = {0, 3};
            return true;
        case NUVRA_GRAPH_PREVIEW:
        case NUVRA_GRAPH_VBI:
        case NUVRA_GRAPH_DIGITAL_B:
        case NUVRA_GRAPH_REMUX:
            *range = {0, 0};
            return true;
        default:
            return false;
    }
}

// The graph index that owns a type.
int IndexOf(int type) {
    switch (type) {
        case NUVRA_GRAPH_DIGITAL_A:
        case NUVRA_GRAPH_DIGITAL_B:
            return 1;
        case NUVRA_GRAPH_FILESRC:
            return 2;
        case NUVRA_GRAPH_REMUX:
            return 3;
        // The live types share graph 0. An unknown type would land here too, so callers first
        // validate the type through FindBranch or ChannelsOf.
        default:
            return 0;
    }
}

// Matches one exact constant. A word that combines availability, build and run parts has to be
// reduced with Masked first to get the name of one part.
const char* StateText(std::int32_t value) {
    switch (value) {
        case NUVRA_STATE_NOTSET:
            return "NotSet";
        case NUVRA_STATE_DISABLED:
            return "Disabled";
        case NUVRA_STATE_ENABLED:
            return "Enabled";
        case NUVRA_STATE_NOTBUILT:
            return "NotBuilt";
        case NUVRA_STATE_BUILT:
            return "Built";
        case NUVRA_STATE_STOPPED:
            return "Stopped";
        case NUVRA_STATE_PAUSED:
            return "Paused";
        case NUVRA_STATE_RUNNING:
            return "Running";
        default:
            return "Unknown/All";
    }
}

// Kind 1 keeps the availability part, 2 the build part and 3 the run part, still in their bit
// positions: 0x321 with kind 2 gives 0x20, not 2. Any other kind passes the whole word through.
std::int32_t Masked(int kind, std::int32_t value) {
    return kind == 1 ? value & 0xF : kind == 2 ? value & 0xF0 : kind == 3 ? value & 0xF00 : value;
}

// The monitor-mask bit of the video processor's value events.
constexpr std::int32_t kValueEventMask = 32;

void Pause(int ms) {
    base::ClockSleepFor(std::chrono::milliseconds(ms), "graph state change");
}

}  // namespace

// Both parts are borrowed. They must outlive the manager, since the destructor still reads them
// while taking the branches down.
CGraphManager::CGraphManager(AdapterPartA* a, AdapterPartB* b) : a_(a), b_(b) {}

// The core stops first because removing branches needs the builders that DestroyGraphs drops.
CGraphManager::~CGraphManager() {
    StopCore();
    DestroyGraphs();
}

// Does nothing once it has succeeded. An empty factory selects CGraphCore; a factory that returns
// null ends with E_OUTOFMEMORY and leaves graphsCreated_ false, so a later call can try again.
HRESULT CGraphManager::CreateGraphs(const CoreFactory& makeCore) {
    if (graphsCreated_) {
        return S_OK;
    }
    // The core has to exist before the loop below, because each new graph object is given a
    // reference to it.
    core_ = makeCore ? makeCore(a_, b_) : std::make_unique<CGraphCore>(a_, b_);
    if (!core_) {
        return E_OUTOFMEMORY;
    }
    for (GraphSlot slot : {GraphSlot::Preview, GraphSlot::MpegCapture, GraphSlot::SoftwareCapture,
                           GraphSlot::FilePlayback, GraphSlot::Remux}) {
        // A builder installed earlier through SetBuilder is kept rather than replaced.
        if (!Builder(slot)) {
            SetBuilder(slot, MakeGraphObject(slot, a_, b_, *core_));
        }
    }
    graphsCreated_ = true;
    return S_OK;
}

// Drops the builders before the core, because they were constructed with a reference to it. It
// takes no branches down itself; StopCore does that beforehand.
void CGraphManager::DestroyGraphs() {
    for (GraphSlot slot : {GraphSlot::Remux, GraphSlot::FilePlayback, GraphSlot::MpegCapture,
                           GraphSlot::SoftwareCapture, GraphSlot::Preview}) {
        SetBuilder(slot, nullptr);
    }
    core_.reset();
    graphsCreated_ = false;
}

// Needs the core from CreateGraphs and answers E_UNEXPECTED without it. A second call after a
// success does nothing.
HRESULT CGraphManager::StartCore() {
    if (coreStarted_) {
        return S_OK;
    }
    if (!core_) {
        return E_UNEXPECTED;
    }
    const HRESULT hr = core_->BuildCore();
    if (FAILED(hr)) {
        // coreStarted_ is still false here, so StopCore skips the state changes and only releases
        // what BuildCore may have set up.
        StopCore();
        return hr;
    }
    coreStarted_ = true;
    return hr;
}

// The results of the stop and the teardown are not checked, so the core is released even when one
// of them fails.
void CGraphManager::StopCore() {
    if (core_ && coreStarted_) {
        // The branches hold filters of the live graph: the graphs stop (a recording's file is finished) and
        // every built branch is taken out before the core lets the graph go.
        SetAllState(NUVRA_GS_STOP);
        SetAllState(NUVRA_GS_TEARDOWN);
    }
    if (core_) {
        core_->ReleaseCore();
    }
    coreStarted_ = false;
}

// Takes ownership and destroys the builder that held the slot before. A null builder empties the
// slot, after which BuilderOf answers null for its types.
void CGraphManager::SetBuilder(GraphSlot slot, std::unique_ptr<BranchBuilder> builder) {
    builders_[static_cast<std::size_t>(slot)] = std::move(builder);
}

// Returns the masked value whether or not a text buffer is given. With a size of 4, "Running"
// becomes "Run" plus a terminator; the last byte is reserved for the zero.
std::int32_t CGraphManager::StateName(int kind, std::int32_t value, char* text, std::size_t size) {
    const std::int32_t masked = Masked(kind, value);
    if (text && size > 0) {
        // The text cut to the buffer, the rest of it zero.
        const std::string_view name = StateText(masked);
        const std::size_t length = std::min(name.size(), size - 1);
        std::memset(text, 0, size);
        std::memcpy(text, name.data(), length);
    }
    return masked;
}

// Passes exactly the length of the chosen text plus one as the size, so the zero fill in the other
// overload does not run past the text. A null buffer gives size 0 and only the masked value comes
// back.
HRESULT CGraphManager::StateName(int kind, int value, char* text) {
    // The longest text and its terminator fit in 12 bytes.
    return StateName(kind, value, text, text ? std::strlen(StateText(Masked(kind, value))) + 1 : 0);
}

// Pairs the availability flag in a_ with the built flag in b_. For single-channel types the pair
// is filled in even when the channel is wrong, so the return value decides whether it may be used.
bool CGraphManager::FindBranch(int type, int channel, Branch* branch) const {
    auto in = [channel](int first, int last) { return channel >= first && channel <= last; };
    switch (type) {
        case NUVRA_GRAPH_PREVIEW:
            *branch = {&a_->availablePreview, &b_->builtPreview};
            return channel == 0;
        case NUVRA_GRAPH_VBI:
            *branch = {&a_->availableVbi, &b_->builtVbi};
            return channel == 0;
        case NUVRA_GRAPH_HWENC:
            // The range is checked before the channel indexes the arrays; the other multi-channel
            // types follow the same order.
            if (!in(0, 4)) {
                return false;
            }
            *branch = {&a_->availableHwEncoder[channel], &b_->builtHwEncoder[channel]};
            return true;
        case NUVRA_GRAPH_SWENC:
            // Software encoder channels start at 64 while the arrays start at 0: channel 66 uses
            // element 2.
            if (!in(64, 67)) {
                return false;
            }
            *branch = {&a_->availableSwEncoder[channel - 64], &b_->builtSwEncoder[channel - 64]};
            return true;
        case NUVRA_GRAPH_DIGITAL_A:
            if (!in(0, 1)) {
                return false;
            }
            *branch = {&a_->availableType64[channel], &b_->builtType64[channel]};
            return true;
        case NUVRA_GRAPH_DIGITAL_B:
            *branch = {&a_->availableType65, &b_->builtType65};
            return channel == 0;
        case NUVRA_GRAPH_FILESRC:
            if (!in(0, 3)) {
                return false;
            }
            *branch = {&a_->availableFileSource[channel], &b_->builtFileSource[channel]};
            return true;
        case NUVRA_GRAPH_REMUX:
            *branch = {&a_->availableRemux, &b_->builtRemux};
            return channel == 0;
        default:
            return false;
    }
}

// Isolates the run part of a graph's word so that it can be compared directly with the run-state
// constants.
std::int32_t CGraphManager::RunNibble(int index) const {
    return b_->runState[index].Load() & 0xF00;
}

// Builds the word in steps: availability, then build state, then run state. An unavailable branch
// stops at the first step and an unbuilt one at the second. The run part belongs to the whole
// graph, so built branches of the same graph report the same one.
HRESULT CGraphManager::GetBranchState(int type, int channel, std::int32_t* word) {
    *word = 0;
    if (channel < 0) {
        return E_INVALIDARG;
    }
    Branch branch{};
    if (!FindBranch(type, channel, &branch)) {
        // The digital types answer an empty word for channels they do not have.
        return type == NUVRA_GRAPH_DIGITAL_A || type == NUVRA_GRAPH_DIGITAL_B ? S_OK : E_FAIL;
    }
    if (!*branch.available) {
        *word = NUVRA_STATE_DISABLED;
        return S_OK;
    }
    *word = NUVRA_STATE_ENABLED;
    if (!branch.built->Load()) {
        *word |= NUVRA_STATE_NOTBUILT;
        return S_OK;
    }
    *word |= NUVRA_STATE_BUILT | b_->runState[IndexOf(type)].Load();
    return S_OK;
}

// For several channels, one available channel makes the type enabled and one built channel makes
// it built; they need not be the same channel. With none available the availability part is 0,
// whereas a single-channel type reports NUVRA_STATE_DISABLED.
HRESULT CGraphManager::GetTypeState(int type, std::int32_t* word) {
    *word = 0;
    ChannelRange range{};
    if (!ChannelsOf(type, &range)) {
        return E_FAIL;
    }
    if (range.first == range.last) {
        return GetBranchState(type, range.first, word);
    }
    bool available = false;
    bool built = false;
    for (int channel = range.first; channel <= range.last; ++channel) {
        std::int32_t branch = 0;
        GetBranchState(type, channel, &branch);
        available |= (branch & 0xF) == NUVRA_STATE_ENABLED;
        built |= (branch & 0xF0) == NUVRA_STATE_BUILT;
    }
    *word = (available ? NUVRA_STATE_ENABLED : 0) | (built ? NUVRA_STATE_BUILT : NUVRA_STATE_NOTBUILT);
    // The run state is added only when something is built, as in GetBranchState.
    if (built) {
        *word |= b_->runState[IndexOf(type)].Load();
    }
    return S_OK;
}

// Applies the same any-of rule one level up, over types instead of channels. The types should
// belong to the graph given by index, whose run state is added once.
HRESULT CGraphManager::CombineTypes(const int* types, int count, int index, std::int32_t* word) {
    bool available = false;
    bool built = false;
    for (int i = 0; i < count; ++i) {
        std::int32_t state = 0;
        // The result can be ignored because GetTypeState zeroes the word before it can fail, so an
        // unknown type contributes nothing.
        GetTypeState(types[i], &state);
        available |= (state & 0xF) == NUVRA_STATE_ENABLED;
        built |= (state & 0xF0) == NUVRA_STATE_BUILT;
    }
    *word = (available ? NUVRA_STATE_ENABLED : 0) | (built ? NUVRA_STATE_BUILT : NUVRA_STATE_NOTBUILT);
    if (built) {
        *word |= b_->runState[index].Load();
    }
    return S_OK;
}

// Graphs 2 and 3 each carry one type, so their state is simply that type's state.
HRESULT CGraphManager::GetGraphState(int index, std::int32_t* word) {
    *word = 0;
    static constexpr int kLive[] = {NUVRA_GRAPH_PREVIEW, NUVRA_GRAPH_VBI, NUVRA_GRAPH_HWENC,
                                    NUVRA_GRAPH_SWENC};
    static constexpr int kDigital[] = {NUVRA_GRAPH_DIGITAL_A, NUVRA_GRAPH_DIGITAL_B};
    switch (index) {
        case 0:
            return CombineTypes(kLive, 4, 0, word);
        case 1:
            return CombineTypes(kDigital, 2, 1, word);
        case 2:
            return GetTypeState(NUVRA_GRAPH_FILESRC, word);
        case 3:
            return GetTypeState(NUVRA_GRAPH_REMUX, word);
        default:
            return E_FAIL;
    }
}

// A positive index wins over type and channel. Otherwise the type decides, and a negative channel
// asks for all channels of the type combined.
HRESULT CGraphManager::QueryState(int index, int type, int channel, std::int32_t* word) {
    if (index < 0 && type < 0) {
        *word = 0;
        return E_INVALIDARG;
    }
    if (index > 0) {
        return GetGraphState(index, word);
    }
    return channel < 0 ? GetTypeState(type, word) : GetBranchState(type, channel, word);
}

// Points into the shared b_ record, so a write through the result is seen by everything that reads
// b_->branches.
BranchChoice* CGraphManager::ChoiceOf(int type) const {
    const int slot = TypeSlot(type);
    return slot < 0 ? nullptr : &b_->branches[slot];
}

// Leaves both outputs untouched when the type is unknown.
HRESULT CGraphManager::GetBranch(int type, std::int32_t* enabled, std::int32_t* channel) {
    const BranchChoice* choice = ChoiceOf(type);
    if (!choice) {
        return E_FAIL;
    }
    *enabled = choice->enabled;
    *channel = choice->channel;
    return S_OK;
}

// Null means the type has no builder, the channel is out of range, or the slot is empty. The VBI
// and digital types have no case here, so SetBranch answers E_FAIL for them although their state
// can be queried.
BranchBuilder* CGraphManager::BuilderOf(int type, int channel) const {
    auto slot = [this](GraphSlot s) { return builders_[static_cast<std::size_t>(s)].get(); };
    switch (type) {
        case NUVRA_GRAPH_PREVIEW:
            return channel == 0 ? slot(GraphSlot::Preview) : nullptr;
        case NUVRA_GRAPH_HWENC:
            return channel >= NUVRA_CH_HW_REC && channel <= NUVRA_CH_HW_DUMP ? slot(GraphSlot::MpegCapture)
                                                                             : nullptr;
        case NUVRA_GRAPH_SWENC:
            return channel >= NUVRA_CH_SW_ASF && channel <= NUVRA_CH_SW_STREAM
                       ? slot(GraphSlot::SoftwareCapture)
                       : nullptr;
        case NUVRA_GRAPH_FILESRC:
            return channel >= 0 && channel <= 3 ? slot(GraphSlot::FilePlayback) : nullptr;
        case NUVRA_GRAPH_REMUX:
            return channel == 0 ? slot(GraphSlot::Remux) : nullptr;
        default:
            return nullptr;
    }
}

// The remove argument is 0 to add the branch and 1 to remove it. RemoveBranch takes no channel, so
// on removal the channel only serves to find the builder.
HRESULT CGraphManager::SetBranch(int type, int channel, int remove) {
    if (channel < 0 || (remove != 0 && remove != 1)) {
        return E_INVALIDARG;
    }
    BranchBuilder* builder = BuilderOf(type, channel);
    if (!builder) {
        return E_FAIL;
    }
    const HRESULT hr = remove ? builder->RemoveBranch() : builder->AddBranch(channel);
    // The choice is recorded only after the builder succeeds, so a failed change leaves the
    // previous entry in place.
    if (FAILED(hr)) {
        return hr;
    }
    // This cannot be null: each type for which BuilderOf finds a builder is also in kKnownTypes.
    BranchChoice* choice = ChoiceOf(type);
    if (remove) {
        // Only the enabled flag is cleared; the channel keeps its last value.
        choice->enabled = 0;
    } else {
        choice->enabled = 1;
        choice->channel = channel;
    }
    return hr;
}

// Removes the one branch recorded as the type's choice and answers S_OK when none is enabled. The
// only accepted value of which is 1.
HRESULT CGraphManager::RemoveBranches(int type, int which) {
    if (which != 1) {
        return E_INVALIDARG;
    }
    // Rewinds all graphs that have a seeking interface, not just the one that owns the type, and
    // does so before the type is checked.
    RewindAll();
    const BranchChoice* choice = ChoiceOf(type);
    if (!choice) {
        return E_FAIL;
    }
    return choice->enabled ? SetBranch(type, choice->channel, 1) : S_OK;
}

// Each action follows one pattern: compare with the real graph state, run the before step, change
// the graph, run the after step, then store the new run word. A failing before step returns with
// graph and word unchanged. A failing after step is reported, but the word still records the
// change that took place.
HRESULT CGraphManager::SetGraphState(int index, int action) {
    if (action != NUVRA_GS_RUN && action != NUVRA_GS_PAUSE && action != NUVRA_GS_STOP) {
        return E_INVALIDARG;
    }
    if (index < 0 || index > 3) {
        return E_FAIL;
    }
    IMediaControl* control = b_->graphControl[index];
    // A graph without a media control has nothing to change, so this counts as success and leaves
    // the run word alone.
    if (!control) {
        return S_OK;
    }
    OAFilterState current = State_Stopped;
    // The timeout of 0 asks without waiting for a transition to finish. If the call writes
    // nothing, the preset stopped state is used.
    control->GetState(0, &current);
    SharedInt& word = b_->runState[index];
    // A failed change leaves the graph stopped.
    auto stopAfter = [&](HRESULT failure) {
        control->Stop();
        word = NUVRA_STATE_STOPPED;
        return failure;
    };
    switch (action) {
        case NUVRA_GS_RUN: {
            if (current == State_Running) {
                word = NUVRA_STATE_RUNNING;
                return S_OK;
            }
            // The run word must still hold the old state here: BeforeRun looks for a paused graph
            // 0 to decide whether to enable the file writer.
            HRESULT hr = BeforeRun(index);
            if (FAILED(hr)) {
                return hr;
            }
            hr = control->Run();
            if (FAILED(hr)) {
                return stopAfter(hr);
            }
            hr = AfterRun(index);
            word = NUVRA_STATE_RUNNING;
            return hr;
        }
        case NUVRA_GS_PAUSE: {
            // Only a running graph is paused. A stopped one stays stopped and the call succeeds,
            // with the run word brought in line with the real state.
            if (current != State_Running) {
                word = current == State_Paused ? NUVRA_STATE_PAUSED : NUVRA_STATE_STOPPED;
                return S_OK;
            }
            HRESULT hr = BeforePause(index);
            if (FAILED(hr)) {
                return hr;
            }
            hr = control->Pause();
            if (FAILED(hr)) {
                return stopAfter(hr);
            }
            hr = AfterPause(index);
            word = NUVRA_STATE_PAUSED;
            return hr;
        }
        // Only NUVRA_GS_STOP reaches this case, because other actions were rejected at the top.
        default: {
            if (current == State_Stopped) {
                word = NUVRA_STATE_STOPPED;
                return S_OK;
            }
            HRESULT hr = BeforeStop(index);
            if (FAILED(hr)) {
                return hr;
            }
            hr = control->Stop();
            if (FAILED(hr)) {
                // Tries the stop once more and marks the graph stopped. The first error is the one
                // returned.
                stopAfter(hr);
                RewindAll();
                return hr;
            }
            // AfterStop has to come before the word changes, since it tests whether graph 2 was
            // running or paused. With the word already set to stopped, its SetLiveFlag call would
            // be skipped when graph 2 itself stops.
            hr = AfterStop(index);
            word = NUVRA_STATE_STOPPED;
            RewindAll();
            return hr;
        }
    }
}

// Actions 0 and 1 work on branches and are handed to SetBranch as its remove argument; higher ones
// go to the graph given by index. For example, type NUVRA_GRAPH_HWENC, channel 2, action 1 removes
// that type's branch, and the index is not looked at.
HRESULT CGraphManager::Control(int index, int type, int channel, int action) {
    if (action > NUVRA_GS_STOP) {
        return E_FAIL;
    }
    if (action == 0 || action == 1) {
        if (type < 0) {
            return E_INVALIDARG;
        }
        if (channel >= 0) {
            return SetBranch(type, channel, action);
        }
        // Removal without a channel uses the recorded choice. Adding without one is invalid, as
        // there is no channel to build.
        return action == 1 ? RemoveBranches(type, 1) : E_INVALIDARG;
    }
    if (index < 0 || action < 0) {
        return E_INVALIDARG;
    }
    return SetGraphState(index, action);
}

// Applies one action to whatever is built and ends at the first failure, leaving the remaining
// types or graphs untouched. With nothing built it answers S_OK.
HRESULT CGraphManager::SetAllState(int action) {
    if (action < NUVRA_GS_TEARDOWN || action > NUVRA_GS_STOP) {
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    if (action == NUVRA_GS_TEARDOWN) {
        static constexpr int kOrder[] = {NUVRA_GRAPH_REMUX,     NUVRA_GRAPH_FILESRC,  NUVRA_GRAPH_PREVIEW,
                                         NUVRA_GRAPH_HWENC,     NUVRA_GRAPH_SWENC,    NUVRA_GRAPH_VBI,
                                         NUVRA_GRAPH_DIGITAL_A, NUVRA_GRAPH_DIGITAL_B};
        for (int type : kOrder) {
            std::int32_t state = 0;
            GetTypeState(type, &state);
            // Types without a built branch are skipped, which also spares them the rewind and the
            // delay.
            if ((state & 0xF0) != NUVRA_STATE_BUILT) {
                continue;
            }
            hr = RemoveBranches(type, 1);
            if (FAILED(hr)) {
                return hr;
            }
            Pause(10);
        }
        return hr;
    }
    struct Step {
        int index;
        int sleepMs;
    };
    // The live and digital graphs start first and get 50 ms each before the next step. Pausing and
    // stopping use the other order, which begins with file playback.
    static constexpr Step kRunOrder[] = {{0, 50}, {1, 50}, {2, 10}, {3, 10}};
    static constexpr Step kHaltOrder[] = {{2, 10}, {0, 10}, {1, 10}, {3, 10}};
    for (const Step& step : action == NUVRA_GS_RUN ? kRunOrder : kHaltOrder) {
        std::int32_t state = 0;
        GetGraphState(step.index, &state);
        if ((state & 0xF0) != NUVRA_STATE_BUILT) {
            continue;
        }
        hr = SetGraphState(step.index, action);
        if (FAILED(hr)) {
            return hr;
        }
        Pause(step.sleepMs);
    }
    return hr;
}

// Moves each seekable graph to position 0 at normal speed and leaves its stop position alone.
// Failures of single graphs are ignored, so the answer is S_OK in every case.
HRESULT CGraphManager::RewindAll() {
    for (IMediaSeeking* seeking : b_->graphSeeking) {
        if (!seeking) {
            continue;
        }
        LONGLONG start = 0;
        seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        seeking->SetRate(1.0);
    }
    return S_OK;
}

// Undoes what BeforePause did to the file writer when graph 0 resumes from pause; a start from
// stopped skips that part. The graph index is ignored, so graph 0's state is tested whichever
// graph is about to run.
HRESULT CGraphManager::BeforeRun(int) {
    if (RunNibble(0) == NUVRA_STATE_PAUSED && b_->fileWriterControl) {
        const HRESULT hr = static_cast<IQnFileWriter*>(b_->fileWriterControl)->Enable(1);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return hooks_.holdStillFrame ? hooks_.holdStillFrame(0) : S_OK;
}

HRESULT CGraphManager::AfterRun(int) {
    if (hooks_.valueSource) {
        // The value source follows the monitor mask as it stands at this moment: a mask of 33
        // contains bit 32 and turns it on, 16 turns it off.
        hooks_.valueSource((b_->monitorMask.Load() & kValueEventMask) != 0);
    }
    return S_OK;
}

// Disables the file writer while graph 0 is still running. An error here cancels the pause before
// the graph is touched.
HRESULT CGraphManager::BeforePause(int) {
    if (RunNibble(0) == NUVRA_STATE_RUNNING && b_->fileWriterControl) {
        const HRESULT hr = static_cast<IQnFileWriter*>(b_->fileWriterControl)->Enable(0);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return hooks_.holdStillFrame ? hooks_.holdStillFrame(1) : S_OK;
}

HRESULT CGraphManager::AfterPause(int) {
    return S_OK;
}

// Finishes a recording before the graph stops. If FinishRecord fails, SetGraphState returns
// without stopping, so the graph keeps its state.
HRESULT CGraphManager::BeforeStop(int) {
    const std::int32_t run = RunNibble(0);
    BranchBuilder* capture = builders_[static_cast<std::size_t>(GraphSlot::MpegCapture)].get();
    if ((run == NUVRA_STATE_RUNNING || run == NUVRA_STATE_PAUSED) &&
        b_->builtHwEncoder[NUVRA_CH_HW_REC].Load() && capture) {
        const HRESULT hr = capture->FinishRecord();
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Switched off regardless of the monitor mask; the next AfterRun evaluates the mask again.
    if (hooks_.valueSource) {
        hooks_.valueSource(false);
    }
    return S_OK;
}

// Tests graph 2 whichever graph was stopped, and depends on its run word still holding the state
// from before the stop.
HRESULT CGraphManager::AfterStop(int) {
    const std::int32_t run = RunNibble(2);
    if ((run == NUVRA_STATE_RUNNING || run == NUVRA_STATE_PAUSED) && b_->fileReaderControl) {
        return static_cast<IQnFileReaderControl*>(b_->fileReaderControl)->SetLiveFlag(1);
    }
    return S_OK;
}

}  // namespace nuvra

/*
 * Turns an untyped parameter block into typed calls on the owners. Each route switches on the
 * command code, dereferences input slots through the small readers below, casts output slots to
 * the type the owner fills, and returns the owner's HRESULT. No route tests a slot for null, so
 * the slots named by RequiredSlots in the command table have to be checked before a route is
 * entered. The types used here must match what the client put behind each slot, as nothing at run
 * time can tell a wrong one. The routes keep no state of their own.
 */
#include "adapter/command_routes.h"

#include "adapter/interface/nuvra_adapter_commands.h"

namespace nuvra {
namespace {

// Reads one int through slot i, not the slot value itself; a null slot would be dereferenced here,
// so the slot must be among the required ones.
int In(const NuvraParamBlock& p, int i) {
    return *static_cast<const int*>(p.p[i]);
}
// For inputs of 64 bits. It reads 8 bytes, so a client that points the slot at an int would have 4
// unrelated bytes mixed into the value.
std::int64_t In64(const NuvraParamBlock& p, int i) {
    return *static_cast<const std::int64_t*>(p.p[i]);
}
// Just casts and never dereferences, which is why it can also carry a null slot. Despite the name
// it serves inputs too: with a const type it passes arrays and text on, and with a leading star it
// reads values that are neither int nor 64-bit integers.
template <class T = int>
T* Out(const NuvraParamBlock& p, int i) {
    return static_cast<T*>(p.p[i]);
}

}  // namespace

// Inputs fill the low slots and outputs follow. With slots 0 to 2 pointing at 1, 0 and 2, the
// query command becomes QueryState(1, 0, 2, slot 3), and the owner writes its word where slot 3
// points.
HRESULT RouteGraphManager(GraphManagerCommands& o, unsigned code, NuvraParamBlock& p) {
    switch (code) {
        case NUVRA_CMD_GET_BRANCH_STATE:
            return o.GetBranchState(In(p, 0), In(p, 1), Out(p, 2));
        case NUVRA_CMD_GET_TYPE_STATE:
            return o.GetTypeState(In(p, 0), Out(p, 1));
        case NUVRA_CMD_GET_GRAPH_STATE:
            return o.GetGraphState(In(p, 0), Out(p, 1));
        case NUVRA_CMD_QUERY_STATE:
            return o.QueryState(In(p, 0), In(p, 1), In(p, 2), Out(p, 3));
        case NUVRA_CMD_GET_BRANCH:
            return o.GetBranch(In(p, 0), Out(p, 1), Out(p, 2));
        case NUVRA_CMD_SET_BRANCH:
            return o.SetBranch(In(p, 0), In(p, 1), In(p, 2));
        case NUVRA_CMD_REMOVE_BRANCHES:
            return o.RemoveBranches(In(p, 0), In(p, 1));
        case NUVRA_CMD_SET_GRAPH_STATE:
            return o.SetGraphState(In(p, 0), In(p, 1));
        case NUVRA_CMD_CONTROL:
            // All four slots are inputs here, whereas slot 3 of the query command is an output.
            return o.Control(In(p, 0), In(p, 1), In(p, 2), In(p, 3));
        case NUVRA_CMD_SET_ALL_STATE:
            return o.SetAllState(In(p, 0));
        // A code whose table row names this owner but which has no case ends here, so a new
        // command needs a case as well as a row.
        default:
            return E_NOTIMPL;
    }
}

// The slot types vary more here than in the other routes: int, 64-bit integer, double, window
// handle, text and whole records each need their own way of reading.
HRESULT RouteSettings(SettingsCommands& o, unsigned code, NuvraParamBlock& p) {
    switch (code) {
        case NUVRA_CMD_SET_STREAMS:
            return o.SetStreams(In(p, 0), In(p, 1));
        case NUVRA_CMD_GET_STREAMS:
            return o.GetStreams(Out(p, 0), Out(p, 1));
        case NUVRA_CMD_SET_VIDEO_TRANSFORM:
            return o.SetVideoTransform(In(p, 0));
        case NUVRA_CMD_GET_VIDEO_TRANSFORM:
            return o.GetVideoTransform(Out(p, 0));
        case NUVRA_CMD_SET_VIDEO_RENDERER:
            return o.SetVideoRenderer(In(p, 0));
        case NUVRA_CMD_GET_VIDEO_RENDERER:
            return o.GetVideoRenderer(Out(p, 0));
        case NUVRA_CMD_SET_AUDIO_RENDERER:
            return o.SetAudioRenderer(In(p, 0));
        case NUVRA_CMD_GET_AUDIO_RENDERER:
            return o.GetAudioRenderer(Out(p, 0));
        case NUVRA_CMD_SET_TEE_KIND:
            return o.SetTeeKind(In(p, 0), In(p, 1));
        case NUVRA_CMD_GET_TEE_KIND:
            return o.GetTeeKind(Out(p, 0), Out(p, 1));
        case NUVRA_CMD_SET_VIDEO_SIZE:
            return o.SetVideoSize(In(p, 0));
        case NUVRA_CMD_GET_VIDEO_SIZE:
            return o.GetVideoSize(Out(p, 0));
        case NUVRA_CMD_SET_OWNER_WINDOW:
            // In would fetch 4 bytes as an int, but a window handle takes 8 on 64-bit Windows, so
            // it is read with its own type.
            return o.SetOwnerWindow(*Out<HWND>(p, 0));
        case NUVRA_CMD_GET_OWNER_WINDOW:
            return o.GetOwnerWindow(Out<HWND>(p, 0));
        case NUVRA_CMD_SET_ENC_PARAMS:
            // Slot 0 is read as a number while slot 1 goes on as a raw address, since the layout
            // of the record is known to the owner alone.
            return o.SetEncParams(In(p, 0), p.p[1]);
        case NUVRA_CMD_GET_ENC_PARAMS:
            return o.GetEncParams(In(p, 0), p.p[1]);
        case NUVRA_CMD_SET_RECORD_FILE:
            // The owner gets the client's own buffer, not a copy, so it must copy the text if it
            // needs it after the command has returned.
            return o.SetRecordFile(Out<const char>(p, 0));
        case NUVRA_CMD_GET_RECORD_FILE:
            return o.GetRecordFile(Out<char>(p, 0));
        case NUVRA_CMD_SET_RECORD_LIMIT:
            return o.SetRecordLimit(In64(p, 0));
        case NUVRA_CMD_GET_RECORD_LIMIT:
            return o.GetRecordLimit(Out<std::int64_t>(p, 0));
        case NUVRA_CMD_GET_RECORD_SIZE:
            return o.GetRecordSize(Out<std::int64_t>(p, 0));
        case NUVRA_CMD_GET_RECORD_TIME:
            return o.GetRecordTime(Out<std::int64_t>(p, 0));
        case NUVRA_CMD_IS_LIMIT_REACHED:
            return o.IsLimitReached(Out(p, 0));
        case NUVRA_CMD_SET_SOURCE_FILE:
            return o.SetSourceFile(Out<const char>(p, 0));
        case NUVRA_CMD_GET_SOURCE_FILE:
            return o.GetSourceFile(Out<char>(p, 0));
        case NUVRA_CMD_SET_RATE:
            // Read as a double; going through In would take half of its bytes for an int.
            return o.SetRate(*Out<const double>(p, 0));
        case NUVRA_CMD_GET_RATE:
            return o.GetRate(Out<double>(p, 0));
        case NUVRA_CMD_SET_PLAY_OPTION:
            return o.SetPlayOption(In(p, 0));
        case NUVRA_CMD_GET_PLAY_OPTION:
            return o.GetPlayOption(Out(p, 0));
        case NUVRA_CMD_SET_POSITION:
            return o.SetPosition(In64(p, 0));
        case NUVRA_CMD_GET_POSITION:
            return o.GetPosition(Out<std::int64_t>(p, 0));
        case NUVRA_CMD_GET_DURATION:
            return o.GetDuration(Out<std::int64_t>(p, 0));
        case NUVRA_CMD_SET_TIMESHIFT:
            // Passes the address of the first of four numbers; reading the slot with In would
            // deliver just one of them.
            return o.SetTimeShift(Out<const std::int32_t>(p, 0));
        case NUVRA_CMD_GET_TIMESHIFT:
            return o.GetTimeShift(Out<std::int32_t>(p, 0));
        case NUVRA_CMD_GET_STREAM_FORMAT:
            return o.GetStreamFormat(p.p[0]);
        case NUVRA_CMD_GET_RECORD_STATUS:
            return o.GetRecordStatus(p.p[0]);
        case NUVRA_CMD_SEEK:
            return o.Seek(p.p[0]);
        case NUVRA_CMD_SET_OUTPUT_OPTION:
            return o.SetOutputOption(p.p[0]);
        case NUVRA_CMD_GET_OUTPUT_OPTION:
            return o.GetOutputOption(p.p[0]);
        // The owner's answer is data and not a status, so it goes into the slot and S_OK says
        // merely that the question was answered. A client must look at the slot, where 0 means no.
        case NUVRA_CMD_HAS_PROCESSOR:
            *Out(p, 0) = o.HasProcessor();
            return S_OK;
        case NUVRA_CMD_SET_PROCESSOR_MODE:
            return o.SetProcessorMode(In(p, 0));
        case NUVRA_CMD_GET_PROCESSOR_MODE:
            return o.GetProcessorMode(Out(p, 0));
        case NUVRA_CMD_SET_PROCESSOR_BLOCK:
            return o.SetProcessorBlock(p.p[0]);
        case NUVRA_CMD_GET_TRANSCODER:
            // With void* as the type the slot becomes a void**, a place where the owner stores a
            // pointer.
            return o.GetTranscoder(In(p, 0), Out<void*>(p, 1));
        case NUVRA_CMD_SET_TRANSCODE_PARAMS:
            return o.SetTranscodeParams(In(p, 0), p.p[1]);
        case NUVRA_CMD_GET_TRANSCODE_PARAMS:
            return o.GetTranscodeParams(In(p, 0), p.p[1]);
        default:
            return E_NOTIMPL;
    }
}

HRESULT RouteNotifier(NotifierCommands& o, unsigned code, NuvraParamBlock& p) {
    switch (code) {
        case NUVRA_CMD_SET_CALLBACK:
            // The slot value is the callback pointer itself, with no further level to read
            // through. Using In or a dereference here would break the null that unregisters it.
            return o.SetCallback(static_cast<INuvraCallback*>(p.p[0]));
        case NUVRA_CMD_GET_CALLBACK:
            // Here the slot points at a pointer variable of the client, one level deeper than in
            // the set command.
            return o.GetCallback(Out<INuvraCallback*>(p, 0));
        case NUVRA_CMD_SET_NOTIFY:
            return o.SetNotify(In(p, 0));
        case NUVRA_CMD_GET_NOTIFY:
            return o.GetNotify(Out(p, 0));
        default:
            return E_NOTIMPL;
    }
}

// The set and get forms of the period share slot 0 as the flag; slot 1 is dereferenced for set and
// passed as an address for get.
HRESULT RouteMonitor(MonitorCommands& o, unsigned code, NuvraParamBlock& p) {
    switch (code) {
        case NUVRA_CMD_SET_MONITOR:
            return o.SetMask(In(p, 0));
        case NUVRA_CMD_GET_MONITOR:
            return o.GetMask(Out(p, 0));
        case NUVRA_CMD_SET_MONITOR_PERIOD:
            return o.SetPeriod(In(p, 0), In(p, 1));
        case NUVRA_CMD_GET_MONITOR_PERIOD:
            return o.GetPeriod(In(p, 0), Out(p, 1));
        default:
            return E_NOTIMPL;
    }
}

HRESULT RouteDecoderStatus(DecoderStatusCommands& o, unsigned code, NuvraParamBlock& p) {
    switch (code) {
        // Slot 0 is filled before the read, so it holds 2 even if ReadStatus fails; the client has
        // to go by the returned status before using the bytes in slot 1.
        case NUVRA_CMD_GET_DECODER_STATUS:
            *Out(p, 0) = 2;
            return o.ReadStatus(Out<std::uint8_t>(p, 1));
        case NUVRA_CMD_GET_SIGNAL_STATE:
            // The cast leaves a null slot as null, and the owner decides what to do with it.
            return o.GetLockState(Out(p, 0));  // null allowed
        case NUVRA_CMD_GET_DETECTED_STANDARD:
            return o.GetDetectedStandard(Out(p, 0));
        default:
            return E_NOTIMPL;
    }
}

// The standard can be read here but not set: the set command sits among the tuner codes, yet its
// table row names the video window as owner.
HRESULT RouteTuner(TunerCommands& o, unsigned code, NuvraParamBlock& p) {
    switch (code) {
        case NUVRA_CMD_SET_TUNER_MODE:
            return o.SetTunerMode(In(p, 0));
        case NUVRA_CMD_GET_TUNER_MODE:
            return o.GetTunerMode(Out(p, 0));
        case NUVRA_CMD_SET_TUNER_INPUT:
            return o.SetTunerInput(In(p, 0));
        case NUVRA_CMD_GET_TUNER_INPUT:
            return o.GetTunerInput(Out(p, 0));
        case NUVRA_CMD_GET_TUNER_STANDARD:
            return o.GetTunerStandard(Out(p, 0));
        case NUVRA_CMD_SET_COUNTRY:
            return o.SetCountry(In(p, 0));
        case NUVRA_CMD_GET_COUNTRY:
            return o.GetCountry(Out(p, 0));
        case NUVRA_CMD_GET_SIGNAL:
            // One slot for two ints, so the client passes an array and not two separate variables.
            return o.GetSignal(Out(p, 0));
        case NUVRA_CMD_GET_CHANNEL_RANGE:
            return o.GetChannelRange(Out(p, 0), Out(p, 1));
        case NUVRA_CMD_SET_FREQUENCY:
            return o.SetFrequency(In(p, 0));
        case NUVRA_CMD_GET_FREQUENCY:
            return o.GetFrequency(Out(p, 0));
        case NUVRA_CMD_SET_CHANNEL:
            return o.SetChannel(In(p, 0));
        case NUVRA_CMD_GET_CHANNEL:
            return o.GetChannel(Out(p, 0));
        default:
            return E_NOTIMPL;
    }
}

HRESULT RouteVideoWindow(VideoWindowCommands& o, unsigned code, NuvraParamBlock& p) {
    switch (code) {
        // Two codes lead to the same operation, 605 from the tuner range and 803 from the video
        // range, so a change in SetVideoStandard affects both.
        case NUVRA_CMD_SET_VIDEO_STANDARD:
        case NUVRA_CMD_SET_VIDEO_STANDARD_2:
            return o.SetVideoStandard(In(p, 0));
        // The choice between picture targets is not part of the block; SelectPictureTarget must
        // have been called by the time the level commands arrive.
        case NUVRA_CMD_SET_PROCAMP:
            return o.SetPictureLevel(In(p, 0), In(p, 1));
        case NUVRA_CMD_GET_PROCAMP:
            return o.GetPictureLevel(In(p, 0), Out(p, 1));
        case NUVRA_CMD_GET_PROCAMP_DEFAULT:
            return o.GetPictureLevelDefault(In(p, 0), Out(p, 1));
        case NUVRA_CMD_SET_VIDEO_PROCESS:
            return o.SetVideoProcess(p.p[0]);
        case NUVRA_CMD_GET_VIDEO_PROCESS:
            return o.GetVideoProcess(p.p[0]);
        case NUVRA_CMD_SET_VIDEO_PROCESS_MODE:
            return o.SetVideoProcessMode(In(p, 0));
        case NUVRA_CMD_GET_VIDEO_PROCESS_MODE:
            return o.GetVideoProcessMode(Out(p, 0));
        case NUVRA_CMD_SET_ASPECT:
            return o.SetAspect(In(p, 0));
        case NUVRA_CMD_GET_ASPECT:
            return o.GetAspect(Out(p, 0));
        case NUVRA_CMD_FIT_VIDEO:
            // Although an input, the rectangle goes through Out, because the owner needs the
            // address of all four numbers and not the first value.
            return o.FitVideo(In(p, 0), Out<const std::int32_t>(p, 1));
        case NUVRA_CMD_SET_FULLSCREEN:
            return o.SetFullScreen(In(p, 0));
        default:
            return E_NOTIMPL;
    }
}

// The owner takes a single code, so a conditional replaces the switch. The slot goes on as a raw
// address because the owner both reads and fills the record behind it.
HRESULT RouteGraphHelper(GraphHelperCommands& o, unsigned code, NuvraParamBlock& p) {
    return code == NUVRA_CMD_GET_SIZE_INFO ? o.GetSizeInfo(p.p[0]) : E_NOTIMPL;
}

HRESULT RouteAudio(AudioCommands& o, unsigned code, NuvraParamBlock& p) {
    switch (code) {
        case NUVRA_CMD_SET_AUDIO_INPUT:
            return o.SetAudioInput(In(p, 0));
        case NUVRA_CMD_GET_AUDIO_INPUT:
            return o.GetAudioInput(Out(p, 0));
        case NUVRA_CMD_SET_AUDIO_PATH:
            return o.SetAudioPath(In(p, 0), In(p, 1));
        case NUVRA_CMD_GET_AUDIO_PATH:
            return o.GetAudioPath(Out(p, 0));
        // Touches no slot, so the whole block may be empty for this command.
        case NUVRA_CMD_RESET_MIXER:
            return o.CloseMixer();
        case NUVRA_CMD_SET_AUDIO_LEVEL:
            return o.SetAudioLevel(In(p, 0), In(p, 1));
        case NUVRA_CMD_GET_AUDIO_LEVEL:
            return o.GetAudioLevel(In(p, 0), Out(p, 1));
        // The value passes through without being inverted, although the code speaks of mute and
        // the operation of enabled audio. Adding an inversion here and not in the get command
        // would make the two disagree.
        case NUVRA_CMD_SET_MUTE:
            return o.SetAudioEnabled(In(p, 0));
        case NUVRA_CMD_GET_MUTE:
            return o.GetAudioEnabled(Out(p, 0));
        case NUVRA_CMD_GET_TVAUDIO_CAPS:
            return o.GetTvAudioCaps(Out(p, 0));
        case NUVRA_CMD_SET_TVAUDIO_MODE:
            return o.SetTvAudioMode(In(p, 0));
        case NUVRA_CMD_GET_TVAUDIO_MODE:
            return o.GetTvAudioMode(Out(p, 0));
        default:
            return E_NOTIMPL;
    }
}

HRESULT RouteSnapshot(SnapshotCommands& o, unsigned code, NuvraParamBlock& p) {
    switch (code) {
        // Same pattern as the processor query: the answer goes into the slot, and S_OK comes back
        // whether a picture is ready or not.
        case NUVRA_CMD_SNAPSHOT_READY:
            *Out(p, 0) = o.IsSnapshotReady();
            return S_OK;
        case NUVRA_CMD_SNAPSHOT:
            return o.TakeSnapshot(p.p[0]);
        default:
            return E_NOTIMPL;
    }
}

HRESULT RouteRemux(RemuxCommands& o, unsigned code, NuvraParamBlock& p) {
    switch (code) {
        case NUVRA_CMD_ADD_PLAY_FILTER:
            // The slot is a place for a filter pointer, which the owner fills in.
            return o.AddMuxer(Out<IBaseFilter*>(p, 0));
        case NUVRA_CMD_REMOVE_PLAY_FILTER:
            return o.RemoveMuxer();
        default:
            return E_NOTIMPL;
    }
}

HRESULT RouteTranscode(TranscodeCommands& o, unsigned code, NuvraParamBlock& p) {
    switch (code) {
        case NUVRA_CMD_START_TRANSCODE:
            return o.StartTranscode(In(p, 0));
        // Reads no slot, so nothing a client leaves in the block changes what is stopped.
        case NUVRA_CMD_STOP_TRANSCODE:
            return o.StopTranscode();
        default:
            return E_NOTIMPL;
    }
}

}  // namespace nuvra

/*
 * These interfaces are the seam between command routing and the classes that do the work. A route
 * function picks an operation by its code, reads the inputs out of the parameter block and passes
 * output pointers straight through, so an implementation writes directly into the caller's memory.
 * The HRESULT returned here becomes the answer of the route. Records and text travel as bare
 * pointers without a length, so both sides have to agree on the layouts and sizes. The number
 * beside an operation is the command code that leads to it.
 */
#pragma once
// The owners of the adapter's commands as the dispatcher sees them: one abstract class per owner, its
// operations in the owner's own slot order (operations that no command reaches are the owner's own business
// and are left to its class). Slots reach them already checked: an input is passed by value, an output as a
// pointer that is never null.

#include <cstdint>

#include "adapter/interface/nuvra_adapter_records.h"
#include "platform/base/status.h"
#include "platform/win32/windows.h"

// A forward declaration is enough, as the filter appears here just as a pointer type; the
// DirectShow headers stay out of the files that include this one.
struct IBaseFilter;

namespace nuvra {

// The DirectShow graphs' branches and states.
class GraphManagerCommands {
  public:
    // Virtual here and in the other interfaces, so that deleting an owner through its interface
    // pointer runs the destructor of the real class.
    virtual ~GraphManagerCommands() = default;
    // No length comes with text, so the caller's buffer must already be large enough for the
    // longest name the class can write.
    virtual HRESULT StateName(int kind, int value, char* text) = 0;
    virtual HRESULT GetBranchState(int type, int channel, int* word) = 0;         // 401
    virtual HRESULT GetTypeState(int type, int* word) = 0;                        // 402
    virtual HRESULT GetGraphState(int index, int* word) = 0;                      // 403
    // Three inputs come before the output, so the word lands in slot 3, while GetGraphState with
    // its single input uses slot 1.
    virtual HRESULT QueryState(int index, int type, int channel, int* word) = 0;  // 404
    // Both output slots are required by the command table, so a client that wants just one of the
    // values still has to supply room for both.
    virtual HRESULT GetBranch(int type, int* enabled, int* channel) = 0;          // 405
    virtual HRESULT SetBranch(int type, int channel, int remove) = 0;             // 406
    virtual HRESULT RemoveBranches(int type, int which) = 0;                      // 407
    virtual HRESULT SetGraphState(int index, int action) = 0;                     // 408
    virtual HRESULT Control(int index, int type, int channel, int action) = 0;    // 409
    virtual HRESULT SetAllState(int action) = 0;                                  // 410
    virtual HRESULT RewindAll() = 0;
};

// Stored choices for the next branch and the figures of the running ones.
class SettingsCommands {
  public:
    virtual ~SettingsCommands() = default;
    virtual HRESULT SetStreams(int video, int audio) = 0;                   // 501
    virtual HRESULT GetStreams(int* video, int* audio) = 0;                 // 502
    virtual HRESULT SetVideoTransform(int on) = 0;                          // 503
    virtual HRESULT GetVideoTransform(int* on) = 0;                         // 504
    virtual HRESULT SetVideoRenderer(int kind) = 0;                         // 505
    virtual HRESULT GetVideoRenderer(int* kind) = 0;                        // 506
    virtual HRESULT SetAudioRenderer(int kind) = 0;                         // 507
    virtual HRESULT GetAudioRenderer(int* kind) = 0;                        // 508
    virtual HRESULT SetTeeKind(int video, int audio) = 0;                   // 509
    virtual HRESULT GetTeeKind(int* video, int* audio) = 0;                 // 510
    // The size travels as a display-mode id, not as a width and a height; GetSizeInfo is the
    // look-up from an id to its size record.
    virtual HRESULT SetVideoSize(int displayModeId) = 0;                    // 511
    virtual HRESULT GetVideoSize(int* displayModeId) = 0;                   // 512
    // The slot points at the handle and is not the handle itself, so a null window can be sent
    // through a slot that is not null.
    virtual HRESULT SetOwnerWindow(HWND window) = 0;                        // 513
    virtual HRESULT GetOwnerWindow(HWND* window) = 0;                       // 514
    // The check before the call covers the presence of the record, not its size or contents, so
    // the class depends on the caller using the same layout.
    virtual HRESULT SetEncParams(int channel, const void* record) = 0;      // 1001
    virtual HRESULT GetEncParams(int channel, void* record) = 0;            // 1002
    // The 260 bytes match MAX_PATH of Windows, which counts the closing zero, so at most 259
    // characters of text fit.
    virtual HRESULT SetRecordFile(const char* file) = 0;                    // 1101, 260 bytes
    virtual HRESULT GetRecordFile(char* file) = 0;                          // 1102
    // Sixty-four bits wide because a recording can outgrow an int, which ends at 2,147,483,647
    // bytes, just short of 2 GiB.
    virtual HRESULT SetRecordLimit(std::int64_t bytes) = 0;                 // 1103
    virtual HRESULT GetRecordLimit(std::int64_t* bytes) = 0;                // 1104
    virtual HRESULT GetRecordSize(std::int64_t* bytes) = 0;                 // 1105
    virtual HRESULT GetRecordTime(std::int64_t* ms) = 0;                    // 1106
    virtual HRESULT IsLimitReached(int* reached) = 0;                       // 1107
    // The transcoder is handed out untyped: the class stores a pointer into slot 1 and the client
    // has to know what type to cast it to.
    virtual HRESULT GetTranscoder(int index, void** transcoder) = 0;        // 2001
    virtual HRESULT SetTranscodeParams(int index, const void* params) = 0;  // 2002
    virtual HRESULT GetTranscodeParams(int index, void* params) = 0;        // 2003
    virtual HRESULT SetSourceFile(const char* file) = 0;                    // 1201
    virtual HRESULT GetSourceFile(char* file) = 0;                          // 1202
    virtual HRESULT SetRate(double rate) = 0;                               // 1203
    virtual HRESULT GetRate(double* rate) = 0;                              // 1204
    // Positions count in milliseconds, so one and a half minutes is sent as 90000.
    virtual HRESULT SetPosition(std::int64_t ms) = 0;                       // 1207
    virtual HRESULT GetPosition(std::int64_t* ms) = 0;                      // 1208
    virtual HRESULT GetDuration(std::int64_t* ms) = 0;                      // 1209
    // One slot carries all four values side by side, 16 bytes in total, and its null check says
    // nothing about how many of them the caller really provided.
    virtual HRESULT SetTimeShift(const std::int32_t* four) = 0;             // 1301
    virtual HRESULT GetTimeShift(std::int32_t* four) = 0;                   // 1302
    virtual HRESULT GetStreamFormat(void* info) = 0;                        // 1303
    virtual HRESULT GetRecordStatus(void* status) = 0;                      // 1304
    virtual HRESULT Seek(const void* request) = 0;                          // 1305
    virtual HRESULT SetPlayOption(int option) = 0;                          // 1205
    virtual HRESULT GetPlayOption(int* option) = 0;                         // 1206
    virtual HRESULT SetOutputOption(const void* record) = 0;                // 1603, 264 bytes
    virtual HRESULT GetOutputOption(void* record) = 0;                      // 1604
    // Returns the answer itself instead of a status. RouteSettings stores it in slot 0 and reports
    // S_OK, so a failure inside has no way to the client except as a value.
    virtual int HasProcessor() = 0;                                         // 1901
    virtual HRESULT SetProcessorMode(int mode) = 0;                         // 1902
    virtual HRESULT GetProcessorMode(int* mode) = 0;                        // 1903
    virtual HRESULT SetProcessorBlock(const void* record) = 0;              // 1904
};

// Event delivery to the client's callback.
class NotifierCommands {
  public:
    virtual ~NotifierCommands() = default;
    // May arrive null, because its table row requires no slot, and the class has to accept that as
    // a normal request.
    virtual HRESULT SetCallback(INuvraCallback* callback) = 0;   // 301
    virtual HRESULT GetCallback(INuvraCallback** callback) = 0;  // 302
    virtual HRESULT SetNotify(int on) = 0;                       // 303
    virtual HRESULT GetNotify(int* on) = 0;                      // 304
};

// The monitor threads' settings.
class MonitorCommands {
  public:
    virtual ~MonitorCommands() = default;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT SetMask(int mask) = 0;             // 305
    virtual HRESULT GetMask(int* mask) = 0;            // 306
    // Both period calls take flag from slot 0; slot 1 is read as the period here and filled with
    // it in GetPeriod.
    virtual HRESULT SetPeriod(int flag, int ms) = 0;   // 307
    virtual HRESULT GetPeriod(int flag, int* ms) = 0;  // 308
};

// The video decoder's status over I2C.
class DecoderStatusCommands {
  public:
    virtual ~DecoderStatusCommands() = default;
    virtual HRESULT GetDetectedStandard(int* standard) = 0;   // 804
    // Fills the buffer from slot 1; slot 0 of the same command is written by the route, not by the
    // class.
    virtual HRESULT ReadStatus(std::uint8_t* fourBytes) = 0;  // 202
    // The exception to the rule that outputs are never null: an implementation must test the
    // pointer before it stores anything.
    virtual HRESULT GetLockState(int* locked) = 0;            // 203 (may be handed null)
};

// The tuner filter.
class TunerCommands {
  public:
    virtual ~TunerCommands() = default;
    virtual HRESULT SetTunerMode(int mode) = 0;                // 601
    virtual HRESULT GetTunerMode(int* mode) = 0;               // 602
    virtual HRESULT SetTunerInput(int input) = 0;              // 603
    virtual HRESULT GetTunerInput(int* input) = 0;             // 604
    virtual HRESULT GetTunerStandard(int* index) = 0;          // 606
    virtual HRESULT SetCountry(int country) = 0;               // 607
    virtual HRESULT GetCountry(int* country) = 0;              // 608
    // Writes two neighbouring ints through one pointer, so slot 0 must point at 8 bytes;
    // GetChannelRange below uses a slot for each of its two values instead.
    virtual HRESULT GetSignal(int* lockAndSignal) = 0;         // 609, two ints
    virtual HRESULT GetChannelRange(int* low, int* high) = 0;  // 610
    // An int of hertz reaches to about 2.147 GHz; 855.25 MHz, for instance, is passed as
    // 855250000.
    virtual HRESULT SetFrequency(int hz) = 0;                  // 611
    virtual HRESULT GetFrequency(int* hz) = 0;                 // 612
    virtual HRESULT SetChannel(int channel) = 0;               // 613
    virtual HRESULT GetChannel(int* channel) = 0;              // 614
};

// Video standard, picture controls and the video window.
class VideoWindowCommands {
  public:
    virtual ~VideoWindowCommands() = default;
    virtual HRESULT SetVideoStandard(int index) = 0;  // 605, 803
    virtual HRESULT GetVideoStandard(int* index) = 0;
    // The route does not make this call for the level commands, so it has to be made before they
    // are routed, or the level applies to whichever target was chosen last.
    virtual HRESULT SelectPictureTarget(int preview) = 0;                  // before 805-807
    virtual HRESULT SetPictureLevel(int property, int value) = 0;          // 805
    virtual HRESULT GetPictureLevel(int property, int* value) = 0;         // 806
    virtual HRESULT GetPictureLevelDefault(int property, int* value) = 0;  // 807
    virtual HRESULT SetVideoProcessMode(int mode) = 0;                     // 810
    virtual HRESULT SetVideoProcess(const void* block) = 0;                // 808
    virtual HRESULT GetVideoProcessMode(int* mode) = 0;                    // 811
    virtual HRESULT GetVideoProcess(void* block) = 0;                      // 809
    virtual HRESULT SetAspect(int mode) = 0;                               // 812
    virtual HRESULT GetAspect(int* mode) = 0;                              // 813
    // The table requires both slots whatever fit holds, so a rectangle has to be supplied even
    // when fit is 0.
    virtual HRESULT FitVideo(int fit, const std::int32_t* rectangle) = 0;  // 814: x, y, width, height
    virtual HRESULT SetFullScreen(int on) = 0;                             // 815
    // The decoder-status reader it owns.
    virtual DecoderStatusCommands* DecoderStatus() = 0;
};

// The display-mode size look-up of the DirectShow utilities.
class GraphHelperCommands {
  public:
    virtual ~GraphHelperCommands() = default;
    // The same pointer brings the id and takes the result, so the id must be read before the
    // record is filled in over it.
    virtual HRESULT GetSizeInfo(void* videoSize) = 0;  // 816, id in, record out
};

// Audio input, path, levels, mute and TV-audio modes.
class AudioCommands {
  public:
    virtual ~AudioCommands() = default;
    virtual HRESULT SetAudioInput(int input) = 0;              // 901
    virtual HRESULT GetAudioInput(int* input) = 0;             // 902
    // Here window is a four-byte int and not an HWND as in SetOwnerWindow, so the two commands
    // expect slots of different widths on 64-bit Windows.
    virtual HRESULT SetAudioPath(int path, int window) = 0;    // 903
    virtual HRESULT GetAudioPath(int* path) = 0;               // 904
    virtual HRESULT CloseMixer() = 0;                          // 905
    virtual HRESULT SetAudioLevel(int index, int value) = 0;   // 906
    virtual HRESULT GetAudioLevel(int index, int* value) = 0;  // 907
    virtual HRESULT SetAudioEnabled(int on) = 0;               // 908
    virtual HRESULT GetAudioEnabled(int* on) = 0;              // 909
    virtual HRESULT GetTvAudioCaps(int* modes) = 0;            // 911
    virtual HRESULT SetTvAudioMode(int modes) = 0;             // 912
    virtual HRESULT GetTvAudioMode(int* modes) = 0;            // 913
};

// Still pictures.
class SnapshotCommands {
  public:
    virtual ~SnapshotCommands() = default;
    virtual int IsSnapshotReady() = 0;                // 1401
    // The pointer is not const because results go back in the record that brought the request.
    virtual HRESULT TakeSnapshot(void* request) = 0;  // 1402, in and out
};

// The outside multiplexer of the DVD remultiplex graph.
class RemuxCommands {
  public:
    virtual ~RemuxCommands() = default;
    virtual HRESULT AddMuxer(IBaseFilter** muxer) = 0;  // 1601
    virtual HRESULT RemoveMuxer() = 0;                  // 1602
};

// The hardware transcoder.
class TranscodeCommands {
  public:
    virtual ~TranscodeCommands() = default;
    // The index is given at the start alone; StopTranscode has none, so a stop cannot name which
    // one it means.
    virtual HRESULT StartTranscode(int index) = 0;  // 2004
    virtual HRESULT StopTranscode() = 0;            // 2005
};

}  // namespace nuvra

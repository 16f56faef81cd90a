#pragma once
// The outside media module ("@platform:outside"): its classes register with COM when it loads; installing
// writes their class keys and mapper entries. Fault hooks for tests.

#include <vector>

#include "platform/base/status.h"
#include "platform/outside/interfaces.h"
#include "platform/win32/windows.h"

#define OUTSIDE_EXPORT __attribute__((visibility("default")))

namespace outside {

// Links the module into a program that creates its classes only by class id.
OUTSIDE_EXPORT void RegisterOutsideMediaClasses();
// Writes the class keys (InprocServer32 "@platform:outside") and the filters' mapper entries.
OUTSIDE_EXPORT HRESULT InstallOutsideMedia();
// Live objects of the module, for leak checks.
OUTSIDE_EXPORT long OutsideObjectsActive();

struct WriterFaults {
    HRESULT failOpen = S_OK;       // SetFileName answers this instead of opening
    LONGLONG failWriteAfter = -1;  // a write that would take the file past this many bytes fails
};
OUTSIDE_EXPORT void SetWriterFaults(const WriterFaults& faults);
WriterFaults CurrentWriterFaults();

// The next picture through a video data transformer hands this value to its registered value source.
OUTSIDE_EXPORT void ScriptTransformerValue(LONG value);
// The picture a video data transformer last copied into an armed grab buffer, as it was copied.
OUTSIDE_EXPORT std::vector<BYTE> LastGrabbedPicture();

// Every option block an audio-effect object accepted since the last call, in order; the log is emptied.
OUTSIDE_EXPORT std::vector<QnAudioOption> TakeAudioOptionLog();

}  // namespace outside

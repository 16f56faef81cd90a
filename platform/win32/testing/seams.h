#pragma once
// Seams for tests of the stand-in and of the programs above it.

namespace win32::testing {

// Drops cached state tied to the state folder (open registry databases, faults, scripted answers).
void ResetState();

}  // namespace win32::testing

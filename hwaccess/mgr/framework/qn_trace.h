#pragma once
// The servers' trace: object-creation lines on standard output.

#include "platform/com/objbase.h"

namespace qnserver {

// Writes "name: \tmessage" as one line; when `code` is a failure, a second line "Error (code): text".
void Trace(const char* name, const char* message, HRESULT code = S_OK);

// A short text for a failure code, as the error line shows it.
const char* ErrorText(HRESULT code);

}  // namespace qnserver

/*
 * Writes trace lines to standard output and maps a fixed set of failure codes to English text.
 * Codes outside that set become "Unknown error".
 */
#include "hwaccess/mgr/framework/qn_trace.h"

#include <cstdio>

namespace qnserver {

const char* ErrorText(HRESULT code) {
    switch (code) {
        case E_FAIL:
            return "Unspecified error";
        case E_OUTOFMEMORY:
            return "Not enough memory resources are available to complete this operation.";
        case E_INVALIDARG:
            return "The parameter is incorrect.";
        case E_POINTER:
            return "Invalid pointer";
        case E_NOINTERFACE:
            return "No such interface supported";
        case E_NOTIMPL:
            return "Not implemented";
        case CLASS_E_NOAGGREGATION:
            return "Class does not support aggregation (or class object is remote)";
        case CLASS_E_CLASSNOTAVAILABLE:
            return "ClassFactory cannot supply requested class";
        default:
            return "Unknown error";
    }
}

void Trace(const char* name, const char* message, HRESULT code) {
    std::printf("%s: \t%s\n", name, message);
    // S_FALSE is a success code and adds no second line, while E_FAIL adds "Error (80004005):
    // Unspecified error".
    if (FAILED(code)) {
        std::printf("Error (%x): %s\n", static_cast<unsigned>(code), ErrorText(code));
    }
    // Flushed per call, so the lines do not sit in the buffer if the process ends abruptly.
    std::fflush(stdout);
}

}  // namespace qnserver

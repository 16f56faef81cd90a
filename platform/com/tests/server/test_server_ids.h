#pragma once
// Class ids served by the test server module.

#include "platform/com/objbase.h"

namespace com_test_server {

using namespace com::literals;

inline constexpr CLSID kWidget = "{5B3E1C2A-7D44-4E19-A0C6-11F0D2B3A001}"_guid;
inline constexpr CLSID kBrokenWidget = "{5B3E1C2A-7D44-4E19-A0C6-11F0D2B3A002}"_guid;  // its factory fails
inline constexpr HRESULT kBrokenResult = E_ACCESSDENIED;
inline constexpr const wchar_t* kProgId = L"Vemba.TestWidget.1";
inline constexpr const wchar_t* kVersionIndependentProgId = L"Vemba.TestWidget";

// Events the module reports to the program that loaded it, when that program exports the probe.
enum Event { kAttach = 1, kDetach = 2 };

}  // namespace com_test_server

extern "C" void ComTestServerProbe(int event);

#pragma once
// Class ids of the framework's test server modules.

#include "platform/com/objbase.h"

namespace qn_test_server {

constexpr CLSID ClassId(int index) {
    return index == 1 ? com::GuidLiteral("{7C0E2A91-5D3B-4F6A-8E21-0B9C4D7A1F01}")
                      : com::GuidLiteral("{7C0E2A91-5D3B-4F6A-8E21-0B9C4D7A1F02}");
}

}  // namespace qn_test_server

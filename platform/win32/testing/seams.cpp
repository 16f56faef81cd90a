#include "platform/win32/testing/seams.h"

#include <functional>
#include <mutex>
#include <vector>

namespace win32::testing {

void ResetState() {}

}  // namespace win32::testing

#pragma once
// The COM runtime of the platform: interfaces, the runtime calls, BSTR and VARIANT, monikers and the
// running-object table, and the C++ helpers in namespace com (ComPtr, ObjectBase, BStr, Variant, Invoke).

#include "platform/com/bstr.h"
#include "platform/com/class_factory.h"
#include "platform/com/com_ptr.h"
#include "platform/com/com_status.h"
#include "platform/com/dispatch.h"
#include "platform/com/interface.h"
#include "platform/com/invoke.h"
#include "platform/com/moniker.h"
#include "platform/com/multi_language.h"
#include "platform/com/object_base.h"
#include "platform/com/platform_classes.h"
#include "platform/com/property_page.h"
#include "platform/com/registration.h"
#include "platform/com/runtime.h"
#include "platform/com/stream.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

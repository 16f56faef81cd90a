#pragma once
// Everything the graph's users include: the interfaces, records, identifiers and codes of the media graph.

#include "platform/dshow/control.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/dmo.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/records.h"
#include "platform/dshow/uuids.h"

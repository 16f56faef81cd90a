#pragma once
// Device objects and the requests they serve: driver, device and file objects (driver_object.h), IRPs
// (irp.h), plug and play, power and the PCI bus driver's physical devices (pnp.h), and the resource lists of
// a started device (resources.h).

#include "platform/kernel/driver_object.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/resources.h"

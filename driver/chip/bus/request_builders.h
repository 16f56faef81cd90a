#pragma once
// The kernel request builders: board modules and property handlers fill a small request record and call a
// builder, which checks it, serialises use of its engine, builds the command block and submits it.
//
// Lock order, outermost first: HalLock -> I2C bus lock (I2cBusLock) -> a builder's engine mutex (I2C
// transfer, GPIO, DMA transfer) -> the engine's spin lock -> the request-table lock. Callers at
// DISPATCH_LEVEL get 2 at once when the engine mutex is busy and retry.

#include "driver/chip/bus/gpio_request.h"
#include "driver/chip/bus/i2c_request.h"

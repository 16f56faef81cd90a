/*
 * Installs nine engine models on one chip, passing no constructor arguments, so each runs with its
 * default settings; the serial port, for example, takes 100 microseconds per byte.
 */
#include "hardware/chip/standard_engines.h"

#include "hardware/chip/card_reader_model.h"
#include "hardware/chip/chip_model.h"
#include "hardware/chip/dma_channel_model.h"
#include "hardware/chip/dma_engine_model.h"
#include "hardware/chip/gpio_model.h"
#include "hardware/chip/i2c_master_model.h"
#include "hardware/chip/identification_registers.h"
#include "hardware/chip/index_ring_source_model.h"
#include "hardware/chip/port_range_monitor.h"
#include "hardware/chip/serial_port_model.h"

namespace hardware {

void InstallStandardEngines(ChipModel& chip) {
    // The references returned by Install are dropped here; a test can get an engine back through
    // Find.
    chip.Install<IdentificationRegisters>();
    chip.Install<PortRangeMonitor>();
    chip.Install<SerialPortModel>();
    chip.Install<CardReaderModel>();
    chip.Install<DmaEngineModel>();
    chip.Install<DmaChannelModel>();
    chip.Install<IndexRingSourceModel>();
    chip.Install<I2cMasterModel>();
    chip.Install<GpioModel>();
}

}  // namespace hardware

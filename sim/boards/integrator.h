// INTEGRATOR: the ARM Integrator with an ARM1022E core module. SDRAM
// from 0 (256 MiB unless --ram says otherwise, the core module's size
// code following it), the system bus's units from 0x10000000
// (sim/soc/integrator), the PL010 UART 0 at 0x16000000 the console.
#pragma once

#include "sim/machine/machine.h"
#include "sim/soc/integrator/integrator.h"

namespace sim {

// Where the loader places the kernel.
inline constexpr uint32_t INTEGRATOR_IMAGE_PA = 0x200000;
// The stand-in disk: a task-file controller at a stride of 4, source 9.
inline constexpr uint32_t INTEGRATOR_STANDIN_DISK = 0x1e000000;
inline constexpr unsigned INTEGRATOR_STANDIN_DISK_IRQ = 9;

// The PCI slots the board's cards take.
inline constexpr unsigned INTEGRATOR_NET_DEV = 10;
inline constexpr unsigned INTEGRATOR_SCSI_DEV = 11;

BoardDesc board_integrator();

// The system bus of the machine, once it is an INTEGRATOR.
integrator::Bus *integrator_bus(Machine &m);

} // namespace sim

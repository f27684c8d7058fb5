// SMDK2800: Samsung's evaluation board for the S3C2800 (an ARM920T). 32
// MiB of SDRAM at 0x08000000, the SoC's units of sim/soc/s3c2800/, UART 0
// the console, a progress byte and two switches on GPIO.
#pragma once

#include "sim/machine/machine.h"
#include "sim/soc/s3c2800/s3c2800.h"

namespace sim {

inline constexpr uint32_t SMDK2800_SDRAM = 0x08000000;
inline constexpr uint32_t SMDK2800_IMAGE_PA = 0x08200000;
// The stand-in disk: a task-file controller, registers a word apart, on
// source 10, which no unit of the chip uses.
inline constexpr uint32_t SMDK2800_STANDIN_DISK = 0x14000000;
inline constexpr unsigned SMDK2800_STANDIN_DISK_IRQ = 10;
// The Ethernet card's slot on bus 0.
inline constexpr unsigned SMDK2800_NIC_SLOT = 2;

BoardDesc board_smdk2800();

// The SoC of the machine, once it is an SMDK2800.
s3c2800::Soc *smdk2800_soc(Machine &m);

} // namespace sim

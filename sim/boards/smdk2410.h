// SMDK2410: Samsung's evaluation board for the S3C2410 (an ARM920T). 32 MiB
// of SDRAM at 0x30000000, the SoC's units of sim/soc/s3c24x0/, UART 0 the
// console, four LEDs on GPIO port F bits 4-7 and buttons on bits 0 and 2.
#pragma once

#include "sim/machine/machine.h"
#include "sim/soc/s3c24x0/s3c24x0.h"

namespace sim {

inline constexpr uint32_t SMDK2410_SDRAM = 0x30000000;
inline constexpr uint32_t SMDK2410_IMAGE_PA = 0x30200000;
// The stand-in disk: a task-file controller a word apart on memory bank
// 2, on main source 6, which no unit of the chip uses.
inline constexpr uint32_t SMDK2410_STANDIN_DISK = 0x10000000;
inline constexpr unsigned SMDK2410_STANDIN_DISK_IRQ = 6;
// The CS8900: its memory window on bank 3, the I/O window above it, on
// external interrupt 9.
inline constexpr uint32_t SMDK2410_CS_MEM = 0x18000000;
inline constexpr uint32_t SMDK2410_CS_IO = 0x19000300;
inline constexpr unsigned SMDK2410_CS_EXTINT = 9;

BoardDesc board_smdk2410();

// The SoC of the machine, once it is an SMDK2410.
s3c24x0::Soc *smdk2410_soc(Machine &m);

} // namespace sim

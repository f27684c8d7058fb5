#ifndef _BRIMOS_INTEGRATOR_INTEGRATORVAR_H_
#define _BRIMOS_INTEGRATOR_INTEGRATORVAR_H_

// The Integrator board: where the loader puts the image, the start-up's
// section table and its window onto the system bus, and the board
// model's stand-in disk.

#include "sys/types.h"
#include "arch/arm/arm32/arm32_boot.h"

inline constexpr uint32_t INTEGRATOR_KERNEL_BASE_PHYS = 0x00200000;
// The start-up's first-level table, below the image.
inline constexpr uint32_t INTEGRATOR_STARTUP_L1 = 0x00008000;
// The start-up map's window onto the system bus: the first MiB of each
// 16 MiB region from 0x10000000 at 0xFD000000 + i MiB.
inline constexpr uint32_t INTEGRATOR_BUS_VBASE = 0xFD000000;
inline constexpr uint32_t INTEGRATOR_BUS_REGIONS = 16;
inline constexpr uint32_t INTEGRATOR_STARTUP_KERNEL_SECTIONS = 63;
// The board model's stand-in disk (a task-file controller, registers a
// word apart) at an address no unit uses, on the first expansion source.
inline constexpr uint32_t INTEGRATOR_STANDIN_DISK = 0x1E000000;
inline constexpr int INTEGRATOR_STANDIN_DISK_IRQ = 9;

// The start-up's checks of the core before anything else; false after
// the message on UART 0.
bool	integrator_core_ok(void);
// The memory size the core module's SDRAM register gives, with the
// memory's start.
uint32_t integrator_sdram_size(uint32_t cm_sdram, uint32_t physical_start);

#endif

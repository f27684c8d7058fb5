// MINI2440: an S3C2440 (an ARM920T) board. 64 MiB of SDRAM at 0x30000000,
// the SoC's units of sim/soc/s3c24x0/ in their S3C2440 form, UART 0 the
// console. Its boot loader enters with the MMU on and a boot-information
// block in r0.
#pragma once

#include "sim/machine/machine.h"
#include "sim/soc/s3c24x0/s3c24x0.h"

namespace sim {

inline constexpr uint32_t MINI2440_SDRAM = 0x30000000;
inline constexpr uint32_t MINI2440_IMAGE_PA = 0x30200000;
// The loader's translation table and its boot-information block, in the
// area below the image that the kernel reclaims.
inline constexpr uint32_t MINI2440_LOADER_L1 = 0x30000000;
inline constexpr uint32_t MINI2440_BOOTINFO = 0x30010000;
// The DM9000: its index port (the data port 4 above), external interrupt 7.
inline constexpr uint32_t MINI2440_DM9000 = 0x20000300;
inline constexpr unsigned MINI2440_DM9000_EXTINT = 7;

BoardDesc board_mini2440();

// The SoC of the machine, once it is a MINI2440.
s3c24x0::Soc *mini2440_soc(Machine &m);

} // namespace sim

// IXM1200: Intel's evaluation board for the IXP1200 network processor,
// whose control core is a StrongARM. 256 MiB of SDRAM at 0xC0000000; the
// loader places the image at 0xC0200000 and enters it at 0xC0200100 with
// the MMU off and nothing in the registers. The core's peripherals and the
// PCI unit are the SoC's (sim/soc/ixp12x0); a PCI IDE chip in slot 2
// holds the disks.
// The clock configuration register reads as the ccf option says (the
// index of the core clock; 12, 132.71 MHz, by default).
#pragma once

#include <cstdint>

#include "sim/machine/machine.h"

namespace sim {

inline constexpr uint32_t IXM1200_RAM_BASE = 0xC0000000u;
inline constexpr uint32_t IXM1200_IMAGE_PA = 0xC0200000u;
inline constexpr unsigned IXM1200_IDE_SLOT = 2;
// The RTL8139 card, with --tap.
inline constexpr unsigned IXM1200_RTK_SLOT = 3;
inline constexpr unsigned IXM1200_DEFAULT_CCF = 12;
// The longest image the loader places: up to 1 MiB below the kernel's
// virtual memory.
inline constexpr uint32_t IXM1200_IMAGE_MAX = 0x00D00000u;

BoardDesc board_ixm1200();

} // namespace sim

// GEMINI: a board built around the Gemini SoC with its FA526 core. 128
// MiB of SDRAM at 0; the loader places the image at 0x00200000 and enters
// it there with the MMU off. The SoC's registers (sim/soc/gemini), the
// console 16550 at 0x42000000 (registers 4 bytes apart, 48 MHz, source
// 18) and the PCI bridge at 0x50000000, whose slot 1 holds a PCI IDE chip
// with the disks.
// The DRAM controller's remap register reads as the rmcr option says
// (0 by default).
#pragma once

#include <cstdint>

#include "sim/machine/machine.h"

namespace sim {

inline constexpr uint32_t GEMINI_IMAGE_PA = 0x00200000u;
inline constexpr unsigned GEMINI_IDE_SLOT = 1;
// The RTL8139 card, present when the machine has a TAP behind it.
inline constexpr unsigned GEMINI_RTK_SLOT = 2;
// The longest image the loader places: the kernel's reserve from its link
// address up to 1 MiB below its virtual memory.
inline constexpr uint32_t GEMINI_IMAGE_MAX = 0x00D00000u;

BoardDesc board_gemini();

} // namespace sim

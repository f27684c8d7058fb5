// TISDP2420: TI's OMAP2420 SDP board with its ARM1136 core. 64 MiB of
// SDRAM at 0x80000000; the loader places the image at 0x80300000 and
// enters it there with the MMU off, UART 1 left at 57600 baud. The SoC's
// units (sim/soc/omap2), UART 1 at 0x4806a000 (a 16550, registers 4
// bytes apart, 48 MHz, no interrupt wired: polled) and, behind the memory
// controller's chip select 2 at 0x0c000000, the test boards' task-file
// controller (registers a byte apart) with the first disk, its interrupt
// on GPIO 0's pin 5 (low while asserted); behind chip select 1 the
// SMC91C96 at 0x08000300, its cable the TAP, with the board's status and
// reset registers in the 16 bytes after it, its interrupt on GPIO 2's
// pin 28 (low while asserted).
#pragma once

#include <cstdint>

#include "sim/machine/machine.h"

namespace sim {

inline constexpr uint32_t SDP2420_IMAGE_PA = 0x80300000u;
// The longest image the loader places: the kernel's reserve from its link
// address up to 1 MiB below its virtual memory.
inline constexpr uint32_t SDP2420_IMAGE_MAX = 0x00C00000u;
inline constexpr uint32_t SDP2420_STANDIN_DISK = 0x0c000000u;
inline constexpr unsigned SDP2420_STANDIN_DISK_PIN = 5;
inline constexpr uint32_t SDP2420_SM = 0x08000300u;
inline constexpr unsigned SDP2420_SM_PIN = 28;
// The chip's station address, as its EEPROM loads it.
inline constexpr uint8_t SDP2420_SM_ADDR[6] = {0x00, 0x0e, 0x99, 0x24, 0x20, 0x01};

BoardDesc board_sdp2420();

} // namespace sim

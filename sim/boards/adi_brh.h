// ADI BRH: an i80200 core beside the ADI Big Endian Companion Chip.
// 128 MiB of SDRAM at 0xC0000000; the chip's registers at 0x04000000
// (interrupt controller, two 33.3 MHz timers, the PCI host's windows and
// error status, the push button); PCI configuration at 0x08000000, I/O at
// 0x0A000000, memory at 0x0C000000 and 0x0E000000; two 16550s at
// 0x03000000 and 0x03100000 and the display byte at 0x03200000.
#pragma once

#include <cstdint>

namespace sim {

inline constexpr uint32_t BRH_RAM_BASE = 0xC0000000u;
inline constexpr uint32_t BRH_RAM_SIZE = 0x08000000u;
inline constexpr uint32_t BRH_IMAGE_PA = 0xC0200000u;
inline constexpr uint32_t BRH_UART1 = 0x03000000u;
inline constexpr uint32_t BRH_UART2 = 0x03100000u;
inline constexpr uint32_t BRH_LED = 0x03200000u;
inline constexpr uint32_t BRH_BECC = 0x04000000u;
inline constexpr uint32_t BRH_PCI_CONF = 0x08000000u;
inline constexpr uint32_t BRH_PCI_IO = 0x0A000000u;
inline constexpr uint32_t BRH_PCI_MEM1 = 0x0C000000u;
inline constexpr uint32_t BRH_PCI_MEM2 = 0x0E000000u;
inline constexpr uint64_t BRH_UART_HZ = 33300000;
inline constexpr uint64_t BRH_TIMER_HZ = 33300000;
// The PCI IDE chip as device 1 of bus 0, whose line is source 27.
inline constexpr unsigned BRH_IDE_DEV = 1;
inline constexpr unsigned BRH_SRC_TIMERA = 1;
// The console UART's line, on source 24 (3 to 6 have no mask bit).
inline constexpr unsigned BRH_SRC_UART1 = 24;
inline constexpr unsigned BRH_SRC_PCI_DEV1 = 27;
// The Ethernet card, with a host link, as device 2 on source 28.
inline constexpr unsigned BRH_NET_DEV = 2;
inline constexpr unsigned BRH_SRC_PCI_DEV2 = 28;
inline constexpr unsigned BRH_SRC_BUTTON = 30;
// The SCSI adapter, a Symbios chip, at device 3: its line by its pin.
inline constexpr unsigned BRH_SCSI_DEV = 3;
inline constexpr unsigned BRH_SRC_PCI_INTA = 26;
inline constexpr uint32_t BRH_IMAGE_MAX = 0x00D00000u;

struct BoardDesc;
BoardDesc board_adi_brh();

} // namespace sim

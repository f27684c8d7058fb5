// ZT100: a test board of stand-in models, with the mask model of the
// interrupt levels. 128 MiB of RAM from 0; the controller, the timer and
// the console UART in the device window at 0xE0000000, and a task-file
// disk controller with the first --disk behind it.
#pragma once

#include "sim/machine/machine.h"

namespace sim {

inline constexpr uint32_t ZT100_INTC_BASE = 0xE0000000u;
inline constexpr uint32_t ZT100_TIMER_BASE = 0xE0001000u;
inline constexpr uint32_t ZT100_UART_BASE = 0xE0002000u;
inline constexpr uint32_t ZT100_UART_SIZE = 0x20;
inline constexpr uint64_t ZT100_UART_HZ = 1843200;
inline constexpr uint32_t ZT100_DISK_BASE = 0xE0003000u;
inline constexpr uint32_t ZT100_DISK_STRIDE = 4;
inline constexpr unsigned ZT100_IRQ_TIMER = 1;
inline constexpr unsigned ZT100_IRQ_UART = 2;
inline constexpr unsigned ZT100_IRQ_DISK = 3;

BoardDesc board_zt100();

} // namespace sim

#ifndef _ARM_IFPGA_PLCOM_IFPGA_H_
#define _ARM_IFPGA_PLCOM_IFPGA_H_

// The PL010 UARTs' windows in the kernel's device map and their clock.

#include "sys/types.h"
#include "sys/bus.h"

inline constexpr uintptr_t IFPGA_UART0_VBASE = 0xFDE00000;
inline constexpr uintptr_t IFPGA_UART1_VBASE = 0xFDF00000;
inline constexpr int IFPGA_UART_CLK = 14745600;
inline constexpr bus_size_t IFPGA_UART_SIZE = 0x24;

// The tag of UART n's window (0 or 1), the final console's too.
bus_space_tag_t ifpga_uart_console_tag(int n);

#endif

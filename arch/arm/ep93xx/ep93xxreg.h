#ifndef _ARM_EP93XX_EP93XXREG_H_
#define _ARM_EP93XX_EP93XXREG_H_

// The EP93xx's register blocks, as the kernel reaches them: physical
// addresses, the static windows' virtual ones, and the offsets used.

#include "sys/types.h"

// The high- and low-speed peripheral blocks and their windows.
inline constexpr uint32_t EP93XX_AHB_HWBASE = 0x80000000u;
inline constexpr uint32_t EP93XX_AHB_VBASE = 0xF0000000u;
inline constexpr uint32_t EP93XX_AHB_SIZE = 0x00100000u;
inline constexpr uint32_t EP93XX_APB_HWBASE = 0x80800000u;
inline constexpr uint32_t EP93XX_APB_VBASE = 0xF0100000u;
inline constexpr uint32_t EP93XX_APB_SIZE = 0x00200000u;

inline constexpr uint32_t EP93XX_VIC1_BASE = 0x800B0000u;
inline constexpr uint32_t EP93XX_VIC2_BASE = 0x800C0000u;
enum : uint32_t {
	VIC_IRQSTATUS = 0x00,
	VIC_INTSELECT = 0x0C,
	VIC_INTENABLE = 0x10,
	VIC_INTENCLEAR = 0x14,
};

inline constexpr uint32_t EP93XX_TIMERS_BASE = 0x80810000u;
enum : uint32_t {
	EP93XX_TIMERS_T4_LOW = 0x60,
	EP93XX_TIMERS_T4_HIGH = 0x64,
	EP93XX_TIMERS_T4_ENABLE = 0x100,
};
inline constexpr uint32_t EP93XX_TIMER4_HZ = 983040;

inline constexpr uint32_t EP93XX_GPIO_BASE = 0x80840000u;
inline constexpr uint32_t EP93XX_SSP_BASE = 0x808A0000u;
inline constexpr uint32_t EP93XX_UART1_BASE = 0x808C0000u;
inline constexpr uint32_t EP93XX_UART_CLOCK = 7372800;

inline constexpr uint32_t EP93XX_SYSCON_BASE = 0x80930000u;
inline constexpr uint32_t EP93XX_SYSCON_SIZE = 0xC0;
enum : uint32_t {
	EP93XX_SYSCON_PWRSTS = 0x00,
	EP93XX_SYSCON_PWRCNT = 0x04,
	EP93XX_SYSCON_TEOI = 0x18,
	EP93XX_SYSCON_CLKSET1 = 0x20,
	EP93XX_SYSCON_CHIPID = 0x94,
	// Power control: the UARTs off the 7.3728 MHz clock while set; the
	// USB host's clock on while set, said by power status once it runs.
	EP93XX_PWRCNT_UARTBAUD = 0x20000000,
	EP93XX_PWRCNT_USH_EN = 0x10000000,
	EP93XX_PWRSTS_USH_ON = 0x00000100,
};

// Virtual address of a register in a static window.
inline constexpr vaddr_t
ep93xx_io_va(uint32_t pa)
{
	return pa >= EP93XX_APB_HWBASE ? EP93XX_APB_VBASE + (pa - EP93XX_APB_HWBASE) :
	    EP93XX_AHB_VBASE + (pa - EP93XX_AHB_HWBASE);
}

#endif

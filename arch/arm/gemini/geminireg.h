#ifndef _ARM_GEMINI_GEMINIREG_H_
#define _ARM_GEMINI_GEMINIREG_H_

// The Gemini SoC's register blocks: where they sit and what their
// registers are.

#include "sys/types.h"

// Physical bases.
inline constexpr uint32_t GEMINI_GLOBAL_BASE = 0x40000000u;
inline constexpr uint32_t GEMINI_WATCHDOG_BASE = 0x41000000u;
inline constexpr uint32_t GEMINI_UART_BASE = 0x42000000u;
inline constexpr uint32_t GEMINI_TIMER_BASE = 0x43000000u;
inline constexpr uint32_t GEMINI_WIN47_BASE = 0x47000000u;
inline constexpr uint32_t GEMINI_WIN478_BASE = 0x47800000u;
inline constexpr uint32_t GEMINI_IC0_BASE = 0x48000000u;
inline constexpr uint32_t GEMINI_IC1_BASE = 0x49000000u;
inline constexpr uint32_t GEMINI_PCICFG_BASE = 0x50000000u;
inline constexpr uint32_t GEMINI_PCIIO_BASE = 0x50001000u;
inline constexpr uint32_t GEMINI_PCIIO_END = 0x5007ffffu;
inline constexpr uint32_t GEMINI_PCIMEM_BASE = 0x58000000u;
inline constexpr uint32_t GEMINI_PCIMEM_END = 0x5fffffffu;
inline constexpr uint32_t GEMINI_DRAMC_BASE = 0x66000000u;
inline constexpr uint32_t GEMINI_USB0_BASE = 0x68000000u;
inline constexpr uint32_t GEMINI_USB1_BASE = 0x69000000u;

// Global registers: the soft-reset register and its whole-chip bit.
inline constexpr uint32_t GEMINI_GLOBAL_RESET_CTL = 0x0c;
inline constexpr uint32_t GLOBAL_RESET_GLOBAL = 1u << 31;

// The DRAM controller's remap control register.
inline constexpr uint32_t GEMINI_DRAMC_RMCR = 0x40;

// The UART: a 16550 with its registers 4 bytes apart, clocked at 48 MHz.
inline constexpr uint32_t GEMINI_UART_FREQ = 48000000;
inline constexpr uint32_t GEMINI_UART_STRIDE = 4;

// Interrupt controller (one bit per source).
enum : uint32_t {
	GEMINI_ICU_SOURCE = 0x00,
	GEMINI_ICU_ENABLE = 0x04,
	GEMINI_ICU_CLEAR = 0x08,
	GEMINI_ICU_MODE = 0x0c,		// 1: edge
	GEMINI_ICU_LEVEL = 0x10,	// 1: active low or falling edge
	GEMINI_ICU_STATUS = 0x14,
	GEMINI_ICU_SIZE = 0x1000,
	GEMINI_ICU_NSOURCES = 32,
};

// Interrupt sources.
enum : int {
	GEMINI_IRQ_WDT = 3,
	GEMINI_IRQ_PCI = 8,
	GEMINI_IRQ_USB0 = 10,
	GEMINI_IRQ_USB1 = 11,
	GEMINI_IRQ_TIMER1 = 14,
	GEMINI_IRQ_TIMER2 = 15,
	GEMINI_IRQ_TIMER3 = 16,
	GEMINI_IRQ_UART = 18,
};

// Timers: three 32-bit down-counters at 25 MHz; n is 1-3.
inline constexpr uint32_t GEMINI_TIMER_CLOCK_FREQ = 25000000;
inline constexpr uint32_t GEMINI_TIMER_SIZE = 60;
inline constexpr uint32_t GEMINI_TIMER_COUNTER(int n) { return 0x00 + 16u * (uint32_t)(n - 1); }
inline constexpr uint32_t GEMINI_TIMER_LOAD(int n) { return 0x04 + 16u * (uint32_t)(n - 1); }
inline constexpr uint32_t GEMINI_TIMER_MATCH1(int n) { return 0x08 + 16u * (uint32_t)(n - 1); }
inline constexpr uint32_t GEMINI_TIMER_MATCH2(int n) { return 0x0c + 16u * (uint32_t)(n - 1); }
enum : uint32_t {
	GEMINI_TIMER_TMCR = 0x30,
	GEMINI_TIMER_INTRSTATE = 0x34,
	GEMINI_TIMER_INTRMASK = 0x38,
};
// A timer's three bits in the control, state and mask registers.
inline constexpr uint32_t GEMINI_TIMER_BITS(int n) { return 7u << (3 * (n - 1)); }
inline constexpr uint32_t GEMINI_TIMER_ENABLE(int n) { return 1u << (3 * (n - 1)); }
// The control bit of a timer's that sits apart from its three.
inline constexpr uint32_t GEMINI_TIMER_UPDOWN(int n) { return 1u << (8 + n); }

// Watchdog: a 32-bit counter at 25 MHz.
inline constexpr uint32_t GEMINI_WDT_CLOCK_FREQ = 25000000;
inline constexpr uint32_t GEMINI_WDT_SIZE = 28;
enum : uint32_t {
	GEMINI_WDT_WDCOUNTER = 0x00,
	GEMINI_WDT_WDLOAD = 0x04,
	GEMINI_WDT_WDRESTART = 0x08,
	GEMINI_WDT_WDCR = 0x0c,
	GEMINI_WDT_WDSTATUS = 0x10,
	GEMINI_WDT_WDCLEAR = 0x14,
	GEMINI_WDT_WDINTRLEN = 0x18,
	WDT_RESTART_VALUE = 0x5ab9,
	WDCR_ENABLE = 0x1,
	WDCR_SYSRESET = 0x2,
	WDCR_INTR = 0x4,
	WDCR_EXTSIG = 0x8,
	WDCR_CLOCK_SEL = 0x10,
	// The load the watchdog starts with when no period is asked (2.64 s).
	WDT_DEFAULT_LOAD = 66000000,
};

// The PCI host bridge's configuration address and data registers, and
// the bridge's own configuration registers the driver uses.
enum : uint32_t {
	GEMINI_PCI_CFG_CMD = 0x28,
	GEMINI_PCI_CFG_DATA = 0x2c,
	GEMINI_PCI_CFG_SIZE = 48,
	PCI_CFG_CMD_ENABLE = 0x80000000u,
	GEMINI_PCI_CTRL2 = 0x4c,
	PCI_CTRL2_INTMASK = 0x03c00000u,	// the four PCI interrupt lines
	PCI_CTRL2_INTSTS = 0xf0000000u,		// their state, write 1 to clear
	GEMINI_PCI_MEM1_BASE_SIZE = 0x50,
};

#endif

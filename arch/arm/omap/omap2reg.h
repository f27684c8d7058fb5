#ifndef _ARM_OMAP_OMAP2REG_H_
#define _ARM_OMAP_OMAP2REG_H_

// The OMAP2420's register blocks: where they sit and what their
// registers are.

#include "sys/types.h"

// The two on-chip bus windows: the core's (16 MiB) and the wake-up
// domain's (8 MiB).
inline constexpr uint32_t OMAP2_L4_CORE_BASE = 0x48000000u;
inline constexpr uint32_t OMAP2_L4_CORE_SIZE = 0x01000000u;
inline constexpr uint32_t OMAP2_L4_WAKEUP_BASE = 0x49000000u;
inline constexpr uint32_t OMAP2_L4_WAKEUP_SIZE = 0x00800000u;

inline constexpr uint32_t OMAP2_CM_BASE = 0x48008000u;
inline constexpr uint32_t OMAP2_CM_SIZE = 584;
inline constexpr uint32_t OMAP2_GPIO1_BASE = 0x48018000u;
inline constexpr uint32_t OMAP2_GPIO2_BASE = 0x4801a000u;
inline constexpr uint32_t OMAP2_GPIO3_BASE = 0x4801c000u;
inline constexpr uint32_t OMAP2_GPIO4_BASE = 0x4801e000u;
inline constexpr uint32_t OMAP2_WDT32K_BASE = 0x48026000u;
inline constexpr uint32_t OMAP2_GPT2_BASE = 0x4802a000u;
inline constexpr uint32_t OMAP2_GPT3_BASE = 0x48078000u;
inline constexpr uint32_t OMAP2_UART1_BASE = 0x4806a000u;
inline constexpr uint32_t OMAP2_UART2_BASE = 0x4806c000u;
inline constexpr uint32_t OMAP2_UART3_BASE = 0x4806e000u;
inline constexpr uint32_t OMAP2_ICU_BASE = 0x480fe000u;
inline constexpr uint32_t OMAP2_GPMC_BASE = 0x6800a000u;

// Clock management: the enables of the functional and interface clocks
// and the timers' clock selection.
enum : uint32_t {
	OMAP2_CM_FCLKEN1_CORE = 0x200,
	OMAP2_CM_ICLKEN1_CORE = 0x210,
	OMAP2_CM_CLKSEL2_CORE = 0x244,
};

// The interrupt controller: 96 sources in three groups of 32.
enum : uint32_t {
	OMAP2_ICU_SIZE = 0x1000,
	OMAP2_ICU_NSOURCES = 96,
	OMAP2_ICU_CONTROL = 0x48,
	OMAP2_ICU_CONTROL_NEWIRQAGR = 1,
	OMAP2_ICU_MIR_CLEAR = 0x88,
	OMAP2_ICU_MIR_SET = 0x8c,
	OMAP2_ICU_PENDING_IRQ = 0x98,
	OMAP2_ICU_GROUP_STRIDE = 0x20,
};

// A GPIO module: 32 pins, bit n is pin n.
enum : uint32_t {
	OMAP2_GPIO_SIZE = 1024,
	OMAP2_GPIO_IRQSTATUS1 = 0x18,
	OMAP2_GPIO_IRQENABLE1 = 0x1c,
	OMAP2_GPIO_OE = 0x34,		// 1: the pin is an input
	OMAP2_GPIO_DATAIN = 0x38,
	OMAP2_GPIO_DATAOUT = 0x3c,
	OMAP2_GPIO_LEVELDETECT0 = 0x40,	// low level
	OMAP2_GPIO_LEVELDETECT1 = 0x44,	// high level
	OMAP2_GPIO_RISINGDETECT = 0x48,
	OMAP2_GPIO_FALLINGDETECT = 0x4c,
	OMAP2_GPIO_CLEARIRQENABLE1 = 0x60,
	OMAP2_GPIO_SETIRQENABLE1 = 0x64,
};

// The general-purpose memory controller: its revision and each chip
// select's seventh configuration register (valid, base, mask).
enum : uint32_t {
	OMAP2_GPMC_SIZE = 572,
	OMAP2_GPMC_REVISION = 0x00,
	OMAP2_GPMC_NCS = 8,
	OMAP2_GPMC_CS_CONFIG7 = 0x78,
	OMAP2_GPMC_CS_STRIDE = 0x30,
	OMAP2_GPMC_CONFIG7_VALID = 0x40,
	OMAP2_GPMC_CONFIG7_BASE = 0x3f,
	OMAP2_GPMC_CONFIG7_MASK = 0xf00,
};

// A general-purpose timer (timers 2-12), counting up at 12 MHz.
enum : uint32_t {
	OMAP2_GPT_SIZE = 256,
	OMAP2_GPT_TIOCP_CFG = 0x00,	// written at attachment, as the others
	OMAP2_GPT_TISTAT = 0x04,
	OMAP2_GPT_TISR = 0x18,
	OMAP2_GPT_TIER = 0x1c,
	OMAP2_GPT_TCLR = 0x24,
	OMAP2_GPT_TCRR = 0x28,
	OMAP2_GPT_TLDR = 0x2c,
	OMAP2_GPT_OVF = 2,
	OMAP2_GPT_TCLR_ST = 0x01,
	OMAP2_GPT_TCLR_AR = 0x02,
	OMAP2_GPT_TCLR_PRE = 0x20,
	OMAP2_GPT_TCLR_CE = 0x40,
	OMAP2_GPT_FREQ = 12000000,
};

// The 32 kHz watchdog.
enum : uint32_t {
	OMAP2_WDT_SIZE = 2048,
	OMAP2_WDT_WIDR = 0x00,
	OMAP2_WDT_WD_SYSCONFIG = 0x10,
	OMAP2_WDT_WCLR = 0x24,
	OMAP2_WDT_WCRR = 0x28,
	OMAP2_WDT_WLDR = 0x2c,
	OMAP2_WDT_WTGR = 0x30,
	OMAP2_WDT_WWPS = 0x34,
	OMAP2_WDT_WSPR = 0x48,
	OMAP2_WDT_WWPS_PEND = 0x1f,
	OMAP2_WDT_WCLR_VAL = 0x24,	// prescaler on, exponent 1: 16,384 Hz
	OMAP2_WDT_FREQ = 16384,
	OMAP2_WDT_START1 = 0xbbbb,
	OMAP2_WDT_START2 = 0x4444,
	OMAP2_WDT_STOP1 = 0xaaaa,
	OMAP2_WDT_STOP2 = 0x5555,
};

// The UARTs: 16550s with registers 4 bytes apart, 48 MHz.
inline constexpr uint32_t OMAP2_UART_FREQ = 48000000;
inline constexpr uint32_t OMAP2_UART_SIZE = 1024;

#endif

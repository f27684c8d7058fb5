#ifndef _ARM_S3C2XX0_S3C2800REG_H_
#define _ARM_S3C2XX0_S3C2800REG_H_

// The Samsung S3C2800's register blocks: physical bases and sizes, the
// interrupt controller's registers and sources, the clock words, the
// timers' registers and the GPIO registers the kernel uses.

#include "sys/types.h"

inline constexpr uint32_t S3C2800_CLKMAN_BASE = 0x10000000;
inline constexpr uint32_t S3C2800_CLKMAN_SIZE = 0x18;
inline constexpr uint32_t S3C2800_MEMCTL_BASE = 0x10010000;
inline constexpr uint32_t S3C2800_MEMCTL_SIZE = 0x20;
inline constexpr uint32_t S3C2800_INTCTL_BASE = 0x10020000;
inline constexpr uint32_t S3C2800_INTCTL_SIZE = 0x14;
inline constexpr uint32_t S3C2800_GPIO_BASE = 0x10100000;
inline constexpr uint32_t S3C2800_GPIO_SIZE = 0x50;
inline constexpr uint32_t S3C2800_TIMER0_BASE = 0x10130000;
inline constexpr uint32_t S3C2800_TIMER1_BASE = 0x10140000;
inline constexpr uint32_t S3C2800_TIMER2_BASE = 0x10150000;
inline constexpr uint32_t S3C2800_TIMER_SIZE = 0x10;
inline constexpr uint32_t S3C2800_UART0_BASE = 0x10170000;
inline constexpr uint32_t S3C2800_UART1_BASE = 0x10180000;
inline constexpr uint32_t S3C2800_UART_SIZE = 0x2c;
// The whole register window.
inline constexpr uint32_t S3C2800_REGS_BASE = 0x10000000;
inline constexpr uint32_t S3C2800_REGS_SIZE = 0x200000;

// The clock block: PLL and clock control words, the soft reset.
enum : uint32_t {
	CLKMAN_PLLCON = 0x00,
	CLKMAN_CLKCON = 0x04,
	CLKMAN_SWRST = 0x10,
	CLKCON_HCLK_HALF = 1u << 11,
	CLKCON_PCLK_HALF = 1u << 12,
};
inline constexpr int S3C2800_XTAL_CLK = 6000000;

// The interrupt controller: a set INTMSK bit enables its source.
enum : uint32_t {
	INTCTL_SRCPND = 0x00,
	INTCTL_INTMSK = 0x08,
	INTCTL_IRQPND = 0x0c,
};
inline constexpr int S3C2800_NIRQ = 29;
enum : int {
	S3C2800_INT_EXT_MAX = 7,	// external interrupts 0-7
	S3C2800_INT_TIMER0 = 14,
	S3C2800_INT_TIMER1 = 15,
	S3C2800_INT_RXD0 = 19,
	S3C2800_INT_RXD1 = 20,
	S3C2800_INT_TXD0 = 21,
	S3C2800_INT_TXD1 = 22,
	S3C2800_INT_ERR0 = 23,
	S3C2800_INT_ERR1 = 24,
};
// Pending bits the dispatcher never writes back.
inline constexpr uint32_t S3C2800_SRCPND_KEEP = (1u << 17) | (1u << 18);

// A timer: control, data (prescaler - 1 from bit 16, count - 1 below),
// the current count.
enum : uint32_t {
	TIMER_TMCON = 0x0,
	TIMER_TMDAT = 0x4,
	TIMER_TMCNT = 0x8,
};

// GPIO: the board's progress byte and switches, the external
// interrupts' trigger codes (4 bits each).
enum : uint32_t {
	GPIO_PDATC = 0x1c,
	GPIO_PDATE = 0x40,
	GPIO_EXTINTR = 0x48,
};

// The PCI host bridge: its control registers (the bridge's own header
// below 0x40), the configuration window of bus 0, the PCI I/O and memory
// windows, and its source.
inline constexpr uint32_t S3C2800_PCICTL_BASE = 0x10080000;
inline constexpr uint32_t S3C2800_PCICTL_SIZE = 0x148;
inline constexpr uint32_t S3C2800_PCI_CONF0_BASE = 0x28000000;
inline constexpr uint32_t S3C2800_PCI_CONF0_SIZE = 0xb000;
inline constexpr uint32_t S3C2800_PCI_IOSPACE_BASE = 0x2e000000;
inline constexpr uint32_t S3C2800_PCI_MEMSPACE_BASE = 0x20000000;
inline constexpr int S3C2800_INT_PCI = 8;
enum : uint32_t {
	PCICTL_ID = 0x00,
	PCICTL_CMDST = 0x04,
	PCICTL_CLASS = 0x08,
	PCICTL_MISC = 0x0c,
	PCICTL_BAR0 = 0x10,
	PCICTL_INTLINE = 0x3c,
	PCICTL_PCICON = 0x100,
	PCICTL_PCISET = 0x104,
	PCICTL_PCIINTEN = 0x108,
	PCICTL_PCIINTST = 0x10c,
	PCICTL_PCIBATAPI = 0x140,
	PCICTL_PCIBAMAPI = 0x144,
	PCIINT_INA = 1u << 10,		// the PCI interrupt line
	PCIINT_ABNORMAL = 0x21f,	// bits 0-4 and 9
};

#endif

/*
 * Gives drivers the physical bases and sizes of the SoC's register blocks, the register offsets
 * within them and the bit values to write. A block is mapped by its base and size, and an offset
 * is then added to that mapping. Interrupt numbers serve both as bit positions in the controller's
 * registers and as slots in the handler table, so their values cannot be changed freely.
 */
#ifndef _ARM_S3C2XX0_S3C2410REG_H_
#define _ARM_S3C2XX0_S3C2410REG_H_

// The S3C2410's register blocks and the registers its drivers use.

#include "sys/types.h"

// Register blocks (physical).
inline constexpr uint32_t S3C2410_MEMCTL_BASE = 0x48000000;
inline constexpr uint32_t S3C2410_MEMCTL_SIZE = 0x34;
inline constexpr uint32_t S3C2410_USBHC_BASE = 0x49000000;
inline constexpr uint32_t S3C2410_INTCTL_BASE = 0x4a000000;
inline constexpr uint32_t S3C2410_INTCTL_SIZE = 0x20;
inline constexpr uint32_t S3C2410_CLKMAN_BASE = 0x4c000000;
inline constexpr uint32_t S3C2410_CLKMAN_SIZE = 0x18;
inline constexpr uint32_t S3C2410_LCDC_BASE = 0x4d000000;
inline constexpr uint32_t S3C2410_UART0_BASE = 0x50000000;
inline constexpr uint32_t S3C2410_UART_BASE(int n) { return S3C2410_UART0_BASE + 0x4000u * (uint32_t)n; }
inline constexpr uint32_t S3C2410_TIMER_BASE = 0x51000000;
inline constexpr uint32_t S3C2410_TIMER_SIZE = 0x44;
inline constexpr uint32_t S3C2410_WDT_BASE = 0x53000000;
inline constexpr uint32_t S3C2410_GPIO_BASE = 0x56000000;
inline constexpr uint32_t S3C2410_GPIO_SIZE = 0xb4;

// Memory controller.
enum : uint32_t {
	MEMCTL_BWSCON = 0x00,
	MEMCTL_BANKCON3 = 0x10,
};

// Interrupt controller.
enum : uint32_t {
	INTCTL_SRCPND = 0x00,
	INTCTL_INTMOD = 0x04,
	INTCTL_INTMSK = 0x08,
	INTCTL_PRIORITY = 0x0c,
	// The dispatcher loops while INTPND is nonzero and reads the source's number from INTOFFSET.
	// It clears SRCPND first, because a source still set there would raise INTPND again.
	INTCTL_INTPND = 0x10,
	INTCTL_INTOFFSET = 0x14,
	INTCTL_SUBSRCPND = 0x18,
	INTCTL_INTSUBMSK = 0x1c,
};

// Main sources and the sub-sources (slots from 32 on).
enum : int {
	S3C2410_INT_EXT4_7 = 4,
	S3C2410_INT_EXT8_23 = 5,
	S3C2410_INT_TIMER3 = 13,
	S3C2410_INT_TIMER4 = 14,
	S3C2410_INT_UART2 = 15,
	S3C2410_INT_SPI0 = 22,
	S3C2410_INT_UART1 = 23,
	S3C2410_INT_USBH = 26,
	S3C2410_INT_SPI1 = 29,
	S3C2410_INT_UART0 = 28,
	S3C2410_INT_ADCTC = 31,
	// A sub-source's bit is its slot minus 32, and the cascade takes bits in threes:
	// S3C2410_INT_TXD1, 36, is bit 4, in group 4 / 3 + 1 = 2.
	S3C2410_SUBIRQ_MIN = 32,
	S3C2410_SUBIRQ_MAX = 42,
	S3C2410_INT_RXD0 = 32,
	S3C2410_INT_TXD0 = 33,
	S3C2410_INT_ERR0 = 34,
	S3C2410_INT_RXD1 = 35,
	S3C2410_INT_TXD1 = 36,
	S3C2410_INT_ERR1 = 37,
	S3C2410_INT_RXD2 = 38,
	S3C2410_INT_TXD2 = 39,
	S3C2410_INT_ERR2 = 40,
	S3C2410_INT_TC = 41,
	S3C2410_INT_ADC = 42,
	S3C2410_NIRQ = 43,
};

// Clock and power management.
enum : uint32_t {
	CLKMAN_MPLLCON = 0x04,
	CLKMAN_CLKSLOW = 0x10,
	CLKMAN_CLKDIVN = 0x14,
	CLKSLOW_SLOW = 0x10,
	CLKDIVN_HDIVN = 0x2,
	CLKDIVN_PDIVN = 0x1,
};
inline constexpr int S3C2XX0_XTAL_CLK = 12000000;

// PWM timers.
enum : uint32_t {
	TIMER_TCFG0 = 0x00,
	TIMER_TCFG1 = 0x04,
	TIMER_TCON = 0x08,
	TIMER_TCNTB3 = 0x30,
	TIMER_TCNTB4 = 0x3c,
	TIMER_TCNTO4 = 0x40,
	// The mask spans bits 16 to 23. The update value sets bits 17 and 21, which the start value
	// leaves clear, so writing the start value also ends the manual load.
	TCON_MASK34 = 0xff0000,
	TCON_UPDATE34 = 0x220000,	// timers 3 and 4 load their buffers
	TCON_START34 = 0x590000,	// both started, auto-reload
};

// Watchdog.
enum : uint32_t {
	WDT_WTCON = 0x00,
	WTCON_RESET = 0x21,		// enabled, reset on expiry
};

// GPIO.
enum : uint32_t {
	GPIO_PCCON = 0x20,
	GPIO_PCUP = 0x28,
	GPIO_PDCON = 0x30,
	GPIO_PDUP = 0x38,
	GPIO_PFDAT = 0x54,
	GPIO_EXTINT0 = 0x88,
	GPIO_EINTMASK = 0xa4,
	GPIO_EINTPEND = 0xa8,
};

// UARTs.
enum : uint32_t {
	SSCOM_ULCON = 0x00,
	SSCOM_UCON = 0x04,
	SSCOM_UFCON = 0x08,
	SSCOM_UMCON = 0x0c,
	SSCOM_UTRSTAT = 0x10,
	SSCOM_UERSTAT = 0x14,
	SSCOM_UFSTAT = 0x18,
	SSCOM_UMSTAT = 0x1c,
	SSCOM_UTXH = 0x20,
	SSCOM_URXH = 0x24,
	SSCOM_UBRDIV = 0x28,
	SSCOM_SIZE = 0x2c,

	// The parity values share bit 5, so they are alternatives: ORing both gives 0x28, which is
	// even parity.
	ULCON_PARITY_ODD = 0x20,
	ULCON_PARITY_EVEN = 0x28,
	ULCON_STOP2 = 0x04,
	UCON_DEFAULT = 0x3c5,
	UCON_SBREAK = 0x10,
	UCON_ERRINT = 0x40,
	UFCON_DEFAULT = 0x97,
	UMCON_RTS = 0x01,
	UTRSTAT_RXREADY = 0x01,
	UTRSTAT_TXEMPTY = 0x02,
	UERSTAT_OVERRUN = 0x01,
	UERSTAT_PARITY = 0x02,
	UERSTAT_FRAME = 0x04,
	UERSTAT_BREAK = 0x08,
	// Four bits count only to 15, so a full 16-byte FIFO has to be read from UFSTAT_RXFULL. The
	// transmit count sits four bits higher and needs a shift.
	UFSTAT_RXCOUNT = 0x0f,
	UFSTAT_RXFULL = 0x100,
	UFSTAT_TXCOUNT = 0xf0,
	UFSTAT_TXFULL = 0x200,
	UMSTAT_CTS = 0x01,
};

#endif

/*
 * Gives drivers the physical addresses of the BCM2835's units, the offsets of their registers and
 * the bits inside them, and converts a physical peripheral address to its virtual one. Base
 * constants are full physical addresses, while the enums mix offsets to add to a base with values
 * to put in a register. The compiler does not tell the two apart, so equal numbers can mean
 * different things. Nothing here touches the hardware or keeps state.
 */
#ifndef _ARM_BROADCOM_BCM2835REG_H_
#define _ARM_BROADCOM_BCM2835REG_H_

// The BCM2835's peripheral window and the registers of its units the
// kernel drives.

#include "sys/types.h"

inline constexpr uint32_t BCM2835_PERIPHERALS_BASE = 0x20000000;
// The window is 16 MB, so it ends at 0x20FFFFFF physical and 0xF2FFFFFF virtual.
inline constexpr uint32_t BCM2835_PERIPHERALS_SIZE = 0x01000000;
inline constexpr uint32_t BCM2835_PERIPHERALS_VBASE = 0xF2000000;
// RAM as the VideoCore's units address it.
inline constexpr uint32_t BCM2835_BUSADDR_CACHE_COHERENT = 0x40000000;

inline constexpr uint32_t BCM2835_STIMER_BASE = 0x20003000;
inline constexpr uint32_t BCM2835_STIMER_SIZE = 0x1C;
inline constexpr uint32_t BCM2835_ARMICU_BASE = 0x2000B200;
inline constexpr uint32_t BCM2835_ARMICU_SIZE = 0x200;
inline constexpr uint32_t BCM2835_ARMMBOX_BASE = 0x2000B880;
inline constexpr uint32_t BCM2835_ARMMBOX_SIZE = 0x40;
inline constexpr uint32_t BCM2835_PM_BASE = 0x20100000;
inline constexpr uint32_t BCM2835_RNG_BASE = 0x20104000;
inline constexpr uint32_t BCM2835_GPIO_BASE = 0x20200000;
inline constexpr uint32_t BCM2835_UART0_BASE = 0x20201000;
inline constexpr uint32_t BCM2835_UART0_SIZE = 0x90;
inline constexpr uint32_t BCM2835_UART0_CLK = 3000000;
inline constexpr uint32_t BCM2835_SPI0_BASE = 0x20204000;
inline constexpr uint32_t BCM2835_BSC0_BASE = 0x20205000;
inline constexpr uint32_t BCM2835_EMMC_BASE = 0x20300000;
inline constexpr uint32_t BCM2835_BSC1_BASE = 0x20804000;
inline constexpr uint32_t BCM2835_USB_BASE = 0x20980000;

inline constexpr uint32_t
BCM2835_IOPHYSTOVIRT(uint32_t pa)
{
	// Moves the address by a fixed distance: UART0 at 0x20201000 becomes 0xF2201000. There is no
	// range check, so pa must lie inside the peripheral window.
	return pa - BCM2835_PERIPHERALS_BASE + BCM2835_PERIPHERALS_VBASE;
}

// Interrupt controller.
enum : uint32_t {
	BCM2835_INTC_IRQBPENDING = 0x00,
	BCM2835_INTC_IRQ1PENDING = 0x04,
	BCM2835_INTC_IRQ2PENDING = 0x08,
	BCM2835_INTC_ENABLEBASE = 0x10,
	BCM2835_INTC_DISABLEBASE = 0x1C,
};
// Sources: 0-63 the GPU's, 64-71 the ARM's.
enum : int {
	BCM2835_INT_TIMER3 = 3,
	BCM2835_INT_USB = 9,
	BCM2835_INT_BSC = 53,
	BCM2835_INT_SPI0 = 54,
	BCM2835_INT_UART0 = 57,
	BCM2835_INT_EMMC = 62,
	BCM2835_INT_BASICBASE = 64,
	// One past the last source: 64 GPU sources plus 8 ARM ones.
	BCM2835_NIRQ = 72,
};

// System timer.
enum : uint32_t {
	BCM2835_STIMER_CS = 0x00,
	BCM2835_STIMER_CLO = 0x04,
	BCM2835_STIMER_CHI = 0x08,
	BCM2835_STIMER_C3 = 0x18,
	// A bit of the CS register, not an offset, although BCM2835_STIMER_CHI has the same value; bit
	// 3 belongs to compare register 3.
	BCM2835_STIMER_M3 = 0x08,
};

// Mailbox.
enum : uint32_t {
	BCM2835_MBOX_READ = 0x00,
	BCM2835_MBOX_STATUS = 0x18,
	BCM2835_MBOX_WRITE = 0x20,
	BCM2835_MBOX_STATUS_FULL = 0x80000000,
	BCM2835_MBOX_STATUS_EMPTY = 0x40000000,
	BCM2835_MBOX_SIZE = 0x80,
	BCM2835_MBOX_CHAN_PM = 0,
	BCM2835_MBOX_CHAN_TAGS_ARM = 8,
};

// Power manager: the reset controls, written with the password.
enum : uint32_t {
	BCM2835_PM_RSTC = 0x1C,
	BCM2835_PM_WDOG = 0x24,
	BCM2835_PM_PASSWD = 0x5A000000,
	BCM2835_PM_RSTC_CONFIGMASK = 0x00000030,
	BCM2835_PM_RSTC_FULL_RESET = 0x00000020,
	BCM2835_PM_RSTC_DISARM = 0x00000102,
	// Twenty bits of ticks: at 65536 a second the longest timeout is just under 16 seconds, and 10
	// seconds is 655360.
	BCM2835_PM_WDOG_TIMEMASK = 0x000FFFFF,
	BCM2835_PM_WDOG_TICKS = 65536,	// per second
	BCM2835_PM_SIZE = 0x1000,
};

// Broadcom Serial Controller (I2C master).
enum : uint32_t {
	BSC_C = 0x00,
	BSC_S = 0x04,
	BSC_DLEN = 0x08,
	BSC_A = 0x0C,
	BSC_FIFO = 0x10,
	BSC_DIV = 0x14,
	BSC_C_I2CEN = 0x8000,
	BSC_C_ST = 0x0080,
	BSC_C_CLEAR = 0x0030,
	BSC_C_READ = 0x0001,
	BSC_S_TA = 0x001,
	BSC_S_DONE = 0x002,
	BSC_S_TXD = 0x010,
	BSC_S_RXD = 0x020,
	BSC_S_ERR = 0x100,
	BSC_S_CLKT = 0x200,
	// The three outcome bits together, 0x302, so one write can acknowledge however the last
	// transfer ended.
	BSC_S_CLEAR = BSC_S_DONE | BSC_S_ERR | BSC_S_CLKT,
	BSC_DIV_DEFAULT = 2500,
};

// SPI master.
enum : uint32_t {
	SPI_CS = 0x00,
	SPI_FIFO = 0x04,
	SPI_CLK = 0x08,
	SPI_CS_CS = 0x00000003,
	SPI_CS_CPHA = 0x00000004,
	SPI_CS_CPOL = 0x00000008,
	SPI_CS_CLEAR = 0x00000030,
	SPI_CS_TA = 0x00000080,
	SPI_CS_INTD = 0x00000200,
	SPI_CS_INTR = 0x00000400,
	SPI_CS_DONE = 0x00010000,
	SPI_CS_RXD = 0x00020000,
	SPI_CS_TXD = 0x00040000,
	SPI_CS_RXR = 0x00080000,
	SPI_CORE_HZ = 500000000,
};

// Hardware random-number generator.
enum : uint32_t {
	RNG_CTRL = 0x0,
	RNG_STATUS = 0x4,
	RNG_DATA = 0x8,
	RNG_CTRL_EN = 0x1,
	RNG_STATUS_DISCARD = 0x40000,	// numbers thrown away after enabling
	// The count of ready words sits in the top byte: a status of 0x03000000 shifted right by 24
	// gives 3.
	RNG_STATUS_WORDS_SHIFT = 24,
	RNG_SIZE = 0x1000,
};

#endif

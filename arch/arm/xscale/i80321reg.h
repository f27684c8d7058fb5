#ifndef _ARM_XSCALE_I80321REG_H_
#define _ARM_XSCALE_I80321REG_H_

// The i80321/80219 peripheral register block (PMMR) and its units.

#include "sys/types.h"
#include "dev/pci/pcireg.h"

constexpr uint32_t VERDE_PMMR_BASE = 0xFFFFE000u;	// physical
constexpr uint32_t VERDE_PMMR_SIZE = 0x00001700u;
constexpr uint32_t VERDE_ATU_BASE = 0x0100, VERDE_ATU_SIZE = 0x0100;
constexpr uint32_t VERDE_MCU_BASE = 0x0500, VERDE_MCU_SIZE = 0x0100;
constexpr uint32_t VERDE_GPIO_BASE = 0x07C4;
// Local windows onto PCI.
constexpr uint32_t VERDE_OUT_XLATE_IO_WIN0_BASE = 0x90000000u;
constexpr uint32_t VERDE_OUT_XLATE_IO_WIN_SIZE = 0x00010000u;
constexpr uint32_t VERDE_OUT_XLATE_MEM_WIN0_BASE = 0x80000000u;
constexpr uint32_t VERDE_OUT_XLATE_MEM_WIN_SIZE = 0x04000000u;

// ATU registers (offsets in the ATU block; its PCI header's command word
// at PCI_COMMAND_STATUS_REG).
enum : uint32_t {
	ATU_IABAR0 = 0x10,
	ATU_IAUBAR0 = 0x14,
	ATU_IABAR1 = 0x18,
	ATU_IAUBAR1 = 0x1C,
	ATU_IABAR2 = 0x20,
	ATU_IAUBAR2 = 0x24,
	ATU_IALR0 = 0x40,
	ATU_IATVR0 = 0x44,
	ATU_IALR1 = 0x50,
	ATU_IALR2 = 0x54,
	ATU_IATVR2 = 0x58,
	ATU_OIOWTVR = 0x5C,
	ATU_OMWTVR0 = 0x60,
	ATU_OUMWTVR0 = 0x64,
	ATU_OMWTVR1 = 0x68,
	ATU_OUMWTVR1 = 0x6C,
	ATU_ATUCR = 0x80,
	ATU_ATUISR = 0x88,
	ATU_ATUIMR = 0x8C,
	ATU_IABAR3 = 0x90,
	ATU_IAUBAR3 = 0x94,
	ATU_IALR3 = 0x98,
	ATU_IATVR3 = 0x9C,
	ATU_OCCAR = 0xA4,
	ATU_OCCDR = 0xAC,
	ATU_PCIXSR = 0xE4,
};
constexpr uint32_t ATUCR_OUT_EN = 0x00000002;
constexpr uint32_t ATUISR_ERRMASK = 0x1F;
constexpr uint32_t PCIXSR_BUSNO(uint32_t x) { return (x >> 8) & 0xff; }
// The low BAR bits: 64-bit prefetchable memory.
constexpr uint32_t PCI_MAPREG_MEM_FLAGS = 0xF;
constexpr uint32_t PCI_MAPREG_MEM_PREFETCH_64 = 0xC;

// MCU registers (offsets in the MCU block).
enum : uint32_t {
	MCU_SDBR = 0x08,
	MCU_SBR0 = 0x0C,
	MCU_SBR1 = 0x10,
};
constexpr uint32_t MCU_SBRx_BOUNDARY = 0x3F;
constexpr uint32_t MCU_SDBR_BASE(uint32_t x) { return (x >> 25) & 0x1f; }

// GPIO (byte registers, offsets from VERDE_GPIO_BASE).
enum : uint32_t {
	GPIO_GPOE = 0x00,
	GPIO_GPID = 0x04,
	GPIO_GPOD = 0x08,
};

// The I2C units.
enum : uint32_t {
	IIC_ICR = 0x00,
	IIC_ISR = 0x04,
	IIC_ISAR = 0x08,
	IIC_IDBR = 0x0C,
};
enum : uint32_t {
	IIC_ICR_START = 0x0001,
	IIC_ICR_STOP = 0x0002,
	IIC_ICR_NACK = 0x0004,
	IIC_ICR_TB = 0x0008,
	IIC_ICR_MA = 0x0010,
	IIC_ICR_SCLE = 0x0020,
	IIC_ICR_IUE = 0x0040,
	IIC_ICR_GCD = 0x0080,
	IIC_ISR_ALD = 0x0020,
	IIC_ISR_ITE = 0x0040,
	IIC_ISR_IRF = 0x0080,
	IIC_ISR_BED = 0x0400,
};

#endif

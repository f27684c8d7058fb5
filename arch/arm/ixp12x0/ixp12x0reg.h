#ifndef _ARM_IXP12X0_IXP12X0REG_H_
#define _ARM_IXP12X0_IXP12X0REG_H_

// The IXP12x0's registers: the StrongARM core's peripheral block (UART,
// system interrupt status, clock configuration) and the PCI unit (its
// interrupt registers, the interval timer, the reset register), with the
// PCI windows and the virtual addresses the board's device map gives them.

#include "sys/types.h"

inline constexpr uint32_t IXP12X0_SYS_HWBASE = 0x90000000;
inline constexpr uint32_t IXP12X0_SYS_VBASE = 0xF0000000;
inline constexpr uint32_t IXP12X0_SYS_SIZE = 0x00010000;
inline constexpr uint32_t IXP12X0_PCI_HWBASE = 0x42000000;
inline constexpr uint32_t IXP12X0_PCI_VBASE = 0xF0010000;
inline constexpr uint32_t IXP12X0_PCI_SIZE = 0x00001000;
inline constexpr uint32_t IXP12X0_PCI_IO_HWBASE = 0x54000000;
inline constexpr uint32_t IXP12X0_PCI_IO_VBASE = 0xF0100000;
inline constexpr uint32_t IXP12X0_PCI_IO_SIZE = 0x00100000;
inline constexpr uint32_t IXP12X0_PCI_TYPE0_HWBASE = 0x53000000;
inline constexpr uint32_t IXP12X0_PCI_TYPE0_VBASE = 0xF3000000;
inline constexpr uint32_t IXP12X0_PCI_TYPE1_HWBASE = 0x52000000;
inline constexpr uint32_t IXP12X0_PCI_TYPE1_VBASE = 0xF2000000;
inline constexpr uint32_t IXP12X0_PCI_CONF_SIZE = 0x01000000;
inline constexpr uint32_t IXP12X0_PCI_MEM_START = 0x60000000;
inline constexpr uint32_t IXP12X0_PCI_MEM_END = 0x7FFFFFFF;
inline constexpr uint32_t IXP12X0_PCI_IO_START = 0x00000000;
inline constexpr uint32_t IXP12X0_PCI_IO_END = 0x000FFFFF;

// The system interrupt status (offset in the core block); the sources
// the dispatcher serves.
inline constexpr uint32_t IXPREG_IRQ_STATUS = 0x1400;
inline constexpr uint32_t IXP12X0_INTR_MASK = 0x800001F8;
inline constexpr uint32_t IXP12X0_CLOCK_CONFIG = 0x0C00;

// The UART (offsets in the core block).
inline constexpr uint32_t IXPCOM_UART_HWBASE = IXP12X0_SYS_HWBASE;
inline constexpr uint32_t IXPCOM_UART_VBASE = IXP12X0_SYS_VBASE;
inline constexpr uint32_t IXPCOM_UART_SIZE = 0x4000;
inline constexpr uint32_t IXPCOM_SR = 0x3400;
inline constexpr uint32_t IXPCOM_CR = 0x3800;
inline constexpr uint32_t IXPCOM_DR = 0x3C00;
inline constexpr uint32_t SR_BRK = 0x02;
inline constexpr uint32_t SR_TXR = 0x04;
inline constexpr uint32_t SR_RXR = 0x10;
inline constexpr uint32_t SR_TXE = 0x20;
inline constexpr uint32_t CR_BRK = 0x01;
inline constexpr uint32_t CR_PE = 0x02;
inline constexpr uint32_t CR_OES = 0x04;
inline constexpr uint32_t CR_SBS = 0x08;
inline constexpr uint32_t CR_DSS = 0x60;
inline constexpr uint32_t CR_UE = 0x80;
inline constexpr uint32_t CR_RIE = 0x10;
inline constexpr uint32_t CR_XIE = 0x100;
inline constexpr uint32_t CR_BRD_SHIFT = 16;
inline constexpr uint32_t CR_BRD_MASK = 0x03FF0000;
inline constexpr uint32_t DR_BRK = 0x200;
inline constexpr uint32_t IXPCOM_FREQ = 230400;

// The PCI unit's registers.
inline constexpr uint32_t IXPPCI_CMD_STAT = 0x004;
inline constexpr uint32_t IXPPCI_BAR0 = 0x010;
inline constexpr uint32_t IXPPCI_BAR1 = 0x014;
inline constexpr uint32_t IXPPCI_BAR2 = 0x018;
inline constexpr uint32_t IXPPCI_LATENCY = 0x034;
inline constexpr uint32_t IXPPCI_RESET = 0x07C;
inline constexpr uint32_t IXPPCI_XBAR_SIZE = 0x0F8;
inline constexpr uint32_t IXPPCI_DBELL_MASK = 0x100;
inline constexpr uint32_t IXPPCI_SA_CONTROL = 0x13C;
inline constexpr uint32_t IXPPCI_ADDR_EXT = 0x140;
inline constexpr uint32_t IXPPCI_DRAM_XLATE = 0x150;
inline constexpr uint32_t IXPPCI_DRAM_RANGE = 0x154;
inline constexpr uint32_t IXPPCI_IRQ_STATUS = 0x180;
inline constexpr uint32_t IXPPCI_IRQ_ENABLE_SET = 0x188;
inline constexpr uint32_t IXPPCI_IRQ_ENABLE_CLEAR = 0x18C;
inline constexpr uint32_t IXPPCI_TIMER = 0x300;
inline constexpr uint32_t IXPPCI_TIMER_SIZE = 0x10;
inline constexpr uint32_t IXP12X0_RESET_VALUE = 0xE007803F;

// The interval timer (offsets from its own address).
inline constexpr uint32_t IXPCLK_LOAD = 0x00;
inline constexpr uint32_t IXPCLK_VALUE = 0x04;
inline constexpr uint32_t IXPCLK_CONTROL = 0x08;
inline constexpr uint32_t IXPCLK_CLEAR = 0x0C;
inline constexpr uint32_t IXPCLK_STOP = 0x40;
inline constexpr uint32_t IXPCLK_RUN = 0xC0;
inline constexpr uint32_t IXPCLK_VALUE_MASK = 0x00FFFFFF;
	// The clock configuration register from the timer's address.
inline constexpr uint32_t IXPCLK_CCF_OFFSET = 0x4E000900;

// Interrupt sources: 0-31 the core's, 32-63 the PCI unit's.
enum : int {
	NIRQ = 64,
	IXP12X0_INTR_UART = 8,
	IXP12X0_INTR_TIMER1 = 32 + 4,
	IXP12X0_INTR_PCI = 32 + 18,
};

#endif

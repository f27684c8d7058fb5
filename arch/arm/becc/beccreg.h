#ifndef _ARM_BECC_BECCREG_H_
#define _ARM_BECC_BECCREG_H_

// The ADI Big Endian Companion Chip's registers, by offset from its base,
// and its own PCI configuration registers, by offset from 0x800 of the
// configuration window.

#include "sys/types.h"

enum : uint32_t {
	BECC_PSISR = 0x000,	// PCI error status
	BECC_PSISR_ERRMASK = 0xF0210,
	BECC_PSBAR0 = 0x010,	// inbound windows' local address bits
	BECC_PSBAR1 = 0x018,
	BECC_PSBAR2 = 0x020,
	BECC_PSBAR_MASK = 0x06000000,
	BECC_PMISR = 0x100,	// second error status
	BECC_PMISR_ERRMASK = 0xF000D,
	BECC_POMR1 = 0x110,	// outbound memory windows' PCI bases
	BECC_POMR2 = 0x114,
	BECC_POMR3 = 0x130,
	BECC_POIR = 0x118,	// outbound I/O window's PCI base
	BECC_POCR = 0x120,	// configuration cycle type: 0 or 1
	BECC_TSCRA = 0x300,	// timer A control
	BECC_TPRA = 0x304,	// timer A preload
	BECC_TCVRA = 0x308,	// timer A current count, counting down
	BECC_TSCRB = 0x320,	// timer B control
	BECC_ICSR = 0x400,	// interrupt pending
	BECC_ICMR = 0x404,	// interrupt mask: 1 masked
	BECC_ICSTR = 0x408,	// steering: 0 to IRQ
	BECC_REG_SIZE = 0x100000,
};

enum : uint32_t {
	TSCRx_TE = 0x001,	// run
	TSCRx_CM = 0x002,	// periodic
	TSCRx_TIF = 0x200,	// stop and clear; written while running, the acknowledge
};

// The sources the mask register has.
inline constexpr uint32_t ICU_VALID_MASK = 0x7F790F87u;

enum : int {
	ICU_SOFT = 0,
	ICU_TIMERA = 1,
	ICU_TIMERB = 2,
	ICU_PCI_INTA = 26,
	ICU_PCI_INTB = 27,
	ICU_PCI_INTC = 28,
	ICU_PCI_INTD = 29,
	ICU_PUSHBUTTON = 30,
	BECC_NIRQ = 32,
};

// The chip's own PCI configuration registers.
enum : uint32_t {
	BECC_PCICORE = 0x800,
	BECC_PCI_CSR = 0x04,
	BECC_PCI_REV = 0x08,
	BECC_PCI_BAR0 = 0x10,
	BECC_PCI_BAR1 = 0x14,
	BECC_PCI_BAR2 = 0x18,
	BECC_PCI_STATUS_ERRMASK = 0xF9000000u,
};

// The windows, each 32 MiB on the PCI side but I/O's 64 KiB.
inline constexpr uint32_t BECC_PCI_MEM_SIZE = 0x02000000u;
inline constexpr uint32_t BECC_PCI_IO_SIZE = 0x00010000u;
inline constexpr uint32_t BECC_TIMER_HZ = 33300000;

#endif

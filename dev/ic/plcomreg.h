#ifndef _DEV_IC_PLCOMREG_H_
#define _DEV_IC_PLCOMREG_H_

// The PrimeCell UARTs' registers: the PL010's and the PL011's.

#include "sys/types.h"

enum : int { PLCOM_TYPE_PL010 = 0, PLCOM_TYPE_PL011 = 1 };
// Port access flags.
enum : int { PLC_FLAG_32BIT_ACCESS = 0x02 };

enum : uint32_t {
	plcom_dr = 0x00,
	plcom_rsr = 0x04,	// status read, error clear write
	plcom_fr = 0x18,
	// PL010.
	plcom_lcr = 0x08,
	plcom_dlbh = 0x0c,
	plcom_dlbl = 0x10,
	plcom_cr = 0x14,
	plcom_iir = 0x1c,
	// PL011.
	pl011com_ibrd = 0x24,
	pl011com_fbrd = 0x28,
	pl011com_lcrh = 0x2c,
	pl011com_cr = 0x30,
	pl011com_ifls = 0x34,
	pl011com_imsc = 0x38,
	pl011com_mis = 0x40,
	pl011com_icr = 0x44,
};

// Receive status (and the error bits of a PL011 data read, shifted down).
enum : uint32_t { RSR_FE = 0x1, RSR_PE = 0x2, RSR_BE = 0x4, RSR_OE = 0x8 };
// Flags.
enum : uint32_t {
	PL01X_FR_CTS = 0x01, PL01X_FR_DSR = 0x02, PL01X_FR_DCD = 0x04, PL01X_FR_BUSY = 0x08,
	PL01X_FR_RXFE = 0x10, PL01X_FR_TXFF = 0x20, PL01X_FR_RXFF = 0x40, PL01X_FR_TXFE = 0x80,
};
// Line control.
enum : uint32_t {
	PL01X_LCR_BRK = 0x01, PL01X_LCR_PEN = 0x02, PL01X_LCR_EPS = 0x04, PL01X_LCR_STP2 = 0x08,
	PL01X_LCR_FEN = 0x10, PL01X_LCR_5BITS = 0x00, PL01X_LCR_6BITS = 0x20,
	PL01X_LCR_7BITS = 0x40, PL01X_LCR_8BITS = 0x60,
};
// PL010 control.
enum : uint32_t {
	PL010_CR_UARTEN = 0x01, PL010_CR_MSIE = 0x08, PL010_CR_RIE = 0x10, PL010_CR_TIE = 0x20,
	PL010_CR_RTIE = 0x40,
	PL010_IIR_MS = 0x1, PL010_IIR_RX = 0x2, PL010_IIR_TX = 0x4, PL010_IIR_RT = 0x8,
};
// PL011 control and interrupts.
enum : uint32_t {
	PL011_CR_UARTEN = 0x001, PL011_CR_TXE = 0x100, PL011_CR_RXE = 0x200,
	PL011_CR_DTR = 0x400, PL011_CR_RTS = 0x800,
	PL011_INT_RIRM = 0x01, PL011_INT_CTSRM = 0x02, PL011_INT_DCDRM = 0x04,
	PL011_INT_DSRRM = 0x08, PL011_INT_RX = 0x10, PL011_INT_TX = 0x20, PL011_INT_RT = 0x40,
	PL011_INT_OE = 0x400,
	PL011_INT_MSMASK = 0x0f,
};
// The driver's modem-control bits.
enum : uint8_t { PL01X_MCR_DTR = 0x1, PL01X_MCR_RTS = 0x2 };

inline constexpr int PL010_FIFOLEN = 16;
inline constexpr int PL011_FIFOLEN = 16;

#endif

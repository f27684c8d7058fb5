#ifndef _DEV_IC_COMREG_H_
#define _DEV_IC_COMREG_H_

// The 16550 register model: register numbers of the driver's register map,
// and the bits of each register.

#include "sys/types.h"

// Indexes into a port's register map (com_regs.cr_map).
enum : int {
	COM_REG_RXDATA = 0,
	COM_REG_TXDATA = 1,
	COM_REG_DLBL = 2,
	COM_REG_DLBH = 3,
	COM_REG_IER = 4,
	COM_REG_IIR = 5,
	COM_REG_FIFO = 6,
	COM_REG_EFR = 7,
	COM_REG_LCR = 8,
	COM_REG_MCR = 9,
	COM_REG_LSR = 10,
	COM_REG_MSR = 11,
	COM_REG_NMAP = 16,
};

// The standard map: register offsets of a 16550 at a one-byte stride.
inline constexpr bus_size_t com_std_map[COM_REG_NMAP] = {
	0, 0, 0, 1, 1, 2, 2, 2, 3, 4, 5, 6, 0, 0, 0, 0,
};
inline constexpr int COM_NPORTS = 8;

// Interrupt enable.
enum : uint8_t {
	IER_ERXRDY = 0x01,
	IER_ETXRDY = 0x02,
	IER_ERLS = 0x04,
	IER_EMSC = 0x08,
	IER_ERXTOUT = 0x10,	// types whose IER has a receive time-out enable
	IER_EUART = 0x40,	// unit enable of the type-2 UARTs
};

// Interrupt identification.
enum : uint8_t {
	IIR_NOPEND = 0x01,
	IIR_IMASK = 0x0f,
	IIR_MLSC = 0x00,
	IIR_TXRDY = 0x02,
	IIR_RXRDY = 0x04,
	IIR_RLS = 0x06,
	IIR_RXTOUT = 0x0c,
	IIR_FIFO_MASK = 0xc0,
};

// FIFO control.
enum : uint8_t {
	FIFO_ENABLE = 0x01,
	FIFO_RCV_RST = 0x02,
	FIFO_XMT_RST = 0x04,
	FIFO_TRIGGER_1 = 0x00,
	FIFO_TRIGGER_4 = 0x40,
	FIFO_TRIGGER_8 = 0x80,
	FIFO_TRIGGER_14 = 0xc0,
};

// Line control.
enum : uint8_t {
	LCR_5BITS = 0x00,
	LCR_6BITS = 0x01,
	LCR_7BITS = 0x02,
	LCR_8BITS = 0x03,
	LCR_STOPB = 0x04,
	LCR_PENAB = 0x08,
	LCR_PEVEN = 0x18,
	LCR_SBREAK = 0x40,
	LCR_DLAB = 0x80,
	LCR_EERS = 0xbf,	// enhanced-register access
};

// Modem control.
enum : uint8_t {
	MCR_DTR = 0x01,
	MCR_RTS = 0x02,
	MCR_IENABLE = 0x08,
	MCR_LOOPBACK = 0x10,
};

// Line status.
enum : uint8_t {
	LSR_RXRDY = 0x01,
	LSR_OE = 0x02,
	LSR_PE = 0x04,
	LSR_FE = 0x08,
	LSR_BI = 0x10,
	LSR_TXRDY = 0x20,
	LSR_TSRE = 0x40,
	LSR_RCV_MASK = 0x1f,
};

// Modem status.
enum : uint8_t {
	MSR_DCTS = 0x01,
	MSR_DDSR = 0x02,
	MSR_TERI = 0x04,
	MSR_DDCD = 0x08,
	MSR_CTS = 0x10,
	MSR_DSR = 0x20,
	MSR_RI = 0x40,
	MSR_DCD = 0x80,
};

// Enhanced features (16650 and later).
enum : uint8_t {
	EFR_AUTORTS = 0x40,
	EFR_AUTOCTS = 0x80,
};

#endif

#ifndef _ARM_EP93XX_EPEREG_H_
#define _ARM_EP93XX_EPEREG_H_

// The EP93xx Ethernet MAC's registers and the layout of its four queues
// in the driver's one DMA page.

#include "sys/types.h"

enum : uint32_t {
	EPE_RXCTL = 0x00,		// receive control
	EPE_TXCTL = 0x04,		// transmit control
	EPE_TESTCTL = 0x08,		// test control
	EPE_MIICMD = 0x10,
	EPE_MIIDATA = 0x14,
	EPE_MIISTS = 0x18,
	EPE_SELFCTL = 0x20,
	EPE_INTEN = 0x24,
	EPE_INTSTSC = 0x2C,		// interrupt status, read to clear
	EPE_AFP = 0x4C,			// address filter pointer
	EPE_INDAD = 0x50,		// individual address / hash window
	EPE_GIINTMSK = 0x64,		// global interrupt enable
	EPE_TXCOLLCNT = 0x70,
	EPE_RXMISSCNT = 0x74,
	EPE_BMCTL = 0x80,		// bus-master control
	EPE_BMSTS = 0x84,
	EPE_RXDQBADD = 0x90, EPE_RXDQBLEN = 0x94, EPE_RXDCURADD = 0x98, EPE_RXDENQ = 0x9C,
	EPE_RXSTSQBADD = 0xA0, EPE_RXSTSQBLEN = 0xA4, EPE_RXSTSQCURADD = 0xA8, EPE_RXSTSENQ = 0xAC,
	EPE_TXDQBADD = 0xB0, EPE_TXDQBLEN = 0xB4, EPE_TXDQCURADD = 0xB8, EPE_TXDENQ = 0xBC,
	EPE_TXSTSQBADD = 0xC0, EPE_TXSTSQBLEN = 0xC4, EPE_TXSTSQCURADD = 0xC8,
	EPE_RXBUFTHRSHLD = 0xD0, EPE_TXBUFTHRSHLD = 0xD4,
	EPE_RXSTSTHRSHLD = 0xD8, EPE_TXSTSTHRSHLD = 0xDC,
	EPE_RXDTHRSHLD = 0xE0, EPE_TXDTHRSHLD = 0xE4,
	EPE_MAXFRMLEN = 0xE8,
	EPE_SIZE = 0x10000,
};

enum : uint32_t {
	RXCTL_IA0 = 0x1, RXCTL_IA2 = 0x4, RXCTL_IA3 = 0x8, RXCTL_MA = 0x200, RXCTL_BA = 0x400,
	RXCTL_PA = 0x800, RXCTL_SRXON = 0x10000,
	RXCTL_INIT = 0x12401,
	RXCTL_FILTERS = 0xA0C,		// the bits the filter set-up chooses
	TESTCTL_MFDX = 0x40,
	MIICMD_READ = 0x8000, MIICMD_WRITE = 0x4000,
	MIISTS_BUSY = 0x1,
	SELFCTL_RESET = 0x1, SELFCTL_PSPRS = 0x100,
	INT_RXSQ = 0x4, INT_TXSQ = 0x2000000,
	GIINT_ON = 0x8000,
	BMCTL_ON = 0x101,
	BMSTS_RXACT = 0x80,
	AFP_IA0 = 0, AFP_IA2 = 2, AFP_IA3 = 3, AFP_HASH = 7,
};

// The queues: sizes, places in the page and entry bits.
enum : uint32_t {
	EPE_NTXDESC = 16, EPE_NRXDESC = 64,
	EPE_TXDQ_OFF = 0x000, EPE_TXSQ_OFF = 0x080, EPE_RXDQ_OFF = 0x0C0, EPE_RXSQ_OFF = 0x2C0,
	EPE_DMA_SIZE = 4096,
	EPE_RXBUF = 2048,
	TXD_EOF = 0x80000000u,
	TXS_TXWE = 0x40000000u,		// sent without error
	RXS_GOOD_MASK = 0xF0000000u, RXS_GOOD = 0xD0000000u,
	EPE_INDEX_MASK = 0x7FFF,
};

struct epe_txdesc {
	uint32_t	addr;
	uint32_t	ctl;		// length, index << 16, end of frame
};
struct epe_rxdesc {
	uint32_t	addr;
	uint32_t	ctl;		// buffer length, index << 16
};
struct epe_rxstat {
	uint32_t	status;
	uint32_t	ctl;		// frame length, index << 16
};

static_assert(sizeof(struct epe_txdesc) == 8 && sizeof(struct epe_rxdesc) == 8 &&
	sizeof(struct epe_rxstat) == 8, "the MAC's queue entries");
static_assert(EPE_TXDQ_OFF + EPE_NTXDESC * 8 == EPE_TXSQ_OFF &&
	EPE_TXSQ_OFF + EPE_NTXDESC * 4 == EPE_RXDQ_OFF &&
	EPE_RXDQ_OFF + EPE_NRXDESC * 8 == EPE_RXSQ_OFF &&
	EPE_RXSQ_OFF + EPE_NRXDESC * 8 <= EPE_DMA_SIZE, "the queues share one page");

#endif

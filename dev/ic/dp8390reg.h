#ifndef _DEV_IC_DP8390REG_H_
#define _DEV_IC_DP8390REG_H_

// The DP8390 Ethernet core's registers (numbers, through the front end's
// offset table) and bits.

enum : int {
	ED_P0_CR = 0,
	ED_P0_PSTART = 1, ED_P0_PSTOP = 2, ED_P0_BNRY = 3,
	ED_P0_TPSR = 4, ED_P0_TSR = 4, ED_P0_TBCR0 = 5, ED_P0_NCR = 5, ED_P0_TBCR1 = 6,
	ED_P0_ISR = 7, ED_P0_RSAR0 = 8, ED_P0_RSAR1 = 9, ED_P0_RBCR0 = 10, ED_P0_RBCR1 = 11,
	ED_P0_RCR = 12, ED_P0_RSR = 12, ED_P0_TCR = 13, ED_P0_CNTR0 = 13, ED_P0_DCR = 14,
	ED_P0_CNTR1 = 14, ED_P0_IMR = 15, ED_P0_CNTR2 = 15,
	ED_P1_PAR0 = 1, ED_P1_CURR = 7, ED_P1_MAR0 = 8,
};

enum : uint8_t {
	ED_CR_STP = 0x01, ED_CR_STA = 0x02, ED_CR_TXP = 0x04, ED_CR_RD0 = 0x08, ED_CR_RD1 = 0x10,
	ED_CR_RD2 = 0x20, ED_CR_PAGE_0 = 0x00, ED_CR_PAGE_1 = 0x40, ED_CR_PAGE_2 = 0x80,
	ED_CR_PAGE_3 = 0xC0,
	ED_ISR_PRX = 0x01, ED_ISR_PTX = 0x02, ED_ISR_RXE = 0x04, ED_ISR_TXE = 0x08,
	ED_ISR_OVW = 0x10, ED_ISR_CNT = 0x20, ED_ISR_RDC = 0x40, ED_ISR_RST = 0x80,
	ED_IMR_ALL = 0x1F,
	ED_TSR_ABT = 0x08,
	ED_RCR_SEP = 0x01, ED_RCR_AR = 0x02, ED_RCR_AB = 0x04, ED_RCR_AM = 0x08,
	ED_RCR_PRO = 0x10, ED_RCR_MON = 0x20,
	ED_TCR_LB0 = 0x02,
	ED_DCR_WTS = 0x01, ED_DCR_LS = 0x08, ED_DCR_FT1 = 0x40,
};

// The chip's header before every received frame.
struct dp8390_ring {
	uint8_t	rsr;		// receive status
	uint8_t	next_packet;	// page of the next frame
	uint16_t count;		// bytes, header included, low byte first
};
static_assert(sizeof(struct dp8390_ring) == 4);

enum : int {
	ED_PAGE_SIZE = 256,
	ED_TXBUF_SIZE = 6,	// pages per transmit buffer
	ED_MAX_TXBUF = 3,
};

#endif

#ifndef _DEV_IC_MB86960REG_H_
#define _DEV_IC_MB86960REG_H_

// The MB86960/MB86965 register window: 32 byte ports; offsets 8-15 are
// banked by DLCR7 bits 2-3 (station address, multicast hash, buffer
// ports).

#include "sys/types.h"

enum : uint8_t {
	FE_DLCR0 = 0,	// transmit status
	FE_DLCR1 = 1,	// receive status
	FE_DLCR2 = 2,	// transmit interrupt mask
	FE_DLCR3 = 3,	// receive interrupt mask
	FE_DLCR4 = 4,	// transmit mode
	FE_DLCR5 = 5,	// receive mode
	FE_DLCR6 = 6,	// control 1
	FE_DLCR7 = 7,	// control 2
	// Bank 0.
	FE_DLCR8 = 8,	// station address, 6 bytes
	// Bank 1.
	FE_MAR8 = 8,	// multicast hash, 8 bytes
	// Bank 2.
	FE_BMPR8 = 8,	// buffer data port
	FE_BMPR10 = 10,	// transmit start / frames left
	FE_BMPR11 = 11,	// 16-collision control
	FE_BMPR12 = 12,
	FE_BMPR13 = 13,
	FE_BMPR14 = 14,	// receive control
	FE_BMPR15 = 15,
	// Unbanked, the MB86965's serial EEPROM.
	FE_BMPR16 = 16,
	FE_BMPR17 = 17,
	FE_BMPR19 = 19,
};

enum : uint8_t {
	FE_D0_TXDONE = 0x80,
	FE_D0_COLLID = 0x04,
	FE_D0_COLL16 = 0x02,

	FE_D1_PKTRDY = 0x80,
	FE_D1_ERRMASK = 0x0F,

	FE_D2_IMASK = 0x82,
	FE_D3_IMASK = 0x8F,

	FE_D4_COL_SHIFT = 4,

	FE_D5_AFM_MASK = 0x03,
	FE_D5_AFM_NORMAL = 0x02,	// station, broadcast and hash
	FE_D5_AFM_PROMISC = 0x03,
	FE_D5_BUFEMP = 0x40,

	FE_D6_DLC_DISABLE = 0x80,
	FE_D6_SBW_MASK = 0x40,		// slow buffer memory when clear
	FE_D6_TXBSIZ_MASK = 0x0C,
	FE_D6_TXBSIZ_1x2KB = 0x04,
	FE_D6_TXBSIZ_2x4KB = 0x08,
	FE_D6_TXBSIZ_2x8KB = 0x0C,

	FE_D7_BANK_DLCR = 0x00,
	FE_D7_BANK_MAR = 0x04,
	FE_D7_BANK_BMPR = 0x08,
	FE_D7_POWER_UP = 0x20,

	FE_B10_START = 0x80,
	FE_B10_CNT_MASK = 0x7F,

	FE_B11_CTRL_SKIP = 0x02,	// with 0x01: skip the frame, continue
	FE_B14_SKIP = 0x05,
	FE_B14_FILTER = 0x01,

	FE_B16_SELECT = 0x20,
	FE_B16_CLOCK = 0x40,
	FE_B17_DATA = 0x80,
};

// Received frame status, the low byte of the word before the length.
enum : uint8_t { FE_RXSTAT_GOODPKT = 0x20 };

#endif

#ifndef _DEV_IC_RTL81X9REG_H_
#define _DEV_IC_RTL81X9REG_H_

// The Realtek 8129/8139 register window and its bits, as the core uses
// them; the 8169 family shares the filter and EEPROM registers.

#include "sys/types.h"

enum : uint32_t {
	RTK_IDR0 = 0x00,		// station address, 6 bytes
	RTK_MAR0 = 0x08,		// multicast hash, bits 0-31
	RTK_MAR4 = 0x0c,		// bits 32-63
	RTK_TXSTAT0 = 0x10,		// transmit status of slot 0 (+ 4 per slot)
	RTK_TXADDR0 = 0x20,		// transmit buffer address of slot 0
	RTK_RXADDR = 0x30,
	RTK_COMMAND = 0x37,
	RTK_CURRXADDR = 0x38,		// the driver's read position minus 16
	RTK_CURRXBUF = 0x3a,		// the chip's write position
	RTK_IMR = 0x3c,
	RTK_ISR = 0x3e,
	RTK_TXCFG = 0x40,
	RTK_RXCFG = 0x44,
	RTK_MISSEDPKT = 0x4c,
	RTK_EECMD = 0x50,
	RTK_CFG1 = 0x52,
	RTK_MEDIASTAT = 0x58,
	RTK_MII = 0x5a,			// the 8129's bit-banged MII lines
	RTK_BMCR = 0x62,		// the 8139's internal PHY: 0, 1, 4, 5, 6
	RTK_BMSR = 0x64,
	RTK_ANAR = 0x66,
	RTK_LPAR = 0x68,
	RTK_ANER = 0x6a,
};

enum : uint8_t {
	RTK_CMD_EMPTY_RXBUF = 0x01,
	RTK_CMD_TX_ENB = 0x04,
	RTK_CMD_RX_ENB = 0x08,
	RTK_CMD_RESET = 0x10,
};

enum : uint16_t {
	RTK_ISR_RX_OK = 0x0001,
	RTK_ISR_RX_ERR = 0x0002,
	RTK_ISR_TX_OK = 0x0004,
	RTK_ISR_TX_ERR = 0x0008,
	RTK_ISR_SYSTEM_ERR = 0x8000,
	RTK_INTRS = 0xc07f,
};

enum : uint32_t {
	RTK_TXSTAT_LENMASK = 0x00001fff,
	RTK_TXSTAT_THRESH_MASK = 0x003f0000,
	RTK_TXSTAT_TX_UNDERRUN = 0x00004000,
	RTK_TXSTAT_TX_OK = 0x00008000,
	RTK_TXSTAT_COLLCNT = 0x0f000000,
	RTK_TXSTAT_OUTOFWIN = 0x20000000,
	RTK_TXSTAT_TXABRT = 0x40000000,
	RTK_TXCFG_CONFIG = 0x03000400,
};

enum : uint32_t {
	RTK_RXCFG_RX_ALLPHYS = 0x01,
	RTK_RXCFG_RX_INDIV = 0x02,
	RTK_RXCFG_RX_MULTI = 0x04,
	RTK_RXCFG_RX_BROAD = 0x08,
	RTK_RXCFG_CONFIG = 0x9c00,
};

enum : uint16_t { RTK_RXSTAT_RXOK = 0x0001, RTK_RXSTAT_UNFINISHED = 0xfff0 };

enum : uint8_t {
	RTK_EE_DATAOUT = 0x01,
	RTK_EE_DATAIN = 0x02,
	RTK_EE_CLK = 0x04,
	RTK_EE_SEL = 0x08,
	RTK_EEMODE_PROGRAM = 0x80,
	RTK_EECMD_READ = 6,		// the start bit and the read opcode
};

enum : uint8_t {
	RTK_MII_DIR = 0x80,
	RTK_MII_DATAOUT = 0x04,
	RTK_MII_DATAIN = 0x02,
	RTK_MII_CLK = 0x01,
};

// The EEPROM: word 0 names the 8-bit-address parts; 7-9 the station
// address, low byte first.
enum : int {
	RTK_EEADDR_LEN0 = 6,
	RTK_EEADDR_LEN1 = 8,
	RTK_EE_ID = 0,
	RTK_EE_EADDR = 7,
};
enum : uint16_t { RTK_EE_ID_8129 = 0x8129 };

enum : int {
	RTK_RXBUFLEN = 65536,
	RTK_RXBUF_ALLOC = RTK_RXBUFLEN + 16,
	RTK_TX_LIST_CNT = 4,
	RTK_TXBUF_LEN = 2048,
	RTK_ETHER_MIN = 60,		// the shortest frame without its CRC
	RTK_RXLEN_MIN = 64,
	RTK_RXLEN_MAX = 2046,		// longest header length the ring takes
	RTK_TXTHRESH_START = 8,
	RTK_TXTHRESH_STEP = 2,
	RTK_TXTHRESH_MAX = 48,
	RTK_PHY_INTERNAL = 7,		// the only address the 8139's PHY answers
};

#endif

#ifndef _DEV_IC_ELINKXLREG_H_
#define _DEV_IC_ELINKXLREG_H_

// The 3Com EtherLink XL's registers, commands, status bits and the
// upload and download descriptors it walks in host memory.

#include "sys/types.h"
#include "sys/cdefs.h"

// Window-independent registers.
enum : uint32_t {
	ELINK_COMMAND = 0x0e,		// command (write), status (read)
	ELINK_STATUS = 0x0e,
	ELINK_TXSTATUS = 0x1a,
	ELINK_DMACTRL = 0x20,
	ELINK_DNLISTPTR = 0x24,
	ELINK_DNPOLL = 0x2f,
	ELINK_UPPKTSTATUS = 0x30,
	ELINK_UPLISTPTR = 0x38,
};

// Windowed registers.
enum : uint32_t {
	ELINK_W0_EEPROM_COMMAND = 0x0a,
	ELINK_W0_EEPROM_DATA = 0x0c,
	ELINK_W0_MISC = 0x00,
	ELINK_W2_ADDR = 0x00,
	ELINK_W2_MASK = 0x06,
	ELINK_W2_RESET_OPTIONS = 0x0c,
	ELINK_W3_INTERNAL_CONFIG = 0x00,
	ELINK_W3_INTERNAL_CONFIG_HI = 0x02,
	ELINK_W3_MAC_CONTROL = 0x06,
	ELINK_W3_MEDIA_OPTIONS = 0x08,
	ELINK_W4_PHYSMGMT = 0x08,
	ELINK_W4_MEDIA_STATUS = 0x0a,
	ELINK_W4_BADSSD = 0x0c,
};

constexpr uint16_t
ELINK_CMD(unsigned op, unsigned arg)
{
	return (uint16_t)(op << 11 | arg);
}

enum : uint16_t {
	GLOBAL_RESET = ELINK_CMD(0, 0),
	WINDOW_SELECT = ELINK_CMD(1, 0),
	START_TRANSCEIVER = ELINK_CMD(2, 0),
	RX_DISABLE = ELINK_CMD(3, 0),
	RX_ENABLE = ELINK_CMD(4, 0),
	RX_RESET = ELINK_CMD(5, 0),
	ELINK_UPUNSTALL = ELINK_CMD(6, 1),
	ELINK_DNSTALL = ELINK_CMD(6, 2),
	ELINK_DNUNSTALL = ELINK_CMD(6, 3),
	TX_ENABLE = ELINK_CMD(9, 0),
	TX_DISABLE = ELINK_CMD(10, 0),
	TX_RESET = ELINK_CMD(11, 0),
	ACK_INTR = ELINK_CMD(13, 0),
	SET_INTR_MASK = ELINK_CMD(14, 0),
	SET_RD_0_MASK = ELINK_CMD(15, 0),
	SET_RX_FILTER = ELINK_CMD(16, 0),
	SET_RX_EARLY_THRESH = ELINK_CMD(17, 0),
	SET_TX_START_THRESH = ELINK_CMD(19, 0),
	STATS_ENABLE = ELINK_CMD(21, 0),
	STOP_TRANSCEIVER = ELINK_CMD(23, 0),
	ELINK_TXRECLTHRESH = ELINK_CMD(24, 0),
	ELINK_CLEARHASHFILBIT = ELINK_CMD(25, 0),
	ELINK_SETHASHFILBIT = ELINK_CMD(25, 0x400),
};

enum : uint16_t {
	FIL_INDIVIDUAL = 0x01,
	FIL_MULTICAST = 0x02,
	FIL_BRDCST = 0x04,
	FIL_PROMISC = 0x08,
	FIL_MULTIHASH = 0x10,
};

// Status and interrupt bits.
enum : uint16_t {
	INTR_LATCH = 0x0001,
	ADAPTER_FAILURE = 0x0002,
	TX_COMPLETE = 0x0004,
	STATS_UPDATE = 0x0080,
	DN_COMPLETE = 0x0200,
	UP_COMPLETE = 0x0400,
	COMMAND_IN_PROGRESS = 0x1000,
	ELINK_WATCHED_INTERRUPTS = 0x0686,
};

// The transmit status entry as the 16-bit read gives it.
enum : uint16_t {
	TXS_RECLAIM = 0x0200,
	TXS_MAX_COLLISION = 0x0800,
	TXS_UNDERRUN = 0x1000,
	TXS_JABBER = 0x2000,
	TXS_COMPLETE = 0x8000,
};

enum : uint32_t {
	ELINK_DMAC_DNINPROG = 0x80,
	ELINK_DMAC_DEFAULT = 0x20,
	ELINK_UPS_STALLED = 0x2000,
};

enum : uint16_t {
	EEPROM_BUSY = 0x8000,
	READ_EEPROM = 0x0080,
	READ_EEPROM8 = 0x0200,
	EEPROM_OEM_ADDR0 = 10,
};

// Window 3 media options and the transceiver select of the internal
// configuration.
enum : uint16_t {
	ELINK_MEDIACAP_100BASET4 = 0x01,
	ELINK_MEDIACAP_100BASETX = 0x02,
	ELINK_MEDIACAP_100BASEFX = 0x04,
	ELINK_MEDIACAP_10BASET = 0x08,
	ELINK_MEDIACAP_10BASE2 = 0x10,
	ELINK_MEDIACAP_10BASE5 = 0x20,
	ELINK_MEDIACAP_MII = 0x40,
	ELINK_MEDIACAP_10BASEFL = 0x80,
};
enum : uint32_t {
	CONFIG_XCVR_SEL = 0x00f00000,
	CONFIG_XCVR_SEL_SHIFT = 20,
	CONFIG_MEDIAMASK = 0x00700000,
	ELINKMEDIA_10BASE_T = 0,
	ELINKMEDIA_AUI = 1,
	ELINKMEDIA_10BASE_2 = 3,
	ELINKMEDIA_100BASE_TX = 4,
	ELINKMEDIA_100BASE_FX = 5,
	ELINKMEDIA_MII = 6,
	ELINKMEDIA_100BASE_T4 = 7,
	ELINKMEDIA_AUTO = 8,
};
enum : uint16_t {
	MAC_CONTROL_FDX = 0x20,
	MEDIA_STATUS_LINKBEAT = 0x0800,
	ENABLE_UTP = 0x00c0,
	SQE_ENABLE = 0x0008,
	LINKBEAT_ENABLE = 0x0080,
};

// Window 4's management bits.
enum : uint16_t { ELINK_PHY_CLK = 0x01, ELINK_PHY_DATA = 0x02, ELINK_PHY_DIR = 0x04 };

// The upload descriptor.
struct ex_upd {
	uint32_t	upd_nextptr;
	uint32_t	upd_pktstatus;
	uint32_t	upd_frags_addr;
	uint32_t	upd_frags_len;
} __packed;
static_assert(sizeof(struct ex_upd) == 16);

enum : uint32_t {
	EX_UPD_PKTLENMASK = 0x1fff,
	EX_UPD_COMPLETE = 0x00008000,
	EX_UPD_ERR = 0x001f4000,
	EX_UPD_ERR_VLAN = 0x000f0000,
	EX_UPD_IPCHECKED = 0x20000000,
	EX_UPD_IPCKSUMERR = 0x02000000,
	EX_UPD_TCPCHECKED = 0x40000000,
	EX_UPD_TCPCKSUMERR = 0x04000000,
	EX_UPD_UDPCHECKED = 0x80000000,
	EX_UPD_UDPCKSUMERR = 0x08000000,
	EX_FR_LAST = 0x80000000,
	EX_FR_LENMASK = 0x1fff,
};

constexpr int EX_NDPDFRAGS = 32;

// The download descriptor.
struct ex_dpd {
	uint32_t	dpd_nextptr;
	uint32_t	dpd_fsh;
	struct {
		uint32_t fr_addr;
		uint32_t fr_len;
	} dpd_frags[EX_NDPDFRAGS];
} __packed;
static_assert(sizeof(struct ex_dpd) == 264);
static_assert(offsetof(struct ex_dpd, dpd_frags) == 8);

enum : uint32_t {
	EX_DPD_DNIND = 0x80000000,
	EX_DPD_IPCKSUM = 0x02000000,
	EX_DPD_TCPCKSUM = 0x04000000,
	EX_DPD_UDPCKSUM = 0x08000000,
};

#endif

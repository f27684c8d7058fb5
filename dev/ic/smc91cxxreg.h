#ifndef _DEV_IC_SMC91CXXREG_H_
#define _DEV_IC_SMC91CXXREG_H_

// The SMC91C9x/91C1xx register window: sixteen bytes in four banks, the
// bank chosen by writing its number at BANK_SELECT_REG_W.

#include "sys/types.h"

enum : int { SMC_IOSIZE = 16 };

enum : int {
	BANK_SELECT_REG_W = 14,
	BSR_DETECT_MASK = 0xff00,
	BSR_DETECT_VALUE = 0x3300,
};

// Bank 0.
enum : int {
	TXMIT_CONTROL_REG_W = 0,
	EPH_STATUS_REG_W = 2,
	RECEIVE_CONTROL_REG_W = 4,
	COUNTER_REG_W = 6,
	MEMORY_INFO_REG_W = 8,
	MEMORY_CFG_REG_W = 10,
	RX_PHY_CONTROL_REG_W = 10,
};
enum : uint16_t {
	TCR_ENABLE = 0x0001,
	TCR_SWFDUP = 0x8000,
	RCR_SOFTRESET = 0x8000,
	RCR_PROMISC = 0x0002,
	RCR_ALLMULTI = 0x0004,
	RCR_ENABLE = 0x0100,
	RCR_STRIP_CRC = 0x0200,
	MCR_MEM_MULT_MASK = 0x0e00,
	RPC_DEFAULT = 0x0810,
};
enum : int { MCR_MEM_MULT_SHIFT = 9, ECR_SINGLE_COL_MASK = 0x000f,
	ECR_MULTI_COL_MASK = 0x00f0, ECR_MULTI_COL_SHIFT = 4 };

// Bank 1.
enum : int {
	CONFIG_REG_W = 0,
	BASE_ADDR_REG_W = 2,
	IAR_ADDR0_REG_W = 4,
	IAR_ADDR2_REG_W = 6,
	IAR_ADDR4_REG_W = 8,
	GENERAL_PURP_REG_W = 10,
	CONTROL_REG_W = 12,
};
enum : uint16_t {
	CR_AUI_SELECT = 0x0100,
	CR_MII_SELECT = 0x8000,
	CTR_AUTO_RELEASE = 0x0800,
	CTR_LE_ENABLE = 0x0080,
	CTR_CR_ENABLE = 0x0040,
	CTR_TE_ENABLE = 0x0020,
	CTR_DEFAULTS = 0x08e0,
};

// Bank 2.
enum : int {
	MMU_CMD_REG_W = 0,
	PACKET_NUM_REG_B = 2,
	ALLOC_RESULT_REG_B = 3,
	FIFO_PORTS_REG_W = 4,
	POINTER_REG_W = 6,
	DATA_REG_W = 8,
	DATA_REG_B = 8,
	INTR_STAT_REG_B = 12,
	INTR_ACK_REG_B = 12,
	INTR_MASK_REG_B = 13,
};
enum : uint16_t {
	MMUCR_BUSY = 0x0001,
	MMUCR_ALLOCATE = 0x0020,
	MMUCR_RESET = 0x0040,
	MMUCR_REMOVE = 0x0060,
	MMUCR_REMOVE_RELEASE = 0x0080,
	MMUCR_RELEASE = 0x00a0,
	MMUCR_ENQUEUE = 0x00c0,
	ARR_FAILED = 0x80,
	FIFO_REMPTY = 0x8000,
	FIFO_TEMPTY = 0x0080,
	FIFO_TX_MASK = 0x007f,
	PTR_RCV = 0x8000,
	PTR_AUTOINC = 0x4000,
	PTR_READ = 0x2000,
	PTR_ETEN = 0x1000,
};

// Interrupt status and mask bits.
enum : uint8_t {
	IM_RCV_INT = 0x01,
	IM_TX_INT = 0x02,
	IM_TX_EMPTY_INT = 0x04,
	IM_ALLOC_INT = 0x08,
	IM_RX_OVRN_INT = 0x10,
	IM_EPH_INT = 0x20,
	IM_ERCV_INT = 0x40,
	IM_MD_INT = 0x80,
};

// Bank 3.
enum : int {
	MULTICAST_REG_W = 0,
	MGMT_REG_W = 8,
	REVISION_REG_W = 10,
	ERCV_REG_W = 12,
};
enum : uint16_t {
	MR_MDO = 0x0001,
	MR_MDI = 0x0002,
	MR_MCLK = 0x0004,
	MR_MDOE = 0x0008,
};
enum : int { REVISION_CHIPID_SHIFT = 4, REVISION_CHIPID_MASK = 0x00f0,
	REVISION_REVISION_MASK = 0x000f };

// Chip identifiers.
enum : int {
	CHIP_9190 = 3,
	CHIP_9194 = 4,
	CHIP_9195 = 5,
	CHIP_91100 = 7,
	CHIP_91100FD = 8,
	CHIP_91C111 = 9,
};

// Receive frame status.
enum : uint16_t {
	RS_ALGNERR = 0x8000,
	RS_BRODCAST = 0x4000,
	RS_BADCRC = 0x2000,
	RS_ODDFRAME = 0x1000,
	RS_TOOLONG = 0x0800,
	RS_TOOSHORT = 0x0400,
	RS_MULTICAST = 0x0001,
	RS_ERRORS = RS_ALGNERR | RS_BADCRC | RS_TOOLONG | RS_TOOSHORT,
	RS_COUNT_MASK = 0x07ff,
};

// Transmit status in the packet's first word.
enum : uint16_t {
	EPHSR_TX_SUC = 0x0001,
	EPHSR_LATCOL = 0x0200,
};

// The packet's control byte: the frame has an odd last byte before it.
enum : uint8_t { CTLB_ODD = 0x20 };

// Bytes a packet adds to its frame: status, byte count, control word.
enum : int { SMC_PACKET_OVERHEAD = 6 };
// Received byte counts the core takes (frame and overhead, no CRC).
enum : int { SMC_RX_MIN_COUNT = 66, SMC_RX_MAX_COUNT = 1534 };

#endif

#ifndef _DEV_SDMMC_SDMMCREG_H_
#define _DEV_SDMMC_SDMMCREG_H_

// SD and MMC command indices, register bits and field extraction.

#include "sys/types.h"

enum : uint16_t {
	MMC_GO_IDLE_STATE = 0,
	MMC_SEND_OP_COND = 1,
	MMC_ALL_SEND_CID = 2,
	MMC_SET_RELATIVE_ADDR = 3,
	SD_IO_SEND_OP_COND = 5,
	MMC_SWITCH = 6,
	SD_APP_SET_BUS_WIDTH = 6,
	SD_SEND_SWITCH_FUNC = 6,
	MMC_SELECT_CARD = 7,
	SD_SEND_IF_COND = 8,
	MMC_SEND_EXT_CSD = 8,
	MMC_SEND_CSD = 9,
	MMC_SEND_CID = 10,
	MMC_STOP_TRANSMISSION = 12,
	MMC_SEND_STATUS = 13,
	MMC_SET_BLOCKLEN = 16,
	MMC_READ_BLOCK_SINGLE = 17,
	MMC_READ_BLOCK_MULTIPLE = 18,
	MMC_WRITE_BLOCK_SINGLE = 24,
	MMC_WRITE_BLOCK_MULTIPLE = 25,
	SD_APP_OP_COND = 41,
	SD_APP_SEND_SCR = 51,
	SD_IO_RW_DIRECT = 52,
	SD_IO_RW_EXTENDED = 53,
	MMC_APP_CMD = 55,
	MMC_READ_OCR = 58,
};

enum : uint32_t {
	MMC_OCR_MEM_READY = 1u << 31,
	MMC_OCR_HCS = 1u << 30,
	MMC_R1_APP_CMD = 0x20,
	MMC_R1_READY_FOR_DATA = 0x100,
	SDMMC_SECTOR_SIZE = 512,
};

// Bits hi..lo of a card register: bit n of the register is bit n - 8 of
// the response words (the CRC byte dropped).
inline uint32_t
sdmmc_bits(const uint32_t *r, unsigned hi, unsigned lo)
{
	uint32_t v = 0;
	for (unsigned b = hi + 1; b-- > lo;) {
		const unsigned n = b - 8;
		v = v << 1 | ((r[n / 32] >> (n % 32)) & 1);
	}
	return v;
}

// SDIO: the I/O OCR, the direct (CMD52) and extended (CMD53) command
// arguments, and the common (CCCR) and per-function (FBR) registers.
enum : uint32_t {
	SD_IO_OCR_MEM_PRESENT = 1u << 27,
	SD_IO_OCR_NUM_FUNCTIONS_SHIFT = 28,
	SD_ARG_CMD52_WRITE = 1u << 31,
	SD_ARG_CMD52_FUNC_SHIFT = 28,
	SD_ARG_CMD52_REG_SHIFT = 9,
	SD_ARG_CMD52_REG_MASK = 0x1FFFF,
	SD_ARG_CMD53_WRITE = 1u << 31,
	SD_ARG_CMD53_FUNC_SHIFT = 28,
	SD_ARG_CMD53_BLOCK_MODE = 1u << 27,
	SD_ARG_CMD53_INCREMENT = 1u << 26,
	SD_ARG_CMD53_REG_SHIFT = 9,
	SD_ARG_CMD53_REG_MASK = 0x1FFFF,
	SD_ARG_CMD53_LENGTH_MASK = 0x1FF,
};

enum : int {
	SD_IO_CCCR_REVISION = 0x00,
	SD_IO_CCCR_FN_ENABLE = 0x02,
	SD_IO_CCCR_FN_READY = 0x03,
	SD_IO_CCCR_FN_INTEN = 0x04,
	SD_IO_CCCR_BUS_WIDTH = 0x07,
	SD_IO_CCCR_CAPABILITY = 0x08,
	SD_IO_CCCR_CISPTR = 0x09,
	SD_IO_CCCR_HIGH_SPEED = 0x13,
	SD_IO_FBR_BASIC = 0x00,
	SD_IO_FBR_EXT = 0x01,
	SD_IO_FBR_CISPTR = 0x09,
};

enum : u_char {
	CCCR_BUS_WIDTH_4 = 0x02,
	CCCR_CAPS_LSC = 0x40,
	CCCR_CAPS_4BLS = 0x80,
	CCCR_HIGH_SPEED_SHS = 0x01,
	CCCR_HIGH_SPEED_EHS = 0x02,
};

inline constexpr int SD_IO_FBR_BASE(int fn) { return fn * 0x100; }

// EXT_CSD bytes.
enum : unsigned {
	EXT_CSD_BUS_WIDTH = 183,
	EXT_CSD_HS_TIMING = 185,
	EXT_CSD_STRUCTURE = 194,
	EXT_CSD_CARD_TYPE = 196,
};

#endif

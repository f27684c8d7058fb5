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

// EXT_CSD bytes.
enum : unsigned {
	EXT_CSD_BUS_WIDTH = 183,
	EXT_CSD_HS_TIMING = 185,
	EXT_CSD_STRUCTURE = 194,
	EXT_CSD_CARD_TYPE = 196,
};

#endif

// The NCR 53C9x family's registers, bits and commands, as the core
// numbers them (the front end maps a number to its bus address).
#pragma once

#include "sys/types.h"

enum : int {
	NCR_TCL = 0, NCR_TCM = 1, NCR_FIFO = 2, NCR_CMD = 3,
	NCR_STAT = 4, NCR_SELID = 4,
	NCR_INTR = 5, NCR_TIMEOUT = 5,
	NCR_STEP = 6, NCR_SYNCTP = 6,
	NCR_FFLAG = 7, NCR_SYNCOFF = 7,
	NCR_CFG1 = 8, NCR_CCF = 9, NCR_STAT2 = 9,
	NCR_CFG2 = 11, NCR_CFG3 = 12, NCR_CFG4 = 13, NCR_CFG5 = 13,
	NCR_TCH = 14, NCR_TCX = 15,
};

// Status register.
enum : uint8_t {
	NCRSTAT_PHASE = 0x07, NCRSTAT_TC = 0x10, NCRSTAT_PE = 0x20, NCRSTAT_GE = 0x40,
	NCRSTAT_INT = 0x80,
};
// Bus phases in the status register.
enum : int {
	DATA_OUT_PHASE = 0, DATA_IN_PHASE = 1, COMMAND_PHASE = 2, STATUS_PHASE = 3,
	MESSAGE_OUT_PHASE = 6, MESSAGE_IN_PHASE = 7,
	BUSFREE_PHASE = 0x100, INVALID_PHASE = 0x101,
};
// Interrupt register.
enum : uint8_t {
	NCRINTR_RESEL = 0x04, NCRINTR_FC = 0x08, NCRINTR_BS = 0x10, NCRINTR_DIS = 0x20,
	NCRINTR_ILL = 0x40, NCRINTR_SBR = 0x80,
};
// Commands; NCRCMD_DMA added: through the transfer engine.
enum : uint8_t {
	NCRCMD_NOP = 0x00, NCRCMD_FLUSH = 0x01, NCRCMD_RSTCHIP = 0x02, NCRCMD_RSTSCSI = 0x03,
	NCRCMD_TRANS = 0x10, NCRCMD_ICCS = 0x11, NCRCMD_MSGOK = 0x12, NCRCMD_TRPAD = 0x18,
	NCRCMD_SETATN = 0x1A, NCRCMD_RSTATN = 0x1B,
	NCRCMD_SELNATN = 0x41, NCRCMD_SELATN = 0x42, NCRCMD_SELATNS = 0x43,
	NCRCMD_ENSEL = 0x44, NCRCMD_SELATN3 = 0x46,
	NCRCMD_DMA = 0x80,
};
// Configuration bits the core looks at.
enum : uint8_t {
	NCRCFG2_FE = 0x40,	// features: 24-bit transfer count
	NCRAMDCFG3_FSCSI = 0x10,
	NCRCFG5_CRS1 = 0x04,
	NCRFAS_STAT2_EMPTY = 0x80, NCRFAS_STAT2_ISHUTTLE = 0x20,
	NCR_FIFO_MASK = 0x1F,
};

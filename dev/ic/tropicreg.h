#ifndef _DEV_IC_TROPICREG_H_
#define _DEV_IC_TROPICREG_H_
// The TROPIC token-ring adapter as the host sees it: the attachment
// control area's registers, the identification area, the control-block
// commands and their field offsets. Words in shared RAM and the ACA are
// big-endian.

#include "sys/types.h"

// ACA registers, from the ACA's offset; + ACA_RESET ANDs, + ACA_SET ORs.
enum : uint32_t {
	ACA_RRR_E = 0,		// RAM relocation: shared-RAM address / 4096
	ACA_WRBR = 2,		// current SRB offset (16-bit)
	ACA_WWCR = 6,		// adapter check code (16-bit)
	ACA_ISRP_E = 8,		// host interrupt status, even
	ACA_ISRP_O = 9,		// host interrupt status, odd
	ACA_ISRA_O = 11,	// adapter interrupt request, odd
	ACA_RESET = 0x20,
	ACA_SET = 0x40,
};
enum : uint8_t {
	// ISRP even
	INT_ENABLE = 0x40,
	ISRP_E_ERRORS = 0x1C,
	// ISRP odd
	ADAP_CHK_INT = 0x40,
	SRB_RESP_INT = 0x20,
	ASB_FREE_INT = 0x10,
	ARB_CMD_INT = 0x08,
	SSB_RESP_INT = 0x04,
	XMIT_DONE_INT = 0x02,
	// ISRA odd
	XMIT_REQ = 0x40,
	CMD_IN_SRB = 0x20,
	RESP_IN_ASB = 0x10,
	ARB_FREE = 0x02,
	SSB_FREE = 0x01,
};

// Identification area, MMIO offsets.
enum : uint32_t {
	TR_ID_ADDR = 0x1F00,
	TR_ID_TYPE = 0x1FA0,
	TR_ID_RATES = 0x1FA2,
	TR_ID_RAM64 = 0x1FA6,
	TR_ID_DHB4 = 0x1FAA,
	TR_ID_DHB16 = 0x1FAC,
	TR_ID_MEDIA = 0x1FB6,
	TR_ID_DEFMEDIA = 0x1FB8,
};

// Commands (control-block byte 0).
enum : uint8_t {
	DIR_OPEN_ADAPTER = 0x03,
	DIR_CLOSE = 0x04,
	DIR_READ_LOG = 0x08,
	XMIT_DIR_FRAME = 0x0A,
	XMIT_UI_FRM = 0x0D,
	XMIT_XID_CMD = 0x0E,
	XMIT_TEST_CMD = 0x11,
	DIR_CONFIG_FAST = 0x12,
	DIR_SET_DEFAULT_RING_SPEED = 0x21,
	DLC_OPEN_SAP = 0x15,
	DLC_CLOSE_SAP = 0x16,
	SRB_INIT_RESPONSE = 0x80,
	REC_DATA = 0x81,
	XMIT_DATA_REQ = 0x82,
	DLC_STATUS = 0x83,
	RING_STAT_CHANGE = 0x84,
};

// Control-block field offsets.
enum : uint32_t {
	SRB_CMD = 0,
	SRB_RETCODE = 2,
	SRB_INIT_STATUS = 1,
	SRB_INIT_BUC = 6,
	SRB_OPNOPTS = 8,
	SRB_NUM_RCV_BUF = 24,
	SRB_RCV_BUFLEN = 26,
	SRB_DHB_LENGTH = 28,
	SRB_NUM_DHB = 30,
	SRB_DLC_MAX_SAP = 32,
	SRB_DLC_MAX_STA = 33,
	SRB_OPEN_ASBADDR = 8,
	SRB_OPEN_SRBADDR = 10,
	SRB_OPEN_ARBADDR = 12,
	SRB_OPEN_SSBADDR = 14,
	SRB_STATIONID = 4,
	SRB_CFP_RAMSIZE = 8,
	SRB_CFP_BUFSIZE = 10,
	SRB_CFPRESP_FPXMIT = 8,
	SRB_CFPRESP_SRBADDR = 10,
	SRB_SAP_GDA = 14,
	SRB_SAP_VALUE = 16,
	SRB_SAP_OPTIONS = 17,
	SRB_SAP_STACNT = 18,
	SRB_SAP_GDACNT = 19,
	SRB_SPEED_RATE = 6,

	ARB_CMD = 0,
	ARB_XMIT_CORR = 1,
	ARB_STATIONID = 4,
	ARB_RXD_BUFADDR = 6,
	ARB_RXD_FRAMELEN = 10,
	ARB_XMIT_DHBADDR = 6,
	ARB_DLCSTAT_STATUS = 6,
	ARB_RINGSTATUS = 6,

	ASB_CMD = 0,
	ASB_XMIT_CORR = 1,
	ASB_RETCODE = 2,
	ASB_STATIONID = 4,
	ASB_RXD_BUFADDR = 6,
	ASB_FRAMELEN = 6,
	ASB_HDRLEN = 8,
	ASB_RSAP = 9,

	SSB_CMD = 0,
	SSB_RETCODE = 2,
	SSB_XMITERR = 6,

	// Receive buffers: next-buffer offset (+2 into it), data length, data.
	RB_NEXTBUF = 2,
	RB_BUFLEN = 6,
	RB_DATA = 8,

	// Fast-path transmit buffers, from the header base (buffer - 16).
	FP_NEXT = 16,
	FP_LEN = 20,
	FP_DATA = 22,
	FP_CMD = 0,
	FP_CORR = 1,
	FP_RETCODE = 2,
	FP_STATION = 4,
	FP_FRAMELEN = 6,
	FP_LASTBUF = 12,

	// Fast-path transmit control area.
	TXCA_BUFFER_COUNT = 0,
	TXCA_FREE_QUEUE_HEAD = 2,
	TXCA_COMPLETION_QUEUE_HEAD = 4,
	TXCA_COMPLETION_QUEUE_TAIL = 10,
};

enum : int {
	TROPIC_FP_BUFLEN = 514,		// data bytes per fast-path buffer
	TROPIC_FP_BUFSIZE = 536,
	TROPIC_RCV_BUFLEN = 520,
	TROPIC_OPEN_ERROR_RETRY = 30,	// seconds
	TROPIC_RESERVED_RAM = 2208,	// what the adapter keeps for itself
};

// Media words: token ring, and its subtypes.
enum : int {
	IFM_TOKEN = 0x40,
	IFM_TOK_STP4 = 3,
	IFM_TOK_STP16 = 4,
	IFM_TOK_UTP4 = 5,
	IFM_TOK_UTP16 = 6,
	IFM_TOK_FIXED = 1,	// one medium, nothing to select
};

#endif

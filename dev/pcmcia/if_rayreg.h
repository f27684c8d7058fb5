// The ray card's memory: command and report blocks, start-up response,
// transmit buffers and the receive ring in one 48 KiB window; doorbells
// in the function's configuration registers. Multi-byte values are
// big-endian.
#pragma once

#include "sys/types.h"

enum : uint32_t {
	RAY_SCB_CCSI = 0x000,		// submit index
	RAY_SCB_RCCSI = 0x001,		// report index
	RAY_ERR_RXOVERFLOW = 0x100,
	RAY_ERR_RXCKSUM = 0x101,
	RAY_ERR_RXHDRCKSUM = 0x102,
	RAY_CNT_RXOVERFLOW = 0x104,
	RAY_CNT_RXHDRCKSUM = 0x108,
	RAY_NOISE = 0x10a,
	RAY_HOST_TO_ECF = 0x200,	// command data area
	RAY_STARTUP_EXT = 0x24b,
	RAY_ECF_TO_HOST = 0x300,	// start-up response, reported values
	RAY_CCS_BASE = 0x400,
	RAY_TX_BASE = 0x1000,
	RAY_TX_SIZE = 0x800,
	RAY_RX_BASE = 0x8000,
	RAY_RX_END = 0xc000,
	RAY_MEM_SIZE = 0xc000,
	// Configuration-register window bytes.
	RAY_ECF_TO_HOST_INTR = 5,
	RAY_HOST_TO_ECF_INTR = 6,
};

enum : uint8_t {
	RAY_CCS_STATUS_FREE = 0, RAY_CCS_STATUS_BUSY = 1, RAY_CCS_STATUS_COMPLETE = 2,
	RAY_CCS_STATUS_FAIL = 3,
	RAY_CMD_START_PARAMS = 1, RAY_CMD_UPDATE_PARAMS = 2, RAY_CMD_REPORT_PARAMS = 3,
	RAY_CMD_UPDATE_MCAST = 4, RAY_CMD_START_NET = 6, RAY_CMD_JOIN_NET = 7,
	RAY_CMD_START_ASSOC = 8, RAY_CMD_TX_REQ = 9,
	RAY_REPORT_RX = 0x80, RAY_REPORT_JAPAN_CALL = 0x81, RAY_REPORT_LOST_NET = 0x82,
	RAY_REPORT_ASSOC_LOST = 0x83,
	RAY_PARAM_PROMISC = 0x16,
};

enum : unsigned {
	RAY_CCS_TX_FIRST = 0, RAY_CCS_TX_LAST = 13, RAY_CCS_CMD_FIRST = 14, RAY_CCS_LAST = 63,
	RAY_RCS_FIRST = 64, RAY_RCS_LAST = 127, RAY_CCS_SIZE = 16,
	RAY_STARTUP_LEN = 64, RAY_PARAMS_LEN = 75, RAY_PARAMS_EXT_MAX = 23, RAY_NET_LEN = 35,
	RAY_MAX_MCAST = 16,
};

constexpr uint32_t
ray_ccs_addr(unsigned i)
{
	return RAY_CCS_BASE + RAY_CCS_SIZE * i;
}

// A card parameter to set or read, passed by address in the interface
// request's data word.
struct ray_param_req {
	int32_t	r_failcause;	// 0x101 while waiting, 0x100 when stopped
	uint8_t	r_paramid;
	uint8_t	r_len;
	uint8_t	r_data[256];
	uint8_t	r_pad[2];
};
static_assert(sizeof(struct ray_param_req) == 264);

enum : int32_t { RAY_FAILCAUSE_WAITING = 0x101, RAY_FAILCAUSE_EDEVSTOP = 0x100 };
enum : u_long { RAY_SET_PARAM = 0x80906939, RAY_GET_PARAM = 0xc090693a };

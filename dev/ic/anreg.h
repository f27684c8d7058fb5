// The an 802.11b cards: the register window, events, commands, record
// ids and the records and descriptors the driver exchanges with the
// card, all little-endian.
#pragma once

#include "sys/types.h"

// Registers (16-bit).
enum : uint16_t {
	AN_COMMAND = 0x00,
	AN_PARAM0 = 0x02,
	AN_PARAM1 = 0x04,
	AN_PARAM2 = 0x06,
	AN_STATUS = 0x08,
	AN_RESP0 = 0x0A,
	AN_RESP1 = 0x0C,
	AN_RESP2 = 0x0E,
	AN_LINKSTAT = 0x10,
	AN_SEL0 = 0x18,
	AN_OFF0 = 0x1C,
	AN_RX_FID = 0x20,
	AN_ALLOC_FID = 0x22,
	AN_TX_CMP_FID = 0x24,
	AN_SW0 = 0x28,
	AN_EVENT_STAT = 0x30,
	AN_INT_EN = 0x32,
	AN_EVENT_ACK = 0x34,
	AN_DATA0 = 0x36,
};

enum : uint16_t {
	AN_CMD_BUSY = 0x8000,
	AN_OFF_BUSY = 0x8000,
	AN_OFF_ERR = 0x4000,
	AN_STAT_CMD_RESULT = 0x7F00,
	AN_LINKSTAT_ASSOCIATED = 0x0400,
	AN_MAGIC = 0x414E,
};

// Events; acknowledging AN_EV_CLR_STUCK_BUSY clears a stuck busy bit.
enum : uint16_t {
	AN_EV_RX = 0x0001,
	AN_EV_TX = 0x0002,
	AN_EV_TX_EXC = 0x0004,
	AN_EV_ALLOC = 0x0008,
	AN_EV_CMD = 0x0010,
	AN_EV_LINKSTAT = 0x0080,
	AN_EV_CLR_STUCK_BUSY = 0x4000,
	AN_INTRS = 0x0087,
};

enum : uint16_t {
	AN_CMD_ENABLE = 0x0001,
	AN_CMD_DISABLE = 0x0002,
	AN_CMD_FORCE_SYNCLOSS = 0x0003,
	AN_CMD_FW_RESTART = 0x0004,
	AN_CMD_READCFG = 0x0008,
	AN_CMD_SET_MODE = 0x0009,
	AN_CMD_ALLOC_MEM = 0x000A,
	AN_CMD_TX = 0x000B,
	AN_CMD_DEALLOC_MEM = 0x000C,
	AN_CMD_NOOP = 0x0010,
	AN_CMD_ACCESS_READ = 0x0021,
	AN_CMD_ACCESS_WRITE = 0x0121,
};

// Records.
enum : uint16_t {
	AN_RID_CAPABILITIES = 0xFF00,
	AN_RID_GENCONFIG = 0xFF10,
	AN_RID_SSIDLIST = 0xFF11,
	AN_RID_APLIST = 0xFF12,
	AN_RID_ENCAP = 0xFF14,
	AN_RID_WEP_VOLATILE = 0xFF15,
	AN_RID_WEP_PERSISTENT = 0xFF16,
	AN_RID_LEAP_PASS = 0xFF23,
	AN_RID_LEAP_USER = 0xFF24,
	AN_RID_STATUS = 0xFF50,
};

// The general configuration record's data (after its length word).
enum : uint16_t {
	AN_OPMODE_IBSS = 0,
	AN_OPMODE_INFRA_STATION = 1,
	AN_RXMODE_NO_8023_HEADER = 0x0100,
	AN_RXMODE_MONITOR_ANYBSS = 0x0004,
	AN_AUTHTYPE_OPEN = 0x0001,
	AN_AUTHTYPE_PRIVACY_IN_USE = 0x0100,
	AN_AUTHTYPE_ALLOW_UNENCRYPTED = 0x0200,
	AN_AUTHTYPE_LEAP = 0x1000,
};
enum : size_t {
	AN_CFG_LEN = 200,	// data bytes of the 202-byte record
	AN_CFG_OPMODE = 0,
	AN_CFG_RXMODE = 2,
	AN_CFG_MACADDR = 8,
	AN_CFG_SCANMODE = 46,
	AN_CFG_AUTHTYPE = 60,
	AN_CFG_PSAVE = 78,
	AN_CFG_LISTEN = 82,
	AN_CFG_BEACON = 94,
	AN_CFG_DS_CHANNEL = 100,
};

// The capability record's data.
enum : size_t {
	AN_CAPS_LEN = 316,	// data bytes of the 318 read
	AN_CAPS_VENDOR = 6,
	AN_CAPS_PRODUCT = 38,
	AN_CAPS_FWVER = 54,
	AN_CAPS_MAC = 62,
	AN_CAPS_REGDOMAIN = 76,
	AN_CAPS_RATES = 84,
	AN_CAPS_NRATES = 8,
};

// The status record's data.
enum : size_t {
	AN_STATUS_SSIDLEN = 12,
	AN_STATUS_SSID = 14,
	AN_STATUS_BSSID = 62,
	AN_STATUS_CHANNEL = 94,
	AN_STATUS_TXRATE = 108,
};

enum : size_t {
	AN_SSIDLIST_LEN = 100,	// data bytes of the 102-byte record
	AN_APLIST_LEN = 30,
	AN_ENCAP_LEN = 32,	// eight entries of two words
	AN_ENCAP_NENTRIES = 8,
};

// A key record's data (26 bytes).
struct an_rid_wepkey {
	uint16_t an_key_index;	// 0xFFFF: the transmit-key selector
	uint8_t an_mac_addr[6];
	uint16_t an_key_len;
	uint8_t an_key[16];
} __packed;
static_assert(sizeof(struct an_rid_wepkey) == 26);
static_assert(__builtin_offsetof(struct an_rid_wepkey, an_key_len) == 8);
constexpr uint16_t AN_KEY_INDEX_TX = 0xFFFF;

// A LEAP record's data (34 bytes).
struct an_rid_leap {
	uint16_t an_data_len;
	uint8_t an_data[32];
} __packed;
static_assert(sizeof(struct an_rid_leap) == 34);

// Transmit descriptor at offset 0 of a transmit buffer.
struct an_txframe {
	uint8_t an_zero0[6];
	uint16_t an_tx_payload_len;
	uint16_t an_tx_ctl;
	uint8_t an_zero1[5];
	uint8_t an_tx_rate;
	uint8_t an_zero2[4];
	uint8_t an_whdr[24];
	uint8_t an_zero3[6];
	uint16_t an_gaplen;
} __packed;
static_assert(sizeof(struct an_txframe) == 52);
static_assert(__builtin_offsetof(struct an_txframe, an_tx_rate) == 15);
static_assert(__builtin_offsetof(struct an_txframe, an_whdr) == 20);
static_assert(__builtin_offsetof(struct an_txframe, an_gaplen) == 50);
constexpr uint16_t AN_TXCTL_80211 = 0x003E;
constexpr uint16_t AN_TXGAP_80211 = 6;

// Receive descriptor at offset 0 of a receive buffer.
struct an_rxframe {
	uint32_t an_rx_time;
	uint16_t an_rx_status;
	uint16_t an_rx_payload_len;
	uint8_t an_zero0;
	uint8_t an_rx_signal;
	uint8_t an_rx_rate;
	uint8_t an_zero1[9];
	uint8_t an_whdr[24];
	uint8_t an_zero2[6];
	uint16_t an_gaplen;
} __packed;
static_assert(sizeof(struct an_rxframe) == 52);
static_assert(__builtin_offsetof(struct an_rxframe, an_rx_signal) == 9);
static_assert(__builtin_offsetof(struct an_rxframe, an_rx_rate) == 10);
static_assert(__builtin_offsetof(struct an_rxframe, an_whdr) == 20);
constexpr uint16_t AN_RXST_ERROR = 0x0003;
constexpr size_t AN_RXGAP_MAX = 8;

enum : int {
	AN_TX_RING_CNT = 4,
	AN_TX_MAX_LEN = 1572,
	AN_MAX_DATALEN = 2024,
	AN_BUSY_POLLS = 65536,
	AN_POLL_PAUSE = 10,	// µs
};

// The awi 802.11 driver for cards built on the Am79C930: the firmware's
// control block in card memory, its MIBs, the descriptor rings and the
// driver state.
#pragma once

#include "sys/types.h"
#include "sys/device.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211.h"
#include "net80211/ieee80211_var.h"
#include "dev/ic/am79c930var.h"

// Control block.
enum : uint32_t {
	// The 32 banner bytes run from 0x480 to 0x49F and end right where the command byte begins.
	AWI_BANNER = 0x480,
	AWI_BANNER_LEN = 32,
	AWI_CMD = 0x4A0,
	AWI_CMD_STATUS = 0x4A1,
	AWI_CA = 0x4A4,		// command arguments
	AWI_CA_MIB_TYPE = 0x4A4,
	AWI_CA_MIB_SIZE = 0x4A5,
	// Type, size and index take the first bytes of the argument area, so data starts four bytes
	// into it. From 0x4A8 to the self-test byte at 0x4F0 there are 72 bytes, exactly the longest
	// MIB below, the MAC one; a longer MIB would run into the status bytes.
	AWI_CA_MIB_INDEX = 0x4A6,
	AWI_CA_MIB_DATA = 0x4A8,
	AWI_SELFTEST = 0x4F0,
	AWI_INTSTAT = 0x4F3,
	AWI_INTMASK = 0x4F4,
	AWI_LOCKOUT_HOST = 0x4F5,
	AWI_LOCKOUT_MAC = 0x4F6,
	AWI_INTSTAT2 = 0x4F7,
	AWI_HOST_IN_INTR = 0x4FC,
	AWI_4FD = 0x4FD,
	AWI_DRIVERSTATE = 0x4FE,
	AWI_500 = 0x500,
};

enum : uint8_t {
	AWI_CMD_IDLE = 0, AWI_CMD_NOP = 1, AWI_CMD_SET_MIB = 2, AWI_CMD_INIT_TX = 3,
	AWI_CMD_FLUSH_TX = 4, AWI_CMD_INIT_RX = 5, AWI_CMD_KILL_RX = 6, AWI_CMD_GET_MIB = 9,
	AWI_CMD_SCAN = 10, AWI_CMD_SYNC = 11,
};

enum : uint8_t { AWI_STAT_IDLE = 0, AWI_STAT_OK = 1, AWI_STAT_BADPARM = 3 };
enum : uint8_t { AWI_SELFTEST_PASSED = 0xFF, AWI_SELFTEST_FAIL_LO = 0xF0 };
enum : uint8_t {
	AWI_INT_CMD = 0x01, AWI_INT_RX = 0x02, AWI_INT_TX = 0x04, AWI_INT_SCAN_CMPLT = 0x08,
};
enum : uint8_t {
	// These are plain values, not bits, and 0x31 has two names (INFSC and INFAUTH), so the byte
	// alone can't tell those two apart.
	AWI_DRV_RESET = 0x30, AWI_DRV_INFSC = 0x31, AWI_DRV_ADHSC = 0x32, AWI_DRV_ADHSY = 0x33,
	AWI_DRV_INFAUTH = 0x31, AWI_DRV_INFASSOC = 0x35, AWI_DRV_INFSY = 0x36,
};

// MIB types and sizes.
enum : uint8_t {
	// The numbers have gaps, so they can't serve as a dense array index.
	AWI_MIB_LOCAL = 0, AWI_MIB_ADDR = 2, AWI_MIB_MAC = 3, AWI_MIB_STAT = 4,
	AWI_MIB_MGT = 5, AWI_MIB_PHY = 7,
};
// These lengths also size the sc_mib_* copies in the softc, so a change here moves both together.
enum : size_t {
	AWI_MIB_LOCAL_LEN = 32, AWI_MIB_ADDR_LEN = 32, AWI_MIB_MAC_LEN = 72,
	AWI_MIB_STAT_LEN = 68, AWI_MIB_MGT_LEN = 64, AWI_MIB_PHY_LEN = 32,
};
// Bytes of the MIBs the driver uses.
enum : unsigned {
	// Byte offsets within each MIB. The four buffer fields start at 14, 18, 22 and 26, none a
	// multiple of four, so they must not be read through a uint32_t pointer.
	AWI_LOCAL_ACTING_AS_AP = 30, AWI_LOCAL_NETWORK_MODE = 11, AWI_LOCAL_MCAST_EXACT = 8,
	AWI_LOCAL_TXBUF_OFF = 14, AWI_LOCAL_TXBUF_SIZE = 18, AWI_LOCAL_RXBUF_OFF = 22,
	AWI_LOCAL_RXBUF_SIZE = 26,
	// Four six-byte group addresses from offset 6 end at 30, within the 32-byte MIB.
	AWI_ADDR_MAC = 0, AWI_ADDR_GROUP = 6, AWI_GROUP_SLOTS = 4,
	AWI_MAC_PROMISC = 10, AWI_MAC_TXRATE = 36, AWI_MAC_SSID = 38,
	AWI_MGT_ACTIVE_SCAN = 1, AWI_MGT_WEP = 6, AWI_MGT_BEACON_PERIOD = 8,
	// The six-byte BSSID ends where the SSID starts, and 30 leaves 34 bytes of the 64: a 32-byte
	// SSID plus two more. Offset 38 in the 72-byte MAC MIB leaves the same room.
	AWI_MGT_BSSID = 24, AWI_MGT_SSID = 30,
	AWI_PHY_NRATES = 9, AWI_PHY_RATES = 10, AWI_PHY_DOMAIN = 12, AWI_PHY_TYPE = 23,
};
enum : uint8_t { AWI_PHY_TYPE_FH = 1, AWI_PHY_TYPE_DS = 2 };

// Card buffer memory.
enum : uint32_t {
	// The two regions abut: 0x600 + 0x1868 = 0x1E68, and 0x1E68 + 0x4198 = 0x6000. Resizing the
	// transmit area means moving the receive offset too.
	AWI_TXD_SIZE = 24,
	AWI_TXBUF_OFF = 0x600,
	AWI_TXBUF_SIZE = 0x1868,	// 4 x (24 + 24 + 14 + 1500)
	AWI_RXBUF_OFF = 0x1E68,
	AWI_RXBUF_SIZE = 0x4198,
};

// Transmit descriptor fields.
enum : uint32_t {
	AWI_TXD_START = 0, AWI_TXD_NEXT = 4, AWI_TXD_LENGTH = 8, AWI_TXD_STATE = 10,
	AWI_TXD_RATE = 11, AWI_TXD_NDA = 12, AWI_TXD_NRA = 20,
};
enum : uint8_t { AWI_TXD_ST_OWN = 0x80, AWI_TXD_ST_DONE = 0x40, AWI_TXD_ST_ERROR = 0x01 };

// Receive descriptor fields.
enum : uint32_t {
	AWI_RXD_NEXT = 4, AWI_RXD_HOST_DESC_STATE = 9, AWI_RXD_RATE = 10, AWI_RXD_LOCALTIME = 12,
	AWI_RXD_START_FRAME = 16, AWI_RXD_LEN = 20, AWI_RXD_RSSI = 22,
};
// The last-descriptor mark is the top bit of the link word, clear of the 15 address bits:
// 0x80001E68 & 0x7FFF gives 0x1E68.
enum : uint32_t { AWI_RXD_NEXT_LAST = 0x80000000u, AWI_ADDR_MASK = 0x7FFF };
enum : uint8_t {
	AWI_RXD_ST_OWN = 0x80, AWI_RXD_ST_CONSUMED = 0x40, AWI_RXD_ST_LF = 0x20,
	AWI_RXD_ST_RXERROR = 0x01,
};

// Driver flags.
enum : u_int {
	AWI_F_ATTACHED = 0x01, AWI_F_ENABLED = 0x02, AWI_F_BUSY = 0x04, AWI_F_CANSLEEP = 0x08,
	AWI_F_HWINIT = 0x10, AWI_F_ADHOC_AP = 0x20,
};

// The state machine's substates.
enum : int {
	AWI_ST_NONE = 0, AWI_ST_SCAN_INIT = 1, AWI_ST_SCAN_SETMIB = 2, AWI_ST_SCAN_SCCMD = 3,
	AWI_ST_SUB_INIT = 4, AWI_ST_SUB_SETSS = 5, AWI_ST_SUB_SYNC = 6,
};

// One row of the channel plan.
struct awi_chanset {
	uint8_t cs_type, cs_region, cs_min, cs_max, cs_def;
};
// The array's bound isn't known here, so sizeof can't count its rows. It also hides the type of
// the same name, which must be written with struct.
extern const struct awi_chanset awi_chanset[];
const struct awi_chanset *awi_chanset_lookup(uint8_t phy_type, uint8_t domain);

struct awi_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct ieee80211com sc_ic;
	struct am79c930_softc sc_chip;
	int	(*sc_enable)(struct awi_softc *);
	void	(*sc_disable)(struct awi_softc *);
	int	(*sc_newstate)(struct ieee80211com *, enum ieee80211_state, int);
	void	(*sc_recv_mgmt)(struct ieee80211com *, struct mbuf *, struct ieee80211_node *, int, int,
		    uint32_t);
	int	(*sc_send_mgmt)(struct ieee80211com *, struct ieee80211_node *, int, int);
	void	*sc_sdhook, *sc_powerhook;
	u_int	sc_flags;
	bool	sc_invalid;	// the card is gone
	enum ieee80211_state sc_nstate;
	int	sc_substate;
	int	sc_sleep_cnt;
	uint8_t	sc_cmd_inprog;
	uint8_t	sc_cur_chan;
	int	sc_rx_timer, sc_tx_timer;
	uint32_t sc_rxdoff, sc_rxmoff;
	struct mbuf *sc_rxpend;
	struct mbuf **sc_rxtail;
	uint32_t sc_txbase, sc_txend, sc_txnext, sc_txdone;
	uint8_t	sc_mib_local[AWI_MIB_LOCAL_LEN];
	uint8_t	sc_mib_addr[AWI_MIB_ADDR_LEN];
	uint8_t	sc_mib_mac[AWI_MIB_MAC_LEN];
	uint8_t	sc_mib_stat[AWI_MIB_STAT_LEN];
	uint8_t	sc_mib_mgt[AWI_MIB_MGT_LEN];
	uint8_t	sc_mib_phy[AWI_MIB_PHY_LEN];
	// As long as the card's banner area, with no extra byte for a terminator.
	char	sc_banner[AWI_BANNER_LEN];
};

int	awi_attach(struct awi_softc *);
int	awi_detach(struct awi_softc *);
int	awi_activate(device_t, devact_t);
void	awi_shutdown(void *);
int	awi_intr(void *);
int	awi_cmd(struct awi_softc *, uint8_t, bool nowait);
int	awi_mib(struct awi_softc *, uint8_t cmd, uint8_t mib, bool nowait);
int	awi_hw_init(struct awi_softc *);
bool	awi_banner_ok(const char *);

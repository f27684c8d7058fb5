// The RT2501USB/RT2601USB (RT2573) adapter: its registers, descriptors,
// capture headers and driver state.
#ifndef _DEV_USB_IF_RUMVAR_H_
#define _DEV_USB_IF_RUMVAR_H_

#include "sys/types.h"
#include "sys/callout.h"
#include "sys/time.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_amrr.h"
#include "dev/ic/ralink_phy.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usb_task.h"

// Chip registers (32 bits each).
enum : uint16_t {
	RUM_MCU_CODE_BASE = 0x0800,
	RUM_HW_BEACON_BASE0 = 0x2400,
	RUM_MAC_CSR0 = 0x3000,	// revision, non-zero once settled
	RUM_MAC_CSR1 = 0x3004,	// control
	RUM_MAC_CSR2 = 0x3008,	// station address 0-3
	RUM_MAC_CSR3 = 0x300c,	// station address 4-5
	RUM_MAC_CSR4 = 0x3010,	// BSSID 0-3
	RUM_MAC_CSR5 = 0x3014,	// BSSID 4-5
	RUM_MAC_CSR9 = 0x3024,	// slot time
	RUM_MAC_CSR12 = 0x3030,	// wake-up
	RUM_TXRX_CSR0 = 0x3040,	// receive control and filter
	RUM_TXRX_CSR4 = 0x3050,	// transmit control
	RUM_TXRX_CSR5 = 0x3054,	// basic rates
	RUM_TXRX_CSR9 = 0x3064,	// TSF and beacons
	RUM_TXRX_CSR10 = 0x3068,
	RUM_PHY_CSR0 = 0x3080,	// band select
	RUM_PHY_CSR3 = 0x308c,	// BBP access
	RUM_PHY_CSR4 = 0x3090,	// RF access
	RUM_STA_CSR0 = 0x30c0,	// statistics, 6 words, cleared by reading
};

enum : uint8_t {
	RUM_MCU_CNTL = 1, RUM_WRITE_MULTI_MAC = 6, RUM_READ_MULTI_MAC = 7, RUM_READ_EEPROM = 9,
};

enum : uint32_t {
	RUM_TX_VALID = 0x0002, RUM_TX_NEED_PROT = 0x0004, RUM_TX_ACK = 0x0008,
	RUM_TX_TIMESTAMP = 0x0010, RUM_TX_OFDM = 0x0020, RUM_TX_IFS_SIFS = 0x0040,
	RUM_TX_RETRY = 0x0080, RUM_RX_CRC_ERROR = 0x0040, RUM_RX_OFDM = 0x0080,
};

constexpr int RUM_TX_LIST_COUNT = 8;
constexpr int RUM_TX_BUSY_LIMIT = 7;	// in flight before the queue waits

// Whether a frame may start with queued transfers in flight; one that
// needs protection takes two slots (the RTS or CTS, then the frame).
constexpr bool
rum_tx_room(int queued)
{
	return queued < RUM_TX_BUSY_LIMIT;
}
constexpr int
rum_tx_slots(bool prot)
{
	return prot ? 2 : 1;
}
constexpr int RUM_TX_BUFSZ = 24 + 2312;
constexpr int RUM_RX_BUFSZ = 2048;

struct rum_tx_desc {
	uint32_t flags;
	uint16_t wme;
	uint16_t xflags;
	uint8_t plcp_signal;
	uint8_t plcp_service;
	uint8_t plcp_length_lo;
	uint8_t plcp_length_hi;
	uint32_t iv;
	uint32_t eiv;
	uint32_t reserved;
} __packed;
static_assert(sizeof(struct rum_tx_desc) == 24);

struct rum_rx_desc {
	uint32_t flags;
	uint8_t rate;
	uint8_t rssi;
	uint8_t reserved0[18];
} __packed;
static_assert(sizeof(struct rum_rx_desc) == 24);

// The radiotap headers share the RT2500USB's layout.
struct rum_rx_radiotap_header {
	uint8_t it_version, it_pad;
	uint16_t it_len;
	uint32_t it_present;
	uint8_t wr_flags;
	uint8_t wr_rate;
	uint16_t wr_chan_freq;
	uint16_t wr_chan_flags;
	uint8_t wr_antenna;
	uint8_t wr_antsignal;
	uint8_t wr_pad[48];
} __packed;
static_assert(sizeof(struct rum_rx_radiotap_header) == 64);

struct rum_tx_radiotap_header {
	uint8_t it_version, it_pad;
	uint16_t it_len;
	uint32_t it_present;
	uint8_t wt_flags;
	uint8_t wt_rate;
	uint16_t wt_chan_freq;
	uint16_t wt_chan_flags;
	uint8_t wt_antenna;
	uint8_t wt_pad[49];
} __packed;
static_assert(sizeof(struct rum_tx_radiotap_header) == 64);

struct rum_softc;

struct rum_tx_data {
	struct rum_softc *sc;
	struct usb_xfer *xfer;
	uint8_t *buf;
	struct ieee80211_node *ni;
};

struct rum_rx_data {
	struct rum_softc *sc;
	struct usb_xfer *xfer;
	uint8_t *buf;
	struct mbuf *m;
};

struct rum_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct ieee80211com sc_ic;
	int (*sc_newstate)(struct ieee80211com *, enum ieee80211_state, int);

	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int sc_rx_no, sc_tx_no;
	uint32_t sc_flags;	// bit 0: microcode loaded

	uint16_t macbbp_rev;
	uint8_t rf_rev;
	uint8_t rffreq;

	struct usb_xfer *amrr_xfer;
	struct usb_device_request amrr_req;	// the statistics read in flight
	struct usb_pipe *sc_rx_pipeh, *sc_tx_pipeh;

	enum ieee80211_state sc_state;
	int sc_arg;
	struct usb_task sc_task;

	struct ieee80211_amrr amrr;
	struct ieee80211_amrr_node amn;

	struct rum_rx_data rx_data;
	struct rum_tx_data tx_data[RUM_TX_LIST_COUNT];
	int tx_queued;
	int tx_cur;

	struct ieee80211_beacon_layout sc_bo;
	callout_t sc_scan_ch;
	callout_t sc_amrr_ch;
	int sc_tx_timer;

	uint32_t sta[6];
	uint32_t rf_regs[4];
	int8_t txpow[44];
	struct {
		uint8_t val, reg;
	} bbp_prom[16];

	uint8_t hw_radio, rx_ant, tx_ant, nb_ant, ext_2ghz_lna, ext_5ghz_lna;
	int8_t rssi_2ghz_corr, rssi_5ghz_corr;
	uint8_t bbp17;
	int sifs;

	struct bpf_if *sc_drvbpf;
	struct rum_rx_radiotap_header sc_rxtap;
	struct rum_tx_radiotap_header sc_txtap;
	struct timeval sc_errtime;
	bool sc_attached;
};

// The bulk-out length of a frame of len bytes behind its descriptor: a
// multiple of 4, never of 64.
constexpr uint32_t
rum_tx_xferlen(int len)
{
	uint32_t x = (uint32_t)(sizeof(struct rum_tx_desc) + len + 3) & ~3u;
	if (x % 64 == 0)
		x += 4;
	return x;
}

void	rum_fill_tx_desc(struct rum_tx_desc *desc, uint32_t flags, uint16_t xflags, int len,
	    uint8_t rate, uint32_t icflags);
// The frame length of a received transfer, or -1: too short, an error,
// or stating more than came.
int	rum_rx_frame_len(const uint8_t *buf, int len);
// The power and BBP94 value programmed for a channel power.
void	rum_chan_power(int8_t eeprom, int *power, uint8_t *bbp94);
// Whether the dual-band radios offer 5 GHz channel n: 34-46 and 36-64 in
// steps of 4, 100-140 and 149-165 in steps of 4.
bool	rum_chan_5ghz(unsigned n);

struct rum_rfprog {
	uint8_t chan;
	uint32_t r1, r2, r3, r4;	// RF registers 0, 2, 1, 3
};
// The row of channel n in the RF5225 (5225 true) or RF5226 table; null if none.
const struct rum_rfprog *rum_rf_row(bool rf5225, unsigned n);

#endif

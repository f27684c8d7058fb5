// The RT2500USB (RT2570) adapter: its registers, descriptors, capture
// headers and driver state.
#ifndef _DEV_USB_IF_URALVAR_H_
#define _DEV_USB_IF_URALVAR_H_

#include "sys/types.h"
#include "sys/callout.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_amrr.h"
#include "dev/ic/ralink_phy.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usb_task.h"

// Chip registers (16 bits each).
enum : uint16_t {
	RAL_PHY_CSR2 = 0x0308,
	RAL_MAC_CSR0 = 0x0400,	// revision
	RAL_MAC_CSR1 = 0x0402,	// control
	RAL_MAC_CSR2 = 0x0404,	// station address
	RAL_MAC_CSR5 = 0x040a,	// BSSID
	RAL_MAC_CSR10 = 0x0414,	// slot time
	RAL_MAC_CSR11 = 0x0416,	// SIFS
	RAL_MAC_CSR12 = 0x0418,	// EIFS
	RAL_MAC_CSR17 = 0x0422,	// wake-up status
	RAL_MAC_CSR20 = 0x0428,	// transmit LED
	RAL_TXRX_CSR2 = 0x0444,	// receive filter
	RAL_TXRX_CSR10 = 0x0454,	// preamble
	RAL_TXRX_CSR11 = 0x0456,	// basic rates
	RAL_TXRX_CSR18 = 0x0464,	// beacon interval
	RAL_TXRX_CSR19 = 0x0466,	// TSF and beacons
	RAL_TXRX_CSR20 = 0x0468,
	RAL_PHY_CSR5 = 0x04ca,
	RAL_PHY_CSR6 = 0x04cc,
	RAL_PHY_CSR7 = 0x04ce,	// BBP access
	RAL_PHY_CSR8 = 0x04d0,	// BBP busy
	RAL_PHY_CSR9 = 0x04d2,	// RF word, low half
	RAL_PHY_CSR10 = 0x04d4,	// RF word, high half and busy
	RAL_STA_CSR0 = 0x04e0,	// statistics, 11 words, cleared by reading
	RAL_SEC_CSR0 = 0x0480,	// key memory, 16 bytes a key
};

enum : uint8_t {
	RAL_WRITE_MAC = 2, RAL_READ_MAC = 3, RAL_VENDOR_REQUEST = 4, RAL_WRITE_MULTI_MAC = 6,
	RAL_READ_MULTI_MAC = 7, RAL_READ_EEPROM = 9,
};

enum : uint16_t {
	RAL_EEPROM_ADDRESS = 0x0004, RAL_EEPROM_BBP_BASE = 0x001c, RAL_EEPROM_CONFIG0 = 0x0016,
	RAL_EEPROM_TXPOWER = 0x003c,
};

enum : uint32_t {
	RAL_TX_RETRY7 = 0x00000070, RAL_TX_ACK = 0x00000200, RAL_TX_TIMESTAMP = 0x00000400,
	RAL_TX_OFDM = 0x00000800, RAL_TX_IFS_SIFS = 0x00001000, RAL_TX_NEWSEQ = 0x00004000,
	RAL_RX_CRC_ERROR = 0x00000020, RAL_RX_OFDM = 0x00000040, RAL_RX_PHY_ERROR = 0x00000080,
};

struct ural_tx_desc {
	uint32_t flags;
	uint16_t wme;
	uint16_t reserved0;
	uint8_t plcp_signal;
	uint8_t plcp_service;
	uint8_t plcp_length_lo;
	uint8_t plcp_length_hi;
	uint32_t iv;
	uint32_t eiv;
} __packed;
static_assert(sizeof(struct ural_tx_desc) == 20);

struct ural_rx_desc {
	uint32_t flags;
	uint8_t rate;
	uint8_t rssi;
	uint16_t reserved0;
	uint32_t iv;
	uint32_t eiv;
} __packed;
static_assert(sizeof(struct ural_rx_desc) == 16);

// Radiotap headers, padded to the length the capture point is told.
struct ural_rx_radiotap_header {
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
static_assert(sizeof(struct ural_rx_radiotap_header) == 64);
static_assert(offsetof(struct ural_rx_radiotap_header, wr_chan_freq) == 10);

struct ural_tx_radiotap_header {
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
static_assert(sizeof(struct ural_tx_radiotap_header) == 64);

constexpr uint32_t URAL_RX_RADIOTAP_PRESENT = 0x180e;
constexpr uint32_t URAL_TX_RADIOTAP_PRESENT = 0x080e;
constexpr int URAL_TX_BUFSZ = 2068;	// descriptor, the largest frame, padding
constexpr int URAL_RX_BUFSZ = 2048;

struct ural_softc;

struct ural_tx_data {
	struct ural_softc *sc;
	struct usb_xfer *xfer;
	uint8_t *buf;
	struct mbuf *m;
	struct ieee80211_node *ni;
};

struct ural_rx_data {
	struct ural_softc *sc;
	struct usb_xfer *xfer;
	uint8_t *buf;
	struct mbuf *m;
};

struct ural_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct ieee80211com sc_ic;
	int (*sc_newstate)(struct ieee80211com *, enum ieee80211_state, int);

	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int sc_rx_no, sc_tx_no;

	uint16_t asic_rev;
	uint8_t rf_rev;

	struct usb_xfer *amrr_xfer;
	struct usb_device_request amrr_req;	// the statistics read in flight
	struct usb_pipe *sc_rx_pipeh, *sc_tx_pipeh;

	enum ieee80211_state sc_state;
	struct usb_task sc_task;

	struct ieee80211_amrr amrr;
	struct ieee80211_amrr_node amn;

	struct ural_rx_data rx_data;
	struct ural_tx_data tx_data;
	int tx_queued;

	struct ieee80211_beacon_layout sc_bo;

	callout_t sc_scan_ch;
	callout_t sc_amrr_ch;

	int sc_tx_timer;

	uint16_t sta[11];
	uint32_t rf_regs[4];
	uint8_t txpow[14];

	uint8_t led_mode, hw_radio, rx_ant, tx_ant, nb_ant;

	struct bpf_if *sc_drvbpf;
	struct ural_rx_radiotap_header sc_rxtap;
	struct ural_tx_radiotap_header sc_txtap;

	struct timeval sc_errtime;	// the last USB error reported
	bool sc_attached;
};

// The bulk-out length of a frame of len bytes behind its descriptor: even,
// and never a multiple of 64.
constexpr uint32_t
ural_tx_xferlen(int len)
{
	uint32_t x = (uint32_t)(sizeof(struct ural_tx_desc) + len + 1) & ~1u;
	if (x % 64 == 0)
		x += 2;
	return x;
}

uint16_t ural_txtime(int len, uint8_t rate, uint32_t icflags);
void	ural_fill_tx_desc(struct ural_tx_desc *desc, uint32_t flags, int len, uint8_t rate,
	    uint32_t icflags);
// The frame length a received transfer of len bytes hands up, or -1 when
// the transfer is too short, flags an error, or states more than it holds.
int	ural_rx_frame_len(const uint8_t *buf, int len);
// The power written for channel power p under limit (percent).
uint8_t	ural_chan_power(uint8_t eeprom, int limit);

#endif

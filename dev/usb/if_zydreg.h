// The ZD1211/ZD1211B adapter: its commands and notifications on the
// interrupt pipes, registers, descriptors, capture headers, radio record
// and driver state.
#ifndef _DEV_USB_IF_ZYDREG_H_
#define _DEV_USB_IF_ZYDREG_H_

#include "sys/types.h"
#include "sys/callout.h"
#include "sys/time.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_amrr.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usb_task.h"

// Commands (host to device) and notifications (device to host).
enum : uint16_t {
	ZYD_CMD_IOWR = 0x0021,
	ZYD_CMD_IORD = 0x0022,
	ZYD_CMD_RFCFG = 0x0023,
	ZYD_NOTIF_IORD = 0x9001,
	ZYD_NOTIF_RETRYSTATUS = 0xa001,
};

// Registers; 32-bit ones are a low and a high half (zyd_hi_half).
enum : uint16_t {
	ZYD_CR_GPI_EN = 0x9418,
	ZYD_CR_INTERRUPT = 0x9510,	// its reply answers no request
	ZYD_CR_TXTIME_CONFIG = 0x9504,
	ZYD_CR_INT_DELAY = 0x9508,
	ZYD_MAC_MACADRL = 0x9610,
	ZYD_MAC_MACADRH = 0x9614,
	ZYD_MAC_BSSADRL = 0x9618,
	ZYD_MAC_BSSADRH = 0x961c,
	ZYD_MAC_BCNCFG = 0x9620,
	ZYD_MAC_GHTBL = 0x9624,
	ZYD_MAC_GHTBH = 0x9628,
	ZYD_MAC_BAS_RATE = 0x9630,
	ZYD_MAC_MAN_RATE = 0x9634,
	ZYD_MAC_CCAPD = 0x9638,
	ZYD_MAC_SIFS_ACK_TIME = 0x963c,
	ZYD_MAC_DIFS_EIFS_SIFS = 0x9640,
	ZYD_MAC_TX_PE_CONTROL = 0x9644,	// bit 8: the LED
	ZYD_MAC_ACK_EXT = 0x9658,
	ZYD_MAC_RETRY = 0x966c,
	ZYD_MAC_SNIFFER = 0x9674,
	ZYD_MAC_ENCRYPTION_TYPE = 0x9678,
	ZYD_MAC_ACKRATE = 0x967c,
	ZYD_MAC_PHY_DELAY2 = 0x9680,	// bit 7 clear: the PHY locked
	ZYD_MAC_RXFILTER = 0x968c,
	ZYD_MAC_AFTER_PNP = 0x9690,
	ZYD_MAC_BACKOFF_PROTECT = 0x9698,
	ZYD_CR_ADDA_PWR_DWN = 0x9648,
	ZYD_CR_PS_CTRL = 0x947c,
	ZYD_CR_CAM_MODE = 0x9500,
	ZYD_MACB_TXPWR_CTL4 = 0x9b00,
	ZYD_MACB_TXPWR_CTL3 = 0x9b04,
	ZYD_MACB_TXPWR_CTL2 = 0x9b08,
	ZYD_MACB_TXPWR_CTL1 = 0x9b0c,
	ZYD_MACB_AIFS_CTL1 = 0x9b10,
	ZYD_MACB_AIFS_CTL2 = 0x9b14,
	ZYD_MACB_TXOP = 0x9b20,
	ZYD_CR_BCN_FIFO_SEMAPHORE = 0x96f0,
	ZYD_FW_FWBASE = 0xee1d,	// 16 bits: where the firmware's own registers start
	ZYD_EEPROM_POD = 0xf819,
	ZYD_EEPROM_MAC_ADDR_P1 = 0xf81b,
	ZYD_EEPROM_MAC_ADDR_P2 = 0xf81d,
	ZYD_EEPROM_PWR_CAL = 0xf81f,
	ZYD_EEPROM_PWR_INT = 0xf827,
	ZYD_EEPROM_36M_CAL = 0xf83f,
	ZYD_EEPROM_48M_CAL = 0xf84f,
	ZYD_EEPROM_54M_CAL = 0xf85f,
	ZYD_CR_RFCFG = 0x932c,	// bit 4: the radio's serial interface
	ZYD_FIRMWARE_START_ADDR = 0xee00,
};

// Firmware upload requests.
enum : uint8_t {
	ZYD_DOWNLOADREQ = 0x30,
	ZYD_DOWNLOADSTS = 0x31,
};

// The chip version below which no adapter attaches (release 43.30).
constexpr uint16_t ZYD_MIN_RELEASE = 0x4330;

enum : uint8_t {
	ZYD_TX_FLAG_BACKOFF = 0x01,
	ZYD_TX_FLAG_MULTICAST = 0x02,
	ZYD_TX_FLAG_TYPE_PSPOLL = 0x04,
	ZYD_TX_FLAG_RTS = 0x20,
	ZYD_TX_FLAG_CTS_TO_SELF = 0x80,
	ZYD_TX_PHY_OFDM = 0x10,
	ZYD_TX_PHY_SHPREAMBLE = 0x20,
	ZYD_TX_SERVICE_LENEXT = 0x80,
	ZYD_RX_ERROR = 0x80,
};

constexpr int ZYD_MAX_TXBUFSZ = 2059;
constexpr int ZYD_MAX_RXBUFSZ = 2061;
constexpr int ZYD_MIN_FRAGSZ = 30;	// a frame's PLCP, header's start, CRC and status
constexpr uint16_t ZYD_MULTI_RX_TAG = 0x697e;

struct zyd_tx_desc {
	uint8_t phy;
	uint16_t len;
	uint8_t flags;
	uint16_t pktlen;
	uint16_t plcp_length;
	uint8_t plcp_service;
	uint16_t nextlen;
} __packed;
static_assert(sizeof(struct zyd_tx_desc) == 11);

struct zyd_plcphdr {
	uint8_t signal;
	uint8_t reserved[2];
	uint16_t service;
} __packed;
static_assert(sizeof(struct zyd_plcphdr) == 5);

struct zyd_rx_stat {
	uint8_t rssi;
	uint8_t signal_cck;
	uint8_t signal_ofdm;
	uint8_t cipher;
	uint8_t flags;
} __packed;
static_assert(sizeof(struct zyd_rx_stat) == 5);

// The tail of a transfer carrying several frames.
struct zyd_rx_desc {
	uint16_t len[3];
	uint16_t tag;
} __packed;
static_assert(sizeof(struct zyd_rx_desc) == 8);

struct zyd_pair {
	uint16_t reg;
	uint16_t val;
} __packed;
static_assert(sizeof(struct zyd_pair) == 4);

struct zyd_rx_radiotap_header {
	uint8_t it_version, it_pad;
	uint16_t it_len;
	uint32_t it_present;
	uint8_t wr_flags;
	uint8_t wr_rate;
	uint16_t wr_chan_freq;
	uint16_t wr_chan_flags;
	uint8_t wr_pad[50];
} __packed;
static_assert(sizeof(struct zyd_rx_radiotap_header) == 64);

struct zyd_tx_radiotap_header {
	uint8_t it_version, it_pad;
	uint16_t it_len;
	uint32_t it_present;
	uint8_t wt_flags;
	uint8_t wt_rate;
	uint16_t wt_chan_freq;
	uint16_t wt_chan_flags;
	uint8_t wt_pad[50];
} __packed;
static_assert(sizeof(struct zyd_tx_radiotap_header) == 64);

struct zyd_softc;

// The radio chip behind the MAC's serial interface.
struct zyd_rf {
	int (*init)(struct zyd_rf *);
	int (*switch_radio)(struct zyd_rf *, int);
	int (*set_channel)(struct zyd_rf *, uint8_t);
	int width;
	struct zyd_softc *rf_sc;
};

// A register read waiting for its reply.
struct zyd_rq {
	const uint16_t *idata;	// the registers asked
	struct zyd_pair *odata;	// where the reply goes
	int len;		// registers
	bool done;
	struct zyd_rq *next;
};

struct zyd_node {
	struct ieee80211_node ni;
	struct ieee80211_amrr_node amn;
};

struct zyd_tx_data {
	struct zyd_softc *sc;
	struct usb_xfer *xfer;
	uint8_t *buf;
	struct ieee80211_node *ni;
};

struct zyd_rx_data {
	struct zyd_softc *sc;
	struct usb_xfer *xfer;
	uint8_t *buf;
};

struct zyd_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct ieee80211com sc_ic;
	int (*sc_newstate)(struct ieee80211com *, enum ieee80211_state, int);
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	struct usb_pipe *zyd_ep[4];	// interrupt in and out, bulk in and out
	uint8_t *ibuf;
	int ibuf_len;
	int mac_rev;	// 0 ZD1211, 1 ZD1211B
	uint8_t rf_rev, pa_rev;
	uint8_t pwr_cal[14], pwr_int[14], ofdm36_cal[14], ofdm48_cal[14], ofdm54_cal[14];
	uint16_t fwbase, fw_rev;
	struct zyd_rf sc_rf;
	struct zyd_rq *sc_rqh;
	struct zyd_rx_data rx_data;
	struct zyd_tx_data tx_data;
	int tx_queued;
	int tx_timer;
	enum ieee80211_state sc_state;
	struct usb_task sc_task;
	callout_t sc_scan_ch;
	callout_t sc_amrr_ch;
	struct ieee80211_amrr amrr;
	bool fw_loaded;
	bool attached;
	struct bpf_if *sc_drvbpf;
	struct zyd_rx_radiotap_header sc_rxtap;
	struct zyd_tx_radiotap_header sc_txtap;
	uint32_t sc_cmd_full;	// commands refused for want of a transfer
};

enum { ZYD_ENDPT_IIN, ZYD_ENDPT_IOUT, ZYD_ENDPT_BIN, ZYD_ENDPT_BOUT };

// The register holding the high half of a 32-bit register.
constexpr uint16_t
zyd_hi_half(uint16_t reg)
{
	return (uint16_t)(reg >= 0x9000 && reg <= 0x9fff ? reg + 2 : reg + 1);
}

// The pure rules the driver's paths and its tests share
// (dev/usb/if_zyd_desc.cc).

// The PLCP signal code of a rate in 500 kb/s units; 0xff for none.
uint8_t	zyd_plcp_signal(int rate);
bool	zyd_rate_is_ofdm(int rate);
// The descriptor before a frame of len bytes.
void	zyd_fill_tx_desc(struct zyd_tx_desc *desc, int mac_rev, int len, int rate,
	    uint8_t flags, bool shpreamble, bool mode11a);
// The frames of one receive transfer: offsets and lengths (at most 3);
// overrun tells of a stated length running past the transfer.
int	zyd_rx_split(const uint8_t *buf, int len, int off[3], int flen[3], bool *overrun);
// The rate of a received frame's PLCP signal code.
uint8_t	zyd_rx_rate(uint8_t signal);
// The 16-bit words of a radio serial write: {2, width, one word per bit},
// from the serial register's value; the count of words.
int	zyd_rf_words(uint32_t value, int width, uint16_t cr, uint16_t *words);
// The pairs of a read reply of len bytes (code included) into pairs (max
// of them): their bytes, or -1 for a reply too short or long, or the
// chip's interrupt report, which answers no request.
int	zyd_notif_pairs(const uint8_t *b, int len, struct zyd_pair *pairs, int max);
// Whether a read reply of n bytes of pairs answers the registers asked.
bool	zyd_reply_matches(const uint16_t *asked, int count, const struct zyd_pair *pairs, int n);

// The register access of the driver (dev/usb/if_zyd.cc) the radios use.
int	zyd_read16(struct zyd_softc *, uint16_t, uint16_t *);
int	zyd_read32(struct zyd_softc *, uint16_t, uint32_t *);
int	zyd_write16(struct zyd_softc *, uint16_t, uint16_t);
int	zyd_write32(struct zyd_softc *, uint16_t, uint32_t);
int	zyd_rfwrite(struct zyd_softc *, uint32_t);
void	zyd_lock_phy(struct zyd_softc *);
void	zyd_unlock_phy(struct zyd_softc *);

// The radios (dev/usb/if_zyd_rf.cc).
const char *zyd_rf_name(uint8_t type);
int	zyd_rf_attach(struct zyd_softc *, uint8_t type);
void	zyd_set_chan(struct zyd_softc *, struct ieee80211_channel *);
// The AL2230's three serial words for channel n (1-14).
const uint32_t *zyd_al2230_chan_words(unsigned n);

#endif

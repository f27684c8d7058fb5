// The AR9170 adapter: its commands and receive records, transmit header,
// rates and driver state.
#ifndef _DEV_USB_IF_OTUSREG_H_
#define _DEV_USB_IF_OTUSREG_H_

#include "sys/types.h"
#include "sys/callout.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_amrr.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usb_task.h"

enum : uint8_t {
	AR_CMD_RREG = 0x00,
	AR_CMD_WREG = 0x01,
	AR_CMD_FREQUENCY = 0x30,
	AR_CMD_RF_INIT = 0x31,
	AR_CMD_FREQ_STRAT = 0x33,
	AR_CMD_ECHO = 0x80,
	AR_EVT_TX_COMP = 0xc1,
};

constexpr uint16_t AR_RX_HEAD_TAG = 0x4e00;
constexpr int OTUS_MAX_TXCMDSZ = 64;
constexpr int OTUS_RXBUFSZ = 8192;
constexpr int OTUS_TXBUFSZ = 4096;
constexpr int OTUS_TX_DATA_LIST_COUNT = 8;
constexpr int OTUS_HOST_CMD_RING_COUNT = 32;
constexpr int OTUS_MAX_WRITES = 8;
constexpr int OTUS_EEPROM_SIZE = 2368;	// 0x1600 to 0x1F3F
constexpr uint32_t AR_EEPROM_OFFSET = 0x1600;
constexpr int OTUS_RIDX_MAX = 12;

// The MAC control word of the transmit header.
enum : uint16_t {
	AR_TX_MAC_BACKOFF = 0x0008,
	AR_TX_MAC_HW_DUR = 0x0200,
	AR_TX_MAC_RTS = 0x0001,
	AR_TX_MAC_CTS = 0x0002,
	AR_TX_MAC_NOACK = 0x0004,
};

struct ar_cmd_hdr {
	uint8_t len;
	uint8_t code;
	uint16_t token;
} __packed;
static_assert(sizeof(struct ar_cmd_hdr) == 4);

struct ar_rx_head {
	uint16_t len;
	uint16_t tag;
} __packed;
static_assert(sizeof(struct ar_rx_head) == 4);

struct ar_tx_head {
	uint16_t len;
	uint16_t macctl;
	uint32_t phyctl;
} __packed;
static_assert(sizeof(struct ar_tx_head) == 8);

constexpr int AR_PLCP_HDR_LEN = 12;
constexpr int AR_RX_TAIL_LEN = 24;
enum : uint8_t {
	AR_RX_ERROR_FCS = 0x08,
	AR_RX_ERROR_MMIC = 0x40,
	AR_RX_STATUS_MT_MASK = 0x03,
	AR_RX_STATUS_MT_CCK = 0x00,
	AR_RX_STATUS_MT_OFDM = 0x01,
	AR_RX_STATUS_SHPREAMBLE = 0x08,
};

struct otus_softc;

struct otus_tx_cmd {
	struct usb_xfer *xfer;
	uint8_t *buf;
	void *odata;
	int olen;	// what odata holds
	bool done;
	uint16_t token;
};

struct otus_rx_data {
	struct otus_softc *sc;
	struct usb_xfer *xfer;
	uint8_t *buf;
};

struct otus_tx_data {
	struct otus_softc *sc;
	struct usb_xfer *xfer;
	uint8_t *buf;
};

struct otus_host_cmd {
	void (*cb)(struct otus_softc *, void *);
	uint8_t data[256];
};

struct otus_host_cmd_ring {
	struct otus_host_cmd cmd[OTUS_HOST_CMD_RING_COUNT];
	int cur, next, queued;
	uint32_t refused;	// entries a full ring would have overwritten
};

struct otus_node {
	struct ieee80211_node ni;
	struct ieee80211_amrr_node amn;
	uint8_t ridx[IEEE80211_RATE_MAXSIZE];
};

struct otus_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct ieee80211com sc_ic;
	int (*sc_newstate)(struct ieee80211com *, enum ieee80211_state, int);
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	struct usb_pipe *data_rx_pipe, *data_tx_pipe, *cmd_tx_pipe, *cmd_rx_pipe;
	uint8_t *ibuf;
	int ibuf_size;
	struct otus_tx_cmd tx_cmd;
	bool cmd_busy, write_busy;	// sleeping locks
	struct {
		uint32_t reg, val;
	} write_buf[OTUS_MAX_WRITES];
	int write_idx;
	int write_error;	// a failed flush of a full buffer, for the next barrier
	uint8_t eeprom[OTUS_EEPROM_SIZE];
	uint8_t txmask, rxmask, capflags;
	struct otus_tx_data tx_data[OTUS_TX_DATA_LIST_COUNT];
	int tx_cur, tx_queued, tx_timer;
	struct otus_rx_data rx_data;
	int fixed_ridx;
	uint8_t led_state;
	struct otus_host_cmd_ring cmdq;
	struct usb_task sc_task;
	callout_t scan_to, calib_to;
	struct ieee80211_amrr amrr;
	int bb_reset;
	struct ieee80211_channel *sc_curchan;
	const uint32_t *phy_vals;
	bool sc_attached;
	struct bpf_if *sc_drvbpf;
	struct {
		uint8_t it_version, it_pad;
		uint16_t it_len;
		uint32_t it_present;
		uint8_t wr_flags, wr_rate;
		uint16_t wr_chan_freq, wr_chan_flags;
		int8_t wr_antsignal;
		uint8_t wr_pad[51];
	} __packed sc_rxtap;
	struct {
		uint8_t it_version, it_pad;
		uint16_t it_len;
		uint32_t it_present;
		uint8_t wt_flags, wt_rate;
		uint16_t wt_chan_freq, wt_chan_flags;
		uint8_t wt_pad[52];
	} __packed sc_txtap;
};

// The pure rules (dev/usb/if_otus_desc.cc).
struct otus_rate {
	uint8_t rate, plcp;
};
extern const struct otus_rate otus_rates[OTUS_RIDX_MAX];
void	otus_get_delta_slope(uint32_t coeff, uint32_t *exponent, uint32_t *mantissa);
// The synthesizer's words for baseband registers 44 and 58.
void	otus_synth(unsigned mhz, bool is5ghz, uint32_t *r44, uint32_t *r58);
// The transmit header's words for a frame of len bytes at rate index ridx.
uint16_t otus_tx_macctl(bool multicast, bool rts, bool cts);
uint32_t otus_tx_phyctl(int ridx, uint8_t txmask);
// One receive record at buf (len bytes left): its total length with the
// header, or -1 when the walk ends.
int	otus_rx_record(const uint8_t *buf, int len, int *reclen);
// A reply or event after the 12 bytes of 0xff: len bytes from its header
// on. -1 when it is none; else how many of its data bytes a waiting
// buffer of olen bytes takes.
int	otus_cmd_reply_len(const uint8_t *buf, int len, int olen);
// A frame record of len bytes (PLCP header, frame, CRC, tail): the
// 802.11 frame's length, with in *align the bytes it is moved into its
// buffer of bufsz bytes; -1 when it is too short or does not fit there.
int	otus_rx_frame_len(const uint8_t *rec, int len, int bufsz, int *align);
// The length of a command of n data bytes on the wire.
constexpr int
otus_cmd_xferlen(int n)
{
	return (4 + n + 3) & ~3;
}
// The baseband tables (register numbers and the two bands' values) and
// the RF banks.
constexpr int AR5416_PHY_REGS = 329, AR5416_BANKS_REGS = 68;
uint16_t ar5416_phy_reg(int i);
uint32_t ar5416_phy_val(int i, bool is5ghz);
uint8_t	ar5416_banks_reg(int i);
uint32_t ar5416_banks_val(int i, bool is5ghz);

// The board values of the band's EEPROM modal header m, as register
// writes in order: the three whole words, then each field set into its
// register's value, the other bits kept. A register's value is def(arg,
// reg) until this sequence writes it, then the value last written, so a
// register that takes two fields ends with both. Answers the count (at
// most OTUS_BOARD_WRITES).
struct otus_reg_write {
	uint32_t reg, val;
};
constexpr int OTUS_BOARD_WRITES = 18;
int	otus_board_writes(const uint8_t *m, bool is5ghz, uint32_t (*def)(void *, uint32_t),
	    void *arg, struct otus_reg_write *out);

// Queues cb with len bytes of arg (at most the entry's data) on the
// command ring: 1 when the ring was empty (the task must be scheduled), 0
// when it waits behind others, -1 when the ring is full (refused and
// counted, nothing overwritten).
int	otus_cmdq_put(struct otus_host_cmd_ring *ring, void (*cb)(struct otus_softc *, void *),
	    const void *arg, int len);

#endif

// The Prism/WaveLAN-class 802.11b driver's state and entry points.
#pragma once

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_node.h"
#include "net80211/ieee80211_rssadapt.h"

// Firmware families.
enum : int {
	WI_LUCENT = 1,
	WI_INTERSIL = 2,
	WI_SYMBOL = 3,
};

// Feature flags.
enum : uint32_t {
	WI_FLAGS_OUTRANGE = 0x0004,
	WI_FLAGS_RSSADAPTSTA = 0x0008,
	WI_FLAGS_HAS_MOR = 0x0010,
	WI_FLAGS_HAS_ROAMING = 0x0020,
	WI_FLAGS_HAS_SYSSCALE = 0x0080,
	WI_FLAGS_BUG_AUTOINC = 0x0100,
	WI_FLAGS_HAS_FRAGTHR = 0x0200,
	WI_FLAGS_HAS_DBMADJUST = 0x0400,
	WI_FLAGS_WEP_VALID = 0x0800,
};

// The transmit ring: three card buffers.
constexpr int WI_NTXBUF = 3;
// Tries of a frame write whose auto-increment read-back fails.
constexpr int WI_AUTOINC_TRIES = 5;
// Channels the card may list.
constexpr int WI_MAXCHAN = 16;

// An access point a scan found, as user space reads it.
struct wi_apinfo {
	int32_t scanreason;
	uint8_t bssid[6];
	uint8_t pad[2];
	int32_t channel, signal, noise, quality, namelen;
	char name[32];
	int32_t capinfo, interval, rate;
};
static_assert(sizeof(struct wi_apinfo) == 76, "an access-point record is 76 bytes");
constexpr int WI_MAXAPINFO = 30;

// The transmit descriptors of rate adaptation, and the rate indexes
// counted.
constexpr int WI_NRSSDESC = 10;
constexpr int WI_NTXRATE = 15;
struct wi_rssdesc {
	struct ieee80211_rssdesc rd_desc;
	struct wi_rssdesc *rd_next;
};

// A node: the stack's record and its rate-adaptation state.
struct wi_node {
	struct ieee80211_node wn_node;
	struct ieee80211_rssadapt wn_rssadapt;
};

// The radiotap headers handed to the driver's tap.
struct wi_rx_radiotap_header {
	uint8_t it_version, it_pad;
	uint16_t it_len;
	uint32_t it_present;
	uint8_t wr_flags;
	uint8_t wr_rate;
	uint16_t wr_chan_freq;
	uint16_t wr_chan_flags;
	uint8_t wr_antsignal;
	uint8_t wr_antnoise;
	uint8_t wr_pad[48];
} __packed;
static_assert(sizeof(struct wi_rx_radiotap_header) == 64, "the receive tap header is 64 bytes");
struct wi_tx_radiotap_header {
	uint8_t it_version, it_pad;
	uint16_t it_len;
	uint32_t it_present;
	uint8_t wt_flags;
	uint8_t wt_rate;
	uint16_t wt_chan_freq;
	uint16_t wt_chan_flags;
	uint8_t wt_pad[50];
} __packed;
static_assert(sizeof(struct wi_tx_radiotap_header) == 64, "the transmit tap header is 64 bytes");
constexpr uint32_t WI_RX_RADIOTAP_PRESENT = 0x0000300E, WI_TX_RADIOTAP_PRESENT = 0x0000000E;

// The card's frame descriptor before every frame in its memory.
struct wi_frame {
	uint16_t wi_status;
	uint16_t wi_rx_tstamp0, wi_rx_tstamp1;
	uint8_t wi_rx_silence, wi_rx_signal, wi_rx_rate, wi_tx_idx;
	uint8_t wi_tx_rtry, wi_tx_rate;
	uint16_t wi_tx_ctl;
	uint8_t wi_whdr[24];
	uint8_t wi_addr4[6];
	uint16_t wi_dat_len;
	uint8_t wi_ehdr[14];
} __packed;
static_assert(sizeof(struct wi_frame) == 60, "a frame descriptor is 60 bytes");
static_assert(__builtin_offsetof(struct wi_frame, wi_dat_len) == 44, "data length at 44");

struct wi_softc {
	device_t sc_dev;
	int (*sc_enable)(device_t, int);	// the attachment's power hook
	void (*sc_reset)(struct wi_softc *);	// its reset hook, or none
	int sc_attached, sc_enabled, sc_invalid;
	int sc_firmware_type;
	uint32_t sc_pri_firmware_ver, sc_sta_firmware_ver;
	int sc_pci;				// doubled register offsets
	bus_space_tag_t sc_iot;
	bus_space_handle_t sc_ioh;
	uint32_t sc_flags;
	// The last BAP 0 selection; offset 0x4000 means unknown.
	uint16_t sc_bap_id, sc_bap_off;
	// Configuration kept while the card is down.
	uint16_t sc_dbm_offset, sc_max_datalen, sc_frag_thresh, sc_rts_thresh;
	uint16_t sc_system_scale, sc_tx_rate, sc_cnfauthmode, sc_roaming_mode;
	uint16_t sc_microwave_oven;
	int sc_nodelen;
	char sc_nodename[32];
	int sc_buflen;
	// The transmit ring's frame ids and counters, and the outstanding
	// transmit commands (0 or 1).
	uint16_t sc_txd[WI_NTXBUF];
	int sc_txalloc, sc_txalloced, sc_txqueue, sc_txqueued, sc_txstart, sc_txstarted;
	int sc_txcmds;
	uint16_t sc_status;			// event status of the current round
	int sc_tx_timer;
	uint32_t sc_stats[21];
	int sc_scan_timer;
	int sc_ibss_port;
	struct wi_apinfo sc_aps[WI_MAXAPINFO];
	int sc_naps;
	int sc_alt_retry;
	// What the firmware grants the 802.11 layer, its channels (bit n-1
	// for channel n), the IBSS channel and the rate set (500 kb/s units).
	uint32_t sc_caps;
	uint16_t sc_channels;
	int sc_ibss_chan;
	uint8_t sc_rates[8];
	int sc_nrates;
	uint8_t sc_macaddr[6];

	// The interface and the 802.11 layer.
	struct ethercom sc_ec;
	struct ieee80211com sc_ic;
	int (*sc_newstate)(struct ieee80211com *, enum ieee80211_state, int);
	void (*sc_set_tim)(struct ieee80211_node *, int);
	uint32_t sc_ic_flags;		// the stack's drop-unencrypted flag, kept
	int sc_false_syns;
	struct timeval sc_last_syn;
	int sc_syn_count;
	struct callout sc_rssadapt_ch;
	struct wi_rssdesc sc_rssd[WI_NRSSDESC];
	struct wi_rssdesc *sc_rssd_free;
	int8_t sc_txpending[WI_NTXRATE];
	uint8_t sc_txbuf[2312];
	struct bpf_if *sc_drvbpf;
	struct wi_rx_radiotap_header sc_rxtap;
	struct wi_tx_radiotap_header sc_txtap;
	// The control-request lock.
	kmutex_t sc_ioctl_mtx;
	kcondvar_t sc_ioctl_cv;
	int sc_ioctl_gone, sc_ioctl_nwait, sc_ioctl_depth;
	struct lwp *sc_ioctl_lwp;
};


// The interface and the 802.11 glue.
int	wi_init(struct ifnet *);
void	wi_stop(struct ifnet *, int);
void	wi_start(struct ifnet *);
int	wi_ioctl(struct ifnet *, u_long, void *);
void	wi_watchdog(struct ifnet *);
int	wi_newstate(struct ieee80211com *, enum ieee80211_state, int);
int	wi_write_wep(struct wi_softc *);
int	wi_write_multi(struct wi_softc *);
int	wi_media_change(struct ifnet *);
void	wi_media_status(struct ifnet *, struct ifmediareq *);
// The second half of the attachment, after identification.
void	wi_attach_if(struct wi_softc *);
void	wi_detach_if(struct wi_softc *);
// The receive, transmit-completion and link-status events.
void	wi_rx_intr(struct wi_softc *);
void	wi_tx_intr(struct wi_softc *);
void	wi_tx_ex_intr(struct wi_softc *);
void	wi_info_intr(struct wi_softc *);
void	wi_rssdescs_reset(struct wi_softc *);

// Controller access: a register (doubled offsets on PCI), commands,
// buffer access path 0, records.
uint16_t wi_csr_read(struct wi_softc *, uint16_t);
void	wi_csr_write(struct wi_softc *, uint16_t, uint16_t);
int	wi_cmd_start(struct wi_softc *, int, int);
int	wi_cmd_wait(struct wi_softc *, int, int);
int	wi_cmd(struct wi_softc *, int, int);
int	wi_seek_bap(struct wi_softc *, int, int);
int	wi_read_bap(struct wi_softc *, int, int, void *, int);
int	wi_write_bap(struct wi_softc *, int, int, const void *, int);
int	wi_read_rid(struct wi_softc *, int, void *, int *);
int	wi_read_xrid(struct wi_softc *, int, void *, int);
int	wi_write_rid(struct wi_softc *, int, const void *, int);
int	wi_write_ssid(struct wi_softc *, int, const uint8_t *, int);
int	wi_reset(struct wi_softc *);

// Identification: reset, address, card and firmware, features,
// channels and rates. 0, or nonzero with the reason printed.
int	wi_identify(struct wi_softc *, const uint8_t *);
// The firmware's code for a rate in 500 kb/s units.
uint16_t wi_rate_code(int, int);

// The transmit command machinery.
void	wi_push_packet(struct wi_softc *);
void	wi_cmd_intr(struct wi_softc *);
int	wi_txcmd_wait(struct wi_softc *);
void	wi_alloc_intr(struct wi_softc *);
// Counts a statistics information frame into the counters.
void	wi_stats_intr(struct wi_softc *, uint16_t, int);
// A transmit buffer of len bytes on the card.
int	wi_alloc_fid(struct wi_softc *, int, uint16_t *);
// Clears the ring's counters and, when asked, allocates its buffers.
int	wi_txring_alloc(struct wi_softc *, bool);
// A frame was written into the buffer in slot queue: push it when the
// ring was idle.
void	wi_tx_queued(struct wi_softc *);
// Event rounds of the interrupt that need no interface: allocation,
// statistics and the transmit command's completion.
int	wi_intr_events(struct wi_softc *);

// The bus-independent attachment: identification now, the 802.11 glue
// with the interface. 0, or nonzero with the reason printed.
int	wi_attach(struct wi_softc *, const uint8_t *);
int	wi_detach(struct wi_softc *);
int	wi_activate(device_t, devact_t);
// The card's interrupt: 1 when it was the card's.
int	wi_intr(void *);

// What the WEP records are programmed from (the 802.11 layer's privacy
// flags and keys, taken apart so the records can be built without it).
struct wi_wep_conf {
	bool privacy, drop_unencrypted, hostap, running;
	int txkey;			// 0-3, or 0xFFFF none
	bool txkey_cipher_none;
	int keylen[4];
	uint8_t key[4][13];
};
int	wi_write_wep_conf(struct wi_softc *, const struct wi_wep_conf *);
// The firmware rate for a rate in 500 kb/s units; nothing written when
// the card already has it.
int	wi_write_txrate(struct wi_softc *, int);
// The multicast filter: up to 16 addresses, or all-multicast (96 zero
// bytes) when told or when there are more. Returns whether all-multicast.
bool	wi_write_multi_addrs(struct wi_softc *, const uint8_t (*)[6], int, bool);
// Stores the access points of a scan-results information frame of
// length words.
void	wi_scan_result(struct wi_softc *, uint16_t, int);

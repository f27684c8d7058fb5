// The an 802.11b driver: its state, the radiotap headers of its tap and
// the routines its bus attachments and its interface use.
#pragma once

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_ioctl.h"
#include "dev/ic/anreg.h"

struct an_rx_radiotap_header {
	uint8_t it_version, it_pad;
	uint16_t it_len;
	uint32_t it_present;
	uint8_t ar_flags;
	uint8_t ar_rate;
	uint16_t ar_chan_freq;
	uint16_t ar_chan_flags;
	uint8_t ar_antsignal;
	uint8_t ar_pad[49];
} __packed;
static_assert(sizeof(struct an_rx_radiotap_header) == 64);
static_assert(__builtin_offsetof(struct an_rx_radiotap_header, ar_antsignal) == 14);

struct an_tx_radiotap_header {
	uint8_t it_version, it_pad;
	uint16_t it_len;
	uint32_t it_present;
	uint8_t at_flags;
	uint8_t at_rate;
	uint16_t at_chan_freq;
	uint16_t at_chan_flags;
	uint8_t at_pad[50];
} __packed;
static_assert(sizeof(struct an_tx_radiotap_header) == 64);
constexpr uint32_t AN_RX_RADIOTAP_PRESENT = 0x0000100E, AN_TX_RADIOTAP_PRESENT = 0x0000000E;

constexpr int AN_BAP_UNKNOWN = 0x4000;
constexpr int AN_KEYLEN_MAX = 16;	// what a key record holds
constexpr int AN_NWKEY_MAX = 64;	// what the driver keeps of a key

struct an_wepkey {
	uint8_t an_key[AN_NWKEY_MAX];
	int an_wep_keylen;	// -1: not set
};

struct an_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct ieee80211com sc_ic;
	bus_space_tag_t sc_iot;
	bus_space_handle_t sc_ioh;
	int (*sc_enable)(struct an_softc *);
	void (*sc_disable)(struct an_softc *);
	int (*sc_newstate)(struct ieee80211com *, enum ieee80211_state, int);

	int sc_enabled;
	int sc_attached;

	// The buffer access path's cached position.
	int sc_bap_id;
	int sc_bap_off;

	int sc_use_leap;
	struct an_wepkey sc_wepkeys[IEEE80211_WEP_NKEYS];
	int sc_perskeylen[IEEE80211_WEP_NKEYS];
	int sc_tx_key;	// -1: none
	int sc_tx_perskey;
	int sc_tx_timer;
	struct {
		uint16_t d_fid;
		int d_inuse;
	} sc_txd[AN_TX_RING_CNT];
	int sc_txnext;
	int sc_txcur;

	uint8_t sc_config[AN_CFG_LEN];
	uint8_t sc_caps[AN_CAPS_LEN];
	uint16_t sc_authtype;	// kept for the configuration record
	uint8_t sc_buf[AN_TX_MAX_LEN];

	struct bpf_if *sc_drvbpf;
	struct an_rx_radiotap_header sc_rxtap;
	struct an_tx_radiotap_header sc_txtap;
};

// Controller access.
int	an_cmd(struct an_softc *, int, int);
int	an_seek_bap(struct an_softc *, int, int);
int	an_read_bap(struct an_softc *, int, int, void *, int);
int	an_write_bap(struct an_softc *, int, int, const void *, int);
int	an_read_rid(struct an_softc *, int, void *, int *);
int	an_write_rid(struct an_softc *, int, const void *, int);
int	an_write_wepkey(struct an_softc *, int, const struct an_wepkey *, int);
int	an_reset(struct an_softc *);
void	an_wait(struct an_softc *);
uint16_t an_csr_read(struct an_softc *, uint16_t);
void	an_csr_write(struct an_softc *, uint16_t, uint16_t);
void	an_chanset(int, int *, int *);

int	an_attach(struct an_softc *);
int	an_detach(struct an_softc *);
int	an_activate(device_t, devact_t);
int	an_intr(void *);

// The interface.
int	an_init(struct ifnet *);
void	an_stop(struct ifnet *, int);
void	an_start(struct ifnet *);
void	an_watchdog(struct ifnet *);
int	an_ioctl(struct ifnet *, u_long, void *);
int	an_newstate(struct ieee80211com *, enum ieee80211_state, int);
int	an_media_change(struct ifnet *);
void	an_media_status(struct ifnet *, struct ifmediareq *);
int	an_set_nwkey_wep(struct an_softc *, struct ieee80211_nwkey *);
void	an_leap_hash(const uint8_t *, size_t, uint8_t[32]);

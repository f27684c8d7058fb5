// The RT2560 802.11b/g chip core: registers, descriptors, rings, capture
// headers and the state a bus front end fills in before attach.
#ifndef _DEV_IC_RT2560VAR_H_
#define _DEV_IC_RT2560VAR_H_

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_rssadapt.h"
#include "dev/ic/ralink_phy.h"

enum : uint32_t {
	RT2560_CSR0 = 0x000,	// MAC/BBP revision
	RT2560_CSR1 = 0x004,	// reset, host ready
	RT2560_CSR3 = 0x00c,	// station address 0-3
	RT2560_CSR4 = 0x010,	// station address 4-5
	RT2560_CSR5 = 0x014,	// BSSID 0-3
	RT2560_CSR6 = 0x018,	// BSSID 4-5
	RT2560_CSR7 = 0x01c,	// interrupt causes
	RT2560_CSR8 = 0x020,	// interrupt mask
	RT2560_SECCSR0 = 0x028,	// decryption engine
	RT2560_CSR11 = 0x02c,	// slot time
	RT2560_CSR12 = 0x030,	// beacon interval
	RT2560_CSR13 = 0x034,
	RT2560_CSR14 = 0x038,	// TSF and beacons
	RT2560_CSR16 = 0x040,	// TSF low
	RT2560_CSR17 = 0x044,	// TSF high
	RT2560_CSR18 = 0x048,	// slot time << 16
	RT2560_CSR19 = 0x04c,	// EIFS and 2 × slot
	RT2560_CSR21 = 0x054,	// serial EEPROM port
	RT2560_TXCSR0 = 0x060,	// transmit control
	RT2560_TXCSR2 = 0x068,	// ring geometry
	RT2560_TXCSR3 = 0x06c,	// transmit ring
	RT2560_TXCSR4 = 0x070,	// ATIM ring
	RT2560_TXCSR5 = 0x074,	// priority ring
	RT2560_TXCSR6 = 0x078,	// beacon ring
	RT2560_RXCSR0 = 0x080,	// receive filter
	RT2560_RXCSR1 = 0x084,	// receive geometry
	RT2560_RXCSR2 = 0x088,	// receive ring
	RT2560_ARCSR1 = 0x09c,	// basic rates
	RT2560_CNT0 = 0x0a0,	// CRC errors
	RT2560_CNT3 = 0x0bc,	// false CCAs
	RT2560_BBPCSR = 0x0f0,
	RT2560_RFCSR = 0x0f4,
	RT2560_LEDCSR = 0x0f8,
	RT2560_TXCSR7 = 0x130,
	RT2560_ARCSR2 = 0x13c,	// acknowledgement PLCP, 1-11 Mb/s
	RT2560_ARCSR3 = 0x140,
	RT2560_ARCSR4 = 0x144,
	RT2560_ARCSR5 = 0x148,
	RT2560_SECCSR1 = 0x158,	// encryption engine
	RT2560_BBPCSR1 = 0x15c,	// transmit antenna bits
};

enum : uint32_t {
	RT2560_INT_BEACON_EXPIRE = 0x001,
	RT2560_INT_TX_DONE = 0x008,
	RT2560_INT_PRIO_DONE = 0x020,
	RT2560_INT_RX_DONE = 0x040,
	RT2560_INT_DECRYPTION_DONE = 0x080,
	RT2560_INT_ENCRYPTION_DONE = 0x100,
	RT2560_INTR_MASK = 0xfffffe14,	// what stays masked in operation
};

// Transmit descriptor flags.
enum : uint32_t {
	RT2560_TX_BUSY = 0x00000001,
	RT2560_TX_VALID = 0x00000002,
	RT2560_TX_RESULT_MASK = 0x0000001c,
	RT2560_TX_SUCCESS = 0x00000000,
	RT2560_TX_SUCCESS_RETRY = 0x00000004,
	RT2560_TX_FAIL_RETRY = 0x00000008,
	RT2560_TX_ACK = 0x00000200,
	RT2560_TX_TIMESTAMP = 0x00000400,
	RT2560_TX_OFDM = 0x00000800,
	RT2560_TX_CIPHER_BUSY = 0x00001000,
	RT2560_TX_RTS = 0x00000300,	// an RTS: acknowledged, "more fragments"
	RT2560_TX_BEACON = 0x00004400,
	RT2560_TX_AFTER_RTS = 0x0000a000,
};

// Receive descriptor flags.
enum : uint32_t {
	RT2560_RX_BUSY = 0x00000001,
	RT2560_RX_CRC_ERROR = 0x00000020,
	RT2560_RX_OFDM = 0x00000040,
	RT2560_RX_PHY_ERROR = 0x00000080,
	RT2560_RX_CIPHER_BUSY = 0x00000100,
	RT2560_RX_ICV_ERROR = 0x00000200,
};

struct rt2560_tx_desc {
	uint32_t flags;
	uint32_t physaddr;
	uint16_t wme;
	uint16_t reserved0;
	uint8_t plcp_signal;
	uint8_t plcp_service;
	uint8_t plcp_length_lo;
	uint8_t plcp_length_hi;
	uint32_t iv;
	uint32_t eiv;
	uint8_t key[16];
	uint32_t reserved1[2];
} __packed;
static_assert(sizeof(struct rt2560_tx_desc) == 48);
static_assert(offsetof(struct rt2560_tx_desc, iv) == 16);
static_assert(offsetof(struct rt2560_tx_desc, eiv) == 20);

struct rt2560_rx_desc {
	uint32_t flags;
	uint32_t physaddr;
	uint8_t rate;
	uint8_t rssi;
	uint8_t ta[6];
	uint32_t iv;
	uint32_t eiv;
	uint8_t key[16];
	uint32_t reserved[2];
} __packed;
static_assert(sizeof(struct rt2560_rx_desc) == 48);

enum : int {
	RT2560_TX_RING_COUNT = 48, RT2560_ATIM_RING_COUNT = 4, RT2560_PRIO_RING_COUNT = 16,
	RT2560_BEACON_RING_COUNT = 1, RT2560_RX_RING_COUNT = 32, RT2560_MAX_FRAME = 2048,
};

// Radiotap headers, padded to the length the capture point is told.
struct rt2560_rx_radiotap_header {
	uint8_t it_version, it_pad;
	uint16_t it_len;
	uint32_t it_present;
	uint64_t wr_tsf;
	uint8_t wr_flags;
	uint8_t wr_rate;
	uint16_t wr_chan_freq;
	uint16_t wr_chan_flags;
	uint8_t wr_antenna;
	uint8_t wr_antsignal;
	uint8_t wr_pad[40];
} __packed;
static_assert(sizeof(struct rt2560_rx_radiotap_header) == 64);
static_assert(offsetof(struct rt2560_rx_radiotap_header, wr_chan_freq) == 18);

struct rt2560_tx_radiotap_header {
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
static_assert(sizeof(struct rt2560_tx_radiotap_header) == 64);

constexpr uint32_t RT2560_RX_RADIOTAP_PRESENT = 0x180f;
constexpr uint32_t RT2560_TX_RADIOTAP_PRESENT = 0x080e;

struct rt2560_tx_data {
	bus_dmamap_t map;
	struct mbuf *m;
	struct ieee80211_node *ni;
	struct ieee80211_rssdesc id;
};

struct rt2560_tx_ring {
	bus_dmamap_t map;
	bus_dma_segment_t seg;
	bus_addr_t physaddr;
	struct rt2560_tx_desc *desc;
	struct rt2560_tx_data *data;
	int count, queued, cur, next, cur_encrypt, next_encrypt;
};

struct rt2560_rx_data {
	bus_dmamap_t map;
	struct mbuf *m;
	bool drop;
};

struct rt2560_rx_ring {
	bus_dmamap_t map;
	bus_dma_segment_t seg;
	bus_addr_t physaddr;
	struct rt2560_rx_desc *desc;
	struct rt2560_rx_data *data;
	int count, cur, next, cur_decrypt;
};

struct rt2560_node {
	struct ieee80211_node ni;
	struct ieee80211_rssadapt rssadapt;
};

enum : int { RT2560_ENABLED = 0x1 };

struct rt2560_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct ieee80211com sc_ic;
	int (*sc_newstate)(struct ieee80211com *, enum ieee80211_state, int);

	// From the bus front end.
	bus_dma_tag_t sc_dmat;
	bus_space_tag_t sc_st;
	bus_space_handle_t sc_sh;
	int (*sc_enable)(struct rt2560_softc *);
	int sc_flags;

	callout_t scan_ch;
	callout_t rssadapt_ch;
	int dwelltime;

	uint32_t asic_rev;
	uint8_t rf_rev;
	uint8_t led_mode, hw_radio, rx_ant, tx_ant, nb_ant;
	struct ral_bbp_pair bbp_prom[16];
	uint8_t txpow[14];
	uint32_t rf_regs[4];

	struct rt2560_tx_ring txq, atimq, prioq, bcnq;
	struct rt2560_rx_ring rxq;
	int sc_tx_timer;

	struct bpf_if *sc_drvbpf;
	struct rt2560_rx_radiotap_header sc_rxtap;
	struct rt2560_tx_radiotap_header sc_txtap;

	struct ieee80211_beacon_layout sc_bo;
};

int	rt2560_attach(struct rt2560_softc *);
int	rt2560_detach(struct rt2560_softc *);
int	rt2560_intr(void *);

uint16_t rt2560_eeprom_read(struct rt2560_softc *, uint8_t);
int	rt2560_init(struct ifnet *);
void	rt2560_stop(struct ifnet *, int);
void	rt2560_start(struct ifnet *);
void	rt2560_set_chan(struct rt2560_softc *, struct ieee80211_channel *);
uint8_t	rt2560_bbp_read(struct rt2560_softc *, uint8_t);
void	rt2560_bbp_write(struct rt2560_softc *, uint8_t, uint8_t);

#endif

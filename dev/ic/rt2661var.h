// The RT2561/RT2661 chip core: registers, descriptors, rings, capture
// headers and the state a bus front end fills in before attach.
#ifndef _DEV_IC_RT2661VAR_H_
#define _DEV_IC_RT2661VAR_H_

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_amrr.h"
#include "dev/ic/ralink_phy.h"

// Queue base registers sit 4 bytes apart, the four AC queues from 0x3400 and the management queue
// right after them at 0x3410. The base of AC n is therefore RT2661_AC0_BASE + 4 * n, 0x3408 for n
// = 2, and that spacing must survive an edit of the list.
enum : uint32_t {
	RT2661_MCU_CMD = 0x0008,
	RT2661_MCU_CNTL = 0x000c,
	RT2661_MCU_INT_SOURCE = 0x0014,
	RT2661_MCU_INT_MASK = 0x0018,
	RT2661_H2M_MAILBOX = 0x2100,
	RT2661_M2H_CMD_DONE = 0x2104,
	RT2661_HW_BEACON_BASE = 0x2c00,
	RT2661_MCU_CODE_BASE = 0x4000,
	RT2661_MAC_CSR0 = 0x3000,	// revision
	RT2661_MAC_CSR1 = 0x3004,	// reset, host ready
	RT2661_MAC_CSR2 = 0x3008,	// station address
	RT2661_MAC_CSR3 = 0x300c,
	RT2661_MAC_CSR4 = 0x3010,	// BSSID
	RT2661_MAC_CSR5 = 0x3014,
	RT2661_MAC_CSR9 = 0x3024,	// slot time
	RT2661_MAC_CSR12 = 0x3030,	// awake
	RT2661_TXRX_CSR0 = 0x3040,	// receive filter
	RT2661_TXRX_CSR4 = 0x3050,
	RT2661_TXRX_CSR5 = 0x3054,	// basic rates
	RT2661_TXRX_CSR9 = 0x3064,	// beacons and TSF
	RT2661_TXRX_CSR10 = 0x3068,
	RT2661_TXRX_CSR12 = 0x3070,	// TSF low
	RT2661_TXRX_CSR13 = 0x3074,	// TSF high
	RT2661_PHY_CSR0 = 0x3080,	// band
	RT2661_PHY_CSR3 = 0x308c,	// BBP access
	RT2661_PHY_CSR4 = 0x3090,	// RF access
	RT2661_STA_CSR0 = 0x30c0,	// statistics
	RT2661_STA_CSR1 = 0x30c4,	// false CCAs
	RT2661_STA_CSR4 = 0x30d0,	// transmit status
	RT2661_AC0_BASE = 0x3400,
	RT2661_AC1_BASE = 0x3404,
	RT2661_AC2_BASE = 0x3408,
	RT2661_AC3_BASE = 0x340c,
	RT2661_MGT_BASE = 0x3410,
	RT2661_TX_RING_CSR0 = 0x3418,
	RT2661_TX_RING_CSR1 = 0x341c,
	RT2661_TX_DMA_DST = 0x342c,
	RT2661_TX_CNTL = 0x3430,
	RT2661_LOAD_TX_RING = 0x3434,
	RT2661_RX_BASE = 0x3450,
	RT2661_RX_RING_CSR = 0x3454,
	RT2661_RX_CNTL = 0x3458,
	RT2661_INT_SOURCE = 0x3468,
	RT2661_INT_MASK = 0x346c,
	RT2661_E2PROM_CSR = 0x3470,
};

// Transmit and receive words reuse the same bit positions: 0x80 is RT2661_TX_LONG_RETRY in one and
// RT2661_RX_OFDM in the other. A mask may be tested only against a flags word of its own
// direction. RT2661_QID_MGT is a queue number and not a bit.
enum : uint32_t {
	RT2661_TX_BUSY = 0x00000001,
	RT2661_TX_VALID = 0x00000002,
	RT2661_TX_MORE_FRAG = 0x00000004,
	RT2661_TX_NEED_ACK = 0x00000008,
	RT2661_TX_TIMESTAMP = 0x00000010,
	RT2661_TX_OFDM = 0x00000020,
	RT2661_TX_IFS = 0x00000040,
	RT2661_TX_LONG_RETRY = 0x00000080,
	RT2661_RX_BUSY = 0x00000001,
	RT2661_RX_OFDM = 0x00000080,
	// Bit 7 is left out of this mask because RT2661_RX_OFDM has it; with it in, OFDM frames would
	// match as errors.
	RT2661_RX_ERRORS = 0x00000740,	// bits 6, 8, 9 and 10
	RT2661_QID_MGT = 13,
};

// This is the layout in memory shared with the chip, so it is packed and its offsets are pinned by
// the asserts that follow. A field that grows must take its space from the reserved bytes. The
// PLCP length is split by byte: 0x0123 is held as low 0x23 and high 0x01.
struct rt2661_tx_desc {
	uint32_t flags;
	uint16_t wme;
	uint16_t xflags;
	uint8_t plcp_signal;
	uint8_t plcp_service;
	uint8_t plcp_length_lo;
	uint8_t plcp_length_hi;
	uint8_t reserved0[9];
	uint8_t qid;
	uint8_t reserved1[2];
	// These are parallel arrays: segment i has its address in addr[i] and its length in len[i].
	// Their size of 5 equals RT2661_MAX_SCATTER, and the two must change together.
	uint32_t addr[5];
	uint16_t len[5];
	uint16_t reserved2;
} __packed;
// The sums behind the offsets: 4 + 2 + 2 + 4 + 9 puts qid at 21, then 1 + 2 puts addr at 24, 20
// more puts len at 44, and 10 + 2 ends the descriptor at 56.
static_assert(sizeof(struct rt2661_tx_desc) == 56);
static_assert(offsetof(struct rt2661_tx_desc, qid) == 21);
static_assert(offsetof(struct rt2661_tx_desc, addr) == 24);
static_assert(offsetof(struct rt2661_tx_desc, len) == 44);

// The two leading fields and 14 reserved bytes come to 20, where physaddr starts; its 4 bytes and
// the last 40 make 64.
struct rt2661_rx_desc {
	uint32_t flags;
	uint8_t rate;
	uint8_t rssi;
	uint8_t reserved0[14];
	uint32_t physaddr;
	uint8_t reserved1[40];
} __packed;
static_assert(sizeof(struct rt2661_rx_desc) == 64);
static_assert(offsetof(struct rt2661_rx_desc, physaddr) == 20);

enum : int {
	RT2661_TX_RING_COUNT = 32, RT2661_MGT_RING_COUNT = 32, RT2661_RX_RING_COUNT = 64,
	RT2661_MAX_SCATTER = 5,
};

// Capture readers find the fields by walking the bits of it_present in order, so the members after
// it must keep the order of those bits. wr_tsf starts at offset 8, its natural alignment, and
// wr_pad rounds 23 bytes up to 24.
struct rt2661_rx_radiotap_header {
	uint8_t it_version, it_pad;
	uint16_t it_len;
	uint32_t it_present;
	uint64_t wr_tsf;
	uint8_t wr_flags;
	uint8_t wr_rate;
	uint16_t wr_chan_freq;
	uint16_t wr_chan_flags;
	uint8_t wr_antsignal;
	uint8_t wr_pad;
} __packed;
static_assert(sizeof(struct rt2661_rx_radiotap_header) == 24);

struct rt2661_tx_radiotap_header {
	uint8_t it_version, it_pad;
	uint16_t it_len;
	uint32_t it_present;
	uint8_t wt_flags;
	uint8_t wt_rate;
	uint16_t wt_chan_freq;
	uint16_t wt_chan_flags;
	uint8_t wt_pad[2];
} __packed;
static_assert(sizeof(struct rt2661_tx_radiotap_header) == 16);

// Bits 0 to 3 and 12 stand for TSF, flags, rate, channel and signal in dB, the fields of the
// receive header in order. A field added there without its bit here would be misread.
constexpr uint32_t RT2661_RX_RADIOTAP_PRESENT = 0x100f;
// Bits 1 to 3, without bit 0, as the transmit header carries no TSF.
constexpr uint32_t RT2661_TX_RADIOTAP_PRESENT = 0x000e;

struct rt2661_tx_data {
	bus_dmamap_t map;
	struct mbuf *m;
	struct ieee80211_node *ni;
};

// The length is kept in count because the softc uses this one type for the four data queues and
// for the management queue, which have separate length constants.
struct rt2661_tx_ring {
	bus_dmamap_t map;
	bus_dma_segment_t seg;
	bus_addr_t physaddr;
	struct rt2661_tx_desc *desc;
	struct rt2661_tx_data *data;
	int count, queued, cur, next, stat;
};

struct rt2661_rx_data {
	bus_dmamap_t map;
	struct mbuf *m;
};

struct rt2661_rx_ring {
	bus_dmamap_t map;
	bus_dma_segment_t seg;
	bus_addr_t physaddr;
	struct rt2661_rx_desc *desc;
	struct rt2661_rx_data *data;
	int count, cur, next;
};

// ni has to stay the first member: only then is a pointer to the embedded node also a pointer to
// the whole structure.
struct rt2661_node {
	struct ieee80211_node ni;
	struct ieee80211_amrr_node amn;
};

enum : int {
	RT2661_ENABLED = 0x1, RT2661_FWLOADED = 0x2, RT2661_UPD_SLOT = 0x4, RT2661_SET_SLOT = 0x8,
};

struct rt2661_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct ieee80211com sc_ic;
	int (*sc_newstate)(struct ieee80211com *, enum ieee80211_state, int);

	// From the bus front end.
	bus_dma_tag_t sc_dmat;
	bus_space_tag_t sc_st;
	bus_space_handle_t sc_sh;
	int (*sc_enable)(struct rt2661_softc *);
	void (*sc_disable)(struct rt2661_softc *);
	int sc_id;
	int sc_flags;

	callout_t scan_ch;
	callout_t amrr_ch;
	struct ieee80211_amrr amrr;
	int sc_tx_timer;

	struct ieee80211_channel *sc_curchan;
	uint8_t rf_rev;
	uint8_t hw_radio, rx_ant, tx_ant, nb_ant;
	bool ext_2ghz_lna, ext_5ghz_lna;
	int rssi_2ghz_corr, rssi_5ghz_corr;
	uint8_t rfprog;
	uint8_t rffreq;
	int8_t txpow[38];
	struct ral_bbp_pair bbp_prom[16];
	uint32_t rf_regs[4];

	uint8_t bbp17;
	int sifs;
	int avg_rssi;
	int ncalls;
	uint32_t erp_csr;

	struct rt2661_tx_ring txq[4];
	struct rt2661_tx_ring mgtq;
	struct rt2661_rx_ring rxq;

	struct bpf_if *sc_drvbpf;
	struct rt2661_rx_radiotap_header sc_rxtap;
	struct rt2661_tx_radiotap_header sc_txtap;
};

int	rt2661_attach(struct rt2661_softc *, int id);
int	rt2661_detach(struct rt2661_softc *);
int	rt2661_intr(void *);

int	rt2661_init(struct ifnet *);
void	rt2661_stop(struct ifnet *, int);
void	rt2661_start(struct ifnet *);
void	rt2661_set_chan(struct rt2661_softc *, struct ieee80211_channel *);
uint8_t	rt2661_bbp_read(struct rt2661_softc *, uint8_t);
void	rt2661_bbp_write(struct rt2661_softc *, uint8_t, uint8_t);
// The microcode file of a device identifier, or null.
const char *rt2661_ucode_name(int id);
// The receiver sensitivity the statistics timer moves BBP17 to from cur,
// for an average signal avg (dBm), false CCAs fcca, on a channel of
// lower bound lo.
uint8_t	rt2661_rx_sensitivity(uint8_t cur, int avg, uint32_t fcca, uint8_t lo);
// The signal level (dBm) of a raw signal byte on a band with correction.
int	rt2661_get_rssi(uint8_t raw, bool band5, int corr);
// The ERP byte's place in beacon memory.
uint32_t rt2661_erp_offset(bool hostap, int ssid_len, int nrates);

#endif

/*
 * Lays out the state an i8255x core shares with its bus front ends, and the one block of memory
 * that driver and chip both use. Transmit blocks, setup commands and statistics sit together in
 * that block, and assertions fix their offsets, so a part's bus address is the block's base plus
 * its offset. The softc ties the block to its DMA maps, the transmit and receive bookkeeping, and
 * the tag and handle that the register macros use. Those two must be filled in before any register
 * access.
 */
#ifndef _DEV_IC_I82557VAR_H_
#define _DEV_IC_I82557VAR_H_

// The i8255x driver's softc and its entry points: the bus-independent
// core (rings, commands, interrupt, EEPROM, media, microcode) that a bus
// front end fills in and attaches.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/ic/i82557reg.h"

enum : int {
	FXP_NTXCB = 256,
	FXP_NRFABUFS = 128,
	FXP_RXMAP_SIZE = 2048,
};

// Chip and driver both work on this structure, so it lives in DMA memory as a single block.
// FXP_CDOFF gives a member's offset and FXP_CDADDR the block's base; their sum is what the chip is
// told.
struct fxp_control_data {
	struct fxp_cb_tx fcd_txcbs[FXP_NTXCB];
	struct fxp_cb_config fcd_configcb;
	struct fxp_cb_ias fcd_iascb;
	struct fxp_cb_mcs fcd_mcscb;
	struct fxp_cb_ucode fcd_ucode;
	struct fxp_stats fcd_stats;
	uint8_t fcd_txpad[36];
};
// These checks pin the layout that the bus addresses depend on. The transmit blocks fill the first
// 0x9000 bytes, 256 of 144 bytes each, so a member that changes size moves all that follow it and
// stops the build here.
static_assert(sizeof(struct fxp_control_data) == 38312);
static_assert(__builtin_offsetof(struct fxp_control_data, fcd_configcb) == 0x9000);
static_assert(__builtin_offsetof(struct fxp_control_data, fcd_iascb) == 0x9028);
static_assert(__builtin_offsetof(struct fxp_control_data, fcd_mcscb) == 0x9038);
static_assert(__builtin_offsetof(struct fxp_control_data, fcd_ucode) == 0x9224);
static_assert(__builtin_offsetof(struct fxp_control_data, fcd_stats) == 0x952C);
static_assert(__builtin_offsetof(struct fxp_control_data, fcd_txpad) == 0x9584);

// The driver's side of one transmit slot: the packet and the DMA map for it. sc_txsoft has as many
// of these as the control data has transmit blocks, FXP_NTXCB in both.
struct fxp_txsoft {
	struct mbuf *txs_mbuf;
	bus_dmamap_t txs_dmamap;
};

// Flags.
enum : int {
	FXPF_MII = 0x0001,
	FXPF_ATTACHED = 0x0002,
	FXPF_WANTINIT = 0x0004,
	FXPF_HAS_RESUME_BUG = 0x0008,
	FXPF_MWI = 0x0010,
	FXPF_READ_ALIGN = 0x0020,
	FXPF_WRITE_ALIGN = 0x0040,
	FXPF_EXT_TXCB = 0x0080,
	FXPF_UCODE_LOADED = 0x0100,
	FXPF_EXT_RFA = 0x0200,
	FXPF_RECV_WORKAROUND = 0x0800,
	FXPF_FC = 0x1000,
	FXPF_82559_RXCSUM = 0x2000,
};

struct fxp_softc {
	device_t sc_dev;
	bus_space_tag_t sc_st;
	bus_space_handle_t sc_sh;
	bus_dma_tag_t sc_dmat;
	struct ethercom sc_ethercom;
	struct mii_data sc_mii;
	callout_t sc_callout;

	bus_dmamap_t sc_dmamap;		// the control data
	bus_dma_segment_t sc_cdseg;
	int sc_cdnseg;
	struct fxp_control_data *sc_control_data;

	struct fxp_txsoft sc_txsoft[FXP_NTXCB];
	bus_dmamap_t sc_rxmaps[FXP_NRFABUFS];
	int sc_rxfree;

	// The receive queue: clusters the chip fills in order.
	struct mbuf *sc_rxq_head, *sc_rxq_tail;
	int sc_rxq_len;
	bus_dmamap_t sc_rxqmaps[FXP_NRFABUFS];	// each queued cluster's map, in order
	int sc_rxqfirst;

	int sc_txpending;
	int sc_txdirty;
	int sc_txlast;
	int sc_rxidle;

	int sc_txcmd;
	int sc_rfa_size;
	int sc_rev;
	int sc_eeprom_size;
	int sc_phytype;
	int sc_int_delay;
	int sc_bundle_max;

	krndsource_t sc_rnd_source;

	int (*sc_enable)(struct fxp_softc *);
	void (*sc_disable)(struct fxp_softc *);
	int sc_enabled;

	int sc_flags;
	uint8_t sc_enaddr[ETHER_ADDR_LEN];
};

// These macros expand sc twice, so that argument must have no side effects.
#define CSR_READ_1(sc, r) bus_space_read_1((sc)->sc_st, (sc)->sc_sh, (r))
#define CSR_READ_2(sc, r) bus_space_read_2((sc)->sc_st, (sc)->sc_sh, (r))
#define CSR_READ_4(sc, r) bus_space_read_4((sc)->sc_st, (sc)->sc_sh, (r))
#define CSR_WRITE_1(sc, r, v) bus_space_write_1((sc)->sc_st, (sc)->sc_sh, (r), (v))
#define CSR_WRITE_2(sc, r, v) bus_space_write_2((sc)->sc_st, (sc)->sc_sh, (r), (v))
#define CSR_WRITE_4(sc, r, v) bus_space_write_4((sc)->sc_st, (sc)->sc_sh, (r), (v))

// Bus addresses of the control data's parts.
#define FXP_CDOFF(x) __builtin_offsetof(struct fxp_control_data, x)
// Only the first segment is consulted, and the cast keeps its low 32 bits. The control data must
// therefore be one contiguous segment below 4 GB.
#define FXP_CDADDR(sc) ((uint32_t)(sc)->sc_dmamap->dm_segs[0].ds_addr)
// Block i lies i times 144 bytes into the control data; for block 2 that is the base plus 288. The
// macro does not wrap i, so the caller keeps it below FXP_NTXCB.
#define FXP_CDTXADDR(sc, i) (FXP_CDADDR(sc) + (uint32_t)(FXP_CDOFF(fcd_txcbs) + \
	(size_t)(i) * sizeof(struct fxp_cb_tx)))

// Tunables.
extern int tx_threshold;
extern int fxp_copy_small;
extern int fxp_int_delay;
extern int fxp_bundle_max;

// The core.
void	fxp_attach(struct fxp_softc *);
int	fxp_detach(struct fxp_softc *, int);
int	fxp_activate(device_t, devact_t);
int	fxp_intr(void *);
int	fxp_init(struct ifnet *);
void	fxp_start(struct ifnet *);
void	fxp_stop(struct ifnet *, int);
int	fxp_ioctl(struct ifnet *, u_long, void *);
void	fxp_watchdog(struct ifnet *);
int	fxp_enable(struct fxp_softc *);
void	fxp_disable(struct fxp_softc *);
void	fxp_scb_wait(struct fxp_softc *);
void	fxp_scb_cmd(struct fxp_softc *, uint8_t);
void	fxp_tick(void *);
int	fxp_add_rfabuf(struct fxp_softc *, bus_dmamap_t, int);
void	fxp_rxdrain(struct fxp_softc *);
void	fxp_mc_setup(struct fxp_softc *);

// EEPROM, media and microcode.
void	fxp_get_info(struct fxp_softc *, uint8_t *);
void	fxp_read_eeprom(struct fxp_softc *, uint16_t *, int, int);
void	fxp_write_eeprom(struct fxp_softc *, const uint16_t *, int, int);
void	fxp_eeprom_update_cksum(struct fxp_softc *);
void	fxp_autosize_eeprom(struct fxp_softc *);
void	fxp_eeprom_shiftin(struct fxp_softc *, int, int);
int	fxp_mdi_read(device_t, int, int);
void	fxp_mdi_write(device_t, int, int, int);
void	fxp_statchg(device_t);
void	fxp_mii_initmedia(struct fxp_softc *);
void	fxp_mii_mediastatus(struct ifnet *, struct ifmediareq *);
void	fxp_80c24_initmedia(struct fxp_softc *);
int	fxp_80c24_mediachange(struct ifnet *);
void	fxp_80c24_mediastatus(struct ifnet *, struct ifmediareq *);
void	fxp_load_ucode(struct fxp_softc *);

struct fxp_phytype {
	int fp_phytype;
	void (*fp_init)(struct fxp_softc *);
};
extern const struct fxp_phytype fxp_phytype_table[];

struct ucode {
	uint32_t revision;
	const uint32_t *ucode;
	int length;
	uint16_t int_delay_offset;
	uint16_t bundle_max_offset;
};
extern const struct ucode ucode_table[];

#endif

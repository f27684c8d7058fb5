#ifndef _DEV_PCI_IF_WMVAR_H_
#define _DEV_PCI_IF_WMVAR_H_

// The Intel gigabit Ethernet driver's vocabulary: chip types and feature
// flags (both exported to the PHY drivers as "mactype" and "macflags",
// so their values are an interface), the product table and the device
// record every part of the driver shares.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "sys/rnd.h"
#include "net/if_ether.h"
#include "dev/mii/miivar.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/if_wmreg.h"

enum wm_chip_type : int {
	WM_CHIP_UNKNOWN = 0,
	WM_CHIP_82542_2_0 = 1,
	WM_CHIP_82542_2_1 = 2,
	WM_CHIP_82543 = 3,
	WM_CHIP_82544 = 4,
	WM_CHIP_82540 = 5,
	WM_CHIP_82545 = 6,
	WM_CHIP_82545_3 = 7,
	WM_CHIP_82546 = 8,
	WM_CHIP_82546_3 = 9,
	WM_CHIP_82541 = 10,
	WM_CHIP_82541_2 = 11,
	WM_CHIP_82547 = 12,
	WM_CHIP_82547_2 = 13,
	WM_CHIP_82571 = 14,
	WM_CHIP_82572 = 15,
	WM_CHIP_82573 = 16,
	WM_CHIP_82574 = 17,
	WM_CHIP_82583 = 18,
	WM_CHIP_82575 = 19,
	WM_CHIP_82576 = 20,
	WM_CHIP_82580 = 21,
	WM_CHIP_82580ER = 22,
	WM_CHIP_I350 = 23,
	WM_CHIP_80003 = 24,
	WM_CHIP_ICH8 = 25,
	WM_CHIP_ICH9 = 26,
	WM_CHIP_ICH10 = 27,
	WM_CHIP_PCH = 28,
	WM_CHIP_PCH2 = 29,
};

// The groups the driver decides by.
inline bool wm_is_old(int c) { return c >= WM_CHIP_82542_2_0 && c <= WM_CHIP_82543; }
inline bool wm_is_pcie(int c) { return c >= WM_CHIP_82571; }
inline bool wm_is_82575_family(int c) { return c >= WM_CHIP_82575 && c <= WM_CHIP_I350; }
inline bool wm_is_ich(int c) { return c >= WM_CHIP_ICH8 && c <= WM_CHIP_PCH2; }

enum : uint32_t {
	WM_FLAG_HAS_MII = 0x00000001,
	WM_FLAG_EEPROM_HANDSHAKE = 0x00000002,
	WM_FLAG_EEPROM_SEMAPHORE = 0x00000004,
	WM_FLAG_EEPROM_EERD = 0x00000008,
	WM_FLAG_EEPROM_SPI = 0x00000010,
	WM_FLAG_EEPROM_FLASH = 0x00000020,
	WM_FLAG_EEPROM_INVALID = 0x00000040,
	WM_FLAG_IOH_VALID = 0x00000080,
	WM_FLAG_BUS64 = 0x00000100,
	WM_FLAG_PCIX = 0x00000200,
	WM_FLAG_CSA = 0x00000400,
	WM_FLAG_PCIE = 0x00000800,
	WM_FLAG_SWFW_SYNC = 0x00001000,
	WM_FLAG_SWFWHW_SYNC = 0x00002000,
	WM_FLAG_SGMII = 0x00004000,
	WM_FLAG_NEWQUEUE = 0x00008000,
	WM_FLAG_ASF_FW_PRESENT = 0x00010000,
	WM_FLAG_ARC_SUBSYS_VALID = 0x00020000,
	WM_FLAG_HAS_AMT = 0x00040000,
	WM_FLAG_HAS_MANAGE = 0x00080000,
	WM_FLAG_WOL = 0x00100000,
	WM_FLAG_EEE = 0x00200000,
};

enum wm_phy_kind : int {
	WMPHY_UNKNOWN = 0,
	WMPHY_NONE = 1,
	WMPHY_IGP_3 = 6,
	WMPHY_BM = 8,
	WMPHY_82577 = 9,
	WMPHY_82578 = 10,
	WMPHY_82579 = 11,
	WMPHY_82580 = 12,
};

enum : int { WMP_F_FIBER = 1, WMP_F_COPPER = 2 };

struct wm_product {
	uint16_t	 wmp_vendor;
	uint16_t	 wmp_product;
	const char	*wmp_name;
	int		 wmp_type;
	int		 wmp_flags;
};

extern const struct wm_product wm_products[];

// The entry of the table for a PCI id (vendor low, product high), or null.
const struct wm_product *wm_lookup(pcireg_t id);
int	wm_match(device_t, cfdata_t, void *);

enum : int {
	WM_NTXJOBS = 64,
	WM_NTXJOBS_82547 = 16,
	WM_NRXSLOTS = 256,
	WM_NTXDESC = 4096,
	WM_NTXDESC_OLD = 256,
};

struct wm_txjob {
	struct mbuf	*txj_mbuf;
	bus_dmamap_t	 txj_map;
	int		 txj_first;
	int		 txj_last;
	int		 txj_ndesc;
};

struct wm_rxslot {
	struct mbuf	*rxs_mbuf;
	bus_dmamap_t	 rxs_map;
};

struct wm_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_st;
	bus_space_handle_t sc_sh;
	bus_size_t	 sc_ss;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_size_t	 sc_ios;
	bus_space_tag_t	 sc_flasht;
	bus_space_handle_t sc_flashh;
	bus_dma_tag_t	 sc_dmat;

	struct ethercom	 sc_ethercom;
	struct mii_data	 sc_mii;

	pci_chipset_tag_t sc_pc;
	pci_tag		 sc_pcitag;
	int		 sc_bus_speed;
	int		 sc_bus_capoff;
	const struct wm_product *sc_product;
	int		 sc_chip;
	int		 sc_revision;
	int		 sc_phy_kind;
	int		 sc_lan_function;
	uint32_t	 sc_flags;
	int		 sc_last_ifflags;
	int		 sc_flow_media;
	int		 sc_rx_offset;
	pci_intr_handle	 sc_intr_handle;
	void		*sc_ih;
	uint8_t		 sc_enaddr[ETHER_ADDR_LEN];
	callout_t	 sc_tick;
	krndsource_t	 sc_rnd_source;

	int		 sc_nvm_addrbits;
	int		 sc_flash_base;
	int		 sc_flash_bank_words;
	int		 sc_k1_enable;

	int		 sc_txjob_count;
	struct wm_txjob	 sc_txjobs[WM_NTXJOBS];
	struct wm_rxslot sc_rxslots[WM_NRXSLOTS];

	int		 sc_txdesc_count;
	void		*sc_ring_mem;
	bus_dmamap_t	 sc_ring_map;
	bus_dma_segment_t sc_ring_seg;
	int		 sc_ring_nseg;
	bus_size_t	 sc_ring_size;

	uint32_t	 sc_tx_tail_reg;
	int		 sc_txdesc_free;
	int		 sc_txdesc_next;
	int		 sc_txjobs_free;
	int		 sc_txjob_next;
	int		 sc_txjob_dirty;

	int		 sc_fifo_size;
	int		 sc_fifo_head;
	int		 sc_fifo_base;
	int		 sc_fifo_stalled;
	callout_t	 sc_fifo_ch;

	uint32_t	 sc_rx_tail_reg;
	int		 sc_rx_next;
	int		 sc_rx_discard;
	int		 sc_rx_len;
	struct mbuf	*sc_rx_head;
	struct mbuf	*sc_rx_tail;
	struct mbuf	**sc_rx_tailp;

	uint32_t	 sc_ctrl;
	uint32_t	 sc_intr_mask;
	uint32_t	 sc_itr;
	uint32_t	 sc_tctl;
	uint32_t	 sc_rctl;
	uint32_t	 sc_txcw;
	uint32_t	 sc_tipg;
	uint32_t	 sc_fcrtl;
	uint32_t	 sc_pba;

	int		 sc_tbi_link;
	int		 sc_tbi_restart_ticks;
	int		 sc_tbi_ticks;
	int		 sc_tbi_rxcfg_count;
	int		 sc_tbi_rxcfg_base;

	int		 sc_mchash_variant;
};

inline uint32_t
CSR_READ(struct wm_softc *sc, uint32_t reg)
{
	return bus_space_read_4(sc->sc_st, sc->sc_sh, reg);
}

inline void
CSR_WRITE(struct wm_softc *sc, uint32_t reg, uint32_t v)
{
	bus_space_write_4(sc->sc_st, sc->sc_sh, reg, v);
}

inline void
CSR_WRITE_FLUSH(struct wm_softc *sc)
{
	(void)CSR_READ(sc, 0x0008);
}

// Attachment (if_wm_attach.cc): the chip's identification, windows,
// bus, descriptor memory and maps, reset, NVM geometry, address and
// configuration words, the media list of a fiber part and the offload
// capabilities; 0, or 1 when it gave up (a message printed).
int	wm_attach_chip(struct wm_softc *, const struct pci_attach_record *);
// The interface made from an attached chip, and registered.
void	wm_attach_ifnet(struct wm_softc *);
// Autoconfiguration's attach and detach.
void	wm_attach(device_t parent, device_t self, void *aux);
int	wm_detach(device_t self, int flags);
extern struct cfattach wm_ca;
// The interrupt handler (if_wm_rx.cc): receive pass and link events per
// cause read; 1 when anything was pending.
int	wm_intr(void *);

// The fiber (TBI) link (if_wm_tbi.cc): the media list attach makes, the
// media pair, the link LED, the autonegotiation fallback, and the link
// interrupt's and the tick's parts.
void	wm_tbi_mediainit(struct wm_softc *);
int	wm_tbi_mediachange(struct ifnet *);
void	wm_tbi_mediastatus(struct ifnet *, struct ifmediareq *);
void	wm_tbi_set_linkled(struct wm_softc *);
int	wm_check_for_link(struct wm_softc *);
void	wm_tbi_linkintr(struct wm_softc *, uint32_t icr);
void	wm_tbi_check_link(struct wm_softc *);

// The copper link (if_wm_gmii.cc): the PHY reset, the media list with
// the PHYs found through the chip's access path, the media pair, the
// status change the PHY drivers call, the link interrupt's part and the
// PCH's link work-arounds.
void	wm_gmii_reset(struct wm_softc *);
void	wm_gmii_mediainit(struct wm_softc *, int product);
int	wm_gmii_mediachange(struct ifnet *);
void	wm_gmii_mediastatus(struct ifnet *, struct ifmediareq *);
void	wm_gmii_statchg(device_t);
void	wm_gmii_linkintr(struct wm_softc *, uint32_t icr);
void	wm_k1_gig_workaround_hv(struct wm_softc *, int link);
void	wm_set_mdio_slow_mode_hv(struct wm_softc *);

// Initialisation and stop (if_wm_init.cc) with the receive slots'
// buffers.
int	wm_init(struct ifnet *);
void	wm_stop(struct ifnet *, int disable);
int	wm_add_rxbuf(struct wm_softc *, int slot);
// The slot's descriptor pointed at its buffer again, and handed to the chip.
void	wm_init_rxdesc(struct wm_softc *, int slot);
// The receive pass over the ring from sc_rx_next (if_wm_rx.cc).
void	wm_rxintr(struct wm_softc *);
void	wm_rxdrain(struct wm_softc *);

inline struct wm_rxdesc *
wm_rxdescs(struct wm_softc *sc)
{
	return (struct wm_rxdesc *)sc->sc_ring_mem;
}

inline struct wm_txdesc *
wm_txdescs(struct wm_softc *sc)
{
	return (struct wm_txdesc *)((char *)sc->sc_ring_mem + WM_NRXSLOTS * 16);
}

// The transmit path (if_wm_tx.cc): the
// start and watchdog handlers, the reclaim of finished jobs, the 82547's
// FIFO stall callout, and a chain logged at debug priority.
void	wm_start(struct ifnet *);
// The 82575 family's start routine, on advanced descriptors.
void	wm_nq_start(struct ifnet *);
void	wm_txintr(struct wm_softc *);
void	wm_watchdog(struct ifnet *);
void	wm_82547_txfifo_stall(void *);
void	wm_dump_mbuf_chain(struct wm_softc *, struct mbuf *);

// The control surface (if_wm_ctl.cc).
void	wm_set_ral(struct wm_softc *, const uint8_t *enaddr, int slot);
void	wm_set_filter(struct wm_softc *);
int	wm_ifflags_cb(struct ethercom *);
int	wm_ioctl(struct ifnet *, u_long, void *);
void	wm_tick(void *);
bool	wm_suspend(device_t, const pmf_qual_t *);
bool	wm_resume(device_t, const pmf_qual_t *);

// NVM access, semaphores and firmware coordination (if_wm_nvm.cc).
int	wm_read_eeprom(struct wm_softc *, int word, int count, uint16_t *data);
int	wm_validate_eeprom_checksum(struct wm_softc *);
void	wm_set_spiaddrbits(struct wm_softc *);
int	wm_get_swsm_semaphore(struct wm_softc *);
void	wm_put_swsm_semaphore(struct wm_softc *);
int	wm_get_swfw_semaphore(struct wm_softc *, uint16_t mask);
void	wm_put_swfw_semaphore(struct wm_softc *, uint16_t mask);
int	wm_get_swfwhw_semaphore(struct wm_softc *);
void	wm_put_swfwhw_semaphore(struct wm_softc *);
int	wm_check_mng_mode(struct wm_softc *);
void	wm_get_hw_control(struct wm_softc *);
void	wm_release_hw_control(struct wm_softc *);
int	wm_check_reset_block(struct wm_softc *);
void	wm_init_manageability(struct wm_softc *);

// Chip reset and the waits around it (if_wm_reset.cc).
void	wm_reset(struct wm_softc *);
void	wm_get_cfg_done(struct wm_softc *);
void	wm_get_auto_rd_done(struct wm_softc *);

// The PHY access paths (if_wm_phy.cc), as the MII record's read and
// write operations (the device is the controller's), and the Kumeran
// registers.
int	wm_gmii_i82543_readreg(device_t, int, int);
void	wm_gmii_i82543_writereg(device_t, int, int, int);
int	wm_gmii_i82544_readreg(device_t, int, int);
void	wm_gmii_i82544_writereg(device_t, int, int, int);
int	wm_gmii_i80003_readreg(device_t, int, int);
void	wm_gmii_i80003_writereg(device_t, int, int, int);
int	wm_gmii_bm_readreg(device_t, int, int);
void	wm_gmii_bm_writereg(device_t, int, int, int);
int	wm_gmii_82580_readreg(device_t, int, int);
void	wm_gmii_82580_writereg(device_t, int, int, int);
int	wm_gmii_hv_readreg(device_t, int, int);
void	wm_gmii_hv_writereg(device_t, int, int, int);
int	wm_sgmii_readreg(device_t, int, int);
void	wm_sgmii_writereg(device_t, int, int, int);
int	wm_kmrn_readreg(struct wm_softc *, int);
void	wm_kmrn_writereg(struct wm_softc *, int, int);

// The PHY semaphore mask of each LAN function.
extern const uint16_t swfwphysem[4];

#endif

// SiS 900, DP83815 and DP83820 Ethernet: one core for the 10/100 (sip)
// and gigabit (gsip) attachments, the chips' differences in a variant
// operation table and a parameter block chosen at attach.
#ifndef _DEV_PCI_IF_SIPVAR_H_
#define _DEV_PCI_IF_SIPVAR_H_

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "sys/queue.h"
#include "sys/rnd.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/if_sipreg.h"

// Gathers what the sip and gsip attachments share: the per-device state, the register accessors
// and the entry points of the common core. A softc points to three constant records, a product
// entry, a variant holding the chip's operations and a parameter block, so common code can follow
// those pointers rather than test the model. sc_gigabit settles what remains, such as where a
// descriptor keeps its words. Registers are reached through sc_st and sc_sh, so both must be set
// before sip_read or sip_write is called.
struct sipcom_softc;
struct mbuf;

// The MII operations take the device_t, the form in which the MII layer calls them, while the
// filter and address operations take the softc directly.
struct sipcom_variant {
	int	(*sipv_mii_readreg)(device_t, int, int);
	void	(*sipv_mii_writereg)(device_t, int, int, int);
	void	(*sipv_mii_statchg)(device_t);
	void	(*sipv_set_filter)(struct sipcom_softc *);
	void	(*sipv_read_macaddr)(struct sipcom_softc *, const struct pci_attach_record *,
		    uint8_t *);
};

struct sipcom_product {
	pcireg_t	sip_vendor;
	pcireg_t	sip_product;
	const char	*sip_name;
	const struct sipcom_variant *sip_variant;
	bool		sip_gigabit;
};

struct sip_parm {
	uint32_t	p_rxcfg, p_txcfg;
	uint32_t	p_tx_dma_burst, p_tx_dma_burst_reduced;
	uint32_t	p_tx_fill_mask, p_tx_drain_mask;
	uint32_t	p_rx_dma_burst, p_rx_dma_burst_reduced;
	uint32_t	p_dperr, p_sserr, p_rmabt, p_rtabt;
	uint32_t	p_rxlen_mask;
	uint32_t	p_filtmem;
	uint32_t	p_rxbuflen;
	uint32_t	p_txpktmax;
	uint32_t	p_ntxsegs;
	uint32_t	p_ntxdesc_job;
	uint32_t	p_nrxdesc;
};

// Ties an mbuf to its DMA map and to the first and last descriptor it occupies. The single queue
// link means a job can be on sc_txfreeq or on sc_txdirtyq, but not on both.
struct sip_txsoft {
	SIMPLEQ_ENTRY(sip_txsoft) txs_q;
	struct mbuf	*txs_mbuf;
	bus_dmamap_t	txs_dmamap;
	int		txs_firstdesc;
	int		txs_lastdesc;
};
SIMPLEQ_HEAD(sip_txsq, sip_txsoft);

struct sip_rxsoft {
	struct mbuf	*rxs_mbuf;
	bus_dmamap_t	rxs_dmamap;
};

// Fixes the length of sc_rxsoft at compile time, so p_nrxdesc in a parameter block must not exceed
// 256.
enum : int { SIP_MAXRXDESC = 256 };

struct sipcom_softc {
	device_t	sc_dev;
	pci_chipset_tag_t sc_pc;
	pci_tag		sc_pcitag;
	bus_dma_tag_t	sc_dmat;
	bus_space_tag_t	sc_st;
	bus_space_handle_t sc_sh;
	bus_size_t	sc_sz;

	const struct sipcom_product *sc_model;
	const struct sipcom_variant *sc_variant;
	const struct sip_parm *sc_parm;
	bool		sc_gigabit;
	int		sc_rev;
	void		*sc_ih;

	struct ethercom	sc_ethercom;
	struct mii_data	sc_mii;
	callout_t	sc_tick_ch;
	krndsource_t	sc_rnd;

	bus_dma_segment_t sc_cdseg;
	int		sc_cdnseg;
	bus_dmamap_t	sc_cddmamap;
	struct sip_desc	*sc_txdescs;
	struct sip_desc	*sc_rxdescs;

	struct sip_txsoft sc_txsoft[SIP_NTXSOFT];
	struct sip_rxsoft sc_rxsoft[SIP_MAXRXDESC];
	struct sip_txsq	sc_txfreeq, sc_txdirtyq;

	// A mask wraps a ring index only when the ring length is a power of two: for 256 entries the
	// mask is 255, and index 256 becomes 0.
	int		sc_ntxdesc, sc_ntxdesc_mask, sc_nrxdesc_mask;
	int		sc_txfree, sc_txnext, sc_txwin;
	bool		sc_paused;
	int		sc_rxptr;
	int		sc_rxdiscard;
	int		sc_rxlen;
	struct mbuf	*sc_rxhead;
	struct mbuf	*sc_rxtail;

	uint32_t	sc_cfg, sc_txcfg, sc_rxcfg, sc_imr, sc_rfcr;
	int		sc_flowflags;
	uint32_t	sc_pause_val;
	uint32_t	sc_gpior;
	uint32_t	sc_tx_fill_thresh, sc_tx_drain_thresh, sc_rx_drain_thresh;
	void		(*sc_rxintr)(struct sipcom_softc *);

	int		sc_if_flags;
	uint64_t	sc_prev_capenable;
	uint32_t	sc_prev_ec_capenable;
	bool		sc_prev_vlans;
};

inline uint32_t
sip_read(struct sipcom_softc *sc, int reg)
{
	return bus_space_read_4(sc->sc_st, sc->sc_sh, (bus_size_t)reg);
}

inline void
sip_write(struct sipcom_softc *sc, int reg, uint32_t v)
{
	bus_space_write_4(sc->sc_st, sc->sc_sh, (bus_size_t)reg, v);
}

// The command/status and buffer words of a descriptor, by chip.
inline uint32_t *
sip_cmdsts(struct sipcom_softc *sc, struct sip_desc *d)
{
	// Words 1 and 2 trade places between the chips. The result points into the descriptor itself,
	// so byte order and DMA syncs are left to the caller.
	return sc->sc_gigabit ? &d->sipd_w2 : &d->sipd_w1;
}

inline uint32_t *
sip_bufptr(struct sipcom_softc *sc, struct sip_desc *d)
{
	return sc->sc_gigabit ? &d->sipd_w1 : &d->sipd_w2;
}

extern const struct sip_parm sip_parm, gsip_parm;
extern const struct sipcom_variant sipcom_variant_sis900, sipcom_variant_dp83815,
    sipcom_variant_dp83820;
extern int gsip_copy_small;

bool	sipcom_reset(struct sipcom_softc *);
void	sipcom_read_eeprom(struct sipcom_softc *, int, int, uint16_t *);
void	sipcom_sis900_set_filter(struct sipcom_softc *);
void	sipcom_dp83815_set_filter(struct sipcom_softc *);
int	sipcom_ioctl(struct ifnet *, u_long, void *);
int	sip_ifflags_cb(struct ethercom *);
void	sipcom_mediastatus(struct ifnet *, struct ifmediareq *);

int	sipcom_init(struct ifnet *);
void	sipcom_stop(struct ifnet *, int);
void	sipcom_start(struct ifnet *);
void	sipcom_watchdog(struct ifnet *);
int	sipcom_intr(void *);
void	sipcom_txintr(struct sipcom_softc *);
void	sip_rxintr(struct sipcom_softc *);
void	gsip_rxintr(struct sipcom_softc *);
int	sipcom_add_rxbuf(struct sipcom_softc *, int);
void	sipcom_rxdrain(struct sipcom_softc *);
void	sipcom_tick(void *);

#endif

#ifndef _ARM_EP93XX_EPEVAR_H_
#define _ARM_EP93XX_EPEVAR_H_

// The EP93xx Ethernet MAC driver's state.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "sys/callout.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/mii/miivar.h"
#include "arch/arm/ep93xx/epereg.h"

struct epe_slot {
	struct mbuf	*m;
	bus_dmamap_t	 map;
};

struct epe_softc {
	device_t		 sc_dev;
	bus_space_tag_t		 sc_iot;
	bus_space_handle_t	 sc_ioh;
	bus_dma_tag_t		 sc_dmat;
	int			 sc_intr;
	void			*sc_ih;
	struct ethercom		 sc_ec;
	struct mii_data		 sc_mii;
	bus_dmamap_t		 sc_ctrlpage_map;
	bus_dma_segment_t	 sc_ctrlpage_seg;
	void			*sc_ctrlpage;
	bus_addr_t		 sc_ctrlpage_pa;
	struct epe_txdesc	*sc_txdq;
	uint32_t		*sc_txsq;
	struct epe_rxdesc	*sc_rxdq;
	struct epe_rxstat	*sc_rxsq;
	struct epe_txdesc	*sc_txdq_next;	// the next descriptor to fill
	uint32_t		*sc_txsq_cur;	// the next transmit status to read
	struct epe_rxstat	*sc_rxsq_cur;	// the next receive status to read
	int			 sc_txfree;	// descriptors free (15 at start)
	int			 sc_txnext;	// the next descriptor's index
	struct epe_slot		 sc_rx[EPE_NRXDESC];
	struct epe_slot		 sc_tx[EPE_NTXDESC];
	callout_t		 sc_tick;
	uint8_t			 sc_enaddr[ETHER_ADDR_LEN];
	uint64_t		 sc_collisions, sc_copies;
};

int	epe_intr(void *);
void	epe_gctx(struct epe_softc *);

#endif

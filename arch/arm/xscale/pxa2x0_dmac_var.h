#ifndef _ARM_XSCALE_PXA2X0_DMAC_VAR_H_
#define _ARM_XSCALE_PXA2X0_DMAC_VAR_H_

// The DMA controller's own records, shared with its data-mover back end.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "arch/arm/xscale/pxa2x0_dmac.h"

struct dmac_desc {
	SIMPLEQ_ENTRY(dmac_desc) d_link;	// in a transfer's chain
	SLIST_ENTRY(dmac_desc) d_link_free;	// in the pool
	volatile struct pxa2x0_dma_desc *d_desc;
	bus_addr_t	 d_desc_pa;
};

struct dmac_cursor {
	u_int		 dc_nsegs;	// segments left, the current one included
	bus_dma_segment_t *dc_segs;
	bus_size_t	 dc_offset;
};

struct dmac_xfer_state;
TAILQ_HEAD(dmac_xfer_state_head, dmac_xfer_state);

struct dmac_xfer_state {
	struct pxa2x0_dmac_xfer dxs_xfer;	// the client's part, first
	TAILQ_ENTRY(dmac_xfer_state) dxs_link;
	SIMPLEQ_HEAD(, dmac_desc) dxs_descs;	// the running chain
	struct dmac_xfer_state_head *dxs_queue;	// null: in none
	int		 dxs_channel;		// -1 while not running
	uint32_t	 dxs_dcmd;		// command template
	struct dmac_cursor dxs_segs[2];
};

// All of it at level 5.
struct dmac_softc {
	struct device	*sc_dev;
	bus_space_tag_t	 sc_bust;
	bus_dma_tag_t	 sc_dmat;
	bus_space_handle_t sc_bush;
	void		*sc_irqcookie;
	struct dmac_xfer_state_head sc_queue[DMAC_N_PRIORITIES];
	struct {
		struct dmac_xfer_state_head sp_queue;	// waiting for the line
		u_int		 sp_count;		// transfers using it
	} sc_periph[DMAC_N_PERIPH];
	struct dmac_xfer_state *sc_active[DMAC_N_CHANNELS];
	struct {
		uint8_t	 next[DMAC_N_CHANNELS];
		uint8_t	 head;
	} sc_prio[DMAC_N_PRIORITIES];
	bus_dmamap_t	 sc_desc_map;
	bus_dma_segment_t sc_segs;
	struct dmac_desc sc_all_descs[DMAC_N_DESCS];
	SLIST_HEAD(, dmac_desc) sc_descs;
	u_int		 sc_free_descs;
	void		*sc_dmover;		// the data-mover back end's state
};

extern struct dmac_softc *pxadmac_sc;
// The data-mover back end's set-up, where it is built in.
void	dmac_dmover_attach(struct dmac_softc *sc);
// A record's driver part made idle (in no queue, on no channel), as a
// start requires.
void	dmac_xfer_idle(struct dmac_xfer_state *dxs);

int	dmac_continue_xfer(struct dmac_softc *sc, struct dmac_xfer_state *dxs);

#endif

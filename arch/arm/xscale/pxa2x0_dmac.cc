// The PXA2x0's DMA controller: transfers queue per priority class and per
// request line, take a channel of their class, and run as chains of
// descriptors from a shared pool; a transfer the pool cannot hold in one
// chain continues in further rounds.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/queue.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/xscale/pxa2x0_dmac.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxa2x0_dmac_var.h"

// Moves data by turning a client's source and destination segment lists into chains of hardware
// descriptors. A started transfer enters its class's queue, or its request line's queue while
// another transfer holds that line. dmac_start pairs the head of a class queue with a free
// channel, and dmac_continue_xfer builds the chain and sets the channel running. The interrupt
// handler takes the descriptors back, then either builds the next round from the saved cursors or
// frees channel and line and reports the end. Queues, channel lists and descriptor pool live in
// one softc, and after attach they change at splbio.
struct dmac_softc *pxadmac_sc;

namespace {

// Ends a class's list of free channels; channel numbers stay below 16, so none can be mistaken for
// it.
constexpr uint8_t CHANNEL_NONE = 0xff;

inline uint32_t
rd(struct dmac_softc *sc, uint32_t off)
{
	return bus_space_read_4(sc->sc_bust, sc->sc_bush, off);
}

inline void
wr(struct dmac_softc *sc, uint32_t off, uint32_t v)
{
	bus_space_write_4(sc->sc_bust, sc->sc_bush, off, v);
}

inline struct dmac_xfer_state *
to_state(struct pxa2x0_dmac_xfer *dx)
{
	return (struct dmac_xfer_state *)dx;
}

// Classes own fixed channels: 0-3 high, 4-7 medium, 8-15 low.
constexpr int class_first[DMAC_N_PRIORITIES] = {0, 4, 8};
constexpr int class_end[DMAC_N_PRIORITIES] = {4, 8, 16};

inline int
channel_class(int c)
{
	return c < 4 ? 0 : c < 8 ? 1 : 2;
}

// Pops the class's free list, which is threaded through next[] by channel number. Attach pushes
// the channels in rising order, so the first ones taken are 3, 7 and 15. A class that has run out
// gets -1 and does not borrow from another class.
int
take_channel(struct dmac_softc *sc, u_int prio)
{
	const uint8_t c = sc->sc_prio[prio].head;
	if (c == CHANNEL_NONE)
		return -1;
	sc->sc_prio[prio].head = sc->sc_prio[prio].next[c];
	return c;
}

// The class follows from the channel number, so a channel returns to the list it came from.
// Freeing the channel already at the head would link it to itself.
void
free_channel(struct dmac_softc *sc, int c)
{
	const int p = channel_class(c);
	sc->sc_prio[p].next[c] = sc->sc_prio[p].head;
	sc->sc_prio[p].head = (uint8_t)c;
}

// Empties the transfer's chain into the pool. The channel must have stopped reading the chain,
// because the next take_desc may hand the same descriptors to another transfer.
void
return_descs(struct dmac_softc *sc, struct dmac_xfer_state *dxs)
{
	struct dmac_desc *d;
	while ((d = SIMPLEQ_FIRST(&dxs->dxs_descs)) != nullptr) {
		SIMPLEQ_REMOVE_HEAD(&dxs->dxs_descs, d_link);
		SLIST_INSERT_HEAD(&sc->sc_descs, d, d_link_free);
		sc->sc_free_descs++;
	}
}

// The count has to match the length of the list: dmac_continue_xfer tests sc_free_descs and then
// uses the descriptor without a null check.
struct dmac_desc *
take_desc(struct dmac_softc *sc)
{
	struct dmac_desc *d = SLIST_FIRST(&sc->sc_descs);
	if (d == nullptr)
		return nullptr;
	SLIST_REMOVE_HEAD(&sc->sc_descs, d_link_free);
	sc->sc_free_descs--;
	return d;
}

// What one side offers now: the rest of its segment, or a loop chunk.
bus_size_t
side_length(const struct dmac_xfer_state *dxs, u_int side)
{
	const struct dmac_cursor *cur = &dxs->dxs_segs[side];
	// A loop is cut at the notify size so that an interrupt can be put at the end of each chunk; a
	// held side still reports its segment's length.
	if (dxs->dxs_xfer.dx_loop_notify != 0 && !dxs->dxs_xfer.dx_desc[side].xd_addr_hold)
		return dxs->dxs_xfer.dx_loop_notify;
	return cur->dc_segs->ds_len - cur->dc_offset;
}

// Moves the cursor on by len and steps to the next segment once this one is used up. A held side
// stays where it is, so its dc_nsegs never reaches 0 and the other side decides when the transfer
// ends.
void
advance(struct dmac_xfer_state *dxs, u_int side, bus_size_t len)
{
	struct dmac_cursor *cur = &dxs->dxs_segs[side];
	if (dxs->dxs_xfer.dx_desc[side].xd_addr_hold)
		return;
	cur->dc_offset += len;
	if (cur->dc_offset >= cur->dc_segs->ds_len) {
		cur->dc_segs++;
		cur->dc_nsegs--;
		cur->dc_offset = 0;
	}
}

} // namespace

// 1 when a chain was started on the transfer's channel.
int
dmac_continue_xfer(struct dmac_softc *sc, struct dmac_xfer_state *dxs)
{
	struct dmac_cursor *src = &dxs->dxs_segs[DMAC_DESC_SRC];
	struct dmac_cursor *dst = &dxs->dxs_segs[DMAC_DESC_DST];
	const bool src_hold = dxs->dxs_xfer.dx_desc[DMAC_DESC_SRC].xd_addr_hold;
	const bool dst_hold = dxs->dxs_xfer.dx_desc[DMAC_DESC_DST].xd_addr_hold;
	const bool looping = dxs->dxs_xfer.dx_loop_notify != 0;
	struct dmac_desc *last = nullptr;

	// One shot example: a source segment of 10000 bytes against destination segments of 4096 and
	// 5904 gives two descriptors, of 4096 and 5904 bytes. The cursors keep their place when the
	// pool runs out, so a later call carries on from there.
	while (src->dc_nsegs > 0 && dst->dc_nsegs > 0 && sc->sc_free_descs > 0) {
		bus_size_t slen = side_length(dxs, DMAC_DESC_SRC);
		bus_size_t dlen = side_length(dxs, DMAC_DESC_DST);
		bool took = false;
		while (slen > 0 && dlen > 0 && sc->sc_free_descs > 0) {
			struct dmac_desc *d = take_desc(sc);
			// A held side sets no limit of its own, since its segment length is the size of a FIFO
			// or pattern and not an amount to move; the moving side's length is used.
			bus_size_t len = src_hold ? dlen : dst_hold ? slen : (slen < dlen ? slen : dlen);
			if (src_hold && dst_hold)
				len = slen < dlen ? slen : dlen;
			if (len > DMAC_DESC_MAX)
				len = DMAC_DESC_MAX;
			volatile struct pxa2x0_dma_desc *hd = d->d_desc;
			hd->dd_dsadr = (uint32_t)(src->dc_segs->ds_addr + src->dc_offset);
			hd->dd_dtadr = (uint32_t)(dst->dc_segs->ds_addr + dst->dc_offset);
			hd->dd_dcmd = (uint32_t)len | dxs->dxs_dcmd;
			// Each descriptor starts out as the end of the chain, and the one before it is then
			// pointed at it by physical address, which is what the controller follows.
			hd->dd_ddadr = DDADR_STOP;
			if (last != nullptr)
				last->d_desc->dd_ddadr = (uint32_t)d->d_desc_pa;
			SIMPLEQ_INSERT_TAIL(&dxs->dxs_descs, d, d_link);
			last = d;
			took = true;
			advance(dxs, DMAC_DESC_SRC, len);
			advance(dxs, DMAC_DESC_DST, len);
			if (!src_hold)
				slen -= len;
			if (!dst_hold)
				dlen -= len;
			if ((src_hold && dst_hold) || src->dc_nsegs == 0 || dst->dc_nsegs == 0)
				break;
		}
		if (!looping)
			continue;
		if (!took) {
			return_descs(sc, dxs);
			return 0;
		}
		// The last descriptor of a chunk raises the interrupt. A chunk of 16384 bytes inside one
		// segment takes descriptors of 8160, 8160 and 64 bytes, and the third one carries the
		// flag.
		last->d_desc->dd_dcmd = last->d_desc->dd_dcmd | DCMD_ENDIRQEN;
		if (src->dc_nsegs == 0 || dst->dc_nsegs == 0)
			break;
	}
	// The chain must be empty on entry, so an empty chain here means this call built nothing: the
	// segments are used up or the pool is dry. Callers tell the two apart by dc_nsegs.
	struct dmac_desc *first = SIMPLEQ_FIRST(&dxs->dxs_descs);
	if (first == nullptr)
		return 0;
	if (looping) {
		KASSERT(last != nullptr);
		// Closing the ring lets the controller repeat the buffer without being restarted; such a
		// transfer runs until it is aborted or hits a bus error.
		last->d_desc->dd_ddadr = (uint32_t)first->d_desc_pa;
	} else {
		last->d_desc->dd_dcmd = last->d_desc->dd_dcmd | DCMD_ENDIRQEN;
		last->d_desc->dd_ddadr = DDADR_STOP;
	}
	const int c = dxs->dxs_channel;
	// The request line is mapped to the channel and the chain address loaded before RUN is
	// written, because that write sets the channel going.
	if (dxs->dxs_xfer.dx_peripheral != DMAC_PERIPH_NONE)
		wr(sc, DMAC_DRCMR(dxs->dxs_xfer.dx_peripheral), (uint32_t)c | DRCMR_MAPVLD);
	wr(sc, DMAC_DDADR(c), (uint32_t)first->d_desc_pa);
	wr(sc, DMAC_DCSR(c), DCSR_RUN | DCSR_ENDINTR);
	return 1;
}

namespace {

// At level 5.
void
dmac_start(struct dmac_softc *sc, u_int prio)
{
	KDASSERT(prio < DMAC_N_PRIORITIES);
	struct dmac_xfer_state *dxs;
	// The class is served from its head, and the loop ends when the queue, the class's channels or
	// the descriptor pool runs out. Whoever gives one of these back has to call this again, or the
	// queue stands still.
	while (sc->sc_free_descs > 0 && (dxs = TAILQ_FIRST(&sc->sc_queue[prio])) != nullptr) {
		const int c = take_channel(sc, prio);
		if (c < 0)
			break;
		KDASSERT(sc->sc_active[c] == nullptr);
		TAILQ_REMOVE(&sc->sc_queue[prio], dxs, dxs_link);
		dxs->dxs_queue = nullptr;
		sc->sc_active[c] = dxs;
		dxs->dxs_channel = c;
		if (dmac_continue_xfer(sc, dxs) == 0) {
			// Nothing could be built: back at the head, the channel free.
			sc->sc_active[c] = nullptr;
			dxs->dxs_channel = -1;
			free_channel(sc, c);
			TAILQ_INSERT_HEAD(&sc->sc_queue[prio], dxs, dxs_link);
			dxs->dxs_queue = &sc->sc_queue[prio];
			break;
		}
	}
}

// The line is free: its first waiting transfer joins its class's queue.
bool
release_line(struct dmac_softc *sc, struct dmac_xfer_state *dxs, u_int *prio)
{
	const int p = dxs->dxs_xfer.dx_peripheral;
	if (p == DMAC_PERIPH_NONE)
		return false;
	// The next transfer was counted when it began to wait, so moving it to the class queue leaves
	// the count alone; only the finished one is taken off.
	sc->sc_periph[p].sp_count--;
	struct dmac_xfer_state *next = TAILQ_FIRST(&sc->sc_periph[p].sp_queue);
	if (next == nullptr)
		return false;
	TAILQ_REMOVE(&sc->sc_periph[p].sp_queue, next, dxs_link);
	const u_int np = next->dxs_xfer.dx_priority;
	TAILQ_INSERT_TAIL(&sc->sc_queue[np], next, dxs_link);
	next->dxs_queue = &sc->sc_queue[np];
	*prio = np;
	return true;
}

// True unless the segment lies wholly within the peripheral window. pxa2x0_dmac_start_xfer asks
// for 8-byte alignment when this is true and 4-byte alignment otherwise: a 4-byte register at
// 0x40500040 passes with the weaker rule.
bool
memory_address(bus_addr_t a, bus_size_t len)
{
	return a < 0x40000000u || a + len > 0x480FFFFFu;
}

} // namespace

int
pxadmac_match(struct device *, struct cfdata *, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	// The global pointer is set once the registers are mapped, so a second controller is refused
	// from then on.
	if (pxadmac_sc != nullptr || pxa->pxa_addr != PXA2X0_DMAC_BASE ||
	    pxa->pxa_intr != PXA2X0_INT_DMA)
		return 0;
	pxa->pxa_size = PXA2X0_DMAC_SIZE;
	return 1;
}

void
pxadmac_attach(struct device *, struct device *self, void *aux)
{
	struct dmac_softc *sc = (struct dmac_softc *)device_private(self);
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_bust = pxa->pxa_iot;
	sc->sc_dmat = pxa->pxa_dmat;
	aprint_normal(": DMA Controller\n");
	if (bus_space_map(sc->sc_bust, pxa->pxa_addr, pxa->pxa_size, 0, &sc->sc_bush) != 0) {
		aprint_error("%s: Can't map registers!\n", device_xname(self));
		return;
	}
	pxadmac_sc = sc;

	for (int c = 0; c < DMAC_N_CHANNELS; c++) {
		wr(sc, DMAC_DCSR(c), 0);
		wr(sc, DMAC_DRCMR(c), 0);
		sc->sc_active[c] = nullptr;
	}
	wr(sc, DMAC_DINT, rd(sc, DMAC_DINT) & 0xffff);

	for (int p = 0; p < DMAC_N_PRIORITIES; p++) {
		TAILQ_INIT(&sc->sc_queue[p]);
		sc->sc_prio[p].head = CHANNEL_NONE;
		for (int c = class_first[p]; c < class_end[p]; c++)
			free_channel(sc, c);
	}
	for (int r = 0; r < DMAC_N_PERIPH; r++) {
		TAILQ_INIT(&sc->sc_periph[r].sp_queue);
		sc->sc_periph[r].sp_count = 0;
	}

	const bus_size_t size = DMAC_N_DESCS * sizeof(struct pxa2x0_dma_desc);
	int nsegs;
	// The pool is one segment of 512 * 16 = 8192 bytes, aligned to its size. Being contiguous, it
	// lets descriptor i sit at the base address plus 16 * i.
	if (bus_dmamem_alloc(sc->sc_dmat, size, size, 0, &sc->sc_segs, 1, &nsegs,
	    BUS_DMA_NOWAIT) != 0)
		panic("dmac_pxaip_attach: bus_dmamem_alloc failed");
	void *kva;
	// The mapping is coherent because chains are written through it with no bus_dmamap_sync before
	// the channel starts.
	if (bus_dmamem_map(sc->sc_dmat, &sc->sc_segs, 1, size, &kva,
	    BUS_DMA_NOWAIT | BUS_DMA_COHERENT) != 0)
		panic("dmac_pxaip_attach: bus_dmamem_map failed");
	if (bus_dmamap_create(sc->sc_dmat, size, 1, size, 0, BUS_DMA_NOWAIT,
	    &sc->sc_desc_map) != 0)
		panic("dmac_pxaip_attach: bus_dmamap_create failed");
	if (bus_dmamap_load(sc->sc_dmat, sc->sc_desc_map, kva, size, nullptr,
	    BUS_DMA_NOWAIT) != 0)
		panic("dmac_pxaip_attach: bus_dmamap_load failed");

	SLIST_INIT(&sc->sc_descs);
	sc->sc_free_descs = 0;
	struct pxa2x0_dma_desc *hd = (struct pxa2x0_dma_desc *)kva;
	const bus_addr_t pa = sc->sc_desc_map->dm_segs[0].ds_addr;
	// Inserted from the last to the first, so that the pool hands out descriptors in rising
	// address order at the start.
	for (int i = DMAC_N_DESCS - 1; i >= 0; i--) {
		struct dmac_desc *d = &sc->sc_all_descs[i];
		d->d_desc = &hd[i];
		d->d_desc_pa = pa + (bus_addr_t)i * sizeof(*hd);
		SLIST_INSERT_HEAD(&sc->sc_descs, d, d_link_free);
		sc->sc_free_descs++;
	}

	// The handler uses the queues, channel lists and pool, so it is established after they are set
	// up.
	sc->sc_irqcookie = pxa2x0_intr_establish(pxa->pxa_intr, IPL_BIO, dmac_intr, sc);
	KASSERT(sc->sc_irqcookie != nullptr);
	dmac_dmover_attach(sc);
}

void
dmac_xfer_idle(struct dmac_xfer_state *dxs)
{
	dxs->dxs_queue = nullptr;
	dxs->dxs_channel = -1;
}

// Returns null when memory is short. Only the idle marks are set here; the client fills in its
// whole part before starting the transfer.
struct pxa2x0_dmac_xfer *
pxa2x0_dmac_allocate_xfer(void)
{
	auto *dxs = (struct dmac_xfer_state *)malloc(sizeof(struct dmac_xfer_state), M_DEVBUF,
	    M_NOWAIT);
	if (dxs != nullptr)
		dmac_xfer_idle(dxs);
	return dxs != nullptr ? &dxs->dxs_xfer : nullptr;
}

// The queues and sc_active point straight at the record, so it must have finished or been aborted
// before it is freed.
void
pxa2x0_dmac_free_xfer(struct pxa2x0_dmac_xfer *dx)
{
	free(dx, M_DEVBUF);
}

// Checks the request, resets the cursors and queues the record. Returning 0 means accepted, not
// finished: the outcome arrives through dx_done. On an error nothing has been queued and dx_done
// is not called.
int
pxa2x0_dmac_start_xfer(struct pxa2x0_dmac_xfer *dx)
{
	struct dmac_softc *sc = pxadmac_sc;
	struct dmac_xfer_state *dxs = to_state(dx);

	// Starting a record still queued or on its channel would reset the
	// chain the controller is running and queue the record behind itself.
	const int s0 = splbio();
	const bool busy = dxs->dxs_queue != nullptr || dxs->dxs_channel >= 0;
	splx(s0);
	if (busy)
		return EBUSY;
	if (dx->dx_peripheral < DMAC_PERIPH_NONE || dx->dx_peripheral >= DMAC_N_PERIPH)
		return EINVAL;
	for (u_int side = 0; side < 2; side++) {
		const struct pxa2x0_dmac_xfer_desc *xd = &dx->dx_desc[side];
		if (xd->xd_addr_hold && (xd->xd_nsegs != 1 || xd->xd_dma_segs[0].ds_len == 0))
			return EINVAL;
		// A side with nothing to move, or an empty segment, builds no
		// descriptor: it would hold its class's queue, or spin, for ever.
		if (xd->xd_nsegs == 0)
			return EINVAL;
		bus_size_t total = 0;
		for (u_int i = 0; i < xd->xd_nsegs; i++) {
			const bus_dma_segment_t *ds = &xd->xd_dma_segs[i];
			if (ds->ds_len == 0)
				return EINVAL;
			const bus_addr_t align = memory_address(ds->ds_addr, ds->ds_len) ? 7 : 3;
			if (ds->ds_addr & align)
				return EFAULT;
			total += ds->ds_len;
		}
		// Whole chunks must fill the buffer for the ring to close on a chunk boundary. With a
		// notify size of 4096 a total of 8192 passes, while 10000 leaves 1808 over and is refused.
		if (dx->dx_loop_notify != 0 && !xd->xd_addr_hold && total % dx->dx_loop_notify != 0)
			return EINVAL;
	}
	for (u_int side = 0; side < 2; side++) {
		dxs->dxs_segs[side].dc_nsegs = dx->dx_desc[side].xd_nsegs;
		// The cursor points into the client's own segment array, which therefore has to stay valid
		// and unchanged until the transfer ends.
		dxs->dxs_segs[side].dc_segs = dx->dx_desc[side].xd_dma_segs;
		dxs->dxs_segs[side].dc_offset = 0;
	}

	// The template leaves the low bits for the length. With width 0, burst 1 and both addresses
	// moving it is 0xC0010000, and a full descriptor of 8160 bytes becomes 0xC0011FE0.
	uint32_t dcmd = (dx->dx_dev_width & 3) << 14 | (dx->dx_burst_size & 3) << 16;
	if (dx->dx_flow == DMAC_FLOW_CTRL_SRC)
		dcmd |= DCMD_FLOWSRC;
	else if (dx->dx_flow == DMAC_FLOW_CTRL_DEST)
		dcmd |= DCMD_FLOWTRG;
	if (!dx->dx_desc[DMAC_DESC_SRC].xd_addr_hold)
		dcmd |= DCMD_INCSRCADDR;
	if (!dx->dx_desc[DMAC_DESC_DST].xd_addr_hold)
		dcmd |= DCMD_INCTRGADDR;
	dxs->dxs_dcmd = dcmd;
	SIMPLEQ_INIT(&dxs->dxs_descs);
	dxs->dxs_channel = -1;
	dxs->dxs_queue = nullptr;

	const int s = splbio();
	const int p = dx->dx_peripheral;
	// One transfer at a time may hold a request line. The count covers the holder as well as those
	// waiting, so anything above 0 means wait.
	if (p != DMAC_PERIPH_NONE && sc->sc_periph[p].sp_count > 0) {
		TAILQ_INSERT_TAIL(&sc->sc_periph[p].sp_queue, dxs, dxs_link);
		dxs->dxs_queue = &sc->sc_periph[p].sp_queue;
		sc->sc_periph[p].sp_count++;
	} else {
		TAILQ_INSERT_TAIL(&sc->sc_queue[dx->dx_priority], dxs, dxs_link);
		dxs->dxs_queue = &sc->sc_queue[dx->dx_priority];
		if (p != DMAC_PERIPH_NONE)
			sc->sc_periph[p].sp_count++;
		dmac_start(sc, dx->dx_priority);
	}
	splx(s);
	return 0;
}

// Takes the transfer off its queue or stops its channel. dx_done is not called, so the client does
// its own cleaning up after this returns.
void
pxa2x0_dmac_abort_xfer(struct pxa2x0_dmac_xfer *dx)
{
	struct dmac_softc *sc = pxadmac_sc;
	struct dmac_xfer_state *dxs = to_state(dx);
	const int s = splbio();
	const int c = dxs->dxs_channel;
	const int p = dx->dx_peripheral;
	// Worked out before dxs_queue is cleared. A transfer that was only waiting never held the
	// line, so its removal must not let the next waiter past the real holder.
	const bool waited_on_line = p != DMAC_PERIPH_NONE &&
	    dxs->dxs_queue == &sc->sc_periph[p].sp_queue;

	if (c < 0) {
		if (dxs->dxs_queue != nullptr) {
			TAILQ_REMOVE(dxs->dxs_queue, dxs, dxs_link);
			dxs->dxs_queue = nullptr;
		}
	} else {
		// Stopped with its end or bus error cleared: a status still
		// pending would reach the handler for a channel now free or
		// taken by another transfer.
		wr(sc, DMAC_DCSR(c), DCSR_ENDINTR | DCSR_BUSERRINTR);
		int i;
		// Polls for about 5 ms at most. The descriptors cannot go back to the pool while the
		// channel may still be reading them.
		for (i = 0; i < 5000; i++) {
			if (rd(sc, DMAC_DCSR(c)) & DCSR_STOPSTATE)
				break;
			delay(1);
		}
		if (i == 5000)
			panic("pxa2x0_dmac_abort_xfer: channel %d failed to abort", c);
		return_descs(sc, dxs);
		sc->sc_active[c] = nullptr;
		dxs->dxs_channel = -1;
		free_channel(sc, c);
		if (p != DMAC_PERIPH_NONE)
			wr(sc, DMAC_DRCMR(p), 0);
		dxs->dxs_queue = nullptr;
	}

	u_int prio;
	if (p != DMAC_PERIPH_NONE) {
		sc->sc_periph[p].sp_count--;
		struct dmac_xfer_state *next = TAILQ_FIRST(&sc->sc_periph[p].sp_queue);
		if (next != nullptr && !waited_on_line) {
			TAILQ_REMOVE(&sc->sc_periph[p].sp_queue, next, dxs_link);
			prio = next->dxs_xfer.dx_priority;
			TAILQ_INSERT_TAIL(&sc->sc_queue[prio], next, dxs_link);
			next->dxs_queue = &sc->sc_queue[prio];
			dmac_start(sc, prio);
		} else if (c >= 0) {
			dmac_start(sc, dx->dx_priority);
		}
	} else if (c >= 0) {
		dmac_start(sc, dx->dx_priority);
	}
	splx(s);
}

int
dmac_intr(void *arg)
{
	struct dmac_softc *sc = (struct dmac_softc *)arg;
	const uint32_t dint = rd(sc, DMAC_DINT) & 0xffff;
	if (dint == 0)
		return 0;
	bool restart[DMAC_N_PRIORITIES] = {};

	for (int c = 0; c < DMAC_N_CHANNELS; c++) {
		if (!(dint & (1u << c)))
			continue;
		const uint32_t dcsr = rd(sc, DMAC_DCSR(c));
		// Writing the status back clears the end and error bits just read, while RUN keeps the
		// value it had, so a looping channel goes on.
		wr(sc, DMAC_DCSR(c), dcsr);
		if (rd(sc, DMAC_DCSR(c)) & DCSR_STOPSTATE)
			wr(sc, DMAC_DCSR(c), dcsr & ~DCSR_RUN);
		struct dmac_xfer_state *dxs = sc->sc_active[c];
		if (dxs == nullptr) {
			printf("%s: Stray DMAC interrupt for unallocated channel %d\n",
			    device_xname(sc->sc_dev), c);
			continue;
		}
		wr(sc, DMAC_DINT, 1u << c);
		const bool buserr = dcsr & DCSR_BUSERRINTR;
		struct pxa2x0_dmac_xfer *dx = &dxs->dxs_xfer;
		// A looping transfer keeps its channel and chain, and dx_done runs once per interrupt. On
		// a bus error it is torn down below like a one shot transfer.
		if (dx->dx_loop_notify != 0 && !buserr) {
			(*dx->dx_done)(dx, 0);
			continue;
		}
		return_descs(sc, dxs);
		// The finished round's descriptors go back first, so the next round can be built from them
		// even when the pool was empty.
		if (!buserr && dmac_continue_xfer(sc, dxs))
			continue;
		// Channel and queue marks are cleared before dx_done runs, so the callback can start the
		// same record again without getting EBUSY.
		sc->sc_active[c] = nullptr;
		dxs->dxs_channel = -1;
		free_channel(sc, c);
		if (dx->dx_peripheral != DMAC_PERIPH_NONE)
			wr(sc, DMAC_DRCMR(dx->dx_peripheral), 0);
		// Read ahead of the callback, after which the record is not touched again.
		const u_int prio = dx->dx_priority;
		if (buserr || dxs->dxs_segs[DMAC_DESC_SRC].dc_nsegs == 0 ||
		    dxs->dxs_segs[DMAC_DESC_DST].dc_nsegs == 0) {
			dxs->dxs_queue = nullptr;
			u_int np;
			// The line passes to its first waiter before dx_done runs, so a transfer restarted
			// from the callback queues behind that waiter.
			if (release_line(sc, dxs, &np))
				restart[np] = true;
			(*dx->dx_done)(dx, buserr ? EFAULT : 0);
			restart[prio] = true;
		} else {
			// The pool ran dry: the rest waits at the head of its class.
			TAILQ_INSERT_HEAD(&sc->sc_queue[prio], dxs, dxs_link);
			dxs->dxs_queue = &sc->sc_queue[prio];
			restart[prio] = true;
		}
	}
	// Classes are only marked during the scan and started here, once the descriptors and channels
	// of all finished transfers are back.
	for (int p = DMAC_N_PRIORITIES - 1; p >= 0; p--)
		if (restart[p])
			dmac_start(sc, (u_int)p);
	return 1;
}

u_int
pxa2x0_dmac_free_descs(void)
{
	return pxadmac_sc->sc_free_descs;
}

int
pxa2x0_dmac_channel(const struct pxa2x0_dmac_xfer *dx)
{
	return ((const struct dmac_xfer_state *)dx)->dxs_channel;
}

struct cfattach pxadmac_ca = {
	"pxadmac", {nullptr, nullptr}, sizeof(struct dmac_softc), DEV_PRIV_SEPARATE, pxadmac_match,
	pxadmac_attach, nullptr, nullptr, nullptr, nullptr,
};

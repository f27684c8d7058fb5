// The DMA controller as a data-mover back end: "zero", "fill8" and
// "copy" done by the controller, four requests at a time, each on a
// context of its own with its maps and its pattern line.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/uio.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "arch/arm/include/intr.h"
#include "dev/dmover/dmovervar.h"
#include "arch/arm/xscale/pxa2x0_dmac.h"
#include "arch/arm/xscale/pxa2x0_dmac_var.h"

namespace {

// Carries out dmover requests as memory-to-memory transfers on the PXA2x0's DMA controller.
// dmac_dmover_run takes pending requests in order and gives each a free context; start_request
// loads the buffers into that context's maps and starts its transfer. When the controller reports
// the end, dmac_dmover_done unloads the maps, frees the context, completes the request and runs
// the queue again. All state sits in one static record, worked on at splbio, whose dd_running flag
// keeps the queue loop from being entered twice.
constexpr int DMAC_N_CTX = 4;
constexpr bus_size_t DMAC_DMOVER_MAXSIZE = 8u << 20;
constexpr int DMAC_DMOVER_NSEGS = 512;
constexpr bus_size_t CACHE_LINE = 32;

// The context is reused from request to request. Its maps have to stay loaded while the transfer
// runs, because the transfer's cursors walk their dm_segs arrays.
struct dmac_dmover_ctx {
	struct dmac_xfer_state	 ctx_dxs;	// first: the transfer's record
	struct dmover_request	*ctx_req;
	bus_dmamap_t		 ctx_map_src;
	bus_dmamap_t		 ctx_map_dst;
	bus_dma_segment_t	 ctx_zero_seg, ctx_fill_seg;
	uint8_t			*ctx_zero, *ctx_fill;
	bool			 ctx_busy;
	// Set for a copy only; zero and fill8 read a pattern line and leave ctx_map_src unloaded, so
	// it must be neither synced nor unloaded.
	bool			 ctx_src_loaded;
};

struct dmac_dmover {
	struct dmover_backend	 dd_backend;
	struct dmac_softc	*dd_sc;
	bool			 dd_running;
	struct dmac_dmover_ctx	 dd_ctx[DMAC_N_CTX];
};

struct dmac_dmover dmover_state;

// start_request tells the functions apart by the address of their entry: 0 is zero, 2 is copy and
// the remaining one is fill8. The order here and the indexes there have to change together.
const struct dmover_algdesc dmac_dmover_algdescs[] = {
	{dmover_funcname_zero, nullptr, 0},
	{dmover_funcname_fill8, nullptr, 0},
	{dmover_funcname_copy, nullptr, 1},
};

void dmac_dmover_run(struct dmac_dmover *dd);

// A cache line of DMA memory: its kernel address and its segment.
uint8_t *
pattern_line(bus_dma_tag_t t, bus_dma_segment_t *seg)
{
	int nsegs;
	void *kva;
	if (bus_dmamem_alloc(t, CACHE_LINE, CACHE_LINE, 0, seg, 1, &nsegs, BUS_DMA_NOWAIT) != 0)
		panic("dmac_dmover_attach: bus_dmamem_alloc failed");
	if (bus_dmamem_map(t, seg, 1, CACHE_LINE, &kva, BUS_DMA_NOWAIT) != 0)
		panic("dmac_dmover_attach: bus_dmamem_map failed");
	seg->ds_len = CACHE_LINE;
	return (uint8_t *)kva;
}

// For a uio the length is what is left to move, uio_resid. Any other buffer type clears *ok, and
// the 0 returned then is no length.
bus_size_t
buffer_length(dmover_buffer_type type, const union dmover_buffer *b, bool *ok)
{
	*ok = true;
	if (type == DMOVER_BUF_LINEAR)
		return b->dmbuf_linear.l_len;
	if (type == DMOVER_BUF_UIO)
		return b->dmbuf_uio->uio_resid;
	*ok = false;
	return 0;
}

int
load(bus_dma_tag_t t, bus_dmamap_t map, dmover_buffer_type type, const union dmover_buffer *b,
    enum uio_rw want)
{
	if (type == DMOVER_BUF_LINEAR)
		return bus_dmamap_load(t, map, b->dmbuf_linear.l_addr, b->dmbuf_linear.l_len,
		    nullptr, BUS_DMA_NOWAIT);
	// The direction is seen from the uio's owner: a source must be UIO_WRITE and a destination
	// UIO_READ. A tag without a uio loader refuses the request with EINVAL.
	if (b->dmbuf_uio->uio_rw != want || t->_dmamap_load_uio == nullptr)
		return EINVAL;
	return t->_dmamap_load_uio(t, map, b->dmbuf_uio, BUS_DMA_NOWAIT);
}

void
fail(struct dmover_request *dreq, int error)
{
	dreq->dreq_error = error;
	dreq->dreq_flags |= DMOVER_REQ_ERROR;
	dmover_done(dreq);
}

void
dmac_dmover_done(struct pxa2x0_dmac_xfer *dx, int error)
{
	struct dmac_dmover_ctx *ctx = (struct dmac_dmover_ctx *)dx->dx_cookie;
	struct dmac_dmover *dd = &dmover_state;
	bus_dma_tag_t t = dd->dd_sc->sc_dmat;
	struct dmover_request *dreq = ctx->ctx_req;

	if (t->_dmamap_sync_post != nullptr) {
		// The controller wrote the destination and read the source, hence POSTREAD for one and
		// POSTWRITE for the other. Both come before the unload, which ends the mapping.
		bus_dmamap_sync(t, ctx->ctx_map_dst, 0, ctx->ctx_map_dst->dm_mapsize,
		    BUS_DMASYNC_POSTREAD);
		if (ctx->ctx_src_loaded)
			bus_dmamap_sync(t, ctx->ctx_map_src, 0, ctx->ctx_map_src->dm_mapsize,
			    BUS_DMASYNC_POSTWRITE);
	}
	bus_dmamap_unload(t, ctx->ctx_map_dst);
	if (ctx->ctx_src_loaded)
		bus_dmamap_unload(t, ctx->ctx_map_src);
	// The context is given up before dmover_done, so a request queued from the completion callback
	// can already use it.
	ctx->ctx_busy = false;
	ctx->ctx_req = nullptr;
	if (error != 0) {
		dreq->dreq_error = error;
		dreq->dreq_flags |= DMOVER_REQ_ERROR;
	} else {
		if (dreq->dreq_outbuf_type == DMOVER_BUF_UIO)
			dreq->dreq_outbuf.dmbuf_uio->uio_resid = 0;
		if (dreq->dreq_inbuf_type == DMOVER_BUF_UIO && dreq->dreq_inbuf != nullptr)
			dreq->dreq_inbuf[0].dmbuf_uio->uio_resid = 0;
	}
	dmover_done(dreq);
	// Requests left over because all contexts were busy are picked up here, now that one is free.
	if (!dd->dd_running)
		dmac_dmover_run(dd);
}

// Starts one request on a free context; the request is completed with an
// error when its shape is not one the controller does.
void
start_request(struct dmac_dmover *dd, struct dmac_dmover_ctx *ctx, struct dmover_request *dreq)
{
	bus_dma_tag_t t = dd->dd_sc->sc_dmat;
	const struct dmover_algdesc *ad = dmover_request_algdesc(dreq);
	struct pxa2x0_dmac_xfer *dx = &ctx->ctx_dxs.dxs_xfer;
	bool ok;
	const bus_size_t len = buffer_length(dreq->dreq_outbuf_type, &dreq->dreq_outbuf, &ok);
	if (!ok) {
		fail(dreq, EINVAL);
		return;
	}

	ctx->ctx_src_loaded = false;
	struct pxa2x0_dmac_xfer_desc *src = &dx->dx_desc[DMAC_DESC_SRC];
	if (ad == &dmac_dmover_algdescs[2]) {
		bool in_ok;
		const bus_size_t in_len = buffer_length(dreq->dreq_inbuf_type, dreq->dreq_inbuf,
		    &in_ok);
		// A copy needs both sides to be of equal length. Nothing is loaded yet when this fails, so
		// there is nothing to undo.
		if (!in_ok || in_len != len ||
		    load(t, ctx->ctx_map_src, dreq->dreq_inbuf_type, dreq->dreq_inbuf, UIO_WRITE)) {
			fail(dreq, EINVAL);
			return;
		}
		ctx->ctx_src_loaded = true;
		src->xd_addr_hold = false;
		src->xd_nsegs = (u_int)ctx->ctx_map_src->dm_nsegs;
		src->xd_dma_segs = ctx->ctx_map_src->dm_segs;
	} else if (ad == &dmac_dmover_algdescs[0]) {
		// The source address is held, so the same pattern line is read again and again while the
		// destination moves on.
		src->xd_addr_hold = true;
		src->xd_nsegs = 1;
		src->xd_dma_segs = &ctx->ctx_zero_seg;
	} else {
		memset(ctx->ctx_fill, dreq->dreq_immediate[0], CACHE_LINE);
		src->xd_addr_hold = true;
		src->xd_nsegs = 1;
		src->xd_dma_segs = &ctx->ctx_fill_seg;
	}

	if (load(t, ctx->ctx_map_dst, dreq->dreq_outbuf_type, &dreq->dreq_outbuf, UIO_READ)) {
		if (ctx->ctx_src_loaded)
			bus_dmamap_unload(t, ctx->ctx_map_src);
		fail(dreq, EINVAL);
		return;
	}
	if (ctx->ctx_src_loaded)
		bus_dmamap_sync(t, ctx->ctx_map_src, 0, len, BUS_DMASYNC_PREWRITE);
	bus_dmamap_sync(t, ctx->ctx_map_dst, 0, len, BUS_DMASYNC_PREREAD);
	struct pxa2x0_dmac_xfer_desc *dst = &dx->dx_desc[DMAC_DESC_DST];
	dst->xd_addr_hold = false;
	dst->xd_nsegs = (u_int)ctx->ctx_map_dst->dm_nsegs;
	dst->xd_dma_segs = ctx->ctx_map_dst->dm_segs;

	// Recorded before the start, because dmac_dmover_done gets from the transfer to the request
	// through the context alone.
	ctx->ctx_req = dreq;
	ctx->ctx_busy = true;
	const int error = pxa2x0_dmac_start_xfer(dx);
	// The controller's own checks surface here: a memory segment not aligned to 8 bytes, say,
	// completes the request with EFAULT. dmac_dmover_done will not run, so the maps are released
	// on the spot.
	if (error != 0) {
		bus_dmamap_unload(t, ctx->ctx_map_dst);
		if (ctx->ctx_src_loaded)
			bus_dmamap_unload(t, ctx->ctx_map_src);
		ctx->ctx_busy = false;
		ctx->ctx_req = nullptr;
		fail(dreq, error);
	}
}

// At level 5.
void
dmac_dmover_run(struct dmac_dmover *dd)
{
	struct dmover_backend *dmb = &dd->dd_backend;
	dd->dd_running = true;
	for (;;) {
		// The head is read afresh on each pass, since a request that fails at once is completed
		// inside start_request and its callback may change the queue.
		struct dmover_request *dreq = TAILQ_FIRST(&dmb->dmb_pendreqs);
		if (dreq == nullptr)
			break;
		struct dmac_dmover_ctx *ctx = nullptr;
		for (auto &c : dd->dd_ctx)
			if (!c.ctx_busy) {
				ctx = &c;
				break;
			}
		if (ctx == nullptr)
			break;
		TAILQ_REMOVE(&dmb->dmb_pendreqs, dreq, dreq_dmbq);
		dmb->dmb_npendreqs--;
		dreq->dreq_flags |= DMOVER_REQ_RUNNING;
		start_request(dd, ctx, dreq);
	}
	dd->dd_running = false;
}

} // namespace

void
dmac_dmover_process(struct dmover_backend *dmb)
{
	struct dmac_dmover *dd = (struct dmac_dmover *)dmb->dmb_cookie;
	const int s = splbio();
	// A call made from a completion callback inside the loop returns here, and the running loop
	// finds the new request itself.
	if (!dd->dd_running)
		dmac_dmover_run(dd);
	splx(s);
}

void
dmac_dmover_attach(struct dmac_softc *sc)
{
	struct dmac_dmover *dd = &dmover_state;
	bus_dma_tag_t t = sc->sc_dmat;
	dd->dd_sc = sc;
	dd->dd_running = false;
	sc->sc_dmover = dd;
	for (auto &ctx : dd->dd_ctx) {
		struct pxa2x0_dmac_xfer *dx = &ctx.ctx_dxs.dxs_xfer;
		memset(dx, 0, sizeof(*dx));
		// Channel 0 is a real channel, so a record that was merely zeroed would look busy and
		// pxa2x0_dmac_start_xfer would answer EBUSY.
		dmac_xfer_idle(&ctx.ctx_dxs);
		dx->dx_cookie = &ctx;
		dx->dx_done = dmac_dmover_done;
		dx->dx_priority = DMAC_PRIORITY_HIGH;
		// With no request line the transfer goes straight to its class's queue and never waits for
		// a peripheral.
		dx->dx_peripheral = DMAC_PERIPH_NONE;
		dx->dx_flow = DMAC_FLOW_CTRL_NONE;
		dx->dx_dev_width = 0;
		dx->dx_burst_size = 1;
		dx->dx_loop_notify = 0;
		ctx.ctx_busy = false;
		ctx.ctx_req = nullptr;
		// Segments are capped at DMAC_DESC_MAX, so a single segment never exceeds what one
		// descriptor can move.
		if (bus_dmamap_create(t, DMAC_DMOVER_MAXSIZE, DMAC_DMOVER_NSEGS, DMAC_DESC_MAX, 0,
		    BUS_DMA_NOWAIT, &ctx.ctx_map_src) != 0 ||
		    bus_dmamap_create(t, DMAC_DMOVER_MAXSIZE, DMAC_DMOVER_NSEGS, DMAC_DESC_MAX, 0,
		    BUS_DMA_NOWAIT, &ctx.ctx_map_dst) != 0)
			panic("dmac_dmover_attach: bus_dmamap_create failed");
		ctx.ctx_zero = pattern_line(t, &ctx.ctx_zero_seg);
		memset(ctx.ctx_zero, 0, CACHE_LINE);
		// Each context has a fill line of its own, so fill8 requests running side by side with
		// different bytes do not overwrite each other's pattern.
		ctx.ctx_fill = pattern_line(t, &ctx.ctx_fill_seg);
	}
	struct dmover_backend *dmb = &dd->dd_backend;
	dmb->dmb_name = "pxadmac";
	dmb->dmb_speed = 0x6400000;
	dmb->dmb_cookie = dd;
	dmb->dmb_algdescs = dmac_dmover_algdescs;
	dmb->dmb_nalgdescs = (int)__arraycount(dmac_dmover_algdescs);
	dmb->dmb_process = dmac_dmover_process;
	// Registered last, when the contexts and the process hook are ready to take requests.
	dmover_backend_register(dmb);
}

// The Application Accelerator Unit's engine: a request becomes a chain of
// descriptors in memory, one per output segment; the unit runs the chain
// and interrupts at its end, and the next request starts from the handler.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/pool.h"
#include "sys/uio.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/cpufunc.h"
#include "dev/dmover/dmovervar.h"
#include "arch/arm/xscale/iopaauvar.h"

// Runs data-mover fills and XORs on the unit, one request at a time. iopaau_process and the
// interrupt handler both lead to iopaau_start, which takes the first pending request and calls its
// algorithm's setup routine to load the DMA maps and build the chain. chain_end leaves that chain
// in the softc, where iopaau_start finds its bus address. The handler unloads the maps, starts the
// next request, then frees the finished chain and reports its request done. There is one set of
// maps, so sc_running marks the unit as taken from setup until the handler has run.
pool_cache_t iopaau_desc_4_cache;
pool_cache_t iopaau_desc_8_cache;

// Block 1 a direct fill from source 1, every further block XORed in.
const uint32_t iopaau_dc_inputs[9] = {
	0x00000000,
	0x0000000E,
	0x0000001E,
	0x0000009E,
	0x0000049E,
	0x0200249E,
	0x0201249E,
	0x0209249E,
	0x0249249E,
};

namespace {

constexpr bus_size_t IOPAAU_MAXSIZE = 16u << 20;
constexpr int IOPAAU_MAXSEGS = 1024;
// No segment crosses a 4096-byte boundary, so 1024 segments cover at most 4 MB; for a large
// request the segment count is reached before the 16 MB size.
constexpr bus_size_t IOPAAU_BOUNDARY = 4096;

inline const struct iopaau_function *
request_function(const struct dmover_request *dreq)
{
	return (const struct iopaau_function *)dmover_request_algdesc(dreq)->dad_data;
}

// The unit reads descriptors from memory, so each change must be written back before the chain
// starts. len must match the form in use: 40 bytes for an eight-source descriptor would leave
// sources 5-8 in the cache.
inline void
desc_writeback(struct iopaau_descriptor *d, size_t len)
{
	cpu_dcache_wb_range((vaddr_t)d, len);
}

// The output buffer in the output map: a linear buffer, or an I/O vector
// the unit fills (a read).
int
load_output(struct iopaau_softc *sc, struct dmover_request *dreq)
{
	const int flags = BUS_DMA_NOWAIT;

	switch (dreq->dreq_outbuf_type) {
	case DMOVER_BUF_LINEAR:
		return bus_dmamap_load(sc->sc_dmat, sc->sc_map_out,
		    dreq->dreq_outbuf.dmbuf_linear.l_addr, dreq->dreq_outbuf.dmbuf_linear.l_len,
		    nullptr, flags);
	case DMOVER_BUF_UIO:
		if (dreq->dreq_outbuf.dmbuf_uio->uio_rw != UIO_READ)
			return EINVAL;
		return sc->sc_dmat->_dmamap_load_uio(sc->sc_dmat, sc->sc_map_out,
		    dreq->dreq_outbuf.dmbuf_uio, flags);
	default:
		return EINVAL;
	}
}

int
load_input(struct iopaau_softc *sc, struct dmover_request *dreq, int i)
{
	const int flags = BUS_DMA_NOWAIT;
	union dmover_buffer *in = &dreq->dreq_inbuf[i];

	// Mixed buffer kinds are refused: an input must be of the same type as the output.
	if (dreq->dreq_inbuf_type != dreq->dreq_outbuf_type)
		return EINVAL;
	switch (dreq->dreq_inbuf_type) {
	case DMOVER_BUF_LINEAR:
		return bus_dmamap_load(sc->sc_dmat, sc->sc_map_in[i], in->dmbuf_linear.l_addr,
		    in->dmbuf_linear.l_len, nullptr, flags);
	case DMOVER_BUF_UIO:
		// UIO_WRITE means the data comes out of the vector, the opposite of the output's check.
		if (in->dmbuf_uio->uio_rw != UIO_WRITE)
			return EINVAL;
		return sc->sc_dmat->_dmamap_load_uio(sc->sc_dmat, sc->sc_map_in[i], in->dmbuf_uio,
		    flags);
	default:
		return EINVAL;
	}
}

// The chain built so far given back, and every map unloaded.
int
setup_fail(struct iopaau_softc *sc, pool_cache_t pc, struct iopaau_descriptor *first,
    int ninputs, int error)
{
	// ninputs is the number of input maps loaded so far, not the algorithm's count. The output map
	// must already be loaded; first may be null when no descriptor was taken.
	if (first != nullptr)
		iopaau_desc_free(pc, first);
	for (int i = 0; i < ninputs; i++)
		bus_dmamap_unload(sc->sc_dmat, sc->sc_map_in[i]);
	bus_dmamap_unload(sc->sc_dmat, sc->sc_map_out);
	return error;
}

// The last descriptor interrupts; the chain is remembered for the start.
void
chain_end(struct iopaau_softc *sc, struct iopaau_descriptor *first,
    struct iopaau_descriptor *last, size_t len)
{
	last->d_next = 0;
	last->d_nda = 0;
	// The control word is ORed into, so the setup loop must have filled it in before this runs.
	last->d_dc |= AAU_DC_IE;
	desc_writeback(last, len);
	sc->sc_firstdesc = first;
	sc->sc_lastdesc = last;
	sc->sc_firstdesc_pa = first->d_pa;
}

// Links d behind prev (or makes it the first).
void
chain_link(struct iopaau_descriptor **first, struct iopaau_descriptor *prev,
    struct iopaau_descriptor *d, size_t len)
{
	if (prev == nullptr) {
		*first = d;
		return;
	}
	// Two links are kept: the kernel address for freeing the chain, the bus address for the unit.
	// prev was already written back when it was filled in, so the new link needs a second
	// write-back to reach memory.
	prev->d_next = (uint32_t)(uintptr_t)d;
	prev->d_nda = d->d_pa;
	desc_writeback(prev, len);
}

} // namespace

// Runs when the cache constructs an object, not at each allocation, so d_pa stays valid across
// reuse and the setup routines must leave it alone. With an object at physical 0x1018, the
// hardware part is at 0x1020, which is 32-byte aligned.
int
iopaau_desc_ctor(void *, void *object, int)
{
	struct iopaau_descriptor *d = (struct iopaau_descriptor *)object;
	paddr_t pa;

	if (pmap_extract(pmap_kernel(), (vaddr_t)object, &pa)) {
		KASSERT(((pa + 8) & 31) == 0);
		d->d_pa = (uint32_t)(pa + 8);
	} else {
		d->d_pa = 8;
	}
	return 0;
}

void
iopaau_desc_free(pool_cache_t pc, void *firstdesc)
{
	struct iopaau_descriptor *d = (struct iopaau_descriptor *)firstdesc;
	while (d != nullptr) {
		// The link is read before the put, since the descriptor belongs to the cache afterwards.
		struct iopaau_descriptor *next = iopaau_desc_next(d);
		pool_cache_put(pc, d);
		d = next;
	}
}

int
iopaau_attach(struct iopaau_softc *sc)
{
	int error = bus_dmamap_create(sc->sc_dmat, IOPAAU_MAXSIZE, IOPAAU_MAXSEGS,
	    IOPAAU_MAXSIZE, IOPAAU_BOUNDARY, BUS_DMA_NOWAIT, &sc->sc_map_out);
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "unable to create output DMA map, error = %d\n",
		    error);
		return error;
	}
	// The input maps get the same limits and boundary as the output map, because the XOR setup
	// needs the buffers to split into matching segments.
	for (int i = 0; i < IOPAAU_MAX_INPUTS; i++) {
		error = bus_dmamap_create(sc->sc_dmat, IOPAAU_MAXSIZE, IOPAAU_MAXSEGS,
		    IOPAAU_MAXSIZE, IOPAAU_BOUNDARY, BUS_DMA_NOWAIT, &sc->sc_map_in[i]);
		if (error != 0) {
			aprint_error_dev(sc->sc_dev,
			    "unable to create input %d DMA map, error = %d\n", i, error);
			return error;
		}
	}
	// The hardware part, 8 bytes in, is what must be 32-byte aligned.
	iopaau_desc_4_cache = pool_cache_init(sizeof(struct iopaau_descriptor), 32, 8, 0,
	    "aaud4pl", nullptr, IPL_VM, iopaau_desc_ctor, nullptr, nullptr);
	iopaau_desc_8_cache = pool_cache_init(sizeof(struct iopaau_descriptor_8), 32, 8, 0,
	    "aaud8pl", nullptr, IPL_VM, iopaau_desc_ctor, nullptr, nullptr);
	// Registered last, so the maps and caches exist before a request can arrive.
	dmover_backend_register(&sc->sc_dmb);
	return 0;
}

void
iopaau_process(struct dmover_backend *dmb)
{
	struct iopaau_softc *sc = (struct iopaau_softc *)dmb->dmb_cookie;
	const int s = splbio();
	// With a request running there is nothing to do here: the handler calls iopaau_start when it
	// ends. The raised priority keeps the handler out between the test and the start.
	if (sc->sc_running == nullptr)
		iopaau_start(sc);
	splx(s);
}

// Called at IPL_VM.
void
iopaau_start(struct iopaau_softc *sc)
{
	struct dmover_backend *dmb = &sc->sc_dmb;

	// Each pass takes one request. A failed setup finishes that request with its error and goes on
	// to the next, so a bad request cannot stall the queue; the loop ends with a chain ready or
	// the queue empty.
	for (;;) {
		KASSERT(sc->sc_running == nullptr);
		struct dmover_request *dreq = TAILQ_FIRST(&dmb->dmb_pendreqs);
		if (dreq == nullptr)
			return;
		TAILQ_REMOVE(&dmb->dmb_pendreqs, dreq, dreq_dmbq);
		dmb->dmb_npendreqs--;
		dreq->dreq_flags |= DMOVER_REQ_RUNNING;
		sc->sc_running = dreq;
		const int error = (*request_function(dreq)->af_setup)(sc, dreq);
		if (error == 0)
			break;
		dreq->dreq_error = error;
		dreq->dreq_flags |= DMOVER_REQ_ERROR;
		// Cleared before the next pass, which asserts that nothing is running.
		sc->sc_running = nullptr;
		dmover_done(dreq);
	}
	if (bus_space_read_4(sc->sc_st, sc->sc_sh, AAU_ASR) & AAU_ASR_AAF)
		panic("iopaau_start: AAU already active");
	// The enable bit starts the chain, so the descriptor address has to be in place first.
	bus_space_write_4(sc->sc_st, sc->sc_sh, AAU_ANDAR, (uint32_t)sc->sc_firstdesc_pa);
	bus_space_write_4(sc->sc_st, sc->sc_sh, AAU_ACR, AAU_ACR_ENABLE);
}

int
iopaau_func_fill_immed_setup(struct iopaau_softc *sc, struct dmover_request *dreq,
    uint32_t immed)
{
	bus_dmamap_t dmamap = sc->sc_map_out;
	pool_cache_t pc = request_function(dreq)->af_desc_cache;

	int error = load_output(sc, dreq);
	if (error != 0)
		return error;
	// A request with nothing to move has no chain to run.
	if (dmamap->dm_nsegs == 0)
		return setup_fail(sc, pc, nullptr, 0, EINVAL);
	// PREREAD, as the unit writes this memory and the CPU reads it afterwards.
	bus_dmamap_sync(sc->sc_dmat, dmamap, 0, dmamap->dm_mapsize, BUS_DMASYNC_PREREAD);

	struct iopaau_descriptor *first = nullptr, *prev = nullptr;
	for (int seg = 0; seg < dmamap->dm_nsegs; seg++) {
		struct iopaau_descriptor *d =
		    (struct iopaau_descriptor *)pool_cache_get(pc, PR_NOWAIT);
		if (d == nullptr)
			return setup_fail(sc, pc, first, 0, ENOMEM);
		// A null link is set before chaining, so a chain cut short by a failure still ends
		// properly when setup_fail walks it.
		d->d_next = 0;
		d->d_nda = 0;
		chain_link(&first, prev, d, sizeof(*d));
		// For a fill, source 1 holds the data word itself, not an address.
		d->d_sar[0] = immed;
		d->d_sar[1] = d->d_sar[2] = d->d_sar[3] = 0;
		d->d_dar = (uint32_t)dmamap->dm_segs[seg].ds_addr;
		d->d_bc = (uint32_t)dmamap->dm_segs[seg].ds_len;
		d->d_dc = AAU_DC_FILL;
		desc_writeback(d, sizeof(*d));
		prev = d;
	}
	chain_end(sc, first, prev, sizeof(*prev));
	return 0;
}

int
iopaau_func_zero_setup(struct iopaau_softc *sc, struct dmover_request *dreq)
{
	return iopaau_func_fill_immed_setup(sc, dreq, 0);
}

int
iopaau_func_fill8_setup(struct iopaau_softc *sc, struct dmover_request *dreq)
{
	// Widened to 32 bits before the shifts, so a byte of 0x80 or more can move up by 24 without
	// signed overflow. 0xAB becomes 0xABABABAB.
	const uint32_t b = dreq->dreq_immediate[0];
	return iopaau_func_fill_immed_setup(sc, dreq, b | b << 8 | b << 16 | b << 24);
}

// Each descriptor XORs one segment of every input into the same segment of the output, so all
// buffers must split alike. With 0x1000 bytes, an output at page offset 0x800 gives two segments
// and a page-aligned input one: EFAULT. An input at offset 0x400 also gives two, but of 0xC00 and
// 0x400 against 0x800 and 0x800, and fails the length check in the loop below.
int
iopaau_func_xor_setup(struct iopaau_softc *sc, struct dmover_request *dreq)
{
	bus_dmamap_t dmamap = sc->sc_map_out;
	pool_cache_t pc = request_function(dreq)->af_desc_cache;
	const int ninputs = dmover_request_algdesc(dreq)->dad_ninputs;

	KASSERT(ninputs >= 1 && ninputs <= IOPAAU_MAX_INPUTS);
	int error = load_output(sc, dreq);
	if (error != 0)
		return error;
	if (dmamap->dm_nsegs == 0)
		return setup_fail(sc, pc, nullptr, 0, EINVAL);
	for (int i = 0; i < ninputs; i++) {
		error = load_input(sc, dreq, i);
		// Map i did not load, so i maps are unloaded; in the count check below it did load, hence
		// i + 1.
		if (error != 0)
			return setup_fail(sc, pc, nullptr, i, error);
		if (sc->sc_map_in[i]->dm_nsegs != dmamap->dm_nsegs)
			return setup_fail(sc, pc, nullptr, i + 1, EFAULT);
	}
	bus_dmamap_sync(sc->sc_dmat, dmamap, 0, dmamap->dm_mapsize, BUS_DMASYNC_PREREAD);
	for (int i = 0; i < ninputs; i++)
		bus_dmamap_sync(sc->sc_dmat, sc->sc_map_in[i], 0, sc->sc_map_in[i]->dm_mapsize,
		    BUS_DMASYNC_PREWRITE);

	// More than four inputs need the larger descriptor, and the algorithm's af_desc_cache must
	// then be the one that supplies it.
	const size_t len = ninputs > 4 ? sizeof(struct iopaau_descriptor_8)
				       : sizeof(struct iopaau_descriptor);
	struct iopaau_descriptor *first = nullptr, *prev = nullptr;
	for (int seg = 0; seg < dmamap->dm_nsegs; seg++) {
		struct iopaau_descriptor *d =
		    (struct iopaau_descriptor *)pool_cache_get(pc, PR_NOWAIT);
		if (d == nullptr)
			return setup_fail(sc, pc, first, ninputs, ENOMEM);
		d->d_next = 0;
		d->d_nda = 0;
		// Linked before it is filled in, so a length mismatch below frees this descriptor with the
		// rest.
		chain_link(&first, prev, d, len);
		prev = d;
		uint32_t *const sar5 = ((struct iopaau_descriptor_8 *)d)->d_sar5_8;
		// Sources beyond ninputs are set to 0, since a reused descriptor may hold old addresses:
		// five inputs fill sources 1-5 and clear 6-8. sar5 is used only with the eight-source
		// form.
		for (int i = 0; i < IOPAAU_MAX_INPUTS && i < (ninputs > 4 ? 8 : 4); i++) {
			uint32_t addr = 0;
			if (i < ninputs) {
				const bus_dma_segment_t &in = sc->sc_map_in[i]->dm_segs[seg];
				if (in.ds_len != dmamap->dm_segs[seg].ds_len)
					return setup_fail(sc, pc, first, ninputs, EFAULT);
				addr = (uint32_t)in.ds_addr;
			}
			if (i < 4)
				d->d_sar[i] = addr;
			else
				sar5[i - 4] = addr;
		}
		d->d_dar = (uint32_t)dmamap->dm_segs[seg].ds_addr;
		d->d_bc = (uint32_t)dmamap->dm_segs[seg].ds_len;
		d->d_dc = iopaau_dc_inputs[ninputs] | AAU_DC_DWE;
		desc_writeback(d, len);
	}
	chain_end(sc, first, prev, len);
	return 0;
}

int
iopaau_intr(void *arg)
{
	struct iopaau_softc *sc = (struct iopaau_softc *)arg;

	const uint32_t asr = bus_space_read_4(sc->sc_st, sc->sc_sh, AAU_ASR);
	// No cause set means the interrupt is not this unit's, and 0 leaves it to other handlers.
	if (asr == 0)
		return 0;
	// Acknowledged before iopaau_start runs below, so the next chain's completion is not cleared
	// with this one's.
	bus_space_write_4(sc->sc_st, sc->sc_sh, AAU_ASR, asr);

	struct dmover_request *dreq = sc->sc_running;
	if (dreq == nullptr) {
		printf("%s: unexpected interrupt, ASR = 0x%08x\n", device_xname(sc->sc_dev), asr);
		return 1;
	}
	bus_space_write_4(sc->sc_st, sc->sc_sh, AAU_ACR, 0);
	// Only a chain's last descriptor asks for an interrupt, so one from the middle of a chain
	// means the chain is not what was built.
	if (asr & AAU_ASR_EOT)
		panic("aau_intr: got EOT interrupt");
	if (asr & AAU_ASR_MA) {
		printf("WARNING: got master abort\n");
		dreq->dreq_flags |= DMOVER_REQ_ERROR;
		dreq->dreq_error = EFAULT;
	}

	sc->sc_running = nullptr;
	const struct iopaau_function *af = request_function(dreq);
	const int ninputs = dmover_request_algdesc(dreq)->dad_ninputs;
	// The maps are synced and unloaded before iopaau_start, because the next setup loads the same
	// ones.
	for (int i = 0; i < ninputs; i++) {
		bus_dmamap_sync(sc->sc_dmat, sc->sc_map_in[i], 0, sc->sc_map_in[i]->dm_mapsize,
		    BUS_DMASYNC_POSTWRITE);
		bus_dmamap_unload(sc->sc_dmat, sc->sc_map_in[i]);
	}
	bus_dmamap_sync(sc->sc_dmat, sc->sc_map_out, 0, sc->sc_map_out->dm_mapsize,
	    BUS_DMASYNC_POSTREAD);
	bus_dmamap_unload(sc->sc_dmat, sc->sc_map_out);

	// Saved first, because starting the next request overwrites sc_firstdesc. Freeing and
	// completion come after the start, so the unit is not kept idle by them.
	struct iopaau_descriptor *chain = sc->sc_firstdesc;
	iopaau_start(sc);
	iopaau_desc_free(af->af_desc_cache, chain);
	dmover_done(dreq);
	return 1;
}

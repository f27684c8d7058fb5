// Bus-master DMA of PCI IDE controllers: the bus-master block mapped and
// carved per channel, one PRD table and two DMA maps per drive, and the
// generic channel code's DMA hooks (init, start, finish, acknowledge).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pciidevar.h"

namespace {

// Carries a transfer through three hooks: pciide_dma_init loads the buffer into the drive's
// transfer map, fills its table from the segments and programs the engine, pciide_dma_start sets
// it going, and pciide_dma_finish stops it and unloads the map. Before that, pciide_mapreg_dma
// must have mapped the registers and pciide_channel_dma_setup must have built the tables. The two
// setup stages meet in sc->dma_ok: when it is 0, channel setup strips the DMA flags from the
// drives. A non-null table pointer marks a drive whose memory and maps are all in place.
const char *
dev_name(struct pciide_softc *sc)
{
	return device_xname(sc->wdcdev.sc_atac.ac_dev);
}

int
table_entries(struct pciide_softc *sc)
{
	return NIDEDMA_TABLES(sc->dma_maxsegsz);
}

// Teardown works this size out again, so dma_maxsegsz must be nonzero and must not change while a
// table exists. With 4096 or more there are 65536 / 4096 + 1 = 17 entries of 8 bytes, 136 bytes;
// with 2048 there are 33 entries, 264 bytes.
size_t
table_size(struct pciide_softc *sc)
{
	return sizeof(struct idedma_table) * (size_t)table_entries(sc);
}

// Each register has a handle of its own, so the offset is 0 and the layout is decided entirely by
// what bm_regs holds.
inline uint8_t
bm_read_1(struct pciide_softc *sc, struct pciide_channel *cp, int reg)
{
	return bus_space_read_1(sc->dma_iot, cp->bm_regs[reg], 0);
}

inline void
bm_write_1(struct pciide_softc *sc, struct pciide_channel *cp, int reg, uint8_t v)
{
	bus_space_write_1(sc->dma_iot, cp->bm_regs[reg], 0, v);
}

void
table_error(struct pciide_softc *sc, int channel, const char *step, int drive, int error)
{
	aprint_error("%s:%d: unable to %s table DMA map for drive %d, error=%d\n", dev_name(sc),
	    channel, step, drive, error);
}

} // namespace

void
pciide_mapreg_dma(struct pciide_softc *sc, const struct pci_attach_record *pa)
{
	pcireg_t maptype = (pcireg_t)pci_mapreg_type(pa->pc, pa->tag, PCIIDE_REG_BUS_MASTER_DMA);
	// Off until the mapping succeeds, so the early returns below leave DMA disabled.
	sc->dma_ok = 0;
	switch (PCI_MAPREG_TYPE(maptype)) {
	case PCI_MAPREG_TYPE_IO: {
		bus_addr_t addr;
		if (pci_mapreg_info(pa->pc, pa->tag, PCIIDE_REG_BUS_MASTER_DMA, PCI_MAPREG_TYPE_IO, &addr,
		    nullptr, nullptr) != 0) {
			aprint_verbose(", but unused (couldn't query registers)");
			return;
		}
		// A chip that decodes 16 address bits would answer below its
		// window too: bus-master accesses there reach someone else.
		if ((sc->pp->flags & IDE_16BIT_IOSPACE) && addr >= 0x10000) {
			aprint_verbose(", but unused (registers at unsafe address %#lx)", (u_long)addr);
			return;
		}
		break;
	}
	case PCI_MAPREG_TYPE_MEM:
		// Only the plain 32-bit memory type passes; the below-1M and 64-bit types fall through to
		// the unsupported case.
		if (PCI_MAPREG_MEM_TYPE(maptype) == PCI_MAPREG_MEM_TYPE_32BIT)
			break;
		[[fallthrough]];
	default:
		aprint_verbose(", but unsupported register maptype (0x%x)", maptype);
		return;
	}
	sc->dma_ok = pci_mapreg_map(pa, PCIIDE_REG_BUS_MASTER_DMA, maptype, 0, &sc->dma_iot,
	    &sc->dma_ioh, nullptr, &sc->dma_ios) == 0;
	sc->dmat = pa->dmat;
	if (!sc->dma_ok) {
		sc->dma_ios = 0;
		aprint_verbose(", but unused (couldn't map registers)");
	} else {
		sc->wdcdev.dma_arg = sc;
		sc->wdcdev.dma_init = pciide_dma_init;
		sc->wdcdev.dma_start = pciide_dma_start;
		sc->wdcdev.dma_finish = pciide_dma_finish;
	}
	device_t dev = sc->wdcdev.sc_atac.ac_dev;
	// This check follows the mapping, so a controller switched off here still holds its window and
	// dma_ios while dma_ok goes to 0.
	if (device_cfdata(dev) != nullptr && (device_cfdata(dev)->cf_flags & PCIIDE_OPTIONS_NODMA)) {
		aprint_verbose(", but unused (forced off by config file)");
		sc->dma_ok = 0;
	}
	if (!sc->dma_ok)
		return;
	// Channels 0 and 1 are carved here, channel 1 from offset 8. A failure on either turns DMA off
	// for both, since dma_ok covers the whole controller.
	for (int chan = 0; chan < 2; chan++) {
		bus_size_t off, size;
		if (!pciide_bm_subregion(sc, chan, (bus_size_t)(IDEDMA_SCHAN_OFFSET * chan), &off,
		    &size)) {
			sc->dma_ok = 0;
			aprint_verbose(", but can't subregion offset %d size %lu", (int)off, (u_long)size);
			return;
		}
	}
}

int
pciide_bm_subregion(struct pciide_softc *sc, int chan, bus_size_t base, bus_size_t *bad_off,
    bus_size_t *bad_size)
{
	struct pciide_channel *cp = &sc->channels[chan];
	for (int reg = 0; reg < IDEDMA_NREGS; reg++) {
		const bus_size_t off = base + (bus_size_t)reg;
		// Register 4 gets 8 - 4 = 4 bytes, enough for the 32-bit table address, and register 7
		// gets 1, so no handle runs past the channel's eight bytes.
		const bus_size_t size = reg < 4 ? 4 : (bus_size_t)(IDEDMA_NREGS - reg);
		if (bus_space_subregion(sc->dma_iot, sc->dma_ioh, off, size, &cp->bm_regs[reg]) != 0) {
			*bad_off = off;
			*bad_size = size;
			return 0;
		}
	}
	return 1;
}

int
pciide_dma_table_setup(struct pciide_softc *sc, int channel, int drive)
{
	struct pciide_drive_dma *dma = &sc->channels[channel].drive_dma[drive];
	// A drive that already has its table reports success without allocating again, which lets
	// channel setup run repeatedly.
	if (dma->table != nullptr)
		return 0;
	const size_t size = table_size(sc);
	void *kva = nullptr;
	// The engine takes a single address for the table, hence one segment, and the 64 KiB alignment
	// and boundary keep the table from crossing a 64 KiB line.
	int error = bus_dmamem_alloc(sc->dmat, size, IDEDMA_BYTE_COUNT_ALIGN, IDEDMA_BYTE_COUNT_ALIGN,
	    &dma->table_seg, 1, &dma->table_nsegs, BUS_DMA_NOWAIT);
	if (error != 0) {
		table_error(sc, channel, "allocate", drive, error);
		return error;
	}
	error = bus_dmamem_map(sc->dmat, &dma->table_seg, dma->table_nsegs, size, &kva,
	    BUS_DMA_NOWAIT | BUS_DMA_COHERENT);
	if (error != 0) {
		table_error(sc, channel, "map", drive, error);
		goto free_mem;
	}
	if (atadebug_pciide_mask & DEBUG_PROBE)
		printf("pciide_dma_table_setup: table at %p len %lu, phy 0x%lx\n", kva, (u_long)size,
		    (u_long)dma->table_seg.ds_addr);
	error = bus_dmamap_create(sc->dmat, size, 1, size, IDEDMA_BYTE_COUNT_ALIGN, BUS_DMA_NOWAIT,
	    &dma->table_map);
	if (error != 0) {
		table_error(sc, channel, "create", drive, error);
		goto unmap;
	}
	error = bus_dmamap_load(sc->dmat, dma->table_map, kva, size, nullptr, BUS_DMA_NOWAIT);
	if (error != 0) {
		table_error(sc, channel, "load", drive, error);
		goto destroy_table;
	}
	if (atadebug_pciide_mask & DEBUG_PROBE)
		printf("pciide_dma_table_setup: phy addr of table 0x%lx\n",
		    (u_long)dma->table_map->dm_segs[0].ds_addr);
	// The transfer map allows as many segments as the table has entries, so a load that succeeds
	// cannot overrun the table.
	error = bus_dmamap_create(sc->dmat, IDEDMA_BYTE_COUNT_MAX, table_entries(sc),
	    sc->dma_maxsegsz, sc->dma_boundary, BUS_DMA_NOWAIT, &dma->xfer_map);
	if (error != 0) {
		table_error(sc, channel, "create xfer", drive, error);
		goto unload;
	}
	// Set last, so the pointer stays null on the failure paths and a later call starts from the
	// beginning.
	dma->table = (struct idedma_table *)kva;
	return 0;
// The labels undo the steps in reverse order; a failure jumps to the label that undoes the last
// step that succeeded.
unload:
	bus_dmamap_unload(sc->dmat, dma->table_map);
destroy_table:
	bus_dmamap_destroy(sc->dmat, dma->table_map);
unmap:
	bus_dmamem_unmap(sc->dmat, kva, size);
free_mem:
	bus_dmamem_free(sc->dmat, &dma->table_seg, dma->table_nsegs);
	return error;
}

// Releases everything in the reverse order of setup and nulls the pointer, so a second call does
// nothing and setup can build the table anew. No transfer may be running on the drive, because the
// engine reads this memory.
void
pciide_dma_table_teardown(struct pciide_softc *sc, int channel, int drive)
{
	struct pciide_drive_dma *dma = &sc->channels[channel].drive_dma[drive];
	if (dma->table == nullptr)
		return;
	bus_dmamap_destroy(sc->dmat, dma->xfer_map);
	bus_dmamap_unload(sc->dmat, dma->table_map);
	bus_dmamap_destroy(sc->dmat, dma->table_map);
	bus_dmamem_unmap(sc->dmat, dma->table, table_size(sc));
	bus_dmamem_free(sc->dmat, &dma->table_seg, dma->table_nsegs);
	dma->table = nullptr;
}

int
pciide_dma_dmamap_setup(struct pciide_softc *sc, int channel, int drive, void *databuf,
    size_t datalen, int flags)
{
	struct pciide_drive_dma *dma = &sc->channels[channel].drive_dma[drive];
	const bool reading = flags & 0x1;
	int error = bus_dmamap_load(sc->dmat, dma->xfer_map, databuf, datalen, nullptr,
	    BUS_DMA_NOWAIT);
	if (error != 0) {
		table_error(sc, channel, "load xfer", drive, error);
		return error;
	}
	// Must come before the engine starts, so that the device sees what the CPU wrote or, for a
	// read, the CPU's caches do not spoil what the device stores.
	bus_dmamap_sync(sc->dmat, dma->xfer_map, 0, dma->xfer_map->dm_mapsize,
	    reading ? BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
	const int nsegs = dma->xfer_map->dm_nsegs;
	for (int seg = 0; seg < nsegs; seg++) {
		const bus_dma_segment_t *s = &dma->xfer_map->dm_segs[seg];
#ifdef DIAGNOSTIC
		// A segment may reach a 64 KiB boundary but not cross it: 0x1f000 with length 0x1000 sums
		// to 0x10000 and passes, while length 0x2000 sums to 0x11000 and panics.
		if ((s->ds_addr & (IDEDMA_BYTE_COUNT_ALIGN - 1)) + s->ds_len > IDEDMA_BYTE_COUNT_ALIGN) {
			printf("pciide_dma: segment %d physical addr 0x%lx len 0x%lx not properly "
			    "aligned\n", seg, (u_long)s->ds_addr, (u_long)s->ds_len);
			panic("pciide_dma: buf align");
		}
#endif
		dma->table[seg].base_addr = (uint32_t)s->ds_addr;
		// A full 64 KiB segment, 0x10000, masks to 0, which the engine reads as 64 KiB. The plain
		// assignment also drops an end mark left by an earlier transfer.
		dma->table[seg].byte_count = (uint32_t)s->ds_len & IDEDMA_BYTE_COUNT_MASK;
		if (atadebug_pciide_mask & DEBUG_DMA)
			printf("\t seg %d len %d addr 0x%x\n", seg, (int)dma->table[seg].byte_count,
			    dma->table[seg].base_addr);
	}
	// The engine stops at the marked entry, so old entries beyond it do not matter. The test keeps
	// an empty map from indexing entry -1.
	if (nsegs > 0)
		dma->table[nsegs - 1].byte_count |= IDEDMA_BYTE_COUNT_EOT;
	// The table is final only after the end mark is in; an earlier sync could let the engine fetch
	// old descriptors.
	bus_dmamap_sync(sc->dmat, dma->table_map, 0, dma->table_map->dm_mapsize,
	    BUS_DMASYNC_PREWRITE);
#ifdef DIAGNOSTIC
	if (dma->table_map->dm_segs[0].ds_addr & 0x3) {
		printf("pciide_dma_dmamap_setup: addr 0x%lx not properly aligned\n",
		    (u_long)dma->table_map->dm_segs[0].ds_addr);
		panic("pciide_dma_init: table align");
	}
#endif
	// Kept for pciide_dma_finish, which is not told the direction and needs it to pick the
	// matching sync.
	dma->xfer_flags = flags;
	return 0;
}

int
pciide_dma_init(void *v, int channel, int drive, void *databuf, size_t datalen, int flags)
{
	struct pciide_softc *sc = (struct pciide_softc *)v;
	struct pciide_channel *cp = &sc->channels[channel];
	int error = pciide_dma_dmamap_setup(sc, channel, drive, databuf, datalen, flags);
	if (error != 0)
		return error;
	// The interrupt and error bits clear when written as 1, so writing back the value read clears
	// those left set and preserves the drive DMA bits.
	bm_write_1(sc, cp, IDEDMA_CTL, bm_read_1(sc, cp, IDEDMA_CTL));
	bus_space_write_4(sc->dma_iot, cp->bm_regs[IDEDMA_TBL], 0,
	    (uint32_t)cp->drive_dma[drive].table_map->dm_segs[0].ds_addr);
	// Written whole rather than merged, so the last transfer's direction does not linger. A read
	// gives 0x08 plus bm_cmd_extra, a write bm_cmd_extra alone.
	bm_write_1(sc, cp, IDEDMA_CMD,
	    (uint8_t)(((flags & 0x1) ? IDEDMA_CMD_WRITE : 0) | cp->bm_cmd_extra));
	return 0;
}

void
pciide_dma_start(void *v, int channel, int)
{
	struct pciide_softc *sc = (struct pciide_softc *)v;
	struct pciide_channel *cp = &sc->channels[channel];
	if (atadebug_pciide_mask & DEBUG_XFERS)
		printf("pciide_dma_start\n");
	// Merging in the start bit keeps the direction and extra bits that pciide_dma_init wrote.
	bm_write_1(sc, cp, IDEDMA_CMD, (uint8_t)(bm_read_1(sc, cp, IDEDMA_CMD) | IDEDMA_CMD_START));
}

int
pciide_dma_finish(void *v, int channel, int drive, int kind)
{
	struct pciide_softc *sc = (struct pciide_softc *)v;
	struct pciide_channel *cp = &sc->channels[channel];
	struct pciide_drive_dma *dma = &cp->drive_dma[drive];
	// Sampled before the engine is stopped, because clearing the start bit also clears the active
	// bit that the underrun test below relies on.
	const uint8_t status = bm_read_1(sc, cp, IDEDMA_CTL);
	if (atadebug_pciide_mask & DEBUG_XFERS)
		printf("pciide_dma_finish: status 0x%x\n", status);
	// With no interrupt raised at a normal end, the engine is left running and the map loaded, so
	// finish can be called again later.
	if (kind == WDC_DMAEND_END && !(status & IDEDMA_CTL_INTR))
		return WDC_DMAST_NOIRQ;
	bm_write_1(sc, cp, IDEDMA_CMD, (uint8_t)(bm_read_1(sc, cp, IDEDMA_CMD) & ~IDEDMA_CMD_START));
	// The sync has to precede the unload, which discards the mapping it works on.
	bus_dmamap_sync(sc->dmat, dma->xfer_map, 0, dma->xfer_map->dm_mapsize,
	    (dma->xfer_flags & 0x1) ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
	bus_dmamap_unload(sc->dmat, dma->xfer_map);
	int error = 0;
	// Results are or-ed together: an abort with status 0x01, active and no interrupt, returns
	// NOIRQ | UNDER = 0x05. A quiet abort returns 0 whatever the status says.
	if (kind != WDC_DMAEND_ABRT_QUIET) {
		if (status & IDEDMA_CTL_ERR) {
			aprint_error("%s:%d:%d: bus-master DMA error: status=0x%x\n", dev_name(sc),
			    channel, drive, status);
			error |= WDC_DMAST_ERR;
		}
		if (!(status & IDEDMA_CTL_INTR)) {
			aprint_error("%s:%d:%d: bus-master DMA error: missing interrupt, status=0x%x\n",
			    dev_name(sc), channel, drive, status);
			error |= WDC_DMAST_NOIRQ;
		}
		if (status & IDEDMA_CTL_ACT)
			error |= WDC_DMAST_UNDER;
	}
	return error;
}

// Acknowledges by writing the status back to itself, which clears the latched bits. It needs
// bm_regs to be carved, so pciide_sata_caps installs it only when dma_ok is set.
void
pciide_irqack(struct ata_channel *chp)
{
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	struct pciide_channel *cp = CHAN_TO_PCHAN(chp);
	bm_write_1(sc, cp, IDEDMA_CTL, bm_read_1(sc, cp, IDEDMA_CTL));
}

void
pciide_channel_dma_setup(struct pciide_channel *cp)
{
	struct ata_channel *chp = &cp->ata_channel;
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	KASSERT(chp->ch_ndrive != 0);
	for (int drive = 0; drive < chp->ch_ndrive; drive++) {
		struct ata_drive *drvp = &chp->ch_drive[drive];
		if (!(drvp->drv_flags & (DRV_ATA | DRV_ATAPI | DRV_LEGACY)))
			continue;
		if ((drvp->drv_flags & (DRV_DMA | DRV_UDMA)) && sc->dma_ok &&
		    pciide_dma_table_setup(sc, chp->ch_number, drive) == 0)
			continue;
		// Reached when the drive has no DMA mode, the controller has no DMA, or the table could
		// not be built; the drive then goes on without DMA. The flags are changed at splbio so
		// that disk interrupt code cannot interleave with the read-modify-write.
		int s = splbio();
		drvp->drv_flags &= (uint16_t)~(DRV_DMA | DRV_UDMA);
		splx(s);
	}
}

void
sata_setup_channel(struct ata_channel *chp)
{
	struct pciide_channel *cp = CHAN_TO_PCHAN(chp);
	struct pciide_softc *sc = CHAN_TO_PCIIDE(chp);
	pciide_channel_dma_setup(cp);
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < chp->ch_ndrive; drive++) {
		struct ata_drive *drvp = &chp->ch_drive[drive];
		if (!(drvp->drv_flags & (DRV_ATA | DRV_ATAPI | DRV_LEGACY)))
			continue;
		// Ultra-DMA wins when both flags are set, leaving one mode per drive.
		if (drvp->drv_flags & DRV_UDMA) {
			int s = splbio();
			drvp->drv_flags &= (uint16_t)~DRV_DMA;
			splx(s);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drv_flags & DRV_DMA) {
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		}
	}
	// Drives 0 and 1 give 0x20 and 0x40, so both together write 0x60. Without dma_ok the flags are
	// already gone, the value stays 0 and the register is not touched.
	if (idedma_ctl != 0)
		bm_write_1(sc, cp, IDEDMA_CTL, idedma_ctl);
}

// Call it after pciide_mapreg_dma, since dma_ok decides the capabilities. nchan must not exceed
// the PCIIDE_MAX_CHANNELS slots of chanarray.
void
pciide_sata_caps(struct pciide_softc *sc, int nchan)
{
	struct atac *atac = &sc->wdcdev.sc_atac;
	atac->ac_caps = AC_DATA16 | AC_DATA32;
	if (sc->dma_ok) {
		atac->ac_caps |= AC_DMA | AC_UDMA;
		sc->wdcdev.irqack = pciide_irqack;
	}
	atac->ac_pio_max = 4;
	atac->ac_dma_max = 2;
	atac->ac_udma_max = 6;
	atac->ac_channel_list = sc->chanarray;
	atac->ac_channel_count = nchan;
}

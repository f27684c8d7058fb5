// Bus-master DMA of the common layer on the booted DE2120: the PRD tables
// it writes, what the finish hook makes of the engine's status, the
// refusal of a block at an address a 16-bit decoder cannot reach, the
// SATA mode routine, and each failing step of a drive's table set-up.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/bus_dma.h"
#include "dev/ata/atavar.h"
#include "dev/pci/pcireg.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/pciide/pciide_env.h"

extern struct arm32_bus_dma_tag mvsoc_bus_dma_tag;

namespace {

int which;

// A controller state of the test's own over the board's DMA tag, with
// tables made for channel 0 drive 0.
struct pciide_softc *
table_softc(bus_size_t maxsegsz)
{
	struct pciide_softc *sc = (struct pciide_softc *)kmem_zalloc(sizeof(*sc), KM_SLEEP);
	sc->wdcdev.sc_atac.ac_dev = device_find_by_xname("pci0");
	sc->dmat = &mvsoc_bus_dma_tag;
	sc->dma_maxsegsz = maxsegsz;
	sc->dma_boundary = IDEDMA_BYTE_COUNT_ALIGN;
	KT_EXPECT_EQ(pciide_dma_table_setup(sc, 0, 0), 0);
	return sc;
}

void *
dma_buffer(struct pciide_softc *sc, size_t len, bus_dma_segment_t *seg)
{
	int nsegs = 0;
	void *kva = nullptr;
	if (bus_dmamem_alloc(sc->dmat, len, IDEDMA_BYTE_COUNT_ALIGN, 0, seg, 1, &nsegs,
	    BUS_DMA_NOWAIT) != 0)
		return nullptr;
	if (bus_dmamem_map(sc->dmat, seg, nsegs, len, &kva, BUS_DMA_NOWAIT) != 0)
		return nullptr;
	return kva;
}

// What a transfer puts in the table: a 64 KiB segment's count is 0; the
// end bit sits on the last entry only.
struct prd_case {
	bus_size_t maxsegsz;
	size_t len;
	int entries;
	uint32_t counts[4];
};
const prd_case prd_cases[] = {
	{0x10000, 0x10000, 1, {0x80000000u}},
	{4096, 3 * 4096, 3, {4096, 4096, 0x80000000u | 4096}},
	{0x10000, 1024, 1, {0x80000000u | 1024}},
};

void
prd_tables()
{
	pciide_env_attach();
	for (const prd_case &c : prd_cases) {
		struct pciide_softc *sc = table_softc(c.maxsegsz);
		struct pciide_drive_dma *dma = &sc->channels[0].drive_dma[0];
		KT_ASSERT(dma->table != nullptr);
		KT_EXPECT_EQ(dma->table_map->dm_segs[0].ds_addr & 0xffff, 0u);
		bus_dma_segment_t seg;
		void *buf = dma_buffer(sc, 0x10000, &seg);
		KT_ASSERT(buf != nullptr);
		memset(dma->table, 0xee, sizeof(struct idedma_table) * (size_t)NIDEDMA_TABLES(c.maxsegsz));
		KT_EXPECT_EQ(pciide_dma_dmamap_setup(sc, 0, 0, buf, c.len, 0x1), 0);
		KT_EXPECT_EQ(dma->xfer_map->dm_nsegs, c.entries);
		KT_EXPECT_EQ(dma->xfer_flags, 0x1);
		uint32_t addr = (uint32_t)seg.ds_addr;
		for (int i = 0; i < c.entries; i++) {
			KT_EXPECT_EQ(dma->table[i].byte_count, c.counts[i]);
			KT_EXPECT_EQ(dma->table[i].base_addr, addr);
			addr += c.counts[i] & 0xffff ? c.counts[i] & 0xffff : 0x10000;
		}
		bus_dmamap_unload(sc->dmat, dma->xfer_map);
		pciide_dma_table_teardown(sc, 0, 0);
		KT_EXPECT(dma->table == nullptr);
	}
	// Seventeen entries with the defaults: 64 KiB of pages and one more.
	KT_EXPECT_EQ(NIDEDMA_TABLES(0x10000), 17);
	KT_EXPECT_EQ(NIDEDMA_TABLES(512), 129);
}

// The finish hook on the engine's status, channel 1 of an attached
// controller (no drive there to disturb).
struct finish_case {
	int kind;
	uint8_t status;
	int result;
	int errors;		// "bus-master DMA error" lines
	int missing;		// of them, "missing interrupt"
	bool running;		// the engine's start bit after the call
};
const finish_case finish_cases[] = {
	{WDC_DMAEND_END, 0x01, WDC_DMAST_NOIRQ, 0, 0, true},
	{WDC_DMAEND_END, 0x04, 0, 0, 0, false},
	{WDC_DMAEND_ABRT, 0x03, WDC_DMAST_NOIRQ | WDC_DMAST_ERR | WDC_DMAST_UNDER, 2, 1, false},
	{WDC_DMAEND_END, 0x05, WDC_DMAST_UNDER, 0, 0, false},
	{WDC_DMAEND_ABRT, 0x06, WDC_DMAST_ERR, 1, 0, false},
	{WDC_DMAEND_ABRT_QUIET, 0x03, 0, 0, 0, false},
	{WDC_DMAEND_ABRT_QUIET, 0x07, 0, 0, 0, false},
};

void
finish_results()
{
	const int h = tide_add(1, 0x0008, 0x85);
	tide_disk(h, 0, 0);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr && sc->dma_ok);
	KT_ASSERT(pciide_dma_table_setup(sc, 1, 0) == 0);
	bus_dma_segment_t seg;
	void *buf = dma_buffer(sc, 4096, &seg);
	KT_ASSERT(buf != nullptr);
	for (const finish_case &c : finish_cases) {
		KT_ASSERT(pciide_dma_init(sc, 1, 0, buf, 4096, 0x1) == 0);
		KT_EXPECT_EQ(tide_bm_cmd(h, 1), IDEDMA_CMD_WRITE);
		pciide_dma_start(sc, 1, 0);
		KT_EXPECT_EQ(tide_bm_cmd(h, 1), IDEDMA_CMD_WRITE | IDEDMA_CMD_START);
		tide_set_bm_status(h, 1, c.status);
		const size_t m = pciide_env_console_mark();
		KT_EXPECT_EQ(pciide_dma_finish(sc, 1, 0, c.kind), c.result);
		KT_EXPECT_EQ(pciide_env_console_count("acardide0:1:0: bus-master DMA error:", m), c.errors);
		KT_EXPECT_EQ(pciide_env_console_count("missing interrupt, status=0x", m), c.missing);
		KT_EXPECT_EQ((tide_bm_cmd(h, 1) & IDEDMA_CMD_START) != 0, c.running);
		if (c.running) {
			// The transfer goes on: a later end finishes it.
			tide_set_bm_status(h, 1, 0x04);
			KT_EXPECT_EQ(pciide_dma_finish(sc, 1, 0, WDC_DMAEND_END), 0);
		}
		if (c.errors != 0) {
			char want[80];
			snprintf(want, sizeof(want), "acardide0:1:0: bus-master DMA error: status=0x%x\n",
			    c.status);
			KT_EXPECT_EQ(pciide_env_console_has(want, m), (c.status & 0x02) != 0);
		}
	}
	// The acknowledge writes the status back: interrupt and error clear.
	tide_set_bm_status(h, 1, 0x66);
	pciide_irqack(&sc->channels[1].ata_channel);
	KT_EXPECT_EQ(tide_bm_status(h, 1), 0x60);
}

// A 16-bit decoder's block must lie below 0x10000.
struct unsafe_case {
	bool keep;		// the block where the bus configuration put it
	uint32_t bar;		// else this value
	uint32_t flags;
	bool ok;
	const char *says;
};
const unsafe_case unsafe_cases[] = {
	{false, 0x10401, IDE_16BIT_IOSPACE, false, ", but unused (registers at unsafe address 0x10400)"},
	{true, 0, IDE_16BIT_IOSPACE, true, nullptr},
	{true, 0, 0, true, nullptr},
	{false, 0x10401, 0, false, ", but unused (couldn't map registers)"},
	{false, 0x00000000, 0, false, ", but unused (couldn't map registers)"},
	{false, 0x00000004, 0, false, ", but unsupported register maptype (0x4)"},
};

void
unsafe_block_address()
{
	// No driver takes this function: its subclass is not IDE.
	const int h = tide_add(2, 0x5678, 0x85, 0x80, TIDE_GENERIC | TIDE_NO_CHIP_REGS);
	pciide_env_attach();
	const uint32_t configured = tide_cfg(h, 0x20);
	KT_EXPECT(configured & 1);
	KT_EXPECT_LT(configured, 0x10000u);
	for (const unsafe_case &c : unsafe_cases) {
		tide_poke(h, 0x20, c.keep ? configured : c.bar);
		struct pci_attach_record pa;
		memset(&pa, 0, sizeof(pa));
		pa.pc = &tide_chipset;
		pa.tag = tide_tag(2);
		pa.iot = &tide_iot;
		pa.memt = &tide_iot;
		pa.dmat = &mvsoc_bus_dma_tag;
		pa.flags = PCI_ATTACH_IO;
		pa.id = tide_cfg(h, 0);
		pa.class_ = tide_cfg(h, 8);
		const struct pciide_product_desc pp = {0x5678, c.flags, "test", nullptr};
		struct pciide_softc *sc = (struct pciide_softc *)kmem_zalloc(sizeof(*sc), KM_SLEEP);
		sc->wdcdev.sc_atac.ac_dev = device_find_by_xname("pci0");
		sc->pp = &pp;
		const size_t m = pciide_env_console_mark();
		aprint_verbose("mapreg");
		pciide_mapreg_dma(sc, &pa);
		aprint_verbose("\n");
		KT_EXPECT_EQ(sc->dma_ok != 0, c.ok);
		if (c.says != nullptr) {
			char want[96];
			snprintf(want, sizeof(want), "mapreg%s\n", c.says);
			KT_EXPECT(pciide_env_console_has(want, m));
		} else {
			KT_EXPECT(pciide_env_console_has("mapreg\n", m));
			KT_EXPECT(sc->wdcdev.dma_init == pciide_dma_init);
			KT_EXPECT(sc->wdcdev.dma_finish == pciide_dma_finish);
		}
		kmem_free(sc, sizeof(*sc));
	}
	tide_poke(h, 0x20, configured);
}

// The SATA mode routine: Ultra-DMA drops plain DMA; both drives may DMA.
void
sata_keeps_ultra_dma()
{
	const int h = tide_add(1, 0x0008, 0x85);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr && sc->dma_ok);
	struct ata_channel *chp = &sc->channels[1].ata_channel;
	chp->ch_drive[0].drv_flags = DRV_ATA | DRV_DMA | DRV_UDMA;
	chp->ch_drive[1].drv_flags = DRV_ATA | DRV_DMA;
	tide_set_bm_status(h, 1, 0);
	sata_setup_channel(chp);
	KT_EXPECT_EQ(chp->ch_drive[0].drv_flags, DRV_ATA | DRV_UDMA);
	KT_EXPECT_EQ(chp->ch_drive[1].drv_flags, DRV_ATA | DRV_DMA);
	KT_EXPECT_EQ(tide_bm_status(h, 1), 0x60);
	KT_EXPECT(sc->channels[1].drive_dma[0].table != nullptr);
	// A drive that cannot DMA gets no bit and no tables are needed.
	chp->ch_drive[0].drv_flags = DRV_ATA;
	chp->ch_drive[1].drv_flags = 0;
	tide_set_bm_status(h, 1, 0);
	sata_setup_channel(chp);
	KT_EXPECT_EQ(tide_bm_status(h, 1), 0);
	chp->ch_drive[0].drv_flags = 0;
}

// The board's DMA tag with one operation failing: the n-th (from 0) of a
// kind, and what is held (segments, mappings, maps, loads) counted.
enum { F_ALLOC, F_MAP, F_CREATE, F_LOAD, F_KINDS };
int fail_kind = -1, fail_nth, f_count[F_KINDS], f_live[F_KINDS];
struct arm32_bus_dma_tag failing;

bool
fails(int kind)
{
	return kind == fail_kind && f_count[kind]++ == fail_nth;
}

int
f_alloc(bus_dma_tag_t t, bus_size_t size, bus_size_t align, bus_size_t boundary,
    bus_dma_segment_t *segs, int nsegs, int *rsegs, int flags)
{
	if (fails(F_ALLOC))
		return ENOMEM;
	const int e = mvsoc_bus_dma_tag._dmamem_alloc(t, size, align, boundary, segs, nsegs, rsegs,
	    flags);
	f_live[F_ALLOC] += e == 0;
	return e;
}

void
f_free(bus_dma_tag_t t, bus_dma_segment_t *segs, int nsegs)
{
	f_live[F_ALLOC]--;
	mvsoc_bus_dma_tag._dmamem_free(t, segs, nsegs);
}

int
f_map(bus_dma_tag_t t, bus_dma_segment_t *segs, int nsegs, size_t size, void **kva, int flags)
{
	if (fails(F_MAP))
		return ENOMEM;
	const int e = mvsoc_bus_dma_tag._dmamem_map(t, segs, nsegs, size, kva, flags);
	f_live[F_MAP] += e == 0;
	return e;
}

void
f_unmap(bus_dma_tag_t t, void *kva, size_t size)
{
	f_live[F_MAP]--;
	mvsoc_bus_dma_tag._dmamem_unmap(t, kva, size);
}

int
f_create(bus_dma_tag_t t, bus_size_t size, int nsegs, bus_size_t maxsegsz, bus_size_t boundary,
    int flags, bus_dmamap_t *mp)
{
	if (fails(F_CREATE))
		return ENOMEM;
	const int e = mvsoc_bus_dma_tag._dmamap_create(t, size, nsegs, maxsegsz, boundary, flags, mp);
	f_live[F_CREATE] += e == 0;
	return e;
}

void
f_destroy(bus_dma_tag_t t, bus_dmamap_t m)
{
	f_live[F_CREATE]--;
	mvsoc_bus_dma_tag._dmamap_destroy(t, m);
}

int
f_load(bus_dma_tag_t t, bus_dmamap_t m, void *buf, bus_size_t len, struct proc *p, int flags)
{
	if (fails(F_LOAD))
		return ENOMEM;
	const int e = mvsoc_bus_dma_tag._dmamap_load(t, m, buf, len, p, flags);
	f_live[F_LOAD] += e == 0;
	return e;
}

void
f_unload(bus_dma_tag_t t, bus_dmamap_t m)
{
	f_live[F_LOAD]--;
	mvsoc_bus_dma_tag._dmamap_unload(t, m);
}

// Each step of a drive's table set-up failing: its error returned, the
// step named, everything the steps before it took given back, no table;
// then one that succeeds holds a segment, a mapping, two maps and a load,
// and asking again takes nothing more. A transfer's load failing is
// named too and leaves the map unloaded.
void
table_setup_failures()
{
	pciide_env_attach();
	failing = mvsoc_bus_dma_tag;
	failing._dmamem_alloc = f_alloc;
	failing._dmamem_free = f_free;
	failing._dmamem_map = f_map;
	failing._dmamem_unmap = f_unmap;
	failing._dmamap_create = f_create;
	failing._dmamap_destroy = f_destroy;
	failing._dmamap_load = f_load;
	failing._dmamap_unload = f_unload;
	struct pciide_softc *sc = (struct pciide_softc *)kmem_zalloc(sizeof(*sc), KM_SLEEP);
	sc->wdcdev.sc_atac.ac_dev = device_find_by_xname("pci0");
	sc->dmat = &failing;
	sc->dma_maxsegsz = IDEDMA_BYTE_COUNT_MAX;
	sc->dma_boundary = IDEDMA_BYTE_COUNT_ALIGN;
	static const struct {
		int kind, nth;
		const char *line;
	} steps[] = {
		{F_ALLOC, 0, "pci0:1: unable to allocate table DMA map for drive 1, error=12\n"},
		{F_MAP, 0, "pci0:1: unable to map table DMA map for drive 1, error=12\n"},
		{F_CREATE, 0, "pci0:1: unable to create table DMA map for drive 1, error=12\n"},
		{F_LOAD, 0, "pci0:1: unable to load table DMA map for drive 1, error=12\n"},
		{F_CREATE, 1, "pci0:1: unable to create xfer table DMA map for drive 1, error=12\n"},
	};
	for (const auto &st : steps) {
		fail_kind = st.kind;
		fail_nth = st.nth;
		memset(f_count, 0, sizeof(f_count));
		const size_t mark = pciide_env_console_mark();
		KT_EXPECT_EQ(pciide_dma_table_setup(sc, 1, 1), ENOMEM);
		KT_EXPECT(pciide_env_console_has(st.line, mark));
		KT_EXPECT_EQ(pciide_env_console_count("unable to", mark), 1);
		for (int k = 0; k < F_KINDS; k++)
			KT_EXPECT_EQ(f_live[k], 0);
		KT_EXPECT(sc->channels[1].drive_dma[1].table == nullptr);
	}
	fail_kind = -1;
	KT_EXPECT_EQ(pciide_dma_table_setup(sc, 1, 1), 0);
	KT_EXPECT(sc->channels[1].drive_dma[1].table != nullptr);
	const int held[F_KINDS] = {1, 1, 2, 1};
	for (int k = 0; k < F_KINDS; k++)
		KT_EXPECT_EQ(f_live[k], held[k]);
	KT_EXPECT_EQ(pciide_dma_table_setup(sc, 1, 1), 0);
	for (int k = 0; k < F_KINDS; k++)
		KT_EXPECT_EQ(f_live[k], held[k]);

	bus_dma_segment_t seg;
	void *buf = dma_buffer(sc, 4096, &seg);
	KT_ASSERT(buf != nullptr);
	fail_kind = F_LOAD;
	fail_nth = 0;
	memset(f_count, 0, sizeof(f_count));
	const size_t mark = pciide_env_console_mark();
	KT_EXPECT_EQ(pciide_dma_dmamap_setup(sc, 1, 1, buf, 4096, 1), ENOMEM);
	KT_EXPECT(pciide_env_console_has(
	    "pci0:1: unable to load xfer table DMA map for drive 1, error=12\n", mark));
	KT_EXPECT_EQ(f_live[F_LOAD], 1);
	fail_kind = -1;
	pciide_dma_table_teardown(sc, 1, 1);
	KT_EXPECT(sc->channels[1].drive_dma[1].table == nullptr);
	for (int k = 0; k < F_KINDS; k++)
		KT_EXPECT_EQ(f_live[k], k == F_ALLOC || k == F_MAP ? 1 : 0);
}

void (*const bodies[])(void) = {
	prd_tables, finish_results, unsafe_block_address, sata_keeps_ultra_dma,
	table_setup_failures,
};

void
run_case()
{
	bodies[which]();
}

const char *
boot_case(int i)
{
	which = i;
	return pciide_env_run(run_case);
}

} // namespace

KTEST(pciide_dma, prd_entries_counts_and_end_bit)
{
	KT_EXPECT_STREQ(boot_case(0), "done");
}

KTEST(pciide_dma, finish_by_kind_and_engine_status)
{
	KT_EXPECT_STREQ(boot_case(1), "done");
}

KTEST(pciide_dma, block_past_16_bits_refused_on_a_16_bit_decoder)
{
	KT_EXPECT_STREQ(boot_case(2), "done");
}

KTEST(pciide_dma, sata_channel_keeps_only_ultra_dma)
{
	KT_EXPECT_STREQ(boot_case(3), "done");
}

KTEST(pciide_dma, a_failing_table_step_gives_back_what_the_others_took)
{
	KT_EXPECT_STREQ(boot_case(4), "done");
}

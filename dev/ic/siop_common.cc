#include "dev/ic/siopvar_common.h"

#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/param.h"
#include "dev/scsipi/scsiconf.h"
#include "kern/kern_physio.h"

namespace {

constexpr int kPllPolls = 1000;

// Period factors by SCSI core clock (0.1 ns) and their clock conversion
// factors, for the standard and the DT transfer tables.
struct scf_entry {
	int	clock;
	int	period;
	int	scf;
};
const struct scf_entry scf_period[13] = {
	{250, 25, 1}, {250, 37, 2}, {250, 50, 3}, {250, 75, 4},
	{125, 12, 1}, {125, 18, 2}, {125, 25, 3}, {125, 37, 4}, {125, 50, 5},
	{62, 10, 1}, {62, 12, 3}, {62, 18, 4}, {62, 25, 5},
};
const struct scf_entry dt_scf_period[5] = {
	{62, 9, 1}, {62, 10, 3}, {62, 12, 5}, {62, 18, 6}, {62, 25, 7},
};

// The smallest and largest period of a table's entries for this clock;
// false when it has none.
template <size_t N>
bool
period_limits(const struct scf_entry (&t)[N], int clock, int *min, int *max)
{
	*min = 255;
	*max = 0;
	for (const auto &e : t) {
		if (e.clock != clock)
			continue;
		if (e.period < *min)
			*min = e.period;
		if (e.period > *max)
			*max = e.period;
	}
	return *max != 0;
}

uint8_t
rd(struct siop_common_adapter *sc, u_int reg)
{
	return bus_space_read_1(sc->reg_tag, sc->reg_handle, reg);
}

void
wr(struct siop_common_adapter *sc, u_int reg, uint8_t v)
{
	bus_space_write_1(sc->reg_tag, sc->reg_handle, reg, v);
}

} // namespace

void
siop_common_reset(struct siop_common_adapter *sc)
{
	const uint32_t f = sc->feature_flags;
	wr(sc, SIOP_ISTAT, 0x40);	// software reset
	delay(1000);
	wr(sc, SIOP_ISTAT, 0x00);
	// Full arbitration, parity checked, ATN on a parity error.
	wr(sc, SIOP_SCNTL0, 0xca);
	wr(sc, SIOP_SCNTL1, 0x00);
	wr(sc, SIOP_SCNTL3, (uint8_t)sc->clock_divisor);
	wr(sc, SIOP_SXFER, 0x00);
	wr(sc, SIOP_DIEN, 0xff);
	wr(sc, SIOP_SIEN0, 0x8f);
	wr(sc, SIOP_SIEN1, 0xfc);
	wr(sc, SIOP_STEST2, 0x00);
	wr(sc, SIOP_STEST3, 0x80);
	wr(sc, SIOP_STIME0, 0x0b);
	const int id = sc->chan.chn_own_id;
	wr(sc, SIOP_SCID, (uint8_t)((id & 0xbf) | 0x40));	// answer reselections
	wr(sc, SIOP_RESPID0, (uint8_t)(1u << id));
	wr(sc, SIOP_DCNTL, (f & SIOPF_PREFETCH) ? 0x21 : 0x01);
	if (f & SIOPF_AIP)
		wr(sc, SIOP_AIPCNTL1, 0x08);
	if (f & (SIOPF_DOUBLER | SIOPF_QUADRUPLER)) {
		const uint8_t stest3 = rd(sc, SIOP_STEST3);
		wr(sc, SIOP_STEST1, 0x08);
		if (f & SIOPF_QUADRUPLER) {
			// The PLL's lock, for 10 ms at most: a part that never locks
			// goes on unmultiplied rather than holding the reset.
			int i = 0;
			for (; i < kPllPolls && !(rd(sc, SIOP_STEST4) & 0x20); i++)
				delay(10);
			if (i == kPllPolls)
				aprint_error_dev(sc->dev, "clock quadrupler did not lock\n");
		} else {
			delay(100);
		}
		// The SCSI clock halted while the multiplied one is selected.
		wr(sc, SIOP_STEST3, (uint8_t)((stest3 & ~0x20) | 0x20));
		wr(sc, SIOP_STEST1, 0x0c);
		wr(sc, SIOP_STEST3, stest3);
	} else {
		wr(sc, SIOP_STEST1, 0x00);
	}
	if (f & SIOPF_PCICLK)
		wr(sc, SIOP_STEST1, rd(sc, SIOP_STEST1) | 0x80);
	if (f & SIOPF_BIGFIFO)
		wr(sc, SIOP_CTEST5, rd(sc, SIOP_CTEST5) | 0x20);
	if (f & SIOPF_LED0)
		wr(sc, SIOP_GPCNTL, rd(sc, SIOP_GPCNTL) & ~0x01);
	if (f & SIOPF_ULTRA3)
		wr(sc, SIOP_SCNTL4, 0x00);
	sc->bus_mode = rd(sc, SIOP_STEST4) & 0xc0;
	if (f & SIOPF_RAM)
		sc->ram_tag->bs_sr_4(sc->ram_tag->bs_cookie, sc->ram_handle, 0, 0,
		    (bus_size_t)sc->script_ram_bytes / 4);
	if (sc->chip_reset_hook != nullptr)
		sc->chip_reset_hook(sc);
}

void
siop_resetbus(struct siop_common_adapter *sc)
{
	const uint8_t scntl1 = rd(sc, SIOP_SCNTL1);
	wr(sc, SIOP_SCNTL1, scntl1 | 0x08);	// assert RST
	delay(100);
	wr(sc, SIOP_SCNTL1, scntl1);
}

int
siop_modechange(struct siop_common_adapter *sc)
{
	int round = 0;
	for (; round < 5; round++) {
		delay(100000);
		(void)rd(sc, SIOP_SIST0);
		if (!(rd(sc, SIOP_SIST1) & 0x10))	// the bus mode settled
			break;
	}
	if (round == 5) {
		printf("%s: timeout waiting for DIFFSENSE to stabilise\n", device_xname(sc->dev));
		return 0;
	}
	sc->bus_mode = rd(sc, SIOP_STEST4) & 0xc0;
	switch (sc->bus_mode) {
	case 0x80:
		printf("%s: switching to single-ended mode\n", device_xname(sc->dev));
		wr(sc, SIOP_STEST2, rd(sc, SIOP_STEST2) & ~0x20);
		return 1;
	case 0xc0:
		printf("%s: switching to LVD mode\n", device_xname(sc->dev));
		wr(sc, SIOP_STEST2, rd(sc, SIOP_STEST2) & ~0x20);
		return 1;
	case 0x40:
		printf("%s: switching to differential mode\n", device_xname(sc->dev));
		wr(sc, SIOP_STEST2, rd(sc, SIOP_STEST2) | 0x20);
		return 1;
	default:
		aprint_error_dev(sc->dev, "invalid SCSI mode 0x%x\n", sc->bus_mode);
		return 0;
	}
}

void
siop_clearfifo(struct siop_common_adapter *sc)
{
	const uint8_t ctest3 = rd(sc, SIOP_CTEST3);
	wr(sc, SIOP_CTEST3, ctest3 | 0x04);	// clear the DMA FIFO
	for (int i = 0; i <= 1000; i++) {
		if (!(rd(sc, SIOP_CTEST3) & 0x04))
			return;
		delay(1);
	}
	printf("clear fifo failed\n");
	wr(sc, SIOP_CTEST3, rd(sc, SIOP_CTEST3) & ~0x04);
}

int
siop_ioctl(struct scsipi_channel *chan, u_long cmd, void *, int, struct lwp *)
{
	if (cmd != 0x20005501)	// the bus's reset request
		return ENOTTY;
	struct siop_common_adapter *sc = (struct siop_common_adapter *)device_private(
	    chan->chn_hba->hba_dev);
	// The SCRIPTS aborted: the driver's handler answers with a bus reset.
	wr(sc, SIOP_ISTAT, 0x80);
	return 0;
}

int
siop_common_attach(struct siop_common_adapter *sc)
{
	device_t dev = sc->dev;
	if (!(sc->feature_flags & SIOPF_RAM)) {
		// The SCRIPTS live in one host page.
		bus_dma_segment_t seg;
		int rseg, error;
		if ((error = bus_dmamem_alloc(sc->dma_tag, PAGE_SIZE, PAGE_SIZE, 0, &seg, 1, &rseg,
			 BUS_DMA_NOWAIT)) != 0) {
			aprint_error_dev(dev, "unable to allocate script DMA memory, error = %d\n",
			    error);
			return error;
		}
		void *kva;
		if ((error = bus_dmamem_map(sc->dma_tag, &seg, rseg, PAGE_SIZE, &kva,
			 BUS_DMA_NOWAIT | BUS_DMA_COHERENT)) != 0) {
			aprint_error_dev(dev, "unable to map script DMA memory, error = %d\n", error);
			return error;
		}
		sc->script_kva = (uint32_t *)kva;
		if ((error = bus_dmamap_create(sc->dma_tag, PAGE_SIZE, 1, PAGE_SIZE, 0,
			 BUS_DMA_NOWAIT, &sc->script_map)) != 0) {
			aprint_error_dev(dev, "unable to create script DMA map, error = %d\n", error);
			return error;
		}
		if ((error = bus_dmamap_load(sc->dma_tag, sc->script_map, kva, PAGE_SIZE, nullptr,
			 BUS_DMA_NOWAIT)) != 0) {
			aprint_error_dev(dev, "unable to load script DMA map, error = %d\n", error);
			return error;
		}
		sc->script_busaddr = (uint32_t)sc->script_map->dm_segs[0].ds_addr;
		sc->script_ram_bytes = PAGE_SIZE;
	}

	struct scsipi_adapter *a = &sc->adapter;
	a->hba_dev = dev;
	a->hba_nchan = 1;
	a->hba_slots = 0;
	a->hba_minphys = minphys;
	a->hba_ioctl = siop_ioctl;

	struct scsipi_channel *chan = &sc->chan;
	memset(chan, 0, sizeof(*chan));
	chan->chn_btype = &scsi_bustype;
	chan->chn_hba = a;
	chan->chn_number = 0;
	chan->chn_opts = CHN_F_EXPANDABLE;
	chan->chn_targets = (sc->feature_flags & SIOPF_WIDE) ? 16 : 8;
	chan->chn_luns = 8;
	// Our id as the chip holds it, the whole byte: none usable means 7.
	const int id = rd(sc, SIOP_SCID);
	chan->chn_own_id = (id == 0 || id >= chan->chn_targets) ? 7 : id;

	for (auto &t : sc->tgt_records)
		t = nullptr;

	if (!period_limits(scf_period, sc->core_clock_period, &sc->min_sync_period,
		&sc->max_sync_period))
		panic("siop: can't find my sync parameters");
	// A clock without DT entries accepts no DT period (255 and 0).
	period_limits(dt_scf_period, sc->core_clock_period, &sc->min_dt_period,
	    &sc->max_dt_period);
	return 0;
}

namespace {

void
put_msg(struct siop_common_command *cmd, int pos, const uint8_t *m, int n)
{
	struct siop_xfer_table *t = cmd->table;
	for (int i = 0; i < n && pos + i < (int)sizeof(t->msg_out); i++)
		t->msg_out[pos + i] = m[i];
	t->t_msgout.count = siop_htoc32(cmd->sc, (uint32_t)(pos + n));
}

} // namespace

void
siop_sdtr_msg(struct siop_common_command *cmd, int pos, int period, int offset)
{
	const uint8_t m[] = {0x01, 0x03, 0x01, (uint8_t)period, (uint8_t)offset};
	put_msg(cmd, pos, m, sizeof(m));
}

void
siop_wdtr_msg(struct siop_common_command *cmd, int pos, int width)
{
	const uint8_t m[] = {0x01, 0x02, 0x03, (uint8_t)width};
	put_msg(cmd, pos, m, sizeof(m));
}

void
siop_ppr_msg(struct siop_common_command *cmd, int pos, int period, int offset)
{
	// 16-bit wide, DT clocking.
	const uint8_t m[] = {0x01, 0x06, 0x04, (uint8_t)period, 0x00, (uint8_t)offset, 0x01, 0x02};
	put_msg(cmd, pos, m, sizeof(m));
}

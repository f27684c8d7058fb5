/*
 * Sets up a SCSI host adapter and its midlayer channel, builds the per-command table the chip
 * works from, negotiates transfer speed and width, and accounts for data phases that end early. A
 * command's maps are loaded first, then siop_setuptables turns their segments into table entries
 * and may append a negotiation message. The target's reply goes to one of the siop_*_neg handlers,
 * which update the target record and the chip together. The packed id word in that record is what
 * links negotiation, table and timing registers. siop_common_reset programs the own id that
 * siop_common_attach stored, so attach comes first.
 */
#include "dev/ic/siopvar_common.h"

#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/param.h"
#include "sys/callout.h"
#include "sys/timevar.h"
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
// Looked up by exact clock and period, so a negotiated period between two entries counts as
// unsupported. A period of 0 cannot be listed, because period_limits takes a maximum of 0 as no
// match, and scf must fit the three bits that ID_SCF reserves for it.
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
	// Clock 125 yields 12 and 50. Clock 250 has no DT entry, so there the limits stay at 255 and
	// 0, a range no period can fall into.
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

// Brings the chip from a software reset to its configured state. The order matters: base values
// are written first, then the optional features modify them by reading back and setting bits, so
// moving a feature step above its base write would lose it.
void
siop_common_reset(struct siop_common_adapter *sc)
{
	const uint32_t f = sc->feature_flags;
	wr(sc, SIOP_ISTAT, 0x40);	// software reset
	// The reset bit is held for a millisecond before the next write releases it.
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
		// STEST3 is saved here because the switch to the multiplied clock changes it for a moment
		// and line by line restores the saved value afterwards.
		const uint8_t stest3 = rd(sc, SIOP_STEST3);
		// The multiplier is started first and selected later: 0x08 now, then 0x0c once it has had
		// time to settle. Selecting it at once would run the chip from an unstable clock.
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
			// The doubler gets a fixed wait, where the quadrupler's lock bit is polled.
			delay(100);
		}
		// The SCSI clock halted while the multiplied one is selected.
		wr(sc, SIOP_STEST3, (uint8_t)((stest3 & ~0x20) | 0x20));
		wr(sc, SIOP_STEST1, 0x0c);
		wr(sc, SIOP_STEST3, stest3);
	} else {
		wr(sc, SIOP_STEST1, 0x00);
	}
	// Has to follow the clock branch above, since both of its arms write the whole of STEST1 and
	// would drop this bit.
	if (f & SIOPF_PCICLK)
		wr(sc, SIOP_STEST1, rd(sc, SIOP_STEST1) | 0x80);
	if (f & SIOPF_BIGFIFO)
		wr(sc, SIOP_CTEST5, rd(sc, SIOP_CTEST5) | 0x20);
	if (f & SIOPF_LED0)
		wr(sc, SIOP_GPCNTL, rd(sc, SIOP_GPCNTL) & ~0x01);
	if (f & SIOPF_ULTRA3)
		wr(sc, SIOP_SCNTL4, 0x00);
	// Recorded on each reset because siop_setuptables offers DT transfers only when the mode reads
	// 0xc0.
	sc->bus_mode = rd(sc, SIOP_STEST4) & 0xc0;
	// Zeroes the on-chip script memory, so scripts must be loaded after this point. The count is
	// in 32-bit words: 4096 bytes give 1024 writes.
	if (f & SIOPF_RAM)
		sc->ram_tag->bs_sr_4(sc->ram_tag->bs_cookie, sc->ram_handle, 0, 0,
		    (bus_size_t)sc->script_ram_bytes / 4);
	// The hook runs last and so can override any register set above.
	if (sc->chip_reset_hook != nullptr)
		sc->chip_reset_hook(sc);
}

// Pulses the SCSI reset line for 100 microseconds, then puts back the earlier SCNTL1 value, which
// keeps the other control bits as they were. Nothing in the target records is touched here.
void
siop_resetbus(struct siop_common_adapter *sc)
{
	const uint8_t scntl1 = rd(sc, SIOP_SCNTL1);
	wr(sc, SIOP_SCNTL1, scntl1 | 0x08);	// assert RST
	delay(100);
	wr(sc, SIOP_SCNTL1, scntl1);
}

// Handles a change of the bus's electrical mode. Waits up to five rounds of 100 ms for the change
// interrupt to stop recurring, then sets the differential driver bit to match. Returns 1 when a
// known mode was set up, 0 on a timeout or an unknown mode.
int
siop_modechange(struct siop_common_adapter *sc)
{
	int round = 0;
	for (; round < 5; round++) {
		// The status registers clear when read, so the bit found after this wait tells whether the
		// mode moved again during the last 100 ms.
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
		// High-voltage differential is the one mode that needs this bit set; the two cases above
		// clear it.
		wr(sc, SIOP_STEST2, rd(sc, SIOP_STEST2) | 0x20);
		return 1;
	default:
		aprint_error_dev(sc->dev, "invalid SCSI mode 0x%x\n", sc->bus_mode);
		return 0;
	}
}

// Asks the chip to empty its DMA FIFO and waits about a millisecond for the bit to drop by itself.
// On a timeout the bit is cleared by hand, so the request does not stay pending, and the caller is
// told nothing beyond the console message.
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

// Accepts a single request code and answers ENOTTY to the rest. Returning 0 means the abort was
// requested, not that the bus reset has already happened.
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

// Prepares the script memory, the midlayer's adapter and channel structures and the sync limits.
// Returns 0 or the bus_dma error; a clock that is missing from the standard table panics, as no
// sync period could be computed for it.
int
siop_common_attach(struct siop_common_adapter *sc)
{
	device_t dev = sc->dev;
	// Chips with on-board RAM skip this and keep the script fields their caller filled in.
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
		// Script addresses are 32 bits wide, and one segment was requested, so the first segment's
		// address covers the whole page.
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
	// Clears the channel before its fields are set; anything stored in it earlier is lost.
	memset(chan, 0, sizeof(*chan));
	chan->chn_btype = &scsi_bustype;
	chan->chn_hba = a;
	chan->chn_number = 0;
	chan->chn_opts = CHN_F_EXPANDABLE;
	chan->chn_targets = (sc->feature_flags & SIOPF_WIDE) ? 16 : 8;
	chan->chn_luns = 8;
	// Our id as the chip holds it, the whole byte: none usable means 7.
	const int id = rd(sc, SIOP_SCID);
	// On an 8-target bus a register value of 5 is kept, while 0 or 0x47 (71, out of range) becomes
	// 7.
	chan->chn_own_id = (id == 0 || id >= chan->chn_targets) ? 7 : id;

	// An empty slot means no record yet. siop_update_xfer_mode dereferences the slot without a
	// test, so a target's record must be in place before any negotiation for it.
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

// Places a message at pos in the outgoing buffer and sets the length to end right after it. At pos
// 1, behind the identify byte, a 5-byte sync message makes the count 6; at pos 3, behind a tag as
// well, 8. At pos 0 it replaces what was there, which is how the reply handlers use it.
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

void
siop_minphys(struct buf *bp)
{
	minphys(bp);
}

// Fills the table for a new command: identify byte, optional tag, optional negotiation, status and
// DMA segments. Both maps must already be loaded, because the addresses come from their segment
// lists. Values go through siop_htoc32 since the chip reads this memory in its own byte order.
void
siop_setuptables(struct siop_common_command *cmd)
{
	struct siop_common_adapter *sc = cmd->sc;
	struct scsipi_xfer *xs = cmd->xfer;
	struct siop_common_tgt *t = cmd->target;
	struct scsipi_periph *periph = xs->xs_owner;
	struct siop_xfer_table *tab = cmd->table;

	tab->id = siop_htoc32(sc, t->id);
	memset(tab->msg_out, 0, sizeof(tab->msg_out));
	const int lun = periph->periph_lunno;
	// No disconnection for the midlayer's own sense request, nor for a
	// chip that cannot disconnect a narrow target.
	if ((xs->xs_ctl & XS_CTL_SENSE_REQ) ||
	    ((sc->feature_flags & SIOPF_NARROWBUG) && !(t->flags & TARF_ISWIDE)))
		tab->msg_out[0] = (uint8_t)(0x80 | (lun & 0x7f));
	else
		tab->msg_out[0] = (uint8_t)(0xc0 | (lun & 0x3f));
	int len = 1;
	// A tag adds two bytes after the identify byte, its type and its number, so a negotiation
	// message then starts at 3 instead of 1.
	if (xs->xs_tagmsg != 0) {
		if (!(t->flags & TARF_TAG)) {
			scsipi_printaddr(periph);
			printf(": tagged command type %d id %d\n", xs->xs_tagmsg, cmd->tag);
			panic("tagged command for non-tagging device");
		}
		cmd->flags |= CMDFL_TAG;
		tab->msg_out[1] = xs->xs_tagmsg;
		tab->msg_out[2] = (uint8_t)cmd->tag;
		len = 3;
	}
	tab->t_msgout.count = siop_htoc32(sc, (uint32_t)len);
	// Negotiation starts only from the async state, and with one message at a time. DT is
	// preferred because its message settles width and speed together; otherwise width goes first
	// and siop_wdtr_neg follows up with speed. Moving the state on here keeps later commands from
	// starting a second negotiation.
	if (t->state == TARST_ASYNC) {
		if ((t->flags & TARF_DT) && sc->bus_mode == 0xc0) {
			t->state = TARST_PPR_NEG;
			siop_ppr_msg(cmd, len, sc->min_dt_period, sc->max_offset);
		} else if (t->flags & TARF_WIDE) {
			t->state = TARST_WIDE_NEG;
			siop_wdtr_msg(cmd, len, 1);
		} else if (t->flags & TARF_SYNC) {
			t->state = TARST_SYNC_NEG;
			siop_sdtr_msg(cmd, len, sc->min_sync_period, MIN(sc->max_offset, 31));
		} else {
			t->state = TARST_OK;
			siop_update_xfer_mode(sc, periph->periph_tgt);
		}
	}
	// Preset to 0xff, a value that siop_status_result reports as no target, so a command that ends
	// without a status byte is not mistaken for a good one.
	tab->status = siop_htoc32(sc, 0xff);
	tab->cmd.count = siop_htoc32(sc, (uint32_t)cmd->cmd_map->dm_segs[0].ds_len);
	tab->cmd.addr = siop_htoc32(sc, (uint32_t)cmd->cmd_map->dm_segs[0].ds_addr);
	if (xs->xs_ctl & (XS_CTL_IN | XS_CTL_OUT)) {
		// The table holds 17 data entries, the same number of segments siop_cmd_maps_create
		// allows. Entries beyond the mapped segments keep their old contents.
		for (int i = 0; i < cmd->data_map->dm_nsegs && i < 17; i++) {
			tab->data[i].count = siop_htoc32(sc, (uint32_t)cmd->data_map->dm_segs[i].ds_len);
			tab->data[i].addr = siop_htoc32(sc, (uint32_t)cmd->data_map->dm_segs[i].ds_addr);
		}
	}
}

namespace {

// Bits of the target id word.
constexpr uint32_t ID_ULTRA = 0x80000000u, ID_SCF = 0x70000000u, ID_WIDE = 0x08000000u,
	ID_OFFSET = 0x00003f00u, ID_SCNTL4 = 0x000000ffu;

template <size_t N>
int
scf_find(const struct scf_entry (&t)[N], int clock, int period)
{
	// Returns the index rather than the factor, so that -1 can mean the adapter has no exact
	// match.
	for (size_t i = 0; i < N; i++)
		if (t[i].clock == clock && t[i].period == period)
			return (int)i;
	return -1;
}

// Replaces the whole outgoing message with a one-byte reject. It goes out only if the caller then
// returns SIOP_NEG_MSGOUT.
void
msg_reject(struct siop_common_command *cmd)
{
	cmd->table->msg_out[0] = 0x07;
	cmd->table->t_msgout.count = siop_htoc32(cmd->sc, 1);
}

int
cmd_target(struct siop_common_command *cmd)
{
	return cmd->xfer->xs_owner->periph_tgt;
}

// Packs speed and offset into the id word and leaves the width and target bits alone. With clock
// 62, period 10 and offset 31 on a chip without SIOPF_ULTRA3, factor 1 gives 0x10000000, the ultra
// bit 0x80000000 and the offset 0x1f00. The index i must be valid, as from scf_find.
void
sync_apply(struct siop_common_adapter *sc, struct siop_common_tgt *t, int i, int period,
    int offset)
{
	t->id &= ~(ID_SCF | ID_ULTRA | ID_OFFSET | ID_SCNTL4);
	t->id |= (uint32_t)scf_period[i].scf << 28;
	if (period < 25 && !(sc->feature_flags & SIOPF_ULTRA3))
		t->id |= ID_ULTRA;
	t->id |= (uint32_t)(offset & 0x3f) << 8;
	t->period = period;
	t->offset = offset;
}

void
sync_off(struct siop_common_tgt *t)
{
	t->id &= ~(ID_SCF | ID_ULTRA | ID_OFFSET | ID_SCNTL4);
	t->period = 0;
	t->offset = 0;
}

// Brings chip and table in line with the target's id word: the top byte goes to SCNTL3, the second
// lowest to SXFER. The registers serve the current connection, while the table copy serves later
// uses of this command.
void
write_timing(struct siop_common_command *cmd)
{
	struct siop_common_adapter *sc = cmd->sc;
	const uint32_t id = cmd->target->id;
	wr(sc, SIOP_SCNTL3, (uint8_t)(id >> 24));
	wr(sc, SIOP_SXFER, (uint8_t)(id >> 8));
	cmd->table->id = siop_htoc32(sc, id);
}

} // namespace

// Handles a sync message, either the reply to our own or a request from the target; the state
// tells which. Returns SIOP_NEG_ACK when the message is simply accepted, or SIOP_NEG_MSGOUT when
// an answer has been placed in the table and must be sent.
int
siop_sdtr_neg(struct siop_common_command *cmd)
{
	struct siop_common_adapter *sc = cmd->sc;
	struct siop_common_tgt *t = cmd->target;
	int period = cmd->table->msg_in[3];
	int offset = cmd->table->msg_in[4];
	const int maxoff = MIN(sc->max_offset, 31);
	const int clock = sc->core_clock_period;
	int send;

	if (t->state == TARST_SYNC_NEG) {
		// The answer to ours: taken only as it stands.
		t->state = TARST_OK;
		const int i = scf_find(scf_period, clock, period);
		if (offset <= maxoff && period >= sc->min_sync_period &&
		    period <= sc->max_sync_period && i >= 0) {
			sync_apply(sc, t, i, period, offset);
			send = SIOP_NEG_ACK;
		} else {
			msg_reject(cmd);
			sync_off(t);
			send = SIOP_NEG_MSGOUT;
		}
	} else {
		// The target asks: answer with what we can do, or asynchronous.
		int i = -1;
		// An offset of 0 asks for asynchronous transfers. A period faster than ours is slowed to
		// our minimum: with clock 250 a request for 12 becomes 25. A period of 30 matches no entry
		// there and ends in an asynchronous answer.
		if (offset != 0 && period <= sc->max_sync_period) {
			if (period < sc->min_sync_period)
				period = sc->min_sync_period;
			i = scf_find(scf_period, clock, period);
		}
		if (i >= 0) {
			if (offset > maxoff)
				offset = maxoff;
			sync_apply(sc, t, i, period, offset);
			siop_sdtr_msg(cmd, 0, period, offset);
		} else {
			sync_off(t);
			siop_sdtr_msg(cmd, 0, 0, 0);
		}
		send = SIOP_NEG_MSGOUT;
	}
	// Still inside another negotiation, the mode is not final, so the midlayer is not told yet.
	if (t->state == TARST_OK)
		siop_update_xfer_mode(sc, cmd_target(cmd));
	// Needed on both outcomes, because a refusal has cleared the timing bits too.
	write_timing(cmd);
	return send;
}

// Handles a width message, with the same return values as siop_sdtr_neg. As a reply to ours, only
// 0 and 1 are acceptable; as a request from the target, any nonzero width is answered with 1 if
// the target may go wide, and with 0 otherwise.
int
siop_wdtr_neg(struct siop_common_command *cmd)
{
	struct siop_common_adapter *sc = cmd->sc;
	struct siop_common_tgt *t = cmd->target;
	const int e = cmd->table->msg_in[3];
	const int target = cmd_target(cmd);

	if (t->state == TARST_WIDE_NEG) {
		if (e == 0) {
			t->flags &= ~TARF_ISWIDE;
			t->id &= ~ID_WIDE;
		} else if (e == 1 && (t->flags & TARF_WIDE)) {
			t->flags |= TARF_ISWIDE;
			t->id |= ID_WIDE;
		} else {
			t->flags &= ~TARF_ISWIDE;
			t->state = TARST_OK;
			t->period = t->offset = 0;
			siop_update_xfer_mode(sc, target);
			printf("%s: rejecting invalid wide negotiation from target %d (%d)\n",
			    device_xname(sc->dev), target, e);
			msg_reject(cmd);
			return SIOP_NEG_MSGOUT;
		}
		cmd->table->id = siop_htoc32(sc, t->id);
		wr(sc, SIOP_SCNTL3, (uint8_t)(t->id >> 24));
		// The midlayer is not informed on this path; siop_sdtr_neg does so once the speed is
		// settled as well.
		if (t->flags & TARF_SYNC) {
			// Width agreed: the speed next.
			t->state = TARST_SYNC_NEG;
			siop_sdtr_msg(cmd, 0, sc->min_sync_period, MIN(sc->max_offset, 31));
			return SIOP_NEG_MSGOUT;
		}
		t->state = TARST_OK;
		siop_update_xfer_mode(sc, target);
		return SIOP_NEG_ACK;
	}
	if (e != 0 && (t->flags & TARF_WIDE)) {
		t->flags |= TARF_ISWIDE;
		t->id |= ID_WIDE;
	} else {
		t->flags &= ~TARF_ISWIDE;
		t->id &= ~ID_WIDE;
	}
	cmd->table->id = siop_htoc32(sc, t->id);
	wr(sc, SIOP_SCNTL3, (uint8_t)(t->id >> 24));
	t->state = TARST_OK;
	t->period = t->offset = 0;
	siop_update_xfer_mode(sc, target);
	// The answer states the width just programmed, not the one asked for, so a request for 2 is
	// answered with 1.
	siop_wdtr_msg(cmd, 0, (t->flags & TARF_ISWIDE) ? 1 : 0);
	return SIOP_NEG_MSGOUT;
}

// Handles the reply to our DT request. Options, range, exact period and width are checked in turn,
// and the chip's registers are written only after the last check passes. A refusal queues a reject
// message and returns SIOP_NEG_MSGOUT.
int
siop_ppr_neg(struct siop_common_command *cmd)
{
	struct siop_common_adapter *sc = cmd->sc;
	struct siop_common_tgt *t = cmd->target;
	const uint8_t *m = cmd->table->msg_in;
	const int p = m[3], o = m[5], w = m[6], options = m[7];
	const int target = cmd_target(cmd);
	const char *name = device_xname(sc->dev);

	if (t->state != TARST_PPR_NEG) {
		printf("%s: rejecting invalid PPR negotiation from target %d\n", name, target);
		msg_reject(cmd);
		return SIOP_NEG_MSGOUT;
	}
	// Without the DT option the target loses TARF_DT, so the next command's setup falls back to
	// separate width and sync messages.
	if (options != 0x02) {
		printf("%s: ppr negotiation for target %d: no DT option\n", name, target);
		t->state = TARST_ASYNC;
		t->flags &= ~(TARF_DT | TARF_ISDT);
		t->period = t->offset = 0;
		msg_reject(cmd);
		return SIOP_NEG_MSGOUT;
	}
	if (o > sc->max_offset || p < sc->min_dt_period || p > sc->max_dt_period) {
		printf("%s: ppr negotiation for target %d: offset (%d) or sync (%d) out of range\n",
		    name, target, o, p);
		t->period = t->offset = 0;
		msg_reject(cmd);
		return SIOP_NEG_MSGOUT;
	}
	const int i = scf_find(dt_scf_period, sc->core_clock_period, p);
	if (i < 0) {
		printf("%s: ppr negotiation for target %d: sync (%d) incompatible with adapter\n",
		    name, target, p);
		t->state = TARST_ASYNC;
		t->flags &= ~(TARF_DT | TARF_ISDT);
		t->period = t->offset = 0;
		msg_reject(cmd);
		return SIOP_NEG_MSGOUT;
	}
	t->period = p;
	t->offset = o;
	t->flags |= TARF_ISDT;
	if (w != 1) {
		printf("%s: ppr negotiation for target %d: transfer width (%d) incompatible with dt\n",
		    name, target, w);
		// Negotiated again at the next command; the chip's timing stays.
		t->state = TARST_ASYNC;
		msg_reject(cmd);
		return SIOP_NEG_MSGOUT;
	}
	t->flags |= TARF_ISWIDE;
	// With clock 62, period 9 and offset 62 the bits set are 0x18003e80: wide plus factor 1 in the
	// top byte, 0x3e for the offset, and 0x80 for SCNTL4.
	t->id &= ~(ID_SCF | ID_OFFSET | ID_SCNTL4);
	t->id |= ID_WIDE | (uint32_t)dt_scf_period[i].scf << 28 | (uint32_t)(o & 0x3f) << 8 | 0x80;
	t->state = TARST_OK;
	siop_update_xfer_mode(sc, target);
	write_timing(cmd);
	// write_timing does not cover SCNTL4, so the low byte is written separately.
	wr(sc, SIOP_SCNTL4, (uint8_t)t->id);
	return SIOP_NEG_ACK;
}

// Tells the midlayer what was agreed for a target. A period of 0 stands for asynchronous, which is
// why the handlers zero it when sync is off.
void
siop_update_xfer_mode(struct siop_common_adapter *sc, int target)
{
	const struct siop_common_tgt *t = sc->tgt_records[target];
	struct scsipi_mode_report xm = {};
	xm.mr_target = target;
	if (t->flags & TARF_ISWIDE)
		xm.mr_mode |= CAP_WIDE16;
	if (t->period != 0) {
		xm.mr_mode |= CAP_SYNC;
		xm.mr_period = t->period;
		xm.mr_offset = t->offset;
	}
	// Tagged queueing is withheld from a narrow target on a SIOPF_NARROWBUG chip, matching the
	// identify byte in siop_setuptables, which denies such a target disconnection.
	if ((t->flags & TARF_TAG) &&
	    (!(sc->feature_flags & SIOPF_NARROWBUG) || (t->flags & TARF_ISWIDE)))
		xm.mr_mode |= CAP_TAGGED;
	scsipi_async_event(&sc->chan, SCSIPI_EV_XFER_MODE, &xm);
}

// After a phase mismatch, works out how many bytes of the current data entry were not transferred
// and stores that in residual. CMDFL_RESID marks the number as valid for siop_update_resid and
// siop_sdp.
void
siop_ma(struct siop_common_command *cmd)
{
	struct siop_common_adapter *sc = cmd->sc;
	const uint32_t f = sc->feature_flags;
	// The data entries the SCRIPTS finished.
	const int offset = rd(sc, SIOP_SCRATCHA + 1);
	if (offset > 16) {
		aprint_error_dev(sc->dev, "bad offset in siop_sdp (%d)\n", offset);
		return;
	}
	// The byte counter is 24 bits wide; the upper byte of this register is not part of it. For
	// input this count alone is the residual.
	const uint32_t dbc = bus_space_read_4(sc->reg_tag, sc->reg_handle, SIOP_DBC) & 0xffffff;
	uint32_t r = dbc;
	// On output the counter has already dropped for bytes still waiting inside the chip, so those
	// are added back. The FIFO count is a difference modulo its counter size: DFIFO 0x05 with a
	// counter of 0x7d gives 8 under the 0x7f mask.
	if (cmd->xfer->xs_ctl & XS_CTL_OUT) {
		// What the chip took from memory but did not send.
		if (f & SIOPF_DFBC)
			r += bus_space_read_2(sc->reg_tag, sc->reg_handle, SIOP_DFBC);
		else if (f & SIOPF_BIGFIFO)
			r += ((rd(sc, SIOP_DFIFO) | (uint32_t)rd(sc, SIOP_CTEST5) << 8) - dbc) & 0x3ff;
		else
			r += (rd(sc, SIOP_DFIFO) - dbc) & 0x7f;
		const uint8_t sstat0 = rd(sc, SIOP_SSTAT0);
		r += (sstat0 & 0x20) ? 1 : 0;
		r += ((sstat0 & 0x40) && !(f & SIOPF_DFBC)) ? 1 : 0;
		// A wide bus has a second byte lane, whose latches may hold one more byte apiece.
		if (cmd->target->flags & TARF_ISWIDE) {
			const uint8_t sstat2 = rd(sc, SIOP_SSTAT2);
			r += (sstat2 & 0x20) ? 1 : 0;
			r += ((sstat2 & 0x40) && !(f & SIOPF_DFBC)) ? 1 : 0;
		}
		// Discards the unsent bytes. This must come after the counting above, which reads the FIFO
		// state, and the bytes are sent again from memory.
		wr(sc, SIOP_CTEST3, rd(sc, SIOP_CTEST3) | 0x04);
	}
	cmd->residual = (int)r;
	cmd->flags |= CMDFL_RESID;
}

// Subtracts what was moved from the request's leftover count, where offset is the number of
// finished entries. With two entries of 4096, offset 1 and a residual of 1000, it takes off 4096
// and then 3096.
void
siop_update_resid(struct siop_common_command *cmd, int offset)
{
	struct siop_common_adapter *sc = cmd->sc;
	struct siop_xfer_table *tab = cmd->table;
	struct scsipi_xfer *xs = cmd->xfer;
	for (int i = 0; i < offset && i < 17; i++)
		xs->xs_leftover -= (int)siop_ctoh32(sc, tab->data[i].count);
	// A partial entry: what of it moved. Past the last entry there is none.
	if ((cmd->flags & CMDFL_RESID) && offset < 17)
		xs->xs_leftover -= (int)siop_ctoh32(sc, tab->data[offset].count) - cmd->residual;
}

// Saves the data pointer: rewrites the table so that a resumed transfer starts at the first byte
// not yet moved. An offset of 17 means the whole table is done and nothing is left to shift; more
// than that panics.
void
siop_sdp(struct siop_common_command *cmd, int offset)
{
	struct siop_common_adapter *sc = cmd->sc;
	struct siop_xfer_table *tab = cmd->table;
	if (offset > 17) {
		scsipi_printaddr(cmd->xfer->xs_owner);
		printf(": offset %d > %d\n", offset, 17);
		panic("siop_sdp: offset");
	}
	// Must run before the table changes below, since it computes from the original counts.
	siop_update_resid(cmd, offset);
	if (offset == 17)
		return;
	if (cmd->flags & CMDFL_RESID) {
		cmd->flags &= ~CMDFL_RESID;
		struct siop_table_entry *e = &tab->data[offset];
		const uint32_t count = siop_ctoh32(sc, e->count);
		// Advances the entry past its moved part: address 0x1000, count 4096 and residual 1000
		// become address 0x1c18 and count 1000.
		e->addr = siop_htoc32(sc, siop_ctoh32(sc, e->addr) + count - (uint32_t)cmd->residual);
		e->count = siop_htoc32(sc, (uint32_t)cmd->residual);
	}
	// Moves the unfinished entries to the front, so the index starts from 0 again; with offset 3,
	// entries 3 to 16 land in 0 to 13. The regions overlap, hence memmove.
	if (offset > 0)
		memmove(&tab->data[0], &tab->data[offset],
		    (size_t)(17 - offset) * sizeof(struct siop_table_entry));
}

// Handles the message by which a wide target says that the last byte it sent was padding. A narrow
// target has no reason to send it and gets a reject.
int
siop_iwr(struct siop_common_command *cmd)
{
	struct siop_common_adapter *sc = cmd->sc;
	if (!(cmd->target->flags & TARF_ISWIDE)) {
		msg_reject(cmd);
		return SIOP_NEG_MSGOUT;
	}
	const int offset = rd(sc, SIOP_SCRATCHA + 1);
	if (cmd->flags & CMDFL_RESID) {
		cmd->residual -= 1;
		return SIOP_NEG_ACK;
	}
	// The last completed entry; none completed leaves nothing to correct.
	if (offset == 0 || offset > 17)
		return SIOP_NEG_ACK;
	// With an odd count the padding byte lay beyond the entry, so the count is already right.
	if (siop_ctoh32(sc, cmd->table->data[offset - 1].count) & 1)
		return SIOP_NEG_ACK;
	// With an even count the last byte was not data, so the finished entry becomes one that is a
	// byte short. For offset 3 the index in SCRATCHA steps back to 2, so that the residual of 1
	// belongs to data[2].
	cmd->flags |= CMDFL_RESID;
	cmd->residual = 1;
	wr(sc, SIOP_SCRATCHA + 1, (uint8_t)(offset - 1));
	return SIOP_NEG_ACK;
}

// Fills in the fixed parts of a table that the chip sees at bus address dsa. Incoming message
// bytes are stored back to back: the first at 16, the extended length and code at 17, and the
// arguments from 19, where the handlers read them as msg_in[3] onwards.
void
siop_table_init(struct siop_common_adapter *c, struct siop_xfer_table *t, uint32_t dsa)
{
	t->t_msgout.count = siop_htoc32(c, 1);
	t->t_msgout.addr = siop_htoc32(c, dsa);
	t->t_msgin.count = siop_htoc32(c, 1);
	t->t_msgin.addr = siop_htoc32(c, dsa + 16);
	t->t_extmsgin.count = siop_htoc32(c, 2);
	t->t_extmsgin.addr = siop_htoc32(c, dsa + 17);
	t->t_extmsgdata.addr = siop_htoc32(c, dsa + 19);
	t->t_status.count = siop_htoc32(c, 1);
	// Status is kept as a 32-bit word, whose low byte sits at offset 3 on a big-endian chip.
	t->t_status.addr = siop_htoc32(c, dsa + 32 + ((c->feature_flags & SIOPF_BE) ? 3 : 0));
}

int
siop_timeout_ticks(int ms)
{
	// Large values are divided first so that the product does not overflow an int, at the cost of
	// the fraction of a second. With hz at 100, 131072 ms gives 13100 ticks, and 5 ms rounds down
	// to 0 and is raised to 1.
	const int t = ms >= 0x20000 ? (ms / 1000) * hz : ms * hz / 1000;
	return t < 1 ? 1 : t;
}

// Maps the command block and, for requests with data, the buffer, then syncs them for the device.
// Returns 0 or a midlayer result code, where EAGAIN is reported as a shortage of resources and
// other errors as a driver failure.
int
siop_load_maps(struct siop_common_command *cmd)
{
	struct siop_common_adapter *c = cmd->sc;
	struct scsipi_xfer *xs = cmd->xfer;
	int error = bus_dmamap_load(c->dma_tag, cmd->cmd_map, xs->xs_cdb,
	    (bus_size_t)xs->xs_cdblen, nullptr, BUS_DMA_NOWAIT);
	if (error != 0) {
		aprint_error_dev(c->dev, "unable to load cmd DMA map: %d\n", error);
		return error == EAGAIN ? XS_R_NORESOURCE : XS_R_DRVFAIL;
	}
	if (xs->xs_ctl & (XS_CTL_IN | XS_CTL_OUT)) {
		error = bus_dmamap_load(c->dma_tag, cmd->data_map, xs->xs_databuf,
		    (bus_size_t)xs->xs_buflen, nullptr, BUS_DMA_NOWAIT);
		if (error != 0) {
			aprint_error_dev(c->dev, "unable to load data DMA map: %d\n", error);
			// Undone here, so a failed call leaves neither map loaded.
			bus_dmamap_unload(c->dma_tag, cmd->cmd_map);
			return error == EAGAIN ? XS_R_NORESOURCE : XS_R_DRVFAIL;
		}
		bus_dmamap_sync(c->dma_tag, cmd->data_map, 0, (bus_size_t)xs->xs_buflen,
		    (xs->xs_ctl & XS_CTL_IN) ? BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
	}
	bus_dmamap_sync(c->dma_tag, cmd->cmd_map, 0, (bus_size_t)xs->xs_cdblen,
	    BUS_DMASYNC_PREWRITE);
	return 0;
}

// Translates the status byte into the request's result. The raw byte is returned as well, because
// check, busy and queue full share one result and the caller may need to tell them apart.
int
siop_status_result(struct scsipi_xfer *xs)
{
	switch (xs->xs_status_byte) {
	case 0x00:
		xs->xs_result = XS_R_OK;
		break;
	case SCSI_CHECK:
	case SCSI_BUSY:
	case SCSI_QUEUE_FULL:
		xs->xs_result = XS_R_TARGET_BUSY;
		break;
	// The result is left as it was set before this call.
	case 0xfe:
		break;
	case 0xff:
		xs->xs_result = XS_R_NOTARGET;
		break;
	default:
		scsipi_printaddr(xs->xs_owner);
		printf("invalid status code %d\n", xs->xs_status_byte);
		xs->xs_result = XS_R_DRVFAIL;
	}
	return xs->xs_status_byte;
}

// Counterpart of siop_load_maps. It decides from the same xs_ctl bits whether there is a data map,
// so those must not change in between. Polled requests have no timer stopped.
void
siop_unload_maps(struct siop_common_command *cmd)
{
	struct siop_common_adapter *c = cmd->sc;
	struct scsipi_xfer *xs = cmd->xfer;
	if (xs->xs_ctl & (XS_CTL_IN | XS_CTL_OUT)) {
		bus_dmamap_sync(c->dma_tag, cmd->data_map, 0, (bus_size_t)xs->xs_buflen,
		    (xs->xs_ctl & XS_CTL_IN) ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
		bus_dmamap_unload(c->dma_tag, cmd->data_map);
	}
	bus_dmamap_unload(c->dma_tag, cmd->cmd_map);
	if (!(xs->xs_ctl & XS_CTL_POLLED))
		callout_stop(&xs->xs_timer);
}

// Allocates, maps and loads one page for DMA. On failure the earlier steps are left in place for
// the caller to release, and the outputs show how far it got: ds_len is 0 if no memory was
// allocated, and kva and map are null if that step did not succeed.
int
siop_dma_page(struct siop_common_adapter *c, const char *what, const char *what_mapped,
    bus_dma_segment_t *seg, void **kva, bus_dmamap_t *map)
{
	int rseg, error;
	*kva = nullptr;
	*map = nullptr;
	if ((error = bus_dmamem_alloc(c->dma_tag, PAGE_SIZE, PAGE_SIZE, 0, seg, 1, &rseg,
		 BUS_DMA_NOWAIT)) != 0) {
		aprint_error_dev(c->dev, "unable to allocate %s DMA memory, error = %d\n", what,
		    error);
		seg->ds_len = 0;
		return error;
	}
	if ((error = bus_dmamem_map(c->dma_tag, seg, rseg, PAGE_SIZE, kva,
		 BUS_DMA_NOWAIT | BUS_DMA_COHERENT)) != 0) {
		aprint_error_dev(c->dev, "unable to map %s DMA memory, error = %d\n", what_mapped,
		    error);
		*kva = nullptr;
		return error;
	}
	if ((error = bus_dmamap_create(c->dma_tag, PAGE_SIZE, 1, PAGE_SIZE, 0, BUS_DMA_NOWAIT,
		 map)) != 0) {
		aprint_error_dev(c->dev, "unable to create %s DMA map, error = %d\n", what, error);
		*map = nullptr;
		return error;
	}
	if ((error = bus_dmamap_load(c->dma_tag, *map, *kva, PAGE_SIZE, nullptr,
		 BUS_DMA_NOWAIT)) != 0) {
		aprint_error_dev(c->dev, "unable to load %s DMA map, error = %d\n", what, error);
		// A map that could not be loaded is destroyed here, while the page and its mapping stay.
		bus_dmamap_destroy(c->dma_tag, *map);
		*map = nullptr;
		return error;
	}
	return 0;
}

// Creates the two maps a command reuses for its requests. If the second fails, the data map stays
// in cmd for the caller to deal with.
int
siop_cmd_maps_create(struct siop_common_adapter *c, struct siop_common_command *cmd)
{
	int error;
	// With 4 KB pages, 64 KB takes 16 segments, and one more when the buffer does not start on a
	// page boundary.
	if ((error = bus_dmamap_create(c->dma_tag, 65536, 17, 65536, 0, BUS_DMA_NOWAIT,
		 &cmd->data_map)) != 0) {
		aprint_error_dev(c->dev, "unable to create data DMA map for cbd: error %d\n", error);
		cmd->data_map = nullptr;
		return error;
	}
	// One segment suffices for the command block, so siop_setuptables reads just dm_segs[0]. A
	// block longer than 16 bytes would not load.
	if ((error = bus_dmamap_create(c->dma_tag, 16, 1, 16, 0, BUS_DMA_NOWAIT,
		 &cmd->cmd_map)) != 0) {
		aprint_error_dev(c->dev, "unable to create cmd DMA map for cbd %d\n", error);
		cmd->cmd_map = nullptr;
		return error;
	}
	return 0;
}

// Completes a request without interrupts by calling the interrupt handler about once a
// millisecond. The loop ends only when XS_ST_DONE is set, so the handler or the timeout function
// has to lead to that.
void
siop_poll(struct scsipi_xfer *xs, void (*timeout)(void *), void *cmd, int (*intr)(void *),
    void *sc)
{
	// Bounded by the request's time.
	for (int ms = 0; !(xs->xs_state & XS_ST_DONE); ms++) {
		// With a limit of 1000 the timeout function runs after 1001 rounds. The count then starts
		// over, which gives the recovery the same time again.
		if (ms > xs->xs_time_ms) {
			timeout(cmd);
			ms = 0;
		}
		delay(1000);
		intr(sc);
	}
}

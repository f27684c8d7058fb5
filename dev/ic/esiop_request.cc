// The esiop request path: a transfer's command block filled and placed in
// the scheduler ring, completion, the removal of a LUN's queued commands,
// time-outs, a rejected tag and the recovery from a bus reset.

#include "dev/ic/esiopvar.h"

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/kmem.h"
#include "sys/param.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "dev/scsipi/scsiconf.h"

namespace {

struct esiop_softc *
chan_sc(struct scsipi_channel *chan)
{
	return (struct esiop_softc *)device_private(chan->chn_hba->hba_dev);
}

struct esiop_target *
tgt_of(struct esiop_softc *sc, int target)
{
	return (struct esiop_target *)sc->sc_c.tgt_records[target];
}

struct esiop_lun *
lun_of(struct esiop_softc *sc, int target, int lun)
{
	struct esiop_target *t = tgt_of(sc, target);
	return t == nullptr ? nullptr : (struct esiop_lun *)(void *)t->target_c.lun_records[lun];
}

// For transfers that never got as far as loaded DMA maps. Later failures must go through
// esiop_scsicmd_end, which unloads the maps and recycles the command.
void
xs_fail(struct scsipi_xfer *xs, int result)
{
	xs->xs_result = result;
	scsipi_done(xs);
}

// Hands a READY command to the SCRIPTS. It must run at splbio, with the command's table filled and
// synced. The LUN's entry is written before the ring slot, because the target may be selected, and
// may reselect, as soon as the slot holds the DSA.
void
esiop_start(struct esiop_softc *sc, struct esiop_cmd *cmd)
{
	struct siop_common_adapter *c = &sc->sc_c;
	struct scsipi_xfer *xs = cmd->cmd_c.xfer;
	const int target = xs->xs_owner->periph_tgt, lun = xs->xs_owner->periph_lunno;
	struct esiop_target *t = tgt_of(sc, target);
	struct esiop_lun *l = lun_of(sc, target, lun);
	const int tag = cmd->cmd_c.tag;

	esiop_script_sync(sc, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	const uint32_t slotw = sc->sc_shedoffset + (uint32_t)sc->sc_currschedslot;
	if (!(esiop_script_read(sc, slotw) & A_f_cmd_free)) {
		// The ring is full: back to the midlayer until the SCRIPTS have
		// passed through the scheduler again.
		scsipi_channel_freeze(&c->chan, 1);
		sc->sc_flags |= ESIOP_CHAN_NOSLOT;
		// The start bit is cleared here and set again by the SCRIPTS, so esiop_checkdone thaws the
		// channel only after a pass made since the freeze.
		esiop_script_write(sc, sc->sc_semoffset,
		    esiop_script_read(sc, sc->sc_semoffset) & ~A_sem_start);
		esiop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		// Nothing has been recorded for the LUN yet, so ending the command is enough; the result
		// asks the midlayer to try it again.
		xs->xs_result = XS_R_AGAIN;
		xs->xs_status_byte = 0xfe;
		esiop_scsicmd_end(cmd, 0);
		return;
	}
	// An untagged command has the LUN to itself, so nothing may be started beside it.
	if (l->active != nullptr)
		panic("esiop_start: tagged cmd while untagged running");
	if (tag >= 0) {
		if (tag >= ESIOP_NTAG) {
			scsipi_printaddr(xs->xs_owner);
			printf(": tag id %d\n", tag);
			panic("esiop_start: invalid tag id");
		}
		if (l->tactive[tag] != nullptr)
			panic("esiop_start: tag not free");
	}
	if (cmd->cmd_c.status != CMDST_READY)
		panic("esiop_start: bad status");
	// current_cmd accepts only ACTIVE commands, so this is set before the chip can raise an
	// interrupt for the command.
	cmd->cmd_c.status = CMDST_ACTIVE;
	if (tag >= 0) {
		l->tactive[tag] = cmd;
		// On reselection with this tag the SCRIPTS look up the command here. Only this table's
		// 1024 bytes of the shared page are synced.
		l->lun_tagtbl->tbl[tag] = siop_htoc32(c, cmd->cmd_c.dsa);
		bus_dmamap_sync(c->dma_tag, l->lun_tagtbl->tblblk->blkmap, l->lun_tagtbl->tbl_offset,
		    1024, BUS_DMASYNC_PREWRITE);
	} else {
		l->active = cmd;
		// An untagged command is found through the LUN's first word in the target table, for LUN 1
		// the word at table_pos + 4. An unlinked target has no such word.
		if (t->target_c.table_pos != 0)
			esiop_script_write(sc, (uint32_t)t->target_c.table_pos + 2 + 2 * (uint32_t)lun,
			    cmd->cmd_c.dsa);
	}
	// This replaces the free flag with the command's address and so gives the slot to the SCRIPTS.
	esiop_script_write(sc, slotw, cmd->cmd_c.dsa);
	esiop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	// A polled transfer gets no callout, since run_xfer hands esiop_timeout to siop_poll instead.
	if (!(xs->xs_ctl & XS_CTL_POLLED))
		callout_reset(&xs->xs_timer, siop_timeout_ticks(xs->xs_time_ms), esiop_timeout, cmd);
	bus_space_write_1(c->reg_tag, c->reg_handle, SIOP_ISTAT, 0x20);	// wake the SCRIPTS
	sc->sc_currschedslot = (sc->sc_currschedslot + 1) % ESIOP_NSLOTS;
}

void
set_mode(struct esiop_softc *sc, struct scsipi_mode_report *xm)
{
	struct esiop_target *t = tgt_of(sc, xm->mr_target);
	if (t == nullptr)
		return;
	const int s = splbio();
	if (xm->mr_mode & CAP_TAGGED) {
		// Set before the loop, because esiop_add_dev takes the flag away again when it can't get a
		// tag table.
		t->target_c.flags |= TARF_TAG;
		for (int lun = 0; lun < sc->sc_c.chan.chn_luns; lun++)
			if (scsipi_lookup_periph(&sc->sc_c.chan, xm->mr_target, lun) != nullptr)
				esiop_add_dev(sc, xm->mr_target, lun);
	}
	// Wide and DT are accepted only if the chip has them as well; synchronous transfers need no
	// such test.
	if ((xm->mr_mode & CAP_WIDE16) && (sc->sc_c.feature_flags & SIOPF_WIDE))
		t->target_c.flags |= TARF_WIDE;
	if (xm->mr_mode & CAP_SYNC)
		t->target_c.flags |= TARF_SYNC;
	if ((xm->mr_mode & CAP_DT) && (sc->sc_c.feature_flags & SIOPF_DT))
		t->target_c.flags |= TARF_DT;
	if ((xm->mr_mode & (CAP_WIDE16 | CAP_SYNC | CAP_DT)) || t->target_c.state == TARST_PROBING)
		t->target_c.state = TARST_ASYNC;
	splx(s);
}

// Takes a command from the pool, creates the target and LUN records on first use, fills the tables
// and starts the command. The transfer is always answered, by starting it or by failing it with a
// result.
void
run_xfer(struct esiop_softc *sc, struct scsipi_xfer *xs)
{
	struct siop_common_adapter *c = &sc->sc_c;
	const int target = xs->xs_owner->periph_tgt, lun = xs->xs_owner->periph_lunno;
	const int s = splbio();
	// Finished commands are collected first, as they may refill the free list. Their completion
	// can bring in new requests, and the flag keeps such a nested call from entering
	// esiop_checkdone again.
	if (!(sc->sc_flags & ESIOP_CHAN_ADAPTREQ)) {
		sc->sc_flags |= ESIOP_CHAN_ADAPTREQ;
		esiop_checkdone(sc);
		sc->sc_flags &= ~ESIOP_CHAN_ADAPTREQ;
	}
	struct esiop_cmd *cmd = TAILQ_FIRST(&sc->free_list);
	if (cmd == nullptr) {
		xs_fail(xs, XS_R_NORESOURCE);
		splx(s);
		return;
	}
	TAILQ_REMOVE(&sc->free_list, cmd, next);
	if (cmd->cmd_c.status != CMDST_FREE)
		panic("siop_scsicmd: new cmd not free");
	struct esiop_target *t = tgt_of(sc, target);
	if (t == nullptr) {
		t = (struct esiop_target *)kmem_zalloc(sizeof(*t), KM_NOSLEEP);
		if (t == nullptr) {
			aprint_error_dev(c->dev, "can't malloc memory for target %d\n", target);
			goto noresource;
		}
		// end_cmd uses this state to tell a target that has never answered from one that merely
		// failed once.
		t->target_c.state = TARST_PROBING;
		// The divisor goes in the top byte and the target number below it: divisor 5 and target 3
		// give 0x05030000.
		t->target_c.id = (uint32_t)c->clock_divisor << 24 | (uint32_t)target << 16;
		c->tgt_records[target] = &t->target_c;
		// Must follow the store into tgt_records, where esiop_target_register looks the target up.
		// If it finds no room the target is still used, just without a table.
		esiop_target_register(sc, (uint32_t)target);
	}
	if (t->target_c.lun_records[lun] == nullptr) {
		auto *l = (struct esiop_lun *)kmem_zalloc(sizeof(struct esiop_lun), KM_NOSLEEP);
		if (l == nullptr) {
			aprint_error_dev(c->dev, "can't alloc esiop_lun for target %d lun %d\n", target,
			    lun);
			goto noresource;
		}
		t->target_c.lun_records[lun] = (struct siop_common_lun *)(void *)l;
	}
	cmd->cmd_c.target = &t->target_c;
	cmd->cmd_c.xfer = xs;
	cmd->cmd_c.flags = 0;
	cmd->cmd_c.status = CMDST_READY;
	// A failed load leaves nothing to unload, so the command goes straight back to the free list
	// as FREE; the next taker panics on any other state.
	if (const int result = siop_load_maps(&cmd->cmd_c); result != 0) {
		cmd->cmd_c.status = CMDST_FREE;
		TAILQ_INSERT_TAIL(&sc->free_list, cmd, next);
		xs_fail(xs, result);
		splx(s);
		return;
	}
	// -1 means untagged throughout the driver, as 0 is a valid tag.
	cmd->cmd_c.tag = xs->xs_tagmsg != 0 ? xs->xs_tagnum : -1;
	xs->xs_leftover = xs->xs_buflen;
	xs->xs_status_byte = 0;
	xs->xs_state &= ~XS_ST_DONE;
	siop_setuptables(&cmd->cmd_c);
	{
		auto *x = (struct esiop_xfer *)(void *)cmd->cmd_c.table;
		x->saved_offset = 0xffffffffu;
		// The same layout esiop_checkdone and current_cmd take apart: flags in the low byte, then
		// target, LUN and tag.
		uint32_t tlq = A_f_c_target | A_f_c_lun | (uint32_t)target << 8 | (uint32_t)lun << 16;
		if (cmd->cmd_c.tag >= 0)
			tlq |= A_f_c_tag | (uint32_t)cmd->cmd_c.tag << 24;
		x->tlq = tlq;
	}
	// Comes after the last change to the block, since the chip may read it as soon as esiop_start
	// returns.
	esiop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	esiop_start(sc, cmd);
	// Interrupts are blocked at this level, so siop_poll is given the handler to call by itself.
	if (xs->xs_ctl & XS_CTL_POLLED)
		siop_poll(xs, esiop_timeout, cmd, esiop_intr, sc);
	splx(s);
	return;
// Reached only before the maps are loaded. Records created on the way stay in place for the next
// request.
noresource:
	cmd->cmd_c.status = CMDST_FREE;
	TAILQ_INSERT_TAIL(&sc->free_list, cmd, next);
	xs_fail(xs, XS_R_NORESOURCE);
	splx(s);
}

} // namespace

// The midlayer's entry into the driver. The type of arg depends on the request, and growing the
// pool doesn't use it.
void
esiop_scsipi_request(struct scsipi_channel *chan, enum scsipi_adapter_req req, void *arg)
{
	struct esiop_softc *sc = chan_sc(chan);
	switch (req) {
	case SCSIPI_REQ_RUN:
		run_xfer(sc, (struct scsipi_xfer *)arg);
		break;
	case SCSIPI_REQ_GROW:
		esiop_morecbd(sc);
		break;
	case SCSIPI_REQ_SETMODE:
		set_mode(sc, (struct scsipi_mode_report *)arg);
		break;
	}
}

// The common end of a command. The caller must already have emptied the LUN's slot, if the command
// had one. It must hold splbio, because the free list changes.
void
esiop_scsicmd_end(struct esiop_cmd *cmd, int offset)
{
	struct scsipi_xfer *xs = cmd->cmd_c.xfer;
	struct esiop_softc *sc = (struct esiop_softc *)cmd->cmd_c.sc;
	siop_update_resid(&cmd->cmd_c, offset);
	switch (siop_status_result(xs)) {
	case SCSI_CHECK:
		// The LUN's commands still waiting in the ring are taken back for a retry. They come
		// through this function again, but with XS_R_AGAIN as their result.
		esiop_unqueue(sc, xs->xs_owner->periph_tgt, xs->xs_owner->periph_lunno);
		break;
	case SCSI_QUEUE_FULL:
		esiop_stat_intr_qfull++;
		break;
	}
	siop_unload_maps(&cmd->cmd_c);
	cmd->cmd_c.status = CMDST_FREE;
	cmd->cmd_c.xfer = nullptr;
	// The command is free before scsipi_done is called, so a request made from there can already
	// use it.
	TAILQ_INSERT_TAIL(&sc->free_list, cmd, next);
	scsipi_done(xs);
}

// Takes back the LUN's tagged commands that the SCRIPTS haven't selected yet. Those already on the
// target are no longer in the ring, so no slot matches their DSA and they are left to finish.
void
esiop_unqueue(struct esiop_softc *sc, int target, int lun)
{
	struct esiop_lun *l = lun_of(sc, target, lun);
	if (l == nullptr)
		return;
	esiop_script_sync(sc, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	for (int tag = 0; tag < ESIOP_NTAG; tag++) {
		struct esiop_cmd *cmd = l->tactive[tag];
		if (cmd == nullptr)
			continue;
		for (uint32_t slot = 0; slot < ESIOP_NSLOTS; slot++) {
			const uint32_t w = sc->sc_shedoffset + slot;
			if (esiop_script_read(sc, w) != cmd->cmd_c.dsa)
				continue;
			// Not yet selected: the SCRIPTS skip and free its slot.
			esiop_script_write(sc, w, cmd->cmd_c.dsa | A_f_cmd_ignore);
			cmd->cmd_c.xfer->xs_result = XS_R_AGAIN;
			cmd->cmd_c.xfer->xs_status_byte = 0xfe;
			// Emptied before the command is ended, so that its tag is free when the midlayer sends
			// it again.
			l->tactive[tag] = nullptr;
			esiop_scsicmd_end(cmd, 0);
			break;
		}
	}
	esiop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

void
esiop_timeout(void *arg)
{
	struct esiop_cmd *cmd = (struct esiop_cmd *)arg;
	struct scsipi_xfer *xs = cmd->cmd_c.xfer;
	// Blocks the reset interrupt until the flag below is set. Otherwise esiop_handle_reset could
	// run first and report a bus reset instead of a time-out.
	const int s = splbio();
	esiop_table_sync(cmd, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	scsipi_printaddr(xs->xs_owner);
	printf("command timeout, CDB: ");
	scsipi_print_cdb(xs->xs_cdb);
	printf("\n");
	// The transfer isn't completed here. The bus reset leads to esiop_handle_reset, which ends
	// this command along with the others.
	siop_resetbus(cmd->cmd_c.sc);
	callout_stop(&xs->xs_timer);
	cmd->cmd_c.flags |= CMDFL_TIMEOUT;
	splx(s);
}

// Turns a started tagged command into an untagged one after the target refused the tag. It returns
// -1 if the LUN's untagged place is taken, and the caller then resets the bus.
int
esiop_handle_qtag_reject(struct esiop_cmd *cmd)
{
	struct esiop_softc *sc = (struct esiop_softc *)cmd->cmd_c.sc;
	struct scsipi_xfer *xs = cmd->cmd_c.xfer;
	const int target = xs->xs_owner->periph_tgt, lun = xs->xs_owner->periph_lunno;
	struct esiop_target *t = tgt_of(sc, target);
	struct esiop_lun *l = lun_of(sc, target, lun);
	// The queue tag message follows the IDENTIFY byte, so its type is in byte 1 and the tag number
	// in byte 2.
	const int tag = cmd->cmd_c.table->msg_out[2];
	if (l->active != nullptr) {
		printf("%s: untagged command already running for target %d lun %d (status %d)\n",
		    device_xname(sc->sc_c.dev), target, lun, l->active->cmd_c.status);
		return -1;
	}
	l->tactive[tag] = nullptr;
	l->active = cmd;
	cmd->cmd_c.tag = -1;
	cmd->cmd_c.flags &= ~CMDFL_TAG;
	// The target will reselect without a tag, so the SCRIPTS must now find the command through the
	// LUN's untagged word.
	if (t->target_c.table_pos != 0)
		esiop_script_write(sc, (uint32_t)t->target_c.table_pos + 2 + 2 * (uint32_t)lun,
		    cmd->cmd_c.dsa);
	esiop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	return 0;
}

void
esiop_handle_reset(struct esiop_softc *sc)
{
	struct siop_common_adapter *c = &sc->sc_c;
	printf("%s: scsi bus reset\n", device_xname(c->dev));
	// The chip gets fresh rings first, so commands that the completions below send again go into
	// the new ring.
	esiop_reset(sc);
	// The new ring is empty, so there is no need to wait for the start bit before letting requests
	// through.
	if (sc->sc_flags & ESIOP_CHAN_NOSLOT) {
		sc->sc_flags &= ~ESIOP_CHAN_NOSLOT;
		scsipi_channel_thaw(&c->chan, 1);
	}
	esiop_checkdone(sc);
	for (int target = 0; target < c->chan.chn_targets; target++) {
		struct esiop_target *t = tgt_of(sc, target);
		if (t == nullptr)
			continue;
		for (int lun = 0; lun < 8; lun++) {
			struct esiop_lun *l = lun_of(sc, target, lun);
			if (l == nullptr)
				continue;
			const int ntag = (t->target_c.flags & TARF_TAG) ? ESIOP_NTAG : 0;
			// -1 stands for the untagged command, so one loop covers both kinds; without tagging
			// it runs just once.
			for (int tag = -1; tag < ntag; tag++) {
				struct esiop_cmd **slot = tag < 0 ? &l->active : &l->tactive[tag];
				struct esiop_cmd *cmd = *slot;
				if (cmd == nullptr)
					continue;
				struct scsipi_xfer *xs = cmd->cmd_c.xfer;
				scsipi_printaddr(xs->xs_owner);
				printf("command with tag id %d reset\n", tag);
				// The command that caused the reset is reported as timed out, and the rest as
				// victims of the reset.
				xs->xs_result = (cmd->cmd_c.flags & CMDFL_TIMEOUT) ? XS_R_TIMED_OUT
										  : XS_R_BUS_RESET;
				xs->xs_status_byte = 0xfe;
				*slot = nullptr;
				cmd->cmd_c.status = CMDST_DONE;
				esiop_scsicmd_end(cmd, 0);
			}
		}
		// A bus reset cancels what the target had agreed to, so it is back to narrow, asynchronous
		// transfers. The wanted modes, such as TARF_SYNC, stay set for the next negotiation.
		t->target_c.state = TARST_ASYNC;
		t->target_c.flags &= ~(TARF_ISWIDE | TARF_ISDT);
		t->target_c.period = t->target_c.offset = 0;
		siop_update_xfer_mode(c, target);
	}
	// Sent last, when the old commands are gone and the targets' settings are up to date.
	scsipi_async_event(&c->chan, SCSIPI_EV_RESET, nullptr);
}

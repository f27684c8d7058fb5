// The esiop interrupt handler: completions collected from the done ring
// first, then the chip's DMA and SCSI conditions and the SCRIPTS'
// interrupt codes, each answered by restarting the SCRIPTS where they
// should go on, by completing the command, or by a bus reset.

#include "dev/ic/esiopvar.h"

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "dev/ic/esiop_script.h"
#include "dev/scsipi/scsiconf.h"

namespace {

// Byte offsets into the program, which restart adds to its bus address.
constexpr uint32_t ENT_SCHED = Ent_esiop_script_sched, ENT_MSGIN = Ent_esiop_script_msgin,
	ENT_SELECTED = Ent_esiop_script_selected, ENT_SEND_MSGOUT = Ent_esiop_script_send_msgout,
	ENT_STATUS = Ent_esiop_script_status, ENT_EXTMSGDATA = Ent_esiop_script_get_extmsgdata;
static_assert(ENT_SCHED == 848 && ENT_MSGIN == 1296 && ENT_SELECTED == 512 &&
	ENT_SEND_MSGOUT == 1240 && ENT_STATUS == 1416 && ENT_EXTMSGDATA == 1840,
    "the entries the handler restarts at");

uint8_t
rd(struct esiop_softc *sc, u_int reg)
{
	return bus_space_read_1(sc->sc_c.reg_tag, sc->sc_c.reg_handle, reg);
}

void
wr(struct esiop_softc *sc, u_int reg, uint8_t v)
{
	bus_space_write_1(sc->sc_c.reg_tag, sc->sc_c.reg_handle, reg, v);
}

uint32_t
rd4(struct esiop_softc *sc, u_int reg)
{
	return bus_space_read_4(sc->sc_c.reg_tag, sc->sc_c.reg_handle, reg);
}

void
wr4(struct esiop_softc *sc, u_int reg, uint32_t v)
{
	bus_space_write_4(sc->sc_c.reg_tag, sc->sc_c.reg_handle, reg, v);
}

// Sends the halted SCRIPTS on from the given entry, since writing DSP starts them. Tables changed
// for the command must be synced before this call. It returns 1 so that the handler can claim the
// interrupt in the same statement.
int
restart(struct esiop_softc *sc, uint32_t entry)
{
	wr4(sc, SIOP_DSP, sc->sc_c.script_busaddr + entry);
	return 1;
}

// Only starts the bus reset. Outstanding commands keep their slots until the reset interrupt
// arrives and esiop_handle_reset ends them.
int
reset(struct esiop_softc *sc)
{
	siop_resetbus(&sc->sc_c);
	return 1;
}

struct esiop_lun *
lun_of(struct esiop_softc *sc, int target, int lun)
{
	struct siop_common_tgt *t = sc->sc_c.tgt_records[target];
	return t == nullptr ? nullptr : (struct esiop_lun *)(void *)t->lun_records[lun];
}

void
print_who(struct esiop_softc *sc, struct esiop_cmd *cmd)
{
	if (cmd != nullptr && cmd->cmd_c.xfer != nullptr)
		scsipi_printaddr(cmd->cmd_c.xfer->xs_owner);
	else
		printf("%s:", device_xname(sc->sc_c.dev));
}

// Prepares a one-byte MESSAGE REJECT in the command's table. The caller still has to sync the
// table and restart at the message-out entry.
void
msg_reject(struct esiop_cmd *cmd)
{
	cmd->cmd_c.table->msg_out[0] = 0x07;
	cmd->cmd_c.table->t_msgout.count = siop_htoc32(cmd->cmd_c.sc, 1);
}

// The command on the bus as SCRATCHC names it, or null (printed why).
struct esiop_cmd *
current_cmd(struct esiop_softc *sc, uint32_t tlq)
{
	struct siop_common_adapter *c = &sc->sc_c;
	const int target = (int)((tlq >> 8) & 0xff), lun = (int)((tlq >> 16) & 0xff);
	const int tag = (tlq & A_f_c_tag) ? (int)((tlq >> 24) & 0xff) : -1;
	// Missing flags are normal when nothing is on the bus, for instance right after a reset zeroes
	// SCRATCHC, so this case is silent. The range checks come before lun_of, which indexes without
	// checking.
	if (!(tlq & A_f_c_target) || target >= c->chan.chn_targets || !(tlq & A_f_c_lun) ||
	    lun >= c->chan.chn_luns)
		return nullptr;
	if (c->tgt_records[target] == nullptr) {
		printf("esiop_target (target %d) not valid\n", target);
		return nullptr;
	}
	struct esiop_lun *l = lun_of(sc, target, lun);
	if (l == nullptr) {
		printf("esiop_lun (target %d lun %d) not valid\n", target, lun);
		return nullptr;
	}
	struct esiop_cmd *cmd = tag >= 0 ? l->tactive[tag] : l->active;
	if (cmd == nullptr) {
		printf("esiop_cmd (target %d lun %d tag %d) not valid\n", target, lun, tag);
		return nullptr;
	}
	// A command that is free or already done may still be named by a stale register value.
	// Accepting it would complete it twice.
	if (cmd->cmd_c.status != CMDST_ACTIVE) {
		printf("esiop_cmd (target %d lun %d) not active (%d)\n", target, lun,
		    cmd->cmd_c.status);
		return nullptr;
	}
	// The handler reads the status and message bytes that the chip wrote, so the table is synced
	// before it is handed out.
	esiop_table_sync(cmd, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	return cmd;
}

// A command finished with a status: back to the midlayer, the SCRIPTS
// restarted at the scheduler.
int
end_cmd(struct esiop_softc *sc, struct esiop_cmd *cmd, bool seltimeout)
{
	// The addresses are taken now because esiop_scsicmd_end detaches the transfer and puts the
	// command back on the free list.
	struct scsipi_xfer *xs = cmd->cmd_c.xfer;
	const int target = xs->xs_owner->periph_tgt, lun = xs->xs_owner->periph_lunno;
	struct siop_common_tgt *t = sc->sc_c.tgt_records[target];
	// Callers that make up a status must store it in the table before calling, since it is picked
	// up from there.
	xs->xs_status_byte = (uint8_t)siop_ctoh32(&sc->sc_c, cmd->cmd_c.table->status);
	struct esiop_lun *l = lun_of(sc, target, lun);
	if (l != nullptr) {
		// Cleared before completion, so that esiop_unqueue, which runs on a check condition,
		// doesn't meet this command again and the tag can be reused.
		if (cmd->cmd_c.tag >= 0)
			l->tactive[cmd->cmd_c.tag] = nullptr;
		else
			l->active = nullptr;
	}
	auto *x = (struct esiop_xfer *)(void *)cmd->cmd_c.table;
	// SCRATCHA holds the offset of the current connection. If that is zero, the offset saved in
	// the command's block is used, unless it still has the "none" mark.
	int offset = rd(sc, SIOP_SCRATCHA + 1);
	if (offset == 0 && x->saved_offset != 0xffffffffu)
		offset = ((uint8_t *)x)[237];
	esiop_scsicmd_end(cmd, offset);
	// A target that never answered is forgotten.
	if (seltimeout && t != nullptr && t->state == TARST_PROBING)
		esiop_del_dev(sc, target, lun);
	// The chip is halted on the interrupt, and going back to the scheduler lets it take the next
	// slot.
	return restart(sc, ENT_SCHED);
}

// Works out which of our messages the target refused and falls back to a mode that does without
// it. Each path ends in a restart or a bus reset.
int
msg_rejected(struct esiop_softc *sc, struct esiop_cmd *cmd)
{
	struct siop_xfer_table *tab = cmd->cmd_c.table;
	struct siop_common_tgt *t = cmd->cmd_c.target;
	// An IDENTIFY byte has the top bit set and may come first, in which case the message proper
	// starts at index 1. With msg_out of 0xc0 0x01 0x02 0x03, i is 1, m is 0x01 (extended) and
	// code is 0x03, a wide request.
	const int i = (tab->msg_out[0] & 0x80) ? 1 : 0;
	const uint8_t m = tab->msg_out[i];
	const uint8_t code = tab->msg_out[i + 2 < 16 ? i + 2 : 15];
	const int target = cmd->cmd_c.xfer->xs_owner->periph_tgt;
	// The target refused the refusal itself, so there is nothing left to agree on.
	if (m == 0x07) {
		print_who(sc, cmd);
		printf("our reject message was rejected\n");
		return reset(sc);
	}
	if (m == 0x01 && code == 0x03) {	// WDTR
		// Refusing wide transfers says nothing about synchronous ones, so that negotiation is
		// tried next with a new message.
		if (t->flags & TARF_SYNC) {
			t->state = TARST_SYNC_NEG;
			siop_sdtr_msg(&cmd->cmd_c, 0, sc->sc_c.min_sync_period, sc->sc_c.max_offset);
			esiop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
			return restart(sc, ENT_SEND_MSGOUT);
		}
		t->state = TARST_OK;
		siop_update_xfer_mode(&sc->sc_c, target);
		return restart(sc, ENT_SELECTED);
	}
	if (m == 0x01 && (code == 0x01 || code == 0x04)) {	// SDTR, PPR
		// A zero period and offset mean asynchronous transfers, which need no agreement.
		t->period = t->offset = 0;
		t->state = TARST_OK;
		siop_update_xfer_mode(&sc->sc_c, target);
		return restart(sc, ENT_SELECTED);
	}
	// These are the simple, head and ordered queue tags. The command goes on untagged, unless
	// another untagged one already runs on the LUN.
	if (m == 0x20 || m == 0x21 || m == 0x22) {
		if (esiop_handle_qtag_reject(cmd) == -1)
			return reset(sc);
		return restart(sc, ENT_SELECTED);
	}
	scsipi_printaddr(cmd->cmd_c.xfer->xs_owner);
	if (m == 0x01)
		printf("scsi message reject, extended message sent was 0x%x\n", code);
	else
		printf("scsi message reject, message sent was 0x%x\n", m);
	return restart(sc, ENT_SELECTED);
}

// Selection timed out: the slot being selected freed and the ring moved
// on; the slot freed.
uint8_t
free_sel_slot(struct esiop_softc *sc)
{
	struct siop_common_adapter *c = &sc->sc_c;
	// The SCRIPTS stopped in the middle of this slot, so the driver has to do the freeing and
	// stepping for them.
	const uint8_t slot = rd(sc, SIOP_SCRATCHE);
	esiop_script_sync(sc, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	esiop_script_write(sc, sc->sc_shedoffset + slot, A_f_cmd_free);
	// Index and pointer must move together. Slot 3 becomes 4 with the pointer 4 bytes further on;
	// the last slot goes to 0 with the pointer back at the start of the ring.
	if (slot == ESIOP_NSLOTS - 1) {
		wr(sc, SIOP_SCRATCHE, 0);
		wr4(sc, SIOP_SCRATCHD, c->script_busaddr + 4 * sc->sc_shedoffset);
	} else {
		wr(sc, SIOP_SCRATCHE, (uint8_t)(slot + 1));
		wr4(sc, SIOP_SCRATCHD, rd4(sc, SIOP_SCRATCHD) + 4);
	}
	esiop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	return slot;
}

} // namespace

// Returns 1 if the interrupt was ours and 0 if nothing was pending, as the line may be shared. It
// first loops over on-the-fly interrupts, which don't stop the SCRIPTS. A DMA or SCSI condition
// does stop them, so from there on each path has to restart them, reset the bus or panic.
int
esiop_intr(void *arg)
{
	struct esiop_softc *sc = (struct esiop_softc *)arg;
	struct siop_common_adapter *c = &sc->sc_c;
	bool fly = false;
	uint8_t istat;
	for (;;) {
		istat = rd(sc, SIOP_ISTAT);
		if (!(istat & 0x07))
			return fly ? 1 : 0;
		esiop_stat_intr++;
		esiop_checkdone(sc);
		if (!(istat & 0x04))
			break;
		// Writing the bit back acknowledges the on-the-fly interrupt. The status is then read
		// again, because a halting condition may have come up meanwhile.
		wr(sc, SIOP_ISTAT, 0x04);
		fly = true;
	}
	// An abort with a DMA interrupt and no SCSI interrupt: the abort request is withdrawn before
	// DSTAT is read.
	if ((istat & 0x83) == 0x81)
		wr(sc, SIOP_ISTAT, 0);

	const uint32_t tlq = rd4(sc, SIOP_SCRATCHC);
	struct esiop_cmd *cmd = current_cmd(sc, tlq);
	struct scsipi_xfer *xs = cmd != nullptr ? cmd->cmd_c.xfer : nullptr;
	const int target = (int)((tlq >> 8) & 0xff), lun = (int)((tlq >> 16) & 0xff);
	const int tag = (tlq & A_f_c_tag) ? (int)((tlq >> 24) & 0xff) : -1;
	// A DMA error doesn't reset at once, as the SCSI status still has to be read and may itself
	// report a bus reset. Tests of this flag skip the steps that would restart the SCRIPTS in
	// between.
	bool need_reset = false;
	uint8_t dstat = 0;
	if (istat & 0x01) {
		// Reading DSTAT clears its conditions, so the value is kept for the test for a SCRIPTS
		// interrupt further down.
		dstat = rd(sc, SIOP_DSTAT);
		if (dstat & 0x10) {		// aborted
			if (!(dstat & 0x80))
				siop_clearfifo(c);
			return reset(sc);
		}
		if (dstat & 0x08) {		// single step
			printf("single step dsp 0x%08x dsa 0x08%x\n",
			    rd4(sc, SIOP_DSP) - c->script_busaddr, rd4(sc, SIOP_DSA));
			// The next step is started only if nothing else is pending; 0x88 masks the single-step
			// and FIFO-empty bits.
			if ((dstat & ~0x88) || (istat & 0x02))
				return 1;
			wr(sc, SIOP_DCNTL, rd(sc, SIOP_DCNTL) | 0x04);
			return 1;
		}
		if (dstat & 0x63) {
			printf("%s: DMA IRQ:", device_xname(c->dev));
			if (dstat & 0x01)
				printf(" Illegal instruction");
			if (dstat & 0x20)
				printf(" bus fault");
			if (dstat & 0x40)
				printf(" parity");
			if (dstat & 0x80)
				printf(" DMA fifo empty");
			else
				siop_clearfifo(c);
			printf(", DSP=0x%x DSA=0x%x: ", rd4(sc, SIOP_DSP) - c->script_busaddr,
			    rd4(sc, SIOP_DSA));
			if (cmd != nullptr)
				printf("T/L/Q=%d/%d/%d last msg_in=0x%x status=0x%x\n", target, lun, tag,
				    cmd->cmd_c.table->msg_in[0], siop_ctoh32(c, cmd->cmd_c.table->status));
			else
				printf(" current T/L/Q invalid\n");
			need_reset = true;
		}
	}
	if (istat & 0x02) {
		// With both kinds pending, the chip needs a short time between the reads of its two status
		// registers.
		if (istat & 0x01)
			delay(10);
		// One 16-bit read fetches both SCSI status registers, the second in the high byte. The
		// selection time-out tested as 0x0400 is therefore bit 0x04 of SIST1.
		const uint16_t sist = bus_space_read_2(c->reg_tag, c->reg_handle, SIOP_SIST0);
		const uint8_t sstat1 = rd(sc, SIOP_SSTAT1);
		// A bus reset comes first because it ends all commands, which makes the other conditions
		// pointless.
		if (sist & 0x0002) {
			esiop_handle_reset(sc);
			return 1;
		}
		if (sist & 0x0008) {
			print_who(sc, cmd);
			printf("scsi gross error\n");
			// DT transfers are given up for this target. esiop_handle_reset leaves this flag
			// alone, so it stays off after the bus reset.
			if (cmd != nullptr)
				cmd->cmd_c.target->flags &= ~TARF_DT;
			return reset(sc);
		}
		// The target changed phase before the SCRIPTS expected it. This is normal when it ends a
		// transfer early (status, phase 3) or disconnects (message in, phase 7); other phases lead
		// to a bus reset.
		if ((sist & 0x0080) && !need_reset) {
			if (cmd == nullptr) {
				aprint_error_dev(c->dev, "phase mismatch without command\n");
				need_reset = true;
			} else {
				const uint8_t ds = rd(sc, SIOP_DSTAT);
				wr4(sc, SIOP_DSA, cmd->cmd_c.dsa);
				const uint8_t flags = rd(sc, SIOP_SCRATCHC);
				const int phase = sstat1 & 7;
				if (phase == 3 || phase == 7) {
					if (phase == 3)
						esiop_stat_intr_shortxfer++;
					else
						esiop_stat_intr_xferdisc++;
					// With 0x08 set a data transfer was interrupted, and siop_ma deals with what
					// was moved so far. Otherwise only bytes left in the FIFO have to go.
					if (flags & 0x08)
						siop_ma(&cmd->cmd_c);
					else if (!(ds & 0x80))
						siop_clearfifo(c);
					if (phase == 3)
						return restart(sc, ENT_STATUS);
					// The transfer has been dealt with, so the flag is dropped before message in;
					// left set, a later mismatch would handle it again.
					wr(sc, SIOP_SCRATCHC, flags & ~0x08);
					return restart(sc, ENT_MSGIN);
				}
				aprint_error_dev(c->dev, "unexpected phase mismatch %d\n", phase);
				need_reset = true;
			}
		}
		if (sist & 0x0001) {
			print_who(sc, cmd);
			printf("parity error\n");
			if (cmd != nullptr)
				cmd->cmd_c.target->flags &= ~TARF_DT;
			return reset(sc);
		}
		if ((sist & 0x0400) && !need_reset) {
			// The slot is freed whether or not a command is found, or the SCRIPTS would come back
			// to the same selection.
			const uint8_t slot = free_sel_slot(sc);
			if (cmd != nullptr) {
				cmd->cmd_c.status = CMDST_DONE;
				xs->xs_result = XS_R_NOTARGET;
				// 0xfe stands for a status that didn't come from the target; xs_result carries the
				// real reason.
				cmd->cmd_c.table->status = siop_htoc32(c, 0xfe);
				return end_cmd(sc, cmd, true);
			}
			printf("%s: selection timeout without command, target %d (sdid 0x%x), "
			       "slot %d\n",
			    device_xname(c->dev), target, rd(sc, SIOP_SDID), slot);
			need_reset = true;
		}
		// The target left the bus without a word. Reporting a check condition makes the completion
		// path also take back the LUN's commands that are still queued.
		if (sist & 0x0004) {
			if (cmd != nullptr) {
				cmd->cmd_c.table->status = siop_htoc32(c, SCSI_CHECK);
				return end_cmd(sc, cmd, false);
			}
			aprint_error_dev(c->dev, "unexpected disconnect without command\n");
			return reset(sc);
		}
		if (!(sist & 0x1000) && !need_reset) {
			aprint_error_dev(c->dev,
			    "unhandled scsi interrupt, sist=0x%x sstat1=0x%x DSA=0x%x DSP=0x%x\n", sist,
			    sstat1, rd4(sc, SIOP_DSA), rd4(sc, SIOP_DSP) - c->script_busaddr);
			if (cmd != nullptr) {
				cmd->cmd_c.status = CMDST_DONE;
				xs->xs_result = XS_R_NOTARGET;
				cmd->cmd_c.table->status = siop_htoc32(c, 0xfe);
				return end_cmd(sc, cmd, false);
			}
			return reset(sc);
		}
		if (sist & 0x1000) {
			if (siop_modechange(c) == 0 || need_reset)
				return reset(sc);
			// Nothing but the mode change stopped the SCRIPTS. DSP already points past the
			// interrupted instruction, so going back 8 bytes, two words, runs it again. If a
			// SCRIPTS interrupt is pending too, its code is handled below.
			if (!(istat & 0x01) || !(dstat & 0x04)) {
				wr4(sc, SIOP_DSP, rd4(sc, SIOP_DSP) - 8);
				return 1;
			}
		}
	}
	if (need_reset)
		return reset(sc);
	if (!(istat & 0x01) || !(dstat & 0x04))
		panic("siop_intr: I shouldn't be there !");

	const uint32_t code = rd4(sc, SIOP_DSPS);
	// Codes without bit 0x80 concern the command on the bus, and their cases use cmd without
	// checking. Codes with it, such as 0xff80 and 0xffff, can occur without one.
	if (!(code & 0x80) && cmd == nullptr) {
		aprint_error_dev(c->dev, "script interrupt (0x%x) with invalid DSA !!!\n", code);
		return reset(sc);
	}
	struct siop_xfer_table *tab = cmd != nullptr ? cmd->cmd_c.table : nullptr;
	switch (code) {
	case 0xff00:
		if (xs == nullptr) {
			printf("%s: done without command\n", device_xname(c->dev));
			return restart(sc, ENT_SCHED);
		}
		esiop_stat_intr_done++;
		cmd->cmd_c.status = CMDST_DONE;
		return end_cmd(sc, cmd, false);
	// A message the SCRIPTS don't handle themselves; its first byte is still in SFBR.
	case 0xff01: {
		const uint8_t msg = rd(sc, SIOP_SFBR);
		if (msg == 0x07)
			return msg_rejected(sc, cmd);
		if (msg == 0x23) {		// IGNORE WIDE RESIDUE: its count next
			tab->t_extmsgdata.count = siop_htoc32(c, 1);
			esiop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
			return restart(sc, ENT_EXTMSGDATA);
		}
		scsipi_printaddr(xs->xs_owner);
		printf("unhandled message 0x%x\n", msg);
		msg_reject(cmd);
		esiop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		return restart(sc, ENT_SEND_MSGOUT);
	}
	case 0xff02: {
		// The length byte comes from the target, so it is bounded. A length of 3 gives a count of
		// 2, 20 is logged and cut to 13, and 0 gives 1.
		const int len = tab->msg_in[1];
		if (len > 14)
			aprint_error_dev(c->dev, "extended message too big (%d)\n", len);
		// What fits in the message-in bytes, and at least one byte (a
		// move of none is an illegal instruction).
		tab->t_extmsgdata.count = siop_htoc32(c, (uint32_t)(len > 14 ? 13 : len < 2 ? 1 : len - 1));
		esiop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		return restart(sc, ENT_EXTMSGDATA);
	}
	// The rest of the message has arrived, requested by either of the two cases above. Byte 0
	// tells the wide residue message from an extended one.
	case 0xff03: {
		int r;
		if (tab->msg_in[0] == 0x23) {
			if (tab->msg_in[3] != 1)
				printf("MSG_IGN_WIDE_RESIDUE: bad len %d\n", tab->msg_in[3]);
			r = siop_iwr(&cmd->cmd_c);
			if (r == SIOP_NEG_MSGOUT) {
				esiop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
				return restart(sc, ENT_SEND_MSGOUT);
			}
			if (r == SIOP_NEG_ACK)
				return restart(sc, ENT_SELECTED);
			panic("invalid retval from siop_iwr()");
		}
		if (tab->msg_in[2] == 0x04)
			r = siop_ppr_neg(&cmd->cmd_c);
		else if (tab->msg_in[2] == 0x03)
			r = siop_wdtr_neg(&cmd->cmd_c);
		else if (tab->msg_in[2] == 0x01)
			r = siop_sdtr_neg(&cmd->cmd_c);
		else {
			msg_reject(cmd);
			esiop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
			return restart(sc, ENT_SEND_MSGOUT);
		}
		if (r == SIOP_NEG_MSGOUT) {
			// The answer may have changed the target's id word, so the copy in SCRIPTS memory is
			// refreshed before the chip runs again.
			esiop_update_scntl3(sc, cmd->cmd_c.target);
			esiop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
			return restart(sc, ENT_SEND_MSGOUT);
		}
		// Agreed without a reply, so there is no message to sync or send and the command simply
		// goes on.
		if (r == SIOP_NEG_ACK) {
			esiop_update_scntl3(sc, cmd->cmd_c.target);
			return restart(sc, ENT_SELECTED);
		}
		panic("invalid retval from siop_wdtr_neg()");
	}
	case 0xff04: {
		// The offset reached so far is handed to siop_sdp. saved_offset then returns to the "none"
		// mark, so that completion doesn't apply the same offset a second time.
		esiop_stat_intr_sdp++;
		siop_sdp(&cmd->cmd_c, rd(sc, SIOP_SCRATCHA + 1));
		((struct esiop_xfer *)(void *)tab)->saved_offset = 0xffffffffu;
		esiop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		return restart(sc, ENT_SCHED);
	}
	case 0xff80:
		printf("reselect failed\n");
		return restart(sc, ENT_SCHED);
	default:
		if (code == 0xffff)
			printf("error, DSP=0x%x\n", rd4(sc, SIOP_DSP) - c->script_busaddr);
		else
			printf("unknown irqcode %x\n", code);
		// The state of the command is unknown, so it is ended as failed. With no command to blame,
		// only a bus reset brings the SCRIPTS back to a known state.
		if (xs != nullptr) {
			xs->xs_result = XS_R_NOTARGET;
			cmd->cmd_c.table->status = siop_htoc32(c, 0xfe);
			return end_cmd(sc, cmd, false);
		}
		return reset(sc);
	}
}

// The siop interrupt handler: the chip's DMA and SCSI conditions and the
// SCRIPTS' interrupt codes, each answered by restarting the SCRIPTS where
// they should go on, by completing the command, or by a bus reset.

#include "dev/ic/siopvar.h"

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "dev/ic/siop_script.h"
#include "dev/scsipi/scsiconf.h"

namespace {

// Reads the interrupt cause, maps the chip's DSA register back to the command that was running,
// then works through DMA conditions, SCSI conditions and the SCRIPTS' own code in DSPS, in that
// order. Most branches end in one of three helpers: restart sets the SCRIPTS running from a named
// entry, end_cmd completes the command and resumes the scheduler, and reset pulses the bus. The
// chip shares the command's table, so changed message bytes and counts are synced before the
// SCRIPTS go on. A null command means that DSA named no active one, and branches that need a table
// test for that first.
constexpr uint32_t ENT_SCHED = Ent_siop_script_sched, ENT_MSGIN = Ent_siop_script_msgin,
	ENT_SELECTED = Ent_siop_script_selected, ENT_SEND_MSGOUT = Ent_siop_script_send_msgout,
	ENT_STATUS = Ent_siop_script_status, ENT_EXTMSGDATA = Ent_siop_script_get_extmsgdata;

uint8_t
rd(struct siop_softc *sc, u_int reg)
{
	return bus_space_read_1(sc->sc_c.reg_tag, sc->sc_c.reg_handle, reg);
}

void
wr(struct siop_softc *sc, u_int reg, uint8_t v)
{
	bus_space_write_1(sc->sc_c.reg_tag, sc->sc_c.reg_handle, reg, v);
}

uint32_t
rd4(struct siop_softc *sc, u_int reg)
{
	return bus_space_read_4(sc->sc_c.reg_tag, sc->sc_c.reg_handle, reg);
}

void
wr4(struct siop_softc *sc, u_int reg, uint32_t v)
{
	bus_space_write_4(sc->sc_c.reg_tag, sc->sc_c.reg_handle, reg, v);
}

// Writing DSP sets the SCRIPTS going at once, so table changes must be made and synced before this
// call. The entry is a byte offset from the start of the script. The result 1 is the handler's
// "interrupt claimed", so callers can return this call directly.
int
restart(struct siop_softc *sc, uint32_t entry)
{
	wr4(sc, SIOP_DSP, sc->sc_c.script_busaddr + entry);
	return 1;
}

int
reset(struct siop_softc *sc)
{
	siop_resetbus(&sc->sc_c);
	return 1;
}

// The slots are declared with the common type but hold this driver's siop_lun, hence the cast.
// Nothing is range-checked here: target must be 0 to 15 and lun 0 to 7. An unknown target or LUN
// gives null.
struct siop_lun *
lun_of(struct siop_softc *sc, int target, int lun)
{
	struct siop_common_tgt *t = sc->sc_c.tgt_records[target];
	return t == nullptr ? nullptr : (struct siop_lun *)(void *)t->lun_records[lun];
}

// The command whose table DSA names, or null.
struct siop_cmd *
find_cmd(struct siop_softc *sc, uint32_t dsa, uint32_t *off)
{
	struct siop_cbd_page *p;
	TAILQ_FOREACH(p, &sc->cmds, next) {
		const uint32_t base = (uint32_t)p->map->dm_segs[0].ds_addr;
		if (dsa < base || dsa >= base + PAGE_SIZE)
			continue;
		*off = dsa - base;
		// The division rounds down, so a DSA inside a block still finds its command: base + 700
		// gives 700 / 332 = 2. The twelve blocks take 3984 bytes, so an address behind them in the
		// page gives index 12 and yields null.
		const uint32_t i = (dsa - base) / sizeof(struct siop_xfer);
		return i < SIOP_NCMDPB ? &p->cmds[i] : nullptr;
	}
	return nullptr;
}

void
print_who(struct siop_softc *sc, struct siop_cmd *cmd)
{
	if (cmd != nullptr && cmd->cmd_c.xfer != nullptr)
		scsipi_printaddr(cmd->cmd_c.xfer->xs_owner);
	else
		printf("%s:", device_xname(sc->sc_c.dev));
}

// A message-out answer of MESSAGE REJECT.
void
msg_reject(struct siop_cmd *cmd)
{
	// Fills in only the byte and its count; the caller must sync the table and restart at the
	// message-out entry.
	cmd->cmd_c.table->msg_out[0] = 0x07;
	cmd->cmd_c.table->t_msgout.count = siop_htoc32(cmd->cmd_c.sc, 1);
}

// A command finished with a status: back to the midlayer, the SCRIPTS
// restarted (after its LUN's queue was cleared for a bad status).
int
end_cmd(struct siop_softc *sc, struct siop_cmd *cmd, bool seltimeout)
{
	struct scsipi_xfer *xs = cmd->cmd_c.xfer;
	const int target = xs->xs_owner->periph_tgt, lun = xs->xs_owner->periph_lunno;
	struct siop_common_tgt *t = sc->sc_c.tgt_records[target];
	// The status byte is the low byte of a word in chip order. Callers that had no status from the
	// target put a made-up one in the table first, so it takes the same path.
	xs->xs_status_byte = (uint8_t)siop_ctoh32(&sc->sc_c, cmd->cmd_c.table->status);
	const bool good = xs->xs_status_byte == 0x00;
	if (good)
		restart(sc, ENT_SCHED);
	struct siop_lun *l = lun_of(sc, target, lun);
	// The slot is emptied before the command is given back, so a later reselect with this tag
	// finds null instead of a finished command.
	if (l != nullptr && cmd->cmd_c.tag < SIOP_NTAG)
		l->siop_tag[cmd->cmd_c.tag].active = nullptr;
	// The command is not touched after this call; target, lun and t were fetched beforehand for
	// the steps below.
	siop_scsicmd_end(cmd);
	// A target that never answered is forgotten.
	if (seltimeout && t != nullptr && t->state == TARST_PROBING)
		siop_del_dev(sc, target, lun);
	if (!good)
		restart(sc, ENT_SCHED);
	if (sc->sc_flags & SCF_CHAN_NOSLOT) {
		sc->sc_flags &= ~SCF_CHAN_NOSLOT;
		scsipi_channel_thaw(&sc->sc_c.chan, 1);
	}
	return 1;
}

int
msg_rejected(struct siop_softc *sc, struct siop_cmd *cmd)
{
	struct siop_xfer_table *tab = cmd->cmd_c.table;
	struct siop_common_tgt *t = cmd->cmd_c.target;
	// A leading IDENTIFY (bit 0x80) is skipped to reach the message that was refused. With
	// IDENTIFY followed by an extended message, i is 1: byte 1 is 0x01, byte 2 the length and byte
	// 3 the code.
	int i = (tab->msg_out[0] & 0x80) ? 1 : 0;
	const uint8_t m = tab->msg_out[i];
	const uint8_t code = tab->msg_out[i + 2 < 16 ? i + 2 : 15];
	const int target = cmd->cmd_c.xfer->xs_owner->periph_tgt;
	if (m == 0x07) {
		print_who(sc, cmd);
		printf("our reject message was rejected\n");
		return reset(sc);
	}
	if (m == 0x01 && code == 0x03) {	// WDTR
		// A target that refuses wide transfers may still agree to synchronous ones, so negotiation
		// moves on to SDTR. The message starts at position 0, with no IDENTIFY, since the
		// connection already exists.
		if (t->flags & TARF_SYNC) {
			t->state = TARST_SYNC_NEG;
			siop_sdtr_msg(&cmd->cmd_c, 0, sc->sc_c.min_sync_period, sc->sc_c.max_offset);
			siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
			return restart(sc, ENT_SEND_MSGOUT);
		}
		t->state = TARST_OK;
		siop_update_xfer_mode(&sc->sc_c, target);
		return restart(sc, ENT_SELECTED);
	}
	if (m == 0x01 && code == 0x01) {	// SDTR
		// Zero period and offset mean asynchronous transfers, which need no agreement, so
		// negotiation is over.
		t->period = t->offset = 0;
		t->state = TARST_OK;
		siop_update_xfer_mode(&sc->sc_c, target);
		return restart(sc, ENT_SELECTED);
	}
	if (m == 0x20 || m == 0x21 || m == 0x22) {
		if (siop_handle_qtag_reject(cmd) == -1)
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

} // namespace

int
siop_intr(void *arg)
{
	struct siop_softc *sc = (struct siop_softc *)arg;
	struct siop_common_adapter *c = &sc->sc_c;
	const uint8_t istat = rd(sc, SIOP_ISTAT);
	// With none of the three cause bits set the interrupt belongs to another device on the line,
	// and 0 says so.
	if (!(istat & 0x07))
		return 0;
	siop_stat_intr++;
	if (istat & 0x04) {
		printf("INTRF\n");
		wr(sc, SIOP_ISTAT, 0x04);
	}
	if ((istat & 0x83) == 0x81)
		wr(sc, SIOP_ISTAT, 0);

	const uint32_t dsa = rd4(sc, SIOP_DSA);
	uint32_t off = 0;
	struct siop_cmd *cmd = find_cmd(sc, dsa, &off);
	struct scsipi_xfer *xs = nullptr;
	int target = -1, lun = -1, tag = -1;
	if (cmd != nullptr) {
		siop_table_sync(cmd, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		// A command that is not active must not be completed or have its table used. From here on
		// it counts as no command, and xs stays null with it.
		if (cmd->cmd_c.status != CMDST_ACTIVE) {
			printf("siop_cmd (lun %d) for DSA 0x%x not active (%d)\n",
			    cmd->cmd_c.xfer != nullptr ? cmd->cmd_c.xfer->xs_owner->periph_lunno : -1,
			    off, cmd->cmd_c.status);
			cmd = nullptr;
		} else {
			xs = cmd->cmd_c.xfer;
			target = xs->xs_owner->periph_tgt;
			lun = xs->xs_owner->periph_lunno;
			tag = cmd->cmd_c.tag;
			struct siop_lun *l = lun_of(sc, target, lun);
			if (l != nullptr && tag < SIOP_NTAG && l->siop_tag[tag].active != cmd)
				printf("siop_cmd (lun %d tag %d) not in siop_lun active (%p != %p)\n", lun,
				    tag, (void *)cmd, (void *)l->siop_tag[tag].active);
		}
	}
	bool need_reset = false;
	uint8_t dstat = 0;
	if (istat & 0x01) {
		dstat = rd(sc, SIOP_DSTAT);
		// The bus reset request of siop_ioctl arrives here: it aborts the SCRIPTS, and the reset
		// follows. The FIFO is emptied first unless DSTAT already reports it empty (0x80).
		if (dstat & 0x10) {		// aborted
			if (!(dstat & 0x80))
				siop_clearfifo(c);
			return reset(sc);
		}
		if (dstat & 0x08) {		// single step
			printf("single step dsp 0x%08x dsa 0x08%x\n",
			    rd4(sc, SIOP_DSP) - c->script_busaddr, dsa);
			if ((dstat & ~0x88) || (istat & 0x02))
				return 1;
			wr(sc, SIOP_DCNTL, rd(sc, SIOP_DCNTL) | 0x04);
			return 1;
		}
		// These errors only set need_reset, so that SCSI conditions pending at the same time are
		// still read before the bus is reset.
		if (dstat & 0x63) {
			aprint_error_dev(c->dev, "DMA IRQ:");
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
			printf(", DSP=0x%x DSA=0x%x: ", rd4(sc, SIOP_DSP) - c->script_busaddr, dsa);
			if (cmd != nullptr)
				printf("last msg_in=0x%x status=0x%x\n", cmd->cmd_c.table->msg_in[0],
				    siop_ctoh32(c, cmd->cmd_c.table->status));
			else
				printf("current DSA invalid\n");
			need_reset = true;
		}
	}
	if (istat & 0x02) {
		// DSTAT was read just above; the chip gets a short pause before its second status register
		// is read.
		if (istat & 0x01)
			delay(10);
		// The two-byte read puts SIST0 in the low half and SIST1 in the high half, so bit 0x04 of
		// SIST1 is tested as 0x0400.
		const uint16_t sist = bus_space_read_2(c->reg_tag, c->reg_handle, SIOP_SIST0);
		const uint8_t sstat1 = rd(sc, SIOP_SSTAT1);
		if (sist & 0x0002) {
			siop_handle_reset(sc);
			return 1;
		}
		if (sist & 0x0008) {
			print_who(sc, cmd);
			printf("scsi gross error\n");
			return reset(sc);
		}
		if ((sist & 0x0080) && !need_reset) {
			if (cmd == nullptr) {
				aprint_error_dev(c->dev, "phase mismatch without command\n");
				need_reset = true;
			} else {
				const uint8_t ds = rd(sc, SIOP_DSTAT);
				// The lookup accepts a DSA anywhere in the block, but the SCRIPTS address the
				// table from its start, so the exact value is put back before they go on.
				bus_space_write_4(c->reg_tag, c->reg_handle, SIOP_DSA, cmd->cmd_c.dsa);
				const uint8_t flags = rd(sc, SIOP_SCRATCHA);
				const int phase = sstat1 & 7;
				if (phase == 3 || phase == 7) {
					if (phase == 3)
						siop_stat_intr_shortxfer++;
					else
						siop_stat_intr_xferdisc++;
					// Flag 0x02 tells that a data move was under way, and siop_ma then records
					// what it left. Otherwise bytes still in the FIFO are just dropped.
					if (flags & 0x02)
						siop_ma(&cmd->cmd_c);
					else if (!(ds & 0x80))
						siop_clearfifo(c);
					if (phase == 3)
						return restart(sc, ENT_STATUS);
					// The flag is cleared so that another mismatch in this connection does not
					// account for the same move twice.
					wr(sc, SIOP_SCRATCHA, flags & ~0x02);
					return restart(sc, ENT_MSGIN);
				}
				aprint_error_dev(c->dev, "unexpected phase mismatch %d\n", phase);
				need_reset = true;
			}
		}
		if (sist & 0x0001) {
			print_who(sc, cmd);
			printf("parity error\n");
			return reset(sc);
		}
		if ((sist & 0x0400) && !need_reset) {
			if (cmd != nullptr) {
				// Nobody answered, so there is no status byte. The 0xfe stored instead is not
				// zero, which makes end_cmd finish the command before it restarts the scheduler.
				cmd->cmd_c.status = CMDST_DONE;
				xs->xs_result = XS_R_NOTARGET;
				cmd->cmd_c.table->status = siop_htoc32(c, 0xfe);
				return end_cmd(sc, cmd, true);
			}
			aprint_error_dev(c->dev, "selection timeout without command\n");
			need_reset = true;
		}
		if (sist & 0x0004) {
			if (cmd != nullptr) {
				// The target left without giving a status; CHECK CONDITION is filled in so that
				// the usual handling of that status takes over.
				cmd->cmd_c.table->status = siop_htoc32(c, SCSI_CHECK);
				return end_cmd(sc, cmd, false);
			}
			aprint_error_dev(c->dev, "unexpected disconnect without command\n");
			return reset(sc);
		}
		if (!(sist & 0x1000) && !need_reset) {
			aprint_error_dev(c->dev,
			    "unhandled scsi interrupt, sist=0x%x sstat1=0x%x DSA=0x%x DSP=0x%x\n", sist,
			    sstat1, dsa, rd4(sc, SIOP_DSP) - c->script_busaddr);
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
			// With no SCRIPTS interrupt alongside, nothing below would restart the chip. DSP is
			// therefore moved back 8 bytes, one two-word instruction, to run the interrupted one
			// again.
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
	// Codes with bit 0x80 clear, such as 0xff00 to 0xff05, concern a running command. This check
	// is what lets their cases use cmd and tab directly.
	if (!(code & 0x80)) {
		if (cmd == nullptr) {
			aprint_error_dev(c->dev, "script interrupt (0x%x) with invalid DSA !!!\n", code);
			return reset(sc);
		}
	}
	struct siop_xfer_table *tab = cmd != nullptr ? cmd->cmd_c.table : nullptr;
	switch (code) {
	case 0xff05:
		siop_stat_intr_saveoffset++;
		// Kept for a command that ends without moving more data; the 0xff00 case falls back on it.
		cmd->saved_offset = rd(sc, SIOP_SCRATCHA + 1);
		return restart(sc, ENT_SCHED);
	case 0xff02: {
		// The length includes the code byte in msg_in[2], so one less is still to come: an SDTR of
		// length 3 leaves 2. Data starts at msg_in[3], so 13 bytes fill the 16-byte field.
		const int len = tab->msg_in[1];
		if (len > 14)
			aprint_error_dev(c->dev, "extended message too big (%d)\n", len);
		// What fits in the message-in bytes, and at least one byte (a
		// move of none is an illegal instruction).
		tab->t_extmsgdata.count = siop_htoc32(c, (uint32_t)(len > 14 ? 13 : len < 2 ? 1 : len - 1));
		siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		return restart(sc, ENT_EXTMSGDATA);
	}
	case 0xff01: {
		const uint8_t msg = rd(sc, SIOP_SFBR);
		if (msg == 0x07)
			return msg_rejected(sc, cmd);
		if (msg == 0x23) {		// IGNORE WIDE RESIDUE: its count next
			tab->t_extmsgdata.count = siop_htoc32(c, 1);
			siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
			return restart(sc, ENT_EXTMSGDATA);
		}
		scsipi_printaddr(xs->xs_owner);
		printf("unhandled message 0x%x\n", tab->msg_in[0]);
		msg_reject(cmd);
		siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		return restart(sc, ENT_SEND_MSGOUT);
	}
	case 0xff03: {
		int r;
		// Extended messages and IGNORE WIDE RESIDUE fetch their remaining bytes through the same
		// entry, so the first byte tells them apart.
		if (tab->msg_in[0] == 0x23) {
			if (tab->msg_in[3] != 1)
				printf("MSG_IGN_WIDE_RESIDUE: bad len %d\n", tab->msg_in[3]);
			r = siop_iwr(&cmd->cmd_c);
			if (r == SIOP_NEG_MSGOUT) {
				siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
				return restart(sc, ENT_SEND_MSGOUT);
			}
			if (r == SIOP_NEG_ACK)
				return restart(sc, ENT_SELECTED);
			panic("invalid retval from siop_iwr()");
		}
		if (tab->msg_in[2] == 0x03)
			r = siop_wdtr_neg(&cmd->cmd_c);
		else if (tab->msg_in[2] == 0x01)
			r = siop_sdtr_neg(&cmd->cmd_c);
		else {
			msg_reject(cmd);
			siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
			return restart(sc, ENT_SEND_MSGOUT);
		}
		siop_update_scntl3(sc, cmd->cmd_c.target);
		if (r == SIOP_NEG_MSGOUT) {
			siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
			return restart(sc, ENT_SEND_MSGOUT);
		}
		if (r == SIOP_NEG_ACK)
			return restart(sc, ENT_SELECTED);
		panic("invalid retval from siop_wdtr_neg()");
	}
	case 0xff04:
		siop_stat_intr_sdp++;
		siop_sdp(&cmd->cmd_c, rd(sc, SIOP_SCRATCHA + 1));
		// siop_sdp brought the remaining entries to the front of the table, so an offset kept from
		// before no longer matches it.
		cmd->saved_offset = -1;
		siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		return restart(sc, ENT_SCHED);
	case 0xff00: {
		if (cmd == nullptr || xs == nullptr) {
			printf("%s: done without command, DSA=0x%lx\n", device_xname(c->dev),
			    (unsigned long)dsa);
			return restart(sc, ENT_SCHED);
		}
		siop_stat_intr_done++;
		int offset = rd(sc, SIOP_SCRATCHA + 1);
		// Zero can mean that nothing moved since a disconnect. If 0xff05 kept 3 at that time, 3 is
		// used and entries 0 to 2 count as moved; a kept -1 becomes 0.
		if (offset == 0)
			offset = cmd->saved_offset < 0 ? 0 : cmd->saved_offset;
		siop_update_resid(&cmd->cmd_c, offset);
		cmd->cmd_c.status = CMDST_DONE;
		return end_cmd(sc, cmd, false);
	}
	case 0xff80:
		aprint_error_dev(c->dev, "reselect with invalid target\n");
		return reset(sc);
	case 0xff81: {
		siop_stat_intr_lunresel++;
		// Target, LUN and tag come from three bytes of SCRATCHA. The mask keeps the target within
		// tgt_records; LUN and tag are checked against 8 and SIOP_NTAG before they index anything.
		const int t = rd(sc, SIOP_SCRATCHA) & 0x0f, l = rd(sc, SIOP_SCRATCHA + 1),
			  g = rd(sc, SIOP_SCRATCHA + 2);
		struct siop_common_tgt *tr = c->tgt_records[t];
		if (tr == nullptr) {
			printf("%s: reselect with invalid target %d\n", device_xname(c->dev), t);
			return reset(sc);
		}
		struct siop_lun *lr = l < 8 ? lun_of(sc, t, l) : nullptr;
		if (lr == nullptr) {
			printf("%s: target %d reselect with invalid lun %d\n", device_xname(c->dev), t, l);
			return reset(sc);
		}
		struct siop_cmd *rc = g < SIOP_NTAG ? lr->siop_tag[g].active : nullptr;
		if (rc == nullptr) {
			printf("%s: target %d lun %d tag %d reselect without command\n",
			    device_xname(c->dev), t, l, g);
			return reset(sc);
		}
		siop_table_sync(rc, BUS_DMASYNC_PREWRITE);
		// The SCRIPTS go on in the command's own block, not in the main script, so restart does
		// not fit. The common table takes 232 bytes, so 272 is 40 bytes, or word 10, into the DSA
		// loader in resel.
		wr4(sc, SIOP_DSP, rc->cmd_c.dsa + 272);
		return 1;
	}
	case 0xff82:
		printf("%s: reselect with invalid tag\n", device_xname(c->dev));
		return reset(sc);
	case 0xff83:
		printf("reselect failed\n");
		return restart(sc, ENT_SCHED);
	default:
		if (code == 0xffff)
			printf("error, DSP=0x%x\n", rd4(sc, SIOP_DSP) - c->script_busaddr);
		else
			printf("unknown irqcode %x\n", code);
		// xs is set only while cmd is, so this one test covers both.
		if (xs != nullptr) {
			xs->xs_result = XS_R_NOTARGET;
			cmd->cmd_c.table->status = siop_htoc32(c, 0xfe);
			return end_cmd(sc, cmd, false);
		}
		return reset(sc);
	}
}

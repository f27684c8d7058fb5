// The AIC-6360 SCSI core: chip detection and reset, the adapter interface,
// the queue of eight command records scheduled onto the bus, and the
// initiator's phase machine run from the interrupt, with every byte moved
// by programmed I/O through the chip's FIFO. Transfers stay asynchronous
// and narrow: the driver neither offers nor accepts negotiation.

#include "dev/ic/aic6360var.h"

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "kern/kern_physio.h"
#include "dev/ic/aic6360reg.h"
#include "dev/scsipi/scsiconf.h"

// Commands enter through aic_scsipi_request, take a record from free_list and wait on ready_list
// until aic_sched selects their target. aicintr then drives the one connected record, sc_nexus,
// through the bus phases until the bus goes free. Records whose target disconnected wait on
// nexus_list for reselection. aic_done hands the record back and reports the result, or first
// sends it round again through aic_sense. sc_state decides which events are acceptable, and the
// live pointers (sc_dp, sc_dleft, sc_cp, sc_cleft) run ahead of the saved ones in the record.
int aic_debug = 0;

namespace {

enum : int {
	AIC_SHOWCMDS = 0x04, AIC_SHOWMISC = 0x08, AIC_SHOWTRACE = 0x10, AIC_SHOWSTART = 0x20,
	AIC_DOBREAK = 0x40,
};

// SCSI message bytes. The LUN is ORed into MSG_IDENTIFY, so LUN 3 goes out as 0xc3; bit 7 marks an
// IDENTIFY and bit 6 lets the target disconnect.
enum : uint8_t {
	MSG_CMDCOMPLETE = 0x00, MSG_EXTENDED = 0x01, MSG_SAVEDATAPOINTER = 0x02,
	MSG_RESTOREPOINTERS = 0x03, MSG_DISCONNECT = 0x04, MSG_INITIATOR_DET_ERR = 0x05,
	MSG_ABORT = 0x06, MSG_MESSAGE_REJECT = 0x07, MSG_NOOP = 0x08, MSG_PARITY_ERROR = 0x09,
	MSG_BUS_DEV_RESET = 0x0c, MSG_IDENTIFY = 0xc0,
};

constexpr int AIC_SENSE_LEN = 32;
// In milliseconds, like xs_time_ms, because aic_abort stores it in the same timeout field: an
// abort gets two seconds.
constexpr int AIC_ABORT_TIMEOUT = 2000;
// A card pulled out reads all ones: no wait on a bus signal may outlast it.
constexpr int AIC_SPIN = 100000;

inline uint8_t
rd(struct aic_softc *sc, uint8_t r)
{
	return bus_space_read_1(sc->sc_iot, sc->sc_ioh, r);
}

inline void
wr(struct aic_softc *sc, uint8_t r, uint8_t v)
{
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, r, v);
}

// Called after a protocol error has been printed. It does nothing unless AIC_DOBREAK is set in
// aic_debug, which turns such errors into a panic.
void
aic_break(void)
{
	if (aic_debug & AIC_DOBREAK)
		panic("should call debugger here (aic6360.c)");
}

// Milliseconds to clock ticks. Long times are divided first so that ms * hz cannot overflow an
// int, at the price of the odd milliseconds: with hz at 100, 2000 ms gives 200 ticks and 150500 ms
// gives 15000.
int
ticks_of(int ms)
{
	return ms > 131071 ? (ms / 1000) * hz : ms * hz / 1000;
}

void aic_sched(struct aic_softc *);
void aic_done(struct aic_softc *, struct aic_acb *);

// Waits until the SCSISIG acknowledge drops; false when it never does.
bool
aic_wait_ack_drop(struct aic_softc *sc)
{
	for (int n = 0; n < AIC_SPIN; n++)
		if (!(rd(sc, AIC_SCSISIG) & AIC_ACKI))
			return true;
	return false;
}

// A request, or the end of the phase (false).
bool
aic_wait_req(struct aic_softc *sc)
{
	for (int n = 0; n < AIC_SPIN; n++) {
		const uint8_t s = rd(sc, AIC_SSTAT1);
		// Tested before the request bit, so that a request belonging to the next phase is not
		// taken for one of this phase.
		if (s & (AIC_PHASECHG | AIC_BUSFREE))
			return false;
		if (s & AIC_REQINIT)
			return true;
	}
	// A wait that runs out looks the same to callers as the end of the phase.
	return false;
}

// Puts the chip into a quiet state: sequencer off, interrupt sources masked, latched status
// cleared by writing ones, FIFOs reset. It touches no command records and leaves interrupts
// disabled; aic_init enables them when it has finished. The chip's own id goes in the high half of
// SELID, so id 7 is written as 0x70.
void
aic_reset(struct aic_softc *sc)
{
	wr(sc, AIC_SSTAT3, 0);
	wr(sc, AIC_TEST, 0);
	wr(sc, AIC_SXFRCTL0, AIC_CHEN | AIC_CLRSTCNT | AIC_CLRCH);
	wr(sc, AIC_DMACNTRL0, AIC_RSTFIFO);
	wr(sc, AIC_DMACNTRL1, 0);
	wr(sc, AIC_SCSISEQ, 0);
	wr(sc, AIC_SXFRCTL1, 0);
	wr(sc, AIC_SIMODE0, 0);
	wr(sc, AIC_SSTAT0, 0x7f);
	wr(sc, AIC_SIMODE1, 0);
	wr(sc, AIC_SSTAT1, 0xef);
	wr(sc, AIC_SCSIRATE, 0);
	wr(sc, AIC_SSTAT4, 7);
	wr(sc, AIC_SELID, (uint8_t)(sc->sc_initiator << 4));
	wr(sc, AIC_BRSTCNTRL, 0xf1);
}

// Adds a message to the pending set that aic_msgout will send. ATN is raised only for the first
// one, as it stays up while others join. sc_phase is written along with it so that the phase bits
// in SCSISIG are kept.
void
aic_sched_msgout(struct aic_softc *sc, uint8_t m)
{
	if (sc->sc_msgpriq == 0)
		wr(sc, AIC_SCSISIG, (uint8_t)(sc->sc_phase | AIC_ATNO));
	sc->sc_msgpriq |= m;
}

// Only starts the selection; aicintr learns how it ended. Callers must have put the record in
// sc_nexus already. Reselection stays enabled, so a target may win the bus first, a case aicintr
// handles by requeuing the record. With initiator 7 and target 3, SELID becomes 0x73.
void
aic_select(struct aic_softc *sc, struct aic_acb *acb)
{
	const int target = acb->xs->xs_owner->periph_tgt;
	wr(sc, AIC_SELID, (uint8_t)(sc->sc_initiator << 4 | target));
	wr(sc, AIC_SXFRCTL1, AIC_ENSTIMER);
	wr(sc, AIC_SIMODE0, AIC_SELDI | AIC_SELDO);
	wr(sc, AIC_SIMODE1, AIC_SCSIRSTI | AIC_SELTO);
	wr(sc, AIC_SCSISEQ, AIC_ENRESELI | AIC_ENSELO | AIC_ENAUTOATNO);
	sc->sc_state = AIC_SELECTING;
}

// Starts the first ready command whose LUN is free. The bus must be idle and sc_nexus unused,
// since the chosen record takes its place.
void
aic_sched(struct aic_softc *sc)
{
	wr(sc, AIC_SSTAT1, AIC_SELTO | AIC_BUSFREE | AIC_SCSIPERR);
	struct aic_acb *acb;
	TAILQ_FOREACH(acb, &sc->ready_list, chain) {
		struct scsipi_periph *periph = acb->xs->xs_owner;
		// One command per LUN at a time: LUN 2 is bit 0x0004 of lubusy. A blocked record keeps its
		// place while later ones for other LUNs may pass it.
		if (sc->sc_tinfo[periph->periph_tgt].lubusy & (1 << periph->periph_lunno))
			continue;
		TAILQ_REMOVE(&sc->ready_list, acb, chain);
		sc->sc_nexus = acb;
		aic_select(sc, acb);
		return;
	}
	// Nothing can start, so the chip just listens for a reselection or a bus reset.
	wr(sc, AIC_SIMODE0, AIC_SELDI);
	wr(sc, AIC_SIMODE1, AIC_SCSIRSTI);
	wr(sc, AIC_SCSISEQ, AIC_ENRESELI);
}

// Off whichever list holds it: the disconnected or the ready one.
void
aic_dequeue(struct aic_softc *sc, struct aic_acb *acb)
{
	// Each list is searched before removal, because TAILQ_REMOVE on a list that does not hold the
	// record would damage it. A record on neither list is left alone.
	struct aic_acb *a;
	TAILQ_FOREACH(a, &sc->nexus_list, chain) {
		if (a == acb) {
			TAILQ_REMOVE(&sc->nexus_list, acb, chain);
			return;
		}
	}
	TAILQ_FOREACH(a, &sc->ready_list, chain) {
		if (a == acb) {
			TAILQ_REMOVE(&sc->ready_list, acb, chain);
			return;
		}
	}
}

// Reuses the record of a failed command to fetch its sense data, so no free record is needed. The
// command built here is REQUEST SENSE (0x03) with the LUN in the top three bits of byte 1: LUN 2
// gives 0x40. ACB_SENSE makes aic_done finish with XS_R_HAVE_SENSE the next time round.
void
aic_sense(struct aic_softc *sc, struct aic_acb *acb)
{
	struct scsipi_xfer *xs = acb->xs;
	struct scsipi_periph *periph = xs->xs_owner;
	struct aic_tinfo *ti = &sc->sc_tinfo[periph->periph_tgt];
	memset(acb->scsipi_cmd, 0, sizeof(acb->scsipi_cmd));
	acb->scsipi_cmd[0] = 0x03;
	acb->scsipi_cmd[1] = (uint8_t)(periph->periph_lunno << 5);
	acb->scsipi_cmd[4] = AIC_SENSE_LEN;
	acb->scsipi_cmd_length = 6;
	acb->data_addr = xs->xs_sensebuf;
	acb->data_length = AIC_SENSE_LEN;
	acb->target_stat = 0;
	acb->flags |= ACB_SENSE;
	ti->senses++;
	// The LUN must be released, or aic_sched would skip this record because of its own busy bit.
	ti->lubusy &= (uint16_t)~(1 << periph->periph_lunno);
	// A record that is still the nexus is on no list, so it is selected again directly.
	if (acb == sc->sc_nexus) {
		aic_select(sc, acb);
		return;
	}
	aic_dequeue(sc, acb);
	// At the head, because another command to the same LUN could wipe the sense data first.
	TAILQ_INSERT_HEAD(&sc->ready_list, acb, chain);
	if (sc->sc_state == AIC_IDLE)
		aic_sched(sc);
}

// Ends a command, whether it is the nexus, disconnected or still on the ready list. A command that
// came back with check condition does not end here but goes on to aic_sense.
void
aic_done(struct aic_softc *sc, struct aic_acb *acb)
{
	struct scsipi_xfer *xs = acb->xs;
	struct scsipi_periph *periph = xs->xs_owner;
	struct aic_tinfo *ti = &sc->sc_tinfo[periph->periph_tgt];

	if (!(xs->xs_ctl & XS_CTL_POLLED))
		callout_stop(&xs->xs_timer);
	// Only a result nobody has set yet is worked out here. A timeout or a missing target recorded
	// earlier is kept, and it also keeps the command from going to aic_sense.
	if (xs->xs_result == XS_R_OK) {
		if (acb->flags & ACB_ABORT) {
			xs->xs_result = XS_R_DRVFAIL;
		} else if (acb->flags & ACB_SENSE) {
			xs->xs_result = XS_R_HAVE_SENSE;
		} else if (acb->target_stat == 0x02) {
			// Saved before aic_sense replaces data_length with the 32 bytes of the sense buffer.
			// Status 0x02 is check condition.
			xs->xs_leftover = acb->data_length;
			xs->xs_status_byte = acb->target_stat;
			aic_sense(sc, acb);
			return;
		} else {
			xs->xs_leftover = acb->data_length;
			xs->xs_status_byte = acb->target_stat;
		}
	}
	if (aic_debug & AIC_SHOWCMDS)
		printf("%s: done result %d resid %d\n", device_xname(sc->sc_dev), xs->xs_result,
		    xs->xs_leftover);
	ti->lubusy &= (uint16_t)~(1 << periph->periph_lunno);
	// Freeing the nexus frees the bus, so the next command is started from here. Any other record
	// only has to leave its list.
	if (acb == sc->sc_nexus) {
		sc->sc_nexus = nullptr;
		// A re-initialisation ends every command before it idles.
		if (sc->sc_state != AIC_CLEANING) {
			sc->sc_state = AIC_IDLE;
			aic_sched(sc);
		}
	} else {
		aic_dequeue(sc, acb);
	}
	const int s = splbio();
	acb->flags = 0;
	TAILQ_INSERT_HEAD(&sc->free_list, acb, chain);
	splx(s);
	// scsipi_done comes last, when the record is back on free_list, so that a request issued from
	// it can find one.
	ti->cmds++;
	scsipi_done(xs);
}

// Sends the pending messages one after another, keeping ATN up until the last byte of the last
// one. It may be left in the middle of a message when the target changes phase and picks up there
// if the next phase is message out again.
void
aic_msgout(struct aic_softc *sc)
{
	wr(sc, AIC_DMACNTRL0, AIC_RSTFIFO);
	wr(sc, AIC_SXFRCTL0, AIC_CHEN | AIC_SPIOEN);
	bool cont = false;
	if (sc->sc_prevphase == AIC_PH_MSGOUT) {
		// The target stayed in message out. Either a message was cut short and goes on, or all was
		// sent and the target wants it again, in which case everything in sc_msgoutq is queued
		// once more.
		if (sc->sc_omp != sc->sc_omess + sc->sc_omlen) {
			cont = true;
		} else {
			printf("%s: retransmitting\n", device_xname(sc->sc_dev));
			sc->sc_msgpriq |= sc->sc_msgoutq;
			wr(sc, AIC_SCSISIG, AIC_PH_MSGOUT | AIC_ATNO);
		}
	}
	if (!cont) {
		sc->sc_msgoutq = 0;
		sc->sc_lastmsg = 0;
	}
	for (;;) {
		if (!cont) {
			if (sc->sc_msgpriq == 0)
				break;
			// x & -x isolates the lowest set bit: from 0x06 it picks 0x02 and leaves 0x04 for the
			// next pass, so a message's bit value sets its turn.
			sc->sc_currmsg = (uint8_t)(sc->sc_msgpriq & -sc->sc_msgpriq);
			sc->sc_msgpriq &= (uint8_t)~sc->sc_currmsg;
			sc->sc_msgoutq |= sc->sc_currmsg;
			uint8_t b;
			switch (sc->sc_currmsg) {
			case SEND_DEV_RESET:
				// Marks the bus free that should follow as expected, so that aicintr ends the
				// command instead of reporting a disconnect. SEND_ABORT does the same.
				sc->sc_flags |= AIC_ABORTING;
				b = MSG_BUS_DEV_RESET;
				break;
			case SEND_PARITY_ERROR: b = MSG_PARITY_ERROR; break;
			case SEND_INIT_DET_ERR: b = MSG_INITIATOR_DET_ERR; break;
			case SEND_REJECT: b = MSG_MESSAGE_REJECT; break;
			case SEND_IDENTIFY:
				// After a bad reselection there is no nexus to take a LUN from, so a NOOP goes out
				// instead.
				b = sc->sc_nexus != nullptr ?
				    (uint8_t)(MSG_IDENTIFY | sc->sc_nexus->xs->xs_owner->periph_lunno) :
				    (uint8_t)MSG_NOOP;
				break;
			case SEND_ABORT:
				sc->sc_flags |= AIC_ABORTING;
				b = MSG_ABORT;
				break;
			default:
				printf("%s: unexpected MESSAGE OUT; sending NOOP\n",
				    device_xname(sc->sc_dev));
				aic_break();
				b = MSG_NOOP;
				break;
			}
			sc->sc_omess[0] = b;
			sc->sc_omlen = 1;
			sc->sc_omp = sc->sc_omess;
		}
		cont = false;
		while (sc->sc_omp < sc->sc_omess + sc->sc_omlen) {
			if (!aic_wait_req(sc) ||
			    (rd(sc, AIC_SCSISIG) & AIC_PH_MASK) != AIC_PH_MSGOUT) {
				if (sc->sc_msgpriq == 0)
					wr(sc, AIC_SSTAT1, AIC_ATNTARG);
				goto out;
			}
			// ATN has to fall before the final byte is acknowledged, otherwise the target would
			// ask for yet another message.
			if (sc->sc_msgpriq == 0 && sc->sc_omp == sc->sc_omess + sc->sc_omlen - 1)
				wr(sc, AIC_SSTAT1, AIC_ATNTARG);
			wr(sc, AIC_SCSIDAT, *sc->sc_omp++);
			if (!aic_wait_ack_drop(sc))
				goto out;
		}
		// Recorded only when the whole message has gone out; aic_connected_msg uses it to resend
		// after a parity error and to judge a reject.
		sc->sc_lastmsg = sc->sc_currmsg;
	}
out:
	wr(sc, AIC_SXFRCTL0, AIC_CHEN);
}

// Tells from the bytes so far whether a message is whole. An extended one gives its remaining
// length in byte 1: 01 03 needs five bytes. Codes 0x20 to 0x2f take two bytes and the rest one.
// The len >= 2 test keeps m[1] from being read before it has arrived.
bool
aic_msg_complete(const uint8_t *m, int len)
{
	const uint8_t b = m[0];
	if (b == MSG_EXTENDED)
		return len >= 2 && len == m[1] + 2;
	if (b >= 0x20 && b <= 0x2f)
		return len == 2;
	return true;
}

// Finds the disconnected record that a reselecting target wants to resume. The error exits leave
// sc_state at AIC_RESELECTED, so the bus free that follows simply returns the driver to idle and
// no command is ended.
void
aic_reselected(struct aic_softc *sc)
{
	if (!(sc->sc_imess[0] & 0x80)) {
		printf("%s: reselect without IDENTIFY; sending DEVICE RESET\n",
		    device_xname(sc->sc_dev));
		aic_break();
		aic_sched_msgout(sc, SEND_DEV_RESET);
		return;
	}
	// The bus carries both ids during reselection. With our id 7 and target 3 it reads 0x88;
	// removing our bit leaves 0x08, and ffs - 1 gives 3. Anything but exactly one remaining bit
	// names no target.
	const uint8_t selid = (uint8_t)(sc->sc_selid & ~(1 << sc->sc_initiator));
	if (selid == 0 || (selid & (selid - 1)) != 0) {
		printf("%s: reselect with invalid selid %02x; sending DEVICE RESET\n",
		    device_xname(sc->sc_dev), selid);
		aic_break();
		aic_sched_msgout(sc, SEND_DEV_RESET);
		return;
	}
	const int target = __builtin_ffs(selid) - 1, lun = sc->sc_imess[0] & 7;
	struct aic_acb *acb;
	TAILQ_FOREACH(acb, &sc->nexus_list, chain) {
		struct scsipi_periph *p = acb->xs->xs_owner;
		if (p->periph_tgt == target && p->periph_lunno == lun)
			break;
	}
	if (acb == nullptr) {
		printf("%s: reselect from target %d lun %d with no nexus; sending ABORT\n",
		    device_xname(sc->sc_dev), target, lun);
		aic_break();
		aic_sched_msgout(sc, SEND_ABORT);
		return;
	}
	TAILQ_REMOVE(&sc->nexus_list, acb, chain);
	sc->sc_nexus = acb;
	acb->flags |= ACB_NEXUS;
	sc->sc_tinfo[target].lubusy |= (uint16_t)(1 << lun);
	// Resumes from the pointers saved in the record when the target last let go.
	sc->sc_dp = acb->data_addr;
	sc->sc_dleft = acb->data_length;
	sc->sc_cp = acb->scsipi_cmd;
	sc->sc_cleft = acb->scsipi_cmd_length;
	if (acb->flags & ACB_RESET)
		aic_sched_msgout(sc, SEND_DEV_RESET);
	else if (acb->flags & ACB_ABORT)
		aic_sched_msgout(sc, SEND_ABORT);
	sc->sc_state = AIC_CONNECTED;
}

// Handles a complete message from the connected target. Command complete and disconnect only
// change sc_state here; the record itself is dealt with when aicintr sees the bus go free.
void
aic_connected_msg(struct aic_softc *sc)
{
	struct aic_acb *acb = sc->sc_nexus;
	struct aic_tinfo *ti = &sc->sc_tinfo[acb->xs->xs_owner->periph_tgt];
	switch (sc->sc_imess[0]) {
	case MSG_CMDCOMPLETE:
		// What is still untransferred becomes the leftover count that aic_done reports.
		acb->data_length = sc->sc_dleft;
		sc->sc_state = AIC_CMDCOMPLETE;
		break;
	case MSG_EXTENDED:
		printf("%s: unrecognized MESSAGE EXTENDED; sending REJECT\n",
		    device_xname(sc->sc_dev));
		aic_break();
		aic_sched_msgout(sc, SEND_REJECT);
		break;
	case MSG_SAVEDATAPOINTER:
		acb->data_addr = sc->sc_dp;
		acb->data_length = sc->sc_dleft;
		break;
	case MSG_RESTOREPOINTERS:
		// Goes back to the last saved data position, while the command restarts from its first
		// byte.
		sc->sc_dp = acb->data_addr;
		sc->sc_dleft = acb->data_length;
		sc->sc_cp = acb->scsipi_cmd;
		sc->sc_cleft = acb->scsipi_cmd_length;
		break;
	case MSG_DISCONNECT:
		ti->dconns++;
		sc->sc_state = AIC_DISCONNECT;
		break;
	case MSG_MESSAGE_REJECT:
		// A target that refuses to hear of the error cannot recover from it, so the command is
		// aborted.
		if (sc->sc_lastmsg == SEND_INIT_DET_ERR)
			aic_sched_msgout(sc, SEND_ABORT);
		break;
	case MSG_NOOP:
		break;
	case MSG_PARITY_ERROR:
		aic_sched_msgout(sc, sc->sc_lastmsg);
		break;
	default:
		printf("%s: unrecognized MESSAGE; sending REJECT\n", device_xname(sc->sc_dev));
		aic_break();
		aic_sched_msgout(sc, SEND_REJECT);
		break;
	}
}

// Acknowledges the byte on the bus.
bool
aic_ack(struct aic_softc *sc)
{
	// With SPIOEN on, the read of SCSIDAT acknowledges the byte; the value is not needed because
	// aic_msgin has already taken it from SCSIBUS.
	wr(sc, AIC_SXFRCTL0, AIC_CHEN | AIC_SPIOEN);
	(void)rd(sc, AIC_SCSIDAT);
	wr(sc, AIC_SXFRCTL0, AIC_CHEN);
	return aic_wait_ack_drop(sc);
}

void
aic_msgin(struct aic_softc *sc)
{
	// A fresh message phase starts with an empty buffer; one that continues keeps the bytes
	// received so far.
	if (sc->sc_prevphase != AIC_PH_MSGIN) {
		sc->sc_flags &= ~AIC_DROP_MSGIN;
		sc->sc_imlen = 0;
	}
	for (;;) {
		if (!aic_wait_req(sc) || (rd(sc, AIC_SCSISIG) & AIC_PH_MASK) != AIC_PH_MSGIN)
			return;
		if (rd(sc, AIC_SSTAT1) & AIC_SCSIPERR) {
			// The rest of the phase is still acknowledged but no longer stored, and the target is
			// told to send the message again.
			sc->sc_flags |= AIC_DROP_MSGIN;
			aic_sched_msgout(sc, SEND_PARITY_ERROR);
			wr(sc, AIC_SSTAT1, AIC_SCSIPERR);
		}
		bool complete = false;
		if (!(sc->sc_flags & AIC_DROP_MSGIN)) {
			// Keeps a long message from running past sc_imess; it is rejected and its remaining
			// bytes are dropped.
			if (sc->sc_imlen >= AIC_MAX_MSG_LEN) {
				sc->sc_flags |= AIC_DROP_MSGIN;
				aic_sched_msgout(sc, SEND_REJECT);
			} else {
				// SCSIBUS shows the byte without acknowledging it, which is left to aic_ack below.
				sc->sc_imess[sc->sc_imlen++] = rd(sc, AIC_SCSIBUS);
				complete = aic_msg_complete(sc->sc_imess, sc->sc_imlen);
			}
		}
		// Handled before its last byte is acknowledged, so that a
		// reply's ATN is up while the target still listens.
		if (complete) {
			if (aic_debug & AIC_SHOWMISC)
				printf("%s: msgin %02x len %d\n", device_xname(sc->sc_dev),
				    sc->sc_imess[0], sc->sc_imlen);
			switch (sc->sc_state) {
			case AIC_RESELECTED:
				aic_reselected(sc);
				break;
			case AIC_CONNECTED:
				aic_connected_msg(sc);
				break;
			default:
				printf("%s: unexpected MESSAGE IN; sending DEVICE RESET\n",
				    device_xname(sc->sc_dev));
				aic_break();
				aic_sched_msgout(sc, SEND_DEV_RESET);
				break;
			}
			// Several messages may arrive in one phase, and each must begin at sc_imess[0].
			sc->sc_imlen = 0;
		}
		if (!aic_ack(sc))
			return;
	}
}

// Bytes to the bus from p through the FIFO; the count that left the chip.
int
aic_dataout_pio(struct aic_softc *sc, uint8_t *p, int n)
{
	int out = 0;
	uint8_t ds = 0;
	wr(sc, AIC_DMACNTRL0, AIC_RSTFIFO | AIC_WRITE);
	wr(sc, AIC_DMACNTRL0, AIC_ENDMA | AIC_DWORDPIO | AIC_WRITE);
	wr(sc, AIC_SXFRCTL0, AIC_SCSIEN | AIC_DMAEN | AIC_CHEN);
	// The request interrupt is off while the chip answers requests from the FIFO by itself; it is
	// turned on again at the end.
	wr(sc, AIC_SIMODE1, AIC_SCSIRSTI | AIC_BUSFREE | AIC_SCSIPERR | AIC_PHASECHG);
	// n counts down to 0 in the loop, so the case of having had nothing to send is noted first.
	const bool none = n == 0;
	while (n > 0) {
		int spin = 0;
		for (; spin < AIC_SPIN; spin++) {
			ds = rd(sc, AIC_DMASTAT);
			// Waiting for an empty FIFO guarantees room for a whole block without checking again
			// inside the copy loops.
			if (ds & (AIC_DFIFOEMP | AIC_INTSTAT))
				break;
		}
		if (spin == AIC_SPIN || (ds & AIC_INTSTAT))
			goto phasechange;
		if (n >= AIC_FIFO_SIZE) {
			for (int i = 0; i < AIC_FIFO_SIZE / 2; i++, p += 2)
				bus_space_write_2(sc->sc_iot, sc->sc_ioh, AIC_DMADATA,
				    (uint16_t)(p[0] | p[1] << 8));
			n -= AIC_FIFO_SIZE;
			out += AIC_FIFO_SIZE;
			continue;
		}
		const int xfer = n;
		// For 13 bytes this writes six words, then the last byte in 8-bit mode. Fewer than 8 bytes
		// go entirely in 8-bit mode.
		if (xfer >= 8) {
			for (int i = 0; i < xfer / 2; i++, p += 2)
				bus_space_write_2(sc->sc_iot, sc->sc_ioh, AIC_DMADATA,
				    (uint16_t)(p[0] | p[1] << 8));
			if (xfer & 1) {
				wr(sc, AIC_DMACNTRL0, AIC_ENDMA | AIC_B8MODE | AIC_WRITE);
				wr(sc, AIC_DMADATA, *p++);
				wr(sc, AIC_DMACNTRL0, AIC_ENDMA | AIC_DWORDPIO | AIC_WRITE);
			}
		} else {
			wr(sc, AIC_DMACNTRL0, AIC_ENDMA | AIC_B8MODE | AIC_WRITE);
			for (int i = 0; i < xfer; i++)
				wr(sc, AIC_DMADATA, *p++);
			wr(sc, AIC_DMACNTRL0, AIC_ENDMA | AIC_DWORDPIO | AIC_WRITE);
		}
		n = 0;
		out += xfer;
	}
	if (none) {
		// The target wants more than the command has: pad until it
		// moves on.
		wr(sc, AIC_SXFRCTL1, AIC_BITBUCKET);
		for (int spin = 0; spin < AIC_SPIN; spin++)
			if ((ds = rd(sc, AIC_DMASTAT)) & AIC_INTSTAT)
				break;
		wr(sc, AIC_SXFRCTL1, 0);
		printf("%s: extra data\n", device_xname(sc->sc_dev));
	} else {
		// The data has reached the FIFO but not yet the bus. Both the FIFO and the SCSI side must
		// run empty before the transfer is switched off, or the tail would be lost.
		for (int spin = 0; spin < AIC_SPIN; spin++) {
			ds = rd(sc, AIC_DMASTAT);
			if (ds & AIC_INTSTAT)
				break;
			if ((ds & AIC_DFIFOEMP) && (rd(sc, AIC_SSTAT2) & AIC_SEMPTY))
				break;
		}
	}
phasechange:
	if (ds & AIC_INTSTAT) {
		// Bytes the target did not take are not counted. If 128 were written, 20 remain in the
		// FIFO and 4 on the SCSI side, the result is 104, and aicintr's pointers move on by just
		// that much.
		const int left = rd(sc, AIC_FIFOSTAT) + (rd(sc, AIC_SSTAT2) & AIC_SFCNT);
		if (left > 0) {
			out -= left;
			wr(sc, AIC_DMACNTRL0, AIC_RSTFIFO | AIC_WRITE);
			wr(sc, AIC_SXFRCTL0, AIC_CHEN | AIC_CLRCH);
		}
	}
	wr(sc, AIC_SIMODE1, AIC_SCSIRSTI | AIC_BUSFREE | AIC_SCSIPERR | AIC_PHASECHG | AIC_REQINIT);
	wr(sc, AIC_SXFRCTL0, AIC_CHEN);
	wr(sc, AIC_DMACNTRL0, 0);
	// The padding path starts with out at 0, so subtracting leftovers could make it negative.
	return out < 0 ? 0 : out;
}

// Bytes from the bus into p through the FIFO; the count read.
int
aic_datain_pio(struct aic_softc *sc, uint8_t *p, int n)
{
	int in = 0;
	wr(sc, AIC_DMACNTRL0, AIC_RSTFIFO);
	wr(sc, AIC_DMACNTRL0, AIC_ENDMA | AIC_DWORDPIO);
	wr(sc, AIC_SXFRCTL0, AIC_SCSIEN | AIC_DMAEN | AIC_CHEN);
	// As for output, requests are left to the chip until the transfer is over.
	wr(sc, AIC_SIMODE1, AIC_SCSIRSTI | AIC_BUSFREE | AIC_SCSIPERR | AIC_PHASECHG);
	while (n > 0) {
		uint8_t ds = 0;
		int spin = 0;
		for (; spin < AIC_SPIN; spin++) {
			ds = rd(sc, AIC_DMASTAT);
			if (ds & (AIC_DFIFOFULL | AIC_INTSTAT))
				break;
		}
		if (spin == AIC_SPIN)
			break;
		// A full FIFO is read as one block, but only if the caller's buffer still has room for all
		// of it.
		if ((ds & AIC_DFIFOFULL) && n >= AIC_FIFO_SIZE) {
			for (int i = 0; i < AIC_FIFO_SIZE / 2; i++, p += 2) {
				const uint16_t w = bus_space_read_2(sc->sc_iot, sc->sc_ioh, AIC_DMADATA);
				p[0] = (uint8_t)w;
				p[1] = (uint8_t)(w >> 8);
			}
			n -= AIC_FIFO_SIZE;
			in += AIC_FIFO_SIZE;
			continue;
		}
		// Short end of a transfer: take what the FIFO holds but never more than the buffer can.
		// With 9 bytes that is four words and one byte in 8-bit mode.
		int xfer = rd(sc, AIC_FIFOSTAT);
		if (xfer > n)
			xfer = n;
		if (xfer >= 8) {
			for (int i = 0; i < xfer / 2; i++, p += 2) {
				const uint16_t w = bus_space_read_2(sc->sc_iot, sc->sc_ioh, AIC_DMADATA);
				p[0] = (uint8_t)w;
				p[1] = (uint8_t)(w >> 8);
			}
			if (xfer & 1) {
				wr(sc, AIC_DMACNTRL0, AIC_ENDMA | AIC_B8MODE);
				*p++ = rd(sc, AIC_DMADATA);
				wr(sc, AIC_DMACNTRL0, AIC_ENDMA | AIC_DWORDPIO);
			}
		} else if (xfer > 0) {
			wr(sc, AIC_DMACNTRL0, AIC_ENDMA | AIC_B8MODE);
			for (int i = 0; i < xfer; i++)
				*p++ = rd(sc, AIC_DMADATA);
			wr(sc, AIC_DMACNTRL0, AIC_ENDMA | AIC_DWORDPIO);
		}
		n -= xfer;
		in += xfer;
		// The phase ended while this part was being waited for, so no more data will come.
		if (ds & AIC_INTSTAT)
			break;
	}
	if (in == 0) {
		// More than was asked for: dropped until the target moves on.
		wr(sc, AIC_SXFRCTL1, AIC_BITBUCKET);
		for (int spin = 0; spin < AIC_SPIN; spin++)
			if (rd(sc, AIC_DMASTAT) & AIC_INTSTAT)
				break;
		wr(sc, AIC_SXFRCTL1, 0);
	}
	wr(sc, AIC_SIMODE1, AIC_SCSIRSTI | AIC_BUSFREE | AIC_SCSIPERR | AIC_PHASECHG | AIC_REQINIT);
	wr(sc, AIC_SXFRCTL0, AIC_CHEN);
	wr(sc, AIC_DMACNTRL0, 0);
	return in;
}

// Marks the command for abort. The message itself is sent by aic_msgout once the target is
// connected, so a record that is not on the bus must first be selected again.
void
aic_abort(struct aic_softc *sc, struct aic_acb *acb)
{
	acb->flags |= ACB_ABORT;
	acb->timeout = AIC_ABORT_TIMEOUT;
	if (acb == sc->sc_nexus) {
		// If the selection is still under way, no message is queued; aicintr sees ACB_ABORT when
		// the target answers and adds it then.
		if (sc->sc_state == AIC_CONNECTED)
			aic_sched_msgout(sc, SEND_ABORT);
		return;
	}
	// A disconnected command goes back to be selected again: its LUN
	// must not keep it waiting behind itself.
	struct scsipi_periph *periph = acb->xs->xs_owner;
	// Only a record that has been connected owns the busy bit. Clearing it for one that never left
	// the ready list could release a LUN held by another command.
	if (acb->flags & ACB_NEXUS)
		sc->sc_tinfo[periph->periph_tgt].lubusy &= (uint16_t)~(1 << periph->periph_lunno);
	acb->flags &= ~ACB_NEXUS;
	aic_dequeue(sc, acb);
	TAILQ_INSERT_HEAD(&sc->ready_list, acb, chain);
	if (sc->sc_state == AIC_IDLE)
		aic_sched(sc);
}

// Every command on the bus or waiting for it ends with this result.
void
aic_clear(struct aic_softc *sc, int result)
{
	// Callers set AIC_CLEANING first, or aic_done would start new commands in between. The result
	// must not be XS_R_OK, which could send a record on to aic_sense. Records on ready_list are
	// left alone: aic_init schedules them afterwards and aic_detach ends them itself.
	struct aic_acb *acb;
	if ((acb = sc->sc_nexus) != nullptr) {
		acb->xs->xs_result = result;
		aic_done(sc, acb);
	}
	while ((acb = TAILQ_FIRST(&sc->nexus_list)) != nullptr) {
		acb->xs->xs_result = result;
		aic_done(sc, acb);
	}
}

} // namespace

// Probes for the chip by writing 0 to 15 into its stack and reading them back. An empty slot that
// reads all ones fails at the first comparison.
bool
aic_find(bus_space_tag_t iot, bus_space_handle_t ioh)
{
	bus_space_write_1(iot, ioh, AIC_DMACNTRL1, 0);
	bus_space_write_1(iot, ioh, AIC_DMACNTRL0, 0);
	for (int i = 0; i < 16; i++)
		bus_space_write_1(iot, ioh, AIC_STACK, (uint8_t)i);
	// Rewinds the stack so that reading starts at the first value written.
	bus_space_write_1(iot, ioh, AIC_DMACNTRL1, 0);
	for (int i = 0; i < 16; i++)
		if (bus_space_read_1(iot, ioh, AIC_STACK) != i)
			return false;
	// The 32 id characters and the revision are only printed for debugging and do not affect the
	// answer.
	char id[33];
	for (int i = 0; i < 32; i++)
		id[i] = (char)bus_space_read_1(iot, ioh, AIC_ID);
	id[32] = '\0';
	const int rev = bus_space_read_1(iot, ioh, AIC_REV);
	if (aic_debug & AIC_SHOWSTART) {
		printf("AIC found ID: %s ", id);
		printf("chip revision %d\n", rev);
	}
	return true;
}

// Serves both the first start and recovery from bus errors. Interrupts are enabled last, when
// lists, state and phase are consistent again.
void
aic_init(struct aic_softc *sc, int bus_reset)
{
	aic_reset(sc);
	if (bus_reset) {
		wr(sc, AIC_SCSISEQ, AIC_SCSIRSTO);
		// Holds the reset line for 500 microseconds; the chip is then set up again, since the bus
		// reset also leaves its mark on the chip's own status.
		delay(500);
		wr(sc, AIC_SCSISEQ, 0);
		delay(50);
		aic_reset(sc);
	}
	// AIC_INIT means the lists do not exist yet and must be built. In any other state they hold
	// live commands, which are ended instead.
	if (sc->sc_state == AIC_INIT) {
		TAILQ_INIT(&sc->free_list);
		TAILQ_INIT(&sc->ready_list);
		TAILQ_INIT(&sc->nexus_list);
		sc->sc_nexus = nullptr;
		memset(sc->sc_acb, 0, sizeof(sc->sc_acb));
		for (int i = 0; i < AIC_NACB; i++)
			TAILQ_INSERT_TAIL(&sc->free_list, &sc->sc_acb[i], chain);
		memset(sc->sc_tinfo, 0, sizeof(sc->sc_tinfo));
	} else {
		sc->sc_state = AIC_CLEANING;
		aic_clear(sc, XS_R_DRVFAIL);
	}
	sc->sc_prevphase = AIC_PH_INVALID;
	for (int t = 0; t < 8; t++) {
		struct aic_tinfo *ti = &sc->sc_tinfo[t];
		ti->flags = 0;
		ti->period = ti->offset = ti->width = 0;
	}
	sc->sc_state = AIC_IDLE;
	// Commands that waited through the reset go now; else reselection
	// is enabled again.
	aic_sched(sc);
	wr(sc, AIC_DMACNTRL0, AIC_INTEN);
}

void
aicattach(struct aic_softc *sc)
{
	struct scsipi_adapter *adapt = &sc->sc_adapter;
	struct scsipi_channel *chan = &sc->sc_channel;

	sc->sc_initiator = 7;
	sc->sc_freq = 20;
	sc->sc_minsync = (2 * 250) / sc->sc_freq;
	sc->sc_maxsync = (9 * 250) / sc->sc_freq;
	// Must come before aic_init, which would otherwise walk lists that were never set up.
	sc->sc_state = AIC_INIT;
	aic_init(sc, 1);
	aprint_normal("\n");

	adapt->hba_dev = sc->sc_dev;
	adapt->hba_nchan = 1;
	// Equal to the number of records, which is what keeps aic_scsipi_request from finding
	// free_list empty.
	adapt->hba_slots = AIC_NACB;
	adapt->hba_periph_max = 1;
	adapt->hba_request = aic_scsipi_request;
	adapt->hba_minphys = aic_minphys;
	chan->chn_hba = adapt;
	chan->chn_btype = &scsi_bustype;
	chan->chn_number = 0;
	chan->chn_targets = 8;
	chan->chn_luns = 8;
	chan->chn_own_id = sc->sc_initiator;
	// Comes last, because the attached bus may send commands at once and needs the adapter and
	// channel filled in.
	sc->sc_child = config_found_ia(sc->sc_dev, "scsi", chan, scsiprint);
}

int
aic_detach(device_t self, int flags)
{
	struct aic_softc *sc = (struct aic_softc *)device_private(self);
	// The card is gone: what it held fails, and nothing new reaches it.
	sc->sc_dying = true;
	const int s = splbio();
	// In AIC_INIT the lists were never built, so there is nothing to end.
	if (sc->sc_state != AIC_INIT) {
		sc->sc_state = AIC_CLEANING;
		aic_clear(sc, XS_R_DRVFAIL);
		struct aic_acb *acb;
		// aic_clear does not cover commands that were never selected, so they are failed here.
		while ((acb = TAILQ_FIRST(&sc->ready_list)) != nullptr) {
			acb->xs->xs_result = XS_R_DRVFAIL;
			aic_done(sc, acb);
		}
		sc->sc_state = AIC_IDLE;
	}
	splx(s);
	if (sc->sc_child != nullptr) {
		const int error = config_detach(sc->sc_child, flags);
		// sc_child is kept on failure so that a later detach can try again; sc_dying stays set and
		// new requests go on failing.
		if (error)
			return error;
		sc->sc_child = nullptr;
	}
	return 0;
}

void
aic_minphys(struct buf *bp)
{
	if (bp->b_bcount > 65536)
		bp->b_bcount = 65536;
	// The system's own limit applies on top of this one and may shorten the transfer further.
	minphys(bp);
}

void
aic_scsipi_request(struct scsipi_channel *chan, enum scsipi_adapter_req req, void *arg)
{
	struct aic_softc *sc = (struct aic_softc *)device_private(chan->chn_hba->hba_dev);
	switch (req) {
	case SCSIPI_REQ_RUN: {
		struct scsipi_xfer *xs = (struct scsipi_xfer *)arg;
		const int flags = xs->xs_ctl;
		if (sc->sc_dying) {
			xs->xs_result = XS_R_DRVFAIL;
			scsipi_done(xs);
			return;
		}
		const int s = splbio();
		struct aic_acb *acb = TAILQ_FIRST(&sc->free_list);
		// hba_slots should make this impossible, so it is treated as a fatal accounting error.
		if (acb == nullptr) {
			printf("unable to allocate acb\n");
			panic("aic_scsipi_request");
		}
		TAILQ_REMOVE(&sc->free_list, acb, chain);
		acb->flags = ACB_ALLOC;
		acb->xs = xs;
		acb->timeout = xs->xs_time_ms;
		// A device reset carries no command: the target is selected and sent the reset message
		// right after IDENTIFY.
		if (flags & XS_CTL_DEV_RESET) {
			acb->flags |= ACB_RESET;
			acb->scsipi_cmd_length = 0;
			acb->data_length = 0;
		} else {
			const int n = xs->xs_cdblen > 16 ? 16 : xs->xs_cdblen;
			memcpy(acb->scsipi_cmd, xs->xs_cdb, (size_t)n);
			acb->scsipi_cmd_length = n;
			acb->data_addr = xs->xs_databuf;
			acb->data_length = xs->xs_buflen;
		}
		acb->target_stat = 0;
		if (aic_debug & AIC_SHOWCMDS)
			printf("%s: cmd %02x len %d\n", device_xname(sc->sc_dev),
			    acb->scsipi_cmd[0], acb->data_length);
		TAILQ_INSERT_TAIL(&sc->ready_list, acb, chain);
		// On a busy bus the record just waits; aic_sched runs again when the current command ends
		// or disconnects.
		if (sc->sc_state == AIC_IDLE)
			aic_sched(sc);
		splx(s);
		if (!(flags & XS_CTL_POLLED))
			return;
		// Without a timer, the polled path does the timeout's work itself. aic_timeout queues the
		// abort and sets acb->timeout to 2000, so the second poll gives the abort about two
		// seconds.
		if (aic_poll(sc, xs, acb->timeout)) {
			aic_timeout(acb);
			if (aic_poll(sc, xs, acb->timeout))
				aic_timeout(acb);
		}
		return;
	}
	case SCSIPI_REQ_GROW:
		return;
	// Whatever mode is asked for, the answer is an all-zero report, meaning asynchronous and
	// narrow.
	case SCSIPI_REQ_SETMODE: {
		struct scsipi_mode_report *xm = (struct scsipi_mode_report *)arg;
		if (xm->mr_target < 0 || xm->mr_target >= 8)
			return;
		struct aic_tinfo *ti = &sc->sc_tinfo[xm->mr_target];
		ti->flags = 0;
		ti->period = ti->offset = 0;
		struct scsipi_mode_report r;
		memset(&r, 0, sizeof(r));
		r.mr_target = xm->mr_target;
		scsipi_async_event(&sc->sc_channel, SCSIPI_EV_XFER_MODE, &r);
		return;
	}
	}
}

// Runs the interrupt handler by hand, about once a millisecond, up to count times. Returns 0 when
// the command is done and 1 when time ran out.
int
aic_poll(struct aic_softc *sc, struct scsipi_xfer *xs, int count)
{
	while (count-- > 0) {
		if (rd(sc, AIC_DMASTAT) & AIC_INTSTAT)
			aicintr(sc);
		if (xs->xs_state & XS_ST_DONE)
			return 0;
		delay(1000);
	}
	return 1;
}

void
aic_timeout(void *arg)
{
	struct aic_acb *acb = (struct aic_acb *)arg;
	struct scsipi_xfer *xs = acb->xs;
	struct scsipi_periph *periph = xs->xs_owner;
	struct aic_softc *sc =
	    (struct aic_softc *)device_private(periph->periph_bus->chn_hba->hba_dev);
	scsipi_printaddr(periph);
	printf("timed out");
	const int s = splbio();
	if (acb->flags & ACB_ABORT) {
		printf(" AGAIN\n");
	} else {
		printf("\n");
		sc->sc_tinfo[periph->periph_tgt].touts++;
		// Set before the abort so that it survives: both the bus-free branch of aicintr and
		// aic_done replace only XS_R_OK.
		xs->xs_result = XS_R_TIMED_OUT;
		aic_abort(sc, acb);
	}
	splx(s);
}

int
aicintr(void *arg)
{
	struct aic_softc *sc = (struct aic_softc *)arg;
	if (sc->sc_dying || !device_is_active(sc->sc_dev))
		return 0;
	// Polling and the card's interrupt both call here: whichever comes
	// second finds the chip already served.
	if (!(rd(sc, AIC_DMASTAT) & AIC_INTSTAT))
		return 0;
	// The chip's interrupt stays off while events are handled and is enabled again on the way out.
	wr(sc, AIC_DMACNTRL0, 0);
	// Bounded: a card pulled out under the handler reads all ones.
	for (int round = 0; round < AIC_SPIN; round++) {
		// Each pass handles one event. Branches that continue read the status afresh; those that
		// break leave the chip to interrupt again.
		const uint8_t sstat1 = rd(sc, AIC_SSTAT1);
		if (sstat1 & AIC_SCSIRSTI) {
			printf("%s: SCSI bus reset\n", device_xname(sc->sc_dev));
			aic_init(sc, 1);
			// aic_init has already enabled the interrupt, so returning directly is fine.
			return 1;
		}
		if (sstat1 & AIC_SCSIPERR) {
			printf("%s: SCSI bus parity error\n", device_xname(sc->sc_dev));
			wr(sc, AIC_SSTAT1, AIC_SCSIPERR);
			// A damaged message can be repeated by the target, so a parity error is reported for
			// it; in other phases the general error message is used.
			if (sc->sc_prevphase == AIC_PH_MSGIN) {
				sc->sc_flags |= AIC_DROP_MSGIN;
				aic_sched_msgout(sc, SEND_PARITY_ERROR);
			} else {
				aic_sched_msgout(sc, SEND_INIT_DET_ERR);
			}
		}
		if (sc->sc_state == AIC_IDLE || sc->sc_state == AIC_SELECTING) {
			const uint8_t sstat0 = rd(sc, AIC_SSTAT0);
			if (sstat0 & AIC_TARGET) {
				printf("%s: target mode selected; going to BUS FREE\n",
				    device_xname(sc->sc_dev));
				aic_break();
				wr(sc, AIC_SCSISIG, 0);
				sc->sc_state = AIC_IDLE;
				aic_sched(sc);
				break;
			} else if (sstat0 & AIC_SELDI) {
				// The target won the bus before our selection did. Our record returns to the head
				// of the ready list and keeps its turn.
				if (sc->sc_state == AIC_SELECTING) {
					TAILQ_INSERT_HEAD(&sc->ready_list, sc->sc_nexus, chain);
					sc->sc_nexus = nullptr;
				}
				sc->sc_selid = rd(sc, AIC_SELID);
				sc->sc_state = AIC_RESELECTED;
			} else if (sstat0 & AIC_SELDO) {
				if (sc->sc_state != AIC_SELECTING) {
					printf("%s: selection out while idle; resetting\n",
					    device_xname(sc->sc_dev));
					aic_break();
					aic_init(sc, 1);
					break;
				}
				struct aic_acb *acb = sc->sc_nexus;
				struct scsipi_periph *periph = acb->xs->xs_owner;
				// Assigned rather than queued through aic_sched_msgout: the chip raised ATN itself
				// during selection, and any leftovers from an earlier connection must go.
				sc->sc_msgpriq = SEND_IDENTIFY;
				if (acb->flags & ACB_RESET)
					sc->sc_msgpriq |= SEND_DEV_RESET;
				else if (acb->flags & ACB_ABORT)
					sc->sc_msgpriq |= SEND_ABORT;
				acb->flags |= ACB_NEXUS;
				sc->sc_tinfo[periph->periph_tgt].lubusy |=
				    (uint16_t)(1 << periph->periph_lunno);
				sc->sc_dp = acb->data_addr;
				sc->sc_dleft = acb->data_length;
				sc->sc_cp = acb->scsipi_cmd;
				sc->sc_cleft = acb->scsipi_cmd_length;
				// The clock starts when the target answers, so time spent waiting on the ready
				// list does not count. A repeated selection, for sense or abort, starts it afresh.
				if (!(acb->xs->xs_ctl & XS_CTL_POLLED))
					callout_reset(&acb->xs->xs_timer, ticks_of(acb->timeout),
					    aic_timeout, acb);
				sc->sc_state = AIC_CONNECTED;
			} else if (sstat1 & AIC_SELTO) {
				if (sc->sc_state != AIC_SELECTING) {
					printf("%s: selection timeout while idle; resetting\n",
					    device_xname(sc->sc_dev));
					aic_break();
					aic_init(sc, 1);
					break;
				}
				wr(sc, AIC_SXFRCTL1, 0);
				wr(sc, AIC_SCSISEQ, AIC_ENRESELI);
				wr(sc, AIC_SSTAT1, AIC_SELTO);
				delay(250);
				struct aic_acb *acb = sc->sc_nexus;
				acb->xs->xs_result = XS_R_NOTARGET;
				// Also schedules the next ready command, so the loop goes on with a new selection
				// or an idle bus.
				aic_done(sc, acb);
				continue;
			} else {
				if (sc->sc_state != AIC_IDLE) {
					printf("%s: BUS FREE while not idle; state=%d\n",
					    device_xname(sc->sc_dev), sc->sc_state);
					aic_break();
					break;
				}
				aic_sched(sc);
				break;
			}
			// Common to selection and reselection: from here on the driver is connected, so the
			// selection sources are masked and the phase sources enabled. Clearing sc_flags drops
			// any abort or message-dropping state of the previous connection.
			wr(sc, AIC_SXFRCTL0, AIC_CHEN | AIC_CLRSTCNT | AIC_CLRCH);
			wr(sc, AIC_SXFRCTL1, 0);
			wr(sc, AIC_SCSISEQ, AIC_ENAUTOATNP);
			wr(sc, AIC_SSTAT0, AIC_SELDI | AIC_SELDO);
			wr(sc, AIC_SSTAT1, AIC_BUSFREE | AIC_PHASECHG);
			wr(sc, AIC_SIMODE0, 0);
			wr(sc, AIC_SIMODE1, AIC_SCSIRSTI | AIC_BUSFREE | AIC_SCSIPERR | AIC_PHASECHG |
			    AIC_REQINIT);
			sc->sc_flags = 0;
			sc->sc_prevphase = AIC_PH_INVALID;
		} else if (sstat1 & AIC_BUSFREE) {
			wr(sc, AIC_SXFRCTL0, AIC_CHEN);
			wr(sc, AIC_SSTAT1, AIC_BUSFREE | AIC_PHASECHG);
			struct aic_acb *acb = sc->sc_nexus;
			switch (sc->sc_state) {
			case AIC_RESELECTED:
				sc->sc_state = AIC_IDLE;
				aic_sched(sc);
				break;
			case AIC_CONNECTED:
				if (sc->sc_flags & AIC_ABORTING) {
					// A timeout recorded by aic_timeout is kept as the result.
					if (acb->xs->xs_result == XS_R_OK)
						acb->xs->xs_result = XS_R_DRVFAIL;
					aic_done(sc, acb);
				} else {
					printf("%s: unexpected disconnect; sending REQUEST SENSE\n",
					    device_xname(sc->sc_dev));
					aic_break();
					aic_sense(sc, acb);
				}
				break;
			case AIC_DISCONNECT:
				// The data position is saved even if the target sent no save message. The LUN's
				// busy bit stays set, so no second command goes to it while this one is away.
				acb->data_addr = sc->sc_dp;
				acb->data_length = sc->sc_dleft;
				TAILQ_INSERT_TAIL(&sc->nexus_list, acb, chain);
				sc->sc_nexus = nullptr;
				sc->sc_state = AIC_IDLE;
				aic_sched(sc);
				break;
			case AIC_CMDCOMPLETE:
				aic_done(sc, acb);
				break;
			default:
				break;
			}
			break;
		}

		wr(sc, AIC_SSTAT1, AIC_PHASECHG);
		// The phase bits mean something only while the target requests a byte; without a request
		// the handler leaves and waits for the next interrupt.
		if (!(rd(sc, AIC_SSTAT1) & AIC_REQINIT))
			break;
		sc->sc_phase = (uint8_t)(rd(sc, AIC_SCSISIG) & AIC_PH_MASK);
		// Tells the chip which phase to expect, so that it can report the next change.
		wr(sc, AIC_SCSISIG, sc->sc_phase);
		const bool conn = sc->sc_state == AIC_CONNECTED;
		// After reselection only message phases are acceptable, as there is no nexus yet to supply
		// a command or data.
		const bool msgok = conn || sc->sc_state == AIC_RESELECTED;
		int n;
		switch (sc->sc_phase) {
		case AIC_PH_MSGOUT:
			if (!msgok)
				goto bad;
			aic_msgout(sc);
			sc->sc_prevphase = AIC_PH_MSGOUT;
			continue;
		case AIC_PH_MSGIN:
			if (!msgok)
				goto bad;
			aic_msgin(sc);
			sc->sc_prevphase = AIC_PH_MSGIN;
			continue;
		case AIC_PH_CMD:
			if (!conn)
				goto bad;
			// Command bytes take the same path as data. Only those that left the chip are counted,
			// so an interrupted command phase resumes at the right byte.
			n = aic_dataout_pio(sc, sc->sc_cp, sc->sc_cleft);
			sc->sc_cp += n;
			sc->sc_cleft -= n;
			sc->sc_prevphase = AIC_PH_CMD;
			continue;
		case AIC_PH_DATAOUT:
			if (!conn)
				goto bad;
			n = aic_dataout_pio(sc, sc->sc_dp, sc->sc_dleft);
			sc->sc_dp += n;
			sc->sc_dleft -= n;
			sc->sc_prevphase = AIC_PH_DATAOUT;
			continue;
		case AIC_PH_DATAIN:
			if (!conn)
				goto bad;
			n = aic_datain_pio(sc, sc->sc_dp, sc->sc_dleft);
			sc->sc_dp += n;
			sc->sc_dleft -= n;
			sc->sc_prevphase = AIC_PH_DATAIN;
			continue;
		case AIC_PH_STAT:
			if (!conn)
				goto bad;
			wr(sc, AIC_SXFRCTL0, AIC_CHEN | AIC_SPIOEN);
			// Read with automatic acknowledge. aic_done looks at the value once the bus is free.
			sc->sc_nexus->target_stat = rd(sc, AIC_SCSIDAT);
			wr(sc, AIC_SXFRCTL0, AIC_CHEN);
			(void)aic_wait_ack_drop(sc);
			sc->sc_prevphase = AIC_PH_STAT;
			continue;
		default:
			break;
		}
	bad:
		// There is no way to resynchronise with the target, so the bus is reset and every command
		// on it or disconnected fails.
		printf("%s: unexpected bus phase; resetting\n", device_xname(sc->sc_dev));
		aic_break();
		aic_init(sc, 1);
		break;
	}
	wr(sc, AIC_DMACNTRL0, AIC_INTEN);
	return 1;
}

// Debugging aid that prints the chip's registers as they stand.
void
aic_dump6360(struct aic_softc *sc)
{
	printf("aic6360: SCSISEQ=%x SXFRCTL0=%x SXFRCTL1=%x SCSISIG=%x\n", rd(sc, AIC_SCSISEQ),
	    rd(sc, AIC_SXFRCTL0), rd(sc, AIC_SXFRCTL1), rd(sc, AIC_SCSISIG));
	printf("         SSTAT0=%x SSTAT1=%x SSTAT2=%x SSTAT3=%x SSTAT4=%x\n", rd(sc, AIC_SSTAT0),
	    rd(sc, AIC_SSTAT1), rd(sc, AIC_SSTAT2), rd(sc, AIC_SSTAT3), rd(sc, AIC_SSTAT4));
	printf("         SIMODE0=%x SIMODE1=%x DMACNTRL0=%x DMACNTRL1=%x DMASTAT=%x\n",
	    rd(sc, AIC_SIMODE0), rd(sc, AIC_SIMODE1), rd(sc, AIC_DMACNTRL0),
	    rd(sc, AIC_DMACNTRL1), rd(sc, AIC_DMASTAT));
	printf("         FIFOSTAT=%d SCSIBUS=0x%x\n", rd(sc, AIC_FIFOSTAT), rd(sc, AIC_SCSIBUS));
}

void
aic_dump_driver(struct aic_softc *sc)
{
	printf("nexus=%p prevphase=%x\n", (void *)sc->sc_nexus, sc->sc_prevphase);
	printf("state=%x msgin=%x msgpriq=%x msgoutq=%x lastmsg=%x currmsg=%x\n", sc->sc_state,
	    sc->sc_imess[0], sc->sc_msgpriq, sc->sc_msgoutq, sc->sc_lastmsg, sc->sc_currmsg);
	// Stops at target 6, since id 7 is the adapter itself.
	for (int t = 0; t < 7; t++) {
		struct aic_tinfo *ti = &sc->sc_tinfo[t];
		printf("tinfo%d: %u cmds %u disconnects %u timeouts %u senses lubusy=%x\n", t,
		    ti->cmds, ti->dconns, ti->touts, ti->senses, ti->lubusy);
	}
}

// The nexus belongs to neither list and is printed between them, by address only.
void
aic_print_active_acb(struct aic_softc *sc)
{
	struct aic_acb *acb;
	printf("ready list:\n");
	TAILQ_FOREACH(acb, &sc->ready_list, chain)
		printf("  acb %p cmd %02x flags %x\n", (void *)acb, acb->scsipi_cmd[0], acb->flags);
	printf("nexus: %p\nnexus list:\n", (void *)sc->sc_nexus);
	TAILQ_FOREACH(acb, &sc->nexus_list, chain)
		printf("  acb %p cmd %02x flags %x\n", (void *)acb, acb->scsipi_cmd[0], acb->flags);
}

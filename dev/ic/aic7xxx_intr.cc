// The aic7xxx interrupt side: the entry that tells completions, sequencer
// requests, SCSI bus events and hard errors apart, the host's half of the
// message loop, and the sweeps that find a target's SCBs wherever the
// sequencer keeps them (input queue, waiting and disconnected lists, the
// chip's slots, the untagged queues, the pending list) to complete, count
// or drop them. Bus and channel resets and the command time-out with its
// escalation (device reset, then bus reset) live here too.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "dev/ic/aic7xxxvar.h"
#include "dev/scsipi/scsipiconf.h"

namespace {

// Entry i describes bit i of the ERROR register. ahc_handle_brkadrint indexes by bit number
// instead of comparing errno_, so the order of the rows matters and there must be eight of them.
const struct {
	uint8_t errno_;
	const char *errmesg;
} ahc_hard_errors[] = {
	{0x01, "Illegal Host Access"},
	{0x02, "Illegal Sequencer Address referrenced"},
	{0x04, "Illegal Opcode in sequencer program"},
	{0x08, "Sequencer Parity Error"},
	{0x10, "Data-path Parity Error"},
	{0x20, "Scratch or SCB Memory Parity Error"},
	{0x40, "PCI Error detected"},
	{0x80, "CIOBUS Parity Error"},
};

char
scb_channel(struct ahc_softc *ahc, struct scb *scb)
{
	// On a twin adapter bit 7 of scsiid selects the channel and three bits are left for the
	// target; otherwise the whole high nibble is the target. So 0xb7 means channel B, target 3 on
	// a twin chip, and channel A, target 11 on the others.
	return ((ahc->features & AHC_TWIN) && (scb->hscb->scsiid & 0x80)) ? 'B' : 'A';
}

u_int
scb_target(struct ahc_softc *ahc, struct scb *scb)
{
	return (ahc->features & AHC_TWIN) ? (scb->hscb->scsiid >> 4) & 0x7
					    : (scb->hscb->scsiid >> 4) & 0xf;
}

u_int
scb_lun(struct scb *scb)
{
	return scb->hscb->lun & 0x3f;
}

void
scb_devinfo(struct ahc_softc *ahc, struct ahc_devinfo *d, struct scb *scb)
{
	// The low nibble of scsiid is our own id on the bus, the high part the target's.
	ahc_compile_devinfo(d, scb->hscb->scsiid & 0x0f, scb_target(ahc, scb), scb_lun(scb),
	    scb_channel(ahc, scb), ROLE_INITIATOR);
}

void
print_scb_name(struct ahc_softc *ahc, struct scb *scb)
{
	printf("%s:%c:%d:%d:", ahc->name, scb_channel(ahc, scb), scb_target(ahc, scb),
	    scb_lun(scb));
}

int
timeout_ticks(int ms)
{
	// Multiplying first keeps the precision but could overflow an int for long times, so above
	// 1000000 ms the division comes first and the fraction of a second is lost. With hz 100, 1500
	// ms gives 150 ticks and 1500999 ms gives 150000.
	return ms > 1000000 ? (ms / 1000) * hz : ms * hz / 1000;
}

// The peripheral is frozen once per SCB; the completion thaws it.
void
ahc_freeze_scb(struct scb *scb)
{
	if (scb->flags & SCB_FREEZE_QUEUE)
		return;
	scb->flags |= SCB_FREEZE_QUEUE;
	scsipi_periph_freeze(scb->xs->xs_owner, 1);
}

void
ahc_set_transaction_status(struct scb *scb, int status)
{
	scb->xs->xs_result = status;
}

// A complete-sweep's status goes only to a request that has none yet.
void
record_status(struct scb *scb, int status)
{
	if (scb->xs->xs_result == XS_R_OK)
		ahc_set_transaction_status(scb, status);
	// The peripheral is frozen for a status set earlier as well as for the one recorded here. A
	// request whose result is still XS_R_OK, because the sweep passed that value, is left
	// unfrozen.
	if (scb->xs->xs_result != XS_R_OK)
		ahc_freeze_scb(scb);
}

void
ahc_channel_freeze(struct ahc_softc *ahc, int n, bool thaw)
{
	// Both directions share this one body so that a twin chip's second channel is frozen and
	// thawed in step with the first. The counts have to balance between callers.
	void (*f)(struct scsipi_channel *, int) = thaw ? scsipi_channel_thaw : scsipi_channel_freeze;
	f(&ahc->sc_channel, n);
	if (ahc->features & AHC_TWIN)
		f(&ahc->sc_channel_b, n);
}

void
write_qinpos(struct ahc_softc *ahc)
{
	// Moving this position is what hands the chip new input queue entries, so the entries and
	// their hardware SCBs must be complete and synced before it is called.
	if (ahc->features & AHC_QUEUE_REGS)
		ahc_outb(ahc, HNSCB_QOFF, ahc->qinfifonext);
	else
		ahc_outb(ahc, KERNEL_QINPOS, ahc->qinfifonext);
}

u_int
sequencer_qinpos(struct ahc_softc *ahc)
{
	if (ahc->features & AHC_QUEUE_REGS) {
		const uint8_t v = ahc_inb(ahc, SNSCB_QOFF);
		// The value read is written straight back, so that looking at the sequencer's position
		// leaves the register holding that same position.
		ahc_outb(ahc, SNSCB_QOFF, v);
		return v;
	}
	return ahc_inb(ahc, QINPOS);
}

void
sync_hscb(struct ahc_softc *ahc, struct scb *scb)
{
	// The tag doubles as the index of the hardware SCB in the shared array, so the sync covers
	// just that one slot. Without a map there is nothing to sync.
	if (ahc->scb_data->hscb_dmamap != nullptr)
		bus_dmamap_sync(ahc->parent_dmat, ahc->scb_data->hscb_dmamap,
		    (bus_addr_t)scb->hscb->tag * sizeof(struct hardware_scb),
		    sizeof(struct hardware_scb), BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

void
arm_timeout(struct scb *scb, int ticks)
{
	callout_reset(&scb->xs->xs_timer, ticks, ahc_timeout, scb);
}

} // namespace

int
ahc_match_scb(struct ahc_softc *ahc, struct scb *scb, int target, char channel, int lun,
    u_int tag, role_t role)
{
	(void)tag;
	(void)role;
	// Channel 0, target -1 and lun -1 are wildcards. The sweeps rely on this: a bus reset passes a
	// channel with -1 for target and lun, a hard error passes 0 for the channel too.
	if (channel != 0 && scb_channel(ahc, scb) != channel)
		return 0;
	if (target != -1 && (int)scb_target(ahc, scb) != target)
		return 0;
	if (lun != -1 && (int)scb_lun(scb) != lun)
		return 0;
	return 1;
}

void
ahc_clear_intstat(struct ahc_softc *ahc)
{
	// Each INTSTAT read pushes the preceding write out to the chip before the next step. The two
	// status registers are cleared before CLRINT, since a source still set there could raise the
	// interrupt again.
	ahc_outb(ahc, CLRSINT1, 0xef);
	(void)ahc_inb(ahc, INTSTAT);
	ahc_outb(ahc, CLRSINT0, 0x70);
	(void)ahc_inb(ahc, INTSTAT);
	ahc_outb(ahc, CLRINT, CLRSCSIINT);
	(void)ahc_inb(ahc, INTSTAT);
}

void
ahc_set_recoveryscb(struct ahc_softc *ahc, struct scb *scb)
{
	// The early return keeps the channel freeze to one per recovery SCB, which ahc_recovery_done
	// gives back with one thaw.
	if (scb->flags & SCB_RECOVERY_SCB)
		return;
	scb->flags |= SCB_RECOVERY_SCB;
	// Nothing else may time out while recovery runs.
	ahc_channel_freeze(ahc, 1, false);
	struct scb *s;
	LIST_FOREACH(s, &ahc->pending_scbs, pending_links)
		callout_stop(&s->xs->xs_timer);
}

void
ahc_recovery_done(struct ahc_softc *ahc, struct scb *scb)
{
	struct scb *s;
	// This undoes ahc_set_recoveryscb: the pending requests get their full time again, since their
	// timers were stopped whatever time they had left. Polled requests have no callout armed here.
	LIST_FOREACH(s, &ahc->pending_scbs, pending_links) {
		if (!(s->xs->xs_ctl & XS_CTL_POLLED))
			arm_timeout(s, timeout_ticks(s->xs->xs_time_ms));
	}
	ahc_channel_freeze(ahc, 1, true);
	// The reset or abort that ended this SCB was our own answer to its time-out, so the caller is
	// told of the time-out and not of the means used to end it.
	if (scb->xs->xs_result == XS_R_BUS_RESET || scb->xs->xs_result == XS_R_DRVFAIL)
		scb->xs->xs_result = XS_R_TIMED_OUT;
	print_scb_name(ahc, scb);
	printf("%s: no longer in timeout, status = %x\n", ahc->name, scb->xs->xs_status_byte);
}

// Input queue and untagged queues.

void
ahc_qinfifo_requeue(struct ahc_softc *ahc, struct scb *prev, struct scb *scb)
{
	// The queue exists twice: as tags in qinfifo and as a chain through hscb->next that ends at
	// the tag of next_queued_scb. With tag 5 last and 9 reserved, adding 7 makes 5 point to 7 and
	// 7 point to 9. Without a predecessor the chip itself must be given the first tag. The new
	// position is not told to the chip here; the caller does that with write_qinpos.
	if (prev == nullptr) {
		ahc_outb(ahc, NEXT_QUEUED_SCB, scb->hscb->tag);
	} else {
		prev->hscb->next = scb->hscb->tag;
		sync_hscb(ahc, prev);
	}
	ahc->qinfifo[ahc->qinfifonext++] = scb->hscb->tag;
	scb->hscb->next = ahc->next_queued_scb->hscb->tag;
	sync_hscb(ahc, scb);
}

void
ahc_qinfifo_requeue_tail(struct ahc_softc *ahc, struct scb *scb)
{
	struct scb *prev = nullptr;
	// If the sequencer has caught up with qinfifonext the queue is empty and there is no
	// predecessor to link. Otherwise the last entry is one slot back, and the cast makes the slot
	// before 0 be 255.
	if (sequencer_qinpos(ahc) != ahc->qinfifonext) {
		prev = ahc_lookup_scb(ahc, ahc->qinfifo[(uint8_t)(ahc->qinfifonext - 1)]);
	}
	ahc_qinfifo_requeue(ahc, prev, scb);
	write_qinpos(ahc);
}

int
ahc_search_untagged_queues(struct ahc_softc *ahc, struct scsipi_xfer *ctx, int target,
    char channel, int lun, int status, int action)
{
	(void)ctx;
	// With AHC_SCB_BTT set this sweep has nothing to look at and finds 0.
	if (ahc->flags & AHC_SCB_BTT)
		return 0;
	// The lock is a count, so sweeps can nest: the queues run again when the outermost holder
	// brings it to zero. Otherwise a completion could start new commands in the very queue being
	// walked.
	if (action == 0)
		ahc->untagged_queue_lock++;
	int found = 0, i = 0, maxtarget = AHC_NUM_TARGETS;
	if (target != -1) {
		// Channel B's targets follow the eight of channel A, so target 3 on B uses queue 11.
		i = target + (channel == 'B' ? 8 : 0);
		maxtarget = i + 1;
	}
	for (; i < maxtarget; i++) {
		struct scb_tailq *q = &ahc->untagged_queues[i];
		struct scb *scb = TAILQ_FIRST(q), *next;
		for (; scb != nullptr; scb = next) {
			// The successor is fetched first because completing or removing scb may take it off
			// this queue.
			next = TAILQ_NEXT(scb, links.tqe);
			// Active SCBs are passed over: they have been handed to the sequencer, and the sweeps
			// of the chip's lists and the pending list account for them. This one is for those
			// still waiting their turn. Action 0 completes a match, 2 unlinks it, and 1 just
			// counts it.
			if ((scb->flags & SCB_ACTIVE) ||
			    !ahc_match_scb(ahc, scb, target, channel, lun, SCB_LIST_NULL, ROLE_INITIATOR))
				continue;
			found++;
			if (action == 0) {
				record_status(scb, status);
				printf("Inactive SCB in untaggedQ\n");
				ahc_done(ahc, scb);
			} else if (action == 2) {
				scb->flags &= ~SCB_UNTAGGEDQ;
				TAILQ_REMOVE(q, scb, links.tqe);
			}
		}
	}
	if (action == 0 && --ahc->untagged_queue_lock == 0)
		ahc_run_untagged_queues(ahc);
	return found;
}

namespace {

// Unlink the slot SCBPTR names from the waiting list; prev is the slot
// before it (SCB_LIST_NULL: it was the head). Returns the next slot.
u_int
ahc_rem_wscb(struct ahc_softc *ahc, u_int scbpos, u_int prev)
{
	const u_int curscb = ahc_inb(ahc, SCBPTR);
	ahc_outb(ahc, SCBPTR, (uint8_t)scbpos);
	// The link must be read before the slot goes to the free list, as the slot's contents are not
	// ours to rely on after that.
	const u_int next = ahc_inb(ahc, SCB_NEXT);
	ahc_outb(ahc, SCB_CONTROL, 0);
	ahc_add_curscb_to_free_list(ahc);
	if (prev == SCB_LIST_NULL) {
		ahc_outb(ahc, WAITING_SCBH, (uint8_t)next);
		// The sequencer was about to select this one.
		ahc_outb(ahc, SCSISEQ, ahc_inb(ahc, SCSISEQ) & ~ENSELO);
	} else {
		ahc_outb(ahc, SCBPTR, (uint8_t)prev);
		ahc_outb(ahc, SCB_NEXT, (uint8_t)next);
	}
	// SCBPTR selects which slot the SCB_ registers show, so it goes back to the caller's slot.
	// ahc_rem_scb_from_disc_list does not do this and leaves SCBPTR moved.
	ahc_outb(ahc, SCBPTR, (uint8_t)curscb);
	return next;
}

u_int
ahc_rem_scb_from_disc_list(struct ahc_softc *ahc, u_int prev, u_int scbptr)
{
	ahc_outb(ahc, SCBPTR, (uint8_t)scbptr);
	const u_int next = ahc_inb(ahc, SCB_NEXT);
	ahc_outb(ahc, SCB_CONTROL, 0);
	ahc_add_curscb_to_free_list(ahc);
	// The predecessor is relinked past the removed slot, or the list head moves on when there is
	// none. SCBPTR is left on another slot, so the caller must use the returned successor and not
	// read SCB_NEXT again.
	if (prev != SCB_LIST_NULL) {
		ahc_outb(ahc, SCBPTR, (uint8_t)prev);
		ahc_outb(ahc, SCB_NEXT, (uint8_t)next);
	} else {
		ahc_outb(ahc, DISCONNECTED_SCBH, (uint8_t)next);
	}
	return next;
}

} // namespace

int
ahc_search_qinfifo(struct ahc_softc *ahc, int target, char channel, int lun, u_int tag,
    role_t role, int status, int action)
{
	// The chip must be paused by the caller, because the queue is rewritten in place from this
	// position to the old end and the sequencer must not fetch from it meanwhile.
	const u_int qinstart = sequencer_qinpos(ahc);
	const u_int qinpos0 = ahc->qinfifonext;
	if (action == 0)
		ahc->untagged_queue_lock++;
	int found = 0;
	// Rebuild the queue from the sequencer's position on, dropping or
	// completing the matches.
	u_int qinpos = qinstart;
	// Kept entries are written back from here through ahc_qinfifo_requeue. The write position
	// cannot overtake the read position: with entries at 10, 11 and 12 and a match at 11, the
	// survivors land in 10 and 11 and qinfifonext ends at 12.
	ahc->qinfifonext = (uint8_t)qinstart;
	// This makes the chain empty to begin with. The first entry kept replaces it with its own tag;
	// if none is kept, it stands.
	ahc_outb(ahc, NEXT_QUEUED_SCB, ahc->next_queued_scb->hscb->tag);
	struct scb *prev = nullptr;
	while (qinpos != qinpos0) {
		struct scb *scb = ahc_lookup_scb(ahc, ahc->qinfifo[qinpos & 0xff]);
		if (scb == nullptr) {
			printf("qinpos = %d, SCB index = %d\n", qinpos & 0xff, ahc->qinfifo[qinpos & 0xff]);
			panic("Loop 1\n");
		}
		if (ahc_match_scb(ahc, scb, target, channel, lun, tag, role)) {
			found++;
			switch (action) {
			case 0:
				record_status(scb, status);
				if (!(scb->flags & SCB_ACTIVE))
					printf("Inactive SCB in qinfifo\n");
				ahc_done(ahc, scb);
				break;
			case 1:
				// Counting puts a match back exactly where it was, so the queue comes out of the
				// rebuild unchanged.
				ahc_qinfifo_requeue(ahc, prev, scb);
				prev = scb;
				break;
			default:
				break;
			}
		} else {
			ahc_qinfifo_requeue(ahc, prev, scb);
			prev = scb;
		}
		qinpos = (qinpos + 1) & 0xff;
	}
	write_qinpos(ahc);

	if (action != 1 && found != 0 && qinstart != ahc->qinfifonext) {
		// The sequencer may have fetched half of the first entry: give it
		// the next-queued SCB's hardware SCB with that entry's content.
		struct scb *scb = ahc_lookup_scb(ahc, ahc->qinfifo[qinstart & 0xff]);
		if (scb == nullptr) {
			printf("found = %d, qinstart = %d, qinfifionext = %d\n", found, qinstart,
			    ahc->qinfifonext);
			panic("First/Second Qinfifo fixup\n");
		}
		// The two SCBs are about to exchange hardware SCBs. The old tag is taken out of the index
		// first, because that hardware SCB becomes the reserved one and must not look up as a live
		// command.
		ahc->scb_data->scbindex[scb->hscb->tag] = nullptr;
		const uint8_t keep_next = scb->hscb->next;
		struct scb *nq = ahc->next_queued_scb;
		struct hardware_scb *fill = nq->hscb;
		const uint8_t ntag = fill->tag;
		memcpy(fill, scb->hscb, sizeof(*fill));
		// The tag belongs to the hardware slot and not to the command, so it is put back after the
		// copy.
		fill->tag = ntag;
		// A CDB held in the hardware SCB itself is addressed by bus address, and the copy has
		// moved it to another slot. The pointer has to follow to byte 32 of the new slot, or the
		// chip would fetch the old one's contents.
		if (scb->flags & SCB_CDB32_PTR)
			fill->shared_data.cdb_ptr = (uint32_t)(ahc->scb_data->hscb_busaddr +
			    (bus_addr_t)ntag * sizeof(struct hardware_scb) + 32);
		fill->next = keep_next;
		nq->hscb = scb->hscb;
		scb->hscb = fill;
		ahc->scb_data->scbindex[ntag] = scb;
		ahc->qinfifo[qinstart & 0xff] = ntag;
		ahc_outb(ahc, NEXT_QUEUED_SCB, nq->hscb->tag);
		// The chain used to end at ntag, which now names a real entry. The last entry must point
		// to the newly reserved tag instead; with a single entry left, that is scb itself.
		struct scb *last =
		    ahc_lookup_scb(ahc, ahc->qinfifo[(uint8_t)(ahc->qinfifonext - 1)]);
		if (last != nullptr) {
			last->hscb->next = nq->hscb->tag;
			sync_hscb(ahc, last);
		}
		sync_hscb(ahc, scb);
	}

	// The waiting list.
	const u_int curscbptr = ahc_inb(ahc, SCBPTR);
	u_int next = ahc_inb(ahc, WAITING_SCBH), prevslot = SCB_LIST_NULL;
	// The guard ends the walk after 256 slots should the links form a circle.
	for (u_int guard = 0; next != SCB_LIST_NULL && guard < 256; guard++) {
		ahc_outb(ahc, SCBPTR, (uint8_t)next);
		const u_int scb_index = ahc_inb(ahc, SCB_TAG);
		if (scb_index >= ahc->scb_data->numscbs) {
			printf("Waiting List inconsistency. SCB index == %d, yet numscbs == %d.",
			    scb_index, ahc->scb_data->numscbs);
			ahc_dump_card_state(ahc);
			panic("for safety");
		}
		struct scb *scb = ahc_lookup_scb(ahc, scb_index);
		if (scb == nullptr) {
			printf("scb_index = %d, next = %d\n", scb_index, next);
			panic("Waiting List traversal\n");
		}
		if (ahc_match_scb(ahc, scb, target, channel, lun, SCB_LIST_NULL, role)) {
			found++;
			if (action == 0) {
				record_status(scb, status);
				if (!(scb->flags & SCB_ACTIVE))
					printf("Inactive SCB in Waiting List\n");
				ahc_done(ahc, scb);
			}
			// Completed and dropped matches both leave the list. prevslot stays as it is then,
			// because the slot before the removed one is also the slot before its successor.
			if (action != 1) {
				next = ahc_rem_wscb(ahc, next, prevslot);
				continue;
			}
		}
		prevslot = next;
		next = ahc_inb(ahc, SCB_NEXT);
	}
	ahc_outb(ahc, SCBPTR, (uint8_t)curscbptr);

	found += ahc_search_untagged_queues(ahc, nullptr, target, channel, lun, status, action);
	// The nested sweep above took the same lock, so its release could not start the queues while
	// this function still held it. They run here, once the whole search is done.
	if (action == 0 && --ahc->untagged_queue_lock == 0)
		ahc_run_untagged_queues(ahc);
	return found;
}

int
ahc_search_disc_list(struct ahc_softc *ahc, int target, char channel, int lun, u_int tag,
    int stop_on_first, int remove, int save_state)
{
	// Without save_state SCBPTR is left wherever the walk ended. ahc_abort_scbs and ahc_timeout
	// pass 0 because they save and restore it around a larger piece of work.
	const u_int active_scb = save_state ? ahc_inb(ahc, SCBPTR) : 0;
	int count = 0;
	u_int next = ahc_inb(ahc, DISCONNECTED_SCBH), prev = SCB_LIST_NULL;
	// A list longer than the slots has come round again, through one
	// slot or several; walking on would never end.
	for (u_int steps = 0; next != SCB_LIST_NULL; steps++) {
		ahc_outb(ahc, SCBPTR, (uint8_t)next);
		const u_int scb_index = ahc_inb(ahc, SCB_TAG);
		if (scb_index >= ahc->scb_data->numscbs) {
			printf("Disconnected List inconsistency. SCB index == %d, yet numscbs == %d.",
			    scb_index, ahc->scb_data->numscbs);
			ahc_dump_card_state(ahc);
			panic("for safety");
		}
		if (next == prev || steps >= AHC_SCB_MAX)
			panic("Disconnected List Loop. cur SCBPTR == %x, prev SCBPTR == %x.", next,
			    prev);
		struct scb *scb = ahc_lookup_scb(ahc, scb_index);
		if (scb != nullptr &&
		    ahc_match_scb(ahc, scb, target, channel, lun, tag, ROLE_INITIATOR)) {
			count++;
			if (remove) {
				// prev is left alone after a removal, since the slot before the removed one now
				// precedes the returned successor.
				next = ahc_rem_scb_from_disc_list(ahc, prev, next);
			} else {
				prev = next;
				next = ahc_inb(ahc, SCB_NEXT);
			}
			if (stop_on_first)
				break;
		} else {
			prev = next;
			next = ahc_inb(ahc, SCB_NEXT);
		}
	}
	if (save_state)
		ahc_outb(ahc, SCBPTR, (uint8_t)active_scb);
	return count;
}

void
ahc_freeze_devq(struct ahc_softc *ahc, struct scb *scb)
{
	// Commands for this lun that the sequencer has not started go back with XS_R_AGAIN, so that
	// they are not sent ahead of the handling of this SCB's error. An SCB that already has a
	// status keeps it, as record_status does not replace one.
	ahc_search_qinfifo(ahc, (int)scb_target(ahc, scb), scb_channel(ahc, scb),
	    (int)scb_lun(scb), SCB_LIST_NULL, ROLE_UNKNOWN, XS_R_AGAIN, 0);
}

int
ahc_abort_scbs(struct ahc_softc *ahc, int target, char channel, int lun, u_int tag,
    role_t role, int status)
{
	// Held over all the sweeps below, so that completions cannot start untagged commands for a
	// target whose state is still being torn down.
	if (!(ahc->flags & AHC_SCB_BTT))
		ahc->untagged_queue_lock++;
	const u_int active_scb = ahc_inb(ahc, SCBPTR);
	// Commands still queued were not started, so they end with XS_R_AGAIN and not with the
	// caller's status, which is for those on the pending list.
	int found = ahc_search_qinfifo(ahc, target, channel, lun, SCB_LIST_NULL, role, XS_R_AGAIN, 0);

	if (role != ROLE_TARGET) {
		u_int i = 0, maxtarget = AHC_NUM_TARGETS;
		if (target != -1) {
			i = (u_int)target + (channel == 'B' ? 8 : 0);
			maxtarget = i + 1;
		}
		// Without AHC_SCB_BTT the table has one busy entry per target, held at lun 0; with it
		// there is one for each lun. A busy entry left behind would go on naming an SCB that has
		// been completed.
		u_int minlun = 0, maxlun = (ahc->flags & AHC_SCB_BTT) ? AHC_NUM_LUNS : 1;
		if (lun != -1) {
			minlun = (u_int)lun;
			maxlun = minlun + 1;
		}
		for (; i < maxtarget; i++) {
			for (u_int l = minlun; l < maxlun; l++) {
				const u_int tcl = BUILD_TCL_OFFSET(i, l);
				const u_int busy = ahc_index_busy_tcl(ahc, tcl);
				struct scb *scb = ahc_lookup_scb(ahc, busy);
				if (scb == nullptr ||
				    !ahc_match_scb(ahc, scb, target, channel, lun, SCB_LIST_NULL, role))
					continue;
				ahc_unbusy_tcl(ahc, tcl);
			}
		}
		ahc_search_disc_list(ahc, target, channel, lun, tag, 0, 1, 0);
	}

	// Slots whose SCB is gone or matches go back to the free list.
	for (u_int i = 0; i < ahc->scb_data->maxhscbs; i++) {
		ahc_outb(ahc, SCBPTR, (uint8_t)i);
		const u_int scbid = ahc_inb(ahc, SCB_TAG);
		struct scb *scb = ahc_lookup_scb(ahc, scbid);
		if ((scb == nullptr && scbid != SCB_LIST_NULL) ||
		    (scb != nullptr && ahc_match_scb(ahc, scb, target, channel, lun, tag, role)))
			ahc_add_curscb_to_free_list(ahc);
	}

	struct scb *scb = LIST_FIRST(&ahc->pending_scbs), *next;
	for (; scb != nullptr; scb = next) {
		// ahc_done may take scb off the pending list, so the successor is read beforehand.
		next = LIST_NEXT(scb, pending_links);
		if (!ahc_match_scb(ahc, scb, target, channel, lun, tag, role))
			continue;
		record_status(scb, status);
		if (!(scb->flags & SCB_ACTIVE))
			printf("Inactive SCB on pending list\n");
		ahc_done(ahc, scb);
		found++;
	}
	ahc_outb(ahc, SCBPTR, (uint8_t)active_scb);
	if (!(ahc->flags & AHC_SCB_BTT) && --ahc->untagged_queue_lock == 0)
		ahc_run_untagged_queues(ahc);
	return found;
}

void
ahc_reset_current_bus(struct ahc_softc *ahc)
{
	// The reset interrupt is masked while we drive the reset ourselves, or it would come back as
	// one from another device. The latched status is cleared before it is unmasked again.
	ahc_outb(ahc, SIMODE1, ahc_inb(ahc, SIMODE1) & ~ENSCSIRST);
	const uint8_t scsiseq = ahc_inb(ahc, SCSISEQ) & ~0x01;
	// The bit is held for 25 microseconds, and the read before the delay makes sure the write has
	// reached the chip when the time starts to count.
	ahc_outb(ahc, SCSISEQ, scsiseq | 0x01);
	(void)ahc_inb(ahc, INTSTAT);
	delay(25);
	ahc_outb(ahc, SCSISEQ, scsiseq);
	ahc_clear_intstat(ahc);
	ahc_outb(ahc, SIMODE1, ahc_inb(ahc, SIMODE1) | ENSCSIRST);
}

int
ahc_reset_channel(struct ahc_softc *ahc, char channel, int initiate_reset)
{
	ahc_pause(ahc);
	ahc_clear_critical_section(ahc);
	// Commands that had finished before the reset are completed with their real result first;
	// otherwise the abort sweep would report them as lost to the reset.
	ahc_run_qoutfifo(ahc);
	const uint8_t sblkctl = ahc_inb(ahc, SBLKCTL);
	const char cur_channel = ((ahc->features & AHC_TWIN) && (sblkctl & SELBUSB)) ? 'B' : 'A';
	const bool other = cur_channel != channel;
	// On a twin chip the bus registers show one channel at a time. The channel to reset is
	// switched in for the register work and the former selection restored before the sweeps.
	if (other)
		ahc_outb(ahc, SBLKCTL, sblkctl ^ SELBUSB);
	ahc_outb(ahc, SIMODE1, ahc_inb(ahc, SIMODE1) & ~(ENBUSFREE | ENSCSIRST));
	if (initiate_reset)
		ahc_reset_current_bus(ahc);
	ahc_clear_intstat(ahc);
	ahc_outb(ahc, SCSISEQ, ahc_inb(ahc, SCSISEQ_TEMPLATE) & (ENSELI | ENRSELI | ENAUTOATNP));
	if (other)
		ahc_outb(ahc, SBLKCTL, sblkctl);

	const int found = ahc_abort_scbs(ahc, -1, channel, -1, SCB_LIST_NULL, ROLE_UNKNOWN,
	    XS_R_BUS_RESET);

	const u_int max_scsiid = (ahc->features & AHC_WIDE) ? 15 : 7;
	for (u_int initiator = 0; initiator <= max_scsiid; initiator++) {
		if (ahc->enabled_targets[initiator] == nullptr)
			continue;
		// After a reset the devices are back to narrow asynchronous transfers, so the current
		// settings must say so too. Only AHC_TRANS_CUR is changed; the goals stay, which allows a
		// new negotiation to reach them.
		for (u_int target = 0; target <= max_scsiid; target++) {
			struct ahc_devinfo d;
			ahc_compile_devinfo(&d, initiator, target, 0, channel, ROLE_UNKNOWN);
			ahc_set_width(ahc, &d, MSG_EXT_WDTR_BUS_8_BIT, AHC_TRANS_CUR, 1);
			ahc_set_syncrate(ahc, &d, nullptr, 0, 0, 0, AHC_TRANS_CUR, 1);
		}
	}
	// If the sequencer was on the other channel its work there is unharmed and it just continues.
	// On the channel that was reset its connection is gone, so it has to start afresh.
	if (other)
		ahc_unpause(ahc);
	else
		ahc_restart(ahc);
	return found;
}

// SCSI interrupts.

namespace {

void
handle_parity(struct ahc_softc *ahc, struct scb *scb)
{
	const u_int lastphase = ahc_inb(ahc, LASTPHASE);
	const u_int curphase = ahc_inb(ahc, SCSISIGI) & PHASE_MASK;
	const u_int sstat2 = ahc_inb(ahc, SSTAT2);
	ahc_outb(ahc, CLRSINT1, 0x04);
	// The error was cleared just before this. If it shows again at once it belongs to the byte now
	// on the bus, hence the current phase; data-in bytes may already have been acknowledged before
	// LASTPHASE was updated. Otherwise the phase the sequencer recorded last is to blame.
	const u_int errorphase =
	    ((ahc_inb(ahc, SSTAT1) & 0x04) || curphase == P_DATAIN || curphase == P_DATAIN_DT)
		? curphase
		: lastphase;
	const struct ahc_phase_table_entry *e = ahc_lookup_phase_entry((int)errorphase);
	u_int mesg_out = e->mesg_out;
	const bool silent = scb != nullptr && (scb->flags & SCB_SILENT);
	if (scb != nullptr) {
		scb->flags |= SCB_TRANSMISSION_ERROR;
		if (!silent)
			printf("%s:", ahc->name);
	} else {
		printf("%s:%c:%d: ", ahc->name, 'A', ahc_inb(ahc, SAVED_SCSIID) >> 4);
	}
	if (!silent) {
		printf("parity error detected %s. SEQADDR(0x%x) SCSIRATE(0x%x)\n", e->phasemsg,
		    ahc_inb(ahc, SEQADDR0) | ahc_inb(ahc, SEQADDR1) << 8, ahc_inb(ahc, SCSIRATE));
		if (ahc->features & AHC_DT) {
			if (sstat2 & 0x08)
				printf("\tCRC Value Mismatch\n");
			if (sstat2 & 0x04)
				printf("\tNo terminal CRC packet recevied\n");
			if (sstat2 & 0x02)
				printf("\tIllegal CRC packet request\n");
			if (sstat2 & 0x01)
				printf("\tUnexpected %sDT Data Phase\n",
				    (ahc_inb(ahc, SCSIRATE) & 0x10) ? "" : "non-");
		}
	}
	if ((ahc->features & AHC_DT) && (sstat2 & 0x01))
		mesg_out = 0x05;
	if (mesg_out != MSG_NOOP) {
		// While the host runs the message loop the sequencer does not send MSG_OUT itself, so the
		// loop is told through send_msg_perror. Otherwise the byte goes into MSG_OUT for the
		// sequencer.
		if (ahc->msg_type != MSG_TYPE_NONE)
			ahc->send_msg_perror = 1;
		else
			ahc_outb(ahc, MSG_OUT, (uint8_t)mesg_out);
	}
	struct ahc_devinfo d;
	ahc_fetch_devinfo(ahc, &d);
	// The error may mean the two sides disagree about the transfer settings, so they are
	// negotiated again with a later command.
	ahc_force_renegotiation(ahc, &d);
	ahc_outb(ahc, CLRINT, CLRSCSIINT);
	ahc_unpause(ahc);
}

void
handle_selto(struct ahc_softc *ahc)
{
	// Selection is stopped before anything else, so that the hardware cannot start on another SCB
	// while the waiting list is examined.
	ahc_outb(ahc, SCSISEQ, 0);
	ahc_clear_msg_state(ahc);
	ahc_outb(ahc, SIMODE1, ahc_inb(ahc, SIMODE1) & ~ENBUSFREE);
	ahc_outb(ahc, CLRSINT1, 0x8c);
	ahc_outb(ahc, CLRSINT0, 0x10);
	// The SCB being selected is the head of the waiting list, so that is where the one that got no
	// answer is found.
	const u_int slot = ahc_inb(ahc, WAITING_SCBH);
	ahc_outb(ahc, SCBPTR, (uint8_t)slot);
	const u_int scb_index = ahc_inb(ahc, SCB_TAG);
	struct scb *scb = ahc_lookup_scb(ahc, scb_index);
	if (scb == nullptr) {
		printf("%s: ahc_intr - referenced scb not valid during SELTO scb(%d, %d)\n",
		    ahc->name, slot, scb_index);
		ahc_dump_card_state(ahc);
	} else {
		struct ahc_devinfo d;
		scb_devinfo(ahc, &d, scb);
		ahc_force_renegotiation(ahc, &d);
		// The status must be set before the sweep. ahc_freeze_devq finds this SCB on the waiting
		// list and completes it with XS_R_NOTARGET kept, while other queued commands for the lun
		// get XS_R_AGAIN.
		ahc_set_transaction_status(scb, XS_R_NOTARGET);
		ahc_freeze_devq(ahc, scb);
	}
	ahc_outb(ahc, CLRINT, CLRSCSIINT);
	ahc_restart(ahc);
}

void
handle_busfree(struct ahc_softc *ahc, struct scb *scb)
{
	// Outgoing selections are turned off so that the hardware does not change the chip's state
	// while the connection that was lost is sorted out.
	ahc_outb(ahc, SCSISEQ, ahc_inb(ahc, SCSISEQ) & (ENSELI | ENRSELI | ENAUTOATNP));
	ahc_outb(ahc, SIMODE1, ahc_inb(ahc, SIMODE1) & ~ENBUSFREE);
	ahc_outb(ahc, CLRSINT1, 0x0c);
	const u_int saved_scsiid = ahc_inb(ahc, SAVED_SCSIID);
	const u_int target = (saved_scsiid >> 4) & 0xf;
	const u_int saved_lun = ahc_inb(ahc, SAVED_LUN);
	const u_int lastphase = ahc_inb(ahc, LASTPHASE);
	const char channel = 'A';
	bool printerror = true;
	// A bus free right after a message of ours is often the expected answer to it, so the message
	// sent decides what happens. What none of these cases explains falls through to the error
	// below.
	if (lastphase == P_MESGOUT) {
		struct ahc_devinfo d;
		ahc_compile_devinfo(&d, saved_scsiid & 0x0f, target, saved_lun, channel,
		    ROLE_INITIATOR);
		// The tag is noted now because the abort below may complete the SCB before the function is
		// finished.
		const u_int tag = scb != nullptr ? scb->hscb->tag : SCB_LIST_NULL;
		if (ahc_sent_msg(ahc, AHC_MSGTYPE_1B, 0x0d, 1) ||
		    ahc_sent_msg(ahc, AHC_MSGTYPE_1B, 0x06, 1)) {
			const bool tagged = ahc_sent_msg(ahc, AHC_MSGTYPE_1B, 0x0d, 1);
			printf("%s:", ahc->name);
			printf("SCB %d - Abort%s Completed.\n", tag, tagged ? " Tag" : "");
			ahc_abort_scbs(ahc, (int)target, channel, (int)saved_lun,
			    tagged ? tag : SCB_LIST_NULL, ROLE_INITIATOR, XS_R_DRVFAIL);
			printerror = false;
		} else if (ahc_sent_msg(ahc, AHC_MSGTYPE_1B, 0x0c, 1)) {
			// A device reset ends the commands of every lun of the target, hence lun -1, and also
			// loses its transfer agreement, so the current settings return to narrow and
			// asynchronous.
			const int found = ahc_abort_scbs(ahc, (int)target, channel, -1, SCB_LIST_NULL,
			    ROLE_INITIATOR, XS_R_BUS_RESET);
			ahc_set_width(ahc, &d, MSG_EXT_WDTR_BUS_8_BIT, AHC_TRANS_CUR, 1);
			ahc_set_syncrate(ahc, &d, nullptr, 0, 0, 0, AHC_TRANS_CUR, 1);
			ahc_send_async(ahc, channel, target, (u_int)-1, AC_SENT_BDR);
			printf("%s: %s on %c:%d. %d SCBs aborted\n", ahc->name, "Bus Device Reset",
			    channel, target, found);
			printerror = false;
		} else if (scb != nullptr && ahc_sent_msg(ahc, AHC_MSGTYPE_EXT, MSG_EXT_PPR, 0)) {
			struct ahc_tmode_tstate *tstate;
			struct ahc_initiator_tinfo *tinfo = ahc_fetch_transinfo(ahc, channel,
			    d.our_scsiid, d.target, &tstate);
			// Letting go of the bus is taken as a refusal of this kind of negotiation. The target
			// is marked down to version 2 without its options, and the command is queued again to
			// try the older messages.
			tinfo->curr.transport_version = 2;
			tinfo->goal.transport_version = 2;
			tinfo->goal.ppr_options = 0;
			ahc_qinfifo_requeue_tail(ahc, scb);
			printerror = false;
		} else if (scb != nullptr &&
		    (ahc_sent_msg(ahc, AHC_MSGTYPE_EXT, MSG_EXT_WDTR, 0) ||
			ahc_sent_msg(ahc, AHC_MSGTYPE_EXT, MSG_EXT_SDTR, 0))) {
			// The target dropped off the bus rather than reject our
			// negotiation: go on async and narrow.
			ahc_set_width(ahc, &d, MSG_EXT_WDTR_BUS_8_BIT,
			    AHC_TRANS_CUR | AHC_TRANS_GOAL, 1);
			ahc_set_syncrate(ahc, &d, nullptr, 0, 0, 0, AHC_TRANS_CUR | AHC_TRANS_GOAL,
			    1);
			ahc_qinfifo_requeue_tail(ahc, scb);
			printerror = false;
		}
	}
	if (printerror) {
		if (scb != nullptr) {
			const u_int tag = (scb->hscb->control & SCB_TAG_ENB) ? scb->hscb->tag
									    : SCB_LIST_NULL;
			printf("%s:", ahc->name);
			ahc_abort_scbs(ahc, (int)target, channel, (int)scb_lun(scb), tag,
			    ROLE_INITIATOR, XS_R_DRVFAIL);
		} else {
			// Without an SCB the connection was not identified far enough to know a command to
			// abort, so just the event is reported.
			printf("%s: ", ahc->name);
		}
		struct ahc_devinfo d;
		ahc_compile_devinfo(&d, saved_scsiid & 0x0f, target, saved_lun, channel,
		    ROLE_INITIATOR);
		ahc_force_renegotiation(ahc, &d);
		printf("Unexpected busfree %s\nSEQADDR == 0x%x\n",
		    ahc_lookup_phase_entry((int)lastphase)->phasemsg,
		    ahc_inb(ahc, SEQADDR0) | ahc_inb(ahc, SEQADDR1) << 8);
	}
	ahc_outb(ahc, CLRINT, CLRSCSIINT);
	ahc_restart(ahc);
}

} // namespace

void
ahc_handle_scsiint(struct ahc_softc *ahc, u_int intstat)
{
	(void)intstat;
	uint8_t status0 = (ahc->features & AHC_ULTRA2) ? (ahc_inb(ahc, SSTAT0) & 0x08) : 0;
	// The mask holds the four bits examined further down: 0x80, 0x20, 0x08 and 0x04.
	uint8_t status = ahc_inb(ahc, SSTAT1) & 0xac;
	bool toggled = false;
	if (status == 0 && status0 == 0) {
		if (ahc->features & AHC_TWIN) {
			const uint8_t sblkctl = ahc_inb(ahc, SBLKCTL);
			// Nothing on the channel now switched in, so the other one is looked at. If the cause
			// is there the switch stays in place for the handling below; if not, it is undone.
			ahc_outb(ahc, SBLKCTL, sblkctl ^ SELBUSB);
			status = ahc_inb(ahc, SSTAT1) & 0xac;
			if (status != 0)
				toggled = true;
			else
				ahc_outb(ahc, SBLKCTL, sblkctl);
		}
		if (status == 0) {
			printf("%s: Spurious SCSI interrupt\n", ahc->name);
			ahc_outb(ahc, CLRINT, CLRSCSIINT);
			ahc_unpause(ahc);
			return;
		}
	}
	// The sequencer may have been stopped halfway through a list update, so it is brought out of
	// such a section before the lists are read or changed.
	ahc_clear_critical_section(ahc);
	struct scb *scb = nullptr;
	// While this flag is set the connection has not been identified, and the tag in the current
	// slot may be left over from another command. The handlers then get a null SCB.
	if (!(ahc_inb(ahc, SEQ_FLAGS) & 0x80))
		scb = ahc_lookup_scb(ahc, ahc_inb(ahc, SCB_TAG));
	if (status0 != 0) {
		const bool lvd = ahc_inb(ahc, SBLKCTL) & 0x08;
		printf("%s: Transceiver State Has Changed to %s mode\n", ahc->name,
		    lvd ? "LVD" : "SE");
		ahc_outb(ahc, CLRSINT0, 0x08);
		// A change of mode is handled like a bus reset. Going to single-ended the reset is also
		// driven by us; going to LVD just the state is cleaned up.
		ahc_reset_channel(ahc, 'A', !lvd);
	} else if (status & 0x20) {
		printf("%s: Someone reset channel %c\n", ahc->name, toggled ? 'B' : 'A');
		// The earlier switch is undone because ahc_reset_channel reads SBLKCTL itself to learn
		// which channel the chip was working on.
		if (toggled)
			ahc_outb(ahc, SBLKCTL, ahc_inb(ahc, SBLKCTL) ^ SELBUSB);
		ahc_reset_channel(ahc, toggled ? 'B' : 'A', 0);
	} else if (status & 0x04) {
		handle_parity(ahc, scb);
	} else if (status & 0x80) {
		handle_selto(ahc);
	} else if ((status & 0x08) && (ahc_inb(ahc, SIMODE1) & ENBUSFREE)) {
		// The interrupt must also be enabled: the status bit can be set at times when a free bus
		// is nothing unusual.
		handle_busfree(ahc, scb);
	} else {
		printf("%s: Missing case in ahc_handle_scsiint. status = %x\n", ahc->name, status);
		ahc_outb(ahc, CLRINT, CLRSCSIINT);
	}
}

// Sequencer interrupts.

namespace {

void
setup_initiator_msgout(struct ahc_softc *ahc, struct ahc_devinfo *d, struct scb *scb)
{
	ahc->msgout_index = 0;
	ahc->msgout_len = 0;
	// The identify message comes first and, for a tagged command, the tag type and tag after it. A
	// tagged SCB thus has three bytes here before the negotiation or abort that follows. A device
	// reset goes out without them, as it concerns the whole target.
	if (!(scb->flags & SCB_DEVICE_RESET) && ahc_inb(ahc, MSG_OUT) == 0x80) {
		ahc->msgout_buf[ahc->msgout_len++] =
		    (uint8_t)(0x80 | (scb->hscb->control & SCB_DISCENB) | scb->hscb->lun);
		if (scb->hscb->control & SCB_TAG_ENB) {
			ahc->msgout_buf[ahc->msgout_len++] = scb->hscb->control & 0x23;
			ahc->msgout_buf[ahc->msgout_len++] = scb->hscb->tag;
		}
	}
	if (scb->flags & SCB_DEVICE_RESET) {
		ahc->msgout_buf[ahc->msgout_len++] = 0x0c;
		printf("%s:", ahc->name);
		printf("Bus Device Reset Message Sent\n");
		// The target answers this message by freeing the bus. Selections are turned off now so
		// that the next waiting SCB is not started while that is being handled.
		ahc_outb(ahc, SCSISEQ, ahc_inb(ahc, SCSISEQ) & ~ENSELO);
	} else if (scb->flags & SCB_ABORT) {
		const bool tagged = scb->hscb->control & SCB_TAG_ENB;
		ahc->msgout_buf[ahc->msgout_len++] = tagged ? 0x0d : 0x06;
		printf("%s:", ahc->name);
		printf("Abort%s Message Sent\n", tagged ? " Tag" : "");
		ahc_outb(ahc, SCSISEQ, ahc_inb(ahc, SCSISEQ) & ~ENSELO);
	} else if (scb->flags & (SCB_AUTO_NEGOTIATE | SCB_NEGOTIATE)) {
		ahc_build_transfer_msg(ahc, d);
	} else {
		printf("ahc_intr: AWAITING_MSG for an SCB that does not have a waiting message\n");
		printf("SCSIID = %x, target_mask = %x\n", scb->hscb->scsiid, d->target_mask);
		panic("SCB = %d, SCB Control = %x, MSG_OUT = %x SCB flags = %x", scb->hscb->tag,
		    scb->hscb->control, ahc_inb(ahc, MSG_OUT), scb->flags);
	}
	// The flag is cleared in the chip's copy and in ours; in either place it would ask for the
	// same message again.
	ahc_outb(ahc, SCB_CONTROL, ahc_inb(ahc, SCB_CONTROL) & ~SCB_MK_MESSAGE);
	scb->hscb->control &= ~SCB_MK_MESSAGE;
	ahc->msgout_index = 0;
	ahc->msg_type = MSG_TYPE_INITIATOR_MSGOUT;
}

void
handle_message_loop(struct ahc_softc *ahc, struct ahc_devinfo *d)
{
	// The loop is entered once per message byte, so its state lives in ahc between interrupts.
	// MSG_TYPE_NONE marks the first byte, where the direction is taken from the bus phase.
	if (ahc->msg_type == MSG_TYPE_NONE) {
		const u_int bus_phase = ahc_inb(ahc, SCSISIGI) & PHASE_MASK;
		if (bus_phase != P_MESGIN && bus_phase != P_MESGOUT) {
			printf("ahc_intr: HOST_MSG_LOOP bad phase 0x%x\n", bus_phase);
			ahc_clear_intstat(ahc);
			ahc_restart(ahc);
			return;
		}
		struct scb *scb = ahc_lookup_scb(ahc, ahc_inb(ahc, SCB_TAG));
		if (scb == nullptr)
			panic("HOST_MSG_LOOP with invalid SCB %x\n", ahc_inb(ahc, SCB_TAG));
		if (bus_phase == P_MESGOUT) {
			setup_initiator_msgout(ahc, d, scb);
		} else {
			ahc->msg_type = MSG_TYPE_INITIATOR_MSGIN;
			ahc->msgin_index = 0;
		}
	}
	bool end = false;
	for (bool again = true; again;) {
		again = false;
		const u_int bus_phase = ahc_inb(ahc, SCSISIGI) & PHASE_MASK;
		switch (ahc->msg_type) {
		case MSG_TYPE_INITIATOR_MSGOUT: {
			if (ahc->msgout_len == 0 && !ahc->send_msg_perror)
				panic("HOST_MSG_LOOP interrupt with no active message");
			// The target started talking before our message was finished. ATN is dropped and the
			// same interrupt is worked on again as incoming, because the byte is already on the
			// bus.
			if (bus_phase == P_MESGIN) {
				ahc_outb(ahc, CLRSINT1, 0x40);
				ahc->send_msg_perror = 0;
				ahc->msg_type = MSG_TYPE_INITIATOR_MSGIN;
				ahc->msgin_index = 0;
				again = true;
				break;
			}
			if (bus_phase != P_MESGOUT) {
				end = true;
				break;
			}
			// A parity error in an incoming message is reported with this single byte in place of
			// whatever is in the buffer.
			if (ahc->send_msg_perror) {
				ahc_outb(ahc, CLRSINT1, 0x40);
				ahc_outb(ahc, CLRSINT1, 0x01);
				ahc_outb(ahc, SCSIDATL, 0x09);
				break;
			}
			if (ahc->msgout_index == ahc->msgout_len) {
				// The target wants the whole message again.
				ahc->msgout_index = 0;
				ahc_assert_atn(ahc);
			}
			// ATN is dropped before the last byte goes out, which tells the target that nothing
			// follows it. With three bytes that is when the index is 2.
			if (ahc->msgout_index == ahc->msgout_len - 1)
				ahc_outb(ahc, CLRSINT1, 0x40);
			ahc_outb(ahc, CLRSINT1, 0x01);
			ahc_outb(ahc, SCSIDATL, ahc->msgout_buf[ahc->msgout_index++]);
			break;
		}
		case MSG_TYPE_INITIATOR_MSGIN: {
			if (bus_phase != P_MESGIN) {
				ahc->msgin_index = 0;
				// The switch to sending is made just for a message not yet begun or a parity
				// report. With any other phase the session is over and the sequencer takes over.
				if (bus_phase == P_MESGOUT &&
				    (ahc->send_msg_perror == 1 ||
					(ahc->msgout_len != 0 && ahc->msgout_index == 0))) {
					ahc->msg_type = MSG_TYPE_INITIATOR_MSGOUT;
					again = true;
					break;
				}
				end = true;
				break;
			}
			// SCSIBUSL shows the byte without acknowledging it. The target therefore waits while
			// ahc_parse_msg decides, and ATN can still be raised before the byte is accepted.
			ahc->msgin_buf[ahc->msgin_index] = ahc_inb(ahc, SCSIBUSL);
			const int r = ahc_parse_msg(ahc, d);
			if (r == MSGLOOP_IN_PROG) {
				// The index stops at the last element, so a message longer than the buffer cannot
				// be written past its end.
				if (ahc->msgin_index < sizeof(ahc->msgin_buf) - 1)
					ahc->msgin_index++;
			} else {
				ahc->msgin_index = 0;
				// Parsing may have put an answer into the output buffer; ATN asks the target for a
				// message-out phase to send it.
				if (ahc->msgout_len != 0)
					ahc_assert_atn(ahc);
				if (r == MSGLOOP_TERMINATED)
					end = true;
			}
			if (!end) {
				// Reading SCSIDATL acknowledges the byte and lets the target go on. When the
				// session ends this is left undone, so the sequencer finds the byte still pending.
				ahc_outb(ahc, CLRSINT1, 0x01);
				(void)ahc_inb(ahc, SCSIDATL);
			}
			break;
		}
		default:
			panic("Unknown REQINIT message type");
		}
	}
	// The sequencer waits for its answer in ARG_1: 0x08 leaves the loop, 0x04 has it call again
	// for the next byte. It must be written before the chip is unpaused.
	if (end) {
		ahc_clear_msg_state(ahc);
		ahc_outb(ahc, ARG_1, 0x08);
	} else {
		ahc_outb(ahc, ARG_1, 0x04);
	}
	ahc_unpause(ahc);
}

void
handle_bad_status(struct ahc_softc *ahc, struct ahc_devinfo *d)
{
	// Zero is the answer for a plain completion. It is written first so that each way out which
	// does not start a sense request leaves it there.
	ahc_outb(ahc, ARG_1, 0);
	const u_int tag = ahc_inb(ahc, SCB_TAG);
	struct scb *scb = ahc_lookup_scb(ahc, tag);
	if (scb == nullptr) {
		ahc_print_devinfo(ahc, d);
		printf("ahc_intr - referenced scb not valid during seqint 0x%x scb(%d)\n", 0x71, tag);
		ahc_dump_card_state(ahc);
		panic("for safety");
	}
	if (scb->flags & SCB_SENSE) {
		// The sense request failed: the sequencer completes it as it is.
		scb->flags &= ~SCB_SENSE;
		return;
	}
	struct hardware_scb *h = scb->hscb;
	// Other queued commands for the lun are sent back before the sense request is queued below;
	// done later, the sweep would take that request as well.
	ahc_freeze_devq(ahc, scb);
	ahc_freeze_scb(scb);
	scb->xs->xs_status_byte = h->shared_data.status.scsi_status;
	switch (h->shared_data.status.scsi_status) {
	case 0x00:
		printf("%s: Interrupted for status of 0 (?)\n", ahc->name);
		break;
	case 0x02:
	case 0x22: {
		// The residual of the failed command is worked out before h->sgptr and the rest of the SCB
		// are overwritten for the sense command.
		if (h->sgptr & SG_RESID_VALID)
			ahc_calc_residual(ahc, scb);
		const size_t index = (size_t)(scb - ahc->scb_data->scbarray);
		struct ahc_dma_seg *sg = scb->sg_list;
		// Each SCB has its own piece of the sense area, found by its place in scbarray, so two
		// requests cannot write to the same buffer.
		sg->addr = (uint32_t)(ahc->scb_data->sense_busaddr + index * AHC_SENSE_BUFSIZE);
		sg->len = AHC_DMA_LAST_SEG | AHC_SENSE_BUFSIZE;
		struct ahc_tmode_tstate *tstate;
		struct ahc_initiator_tinfo *tinfo =
		    ahc_fetch_transinfo(ahc, d->channel, d->our_scsiid, d->target, &tstate);
		memset(h->shared_data.cdb, 0, sizeof(h->shared_data.cdb));
		h->shared_data.cdb[0] = 0x03;
		// Up to protocol version 2 the lun also travels in the top three bits of byte 1, so lun 3
		// gives 0x60. Higher luns do not fit there and are left out.
		if (tinfo->curr.protocol_version <= 2 && scb_lun(scb) < 8)
			h->shared_data.cdb[1] = (uint8_t)(scb_lun(scb) << 5);
		h->shared_data.cdb[4] = AHC_SENSE_BUFSIZE;
		// Clearing the control byte makes this an untagged command that may not disconnect,
		// whatever the failed command was.
		h->control = 0;
		if (scb->xs->xs_leftover == scb->xs->xs_buflen) {
			// Nothing moved: the agreement may be why.
			if (tinfo->goal.offset != 0 || tinfo->goal.width != 0)
				ahc_update_neg_request(ahc, d, tstate, tinfo, AHC_NEG_IF_NON_ASYNC);
			if (tstate->auto_negotiate & d->target_mask) {
				h->control |= SCB_MK_MESSAGE;
				scb->flags &= ~SCB_NEGOTIATE;
				scb->flags |= SCB_AUTO_NEGOTIATE;
			}
		}
		h->cdb_len = 6;
		h->dataptr = sg->addr;
		h->datacnt = sg->len;
		// Element 0 is the one before the list's bus address.
		h->sgptr = (uint32_t)scb->sg_list_phys | SG_FULL_RESID;
		scb->sg_count = 1;
		scb->flags |= SCB_SENSE;
		ahc_qinfifo_requeue_tail(ahc, scb);
		ahc_outb(ahc, ARG_1, 0x40);
		// The original time may be almost used up, so the sense request gets five seconds of its
		// own.
		if (!(scb->xs->xs_ctl & XS_CTL_POLLED))
			arm_timeout(scb, 5 * hz);
		break;
	}
	default:
		break;
	}
}

void
print_overrun(struct ahc_softc *ahc, struct ahc_devinfo *d, struct scb *scb)
{
	(void)d;
	const u_int lastphase = ahc_inb(ahc, LASTPHASE);
	printf("%s:", ahc->name);
	printf("data overrun detected %s.  Tag == 0x%x.\n",
	    ahc_lookup_phase_entry((int)lastphase)->phasemsg, scb->hscb->tag);
	printf("%s:", ahc->name);
	printf("%s seen Data Phase.  Length = %ld.  NumSGs = %d.\n",
	    (ahc_inb(ahc, SEQ_FLAGS) & 0x20) ? "Have" : "Haven't", (long)scb->xs->xs_buflen,
	    scb->sg_count);
	for (u_int i = 0; i < scb->sg_count; i++)
		printf("sg[%d] - Addr 0x%x%x : Length %d\n", i,
		    (scb->sg_list[i].len >> 24) & 0x7f, scb->sg_list[i].addr,
		    scb->sg_list[i].len & AHC_SG_LEN_MASK);
	ahc_freeze_devq(ahc, scb);
	scb->flags &= ~SCB_SENSE;
	// The status is set after the sweep and stays with the SCB until the sequencer reports it
	// complete; it is not completed here.
	ahc_set_transaction_status(scb, XS_R_DRVFAIL);
	ahc_freeze_scb(scb);
	if (ahc->features & AHC_ULTRA2) {
		ahc_outb(ahc, SXFRCTL0, ahc_inb(ahc, SXFRCTL0) | 0x12);
		ahc_outb(ahc, SXFRCTL0, ahc_inb(ahc, SXFRCTL0) | 0x12);
	}
	if (ahc->flags & AHC_39BIT_ADDRESSING) {
		const uint8_t dscommand1 = ahc_inb(ahc, DSCOMMAND1);
		// The select bit makes HADDR stand for the high address byte for one write; the old value
		// is put back so that later HADDR writes reach the low part again.
		ahc_outb(ahc, DSCOMMAND1, dscommand1 | 0x01);
		ahc_outb(ahc, HADDR, 0);
		ahc_outb(ahc, DSCOMMAND1, dscommand1);
	}
}

uint32_t
window32(struct ahc_softc *ahc, u_int off)
{
	// The chip keeps the low byte at the lowest offset, so bytes 00 10 00 00 are read as 0x1000.
	return (uint32_t)ahc_inb(ahc, off) | (uint32_t)ahc_inb(ahc, off + 1) << 8 |
	    (uint32_t)ahc_inb(ahc, off + 2) << 16 | (uint32_t)ahc_inb(ahc, off + 3) << 24;
}

void
put_window32(struct ahc_softc *ahc, u_int off, uint32_t v)
{
	for (u_int i = 0; i < 4; i++)
		ahc_outb(ahc, off + i, (uint8_t)(v >> (8 * i)));
}

void
print_reconnect_lines(struct ahc_softc *ahc, bool with_accum)
{
	const u_int saved_scsiid = ahc_inb(ahc, SAVED_SCSIID);
	const u_int saved_lun = ahc_inb(ahc, SAVED_LUN);
	printf("SAVED_SCSIID == 0x%x, SAVED_LUN == 0x%x, ARG_1 == 0x%x ACCUM = 0x%x\n",
	    saved_scsiid, saved_lun, ahc_inb(ahc, ARG_1), ahc_inb(ahc, ACCUM));
	printf(with_accum ? "SEQ_FLAGS == 0x%x, SCBPTR == 0x%x, BTT == 0x%x, SINDEX == 0x%x\n, A == 0x%x\n"
			  : "SEQ_FLAGS == 0x%x, SCBPTR == 0x%x, BTT == 0x%x, SINDEX == 0x%x\n",
	    ahc_inb(ahc, SEQ_FLAGS), ahc_inb(ahc, SCBPTR),
	    ahc_index_busy_tcl(ahc, BUILD_TCL(saved_scsiid, saved_lun)), ahc_inb(ahc, SINDEX),
	    ahc_inb(ahc, ACCUM));
	printf("SCSIID == 0x%x, SCB_SCSIID == 0x%x, SCB_LUN == 0x%x, SCB_TAG == 0x%x, SCB_CONTROL == 0x%x\n",
	    ahc_inb(ahc, SCSIID), ahc_inb(ahc, SCB_SCSIID), ahc_inb(ahc, SCB_LUN),
	    ahc_inb(ahc, SCB_TAG), ahc_inb(ahc, SCB_CONTROL));
	printf("SCSIBUSL == 0x%x, SCSISIGI == 0x%x\n", ahc_inb(ahc, SCSIBUSL),
	    ahc_inb(ahc, SCSISIGI));
	printf("SXFRCTL0 == 0x%x\n", ahc_inb(ahc, SXFRCTL0));
	printf("SEQCTL == 0x%x\n", ahc_inb(ahc, SEQCTL));
}

} // namespace

void
ahc_handle_seqint(struct ahc_softc *ahc, u_int intstat)
{
	struct ahc_devinfo d;
	ahc_fetch_devinfo(ahc, &d);
	// The interrupt is cleared while the sequencer is still paused. Once it runs again it may
	// raise the next one, and a later clear would lose that.
	ahc_outb(ahc, CLRINT, CLRSEQINT);
	const u_int code = intstat & SEQINT_MASK;
	switch (code) {
	case 0x01:
		printf("%s:%c:%d: unknown scsi bus phase %x, lastphase = 0x%x.  Attempting to continue\n",
		    ahc->name, d.channel, d.target, ahc_inb(ahc, LASTPHASE), ahc_inb(ahc, SCSISIGI));
		break;
	case 0x11:
		printf("%s:%c:%d: Warning - unknown message received from target (0x%x).  Rejecting\n",
		    ahc->name, d.channel, d.target, ahc_inb(ahc, ACCUM));
		break;
	case 0x21: {
		struct scb *scb = ahc_lookup_scb(ahc, ahc_inb(ahc, SCB_TAG));
		const u_int seq_flags = ahc_inb(ahc, SEQ_FLAGS);
		const u_int lastphase = ahc_inb(ahc, LASTPHASE);
		const u_int curphase = ahc_inb(ahc, SCSISIGI) & PHASE_MASK;
		// The target did not say which command it is working on, so the SCB found through the slot
		// must not be blamed. With scb null the abort message is placed in the buffer by hand
		// further down.
		if (seq_flags & 0x80) {
			ahc_print_devinfo(ahc, &d);
			printf("Target did not send an IDENTIFY message. LASTPHASE = 0x%x.\n", lastphase);
			scb = nullptr;
		} else if (scb == nullptr) {
			ahc_print_devinfo(ahc, &d);
			printf("No SCB found during protocol violation\n");
			const int found = ahc_reset_channel(ahc, 'A', 1);
			printf("%s: Issued Channel %c Bus Reset. %d SCBs aborted\n", ahc->name, 'A', found);
			return;
		} else {
			ahc_set_transaction_status(scb, XS_R_DRVFAIL);
			printf("%s:", ahc->name);
			if (seq_flags & 0x40) {
				printf("No or incomplete CDB sent to device.\n");
			} else if (!(ahc_inb(ahc, SCB_CONTROL) & SCB_STATUS_RCVD)) {
				printf("Completed command without status.\n");
			} else {
				printf("Unknown protocol violation.\n");
				ahc_dump_card_state(ahc);
			}
		}
		// From these phases no abort is attempted and the bus is reset at once. ahc_reset_channel
		// has already set the sequencer going again, hence the return past the unpause.
		if ((lastphase & ~P_DATAIN_DT) == 0 || lastphase == P_COMMAND) {
			const int found = ahc_reset_channel(ahc, 'A', 1);
			printf("%s: Issued Channel %c Bus Reset. %d SCBs aborted\n", ahc->name, 'A', found);
			return;
		}
		ahc_outb(ahc, SCSISEQ, ahc_inb(ahc, SCSISEQ) & ~ENSELO);
		ahc_assert_atn(ahc);
		// With this value in MSG_OUT the message comes from the host: the message loop either
		// finds msg_type already set or builds the abort from SCB_ABORT.
		ahc_outb(ahc, MSG_OUT, 0xff);
		if (scb == nullptr) {
			ahc->msgout_buf[0] = 0x0d;
			ahc->msgout_len = 1;
			ahc->msgout_index = 0;
			ahc->msg_type = MSG_TYPE_INITIATOR_MSGOUT;
		} else {
			scb->flags |= SCB_ABORT;
		}
		printf("Protocol violation %s.  Attempting to abort.\n",
		    ahc_lookup_phase_entry((int)curphase)->phasemsg);
		break;
	}
	case 0x31:
		ahc_outb(ahc, SCSISEQ, ahc_inb(ahc, SCSISEQ) & (ENSELI | ENRSELI | ENAUTOATNP));
		printf("%s:%c:%d: no active SCB for reconnecting target - issuing BUS DEVICE RESET\n",
		    ahc->name, d.channel, d.target);
		print_reconnect_lines(ahc, false);
		ahc_dump_card_state(ahc);
		ahc->msgout_buf[0] = 0x0c;
		ahc->msgout_len = 1;
		ahc->msgout_index = 0;
		ahc->msg_type = MSG_TYPE_INITIATOR_MSGOUT;
		ahc_outb(ahc, MSG_OUT, 0xff);
		ahc_assert_atn(ahc);
		break;
	case 0x41: {
		struct scb *scb = ahc_lookup_scb(ahc, ahc_inb(ahc, SCB_TAG));
		// The adjustment makes sense just for data coming in, and only after a data phase has been
		// seen; otherwise the request is passed over.
		if (scb == nullptr || !(ahc_inb(ahc, SEQ_FLAGS) & 0x20) ||
		    (scb->xs->xs_ctl & (XS_CTL_IN | XS_CTL_OUT)) != XS_CTL_IN)
			break;
		uint32_t sgptr = window32(ahc, SCB_RESIDUAL_SGPTR);
		// When the list is finished and an odd count was expected, the extra byte was not counted
		// as data, so the residual is right already.
		if ((sgptr & SG_LIST_NULL) && ahc_inb(ahc, DATA_COUNT_ODD) == 1)
			break;
		uint32_t data_cnt = window32(ahc, SCB_RESIDUAL_DATACNT) + 1;
		sgptr &= SG_PTR_MASK;
		// The pointer names the element after the current one.
		const int64_t idx = ((int64_t)sgptr - (int64_t)scb->sg_list_phys) /
		    (int64_t)sizeof(struct ahc_dma_seg);
		if (idx >= 1 && idx <= (int64_t)scb->sg_count) {
			const struct ahc_dma_seg *sg = &scb->sg_list[idx];
			if (idx > 1 && (sg[-1].len & AHC_SG_LEN_MASK) < data_cnt) {
				// The residual moves back into the element before.
				sg--;
				data_cnt = 1 | (sg->len & AHC_SG_HIGH_ADDR_MASK);
				put_window32(ahc, SCB_RESIDUAL_SGPTR,
				    (uint32_t)scb->sg_list_phys +
					(uint32_t)((sg - scb->sg_list) * sizeof(*sg)));
			}
		}
		put_window32(ahc, SCB_RESIDUAL_DATACNT, data_cnt);
		break;
	}
	case 0x51: {
		struct scb *scb = ahc_lookup_scb(ahc, ahc_inb(ahc, SCB_TAG));
		if (scb == nullptr)
			break;
		const uint32_t sgptr = window32(ahc, SCB_RESIDUAL_SGPTR) & SG_PTR_MASK;
		const int64_t idx = ((int64_t)sgptr - (int64_t)scb->sg_list_phys) /
		    (int64_t)sizeof(struct ahc_dma_seg);
		// While element 0 is current the saved pointer equals the list's bus address, so the index
		// is 0 then. A pointer outside the list is not followed.
		if (idx < 0 || idx >= (int64_t)AHC_NSEG)
			break;
		const struct ahc_dma_seg *sg = &scb->sg_list[idx];
		const uint32_t resid = window32(ahc, SCB_RESIDUAL_DATACNT) & AHC_SG_LEN_MASK;
		// The transfer resumes where the residual says it stopped. An element at 0x10000 of length
		// 0x1000 with 0x200 left continues at 0x10e00.
		const uint32_t dataptr = sg->addr + (sg->len & AHC_SG_LEN_MASK) - resid;
		if (ahc->flags & AHC_39BIT_ADDRESSING) {
			const uint8_t dscommand1 = ahc_inb(ahc, DSCOMMAND1);
			ahc_outb(ahc, DSCOMMAND1, dscommand1 | 0x01);
			ahc_outb(ahc, HADDR, (uint8_t)((sg->len >> 24) & 0x7f));
			ahc_outb(ahc, DSCOMMAND1, dscommand1);
		}
		put_window32(ahc, HADDR, dataptr);
		for (u_int i = 0; i < 3; i++)
			ahc_outb(ahc, HCNT + i, (uint8_t)(resid >> (8 * i)));
		if (!(ahc->features & AHC_ULTRA2))
			for (u_int i = 0; i < 3; i++)
				ahc_outb(ahc, STCNT + i, (uint8_t)(resid >> (8 * i)));
		break;
	}
	case 0x61:
		handle_message_loop(ahc, &d);
		// The message loop unpauses or restarts the sequencer itself, so the common unpause at the
		// end is passed by.
		return;
	case 0x71:
		handle_bad_status(ahc, &d);
		break;
	case 0x81: {
		// With SCSIINT pending as well, ahc_handle_scsiint runs next and deals with the parity
		// error there.
		if (intstat & SCSIINT)
			break;
		if (!(ahc_inb(ahc, SSTAT1) & 0x04))
			break;
		if (!(ahc->features & AHC_DT)) {
			const uint8_t curphase = ahc_inb(ahc, SCSISIGI) & PHASE_MASK;
			// The expected phase is set to the one on the bus, since the chip acknowledges bytes
			// just when the two agree.
			ahc_outb(ahc, LASTPHASE, curphase);
			ahc_outb(ahc, SCSISIGO, curphase);
		}
		if ((ahc_inb(ahc, SCSISIGI) & 0xa0) == 0) {
			// In a data phase the rest is discarded in bulk until the target changes phase. The
			// wait is 4999 polls of 100 microseconds, about half a second, and then the bus is
			// reset. In other phases one byte is read away.
			ahc_outb(ahc, SXFRCTL1, ahc_inb(ahc, SXFRCTL1) | BITBUCKET);
			int i = 0;
			for (; i < 4999; i++) {
				if (ahc_inb(ahc, SCSISIGI) & 0xa0)
					break;
				delay(100);
			}
			ahc_outb(ahc, SXFRCTL1, ahc_inb(ahc, SXFRCTL1) & ~BITBUCKET);
			if (i == 4999) {
				ahc_print_devinfo(ahc, &d);
				printf("Unable to clear parity error.  Resetting bus.\n");
				struct scb *scb = ahc_lookup_scb(ahc, ahc_inb(ahc, SCB_TAG));
				if (scb != nullptr)
					ahc_set_transaction_status(scb, XS_R_DRVFAIL);
				ahc_reset_channel(ahc, d.channel, 1);
				return;
			}
		} else {
			(void)ahc_inb(ahc, SCSIDATL);
		}
		break;
	}
	case 0x91: {
		struct scb *scb = ahc_lookup_scb(ahc, ahc_inb(ahc, SCB_TAG));
		if (scb != nullptr)
			print_overrun(ahc, &d, scb);
		break;
	}
	case 0xa1: {
		printf("%s:%c:%d:%d: Attempt to issue message failed\n", ahc->name, d.channel,
		    d.target, d.lun);
		struct scb *scb = ahc_lookup_scb(ahc, ahc_inb(ahc, SCB_TAG));
		if (scb != nullptr && (scb->flags & SCB_RECOVERY_SCB))
			ahc_search_qinfifo(ahc, (int)scb_target(ahc, scb), scb_channel(ahc, scb),
			    (int)scb_lun(scb), scb->hscb->tag, ROLE_INITIATOR, XS_R_OK, 2);
		break;
	}
	case 0xb1:
		printf("%s:%c:%d: Missed busfree. Lastphase = 0x%x, Curphase = 0x%x\n", ahc->name,
		    d.channel, d.target, ahc_inb(ahc, LASTPHASE), ahc_inb(ahc, SCSISIGI));
		ahc_restart(ahc);
		return;
	case 0xc1: {
		const u_int scbptr = ahc_inb(ahc, SCBPTR);
		printf("Bogus TAG after DMA.  SCBPTR %d, tag %d, our tag %d\n", scbptr,
		    ahc_inb(ahc, ARG_1), ahc->scb_data->hscbs[scbptr].tag);
		ahc_dump_card_state(ahc);
		panic("for saftey");
	}
	case 0xd1:
		printf("%s: No free or disconnected SCBs\n", ahc->name);
		ahc_dump_card_state(ahc);
		panic("for safety");
	case 0xe1:
		printf("%s: BTT calculation out of range\n", ahc->name);
		print_reconnect_lines(ahc, true);
		ahc_dump_card_state(ahc);
		panic("for safety");
	default:
		printf("ahc_intr: seqint, intstat == 0x%x, scsisigi = 0x%x\n", intstat,
		    ahc_inb(ahc, SCSISIGI));
		break;
	}
	ahc_unpause(ahc);
}

void
ahc_handle_brkadrint(struct ahc_softc *ahc)
{
	const uint8_t error = ahc_inb(ahc, ERROR);
	const char *text = "Unknown hard error";
	// The highest bit set decides the text. For 0x24 that is bit 5, the scratch or SCB memory
	// parity error, although bit 2 is set too.
	for (int i = 7; i >= 0; i--) {
		if (error & (1u << i)) {
			text = ahc_hard_errors[i].errmesg;
			break;
		}
	}
	printf("%s: brkadrint, %s at seqaddr = 0x%x\n", ahc->name, text,
	    ahc_inb(ahc, SEQADDR0) | ahc_inb(ahc, SEQADDR1) << 8);
	ahc_dump_card_state(ahc);
	// Channel 0 and the -1 values match everything, so all pending requests are completed before
	// the chip is shut down.
	ahc_abort_scbs(ahc, -1, 0, -1, SCB_LIST_NULL, ROLE_UNKNOWN, XS_R_DRVFAIL);
	ahc_shutdown(ahc);
}

namespace {

// Steps 2-6 of the entry: completions, then the one interrupt the chip
// stopped for. Returns the status read (0 for a completion taken from the
// queue without reading it).
u_int
intr_work(struct ahc_softc *ahc)
{
	u_int intstat;
	if (!(ahc->flags & AHC_ALL_INTERRUPTS)) {
		bus_dmamap_sync(ahc->parent_dmat, ahc->shared_data_dmamap, ahc->qoutfifonext, 1,
		    BUS_DMASYNC_POSTREAD);
		// A filled slot in the output queue shows a completion without a slow register read.
		// Another cause pending at the same time is not seen on this pass; its interrupt stays up
		// and brings us back.
		intstat = ahc->qoutfifo[ahc->qoutfifonext] != SCB_LIST_NULL
		    ? (u_int)CMDCMPLT
		    : (u_int)ahc_inb(ahc, INTSTAT);
	} else {
		intstat = ahc_inb(ahc, INTSTAT);
	}
	if (intstat & CMDCMPLT) {
		// The interrupt is cleared, and the write flushed, before the queue is walked. The other
		// way round, a completion added just after the walk would have its interrupt wiped and be
		// left waiting.
		ahc_outb(ahc, CLRINT, CLRCMDINT);
		(void)ahc_inb(ahc, INTSTAT);
		scsipi_channel_freeze(&ahc->sc_channel, 1);
		ahc_run_qoutfifo(ahc);
		scsipi_channel_thaw(&ahc->sc_channel, 1);
	}
	// A register that reads as all ones means the chip does not answer. On a removable card this
	// is normal after it is pulled out; on others it is handled as a hard error.
	if (intstat == 0xff && (ahc->features & AHC_REMOVABLE))
		return intstat;	// the card is gone, not broken
	if (intstat == 0xff) {
		ahc->unsolicited_ints = 0;
		ahc_handle_brkadrint(ahc);
	} else if (intstat & INT_PEND) {
		ahc->unsolicited_ints = 0;
		if (intstat & BRKADRINT) {
			ahc_handle_brkadrint(ahc);
		} else {
			if ((ahc->features & AHC_ULTRA2) && (intstat & (SEQINT | SCSIINT)))
				(void)ahc_inb(ahc, CCSGCTL);
			if (intstat & SEQINT)
				ahc_handle_seqint(ahc, intstat);
			if (intstat & SCSIINT)
				ahc_handle_scsiint(ahc, intstat);
		}
	} else if (!(intstat & CMDCMPLT)) {
		ahc->unsolicited_ints++;
	}
	return intstat;
}

} // namespace

int
ahc_intr(struct ahc_softc *ahc)
{
	// With the chip's interrupt disabled there is nothing to do. ahc_pause_and_flushwork calls
	// intr_work directly and so is not stopped by this test.
	if (!(ahc->pause & INTEN))
		return 1;
	(void)intr_work(ahc);
	return 1;
}

void
ahc_platform_intr(struct ahc_softc *ahc)
{
	(void)ahc_intr(ahc);
}

void
ahc_pause_and_flushwork(struct ahc_softc *ahc)
{
	// With this flag intr_work reads INTSTAT each time, so that other causes are not hidden behind
	// a waiting completion.
	ahc->flags |= AHC_ALL_INTERRUPTS;
	int passes = 0;
	for (;;) {
		const u_int intstat = intr_work(ahc);
		ahc_pause(ahc);
		// No new selection may begin, otherwise the chip could keep producing work and the loop
		// would not come to rest.
		ahc_outb(ahc, SCSISEQ, ahc_inb(ahc, SCSISEQ) & ~ENSELO);
		ahc_clear_critical_section(ahc);
		if (intstat == 0xff && (ahc->features & AHC_REMOVABLE))
			break;
		const u_int now = ahc_inb(ahc, INTSTAT);
		// It is done when nothing is pending and SSTAT0 shows neither of these two bits. The
		// function leaves the chip paused, and its caller has to let it run again.
		if (!(now & (INT_PEND | CMDCMPLT)) && !(ahc_inb(ahc, SSTAT0) & 0x50))
			break;
		if (++passes >= 1000) {
			printf("Infinite interrupt loop, INTSTAT = %x", now);
			break;
		}
		// A pending interrupt needs the chip kept as it stopped, for the next pass to handle. With
		// none pending the sequencer has to run to finish what it has begun.
		if (!(now & INT_PEND))
			ahc_unpause(ahc);
	}
	ahc->flags &= ~AHC_ALL_INTERRUPTS;
}

// Time-outs.

namespace {

void
timeout_bus_reset(struct ahc_softc *ahc, struct scb *scb, char channel)
{
	// The status is set first: the sweep inside ahc_reset_channel then leaves it alone, and this
	// SCB reports a time-out where the others report a bus reset. The sequencer is also set
	// running there, so callers must not unpause it.
	ahc_set_transaction_status(scb, XS_R_TIMED_OUT);
	const int found = ahc_reset_channel(ahc, channel, 1);
	printf("%s: Issued Channel %c Bus Reset. %d SCBs aborted\n", ahc->name, channel, found);
}

} // namespace

void
ahc_force_renegotiation(struct ahc_softc *ahc, struct ahc_devinfo *d)
{
	struct ahc_tmode_tstate *tstate;
	struct ahc_initiator_tinfo *tinfo =
	    ahc_fetch_transinfo(ahc, d->channel, d->our_scsiid, d->target, &tstate);
	ahc_update_neg_request(ahc, d, tstate, tinfo, AHC_NEG_IF_NON_ASYNC);
}

void
ahc_timeout(void *arg)
{
	struct scb *scb = (struct scb *)arg;
	struct ahc_softc *ahc = scb->ahc_softc;
	const int s = splbio();
	ahc_pause_and_flushwork(ahc);
	// The flush above may have completed this very SCB, in which case its time-out is out of date.
	if (!(scb->flags & SCB_ACTIVE)) {
		printf("%s: Timedout SCB already complete. Interrupts may not be functioning.\n",
		    ahc->name);
		ahc_unpause(ahc);
		splx(s);
		return;
	}
	struct ahc_devinfo d;
	scb_devinfo(ahc, &d, scb);
	const char channel = scb_channel(ahc, scb);
	print_scb_name(ahc, scb);
	printf("SCB 0x%x - timed out\n", scb->hscb->tag);
	ahc_dump_card_state(ahc);
	for (u_int i = 0; i < scb->sg_count; i++)
		printf("sg[%d] - Addr 0x%x : Length %d\n", i, scb->sg_list[i].addr,
		    scb->sg_list[i].len & AHC_SG_LEN_MASK);

	// A device reset or abort was tried for this SCB already and it timed out once more, so the
	// next step is the bus reset.
	if (scb->flags & (SCB_DEVICE_RESET | SCB_ABORT)) {
		timeout_bus_reset(ahc, scb, channel);
		splx(s);
		return;
	}
	const u_int saved_scbptr = ahc_inb(ahc, SCBPTR);
	const u_int active_tag = ahc_inb(ahc, SCB_TAG);
	struct scb *active = nullptr;
	if (!(ahc_inb(ahc, SEQ_FLAGS) & 0x80) && active_tag < ahc->scb_data->numscbs)
		active = ahc_lookup_scb(ahc, active_tag);
	// A connection whose slot names no SCB, or one not yet handed to the
	// sequencer (its tag left over from an earlier command), is treated as
	// an idle bus: waiting on it would re-arm this time-out for ever.
	if (active != nullptr && !(active->flags & SCB_ACTIVE))
		active = nullptr;
	if (active != nullptr && active != scb) {
		print_scb_name(ahc, scb);
		printf("Other SCB Timeout%s", (scb->flags & SCB_OTHERTCL_TIMEOUT) ? " again\n" : "");
		scb->flags |= SCB_OTHERTCL_TIMEOUT;
		// Another command holds the bus, so this one is not to blame yet. It waits for the longer
		// of the two times: with 10 s here and 60 s for the active one, another 60 s.
		const int ms = scb->xs->xs_time_ms > active->xs->xs_time_ms
		    ? scb->xs->xs_time_ms
		    : active->xs->xs_time_ms;
		arm_timeout(scb, timeout_ticks(ms));
		ahc_unpause(ahc);
	} else if (active == scb) {
		ahc_set_recoveryscb(ahc, scb);
		// The value hands the next message to the host. When the target asks for it,
		// setup_initiator_msgout sees SCB_DEVICE_RESET and sends the reset; if that has not
		// happened in two seconds, the time-out returns and resets the bus.
		ahc_outb(ahc, MSG_OUT, 0xff);
		ahc_outb(ahc, SCSISIGO, ahc_inb(ahc, LASTPHASE) | 0x10);
		print_scb_name(ahc, scb);
		printf("BDR message in message buffer\n");
		scb->flags |= SCB_DEVICE_RESET;
		arm_timeout(scb, 2 * hz);
		ahc_unpause(ahc);
	} else {
		if (ahc_inb(ahc, LASTPHASE) != P_BUSFREE && (ahc_inb(ahc, SSTAT0) & 0x80)) {
			printf("%s: Hung target selection\n", ahc->name);
			ahc_restart(ahc);
			splx(s);
			return;
		}
		// Action 1 counts without completing or dropping anything. A match means there is still
		// something in the queues for this lun, and recovery goes straight to the bus reset.
		if (ahc_search_qinfifo(ahc, (int)d.target, channel, (int)d.lun, scb->hscb->tag,
			ROLE_INITIATOR, 0, 1) > 0) {
			ahc_set_recoveryscb(ahc, scb);
			print_scb_name(ahc, scb);
			printf("SCB %d: Immediate reset.  Flags = 0x%x\n", scb->hscb->tag, scb->flags);
			timeout_bus_reset(ahc, scb, channel);
			splx(s);
			return;
		}
		// Send a device reset as a command of its own.
		ahc_set_recoveryscb(ahc, scb);
		// The SCB is queued again to carry the message. It is marked disconnected as well, so that
		// a target reconnecting for it is still matched to this command.
		scb->hscb->control |= SCB_MK_MESSAGE | SCB_DISCONNECTED;
		scb->flags |= SCB_DEVICE_RESET;
		// The slot has to leave the disconnected list before the SCB is queued, or the same
		// command would be in two of the chip's lists.
		ahc_search_disc_list(ahc, (int)d.target, channel, (int)d.lun, scb->hscb->tag, 1, 1,
		    0);
		if (!(ahc->flags & AHC_PAGESCBS)) {
			// Without paging the tag is also the slot number, and the chip keeps using its own
			// copy. The message flag is therefore set there too, in case the target reconnects
			// first.
			ahc_outb(ahc, SCBPTR, scb->hscb->tag);
			ahc_outb(ahc, SCB_CONTROL, ahc_inb(ahc, SCB_CONTROL) | SCB_MK_MESSAGE);
		}
		// This sweep has to come before the requeue, as it would otherwise complete the reset SCB
		// itself.
		ahc_search_qinfifo(ahc, (int)d.target, channel, (int)d.lun, SCB_LIST_NULL,
		    ROLE_INITIATOR, XS_R_AGAIN, 0);
		print_scb_name(ahc, scb);
		printf("Queuing a BDR SCB\n");
		ahc_qinfifo_requeue_tail(ahc, scb);
		// The searches have moved SCBPTR; the sequencer must find its own slot selected when it
		// goes on.
		ahc_outb(ahc, SCBPTR, (uint8_t)saved_scbptr);
		arm_timeout(scb, 2 * hz);
		ahc_unpause(ahc);
	}
	splx(s);
}

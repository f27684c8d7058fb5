// The ISP core's kernel side: the scsipi adapter and its buses, the
// request routine, completion, the per-command watchdog, the adapter
// lock and the mailbox waits.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/buf.h"
#include "sys/callout.h"
#include "sys/proc.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/sched.h"
#include "sys/kthread.h"
#include "machine/intr.h"
#include "kern/kern_physio.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"
#include "dev/scsipi/scsiconf.h"

namespace {

// Joins the ISP core to the scsipi layer: isp_attach fills in the adapter and channel records,
// isprequest passes transfers to run_xfer, which starts them with isp_start, and isp_done hands
// finished ones back through scsipi_done. A queued command is timed by isp_dog, a polled one by a
// loop in run_xfer. Two adapter flags gate new work and pair with frozen channels: paused follows
// CMD_EAGAIN and ends at the next completion, blocked follows a Fibre Channel link event and ends
// when the worker thread finds the link up or gives up on it. State shared with the interrupt path
// is changed under isp_lock.
constexpr int XS_PSTS_INWDOG = 0x10000000, XS_PSTS_GRACE = 0x20000000;

struct isp_adapter *
xs_isp(struct scsipi_xfer *xs)
{
	return (struct isp_adapter *)device_private(xs->xs_owner->periph_bus->chn_hba->hba_dev);
}

void isp_dog(void *);
void isp_fc_worker(void *);
// Declared early because isp_async_fw_crash freezes a channel ahead of the definition.
void fc_freeze(struct isp_adapter *, int, int);

// Rounds the time down to whole seconds and adds three, so the watchdog fires more than two
// seconds after the command's own limit: 500 ms gives 3 s, 1500 ms gives 4 s, 10000 ms gives 13 s.
int
dog_ticks(int ms)
{
	const int secs = ms / 1000 + 3;
	return secs * hz;
}

// Second half of the attachment, deferred by isp_attach until interrupts work. For Fibre Channel
// the order is link scan, loop-down timer, worker thread, then the buses.
void
isp_config_interrupts(device_t self)
{
	struct isp_adapter *isp = (struct isp_adapter *)device_private(self);
	// From here an interrupt can deliver the wakeup, so mailbox waits may sleep; before this they
	// poll.
	isp->mbox_sleep_ok = 1;
	// The loop is scanned before the bus is probed, so the probe finds
	// the targets the device map numbers.
	for (int i = 0; IS_FC(isp) && i < isp->isp_nchan; i++) {
		isp_lock(isp);
		const int r = isp_fc_runstate(isp, i, 2 * 1000000);
		isp_unlock(isp);
		// A link that is not ready only earns a warning; the buses are still attached and the
		// worker keeps trying.
		if (r != 0)
			isp_prt(isp, ISP_LOGWARN, "Chan %d FC not ready at attach (%d)", i, r);
	}
	if (IS_FC(isp)) {
		struct fcparam *fcp = FCPARAM(isp, 0);
		// If channel 0 is still not up, the timer bounds the wait to isp_quickboot_time seconds,
		// not the longer loop_down_wait used after later link events.
		if (fcp->isp_fwstate != FW_READY || fcp->isp_loopstate != LOOP_READY) {
			isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "Starting Initial Loop Down Timer");
			isp->ldt_running = 1;
			callout_reset(&isp->isp_ldt_ch, isp_quickboot_time * hz, isp_ldt, isp);
		}
		// The link events of the bring-up froze nothing (no worker yet).
		isp->blocked = 0;
		// The worker starts once the scan above is done, so the two never
		// share the mailboxes.
		if (kthread_create(PRI_BIO, 0, nullptr, isp_fc_worker, isp, &isp->isp_fc_thread,
		        "%s:fc_thrd", device_xname(self)) != 0) {
			isp_prt(isp, ISP_LOGERR, "unable to create FC worker thread");
			// Leaving here also skips the loop below, so no scsi bus is attached without the
			// worker.
			return;
		}
	}
	for (int i = 0; i < isp->isp_nchan; i++)
		config_found_ia(self, "scsi", &isp->isp_osinfo_chan[i], scsiprint);
}

} // namespace

// Raises the interrupt level to bio and counts nesting. Only the outermost call saves the level to
// return to; a nested call puts back the level it found, which is already bio. The level must be
// raised before the depth is touched, since an interrupt could otherwise change it in between.
void
isp_lock(struct isp_adapter *isp)
{
	const int s = splbio();
	if (isp->isp_lockdepth++ == 0)
		isp->isp_splsaved = s;
	else
		splx(s);
}

void
isp_unlock(struct isp_adapter *isp)
{
	// Inner unlocks only count down; the level saved by the outermost isp_lock comes back when the
	// depth reaches zero.
	if (--isp->isp_lockdepth == 0)
		splx(isp->isp_splsaved);
}

// Writes zero to the interrupt control register and does nothing more: timers, the worker thread
// and outstanding commands are left as they are.
void
isp_uninit(struct isp_adapter *isp)
{
	isp_lock(isp);
	ISP_WRITE(isp, ISP_ICR(isp), 0);
	isp_unlock(isp);
}

// Clamps a transfer to 1 GiB, after which minphys may lower it further to the system's own limit.
void
ispminphys(struct buf *bp)
{
	if (bp->b_bcount > (1 << 30))
		bp->b_bcount = 1 << 30;
	minphys(bp);
}

// The variant isp_attach picks for types up to ISP_HA_SCSI_1020A, with a limit of 1 << 24 bytes,
// or 16 MiB.
void
ispminphys_1020(struct buf *bp)
{
	if (bp->b_bcount > (1 << 24))
		bp->b_bcount = 1 << 24;
	minphys(bp);
}

void
isp_attach(struct isp_adapter *isp)
{
	struct scsipi_adapter *a = &isp->isp_osinfo_adapter;
	// Set without looking at the earlier state, so the chip has to be initialised before
	// isp_attach is called; run_xfer will not call isp_init once it sees this value.
	isp->isp_state = ISP_RUNSTATE;
	a->hba_dev = isp->isp_dev;
	a->hba_nchan = isp->isp_nchan;
	a->hba_slots = isp->isp_maxcmds;
	// At most 255 openings per device: 1024 command slots give 255, 128 slots give 128.
	a->hba_periph_max = isp->isp_maxcmds < 255 ? isp->isp_maxcmds : 255;
	a->hba_request = isprequest;
	a->hba_ioctl = ispioctl;
	a->hba_minphys = isp->isp_type <= ISP_HA_SCSI_1020A ? ispminphys_1020 : ispminphys;
	// In seconds; it is multiplied by hz when the timer is armed and compared with
	// loop_down_elapsed.
	isp->loop_down_wait = 300;
	isp->gone_device_wait = ISP_GONE_DEVICE_WAIT;
	// Both callouts must be initialised before isp_config_interrupts or a link event can arm them.
	callout_init(&isp->isp_gdt_ch, 0);
	callout_init(&isp->isp_ldt_ch, 0);
	for (int i = 0; i < isp->isp_nchan; i++) {
		struct scsipi_channel *c = &isp->isp_osinfo_chan[i];
		c->chn_hba = a;
		c->chn_btype = &scsi_bustype;
		c->chn_number = i;
		c->chn_luns = isp->isp_maxluns < 8 ? (int)isp->isp_maxluns : 8;
		if (IS_FC(isp)) {
			// Target numbers are the device map's, none of them ours.
			c->chn_targets = MAX_FC_TARG;
			// Valid targets run from 0 to MAX_FC_TARG - 1, so this id matches none and no target
			// is taken for the adapter.
			c->chn_own_id = MAX_FC_TARG;
			continue;
		}
		c->chn_targets = ISP_MAX_TARGETS;
		c->chn_own_id = SDPARAM(isp, i)->initiator_id;
		// Only parallel buses get here and start with a reset; the Fibre Channel branch has
		// already moved on.
		isp_lock(isp);
		(void)isp_control(isp, ISPCTL_RESET_BUS, i);
		isp_unlock(isp);
	}
	config_interrupts(isp->isp_dev, isp_config_interrupts);
}

// The mailbox waits.

int
isp_mbox_acquire(struct isp_adapter *isp)
{
	// Fails at once with 1 when the mailboxes are taken, and never waits. The test and the set are
	// separate steps, so the caller needs the adapter lock around them.
	if (isp->mboxbsy)
		return 1;
	// Cleared before the command is issued, so a completion left from the previous one cannot end
	// the next wait early.
	isp->mboxcmd_done = 0;
	isp->mboxbsy = 1;
	return 0;
}

// Waits for the current mailbox command by sleeping or by polling, depending on mbox_sleep_ok. On
// a timeout it writes MBOX_TIMEOUT into the request's first value, so the caller learns of it
// there and not from a return value.
void
isp_mbox_wait_complete(struct isp_adapter *isp, struct mailbox_request *mbp)
{
	// isp_mbxwrk0 counts the further steps of a multi-step command, and each step gets a full
	// timeout: 3 remaining steps make 4 times the limit.
	const uint32_t steps = (uint32_t)isp->isp_mbxwrk0 + 1;
	const uint32_t per = mbp->timeout_us != 0 ? mbp->timeout_us : MBCMD_DEFAULT_TIMEOUT;
	struct timeval start, now;
	getmicrotime(&start);
	const bool slept = isp->mbox_sleep_ok;
	if (slept) {
		// The product is taken in 64 bits because it can pass 32. With 250000 us, 4 steps and hz
		// at 100 the sleep is 100 ticks.
		const uint64_t us = (uint64_t)per * steps;
		int ticks = (int)(us * (uint64_t)hz / 1000000);
		// A tick count of zero would make tsleep wait with no limit.
		if (ticks < 1)
			ticks = 1;
		isp->mbox_sleeping = 1;
		// While this command sleeps, any other mailbox wait has to poll, and isp_async_fc_link
		// only logs link-down events.
		isp->mbox_sleep_ok = 0;
		// The command may have completed before the wait began, and then no wakeup would follow.
		if (!isp->mboxcmd_done)
			(void)tsleep(&isp->isp_mboxtmp, PRI_BIO, "ispmbx_sleep", ticks);
		isp->mbox_sleeping = 0;
		isp->mbox_sleep_ok = 1;
		if (isp->mboxcmd_done)
			return;
	} else {
		for (uint32_t step = 0; step < steps && !isp->mboxcmd_done; step++) {
			// A step's words done keep the remaining count moving.
			for (uint32_t us = 0; us < per && !isp->mboxcmd_done; us += 100) {
				uint32_t isr;
				uint16_t sema, mbox;
				// Nothing else services the chip while polling, so the interrupt handler is run by
				// hand; the completion it finds sets mboxcmd_done.
				if (isp->isp_mdvec->rd_isr(isp, &isr, &sema, &mbox))
					isp_intr(isp, isr, sema, mbox);
				if (isp->mboxcmd_done)
					break;
				delay(100);
			}
		}
		if (isp->mboxcmd_done)
			return;
	}
	getmicrotime(&now);
	// The microsecond difference may be negative and the seconds make up for it: from 10.900000 to
	// 11.150000 is 1000000 - 750000 = 250000.
	const long el = (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_usec - start.tv_usec);
	isp_prt(isp, ISP_LOGWARN, "%s Mailbox Command (0x%x) Timeout (%uus actual)",
	    slept ? "Interrupting" : "Polled", isp->isp_lastmbxcmd, (unsigned)el);
	mbp->values[0] = MBOX_TIMEOUT;
	// Drops the steps left over, so that the next command's wait is not stretched by them.
	isp->isp_mbxwrk0 = 0;
	isp->mboxcmd_done = 1;
}

void
isp_mbox_notify_done(struct isp_adapter *isp)
{
	// The flag is set before the wakeup, so the sleeper finds it on waking; a polling waiter needs
	// the flag alone.
	isp->mboxcmd_done = 1;
	if (isp->mbox_sleeping)
		wakeup(&isp->isp_mboxtmp);
}

void
isp_mbox_release(struct isp_adapter *isp)
{
	// No wakeup is needed, since isp_mbox_acquire never sleeps for the mailboxes.
	isp->mboxbsy = 0;
}

// Core events.

void
isp_async_new_target_params(struct isp_adapter *isp, int chan, int tgt)
{
	const struct sdparam_target *d = &SDPARAM(isp, chan)->devparam[tgt];
	struct scsipi_mode_report xm;
	memset(&xm, 0, sizeof(xm));
	xm.mr_target = tgt;
	// Synchronous mode is reported only with both a period and an offset; otherwise the zeroed
	// report says asynchronous.
	if ((d->actv_flags & DPARM_SYNC) && d->actv_period != 0 && d->actv_offset != 0) {
		xm.mr_mode |= CAP_SYNC;
		xm.mr_period = d->actv_period;
		xm.mr_offset = d->actv_offset;
	}
	if (d->actv_flags & DPARM_WIDE)
		xm.mr_mode |= CAP_WIDE16;
	if (d->actv_flags & DPARM_TQING)
		xm.mr_mode |= CAP_TAGGED;
	scsipi_async_event(&isp->isp_osinfo_chan[chan], SCSIPI_EV_XFER_MODE, &xm);
}

void
isp_async_bus_reset(struct isp_adapter *isp, int chan)
{
	isp_prt(isp, ISP_LOGINFO, "SCSI bus %d reset detected", chan);
	scsipi_async_event(&isp->isp_osinfo_chan[chan], SCSIPI_EV_RESET, nullptr);
}

// The firmware died: its reinitialisation refuses to run on a dead chip,
// so the commands it held end with a bus reset and the adapter stays
// stopped.
void
isp_async_fw_crash(struct isp_adapter *isp, int bus, uint16_t addr)
{
	isp_prt(isp, ISP_LOGERR, "Internal Firmware Error on bus %d @ RISC Address 0x%x", bus, addr);
	// The blocked flag guards the freeze count: one freeze when it is set, one thaw when the
	// worker clears it.
	if (IS_FC(isp) && !isp->blocked && isp->isp_fc_thread != nullptr) {
		isp->blocked = 1;
		fc_freeze(isp, 0, __LINE__);
	}
	const uint8_t sleep_ok = isp->mbox_sleep_ok;
	// Makes the mailbox waits inside isp_reinit poll; the caller's setting is restored afterwards.
	isp->mbox_sleep_ok = 0;
	isp_reinit(isp, 0);
	isp->mbox_sleep_ok = sleep_ok;
}

// Fibre Channel ports coming and going: target numbers are the glue's.

namespace {

// Indexed directly by the port's roles, which must therefore stay within 0 to 3.
const char *const fc_roles[] = {"None", "Target", "Initiator", "Target/Initiator"};

void
fc_device_prt(struct isp_adapter *isp, const struct fcportdb_t *lp, const char *what)
{
	const char *role = fc_roles[lp->roles];
	const uint32_t nh = isp_hi32(lp->node_wwn), nl = isp_lo32(lp->node_wwn);
	const uint32_t ph = isp_hi32(lp->port_wwn), pl = isp_lo32(lp->port_wwn);
	if (lp->dev_map_idx != 0) {
		const int tgt = lp->dev_map_idx - 1;
		isp_prt(isp, ISP_LOGCONFIG,
		    "PortID 0x%06x handle 0x%x role %s %s tgt %u\n      WWNN 0x%08x%08x WWPN 0x%08x%08x",
		    lp->portid, lp->handle, role, what, tgt, nh, nl, ph, pl);
	} else {
		isp_prt(isp, ISP_LOGCONFIG,
		    "PortID 0x%06x handle 0x%x role %s %s\n      WWNN 0x%08x%08x WWPN 0x%08x%08x",
		    lp->portid, lp->handle, role, what, nh, nl, ph, pl);
	}
}

} // namespace

// Keeps a two-way map between ports and target numbers, each side stored plus one so that zero
// means none. If port database entry 5 is given target 0, isp_dev_map[0] becomes 6 and the entry's
// dev_map_idx becomes 1. The entry passed in must lie in this channel's portdb, as its index comes
// from pointer subtraction.
void
isp_async_fc_device(struct isp_adapter *isp, int chan, int ev, struct fcportdb_t *lp)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	const int idx = (int)(lp - fcp->portdb);
	switch (ev) {
	case ISP_FC_DEV_ARRIVED:
		lp->reserved &= ~FC_PORTDB_TGT_REPORTED;
		// Only a port acting as a target gets a number, and only when this side is an initiator.
		if ((fcp->role & ISP_ROLE_INITIATOR) && (lp->roles & ISP_ROLE_TARGET)) {
			int t = 0;
			for (; t < MAX_FC_TARG; t++) {
				// The numbers from FL_ID to SNS_ID are never handed out.
				if (t >= FL_ID && t <= SNS_ID)
					continue;
				if (fcp->isp_dev_map[t] == 0)
					break;
			}
			if (t == MAX_FC_TARG) {
				isp_prt(isp, ISP_LOGWARN, "out of target ids");
				isp_dump_portdb(isp, chan);
			} else {
				fcp->isp_dev_map[t] = (uint16_t)(idx + 1);
				lp->dev_map_idx = (uint16_t)(t + 1);
			}
		}
		if (lp->dev_map_idx != 0) {
			fc_device_prt(isp, lp, "arrived at");
			isp_prt(isp, ISP_LOGINFO, "target %d has arrived", lp->dev_map_idx - 1);
		} else {
			fc_device_prt(isp, lp, "arrived");
		}
		break;
	case ISP_FC_DEV_CHANGED:
		lp->portid = lp->new_portid;
		lp->roles = lp->new_roles;
		// Points the number back at this entry, so commands to the target keep reaching the right
		// port.
		if (lp->dev_map_idx != 0)
			fcp->isp_dev_map[lp->dev_map_idx - 1] = (uint16_t)(idx + 1);
		fc_device_prt(isp, lp, lp->dev_map_idx != 0 ? "changed at" : "changed");
		break;
	case ISP_FC_DEV_STAYED:
		// Back before it was given up: a later departure counts again.
		lp->reserved &= ~FC_PORTDB_TGT_REPORTED;
		fc_device_prt(isp, lp, lp->dev_map_idx != 0 ? "stayed at" : "stayed");
		break;
	case ISP_FC_DEV_GONE:
		// This departure was already dealt with, here or by isp_ldt.
		if (lp->reserved & FC_PORTDB_TGT_REPORTED)
			break;
		if (lp->dev_map_idx != 0) {
			// Gone targets keep their number until they come back or are
			// given up on, so commands see a stable target.
			lp->reserved |= FC_PORTDB_TGT_REPORTED;
			lp->state = FC_PORTDB_STATE_ZOMBIE;
			lp->gone_timer = (uint16_t)isp->gone_device_wait;
			// One timer serves all departed ports. A wait of zero starts none, and isp_gdt skips
			// such entries, so they keep their number until they return.
			if (lp->gone_timer != 0 && !isp->gdt_running) {
				isp->gdt_running = 1;
				isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0,
				    "Chan %d starting Gone Device Timer", chan);
				callout_reset(&isp->isp_gdt_ch, hz, isp_gdt, isp);
			}
			fc_device_prt(isp, lp, "gone zombie at");
		} else {
			fc_device_prt(isp, lp, "departed");
		}
		break;
	}
}

// The Fibre Channel link: events, the worker that brings it back, and the
// timers that give up on what left.

namespace {

// Freezes are counted by scsipi, so each call needs a matching thaw; callers use the blocked flag
// to keep to one.
void
fc_freeze(struct isp_adapter *isp, int chan, int line)
{
	isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "FREEZE QUEUES @ LINE %d", line);
	scsipi_channel_freeze(&isp->isp_osinfo_chan[chan], 1);
}

void
fc_thaw(struct isp_adapter *isp, int line)
{
	isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "THAW QUEUES @ LINE %d", line);
	scsipi_channel_thaw(&isp->isp_osinfo_chan[0], 1);
}

// A numbered target given up on: its number is free for the next arrival.
void
fc_depart(struct isp_adapter *isp, struct fcparam *fcp, struct fcportdb_t *lp, const char *why)
{
	// The entry must hold a number: with dev_map_idx at zero this would index the map at -1. Both
	// callers check first.
	const int tgt = lp->dev_map_idx - 1;
	fcp->isp_dev_map[tgt] = 0;
	lp->dev_map_idx = 0;
	isp_prt(isp, ISP_LOGCONFIG, "PortID 0x%06x Departed from Target %u because of %s",
	    lp->portid, (unsigned)tgt, why);
	isp_prt(isp, ISP_LOGINFO, "target %d has departed", tgt);
}

// Seconds of link loss after which waiting commands are failed: loop_down_wait once the loop has
// been seen, isp_quickboot_time before that.
int
fc_down_limit(const struct isp_adapter *isp)
{
	return FCPARAM(const_cast<struct isp_adapter *>(isp), 0)->loop_seen_once
	    ? isp->loop_down_wait : isp_quickboot_time;
}

} // namespace

// Turns link events into a frozen channel and work for the worker. Loss events freeze and start
// the timer but do not wake the worker; the change notification that follows a recovery does.
void
isp_async_fc_link(struct isp_adapter *isp, int chan, int ev, int arg)
{
	switch (ev) {
	case ISP_FC_LOOP_DOWN:
	case ISP_FC_LIP:
	case ISP_FC_LOOP_RESET:
		// Freezes only if a worker exists to thaw later and no freeze is outstanding. With
		// mbox_sleep_ok clear, as during a polled command, the event is just logged.
		if (isp->mbox_sleep_ok && !isp->blocked && isp->isp_fc_thread != nullptr) {
			isp->blocked = 1;
			fc_freeze(isp, chan, __LINE__);
			if (!isp->ldt_running) {
				isp->ldt_running = 1;
				isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "Starting Loop Down Timer");
				callout_reset(&isp->isp_ldt_ch, isp->loop_down_wait * hz, isp_ldt, isp);
			}
		}
		isp_prt(isp, ISP_LOGINFO, ev == ISP_FC_LOOP_DOWN ? "Loop DOWN"
		    : ev == ISP_FC_LIP ? "LIP Received" : "LOOP Reset Received");
		break;
	case ISP_FC_LOOP_UP:
		isp_prt(isp, ISP_LOGINFO, "Loop UP");
		break;
	case ISP_FC_CHANGE_NOTIFY:
		// The fabric is talking again, so the ports on probation must not be dropped by isp_ldt.
		if (isp->ldt_running) {
			isp->ldt_running = 0;
			callout_stop(&isp->isp_ldt_ch);
			isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "Stopping Loop Down Timer");
		}
		isp_prt(isp, ISP_LOGINFO, arg == ISP_FC_CHANGE_PDB ? "Port Database Changed"
		    : arg == ISP_FC_CHANGE_SNS ? "Name Server Database Changed" : "Other Change Notify");
		if (!isp->blocked) {
			isp->blocked = 1;
			if (isp->isp_fc_thread != nullptr)
				fc_freeze(isp, chan, __LINE__);
		}
		if (isp->isp_fc_thread != nullptr)
			wakeup(&isp->isp_fc_chan);
		else
			isp_prt(isp, ISP_LOGDEBUG1, "no FC thread yet");
		break;
	}
}

// The link stayed down too long: ports still on probation lose their numbers, and the worker is
// woken to release the queued commands.
void
isp_ldt(void *arg)
{
	struct isp_adapter *isp = (struct isp_adapter *)arg;
	isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "Loop Down Timer expired");
	isp_lock(isp);
	isp->ldt_running = 0;
	struct fcparam *fcp = FCPARAM(isp, 0);
	for (auto &lp : fcp->portdb) {
		if (lp.state != FC_PORTDB_STATE_PROBATIONAL || lp.dev_map_idx == 0)
			continue;
		// Makes a later gone event for this port a no-op in isp_async_fc_device.
		lp.reserved |= FC_PORTDB_TGT_REPORTED;
		fc_depart(isp, fcp, &lp, "Loop Down Timeout");
	}
	// One past loop_down_wait, so with 300 it becomes 301; the worker then stops retrying and
	// thaws, and run_xfer fails commands with XS_R_NOTARGET instead of requeueing them.
	isp->loop_down_elapsed = isp->loop_down_wait + 1;
	wakeup(&isp->isp_fc_chan);
	isp_unlock(isp);
}

// Runs once a second while any departed port is counting down. An entry with gone_timer at 3 loses
// its number on the third tick.
void
isp_gdt(void *arg)
{
	struct isp_adapter *isp = (struct isp_adapter *)arg;
	isp_prt(isp, ISP_LOGDEBUG0, "GDT timer expired");
	isp_lock(isp);
	struct fcparam *fcp = FCPARAM(isp, 0);
	bool more = false;
	for (auto &lp : fcp->portdb) {
		// Skipping a zero timer also keeps the unsigned decrement below from wrapping.
		if (lp.state != FC_PORTDB_STATE_ZOMBIE || lp.dev_map_idx == 0 || lp.gone_timer == 0)
			continue;
		if (--lp.gone_timer != 0) {
			more = true;
			continue;
		}
		lp.state = FC_PORTDB_STATE_NIL;
		fc_depart(isp, fcp, &lp, "Gone Device Timeout");
	}
	if (more) {
		callout_reset(&isp->isp_gdt_ch, hz, isp_gdt, isp);
	} else {
		// Cleared so that the next departure arms the timer again.
		isp->gdt_running = 0;
		isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "Chan 0 stopping Gone Device Timer");
	}
	isp_unlock(isp);
}

// Seconds the worker waits before it looks at a link that has been down
// for the given time; 0 once it has given up (it then waits to be woken).
int
isp_fc_worker_sleep(const struct isp_adapter *isp, int down)
{
	// With the loop seen once and each sleep running its full time, the down count goes 1 to 10 by
	// ones, then 15, 20, 25, 30, 40, 50, 60, 80, 100, 120, and on by 30 up to 300, where the
	// result is 0.
	if (down >= fc_down_limit(isp))
		return 0;
	if (down < 10)
		return 1;
	if (down < 30)
		return 5;
	if (down < 60)
		return 10;
	if (down < 120)
		return 20;
	return 30;
}

namespace {

// Thread body: each pass tries to bring the link up for up to a quarter second, thaws the channel
// if the outcome is settled, and sleeps until the next try or a wakeup.
void
isp_fc_worker(void *arg)
{
	struct isp_adapter *isp = (struct isp_adapter *)arg;
	int slp = 0;
	for (;;) {
		// Held across the sleep too, so a wakeup between the check and the
		// sleep is not lost.
		const int s = splbio();
		isp_lock(isp);
		isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "checking FC state");
		const uint8_t sleep_ok = isp->mbox_sleep_ok;
		isp->mbox_sleep_ok = 1;
		const int r = isp_fc_runstate(isp, 0, 250000);
		isp->mbox_sleep_ok = sleep_ok;
		if (r != 0) {
			// Adds the sleep asked for, not the time measured, so an early wakeup counts as a full
			// one.
			isp->loop_down_elapsed += slp;
			if (r < 0)
				isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "FC loop not up (down count %d)",
				    isp->loop_down_elapsed);
			else
				isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "FC got to %d (down count %d)",
				    r, isp->loop_down_elapsed);
			slp = isp_fc_worker_sleep(isp, isp->loop_down_elapsed);
		} else {
			isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "FC state OK");
			isp->loop_down_elapsed = 0;
			slp = 0;
		}
		// Up, or given up on: what waits runs (and, past the limit, ends
		// as a selection time-out).
		if (isp->blocked && slp == 0) {
			// Cleared before the thaw, because commands the thaw starts would otherwise be turned
			// away by run_xfer.
			isp->blocked = 0;
			fc_thaw(isp, __LINE__);
			// What the thaw ran may have found the link unready again
			// (a zombie target) and blocked it before we sleep.
			if (isp->blocked)
				slp = 1;
		}
		isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "sleep time %d", slp);
		// The level was raised before the lock was taken, so this returns to bio and interrupts
		// stay out until tsleep. A slp of 0 there means no timeout.
		isp_unlock(isp);
		(void)tsleep(&isp->isp_fc_chan, PRI_BIO, "ispf", slp * hz);
		// After an open-ended sleep the worker pauses again on another channel, which wakeups on
		// isp_fc_chan do not cut short, so a burst of link events leads to a single scan.
		if (slp == 0 && isp_fabric_hysteresis != 0) {
			isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "sleep hysteresis tick time %d",
			    isp_fabric_hysteresis);
			(void)tsleep(&isp->isp_fc_thread, PRI_BIO, "ispT", isp_fabric_hysteresis * hz);
		}
		splx(s);
	}
}

} // namespace

// Completion and the watchdog.

void
isp_done(struct scsipi_xfer *xs)
{
	struct isp_adapter *isp = xs_isp(xs);
	// During isp_dog's own call to isp_intr a completion stops here; the watchdog then sees the
	// handle gone, clears the flag and calls again, so scsipi_done runs once.
	if (xs->xs_state & XS_PSTS_INWDOG)
		return;
	callout_stop(&xs->xs_timer);
	if (xs->xs_state & XS_PSTS_GRACE)
		isp_xs_prt(isp, xs, ISP_LOGDEBUG1, "finished command on borrowed time");
	xs->xs_state &= ~(XS_PSTS_INWDOG | XS_PSTS_GRACE);
	// Applied only when no error is recorded yet, so a transport failure is not hidden by the busy
	// result.
	if (xs->xs_status_byte == 0x28 && xs->xs_result == XS_R_OK)
		xs->xs_result = XS_R_TARGET_BUSY;
	if (isp->paused) {
		// A finished command means room in the queue. The flag goes first, since a command started
		// by the thaw would be refused while it is set.
		isp->paused = 0;
		isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "THAW QUEUES @ LINE %d", __LINE__);
		for (int i = 0; i < isp->isp_nchan; i++)
			scsipi_channel_timed_thaw(&isp->isp_osinfo_chan[i]);
	}
	if (xs->xs_result == XS_R_DRVFAIL)
		isp_prt(isp, ISP_LOGERR, "BOTCHED cmd for %d.%d.%d cmd 0x%x datalen %ld",
		    xs->xs_owner->periph_bus->chn_number, xs->xs_owner->periph_tgt,
		    xs->xs_owner->periph_lunno, xs->xs_cdb[0], (long)xs->xs_buflen);
	scsipi_done(xs);
}

namespace {

// Two-stage watchdog. The first expiry queues a marker and grants one more second; if the command
// is still there at the next, it is aborted and reported as timed out. Each stage first services
// the chip, in case the completion was only waiting to be noticed.
void
isp_dog(void *arg)
{
	struct scsipi_xfer *xs = (struct scsipi_xfer *)arg;
	struct isp_adapter *isp = xs_isp(xs);
	isp_lock(isp);
	isp->isp_intr_path++;
	const uint32_t handle = isp_find_handle(isp, xs);
	if (handle == 0) {
		isp_prt(isp, ISP_LOGDEBUG0, "watchdog with no command");
	} else if (xs->xs_state & XS_ST_DONE) {
		isp_prt(isp, ISP_LOGDEBUG1, "watchdog found done cmd (handle 0x%x)", handle);
	} else if (xs->xs_state & XS_PSTS_INWDOG) {
		isp_prt(isp, ISP_LOGDEBUG1, "recursive watchdog (handle 0x%x)", handle);
	} else {
		xs->xs_state |= XS_PSTS_INWDOG;
		uint32_t isr;
		uint16_t sema, mbox;
		if (isp->isp_mdvec->rd_isr(isp, &isr, &sema, &mbox))
			isp_intr(isp, isr, sema, mbox);
		// The handle is released on completion, so a different answer means isp_intr finished the
		// command.
		if (isp_find_handle(isp, xs) != handle) {
			isp_prt(isp, ISP_LOGDEBUG1, "watchdog cleanup for handle 0x%x", handle);
			xs->xs_state &= ~XS_PSTS_INWDOG;
			isp_done(xs);
		} else if (xs->xs_state & XS_PSTS_GRACE) {
			isp_prt(isp, ISP_LOGDEBUG1, "watchdog timeout for handle 0x%x", handle);
			(void)isp_control(isp, ISPCTL_ABORT_CMD, xs);
			// The abort comes before the mapping is torn down, so the chip is told to stop using
			// the buffer first.
			if (xs->xs_buflen != 0)
				isp->isp_mdvec->dmateardown(isp, xs, handle);
			isp_destroy_handle(isp, handle);
			if (isp->isp_nactive > 0)
				isp->isp_nactive--;
			xs->xs_result = XS_R_TIMED_OUT;
			xs->xs_state &= ~(XS_PSTS_INWDOG | XS_PSTS_GRACE);
			isp_done(xs);
		} else {
			isp_prt(isp, ISP_LOGDEBUG2, "possible command timeout on handle %x", handle);
			xs->xs_state &= ~XS_PSTS_INWDOG;
			// Armed before the queue entry is sought: with no entry free the grace flag stays
			// clear, and the next expiry tries the marker again instead of aborting.
			callout_reset(&xs->xs_timer, hz, isp_dog, xs);
			void *qe = isp_getrqentry(isp);
			if (qe != nullptr) {
				xs->xs_state |= XS_PSTS_GRACE;
				isp_marker_t m;
				memset(&m, 0, sizeof(m));
				m.mrk_header.rqs_entry_type = RQSTYPE_MARKER;
				m.mrk_header.rqs_entry_count = 1;
				// The bus goes in the top bit: 0 for bus 0, 0x80 for bus 1.
				m.mrk_target = (uint8_t)(xs->xs_owner->periph_bus->chn_number << 7);
				m.mrk_modifier = SYNC_ALL;
				isp_put_marker(&m, (isp_marker_t *)qe);
				// The entry must reach memory before the index register is written, since that
				// write hands it to the chip.
				bus_dmamap_sync(isp->isp_dmatag, isp->isp_rqdmap, 0,
				    RQUEST_QUEUE_LEN * QENTRY_LEN, BUS_DMASYNC_PREWRITE);
				isp->isp_reqidx = ISP_NXT_QENTRY(isp->isp_reqidx, RQUEST_QUEUE_LEN);
				ISP_WRITE(isp, isp->isp_rqstinrp, isp->isp_reqidx);
			}
		}
	}
	isp->isp_intr_path--;
	isp_unlock(isp);
}

// The port name of a target goes into its device's properties once, on
// its first command after the device exists.
void
publish_wwn(struct isp_adapter *isp, struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	const int tgt = periph->periph_tgt;
	struct fcparam *fcp = FCPARAM(isp, periph->periph_bus->chn_number);
	if (tgt < 0 || tgt >= (int)__arraycount(isp->isp_wwns) || isp->isp_wwns[tgt] != 0 ||
	    fcp->isp_dev_map[tgt] == 0 || periph->periph_dev == nullptr)
		return;
	const uint64_t wwn = fcp->portdb[fcp->isp_dev_map[tgt] - 1].port_wwn;
	// Recorded only if the property was stored, so a failure is retried on the next command.
	if (prop_dictionary_set_uint64(device_properties(periph->periph_dev), "port-wwn", wwn))
		isp->isp_wwns[tgt] = wwn;
}

// Runs one transfer. Every path either finishes it here or leaves it queued for the interrupt path
// and the watchdog, and each exit after the sleep setting is changed restores it.
void
run_xfer(struct isp_adapter *isp, struct scsipi_xfer *xs)
{
	isp_lock(isp);
	if (isp->isp_state < ISP_RUNSTATE) {
		ISP_WRITE(isp, ISP_ICR(isp), 0);
		isp_init(isp);
		if (isp->isp_state != ISP_INITSTATE) {
			isp->isp_mdvec->reset1(isp);
			isp_unlock(isp);
			isp_prt(isp, ISP_LOGERR, "isp not at init state");
			xs->xs_result = XS_R_DRVFAIL;
			scsipi_done(xs);
			return;
		}
		isp->isp_state = ISP_RUNSTATE;
		isp->isp_mdvec->reset1(isp);
	}
	if (isp->paused) {
		isp_prt(isp, ISP_LOGWARN, "I/O while paused");
		xs->xs_result = XS_R_NORESOURCE;
		isp_unlock(isp);
		scsipi_done(xs);
		return;
	}
	// A polled caller may not sleep, so mailbox waits poll for the whole call.
	const bool polled = (xs->xs_ctl & XS_CTL_POLLED) != 0;
	const uint8_t sleep_ok = isp->mbox_sleep_ok;
	if (polled)
		isp->mbox_sleep_ok = 0;
	// With no worker thread the command itself brings the link back up
	// after a link event: ten seconds the first time, a quarter later.
	if (IS_FC(isp) && isp->isp_fc_thread == nullptr) {
		struct fcparam *fcp = FCPARAM(isp, xs->xs_owner->periph_bus->chn_number);
		if (fcp->isp_fwstate != FW_READY || fcp->isp_loopstate != LOOP_READY) {
			const int tval = isp->loop_checked ? 250000 : 10000000;
			isp->loop_checked = 1;
			if (isp_fc_runstate(isp, xs->xs_owner->periph_bus->chn_number, tval) != 0) {
				if (!fcp->loop_seen_once) {
					xs->xs_result = XS_R_NOTARGET;
					isp->mbox_sleep_ok = sleep_ok;
					isp_unlock(isp);
					scsipi_done(xs);
					return;
				}
			} else if (isp->paused || isp->blocked) {
				isp->paused = 0;
				isp->blocked = 0;
				fc_thaw(isp, __LINE__);
			}
		}
	}
	if (isp->blocked) {
		isp_prt(isp, ISP_LOGWARN, "I/O while blocked with retries %d", xs->xs_tries_left);
		// With 2 tries left the command goes back as XS_R_AGAIN with 1; with none it ends as no
		// target.
		if (xs->xs_tries_left > 0) {
			xs->xs_tries_left--;
			xs->xs_result = XS_R_AGAIN;
		} else {
			xs->xs_result = XS_R_NOTARGET;
		}
		isp->mbox_sleep_ok = sleep_ok;
		isp_unlock(isp);
		scsipi_done(xs);
		return;
	}
	// Must precede isp_start, as the polling loop takes this bit as the sign of completion.
	xs->xs_state &= ~XS_ST_DONE;
	const int r = isp_start(xs);
	switch (r) {
	case CMD_QUEUED:
		if (IS_FC(isp))
			publish_wwn(isp, xs);
		if (polled) {
			for (int ms = 0; xs->xs_time_ms == 0 || ms < xs->xs_time_ms; ms++) {
				uint32_t isr;
				uint16_t sema, mbox;
				if (isp->isp_mdvec->rd_isr(isp, &isr, &sema, &mbox))
					isp_intr(isp, isr, sema, mbox);
				if (xs->xs_state & XS_ST_DONE)
					break;
				// An untimed command still ends: at most a minute.
				if (xs->xs_time_ms == 0 && ms >= 60000)
					break;
				delay(1000);
			}
			if (!(xs->xs_state & XS_ST_DONE)) {
				// Kept from before the abort, because the abort or the reset may release the
				// handle; the cleanup below runs only if the command still owns it.
				const uint32_t h = isp_find_handle(isp, xs);
				if (isp_control(isp, ISPCTL_ABORT_CMD, xs) != 0) {
					isp_reset(isp, 0);
					isp_init(isp);
					if (isp->isp_state == ISP_INITSTATE)
						isp->isp_state = ISP_RUNSTATE;
				}
				if (h != 0 && isp_find_handle(isp, xs) == h) {
					if (xs->xs_buflen != 0)
						isp->isp_mdvec->dmateardown(isp, xs, h);
					isp_destroy_handle(isp, h);
					if (isp->isp_nactive > 0)
						isp->isp_nactive--;
				}
				if (xs->xs_result == XS_R_OK) {
					isp_prt(isp, ISP_LOGERR, "polled command timed out");
					xs->xs_result = XS_R_DRVFAIL;
				}
				isp_done(xs);
			}
		} else if (xs->xs_time_ms != 0) {
			// Only a nonzero time limit starts the watchdog.
			callout_reset(&xs->xs_timer, dog_ticks(xs->xs_time_ms), isp_dog, xs);
		}
		break;
	case CMD_RQLATER: {
		// The link is not ready: the command waits on the frozen channel
		// for the worker, until the link has been down too long. Without a
		// worker nothing would thaw it, so it ends at once.
		const int limit = fc_down_limit(isp);
		if (isp->isp_fc_thread != nullptr && isp->loop_down_elapsed < limit) {
			if (!isp->blocked) {
				isp->blocked = 1;
				fc_freeze(isp, 0, __LINE__);
				wakeup(&isp->isp_fc_chan);
			} else {
				isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0,
				    "RQLATER WITH FROZEN QUEUES @ LINE %d", __LINE__);
			}
			xs->xs_result = XS_R_AGAIN;
		} else {
			isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "RQLATER->SELTIMEOUT for %d (%d >= %d)",
			    xs->xs_owner->periph_tgt, isp->loop_down_elapsed, limit);
			xs->xs_result = XS_R_NOTARGET;
		}
		isp_done(xs);
		break;
	}
	case CMD_EAGAIN:
		isp->paused = 1;
		xs->xs_result = XS_R_NORESOURCE;
		isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "FREEZE QUEUES @ LINE %d", __LINE__);
		for (int i = 0; i < isp->isp_nchan; i++)
			scsipi_channel_freeze(&isp->isp_osinfo_chan[i], 1);
		// Not isp_done, which would see the paused flag just set and thaw the channels at once.
		scsipi_done(xs);
		break;
	default:
		isp_done(xs);
		break;
	}
	isp->mbox_sleep_ok = sleep_ok;
	isp_unlock(isp);
}

void
set_xfer_mode(struct isp_adapter *isp, struct scsipi_channel *chan, struct scsipi_mode_report *m)
{
	struct sdparam *sdp = SDPARAM(isp, chan->chn_number);
	if (m->mr_target < 0 || m->mr_target >= ISP_MAX_TARGETS)
		return;
	struct sdparam_target *d = &sdp->devparam[m->mr_target];
	uint16_t f = 0;
	if (m->mr_mode & CAP_SYNC)
		f |= DPARM_SYNC;
	if (m->mr_mode & CAP_WIDE16)
		f |= DPARM_WIDE;
	if (m->mr_mode & CAP_TAGGED)
		f |= DPARM_TQING;
	// Only adds modes; one missing from the request is not taken away.
	d->goal_flags |= f;
	d->dev_update = 1;
	sdp->update = 1;
	isp_prt(isp, ISP_LOGDEBUG1, "isprequest: device flags 0x%x for %d.%d.X", f,
	    chan->chn_number, m->mr_target);
}

} // namespace

// The entry scsipi calls through hba_request. run_xfer takes the adapter lock itself, while the
// mode change is wrapped in it here.
void
isprequest(struct scsipi_channel *chan, enum scsipi_adapter_req req, void *arg)
{
	struct isp_adapter *isp = (struct isp_adapter *)device_private(chan->chn_hba->hba_dev);
	switch (req) {
	case SCSIPI_REQ_RUN:
		run_xfer(isp, (struct scsipi_xfer *)arg);
		break;
	case SCSIPI_REQ_SETMODE:
		if (IS_FC(isp))
			break;	// nothing to negotiate on a loop
		isp_lock(isp);
		set_xfer_mode(isp, chan, (struct scsipi_mode_report *)arg);
		isp_unlock(isp);
		break;
	default:
		break;
	}
}


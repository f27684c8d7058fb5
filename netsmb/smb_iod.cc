// The I/O thread of a circuit: events from other threads, the send and
// receive passes, and the connection's life.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/intr.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"
#include "netsmb/mchain.h"
#include "netsmb/smb.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_iod.h"
#include "netsmb/smb_rq.h"
#include "netsmb/smb_smb.h"
#include "netsmb/smb_subr.h"
#include "netsmb/smb_tran.h"

// Runs a kernel thread for a circuit that owns the connection, transmits queued requests and pairs
// replies with them by sr_mid. Other threads hand it events under iod_evlock and requests under
// iod_rqlock, then wake the channel iod_flags. The thread handles events first, then alternates
// receive and send passes until a send pass attempts nothing. A request completes through
// smb_iod_rqprocessed, which bumps sr_rpgen; waiters compare that with sr_rplast. Requests
// carrying the thread's own credential are sent and received by the calling code itself, because
// the thread cannot wait for its own loop.
MALLOC_DEFINE(M_SMBIOD, "SMBIOD", "SMB network io daemon");

namespace {

int smb_iod_next;

// Set on a synchronous event once its result is in (the issuer frees it).
constexpr int SMBIOD_EV_DONE = 0x0400;

void
smb_iod_rqprocessed(struct smb_rq *rqp, int error)
{
	mutex_enter(&rqp->sr_slock);
	rqp->sr_lerror = error;
	// The generation count, not the state, is what smb_iod_waitrq tests, so two replies that
	// arrive before the waiter runs still count as two.
	rqp->sr_rpgen++;
	rqp->sr_state = SMBRQ_NOTIFIED;
	cv_broadcast(&rqp->sr_cv);
	// There are two kinds of sleeper: smb_iod_waitrq waits on sr_cv, smb_iod_waitsent sleeps on
	// the address of sr_state.
	wakeup(&rqp->sr_state);
	if (rqp->sr_timo > 0)
		callout_stop(&rqp->sr_timo_ch);
	// The callback runs with sr_slock held, so it must not take that lock again, for instance
	// through smb_rq_setcallback.
	if (rqp->sr_recvcallback != nullptr)
		rqp->sr_recvcallback(rqp->sr_recvarg);
	mutex_exit(&rqp->sr_slock);
}

void
smb_iod_rqtimedout(void *arg)
{
	smb_iod_rqprocessed((struct smb_rq *)arg, ETIMEDOUT);
}

// Unlinks a request from the list; false when it was not there.
bool
smb_iod_unlink(struct smbiod *iod, struct smb_rq *rqp)
{
	for (struct smb_rq **pp = &iod->iod_rqlist; *pp != nullptr; pp = &(*pp)->sr_link) {
		if (*pp != rqp)
			continue;
		*pp = rqp->sr_link;
		// When the last entry goes, the tail pointer must move back to the link that now ends the
		// list, or the next append would write into the removed request.
		if (*pp == nullptr)
			iod->iod_rqtail = pp;
		rqp->sr_link = nullptr;
		return true;
	}
	return false;
}

void
smb_iod_append(struct smbiod *iod, struct smb_rq *rqp)
{
	rqp->sr_link = nullptr;
	*iod->iod_rqtail = rqp;
	iod->iod_rqtail = &rqp->sr_link;
}

void
smb_iod_invrq(struct smbiod *iod)
{
	mutex_enter(&iod->iod_rqlock);
	for (struct smb_rq *rqp = iod->iod_rqlist; rqp != nullptr; rqp = rqp->sr_link) {
		// Set before the request is completed, so that a waiter that wakes with ENOTCONN already
		// sees that the request may be issued again.
		rqp->sr_flags |= SMBR_RESTART;
		smb_iod_rqprocessed(rqp, ENOTCONN);
	}
	mutex_exit(&iod->iod_rqlock);
}

void
smb_iod_closetran(struct smbiod *iod)
{
	struct smb_vc *vcp = iod->iod_vc;
	// vc_tdata doubles as the mark that a transport exists, which makes a second call do nothing.
	if (vcp->vc_tdata == nullptr)
		return;
	SMB_TRAN_DISCONNECT(vcp, curlwp);
	SMB_TRAN_DONE(vcp, curlwp);
	vcp->vc_tdata = nullptr;
}

void
smb_iod_dead(struct smbiod *iod)
{
	// The state changes before the waiters are woken, so a caller that retries at once finds the
	// circuit dead and asks for a reconnect. The caller must not hold iod_rqlock, because
	// smb_iod_invrq takes it.
	iod->iod_state = SMBIOD_ST_DEAD;
	smb_iod_closetran(iod);
	smb_iod_invrq(iod);
}

int
smb_iod_connect(struct smbiod *iod)
{
	struct smb_vc *vcp = iod->iod_vc;
	struct lwp *l = curlwp;
	switch (iod->iod_state) {
	case SMBIOD_ST_VCACTIVE:
		return EISCONN;
	case SMBIOD_ST_DEAD:
		return ENOTCONN;
	default:
		break;
	}
	// Counts attempts, not successes: a connect that fails further down has still started a new
	// generation.
	vcp->vc_genid++;
	int error = SMB_TRAN_CREATE(vcp, l);
	if (error)
		goto fail;
	if (vcp->vc_laddr != nullptr) {
		error = SMB_TRAN_BIND(vcp, vcp->vc_laddr, l);
		if (error)
			goto fail;
	}
	error = SMB_TRAN_CONNECT(vcp, vcp->vc_paddr, l);
	if (error)
		goto fail;
	// iod_flags is the address the thread sleeps on when idle, and the transport is handed that
	// same address.
	SMB_TRAN_SETPARAM(vcp, SMBTP_SELECTID, &iod->iod_flags);
	// This must come before the negotiation: smb_iod_sendrq leaves requests unsent in the
	// RECONNECT state, and smb_iod_recvall reads nothing before TRANACTIVE.
	iod->iod_state = SMBIOD_ST_TRANACTIVE;
	error = smb_smb_negotiate(vcp, &iod->iod_scred);
	if (error)
		goto fail;
	error = smb_smb_ssnsetup(vcp, &iod->iod_scred);
	if (error)
		goto fail;
	iod->iod_state = SMBIOD_ST_VCACTIVE;
	// Requests still queued from before this connection end with ENOTCONN and the restart flag, so
	// their issuers can build or send them anew.
	smb_iod_invrq(iod);
	return 0;
fail:
	smb_iod_dead(iod);
	return error;
}

int
smb_iod_disconnect(struct smbiod *iod)
{
	struct smb_vc *vcp = iod->iod_vc;
	if (iod->iod_state == SMBIOD_ST_VCACTIVE) {
		// The session is closed while the transport is still up, since the closing message has to
		// travel over it.
		smb_smb_ssnclose(vcp, &iod->iod_scred);
		iod->iod_state = SMBIOD_ST_TRANACTIVE;
	}
	vcp->vc_smbuid = 0xffff;
	smb_iod_closetran(iod);
	iod->iod_state = SMBIOD_ST_NOTCONN;
	return 0;
}

int
smb_iod_treeconnect(struct smbiod *iod, struct smb_share *ssp)
{
	if (iod->iod_state != SMBIOD_ST_VCACTIVE) {
		// Only a dead circuit is revived here; one that was never connected, or was disconnected
		// on purpose, is refused.
		if (iod->iod_state != SMBIOD_ST_DEAD)
			return ENOTCONN;
		iod->iod_state = SMBIOD_ST_RECONNECT;
		int error = smb_iod_connect(iod);
		if (error)
			return error;
	}
	mutex_enter(&ssp->ss_stlock);
	// While this flag is set, smb_rq_enqueue holds back other requests for the share, sleeping on
	// ss_vcgenid. It is cleared on failure as well, and the wakeup below releases the sleepers.
	ssp->obj.co_flags |= SMBS_RECONNECTING;
	mutex_exit(&ssp->ss_stlock);
	int error = smb_smb_treeconnect(ssp, &iod->iod_scred);
	mutex_enter(&ssp->ss_stlock);
	ssp->obj.co_flags &= ~SMBS_RECONNECTING;
	mutex_exit(&ssp->ss_stlock);
	wakeup(&ssp->ss_vcgenid);
	return error;
}

int
smb_iod_sendrq(struct smbiod *iod, struct smb_rq *rqp)
{
	struct smb_vc *vcp = iod->iod_vc;
	struct smb_share *ssp = rqp->sr_share;
	switch (iod->iod_state) {
	case SMBIOD_ST_NOTCONN:
		smb_iod_rqprocessed(rqp, ENOTCONN);
		return 0;
	case SMBIOD_ST_DEAD:
		iod->iod_state = SMBIOD_ST_RECONNECT;
		return 0;
	case SMBIOD_ST_RECONNECT:
		return 0;
	default:
		break;
	}
	// The tree and user ids are filled in at the first transmission, not when the message is
	// built, because a reconnect in between may have changed them.
	if (rqp->sr_sendcnt == 0) {
		le16enc(rqp->sr_rqtid, ssp != nullptr ? ssp->ss_tid : 0xffff);
		le16enc(rqp->sr_rquid, vcp != nullptr ? vcp->vc_smbuid : 0);
		mb_fixhdr(&rqp->sr_rq);
	}
	// The counter lets six attempts through (0 to 5 before the increment). The seventh call
	// completes the request with its last error and returns ENOTCONN, on which the callers declare
	// the circuit dead.
	if (rqp->sr_sendcnt++ > 5) {
		rqp->sr_flags |= SMBR_RESTART;
		smb_iod_rqprocessed(rqp, rqp->sr_lerror);
		return ENOTCONN;
	}
	// The transport gets a copy, so the original message is still there for another attempt.
	struct mbuf *m = m_copym(rqp->sr_rq.mb_top, 0, M_COPYALL, M_WAIT);
	int error = m != nullptr ? SMB_TRAN_SEND(vcp, m, curlwp) : ENOBUFS;
	if (error == 0) {
		if (rqp->sr_timo > 0)
			callout_reset(&rqp->sr_timo_ch, rqp->sr_timo, smb_iod_rqtimedout, rqp);
		// No reply will arrive to complete such a request, so sending it is its completion.
		if (rqp->sr_flags & SMBR_NOREPLY) {
			smb_iod_rqprocessed(rqp, 0);
		} else {
			rqp->sr_flags |= SMBR_SENT;
			rqp->sr_state = SMBRQ_SENT;
			wakeup(&rqp->sr_state);
		}
		return 0;
	}
	rqp->sr_lerror = error;
	if (SMB_TRAN_FATAL(vcp, error))
		return ENOTCONN;
	// A passing error leaves the request unsent for a later pass, unless its issuer has a signal
	// pending.
	if (smb_rq_intr(rqp))
		smb_iod_rqprocessed(rqp, EINTR);
	return 0;
}

// The number of requests transmitted.
int
smb_iod_sendall(struct smbiod *iod)
{
	int sent = 0;
	bool dead = false;
	mutex_enter(&iod->iod_rqlock);
	for (struct smb_rq *rqp = iod->iod_rqlist; rqp != nullptr; rqp = rqp->sr_link) {
		if (rqp->sr_state != SMBRQ_NOTSENT)
			continue;
		const int before = rqp->sr_sendcnt;
		// The list lock is dropped during the send. The flag makes smb_iod_removerq wait, so a
		// queued request is not unlinked and freed while it is being sent.
		rqp->sr_flags |= SMBR_XLOCK;
		mutex_exit(&iod->iod_rqlock);
		const int herror = smb_iod_sendrq(iod, rqp);
		mutex_enter(&iod->iod_rqlock);
		rqp->sr_flags &= ~SMBR_XLOCK;
		if (rqp->sr_flags & SMBR_XLOCKWANT) {
			rqp->sr_flags &= ~SMBR_XLOCKWANT;
			cv_broadcast(&iod->iod_rqcv);
		}
		if (herror == ENOTCONN) {
			dead = true;
			break;
		}
		// An attempt that the transport refused counts too, but a call that returned before
		// touching the counter does not. Otherwise the loop in smb_iod_main would keep spinning
		// while the circuit is reconnecting.
		if (rqp->sr_sendcnt != before)
			sent++;
	}
	mutex_exit(&iod->iod_rqlock);
	// Done after the lock is released, because smb_iod_dead takes iod_rqlock again.
	if (dead)
		smb_iod_dead(iod);
	return sent;
}

void
smb_iod_recvall(struct smbiod *iod)
{
	struct smb_vc *vcp = iod->iod_vc;
	switch (iod->iod_state) {
	case SMBIOD_ST_TRANACTIVE:
	case SMBIOD_ST_VCACTIVE:
		break;
	default:
		return;
	}
	for (;;) {
		struct mbuf *m = nullptr;
		int error = SMB_TRAN_RECV(vcp, &m);
		if (error == EWOULDBLOCK)
			break;
		if (error && SMB_TRAN_FATAL(vcp, error)) {
			smb_iod_dead(iod);
			break;
		}
		if (error)
			break;
		if (m == nullptr)
			continue;
		// The header must be contiguous for the direct reads below. On failure m_pullup has
		// already freed the chain, so there is nothing to release.
		m = m_pullup(m, SMB_HDRLEN);
		if (m == nullptr)
			continue;
		const uint8_t *hp = mtod(m, const uint8_t *);
		if (memcmp(hp, SMB_SIGNATURE, SMB_SIGLEN) != 0) {
			m_freem(m);
			continue;
		}
		const uint16_t mid = le16dec(hp + SMB_HDRMID_OFF);
		mutex_enter(&iod->iod_rqlock);
		struct smb_rq *rqp;
		for (rqp = iod->iod_rqlist; rqp != nullptr; rqp = rqp->sr_link) {
			if (rqp->sr_mid != mid)
				continue;
			mutex_enter(&rqp->sr_slock);
			// The first reply becomes the record. Further ones are appended for a multipacket
			// request, and dropped as duplicates for others.
			if (rqp->sr_rp.md_top == nullptr) {
				md_initm(&rqp->sr_rp, m);
			} else if (rqp->sr_flags & SMBR_MULTIPACKET) {
				md_append_record(&rqp->sr_rp, m);
			} else {
				mutex_exit(&rqp->sr_slock);
				m_freem(m);
				break;
			}
			// Released first, because smb_iod_rqprocessed takes sr_slock itself.
			mutex_exit(&rqp->sr_slock);
			smb_iod_rqprocessed(rqp, 0);
			break;
		}
		mutex_exit(&iod->iod_rqlock);
		// No request matched, so the message still belongs to this loop. In the duplicate case it
		// was freed above and rqp is not null, which avoids a second free.
		if (rqp == nullptr)
			m_freem(m);
	}
	// Callers with a signal pending stop waiting.
	mutex_enter(&iod->iod_rqlock);
	for (struct smb_rq *rqp = iod->iod_rqlist; rqp != nullptr; rqp = rqp->sr_link) {
		if (rqp->sr_state != SMBRQ_NOTIFIED && smb_rq_intr(rqp))
			smb_iod_rqprocessed(rqp, EINTR);
	}
	mutex_exit(&iod->iod_rqlock);
}

void
smb_iod_main(struct smbiod *iod)
{
	for (;;) {
		mutex_enter(&iod->iod_evlock);
		struct smbiod_event *evp = iod->iod_evlist;
		if (evp == nullptr) {
			mutex_exit(&iod->iod_evlock);
			break;
		}
		iod->iod_evlist = evp->ev_next;
		if (iod->iod_evlist == nullptr)
			iod->iod_evtail = &iod->iod_evlist;
		// The event is already off the list, so the handlers run without iod_evlock and other
		// threads can queue more events meanwhile.
		evp->ev_type |= SMBIOD_EV_PROCESSING;
		mutex_exit(&iod->iod_evlock);
		switch (evp->ev_type & SMBIOD_EV_MASK) {
		case SMBIOD_EV_CONNECT:
			iod->iod_state = SMBIOD_ST_RECONNECT;
			evp->ev_error = smb_iod_connect(iod);
			break;
		case SMBIOD_EV_DISCONNECT:
			evp->ev_error = smb_iod_disconnect(iod);
			break;
		case SMBIOD_EV_TREECONNECT:
			evp->ev_error = smb_iod_treeconnect(iod, (struct smb_share *)evp->ev_ident);
			break;
		case SMBIOD_EV_SHUTDOWN:
			iod->iod_flags |= SMBIOD_SHUTDOWN;
			break;
		default:
			break;
		}
		if (evp->ev_type & SMBIOD_EV_SYNC) {
			mutex_enter(&iod->iod_evlock);
			// Once DONE is visible and the lock is released, the issuer may free the event, so it
			// must not be touched after this block. An asynchronous event has no waiter and is
			// freed here.
			evp->ev_type = (evp->ev_type & ~SMBIOD_EV_PROCESSING) | SMBIOD_EV_DONE;
			cv_broadcast(&iod->iod_evcv);
			mutex_exit(&iod->iod_evlock);
		} else {
			free(evp, M_SMBIOD);
		}
	}
	smb_iod_sendall(iod);
	for (;;) {
		smb_iod_recvall(iod);
		if (smb_iod_sendall(iod) == 0)
			break;
	}
}

void
smb_iod_thread(void *arg)
{
	struct smbiod *iod = (struct smbiod *)arg;
	iod->iod_scred.scr_l = curlwp;
	iod->iod_scred.scr_cred = curlwp->l_cred;
	const int s = splnet();
	while ((iod->iod_flags & SMBIOD_SHUTDOWN) == 0) {
		smb_iod_main(iod);
		if (iod->iod_flags & SMBIOD_SHUTDOWN)
			break;
		mutex_enter(&iod->iod_evlock);
		// The list is checked under the lock that mtsleep releases, so an event queued just before
		// is not slept through. The timeout of hz ticks, one second, also forces a regular pass
		// for requests, which are queued under another lock.
		if (iod->iod_evlist == nullptr)
			mtsleep(&iod->iod_flags, 0, "smbidle", hz, &iod->iod_evlock);
		mutex_exit(&iod->iod_evlock);
	}
	splx(s);
	kthread_exit(0);
}

} // namespace

int
smb_iod_init(void)
{
	return 0;
}

int
smb_iod_done(void)
{
	return 0;
}

int
smb_iod_create(struct smb_vc *vcp)
{
	struct smbiod *iod = (struct smbiod *)smb_zmalloc(sizeof(*iod), M_SMBIOD);
	iod->iod_id = smb_iod_next++;
	iod->iod_state = SMBIOD_ST_NOTCONN;
	iod->iod_vc = vcp;
	mutex_init(&iod->iod_rqlock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&iod->iod_evlock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&iod->iod_evcv, "smbevw");
	cv_init(&iod->iod_muxcv, "smbmux");
	cv_init(&iod->iod_rqcv, "smbxrm");
	iod->iod_rqtail = &iod->iod_rqlist;
	iod->iod_evtail = &iod->iod_evlist;
	// The credential of requests the thread issues itself; the thread
	// fills in its own identity when it starts.
	iod->iod_scred.scr_cred = curlwp->l_cred;
	// Set before the thread starts, since requests find their I/O thread through vc_iod; undone if
	// the thread cannot be created.
	vcp->vc_iod = iod;
	int error = kthread_create(PRI_NONE, KTHREAD_MUSTJOIN, nullptr, smb_iod_thread, iod,
	    &iod->iod_l, "smbiod%d", iod->iod_id);
	if (error) {
		vcp->vc_iod = nullptr;
		cv_destroy(&iod->iod_evcv);
		cv_destroy(&iod->iod_muxcv);
		cv_destroy(&iod->iod_rqcv);
		mutex_destroy(&iod->iod_rqlock);
		mutex_destroy(&iod->iod_evlock);
		free(iod, M_SMBIOD);
		return error;
	}
	return 0;
}

int
smb_iod_destroy(struct smbiod *iod)
{
	smb_iod_request(iod, SMBIOD_EV_SHUTDOWN | SMBIOD_EV_SYNC, nullptr);
	// The shutdown event is acknowledged while the thread is still running, so the locks and the
	// structure may go only after the join.
	kthread_join(iod->iod_l);
	cv_destroy(&iod->iod_evcv);
	cv_destroy(&iod->iod_muxcv);
	cv_destroy(&iod->iod_rqcv);
	mutex_destroy(&iod->iod_rqlock);
	mutex_destroy(&iod->iod_evlock);
	iod->iod_vc->vc_iod = nullptr;
	free(iod, M_SMBIOD);
	return 0;
}

int
smb_iod_request(struct smbiod *iod, int event, void *ident)
{
	// The zeroed event has a null ev_next, so it can be linked in as the new tail directly. A
	// synchronous request must not come from the I/O thread itself: it would wait for an event
	// that only it can process.
	struct smbiod_event *evp = (struct smbiod_event *)smb_zmalloc(sizeof(*evp), M_SMBIOD);
	evp->ev_type = event;
	evp->ev_ident = ident;
	mutex_enter(&iod->iod_evlock);
	*iod->iod_evtail = evp;
	iod->iod_evtail = &evp->ev_next;
	if ((event & SMBIOD_EV_SYNC) == 0) {
		mutex_exit(&iod->iod_evlock);
		wakeup(&iod->iod_flags);
		return 0;
	}
	wakeup(&iod->iod_flags);
	while ((evp->ev_type & SMBIOD_EV_DONE) == 0)
		cv_wait(&iod->iod_evcv, &iod->iod_evlock);
	mutex_exit(&iod->iod_evlock);
	const int error = evp->ev_error;
	free(evp, M_SMBIOD);
	return error;
}

int
smb_iod_addrq(struct smb_rq *rqp)
{
	struct smb_vc *vcp = rqp->sr_vc;
	struct smbiod *iod = vcp->vc_iod;
	// The thread's own requests, such as those issued while connecting, go to the head of the list
	// and out at once. They take no multiplex slot and trigger no reconnect event.
	if (rqp->sr_cred == &iod->iod_scred) {
		rqp->sr_flags |= SMBR_INTERNAL;
		mutex_enter(&iod->iod_rqlock);
		rqp->sr_link = iod->iod_rqlist;
		iod->iod_rqlist = rqp;
		if (iod->iod_rqtail == &iod->iod_rqlist)
			iod->iod_rqtail = &rqp->sr_link;
		mutex_exit(&iod->iod_rqlock);
		for (;;) {
			if (smb_iod_sendrq(iod, rqp) != 0) {
				smb_iod_dead(iod);
				break;
			}
			// Still unsent after a passing error: pause for up to a second and try again, until
			// the attempt limit in smb_iod_sendrq ends the loop.
			if (rqp->sr_state != SMBRQ_NOTSENT)
				break;
			tsleep(&iod->iod_flags, 0, "smbsndw", hz);
		}
		// A failed request is taken off the list here, because callers free it after an error
		// without removing it themselves.
		if (rqp->sr_lerror)
			smb_iod_removerq(rqp);
		return rqp->sr_lerror;
	}
	switch (iod->iod_state) {
	case SMBIOD_ST_NOTCONN:
		return ENOTCONN;
	case SMBIOD_ST_DEAD: {
		int error = smb_iod_request(iod, SMBIOD_EV_CONNECT | SMBIOD_EV_SYNC, nullptr);
		if (error)
			return error;
		// The reconnect succeeded but the request was not queued. smb_rq_enqueue takes this code
		// as the signal to check the share again and retry.
		return EXDEV;
	}
	default:
		break;
	}
	mutex_enter(&iod->iod_rqlock);
	// A server that allows no outstanding request still gets one.
	const int maxmux = vcp->vc_sopt.sv_maxmux != 0 ? vcp->vc_sopt.sv_maxmux : 1;
	// Tested again after each wakeup, since another caller may have taken the free slot first.
	while (iod->iod_muxcnt >= maxmux) {
		iod->iod_muxwant++;
		cv_wait(&iod->iod_muxcv, &iod->iod_rqlock);
	}
	iod->iod_muxcnt++;
	smb_iod_append(iod, rqp);
	mutex_exit(&iod->iod_rqlock);
	wakeup(&iod->iod_flags);
	return 0;
}

int
smb_iod_removerq(struct smb_rq *rqp)
{
	struct smbiod *iod = rqp->sr_vc->vc_iod;
	mutex_enter(&iod->iod_rqlock);
	// Internal requests never took a multiplex slot, so none is given back.
	if (rqp->sr_flags & SMBR_INTERNAL) {
		smb_iod_unlink(iod, rqp);
		mutex_exit(&iod->iod_rqlock);
		return 0;
	}
	while (rqp->sr_flags & SMBR_XLOCK) {
		rqp->sr_flags |= SMBR_XLOCKWANT;
		cv_wait(&iod->iod_rqcv, &iod->iod_rqlock);
	}
	// The slot is released only if the request was really on the list, so removing it twice does
	// not lower the count twice.
	if (smb_iod_unlink(iod, rqp)) {
		iod->iod_muxcnt--;
		if (iod->iod_muxwant > 0) {
			iod->iod_muxwant--;
			cv_signal(&iod->iod_muxcv);
		}
	}
	mutex_exit(&iod->iod_rqlock);
	return 0;
}

// Waits until the request's message has gone out, or the request ended:
// the I/O thread copies the message only when it sends it, so a caller
// that rebuilds the record for its next message must not do so before.
int
smb_iod_waitsent(struct smb_rq *rqp)
{
	struct smbiod *iod = rqp->sr_vc->vc_iod;
	while (rqp->sr_state == SMBRQ_NOTSENT) {
		if (rqp->sr_flags & SMBR_INTERNAL) {
			smb_iod_sendall(iod);
			if (rqp->sr_state != SMBRQ_NOTSENT)
				break;
		}
		// No lock covers the step from the test to the sleep, so a wakeup can slip by; the timeout
		// makes the loop look again after a second.
		tsleep(&rqp->sr_state, 0, "smbsent", hz);
	}
	return rqp->sr_state == SMBRQ_NOTIFIED ? rqp->sr_lerror : 0;
}

int
smb_iod_waitrq(struct smb_rq *rqp)
{
	struct smbiod *iod = rqp->sr_vc->vc_iod;
	if (rqp->sr_flags & SMBR_INTERNAL) {
		// This runs on the I/O thread, so nobody else would move the traffic: it sends and
		// receives itself until a reply or an error raises sr_rpgen.
		for (;;) {
			smb_iod_sendall(iod);
			smb_iod_recvall(iod);
			if (rqp->sr_rpgen != rqp->sr_rplast)
				break;
			tsleep(&iod->iod_flags, 0, "smbirq", hz);
		}
		rqp->sr_rplast = rqp->sr_rpgen;
		smb_iod_removerq(rqp);
		return rqp->sr_lerror;
	}
	mutex_enter(&rqp->sr_slock);
	while (rqp->sr_rpgen == rqp->sr_rplast)
		cv_wait(&rqp->sr_cv, &rqp->sr_slock);
	// Advances by one rather than to sr_rpgen, so replies that came in together are handed out one
	// per call.
	rqp->sr_rplast++;
	mutex_exit(&rqp->sr_slock);
	const int error = rqp->sr_lerror;
	if (rqp->sr_flags & SMBR_MULTIPACKET) {
		// More replies may follow, so the request stays listed and keeps its slot; it moves to the
		// tail, behind the other requests.
		mutex_enter(&iod->iod_rqlock);
		if (smb_iod_unlink(iod, rqp))
			smb_iod_append(iod, rqp);
		mutex_exit(&iod->iod_rqlock);
	} else {
		smb_iod_removerq(rqp);
	}
	return error;
}

// The puffs message layer: requests go to the server through its putter
// descriptor and come back matched by identifier alone; a park lives until
// its last reference (creator, queue, each routine working on it) goes.

#include "fs/puffs/puffs_msgif.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/signalvar.h"
#include "sys/mount.h"
#include "lib/libkern/libkern.h"
#include "sys/pool.h"
#include "sys/vnode.h"
#include "fs/puffs/puffs_node.h"

pool_cache_t puffs_parkpc;

namespace {

// Runs when the cache builds a park, not on each allocation. The lock and condition survive a put
// and a later get, which is why puffs_msgmem_alloc must not clear the whole object.
int
park_ctor(void *, void *obj, int)
{
	puffs_msgpark *park = (puffs_msgpark *)obj;
	mutex_init(&park->park_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&park->park_cv, "puffsrpl");
	return 0;
}

void
park_dtor(void *, void *obj)
{
	puffs_msgpark *park = (puffs_msgpark *)obj;
	cv_destroy(&park->park_cv);
	mutex_destroy(&park->park_mtx);
}

} // namespace

void
puffs_pools_init(void)
{
	pool_init(&puffs_pnpool, sizeof(struct puffs_pnode), 0, 0, 0, "puffpnpl",
	    &pool_allocator_nointr, IPL_NONE);
	pool_init(&puffs_vapool, sizeof(struct vattr), 0, 0, 0, "puffvapl",
	    &pool_allocator_nointr, IPL_NONE);
	puffs_parkpc = pool_cache_init(sizeof(struct puffs_msgpark), 0, 0, 0, "puffprkl",
	    nullptr, IPL_NONE, park_ctor, park_dtor, nullptr);
}

// The pools go in the reverse order of their creation. Parks still in use would lose their memory,
// so mounts must be finished first.
void
puffs_pools_fini(void)
{
	pool_cache_destroy(puffs_parkpc);
	puffs_parkpc = nullptr;
	pool_destroy(&puffs_vapool);
	pool_destroy(&puffs_pnpool);
}

const struct putter_ops puffs_putter = {
	puffs_msgif_getout, puffs_msgif_releaseout, puffs_msgif_waitcount,
	puffs_msgif_dispatch, puffs_msgif_close,
};

namespace {

// One list serves two uses that have to agree: puffs_msg_enqueue refuses to start a wait when one
// of these is pending, and puffs_msg_wait leaves just these unblocked while it sleeps.
constexpr int fatal_sigs[] = {SIGHUP, SIGINT, SIGQUIT, SIGKILL, SIGTERM};

bool
fatal_signal_pending(void)
{
	for (int s : fatal_sigs) {
		if (sigispending(curlwp, s))
			return true;
	}
	return false;
}

// Called by park_drop after the last reference is gone and park_mtx released. Both buffers are
// freed with the lengths kept in the park, so these must match what was allocated.
void
park_free(puffs_msgpark *park)
{
	if (park->park_creq != nullptr)
		kmem_free(park->park_creq, park->park_creqlen);
	kmem_free(park->park_preq, park->park_maxlen);
	pool_cache_put(puffs_parkpc, park);
}

// Called with park_mtx held; returns with it released.
void
park_drop(puffs_msgpark *park, int n)
{
	KASSERT(park->park_refcount >= n);
	park->park_refcount -= n;
	// The result is taken while the lock is held. Once it is released another holder may free the
	// park, so the count can't be read again.
	const bool last = park->park_refcount == 0;
	mutex_exit(&park->park_mtx);
	if (last)
		park_free(park);
}

// Names the requests whose old layout differs. FHTOVP is the one file-system request among them;
// everything else goes to an old-layout server unchanged.
bool
converted_request(const puffs_req *preq)
{
	const int cls = PUFFSOP_OPCLASS(preq->preq_opclass);
	const int op = preq->preq_optype;
	if (cls == PUFFSOP_VN)
		return op == PUFFS_VN_LOOKUP || op == PUFFS_VN_CREATE || op == PUFFS_VN_MKNOD ||
		    op == PUFFS_VN_MKDIR || op == PUFFS_VN_SYMLINK || op == PUFFS_VN_GETATTR ||
		    op == PUFFS_VN_SETATTR;
	return cls == PUFFSOP_VFS && op == PUFFS_VFS_FHTOVP;
}

// Puts an old-layout copy in park_preq and keeps the original in park_creq for the reply. Both
// buffers have the same size, so dispatch_reply can swap them and park_free still passes right
// lengths. If the conversion fails, the park stays as it was.
void
compat_convert(puffs_msgpark *park)
{
	const size_t room = park->park_maxlen;
	uint8_t *conv = (uint8_t *)kmem_zalloc(room, KM_SLEEP);
	size_t clen = 0;
	if (puffs_convert_request((const uint8_t *)park->park_preq, park->park_copylen, conv,
	    &clen) != 0) {
		kmem_free(conv, room);
		return;
	}
	// The converted records are never longer, so the buffer keeps its size
	// for the free; only the lengths told to the server shrink.
	const size_t diff = park->park_copylen > clen ? park->park_copylen - clen : 0;
	park->park_creq = park->park_preq;
	park->park_creqlen = room;
	park->park_preq = (puffs_req *)conv;
	park->park_maxlen = room;
	park->park_copylen = clen;
	// A full lookup shrinks from 1352 to 1188 bytes: diff is 164, and the server is told 1188.
	// dispatch_reply later uses this value as the limit for the answer.
	park->park_preq->preq_buflen = (uint32_t)(room - diff);
}

size_t
park_buflen(const puffs_msgpark *park)
{
	return park->park_creq != nullptr ? park->park_preq->preq_buflen : park->park_maxlen;
}

// Unlinks a park from the server's queue (pmp_lock and park_mtx held).
void
unlink_touser(puffs_mount *pmp, puffs_msgpark *park)
{
	TAILQ_REMOVE(&pmp->pmp_msg_touser, park, park_entries);
	park->park_flags &= ~PARKFLAG_ONQUEUE1;
	pmp->pmp_msg_touser_count--;
	park->park_refcount--;
	KASSERT(park->park_refcount > 0);
}

} // namespace

void
puffs_mount_msginit(puffs_mount *pmp)
{
	mutex_init(&pmp->pmp_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&pmp->pmp_msg_waiter_cv, "puffsget");
	cv_init(&pmp->pmp_refcount_cv, "puffsref");
	cv_init(&pmp->pmp_unmounting_cv, "puffsum");
	mutex_init(&pmp->pmp_sopmtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&pmp->pmp_sopcv, "puffsop");
	TAILQ_INIT(&pmp->pmp_msg_touser);
	TAILQ_INIT(&pmp->pmp_msg_replywait);
	TAILQ_INIT(&pmp->pmp_sopfastreqs);
	TAILQ_INIT(&pmp->pmp_sopnodereqs);
	// Until the status becomes PUFFSTAT_RUNNING, puffs_msg_enqueue answers ENXIO and
	// puffs_msgif_getout hands out nothing.
	pmp->pmp_status = PUFFSTAT_MOUNTING;
}

void
puffs_mount_msgfini(puffs_mount *pmp)
{
	KASSERT(TAILQ_EMPTY(&pmp->pmp_msg_touser) && TAILQ_EMPTY(&pmp->pmp_msg_replywait));
	cv_destroy(&pmp->pmp_sopcv);
	mutex_destroy(&pmp->pmp_sopmtx);
	cv_destroy(&pmp->pmp_unmounting_cv);
	cv_destroy(&pmp->pmp_refcount_cv);
	cv_destroy(&pmp->pmp_msg_waiter_cv);
	mutex_destroy(&pmp->pmp_lock);
}

// Returns a park with one reference, the caller's, and a zeroed buffer of len bytes. The caller
// ends its use with puffs_msgmem_release, whether or not the message was sent. Without cansleep
// either allocation can fail, and ENOMEM then leaves nothing behind.
int
puffs_msgmem_alloc(size_t len, puffs_msgpark **ppark, void **mem, bool cansleep)
{
	const km_flag_t f = cansleep ? KM_SLEEP : KM_NOSLEEP;
	puffs_msgpark *park = (puffs_msgpark *)pool_cache_get(puffs_parkpc,
	    cansleep ? PR_WAITOK : PR_NOWAIT);
	if (park == nullptr)
		return ENOMEM;
	void *buf = kmem_zalloc(len, f);
	if (buf == nullptr) {
		pool_cache_put(puffs_parkpc, park);
		return ENOMEM;
	}
	// The constructor's lock and condition stay; the rest starts clear.
	park->park_creq = nullptr;
	park->park_creqlen = 0;
	park->park_done = nullptr;
	park->park_donearg = nullptr;
	memset(&park->park_entries, 0, sizeof(park->park_entries));
	park->park_preq = (puffs_req *)buf;
	park->park_copylen = park->park_maxlen = len;
	park->park_flags = PARKFLAG_WANTREPLY;
	park->park_refcount = 1;
	*ppark = park;
	*mem = buf;
	return 0;
}

void
puffs_msgmem_release(puffs_msgpark *park)
{
	if (park == nullptr)
		return;
	mutex_enter(&park->park_mtx);
	park_drop(park, 1);
}

// Makes the message one-way. It has to come before puffs_msg_enqueue, which picks identifier and
// one-way flag by this bit.
void
puffs_msg_setfaf(puffs_msgpark *park)
{
	park->park_flags &= ~PARKFLAG_WANTREPLY;
}

// Holds back the last delta bytes of the buffer from sending while leaving them available to the
// reply. With 8336 bytes and a delta of 8192, 144 go out and up to 8336 may come back.
void
puffs_msg_setdelta(puffs_msgpark *park, size_t delta)
{
	KASSERT(delta < park->park_maxlen);
	park->park_copylen = park->park_maxlen - delta;
}

void
puffs_msg_setinfo(puffs_msgpark *park, int cls, int code, uint32_t cookie)
{
	park->park_preq->preq_opclass = (uint16_t)cls;
	park->park_preq->preq_optype = (uint16_t)code;
	park->park_preq->preq_cookie = cookie;
}

// With a callback set, puffs_msg_wait returns 0 without sleeping and the outcome goes to fn. The
// function is called with park_mtx held and, from puffs_userdead, pmp_lock as well, so it must
// take neither.
void
puffs_msg_setcall(puffs_msgpark *park, parkdone_fn fn, void *arg)
{
	park->park_done = fn;
	park->park_donearg = arg;
	park->park_flags |= PARKFLAG_CALL;
}

void
puffs_mp_reference(puffs_mount *pmp)
{
	KASSERT(mutex_owned(&pmp->pmp_lock));
	pmp->pmp_refcount++;
}

// The broadcast at zero wakes a thread waiting on pmp_refcount_cv until no routine is using the
// mount.
void
puffs_mp_release(puffs_mount *pmp)
{
	KASSERT(mutex_owned(&pmp->pmp_lock));
	if (--pmp->pmp_refcount == 0)
		cv_broadcast(&pmp->pmp_refcount_cv);
}

int puffsdebug;

// Walks the list, so the caller must hold pmp_lock. With puffsdebug at 1 only the totals are
// printed; at 2 each park is listed too.
void
parkqdump(struct puffs_wq *q, int dumpall)
{
	int total = 0;
	struct puffs_msgpark *park;
	TAILQ_FOREACH(park, q, park_entries) {
		if (dumpall && puffsdebug > 0)
			printf("park %p, preq %p, id %llu\n"
			    "\tcopy %zu, max %zu - done: %p/%p\n"
			    "\tflags 0x%08x, refcount %d, cv/mtx: %p/%p\n",
			    (void *)park, (void *)park->park_preq,
			    (unsigned long long)park->park_preq->preq_id, park->park_copylen,
			    park->park_maxlen, (void *)park->park_done, park->park_donearg,
			    (unsigned)park->park_flags, park->park_refcount, (void *)&park->park_cv,
			    (void *)&park->park_mtx);
		total++;
	}
	if (puffsdebug > 0)
		printf("puffs waitqueue at %p dumped, %d total\n", (void *)q, total);
}

// Stamps the header and queues the park for the server. Failures are not returned but stored in
// preq_rv with PARKFLAG_HASERROR, where puffs_msg_wait finds them. A queued park gains a second
// reference, which passes from the queue to the outgoing frame and on to the reply queue, and is
// dropped when the answer arrives.
void
puffs_msg_enqueue(puffs_mount *pmp, puffs_msgpark *park)
{
	park->park_flags &= ~(PARKFLAG_DONE | PARKFLAG_HASERROR);
	if (pmp->pmp_docompat && converted_request(park->park_preq))
		compat_convert(park);
	// Read only after the conversion, which may have replaced the buffer.
	puffs_req *preq = park->park_preq;
	preq->preq_buflen = (uint32_t)park_buflen(park);
	preq->preq_pth.pth_framelen = park->park_copylen;
	preq->preq_pid = curproc->p_pid;
	preq->preq_lid = curlwp->l_lid;

	if ((park->park_flags & PARKFLAG_WANTREPLY) && !(park->park_flags & PARKFLAG_CALL) &&
	    fatal_signal_pending()) {
		park->park_flags |= PARKFLAG_HASERROR;
		preq->preq_rv = EINTR;
		const int op = preq->preq_optype;
		if (PUFFSOP_OPCLASS(preq->preq_opclass) == PUFFSOP_VN &&
		    (op == PUFFS_VN_INACTIVE || op == PUFFS_VN_RECLAIM)) {
			// The server's reference count must still hear of these.
			park->park_flags &= ~PARKFLAG_WANTREPLY;
		} else {
			return;
		}
	}

	mutex_enter(&pmp->pmp_lock);
	if (park->park_flags & PARKFLAG_WANTREPLY) {
		// Drawn under pmp_lock, so no two requests take the same number; replies are matched by
		// nothing else.
		preq->preq_id = pmp->pmp_nextmsgid++;
	} else {
		// A response carries the server's own identifier back.
		if (!(preq->preq_opclass & PUFFSOPFLAG_ISRESPONSE))
			preq->preq_id = 0;
		preq->preq_opclass |= PUFFSOPFLAG_ONEWAY;
	}
	// Checked under the lock that puffs_userdead holds while it drains the queues, so no park can
	// slip in after the drain.
	if (pmp->pmp_status != PUFFSTAT_RUNNING) {
		mutex_exit(&pmp->pmp_lock);
		park->park_flags |= PARKFLAG_HASERROR;
		preq->preq_rv = ENXIO;
		return;
	}
	mutex_enter(&park->park_mtx);
	TAILQ_INSERT_TAIL(&pmp->pmp_msg_touser, park, park_entries);
	park->park_flags |= PARKFLAG_ONQUEUE1;
	pmp->pmp_msg_touser_count++;
	park->park_refcount++;
	mutex_exit(&park->park_mtx);
	parkqdump(&pmp->pmp_msg_touser, puffsdebug > 1);
	parkqdump(&pmp->pmp_msg_replywait, puffsdebug > 1);
	cv_broadcast(&pmp->pmp_msg_waiter_cv);
	if (pmp->pmp_pi != nullptr)
		putter_notify(pmp->pmp_pi);
	mutex_exit(&pmp->pmp_lock);
}

// Sleeps until the answer is in and returns its errno, or EINTR after a fatal signal. One-way and
// callback messages return 0 at once unless enqueuing recorded an error. The mount reference spans
// the sleep, and the old signal mask is restored on the single way out.
int
puffs_msg_wait(puffs_mount *pmp, puffs_msgpark *park)
{
	sigset_t ss, oss;
	sigfillset(&ss);
	for (int s : fatal_sigs)
		sigdelset(&ss, s);
	mutex_enter(&curproc->p_lock);
	sigprocmask1(curlwp, SIG_BLOCK, &ss, &oss);
	mutex_exit(&curproc->p_lock);
	mutex_enter(&pmp->pmp_lock);
	puffs_mp_reference(pmp);
	mutex_exit(&pmp->pmp_lock);

	int rv = 0;
	mutex_enter(&park->park_mtx);
	puffs_req *preq = park->park_preq;
	if (park->park_flags & (PARKFLAG_DONE | PARKFLAG_HASERROR)) {
		rv = park->park_preq->preq_rv;
		mutex_exit(&park->park_mtx);
	} else if (!(park->park_flags & PARKFLAG_WANTREPLY) || (park->park_flags & PARKFLAG_CALL)) {
		mutex_exit(&park->park_mtx);
	} else {
		int error = 0;
		while (!(park->park_flags & PARKFLAG_DONE) && error == 0)
			error = cv_wait_sig(&park->park_cv, &park->park_mtx);
		if (error == 0) {
			// The buffer the wait began with holds the server's raw answer.
			rv = preq->preq_rv;
			mutex_exit(&park->park_mtx);
		} else {
			// From here dispatch_reply no longer copies into the buffer. The answer may have come
			// together with the signal, in which case it is used after all.
			park->park_flags |= PARKFLAG_WAITERGONE;
			if (park->park_flags & PARKFLAG_DONE) {
				rv = park->park_preq->preq_rv;
				mutex_exit(&park->park_mtx);
			} else {
				// Elsewhere pmp_lock is taken before park_mtx, so park_mtx is let go and both are
				// taken in that order. The park can move in between, hence the fresh look at the
				// queue flag. One already waiting for its reply stays there, kept alive by the
				// queue's reference.
				mutex_exit(&park->park_mtx);
				mutex_enter(&pmp->pmp_lock);
				mutex_enter(&park->park_mtx);
				if (park->park_flags & PARKFLAG_ONQUEUE1)
					unlink_touser(pmp, park);
				mutex_exit(&park->park_mtx);
				mutex_exit(&pmp->pmp_lock);
				rv = EINTR;
			}
		}
	}

	mutex_enter(&pmp->pmp_lock);
	puffs_mp_release(pmp);
	mutex_exit(&pmp->pmp_lock);
	mutex_enter(&curproc->p_lock);
	sigprocmask1(curlwp, SIG_SETMASK, &oss, nullptr);
	mutex_exit(&curproc->p_lock);
	return rv;
}

// Hands the oldest queued request to the descriptor, sleeping for one unless nonblock is set.
// Until puffs_msgif_releaseout gets the token back, the park is on neither queue.
int
puffs_msgif_getout(void *ctx, size_t, int nonblock, uint8_t **data, size_t *dlen,
    void **token)
{
	puffs_mount *pmp = (puffs_mount *)ctx;
	int error = 0;
	mutex_enter(&pmp->pmp_lock);
	puffs_mp_reference(pmp);
	for (;;) {
		if (pmp->pmp_status != PUFFSTAT_RUNNING) {
			error = ENXIO;
			break;
		}
		puffs_msgpark *park = TAILQ_FIRST(&pmp->pmp_msg_touser);
		if (park == nullptr) {
			if (nonblock) {
				error = EWOULDBLOCK;
				break;
			}
			error = cv_wait_sig(&pmp->pmp_msg_waiter_cv, &pmp->pmp_lock);
			if (error != 0)
				break;
			continue;
		}
		mutex_enter(&park->park_mtx);
		if (park->park_flags & PARKFLAG_WAITERGONE) {
			unlink_touser(pmp, park);
			mutex_exit(&park->park_mtx);
			continue;
		}
		TAILQ_REMOVE(&pmp->pmp_msg_touser, park, park_entries);
		park->park_flags &= ~PARKFLAG_ONQUEUE1;
		pmp->pmp_msg_touser_count--;
		// The queue's reference now belongs to this frame on its way out.
		park->park_preq->preq_pth.pth_framelen = park->park_copylen;
		*data = (uint8_t *)park->park_preq;
		*dlen = park->park_copylen;
		*token = park;
		mutex_exit(&park->park_mtx);
		break;
	}
	puffs_mp_release(pmp);
	mutex_exit(&pmp->pmp_lock);
	return error;
}

// Ends the trip begun by puffs_msgif_getout. A request that wants an answer moves to the reply
// queue, a one-way message loses the frame's reference, and a failed copy wakes the waiter with
// the status as its errno.
void
puffs_msgif_releaseout(void *ctx, void *token, int status)
{
	puffs_mount *pmp = (puffs_mount *)ctx;
	puffs_msgpark *park = (puffs_msgpark *)token;
	mutex_enter(&pmp->pmp_lock);
	mutex_enter(&park->park_mtx);
	if (park->park_flags & PARKFLAG_WANTREPLY) {
		if (status != 0) {
			park->park_preq->preq_rv = status;
			park->park_flags |= PARKFLAG_DONE;
			cv_signal(&park->park_cv);
			mutex_exit(&pmp->pmp_lock);
			park_drop(park, 1);
			return;
		}
		// The frame's reference becomes the reply queue's; nothing to drop.
		TAILQ_INSERT_TAIL(&pmp->pmp_msg_replywait, park, park_entries);
		park->park_flags |= PARKFLAG_ONQUEUE2;
		mutex_exit(&park->park_mtx);
		mutex_exit(&pmp->pmp_lock);
		return;
	}
	mutex_exit(&pmp->pmp_lock);
	park_drop(park, 1);
}

// Counts queued requests only; one handed out by puffs_msgif_getout has already left the count.
int
puffs_msgif_waitcount(void *ctx)
{
	puffs_mount *pmp = (puffs_mount *)ctx;
	mutex_enter(&pmp->pmp_lock);
	const int n = pmp->pmp_msg_touser_count;
	mutex_exit(&pmp->pmp_lock);
	return n;
}

namespace {

// Finds the request by identifier, copies the answer over it and wakes the waiter. Taking the park
// off the queue under pmp_lock means a second reply with the same identifier finds nothing.
void
dispatch_reply(puffs_mount *pmp, const puffs_req *frame)
{
	mutex_enter(&pmp->pmp_lock);
	puffs_msgpark *park;
	TAILQ_FOREACH(park, &pmp->pmp_msg_replywait, park_entries) {
		if (park->park_preq->preq_id == frame->preq_id)
			break;
	}
	if (park == nullptr) {
		mutex_exit(&pmp->pmp_lock);
		return;	// unknown or already answered
	}
	mutex_enter(&park->park_mtx);
	TAILQ_REMOVE(&pmp->pmp_msg_replywait, park, park_entries);
	park->park_flags &= ~PARKFLAG_ONQUEUE2;
	mutex_exit(&pmp->pmp_lock);
	const uint64_t flen = frame->preq_pth.pth_framelen;
	const size_t limit = park->park_creq != nullptr ? park->park_preq->preq_buflen
	    : park->park_maxlen;
	// An answer must fit the buffer it replaces. For a lookup the limit is 1352 bytes, or 1188
	// after conversion; a longer frame is not copied, and the caller sees EPROTO.
	if (flen > limit || flen > UINT32_MAX) {
		park->park_preq->preq_rv = EPROTO;
	} else if (!(park->park_flags & PARKFLAG_WAITERGONE)) {
		if (park->park_creq != nullptr) {
			// The old-layout answer lands in the converted buffer and is expanded into the
			// original. The swap then makes the original current again, so the caller's pointer
			// from puffs_msgmem_alloc shows the result.
			memcpy(park->park_preq, frame, flen);
			puffs_convert_reply((const uint8_t *)park->park_preq, flen,
			    (uint8_t *)park->park_creq, park->park_creqlen);
			puffs_req *t = park->park_preq;
			park->park_preq = park->park_creq;
			park->park_creq = t;
		} else {
			memcpy(park->park_preq, frame, flen);
		}
		if (park->park_flags & PARKFLAG_CALL)
			park->park_done(pmp, park->park_preq, park->park_donearg);
	}
	park->park_flags |= PARKFLAG_DONE;
	cv_signal(&park->park_cv);
	park_drop(park, 1);
}

} // namespace

// Sorts a frame from the server by class. Replies are matched at once, flush and unmount requests
// are queued for a service thread, and other classes are refused. A refusal goes back as a
// response, so the write itself still returns 0; only a frame shorter than the header makes it
// fail.
int
puffs_msgif_dispatch(void *ctx, struct putter_hdr *pth)
{
	puffs_mount *pmp = (puffs_mount *)ctx;
	const puffs_req *preq = (const puffs_req *)pth;
	if (pth->pth_framelen < sizeof(puffs_req)) {
		// Nothing of the header can be trusted: answer with a blank one.
		puffs_req blank;
		memset(&blank, 0, sizeof(blank));
		puffs_msg_sendresp(pmp, &blank, EINVAL);
		return EINVAL;
	}
	switch (PUFFSOP_OPCLASS(preq->preq_opclass)) {
	case PUFFSOP_VFS:
	case PUFFSOP_VN:
		dispatch_reply(pmp, preq);
		return 0;
	case PUFFSOP_FLUSH:
	case PUFFSOP_UNMOUNT: {
		const bool flush = PUFFSOP_OPCLASS(preq->preq_opclass) == PUFFSOP_FLUSH;
		if (flush && pth->pth_framelen != sizeof(puffs_flush)) {
			puffs_msg_sendresp(pmp, preq, EINVAL);
			return 0;
		}
		// Allocated before pmp_sopmtx is taken because KM_SLEEP may block. The request is copied
		// because it stays queued after this call returns.
		puffs_sopreq *psopr = (puffs_sopreq *)kmem_zalloc(sizeof(*psopr), KM_SLEEP);
		memcpy(&psopr->psopr_u, preq, flush ? sizeof(puffs_flush) : sizeof(puffs_req));
		psopr->psopr_sopreq = flush ? PUFFS_SOPREQ_FLUSHOP : PUFFS_SOPREQ_UMOUNT;
		mutex_enter(&pmp->pmp_sopmtx);
		// Without a service thread nobody would take the request off the queue, so the server gets
		// ENXIO at once.
		if (pmp->pmp_sopthrcount == 0) {
			mutex_exit(&pmp->pmp_sopmtx);
			kmem_free(psopr, sizeof(*psopr));
			puffs_msg_sendresp(pmp, preq, ENXIO);
			return 0;
		}
		TAILQ_INSERT_TAIL(&pmp->pmp_sopfastreqs, psopr, psopr_entries);
		cv_signal(&pmp->pmp_sopcv);
		mutex_exit(&pmp->pmp_sopmtx);
		return 0;
	}
	default:
		puffs_msg_sendresp(pmp, preq, EOPNOTSUPP);
		return 0;
	}
}

// Copies the server's own header, so identifier and class come back to it unchanged apart from the
// flags. The ISRESPONSE bit must be set before enqueuing, which would otherwise zero the
// identifier.
void
puffs_msg_sendresp(puffs_mount *pmp, const puffs_req *origpreq, int rv)
{
	puffs_msgpark *park = nullptr;
	void *mem = nullptr;
	if (puffs_msgmem_alloc(sizeof(puffs_req), &park, &mem, true) != 0)
		return;
	puffs_req *preq = (puffs_req *)mem;
	memcpy(preq, origpreq, sizeof(*preq));
	preq->preq_rv = rv;
	preq->preq_opclass |= PUFFSOPFLAG_ISRESPONSE;
	puffs_msg_setfaf(park);
	puffs_msg_enqueue(pmp, park);
	puffs_msgmem_release(park);
}

void
puffs_senderr(puffs_mount *pmp, int type, int error, const char *str, uint32_t cookie)
{
	puffs_msgpark *park = nullptr;
	void *mem = nullptr;
	if (puffs_msgmem_alloc(sizeof(puffs_error), &park, &mem, true) != 0)
		return;
	puffs_error *perr = (puffs_error *)mem;
	perr->perr_error = error;
	strlcpy(perr->perr_str, str, sizeof(perr->perr_str));
	puffs_msg_setinfo(park, PUFFSOP_ERROR, type, cookie);
	puffs_msg_setfaf(park);
	puffs_msg_enqueue(pmp, park);
	// Drops only the creator's reference; if the message was queued, the queue's keeps it alive
	// until it has been sent.
	puffs_msgmem_release(park);
}

// Every reply's errno passes here: kernel-internal values a server could
// name (restart, pass-through) never reach a system call.
int
puffs_checkerr(puffs_mount *pmp, int rv, const char *routine, uint32_t cookie)
{
	if (puffs_errno_valid(rv))
		return rv;
	puffs_senderr(pmp, PUFFS_ERR_ERROR, rv, routine, cookie);
	return EPROTO;
}

// Fails all queued requests with ENXIO. The status changes first so that puffs_msg_enqueue takes
// no more. Parks whose waiter has gone are just unlinked and dropped.
void
puffs_userdead(puffs_mount *pmp)
{
	KASSERT(mutex_owned(&pmp->pmp_lock));
	pmp->pmp_status = PUFFSTAT_DYING;
	puffs_wq *queues[2] = {&pmp->pmp_msg_touser, &pmp->pmp_msg_replywait};
	for (int q = 0; q < 2; q++) {
		puffs_msgpark *park;
		while ((park = TAILQ_FIRST(queues[q])) != nullptr) {
			mutex_enter(&park->park_mtx);
			TAILQ_REMOVE(queues[q], park, park_entries);
			park->park_flags &= ~(q == 0 ? PARKFLAG_ONQUEUE1 : PARKFLAG_ONQUEUE2);
			if (q == 0)
				pmp->pmp_msg_touser_count--;
			if (!(park->park_flags & PARKFLAG_WAITERGONE)) {
				park->park_preq->preq_rv = ENXIO;
				if (park->park_flags & PARKFLAG_CALL)
					park->park_done(pmp, park->park_preq, park->park_donearg);
				else if (park->park_flags & PARKFLAG_WANTREPLY)
					cv_signal(&park->park_cv);
			}
			park->park_flags |= PARKFLAG_DONE;
			park_drop(park, 1);
		}
	}
	// Readers asleep in puffs_msgif_getout wake, see the new status and return ENXIO.
	cv_broadcast(&pmp->pmp_msg_waiter_cv);
}

// Runs when the server's descriptor closes. If an unmount is already under way, it waits to be
// signalled and returns ERESTART; otherwise it starts the unmount itself, after letting go of
// pmp_lock.
int
puffs_msgif_close(void *ctx)
{
	puffs_mount *pmp = (puffs_mount *)ctx;
	mutex_enter(&pmp->pmp_lock);
	puffs_mp_reference(pmp);
	puffs_userdead(pmp);
	if (pmp->pmp_unmounting) {
		cv_wait(&pmp->pmp_unmounting_cv, &pmp->pmp_lock);
		puffs_mp_release(pmp);
		mutex_exit(&pmp->pmp_lock);
		return ERESTART;
	}
	puffs_mp_release(pmp);
	struct mount *mp = pmp->pmp_mp;
	mutex_exit(&pmp->pmp_lock);
	// A mount without its server is unmounted by force.
	if (mp != nullptr)
		(void)dounmount(mp, MNT_FORCE, curlwp);
	return 0;
}

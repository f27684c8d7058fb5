// The data mover's framework: back-end registration, sessions bound to a
// back end by algorithm name, and requests submitted to and completed by
// it. Completions with a callback are delivered from a soft interrupt in
// the order back ends reported them.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/once.h"
#include "sys/pool.h"
#include "sys/proc.h"
#include "dev/dmover/dmovervar.h"

// Pairs sessions with registered back ends and carries requests through them. The first
// dmover_backend_register runs dmover_init; until then session creation and request allocation
// fail. A session keeps the back end picked at its creation, and dmover_process links a request on
// both the session's and that back end's queue before calling the back end. The back end answers
// through dmover_done, which wakes a sleeping submitter or queues the request for dmover_complete.
// Finish and free requests before destroying their session, because dmover_request_free may read
// the session's input count.
const char dmover_funcname_zero[] = "zero";
const char dmover_funcname_fill8[] = "fill8";
const char dmover_funcname_copy[] = "copy";
const char dmover_funcname_iscsi_crc32c[] = "iscsi-crc32c";
const char dmover_funcname_xor2[] = "xor2";
const char dmover_funcname_xor3[] = "xor3";
const char dmover_funcname_xor4[] = "xor4";
const char dmover_funcname_xor5[] = "xor5";
const char dmover_funcname_xor6[] = "xor6";
const char dmover_funcname_xor7[] = "xor7";
const char dmover_funcname_xor8[] = "xor8";

// Stays false until a back end registers; while it is false the locks and pools below do not
// exist.
bool dmover_initialized;

namespace {

TAILQ_HEAD(, dmover_backend) dmover_backend_list = TAILQ_HEAD_INITIALIZER(dmover_backend_list);
kmutex_t dmover_backend_list_lock;

// Holds finished requests that have a callback, linked through dreq_dmbq.
TAILQ_HEAD(, dmover_request) dmover_completed_q = TAILQ_HEAD_INITIALIZER(dmover_completed_q);
kmutex_t dmover_completed_q_lock;
void *dmover_completed_si;

struct pool dmover_session_pool;
pool_cache_t dmover_request_cache;

ONCE_DECL(dmover_init_once);

// Runs once, from the first registration. The flag is set last, after the locks, pools and soft
// interrupt that its testers go on to use.
int
dmover_init(void)
{
	TAILQ_INIT(&dmover_backend_list);
	mutex_init(&dmover_backend_list_lock, MUTEX_DEFAULT, IPL_VM);
	pool_init(&dmover_session_pool, sizeof(struct dmover_session), 0, 0, 0, "dmses",
	    &pool_allocator_nointr, IPL_NONE);
	dmover_request_cache = pool_cache_init(sizeof(struct dmover_request), 0, 0, 0, "dmreq",
	    nullptr, IPL_BIO, nullptr, nullptr, nullptr);
	TAILQ_INIT(&dmover_completed_q);
	mutex_init(&dmover_completed_q_lock, MUTEX_DEFAULT, IPL_VM);
	dmover_completed_si = softint_establish(SOFTINT_BIO, dmover_complete, nullptr);
	dmover_initialized = true;
	return 0;
}

} // namespace

// Back ends.

void
dmover_backend_register(struct dmover_backend *dmb)
{
	(void)RUN_ONCE(&dmover_init_once, dmover_init);
	// Sessions can choose the back end as soon as it is linked, so its lists and counts are reset
	// first. Its algorithm table and speed are not touched here; the caller sets them beforehand.
	LIST_INIT(&dmb->dmb_sessions);
	dmb->dmb_nsessions = 0;
	TAILQ_INIT(&dmb->dmb_pendreqs);
	dmb->dmb_npendreqs = 0;
	mutex_spin_enter(&dmover_backend_list_lock);
	TAILQ_INSERT_TAIL(&dmover_backend_list, dmb, dmb_link);
	mutex_spin_exit(&dmover_backend_list_lock);
}

void
dmover_backend_unregister(struct dmover_backend *dmb)
{
	// Sessions point at their back end through das_backend, so one that still has sessions must
	// not leave the list.
	if (!LIST_EMPTY(&dmb->dmb_sessions))
		panic("dmover_backend_unregister");
	mutex_spin_enter(&dmover_backend_list_lock);
	TAILQ_REMOVE(&dmover_backend_list, dmb, dmb_link);
	mutex_spin_exit(&dmover_backend_list_lock);
}

// A linear search that returns the first match, or null when the name is not in the table.
// Comparing first characters skips most strcmp calls.
const struct dmover_algdesc *
dmover_algdesc_lookup(const struct dmover_algdesc *dad, int ndad, const char *name)
{
	for (int i = 0; i < ndad; i++)
		if (dad[i].dad_name[0] == name[0] && strcmp(dad[i].dad_name, name) == 0)
			return &dad[i];
	return nullptr;
}

// The fastest back end offering the name; of equal speeds the one with
// fewer sessions; of those the first registered.
int
dmover_backend_alloc(struct dmover_session *dses, const char *name)
{
	// The list lock is not initialized before the first registration, so this test comes ahead of
	// taking it.
	if (!dmover_initialized)
		return ESRCH;
	struct dmover_backend *best = nullptr;
	const struct dmover_algdesc *bestalg = nullptr;
	mutex_spin_enter(&dmover_backend_list_lock);
	struct dmover_backend *dmb;
	TAILQ_FOREACH(dmb, &dmover_backend_list, dmb_link) {
		const struct dmover_algdesc *alg =
		    dmover_algdesc_lookup(dmb->dmb_algdescs, dmb->dmb_nalgdescs, name);
		if (alg == nullptr)
			continue;
		// Speeds 10, 20, 20 with 0, 3, 1 sessions: the second replaces the first on speed, then
		// the third replaces the second on 1 < 3. Both comparisons are strict, so a full tie keeps
		// the earlier one.
		if (best == nullptr || dmb->dmb_speed > best->dmb_speed ||
		    (dmb->dmb_speed == best->dmb_speed &&
		    dmb->dmb_nsessions < best->dmb_nsessions)) {
			best = dmb;
			bestalg = alg;
		}
	}
	if (best == nullptr) {
		mutex_spin_exit(&dmover_backend_list_lock);
		return ESRCH;
	}
	dses->dses_assignment.das_backend = best;
	dses->dses_assignment.das_algdesc = bestalg;
	dses->dses_ninputs = bestalg->dad_ninputs;
	// Linking and counting happen under the lock that covered the search, so the next search
	// compares current session counts.
	LIST_INSERT_HEAD(&best->dmb_sessions, dses, dses_link);
	best->dmb_nsessions++;
	mutex_spin_exit(&dmover_backend_list_lock);
	return 0;
}

// Undoes dmover_backend_alloc. The back end pointer is read before the assignment is cleared, as
// its count still has to drop.
void
dmover_backend_release(struct dmover_session *dses)
{
	mutex_spin_enter(&dmover_backend_list_lock);
	struct dmover_backend *dmb = dses->dses_assignment.das_backend;
	dses->dses_assignment.das_backend = nullptr;
	dses->dses_assignment.das_algdesc = nullptr;
	LIST_REMOVE(dses, dses_link);
	dmb->dmb_nsessions--;
	mutex_spin_exit(&dmover_backend_list_lock);
}

// Sessions.

int
dmover_session_create(const char *name, struct dmover_session **dsesp)
{
	// Never sleeps: a short pool gives ENOMEM. On any failure *dsesp is left as it was.
	if (!dmover_initialized)
		return ENXIO;
	struct dmover_session *dses =
	    (struct dmover_session *)pool_get(&dmover_session_pool, PR_NOWAIT);
	if (dses == nullptr)
		return ENOMEM;
	memset(dses, 0, sizeof(*dses));
	TAILQ_INIT(&dses->dses_pendreqs);
	dses->dses_npendreqs = 0;
	const int error = dmover_backend_alloc(dses, name);
	if (error != 0) {
		pool_put(&dmover_session_pool, dses);
		return error;
	}
	*dsesp = dses;
	return 0;
}

void
dmover_session_destroy(struct dmover_session *dses)
{
	// Pending requests point into this session through dreq_session and dreq_assignment.
	if (dses->dses_npendreqs != 0)
		panic("dmover_session_destroy");
	// The back end's list runs through the session itself, so it is unlinked before its memory
	// returns to the pool.
	dmover_backend_release(dses);
	pool_put(&dmover_session_pool, dses);
}

// Requests.

struct dmover_request *
dmover_request_alloc(struct dmover_session *dses, union dmover_buffer *inbuf)
{
	if (!dmover_initialized)
		return nullptr;
	struct dmover_request *dreq =
	    (struct dmover_request *)pool_cache_get(dmover_request_cache, PR_NOWAIT);
	if (dreq == nullptr)
		return nullptr;
	memset(dreq, 0, sizeof(*dreq));
	dreq->dreq_session = dses;
	// With no inputs dreq_inbuf stays null, even if the caller passed an array. Otherwise a null
	// inbuf means one is allocated here, and the flag tells dmover_request_free to release it; a
	// caller's array remains the caller's.
	if (dses->dses_ninputs != 0) {
		if (inbuf == nullptr) {
			inbuf = (union dmover_buffer *)kmem_alloc(
			    sizeof(*inbuf) * (size_t)dses->dses_ninputs, KM_NOSLEEP);
			if (inbuf == nullptr) {
				pool_cache_put(dmover_request_cache, dreq);
				return nullptr;
			}
			dreq->dreq_flags |= DMOVER_REQ_INBUF_OURS;
		}
		dreq->dreq_inbuf = inbuf;
	}
	return dreq;
}

void
dmover_request_free(struct dmover_request *dreq)
{
	if (dreq->dreq_flags & DMOVER_REQ_INBUF_OURS)
		kmem_free(dreq->dreq_inbuf,
		    sizeof(*dreq->dreq_inbuf) * (size_t)dreq->dreq_session->dses_ninputs);
	pool_cache_put(dmover_request_cache, dreq);
}

// Returns once the request is handed over, or with DMOVER_REQ_WAIT only after it is done.
void
dmover_process(struct dmover_request *dreq)
{
	struct dmover_session *dses = dreq->dreq_session;
	// dmover_done looks at the callback first, so a waiter that also had a callback would never be
	// woken.
	KASSERT(dreq->dreq_callback == nullptr || !(dreq->dreq_flags & DMOVER_REQ_WAIT));
	// Clears status bits left by an earlier use. Dropping DMOVER_REQ_INBUF_OURS too would leak the
	// input array at free time.
	dreq->dreq_flags &= DMOVER_REQ_WAIT | DMOVER_REQ_INBUF_OURS;
	// Taken before the back end sees the request: a request with a
	// callback may be freed by its client as soon as it is done.
	const bool wait = (dreq->dreq_flags & DMOVER_REQ_WAIT) != 0;

	int s = splbio();
	TAILQ_INSERT_TAIL(&dses->dses_pendreqs, dreq, dreq_sesq);
	dses->dses_npendreqs++;
	dreq->dreq_assignment = &dses->dses_assignment;
	struct dmover_backend *dmb = dses->dses_assignment.das_backend;
	// The call below passes only the back end, so the request must already be on its queue.
	TAILQ_INSERT_TAIL(&dmb->dmb_pendreqs, dreq, dreq_dmbq);
	dmb->dmb_npendreqs++;
	splx(s);

	(*dmb->dmb_process)(dmb);

	if (wait) {
		s = splbio();
		// Testing at splbio keeps a completion from slipping in between the test and the sleep. A
		// request already done does not sleep at all.
		while (!(dreq->dreq_flags & DMOVER_REQ_DONE))
			(void)tsleep(dreq, 16, "dmover", 0);
		splx(s);
	}
}

// Called by the back end, which must have taken the request off its own queue: dreq_dmbq is reused
// for the completed queue.
void
dmover_done(struct dmover_request *dreq)
{
	struct dmover_session *dses = dreq->dreq_session;
	int s = splbio();
	TAILQ_REMOVE(&dses->dses_pendreqs, dreq, dreq_sesq);
	dses->dses_npendreqs--;
	dreq->dreq_assignment = nullptr;
	dreq->dreq_flags = (dreq->dreq_flags | DMOVER_REQ_DONE) & ~DMOVER_REQ_RUNNING;
	if (dreq->dreq_callback != nullptr) {
		mutex_spin_enter(&dmover_completed_q_lock);
		TAILQ_INSERT_TAIL(&dmover_completed_q, dreq, dreq_dmbq);
		mutex_spin_exit(&dmover_completed_q_lock);
		softint_schedule(dmover_completed_si);
	} else if (dreq->dreq_flags & DMOVER_REQ_WAIT)
		wakeup(dreq);
	splx(s);
}

void
dmover_complete(void *)
{
	for (;;) {
		mutex_spin_enter(&dmover_completed_q_lock);
		struct dmover_request *dreq = TAILQ_FIRST(&dmover_completed_q);
		if (dreq == nullptr) {
			mutex_spin_exit(&dmover_completed_q_lock);
			return;
		}
		// Unlinked and unlocked before the callback runs, because the callback may free the
		// request.
		TAILQ_REMOVE(&dmover_completed_q, dreq, dreq_dmbq);
		mutex_spin_exit(&dmover_completed_q_lock);
		(*dreq->dreq_callback)(dreq);
	}
}

// The data mover's framework with back ends of the test's own: binding by
// speed, load and order; waited requests; resubmission; the order of
// callbacks.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "dev/dmover/dmovervar.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/kern/thread/thread_env.h"

namespace {

// The last member is the number of input buffers. It reaches a session as dses_ninputs, so copy
// gives 1, while the 0 of zero makes dmover_request_alloc leave dreq_inbuf null.
const struct dmover_algdesc copy_only[] = {{dmover_funcname_copy, nullptr, 1}};
const struct dmover_algdesc zero_and_copy[] = {
	{dmover_funcname_zero, nullptr, 0},
	{dmover_funcname_copy, nullptr, 1},
};

// A back end that keeps what it is given until the test finishes it.
void
held_process(struct dmover_backend *)
{
}

// One that finishes each request inside its process function, before
// dmover_process could sleep.
void
early_process(struct dmover_backend *dmb)
{
	// Each request is unlinked and the count lowered before dmover_done, so the queue and
	// dmb_npendreqs agree whenever the framework looks. A waiting submitter therefore finds
	// DMOVER_REQ_DONE already set; if it slept without checking the flag, nobody would be left to
	// wake it.
	while (struct dmover_request *dreq = TAILQ_FIRST(&dmb->dmb_pendreqs)) {
		TAILQ_REMOVE(&dmb->dmb_pendreqs, dreq, dreq_dmbq);
		dmb->dmb_npendreqs--;
		dreq->dreq_flags |= DMOVER_REQ_RUNNING;
		dmover_done(dreq);
	}
}

// Registration comes last because binding reads the speed and the algorithm table. The framework
// keeps using the structure afterwards, so callers pass objects with static storage; the memset
// clears whatever they held before.
void
backend(struct dmover_backend *dmb, const char *name, u_int speed,
    const struct dmover_algdesc *algs, int nalgs, void (*process)(struct dmover_backend *))
{
	memset(dmb, 0, sizeof(*dmb));
	dmb->dmb_name = name;
	dmb->dmb_speed = speed;
	dmb->dmb_algdescs = algs;
	dmb->dmb_nalgdescs = nalgs;
	dmb->dmb_process = process;
	dmover_backend_register(dmb);
}

// Moves the oldest pending request to the running state with the same bookkeeping as
// early_process. The caller then owes it a dmover_done. An empty queue panics, so a test cannot go
// on with a null request.
struct dmover_request *
take(struct dmover_backend *dmb)
{
	struct dmover_request *dreq = TAILQ_FIRST(&dmb->dmb_pendreqs);
	if (dreq == nullptr)
		panic("nothing pending");
	TAILQ_REMOVE(&dmb->dmb_pendreqs, dreq, dreq_dmbq);
	dmb->dmb_npendreqs--;
	dreq->dreq_flags |= DMOVER_REQ_RUNNING;
	return dreq;
}

} // namespace

KTEST(dmover, sessions_bind_by_speed_then_fewer_sessions_then_registration)
{
	thread_boot();
	struct dmover_session *s;
	// With no back end registered the error is ENXIO. Once some exist but none offers the name, it
	// is ESRCH, as checked below.
	KT_EXPECT_EQ(dmover_session_create("copy", &s), ENXIO);

	static struct dmover_backend slow, fast;
	backend(&slow, "slow", 1, copy_only, 1, held_process);
	// The faster back end is registered second, so its being chosen cannot come from registration
	// order. The second session goes there too, although slow still has none: speed outranks load.
	backend(&fast, "fast", 2, zero_and_copy, 2, held_process);
	struct dmover_session *c1, *c2;
	KT_ASSERT_EQ(dmover_session_create("copy", &c1), 0);
	KT_ASSERT_EQ(dmover_session_create("copy", &c2), 0);
	KT_EXPECT(c1->dses_assignment.das_backend == &fast);
	KT_EXPECT(c2->dses_assignment.das_backend == &fast);
	KT_EXPECT_EQ(c1->dses_ninputs, 1);
	KT_EXPECT_STREQ(c1->dses_assignment.das_algdesc->dad_name, "copy");
	KT_EXPECT_EQ(fast.dmb_nsessions, 2);
	KT_EXPECT_EQ(dmover_session_create("xor9", &s), ESRCH);
	// A longer name that begins like an offered one is not offered.
	KT_EXPECT_EQ(dmover_session_create("copyx", &s), ESRCH);

	// Equal speeds: the one with fewer sessions; equal counts: the first.
	static struct dmover_backend a, b;
	static const struct dmover_algdesc fill_only[] = {{dmover_funcname_fill8, nullptr, 0}};
	backend(&a, "a", 5, fill_only, 1, held_process);
	backend(&b, "b", 5, fill_only, 1, held_process);
	struct dmover_session *f[4];
	// Session counts of a and b before each create are 0/0, 1/0, 1/1 and 2/1, which gives a, b, a,
	// b.
	for (auto &x : f)
		KT_ASSERT_EQ(dmover_session_create("fill8", &x), 0);
	KT_EXPECT(f[0]->dses_assignment.das_backend == &a);
	KT_EXPECT(f[1]->dses_assignment.das_backend == &b);
	KT_EXPECT(f[2]->dses_assignment.das_backend == &a);
	KT_EXPECT(f[3]->dses_assignment.das_backend == &b);
	// This leaves a with 1 session and b with 2, so the next create must pick a.
	dmover_session_destroy(f[0]);
	KT_EXPECT_EQ(a.dmb_nsessions, 1);
	KT_ASSERT_EQ(dmover_session_create("fill8", &f[0]), 0);
	KT_EXPECT(f[0]->dses_assignment.das_backend == &a);
	for (auto &x : f)
		dmover_session_destroy(x);
	KT_EXPECT_EQ(a.dmb_nsessions + b.dmb_nsessions, 0);
	// Allowed only now that b has no sessions; a back end that still has some panics here.
	// Afterwards a is the only one offering fill8.
	dmover_backend_unregister(&b);
	KT_EXPECT_EQ(dmover_session_create("fill8", &f[0]), 0);
	KT_EXPECT(f[0]->dses_assignment.das_backend == &a);
	dmover_session_destroy(f[0]);
}

KTEST(dmover, input_arrays_are_the_framework_s_only_when_not_given)
{
	thread_boot();
	static struct dmover_backend dmb;
	backend(&dmb, "t", 1, zero_and_copy, 2, held_process);
	struct dmover_session *copy, *zero;
	KT_ASSERT_EQ(dmover_session_create("copy", &copy), 0);
	KT_ASSERT_EQ(dmover_session_create("zero", &zero), 0);

	struct dmover_request *r = dmover_request_alloc(copy, nullptr);
	KT_ASSERT(r != nullptr);
	KT_EXPECT(r->dreq_inbuf != nullptr);
	KT_EXPECT(r->dreq_flags & DMOVER_REQ_INBUF_OURS);
	KT_EXPECT(r->dreq_session == copy);
	dmover_request_free(r);

	// The array is on the stack, so dmover_request_free must leave it alone. The absence of
	// DMOVER_REQ_INBUF_OURS in the flags tells it so.
	union dmover_buffer mine[1];
	r = dmover_request_alloc(copy, mine);
	KT_ASSERT(r != nullptr);
	KT_EXPECT(r->dreq_inbuf == mine);
	KT_EXPECT_EQ(r->dreq_flags, 0u);
	dmover_request_free(r);

	r = dmover_request_alloc(zero, nullptr);
	KT_ASSERT(r != nullptr);
	KT_EXPECT(r->dreq_inbuf == nullptr);
	dmover_request_free(r);
	dmover_session_destroy(copy);
	dmover_session_destroy(zero);
}

namespace {

struct dmover_backend late;
// Set before dmover_done, so a submitter that returns from its wait must see it true.
bool late_done_called;

// Runs in its own thread while the test sleeps in dmover_process. The delay also lets the request
// get queued, since take panics on an empty queue.
void
finish_later(void *)
{
	// Give the submitter time to go to sleep first.
	thread_sleep(3);
	struct dmover_request *dreq = take(&late);
	late_done_called = true;
	dmover_done(dreq);
	kthread_exit(0);
}

} // namespace

KTEST(dmover, a_waited_request_returns_after_done_also_when_done_early)
{
	thread_boot();
	static struct dmover_backend early;
	backend(&early, "early", 1, copy_only, 1, early_process);
	backend(&late, "late", 1, zero_and_copy, 2, held_process);
	struct dmover_session *s_early, *s_late;
	KT_ASSERT_EQ(dmover_session_create("copy", &s_early), 0);
	// Both back ends offer copy at speed 1 with no sessions, so the one registered first wins.
	// Only late offers zero, which settles the other session.
	KT_EXPECT(s_early->dses_assignment.das_backend == &early);
	KT_ASSERT_EQ(dmover_session_create("zero", &s_late), 0);

	struct dmover_request *r = dmover_request_alloc(s_early, nullptr);
	r->dreq_flags = DMOVER_REQ_WAIT;
	dmover_process(r);
	// The mask ignores other flags and checks two things at once: done is set, and the running
	// flag set by early_process is gone.
	KT_EXPECT_EQ(r->dreq_flags & (DMOVER_REQ_DONE | DMOVER_REQ_RUNNING), DMOVER_REQ_DONE);
	KT_EXPECT(r->dreq_assignment == nullptr);
	KT_EXPECT_EQ(s_early->dses_npendreqs, 0);
	dmover_request_free(r);

	r = dmover_request_alloc(s_late, nullptr);
	r->dreq_flags = DMOVER_REQ_WAIT;
	struct lwp *l;
	// The thread must exist before dmover_process is called, because that call does not return
	// until the thread has finished the request.
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MUSTJOIN, nullptr, finish_later, nullptr,
	    &l, "late"), 0);
	dmover_process(r);
	KT_EXPECT(late_done_called);
	KT_EXPECT(r->dreq_flags & DMOVER_REQ_DONE);
	KT_EXPECT_EQ(kthread_join(l), 0);
	dmover_request_free(r);
	dmover_session_destroy(s_early);
	dmover_session_destroy(s_late);
}

namespace {

char cb_log[32];

// Appends the cookie and a space, so cb_log records the order of calls. The small buffer fits
// cookies of up to two digits.
void
log_callback(struct dmover_request *dreq)
{
	char one[4];
	snprintf(one, sizeof(one), "%d ", (int)(intptr_t)dreq->dreq_cookie);
	strlcat(cb_log, one, sizeof(cb_log));
}

} // namespace

KTEST(dmover, callbacks_run_in_done_order_and_resubmission_clears_the_flags)
{
	thread_boot();
	static struct dmover_backend dmb;
	backend(&dmb, "t", 1, zero_and_copy, 2, held_process);
	struct dmover_session *s;
	KT_ASSERT_EQ(dmover_session_create("copy", &s), 0);

	struct dmover_request *r[3];
	for (int i = 0; i < 3; i++) {
		r[i] = dmover_request_alloc(s, nullptr);
		r[i]->dreq_callback = log_callback;
		// Cookies are the index plus one, so r[0] logs as 1 and r[2] as 3.
		r[i]->dreq_cookie = (void *)(intptr_t)(i + 1);
		// Without DMOVER_REQ_WAIT this returns at once, and held_process leaves the request
		// pending, so all three pile up.
		dmover_process(r[i]);
	}
	KT_EXPECT_EQ(s->dses_npendreqs, 3);
	KT_EXPECT_EQ(dmb.dmb_npendreqs, 3);
	struct dmover_request *t[3];
	for (auto &x : t)
		x = take(&dmb);
	KT_EXPECT(t[0] == r[0] && t[2] == r[2]);
	// Done out of queue order, the second one failed.
	t[1]->dreq_error = EIO;
	// The error is recorded before dmover_done, which must carry it through to the finished
	// request.
	t[1]->dreq_flags |= DMOVER_REQ_ERROR;
	// Finishing t[2], t[0], t[1] means cookies 3, 1, 2, an order that differs from submission and
	// so shows which one the callbacks follow.
	dmover_done(t[2]);
	dmover_done(t[0]);
	dmover_done(t[1]);
	KT_EXPECT_STREQ(cb_log, "");	// delivered by the soft interrupt
	// Sleeping gives the soft interrupt a chance to run the callbacks.
	thread_sleep(1);
	KT_EXPECT_STREQ(cb_log, "3 1 2 ");
	KT_EXPECT_EQ(r[1]->dreq_flags, DMOVER_REQ_DONE | DMOVER_REQ_ERROR | DMOVER_REQ_INBUF_OURS);
	KT_EXPECT_EQ(r[0]->dreq_flags, DMOVER_REQ_DONE | DMOVER_REQ_INBUF_OURS);
	KT_EXPECT_EQ(s->dses_npendreqs, 0);

	// Submitted again: done and error cleared, the framework's array kept.
	dmover_process(r[1]);
	// No running flag is expected yet, as that is set by the back end when it takes the request,
	// and held_process does not.
	KT_EXPECT_EQ(r[1]->dreq_flags, DMOVER_REQ_INBUF_OURS);
	dmover_done(take(&dmb));
	thread_sleep(1);
	// The callback and cookie survive resubmission, so the same request logs a second 2.
	KT_EXPECT_STREQ(cb_log, "3 1 2 2 ");
	KT_EXPECT_EQ(r[1]->dreq_flags, DMOVER_REQ_DONE | DMOVER_REQ_INBUF_OURS);
	for (auto &x : r)
		dmover_request_free(x);
	dmover_session_destroy(s);
}

KTEST(dmover, DISABLED_destroying_a_session_with_requests_panics)
{
	ktest_console_to_host();
	thread_boot();
	static struct dmover_backend dmb;
	backend(&dmb, "t", 1, zero_and_copy, 2, held_process);
	struct dmover_session *s;
	KT_ASSERT_EQ(dmover_session_create("zero", &s), 0);
	// held_process never finishes this request, so it is still outstanding when the session is
	// destroyed, and that call is expected to panic.
	dmover_process(dmover_request_alloc(s, nullptr));
	dmover_session_destroy(s);
}

KTEST(dmover, DISABLED_unregistering_a_back_end_with_sessions_panics)
{
	ktest_console_to_host();
	thread_boot();
	static struct dmover_backend dmb;
	backend(&dmb, "t", 1, zero_and_copy, 2, held_process);
	struct dmover_session *s;
	KT_ASSERT_EQ(dmover_session_create("zero", &s), 0);
	// The session is still open and bound to this back end, the only one registered here, so the
	// call is expected to panic instead of leaving the session with a back end that is gone.
	dmover_backend_unregister(&dmb);
}

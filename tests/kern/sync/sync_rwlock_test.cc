// Reader/writer locks: the lock word after each step of a hand-over, with
// LWPs acting at even ticks and the test body (highest priority) looking
// at odd ticks, or right after its own step.

#include "sys/types.h"
#include "sys/rwlock.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sync/sync_env.h"

// Replays timed enter and exit steps on one shared lock and compares the raw lock word with the
// value each hand-over must leave. Each actor LWP runs its step list through act, while the test
// body sleeps to the ticks in between with word_at. The body outranks the actors, so after its own
// release it can read the word before a woken LWP runs. One read hold counts 0x10 and the two
// flags together make 3, so 0x13 is one reader with a writer waiting. The lock is reused, so each
// test starts with sync_boot and rw_init and leaves it free.
enum op { ENTER_R, ENTER_W, EXIT };
struct step {
	int tick;
	op what;
};
struct actor {
	const step *steps;
	int n;
};

static krwlock_t rw;

static void
act(void *arg)
{
	const actor *a = (const actor *)arg;

	for (int i = 0; i < a->n; i++) {
		sync_sleep_until(a->steps[i].tick);
		switch (a->steps[i].what) {
		case ENTER_R:
			rw_enter(&rw, RW_READER);
			break;
		case ENTER_W:
			rw_enter(&rw, RW_WRITER);
			break;
		case EXIT:
			rw_exit(&rw);
			break;
		}
	}
}

// Actors run at 100, below the 200 each test here gives its body. The actor and its steps are
// passed by pointer, so they must outlive the LWP.
static struct lwp *
actor_lwp(const char *name, const actor *a)
{
	return sync_lwp_create(name, SCHED_FIFO, 100, act, (void *)a);
}

static uintptr_t
word_at(int tick)
{
	sync_sleep_until(tick);
	return rw.rw_owner;
}

// The expected word of a write-held lock. ORing flags into the address loses nothing only because
// an LWP's low address bits are zero.
static uintptr_t
W(struct lwp *l, uintptr_t bits)
{
	return (uintptr_t)l | RW_WRITE_LOCKED | bits;
}

KTEST(sync_rwlock, waiting_writer_holds_off_new_readers_then_owns_the_lock)
{
	static const step r1s[] = {{2, ENTER_R}, {8, EXIT}};
	static const step ws[] = {{4, ENTER_W}, {10, EXIT}};
	static const step r2s[] = {{6, ENTER_R}, {12, EXIT}};
	static const actor r1 = {r1s, 2}, w = {ws, 2}, r2 = {r2s, 2};

	sync_boot(200);
	rw_init(&rw);
	actor_lwp("r1", &r1);
	struct lwp *wl = actor_lwp("w", &w);
	struct lwp *r2l = actor_lwp("r2", &r2);

	KT_EXPECT_EQ(word_at(3), 0x10);
	KT_EXPECT_EQ(word_at(5), 0x13); // writer waits
	KT_EXPECT_EQ(word_at(7), 0x13); // the new reader waits behind it
	KT_EXPECT_EQ(r2l->l_wchan, &rw);
	// The waiters flag stays for r2, but the write-wanted flag is gone because no second writer
	// waits.
	KT_EXPECT_EQ(word_at(9), W(wl, RW_FLAG_WAITERS)); // handed to the writer
	KT_EXPECT_EQ(word_at(11), 0x10);                  // then to the reader
	KT_EXPECT_EQ(word_at(13), 0);
	sync_wait_all();
}

KTEST(sync_rwlock, writer_release_hands_the_lock_to_all_waiting_readers)
{
	static const step r1s[] = {{4, ENTER_R}, {10, EXIT}};
	static const step r2s[] = {{4, ENTER_R}, {12, EXIT}};
	static const step r3s[] = {{4, ENTER_R}, {14, EXIT}};
	static const step w2s[] = {{6, ENTER_W}, {16, EXIT}};
	static const actor r1 = {r1s, 2}, r2 = {r2s, 2}, r3 = {r3s, 2}, w2 = {w2s, 2};

	sync_boot(200);
	rw_init(&rw);
	rw_enter(&rw, RW_WRITER);
	struct lwp *self = curlwp;
	struct lwp *rl[3] = {actor_lwp("r1", &r1), actor_lwp("r2", &r2), actor_lwp("r3", &r3)};
	struct lwp *w2l = actor_lwp("w2", &w2);

	KT_EXPECT_EQ(word_at(5), W(self, RW_FLAG_WAITERS));
	// A waiting writer adds the write-wanted flag, which waiting readers alone do not set.
	KT_EXPECT_EQ(word_at(7), W(self, RW_FLAG_WAITERS | RW_FLAG_WRITE_WANTED));
	rw_exit(&rw);
	// The readers own the lock before they run.
	KT_EXPECT_EQ(rw.rw_owner, 3 * RW_READ_UNIT | RW_FLAG_WAITERS | RW_FLAG_WRITE_WANTED);
	for (struct lwp *l : rl)
		KT_EXPECT_EQ(l->l_wchan, nullptr);
	KT_EXPECT_EQ(w2l->l_wchan, &rw);
	// r1 left at tick 10, taking 0x33 down to 0x23. The flags stay for as long as w2 waits.
	KT_EXPECT_EQ(word_at(11), 0x23);
	KT_EXPECT_EQ(word_at(13), 0x13);
	KT_EXPECT_EQ(word_at(15), W(w2l, 0)); // the writer waited for the last
	KT_EXPECT_EQ(word_at(17), 0);
	sync_wait_all();
}

KTEST(sync_rwlock, last_reader_release_lets_waiting_writers_race)
{
	static const step w1s[] = {{2, ENTER_W}, {10, EXIT}};
	static const step w2s[] = {{4, ENTER_W}, {12, EXIT}};
	static const actor w1 = {w1s, 2}, w2 = {w2s, 2};

	sync_boot(200);
	rw_init(&rw);
	rw_enter(&rw, RW_READER);
	struct lwp *w1l = actor_lwp("w1", &w1);
	struct lwp *w2l = actor_lwp("w2", &w2);

	KT_EXPECT_EQ(word_at(5), 0x13);
	rw_exit(&rw);
	// The release leaves no owner bits and wakes both writers, so whichever runs first takes the
	// lock.
	KT_EXPECT_EQ(rw.rw_owner, RW_FLAG_WRITE_WANTED); // nobody owns it
	KT_EXPECT_EQ(w1l->l_stat, LSRUN);
	KT_EXPECT_EQ(w2l->l_stat, LSRUN);
	// One wins; the other blocks again.
	KT_EXPECT_EQ(word_at(7), W(w1l, RW_FLAG_WAITERS | RW_FLAG_WRITE_WANTED));
	KT_EXPECT_EQ(w2l->l_wchan, &rw);
	// When w1 leaves at tick 10, w2 has no rival, so it owns the lock with no flags set.
	KT_EXPECT_EQ(word_at(11), W(w2l, 0));
	KT_EXPECT_EQ(word_at(13), 0);
	sync_wait_all();
}

KTEST(sync_rwlock, upgrade_downgrade_and_try)
{
	static const step ws[] = {{2, ENTER_W}, {6, EXIT}};
	static const actor w = {ws, 2};

	sync_boot(200);
	rw_init(&rw);
	struct lwp *self = curlwp;

	rw_enter(&rw, RW_WRITER);
	KT_EXPECT(rw_write_held(&rw));
	KT_EXPECT(!rw_tryenter(&rw, RW_READER));
	rw_downgrade(&rw);
	KT_EXPECT_EQ(rw.rw_owner, RW_READ_UNIT); // exactly one read hold
	KT_EXPECT(rw_read_held(&rw));

	KT_EXPECT(rw_tryenter(&rw, RW_READER)); // a second reader
	// With two read holds the word is 0x20, and an upgrade needs the caller to be the sole reader.
	KT_EXPECT(!rw_tryupgrade(&rw));
	rw_exit(&rw);

	struct lwp *wl = actor_lwp("w", &w);
	KT_EXPECT_EQ(word_at(3), 0x13);
	KT_EXPECT(rw_tryupgrade(&rw)); // the only reader, while a writer waits
	KT_EXPECT_EQ(rw.rw_owner, W(self, RW_FLAG_WAITERS | RW_FLAG_WRITE_WANTED));
	KT_EXPECT(rw_write_held(&rw));
	rw_exit(&rw);
	KT_EXPECT_EQ(rw.rw_owner, RW_FLAG_WRITE_WANTED);
	// Sleeping to tick 5 lets the woken w run and take the lock. It keeps it until tick 6, so the
	// try below must fail.
	KT_EXPECT_EQ(word_at(5), W(wl, 0));
	KT_EXPECT(!rw_tryenter(&rw, RW_WRITER));
	sync_wait_all();
	KT_EXPECT_EQ(rw.rw_owner, 0);
	KT_EXPECT(rw_tryenter(&rw, RW_WRITER));
	rw_exit(&rw);
}

KTEST(sync_rwlock, downgrade_admits_every_waiting_reader)
{
	static const step r1s[] = {{4, ENTER_R}, {10, EXIT}};
	static const step r2s[] = {{4, ENTER_R}, {12, EXIT}};
	static const step r3s[] = {{4, ENTER_R}, {14, EXIT}};
	static const step w2s[] = {{6, ENTER_W}, {18, EXIT}};
	static const actor r1 = {r1s, 2}, r2 = {r2s, 2}, r3 = {r3s, 2}, w2 = {w2s, 2};

	sync_boot(200);
	rw_init(&rw);
	rw_enter(&rw, RW_WRITER);
	struct lwp *rl[3] = {actor_lwp("r1", &r1), actor_lwp("r2", &r2), actor_lwp("r3", &r3)};
	struct lwp *w2l = actor_lwp("w2", &w2);
	sync_sleep_until(7);
	rw_downgrade(&rw);
	// Three woken readers and the caller; the writer still waits.
	KT_EXPECT_EQ(rw.rw_owner, 4 * RW_READ_UNIT | RW_FLAG_WAITERS | RW_FLAG_WRITE_WANTED);
	for (struct lwp *l : rl)
		KT_EXPECT_EQ(l->l_wchan, nullptr);
	KT_EXPECT_EQ(w2l->l_wchan, &rw);
	// The three readers left at ticks 10, 12 and 14, taking 0x43 down to 0x13. The hold that
	// remains is the body's own from the downgrade, so its rw_exit is what lets w2 in.
	KT_EXPECT_EQ(word_at(15), 0x13);
	rw_exit(&rw);
	KT_EXPECT_EQ(word_at(17), W(w2l, 0));
	sync_wait_all();
	KT_EXPECT_EQ(rw.rw_owner, 0);
}

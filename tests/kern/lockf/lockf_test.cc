// Record locks through lf_advlock on a list head of the test's own: the
// range a request names (whence, negative lengths, the end of the file and
// the largest offset), how an owner's records split and merge, what a lock
// of another owner refuses and reports, and the per-user record count.
// An owner's records are read back by asking, byte by byte, what blocks a
// write lock of a third owner there.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kthread.h"
#include "sys/lockf.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

namespace {

struct lockf *head;
struct proc *pa, *pb, *pc;	// owners of record locks
int fileid;			// the owner of whole-file locks

int
lk(void *id, int op, int type, off_t start, off_t len, int flags = F_POSIX,
    int whence = SEEK_SET, off_t size = 0, struct flock *out = nullptr)
{
	struct flock fl;
	memset(&fl, 0, sizeof(fl));
	fl.l_type = (short)type;
	fl.l_whence = (short)whence;
	fl.l_start = start;
	fl.l_len = len;
	fl.l_pid = 12345;
	struct vop_advlock_args a;
	memset(&a, 0, sizeof(a));
	a.a_id = id;
	a.a_op = op;
	a.a_fl = &fl;
	a.a_flags = flags;
	int error = lf_advlock(&a, &head, size);
	if (out != nullptr)
		*out = fl;
	return error;
}

// The records others hold over bytes 0..23 and from 100 on, as
// "start+len type" in offset order, len 0 reaching the end of the file.
void
picture(char *buf, size_t size, struct proc *probe = nullptr)
{
	if (probe == nullptr)
		probe = pc;
	buf[0] = '\0';
	off_t last_start = -1, last_len = -1;
	const off_t probes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
	    18, 19, 20, 21, 22, 23, 100};
	for (off_t at : probes) {
		struct flock fl;
		KT_ASSERT_EQ(lk(probe, F_GETLK, F_WRLCK, at, 1, F_POSIX, SEEK_SET, 0, &fl), 0);
		if (fl.l_type == F_UNLCK)
			continue;
		if (fl.l_start == last_start && fl.l_len == last_len)
			continue;
		last_start = fl.l_start;
		last_len = fl.l_len;
		size_t n = strlen(buf);
		snprintf(buf + n, size - n, "%s%lld+%lld%c", n != 0 ? " " : "", (long long)fl.l_start,
		    (long long)fl.l_len, fl.l_type == F_WRLCK ? 'w' : fl.l_type == F_RDLCK ? 'r' : '?');
	}
}

u_int
count(uid_t uid)
{
	return uid_find(uid)->ui_lockcnt;
}

void
boot()
{
	proc_boot(false);
	lf_init();
	head = nullptr;
	pa = proc_spawn(&proc0, 0, 0);
	pb = proc_spawn(&proc0, 0, 0);
	pc = proc_spawn(&proc0, 0, 0);
}

struct step {
	int op, type;
	off_t start, len;
};

} // namespace

KTEST(lockf, an_owners_records_split_and_merge_where_its_requests_fall)
{
	boot();
	const int W = F_WRLCK, R = F_RDLCK, U = F_UNLCK;
	const int S = F_SETLK;
	static const struct {
		step steps[4];
		const char *want;
		u_int records;
	} cases[] = {
	    {{{S, W, 0, 10}, {F_UNLCK, U, 3, 2}}, "0+3w 5+5w", 2},
	    {{{S, R, 0, 10}, {S, W, 3, 2}}, "0+3r 3+2w 5+5r", 3},
	    {{{S, R, 0, 10}, {S, W, 0, 2}}, "0+2w 2+8r", 2},
	    {{{S, R, 0, 10}, {S, W, 8, 2}}, "0+8r 8+2w", 2},
	    {{{S, R, 0, 10}, {S, R, 3, 2}}, "0+10r", 1},
	    {{{S, W, 0, 5}, {S, W, 3, 5}}, "0+3w 3+5w", 2},
	    {{{S, W, 0, 6}, {S, R, 5, 5}}, "0+5w 5+5r", 2},
	    {{{S, W, 5, 5}, {S, R, 0, 6}}, "0+6r 6+4w", 2},
	    {{{S, W, 2, 2}, {S, R, 0, 10}}, "0+10r", 1},
	    {{{S, W, 5, 5}, {S, R, 0, 10}}, "0+10r", 1},
	    {{{S, W, 5, 5}, {F_UNLCK, U, 0, 10}}, "", 0},
	    {{{S, W, 2, 2}, {S, W, 6, 2}, {S, R, 0, 10}}, "0+10r", 1},
	    {{{S, W, 5, 5}, {S, R, 0, 7}}, "0+7r 7+3w", 2},
	    {{{S, W, 0, 2}, {S, W, 4, 2}, {S, W, 8, 2}, {F_UNLCK, U, 1, 8}}, "0+1w 9+1w", 2},
	    {{{S, W, 0, 0}, {F_UNLCK, U, 5, 0}}, "0+5w", 1},
	    {{{S, W, 5, 0}}, "5+0w", 1},
	    {{{S, R, 5, 0}, {S, W, 0, 8}}, "0+8w 8+0r", 2},
	    {{{S, R, 0, 10}, {S, W, 0, 10}}, "0+10w", 1},
	    {{{S, W, 0, 10}, {S, R, 0, 10}}, "0+10r", 1},
	    {{{S, W, 10, -4}}, "6+4w", 1},
	    {{{S, W, 0, 10}, {F_UNLCK, U, 0, 10}}, "", 0},
	    {{{S, W, 0, 10}, {F_UNLCK, U, 0, 3}}, "3+7w", 1},
	    {{{S, W, 0, 10}, {F_UNLCK, U, 7, 3}}, "0+7w", 1},
	    {{{S, W, 0, 10}, {F_UNLCK, U, 0, 0}}, "", 0},
	    {{{S, W, 4, 4}, {F_UNLCK, U, 0, 5}}, "5+3w", 1},
	    {{{S, W, 4, 4}, {F_UNLCK, U, 7, 5}}, "4+3w", 1},
	    {{{S, W, 4, 2}, {F_UNLCK, U, 7, 5}}, "4+2w", 1},
	    {{{S, W, 4, 2}, {F_UNLCK, U, 0, 4}, {F_UNLCK, U, 6, 4}}, "4+2w", 1},
	    {{{S, W, 0, 4}, {S, W, 8, 4}, {S, R, 2, 8}}, "0+2w 2+8r 10+2w", 3},
	};
	for (const auto &c : cases) {
		for (const step &s : c.steps) {
			if (s.op == 0)
				break;
			KT_ASSERT_EQ(lk(pa, s.op, s.type, s.start, s.len), 0);
		}
		char got[160];
		picture(got, sizeof(got));
		KT_EXPECT_STREQ(got, c.want);
		KT_EXPECT_EQ(count(0), c.records);
		KT_ASSERT_EQ(lk(pa, F_UNLCK, F_UNLCK, 0, 0), 0);
		KT_EXPECT_EQ(head, nullptr);
		KT_EXPECT_EQ(count(0), 0u);
	}
}

KTEST(lockf, another_owners_record_between_stays_in_the_list)
{
	boot();
	KT_ASSERT_EQ(lk(pa, F_SETLK, F_RDLCK, 0, 6), 0);
	KT_ASSERT_EQ(lk(pb, F_SETLK, F_RDLCK, 7, 2), 0);
	KT_ASSERT_EQ(lk(pa, F_SETLK, F_RDLCK, 20, 6), 0);
	KT_ASSERT_EQ(lk(pa, F_SETLK, F_RDLCK, 3, 7), 0);
	char got[160];
	picture(got, sizeof(got), pb);
	KT_EXPECT_STREQ(got, "0+3r 3+7r 20+6r");
	picture(got, sizeof(got), pa);
	KT_EXPECT_STREQ(got, "7+2r");
	KT_EXPECT_EQ(count(0), 4u);
	// The same through an unlock that spans the other owner's record.
	KT_ASSERT_EQ(lk(pa, F_UNLCK, F_UNLCK, 2, 20), 0);
	picture(got, sizeof(got), pb);
	KT_EXPECT_STREQ(got, "0+2r 22+4r");
	picture(got, sizeof(got), pa);
	KT_EXPECT_STREQ(got, "7+2r");
	KT_EXPECT_EQ(count(0), 3u);
	KT_ASSERT_EQ(lk(pa, F_UNLCK, F_UNLCK, 0, 0), 0);
	KT_ASSERT_EQ(lk(pb, F_UNLCK, F_UNLCK, 0, 0), 0);
	KT_EXPECT_EQ(head, nullptr);
	KT_EXPECT_EQ(count(0), 0u);
}

KTEST(lockf, a_request_names_its_range_from_whence_start_and_length)
{
	boot();
	const off_t MAX = INT64_MAX;
	static const struct {
		int whence;
		off_t start, len, size;
		int error;
		off_t got_start, got_len;	// as another owner is told
	} cases[] = {
	    {SEEK_SET, 0, 1, 0, 0, 0, 1},
	    {SEEK_CUR, 7, 3, 0, 0, 7, 3},
	    {SEEK_END, -10, 5, 20, 0, 10, 5},
	    {SEEK_END, -20, 1, 20, 0, 0, 1},
	    {SEEK_END, -21, 1, 20, EINVAL, 0, 0},
	    {SEEK_END, 0, 0, 20, 0, 20, 0},
	    {3, 0, 1, 0, EINVAL, 0, 0},
	    {-1, 0, 1, 0, EINVAL, 0, 0},
	    {SEEK_SET, -1, 1, 0, EINVAL, 0, 0},
	    {SEEK_SET, 5, -5, 0, 0, 0, 5},
	    {SEEK_SET, 5, -6, 0, EINVAL, 0, 0},
	    {SEEK_SET, 5, -1, 0, 0, 4, 1},
	    {SEEK_SET, 0, MAX, 0, 0, 0, MAX},
	    {SEEK_SET, 1, MAX, 0, 0, 1, MAX},
	    {SEEK_SET, 2, MAX, 0, EOVERFLOW, 0, 0},
	    {SEEK_SET, MAX, 1, 0, 0, MAX, 1},
	    {SEEK_SET, MAX, 2, 0, EOVERFLOW, 0, 0},
	    {SEEK_SET, MAX, 0, 0, 0, MAX, 0},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(lk(pa, F_SETLK, F_WRLCK, c.start, c.len, F_POSIX, c.whence, c.size),
		             c.error);
		struct flock fl;
		KT_ASSERT_EQ(lk(pb, F_GETLK, F_RDLCK, 0, 0, F_POSIX, SEEK_SET, 0, &fl), 0);
		if (c.error != 0) {
			KT_EXPECT_EQ(fl.l_type, F_UNLCK);
			KT_EXPECT_EQ(head, nullptr);
			KT_EXPECT_EQ(count(0), 0u);
			continue;
		}
		KT_EXPECT_EQ(fl.l_type, F_WRLCK);
		KT_EXPECT_EQ(fl.l_whence, SEEK_SET);
		KT_EXPECT_EQ(fl.l_start, c.got_start);
		KT_EXPECT_EQ(fl.l_len, c.got_len);
		KT_EXPECT_EQ(fl.l_pid, pa->p_pid);
		KT_EXPECT_EQ(count(0), 1u);
		KT_ASSERT_EQ(lk(pa, F_UNLCK, F_UNLCK, 0, 0), 0);
		KT_EXPECT_EQ(head, nullptr);
	}
	// Neither an unknown operation nor an unlock of an empty list leaves
	// anything behind.
	KT_EXPECT_EQ(lk(pa, F_SETLKW, F_WRLCK, 0, 1), EINVAL);
	KT_EXPECT_EQ(lk(pa, F_UNLCK, F_UNLCK, 0, 1), 0);
	struct flock fl;
	KT_EXPECT_EQ(lk(pa, F_GETLK, F_WRLCK, 0, 1, F_POSIX, SEEK_SET, 0, &fl), 0);
	KT_EXPECT_EQ(fl.l_type, F_UNLCK);
	KT_EXPECT_EQ(head, nullptr);
	KT_EXPECT_EQ(count(0), 0u);
}

KTEST(lockf, another_owners_lock_refuses_what_conflicts_and_is_reported)
{
	boot();
	KT_ASSERT_EQ(lk(pb, F_SETLK, F_RDLCK, 0, 10), 0);
	KT_ASSERT_EQ(lk(pb, F_SETLK, F_WRLCK, 20, 5), 0);
	static const struct {
		int type;
		off_t start, len;
		int error;
	} cases[] = {
	    {F_WRLCK, 5, 1, EAGAIN},  {F_WRLCK, 9, 1, EAGAIN},  {F_WRLCK, 10, 1, 0},
	    {F_RDLCK, 0, 10, 0},      {F_RDLCK, 19, 1, 0},      {F_RDLCK, 19, 2, EAGAIN},
	    {F_RDLCK, 24, 1, EAGAIN}, {F_RDLCK, 25, 0, 0},      {F_WRLCK, 15, 0, EAGAIN},
	    {F_WRLCK, 11, 9, 0},      {F_WRLCK, 10, 10, 0},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(lk(pa, F_SETLK, c.type, c.start, c.len), c.error);
		KT_EXPECT_EQ(count(0), c.error != 0 ? 2u : 3u);
		KT_ASSERT_EQ(lk(pa, F_UNLCK, F_UNLCK, 0, 0), 0);
		KT_EXPECT_EQ(count(0), 2u);
	}
	// What a conflicting request is told: the first record in its way.
	static const struct {
		int type;
		off_t start, len;
		short want_type;
		off_t want_start, want_len;
	} asks[] = {
	    {F_WRLCK, 0, 1, F_RDLCK, 0, 10},  {F_WRLCK, 9, 12, F_RDLCK, 0, 10},
	    {F_RDLCK, 0, 0, F_WRLCK, 20, 5},  {F_WRLCK, 10, 10, F_UNLCK, 0, 0},
	    {F_RDLCK, 24, 1, F_WRLCK, 20, 5}, {F_RDLCK, 25, 0, F_UNLCK, 0, 0},
	};
	for (const auto &a : asks) {
		struct flock fl;
		KT_ASSERT_EQ(lk(pa, F_GETLK, a.type, a.start, a.len, F_POSIX, SEEK_SET, 0, &fl), 0);
		KT_EXPECT_EQ(fl.l_type, a.want_type);
		if (a.want_type == F_UNLCK)
			continue;
		KT_EXPECT_EQ(fl.l_start, a.want_start);
		KT_EXPECT_EQ(fl.l_len, a.want_len);
		KT_EXPECT_EQ(fl.l_pid, pb->p_pid);
	}
	// An owner's own locks never stand in its way.
	struct flock fl;
	KT_ASSERT_EQ(lk(pb, F_GETLK, F_WRLCK, 0, 0, F_POSIX, SEEK_SET, 0, &fl), 0);
	KT_EXPECT_EQ(fl.l_type, F_UNLCK);
	KT_EXPECT_EQ(count(0), 2u);
	// A whole-file lock reports no process.
	KT_ASSERT_EQ(lk(&fileid, F_SETLK, F_WRLCK, 50, 0, F_FLOCK), 0);
	KT_ASSERT_EQ(lk(pa, F_GETLK, F_RDLCK, 60, 1, F_POSIX, SEEK_SET, 0, &fl), 0);
	KT_EXPECT_EQ(fl.l_type, F_WRLCK);
	KT_EXPECT_EQ(fl.l_start, 50);
	KT_EXPECT_EQ(fl.l_len, 0);
	KT_EXPECT_EQ(fl.l_pid, -1);
	KT_EXPECT_EQ(lk(pa, F_SETLK, F_RDLCK, 60, 1), EAGAIN);
	KT_EXPECT_EQ(lk(&fileid, F_UNLCK, F_UNLCK, 0, 0, F_FLOCK), 0);
	KT_EXPECT_EQ(lk(pa, F_SETLK, F_RDLCK, 60, 1), 0);
	KT_EXPECT_EQ(count(0), 3u);
}

KTEST(lockf, a_user_holds_as_many_records_as_the_limit_allows)
{
	boot();
	proc_become(proc_spawn(&proc0, 1000, 1000));
	const int saved = maxlocksperuid;
	maxlocksperuid = 3;
	// A record request takes a spare record too while it runs.
	KT_EXPECT_EQ(lk(pa, F_SETLK, F_WRLCK, 0, 10), 0);
	KT_EXPECT_EQ(count(1000), 1u);
	KT_EXPECT_EQ(lk(pa, F_SETLK, F_WRLCK, 20, 10), 0);
	KT_EXPECT_EQ(count(1000), 2u);
	KT_EXPECT_EQ(lk(pa, F_SETLK, F_WRLCK, 40, 1), ENOMEM);
	KT_EXPECT_EQ(count(1000), 2u);
	// A whole-file request takes no spare.
	KT_EXPECT_EQ(lk(&fileid, F_SETLK, F_WRLCK, 40, 1, F_FLOCK), 0);
	KT_EXPECT_EQ(count(1000), 3u);
	KT_EXPECT_EQ(lk(&fileid, F_SETLK, F_WRLCK, 50, 1, F_FLOCK), ENOMEM);
	KT_EXPECT_EQ(count(1000), 3u);
	// An unlock that splits may go to twice the limit.
	KT_EXPECT_EQ(lk(pa, F_UNLCK, F_UNLCK, 3, 2), 0);
	KT_EXPECT_EQ(count(1000), 4u);
	KT_EXPECT_EQ(lk(pa, F_UNLCK, F_UNLCK, 21, 2), 0);
	KT_EXPECT_EQ(count(1000), 5u);
	KT_EXPECT_EQ(lk(pa, F_UNLCK, F_UNLCK, 7, 1), ENOMEM);
	KT_EXPECT_EQ(count(1000), 5u);
	// One from the start or to the end never is refused.
	KT_EXPECT_EQ(lk(pa, F_UNLCK, F_UNLCK, 0, 1), 0);
	KT_EXPECT_EQ(lk(pa, F_UNLCK, F_UNLCK, 29, 0), 0);
	char got[160];
	picture(got, sizeof(got));
	KT_EXPECT_STREQ(got, "1+2w 5+5w 20+1w 23+6w");
	KT_EXPECT_EQ(count(1000), 5u);
	KT_EXPECT_EQ(lk(pa, F_UNLCK, F_UNLCK, 0, 0), 0);
	KT_EXPECT_EQ(lk(&fileid, F_UNLCK, F_UNLCK, 0, 0, F_FLOCK), 0);
	KT_EXPECT_EQ(count(1000), 0u);
	KT_EXPECT_EQ(head, nullptr);
	// The superuser is not limited.
	proc_become(proc_spawn(&proc0, 0, 0));
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(lk(pa, F_SETLK, F_WRLCK, 2 * i, 1), 0);
	KT_EXPECT_EQ(count(0), 5u);
	maxlocksperuid = saved;
}

namespace {

// Another thread drops an owner's locks once the test body waits.
void
unlocker(void *id)
{
	(void)lk(id, F_UNLCK, F_UNLCK, 0, 0, id == &fileid ? F_FLOCK : F_POSIX);
	kthread_exit(0);
}

struct lwp *
start_unlocker(void *id)
{
	struct lwp *l = nullptr;
	KT_EXPECT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE | KTHREAD_MUSTJOIN, nullptr, unlocker,
	    id, &l, "unlocker"), 0);
	return l;
}

int otherfile;

// Another thread takes a lock for an owner once the test body waits.
struct request {
	void *id;
	int type;
	off_t start, len;
};

void
locker(void *arg)
{
	const struct request *r = (const struct request *)arg;
	KT_EXPECT_EQ(lk(r->id, F_SETLK, r->type, r->start, r->len), 0);
	kthread_exit(0);
}

struct lwp *
start_locker(const struct request *r)
{
	struct lwp *l = nullptr;
	KT_EXPECT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE | KTHREAD_MUSTJOIN, nullptr, locker,
	    (void *)r, &l, "locker"), 0);
	return l;
}

} // namespace

KTEST(lockf, a_write_lock_turned_shared_lets_a_waiting_reader_in)
{
	boot();
	// The write lock, the shared lock its owner takes over it while
	// another owner's read waits on bytes 2..6, and what is left.
	static const struct {
		request downgrade;
		off_t wstart, wlen;
		const char *after;
	} cases[] = {
	    {{nullptr, F_RDLCK, 2, 5}, 2, 5, "2+5r"},	// the same range
	    {{nullptr, F_RDLCK, 0, 10}, 2, 5, "0+10r"},	// one holding it
	    {{nullptr, F_RDLCK, 2, 5}, 0, 10, "0+2w 2+5r 7+3w"},	// one it splits
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(lk(pb, F_SETLK, F_WRLCK, c.wstart, c.wlen), 0);
		request r = c.downgrade;
		r.id = pb;
		struct lwp *l = start_locker(&r);
		KT_EXPECT_EQ(lk(pa, F_SETLK, F_RDLCK, 2, 5, F_POSIX | F_WAIT), 0);
		kthread_join(l);
		char got[160];
		picture(got, sizeof(got));
		KT_EXPECT_STREQ(got, c.after);
		KT_ASSERT_EQ(lk(pa, F_UNLCK, F_UNLCK, 0, 0), 0);
		KT_ASSERT_EQ(lk(pb, F_UNLCK, F_UNLCK, 0, 0), 0);
		KT_EXPECT_EQ(head, nullptr);
	}
}

KTEST(lockf, a_waiting_request_is_granted_when_the_lock_in_its_way_goes)
{
	boot();
	KT_ASSERT_EQ(lk(pb, F_SETLK, F_WRLCK, 0, 10), 0);
	struct lwp *l = start_unlocker(pb);
	KT_EXPECT_EQ(lk(pa, F_SETLK, F_WRLCK, 2, 5, F_POSIX | F_WAIT), 0);
	kthread_join(l);
	char got[160];
	picture(got, sizeof(got));
	KT_EXPECT_STREQ(got, "2+5w");
	KT_EXPECT_EQ(count(0), 1u);
	KT_ASSERT_EQ(lk(pa, F_UNLCK, F_UNLCK, 0, 0), 0);
	// A read lock waits for a write lock only, and a range split by
	// the waiter's own lock later stays right.
	KT_ASSERT_EQ(lk(pb, F_SETLK, F_WRLCK, 4, 2), 0);
	KT_ASSERT_EQ(lk(pa, F_SETLK, F_RDLCK, 0, 4), 0);
	l = start_unlocker(pb);
	KT_EXPECT_EQ(lk(pa, F_SETLK, F_RDLCK, 0, 10, F_POSIX | F_WAIT), 0);
	kthread_join(l);
	picture(got, sizeof(got));
	KT_EXPECT_STREQ(got, "0+10r");
	KT_ASSERT_EQ(lk(pa, F_UNLCK, F_UNLCK, 0, 0), 0);
	// A whole-file upgrade waiting for another file's shared lock gives
	// up its own shared lock while it waits.
	KT_ASSERT_EQ(lk(&fileid, F_SETLK, F_RDLCK, 0, 0, F_FLOCK), 0);
	KT_ASSERT_EQ(lk(&otherfile, F_SETLK, F_RDLCK, 0, 0, F_FLOCK), 0);
	l = start_unlocker(&fileid);
	KT_EXPECT_EQ(lk(&otherfile, F_SETLK, F_WRLCK, 0, 0, F_FLOCK | F_WAIT), 0);
	kthread_join(l);
	struct flock fl;
	KT_ASSERT_EQ(lk(pa, F_GETLK, F_RDLCK, 0, 0, F_POSIX, SEEK_SET, 0, &fl), 0);
	KT_EXPECT_EQ(fl.l_type, F_WRLCK);
	KT_EXPECT_EQ(fl.l_pid, -1);
	KT_EXPECT_EQ(count(0), 1u);
	KT_ASSERT_EQ(lk(&otherfile, F_UNLCK, F_UNLCK, 0, 0, F_FLOCK), 0);
	KT_EXPECT_EQ(head, nullptr);
	KT_EXPECT_EQ(count(0), 0u);
}

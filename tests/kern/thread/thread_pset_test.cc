// Processor sets and the scheduling calls, through their system-call
// entry points with arguments and results in user memory.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/cpu.h"
#include "sys/pset.h"
#include "sys/kauth.h"
#include "sys/syscallargs.h"
#include "arch/arm/include/uaccess.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

// One user read/write page at U_PAGE; U_NONE is unmapped.
constexpr uint32_t U_PAGE = 0x10000, U_NONE = 0x20000;

// Kernel address of the page that pset_boot maps at U_PAGE. The tests treat it as 32-bit words
// shared with the calls under test: word 0 takes a new set's id, 1 and 2 the old set from assign
// and bind, 4 to 6 scheduling parameters, and 8 the affinity bits.
static uint8_t *upage;

// Allocates two pages and rounds up, so one whole aligned page always lies inside the block: a
// block starting 0x400 into a page skips 0xc00 bytes. The unrounded address is not kept, so the
// page stays allocated.
static void *
page_alloc(void)
{
	vaddr_t va = (vaddr_t)kmem_zalloc(2 * PAGE_SIZE, KM_SLEEP);
	return (void *)roundup(va, (vaddr_t)PAGE_SIZE);
}

// Valid only for addresses in the kernel's linear map of RAM, where physical and virtual differ by
// a constant. The hardware table entries below need physical addresses.
static uint32_t
kvtophys(const void *va)
{
	return (uint32_t)((vaddr_t)va - KERNEL_BASE + hw_ram_base());
}

// Starts the process and processor-set layers on top of thread_boot, then builds a small user
// mapping by hand: a second-level table with one page in it, hooked into the current translation
// table. Calls that copy in or out need this before they can reach any user address.
static void
pset_boot(void)
{
	thread_boot();
	kauth_init();
	procinit();
	proc0_init();
	psets_init();
	uint32_t *l2 = (uint32_t *)page_alloc();
	upage = (uint8_t *)page_alloc();
	// 0x10000 >> 12 is slot 16 of 256. The table came zeroed, so U_NONE at slot 32 stays unmapped
	// and gives the tests their EFAULT.
	l2[(U_PAGE >> 12) & 0xff] = kvtophys(upage) | 0xff0 | 0x2;	// user read/write
	const uint32_t l1d = kvtophys(l2) | 0x11;			// coarse, domain 0
	// The low 14 bits of the base register are not part of the table's address. Slot 0 covers the
	// first megabyte, which holds both U_PAGE and U_NONE, so the entry is written at the table's
	// very start.
	const uint32_t ttb = hw_cp15_read(2, 0, 0, 0) & 0xffffc000u;
	hw_phys_write(ttb, &l1d, 4);
	// Drops cached translations, so the new entry is the one that counts.
	hw_cp15_write(8, 0, 7, 0, 0);
}

static int32_t
uword(int i)
{
	int32_t v;
	memcpy(&v, upage + 4 * i, 4);
	return v;
}

// User address of the word that uword(i) reads through the kernel's mapping: word 6 is 0x10018
// here and upage + 24 there.
static uint32_t
uaddr(int i)
{
	return U_PAGE + 4 * i;
}

// *psid is filled from word 0 even on failure, so it means something only when 0 is returned.
static int
pset_create(psetid_t *psid)
{
	struct sys_pset_create_args a = {uaddr(0)};
	register_t rv;
	int error = sys_pset_create(curlwp, &a, &rv);
	*psid = uword(0);
	return error;
}

static int
pset_destroy(psetid_t psid)
{
	struct sys_pset_destroy_args a = {psid};
	register_t rv;
	return sys_pset_destroy(curlwp, &a, &rv);
}

static int
pset_assign(psetid_t psid, uint32_t cpu, psetid_t *old)
{
	struct sys_pset_assign_args a = {psid, cpu, uaddr(1)};
	register_t rv;
	// A pattern that is no valid set id, so an answer left by an earlier call cannot pass for this
	// one's.
	memset(upage + 4, 0x55, 4);
	int error = sys_pset_assign(curlwp, &a, &rv);
	*old = uword(1);
	return error;
}

static int
pset_bind(int idtype, int id1, int id2, psetid_t psid, psetid_t *old)
{
	struct sys__pset_bind_args a = {idtype, id1, id2, psid, uaddr(2)};
	register_t rv;
	memset(upage + 8, 0x55, 4);
	int error = sys__pset_bind(curlwp, &a, &rv);
	*old = uword(2);
	return error;
}

// A user process, pid 7, with two LWPs that never run.
static struct proc uproc;
static struct lwp ulwp[2];
static struct proc filler[6];	// pids 1 to 6, never active

// The LWPs below count as asleep but sit on no sleep queue, so a priority change has only to store
// the value, with nothing to reorder.
static void
test_changepri(struct lwp *l, pri_t pri)
{
	l->l_priority = pri;
}

static const syncobj_t test_sobj = {0, nullptr, test_changepri, nullptr, nullptr};

static void
uproc_init(void)
{
	// Takes pids 1 to 6 first, so that the next allocation gives the 7 that the tests name.
	for (auto &f : filler) {
		f.p_pid = -1;
		(void)proc_alloc_pid(&f);
	}
	uproc.p_pid = -1;
	KT_ASSERT_EQ(proc_alloc_pid(&uproc), 7);
	uproc.p_stat = SACTIVE;
	LIST_INIT(&uproc.p_lwps);
	// Counts down because each LWP goes in at the head: the list ends up as LWP 1, then LWP 2.
	for (int i = 1; i >= 0; i--) {
		struct lwp *l = &ulwp[i];
		l->l_proc = &uproc;
		l->l_lid = i + 1;
		l->l_stat = LSSLEEP;
		l->l_class = SCHED_OTHER;
		l->l_priority = 30;
		l->l_cpu = curcpu();
		// Locking an LWP takes the mutex l_mutex points to, so even one that never runs needs a
		// real lock here.
		l->l_mutex = curcpu()->ci_schedstate.spc_lwplock;
		l->l_syncobj = &test_sobj;
		LIST_INSERT_HEAD(&uproc.p_lwps, l, l_sibling);
		uproc.p_nlwps++;
	}
	// The process joins the global list last, once its LWPs are complete, and under the lock that
	// guards that list.
	mutex_enter(proc_lock);
	LIST_INSERT_HEAD(&allproc, &uproc, p_list);
	mutex_exit(proc_lock);
}

KTEST(thread_pset, thirty_two_sets_then_enomem_and_the_lowest_free_id_is_reused)
{
	pset_boot();
	KT_EXPECT_EQ(psets_max, 32);
	psetid_t id;
	for (int i = 1; i <= 32; i++) {
		KT_ASSERT_EQ(pset_create(&id), 0);
		KT_EXPECT_EQ(id, i);
	}
	upage[0] = 0;
	KT_EXPECT_EQ(pset_create(&id), ENOMEM);
	KT_EXPECT_EQ(pset_destroy(5), 0);
	KT_EXPECT_EQ(psets_count, 31);
	// The table was full, so 5 is the only free id.
	KT_EXPECT_EQ(pset_create(&id), 0);
	KT_EXPECT_EQ(id, 5);
	const psetid_t bad[] = {PSID_NONE, PSID_QUERY, 33, -7};
	for (psetid_t b : bad)
		KT_EXPECT_EQ(pset_destroy(b), EINVAL);
	KT_EXPECT_EQ(pset_destroy(PSID_SELF), EINVAL);	// lwp0 is in the default set
	KT_EXPECT_EQ(psets_count, 32);
}

KTEST(thread_pset, a_create_that_cannot_copy_out_leaves_no_set)
{
	pset_boot();
	struct sys_pset_create_args a = {U_NONE};
	register_t rv;
	KT_EXPECT_EQ(sys_pset_create(curlwp, &a, &rv), EFAULT);
	// A failed copy-out has to undo the creation: the count is back at 0 and the next create gets
	// id 1.
	KT_EXPECT_EQ(psets_count, 0);
	psetid_t id;
	KT_EXPECT_EQ(pset_create(&id), 0);
	KT_EXPECT_EQ(id, 1);
}

KTEST(thread_pset, the_only_cpu_cannot_leave_the_default_set_but_can_be_queried)
{
	pset_boot();
	psetid_t id, old;
	KT_ASSERT_EQ(pset_create(&id), 0);
	// Giving CPU 0 away would leave the default set without a CPU.
	KT_EXPECT_EQ(pset_assign(id, 0, &old), EBUSY);
	KT_EXPECT_EQ(curcpu()->ci_data.cpu_psid, PSID_NONE);
	KT_EXPECT_EQ(pset_assign(PSID_QUERY, 0, &old), 0);
	KT_EXPECT_EQ(old, PSID_NONE);
	KT_EXPECT_EQ(pset_assign(PSID_NONE, 0, &old), 0);	// where it already is
	KT_EXPECT_EQ(old, PSID_NONE);
	KT_EXPECT_EQ(pset_assign(id, 1, &old), EINVAL);	// no such CPU
	KT_EXPECT_EQ(pset_assign(9, 0, &old), EINVAL);	// no such set
	KT_EXPECT_EQ(curcpu()->ci_data.cpu_psid, PSID_NONE);
}

KTEST(thread_pset, list_and_psets_max_follow_the_table)
{
	pset_boot();
	psetid_t id;
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(pset_create(&id), 0);
	KT_ASSERT_EQ(pset_destroy(2), 0);
	char buf[64];
	// The size includes the terminator: 11 characters and 1. Destroyed set 2 does not appear, and
	// the short buffer below still gets 12 back, the size the whole list needs.
	KT_EXPECT_EQ(psets_list(buf, sizeof(buf)), (size_t)12);
	KT_EXPECT_STREQ(buf, "0:1,1:2,3:2");
	KT_EXPECT_EQ(psets_list(buf, 4), (size_t)12);	// cut to the caller's length
	KT_EXPECT_STREQ(buf, "0:1");

	// Two sets exist, but one has id 3, and a maximum of 2 would cut it off. The highest id in use
	// sets the limit, which is why 3 is accepted below.
	KT_EXPECT_EQ(psets_setmax(2), EBUSY);
	KT_EXPECT_EQ(psets_max, 32);
	KT_EXPECT_EQ(psets_setmax(0), EINVAL);
	KT_EXPECT_EQ(psets_setmax(64), 0);
	KT_EXPECT_EQ(psets_max, 64);
	KT_EXPECT_EQ(psets_setmax(3), 0);
	KT_EXPECT_EQ(psets_list(buf, sizeof(buf)), (size_t)12);
	KT_EXPECT_STREQ(buf, "0:1,1:2,3:2");
	KT_ASSERT_EQ(pset_create(&id), 0);
	KT_EXPECT_EQ(id, 2);
	// Ids 1 to 3 are all taken and the maximum is now 3.
	KT_EXPECT_EQ(pset_create(&id), ENOMEM);
}

KTEST(thread_pset, bind_records_the_set_and_destroy_returns_lwps_to_the_default)
{
	pset_boot();
	uproc_init();
	psetid_t id, old;
	KT_ASSERT_EQ(pset_create(&id), 0);
	KT_EXPECT_EQ(pset_bind(P_PID, 7, -1, id, &old), 0);
	KT_EXPECT_EQ(old, PSID_NONE);
	KT_EXPECT_EQ(ulwp[0].l_psid, id);
	KT_EXPECT_EQ(ulwp[1].l_psid, id);
	KT_EXPECT_EQ(psets[id - 1]->ps_flags, 0u);	// not left busy
	// With P_LWPID the first id is the LWP and the second its process, so this asks about LWP 2 of
	// pid 7 and changes nothing.
	KT_EXPECT_EQ(pset_bind(P_LWPID, 2, 7, PSID_QUERY, &old), 0);
	KT_EXPECT_EQ(old, id);
	KT_EXPECT_EQ(pset_bind(P_LWPID, 2, 7, PSID_NONE, &old), 0);
	KT_EXPECT_EQ(ulwp[1].l_psid, PSID_NONE);
	KT_EXPECT_EQ(ulwp[0].l_psid, id);

	const struct {
		int idtype, id1, id2;
		psetid_t psid;
		int error;
	} bad[] = {
		{P_PID, -1, -1, id, EPERM},	// the caller is a system process
		{P_PID, 99, -1, id, ESRCH},
		{P_LWPID, 5, 7, id, ESRCH},
		{3, 7, -1, id, EINVAL},
		{P_PID, 7, -1, 4, EINVAL},	// no such set
	};
	for (const auto &tc : bad)
		KT_EXPECT_EQ(pset_bind(tc.idtype, tc.id1, tc.id2, tc.psid, &old), tc.error);
	// Process id 0 is process 0, a system process, even when a user
	// process asks.
	curlwp->l_proc = &uproc;
	KT_EXPECT_EQ(pset_bind(P_PID, 0, -1, id, &old), EPERM);
	curlwp->l_proc = &proc0;
	KT_EXPECT_EQ(ulwp[0].l_psid, id);

	KT_EXPECT_EQ(pset_destroy(id), 0);
	KT_EXPECT_EQ(ulwp[0].l_psid, PSID_NONE);
	KT_EXPECT_EQ(psets_count, 0);
}

// Passes pri through word 4. A policy or priority of -1 leaves that part to the kernel, and a lid
// of 0 names every LWP of the process.
static int
setparam(pid_t pid, lwpid_t lid, int policy, int pri)
{
	memcpy(upage + 16, &pri, 4);
	struct sys__sched_setparam_args a = {pid, lid, policy, uaddr(4)};
	register_t rv;
	return sys__sched_setparam(curlwp, &a, &rv);
}

KTEST(thread_sched, setparam_maps_user_priorities_and_class_changes)
{
	pset_boot();
	uproc_init();
	// The steps build on each other, since each starts from what the one before left. User
	// priority 10 in a real-time class is stored as 128 + 10 = 138, and leaving real time takes
	// the base off again, giving 10. A refused step must leave class and priority as they were.
	const struct {
		int policy, pri, error;
		int want_class0;
		pri_t want_pri0;
	} steps[] = {
		{SCHED_FIFO, -1, 0, SCHED_FIFO, PRI_USER_RT},	// into real time: 128
		{-1, 10, 0, SCHED_FIFO, PRI_USER_RT + 10},
		{SCHED_RR, -1, 0, SCHED_RR, PRI_USER_RT + 10},	// between real-time classes
		{SCHED_OTHER, -1, 0, SCHED_OTHER, 10},		// out of real time
		{SCHED_OTHER, 5, EINVAL, SCHED_OTHER, 10},
		{3, -1, EINVAL, SCHED_OTHER, 10},
		{-1, 64, EINVAL, SCHED_OTHER, 10},
		{-2, 1, EINVAL, SCHED_OTHER, 10},
		{-1, -1, 0, SCHED_OTHER, 10},
		{SCHED_RR, 63, 0, SCHED_RR, MAXPRI_USER_RT},
	};
	for (const auto &s : steps) {
		KT_EXPECT_EQ(setparam(7, 1, s.policy, s.pri), s.error);
		KT_EXPECT_EQ(ulwp[0].l_class, s.want_class0);
		KT_EXPECT_EQ(ulwp[0].l_priority, s.want_pri0);
	}
	KT_EXPECT_EQ(ulwp[1].l_class, SCHED_OTHER);	// only LWP 1 was named
	KT_EXPECT_EQ(ulwp[1].l_priority, 30);
	KT_EXPECT_EQ(setparam(7, 0, SCHED_FIFO, 2), 0);	// every LWP
	KT_EXPECT_EQ(ulwp[1].l_priority, PRI_USER_RT + 2);
	KT_EXPECT_EQ(setparam(7, 3, SCHED_FIFO, 2), ESRCH);
	KT_EXPECT_EQ(setparam(99, 0, SCHED_FIFO, 2), ESRCH);
	KT_EXPECT_EQ(setparam(0, 0, SCHED_FIFO, 2), EPERM);	// a system process

	struct sys__sched_getparam_args g = {7, 2, uaddr(5), uaddr(6)};
	register_t rv;
	KT_EXPECT_EQ(sys__sched_getparam(curlwp, &g, &rv), 0);
	KT_EXPECT_EQ(uword(5), SCHED_FIFO);
	// Reported in user terms: the stored PRI_USER_RT + 2 comes back as 2.
	KT_EXPECT_EQ(uword(6), 2);
	g = {7, 9, uaddr(5), uaddr(6)};
	KT_EXPECT_EQ(sys__sched_getparam(curlwp, &g, &rv), ESRCH);
	g = {7, 1, 0, U_NONE};
	KT_EXPECT_EQ(sys__sched_getparam(curlwp, &g, &rv), EFAULT);
	struct sys__sched_setparam_args s = {7, 1, SCHED_FIFO, U_NONE};
	KT_EXPECT_EQ(sys__sched_setparam(curlwp, &s, &rv), EFAULT);
	KT_EXPECT_EQ(sys_sched_yield(curlwp, nullptr, &rv), 0);
}

// Word 8 carries the bitmap both ways. A get should overwrite the bits passed in, so 0xffff going
// in and 1 coming out shows that the kernel wrote the answer.
static int
affinity(bool set, pid_t pid, lwpid_t lid, uint32_t size, uint32_t bits)
{
	memcpy(upage + 32, &bits, 4);
	register_t rv;
	if (set) {
		struct sys__sched_setaffinity_args a = {pid, lid, size, uaddr(8)};
		return sys__sched_setaffinity(curlwp, &a, &rv);
	}
	struct sys__sched_getaffinity_args a = {pid, lid, size, uaddr(8)};
	return sys__sched_getaffinity(curlwp, &a, &rv);
}

KTEST(thread_sched, affinity_is_set_shared_read_back_and_cleared)
{
	pset_boot();
	uproc_init();
	KT_EXPECT_EQ(affinity(true, 7, 0, 4, 0x1), 0);
	KT_ASSERT(ulwp[0].l_affinity != nullptr);
	KT_EXPECT(ulwp[0].l_affinity == ulwp[1].l_affinity);	// one set, shared
	KT_EXPECT(kcpuset_isset(ulwp[0].l_affinity, 0));
	KT_EXPECT_EQ(affinity(false, 7, 2, 4, 0xffff), 0);
	KT_EXPECT_EQ(uword(8), 1);

	// A CPU bound by affinity stays in the default set.
	psetid_t old;
	KT_EXPECT_EQ(pset_assign(PSID_NONE, 0, &old), EPERM);

	const struct {
		pid_t pid;
		lwpid_t lid;
		uint32_t size, bits;
		int error;
	} bad[] = {
		{7, 0, 4, 0x2, EPERM},		// no online CPU named
		{7, 0, 64, 0x1, EINVAL},	// larger than a CPU set
		{99, 0, 4, 0x1, ESRCH},
		{7, 5, 4, 0x1, ESRCH},
		{0, 0, 4, 0x1, EPERM},		// a system process
	};
	for (const auto &tc : bad)
		KT_EXPECT_EQ(affinity(true, tc.pid, tc.lid, tc.size, tc.bits), tc.error);
	KT_EXPECT_EQ(affinity(false, 7, 9, 4, 0), ESRCH);

	// Only LWP 1 lets go of the shared set. LWP 2 still uses it, so the set must outlive this
	// release.
	KT_EXPECT_EQ(affinity(true, 7, 1, 4, 0), 0);	// an empty set clears it
	KT_EXPECT(ulwp[0].l_affinity == nullptr);
	KT_EXPECT(ulwp[1].l_affinity != nullptr);
	KT_EXPECT_EQ(affinity(false, 7, 1, 4, 0xffff), 0);
	KT_EXPECT_EQ(uword(8), 0);
	KT_EXPECT_EQ(affinity(true, 7, 0, 4, 0), 0);
	KT_EXPECT(ulwp[1].l_affinity == nullptr);
}

// CPU attachment, on- and offline state, the CPU control device, and CPU
// sets. The system has one CPU, so taking it offline is always refused.

#include "sys/types.h"
#include "sys/namei.h"
#include "sys/time.h"
#include "sys/pool.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/kthread.h"
#include "sys/percpu.h"
#include "sys/callout.h"
#include "sys/xcall.h"
#include "sys/kauth.h"
#include "sys/device.h"
#include "sys/select.h"

// Serialises the control device's commands; cpu_setstate asserts that its caller holds it.
kmutex_t cpu_lock;
// Number of CPUs attached, and therefore also the index that the next one receives.
u_int ncpu;
u_int ncpuonline;
u_int maxcpus = MAXCPUS;
// Null until the first CPU attaches, then maxcpus entries, with null for those not attached.
struct cpu_info **cpu_infos;
kcpuset_t *kcpuset_attached;
kcpuset_t *kcpuset_running;

static TAILQ_HEAD(, cpu_info_link) cpu_queue = TAILQ_HEAD_INITIALIZER(cpu_queue);
struct cpu_info_link {
	TAILQ_ENTRY(cpu_info_link) cl_link;
	struct cpu_info	*cl_ci;
};

void	softint_init(struct cpu_info *);

// --- CPU sets.

struct kcpuset_impl {
	// The header sits in front of the bits. Callers hold a pointer to kc_field, not to the record,
	// and KC_IMPL steps back to the header. kc_next chains records whose freeing is put off.
	u_int		 kc_refcnt;
	struct kcpuset_impl *kc_next;
	uint32_t	 kc_field[];
};

// Sizes for MAXCPUS until kcpuset_sysinit narrows them to maxcpus. They count whole 32-bit words:
// 33 CPUs take 2 words, or 8 bytes.
static u_int kc_nfields = (MAXCPUS + 31) / 32;
static size_t kc_bitsize = ((MAXCPUS + 31) / 32) * sizeof(uint32_t);
static bool kc_initialised;

// Sets made before kcpuset_sysinit: bits here, the caller's variable
// remembered so that the real record can be put in it later.
static struct {
	kcpuset_t	**kce_retp;
	uint32_t	 kce_bits[(MAXCPUS + 31) / 32];
} kc_noted_early[KC_SAVE_NITEMS];
static u_int kc_last_idx;

static inline uint32_t *
KC_BITS(kcpuset_t *s)
{
	return (uint32_t *)s;
}

static inline const uint32_t *
KC_BITS(const kcpuset_t *s)
{
	return (const uint32_t *)s;
}

static inline struct kcpuset_impl *
KC_IMPL(kcpuset_t *s)
{
	// Valid only for sets from kcpuset_rec_alloc; the early sets in kc_noted_early have no header
	// in front of their bits.
	return (struct kcpuset_impl *)((uint8_t *)s - offsetof(struct kcpuset_impl, kc_field));
}

static inline kcpuset_t *
KC_SET(struct kcpuset_impl *kc)
{
	return (kcpuset_t *)kc->kc_field;
}

static inline size_t
kc_recsize(void)
{
	return offsetof(struct kcpuset_impl, kc_field) + kc_bitsize;
}

static struct kcpuset_impl *
kcpuset_rec_alloc(void)
{
	// The bits are left uninitialised; the caller must clear or copy over them.
	struct kcpuset_impl *kc = (struct kcpuset_impl *)kmem_alloc(kc_recsize(), KM_SLEEP);
	kc->kc_refcnt = 1;
	kc->kc_next = nullptr;
	return kc;
}

void
kcpuset_sysinit(void)
{
	kc_nfields = (maxcpus + 31) / 32;
	kc_bitsize = kc_nfields * sizeof(uint32_t);

	struct kcpuset_impl *recs[KC_SAVE_NITEMS];
	// Allocation may sleep, so the records are all made before splhigh blocks interrupts for the
	// switch.
	for (u_int i = 0; i < kc_last_idx; i++)
		recs[i] = kcpuset_rec_alloc();

	int s = splhigh();
	for (u_int i = 0; i < kc_last_idx; i++) {
		memcpy(recs[i]->kc_field, kc_noted_early[i].kce_bits, kc_bitsize);
		*kc_noted_early[i].kce_retp = KC_SET(recs[i]);
		kc_noted_early[i].kce_retp = nullptr;
	}
	kc_last_idx = 0;
	kc_initialised = true;
	splx(s);
}
INIT_STEP(kcpuset_sysinit);

void
kcpuset_create(kcpuset_t **retp, bool zero)
{
	if (__predict_false(!kc_initialised)) {
		int s = splhigh();
		if (kc_last_idx >= KC_SAVE_NITEMS)
			panic("kcpuset(9): all early-use entries exhausted; increase KC_SAVE_NITEMS\n");
		u_int i = kc_last_idx++;
		// The variable must outlive early start-up, since kcpuset_sysinit writes to it later; a
		// global suits, a local of a function that returns does not.
		kc_noted_early[i].kce_retp = retp;
		// Early sets are cleared whatever the zero argument says.
		memset(kc_noted_early[i].kce_bits, 0, sizeof(kc_noted_early[i].kce_bits));
		*retp = (kcpuset_t *)kc_noted_early[i].kce_bits;
		splx(s);
		return;
	}
	struct kcpuset_impl *kc = kcpuset_rec_alloc();
	if (zero)
		memset(kc->kc_field, 0, kc_bitsize);
	*retp = KC_SET(kc);
}

void
kcpuset_destroy(kcpuset_t *s)
{
	KASSERT(kc_initialised);

	struct kcpuset_impl *kc = KC_IMPL(s);
	// Frees a whole chain built by kcpuset_unuse as well as a single set. The reference counts are
	// not examined, so nobody may still be using any of them.
	while (kc != nullptr) {
		struct kcpuset_impl *next = kc->kc_next;
		kmem_free(kc, kc_recsize());
		kc = next;
	}
}

void
kcpuset_use(kcpuset_t *s)
{
	atomic_inc_uint(&KC_IMPL(s)->kc_refcnt);
}

void
kcpuset_unuse(kcpuset_t *s, kcpuset_t **lst)
{
	struct kcpuset_impl *kc = KC_IMPL(s);

	// Only the caller that drops the last reference goes on. With a list, the set is pushed on its
	// front for a later kcpuset_destroy, which lets a caller holding a lock put off the freeing.
	// The list variable must start as null.
	if (atomic_add_int_nv(&kc->kc_refcnt, -1) != 0)
		return;
	if (lst == nullptr) {
		kcpuset_destroy(s);
		return;
	}
	kc->kc_next = *lst != nullptr ? KC_IMPL(*lst) : nullptr;
	*lst = s;
}

int
kcpuset_copyin(const void *uset, kcpuset_t *s, size_t len)
{
	// A shorter length is accepted and leaves the remaining bytes of the set as they were, so
	// clear the set first if they matter.
	if (len > kc_bitsize)
		return EINVAL;
	return copyin(uset, KC_BITS(s), len);
}

int
kcpuset_copyout(kcpuset_t *s, void *uset, size_t len)
{
	if (len > kc_bitsize)
		return EINVAL;
	return copyout(KC_BITS(s), uset, len);
}

void
kcpuset_copybits(const kcpuset_t *s, uint32_t *dst, size_t len)
{
	// Copies the smaller of the two sizes; any part of dst beyond the set's own size is not
	// written.
	memcpy(dst, KC_BITS(s), len < kc_bitsize ? len : kc_bitsize);
}

void
kcpuset_zero(kcpuset_t *s)
{
	memset(KC_BITS(s), 0, kc_bitsize);
}

void
kcpuset_fill(kcpuset_t *s)
{
	// Sets every bit of the last word too, including those past maxcpus: with maxcpus 1,
	// kcpuset_countset then gives 32.
	memset(KC_BITS(s), 0xff, kc_bitsize);
}

void
kcpuset_copy(kcpuset_t *d, const kcpuset_t *s)
{
	memcpy(KC_BITS(d), KC_BITS(s), kc_bitsize);
}

void
kcpuset_set(kcpuset_t *s, u_int i)
{
	KASSERT(i / 32 < kc_nfields);
	// CPU 37 is bit 5 of word 1, mask 0x20.
	KC_BITS(s)[i / 32] |= 1u << (i % 32);
}

void
kcpuset_clear(kcpuset_t *s, u_int i)
{
	KASSERT(i / 32 < kc_nfields);
	KC_BITS(s)[i / 32] &= ~(1u << (i % 32));
}

bool
kcpuset_isset(const kcpuset_t *s, u_int i)
{
	// An index out of range simply is not a member, whereas setting or clearing one trips the
	// assertion.
	if (i / 32 >= kc_nfields)
		return false;
	return (KC_BITS(s)[i / 32] & (1u << (i % 32))) != 0;
}

bool
kcpuset_isotherset(const kcpuset_t *s, u_int i)
{
	for (u_int j = 0; j < kc_nfields; j++) {
		// Works on a copy of the word with i's own bit masked out, so the set itself is unchanged
		// and only other members count.
		uint32_t bits = KC_BITS(s)[j];
		if (j == i / 32)
			bits &= ~(1u << (i % 32));
		if (bits != 0)
			return true;
	}
	return false;
}

bool
kcpuset_iszero(const kcpuset_t *s)
{
	for (u_int j = 0; j < kc_nfields; j++) {
		if (KC_BITS(s)[j] != 0)
			return false;
	}
	return true;
}

bool
kcpuset_match(const kcpuset_t *a, const kcpuset_t *b)
{
	return memcmp(KC_BITS(a), KC_BITS(b), kc_bitsize) == 0;
}

void
kcpuset_merge(kcpuset_t *d, const kcpuset_t *s)
{
	for (u_int j = 0; j < kc_nfields; j++)
		KC_BITS(d)[j] |= KC_BITS(s)[j];
}

void
kcpuset_intersect(kcpuset_t *d, const kcpuset_t *s)
{
	for (u_int j = 0; j < kc_nfields; j++)
		KC_BITS(d)[j] &= KC_BITS(s)[j];
}

int
kcpuset_countset(const kcpuset_t *s)
{
	int n = 0;

	for (u_int j = 0; j < kc_nfields; j++)
		n += __builtin_popcount(KC_BITS(s)[j]);
	return n;
}

void
kcpuset_atomic_set(kcpuset_t *s, u_int i)
{
	// Atomic, so concurrent updates to other bits of the same word are not lost. The index is not
	// checked here; the caller keeps it in range.
	atomic_or_32(&KC_BITS(s)[i / 32], 1u << (i % 32));
}

void
kcpuset_atomic_clear(kcpuset_t *s, u_int i)
{
	atomic_and_32(&KC_BITS(s)[i / 32], ~(1u << (i % 32)));
}

// --- CPU records.

void
mi_cpu_init(void)
{
	mutex_init(&cpu_lock, MUTEX_DEFAULT, IPL_NONE);
	// Both variables are globals, so this works whether it runs before or after kcpuset_sysinit.
	kcpuset_create(&kcpuset_attached, true);
	kcpuset_create(&kcpuset_running, true);
	kcpuset_set(kcpuset_running, 0);
}
INIT_STEP(mi_cpu_init);

int
mi_cpu_attach(struct cpu_info *ci)
{
	// The index is the count so far, which is raised only at the end, once the steps that can fail
	// have succeeded. The first CPU gets index 0 and the name "cpu0".
	ci->ci_data.cpu_index = ncpu;
	kcpuset_set(kcpuset_attached, cpu_index(ci));
	struct cpu_info_link *cl = (struct cpu_info_link *)kmem_zalloc(sizeof(*cl), KM_SLEEP);
	cl->cl_ci = ci;
	TAILQ_INSERT_TAIL(&cpu_queue, cl, cl_link);
	snprintf(ci->ci_data.cpu_name, sizeof(ci->ci_data.cpu_name), "cpu%d", cpu_index(ci));

	if (cpu_infos == nullptr)
		cpu_infos = (struct cpu_info **)kmem_zalloc(sizeof(cpu_infos[0]) * maxcpus, KM_SLEEP);
	cpu_infos[cpu_index(ci)] = ci;

	sched_cpuattach(ci);
	int error = create_idle_lwp(ci);
	if (error != 0)
		return error;

	// The CPU running this code is executing the current LWP; any other begins in its idle LWP,
	// which create_idle_lwp must have made by now.
	ci->ci_data.cpu_onproc = ci == curcpu() ? curlwp : ci->ci_data.cpu_idlelwp;

	percpu_init_cpu(ci);
	softint_init(ci);
	callout_init_cpu(ci);
	error = xc_init_cpu(ci);
	if (error != 0)
		return error;
	pool_cache_cpu_init(ci);
	selsysinit(ci);
	cache_cpu_init(ci);

	ncpu++;
	ncpuonline++;
	return 0;
}

struct cpu_info *
cpu_lookup(u_int idx)
{
	// Before the table exists only index 0 has an answer, the CPU running the call.
	if (cpu_infos == nullptr)
		return idx == 0 ? curcpu() : nullptr;
	return idx < maxcpus ? cpu_infos[idx] : nullptr;
}

static void
cpu_xc_online(void *a1, void *)
{
	struct cpu_info *ci = (struct cpu_info *)a1;
	int s = splsched();
	ci->ci_schedstate.spc_flags &= ~SPCF_OFFLINE;
	splx(s);
}

// Every LWP on the CPU would have to move; with no other CPU online in
// the set there is nowhere to go, so the offlining is abandoned.
static void
cpu_xc_offline(void *a1, void *)
{
	struct cpu_info *ci = (struct cpu_info *)a1;
	int s = splsched();
	// Marked offline before the search for another CPU. If none is found the mark is taken back,
	// and that is how cpu_setstate learns that the request failed, since a cross-call returns no
	// result.
	ci->ci_schedstate.spc_flags |= SPCF_OFFLINE;
	splx(s);

	struct cpu_info *target = nullptr;
	for (u_int i = 0; i < ncpu; i++) {
		struct cpu_info *t = cpu_lookup(i);
		if (t != ci && t != nullptr && (t->ci_schedstate.spc_flags & SPCF_OFFLINE) == 0) {
			target = t;
			break;
		}
	}
	if (target == nullptr) {
		s = splsched();
		ci->ci_schedstate.spc_flags &= ~SPCF_OFFLINE;
		splx(s);
	}
}

// Asking for the state the CPU already has succeeds at once and leaves the time of last change
// alone.
int
cpu_setstate(struct cpu_info *ci, bool online)
{
	KASSERT(mutex_owned(&cpu_lock));

	struct schedstate_percpu *spc = &ci->ci_schedstate;
	void (*func)(void *, void *);

	if (online) {
		if ((spc->spc_flags & SPCF_OFFLINE) == 0)
			return 0;
		func = cpu_xc_online;
		ncpuonline++;
	} else {
		if ((spc->spc_flags & SPCF_OFFLINE) != 0)
			return 0;
		// Counts the online CPUs in the same processor set, this one included. A count of 1 means
		// it is the last, so the request ends in EBUSY without a cross-call.
		u_int nonline = 0;
		for (u_int i = 0; i < ncpu; i++) {
			struct cpu_info *t = cpu_lookup(i);
			if (t != nullptr && (t->ci_schedstate.spc_flags & SPCF_OFFLINE) == 0 &&
			    t->ci_data.cpu_psid == ci->ci_data.cpu_psid)
				nonline++;
		}
		if (nonline == 1)
			return EBUSY;
		func = cpu_xc_offline;
		ncpuonline--;
	}

	// Waits for the function to finish, so the flag read next is its final answer. ncpuonline was
	// already lowered above and is raised again if the offlining was abandoned.
	xc_wait(xc_unicast(0, func, ci, nullptr, ci));
	if (!online && (spc->spc_flags & SPCF_OFFLINE) == 0) {
		ncpuonline++;
		return EBUSY;
	}
	ci->ci_data.cpu_lastmod = time_second;
	return 0;
}

int
cpu_setintr(struct cpu_info *, bool)
{
	return EOPNOTSUPP;
}

u_int
cpu_intr_count(struct cpu_info *)
{
	return 0;
}

bool
cpu_softintr_p(void)
{
	return (curlwp->l_pflag & LP_INTR) != 0;
}

// --- The control device.

void
cpuctlattach(int)
{
}

int
cpuctl_ioctl(dev_t, u_long cmd, void *data, int, struct lwp *l)
{
	struct cpustate *cs = (struct cpustate *)data;
	struct cpu_info *ci;
	int error = 0;

	// Held until the single exit below, so the cases must leave with break, not return.
	mutex_enter(&cpu_lock);
	switch (cmd) {
	case CPUCTL_IOC_GETCOUNT:
		*(int *)data = (int)ncpu;
		break;
	case CPUCTL_IOC_SETSTATE:
		// Only changing the state needs authorisation; the other commands just read.
		error = kauth_authorize_system(l != nullptr ? l->l_cred : NOCRED, KAUTH_SYSTEM_CPU,
		    KAUTH_REQ_SYSTEM_CPU_SETSTATE, cs, nullptr, nullptr);
		if (error != 0)
			break;
		// The range test comes first because before the table exists cpu_lookup does not compare
		// the index with maxcpus.
		if (cs->cs_id >= maxcpus || (ci = cpu_lookup(cs->cs_id)) == nullptr) {
			error = ESRCH;
			break;
		}
		error = cpu_setstate(ci, cs->cs_online != 0);
		break;
	case CPUCTL_IOC_MAPID:
		if (*(int *)data != 0 || (ci = cpu_lookup(0)) == nullptr) {
			error = ESRCH;
			break;
		}
		*(int *)data = (int)cpu_index(ci);
		break;
	case CPUCTL_IOC_GETSTATE: {
		// Saved because the clearing that follows wipes the request along with the rest of the
		// record, leaving no stale bytes in the reply.
		uint32_t id = cs->cs_id;
		memset(cs, 0, sizeof(*cs));
		cs->cs_id = id;
		if (id >= maxcpus || (ci = cpu_lookup(id)) == nullptr) {
			error = ESRCH;
			break;
		}
		int flags = ci->ci_schedstate.spc_flags;
		cs->cs_online = (flags & SPCF_OFFLINE) == 0;
		cs->cs_intr = (flags & SPCF_NO_INTR) == 0;
		// The time is returned in two 32-bit halves: 0x100000005 gives 5 here and 1 in
		// cs_lastmodhi.
		cs->cs_lastmod = (int32_t)ci->ci_data.cpu_lastmod;
		cs->cs_lastmodhi = (int32_t)(ci->ci_data.cpu_lastmod >> 32);
		// cpu_intr_count returns 0, so the count reported is 1.
		cs->cs_intrcnt = cpu_intr_count(ci) + 1;
		cs->cs_hwid = ci->ci_cpuid;
		break;
	}
	default:
		error = ENOTTY;
		break;
	}
	mutex_exit(&cpu_lock);
	return error;
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(cpuctl);

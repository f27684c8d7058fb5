// Soft interrupts: deferred interrupt work run by one LWP per level and
// CPU, above every thread and below every hardware interrupt. A handler
// is named by the offset of its record in the per-CPU area, so one cookie
// serves every CPU.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/evcnt.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/kthread.h"
#include "sys/xcall.h"
#include "sys/pserialize.h"
#include "uvm/uvm_pmap.h"

int	kpause(const char *, bool, int, kmutex_t *);
void	cpu_need_resched(struct cpu_info *, int);

struct softint_level;

struct softint_handler {
	struct softint_handler *sh_next;	// level queue link
	void		(*sh_func)(void *);
	void		*sh_arg;
	struct softint_level *sh_isr;
	u_int		 sh_flags;
};

struct softint_level {
	struct softint_handler *si_first;	// pending handlers, in order
	struct softint_handler **si_last;
	struct lwp	*si_lwp;
	struct cpu_info	*si_cpu;
	u_int		 si_mask;	// its bit in cpu_softints
	struct evcnt	 si_evcnt;
	struct evcnt	 si_evcnt_block;
	volatile int	 si_active;	// triggered or running
	char		 si_name[8];
	char		 si_name_block[8 + 6];
};

struct softint_area {
	struct cpu_info	*sc_cpu;
	struct softint_level sc_int[SOFTINT_COUNT];
	struct softint_handler sc_hand[];	// record 0 is never used
};

// The table's capacity is that of the board's layout: 20-byte records
// after 472 bytes of area header.
u_int softint_bytes = 8192;
static u_int softint_max;
static struct cpu_info *softint_first_ci;
static kmutex_t softint_lock;	// establishment; taken by no lock's holder
void *softint_netisrs[35];

static const struct {
	const char	*name;
	pri_t		 pri;
} softint_levels[SOFTINT_COUNT] = {
	[SOFTINT_BIO] = {"bio", PRI_SOFTBIO},
	[SOFTINT_CLOCK] = {"clk", PRI_SOFTCLOCK},
	[SOFTINT_SERIAL] = {"ser", PRI_SOFTSERIAL},
	[SOFTINT_NET] = {"net", PRI_SOFTNET},
};

// The order in which pending levels run.
static constexpr u_int softint_order[SOFTINT_COUNT] = {
	SOFTINT_SERIAL, SOFTINT_NET, SOFTINT_BIO, SOFTINT_CLOCK,
};

static inline size_t
softint_area_size(void)
{
	return sizeof(struct softint_area) + softint_max * sizeof(struct softint_handler);
}

static inline struct softint_area *
softint_area_of(struct cpu_info *ci)
{
	return (struct softint_area *)ci->ci_data.cpu_softcpu;
}

static inline struct softint_handler *
softint_cookie_handler(struct softint_area *sc, void *cookie)
{
	return (struct softint_handler *)((uint8_t *)sc + (uintptr_t)cookie);
}

static void softint_thread(void *);

// A port with fast soft interrupts provides these: a scheduled handler
// then runs on its level's LWP at once when the level drops, the
// interrupted LWP pinned underneath (softint_dispatch). Without them each
// level's LWP is a thread the scheduler runs.
void	softint_init_md(struct lwp *, u_int, uintptr_t *) __attribute__((weak));
void	softint_trigger(uintptr_t) __attribute__((weak));

static void
softint_thread_init_md(struct lwp *l, u_int level, uintptr_t *machdep)
{
	struct cpu_info *ci = l->l_cpu;

	*machdep = level < 32 ? 1u << level : 0;
	lwp_lock(l);
	lwp_unlock_to(l, ci->ci_schedstate.spc_mutex);
	lwp_lock(l);
	l->l_stat = LSRUN;
	sched_enqueue(l, false);
	lwp_unlock(l);
}

static void
softint_init_isr(struct softint_area *sc, const char *desc, pri_t pri, u_int level)
{
	struct softint_level *si = &sc->sc_int[level];
	struct cpu_info *ci = sc->sc_cpu;
	struct lwp *l;

	si->si_first = nullptr;
	si->si_last = &si->si_first;
	si->si_cpu = ci;
	int error = kthread_create(pri, KTHREAD_MPSAFE | KTHREAD_INTR | KTHREAD_NOSTART,
	    ci, softint_thread, si, &l, "soft%s/%u", desc, cpu_index(ci));
	if (error != 0)
		panic("softint_init_isr: error %d", error);
	snprintf(si->si_name, sizeof(si->si_name), "%s/%u", desc, cpu_index(ci));
	evcnt_attach_dynamic(&si->si_evcnt, EVCNT_TYPE_MISC, nullptr, "softint", si->si_name);
	snprintf(si->si_name_block, sizeof(si->si_name_block), "%s block/%u", desc, cpu_index(ci));
	evcnt_attach_dynamic(&si->si_evcnt_block, EVCNT_TYPE_MISC, nullptr, "softint",
	    si->si_name_block);
	si->si_lwp = l;
	l->l_private = si;
	uintptr_t mask;
	if (softint_init_md != nullptr) {
		softint_init_md(l, level, &mask);
		si->si_active = 0;
	} else {
		si->si_active = 1;
		softint_thread_init_md(l, level, &mask);
	}
	si->si_mask = (u_int)mask;
}

void
softint_init(struct cpu_info *ci)
{
	if (softint_first_ci == nullptr) {
		softint_first_ci = ci;
		mutex_init(&softint_lock, MUTEX_DEFAULT, IPL_NONE);
		softint_bytes = (softint_bytes + 4095) & ~4095u;
		softint_max = (softint_bytes - 472) / 20;
	}

	struct softint_area *sc = (struct softint_area *)kmem_zalloc(softint_area_size(), KM_NOSLEEP);
	if (sc == nullptr)
		panic("softint_init_cpu: cannot allocate memory");
	ci->ci_data.cpu_softcpu = sc;
	ci->ci_data.cpu_softints = 0;
	sc->sc_cpu = ci;

	softint_init_isr(sc, "net", PRI_SOFTNET, SOFTINT_NET);
	softint_init_isr(sc, "bio", PRI_SOFTBIO, SOFTINT_BIO);
	softint_init_isr(sc, "clk", PRI_SOFTCLOCK, SOFTINT_CLOCK);
	softint_init_isr(sc, "ser", PRI_SOFTSERIAL, SOFTINT_SERIAL);

	if (ci == softint_first_ci) {
		const struct netisr *const *ni;
		__link_set_foreach(ni, netisrs) {
			const int isr = (*ni)->ni_isr;
			if (isr < 0 || isr >= (int)__arraycount(softint_netisrs) ||
			    softint_netisrs[isr] != nullptr)
				panic("softint_init: network handler %d", isr);
			softint_netisrs[isr] = softint_establish(SOFTINT_NET | SOFTINT_NOLOCK,
			    (*ni)->ni_fn, nullptr);
		}
		return;
	}

	struct softint_area *first = softint_area_of(softint_first_ci);
	mutex_enter(&softint_lock);
	for (u_int i = 1; i < softint_max; i++) {
		struct softint_handler *sh = &sc->sc_hand[i];
		*sh = first->sc_hand[i];
		sh->sh_next = nullptr;
		sh->sh_flags &= ~SOFTINT_IMPMASK;
		if (sh->sh_func != nullptr)
			sh->sh_isr = &sc->sc_int[sh->sh_flags & SOFTINT_LEVELMASK];
	}
	mutex_exit(&softint_lock);
}

void *
softint_establish(u_int flags, void (*func)(void *), void *arg)
{
	KASSERT((flags & SOFTINT_IMPMASK) == 0);
	KASSERT((flags & SOFTINT_LEVELMASK) < SOFTINT_COUNT);

	struct softint_area *sc = softint_area_of(curcpu());

	mutex_enter(&softint_lock);
	u_int idx;
	for (idx = 1; idx < softint_max; idx++) {
		if (sc->sc_hand[idx].sh_func == nullptr)
			break;
	}
	if (idx >= softint_max) {
		mutex_exit(&softint_lock);
		printf("WARNING: softint_establish: table full, increase softint_bytes\n");
		return nullptr;
	}
	// Every CPU's copy of the record, so the cookie works everywhere.
	for (u_int c = 0; c < MAXCPUS; c++) {
		struct cpu_info *ci = cpu_lookup(c);
		if (ci == nullptr || ci->ci_data.cpu_softcpu == nullptr)
			continue;
		struct softint_area *a = softint_area_of(ci);
		struct softint_handler *sh = &a->sc_hand[idx];
		sh->sh_isr = &a->sc_int[flags & SOFTINT_LEVELMASK];
		sh->sh_arg = arg;
		sh->sh_flags = flags;
		sh->sh_func = func;
	}
	mutex_exit(&softint_lock);
	return (void *)((uint8_t *)&sc->sc_hand[idx] - (uint8_t *)sc);
}

static void
softint_nop(void *, void *)
{
}

void
softint_disestablish(void *cookie)
{
	// No CPU may still be inside a dispatch that saw the record.
	xc_wait(xc_broadcast(0, softint_nop, nullptr, nullptr));

	for (u_int c = 0; c < MAXCPUS; c++) {
		struct cpu_info *ci = cpu_lookup(c);
		if (ci == nullptr || ci->ci_data.cpu_softcpu == nullptr)
			continue;
		struct softint_handler *sh = softint_cookie_handler(softint_area_of(ci), cookie);
		while ((sh->sh_flags & SOFTINT_ACTIVE) != 0)
			(void)kpause("softdis", false, 1, nullptr);
	}

	mutex_enter(&softint_lock);
	for (u_int c = 0; c < MAXCPUS; c++) {
		struct cpu_info *ci = cpu_lookup(c);
		if (ci == nullptr || ci->ci_data.cpu_softcpu == nullptr)
			continue;
		softint_cookie_handler(softint_area_of(ci), cookie)->sh_func = nullptr;
	}
	mutex_exit(&softint_lock);
}

static void
softint_thread_trigger(uintptr_t mask)
{
	struct cpu_info *ci = curcpu();

	ci->ci_data.cpu_softints = ci->ci_data.cpu_softints | (u_int)mask;
	if (ci->ci_curlwp == ci->ci_data.cpu_idlelwp)
		cpu_need_resched(ci, 0);
	else
		ci->ci_astpending = 1;
}

void
softint_schedule(void *cookie)
{
	struct softint_area *sc = softint_area_of(curcpu());
	struct softint_handler *sh = softint_cookie_handler(sc, cookie);

	if ((sh->sh_flags & SOFTINT_PENDING) != 0)
		return;
	int s = splhigh();
	if ((sh->sh_flags & SOFTINT_PENDING) == 0) {
		struct softint_level *si = sh->sh_isr;
		sh->sh_flags |= SOFTINT_PENDING;
		sh->sh_next = nullptr;
		*si->si_last = sh;
		si->si_last = &sh->sh_next;
		if (si->si_active == 0) {
			si->si_active = 1;
			if (softint_trigger != nullptr)
				softint_trigger(si->si_mask);
			else
				softint_thread_trigger(si->si_mask);
		}
	}
	splx(s);
}

void
schednetisr(int isr)
{
	KASSERT(isr >= 0 && isr < (int)__arraycount(softint_netisrs));
	// A kernel without the protocol has no handler: its queue just fills.
	if (softint_netisrs[isr] == nullptr)
		return;
	softint_schedule(softint_netisrs[isr]);
}

// Entered and left at splhigh; handlers run at the LWP's own level s.
static void
softint_execute(struct softint_level *si, struct lwp *, int s)
{
	struct softint_handler *sh;

	while ((sh = si->si_first) != nullptr) {
		si->si_first = sh->sh_next;
		if (si->si_first == nullptr)
			si->si_last = &si->si_first;
		KASSERT((sh->sh_flags & SOFTINT_PENDING) != 0);
		KASSERT((sh->sh_flags & SOFTINT_ACTIVE) == 0);
		// Scheduled again while it runs, it runs again.
		sh->sh_flags ^= SOFTINT_PENDING | SOFTINT_ACTIVE;
		splx(s);
		(*sh->sh_func)(sh->sh_arg);
		// A handler must not come back holding a spin mutex.
		KASSERTMSG(curcpu()->ci_mtx_count == 0, "%s: ci_mtx_count (%d) != 0, sh_func %p\n",
		    "softint_execute", curcpu()->ci_mtx_count, (void *)sh->sh_func);
		(void)splhigh();
		KASSERT((sh->sh_flags & SOFTINT_ACTIVE) != 0);
		sh->sh_flags &= ~SOFTINT_ACTIVE;
	}
	si->si_cpu->ci_data.cpu_nsoft++;
	si->si_evcnt.ev_count++;
	si->si_active = 0;
}

// The body of one run of a level's LWP on top of the pinned LWP, at
// splhigh. Returns when no handler blocked; otherwise the pinned LWP went
// on long ago and this one leaves for good.
void
softint_dispatch(struct lwp *pinned, int s)
{
	struct lwp *l = curlwp;
	struct softint_level *si = (struct softint_level *)l->l_private;

	KASSERT((pinned->l_pflag & LP_RUNNING) != 0);
	l->l_switchto = pinned;
	l->l_stat = LSONPROC;
	l->l_pflag |= LP_RUNNING;
	if (softint_timing) {
		l->l_pflag |= LP_TIMEINTR;
		l->l_stime = sched_clock_ns();
	}
	KASSERT(si->si_lwp == curlwp);
	KASSERT(si->si_cpu == curcpu());
	KASSERT(si->si_lwp->l_wchan == nullptr);
	KASSERT(si->si_active);

	softint_execute(si, l, s);
	KASSERT(si->si_cpu == curcpu());
	KASSERT(si->si_lwp->l_wchan == nullptr);
	if ((l->l_pflag & LP_TIMEINTR) != 0) {
		l->l_rtime += sched_clock_ns() - l->l_stime;
		l->l_pflag &= ~LP_TIMEINTR;
	}

	pserialize_switchpoint();
	l->l_stat = LSIDL;
	if (l->l_switchto != nullptr) {
		l->l_switchto = nullptr;
		l->l_pflag &= ~LP_RUNNING;
		return;
	}
	splx(s);
	pmap_deactivate(l);
	lwp_exit_switchaway(l);
}

static void
softint_thread(void *v)
{
	struct softint_level *si = (struct softint_level *)v;
	struct lwp *l = curlwp;

	for (;;) {
		int s = splhigh();
		l->l_cpu->ci_data.cpu_softints = l->l_cpu->ci_data.cpu_softints & ~si->si_mask;
		softint_execute(si, l, s);
		splx(s);
		lwp_lock(l);
		l->l_stat = LSIDL;
		mi_switch(l);
	}
}

struct lwp *
softint_picklwp(void)
{
	struct cpu_info *ci = curcpu();
	struct softint_area *sc = softint_area_of(ci);
	u_int pending = ci->ci_data.cpu_softints;

	for (u_int level : softint_order) {
		if ((pending & sc->sc_int[level].si_mask) != 0)
			return sc->sc_int[level].si_lwp;
	}
	panic("softint_picklwp");
}

void
softint_overlay(void)
{
	struct cpu_info *ci = curcpu();
	struct softint_area *sc = softint_area_of(ci);
	struct lwp *l = curlwp;

	int s = splhigh();
	pri_t obase = l->l_kpribase;
	int oflag = l->l_pflag;
	l->l_kpribase = PRI_KERNEL_RT;
	l->l_pflag |= LP_BOUND | LP_INTR;
	while (ci->ci_data.cpu_softints != 0) {
		for (u_int level : softint_order) {
			struct softint_level *si = &sc->sc_int[level];
			if ((ci->ci_data.cpu_softints & si->si_mask) == 0)
				continue;
			ci->ci_data.cpu_softints = ci->ci_data.cpu_softints & ~si->si_mask;
			softint_execute(si, l, s);
			break;
		}
	}
	l->l_pflag = oflag;
	l->l_kpribase = obase;
	splx(s);
}

void
softint_block(struct lwp *l)
{
	struct softint_level *si = (struct softint_level *)l->l_private;

	KASSERT((l->l_pflag & LP_INTR) != 0);
	si->si_evcnt_block.ev_count++;
}

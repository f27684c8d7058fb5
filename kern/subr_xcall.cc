// Cross calls: a function run on one CPU or on all of them, in a per-CPU
// thread (low priority) or a clock-level soft interrupt (high priority).
// Calls of one priority are strictly sequential; tickets only grow.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/evcnt.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/kthread.h"
#include "sys/xcall.h"

struct xc_state {
	kmutex_t	 xc_lock;	// the counters and the call in flight
	kcondvar_t	 xc_busy;
	xcfunc_t	 xc_func;
	void		*xc_arg1;
	void		*xc_arg2;
	uint64_t	 xc_headp;	// calls started, one per target
	uint64_t	 xc_donep;	// calls completed
};

static struct xc_state xc_low_pri;
static struct xc_state xc_high_pri;
static uint64_t xc_tailp;	// low-priority calls taken by the threads
static void *xc_sih;
static struct evcnt xc_unicast_ev;
static struct evcnt xc_broadcast_ev;
static bool xc_initialised;

// The per-CPU wake-up of the low-priority thread.
static kcondvar_t xc_cpu_cv[MAXCPUS];

static void xc_thread(void *);

static void
xc_highpri_intr(void *)
{
	struct xc_state *xc = &xc_high_pri;

	(*xc->xc_func)(xc->xc_arg1, xc->xc_arg2);
	mutex_enter(&xc->xc_lock);
	if (++xc->xc_donep == xc->xc_headp)
		cv_broadcast(&xc->xc_busy);
	mutex_exit(&xc->xc_lock);
}

int
xc_init_cpu(struct cpu_info *ci)
{
	if (!xc_initialised) {
		xc_initialised = true;
		memset(&xc_low_pri, 0, sizeof(xc_low_pri));
		memset(&xc_high_pri, 0, sizeof(xc_high_pri));
		mutex_init(&xc_low_pri.xc_lock, MUTEX_DEFAULT, IPL_NONE);
		mutex_init(&xc_high_pri.xc_lock, MUTEX_DEFAULT, IPL_SOFTCLOCK);
		cv_init(&xc_low_pri.xc_busy, "xclocv");
		cv_init(&xc_high_pri.xc_busy, "xchicv");
		xc_tailp = 0;
		xc_sih = softint_establish(SOFTINT_CLOCK | SOFTINT_NOLOCK, xc_highpri_intr, nullptr);
		KASSERT(xc_sih != nullptr);
		evcnt_attach_dynamic(&xc_unicast_ev, EVCNT_TYPE_MISC, nullptr, "crosscall", "unicast");
		evcnt_attach_dynamic(&xc_broadcast_ev, EVCNT_TYPE_MISC, nullptr, "crosscall", "broadcast");
	}
	cv_init(&xc_cpu_cv[cpu_index(ci)], "xcall");
	return kthread_create(MAXPRI_KTHREAD, KTHREAD_MPSAFE, ci, xc_thread, nullptr,
	    nullptr, "xcall/%u", cpu_index(ci));
}

static uint64_t
xc_lowpri(xcfunc_t func, void *a1, void *a2, struct cpu_info *ci)
{
	struct xc_state *xc = &xc_low_pri;

	mutex_enter(&xc->xc_lock);
	while (xc->xc_headp != xc_tailp)
		cv_wait(&xc->xc_busy, &xc->xc_lock);
	xc->xc_func = func;
	xc->xc_arg1 = a1;
	xc->xc_arg2 = a2;
	if (ci != nullptr) {
		xc_unicast_ev.ev_count++;
		xc->xc_headp++;
		ci->ci_data.cpu_xcall_pending = true;
		cv_signal(&xc_cpu_cv[cpu_index(ci)]);
	} else {
		xc_broadcast_ev.ev_count++;
		for (u_int i = 0; i < ncpu; i++) {
			struct cpu_info *t = cpu_lookup(i);
			if (t == nullptr || (t->ci_schedstate.spc_flags & SPCF_CPU_RUNNING) == 0)
				continue;
			xc->xc_headp++;
			t->ci_data.cpu_xcall_pending = true;
			cv_signal(&xc_cpu_cv[i]);
		}
	}
	uint64_t where = xc->xc_headp;
	mutex_exit(&xc->xc_lock);
	return where;
}

static void
xc_thread(void *)
{
	struct xc_state *xc = &xc_low_pri;
	struct cpu_info *ci = curcpu();

	mutex_enter(&xc->xc_lock);
	for (;;) {
		while (!ci->ci_data.cpu_xcall_pending) {
			if (xc->xc_headp == xc_tailp)
				cv_broadcast(&xc->xc_busy);
			cv_wait(&xc_cpu_cv[cpu_index(ci)], &xc->xc_lock);
		}
		ci->ci_data.cpu_xcall_pending = false;
		xcfunc_t func = xc->xc_func;
		void *a1 = xc->xc_arg1, *a2 = xc->xc_arg2;
		xc_tailp++;
		mutex_exit(&xc->xc_lock);
		(*func)(a1, a2);
		mutex_enter(&xc->xc_lock);
		xc->xc_donep++;
		// Wakes xc_wait callers; the next caller is let in above.
		cv_broadcast(&xc->xc_busy);
	}
}

void
xc_ipi_handler(void)
{
	softint_schedule(xc_sih);
}

static uint64_t
xc_highpri(xcfunc_t func, void *a1, void *a2, struct cpu_info *ci)
{
	struct xc_state *xc = &xc_high_pri;

	mutex_enter(&xc->xc_lock);
	while (xc->xc_headp != xc->xc_donep)
		cv_wait(&xc->xc_busy, &xc->xc_lock);
	xc->xc_func = func;
	xc->xc_arg1 = a1;
	xc->xc_arg2 = a2;
	xc->xc_headp += ci != nullptr ? 1 : ncpu;
	uint64_t where = xc->xc_headp;
	mutex_exit(&xc->xc_lock);

	// One CPU: the interrupt it would be sent is taken here.
	xc_ipi_handler();
	return where | XC_PRI_BIT;
}

uint64_t
xc_broadcast(u_int flags, xcfunc_t func, void *a1, void *a2)
{
	KASSERT(!cpu_intr_p() && !cpu_softintr_p());

	if ((flags & XC_HIGHPRI) != 0)
		return xc_highpri(func, a1, a2, nullptr);
	return xc_lowpri(func, a1, a2, nullptr);
}

uint64_t
xc_unicast(u_int flags, xcfunc_t func, void *a1, void *a2, struct cpu_info *ci)
{
	KASSERT(ci != nullptr);
	KASSERT(!cpu_intr_p() && !cpu_softintr_p());

	if ((flags & XC_HIGHPRI) != 0)
		return xc_highpri(func, a1, a2, ci);
	return xc_lowpri(func, a1, a2, ci);
}

void
xc_wait(uint64_t where)
{
	struct xc_state *xc = (where & XC_PRI_BIT) != 0 ? &xc_high_pri : &xc_low_pri;

	where &= ~XC_PRI_BIT;
	// Only grows, so an unlocked look can only be too early.
	if (__atomic_load_n(&xc->xc_donep, __ATOMIC_ACQUIRE) >= where)
		return;
	mutex_enter(&xc->xc_lock);
	while (xc->xc_donep < where)
		cv_wait(&xc->xc_busy, &xc->xc_lock);
	mutex_exit(&xc->xc_lock);
}

// Scheduler activations in motion: a VP's LWP blocking in the kernel, the
// fresh LWP taking the VP over, a blocked LWP waking up, and the upcalls
// written onto user stacks on the way back to user mode.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/sleepq.h"
#include "sys/syncobj.h"
#include "sys/signalvar.h"
#include "sys/timevar.h"
#include "sys/savar.h"
#include "sys/ktrace.h"
#include "compat/sa/sa_impl.h"
#include "machine/cpu.h"
#include "machine/trap.h"

// Tracing, where the image has it.
#pragma weak ktrace_on
#pragma weak ktr_saupcall

extern int sadebug;

// True when either the LWP or its whole process is going away; callers then skip the upcall work.
static bool
sa_exiting(const struct lwp *l)
{
	return (l->l_flag & LW_WEXIT) != 0 || (l->l_proc->p_sflag & PS_SA_EXITING) != 0;
}

static void sa_switchcall(void *);

// l is locked and on its way to sleep.
void
sa_switch(struct lwp *l)
{
	// The caller's lock on l is given up on every path, by mi_switch, lwp_unlock or lwp_unsleep,
	// so l comes back unlocked.
	struct proc *p = l->l_proc;
	struct sadata_vp *vp = (struct sadata_vp *)l->l_savp;

	if ((sadebug & 0x8) != 0)
		printf("sa_switch: lwp %d flags %#x vp lwp %d pflags %#x wmesg %s\n", l->l_lid,
		    l->l_flag, vp && vp->savp_lwp ? vp->savp_lwp->l_lid : -1, vp ? vp->savp_pflags : 0,
		    l->l_wmesg);
	if (vp == nullptr || sa_exiting(l)) {
		(void)mi_switch(l);
		return;
	}
	// The VP mutex comes before an LWP lock, but l arrives locked. If the try fails, l is unlocked
	// and both are taken in order; l may be woken in that gap, hence the state test below.
	if (!mutex_tryenter(&vp->savp_mutex)) {
		lwp_unlock(l);
		mutex_spin_enter(&vp->savp_mutex);
		lwp_lock(l);
	}
	if (l->l_stat == LSONPROC) {
		// Woken while the VP lock was awaited.
		mutex_spin_exit(&vp->savp_mutex);
		lwp_unlock(l);
		return;
	}

	// An LWP idling in a yield hands the VP to nobody. With woken LWPs or a timer pending it must
	// not sleep at all, so it is taken off its sleep queue; otherwise LW_SA_IDLE tells
	// sa_unblock_userret that it may wake it.
	if ((l->l_flag & LW_SA_YIELD) != 0) {
		if (vp->savp_woken_count != 0 || p->p_timerpend != 0) {
			mutex_spin_exit(&vp->savp_mutex);
			lwp_unsleep(l, true);
			return;
		}
		l->l_flag |= LW_SA_IDLE;
		mutex_spin_exit(&vp->savp_mutex);
		(void)mi_switch(l);
		return;
	}

	if (vp->savp_lwp == l) {
		// Set by sa_upcall_userret around sa_makeupcall. A sleep there, for instance on a page
		// fault in copyout, keeps the VP with l instead of starting a second upcall inside the
		// first.
		if ((vp->savp_pflags & SAVP_FLAG_DELIVERING) != 0) {
			mutex_spin_exit(&vp->savp_mutex);
			(void)mi_switch(l);
			return;
		}
		// The upcall is allocated ahead of time because this path may not sleep for memory.
		// sa_makeupcall refills the slot with an upcall it has delivered.
		struct sadata_upcall *sau = vp->savp_sleeper_upcall;
		if (sau == nullptr)
			panic("Oops! Don't have a sleeper!\n");
		struct lwp *l2 = sa_getcachelwp(p, vp);
		if (l2 == nullptr) {
			// No LWP to hand the VP to: block without an upcall; the
			// sleeper stays for the next time.
			mutex_spin_exit(&vp->savp_mutex);
			(void)mi_switch(l);
			return;
		}
		vp->savp_sleeper_upcall = nullptr;
		cpu_setfunc(l2, sa_switchcall, sau);
		sa_upcall0(sau, SA_UPCALL_BLOCKED | SA_UPCALL_LOCKED_EVENT, l, nullptr, 0, nullptr,
		    nullptr);

		if ((l->l_pflag & LP_SA_PAGEFAULT) != 0) {
			// A fault at the address recorded last time is a double fault. Otherwise the address
			// just past l's saved context is looked up, as a one-byte range, among the upcall
			// stacks.
			bool stay = vp->savp_faultaddr == vp->savp_ofaultaddr;
			if (!stay) {
				const uint32_t sp = sau->sau_event.ss_captured.ss_sa.sa_context + SA_UCSIZE;
				struct sadata *sa = p->p_sa;
				struct sastack key;
				key.sast_stack.ss_sp = sp;
				key.sast_stack.ss_size = 1;
				// The tree is read without its mutex: this path may not
				// sleep, and a stack set changing under a fault only
				// costs an upcall.
				stay = sa != nullptr && rb_tree_find_node(&sa->sa_stackstree, &key) != nullptr;
				if (!stay)
					vp->savp_ofaultaddr = vp->savp_faultaddr;
			}
			if (stay) {
				// A double fault or one on an upcall stack: wait for
				// the page without handing the VP on.
				cpu_setfunc(l2, sa_neverrun, nullptr);
				sa_putcachelwp(p, l2);
				mutex_spin_exit(&vp->savp_mutex);
				(void)mi_switch(l);
				mutex_spin_enter(&vp->savp_mutex);
				// The slot may have been refilled during the sleep. sau goes back only into an
				// empty slot and is null by the time of the free; otherwise the spare is freed.
				if (vp->savp_sleeper_upcall == nullptr) {
					vp->savp_sleeper_upcall = sau;
					sau = nullptr;
				}
				// Forgets the address once its page wait is over. After a fault at 0x5000 is
				// recorded, a second one at 0x5000 waits here and resets the record to -1, so a
				// third no longer matches by address.
				if (vp->savp_ofaultaddr == vp->savp_faultaddr)
					vp->savp_ofaultaddr = (vaddr_t)-1;
				mutex_spin_exit(&vp->savp_mutex);
				sadata_upcall_free(sau);
				return;
			}
		}

		// All three are set under the VP mutex before l2 can run: the flag makes l report in
		// sa_unblock_userret, savp_blocker lets sa_switchcall hand the VP back, and savp_lwp makes
		// l2 the owner.
		l->l_flag |= LW_SA_BLOCKING;
		vp->savp_blocker = l;
		vp->savp_lwp = l2;
		l2->l_slpticksum += (u_int)(hardclock_ticks - (int)l2->l_slpticks);
		sched_wakeup(l2);
		l2->l_priority = MAXPRI_USER;
		struct cpu_info *ci = sched_takecpu(l2);
		l2->l_cpu = ci;
		struct schedstate_percpu *spc = &ci->ci_schedstate;
		// l2's lock becomes the run queue's mutex while that mutex is held, so its change to LSRUN
		// and the enqueue are seen as one step.
		mutex_spin_enter(spc->spc_mutex);
		lwp_setlock(l2, spc->spc_mutex);
		sched_setrunnable(l2);
		l2->l_stat = LSRUN;
		l2->l_slptime = 0;
		sched_enqueue(l2, false);
		mutex_spin_exit(spc->spc_mutex);
		mutex_spin_exit(&vp->savp_mutex);
		if ((sadebug & 0x8) != 0)
			printf("sa_switch: lwp %d blocked, lwp %d takes VP %d\n", l->l_lid, l2->l_lid,
			    vp->savp_id);
		(void)mi_switch(l);
		return;
	}
	// Reached when l does not own the VP: it sleeps without an upcall. A VP with no LWP at all is
	// a broken invariant, so it panics with both locks released.
	if (vp->savp_lwp == nullptr) {
		mutex_spin_exit(&vp->savp_mutex);
		lwp_unlock(l);
		panic("sa_vp empty");
	}
	mutex_spin_exit(&vp->savp_mutex);
	(void)mi_switch(l);
}

// The first routine of an LWP taken from the cache for a blocked upcall.
static void
sa_switchcall(void *arg)
{
	struct sadata_upcall *sau = (struct sadata_upcall *)arg;
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	struct sadata_vp *vp = (struct sadata_vp *)l->l_savp;

	if (sa_exiting(l) || sa == nullptr || vp == nullptr) {
		sadata_upcall_free(sau);
		lwp_exit(l);
	}
	lwp_lock(l);
	l->l_flag |= LW_SA;
	lwp_unlock(l);
	// The value returned here is handed back to sa_critpath_exit before this LWP goes to user mode
	// or parks again.
	const int crit = sa_critpath_enter(l);
	// sa_switch has just used up a cached LWP. Refilling now matters because with an empty cache
	// the next block would pass without an upcall.
	if (vp->savp_lwpcache_count == 0)
		(void)sa_newcachelwp(l, vp);

	if (sau != nullptr) {
		// The stack record is copied while sa_mutex is held, so the upcall keeps its own values
		// and needs no pointer into the stack set afterwards.
		mutex_enter(&sa->sa_mutex);
		struct sastack *sast = sa_getstack(sa);
		struct sa_stackrec stack = {};
		if (sast != nullptr)
			stack = sast->sast_stack;
		mutex_exit(&sa->sa_mutex);
		mutex_spin_enter(&vp->savp_mutex);
		if (sast != nullptr) {
			sau->sau_stack = stack;
			// Queue first, flag second, both under the VP mutex: LW_SA_UPCALL then stands for an
			// entry that sa_upcall_userret can find.
			SIMPLEQ_INSERT_TAIL(&vp->savp_upcalls, sau, sau_next);
			lwp_lock(l);
			l->l_flag |= LW_SA_UPCALL;
			lwp_unlock(l);
			mutex_spin_exit(&vp->savp_mutex);
		} else {
			// No stack: the blocker keeps the VP, this LWP goes back.
			if (vp->savp_sleeper_upcall == nullptr) {
				vp->savp_sleeper_upcall = sau;
				sau = nullptr;
			}
			// With savp_lwp back at the blocker and its LW_SA_BLOCKING cleared, sa_unblock_userret
			// returns early for it and no unblocked upcall follows a blocked one that was never
			// sent.
			struct lwp *b = vp->savp_blocker;
			vp->savp_lwp = b;
			if (b != nullptr) {
				lwp_lock(b);
				b->l_flag &= ~LW_SA_BLOCKING;
				lwp_unlock(b);
			}
			sa_putcachelwp(p, l);
			sa_critpath_exit(l, crit);
			(void)mi_switch(l);
			// Only an exit wakes it here.
			sadata_upcall_free(sau);
			lwp_exit(l);
		}
	}
	userret(l);
	sa_critpath_exit(l, crit);
}

// A blocked LWP on its way back to user mode reports itself and waits to
// be reused.
void
sa_unblock_userret(struct lwp *l)
{
	struct sadata_vp *vp = (struct sadata_vp *)l->l_savp;

	if ((l->l_flag & LW_SA_BLOCKING) == 0 || sa_exiting(l) || vp == nullptr)
		return;
	mutex_spin_enter(&vp->savp_mutex);
	struct lwp *w = vp->savp_lwp;
	if (w == l || w == nullptr) {
		// It kept the VP: nothing to report.
		lwp_lock(l);
		l->l_flag &= ~LW_SA_BLOCKING;
		lwp_unlock(l);
		mutex_spin_exit(&vp->savp_mutex);
		return;
	}
	// w's lock can be the VP mutex itself, which is already held; taking it again would deadlock.
	// The flag also records whether w must be unlocked at the end.
	bool locked = w->l_mutex != &vp->savp_mutex;
	if (locked)
		lwp_lock(w);
	switch (w->l_stat) {
	// A running w has to enter the kernel to notice the flag, so its CPU is prodded, unless w is
	// in a yield and thus already there.
	case LSONPROC:
		w->l_flag |= LW_SA_UPCALL;
		if ((w->l_flag & LW_SA_YIELD) == 0)
			cpu_need_resched(w->l_cpu, RESCHED_KERNEL);
		break;
	case LSRUN:
		w->l_flag |= LW_SA_UPCALL;
		if ((w->l_flag & LW_SA_YIELD) == 0)
			w->l_dopreempt = 0;
		break;
	case LSSLEEP:
		// Only an idle sleeper is woken for this. Any other sleeper just gets the flag and finds
		// the upcall on its own way back to user mode.
		if ((w->l_flag & LW_SA_IDLE) != 0) {
			w->l_flag &= ~(LW_SA_IDLE | LW_SA_YIELD | LW_SINTR);
			w->l_flag |= LW_SA_UPCALL;
			// Passing true makes lwp_unsleep drop w's lock, so locked is cleared to avoid a second
			// unlock. When that lock is the VP mutex, false keeps it held for the enqueue below.
			if (locked) {
				lwp_unsleep(w, true);
				locked = false;
			} else {
				lwp_unsleep(w, false);
			}
		} else {
			w->l_flag |= LW_SA_UPCALL;
		}
		break;
	case LSSTOP:
		w->l_flag |= LW_SA_UPCALL;
		break;
	case LSSUSPENDED:
		break;
	default:
		panic("sa_vp LWP not sleeping/onproc/runnable");
	}
	if (locked)
		lwp_unlock(w);

	// l waits on savp_woken until the VP's LWP picks it up in sa_upcall_userret. List and count
	// change under the VP mutex so that they agree.
	sa_sleepq_enqueue(vp, &vp->savp_woken, l, "lwpublk");
	vp->savp_woken_count++;
	if ((sadebug & 0x4) != 0)
		printf("sa_unblock_userret: lwp %d woken, VP %d\n", l->l_lid, vp->savp_id);
	(void)mi_switch(l);
	// Only an exit wakes it here; lwp_userret sees it.
}

// Writes one upcall onto its stack and points l's frame at the entry.
static void
sa_makeupcall(struct lwp *l, struct sadata *sa, struct sadata_vp *vp,
    struct sadata_upcall *sau)
{
	struct proc *p = l->l_proc;

	// Deferred entries name only an LWP; its state is captured now, into the same union. This has
	// to come before anything below reads ss_captured.
	if ((sau->sau_flags & SAU_FLAG_DEFERRED_EVENT) != 0)
		sa_upcall_getstate(&sau->sau_event, sau->sau_event.ss_deferred.ss_lwp, false);
	if ((sau->sau_flags & SAU_FLAG_DEFERRED_INTERRUPTED) != 0)
		sa_upcall_getstate(&sau->sau_interrupted,
		    sau->sau_interrupted.ss_deferred.ss_lwp, false);
	sau->sau_flags &= ~(SAU_FLAG_DEFERRED_EVENT | SAU_FLAG_DEFERRED_INTERRUPTED);

	const struct sa_t *ev = &sau->sau_event.ss_captured.ss_sa;
	const struct sa_t *in = &sau->sau_interrupted.ss_captured.ss_sa;
	// A zero sa_context marks an absent event or interrupted LWP, which then takes no slot.
	const int nevents = ev->sa_context != 0 ? 1 : 0;
	const int nint = in->sa_context != 0 ? 1 : 0;
	int error = 0;

	if (nevents != 0)
		error = copyout(&sau->sau_event.ss_captured.ss_ctx,
		    (void *)(uintptr_t)ev->sa_context, SA_UCSIZE);
	if (error == 0 && nint != 0)
		error = copyout(&sau->sau_interrupted.ss_captured.ss_ctx,
		    (void *)(uintptr_t)in->sa_context, SA_UCSIZE);

	// The context sits at the top of the stack, rounded down to 4 bytes: with ss_sp 0x10000 and
	// ss_size 0x4002 the end 0x14002 becomes 0x14000, and uc lies SA_UCSIZE below it.
	const uint32_t uc = ((sau->sau_stack.ss_sp + sau->sau_stack.ss_size) & ~3u) - SA_UCSIZE;
	if (error == 0) {
		ucontext_t ctx;
		memset(&ctx, 0, sizeof(ctx));
		ctx.uc_flags = 0x2; // the stack is valid
		ctx.uc_stack.ss_sp = sau->sau_stack.ss_sp;
		ctx.uc_stack.ss_size = sau->sau_stack.ss_size;
		ctx.uc_stack.ss_flags = sau->sau_stack.ss_flags;
		error = copyout(&ctx, (void *)(uintptr_t)uc, sizeof(ctx));
	}

	const int n = 1 + nevents + nint;
	// At most three entries, in fixed order: the LWP running the upcall, then the event, then the
	// interrupted one.
	struct sa_t slots[3];
	slots[0].sa_context = uc;
	slots[0].sa_id = l->l_lid;
	slots[0].sa_cpu = vp->savp_id;
	int k = 1;
	if (nevents != 0)
		slots[k++] = *ev;
	if (nint != 0)
		slots[k++] = *in;
	// Below the context come n sa_t records, then n 4-byte pointers to them, then the argument.
	// With n = 3, sapp is sasp - 12 and the pointer at sapp + 8 leads to slots[2].
	const uint32_t sasp = uc - (uint32_t)(sizeof(struct sa_t) * n);
	const uint32_t sapp = sasp - (uint32_t)(sizeof(uint32_t) * n);
	for (int i = n - 1; i >= 0 && error == 0; i--) {
		const uint32_t slot = sasp + (uint32_t)(sizeof(struct sa_t) * i);
		error = copyout(&slots[i], (void *)(uintptr_t)slot, sizeof(slots[i]));
		if (error == 0)
			error = copyout(&slot, (void *)(uintptr_t)(sapp + 4 * (uint32_t)i), 4);
	}
	uint32_t argp = 0, sp = sapp;
	if (error == 0 && sau->sau_argsize != 0 && sau->sau_arg != nullptr) {
		argp = sapp - (uint32_t)sau->sau_argsize;
		error = copyout(sau->sau_arg, (void *)(uintptr_t)argp, sau->sau_argsize);
		sp = argp;
	}
	// Saved now because sau is given away or freed before the type is last used.
	const int type = sau->sau_type;
	// A stack that cannot be written leaves no way to deliver, so the process is ended. sigexit
	// expects p_lock held and does not return.
	if (error != 0) {
		sadata_upcall_free(sau);
		mutex_enter(&p->p_lock);
		sigexit(l, SIGILL);
	}

	mutex_spin_enter(&vp->savp_mutex);
	if (vp->savp_sleeper_upcall == nullptr) {
		// Kept as the VP's sleeper; its argument is done with.
		mutex_spin_exit(&vp->savp_mutex);
		// The argument's free function runs without the spin mutex, so the slot is tested again
		// afterwards. Clearing both fields keeps the reused upcall from carrying a stale argument.
		if (sau->sau_arg != nullptr && sau->sau_argfreefunc != nullptr)
			(*sau->sau_argfreefunc)(sau->sau_arg);
		sau->sau_arg = nullptr;
		sau->sau_argfreefunc = nullptr;
		mutex_spin_enter(&vp->savp_mutex);
		if (vp->savp_sleeper_upcall == nullptr) {
			vp->savp_sleeper_upcall = sau;
			sau = nullptr;
		}
	}
	mutex_spin_exit(&vp->savp_mutex);
	sadata_upcall_free(sau);

	if ((sadebug & 0x40) != 0)
		printf("sa_makeupcall: lwp %d type %d events %d interrupted %d\n", l->l_lid, type,
		    nevents, nint);
	// The symbols are weak, so their addresses are tested before ktrace_on is read or ktr_saupcall
	// called.
	if (&ktrace_on != nullptr && ktrace_on != 0 && ktr_saupcall != nullptr)
		ktr_saupcall(l, type, nevents, nint, sapp, argp, slots);
	(*saemul_zorvex.sae_upcall)(l, type, nevents, nint, (void *)(uintptr_t)sapp,
	    (void *)(uintptr_t)argp, (void *)(uintptr_t)sp, (void *)(uintptr_t)sa->sa_upcall);
	// The LWP leaves its yield through this upcall; were the flag left on, sa_switch would treat
	// its next sleep as idling.
	lwp_lock(l);
	l->l_flag &= ~LW_SA_YIELD;
	lwp_unlock(l);
}

void
sa_upcall_userret(struct lwp *l)
{
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	struct sadata_vp *vp = (struct sadata_vp *)l->l_savp;

	if (sa == nullptr || vp == nullptr || vp->savp_lwp != l) {
		lwp_lock(l);
		l->l_flag &= ~LW_SA_UPCALL;
		lwp_unlock(l);
		return;
	}
	// Skips delivery for one return only. LW_SA_UPCALL stays on if work is waiting, so the next
	// return delivers it.
	if ((vp->savp_pflags & SAVP_FLAG_NOUPCALLS) != 0) {
		mutex_spin_enter(&vp->savp_mutex);
		vp->savp_pflags &= ~SAVP_FLAG_NOUPCALLS;
		if (SIMPLEQ_EMPTY(&vp->savp_upcalls) && vp->savp_woken_count == 0) {
			lwp_lock(l);
			l->l_flag &= ~LW_SA_UPCALL;
			lwp_unlock(l);
		}
		mutex_spin_exit(&vp->savp_mutex);
		return;
	}
	const int crit = sa_critpath_enter(l);

	if (SIMPLEQ_EMPTY(&vp->savp_upcalls) && vp->savp_woken_count != 0) {
		mutex_enter(&sa->sa_mutex);
		struct sastack *sast = sa_getstack(sa);
		struct sa_stackrec stack = {};
		if (sast != nullptr)
			stack = sast->sast_stack;
		mutex_exit(&sa->sa_mutex);
		if (sast == nullptr) {
			// No free stack yet: others run, and a later return tries
			// again.
			sa_critpath_exit(l, crit);
			preempt();
			return;
		}
		// Allocated before the spin mutex is taken. The list may have changed meanwhile, so its
		// head is read under the mutex, and an empty list gives stack and upcall back.
		struct sadata_upcall *sau = sadata_upcall_alloc(true);
		mutex_spin_enter(&vp->savp_mutex);
		struct lwp *e = TAILQ_FIRST(&vp->savp_woken);
		if (e == nullptr) {
			mutex_spin_exit(&vp->savp_mutex);
			sa_putstack(sa, &stack);
			sadata_upcall_free(sau);
		} else {
			TAILQ_REMOVE(&vp->savp_woken, e, l_sleepchain);
			vp->savp_woken_count--;
			if (sa_exiting(e)) {
				mutex_spin_exit(&vp->savp_mutex);
				sa_putstack(sa, &stack);
				sadata_upcall_free(sau);
				sa_critpath_exit(l, crit);
				lwp_exit(l);
			}
			// e's state must be captured before e goes to the cache, where sa_switch may give it a
			// new start routine. l is recorded as the interrupted LWP.
			sa_upcall0(sau, SA_UPCALL_UNBLOCKED | SA_UPCALL_LOCKED_EVENT, e, l, 0, nullptr,
			    nullptr);
			sau->sau_stack = stack;
			SIMPLEQ_INSERT_TAIL(&vp->savp_upcalls, sau, sau_next);
			e->l_flag &= ~LW_SA_BLOCKING;
			e->l_sleepq = nullptr;
			e->l_wchan = nullptr;
			sa_putcachelwp(p, e);
			mutex_spin_exit(&vp->savp_mutex);
		}
	}

	// One upcall per return: the frame carries one entry.
	mutex_spin_enter(&vp->savp_mutex);
	struct sadata_upcall *sau = SIMPLEQ_FIRST(&vp->savp_upcalls);
	if (sau != nullptr) {
		SIMPLEQ_REMOVE_HEAD(&vp->savp_upcalls, sau_next);
		vp->savp_pflags |= SAVP_FLAG_DELIVERING;
	}
	mutex_spin_exit(&vp->savp_mutex);
	if (sau != nullptr) {
		sa_makeupcall(l, sa, vp, sau);
		mutex_spin_enter(&vp->savp_mutex);
		vp->savp_pflags &= ~SAVP_FLAG_DELIVERING;
		mutex_spin_exit(&vp->savp_mutex);
	}

	mutex_spin_enter(&vp->savp_mutex);
	// The flag goes only when nothing is left. With two woken LWPs and an empty queue, the first
	// return delivers one and leaves the count at 1 and the flag on; the second clears it. The
	// mutex keeps sa_unblock_userret from adding work between test and clear.
	if (SIMPLEQ_EMPTY(&vp->savp_upcalls) && vp->savp_woken_count == 0) {
		lwp_lock(l);
		l->l_flag &= ~LW_SA_UPCALL;
		lwp_unlock(l);
	}
	mutex_spin_exit(&vp->savp_mutex);
	sa_critpath_exit(l, crit);
}

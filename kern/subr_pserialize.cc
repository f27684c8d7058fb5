// Passive serialisation: a writer's wait completes once every CPU has
// passed two context switches after the request, since no reader can be
// inside a read section across a switch.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/evcnt.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/xcall.h"
#include "sys/pserialize.h"

// Lets a writer wait until no reader that was inside a read section at the request can still be
// there. pserialize_perform queues its object on psz_queue0 and sleeps in a loop, while
// pserialize_switchpoint marks the current CPU and moves the object on to psz_queue1 and
// psz_queue2 as all target CPUs are marked in two rounds. An emptied psz_target is the signal that
// ends the writer's loop. After initialisation the queues and psz_work_todo change under psz_lock.
int	kpause(const char *, bool, int, kmutex_t *);

struct pserialize {
	TAILQ_ENTRY(pserialize) psz_chain;
	struct lwp	*psz_owner;
	// The CPUs running when the wait began; emptied to tell the writer that the wait is over.
	kcpuset_t	*psz_target;
	// The CPUs that have switched in the current round, cleared between rounds so that one switch
	// cannot count for both.
	kcpuset_t	*psz_pass;
};

static TAILQ_HEAD(, pserialize) psz_queue0 = TAILQ_HEAD_INITIALIZER(psz_queue0);
static TAILQ_HEAD(, pserialize) psz_queue1 = TAILQ_HEAD_INITIALIZER(psz_queue1);
static TAILQ_HEAD(, pserialize) psz_queue2 = TAILQ_HEAD_INITIALIZER(psz_queue2);
static u_int psz_work_todo;	// read unlocked at every switch
static kmutex_t psz_lock;	// the queues and sets; spin at IPL_SCHED
static struct evcnt psz_ev_excl;

void
pserialize_init(void)
{
	TAILQ_INIT(&psz_queue0);
	TAILQ_INIT(&psz_queue1);
	TAILQ_INIT(&psz_queue2);
	psz_work_todo = 0;
	mutex_init(&psz_lock, MUTEX_DEFAULT, IPL_SCHED);
	evcnt_attach_dynamic(&psz_ev_excl, EVCNT_TYPE_MISC, nullptr, "pserialize",
	    "exclusive access");
}
INIT_STEP(pserialize_init);

pserialize_t
pserialize_create(void)
{
	pserialize_t psz = (pserialize_t)kmem_zalloc(sizeof(*psz), KM_SLEEP);
	kcpuset_create(&psz->psz_target, true);
	kcpuset_create(&psz->psz_pass, true);
	psz->psz_owner = nullptr;
	return psz;
}

void
pserialize_destroy(pserialize_t psz)
{
	KASSERT(psz->psz_owner == nullptr);
	kcpuset_destroy(psz->psz_target);
	kcpuset_destroy(psz->psz_pass);
	kmem_free(psz, sizeof(*psz));
}

int
pserialize_read_enter(void)
{
	// The reader must not sleep before pserialize_read_exit, because a switch is taken as proof
	// that the section has ended.
	return splsoftserial();
}

void
pserialize_read_exit(int s)
{
	splx(s);
}

static void
psz_nop(void *, void *)
{
}

void
pserialize_perform(pserialize_t psz)
{
	KASSERT(!cpu_intr_p());
	KASSERT(!cpu_softintr_p());
	if (__predict_false(panicstr != nullptr))
		return;
	KASSERT(psz->psz_owner == nullptr);

	psz->psz_owner = curlwp;
	kcpuset_copy(psz->psz_target, kcpuset_running);
	kcpuset_zero(psz->psz_pass);

	mutex_spin_enter(&psz_lock);
	TAILQ_INSERT_TAIL(&psz_queue0, psz, psz_chain);
	psz_work_todo++;
	do {
		// psz_lock is a spin lock and cannot be held across the cross-call or the one-tick sleep.
		// The called function does nothing; the broadcast and the sleep are there to bring about
		// switches.
		mutex_spin_exit(&psz_lock);
		xc_wait(xc_broadcast(XC_HIGHPRI, psz_nop, nullptr, nullptr));
		(void)kpause("psrlz", false, 1, nullptr);
		mutex_spin_enter(&psz_lock);
	} while (!kcpuset_iszero(psz->psz_target));
	psz_ev_excl.ev_count++;
	mutex_spin_exit(&psz_lock);
	psz->psz_owner = nullptr;
}

void
pserialize_switchpoint(void)
{
	// A stale zero merely delays this CPU's mark until a later switch.
	if (__atomic_load_n(&psz_work_todo, __ATOMIC_RELAXED) == 0)
		return;

	u_int c = cpu_index(curcpu());
	pserialize_t psz, next;

	mutex_spin_enter(&psz_lock);
	// psz_queue1 is scanned before psz_queue0, so an object promoted below is not marked twice by
	// one switch. With a single CPU, the first switch moves it to psz_queue1 and the second
	// completes it.
	for (psz = TAILQ_FIRST(&psz_queue1); psz != nullptr; psz = next) {
		next = TAILQ_NEXT(psz, psz_chain);
		kcpuset_set(psz->psz_pass, c);
		if (!kcpuset_match(psz->psz_pass, psz->psz_target))
			continue;
		kcpuset_zero(psz->psz_pass);
		TAILQ_REMOVE(&psz_queue1, psz, psz_chain);
		TAILQ_INSERT_TAIL(&psz_queue2, psz, psz_chain);
	}
	for (psz = TAILQ_FIRST(&psz_queue0); psz != nullptr; psz = next) {
		next = TAILQ_NEXT(psz, psz_chain);
		kcpuset_set(psz->psz_pass, c);
		if (!kcpuset_match(psz->psz_pass, psz->psz_target))
			continue;
		kcpuset_zero(psz->psz_pass);
		TAILQ_REMOVE(&psz_queue0, psz, psz_chain);
		TAILQ_INSERT_TAIL(&psz_queue1, psz, psz_chain);
	}
	while ((psz = TAILQ_FIRST(&psz_queue2)) != nullptr) {
		TAILQ_REMOVE(&psz_queue2, psz, psz_chain);
		kcpuset_zero(psz->psz_target);
		psz_work_todo--;
	}
	mutex_spin_exit(&psz_lock);
}

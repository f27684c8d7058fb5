// Periodic rehashing of the arenas' boundary-tag tables: a callout every
// vmem_rehash_interval ticks hands the pass to the "vmem_rehash" work
// queue, whose thread may take the arenas' locks.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/callout.h"
#include "sys/workqueue.h"
#include "sys/vmem.h"
#include "machine/intr.h"

extern int hz;

callout_t vmem_rehash_ch;
int vmem_rehash_interval;

namespace {

struct workqueue *vmem_rehash_wq;
struct work vmem_rehash_wk;

void
vmem_rehash_all_kthread(struct work *wk, void *arg)
{
	vmem_rehash_all();
	callout_schedule(&vmem_rehash_ch, vmem_rehash_interval);
}

void
vmem_rehash_all_kick(void *arg)
{
	workqueue_enqueue(vmem_rehash_wq, &vmem_rehash_wk, nullptr);
}

} // namespace

void
vmem_rehash_start(void)
{
	int error = workqueue_create(&vmem_rehash_wq, "vmem_rehash", vmem_rehash_all_kthread,
	    nullptr, 125, IPL_SOFTCLOCK, WQ_MPSAFE);
	if (error)
		panic("%s: workqueue_create %d\n", "vmem_rehash_start", error);
	callout_init(&vmem_rehash_ch, CALLOUT_MPSAFE);
	callout_setfunc(&vmem_rehash_ch, vmem_rehash_all_kick, nullptr);
	vmem_rehash_interval = 10 * hz;
	callout_schedule(&vmem_rehash_ch, vmem_rehash_interval);
}
INIT_STEP(vmem_rehash_start);

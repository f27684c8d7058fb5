// The least of the replacement policy: pages in use sit on an active or
// an inactive queue (under uvm_pageqlock) so that wiring and freeing keep
// the queue state exact. Nothing scans them: with no page daemon and no
// swap nothing can be reclaimed, so a shortage waits briefly and retries
// or fails where the caller may fail.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdpolicy.h"

static struct pglist uvmpdpol_active;
static struct pglist uvmpdpol_inactive;

void
uvmpdpol_init(void)
{
	TAILQ_INIT(&uvmpdpol_active);
	TAILQ_INIT(&uvmpdpol_inactive);
}

void
uvmpdpol_reinit(void)
{
}

void
uvmpdpol_pagedequeue(struct vm_page *pg)
{
	if (pg->pqflags & PQ_PRIVATE2) {
		TAILQ_REMOVE(&uvmpdpol_active, pg, pageq);
		pg->pqflags &= ~PQ_PRIVATE2;
	} else if (pg->pqflags & PQ_PRIVATE1) {
		TAILQ_REMOVE(&uvmpdpol_inactive, pg, pageq);
		pg->pqflags &= ~PQ_PRIVATE1;
	}
}

void
uvmpdpol_pageactivate(struct vm_page *pg)
{
	uvmpdpol_pagedequeue(pg);
	TAILQ_INSERT_TAIL(&uvmpdpol_active, pg, pageq);
	pg->pqflags |= PQ_PRIVATE2;
}

void
uvmpdpol_pagedeactivate(struct vm_page *pg)
{
	if (pg->wire_count != 0)
		return;
	uvmpdpol_pagedequeue(pg);
	TAILQ_INSERT_TAIL(&uvmpdpol_inactive, pg, pageq);
	pg->pqflags |= PQ_PRIVATE1;
}

void
uvmpdpol_pageenqueue(struct vm_page *pg)
{
	uvmpdpol_pageactivate(pg);
}

bool
uvmpdpol_pageisqueued_p(struct vm_page *pg)
{
	return (pg->pqflags & (PQ_PRIVATE1 | PQ_PRIVATE2)) != 0;
}

void
uvmpdpol_anfree(struct vm_anon *)
{
}

void __attribute__((weak))
uvm_kick_pdaemon(void)
{
}

bool __attribute__((weak))
uvm_reclaimable(void)
{
	return false;
}

void __attribute__((weak))
uvm_wait(const char *wmsg)
{
	(void)kpause(wmsg, false, 1, nullptr);
}

// Shutdown lists: a configuration's steps undone in the reverse order
// they were taken, whichever step it reached.

#include "dev/raidframe/rf_raid.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"

void
_rf_ShutdownCreate(ShutdownEntry **list, void (*routine)(void *), void *arg)
{
	auto *e = (ShutdownEntry *)kmem_alloc(sizeof(ShutdownEntry), KM_SLEEP);
	e->routine = routine;
	e->arg = arg;
	e->next = *list;
	*list = e;
}

void
rf_ShutdownList(ShutdownEntry **list)
{
	while (*list != nullptr) {
		ShutdownEntry *e = *list;
		*list = e->next;
		e->routine(e->arg);
		kmem_free(e, sizeof(*e));
	}
}

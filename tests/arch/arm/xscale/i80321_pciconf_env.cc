// What the PCI core's bus configuration and the extents need beyond the
// I/O processor tests' stand-ins: one thread, pools from the test pool,
// the plain device order, and no interrupt lines to assign.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/pool.h"
#include "sys/malloc.h"
#include "dev/pci/pcivar.h"

void
mutex_destroy(kmutex_t *)
{
}

void
cv_init(kcondvar_t *, const char *)
{
}

void
cv_destroy(kcondvar_t *)
{
}

void
cv_wait(kcondvar_t *, kmutex_t *)
{
	panic("extent: a wait in a single-threaded test");
}

int
cv_wait_sig(kcondvar_t *, kmutex_t *)
{
	panic("extent: a wait in a single-threaded test");
}

void
cv_broadcast(kcondvar_t *)
{
}

int
pci_bus_devorder(pci_chipset_tag_t, int, uint8_t *devs, int maxdevs)
{
	for (int i = 0; i < maxdevs; i++)
		devs[i] = (uint8_t)i;
	return maxdevs;
}

void
pci_conf_interrupt(pci_chipset_tag_t, int, int, int, int, int *)
{
}

// Pools: items from the test pool, never given back.
void
pool_init(struct pool *pp, size_t size, unsigned int, unsigned int, int, const char *,
    struct pool_allocator *, int)
{
	pp->pr_itemsize = (unsigned int)size;
}

void *
pool_get(struct pool *pp, int)
{
	KASSERT(pp->pr_itemsize != 0);
	return kern_malloc(pp->pr_itemsize, M_DEVBUF, M_NOWAIT | M_ZERO);
}

void
pool_put(struct pool *, void *)
{
}

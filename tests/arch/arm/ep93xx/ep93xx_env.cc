// Stand-ins for the EP93xx tests, which link no memory or VM subsystem
// (it would bring the other interrupt model): device buffers from a
// static env_pool, the board's static windows as the only kernel mappings,
// and the clock framework's calls.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/timetc.h"
#include "sys/device.h"
#include "sys/pool.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "dev/clock_subr.h"
#include "sys/sysctl.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "arch/brimos/ts7200/ts7200var.h"
#include "lib/libkern/libkern.h"
#include "sys/gpio.h"
#include "dev/gpio/gpiovar.h"
#include "arch/arm/include/pmap.h"

MALLOC_DEFINE(M_DEVBUF, "devbuf", "device driver memory");

struct pmap kernel_pmap_store;
struct vm_map *kernel_map;
int hz = 64, stathz, profhz;
int ep93xx_env_hardclocks;

namespace {

// The board's windows (arch/brimos/ts7200/ts7200_machdep.cc).
const struct pmap_devmap env_devmap[] = {
	{0xF0000000u, 0x80000000u, 0x00100000u, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{0xF0100000u, 0x80800000u, 0x00200000u, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{0xF0300000u, 0x10000000u, 0x04000000u, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{0xF4300000u, 0x20000000u, 0x04000000u, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{0, 0, 0, 0, 0},
};

alignas(16) uint8_t env_pool[1 << 18];
size_t used;

} // namespace

void *
kern_malloc(unsigned long size, struct malloc_type *, int flags)
{
	size = (size + 15) & ~15ul;
	if (size > sizeof(env_pool) - used)
		return nullptr;
	void *p = env_pool + used;
	used += size;
	if (flags & M_ZERO)
		memset(p, 0, size);
	return p;
}

void
kern_free(void *, struct malloc_type *)
{
}

bool
pmap_extract(struct pmap *, vaddr_t va, paddr_t *pa)
{
	for (const struct pmap_devmap *d = env_devmap; d->pd_size != 0; d++)
		if (va - d->pd_va < d->pd_size) {
			*pa = d->pd_pa + (va - d->pd_va);
			return true;
		}
	return false;
}

const struct pmap_devmap *
pmap_devmap_find_pa(paddr_t pa, psize_t size)
{
	for (const struct pmap_devmap *d = env_devmap; d->pd_size != 0; d++)
		if (pa >= d->pd_pa && pa + size <= d->pd_pa + d->pd_size)
			return d;
	return nullptr;
}

const struct pmap_devmap *
pmap_devmap_find_va(vaddr_t va, vsize_t size)
{
	for (const struct pmap_devmap *d = env_devmap; d->pd_size != 0; d++)
		if (va >= d->pd_va && va + size <= d->pd_va + d->pd_size)
			return d;
	return nullptr;
}

void
pmap_kenter_pa(vaddr_t, paddr_t, vm_prot_t, u_int)
{
}

void
pmap_kremove(vaddr_t, vsize_t)
{
}

void
pmap_update(struct pmap *)
{
}

vaddr_t
uvm_km_alloc(struct vm_map *, vsize_t, vsize_t, uvm_flag_t)
{
	return 0;
}

void
uvm_km_free(struct vm_map *, vaddr_t, vsize_t, uvm_flag_t)
{
}

void
tc_init(struct timecounter *)
{
}

void
hardclock(struct clockframe *)
{
	ep93xx_env_hardclocks++;
}

// What the board's bus attachment and the clock chip's layer call, as
// far as these tests reach them.
void *
device_private(device_t dev)
{
	return dev->dv_private;
}

// The GPIO block's buses as it offers them, in order, with their print
// functions.
struct gpiobus_attach_args ep93xx_env_gpiobus[8];
cfprint_t ep93xx_env_gpiobus_print[8];
int ep93xx_env_gpiobus_n;

device_t
config_found_ia(device_t, const char *ia, void *aux, cfprint_t print)
{
	if (strcmp(ia, "gpiobus") == 0 && ep93xx_env_gpiobus_n < 8) {
		ep93xx_env_gpiobus[ep93xx_env_gpiobus_n] = *(struct gpiobus_attach_args *)aux;
		ep93xx_env_gpiobus_print[ep93xx_env_gpiobus_n++] = print;
	}
	return nullptr;
}

int
isabusprint(void *, const char *)
{
	return UNCONF;
}

// The calendar conversions come with the time-of-day layer, whose
// start-up setting of the system time no test here calls.
void
tc_setclock(const struct timespec *)
{
	panic("tc_setclock: not in these tests");
}

// The resource maps have their storage: no pool or kernel memory behind
// them.
void
pool_init(struct pool *, size_t, unsigned int, unsigned int, int, const char *,
    struct pool_allocator *, int)
{
}

void *
pool_get(struct pool *, int)
{
	return nullptr;
}

void
pool_put(struct pool *, void *)
{
}

void *
kmem_alloc(size_t, km_flag_t)
{
	return nullptr;
}

void
kmem_free(void *, size_t)
{
}

// The maps' lock and wait: one thread, nothing ever waits.
void mutex_init(kmutex_t *, kmutex_type_t, int) {}
void mutex_destroy(kmutex_t *) {}
void mutex_enter(kmutex_t *) {}
void mutex_exit(kmutex_t *) {}
void cv_init(kcondvar_t *, const char *) {}
void cv_destroy(kcondvar_t *) {}
void cv_broadcast(kcondvar_t *) {}
void cv_wait(kcondvar_t *, kmutex_t *) { panic("ep93xx tests: a resource map waited"); }
int cv_wait_sig(kcondvar_t *, kmutex_t *) { panic("ep93xx tests: a resource map waited"); }

// The board PLD's attachment, which these tests do not run.
int
sysctl_createv(struct sysctllog **, int, const struct sysctlnode **, const struct sysctlnode **,
    int, int, const char *, const char *, sysctlfn, uint64_t, void *, size_t, ...)
{
	return EOPNOTSUPP;
}

int
sysmon_wdog_register(struct sysmon_wdog *)
{
	return 0;
}

void config_defer(device_t, void (*)(device_t)) {}
// A search offers the entries a test lists under the interface it names
// (none by default), each matching as the test says; an attachment
// prints as the real one does after the device's name.
const char *ep93xx_env_search_ia;
cfdata_t ep93xx_env_search_cf;
int ep93xx_env_search_ncf;
int ep93xx_env_match;
cfdata_t
config_search_ia(cfsubmatch_t fn, device_t parent, const char *ia, void *aux)
{
	if (ep93xx_env_search_ia != nullptr && strcmp(ia, ep93xx_env_search_ia) == 0)
		for (int i = 0; i < ep93xx_env_search_ncf; i++)
			(void)(*fn)(parent, &ep93xx_env_search_cf[i], nullptr, aux);
	return nullptr;
}
int config_match(device_t, cfdata_t, void *) { return ep93xx_env_match; }
device_t
config_attach(device_t, cfdata_t, void *aux, cfprint_t print)
{
	(void)(*print)(aux, nullptr);
	aprint_normal("\n");
	return nullptr;
}
const char *device_xname(device_t) { return "tspld0"; }
device_t device_find_by_xname(const char *) { return nullptr; }
void callout_init(callout_t *, u_int) {}
void callout_setfunc(callout_t *, void (*)(void *), void *) {}
void callout_schedule(callout_t *, int) {}


// The GPIO block's children, which these tests do not attach.
int
gpiobus_print(void *, const char *)
{
	return UNCONF;
}

// Kernel memory: the kernel map with its static entries, the kmem arenas
// over the kmem range, map-based allocations (wired, pageable, address
// space only), and the page source of the arenas.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/pool.h"
#include "sys/vmem.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_pmap.h"
#include "machine/vmparam.h"

struct vm_map kernel_map_store;
struct vm_map *kernel_map;
struct uvm_object *uvm_kernel_object;
vmem_t *kmem_arena;
vmem_t *kmem_va_arena;
vaddr_t kmembase;
vsize_t kmemsize;
int nkmempages;

static struct vm_map_entry kernel_image_mapent_store;
static struct vm_map_entry kernel_kmem_mapent_store;

// The kernel object spans the kernel range: address va is offset
// va - KERNEL_BASE in it.
constexpr vsize_t KERNEL_OBJECT_SIZE = 0x3FFFFFFF;

void
kmeminit_nkmempages(void)
{
	if (nkmempages != 0)
		return;
	// The arena shares the kernel map with the submaps, the windows and
	// every wired allocation; at most half of it, so that a board with
	// much memory still has room left for them after boot.
	constexpr int most = (int)(KERNEL_VM_SIZE / 2 / PAGE_SIZE);
	int npages = (physmem / 3) * 2;
	if (npages > most)
		npages = most;
	if (npages < 2048)
		npages = 2048;
	nkmempages = npages;
}

static void
uvm_km_static_entry(vaddr_t start, vsize_t size, struct vm_map_entry *store,
    const char *what)
{
	struct uvm_map_args args;
	vaddr_t base = start;
	store->flags = UVM_MAP_KERNEL | UVM_MAP_STATIC | UVM_MAP_NOJOIN;
	int error = uvm_map_prepare(&kernel_map_store, base, size, nullptr,
	    UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_ALL, UVM_PROT_ALL, UVM_INH_NONE,
	    UVM_ADV_RANDOM, UVM_FLAG_FIXED | UVM_FLAG_NOJOIN), &args);
	if (error == 0)
		error = uvm_map_enter(&kernel_map_store, &args, store);
	if (error != 0)
		panic("%s", what);
}

void
uvm_km_bootstrap(vaddr_t start, vaddr_t end)
{
	kmeminit_nkmempages();
	kmemsize = (vsize_t)nkmempages * PAGE_SIZE;
	bool kmem_arena_small = kmemsize < 64 * 1024 * 1024;

	uvm_kernel_object = uao_create(KERNEL_OBJECT_SIZE, UAO_FLAG_KERNOBJ);

	uvm_map_setup(&kernel_map_store, VM_MIN_KERNEL_ADDRESS, end,
	    VM_MAP_PAGEABLE);
	kernel_map_store.pmap = pmap_kernel();

	kmembase = VM_MIN_KERNEL_ADDRESS;
	if (start > VM_MIN_KERNEL_ADDRESS) {
		uvm_km_static_entry(VM_MIN_KERNEL_ADDRESS,
		    start - VM_MIN_KERNEL_ADDRESS, &kernel_image_mapent_store,
		    "uvm_km_bootstrap: could not reserve space for kernel");
		kmembase = start;
	}
	uvm_km_static_entry(kmembase, kmemsize, &kernel_kmem_mapent_store,
	    "uvm_km_bootstrap: could not reserve kernel kmem");

	kernel_map = &kernel_map_store;

	pool_subsystem_init();
	vmem_bootstrap();
	kmem_arena = vmem_create("kmem", kmembase, kmemsize, PAGE_SIZE,
	    nullptr, nullptr, nullptr, 0, VM_NOSLEEP | VM_BOOTSTRAP, IPL_VM);
	if (uvm_maxkaddr < kmembase + kmemsize)
		uvm_maxkaddr = pmap_growkernel(kmembase + kmemsize);
	vmem_init(kmem_arena);
	kmem_va_arena = vmem_create("kva", 0, 0, PAGE_SIZE, vmem_alloc,
	    vmem_free, kmem_arena, (kmem_arena_small ? 4 : 8) * PAGE_SIZE,
	    VM_NOSLEEP | VM_BOOTSTRAP, IPL_VM);
}

void
uvm_km_init(void)
{
	kmem_init();
	kmeminit();
}

struct vm_map *
uvm_km_suballoc(struct vm_map *map, vaddr_t *vmin, vaddr_t *vmax, vsize_t size,
    int flags, bool fixed, struct vm_map *submap)
{
	size = round_page(size);
	if (uvm_map(map, vmin, size, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_ALL, UVM_PROT_ALL, UVM_INH_NONE, UVM_ADV_RANDOM,
	    UVM_FLAG_NOJOIN | (fixed ? UVM_FLAG_FIXED : 0))) != 0)
		panic("%s: unable to allocate space in parent map", "uvm_km_suballoc");
	*vmax = *vmin + size;
	pmap_reference(vm_map_pmap(map));
	if (submap == nullptr) {
		submap = (struct vm_map *)kmem_alloc(sizeof(*submap), KM_SLEEP);
		if (submap == nullptr)
			panic("uvm_km_suballoc: unable to create submap");
	}
	uvm_map_setup(submap, *vmin, *vmax, flags);
	submap->pmap = vm_map_pmap(map);
	if (uvm_map_submap(map, *vmin, *vmax, submap) != 0)
		panic("uvm_km_suballoc: submap allocation failed");
	return submap;
}

void
uvm_km_pgremove(vaddr_t startva, vaddr_t endva)
{
	struct uvm_object *uobj = uvm_kernel_object;
	const voff_t start = (voff_t)(startva - vm_map_min(kernel_map));
	const voff_t end = (voff_t)(endva - vm_map_min(kernel_map));

	mutex_enter(uobj->vmobjlock);
	pmap_remove(pmap_kernel(), startva, endva);
	for (voff_t curoff = start; curoff < end; curoff += PAGE_SIZE) {
		struct vm_page *pg = uvm_pagelookup(uobj, curoff);
		if (pg != nullptr && (pg->flags & PG_BUSY) != 0) {
			pg->flags |= PG_WANTED;
			mtsleep(pg, PNORELOCK, "km_pgrm", 0, uobj->vmobjlock);
			mutex_enter(uobj->vmobjlock);
			curoff -= PAGE_SIZE;
			continue;
		}
		uao_dropswap(uobj, (int)(curoff >> PAGE_SHIFT));
		if (pg != nullptr) {
			mutex_enter(&uvm_pageqlock);
			uvm_pagefree(pg);
			mutex_exit(&uvm_pageqlock);
		}
	}
	mutex_exit(uobj->vmobjlock);
}

void
uvm_km_pgremove_intrsafe(struct vm_map *, vaddr_t start, vaddr_t end)
{
	constexpr int BATCH = 16;
	paddr_t pa[BATCH];

	while (start < end) {
		vaddr_t batch_start = start;
		int n = 0;
		for (; start < end && n < BATCH; start += PAGE_SIZE) {
			if (pmap_extract(pmap_kernel(), start, &pa[n]))
				n++;
		}
		pmap_kremove(batch_start, start - batch_start);
		for (int i = 0; i < n; i++) {
			struct vm_page *pg = PHYS_TO_VM_PAGE(pa[i]);
			KASSERT(pg != nullptr);
			KASSERT(pg->uobject == nullptr && pg->uanon == nullptr);
			KASSERT((pg->flags & PG_BUSY) == 0);
			uvm_pagefree(pg);
		}
	}
}

vaddr_t
uvm_km_alloc(struct vm_map *map, vsize_t size, vsize_t align, uvm_flag_t flags)
{
	struct uvm_object *obj = (flags & UVM_KMF_PAGEABLE) ? uvm_kernel_object : nullptr;
	vaddr_t kva;

	KASSERT(vm_map_pmap(map) == pmap_kernel());
	KASSERT((flags & UVM_KMF_TYPEMASK) == UVM_KMF_WIRED ||
	    (flags & UVM_KMF_TYPEMASK) == UVM_KMF_PAGEABLE ||
	    (flags & UVM_KMF_TYPEMASK) == UVM_KMF_VAONLY);
	size = round_page(size);
	kva = vm_map_min(map);
	if (uvm_map(map, &kva, size, obj, UVM_UNKNOWN_OFFSET, align,
	    UVM_MAPFLAG(UVM_PROT_ALL, UVM_PROT_ALL, UVM_INH_NONE, UVM_ADV_RANDOM,
	    (flags & (UVM_KMF_TRYLOCK | UVM_KMF_NOWAIT | UVM_KMF_WAITVA |
	    UVM_KMF_COLORMATCH)))) != 0)
		return 0;

	if ((flags & UVM_KMF_TYPEMASK) != UVM_KMF_WIRED)
		return kva;

	vm_prot_t prot = VM_PROT_READ | VM_PROT_WRITE;
	if (flags & UVM_KMF_EXEC)
		prot |= VM_PROT_EXECUTE;
	int pgaflags = UVM_FLAG_COLORMATCH;
	if (flags & UVM_KMF_NOWAIT)
		pgaflags |= UVM_PGA_USERESERVE;
	if (flags & UVM_KMF_ZERO)
		pgaflags |= UVM_PGA_ZERO;

	for (vaddr_t loopva = kva; loopva < kva + size; loopva += PAGE_SIZE) {
		voff_t offset = (voff_t)(loopva - vm_map_min(kernel_map));
		struct vm_page *pg;
		for (;;) {
			pg = uvm_pagealloc_strat(nullptr, offset, nullptr, pgaflags,
			    UVM_PGA_STRAT_NORMAL, 0);
			if (pg != nullptr)
				break;
			if ((flags & UVM_KMF_NOWAIT) ||
			    ((flags & UVM_KMF_CANFAIL) && !uvm_reclaimable())) {
				uvm_km_free(map, kva, size, flags & UVM_KMF_TYPEMASK);
				return 0;
			}
			uvm_wait("km_getwait2");
		}
		pg->flags &= ~PG_BUSY;
		pmap_kenter_pa(loopva, pg->phys_addr, prot, PMAP_KMPAGE);
	}
	pmap_update(pmap_kernel());
	return kva;
}

void
uvm_km_free(struct vm_map *map, vaddr_t addr, vsize_t size, uvm_flag_t flags)
{
	KASSERT(vm_map_pmap(map) == pmap_kernel());
	size = round_page(size);
	if (flags & UVM_KMF_PAGEABLE) {
		uvm_km_pgremove(addr, addr + size);
	} else if (flags & UVM_KMF_WIRED) {
		uvm_km_pgremove_intrsafe(map, addr, addr + size);
		pmap_update(pmap_kernel());
	}
	uvm_unmap1(map, addr, addr + size, UVM_FLAG_NOPAGES);
}

int
uvm_km_kmem_alloc(vmem_t *vm, vmem_size_t size, vm_flag_t flags,
    vmem_addr_t *addr)
{
	vmem_addr_t va;
	size = round_page(size);
	int rc = vmem_alloc(vm, size, flags, &va);
	if (rc != 0)
		return rc;
	for (vaddr_t loopva = va; loopva < va + size; loopva += PAGE_SIZE) {
		struct vm_page *pg;
		for (;;) {
			pg = uvm_pagealloc(nullptr, (voff_t)(loopva - VM_MIN_KERNEL_ADDRESS),
			    nullptr, UVM_FLAG_COLORMATCH |
			    ((flags & VM_SLEEP) ? 0 : UVM_PGA_USERESERVE));
			if (pg != nullptr || !(flags & VM_SLEEP))
				break;
			uvm_wait("plpg");
		}
		if (pg == nullptr) {
			uvm_km_pgremove_intrsafe(kernel_map, va, loopva);
			pmap_update(pmap_kernel());
			vmem_free(vm, va, size);
			return ENOMEM;
		}
		pg->flags &= ~PG_BUSY;
		pmap_kenter_pa(loopva, pg->phys_addr, VM_PROT_READ | VM_PROT_WRITE,
		    PMAP_KMPAGE);
	}
	pmap_update(pmap_kernel());
	*addr = va;
	return 0;
}

void
uvm_km_kmem_free(vmem_t *vm, vmem_addr_t addr, vmem_size_t size)
{
	size = round_page(size);
	uvm_km_pgremove_intrsafe(kernel_map, addr, addr + size);
	pmap_update(pmap_kernel());
	vmem_free(vm, addr, size);
}

bool
uvm_km_va_starved_p(void)
{
	if (kmem_arena == nullptr)
		return false;
	vmem_size_t total = vmem_size(kmem_arena, VMEM_ALLOC | VMEM_FREE);
	vmem_size_t free = vmem_size(kmem_arena, VMEM_FREE);
	return free < total / 10;
}

bool
uvm_kernacc(void *addr, size_t len, vm_prot_t prot)
{
	vaddr_t saddr = trunc_page((vaddr_t)addr);
	vaddr_t eaddr = round_page((vaddr_t)addr + len);
	vm_map_lock_read(kernel_map);
	bool rv = uvm_map_checkprot(kernel_map, saddr, eaddr, prot);
	vm_map_unlock_read(kernel_map);
	return rv;
}

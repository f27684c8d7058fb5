// Anonymous objects: swap-slot bookkeeping by size, the locked get of a
// never-touched page, put's freeing rules; address-space exec and exit.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "dev/cons.h"
#include "sys/resource.h"
#include "sys/vmem.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"

// The flat slot array serves objects of up to 64 pages; one page more switches to a hash of
// clusters. An object has one of the two, and the other pointer stays null.
KTEST(uvm_aobj, slot_array_up_to_64_pages_then_clusters)
{
	uvm_env_boot();
	struct uvm_object *small = uao_create(64 * PAGE_SIZE, 0);
	struct uvm_object *big = uao_create(65 * PAGE_SIZE, 0);
	struct uvm_aobj *s = (struct uvm_aobj *)small, *b = (struct uvm_aobj *)big;
	KT_EXPECT(s->u_swslots != nullptr && s->u_swhash == nullptr);
	KT_EXPECT(b->u_swhash != nullptr && b->u_swslots == nullptr);
	mutex_enter(big->vmobjlock);
	// The return value is the slot held before, with 0 meaning none. The object's lock must be
	// held around the slot functions.
	KT_EXPECT_EQ(uao_set_swslot(big, 37, 99), 0);
	// A cluster covers 16 pages: 37 = 2 * 16 + 5, so the slot is in the element tagged 2, found in
	// bucket 2 under the hash mask.
	struct uao_swhash_elt *elt = LIST_FIRST(&b->u_swhash[2 & b->u_swhashmask]);
	KT_ASSERT(elt != nullptr);
	KT_EXPECT_EQ(elt->tag, 2u);
	KT_EXPECT_EQ(elt->count, 1);
	KT_EXPECT_EQ(uao_find_swslot(big, 37), 99);
	// Storing 0 clears the slot and returns the old one. That takes the element's count from 1 to
	// 0, which frees it, so elt must not be used after this line.
	KT_EXPECT_EQ(uao_set_swslot(big, 37, 0), 99);
	KT_EXPECT(LIST_FIRST(&b->u_swhash[2 & b->u_swhashmask]) == nullptr);
	mutex_exit(big->vmobjlock);
	uao_detach(small);
	uao_detach(big);
}

KTEST(uvm_aobj, locked_get_of_an_untouched_page_is_a_zero_page)
{
	uvm_env_boot();
	struct uvm_object *uobj = uao_create(4 * PAGE_SIZE, 0);
	struct vm_page *pgs[1] = {nullptr};
	int npages = 1;
	mutex_enter(uobj->vmobjlock);
	// A get with PGO_LOCKED keeps the object's lock throughout, so the test still holds it
	// afterwards.
	KT_EXPECT_EQ(uobj->pgops->pgo_get(uobj, 2 * PAGE_SIZE, pgs, &npages, 0,
	    VM_PROT_READ, 0, PGO_LOCKED), 0);
	KT_EXPECT_EQ(npages, 1);
	KT_ASSERT(pgs[0] != nullptr);
	// The page is handed over busy and belongs to the caller until uvm_page_unbusy below.
	KT_EXPECT((pgs[0]->flags & PG_BUSY) != 0);
	KT_EXPECT((pgs[0]->pqflags & PQ_AOBJ) != 0);
	// The page has no user mapping, so it is read through the kernel's window on RAM.
	const uint8_t *p = (const uint8_t *)(KERNEL_BASE + pgs[0]->phys_addr);
	KT_EXPECT(p[0] == 0 && p[PAGE_SIZE - 1] == 0);
	// A page on swap is not read by a locked get: the request is
	// incomplete for the centre page.
	uao_set_swslot(uobj, 3, 5);
	struct vm_page *more[1] = {nullptr};
	npages = 1;
	KT_EXPECT_EQ(uobj->pgops->pgo_get(uobj, 3 * PAGE_SIZE, more, &npages, 0,
	    VM_PROT_READ, 0, PGO_LOCKED), EBUSY);
	KT_EXPECT_EQ(npages, 0);
	// Slot 5 never came from the swap allocator, so it is cleared before the object is torn down.
	uao_set_swslot(uobj, 3, 0);
	uvm_page_unbusy(pgs, 1);
	mutex_exit(uobj->vmobjlock);
	uao_detach(uobj);
}

namespace {

char cons_seen[512];
int cons_len;

void
capture_putc(dev_t, int c)
{
	// The last byte is never written. As the array starts zeroed, it is a terminated string at any
	// time, and output that does not fit is dropped.
	if (cons_len < (int)sizeof(cons_seen) - 1)
		cons_seen[cons_len++] = (char)c;
}

int
nogetc(dev_t)
{
	return 0;
}

struct consdev capture_cons = {
	nullptr, nullptr, nogetc, capture_putc, nullcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

} // namespace

KTEST(uvm_aobj, put_frees_only_without_other_references)
{
	uvm_env_boot();
	struct uvm_object *uobj = uao_create(2 * PAGE_SIZE, 0);
	struct vm_page *pgs[2] = {nullptr, nullptr};
	int npages = 2;
	mutex_enter(uobj->vmobjlock);
	uobj->pgops->pgo_get(uobj, 0, pgs, &npages, 0, VM_PROT_READ, 0, PGO_LOCKED);
	// Both pages came back busy from the get; they are released so that the put can work on them.
	uvm_page_unbusy(pgs, 2);
	KT_EXPECT_EQ(uobj->uo_npages, 2);
	uao_reference(uobj);
	// The put is entered with the object's lock held and releases it, which is why no mutex_exit
	// follows and the lock is taken again before the next put.
	uobj->pgops->pgo_put(uobj, 0, 2 * PAGE_SIZE, PGO_FREE);
	KT_EXPECT_EQ(uobj->uo_npages, 2);	// two references: deactivated only
	uao_detach(uobj);
	// An end beyond the object is cut to it, with a message.
	cn_tab = &capture_cons;
	// With the extra reference gone the put may free. The end of 8 pages is cut to 2, and both
	// pages go.
	mutex_enter(uobj->vmobjlock);
	uobj->pgops->pgo_put(uobj, 0, 8 * PAGE_SIZE, PGO_FREE);
	KT_EXPECT_EQ(uobj->uo_npages, 0);
	KT_EXPECT(strstr(cons_seen, "uao_flush: strange, got an out of range flush (fixed)\n") != nullptr);
	uao_detach(uobj);
}

KTEST(uvm_space, exec_of_a_shared_space_leaves_the_other_user_alone)
{
	struct vmspace *vm = uvm_env_vmspace();
	vaddr_t va = 0x100000;
	KT_ASSERT(uvm_map(&vm->vm_map, &va, PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_COW)) == 0);
	// The current process is given the test's space by hand; its own is kept in saved and comes
	// back through the exit below.
	struct proc *p = curproc;
	struct vmspace *saved = p->p_vmspace;
	p->p_vmspace = vm;
	uvmspace_addref(vm);	// a vfork parent shares it
	// With two references the process must get a new, empty space. The old one only loses a
	// reference, 2 to 1, and keeps its mapping.
	uvmspace_exec(curlwp, 0x1000, 0x80000000);
	KT_EXPECT(p->p_vmspace != vm);
	KT_EXPECT_EQ(p->p_vmspace->vm_map.nentries, 0);
	KT_EXPECT_EQ(vm->vm_refcnt, 1);
	KT_EXPECT_EQ(vm->vm_map.nentries, 1);
	// Not shared: emptied in place with the new bounds.
	struct vmspace *fresh = p->p_vmspace;
	uvmspace_exec(curlwp, 0x2000, 0x70000000);
	KT_EXPECT(p->p_vmspace == fresh);
	KT_EXPECT_EQ(vm_map_min(&fresh->vm_map), 0x2000u);
	// Exit on process 0's space does nothing; otherwise the space goes.
	struct vmspace *p0 = proc0.p_vmspace;
	// Exit moves a process onto process 0's space. Making that the saved one gives the current
	// process its original space back and releases fresh.
	proc0.p_vmspace = saved;
	uvm_proc_exit(p);
	KT_EXPECT(p->p_vmspace == saved);
	// The process already uses process 0's space now, so this call must drop no reference.
	uvm_proc_exit(p);
	KT_EXPECT(p->p_vmspace == saved);
	proc0.p_vmspace = p0;
	uvmspace_free(vm);
}

KTEST(uvm_space, process_0_has_the_kernel_pmap_and_forks_copies)
{
	uvm_env_boot();
	KT_ASSERT(proc0.p_vmspace != nullptr);
	KT_EXPECT(proc0.p_vmspace->vm_map.pmap == pmap_kernel());
	static struct proc child;
	// The last argument asks for a copy, not a shared space.
	uvm_proc_fork(&proc0, &child, false);
	KT_ASSERT(child.p_vmspace != nullptr);
	KT_EXPECT(child.p_vmspace != proc0.p_vmspace);
	KT_EXPECT_EQ(child.p_vmspace->vm_map.nentries, 0);
	uvmspace_free(child.p_vmspace);
}

KTEST(uvm_space, initial_limits_of_process_0)
{
	uvm_env_boot();
	static struct plimit lim;
	static struct proc p;
	p.p_limit = &lim;
	uvm_init_limits(&p);
	KT_EXPECT_EQ(lim.pl_rlimit[RLIMIT_STACK].rlim_cur, 0x200000u);
	KT_EXPECT_EQ(lim.pl_rlimit[RLIMIT_STACK].rlim_max, (rlim_t)maxsmap);
	KT_EXPECT_EQ(lim.pl_rlimit[RLIMIT_DATA].rlim_cur, 0x8000000u);
	KT_EXPECT_EQ(lim.pl_rlimit[RLIMIT_DATA].rlim_max, 0x20000000u);
	KT_EXPECT_EQ(lim.pl_rlimit[RLIMIT_AS].rlim_max, RLIM_INFINITY);
	// The cast comes before the multiplication, so the product is computed in rlim_t and not in
	// int.
	KT_EXPECT_EQ(lim.pl_rlimit[RLIMIT_RSS].rlim_cur, (rlim_t)uvmexp.free * PAGE_SIZE);
	// More than 3 GiB free caps the resident-set limit at 0xC0000000.
	int saved = uvmexp.free;
	// 0xD0000000 bytes is 3.25 GiB, just above the cap. The field is the live count of free pages,
	// so it is put back right after the call.
	uvmexp.free = 0xD0000000 / PAGE_SIZE;
	uvm_init_limits(&p);
	uvmexp.free = saved;
	KT_EXPECT_EQ(lim.pl_rlimit[RLIMIT_RSS].rlim_cur, 0xC0000000u);
}

KTEST(uvm_space, vslock_wires_a_user_buffer_until_vsunlock)
{
	struct vmspace *vm = uvm_env_vmspace();
	vaddr_t va = 0x100000;
	KT_ASSERT(uvm_map(&vm->vm_map, &va, 4 * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_COW)) == 0);
	int wired0 = uvmexp.wired;
	// Bytes 100 .. 100 + 2 pages touch three pages.
	KT_EXPECT_EQ(uvm_vslock(vm, (void *)(va + 100), 2 * PAGE_SIZE, VM_PROT_WRITE), 0);
	KT_EXPECT_EQ(uvmexp.wired, wired0 + 3);
	// Address and length must be those given to uvm_vslock, so that rounding to pages yields the
	// same three pages.
	uvm_vsunlock(vm, (void *)(va + 100), 2 * PAGE_SIZE);
	KT_EXPECT_EQ(uvmexp.wired, wired0);
	KT_EXPECT_EQ(uvm_vslock(vm, (void *)0x7000000, PAGE_SIZE, VM_PROT_READ), EFAULT);
	uvmspace_free(vm);
}

KTEST(uvm_space, kva_starvation_is_a_tenth_of_the_kmem_range)
{
	uvm_env_boot();
	KT_EXPECT(!uvm_km_va_starved_p());
	vmem_size_t total = vmem_size(kmem_arena, VMEM_ALLOC | VMEM_FREE);
	// Leaves one page less than a tenth free. With 1000 pages in total and 900 free, 900 - 100 + 1
	// = 801 are taken and 99 remain, below the limit of 100.
	vmem_size_t take = vmem_size(kmem_arena, VMEM_FREE) - total / 10 + PAGE_SIZE;
	vmem_addr_t a;
	KT_ASSERT(vmem_alloc(kmem_arena, take, VM_NOSLEEP | VM_INSTANTFIT, &a) == 0);
	KT_EXPECT(uvm_km_va_starved_p());
	vmem_free(kmem_arena, a, take);
	KT_EXPECT(!uvm_km_va_starved_p());
}

KTEST(uvm_aobj, dropping_a_range_of_a_large_object_keeps_the_slots_outside_it)
{
	uvm_env_boot();
	struct uvm_object *big = uao_create((vsize_t)0x7fffefff, 0);
	mutex_enter(big->vmobjlock);
	// Chosen around the 16-page clusters: 3 and 15 share cluster 0, 16 and 17 are in cluster 1, 40
	// is in cluster 2, and 100000 is far away. The range dropped below therefore cuts into
	// clusters 0 and 2 and covers cluster 1 whole.
	const int set[] = {3, 15, 16, 17, 40, 100000};
	for (int pg : set)
		KT_EXPECT_EQ(uao_set_swslot(big, pg, pg + 1), 0);
	// The bounds are byte offsets and the end is excluded, so page 40 is the last one dropped.
	uao_dropswap_range(big, 15 * PAGE_SIZE, 41 * PAGE_SIZE);
	KT_EXPECT_EQ(uao_find_swslot(big, 3), 4);
	for (int i = 1; i < 5; i++)
		KT_EXPECT_EQ(uao_find_swslot(big, set[i]), 0);
	KT_EXPECT_EQ(uao_find_swslot(big, 100000), 100001);
	// An end of 0 means up to the end of the object, so this clears all that is left.
	uao_dropswap_range(big, 0, 0);
	KT_EXPECT_EQ(uao_find_swslot(big, 3), 0);
	KT_EXPECT_EQ(uao_find_swslot(big, 100000), 0);
	mutex_exit(big->vmobjlock);
	uao_detach(big);
}

// Wiring pages 20 to 40 of an anonymous object drops the swap slots of
// those pages, by their own index, and hands them out on the list.
KTEST(uvm_aobj, wiring_pages_drops_their_own_swap_slots)
{
	uvm_env_boot();
	struct uvm_object *uobj = uao_create(64 * PAGE_SIZE, 0);
	// Wiring and unwiring the whole object first brings all 64 pages into memory. The second
	// wiring then finds them there and does not have to read from the invented slots.
	KT_ASSERT(uvm_obj_wirepages(uobj, 0, 64 * PAGE_SIZE, nullptr) == 0);
	uvm_obj_unwirepages(uobj, 0, 64 * PAGE_SIZE);
	mutex_enter(uobj->vmobjlock);
	for (int i = 0; i < 64; i++)
		(void)uao_set_swslot(uobj, i, 100 + i);
	mutex_exit(uobj->vmobjlock);
	const int wired = uvmexp.wired;
	struct pglist list;
	TAILQ_INIT(&list);
	KT_ASSERT(uvm_obj_wirepages(uobj, 20 * PAGE_SIZE, 40 * PAGE_SIZE, &list) == 0);
	KT_EXPECT_EQ(uvmexp.wired - wired, 20);
	int n = 0;
	struct vm_page *pg;
	TAILQ_FOREACH(pg, &list, pageq) {
		// The list is in page order and starts at the first page of the range, not at page 0.
		KT_EXPECT_EQ(pg->offset, (voff_t)(20 + n) * PAGE_SIZE);
		KT_EXPECT_EQ(pg->wire_count, 1);
		// With its swap slot gone, memory holds the only copy of the page, so it must not be
		// marked clean.
		KT_EXPECT((pg->flags & (PG_BUSY | PG_CLEAN)) == 0);
		n++;
	}
	KT_EXPECT_EQ(n, 20);
	mutex_enter(uobj->vmobjlock);
	// Counting from the start of the range instead of using the page's own index would clear pages
	// 0 to 19. Pages 19 and 40 check both edges.
	KT_EXPECT_EQ(uao_find_swslot(uobj, 0), 100);
	KT_EXPECT_EQ(uao_find_swslot(uobj, 15), 115);
	KT_EXPECT_EQ(uao_find_swslot(uobj, 19), 119);
	KT_EXPECT_EQ(uao_find_swslot(uobj, 20), 0);
	KT_EXPECT_EQ(uao_find_swslot(uobj, 39), 0);
	KT_EXPECT_EQ(uao_find_swslot(uobj, 40), 140);
	mutex_exit(uobj->vmobjlock);
	uvm_obj_unwirepages(uobj, 20 * PAGE_SIZE, 40 * PAGE_SIZE);
	KT_EXPECT_EQ(uvmexp.wired, wired);
}

KTEST(uvm_aobj, setting_an_objects_lock_drops_the_old_lock_object)
{
	uvm_env_boot();
	struct uvm_object obj;
	uvm_obj_init(&obj, &aobj_pager, true, 1);
	kmutex_t *first = obj.vmobjlock;
	// Raises the count to two: one for the object, one for the test. mutex_obj_free returns true
	// only when it drops the last, which proves that uvm_obj_setlock released the object's.
	mutex_obj_hold(first);
	kmutex_t *second = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	// The object takes over the reference from mutex_obj_alloc, so the test does not free second
	// itself.
	uvm_obj_setlock(&obj, second);
	KT_EXPECT_EQ(obj.vmobjlock, second);
	// Only the test's own reference is left.
	KT_EXPECT(mutex_obj_free(first));
	// A null lock asks the object to allocate a new one for itself.
	uvm_obj_setlock(&obj, nullptr);
	KT_EXPECT(obj.vmobjlock != nullptr && obj.vmobjlock != second);
	uvm_obj_destroy(&obj, true);
}

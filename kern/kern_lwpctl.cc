// LWP control blocks: 8-byte records in a 64 KiB area of the process,
// handed out from pages that are also wired into the kernel map so the
// scheduler can store into them at every switch.

#include "sys/types.h"
#include "uvm/uvm_mmap.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/cpu.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/lwpctl.h"
#include "sys/resource.h"
#include "sys/syscallvar.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "lib/libkern/libkern.h"

// Where the area goes: the emulation's default for new mappings.
static vaddr_t
lwp_ctl_area_addr(struct proc *p)
{
	const vaddr_t daddr = p->p_vmspace->vm_daddr;
	if (p->p_emul != nullptr && p->p_emul->e_vm_default_addr != nullptr)
		return p->p_emul->e_vm_default_addr(p, daddr, LWPCTL_UAREA_SZ);
	return uvm_default_mapaddr(p, daddr, LWPCTL_UAREA_SZ);
}

// A new page of blocks at the area's next offset; lp_lock held.
static int
lwp_ctl_newpage(struct lcproc *lp, struct lcpage **out)
{
	// lp_cur is both the next offset in the object and the count of bytes handed out, so equality
	// means the whole area already has its pages.
	if (lp->lp_cur == lp->lp_max)
		return ENOMEM;
	struct lcpage *lcp = (struct lcpage *)kmem_alloc(sizeof(*lcp), KM_SLEEP);
	// The kernel mapping takes over this extra reference, so it must exist before uvm_map() and is
	// given back by hand only when uvm_map() fails.
	uao_reference(lp->lp_uao);
	vaddr_t kva = vm_map_min(kernel_map);
	int error = uvm_map(kernel_map, &kva, PAGE_SIZE, lp->lp_uao, (voff_t)lp->lp_cur, PAGE_SIZE,
	                    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_READ | VM_PROT_WRITE,
	                                UVM_INH_NONE, UVM_ADV_RANDOM, 0));
	if (error != 0) {
		uao_detach(lp->lp_uao);
		kmem_free(lcp, sizeof(*lcp));
		return error;
	}
	// Wiring keeps the page resident, so the scheduler's stores into its blocks cannot fault.
	if ((error = uvm_map_pageable(kernel_map, kva, kva + PAGE_SIZE, false, 0)) != 0) {
		uvm_unmap1(kernel_map, kva, kva + PAGE_SIZE, 0); // drops the reference
		kmem_free(lcp, sizeof(*lcp));
		return error;
	}
	lcp->lcp_kaddr = kva;
	lcp->lcp_uaddr = lp->lp_uva + lp->lp_cur;
	lp->lp_cur += PAGE_SIZE;
	lcp->lcp_nfree = LWPCTL_PER_PAGE;
	lcp->lcp_rotor = 0;
	// A set bit marks a free block. lcp_nfree must stay equal to the number of set bits, or the
	// search in lwp_ctl_alloc() might not end.
	memset(lcp->lcp_bitmap, 0xff, sizeof(lcp->lcp_bitmap));
	TAILQ_INSERT_HEAD(&lp->lp_pages, lcp, lcp_chain);
	*out = lcp;
	return 0;
}

// Gives the calling LWP a block and returns its address in the process. A second call returns the
// same block, so an LWP holds at most one. The first caller in a process sets up the lcproc and
// the shared mapping; later ones only take a slot.
int
lwp_ctl_alloc(vaddr_t *uaddr)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;

	if ((p->p_lflag & PL_PPWAIT) != 0)
		return EBUSY; // a vfork child still runs in its parent's memory
	if (l->l_lwpctl != nullptr) {
		struct lcpage *lcp = l->l_lcpage;
		*uaddr = lcp->lcp_uaddr + (vaddr_t)((uintptr_t)l->l_lwpctl - lcp->lcp_kaddr);
		return 0;
	}
	if (p->p_vmspace == nullptr)
		return ENOMEM;

	struct lcproc *lp = p->p_lwpctl;
	if (lp == nullptr) {
		struct lcproc *nlp = (struct lcproc *)kmem_zalloc(sizeof(*nlp), KM_SLEEP);
		mutex_init(&nlp->lp_lock, MUTEX_DEFAULT, IPL_NONE);
		TAILQ_INIT(&nlp->lp_pages);
		// The record was built outside p_lock because KM_SLEEP may block. Two LWPs can race to
		// this point: the first installs its record, and the loser destroys its own and uses the
		// winner's.
		mutex_enter(&p->p_lock);
		if (p->p_lwpctl == nullptr) {
			p->p_lwpctl = nlp;
			nlp = nullptr;
		}
		lp = p->p_lwpctl;
		mutex_exit(&p->p_lock);
		if (nlp != nullptr) {
			mutex_destroy(&nlp->lp_lock);
			kmem_free(nlp, sizeof(*nlp));
		}
	}

	mutex_enter(&lp->lp_lock);
	int error = 0;
	if (lp->lp_uao == nullptr) {
		lp->lp_uao = uao_create(LWPCTL_UAREA_SZ, 0);
		lp->lp_cur = 0;
		lp->lp_max = LWPCTL_UAREA_SZ;
		lp->lp_uva = lwp_ctl_area_addr(p);
		error = uvm_map(&p->p_vmspace->vm_map, &lp->lp_uva, LWPCTL_UAREA_SZ, lp->lp_uao, 0, 0,
		                UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_READ | VM_PROT_WRITE,
		                            UVM_INH_NONE, UVM_ADV_NORMAL, 0));
		if (error != 0) {
			uao_detach(lp->lp_uao);
			// lp_uao doubles as the mark that the mapping exists; clearing it makes the next call
			// set the area up again.
			lp->lp_uao = nullptr;
			mutex_exit(&lp->lp_lock);
			return error;
		}
	}

	// The page at the head has room whenever any page has.
	struct lcpage *lcp = TAILQ_FIRST(&lp->lp_pages);
	if (lcp == nullptr || lcp->lcp_nfree == 0) {
		if ((error = lwp_ctl_newpage(lp, &lcp)) != 0) {
			mutex_exit(&lp->lp_lock);
			return error;
		}
	}
	// lcp_nfree is not zero here, so some word has a set bit and the wrap-around search ends.
	u_int i = lcp->lcp_rotor;
	while (lcp->lcp_bitmap[i] == 0)
		i = (i + 1) % LWPCTL_BITMAP_ENTRIES;
	const u_int bit = (u_int)__builtin_ctz(lcp->lcp_bitmap[i]);
	lcp->lcp_bitmap[i] &= ~(1u << bit);
	lcp->lcp_rotor = i;
	lcp->lcp_nfree--;
	// Word 1 and bit 5 give slot 37, which with 8-byte records lies 296 bytes into the page at
	// both addresses.
	const u_int slot = i * 32 + bit;
	l->l_lwpctl = (struct lwpctl *)(lcp->lcp_kaddr + slot * sizeof(struct lwpctl));
	l->l_lcpage = lcp;
	*uaddr = lcp->lcp_uaddr + slot * sizeof(struct lwpctl);
	mutex_exit(&lp->lp_lock);

	// With preemption on, the LWP could move between reading the index and storing it, and
	// overwrite the new CPU's number with the old one.
	kpreempt_disable();
	l->l_lwpctl->lc_curcpu = (int32_t)cpu_index(curcpu());
	kpreempt_enable();
	return 0;
}

void
lwp_ctl_free(struct lwp *l)
{
	struct lwpctl *lc = l->l_lwpctl;
	struct lcpage *lcp = l->l_lcpage;
	if (lc == nullptr)
		return;
	l->l_lwpctl = nullptr;
	l->l_lcpage = nullptr;
	if (lcp == nullptr) // borrowed from a vfork parent
		return;
	struct lcproc *lp = l->l_proc->p_lwpctl;
	KASSERT(lp != nullptr);
	// The inverse of the address made in lwp_ctl_alloc(): 296 bytes into the page is slot 37, so
	// word 1 and bit 5.
	const u_int slot = (u_int)(((uintptr_t)lc - lcp->lcp_kaddr) / sizeof(*lc));
	const u_int word = slot / 32;
	mutex_enter(&lp->lp_lock);
	lcp->lcp_bitmap[word] |= 1u << (slot % 32);
	lcp->lcp_nfree++;
	if (lcp->lcp_bitmap[lcp->lcp_rotor] == 0)
		lcp->lcp_rotor = word;
	// Keep a page with room at the head.
	struct lcpage *head = TAILQ_FIRST(&lp->lp_pages);
	if (head != lcp && head->lcp_nfree == 0) {
		TAILQ_REMOVE(&lp->lp_pages, lcp, lcp_chain);
		TAILQ_INSERT_HEAD(&lp->lp_pages, lcp, lcp_chain);
	}
	mutex_exit(&lp->lp_lock);
}

// At exec and exit, with one LWP left.
void
lwp_ctl_exit(void)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct lcproc *lp = p->p_lwpctl;

	// Cleared first, so that the scheduler no longer stores through a pointer into pages about to
	// be unmapped.
	l->l_lwpctl = nullptr;
	l->l_lcpage = nullptr;
	if (lp == nullptr)
		return;
	struct lcpage *lcp;
	while ((lcp = TAILQ_FIRST(&lp->lp_pages)) != nullptr) {
		TAILQ_REMOVE(&lp->lp_pages, lcp, lcp_chain);
		uvm_unmap1(kernel_map, lcp->lcp_kaddr, lcp->lcp_kaddr + PAGE_SIZE, 0);
		kmem_free(lcp, sizeof(*lcp));
	}
	if (lp->lp_uao != nullptr && p->p_vmspace != nullptr)
		uvm_unmap1(&p->p_vmspace->vm_map, lp->lp_uva, lp->lp_uva + LWPCTL_UAREA_SZ, 0);
	mutex_destroy(&lp->lp_lock);
	kmem_free(lp, sizeof(*lp));
	p->p_lwpctl = nullptr;
}

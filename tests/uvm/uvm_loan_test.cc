// Page loans: wired pages are refused, untouched copy-on-write memory
// lends the zero page, an object page freed while on loan lives until its
// last unloan, and breaking a loan gives the owner a copy.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_loan.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"

namespace {

// Maps private anonymous memory near a hint and returns the address chosen. No page exists until
// something is written, which the zero page test relies on.
vaddr_t
map_anon(struct vm_map *map, vsize_t size)
{
	vaddr_t va = 0x100000;
	KT_EXPECT_EQ(uvm_map(map, &va, size, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_COW)), 0);
	return va;
}

// A resident page of a fresh anonymous object, busy, object locked.
struct vm_page *
aobj_page(struct uvm_object *uobj, uint8_t fill)
{
	struct vm_page *pg = nullptr;
	int npages = 1;
	// Still held on return: the caller must release vmobjlock, and must deal with the busy flag
	// too.
	mutex_enter(uobj->vmobjlock);
	KT_EXPECT_EQ(uobj->pgops->pgo_get(uobj, 0, &pg, &npages, 0, VM_PROT_WRITE, 0, PGO_LOCKED),
	    0);
	static uint8_t buf[PAGE_SIZE];
	memset(buf, fill, sizeof(buf));
	// The page has no mapping here, so it is filled through its physical address. The VM system
	// sees no write, which is why PG_CLEAN is cleared by hand below.
	hw_phys_write((uint32_t)pg->phys_addr, buf, sizeof(buf));
	pg->flags &= ~PG_CLEAN;
	return pg;
}

// Reads physical memory directly, so it also works on a page that has lost its owner or its
// mapping.
uint8_t
first_byte(const struct vm_page *pg)
{
	uint8_t b;
	hw_phys_read((uint32_t)pg->phys_addr, &b, 1);
	return b;
}

} // namespace

KTEST(uvm_loan, a_wired_page_is_refused_and_nothing_stays_loaned)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	const vaddr_t va = map_anon(map, 2 * PAGE_SIZE);
	KT_ASSERT(uvm_env_write(map, va, 1) == 0);
	KT_ASSERT(uvm_env_write(map, va + PAGE_SIZE, 2) == 0);
	struct vm_page *p0 = PHYS_TO_VM_PAGE(uvm_env_pa(map, va));
	struct vm_page *p1 = PHYS_TO_VM_PAGE(uvm_env_pa(map, va + PAGE_SIZE));
	mutex_enter(&uvm_pageqlock);
	// Only the second page is wired, so the loan of the first must be undone when the second is
	// refused.
	uvm_pagewire(p1);
	mutex_exit(&uvm_pageqlock);
	struct vm_page *got[2] = {};
	KT_EXPECT_EQ(uvm_loan(map, va, 2 * PAGE_SIZE, got, UVM_LOAN_TOPAGE), EINVAL);
	KT_EXPECT_EQ(p0->loan_count, 0);
	KT_EXPECT_EQ(p1->loan_count, 0);
	mutex_enter(&uvm_pageqlock);
	uvm_pageunwire(p1);
	mutex_exit(&uvm_pageqlock);
	// Loans to anons are not made, and an unmapped address is ENOENT.
	KT_EXPECT_EQ(uvm_loan(map, va, PAGE_SIZE, got, UVM_LOAN_TOANON), EINVAL);
	KT_EXPECT_EQ(uvm_loan(map, 0x40000000, PAGE_SIZE, got, UVM_LOAN_TOPAGE), ENOENT);

	// An object page: EBUSY from uvm_loanpage, no loan left.
	struct uvm_object *uobj = uao_create(PAGE_SIZE, 0);
	struct vm_page *pg = aobj_page(uobj, 7);
	mutex_enter(&uvm_pageqlock);
	uvm_pagewire(pg);
	mutex_exit(&uvm_pageqlock);
	KT_EXPECT_EQ(uvm_loanpage(&pg, 1), EBUSY);
	KT_EXPECT_EQ(pg->loan_count, 0);
	// A refused loan clears the busy flag too, just as a successful one does.
	KT_EXPECT((pg->flags & PG_BUSY) == 0);
	mutex_enter(&uvm_pageqlock);
	uvm_pageunwire(pg);
	mutex_exit(&uvm_pageqlock);
	mutex_exit(uobj->vmobjlock);
	uao_detach(uobj);
	uvmspace_free(vm);
}

KTEST(uvm_loan, untouched_copy_on_write_memory_lends_one_zero_page)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	const vaddr_t va = map_anon(map, 3 * PAGE_SIZE);
	struct vm_page *got[3] = {};
	KT_ASSERT(uvm_loan(map, va, 3 * PAGE_SIZE, got, UVM_LOAN_TOPAGE) == 0);
	KT_EXPECT(got[0] == got[1] && got[1] == got[2]);
	KT_EXPECT(got[0]->uobject == &uvm_loanzero_object);
	// One page fills three slots and counts one loan for each.
	KT_EXPECT_EQ(got[0]->loan_count, 3);
	KT_EXPECT_EQ(first_byte(got[0]), 0);
	struct vm_page *zero = got[0];
	uvm_unloan(got, 3, UVM_LOAN_TOPAGE);
	KT_EXPECT_EQ(zero->loan_count, 0);
	// The zero page still has its owner, so dropping the last loan leaves it resident for the next
	// borrower.
	KT_EXPECT(uvm_pagelookup(&uvm_loanzero_object, 0) == zero);
	uvmspace_free(vm);
}

KTEST(uvm_loan, an_object_page_freed_on_loan_lives_until_the_last_unloan)
{
	uvm_env_boot();
	struct uvm_object *uobj = uao_create(PAGE_SIZE, 0);
	struct vm_page *pg = aobj_page(uobj, 9);
	KT_ASSERT(uvm_loanpage(&pg, 1) == 0);
	// uvm_loanpage cleared the busy flag, but it expects a busy page, so the flag is set again
	// before the second loan. The object lock has been held throughout.
	pg->flags |= PG_BUSY;
	KT_ASSERT(uvm_loanpage(&pg, 1) == 0);
	KT_EXPECT_EQ(pg->loan_count, 2);
	mutex_enter(&uvm_pageqlock);
	// With two loans out, freeing only takes the page away from its object. The unloans then bring
	// the count from 2 to 1 and from 1 to 0, and just the last one puts the page on the free list.
	uvm_pagefree(pg);
	mutex_exit(&uvm_pageqlock);
	KT_EXPECT(pg->uobject == nullptr && (pg->pqflags & PQ_FREE) == 0);
	KT_EXPECT(uvm_pagelookup(uobj, 0) == nullptr);
	mutex_exit(uobj->vmobjlock);
	struct vm_page *loans[1] = {pg};
	uvm_unloan(loans, 1, UVM_LOAN_TOPAGE);
	KT_EXPECT((pg->pqflags & PQ_FREE) == 0);
	KT_EXPECT_EQ(pg->loan_count, 1);
	uvm_unloan(loans, 1, UVM_LOAN_TOPAGE);
	KT_EXPECT((pg->pqflags & PQ_FREE) != 0);
	// With loans to anons nothing is done.
	uvm_unloan(loans, 1, UVM_LOAN_TOANON);
	uao_detach(uobj);
}

KTEST(uvm_loan, breaking_a_loan_gives_the_object_a_copy)
{
	uvm_env_boot();
	struct uvm_object *uobj = uao_create(PAGE_SIZE, 0);
	struct vm_page *pg = aobj_page(uobj, 0x5c);
	KT_ASSERT(uvm_loanpage(&pg, 1) == 0);
	pg->flags |= PG_BUSY;
	// The object's slot at offset 0 passes to the new page, which comes back busy; the old page
	// loses its owner and its busy flag but keeps the loan.
	struct vm_page *npg = uvm_loanbreak(pg);
	KT_ASSERT(npg != nullptr);
	KT_EXPECT(npg != pg && uvm_pagelookup(uobj, 0) == npg);
	KT_EXPECT((npg->flags & PG_BUSY) != 0 && (pg->flags & PG_BUSY) == 0);
	KT_EXPECT_EQ(first_byte(npg), 0x5c);
	KT_EXPECT_EQ(pg->loan_count, 1);
	KT_EXPECT(pg->uobject == nullptr);
	mutex_enter(&uvm_pageqlock);
	// The copy must stop being busy before the object lock is dropped, or later users of the page
	// would wait on it.
	uvm_page_unbusy(&npg, 1);
	mutex_exit(&uvm_pageqlock);
	mutex_exit(uobj->vmobjlock);
	struct vm_page *loans[1] = {pg};
	uvm_unloan(loans, 1, UVM_LOAN_TOPAGE);
	KT_EXPECT((pg->pqflags & PQ_FREE) != 0);

	// The loaned pages of an object, through its pager.
	struct vm_page *got[2] = {};
	struct uvm_object *two = uao_create(2 * PAGE_SIZE, 0);
	// Called without the object lock. The object was never touched, so its pager has to create
	// both pages first.
	KT_ASSERT(uvm_loanuobjpages(two, 0, 2, got) == 0);
	KT_EXPECT(got[0] != nullptr && got[1] != nullptr && got[0] != got[1]);
	KT_EXPECT(got[0]->loan_count == 1 && got[1]->loan_count == 1);
	uvm_unloan(got, 2, UVM_LOAN_TOPAGE);
	// In contrast to the ownerless page above, a page that still has its object outlives its last
	// loan.
	KT_EXPECT(got[0]->loan_count == 0 && got[0]->uobject == two);
	uao_detach(two);
	uao_detach(uobj);
}

KTEST(uvm_loan, a_write_fault_breaks_the_loan_of_an_anon_page)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	const vaddr_t va = map_anon(map, PAGE_SIZE);
	KT_ASSERT(uvm_env_write(map, va, 0x33) == 0);
	struct vm_page *got[1] = {};
	KT_ASSERT(uvm_loan(map, va, PAGE_SIZE, got, UVM_LOAN_TOPAGE) == 0);
	struct vm_page *lent = got[0];
	// The loan hands out the page itself and not a copy.
	KT_EXPECT(lent->phys_addr == uvm_env_pa(map, va));
	KT_EXPECT_EQ(lent->loan_count, 1);
	uint8_t b = 0;
	// Reading must not break the loan; only the write below may.
	KT_EXPECT_EQ(uvm_env_read(map, va, &b), 0);
	KT_EXPECT_EQ(b, 0x33);
	// The write goes to a copy; the borrower keeps what it saw.
	KT_ASSERT(uvm_env_write(map, va, 0x44) == 0);
	KT_EXPECT(uvm_env_pa(map, va) != lent->phys_addr);
	KT_EXPECT_EQ(first_byte(lent), 0x33);
	// The anon has moved on to the copy, so the borrower's unloan is what frees the old page.
	KT_EXPECT(lent->uanon == nullptr);
	KT_EXPECT_EQ(uvm_env_read(map, va, &b), 0);
	KT_EXPECT_EQ(b, 0x44);
	uvm_unloan(got, 1, UVM_LOAN_TOPAGE);
	KT_EXPECT((lent->pqflags & PQ_FREE) != 0);
	uvmspace_free(vm);
}

namespace {

// A pager whose pages belong to two other objects with locks of their
// own (as a layered object's may): page i of the chunk is page 0 of
// lender[i % 2].
struct uvm_object *lender[2];

// Entered with the lock of uobj held and returns with it released. It is dropped before a lender's
// lock is taken, so the two are not held together, and each page is fetched under its own owner's
// lock.
int
two_lender_get(struct uvm_object *uobj, voff_t, struct vm_page **pps, int *npagesp, int,
    vm_prot_t, int, int)
{
	mutex_exit(uobj->vmobjlock);
	// There are only two lenders, so a larger request is cut to two pages and the count is written
	// back through npagesp.
	const int n = MIN(*npagesp, 2);
	for (int i = 0; i < n; i++) {
		struct uvm_object *lo = lender[i % 2];
		int one = 1;
		mutex_enter(lo->vmobjlock);
		const int error = lo->pgops->pgo_get(lo, 0, &pps[i], &one, 0, VM_PROT_READ, 0,
		    PGO_LOCKED);
		mutex_exit(lo->vmobjlock);
		if (error != 0)
			return error;
	}
	*npagesp = n;
	return 0;
}

// The initialisers are positional: two_lender_get must stay in the slot of pgo_get. The other
// operations are null, so the tested path must not call them.
const struct uvm_pagerops two_lender_pager = {
	nullptr, nullptr, nullptr, nullptr, two_lender_get, nullptr,
};

} // namespace

KTEST(uvm_loan, object_pages_under_different_locks_are_loaned_each_under_its_own)
{
	uvm_env_boot();
	for (int i = 0; i < 2; i++) {
		lender[i] = uao_create(PAGE_SIZE, 0);
		struct vm_page *pg = aobj_page(lender[i], (uint8_t)(i + 1));
		// aobj_page leaves the page busy. Left so, the pager's later pgo_get would find it in use
		// and wait for this thread.
		pg->flags &= ~PG_BUSY;
		mutex_exit(lender[i]->vmobjlock);
	}
	struct uvm_object obj;
	uvm_obj_init(&obj, &two_lender_pager, true, 1);
	struct vm_page *pages[2] = {nullptr, nullptr};
	KT_ASSERT_EQ(uvm_loanuobjpages(&obj, 0, 2, pages), 0);
	for (int i = 0; i < 2; i++) {
		KT_ASSERT(pages[i] != nullptr);
		// The pages keep their lender as owner and never belong to obj, so the loan code has to go
		// by the lock of each page's owner.
		KT_EXPECT(pages[i]->uobject == lender[i]);
		KT_EXPECT_EQ(pages[i]->loan_count, 1);
		KT_EXPECT_EQ(first_byte(pages[i]), i + 1);
		KT_EXPECT_EQ(pages[i]->flags & PG_BUSY, 0);
	}
	uvm_unloan(pages, 2, UVM_LOAN_TOPAGE);
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(pages[i]->loan_count, 0);
		// Detached only after the unloan, while the pages still had an owner to stay with.
		uao_detach(lender[i]);
	}
	uvm_obj_destroy(&obj, true);
}

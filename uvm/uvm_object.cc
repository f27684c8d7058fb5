// Memory object set-up shared by every pager, and wiring an object's pages.

#include "sys/param.h"
#include "uvm/uvm_bio.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_aobj.h"
#include "lib/libkern/libkern.h"

// Sets up and tears down memory objects and their locks, wires and unwires ranges of their pages,
// and prints them for debugging. Wiring fetches pages through the object's own pgo_get in batches,
// and its error path hands the part already done to the unwiring routine. Both take the object
// lock first and uvm_pageqlock inside it, so a caller must hold neither.
extern const rb_tree_ops_t uvm_page_tree_ops;
const struct uvm_pagerops *uvm_vnodeops_p;

void
uvm_obj_init(struct uvm_object *uo, const struct uvm_pagerops *ops,
    bool alock, unsigned refs)
{
	uo->vmobjlock = alock ? mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE) : nullptr;
	uo->pgops = ops;
	TAILQ_INIT(&uo->memq);
	uo->uo_npages = 0;
	uo->uo_refs = refs;
	rb_tree_init(&uo->rb_tree, &uvm_page_tree_ops);
	LIST_INIT(&uo->uo_ubc);
	uo->uo_hint = nullptr;
}

// The buffer cache, when the image has it.

void
uvm_obj_destroy(struct uvm_object *uo, bool dlock)
{
	KASSERT(uo->uo_npages == 0);
	// Windows of the buffer cache must forget the object first.
	ubc_purge(uo);
	if (dlock && uo->vmobjlock != nullptr)
		mutex_obj_free(uo->vmobjlock);
	uo->vmobjlock = nullptr;
}

void
uvm_obj_setlock(struct uvm_object *uo, kmutex_t *lockptr)
{
	// The object held a reference on its old lock object.
	kmutex_t *const olock = uo->vmobjlock;
	// The new lock is in place before the reference on the old one is dropped. A null lockptr
	// gives the object a fresh lock of its own.
	uo->vmobjlock = lockptr != nullptr ? lockptr : mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	if (olock != nullptr)
		(void)mutex_obj_free(olock);
}

namespace {

constexpr int WIRE_BATCH = 16;

} // namespace

int
uvm_obj_wirepages(struct uvm_object *uobj, off_t start, off_t end, struct pglist *list)
{
	struct vm_page *pgs[WIRE_BATCH];
	off_t offset = start;
	mutex_enter(uobj->vmobjlock);
	while (offset < end) {
		// With batches of 16, a range of 40 pages goes in rounds of 16, 16 and 8.
		int npages = (int)MIN((off_t)WIRE_BATCH, (end - offset) >> PAGE_SHIFT);
		if (npages == 0)
			break;
		memset(pgs, 0, sizeof(pgs));
		const int error = uobj->pgops->pgo_get(uobj, (voff_t)offset, pgs, &npages, 0,
		    VM_PROT_READ | VM_PROT_WRITE, UVM_ADV_SEQUENTIAL, PGO_ALLPAGES | PGO_SYNCIO);
		if (error != 0) {
			// pgo_get has released the object lock by now, so unwiring can take it again. Only
			// [start, offset) was wired; the failing batch never was.
			uvm_obj_unwirepages(uobj, start, offset);
			return error;
		}
		mutex_enter(uobj->vmobjlock);
		for (int i = 0; i < npages; i++) {
			struct vm_page *pg = pgs[i];
			// No page is on loan without the loan code.
			KASSERT(pg->loan_count == 0);
			if ((pg->pqflags & PQ_AOBJ) != 0) {
				pg->flags &= ~PG_CLEAN;
				// Without its swap slot the page in memory is the only copy, which is why it is
				// marked dirty first.
				uao_dropswap(uobj, (int)(pg->offset >> PAGE_SHIFT));
			}
		}
		mutex_enter(&uvm_pageqlock);
		for (int i = 0; i < npages; i++) {
			// Wiring takes the page off the paging queues, which frees its pageq link for the
			// caller's list on the next lines.
			uvm_pagewire(pgs[i]);
			if (list != nullptr)
				TAILQ_INSERT_TAIL(list, pgs[i], pageq);
		}
		uvm_page_unbusy(pgs, npages);
		mutex_exit(&uvm_pageqlock);
		offset += (off_t)npages << PAGE_SHIFT;
	}
	mutex_exit(uobj->vmobjlock);
	return 0;
}

void
uvm_obj_unwirepages(struct uvm_object *uobj, off_t start, off_t end)
{
	mutex_enter(uobj->vmobjlock);
	mutex_enter(&uvm_pageqlock);
	for (off_t offset = start; offset < end; offset += PAGE_SIZE) {
		struct vm_page *pg = uvm_pagelookup(uobj, (voff_t)offset);
		KASSERT(pg != nullptr && pg->wire_count != 0);
		uvm_pageunwire(pg);
	}
	mutex_exit(&uvm_pageqlock);
	mutex_exit(uobj->vmobjlock);
}

void
uvm_object_printit(struct uvm_object *uobj, bool full, void (*pr)(const char *, ...))
{
	(*pr)("OBJECT %p: locked=%d, pgops=%p, npages=%d, ", uobj,
	    uobj->vmobjlock != nullptr && mutex_owned(uobj->vmobjlock), uobj->pgops,
	    uobj->uo_npages);
	if (UVM_OBJ_IS_KERN_OBJECT(uobj))
		(*pr)("refs=<SYSTEM>\n");
	else
		(*pr)("refs=%d\n", (int)uobj->uo_refs);
	if (!full)
		return;
	(*pr)("  PAGES <pg,offset>:\n  ");
	int cnt = 0;
	struct vm_page *pg;
	TAILQ_FOREACH(pg, &uobj->memq, listq) {
		cnt++;
		(*pr)("<%p,0x%llx> ", pg, (unsigned long long)pg->offset);
		if ((cnt % 3) == 0)
			(*pr)("\n  ");
	}
	if ((cnt % 3) != 0)
		(*pr)("\n");
}

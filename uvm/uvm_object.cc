// Memory object set-up shared by every pager.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"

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
}

// The buffer cache, when the image has it.
void	ubc_purge(struct uvm_object *) __attribute__((weak));

void
uvm_obj_destroy(struct uvm_object *uo, bool dlock)
{
	KASSERT(uo->uo_npages == 0);
	// Windows of the buffer cache must forget the object first.
	if (ubc_purge != nullptr)
		ubc_purge(uo);
	if (dlock && uo->vmobjlock != nullptr)
		mutex_obj_free(uo->vmobjlock);
	uo->vmobjlock = nullptr;
}

void
uvm_obj_setlock(struct uvm_object *uo, kmutex_t *lockptr)
{
	uo->vmobjlock = lockptr;
}

// The vnode pager. Every vnode embeds a memory object whose lock is the
// vnode's interlock; its pager turns page requests into the file system's
// getpages and putpages operations.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vnode.h"
#include "uvm/uvm_readahead.h"

namespace {

void
uvn_reference(struct uvm_object *uobj)
{
	vref(uvn_vnode(uobj));
}

void
uvn_detach(struct uvm_object *uobj)
{
	vrele(uvn_vnode(uobj));
}

int
uvn_get(struct uvm_object *uobj, voff_t offset, struct vm_page **pps, int *npagesp,
    int centeridx, vm_prot_t access_type, int advice, int flags)
{
	struct vnode *vp = uvn_vnode(uobj);
	// Read-ahead is skipped for PGO_LOCKED requests, since vn_ra_allocctx may drop and retake the
	// interlock while allocating a context.
	if (vp->v_type == VREG && (access_type & VM_PROT_WRITE) == 0 &&
	    (flags & PGO_LOCKED) == 0) {
		vn_ra_allocctx(vp);
		uvm_ra_request((struct uvm_ractx *)vp->v_ractx, advice, uobj, offset,
		    ptoa((size_t)*npagesp));
	}
	return VOP_GETPAGES(vp, offset, pps, npagesp, centeridx, access_type, advice, flags);
}

int
uvn_put(struct uvm_object *uobj, voff_t start, voff_t end, int flags)
{
	return VOP_PUTPAGES(uvn_vnode(uobj), start, end, flags);
}

// Returns 1 with the page in *pgp marked busy for the caller, or 0 with *pgp untouched. The object
// lock is held on entry and return, but may be dropped in between to sleep.
int
uvn_findpage(struct uvm_object *uobj, voff_t offset, struct vm_page **pgp, int flags)
{
	if (*pgp != nullptr)
		return 0;
	struct vm_page *pg;
	for (;;) {
		pg = uvm_pagelookup(uobj, offset);
		if (pg == nullptr) {
			if ((flags & UFP_NOALLOC) != 0)
				return 0;
			pg = uvm_pagealloc_strat(uobj, offset, nullptr, 0, UVM_PGA_STRAT_NORMAL, 0);
			if (pg == nullptr) {
				if ((flags & UFP_NOWAIT) != 0)
					return 0;
				// While the lock is dropped another thread may enter a page at this offset, so the
				// lookup starts over.
				mutex_exit(uobj->vmobjlock);
				uvm_wait("uvn_fp1");
				mutex_enter(uobj->vmobjlock);
				continue;
			}
			// New: busy, fake and clean as allocated.
			break;
		}
		if ((flags & UFP_NOCACHE) != 0)
			return 0;
		if ((pg->flags & PG_BUSY) != 0) {
			if ((flags & UFP_NOWAIT) != 0)
				return 0;
			// PG_WANTED is set before the lock is released by the sleep. PNORELOCK leaves the lock
			// for us to retake, and the page may be gone by then, so pg is looked up afresh.
			pg->flags |= PG_WANTED;
			mtsleep(pg, PNORELOCK, "uvn_fp2", 0, uobj->vmobjlock);
			mutex_enter(uobj->vmobjlock);
			continue;
		}
		if ((flags & UFP_NORDONLY) != 0 && (pg->flags & PG_RDONLY) != 0)
			return 0;
		if ((flags & UFP_DIRTYONLY) != 0) {
			// pmap_clear_modify comes first so that it runs even when PG_CLEAN is already off;
			// otherwise a stale modified bit would make the page look dirty again next time.
			const bool dirty = pmap_clear_modify(pg) || (pg->flags & PG_CLEAN) == 0;
			pg->flags |= PG_CLEAN;
			if (!dirty)
				return 0;
		}
		pg->flags |= PG_BUSY;
		break;
	}
	*pgp = pg;
	return 1;
}

} // namespace

const struct uvm_pagerops uvm_vnodeops = {
	nullptr, uvn_reference, uvn_detach, nullptr, uvn_get, uvn_put,
};

void
uvm_vnode_init(struct vnode *vp)
{
	uvm_vnodeops_p = &uvm_vnodeops;
	uvm_obj_init(&vp->v_uobj, &uvm_vnodeops, false, 0);
	// From here on vmobjlock and v_interlock are the same mutex, and the functions below use
	// either name.
	uvm_obj_setlock(&vp->v_uobj, vp->v_interlock);
}

// A UFP_DIRTYONLY scan stops at the first slot that yields nothing, and *npagesp then counts that
// slot too. With 4 pages going backward and slot 1 clean, slots 3 and 2 are taken: the result is 2
// and *npagesp is 3.
int
uvn_findpages(struct uvm_object *uobj, voff_t offset, unsigned *npagesp,
    struct vm_page **pgs, int flags)
{
	const unsigned npages = *npagesp;
	const bool backward = (flags & UFP_BACKWARD) != 0;
	int found = 0;
	unsigned i;
	for (i = 0; i < npages; i++) {
		const unsigned slot = backward ? npages - 1 - i : i;
		const int got = uvn_findpage(uobj, offset + ptoa((voff_t)slot), &pgs[slot], flags);
		found += got;
		if (got == 0 && (flags & UFP_DIRTYONLY) != 0) {
			i++;
			break;
		}
	}
	*npagesp = i;
	return found;
}

void
uvm_vnp_setsize(struct vnode *vp, off_t newsize)
{
	struct uvm_object * const uobj = &vp->v_uobj;
	// The page holding the new end stays. With 4096-byte pages, shrinking 10000 to 5000 frees from
	// 8192 on, while shrinking 8000 to 5000 frees nothing.
	const voff_t pgend = round_page(newsize);
	mutex_enter(uobj->vmobjlock);
	const off_t oldsize = vp->v_writesize;
	// A size not yet set has no pages to cut.
	if (oldsize != VSIZENOTSET && oldsize > pgend) {
		(void)uvn_put(uobj, pgend, 0, PGO_FREE | PGO_SYNCIO);
		// The put operation returns with the lock released.
		mutex_enter(uobj->vmobjlock);
	}
	vp->v_size = vp->v_writesize = newsize;
	mutex_exit(uobj->vmobjlock);
}

void
uvm_vnp_setwritesize(struct vnode *vp, off_t newsize)
{
	mutex_enter(vp->v_interlock);
	vp->v_writesize = newsize;
	mutex_exit(vp->v_interlock);
}

// Regular files read through the pager get a read-ahead context; its
// memory is freed when the vnode is cleaned.
void
vn_ra_allocctx(struct vnode *vp)
{
	KASSERT(mutex_owned(vp->v_interlock));
	if (vp->v_type != VREG || vp->v_ractx != nullptr)
		return;
	mutex_exit(vp->v_interlock);
	struct uvm_ractx *ra = uvm_ra_allocctx();
	mutex_enter(vp->v_interlock);
	if (ra == nullptr)
		return;
	// Another thread may have installed a context while the interlock was dropped; the first one
	// stays and ours is freed.
	if (vp->v_ractx != nullptr) {
		uvm_ra_freectx(ra);
		return;
	}
	vp->v_ractx = ra;
}

bool
uvn_text_p(struct uvm_object *uobj)
{
	return (uvn_vnode(uobj)->v_iflag & VI_EXECMAP) != 0;
}

bool
uvn_clean_p(struct uvm_object *uobj)
{
	return (uvn_vnode(uobj)->v_iflag & VI_ONWORKLST) == 0;
}

// True off the work list, or when VI_WRMAP is set without VI_WRMAPDIRTY.
bool
uvn_needs_writefault_p(struct uvm_object *uobj)
{
	const int f = uvn_vnode(uobj)->v_iflag;
	return uvn_clean_p(uobj) || (f & (VI_WRMAP | VI_WRMAPDIRTY)) == VI_WRMAP;
}

// Backing store for a byte range of a file that lives in the page cache:
// the range's pages are brought in busy before its blocks are allocated,
// so that fragments moved by the allocation reach their new place from
// the pages, and a page-in never sees the range half allocated.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_vnode.h"
#include "miscfs/genfs/genfs_node.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"

int
ufs_balloc_range(struct vnode *vp, off_t off, off_t len, kauth_cred_t cred, int flags)
{
	const struct genfsops *gop = VTOG(vp)->g_op;
	const off_t bsize = (off_t)1 << VTOI(vp)->i_ump->um_bshift;
	struct uvm_object *uobj = &vp->v_uobj;

	off_t eob;
	GOP_SIZE(vp, MAX(vp->v_size, off + len), &eob, 0);
	const off_t pagemask = (off_t)PAGE_SIZE - 1;
	const off_t pagestart = off & ~(bsize - 1) & ~pagemask;
	// Every page of the range's blocks, up to the end of file.
	const off_t blockend = (off + len + bsize - 1) & ~(bsize - 1);
	int npages = (int)((MIN((blockend + pagemask) & ~pagemask, (eob + pagemask) & ~pagemask) -
	    pagestart) >> PAGE_SHIFT);
	const size_t pgssize = (size_t)npages * sizeof(struct vm_page *);
	struct vm_page **pgs = (struct vm_page **)kmem_zalloc(pgssize, KM_SLEEP);

	// Held from before the pages are read until the blocks exist.
	genfs_node_wrlock(vp);
	mutex_enter(uobj->vmobjlock);
	int error = VOP_GETPAGES(vp, pagestart, pgs, &npages, 0, VM_PROT_WRITE, 0,
	    PGO_SYNCIO | PGO_PASTEOF | PGO_NOBLOCKALLOC | PGO_NOTIMESTAMP | PGO_GLOCKHELD);
	if (error != 0) {
		genfs_node_unlock(vp);
		kmem_free(pgs, pgssize);
		return error;
	}

	const off_t rem = off & (bsize - 1);
	error = (*gop->gop_alloc)(vp, off - rem, len + rem, flags, cred);
	genfs_node_unlock(vp);
	GOP_SIZE(vp, off + len, &eob, 0);

	// Pages wholly inside the allocated blocks may now be written through
	// a mapping without a fault; all of them must reach the disk.
	mutex_enter(uobj->vmobjlock);
	mutex_enter(&uvm_pageqlock);
	for (int i = 0; i < npages; i++) {
		struct vm_page *pg = pgs[i];
		if (error == 0) {
			const off_t pgoff = pagestart + ((off_t)i << PAGE_SHIFT);
			if (pgoff >= off - rem && pgoff + (off_t)PAGE_SIZE <= eob)
				pg->flags &= ~PG_RDONLY;
			pg->flags &= ~PG_CLEAN;
		}
		uvm_pageactivate(pg);
	}
	uvm_page_unbusy(pgs, npages);
	mutex_exit(&uvm_pageqlock);
	mutex_exit(uobj->vmobjlock);
	kmem_free(pgs, pgssize);
	return error;
}

int
ufs_ubc_uiomove(struct vnode *vp, struct uio *uio, off_t len, int ioflag, int ubcflags)
{
	if ((vp->v_iflag & VI_TEXT) != 0)
		ubcflags |= UBC_UNMAP;
	return ubc_uiomove(&vp->v_uobj, uio, (vsize_t)len, ioflag & IO_ADV_MASK, ubcflags);
}

void
ufs_ubc_zerorange(struct vnode *vp, off_t off, off_t len)
{
	if (len > 0)
		ubc_zerorange(&vp->v_uobj, off, (size_t)len,
		    (vp->v_iflag & VI_TEXT) != 0 ? UBC_UNMAP : 0);
}

void
ufs_setwritesize(struct vnode *vp, off_t size)
{
	uvm_vnp_setwritesize(vp, size);
}

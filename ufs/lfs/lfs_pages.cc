// Pages of log-structured files. A file's blocks live in the buffer
// cache until the segment writer gives them addresses, so a page is
// filled from the buffer cache (it then sees blocks not yet in the log)
// and a dirty page is written by copying it into its block's buffer,
// which the next segment write gathers: never in place. The page daemon
// never writes an LFS page: it queues the inode on the volume's paging
// chain, and the writer thread writes the chain.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/syncfs/syncfs.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_vnode.h"
#include "uvm/uvm_pmap.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "ufs/lfs/lfs_log.h"

namespace {

struct lfs *
fs_of(struct vnode *vp)
{
	return (struct lfs *)VTOI(vp)->i_ump->um_fs;
}

bool
is_pagedaemon(void)
{
	return uvm.pagedaemon_lwp != nullptr && curlwp == uvm.pagedaemon_lwp;
}

struct vm_page *
page_at_or_after(struct uvm_object *uobj, voff_t off)
{
	return (struct vm_page *)rb_tree_find_node_geq(&uobj->rb_tree, &off);
}

// Pages a block spans; a block smaller than a page is the page.
int
pages_per_block(const struct lfs *fs)
{
	return MAX((int)(fs->lfs_sb.lfs_bsize >> PAGE_SHIFT), 1);
}

off_t
block_bytes(const struct lfs *fs)
{
	return MAX((off_t)fs->lfs_sb.lfs_bsize, (off_t)PAGE_SIZE);
}

void
pchain_remove(struct lfs *fs, struct inode *ip)
{
	mutex_enter(&lfs_lock);
	if (ip->i_flag & IN_PAGING) {
		ip->i_flag &= ~IN_PAGING;
		TAILQ_REMOVE(&fs->lfs_pchainhd, ip, i_lfs_pchain);
	}
	mutex_exit(&lfs_lock);
}

// Reads len bytes of the file at off into kernel memory through the
// buffer cache; bytes past the end of the file read as zeros.
int
read_blocks(struct vnode *vp, off_t off, char *dst, size_t len)
{
	struct inode *ip = VTOI(vp);
	const struct lfs_superblock *sb = &fs_of(vp)->lfs_sb;
	const off_t bsize = (off_t)sb->lfs_bsize;
	const off_t size = (off_t)ip->i_size;
	memset(dst, 0, len);
	for (off_t o = off; o < off + (off_t)len && o < size;) {
		const daddr_t lbn = o >> sb->lfs_bshift;
		const off_t pos = o & (bsize - 1);
		const off_t n = MIN(MIN(bsize - pos, off + (off_t)len - o), size - o);
		struct buf *bp;
		int error = bread(vp, lbn, ufs_blksize(ip, lbn), nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			return error;
		}
		const off_t have = MAX((off_t)bp->b_bcount - (off_t)bp->b_resid - pos, (off_t)0);
		memcpy(dst + (o - off), (char *)bp->b_data + pos, (size_t)MIN(n, have));
		brelse(bp, 0);
		o += n;
	}
	return 0;
}

} // namespace

int
lfs_getpages(void *v)
{
	struct vop_getpages_args *ap = (struct vop_getpages_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uvm_object *uobj = &vp->v_uobj;
	const bool memwrite = (ap->a_access_type & VM_PROT_WRITE) != 0;
	struct vm_page **pgs = ap->a_m;
	unsigned npages = (unsigned)*ap->a_count;

	if (memwrite && fs_of(vp)->lfs_ronly) {
		if (!(ap->a_flags & PGO_LOCKED))
			mutex_exit(uobj->vmobjlock);
		return EROFS;
	}
	// Only the file system writes the ifile, never through its pages.
	if (memwrite && VTOI(vp)->i_number == LFS_IFILE_INUM) {
		if (!(ap->a_flags & PGO_LOCKED))
			mutex_exit(uobj->vmobjlock);
		return EPERM;
	}
	// Pages about to be written through a mapping change the file: the
	// next segment write takes its inode too.
	if (memwrite) {
		struct inode *ip = VTOI(vp);
		mutex_enter(&lfs_lock);
		if (!(ip->i_flag & (IN_MODIFIED | IN_ACCESSED | IN_CLEANING)))
			fs_of(vp)->lfs_sb.lfs_uinodes++;
		ip->i_flag |= IN_MODIFIED;
		mutex_exit(&lfs_lock);
	}
	if (ap->a_flags & PGO_LOCKED) {
		(void)uvn_findpages(uobj, ap->a_offset, &npages, pgs,
		    UFP_NOWAIT | UFP_NOALLOC | (memwrite ? UFP_NORDONLY : 0));
		if (pgs[ap->a_centeridx] == nullptr)
			return EBUSY;
		if (memwrite)
			genfs_markdirty(vp);
		return 0;
	}
	if (ap->a_offset + ((off_t)ap->a_centeridx << PAGE_SHIFT) >= vp->v_size) {
		mutex_exit(uobj->vmobjlock);
		return EINVAL;
	}
	// Read-ahead is not worth a page filled by copying.
	if (!(ap->a_flags & PGO_SYNCIO)) {
		mutex_exit(uobj->vmobjlock);
		return 0;
	}
	for (unsigned i = 0; i < npages; i++)
		if (pgs[i] == PGO_DONTCARE)
			pgs[i] = nullptr;
	(void)uvn_findpages(uobj, ap->a_offset, &npages, pgs, UFP_ALL);
	mutex_exit(uobj->vmobjlock);
	const vaddr_t kva = uvm_pagermapin(pgs, (int)npages,
	    UVMPAGER_MAPIN_READ | UVMPAGER_MAPIN_WAITOK);
	int error = 0;
	for (unsigned i = 0; i < npages && error == 0; i++) {
		if (!(pgs[i]->flags & PG_FAKE))
			continue;
		error = read_blocks(vp, (off_t)pgs[i]->offset, (char *)kva + ptoa((vaddr_t)i),
		    PAGE_SIZE);
	}
	uvm_pagermapout(kva, (int)npages);
	mutex_enter(uobj->vmobjlock);
	mutex_enter(&uvm_pageqlock);
	for (unsigned i = 0; i < npages; i++) {
		struct vm_page *pg = pgs[i];
		if (error != 0 && (pg->flags & PG_FAKE) != 0)
			pg->flags |= PG_RELEASED;
		else {
			if (pg->flags & PG_FAKE) {
				pg->flags &= ~PG_FAKE;
				pg->flags |= PG_CLEAN;
			}
			pmap_clear_modify(pg);
			uvm_pageactivate(pg);
		}
	}
	if (error != 0)
		uvm_page_unbusy(pgs, (int)npages);
	mutex_exit(&uvm_pageqlock);
	if (error == 0 && memwrite)
		genfs_markdirty(vp);
	mutex_exit(uobj->vmobjlock);
	return error;
}

// Interlock held. Counts the dirty pages of the blocks in [start, end)
// below the end of the last block; first-only stops at the first dirty
// block. A busy page the caller may not wait for (the page daemon, the
// segment-lock holder) is stored and -1 returned; others wait for it.
int
lfs_check_dirty(struct lfs *fs, struct vnode *vp, off_t start, off_t end, off_t eob,
    int flags, bool first_only, struct vm_page **busypg)
{
	struct uvm_object *uobj = &vp->v_uobj;
	const int ppb = pages_per_block(fs);
	const off_t bbytes = block_bytes(fs);
	const off_t lim = MIN(end, eob);
	const bool nowait = is_pagedaemon() || lfs_seglock_mine(fs);
	int total = 0;
top:
	total = 0;
	for (off_t off = start; off < lim;) {
		struct vm_page *pg = page_at_or_after(uobj, (voff_t)off);
		if (pg == nullptr || (off_t)pg->offset >= lim)
			break;
		const off_t bstart = (off_t)pg->offset & ~(bbytes - 1);
		struct vm_page *pgs[16];
		int n = 0, dirty = 0;
		for (int i = 0; i < ppb && i < 16; i++) {
			struct vm_page *p = uvm_pagelookup(uobj, (voff_t)(bstart + ((off_t)i << PAGE_SHIFT)));
			if (p == nullptr)
				continue;
			if (p->flags & PG_BUSY) {
				if (nowait) {
					*busypg = p;
					return -1;
				}
				lfs_wait_for_page(vp, p);
				goto top;
			}
			if (pmap_clear_modify(p))
				p->flags &= ~PG_CLEAN;
			if (!(p->flags & PG_CLEAN))
				dirty++;
			pgs[n++] = p;
		}
		if (dirty > 0) {
			total += dirty;
			// The whole block goes out together; pages a freeing
			// page-out leaves for the writer stay wired until written.
			for (int i = 0; i < n; i++) {
				pgs[i]->flags &= ~PG_CLEAN;
				if ((flags & PGO_FREE) && !(pgs[i]->flags & PG_DELWRI)) {
					mutex_enter(&uvm_pageqlock);
					uvm_pagewire(pgs[i]);
					mutex_exit(&uvm_pageqlock);
					pgs[i]->flags |= PG_DELWRI;
				}
			}
			if (first_only)
				break;
		}
		off = bstart + bbytes;
	}
	return total;
}

void
lfs_wait_for_page(struct vnode *vp, struct vm_page *pg)
{
	KASSERT(mutex_owned(vp->v_interlock));
	if (pg == nullptr || !(pg->flags & PG_BUSY))
		return;
	pg->flags |= PG_WANTED;
	mtsleep(pg, PNORELOCK, "lfsput", 0, vp->v_interlock);
	mutex_enter(vp->v_interlock);
}

int
lfs_putpages(void *v)
{
	struct vop_putpages_args *ap = (struct vop_putpages_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uvm_object *uobj = &vp->v_uobj;
	struct inode *ip = VTOI(vp);
	int flags = ap->a_flags;
	off_t startoffset = ap->a_offlo, endoffset = ap->a_offhi;
	KASSERT(mutex_owned(vp->v_interlock));

	// The ifile and every file but a regular one live in buffers.
	if (ip == nullptr || vp->v_type != VREG || ip->i_number == LFS_IFILE_INUM) {
		mutex_exit(vp->v_interlock);
		return 0;
	}
	struct lfs *fs = fs_of(vp);
	if (uobj->uo_npages == 0) {
		if ((vp->v_iflag & VI_ONWORKLST) && LIST_FIRST(&vp->v_dirtyblkhd) == nullptr) {
			vp->v_iflag &= ~VI_WRMAPDIRTY;
			vn_syncer_remove_from_worklist(vp);
		}
		mutex_exit(vp->v_interlock);
		pchain_remove(fs, ip);
		return 0;
	}
	off_t eob;
	lfs_gop_size(vp, vp->v_size, &eob, GOP_SIZE_MEM);
	const off_t bbytes = block_bytes(fs);

	// Pages past the end of the file but inside its last block hold
	// nothing to write: they are only kept.
	if (!(flags & (PGO_SYNCIO | PGO_RECLAIM)) && startoffset < eob &&
	    startoffset >= (off_t)round_page(vp->v_size)) {
		for (off_t o = startoffset; o < eob; o += PAGE_SIZE) {
			struct vm_page *pg;
			while ((pg = uvm_pagelookup(uobj, (voff_t)o)) != nullptr &&
			    (pg->flags & PG_BUSY)) {
				pg->flags |= PG_WANTED;
				mtsleep(pg, PNORELOCK, "lfsput2", 0, vp->v_interlock);
				mutex_enter(vp->v_interlock);
			}
			if (pg != nullptr) {
				mutex_enter(&uvm_pageqlock);
				uvm_pageactivate(pg);
				mutex_exit(&uvm_pageqlock);
			}
		}
		startoffset = eob;
		if (endoffset != 0 && !(flags & PGO_ALLPAGES) && endoffset <= eob) {
			mutex_exit(vp->v_interlock);
			return 0;
		}
	}

	// Whole blocks only.
	const bool whole = endoffset == 0 || (flags & PGO_ALLPAGES);
	startoffset &= ~(bbytes - 1);
	if (whole)
		endoffset = trunc_page(INT64_MAX) & ~(bbytes - 1);
	else
		endoffset = round_page((endoffset + bbytes - 1) & ~(bbytes - 1));
	if (startoffset >= endoffset) {
		mutex_exit(vp->v_interlock);
		return 0;
	}
	if (!(flags & PGO_CLEANIT))
		return genfs_do_putpages(vp, startoffset, endoffset, flags, nullptr);

	// Nothing dirty: the pages are only freed or deactivated, and the
	// page writer is kept out so a page dirtied meanwhile is not written
	// by a caller that meant only to free.
	struct vm_page *busypg = nullptr;
	for (;;) {
		busypg = nullptr;
		const int n = lfs_check_dirty(fs, vp, startoffset, endoffset, eob, flags, true,
		    &busypg);
		if (n < 0) {
			mutex_exit(vp->v_interlock);
			return EDEADLK;
		}
		if (n > 0)
			break;
		ip->i_lfs_iflags |= LFSI_NO_GOP_WRITE;
		busypg = nullptr;
		const int error = genfs_do_putpages(vp, startoffset, endoffset,
		    (flags & ~PGO_SYNCIO) | PGO_BUSYFAIL, &busypg);
		ip->i_lfs_iflags &= ~LFSI_NO_GOP_WRITE;
		if (error != EDEADLK) {
			if (error == 0 && whole)
				pchain_remove(fs, ip);
			return error;
		}
		mutex_enter(vp->v_interlock);
		if (is_pagedaemon()) {
			mutex_exit(vp->v_interlock);
			return EDEADLK;
		}
		lfs_wait_for_page(vp, busypg);
	}

	// The page daemon leaves the write to the writer thread.
	if (is_pagedaemon()) {
		mutex_exit(vp->v_interlock);
		lfs_pchain_add(fs, ip);
		yield();
		return EWOULDBLOCK;
	}

	const bool sync = (flags & PGO_SYNCIO) != 0;

	// A file still marked by a namespace change is written with the rest
	// of the volume first, so its name and its blocks land in the same
	// checkpoint; the page-out then goes on. A thread inside a change or
	// holding the segment lock would wait on itself, and its own write
	// covers the file anyway.
	if ((vp->v_uflag & VU_DIROP) && !lfs_seglock_mine(fs) && !lfs_dirop_mine(fs) &&
	    !fs->lfs_ronly) {
		mutex_exit(vp->v_interlock);
		(void)lfs_writer_enter(fs, "ppdirop");
		mutex_enter(&lfs_lock);
		lfs_flush_fs(fs, sync ? SEGM_SYNC : 0);
		mutex_exit(&lfs_lock);
		lfs_writer_leave(fs);
		mutex_enter(vp->v_interlock);
	}

	// Dirty pages go into their blocks' buffers; a synchronous page-out
	// then writes the file into the log.
	int error;
	for (;;) {
		busypg = nullptr;
		error = genfs_do_putpages(vp, startoffset, endoffset,
		    (flags & ~PGO_SYNCIO) | PGO_BUSYFAIL, &busypg);
		if (error != EDEADLK)
			break;
		mutex_enter(vp->v_interlock);
		lfs_wait_for_page(vp, busypg);
	}
	if (error == 0 && whole)
		pchain_remove(fs, ip);
	if (error == 0 && sync && !(flags & PGO_RECLAIM) && !lfs_seglock_mine(fs) &&
	    !lfs_dirop_mine(fs) && LIST_FIRST(&vp->v_dirtyblkhd) != nullptr)
		error = lfs_vflush(vp);
	return error;
}

// Called by the generic page-out with a run of busy pages, the object
// unlocked. Each page's bytes inside the file are copied into its
// block's buffer (allocated as a write would), which waits on the locked
// queue for the segment writer; the pages are then clean.
int
lfs_gop_write(struct vnode *vp, struct vm_page **pgs, int npages, int)
{
	struct inode *ip = VTOI(vp);
	struct lfs *fs = fs_of(vp);
	const struct lfs_superblock *sb = &fs->lfs_sb;
	struct uvm_object *uobj = &vp->v_uobj;
	int error = 0;

	if (ip->i_number == LFS_IFILE_INUM || (ip->i_lfs_iflags & LFSI_NO_GOP_WRITE) ||
	    fs->lfs_ronly || ip->i_lfs_deleted)
		error = fs->lfs_ronly ? EROFS : EAGAIN;
	if (error == 0) {
		mutex_enter(uobj->vmobjlock);
		mutex_enter(&uvm_pageqlock);
		for (int i = 0; i < npages; i++) {
			if (pgs[i]->flags & PG_DELWRI) {
				pgs[i]->flags &= ~PG_DELWRI;
				uvm_pageunwire(pgs[i]);
			}
		}
		mutex_exit(&uvm_pageqlock);
		mutex_exit(uobj->vmobjlock);
		const vaddr_t kva = uvm_pagermapin(pgs, npages, UVMPAGER_MAPIN_WAITOK);
		const off_t bsize = (off_t)sb->lfs_bsize;
		const bool throttle = !lfs_dirop_mine(fs) && !lfs_seglock_mine(fs);
		for (int i = 0; i < npages && error == 0; i++) {
			const off_t poff = (off_t)pgs[i]->offset;
			const off_t pend = MIN(poff + (off_t)PAGE_SIZE, (off_t)ip->i_size);
			for (off_t o = poff; o < pend && error == 0;) {
				const off_t n = MIN(bsize - (o & (bsize - 1)), pend - o);
				if (throttle)
					(void)lfs_check(vp, 0, 0);
				lfs_dirop_begin(fs);
				genfs_node_wrlock(vp);
				struct buf *bp;
				error = lfs_balloc(vp, o, (int)n, NOCRED, 0, &bp);
				if (error == 0) {
					memcpy((char *)bp->b_data + (o & (bsize - 1)),
					    (char *)kva + ((size_t)i << PAGE_SHIFT) + (o - poff), (size_t)n);
					(void)lfs_bwrite_logged(bp);
					ip->i_flag |= IN_CHANGE | IN_UPDATE;
				}
				genfs_node_unlock(vp);
				lfs_dirop_end(fs);
				o += n;
			}
		}
		uvm_pagermapout(kva, npages);
	}
	mutex_enter(uobj->vmobjlock);
	mutex_enter(&uvm_pageqlock);
	int finished = 0;
	for (int i = 0; i < npages; i++) {
		struct vm_page *pg = pgs[i];
		if (pg->flags & PG_PAGEOUT) {
			pg->flags &= ~PG_PAGEOUT;
			finished++;
		}
		if (error != 0) {
			// Not written: the page stays, dirty, where it was.
			if (pg->flags & PG_DELWRI) {
				pg->flags &= ~PG_DELWRI;
				uvm_pageunwire(pg);
			}
			pg->flags &= ~(PG_CLEAN | PG_RELEASED);
			uvm_pageactivate(pg);
		}
	}
	if (finished != 0) {
		mutex_spin_enter(&uvm_fpageqlock);
		uvm_pageout_done(finished);
		mutex_spin_exit(&uvm_fpageqlock);
	}
	uvm_page_unbusy(pgs, npages);
	mutex_exit(&uvm_pageqlock);
	mutex_exit(uobj->vmobjlock);
	return error;
}

void
lfs_putpages_range(struct vnode *vp, off_t start, off_t end, int flags)
{
	if (vp->v_type != VREG)
		return;
	mutex_enter(vp->v_interlock);
	if (vp->v_uobj.uo_npages == 0) {
		mutex_exit(vp->v_interlock);
		return;
	}
	(void)VOP_PUTPAGES(vp, trunc_page(start), end == 0 ? 0 : round_page(end), flags);
}

void
lfs_flush_pages_all(struct mount *mp)
{
	int n = 0;
	struct vnode *vp;
	mutex_enter(&mntvnode_lock);
	TAILQ_FOREACH(vp, &mp->mnt_vnodelist, v_mntvnodes)
		n++;
	mutex_exit(&mntvnode_lock);
	if (n == 0)
		return;
	struct vnode **vv = (struct vnode **)kmem_zalloc(sizeof(*vv) * (size_t)n, KM_SLEEP);
	int k = 0;
	mutex_enter(&mntvnode_lock);
	TAILQ_FOREACH(vp, &mp->mnt_vnodelist, v_mntvnodes) {
		if (k >= n)
			break;
		if ((vp->v_iflag & VI_MARKER) || vp->v_type != VREG)
			continue;
		mutex_enter(vp->v_interlock);
		if (!(vp->v_iflag & (VI_XLOCK | VI_CLEAN)) && vp->v_data != nullptr &&
		    vp->v_uobj.uo_npages != 0 && (vp->v_iflag & VI_ONWORKLST)) {
			vholdl(vp);
			vv[k++] = vp;
		}
		mutex_exit(vp->v_interlock);
	}
	mutex_exit(&mntvnode_lock);
	for (int i = 0; i < k; i++) {
		vp = vv[i];
		mutex_enter(vp->v_interlock);
		if (!(vp->v_iflag & (VI_XLOCK | VI_CLEAN)) && vp->v_data != nullptr)
			(void)VOP_PUTPAGES(vp, 0, 0, PGO_CLEANIT | PGO_ALLPAGES);
		else
			mutex_exit(vp->v_interlock);
		mutex_enter(vp->v_interlock);
		holdrelel(vp);
		mutex_exit(vp->v_interlock);
	}
	kmem_free(vv, sizeof(*vv) * (size_t)n);
}

int
lfs_flush_pchain(struct lfs *fs)
{
	if (fs->lfs_ronly)
		return EROFS;
	mutex_enter(&lfs_lock);
	if (TAILQ_EMPTY(&fs->lfs_pchainhd)) {
		mutex_exit(&lfs_lock);
		return 0;
	}
	mutex_exit(&lfs_lock);
	lfs_stats[LFS_ST_FLUSH_INVOKED]++;
	int written = 0;
	for (;;) {
		mutex_enter(&lfs_lock);
		struct inode *ip = TAILQ_FIRST(&fs->lfs_pchainhd);
		if (ip == nullptr) {
			mutex_exit(&lfs_lock);
			break;
		}
		ip->i_flag &= ~IN_PAGING;
		TAILQ_REMOVE(&fs->lfs_pchainhd, ip, i_lfs_pchain);
		struct vnode *vp = ITOV(ip);
		mutex_exit(&lfs_lock);
		mutex_enter(vp->v_interlock);
		if ((vp->v_iflag & (VI_XLOCK | VI_CLEAN)) || vp->v_type != VREG ||
		    (vp->v_uflag & VU_DIROP)) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		if (vget(vp, LK_EXCLUSIVE | LK_NOWAIT) != 0)
			continue;
		mutex_enter(vp->v_interlock);
		if (VOP_PUTPAGES(vp, 0, 0, PGO_CLEANIT | PGO_ALLPAGES) == 0)
			written++;
		vput(vp);
	}
	if (written > 0) {
		mutex_enter(&lfs_lock);
		lfs_flush_fs(fs, 0);
		mutex_exit(&lfs_lock);
	}
	return 0;
}

void
lfs_pchain_forget(struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	if (ip != nullptr && ip->i_ump != nullptr && ip->i_ump->um_fs != nullptr)
		pchain_remove(fs_of(vp), ip);
}

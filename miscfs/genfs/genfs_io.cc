// Generic page I/O: page-in through the file system's block map and the
// device's strategy (holes filled with zeros, blocks allocated when a
// write needs them), page-out in clusters of dirty pages, and the
// fallbacks for file systems that only read and write.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/fstrans.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/intr.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vnode.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/syncfs/syncfs.h"

namespace {

// Moves file pages between memory and disk for file systems that describe their layout through
// VOP_BMAP and the g_op hooks. A page-in finds or creates busy pages, widens the range to whole
// blocks, reads or zeroes them, and allocates blocks if a write needs them. A page-out walks the
// object's pages by offset, gathers dirty neighbours and hands each cluster to gop_write, which
// normally ends in genfs_do_io(). The compat routines do the same work with plain VOP_READ and
// VOP_WRITE. Lock order is transaction, node lock, object lock; PG_BUSY protects pages while the
// object lock is dropped for I/O.
constexpr int ONSTACK_PAGES = 8;

// Page arithmetic on file offsets, which are signed.
inline off_t pg_off(off_t npages) { return npages << PAGE_SHIFT; }
// With 4096-byte pages, off_trunc(5000) is 4096 and off_round(5000) is 8192; an offset already on
// a page boundary is unchanged by both.
inline off_t off_trunc(off_t o) { return o & ~(off_t)PAGE_MASK; }
inline off_t off_round(off_t o) { return (o + PAGE_MASK) & ~(off_t)PAGE_MASK; }
// Most pages one page-out write may carry; up to half of them may lie before the page that started
// it.
constexpr int MAXCLUSTER = 16;

// Gives the shifts for file blocks and device blocks. A block device, or a vnode without a mount,
// has no file-system block size, so both are DEV_BSHIFT.
void
genfs_bshifts(struct vnode *vp, int *fs_bshift, int *dev_bshift)
{
	if (vp->v_type == VBLK || vp->v_mount == nullptr) {
		*fs_bshift = DEV_BSHIFT;
		*dev_bshift = DEV_BSHIFT;
	} else {
		*fs_bshift = vp->v_mount->mnt_fs_bshift;
		*dev_bshift = vp->v_mount->mnt_dev_bshift;
	}
}

int
mount_flags(struct vnode *vp)
{
	return vp->v_mount != nullptr ? vp->v_mount->mnt_flag : 0;
}

// A page array for a range: on the stack when small.
struct pagearray {
	// pgs may point at this array inside the struct itself, so a pagearray must not be copied once
	// it is filled.
	struct vm_page *onstack[ONSTACK_PAGES];
	struct vm_page **pgs;
	size_t size;
};

// The slots start out null, which the callers need: genfs_rel_pages() skips null slots, so a
// partly filled array can be given back. Only an allocation of more than ONSTACK_PAGES pages with
// nowait set can fail.
bool
pagearray_get(struct pagearray *pa, int npages, bool nowait)
{
	pa->size = sizeof(struct vm_page *) * (size_t)npages;
	if (npages <= ONSTACK_PAGES) {
		pa->pgs = pa->onstack;
		memset(pa->onstack, 0, sizeof(pa->onstack));
		return true;
	}
	pa->pgs = (struct vm_page **)kmem_zalloc(pa->size, nowait ? KM_NOSLEEP : KM_SLEEP);
	return pa->pgs != nullptr;
}

// Harmless on an array that was never filled or was already put back, so error paths may call it
// at any stage.
void
pagearray_put(struct pagearray *pa)
{
	if (pa->pgs != nullptr && pa->pgs != pa->onstack)
		kmem_free(pa->pgs, pa->size);
	pa->pgs = nullptr;
}

// Object lock held: unbusy the pages of a finished page-in. Those outside
// the caller's wanted range (all of them when asynchronous) go back to
// the paging queues.
void
getpages_finish(struct vm_page **pgs, int npages, int ridx, int nwanted, bool overwrite,
    bool keepwanted)
{
	mutex_enter(&uvm_pageqlock);
	for (int i = 0; i < npages; i++) {
		struct vm_page *pg = pgs[i];
		if (pg == nullptr || pg == PGO_DONTCARE)
			continue;
		// ridx counts from the start of pgs. With 4 pages, ridx 1 and nwanted 2, pages 1 and 2 are
		// wanted, while 0 and 3 were read only to complete a block.
		const bool wanted = i >= ridx && i < ridx + nwanted;
		// The page now holds valid data. Filling it may have set its modified bit, which is
		// cleared so that fresh data is not taken for a change. With overwrite nothing was read,
		// so PG_FAKE stays to tell the caller that the contents are not valid.
		if ((pg->flags & PG_FAKE) != 0 && !overwrite) {
			pg->flags &= ~PG_FAKE;
			pmap_clear_modify(pg);
		}
		// Wanted pages of a synchronous request go back to the caller still busy.
		if (wanted && keepwanted)
			continue;
		if ((pg->flags & PG_WANTED) != 0)
			wakeup(pg);
		// The caller will not fill this page, so it is zeroed before others can see its old
		// contents.
		if ((pg->flags & PG_FAKE) != 0) {
			KASSERT(overwrite);
			uvm_pagezero(pg);
		}
		// Someone asked for the page to be freed while it was busy; whoever ends the busy state
		// has to do it.
		if ((pg->flags & PG_RELEASED) != 0) {
			uvm_pagefree(pg);
			continue;
		}
		uvm_pageenqueue(pg);
		pg->flags &= ~(PG_WANTED | PG_BUSY | PG_FAKE);
	}
	mutex_exit(&uvm_pageqlock);
}

// Reads the invalid pages of [startoffset, startoffset + npages pages)
// with the object unlocked; pgs hold them busy. The error; a synchronous
// read has finished, an asynchronous one completes through its buffer.
int
getpages_read(struct vnode *vp, struct vm_page **pgs, int npages, off_t startoffset,
    off_t diskeof, bool memwrite, bool blockalloc, bool async, bool *sawholep,
    struct buf **mbpp)
{
	struct uvm_object *uobj = &vp->v_uobj;
	int fs_bshift, dev_bshift;
	genfs_bshifts(vp, &fs_bshift, &dev_bshift);
	const off_t totalbytes = pg_off(npages);
	// The part that exists on disk, never negative. For two 4096-byte pages at 8192 and a diskeof
	// of 13312, bytes is 5120 of 8192; when startoffset is past diskeof it is 0.
	const off_t bytes = MIN(totalbytes, MAX(diskeof - startoffset, (off_t)0));

	// What lies past the end on disk is zeros, never read: whole pages
	// are zeroed before they are mapped, the tail of a page in part on
	// disk through the mapping.
	for (off_t tail = bytes; tail < totalbytes;) {
		// The first step only reaches the next page boundary. With bytes 5120 it is 3072 long and
		// zeroes nothing here, as that page is partly on disk; later steps are whole pages. Pages
		// that are already valid are left alone.
		const off_t len = PAGE_SIZE - (tail & PAGE_MASK);
		if (len == PAGE_SIZE && (pgs[tail >> PAGE_SHIFT]->flags & PG_FAKE) != 0)
			pmap_zero_page(VM_PAGE_TO_PHYS(pgs[tail >> PAGE_SHIFT]));
		tail += len;
	}
	// Pages wholly past the end on disk need no mapping to wait for: a
	// file growing a page at a time would map and unmap each of them.
	const bool mapped = bytes != 0 || async;
	// An asynchronous read keeps its mapping even when nothing is read, because its completion
	// handler works from the buffer's address.
	const vaddr_t kva = mapped ?
	    uvm_pagermapin(pgs, npages, UVMPAGER_MAPIN_READ | UVMPAGER_MAPIN_WAITOK) : 0;
	if ((bytes & PAGE_MASK) != 0 && bytes < totalbytes &&
	    (pgs[bytes >> PAGE_SHIFT]->flags & PG_FAKE) != 0)
		memset((char *)kva + bytes, 0, (size_t)(PAGE_SIZE - (bytes & PAGE_MASK)));

	// The master buffer stands for the whole transfer. Each separate piece becomes a nested buffer
	// that reports to it, so one wait or one handler covers them all.
	struct buf *mbp = getiobuf(vp, true);
	mbp->b_bufsize = (int)totalbytes;
	mbp->b_data = (void *)kva;
	mbp->b_resid = mbp->b_bcount = (int)bytes;
	mbp->b_cflags = BC_BUSY;
	mbp->b_flags = B_READ | (async ? B_ASYNC : 0);
	mbp->b_iodone = async ? uvm_aio_biodone : nullptr;
	mbp->b_prio = async ? 1 : 2;
	*mbpp = mbp;

	int error = 0;
	off_t skipbytes = 0;
	const off_t end = startoffset + bytes;
	off_t offset = startoffset;
	while (offset < end) {
		const int pidx = (int)((offset - startoffset) >> PAGE_SHIFT);
		struct vm_page *pg = pgs[pidx];
		// Valid pages may hold changes newer than the disk and must not be read over. Their bytes
		// are counted as skipped, so that the master buffer can still complete. One marked
		// PG_RDONLY lies over a hole that a write may have to fill.
		if ((pg->flags & PG_FAKE) == 0) {
			const off_t next = MIN(startoffset + pg_off(pidx + 1), end);
			skipbytes += next - offset;
			if ((pg->flags & PG_RDONLY) != 0)
				*sawholep = true;
			offset = next;
			continue;
		}
		const daddr_t lbn = offset >> fs_bshift;
		daddr_t blkno;
		int run = 0;
		struct vnode *devvp = nullptr;
		error = VOP_BMAP(vp, lbn, &devvp, &blkno, &run);
		// The rest of the range is counted as skipped, or the master buffer would wait for pieces
		// that are never started.
		if (error != 0) {
			skipbytes += end - offset;
			break;
		}
		// run is the number of further blocks that follow on disk. With 8192-byte blocks, offset
		// 12288 is in block 1; a run of 2 reaches up to 32768, so up to 20480 bytes go in one
		// piece.
		off_t iobytes = MIN((((off_t)lbn + 1 + run) << fs_bshift) - offset, end - offset);
		// A valid page further on is not read again.
		for (int i = pidx + 1; startoffset + pg_off(i) < offset + iobytes; i++) {
			if ((pgs[i]->flags & PG_FAKE) == 0) {
				iobytes = startoffset + pg_off(i) - offset;
				break;
			}
		}
		if (blkno == -1) {
			// A hole reads as zeros. Without block allocation the page is marked PG_RDONLY, so
			// that a later write comes back to get blocks; for a write the page is also made
			// dirty.
			memset((char *)kva + (offset - startoffset), 0, (size_t)iobytes);
			skipbytes += iobytes;
			mutex_enter(uobj->vmobjlock);
			// The step goes to the next page boundary, since a hole may begin in the middle of a
			// page when blocks are smaller than pages.
			for (off_t o = offset; o < offset + iobytes; o = off_trunc(o) + PAGE_SIZE) {
				struct vm_page *hp = pgs[(o - startoffset) >> PAGE_SHIFT];
				if (memwrite)
					hp->flags &= ~PG_CLEAN;
				if (!blockalloc)
					hp->flags |= PG_RDONLY;
			}
			mutex_exit(uobj->vmobjlock);
			*sawholep = true;
		} else {
			struct buf *bp = mbp;
			// If a single piece covers everything, the master buffer itself goes to the device and
			// no nested buffer is needed.
			if (offset != startoffset || iobytes != bytes) {
				bp = getiobuf(vp, true);
				nestiobuf_setup(mbp, bp, (int)(offset - startoffset), (size_t)iobytes);
			}
			bp->b_lblkno = 0;
			// The disk block plus the distance into the file block, in device blocks. With
			// 8192-byte file blocks and 512-byte device blocks, offset 12288 is 4096 bytes into
			// block 1, so 8 is added.
			bp->b_blkno = blkno + ((offset - ((off_t)lbn << fs_bshift)) >> dev_bshift);
			(void)VOP_STRATEGY(devvp, bp);
		}
		offset += iobytes;
	}
	if (bytes == 0) {
		// Nothing on disk: complete the header by hand.
		mbp->b_resid = 0;
		biodone(mbp);
	} else
		nestiobuf_done(mbp, (int)skipbytes, error);
	// From here the completion handler owns the buffer, the mapping and the pages; none of them
	// may be touched again.
	if (async)
		return 0;
	error = biowait(mbp);
	if (mapped)
		uvm_pagermapout(kva, npages);
	return error;
}

} // namespace

// Object lock held. Gives back busy pages after a failed or abandoned request: those without valid
// data are marked to be freed, valid ones just lose their busy state and stay in memory. Null and
// PGO_DONTCARE slots are skipped.
void
genfs_rel_pages(struct vm_page **pgs, unsigned npages)
{
	for (unsigned i = 0; i < npages; i++) {
		struct vm_page *pg = pgs[i];
		if (pg == nullptr || pg == PGO_DONTCARE)
			continue;
		if ((pg->flags & PG_FAKE) != 0)
			pg->flags |= PG_RELEASED;
	}
	mutex_enter(&uvm_pageqlock);
	uvm_page_unbusy(pgs, (int)npages);
	mutex_exit(&uvm_pageqlock);
}

// Object lock held: the npages pages from offset when every one is in
// memory, valid and not busy, made busy into pgs with the lock released,
// as a read of them would leave them; else nothing changes. With nothing
// to read, the node's lock need not be held, only free of a writer that
// allocates blocks, whose pages may not be what the disk will hold.
static bool
getpages_resident(struct vnode *vp, off_t offset, int npages, struct vm_page **pgs)
{
	struct uvm_object *uobj = &vp->v_uobj;
	struct vm_page *found[16];
	if (npages <= 0 || npages > 16)
		return false;
	// All pages are checked before any is changed, so a miss on the last one leaves nothing to
	// undo.
	for (int i = 0; i < npages; i++) {
		struct vm_page *pg = uvm_pagelookup(uobj, offset + pg_off(i));
		if (pg == nullptr || (pg->flags & (PG_BUSY | PG_FAKE)) != 0)
			return false;
		found[i] = pg;
	}
	// Getting the lock proves that nobody holds it for writing at this moment. It is tried, not
	// waited for, because the object lock is held.
	if (!genfs_node_rdtrylock(vp))
		return false;
	genfs_node_unlock(vp);
	for (int i = 0; i < npages; i++) {
		found[i]->flags |= PG_BUSY;
		pgs[i] = found[i];
	}
	mutex_exit(uobj->vmobjlock);
	return true;
}

// Entered with the object lock held. With PGO_LOCKED it never sleeps and returns with that lock
// still held; otherwise the lock has been released on return. On synchronous success the wanted
// pages come back busy in a_m.
int
genfs_getpages(void *v)
{
	struct vop_getpages_args *ap = (struct vop_getpages_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uvm_object *uobj = &vp->v_uobj;
	struct genfs_node *gp = VTOG(vp);
	const off_t origoffset = ap->a_offset;
	const int flags = ap->a_flags;
	const bool memwrite = (ap->a_access_type & VM_PROT_WRITE) != 0;
	const bool async = (flags & PGO_SYNCIO) == 0;
	const bool blockalloc = memwrite && (flags & PGO_NOBLOCKALLOC) == 0;
	const bool glocked = (flags & PGO_GLOCKHELD) != 0;
	const bool overwrite = (flags & PGO_OVERWRITE) != 0;
	struct mount *mp = vp->v_mount;
	bool trans = false;
	struct pagearray pa = {};
	int error = 0;

startover:
	KASSERT(mutex_owned(uobj->vmobjlock));
	const off_t origvsize = vp->v_size;
	const int orignpages = *ap->a_count;
	off_t diskeof, memeof;
	// diskeof bounds what can be read from disk, memeof what may exist as pages. With PGO_PASTEOF
	// the file is about to grow, so memeof covers the new pages, though not beyond v_writesize.
	GOP_SIZE(vp, origvsize, &diskeof, 0);
	if ((flags & PGO_PASTEOF) != 0) {
		off_t newsize = MAX(origvsize, origoffset + pg_off(orignpages));
		newsize = MIN(newsize, off_round(vp->v_writesize));
		GOP_SIZE(vp, newsize, &memeof, GOP_SIZE_MEM);
	} else
		GOP_SIZE(vp, origvsize, &memeof, GOP_SIZE_MEM);

	// Only the centre page must lie inside the file; neighbours past the end are cut off later.
	if (origoffset + pg_off(ap->a_centeridx) >= memeof) {
		if ((flags & PGO_LOCKED) == 0)
			mutex_exit(uobj->vmobjlock);
		error = EINVAL;
		goto out;
	}

	if ((flags & PGO_NOTIMESTAMP) == 0 && gp->g_op->gop_markupdate != nullptr &&
	    !(vp->v_type == VBLK && (mount_flags(vp) & MNT_NODEVMTIME) != 0)) {
		int upd = (mount_flags(vp) & MNT_NOATIME) == 0 ? GOP_UPDATE_ACCESSED : 0;
		if (memwrite)
			upd |= GOP_UPDATE_MODIFIED;
		if (upd != 0)
			(*gp->g_op->gop_markupdate)(vp, upd);
	}

	if ((flags & PGO_LOCKED) != 0) {
		unsigned npages = (unsigned)*ap->a_count;
		const int nfound = uvn_findpages(uobj, origoffset, &npages, ap->a_m,
		    UFP_NOWAIT | UFP_NOALLOC | (memwrite ? UFP_NORDONLY : 0));
		if (nfound == 0)
			return EBUSY;
		// Someone allocating blocks: the pages may not be what the
		// disk will hold, so take the slow path.
		if (!genfs_node_rdtrylock(vp)) {
			// uvn_findpages() has made the pages busy, so they must be released, and the slots
			// cleared so that the caller does not use them.
			genfs_rel_pages(ap->a_m, npages);
			for (unsigned i = 0; i < npages; i++)
				if (ap->a_m[i] != PGO_DONTCARE)
					ap->a_m[i] = nullptr;
			return EBUSY;
		}
		genfs_node_unlock(vp);
		if (ap->a_m[ap->a_centeridx] == nullptr)
			return EBUSY;
		if (memwrite)
			genfs_markdirty(vp);
		return 0;
	}
	if (!memwrite && !async && !overwrite && !glocked && ap->a_m != nullptr) {
		const int npages = (int)MIN((off_t)orignpages,
		    off_round(memeof - origoffset) >> PAGE_SHIFT);
		if (getpages_resident(vp, origoffset, npages, ap->a_m)) {
			*ap->a_count = npages;
			return 0;
		}
	}
	mutex_exit(uobj->vmobjlock);

	{
		int fs_bshift, dev_bshift;
		genfs_bshifts(vp, &fs_bshift, &dev_bshift);
		const off_t fs_bsize = (off_t)1 << fs_bshift;
		const int npages = (int)MIN((off_t)orignpages,
		    off_round(memeof - origoffset) >> PAGE_SHIFT);
		// Widened to whole blocks. With 8192-byte blocks and 4096-byte pages, a request for one
		// page at 12288 gives startoffset 8192, endoffset 16384, ridx 1 and total 2, provided
		// memeof reaches that far.
		const off_t startoffset = origoffset & ~(fs_bsize - 1);
		off_t endoffset = origoffset + pg_off(npages);
		endoffset = off_round((endoffset + fs_bsize - 1) & ~(fs_bsize - 1));
		endoffset = MIN(endoffset, off_round(memeof));
		const int ridx = (int)((origoffset - startoffset) >> PAGE_SHIFT);
		const int total = (int)((endoffset - startoffset) >> PAGE_SHIFT);

		if (!pagearray_get(&pa, total, async)) {
			error = ENOMEM;
			goto out;
		}
		if (!trans && mp != nullptr) {
			error = fstrans_start(mp, FSTRANS_SHARED);
			if (error != 0)
				goto out;
			trans = true;
		}
		if (!glocked) {
			// Allocating blocks needs the node lock exclusively; plain reads may share it. With
			// PGO_GLOCKHELD the caller holds it already, so it is neither taken nor released here.
			if (blockalloc)
				genfs_node_wrlock(vp);
			else
				genfs_node_rdlock(vp);
		}
		mutex_enter(uobj->vmobjlock);
		// The file shrank while the object lock was dropped, so the limits computed above are
		// stale and everything is worked out again.
		if (vp->v_size < origvsize) {
			if (!glocked)
				genfs_node_unlock(vp);
			pagearray_put(&pa);
			goto startover;
		}

		unsigned found = (unsigned)npages;
		int nfound = uvn_findpages(uobj, origoffset, &found, &pa.pgs[ridx],
		    async ? UFP_NOWAIT : UFP_ALL);
		// An asynchronous request may not wait for busy pages or memory. It gives back what it got
		// and reports EBUSY.
		if (nfound != npages) {
			KASSERT(async);
			genfs_rel_pages(&pa.pgs[ridx], (unsigned)npages);
			mutex_exit(uobj->vmobjlock);
			if (!glocked)
				genfs_node_unlock(vp);
			error = EBUSY;
			goto out;
		}

		bool allvalid = true;
		for (int i = 0; i < npages; i++) {
			const uint16_t f = pa.pgs[ridx + i]->flags;
			// A valid page marked PG_RDONLY still lies over a hole, so a write that needs blocks
			// cannot take it as it is.
			if ((f & PG_FAKE) != 0 || (blockalloc && (f & PG_RDONLY) != 0)) {
				allvalid = false;
				break;
			}
		}
		int first = ridx, count = npages;
		// No disk read is needed: the pages are all good, or the caller promises to replace their
		// whole contents. In the second case they are made dirty and writable at once.
		if (allvalid || overwrite) {
			if (!glocked)
				genfs_node_unlock(vp);
			if (!allvalid)
				for (int i = 0; i < npages; i++)
					pa.pgs[ridx + i]->flags &= ~(PG_CLEAN | PG_RDONLY);
		} else {
			// The whole block range is read, so that no block is
			// half in memory.
			if (total != npages) {
				// The pages found so far are released and the larger range is collected anew from
				// its start. The slots must be null again before the second search.
				genfs_rel_pages(&pa.pgs[ridx], (unsigned)npages);
				memset(pa.pgs, 0, pa.size);
				found = (unsigned)total;
				nfound = uvn_findpages(uobj, startoffset, &found, pa.pgs,
				    async ? UFP_NOWAIT : UFP_ALL);
				if (nfound != total) {
					genfs_rel_pages(pa.pgs, (unsigned)total);
					mutex_exit(uobj->vmobjlock);
					if (!glocked)
						genfs_node_unlock(vp);
					error = EBUSY;
					goto out;
				}
			}
			first = 0;
			count = total;
			mutex_exit(uobj->vmobjlock);
			bool sawhole = false;
			struct buf *mbp = nullptr;
			error = getpages_read(vp, pa.pgs, total, startoffset, diskeof, memwrite,
			    blockalloc, async, &sawhole, &mbp);
			// The pages now belong to the read's completion. An error of the read itself is not
			// returned, as nobody is waiting for it.
			if (async) {
				if (!glocked)
					genfs_node_unlock(vp);
				error = 0;
				goto out;
			}
			if (error == 0 && sawhole && blockalloc) {
				// A file system without allocation cannot fill a hole.
				error = gp->g_op->gop_alloc == nullptr ? EROFS :
				    (*gp->g_op->gop_alloc)(vp, startoffset, endoffset - startoffset, 0,
				    curlwp->l_cred);
				if (error == 0) {
					// The pages over the hole hold zeros that the new blocks do not have yet, so
					// all are made dirty and the write mark is lifted.
					mutex_enter(uobj->vmobjlock);
					for (int i = 0; i < total; i++)
						pa.pgs[i]->flags &= ~(PG_CLEAN | PG_RDONLY);
					mutex_exit(uobj->vmobjlock);
				}
			}
			// Held until the allocation is done, so that the block map cannot change between
			// reading the pages and filling their holes.
			if (!glocked)
				genfs_node_unlock(vp);
			putiobuf(mbp);
			mutex_enter(uobj->vmobjlock);
			// Pages that never became valid are freed; those that were valid before the request
			// stay.
			if (error != 0) {
				genfs_rel_pages(pa.pgs, (unsigned)total);
				mutex_exit(uobj->vmobjlock);
				goto out;
			}
		}

		// Object lock held.
		getpages_finish(&pa.pgs[first], count, ridx - first, npages, overwrite, !async);
		if (memwrite)
			genfs_markdirty(vp);
		mutex_exit(uobj->vmobjlock);
		if (ap->a_m != nullptr)
			memcpy(ap->a_m, &pa.pgs[ridx], sizeof(struct vm_page *) * (size_t)npages);
		*ap->a_count = npages;
	}

out:
	if (trans)
		fstrans_done(mp);
	pagearray_put(&pa);
	return error;
}

int
genfs_putpages(void *v)
{
	struct vop_putpages_args *ap = (struct vop_putpages_args *)v;
	return genfs_do_putpages(ap->a_vp, ap->a_offlo, ap->a_offhi, ap->a_flags, nullptr);
}

namespace {

// The syncer may forget a file with nothing left to write.
void
putpages_clean(struct vnode *vp)
{
	// Cleared in either case; the vnode itself stays on the worklist while it has dirty buffers.
	vp->v_iflag &= ~VI_WRMAPDIRTY;
	if (LIST_FIRST(&vp->v_dirtyblkhd) == nullptr)
		vn_syncer_remove_from_worklist(vp);
}

// Object lock held. Lets the walk jump over gaps: a file with only its first page and one a
// gigabyte further on takes two steps, not one for each missing page.
struct vm_page *
page_at_or_after(struct uvm_object *uobj, voff_t off)
{
	return (struct vm_page *)rb_tree_find_node_geq(&uobj->rb_tree, &off);
}

} // namespace

// Entered with the object lock held and always returns with it released. PGO_CLEANIT writes dirty
// pages, PGO_FREE drops pages, PGO_DEACTIVATE only makes them candidates for reuse. An endoff of 0
// means up to the end of the object.
int
genfs_do_putpages(struct vnode *vp, off_t startoff, off_t endoff, int origflags,
    struct vm_page **busypg)
{
	struct uvm_object *uobj = &vp->v_uobj;
	struct genfs_node *gp = VTOG(vp);
	struct mount *mp = vp->v_mount;
	const bool pagedaemon = uvm.pagedaemon_lwp != nullptr && curlwp == uvm.pagedaemon_lwp;
	int flags = origflags;
	bool trans = false;
	int error = 0;

	KASSERT(mutex_owned(uobj->vmobjlock));
	KASSERT((startoff & PAGE_MASK) == 0 && (endoff & PAGE_MASK) == 0);

retry:
	if (uobj->uo_npages == 0) {
		if ((vp->v_iflag & VI_ONWORKLST) != 0)
			putpages_clean(vp);
		mutex_exit(uobj->vmobjlock);
		if (trans)
			fstrans_done(mp);
		return 0;
	}
	if ((flags & PGO_CLEANIT) != 0 && !trans && mp != nullptr) {
		// Starting a transaction may sleep, so the object lock is dropped and the state is
		// examined again afterwards. The page daemon must not sleep here, since those it would
		// wait for may themselves need memory; it gives up instead.
		mutex_exit(uobj->vmobjlock);
		error = pagedaemon ? fstrans_start_nowait(mp, FSTRANS_LAZY) :
		    fstrans_start(mp, FSTRANS_LAZY);
		if (error != 0)
			return error;
		trans = true;
		mutex_enter(uobj->vmobjlock);
		goto retry;
	}

	{
		bool wasclean = vp->v_numoutput == 0;
		const bool whole = endoff == 0 || (flags & PGO_ALLPAGES) != 0;
		if (whole)
			endoff = off_trunc(INT64_MAX);
		// A vnode off the worklist has no dirty pages. Cleaning is then pointless, and there is
		// nothing left to do unless pages are to be freed or deactivated.
		if ((vp->v_iflag & VI_ONWORKLST) == 0) {
			if ((flags & (PGO_FREE | PGO_DEACTIVATE)) == 0)
				goto walked;
			flags &= ~PGO_CLEANIT;
		}
		// Only a pass over the whole object that began with no output under way can show that the
		// vnode is clean.
		bool cleanall = (flags & PGO_CLEANIT) != 0 && wasclean && startoff == 0 && whole &&
		    (vp->v_iflag & VI_ONWORKLST) != 0;
		const int dirtygen = gp->g_dirtygen;
		const uint16_t freeflag = pagedaemon ? PG_PAGEOUT : PG_RELEASED;
		bool wrote = false;

		off_t off = startoff;
		while (off < endoff) {
			struct vm_page *pg = page_at_or_after(uobj, (voff_t)off);
			if (pg == nullptr || (off_t)pg->offset >= endoff)
				break;
			off = (off_t)pg->offset;
			// Already on its way out through an earlier request. Its write may not have finished,
			// so the object does not count as clean.
			if ((pg->flags & (PG_RELEASED | PG_PAGEOUT)) != 0) {
				wasclean = false;
				off += PAGE_SIZE;
				continue;
			}
			const bool yield = curcpu()->ci_want_resched != 0 && !pagedaemon;
			// After either wait the page may have been freed, so the loop looks it up again from
			// the same offset and does not use the old pointer.
			if ((pg->flags & PG_BUSY) != 0 || yield) {
				if ((flags & PGO_BUSYFAIL) != 0 && (pg->flags & PG_BUSY) != 0) {
					if (busypg != nullptr)
						*busypg = pg;
					error = EDEADLK;
					break;
				}
				if (pagedaemon)
					break;
				if (yield) {
					mutex_exit(uobj->vmobjlock);
					preempt();
					mutex_enter(uobj->vmobjlock);
				} else {
					pg->flags |= PG_WANTED;
					mtsleep(pg, PNORELOCK, "genput", 0, uobj->vmobjlock);
					// PNORELOCK makes the sleep return without the object lock.
					mutex_enter(uobj->vmobjlock);
				}
				continue;
			}

			if ((flags & PGO_FREE) != 0) {
				// Unmapped before the modified bit is read below, so that no user can change the
				// page after the test.
				pmap_page_protect(pg, VM_PROT_NONE);
			} else if ((flags & PGO_CLEANIT) != 0 && cleanall && wasclean &&
			    gp->g_dirtygen == dirtygen) {
				// Write-protect, so a new write dirties it again.
				if (pg->wire_count != 0)
					cleanall = false;
				else
					pmap_page_protect(pg, VM_PROT_READ | VM_PROT_EXECUTE);
			}

			bool needs_clean = false;
			if ((flags & PGO_CLEANIT) != 0) {
				// pmap_clear_modify() has to come first: if the PG_CLEAN test already settled the
				// answer, the bit would stay set and the page would be written a second time.
				needs_clean = pmap_clear_modify(pg) || (pg->flags & PG_CLEAN) == 0;
				pg->flags |= PG_CLEAN;
			}
			struct vm_page *cluster[MAXCLUSTER];
			int ncluster = 1;
			cluster[0] = pg;
			if (needs_clean) {
				pg->flags |= PG_BUSY;
				wasclean = false;
				// Dirty neighbours before, then after, without waiting.
				// The backward walk fills its array from the end and stops
				// at the first page that is not dirty.
				const int before = (int)MIN((off_t)MAXCLUSTER / 2, off >> PAGE_SHIFT);
				struct vm_page *back[MAXCLUSTER / 2] = {};
				unsigned nb = (unsigned)before;
				if (nb != 0)
					(void)uvn_findpages(uobj, (voff_t)(off - pg_off(before)), &nb, back,
					    UFP_NOWAIT | UFP_NOALLOC | UFP_DIRTYONLY | UFP_BACKWARD);
				int first = before;
				while (first > 0 && back[first - 1] != nullptr)
					first--;
				ncluster = 0;
				for (int i = first; i < before; i++)
					cluster[ncluster++] = back[i];
				cluster[ncluster++] = pg;
				unsigned na = (unsigned)(MAXCLUSTER - ncluster);
				struct vm_page *fwd[MAXCLUSTER] = {};
				(void)uvn_findpages(uobj, (voff_t)(off + PAGE_SIZE), &na, fwd,
				    UFP_NOWAIT | UFP_NOALLOC | UFP_DIRTYONLY);
				for (unsigned i = 0; i < na && fwd[i] != nullptr; i++)
					cluster[ncluster++] = fwd[i];
			}

			// Before any page of the cluster can be freed.
			const off_t next = (off_t)cluster[ncluster - 1]->offset + PAGE_SIZE;
			for (int i = 0; i < ncluster; i++) {
				struct vm_page *cp = cluster[i];
				// Neighbours taken in only to make a larger write may lie outside the caller's
				// range; they are cleaned but neither freed nor deactivated.
				if ((off_t)cp->offset < startoff || (off_t)cp->offset >= endoff)
					continue;
				if ((flags & PGO_DEACTIVATE) != 0 && cp->wire_count == 0) {
					mutex_enter(&uvm_pageqlock);
					uvm_pagedeactivate(cp);
					mutex_exit(&uvm_pageqlock);
				} else if ((flags & PGO_FREE) != 0) {
					pmap_page_protect(cp, VM_PROT_NONE);
					// A page about to be written cannot be freed yet. The flag leaves that to the
					// completion of the write; pages not busy are freed on the spot.
					if ((cp->flags & PG_BUSY) != 0) {
						cp->flags |= freeflag;
						if (pagedaemon) {
							uvmexp.paging++;
							mutex_enter(&uvm_pageqlock);
							uvm_pagedequeue(cp);
							mutex_exit(&uvm_pageqlock);
						}
					} else {
						mutex_enter(&uvm_pageqlock);
						uvm_pagefree(cp);
						mutex_exit(&uvm_pageqlock);
					}
				}
			}
			if (needs_clean) {
				// The write may sleep. The cluster's pages are busy, but they may be gone by the
				// time the lock is back, so only the offset saved in next is used after this.
				mutex_exit(uobj->vmobjlock);
				error = (*gp->g_op->gop_write)(vp, cluster, ncluster, flags);
				mutex_enter(uobj->vmobjlock);
				wrote = true;
				if (error != 0)
					break;
			}
			off = MAX(next, off + PAGE_SIZE);
		}

		if (wrote && (vp->v_iflag & VI_WRMAPDIRTY) != 0 && gp->g_op->gop_markupdate != nullptr &&
		    !(vp->v_type == VBLK && (mount_flags(vp) & MNT_NODEVMTIME) != 0))
			(*gp->g_op->gop_markupdate)(vp, GOP_UPDATE_MODIFIED);
		// If g_dirtygen has moved, a page was dirtied while the lock was dropped, and the syncer
		// must keep the vnode.
		if (cleanall && wasclean && gp->g_dirtygen == dirtygen &&
		    (vp->v_iflag & VI_ONWORKLST) != 0)
			putpages_clean(vp);
		else if (wrote && (origflags & PGO_SYNCIO) != 0) {
			while (vp->v_numoutput != 0)
				cv_wait(&vp->v_cv, uobj->vmobjlock);
		}
	}
walked:
	mutex_exit(uobj->vmobjlock);
	if ((origflags & PGO_RECLAIM) != 0 && error == 0) {
		mutex_enter(uobj->vmobjlock);
		// Dirty buffers keep the vnode on the worklist too; the caller
		// flushes them next, so only pages are worth another pass.
		if ((vp->v_iflag & VI_ONWORKLST) != 0 && LIST_FIRST(&vp->v_dirtyblkhd) == nullptr) {
			// The last pass may have removed PGO_CLEANIT from flags; the new pass needs it back.
			flags = origflags;
			goto retry;
		}
		mutex_exit(uobj->vmobjlock);
	}
	if (trans)
		fstrans_done(mp);
	return error;
}

// Transfers len bytes between kernel memory at kva and the file at off. With PGO_SYNCIO it waits,
// runs iodone itself and returns the error; otherwise it returns 0 at once and iodone runs on
// completion. Either way iodone disposes of the buffer.
int
genfs_do_io(struct vnode *vp, off_t off, vaddr_t kva, size_t len, int flags, int rw,
    void (*iodone)(struct buf *))
{
	const bool write = rw == UIO_WRITE;
	const bool async = (flags & PGO_SYNCIO) == 0;
	const bool pagedaemon = uvm.pagedaemon_lwp != nullptr && curlwp == uvm.pagedaemon_lwp;
	int fs_bshift, dev_bshift;
	genfs_bshifts(vp, &fs_bshift, &dev_bshift);
	off_t eof;
	GOP_SIZE(vp, vp->v_writesize, &eof, 0);
	// Nothing is moved past the end of file. For len 8192 at off 8192 and an eof of 10240, bytes
	// is 2048; if off is past eof it is 0.
	const off_t bytes = MAX(MIN((off_t)len, eof - off), (off_t)0);

	if (write) {
		mutex_enter(vp->v_interlock);
		// Two are counted: the end of the buffer's I/O takes one, the iodone handler the other, as
		// genfs_dio_iodone() does with vwakeup(). Waiters for output thus do not wake before the
		// handler has dealt with the memory.
		vp->v_numoutput += 2;
		mutex_exit(vp->v_interlock);
	}
	struct buf *mbp = getiobuf(vp, true);
	mbp->b_bufsize = (int)len;
	mbp->b_data = (void *)kva;
	mbp->b_resid = mbp->b_bcount = (int)bytes;
	mbp->b_cflags = BC_BUSY | BC_AGE;
	mbp->b_flags = (write ? B_WRITE : B_READ) | (async ? B_ASYNC : 0);
	mbp->b_iodone = async ? iodone : nullptr;
	mbp->b_prio = pagedaemon ? 1 : (!async && (flags & PGO_LAZY) != 0) ? 2 : 0;

	int error = 0;
	off_t skipbytes = 0;
	for (off_t offset = off; offset < off + bytes;) {
		const daddr_t lbn = offset >> fs_bshift;
		daddr_t blkno;
		int run = 0;
		struct vnode *devvp = nullptr;
		error = VOP_BMAP(vp, lbn, &devvp, &blkno, &run);
		if (error != 0) {
			skipbytes += off + bytes - offset;
			break;
		}
		const off_t iobytes = MIN((((off_t)lbn + 1 + run) << fs_bshift) - offset,
		    off + bytes - offset);
		// A read from a hole gives zeros. A write to one is counted as done without reaching the
		// disk, so blocks must exist beforehand: genfs_getpages() allocates them and
		// genfs_directio() checks for them.
		if (blkno == -1) {
			if (!write)
				memset((char *)kva + (offset - off), 0, (size_t)iobytes);
			skipbytes += iobytes;
		} else {
			struct buf *bp = mbp;
			if (offset != off || iobytes != bytes) {
				bp = getiobuf(vp, true);
				nestiobuf_setup(mbp, bp, (int)(offset - off), (size_t)iobytes);
			}
			bp->b_lblkno = 0;
			bp->b_blkno = blkno + ((offset - ((off_t)lbn << fs_bshift)) >> dev_bshift);
			(void)VOP_STRATEGY(devvp, bp);
		}
		offset += iobytes;
	}
	if (bytes == 0) {
		// Nothing to move: complete the header by hand.
		mbp->b_resid = 0;
		biodone(mbp);
	} else
		nestiobuf_done(mbp, (int)skipbytes, error);
	if (async)
		return 0;
	error = biowait(mbp);
	// A synchronous buffer has no b_iodone, so the handler is called here. The error is fetched
	// first because the handler may free the buffer.
	const int s = splvm();
	(*iodone)(mbp);
	splx(s);
	return error;
}

// The pages must be busy and consecutive, as only the first one's offset is used. The mapping is
// not removed here; the completion handler does that.
int
genfs_gop_write(struct vnode *vp, struct vm_page **pgs, int npages, int flags)
{
	const off_t off = (off_t)pgs[0]->offset;
	const vaddr_t kva = uvm_pagermapin(pgs, npages, UVMPAGER_MAPIN_WAITOK);
	return genfs_do_io(vp, off, kva, ptoa((size_t)npages), flags, UIO_WRITE, uvm_aio_biodone);
}

// As genfs_gop_write(), but UVMPAGER_MAPIN_READ makes the kernel mapping writable, for lower
// layers that change the data in place while writing it.
int
genfs_gop_write_rwmap(struct vnode *vp, struct vm_page **pgs, int npages, int flags)
{
	const off_t off = (off_t)pgs[0]->offset;
	const vaddr_t kva = uvm_pagermapin(pgs, npages,
	    UVMPAGER_MAPIN_READ | UVMPAGER_MAPIN_WAITOK);
	return genfs_do_io(vp, off, kva, ptoa((size_t)npages), flags, UIO_WRITE, uvm_aio_biodone);
}

namespace {

// Reads or writes len bytes at off from kernel memory with the vnode's
// own operations.
int
compat_rw(struct vnode *vp, off_t off, vaddr_t kva, size_t len, enum uio_rw rw, size_t *resid)
{
	struct iovec iov = {(void *)kva, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)len;
	uio.uio_rw = rw;
	uio_setup_sysspace(&uio);
	const int error = rw == UIO_READ ? VOP_READ(vp, &uio, 0, curlwp->l_cred) :
	    VOP_WRITE(vp, &uio, 0, curlwp->l_cred);
	*resid = uio.uio_resid;
	return error;
}

} // namespace

// Same locking as genfs_getpages(): PGO_LOCKED keeps the object lock, every other way out releases
// it. On success the pages are returned busy.
int
genfs_compat_getpages(void *v)
{
	struct vop_getpages_args *ap = (struct vop_getpages_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uvm_object *uobj = &vp->v_uobj;
	const bool memwrite = (ap->a_access_type & VM_PROT_WRITE) != 0;
	struct vm_page **pgs = ap->a_m;
	unsigned npages = (unsigned)*ap->a_count;

	if ((ap->a_flags & PGO_LOCKED) != 0) {
		(void)uvn_findpages(uobj, ap->a_offset, &npages, pgs,
		    UFP_NOWAIT | UFP_NOALLOC | (memwrite ? UFP_NORDONLY : 0));
		if (pgs[ap->a_centeridx] == nullptr)
			return EBUSY;
		if (memwrite)
			genfs_markdirty(vp);
		return 0;
	}
	if (ap->a_offset + pg_off(ap->a_centeridx) >= vp->v_size) {
		mutex_exit(uobj->vmobjlock);
		return EINVAL;
	}
	// VOP_READ has no asynchronous form, so read-ahead requests are dropped without an error.
	if ((ap->a_flags & PGO_SYNCIO) == 0) {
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
		if ((pgs[i]->flags & PG_FAKE) == 0)
			continue;
		const vaddr_t pva = kva + ptoa((vaddr_t)i);
		size_t resid = 0;
		// Each page without valid data is read on its own. If 1000 bytes of a 4096-byte page stay
		// unread, the bytes from 3096 on are zeroed.
		error = compat_rw(vp, (off_t)pgs[i]->offset, pva, PAGE_SIZE, UIO_READ, &resid);
		if (error == 0 && resid != 0)
			memset((char *)pva + PAGE_SIZE - resid, 0, resid);
	}
	uvm_pagermapout(kva, (int)npages);
	mutex_enter(uobj->vmobjlock);
	mutex_enter(&uvm_pageqlock);
	for (unsigned i = 0; i < npages; i++) {
		struct vm_page *pg = pgs[i];
		// PG_FAKE is not cleared after a good read here, so on an error the pages read before the
		// failing one are freed as well.
		if (error != 0 && (pg->flags & PG_FAKE) != 0)
			pg->flags |= PG_RELEASED;
		else {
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

int
genfs_compat_gop_write(struct vnode *vp, struct vm_page **pgs, int npages, int)
{
	const off_t off = (off_t)pgs[0]->offset;
	const size_t len = ptoa((size_t)npages);
	const vaddr_t kva = uvm_pagermapin(pgs, npages, UVMPAGER_MAPIN_WAITOK);
	size_t resid = 0;
	// The last page's bytes past the end of the file are not the file's:
	// writing them would lengthen it.
	size_t wlen = len;
	// With a size of 10000, a page at 8192 is written for 1808 bytes only. If the file has shrunk
	// to off or below, nothing is written.
	if (off + (off_t)wlen > vp->v_size)
		wlen = off >= vp->v_size ? 0 : (size_t)(vp->v_size - off);
	const int error = wlen == 0 ? 0 : compat_rw(vp, off, kva, wlen, UIO_WRITE, &resid);

	mutex_enter(vp->v_interlock);
	// One is enough here, unlike in genfs_do_io(): the data has already been written and only the
	// completion routine below takes it back.
	vp->v_numoutput++;
	mutex_exit(vp->v_interlock);
	// This buffer does no I/O. It carries the mapping, the length and the error to
	// uvm_aio_aiodone(), which finishes the pages as after a real transfer.
	struct buf *bp = getiobuf(vp, true);
	bp->b_cflags = BC_BUSY | BC_AGE;
	bp->b_lblkno = off >> (vp->v_mount != nullptr ? vp->v_mount->mnt_fs_bshift : DEV_BSHIFT);
	bp->b_data = (void *)kva;
	bp->b_bufsize = bp->b_bcount = (int)len;
	bp->b_resid = 0;
	bp->b_error = error;
	uvm_aio_aiodone(bp);
	return error;
}

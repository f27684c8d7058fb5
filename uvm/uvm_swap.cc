// Swap: areas (block devices or regular files) added and removed with
// swapctl, each a contiguous range of page slots in one global slot space,
// the drum. All swap I/O goes through the drum's strategy routine, which
// finds the area of a slot and hands the request to the device, or splits
// it into pieces on the file's underlying device.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/fcntl.h"
#include "sys/blist.h"
#include "sys/vmem.h"
#include "sys/swap.h"
#include "sys/initstep.h"
#include "sys/poll.h"
#include "sys/syscallargs.h"
#include "kern/kern_physio.h"
#include "sys/bufq.h"
#include "sys/pool.h"
#include "sys/workqueue.h"
#include "sys/sched.h"
#include "miscfs/specfs/specdev.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_swap.h"
#include "machine/machdep.h"
#include "sys/syscallvar.h"

// The dump device is the machine's, where the kernel has crash dumps.

struct swdev {
	// NODEV when the area is a regular file.
	dev_t swd_dev;
	int swd_flags;
	int swd_priority;
	// Size in DEV_BSIZE blocks, whereas the page counts below are in PAGE_SIZE units.
	int swd_nblks;
	char *swd_path;
	// Counts the terminating NUL, and is also the size handed to kmem_free.
	int swd_pathlen;
	// Pages that can be given out: swd_drumsize less the first page of a block device and less the
	// miniroot's pages.
	int swd_npages;
	int swd_npginuse;
	// Slots marked bad. They stay counted in swd_npginuse, so swap_off compares the two to see
	// whether live slots remain.
	int swd_npgbad;
	// First drum slot of the area. A slot number less this offset is the block number in swd_blist
	// and the page number within the device or file.
	int swd_drumoffset;
	int swd_drumsize;
	blist_t swd_blist;
	struct vnode *swd_vp;
	TAILQ_ENTRY(swdev) swd_next;
	// This and swd_maxactive are set for file areas only; a block device gets its requests
	// directly from swstrategy.
	int swd_bsize;
	int swd_maxactive;
	struct bufq_state *swd_tab;
	// Pieces handed to the underlying device and not yet finished, kept at or below swd_maxactive
	// by sw_reg_start.
	int swd_active;
};

// One drum request on a file area, and each of its pieces on the file's
// underlying vnode.
struct vndxfer {
	struct buf *vx_bp;
	struct swdev *vx_sdp;
	int vx_error;
	// Pieces queued or in flight. The request ends when this is zero and VX_BUSY is clear,
	// whichever happens last.
	int vx_pending;
	int vx_flags;
};
// Set while sw_reg_strategy is still cutting pieces, so that early completions cannot end the
// request and free the vndxfer under it.
constexpr int VX_BUSY = 0x1;

struct vndbuf {
	// Must stay first: the completion code casts the buf to a work item and the work item back to
	// the vndbuf.
	struct buf vb_buf;
	struct vndxfer *vb_xfer;
};

// The areas that share one priority. The groups are kept in ascending order, so a lower number is
// tried first.
struct swappri {
	int spi_priority;
	TAILQ_HEAD(spi_swapdev, swdev) spi_swapdev;
	LIST_ENTRY(swappri) spi_swappri;
};

// Guards the area lists, the flags and the page counts. It is taken inside swap_syscall_lock and
// is dropped before work that may sleep, such as opening a vnode.
kmutex_t uvm_swap_data_lock;
const int uvm_swapisfull_factor = 99;

namespace {

LIST_HEAD(swap_priority, swappri) swap_priority;
// Held as writer over nearly all of swapctl, so areas are added, moved and removed by one caller
// at a time even while the data lock is dropped.
krwlock_t swap_syscall_lock;
// Hands out ranges of drum slots to whole areas; each area's own blist then divides its range into
// slots.
vmem_t *swapmap;
struct vnode *swapdev_vp;
bool swap_initialised;
struct pool vndxfer_pool;
struct pool vndbuf_pool;
// Finishes file-area pieces in a thread, so that the file system's
// strategy is never entered from an interrupt; exists while a file area
// does.
struct workqueue *sw_reg_workqueue;
// Number of file areas; the work queue is created on the step from 0 to 1 and destroyed on the
// step back to 0.
int sw_reg_areas;
// The block-I/O priority of kernel threads.
constexpr pri_t swapiod_pri = 123;

void sw_reg_iodone(struct work *, void *);

bool
swap_on_network_fs(struct vnode *vp)
{
	return strcmp(vp->v_mount->mnt_stat.f_fstypename, "nfs") == 0;
}

// A miniroot being installed lives in the root device's first blocks:
// the root file system's data blocks and about 5 percent more are kept
// out of the area. Returns the pages reserved.
int
swap_preserve_miniroot(struct swdev *sdp, int addr, int size)
{
	struct statvfs *sb = (struct statvfs *)kmem_zalloc(sizeof(*sb), KM_SLEEP);
	int64_t rootblocks = 0;
	if (rootvnode != nullptr && VFS_STATVFS(rootvnode->v_mount, sb) == 0)
		rootblocks = (int64_t)sb->f_blocks * (int64_t)(sb->f_frsize / DEV_BSIZE);
	kmem_free(sb, sizeof(*sb));
	// The three shares are taken from the original value and add about 5.5 percent: 128000 blocks
	// gain 4000 + 2000 + 1000 and become 135000, which at 8 blocks a page is 16875 pages.
	rootblocks += rootblocks / 32 + rootblocks / 64 + rootblocks / 128;
	const int rootpages = (int)howmany(rootblocks * DEV_BSIZE, (int64_t)PAGE_SIZE);
	if (rootpages > size)
		panic("swap_on: miniroot larger than swap?");
	// The pages are marked allocated in the slot map, so blist_alloc cannot return them. A short
	// count means some were already taken.
	if (blist_fill(sdp->swd_blist, (blist_blkno_t)addr, (blist_blkno_t)rootpages) !=
	    (blist_blkno_t)rootpages)
		panic("swap_on: unable to preserve miniroot");
	printf("Preserved %d pages of miniroot ", rootpages);
	printf("leaving %d pages of swap\n", size - rootpages);
	return rootpages;
}

// Caller holds the data lock; inserts sdp with its priority, using
// newspp when the priority is new (else frees it).
void
swaplist_insert(struct swdev *sdp, struct swappri *newspp, int priority)
{
	struct swappri *spp, *pspp = nullptr;
	// Stops at the first group whose number is not lower, with pspp on the one before. With groups
	// 0, 5 and 10, priority 7 stops at 10 and goes in after 5, while priority 5 joins the existing
	// group.
	LIST_FOREACH(spp, &swap_priority, spi_swappri) {
		if (priority <= spp->spi_priority)
			break;
		pspp = spp;
	}
	if (spp == nullptr || spp->spi_priority != priority) {
		spp = newspp;
		spp->spi_priority = priority;
		TAILQ_INIT(&spp->spi_swapdev);
		if (pspp != nullptr)
			LIST_INSERT_AFTER(pspp, spp, spi_swappri);
		else
			LIST_INSERT_HEAD(&swap_priority, spp, spi_swappri);
	} else
		kmem_free(newspp, sizeof(*newspp));
	sdp->swd_priority = priority;
	TAILQ_INSERT_TAIL(&spp->spi_swapdev, sdp, swd_next);
	uvmexp.nswapdev++;
}

// Looks an area up by vnode, with the data lock held. Removal can leave an empty group behind,
// which the callers clear with swaplist_trim.
struct swdev *
swaplist_find(struct vnode *vp, bool remove)
{
	struct swappri *spp;
	LIST_FOREACH(spp, &swap_priority, spi_swappri) {
		struct swdev *sdp;
		TAILQ_FOREACH(sdp, &spp->spi_swapdev, swd_next) {
			if (sdp->swd_vp != vp)
				continue;
			if (remove) {
				TAILQ_REMOVE(&spp->spi_swapdev, sdp, swd_next);
				uvmexp.nswapdev--;
			}
			return sdp;
		}
	}
	return nullptr;
}

void
swaplist_trim(void)
{
	struct swappri *spp, *nextspp;
	for (spp = LIST_FIRST(&swap_priority); spp != nullptr; spp = nextspp) {
		// Read before the group may be freed.
		nextspp = LIST_NEXT(spp, spi_swappri);
		if (!TAILQ_EMPTY(&spp->spi_swapdev))
			continue;
		LIST_REMOVE(spp, spi_swappri);
		kmem_free(spp, sizeof(*spp));
	}
}

// Maps a drum slot to the area whose range holds it, or null when none does. The caller holds the
// data lock.
struct swdev *
swapdrum_getsdp(int pgno)
{
	struct swappri *spp;
	LIST_FOREACH(spp, &swap_priority, spi_swappri) {
		struct swdev *sdp;
		TAILQ_FOREACH(sdp, &spp->spi_swapdev, swd_next) {
			// An area still being set up has no drum range yet.
			if (sdp->swd_flags & SWF_FAKE)
				continue;
			if (pgno >= sdp->swd_drumoffset &&
			    pgno < sdp->swd_drumoffset + sdp->swd_drumsize)
				return sdp;
		}
	}
	return nullptr;
}

// Opens the area's vnode, sizes it, builds its slot map and gives it a drum range. The caller has
// locked the vnode and already listed the area as SWF_FAKE; on error the caller takes it off the
// list and frees it.
int
swap_on(struct lwp *l, struct swdev *sdp)
{
	struct vnode *vp = sdp->swd_vp;
	const dev_t dev = sdp->swd_dev;
	int error;
	// The root vnode is already open, so it is neither opened here nor closed on failure or in
	// swap_off.
	if (vp != rootvp) {
		error = VOP_OPEN(vp, FREAD | FWRITE, l->l_cred);
		if (error != 0)
			return error;
	}
	int64_t nblocks;
	switch (vp->v_type) {
	case VBLK:
		nblocks = bdev_size(dev);
		if (nblocks == -1) {
			error = ENXIO;
			goto bad;
		}
		break;
	case VREG: {
		struct vattr va;
		error = VOP_GETATTR(vp, &va, l->l_cred);
		if (error != 0)
			goto bad;
		nblocks = (int64_t)(va.va_size / DEV_BSIZE);
		// The unit of the file system's block map.
		sdp->swd_bsize = 1 << vp->v_mount->mnt_fs_bshift;
		sdp->swd_maxactive = swap_on_network_fs(vp) ? 2 : 8;
		break;
	}
	default:
		error = ENXIO;
		goto bad;
	}
	{
		// These variables have a block of their own because C++ does not let a goto to bad jump
		// past their initialisation.
		sdp->swd_nblks = (int)nblocks;
		const int npages = (int)(nblocks * DEV_BSIZE / PAGE_SIZE);
		// Page 0 of a block device, where a disk label commonly sits, is never given out. A device
		// of 1000 pages thus offers 999, while its drum range still covers all 1000.
		const int addr = vp->v_type == VBLK ? 1 : 0;
		int size = npages - addr;
		if (size < 1) {
			error = EINVAL;
			goto bad;
		}
		// From here on a failure panics instead of going to bad, so that path has no slot map,
		// reference or drum range to undo.
		sdp->swd_blist = blist_create((blist_blkno_t)npages);
		blist_free(sdp->swd_blist, (blist_blkno_t)addr, (blist_blkno_t)size);
		if (vp == rootvp)
			size -= swap_preserve_miniroot(sdp, addr, size);
		// The area's own reference, dropped by swap_off; the caller's is released at the end of
		// swapctl.
		vref(vp);
		vmem_addr_t result;
		if (vmem_alloc(swapmap, (vmem_size_t)npages, VM_BESTFIT | VM_SLEEP, &result) != 0)
			panic("swapdrum_add");
		if (vp->v_type == VREG && sw_reg_areas++ == 0 &&
		    workqueue_create(&sw_reg_workqueue, "swapiod", sw_reg_iodone, nullptr,
			swapiod_pri, IPL_BIO, 0) != 0)
			panic("%s: workqueue_create failed", "swap_on");
		sdp->swd_drumoffset = (int)result;
		sdp->swd_drumsize = npages;
		sdp->swd_npages = size;
		mutex_enter(&uvm_swap_data_lock);
		// Done last, once the slot map and drum range are complete: clearing SWF_FAKE lets
		// swapdrum_getsdp find the area, and SWF_ENABLE lets uvm_swap_alloc use it.
		sdp->swd_flags &= ~SWF_FAKE;
		sdp->swd_flags |= SWF_INUSE | SWF_ENABLE;
		uvmexp.swpages += size;
		uvmexp.swpgavail += size;
		mutex_exit(&uvm_swap_data_lock);
		return 0;
	}
bad:
	if (vp != rootvp)
		(void)VOP_CLOSE(vp, FREAD | FWRITE, l->l_cred);
	return error;
}

// Entered with the data lock held; returns without it.
int
swap_off(struct lwp *l, struct swdev *sdp)
{
	const int npages = sdp->swd_npages;
	// Allocation stops before the contents are brought back, otherwise new slots could be taken
	// while the area is being emptied.
	sdp->swd_flags &= ~SWF_ENABLE;
	uvmexp.swpgavail -= npages;
	mutex_exit(&uvm_swap_data_lock);

	const int start = sdp->swd_drumoffset;
	const int end = start + sdp->swd_drumsize;
	int error = 0;
	// Anonymous objects and amaps each bring in what they hold in this slot range. If either
	// fails, or live slots remain, the area is enabled again and stays in use.
	if (uao_swap_off(start, end) || amap_swap_off(start, end))
		error = ENOMEM;
	else if (sdp->swd_npginuse > sdp->swd_npgbad)
		error = EBUSY;
	if (error != 0) {
		mutex_enter(&uvm_swap_data_lock);
		sdp->swd_flags |= SWF_ENABLE;
		uvmexp.swpgavail += npages;
		mutex_exit(&uvm_swap_data_lock);
		return error;
	}
	struct vnode *vp = sdp->swd_vp;
	if (vp->v_type == VREG && --sw_reg_areas == 0) {
		workqueue_destroy(sw_reg_workqueue);
		sw_reg_workqueue = nullptr;
	}
	// The reference goes first so that the device sees its last close.
	vrele(vp);
	if (vp != rootvp)
		(void)VOP_CLOSE(vp, FREAD | FWRITE, l->l_cred);

	mutex_enter(&uvm_swap_data_lock);
	uvmexp.swpages -= npages;
	// The slots still in use are all bad ones and go away with the area, so they leave the global
	// count here.
	uvmexp.swpginuse -= sdp->swd_npgbad;
	if (swaplist_find(vp, true) == nullptr)
		panic("%s: swapdev not in list", "swap_off");
	swaplist_trim();
	mutex_exit(&uvm_swap_data_lock);

	// The range is returned only once the area is off the list, so a new area cannot overlap one
	// that lookups still find.
	vmem_free(swapmap, (vmem_addr_t)sdp->swd_drumoffset, (vmem_size_t)sdp->swd_drumsize);
	blist_destroy(sdp->swd_blist);
	bufq_free(sdp->swd_tab);
	kmem_free(sdp->swd_path, (size_t)sdp->swd_pathlen);
	kmem_free(sdp, sizeof(*sdp));
	return 0;
}

void
swapent_fill(struct swdev *sdp, struct swapent *se)
{
	memset(se, 0, sizeof(*se));
	se->se_dev = (uint64_t)sdp->swd_dev;
	se->se_flags = sdp->swd_flags;
	se->se_nblks = sdp->swd_nblks;
	// Converted from pages to DEV_BSIZE blocks, the unit of se_nblks.
	se->se_inuse = sdp->swd_npginuse * (PAGE_SIZE / DEV_BSIZE);
	se->se_priority = sdp->swd_priority;
	// At most one byte less than the field is copied, so the zeroing above leaves the path
	// terminated.
	if (sdp->swd_path != nullptr)
		memcpy(se->se_path, sdp->swd_path,
		    MIN((size_t)sdp->swd_pathlen, sizeof(se->se_path) - 1));
}

int
swap_stats(int cmd, void *uaddr, int misc, register_t *retval)
{
	mutex_enter(&uvm_swap_data_lock);
	// As unsigned, a negative misc becomes a large number and the limit is the number of areas.
	// With no areas or a misc of 0 the call returns EINVAL.
	const u_int count = MIN((u_int)uvmexp.nswapdev, (u_int)misc);
	mutex_exit(&uvm_swap_data_lock);
	if (count == 0)
		return EINVAL;
	const size_t recsize = cmd == SWAP_STATS ? sizeof(struct swapent) : sizeof(struct swapent50);
	const size_t len = recsize * count;
	// Allocated with the data lock dropped, as KM_SLEEP may sleep. The list keeps its length
	// meanwhile because swapctl holds its own lock.
	char *buf = (char *)kmem_zalloc(len, KM_SLEEP);
	u_int n = 0;
	mutex_enter(&uvm_swap_data_lock);
	struct swappri *spp;
	LIST_FOREACH(spp, &swap_priority, spi_swappri) {
		struct swdev *sdp;
		TAILQ_FOREACH(sdp, &spp->spi_swapdev, swd_next) {
			// Leaves only the inner loop; later groups stop at the same test.
			if (n >= count)
				break;
			struct swapent se;
			swapent_fill(sdp, &se);
			if (cmd == SWAP_STATS)
				memcpy(buf + n * recsize, &se, sizeof(se));
			else {
				// The older record layout, with a 32-bit device number, filled from the current
				// one.
				struct swapent50 o;
				memset(&o, 0, sizeof(o));
				o.se50_dev = (uint32_t)se.se_dev;
				o.se50_flags = se.se_flags;
				o.se50_nblks = se.se_nblks;
				o.se50_inuse = se.se_inuse;
				o.se50_priority = se.se_priority;
				memcpy(o.se50_path, se.se_path, sizeof(o.se50_path));
				memcpy(buf + n * recsize, &o, sizeof(o));
			}
			n++;
		}
	}
	mutex_exit(&uvm_swap_data_lock);
	*retval = (register_t)n;
	const int error = copyout(buf, uaddr, len);
	kmem_free(buf, len);
	return error;
}

// Issues the area's queued pieces up to its limit of outstanding ones.
// Runs at block-I/O level; SWF_BUSY keeps a piece that completes at once
// from recursing into it.
void
sw_reg_start(struct swdev *sdp)
{
	if (sdp->swd_flags & SWF_BUSY)
		return;
	sdp->swd_flags |= SWF_BUSY;
	while (sdp->swd_active < sdp->swd_maxactive) {
		struct buf *bp = bufq_get(sdp->swd_tab);
		if (bp == nullptr)
			break;
		// Counted before the strategy call, since the piece may finish before that call returns.
		sdp->swd_active++;
		if ((bp->b_flags & B_READ) == 0)
			vn_output_start(bp->b_vp);
		(void)VOP_STRATEGY(bp->b_vp, bp);
	}
	sdp->swd_flags &= ~SWF_BUSY;
}

// Ends a file-area drum request once nothing is being issued and no
// piece is outstanding. At block-I/O level.
bool
sw_reg_finish(struct vndxfer *vnx)
{
	if ((vnx->vx_flags & VX_BUSY) || vnx->vx_pending != 0)
		return false;
	struct buf *bp = vnx->vx_bp;
	bp->b_error = vnx->vx_error;
	if (bp->b_error == 0 && bp->b_resid != 0)
		bp->b_error = EIO;	// a piece came back short
	// The vndxfer is gone after this, so callers must not touch it when true is returned.
	pool_put(&vndxfer_pool, vnx);
	biodone(bp);
	return true;
}

// A piece's completion, at interrupt time: the rest in "swapiod".
void
sw_reg_biodone(struct buf *bp)
{
	workqueue_enqueue(sw_reg_workqueue, (struct work *)bp, nullptr);
}

void
sw_reg_iodone(struct work *wk, void *)
{
	struct vndbuf *vbp = (struct vndbuf *)wk;
	struct vndxfer *vnx = vbp->vb_xfer;
	// Fetched now because sw_reg_finish may free the vndxfer, and the area is still needed to
	// start more pieces.
	struct swdev *sdp = vnx->vx_sdp;
	const int s = splbio();
	struct buf *pbp = vnx->vx_bp;
	// Takes off the bytes this piece moved. For a request of 65536 bytes in two full pieces of
	// 32768, the residue goes to 32768 and then 0; anything left over makes sw_reg_finish report
	// EIO.
	pbp->b_resid -= vbp->vb_buf.b_bcount - vbp->vb_buf.b_resid;
	vnx->vx_pending--;
	if (vbp->vb_buf.b_error != 0)
		vnx->vx_error = vbp->vb_buf.b_error;
	buf_destroy(&vbp->vb_buf);
	pool_put(&vndbuf_pool, vbp);
	(void)sw_reg_finish(vnx);
	// Frees a place under the limit, which the next line fills from the queue.
	sdp->swd_active--;
	sw_reg_start(sdp);
	splx(s);
}

// The area's part of a drum request on a file: the pieces the file's
// block map gives, each a request on the underlying vnode queued on the
// area. A block the file system maps to nothing (a hole) ends the request
// with EIO rather than touching another file's blocks.
void
sw_reg_strategy(struct swdev *sdp, struct buf *bp, int bn)
{
	struct vnode *vp = sdp->swd_vp;
	struct vndxfer *vnx = (struct vndxfer *)pool_get(&vndxfer_pool, PR_WAITOK);
	vnx->vx_flags = VX_BUSY;
	vnx->vx_error = 0;
	vnx->vx_pending = 0;
	vnx->vx_bp = bp;
	vnx->vx_sdp = sdp;
	bp->b_resid = bp->b_bcount;
	off_t byteoff = (off_t)bn * DEV_BSIZE;
	int resid = bp->b_bcount;
	char *addr = (char *)bp->b_data;
	while (resid > 0) {
		struct vnode *devvp = nullptr;
		daddr_t nbn;
		int nra = 0;
		// Splits the byte offset into a file block and a remainder. With 512-byte device blocks
		// and 8192-byte file blocks, bn 20 is byte 10240: block 1, offset 2048.
		const daddr_t lbn = byteoff / sdp->swd_bsize;
		const int off = (int)(byteoff % sdp->swd_bsize);
		int error = VOP_BMAP(vp, lbn, &devvp, &nbn, &nra);
		if (error == 0 && nbn == (daddr_t)-1)
			error = EIO;
		if (error != 0) {
			vnx->vx_error = error;
			break;
		}
		// The map reports nra further blocks that follow on disk, so one piece covers them too.
		// With the numbers above and nra 1 it is 16384 - 2048 = 14336 bytes, cut to what is left
		// of the request.
		int sz = (1 + nra) * sdp->swd_bsize - off;
		if (sz > resid)
			sz = resid;
		struct vndbuf *vbp = (struct vndbuf *)pool_get(&vndbuf_pool, PR_WAITOK);
		memset(vbp, 0, sizeof(*vbp));
		struct buf *nbp = &vbp->vb_buf;
		buf_init(nbp);
		nbp->b_flags = bp->b_flags & (B_READ | B_ASYNC | B_PHYS);
		nbp->b_cflags = BC_BUSY;
		nbp->b_bcount = nbp->b_bufsize = nbp->b_resid = sz;
		nbp->b_data = addr;
		// The offset within the file block is added in device blocks: 2048 bytes move the start on
		// by 4.
		nbp->b_blkno = nbp->b_rawblkno = nbn + off / DEV_BSIZE;
		nbp->b_proc = bp->b_proc;
		nbp->b_prio = bp->b_prio;
		nbp->b_iodone = sw_reg_biodone;
		nbp->b_vp = devvp;
		nbp->b_objlock = vn_bufobjlock(devvp);
		if (devvp->v_type == VBLK)
			nbp->b_dev = v_rdev(devvp);
		vbp->vb_xfer = vnx;
		// Completions change the same vndxfer and area at this level, so the error test, the count
		// and the queueing are done together under it.
		const int s = splbio();
		if (vnx->vx_error != 0) {
			// An earlier piece failed: nothing more is issued.
			splx(s);
			buf_destroy(nbp);
			pool_put(&vndbuf_pool, vbp);
			break;
		}
		vnx->vx_pending++;
		bufq_put(sdp->swd_tab, nbp);
		sw_reg_start(sdp);
		splx(s);
		byteoff += sz;
		addr += sz;
		resid -= sz;
	}
	const int s = splbio();
	// If the pieces have already finished, or none was issued, the request ends here; otherwise
	// the last completion ends it.
	vnx->vx_flags &= ~VX_BUSY;
	(void)sw_reg_finish(vnx);
	splx(s);
}

// Maps the pages into the kernel and sends them to the drum as one request. A synchronous caller
// gets the I/O's result, an asynchronous one only learns that it was started.
int
swap_io(struct vm_page **pps, int startslot, int npages, int flags)
{
	const bool write = (flags & B_READ) == 0;
	const bool async = (flags & B_ASYNC) != 0;
	const bool pdaemon = uvm.pagedaemon_lwp != nullptr && curlwp == uvm.pagedaemon_lwp;
	// The page daemon does not wait for a buffer, because the memory it would wait for may depend
	// on its own progress.
	struct buf *bp = getiobuf(swapdev_vp, !pdaemon);
	if (bp == nullptr) {
		// No I/O will complete for these pages, so they are finished here with the error.
		uvm_aio_aiodone_pages(pps, npages, true, ENOMEM);
		return ENOMEM;
	}
	const vaddr_t kva = uvm_pagermapin(pps, npages,
	    UVMPAGER_MAPIN_WAITOK | (write ? 0 : UVMPAGER_MAPIN_READ));
	bp->b_cflags = BC_BUSY | BC_NOCACHE;
	bp->b_flags = (flags & (B_READ | B_ASYNC));
	bp->b_proc = &proc0;
	bp->b_data = (void *)kva;
	// The drum is addressed in DEV_BSIZE blocks: at 8 blocks a page, slot 3 starts at block 24.
	bp->b_blkno = (daddr_t)startslot * (PAGE_SIZE / DEV_BSIZE);
	bp->b_bufsize = bp->b_bcount = bp->b_resid = npages << PAGE_SHIFT;
	bp->b_iodone = async ? uvm_aio_biodone : nullptr;
	bp->b_prio = pdaemon ? 1 : 2;
	if (write)
		vn_output_start(swapdev_vp);
	(void)VOP_STRATEGY(swapdev_vp, bp);
	// The buffer and the mapping now belong to uvm_aio_biodone and may already be gone.
	if (async)
		return 0;
	const int error = biowait(bp);
	uvm_pagermapout(kva, npages);
	putiobuf(bp);
	return error;
}

int
swopen(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
swclose(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
swread(dev_t dev, struct uio *uio, int ioflag)
{
	// Raw access takes the same strategy routine as paging, so an offset is looked up as a drum
	// slot and fails outside the areas.
	return physio(swstrategy, nullptr, dev, B_READ, minphys, uio);
}

int
swwrite(dev_t dev, struct uio *uio, int ioflag)
{
	return physio(swstrategy, nullptr, dev, B_WRITE, minphys, uio);
}

int
swpoll(dev_t, int events, struct lwp *)
{
	return events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM);
}

int
swioctl_none(dev_t, u_long, void *, int, struct lwp *)
{
	return ENODEV;
}

int
swdump_none(dev_t, daddr_t, void *, size_t)
{
	return ENODEV;
}

} // namespace

// Translates a drum block into a block of its area. For a block device the same buf is redirected
// and passed on; for a file it is split by sw_reg_strategy.
void
swstrategy(struct buf *bp)
{
	const int pageno = (int)(bp->b_blkno / (PAGE_SIZE / DEV_BSIZE));
	mutex_enter(&uvm_swap_data_lock);
	struct swdev *sdp = swapdrum_getsdp(pageno);
	mutex_exit(&uvm_swap_data_lock);
	if (sdp == nullptr) {
		bp->b_error = EINVAL;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	// With 8 blocks a page and an area at slot 101, drum block 843 is slot 105, block 3 within it,
	// giving (105 - 101) * 8 + 3 = 35.
	const int bn = (pageno - sdp->swd_drumoffset) * (PAGE_SIZE / DEV_BSIZE) +
	    (int)(bp->b_blkno % (PAGE_SIZE / DEV_BSIZE));
	if (sdp->swd_vp->v_type == VBLK) {
		bp->b_blkno = bn;
		bp->b_dev = sdp->swd_dev;
		// The write's output accounting moves to the area's vnode.
		if ((bp->b_flags & B_READ) == 0) {
			mutex_enter(bp->b_objlock);
			vwakeup(bp);
			mutex_exit(bp->b_objlock);
			vn_output_start(sdp->swd_vp);
		}
		bp->b_vp = sdp->swd_vp;
		bp->b_objlock = vn_bufobjlock(sdp->swd_vp);
		(void)VOP_STRATEGY(sdp->swd_vp, bp);
		return;
	}
	sw_reg_strategy(sdp, bp, bn);
}

// The drum's switch entries, which the device tables name.
extern const struct bdevsw swap_bdevsw;
extern const struct cdevsw swap_cdevsw;

const struct bdevsw swap_bdevsw = {
	swopen, swclose, swstrategy, swioctl_none, swdump_none, nullptr, D_OTHER,
};

const struct cdevsw swap_cdevsw = {
	swopen, swclose, swread, swwrite, swioctl_none, nullptr, nullptr, swpoll, nullptr,
	nullptr, D_OTHER,
};
DEVSW_RECORD(swap, &swap_bdevsw, &swap_cdevsw);

// Sets up the lists, locks, drum vnode and pools before swap areas can be added.
void
uvm_swap_init(void)
{
	LIST_INIT(&swap_priority);
	uvmexp.nswapdev = 0;
	rw_init(&swap_syscall_lock);
	mutex_init(&uvm_swap_data_lock, MUTEX_DEFAULT, IPL_NONE);
	if (bdevvp(makedev(1, 0), &swapdev_vp) != 0)
		panic("%s: can't get vnode for swap device", "uvm_swap_init");
	if (vn_lock(swapdev_vp, LK_EXCLUSIVE | LK_RETRY) != 0)
		panic("%s: can't lock swap device", "uvm_swap_init");
	if (VOP_OPEN(swapdev_vp, FREAD | FWRITE, NOCRED) != 0)
		panic("%s: can't open swap device", "uvm_swap_init");
	VOP_UNLOCK(swapdev_vp);
	// The range starts at 1 so that slot 0 never exists, which lets uvm_swap_alloc return 0 for
	// failure, and it ends below INT_MAX so that slots fit an int.
	swapmap = vmem_create("swapmap", 1, INT_MAX - 1, 1, nullptr, nullptr, nullptr, 0,
	    VM_NOSLEEP, IPL_NONE);
	if (swapmap == nullptr)
		panic("%s: vmem_create failed", "uvm_swap_init");
	pool_init(&vndxfer_pool, sizeof(struct vndxfer), 0, 0, 0, "swp vnx", nullptr, IPL_BIO);
	pool_init(&vndbuf_pool, sizeof(struct vndbuf), 0, 0, 0, "swp vnd", nullptr, IPL_BIO);
	swap_initialised = true;
}
INIT_STEP(uvm_swap_init);

// Queries are answered first, without the privilege check. The other commands then resolve the
// path to a locked, referenced vnode, which the command switch uses and vput releases.
int
sys_swapctl(struct lwp *l, const struct sys_swapctl_args *uap, register_t *retval)
{
	const int cmd = uap->cmd;
	void *uarg = syscallarg_uptr(uap->arg);
	const int misc = uap->misc;
	if (cmd == SWAP_NSWAP) {
		*retval = uvmexp.nswapdev;
		return 0;
	}
	if (!swap_initialised)
		return ENXIO;
	char *userpath = (char *)kmem_alloc(SWAP_PATH_MAX, KM_SLEEP);
	rw_enter(&swap_syscall_lock, RW_WRITER);
	int error = 0;
	struct vnode *vp = nullptr;
	size_t len = 0;

	if (cmd == SWAP_STATS || cmd == SWAP_STATS50) {
		error = swap_stats(cmd, uarg, misc, retval);
		goto out;
	}
	if (cmd == SWAP_GETDUMPDEV) {
		uint64_t d = (uint64_t)dumpdev;
		error = copyout(&d, uarg, sizeof(d));
		goto out;
	}
	error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_SWAPCTL, 0, nullptr, nullptr,
	    nullptr);
	if (error != 0)
		goto out;
	if (cmd == SWAP_DUMPOFF) {
		dumpdev = NODEV;
		cpu_dumpconf();
		goto out;
	}
	// A null path stands for the root device, the miniroot case.
	if (uarg == nullptr) {
		vp = rootvp;
		if (vp == nullptr) {
			error = EBUSY;
			goto out;
		}
		vref(vp);
		if (vn_lock(vp, LK_EXCLUSIVE) != 0) {
			vrele(vp);
			error = EBUSY;
			goto out;
		}
		if (cmd == SWAP_ON && copystr("miniroot", userpath, SWAP_PATH_MAX, &len) != 0)
			panic("swapctl: miniroot copy failed");
	} else {
		// The length includes the NUL; SWAP_ON sizes its copy of the path by it.
		error = copyinstr(uarg, userpath, SWAP_PATH_MAX, &len);
		if (error != 0)
			goto out;
		error = namei_simple_user((const char *)uarg, NSM_FOLLOW_TRYEMULROOT, &vp);
		if (error != 0)
			goto out;
		if (vn_lock(vp, LK_EXCLUSIVE) != 0) {
			vrele(vp);
			error = EBUSY;
			goto out;
		}
	}

	switch (cmd) {
	case SWAP_DUMPDEV:
		if (vp->v_type != VBLK) {
			error = ENOTBLK;
			break;
		}
		dumpdev = bdevsw_lookup(v_rdev(vp)) != nullptr ? v_rdev(vp) : NODEV;
		cpu_dumpconf();
		break;
	case SWAP_CTL: {
		// Allocated before the data lock is taken, since it may sleep; swaplist_insert uses it or
		// frees it.
		struct swappri *spp = (struct swappri *)kmem_zalloc(sizeof(*spp), KM_SLEEP);
		mutex_enter(&uvm_swap_data_lock);
		struct swdev *sdp = swaplist_find(vp, true);
		if (sdp == nullptr) {
			mutex_exit(&uvm_swap_data_lock);
			kmem_free(spp, sizeof(*spp));
			error = ENOENT;
			break;
		}
		// A move is a removal and an insertion under one hold of the lock, so lookups never miss
		// the area in between.
		swaplist_insert(sdp, spp, misc);
		swaplist_trim();
		mutex_exit(&uvm_swap_data_lock);
		break;
	}
	case SWAP_ON: {
		struct swdev *sdp = (struct swdev *)kmem_zalloc(sizeof(*sdp), KM_SLEEP);
		struct swappri *spp = (struct swappri *)kmem_zalloc(sizeof(*spp), KM_SLEEP);
		// Listed under this flag before swap_on runs, so the vnode counts as taken while
		// allocation and drum lookups pass the area over.
		sdp->swd_flags = SWF_FAKE;
		sdp->swd_vp = vp;
		sdp->swd_dev = vp->v_type == VBLK ? v_rdev(vp) : NODEV;
		(void)bufq_alloc(&sdp->swd_tab, "disksort", BUFQ_SORT_RAWBLOCK);
		mutex_enter(&uvm_swap_data_lock);
		if (swaplist_find(vp, false) != nullptr) {
			mutex_exit(&uvm_swap_data_lock);
			bufq_free(sdp->swd_tab);
			kmem_free(sdp, sizeof(*sdp));
			kmem_free(spp, sizeof(*spp));
			error = EBUSY;
			break;
		}
		swaplist_insert(sdp, spp, misc);
		mutex_exit(&uvm_swap_data_lock);
		sdp->swd_pathlen = (int)len;
		sdp->swd_path = (char *)kmem_alloc(len, KM_SLEEP);
		if (copystr(userpath, sdp->swd_path, len, nullptr) != 0)
			panic("swapctl: copystr");
		error = swap_on(l, sdp);
		if (error != 0) {
			mutex_enter(&uvm_swap_data_lock);
			(void)swaplist_find(vp, true);
			swaplist_trim();
			mutex_exit(&uvm_swap_data_lock);
			bufq_free(sdp->swd_tab);
			kmem_free(sdp->swd_path, (size_t)sdp->swd_pathlen);
			kmem_free(sdp, sizeof(*sdp));
		}
		break;
	}
	case SWAP_OFF: {
		mutex_enter(&uvm_swap_data_lock);
		struct swdev *sdp = swaplist_find(vp, false);
		if (sdp == nullptr) {
			mutex_exit(&uvm_swap_data_lock);
			error = ENXIO;
			break;
		}
		if ((sdp->swd_flags & (SWF_INUSE | SWF_ENABLE)) == 0) {
			mutex_exit(&uvm_swap_data_lock);
			error = EBUSY;
			break;
		}
		// Called with the data lock held and returns without it; on success sdp has been freed.
		error = swap_off(l, sdp);
		break;
	}
	default:
		error = EINVAL;
		break;
	}
	vput(vp);
// Reached directly only when no vnode is held.
out:
	rw_exit(&swap_syscall_lock);
	kmem_free(userpath, SWAP_PATH_MAX);
	return error;
}

// Allocates *nslots consecutive slots in one area and returns the first, or 0 when there are none.
// With lessok the count may come back as 1, so callers must read it again.
int
uvm_swap_alloc(int *nslots, bool lessok)
{
	if (uvmexp.nswapdev < 1)
		return 0;
	mutex_enter(&uvm_swap_data_lock);
	for (;;) {
		struct swappri *spp;
		LIST_FOREACH(spp, &swap_priority, spi_swappri) {
			struct swdev *sdp;
			TAILQ_FOREACH(sdp, &spp->spi_swapdev, swd_next) {
				if ((sdp->swd_flags & SWF_ENABLE) == 0)
					continue;
				// A cheap test on the count alone; blist_alloc can still fail when the free slots
				// are not consecutive.
				if (sdp->swd_npginuse + *nslots > sdp->swd_npages)
					continue;
				const blist_blkno_t result = blist_alloc(sdp->swd_blist,
				    (blist_blkno_t)*nslots);
				if (result == BLIST_NONE)
					continue;
				// Areas of one priority take turns.
				TAILQ_REMOVE(&spp->spi_swapdev, sdp, swd_next);
				TAILQ_INSERT_TAIL(&spp->spi_swapdev, sdp, swd_next);
				sdp->swd_npginuse += *nslots;
				uvmexp.swpginuse += *nslots;
				mutex_exit(&uvm_swap_data_lock);
				// From area block to drum slot: block 5 of an area at offset 101 is slot 106.
				return (int)result + sdp->swd_drumoffset;
			}
		}
		if (*nslots > 1 && lessok) {
			*nslots = 1;
			// Searches every area once more for a single slot. The count is then 1, so a second
			// failure ends the loop.
			continue;
		}
		mutex_exit(&uvm_swap_data_lock);
		return 0;
	}
}

bool
uvm_swapisfull(void)
{
	mutex_enter(&uvm_swap_data_lock);
	// True once swap-only pages reach 99 percent of the available ones: of 1000, 989 gives 998 and
	// is not full, 990 gives 1000 and is. With no swap both sides are 0 and the answer is true.
	// The product is 64-bit so that it cannot overflow.
	const bool rv = (int64_t)uvmexp.swpgonly * 100 / uvm_swapisfull_factor >=
	    (int64_t)uvmexp.swpgavail;
	mutex_exit(&uvm_swap_data_lock);
	return rv;
}

void
uvm_swap_markbad(int startslot, int nslots)
{
	mutex_enter(&uvm_swap_data_lock);
	struct swdev *sdp = swapdrum_getsdp(startslot);
	if (sdp != nullptr) {
		// The slots no longer hold the only good copy of anything. They are not returned to the
		// slot map, so they are not allocated again.
		uvmexp.swpgonly -= nslots;
		sdp->swd_npgbad += nslots;
	}
	mutex_exit(&uvm_swap_data_lock);
}

void
uvm_swap_free(int startslot, int nslots)
{
	if (startslot == SWSLOT_BAD)
		return;
	KASSERT(startslot > 0 && nslots > 0);
	mutex_enter(&uvm_swap_data_lock);
	struct swdev *sdp = swapdrum_getsdp(startslot);
	KASSERT(sdp != nullptr);
	// The run must lie within one area, as it is returned to that area's map alone.
	KASSERT(startslot + nslots <= sdp->swd_drumsize + sdp->swd_drumoffset);
	blist_free(sdp->swd_blist, (blist_blkno_t)(startslot - sdp->swd_drumoffset),
	    (blist_blkno_t)nslots);
	sdp->swd_npginuse -= nslots;
	uvmexp.swpginuse -= nslots;
	mutex_exit(&uvm_swap_data_lock);
}

int
uvm_swap_put(int swslot, struct vm_page **ppsp, int npages, int flags)
{
	return swap_io(ppsp, swslot, npages, B_WRITE |
	    ((flags & PGO_SYNCIO) ? 0 : B_ASYNC));
}

int
uvm_swap_get(struct vm_page *page, int swslot, int flags)
{
	uvmexp.nswget++;
	if (swslot == SWSLOT_BAD)
		return EIO;
	const int error = swap_io(&page, swslot, 1, B_READ |
	    ((flags & PGO_SYNCIO) ? 0 : B_ASYNC));
	if (error == 0) {
		// The page is in memory again, so the slot is not its only copy. A failed read leaves the
		// count alone, and uvm_swap_markbad lowers it for slots given up as bad.
		mutex_enter(&uvm_swap_data_lock);
		KASSERT(uvmexp.swpgonly > 0);
		uvmexp.swpgonly--;
		mutex_exit(&uvm_swap_data_lock);
	}
	return error;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_swapctl, sys_swapctl, const struct sys_swapctl_args *);

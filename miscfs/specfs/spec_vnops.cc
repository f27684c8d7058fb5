// Special-device vnodes: per-device open counts shared by every vnode of
// a device, block devices read and written through the buffer cache,
// character devices straight to their driver.

#include "sys/types.h"
#include "sys/lockf.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/conf.h"
#include "sys/buf.h"
#include "sys/fcntl.h"
#include "sys/poll.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/fstrans.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/fifofs/fifo.h"

// Carries vnode operations on block and character devices to their drivers. Vnodes of one type and
// device number each have a specnode and share one specdev, which holds the total open count, lock
// list and mount point; device_lock guards the counts and the hash chains that link the vnodes. An
// open raises both counts before it calls the driver and takes them back if the driver fails, and
// a close reaches the driver only when the shared count falls to zero. Block transfers pass
// through the buffer cache, while character transfers call the driver with the vnode unlocked.
vop_t *spec_vnodeop_p;
struct vnode *specfs_hash[SPECHSZ];

namespace {

kauth_listener_t rawio_listener;

int
rawio_listener_cb(kauth_cred_t, int action, void *, void *, void *, void *, void *)
{
	// KAUTH_RESULT_DEFER leaves the decision on other device actions to the remaining listeners of
	// the scope.
	if (action == KAUTH_DEVICE_RAWIO_SPEC || action == KAUTH_DEVICE_RAWIO_PASSTHRU)
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

// The device number of a vnode that may be being cleaned.
dev_t
spec_dev_of(struct vnode *vp)
{
	mutex_enter(vp->v_interlock);
	// v_rdev follows v_specnode, so the null test has to come first. Callers turn NODEV into ENXIO
	// or POLLERR.
	dev_t dev = ((vp->v_iflag & VI_XLOCK) || vp->v_specnode == nullptr) ? NODEV : v_rdev(vp);
	mutex_exit(vp->v_interlock);
	return dev;
}

// The block size of block-device I/O.
constexpr int SPEC_BSIZE = 2048;

// The block size of a block device's reads and writes: an FFS partition's
// block, else SPEC_BSIZE.
int
spec_blocksize(struct vnode *vp)
{
	const struct bdevsw *d = bdevsw_lookup(v_rdev(vp));
	struct partinfo pi;
	// The order of the tests matters: pi holds nothing until the ioctl has succeeded. An FFS
	// partition with 8 fragments of 2048 bytes gives a block of 16384.
	if (d != nullptr && d->d_ioctl != nullptr &&
	    d->d_ioctl(v_rdev(vp), DIOCGPARTREF, &pi, FREAD, curlwp) == 0 &&
	    pi.part->p_fstype == FS_FFS && pi.part->p_frag != 0 && pi.part->p_fsize != 0)
		return (int)(pi.part->p_frag * pi.part->p_fsize);
	return SPEC_BSIZE;
}

} // namespace

bool
iskmemdev(dev_t dev)
{
	return major(dev) == 0 && (minor(dev) == 0 || minor(dev) == 1 || minor(dev) == 14);
}

bool
iskmemvp(struct vnode *vp)
{
	return vp->v_type == VCHR && vp->v_specnode != nullptr && iskmemdev(v_rdev(vp));
}

// For a disk's block or character vnode: EBUSY when a file system is
// mounted on any partition of that disk, else 0; EINVAL for anything that
// is not a disk. The block vnode of the same device, when one exists, goes
// out through bvpp without a reference (it is the caller's to keep valid).
int
rawdev_mounted(struct vnode *vp, struct vnode **bvpp)
{
	if (bvpp != nullptr)
		*bvpp = nullptr;
	if (iskmemvp(vp))
		return EINVAL;
	dev_t dev;
	// Mounts are looked up through VBLK vnodes, and a character vnode never shares their specdev,
	// so a raw device number is first mapped to its block counterpart.
	if (vp->v_type == VBLK)
		dev = v_rdev(vp);
	else if (vp->v_type == VCHR)
		dev = devsw_chr2blk(v_rdev(vp));
	else
		return EINVAL;
	if (dev == NODEV || bdevsw_lookup(dev) == nullptr || bdev_type(dev) != D_DISK)
		return EINVAL;
	struct vnode *bvp = vp;
	if (vp->v_type == VCHR) {
		if (vfinddev(dev, VBLK, &bvp))
			vrele(bvp);
		else
			bvp = nullptr;
	}
	if (bvpp != nullptr)
		*bvpp = bvp;
	// Rounds down to the first partition of the disk: if MAXPARTITIONS is 16, minor 19 gives 16
	// and the loop tries 16 to 31.
	const uint32_t first = minor(dev) - minor(dev) % MAXPARTITIONS;
	for (uint32_t part = first; part < first + MAXPARTITIONS; part++) {
		struct vnode *pvp;
		if (!vfinddev(makedev(major(dev), part), VBLK, &pvp))
			continue;
		// The mount point is read before vrele, since the specnode may go away with the reference.
		const bool busy = v_specmountpoint(pvp) != nullptr;
		vrele(pvp);
		if (busy)
			return EBUSY;
	}
	return 0;
}

void
spec_node_init(struct vnode *vp, dev_t rdev)
{
	KASSERT(vp->v_type == VBLK || vp->v_type == VCHR);
	KASSERT(vp->v_specnode == nullptr);

	// Both allocations may sleep, so they are made before device_lock is taken. The specdev may
	// turn out not to be needed, and is then freed after the lock is dropped.
	struct specnode *sn = (struct specnode *)kmem_alloc(sizeof(*sn), KM_SLEEP);
	struct specdev *sd = (struct specdev *)kmem_alloc(sizeof(*sd), KM_SLEEP);
	if (sn == nullptr || sd == nullptr)
		panic("spec_node_init: unable to allocate memory");

	mutex_enter(&device_lock);
	struct vnode **vpp = &specfs_hash[SPECHASH(rdev)];
	struct vnode *vp2;
	// The type has to match as well as the number: a block and a character device with equal
	// numbers are different devices and get separate specdevs.
	for (vp2 = *vpp; vp2 != nullptr; vp2 = vspecnode(vp2)->sn_next) {
		if (rdev == v_rdev(vp2) && vp->v_type == vp2->v_type)
			break;
	}
	struct specdev *unused = nullptr;
	if (vp2 != nullptr) {
		unused = sd;
		sd = vspecnode(vp2)->sn_dev;
		sd->sd_refcnt++;
	} else {
		sd->sd_mountpoint = nullptr;
		sd->sd_lockf = nullptr;
		sd->sd_refcnt = 1;
		sd->sd_opencnt = 0;
		sd->sd_bdevvp = nullptr;
		sd->sd_rdev = rdev;
	}
	sn->sn_dev = sd;
	sn->sn_opencnt = 0;
	sn->sn_rdev = rdev;
	sn->sn_gone = false;
	// The specnode is attached before the vnode joins the chain, because walkers follow vspecnode
	// of each entry without a null test.
	vp->v_specnode = sn;
	sn->sn_next = *vpp;
	*vpp = vp;
	mutex_exit(&device_lock);

	if (unused != nullptr)
		kmem_free(unused, sizeof(*unused));
}

void
spec_node_revoke(struct vnode *vp)
{
	struct specnode *sn = vspecnode(vp);
	struct specdev *sd = sn->sn_dev;

	mutex_enter(&device_lock);
	if (sn->sn_opencnt != 0) {
		// Folds all opens of this vnode into one, so that a single VOP_CLOSE ends them. With
		// sd_opencnt 5 and sn_opencnt 3, the counts become 3 and 1, and the close leaves 2 and 0;
		// the driver stays open for the other vnodes.
		sd->sd_opencnt -= (sn->sn_opencnt - 1);
		sn->sn_opencnt = 1;
		// Set before the lock is dropped, so that a later spec_open fails with EBADF and one still
		// waiting in the driver finds out when it returns.
		sn->sn_gone = true;
		mutex_exit(&device_lock);
		// FNONBLOCK makes spec_close keep the vnode lock across the driver's close.
		VOP_CLOSE(vp, FNONBLOCK, nullptr);
		return;
	}
	sn->sn_gone = true;
	mutex_exit(&device_lock);
}

void
spec_node_destroy(struct vnode *vp)
{
	struct specnode *sn = vspecnode(vp);
	struct specdev *sd = sn->sn_dev;

	mutex_enter(&device_lock);
	struct vnode **vpp = &specfs_hash[SPECHASH(v_rdev(vp))];
	// Walks by the address of each link, so the head of the chain and a middle entry are unlinked
	// in the same way.
	for (;;) {
		if (*vpp == nullptr)
			panic("spec_node_destroy: corrupt hash");
		if (*vpp == vp)
			break;
		vpp = &vspecnode(*vpp)->sn_next;
	}
	*vpp = sn->sn_next;
	vp->v_specnode = nullptr;
	// Whether this was the last vnode of the device is settled under the lock; after that no other
	// vnode can reach the specdev, and it can be freed unlocked.
	const bool last = --sd->sd_refcnt == 0;
	mutex_exit(&device_lock);

	if (last)
		kmem_free(sd, sizeof(*sd));
	kmem_free(sn, sizeof(*sn));
}

// The chain of a device number, for revoking every alias: the vnode
// after `after` (the first with none).
static struct vnode *
spec_next_alias(dev_t dev, struct vnode *after)
{
	mutex_enter(&device_lock);
	// An `after` that has lost its specnode restarts the walk at the head of the bucket. A bucket
	// mixes device numbers, hence the test in the loop; types are not compared, so block and
	// character vnodes with the same number both come up. The result carries no reference.
	struct vnode *vq = after != nullptr && after->v_specnode != nullptr ?
	    vspecnode(after)->sn_next : specfs_hash[SPECHASH(dev)];
	for (; vq != nullptr; vq = vspecnode(vq)->sn_next) {
		if (v_rdev(vq) == dev)
			break;
	}
	mutex_exit(&device_lock);
	return vq;
}

static dev_t
spec_alias_rdev(struct vnode *vp)
{
	return vp->v_specnode != nullptr ? v_rdev(vp) : NODEV;
}

static const struct vnode_aliases spec_aliases = {spec_alias_rdev, spec_next_alias};

int
spec_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	*ap->a_vpp = nullptr;
	return ENOTDIR;
}

int
spec_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	struct vnode *vp = ap->a_vp;
	struct lwp *l = curlwp;
	int error;

	if (vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_NODEV))
		return ENXIO;

	int req;
	// The request is a bit mask, 1 for read and 2 for write. A mode with neither flag is
	// authorized as a read.
	switch (ap->a_mode & (FREAD | FWRITE)) {
	case FREAD | FWRITE:
		req = 3;
		break;
	case FWRITE:
		req = 2;
		break;
	default:
		req = 1;
		break;
	}

	struct specnode *sn = vspecnode(vp);
	struct specdev *sd = sn->sn_dev;
	const dev_t dev = v_rdev(vp);

	switch (vp->v_type) {
	case VCHR:
		error = kauth_authorize_device_spec(ap->a_cred, req, vp);
		if (error != 0)
			return error;
		mutex_enter(&device_lock);
		// The test and the counts share one hold of device_lock: either this open sees sn_gone, or
		// spec_node_revoke sees this open in sn_opencnt and closes it.
		if (sn->sn_gone) {
			mutex_exit(&device_lock);
			return EBADF;
		}
		// Counted before the driver is called, so that a close through another vnode during
		// cdev_open does not reach zero and shut the device.
		sd->sd_opencnt++;
		sn->sn_opencnt++;
		mutex_exit(&device_lock);
		if (cdev_type(dev) == D_TTY)
			vp->v_vflag |= VV_ISTTY;
		// The driver's open may sleep for long, as a terminal waiting for carrier does, so others
		// must be able to lock the vnode meanwhile. It can be revoked in that time, which is
		// checked below.
		VOP_UNLOCK(vp);
		error = cdev_open(dev, ap->a_mode, S_IFCHR, l);
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		break;
	case VBLK:
		error = kauth_authorize_device_spec(ap->a_cred, req, vp);
		if (error != 0)
			return error;
		mutex_enter(&device_lock);
		if (sn->sn_gone) {
			mutex_exit(&device_lock);
			return EBADF;
		}
		if (sd->sd_opencnt != 0) {
			// One vnode at a time has a block device open.
			mutex_exit(&device_lock);
			return EBUSY;
		}
		sn->sn_opencnt = 1;
		sd->sd_opencnt = 1;
		sd->sd_bdevvp = vp;
		mutex_exit(&device_lock);
		error = bdev_open(dev, ap->a_mode, S_IFBLK, l);
		break;
	default:
		return 0;
	}

	mutex_enter(&device_lock);
	// If the vnode was revoked during the driver's open, the revoke has already closed it and
	// taken the counts down, so they must not be lowered again here. Success becomes EBADF, while
	// an error from the driver is kept.
	if (sn->sn_gone) {
		if (error == 0)
			error = EBADF;
	} else if (error != 0) {
		sd->sd_opencnt--;
		sn->sn_opencnt--;
		if (vp->v_type == VBLK)
			sd->sd_bdevvp = nullptr;
	}
	mutex_exit(&device_lock);
	return error;
}

int
spec_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	int error = 0;

	if (uio->uio_resid == 0)
		return 0;

	switch (vp->v_type) {
	case VCHR:
		// A read may wait indefinitely for input, so the lock is not held across it. It is taken
		// back shared here, but exclusive in spec_write.
		VOP_UNLOCK(vp);
		error = cdev_read(v_rdev(vp), uio, ap->a_ioflag);
		vn_lock(vp, LK_SHARED | LK_RETRY);
		return error;
	case VBLK: {
		if (uio->uio_offset < 0)
			return EINVAL;
		const int bsize = spec_blocksize(vp);
		const int bscale = bsize >> DEV_BSHIFT;
		int n;
		do {
			// Finds the device block where the cache block starts. With 512-byte device blocks and
			// a bsize of 2048, bscale is 4: offset 5000 is in device block 9, masked down to 8,
			// and `on` is 904 (8 * 512 + 904 = 5000). The mask works only while bscale is a power
			// of two.
			const daddr_t bn = (uio->uio_offset >> DEV_BSHIFT) & ~(daddr_t)(bscale - 1);
			const int on = (int)(uio->uio_offset % bsize);
			struct buf *bp;
			error = bread(vp, bn, bsize, nullptr, 0, &bp);
			if (error) {
				if (bp != nullptr)
					brelse(bp, 0);
				return error;
			}
			// b_resid counts the bytes the device did not deliver. A block with no data at all
			// makes n zero, which ends the loop without an error.
			n = (int)MIN((size_t)MIN(bsize - on, bsize - bp->b_resid), (size_t)uio->uio_resid);
			error = uiomove((char *)bp->b_data + on, (size_t)n, uio);
			brelse(bp, 0);
		} while (error == 0 && uio->uio_resid > 0 && n != 0);
		return error;
	}
	default:
		panic("spec_read type");
	}
}

int
spec_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	int error = 0;

	switch (vp->v_type) {
	case VCHR:
		VOP_UNLOCK(vp);
		error = cdev_write(v_rdev(vp), uio, ap->a_ioflag);
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		return error;
	case VBLK: {
		if (uio->uio_resid == 0)
			return 0;
		if (uio->uio_offset < 0)
			return EINVAL;
		const int bsize = spec_blocksize(vp);
		const int bscale = bsize >> DEV_BSHIFT;
		int n;
		do {
			const daddr_t bn = (uio->uio_offset >> DEV_BSHIFT) & ~(daddr_t)(bscale - 1);
			const int on = (int)(uio->uio_offset % bsize);
			n = (int)MIN((size_t)(bsize - on), (size_t)uio->uio_resid);
			struct buf *bp;
			// A block that is replaced whole need not be read first. A partial write has to read
			// it, or the bytes around the new data would be lost.
			if (n == bsize)
				bp = getblk(vp, bn, bsize, 0, 0);
			else
				error = bread(vp, bn, bsize, nullptr, B_MODIFY, &bp);
			if (error) {
				if (bp != nullptr)
					brelse(bp, 0);
				return error;
			}
			// Only getblk can get here with a null buffer and no error.
			if (bp == nullptr)
				return ENOMEM;
			n = (int)MIN((size_t)MIN(n, bsize - bp->b_resid), (size_t)uio->uio_resid);
			error = uiomove((char *)bp->b_data + on, (size_t)n, uio);
			if (error) {
				brelse(bp, 0);
				return error;
			}
			// A block filled to its end is sent to the device at once without waiting; one that
			// stops short is delayed, since the next write may continue it. With 2048-byte blocks,
			// 500 bytes at offset 1000 end at 1500 and are delayed, and 548 more reach 2048 and
			// start the write.
			if (n + on == bsize)
				bawrite(bp);
			else
				bdwrite(bp);
		} while (error == 0 && uio->uio_resid > 0 && n != 0);
		return error;
	}
	default:
		panic("spec_write type");
	}
}

int
spec_ioctl(void *v)
{
	struct vop_ioctl_args *ap = (struct vop_ioctl_args *)v;
	struct vnode *vp = ap->a_vp;
	// The number is taken once, under the interlock, because the vnode may be cleaned while this
	// runs.
	const dev_t dev = spec_dev_of(vp);
	if (dev == NODEV)
		return ENXIO;
	switch (vp->v_type) {
	case VCHR:
		return cdev_ioctl(dev, ap->a_command, ap->a_data, ap->a_fflag, curlwp);
	case VBLK:
		return bdev_ioctl(dev, ap->a_command, ap->a_data, ap->a_fflag, curlwp);
	default:
		panic("spec_ioctl");
	}
}

int
spec_poll(void *v)
{
	struct vop_poll_args *ap = (struct vop_poll_args *)v;
	struct vnode *vp = ap->a_vp;
	const dev_t dev = spec_dev_of(vp);
	if (dev == NODEV)
		return POLLERR;
	if (vp->v_type == VCHR)
		return cdev_poll(dev, ap->a_events, curlwp);
	return genfs_poll(v);
}

int
spec_kqfilter(void *v)
{
	struct vop_kqfilter_args *ap = (struct vop_kqfilter_args *)v;
	struct vnode *vp = ap->a_vp;
	if (vp->v_type != VCHR)
		return EOPNOTSUPP;
	const dev_t dev = spec_dev_of(vp);
	if (dev == NODEV)
		return ENXIO;
	return cdev_kqfilter(dev, ap->a_kn);
}

int
spec_mmap(void *v)
{
	struct vop_mmap_args *ap = (struct vop_mmap_args *)v;
	struct vnode *vp = ap->a_vp;
	KASSERT(vp->v_type == VBLK);
	return bdev_type(v_rdev(vp)) == D_DISK ? 0 : EINVAL;
}

int
spec_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	struct vnode *vp = ap->a_vp;
	if (vp->v_type != VBLK)
		return 0;
	// The file system mounted on the device gets the first chance to sync it. EOPNOTSUPP means it
	// declined, and the device's own dirty buffers are flushed as for an unmounted one.
	struct mount *mp = v_specmountpoint(vp);
	if (mp != nullptr && mp->mnt_op->vfs_fsync != nullptr) {
		int error = mp->mnt_op->vfs_fsync(vp, ap->a_flags);
		if (error != EOPNOTSUPP)
			return error;
	}
	return vflushbuf(vp, ap->a_flags);
}

int
spec_strategy(void *v)
{
	struct vop_strategy_args *ap = (struct vop_strategy_args *)v;
	struct vnode *vp = ap->a_vp;
	struct buf *bp = ap->a_bp;

	// bdev_strategy is handed only the buffer, so the device number must be in it before the call.
	bp->b_dev = v_rdev(vp);
	if (!(bp->b_flags & B_READ)) {
		// Copy-on-write handlers run before the old contents of the block are overwritten. If one
		// fails, the write never reaches the driver, so the buffer is completed here with its
		// whole length as residue; otherwise a waiter would sleep forever.
		int error = fscow_run(bp, false);
		if (error != 0) {
			bp->b_error = error;
			bp->b_resid = bp->b_bcount;
			biodone(bp);
			return error;
		}
	}
	bdev_strategy(bp);
	return 0;
}

int
spec_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	VOP_UNLOCK(ap->a_vp);
	return 0;
}

int
spec_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	// A device's logical blocks are its physical blocks, so the mapping is the identity. If
	// MAXBSIZE is 64 KB and device blocks are 512 bytes, the run is 127 further blocks.
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ap->a_vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn;
	if (ap->a_runp != nullptr)
		*ap->a_runp = (MAXBSIZE >> DEV_BSHIFT) - 1;
	return 0;
}

int
spec_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct vnode *vp = ap->a_vp;
	struct specnode *sn = vspecnode(vp);
	struct specdev *sd = sn->sn_dev;
	const dev_t dev = v_rdev(vp);
	int flags = ap->a_fflag, mode, error;

	switch (vp->v_type) {
	case VCHR: {
		// The last close of a session's controlling terminal gives up the
		// session's reference.
		struct proc *p = curlwp->l_proc;
		struct session *sess = nullptr;
		mutex_enter(proc_lock);
		// sess stays set only if this close clears s_ttyvp, and so tells whether there is a
		// reference to drop. The vrele waits until proc_lock is released, because it may sleep.
		if (sn->sn_opencnt == 1 && p != nullptr && p->p_pgrp != nullptr &&
		    (sess = p->p_pgrp->pg_session) != nullptr && sess->s_ttyvp == vp)
			sess->s_ttyvp = nullptr;
		else
			sess = nullptr;
		mutex_exit(proc_lock);
		if (sess != nullptr)
			vrele(vp);
		mode = S_IFCHR;
		break;
	}
	case VBLK:
		KASSERT(vp == sd->sd_bdevvp);
		// Every cached block goes back to the device before it closes.
		error = vinvalbuf(vp, V_SAVE, ap->a_cred, curlwp, false, 0);
		// A failed write-back returns before the counts change, so the device still counts as
		// open.
		if (error)
			return error;
		mode = S_IFBLK;
		break;
	default:
		panic("spec_close: not special");
	}

	mutex_enter(&device_lock);
	sn->sn_opencnt--;
	// The count is kept in a local, so the decision to call the driver rests on the value this
	// close produced and not on a later one.
	const u_int count = --sd->sd_opencnt;
	if (vp->v_type == VBLK)
		sd->sd_bdevvp = nullptr;
	mutex_exit(&device_lock);
	if (count != 0)
		return 0;

	// A vnode being cleaned must stay locked, so FNONBLOCK is forced on. The flag both goes to the
	// driver and decides the unlock and relock around it; it must not change between the two
	// tests.
	if (vp->v_iflag & VI_XLOCK)
		flags |= FNONBLOCK;
	if (!(flags & FNONBLOCK))
		VOP_UNLOCK(vp);
	if (vp->v_type == VBLK)
		error = bdev_close(dev, flags, mode, curlwp);
	else
		error = cdev_close(dev, flags, mode, curlwp);
	if (!(flags & FNONBLOCK))
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
spec_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	const dev_t dev = v_rdev(ap->a_vp);
	printf("dev %llu, %llu\n", (unsigned long long)major(dev), (unsigned long long)minor(dev));
	return 0;
}

int
spec_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	switch (ap->a_name) {
	case 1:
		*ap->a_retval = 32767;
		return 0;
	case 2:
	case 3:
		*ap->a_retval = 255;
		return 0;
	case 6:
		*ap->a_retval = 512;
		return 0;
	case 7:
		*ap->a_retval = 1;
		return 0;
	case 9:
		*ap->a_retval = 255;
		return 0;
	case 10:
		*ap->a_retval = 1;
		return 0;
	default:
		return EINVAL;
	}
}

int
spec_advlock(void *v)
{
	struct vop_advlock_args *ap = (struct vop_advlock_args *)v;
	// The lock list belongs to the shared specdev, so locks taken through different vnodes of one
	// device conflict with each other.
	return lf_advlock(ap, &vspecnode(ap->a_vp)->sn_dev->sd_lockf, (off_t)0);
}

namespace {

// The first entry serves the operations the table does not name, and the null pair ends it. Name
// operations are bad calls on a device, and attribute operations fail with EBADF, as no inode
// stands behind this table.
const struct vnodeopv_entry_desc spec_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, spec_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, spec_open},
	{&vop_close_desc, spec_close},
	{&vop_access_desc, genfs_ebadf},
	{&vop_getattr_desc, genfs_ebadf},
	{&vop_setattr_desc, genfs_ebadf},
	{&vop_read_desc, spec_read},
	{&vop_write_desc, spec_write},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, spec_ioctl},
	{&vop_poll_desc, spec_poll},
	{&vop_kqfilter_desc, spec_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, spec_mmap},
	{&vop_fsync_desc, spec_fsync},
	{&vop_seek_desc, genfs_nullop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, spec_inactive},
	{&vop_reclaim_desc, genfs_nullop},
	{&vop_lock_desc, genfs_nolock},
	{&vop_unlock_desc, genfs_nounlock},
	{&vop_bmap_desc, spec_bmap},
	{&vop_strategy_desc, spec_strategy},
	{&vop_print_desc, spec_print},
	{&vop_islocked_desc, genfs_noislocked},
	{&vop_pathconf_desc, spec_pathconf},
	{&vop_advlock_desc, spec_advlock},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

const struct vnodeopv_desc spec_vnodeop_opv_desc = {&spec_vnodeop_p, spec_vnodeop_entries};

void
spec_init(void)
{
	rawio_listener = kauth_listen_scope(KAUTH_SCOPE_DEVICE, rawio_listener_cb, nullptr);
	KASSERT(rawio_listener != nullptr);
	// Publishes the alias walk, through which code outside this file can find every vnode of a
	// device number.
	vnode_aliases = &spec_aliases;

	static const struct vnodeopv_desc *const descs[] = {
		&spec_vnodeop_opv_desc, &fifo_vnodeop_opv_desc, nullptr,
	};
	// Builds the operation vectors from the descriptors; spec_vnodeop_p is not usable before this.
	vfs_opv_init(descs);
}
INIT_STEP(spec_init);

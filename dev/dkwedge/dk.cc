// The wedge device "dk": opening, I/O, size, dumps and ioctls of a wedge,
// all sent to the parent disk's raw partition, and the wedge's attach and
// detach. The parent's raw partition is opened through its block vnode by
// the first open of any of its wedges and closed by the last close, so the
// device layer counts the wedges as one opener of the parent: another
// opener's close cannot close the disk under them.

#include "dev/dkwedge/dkwedge_impl.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/conf.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/iostat.h"
#include "sys/pmf.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/kauth.h"
#include "sys/vnode.h"
#include "miscfs/specfs/specdev.h"
#include "kern/kern_physio.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"

extern int hz;

namespace {
constexpr int PRIBIO = PRI_KERNEL + 16;
}

static int dkwedge_match(device_t, cfdata_t, void *);
static void dkwedge_attach(device_t, device_t, void *);
static int dkwedge_detach(device_t, int);

struct cfdriver dk_cd = {{}, {}, nullptr, "dk", DV_DISK, 0, nullptr};
struct cfattach dk_ca = {"dk", {}, 0, 0x82, dkwedge_match, dkwedge_attach, dkwedge_detach,
	nullptr, nullptr, nullptr};

static int dkopen(dev_t, int, int, struct lwp *);
static int dkclose(dev_t, int, int, struct lwp *);
static void dkstrategy(struct buf *);
static int dkioctl(dev_t, u_long, void *, int, struct lwp *);
static int dkdump(dev_t, daddr_t, void *, size_t);
static int dksize(dev_t);

static int dkread(dev_t, struct uio *, int);
static int dkwrite(dev_t, struct uio *, int);

const struct bdevsw dk_bdevsw = {dkopen, dkclose, dkstrategy, dkioctl, dkdump, dksize, D_DISK};
static void dkstop(struct tty *, int) {}
// A wedge is reported ready for whatever was asked, and mapping is refused.
static int dkpoll(dev_t, int events, struct lwp *) { return events; }
static paddr_t dkmmap(dev_t, off_t, int) { return (paddr_t)-1; }
static int dkkqfilter(dev_t, struct knote *) { return 0; }

const struct cdevsw dk_cdevsw = {dkopen, dkclose, dkread, dkwrite, dkioctl, dkstop, nullptr,
	dkpoll, dkmmap, dkkqfilter, D_DISK};
DEVSW_RECORD(dk, &dk_bdevsw, &dk_cdevsw);

// The whole minor number is the wedge's unit, with no partition bits: minor 5 is dkwedges[5].
// Returns null past the end of the table and for an empty slot.
static struct dkwedge_unit *
dkwedge_lookup(dev_t dev)
{
	u_int unit = minor(dev);
	if (unit >= ndkwedges)
		return nullptr;
	return dkwedges[unit];
}

static int
dkwedge_match(device_t, cfdata_t, void *)
{
	return 1;
}

static void
dkwedge_attach(device_t, device_t self, void *)
{
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error("%s: couldn't establish power handler\n", device_xname(self));
}

// The first open of a parent's wedges opens its raw partition for both
// reading and writing.
static int
dkfirstopen(struct dkwedge_unit *sc)
{
	struct disk *pdk = sc->sc_parent;
	KASSERT(mutex_owned(&pdk->dk_rawlock));
	if (pdk->dk_rawopens == 0) {
		struct vnode *vp;
		int error = bdevvp(sc->sc_parentdev, &vp);
		if (error)
			return error;
		// bdevvp returns the vnode referenced but unlocked, and it must be locked for VOP_OPEN. On
		// failure vput drops both the lock and the reference.
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		error = VOP_OPEN(vp, FREAD | FWRITE, NOCRED);
		if (error) {
			vput(vp);
			return error;
		}
		mutex_enter(vp->v_interlock);
		// vn_close with FWRITE takes one writer off the count, so the open adds it here.
		vp->v_writecount++;
		mutex_exit(vp->v_interlock);
		VOP_UNLOCK(vp);
		pdk->dk_rawvp = vp;
	}
	// Counts open wedges, not opens, since dkopen calls this just for a wedge's first open. With
	// two wedges open it is 2, and closing one leaves the vnode open for the other.
	pdk->dk_rawopens++;
	return 0;
}

// Undoes one dkfirstopen; the last one closes the parent's vnode. dk_rawvp is cleared before the
// close so that dkstrategy and dkioctl, which test it, turn requests away. The caller holds the
// parent's dk_rawlock.
int
dklastclose(struct dkwedge_unit *sc)
{
	struct disk *pdk = sc->sc_parent;
	KASSERT(mutex_owned(&pdk->dk_rawlock));
	int error = 0;
	KASSERT(pdk->dk_rawopens > 0);
	if (--pdk->dk_rawopens == 0) {
		struct vnode *vp = pdk->dk_rawvp;
		pdk->dk_rawvp = nullptr;
		error = vn_close(vp, FREAD | FWRITE, NOCRED);
	}
	return error;
}

static int
dkopen(dev_t dev, int flags, int fmt, struct lwp *)
{
	(void)flags;
	struct dkwedge_unit *sc = dkwedge_lookup(dev);
	if (sc == nullptr)
		return ENODEV;
	if (sc->sc_life != WEDGE_RUNNING)
		return ENXIO;
	int error = 0;
	// The wedge's dk_openlock is taken before the parent's dk_rawlock, the order used throughout
	// this file; taking them the other way round could deadlock.
	mutex_enter(&sc->sc_dk.dk_openlock);
	mutex_enter(&sc->sc_parent->dk_rawlock);
	if (sc->sc_dk.dk_openmask == 0)
		error = dkfirstopen(sc);
	if (error == 0) {
		// Character and block opens have a bit each. With both open, closing one leaves
		// dk_openmask nonzero and the parent stays open.
		if (fmt == S_IFCHR)
			sc->sc_dk.dk_copenmask |= 1;
		else
			sc->sc_dk.dk_bopenmask |= 1;
		sc->sc_dk.dk_openmask = sc->sc_dk.dk_copenmask | sc->sc_dk.dk_bopenmask;
	}
	mutex_exit(&sc->sc_parent->dk_rawlock);
	mutex_exit(&sc->sc_dk.dk_openlock);
	return error;
}

static int
dkclose(dev_t dev, int flags, int fmt, struct lwp *l)
{
	(void)flags;
	(void)l;
	struct dkwedge_unit *sc = dkwedge_lookup(dev);
	if (sc == nullptr)
		return ENODEV;
	// A wedge being detached is not closed here, because dkwedge_detach gives up the parent
	// itself.
	if (sc->sc_life != WEDGE_RUNNING)
		return ENXIO;
	int error = 0;
	mutex_enter(&sc->sc_dk.dk_openlock);
	mutex_enter(&sc->sc_parent->dk_rawlock);
	if (fmt == S_IFCHR)
		sc->sc_dk.dk_copenmask &= ~1;
	else
		sc->sc_dk.dk_bopenmask &= ~1;
	// The old mask is kept so that a close of a wedge that was not open does not drop the parent's
	// count a second time.
	int was_open = sc->sc_dk.dk_openmask;
	sc->sc_dk.dk_openmask = sc->sc_dk.dk_copenmask | sc->sc_dk.dk_bopenmask;
	if (was_open != 0 && sc->sc_dk.dk_openmask == 0)
		error = dklastclose(sc);
	mutex_exit(&sc->sc_parent->dk_rawlock);
	mutex_exit(&sc->sc_dk.dk_openlock);
	return error;
}

static void
dk_fail(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

// Checks a request against the wedge, maps it to the parent's blocks and queues it for dkstart.
// Refused requests are completed on the spot and are not counted in sc_pending.
static void
dkstrategy(struct buf *bp)
{
	struct dkwedge_unit *sc = dkwedge_lookup(bp->b_dev);
	if (sc == nullptr) {
		dk_fail(bp, ENODEV);
		return;
	}
	if (sc->sc_life != WEDGE_RUNNING || sc->sc_parent->dk_rawvp == nullptr) {
		dk_fail(bp, ENXIO);
		return;
	}
	if (bp->b_bcount == 0) {
		bp->b_resid = 0;
		biodone(bp);
		return;
	}
	// Converts wedge blocks to 512-byte blocks; a negative shift counts as none. With a shift of
	// 2, a wedge starting at 100 has offset 400, and request block 8 goes to raw block 408.
	int shift = sc->sc_parent->dk_blkshift > 0 ? sc->sc_parent->dk_blkshift : 0;
	uint64_t p_size = sc->sc_size << shift;
	uint64_t p_offset = (uint64_t)sc->sc_start << shift;
	if (bounds_check_with_mediasize(bp, 512, p_size) <= 0 || bp->b_error != 0) {
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	bp->b_rawblkno = bp->b_blkno + (daddr_t)p_offset;
	int s = splbio();
	// Counts the request from here until dkwedge_drained, so that a detach can wait for it. Every
	// request queued must pass through that function exactly once.
	sc->sc_pending++;
	bufq_put(sc->sc_queue, bp);
	dkstart(sc);
	splx(s);
}

// Drops one request from the count and wakes a detach sleeping in dkwedge_detach when none is
// left. Callers are at splbio.
static void
dkwedge_drained(struct dkwedge_unit *sc)
{
	if (--sc->sc_pending == 0 && (sc->sc_wflags & WEDGE_WAIT_DRAIN)) {
		sc->sc_wflags &= ~WEDGE_WAIT_DRAIN;
		wakeup(&sc->sc_pending);
	}
}

static void dkiodone(struct buf *);

// Sends the queued requests to the parent, each in a buffer header of its own, so that the
// caller's buffer keeps the wedge's device and block numbers. All callers are at splbio.
void
dkstart(struct dkwedge_unit *sc)
{
	struct buf *bp;
	// The request is just looked at, and leaves the queue once a header has been found. If there
	// is none it keeps its place at the front for the retry.
	while ((bp = bufq_peek(sc->sc_queue)) != nullptr) {
		// During a detach this empties the queue, failing each request with ENXIO.
		if (sc->sc_life != WEDGE_RUNNING) {
			(void)bufq_get(sc->sc_queue);
			dkwedge_drained(sc);
			dk_fail(bp, ENXIO);
			continue;
		}
		disk_busy(&sc->sc_dk);
		struct vnode *vp = sc->sc_parent->dk_rawvp;
		struct buf *nbp = getiobuf(vp, false);
		if (nbp == nullptr) {
			// No header free: try again in a while.
			disk_unbusy(&sc->sc_dk, 0, bp->b_flags & B_READ);
			// Half a second later dkrestart runs the queue again, in case no completion does so
			// earlier.
			callout_schedule(&sc->sc_restart, hz / 2);
			return;
		}
		(void)bufq_get(sc->sc_queue);
		nbp->b_data = bp->b_data;
		nbp->b_flags = bp->b_flags;
		// The copied flags must not mark the new buffer as already finished.
		nbp->b_oflags = bp->b_oflags & ~BO_DONE;
		nbp->b_cflags = bp->b_cflags;
		nbp->b_iodone = dkiodone;
		nbp->b_proc = bp->b_proc;
		nbp->b_blkno = bp->b_rawblkno;
		nbp->b_rawblkno = bp->b_rawblkno;
		nbp->b_dev = v_rdev(vp);
		nbp->b_bcount = bp->b_bcount;
		nbp->b_bufsize = bp->b_bcount;
		// Leads dkiodone back to the caller's request.
		nbp->b_private = bp;
		nbp->b_prio = bp->b_prio;
		if ((nbp->b_flags & B_READ) == 0)
			vn_output_start(vp);
		VOP_STRATEGY(vp, nbp);
	}
}

// Completion of the parent's transfer: passes error and residue to the caller's request, finishes
// it and starts whatever waits.
static void
dkiodone(struct buf *nbp)
{
	struct buf *bp = (struct buf *)nbp->b_private;
	// Looked up through the original request, whose b_dev is still the wedge; nbp carries the
	// parent's device. The wedge must therefore stay in dkwedges until its requests are done.
	struct dkwedge_unit *sc = dkwedge_lookup(bp->b_dev);
	int s = splbio();
	if (nbp->b_error != 0)
		bp->b_error = nbp->b_error;
	bp->b_resid = nbp->b_resid;
	// Error and residue are copied out before this because nbp is gone afterwards.
	putiobuf(nbp);
	dkwedge_drained(sc);
	disk_unbusy(&sc->sc_dk, bp->b_bcount - bp->b_resid, bp->b_flags & B_READ);
	biodone(bp);
	dkstart(sc);
	splx(s);
}

void
dkrestart(void *v)
{
	int s = splbio();
	dkstart((struct dkwedge_unit *)v);
	splx(s);
}

// Size for swapping: -1 unless the wedge is running and of the swap type. Sizes that do not fit an
// int are cut to 0x7fffffff.
static int
dksize(dev_t dev)
{
	struct dkwedge_unit *sc = dkwedge_lookup(dev);
	if (sc == nullptr || sc->sc_life != WEDGE_RUNNING ||
	    strcmp(sc->sc_type, DKW_PTYPE_SWAP) != 0)
		return -1;
	mutex_enter(&sc->sc_dk.dk_openlock);
	mutex_enter(&sc->sc_parent->dk_rawlock);
	int rv = sc->sc_size > 0x7fffffff ? 0x7fffffff : (int)sc->sc_size;
	mutex_exit(&sc->sc_parent->dk_rawlock);
	mutex_exit(&sc->sc_dk.dk_openlock);
	return rv;
}

// Writes a crash dump straight to the parent's dump routine, past the queue. The wedge must be of
// the swap type and the size a multiple of 512. In a wedge of 1000 blocks, 5120 bytes at block 990
// just fit (990 + 10 = 1000), while at block 991 they get EINVAL.
static int
dkdump(dev_t dev, daddr_t blkno, void *va, size_t size)
{
	struct dkwedge_unit *sc = dkwedge_lookup(dev);
	if (sc == nullptr)
		return ENODEV;
	if (sc->sc_life != WEDGE_RUNNING)
		return ENXIO;
	int rv;
	mutex_enter(&sc->sc_dk.dk_openlock);
	mutex_enter(&sc->sc_parent->dk_rawlock);
	if (strcmp(sc->sc_type, DKW_PTYPE_SWAP) != 0)
		rv = ENXIO;
	else if (size % 512 != 0)
		rv = EINVAL;
	else if ((uint64_t)blkno + size / 512 > sc->sc_size) {
		printf("%s: blkno (%llu) + size / DEV_BSIZE (%zu) > sc->sc_size (%llu)\n", "dkdump",
		    (unsigned long long)blkno, size / 512, (unsigned long long)sc->sc_size);
		rv = EINVAL;
	} else
		rv = bdev_dump(sc->sc_parentdev, blkno + sc->sc_start, va, size);
	mutex_exit(&sc->sc_parent->dk_rawlock);
	mutex_exit(&sc->sc_dk.dk_openlock);
	return rv;
}

static int
dkioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct dkwedge_unit *sc = dkwedge_lookup(dev);
	if (sc == nullptr)
		return ENODEV;
	if (sc->sc_life != WEDGE_RUNNING || sc->sc_parent->dk_rawvp == nullptr)
		return ENXIO;
	// The common disk commands come first; EPASSTHROUGH means the command was not one of them.
	int error = disk_ioctl(&sc->sc_dk, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	switch (cmd) {
	case DIOCGWEDGEINFO:
		dkwedge_get_desc(sc, (struct dkwedge_desc *)data);
		return 0;
	case DIOCSYNCCACHE:
		if ((flag & FWRITE) == 0)
			return EBADF;
		// The cache belongs to the parent disk, so the request goes to its vnode. A call without
		// an lwp uses NOCRED.
		return VOP_IOCTL(sc->sc_parent->dk_rawvp, cmd, data, flag,
		    l != nullptr ? l->l_cred : NOCRED);
	default:
		return ENOTTY;
	}
}

// Takes a wedge down in order: refuse or force the close, mark it dying, drain its requests,
// unlink it from the parent, then clear its slot and free it. The slot stays filled through the
// drain because dkiodone finds the wedge there.
static int
dkwedge_detach(device_t self, int flags)
{
	struct dkwedge_unit *sc = nullptr;
	int error = 0;
	rw_enter(&dkwedges_lock, RW_WRITER);
	for (u_int i = 0; i < ndkwedges; i++)
		if (dkwedges[i] != nullptr && dkwedges[i]->sc_device == self) {
			sc = dkwedges[i];
			break;
		}
	if (sc == nullptr)
		error = ENXIO;
	else {
		mutex_enter(&sc->sc_dk.dk_openlock);
		if (sc->sc_dk.dk_openmask != 0) {
			// An open wedge is busy unless the detach is forced, as dkwedge_del does. The masks
			// are then cleared so that the parent is not given up twice.
			if ((flags & DETACH_FORCE) == 0)
				error = EBUSY;
			else {
				mutex_enter(&sc->sc_parent->dk_rawlock);
				(void)dklastclose(sc);
				mutex_exit(&sc->sc_parent->dk_rawlock);
				sc->sc_dk.dk_openmask = sc->sc_dk.dk_copenmask =
				    sc->sc_dk.dk_bopenmask = 0;
			}
		}
		if (error == 0)
			sc->sc_life = WEDGE_DYING;
		mutex_exit(&sc->sc_dk.dk_openlock);
	}
	rw_exit(&dkwedges_lock);
	if (error)
		return error;

	pmf_device_deregister(self);
	// A pending retry is stopped first and dkstart is run by hand instead, now failing whatever is
	// queued. Without that call, requests waiting for the retry would keep sc_pending above zero
	// and the loop below asleep.
	callout_halt(&sc->sc_restart, nullptr);
	int s = splbio();
	dkstart(sc);
	// Waits for transfers already handed to the parent. The flag is set again on each round
	// because dkwedge_drained clears it when it wakes us.
	while (sc->sc_pending != 0) {
		sc->sc_wflags |= WEDGE_WAIT_DRAIN;
		(void)tsleep(&sc->sc_pending, PRIBIO, "dkdrn", 0);
	}
	splx(s);

	mutex_enter(&sc->sc_dk.dk_openlock);
	if (sc->sc_dk.dk_openmask != 0) {
		mutex_enter(&sc->sc_parent->dk_rawlock);
		(void)dklastclose(sc);
		mutex_exit(&sc->sc_parent->dk_rawlock);
		sc->sc_dk.dk_openmask = 0;
	}
	mutex_exit(&sc->sc_dk.dk_openlock);

	aprint_normal("%s at %s (%s) deleted\n", device_xname(self), sc->sc_parent->dk_name,
	    (const char *)sc->sc_name);
	struct disk *pdk = sc->sc_parent;
	mutex_enter(&pdk->dk_openlock);
	pdk->dk_nwedges--;
	LIST_REMOVE(sc, sc_siblings);
	mutex_exit(&pdk->dk_openlock);

	bufq_free(sc->sc_queue);
	callout_destroy(&sc->sc_restart);
	disk_detach(&sc->sc_dk);
	disk_destroy(&sc->sc_dk);
	rw_enter(&dkwedges_lock, RW_WRITER);
	// device_unit matches the slot because dkwedge_add gave the device its slot number as cf_unit.
	dkwedges[device_unit(self)] = nullptr;
	sc->sc_life = WEDGE_DEAD;
	rw_exit(&dkwedges_lock);
	free(sc, M_DKWEDGE);
	return 0;
}

// The parent's transfer limit applies to the wedge.
static void
dkminphys(struct buf *bp)
{
	struct dkwedge_unit *sc = dkwedge_lookup(bp->b_dev);
	dev_t dev = bp->b_dev;
	// The parent's driver expects its own device number, so b_dev is switched for the call and put
	// back for dkstrategy, which looks the wedge up by it.
	bp->b_dev = sc->sc_parentdev;
	const struct dkdriver *d = sc->sc_parent->dk_driver;
	if (d != nullptr && d->d_minphys != nullptr)
		d->d_minphys(bp);
	else
		minphys(bp);
	bp->b_dev = dev;
}

static int
dkread(dev_t dev, struct uio *uio, int flags)
{
	(void)flags;
	struct dkwedge_unit *sc = dkwedge_lookup(dev);
	if (sc == nullptr)
		return ENODEV;
	if (sc->sc_life != WEDGE_RUNNING)
		return ENXIO;
	// physio cuts the transfer into pieces that dkminphys allows and passes them to dkstrategy, so
	// raw I/O gets the same bounds checks and accounting as block I/O.
	return physio(dkstrategy, nullptr, dev, B_READ, dkminphys, uio);
}

static int
dkwrite(dev_t dev, struct uio *uio, int flags)
{
	(void)flags;
	struct dkwedge_unit *sc = dkwedge_lookup(dev);
	if (sc == nullptr)
		return ENODEV;
	if (sc->sc_life != WEDGE_RUNNING)
		return ENXIO;
	return physio(dkstrategy, nullptr, dev, B_WRITE, dkminphys, uio);
}

// The concatenated and interleaved disk "ccd": several component disks
// joined into one, either end to end or in fixed-size stripes. Requests
// are cut into one child per component piece; a thread per configured
// unit starts queued requests when memory is short.

#include "dev/ccd/ccdvar.h"
#include "dev/dkvar.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/conf.h"
#include "sys/condvar.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/pool.h"
#include "sys/sched.h"
#include "sys/timevar.h"
#include "sys/vnode.h"
#include "kern/kern_physio.h"
#include "uvm/uvm_extern.h"
#include "machine/intr.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"

namespace {

// Maps block requests on a ccd unit to its components. CCDIOCCONFIG opens the components, builds
// the stripe table and starts the unit's thread; after that ccdstrategy queues each request, and
// either it or the thread calls ccdstart to split it. Each child ends in ccdiodone, and the last
// one completes the parent. sc_dvlock covers opens, labels and configuration, while sc_iolock
// covers the queue, the busy count and the thread's shutdown; where both are needed, sc_dvlock is
// taken first. Unconfiguring waits for outstanding work before it frees the tables that ccdstart
// reads without a lock.
constexpr u_int CCD_MAXNDISKS = 65536;
constexpr size_t CCD_PATHLEN = 1024;

struct ccdcinfo {
	struct vnode *ci_vp;
	dev_t	ci_dev;
	// In DEV_BSIZE blocks, after rounding down to whole stripes and, with CCDF_SAMESIZE, cutting
	// to the smallest component.
	uint32_t ci_size;
	char	*ci_path;
	// Includes the terminating NUL; kmem_free must be given the same size as was allocated.
	size_t	ci_pathlen;
};

// A run of stripes spread over the same set of components. Unequal components give several
// regions: once the smallest is full, striping goes on over the rest. An entry with ii_ndisk 0
// ends the table.
struct ccdiinfo {
	int	ii_ndisk;
	uint64_t ii_startblk;	// first stripe of the region on the unit
	uint64_t ii_startoff;	// first stripe of the region on its components
	int	*ii_index;
	size_t	ii_indexsz;
};

struct ccd_softc {
	uint32_t sc_flags;
	uint32_t sc_size;
	uint32_t sc_ileave;
	u_int	sc_nccdisks;
	struct ccdcinfo *sc_cinfo;
	struct ccdiinfo *sc_itable;
	struct dk_geom sc_geom;
	char	sc_xname[8];
	struct disk sc_dkdev;
	// Held through open, close and the whole of an ioctl, so partitions cannot be opened while the
	// unit is being configured or taken down.
	kmutex_t sc_dvlock;
	struct bufq_state *sc_bufq;
	kmutex_t *sc_iolock;
	// Signalled when the unit goes idle or its thread ends; ccd_unconfig waits on it.
	kcondvar_t sc_stop;
	struct lwp *sc_thread;
	// Wakes the thread to look at the queue or at sc_zap again.
	kcondvar_t sc_push;
	bool	sc_zap;
};

struct ccdbuf {
	// Must stay the first member: ccdiodone gets a pointer to this buf and casts it back to the
	// ccdbuf.
	struct buf cb_buf;
	struct buf *cb_obp;
	struct ccd_softc *cb_sc;
	int	cb_comp;
};

struct ccd_softc *ccd_softc;
int numccd;
pool_cache_t ccd_cache;

int
ccdunit(dev_t dev)
{
	// With 16 partitions per unit, for example, minor 35 is unit 2, partition 3.
	return (int)(minor(dev) / MAXPARTITIONS);
}

int
ccdpart(dev_t dev)
{
	return (int)(minor(dev) % MAXPARTITIONS);
}

struct ccd_softc *
ccdlookup(dev_t dev)
{
	int unit = ccdunit(dev);
	// numccd is 0 until ccdattach has run, so every lookup fails before then.
	return unit < numccd ? &ccd_softc[unit] : nullptr;
}

kauth_cred_t
lcred(struct lwp *l)
{
	return l != nullptr ? l->l_cred : NOCRED;
}

// The busy test keeps requests moving: an idle unit starts its next one however short memory is,
// so there is always a completion to follow a delayed request.
bool
ccdbackoff(struct ccd_softc *sc)
{
	// Below half the page daemon's minimum, new requests wait for the
	// thread.
	return uvmexp.free < uvmexp.freemin / 2 && disk_isbusy(&sc->sc_dkdev);
}

void ccdstrategy(struct buf *);
void ccdiodone(struct buf *);

// Called with sc_iolock held; releases it.
void
ccdstart(struct ccd_softc *sc)
{
	KASSERT(mutex_owned(sc->sc_iolock));
	// Marked busy before the lock is dropped, so that ccd_unconfig cannot free the component
	// tables while the request is being split.
	disk_busy(&sc->sc_dkdev);
	struct buf *bp = bufq_get(sc->sc_bufq);
	KASSERT(bp != nullptr);
	int part = ccdpart(bp->b_dev);
	int wlabel = (sc->sc_flags & (CCDF_LABELWRITABLE | CCDF_LABELSETTING)) != 0;
	// Raw requests are bounded by the unit's size like other partitions
	// by their label: beyond the last component there is nothing to map.
	if (bp->b_bcount == 0 ||
	    (part != RAW_PART ? bounds_check_with_label(&sc->sc_dkdev, bp, wlabel)
			      : bounds_check_with_mediasize(bp, DEV_BSIZE, sc->sc_size)) <= 0) {
		// Nothing was started, so the busy mark is taken back and both waiters are woken, as the
		// unit may now be idle. The whole count is left as residual.
		disk_unbusy(&sc->sc_dkdev, 0, 0);
		cv_broadcast(&sc->sc_stop);
		cv_broadcast(&sc->sc_push);
		mutex_exit(sc->sc_iolock);
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	daddr_t bn = bp->b_blkno;
	if (part != RAW_PART)
		bn += sc->sc_dkdev.dk_label->d_partitions[part].p_offset;
	// Splitting runs unlocked: pool_cache_get may sleep, and ccdiodone takes this lock for
	// children that finish while later ones are still being made.
	mutex_exit(sc->sc_iolock);
	bp->b_rawblkno = bn;
	// Set after the bounds check, which may shorten a request that crosses the end. ccdiodone
	// counts this down, so it must hold the full length before the first child starts.
	bp->b_resid = bp->b_bcount;
	char *addr = (char *)bp->b_data;
	for (long bcount = bp->b_bcount; bcount > 0;) {
		int comp;
		uint64_t cbn;
		long len;
		if (sc->sc_ileave == 0) {
			// Components lie end to end. With sizes 100 and 200, block 150 is past the first, so
			// it falls on component 1 at block 50, with 150 blocks left there.
			uint64_t sblk = 0;
			for (comp = 0; comp < (int)sc->sc_nccdisks; comp++) {
				if ((uint64_t)bn < sblk + sc->sc_cinfo[comp].ci_size)
					break;
				sblk += sc->sc_cinfo[comp].ci_size;
			}
			KASSERT(comp < (int)sc->sc_nccdisks);
			cbn = (uint64_t)bn - sblk;
			len = (long)((sc->sc_cinfo[comp].ci_size - cbn) * DEV_BSIZE);
		} else {
			// Find the region, then the component and stripe within it. With sizes 100, 200, 200
			// and an interleave of 10, block 345 is stripe 34, offset 5. Region 1 starts at stripe
			// 30, so o is 4: component ii_index[0], which is 1, and component stripe 10 + 4 / 2 =
			// 12. The child starts at block 125 and may run 5 blocks, to the end of the stripe.
			uint64_t off = (uint64_t)bn % sc->sc_ileave;
			uint64_t stripe = (uint64_t)bn / sc->sc_ileave;
			struct ccdiinfo *ii = sc->sc_itable;
			while (ii[1].ii_ndisk != 0 && ii[1].ii_startblk <= stripe)
				ii++;
			uint64_t o = stripe - ii->ii_startblk;
			uint64_t cstripe;
			if (ii->ii_ndisk == 1) {
				comp = ii->ii_index[0];
				cstripe = ii->ii_startoff + o;
			} else {
				comp = ii->ii_index[o % (uint64_t)ii->ii_ndisk];
				cstripe = ii->ii_startoff + o / (uint64_t)ii->ii_ndisk;
			}
			cbn = cstripe * sc->sc_ileave + off;
			len = (long)((sc->sc_ileave - off) * DEV_BSIZE);
		}
		// A child ends at the stripe or component boundary or at the end of the request, whichever
		// comes first.
		if (len > bcount)
			len = bcount;
		struct ccdcinfo *ci = &sc->sc_cinfo[comp];
		struct ccdbuf *cb = (struct ccdbuf *)pool_cache_get(ccd_cache, PR_WAITOK);
		struct buf *cbp = &cb->cb_buf;
		memset(cbp, 0, sizeof(*cbp));
		buf_init(cbp);
		cbp->b_freelistindex = -1;
		cbp->b_flags = bp->b_flags;
		// The child copies the parent's flags but must start out as not done.
		cbp->b_oflags = bp->b_oflags & ~BO_DONE;
		cbp->b_cflags = bp->b_cflags;
		cbp->b_iodone = ccdiodone;
		cbp->b_proc = bp->b_proc;
		cbp->b_dev = ci->ci_dev;
		cbp->b_blkno = (daddr_t)cbn;
		cbp->b_rawblkno = (daddr_t)cbn;
		cbp->b_data = addr;
		cbp->b_vp = ci->ci_vp;
		cbp->b_objlock = vn_bufobjlock(ci->ci_vp);
		cbp->b_bcount = (int)len;
		cbp->b_bufsize = (int)len;
		cbp->b_prio = bp->b_prio;
		cb->cb_obp = bp;
		cb->cb_sc = sc;
		cb->cb_comp = comp;
		// Counts the write on the component's vnode; it has to precede VOP_STRATEGY, as the child
		// may complete at once.
		if (!(cbp->b_flags & B_READ))
			vn_output_start(ci->ci_vp);
		(void)VOP_STRATEGY(ci->ci_vp, cbp);
		// Only locals are advanced here: once the last child has been issued, the parent may
		// already be complete and gone.
		bn += len / DEV_BSIZE;
		addr += len;
		bcount -= len;
	}
}

// Runs once per child, in whatever order they finish. Each takes its own length off the parent's
// residual, and the one that brings it to 0 completes the parent.
void
ccdiodone(struct buf *vbp)
{
	struct ccdbuf *cb = (struct ccdbuf *)vbp;
	struct buf *bp = cb->cb_obp;
	struct ccd_softc *sc = cb->cb_sc;
	// Copied out now because the ccdbuf goes back to the pool before they are used.
	int error = vbp->b_error, count = vbp->b_bcount;
	if (error != 0) {
		bp->b_error = error;
		printf("%s: error %d on component %d\n", sc->sc_xname, error, cb->cb_comp);
	}
	buf_destroy(vbp);
	pool_cache_put(ccd_cache, cb);
	mutex_enter(sc->sc_iolock);
	bp->b_resid -= count;
	if (bp->b_resid < 0)
		panic("ccdiodone: count");
	if (bp->b_resid > 0) {
		mutex_exit(sc->sc_iolock);
		return;
	}
	// A failure in one child makes the whole parent count as not transferred, even if other pieces
	// succeeded.
	if (bp->b_error != 0)
		bp->b_resid = bp->b_bcount;
	disk_unbusy(&sc->sc_dkdev, bp->b_bcount - bp->b_resid, bp->b_flags & B_READ);
	// An idle unit no longer backs off, so requests left in the queue can be started by the thread
	// now.
	if (!disk_isbusy(&sc->sc_dkdev)) {
		if (bufq_peek(sc->sc_bufq) != nullptr)
			cv_broadcast(&sc->sc_push);
		cv_broadcast(&sc->sc_stop);
	}
	mutex_exit(sc->sc_iolock);
	biodone(bp);
}

// Starts the requests that ccdstrategy left queued. When memory is short it looks again after one
// tick, since freed memory sends no signal to sc_push.
void
ccdthread(void *arg)
{
	struct ccd_softc *sc = (struct ccd_softc *)arg;
	mutex_enter(sc->sc_iolock);
	while (!sc->sc_zap) {
		if (bufq_peek(sc->sc_bufq) == nullptr)
			cv_wait(&sc->sc_push, sc->sc_iolock);
		else if (ccdbackoff(sc))
			(void)cv_timedwait(&sc->sc_push, sc->sc_iolock, 1);
		else {
			ccdstart(sc);
			// ccdstart released the lock, and the loop's tests need it held.
			mutex_enter(sc->sc_iolock);
		}
	}
	sc->sc_thread = nullptr;
	cv_broadcast(&sc->sc_stop);
	mutex_exit(sc->sc_iolock);
	kthread_exit(0);
}

void
ccdstrategy(struct buf *bp)
{
	struct ccd_softc *sc = ccdlookup(bp->b_dev);
	if (sc == nullptr) {
		bp->b_error = ENXIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	mutex_enter(sc->sc_iolock);
	if (!(sc->sc_flags & CCDF_CONFIGURED)) {
		mutex_exit(sc->sc_iolock);
		bp->b_error = ENXIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	// ccdstart takes whatever the queue gives next, which may be an older delayed request and not
	// this one. One request is added and at most one started per call.
	bufq_put(sc->sc_bufq, bp);
	if (ccdbackoff(sc)) {
		cv_broadcast(&sc->sc_push);
		mutex_exit(sc->sc_iolock);
	} else
		ccdstart(sc);
}

void
ccd_default_label(struct ccd_softc *sc, struct disklabel *lp)
{
	// Zeroing leaves the partitions below the raw one empty and the checksum field at 0, as
	// dkcksum needs.
	memset(lp, 0, sizeof(*lp));
	lp->d_secperunit = sc->sc_size;
	lp->d_secsize = sc->sc_geom.pdg_secsize;
	lp->d_nsectors = sc->sc_geom.pdg_nsectors;
	lp->d_ntracks = sc->sc_geom.pdg_ntracks;
	lp->d_ncylinders = sc->sc_geom.pdg_ncylinders;
	lp->d_secpercyl = lp->d_ntracks * lp->d_nsectors;
	strncpy(lp->d_typename, "ccd", sizeof(lp->d_typename));
	lp->d_type = 11;
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	lp->d_rpm = 3600;
	lp->d_interleave = 1;
	lp->d_flags = 0;
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = sc->sc_size;
	lp->d_partitions[RAW_PART].p_fstype = FS_UNUSED;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_magic = lp->d_magic2 = DISKMAGIC;
	lp->d_checksum = dkcksum(lp);
}

void
ccdgetdisklabel(struct ccd_softc *sc, dev_t dev)
{
	struct disklabel *lp = sc->sc_dkdev.dk_label;
	memset(sc->sc_dkdev.dk_cpulabel, 0, sizeof(struct cpu_disklabel));
	// Filled in first because readdisklabel starts from the label it is given, and it remains in
	// use if none is found.
	ccd_default_label(sc, lp);
	sc->sc_flags |= CCDF_RLABEL;
	const char *errstring = "no disk label";
	// The read goes through ccdstrategy, so the unit must already be configured. Holding sc_dvlock
	// is no obstacle, as that path takes only sc_iolock.
	if (!(sc->sc_flags & CCDF_NODISKLABEL))
		errstring = readdisklabel(makedev(major(dev),
		    (uint32_t)(ccdunit(dev) * MAXPARTITIONS + RAW_PART)), ccdstrategy, lp,
		    sc->sc_dkdev.dk_cpulabel);
	if (errstring == nullptr) {
		// Mismatches with the unit's size are only reported; the label read from disk is still
		// used.
		if (lp->d_secperunit != sc->sc_size)
			printf("WARNING: %s: total sector size in disklabel (%d) != the size of "
			    "ccd (%lu)\n", sc->sc_xname, (int)lp->d_secperunit,
			    (unsigned long)sc->sc_size);
		for (int i = 0; i < lp->d_npartitions && i < MAXPARTITIONS; i++) {
			struct partition *pp = &lp->d_partitions[i];
			if ((uint64_t)pp->p_offset + pp->p_size > sc->sc_size)
				printf("WARNING: %s: end of partition `%c' exceeds the size of ccd "
				    "(%lu)\n", sc->sc_xname, 'a' + i, (unsigned long)sc->sc_size);
		}
	} else {
		lp->d_partitions[RAW_PART].p_fstype = FS_FFS;
		memset(lp->d_packname, 0, sizeof(lp->d_packname));
		strncpy(lp->d_packname, "default label", sizeof(lp->d_packname));
		// The checksum covers its own field, so that has to be 0 while the new one is computed.
		lp->d_checksum = 0;
		lp->d_checksum = dkcksum(lp);
	}
	sc->sc_flags &= ~CCDF_RLABEL;
	sc->sc_flags |= CCDF_LABELVALID;
}

int
ccdopen(dev_t dev, int, int fmt, struct lwp *)
{
	struct ccd_softc *sc = ccdlookup(dev);
	if (sc == nullptr)
		return ENXIO;
	int part = ccdpart(dev), pmask = 1 << part, error = 0;
	mutex_enter(&sc->sc_dvlock);
	struct disklabel *lp = sc->sc_dkdev.dk_label;
	// The label is read again only when no partition is open, so it does not change under an
	// existing user.
	if ((sc->sc_flags & CCDF_CONFIGURED) && !(sc->sc_flags & CCDF_LABELVALID) &&
	    sc->sc_dkdev.dk_openmask == 0)
		ccdgetdisklabel(sc, dev);
	// The raw partition opens even on an unconfigured unit; otherwise CCDIOCCONFIG could not be
	// issued.
	if (part != RAW_PART && (!(sc->sc_flags & CCDF_CONFIGURED) || part >= lp->d_npartitions ||
	    lp->d_partitions[part].p_fstype == FS_UNUSED))
		error = ENXIO;
	else {
		// Block and character opens are tracked apart, so closing one leaves the partition open
		// through the other.
		if (fmt == S_IFCHR)
			sc->sc_dkdev.dk_copenmask |= pmask;
		else
			sc->sc_dkdev.dk_bopenmask |= pmask;
		sc->sc_dkdev.dk_openmask = sc->sc_dkdev.dk_copenmask | sc->sc_dkdev.dk_bopenmask;
	}
	mutex_exit(&sc->sc_dvlock);
	return error;
}

int
ccdclose(dev_t dev, int, int fmt, struct lwp *)
{
	struct ccd_softc *sc = ccdlookup(dev);
	if (sc == nullptr)
		return ENXIO;
	int pmask = 1 << ccdpart(dev);
	mutex_enter(&sc->sc_dvlock);
	if (fmt == S_IFCHR)
		sc->sc_dkdev.dk_copenmask &= ~pmask;
	else
		sc->sc_dkdev.dk_bopenmask &= ~pmask;
	sc->sc_dkdev.dk_openmask = sc->sc_dkdev.dk_copenmask | sc->sc_dkdev.dk_bopenmask;
	// After the last close the next open reads the label afresh, unless DIOCKEEPLABEL asked to
	// keep it.
	if (sc->sc_dkdev.dk_openmask == 0 && !(sc->sc_flags & CCDF_KEEPLABEL))
		sc->sc_flags &= ~CCDF_LABELVALID;
	mutex_exit(&sc->sc_dvlock);
	return 0;
}

int
ccdread(dev_t dev, struct uio *uio, int)
{
	struct ccd_softc *sc = ccdlookup(dev);
	if (sc == nullptr || !(sc->sc_flags & CCDF_CONFIGURED))
		return ENXIO;
	return physio(ccdstrategy, nullptr, dev, B_READ, minphys, uio);
}

int
ccdwrite(dev_t dev, struct uio *uio, int)
{
	struct ccd_softc *sc = ccdlookup(dev);
	if (sc == nullptr || !(sc->sc_flags & CCDF_CONFIGURED))
		return ENXIO;
	return physio(ccdstrategy, nullptr, dev, B_WRITE, minphys, uio);
}

int
ccdsize(dev_t dev)
{
	struct ccd_softc *sc = ccdlookup(dev);
	if (sc == nullptr || !(sc->sc_flags & CCDF_CONFIGURED))
		return -1;
	int part = ccdpart(dev);
	bool opened = false;
	// Opening makes sure the label is loaded. ccdopen takes sc_dvlock, so the caller must not hold
	// it.
	if (!(sc->sc_dkdev.dk_openmask & (1 << part))) {
		if (ccdopen(dev, 0, S_IFBLK, curlwp) != 0)
			return -1;
		opened = true;
	}
	struct disklabel *lp = sc->sc_dkdev.dk_label;
	int size = -1;
	// Converts label sectors to DEV_BSIZE blocks: 1000 sectors of 2048 bytes are 4000 blocks of
	// 512. Anything but a swap partition reports -1.
	if (part < lp->d_npartitions && lp->d_partitions[part].p_fstype == FS_SWAP)
		size = (int)(lp->d_partitions[part].p_size * (lp->d_secsize / DEV_BSIZE));
	if (opened && ccdclose(dev, 0, S_IFBLK, curlwp) != 0)
		return -1;
	return size;
}

// Sizes are worked out again from sc_nccdisks, so that must keep its configured value until this
// returns. A missing stripe table is allowed, as ccdinit can fail before building it.
void
ccd_free_tables(struct ccd_softc *sc, struct lwp *l, bool close)
{
	for (u_int i = 0; i < sc->sc_nccdisks; i++) {
		struct ccdcinfo *ci = &sc->sc_cinfo[i];
		if (close && ci->ci_vp != nullptr)
			(void)vn_close(ci->ci_vp, FREAD | FWRITE, lcred(l));
		if (ci->ci_path != nullptr)
			kmem_free(ci->ci_path, ci->ci_pathlen);
	}
	if (sc->sc_itable != nullptr) {
		for (u_int i = 0; i <= sc->sc_nccdisks && sc->sc_itable[i].ii_ndisk != 0; i++)
			kmem_free(sc->sc_itable[i].ii_index, sc->sc_itable[i].ii_indexsz);
		kmem_free(sc->sc_itable, (sc->sc_nccdisks + 1) * sizeof(struct ccdiinfo));
		sc->sc_itable = nullptr;
	}
	kmem_free(sc->sc_cinfo, sc->sc_nccdisks * sizeof(struct ccdcinfo));
	sc->sc_cinfo = nullptr;
}

void
ccd_build_itable(struct ccd_softc *sc)
{
	u_int n = sc->sc_nccdisks;
	// There are at most n distinct sizes and so at most n regions; the extra zeroed entry is the
	// end mark.
	sc->sc_itable = (struct ccdiinfo *)kmem_zalloc((n + 1) * sizeof(struct ccdiinfo), KM_SLEEP);
	struct ccdiinfo *ii = sc->sc_itable;
	// Without interleave every component is a region of its own, and ii_startblk counts blocks,
	// not stripes.
	if (sc->sc_ileave == 0) {
		uint64_t bn = 0;
		for (u_int ix = 0; ix < n; ix++, ii++) {
			ii->ii_indexsz = sizeof(int);
			ii->ii_index = (int *)kmem_alloc(ii->ii_indexsz, KM_SLEEP);
			ii->ii_index[0] = (int)ix;
			ii->ii_ndisk = 1;
			ii->ii_startblk = bn;
			ii->ii_startoff = 0;
			bn += sc->sc_cinfo[ix].ci_size;
		}
		return;
	}
	uint64_t size = 0, bn = 0, lbn = 0;
	// Each pass makes one region up to the next larger component size. Sizes 100, 200, 200 with
	// interleave 10 give first stripes 0 to 29 over all three, then, from unit stripe 30 and
	// component stripe 10, stripes 30 to 49 over components 1 and 2.
	for (;; ii++) {
		int small = -1;
		for (u_int ix = 0; ix < n; ix++) {
			uint32_t s = sc->sc_cinfo[ix].ci_size;
			if (s > size && (small < 0 || s < sc->sc_cinfo[small].ci_size))
				small = (int)ix;
		}
		if (small < 0)
			break;
		uint64_t smallsize = sc->sc_cinfo[small].ci_size;
		ii->ii_indexsz = n * sizeof(int);
		ii->ii_index = (int *)kmem_alloc(ii->ii_indexsz, KM_SLEEP);
		ii->ii_startblk = bn / sc->sc_ileave;
		ii->ii_startoff = lbn;
		int cnt = 0;
		for (u_int ix = 0; ix < n; ix++)
			if (sc->sc_cinfo[ix].ci_size >= smallsize)
				ii->ii_index[cnt++] = (int)ix;
		ii->ii_ndisk = cnt;
		// bn is the unit block where the next region starts: 3 * 100 = 300 after the first pass
		// above, then 300 + 2 * 100 = 500.
		bn += (uint64_t)cnt * (smallsize - size);
		lbn = smallsize / sc->sc_ileave;
		size = smallsize;
	}
}

int
ccdinit(struct ccd_softc *sc, struct vnode **vpp, const uint32_t *paths, struct lwp *l)
{
	u_int n = sc->sc_nccdisks;
	disk_attach(&sc->sc_dkdev);
	bufq_alloc(&sc->sc_bufq, "fcfs", 0);
	sc->sc_cinfo = (struct ccdcinfo *)kmem_zalloc(n * sizeof(struct ccdcinfo), KM_SLEEP);
	char *tmppath = (char *)kmem_zalloc(CCD_PATHLEN, KM_SLEEP);
	uint32_t minsize = UINT32_MAX, maxsecsize = 0;
	int error = 0;
	sc->sc_size = 0;
	// All vnodes are recorded before anything can fail, so the error path closes every one,
	// including those not yet examined.
	for (u_int ix = 0; ix < n; ix++)
		sc->sc_cinfo[ix].ci_vp = vpp[ix];
	for (u_int ix = 0; ix < n; ix++) {
		struct ccdcinfo *ci = &sc->sc_cinfo[ix];
		size_t len = 0;
		memset(tmppath, 0, CCD_PATHLEN);
		error = copyinstr((const void *)(uintptr_t)paths[ix], tmppath, CCD_PATHLEN, &len);
		// The length from copyinstr counts the NUL, so 1 means an empty path.
		if (error == 0 && len <= 1)
			error = EINVAL;
		if (error)
			goto bad;
		ci->ci_path = (char *)kmem_alloc(len, KM_SLEEP);
		memcpy(ci->ci_path, tmppath, len);
		ci->ci_pathlen = len;
		struct vattr va;
		vn_lock(ci->ci_vp, LK_SHARED | LK_RETRY);
		error = VOP_GETATTR(ci->ci_vp, &va, lcred(l));
		VOP_UNLOCK(ci->ci_vp);
		if (error)
			goto bad;
		ci->ci_dev = va.va_rdev;
		uint64_t nsec;
		unsigned secsize;
		error = getdisksize(ci->ci_vp, &nsec, &secsize);
		if (error)
			goto bad;
		uint32_t size = (uint32_t)nsec;
		// Only whole stripes are used: 1003 blocks with an interleave of 16 become 992. The region
		// arithmetic depends on this.
		if (sc->sc_ileave > 1)
			size -= size % sc->sc_ileave;
		if (size == 0) {
			error = ENODEV;
			goto bad;
		}
		if (size < minsize)
			minsize = size;
		if (secsize > maxsecsize)
			maxsecsize = secsize;
		ci->ci_size = size;
		sc->sc_size += size;
	}
	// A stripe must hold at least one sector of the component with the largest sectors: 2048-byte
	// sectors and a DEV_BSIZE of 512 need an interleave of 4 or more.
	if (sc->sc_ileave != 0 && sc->sc_ileave < maxsecsize / DEV_BSIZE) {
		error = EINVAL;
		goto bad;
	}
	if (sc->sc_flags & CCDF_SAMESIZE) {
		// Equal sizes leave a single region over all components; 100, 200 and 200 become a unit of
		// 300 blocks.
		for (u_int ix = 0; ix < n; ix++)
			sc->sc_cinfo[ix].ci_size = minsize;
		sc->sc_size = n * minsize;
	}
	ccd_build_itable(sc);
	sc->sc_geom = {DEV_BSIZE, 2048, 1, sc->sc_size / 2048};
	// Still true from an earlier unconfigure; the new thread would exit at once if it were not
	// reset before kthread_create.
	sc->sc_zap = false;
	error = kthread_create(MAXPRI_KTHREAD - 4 * 4, KTHREAD_MPSAFE, nullptr, ccdthread, sc,
	    &sc->sc_thread, "%s", sc->sc_xname);
	if (error) {
		printf("ccdinit: can't create thread: %d\n", error);
		goto bad;
	}
	kmem_free(tmppath, CCD_PATHLEN);
	mutex_enter(sc->sc_iolock);
	// Set last, under the lock ccdstrategy tests it with, so no request arrives before the tables
	// and thread exist.
	sc->sc_flags |= CCDF_CONFIGURED;
	mutex_exit(sc->sc_iolock);
	return 0;
bad:
	kmem_free(tmppath, CCD_PATHLEN);
	ccd_free_tables(sc, l, true);
	disk_detach(&sc->sc_dkdev);
	bufq_free(sc->sc_bufq);
	sc->sc_bufq = nullptr;
	return error;
}

int
ccd_config(struct ccd_softc *sc, dev_t dev, struct ccd_ioctl *ccio, struct lwp *l)
{
	if ((ccio->ccio_flags & ~CCDF_USERMASK) != 0 || ccio->ccio_ndisks == 0 ||
	    ccio->ccio_ndisks > CCD_MAXNDISKS)
		return EINVAL;
	u_int n = ccio->ccio_ndisks;
	sc->sc_ileave = ccio->ccio_ileave;
	sc->sc_nccdisks = n;
	sc->sc_flags = ccio->ccio_flags & CCDF_USERMASK;
	// The user's array holds 32-bit addresses of path strings, one per component.
	uint32_t *paths = (uint32_t *)kmem_alloc(n * sizeof(uint32_t), KM_SLEEP);
	struct vnode **vpp = (struct vnode **)kmem_zalloc(n * sizeof(*vpp), KM_SLEEP);
	int error = copyin((const void *)(uintptr_t)ccio->ccio_disks, paths, n * sizeof(uint32_t));
	u_int opened = 0;
	for (; error == 0 && opened < n; opened++) {
		struct pathbuf *pb;
		error = pathbuf_copyin((const char *)(uintptr_t)paths[opened], &pb);
		if (error)
			break;
		error = dk_lookup(pb, l, &vpp[opened]);
		pathbuf_destroy(pb);
		if (error)
			break;
	}
	// Here only the vnodes opened so far are closed. Once ccdinit has been called they are its
	// own, and it closes them itself on failure.
	if (error) {
		for (u_int i = 0; i < opened; i++)
			(void)vn_close(vpp[i], FREAD | FWRITE, lcred(l));
	} else if ((error = ccdinit(sc, vpp, paths, l)) == 0) {
		ccio->ccio_unit = (uint32_t)ccdunit(dev);
		ccio->ccio_size = sc->sc_size;
		ccdgetdisklabel(sc, dev);
	}
	if (error)
		sc->sc_flags = 0;
	kmem_free(paths, n * sizeof(uint32_t));
	kmem_free(vpp, n * sizeof(*vpp));
	return error;
}

int
ccd_unconfig(struct ccd_softc *sc, dev_t dev, struct lwp *l)
{
	int pmask = 1 << ccdpart(dev);
	struct disk *dk = &sc->sc_dkdev;
	// Refused if another partition is open, or if the caller's own is open as both block and
	// character device.
	if ((dk->dk_openmask & ~pmask) != 0 ||
	    ((dk->dk_bopenmask & pmask) && (dk->dk_copenmask & pmask)))
		return EBUSY;
	mutex_enter(sc->sc_iolock);
	// From here ccdstrategy fails new requests with ENXIO, so the work to wait for cannot grow.
	sc->sc_flags &= ~(CCDF_CONFIGURED | CCDF_LABELVALID);
	sc->sc_zap = true;
	while (disk_isbusy(dk) || bufq_peek(sc->sc_bufq) != nullptr || sc->sc_thread != nullptr) {
		cv_broadcast(&sc->sc_push);
		(void)cv_timedwait(&sc->sc_stop, sc->sc_iolock, hz);
	}
	mutex_exit(sc->sc_iolock);
	// Freed only after the loop has seen no transfer in progress, an empty queue and no thread;
	// ccdiodone and ccdstart use these structures until then.
	ccd_free_tables(sc, l, true);
	sc->sc_nccdisks = 0;
	disk_detach(dk);
	bufq_free(sc->sc_bufq);
	sc->sc_bufq = nullptr;
	return 0;
}

int
ccdioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct ccd_softc *sc = ccdlookup(dev);
	if (sc == nullptr)
		return ENXIO;
	switch (cmd) {
	case CCDIOCCONFIG:
	case CCDIOCUNCONFIG:
	case DIOCWLABEL:
	case DIOCKEEPLABEL:
	case DIOCSYNCCACHE:
	case DIOCSDINFO:
	case DIOCWDINFO:
		if ((flag & FWRITE) == 0)
			return EBADF;
	}
	mutex_enter(&sc->sc_dvlock);
	int error = 0;
	if (cmd != CCDIOCCONFIG && !(sc->sc_flags & CCDF_CONFIGURED)) {
		error = ENXIO;
		goto out;
	}
	switch (cmd) {
	case CCDIOCCONFIG:
		error = (sc->sc_flags & CCDF_CONFIGURED) ? EBUSY :
		    ccd_config(sc, dev, (struct ccd_ioctl *)data, l);
		break;
	case CCDIOCUNCONFIG:
		error = ccd_unconfig(sc, dev, l);
		break;
	case DIOCGDINFO:
		memcpy(data, sc->sc_dkdev.dk_label, sizeof(struct disklabel));
		break;
	case DIOCGDEFAULTLABEL:
		ccd_default_label(sc, (struct disklabel *)data);
		break;
	case DIOCWLABEL:
	case DIOCKEEPLABEL: {
		uint32_t bit = cmd == DIOCWLABEL ? CCDF_LABELWRITABLE : CCDF_KEEPLABEL;
		if (*(int *)data != 0)
			sc->sc_flags |= bit;
		else
			sc->sc_flags &= ~bit;
		break;
	}
	case DIOCSYNCCACHE:
		// Every component is asked to flush even after one fails; the first error is the one
		// returned.
		for (u_int i = 0; i < sc->sc_nccdisks; i++) {
			int e = VOP_IOCTL(sc->sc_cinfo[i].ci_vp, cmd, data, flag, lcred(l));
			if (e != 0 && error == 0)
				error = e;
		}
		break;
	case DIOCGPARTREF: {
		struct partinfo *pi = (struct partinfo *)data;
		// Hands out pointers to the unit's live label, not a copy.
		pi->disklab = sc->sc_dkdev.dk_label;
		pi->part = &sc->sc_dkdev.dk_label->d_partitions[ccdpart(dev)];
		break;
	}
	case DIOCSDINFO:
	case DIOCWDINFO:
		// While set, ccdstart passes bounds_check_with_label a true wlabel even if DIOCWLABEL has
		// not enabled label writes.
		sc->sc_flags |= CCDF_LABELSETTING;
		error = setdisklabel(sc->sc_dkdev.dk_label, (struct disklabel *)data, 0,
		    sc->sc_dkdev.dk_cpulabel);
		// Only DIOCWDINFO also writes the label to disk, and only after setdisklabel has accepted
		// it in memory.
		if (error == 0 && cmd == DIOCWDINFO)
			error = writedisklabel(makedev(major(dev), (uint32_t)(ccdunit(dev) *
			    MAXPARTITIONS + RAW_PART)), ccdstrategy, sc->sc_dkdev.dk_label,
			    sc->sc_dkdev.dk_cpulabel);
		sc->sc_flags &= ~CCDF_LABELSETTING;
		break;
	default:
		error = ENOTTY;
	}
out:
	mutex_exit(&sc->sc_dvlock);
	return error;
}

int
ccdpoll(dev_t, int events, struct lwp *)
{
	return events;
}

int
ccddump(dev_t, daddr_t, void *, size_t)
{
	return ENODEV;
}

} // namespace

// Constants at namespace scope are private to their file in C++; these declarations give the two
// tables external linkage.
extern const struct bdevsw ccd_bdevsw;
extern const struct cdevsw ccd_cdevsw;
const struct bdevsw ccd_bdevsw = {ccdopen, ccdclose, ccdstrategy, ccdioctl, ccddump, ccdsize,
	D_DISK | D_MPSAFE};
const struct cdevsw ccd_cdevsw = {ccdopen, ccdclose, ccdread, ccdwrite, ccdioctl, nullptr,
	nullptr, ccdpoll, nullptr, nullptr, D_DISK | D_MPSAFE};
DEVSW_RECORD(ccd, &ccd_bdevsw, &ccd_cdevsw);

void
ccdattach(int num)
{
	if (num < 1)
		return;
	ccd_softc = (struct ccd_softc *)kmem_zalloc((size_t)num * sizeof(struct ccd_softc),
	    KM_SLEEP);
	if (ccd_softc == nullptr) {
		printf("WARNING: no memory for concatenated disks\n");
		return;
	}
	numccd = num;
	// IPL_BIO because ccdiodone returns child buffers to this pool as transfers complete.
	ccd_cache = pool_cache_init(sizeof(struct ccdbuf), 0, 0, 0, "ccdbuf", nullptr, IPL_BIO,
	    nullptr, nullptr, nullptr);
	for (int i = 0; i < num; i++) {
		struct ccd_softc *sc = &ccd_softc[i];
		// The 8-byte name holds a unit number of up to four digits: ccd9999 and its NUL fill it
		// exactly.
		snprintf(sc->sc_xname, sizeof(sc->sc_xname), "ccd%d", i);
		mutex_init(&sc->sc_dvlock, MUTEX_DEFAULT, IPL_NONE);
		sc->sc_iolock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
		cv_init(&sc->sc_stop, "ccdstop");
		cv_init(&sc->sc_push, "ccdthr");
		disk_init(&sc->sc_dkdev, sc->sc_xname, nullptr);
	}
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(ccd);

// The driver is linked in and attached by configuration: its module has
// nothing to start or stop.
int
ccd_modcmd(int cmd, void *)
{
	return module_cmd_nothing(cmd);
}

MODULE(MODULE_CLASS_DRIVER, ccd, nullptr);

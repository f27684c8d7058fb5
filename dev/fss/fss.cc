// The file-system snapshot device "fss": a read-only disk holding a frozen
// image of a mounted file system. A copy-on-write unit saves the old
// contents of every cluster of the file system's device before its first
// overwrite to a backing store (32-bit indirect table in the first
// clusters, then the saved clusters in the order written); a persistent
// unit reads a snapshot file the file system made itself. One thread per
// configured unit serves reads and writes the saved clusters out.
#include "dev/fss/fssvar.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/conf.h"
#include "sys/condvar.h"
#include "sys/device.h"
#include "sys/disk.h"
#include "sys/fstrans.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/pmf.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "miscfs/specfs/specdev.h"
#include "kern/kern_physio.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"

// Presents a frozen view of a file system by serving each read from either the live device or a
// saved copy. Before a write reaches the device, fss_copy_on_write copies the clusters it touches
// into cache slots and marks them in a bitmap. The unit's thread moves filled slots to the backing
// store, records their place in the indirect table and answers the requests fss_strategy queued.
// Bitmap, slots, queue and flags are shared under fu_statelock, while the indirect table belongs
// to the thread alone. Configuration has the thread running before the hook is established, and
// teardown removes the hook before the thread stops and memory is freed.
extern struct cfdriver fss_cd;
extern const struct bdevsw fss_bdevsw;
extern const struct cdevsw fss_cdevsw;

namespace {

// The page daemon must not wait for a copy (no VM system: never).
bool
snap_pagedaemon(void)
{
	return uvm.pagedaemon_lwp != nullptr && curlwp == uvm.pagedaemon_lwp;
}

// ACTIVE means configured and stays set when BROKEN joins it, so a broken unit refuses reads but
// must still be unconfigured. THREAD keeps the thread's loop going; the two OPEN bits track the
// character and block sides separately.
constexpr int FSS_F_ACTIVE = 0x1, FSS_F_BROKEN = 0x2, FSS_F_THREAD = 0x4,
    FSS_F_PERSISTENT = 0x20, FSS_F_CHROPEN = 0x40, FSS_F_BLKOPEN = 0x80;
// FSS_CLUSTER_MAX bounds the number of clusters, not their size: fss_config enlarges the clusters
// of a big device until the count fits.
constexpr uint32_t FSS_CLUSTER_DEFAULT = 65536, FSS_CLUSTER_MAX = 1u << 24;
constexpr size_t FSS_MAXIO = 65536;

// A slot goes from FREE to BUSY when a writer claims it, to VALID once the old data is in, and
// back to FREE when the thread has handled it. A failed device read takes BUSY straight back to
// FREE.
enum { SLOT_FREE = 0, SLOT_BUSY = 1, SLOT_VALID = 2 };

struct fss_cache {
	int	fc_state;
	uint32_t fc_cluster;
	kcondvar_t fc_cv;		// "cowwait1"
	uint8_t	*fc_data;
};

// One snapshot unit, from attachment to detachment. The fields from fu_clshift to fu_indirbuf
// describe one configuration and are set up again by the next.
struct fss_unit {
	device_t fu_dev;
	// Guards the flags, the bitmap, the slot states and the queue. It is dropped around disk
	// transfers, so whatever was tested before one has to be tested again after it.
	kmutex_t fu_statelock;
	// Serialises configuring, unconfiguring and status requests. It is taken before fu_statelock,
	// and after fss_device_lock where that is held too.
	kmutex_t fu_iolock;
	kcondvar_t fu_workcv;		// "fssbs"
	kcondvar_t fu_cachecv;		// "cowwait"
	int	fu_flags;
	uint32_t fu_userflags;
	struct disk fu_disk;
	struct mount *fu_mount;
	// A copy of the mount point's name, so that status requests can still report it after the
	// mount is gone.
	char	fu_mntpath[90];
	int64_t	fu_sec;
	int32_t	fu_usec;
	uint64_t fu_devno;
	struct vnode *fu_devvp;		// the snapshotted block device
	struct vnode *fu_bsvp;
	kauth_cred_t fu_cred;
	int	fu_bsshift;
	uint64_t fu_bsmask;
	struct lwp *fu_thread;
	int	fu_clshift;
	uint64_t fu_clmask;
	uint32_t fu_nclusters;
	// One bit per cluster. Once set, the device's own contents no longer count for the snapshot,
	// and the data is in a VALID slot or in the backing store.
	uint8_t	*fu_copiedmap;
	uint64_t fu_lastclsize;
	int	fu_ncache;
	int	fu_cachenext;
	struct fss_cache *fu_cache;
	struct bufq_state *fu_queue;
	// The next unused cluster of the backing store. It starts just past the indirect table and
	// moves on only after a successful write, so a failed write leaves no gap.
	uint32_t fu_nextcl;
	uint32_t fu_nindir;
	// One bit per table cluster that has been written out. The others have undefined contents in
	// the store and are taken as all zero.
	uint8_t	*fu_indirvalid;
	uint32_t fu_indircur;
	bool	fu_indirdirty;
	// The one table cluster held in memory, number fu_indircur; fu_indirdirty tells that it
	// differs from the store.
	uint32_t *fu_indirbuf;
};

// Covers the lookup, creation and removal of units, so an open cannot find a unit that a close is
// just detaching. It also protects fss_nunits on those paths.
kmutex_t fss_device_lock;
int fss_nunits;

void fss_unmount_hook(struct mount *);
int fss_copy_on_write(void *, struct buf *, bool);
struct vfs_hooks fss_vfs_hooks = {{}, fss_unmount_hook, nullptr, {}};

// Both bits are tested at once: ACTIVE alone passes, while ACTIVE with BROKEN, or neither, fails.
inline bool
fss_valid(const struct fss_unit *sc)
{
	return (sc->fu_flags & (FSS_F_ACTIVE | FSS_F_BROKEN)) == FSS_F_ACTIVE;
}

struct fss_unit *
fss_lookup(dev_t dev)
{
	return (struct fss_unit *)device_lookup_private(&fss_cd, (int)minor(dev));
}

int
fss_match(device_t, cfdata_t, void *)
{
	return 1;
}

void fss_strategy(struct buf *);
const struct dkdriver fss_dkdriver = {fss_strategy, minphys};

void
fss_attach(device_t, device_t self, void *)
{
	struct fss_unit *sc = (struct fss_unit *)device_private(self);
	sc->fu_dev = self;
	// All ones stands for no device; fss_config puts the real number in, and the teardown paths
	// restore this value.
	sc->fu_devno = ~(uint64_t)0;
	mutex_init(&sc->fu_statelock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&sc->fu_iolock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sc->fu_workcv, "fssbs");
	cv_init(&sc->fu_cachecv, "cowwait");
	bufq_alloc(&sc->fu_queue, "fcfs", 0);
	disk_init(&sc->fu_disk, device_xname(self), &fss_dkdriver);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error("couldn't establish power handler\n");
	// The unmount hook is shared by all units: the first one attached installs it and the last one
	// detached removes it.
	if (fss_nunits++ == 0)
		(void)vfs_hooks_attach(&fss_vfs_hooks);
}

int
fss_detach(device_t self, int)
{
	struct fss_unit *sc = (struct fss_unit *)device_private(self);
	// Refused before anything is torn down, since an active unit still has a thread and a hook
	// using these locks.
	if (sc->fu_flags & FSS_F_ACTIVE)
		return EBUSY;
	if (--fss_nunits == 0)
		(void)vfs_hooks_detach(&fss_vfs_hooks);
	pmf_device_deregister(self);
	mutex_destroy(&sc->fu_statelock);
	mutex_destroy(&sc->fu_iolock);
	cv_destroy(&sc->fu_workcv);
	cv_destroy(&sc->fu_cachecv);
	struct buf *bp;
	// Requests still queued have no thread left to serve them, so they are finished here with EIO;
	// otherwise their issuers would wait forever.
	while ((bp = bufq_get(sc->fu_queue)) != nullptr) {
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
	}
	bufq_free(sc->fu_queue);
	disk_destroy(&sc->fu_disk);
	return 0;
}

// A unit outliving its file system is broken. Its copy-on-write hook goes
// now, while the mount still exists, so nothing later names a freed mount.
void
fss_unmount_hook(struct mount *mp)
{
	mutex_enter(&fss_device_lock);
	for (int u = 0; u < fss_cd.cd_ndevs; u++) {
		struct fss_unit *sc = (struct fss_unit *)device_lookup_private(&fss_cd, u);
		if (sc == nullptr)
			continue;
		mutex_enter(&sc->fu_statelock);
		if ((sc->fu_flags & FSS_F_ACTIVE) == 0 || sc->fu_mount != mp) {
			mutex_exit(&sc->fu_statelock);
			continue;
		}
		// Remembered before BROKEN is set, so a unit that had already failed for another reason is
		// not reported a second time.
		const bool was_valid = fss_valid(sc);
		sc->fu_flags |= FSS_F_BROKEN;
		const bool cow = (sc->fu_flags & FSS_F_PERSISTENT) == 0;
		sc->fu_mount = nullptr;
		mutex_exit(&sc->fu_statelock);
		// Called with the state lock dropped, because the hook function takes that lock itself. A
		// persistent unit never established a hook.
		if (cow)
			(void)fscow_disestablish(mp, fss_copy_on_write, sc);
		if (was_valid)
			printf("snapshot invalid: %s\n", "forced unmount");
	}
	mutex_exit(&fss_device_lock);
}

} // namespace

struct cfattach fss_ca = {"fss", {}, sizeof(struct fss_unit), 0x82, fss_match, fss_attach,
	fss_detach, nullptr, nullptr, nullptr};

namespace {

int fss_unconfig(struct fss_unit *, struct lwp *);

// Opening a minor with no unit creates one on the spot. fss_device_lock is held throughout, so two
// first opens cannot create the same unit twice.
int
fss_open(dev_t dev, int, int mode, struct lwp *)
{
	mutex_enter(&fss_device_lock);
	struct fss_unit *sc = fss_lookup(dev);
	if (sc == nullptr) {
		// The configuration record belongs to the device as long as it exists: it is freed here
		// only if attachment fails, and otherwise by fss_close after detachment.
		cfdata_t cf = (cfdata_t)kmem_zalloc(sizeof(*cf), KM_SLEEP);
		cf->cf_name = fss_cd.cd_name;
		cf->cf_atname = fss_cd.cd_name;
		cf->cf_unit = (short)minor(dev);
		cf->cf_fstate = FSTATE_STARRED;
		device_t self = config_attach_pseudo(cf);
		if (self == nullptr) {
			kmem_free(cf, sizeof(*cf));
			mutex_exit(&fss_device_lock);
			return ENOMEM;
		}
		sc = (struct fss_unit *)device_private(self);
	}
	mutex_enter(&sc->fu_statelock);
	sc->fu_flags |= mode == S_IFCHR ? FSS_F_CHROPEN : FSS_F_BLKOPEN;
	mutex_exit(&sc->fu_statelock);
	mutex_exit(&fss_device_lock);
	return 0;
}

// While the other side, block or character, is still open, only this side's bit is dropped. The
// last close honours the unconfigure-on-close flag, keeps a unit that is still configured and
// destroys an idle one.
int
fss_close(dev_t dev, int, int mode, struct lwp *l)
{
	const int mflag = mode == S_IFCHR ? FSS_F_CHROPEN : FSS_F_BLKOPEN;
	mutex_enter(&fss_device_lock);
	struct fss_unit *sc = fss_lookup(dev);
	if (sc == nullptr) {
		mutex_exit(&fss_device_lock);
		return ENXIO;
	}
	int error = 0;
	for (;;) {
		mutex_enter(&sc->fu_statelock);
		if (sc->fu_flags & ((FSS_F_CHROPEN | FSS_F_BLKOPEN) & ~mflag)) {
			sc->fu_flags &= ~mflag;
			mutex_exit(&sc->fu_statelock);
			mutex_exit(&fss_device_lock);
			return 0;
		}
		if ((sc->fu_flags & FSS_F_ACTIVE) && (sc->fu_userflags & FSS_UNCONFIGURE_ON_CLOSE)) {
			// Cleared before the attempt, so the loop tries to unconfigure once only. The state
			// lock is released first because fu_iolock comes before it in the lock order.
			sc->fu_userflags &= ~FSS_UNCONFIGURE_ON_CLOSE;
			mutex_exit(&sc->fu_statelock);
			mutex_enter(&sc->fu_iolock);
			error = fss_unconfig(sc, l);
			mutex_exit(&sc->fu_iolock);
			if (error == 0)
				continue;
			mutex_enter(&sc->fu_statelock);
		}
		break;
	}
	if (sc->fu_flags & FSS_F_ACTIVE) {
		sc->fu_flags &= ~mflag;
		mutex_exit(&sc->fu_statelock);
		mutex_exit(&fss_device_lock);
		return error;
	}
	sc->fu_flags &= ~mflag;
	mutex_exit(&sc->fu_statelock);
	device_t self = sc->fu_dev;
	// Fetched before config_detach, which destroys the device it is read from.
	cfdata_t cf = device_cfdata(self);
	error = config_detach(self, DETACH_QUIET);
	if (error == 0)
		kmem_free(cf, sizeof(*cf));
	mutex_exit(&fss_device_lock);
	return error;
}

// Cluster-sized transfer with the backing store, its cached pages then
// written out and dropped.
int
fss_bs_io(struct fss_unit *sc, enum uio_rw rw, uint32_t cl, uint64_t off, size_t len, void *data)
{
	// The position is the cluster's start plus off: with 65536-byte clusters, cluster 3 and offset
	// 512 give 196608 + 512 = 197120. The vnode is locked here, hence IO_NODELOCKED, and a short
	// transfer counts as EIO.
	size_t resid;
	vn_lock(sc->fu_bsvp, LK_EXCLUSIVE | LK_RETRY);
	int error = vn_rdwr(rw, sc->fu_bsvp, data, (int)len,
	    (off_t)(((uint64_t)cl << sc->fu_clshift) + off), UIO_SYSSPACE, IO_UNIT | IO_NODELOCKED,
	    sc->fu_cred, &resid, curlwp);
	if (error == 0 && resid != 0)
		error = EIO;
	if (error == 0 && rw == UIO_WRITE && sc->fu_bsvp->v_type == VREG) {
		off_t lo = (off_t)(((uint64_t)cl << sc->fu_clshift) + off);
		// VOP_PUTPAGES expects the interlock held and releases it itself, so there is no matching
		// exit. The range is widened to whole pages.
		mutex_enter(sc->fu_bsvp->v_interlock);
		(void)VOP_PUTPAGES(sc->fu_bsvp, trunc_page(lo), round_page(lo + (off_t)len),
		    PGO_CLEANIT | PGO_SYNCIO | PGO_FREE);
	}
	VOP_UNLOCK(sc->fu_bsvp);
	return error;
}

// The indirect entry of cluster c (the table's cluster brought in), or null.
// Only the unit's thread calls it, without the state lock.
uint32_t *
fss_bs_indir(struct fss_unit *sc, uint32_t c)
{
	// Entries are 4 bytes, so a 65536-byte cluster holds 16384 of them: cluster 20000 is entry
	// 3616 of table cluster 1.
	const uint32_t per = (uint32_t)(1u << sc->fu_clshift) / 4;
	const uint32_t want = c / per;
	if (want != sc->fu_indircur) {
		// Changes must reach the store before the buffer is reused. If the write fails, the buffer
		// stays current and dirty, so no entry is lost.
		if (sc->fu_indirdirty) {
			if (fss_bs_io(sc, UIO_WRITE, sc->fu_indircur, 0, (size_t)1 << sc->fu_clshift,
			    sc->fu_indirbuf) != 0)
				return nullptr;
			setbit(sc->fu_indirvalid, sc->fu_indircur);
			sc->fu_indirdirty = false;
		}
		if (isset(sc->fu_indirvalid, want)) {
			if (fss_bs_io(sc, UIO_READ, want, 0, (size_t)1 << sc->fu_clshift,
			    sc->fu_indirbuf) != 0)
				return nullptr;
		} else
			memset(sc->fu_indirbuf, 0, (size_t)1 << sc->fu_clshift);
		sc->fu_indircur = want;
	}
	return &sc->fu_indirbuf[c % per];
}

// A range of the snapshotted device read in pieces of at most FSS_MAXIO,
// all issued before the first is waited for.
int
fss_dev_read(struct fss_unit *sc, uint64_t off, size_t len, void *data)
{
	if (len == 0)
		return 0;
	// For 150000 bytes this gives three pieces: 65536, 65536 and 18928.
	const size_t n = howmany(len, FSS_MAXIO);
	struct buf **bps = (struct buf **)kmem_alloc(n * sizeof(*bps), KM_SLEEP);
	for (size_t i = 0; i < n; i++) {
		const size_t done = i * FSS_MAXIO;
		struct buf *bp = getiobuf(sc->fu_devvp, true);
		bp->b_flags = B_READ;
		bp->b_cflags = BC_BUSY;
		bp->b_dev = (dev_t)sc->fu_devno;
		bp->b_data = (uint8_t *)data + done;
		bp->b_bufsize = bp->b_resid = bp->b_bcount = (int)MIN(len - done, FSS_MAXIO);
		// Block numbers count DEV_BSIZE units, whatever the sector size of the device.
		bp->b_blkno = bp->b_rawblkno = (daddr_t)((off + done) >> DEV_BSHIFT);
		bps[i] = bp;
		VOP_STRATEGY(sc->fu_devvp, bp);
	}
	int error = 0;
	// Every piece is waited for, even after an error, because the transfers write into the
	// caller's memory until they finish. The first error is the one returned.
	for (size_t i = 0; i < n; i++) {
		const int e = biowait(bps[i]);
		if (error == 0)
			error = e;
		putiobuf(bps[i]);
	}
	kmem_free(bps, n * sizeof(*bps));
	return error;
}

// Called before a write to the snapshotted device goes ahead. Returning 0 means that each cluster
// it touches inside the snapshot is saved, or that the snapshot is no longer valid; an error means
// the old data could not be kept.
int
fss_copy_on_write(void *arg, struct buf *bp, bool)
{
	struct fss_unit *sc = (struct fss_unit *)arg;
	// Also called for reads made to modify, which may carry B_READ.
	if (!fss_valid(sc))
		return 0;
	const uint64_t start = (uint64_t)bp->b_blkno << DEV_BSHIFT;
	if (bp->b_bcount == 0 || start >= ((uint64_t)sc->fu_nclusters << sc->fu_clshift))
		return 0;
	// With 65536-byte clusters, a write of 8192 bytes at 61440 ends at byte 69631 and so touches
	// clusters 0 and 1. The end is clipped to the last cluster.
	const uint32_t lo = (uint32_t)(start >> sc->fu_clshift);
	uint32_t hi = (uint32_t)((start + (uint64_t)bp->b_bcount - 1) >> sc->fu_clshift);
	if (hi >= sc->fu_nclusters)
		hi = sc->fu_nclusters - 1;
	// The page daemon may not wait for a copy: its write fails instead.
	if (snap_pagedaemon()) {
		bool saved = true;
		mutex_enter(&sc->fu_statelock);
		for (uint32_t cl = lo; cl <= hi && saved; cl++)
			saved = isset(sc->fu_copiedmap, cl) != 0;
		mutex_exit(&sc->fu_statelock);
		if (!saved)
			return ENOMEM;
	}
	for (uint32_t cl = lo; cl <= hi; cl++) {
		mutex_enter(&sc->fu_statelock);
	again:
		// Retested after each wait, since the cluster may have been saved, or the unit
		// unconfigured or broken, while the lock was released.
		if (isset(sc->fu_copiedmap, cl) || !fss_valid(sc)) {
			mutex_exit(&sc->fu_statelock);
			continue;
		}
		struct fss_cache *slot = nullptr;
		for (int i = 0; i < sc->fu_ncache; i++)
			if (sc->fu_cache[i].fc_state != SLOT_FREE && sc->fu_cache[i].fc_cluster == cl) {
				slot = &sc->fu_cache[i];
				break;
			}
		if (slot != nullptr) {
			if (slot->fc_state == SLOT_BUSY) {
				// Another writer is already reading this cluster. Going back to the test, rather
				// than on, matters: if that copy failed, this writer has to make its own.
				cv_wait(&slot->fc_cv, &sc->fu_statelock);
				goto again;
			}
			mutex_exit(&sc->fu_statelock);
			continue;
		}
		for (int i = 0; i < sc->fu_ncache; i++)
			if (sc->fu_cache[i].fc_state == SLOT_FREE) {
				slot = &sc->fu_cache[i];
				break;
			}
		if (slot == nullptr) {
			// All slots are taken; the thread signals this condition each time it has emptied one.
			cv_wait(&sc->fu_cachecv, &sc->fu_statelock);
			goto again;
		}
		// Claimed before the lock is dropped, so that a second writer of the same cluster finds
		// the slot and waits instead of copying again.
		slot->fc_state = SLOT_BUSY;
		slot->fc_cluster = cl;
		mutex_exit(&sc->fu_statelock);
		const size_t clsize = (size_t)1 << sc->fu_clshift;
		const size_t len = cl == sc->fu_nclusters - 1 ? (size_t)sc->fu_lastclsize : clsize;
		// The last cluster may be cut short by the end of the device. Its tail is zeroed because
		// the thread writes whole clusters to the store.
		memset(slot->fc_data + len, 0, clsize - len);
		int error = fss_dev_read(sc, (uint64_t)cl << sc->fu_clshift, len, slot->fc_data);
		mutex_enter(&sc->fu_statelock);
		if (error == 0) {
			// Slot and bitmap change in one locked step: a reader that sees the bit set will find
			// the data. Setting the bit before the read had finished would expose an incomplete
			// copy.
			slot->fc_state = SLOT_VALID;
			setbit(sc->fu_copiedmap, cl);
			cv_signal(&sc->fu_workcv);
		} else
			slot->fc_state = SLOT_FREE;
		cv_broadcast(&slot->fc_cv);
		mutex_exit(&sc->fu_statelock);
		if (error)
			return error;
	}
	return 0;
}

void
fss_complete(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_resid = error ? bp->b_bcount : 0;
	biodone(bp);
}

// One read request of a copy-on-write unit; fu_statelock dropped.
int
fss_read_cow(struct fss_unit *sc, struct buf *bp)
{
	const uint64_t start = (uint64_t)bp->b_blkno << DEV_BSHIFT;
	const uint64_t end = start + (uint64_t)bp->b_bcount;
	// The end of the image counts the last cluster at its true length, so a request past the end
	// of the device is refused whole.
	const uint64_t fsend = ((uint64_t)(sc->fu_nclusters - 1) << sc->fu_clshift) +
	    sc->fu_lastclsize;
	if (end > fsend)
		return EINVAL;
	const uint32_t lo = (uint32_t)(start >> sc->fu_clshift);
	const uint32_t hi = (uint32_t)((end - 1) >> sc->fu_clshift);
	uint8_t *data = (uint8_t *)bp->b_data;
	bool all = true;
	mutex_enter(&sc->fu_statelock);
	for (uint32_t cl = lo; cl <= hi; cl++)
		all &= isset(sc->fu_copiedmap, cl) != 0;
	mutex_exit(&sc->fu_statelock);
	int error = 0;
	// The device is read first and the bitmap tested again afterwards. Writers set the bit before
	// they overwrite, so a bit still clear below proves that the data just read was the old data;
	// where it is set, the saved copy replaces it. With all clusters saved, the device is not read
	// at all.
	if (!all && (error = fss_dev_read(sc, start, (size_t)bp->b_bcount, data)) != 0)
		return error;
	for (uint32_t cl = lo; cl <= hi && error == 0; cl++) {
		mutex_enter(&sc->fu_statelock);
		const bool saved = isset(sc->fu_copiedmap, cl) != 0;
		mutex_exit(&sc->fu_statelock);
		if (!saved)
			continue;
		const uint64_t cs = (uint64_t)cl << sc->fu_clshift;
		// The part of the request inside this cluster. For 8192 bytes at 61440 and cluster 1, it
		// runs from 65536 to 69632 and lands at offset 4096 of the caller's data.
		const uint64_t from = MAX(cs, start), to = MIN(cs + (1ull << sc->fu_clshift), end);
		// The indirect table is this thread's alone: its transfers run
		// without the state lock, which writers wait on.
		uint32_t *ent = fss_bs_indir(sc, cl);
		if (ent == nullptr) {
			error = EIO;
			break;
		}
		// Store cluster 0 belongs to the table itself, so 0 can never name saved data and serves
		// as the mark for not yet written.
		if (*ent != 0) {
			error = fss_bs_io(sc, UIO_READ, *ent, from - cs, (size_t)(to - from),
			    data + (from - start));
			continue;
		}
		// Saved but not yet in the store: the data is still in a slot. Only this thread empties
		// VALID slots, so it cannot vanish between the two lookups.
		mutex_enter(&sc->fu_statelock);
		struct fss_cache *slot = nullptr;
		for (int i = 0; i < sc->fu_ncache; i++)
			if (sc->fu_cache[i].fc_state == SLOT_VALID && sc->fu_cache[i].fc_cluster == cl)
				slot = &sc->fu_cache[i];
		if (slot != nullptr)
			memcpy(data + (from - start), slot->fc_data + (from - cs), (size_t)(to - from));
		else
			memset(data + (from - start), 0, (size_t)(to - from));
		mutex_exit(&sc->fu_statelock);
	}
	return error;
}

// Each pass writes out at most one slot and then serves at most one request, so neither writers
// waiting for a slot nor readers can hold up the other side for long.
void
fss_bs_thread(void *arg)
{
	struct fss_unit *sc = (struct fss_unit *)arg;
	mutex_enter(&sc->fu_statelock);
	while (sc->fu_flags & FSS_F_THREAD) {
		bool wrote = false;
		if (!(sc->fu_flags & FSS_F_PERSISTENT)) {
			for (int k = 0; k < sc->fu_ncache; k++) {
				// The search resumes after the slot handled last: with 8 slots and fu_cachenext 6,
				// the order is 6, 7, 0, 1 and so on, so no filled slot is passed over for good.
				int i = (sc->fu_cachenext + k) % sc->fu_ncache;
				struct fss_cache *slot = &sc->fu_cache[i];
				if (slot->fc_state != SLOT_VALID)
					continue;
				sc->fu_cachenext = (i + 1) % sc->fu_ncache;
				const uint32_t cl = slot->fc_cluster, bcl = sc->fu_nextcl;
				// The slot stays VALID while the lock is dropped; writers leave such slots alone,
				// so its data is stable during the transfer.
				mutex_exit(&sc->fu_statelock);
				uint32_t *ent = fss_bs_indir(sc, cl);
				int error = ent == nullptr ? EIO :
				    fss_bs_io(sc, UIO_WRITE, bcl, 0, (size_t)1 << sc->fu_clshift,
				    slot->fc_data);
				mutex_enter(&sc->fu_statelock);
				if (error == 0) {
					*ent = bcl;
					// The entry and the counter change only once the data is in the store, so the
					// table never points at a cluster that was not written.
					sc->fu_nextcl++;
					sc->fu_indirdirty = true;
				} else if (fss_valid(sc)) {
					sc->fu_flags |= FSS_F_BROKEN;
					printf("snapshot invalid: %s\n", "write error on backing store");
				}
				// Freed after a failure too; otherwise writers waiting for a slot would hang on a
				// broken snapshot.
				slot->fc_state = SLOT_FREE;
				cv_signal(&sc->fu_cachecv);
				wrote = true;
				break;
			}
		}
		struct buf *bp = bufq_get(sc->fu_queue);
		if (bp == nullptr) {
			// Sleeps only after a pass that found nothing to do. The lock is held from the search
			// to the wait, so a signal sent in between is not lost.
			if (!wrote)
				cv_wait(&sc->fu_workcv, &sc->fu_statelock);
			continue;
		}
		// Requests queued before the unit broke are still answered, with ENXIO.
		if (!fss_valid(sc)) {
			mutex_exit(&sc->fu_statelock);
			fss_complete(bp, ENXIO);
			mutex_enter(&sc->fu_statelock);
			continue;
		}
		mutex_exit(&sc->fu_statelock);
		disk_busy(&sc->fu_disk);
		int error;
		if (sc->fu_flags & FSS_F_PERSISTENT) {
			size_t resid;
			vn_lock(sc->fu_bsvp, LK_SHARED | LK_RETRY);
			error = vn_rdwr(UIO_READ, sc->fu_bsvp, bp->b_data, bp->b_bcount,
			    (off_t)bp->b_blkno << DEV_BSHIFT, UIO_SYSSPACE, IO_NODELOCKED, sc->fu_cred,
			    &resid, curlwp);
			VOP_UNLOCK(sc->fu_bsvp);
			// A read past the end of the snapshot file comes up short, and the rest is zeroed:
			// with 8192 bytes asked for and 3072 missing, bytes 5120 to 8191 are cleared.
			if (error == 0 && resid != 0)
				memset((uint8_t *)bp->b_data + bp->b_bcount - resid, 0, resid);
		} else
			error = fss_read_cow(sc, bp);
		disk_unbusy(&sc->fu_disk, error ? 0 : bp->b_bcount, 1);
		fss_complete(bp, error);
		mutex_enter(&sc->fu_statelock);
	}
	mutex_exit(&sc->fu_statelock);
	kthread_exit(0);
}

// Only checks and queues; the thread does the transfer and completes the buffer. Refused requests
// are completed at once, so each buffer is finished exactly once on either path.
void
fss_strategy(struct buf *bp)
{
	struct fss_unit *sc = fss_lookup(bp->b_dev);
	if (sc == nullptr) {
		fss_complete(bp, ENXIO);
		return;
	}
	if (!(bp->b_flags & B_READ)) {
		fss_complete(bp, EROFS);
		return;
	}
	// The validity test and the queueing share one hold of the lock, so the state cannot change
	// between them.
	mutex_enter(&sc->fu_statelock);
	if (!fss_valid(sc)) {
		mutex_exit(&sc->fu_statelock);
		fss_complete(bp, ENXIO);
		return;
	}
	bp->b_rawblkno = bp->b_blkno;
	bufq_put(sc->fu_queue, bp);
	cv_signal(&sc->fu_workcv);
	mutex_exit(&sc->fu_statelock);
}

// The unit's state freed, its thread stopped.
void
fss_softc_free(struct fss_unit *sc)
{
	// The thread uses everything freed below, so it is stopped and joined first. It needs the
	// state lock to see the cleared flag, hence no caller may hold that lock here.
	if (sc->fu_flags & FSS_F_THREAD) {
		mutex_enter(&sc->fu_statelock);
		sc->fu_flags &= ~FSS_F_THREAD;
		cv_broadcast(&sc->fu_workcv);
		mutex_exit(&sc->fu_statelock);
		kthread_join(sc->fu_thread);
		disk_detach(&sc->fu_disk);
	}
	// The sizes given to kmem_free are worked out again from fu_nclusters, fu_ncache, fu_nindir
	// and fu_clshift, so these must keep the values used for the allocation until this is done.
	if (sc->fu_copiedmap != nullptr)
		kmem_free(sc->fu_copiedmap, howmany(sc->fu_nclusters, NBBY));
	if (sc->fu_cache != nullptr) {
		for (int i = 0; i < sc->fu_ncache; i++) {
			if (sc->fu_cache[i].fc_data != nullptr)
				kmem_free(sc->fu_cache[i].fc_data, (size_t)1 << sc->fu_clshift);
			cv_destroy(&sc->fu_cache[i].fc_cv);
		}
		kmem_free(sc->fu_cache, sizeof(*sc->fu_cache) * (size_t)sc->fu_ncache);
	}
	if (sc->fu_indirvalid != nullptr)
		kmem_free(sc->fu_indirvalid, howmany(sc->fu_nindir, NBBY));
	if (sc->fu_indirbuf != nullptr)
		kmem_free(sc->fu_indirbuf, (size_t)1 << sc->fu_clshift);
	// Nulled so that a later call, or one for a persistent unit that allocated none of them, skips
	// them.
	sc->fu_copiedmap = nullptr;
	sc->fu_cache = nullptr;
	sc->fu_indirvalid = nullptr;
	sc->fu_indirbuf = nullptr;
	sc->fu_ncache = 0;
}

int
start_thread(struct fss_unit *sc)
{
	// Set before the thread exists, because its loop ends at once if it finds the flag clear.
	sc->fu_flags |= FSS_F_THREAD;
	int error = kthread_create(PRI_BIO, KTHREAD_MPSAFE | KTHREAD_MUSTJOIN, nullptr,
	    fss_bs_thread, sc, &sc->fu_thread, "%s", device_xname(sc->fu_dev));
	if (error) {
		sc->fu_flags &= ~FSS_F_THREAD;
		return error;
	}
	disk_attach(&sc->fu_disk);
	return 0;
}

void
release_bs(struct fss_unit *sc, struct lwp *l)
{
	if (sc->fu_bsvp == nullptr)
		return;
	// A persistent unit holds a mere reference from the name lookup, while the other kind opened
	// its store with vn_open. FSS_F_PERSISTENT must therefore still be set as it was when this
	// runs.
	if (sc->fu_flags & FSS_F_PERSISTENT)
		vrele(sc->fu_bsvp);
	else
		(void)vn_close(sc->fu_bsvp, FREAD | FWRITE, l->l_cred);
	sc->fu_bsvp = nullptr;
	if (sc->fu_devvp != nullptr) {
		vrele(sc->fu_devvp);
		sc->fu_devvp = nullptr;
	}
	if (sc->fu_cred != nullptr) {
		kauth_cred_free(sc->fu_cred);
		sc->fu_cred = nullptr;
	}
}

int
log2_exact(uint64_t v, int *shift)
{
	// A power of two has no bit in common with its predecessor: 4096 & 4095 is 0 and gives shift
	// 12, while 6144 & 6143 is 4096 and is refused.
	if (v == 0 || (v & (v - 1)) != 0 || v >= (1ull << 32))
		return EINVAL;
	int s = 0;
	while ((1ull << s) < v)
		s++;
	*shift = s;
	return 0;
}

// Builds one of the two kinds of unit, with fu_iolock held by the caller. The backing path
// decides: a regular file on the snapshotted mount itself makes it persistent, anything else
// copy-on-write. FSS_F_ACTIVE is set only once the unit can serve requests.
int
fss_config(struct fss_unit *sc, const struct fss_config *fc, struct lwp *l)
{
	char path[MAXPATHLEN];
	struct vnode *vp;
	size_t done;
	int error = copyinstr((const void *)(uintptr_t)fc->fc_mount, path, sizeof(path), &done);
	if (error)
		return error;
	if ((error = namei_simple_user((const char *)(uintptr_t)fc->fc_mount,
	    NSM_FOLLOW_NOEMULROOT, &vp)) != 0)
		return error;
	// The path must name the root of a mounted file system, not just some directory inside one.
	if ((vp->v_vflag & VV_ROOT) == 0) {
		vrele(vp);
		return EINVAL;
	}
	struct mount *mp = vp->v_mount;
	vrele(vp);
	sc->fu_mount = mp;
	memset(sc->fu_mntpath, 0, sizeof(sc->fu_mntpath));
	strlcpy(sc->fu_mntpath, mp->mnt_stat.f_mntonname, sizeof(sc->fu_mntpath));
	kauth_cred_hold(l->l_cred);
	sc->fu_cred = l->l_cred;

	struct vnode *bvp;
	if ((error = namei_simple_user((const char *)(uintptr_t)fc->fc_backing,
	    NSM_FOLLOW_NOEMULROOT, &bvp)) != 0)
		goto fail;
	if (bvp->v_type == VREG && bvp->v_mount == mp) {
		// Persistent: the file system makes the file a snapshot.
		sc->fu_flags |= FSS_F_PERSISTENT;
		sc->fu_bsvp = bvp;
		if ((error = log2_exact(mp->mnt_stat.f_iosize, &sc->fu_bsshift)) != 0)
			goto fail;
		sc->fu_bsmask = (1ull << sc->fu_bsshift) - 1;
		sc->fu_clshift = 0;
		// Removing the name leaves the file usable, since the vnode reference taken above keeps it
		// alive until the unit lets go.
		if ((fc->fc_flags & FSS_UNLINK_BSTORE) &&
		    (error = do_sys_unlink((const char *)(uintptr_t)fc->fc_backing, UIO_USERSPACE)) != 0)
			goto fail;
		struct timespec ts;
		memset(&ts, 0, sizeof(ts));
		vn_lock(bvp, LK_EXCLUSIVE | LK_RETRY);
		error = mp->mnt_op->vfs_snapshot != nullptr ? mp->mnt_op->vfs_snapshot(mp, bvp, &ts) :
		    EOPNOTSUPP;
		VOP_UNLOCK(bvp);
		if (error)
			goto fail;
		sc->fu_sec = ts.tv_sec;
		sc->fu_usec = (int32_t)(ts.tv_nsec / 1000);
		// A unit without its thread would never answer: fail instead.
		if ((error = start_thread(sc)) != 0)
			goto fail;
		mutex_enter(&sc->fu_statelock);
		sc->fu_flags |= FSS_F_ACTIVE;
		sc->fu_userflags = fc->fc_flags;
		mutex_exit(&sc->fu_statelock);
		return 0;
	}
	// This lookup only served to tell the two kinds apart; vn_open below looks the path up again
	// and opens it.
	vrele(bvp);

	{
		// The block device the mount lives on.
		struct vnode *devvp = nullptr;
		// The lock is held until the reference is taken, so the vnode found in the hash cannot go
		// away in between.
		mutex_enter(&device_lock);
		for (int i = 0; i < SPECHSZ && devvp == nullptr; i++)
			for (struct vnode *xvp = specfs_hash[i]; xvp != nullptr;
			    xvp = vspecnode(xvp)->sn_next)
				if (xvp->v_type == VBLK && vspecnode(xvp)->sn_dev->sd_bdevvp == xvp &&
				    v_specmountpoint(xvp) == mp) {
					devvp = xvp;
					break;
				}
		if (devvp != nullptr)
			vref(devvp);
		mutex_exit(&device_lock);
		if (devvp == nullptr) {
			error = EINVAL;
			goto fail;
		}
		sc->fu_devvp = devvp;
		sc->fu_devno = (uint64_t)v_rdev(devvp);
		uint64_t secs;
		unsigned secsize;
		if ((error = getdisksize(devvp, &secs, &secsize)) != 0)
			goto fail;
		const uint64_t fssize = secs * secsize;

		struct pathbuf *pb;
		if ((error = pathbuf_copyin((const char *)(uintptr_t)fc->fc_backing, &pb)) != 0)
			goto fail;
		struct nameidata nd;
		NDINIT(&nd, LOOKUP, FOLLOW, pb);
		error = vn_open(&nd, FREAD | FWRITE, 0);
		pathbuf_destroy(pb);
		if (error)
			goto fail;
		sc->fu_bsvp = nd.ni_vp;
		// vn_open returns the vnode locked, while fss_bs_io takes the lock for each transfer.
		VOP_UNLOCK(sc->fu_bsvp);
		if (sc->fu_bsvp->v_type != VREG && sc->fu_bsvp->v_type != VCHR) {
			error = EINVAL;
			goto fail;
		}
		if ((fc->fc_flags & FSS_UNLINK_BSTORE) &&
		    (error = do_sys_unlink((const char *)(uintptr_t)fc->fc_backing, UIO_USERSPACE)) != 0)
			goto fail;
		if (sc->fu_bsvp->v_type == VREG) {
			if ((error = log2_exact(sc->fu_bsvp->v_mount->mnt_stat.f_iosize,
			    &sc->fu_bsshift)) != 0)
				goto fail;
		} else
			sc->fu_bsshift = DEV_BSHIFT;
		sc->fu_bsmask = (1ull << sc->fu_bsshift) - 1;

		// For a 2 TiB device, 65536-byte clusters would number 2^25, over the limit of 2^24. The
		// size becomes 131073, which the loop below rounds up to 262144, giving 2^23 clusters.
		uint64_t csize = fc->fc_csize != 0 ? fc->fc_csize : FSS_CLUSTER_DEFAULT;
		if (fssize / csize > FSS_CLUSTER_MAX)
			csize = fssize / FSS_CLUSTER_MAX + 1;
		// Starting from the store's block size keeps a cluster at one block or more, and always a
		// power of two.
		int shift = sc->fu_bsshift;
		while (shift < 32 && (1ull << shift) < csize)
			shift++;
		if (shift >= 32 || fssize == 0) {
			error = EINVAL;
			goto fail;
		}
		sc->fu_clshift = shift;
		sc->fu_clmask = (1ull << shift) - 1;
		const size_t clsize = (size_t)1 << shift;
		// Larger clusters get fewer slots to bound the memory: 32 of 8192 bytes take 256 KiB, and
		// 8 of 65536 take 512 KiB.
		sc->fu_ncache = clsize <= 8192 ? 32 : clsize <= 65536 ? 8 : 4;
		// Subtracting 1 first rounds up without counting an exact fit twice: 1000000 bytes in
		// 65536-byte clusters make 16, the last of 16960 bytes, and an exact multiple gets a full
		// last cluster rather than an empty one.
		sc->fu_nclusters = (uint32_t)(((fssize - 1) >> shift) + 1);
		sc->fu_lastclsize = ((fssize - 1) & sc->fu_clmask) + 1;
		// Always at least 1, so saved data never lands in store cluster 0.
		sc->fu_nindir = (uint32_t)(((uint64_t)4 * sc->fu_nclusters) >> shift) + 1;
		sc->fu_nextcl = sc->fu_nindir;
		sc->fu_indircur = 0;
		sc->fu_indirdirty = false;
		sc->fu_copiedmap = (uint8_t *)kmem_zalloc(howmany(sc->fu_nclusters, NBBY), KM_SLEEP);
		sc->fu_cache = (struct fss_cache *)kmem_zalloc(
		    sizeof(*sc->fu_cache) * (size_t)sc->fu_ncache, KM_SLEEP);
		for (int i = 0; i < sc->fu_ncache; i++) {
			cv_init(&sc->fu_cache[i].fc_cv, "cowwait1");
			sc->fu_cache[i].fc_data = (uint8_t *)kmem_alloc(clsize, KM_SLEEP);
		}
		sc->fu_indirvalid = (uint8_t *)kmem_zalloc(howmany(sc->fu_nindir, NBBY), KM_SLEEP);
		sc->fu_indirbuf = (uint32_t *)kmem_zalloc(clsize, KM_SLEEP);
		// The thread must be running before the hook is in place, since writers that find no free
		// slot depend on it.
		if ((error = start_thread(sc)) != 0)
			goto fail;

		// With writes suspended, the time stamp, the hook and FSS_F_ACTIVE take effect at a single
		// point in the file system's history. A write let through before the hook was active would
		// change the image unsaved.
		if ((error = vfs_suspend(mp, 0)) != 0)
			goto fail;
		struct timespec now;
		getnanotime(&now);
		sc->fu_sec = now.tv_sec;
		sc->fu_usec = (int32_t)(now.tv_nsec / 1000);
		error = fscow_establish(mp, fss_copy_on_write, sc);
		if (error == 0) {
			mutex_enter(&sc->fu_statelock);
			sc->fu_flags |= FSS_F_ACTIVE;
			mutex_exit(&sc->fu_statelock);
		}
		// Resumed on failure as well, before the jump to the cleanup; otherwise the file system
		// would stay frozen.
		vfs_resume(mp);
		if (error)
			goto fail;
		aprint_debug("%s snapshot active\n", sc->fu_mntpath);
		aprint_debug("%u clusters of %u, %u cache slots, %u indir clusters\n",
		    sc->fu_nclusters, (unsigned)clsize, (unsigned)sc->fu_ncache, sc->fu_nindir);
		sc->fu_userflags = fc->fc_flags;
		return 0;
	}
fail:
	// The thread is stopped before the vnodes it reads and writes are released, and the persistent
	// flag is cleared only after release_bs has used it.
	fss_softc_free(sc);
	release_bs(sc, l);
	sc->fu_flags &= ~(FSS_F_PERSISTENT | FSS_F_ACTIVE);
	sc->fu_mount = nullptr;
	sc->fu_devno = ~(uint64_t)0;
	return error;
}

// Called with fu_iolock held. The hook goes first so that no new write starts using the bitmap and
// slots, then the flags turn new reads away, and only then is memory freed.
int
fss_unconfig(struct fss_unit *sc, struct lwp *l)
{
	if (!(sc->fu_flags & FSS_F_ACTIVE))
		return ENXIO;
	// An unmount already took the hook away with the mount.
	if (!(sc->fu_flags & FSS_F_PERSISTENT) && sc->fu_mount != nullptr)
		(void)fscow_disestablish(sc->fu_mount, fss_copy_on_write, sc);
	mutex_enter(&sc->fu_statelock);
	sc->fu_flags &= ~(FSS_F_ACTIVE | FSS_F_BROKEN);
	mutex_exit(&sc->fu_statelock);
	sc->fu_mount = nullptr;
	sc->fu_devno = ~(uint64_t)0;
	fss_softc_free(sc);
	release_bs(sc, l);
	sc->fu_flags &= ~FSS_F_PERSISTENT;
	return 0;
}

int
fss_ioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct fss_unit *sc = fss_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	int error = 0;
	switch (cmd) {
	case FSS_IOC_CONFIG:
	case FSS_IOC_CONFIG12: {
		struct fss_config fc;
		memset(&fc, 0, sizeof(fc));
		// The two requests differ in argument size, 16 or 12 bytes; what the shorter one does not
		// supply stays zero from the memset.
		memcpy(&fc, data, cmd == FSS_IOC_CONFIG ? 16 : 12);
		mutex_enter(&sc->fu_iolock);
		if (!(flag & FWRITE))
			error = EPERM;
		else if (sc->fu_flags & FSS_F_ACTIVE)
			error = EBUSY;
		else
			error = fss_config(sc, &fc, l);
		mutex_exit(&sc->fu_iolock);
		return error;
	}
	case FSS_IOC_CLEAR:
		mutex_enter(&sc->fu_iolock);
		error = (flag & FWRITE) ? fss_unconfig(sc, l) : EPERM;
		mutex_exit(&sc->fu_iolock);
		return error;
	case FSS_IOC_GET:
	case FSS_IOC_GET120: {
		mutex_enter(&sc->fu_iolock);
		if (!(sc->fu_flags & FSS_F_ACTIVE)) {
			mutex_exit(&sc->fu_iolock);
			return ENXIO;
		}
		struct fss_status st;
		memset(&st, 0, sizeof(st));
		memcpy(st.fs_mount, sc->fu_mntpath, sizeof(st.fs_mount));
		st.fs_sec = sc->fu_sec;
		st.fs_usec = sc->fu_usec;
		// A persistent unit has no clusters of its own, so these three fields stay zero. fs_bssize
		// counts the store clusters used so far, including those of the table.
		if (!(sc->fu_flags & FSS_F_PERSISTENT)) {
			st.fs_csize = 1u << sc->fu_clshift;
			st.fs_mntsize = sc->fu_nclusters;
			st.fs_bssize = sc->fu_nextcl;
		}
		mutex_exit(&sc->fu_iolock);
		if (cmd == FSS_IOC_GET) {
			memcpy(data, &st, sizeof(st));
			return 0;
		}
		// The other status layout is filled from the same record; its seconds field is only 32
		// bits wide, so the value is narrowed here.
		struct fss_status120 o;
		memset(&o, 0, sizeof(o));
		memcpy(o.fs_mount, st.fs_mount, sizeof(o.fs_mount));
		o.fs_sec = (int32_t)st.fs_sec;
		o.fs_usec = st.fs_usec;
		o.fs_csize = st.fs_csize;
		o.fs_mntsize = st.fs_mntsize;
		o.fs_bssize = st.fs_bssize;
		memcpy(data, &o, sizeof(o));
		return 0;
	}
	case FSS_IOC_SETUFLAGS:
		// Another's unit is not the reader's to unconfigure.
		if (!(flag & FWRITE))
			return EPERM;
		mutex_enter(&sc->fu_statelock);
		sc->fu_userflags = *(uint32_t *)data;
		mutex_exit(&sc->fu_statelock);
		return 0;
	case FSS_IOC_GETUFLAGS:
		mutex_enter(&sc->fu_statelock);
		*(uint32_t *)data = sc->fu_userflags;
		mutex_exit(&sc->fu_statelock);
		return 0;
	default:
		return EINVAL;
	}
}

int
fss_read(dev_t dev, struct uio *uio, int)
{
	return physio(fss_strategy, nullptr, dev, B_READ, minphys, uio);
}

int
fss_write(dev_t dev, struct uio *uio, int)
{
	// Passing no B_READ makes this a write, which fss_strategy refuses with EROFS.
	return physio(fss_strategy, nullptr, dev, 0, minphys, uio);
}

int
fss_dump(dev_t, daddr_t, void *, size_t)
{
	return EROFS;
}

int
fss_size(dev_t)
{
	return -1;
}

int
fss_poll(dev_t, int events, struct lwp *)
{
	return events;
}

} // namespace

const struct bdevsw fss_bdevsw = {fss_open, fss_close, fss_strategy, fss_ioctl, fss_dump,
	fss_size, D_DISK | D_MPSAFE};
const struct cdevsw fss_cdevsw = {fss_open, fss_close, fss_read, fss_write, fss_ioctl, nullptr,
	nullptr, fss_poll, nullptr, seltrue_kqfilter, D_DISK | D_MPSAFE};
DEVSW_RECORD(fss, &fss_bdevsw, &fss_cdevsw);

void
fssattach(int)
{
	// Must come before the first open, which takes this lock at once. Registering the attachment
	// is what lets fss_open create units by name.
	mutex_init(&fss_device_lock, MUTEX_DEFAULT, IPL_NONE);
	if (config_cfattach_attach(fss_cd.cd_name, &fss_ca) != 0)
		aprint_error("%s: unable to register\n", fss_cd.cd_name);
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(fss);

// Buffers of a vnode: association, the clean and dirty lists in step with
// the syncer's worklist, invalidation, truncation and flushing; vnodes for
// device numbers; and small services of every file system.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_object.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/syncfs/syncfs.h"


// Ties buffers to vnodes and tracks their writes. bgetvp puts a buffer on its vnode's clean list,
// reassignbuf refiles it as clean or dirty by BO_DELWRI and may queue the vnode for the syncer,
// and brelvp undoes the tie; all three run under bufcache_lock and the lock that b_objlock names.
// vn_output_start and vwakeup count the writes in flight that vflushbuf waits for, while vinvalbuf
// and vtruncbuf discard pages and buffers. The rest creates, finds and revokes device vnodes,
// converts type codes and prints vnodes, buffers and mounts.
kmutex_t *
vn_bufobjlock(struct vnode *vp)
{
	return vp->v_interlock;
}

// Counts one write about to start; each call must be matched by one vwakeup when that write ends,
// or vflushbuf waits forever. It takes the interlock itself, so the caller must not hold it.
void
vn_output_start(struct vnode *vp)
{
	mutex_enter(vp->v_interlock);
	vp->v_numoutput++;
	mutex_exit(vp->v_interlock);
}

// The completion side of vn_output_start, called with the buffer's b_objlock held. A buffer
// without a vnode was never counted and is ignored. A count below zero means an unmatched
// completion and panics; reaching zero wakes every waiter on v_cv.
void
vwakeup(struct buf *bp)
{
	struct vnode *vp = bp->b_vp;
	if (vp == nullptr)
		return;
	KASSERT(mutex_owned(bp->b_objlock));
	if (--vp->v_numoutput < 0)
		vnpanic(vp, "%s: neg numoutput, vp %p", __func__, vp);
	if (vp->v_numoutput == 0)
		cv_broadcast(&vp->v_cv);
}

namespace {

// A vnode whose last dirty buffer left, and that has no pages, needs no
// syncing.
void
vn_maybe_off_worklist(struct vnode *vp)
{
	// All three conditions matter: a remaining dirty buffer or any resident page keeps the vnode
	// queued, as the syncer may still have work on it.
	if ((vp->v_iflag & VI_ONWORKLST) && LIST_EMPTY(&vp->v_dirtyblkhd) &&
	    vp->v_uobj.uo_npages == 0) {
		vp->v_iflag &= ~VI_WRMAPDIRTY;
		vn_syncer_remove_from_worklist(vp);
	}
}

// NOLIST in le_next marks a buffer that is on neither vnode list. brelvp and reassignbuf test for
// it before calling here, because removing an unlinked buffer would corrupt a list.
inline void
bufremvn(struct buf *bp)
{
	KASSERT(bp->b_vnbufs.le_next != NOLIST);
	LIST_REMOVE(bp, b_vnbufs);
	bp->b_vnbufs.le_next = NOLIST;
}

} // namespace

void
bgetvp(struct vnode *vp, struct buf *bp)
{
	KASSERT(bp->b_vp == nullptr);
	KASSERT(bp->b_objlock == &buffer_lock);
	KASSERT(mutex_owned(vp->v_interlock));
	KASSERT(mutex_owned(&bufcache_lock));

	// The hold keeps the vnode's memory in place while b_vp points at it; brelvp drops it.
	vholdl(vp);
	bp->b_vp = vp;
	if (vp->v_type == VBLK || vp->v_type == VCHR)
		bp->b_dev = vp->v_specnode != nullptr ? v_rdev(vp) : NODEV;
	else
		bp->b_dev = NODEV;
	LIST_INSERT_HEAD(&vp->v_cleanblkhd, bp, b_vnbufs);
	// From here on the vnode's interlock guards the buffer instead of buffer_lock. The switch is
	// made while the interlock is held, so nobody can take the new lock before the fields above
	// are set.
	bp->b_objlock = vp->v_interlock;
}

void
brelvp(struct buf *bp)
{
	struct vnode *vp = bp->b_vp;
	KASSERT(vp != nullptr);
	KASSERT(bp->b_objlock == vp->v_interlock);
	KASSERT(mutex_owned(vp->v_interlock));
	KASSERT(mutex_owned(&bufcache_lock));

	if (bp->b_vnbufs.le_next != NOLIST)
		bufremvn(bp);
	// This must follow the unlinking above, or the departing buffer would itself keep the dirty
	// list from looking empty.
	vn_maybe_off_worklist(vp);
	bp->b_objlock = &buffer_lock;
	bp->b_vp = nullptr;
	// The hold goes last, after the final use of vp, since the vnode may be freed once nothing
	// holds it.
	holdrelel(vp);
}

// Files the buffer anew by its current BO_DELWRI flag, so callers change the flag first and then
// call this. A vnode can join or leave the syncer's worklist as a result.
void
reassignbuf(struct buf *bp, struct vnode *vp)
{
	KASSERT(mutex_owned(bp->b_objlock));
	KASSERT(mutex_owned(&bufcache_lock));

	if (bp->b_vnbufs.le_next != NOLIST)
		bufremvn(bp);

	if (!(bp->b_oflags & BO_DELWRI)) {
		LIST_INSERT_HEAD(&vp->v_cleanblkhd, bp, b_vnbufs);
		vn_maybe_off_worklist(vp);
		return;
	}
	LIST_INSERT_HEAD(&vp->v_dirtyblkhd, bp, b_vnbufs);
	// A vnode already queued keeps its slot, so a steady stream of new dirty buffers cannot keep
	// postponing its sync.
	if (vp->v_iflag & VI_ONWORKLST)
		return;
	// On an asynchronous mount the buffer still goes on the dirty list, but it does not queue the
	// vnode.
	if (vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_ASYNC))
		return;
	int delayx;
	switch (vp->v_type) {
	case VDIR:
		delayx = (int)dirdelay;
		break;
	case VBLK:
		// A block device with a file system mounted on it holds that file system's metadata and
		// gets metadelay; any other block device falls through to filedelay.
		if (vp->v_specnode != nullptr && v_specmountpoint(vp) != nullptr) {
			delayx = (int)metadelay;
			break;
		}
		[[fallthrough]];
	default:
		delayx = (int)filedelay;
		break;
	}
	vn_syncer_add_to_worklist(vp, delayx);
}

namespace {

// Invalidates the vnode's buffers from block lbn on (all with lbn 0);
// the first error other than "changed while sleeping".
int
vinval_from(struct vnode *vp, daddr_t lbn, bool save, bool catchp, int slptimeo)
{
	struct buf *bp, *nbp;
	int error;

	mutex_enter(&bufcache_lock);
 // Both scans start over from here whenever bufcache_lock was let go, since the saved nbp may by
 // then have left the list or been freed.
 restart:
	for (bp = LIST_FIRST(&vp->v_dirtyblkhd); bp != nullptr; bp = nbp) {
		// The next buffer is read before brelsel, which with BC_INVAL can take bp off this list.
		nbp = LIST_NEXT(bp, b_vnbufs);
		if (bp->b_lblkno < lbn)
			continue;
		error = bbusy(bp, catchp, slptimeo, nullptr);
		if (error != 0) {
			if (error == EPASSTHROUGH)
				goto restart;
			mutex_exit(&bufcache_lock);
			return error;
		}
		brelsel(bp, BC_INVAL | BC_VFLUSH);
	}
	for (bp = LIST_FIRST(&vp->v_cleanblkhd); bp != nullptr; bp = nbp) {
		nbp = LIST_NEXT(bp, b_vnbufs);
		if (bp->b_lblkno < lbn)
			continue;
		error = bbusy(bp, catchp, slptimeo, nullptr);
		if (error != 0) {
			if (error == EPASSTHROUGH)
				goto restart;
			mutex_exit(&bufcache_lock);
			return error;
		}
		// A delayed write that turned up on the clean list is written
		// when its contents are to be saved.
		if (save && (bp->b_oflags & BO_DELWRI)) {
			// The write can sleep, so the lock is dropped around it; bbusy has already claimed the
			// buffer, which keeps others off it meanwhile.
			mutex_exit(&bufcache_lock);
			bp->b_cflags |= BC_VFLUSH;
			(void)VOP_BWRITE(bp->b_vp, bp);
			mutex_enter(&bufcache_lock);
			goto restart;
		}
		brelsel(bp, BC_INVAL | BC_VFLUSH);
	}
	mutex_exit(&bufcache_lock);
	return 0;
}

} // namespace

// Pages go first, then buffers. With V_SAVE dirty pages are written (PGO_CLEANIT) before they are
// freed, and the fsync follows because writing pages can itself dirty buffers; without V_SAVE the
// contents are simply dropped. An error stops the sequence, leaving the later steps undone.
int
vinvalbuf(struct vnode *vp, int flags, struct kauth_cred *cred, struct lwp *l, bool catchp,
    int slptimeo)
{
	int error;
	const int pflags = (flags & V_SAVE) ?
	    PGO_CLEANIT | PGO_SYNCIO | PGO_FREE | PGO_ALLPAGES | PGO_RECLAIM :
	    PGO_SYNCIO | PGO_FREE | PGO_ALLPAGES;
	// VOP_PUTPAGES is entered with the interlock held and releases it, which is why no path below
	// unlocks it.
	mutex_enter(vp->v_interlock);
	error = VOP_PUTPAGES(vp, 0, 0, pflags);
	if (error != 0)
		return error;
	if (flags & V_SAVE) {
		error = VOP_FSYNC(vp, cred, FSYNC_WAIT | FSYNC_RECLAIM, 0, 0);
		if (error != 0)
			return error;
	}
	// Every buffer goes, the indirect blocks (negative logical blocks)
	// too: none may outlive a vnode being reclaimed.
	return vinval_from(vp, INT64_MIN, (flags & V_SAVE) != 0, catchp, slptimeo);
}

int
vtruncbuf(struct vnode *vp, daddr_t lbn, bool catchp, int slptimeo)
{
	const int bshift = vp->v_mount != nullptr ? vp->v_mount->mnt_fs_bshift : DEV_BSHIFT;
	// Rounding up spares the page that straddles the cut. With 512-byte blocks and 4096-byte
	// pages, lbn 3 is byte 1536 and off becomes 4096, so page 0 stays; with 8192-byte blocks lbn 3
	// is byte 24576, already a page boundary.
	const off_t off = round_page((off_t)lbn << bshift);
	mutex_enter(vp->v_interlock);
	int error = VOP_PUTPAGES(vp, off, 0, PGO_FREE | PGO_SYNCIO);
	if (error != 0)
		return error;
	// Buffers numbered below lbn stay, so with lbn 0 or more the indirect blocks, which have
	// negative numbers, are left to the file system.
	return vinval_from(vp, lbn, false, catchp, slptimeo);
}

// Starts writing the vnode's dirty pages and buffers, and with FSYNC_WAIT also waits until the
// dirty list is empty. Errors from the page write are ignored; only a failed bwrite below is
// returned.
int
vflushbuf(struct vnode *vp, int flags)
{
	const bool sync = (flags & FSYNC_WAIT) != 0;
	int pflags = PGO_ALLPAGES | PGO_CLEANIT;
	if (sync)
		pflags |= PGO_SYNCIO;
	if (flags & FSYNC_LAZY)
		pflags |= PGO_LAZY;
	mutex_enter(vp->v_interlock);
	(void)VOP_PUTPAGES(vp, 0, 0, pflags);

 // Each pass takes the first dirty buffer that is not busy and then rescans from the head, because
 // the list can change while the lock is dropped for the write.
 loop:
	mutex_enter(&bufcache_lock);
	struct buf *bp;
	LIST_FOREACH(bp, &vp->v_dirtyblkhd, b_vnbufs) {
		if (!(bp->b_cflags & BC_BUSY))
			break;
	}
	if (bp != nullptr) {
		if (!(bp->b_oflags & BO_DELWRI))
			panic("vflushbuf: not dirty, bp %p", bp);
		// Marking the buffer busy before the lock is dropped claims it, so no other thread can
		// write or release it in between.
		bp->b_cflags |= BC_BUSY | BC_VFLUSH;
		mutex_exit(&bufcache_lock);
		// A device's buffers of other vnodes are only started.
		if (bp->b_vp == vp || !sync)
			bawrite(bp);
		else {
			// vwakeup counts down on the buffer's own b_vp, so the wait on vp's v_numoutput below
			// would not cover this write; it has to finish here.
			int error = bwrite(bp);
			if (error)
				return error;
		}
		goto loop;
	}
	mutex_exit(&bufcache_lock);

	if (!sync)
		return 0;
	mutex_enter(vp->v_interlock);
	while (vp->v_numoutput != 0)
		cv_wait(&vp->v_cv, vp->v_interlock);
	// Buffers skipped as busy, or dirtied during the wait, may still be here; a synchronous flush
	// then goes round again.
	bool dirty = !LIST_EMPTY(&vp->v_dirtyblkhd);
	mutex_exit(vp->v_interlock);
	if (dirty) {
		vprint("vflushbuf: dirty", vp);
		goto loop;
	}
	return 0;
}

int
getdevvp(dev_t dev, struct vnode **vpp, enum vtype type)
{
	struct vnode *vp;

	// NODEV is no error: the result is 0 with a null *vpp, so callers must check the pointer or
	// rule out NODEV beforehand.
	if (dev == NODEV) {
		*vpp = nullptr;
		return 0;
	}
	int error = getnewvnode(VT_NON, nullptr, spec_vnodeop_p, nullptr, &vp);
	if (error) {
		*vpp = nullptr;
		return error;
	}
	vp->v_vflag |= VV_MPSAFE;
	vp->v_type = type;
	vp->v_size = vp->v_writesize = 0;
	spec_node_init(vp, dev);
	*vpp = vp;
	return 0;
}

int
bdevvp(dev_t dev, struct vnode **vpp)
{
	return getdevvp(dev, vpp, VBLK);
}

int
cdevvp(dev_t dev, struct vnode **vpp)
{
	return getdevvp(dev, vpp, VCHR);
}

// Every vnode of the device shares one record, but an alias made before
// the record was shared still counts.
int
vfs_mountedon(struct vnode *vp)
{
	if (vp->v_type != VBLK)
		return ENOTBLK;
	if (v_specmountpoint(vp) != nullptr)
		return EBUSY;
	const dev_t dev = v_rdev(vp);
	int error = 0;
	mutex_enter(&device_lock);
	// Different devices can share a hash chain, so both type and device number are compared.
	for (struct vnode *vq = specfs_hash[SPECHASH(dev)]; vq != nullptr;
	    vq = vspecnode(vq)->sn_next) {
		if (vq->v_type == VBLK && v_rdev(vq) == dev && v_specmountpoint(vq) != nullptr) {
			error = EBUSY;
			break;
		}
	}
	mutex_exit(&device_lock);
	return error;
}

// On success *vpp carries a reference that the caller must vrele. False means no match or that
// vget failed, and *vpp is then untouched.
bool
vfinddev(dev_t dev, enum vtype type, struct vnode **vpp)
{
	struct vnode *vp;

	mutex_enter(&device_lock);
	for (vp = specfs_hash[SPECHASH(dev)]; vp != nullptr; vp = vspecnode(vp)->sn_next) {
		if (type == vp->v_type && dev == v_rdev(vp))
			break;
	}
	if (vp == nullptr) {
		mutex_exit(&device_lock);
		return false;
	}
	// The interlock is taken before device_lock is let go, so the vnode cannot disappear between
	// the lookup and vget, which takes over the interlock.
	mutex_enter(vp->v_interlock);
	mutex_exit(&device_lock);
	if (vget(vp, 0) != 0)
		return false;
	*vpp = vp;
	return true;
}

// Revokes every vnode found for minors minl to minh, both ends included. The lookup is repeated
// for each number until it finds nothing, since one device can have several vnodes.
void
vdevgone(int maj, int minl, int minh, enum vtype type)
{
	for (int mn = minl; mn <= minh; mn++) {
		const dev_t dev = makedev(maj, mn);
		struct vnode *vp;
		while (vfinddev(dev, type, &vp)) {
			VOP_REVOKE(vp, 1);	// every alias
			vrele(vp);
		}
	}
}

void
vprint(const char *label, struct vnode *vp)
{
	if (label != nullptr)
		printf("%s: ", label);
	printf("vnode @ %p, flags (%#x)\n\ttag %s(%d), type %s(%d), usecount %d, writecount %d, "
	    "holdcount %d\n\tfreelisthd %p, mount %p, data %p lock %p\n",
	    vp, vp->v_iflag | vp->v_vflag | vp->v_uflag, vnode_tag_name(vp->v_tag), (int)vp->v_tag,
	    (u_int)vp->v_type < 9 ? vnode_types[vp->v_type] : "UNKNOWN", (int)vp->v_type,
	    (int)(vp->v_usecount & VC_MASK), vp->v_writecount, vp->v_holdcnt, vp->v_freelisthd,
	    vp->v_mount, vp->v_data, &vp->v_lock);
	// The file system's own print routine runs only when there is private data for it to describe.
	if (vp->v_data != nullptr) {
		printf("\t");
		VOP_PRINT(vp);
	}
}

void
vfs_buf_print(struct buf *bp, bool full, void (*pr)(const char *, ...))
{
	char bf[1024];
	(*pr)("  vp %p lblkno 0x%llx blkno 0x%llx rawblkno 0x%llx dev 0x%x\n", bp->b_vp,
	    (unsigned long long)bp->b_lblkno, (unsigned long long)bp->b_blkno,
	    (unsigned long long)bp->b_rawblkno, (u_int)bp->b_dev);
	// The three flag words are merged and decoded with one name table, which works only while
	// their bits do not overlap.
	snprintb(bf, sizeof(bf), buf_flagbits, (uint64_t)(bp->b_flags | bp->b_oflags | bp->b_cflags));
	(*pr)("  error %d flags 0x%s\n", bp->b_error, bf);
	(*pr)("  bufsize 0x%lx bcount 0x%lx resid 0x%lx\n", (long)bp->b_bufsize, (long)bp->b_bcount,
	    (long)bp->b_resid);
	(*pr)("  data %p saveaddr %p\n", bp->b_data, bp->b_saveaddr);
	(*pr)("  iodone %p objlock %p\n", (void *)bp->b_iodone, bp->b_objlock);
}

// Indexed by the top four bits of a file mode: a directory's 0040000 shifted right by 12 is 4,
// which gives VDIR. Patterns without a type give VNON.
const enum vtype iftovt_tab[16] = {
	VNON, VFIFO, VCHR, VNON, VDIR, VNON, VBLK, VNON,
	VREG, VNON, VLNK, VNON, VSOCK, VNON, VNON, VBAD,
};
// The reverse table, indexed by vnode type: VDIR is 2 and gives 0040000.
const int vttoif_tab[9] = {
	0, 0100000, 0040000, 0060000, 0020000, 0120000, 0140000, 0010000, 0170000,
};
static const uint8_t vttodt_tab[9] = {0, 8, 4, 6, 2, 10, 12, 1, 0};

uint8_t
vtype2dt(enum vtype vt)
{
	// The unsigned cast turns a negative type into a large number, so one comparison catches both
	// ends of the range; such types give 0.
	return (u_int)vt < __arraycount(vttodt_tab) ? vttodt_tab[vt] : 0;
}

// Copies the identifying fields, flags, owner and names but not the block and file counts, which
// the caller has to supply. A record copied onto itself returns early, as memcpy must not be given
// overlapping areas.
void
copy_statvfs_info(struct statvfs *sbp, const struct mount *mp)
{
	const struct statvfs *mbp = &mp->mnt_stat;
	if (sbp == mbp)
		return;
	sbp->f_flag = mbp->f_flag;
	sbp->f_fsidx = mbp->f_fsidx;
	sbp->f_fsid = mbp->f_fsid;
	sbp->f_namemax = mbp->f_namemax;
	sbp->f_owner = mbp->f_owner;
	memcpy(sbp->f_fstypename, mbp->f_fstypename, sizeof(sbp->f_fstypename));
	memcpy(sbp->f_mntonname, mbp->f_mntonname, sizeof(sbp->f_mntonname));
	memcpy(sbp->f_mntfromname, mbp->f_mntfromname, sizeof(sbp->f_mntfromname));
}

// An snprintb format: the first byte, octal 20, selects base 16, and each later octal byte is a
// bit number counted from 1, followed by its name. \11TEXT is thus bit 9, mask 0x100.
const char vnode_flagbits[] =
    "\20\1ROOT\2SYSTEM\3ISTTY\4MAPPED\5MPSAFE\6LOCKSWORK\11TEXT\12EXECMAP\13WRMAP"
    "\14WRMAPDIRTY\15XLOCK\17ONWORKLST\20MARKER\22LAYER\24CLEAN\25INACTPEND"
    "\26INACTREDO\30INACTNOW\31DIROP";

// mnt_flag's print names; the two unused bits print as MNT_UNUSED.
static const char mount_flagbits[] =
    "\20\1MNT_RDONLY\2MNT_SYNCHRONOUS\3MNT_NOEXEC\4MNT_NOSUID\5MNT_NODEV\6MNT_UNION"
    "\7MNT_ASYNC\10MNT_EXRDONLY\11MNT_EXPORTED\12MNT_DEFEXPORTED\13MNT_EXPORTANON"
    "\14MNT_EXKERB\15MNT_LOCAL\16MNT_QUOTA\17MNT_ROOTFS\20MNT_NOCOREDUMP"
    "\21MNT_UPDATE\22MNT_RELATIME\23MNT_RELOAD\24MNT_FORCE\25MNT_IGNORE\26MNT_UNUSED"
    "\27MNT_GETARGS\30MNT_UNUSED\31MNT_EXTATTR\32MNT_LOG\33MNT_NOATIME"
    "\34MNT_EXNORESPORT\35MNT_EXPUBLIC\36MNT_SYMPERM\37MNT_NODEVMTIME\40MNT_SOFTDEP";

static const char *
vfs_type_name(const struct vnode *vp)
{
	return (u_int)vp->v_type < 9 ? vnode_types[vp->v_type] : "UNKNOWN";
}

void
vfs_vnode_print(struct vnode *vp, bool full, void (*pr)(const char *, ...))
{
	char bf[256];
	uvm_object_printit(&vp->v_uobj, full, pr);
	snprintb(bf, sizeof(bf), vnode_flagbits,
	    (uint64_t)(u_int)(vp->v_iflag | vp->v_vflag | vp->v_uflag));
	(*pr)("\nVNODE flags %s\n", bf);
	(*pr)("mp %p numoutput %d size 0x%llx writesize 0x%llx\n", vp->v_mount, vp->v_numoutput,
	    (unsigned long long)vp->v_size, (unsigned long long)vp->v_writesize);
	(*pr)("data %p writecount %ld holdcnt %ld\n", vp->v_data, (long)vp->v_writecount,
	    (long)vp->v_holdcnt);
	(*pr)("tag %s(%d) type %s(%d) mount %p typedata %p\n", vnode_tag_name(vp->v_tag),
	    (int)vp->v_tag, vfs_type_name(vp), (int)vp->v_type, vp->v_mount,
	    vp->v_mountedhere);
	(*pr)("v_lock %p\n", &vp->v_lock);
	// The short form ends here; the buffer lists are walked without taking bufcache_lock, so they
	// can change underneath on a running system.
	if (!full)
		return;
	struct buf *bp;
	(*pr)("clean bufs:\n");
	LIST_FOREACH(bp, &vp->v_cleanblkhd, b_vnbufs) {
		(*pr)(" bp %p\n", bp);
		vfs_buf_print(bp, full, pr);
	}
	(*pr)("dirty bufs:\n");
	LIST_FOREACH(bp, &vp->v_dirtyblkhd, b_vnbufs) {
		(*pr)(" bp %p\n", bp);
		vfs_buf_print(bp, full, pr);
	}
}

void
vfs_mount_print(struct mount *mp, bool full, void (*pr)(const char *, ...))
{
	const struct statvfs *sp = &mp->mnt_stat;
	(*pr)("vnodecovered = %p syncer = %p data = %p\n", mp->mnt_vnodecovered,
	    mp->mnt_syncer, mp->mnt_data);
	(*pr)("fs_bshift %d dev_bshift = %d\n", mp->mnt_fs_bshift, mp->mnt_dev_bshift);
	char bf[512];
	// The cast through u_int keeps the highest flag, bit 32 or 0x80000000, from being
	// sign-extended into the upper half of the 64-bit value.
	snprintb(bf, sizeof(bf), mount_flagbits, (uint64_t)(u_int)mp->mnt_flag);
	(*pr)("flag = %s\n", bf);
	(*pr)("iflag = 0x%x\n", (u_int)mp->mnt_iflag);
	(*pr)("refcnt = %u\n", mp->mnt_refcnt);
	(*pr)("statvfs cache:\n");
	(*pr)("\tbsize = %lu\n", sp->f_bsize);
	(*pr)("\tfrsize = %lu\n", sp->f_frsize);
	(*pr)("\tiosize = %lu\n", sp->f_iosize);
	(*pr)("\tblocks = %llu\n", (unsigned long long)sp->f_blocks);
	(*pr)("\tbfree = %llu\n", (unsigned long long)sp->f_bfree);
	(*pr)("\tbavail = %llu\n", (unsigned long long)sp->f_bavail);
	(*pr)("\tbresvd = %llu\n", (unsigned long long)sp->f_bresvd);
	(*pr)("\tfiles = %llu\n", (unsigned long long)sp->f_files);
	(*pr)("\tffree = %llu\n", (unsigned long long)sp->f_ffree);
	(*pr)("\tfavail = %llu\n", (unsigned long long)sp->f_favail);
	(*pr)("\tfresvd = %llu\n", (unsigned long long)sp->f_fresvd);
	(*pr)("\tf_fsidx = { 0x%x, 0x%x }\n", (u_int)sp->f_fsidx.__fsid_val[0],
	    (u_int)sp->f_fsidx.__fsid_val[1]);
	(*pr)("\tf_fsid = { 0x%lx }\n", sp->f_fsid);
	(*pr)("\tnamemax = %lu\n", (u_long)sp->f_namemax);
	(*pr)("\towner = %u\n", (u_int)sp->f_owner);
	(*pr)("\tfstypename = %s\n", sp->f_fstypename);
	(*pr)("\tmntonname = %s\n", sp->f_mntonname);
	(*pr)("\tmntfromname = %s\n", sp->f_mntfromname);
	(*pr)("locked vnodes =");
	int n = 0;
	struct vnode *vp;
	TAILQ_FOREACH(vp, &mp->mnt_vnodelist, v_mntvnodes) {
		// Markers are placeholders left in the list by code walking it, not real vnodes, so both
		// listings pass over them.
		if ((vp->v_iflag & VI_MARKER) != 0 || !rw_lock_held(&vp->v_lock))
			continue;
		// Six pointers to a line: a break comes before entries 0, 6, 12 and so on, and an empty
		// list prints none.
		if (n++ % 6 == 0)
			(*pr)("\n\t");
		(*pr)(" %p", vp);
	}
	(*pr)("\n");
	if (!full)
		return;
	(*pr)("all vnodes =");
	n = 0;
	TAILQ_FOREACH(vp, &mp->mnt_vnodelist, v_mntvnodes) {
		if ((vp->v_iflag & VI_MARKER) != 0)
			continue;
		if (n++ % 6 == 0)
			(*pr)("\n\t");
		(*pr)(" %p", vp);
	}
	(*pr)("\n");
}

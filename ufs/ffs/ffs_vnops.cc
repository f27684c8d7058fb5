// The inode operations of FFS, flushing a file to disk, the end of an
// in-core inode, and the vnode-operation vector of FFS files.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/fstrans.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/dkio.h"
#include "sys/fcntl.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/fifofs/fifo.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ufs/ufs_wapbl.h"
#include "uvm/uvm_object.h"

#include "sys/wapbl.h"
#pragma weak wapbl_flush

namespace {

// FFS keeps no marks of its own on a vnode.
void
ffs_unmark_vnode(struct vnode *)
{
}

}	// namespace

// Only the address of this pointer appears here, in ffs_vnodeop_opv_desc. The vnode layer builds
// the operation vector from that descriptor and stores it through the pointer, so vnodes can use
// it only once that is done.
int (**ffs_vnodeop_p)(void *);

// The hooks through which the shared UFS code reaches the inode and block allocation routines of
// FFS. The unmark hook is an empty function rather than a null pointer, so a caller can invoke it
// without a test.
const struct ufsops ffs_ufsops = {
	.uo_itimes = ffs_itimes,
	.uo_update = ffs_update,
	.uo_truncate = ffs_truncate,
	.uo_valloc = ffs_valloc,
	.uo_vfree = ffs_vfree,
	.uo_balloc = ffs_balloc,
	.uo_unmark_vnode = ffs_unmark_vnode,
};

// Filled by position, so the order must follow the members of struct genfsops.
const struct genfsops ffs_genfsops = {ffs_gop_size, ufs_gop_alloc, genfs_gop_write,
	ufs_gop_markupdate};

namespace {

// The pending-write count of the vnode drains.
void
wait_output(struct vnode *vp)
{
	mutex_enter(vp->v_interlock);
	// cv_wait gives up the interlock while asleep and holds it again on return, so the count is
	// read afresh each time round. It covers every write pending on the vnode, including those
	// started by others.
	while (vp->v_numoutput != 0)
		cv_wait(&vp->v_cv, vp->v_interlock);
	mutex_exit(vp->v_interlock);
}

void
sync_cache(struct vnode *vp, int arg)
{
	struct inode *ip = VTOI(vp);
	// The ioctl takes a pointer to its argument, hence the local copy. Its result is dropped, so a
	// device that refuses the request does not make the fsync fail.
	int a = arg;
	(void)VOP_IOCTL(ip->i_devvp, DIOCSYNCCACHE, &a, FWRITE, curlwp->l_cred);
}

// Starts the delayed writes of the cached indirect blocks on the path to
// logical block lbn.
void
write_indirect_path(struct vnode *vp, daddr_t lbn)
{
	struct ufs_indirstep ia[UFS_INDIR_LEVELS + 2];
	int num;
	if (ufs_getlbns(vp, lbn, ia, &num) != 0)
		return;
	mutex_enter(&bufcache_lock);
	for (int i = 0; i < num; i++) {
		// incore only looks in the cache and reads nothing. A block that is absent, busy or not
		// delayed is passed over, as there is no write for this function to start.
		struct buf *bp = incore(vp, ia[i].is_lbn);
		if (bp == nullptr || (bp->b_cflags & BC_BUSY) || !(bp->b_oflags & BO_DELWRI))
			continue;
		// Marking the buffer busy under bufcache_lock claims it, so nobody else can take it once
		// the lock is dropped. The lock must go before bawrite, which takes it itself, and is
		// retaken for the next lookup.
		bp->b_cflags |= BC_BUSY | BC_VFLUSH;
		mutex_exit(&bufcache_lock);
		bawrite(bp);
		mutex_enter(&bufcache_lock);
	}
	mutex_exit(&bufcache_lock);
}

// Starts (or, waiting, writes) the delayed data buffers of lbns lo..hi-1.
int
write_range(struct vnode *vp, daddr_t lo, daddr_t hi, bool wait)
{
// The list can change while the lock is dropped for a write, so each round scans again from its
// head. The loop ends because a buffer handed to a write is no longer marked as delayed and is not
// picked again.
loop:
	mutex_enter(&bufcache_lock);
	struct buf *bp;
	LIST_FOREACH(bp, &vp->v_dirtyblkhd, b_vnbufs) {
		// Busy buffers are skipped, not waited for. Indirect blocks carry negative logical
		// numbers, so a range starting at 0 or above never matches them; write_indirect_path deals
		// with those.
		if ((bp->b_cflags & BC_BUSY) == 0 && (bp->b_oflags & BO_DELWRI) &&
		    bp->b_lblkno >= lo && bp->b_lblkno < hi)
			break;
	}
	if (bp == nullptr) {
		mutex_exit(&bufcache_lock);
		return 0;
	}
	bp->b_cflags |= BC_BUSY | BC_VFLUSH;
	mutex_exit(&bufcache_lock);
	if (wait) {
		// Only the waiting form can report a write error, and it stops at the first one with later
		// buffers still unwritten. With bawrite the outcome is not known here.
		int error = bwrite(bp);
		if (error)
			return error;
	} else {
		bawrite(bp);
	}
	goto loop;
}

// Tells whether the inode has changes worth a transaction. The tag and null tests come first
// because the flags can be read only from a UFS inode.
bool
ffs_wapbl_dirty(struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	return vp->v_tag == VT_UFS && ip != nullptr && (ip->i_flag & 0x201f) != 0;
}

// A journaled file: its pages go to disk, its inode into a transaction,
// and the journal is flushed rather than the file's buffers.
int
ffs_wapbl_fsync(struct vnode *vp, int flags)
{
	struct mount *mp = vp->v_mount;
	if (vp->v_type == VREG) {
		// VOP_PUTPAGES is entered with the interlock held and releases it, which is why no
		// mutex_exit follows. PGO_ALLPAGES makes it cover the whole file, even when the fsync
		// asked for a range.
		mutex_enter(vp->v_interlock);
		int error = VOP_PUTPAGES(vp, 0, 0, PGO_ALLPAGES | PGO_CLEANIT |
		    ((flags & FSYNC_WAIT) ? PGO_SYNCIO : 0));
		if (error)
			return error;
	}
	// For data-only and lazy requests the work ends with the pages: no transaction is opened and
	// the journal is not flushed.
	if (flags & (FSYNC_DATAONLY | FSYNC_LAZY))
		return 0;
	if (ffs_wapbl_dirty(vp)) {
		int error = UFS_WAPBL_BEGIN(mp);
		if (error)
			return error;
		error = ffs_update(vp, nullptr, nullptr,
		    UPDATE_CLOSE | ((flags & FSYNC_WAIT) ? UPDATE_WAIT : 0));
		// The transaction is closed before the error is looked at, so a failed update does not
		// leave it open.
		UFS_WAPBL_END(mp);
		if (error)
			return error;
	}
	if (flags & FSYNC_NOLOG)
		return 0;
	// With no dirty buffers on this vnode the log flush is skipped, which spares an fsync of an
	// unchanged file the cost.
	if (!LIST_EMPTY(&vp->v_dirtyblkhd)) {
		int error = wapbl_flush(mp->mnt_wapbl, 0);
		if (error)
			return error;
	}
	if (flags & FSYNC_WAIT)
		wait_output(vp);
	return 0;
}

}	// namespace

// Flushes everything the vnode has. The journal test comes first because a journaled mount must
// not have its buffers pushed out by vflushbuf. Otherwise the buffers go first and the inode after
// them, so a failed data write returns before the inode is updated.
int
ffs_full_fsync(struct vnode *vp, int flags)
{
	struct mount *mp = vp->v_mount;
	if (mp != nullptr && mp->mnt_wapbl != nullptr)
		return ffs_wapbl_fsync(vp, flags);
	int error = vflushbuf(vp, flags & FSYNC_WAIT);
	if (error)
		return error;
	// A vnode without a UFS inode is finished once its buffers are flushed; there is nothing to
	// update.
	if (vp->v_tag != VT_UFS || VTOI(vp) == nullptr)
		return 0;
	error = ffs_update(vp, nullptr, nullptr,
	    UPDATE_CLOSE | ((flags & FSYNC_WAIT) ? UPDATE_WAIT : 0));
	if (error == 0 && (flags & FFS_FSYNC_CACHE))
		sync_cache(vp, 1);
	return error;
}

// Picks one of three routes: a full flush, the journal route, or writing just the blocks of the
// requested range. Each exit after fstrans_start must call fstrans_done, or a later suspension of
// the file system would wait forever.
int
ffs_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	struct vnode *vp = ap->a_vp;
	struct mount *mp = vp->v_mount;
	int flags = ap->a_flags, error;

	fstrans_start(mp, FSTRANS_LAZY);
	// Offsets 0 and 0 stand for the whole file. Anything but a regular file, such as a directory
	// or fifo, also gets the full flush whatever its range.
	if ((ap->a_offlo == 0 && ap->a_offhi == 0) || vp->v_type != VREG) {
		error = ffs_full_fsync(vp, flags);
		fstrans_done(mp);
		return error;
	}
	if (mp != nullptr && mp->mnt_wapbl != nullptr) {
		error = ffs_wapbl_fsync(vp, flags);
		fstrans_done(mp);
		return error;
	}
	struct inode *ip = VTOI(vp);
	int bshift = ffs_ip_fs(ip)->fs_bshift;
	daddr_t first = ap->a_offlo >> bshift;
	// Rounds the end up, making last exclusive. With a bshift of 13, offsets 10000 to 20000 give
	// first = 1 and last = 28191 >> 13 = 3, so blocks 1 and 2 are written.
	daddr_t last = (ap->a_offhi + (1 << bshift) - 1) >> bshift;
	error = write_range(vp, first, last, (flags & FSYNC_WAIT) != 0);
	if (error == 0) {
		// Blocks below UFS_NDADDR are addressed from the inode itself, so a range ending below it
		// has no indirect blocks to write.
		if (last >= UFS_NDADDR)
			write_indirect_path(vp, last);
		if (flags & FSYNC_WAIT)
			wait_output(vp);
		// The inode write is waited for only when FSYNC_WAIT is set without FSYNC_DATAONLY. A
		// data-only request still updates the inode, but does not wait for it.
		error = ffs_update(vp, nullptr, nullptr, UPDATE_CLOSE |
		    ((flags & (FSYNC_WAIT | FSYNC_DATAONLY)) == FSYNC_WAIT ? UPDATE_WAIT : 0));
		if (error == 0 && (flags & FFS_FSYNC_CACHE))
			sync_cache(vp, 0);
	}
	fstrans_done(mp);
	return error;
}

// Device nodes have two things to flush: spec_fsync handles the device's data, then the inode of
// the node is written. On a journaled mount that update needs a transaction and is skipped for
// data-only or lazy requests or an unchanged inode; without a journal it is made regardless.
int
ffs_spec_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	struct vnode *vp = ap->a_vp;
	struct mount *mp = vp->v_mount;
	fstrans_start(mp, FSTRANS_LAZY);
	int error = spec_fsync(v);
	if (error == 0 && mp != nullptr && mp->mnt_wapbl != nullptr) {
		if (!(ap->a_flags & (FSYNC_DATAONLY | FSYNC_LAZY)) && ffs_wapbl_dirty(vp)) {
			error = UFS_WAPBL_BEGIN(mp);
			if (error == 0) {
				error = ffs_update(vp, nullptr, nullptr, UPDATE_CLOSE |
				    ((ap->a_flags & FSYNC_WAIT) ? UPDATE_WAIT : 0));
				UFS_WAPBL_END(mp);
			}
		}
	} else if (error == 0)
		error = ffs_update(vp, nullptr, nullptr,
		    UPDATE_CLOSE | ((ap->a_flags & FSYNC_WAIT) ? UPDATE_WAIT : 0));
	fstrans_done(mp);
	return error;
}

int
ffs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct mount *mp = vp->v_mount;

	fstrans_start(mp, FSTRANS_LAZY);
	// The on-disk inode is released only when no link remains, a mode was recorded in i_freedmode,
	// and neither the mount nor the superblock is read-only. This runs before ufs_reclaim, while
	// the inode is still attached. A failure is ignored and reclaiming goes on.
	if (ip->i_nlink <= 0 && ip->i_freedmode != 0 && (mp->mnt_flag & MNT_RDONLY) == 0 &&
	    ffs_ip_fs(ip)->fs_ronly == 0)
		(void)ffs_vfree(vp, ip->i_number, ip->i_freedmode);
	int error = ufs_reclaim(vp);
	// On failure the genfs node and the in-core inode are not freed, as the vnode still refers to
	// them.
	if (error) {
		fstrans_done(mp);
		return error;
	}
	genfs_node_destroy(vp);
	ffs_inode_free(ip);
	mutex_enter(vp->v_interlock);
	vp->v_data = nullptr;
	mutex_exit(vp->v_interlock);
	fstrans_done(mp);
	return 0;
}

// Extended attributes are not kept on this file system.
int
ffs_openextattr(void *)
{
	// The argument is never read. The five handlers below answer the same way, and all three
	// operation tables list them.
	return EOPNOTSUPP;
}

int
ffs_closeextattr(void *)
{
	return EOPNOTSUPP;
}

int
ffs_getextattr(void *)
{
	return EOPNOTSUPP;
}

int
ffs_setextattr(void *)
{
	return EOPNOTSUPP;
}

int
ffs_listextattr(void *)
{
	return EOPNOTSUPP;
}

int
ffs_deleteextattr(void *)
{
	return EOPNOTSUPP;
}

// Finds where the allocated space of a file of the given size ends. Only a last block among the
// direct ones may be made of fragments, so there the size is rounded up to a fragment, elsewhere
// to a full block. With 8192-byte blocks and 1024-byte fragments, growing a file to 9000 gives
// 9216; the same size reached by shrinking from block 2 gives 16384.
void
ffs_gop_size(struct vnode *vp, off_t size, off_t *eobp, int)
{
	struct inode *ip = VTOI(vp);
	struct ffs_superblock *fs = ffs_ip_fs(ip);
	daddr_t olbn = (daddr_t)(ip->i_size >> fs->fs_bshift);
	daddr_t nlbn = size >> fs->fs_bshift;
	if (nlbn < UFS_NDADDR && olbn <= nlbn)
		*eobp = (size + fs->fs_qfragmask) & ~fs->fs_qfragmask;
	else
		*eobp = (size + fs->fs_qblkmask) & ~fs->fs_qblkmask;
}

int
ffs_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct inode *ip = VTOI(ap->a_vp);
	printf("tag VT_UFS, ino %llu, on dev %llu, mode 0%o, size %llu\n",
	    (unsigned long long)ip->i_number, (unsigned long long)ip->i_dev, ip->i_filemode,
	    (unsigned long long)ip->i_size);
	return 0;
}

// Regular files and directories share this table. Name and attribute operations come from the
// common UFS code, paging and locking from genfs, and data transfer, fsync and reclaim from FFS.
// The first entry serves operations not listed, and the null pair ends the table, so new entries
// must go before it.
static const struct vnodeopv_entry_desc ffs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, ufs_lookup},
	{&vop_create_desc, ufs_create},
	{&vop_whiteout_desc, ufs_whiteout},
	{&vop_mknod_desc, ufs_mknod},
	{&vop_open_desc, ufs_open},
	{&vop_close_desc, ufs_close},
	{&vop_access_desc, ufs_access},
	{&vop_getattr_desc, ufs_getattr},
	{&vop_setattr_desc, ufs_setattr},
	{&vop_read_desc, ffs_read},
	{&vop_write_desc, ffs_write},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, ffs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, ufs_remove},
	{&vop_link_desc, ufs_link},
	{&vop_rename_desc, ufs_rename},
	{&vop_mkdir_desc, ufs_mkdir},
	{&vop_rmdir_desc, ufs_rmdir},
	{&vop_symlink_desc, ufs_symlink},
	{&vop_readdir_desc, ufs_readdir},
	{&vop_readlink_desc, ufs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, ufs_inactive},
	{&vop_reclaim_desc, ffs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, ufs_bmap},
	{&vop_strategy_desc, ufs_strategy},
	{&vop_print_desc, ffs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, ufs_pathconf},
	{&vop_advlock_desc, ufs_advlock},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{&vop_openextattr_desc, ffs_openextattr},
	{&vop_closeextattr_desc, ffs_closeextattr},
	{&vop_getextattr_desc, ffs_getextattr},
	{&vop_setextattr_desc, ffs_setextattr},
	{&vop_listextattr_desc, ffs_listextattr},
	{&vop_deleteextattr_desc, ffs_deleteextattr},
	{nullptr, nullptr},
};
const struct vnodeopv_desc ffs_vnodeop_opv_desc = {&ffs_vnodeop_p, ffs_vnodeop_entries};

// Device special files and fifos living on FFS: their I/O goes to the
// device or the pipe layer, their inode is FFS's.
int (**ffs_specop_p)(void *);
int (**ffs_fifoop_p)(void *);

// Directory operations go to genfs_badop, since they should never reach a device node. Attributes,
// inactive and reclaim use the same routines as regular files because the inode is an ordinary FFS
// one.
static const struct vnodeopv_entry_desc ffs_specop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, spec_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, spec_open},
	{&vop_access_desc, ufs_access},
	{&vop_getattr_desc, ufs_getattr},
	{&vop_setattr_desc, ufs_setattr},
	{&vop_close_desc, ufsspec_close},
	{&vop_read_desc, ufsspec_read},
	{&vop_write_desc, ufsspec_write},
	{&vop_ioctl_desc, spec_ioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, spec_poll},
	{&vop_kqfilter_desc, spec_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, spec_mmap},
	{&vop_fsync_desc, ffs_spec_fsync},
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
	{&vop_inactive_desc, ufs_inactive},
	{&vop_reclaim_desc, ffs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, spec_bmap},
	{&vop_strategy_desc, spec_strategy},
	{&vop_print_desc, ffs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, spec_pathconf},
	{&vop_advlock_desc, spec_advlock},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, genfs_null_putpages},
	{&vop_openextattr_desc, ffs_openextattr},
	{&vop_closeextattr_desc, ffs_closeextattr},
	{&vop_getextattr_desc, ffs_getextattr},
	{&vop_setextattr_desc, ffs_setextattr},
	{&vop_listextattr_desc, ffs_listextattr},
	{&vop_deleteextattr_desc, ffs_deleteextattr},
	{nullptr, nullptr},
};
const struct vnodeopv_desc ffs_specop_opv_desc = {&ffs_specop_p, ffs_specop_entries};

// Directory operations such as create or remove are not listed, so they fall to vn_default_error.
// Fsync can use ffs_fsync directly: a fifo is not a regular file, so it takes the full-flush route
// there.
static const struct vnodeopv_entry_desc ffs_fifoop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, fifo_lookup},
	{&vop_open_desc, fifo_open},
	{&vop_access_desc, ufs_access},
	{&vop_getattr_desc, ufs_getattr},
	{&vop_setattr_desc, ufs_setattr},
	{&vop_close_desc, ufsfifo_close},
	{&vop_read_desc, ufsfifo_read},
	{&vop_write_desc, ufsfifo_write},
	{&vop_ioctl_desc, fifo_ioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, fifo_poll},
	{&vop_kqfilter_desc, fifo_kqfilter},
	{&vop_fsync_desc, ffs_fsync},
	{&vop_inactive_desc, ufs_inactive},
	{&vop_reclaim_desc, ffs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, fifo_bmap},
	{&vop_print_desc, ffs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, fifo_pathconf},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, genfs_null_putpages},
	{&vop_openextattr_desc, ffs_openextattr},
	{&vop_closeextattr_desc, ffs_closeextattr},
	{&vop_getextattr_desc, ffs_getextattr},
	{&vop_setextattr_desc, ffs_setextattr},
	{&vop_listextattr_desc, ffs_listextattr},
	{&vop_deleteextattr_desc, ffs_deleteextattr},
	{nullptr, nullptr},
};
const struct vnodeopv_desc ffs_fifoop_opv_desc = {&ffs_fifoop_p, ffs_fifoop_entries};

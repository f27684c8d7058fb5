// The UDF vnode operations: lookup, listing, reading and writing, link
// targets, attributes, the namespace changes (create, remove, link,
// rename, mkdir, rmdir, symlink), the strategy into the file buffers.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/event.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lockf.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_object.h"
#include "fs/udf/udf.h"
#include "uvm/uvm_vnode.h"

namespace {

// The pathconf names.
enum { _PC_LINK_MAX = 1, _PC_NAME_MAX = 4, _PC_PATH_MAX = 5, _PC_PIPE_BUF = 6,
    _PC_CHOWN_RESTRICTED = 7, _PC_NO_TRUNC = 8, _PC_SYNC_IO = 10, _PC_FILESIZEBITS = 11 };

// Works out what owner, group and mode would allow and passes that to kauth as the file system's
// opinion; kauth gives the final answer.
int
udf_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;
	struct udf_node *node = VTOI_UDF(vp);
	if (vp->v_type == VNON)
		return EINVAL;
	// Writing to a device node or a fifo does not change the volume, so on a read-only mount those
	// types go on to the normal check.
	if ((ap->a_mode & VWRITE) && (vp->v_mount->mnt_flag & MNT_RDONLY)) {
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			return EROFS;
		default:
			break;
		}
	}
	uid_t uid;
	gid_t gid;
	udf_getownership(node, &uid, &gid);
	const mode_t mode = udf_getaccessmode(node) & ALLPERMS;
	int decision = genfs_can_access(vp->v_type, mode, uid, gid, (mode_t)ap->a_mode, ap->a_cred);
	return kauth_authorize_vnode(ap->a_cred, kauth_mode_to_action((mode_t)ap->a_mode), vp,
	    nullptr, decision);
}

// Fills the attributes from whichever of the two descriptor kinds the node has, a file entry or an
// extended file entry. Most fields lie at different offsets in them, so fe selects the offset.
int
udf_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct udf_node *node = VTOI_UDF(vp);
	struct udf_mount *ump = node->ump;
	struct vattr *vap = ap->a_vap;
	// Brings pending time changes into the descriptor first, so that the times read below are
	// current.
	udf_itimes(node, nullptr, nullptr, nullptr);
	const uint8_t *d = udf_node_dscr(node);
	const bool fe = node->fe != nullptr;
	vattr_null(vap);
	uid_t uid;
	gid_t gid;
	udf_getownership(node, &uid, &gid);
	uint32_t nlink = udf_rw16(d + FE_LINK);
	// "." is not recorded on disc (udf_readdir makes it up), so one link is added for it: a
	// directory recorded with 1 link is reported with 2.
	if (vp->v_type == VDIR)
		nlink++;
	const uint64_t filesize = udf_node_inflen(node);
	const uint64_t blkssize = udf_rw64(d + (fe ? FE_LBREC : EFE_LBREC));
	struct timespec atime, mtime, attrtime, birthtime;
	udf_timestamp_to_timespec(ump, d + (fe ? FE_ATIME : EFE_ATIME), &atime);
	udf_timestamp_to_timespec(ump, d + (fe ? FE_MTIME : EFE_MTIME), &mtime);
	udf_timestamp_to_timespec(ump, d + (fe ? FE_ATTRTIME : EFE_ATTRTIME), &attrtime);
	// An extended file entry has a creation time of its own. A plain one may carry it in extended
	// attribute 5; without that, the modification time stands in.
	birthtime = mtime;
	if (!fe)
		udf_timestamp_to_timespec(ump, d + EFE_CTIME, &birthtime);
	else {
		uint32_t off, len;
		// The existence mask lies at offset 16, where bit 0 announces a creation time, and the
		// 12-byte timestamp at offset 20. It ends at byte 32, hence the minimum length.
		if (udf_extattr_search_intern(node, 5, "", &off, &len) == 0 && len >= 32) {
			const uint8_t *ea = d + FE_DATA + off;
			if (udf_rw32(ea + 16) & 1)
				udf_timestamp_to_timespec(ump, ea + 20, &birthtime);
		}
	}
	vap->va_type = vp->v_type;
	vap->va_mode = udf_getaccessmode(node) & ~S_IFMT;
	vap->va_nlink = nlink;
	vap->va_uid = uid;
	vap->va_gid = gid;
	vap->va_fsid = ump->vfs_mountp->mnt_stat.f_fsidx.__fsid_val[0];
	// Derived from where the node lies, so all hard links to one node report the same number.
	vap->va_fileid = udf_get_node_id(&node->loc);
	vap->va_size = filesize;
	vap->va_blocksize = ump->sector_size;
	vap->va_atime = atime;
	vap->va_mtime = mtime;
	vap->va_ctime = attrtime;
	vap->va_birthtime = birthtime;
	vap->va_gen = 1;
	vap->va_flags = 0;
	vap->va_rdev = NODEV;
	vap->va_bytes = blkssize * ump->sector_size;
	vap->va_filerev = 1;
	vap->va_vaflags = 0;
	if (vp->v_type == VBLK || vp->v_type == VCHR) {
		uint32_t off, len;
		// The major number is at offset 16 of the device attribute and the minor at 20, so 24
		// bytes are needed. Without them va_rdev stays NODEV and the mode is cleared, which leaves
		// no permission bits on a device that cannot be identified.
		if (udf_extattr_search_intern(node, 12, "", &off, &len) == 0 && len >= 24) {
			const uint8_t *ea = d + (fe ? FE_DATA : EFE_DATA) + off;
			vap->va_rdev = makedev(udf_rw32(ea + 16), udf_rw32(ea + 20));
		} else
			vap->va_mode = 0;
	}
	return 0;
}

namespace {

// The rest of the block holding a file's old end may keep bytes of an
// earlier cut: zeros before the file grows over them (up to 'to').
int
udf_zero_tail(struct vnode *vp, uint64_t from, uint64_t to)
{
	struct udf_node *node = VTOI_UDF(vp);
	const uint32_t lb = node->ump->lb_size;
	const uint32_t on = (uint32_t)(from % lb);
	// Nothing to clear when the old end falls on a block boundary or the file does not grow past
	// it.
	if (on == 0 || to <= from)
		return 0;
	uint64_t map;
	int error = udf_translate_file_extent(node, (uint32_t)(from / lb), 1, &map);
	// A block that reads as zeros needs no clearing, and embedded data does not lie in a block of
	// its own.
	if (error || map == UDF_MAP_ZEROS || map == UDF_MAP_EMBEDDED)
		return error;
	// Stops at the end of the block or at 'to', whichever comes first. With 2048-byte blocks and
	// from = 5000, on is 904: growing to 10000 clears 1144 bytes, growing to 5100 clears 100.
	const uint32_t n = (uint32_t)MIN(to - from, (uint64_t)(lb - on));
	void *zeros = kmem_zalloc(n, KM_SLEEP);
	// The caller holds the vnode lock, hence IO_NODELOCKED. It has also enlarged the file already,
	// so the udf_write reached from here finds its end within the file and does not resize or come
	// back to udf_zero_tail.
	error = vn_rdwr(UIO_WRITE, vp, zeros, (int)n, (off_t)from, UIO_SYSSPACE,
	    IO_NODELOCKED | IO_ALTSEMANTICS, FSCRED, nullptr, curlwp);
	kmem_free(zeros, n);
	return error;
}

} // namespace

// Changes the length of a regular file. Device nodes and fifos accept the request and ignore it,
// since they have no length here; directories are refused.
int
udf_chsize(struct vnode *vp, uint64_t newsize)
{
	if (vp->v_mount->mnt_flag & MNT_RDONLY)
		return EROFS;
	switch (vp->v_type) {
	case VDIR:
		return EISDIR;
	case VCHR:
	case VBLK:
	case VFIFO:
		return 0;
	case VREG:
		break;
	default:
		return EOPNOTSUPP;
	}
	struct udf_node *node = VTOI_UDF(vp);
	// Has to be read before the resize, because the zeroing needs to know where the old data
	// ended.
	const uint64_t old_size = udf_node_inflen(node);
	int extended = 0;
	int error = udf_resize_node(node, newsize, &extended);
	if (error == 0 && extended) {
		// The new size is announced to the memory system before udf_zero_tail, which writes
		// through the page cache inside the enlarged file.
		uvm_vnp_setsize(vp, (off_t)newsize);
		error = udf_zero_tail(vp, old_size, newsize);
	}
	if (error)
		return error;
	node->i_flags |= NODE_CHANGE | NODE_MODIFY;
	// With MNT_RELATIME the access time is moved along with a change. The same pairing recurs in
	// udf_setattr_inner and udf_write.
	if (vp->v_mount->mnt_flag & MNT_RELATIME)
		node->i_flags |= NODE_ACCESS;
	VN_KNOTE(vp, extended ? NOTE_ATTRIB | NOTE_EXTEND : NOTE_ATTRIB);
	return udf_update(vp, nullptr, nullptr, nullptr, 0);
}

// Applies the requested attributes in a fixed order: size, owner, mode, times. VNOVAL marks a
// field that was not requested. A refusal part way returns at once, and what was applied before it
// stays. New owner and mode are just flagged in i_flags; the time branch writes through udf_update
// itself.
int
udf_setattr_inner(struct vnode *vp, struct vattr *vap, kauth_cred_t cred)
{
	struct udf_node *node = VTOI_UDF(vp);
	struct mount *mp = vp->v_mount;
	const bool rdonly = mp->mnt_flag & MNT_RDONLY;
	// These describe the node and cannot be set from outside, so a request that names one is
	// refused before anything is changed.
	if (vap->va_type != VNON || vap->va_nlink != (nlink_t)VNOVAL ||
	    vap->va_fsid != (dev_t)VNOVAL || vap->va_fileid != (ino_t)VNOVAL ||
	    vap->va_blocksize != VNOVAL || vap->va_rdev != (dev_t)VNOVAL ||
	    vap->va_bytes != (uint64_t)VNOVAL || vap->va_gen != (u_long)VNOVAL)
		return EINVAL;
	if (vap->va_flags != (u_long)VNOVAL && rdonly)
		return EROFS;
	if (vap->va_size != (uint64_t)VNOVAL) {
		int error = udf_chsize(vp, vap->va_size);
		if (error)
			return error;
	}
	uid_t uid;
	gid_t gid;
	udf_getownership(node, &uid, &gid);
	if (vap->va_uid != (uid_t)VNOVAL || vap->va_gid != (gid_t)VNOVAL) {
		if (rdonly)
			return EROFS;
		// A half that was not requested keeps its present value, so the permission check and the
		// setter get a complete pair.
		uid_t nuid = vap->va_uid == (uid_t)VNOVAL ? uid : vap->va_uid;
		gid_t ngid = vap->va_gid == (gid_t)VNOVAL ? gid : vap->va_gid;
		int error = genfs_can_chown(vp, cred, uid, gid, nuid, ngid);
		if (error)
			return error;
		udf_setownership(node, nuid, ngid);
		// The mode and time checks below must judge by the new owner when one call changes several
		// attributes.
		uid = nuid;
		gid = ngid;
		node->i_flags |= NODE_CHANGE;
		if (mp->mnt_flag & MNT_RELATIME)
			node->i_flags |= NODE_ACCESS;
	}
	if (vap->va_mode != (mode_t)VNOVAL) {
		if (rdonly)
			return EROFS;
		int error = genfs_can_chmod(vp, cred, uid, gid, vap->va_mode);
		if (error)
			return error;
		udf_setaccessmode(node, vap->va_mode);
		node->i_flags |= NODE_CHANGE;
		if (mp->mnt_flag & MNT_RELATIME)
			node->i_flags |= NODE_ACCESS;
	}
	const bool birth = vap->va_birthtime.tv_sec != VNOVAL;
	if (vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL || birth) {
		if (rdonly)
			return EROFS;
		int error = genfs_can_chtimes(vp, vap->va_vaflags, uid, cred);
		if (error)
			return error;
		if (vap->va_atime.tv_sec != VNOVAL && !(mp->mnt_flag & MNT_NOATIME))
			node->i_flags |= NODE_ACCESS;
		if (vap->va_mtime.tv_sec != VNOVAL || birth) {
			node->i_flags |= NODE_CHANGE | NODE_UPDATE;
			if (mp->mnt_flag & MNT_RELATIME)
				node->i_flags |= NODE_ACCESS;
		}
		// A null pointer tells udf_update that this time was not given explicitly.
		return udf_update(vp, vap->va_atime.tv_sec != VNOVAL ? &vap->va_atime : nullptr,
		    vap->va_mtime.tv_sec != VNOVAL ? &vap->va_mtime : nullptr,
		    birth ? &vap->va_birthtime : nullptr, 0);
	}
	return 0;
}

int
udf_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	int error = udf_setattr_inner(ap->a_vp, ap->a_vap, ap->a_cred);
	VN_KNOTE(ap->a_vp, NOTE_ATTRIB);
	return error;
}

// Flushes the file's data first and then, where needed, its descriptor. The order matters because
// writing data can still change what the descriptor has to record.
int
udf_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	struct vnode *vp = ap->a_vp;
	int error = vflushbuf(vp, ap->a_flags);
	if (error)
		return error;
	struct udf_node *node = VTOI_UDF(vp);
	if (node == nullptr) {
		printf("udf_fsync() called on NULL udf_node!\n");
		return 0;
	}
	if (vp->v_tag != VT_UDF) {
		printf("udf_fsync() called on node not tagged as UDF node!\n");
		return 0;
	}
	udf_itimes(node, nullptr, nullptr, nullptr);
	// With data-only syncing, or a descriptor that has not changed, the work ends after the data.
	if ((vp->v_mount->mnt_flag & MNT_RDONLY) || (ap->a_flags & FSYNC_DATAONLY) ||
	    !(node->i_flags & (NODE_MODIFIED | NODE_ACCESSED)))
		return 0;
	const bool wait = ap->a_flags & FSYNC_WAIT;
	// A caller that does not wait may find data or an earlier descriptor still on the way. The
	// call then returns 0 and leaves the node marked modified, for a later sync to write. A
	// waiting caller goes straight to udf_writeout_node.
	if (!wait) {
		mutex_enter(vp->v_interlock);
		const bool busy = vp->v_numoutput > 0;
		mutex_exit(vp->v_interlock);
		// Written now, the descriptor would be stale once those land.
		if (busy || node->outstanding_bufs > 0 || node->outstanding_nodedscr > 0)
			return 0;
	}
	return udf_writeout_node(node, wait);
}

// Regular files with a usable page cache are read through it; other nodes, such as directories and
// links, go block by block through the buffer cache. Both loops are cut at the file size, so a
// read at or past the end returns 0 with nothing moved.
int
udf_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct udf_node *node = VTOI_UDF(vp);
	struct udf_mount *ump = node->ump;
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uio->uio_resid == 0)
		return 0;
	// IO_ALTSEMANTICS is how the kernel reads the raw contents of a node, a directory's included;
	// ordinary callers are held to files and links.
	if (!(ap->a_ioflag & IO_ALTSEMANTICS)) {
		if (vp->v_type == VDIR)
			return EISDIR;
		if (vp->v_type != VREG && vp->v_type != VLNK)
			return EINVAL;
	}
	const uint64_t file_size = udf_node_inflen(node);
	int error = 0;
	if (vp->v_type == VREG && UVM_OBJ_IS_VNODE(&vp->v_uobj)) {
		const int flags = UBC_READ | UBC_PARTIALOK | ((vp->v_iflag & VI_TEXT) ? UBC_UNMAP : 0);
		while (uio->uio_resid > 0 && (uint64_t)uio->uio_offset < file_size) {
			const off_t len = MIN((off_t)(file_size - (uint64_t)uio->uio_offset),
			    (off_t)uio->uio_resid);
			if (len <= 0)
				break;
			error = ubc_uiomove(&vp->v_uobj, uio, (vsize_t)len, ap->a_ioflag & IO_ADV_MASK,
			    flags);
			if (error)
				break;
		}
		return error;
	}
	const uint32_t lb = ump->lb_size;
	while (error == 0 && uio->uio_resid > 0 && (uint64_t)uio->uio_offset < file_size) {
		const daddr_t lbn = (daddr_t)((uint64_t)uio->uio_offset / lb);
		const uint32_t on = (uint32_t)((uint64_t)uio->uio_offset % lb);
		// One round stays within one block. With 2048-byte blocks, offset 5000 is block 2 at byte
		// 904, so at most 1144 bytes are taken before the next block.
		uint64_t n = MIN((uint64_t)(lb - on), (uint64_t)uio->uio_resid);
		n = MIN(n, file_size - (uint64_t)uio->uio_offset);
		struct buf *bp;
		error = bread(vp, lbn, (int)lb, nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			break;
		}
		error = uiomove((char *)bp->b_data + on, (size_t)n, uio);
		brelse(bp, 0);
	}
	return error;
}

// Write-behind works in windows of 2^16 bytes, 64 KiB.
constexpr off_t UDF_WRITEBEHIND_SHIFT = 16;

// Enlarges the file first, then copies the data, through the page cache for regular files and by
// blocks otherwise. If the copy fails, the old size and the caller's uio are put back, so no
// partial count is returned.
int
udf_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	const int ioflag = ap->a_ioflag;
	struct udf_node *node = VTOI_UDF(vp);
	struct udf_mount *ump = node->ump;
	if (vp->v_mount->mnt_flag & MNT_RDONLY)
		return EROFS;
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uio->uio_resid == 0)
		return 0;
	if (!(ioflag & IO_ALTSEMANTICS)) {
		if (vp->v_type == VDIR)
			return EISDIR;
		if (vp->v_type != VREG && vp->v_type != VLNK)
			return EINVAL;
	}
	// Kept for three later uses: deciding whether the file grows, choosing the NOTE_EXTEND event,
	// and restoring the size after a failure.
	const uint64_t old_size = udf_node_inflen(node);
	if (ioflag & IO_APPEND)
		uio->uio_offset = (off_t)old_size;
	const off_t ooffset = uio->uio_offset;
	const off_t oresid = (off_t)uio->uio_resid;
	const uint64_t end = (uint64_t)uio->uio_offset + (uint64_t)uio->uio_resid;
	int error = 0;
	if (end > old_size) {
		int extended = 0;
		error = udf_resize_node(node, end, &extended);
		// Needed when the write starts beyond the old end: the bytes in between were not supplied
		// by the caller and must read as zeros. A write starting at or before the old end covers
		// them itself.
		if (error == 0 && (uint64_t)ooffset > old_size)
			error = udf_zero_tail(vp, old_size, (uint64_t)ooffset);
		if (error)
			return error;
	}
	const uint64_t new_size = udf_node_inflen(node);
	// Lets pages up to the new end be written while the visible size stays as it is;
	// uvm_vnp_setsize publishes the new size after the loop.
	uvm_vnp_setwritesize(vp, (off_t)new_size);
	const bool async = (vp->v_mount->mnt_flag & MNT_ASYNC) != 0;
	const bool paged = vp->v_type == VREG && UVM_OBJ_IS_VNODE(&vp->v_uobj);
	const uint32_t lb = ump->lb_size;
	while (error == 0 && uio->uio_resid > 0) {
		const off_t oldoff = uio->uio_offset;
		off_t len = MIN((off_t)new_size - oldoff, (off_t)uio->uio_resid);
		if (len <= 0)
			break;
		if (paged) {
			// Space is claimed before the bytes enter the page cache, so a full volume is reported
			// to the writer here and not later, when the pages go out.
			error = udf_gop_alloc(vp, oldoff, len, 0, ap->a_cred);
			if (error)
				break;
			error = ubc_uiomove(&vp->v_uobj, uio, (vsize_t)len, ioflag & IO_ADV_MASK,
			    UBC_WRITE | ((vp->v_iflag & VI_TEXT) ? UBC_UNMAP : 0));
			if (error)
				break;
			// Once a write leaves a 64 KiB window, the windows it has passed are sent out lazily.
			// Writing 10000 bytes at 60000 ends at 70000: window 0 becomes window 1, and the range
			// 0 to 65536 is put out. MNT_ASYNC mounts skip this.
			if (!async && (oldoff >> UDF_WRITEBEHIND_SHIFT) !=
			    (uio->uio_offset >> UDF_WRITEBEHIND_SHIFT)) {
				// VOP_PUTPAGES is entered with the interlock held and releases it itself, so there
				// is no mutex_exit here.
				mutex_enter(vp->v_interlock);
				error = VOP_PUTPAGES(vp,
				    (oldoff >> UDF_WRITEBEHIND_SHIFT) << UDF_WRITEBEHIND_SHIFT,
				    (uio->uio_offset >> UDF_WRITEBEHIND_SHIFT) << UDF_WRITEBEHIND_SHIFT,
				    PGO_CLEANIT | PGO_LAZY);
			}
			continue;
		}
		// Without a page cache: one logical block at a time, written at once.
		const daddr_t lbn = (daddr_t)((uint64_t)oldoff / lb);
		const uint32_t on = (uint32_t)((uint64_t)oldoff % lb);
		len = MIN(len, (off_t)(lb - on));
		// A block not recorded before reads as zeros around the bytes
		// written, not as what its last owner left.
		uint64_t was = 0;
		// The old mapping has to be asked for before udf_gop_alloc changes it. A write covering
		// the whole block leaves no old bytes visible and does not need it.
		if (on != 0 || len < (off_t)lb) {
			error = udf_translate_file_extent(node, (uint32_t)lbn, 1, &was);
			if (error)
				break;
		}
		error = udf_gop_alloc(vp, oldoff, len, 0, ap->a_cred);
		if (error)
			break;
		struct buf *bp;
		error = bread(vp, lbn, (int)lb, nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			break;
		}
		if (was == UDF_MAP_ZEROS)
			memset(bp->b_data, 0, lb);
		error = uiomove((char *)bp->b_data + on, (size_t)len, uio);
		if (error) {
			brelse(bp, 0);
			break;
		}
		// bwrite releases the buffer, unlike the error paths above, which have to call brelse.
		error = bwrite(bp);
	}
	uvm_vnp_setsize(vp, (off_t)new_size);
	node->i_flags |= NODE_CHANGE | NODE_UPDATE;
	if (vp->v_mount->mnt_flag & MNT_RELATIME)
		node->i_flags |= NODE_ACCESS;
	if ((off_t)uio->uio_resid != oresid)
		VN_KNOTE(vp, NOTE_WRITE | (new_size > old_size ? (long)NOTE_EXTEND : 0L));
	if (error) {
		// A failed write leaves the file at its old size.
		int extended;
		(void)udf_resize_node(node, old_size, &extended);
		// uiomove has already moved these on. Resetting them tells the caller that nothing was
		// transferred.
		uio->uio_offset = ooffset;
		uio->uio_resid = (size_t)oresid;
	} else if ((off_t)uio->uio_resid != oresid && (ioflag & IO_SYNC)) {
		// IO_SYNC: first the pages touched, widened to whole pages (with 4096-byte pages, bytes
		// 5000 to 9000 become 4096 to 12288), then the descriptor, waiting for it.
		if (paged) {
			mutex_enter(vp->v_interlock);
			error = VOP_PUTPAGES(vp, trunc_page(ooffset), round_page(uio->uio_offset),
			    PGO_CLEANIT | PGO_SYNCIO);
		}
		if (error == 0)
			error = udf_update(vp, nullptr, nullptr, nullptr, UPDATE_WAIT);
	}
	return error;
}

// Lists the directory, with uio_offset as the resume point: 0 means that "." is still to come, 1
// the start of the directory stream, and larger values are offsets in that stream. The "." entry
// is made up here; the others come from the stream.
int
udf_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct udf_node *node = VTOI_UDF(vp);
	struct udf_mount *ump = node->ump;
	if (vp->v_type != VDIR)
		return ENOTDIR;
	// Cookies are not supplied; the caller gets a count of 0 and a null pointer.
	if (ap->a_ncookies != nullptr) {
		*ap->a_ncookies = 0;
		*ap->a_cookies = nullptr;
	}
	const uint64_t file_size = udf_node_inflen(node);
	struct dirent *dirent = (struct dirent *)kmem_zalloc(sizeof(*dirent), KM_SLEEP);
	int error = 0;
	if (uio->uio_offset == 0) {
		strlcpy(dirent->d_name, ".", sizeof(dirent->d_name));
		dirent->d_namlen = 1;
		dirent->d_fileno = udf_get_node_id(&node->loc);
		dirent->d_type = DT_DIR;
		// Rounds the record to a multiple of 8 that holds the header, the name and its terminator.
		// For "." this is 22 & ~7 = 16.
		dirent->d_reclen = (uint16_t)((dirent->d_namlen + 21) & ~7);
		if (uio->uio_resid >= dirent->d_reclen) {
			error = uiomove(dirent, dirent->d_reclen, uio);
			// uiomove has advanced the offset by the record length, 16, which would be taken for a
			// stream position. It is replaced by 1, the mark for "after the dot entry".
			uio->uio_offset = 1;
		} else {
			// Part of "." for a buffer too small; the listing has not
			// moved on.
			error = uiomove(dirent, (size_t)uio->uio_resid, uio);
			uio->uio_offset = 0;
		}
		if (error || uio->uio_offset != 1) {
			kmem_free(dirent, sizeof(*dirent));
			return error;
		}
	}
	uint8_t *fid = (uint8_t *)kmem_alloc(ump->lb_size, KM_SLEEP);
	uint64_t diroffset = uio->uio_offset == 1 ? 0 : (uint64_t)uio->uio_offset;
	// Trails diroffset by one entry. udf_read_fid_stream moves diroffset past an entry before it
	// is known to fit, and transoffset follows once the entry has been delivered or skipped. An
	// entry that did not fit is therefore read again by the next call.
	uint64_t transoffset = diroffset;
	while (diroffset < file_size) {
		error = udf_read_fid_stream(vp, &diroffset, fid, dirent);
		if (error)
			break;
		if (uio->uio_resid < dirent->d_reclen)
			break;
		// Entries with either flag set are left out of the listing, but the position still moves
		// past them.
		if (!(fid[FID_CHAR] & (UDF_FILE_CHAR_VIS | UDF_FILE_CHAR_DEL))) {
			error = uiomove(dirent, dirent->d_reclen, uio);
			if (error)
				break;
		}
		transoffset = diroffset;
	}
	// Stream offset 0 is listing offset 1 (0 is ".").
	uio->uio_offset = transoffset == 0 ? 1 : (off_t)transoffset;
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = transoffset >= file_size;
	kmem_free(fid, ump->lb_size);
	kmem_free(dirent, sizeof(*dirent));
	return error;
}

// Resolves one name in a locked directory: permission, name cache, ".", then a search of the
// directory itself. A node that is found comes back referenced and locked in *vpp, while dvp stays
// locked.
int
udf_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct vnode **vpp = ap->a_vpp;
	struct componentname *cnp = ap->a_cnp;
	struct udf_node *dir_node = VTOI_UDF(dvp);
	struct udf_mount *ump = dir_node->ump;
	const int flags = cnp->cn_flags, nameiop = cnp->cn_nameiop;
	*vpp = nullptr;
	if (dvp->v_type != VDIR)
		return ENOTDIR;
	int error = VOP_ACCESS(dvp, VEXEC, cnp->cn_cred);
	if (error)
		return error;
	const bool islastcn = flags & ISLASTCN;
	// Deleting or renaming the last component cannot succeed on a read-only mount, so it is
	// refused before the search.
	if (islastcn && (dvp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (nameiop == DELETE || nameiop == RENAME))
		return EROFS;
	error = cache_lookup(dvp, vpp, cnp);
	// A negative result means that the cache does not know the name. Other results are final, a
	// remembered "does not exist" included.
	if (error >= 0)
		return error;
	const char *name = cnp->cn_nameptr;
	const int namelen = (int)cnp->cn_namelen;
	if (namelen == 1 && name[0] == '.') {
		// The directory is already locked by the caller, so another reference is enough.
		vref(dvp);
		*vpp = dvp;
		return 0;
	}
	struct long_ad icb_loc;
	int found;
	error = udf_lookup_name_in_dir(dvp, name, namelen, &icb_loc, &found);
	if (error)
		return error;
	if (!found) {
		// For a name about to be created, absence is the wanted outcome. If the directory is
		// writable, EJUSTRETURN tells the caller to go on and make the entry.
		if (islastcn && (nameiop == CREATE || nameiop == RENAME)) {
			error = VOP_ACCESS(dvp, VWRITE, cnp->cn_cred);
			return error ? error : EJUSTRETURN;
		}
		// Absence is remembered, except when the lookup is for a creation.
		if (nameiop != CREATE)
			cache_enter(dvp, nullptr, cnp);
		return ENOENT;
	}
	struct udf_node *res;
	// An entry naming the directory itself (the root's "..", or damage)
	// must not lock it twice.
	if (udf_compare_icb(&icb_loc, &dir_node->loc) == 0) {
		vref(dvp);
		*vpp = dvp;
		return 0;
	}
	if (flags & ISDOTDOT) {
		// Locks are taken from parent to child. Going up while holding the child could deadlock
		// with a thread that holds the parent and wants this directory, so the lock is given up
		// for the fetch and taken again.
		VOP_UNLOCK(dvp);
		error = udf_get_node(ump, &icb_loc, &res);
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	} else
		error = udf_get_node(ump, &icb_loc, &res);
	if (error)
		return error;
	struct vnode *vp = res->vnode;
	// A component in the middle of a path must lead somewhere: a directory, or a link that may
	// point to one.
	if (!islastcn && vp->v_type != VDIR && vp->v_type != VLNK) {
		vput(vp);
		return ENOTDIR;
	}
	*vpp = vp;
	if (nameiop != CREATE)
		cache_enter(dvp, vp, cnp);
	return 0;
}

// Turns the recorded path components back into a text path, the reverse of udf_encode_symlink. On
// a volume mounted at /mnt, the components 2, 5 "a" and 5 "b" give "/mnt/", "a/" and "b", so
// "/mnt/a/b".
int
udf_readlink(void *v)
{
	struct vop_readlink_args *ap = (struct vop_readlink_args *)v;
	struct vnode *vp = ap->a_vp;
	struct udf_node *node = VTOI_UDF(vp);
	struct udf_mount *ump = node->ump;
	const uint64_t filesize = udf_node_inflen(node);
	// Link data beyond 64 KiB cannot be ours to read: refuse it.
	if (filesize > 65536)
		return EINVAL;
	uint8_t *pathbuf = (uint8_t *)kmem_alloc(65536, KM_SLEEP);
	char *targetbuf = (char *)kmem_alloc(1024, KM_SLEEP);
	char *tmpname = (char *)kmem_alloc(1024, KM_SLEEP);
	int error = udf_read_node_bytes(node, 0, pathbuf, (uint32_t)filesize);
	uint32_t len = 0;
	uint64_t pos = 0;
	bool first = true;
	// A component has a 4-byte header, so fewer than 4 remaining bytes cannot hold one. The length
	// check below keeps pos from passing filesize, so the unsigned subtraction does not wrap.
	while (error == 0 && filesize - pos > 3) {
		const uint8_t *pc = pathbuf + pos;
		const uint8_t type = pc[0], l_ci = pc[1];
		if (pos + 4 + l_ci > filesize) {
			error = EINVAL;
			break;
		}
		// A separator is added after a name or the mount point just when another component
		// follows. The "../" and "./" components bring their own.
		const bool more = pos + 4 + l_ci < filesize;
		const char *add = nullptr;
		bool slash = false;
		switch (type) {
		case 1:
			if (!first)
				error = EINVAL;
			add = "/";
			break;
		case 2:
			// Stands for the root of this volume, so the present mount point is put in and the
			// link still works when the volume is mounted elsewhere. Like type 1, it makes sense
			// in first place alone.
			if (!first || l_ci != 0)
				error = EINVAL;
			add = ump->vfs_mountp->mnt_stat.f_mntonname;
			slash = more;
			break;
		case 3:
			add = "../";
			break;
		case 4:
			add = "./";
			break;
		case 5:
			// A name without an identifier adds nothing.
			if (l_ci == 0) {
				add = "";
				break;
			}
			udf_to_unix_name(tmpname, 511, pc + 4, l_ci, ump->logical_vol + 20);
			add = tmpname;
			slash = more;
			break;
		default:
			error = EINVAL;
			break;
		}
		if (error)
			break;
		const uint32_t alen = (uint32_t)strlen(add) + (slash ? 1 : 0);
		// Limits the target to 1023 bytes, counting the separator about to be added, so the copies
		// below stay inside targetbuf.
		if (len + alen >= 1024) {
			error = EINVAL;
			break;
		}
		memcpy(targetbuf + len, add, strlen(add));
		len += (uint32_t)strlen(add);
		if (slash)
			targetbuf[len++] = '/';
		pos += 4 + l_ci;
		first = false;
	}
	// One to three bytes left over are too short for a component, and the link is treated as
	// malformed.
	if (error == 0 && pos != filesize)
		error = EINVAL;
	if (error == 0)
		error = uiomove(targetbuf, MIN((size_t)len, (size_t)ap->a_uio->uio_resid), ap->a_uio);
	kmem_free(tmpname, 1024);
	kmem_free(targetbuf, 1024);
	kmem_free(pathbuf, 65536);
	return error;
}

// Passes a buffer on to the file read or write routine. Its block number is still one within the
// file, because udf_trivial_bmap does not translate; finding the place on disc is left to those
// routines.
int
udf_strategy(void *v)
{
	struct vop_strategy_args *ap = (struct vop_strategy_args *)v;
	struct vnode *vp = ap->a_vp;
	struct buf *bp = ap->a_bp;
	struct udf_node *node = VTOI_UDF(vp);
	if (vp->v_type == VBLK || vp->v_type == VCHR)
		panic("udf_strategy: spec");
	KASSERT(bp->b_blkno >= 0);
	KASSERT(bp->b_bcount > 0);
	if (!(bp->b_flags & B_READ))
		udf_write_filebuf(node, bp);
	else
		udf_read_filebuf(node, bp);
	return bp->b_error;
}

int
udf_trivial_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	struct udf_node *node = VTOI_UDF(ap->a_vp);
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ap->a_vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn;
	// The number of further blocks that may join a transfer, up to 64 KiB in total: with 2048-byte
	// blocks 32 - 1 = 31.
	if (ap->a_runp != nullptr)
		*ap->a_runp = (int)(65536 / node->ump->lb_size) - 1;
	return 0;
}

// Runs when the last user lets go of the vnode. A node without a descriptor, or one whose last
// name is gone, is marked for recycling; one that merely has pending changes gets them recorded.
// The vnode arrives locked and leaves unlocked.
int
udf_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;
	struct udf_node *node = VTOI_UDF(vp);
	*ap->a_recycle = node == nullptr || (node->fe == nullptr && node->efe == nullptr) ||
	    vp->v_type == VNON;
	if (!*ap->a_recycle && udf_node_linkcount(node) == 0) {
		// The last name went: the node and its blocks go with the vnode.
		if (vp->v_vflag & VV_SYSTEM)
			node->i_flags = 0;
		else if (!(vp->v_mount->mnt_flag & MNT_RDONLY)) {
			// udf_remove, udf_rmdir and udf_rename just take the directory entry away. The blocks
			// are freed here, so a file that is still open keeps its data until its last user is
			// done.
			udf_delete_node(node);
			*ap->a_recycle = true;
		}
	} else if (!*ap->a_recycle &&
	    (node->i_flags & (NODE_CHANGE | NODE_UPDATE | NODE_MODIFIED)))
		(void)udf_update(vp, nullptr, nullptr, nullptr, 0);
	VOP_UNLOCK(vp);
	return 0;
}

// Cuts the vnode loose from its node: buffers are dropped, changes written, outstanding descriptor
// writes awaited, and then the node is disposed of.
int
udf_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct udf_node *node = VTOI_UDF(vp);
	(void)vinvalbuf(vp, 0, FSCRED, curlwp, false, 0);
	if (node != nullptr && (node->fe != nullptr || node->efe != nullptr) &&
	    !(vp->v_mount->mnt_flag & MNT_RDONLY)) {
		// Unmount reclaims every vnode before closing the volume: a
		// changed entry is written now or never.
		(void)udf_update(vp, nullptr, nullptr, nullptr, UPDATE_CLOSE);
		// udf_update may leave the node still marked; in that case the descriptor is written here,
		// waiting for it.
		if (node->i_flags & (NODE_MODIFIED | NODE_ACCESSED))
			(void)udf_writeout_node(node, 1);
	}
	if (node != nullptr) {
		// The strategy still holds a descriptor of this node.
		while (node->outstanding_nodedscr > 0) {
			// Polls about eight times a second. MAX keeps the timeout at one tick or more, since a
			// timeout of 0 would mean sleeping without limit.
			printf("udf_reclaim(): waiting for writeout\n");
			(void)kpause("recl wait", false, MAX(HZ / 8, 1), nullptr);
		}
		// Has to follow the wait, because descriptor writes in flight still refer to the node.
		udf_dispose_node(node);
	}
	vp->v_data = nullptr;
	return 0;
}

int
udf_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	register_t *retval = ap->a_retval;
	switch (ap->a_name) {
	// The recorded link count has 16 bits, so 65535 is the largest value; udf_link enforces the
	// same limit.
	case _PC_LINK_MAX:
		*retval = (1 << 16) - 1;
		return 0;
	case _PC_NAME_MAX:
		*retval = 255;
		return 0;
	case _PC_PATH_MAX:
		*retval = 1024;
		return 0;
	case _PC_PIPE_BUF:
		*retval = 512;
		return 0;
	case _PC_CHOWN_RESTRICTED:
	case _PC_NO_TRUNC:
		*retval = 1;
		return 0;
	case _PC_SYNC_IO:
		*retval = 0;
		return 0;
	case _PC_FILESIZEBITS:
		*retval = 64;
		return 0;
	default:
		return EINVAL;
	}
}

int
udf_advlock(void *v)
{
	struct vop_advlock_args *ap = (struct vop_advlock_args *)v;
	struct udf_node *node = VTOI_UDF(ap->a_vp);
	// The file length is passed for locks whose range is given relative to the end of the file.
	return lf_advlock(ap, (struct lockf **)&node->lockf, (off_t)udf_node_inflen(node));
}

// Creation: the node and its entry come from the node creator.
int
udf_create(void *v)
{
	struct vop_create_args *ap = (struct vop_create_args *)v;
	struct vnode *dvp = ap->a_dvp;
	int error = udf_create_node(dvp, ap->a_vpp, ap->a_vap, ap->a_cnp);
	if (error == 0)
		VN_KNOTE(dvp, NOTE_WRITE);
	// The parent arrives locked and referenced and is given back on success and on failure alike.
	// The new vnode stays with the caller through a_vpp.
	vput(dvp);
	return error;
}

int
udf_mkdir(void *v)
{
	struct vop_mkdir_args *ap = (struct vop_mkdir_args *)v;
	struct vnode *dvp = ap->a_dvp;
	int error = udf_create_node(dvp, ap->a_vpp, ap->a_vap, ap->a_cnp);
	// NOTE_LINK is added because the new directory's parent entry is one more link to dvp.
	if (error == 0)
		VN_KNOTE(dvp, NOTE_WRITE | NOTE_LINK);
	vput(dvp);
	return error;
}

// ECMA-167 path components: type, identifier length, version, identifier.
int
udf_encode_symlink(struct udf_mount *ump, const char *target, uint8_t *buf, uint32_t *lenp)
{
	const char *mntonname = ump->vfs_mountp->mnt_stat.f_mntonname;
	const size_t mntlen = strlen(mntonname);
	const char *p = target;
	uint32_t len = 0;
	// Appends one component and moves len on. The limit of 65535 bytes keeps the result inside the
	// 65536-byte buffer of udf_symlink and within what udf_readlink accepts.
	auto put = [&](uint8_t type, const uint8_t *id, uint8_t l) -> int {
		if ((uint64_t)len + 4 + l > 65535)
			return ENAMETOOLONG;
		buf[len] = type;
		buf[len + 1] = l;
		buf[len + 2] = buf[len + 3] = 0;
		if (l > 0)
			memcpy(buf + len + 4, id, l);
		len += 4 + (uint32_t)l;
		return 0;
	};
	int error = 0;
	if (*p == '/') {
		// A target inside this volume is recorded relative to its root.
		if (mntlen > 1 && strncmp(p, mntonname, mntlen) == 0 &&
		    (p[mntlen] == '/' || p[mntlen] == 0)) {
			// The character after the mount point must be a slash or the end: with /mnt mounted,
			// "/mnt/a" becomes component 2 followed by "a", while "/mntx/a" is an ordinary
			// absolute path. A one-character mount point is excluded, since the root would match
			// everything.
			error = put(2, nullptr, 0);
			p += mntlen;
		} else {
			error = put(1, nullptr, 0);
			p++;
		}
	}
	uint8_t *id = (uint8_t *)kmem_alloc(1040, KM_SLEEP);
	while (error == 0 && *p != 0) {
		// Runs of slashes count as one and a trailing slash disappears: "a//b/" is recorded as "a"
		// and "b".
		while (*p == '/')
			p++;
		if (*p == 0)
			break;
		const char *e = p;
		while (*e != 0 && *e != '/')
			e++;
		const size_t n = (size_t)(e - p);
		if (n == 2 && p[0] == '.' && p[1] == '.')
			error = put(3, nullptr, 0);
		else if (n == 1 && p[0] == '.')
			error = put(4, nullptr, 0);
		else if (n > 126)
			error = ENAMETOOLONG;
		else {
			// The component's length field has 8 bits. In the 16-bit form of OSTA names, 126
			// characters and the leading compression byte take 253 bytes, which still fits.
			uint8_t l = 0;
			unix_to_udf_name(id, &l, p, (int)n, ump->logical_vol + 20);
			// An empty result means that the name could not be converted; it is refused, because a
			// component without an identifier would vanish when the link is read.
			error = l == 0 ? ENAMETOOLONG : put(5, id, l);
		}
		p = e;
	}
	kmem_free(id, 1040);
	*lenp = len;
	return error;
}

// Creates the node and then stores the encoded target as its contents. The node exists before its
// data, so a failed write has to be undone.
int
udf_symlink(void *v)
{
	struct vop_symlink_args *ap = (struct vop_symlink_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct udf_node *dir_node = VTOI_UDF(dvp);
	struct udf_mount *ump = dir_node->ump;
	// Encoded first: a refused target leaves nothing behind.
	uint8_t *buf = (uint8_t *)kmem_alloc(65536, KM_SLEEP);
	uint32_t len = 0;
	int error = udf_encode_symlink(ump, ap->a_target, buf, &len);
	if (error == 0)
		error = udf_create_node(dvp, ap->a_vpp, ap->a_vap, ap->a_cnp);
	if (error == 0) {
		struct vnode *vp = *ap->a_vpp;
		struct udf_node *node = VTOI_UDF(vp);
		int extended;
		error = udf_resize_node(node, len, &extended);
		if (error == 0 && len > 0)
			error = vn_rdwr(UIO_WRITE, vp, buf, (int)len, 0, UIO_SYSSPACE,
			    IO_NODELOCKED | IO_ALTSEMANTICS, FSCRED, nullptr, curlwp);
		// Empties the node and takes its name away again. With no links left, the vput lets
		// udf_inactive delete it, and the null in *a_vpp keeps the caller from using it.
		if (error) {
			(void)udf_resize_node(node, 0, &extended);
			(void)udf_dir_detach(ump, dir_node, node, ap->a_cnp);
			vput(vp);
			*ap->a_vpp = nullptr;
		} else
			VN_KNOTE(dvp, NOTE_WRITE);
	}
	kmem_free(buf, 65536);
	vput(dvp);
	return error;
}

// Takes away one name of a file. The node itself survives as long as it has other names or open
// users. Both vnodes arrive locked and are released here whatever the outcome.
int
udf_remove(void *v)
{
	struct vop_remove_args *ap = (struct vop_remove_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct udf_node *dir_node = VTOI_UDF(dvp), *node = VTOI_UDF(vp);
	int error;
	if (vp->v_type == VDIR)
		error = EPERM;
	else
		error = udf_dir_detach(dir_node->ump, dir_node, node, ap->a_cnp);
	if (error == 0) {
		cache_purge(vp);
		VN_KNOTE(vp, NOTE_DELETE);
		VN_KNOTE(dvp, NOTE_WRITE);
	}
	// If both pointers name the same vnode, it holds two references but one lock. The first
	// release must then drop a reference alone, and the vput after it unlocks.
	if (dvp == vp)
		vrele(vp);
	else
		vput(vp);
	vput(dvp);
	return error;
}

int
udf_rmdir(void *v)
{
	struct vop_rmdir_args *ap = (struct vop_rmdir_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct udf_node *dir_node = VTOI_UDF(dvp), *node = VTOI_UDF(vp);
	// Removing "." would take the directory out of itself. Both arguments are then one vnode,
	// locked once, so one plain release and one vput are made.
	if (dir_node == node) {
		vrele(dvp);
		vput(vp);
		return EINVAL;
	}
	// Any live entry but the parent's keeps it: a link count only
	// counts subdirectories.
	int empty = 0;
	int error = udf_dir_isempty(node, &empty);
	if (error == 0 && !empty)
		error = ENOTEMPTY;
	if (error == 0)
		error = udf_dir_detach(dir_node->ump, dir_node, node, ap->a_cnp);
	if (error == 0) {
		// The parent's cached names and the removed directory's own, such as its "..", would
		// otherwise still lead to a directory that is gone.
		cache_purge(dvp);
		cache_purge(vp);
		VN_KNOTE(dvp, NOTE_WRITE | NOTE_LINK);
		VN_KNOTE(vp, NOTE_DELETE);
	}
	vput(dvp);
	vput(vp);
	return error;
}

int
udf_link(void *v)
{
	struct vop_link_args *ap = (struct vop_link_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct componentname *cnp = ap->a_cnp;
	struct udf_node *dir_node = VTOI_UDF(dvp);
	// The file arrives referenced but unlocked, unlike the parent. It is locked for the change and
	// unlocked at the end, and its reference stays with the caller.
	int error = vn_lock(vp, LK_EXCLUSIVE);
	if (error) {
		VOP_ABORTOP(dvp, cnp);
		vput(dvp);
		return error;
	}
	struct udf_node *node = VTOI_UDF(vp);
	// One more link would wrap the 16-bit count from 65535 to 0, and udf_inactive would then
	// delete a file that still has names.
	if (udf_node_linkcount(node) >= 65535)
		error = EMLINK;
	else
		error = udf_dir_attach(dir_node->ump, dir_node, node, nullptr, cnp);
	if (error)
		VOP_ABORTOP(dvp, cnp);
	else {
		VN_KNOTE(vp, NOTE_LINK);
		VN_KNOTE(dvp, NOTE_WRITE);
	}
	VOP_UNLOCK(vp);
	vput(dvp);
	return error;
}

// Whether moving src under tdvp would put it below itself: walks up from
// tdvp through the parent entries.
int
udf_rename_checkpath(struct udf_mount *ump, struct udf_node *src, struct vnode *tdvp)
{
	struct udf_node *dir = VTOI_UDF(tdvp);
	// The destination directory is the moved directory itself, which the walk over the parents
	// would not notice, as it compares parents alone.
	if (dir == src)
		return EEXIST;
	const struct long_ad root = udf_get_long_ad(ump->fileset_desc + 400);
	struct udf_node *cur = dir;
	int error = 0;
	// Moving /a to /a/b/c starts at c, goes up to b and finds a, the source, so the result is
	// EINVAL. Reaching the root means that the move is fine. The step limit keeps a damaged chain
	// of parents that runs in a circle from holding the walk forever.
	for (int steps = 0; steps < 4096; steps++) {
		if (udf_compare_icb(&cur->loc, &root) == 0)
			break;
		if (cur->vnode->v_type != VDIR) {
			error = ENOTDIR;
			break;
		}
		struct long_ad up;
		int found;
		error = udf_lookup_name_in_dir(cur->vnode, "..", 2, &up, &found);
		if (error == 0 && !found)
			error = ENOENT;
		if (error)
			break;
		if (udf_compare_icb(&up, &src->loc) == 0) {
			error = EINVAL;
			break;
		}
		if (udf_compare_icb(&up, &root) == 0)
			break;
		struct udf_node *next;
		error = udf_get_node(ump, &up, &next);
		// Nodes fetched on the way are released once their parent has been obtained. The starting
		// directory belongs to the caller and must stay locked, so it is left out.
		if (cur != dir)
			vput(cur->vnode);
		if (error)
			return error;
		cur = next;
	}
	if (cur != dir)
		vput(cur->vnode);
	return error;
}

// Gives the source its new name before taking the old one away, so it is not left without a name
// and its link count does not fall to zero on the way. On entry the target directory and the
// target, if there is one, are locked, while the source and its directory are just referenced. All
// four references are released here.
int
udf_rename(void *v)
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	struct vnode *tvp = ap->a_tvp, *tdvp = ap->a_tdvp, *fvp = ap->a_fvp, *fdvp = ap->a_fdvp;
	struct componentname *tcnp = ap->a_tcnp, *fcnp = ap->a_fcnp;
	int error = 0;
	bool fdvp_locked = false, fvp_locked = false;
	struct udf_node *fnode = VTOI_UDF(fvp), *fdnode = VTOI_UDF(fdvp), *tdnode = VTOI_UDF(tdvp);
	struct udf_mount *ump = tdnode->ump;
	const bool isdir = fvp->v_type == VDIR;
	const bool newparent = fdvp != tdvp;
	if (fvp->v_mount != tdvp->v_mount || (tvp != nullptr && fvp->v_mount != tvp->v_mount)) {
		error = EXDEV;
		goto out;
	}
	if (tvp != nullptr) {
		// An existing target can be replaced by its own kind alone: a directory by a directory, if
		// the target is empty, and a file by a non-directory.
		if (isdir) {
			if (tvp->v_type != VDIR)
				error = ENOTDIR;
			else {
				// Empty means no live entry but the parent's.
				int empty = 0;
				error = udf_dir_isempty(VTOI_UDF(tvp), &empty);
				if (error == 0 && !empty)
					error = ENOTEMPTY;
			}
		} else if (tvp->v_type == VDIR)
			error = EISDIR;
		if (error)
			goto out;
	}
	if (isdir && newparent) {
		// Has to run before the source side is locked: the walk fetches and locks ancestors of
		// tdvp, and the source's directory may be one of them.
		error = udf_rename_checkpath(ump, fnode, tdvp);
		if (error)
			goto out;
	}
	// When both names are in one directory, it is already locked as tdvp, and locking it again
	// would deadlock.
	if (newparent) {
		vn_lock(fdvp, LK_EXCLUSIVE | LK_RETRY);
		fdvp_locked = true;
	}
	vn_lock(fvp, LK_EXCLUSIVE | LK_RETRY);
	fvp_locked = true;
	if (tvp != nullptr) {
		error = udf_dir_detach(ump, tdnode, VTOI_UDF(tvp), tcnp);
		if (error)
			goto out;
		cache_purge(tvp);
		VN_KNOTE(tvp, NOTE_DELETE);
	}
	error = udf_dir_attach(ump, tdnode, fnode, nullptr, tcnp);
	if (error)
		goto out;
	error = udf_dir_detach(ump, fdnode, fnode, fcnp);
	// The old name could not be removed, so the new one is withdrawn and the source is left as it
	// was.
	if (error) {
		(void)udf_dir_detach(ump, tdnode, fnode, tcnp);
		goto out;
	}
	if (isdir && newparent) {
		// A directory that changes parents must have its ".." entry pointed at the new one. If
		// that fails, the old name is put back before the new one is dropped, so that a link
		// remains throughout.
		error = udf_dir_update_rootentry(ump, fnode, tdnode);
		if (error) {
			(void)udf_dir_attach(ump, fdnode, fnode, nullptr, fcnp);
			(void)udf_dir_detach(ump, tdnode, fnode, tcnp);
			goto out;
		}
	}
	cache_purge(fvp);
	VN_KNOTE(fvp, NOTE_RENAME);
	VN_KNOTE(fdvp, NOTE_WRITE);
	VN_KNOTE(tdvp, NOTE_WRITE);
out:
	// The flags record how far the locking got, since an early error arrives here before these two
	// vnodes were locked.
	if (fvp_locked)
		VOP_UNLOCK(fvp);
	if (fdvp_locked)
		VOP_UNLOCK(fdvp);
	if (error) {
		VOP_ABORTOP(tdvp, tcnp);
		VOP_ABORTOP(fdvp, fcnp);
	}
	if (tvp != nullptr)
		vput(tvp);
	vput(tdvp);
	vrele(fdvp);
	vrele(fvp);
	return error;
}

// Dirty pages start going out at the last close, unless the mount
// delays its writes; a node still open elsewhere gets its times now.
int
udf_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct vnode *vp = ap->a_vp;
	struct udf_node *node = VTOI_UDF(vp);
	if (node == nullptr)
		return 0;
	if (!(vp->v_mount->mnt_flag & MNT_ASYNC) && vp->v_type != VDIR) {
		// As in udf_write, VOP_PUTPAGES releases this interlock. PGO_ALLPAGES makes it ignore the
		// two offsets and take the whole file.
		mutex_enter(vp->v_interlock);
		(void)VOP_PUTPAGES(vp, 0, 0, PGO_ALLPAGES | PGO_CLEANIT);
	}
	if (vp->v_usecount > 1)
		udf_itimes(node, nullptr, nullptr, nullptr);
	return 0;
}

int
udf_print(void *)
{
	printf("tag VT_UDF, udf vnode\n");
	return 0;
}

// Binds the vnode operations to their functions. An operation without an entry falls to
// vn_default_error through the first line, mknod shares udf_create, and the null pair ends the
// table.
const struct vnodeopv_entry_desc udf_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, udf_lookup},
	{&vop_create_desc, udf_create},
	{&vop_mknod_desc, udf_create},
	{&vop_open_desc, genfs_nullop},
	{&vop_close_desc, udf_close},
	{&vop_access_desc, udf_access},
	{&vop_getattr_desc, udf_getattr},
	{&vop_setattr_desc, udf_setattr},
	{&vop_read_desc, udf_read},
	{&vop_write_desc, udf_write},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, udf_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, udf_remove},
	{&vop_link_desc, udf_link},
	{&vop_rename_desc, udf_rename},
	{&vop_mkdir_desc, udf_mkdir},
	{&vop_rmdir_desc, udf_rmdir},
	{&vop_symlink_desc, udf_symlink},
	{&vop_readdir_desc, udf_readdir},
	{&vop_readlink_desc, udf_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, udf_inactive},
	{&vop_reclaim_desc, udf_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, udf_trivial_bmap},
	{&vop_strategy_desc, udf_strategy},
	{&vop_print_desc, udf_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, udf_pathconf},
	{&vop_advlock_desc, udf_advlock},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

} // namespace

// Receives the operation vector built from the table above when the file system is attached; the
// descriptor below ties the two together and is listed in udf_vnodeopv_descs.
vop_t *udf_vnodeop_p;
const struct vnodeopv_desc udf_vnodeop_opv_desc = {&udf_vnodeop_p, udf_vnodeop_entries};

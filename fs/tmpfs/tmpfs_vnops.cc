// tmpfs vnode operations: lookup, creation and removal, links, data,
// attributes and access, directory and link reading, paging, and the
// three operation vectors.

#include "sys/param.h"
#include "sys/lockf.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_bio.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs.h"
#include "fs/tmpfs/tmpfs_vnops.h"

// The sticky-directory rule: in a sticky directory only the directory's
// owner and the node's owner may remove or replace the node.
int
tmpfs_check_sticky(kauth_cred_t cred, struct tmpfs_node *dnode, struct tmpfs_node *node)
{
	// A null node passes, so a caller may ask about a name that has no node.
	if (node == nullptr || (dnode->tn_mode & TMPFS_S_ISTXT) == 0)
		return 0;
	uid_t euid = kauth_cred_geteuid(cred);
	if (euid == dnode->tn_owner || euid == node->tn_owner)
		return 0;
	return EPERM;
}

// Resolves one name in dvp. Search permission comes first, then the name cache, then "..", "." and
// the directory's entries. On success *vpp is a referenced vnode and dvp is still locked;
// EJUSTRETURN means the name is absent but may be created.
int
tmpfs_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *dvp = ap->a_dvp, **vpp = ap->a_vpp;
	struct componentname *cnp = ap->a_cnp;
	struct tmpfs_node *dnode = VP_TO_TMPFS_DIR(dvp);
	bool lastcn = (cnp->cn_flags & ISLASTCN) != 0;
	enum nameiop op = cnp->cn_nameiop;
	struct tmpfs_dirent *de;
	int error;

	*vpp = nullptr;
	error = VOP_ACCESS(dvp, VEXEC, cnp->cn_cred);
	if (error)
		return error;
	// Refused before the cache is asked, so a cached name cannot get round the read-only mount.
	if (lastcn && (dvp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (op == DELETE || op == RENAME))
		return EROFS;

	// A negative result means the cache knows nothing of the name; zero or above is a final
	// answer, a hit or a cached error.
	error = cache_lookup(dvp, vpp, cnp);
	if (error >= 0)
		return error;

	if (cnp->cn_flags & ISDOTDOT) {
		struct tmpfs_node *pnode = dnode->tn_spec.tn_dir.tn_parent;
		if (lastcn && op == RENAME)
			return EINVAL;
		if (pnode == nullptr)
			return ENOENT;
		// The root is its own parent: ".." there is the root itself (a
		// lookup that may not cross out of this mount, such as the NFS
		// server's, gets here), and locking it again would hang.
		if (pnode == dnode) {
			vref(dvp);
			*vpp = dvp;
			return 0;
		}
		// The parent's tn_vnode_lock is taken while dvp is still locked, so the parent cannot go
		// away in between. dvp is then unlocked because vnode locks are taken parent before child;
		// holding the child while waiting for the parent could deadlock with a lookup coming down.
		mutex_enter(&pnode->tn_vnode_lock);
		VOP_UNLOCK(dvp);
		error = tmpfs_vnode_get(dvp->v_mount, pnode, vpp);
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		return error;
	}
	if (cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.') {
		if (lastcn && op == RENAME)
			return EISDIR;
		// "." is dvp itself, already locked, so it needs just another reference.
		vref(dvp);
		*vpp = dvp;
		return 0;
	}

	de = tmpfs_dir_lookup(dnode, cnp);
	if (de != nullptr && de->td_node != TMPFS_NODE_WHITEOUT) {
		struct tmpfs_node *tnode = de->td_node;
		// A symbolic link may stand in mid-path because the caller can follow it; other
		// non-directories cannot have names below them.
		if (!lastcn && tnode->tn_type != VDIR && tnode->tn_type != VLNK)
			return ENOTDIR;
		if (lastcn && (op == DELETE || op == RENAME)) {
			// The sticky rule is tested first, and write access to the directory only if it
			// passes. The result goes to kauth_authorize_vnode as the file system's own decision,
			// and that call gives the final answer.
			int decision = tmpfs_check_sticky(cnp->cn_cred, dnode, tnode);
			if (decision == 0)
				decision = VOP_ACCESS(dvp, VWRITE, cnp->cn_cred);
			error = kauth_authorize_vnode(cnp->cn_cred,
			    op == DELETE ? KAUTH_VNODE_DELETE : KAUTH_VNODE_RENAME,
			    nullptr, dvp, decision);
			if (error)
				return error;
		}
		// The lock is handed to tmpfs_vnode_get, as in the ".." case above.
		mutex_enter(&tnode->tn_vnode_lock);
		error = tmpfs_vnode_get(dvp->v_mount, tnode, vpp);
	} else {
		// Only the last component may be missing, and only for an operation that will make it; dvp
		// must then be writable. Every other miss is ENOENT.
		if (lastcn && (op == CREATE || op == RENAME)) {
			error = VOP_ACCESS(dvp, VWRITE, cnp->cn_cred);
			if (error)
				return error;
			error = EJUSTRETURN;
		} else
			error = ENOENT;
		// An entry found on this branch is a whiteout: the name counts as absent, but the caller
		// is told what hides it.
		if (de != nullptr)
			cnp->cn_flags |= ISWHITEOUT;
	}
	// After a plain miss *vpp is still null, which records the name as absent. A CREATE lookup
	// records nothing, as the name is about to exist.
	if (op != CREATE)
		cache_enter(dvp, *vpp, cnp);
	return error;
}

int
tmpfs_create(void *v)
{
	struct vop_create_args *ap = (struct vop_create_args *)v;
	KASSERT(ap->a_vap->va_type == VREG || ap->a_vap->va_type == VSOCK);
	return tmpfs_alloc_file(ap->a_dvp, ap->a_vpp, ap->a_vap, ap->a_cnp, nullptr);
}

int
tmpfs_mknod(void *v)
{
	struct vop_mknod_args *ap = (struct vop_mknod_args *)v;
	enum vtype vt = ap->a_vap->va_type;
	// Only devices and fifos are made here. The early return releases dvp itself, because
	// tmpfs_alloc_file is not reached to take it over.
	if (vt != VBLK && vt != VCHR && vt != VFIFO) {
		vput(ap->a_dvp);
		return EINVAL;
	}
	return tmpfs_alloc_file(ap->a_dvp, ap->a_vpp, ap->a_vap, ap->a_cnp, nullptr);
}

int
tmpfs_mkdir(void *v)
{
	struct vop_mkdir_args *ap = (struct vop_mkdir_args *)v;
	KASSERT(ap->a_vap->va_type == VDIR);
	return tmpfs_alloc_file(ap->a_dvp, ap->a_vpp, ap->a_vap, ap->a_cnp, nullptr);
}

int
tmpfs_symlink(void *v)
{
	struct vop_symlink_args *ap = (struct vop_symlink_args *)v;
	KASSERT(ap->a_vap->va_type == VLNK);
	// A target of exactly TMPFS_MAXLINKLEN bytes is still accepted. As in tmpfs_mknod, the early
	// return has to release dvp.
	if (strlen(ap->a_target) > TMPFS_MAXLINKLEN) {
		vput(ap->a_dvp);
		return ENAMETOOLONG;
	}
	return tmpfs_alloc_file(ap->a_dvp, ap->a_vpp, ap->a_vap, ap->a_cnp, ap->a_target);
}

int
tmpfs_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(ap->a_vp);

	// A node without links has been removed, though its vnode may still be around.
	if (node->tn_links < 1)
		return ENOENT;
	// An append-only file may be opened for writing only with O_APPEND: FWRITE alone is refused,
	// while FWRITE with O_APPEND or a plain read passes.
	if ((node->tn_flags & TMPFS_FLAGS_APPEND) &&
	    (ap->a_mode & (FWRITE | O_APPEND)) == FWRITE)
		return EPERM;
	return 0;
}

int
tmpfs_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	// Read and write only set bits in tn_status; this call turns what is pending into times before
	// the file is closed.
	tmpfs_update(ap->a_vp, nullptr, nullptr, nullptr);
	return 0;
}

int
tmpfs_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	tmpfs_update(ap->a_vp, nullptr, nullptr, nullptr);
	return 0;
}

// Mount and flag refusals come first and are final. The mode bits then yield a decision that
// kauth_authorize_vnode may confirm or change.
int
tmpfs_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);
	bool writing = (ap->a_mode & VWRITE) != 0;

	switch (vp->v_type) {
	case VREG:
	case VDIR:
	case VLNK:
		if (writing && (vp->v_mount->mnt_flag & MNT_RDONLY))
			return EROFS;
		if (writing && (node->tn_flags & TMPFS_FLAGS_IMMUTABLE))
			return EPERM;
		break;
	// No read-only test here: writing to a device, socket or fifo does not change the file system.
	case VBLK:
	case VCHR:
	case VSOCK:
	case VFIFO:
		if (writing && (node->tn_flags & TMPFS_FLAGS_IMMUTABLE))
			return EPERM;
		break;
	default:
		return EINVAL;
	}
	int decision = genfs_can_access(vp->v_type, node->tn_mode, node->tn_owner,
	    node->tn_group, (mode_t)ap->a_mode, ap->a_cred);
	return kauth_authorize_vnode(ap->a_cred, kauth_mode_to_action((mode_t)ap->a_mode),
	    vp, nullptr, decision);
}

int
tmpfs_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct vattr *vap = ap->a_vap;
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);

	vattr_null(vap);
	// Settles pending tn_status bits first, so the times copied below include earlier reads and
	// writes.
	tmpfs_update(vp, nullptr, nullptr, nullptr);
	vap->va_type = vp->v_type;
	vap->va_mode = node->tn_mode;
	vap->va_nlink = node->tn_links;
	vap->va_uid = node->tn_owner;
	vap->va_gid = node->tn_group;
	vap->va_fsid = (dev_t)(int64_t)vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
	vap->va_fileid = node->tn_fileid;
	vap->va_size = (uint64_t)node->tn_size;
	vap->va_blocksize = TMPFS_PAGE_SIZE;
	vap->va_atime = node->tn_atime;
	vap->va_mtime = node->tn_mtime;
	vap->va_ctime = node->tn_ctime;
	vap->va_birthtime = node->tn_birthtime;
	// tn_generation also carries TN_GEN_FETCHING, so it is masked down to the generation number,
	// as in file handles.
	vap->va_gen = node->tn_generation & TN_GEN_MASK;
	vap->va_flags = node->tn_flags;
	vap->va_rdev = (vp->v_type == VBLK || vp->v_type == VCHR) ?
	    node->tn_spec.tn_dev.tn_rdev : (dev_t)VNOVAL;
	// Space is reported in whole pages: with 4096-byte pages a size of 5000 gives 8192.
	vap->va_bytes = round_page((uint64_t)node->tn_size);
	vap->va_filerev = (uint64_t)VNOVAL;
	vap->va_vaflags = 0;
	return 0;
}

static bool
vnoval_ts(const struct timespec *ts)
{
	return ts->tv_sec == VNOVAL && ts->tv_nsec == VNOVAL;
}

// Applies the fields that are not VNOVAL in a fixed order: flags, size, owner, mode, times. Each
// step runs only if those before it succeeded, and nothing is undone: if the owner change is
// refused, a new size stays.
int
tmpfs_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct vattr *vap = ap->a_vap;
	kauth_cred_t cred = ap->a_cred;
	struct lwp *l = curlwp;
	int error = 0;

	// These attributes cannot be set by a caller; a request that names any of them fails before
	// anything is changed.
	if ((vap->va_type != VNON && vap->va_type != (enum vtype)VNOVAL) ||
	    vap->va_nlink != (nlink_t)VNOVAL || vap->va_fsid != (dev_t)VNOVAL ||
	    vap->va_fileid != (ino_t)VNOVAL || vap->va_blocksize != VNOVAL ||
	    vap->va_ctime.tv_sec != VNOVAL || vap->va_ctime.tv_nsec != VNOVAL ||
	    vap->va_gen != (u_long)VNOVAL || vap->va_rdev != (dev_t)VNOVAL ||
	    vap->va_bytes != (uint64_t)VNOVAL)
		return EINVAL;

	if (vap->va_flags != (u_long)VNOVAL) {
		error = tmpfs_chflags(vp, (int)vap->va_flags, cred, l);
		if (error) {
			tmpfs_update(vp, nullptr, nullptr, nullptr);
			return error;
		}
	}
	if (error == 0 && vap->va_size != (uint64_t)VNOVAL)
		error = tmpfs_chsize(vp, (off_t)vap->va_size, cred, l);
	if (error == 0 && (vap->va_uid != (uid_t)VNOVAL || vap->va_gid != (gid_t)VNOVAL))
		error = tmpfs_chown(vp, vap->va_uid, vap->va_gid, cred, l);
	if (error == 0 && vap->va_mode != (mode_t)VNOVAL)
		error = tmpfs_chmod(vp, vap->va_mode, cred, l);
	if (error == 0 && (!vnoval_ts(&vap->va_atime) || !vnoval_ts(&vap->va_mtime) ||
	    !vnoval_ts(&vap->va_birthtime))) {
		error = tmpfs_chtimes(vp, &vap->va_atime, &vap->va_mtime,
		    &vap->va_birthtime, (int)vap->va_vaflags, cred, l);
		// Explicit times that were stored end the call here, without the closing tmpfs_update.
		if (error == 0)
			return 0;
	}
	tmpfs_update(vp, nullptr, nullptr, nullptr);
	return error;
}

namespace {

// Program text is copied through windows that do not stay mapped.
int
tmpfs_ubc_unmap(struct vnode *vp)
{
	return (vp->v_iflag & VI_TEXT) != 0 ? UBC_UNMAP : 0;
}

} // namespace

int
tmpfs_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);
	int error = 0;

	if (vp->v_type != VREG)
		return EISDIR;
	if (uio->uio_offset < 0)
		return EINVAL;
	node->tn_status |= TN_ACCESSED;
	// Starting at or past the end skips the loop and returns 0 with nothing moved, which is end of
	// file.
	while (error == 0 && uio->uio_resid > 0 && uio->uio_offset < node->tn_size) {
		// Stops at the end of the file: size 10000, offset 8192 and 4096 bytes wanted give 1808.
		// ubc_uiomove advances uio, so the next round works from the new offset.
		size_t len = (size_t)MIN(node->tn_size - uio->uio_offset,
		    (off_t)uio->uio_resid);
		if (len == 0)
			break;
		error = ubc_uiomove(node->tn_spec.tn_reg.tn_aobj, uio, len,
		    ap->a_ioflag & IO_ADV_MASK, UBC_READ | UBC_PARTIALOK | tmpfs_ubc_unmap(vp));
	}
	return error;
}

int
tmpfs_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);
	int error = 0;

	if (uio->uio_offset < 0 || vp->v_type != VREG)
		return EINVAL;
	if (uio->uio_resid == 0)
		return 0;

	// Kept so that a failed extending write can be cut back to it.
	off_t oldsize = node->tn_size;
	if (ap->a_ioflag & IO_APPEND)
		uio->uio_offset = node->tn_size;
	// Grows the file before any byte is copied: size 1000, offset 900 and 300 bytes resize it to
	// 1200. The copy loop then stays inside tn_size, and a failed resize leaves the data
	// untouched.
	bool extended = uio->uio_offset + uio->uio_resid > node->tn_size;
	if (extended) {
		error = tmpfs_reg_resize(vp, uio->uio_offset + uio->uio_resid);
		if (error)
			return error;
	}
	while (error == 0 && uio->uio_resid > 0) {
		size_t len = (size_t)MIN(node->tn_size - uio->uio_offset,
		    (off_t)uio->uio_resid);
		if (len == 0)
			break;
		error = ubc_uiomove(node->tn_spec.tn_reg.tn_aobj, uio, len,
		    ap->a_ioflag & IO_ADV_MASK, UBC_WRITE | tmpfs_ubc_unmap(vp));
	}
	// Takes back the growth, including bytes already copied past the old end. Bytes overwritten
	// below oldsize keep their new contents.
	if (error && extended)
		(void)tmpfs_reg_resize(vp, oldsize);
	node->tn_status |= TN_ACCESSED | TN_MODIFIED | (extended ? TN_CHANGED : 0);
	tmpfs_knote(vp, NOTE_WRITE);
	return error;
}

// Takes the name out of dvp, not the node: the data lives on while the vnode is in use, and
// tmpfs_reclaim frees the node once no link is left. Both vnodes are released on every path.
int
tmpfs_remove(void *v)
{
	struct vop_remove_args *ap = (struct vop_remove_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct componentname *cnp = ap->a_cnp;
	struct tmpfs_mnt *tmp = VFS_TO_TMPFS(vp->v_mount);
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);
	struct tmpfs_dirent *de;
	int error;

	if (vp->v_type == VDIR) {
		error = EPERM;
		goto out;
	}
	if (node->tn_flags & TMPFS_FLAGS_IMMUTABLE_APPEND) {
		error = EPERM;
		goto out;
	}
	// The entry may be remembered from the lookup; the search by name is the fallback.
	de = tmpfs_dir_cached(node);
	if (de == nullptr)
		de = tmpfs_dir_lookup(VP_TO_TMPFS_DIR(dvp), cnp);
	KASSERT(de != nullptr && de->td_node == node);
	tmpfs_dir_detach(dvp, de);
	// The detached entry is used again as the whiteout, so this path needs no allocation that
	// could fail.
	if (cnp->cn_flags & TMPFS_CN_DOWHITEOUT)
		tmpfs_dir_attach(dvp, de, TMPFS_NODE_WHITEOUT);
	else
		tmpfs_free_dirent(tmp, de);
	error = 0;
out:
	vput(vp);
	// When both are the same vnode, the vput above has already dropped its single lock, so only
	// the second reference is left to release.
	if (dvp == vp)
		vrele(dvp);
	else
		vput(dvp);
	return error;
}

int
tmpfs_link(void *v)
{
	struct vop_link_args *ap = (struct vop_link_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct componentname *cnp = ap->a_cnp;
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);
	struct tmpfs_dirent *de;
	int error;

	// dvp arrives locked but vp does not, so vp is locked here and unlocked at the end, with its
	// reference left to the caller.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (node->tn_links >= TMPFS_LINK_MAX) {
		error = EMLINK;
		goto out;
	}
	if (node->tn_flags & TMPFS_FLAGS_IMMUTABLE_APPEND) {
		error = EPERM;
		goto out;
	}
	if (cnp->cn_namelen > TMPFS_MAXNAMLEN) {
		error = ENAMETOOLONG;
		goto out;
	}
	// The one step that can run out of memory comes before the directory is changed, so a failure
	// leaves nothing to undo.
	error = tmpfs_alloc_dirent(VFS_TO_TMPFS(vp->v_mount), cnp->cn_nameptr,
	    (uint16_t)cnp->cn_namelen, &de);
	if (error)
		goto out;
	tmpfs_dir_attach(dvp, de, node);
	tmpfs_knote(vp, NOTE_LINK);
	node->tn_status |= TN_CHANGED;
	tmpfs_update(vp, nullptr, nullptr, nullptr);
out:
	VOP_UNLOCK(vp);
	vput(dvp);
	return error;
}

int
tmpfs_rmdir(void *v)
{
	struct vop_rmdir_args *ap = (struct vop_rmdir_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct componentname *cnp = ap->a_cnp;
	struct tmpfs_mnt *tmp = VFS_TO_TMPFS(dvp->v_mount);
	struct tmpfs_node *dnode = VP_TO_TMPFS_DIR(dvp);
	struct tmpfs_node *node = VP_TO_TMPFS_DIR(vp);
	struct tmpfs_dirent *de;
	int error = 0;

	// A directory that holds only whiteouts counts as empty; one real entry is enough to refuse.
	TAILQ_FOREACH(de, &node->tn_spec.tn_dir.tn_dirents, td_link) {
		if (de->td_node != TMPFS_NODE_WHITEOUT) {
			error = ENOTEMPTY;
			goto out;
		}
	}
	de = tmpfs_dir_cached(node);
	if (de == nullptr)
		de = tmpfs_dir_lookup(dnode, cnp);
	KASSERT(de != nullptr && de->td_node == node);
	// The last checks before anything changes; from here on the removal cannot fail.
	if ((dnode->tn_flags & TMPFS_FLAGS_APPEND) ||
	    (node->tn_flags & TMPFS_FLAGS_IMMUTABLE_APPEND)) {
		error = EPERM;
		goto out;
	}

	node->tn_links--;	// its "."
	node->tn_status |= TN_TIMES;
	tmpfs_dir_detach(dvp, de);
	// tmpfs_lookup asks the name cache before the entries, so names cached around this directory
	// are dropped along with the entry.
	cache_purge1(dvp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	if (cnp->cn_flags & TMPFS_CN_DOWHITEOUT)
		tmpfs_dir_attach(dvp, de, TMPFS_NODE_WHITEOUT);
	else
		tmpfs_free_dirent(tmp, de);

	// Only whiteouts can be left after the scan above, and they must be freed here because the
	// directory is going away.
	while ((de = TAILQ_FIRST(&node->tn_spec.tn_dir.tn_dirents)) != nullptr) {
		KASSERT(de->td_node == TMPFS_NODE_WHITEOUT);
		tmpfs_dir_detach(vp, de);
		tmpfs_free_dirent(tmp, de);
	}
out:
	vput(vp);
	vput(dvp);
	return error;
}

// Writes records from uio_offset on, where the offset is a cookie: first ".", then "..", then the
// entries. The helpers move the offset forward, so one call can run through all three stages. cnt
// counts the records written and sizes the cookie array.
int
tmpfs_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct tmpfs_node *node;
	off_t startoff, cnt = 0;
	int error = 0;

	if (vp->v_type != VDIR)
		return ENOTDIR;
	node = VP_TO_TMPFS_DIR(vp);
	startoff = uio->uio_offset;
	// A removed directory that is still open has nothing to list, not even "." and "..".
	if (node->tn_links == 0)
		goto done;

	if ((uint64_t)uio->uio_offset == TMPFS_DIRCOOKIE_DOT) {
		error = tmpfs_dir_getdotdent(node, uio);
		if (error)
			goto done;
		cnt++;
	}
	if ((uint64_t)uio->uio_offset == TMPFS_DIRCOOKIE_DOTDOT) {
		error = tmpfs_dir_getdotdotdent(node, uio);
		if (error)
			goto done;
		cnt++;
	}
	error = tmpfs_dir_getdents(node, uio, &cnt);
done:
	// The helpers return -1 when the next record does not fit; what was written so far is a valid
	// result.
	if (error == -1)
		error = 0;
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = error == 0 && (uint64_t)uio->uio_offset == TMPFS_DIRCOOKIE_EOF;
	if (error || ap->a_cookies == nullptr || ap->a_ncookies == nullptr)
		return error;

	// Replay from the start: each record's cookie is the offset after it.
	off_t *cookies = nullptr;
	// With no records the array stays null and the count is 0. Otherwise the array passes to the
	// caller.
	if (cnt > 0)
		cookies = (off_t *)kmem_alloc((size_t)cnt * sizeof(off_t), KM_SLEEP);
	off_t off = startoff;
	struct tmpfs_dirent *de = nullptr;
	// Starting at "." in a directory with one file, three records give the dot-dot cookie, the
	// file's own cookie and the end cookie.
	for (off_t i = 0; i < cnt; i++) {
		if ((uint64_t)off == TMPFS_DIRCOOKIE_DOT)
			off = (off_t)TMPFS_DIRCOOKIE_DOTDOT;
		else {
			if ((uint64_t)off == TMPFS_DIRCOOKIE_DOTDOT)
				de = TAILQ_FIRST(&node->tn_spec.tn_dir.tn_dirents);
			else if (de != nullptr)
				de = TAILQ_NEXT(de, td_link);
			else {
				// The call began in the middle, so the entry at the starting cookie is the first
				// record returned, and its cookie is that of the entry after it.
				de = tmpfs_dir_lookupbycookie(node, off);
				KASSERT(de != nullptr);
				de = TAILQ_NEXT(de, td_link);
			}
			off = de == nullptr ? (off_t)TMPFS_DIRCOOKIE_EOF :
			    (off_t)tmpfs_dircookie(de);
		}
		cookies[i] = off;
	}
	*ap->a_cookies = cookies;
	*ap->a_ncookies = (int)cnt;
	return 0;
}

int
tmpfs_readlink(void *v)
{
	struct vop_readlink_args *ap = (struct vop_readlink_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);

	KASSERT(vp->v_type == VLNK);
	KASSERT(uio->uio_offset == 0);
	// tn_size is the target's length. A smaller buffer gets the target cut short, without an
	// error.
	size_t len = MIN((size_t)node->tn_size, (size_t)uio->uio_resid);
	int error = len == 0 ? 0 : uiomove(node->tn_spec.tn_lnk.tn_target, len, uio);
	node->tn_status |= TN_ACCESSED;
	return error;
}

// Asks for the vnode to be recycled at once when the node has no links, which leads to
// tmpfs_reclaim and frees the memory. A linked node may keep its vnode cached.
int
tmpfs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);

	*ap->a_recycle = node->tn_links == 0;
	VOP_UNLOCK(vp);
	return 0;
}

// Parts vnode and node. A node that still has links stays in memory without a vnode, and
// tmpfs_vnode_get can give it a new one later.
int
tmpfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct tmpfs_mnt *tmp = VFS_TO_TMPFS(vp->v_mount);
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);

	// Both pointers are cleared and the generation word is read under this lock, so a concurrent
	// fetch sees the node either with its vnode or without one.
	mutex_enter(&node->tn_vnode_lock);
	node->tn_vnode = nullptr;
	vp->v_data = nullptr;
	uint32_t gen = node->tn_generation;
	mutex_exit(&node->tn_vnode_lock);
	// A fetch under way picks the node up again and owns its end.
	if (node->tn_links == 0 && (gen & TN_GEN_FETCHING) == 0)
		tmpfs_free_node(tmp, node);
	return 0;
}

int
tmpfs_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	register_t *retval = ap->a_retval;

	switch (ap->a_name) {
	case 1:	 *retval = TMPFS_LINK_MAX; return 0;	// _PC_LINK_MAX
	case 4:	 *retval = TMPFS_MAXNAMLEN; return 0;	// _PC_NAME_MAX
	case 5:	 *retval = 1024; return 0;		// _PC_PATH_MAX
	case 6:	 *retval = 512; return 0;		// _PC_PIPE_BUF
	// For the first two, 1 means the restriction holds: an overlong name is refused with
	// ENAMETOOLONG, as in tmpfs_link, rather than shortened.
	case 7:						// _PC_CHOWN_RESTRICTED
	case 8:						// _PC_NO_TRUNC
	case 10: *retval = 1; return 0;			// _PC_SYNC_IO
	case 11: *retval = 64; return 0;		// _PC_FILESIZEBITS
	default: return EINVAL;
	}
}

int
tmpfs_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(ap->a_vp);

	printf("tag VT_TMPFS, tmpfs_node %p, flags 0x%x, links %d\n"
	    "\tmode 0%o, owner %d, group %d, size %lld, status 0x%x",
	    node, node->tn_flags, (int)node->tn_links, node->tn_mode,
	    (int)node->tn_owner, (int)node->tn_group, (long long)node->tn_size,
	    node->tn_status);
	printf("\n");
	return 0;
}

int
tmpfs_whiteout(void *v)
{
	struct vop_whiteout_args *ap = (struct vop_whiteout_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct componentname *cnp = ap->a_cnp;
	struct tmpfs_mnt *tmp = VFS_TO_TMPFS(dvp->v_mount);
	struct tmpfs_dirent *de;
	int error;

	switch (ap->a_flags) {
	case CREATE:
		if (cnp->cn_namelen > TMPFS_MAXNAMLEN)
			return ENAMETOOLONG;
		// No node is allocated: a whiteout is a bare entry whose node pointer is the
		// TMPFS_NODE_WHITEOUT marker.
		error = tmpfs_alloc_dirent(tmp, cnp->cn_nameptr,
		    (uint16_t)cnp->cn_namelen, &de);
		if (error)
			return error;
		tmpfs_dir_attach(dvp, de, TMPFS_NODE_WHITEOUT);
		return 0;
	case DELETE:
		// Cleared so that taking the whiteout away does not ask for a new one in its place.
		cnp->cn_flags &= ~TMPFS_CN_DOWHITEOUT;
		de = tmpfs_dir_lookup(VP_TO_TMPFS_DIR(dvp), cnp);
		if (de == nullptr)
			return ENOENT;
		tmpfs_dir_detach(dvp, de);
		tmpfs_free_dirent(tmp, de);
		return 0;
	// Any other value, such as a LOOKUP probe for whiteout support, succeeds without touching the
	// directory.
	default:
		return 0;
	}
}

int
tmpfs_advlock(void *v)
{
	struct vop_advlock_args *ap = (struct vop_advlock_args *)v;
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(ap->a_vp);

	// The size is passed along because lock ranges may be given relative to the end of the file.
	return lf_advlock(ap, &node->tn_advlocks, node->tn_size);
}

// Entered with the interlock (the data object's lock) held.
int
tmpfs_getpages(void *v)
{
	struct vop_getpages_args *ap = (struct vop_getpages_args *)v;
	struct vnode *vp = ap->a_vp;
	const off_t offset = ap->a_offset;
	int *count = ap->a_count;
	const int flags = ap->a_flags;

	// Under PGO_LOCKED the caller keeps the interlock across the return; otherwise each early exit
	// must release it.
	if (vp->v_type != VREG) {
		if ((flags & PGO_LOCKED) == 0)
			mutex_exit(vp->v_interlock);
		return EINVAL;
	}
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);
	struct uvm_object *uobj = node->tn_spec.tn_reg.tn_aobj;
	// The page really wanted must start inside the file; its neighbours may lie past the end and
	// are trimmed next.
	if (offset + ((off_t)ap->a_centeridx << PAGE_SHIFT) >= vp->v_size) {
		if ((flags & PGO_LOCKED) == 0)
			mutex_exit(vp->v_interlock);
		return EINVAL;
	}
	// With 4096-byte pages, size 10000, offset 4096 and a count of 4 give (12288 - 4096) >> 12 = 2
	// pages.
	if (offset + ((off_t)*count << PAGE_SHIFT) > vp->v_size)
		*count = (int)((round_page(vp->v_size) - offset) >> PAGE_SHIFT);
	// A locked request is not served here; EBUSY makes the fault code come back without
	// PGO_LOCKED. It returns before the time marks, so the attempt leaves no trace in tn_status.
	if (flags & PGO_LOCKED)
		return EBUSY;
	if ((flags & PGO_NOTIMESTAMP) == 0) {
		int mflag = vp->v_mount->mnt_flag;
		if ((mflag & MNT_NOATIME) == 0)
			node->tn_status |= TN_ACCESSED;
		if (ap->a_access_type & VM_PROT_WRITE) {
			node->tn_status |= TN_MODIFIED;
			// With relative access times a write fault marks the access as well, even if
			// MNT_NOATIME skipped it above.
			if (mflag & MNT_RELATIME)
				node->tn_status |= TN_ACCESSED;
		}
	}
	if (ap->a_m != nullptr)
		memset(ap->a_m, 0, (size_t)*count * sizeof(struct vm_page *));
	// The data object holds the pages, so its pager does the work and releases the interlock.
	// PGO_ALLPAGES asks for the whole trimmed range, not just the centre page.
	return uobj->pgops->pgo_get(uobj, offset, ap->a_m, count, ap->a_centeridx,
	    ap->a_access_type, ap->a_advice, flags | PGO_ALLPAGES);
}

// Entered with the interlock held; the pager releases it.
int
tmpfs_putpages(void *v)
{
	struct vop_putpages_args *ap = (struct vop_putpages_args *)v;
	struct vnode *vp = ap->a_vp;

	// Other types have no data object, so there is nothing to write back; the interlock must still
	// be released, as the pager would do.
	if (vp->v_type != VREG) {
		mutex_exit(vp->v_interlock);
		return 0;
	}
	struct uvm_object *uobj = VP_TO_TMPFS_NODE(vp)->tn_spec.tn_reg.tn_aobj;
	// The pager unlocks the object's lock, so it has to be the very lock the caller took through
	// the vnode.
	KASSERT(vp->v_interlock == uobj->vmobjlock);
	return uobj->pgops->pgo_put(uobj, ap->a_offlo, ap->a_offhi, ap->a_flags);
}

// tmpfs nodes: creation and destruction, the node-to-vnode association,
// the resize of regular files and the attribute changes.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kauth.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_bio.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs.h"
#include "fs/tmpfs/tmpfs_vnops.h"

// Manages tmpfs nodes from allocation to release and gives each one a vnode on demand. A new node
// is filled in and put on the mount's list without a vnode; tmpfs_vnode_get later finds or creates
// it, with tn_vnode_lock guarding the link. The attribute functions check the read-only mount and
// mostly the immutable flags, ask kauth with a decision of their own, and then change the node.
// Changes set bits in tn_status, which tmpfs_update turns into timestamps. File sizes pass through
// tmpfs_reg_resize, which keeps the memory charged to the mount in step with the page count.
int
tmpfs_alloc_node(struct tmpfs_mnt *tmp, enum vtype type, uid_t uid, gid_t gid,
    mode_t mode, const char *target, dev_t rdev, struct tmpfs_node **node)
{
	struct tmpfs_node *nnode = tmpfs_node_get(tmp);
	if (nnode == nullptr)
		return ENOSPC;

	nnode->tn_links = 0;
	nnode->tn_vnode = nullptr;
	nnode->tn_entry_hint = nullptr;
	// Live nodes do not overlap, so dividing the address by the node size gives each its own
	// number. A number can return once its node is freed, and the random generation helps to tell
	// the two apart.
	nnode->tn_fileid = (uint64_t)((uintptr_t)nnode / sizeof(struct tmpfs_node));
	nnode->tn_generation = (uint32_t)random() & TN_GEN_MASK;
	nnode->tn_type = type;
	nnode->tn_size = 0;
	nnode->tn_status = 0;
	nnode->tn_flags = 0;
	nnode->tn_advlocks = nullptr;
	tmpfs_timestamp(&nnode->tn_atime);
	nnode->tn_birthtime = nnode->tn_ctime = nnode->tn_mtime = nnode->tn_atime;
	nnode->tn_owner = uid;
	nnode->tn_group = gid;
	nnode->tn_mode = mode;
	memset(&nnode->tn_spec, 0, sizeof(nnode->tn_spec));

	switch (type) {
	case VREG:
		// The memory object is created at the largest size a file may have; pages are charged to
		// the mount only as tmpfs_reg_resize grows the file.
		nnode->tn_spec.tn_reg.tn_aobj = uao_create(TMPFS_AOBJ_SIZE, 0);
		nnode->tn_spec.tn_reg.tn_aobj_pages = 0;
		break;
	case VDIR:
		// Null until the directory is placed in the tree; tmpfs_rename_lock_directory takes null
		// to mean removed.
		nnode->tn_spec.tn_dir.tn_parent = nullptr;
		TAILQ_INIT(&nnode->tn_spec.tn_dir.tn_dirents);
		nnode->tn_spec.tn_dir.tn_readdir_lastn = 0;
		nnode->tn_spec.tn_dir.tn_readdir_lastp = nullptr;
		nnode->tn_links++;	// its own "."
		break;
	case VLNK: {
		size_t len = strlen(target);
		KASSERT(len <= TMPFS_MAXLINKLEN);
		// The target is stored without a terminating null, so tn_size is its only length: "a/b"
		// takes three bytes and gives size 3. An empty target has no buffer.
		nnode->tn_size = (int64_t)len;
		if (len == 0) {
			nnode->tn_spec.tn_lnk.tn_target = nullptr;
			break;
		}
		char *buf = tmpfs_strname_alloc(tmp, len);
		if (buf == nullptr) {
			// The node is not yet on the list and its mutex not yet initialised, so handing the
			// memory back is enough.
			tmpfs_node_put(tmp, nnode);
			return ENOSPC;
		}
		memcpy(buf, target, len);
		nnode->tn_spec.tn_lnk.tn_target = buf;
		break;
	}
	case VBLK:
	case VCHR:
		nnode->tn_spec.tn_dev.tn_rdev = rdev;
		break;
	case VSOCK:
	case VFIFO:
		break;
	default:
		panic("tmpfs_alloc_node: type %d", (int)type);
	}

	mutex_init(&nnode->tn_vnode_lock, MUTEX_DEFAULT, IPL_NONE);
	// Listed last, so that a walk of the list meets only finished nodes.
	mutex_enter(&tmp->tm_list_lock);
	LIST_INSERT_HEAD(&tmp->tm_node_list, nnode, tn_mnt_link);
	mutex_exit(&tmp->tm_list_lock);
	*node = nnode;
	return 0;
}

// Takes the node off the list before tearing it down. The caller must make sure that nobody still
// uses the node or its mutex, which is destroyed here.
void
tmpfs_free_node(struct tmpfs_mnt *tmp, struct tmpfs_node *node)
{
	mutex_enter(&tmp->tm_list_lock);
	LIST_REMOVE(node, tn_mnt_link);
	mutex_exit(&tmp->tm_list_lock);

	switch (node->tn_type) {
	case VREG:
		// Returns the bytes charged for the file's pages, using the count that tmpfs_reg_resize
		// maintains.
		if (node->tn_spec.tn_reg.tn_aobj_pages > 0)
			tmpfs_mem_decr(tmp, node->tn_spec.tn_reg.tn_aobj_pages <<
			    TMPFS_PAGE_SHIFT);
		if (node->tn_spec.tn_reg.tn_aobj != nullptr)
			uao_detach(node->tn_spec.tn_reg.tn_aobj);
		break;
	case VLNK:
		// Mirrors the allocation: the size is the buffer's length, and an empty link has none.
		if (node->tn_size > 0)
			tmpfs_strname_free(tmp, node->tn_spec.tn_lnk.tn_target,
			    (size_t)node->tn_size);
		break;
	default:
		break;
	}
	mutex_destroy(&node->tn_vnode_lock);
	tmpfs_node_put(tmp, node);
}

// Entered with node->tn_vnode_lock held, which is released on every path.
// The vnode comes back referenced and locked exclusively.
int
tmpfs_vnode_get(struct mount *mp, struct tmpfs_node *node, struct vnode **vpp)
{
	struct vnode *vp;
	int error;

	KASSERT(mutex_owned(&node->tn_vnode_lock));
	while ((vp = node->tn_vnode) != nullptr) {
		// Reclaim must not destroy a linkless node while we are away.
		atomic_or_32(&node->tn_generation, TN_GEN_FETCHING);
		// The interlock is taken before the node lock is dropped, so the vnode cannot go away in
		// between; vget is entered with it held.
		mutex_enter(vp->v_interlock);
		mutex_exit(&node->tn_vnode_lock);
		error = vget(vp, LK_EXCLUSIVE);
		// The vnode was being reclaimed. Look again under the node lock: either tn_vnode has been
		// cleared and a new vnode is made below, or the wait repeats.
		if (error == ENOENT) {
			mutex_enter(&node->tn_vnode_lock);
			continue;
		}
		atomic_and_32(&node->tn_generation, ~TN_GEN_FETCHING);
		*vpp = vp;
		return error;
	}
	// Still set if the loop ended because the old vnode disappeared.
	if (node->tn_generation & TN_GEN_FETCHING)
		atomic_and_32(&node->tn_generation, ~TN_GEN_FETCHING);

	// A regular file's vnode shares its lock with the data object.
	kmutex_t *slock = node->tn_type == VREG ?
	    node->tn_spec.tn_reg.tn_aobj->vmobjlock : nullptr;
	// The node lock stays held until tn_vnode is set, so two callers cannot create two vnodes for
	// one node.
	error = getnewvnode(VT_TMPFS, mp, tmpfs_vnodeop_p, slock, &vp);
	if (error) {
		mutex_exit(&node->tn_vnode_lock);
		return error;
	}

	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	vp->v_type = node->tn_type;
	switch (node->tn_type) {
	case VDIR:
		// Only the root directory is its own parent.
		if (node->tn_spec.tn_dir.tn_parent == node)
			vp->v_vflag |= VV_ROOT;
		break;
	case VBLK:
	case VCHR:
		// Devices and FIFOs leave the ordinary vector for one that forwards their I/O to another
		// layer.
		vp->v_op = tmpfs_specop_p;
		tmpfs_spec_node_init(vp, node->tn_spec.tn_dev.tn_rdev);
		break;
	case VFIFO:
		vp->v_op = tmpfs_fifoop_p;
		break;
	default:
		break;
	}
	tmpfs_setsize(vp, node->tn_size);
	vp->v_data = node;
	node->tn_vnode = vp;
	mutex_exit(&node->tn_vnode_lock);
	*vpp = vp;
	return 0;
}

// Sets a regular file's size. Growth is charged before anything changes, so ENOSPC leaves the file
// as it was; shrinking returns its charge after the pages are gone.
int
tmpfs_reg_resize(struct vnode *vp, off_t newsize)
{
	struct tmpfs_mnt *tmp = VFS_TO_TMPFS(vp->v_mount);
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);
	struct uvm_object *uobj = node->tn_spec.tn_reg.tn_aobj;

	KASSERT(vp->v_type == VREG);
	KASSERT(newsize >= 0);
	if ((uint64_t)newsize > TMPFS_AOBJ_SIZE)
		return EFBIG;

	off_t oldsize = node->tn_size;
	// Sizes round up to whole pages: with 4096-byte pages, 5000 bytes take two and 3000 take one.
	size_t oldpages = (size_t)(round_page(oldsize) >> PAGE_SHIFT);
	size_t newpages = (size_t)(round_page(newsize) >> PAGE_SHIFT);

	if (newpages > oldpages) {
		if (!tmpfs_mem_incr(tmp, (newpages - oldpages) << PAGE_SHIFT))
			return ENOSPC;
	} else if (newsize < oldsize) {
		// Clears the rest of the last kept page, or a later growth would reveal old data.
		// Shrinking from 5000 to 3000 clears 4096 - 3000 = 1096 bytes; from 5000 to 4500 it clears
		// only the 500 bytes up to the old end.
		off_t zerolen = MIN((off_t)round_page(newsize), oldsize) - newsize;
		if (zerolen > 0)
			ubc_zerorange(uobj, newsize, (size_t)zerolen,
			    (vp->v_iflag & VI_TEXT) != 0 ? UBC_UNMAP : 0);
	}

	node->tn_spec.tn_reg.tn_aobj_pages = newpages;
	node->tn_size = newsize;
	tmpfs_setsize(vp, newsize);

	if (newpages < oldpages) {
		// Both calls below need this lock, and by the UVM convention pgo_put releases it, so there
		// is no mutex_exit here.
		mutex_enter(uobj->vmobjlock);
		uao_dropswap_range(uobj, (voff_t)newpages << PAGE_SHIFT,
		    (voff_t)oldpages << PAGE_SHIFT);
		// The dropped pages go too, or a later growth would see them.
		uobj->pgops->pgo_put(uobj, (voff_t)newpages << PAGE_SHIFT,
		    (voff_t)oldpages << PAGE_SHIFT, PGO_FREE);
		tmpfs_mem_decr(tmp, (oldpages - newpages) << PAGE_SHIFT);
	}
	if (newsize > oldsize)
		tmpfs_knote(vp, NOTE_EXTEND);
	return 0;
}

// Writes the times whose bits are pending and clears those bits. A null acc or mod stands for the
// current time, and the change time is always the current time.
void
tmpfs_update(struct vnode *vp, const struct timespec *acc,
    const struct timespec *mod, const struct timespec *birth)
{
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);

	if ((node->tn_status & TN_TIMES) == 0)
		return;
	if (birth != nullptr)
		node->tn_birthtime = *birth;
	struct timespec now;
	tmpfs_timestamp(&now);
	if (node->tn_status & TN_ACCESSED)
		node->tn_atime = acc != nullptr ? *acc : now;
	if (node->tn_status & TN_MODIFIED)
		node->tn_mtime = mod != nullptr ? *mod : now;
	if (node->tn_status & TN_CHANGED)
		node->tn_ctime = now;
	node->tn_status &= ~TN_TIMES;
}

static bool
tmpfs_rdonly(struct vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
}

// Unlike the other attribute changes this has no immutable test, since otherwise an immutable flag
// could not be cleared again.
int
tmpfs_chflags(struct vnode *vp, int flags, kauth_cred_t cred, struct lwp *l)
{
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);

	if (tmpfs_rdonly(vp))
		return EROFS;
	uint32_t nflags = (uint32_t)flags;
	// The exclusive or leaves the bits that differ, so passing the present system flags back
	// unchanged does not count as changing them.
	bool changing_sysflags = ((nflags ^ node->tn_flags) & TMPFS_FLAGS_SYSTEM) != 0;
	int action = KAUTH_VNODE_WRITE_FLAGS;
	if (changing_sysflags)
		action |= KAUTH_VNODE_WRITE_SYSFLAGS;
	if (node->tn_flags & (TMPFS_SF_IMMUTABLE | TMPFS_SF_APPEND))
		action |= KAUTH_VNODE_HAS_SYSFLAGS;

	bool owner = kauth_cred_geteuid(cred) == node->tn_owner;
	int decision;
	if (!changing_sysflags)
		decision = owner ? 0 : EACCES;
	else
		decision = owner ? EPERM : EACCES;
	int error = kauth_authorize_vnode(cred, action, vp, nullptr, decision);
	if (error)
		return error;

	if (!changing_sysflags)
		nflags = (node->tn_flags & TMPFS_FLAGS_SYSTEM) | (nflags & ~TMPFS_FLAGS_SYSTEM);
	node->tn_flags = nflags;
	node->tn_status |= TN_CHANGED;
	tmpfs_knote(vp, NOTE_ATTRIB);
	return 0;
}

int
tmpfs_chmod(struct vnode *vp, mode_t mode, kauth_cred_t cred, struct lwp *l)
{
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);

	if (tmpfs_rdonly(vp))
		return EROFS;
	if (node->tn_flags & TMPFS_FLAGS_IMMUTABLE_APPEND)
		return EPERM;
	int error = kauth_authorize_vnode(cred, KAUTH_VNODE_WRITE_SECURITY, vp,
	    nullptr, genfs_can_chmod(vp, cred, node->tn_owner, node->tn_group, mode));
	if (error)
		return error;
	// Bits outside the permission mask are dropped, so a file type in mode does no harm.
	node->tn_mode = mode & ALLPERMS;
	node->tn_status |= TN_CHANGED;
	tmpfs_knote(vp, NOTE_ATTRIB);
	return 0;
}

int
tmpfs_chown(struct vnode *vp, uid_t uid, gid_t gid, kauth_cred_t cred, struct lwp *l)
{
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);

	// VNOVAL means leave as is. It is replaced before the authorization, which compares the new
	// ids with the current ones.
	if (uid == (uid_t)VNOVAL)
		uid = node->tn_owner;
	if (gid == (gid_t)VNOVAL)
		gid = node->tn_group;
	if (tmpfs_rdonly(vp))
		return EROFS;
	if (node->tn_flags & TMPFS_FLAGS_IMMUTABLE_APPEND)
		return EPERM;
	int error = kauth_authorize_vnode(cred, KAUTH_VNODE_CHANGE_OWNERSHIP, vp,
	    nullptr, genfs_can_chown(vp, cred, node->tn_owner, node->tn_group, uid, gid));
	if (error)
		return error;
	node->tn_owner = uid;
	node->tn_group = gid;
	node->tn_status |= TN_CHANGED;
	tmpfs_knote(vp, NOTE_ATTRIB);
	return 0;
}

int
tmpfs_chsize(struct vnode *vp, off_t size, kauth_cred_t cred, struct lwp *l)
{
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);

	switch (vp->v_type) {
	case VDIR:
		return EISDIR;
	case VREG:
		if (tmpfs_rdonly(vp))
			return EROFS;
		break;
	case VBLK:
	case VCHR:
	case VFIFO:
		// Devices and FIFOs have no size to change, so the request succeeds without effect.
		return 0;
	default:
		return EOPNOTSUPP;
	}
	if (node->tn_flags & TMPFS_FLAGS_IMMUTABLE_APPEND)
		return EPERM;
	return tmpfs_truncate(vp, size);
}

// An equal length skips the resize. Pending times are written in every case, also after a failure,
// but the modified and changed bits are added only when the size really changed.
int
tmpfs_truncate(struct vnode *vp, off_t length)
{
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);
	int error = 0;

	if (length < 0)
		error = EINVAL;
	else if (node->tn_size != length) {
		error = tmpfs_reg_resize(vp, length);
		if (error == 0)
			node->tn_status |= TN_MODIFIED | TN_CHANGED;
	}
	tmpfs_update(vp, nullptr, nullptr, nullptr);
	return error;
}

// A time counts as given only if neither field is VNOVAL.
static bool
timespec_set(const struct timespec *ts)
{
	return ts->tv_sec != VNOVAL && ts->tv_nsec != VNOVAL;
}

int
tmpfs_chtimes(struct vnode *vp, const struct timespec *atime,
    const struct timespec *mtime, const struct timespec *btime, int vaflags,
    kauth_cred_t cred, struct lwp *l)
{
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);

	if (tmpfs_rdonly(vp))
		return EROFS;
	if (node->tn_flags & TMPFS_FLAGS_IMMUTABLE_APPEND)
		return EPERM;
	// Passes vaflags on because someone other than the owner may still set the times to now, given
	// write access.
	int error = kauth_authorize_vnode(cred, KAUTH_VNODE_WRITE_TIMES, vp,
	    nullptr, genfs_can_chtimes(vp, (u_int)vaflags, node->tn_owner, cred));
	if (error)
		return error;
	if (timespec_set(atime))
		node->tn_status |= TN_ACCESSED;
	if (timespec_set(mtime))
		node->tn_status |= TN_MODIFIED;
	if (btime->tv_sec == VNOVAL && btime->tv_nsec == VNOVAL)
		btime = nullptr;
	// An unset time stays as it is even when its bit was already pending.
	tmpfs_update(vp, timespec_set(atime) ? atime : nullptr,
	    timespec_set(mtime) ? mtime : nullptr, btime);
	tmpfs_knote(vp, NOTE_ATTRIB);
	return 0;
}

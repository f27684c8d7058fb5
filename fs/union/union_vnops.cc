// Union vnode operations: the merged lookup, opens that copy up, the
// attributes of both layers, name operations on the upper layer only and
// the pass-through of everything else to the upper vnode, else the lower.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/fcntl.h"
#include "sys/buf.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "uvm/uvm_object.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "fs/union/union.h"

// Serves operations on union vnodes by handing them to the vnodes of the two layers kept in each
// union_node. A union vnode shares the lock of its upper vnode and uses its own v_lock only while
// it has none, so upper vnodes arrive locked and lower ones are mostly locked around the call.
// union_lookup merges the layers and wraps the result with union_allocvp; name operations then
// pass the upper directory on through union_hand_upper. Lower files are not written: union_open,
// union_setattr and union_link copy a regular file up first. The kernel reaches all this through
// union_vnodeop_p, which also serves to recognise a union vnode.
vop_t *union_vnodeop_p;

namespace {

// The common start of the operation records. Reading a_desc through it lets union_call and
// union_pass handle a record without knowing its full type.
struct vop_generic_args {
	const struct vnodeop_desc *a_desc;
};

bool
union_rdonly(struct vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
}

// The operation on another vnode: the record's first vnode replaced.
int
union_call(struct vnode *vp, void *v)
{
	struct vop_generic_args *ap = (struct vop_generic_args *)v;
	// The descriptor holds the byte offset of the first vnode in the record. The caller's record
	// is changed in place and keeps the layer's vnode after the call.
	struct vnode **vpp = (struct vnode **)((char *)v + ap->a_desc->vdesc_vp_offsets[0]);
	*vpp = vp;
	return vp->v_op[ap->a_desc->vdesc_offset](v);
}

// The upper vnode, else the lower one (locked around the call when asked).
int
union_pass(void *v, bool lock_lower)
{
	struct vop_generic_args *ap = (struct vop_generic_args *)v;
	struct vnode **vpp = (struct vnode **)((char *)v + ap->a_desc->vdesc_vp_offsets[0]);
	struct vnode *vp = *vpp;
	struct union_node *un = VTOUNION(vp);
	// No locking is needed here, since a locked union vnode means a locked upper vnode.
	if (un->un_uppervp != nullptr)
		return union_call(un->un_uppervp, v);
	struct vnode *lvp = un->un_lowervp;
	if (lvp == nullptr)
		return EOPNOTSUPP;
	if (!lock_lower)
		return union_call(lvp, v);
	vn_lock(lvp, LK_EXCLUSIVE | LK_RETRY);
	int error = union_call(lvp, v);
	VOP_UNLOCK(lvp);
	return error;
}

// Hands a locked union directory's upper vnode to an operation that
// consumes it: a reference for the upper vnode, the union vnode released
// with its lock left on the upper one.
struct vnode *
union_hand_upper(struct vnode *dvp)
{
	struct union_node *un = VTOUNION(dvp);
	struct vnode *udvp = un->un_uppervp;
	// This reference comes first, because the vput below may drop the last one on the union vnode,
	// and with it the union's hold on the upper vnode.
	vref(udvp);
	// Tells the next union_unlock to clear the flag and leave the upper lock held. That unlock is
	// the one inside vput, so the caller ends up with the upper vnode locked and referenced.
	un->un_flags |= UN_KLOCK;
	vput(dvp);
	return udvp;
}

// A lookup in the upper layer that descends into file systems mounted
// on what it finds.
int
union_lookup1(struct vnode *rootvp, struct vnode *udvp, struct vnode **vpp,
    struct componentname *cnp)
{
	struct vnode *tdvp;
	int error;

	// ".." at the root of a file system mounted inside the upper tree
	// climbs to the directory it covers, up to the layer's root.
	struct vnode *dvp = udvp;
	if (cnp->cn_flags & ISDOTDOT) {
		while (dvp != rootvp && (dvp->v_vflag & VV_ROOT) != 0 &&
		    dvp->v_mount->mnt_vnodecovered != nullptr)
			dvp = dvp->v_mount->mnt_vnodecovered;
	}
	if (dvp != udvp) {
		// The child's lock goes before the parent's is taken.
		vref(dvp);
		VOP_UNLOCK(udvp);
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		error = VOP_LOOKUP(dvp, &tdvp, cnp);
		// The lookup may return dvp itself, which then has two references and one lock. The lock
		// stays with the result and the extra reference is dropped further down. In both branches
		// udvp is locked again, as the caller expects, after its parent.
		if (error == 0 && tdvp == dvp)
			vn_lock(udvp, LK_EXCLUSIVE | LK_RETRY);	// tdvp keeps dvp's lock
		else {
			vput(dvp);
			vn_lock(udvp, LK_EXCLUSIVE | LK_RETRY);
		}
		if (error == 0 && tdvp == dvp)
			vrele(dvp);
		if (error != 0) {
			*vpp = nullptr;
			return error;
		}
		*vpp = tdvp;
		return 0;
	}
	error = VOP_LOOKUP(udvp, &tdvp, cnp);
	if (error != 0) {
		*vpp = nullptr;
		return error;
	}
	struct mount *mp;
	// The loop also gets through mounts stacked on one another. A result equal to udvp, as for
	// ".", is left alone, since releasing its lock would take away the caller's.
	while (tdvp != udvp && tdvp->v_type == VDIR && (mp = tdvp->v_mountedhere) != nullptr) {
		// A mount on its way out: the lookup fails as the generic one does.
		error = vfs_busy(mp, nullptr);
		// The vnode is let go only after vfs_busy has pinned the mount, which therefore cannot
		// vanish before VFS_ROOT is called.
		vput(tdvp);
		if (error != 0) {
			*vpp = nullptr;
			return error;
		}
		error = VFS_ROOT(mp, &tdvp);
		vfs_unbusy(mp, false, nullptr);
		if (error != 0) {
			*vpp = nullptr;
			return error;
		}
	}
	*vpp = tdvp;
	return 0;
}

} // namespace

// Looks in the upper directory, then in the lower one unless a whiteout or an opaque directory
// hides it, and wraps what was found in one union vnode. A directory found only below gets a
// shadow directory above, so that later changes in it have somewhere to go. The caller's directory
// stays locked, and the result is returned locked.
int
union_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct componentname *cnp = ap->a_cnp;
	struct union_node *dun = VTOUNION(dvp);
	struct union_mountinfo *um = MOUNTTOUNIONMOUNT(dvp->v_mount);
	const int flags = cnp->cn_flags;
	const enum nameiop op = cnp->cn_nameiop;

	*ap->a_vpp = nullptr;
	// Removal and renaming can be refused before searching. Creation is judged later, because an
	// existing name must still be found on a read-only union.
	if ((flags & ISLASTCN) && union_rdonly(dvp) && (op == DELETE || op == RENAME))
		return EROFS;

start:
	struct vnode *upperdvp = dun->un_uppervp, *lowerdvp = dun->un_lowervp;
	struct vnode *uppervp = nullptr, *lowervp = nullptr;
	int uerror = ENOENT, lerror = ENOENT;
	bool iswhiteout = false;

	if (upperdvp != nullptr) {
		// Cleared so that the flag, when seen after the call, comes from this lookup and not from
		// an earlier pass.
		cnp->cn_flags &= ~ISWHITEOUT;
		uerror = union_lookup1(um->um_upperroot, upperdvp, &uppervp, cnp);
		// The layer took more of the path than this one name, so its result goes back as it is,
		// without a union vnode around it.
		if (cnp->cn_consume != 0) {
			*ap->a_vpp = uppervp;
			return uerror;
		}
		// A name missing above is hidden below in two cases: the upper directory holds a whiteout
		// for it, or that directory is opaque as a whole.
		if (uerror == ENOENT || uerror == EJUSTRETURN) {
			if (cnp->cn_flags & ISWHITEOUT)
				iswhiteout = true;
			else if (lowerdvp != nullptr && union_opaque(upperdvp))
				iswhiteout = true;
		}
	}

	if (lowerdvp != nullptr && !iswhiteout) {
		// The lower lookup borrows the caller's componentname. Operation, credential and whiteout
		// flag have to be put back for the upper file system, which acts on them later.
		kauth_cred_t saved_cred = cnp->cn_cred;
		int saved_flags = cnp->cn_flags;
		lerror = 0;
		vn_lock(lowerdvp, LK_EXCLUSIVE | LK_RETRY);
		// The caller must be able to search the lower directory too.
		if (um->um_opmode == UNION_MODE_BELOW)
			lerror = VOP_ACCESS(lowerdvp, VEXEC, saved_cred);
		if (lerror == 0) {
			// The lower layer is only searched. With CREATE or DELETE left in place, its file
			// system would prepare for a change that never comes.
			cnp->cn_nameiop = LOOKUP;
			if (um->um_opmode == UNION_MODE_BELOW)
				cnp->cn_cred = um->um_mountcred;
			lerror = VOP_LOOKUP(lowerdvp, &lowervp, cnp);
			cnp->cn_nameiop = op;
			cnp->cn_cred = saved_cred;
			// The whiteout flag must describe the upper directory, so whatever the lower lookup
			// did to it is replaced by the saved value.
			cnp->cn_flags = (cnp->cn_flags & ~ISWHITEOUT) | (saved_flags & ISWHITEOUT);
		}
		// The lower vnode keeps its reference but not its lock. For "." it is lowerdvp itself,
		// which is unlocked just once, by the next statement.
		if (lerror == 0 && lowervp != nullptr && lowervp != lowerdvp)
			VOP_UNLOCK(lowervp);
		VOP_UNLOCK(lowerdvp);
		if (cnp->cn_consume != 0) {
			if (uppervp != nullptr) {
				if (uppervp == upperdvp)
					vrele(uppervp);
				else
					vput(uppervp);
			}
			// The lock was dropped above, but a found vnode has to be returned locked.
			if (lerror == 0 && lowervp != nullptr)
				vn_lock(lowervp, LK_EXCLUSIVE | LK_RETRY);
			*ap->a_vpp = lowervp;
			return lerror;
		}
	} else if (lowerdvp == nullptr && (cnp->cn_flags & ISDOTDOT) && dun->un_parent != nullptr) {
		// A directory that exists only above has no lower ".." to search, so the lower parent is
		// taken from the parent's union node.
		lowervp = VTOUNION(dun->un_parent)->un_lowervp;
		if (lowervp != nullptr) {
			vref(lowervp);
			lerror = 0;
		}
	}
	if (lerror != 0)
		lowervp = nullptr;

	// EJUSTRETURN means the name is free and could be created, which a read-only union must not
	// allow.
	if (uerror == EJUSTRETURN && (flags & ISLASTCN) && union_rdonly(dvp) &&
	    (op == CREATE || op == RENAME))
		uerror = EROFS;

	if (uerror != 0) {
		if (lerror != 0)
			return uerror;
		if (lowervp->v_type == VDIR && upperdvp != nullptr) {
			int error = union_mkshadow(um, upperdvp, cnp, &uppervp);
			if (error != 0) {
				vrele(lowervp);
				return error;
			}
			// An operation that changes the name needs the upper file system's own lookup of it.
			// The second pass finds the new shadow directory, so uerror is then 0 and this branch
			// is not entered again. A plain LOOKUP can use the shadow at once.
			if (op != LOOKUP) {
				vput(uppervp);
				vrele(lowervp);
				goto start;
			}
		} else if (lowervp->v_type == VDIR) {
			// No upper directory to shadow in (read-only union): lower only.
			uppervp = nullptr;
		}
	}

	// The parent of ".." is not this directory: no reference cycle.
	const bool dotdot = (cnp->cn_flags & ISDOTDOT) != 0;
	int error = union_allocvp(ap->a_vpp, dvp->v_mount, dotdot ? nullptr : dvp,
	    dotdot ? nullptr : upperdvp, dotdot ? nullptr : cnp, uppervp, lowervp, 1);
	// After a failure the layer vnodes are still ours. For "." the upper one is upperdvp, whose
	// lock belongs to the caller, so only the reference is dropped.
	if (error != 0) {
		if (uppervp != nullptr) {
			if (uppervp == upperdvp)
				vrele(uppervp);
			else
				vput(uppervp);
		}
		if (lowervp != nullptr)
			vrele(lowervp);
		return error;
	}
	return 0;
}

// Creates in the upper directory only. dvp is consumed on success and failure alike, which is why
// the early return releases it too.
int
union_create(void *v)
{
	struct vop_create_args *ap = (struct vop_create_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct union_node *un = VTOUNION(dvp);

	if (un->un_uppervp == nullptr) {
		vput(dvp);
		return EROFS;
	}
	// Saved now, because union_hand_upper gives up the reference that keeps dvp valid.
	struct mount *mp = dvp->v_mount;
	struct vnode *udvp = union_hand_upper(dvp);
	struct vnode *vp;
	int error = VOP_CREATE(udvp, &vp, ap->a_cnp, ap->a_vap);
	if (error != 0)
		return error;
	// The new file has no lower vnode. If wrapping it fails, it still exists in the upper layer
	// and only the vnode is released.
	error = union_allocvp(ap->a_vpp, mp, nullptr, nullptr, ap->a_cnp, vp, nullptr, 1);
	if (error != 0)
		vput(vp);
	return error;
}

// Same steps and ownership as in union_create, with the node made by VOP_MKNOD.
int
union_mknod(void *v)
{
	struct vop_mknod_args *ap = (struct vop_mknod_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct union_node *un = VTOUNION(dvp);

	if (un->un_uppervp == nullptr) {
		vput(dvp);
		return EROFS;
	}
	struct mount *mp = dvp->v_mount;
	struct vnode *udvp = union_hand_upper(dvp);
	struct vnode *vp;
	int error = VOP_MKNOD(udvp, &vp, ap->a_cnp, ap->a_vap);
	if (error != 0)
		return error;
	error = union_allocvp(ap->a_vpp, mp, nullptr, nullptr, ap->a_cnp, vp, nullptr, 1);
	if (error != 0)
		vput(vp);
	return error;
}

int
union_mkdir(void *v)
{
	struct vop_mkdir_args *ap = (struct vop_mkdir_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct union_node *un = VTOUNION(dvp);

	if (un->un_uppervp == nullptr) {
		vput(dvp);
		return EROFS;
	}
	struct mount *mp = dvp->v_mount;
	// Unlike the file operations, this one names dvp as the parent of the new union vnode, so dvp
	// has to outlive union_hand_upper.
	vref(dvp);
	struct vnode *udvp = union_hand_upper(dvp);
	struct vnode *vp;
	int error = VOP_MKDIR(udvp, &vp, ap->a_cnp, ap->a_vap);
	if (error == 0) {
		error = union_allocvp(ap->a_vpp, mp, dvp, nullptr, ap->a_cnp, vp, nullptr, 1);
		if (error != 0)
			vput(vp);
	}
	vrele(dvp);
	return error;
}

// Follows union_create too; the link text goes to the upper file system unchanged.
int
union_symlink(void *v)
{
	struct vop_symlink_args *ap = (struct vop_symlink_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct union_node *un = VTOUNION(dvp);

	if (un->un_uppervp == nullptr) {
		vput(dvp);
		return EROFS;
	}
	struct mount *mp = dvp->v_mount;
	struct vnode *udvp = union_hand_upper(dvp);
	struct vnode *vp;
	int error = VOP_SYMLINK(udvp, &vp, ap->a_cnp, ap->a_vap, ap->a_target);
	if (error != 0)
		return error;
	error = union_allocvp(ap->a_vpp, mp, nullptr, nullptr, ap->a_cnp, vp, nullptr, 1);
	if (error != 0)
		vput(vp);
	return error;
}

int
union_whiteout(void *v)
{
	struct vop_whiteout_args *ap = (struct vop_whiteout_args *)v;
	struct union_node *un = VTOUNION(ap->a_dvp);
	if (un->un_uppervp == nullptr)
		return EOPNOTSUPP;
	return VOP_WHITEOUT(un->un_uppervp, ap->a_cnp, ap->a_flags);
}

int
union_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	struct vnode *vp = ap->a_vp;
	struct union_node *un = VTOUNION(vp);
	const int mode = ap->a_mode;
	struct vnode *tvp = un->un_uppervp;

	if (tvp == nullptr) {
		tvp = un->un_lowervp;
		if ((mode & FWRITE) && tvp->v_type == VREG) {
			// The second argument asks for the contents to be copied. With O_TRUNC they would be
			// thrown away at once, so only the file itself is made above.
			int error = union_copyup(un, (mode & O_TRUNC) == 0, ap->a_cred, curlwp);
			if (error == 0)
				error = VOP_OPEN(un->un_uppervp, mode, ap->a_cred);
			return error;
		}
		// The union mount's own MNT_NODEV is tested here, since the layer's file system sees only
		// the flags of its own mount.
		if ((tvp->v_type == VBLK || tvp->v_type == VCHR) && (vp->v_mount->mnt_flag & MNT_NODEV))
			return ENXIO;
		// Counts opens that went to the lower vnode. It is raised before the call and taken back
		// on failure; union_close lowers it again.
		un->un_openl++;
		vn_lock(tvp, LK_EXCLUSIVE | LK_RETRY);
		int error = VOP_OPEN(tvp, mode, ap->a_cred);
		VOP_UNLOCK(tvp);
		if (error != 0)
			un->un_openl--;
		return error;
	}
	if ((tvp->v_type == VBLK || tvp->v_type == VCHR) && (vp->v_mount->mnt_flag & MNT_NODEV))
		return ENXIO;
	return VOP_OPEN(tvp, mode, ap->a_cred);
}

int
union_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct union_node *un = VTOUNION(ap->a_vp);

	if (un->un_uppervp != nullptr)
		return VOP_CLOSE(un->un_uppervp, ap->a_fflag, ap->a_cred);
	struct vnode *lvp = un->un_lowervp;
	if (un->un_openl > 0)
		un->un_openl--;
	vn_lock(lvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_CLOSE(lvp, ap->a_fflag, ap->a_cred);
	VOP_UNLOCK(lvp);
	return error;
}

int
union_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;
	struct union_node *un = VTOUNION(vp);

	// On a read-only union only files, directories and links refuse writing. Writing to a device,
	// fifo or socket does not change the file system, so those go on to the layer's check.
	if ((ap->a_mode & VWRITE) && union_rdonly(vp)) {
		switch (vp->v_type) {
		case VREG:
		case VDIR:
		case VLNK:
			return EROFS;
		default:
			break;
		}
	}
	if (un->un_uppervp != nullptr)
		return VOP_ACCESS(un->un_uppervp, ap->a_mode, ap->a_cred);
	struct vnode *lvp = un->un_lowervp;
	if (lvp == nullptr)
		return EACCES;
	vn_lock(lvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_ACCESS(lvp, ap->a_mode, ap->a_cred);
	// In below mode the credential of whoever mounted the union must be allowed as well as the
	// caller's.
	if (error == 0 && MOUNTTOUNIONMOUNT(vp->v_mount)->um_opmode == UNION_MODE_BELOW)
		error = VOP_ACCESS(lvp, ap->a_mode, MOUNTTOUNIONMOUNT(vp->v_mount)->um_mountcred);
	VOP_UNLOCK(lvp);
	return error;
}

int
union_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct union_node *un = VTOUNION(vp);
	struct vattr *vap = ap->a_vap, va;
	int error;

	struct vnode *uvp = un->un_uppervp;
	if (uvp != nullptr) {
		error = VOP_GETATTR(uvp, vap, ap->a_cred);
		if (error != 0)
			return error;
		// UN_NOSIZE stands in for the size of the layer that was not asked.
		union_newsize(vp, (off_t)vap->va_size, UN_NOSIZE);
	}
	// With an upper vnode the caller's record is already filled, so the lower attributes go into a
	// local one.
	struct vattr *lvap = uvp != nullptr ? &va : vap;
	struct vnode *lvp = un->un_lowervp;
	if (lvp != nullptr && (uvp == nullptr || vp->v_type == VDIR)) {
		vn_lock(lvp, LK_SHARED | LK_RETRY);
		error = VOP_GETATTR(lvp, lvap, ap->a_cred);
		VOP_UNLOCK(lvp);
		if (error != 0)
			return error;
		union_newsize(vp, UN_NOSIZE, (off_t)lvap->va_size);
		// Two plain counts of 2 stay 2, and a count of 1 on either side gives 1. Otherwise they
		// are added: 5 above and 3 below give 8.
		if (uvp != nullptr && vp->v_type == VDIR) {
			// Directories in both layers.
			if (vap->va_nlink == 2 && va.va_nlink == 2)
				;
			else if (vap->va_nlink == 1 || va.va_nlink == 1)
				vap->va_nlink = 1;
			else
				vap->va_nlink += va.va_nlink;
		}
	}
	// Reports the union's own id, so that files from both layers appear to lie on one file system.
	vap->va_fsid = (dev_t)(int64_t)vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
	return 0;
}

int
union_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct union_node *un = VTOUNION(vp);
	struct vattr *vap = ap->a_vap;
	// VNOVAL in a field means that it is not to be changed, and the tests below depend on that.
	const bool size_change = vap->va_size != (uint64_t)VNOVAL;

	if ((vap->va_flags != (u_long)VNOVAL || vap->va_uid != (uid_t)VNOVAL ||
	     vap->va_gid != (gid_t)VNOVAL || vap->va_atime.tv_sec != VNOVAL ||
	     vap->va_mtime.tv_sec != VNOVAL || vap->va_mode != (mode_t)VNOVAL) &&
	    union_rdonly(vp))
		return EROFS;
	if (size_change) {
		if (vp->v_type == VDIR)
			return EISDIR;
		// Devices, fifos and sockets get past this test, since setting their size changes nothing
		// stored.
		if ((vp->v_type == VREG || vp->v_type == VLNK) && union_rdonly(vp))
			return EROFS;
	}
	if (un->un_uppervp == nullptr && un->un_lowervp->v_type == VREG) {
		// Truncation to 0 makes the argument 0, so no data is copied only to be dropped. Growing
		// or shrinking to another size needs the old contents.
		int error = union_copyup(un, !(size_change && vap->va_size == 0), ap->a_cred,
		    curlwp);
		if (error != 0)
			return error;
	}
	if (un->un_uppervp != nullptr) {
		int error = VOP_SETATTR(un->un_uppervp, vap, ap->a_cred);
		if (error == 0 && size_change)
			union_newsize(vp, (off_t)vap->va_size, UN_NOSIZE);
		return error;
	}
	// Devices, fifos and sockets only below: no change but a truncation to 0.
	if (!size_change || vap->va_size == 0)
		return 0;
	return EROFS;
}

int
union_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct union_node *un = VTOUNION(vp);
	int error;

	if (un->un_uppervp != nullptr) {
		error = VOP_READ(un->un_uppervp, ap->a_uio, ap->a_ioflag, ap->a_cred);
		// Having read up to an offset proves that the file is at least that long. If the known
		// size is 4096 and the read ends at 6000, the size is raised to 6000.
		if (error == 0 && ap->a_uio->uio_offset > un->un_uppersize)
			union_newsize(vp, ap->a_uio->uio_offset, UN_NOSIZE);
		return error;
	}
	struct vnode *lvp = un->un_lowervp;
	vn_lock(lvp, LK_SHARED | LK_RETRY);
	error = VOP_READ(lvp, ap->a_uio, ap->a_ioflag, ap->a_cred);
	VOP_UNLOCK(lvp);
	if (error == 0 && ap->a_uio->uio_offset > un->un_lowersize)
		union_newsize(vp, UN_NOSIZE, ap->a_uio->uio_offset);
	return error;
}

int
union_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	struct union_node *un = VTOUNION(vp);

	if (un->un_uppervp == nullptr) {
		struct vnode *lvp = un->un_lowervp;
		// These types keep no data in the file system, so they are written through the lower vnode
		// without a copy above.
		switch (lvp->v_type) {
		case VSOCK:
		case VCHR:
		case VBLK:
		case VFIFO: {
			vn_lock(lvp, LK_EXCLUSIVE | LK_RETRY);
			int error = VOP_WRITE(lvp, ap->a_uio, ap->a_ioflag, ap->a_cred);
			VOP_UNLOCK(lvp);
			return error;
		}
		default:
			// A regular file opened for writing was copied up by union_open, so getting here means
			// that this rule was broken.
			panic("union: missing upper layer in write");
		}
	}
	int error = VOP_WRITE(un->un_uppervp, ap->a_uio, ap->a_ioflag, ap->a_cred);
	if (error == 0 && ap->a_uio->uio_offset > un->un_uppersize)
		union_newsize(vp, ap->a_uio->uio_offset, UN_NOSIZE);
	return error;
}

// Like the other calls that pass false, this one reaches a lower vnode without its lock; those
// passing true lock it around the call.
int
union_ioctl(void *v) { return union_pass(v, false); }
int
union_poll(void *v) { return union_pass(v, false); }
int
union_mmap(void *v) { return union_pass(v, false); }
int
union_seek(void *v) { return union_pass(v, false); }
int
union_advlock(void *v) { return union_pass(v, false); }
int
union_bwrite(void *v) { return union_pass(v, false); }
int
union_strategy(void *v) { return union_pass(v, false); }
int
union_kqfilter(void *v) { return union_pass(v, false); }
int
union_pathconf(void *v) { return union_pass(v, true); }
int
union_readlink(void *v) { return union_pass(v, true); }

int
union_bmap(void *v)
{
	return union_pass(v, true);
}

int
union_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	struct vnode *vp = ap->a_vp;

	// The union vnode has no pages of its own that would need writing before it is reclaimed.
	if (ap->a_flags & FSYNC_RECLAIM)
		return 0;
	if ((vp->v_type == VBLK || vp->v_type == VCHR) && vp->v_specnode != nullptr) {
		int error = spec_fsync(v);
		if (error != 0)
			return error;
	}
	struct union_node *un = VTOUNION(vp);
	struct vnode *tvp = OTHERVP(vp);
	if (tvp == nullptr)
		return 0;
	// The upper vnode is already locked through the union vnode. The lower one has a lock of its
	// own, taken below.
	if (tvp == un->un_uppervp)
		return VOP_FSYNC(tvp, ap->a_cred, ap->a_flags, ap->a_offlo, ap->a_offhi);
	vn_lock(tvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_FSYNC(tvp, ap->a_cred, ap->a_flags, ap->a_offlo, ap->a_offhi);
	VOP_UNLOCK(tvp);
	return error;
}

int
union_remove(void *v)
{
	struct vop_remove_args *ap = (struct vop_remove_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct componentname *cnp = ap->a_cnp;
	struct union_node *dun = VTOUNION(dvp), *un = VTOUNION(vp);
	struct union_mountinfo *um = MOUNTTOUNIONMOUNT(dvp->v_mount);

	if (dun->un_uppervp == nullptr)
		panic("union remove: null upper vnode");
	int error;
	vref(vp);	// un outlives the releases below
	if (un->un_uppervp != nullptr) {
		struct vnode *udvp = union_hand_upper(dvp);
		struct vnode *uvp = union_hand_upper(vp);
		// If the name would show through from below, the upper file system is told to leave a
		// whiteout in place of the removed entry.
		if (union_dowhiteout(un, cnp->cn_cred))
			cnp->cn_flags |= DOWHITEOUT;
		error = VOP_REMOVE(udvp, uvp, cnp);
		if (error == 0)
			union_removed_upper(un);
	} else {
		// With nothing above to remove, a whiteout in the upper directory hides the lower file.
		// The vnodes are released only afterwards, as the call still needs the directory locked.
		error = union_mkwhiteout(um, dun->un_uppervp, cnp, un);
		vput(dvp);
		vput(vp);
		if (error == 0)
			union_removed_upper(un);
	}
	vrele(vp);
	return error;
}

int
union_link(void *v)
{
	struct vop_link_args *ap = (struct vop_link_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct componentname *cnp = ap->a_cnp;
	struct union_node *dun = VTOUNION(dvp);
	struct vnode *tvp = vp;
	int error = 0;

	if (vp->v_op == union_vnodeop_p) {
		struct union_node *un = VTOUNION(vp);
		if (un->un_uppervp == nullptr) {
			// The copy-up needs the directory it creates in unlocked
			// when that is this target directory.
			const bool unlocked = dun->un_uppervp == un->un_upperdir;
			if (unlocked)
				VOP_UNLOCK(dvp);
			// The link has to be made to an upper file, so one that exists only below is copied up
			// first, with its vnode locked for the copy.
			vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
			error = union_copyup(un, 1, cnp->cn_cred, curlwp);
			VOP_UNLOCK(vp);
			if (unlocked) {
				vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
				// While dvp was unlocked someone else may have made the name. The lookup is
				// therefore repeated: a hit gives EEXIST, and only EJUSTRETURN, a free name, lets
				// the link go on.
				if (error == 0) {
					struct vnode *xvp = nullptr;
					cnp->cn_nameiop = CREATE;
					cnp->cn_flags = LOCKPARENT | ISLASTCN;
					int e = VOP_LOOKUP(dun->un_uppervp, &xvp, cnp);
					if (e == 0) {
						vput(xvp);
						error = EEXIST;
					} else if (e != EJUSTRETURN)
						error = EROFS;
				}
			}
		}
		tvp = un->un_uppervp;
	}
	if (error != 0 || dun->un_uppervp == nullptr || tvp == nullptr) {
		vput(dvp);
		return error != 0 ? error : EROFS;
	}
	// Only the directory is consumed. The caller's hold on vp also keeps tvp valid during the
	// call.
	struct vnode *udvp = union_hand_upper(dvp);
	return VOP_LINK(udvp, tvp, cnp);
}

int
union_rename(void *v)
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	struct vnode *fdvp = ap->a_fdvp, *fvp = ap->a_fvp, *tdvp = ap->a_tdvp, *tvp = ap->a_tvp;
	int error = 0;

	struct vnode *ufdvp = fdvp, *ufvp = fvp, *utdvp = tdvp, *utvp = tvp;
	// A source that exists only below cannot be moved within the upper layer. EXDEV is the answer
	// for a rename across file systems, on which tools such as mv fall back to copying.
	if (fdvp->v_op == union_vnodeop_p && (ufdvp = VTOUNION(fdvp)->un_uppervp) == nullptr)
		error = EXDEV;
	if (error == 0 && fvp->v_op == union_vnodeop_p) {
		struct union_node *un = VTOUNION(fvp);
		if ((ufvp = un->un_uppervp) == nullptr)
			error = EXDEV;
		else if (un->un_lowervp != nullptr)
			ap->a_fcnp->cn_flags |= DOWHITEOUT;
	}
	if (error == 0 && tdvp->v_op == union_vnodeop_p &&
	    (utdvp = VTOUNION(tdvp)->un_uppervp) == nullptr)
		error = EXDEV;
	// The source vnodes come in referenced only, the target ones locked as well, hence vrele for
	// the first pair and vput for the second.
	if (error != 0) {
		vrele(fdvp);
		vrele(fvp);
		vput(tdvp);
		if (tvp != nullptr)
			vput(tvp);
		return error;
	}
	// The upper vnode is held before the union vnode is let go. If ufdvp is fdvp itself, the two
	// calls cancel out.
	vref(ufdvp);
	vrele(fdvp);
	vref(ufvp);
	vrele(fvp);
	if (tdvp->v_op == union_vnodeop_p)
		utdvp = union_hand_upper(tdvp);
	if (tvp != nullptr && tvp->v_op == union_vnodeop_p) {
		if (VTOUNION(tvp)->un_uppervp != nullptr) {
			utvp = union_hand_upper(tvp);
		} else {
			// Only below: the upper rename makes the name anew.
			vput(tvp);
			utvp = nullptr;
		}
	}
	return VOP_RENAME(ufdvp, ufvp, ap->a_fcnp, utdvp, utvp, ap->a_tcnp);
}

int
union_rmdir(void *v)
{
	struct vop_rmdir_args *ap = (struct vop_rmdir_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct componentname *cnp = ap->a_cnp;
	struct union_node *dun = VTOUNION(dvp), *un = VTOUNION(vp);
	struct union_mountinfo *um = MOUNTTOUNIONMOUNT(dvp->v_mount);

	if (dun->un_uppervp == nullptr)
		panic("union rmdir: null upper vnode");
	int error = un->un_uppervp != nullptr ? union_check_rmdir(un, cnp->cn_cred) : 0;
	// Nothing has been handed on yet, so a refusal has to release both vnodes here.
	if (error != 0) {
		vput(dvp);
		vput(vp);
		return error;
	}
	// Keeps un valid for union_removed_upper, after the branches below have given up the caller's
	// reference.
	vref(vp);
	if (un->un_uppervp != nullptr) {
		struct vnode *udvp = union_hand_upper(dvp);
		struct vnode *uvp = union_hand_upper(vp);
		if (union_dowhiteout(un, cnp->cn_cred))
			cnp->cn_flags |= DOWHITEOUT;
		error = VOP_RMDIR(udvp, uvp, cnp);
		if (error == 0)
			union_removed_upper(un);
	} else {
		error = union_mkwhiteout(um, dun->un_uppervp, cnp, un);
		vput(dvp);
		vput(vp);
		if (error == 0)
			union_removed_upper(un);
	}
	vrele(vp);
	return error;
}

int
union_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct union_node *un = VTOUNION(ap->a_vp);
	// Without an upper directory nothing is read here: the readdir hook
	// goes on in the lower one.
	if (un->un_uppervp == nullptr) {
		*ap->a_eofflag = 1;
		return 0;
	}
	// The caller's record is passed on whole, so the upper file system fills in the offset and end
	// flag directly.
	return union_call(un->un_uppervp, v);
}

int
union_abortop(void *v)
{
	struct vop_abortop_args *ap = (struct vop_abortop_args *)v;
	struct union_node *un = VTOUNION(ap->a_dvp);
	if (un->un_uppervp == nullptr)
		return 0;
	return VOP_ABORTOP(un->un_uppervp, ap->a_cnp);
}

int
union_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;
	struct union_node *un = VTOUNION(vp);
	// The cached directory vnodes go as soon as the vnode is unused. A node that is no longer in
	// the hash cannot be found by another lookup, so it is marked for recycling instead of being
	// kept.
	union_diruncache(un);
	*ap->a_recycle = (un->un_cacheflags & UN_INHASH) == 0;
	VOP_UNLOCK(vp);
	return 0;
}

int
union_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	return union_freevp(ap->a_vp);
}

int
union_revoke(void *v)
{
	struct vop_revoke_args *ap = (struct vop_revoke_args *)v;
	struct vnode *vp = ap->a_vp;
	struct union_node *un = VTOUNION(vp);
	if (un->un_uppervp != nullptr)
		VOP_REVOKE(un->un_uppervp, ap->a_flags);
	if (un->un_lowervp != nullptr)
		VOP_REVOKE(un->un_lowervp, ap->a_flags);
	// Both layers are revoked while un still holds them; vgone then tears down the union vnode.
	vgone(vp);
	return 0;
}

// Locks the upper vnode if there is one, else v_lock. Which of the two is right can change while
// the caller sleeps, because a copy-up gives the node an upper vnode, so the choice is checked
// after the lock is taken.
int
union_lock(void *v)
{
	struct vop_lock_args *ap = (struct vop_lock_args *)v;
	struct vnode *vp = ap->a_vp;
	struct union_node *un = VTOUNION(vp);
	const int flags = ap->a_flags;

	if (un == nullptr)
		return 0;
	for (;;) {
		mutex_enter(&un->un_lock);
		struct vnode *uvp = un->un_uppervp;
		mutex_exit(&un->un_lock);
		int error;
		if (uvp != nullptr) {
			error = VOP_LOCK(uvp, flags);
		} else {
			const krw_t op = (flags & LK_EXCLUSIVE) ? RW_WRITER : RW_READER;
			// A caller that must not sleep gets EBUSY when the lock is taken.
			if (flags & LK_NOWAIT)
				error = rw_tryenter(&vp->v_lock, op) ? 0 : EBUSY;
			else {
				rw_enter(&vp->v_lock, op);
				error = 0;
			}
		}
		if (error != 0)
			return error;
		mutex_enter(&un->un_lock);
		// Suppose a thread waits on v_lock while the holder copies the file up. It then gets
		// v_lock but finds an upper vnode set, so it releases v_lock and tries again with the
		// upper lock.
		const bool same = un->un_uppervp == uvp;
		mutex_exit(&un->un_lock);
		if (same)
			return 0;
		if (uvp != nullptr)
			VOP_UNLOCK(uvp);
		else
			rw_exit(&vp->v_lock);
	}
}

int
union_unlock(void *v)
{
	struct vop_unlock_args *ap = (struct vop_unlock_args *)v;
	struct vnode *vp = ap->a_vp;
	struct union_node *un = VTOUNION(vp);

	if (un == nullptr)
		return 0;
	// Works once only: the flag set by union_hand_upper is cleared, and the upper lock stays with
	// whoever received the upper vnode.
	if (un->un_flags & UN_KLOCK) {
		un->un_flags &= ~UN_KLOCK;
		return 0;
	}
	if (un->un_uppervp != nullptr)
		return VOP_UNLOCK(un->un_uppervp);
	rw_exit(&vp->v_lock);
	return 0;
}

// Asks the same lock that union_lock would take, and falls back to v_lock when there is no union
// node or no upper vnode.
int
union_islocked(void *v)
{
	struct vop_islocked_args *ap = (struct vop_islocked_args *)v;
	struct vnode *vp = ap->a_vp;
	struct union_node *un = VTOUNION(vp);

	if (un != nullptr && un->un_uppervp != nullptr)
		return VOP_ISLOCKED(un->un_uppervp);
	if (rw_write_held(&vp->v_lock))
		return LK_EXCLUSIVE;
	if (rw_read_held(&vp->v_lock))
		return LK_SHARED;
	return 0;
}

int
union_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct vnode *vp = ap->a_vp;
	struct union_node *un = VTOUNION(vp);
	printf("\ttag VT_UNION, vp=%p, uppervp=%p, lowervp=%p\n", vp, un->un_uppervp,
	    un->un_lowervp);
	if (un->un_uppervp != nullptr) {
		printf("union: upper\n");
		VOP_PRINT(un->un_uppervp);
	}
	if (un->un_lowervp != nullptr) {
		printf("union: lower\n");
		VOP_PRINT(un->un_lowervp);
	}
	if (un->un_dirstack != nullptr) {
		// The array of cached directories ends with a null pointer.
		for (struct vnode **vpp = un->un_dirstack; *vpp != nullptr; vpp++) {
			printf("dircache:\n");
			VOP_PRINT(*vpp);
		}
	}
	return 0;
}

// Union vnodes keep no pages of their own (their interlock is their own):
// reading and writing go through the layers' vnodes.
int
union_getpages(void *v)
{
	struct vop_getpages_args *ap = (struct vop_getpages_args *)v;
	// With PGO_LOCKED the caller keeps the interlock, so it must not be released here. Otherwise
	// it is this operation's job to release it, even on failure.
	if (ap->a_flags & PGO_LOCKED)
		return EBUSY;
	mutex_exit(ap->a_vp->v_interlock);
	return EINVAL;
}

int
union_putpages(void *v)
{
	struct vop_putpages_args *ap = (struct vop_putpages_args *)v;
	// There are no pages to flush, but the interlock still has to be released on return.
	mutex_exit(ap->a_vp->v_interlock);
	return 0;
}

namespace {

// Operations not listed here go to vn_default_error through the first entry. The pair of null
// pointers ends the table.
const struct vnodeopv_entry_desc union_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, union_lookup},
	{&vop_create_desc, union_create},
	{&vop_whiteout_desc, union_whiteout},
	{&vop_mknod_desc, union_mknod},
	{&vop_open_desc, union_open},
	{&vop_close_desc, union_close},
	{&vop_access_desc, union_access},
	{&vop_getattr_desc, union_getattr},
	{&vop_setattr_desc, union_setattr},
	{&vop_read_desc, union_read},
	{&vop_write_desc, union_write},
	{&vop_ioctl_desc, union_ioctl},
	{&vop_poll_desc, union_poll},
	{&vop_revoke_desc, union_revoke},
	{&vop_mmap_desc, union_mmap},
	{&vop_fsync_desc, union_fsync},
	{&vop_seek_desc, union_seek},
	{&vop_remove_desc, union_remove},
	{&vop_link_desc, union_link},
	{&vop_rename_desc, union_rename},
	{&vop_mkdir_desc, union_mkdir},
	{&vop_rmdir_desc, union_rmdir},
	{&vop_symlink_desc, union_symlink},
	{&vop_readdir_desc, union_readdir},
	{&vop_readlink_desc, union_readlink},
	{&vop_abortop_desc, union_abortop},
	{&vop_inactive_desc, union_inactive},
	{&vop_reclaim_desc, union_reclaim},
	{&vop_lock_desc, union_lock},
	{&vop_unlock_desc, union_unlock},
	{&vop_bmap_desc, union_bmap},
	{&vop_strategy_desc, union_strategy},
	{&vop_bwrite_desc, union_bwrite},
	{&vop_print_desc, union_print},
	{&vop_islocked_desc, union_islocked},
	{&vop_pathconf_desc, union_pathconf},
	{&vop_advlock_desc, union_advlock},
	{&vop_getpages_desc, union_getpages},
	{&vop_putpages_desc, union_putpages},
	{&vop_kqfilter_desc, union_kqfilter},
	{nullptr, nullptr},
};

} // namespace

// Ties the table to union_vnodeop_p, which receives the vector built from it. union_vfsops refers
// to this descriptor in its list.
const struct vnodeopv_desc union_vnodeop_opv_desc = {&union_vnodeop_p, union_vnodeop_entries};

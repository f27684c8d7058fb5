// Layered vnode operations: the bypass that maps any operation's vnode
// arguments down to the lower vnodes through its descriptor, and the
// operations the layer changes on the way.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/buf.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "uvm/uvm_object.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/genfs/layer.h"

namespace {

// Carries vnode operations from an upper vnode to the lower one it stands for. The bypass swaps
// the vnodes inside the caller's argument record, calls the same operation on the lower vnode,
// swaps them back and wraps a vnode that comes out. The specific operations add what depends on
// the upper mount, such as its read-only and no-device flags, or mark a node as removed so that it
// is recycled when inactive, and then mostly go on through the mount's bypass. Reclaim undoes what
// layer_node_alloc set up.
struct vop_generic_args {
	const struct vnodeop_desc *a_desc;
};

constexpr int VDESC_MAX_VPS = 8;

inline int
VCALL(struct vnode *vp, int off, void *ap)
{
	return vp->v_op[off](ap);
}

} // namespace

int
layer_bypass(void *v)
{
	struct vop_generic_args *ap = (struct vop_generic_args *)v;
	const struct vnodeop_desc *descp = ap->a_desc;
	const int *offs = descp->vdesc_vp_offsets;
	struct vnode **vps_p[VDESC_MAX_VPS] = {};
	struct vnode *old_vps[VDESC_MAX_VPS];
	int i;

	struct vnode *first = *(struct vnode **)((char *)v + offs[0]);
	vop_t *our_vnodeop_p = first->v_op;
	// Read now, because the upper vnode may lose its last reference below before the result is
	// wrapped.
	struct mount *mp = first->v_mount;
	if (MOUNTTOLAYERMOUNT(mp)->layerm_flags & LAYERM_DEBUGBYPASS)
		printf("%s: %s\n", __func__, descp->vdesc_name);

	for (i = 0; i < VDESC_MAX_VPS && offs[i] != -1; i++) {
		vps_p[i] = (struct vnode **)((char *)v + offs[i]);
		struct vnode *vp = *vps_p[i];
		old_vps[i] = nullptr;
		// Arguments after the first may be null or belong to another file system. They go down
		// unchanged, and the null in old_vps keeps the restoring loop away from them.
		if (i != 0 && (vp == nullptr || vp->v_op != our_vnodeop_p))
			continue;
		old_vps[i] = vp;
		*vps_p[i] = LAYERVPTOLOWERVP(vp);
		// The lower operation releases its own reference.
		if (descp->vdesc_flags & (VDESC_VP0_WILLRELE << i))
			vref(*vps_p[i]);
	}
	const int nvps = i;

	int error = VCALL(*vps_p[0], descp->vdesc_offset, v);

	// The record goes back to the caller with its upper vnodes in place. Where the operation
	// consumes an argument, the lower call used up the extra reference taken above, so the
	// caller's upper reference is dropped here. Argument 2, for example, is tested with
	// VDESC_VP0_WILLRELE << 2.
	for (i = 0; i < nvps; i++) {
		if (old_vps[i] == nullptr)
			continue;
		*vps_p[i] = old_vps[i];
		if (descp->vdesc_flags & (VDESC_VP0_WILLRELE << i))
			vrele(old_vps[i]);
	}

	// A vnode made by the lower operation must not reach the caller bare. layer_node_create
	// consumes its reference on success; on failure it is put here and the caller sees null.
	if (descp->vdesc_vpp_offset != -1 && error == 0) {
		struct vnode **vppp = *(struct vnode ***)((char *)v + descp->vdesc_vpp_offset);
		if (vppp != nullptr && *vppp != nullptr) {
			struct vnode *lvp = *vppp;
			error = layer_node_create(mp, lvp, vppp);
			if (error != 0) {
				vput(lvp);
				*vppp = nullptr;
			}
		}
	}
	return error;
}

int
layer_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct componentname *cnp = ap->a_cnp;
	struct vnode *dvp = ap->a_dvp;
	// Kept from before the lower call, so the tests after it use the flags the caller passed.
	const int flags = cnp->cn_flags;
	const bool rdonly = (dvp->v_mount->mnt_flag & MNT_RDONLY) != 0;

	if ((flags & ISLASTCN) && rdonly &&
	    (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME)) {
		*ap->a_vpp = nullptr;
		return EROFS;
	}
	struct vnode *ldvp = LAYERVPTOLOWERVP(dvp);
	ap->a_dvp = ldvp;
	int error = VCALL(ldvp, ap->a_desc->vdesc_offset, ap);
	struct vnode *vp = *ap->a_vpp;
	*ap->a_vpp = nullptr;
	ap->a_dvp = dvp;

	// EJUSTRETURN says that the name is absent but could be created. The lower mount may be
	// writable while this one is not, so the refusal has to be made here.
	if (error == EJUSTRETURN && (flags & ISLASTCN) && rdonly &&
	    (cnp->cn_nameiop == CREATE || cnp->cn_nameiop == RENAME))
		error = EROFS;
	if ((error == 0 || error == EJUSTRETURN) && vp != nullptr) {
		// The lower lookup returned the directory itself, as for ".". The caller already has its
		// upper vnode, so a reference on that replaces the one on the lower vnode.
		if (vp == ldvp) {
			*ap->a_vpp = dvp;
			vref(dvp);
			vrele(vp);
		} else {
			int e = layer_node_create(dvp->v_mount, vp, ap->a_vpp);
			if (e != 0) {
				vput(vp);
				error = e;
			}
		}
	}
	return error;
}

int
layer_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct vattr *vap = ap->a_vap;
	const bool rdonly = (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;

	// VNOVAL marks a field the caller did not set. It is cast to each field's type because a
	// narrower or unsigned field cannot hold -1 as such. The size is judged separately below,
	// since its answer depends on the vnode type.
	if ((vap->va_flags != (u_long)VNOVAL || vap->va_uid != (uid_t)VNOVAL ||
	     vap->va_gid != (gid_t)VNOVAL || vap->va_atime.tv_sec != VNOVAL ||
	     vap->va_mtime.tv_sec != VNOVAL || vap->va_mode != (mode_t)VNOVAL) && rdonly)
		return EROFS;
	if (vap->va_size != (uint64_t)VNOVAL) {
		switch (vp->v_type) {
		case VDIR:
			return EISDIR;
		case VCHR:
		case VBLK:
		case VSOCK:
		case VFIFO:
			// Nothing to truncate: the lower object is left alone.
			return 0;
		default:
			if (rdonly)
				return EROFS;
			break;
		}
	}
	return LAYERFS_DO_BYPASS(vp, ap);
}

int
layer_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	int error = LAYERFS_DO_BYPASS(vp, ap);
	if (error != 0)
		return error;
	// Files seen through the layer carry the upper mount's id, not the lower one that the bypass
	// filled in.
	ap->a_vap->va_fsid = (dev_t)(int64_t)vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
	return 0;
}

int
layer_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;

	if ((ap->a_mode & VWRITE) && (vp->v_mount->mnt_flag & MNT_RDONLY)) {
		// Writing to a device, socket or fifo does not change the file system, so those types pass
		// even on a read-only mount.
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			return EROFS;
		default:
			break;
		}
	}
	return LAYERFS_DO_BYPASS(vp, ap);
}

int
layer_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	struct vnode *vp = ap->a_vp;
	struct vnode *lvp = LAYERVPTOLOWERVP(vp);

	// The flag tested is the upper mount's, so devices can be barred here even if the lower mount
	// allows them.
	if ((lvp->v_type == VBLK || lvp->v_type == VCHR) && (vp->v_mount->mnt_flag & MNT_NODEV))
		return ENXIO;
	return LAYERFS_DO_BYPASS(vp, ap);
}

int
layer_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	struct vnode *vp = ap->a_vp;

	// Reclaiming the upper vnode needs no flush: the data belongs to the lower vnode, which lives
	// on.
	if (ap->a_flags & FSYNC_RECLAIM)
		return 0;
	if ((vp->v_type == VBLK || vp->v_type == VCHR) && vp->v_specnode != nullptr) {
		// An upper device vnode has a specnode of its own from layer_node_alloc, so it is synced
		// itself before the lower one.
		int error = spec_fsync(v);
		if (error != 0)
			return error;
	}
	return LAYERFS_DO_BYPASS(vp, ap);
}

int
layer_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;

	// The lower vnode stays referenced until reclaim.
	*ap->a_recycle = (VTOLAYER(vp)->layer_flags & LAYER_NODE_REMOVED) != 0;
	VOP_UNLOCK(vp);
	return 0;
}

int
layer_remove(void *v)
{
	struct vop_remove_args *ap = (struct vop_remove_args *)v;
	struct vnode *vp = ap->a_vp;

	// The bypass may drop the caller's reference; this one keeps the layer node alive until the
	// flag is set. The closing vrele can then lead to layer_inactive, which asks for recycling.
	vref(vp);
	int error = LAYERFS_DO_BYPASS(vp, ap);
	if (error == 0)
		VTOLAYER(vp)->layer_flags |= LAYER_NODE_REMOVED;
	vrele(vp);
	return error;
}

int
layer_rename(void *v)
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	struct vnode *fdvp = ap->a_fdvp, *tvp = ap->a_tvp;

	// An existing target is replaced by the rename, so it is held and marked as in layer_remove.
	// One on another mount has no node of this layer to mark and is left alone.
	if (tvp != nullptr) {
		if (tvp->v_mount == fdvp->v_mount)
			vref(tvp);
		else
			tvp = nullptr;
	}
	int error = LAYERFS_DO_BYPASS(fdvp, ap);
	if (tvp != nullptr) {
		if (error == 0)
			VTOLAYER(tvp)->layer_flags |= LAYER_NODE_REMOVED;
		vrele(tvp);
	}
	return error;
}

int
layer_rmdir(void *v)
{
	struct vop_rmdir_args *ap = (struct vop_rmdir_args *)v;
	struct vnode *vp = ap->a_vp;

	vref(vp);
	int error = LAYERFS_DO_BYPASS(vp, ap);
	if (error == 0)
		VTOLAYER(vp)->layer_flags |= LAYER_NODE_REMOVED;
	vrele(vp);
	return error;
}

int
layer_revoke(void *v)
{
	struct vop_revoke_args *ap = (struct vop_revoke_args *)v;
	struct vnode *vp = ap->a_vp;
	struct vnode *lvp = LAYERVPTOLOWERVP(vp);

	// Revoking can reclaim the upper vnode, whose reclaim drops the layer's reference on the lower
	// one; this reference keeps the lower vnode valid throughout.
	vref(lvp);
	int error = LAYERFS_DO_BYPASS(vp, ap);
	vrele(lvp);
	return error;
}

int
layer_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct layer_mount *lmp = MOUNTTOLAYERMOUNT(vp->v_mount);
	struct layer_node *xp = VTOLAYER(vp);
	struct vnode *lowervp = xp->layer_lowervp;

	if (vp == lmp->layerm_rootvp)
		lmp->layerm_rootvp = nullptr;
	// layer_node_find compares this pointer, so clearing it stops the dying node from matching
	// even before it is unlinked.
	xp->layer_lowervp = nullptr;
	mutex_enter(&lmp->layerm_hashlock);
	LIST_REMOVE(xp, layer_hash);
	mutex_exit(&lmp->layerm_hashlock);
	vp->v_data = nullptr;
	kmem_free(xp, lmp->layerm_size);
	// Gives back the reference from layer_node_alloc. It comes last, when no hashed node can still
	// name the lower vnode.
	vrele(lowervp);
	return 0;
}

// Calls the lower vnode directly instead of through the bypass, so a vnode that comes back is not
// wrapped.
int
layer_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	struct vnode *vp = LAYERVPTOLOWERVP(ap->a_vp);
	ap->a_vp = vp;
	return VCALL(vp, ap->a_desc->vdesc_offset, ap);
}

int
layer_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct vnode *vp = ap->a_vp;
	printf("\ttag VT_LAYERFS, vp=%p, lowervp=%p\n", vp, LAYERVPTOLOWERVP(vp));
	return 0;
}

// Entered with the shared interlock held.
int
layer_getpages(void *v)
{
	struct vop_getpages_args *ap = (struct vop_getpages_args *)v;
	struct vnode *vp = ap->a_vp;

	if (ap->a_flags & PGO_LOCKED)
		return EBUSY;
	vp = LAYERVPTOLOWERVP(vp);
	ap->a_vp = vp;
	// Upper and lower vnodes share one interlock, handed to getnewvnode in layer_node_alloc, so
	// the lock taken on the upper vnode satisfies this check.
	KASSERT(mutex_owned(vp->v_interlock));
	return VCALL(vp, ap->a_desc->vdesc_offset, ap);
}

int
layer_putpages(void *v)
{
	struct vop_putpages_args *ap = (struct vop_putpages_args *)v;
	struct vnode *vp = ap->a_vp;

	// The pages hang off the lower vnode, so there is nothing to write for the upper one. The
	// interlock is still released, as the caller expects of this operation.
	if (ap->a_flags & PGO_RECLAIM) {
		mutex_exit(vp->v_interlock);
		return 0;
	}
	vp = LAYERVPTOLOWERVP(vp);
	ap->a_vp = vp;
	KASSERT(mutex_owned(vp->v_interlock));
	return VCALL(vp, ap->a_desc->vdesc_offset, ap);
}

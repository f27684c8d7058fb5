// umap vnode operations: the layered bypass with the credentials mapped
// on the way down, and owners translated back on the way up.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "miscfs/umapfs/umap.h"

namespace {

// Passes vnode operations to the lower file system with the caller's ids translated. The wrappers
// use map_cred to swap a credential for a mapped duplicate, call the layer routine, and use
// unmap_cred to put the original back whether or not the call failed. umap_bypass, the table's
// default, finds the credentials through offsets in the operation's descriptor, so one function
// serves operations with different argument structures. umap_getattr works the other way and turns
// the lower owners into upper ones.
struct vop_generic_args {
	const struct vnodeop_desc *a_desc;
};

bool
real_cred(kauth_cred_t cred)
{
	// NOCRED and FSCRED are marker values with no ids behind them, so they must be neither
	// duplicated nor mapped.
	return cred != nullptr && cred != NOCRED && cred != FSCRED;
}

// A mapped duplicate in place of *credp; returns the caller's credential
// to put back (null when nothing was replaced).
kauth_cred_t
map_cred(struct mount *mp, kauth_cred_t *credp)
{
	kauth_cred_t saved = *credp;
	if (!real_cred(saved))
		return nullptr;
	*credp = kauth_cred_dup(saved);
	// Only the duplicate is rewritten, since other holders may share the original credential.
	umap_mapids(mp, *credp);
	return saved;
}

void
unmap_cred(kauth_cred_t *credp, kauth_cred_t saved)
{
	if (saved == nullptr)
		return;
	// Frees the duplicate made by map_cred. A null saved means nothing was replaced, so *credp
	// still belongs to the caller and must not be freed.
	kauth_cred_free(*credp);
	*credp = saved;
}

void
debug_ids(struct mount *mp, const char *what, kauth_cred_t before, kauth_cred_t after)
{
	if ((MOUNTTOLAYERMOUNT(mp)->layerm_flags & LAYERM_DEBUGBYPASS) == 0 || after == nullptr)
		return;
	printf("umap %s: uid %d gid %d -> uid %d gid %d\n", what,
	    (int)kauth_cred_geteuid(before), (int)kauth_cred_getegid(before),
	    (int)kauth_cred_geteuid(after), (int)kauth_cred_getegid(after));
}

} // namespace

int
umap_bypass(void *v)
{
	struct vop_generic_args *ap = (struct vop_generic_args *)v;
	const struct vnodeop_desc *descp = ap->a_desc;
	// Argument structures start with the descriptor pointer, and vdesc_vp_offsets[0] locates the
	// first vnode, whose mount supplies the maps. An operation sent here therefore needs a
	// non-null first vnode.
	struct vnode *first = *(struct vnode **)((char *)v + descp->vdesc_vp_offsets[0]);
	struct mount *mp = first->v_mount;

	kauth_cred_t *credpp = nullptr, savecred = nullptr;
	if (descp->vdesc_cred_offset != -1) {
		credpp = (kauth_cred_t *)((char *)v + descp->vdesc_cred_offset);
		// The credential argument and the component name's credential are handled separately; even
		// if both point to the same credential, each gets its own duplicate and its own saved
		// pointer.
		savecred = map_cred(mp, credpp);
		if (savecred != nullptr)
			debug_ids(mp, descp->vdesc_name, savecred, *credpp);
	}
	struct componentname *cnp = nullptr;
	kauth_cred_t savecompcred = nullptr;
	if (descp->vdesc_componentname_offset != -1) {
		cnp = *(struct componentname **)((char *)v + descp->vdesc_componentname_offset);
		if (cnp != nullptr)
			savecompcred = map_cred(mp, &cnp->cn_cred);
	}

	int error = layer_bypass(v);

	if (cnp != nullptr)
		unmap_cred(&cnp->cn_cred, savecompcred);
	if (credpp != nullptr)
		unmap_cred(credpp, savecred);
	return error;
}

int
umap_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct componentname *cnp = ap->a_cnp;
	kauth_cred_t saved = map_cred(ap->a_dvp->v_mount, &cnp->cn_cred);
	int error = layer_lookup(v);
	unmap_cred(&cnp->cn_cred, saved);
	return error;
}

int
umap_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct vattr *vap = ap->a_vap;

	int error = umap_bypass(v);
	if (error != 0)
		return error;
	struct umap_mount *ump = MOUNTTOUMAPMOUNT(vp->v_mount);
	// The lower file system filled in its own id; files seen through this mount must report this
	// mount's.
	vap->va_fsid = (dev_t)(int64_t)vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
	// With a map entry {1000, 5}, a lower owner of 5 is shown as 1000, and an owner found in no
	// entry becomes NOBODY. If several upper ids share one lower id, the first entry wins, so
	// mapping down and back need not give the original id.
	uint32_t uid = umap_reverse_findid(vap->va_uid, ump->umapm_mapdata, ump->umapm_nentries);
	vap->va_uid = uid == (uint32_t)-1 ? NOBODY : uid;
	uint32_t gid = umap_reverse_findid(vap->va_gid, ump->umapm_gmapdata,
	    ump->umapm_gnentries);
	vap->va_gid = gid == (uint32_t)-1 ? NULLGROUP : gid;
	return 0;
}

// The bypass maps only the source name's credential.
int
umap_rename(void *v)
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	struct componentname *tcnp = ap->a_tcnp;
	// This covers the target name, so that both names of the rename carry mapped ids.
	kauth_cred_t saved = map_cred(ap->a_fdvp->v_mount, &tcnp->cn_cred);
	int error = layer_rename(v);
	unmap_cred(&tcnp->cn_cred, saved);
	return error;
}

int
umap_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct vnode *vp = ap->a_vp;
	printf("\ttag VT_UMAPFS, vp=%p, lowervp=%p\n", vp, LAYERVPTOLOWERVP(vp));
	return 0;
}

vop_t *umap_vnodeop_p;

namespace {

// Operations not listed here fall to umap_bypass through the default entry, so one that needs
// special handling must be given its own line.
const struct vnodeopv_entry_desc umap_vnodeop_entries[] = {
	{&vop_default_desc, umap_bypass},
	{&vop_lookup_desc, umap_lookup},
	{&vop_getattr_desc, umap_getattr},
	{&vop_print_desc, umap_print},
	{&vop_rename_desc, umap_rename},
	{&vop_fsync_desc, layer_fsync},
	{&vop_inactive_desc, layer_inactive},
	{&vop_reclaim_desc, layer_reclaim},
	{&vop_open_desc, layer_open},
	{&vop_setattr_desc, layer_setattr},
	{&vop_access_desc, layer_access},
	{&vop_remove_desc, layer_remove},
	{&vop_revoke_desc, layer_revoke},
	{&vop_rmdir_desc, layer_rmdir},
	{&vop_bmap_desc, layer_bmap},
	{&vop_getpages_desc, layer_getpages},
	{&vop_putpages_desc, layer_putpages},
	{nullptr, nullptr},
};

} // namespace

const struct vnodeopv_desc umapfs_vnodeop_opv_desc = {&umap_vnodeop_p, umap_vnodeop_entries};

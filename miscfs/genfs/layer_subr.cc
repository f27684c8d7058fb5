// Layered nodes: the per-mount hash from lower to upper vnodes, making an
// upper vnode for a lower one, and the race between two makers.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/hash.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/genfs/layer.h"

namespace {

struct layer_node_hashhead *
layer_nhash(struct layer_mount *lmp, struct vnode *lowervp)
{
	return &lmp->layerm_node_hashtbl[((uintptr_t)lowervp >> 7) & lmp->layerm_node_hash];
}

} // namespace

void
layerfs_hashinit(struct layer_mount *lmp, u_int size)
{
	mutex_init(&lmp->layerm_hashlock, MUTEX_DEFAULT, IPL_NONE);
	lmp->layerm_node_hashtbl = (struct layer_node_hashhead *)hashinit(size, HASH_LIST, true,
	    &lmp->layerm_node_hash);
}

void
layerfs_hashdone(struct layer_mount *lmp)
{
	hashdone(lmp->layerm_node_hashtbl, HASH_LIST, lmp->layerm_node_hash);
	mutex_destroy(&lmp->layerm_hashlock);
}

// Called with layerm_hashlock held; a found vnode comes back referenced
// and the lock released.
struct vnode *
layer_node_find(struct mount *mp, struct vnode *lowervp)
{
	struct layer_mount *lmp = MOUNTTOLAYERMOUNT(mp);
	struct layer_node_hashhead *hd = layer_nhash(lmp, lowervp);

	KASSERT(mutex_owned(&lmp->layerm_hashlock));
loop:
	struct layer_node *a;
	LIST_FOREACH(a, hd, layer_hash) {
		if (a->layer_lowervp != lowervp || a->layer_vnode->v_mount != mp)
			continue;
		struct vnode *vp = a->layer_vnode;
		mutex_enter(vp->v_interlock);
		// Its cleaner waits for the lower lock, which the caller may hold.
		if ((vp->v_iflag & VI_XLOCK) != 0) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		mutex_exit(&lmp->layerm_hashlock);
		if (vget(vp, LK_NOWAIT) != 0) {
			kpause("layerfs", false, 1, nullptr);
			mutex_enter(&lmp->layerm_hashlock);
			goto loop;
		}
		return vp;
	}
	return nullptr;
}

int
layer_node_alloc(struct mount *mp, struct vnode *lowervp, struct vnode **vpp)
{
	struct layer_mount *lmp = MOUNTTOLAYERMOUNT(mp);
	struct vnode *vp;

	int error = getnewvnode(lmp->layerm_tag, mp, *lmp->layerm_vnodeop_p, lowervp->v_interlock,
	    &vp);
	if (error != 0)
		return error;
	vp->v_type = lowervp->v_type;
	mutex_enter(vp->v_interlock);
	vp->v_iflag |= VI_LAYER;
	vp->v_vflag = (vp->v_vflag & ~VV_MPSAFE) | (lowervp->v_vflag & VV_MPSAFE);
	mutex_exit(vp->v_interlock);

	struct layer_node *xp = (struct layer_node *)kmem_zalloc(lmp->layerm_size, KM_SLEEP);
	if (xp == nullptr) {
		ungetnewvnode(vp);
		return ENOMEM;
	}
	if ((vp->v_type == VBLK || vp->v_type == VCHR) && lowervp->v_specnode != nullptr)
		spec_node_init(vp, v_rdev(lowervp));
	vp->v_data = xp;
	xp->layer_vnode = vp;
	xp->layer_lowervp = lowervp;
	xp->layer_flags = 0;

	mutex_enter(&lmp->layerm_hashlock);
	struct vnode *nvp = layer_node_find(mp, lowervp);
	if (nvp != nullptr) {
		// Another maker won: this vnode dies unused.
		if (vp->v_specnode != nullptr)
			spec_node_destroy(vp);
		vp->v_type = VBAD;
		vp->v_data = nullptr;
		ungetnewvnode(vp);
		kmem_free(xp, lmp->layerm_size);
		*vpp = nvp;
		return 0;
	}
	vref(lowervp);
	LIST_INSERT_HEAD(layer_nhash(lmp, lowervp), xp, layer_hash);
	mutex_exit(&lmp->layerm_hashlock);
	mutex_enter(vp->v_interlock);
	vp->v_size = vp->v_writesize = 0;
	mutex_exit(vp->v_interlock);
	*vpp = vp;
	return 0;
}

// The caller gives up its reference on the lower vnode on success.
int
layer_node_create(struct mount *mp, struct vnode *lowervp, struct vnode **vpp)
{
	struct layer_mount *lmp = MOUNTTOLAYERMOUNT(mp);

	mutex_enter(&lmp->layerm_hashlock);
	struct vnode *aliasvp = layer_node_find(mp, lowervp);
	if (aliasvp == nullptr) {
		mutex_exit(&lmp->layerm_hashlock);
		int error = lmp->layerm_alloc(mp, lowervp, &aliasvp);
		if (error != 0)
			return error;
	}
	vrele(lowervp);
	*vpp = aliasvp;
	return 0;
}

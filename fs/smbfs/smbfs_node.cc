// Nodes of the SMB file system: the per-mount table that finds them by
// parent and name, their making and reclaiming, and the attribute cache
// every attribute read goes through.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/pool.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "netsmb/smb_conn.h"
#include "fs/smbfs/smbfs.h"

#include "uvm/uvm_vnode.h"

MALLOC_DECLARE(M_SMBNODENAME);
extern struct pool smbfs_node_pool;

namespace {

const struct genfsops smbfs_genfsops = {
	.gop_size = nullptr,
	.gop_alloc = nullptr,
	.gop_write = genfs_compat_gop_write,
	.gop_markupdate = nullptr,
};

// The caller holds sm_hashlock while using the result. With 64 buckets the mask is 63, and a hash
// of 200 lands in bucket 200 & 63 = 8.
struct smbnode **
bucket(struct smbmount *smp, const char *name, int nmlen)
{
	return &smp->sm_hash[smbfs_hash(name, nmlen) & smp->sm_hashmask];
}

// Called with sm_hashlock held. Equal names in different directories share a bucket, so the parent
// is compared too; the name must match byte for byte.
struct smbnode *
hashfind(struct smbmount *smp, struct vnode *dvp, const char *name, int nmlen)
{
	for (struct smbnode *np = *bucket(smp, name, nmlen); np != nullptr; np = np->n_hnext)
		if (np->n_parent == dvp && np->n_nmlen == nmlen &&
		    memcmp(np->n_name, name, (size_t)nmlen) == 0)
			return np;
	return nullptr;
}

} // namespace

void
smbfs_setsize(struct vnode *vp, uint64_t size)
{
	uvm_vnp_setsize(vp, (off_t)size);
}

void
smbfs_hashinit(struct smbmount *smp)
{
	// The smallest power of two that reaches desiredvnodes, kept between 64 and 65536: 1000 gives
	// 1024, and 100000 gives 65536.
	u_long n = 64;
	while (n < (u_long)desiredvnodes && n < 65536)
		n <<= 1;
	smp->sm_hash = (struct smbnode **)kmem_zalloc(n * sizeof(void *), KM_SLEEP);
	smp->sm_hashmask = n - 1;
	mutex_init(&smp->sm_hashlock, MUTEX_DEFAULT, IPL_NONE);
}

void
smbfs_hashdone(struct smbmount *smp)
{
	// The size must match the allocation, and the mask plus one gives back the number of buckets.
	kmem_free(smp->sm_hash, (smp->sm_hashmask + 1) * sizeof(void *));
	mutex_destroy(&smp->sm_hashlock);
}

// Finds or makes the node for a name in dvp. On success the vnode comes back referenced and locked
// exclusively; on failure *vpp is null. Without fap only a node already in the table, or "..", can
// be found.
int
smbfs_nget(struct mount *mp, struct vnode *dvp, const char *name, int nmlen,
    struct smbfattr *fap, struct vnode **vpp)
{
	struct smbmount *smp = VFSTOSMBFS(mp);
	int error;
	*vpp = nullptr;
	if (nmlen == 2 && name[0] == '.' && name[1] == '.') {
		if (dvp == nullptr)
			return EINVAL;
		struct vnode *pvp = VTOSMB(dvp)->n_parent;
		// The root has no parent and serves as its own.
		if (pvp == nullptr)
			pvp = dvp;
		vref(pvp);
		if ((error = vn_lock(pvp, LK_EXCLUSIVE)) != 0) {
			vrele(pvp);
			return error;
		}
		if (fap != nullptr)
			smbfs_attr_cacheenter(pvp, fap);
		*vpp = pvp;
		return 0;
	}
retry:
	mutex_enter(&smp->sm_hashlock);
	struct smbnode *np = hashfind(smp, dvp, name, nmlen);
	if (np != nullptr) {
		struct vnode *vp = np->n_vnode;
		// The interlock is taken before the table lock is let go, so the vnode cannot be reclaimed
		// in between. vget releases it, and a failure there means the vnode is going away, so the
		// search starts over.
		mutex_enter(vp->v_interlock);
		mutex_exit(&smp->sm_hashlock);
		if (vget(vp, LK_EXCLUSIVE) != 0)
			goto retry;
		struct smbfattr fa;
		struct smb_cred scred = {curlwp, curlwp->l_cred};
		if (fap == nullptr && smbfs_smb_lookup(np, nullptr, 0, &fa, &scred) == 0)
			fap = &fa;
		// If the server gave no attributes, the kind last recorded in the node decides.
		const bool isdir = fap != nullptr ? (fap->fa_attr & SMB_FA_DIR) != 0 :
		    (np->n_dosattr & SMB_FA_DIR) != 0;
		if ((vp->v_type == VDIR) == isdir) {
			if (fap != nullptr)
				smbfs_attr_cacheenter(vp, fap);
			*vpp = vp;
			return 0;
		}
		// Replaced on the server by an entry of the other kind.
		np->n_flag |= NGONE;
		// Out of the table, the old node can no longer be found under this name. The lock is
		// released before vrevoke, because smbfs_reclaim takes it as well.
		mutex_enter(&smp->sm_hashlock);
		struct smbnode **pp = bucket(smp, np->n_name, np->n_nmlen);
		for (; *pp != nullptr; pp = &(*pp)->n_hnext)
			if (*pp == np) {
				*pp = np->n_hnext;
				break;
			}
		np->n_hnext = nullptr;
		mutex_exit(&smp->sm_hashlock);
		VOP_UNLOCK(vp);
		vrevoke(vp);
		vrele(vp);
		if (fap == nullptr)
			return ENOENT;
		goto retry;
	}
	mutex_exit(&smp->sm_hashlock);
	if (fap == nullptr)
		return ENOENT;
	struct vnode *vp;
	error = getnewvnode(VT_SMBFS, mp, smbfs_vnodeop_p, nullptr, &vp);
	if (error)
		return error;
	np = (struct smbnode *)pool_get(&smbfs_node_pool, PR_WAITOK);
	memset(np, 0, sizeof(*np));
	np->n_name = (char *)malloc((u_long)nmlen + 1, M_SMBNODENAME, M_WAITOK);
	memcpy(np->n_name, name, (size_t)nmlen);
	np->n_name[nmlen] = 0;
	np->n_nmlen = (uint8_t)nmlen;
	mutex_enter(&smp->sm_hashlock);
	// The allocations above may sleep, and another thread may have entered the same name
	// meanwhile. The new vnode and node are then given back and the other's is used.
	if (hashfind(smp, dvp, name, nmlen) != nullptr) {
		mutex_exit(&smp->sm_hashlock);
		ungetnewvnode(vp);
		free(np->n_name, M_SMBNODENAME);
		pool_put(&smbfs_node_pool, np);
		goto retry;
	}
	vp->v_vflag |= VV_LOCKSWORK;
	vp->v_type = (fap->fa_attr & SMB_FA_DIR) ? VDIR : VREG;
	vp->v_data = np;
	np->n_vnode = vp;
	np->n_mount = smp;
	np->n_ino = fap->fa_ino;
	np->n_size = fap->fa_size;
	np->n_dosattr = fap->fa_attr;
	if (dvp != nullptr) {
		np->n_parent = dvp;
		// The reference keeps a parent directory alive as long as its children. Children of the
		// root take none and leave NREFPARENT clear, so reclaim releases none.
		if ((dvp->v_vflag & VV_ROOT) == 0) {
			vref(dvp);
			np->n_flag |= NREFPARENT;
		}
	}
	genfs_node_init(vp, &smbfs_genfsops);
	// Entered only once the fields are set, since other threads can find the node as soon as the
	// lock is dropped.
	struct smbnode **pp = bucket(smp, name, nmlen);
	np->n_hnext = *pp;
	*pp = np;
	mutex_exit(&smp->sm_hashlock);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// The size is set here explicitly: n_size already equals fa_size, so smbfs_attr_cacheenter
	// would see no change and leave the pager uninformed.
	smbfs_setsize(vp, vp->v_type == VDIR ? SMBFS_DIRSIZE : np->n_size);
	smbfs_attr_cacheenter(vp, fap);
	*vpp = vp;
	return 0;
}

int
smbfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct smbnode *np = VTOSMB(vp);
	struct smbmount *smp = np->n_mount;
	mutex_enter(&smp->sm_hashlock);
	struct smbnode **pp = bucket(smp, np->n_name, np->n_nmlen);
	// The node may be missing from the chain if smbfs_nget already removed it; the loop then
	// simply runs out.
	for (; *pp != nullptr; pp = &(*pp)->n_hnext)
		if (*pp == np) {
			*pp = np->n_hnext;
			break;
		}
	if (smp->sm_root == np)
		smp->sm_root = nullptr;
	// The genfs part is the node's head: destroyed while v_data still
	// reaches it.
	genfs_node_destroy(vp);
	vp->v_data = nullptr;
	mutex_exit(&smp->sm_hashlock);
	// Read before the node is freed. The release itself waits until the table lock is dropped, as
	// it may lead to the parent's own reclaim, which takes that lock.
	struct vnode *dvp = (np->n_flag & NREFPARENT) ? np->n_parent : nullptr;
	free(np->n_name, M_SMBNODENAME);
	pool_put(&smbfs_node_pool, np);
	if (dvp != nullptr) {
		vrele(dvp);
		smp->sm_didrele = true;
	}
	return 0;
}

// Stores fresh attributes and restarts their age. The pager hears of a file's size only when it
// changed; vnodes that are neither files nor directories are left alone, with success.
int
smbfs_attr_cacheenter(struct vnode *vp, struct smbfattr *fap)
{
	struct smbnode *np = VTOSMB(vp);
	if (vp->v_type == VREG) {
		if (np->n_size != fap->fa_size) {
			np->n_size = fap->fa_size;
			smbfs_setsize(vp, np->n_size);
		}
	} else if (vp->v_type == VDIR) {
		np->n_size = SMBFS_DIRSIZE;
	} else {
		return 0;
	}
	np->n_mtime = fap->fa_mtime;
	np->n_dosattr = fap->fa_attr;
	np->n_attrage = time_uptime;
	return 0;
}

int
smbfs_attr_cachelookup(struct vnode *vp, struct vattr *va)
{
	struct smbnode *np = VTOSMB(vp);
	struct smbmount *smp = np->n_mount;
	// ENOENT here means no usable attributes in the cache, not a missing file.
	if (np->n_attrage == 0 || time_uptime - np->n_attrage > SMBFS_ATTRTIMO)
		return ENOENT;
	vattr_null(va);
	va->va_type = vp->v_type;
	// Modes and owners come from the mount's arguments, the same for all files and for all
	// directories.
	if (vp->v_type == VREG)
		va->va_mode = smp->sm_args.file_mode;
	else if (vp->v_type == VDIR)
		va->va_mode = smp->sm_args.dir_mode;
	else
		return EINVAL;
	va->va_size = np->n_size;
	va->va_bytes = np->n_size;
	va->va_nlink = 1;
	va->va_uid = smp->sm_args.uid;
	va->va_gid = smp->sm_args.gid;
	va->va_fsid = (dev_t)(int64_t)vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
	va->va_fileid = np->n_ino != 0 ? np->n_ino : 2;
	va->va_blocksize = SSTOVC(smp->sm_share)->vc_txmax;
	// Only the modification time is kept in the cache, so it stands in for access and change time
	// too.
	va->va_atime = va->va_mtime = va->va_ctime = np->n_mtime;
	va->va_flags = 0;
	va->va_gen = VNOVAL;
	va->va_rdev = VNOVAL;
	va->va_filerev = 0;
	return 0;
}

// NFS nodes: one vnode per file handle per mount, found through the
// mount's red-black tree, and the attribute cache filled from replies.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/timevar.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/mbuf.h"
#include "sys/kauth.h"
#include "sys/time.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/workqueue.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/specfs/specdev.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_vnode.h"
#include "netinet/in.h"
#include "lib/libkern/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_vnops.h"

namespace {

// Maps file handles to vnodes and keeps each node's cached attributes. nfs_nget1 finds a handle in
// the mount's tree or builds a node for it, still without type or attributes; the first
// nfs_loadattrcache decodes a reply, sets the vnode's type and brings size and pages in line.
// nfs_getattrcache serves that copy until nfs_attrtimeo says it has aged out. At the end
// nfs_inactive hands a pending silly removal to the work queue and nfs_reclaim takes the node
// apart. nm_nodetreelock guards the tree, and nfs_node_init has to run before the first lookup.
struct pool nfs_node_pool;
struct pool nfs_vattr_pool;
bool nfs_node_pools;
struct workqueue *nfs_sillywq;

// Removes a silly name once its file has gone inactive, in a thread of
// its own: the directory's lock is taken here, with no other vnode held.
void
nfs_sillyworker(struct work *wk, void *)
{
	// The queue passes back the address of s_work, so that member has to stay at the start of
	// struct nfs_silly for this cast to hold.
	struct nfs_silly *sp = (struct nfs_silly *)wk;
	struct vnode *dvp = sp->s_dvp;
	const int error = vn_lock(dvp, LK_EXCLUSIVE);
	// The lock can fail, or succeed on a directory that has lost its node. Either way the name
	// stays on the server and only the reference is dropped: vrele when the lock was not obtained,
	// vput when it was.
	if (error != 0 || dvp->v_data == nullptr) {
		printf("%s: vp=%p error=%d\n", "nfs_sillyworker", dvp, error);
		if (error != 0)
			vrele(dvp);
		else
			vput(dvp);
	} else {
		(void)nfs_removeit(sp);
		vput(dvp);
	}
	kauth_cred_free(sp->s_cred);
	kmem_free(sp, sizeof(*sp));
}

struct fh_key {
	const uint8_t *fhp;
	uint32_t fhsize;
};

// Longer handles sort before shorter ones, and equal lengths sort by their bytes: a 32-byte parent
// against a 28-byte node gives -4. nfs_compare_node_fh must keep exactly this order, or lookups
// would turn the wrong way in the tree.
int
nfs_compare_nodes(void *, const void *parent, const void *node)
{
	const struct nfsnode *np = (const struct nfsnode *)parent;
	const struct nfsnode *nq = (const struct nfsnode *)node;
	if (np->n_handlelen != nq->n_handlelen)
		return nq->n_handlelen - np->n_handlelen;
	return memcmp(np->n_handle, nq->n_handle, (size_t)np->n_handlelen);
}

int
nfs_compare_node_fh(void *, const void *b, const void *key)
{
	const struct nfsnode *np = (const struct nfsnode *)b;
	const struct fh_key *fhk = (const struct fh_key *)key;
	if ((uint32_t)np->n_handlelen != fhk->fhsize)
		return (int)fhk->fhsize - np->n_handlelen;
	return memcmp(np->n_handle, fhk->fhp, fhk->fhsize);
}

const rb_tree_ops_t nfs_node_rbtree_ops = {
	.rbto_compare_nodes = nfs_compare_nodes,
	.rbto_compare_key = nfs_compare_node_fh,
	.rbto_node_offset = offsetof(struct nfsnode, n_treelink),
	.rbto_context = nullptr,
};

// The end is not rounded up to a block, and it is never below the current size.
void
nfs_gop_size(struct vnode *vp, off_t size, off_t *eobp, int)
{
	*eobp = MAX(size, vp->v_size);
}

// Allocation is the server's business, so there is nothing to reserve here.
int
nfs_gop_alloc(struct vnode *, off_t, off_t, int, kauth_cred_t)
{
	return 0;
}

const struct genfsops nfs_genfsops = {
	.gop_size = nfs_gop_size,
	.gop_alloc = nfs_gop_alloc,
	.gop_write = genfs_gop_write,
	.gop_markupdate = nullptr,
};

void
fxdr_nfsv3time(const uint32_t *tl, struct timespec *ts)
{
	ts->tv_sec = ntohl(tl[0]);
	ts->tv_nsec = ntohl(tl[1]);
}

void
fxdr_nfsv2time(const uint32_t *tl, struct timespec *ts)
{
	ts->tv_sec = ntohl(tl[0]);
	const uint32_t us = ntohl(tl[1]);
	// All ones in the microseconds is taken as no fraction; otherwise 250000 becomes 250000000 ns.
	ts->tv_nsec = us == 0xffffffffu ? 0 : (long)us * 1000;
}

void
flush_all_pages(struct vnode *vp, off_t size)
{
	// Held across both steps, so that no page can be brought in under the old size between the
	// flush and the new size.
	genfs_node_wrlock(vp);
	// VOP_PUTPAGES is entered with the interlock held and releases it. Dirty pages are written
	// back before being freed.
	mutex_enter(vp->v_interlock);
	(void)VOP_PUTPAGES(vp, 0, 0, PGO_SYNCIO | PGO_CLEANIT | PGO_FREE | PGO_ALLPAGES);
	uvm_vnp_setsize(vp, size);
	genfs_node_unlock(vp);
}

} // namespace

void
nfs_node_init(void)
{
	if (nfs_node_pools)
		return;
	pool_init(&nfs_node_pool, sizeof(struct nfsnode), 0, 0, 0, "nfsnodepl",
	    &pool_allocator_nointr, IPL_NONE);
	pool_init(&nfs_vattr_pool, sizeof(struct vattr), 0, 0, 0, "nfsvapl",
	    &pool_allocator_nointr, IPL_NONE);
	if (workqueue_create(&nfs_sillywq, "nfssilly", nfs_sillyworker, nullptr, PRI_NONE,
	    IPL_NONE, 0) != 0)
		panic("nfs_node_init");
	nfs_node_pools = true;
}

void
nfs_node_done(void)
{
	if (!nfs_node_pools)
		return;
	pool_destroy(&nfs_node_pool);
	pool_destroy(&nfs_vattr_pool);
	workqueue_destroy(nfs_sillywq);
	nfs_node_pools = false;
}

void
nfs_rbtinit(struct nfsmount *nmp)
{
	rb_tree_init(&nmp->nm_nodetree, &nfs_node_rbtree_ops);
}

int
nfs_nget1(struct mount *mntp, const uint8_t *fhp, int fhsize, struct nfsnode **npp,
    int lkflags)
{
	struct nfsmount *nmp = VFSTONFS(mntp);
	struct fh_key fhk = {fhp, (uint32_t)fhsize};
loop:
	rw_enter(&nmp->nm_nodetreelock, RW_READER);
	struct nfsnode *np = (struct nfsnode *)rb_tree_find_node(&nmp->nm_nodetree, &fhk);
	if (np != nullptr) {
		struct vnode *vp = NFSTOV(np);
		// Taken before the tree lock is let go: nfs_reclaim needs that lock as writer to remove
		// the node, so the vnode cannot vanish in between. vget then takes over the interlock.
		mutex_enter(vp->v_interlock);
		rw_exit(&nmp->nm_nodetreelock);
		const int error = vget(vp, LK_EXCLUSIVE | lkflags);
		// EBUSY goes to the caller with *npp untouched. Any other failure means the vnode was on
		// its way out, and the lookup starts afresh.
		if (error == EBUSY)
			return error;
		if (error != 0)
			goto loop;
		*npp = np;
		return 0;
	}
	rw_exit(&nmp->nm_nodetreelock);

	struct vnode *vp;
	// The vnode and the memory are obtained with no tree lock held. Getting a vnode may recycle
	// another NFS one, whose nfs_reclaim wants the same lock as writer.
	int error = getnewvnode(VT_NFS, mntp, nfsv2_vnodeop_p, nullptr, &vp);
	if (error != 0) {
		*npp = nullptr;
		return error;
	}
	np = (struct nfsnode *)pool_get(&nfs_node_pool, PR_WAITOK);
	memset(np, 0, sizeof(*np));
	np->n_vp = vp;
	if (fhsize > NFSX_V3FHMAX)
		np->n_handle = (uint8_t *)kmem_alloc((size_t)fhsize, KM_SLEEP);
	else
		np->n_handle = np->n_handlebuf;
	memcpy(np->n_handle, fhp, (size_t)fhsize);
	// -1 marks the cached access rights as invalid.
	np->n_acstamp = -1;
	np->n_handlelen = (int16_t)fhsize;
	np->n_attrs = (struct vattr *)pool_get(&nfs_vattr_pool, PR_WAITOK);

	rw_enter(&nmp->nm_nodetreelock, RW_WRITER);
	// Another thread may have inserted the same handle while no lock was held. Its node wins; this
	// one is dismantled and the loop finds the other.
	if (rb_tree_find_node(&nmp->nm_nodetree, &fhk) != nullptr) {
		rw_exit(&nmp->nm_nodetreelock);
		if (fhsize > NFSX_V3FHMAX)
			kmem_free(np->n_handle, (size_t)fhsize);
		pool_put(&nfs_vattr_pool, np->n_attrs);
		pool_put(&nfs_node_pool, np);
		ungetnewvnode(vp);
		goto loop;
	}
	vp->v_data = np;
	vp->v_vflag |= VV_LOCKSWORK;
	genfs_node_init(vp, &nfs_genfsops);
	np->n_readcred = np->n_writecred = kauth_cred_get();
	// Two references on one credential, because the read and write slots are released separately
	// in nfs_reclaim.
	kauth_cred_hold(np->n_readcred);
	kauth_cred_hold(np->n_writecred);
	// Locked before it enters the tree: a second thread that finds the node waits in vget until
	// the caller, who gets it locked, is done with it.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// Zero says that no attributes are loaded, so nfs_getattrcache misses until the first reply.
	np->n_attrstamp = 0;
	uvm_vnp_setsize(vp, 0);
	(void)rb_tree_insert_node(&nmp->nm_nodetree, np);
	rw_exit(&nmp->nm_nodetreelock);
	*npp = np;
	return 0;
}

// A node given another handle (a file the server knows under a new
// one) moves to its place in the tree; a handle another node already
// holds is left to that node (false).
bool
nfs_rekey(struct nfsnode *np, const uint8_t *fhp, int fhsize)
{
	// With longer handles refused, the new one always fits the buffer inside the node.
	if (fhsize <= 0 || fhsize > NFSX_V3FHMAX)
		return false;
	if (fhsize == np->n_handlelen && memcmp(np->n_handle, fhp, (size_t)fhsize) == 0)
		return true;
	bool moved = false;
	struct nfsmount *nmp = VFSTONFS(NFSTOV(np)->v_mount);
	struct fh_key fhk = {fhp, (uint32_t)fhsize};
	rw_enter(&nmp->nm_nodetreelock, RW_WRITER);
	if (rb_tree_find_node(&nmp->nm_nodetree, &fhk) == nullptr) {
		// The handle is the sort key, so the node has to leave the tree before it changes; altered
		// in place, it would sit where lookups no longer go.
		rb_tree_remove_node(&nmp->nm_nodetree, np);
		if (np->n_handlelen > NFSX_V3FHMAX)
			kmem_free(np->n_handle, (size_t)np->n_handlelen);
		np->n_handle = np->n_handlebuf;
		memmove(np->n_handle, fhp, (size_t)fhsize);
		np->n_handlelen = (int16_t)fhsize;
		(void)rb_tree_insert_node(&nmp->nm_nodetree, np);
		moved = true;
	}
	rw_exit(&nmp->nm_nodetreelock);
	return moved;
}

// Decodes the attributes at fp, in the layout of the mount's protocol version, into n_attrs, and
// copies them to vaper if that is not null. Bit 0 of flags puts off the page flush that a size
// change calls for; nfs_delayedtruncate then does it. A size above the mount's limit gives EFBIG.
int
nfs_loadattrcache(struct vnode **vpp, const uint32_t *fp, struct vattr *vaper, int flags)
{
	struct vnode *vp = *vpp;
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	struct nfsnode *np = VTONFS(vp);
	const bool v3 = (nmp->nm_flag & NFSMNT_NFSV3) != 0;
	static const enum vtype v3types[8] = {VNON, VREG, VDIR, VBLK, VCHR, VLNK, VSOCK, VFIFO};
	static const enum vtype v2types[8] = {VNON, VREG, VDIR, VBLK, VCHR, VLNK, VNON, VNON};
	enum vtype vtyp;
	uint32_t vmode;
	dev_t rdev;
	struct timespec mtime, ctime;
	if (v3) {
		vtyp = v3types[ntohl(fp[0]) & 7];
		vmode = ntohl(fp[1]) & 0xffff;
		const uint32_t wmaj = ntohl(fp[9]), wmin = ntohl(fp[10]);
		// Packs major and minor into one dev_t, the minor split around the major: major 8 and
		// minor 300 (0x12c) give 0x800, 0x100000 and 0x2c, together 0x10082c.
		rdev = (dev_t)(((wmaj << 8) & 0xfff00u) | ((wmin << 12) & 0xfff00000u) | (wmin & 0xffu));
		fxdr_nfsv3time(&fp[17], &mtime);
		fxdr_nfsv3time(&fp[19], &ctime);
	} else {
		vtyp = v2types[ntohl(fp[0]) & 7];
		vmode = ntohl(fp[1]);
		// Version 2 types do not cover every kind of file, so the format bits of the mode decide:
		// octal 0100644 gives index 8, VREG, while 0010644 gives index 1, VFIFO.
		if (vtyp == VNON || vtyp == VREG)
			vtyp = iftovt_tab[(vmode >> 12) & 0xf];
		const uint32_t r = ntohl(fp[7]);
		rdev = (dev_t)r;
		fxdr_nfsv2time(&fp[13], &mtime);
		ctime.tv_sec = ntohl(fp[15]);
		// The word after the ctime seconds is stored as va_gen below, so the fraction stays zero.
		ctime.tv_nsec = 0;
		// A version 2 FIFO arrives as a character device with an all-ones device number.
		if (vtyp == VCHR && r == 0xffffffffu) {
			vtyp = VFIFO;
			rdev = (dev_t)0xffffffffu;
		}
	}
	const uint32_t vmode_perm = vmode & 07777;
	// The type is fixed by the first load and later replies do not change it. The operations
	// vector and the commit mutex follow from it, and nfs_reclaim destroys that mutex by the same
	// type.
	if (vp->v_type == VNON) {
		vp->v_type = vtyp;
		if (vtyp == VFIFO) {
			vp->v_op = fifo_nfsv2nodeop_p;
		} else if (vtyp == VREG) {
			mutex_init(&np->n_commitmtx, MUTEX_DEFAULT, IPL_NONE);
		} else if (vtyp == VCHR || vtyp == VBLK) {
			vp->v_op = spec_nfsv2nodeop_p;
			spec_node_init(vp, rdev);
		}
		np->n_lastmtime = mtime;
	}
	struct vattr *vap = np->n_attrs;
	const uid_t uid = ntohl(fp[3]);
	const gid_t gid = ntohl(fp[4]);
	// A new owner, group, mode or ctime can mean other permissions, so the cached access rights
	// go. Without loaded attributes there is nothing to compare.
	if (np->n_acstamp != -1 && np->n_attrstamp != 0 &&
	    (vap->va_uid != uid || vap->va_gid != gid || (vap->va_mode & 07777) != vmode_perm ||
	    vap->va_ctime.tv_sec != ctime.tv_sec || vap->va_ctime.tv_nsec != ctime.tv_nsec))
		np->n_acstamp = -1;
	vap->va_type = vtyp;
	vap->va_mode = (mode_t)vmode_perm;
	vap->va_rdev = rdev;
	vap->va_mtime = mtime;
	vap->va_ctime = ctime;
	vap->va_birthtime.tv_sec = -1;
	vap->va_birthtime.tv_nsec = -1;
	vap->va_fsid = vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
	switch (vtyp) {
	case VBLK:
		vap->va_blocksize = 2048;
		break;
	case VCHR:
		vap->va_blocksize = 65536;
		break;
	case VDIR:
		vap->va_blocksize = 512;
		break;
	default:
		vap->va_blocksize = v3 ? vp->v_mount->mnt_stat.f_iosize : (long)ntohl(fp[6]);
		break;
	}
	vap->va_nlink = (nlink_t)(ntohl(fp[2]) & 0xffff);
	vap->va_uid = uid;
	vap->va_gid = gid;
	vap->va_filerev = 0;
	vap->va_flags = 0;
	if (v3) {
		vap->va_size = ((uint64_t)ntohl(fp[5]) << 32) | ntohl(fp[6]);
		vap->va_bytes = ((uint64_t)ntohl(fp[7]) << 32) | ntohl(fp[8]);
		vap->va_fileid = (ino_t)(((uint64_t)ntohl(fp[13]) << 32) | ntohl(fp[14]));
		fxdr_nfsv3time(&fp[15], &vap->va_atime);
	} else {
		vap->va_size = ntohl(fp[5]);
		vap->va_bytes = (uint64_t)(int64_t)(int32_t)(ntohl(fp[8]) * NFS_FABLKSIZE);
		vap->va_fileid = (ino_t)(int64_t)(int32_t)ntohl(fp[10]);
		fxdr_nfsv2time(&fp[11], &vap->va_atime);
		vap->va_gen = ntohl(fp[16]);
	}
	if (vap->va_size > nmp->nm_maxfsize)
		return EFBIG;
	if (vap->va_size != np->n_size) {
		// Local writes may not have reached the server yet. With 8192 bytes here and 4096 in the
		// reply, a modified file keeps 8192; an unmodified one takes the server's size.
		if ((np->n_flags & NFSN_MODIFIED) && vap->va_size < np->n_size) {
			vap->va_size = np->n_size;
		} else {
			np->n_size = vap->va_size;
			// The vnode's own type: a reply claiming another (a
			// device node answered as a regular file) must not
			// reach the page code of a vector without it.
			if (vp->v_type == VREG) {
				if (flags & 1)
					np->n_flags |= NFSN_TRUNCDELAYED;
				else
					flush_all_pages(vp, (off_t)np->n_size);
			}
		}
	}
	np->n_attrstamp = time_second;
	if (vaper != nullptr) {
		*vaper = *vap;
		// Local access and update times go only into the caller's copy; the cache keeps the
		// server's.
		if (np->n_flags & NFSN_CHANGED) {
			if (np->n_flags & NFSN_ACCESSED)
				vaper->va_atime = np->n_localatime;
			if (np->n_flags & NFSN_UPDATED)
				vaper->va_mtime = np->n_localmtime;
		}
	}
	return 0;
}

int
nfsm_loadattrcache(struct vnode **vpp, struct mbuf **mdp, char **dposp, struct vattr *vaper,
    int flags)
{
	struct nfsmount *nmp = VFSTONFS((*vpp)->v_mount);
	const int len = (nmp->nm_flag & NFSMNT_NFSV3) ? NFSX_V3FATTR : NFSX_V2FATTR;
	const uint32_t *fp = (const uint32_t *)nfsm_dissect(mdp, dposp, len);
	if (fp == nullptr)
		return EBADRPC;
	return nfs_loadattrcache(vpp, fp, vaper, flags);
}

// Seconds the cached attributes stay good: a tenth of the file's age, held between 5 and 60.
// Changed 300 seconds ago gives 30, 20 seconds ago gives 2 and so 5, a day ago gives 60. With
// NFSMNT_NOAC the limit is 0 and even attributes loaded this second have expired.
u_int
nfs_attrtimeo(struct nfsmount *nmp, struct nfsnode *np)
{
	if (nmp->nm_flag & NFSMNT_NOAC)
		return 0;
	if (np->n_flags & NFSN_MODIFIED)
		return 5;
	uint32_t t = (uint32_t)((int64_t)(time_second - np->n_lastmtime.tv_sec) / 10);
	if (t < 5)
		t = 5;
	else if (t > 60)
		t = 60;
	return t;
}

int
nfs_getattrcache(struct vnode *vp, struct vattr *vaper)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	if (np->n_attrstamp == 0 ||
	    (int64_t)(time_second - np->n_attrstamp) >= (int64_t)nfs_attrtimeo(nmp, np)) {
		nfsstats.attrcache_misses++;
		return ENOENT;
	}
	nfsstats.attrcache_hits++;
	struct vattr *vap = np->n_attrs;
	// Local writes move n_size without touching the cached attributes. The two are reconciled as
	// in nfs_loadattrcache, the larger local size winning for a modified file.
	if (vap->va_size != np->n_size) {
		if (vap->va_type == VREG) {
			if ((np->n_flags & NFSN_MODIFIED) && vap->va_size < np->n_size)
				vap->va_size = np->n_size;
			else
				np->n_size = vap->va_size;
			genfs_node_wrlock(vp);
			uvm_vnp_setsize(vp, (off_t)np->n_size);
			genfs_node_unlock(vp);
		} else {
			np->n_size = vap->va_size;
		}
	}
	*vaper = *vap;
	if (np->n_flags & NFSN_CHANGED) {
		if (np->n_flags & NFSN_ACCESSED)
			vaper->va_atime = np->n_localatime;
		if (np->n_flags & NFSN_UPDATED)
			vaper->va_mtime = np->n_localmtime;
	}
	return 0;
}

void
nfs_delayedtruncate(struct vnode *vp)
{
	struct nfsnode *np = VTONFS(vp);
	if (np->n_flags & NFSN_TRUNCDELAYED) {
		// Cleared before the flush, which can sleep; a request set meanwhile would otherwise be
		// lost.
		np->n_flags &= ~NFSN_TRUNCDELAYED;
		flush_all_pages(vp, (off_t)np->n_size);
	}
}

namespace {

bool
timespec_later(const struct timespec *a, const struct timespec *b)
{
	return a->tv_sec > b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec > b->tv_nsec);
}

} // namespace

// Tells whether the server's before-and-after attributes can be relied on: 0 if so, EINVAL if this
// reply disproves it, EPERM while an earlier failure still counts. The cached times must be
// strictly later than those given, so a server whose clock ticks too coarsely to show a change
// fails.
int
nfs_check_wccdata(struct nfsnode *np, const struct timespec *ctime,
    const struct timespec *mtime, bool docheck)
{
	if (!docheck)
		return 0;
	struct vnode *vp = NFSTOV(np);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	const char *reason = nullptr;
	if (!timespec_later(&np->n_attrs->va_mtime, mtime))
		reason = "mtime";
	if (vp->v_type == VDIR && !timespec_later(&np->n_attrs->va_ctime, ctime))
		reason = "ctime";
	if (reason != nullptr) {
		mutex_enter(&nmp->nm_lock);
		// Logged when distrust begins, or when the last failure is a day old: failures at 1000 and
		// 2000 seconds print once.
		if ((nmp->nm_iflag & NFSMNT_WCCDISTRUST) == 0 ||
		    (uint32_t)time_second - nmp->nm_wccdistrusttime > 86399) {
			printf("%s: inaccurate wcc data (%s) detected, disabling wcc "
			    "(ctime %u.%09u %u.%09u, mtime %u.%09u %u.%09u)\n",
			    vp->v_mount->mnt_stat.f_mntfromname, reason,
			    (unsigned)np->n_attrs->va_ctime.tv_sec,
			    (unsigned)np->n_attrs->va_ctime.tv_nsec, (unsigned)ctime->tv_sec,
			    (unsigned)ctime->tv_nsec, (unsigned)np->n_attrs->va_mtime.tv_sec,
			    (unsigned)np->n_attrs->va_mtime.tv_nsec, (unsigned)mtime->tv_sec,
			    (unsigned)mtime->tv_nsec);
		}
		nmp->nm_iflag |= NFSMNT_WCCDISTRUST;
		// Each failure restarts the day, so trust returns only after 86400 seconds without one.
		nmp->nm_wccdistrusttime = (uint32_t)time_second;
		mutex_exit(&nmp->nm_lock);
		return EINVAL;
	}
	if ((nmp->nm_iflag & NFSMNT_WCCDISTRUST) == 0)
		return 0;
	if ((uint32_t)time_second - nmp->nm_wccdistrusttime < 86400)
		return EPERM;
	mutex_enter(&nmp->nm_lock);
	// The flag was read without the lock; testing it again lets only one thread announce the
	// change.
	if (nmp->nm_iflag & NFSMNT_WCCDISTRUST) {
		printf("%s: re-enabling wcc\n", vp->v_mount->mnt_stat.f_mntfromname);
		nmp->nm_iflag &= ~NFSMNT_WCCDISTRUST;
	}
	mutex_exit(&nmp->nm_lock);
	return 0;
}

int
nfs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	struct nfs_silly *sp = nullptr;
	if (vp->v_type != VDIR) {
		sp = np->n_silly;
		// Ownership passes to this function and then to nfs_sillyworker, which frees it.
		np->n_silly = nullptr;
	}
	if (sp != nullptr && vp->v_type == VREG) {
		// The data have nowhere to go once the name is removed.
		mutex_enter(vp->v_interlock);
		(void)VOP_PUTPAGES(vp, 0, 0, PGO_ALLPAGES | PGO_SYNCIO | PGO_FREE);
	}
	if (vp->v_type == VDIR)
		nfs_invaldircache(vp, 0);
	*ap->a_recycle = (np->n_flags & NFSN_REMOVED) != 0;
	// The mask also drops NFSN_REMOVED, so the recycle decision above has to be made first.
	np->n_flags &= (NFSN_FLUSHWANT | NFSN_FLUSHING | NFSN_MODIFIED | NFSN_TRUNCDELAYED |
	    NFSN_EOFVALID);
	// Unlocked before the work is queued, since the worker locks the directory and removes the
	// name on its own.
	VOP_UNLOCK(vp);
	if (sp != nullptr)
		workqueue_enqueue(nfs_sillywq, &sp->s_work, nullptr);
	return 0;
}

int
nfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	// Out of the tree first, so that nfs_nget1 cannot find a node that is being taken apart.
	rw_enter(&nmp->nm_nodetreelock, RW_WRITER);
	rb_tree_remove_node(&nmp->nm_nodetree, np);
	rw_exit(&nmp->nm_nodetreelock);
	if (np->n_handlelen > NFSX_V3FHMAX)
		kmem_free(np->n_handle, (size_t)np->n_handlelen);
	pool_put(&nfs_vattr_pool, np->n_attrs);
	if (np->n_readcred != nullptr)
		kauth_cred_free(np->n_readcred);
	if (np->n_writecred != nullptr)
		kauth_cred_free(np->n_writecred);
	if (vp->v_type == VREG)
		mutex_destroy(&np->n_commitmtx);
	if (vp->v_type == VDIR)
		nfs_freedircache(vp);
	// The genfs part is reached through v_data and lives in the node, so it goes before the node
	// is returned to its pool and the pointer cleared.
	genfs_node_destroy(vp);
	pool_put(&nfs_node_pool, np);
	vp->v_data = nullptr;
	return 0;
}

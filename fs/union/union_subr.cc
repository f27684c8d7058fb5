// Union nodes: the global hash over (upper, lower) pairs, attaching and
// changing a node's vnodes, copy-up, shadow directories, whiteouts, the
// emptiness check before a directory goes, and the readdir continuation
// into the lower layer.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/hash.h"
#include "sys/kauth.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fcntl.h"
#include "sys/dirent.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "miscfs/specfs/specdev.h"
#include "fs/union/union.h"

namespace {

// Keeps a mount-wide table of union nodes, keyed by the pair of upper and lower vnodes, and
// carries out the changes a node goes through. union_allocvp finds or builds the node for a pair,
// and union_updatevp rehashes it when a layer is attached or replaced. Copy-up creates the upper
// file through the name and upper directory saved when the lower vnode was attached, then makes it
// the node's upper vnode. uhash_lock guards the table and un_lock the cached sizes. Once a node
// has an upper vnode, that vnode's lock serves as the node's lock, so callers must know which one
// they hold. Directory reads walk a referenced stack of layers that is handed from one union vnode
// to the next.
LIST_HEAD(uhashhead, union_node);
struct uhashhead *uhashtbl;
u_long uhash_mask;
kmutex_t uhash_lock;

constexpr u_long UF_OPAQUE_FLAG = 0x8;
constexpr size_t UNION_COPYBUF = 64 * 1024;

// Adds the two addresses, so a pair with one null member hashes on the other alone. With addresses
// 0x1000 and 0x2300 and mask 0xf, 0x3300 >> 8 is 0x33 and the bucket is 3. Different pairs can
// share a bucket, so searches must compare both vnodes.
struct uhashhead *
union_hash(struct vnode *u, struct vnode *l)
{
	return &uhashtbl[(((uintptr_t)u + (uintptr_t)l) >> 8) & uhash_mask];
}

// The caller holds uhash_lock. The UN_INHASH test makes a second removal harmless, which matters
// because union_removed_upper may unhash a node before union_freevp does.
void
union_list_remove(struct union_node *un)
{
	if (un->un_cacheflags & UN_INHASH) {
		un->un_cacheflags &= ~UN_INHASH;
		LIST_REMOVE(un, un_cachelink);
	}
}

// Called with uhash_lock held: the node moves to the bucket of its new
// pair of vnodes.
void
union_updatevp(struct union_node *un, struct vnode *uppervp, struct vnode *lowervp)
{
	// The old pair is kept aside because the fields are overwritten below while the later tests
	// still need the former values.
	struct vnode *ohash_u = un->un_uppervp, *ohash_l = un->un_lowervp;
	KASSERT(mutex_owned(&uhash_lock));
	if (ohash_u != uppervp || ohash_l != lowervp || (uppervp == nullptr && lowervp == nullptr))
		union_list_remove(un);

	if (ohash_l != lowervp) {
		if (ohash_l != nullptr)
			vrele(ohash_l);
		// The saved name and upper directory belong to the lower vnode being replaced. Clearing
		// them also lets union_set_name store new ones without leaking the old.
		if (un->un_name != nullptr) {
			kmem_free(un->un_name, un->un_namelen + 1);
			un->un_name = nullptr;
			un->un_namelen = 0;
		}
		if (un->un_upperdir != nullptr) {
			vrele(un->un_upperdir);
			un->un_upperdir = nullptr;
		}
		un->un_lowervp = lowervp;
		// un_lock covers the size because union_newsize compares and sets it under that lock
		// without holding uhash_lock.
		mutex_enter(&un->un_lock);
		un->un_lowersize = UN_NOSIZE;
		mutex_exit(&un->un_lock);
	}
	if (ohash_u != uppervp) {
		if (ohash_u != nullptr)
			vrele(ohash_u);
		else if (uppervp != nullptr)
			// From now on the upper vnode's lock is the node's.
			rw_exit(&un->un_vp->v_lock);
		mutex_enter(&un->un_lock);
		un->un_uppervp = uppervp;
		un->un_uppersize = UN_NOSIZE;
		mutex_exit(&un->un_lock);
	}
	// A node left with neither vnode stays out of the table, as no lookup could identify it.
	if ((un->un_cacheflags & UN_INHASH) == 0 && (uppervp != nullptr || lowervp != nullptr)) {
		LIST_INSERT_HEAD(union_hash(uppervp, lowervp), un, un_cachelink);
		un->un_cacheflags |= UN_INHASH;
	}
}

// Expects un_name and un_upperdir to be empty, since it overwrites both. The extra byte holds the
// NUL, and the frees elsewhere use un_namelen + 1 to match. The reference on dvp lasts until the
// lower vnode changes or the node is freed.
void
union_set_name(struct union_node *un, struct componentname *cnp, struct vnode *dvp)
{
	un->un_namelen = cnp->cn_namelen;
	un->un_name = (char *)kmem_alloc(cnp->cn_namelen + 1, KM_SLEEP);
	memcpy(un->un_name, cnp->cn_nameptr, cnp->cn_namelen);
	un->un_name[cnp->cn_namelen] = '\0';
	un->un_namehash = cnp->cn_hash;
	vref(dvp);
	un->un_upperdir = dvp;
}

// UN_NOSIZE stands for a null vnode, anything but a regular file, and a failed attribute call
// alike, so callers can pass the result straight to union_newsize. Pass lock as false when the
// vnode is already locked by the caller.
off_t
vnode_size(struct vnode *vp, bool lock)
{
	struct vattr va;
	if (vp == nullptr || vp->v_type != VREG)
		return UN_NOSIZE;
	if (lock)
		vn_lock(vp, LK_SHARED | LK_RETRY);
	int error = VOP_GETATTR(vp, &va, FSCRED);
	if (lock)
		VOP_UNLOCK(vp);
	return error == 0 ? (off_t)va.va_size : UN_NOSIZE;
}

// A create or mkdir lookup of a saved name in an upper directory
// (locked): 0 when the name is absent.
int
union_do_lookup(struct vnode *dvp, struct componentname *cnp, kauth_cred_t cred,
    const char *name, size_t len, uint32_t hash)
{
	cnp->cn_nameiop = CREATE;
	cnp->cn_flags = LOCKPARENT | ISLASTCN;
	cnp->cn_cred = cred;
	cnp->cn_nameptr = name;
	cnp->cn_namelen = len;
	cnp->cn_hash = hash;
	cnp->cn_consume = 0;
	struct vnode *vp = nullptr;
	int error = VOP_LOOKUP(dvp, &vp, cnp);
	// For a CREATE lookup of the last component, EJUSTRETURN means the name is free and the
	// directory is ready for the creation that follows.
	if (error == EJUSTRETURN)
		return 0;
	if (error == 0) {
		VOP_ABORTOP(dvp, cnp);
		// When the lookup returns the directory itself, only the extra reference goes; vput would
		// also drop the lock the caller still relies on.
		if (vp == dvp)
			vrele(vp);
		else
			vput(vp);
		return EEXIST;
	}
	return error;
}

// In UNION_MODE_ABOVE the caller's own rights decide; in the other modes upper-tree entries are
// made with the mounter's credentials.
kauth_cred_t
shadow_cred(struct union_mountinfo *um, kauth_cred_t caller)
{
	return um->um_opmode == UNION_MODE_ABOVE ? caller : um->um_mountcred;
}

mode_t
caller_cmask(struct lwp *l)
{
	return l->l_proc->p_cwdi->cwdi_cmask;
}

// A new regular file for a copy-up in the node's upper directory, open
// for writing and counted as a writer; returned locked.
int
union_vn_create(struct vnode **vpp, struct union_node *un, kauth_cred_t cred, struct lwp *l)
{
	struct vnode *dvp = un->un_upperdir;
	struct componentname cn;

	// The name and directory exist only when union_set_name ran for this node; without them there
	// is nowhere to create the upper file.
	if (dvp == nullptr || un->un_name == nullptr)
		return EROFS;
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	int error = union_do_lookup(dvp, &cn, cred, un->un_name, un->un_namelen, un->un_namehash);
	if (error != 0) {
		VOP_UNLOCK(dvp);
		return error;
	}
	struct vattr va;
	vattr_null(&va);
	va.va_type = VREG;
	// With a mask of 022, 0666 becomes 0644. union_copyup later replaces this mode with the lower
	// file's when it copies the contents.
	va.va_mode = 0666 & ~caller_cmask(l);
	struct vnode *vp;
	// VOP_CREATE uses up one reference and the directory lock, so this extra reference preserves
	// the one held through un_upperdir, and no unlock follows.
	vref(dvp);
	cache_purge1(dvp, &cn, 0);
	error = VOP_CREATE(dvp, &vp, &cn, &va);
	if (error != 0)
		return error;
	error = VOP_OPEN(vp, FWRITE, cred);
	if (error != 0) {
		vput(vp);
		return error;
	}
	mutex_enter(vp->v_interlock);
	// The direct VOP_OPEN does not count the writer, so it is done here; union_vn_close takes the
	// count back when given FWRITE.
	vp->v_writecount++;
	mutex_exit(vp->v_interlock);
	*vpp = vp;
	return 0;
}

int
union_vn_close(struct vnode *vp, int fmode, kauth_cred_t cred)
{
	if (fmode & FWRITE) {
		mutex_enter(vp->v_interlock);
		vp->v_writecount--;
		mutex_exit(vp->v_interlock);
	}
	return VOP_CLOSE(vp, fmode, cred);
}

// Both vnodes must be locked by the caller, because the transfers pass IO_NODELOCKED. A file of
// 150000 bytes goes over as 65536, 65536 and 18928 bytes, and a fourth read returning nothing ends
// the loop.
int
union_copyfile(struct vnode *fvp, struct vnode *tvp, kauth_cred_t cred, struct lwp *l)
{
	char *buf = (char *)kmem_alloc(UNION_COPYBUF, KM_SLEEP);
	if (buf == nullptr)
		return ENOMEM;
	off_t off = 0;
	int error = 0;
	for (;;) {
		size_t resid = 0;
		error = vn_rdwr(UIO_READ, fvp, buf, (int)UNION_COPYBUF, off, UIO_SYSSPACE,
		    IO_NODELOCKED, cred, &resid, l);
		if (error != 0)
			break;
		const int n = (int)(UNION_COPYBUF - resid);
		if (n == 0)
			break;
		error = vn_rdwr(UIO_WRITE, tvp, buf, n, off, UIO_SYSSPACE, IO_NODELOCKED, cred,
		    &resid, l);
		// A write that stops short without an error would leave a hole in the copy's data, so it
		// is turned into EIO.
		if (error == 0 && resid != 0)
			error = EIO;
		if (error != 0)
			break;
		off += n;
	}
	kmem_free(buf, UNION_COPYBUF);
	return error;
}

} // namespace

void
union_hashinit(void)
{
	mutex_init(&uhash_lock, MUTEX_DEFAULT, IPL_NONE);
	uhashtbl = (struct uhashhead *)hashinit((u_int)desiredvnodes, HASH_LIST, true, &uhash_mask);
}

void
union_hashreinit(void)
{
	u_long mask;
	// The new table is allocated before uhash_lock is taken, since hashinit may sleep.
	struct uhashhead *tbl = (struct uhashhead *)hashinit((u_int)desiredvnodes, HASH_LIST,
	    true, &mask);
	mutex_enter(&uhash_lock);
	struct uhashhead *old = uhashtbl;
	u_long oldmask = uhash_mask;
	// The globals switch before the nodes move because union_hash computes buckets from them.
	uhashtbl = tbl;
	uhash_mask = mask;
	// The mask is the number of buckets less one, hence the inclusive bound. UN_INHASH stays set
	// throughout, as each node ends up in a table again.
	for (u_long i = 0; i <= oldmask; i++) {
		struct union_node *un;
		while ((un = LIST_FIRST(&old[i])) != nullptr) {
			LIST_REMOVE(un, un_cachelink);
			LIST_INSERT_HEAD(union_hash(un->un_uppervp, un->un_lowervp), un, un_cachelink);
		}
	}
	mutex_exit(&uhash_lock);
	hashdone(old, HASH_LIST, oldmask);
}

void
union_hashdone(void)
{
	hashdone(uhashtbl, HASH_LIST, uhash_mask);
	mutex_destroy(&uhash_lock);
}

// Takes over the caller's reference on uppervp. If the node had no upper vnode, the caller must
// hold the node's own v_lock, which is released here, and should hold the lock of uppervp, which
// replaces it.
void
union_newupper(struct union_node *un, struct vnode *uppervp)
{
	mutex_enter(&uhash_lock);
	union_updatevp(un, uppervp, un->un_lowervp);
	mutex_exit(&uhash_lock);
}

// Takes over the caller's reference on lowervp and discards the saved name and upper directory, so
// a caller wanting later copy-ups has to save them again.
void
union_newlower(struct union_node *un, struct vnode *lowervp)
{
	mutex_enter(&uhash_lock);
	union_updatevp(un, un->un_uppervp, lowervp);
	mutex_exit(&uhash_lock);
}

// Regular files take the size of the layer that changed, the upper first.
void
union_newsize(struct vnode *vp, off_t uppersz, off_t lowersz)
{
	struct union_node *un = VTOUNION(vp);
	off_t sz = UN_NOSIZE;

	mutex_enter(&un->un_lock);
	// UN_NOSIZE means no news for that layer, and an unchanged size is ignored too. For a new node
	// with sizes 300 above and 200 below, both are recorded and the vnode gets 300.
	if (uppersz != UN_NOSIZE && uppersz != un->un_uppersize) {
		un->un_uppersize = uppersz;
		sz = uppersz;
	}
	if (lowersz != UN_NOSIZE && lowersz != un->un_lowersize) {
		un->un_lowersize = lowersz;
		if (sz == UN_NOSIZE)
			sz = lowersz;
	}
	mutex_exit(&un->un_lock);
	mutex_enter(vp->v_interlock);
	if (vp->v_type != VREG)
		vp->v_size = vp->v_writesize = 0;
	else if (sz != UN_NOSIZE)
		vp->v_size = vp->v_writesize = sz;
	mutex_exit(vp->v_interlock);
}

// On success the node takes over the references on uppervp and lowervp, or surplus ones are
// dropped, and the vnode comes back locked. On failure the passed references stay with the caller.
// An upper vnode must arrive locked, since its lock becomes that of the node.
int
union_allocvp(struct vnode **vpp, struct mount *mp, struct vnode *undvp, struct vnode *dvp,
    struct componentname *cnp, struct vnode *uppervp, struct vnode *lowervp, int docache)
{
	struct union_mountinfo *um = MOUNTTOUNIONMOUNT(mp);
	struct vnode *xlowervp = nullptr;
	struct vnode *vp;
	int vflag = 0, error;

	if (uppervp == nullptr && lowervp == nullptr)
		panic("union: unidentifiable allocation");
	// Objects of different types cannot be merged: a file above a directory hides it. The lower
	// vnode is set aside and released only on success.
	if (uppervp != nullptr && lowervp != nullptr && uppervp->v_type != lowervp->v_type) {
		xlowervp = lowervp;
		lowervp = nullptr;
	}
	bool tookroot = false;
	if (uppervp != nullptr && uppervp == um->um_upperroot) {
		// The upper root alone is paired with the lower root, so that it resolves to the mount's
		// root node. This happens before the loop label, so a retry does not take the reference
		// twice.
		if (lowervp == nullptr && um->um_lowerroot != nullptr && xlowervp == nullptr) {
			lowervp = um->um_lowerroot;
			vref(lowervp);
			tookroot = true;
		}
		if (lowervp == um->um_lowerroot)
			vflag = VV_ROOT;
	}

loop:
	if (docache) {
		mutex_enter(&uhash_lock);
		// A node may have been made when only one layer was known. For a full pair, the buckets of
		// (upper, none) and (none, lower) are therefore searched too, and a node found there is
		// completed below.
		struct uhashhead *heads[3] = {union_hash(uppervp, lowervp), nullptr, nullptr};
		if (uppervp != nullptr && lowervp != nullptr) {
			heads[1] = union_hash(uppervp, nullptr);
			heads[2] = union_hash(nullptr, lowervp);
		}
		struct union_node *un = nullptr;
		for (struct uhashhead *hd : heads) {
			if (hd == nullptr)
				continue;
			LIST_FOREACH(un, hd, un_cachelink) {
				if (UNIONTOV(un)->v_mount != mp)
					continue;
				// A missing vnode in the node matches whatever was asked, but a present one must
				// be equal. A node can thus gain a layer here but not lose one.
				if ((un->un_uppervp == nullptr || un->un_uppervp == uppervp) &&
				    (un->un_lowervp == nullptr || un->un_lowervp == lowervp) &&
				    (un->un_uppervp != nullptr || un->un_lowervp != nullptr))
					break;
			}
			if (un != nullptr)
				break;
		}
		if (un != nullptr) {
			vp = UNIONTOV(un);
			// Its lock is already ours when the caller holds that upper vnode.
			const bool nolock = uppervp != nullptr &&
			    (uppervp == un->un_uppervp || uppervp == dvp);
			// The interlock is taken before uhash_lock is dropped, which keeps the vnode from
			// vanishing between the search and vget.
			mutex_enter(vp->v_interlock);
			// A vnode with VI_XLOCK is being cleaned. Waiting for it while holding the lock it
			// shares could deadlock, so control goes on to allocation instead.
			if (nolock && (vp->v_iflag & VI_XLOCK) != 0) {
				mutex_exit(vp->v_interlock);
				mutex_exit(&uhash_lock);
				goto alloc;
			}
			mutex_exit(&uhash_lock);
			// A failure means the vnode died meanwhile, so the search starts afresh.
			if (vget(vp, 0) != 0)
				goto loop;
			if (!nolock && vn_lock(vp, LK_EXCLUSIVE) != 0) {
				vrele(vp);
				goto loop;
			}
			if (un->un_uppervp != uppervp) {
				union_newupper(un, uppervp);
			} else if (uppervp != nullptr) {
				// The node already holds its own reference to this vnode, so the one the caller
				// passed in is surplus.
				vrele(uppervp);
			}
			if (un->un_uppervp != nullptr)
				un->un_flags &= ~UN_KLOCK;
			if (un->un_lowervp != lowervp) {
				union_newlower(un, lowervp);
				// union_newlower has just cleared any former name, and the new lower vnode needs
				// one for a later copy-up.
				if (cnp != nullptr && dvp != nullptr && un->un_name == nullptr)
					union_set_name(un, cnp, dvp);
			} else if (lowervp != nullptr) {
				vrele(lowervp);
			}
			*vpp = vp;
			if (xlowervp != nullptr)
				vrele(xlowervp);
			return 0;
		}
		mutex_exit(&uhash_lock);
	}

alloc: {
	// The upper vnode is already locked by the caller, while the lower one has to be locked for
	// the attribute call.
	const off_t uppersz = vnode_size(uppervp, false);
	const off_t lowersz = vnode_size(lowervp, true);
	error = getnewvnode(VT_UNION, mp, union_vnodeop_p, nullptr, &vp);
	// The callers give back the vnodes they passed: releasing them here
	// too would drop each reference twice.
	if (error != 0) {
		if (tookroot)
			vrele(lowervp);
		return error;
	}
	if (docache) {
		mutex_enter(&uhash_lock);
		struct union_node *un;
		// uhash_lock was not held during getnewvnode, so another thread may have entered the same
		// pair. The unused vnode is then returned and the search repeated to pick up the existing
		// node.
		LIST_FOREACH(un, union_hash(uppervp, lowervp), un_cachelink) {
			if (un->un_lowervp == lowervp && un->un_uppervp == uppervp &&
			    UNIONTOV(un)->v_mount == mp)
				break;
		}
		mutex_exit(&uhash_lock);
		if (un != nullptr) {
			ungetnewvnode(vp);
			goto loop;
		}
	}

	struct union_node *un = (struct union_node *)kmem_zalloc(sizeof(*un), KM_SLEEP);
	mutex_init(&un->un_lock, MUTEX_DEFAULT, IPL_NONE);
	vp->v_type = uppervp != nullptr ? uppervp->v_type : lowervp->v_type;
	mutex_enter(vp->v_interlock);
	vp->v_vflag |= vflag;
	if (vflag == 0)
		vp->v_iflag |= VI_LAYER;
	mutex_exit(vp->v_interlock);
	struct vnode *devsrc = uppervp != nullptr ? uppervp : lowervp;
	if ((vp->v_type == VBLK || vp->v_type == VCHR) && devsrc->v_specnode != nullptr)
		spec_node_init(vp, v_rdev(devsrc));
	vp->v_data = un;
	un->un_vp = vp;
	un->un_uppervp = uppervp;
	un->un_lowervp = lowervp;
	un->un_parent = undvp;
	if (undvp != nullptr)
		vref(undvp);
	// Starting from UN_NOSIZE makes union_newsize treat whatever size was read as a change.
	un->un_uppersize = un->un_lowersize = UN_NOSIZE;
	// Without an upper vnode the node's own lock is the one in force, and it is taken so that the
	// caller gets a locked vnode in either case.
	if (uppervp == nullptr)
		rw_enter(&vp->v_lock, RW_WRITER);
	// Needs v_data, v_type and un_lock set up first, as it reaches the node through the vnode.
	union_newsize(vp, uppersz, lowersz);
	// Only a node with a lower vnode can need copying up, so others carry no name.
	if (cnp != nullptr && dvp != nullptr && lowervp != nullptr)
		union_set_name(un, cnp, dvp);
	if (docache) {
		mutex_enter(&uhash_lock);
		LIST_INSERT_HEAD(union_hash(uppervp, lowervp), un, un_cachelink);
		un->un_cacheflags |= UN_INHASH;
		mutex_exit(&uhash_lock);
	}
	if (xlowervp != nullptr)
		vrele(xlowervp);
	*vpp = vp;
	return 0;
}
}

int
union_freevp(struct vnode *vp)
{
	struct union_node *un = VTOUNION(vp);

	// Unhashing comes first so that no search can reach the node while its vnodes are being
	// released.
	mutex_enter(&uhash_lock);
	union_list_remove(un);
	mutex_exit(&uhash_lock);
	if (un->un_parent != nullptr)
		vrele(un->un_parent);
	if (un->un_uppervp != nullptr)
		vrele(un->un_uppervp);
	if (un->un_lowervp != nullptr)
		vrele(un->un_lowervp);
	if (un->un_upperdir != nullptr)
		vrele(un->un_upperdir);
	if (un->un_name != nullptr)
		kmem_free(un->un_name, un->un_namelen + 1);
	union_diruncache(un);
	mutex_destroy(&un->un_lock);
	kmem_free(un, sizeof(*un));
	vp->v_data = nullptr;
	return 0;
}

// Takes the node out of the table so that a new object of the same name does not pick it up. The
// layer vnodes remain attached until union_freevp.
void
union_removed_upper(struct union_node *un)
{
	union_diruncache(un);
	mutex_enter(&uhash_lock);
	union_list_remove(un);
	mutex_exit(&uhash_lock);
}

// The node's vnode is locked (its own lock: there is no upper vnode yet);
// on success the new upper file is the node's upper vnode and lock.
int
union_copyup(struct union_node *un, int docopy, kauth_cred_t cred, struct lwp *l)
{
	struct vnode *uvp, *lvp = un->un_lowervp;

	int error = union_vn_create(&uvp, un, cred, l);
	if (error != 0)
		return error;
	// The new file is attached before any data moves. This releases the node's own lock, and from
	// here the lock on uvp protects the node.
	union_newupper(un, uvp);

	// With docopy zero the upper file stays empty and neither the lower contents nor its mode are
	// transferred.
	if (docopy) {
		struct vattr lva;
		vn_lock(lvp, LK_EXCLUSIVE | LK_RETRY);
		error = VOP_GETATTR(lvp, &lva, cred);
		if (error == 0)
			error = VOP_OPEN(lvp, FREAD, cred);
		if (error == 0) {
			error = union_copyfile(lvp, uvp, cred, l);
			(void)VOP_CLOSE(lvp, FREAD, cred);
		}
		VOP_UNLOCK(lvp);
		if (error == 0) {
			struct vattr va;
			// Only the mode and flags are set; every other attribute stays as the creation made
			// it. A failure here does not fail the copy-up.
			vattr_null(&va);
			va.va_mode = lva.va_mode & ALLPERMS;
			va.va_flags = lva.va_flags;
			(void)VOP_SETATTR(uvp, &va, cred);
		}
		// uvp is still locked, hence false; UN_NOSIZE leaves the recorded lower size alone.
		union_newsize(un->un_vp, vnode_size(uvp, false), UN_NOSIZE);
	}
	(void)union_vn_close(uvp, FWRITE, cred);

	// Lower opens move to the upper file.
	for (int i = 0; i < un->un_openl; i++) {
		// With un_openl at 2, the lower file is closed twice and the upper opened twice, so later
		// closes, which go to the upper file, stay balanced.
		vn_lock(lvp, LK_EXCLUSIVE | LK_RETRY);
		(void)VOP_CLOSE(lvp, FREAD, cred);
		VOP_UNLOCK(lvp);
		(void)VOP_OPEN(uvp, FREAD, cred);
	}
	un->un_openl = 0;
	return error;
}

// A shadow directory for a lower one in the upper directory dvp (locked,
// and left locked).
int
union_mkshadow(struct union_mountinfo *um, struct vnode *dvp, struct componentname *cnp,
    struct vnode **vpp)
{
	if (cnp->cn_namelen + 1 > MAXPATHLEN)
		return ENAMETOOLONG;
	kauth_cred_t cred = shadow_cred(um, cnp->cn_cred);
	char *name = (char *)kmem_alloc(cnp->cn_namelen + 1, KM_SLEEP);
	memcpy(name, cnp->cn_nameptr, cnp->cn_namelen);
	name[cnp->cn_namelen] = '\0';
	struct componentname cn;
	// An existing name gives EEXIST, and then nothing is created and dvp is still locked.
	int error = union_do_lookup(dvp, &cn, cred, name, cnp->cn_namelen, cnp->cn_hash);
	if (error == 0) {
		struct vattr va;
		vattr_null(&va);
		va.va_type = VDIR;
		va.va_mode = um->um_dirmode;
		// The creation consumes a reference and the lock of dvp.
		vref(dvp);
		cache_purge1(dvp, &cn, 0);
		error = VOP_MKDIR(dvp, vpp, &cn, &va);
		// Runs whether or not the creation succeeded, because VOP_MKDIR gives up the lock either
		// way and the caller expects it back.
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	}
	kmem_free(name, cnp->cn_namelen + 1);
	return error;
}

// A whiteout for the node's saved name in the upper directory dvp (locked).
int
union_mkwhiteout(struct union_mountinfo *um, struct vnode *dvp, struct componentname *cnp,
    struct union_node *un)
{
	kauth_cred_t cred = shadow_cred(um, cnp->cn_cred);
	// A node without a saved name, such as one that has no lower vnode, falls back on the name in
	// cnp.
	const char *name = un->un_name != nullptr ? un->un_name : cnp->cn_nameptr;
	const size_t len = un->un_name != nullptr ? un->un_namelen : cnp->cn_namelen;
	const uint32_t hash = un->un_name != nullptr ? un->un_namehash : cnp->cn_hash;
	struct componentname cn;
	int error = union_do_lookup(dvp, &cn, cred, name, len, hash);
	if (error != 0)
		return error;
	error = VOP_WHITEOUT(dvp, &cn, CREATE);
	// A negative entry made before would hide the whiteout.
	cache_purge1(dvp, &cn, 0);
	return error;
}

// A null vnode or a failed attribute call counts as not opaque, so the lower layer stays visible.
// The upper vnode should be locked by the caller.
bool
union_opaque(struct vnode *uvp)
{
	struct vattr va;
	return uvp != nullptr && VOP_GETATTR(uvp, &va, FSCRED) == 0 &&
	    (va.va_flags & UF_OPAQUE_FLAG) != 0;
}

bool
union_dowhiteout(struct union_node *un, kauth_cred_t cred)
{
	// Removing just the upper object would let the lower one show through again.
	if (un->un_lowervp != nullptr)
		return true;
	return un->un_upperdir != nullptr && union_opaque(un->un_upperdir);
}

// Whether the lower part of a directory (with an upper one, locked) holds
// a name that is not whited out above.
int
union_check_rmdir(struct union_node *un, kauth_cred_t cred)
{
	struct vnode *uvp = un->un_uppervp, *lvp = un->un_lowervp;
	// Nothing below an opaque directory is visible, so its lower contents cannot stop the removal.
	if (lvp == nullptr || union_opaque(uvp))
		return 0;
	struct vattr va;
	vn_lock(lvp, LK_SHARED | LK_RETRY);
	int error = VOP_GETATTR(lvp, &va, cred);
	const size_t bsize = error == 0 && va.va_blocksize > 0 ? (size_t)va.va_blocksize : 512;
	char *buf = (char *)kmem_alloc(bsize, KM_SLEEP);
	if (buf == nullptr) {
		VOP_UNLOCK(lvp);
		return ENOMEM;
	}
	off_t off = 0;
	int eof = 0;
	while (error == 0 && !eof) {
		struct iovec iov = {buf, bsize};
		struct uio uio = {&iov, 1, off, (int)bsize, UIO_READ, nullptr};
		uio_setup_sysspace(&uio);
		error = VOP_READDIR(lvp, &uio, cred, &eof, nullptr, nullptr);
		if (error != 0)
			break;
		const size_t got = bsize - (size_t)uio.uio_resid;
		if (got == 0)
			break;
		off = uio.uio_offset;
		for (size_t p = 0; p < got && error == 0;) {
			struct dirent *dp = (struct dirent *)(buf + p);
			// A zero record length would keep p in place forever; the directory is reported as not
			// empty instead.
			if (dp->d_reclen == 0) {
				error = ENOTEMPTY;
				break;
			}
			p += dp->d_reclen;
			// Lower whiteouts and the two dot entries do not count as contents.
			if (dp->d_type == DT_WHT ||
			    (dp->d_namlen == 1 && dp->d_name[0] == '.') ||
			    (dp->d_namlen == 2 && dp->d_name[0] == '.' && dp->d_name[1] == '.'))
				continue;
			// Hidden only by a whiteout above.
			struct componentname cn = {};
			cn.cn_nameiop = LOOKUP;
			cn.cn_flags = LOCKPARENT | ISLASTCN;
			cn.cn_cred = cred;
			cn.cn_nameptr = dp->d_name;
			cn.cn_namelen = dp->d_namlen;
			const char *ep = dp->d_name + dp->d_namlen;
			cn.cn_hash = namei_hash(dp->d_name, &ep);
			struct vnode *tvp = nullptr;
			int e = VOP_LOOKUP(uvp, &tvp, &cn);
			if (e == 0) {
				// uvp must stay locked for the next lookup, so if the lookup returns uvp itself
				// only the reference is dropped.
				if (tvp == uvp)
					vrele(tvp);
				else
					vput(tvp);
			}
			// A plain ENOENT means the lower name shows through, and a successful lookup means the
			// upper directory has an entry of its own; in both cases the merged directory is not
			// empty.
			if (!(e == ENOENT && (cn.cn_flags & ISWHITEOUT)))
				error = ENOTEMPTY;
		}
	}
	VOP_UNLOCK(lvp);
	kmem_free(buf, bsize);
	return error;
}

namespace {

// Counts (vppp null) or collects, referenced, the plain directories below
// a union directory: a union's upper part first, then its lower part.
void
union_dircache_r(struct vnode *vp, struct vnode ***vppp, int *cntp)
{
	// Recursion flattens nested union mounts: a union of A over a union of B over C yields A, B,
	// C.
	if (vp->v_op != union_vnodeop_p) {
		if (vppp == nullptr) {
			(*cntp)++;
			return;
		}
		// The last slot is the terminator.
		if (--(*cntp) == 0)
			panic("union: dircache table too small");
		vref(vp);
		*(*vppp)++ = vp;
		return;
	}
	struct union_node *un = VTOUNION(vp);
	if (un->un_uppervp != nullptr)
		union_dircache_r(un->un_uppervp, vppp, cntp);
	if (un->un_lowervp != nullptr)
		union_dircache_r(un->un_lowervp, vppp, cntp);
}

// The layer a read of the locked union directory goes on in, referenced,
// or null at the bottom of its stack; the stack is detached from the
// directory when there is a next layer.
struct vnode *
union_dircache_next(struct vnode *vp, struct vnode ***stackp)
{
	struct union_node *un = VTOUNION(vp);
	struct vnode **dircache = un->un_dirstack, **vpp;
	*stackp = nullptr;
	if (dircache == nullptr) {
		int cnt = 0;
		union_dircache_r(vp, nullptr, &cnt);
		// One more slot for the null terminator. With two layers the count becomes 3, and the
		// collecting pass brings it down to 1; reaching 0 would mean more layers than were
		// counted.
		cnt++;
		dircache = (struct vnode **)kmem_zalloc(sizeof(*dircache) * (size_t)cnt, KM_SLEEP);
		vpp = dircache;
		union_dircache_r(vp, &vpp, &cnt);
		*vpp = nullptr;
		un->un_dirstack = dircache;
		// Without an upper directory nothing was read yet: start at the top.
		vpp = dircache;
		if (un->un_uppervp != nullptr && *vpp != nullptr)
			vpp++;
	} else {
		vpp = dircache;
		// Steps just past the layer that has been read. With a stack of A, B, C and B as the upper
		// vnode, vpp ends at C.
		while (*vpp != nullptr && *vpp++ != un->un_uppervp)
			;
	}
	if (*vpp == nullptr)
		return nullptr;
	// This reference is for the union vnode to be built over the layer, apart from the one the
	// stack keeps.
	vref(*vpp);
	// Detaching hands ownership to the caller, so freeing the old directory's node will not
	// release layers still in use.
	un->un_dirstack = nullptr;
	*stackp = dircache;
	return *vpp;
}

void
union_freestack(struct vnode **dc)
{
	// Counts the entries while releasing them, since the size has to be given back to kmem_free,
	// terminator included.
	size_t n = 0;
	for (; dc[n] != nullptr; n++)
		vrele(dc[n]);
	kmem_free(dc, sizeof(*dc) * (n + 1));
}

} // namespace

void
union_diruncache(struct union_node *un)
{
	struct vnode **dc = un->un_dirstack;
	if (dc == nullptr)
		return;
	un->un_dirstack = nullptr;
	union_freestack(dc);
}

// At the end of a union directory, reading goes on in the next layer of
// its stack, a union directory over that layer alone.
int
union_readdirhook(struct vnode **vpp, struct file *fp, struct lwp *)
{
	struct vnode *vp = *vpp;

	if (vp->v_op != union_vnodeop_p)
		return 0;
	struct union_node *un = VTOUNION(vp);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// An opaque upper directory ends the listing here, as everything beneath it is hidden.
	if (un->un_uppervp != nullptr && union_opaque(un->un_uppervp)) {
		VOP_UNLOCK(vp);
		return 0;
	}
	struct vnode **stack;
	struct vnode *lvp = union_dircache_next(vp, &stack);
	VOP_UNLOCK(vp);
	if (lvp == nullptr)
		return 0;
	vn_lock(lvp, LK_EXCLUSIVE | LK_RETRY);
	struct vnode *nvp;
	// The layer is passed as the upper vnode, which lets union_dircache_next find its place in the
	// stack next time. docache is 0, so this temporary node stays out of the table and normal
	// lookups do not meet it.
	int error = union_allocvp(&nvp, vp->v_mount, nullptr, nullptr, nullptr, lvp, nullptr, 0);
	if (error != 0) {
		// The allocation has released the layer.
		union_freestack(stack);
		return error;
	}
	// The new node now owns the stack, and union_diruncache releases it when the node goes.
	VTOUNION(nvp)->un_dirstack = stack;
	error = VOP_OPEN(nvp, FREAD, fp->f_cred);
	VOP_UNLOCK(nvp);
	if (error != 0) {
		vrele(nvp);
		return error;
	}
	mutex_enter(&fp->f_lock);
	// The open file changes to the new vnode and restarts at offset 0 under f_lock, so the vnode
	// and offset change together. Only then is the old directory closed.
	fp->f_data = nvp;
	fp->f_offset = 0;
	mutex_exit(&fp->f_lock);
	error = vn_close(vp, FREAD, fp->f_cred);
	*vpp = nvp;
	return error;
}

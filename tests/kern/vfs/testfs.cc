/*
 * Keeps a whole file system in tnodes, one per file or directory, and puts vnodes in front of them
 * on demand. Lookup and creation find or make a tnode, testfs_vget pairs it with a locked,
 * referenced vnode, and later operations get back to the tnode through v_data. A tnode normally
 * outlives its vnode: reclaim just breaks the pairing, and frees the tnode as well when its link
 * count is zero. The file system must be attached before it is mounted, so that testfs_vnodeop_p
 * is filled, and unmount flushes the vnodes before it frees the tree.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/uio.h"
#include "sys/fcntl.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/vfs/testfs.h"

vop_t *testfs_vnodeop_p;
int testfs_ioctls;
int testfs_inactives;
int testfs_reclaims;
void (*testfs_inactive_hook)(struct vnode *);
// The counter runs on across mounts and numbers are not reused; the first node made gets 2.
static ino_t testfs_nextino = 2;

struct testfs_mnt {
	struct tnode *tm_root;
};

static struct tnode *
tnode_alloc(struct mount *mp, enum vtype type)
{
	// Zeroed memory gives the defaults the rest relies on: no parent, no vnode, no data, owner 0
	// and empty directory slots.
	struct tnode *tn = (struct tnode *)kmem_zalloc(sizeof(*tn), KM_SLEEP);
	tn->tn_type = type;
	tn->tn_mode = type == VDIR ? 0755 : 0644;
	tn->tn_ino = testfs_nextino++;
	tn->tn_nlink = 1;
	tn->tn_mp = mp;
	return tn;
}

static void
tnode_free(struct tnode *tn)
{
	// kmem_free needs the size that was allocated, hence tn_cap and not tn_size.
	if (tn->tn_data != nullptr)
		kmem_free(tn->tn_data, tn->tn_cap);
	kmem_free(tn, sizeof(*tn));
}

// Makes room for len bytes and copies data in if there is any; null data just reserves space.
// Capacity starts at 64 and then doubles the request: len 5 allocates 64, len 100 allocates 200.
// It leaves tn_size to the caller. When a node already has data, grow it before raising tn_size,
// because tn_size bytes are copied out of the old, smaller buffer.
static void
tnode_setdata(struct tnode *tn, const void *data, size_t len)
{
	if (len > tn->tn_cap) {
		size_t cap = len < 64 ? 64 : len * 2;
		char *nd = (char *)kmem_zalloc(cap, KM_SLEEP);
		if (tn->tn_data != nullptr) {
			memcpy(nd, tn->tn_data, tn->tn_size);
			kmem_free(tn->tn_data, tn->tn_cap);
		}
		tn->tn_data = nd;
		tn->tn_cap = cap;
	}
	if (data != nullptr && len != 0)
		memcpy(tn->tn_data, data, len);
}

struct tnode *
testfs_root(struct mount *mp)
{
	return ((struct testfs_mnt *)mp->mnt_data)->tm_root;
}

// Takes the first empty slot, so a removed entry's place is used again. The name may be part of a
// longer path, so it is copied by length and terminated here; len must be at most 63 to fit the
// slot. Duplicate names are not checked for.
static int
dir_add(struct tnode *dir, const char *name, size_t len, struct tnode *tn)
{
	for (int i = 0; i < TESTFS_MAXENT; i++) {
		if (dir->tn_ents[i] == nullptr) {
			memcpy(dir->tn_names[i], name, len);
			dir->tn_names[i][len] = '\0';
			dir->tn_ents[i] = tn;
			tn->tn_parent = dir;
			return 0;
		}
	}
	return ENOSPC;
}

struct tnode *
testfs_mknode(struct tnode *dir, const char *name, enum vtype type, const char *data)
{
	struct tnode *tn = tnode_alloc(dir->tn_mp, type);
	if (data != nullptr) {
		tnode_setdata(tn, data, strlen(data));
		tn->tn_size = strlen(data);
	}
	(void)dir_add(dir, name, strlen(name), tn);
	return tn;
}

// On success the vnode is locked exclusively and carries a reference for the caller. The node's
// current vnode is reused if it has one; otherwise a new one is made and tied to it in both
// directions, v_data and tn_vp.
int
testfs_vget(struct mount *mp, struct tnode *tn, struct vnode **vpp)
{
	for (;;) {
		struct vnode *vp = tn->tn_vp;
		if (vp != nullptr) {
			mutex_enter(vp->v_interlock);
			int error = vget(vp, LK_EXCLUSIVE);
			// The vnode was cleaned while we waited for it. Reclaim clears tn_vp, so going round
			// again either finds a newer vnode or makes one.
			if (error == ENOENT)
				continue;
			if (error != 0)
				return error;
			*vpp = vp;
			return 0;
		}
		int error = getnewvnode(VT_TMPFS, mp, testfs_vnodeop_p, nullptr, &vp);
		if (error != 0)
			return error;
		vp->v_data = tn;
		vp->v_type = tn->tn_type;
		vp->v_size = vp->v_writesize = (off_t)tn->tn_size;
		if (tn == testfs_root(mp))
			vp->v_vflag |= VV_ROOT;
		// Locked before tn_vp points to it, so whoever finds it through the tnode has to wait for
		// the lock.
		vlock_generic(vp, LK_EXCLUSIVE);
		tn->tn_vp = vp;
		*vpp = vp;
		return 0;
	}
}

namespace {

struct tnode *
VTOT(struct vnode *vp)
{
	return (struct tnode *)vp->v_data;
}

int
testfs_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct componentname *cnp = ap->a_cnp;
	struct tnode *dir = VTOT(dvp);

	*ap->a_vpp = nullptr;
	if (dvp->v_type != VDIR)
		return ENOTDIR;
	// A negative result means the name cache knows nothing and the directory must be searched;
	// anything else is the final answer, including a cached ENOENT.
	int r = cache_lookup(dvp, ap->a_vpp, cnp);
	if (r >= 0)
		return r;
	if (cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.') {
		// The directory is already locked by the caller, so "." needs just another reference;
		// taking the lock again would deadlock.
		vref(dvp);
		*ap->a_vpp = dvp;
		return 0;
	}
	if ((cnp->cn_flags & ISDOTDOT) != 0) {
		// The root has no parent, so its ".." is itself. The directory is unlocked while the
		// parent is locked, since locks are taken from parent to child and the other order could
		// deadlock; for the root it would mean locking the same vnode twice.
		struct tnode *pn = dir->tn_parent != nullptr ? dir->tn_parent : dir;
		VOP_UNLOCK(dvp);
		int error = testfs_vget(dvp->v_mount, pn, ap->a_vpp);
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		return error;
	}
	for (int i = 0; i < TESTFS_MAXENT; i++) {
		// cn_nameptr points into the path and is not terminated at the component's end, so lengths
		// are compared first: "ab" must not match an entry "abc".
		if (dir->tn_ents[i] != nullptr && strlen(dir->tn_names[i]) == cnp->cn_namelen &&
		    memcmp(dir->tn_names[i], cnp->cn_nameptr, cnp->cn_namelen) == 0) {
			int error = testfs_vget(dvp->v_mount, dir->tn_ents[i], ap->a_vpp);
			// Names looked up for removal or renaming are about to change, so just plain lookups
			// are cached.
			if (error == 0 && cnp->cn_nameiop == LOOKUP)
				cache_enter(dvp, *ap->a_vpp, cnp);
			return error;
		}
	}
	// A missing last component is what a create or rename target wants; EJUSTRETURN tells the
	// caller to go ahead with the operation.
	if ((cnp->cn_flags & ISLASTCN) != 0 &&
	    (cnp->cn_nameiop == CREATE || cnp->cn_nameiop == RENAME))
		return EJUSTRETURN;
	// Remember the absence, except for a create, which may be about to make the name exist.
	if (cnp->cn_nameiop != CREATE)
		cache_enter(dvp, nullptr, cnp);
	return ENOENT;
}

// Common body of create, mkdir and symlink. The new vnode comes back locked from testfs_vget,
// while the directory's lock and reference are given up on success and on failure alike.
int
testfs_newnode(struct vnode *dvp, struct vnode **vpp, struct componentname *cnp,
    struct vattr *vap, enum vtype type, const char *target)
{
	struct tnode *dir = VTOT(dvp);
	struct tnode *tn = tnode_alloc(dvp->v_mount, type);
	tn->tn_uid = kauth_cred_geteuid(cnp->cn_cred);
	// VNOVAL means no mode was given, so the default from tnode_alloc stays.
	if (vap->va_mode != (mode_t)VNOVAL)
		tn->tn_mode = vap->va_mode;
	if (target != nullptr) {
		tn->tn_size = strlen(target);
		tnode_setdata(tn, target, tn->tn_size);
	}
	int error = dir_add(dir, cnp->cn_nameptr, cnp->cn_namelen, tn);
	if (error == 0)
		error = testfs_vget(dvp->v_mount, tn, vpp);
	vput(dvp);
	return error;
}

int
testfs_create(void *v)
{
	struct vop_create_args *ap = (struct vop_create_args *)v;
	return testfs_newnode(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, VREG, nullptr);
}

int
testfs_mkdir(void *v)
{
	struct vop_mkdir_args *ap = (struct vop_mkdir_args *)v;
	return testfs_newnode(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, VDIR, nullptr);
}

int
testfs_symlink(void *v)
{
	struct vop_symlink_args *ap = (struct vop_symlink_args *)v;
	return testfs_newnode(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, VLNK, ap->a_target);
}

int
testfs_remove(void *v)
{
	struct vop_remove_args *ap = (struct vop_remove_args *)v;
	struct tnode *dir = VTOT(ap->a_dvp), *tn = VTOT(ap->a_vp);
	for (int i = 0; i < TESTFS_MAXENT; i++)
		if (dir->tn_ents[i] == tn)
			dir->tn_ents[i] = nullptr;
	// With no links left, inactive asks for recycling and reclaim then frees the tnode; until the
	// last reference goes, open files can still use its data.
	tn->tn_nlink = 0;
	cache_purge(ap->a_vp);
	// If both are the same vnode there are two references but one lock, so the first release must
	// not unlock.
	if (ap->a_vp == ap->a_dvp)
		vrele(ap->a_vp);
	else
		vput(ap->a_vp);
	vput(ap->a_dvp);
	return 0;
}

int
testfs_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct tnode *tn = VTOT(ap->a_vp);
	const uid_t uid = kauth_cred_geteuid(ap->a_cred);
	if (uid == 0)
		return 0;
	// The owner's bits are shifted down to the lowest three; everyone else is judged by the low
	// bits directly, with no group check. With mode 0644 the owner has 6 and may write, while
	// others have 4 and get EACCES for VWRITE.
	mode_t bits = uid == tn->tn_uid ? (tn->tn_mode >> 6) : tn->tn_mode;
	int want = 0;
	if (ap->a_mode & VREAD)
		want |= 4;
	if (ap->a_mode & VWRITE)
		want |= 2;
	if (ap->a_mode & VEXEC)
		want |= 1;
	return ((int)bits & want) == want ? 0 : EACCES;
}

int
testfs_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct tnode *tn = VTOT(ap->a_vp);
	struct vattr *va = ap->a_vap;
	vattr_null(va);
	va->va_type = tn->tn_type;
	va->va_mode = tn->tn_mode;
	va->va_nlink = (nlink_t)tn->tn_nlink;
	va->va_uid = tn->tn_uid;
	va->va_gid = 0;
	va->va_fsid = (dev_t)(uint32_t)ap->a_vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
	va->va_fileid = tn->tn_ino;
	va->va_size = tn->tn_size;
	va->va_blocksize = 512;
	va->va_atime = va->va_mtime = va->va_ctime = va->va_birthtime = {0, 0, 0};
	va->va_gen = 0;
	va->va_flags = 0;
	va->va_rdev = tn->tn_rdev;
	va->va_bytes = tn->tn_size;
	return 0;
}

int
testfs_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct tnode *tn = VTOT(ap->a_vp);
	// Size is the one attribute acted on here. Room is made first, while tn_size still tells how
	// much old data to carry over, and the vnode's sizes then follow.
	if (ap->a_vap->va_size != (uint64_t)VNOVAL) {
		tnode_setdata(tn, nullptr, (size_t)ap->a_vap->va_size);
		tn->tn_size = (size_t)ap->a_vap->va_size;
		ap->a_vp->v_size = ap->a_vp->v_writesize = (off_t)tn->tn_size;
	}
	return 0;
}

int
testfs_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct tnode *tn = VTOT(ap->a_vp);
	if (ap->a_vp->v_type == VDIR)
		return EISDIR;
	return uiomove_frombuf(tn->tn_data, tn->tn_size, ap->a_uio);
}

int
testfs_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct tnode *tn = VTOT(ap->a_vp);
	struct uio *uio = ap->a_uio;
	// Appending with size 5 and 3 bytes to write sets the offset to 5, and end becomes 8.
	if ((ap->a_ioflag & IO_APPEND) != 0)
		uio->uio_offset = (off_t)tn->tn_size;
	const size_t end = (size_t)uio->uio_offset + (size_t)uio->uio_resid;
	if (end > tn->tn_cap)
		tnode_setdata(tn, nullptr, end);
	// Computed after any growth, because tnode_setdata may have replaced the buffer.
	char *at = tn->tn_data + uio->uio_offset;
	int error = uiomove(at, (size_t)uio->uio_resid, uio);
	// uiomove advances the offset by what it really copied, so a copy that fails midway extends
	// the file no further than that. Overwriting inside the file leaves the size alone.
	if ((size_t)uio->uio_offset > tn->tn_size) {
		tn->tn_size = (size_t)uio->uio_offset;
		ap->a_vp->v_size = ap->a_vp->v_writesize = (off_t)tn->tn_size;
	}
	return error;
}

int
testfs_readlink(void *v)
{
	struct vop_readlink_args *ap = (struct vop_readlink_args *)v;
	struct tnode *tn = VTOT(ap->a_vp);
	return uiomove(tn->tn_data, tn->tn_size, ap->a_uio);
}

int
testfs_ioctl(void *)
{
	testfs_ioctls++;
	return ENOTTY;
}

// Entered with the vnode locked and leaves it unlocked. The hook runs before the unlock, so a test
// can take or drop references in the middle of deactivation.
int
testfs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct tnode *tn = VTOT(ap->a_vp);
	testfs_inactives++;
	if (testfs_inactive_hook != nullptr)
		testfs_inactive_hook(ap->a_vp);
	*ap->a_recycle = tn->tn_nlink == 0;
	return vunlock_generic(ap->a_vp);
}

int
testfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct tnode *tn = VTOT(ap->a_vp);
	testfs_reclaims++;
	// Both links are cut, so the next testfs_vget for a node that still has links builds a fresh
	// vnode over the same data.
	tn->tn_vp = nullptr;
	ap->a_vp->v_data = nullptr;
	if (tn->tn_nlink == 0)
		tnode_free(tn);
	return 0;
}

int testfs_lock(void *v)
{
	struct vop_lock_args *ap = (struct vop_lock_args *)v;
	return vlock_generic(ap->a_vp, ap->a_flags);
}
int testfs_unlock(void *v) { return vunlock_generic(((struct vop_unlock_args *)v)->a_vp); }
int testfs_islocked(void *v) { return vislocked_generic(((struct vop_islocked_args *)v)->a_vp); }
int testfs_ok(void *) { return 0; }

int
testfs_fcntl(void *v)
{
	struct vop_fcntl_args *ap = (struct vop_fcntl_args *)v;
	return ap->a_command == (u_int)F_SETFL ? 0 : EOPNOTSUPP;
}

int
testfs_seek(void *v)
{
	struct vop_seek_args *ap = (struct vop_seek_args *)v;
	return ap->a_newoff < 0 ? EINVAL : 0;
}

int
testfs_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	if (ap->a_name != 1)
		return EINVAL;
	*ap->a_retval = 32767;
	return 0;
}

int
testfs_putpages(void *v)
{
	struct vop_putpages_args *ap = (struct vop_putpages_args *)v;
	// The caller enters with the interlock held and expects it released; there are no pages to
	// write.
	mutex_exit(ap->a_vp->v_interlock);
	return 0;
}

// Operations not listed, such as rename, fall to vn_default_error through the default entry. The
// null pair ends the table.
const struct vnodeopv_entry_desc testfs_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, testfs_lookup},
	{&vop_create_desc, testfs_create},
	{&vop_mkdir_desc, testfs_mkdir},
	{&vop_symlink_desc, testfs_symlink},
	{&vop_remove_desc, testfs_remove},
	{&vop_open_desc, testfs_ok},
	{&vop_close_desc, testfs_ok},
	{&vop_access_desc, testfs_access},
	{&vop_getattr_desc, testfs_getattr},
	{&vop_setattr_desc, testfs_setattr},
	{&vop_read_desc, testfs_read},
	{&vop_write_desc, testfs_write},
	{&vop_ioctl_desc, testfs_ioctl},
	{&vop_readlink_desc, testfs_readlink},
	{&vop_abortop_desc, testfs_ok},
	{&vop_inactive_desc, testfs_inactive},
	{&vop_reclaim_desc, testfs_reclaim},
	{&vop_lock_desc, testfs_lock},
	{&vop_unlock_desc, testfs_unlock},
	{&vop_islocked_desc, testfs_islocked},
	{&vop_seek_desc, testfs_seek},
	{&vop_fsync_desc, testfs_ok},
	{&vop_advlock_desc, testfs_ok},
	{&vop_fcntl_desc, testfs_fcntl},
	{&vop_pathconf_desc, testfs_pathconf},
	{&vop_putpages_desc, testfs_putpages},
	{nullptr, nullptr},
};

const struct vnodeopv_desc testfs_opv_desc = {&testfs_vnodeop_p, testfs_entries};
const struct vnodeopv_desc *const testfs_opv_descs[] = {&testfs_opv_desc, nullptr};

int
testfs_mount(struct mount *mp, const char *, void *, size_t *)
{
	// It takes no options, so a mounted one has nothing to update.
	if (mp->mnt_data != nullptr)
		return EOPNOTSUPP;
	struct testfs_mnt *tm = (struct testfs_mnt *)kmem_zalloc(sizeof(*tm), KM_SLEEP);
	tm->tm_root = tnode_alloc(mp, VDIR);
	mp->mnt_data = tm;
	strlcpy(mp->mnt_stat.f_fstypename, "testfs", sizeof(mp->mnt_stat.f_fstypename));
	vfs_getnewfsid(mp);
	return 0;
}

// Recursion follows entries downwards and never tn_parent, so it cannot loop. Removed nodes are no
// longer in any slot and are left to reclaim.
void
tnode_tree_free(struct tnode *tn)
{
	for (int i = 0; i < TESTFS_MAXENT; i++)
		if (tn->tn_ents[i] != nullptr)
			tnode_tree_free(tn->tn_ents[i]);
	tnode_free(tn);
}

int
testfs_unmount(struct mount *mp, int flags)
{
	// Vnodes go first, since reclaim still writes to their tnodes. If some are busy and the
	// unmount is not forced, the error returns with the tree intact.
	int error = vflush(mp, nullptr, (flags & MNT_FORCE) != 0 ? FORCECLOSE : 0);
	if (error != 0)
		return error;
	struct testfs_mnt *tm = (struct testfs_mnt *)mp->mnt_data;
	tnode_tree_free(tm->tm_root);
	kmem_free(tm, sizeof(*tm));
	mp->mnt_data = nullptr;
	return 0;
}

int
testfs_root_op(struct mount *mp, struct vnode **vpp)
{
	return testfs_vget(mp, testfs_root(mp), vpp);
}

int testfs_start(struct mount *, int) { return 0; }
int testfs_statvfs(struct mount *, struct statvfs *) { return 0; }
int testfs_sync(struct mount *, int, kauth_cred_t) { return 0; }

} // namespace

// The initializers are positional, so their order must match struct vfsops.
struct vfsops testfs_vfsops = {
	"testfs", 0, testfs_mount, testfs_start, testfs_unmount, testfs_root_op, nullptr,
	testfs_statvfs, testfs_sync, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, testfs_opv_descs, 0, {},
};

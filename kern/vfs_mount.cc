// Mounts and file-system types: registration, mount records and their
// references, busying against unmount, the per-mount vnode lists and
// vflush, and the generic steps of mounting and unmounting.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/debug_check.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/buf.h"
#include "sys/mount.h"
#include "sys/module.h"
#include "miscfs/syncfs/syncfs.h"
#include "sys/namei.h"
#include "lib/libkern/libkern.h"
#include "sys/verified_exec.h"
#include "sys/fileassoc.h"

#pragma weak veriexec_unmountchk
#pragma weak veriexec_table_delete
#pragma weak fileassoc_table_delete

// Keeps the kernel's table of file-system types and its list of mounts, and carries a mount from
// allocation through use to teardown. A mount record lives by mnt_refcnt: the mount list, busy
// holders and vnodes on its list account for references, and vfs_destroy frees it when the last
// one goes. The mnt_unmounting lock is shared by vfs_busy and held exclusively by dounmount, which
// sets IMNT_GONE so that later vfs_busy calls fail. Walks over a mount's vnodes hold mntvnode_lock
// and leave a marker vnode in the list whenever they drop it. vfs_mount_sysinit must run before
// the rest, since it sets up the locks and lists.
struct mntlist mountlist;
kmutex_t mountlist_lock;
kmutex_t mntvnode_lock;
kmutex_t vfs_list_lock;
struct vfs_list_head vfs_list;
struct vnode *rootvnode;

static kmutex_t mntid_lock;
// Sixteen bits wide, so it wraps from 65535 to 0; vfs_getnewfsid turns a 0 back into 1 before
// using it. Guarded by mntid_lock.
static uint16_t mntid_counter;
static kmutex_t mountgen_lock;
// Next generation number, handed out under mountgen_lock. Bulk unmounting orders mounts by it, so
// numbers must keep rising.
static uint64_t mountgen;
static specificdata_domain_t mount_specificdata_domain;

namespace {

// Packs the low 8 minor bits below a 12-bit major and moves the upper 12 minor bits above it.
// Major 5 with minor 0x123 gives 0x500 | 0x23 | 0x100000 = 0x100523.
dev_t
mkdev(u_int maj, u_int min)
{
	return (dev_t)(((maj & 0xfff) << 8) | (min & 0xff) | ((min & 0xfff00) << 12));
}

} // namespace

void
vfs_mount_sysinit(void)
{
	TAILQ_INIT(&mountlist);
	mutex_init(&mountlist_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&mntvnode_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&vfs_list_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&mntid_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&mountgen_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&vfs_list);
	mount_specificdata_domain = specificdata_domain_create();
	mntid_counter = 1;
	mountgen = 0;
	vfs_hooks_init();
}

int
mount_specific_key_create(specificdata_key_t *keyp, specificdata_dtor_t dtor)
{
	return specificdata_key_create(mount_specificdata_domain, keyp, dtor);
}

void
mount_specific_key_delete(specificdata_key_t key)
{
	specificdata_key_delete(mount_specificdata_domain, key);
}

void
mount_initspecific(struct mount *mp)
{
	(void)specificdata_init(mount_specificdata_domain, &mp->mnt_specdataref);
}

void
mount_finispecific(struct mount *mp)
{
	specificdata_fini(mount_specificdata_domain, &mp->mnt_specdataref);
}

void *
mount_getspecific(struct mount *mp, specificdata_key_t key)
{
	return specificdata_getspecific(mount_specificdata_domain, &mp->mnt_specdataref, key);
}

void
mount_setspecific(struct mount *mp, specificdata_key_t key, void *data)
{
	specificdata_setspecific(mount_specificdata_domain, &mp->mnt_specdataref, key, data);
}

namespace {
LIST_HEAD(, vfs_hooks) vfs_hooks_list = LIST_HEAD_INITIALIZER(vfs_hooks_list);
kmutex_t vfs_hooks_lock;
} // namespace

void
vfs_hooks_init(void)
{
	mutex_init(&vfs_hooks_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&vfs_hooks_list);
}

int
vfs_hooks_attach(struct vfs_hooks *vh)
{
	mutex_enter(&vfs_hooks_lock);
	LIST_INSERT_HEAD(&vfs_hooks_list, vh, vfs_list);
	mutex_exit(&vfs_hooks_lock);
	return 0;
}

// Searches the list by address first, because LIST_REMOVE on an entry that is not linked would
// corrupt the list. An unknown hook gets ESRCH.
int
vfs_hooks_detach(struct vfs_hooks *vh)
{
	int error = ESRCH;
	mutex_enter(&vfs_hooks_lock);
	struct vfs_hooks *it;
	LIST_FOREACH(it, &vfs_hooks_list, vfs_list)
		if (it == vh) {
			LIST_REMOVE(vh, vfs_list);
			error = 0;
			break;
		}
	mutex_exit(&vfs_hooks_lock);
	return error;
}

// The callbacks run with vfs_hooks_lock held, so a vh_unmount must not attach or detach hooks: it
// would wait on a lock its own thread holds.
void
vfs_hooks_unmount(struct mount *mp)
{
	mutex_enter(&vfs_hooks_lock);
	struct vfs_hooks *vh;
	LIST_FOREACH(vh, &vfs_hooks_list, vfs_list)
		if (vh->vh_unmount != nullptr)
			vh->vh_unmount(mp);
	mutex_exit(&vfs_hooks_lock);
}

int
vfs_hooks_reexport(struct mount *mp, const char *path, void *data)
{
	// Stays the answer when no hook supplies vh_reexport, which lets a caller tell "nobody handled
	// it" from success.
	int error = EJUSTRETURN;
	mutex_enter(&vfs_hooks_lock);
	struct vfs_hooks *vh;
	LIST_FOREACH(vh, &vfs_hooks_list, vfs_list) {
		if (vh->vh_reexport == nullptr)
			continue;
		if ((error = vh->vh_reexport(mp, path, data)) != 0)
			break;
	}
	mutex_exit(&vfs_hooks_lock);
	return error;
}

int
mount_listener_cb(kauth_cred_t, int action, void *, void *arg0, void *, void *, void *)
{
	if (action == KAUTH_SYSTEM_MOUNT && (intptr_t)arg0 == KAUTH_REQ_SYSTEM_MOUNT_GET)
		return KAUTH_RESULT_ALLOW;
	// Deferring leaves the decision on other mount requests to the remaining listeners instead of
	// refusing them here.
	return KAUTH_RESULT_DEFER;
}

// Returns 0 if the flags are acceptable, else EPERM. Both MNT_NODEV and MNT_NOSUID must be set, so
// the masked value is compared with the whole pair; one of them alone is refused. A null mp skips
// the noexec test, which otherwise stops a request from dropping MNT_NOEXEC on a mount that has
// it.
int
usermount_common_policy(struct mount *mp, u_long flags)
{
	if ((flags & MNT_EXPORTED) != 0)
		return EPERM;
	if ((flags & (MNT_NODEV | MNT_NOSUID)) != (MNT_NODEV | MNT_NOSUID))
		return EPERM;
	if (mp != nullptr && (mp->mnt_flag & MNT_NOEXEC) != 0 && (flags & MNT_NOEXEC) == 0)
		return EPERM;
	return 0;
}

int
mount_getflags(struct mount *mp)
{
	return mp->mnt_flag;
}

// The name check, initialisation and insertion happen under one hold of vfs_list_lock, so two
// types with the same name cannot both get in. It also means vfs_init must not call anything that
// takes that lock, such as vfs_getopsbyname.
int
vfs_attach(struct vfsops *vfs)
{
	mutex_enter(&vfs_list_lock);
	struct vfsops *v;
	LIST_FOREACH(v, &vfs_list, vfs_list) {
		if (strcmp(v->vfs_name, vfs->vfs_name) == 0) {
			mutex_exit(&vfs_list_lock);
			return EEXIST;
		}
	}
	if (vfs->vfs_opv_descs != nullptr)
		vfs_opv_init(vfs->vfs_opv_descs);
	if (vfs->vfs_init != nullptr)
		vfs->vfs_init();
	vfs->vfs_refcount = 0;
	LIST_INSERT_HEAD(&vfs_list, vfs, vfs_list);
	mutex_exit(&vfs_list_lock);
	return 0;
}

// A type with references answers EBUSY, since mounts still use its operations. Once off the list
// it can no longer be found by name, so vfs_done and the freeing of its vnode operations can run
// without the lock.
int
vfs_detach(struct vfsops *vfs)
{
	mutex_enter(&vfs_list_lock);
	if (vfs->vfs_refcount != 0) {
		mutex_exit(&vfs_list_lock);
		return EBUSY;
	}
	struct vfsops *v;
	LIST_FOREACH(v, &vfs_list, vfs_list) {
		if (v == vfs)
			break;
	}
	if (v == nullptr) {
		mutex_exit(&vfs_list_lock);
		return ESRCH;
	}
	LIST_REMOVE(vfs, vfs_list);
	mutex_exit(&vfs_list_lock);
	if (vfs->vfs_done != nullptr)
		vfs->vfs_done();
	if (vfs->vfs_opv_descs != nullptr)
		vfs_opv_free(vfs->vfs_opv_descs);
	return 0;
}

int
vfs_modcmd(struct vfsops *vfs, int cmd)
{
	switch (cmd) {
	case MODULE_CMD_INIT:
		return vfs_attach(vfs);
	case MODULE_CMD_FINI:
		return vfs_detach(vfs);
	default:
		return ENOTTY;
	}
}

void
vfs_reinit(void)
{
	mutex_enter(&vfs_list_lock);
	struct vfsops *v;
	LIST_FOREACH(v, &vfs_list, vfs_list) {
		if (v->vfs_reinit == nullptr)
			continue;
		// The extra reference makes vfs_detach answer EBUSY while the lock is dropped, so this
		// entry stays linked and the walk can continue from it after the callback.
		v->vfs_refcount++;
		mutex_exit(&vfs_list_lock);
		v->vfs_reinit();
		mutex_enter(&vfs_list_lock);
		v->vfs_refcount--;
	}
	mutex_exit(&vfs_list_lock);
}

// A match comes back with a reference that the caller must give up through vfs_delref or hand to
// vfs_mountalloc. With no match the loop ends with v null, and that is returned.
struct vfsops *
vfs_getopsbyname(const char *name)
{
	mutex_enter(&vfs_list_lock);
	struct vfsops *v;
	LIST_FOREACH(v, &vfs_list, vfs_list) {
		if (strcmp(v->vfs_name, name) == 0) {
			v->vfs_refcount++;
			break;
		}
	}
	mutex_exit(&vfs_list_lock);
	return v;
}

void
vfs_delref(struct vfsops *vfs)
{
	mutex_enter(&vfs_list_lock);
	vfs->vfs_refcount--;
	mutex_exit(&vfs_list_lock);
}

// Returns a mount that is already busy and holds two references: the initial one, which ends up
// belonging to the mount list, and the one taken by vfs_busy. The caller's reference on vfsops
// passes to the mount and is dropped in vfs_destroy. No reference is taken on vp; the mount relies
// on the caller's.
struct mount *
vfs_mountalloc(struct vfsops *vfsops, struct vnode *vp)
{
	struct mount *mp = (struct mount *)kmem_zalloc(sizeof(*mp), KM_SLEEP);
	mp->mnt_op = vfsops;
	mp->mnt_refcnt = 1;
	TAILQ_INIT(&mp->mnt_vnodelist);
	rw_init(&mp->mnt_unmounting);
	mutex_init(&mp->mnt_renamelock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&mp->mnt_updating, MUTEX_DEFAULT, IPL_NONE);
	(void)vfs_busy(mp, nullptr);
	mp->mnt_vnodecovered = vp;
	mount_initspecific(mp);
	mutex_enter(&mountgen_lock);
	mp->mnt_gen = mountgen++;
	mutex_exit(&mountgen_lock);
	return mp;
}

// Drops one reference and tears the record down only when the count reaches 0. The vnode list must
// be empty by then, as vnodes on it still point at the mount.
void
vfs_destroy(struct mount *mp)
{
	if (atomic_dec_uint_nv(&mp->mnt_refcnt) > 0)
		return;
	KASSERT(TAILQ_EMPTY(&mp->mnt_vnodelist));
	mount_finispecific(mp);
	rw_destroy(&mp->mnt_unmounting);
	mutex_destroy(&mp->mnt_renamelock);
	mutex_destroy(&mp->mnt_updating);
	if (mp->mnt_op != nullptr)
		vfs_delref(mp->mnt_op);
	kmem_free(mp, sizeof(*mp));
}

// Never sleeps for the unmount lock: a mount being unmounted gives EBUSY, one already unmounted
// ENOENT. With nextp set the caller walks mountlist holding mountlist_lock. On failure the lock
// stays held and *nextp is the next mount; on success the lock is released, and vfs_unbusy takes
// it again and supplies the next mount.
int
vfs_busy(struct mount *mp, struct mount **nextp)
{
	if (!rw_tryenter(&mp->mnt_unmounting, RW_READER)) {
		if (nextp != nullptr)
			*nextp = TAILQ_NEXT(mp, mnt_list);
		return EBUSY;
	}
	if ((mp->mnt_iflag & IMNT_GONE) != 0) {
		rw_exit(&mp->mnt_unmounting);
		if (nextp != nullptr)
			*nextp = TAILQ_NEXT(mp, mnt_list);
		return ENOENT;
	}
	atomic_inc_uint(&mp->mnt_refcnt);
	if (nextp != nullptr)
		mutex_exit(&mountlist_lock);
	return 0;
}

// The successor is read before the reference is dropped, because vfs_destroy may free mp. With
// keepref the lock goes but the reference stays with the caller, who must later call vfs_destroy.
// When nextp is set, mountlist_lock is held on return.
void
vfs_unbusy(struct mount *mp, bool keepref, struct mount **nextp)
{
	rw_exit(&mp->mnt_unmounting);
	if (nextp != nullptr) {
		mutex_enter(&mountlist_lock);
		*nextp = TAILQ_NEXT(mp, mnt_list);
	}
	if (!keepref)
		vfs_destroy(mp);
}

// The mount is returned without a reference or busy hold, and null means no listed mount has both
// halves of the id.
struct mount *
vfs_getvfs(const fsid_t *fsid)
{
	mutex_enter(&mountlist_lock);
	struct mount *mp;
	TAILQ_FOREACH(mp, &mountlist, mnt_list) {
		if (mp->mnt_stat.f_fsidx.__fsid_val[0] == fsid->__fsid_val[0] &&
		    mp->mnt_stat.f_fsidx.__fsid_val[1] == fsid->__fsid_val[1])
			break;
	}
	mutex_exit(&mountlist_lock);
	return mp;
}

// Folds the name into an int, shifting by two bits per character. For "ffs": 102, then 408 ^ 102 =
// 510, then 2040 ^ 115 = 1931 (0x78b).
int
makefstype(const char *type)
{
	int rv = 0;
	for (; *type != '\0'; type++)
		rv = (rv << 2) ^ *(const uint8_t *)type;
	return rv;
}

void
vfs_getnewfsid(struct mount *mp)
{
	mutex_enter(&mntid_lock);
	const int mtype = makefstype(mp->mnt_op->vfs_name);
	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)mkdev((u_int)mtype & 0xfff, 0);
	mp->mnt_stat.f_fsidx.__fsid_val[1] = mtype;
	mp->mnt_stat.f_fsid = (u_long)(uint32_t)mp->mnt_stat.f_fsidx.__fsid_val[0];
	if (mntid_counter == 0)
		mntid_counter = 1;
	fsid_t tfsid;
	// With type value 0x78b and counter 1 this is 0x8b01. If a listed mount has that id, the loop
	// tries 0x8b02 and moves the counter along, so the next search starts past the ids just found
	// taken.
	tfsid.__fsid_val[0] = (int32_t)mkdev((u_int)mtype & 0xff, mntid_counter);
	tfsid.__fsid_val[1] = mtype;
	if (!TAILQ_EMPTY(&mountlist)) {
		while (vfs_getvfs(&tfsid) != nullptr) {
			tfsid.__fsid_val[0]++;
			mntid_counter++;
		}
	}
	mp->mnt_stat.f_fsidx.__fsid_val[0] = tfsid.__fsid_val[0];
	mp->mnt_stat.f_fsid = (u_long)(uint32_t)tfsid.__fsid_val[0];
	mutex_exit(&mntid_lock);
}

// Moves vp between mount lists; a null mp just takes it off. The old mount loses the reference
// that vp accounted for, after the lock is released because that may free the mount. No reference
// on the new mount is taken here, so the caller must provide it.
void
vfs_insmntque(struct vnode *vp, struct mount *mp)
{
	mutex_enter(&mntvnode_lock);
	struct mount *omp = vp->v_mount;
	if (omp != nullptr)
		TAILQ_REMOVE(&omp->mnt_vnodelist, vp, v_mntvnodes);
	vp->v_mount = mp;
	if (mp != nullptr)
		TAILQ_INSERT_TAIL(&mp->mnt_vnodelist, vp, v_mntvnodes);
	mutex_exit(&mntvnode_lock);
	if (omp != nullptr)
		vfs_destroy(omp);
}

// Places the marker right behind vp, so the walk keeps its position even if vp leaves the list
// while mntvnode_lock is dropped. Must be called while vp is still on its mount's list.
void
vmark(struct vnode *mvp, struct vnode *vp)
{
	KASSERT(mutex_owned(&mntvnode_lock));
	TAILQ_INSERT_AFTER(&vp->v_mount->mnt_vnodelist, vp, mvp, v_mntvnodes);
}

struct vnode *
vunmark(struct vnode *mvp)
{
	KASSERT(mutex_owned(&mntvnode_lock));
	struct vnode *vp = TAILQ_NEXT(mvp, v_mntvnodes);
	TAILQ_REMOVE(&mvp->v_mount->mnt_vnodelist, mvp, v_mntvnodes);
	return vp;
}

// The sync walk of file systems whose nodes flush themselves: each vnode
// of the mount that `dirty` (asked under its interlock) names is synced;
// the last error is the answer, the walk goes on past it.
int
vfs_sync_dirty(struct mount *mp, int waitfor, kauth_cred_t cred,
    bool (*dirty)(struct vnode *, int))
{
	int error, allerror = 0;
	struct vnode *mvp = vnalloc(mp);
	mutex_enter(&mntvnode_lock);
loop:
	for (struct vnode *vp = TAILQ_FIRST(&mp->mnt_vnodelist); vp != nullptr; vp = vunmark(mvp)) {
		vmark(mvp, vp);
		// Markers of other walks share this list and are not real vnodes, so they are passed over.
		if (vp->v_mount != mp || (vp->v_iflag & VI_MARKER) != 0)
			continue;
		mutex_enter(vp->v_interlock);
		if ((vp->v_iflag & (VI_XLOCK | VI_CLEAN)) != 0 || !(*dirty)(vp, waitfor)) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		mutex_exit(&mntvnode_lock);
		error = vget(vp, LK_EXCLUSIVE | LK_NOWAIT);
		if (error != 0) {
			// The loop step calls vunmark, which needs mntvnode_lock, so the lock is retaken
			// before each continue.
			mutex_enter(&mntvnode_lock);
			if (error == ENOENT) {
				(void)vunmark(mvp);
				goto loop;
			}
			continue;
		}
		error = VOP_FSYNC(vp, cred, waitfor == MNT_WAIT ? FSYNC_WAIT : 0, 0, 0);
		if (error != 0)
			allerror = error;
		vput(vp);
		mutex_enter(&mntvnode_lock);
	}
	mutex_exit(&mntvnode_lock);
	vnfree(mvp);
	return allerror;
}

// Tries to get rid of the mount's vnodes other than skipvp and returns EBUSY if some stay in use.
// SKIPSYSTEM passes over system vnodes; WRITECLOSE limits the work to regular files open for
// writing. Vnodes passed over this way do not count as busy. FORCECLOSE cleans vnodes even while
// they are referenced.
int
vflush(struct mount *mp, struct vnode *skipvp, int flags)
{
	int busy = 0;

	vrele_flush();
	struct vnode *mvp = vnalloc(mp);
	mutex_enter(&mntvnode_lock);
	for (struct vnode *vp = TAILQ_FIRST(&mp->mnt_vnodelist); vp != nullptr;
	     vp = vunmark(mvp)) {
		vmark(mvp, vp);
		if (vp->v_mount != mp || (vp->v_iflag & VI_MARKER) != 0 || vp == skipvp)
			continue;
		mutex_enter(vp->v_interlock);
		if ((vp->v_iflag & VI_CLEAN) != 0 ||
		    ((flags & SKIPSYSTEM) != 0 && (vp->v_vflag & VV_SYSTEM) != 0) ||
		    ((flags & WRITECLOSE) != 0 &&
		     (vp->v_writecount == 0 || vp->v_type != VREG))) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		if (vp->v_usecount == 0) {
			mutex_exit(vp->v_interlock);
			mutex_exit(&mntvnode_lock);
			if (!vrecycle(vp, nullptr))
				busy++;		// referenced again meanwhile
			mutex_enter(&mntvnode_lock);
			continue;
		}
		if ((flags & FORCECLOSE) != 0) {
			mutex_exit(&mntvnode_lock);
			// Our own reference keeps the vnode from being freed while vclean works on it; vrelel
			// or vrele below gives it back.
			atomic_inc_uint(&vp->v_usecount);
			if (vp->v_type != VBLK && vp->v_type != VCHR) {
				vclean(vp, CLEAN_CLOSE);
				vrelel(vp, 0);
			} else {
				// An open device keeps working once off the file system.
				vclean(vp, 0);
				mutex_exit(vp->v_interlock);
				vfs_insmntque(vp, nullptr);
				vrele(vp);
			}
			mutex_enter(&mntvnode_lock);
			continue;
		}
		mutex_exit(vp->v_interlock);
		if (&busyprt != nullptr && busyprt)
			vprint("vflush: busy vnode", vp);
		busy++;
	}
	mutex_exit(&mntvnode_lock);
	vnfree(mvp);
	return busy != 0 ? EBUSY : 0;
}

// Takes cleaned vnodes off the mount, leaving markers to the walks that own them. The references
// are dropped after the lock is released, one per vnode: three removed vnodes mean three
// vfs_destroy calls. The caller must hold a further reference, or mp could go away here.
void
vfs_scrubvnlist(struct mount *mp)
{
	int dropped = 0;
	mutex_enter(&mntvnode_lock);
	struct vnode *vp, *next;
	for (vp = TAILQ_FIRST(&mp->mnt_vnodelist); vp != nullptr; vp = next) {
		next = TAILQ_NEXT(vp, v_mntvnodes);
		if ((vp->v_iflag & VI_CLEAN) != 0 && (vp->v_iflag & VI_MARKER) == 0) {
			TAILQ_REMOVE(&mp->mnt_vnodelist, vp, v_mntvnodes);
			vp->v_mount = nullptr;
			dropped++;
		}
	}
	mutex_exit(&mntvnode_lock);
	while (dropped-- > 0)
		vfs_destroy(mp);
}

namespace {

// Moves processes whose current or root directory is olddp to newdp.
void
mount_checkdirs(struct vnode *olddp, struct vnode *newdp)
{
	struct cwdinfo *seen[64];
	int nseen = 0;
	mutex_enter(proc_lock);
	struct proc *p;
	LIST_FOREACH(p, &allproc, p_list) {
		struct cwdinfo *cwdi = proc_cwdi(p);
		bool dup = false;
		for (int i = 0; i < nseen; i++)
			dup = dup || seen[i] == cwdi;
		if (!dup && nseen < 64)
			seen[nseen++] = cwdi;
	}
	struct cwdinfo *c0 = proc_cwdi(&proc0);
	bool have0 = false;
	for (int i = 0; i < nseen; i++)
		have0 = have0 || seen[i] == c0;
	if (!have0 && nseen < 64)
		seen[nseen++] = c0;
	mutex_exit(proc_lock);
	for (int i = 0; i < nseen; i++) {
		struct cwdinfo *cwdi = seen[i];
		// The current and root directory pointers each own a vnode reference, so each replacement
		// drops one on olddp and takes one on newdp. If both point at olddp, two references move.
		rw_enter(&cwdi->cwdi_lock, RW_WRITER);
		if (cwdi->cwdi_cdir == olddp) {
			vrele(olddp);
			vref(newdp);
			cwdi->cwdi_cdir = newdp;
		}
		if (cwdi->cwdi_rdir == olddp) {
			vrele(olddp);
			vref(newdp);
			cwdi->cwdi_rdir = newdp;
		}
		rw_exit(&cwdi->cwdi_lock);
	}
	if (rootvnode == olddp) {
		vrele(rootvnode);
		vref(newdp);
		rootvnode = newdp;
	}
}

} // namespace

// Mounts a new file system on *vpp. The vfsops reference is consumed on every path: early failures
// drop it directly, and once vfs_mountalloc has run, destroying the mount does so. On success the
// mount keeps the caller's reference on the covered vnode, and *vpp is cleared so that the caller
// does not release it.
int
mount_domount(struct lwp *l, struct vnode **vpp, struct vfsops *vfsops, const char *path,
    int flags, void *data, size_t *data_len)
{
	struct vnode *vp = *vpp;
	kauth_cred_t cred = l->l_cred;
	struct vattr va;
	int error;

	error = kauth_authorize_system(cred, KAUTH_SYSTEM_MOUNT, KAUTH_REQ_SYSTEM_MOUNT_NEW, vp,
	    (void *)(intptr_t)flags, data);
	if (error != 0) {
		vfs_delref(vfsops);
		return error;
	}
	if (vp->v_type != VDIR) {
		vfs_delref(vfsops);
		return ENOTDIR;
	}
	vn_lock(vp, LK_SHARED | LK_RETRY);
	error = VOP_GETATTR(vp, &va, cred);
	VOP_UNLOCK(vp);
	// Someone who does not own the directory needs superuser rights to mount over it.
	if (error == 0 && va.va_uid != kauth_cred_geteuid(cred))
		error = kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr);
	if (error == 0 && (flags & MNT_EXPORTED) != 0)
		error = EINVAL;
	if (error != 0) {
		vfs_delref(vfsops);
		return error;
	}
	struct mount *mp = vfs_mountalloc(vfsops, vp);
	mp->mnt_flag = flags & MNT_NEWMOUNT_MASK;
	mp->mnt_stat.f_owner = kauth_cred_geteuid(cred);

	mutex_enter(&mp->mnt_updating);
	error = VFS_MOUNT(mp, path, data, data_len);
	mp->mnt_flag &= ~MNT_OP_FLAGS;
	if (error != 0)
		goto fail;

	{
		struct pathbuf *pb;
		struct nameidata nd;
		error = pathbuf_maybe_copyin(path, UIO_USERSPACE, &pb);
		if (error == 0) {
			// Looks the path up again after VFS_MOUNT, because the name may by now lead to another
			// vnode or the directory may have been covered meanwhile. The mount goes ahead only if
			// the path still yields vp with nothing mounted on it.
			NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF | TRYEMULROOT, pb);
			error = namei(&nd);
			pathbuf_destroy(pb);
		}
		if (error == 0) {
			if (nd.ni_vp != vp)
				error = EINVAL;
			else if (vp->v_mountedhere != nullptr)
				error = EBUSY;
			vput(nd.ni_vp);
		}
	}
	if (error != 0) {
		if (VFS_UNMOUNT(mp, MNT_FORCE) != 0)
			panic("Unmounting fresh file system failed");
		goto fail;
	}
	cache_purge(vp);
	mp->mnt_iflag &= ~IMNT_WANTRDWR;
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	if ((mp->mnt_flag & (MNT_RDONLY | MNT_ASYNC)) == 0)
		(void)vfs_allocate_syncvnode(mp);
	vp->v_mountedhere = mp;
	// A count above our own reference means someone else holds the covered directory, perhaps as a
	// current or root directory, so those are switched to the root of the new file system.
	if (vp->v_usecount > 1) {
		struct vnode *newdp;
		if (VFS_ROOT(mp, &newdp) != 0)
			panic("mount: lost mount");
		VOP_UNLOCK(newdp);
		mount_checkdirs(vp, newdp);
		vrele(newdp);
	}
	mutex_exit(&mp->mnt_updating);
	// Gives up the busy lock but keeps its reference, so mp survives the calls below. The
	// vfs_destroy at the end then takes the count from 2 to 1, leaving the mount list's reference.
	vfs_unbusy(mp, true, nullptr);
	(void)VFS_STATVFS(mp, &mp->mnt_stat);
	error = VFS_START(mp, 0);
	if (error != 0)
		vrele(vp);
	*vpp = nullptr;
	vfs_destroy(mp);
	return error;

fail:
	vp->v_mountedhere = nullptr;
	mutex_exit(&mp->mnt_updating);
	// Drops the busy reference, and vfs_destroy then drops the initial one: the count goes from 2
	// to 0 and the record is freed.
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
	return error;
}

// On success this drops the mount list's reference and the one on the covered vnode; on failure
// the mount stays listed and usable. The caller must hold its own reference, as mp is still used
// after waiting for locks. syncer_mutex is taken before mnt_unmounting, and that order must be
// kept.
int
dounmount(struct mount *mp, int flags, struct lwp *l)
{
	if (veriexec_unmountchk != nullptr) {
		const int verror = veriexec_unmountchk(mp);
		if (verror != 0)
			return verror;
	}
	mutex_enter(&syncer_mutex);
	rw_enter(&mp->mnt_unmounting, RW_WRITER);
	// Another unmount may have finished while we waited for the write lock.
	if ((mp->mnt_iflag & IMNT_GONE) != 0) {
		rw_exit(&mp->mnt_unmounting);
		mutex_exit(&syncer_mutex);
		return ENOENT;
	}
	// The syncer may not visit a mount on its way out.
	const bool used_syncer = mp->mnt_syncer != nullptr;
	if (!used_syncer)
		mutex_exit(&syncer_mutex);
	mp->mnt_iflag |= IMNT_UNMOUNT;
	const int async = mp->mnt_flag & MNT_ASYNC;
	mp->mnt_flag &= ~MNT_ASYNC;
	cache_purgevfs(mp);
	if (mp->mnt_syncer != nullptr)
		vfs_deallocate_syncvnode(mp);
	int error = 0;
	if ((mp->mnt_flag & MNT_RDONLY) == 0)
		error = VFS_SYNC(mp, 1, l->l_cred);
	vfs_scrubvnlist(mp);
	// A failed sync stops the unmount unless MNT_FORCE is given, in which case unwritten data may
	// be lost.
	if (error == 0 || (flags & MNT_FORCE) != 0)
		error = VFS_UNMOUNT(mp, flags);
	if (error != 0) {
		mp->mnt_iflag &= ~IMNT_UNMOUNT;
		// Puts back MNT_ASYNC only if it was set before, since async holds just that bit or 0.
		mp->mnt_flag |= async;
		rw_exit(&mp->mnt_unmounting);
		// Making a vnode busies the mount: only once the unmount let go.
		if ((mp->mnt_flag & (MNT_RDONLY | MNT_ASYNC)) == 0 && mp->mnt_syncer == nullptr)
			(void)vfs_allocate_syncvnode(mp);
		if (used_syncer)
			mutex_exit(&syncer_mutex);
		return error;
	}
	// VFS_UNMOUNT may have left cleaned vnodes on the list. They must go before the emptiness
	// check below, which panics on what remains.
	vfs_scrubvnlist(mp);
	struct vnode *coveredvp = mp->mnt_vnodecovered;
	mutex_enter(&mountlist_lock);
	if (coveredvp != nullptr)
		coveredvp->v_mountedhere = nullptr;
	TAILQ_REMOVE(&mountlist, mp, mnt_list);
	// Set while the write lock is still held, so whoever gets mnt_unmounting next sees it and
	// backs off with ENOENT.
	mp->mnt_iflag |= IMNT_GONE;
	mutex_exit(&mountlist_lock);
	if (!TAILQ_EMPTY(&mp->mnt_vnodelist))
		panic("unmount: dangling vnode");
	if (used_syncer)
		mutex_exit(&syncer_mutex);
	vfs_hooks_unmount(mp);
	rw_exit(&mp->mnt_unmounting);
	// The file associations of the mount go with it.
	if (veriexec_table_delete != nullptr)
		(void)veriexec_table_delete(l, mp);
	if (fileassoc_table_delete != nullptr)
		(void)fileassoc_table_delete(mp);
	vfs_destroy(mp);
	if (coveredvp != nullptr)
		vrele(coveredvp);
	return 0;
}

namespace {

// The newest mount whose generation is below `below`, referenced; null
// when none is left. A mount takes its generation just before it joins
// the list, so going down the generations walks the list backwards and
// reaches the root last, whatever unmounting does to the list.
struct mount *
vfs_unmount_prev(uint64_t below)
{
	mutex_enter(&mountlist_lock);
	struct mount *mp;
	TAILQ_FOREACH_REVERSE(mp, &mountlist, mntlist, mnt_list)
		if (mp->mnt_gen < below)
			break;
	if (mp != nullptr)
		atomic_inc_uint(&mp->mnt_refcnt);
	mutex_exit(&mountlist_lock);
	return mp;
}

// Unmounts one referenced mount and drops the reference (dounmount drops
// only the mount list's); the names for the messages are taken before
// the record may go.
int
vfs_unmount_one(struct mount *mp, int flags, struct lwp *l, bool verbose, const char *prefix)
{
	char on[1024], from[1024], type[32];
	strlcpy(on, mp->mnt_stat.f_mntonname, sizeof(on));
	strlcpy(from, mp->mnt_stat.f_mntfromname, sizeof(from));
	strlcpy(type, mp->mnt_stat.f_fstypename, sizeof(type));
	const int error = dounmount(mp, flags, l);
	vfs_destroy(mp);
	if (error != 0) {
		if (verbose)
			printf("unmount of %s failed with error %d\n", on, error);
		return error;
	}
	aprint_verbose("%sunmounted %s on %s type %s\n", prefix, from, on, type);
	return 0;
}

} // namespace

// Tries each mount once, newest first, and returns true if at least one was unmounted. With
// generations 0, 1 and 2, a failure on 2 does not stop 1 and 0 from being tried, and 2 is not
// retried because the limit has moved below it.
bool
vfs_unmountall1(struct lwp *l, bool force, bool verbose)
{
	bool progress = false, any_error = false;
	uint64_t below = UINT64_MAX;
	for (struct mount *mp; (mp = vfs_unmount_prev(below)) != nullptr;) {
		// Saved before the unmount, which may free mp.
		below = mp->mnt_gen;
		if (vfs_unmount_one(mp, force ? MNT_FORCE : 0, l, verbose, "") != 0)
			any_error = true;
		else
			progress = true;
	}
	if (verbose) {
		printf(" done\n");
		if (any_error)
			printf("WARNING: some file systems would not unmount\n");
	}
	return progress;
}

void
vfs_unmountall(struct lwp *l)
{
	printf("unmounting file systems...");
	(void)vfs_unmountall1(l, true, true);
}

// Forces off just the newest mount. False means that nothing was mounted or that the unmount
// failed, so a caller looping on the result stops in either case.
bool
vfs_unmount_forceone(struct lwp *l)
{
	mutex_enter(&mountlist_lock);
	struct mount *mp, *newest = nullptr;
	TAILQ_FOREACH(mp, &mountlist, mnt_list)
		if (newest == nullptr || mp->mnt_gen > newest->mnt_gen)
			newest = mp;
	// Taken before mountlist_lock is released, so the chosen record cannot be freed in between;
	// vfs_unmount_one drops it.
	if (newest != nullptr)
		atomic_inc_uint(&newest->mnt_refcnt);
	mutex_exit(&mountlist_lock);
	if (newest == nullptr)
		return false;
	return vfs_unmount_one(newest, MNT_FORCE, l, false, "forcefully ") == 0;
}

// ptyfs nodes (kept for reuse with their attributes once their vnode is
// reclaimed), the pseudo-terminal back-end it installs, and the
// file-system operations.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hash.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/pty.h"
#include "sys/sysctl.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/pseudofs.h"
#include "kern/vfs_getcwd.h"
#include "fs/ptyfs/ptyfs.h"

namespace {

// Keeps one node per pseudo-terminal side and mount in a used table while it has a vnode, and in a
// free table afterwards. ptyfs_allocvp is the centre: the root operation and the back-end called
// by the clone device both get their vnodes from it, and ptyfs_freevp moves a node back to the
// free table. The first mount installs the back-end in place of the earlier handler, and the last
// unmount restores that handler. The tables must be set up before the first mount.
LIST_HEAD(ptyfs_hashhead, ptyfs_node);
// Nodes in the used table have a vnode, nodes in the free table have none. Each table has its own
// mask, as the sizes may differ.
struct ptyfs_hashhead *ptyfs_used_tbl, *ptyfs_free_tbl;
u_long ptyfs_used_mask, ptyfs_free_mask;
// The two slocks guard the chains of their tables. ptyfs_hashlock makes the creation of nodes one
// at a time and is taken before either of them.
kmutex_t ptyfs_used_slock, ptyfs_free_slock, ptyfs_hashlock;
// Number of mounts; the handler is swapped when it leaves or returns to zero.
int ptyfs_count;
// The handler in place before the first mount, null while nothing is mounted.
struct ptm_pty *ptyfs_save_ptm;
struct sysctllog *ptyfs_sysctl_log;

int ptyfs__allocvp(struct ptm_pty *, struct lwp *, struct vnode **, dev_t, char);
int ptyfs__makename(struct ptm_pty *, struct lwp *, char *, size_t, dev_t, char);
void ptyfs__getvattr(struct ptm_pty *, struct lwp *, struct vattr *);

// Its last member, arg, holds the mount that the callbacks work on; ptyfs_mount and ptyfs_unmount
// keep it current.
struct ptm_pty ptm_ptyfspty = {ptyfs__allocvp, ptyfs__makename, ptyfs__getvattr, nullptr};

// The mask is the table size minus one, the size being a power of two: with mask 255, file id 261
// falls in bucket 5.
struct ptyfs_hashhead *
ptyfs_bucket(struct ptyfs_hashhead *tbl, u_long mask, u_long fileid)
{
	return &tbl[fileid & mask];
}

// Sets the first attributes of a new node. For a terminal it asks the earlier handler for the
// device's name and copies the attributes of that device node; if any step fails, the defaults at
// the end apply. l may be null for the root, which never reaches the handler.
void
ptyfs_getinfo(struct ptyfs_node *ptyfs, struct lwp *l)
{
	if (ptyfs->ptyfs_type == PTYFS_ROOT)
		ptyfs->ptyfs_mode = 0555;
	else {
		ptyfs->ptyfs_mode = 0666;
		// Asking ptyfs's own back-end would lead the name lookup back into ptyfs.
		if (ptyfs_save_ptm != nullptr && ptyfs_save_ptm != &ptm_ptyfspty) {
			char buf[64];
			struct vnode *vp;
			const char side = ptyfs->ptyfs_type == PTYFS_MASTER ? 'p' : 't';
			if (ptyfs_save_ptm->makename(ptyfs_save_ptm, l, buf, sizeof(buf),
			        pty_makedev(side, ptyfs->ptyfs_pty), side) == 0 &&
			    namei_simple_kernel(buf, NSM_FOLLOW_NOEMULROOT, &vp) == 0) {
				struct vattr va;
				vn_lock(vp, LK_SHARED | LK_RETRY);
				kauth_cred_t cred = kauth_cred_alloc();
				int error = VOP_GETATTR(vp, &va, cred);
				kauth_cred_free(cred);
				vput(vp);
				if (error == 0) {
					ptyfs->ptyfs_uid = va.va_uid;
					ptyfs->ptyfs_gid = va.va_gid;
					ptyfs->ptyfs_mode = va.va_mode;
					ptyfs->ptyfs_flags = va.va_flags;
					ptyfs->ptyfs_birthtime = va.va_birthtime;
					ptyfs->ptyfs_ctime = va.va_ctime;
					ptyfs->ptyfs_mtime = va.va_mtime;
					ptyfs->ptyfs_atime = va.va_atime;
					return;
				}
			}
		}
	}
	ptyfs->ptyfs_uid = 0;
	ptyfs->ptyfs_gid = 0;
	ptyfs->ptyfs_flags = 0;
	// Only the change time is flagged, so ptyfs_itimes sets just that one to the current time;
	// copying it then makes all four times equal.
	ptyfs->ptyfs_flag |= PTYFS_CHANGE;
	ptyfs_itimes(ptyfs, nullptr, nullptr, nullptr);
	ptyfs->ptyfs_birthtime = ptyfs->ptyfs_mtime = ptyfs->ptyfs_atime = ptyfs->ptyfs_ctime;
}

// The used node of (kind, pty) on this mount, got with `flags`; null if none.
struct vnode *
ptyfs_used_get(int type, int pty, struct mount *mp, int flags)
{
	const u_long id = ptyfs_fileno(type, pty);
loop:
	mutex_enter(&ptyfs_used_slock);
	struct ptyfs_node *pp;
	LIST_FOREACH(pp, ptyfs_bucket(ptyfs_used_tbl, ptyfs_used_mask, id), ptyfs_hash) {
		struct vnode *vp = pp->ptyfs_vnode;
		// The mount is part of the match, since several mounts can each have a node for the same
		// pseudo-terminal, and these share a bucket.
		if (pp->ptyfs_pty == pty && pp->ptyfs_type == type && vp->v_mount == mp) {
			// With no flags the vnode comes back without reference or lock. That is good only as a
			// test for existence, which is how ptyfs_allocvp uses it under ptyfs_hashlock.
			if (flags == 0) {
				mutex_exit(&ptyfs_used_slock);
				return vp;
			}
			// The interlock is taken before the table lock is dropped, so the vnode cannot vanish
			// in between; vget then releases it. If vget fails, the vnode was being reclaimed and
			// the search starts over.
			mutex_enter(vp->v_interlock);
			mutex_exit(&ptyfs_used_slock);
			if (vget(vp, flags) != 0)
				goto loop;
			return vp;
		}
	}
	mutex_exit(&ptyfs_used_slock);
	return nullptr;
}

// A node of (kind, pty) whose vnode was reclaimed, taken out of the free hash.
struct ptyfs_node *
ptyfs_free_get(int type, int pty)
{
	const u_long id = ptyfs_fileno(type, pty);
	mutex_enter(&ptyfs_free_slock);
	struct ptyfs_node *pp;
	LIST_FOREACH(pp, ptyfs_bucket(ptyfs_free_tbl, ptyfs_free_mask, id), ptyfs_hash) {
		if (pp->ptyfs_pty == pty && pp->ptyfs_type == type) {
			LIST_REMOVE(pp, ptyfs_hash);
			break;
		}
	}
	mutex_exit(&ptyfs_free_slock);
	// The loop leaves pp null when it runs to the end without a match.
	return pp;
}

// Moves all nodes to a table sized for the current desiredvnodes. The new table is allocated
// before the lock is taken, because that may sleep, and the old one is freed after the lock is
// dropped, when no one can reach it any more.
void
ptyfs_rehash(kmutex_t *lock, struct ptyfs_hashhead **tbl, u_long *mask)
{
	u_long nmask;
	struct ptyfs_hashhead *ntbl =
	    (struct ptyfs_hashhead *)hashinit((u_int)desiredvnodes / 4, HASH_LIST, true, &nmask);
	mutex_enter(lock);
	struct ptyfs_hashhead *otbl = *tbl;
	u_long omask = *mask;
	// The mask is the last valid index, hence <=.
	for (u_long i = 0; i <= omask; i++) {
		struct ptyfs_node *pp;
		while ((pp = LIST_FIRST(&otbl[i])) != nullptr) {
			LIST_REMOVE(pp, ptyfs_hash);
			LIST_INSERT_HEAD(ptyfs_bucket(ntbl, nmask, pp->ptyfs_fileid), pp, ptyfs_hash);
		}
	}
	*tbl = ntbl;
	*mask = nmask;
	mutex_exit(lock);
	hashdone(otbl, HASH_LIST, omask);
}

// The back-end the clone device calls while a ptyfs is mounted.

int
ptyfs__allocvp(struct ptm_pty *pt, struct lwp *l, struct vnode **vpp, dev_t dev, char ms)
{
	int type;
	switch (ms) {
	case 'p':
		type = PTYFS_MASTER;
		break;
	case 't':
		type = PTYFS_SLAVE;
		break;
	default:
		return EINVAL;
	}
	// The minor number serves as the pty number, and the mount comes from the back-end record, not
	// from the caller.
	return ptyfs_allocvp((struct mount *)pt->arg, vpp, type, (int)minor(dev), l);
}

// Writes the path of one side. The master has no name in the file system and gets a fixed one. The
// slave is the mount point plus the minor number: minor 3 on /dev/pts gives /dev/pts/3. For a
// process with its root at /jail and the mount on /jail/dev/pts, the /jail part is cut, so the
// name works inside that root.
int
ptyfs__makename(struct ptm_pty *pt, struct lwp *l, char *tbuf, size_t bufsiz, dev_t dev, char ms)
{
	struct mount *mp = (struct mount *)pt->arg;
	size_t len;
	switch (ms) {
	case 'p':
		len = (size_t)snprintf(tbuf, bufsiz, "/dev/null");
		break;
	case 't': {
		const char *path = mp->mnt_stat.f_mntonname;
		struct cwdinfo *cwdi = l->l_proc->p_cwdi;
		char *buf = nullptr;
		rw_enter(&cwdi->cwdi_lock, RW_READER);
		struct vnode *rdir = cwdi->cwdi_rdir;
		if (rdir != nullptr) {
			// The reference keeps the root directory alive once the lock is dropped, which has to
			// happen before the allocation that may sleep.
			vref(rdir);
			rw_exit(&cwdi->cwdi_lock);
			// The chroot's own path is cut from the front of the mount point.
			buf = (char *)kmem_alloc(MAXPATHLEN * 2 + 32, KM_SLEEP);
			// getcwd_common builds the path backwards from the end of the buffer and moves bp to
			// its start.
			char *bp = buf + MAXPATHLEN * 2 + 32;
			*--bp = '\0';
			int error = getcwd_common(rdir, rootvnode, &bp, buf, 528, 0, l);
			vrele(rdir);
			if (error == 0) {
				const size_t rlen = strlen(bp);
				// A path of just "/" is not cut, since its slash is also the first character of
				// the mount point.
				if (rlen < 1024 && strncmp(bp, path, rlen) == 0 && rlen > 1)
					path += rlen;
			}
		} else
			rw_exit(&cwdi->cwdi_lock);
		len = (size_t)snprintf(tbuf, bufsiz, "%s/%llu", path,
		    (unsigned long long)minor(dev));
		if (buf != nullptr)
			kmem_free(buf, MAXPATHLEN * 2 + 32);
		break;
	}
	default:
		return EINVAL;
	}
	// snprintf returns the length it wanted, without the final null: /dev/pts/3 has 10 characters,
	// so a buffer of 10 gives ENOSPC and one of 11 is enough.
	return len >= bufsiz ? ENOSPC : 0;
}

// Fills in the attributes for a terminal handed to l: the real user id of the caller, with group
// and mode from the mount. The other fields stay marked as having no value.
void
ptyfs__getvattr(struct ptm_pty *pt, struct lwp *l, struct vattr *vattr)
{
	struct mount *mp = (struct mount *)pt->arg;
	struct ptyfs_mnt *pmnt = VFSTOPTY(mp);
	vattr_null(vattr);
	vattr->va_uid = kauth_cred_getuid(l->l_cred);
	vattr->va_gid = pmnt->ptmnt_gid;
	vattr->va_mode = pmnt->ptmnt_mode;
}

// The file-system operations.

int
ptyfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct ptyfs_mount_args *args = (struct ptyfs_mount_args *)data;
	if (args == nullptr)
		return EINVAL;
	// Two sizes are accepted: 16 bytes, or the older 12 without flags. The version is read here
	// only if the size is 12, and then must be at most 1.
	if (*data_len != sizeof(*args) && (*data_len != 12 || args->ptma_version > 1))
		return EINVAL;
	if (mp->mnt_flag & MNT_GETARGS) {
		struct ptyfs_mnt *pmnt = VFSTOPTY(mp);
		if (pmnt == nullptr)
			return EIO;
		args->ptma_gid = pmnt->ptmnt_gid;
		args->ptma_mode = pmnt->ptmnt_mode;
		// The caller's version decides how much is returned; an older caller gets 12 bytes and no
		// flags.
		if (args->ptma_version >= 2) {
			args->ptma_flags = pmnt->ptmnt_flags;
			*data_len = sizeof(*args);
		} else
			*data_len = 12;
		return 0;
	}
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;
	if (args->ptma_version > PTYFS_MOUNT_ARGS_VERSION)
		return EINVAL;
	// A version-2 record is 16 bytes: a shorter one cannot carry its flags.
	if (args->ptma_version >= 2 && *data_len != sizeof(*args))
		return EINVAL;
	struct ptyfs_mnt *pmnt = (struct ptyfs_mnt *)kmem_zalloc(sizeof(*pmnt), KM_SLEEP);
	pmnt->ptmnt_gid = args->ptma_gid;
	pmnt->ptmnt_mode = args->ptma_mode;
	pmnt->ptmnt_flags = args->ptma_version >= 2 ? args->ptma_flags : 0;
	mp->mnt_data = pmnt;
	mp->mnt_flag |= MNT_LOCAL;
	vfs_getnewfsid(mp);
	int error = pseudofs_setnames(mp, path, "ptyfs");
	if (error) {
		// The pointer is cleared before the memory is freed, so the failed mount keeps no stale
		// address. The count has not been raised yet and needs no undoing.
		mp->mnt_data = nullptr;
		kmem_free(pmnt, sizeof(*pmnt));
		return error;
	}
	if (ptyfs_count++ == 0) {
		// Set before the handler is installed, as the clone device may call the back-end at once
		// and would find a null mount.
		ptm_ptyfspty.arg = mp;
		ptyfs_save_ptm = pty_sethandler(&ptm_ptyfspty);
	}
	return 0;
}

int
ptyfs_start(struct mount *, int)
{
	return 0;
}

// Flushes the vnodes first; if some are busy and the unmount is not forced, it returns with count,
// handler and mount data unchanged.
int
ptyfs_unmount(struct mount *mp, int mntflags)
{
	int error = vflush(mp, nullptr, (mntflags & MNT_FORCE) ? FORCECLOSE : 0);
	if (error)
		return error;
	if (--ptyfs_count == 0) {
		(void)pty_sethandler(ptyfs_save_ptm);
		// Null again, so that the next first mount starts from the same state.
		ptyfs_save_ptm = nullptr;
		ptm_ptyfspty.arg = nullptr;
	} else if (ptm_ptyfspty.arg == mp) {
		// The back-end must keep naming a mount that still exists.
		struct mount *other = nullptr, *m;
		mutex_enter(&mountlist_lock);
		TAILQ_FOREACH(m, &mountlist, mnt_list)
			if (m != mp && m->mnt_op == &ptyfs_vfsops && m->mnt_data != nullptr) {
				other = m;
				break;
			}
		mutex_exit(&mountlist_lock);
		ptm_ptyfspty.arg = other;
	}
	// Freed only after the back-end has stopped naming this mount, because ptyfs__getvattr reads
	// the data through it.
	kmem_free(mp->mnt_data, sizeof(struct ptyfs_mnt));
	mp->mnt_data = nullptr;
	return 0;
}

// The root vnode comes back locked, whether found or new. A null lwp will do, as only terminals
// need one for their attributes.
int
ptyfs_root(struct mount *mp, struct vnode **vpp)
{
	return ptyfs_allocvp(mp, vpp, PTYFS_ROOT, 0, nullptr);
}

// Nodes live in memory only, so there is nothing to write out.
int
ptyfs_sync(struct mount *, int, kauth_cred_t)
{
	return 0;
}

int
ptyfs_vget(struct mount *, ino_t, struct vnode **)
{
	return EOPNOTSUPP;
}

void
ptyfs_init(void)
{
	ptyfs_hashinit();
}

void
ptyfs_reinit(void)
{
	ptyfs_hashreinit();
}

void
ptyfs_done(void)
{
	ptyfs_hashdone();
}

const struct vnodeopv_desc *const ptyfs_vnodeopv_descs[] = {
	&ptyfs_vnodeop_opv_desc,
	nullptr,
};

} // namespace

// Returns the locked vnode for (type, pty) on this mount, finding it or making it. The vnode is
// allocated before ptyfs_hashlock is taken, so another thread may make the same node first; the
// second search under the lock notices that, gives the spare vnode back and starts again.
int
ptyfs_allocvp(struct mount *mp, struct vnode **vpp, int type, int pty, struct lwp *l)
{
	struct vnode *vp;
	int error;
retry:
	if ((*vpp = ptyfs_used_get(type, pty, mp, LK_EXCLUSIVE)) != nullptr)
		return 0;
	error = getnewvnode(VT_PTYFS, mp, ptyfs_vnodeop_p, nullptr, &vp);
	if (error) {
		*vpp = nullptr;
		return error;
	}
	mutex_enter(&ptyfs_hashlock);
	if (ptyfs_used_get(type, pty, mp, 0) != nullptr) {
		mutex_exit(&ptyfs_hashlock);
		ungetnewvnode(vp);
		goto retry;
	}
	struct ptyfs_node *ptyfs = ptyfs_free_get(type, pty);
	// A reused node keeps its earlier owner, mode and times; only a new one is filled in from
	// ptyfs_getinfo.
	if (ptyfs == nullptr) {
		ptyfs = (struct ptyfs_node *)kmem_zalloc(sizeof(*ptyfs), KM_SLEEP);
		ptyfs->ptyfs_type = type;
		ptyfs->ptyfs_pty = pty;
		ptyfs->ptyfs_fileid = ptyfs_fileno(type, pty);
		ptyfs_getinfo(ptyfs, l);
	}
	vp->v_data = ptyfs;
	ptyfs->ptyfs_vnode = vp;
	switch (type) {
	case PTYFS_SLAVE:
	case PTYFS_MASTER:
		vp->v_type = VCHR;
		spec_node_init(vp, pty_makedev(type == PTYFS_SLAVE ? 't' : 'p', pty));
		break;
	case PTYFS_ROOT:
		vp->v_type = VDIR;
		vp->v_vflag |= VV_ROOT;
		break;
	default:
		panic("ptyfs_allocvp");
	}
	// Locked before it enters the used table, so a thread that finds it there waits in vget until
	// the set-up is complete.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	mutex_enter(&ptyfs_used_slock);
	LIST_INSERT_HEAD(ptyfs_bucket(ptyfs_used_tbl, ptyfs_used_mask, ptyfs->ptyfs_fileid), ptyfs,
	    ptyfs_hash);
	mutex_exit(&ptyfs_used_slock);
	vp->v_size = 0;
	// Held until the node is in the table; otherwise a second creator could pass its own check and
	// add a duplicate.
	mutex_exit(&ptyfs_hashlock);
	*vpp = vp;
	return 0;
}

// Moves the node to the free table. It must leave the used table before its vnode pointer is
// cleared, because ptyfs_used_get follows that pointer for every node on the chain. The node
// itself is not freed, so its attributes survive for the next vnode.
void
ptyfs_freevp(struct vnode *vp)
{
	struct ptyfs_node *ptyfs = VTOPTYFS(vp);
	mutex_enter(&ptyfs_used_slock);
	LIST_REMOVE(ptyfs, ptyfs_hash);
	mutex_exit(&ptyfs_used_slock);
	ptyfs->ptyfs_vnode = nullptr;
	mutex_enter(&ptyfs_free_slock);
	LIST_INSERT_HEAD(ptyfs_bucket(ptyfs_free_tbl, ptyfs_free_mask, ptyfs->ptyfs_fileid), ptyfs,
	    ptyfs_hash);
	mutex_exit(&ptyfs_free_slock);
	vp->v_data = nullptr;
}

// Applies the times that are flagged and then clears the flags, so a second call changes nothing
// until a flag is set again. A null argument stands for the current time.
void
ptyfs_itimes(struct ptyfs_node *ptyfs, const struct timespec *acc, const struct timespec *mod,
    const struct timespec *cre)
{
	struct timespec now;
	getnanotime(&now);
	if (ptyfs->ptyfs_flag & PTYFS_ACCESS)
		ptyfs->ptyfs_atime = acc != nullptr ? *acc : now;
	if (ptyfs->ptyfs_flag & PTYFS_MODIFY)
		ptyfs->ptyfs_mtime = mod != nullptr ? *mod : now;
	if (ptyfs->ptyfs_flag & PTYFS_CHANGE)
		ptyfs->ptyfs_ctime = cre != nullptr ? *cre : now;
	ptyfs->ptyfs_flag &= ~(PTYFS_ACCESS | PTYFS_MODIFY | PTYFS_CHANGE);
}

void
ptyfs_hashinit(void)
{
	mutex_init(&ptyfs_hashlock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&ptyfs_used_slock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&ptyfs_free_slock, MUTEX_DEFAULT, IPL_NONE);
	ptyfs_used_tbl = (struct ptyfs_hashhead *)hashinit((u_int)desiredvnodes / 4, HASH_LIST,
	    true, &ptyfs_used_mask);
	ptyfs_free_tbl = (struct ptyfs_hashhead *)hashinit((u_int)desiredvnodes / 4, HASH_LIST,
	    true, &ptyfs_free_mask);
}

// The tables are changed one after the other, each under its own lock.
void
ptyfs_hashreinit(void)
{
	ptyfs_rehash(&ptyfs_used_slock, &ptyfs_used_tbl, &ptyfs_used_mask);
	ptyfs_rehash(&ptyfs_free_slock, &ptyfs_free_tbl, &ptyfs_free_mask);
}

void
ptyfs_hashdone(void)
{
	mutex_destroy(&ptyfs_hashlock);
	mutex_destroy(&ptyfs_used_slock);
	mutex_destroy(&ptyfs_free_slock);
	hashdone(ptyfs_used_tbl, HASH_LIST, ptyfs_used_mask);
	hashdone(ptyfs_free_tbl, HASH_LIST, ptyfs_free_mask);
}

// Attaching comes first on load, and detaching first on unload. If either fails, the sysctl nodes
// are left as they were: not yet created, or still in place for a file system that stays attached.
int
ptyfs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case MODULE_CMD_INIT:
		error = vfs_attach(&ptyfs_vfsops);
		if (error)
			return error;
		sysctl_createv(&ptyfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&ptyfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "ptyfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 23, CTL_EOL);
		return 0;
	case MODULE_CMD_FINI:
		error = vfs_detach(&ptyfs_vfsops);
		if (error)
			return error;
		sysctl_teardown(&ptyfs_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

// Attaching this record runs ptyfs_init, so locks and tables exist before a mount can reach
// ptyfs_allocvp.
struct vfsops ptyfs_vfsops = {
	.vfs_name = "ptyfs",
	.vfs_min_mount_data = sizeof(struct ptyfs_mount_args),
	.vfs_mount = ptyfs_mount,
	.vfs_start = ptyfs_start,
	.vfs_unmount = ptyfs_unmount,
	.vfs_root = ptyfs_root,
	.vfs_quotactl = nullptr,
	.vfs_statvfs = genfs_statvfs,
	.vfs_sync = ptyfs_sync,
	.vfs_vget = ptyfs_vget,
	.vfs_fhtovp = nullptr,
	.vfs_vptofh = nullptr,
	.vfs_init = ptyfs_init,
	.vfs_reinit = ptyfs_reinit,
	.vfs_done = ptyfs_done,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = nullptr,
	.vfs_extattrctl = nullptr,
	.vfs_suspendctl = nullptr,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = ptyfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS_CMD(ptyfs, "ptyfs", ptyfs_vfsops, nullptr, ptyfs_modcmd);

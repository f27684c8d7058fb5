// procfs nodes and their hash, holding processes, the mount, the
// authorisation listener for the memory and register files, and the
// revocation of a process's open files when it executes a set-id image.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/hash.h"
#include "sys/hook.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/ptrace.h"
#include "sys/rwlock.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/pseudofs.h"
#include "miscfs/procfs/procfs.h"

namespace {

// Keeps one vnode for each combination of mount, pid, file type and descriptor, found through a
// hash that all procfs mounts share. procfs_allocvp finds a node or makes it, and procfs_freevp
// takes it out when the vnode is reclaimed. Callers reach a process through procfs_proc_lock,
// which holds its p_reflock as reader until procfs_proc_unlock. pfs_hashlock serialises the making
// of nodes and is taken before pfs_ihash_lock, which guards the table, its mask and the chains.
// Each mount adds an exec hook that revokes the nodes of a process that has become set-id.
LIST_HEAD(pfs_hashhead, procfs_node);
struct pfs_hashhead *pfs_hashtbl;
u_long pfs_ihash;
kmutex_t pfs_hashlock, pfs_ihash_lock;
struct sysctllog *procfs_sysctl_log;
kauth_listener_t procfs_listener;

// The mask is one less than a power of two: with a mask of 255, pid 1000 lands in bucket 232. Call
// with pfs_ihash_lock held, since procfs_hashreinit swaps the table and the mask.
struct pfs_hashhead *
pfs_bucket(pid_t pid)
{
	return &pfs_hashtbl[(u_long)pid & pfs_ihash];
}

// With flags of 0 this only tells whether the node exists: the vnode comes back with neither
// reference nor lock. Other flags go to vget.
struct vnode *
procfs_hashget(pid_t pid, int type, int fd, struct mount *mp, int flags)
{
loop:
	mutex_enter(&pfs_ihash_lock);
	struct procfs_node *pp;
	LIST_FOREACH(pp, pfs_bucket(pid), pn_link) {
		struct vnode *vp = pp->pn_vnode;
		if (pid == pp->pn_pid && pp->pn_type == type && pp->pn_fd == fd && vp->v_mount == mp) {
			if (flags == 0) {
				mutex_exit(&pfs_ihash_lock);
				return vp;
			}
			// The interlock is taken before the hash lock is dropped, so the vnode can't be freed
			// in the gap before vget.
			mutex_enter(vp->v_interlock);
			mutex_exit(&pfs_ihash_lock);
			if (vget(vp, flags) != 0)
				goto loop;
			return vp;
		}
	}
	mutex_exit(&pfs_ihash_lock);
	return nullptr;
}

// The vnode is locked before its node enters the chain, so a thread that finds it waits in vget
// until it is fully set up. The lock is still held on return.
void
procfs_hashins(struct procfs_node *pp)
{
	vn_lock(pp->pn_vnode, LK_EXCLUSIVE | LK_RETRY);
	mutex_enter(&pfs_ihash_lock);
	LIST_INSERT_HEAD(pfs_bucket(pp->pn_pid), pp, pn_link);
	mutex_exit(&pfs_ihash_lock);
}

// Runs as an exec hook with the mount as its argument. Files opened before the process became
// set-id would otherwise still reach into the new image.
void
procfs_revoke_vnodes(struct proc *p, void *arg)
{
	struct mount *mp = (struct mount *)arg;
	if (!(p->p_flag & PK_SUGID))
		return;
	// Each revoke drops the lock: the walk starts again from the head.
again:
	mutex_enter(&pfs_ihash_lock);
	struct procfs_node *pfs;
	LIST_FOREACH(pfs, pfs_bucket(p->p_pid), pn_link) {
		struct vnode *vp = pfs->pn_vnode;
		if (pfs->pn_pid != p->p_pid || vp->v_mount != mp || pfs->pn_flags & 0x80000000ul)
			continue;
		mutex_enter(vp->v_interlock);
		if ((vp->v_usecount & VC_MASK) == 0 || (vp->v_iflag & VI_XLOCK)) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		mutex_exit(vp->v_interlock);
		pfs->pn_flags |= 0x80000000ul;	// revoked: skipped by the restarted walk
		// The reference keeps the vnode once the hash lock is gone. VOP_REVOKE can't run under
		// that lock, because reclaiming ends in procfs_freevp, which takes it.
		vref(vp);
		mutex_exit(&pfs_ihash_lock);
		VOP_REVOKE(vp, 1);	// every open of it
		vrele(vp);
		goto again;
	}
	mutex_exit(&pfs_ihash_lock);
}

// Answers allow or defer, never deny. Deferring leaves the decision to the other listeners on the
// process scope, so a privileged caller can still be let in.
int
procfs_listener_cb(kauth_cred_t cred, int action, void *cookie, void *arg0, void *arg1,
    void *arg2, void *arg3)
{
	if (action != KAUTH_PROCESS_PROCFS || (intptr_t)arg2 == KAUTH_REQ_PROCESS_PROCFS_CTL)
		return KAUTH_RESULT_DEFER;
	struct proc *p = (struct proc *)arg0;
	struct procfs_node *pfs = (struct procfs_node *)arg1;
	if (pfs == nullptr)
		return KAUTH_RESULT_DEFER;
	switch (pfs->pn_type) {
	case PFS_MEM:
	case PFS_REGS:
	case PFS_FPREGS:
		break;
	default:
		return KAUTH_RESULT_ALLOW;
	}
	if (kauth_cred_getuid(cred) == kauth_cred_getuid(p->p_cred) && !(p->p_flag & PK_SUGID))
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

// MNT_GETARGS copies the current flags out, MNT_UPDATE is refused, and anything else makes a new
// mount. For a new mount, arguments shorter than the structure leave the flags at 0.
int
procfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct procfs_mount_args *args = (struct procfs_mount_args *)data;
	if (args == nullptr)
		return EINVAL;
	if (mp->mnt_flag & MNT_GETARGS) {
		if (*data_len < sizeof(*args))
			return EINVAL;
		struct procfs_mnt *pmnt = VFSTOPROC(mp);
		if (pmnt == nullptr)
			return EIO;
		args->pma_version = PROCFS_MOUNT_ARGS_VERSION;
		args->pma_flags = pmnt->pmnt_flags;
		*data_len = sizeof(*args);
		return 0;
	}
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;
	int flags = 0;
	if (*data_len >= sizeof(*args)) {
		if (args->pma_version != PROCFS_MOUNT_ARGS_VERSION)
			return EINVAL;
		flags = args->pma_flags;
	}
	struct procfs_mnt *pmnt = (struct procfs_mnt *)kmem_zalloc(sizeof(*pmnt), KM_SLEEP);
	mp->mnt_stat.f_namemax = 255;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_data = pmnt;
	vfs_getnewfsid(mp);
	int error = pseudofs_setnames(mp, path, "procfs");
	if (error) {
		// No hook or record may outlive a mount that never was.
		mp->mnt_data = nullptr;
		kmem_free(pmnt, sizeof(*pmnt));
		return error;
	}
	// The hook goes in after the last step that can fail, so the error path above has only pmnt to
	// free.
	pmnt->pmnt_exechook = exechook_establish(procfs_revoke_vnodes, mp);
	pmnt->pmnt_flags = flags;
	mp->mnt_iflag |= IMNT_MPSAFE;
	return 0;
}

int
procfs_start(struct mount *, int)
{
	return 0;
}

// vflush comes first, since it can fail while files are in use, and the mount must then stay
// whole. The hook is removed before pmnt is freed because its handle is stored there.
int
procfs_unmount(struct mount *mp, int mntflags)
{
	int error = vflush(mp, nullptr, (mntflags & MNT_FORCE) ? FORCECLOSE : 0);
	if (error)
		return error;
	struct procfs_mnt *pmnt = VFSTOPROC(mp);
	exechook_disestablish(pmnt->pmnt_exechook);
	kmem_free(pmnt, sizeof(*pmnt));
	mp->mnt_data = nullptr;
	return 0;
}

// Processes are counted as files: a maxproc of 1044 with 44 processes gives 1000 free.
int
procfs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	genfs_statvfs(mp, sbp);
	sbp->f_bsize = sbp->f_frsize = sbp->f_iosize = 4096;
	sbp->f_blocks = 1;
	sbp->f_files = (uint64_t)maxproc;
	sbp->f_ffree = sbp->f_favail = (uint64_t)(maxproc - (int)nprocs);
	sbp->f_fresvd = 0;
	return 0;
}

int
procfs_sync(struct mount *, int, kauth_cred_t)
{
	return 0;
}

int
procfs_vget(struct mount *, ino_t, struct vnode **)
{
	return EOPNOTSUPP;
}

const struct vnodeopv_desc *const procfs_vnodeopv_descs[] = {
	&procfs_vnodeop_opv_desc,
	nullptr,
};

} // namespace

struct file *
procfs_getfile(struct proc *p, unsigned fd)
{
	// An exiting process has given its table back.
	return p->p_fd != nullptr ? fd_getfile2(p, fd) : nullptr;
}

int
procfs_root(struct mount *mp, struct vnode **vpp)
{
	return procfs_allocvp(mp, vpp, 0, PFS_ROOT, -1, nullptr);
}

// On success the caller must call procfs_proc_unlock. An absent, half-made or dead process gives
// the caller's own notfound error, and EBUSY means that p_reflock could not be had at once; it is
// only tried because proc_lock is held. Pid 0 is proc0, which stands behind the system-wide files.
int
procfs_proc_lock(pid_t pid, struct proc **bunghole, int notfound)
{
	int error = 0;
	mutex_enter(proc_lock);
	// Zombies too: their command line and status still read.
	struct proc *tp = pid == 0 ? &proc0 : proc_find_raw(pid);
	if (tp == nullptr || tp->p_stat == SIDL || tp->p_stat == SDEAD)
		error = notfound;
	else if (!rw_tryenter(&tp->p_reflock, RW_READER))
		error = EBUSY;
	mutex_exit(proc_lock);
	*bunghole = error == 0 ? tp : nullptr;
	return error;
}

void
procfs_proc_unlock(struct proc *p)
{
	rw_exit(&p->p_reflock);
}

// Returns the vnode locked and referenced, whether found or new. Only a PFS_FD node with a real
// descriptor uses p, which must then be held by procfs_proc_lock.
int
procfs_allocvp(struct mount *mp, struct vnode **vpp, pid_t pid, int type, int fd, struct proc *p)
{
	struct vnode *vp;
	int error;
	*vpp = nullptr;
	if (type < 0 || type > PFS_LAST)
		panic("procfs_allocvp");
retry:
	if ((*vpp = procfs_hashget(pid, type, fd, mp, LK_EXCLUSIVE)) != nullptr)
		return 0;
	error = getnewvnode(VT_PROCFS, mp, procfs_vnodeop_p, nullptr, &vp);
	if (error)
		return error;
	struct procfs_node *pfs = (struct procfs_node *)kmem_zalloc(sizeof(*pfs), KM_SLEEP);
	mutex_enter(&pfs_hashlock);
	// Another thread may have made the same node since the first search. This one runs under
	// pfs_hashlock, which is held through the insert; if it finds a node, the spare vnode is given
	// back and the retry picks up the other.
	if (procfs_hashget(pid, type, fd, mp, 0) != nullptr) {
		mutex_exit(&pfs_hashlock);
		ungetnewvnode(vp);
		kmem_free(pfs, sizeof(*pfs));
		goto retry;
	}
	vp->v_data = pfs;
	pfs->pn_pid = pid;
	pfs->pn_type = type;
	pfs->pn_vnode = vp;
	pfs->pn_flags = 0;
	pfs->pn_fd = fd;
	pfs->pn_fileid = procfs_fileno(pid, type, fd);
	switch (type) {
	case PFS_ROOT:
		pfs->pn_mode = 0555;
		vp->v_type = VDIR;
		vp->v_vflag |= VV_ROOT;
		break;
	case PFS_CURPROC:
	case PFS_SELF:
	case PFS_EXE:
	case PFS_CWD:
	case PFS_CHROOT:
		pfs->pn_mode = 0555;
		vp->v_type = VLNK;
		break;
	case PFS_PROC:
		pfs->pn_mode = 0555;
		vp->v_type = VDIR;
		break;
	case PFS_FD:
		if (fd == -1) {
			pfs->pn_mode = 0500;
			vp->v_type = VDIR;
		} else {
			// The node takes its type from the open file. A directory becomes a link, so that
			// readlink can give its path.
			struct file *fp = p != nullptr ? procfs_getfile(p, (unsigned)fd) : nullptr;
			if (fp == nullptr) {
				error = EBADF;
				goto bad;
			}
			pfs->pn_mode = 0600;
			switch (fp->f_type) {
			case DTYPE_VNODE: {
				struct vnode *fvp = (struct vnode *)fp->f_data;
				vp->v_type = fvp->v_type;
				if (vp->v_type == VDIR) {
					pfs->pn_mode = 0555;
					vp->v_type = VLNK;
				}
				break;
			}
			case DTYPE_SOCKET:
				vp->v_type = VSOCK;
				break;
			case DTYPE_PIPE:
				vp->v_type = VFIFO;
				break;
			case DTYPE_KQUEUE:
			case DTYPE_MISC:
				pfs->pn_mode = 0555;
				vp->v_type = VLNK;
				break;
			default:
				error = EOPNOTSUPP;
				break;
			}
			closef(fp);
			if (error)
				goto bad;
		}
		break;
	case PFS_FILE:
	case PFS_MEM:
	case PFS_REGS:
	case PFS_FPREGS:
		pfs->pn_mode = 0600;
		vp->v_type = VREG;
		break;
	case PFS_CTL:
	case PFS_NOTE:
	case PFS_NOTEPG:
		pfs->pn_mode = 0200;
		vp->v_type = VREG;
		break;
	default:
		pfs->pn_mode = 0444;
		vp->v_type = VREG;
		break;
	}
	procfs_hashins(pfs);
	vp->v_size = 0;
	mutex_exit(&pfs_hashlock);
	*vpp = vp;
	return 0;
// The node is not in the hash yet on this path, so it can be freed without procfs_freevp.
bad:
	mutex_exit(&pfs_hashlock);
	vp->v_data = nullptr;
	ungetnewvnode(vp);
	kmem_free(pfs, sizeof(*pfs));
	return error;
}

void
procfs_freevp(struct vnode *vp)
{
	struct procfs_node *pfs = VTOPFS(vp);
	mutex_enter(&pfs_ihash_lock);
	LIST_REMOVE(pfs, pn_link);
	mutex_exit(&pfs_ihash_lock);
	vp->v_data = nullptr;
	kmem_free(pfs, sizeof(*pfs));
}

void
procfs_hashinit(void)
{
	mutex_init(&pfs_hashlock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&pfs_ihash_lock, MUTEX_DEFAULT, IPL_NONE);
	pfs_hashtbl = (struct pfs_hashhead *)hashinit((u_int)desiredvnodes / 4, HASH_LIST, true,
	    &pfs_ihash);
}

// The new table is allocated before the lock is taken, since that may sleep. Nodes then move to
// the bucket their pid has under the new mask: going from 255 to 511, pid 1000 moves from bucket
// 232 to 488.
void
procfs_hashreinit(void)
{
	u_long nmask;
	struct pfs_hashhead *ntbl =
	    (struct pfs_hashhead *)hashinit((u_int)desiredvnodes / 4, HASH_LIST, true, &nmask);
	mutex_enter(&pfs_ihash_lock);
	struct pfs_hashhead *otbl = pfs_hashtbl;
	const u_long omask = pfs_ihash;
	for (u_long i = 0; i <= omask; i++) {
		struct procfs_node *pp;
		while ((pp = LIST_FIRST(&otbl[i])) != nullptr) {
			LIST_REMOVE(pp, pn_link);
			LIST_INSERT_HEAD(&ntbl[(u_long)pp->pn_pid & nmask], pp, pn_link);
		}
	}
	pfs_hashtbl = ntbl;
	pfs_ihash = nmask;
	mutex_exit(&pfs_ihash_lock);
	hashdone(otbl, HASH_LIST, omask);
}

void
procfs_hashdone(void)
{
	hashdone(pfs_hashtbl, HASH_LIST, pfs_ihash);
	mutex_destroy(&pfs_hashlock);
	mutex_destroy(&pfs_ihash_lock);
}

bool
procfs_validfile(struct lwp *l, struct mount *)
{
	return l != nullptr && l->l_proc != nullptr && l->l_proc->p_textvp != nullptr;
}

// A null thread stands for a system-wide file, where only the mount's flag counts.
// procfs_validfile refuses null, hence the test here.
bool
procfs_validfile_linux(struct lwp *l, struct mount *mp)
{
	if (!(VFSTOPROC(mp)->pmnt_flags & PROCFS_MNT_LINUX))
		return false;
	return l == nullptr || procfs_validfile(l, mp);
}

bool
procfs_validmap(struct lwp *l, struct mount *)
{
	return l == nullptr || (l->l_flag & LW_SYSTEM) == 0;
}

bool
procfs_validregs_mp(struct lwp *l, struct mount *)
{
	return l == nullptr || process_validregs(l);
}

bool
procfs_validfpregs_mp(struct lwp *l, struct mount *)
{
	return l == nullptr || process_validfpregs(l);
}

int
procfs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case MODULE_CMD_INIT:
		error = vfs_attach(&procfs_vfsops);
		if (error)
			return error;
		sysctl_createv(&procfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&procfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "procfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 12, CTL_EOL);
		procfs_listener = kauth_listen_scope(KAUTH_SCOPE_PROCESS, procfs_listener_cb, nullptr);
		return 0;
	// vfs_detach goes first: it fails while procfs is mounted, and the sysctl nodes and the
	// listener must then stay.
	case MODULE_CMD_FINI:
		error = vfs_detach(&procfs_vfsops);
		if (error)
			return error;
		sysctl_teardown(&procfs_sysctl_log);
		kauth_unlisten_scope(procfs_listener);
		return 0;
	default:
		return ENOTTY;
	}
}

struct vfsops procfs_vfsops = {
	.vfs_name = "procfs",
	.vfs_min_mount_data = sizeof(struct procfs_mount_args),
	.vfs_mount = procfs_mount,
	.vfs_start = procfs_start,
	.vfs_unmount = procfs_unmount,
	.vfs_root = procfs_root,
	.vfs_quotactl = nullptr,
	.vfs_statvfs = procfs_statvfs,
	.vfs_sync = procfs_sync,
	.vfs_vget = procfs_vget,
	.vfs_fhtovp = nullptr,
	.vfs_vptofh = nullptr,
	.vfs_init = procfs_hashinit,
	.vfs_reinit = procfs_hashreinit,
	.vfs_done = procfs_hashdone,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = nullptr,
	.vfs_extattrctl = nullptr,
	.vfs_suspendctl = nullptr,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = procfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS_CMD(procfs, "procfs", procfs_vfsops, nullptr, procfs_modcmd);

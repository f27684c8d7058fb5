// procfs vnode operations: lookup and listing of the root, process and
// descriptor directories, attributes from the process, the opening rules
// of the memory and register files, link targets, and the read/write
// dispatch to the files' contents.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/dirent.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/syscallvar.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/pseudofs.h"
#include "miscfs/procfs/procfs.h"
#include "kern/vfs_getcwd.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"

namespace {

// Implements the vnode operations on the nodes that procfs_allocvp makes, with the node's type
// selecting the work. Lookup turns a name into a node or, for the executable and open files other
// than directories, into the real vnode; readdir lists names from the same two tables. Reads and
// writes go to a function for each kind of file. Work on a process's file is done with the process
// held by procfs_proc_lock. Access rests on the mode and owner that getattr works out afresh, and
// on the authorisation listeners, which are asked at open and again at each transfer.
constexpr int RECLEN = 32;

// One name in a directory. Its index in the table takes part in the readdir offset, so the order
// of a table decides where a half-read listing resumes. A null pt_valid means that the name needs
// no check; otherwise the function decides for a given thread and mount.
struct proc_target {
	uint8_t	pt_type;	// directory-record type
	uint8_t	pt_namlen;
	const char *pt_name;
	int	pt_pfstype;
	bool	(*pt_valid)(struct lwp *, struct mount *);
};

// Fills two fields at once, the length without the terminating NUL and the string: N("fd") gives 2
// and "fd".
#define N(s) sizeof(s) - 1, s
// The first two entries must stay "." and "..", because readdir also takes them by index for the
// descriptor directory.
const struct proc_target proc_targets[] = {
	{DT_DIR, N("."), PFS_PROC, nullptr},
	{DT_DIR, N(".."), PFS_ROOT, nullptr},
	{DT_DIR, N("fd"), PFS_FD, nullptr},
	{DT_REG, N("file"), PFS_FILE, procfs_validfile},
	{DT_REG, N("mem"), PFS_MEM, nullptr},
	{DT_REG, N("regs"), PFS_REGS, procfs_validregs_mp},
	{DT_REG, N("fpregs"), PFS_FPREGS, procfs_validfpregs_mp},
	{DT_REG, N("ctl"), PFS_CTL, nullptr},
	{DT_REG, N("stat"), PFS_STAT, procfs_validfile_linux},
	{DT_REG, N("status"), PFS_STATUS, nullptr},
	{DT_REG, N("note"), PFS_NOTE, nullptr},
	{DT_REG, N("notepg"), PFS_NOTEPG, nullptr},
	{DT_REG, N("map"), PFS_MAP, procfs_validmap},
	{DT_REG, N("maps"), PFS_MAPS, procfs_validmap},
	{DT_REG, N("cmdline"), PFS_CMDLINE, nullptr},
	{DT_REG, N("exe"), PFS_EXE, procfs_validfile},
	{DT_LNK, N("cwd"), PFS_CWD, nullptr},
	{DT_LNK, N("root"), PFS_CHROOT, nullptr},
	{DT_LNK, N("emul"), PFS_EMUL, nullptr},
	{DT_REG, N("statm"), PFS_STATM, procfs_validfile_linux},
};
const int nproc_targets = sizeof(proc_targets) / sizeof(proc_targets[0]);
static_assert(sizeof(proc_targets) / sizeof(proc_targets[0]) == 20);

// Files about the whole system. They belong to no process, so their nodes carry pid 0 and their
// checks are called with a null thread.
const struct proc_target proc_root_targets[] = {
	{DT_REG, N("meminfo"), PFS_MEMINFO, procfs_validfile_linux},
	{DT_REG, N("cpuinfo"), PFS_CPUINFO, procfs_validfile_linux},
	{DT_REG, N("uptime"), PFS_UPTIME, procfs_validfile_linux},
	{DT_REG, N("mounts"), PFS_MOUNTS, procfs_validfile_linux},
	{DT_REG, N("devices"), PFS_DEVICES, procfs_validfile_linux},
	{DT_REG, N("stat"), PFS_CPUSTAT, procfs_validfile_linux},
	{DT_REG, N("loadavg"), PFS_LOADAVG, procfs_validfile_linux},
	{DT_REG, N("version"), PFS_VERSION, procfs_validfile_linux},
};
const int nproc_root_targets = sizeof(proc_root_targets) / sizeof(proc_root_targets[0]);
#undef N

// A thread of the process that is not a zombie, under its lock.
struct lwp *
procfs_lwp(struct proc *p)
{
	// The reference is taken under p_lock, so the thread found can't go away first. Null means
	// that no live thread is left. The caller gives the reference back with lwp_delref.
	mutex_enter(&p->p_lock);
	struct lwp *l;
	LIST_FOREACH(l, &p->p_lwps, l_sibling)
		if (l->l_stat != LSZOMB)
			break;
	if (l != nullptr)
		lwp_addref(l);
	mutex_exit(&p->p_lock);
	return l;
}

// A create gets EROFS, since a missing name can't be made here; a plain lookup gets ENOENT.
int
procfs_notfound(struct componentname *cnp)
{
	return cnp->cn_nameiop == LOOKUP ? ENOENT : EROFS;
}

// The path of a process's directory or executable, relative to the
// caller's root; "/" for none.
void
procfs_dir(int t, struct lwp *caller, struct proc *target, char **bpp, char *path, size_t len)
{
	struct vnode *vp = nullptr;
	// The path is built backwards from the end of the buffer, so *bpp ends up inside path and not
	// at its start. For "/" alone with a length of 1028, the NUL is at index 1027 and bp points to
	// 1026.
	char *bp = path + len;
	*--bp = '\0';
	if (target->p_cwdi == nullptr) {
		bp = path + len - 2;
		bp[0] = '/';
		bp[1] = '\0';
		*bpp = bp;
		return;
	}
	rw_enter(&target->p_cwdi->cwdi_lock, RW_READER);
	switch (t) {
	case PFS_CWD:
		vp = target->p_cwdi->cwdi_cdir;
		break;
	case PFS_CHROOT:
		vp = target->p_cwdi->cwdi_rdir;
		break;
	case PFS_EXE:
		vp = target->p_textvp;
		break;
	default:
		break;
	}
	// The reference holds the vnode once cwdi_lock is dropped, so that the lock need not be kept
	// while getcwd_common climbs the tree and locks vnodes.
	if (vp != nullptr)
		vref(vp);
	rw_exit(&target->p_cwdi->cwdi_lock);
	// A vnode inside procfs is not walked but shown as "/", and so is one whose path can't be
	// worked out. The limit of len / 2 counts components, each of which takes at least a slash and
	// one character.
	if (vp == nullptr || vp->v_tag == VT_PROCFS ||
	    getcwd_common(vp, nullptr, &bp, path, (int)(len / 2), 0, caller) != 0) {
		bp = path + len - 2;
		bp[0] = '/';
		bp[1] = '\0';
	}
	if (vp != nullptr)
		vrele(vp);
	*bpp = bp;
}

// On success *vpp carries a new reference and is locked; for "." it is dvp itself, which was
// locked already. dvp is still locked on return, though it is let go for a while when ".." is
// resolved.
int
procfs_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct componentname *cnp = ap->a_cnp;
	struct vnode **vpp = ap->a_vpp;
	struct vnode *dvp = ap->a_dvp;
	const char *pname = cnp->cn_nameptr;
	const size_t len = cnp->cn_namelen;
	struct proc *p = nullptr;
	int error;
	*vpp = nullptr;
	if (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME)
		return EROFS;
	if (len == 1 && *pname == '.') {
		*vpp = dvp;
		vref(dvp);
		return 0;
	}
	struct procfs_node *pfs = VTOPFS(dvp);
	switch (pfs->pn_type) {
	case PFS_ROOT: {
		if (cnp->cn_flags & ISDOTDOT)
			return EIO;
		// The fixed names are tried first, then curproc and self, and last a pid. On a mount
		// without the Linux flag pt_valid turns the fixed names down, and they fall through to the
		// pid parse.
		for (int i = 0; i < nproc_root_targets; i++) {
			const struct proc_target *pt = &proc_root_targets[i];
			if (pt->pt_namlen == len && memcmp(pt->pt_name, pname, len) == 0 &&
			    (pt->pt_valid == nullptr || pt->pt_valid(nullptr, dvp->v_mount)))
				return procfs_allocvp(dvp->v_mount, vpp, 0, pt->pt_pfstype, -1, nullptr);
		}
		pid_t pid;
		int type;
		if (len == 7 && memcmp(pname, "curproc", 7) == 0) {
			pid = curproc->p_pid;
			type = PFS_CURPROC;
		} else if (len == 4 && memcmp(pname, "self", 4) == 0) {
			pid = curproc->p_pid;
			type = PFS_SELF;
		} else {
			pid = (pid_t)pseudofs_atoi(pname, len, 0x7fffffff);
			type = PFS_PROC;
		}
		// Any failure to hold the process, EBUSY included, is reported as a missing name.
		if (pid < 0 || procfs_proc_lock(pid, &p, ESRCH) != 0)
			return procfs_notfound(cnp);
		// curproc and self are one node each on a mount, so they carry pid 0 and not the pid of
		// whichever process looked them up first.
		error = procfs_allocvp(dvp->v_mount, vpp, type == PFS_PROC ? pid : 0, type, -1, p);
		procfs_proc_unlock(p);
		return error;
	}
	case PFS_PROC: {
		if (cnp->cn_flags & ISDOTDOT) {
			// The order of vnode locks is parent before child. Taking the root's lock while still
			// holding this one could deadlock with a lookup on its way down.
			VOP_UNLOCK(dvp);
			error = procfs_root(dvp->v_mount, vpp);
			vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
			return error;
		}
		if (procfs_proc_lock(pfs->pn_pid, &p, ESRCH) != 0)
			return procfs_notfound(cnp);
		// A zombie has no live thread: only its plain files are found.
		struct lwp *l = procfs_lwp(p);
		if (l == nullptr && !(p->p_stat == SZOMB || p->p_stat == SDYING)) {
			procfs_proc_unlock(p);
			return ESRCH;
		}
		const struct proc_target *pt = nullptr;
		for (int i = 0; i < nproc_targets; i++) {
			const struct proc_target *t = &proc_targets[i];
			if (t->pt_namlen == len && memcmp(t->pt_name, pname, len) == 0 &&
			    (t->pt_valid == nullptr || (l != nullptr && t->pt_valid(l, dvp->v_mount)))) {
				pt = t;
				break;
			}
		}
		if (l != nullptr)
			lwp_delref(l);
		if (pt == nullptr) {
			procfs_proc_unlock(p);
			return procfs_notfound(cnp);
		}
		if (pt->pt_pfstype == PFS_FILE) {
			struct vnode *fvp = p->p_textvp;
			procfs_proc_unlock(p);
			if (fvp == nullptr)
				return EBADF;
			vref(fvp);
			vn_lock(fvp, LK_EXCLUSIVE | LK_RETRY);
			*vpp = fvp;
			return 0;
		}
		error = procfs_allocvp(dvp->v_mount, vpp, pfs->pn_pid, pt->pt_pfstype, -1, p);
		procfs_proc_unlock(p);
		return error;
	}
	case PFS_FD: {
		// The directory is 0500: only those who may search it find the
		// process's open files.
		error = VOP_ACCESS(dvp, VEXEC, cnp->cn_cred);
		if (error)
			return error;
		if (procfs_proc_lock(pfs->pn_pid, &p, ENOENT) != 0)
			return ENOENT;
		mutex_enter(&p->p_lock);
		// A caller who may not see the open files gets the same ENOENT as for a descriptor that
		// isn't open, so the two can't be told apart.
		error = kauth_authorize_process(cnp->cn_cred, KAUTH_PROCESS_CANSEE, p,
		    (void *)(intptr_t)KAUTH_REQ_PROCESS_CANSEE_OPENFILES, nullptr, nullptr);
		mutex_exit(&p->p_lock);
		if (error) {
			procfs_proc_unlock(p);
			return ENOENT;
		}
		if (cnp->cn_flags & ISDOTDOT) {
			VOP_UNLOCK(dvp);
			error = procfs_allocvp(dvp->v_mount, vpp, pfs->pn_pid, PFS_PROC, -1, p);
			vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
			procfs_proc_unlock(p);
			return error;
		}
		// The cap of 0x7fffffff makes the number fit the int that pn_fd is filled from.
		const long fd = pseudofs_atoi(pname, len, 0x7fffffff);
		struct file *fp = fd >= 0 ? procfs_getfile(p, (unsigned)fd) : nullptr;
		if (fp == nullptr) {
			procfs_proc_unlock(p);
			return ENOENT;
		}
		struct vnode *fvp = fp->f_type == DTYPE_VNODE ? (struct vnode *)fp->f_data : nullptr;
		// An open file that isn't a directory is answered with its own vnode, so opening
		// descriptor 3 here works on the file itself. Directories, sockets, pipes and the rest go
		// on to a PFS_FD node.
		if (fvp != nullptr && fvp->v_type != VDIR) {
			// The reference comes before closef, which may drop the last hold on the file and with
			// it the file's own reference to the vnode.
			vref(fvp);
			closef(fp);
			procfs_proc_unlock(p);
			vn_lock(fvp, LK_EXCLUSIVE | LK_RETRY);
			*vpp = fvp;
			return 0;
		}
		closef(fp);
		error = procfs_allocvp(dvp->v_mount, vpp, pfs->pn_pid, PFS_FD, (int)fd, p);
		procfs_proc_unlock(p);
		return error;
	}
	default:
		return ENOTDIR;
	}
}

// uio_offset counts entries and not bytes. An entry that is left out, because it isn't valid or
// the descriptor is closed, still uses up its offset, so a later call resumes at the right place.
int
procfs_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct uio *uio = ap->a_uio;
	struct vnode *vp = ap->a_vp;
	struct procfs_node *pfs = VTOPFS(vp);
	if (uio->uio_resid < RECLEN || uio->uio_offset < 0)
		return EINVAL;
	off_t i = uio->uio_offset;
	off_t *cookies = nullptr;
	// One cookie for each record that fits: 4096 bytes give 128. The arrays below are allocated
	// one longer than ncookies, so that their size is never 0, and must be freed with that same
	// size.
	int ncookies = (int)(uio->uio_resid / RECLEN), nc = 0;
	int error = 0;
	struct proc *p;
	const bool want_cookies = ap->a_ncookies != nullptr;
	// Stores the offset of the entry after the one just copied, which is where a reader holding
	// this cookie resumes. Does nothing when no cookies were asked for.
	auto cookie = [&](off_t next) {
		if (cookies != nullptr && nc < ncookies)
			cookies[nc++] = next;
	};
	switch (pfs->pn_type) {
	case PFS_PROC: {
		if (i >= nproc_targets)
			return 0;
		if (procfs_proc_lock(pfs->pn_pid, &p, ESRCH) != 0)
			break;
		if (want_cookies) {
			ncookies = MIN(ncookies, nproc_targets - (int)i);
			cookies = (off_t *)kmem_alloc(sizeof(off_t) * (size_t)(ncookies + 1), KM_SLEEP);
		}
		for (; i < nproc_targets && uio->uio_resid >= RECLEN; i++) {
			const struct proc_target *pt = &proc_targets[i];
			if (pt->pt_valid != nullptr) {
				struct lwp *l = procfs_lwp(p);
				const bool ok = l != nullptr && pt->pt_valid(l, vp->v_mount);
				if (l != nullptr)
					lwp_delref(l);
				if (!ok)
					continue;
			}
			error = pseudofs_dirent(uio, RECLEN,
			    procfs_fileno(pfs->pn_pid, pt->pt_pfstype, -1), pt->pt_type, pt->pt_name);
			if (error)
				break;
			cookie(i + 1);
		}
		procfs_proc_unlock(p);
		break;
	}
	case PFS_FD: {
		if (procfs_proc_lock(pfs->pn_pid, &p, ESRCH) != 0)
			return ESRCH;
		mutex_enter(&p->p_lock);
		error = kauth_authorize_process(kauth_cred_get(), KAUTH_PROCESS_CANSEE, p,
		    (void *)(intptr_t)KAUTH_REQ_PROCESS_CANSEE_OPENFILES, nullptr, nullptr);
		mutex_exit(&p->p_lock);
		if (error) {
			procfs_proc_unlock(p);
			return ESRCH;
		}
		// This is the size of the table and not the number of open files; the loop below passes
		// over the holes.
		const u_int nfiles = p->p_fd != nullptr ? p->p_fd->fd_dt->dt_nfiles : 0;
		long lim = (long)p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur;
		if (lim > maxfiles)
			lim = maxfiles;
		if (i >= lim) {
			procfs_proc_unlock(p);
			return 0;
		}
		if (want_cookies) {
			// Descriptor n sits at offset n + 2, after the two dot entries. With 64 slots and an
			// offset of 5 the count is 64 - 5 + 2 = 61, which covers descriptors 3 to 63.
			ncookies = MIN(ncookies, (int)nfiles - (int)i + 2);
			if (ncookies < 0)
				ncookies = 0;
			cookies = (off_t *)kmem_alloc(sizeof(off_t) * (size_t)(ncookies + 1), KM_SLEEP);
		}
		for (; i < 2 && uio->uio_resid >= RECLEN; i++) {
			const struct proc_target *pt = &proc_targets[i];
			error = pseudofs_dirent(uio, RECLEN,
			    procfs_fileno(pfs->pn_pid, pt->pt_pfstype, -1), pt->pt_type, pt->pt_name);
			if (error)
				break;
			cookie(i + 1);
		}
		for (; error == 0 && i - 2 < (off_t)nfiles && uio->uio_resid >= RECLEN; i++) {
			const u_int fd = (u_int)(i - 2);
			// The file is held only to learn that the descriptor is open, and let go before the
			// entry is copied out.
			struct file *fp = procfs_getfile(p, fd);
			if (fp == nullptr)
				continue;
			closef(fp);
			char name[12];
			snprintf(name, sizeof(name), "%u", fd);
			error = pseudofs_dirent(uio, RECLEN, (uint64_t)procfs_fileno(pfs->pn_pid, PFS_FD,
			    (int)fd), DT_FIFO, name);
			if (error)
				break;
			cookie(i + 1);
		}
		procfs_proc_unlock(p);
		break;
	}
	case PFS_ROOT: {
		if (want_cookies)
			cookies = (off_t *)kmem_alloc(sizeof(off_t) * (size_t)(ncookies + 1), KM_SLEEP);
		// These take offsets 0 to 3, which is why nproc starts at 4 below. The three arrays go by
		// the same index and must be changed together.
		static const char *const fixed[] = {".", "..", "curproc", "self"};
		static const uint64_t fixedno[] = {2, 2, 3, 4};
		static const uint8_t fixedty[] = {DT_DIR, DT_DIR, DT_LNK, DT_LNK};
		for (; i < 4 && uio->uio_resid >= RECLEN; i++) {
			error = pseudofs_dirent(uio, RECLEN, fixedno[i], fixedty[i], fixed[i]);
			if (error)
				break;
			cookie(i + 1);
		}
		if (error || uio->uio_resid < RECLEN)
			break;
		const off_t start = i;
		off_t nproc = 4;
		{
			// The process walk: processes before the offset are counted.
			mutex_enter(proc_lock);
			struct proc *pp;
			LIST_FOREACH(pp, &allproc, p_list) {
				if (uio->uio_resid < RECLEN)
					break;
				// Offset 4 is the first process on the list: with start at 6, two are passed over
				// and the third is the first to be considered. Processes turned down by the tests
				// below have been counted by then, so their offsets stay used.
				if (nproc++ < start)
					continue;
				if (pp->p_stat == SIDL)
					continue;
				if (kauth_authorize_process(kauth_cred_get(), KAUTH_PROCESS_CANSEE, pp,
				        (void *)(intptr_t)KAUTH_REQ_PROCESS_CANSEE_ENTRY, nullptr,
				        nullptr) != 0)
					continue;
				char name[12];
				snprintf(name, sizeof(name), "%d", (int)pp->p_pid);
				const uint64_t no = procfs_fileno(pp->p_pid, PFS_PROC, -1);
				union {
					struct dirent d;
					char raw[RECLEN];
				} u;
				// All 32 bytes are copied out, so the union is zeroed to keep old stack contents
				// out of the space after the name.
				memset(&u, 0, sizeof(u));
				u.d.d_fileno = no;
				u.d.d_reclen = RECLEN;
				u.d.d_namlen = (uint16_t)strlen(name);
				u.d.d_type = DT_DIR;
				memcpy(u.d.d_name, name, u.d.d_namlen);
				// The copy may fault: not under the process lock.
				mutex_exit(proc_lock);
				error = uiomove(&u, RECLEN, uio);
				mutex_enter(proc_lock);
				if (error)
					break;
				cookie(nproc);
			}
			mutex_exit(proc_lock);
		}
		if (error) {
			i = start;
			break;
		}
		// The Linux system files follow the processes.
		off_t j = start > nproc ? start - nproc : 0;
		// After a full walk nproc is 4 plus the length of the list. With 50 processes it is 54, so
		// a start of 56 gives j = 2 and goes on at "uptime". If the walk stopped for want of room,
		// this loop ends at once and i is the offset of the next process.
		for (i = nproc + j; error == 0 && uio->uio_resid >= RECLEN && j < nproc_root_targets;
		     j++, i++) {
			const struct proc_target *pt = &proc_root_targets[j];
			if (pt->pt_valid != nullptr && !pt->pt_valid(nullptr, vp->v_mount))
				continue;
			error = pseudofs_dirent(uio, RECLEN, 32 + (uint64_t)pt->pt_pfstype, pt->pt_type,
			    pt->pt_name);
			if (error)
				break;
			cookie(i + 1);
		}
		break;
	}
	default:
		return ENOTDIR;
	}
	uio->uio_offset = i;
	// On success the array passes to the caller along with its count. On error it is freed here
	// and the caller gets null and 0.
	if (cookies != nullptr) {
		if (error) {
			kmem_free(cookies, sizeof(off_t) * (size_t)(ncookies + 1));
			*ap->a_cookies = nullptr;
			*ap->a_ncookies = 0;
		} else {
			*ap->a_cookies = cookies;
			*ap->a_ncookies = nc;
		}
	} else if (ap->a_ncookies != nullptr)
		*ap->a_ncookies = 0;
	return error;
}

// Only the mode, the type and the file number come from the node and its vnode; the rest is worked
// out at each call. A process that the caller may not see gives ENOENT, as if it were gone.
int
procfs_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct procfs_node *pfs = VTOPFS(ap->a_vp);
	struct vattr *vap = ap->a_vap;
	struct proc *procp = nullptr;
	char *path = nullptr;
	int error = 0;
	constexpr size_t PLEN = 1028;
	// Types from PFS_PROC up, less the system-wide ones, need their process held, and the branches
	// below use procp on that ground. A new system-wide type must be added to this list, or it
	// would be treated as a file of proc0.
	if (pfs->pn_type >= PFS_PROC && pfs->pn_type != PFS_MEMINFO && pfs->pn_type != PFS_CPUINFO &&
	    pfs->pn_type != PFS_UPTIME && pfs->pn_type != PFS_MOUNTS &&
	    pfs->pn_type != PFS_DEVICES && pfs->pn_type != PFS_CPUSTAT &&
	    pfs->pn_type != PFS_LOADAVG && pfs->pn_type != PFS_VERSION) {
		error = procfs_proc_lock(pfs->pn_pid, &procp, ENOENT);
		if (error)
			return error;
	}
	if (pfs->pn_type == PFS_EXE || pfs->pn_type == PFS_CWD || pfs->pn_type == PFS_CHROOT)
		path = (char *)kmem_alloc(PLEN, KM_SLEEP);
	if (procp != nullptr) {
		mutex_enter(&procp->p_lock);
		error = kauth_authorize_process(kauth_cred_get(), KAUTH_PROCESS_CANSEE, procp,
		    (void *)(intptr_t)KAUTH_REQ_PROCESS_CANSEE_ENTRY, nullptr, nullptr);
		mutex_exit(&procp->p_lock);
		if (error) {
			error = ENOENT;
			goto out;
		}
	}
	vattr_null(vap);
	vap->va_type = ap->a_vp->v_type;
	vap->va_mode = pfs->pn_mode;
	vap->va_fileid = (ino_t)pfs->pn_fileid;
	vap->va_flags = 0;
	vap->va_blocksize = 4096;
	// No times are kept, so these three are simply the present. The birth time is the start of the
	// process where that is known, with 250000 microseconds becoming 250000000 nanoseconds.
	getnanotime(&vap->va_ctime);
	vap->va_atime = vap->va_mtime = vap->va_ctime;
	if (procp != nullptr && procp->p_stats != nullptr) {
		vap->va_birthtime.tv_sec = procp->p_stats->p_start.tv_sec;
		vap->va_birthtime.tv_nsec = (int32_t)(procp->p_stats->p_start.tv_usec * 1000);
	} else
		vap->va_birthtime = vap->va_ctime;
	switch (pfs->pn_type) {
	case PFS_MEMINFO:
	case PFS_CPUINFO:
	case PFS_UPTIME:
	case PFS_MOUNTS:
	case PFS_DEVICES:
	case PFS_CPUSTAT:
	case PFS_LOADAVG:
	case PFS_VERSION:
		vap->va_nlink = 1;
		vap->va_uid = vap->va_gid = 0;
		break;
	case PFS_MEM:
	case PFS_REGS:
	case PFS_FPREGS:
		// Taking 0600 off leaves a mode of 0, so the bits give the owner nothing. This is done
		// here and not in the node because the process may become set-id after the node was made.
		if (procp->p_flag & PK_SUGID)
			vap->va_mode &= ~(mode_t)0600;
		[[fallthrough]];
	case PFS_CTL:
	case PFS_STAT:
	case PFS_STATUS:
	case PFS_NOTE:
	case PFS_NOTEPG:
	case PFS_MAP:
	case PFS_CMDLINE:
	case PFS_MAPS:
	case PFS_EMUL:
	case PFS_STATM:
		// procfs_allocvp gives the map files 0444; here they are narrowed to the owner.
		if (pfs->pn_type == PFS_MAP || pfs->pn_type == PFS_MAPS)
			vap->va_mode = 0400;
		vap->va_nlink = 1;
		vap->va_uid = kauth_cred_geteuid(procp->p_cred);
		vap->va_gid = kauth_cred_getegid(procp->p_cred);
		break;
	default:
		break;
	}
	// The first switch gave the plain files their owner and link count. This one sets the sizes,
	// and the owner as well for directories, links and descriptors.
	switch (pfs->pn_type) {
	case PFS_ROOT:
		vap->va_nlink = 1;
		vap->va_uid = vap->va_gid = 0;
		vap->va_bytes = vap->va_size = 512;
		break;
	case PFS_CURPROC:
	case PFS_SELF: {
		// For curproc the size is the length of the link text: pid 1234 gives 4.
		char bf[16];
		vap->va_bytes = vap->va_size =
		    (uint64_t)snprintf(bf, sizeof(bf), "%ld", (long)curproc->p_pid);
		vap->va_nlink = 1;
		vap->va_uid = vap->va_gid = 0;
		break;
	}
	case PFS_FILE:
		error = EOPNOTSUPP;
		break;
	case PFS_EXE:
	case PFS_CWD:
	case PFS_CHROOT: {
		char *bp;
		procfs_dir(pfs->pn_type, curlwp, procp, &bp, path, PLEN);
		vap->va_bytes = vap->va_size = strlen(bp);
		vap->va_nlink = 1;
		vap->va_uid = vap->va_gid = 0;
		break;
	}
	case PFS_MEM: {
		struct vmspace *vm = procp->p_vmspace;
		// The segment sizes are in pages: 10 + 20 + 2 of them give 131072 bytes. A process without
		// an address space shows 0.
		vap->va_bytes = vap->va_size = vm != nullptr
		    ? (uint64_t)(vm->vm_tsize + vm->vm_dsize + vm->vm_ssize) * 4096 : 0;
		break;
	}
	case PFS_REGS:
		vap->va_bytes = vap->va_size = 68;
		break;
	case PFS_FPREGS:
		vap->va_bytes = vap->va_size = 100;
		break;
	case PFS_MAP:
	case PFS_MAPS:
		vap->va_blocksize = 16384;
		vap->va_bytes = vap->va_size = 0;
		break;
	case PFS_FD:
		// A single descriptor belongs to the user whose credentials opened the file, who need not
		// be the owner of the process. The directory itself has a pn_fd of -1 and falls through to
		// share the attributes of the process directory.
		if (pfs->pn_fd != -1) {
			struct file *fp = procfs_getfile(procp, (unsigned)pfs->pn_fd);
			if (fp == nullptr) {
				error = EBADF;
				break;
			}
			vap->va_nlink = 1;
			vap->va_uid = kauth_cred_geteuid(fp->f_cred);
			vap->va_gid = kauth_cred_getegid(fp->f_cred);
			vap->va_bytes = vap->va_size = fp->f_type == DTYPE_VNODE
			    ? (uint64_t)((struct vnode *)fp->f_data)->v_size : 0;
			closef(fp);
			break;
		}
		[[fallthrough]];
	case PFS_PROC:
		vap->va_nlink = 2;
		vap->va_uid = kauth_cred_geteuid(procp->p_cred);
		vap->va_gid = kauth_cred_getegid(procp->p_cred);
		vap->va_bytes = vap->va_size = 512;
		break;
	case PFS_EMUL:
		// Kernel processes have no emulation: their file reads empty.
		vap->va_bytes = vap->va_size =
		    procp->p_emul != nullptr ? strlen(procp->p_emul->e_name) : 0;
		break;
	default:
		vap->va_bytes = vap->va_size = 0;
		break;
	}
out:
	if (procp != nullptr)
		procfs_proc_unlock(procp);
	if (path != nullptr)
		kmem_free(path, PLEN);
	return error;
}

// Changes are accepted and ignored. Opening with O_TRUNC sets the size to 0 through this
// operation, so an error here would make a shell redirection onto a writable file such as ctl or
// note fail.
int
procfs_setattr(void *)
{
	return 0;
}

// Asks VOP_GETATTR and not pn_mode, so that the bits taken away from a set-id process count here
// too.
int
procfs_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vattr va;
	int error = VOP_GETATTR(ap->a_vp, &va, ap->a_cred);
	if (error)
		return error;
	return genfs_can_access(va.va_type, va.va_mode, va.va_uid, va.va_gid, (mode_t)ap->a_mode,
	    ap->a_cred);
}

int
procfs_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	struct procfs_node *pnp = VTOPFS(ap->a_vp);
	struct lwp *l1 = curlwp;
	struct proc *p2;
	int error = procfs_proc_lock(pnp->pn_pid, &p2, ENOENT);
	if (error)
		return error;
	int req;
	if ((ap->a_mode & (FREAD | FWRITE)) == (FREAD | FWRITE))
		req = KAUTH_REQ_PROCESS_PROCFS_RW;
	else if (ap->a_mode & FWRITE)
		req = KAUTH_REQ_PROCESS_PROCFS_WRITE;
	else
		req = KAUTH_REQ_PROCESS_PROCFS_READ;
	mutex_enter(&p2->p_lock);
	// The node and the request reach procfs_listener_cb as arg1 and arg2. It uses the node to tell
	// the memory and register files from the others.
	error = kauth_authorize_process(l1->l_cred, KAUTH_PROCESS_PROCFS, p2, pnp,
	    (void *)(intptr_t)req, nullptr);
	mutex_exit(&p2->p_lock);
	if (error) {
		procfs_proc_unlock(p2);
		return error;
	}
	switch (pnp->pn_type) {
	case PFS_MEM:
		// An exclusive open fails once a writer is recorded in pn_flags, and an open for writing
		// fails once an exclusive writer is. A reader without O_EXCL passes this test in either
		// case.
		if (((pnp->pn_flags & FWRITE) && (ap->a_mode & O_EXCL)) ||
		    ((pnp->pn_flags & O_EXCL) && (ap->a_mode & FWRITE))) {
			error = EBUSY;
			break;
		}
		// proc_isunder is false for a process outside the caller's root directory, so a chrooted
		// caller can't get at memory beyond it.
		if (!proc_isunder(p2, l1)) {
			error = EPERM;
			break;
		}
		if (ap->a_mode & FWRITE)
			pnp->pn_flags = (u_long)(ap->a_mode & (O_EXCL | FWRITE));
		break;
	case PFS_REGS:
	case PFS_FPREGS:
		if (!proc_isunder(p2, l1))
			error = EPERM;
		break;
	default:
		break;
	}
	procfs_proc_unlock(p2);
	return error;
}

int
procfs_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct procfs_node *pfs = VTOPFS(ap->a_vp);
	// Only an exclusive writer's record is cleared, which lets the next open for writing in.
	if (pfs->pn_type == PFS_MEM && (ap->a_fflag & FWRITE) && (pfs->pn_flags & O_EXCL))
		pfs->pn_flags &= ~(u_long)(FWRITE | O_EXCL);
	return 0;
}

// The text is gathered while the process is held and copied out after it is let go, since the copy
// may fault and sleep. The path buffer is freed only after the copy, because text points into it.
int
procfs_readlink(void *v)
{
	struct vop_readlink_args *ap = (struct vop_readlink_args *)v;
	struct procfs_node *pfs = VTOPFS(ap->a_vp);
	char bf[16];
	const char *text;
	size_t len;
	char *path = nullptr;
	size_t plen = 0;
	struct proc *pown;
	int error = 0;
	if (pfs->pn_fileid == procfs_fileno(0, PFS_CURPROC, -1)) {
		len = (size_t)snprintf(bf, sizeof(bf), "%ld", (long)curproc->p_pid);
		text = bf;
	} else if (pfs->pn_fileid == procfs_fileno(0, PFS_SELF, -1)) {
		text = "curproc";
		len = 7;
	} else if (pfs->pn_fd == -1 && (pfs->pn_type == PFS_CWD || pfs->pn_type == PFS_CHROOT ||
	    pfs->pn_type == PFS_EXE)) {
		if (procfs_proc_lock(pfs->pn_pid, &pown, ESRCH) != 0)
			return ESRCH;
		plen = 1028;
		path = (char *)kmem_alloc(plen, KM_SLEEP);
		char *bp;
		procfs_dir(pfs->pn_type, curlwp, pown, &bp, path, plen);
		procfs_proc_unlock(pown);
		text = bp;
		len = strlen(bp);
	} else {
		if (procfs_proc_lock(pfs->pn_pid, &pown, ESRCH) != 0)
			return ESRCH;
		struct file *fp = procfs_getfile(pown, (unsigned)pfs->pn_fd);
		if (fp == nullptr) {
			procfs_proc_unlock(pown);
			return EBADF;
		}
		switch (fp->f_type) {
		case DTYPE_KQUEUE:
			text = "[kqueue]";
			len = strlen(text);
			break;
		case DTYPE_MISC:
			text = "[misc]";
			len = strlen(text);
			break;
		case DTYPE_VNODE: {
			struct vnode *vxp = (struct vnode *)fp->f_data;
			// The descriptor may have been closed and used again since the node was made, so the
			// file is looked at afresh. If it is now a vnode other than a directory, there is no
			// link to read.
			if (vxp->v_type != VDIR) {
				error = EINVAL;
				text = nullptr;
				len = 0;
				break;
			}
			plen = 1024;
			path = (char *)kmem_alloc(plen, KM_SLEEP);
			char *bp = path + plen;
			*--bp = '\0';
			// As in procfs_dir, a directory inside procfs shows as "/" without a walk. Here,
			// though, a walk that fails is returned as an error.
			if (vxp->v_tag == VT_PROCFS)
				*--bp = '/';
			else
				error = getcwd_common(vxp, nullptr, &bp, path, (int)(plen / 2), 0, curlwp);
			text = bp;
			len = strlen(bp);
			break;
		}
		default:
			error = EINVAL;
			text = nullptr;
			len = 0;
			break;
		}
		closef(fp);
		procfs_proc_unlock(pown);
	}
	if (error == 0)
		error = uiomove((void *)text, len, ap->a_uio);
	if (path != nullptr)
		kmem_free(path, plen);
	return error;
}

// Serves both reads and writes, told apart by uio_rw. Authorisation is asked for at each transfer,
// so a descriptor opened before the process became set-id is judged by the state it has now.
int
procfs_rw(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct lwp *curl = curlwp;
	struct procfs_node *pfs = VTOPFS(vp);
	struct proc *p;
	if (uio->uio_offset < 0)
		return EINVAL;
	int error = procfs_proc_lock(pfs->pn_pid, &p, ESRCH);
	if (error)
		return error;
	mutex_enter(&p->p_lock);
	error = kauth_authorize_process(curl->l_cred, KAUTH_PROCESS_PROCFS, p, pfs,
	    (void *)(intptr_t)(uio->uio_rw == UIO_WRITE ? KAUTH_REQ_PROCESS_PROCFS_WRITE
	                                                : KAUTH_REQ_PROCESS_PROCFS_READ),
	    nullptr);
	mutex_exit(&p->p_lock);
	if (error) {
		procfs_proc_unlock(p);
		return error;
	}
	// Some of the functions below work on a thread and others on the process. The reference keeps
	// the thread until the switch is done, and system-wide files get one of proc0's.
	struct lwp *l = procfs_lwp(p);
	if (l == nullptr) {
		// A zombie's command line still reads.
		if (pfs->pn_type == PFS_CMDLINE && (p->p_stat == SZOMB || p->p_stat == SDYING))
			error = procfs_docmdline(curl, p, pfs, uio);
		else
			error = ESRCH;
		procfs_proc_unlock(p);
		return error;
	}
	switch (pfs->pn_type) {
	case PFS_NOTE:
	case PFS_NOTEPG:
		error = procfs_donote(curl, p, pfs, uio);
		break;
	case PFS_REGS:
		error = procfs_doregs(curl, l, pfs, uio);
		break;
	case PFS_FPREGS:
		error = procfs_dofpregs(curl, l, pfs, uio);
		break;
	case PFS_CTL:
		error = procfs_doctl(curl, l, pfs, uio);
		break;
	case PFS_STATUS:
		error = procfs_dostatus(curl, l, pfs, uio);
		break;
	case PFS_STAT:
		error = procfs_do_pid_stat(curl, l, pfs, uio);
		break;
	// map and maps share one function, and the last argument tells them apart.
	case PFS_MAP:
		error = procfs_domap(curl, p, pfs, uio, 0);
		break;
	case PFS_MAPS:
		error = procfs_domap(curl, p, pfs, uio, 1);
		break;
	case PFS_MEM:
		error = procfs_domem(curl, l, pfs, uio);
		break;
	case PFS_CMDLINE:
		error = procfs_docmdline(curl, p, pfs, uio);
		break;
	case PFS_MEMINFO:
		error = procfs_domeminfo(curl, p, pfs, uio);
		break;
	case PFS_CPUINFO:
		error = procfs_docpuinfo(curl, p, pfs, uio);
		break;
	case PFS_FD:
		error = procfs_dofd(curl, p, pfs, uio);
		break;
	case PFS_STATM:
		error = procfs_do_pid_statm(curl, l, pfs, uio);
		break;
	case PFS_UPTIME:
		error = procfs_douptime(curl, p, pfs, uio);
		break;
	case PFS_MOUNTS:
		error = procfs_domounts(curl, p, pfs, uio);
		break;
	case PFS_EMUL:
		error = procfs_doemul(curl, p, pfs, uio);
		break;
	case PFS_DEVICES:
		error = procfs_dodevices(curl, p, pfs, uio);
		break;
	case PFS_CPUSTAT:
		error = procfs_docpustat(curl, p, pfs, uio);
		break;
	case PFS_LOADAVG:
		error = procfs_doloadavg(curl, p, pfs, uio);
		break;
	case PFS_VERSION:
		error = procfs_doversion(curl, p, pfs, uio);
		break;
	// Types without contents to transfer, such as the root and the links, end here.
	default:
		error = EOPNOTSUPP;
		break;
	}
	lwp_delref(l);
	procfs_proc_unlock(p);
	return error;
}

// Runs when the last reference goes. If proc_find no longer knows the pid, the vnode is marked for
// recycling; kept in the hash, it could be found again for a later process given the same pid. The
// vnode arrives locked and has to be unlocked here.
int
procfs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;
	mutex_enter(proc_lock);
	*ap->a_recycle = proc_find(VTOPFS(vp)->pn_pid) == nullptr;
	mutex_exit(proc_lock);
	VOP_UNLOCK(vp);
	return 0;
}

// Also reached through a revoke. Once the node is out of the hash and freed, v_data is null.
int
procfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	procfs_freevp(ap->a_vp);
	return 0;
}

int
procfs_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	switch (ap->a_name) {
	case 1:
		*ap->a_retval = 32767;
		return 0;
	case 2:
	case 3:
	case 9:
		*ap->a_retval = 255;
		return 0;
	case 6:
		*ap->a_retval = 512;
		return 0;
	case 7:
	case 10:
		*ap->a_retval = 1;
		return 0;
	default:
		return EINVAL;
	}
}

int
procfs_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct procfs_node *pfs = VTOPFS(ap->a_vp);
	printf("tag VT_PROCFS, type %d, pid %d, mode %x, flags %lx\n", pfs->pn_type, pfs->pn_pid,
	    pfs->pn_mode, pfs->pn_flags);
	return 0;
}

// Even a refusal uses up what the caller passed in: VOP_ABORTOP lets go of the name, and vput
// drops both the lock and the reference on the directory.
int
procfs_link(void *v)
{
	struct vop_link_args *ap = (struct vop_link_args *)v;
	VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return EROFS;
}

int
procfs_symlink(void *v)
{
	struct vop_symlink_args *ap = (struct vop_symlink_args *)v;
	VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return EROFS;
}

// An operation missing from this list goes to vn_default_error through the first entry. The null
// pair marks the end and must stay last.
const struct vnodeopv_entry_desc procfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, procfs_lookup},
	{&vop_create_desc, genfs_eopnotsupp},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, procfs_open},
	{&vop_close_desc, procfs_close},
	{&vop_access_desc, procfs_access},
	{&vop_getattr_desc, procfs_getattr},
	{&vop_setattr_desc, procfs_setattr},
	{&vop_read_desc, procfs_rw},
	{&vop_write_desc, procfs_rw},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_nullop},
	{&vop_remove_desc, genfs_eopnotsupp},
	{&vop_link_desc, procfs_link},
	{&vop_rename_desc, genfs_eopnotsupp},
	{&vop_mkdir_desc, genfs_eopnotsupp},
	{&vop_rmdir_desc, genfs_eopnotsupp},
	{&vop_symlink_desc, procfs_symlink},
	{&vop_readdir_desc, procfs_readdir},
	{&vop_readlink_desc, procfs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, procfs_inactive},
	{&vop_reclaim_desc, procfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, genfs_badop},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, procfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, procfs_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

// Filled in when vfs_attach works through vfs_opv_descs. procfs_allocvp hands it to getnewvnode,
// so it has to be set before the first node is made.
vop_t *procfs_vnodeop_p;
const struct vnodeopv_desc procfs_vnodeop_opv_desc = {&procfs_vnodeop_p, procfs_vnodeop_entries};

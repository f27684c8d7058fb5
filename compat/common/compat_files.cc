// The file, memory and process calls of releases 0.9, 1.2 and 4.3 round
// the native services, and the release-4.3 nodes that describe file-system
// types.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/mman.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/resource.h"
#include "sys/swap.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "sys/wait.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "kern/vfs_syscalls.h"
#include "kern/init_main.h"
#include "kern/init_sysctl_base.h"
#include "uvm/uvm_swap.h"
#include "lib/libkern/libkern.h"
#include "compat/common/compat_files.h"

// Serves old calls by rebuilding their arguments for a native handler, or by running a kernel
// helper and converting its result into the old record before copyout. The record and flag
// converters live beside the stat12 and mmap helpers, so the handlers here mostly deal with user
// addresses, locks and errors. Old records are cleared or filled completely before they leave the
// kernel. The last part registers two sysctl nodes and ties the handlers to their system call
// numbers.
int	do_sys_fstat(int, struct stat *);

namespace {

// At most n bytes of s, the rest of the field zero: not always terminated.
void
field_copy(char *dst, size_t n, const char *s)
{
	// With n at 4, "ffs" leaves a closing zero, while "msdos" is cut to "msdo" with no terminator.
	memset(dst, 0, n);
	size_t len = 0;
	while (len < n && s[len] != '\0')
		len++;
	memcpy(dst, s, len);
}

// Takes the lookup's error together with its result, so the callers can pass both in one
// expression. sb is read only when error is 0, as a failed lookup may not have filled it.
int
stat12_out(int error, const struct stat *sb, uint32_t ub)
{
	if (error != 0)
		return error;
	struct stat12 o;
	stat_to_stat12(sb, &o);
	return copyout(&o, syscallarg_uptr(ub), sizeof(o));
}

} // namespace

int
compat_12_sys_stat(struct lwp *, const struct compat_12_sys_stat_args *uap, register_t *)
{
	struct stat sb;
	return stat12_out(do_sys_stat((const char *)syscallarg_uptr(uap->path), FOLLOW, &sb), &sb,
	    uap->ub);
}

int
compat_12_sys_lstat(struct lwp *, const struct compat_12_sys_lstat_args *uap, register_t *)
{
	struct stat sb;
	return stat12_out(do_sys_stat((const char *)syscallarg_uptr(uap->path), NOFOLLOW, &sb),
	    &sb, uap->ub);
}

int
compat_12_sys_fstat(struct lwp *, const struct compat_12_sys_fstat_args *uap, register_t *)
{
	struct stat sb;
	return stat12_out(do_sys_fstat(uap->fd, &sb), &sb, uap->sb);
}

int
compat_12_sys_getdirentries(struct lwp *l, const struct compat_12_sys_getdirentries_args *uap,
    register_t *retval)
{
	struct file *fp;
	const int fd = uap->fd;
	int error = fd_getvnode((unsigned)fd, &fp);
	if (error != 0)
		return error;
	if ((fp->f_flag & FREAD) == 0) {
		fd_putfile((unsigned)fd);
		return EBADF;
	}
	mutex_enter(&fp->f_lock);
	// Taken before the read, because vn_readdir moves the file's offset on; the program is told
	// where its block began. Only the low 32 bits are kept.
	const uint32_t base = (uint32_t)fp->f_offset;
	mutex_exit(&fp->f_lock);
	int done = 0;
	// Entries go straight to user memory in their native form, unlike the release-4.3 call, which
	// rewrites them in a kernel buffer.
	error = vn_readdir(fp, (char *)syscallarg_uptr(uap->buf), UIO_USERSPACE, uap->count, &done,
	    l, nullptr, nullptr);
	if (error == 0) {
		error = copyout(&base, syscallarg_uptr(uap->basep), sizeof(base));
		*retval = done;
	}
	fd_putfile((unsigned)fd);
	return error;
}

int
compat_12_sys_msync(struct lwp *l, const struct compat_12_sys_msync_args *uap,
    register_t *retval)
{
	// The old call had no flags argument, so the flags are fixed here: write synchronously and
	// invalidate cached copies.
	const struct sys___msync13_args a = {uap->addr, uap->len, MS_SYNC | MS_INVALIDATE};
	return sys___msync13(l, &a, retval);
}

int
compat_12_sys_swapon(struct lwp *l, const struct compat_12_sys_swapon_args *uap,
    register_t *retval)
{
	// The old call becomes the SWAP_ON command of swapctl, with 0 for the argument it did not
	// have.
	const struct sys_swapctl_args a = {SWAP_ON, uap->name, 0};
	return sys_swapctl(l, &a, retval);
}

int
compat_12_sys_reboot(struct lwp *l, const struct compat_12_sys_reboot_args *uap,
    register_t *retval)
{
	// The old call passes no boot string, so the native one gets 0 for it.
	const struct sys_reboot_args a = {uap->opt, 0};
	return sys_reboot(l, &a, retval);
}

int
compat_09_sys_getdomainname(struct lwp *l, const struct compat_09_sys_getdomainname_args *uap,
    register_t *)
{
	int name[2] = {CTL_KERN, KERN_DOMAINNAME};
	// The cast through uint32_t prevents sign extension: a length of -1 becomes 4294967295, not
	// the largest 64-bit value.
	size_t len = (size_t)(uint32_t)uap->len;
	return old_sysctl(name, 2, syscallarg_uptr(uap->domainname), &len, nullptr, 0, l);
}

int
compat_09_sys_setdomainname(struct lwp *l, const struct compat_09_sys_setdomainname_args *uap,
    register_t *)
{
	int name[2] = {CTL_KERN, KERN_DOMAINNAME};
	return old_sysctl(name, 2, nullptr, nullptr, syscallarg_uptr(uap->domainname),
	    (size_t)(uint32_t)uap->len, l);
}

int
compat_09_sys_uname(struct lwp *, const struct compat_09_sys_uname_args *uap, register_t *)
{
	struct utsname09 u;
	memset(&u, 0, sizeof(u));
	field_copy(u.sysname, sizeof(u.sysname), ostype);
	field_copy(u.nodename, sizeof(u.nodename), hostname);
	field_copy(u.release, sizeof(u.release), osrelease);
	// Shortens the version text to its bracketed part and build number: "X 1.0 (GENERIC) #3: Mon"
	// becomes "GENERIC#3".
	compat_09_version(version, u.version);
	field_copy(u.machine, sizeof(u.machine), machine);
	return copyout(&u, syscallarg_uptr(uap->name), sizeof(u));
}

int
compat_43_sys_getpagesize(struct lwp *, const void *, register_t *retval)
{
	*retval = PAGE_SIZE;
	return 0;
}

int
compat_43_sys_mmap(struct lwp *l, const struct compat_43_sys_mmap_args *uap, register_t *retval)
{
	const int64_t pos = uap->pos;
	// The old protection and flag bits have other values and must be translated: protection 3
	// becomes 6, and flags 0x0012 become 0x1001. The offset is widened to 64 bits first so that
	// the shift yields its high word.
	const struct sys_mmap_args a = {uap->addr, uap->len, compat_43_mmap_prot(uap->prot),
		compat_43_mmap_flags(uap->flags), uap->fd, 0, (uint32_t)pos,
		(uint32_t)((uint64_t)pos >> 32)};
	return sys_mmap(l, &a, retval);
}

int
compat_43_sys_getrlimit(struct lwp *l, const struct compat_43_sys_getrlimit_args *uap,
    register_t *)
{
	const int which = uap->which;
	// The unsigned cast also refuses negative numbers: -1 turns into 4294967295. The check must
	// come before the array is indexed.
	if ((u_int)which > 10 || (u_int)which >= RLIM_NLIMITS)
		return EINVAL;
	struct proc *p = l->l_proc;
	mutex_enter(&p->p_lock);
	// Copies both values under p_lock so that they belong together, then converts after the lock
	// is released. A limit of 4 GiB is reported as 0x7fffffff.
	const struct rlimit rl = p->p_limit->pl_rlimit[which];
	mutex_exit(&p->p_lock);
	const struct orlimit o = {compat_43_rlim(rl.rlim_cur), compat_43_rlim(rl.rlim_max)};
	return copyout(&o, syscallarg_uptr(uap->rlp), sizeof(o));
}

int
compat_43_sys_setrlimit(struct lwp *l, const struct compat_43_sys_setrlimit_args *uap,
    register_t *)
{
	struct orlimit o;
	int error = copyin(syscallarg_uptr(uap->rlp), &o, sizeof(o));
	if (error != 0)
		return error;
	// Each word is widened with its sign, so -1 becomes an rlim_t with all bits set rather than
	// 4294967295.
	struct rlimit rl = {(rlim_t)(int64_t)o.rlim_cur, (rlim_t)(int64_t)o.rlim_max};
	return dosetrlimit(l, l->l_proc, uap->which, &rl);
}

int
compat_43_sys_wait(struct lwp *, const void *, register_t *retval)
{
	// A pid of -1 waits for any child, and do_sys_wait replaces it with the one found. Options of
	// 0 make the call block until a child is ready.
	int status = 0, pid = -1;
	int error = do_sys_wait(&pid, &status, 0, nullptr);
	retval[0] = pid;
	// The old call returns the status in the second result register instead of through a user
	// address.
	retval[1] = status;
	return error;
}

namespace {

// Answers a query for one file-system type, given by number as the single remaining name
// component. Numbers 0 and 8 have no name in the table and give EOPNOTSUPP, as does a type that is
// not present in the kernel.
int
sysctl_vfs_generic_conf(SYSCTLFN_ARGS)
{
	if (namelen != 1)
		return ENOTDIR;
	const char *fsname = compat_43_fstype(name[0]);
	if (fsname == nullptr)
		return EOPNOTSUPP;
	struct vfsops *vfsp = vfs_getopsbyname(fsname);
	if (vfsp == nullptr)
		return EOPNOTSUPP;
	struct vfsconf43 vfc;
	memset(&vfc, 0, sizeof(vfc));
	vfc.vfc_vfsops = (uint32_t)(vaddr_t)vfsp;
	field_copy(vfc.vfc_name, sizeof(vfc.vfc_name), vfsp->vfs_name);
	vfc.vfc_typenum = name[0];
	// vfs_getopsbyname added a reference of its own, which is left out: a count of 3 here is
	// reported as 2.
	vfc.vfc_refcount = vfsp->vfs_refcount - 1;
	vfc.vfc_mountroot = (uint32_t)(vaddr_t)vfsp->vfs_mountroot;
	// Released only after the last read through vfsp, which could go away without the reference.
	vfs_delref(vfsp);
	// A private copy of the node points at the local record, which lives until sysctl_lookup below
	// has copied it out. Clearing the write flag makes the node read-only.
	struct sysctlnode node = *rnode;
	node.sysctl_data = &vfc;
	node.sysctl_size = sizeof(vfc);
	node.sysctl_flags &= ~CTLFLAG_READWRITE;
	// The type number was this node's last component.
	return sysctl_lookup(name + 1, 0, oldp, oldlenp, newp, newlen, oname, l, &node);
}

} // namespace

// Puts both nodes under CTL_VFS, 0. The constant 10 matches compat_43_fstype, which takes numbers
// 0 to 9; the two must change together.
void
compat_sysctl_vfs(struct sysctllog **clog)
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE, CTLTYPE_INT,
	    "maxtypenum", nullptr, nullptr, 10, nullptr, 0, CTL_VFS, 0, 1, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "conf", nullptr,
	    sysctl_vfs_generic_conf, 0, nullptr, sizeof(struct vfsconf43), CTL_VFS, 0, 2, CTL_EOL);
}

// Each record names a call number, its handler and the handler's argument type, which must agree
// with the definition above.
SYSCALL_RECORD(SYS_compat_12_stat, compat_12_sys_stat, const struct compat_12_sys_stat_args *);
SYSCALL_RECORD(SYS_compat_12_lstat, compat_12_sys_lstat, const struct compat_12_sys_lstat_args *);
SYSCALL_RECORD(SYS_compat_12_fstat, compat_12_sys_fstat, const struct compat_12_sys_fstat_args *);
SYSCALL_RECORD(SYS_compat_12_getdirentries, compat_12_sys_getdirentries,
    const struct compat_12_sys_getdirentries_args *);
SYSCALL_RECORD(SYS_compat_12_msync, compat_12_sys_msync, const struct compat_12_sys_msync_args *);
SYSCALL_RECORD(SYS_compat_12_swapon, compat_12_sys_swapon,
    const struct compat_12_sys_swapon_args *);
SYSCALL_RECORD(SYS_compat_12_reboot, compat_12_sys_reboot,
    const struct compat_12_sys_reboot_args *);
SYSCALL_RECORD(SYS_compat_09_getdomainname, compat_09_sys_getdomainname,
    const struct compat_09_sys_getdomainname_args *);
SYSCALL_RECORD(SYS_compat_09_setdomainname, compat_09_sys_setdomainname,
    const struct compat_09_sys_setdomainname_args *);
SYSCALL_RECORD(SYS_compat_09_uname, compat_09_sys_uname, const struct compat_09_sys_uname_args *);
// Calls without arguments use const void *, as their handlers do.
SYSCALL_RECORD(SYS_compat_43_getpagesize, compat_43_sys_getpagesize, const void *);
SYSCALL_RECORD(SYS_compat_43_mmap, compat_43_sys_mmap, const struct compat_43_sys_mmap_args *);
SYSCALL_RECORD(SYS_compat_43_getrlimit, compat_43_sys_getrlimit,
    const struct compat_43_sys_getrlimit_args *);
SYSCALL_RECORD(SYS_compat_43_setrlimit, compat_43_sys_setrlimit,
    const struct compat_43_sys_setrlimit_args *);
SYSCALL_RECORD(SYS_compat_43_wait, compat_43_sys_wait, const void *);

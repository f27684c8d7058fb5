// Core dumps: the core file's name from the process's template, the
// checks on its place and on an existing file, and the hand-off to the
// executable format's writer.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/resource.h"
#include "sys/filedesc.h"
#include "sys/fcntl.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "sys/exec.h"
#include "sys/uio.h"
#include "sys/core.h"
#include "sys/module.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "kern/init_sysctl_base.h"

namespace {

// Size of the name buffer, terminator included, so the longest name is 1023 characters.
constexpr size_t CORENAME_MAX = 1024;

int
coredump_enosys(struct lwp *, const char *)
{
	return ENOSYS;
}

// Appends one expansion, cut to the room left; false when the name and its
// terminator no longer fit.
bool
name_put(char *buf, size_t *len, const char *s, size_t n)
{
	// The length stays at or below 1023, so there is room for at least the terminator. At length
	// 1020 the room is 4: three characters fit, while four are cut to three and the call returns
	// false.
	size_t room = CORENAME_MAX - *len;
	if (n >= room) {
		memcpy(buf + *len, s, room - 1);
		*len = CORENAME_MAX - 1;
		buf[*len] = '\0';
		return false;
	}
	memcpy(buf + *len, s, n);
	*len += n;
	buf[*len] = '\0';
	return true;
}

// The name from the template; proc_lock, p_lock and the limits' lock held.
int
coredump_buildname(struct proc *p, char *dst, const char *src)
{
	size_t len = 0;
	char num[24];
	dst[0] = '\0';
	// With a p_comm of "sh" and pid 42, the template "%n.%p.core" becomes "sh.42.core". The result
	// is kept terminated after each step, and a name that does not fit ends the dump with
	// ENAMETOOLONG instead of using the cut name.
	for (const char *s = src; *s != '\0'; s++) {
		bool ok;
		if (*s == '%') {
			const char *exp = nullptr;
			size_t n = 0;
			switch (s[1]) {
			case 'n':
				exp = p->p_comm;
				n = strlen(p->p_comm);
				break;
			case 'p':
				n = (size_t)snprintf(num, sizeof(num), "%d", p->p_pid);
				exp = num;
				break;
			case 't':
				n = (size_t)snprintf(num, sizeof(num), "%lld",
				    (long long)(p->p_stats != nullptr ? p->p_stats->p_start.tv_sec : 0));
				exp = num;
				break;
			case 'u': {
				const struct session *sp =
				    p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
				// A process without a session expands to nothing. The length is bounded by the
				// field's size, so a login name that fills the field without a terminator is still
				// read correctly.
				exp = sp != nullptr ? sp->s_login : "";
				n = strnlen(exp, sizeof(sp->s_login));
				break;
			}
			default:
				// The '%' stays; the next character is read as text.
				ok = name_put(dst, &len, "%", 1);
				if (!ok)
					return ENAMETOOLONG;
				// Skips the s++ below, so the character after the '%' gets its own turn in the
				// loop. A '%' at the end of the template also comes here and is kept.
				continue;
			}
			s++;
			ok = name_put(dst, &len, exp, n);
		} else {
			ok = name_put(dst, &len, s, 1);
		}
		if (!ok)
			return ENAMETOOLONG;
	}
	return 0;
}

// A missing mount counts as a refusal.
bool
mount_refuses(const struct mount *mp)
{
	return mp == nullptr || (mp->mnt_flag & MNT_NOCOREDUMP) != 0;
}

// The directory part of a name with a slash must be on a mount that
// takes core dumps.
int
coredump_checkdir(char *name)
{
	// The caller passes only names that contain a slash, so strrchr finds one. The limit keeps
	// slash[2] inside the buffer: the last slash may stand at index 1021 at most, which puts the
	// terminator at 1023.
	char *slash = strrchr(name, '/');
	if (slash - name >= (ptrdiff_t)CORENAME_MAX - 2)
		return EPERM;
	// The name is edited in place to look up its directory: "/var/crash/sh.core" becomes
	// "/var/crash/." for the lookup. The two overwritten characters are saved here and put back
	// before namei runs, on success and failure alike, because the caller opens the same buffer
	// afterwards.
	char saved[2] = {slash[1], slash[1] != '\0' ? slash[2] : '\0'};
	slash[1] = '.';
	slash[2] = '\0';
	struct pathbuf *pb = pathbuf_create(name);
	slash[1] = saved[0];
	if (saved[0] != '\0')
		slash[2] = saved[1];
	if (pb == nullptr)
		return ENOMEM;
	struct nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, pb);
	int error = namei(&nd);
	pathbuf_destroy(pb);
	if (error != 0)
		return error;
	if (mount_refuses(nd.ni_vp->v_mount))
		error = EPERM;
	// Only the mount was wanted, so the reference that namei returned is dropped whether or not
	// the mount accepts dumps.
	vrele(nd.ni_vp);
	return error;
}

} // namespace

// Answers ENOSYS until the "coredump" module starts.
int (*coredump_vec)(struct lwp *, const char *) = coredump_enosys;

int
coredump_modcmd(int cmd, void *)
{
	switch (cmd) {
	case MODULE_CMD_INIT:
		// Callers go through the pointer, so starting and stopping the module just switches it
		// between the real function and the ENOSYS one.
		coredump_vec = coredump;
		return 0;
	case MODULE_CMD_FINI:
		coredump_vec = coredump_enosys;
		return 0;
	default:
		return ENOTTY;
	}
}

MODULE(MODULE_CLASS_MISC, coredump, nullptr);

int
coredump(struct lwp *l, const char *pattern)
{
	struct proc * const p = l->l_proc;
	struct vmspace * const vm = p->p_vmspace;
	int error;

	char *name = (char *)kmem_alloc(CORENAME_MAX, KM_SLEEP);
	mutex_enter(proc_lock);
	mutex_enter(&p->p_lock);
	// An estimate made before any file is touched: data and stack sizes in pages, turned into
	// bytes, plus 8192. Ten data pages and two stack pages need 57344 bytes. A limit equal to the
	// estimate is refused too, and so is a limit of zero.
	const uint64_t need = 8192 + ((uint64_t)vm->vm_dsize + (uint64_t)vm->vm_ssize) * 4096;
	if (need >= (uint64_t)p->p_limit->pl_rlimit[RLIMIT_CORE].rlim_cur) {
		error = EFBIG;
		mutex_exit(&p->p_lock);
		mutex_exit(proc_lock);
		kmem_free(name, CORENAME_MAX);
		return error;
	}
	kauth_cred_t cred = p->p_cred;
	// The credential is used for the file operations long after p_lock is released, so it needs
	// its own reference; the done label drops it.
	kauth_cred_hold(cred);
	const bool setid = (p->p_flag & PK_SUGID) != 0;
	error = 0;
	// A set-id process ignores both the caller's pattern and its own template: the system-wide
	// path is used, or the dump is refused when such dumps are off.
	if (setid) {
		if (security_setidcore_dump == 0)
			error = EPERM;
		else
			pattern = security_setidcore_path;
	}
	if (error == 0) {
		struct plimit * const lim = p->p_limit;
		// pl_corename is read and expanded under the limits' lock, so the template cannot be
		// replaced during the expansion.
		mutex_enter(&lim->pl_lock);
		if (pattern == nullptr)
			pattern = lim->pl_corename;
		error = coredump_buildname(p, name, pattern);
		mutex_exit(&lim->pl_lock);
	}
	// A name without a slash lands in the current directory, whose mount can be checked while
	// p_lock is held. A name with a slash needs a path lookup, which can sleep, so that check
	// waits until both locks are released.
	if (error == 0 && strchr(name, '/') == nullptr) {
		struct cwdinfo * const cwdi = p->p_cwdi;
		if (cwdi == nullptr || cwdi->cwdi_cdir == nullptr ||
		    mount_refuses(cwdi->cwdi_cdir->v_mount))
			error = EPERM;
	}
	mutex_exit(&p->p_lock);
	mutex_exit(proc_lock);
	if (error == 0 && strchr(name, '/') != nullptr)
		error = coredump_checkdir(name);
	if (error != 0)
		goto done;

	{
		struct pathbuf *pb = pathbuf_create(name);
		if (pb == nullptr) {
			error = ENOMEM;
			goto done;
		}
		struct nameidata nd;
		NDINIT(&nd, LOOKUP, NOFOLLOW, pb);
		// A symbolic link as the last component is not followed, so the dump cannot be redirected
		// to the link's target.
		error = vn_open(&nd, O_CREAT | FWRITE | O_NOFOLLOW, 0600);
		pathbuf_destroy(pb);
		if (error != 0)
			goto done;
		struct vnode * const vp = nd.ni_vp;
		struct vattr va;
		// An existing file is overwritten only if it is a regular file with a single link, owned
		// by the effective user. Another hard link would mean that the dump destroys data also
		// reachable under a different name.
		if (vp->v_type != VREG || VOP_GETATTR(vp, &va, cred) != 0 || va.va_nlink != 1 ||
		    va.va_uid != kauth_cred_geteuid(cred)) {
			error = EACCES;
			goto out;
		}
		// A failed truncation would leave the old tail behind the new
		// core, and a set-id core would keep attributes it must lose.
		vattr_null(&va);
		va.va_size = 0;
		if (setid) {
			va.va_uid = security_setidcore_owner;
			va.va_gid = security_setidcore_group;
			va.va_mode = security_setidcore_mode;
		}
		if ((error = VOP_SETATTR(vp, &va, cred)) != 0)
			goto out;

		mutex_enter(&p->p_lock);
		p->p_acflag |= ACORE;
		mutex_exit(&p->p_lock);

		{
			// The writer starts at offset 0, and coredump_write moves the offset on from there.
			// Formats without a dump routine of their own use the 32-bit ELF writer.
			struct coredump_iostate io = {l, vp, cred, 0};
			if (p->p_execsw != nullptr && p->p_execsw->es_coredump != nullptr)
				error = (*p->p_execsw->es_coredump)(l, &io);
			else
				error = coredump_elf32(l, &io);
		}
// Reached with the vnode open and locked, so both are undone here; failures before the open jump
// to done instead.
out:
		VOP_UNLOCK(vp);
		const int cerror = vn_close(vp, FWRITE, cred);
		// An error from closing is reported only if nothing failed earlier, so the first cause is
		// the one returned.
		if (error == 0)
			error = cerror;
	}
done:
	kauth_cred_free(cred);
	kmem_free(name, CORENAME_MAX);
	return error;
}

int
coredump_write(struct coredump_iostate *io, enum uio_seg seg, const void *data, size_t len)
{
	struct proc * const p = io->io_lwp->l_proc;
	int error = 0;

	if (seg == UIO_SYSSPACE) {
		// The vnode has been locked since coredump opened it, so IO_NODELOCKED keeps vn_rdwr from
		// locking it again.
		error = vn_rdwr(UIO_WRITE, io->io_vp, const_cast<void *>(data), (int)len,
		    io->io_offset, UIO_SYSSPACE, IO_NODELOCKED | IO_UNIT, io->io_cred, nullptr,
		    curlwp);
	} else {
		// The dumping process's memory, which need not be the caller's
		// (a debugger's dump request): bounced through the kernel.
		char *buf = (char *)kmem_alloc(PAGE_SIZE, KM_SLEEP);
		size_t done = 0;
		while (error == 0 && done < len) {
			// At most one page per round: with 4096-byte pages, 10000 bytes go out as 4096, 4096
			// and 1808.
			const size_t n = MIN(len - done, (size_t)PAGE_SIZE);
			error = copyin_proc(p, (const char *)data + done, buf, n);
			if (error == 0)
				error = vn_rdwr(UIO_WRITE, io->io_vp, buf, (int)n,
				    io->io_offset + (off_t)done, UIO_SYSSPACE,
				    IO_NODELOCKED | IO_UNIT, io->io_cred, nullptr, curlwp);
			done += n;
		}
		kmem_free(buf, PAGE_SIZE);
	}
	if (error != 0) {
		printf("pid %d (%s): %s write of %zu@%p at %lld failed: %d\n", p->p_pid, p->p_comm,
		    seg == UIO_USERSPACE ? "user" : "system", len, data,
		    (long long)io->io_offset, error);
		return error;
	}
	// Moves only after the whole piece is written, so coredump_offset gives the place where the
	// next piece will start.
	io->io_offset += (off_t)len;
	return 0;
}

off_t
coredump_offset(const struct coredump_iostate *io)
{
	return io->io_offset;
}

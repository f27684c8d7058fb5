// The module command of the log-structured file system: the cleaner's
// system-call package and the file-system type, bound and let go
// together. Start-up attaches the type by itself (its vfs.lfs nodes come
// with the type's start), so a kernel without modules never calls this.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/syscallargs.h"
#include "ufs/lfs/lfs_extern.h"

// The cleaner's calls, bound by the module command.
#define LFS_CALL(n, f) {n, 0, (int (*)(struct lwp *, const void *, register_t *))(void *)f}
const struct syscall_package lfs_syscalls[] = {
	LFS_CALL(184, sys_lfs_bmapv),
	LFS_CALL(185, sys_lfs_markv),
	LFS_CALL(186, sys___lfs_segwait50),
	LFS_CALL(187, sys_lfs_segclean),
	{0, 0, nullptr},
};
#undef LFS_CALL

namespace {

// Start-up attaches the type without the command, leaving the calls in
// the table's own slots: only a package this command bound is let go.
bool bound;

} // namespace

int
lfs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case MODULE_CMD_INIT:
		error = syscall_establish(nullptr, lfs_syscalls);
		if (error != 0)
			return error;
		error = vfs_attach(&lfs_vfsops);
		if (error != 0)
			(void)syscall_disestablish(nullptr, lfs_syscalls);
		bound = error == 0;
		return error;
	case MODULE_CMD_FINI:
		error = vfs_detach(&lfs_vfsops);
		if (error != 0 || !bound)
			return error;
		error = syscall_disestablish(nullptr, lfs_syscalls);
		bound = error != 0;
		return error;
	default:
		return ENOTTY;
	}
}

// Its record among the built-in modules.
BUILTIN_VFS_CMD(lfs, "lfs", lfs_vfsops, "ffs", lfs_modcmd);

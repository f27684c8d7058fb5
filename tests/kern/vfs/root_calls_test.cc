// Changing the root directory through the calls with real user pages: only
// the superuser may, by name and by descriptor, and a refusal leaves the
// root where it was; a name or descriptor that is no directory is refused.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/syscallargs.h"
#include "sys/syscall.h"
#include "sys/syscallvar.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }
long u_mkdir(const char *p) { return usys(sys_mkdir, sys_mkdir_args{ustr(p), 0755}); }
long u_chroot(const char *p) { return usys(sys_chroot, sys_chroot_args{ustr(p)}); }
long u_fchroot(int fd) { return usys(sys_fchroot, sys_fchroot_args{fd}); }

// Whether a name outside /jail can still be opened: the root did not move.
bool
root_unmoved(void)
{
	long fd = u_open("/outside", O_RDONLY);
	if (fd < 0)
		return false;
	u_close((int)fd);
	return true;
}

} // namespace

KTEST(vfs_io, only_the_superuser_changes_the_root_by_name_or_descriptor)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/jail"), 0);
	long fd = u_open("/outside", O_WRONLY | O_CREAT);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	// Another user: refused both ways, the root kept.
	tmpfs_env_become(1001, 100);
	long jail = u_open("/jail", O_RDONLY);
	KT_ASSERT(jail >= 0);
	KT_EXPECT_EQ(u_chroot("/jail"), -EPERM);
	KT_EXPECT(root_unmoved());
	KT_EXPECT_EQ(u_fchroot((int)jail), -EPERM);
	KT_EXPECT(root_unmoved());
	u_close((int)jail);
	// The superuser: a file is no root, by either way; the directory is.
	tmpfs_env_become(0, 0);
	jail = u_open("/jail", O_RDONLY);
	const long file = u_open("/outside", O_RDONLY);
	KT_ASSERT(jail >= 0 && file >= 0);
	KT_EXPECT_EQ(u_chroot("/outside"), -ENOTDIR);
	KT_EXPECT_EQ(u_fchroot((int)file), -ENOTDIR);
	KT_EXPECT(root_unmoved());
	KT_EXPECT_EQ(u_fchroot((int)jail), 0);
	KT_EXPECT(!root_unmoved());
	u_close((int)jail);
	u_close((int)file);
}

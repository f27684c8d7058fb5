// The file systems on the way to a halt or a reboot: everything written
// goes to the disks, then every file system is unmounted, so each volume
// is left as a clean unmount leaves it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/buf.h"
#include "sys/mount.h"
#include "machine/intr.h"
#include "kern/vfs_syscalls.h"

void
vfs_sync_all(struct lwp *l)
{
	printf("syncing disks... ");
	// Nothing else may dirty a buffer from here on.
	suspendsched();
	(void)spl0();
	doing_shutdown = 1;
	do_sys_sync(l);
	if (buf_syncwait() != 0)
		printf("giving up\n");
	else
		printf("done\n");
}

void
vfs_shutdown(void)
{
	struct lwp *l = curlwp;

	vfs_sync_all(l);
	// A panicking system unmounts nothing: its structures may be the cause.
	if (panicstr == nullptr)
		vfs_unmountall(l);
}

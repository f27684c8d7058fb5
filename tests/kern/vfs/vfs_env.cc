/*
 * Boots the process test environment with testfs mounted as root and puts the caller in a fresh
 * process, so that tests can use the system-call entry points. vfs_boot must come first, because
 * vfs_rootnode reads the mount it stores; uopen passes its path through ustr.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/vfs/testfs.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/support/tsup_proc.h"

struct mount *vfs_rootmount;
static uint64_t fake_vmspace[4];	// stands for a user address space: copies go to user memory
static vaddr_t ustr_next = UBASE;

struct tnode *
vfs_rootnode(void)
{
	return testfs_root(vfs_rootmount);
}

struct proc *
vfs_boot(uid_t uid)
{
	proc_boot(true);
	mutex_obj_init();
	tsup_vfs_start();

	KASSERT(vfs_attach(&testfs_vfsops) == 0);
	struct vfsops *ops = vfs_getopsbyname("testfs");
	struct mount *mp = vfs_mountalloc(ops, nullptr);
	size_t len = 0;
	KASSERT(VFS_MOUNT(mp, "/", nullptr, &len) == 0);
	strlcpy(mp->mnt_stat.f_mntonname, "/", sizeof(mp->mnt_stat.f_mntonname));
	vfs_rootmount = mp;
	tsup_vfs_setroot(mp);

	struct proc *p = proc_spawn(&proc0, uid, uid == 0 ? 0 : 100);
	p->p_fd = fd_init(nullptr);
	p->p_vmspace = (struct vmspace *)fake_vmspace;
	tsup_proc_become(p);
	return p;
}

// Strings are laid end to end from UBASE and never released; "/t" takes three bytes with its
// terminator. The assertion keeps them out of UBUF.
uint32_t
ustr(const char *s)
{
	const size_t n = strlen(s) + 1;
	KASSERT(ustr_next + n < UBUF);
	memcpy(ukva(ustr_next), s, n);
	const uint32_t at = (uint32_t)ustr_next;
	ustr_next += n;
	return at;
}

int
uopen(const char *path, int flags, int mode)
{
	struct sys_open_args a = {ustr(path), flags, (uint32_t)mode};
	register_t rv[2] = {0, 0};
	int error = sys_open(curlwp, &a, rv);
	// Descriptor 0 is valid, so errors are negated: ENOENT gives -2.
	return error != 0 ? -error : (int)rv[0];
}

int
uclose(int fd)
{
	struct sys_close_args a = {fd};
	register_t rv[2];
	return sys_close(curlwp, &a, rv);
}

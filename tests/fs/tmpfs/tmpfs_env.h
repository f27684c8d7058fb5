// tmpfs over the real VM system and the VFS core: a process with real
// user pages for the system calls' arguments, tmpfs mounted as root.
#ifndef _TESTS_FS_TMPFS_TMPFS_ENV_H_
#define _TESTS_FS_TMPFS_TMPFS_ENV_H_

#include "sys/types.h"
#include "sys/syscallargs.h"

struct proc;
struct mount;

// Boots once and makes the test body a thread of a fresh process with
// the given ids. size_max and nodes_max are the root mount's arguments.
struct proc *tmpfs_env_boot(uid_t uid, int64_t size_max = 0, uint64_t nodes_max = 0);
extern struct mount *tmpfs_env_rootmount;

// A new process with the given ids that the body becomes (same root).
struct proc *tmpfs_env_become(uid_t uid, gid_t gid);

// User memory: pages from UBASE; strings are placed from UBASE on, the
// buffer UBUF is free for the test.
constexpr vaddr_t TMPFS_UBASE = 0x10000;
constexpr int TMPFS_UPAGES = 16;
constexpr vaddr_t UBUF = 0x18000;
void	*ukva(vaddr_t);
// More user memory: len bytes of zeroed pages at uva (a megabyte boundary
// above the first), the same for every process; their kernel view.
void	*tmpfs_env_user_range(vaddr_t uva, size_t len);
// Takes the user pages out of the first megabyte, which is then free for
// the address spaces of ARM programs (the entry is in the kernel's domain
// and would hide theirs); ukva stays valid, calls with user addresses do
// not.
void	tmpfs_env_user_unmap(void);
uint32_t ustr(const char *);

struct lwp *curlwp_get(void);

// A system call through its entry point: the result word, or minus the
// error.
template <typename A>
long
usys(int (*fn)(struct lwp *, const A *, register_t *), const A &args)
{
	register_t rv[2] = {0, 0};
	int error = fn(curlwp_get(), &args, rv);
	return error != 0 ? -(long)error : (long)rv[0];
}
#endif

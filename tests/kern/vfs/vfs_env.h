// The VFS on the process test environment: descriptors, vfsinit, the test
// file system mounted as root, and a test process with real user pages.
#ifndef _TESTS_KERN_VFS_VFS_ENV_H_
#define _TESTS_KERN_VFS_VFS_ENV_H_

#include "sys/types.h"

struct proc;
struct mount;
struct tnode;

// Boots and makes the test body a thread of a fresh process with the
// given ids and its own descriptor table.
struct proc *vfs_boot(uid_t uid);
extern struct mount *vfs_rootmount;
struct tnode *vfs_rootnode(void);

// A path (or any string) placed in user memory; its user address.
uint32_t ustr(const char *);
// A user buffer of the test (after the strings).
constexpr vaddr_t UBUF = 0x14000;

// open(2) through its entry point: the descriptor, or minus the error.
int	uopen(const char *path, int flags, int mode = 0644);
int	uclose(int fd);

#endif

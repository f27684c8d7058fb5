// Test support: processes and the VFS as start-up makes them, for the
// areas' test environments. The thread services (or the test scheduler)
// must run first; what each environment adds stays in it.
#ifndef _TESTS_SUPPORT_TSUP_PROC_H_
#define _TESTS_SUPPORT_TSUP_PROC_H_

#include "sys/types.h"

struct proc;
struct mount;

// The authorisation framework, the sysctl tree, the process table,
// limits, uid accounting and process 0; with models, the traditional
// security models registered as the built-in modules would.
void	tsup_proc_start(bool models);

// A new process, child of parent, in its group, with the given ids and
// name: the part of fork that concerns the process table (no address
// space, no LWP, no descriptors).
struct proc *tsup_proc_spawn(struct proc *parent, uid_t uid, gid_t gid, const char *comm);

// The test body (lwp0) runs as a thread of p from now on, with p's
// credentials and descriptors.
void	tsup_proc_become(struct proc *p);

// In tsup_vfs (which needs the VFS core):
// descriptors, vfsinit and process 0's descriptor table.
void	tsup_vfs_start(void);

// mp, mounted and busy, becomes the root: on the mount list, unbusied,
// its root vnode rootvnode and process 0's current directory.
void	tsup_vfs_setroot(struct mount *mp);

// In tsup_bio: the device switches, the buffer cache, transactions and
// the special-file layer, as start-up makes them (physmem sizes the cache).
void	tsup_bio_start(void);

#endif

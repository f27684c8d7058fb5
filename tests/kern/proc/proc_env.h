// Processes for tests: the thread services, then the authorisation
// framework, the sysctl tree and the process table as start-up makes them,
// with real user pages for the system calls' arguments.
#ifndef _TESTS_KERN_PROC_PROC_ENV_H_
#define _TESTS_KERN_PROC_PROC_ENV_H_

#include "sys/types.h"

struct proc;

// Start-up as far as processes; with models, the traditional security
// models registered as the built-in modules would. Once per process, and
// before any environment that boots the thread services alone.
void proc_boot(bool models);

// A new process, child of parent, in its group, with the given ids: the
// part of fork that concerns the process table (no address space, no LWP).
struct proc *proc_spawn(struct proc *parent, uid_t uid, gid_t gid);

// The test body (lwp0) runs as a thread of p from now on.
void proc_become(struct proc *p);

// User memory: UPAGES read/write pages from UBASE.
constexpr vaddr_t UBASE = 0x10000;
constexpr int UPAGES = 8;
void *ukva(vaddr_t uaddr);		// the kernel's view of a user address
inline void *uptr(vaddr_t uaddr) { return (void *)uaddr; }

#endif

#ifndef _SYS_SYSCALLARGS_H_
#define _SYS_SYSCALLARGS_H_

// System-call argument records as user programs lay them out: one 32-bit
// slot per argument, user pointers as 32-bit user addresses.

#include "sys/types.h"

struct lwp;

// A user address from an argument slot.
inline void *
syscallarg_uptr(uint32_t uaddr)
{
	return (void *)(uintptr_t)uaddr;
}

struct sys_uuidgen_args {
	uint32_t store;		// struct uuid *, out
	int32_t	 count;
};
static_assert(sizeof(struct sys_uuidgen_args) == 8);

struct sys_sysarch_args {
	int32_t	 op;
	uint32_t parms;		// void *
};
static_assert(sizeof(struct sys_sysarch_args) == 8);

int	sys_sysarch(struct lwp *, const struct sys_sysarch_args *, register_t *);

struct sys_rasctl_args {
	uint32_t addr;
	uint32_t len;
	int32_t	 op;
};
static_assert(sizeof(struct sys_rasctl_args) == 12);

struct sys_pset_create_args {
	uint32_t psid;		// psetid_t *, out
};
static_assert(sizeof(struct sys_pset_create_args) == 4);

struct sys_pset_destroy_args {
	int32_t	 psid;
};
static_assert(sizeof(struct sys_pset_destroy_args) == 4);

struct sys_pset_assign_args {
	int32_t	 psid;
	uint32_t cpuid;
	uint32_t opsid;		// psetid_t *, out, optional
};
static_assert(sizeof(struct sys_pset_assign_args) == 12);

struct sys__pset_bind_args {
	int32_t	 idtype;
	int32_t	 first_id;
	int32_t	 second_id;
	int32_t	 psid;
	uint32_t opsid;		// psetid_t *, out, optional
};
static_assert(sizeof(struct sys__pset_bind_args) == 20);
static_assert(offsetof(struct sys__pset_bind_args, opsid) == 16);

struct sys__sched_setparam_args {
	int32_t	 pid;
	int32_t	 lid;
	int32_t	 policy;
	uint32_t params;	// const struct sched_param *
};
static_assert(sizeof(struct sys__sched_setparam_args) == 16);

struct sys__sched_getparam_args {
	int32_t	 pid;
	int32_t	 lid;
	uint32_t policy;	// int *, out, optional
	uint32_t params;	// struct sched_param *, out
};
static_assert(sizeof(struct sys__sched_getparam_args) == 16);

struct sys__sched_setaffinity_args {
	int32_t	 pid;
	int32_t	 lid;
	uint32_t size;
	uint32_t cpuset;	// const cpuset_t *
};
static_assert(sizeof(struct sys__sched_setaffinity_args) == 16);

struct sys__sched_getaffinity_args {
	int32_t	 pid;
	int32_t	 lid;
	uint32_t size;
	uint32_t cpuset;	// cpuset_t *, out
};
static_assert(sizeof(struct sys__sched_getaffinity_args) == 16);

int	sys_rasctl(struct lwp *, const struct sys_rasctl_args *, register_t *);
int	sys_pset_create(struct lwp *, const struct sys_pset_create_args *, register_t *);
int	sys_pset_destroy(struct lwp *, const struct sys_pset_destroy_args *, register_t *);
int	sys_pset_assign(struct lwp *, const struct sys_pset_assign_args *, register_t *);
int	sys__pset_bind(struct lwp *, const struct sys__pset_bind_args *, register_t *);
int	sys__sched_setparam(struct lwp *, const struct sys__sched_setparam_args *, register_t *);
int	sys__sched_getparam(struct lwp *, const struct sys__sched_getparam_args *, register_t *);
int	sys__sched_setaffinity(struct lwp *, const struct sys__sched_setaffinity_args *,
	    register_t *);
int	sys__sched_getaffinity(struct lwp *, const struct sys__sched_getaffinity_args *,
	    register_t *);
int	sys_sched_yield(struct lwp *, const void *, register_t *);

#endif

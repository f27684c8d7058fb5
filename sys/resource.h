#ifndef _SYS_RESOURCE_H_
#define _SYS_RESOURCE_H_

// Resource limits, shared copy-on-write between a parent and its children,
// and the per-user counts.

#include "sys/types.h"
#include "sys/mutex.h"

struct lwp;
struct proc;

enum : int {
	RLIMIT_CPU = 0,
	RLIMIT_FSIZE = 1,
	RLIMIT_DATA = 2,
	RLIMIT_STACK = 3,
	RLIMIT_CORE = 4,
	RLIMIT_RSS = 5,
	RLIMIT_MEMLOCK = 6,
	RLIMIT_NPROC = 7,
	RLIMIT_NOFILE = 8,
	RLIMIT_SBSIZE = 9,
	RLIMIT_AS = 10,
	RLIM_NLIMITS = 11,
};


constexpr rlim_t RLIM_INFINITY = 0x7FFFFFFFFFFFFFFFULL;

struct rlimit {
	rlim_t rlim_cur;
	rlim_t rlim_max;
};
static_assert(sizeof(struct rlimit) == 16);

enum : int {
	PRIO_PROCESS = 0,
	PRIO_PGRP = 1,
	PRIO_USER = 2,
	PRIO_MIN = -20,
	PRIO_MAX = 20,
};

struct plimit {
	struct rlimit pl_rlimit[RLIM_NLIMITS];
	char *pl_corename;
	size_t pl_cnlen;
	volatile u_int pl_refcnt;
	bool pl_writeable;
	kmutex_t pl_lock; // the values while they change or are copied
	struct plimit *pl_sv_limit;
};

struct uidinfo {
	struct uidinfo *ui_next;
	uid_t ui_uid;
	volatile u_int ui_proccnt;
	volatile u_int ui_lockcnt;
	volatile u_long ui_sbsize;
};

extern char defcorename[];
extern struct plimit limit0;
extern int maxfiles;
extern rlim_t maxdmap, maxsmap;

void resource_init(void);
void uid_init(void);
struct uidinfo *uid_find(uid_t);
int chgproccnt(uid_t, int);
int chgsbsize(struct uidinfo *, u_long *, u_long, rlim_t);
void limit0_init(void);
struct plimit *lim_copy(struct plimit *);
void lim_addref(struct plimit *);
void lim_free(struct plimit *);
void lim_privatise(struct proc *);
void lim_setcorename(struct proc *, char *, size_t);
int dosetrlimit(struct lwp *, struct proc *, int, struct rlimit *);
int donice(struct lwp *, struct proc *, int);

#endif

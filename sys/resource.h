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

enum : int {
	RUSAGE_SELF = 0,
	RUSAGE_CHILDREN = -1,
};

// The times in a usage record, as programs see them: no padding after the
// microseconds, unlike the kernel's timeval.
struct rutimeval {
	int64_t tv_sec;
	int32_t tv_usec;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct rutimeval) == 12);

// Resource usage; the kernel keeps it in the layout programs read.
struct rusage {
	struct rutimeval ru_utime;
	struct rutimeval ru_stime;
	int32_t ru_maxrss;
	int32_t ru_ixrss;
	int32_t ru_idrss;
	int32_t ru_isrss;
	int32_t ru_minflt;
	int32_t ru_majflt;
	int32_t ru_nswap;
	int32_t ru_inblock;
	int32_t ru_oublock;
	int32_t ru_msgsnd;
	int32_t ru_msgrcv;
	int32_t ru_nsignals;
	int32_t ru_nvcsw;
	int32_t ru_nivcsw;
};
static_assert(sizeof(struct rusage) == 80);
static_assert(offsetof(struct rusage, ru_stime) == 12);
static_assert(offsetof(struct rusage, ru_maxrss) == 24);
static_assert(offsetof(struct rusage, ru_ixrss) == 28);
static_assert(offsetof(struct rusage, ru_nsignals) == 68);
static_assert(offsetof(struct rusage, ru_nvcsw) == 72);
static_assert(offsetof(struct rusage, ru_nivcsw) == 76);

// Per-process statistics. The interval timers live in p_timers and the
// profiling state in p_prof, so only the usage and start time are here.
struct pstats {
	struct rusage p_ru;  // the process's own
	struct rusage p_cru; // its collected children's
	struct timeval p_start;
};

extern struct pstats pstat0;

void calcru(struct proc *, struct timeval *, struct timeval *, struct timeval *,
            struct timeval *);
void ruadd(struct rusage *, const struct rusage *);
void rulwps(struct proc *, struct rusage *);
struct pstats *pstatscopy(struct pstats *);
void pstatsfree(struct pstats *);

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
void lim_setcorename_default(struct proc *);
// The CPU-time limit's check, with the process's run time in seconds.
void sched_pstats_cpulimit(struct proc *, long);

#endif

#ifndef _SYS_TIMEVAR_H_
#define _SYS_TIMEVAR_H_

// Per-process timers: POSIX timers and the interval timers, in one table.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "sys/time.h"

struct lwp;
struct proc;
struct clockframe;

// p_stflag
enum : int { PST_PROFIL = 0x20 };

union sigval {
	int32_t	 sival_int;
	uint32_t sival_ptr;	// a user address
};

enum : int {
	SIGEV_NONE = 0,
	SIGEV_SIGNAL = 1,
	SIGEV_THREAD = 2,
	SIGEV_SA = 3,
};

// As programs lay it out.
struct sigevent {
	int32_t	 sigev_notify;
	int32_t	 sigev_signo;
	union sigval sigev_value;
	uint32_t sigev_notify_function;
	uint32_t sigev_notify_attributes;
};
static_assert(sizeof(struct sigevent) == 20);

enum : int { SI_TIMER = -2 };

// What a timer's expiry posts: prepared at creation.
struct ptimer_info {
	int	 pi_signo;
	int	 pi_code;
	int	 pi_errno;
	pid_t	 pi_pid;
	uid_t	 pi_uid;
	union sigval pi_value;
};

struct ptimer {
	union {
		callout_t pt_ch;	// real time and monotonic
		struct {
			LIST_ENTRY(ptimer) pt_list;
			int	pt_active;
		} pt_nonreal;		// virtual and profiling
	} pt_data;
	struct sigevent	 pt_ev;
	struct itimerspec pt_time;
	struct ptimer_info pt_info;
	int	 pt_overruns;
	int	 pt_poverruns;
	int	 pt_type;
	int	 pt_entry;
	int	 pt_queued;
	struct proc *pt_proc;
	TAILQ_ENTRY(ptimer) pt_chain;
};

LIST_HEAD(ptlist, ptimer);

enum : int {
	TIMER_MAX = 32,
	TIMER_MIN = 4,		// POSIX timers take the slots after the interval timers
};

struct ptimers {
	struct ptlist pts_virtual;
	struct ptlist pts_prof;
	struct ptimer *pts_timers[TIMER_MAX];
	int	 pts_fired;
	uint32_t pts_posix;	// slots made by timer_create
};

// How a fired timer's signal reaches its process (signals install it);
// called without timer_lock, with proc_lock held.
extern void (*ptimer_post)(struct proc *, const struct ptimer_info *);

extern struct kmutex timer_lock;	// spin, IPL_SCHED: all timer state

void	time_init(void);
void	time_init2(void);
bool	time_wraps(struct timespec *, struct timespec *);
int	settime(struct proc *, struct timespec *);
// How a clock change is authorised: not at all (the kernel's own), as the
// caller, or as the caller through the clock device, whose listener allows
// what no other model denies.
enum : int { SETTIME_NOCHECK = 0, SETTIME_CHECK = 1, SETTIME_CHECK_DEVICE = 2 };
int	settime1(struct proc *, const struct timespec *, int);
int	clock_gettime1(int, struct timespec *);
int	clock_settime1(struct proc *, int, const struct timespec *, int);
int	clock_getres1(int, struct timespec *);
int	nanosleep1(struct lwp *, struct timespec *, struct timespec *);
int	settimeofday1(const struct timeval *, bool, const void *, struct lwp *, int);
int	adjtime1(const struct timeval *, struct timeval *, struct proc *);
int	timer_create1(int *, int, struct sigevent *,
	    int (*)(const void *, void *, size_t), struct lwp *);
int	timer_delete1(int, struct proc *);
int	dotimer_settime(int, struct itimerspec *, struct itimerspec *, int, struct proc *);
int	dotimer_gettime(int, struct proc *, struct itimerspec *);
int	dotimer_getoverrun(int, struct proc *, int *);
int	dogetitimer(struct proc *, int, struct itimerval *);
int	dosetitimer(struct proc *, int, struct itimerval *);
void	timer_settime(struct ptimer *);
void	timer_gettime(struct ptimer *, struct itimerspec *);
void	timer_tick(struct lwp *, bool);
// Fired activation timers become upcalls on the VP's LWP's way out.
void	timerupcall(struct lwp *);
struct ptimers *timers_alloc(struct proc *);
void	timers_free(struct proc *, int);
enum : int { TIMERS_ALL = 0, TIMERS_POSIX = 1 };

void	hardclock(struct clockframe *);
void	statclock(struct clockframe *);
void	initclocks(void);
void	startprofclock(struct proc *);
void	stopprofclock(struct proc *);
void	schedclock(struct lwp *);

extern int hz, tick, stathz, profhz, schedhz;
extern volatile int hardclock_ticks;

#endif

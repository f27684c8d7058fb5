#ifndef _SYS_TIME_H_
#define _SYS_TIME_H_

// Time values: the binary fixed-point bintime the kernel keeps, the
// timespec and timeval programs see, and the readers and conversions every
// sleeping subsystem uses.

#include "sys/types.h"

struct bintime {
	time_t	 sec;
	uint64_t frac;		// units of 2^-64 s
};

inline void
bintime_addx(struct bintime *bt, uint64_t x)
{
	uint64_t u = bt->frac;
	bt->frac += x;
	if (u > bt->frac)
		bt->sec++;
}

inline void
bintime_add(struct bintime *bt, const struct bintime *bt2)
{
	uint64_t u = bt->frac;
	bt->frac += bt2->frac;
	if (u > bt->frac)
		bt->sec++;
	bt->sec += bt2->sec;
}

inline void
bintime_sub(struct bintime *bt, const struct bintime *bt2)
{
	uint64_t u = bt->frac;
	bt->frac -= bt2->frac;
	if (u < bt->frac)
		bt->sec--;
	bt->sec -= bt2->sec;
}

inline void
bintime2timespec(const struct bintime *bt, struct timespec *ts)
{
	ts->tv_sec = bt->sec;
	ts->tv_nsec = (int32_t)(((uint64_t)1000000000 * (uint32_t)(bt->frac >> 32)) >> 32);
	ts->__tv_pad = 0;
}

inline void
timespec2bintime(const struct timespec *ts, struct bintime *bt)
{
	bt->sec = ts->tv_sec;
	bt->frac = (uint64_t)ts->tv_nsec * (uint64_t)18446744073ull;
}

inline void
bintime2timeval(const struct bintime *bt, struct timeval *tv)
{
	tv->tv_sec = bt->sec;
	tv->tv_usec = (suseconds_t)(((uint64_t)1000000 * (uint32_t)(bt->frac >> 32)) >> 32);
	tv->__tv_pad = 0;
}

inline void
timeval2bintime(const struct timeval *tv, struct bintime *bt)
{
	bt->sec = tv->tv_sec;
	bt->frac = (uint64_t)tv->tv_usec * (uint64_t)18446744073709ull;
}

// timespec arithmetic, normalised to 0 <= tv_nsec < 10^9.
inline void
timespecadd(const struct timespec *a, const struct timespec *b, struct timespec *r)
{
	r->tv_sec = a->tv_sec + b->tv_sec;
	r->tv_nsec = a->tv_nsec + b->tv_nsec;
	r->__tv_pad = 0;
	if (r->tv_nsec >= 1000000000) {
		r->tv_sec++;
		r->tv_nsec -= 1000000000;
	}
}

inline void
timespecsub(const struct timespec *a, const struct timespec *b, struct timespec *r)
{
	r->tv_sec = a->tv_sec - b->tv_sec;
	r->tv_nsec = a->tv_nsec - b->tv_nsec;
	r->__tv_pad = 0;
	if (r->tv_nsec < 0) {
		r->tv_sec--;
		r->tv_nsec += 1000000000;
	}
}

inline bool
timespecisset(const struct timespec *ts)
{
	return ts->tv_sec != 0 || ts->tv_nsec != 0;
}

inline int
timespeccmp(const struct timespec *a, const struct timespec *b)
{
	if (a->tv_sec != b->tv_sec)
		return a->tv_sec < b->tv_sec ? -1 : 1;
	if (a->tv_nsec != b->tv_nsec)
		return a->tv_nsec < b->tv_nsec ? -1 : 1;
	return 0;
}

inline void
timevaladd(const struct timeval *a, const struct timeval *b, struct timeval *r)
{
	r->tv_sec = a->tv_sec + b->tv_sec;
	r->tv_usec = a->tv_usec + b->tv_usec;
	r->__tv_pad = 0;
	if (r->tv_usec >= 1000000) {
		r->tv_sec++;
		r->tv_usec -= 1000000;
	}
}

inline void
timevalsub(const struct timeval *a, const struct timeval *b, struct timeval *r)
{
	r->tv_sec = a->tv_sec - b->tv_sec;
	r->tv_usec = a->tv_usec - b->tv_usec;
	r->__tv_pad = 0;
	if (r->tv_usec < 0) {
		r->tv_sec--;
		r->tv_usec += 1000000;
	}
}

inline bool
timevalisset(const struct timeval *tv)
{
	return tv->tv_sec != 0 || tv->tv_usec != 0;
}

inline void
TIMEVAL_TO_TIMESPEC(const struct timeval *tv, struct timespec *ts)
{
	ts->tv_sec = tv->tv_sec;
	ts->tv_nsec = tv->tv_usec * 1000;
	ts->__tv_pad = 0;
}

inline void
TIMESPEC_TO_TIMEVAL(struct timeval *tv, const struct timespec *ts)
{
	tv->tv_sec = ts->tv_sec;
	tv->tv_usec = ts->tv_nsec / 1000;
	tv->__tv_pad = 0;
}

struct itimerval {
	struct timeval it_interval;
	struct timeval it_value;
};
static_assert(sizeof(struct itimerval) == 32);

struct itimerspec {
	struct timespec it_interval;
	struct timespec it_value;
};
static_assert(sizeof(struct itimerspec) == 32);

// The obsolete time zone, always reported as zeros.
struct timezone {
	int32_t	tz_minuteswest;
	int32_t	tz_dsttime;
};
static_assert(sizeof(struct timezone) == 8);

enum : int {
	CLOCK_REALTIME = 0,
	CLOCK_VIRTUAL = 1,
	CLOCK_PROF = 2,
	CLOCK_MONOTONIC = 3,
};
enum : int {
	ITIMER_REAL = 0,
	ITIMER_VIRTUAL = 1,
	ITIMER_PROF = 2,
	ITIMER_MONOTONIC = 3,
};
enum : int { TIMER_ABSTIME = 0x1 };

extern volatile time_t time_second;	// UTC seconds at the last windup
extern volatile time_t time_uptime;	// uptime seconds at the last windup
extern struct timespec boottime;

// Precise readers (they read the counter) and cheap ones (the last windup).
void	binuptime(struct bintime *);
void	nanouptime(struct timespec *);
void	microuptime(struct timeval *);
void	bintime(struct bintime *);
void	nanotime(struct timespec *);
void	microtime(struct timeval *);
void	getbinuptime(struct bintime *);
void	getnanouptime(struct timespec *);
void	getmicrouptime(struct timeval *);
void	getbintime(struct bintime *);
void	getnanotime(struct timespec *);
void	getmicrotime(struct timeval *);

// Conversions into ticks and timeout helpers.
int	tvtohz(const struct timeval *);
int	tstohz(const struct timespec *);
int	tvhzto(const struct timeval *);
int	tshzto(const struct timespec *);
int	tshztoup(const struct timespec *);
int	itimerfix(struct timeval *);
int	itimespecfix(struct timespec *);
int	inittimeleft(struct timespec *, struct timespec *);
int	gettimeleft(struct timespec *, struct timespec *);
int	abstimeout2timo(struct timespec *, int *);
int	ratecheck(struct timeval *, const struct timeval *);
int	ppsratecheck(struct timeval *, int *, int);

#endif

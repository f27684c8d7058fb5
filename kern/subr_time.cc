// Times and timeouts in clock ticks, and the rate limiters.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/time.h"
#include "sys/timevar.h"

// A test may leave the rates zero: the defaults hold.
namespace {

// Converts intervals and deadlines to tick counts and decides whether rate-limited events may go
// ahead. The deadline forms subtract a clock reading and pass the remainder down to tvtohz, where
// rounding and clamping take place. rate_hz and rate_tick supply the clock rate, falling back to
// defaults when hz or tick is not positive.
inline int
rate_hz(void)
{
	return hz > 0 ? hz : HZ;
}

inline int
rate_tick(void)
{
	return tick > 0 ? tick : 1000000 / rate_hz();
}

} // namespace

// Rounds up and adds one tick, since the current tick is already partly over. With a 10000
// microsecond tick, 25000 microseconds round up to 3 ticks and give 4. Negative and zero times
// give 0.
int
tvtohz(const struct timeval *tv)
{
	KASSERT(tv->tv_usec >= 0 && tv->tv_usec < 1000000);
	const time_t sec = tv->tv_sec;
	const long usec = tv->tv_usec;
	const int rhz = rate_hz(), rtick = rate_tick();
	long ticks;

	if (sec > 0x7FFFFFFF)
		return 0x7FFFFFFF;
	if (sec < 0 || (sec == 0 && usec == 0))
		return 0;
	// Up to 2147 seconds the total in microseconds, at most 2147999999 before rounding, fits in 32
	// bits. Longer times convert the seconds separately, and still longer ones are clamped.
	if (sec <= 2147)
		ticks = (long)(uint32_t)(((uint32_t)sec * 1000000u + (uint32_t)usec +
		    (uint32_t)rtick - 1) / (uint32_t)rtick + 1);
	else if (sec <= 0x7FFFFFFF / rhz)
		ticks = sec * rhz + (usec + rtick - 1) / rtick + 1;
	else
		ticks = 0x7FFFFFFF;
	// Rounding in the middle range can carry the sum just past the int limit.
	if (ticks > 0x7FFFFFFF || ticks < 0)
		ticks = 0x7FFFFFFF;
	return (int)ticks;
}

int
tstohz(const struct timespec *ts)
{
	// Nanoseconds are cut down to whole microseconds, so 999 ns alone gives 0 ticks.
	struct timeval tv = {ts->tv_sec, ts->tv_nsec / 1000, 0};
	return tvtohz(&tv);
}

int
tvhzto(const struct timeval *tvp)
{
	struct timeval now, tv = *tvp;
	getmicrotime(&now);
	timevalsub(&tv, &now, &tv);
	// A deadline already passed leaves a negative difference, which becomes 0 ticks.
	return tvtohz(&tv);
}

int
tshzto(const struct timespec *tsp)
{
	struct timespec now, ts = *tsp;
	getnanotime(&now);
	timespecsub(&ts, &now, &ts);
	return tstohz(&ts);
}

int
tshztoup(const struct timespec *tsp)
{
	// Measured against uptime, so setting the wall clock does not move the deadline.
	struct timespec now, ts = *tsp;
	getnanouptime(&now);
	timespecsub(&ts, &now, &ts);
	return tstohz(&ts);
}

int
itimerfix(struct timeval *tv)
{
	if (tv->tv_sec < 0 || tv->tv_usec < 0 || tv->tv_usec >= 1000000)
		return EINVAL;
	// A nonzero time shorter than a tick is raised to one tick, while zero stays zero: with a
	// 10000 microsecond tick, 300 becomes 10000.
	const int rtick = rate_tick();
	if (tv->tv_sec == 0 && tv->tv_usec != 0 && tv->tv_usec < rtick)
		tv->tv_usec = rtick;
	return 0;
}

int
itimespecfix(struct timespec *ts)
{
	if (ts->tv_sec < 0 || ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000)
		return EINVAL;
	const int rtick = rate_tick();
	if (ts->tv_sec == 0 && ts->tv_nsec != 0 && ts->tv_nsec < rtick * 1000)
		ts->tv_nsec = rtick * 1000;
	return 0;
}

int
inittimeleft(struct timespec *ts, struct timespec *sleepts)
{
	if (itimespecfix(ts) != 0)
		return -1;
	getnanouptime(sleepts);
	return 0;
}

int
gettimeleft(struct timespec *ts, struct timespec *sleepts)
{
	// Moving sleepts up to now keeps elapsed time from being charged twice. With 5 seconds to go,
	// waking after 2 leaves 3, and waking 1 second later leaves 2.
	struct timespec now, sleptts;
	getnanouptime(&now);
	timespecsub(&now, sleepts, &sleptts);
	timespecsub(ts, &sleptts, ts);
	*sleepts = now;
	return tstohz(ts);
}

int
abstimeout2timo(struct timespec *ts, int *timo)
{
	struct timespec now, d;
	// A malformed time is refused before any arithmetic; a negative one
	// lies before any clock reading and cannot reach past its range.
	if (ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000)
		return EINVAL;
	if (ts->tv_sec < 0)
		return ETIMEDOUT;
	getnanotime(&now);
	timespecsub(ts, &now, &d);
	if (d.tv_sec < 0 || !timespecisset(&d))
		return ETIMEDOUT;
	// Raising a short remainder to a full tick keeps the conversion below from giving 0.
	int error = itimespecfix(&d);
	if (error != 0)
		return error;
	*timo = tstohz(&d);
	KASSERT(*timo != 0);
	return 0;
}

int
ratecheck(struct timeval *lasttime, const struct timeval *mininterval)
{
	struct timeval tv, delta;
	getmicrouptime(&tv);
	timevalsub(&tv, lasttime, &delta);
	// A zero lasttime lets the first event through. The stamp moves only on success, so refused
	// calls do not prolong the interval.
	if (timevalisset(lasttime) == false ||
	    delta.tv_sec > mininterval->tv_sec ||
	    (delta.tv_sec == mininterval->tv_sec && delta.tv_usec >= mininterval->tv_usec)) {
		*lasttime = tv;
		return 1;
	}
	return 0;
}

int
ppsratecheck(struct timeval *lasttime, int *curpps, int maxpps)
{
	struct timeval tv, delta;
	getmicrouptime(&tv);
	timevalsub(&tv, lasttime, &delta);
	if (!timevalisset(lasttime) || delta.tv_sec >= 1) {
		// A zero stamp means "never recorded": at uptime 0 record a
		// microsecond, or every call would begin a new second.
		if (!timevalisset(&tv))
			tv.tv_usec = 1;
		*lasttime = tv;
		*curpps = 0;
	}
	// A negative maxpps means no limit, and 0 refuses every event. With 2, counts 0 and 1 pass and
	// the third event in the period is refused.
	const int rv = maxpps < 0 || *curpps < maxpps ? 1 : 0;
	if (*curpps + 1 > *curpps)
		*curpps = *curpps + 1;
	return rv;
}

// Calendar conversion and the time-of-day clock: the chip registered by
// its driver, and the sanity checks that decide at boot whether the chip
// or the root file system's time is to be believed.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "dev/clock_subr.h"
#include "machine/intr.h"

// Converts between seconds since 1970 and calendar fields, and carries the time between the system
// clock and one registered chip. A driver registers its chip with todr_attach; inittodr then
// chooses between the chip's time and the file system's and sets the system clock. Later resettodr
// writes the system time back to the chip, which it declines to do until inittodr has set timeset.
// rtc_offset is added on reading the chip and subtracted on writing, so the two directions must
// change together.
todr_chip_handle_t todr_handle;
int rtc_offset;
bool timeset;

namespace {

constexpr int days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr int64_t SECS_PER_DAY = 86400;

inline int
days_in_year(int64_t y)
{
	return leapyear(y) ? 366 : 365;
}

} // namespace

bool
leapyear(int64_t year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Gives -1 for years before 1970 and does not check the other fields. For 2000-03-01 00:00:00, 30
// years give 10957 days, the leap day 1, and January and February 59: 11017 days, or 951868800
// seconds.
int64_t
clock_ymdhms_to_secs(const struct clock_ymdhms *dt)
{
	const int64_t year = dt->dt_year;
	if (year < 1970)
		return -1;
	int64_t days = 0;
	for (int64_t y = 1970; y < year; y++)
		days += days_in_year(y);
	if (leapyear(year) && dt->dt_mon > 2)
		days++;
	for (int m = 1; m < dt->dt_mon && m <= 12; m++)
		days += days_in_month[m - 1];
	days += dt->dt_day - 1;
	return ((days * 24 + dt->dt_hour) * 60 + dt->dt_min) * 60 + dt->dt_sec;
}

void
clock_secs_to_ymdhms(int64_t secs, struct clock_ymdhms *dt)
{
	// Before 1970 the record reads as 1970-01-01 00:00:00.
	if (secs < 0)
		secs = 0;
	int64_t days = secs / SECS_PER_DAY;
	const int64_t rsec = secs % SECS_PER_DAY;
	// Day 0, 1970-01-01, was a Thursday, which is 4 counting from Sunday.
	dt->dt_wday = (uint8_t)((days + 4) % 7);

	// Every 400 years hold the same number of days, so far times cost
	// no more than near ones.
	constexpr int64_t DAYS_PER_400_YEARS = 400 * 365 + 97;
	int64_t year = 1970 + days / DAYS_PER_400_YEARS * 400;
	days %= DAYS_PER_400_YEARS;
	while (days >= days_in_year(year)) {
		days -= days_in_year(year);
		year++;
	}
	dt->dt_year = (uint16_t)year;
	int mon = 0;
	// Ends within December because days is already less than the year's length. In a leap year day
	// 59 leaves 28 after January, less than 29, so it is February 29.
	for (;;) {
		int len = days_in_month[mon];
		if (mon == 1 && leapyear(year))
			len++;
		if (days < len)
			break;
		days -= len;
		mon++;
	}
	dt->dt_mon = (uint8_t)(mon + 1);
	dt->dt_day = (uint8_t)(days + 1);
	dt->dt_hour = (uint8_t)(rsec / 3600);
	dt->dt_min = (uint8_t)((rsec % 3600) / 60);
	dt->dt_sec = (uint8_t)(rsec % 60);
}

void
todr_attach(todr_chip_handle_t todr)
{
	// The first chip registered stays; later ones are turned away with a message.
	if (todr_handle != nullptr) {
		printf("todr_attach: TOD already configured\n");
		return;
	}
	todr_handle = todr;
}

// Uses the chip's timeval routine if it has one, otherwise the calendar routine. With rtc_offset
// 300, a chip reading 07:00 yields 12:00.
int
todr_gettime(todr_chip_handle_t tch, struct timeval *tvp)
{
	if (tch->todr_gettime != nullptr) {
		int rv = tch->todr_gettime(tch, tvp);
		if (rv == 0)
			tvp->tv_sec += rtc_offset * 60;
		return rv;
	}
	if (tch->todr_gettime_ymdhms == nullptr)
		return ENXIO;
	struct clock_ymdhms dt = {};
	int rv = tch->todr_gettime_ymdhms(tch, &dt);
	if (rv != 0)
		return rv;
	// Chip registers can hold anything, so the fields are checked before conversion. Second 60 is
	// let through for a leap second.
	if (dt.dt_mon < 1 || dt.dt_mon > 12 || dt.dt_day < 1 || dt.dt_day > 31 ||
	    dt.dt_hour > 23 || dt.dt_min > 59 || dt.dt_sec > 60)
		return EINVAL;
	tvp->tv_sec = clock_ymdhms_to_secs(&dt) + rtc_offset * 60;
	tvp->tv_usec = 0;
	tvp->__tv_pad = 0;
	return tvp->tv_sec < 0 ? EINVAL : 0;
}

int
todr_settime(todr_chip_handle_t tch, struct timeval *tvp)
{
	if (tch->todr_settime != nullptr) {
		// The offset is applied to a copy so the caller's time is unchanged.
		struct timeval copy = *tvp;
		copy.tv_sec -= rtc_offset * 60;
		return tch->todr_settime(tch, &copy);
	}
	if (tch->todr_settime_ymdhms == nullptr)
		return ENXIO;
	int64_t sec = tvp->tv_sec - rtc_offset * 60;
	// Calendar fields hold no fraction, so the time is rounded: 10.6 seconds is written as 11.
	if (tvp->tv_usec >= 500000)
		sec++;
	struct clock_ymdhms dt;
	clock_secs_to_ymdhms(sec, &dt);
	return tch->todr_settime_ymdhms(tch, &dt);
}

void
inittodr(time_t base)
{
	bool badbase = false, goodtime = false, badrtc = false;
	// Kept because base may be replaced below; 0 means the caller had no time to offer, which
	// silences the last warning.
	const time_t given = base;

	// 157680000 seconds, the end of 1974.
	if (base < 5 * 365 * 86400) {
		if (base != 0)
			printf("WARNING: preposterous time in file system\n");
		base = 1262347200;	// 2010-01-01 12:00:00
		badbase = true;
	}
	if (todr_handle != nullptr)
		todr_handle->base_time = base;

	struct timeval tv = {0, 0, 0};
	// A chip reading before late December 1994 (788400000 seconds) is treated like a failed read.
	if (todr_handle == nullptr || todr_gettime(todr_handle, &tv) != 0 ||
	    tv.tv_sec < 25 * 365 * 86400) {
		if (todr_handle != nullptr)
			printf("WARNING: preposterous TOD clock time\n");
		else
			printf("WARNING: no TOD clock present\n");
		badrtc = true;
	} else {
		const int64_t deltat = tv.tv_sec - base;
		const int64_t mag = deltat < 0 ? -deltat : deltat;
		// Against a believable base, a chip two days or more behind is rejected, while one ahead
		// is accepted, as a machine may have been off that long. With a bad base there is nothing
		// to compare with and the chip is taken.
		if (!badbase && mag >= 2 * 86400) {
			if (deltat < 0) {
				printf("WARNING: clock lost %lld days\n", (long long)(mag / 86400));
				badrtc = true;
			} else {
				aprint_verbose("WARNING: clock gained %lld days\n",
				    (long long)(mag / 86400));
				goodtime = true;
			}
		} else {
			goodtime = true;
		}
	}
	if (badrtc) {
		if (badbase)
			printf("WARNING: using default initial time\n");
		else
			printf("WARNING: using filesystem time\n");
		tv.tv_sec = base;
		tv.tv_usec = 0;
	}

	timeset = true;
	struct timespec ts;
	TIMEVAL_TO_TIMESPEC(&tv, &ts);
	const int s = splclock();
	tc_setclock(&ts);
	splx(s);

	if (given != 0 && !goodtime)
		printf("WARNING: CHECK AND RESET THE DATE!\n");
}

void
resettodr(void)
{
	if (!timeset)
		return;
	struct timeval tv;
	getmicrotime(&tv);
	if (tv.tv_sec == 0)
		return;
	if (todr_handle != nullptr && todr_settime(todr_handle, &tv) != 0)
		printf("Cannot set TOD clock time\n");
}

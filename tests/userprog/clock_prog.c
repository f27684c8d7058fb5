// The time-of-day clock from a program, as the first program of a root
// image: the time the kernel took from the clock at boot, then a time set
// (which the kernel writes to the clock), two seconds slept, and the time
// read back, as seconds and broken down in UTC; it halts the board at the
// end.
#include "lib.h"

SYSCALL3(u_open, 5)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)
SYSCALL3(u_gettimeofday, 418)
SYSCALL3(u_settimeofday, 419)
SYSCALL3(u_nanosleep, 430)

struct tv {
	int64_t sec;
	int32_t usec;
	int32_t pad;
};
struct ts {
	int64_t sec;
	int32_t nsec;
	int32_t pad;
};

static void
two(int v)
{
	if (v < 10)
		out_str("0");
	out_dec(v);
}

// Seconds since 1970 (before 2106: 32-bit arithmetic, which needs no
// 64-bit division) to the civil date.
static void
civil(uint32_t secs)
{
	const int z = (int)(secs / 86400) + 719468;
	const int rem = (int)(secs % 86400);
	const int era = z / 146097;
	const int doe = z - era * 146097;
	const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	int y = yoe + era * 400;
	const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	const int mp = (5 * doy + 2) / 153;
	const int d = doy - (153 * mp + 2) / 5 + 1;
	const int m = mp < 10 ? mp + 3 : mp - 9;
	if (m <= 2)
		y++;
	out_dec(y);
	out_str("-");
	two(m);
	out_str("-");
	two(d);
	out_str("T");
	two(rem / 3600);
	out_str(":");
	two(rem / 60 % 60);
	out_str(":");
	two(rem % 60);
}

static void
line(const char *what, const struct tv *t, int broken)
{
	out_str(what);
	out_str(" ");
	out_dec((int)t->sec);
	if (broken) {
		out_str(" ");
		civil((uint32_t)t->sec);
	}
	out_nl();
	out_flush();
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open((uint32_t)"/dev/console", 2, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	struct tv t = {0, 0, 0};
	u_gettimeofday((uint32_t)&t, 0, 0);
	line("boot:", &t, 0);
	// 2031-07-04 12:34:56 UTC.
	struct tv set = {1940934896, 0, 0};
	const int r = u_settimeofday((uint32_t)&set, 0, 0);
	out_str("settimeofday: ");
	out_dec(r);
	out_nl();
	struct ts nap = {2, 0, 0};
	u_nanosleep((uint32_t)&nap, 0, 0);
	u_gettimeofday((uint32_t)&t, 0, 0);
	line("read:", &t, 1);
	u_reboot(8, 0, 0);
	return 0;
}

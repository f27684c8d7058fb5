/*
 * Boots the clock subsystem for the tests and captures what it puts out. Console characters go
 * through a replacement console into a buffer, and expired timers go through ptimer_post into
 * time_posts. The console is swapped before anything else starts, so boot messages are caught too,
 * and the tick hook is set last, once hardclock has its timecounters.
 */
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "sys/timex.h"
#include "dev/cons.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/time/time_env.h"

struct time_posted time_posts[64];
int time_nposts;

namespace {

char cons_buf[4096];
int cons_len;

int
nogetc(dev_t)
{
	return -1;
}

void
capture_putc(dev_t, int c)
{
	if (c == '\r')
		return;
	if (cons_len < (int)sizeof(cons_buf) - 1)
		cons_buf[cons_len++] = (char)c;
	cons_buf[cons_len] = '\0';
}

void
nullcnpollc(dev_t, int)
{
}

struct consdev capture_cons = {
	nullptr, nullptr, nogetc, capture_putc, nullcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

void
tick_hardclock(void)
{
	hardclock(nullptr);
}

void
record_post(struct proc *p, const struct ptimer_info *info)
{
	if (time_nposts < 64)
		time_posts[time_nposts] = {p, info->pi_signo, info->pi_value.sival_int,
		    hardclock_ticks};
	// Counts on past 64 although the record is then dropped, so time_nposts can exceed the array.
	time_nposts++;
}

} // namespace

const char *
time_console(void)
{
	return cons_buf;
}

void
time_console_reset(void)
{
	cons_len = 0;
	cons_buf[0] = '\0';
	cn_tab = &capture_cons;
}

void
time_boot_core(void)
{
	time_console_reset();
	proc_boot(true);
	inittimecounter();
	time_init();
	time_init2();
	ntp_init();
	ptimer_post = record_post;
	time_nposts = 0;
	thread_tick_hook = tick_hardclock;
}

void
time_boot(void)
{
	time_boot_core();
	initclocks();
}

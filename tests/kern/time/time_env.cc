#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "sys/timex.h"
#include "dev/cons.h"
#include "tests/kern/proc/proc_env.h"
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

u_int
test_get_timecount(struct timecounter *)
{
	return (u_int)(hw_clock_ns() / 100);
}

void
record_post(struct proc *p, const struct ptimer_info *info)
{
	if (time_nposts < 64)
		time_posts[time_nposts] = {p, info->pi_signo, info->pi_value.sival_int,
		    hardclock_ticks};
	time_nposts++;
}

} // namespace

struct timecounter time_test_counter = {
	.tc_get_timecount = test_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = ~0u,
	.tc_frequency = 10000000,
	.tc_name = "testctr",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

// The board's part of initclocks.
void
cpu_initclocks(void)
{
	tc_init(&time_test_counter);
}

void
setstatclockrate(int)
{
}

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
time_boot(void)
{
	time_console_reset();
	proc_boot(true);
	inittimecounter();
	time_init();
	time_init2();
	ntp_init();
	initclocks();
	ptimer_post = record_post;
	time_nposts = 0;
}

// The clock device lets an ordinary user set the clock through the
// authorisation check, where the security level still refuses.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/timex.h"
#include "secmodel/secmodel.h"
#include "sys/conf.h"
#include "dev/clockctl.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/time/time_env.h"

KTEST(time_clockctl, ordinary_user_sets_the_clock_unless_the_security_level_refuses)
{
	time_boot();
	struct proc *p = proc_spawn(&proc0, 1000, 100);
	proc_become(p);
	const vaddr_t u = UBASE;

	struct timespec ts = {1500000000, 0, 0};
	memcpy(ukva(u), &ts, sizeof(ts));
	KT_EXPECT_EQ(clock_settime1(p, CLOCK_REALTIME, &ts, SETTIME_CHECK), EPERM);

	// Without the device's listener the device context alone allows nothing.
	struct clockctl_clock_settime cs = {CLOCK_REALTIME, (uint32_t)u};
	KT_EXPECT_EQ(clockctlioctl(0, CLOCKCTL_CLOCK_SETTIME, &cs, 0, curlwp), EPERM);
	clockctlattach(1);
	KT_EXPECT_EQ(clockctlioctl(0, CLOCKCTL_CLOCK_SETTIME, &cs, 0, curlwp), 0);
	struct timespec now;
	nanotime(&now);
	KT_EXPECT_EQ(now.tv_sec, 1500000000);

	securelevel = 2;
	ts.tv_sec = 1400000000;
	memcpy(ukva(u), &ts, sizeof(ts));
	KT_EXPECT_EQ(clockctlioctl(0, CLOCKCTL_CLOCK_SETTIME, &cs, 0, curlwp), EPERM);
	struct timeval tv = {1300000000, 0, 0};
	memcpy(ukva(u + 64), &tv, sizeof(tv));
	struct clockctl_settimeofday st = {(uint32_t)(u + 64), 0};
	KT_EXPECT_EQ(clockctlioctl(0, CLOCKCTL_SETTIMEOFDAY, &st, 0, curlwp), EPERM);
	tv.tv_sec = 1600000000;
	memcpy(ukva(u + 64), &tv, sizeof(tv));
	KT_EXPECT_EQ(clockctlioctl(0, CLOCKCTL_SETTIMEOFDAY, &st, 0, curlwp), 0);
	nanotime(&now);
	KT_EXPECT_EQ(now.tv_sec, 1600000000);
	securelevel = 0;

	// adjtime and the NTP call copy their records both ways.
	struct timeval d = {0, 250000, 0};
	memcpy(ukva(u), &d, sizeof(d));
	struct clockctl_adjtime aj = {(uint32_t)u, (uint32_t)(u + 64)};
	KT_EXPECT_EQ(clockctlioctl(0, CLOCKCTL_ADJTIME, &aj, 0, curlwp), 0);
	KT_EXPECT_EQ(clockctlioctl(0, CLOCKCTL_ADJTIME, &aj, 0, curlwp), 0);
	memcpy(&d, ukva(u + 64), sizeof(d));
	KT_EXPECT_EQ(d.tv_usec, 250000);

	struct timex tx = {};
	tx.modes = MOD_FREQUENCY;
	tx.freq = 100 << 16;
	memcpy(ukva(u), &tx, sizeof(tx));
	struct clockctl_ntp_adjtime na = {(uint32_t)u, -1};
	KT_EXPECT_EQ(clockctlioctl(0, CLOCKCTL_NTP_ADJTIME, &na, 0, curlwp), 0);
	memcpy(&tx, ukva(u), sizeof(tx));
	KT_EXPECT_EQ(tx.freq, 100 << 16);
	KT_EXPECT_EQ(na.retval, TIME_ERROR);
	KT_EXPECT_EQ(clockctlioctl(0, 0x12345678, &na, 0, curlwp), ENOTTY);

	// The switch: open and close succeed, reading and writing do not, the
	// device is always ready.
	KT_EXPECT_EQ(clockctl_cdevsw.d_open(0, 1, 0, curlwp), 0);
	KT_EXPECT_EQ(clockctl_cdevsw.d_read(0, nullptr, 0), ENODEV);
	KT_EXPECT_EQ(clockctl_cdevsw.d_write(0, nullptr, 0), ENODEV);
	KT_EXPECT_EQ(clockctl_cdevsw.d_poll(0, 0x5, curlwp), 0x5);
	KT_EXPECT_EQ(clockctl_cdevsw.d_ioctl(0, 0x12345678, &na, 0, curlwp), ENOTTY);
	KT_EXPECT_EQ(clockctl_cdevsw.d_close(0, 1, 0, curlwp), 0);
}

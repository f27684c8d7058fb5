// The watchdog service over test-only watchdogs that log what the driver
// is asked: one armed at a time, the mode bits, the refused period that
// keeps the old mode, the tickler, close, the kernel tickle's interval and
// the list.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/sysmon/sysmon_dev.h"
#include "dev/sysmon/sysmon_wdog.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"

namespace {

struct testdog {
	struct sysmon_wdog smw;
	uint32_t last_mode;
	int nsetmode;
	int tickles[8];
	int ntickle;
};

int
testdog_setmode(struct sysmon_wdog *smw)
{
	auto *td = (struct testdog *)smw->smw_cookie;
	td->nsetmode++;
	td->last_mode = smw->smw_mode;
	if ((smw->smw_mode & WDOG_MODE_MASK) == SMW_MODE_DISARMED)
		return 0;
	if (smw->smw_period == WDOG_PERIOD_DEFAULT)
		smw->smw_period = 7;
	// The hardware cannot count no time at all.
	return smw->smw_period == 0 ? EINVAL : 0;
}

int
testdog_tickle(struct sysmon_wdog *smw)
{
	auto *td = (struct testdog *)smw->smw_cookie;
	if (td->ntickle < 8)
		td->tickles[td->ntickle] = hardclock_ticks;
	td->ntickle++;
	return 0;
}

struct testdog dogs[3];
const char *const names[3] = {"tdog0", "tdog1", "tdog2"};

dev_t
WDOG()
{
	return makedev(101, SYSMON_MINOR_WDOG);
}

int
setmode(const char *name, uint32_t mode, uint32_t period, int flag = FREAD | FWRITE)
{
	struct wdog_mode wm = {};
	strlcpy(wm.wm_name, name, sizeof(wm.wm_name));
	wm.wm_mode = mode;
	wm.wm_period = period;
	return sysmonioctl(WDOG(), WDOG_IOC_SETMODE, &wm, flag, curlwp);
}

// Three registered watchdogs, each disarmed, once per test program.
void
boot()
{
	static bool done;
	proc_boot(false);
	if (done)
		return;
	done = true;
	sysmon_wdog_init();
	for (int i = 0; i < 3; i++) {
		dogs[i].smw.smw_name = names[i];
		dogs[i].smw.smw_cookie = &dogs[i];
		dogs[i].smw.smw_setmode = testdog_setmode;
		dogs[i].smw.smw_tickle = testdog_tickle;
		dogs[i].smw.smw_period = WDOG_PERIOD_DEFAULT;
		KT_ASSERT_EQ(sysmon_wdog_register(&dogs[i].smw), 0);
	}
}

} // namespace

KTEST(sysmon_wdog, one_armed_at_a_time_and_refusals_keep_the_old_mode)
{
	boot();
	struct sysmon_wdog twin = dogs[0].smw;
	KT_EXPECT_EQ(sysmon_wdog_register(&twin), EEXIST);

	static const struct {
		const char *name;
		uint32_t mode, period;
		int flag, error;
	} cases[] = {
		{"tdog0", 0x20, 5, FREAD | FWRITE, EINVAL},	// bits outside 0x13
		{"tdog0", 0x04, 5, FREAD | FWRITE, EINVAL},
		{"tdog0", 0x12, 5, FREAD, EPERM},		// no write access
		{"nodog", 0x12, 5, FREAD | FWRITE, ESRCH},
		{"tdog0", 0x12, 0, FREAD | FWRITE, EINVAL},	// the driver refuses
		{"tdog0", 0x00, 5, FREAD | FWRITE, EINVAL},	// not the armed one
		{"tdog0", 0x12, 5, FREAD | FWRITE, 0},
		{"tdog0", 0x12, 6, FREAD | FWRITE, EBUSY},	// re-arming the armed one
		{"tdog1", 0x01, 5, FREAD | FWRITE, EBUSY},	// a second one
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(setmode(c.name, c.mode, c.period, c.flag), c.error);
	// The mode reached the driver with its extra bit; the refused period
	// left 5.
	KT_EXPECT_EQ(dogs[0].last_mode, 0x12u);
	struct wdog_mode wm = {};
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_GETARMED, &wm, FREAD, curlwp), 0);
	KT_EXPECT_STREQ(wm.wm_name, "tdog0");
	KT_EXPECT_EQ(wm.wm_mode, 0x12u);
	KT_EXPECT_EQ(wm.wm_period, 5u);
	memset(&wm, 0, sizeof(wm));
	strlcpy(wm.wm_name, "tdog1", sizeof(wm.wm_name));
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_GETMODE, &wm, FREAD, curlwp), 0);
	KT_EXPECT_EQ(wm.wm_mode, 0u);

	// A user tickle names its caller; disarmed, nothing is armed to ask.
	int32_t tickler = 0;
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_GETTICKLER, &tickler, FREAD, curlwp), 0);
	KT_EXPECT_EQ(tickler, -1);
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_TICKLE, nullptr, FREAD, curlwp), EPERM);
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_TICKLE, nullptr, FREAD | FWRITE, curlwp), 0);
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_GETTICKLER, &tickler, FREAD, curlwp), 0);
	KT_EXPECT_EQ(tickler, curlwp->l_proc->p_pid);
	KT_EXPECT_EQ(sysmonioctl(WDOG(), 0x20007799, nullptr, FREAD, curlwp), ENOTTY);

	// Close disarms user mode.
	KT_EXPECT_EQ(sysmonclose(WDOG(), FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(dogs[0].last_mode & WDOG_MODE_MASK, (uint32_t)SMW_MODE_DISARMED);
	KT_EXPECT_EQ(dogs[0].smw.smw_refcnt, 0u);
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_GETTICKLER, &tickler, FREAD, curlwp), ESRCH);
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_GETARMED, &wm, FREAD, curlwp), ESRCH);
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_TICKLE, nullptr, FREAD | FWRITE, curlwp), ESRCH);
}

KTEST(sysmon_wdog, kernel_mode_tickles_every_half_period_and_survives_close)
{
	boot();
	KT_ASSERT_EQ(hz, 100);
	const int start = hardclock_ticks;
	KT_ASSERT_EQ(setmode("tdog1", SMW_MODE_KTICKLE, 10), 0);
	thread_sleep(1600);
	KT_ASSERT_EQ(dogs[1].ntickle, 3);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(dogs[1].tickles[i] - start, 500 * (i + 1));
	// Close leaves a kernel-tickled watchdog armed; only a disarm stops it.
	KT_EXPECT_EQ(sysmonclose(WDOG(), FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(dogs[1].last_mode, (uint32_t)SMW_MODE_KTICKLE);
	KT_EXPECT_EQ(setmode("tdog1", SMW_MODE_DISARMED, 10), 0);
	thread_sleep(600);
	KT_EXPECT_EQ(dogs[1].ntickle, 3);
}

KTEST(sysmon_wdog, list_copies_no_more_names_than_asked)
{
	boot();
	struct wdog_conf wc = {0, 0};
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_LIST, &wc, FREAD, curlwp), 0);
	KT_EXPECT_EQ(wc.wc_count, 3);
	// Names go to user memory, 16-byte slots.
	char (*slots)[16] = (char (*)[16])ukva(UBASE);
	memset(slots, 'x', 4 * 16);
	wc.wc_names = UBASE;
	wc.wc_count = 1;
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_LIST, &wc, FREAD, curlwp), 0);
	KT_EXPECT_EQ(wc.wc_count, 1);
	// The newest registration comes first.
	KT_EXPECT_STREQ(slots[0], "tdog2");
	KT_EXPECT_EQ(slots[1][0], 'x');
	wc.wc_count = 4;
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_LIST, &wc, FREAD, curlwp), 0);
	KT_EXPECT_EQ(wc.wc_count, 3);
	KT_EXPECT_STREQ(slots[2], "tdog0");
	// An unregistered watchdog is gone from the list and from lookups.
	KT_EXPECT_EQ(sysmon_wdog_unregister(&dogs[2].smw), 0);
	KT_EXPECT(sysmon_wdog_find("tdog2") == nullptr);
	wc.wc_names = 0;
	KT_EXPECT_EQ(sysmonioctl(WDOG(), WDOG_IOC_LIST, &wc, FREAD, curlwp), 0);
	KT_EXPECT_EQ(wc.wc_count, 2);
	KT_EXPECT_EQ(sysmon_wdog_register(&dogs[2].smw), 0);
}

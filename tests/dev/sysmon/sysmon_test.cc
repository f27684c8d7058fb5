// /dev/sysmon's dispatch by minor, and the
// task queue's order: tasks wait for the thread, a higher priority passes
// earlier ones, equal priorities keep theirs, stopping the thread runs
// what is queued first, and a stopped queue may be started again.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/poll.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "dev/sysmon/sysmon_dev.h"
#include "dev/sysmon/sysmon_taskq.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/runner/ktest.h"

namespace {

char order[8];
int nrun;

void
record(void *arg)
{
	if (nrun < (int)sizeof(order) - 1)
		order[nrun++] = *(const char *)arg;
}

dev_t
SYSMON(int minor)
{
	return makedev(101, minor);
}

} // namespace

KTEST(sysmon_taskq, a_higher_priority_passes_earlier_tasks_which_keep_their_order)
{
	proc_boot(false);
	sysmon_task_queue_preinit();
	static const char a = 'a', b = 'b', c = 'c', d = 'd';
	KT_EXPECT_EQ(sysmon_task_queue_sched(0, nullptr, nullptr), EINVAL);
	// Before the thread exists the tasks wait.
	KT_EXPECT_EQ(sysmon_task_queue_sched(0, record, (void *)&a), 0);
	KT_EXPECT_EQ(sysmon_task_queue_sched(0, record, (void *)&b), 0);
	KT_EXPECT_EQ(sysmon_task_queue_sched(1, record, (void *)&c), 0);
	// Unsigned: the largest priority is the highest.
	KT_EXPECT_EQ(sysmon_task_queue_sched(0xffffffffu, record, (void *)&d), 0);
	KT_EXPECT_EQ(nrun, 0);
	sysmon_task_queue_init();
	sysmon_task_queue_init();
	// The thread leaves only once the queue is empty.
	sysmon_task_queue_fini();
	KT_EXPECT_STREQ(order, "dcab");
	// Stopped, the queue keeps tasks for a thread started again.
	KT_EXPECT_EQ(sysmon_task_queue_sched(5, record, (void *)&a), 0);
	KT_EXPECT_EQ(nrun, 4);
	sysmon_task_queue_init();
	sysmon_task_queue_fini();
	KT_EXPECT_STREQ(order, "dcaba");
}

KTEST(sysmon_dev, minors_without_services)
{
	proc_boot(false);
	// Sensors and watchdogs open and close; there is nothing to read and
	// nothing to wait for.
	for (int m = 0; m < 2; m++) {
		KT_EXPECT_EQ(sysmonopen(SYSMON(m), FREAD, 0, curlwp), 0);
		KT_EXPECT_EQ(sysmonpoll(SYSMON(m), POLLIN | POLLRDNORM, curlwp), POLLIN | POLLRDNORM);
		KT_EXPECT_EQ(sysmonpoll(SYSMON(m), POLLOUT, curlwp), POLLOUT);
		KT_EXPECT_EQ(sysmonread(SYSMON(m), nullptr, 0), ENODEV);
		KT_EXPECT_EQ(sysmonkqfilter(SYSMON(m), nullptr), 1);
		KT_EXPECT_EQ(sysmonclose(SYSMON(m), FREAD, 0, curlwp), 0);
	}
	// The sensor minor knows its own requests only.
	int word = 0;
	KT_EXPECT_EQ(sysmonioctl(SYSMON(0), 0x40045099, &word, FREAD, curlwp), ENOTTY);
	// Minor 3 is nothing.
	KT_EXPECT_EQ(sysmonopen(SYSMON(3), FREAD, 0, curlwp), ENODEV);
	KT_EXPECT_EQ(sysmonclose(SYSMON(3), FREAD, 0, curlwp), ENODEV);
	KT_EXPECT_EQ(sysmonioctl(SYSMON(3), 0, &word, FREAD, curlwp), ENODEV);
	KT_EXPECT_EQ(sysmonread(SYSMON(3), nullptr, 0), ENODEV);
	KT_EXPECT_EQ(sysmonpoll(SYSMON(3), POLLIN, curlwp), POLLIN);
	KT_EXPECT_EQ(sysmonkqfilter(SYSMON(3), nullptr), 1);
	KT_EXPECT_EQ(sysmon_cdevsw.d_write(SYSMON(0), nullptr, 0), ENODEV);
}

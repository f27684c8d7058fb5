// Hook lists: the order each list runs in and what runs once.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hook.h"
#include "tests/runner/ktest.h"
#include "tests/kern/autoconf/autoconf_env.h"

namespace {

// Hooks append to this buffer, so its text is the call order. It keeps growing until a test puts a
// NUL in ran[0].
char ran[128];

void
mark(void *arg)
{
	// Appends at the current end; the size passed is what is left, so a long run is cut short
	// instead of overrunning.
	size_t n = strlen(ran);
	snprintf(ran + n, sizeof(ran) - n, "%s", (const char *)arg);
}

void
power(int why, void *arg)
{
	size_t n = strlen(ran);
	// The reason goes before the label: reason 1 for "A" appends "1A".
	snprintf(ran + n, sizeof(ran) - n, "%d%s", why, (const char *)arg);
}

void
root_hook(struct device *dev)
{
	// The tests pass strings cast to device pointers, so the "device" is printed as text.
	mark(dev);
}

} // namespace

KTEST(hooks, shutdown_hooks_run_newest_first_and_once)
{
	autoconf_boot();
	shutdownhook_establish(mark, (void *)"A");
	void *b = shutdownhook_establish(mark, (void *)"B");
	shutdownhook_establish(mark, (void *)"C");
	void *d = shutdownhook_establish(mark, (void *)"D");
	shutdownhook_disestablish(d);
	doshutdownhooks();
	KT_EXPECT_STREQ(ran, "CBA");
	// The first run used the hooks up; had they stayed, this would give "CBACBA".
	doshutdownhooks();
	KT_EXPECT_STREQ(ran, "CBA");
	(void)b;
}

KTEST(hooks, only_the_newest_mount_root_hook_of_the_device_runs)
{
	autoconf_boot();
	// dev1 and dev1b hold equal text at different addresses. A lookup by content would find the
	// remaining dev1 hook, so the empty result for dev1b shows matching by pointer.
	static char dev1[] = "1", dev2[] = "2", dev1b[] = "1";
	mountroothook_establish(root_hook, (struct device *)dev1);
	mountroothook_establish(root_hook, (struct device *)dev2);
	// Same device, newer: its own argument records which one ran.
	void *h = mountroothook_establish(root_hook, (struct device *)dev1);
	domountroothook((struct device *)dev1);
	// Both dev1 hooks print "1", so "11" would mean that both ran.
	KT_EXPECT_STREQ(ran, "1");
	mountroothook_disestablish(h);
	ran[0] = '\0';
	domountroothook((struct device *)dev1b);
	KT_EXPECT_STREQ(ran, "");
	mountroothook_destroy();
	domountroothook((struct device *)dev2);
	KT_EXPECT_STREQ(ran, "");
}

KTEST(hooks, power_hooks_suspend_newest_first_and_resume_oldest_first)
{
	autoconf_boot();
	powerhook_establish("a", power, (void *)"A");
	void *b = powerhook_establish("abcdefghijklmnopqrst", power, (void *)"B");
	dopowerhooks(PWR_SUSPEND);
	KT_EXPECT_STREQ(ran, "1B1A");
	ran[0] = '\0';
	dopowerhooks(PWR_RESUME);
	KT_EXPECT_STREQ(ran, "0A0B");
	ran[0] = '\0';
	dopowerhooks(PWR_SOFTRESUME);
	KT_EXPECT_STREQ(ran, "3A3B");
	// The name keeps its first 15 characters.
	struct {
		void *next, *prev;
		void (*fn)(int, void *);
		void *arg;
		char name[16];
	} *rec = (decltype(rec))b;
	KT_EXPECT_STREQ(rec->name, "abcdefghijklmno");
	powerhook_disestablish(b);
	ran[0] = '\0';
	dopowerhooks(PWR_STANDBY);
	KT_EXPECT_STREQ(ran, "2A");
}

KTEST(hooks, process_and_critical_poll_hooks_run_newest_first)
{
	autoconf_boot();
	critpollhook_establish(mark, (void *)"x");
	void *y = critpollhook_establish(mark, (void *)"y");
	docritpollhooks();
	KT_EXPECT_STREQ(ran, "yx");
	critpollhook_disestablish(y);
	exechook_establish([](struct proc *, void *a) { mark(a); }, (void *)"e1");
	exechook_establish([](struct proc *, void *a) { mark(a); }, (void *)"e2");
	exithook_establish([](struct proc *, void *a) { mark(a); }, (void *)"x1");
	forkhook_establish([](struct proc *c, struct proc *p) { mark((void *)"f"); });
	ran[0] = '\0';
	doexechooks(nullptr);
	doexithooks(nullptr);
	doforkhooks(nullptr, nullptr);
	// Poll hooks stay registered after a run, so "x" is appended again, after "e2", "e1", "x1" and
	// "f".
	docritpollhooks();
	KT_EXPECT_STREQ(ran, "e2e1x1fx");
}

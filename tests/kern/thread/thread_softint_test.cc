// Soft interrupts.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

static char si_log[64];
static int si_runs[4];

static void
si_handler(void *arg)
{
	int level = (int)(intptr_t)arg;
	static const char *const names[] = {"bio", "clk", "ser", "net"};

	si_runs[level]++;
	strlcat(si_log, names[level], sizeof(si_log));
	strlcat(si_log, " ", sizeof(si_log));
}

KTEST(thread_softint, levels_run_serial_net_bio_clock_and_a_double_schedule_runs_once)
{
	thread_boot();
	void *cookie[4];
	for (u_int level = 0; level < 4; level++) {
		cookie[level] = softint_establish(level | SOFTINT_NOLOCK, si_handler,
		    (void *)(intptr_t)level);
		KT_ASSERT(cookie[level] != nullptr);
	}
	// Scheduled lowest first; nothing runs until this LWP gives up the CPU.
	static const u_int order[] = {SOFTINT_CLOCK, SOFTINT_BIO, SOFTINT_NET, SOFTINT_SERIAL};
	for (u_int level : order)
		softint_schedule(cookie[level]);
	softint_schedule(cookie[SOFTINT_CLOCK]);
	thread_sleep(1);
	KT_EXPECT_STREQ(si_log, "ser net bio clk ");
	KT_EXPECT_EQ(si_runs[SOFTINT_CLOCK], 1);

	softint_schedule(cookie[SOFTINT_BIO]);
	thread_sleep(1);
	KT_EXPECT_EQ(si_runs[SOFTINT_BIO], 2);
	for (void *c : cookie)
		softint_disestablish(c);
}

static void
si_nop(void *)
{
}

KTEST(thread_softint, establishing_past_the_table_fails)
{
	thread_boot();
	// The callout and cross-call handlers hold two records already.
	int n = 2;
	void *c, *last = nullptr;
	while ((c = softint_establish(SOFTINT_NET, si_nop, nullptr)) != nullptr) {
		last = c;
		n++;
	}
	KT_EXPECT_EQ(n, 385);
	// The table's last record, freed, is the one established next, and
	// its handler runs.
	softint_disestablish(last);
	void *again = softint_establish(SOFTINT_SERIAL, si_handler, (void *)(intptr_t)SOFTINT_SERIAL);
	KT_EXPECT(again == last);
	si_runs[SOFTINT_SERIAL] = 0;
	softint_schedule(again);
	thread_sleep(1);
	KT_EXPECT_EQ(si_runs[SOFTINT_SERIAL], 1);
	KT_EXPECT(softint_establish(SOFTINT_NET, si_nop, nullptr) == nullptr);
}

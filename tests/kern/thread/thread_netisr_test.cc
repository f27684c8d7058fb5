// Network input handlers join the soft interrupts through their records:
// each is established under its number, and schednetisr runs it.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "net/if_loop.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

namespace {

int ip_runs, arp_runs;

void
fx_ipintr(void *)
{
	ip_runs++;
}

void
fx_arpintr(void *)
{
	arp_runs++;
}

NETISR_HANDLER(NETISR_IP, fx_ipintr);
NETISR_HANDLER(NETISR_ARP, fx_arpintr);

} // namespace

KTEST(thread_netisr, each_record_runs_under_its_number)
{
	thread_boot();
	schednetisr(NETISR_ARP);
	thread_sleep(1);
	KT_EXPECT_EQ(arp_runs, 1);
	KT_EXPECT_EQ(ip_runs, 0);
	schednetisr(NETISR_IP);
	schednetisr(NETISR_ARP);
	thread_sleep(1);
	KT_EXPECT_EQ(ip_runs, 1);
	KT_EXPECT_EQ(arp_runs, 2);
}

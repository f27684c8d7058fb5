// Mbufs counted out, read through kern.mbuf.stats.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/sysctl.h"
#include "sys/mbuf.h"
#include "tests/netsmb/netsmb_env.h"

// Sums the 256 per-type counters that sysctl returns, so tests can compare totals before and after
// and notice mbufs never freed.
unsigned int
netsmb_mbufs_out(void)
{
	struct mbstat ms;
	size_t len = sizeof(ms);
	int name[3] = {CTL_KERN, 39, 6};
	old_sysctl(name, 3, &ms, &len, nullptr, 0, nullptr);
	unsigned int n = 0;
	for (int i = 0; i < 256; i++)
		n += ms.m_mtypes[i];
	return n;
}

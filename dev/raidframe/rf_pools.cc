// The pools of the records every access makes and frees: requests, access
// descriptors, DAGs and stripe locks come and go by the thousand, so each
// keeps a primed stock instead of asking the allocator each time.

#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_diskqueue.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/pool.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"

RF_Pools rf_pools;

namespace {

bool rf_pools_made;

} // namespace

void
rf_pool_init(struct pool *p, size_t size, const char *name, int min, int max)
{
	pool_init(p, size, 0, 0, 0, name, nullptr, IPL_VM);
	pool_sethiwat(p, max);
	pool_prime(p, min);
	pool_setlowat(p, min);
}

void
rf_ConfigurePools(void)
{
	// Made once, at attach (tests: before their first array), and kept:
	// records of a shut-down array are all back in them by then.
	if (rf_pools_made)
		return;
	rf_pools_made = true;
	rf_pool_init(&rf_pools.dqd, sizeof(DiskQueueData), "rf_dqd_pl", 64, 256);
	rf_pool_init(&rf_pools.rad, sizeof(RaidAccDesc), "rf_rad_pl", 32, 128);
	rf_pool_init(&rf_pools.dagh, sizeof(DAGHeader), "rf_dagh_pl", 32, 128);
	rf_pool_init(&rf_pools.dagnode, sizeof(DAGNode), "rf_dagnode_pl", 128, 512);
	rf_pool_init(&rf_pools.daglist, sizeof(DAGList), "rf_daglist_pl", 32, 128);
	rf_pool_init(&rf_pools.stripelock, rf_stripelock_size(), "rf_stripelock_pl", 32, 128);
}

void *
rf_pool_zget(struct pool *p, size_t size)
{
	void *v = pool_get(p, PR_WAITOK);
	memset(v, 0, size);
	return v;
}

// Kernel side of the bridge lookup benchmark: a bridge whose table holds
// the given addresses, and lookups of a list of them.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "net/if.h"
#include "net/if_bridgevar.h"
#include "tests/net/net_env.h"

namespace {
struct bridge_softc *sc;
struct ifnet member;
} // namespace

// Enters n addresses (6 bytes each); returns how many the table took.
long
bridge_bench_fill(const uint8_t *addrs, long n)
{
	net_boot();
	bridgeattach(0);
	if (if_clone_create("bridge0") != 0)
		return -1;
	sc = (struct bridge_softc *)ifunit("bridge0")->if_softc;
	if_initname(&member, "bm", 0);
	long added = 0;
	for (long i = 0; i < n; i++)
		if (bridge_rtupdate(sc, addrs + 6 * i, &member, 0, 0) == 0)
			added++;
	return added;
}

// Looks up n addresses; returns how many were found.
long
bridge_bench_lookup(const uint8_t *addrs, long n)
{
	long found = 0;
	for (long i = 0; i < n; i++)
		if (bridge_rtnode_lookup(sc, addrs + 6 * i) != nullptr)
			found++;
	return found;
}

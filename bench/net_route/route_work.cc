// Kernel side of the route-lookup benchmark: a routing table of random
// prefixes and lookups of random addresses through rtalloc1.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/malloc.h"
#include "net/if.h"
#include "net/route.h"
#include "net/radix.h"
#include "tests/net/net_env.h"

namespace {
uint32_t state = 0x9e3779b9;
uint32_t
rnd(void)
{
	state ^= state << 13;
	state ^= state >> 17;
	state ^= state << 5;
	return state;
}
} // namespace

// Adds n random prefixes (lengths 8 to 32) and reports each accepted one.
long
route_bench_fill(long n, void (*report)(uint32_t, int))
{
	net_boot();
	struct ifnet *ifp = if_alloc(IFT_ETHER);
	if_initname(ifp, "bn", 0);
	if_attach(ifp);
	struct ifaddr *ifa = test_ifa(ifp, 0x0a000001, 8);
	struct test_sin gw = sin_make(0x0a000002);
	long added = 0;
	for (long i = 0; i < n; i++) {
		const int plen = 8 + (int)(rnd() % 25);
		const uint32_t mask = 0xffffffffu << (32 - plen);
		const uint32_t a = rnd() & mask;
		struct test_sin dst = sin_make(a), m = sin_mask(plen);
		struct rt_addrinfo info = {};
		info.rti_info[RTAX_DST] = SA(&dst);
		info.rti_info[RTAX_GATEWAY] = SA(&gw);
		info.rti_info[RTAX_NETMASK] = plen == 32 ? nullptr : SA(&m);
		info.rti_flags = plen == 32 ? RTF_HOST : 0;
		info.rti_ifa = ifa;
		if (rtrequest1(RTM_ADD, &info, nullptr) == 0) {
			added++;
			report(a, plen);
		}
	}
	return added;
}

// Looks up each address; returns how many found a route.
long
route_bench_lookup(const uint32_t *addrs, long n, unsigned long *climbs)
{
	long found = 0;
	const unsigned long c0 = rn_match_climbs;
	for (long i = 0; i < n; i++) {
		struct test_sin q = sin_make(addrs[i]);
		struct rtentry *rt = rtalloc1(SA(&q), 0);
		if (rt != nullptr) {
			found++;
			rt->rt_refcnt--;
		}
	}
	*climbs = rn_match_climbs - c0;
	return found;
}

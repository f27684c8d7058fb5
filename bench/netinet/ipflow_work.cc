// Kernel side of the flow-cache benchmark: 64-byte UDP packets received on
// the test gateway's Ethernet interface and forwarded out of the other,
// by the flow cache or (maxflows 0) by IP input.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/socketvar.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_flow.h"
#include "tests/netinet/ipflow_env.h"

// Forwards n packets with at most maxflows flows; how many left fout.
long
ipflow_bench_run(long n, int maxflows)
{
	ipflow_env_boot();
	ipflow_env_discard = true;
	(void)ipflow_env_route(RTM_ADD, IPFLOW_FAR);
	ip_maxflows = maxflows;
	mutex_enter(softnet_lock);
	ipflow_prune();
	mutex_exit(softnet_lock);
	struct ifnet *fin = &ipflow_env_ec.ec_if;
	ipflow_pkt k;
	k.payload = 64 - 28;
	const long before = ipflow_env_sent;
	for (long i = 0; i < n; i++) {
		(*fin->if_input)(fin, ipflow_env_frame(k));
		if (ipintrq.ifq_len > 0)
			ipintr(nullptr);
	}
	return ipflow_env_sent - before;
}

// An interface that goes away (deactivated, then detached) while sockets
// still hold group memberships on it, under the debugging allocator that
// poisons freed memory and checks it at the next allocation.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/scope6_var.h"
#include "netinet6/nd6.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"

// Boots a small network stack once, then runs three cases in which an Ethernet interface is
// detached while sockets still belong to IPv6 groups on it. Each case attaches a fake interface,
// gives it an address, joins two groups from one or two sockets, removes the interface and only
// then closes the sockets. Fresh allocations at the end make the debugging allocator inspect the
// freed membership records. The stubs at the top supply predictable random bytes and ignore random
// sinks, and the rec_ callbacks act as a driver with no hardware.
uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	// The counter is static, so successive calls continue the sequence: the first byte is 0x50,
	// the next 0x6d. As 29 is odd, all 256 values appear before one repeats.
	static uint8_t b = 0x33;
	for (uint32_t i = 0; i < len; i++)
		((uint8_t *)p)[i] = b += 29;
	return len;
}
void
rndsink_attach(struct rndsink *)
{
}
void
rndsink_detach(struct rndsink *)
{
}

void	soinit(void);
void	soinit1(void);

namespace {

void
rec_start(struct ifnet *ifp)
{
	struct mbuf *m;
	// Dequeued packets are freed at once, so nothing sent stays on the queue holding an mbuf.
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr)
		m_freem(m);
}
int
rec_init(struct ifnet *ifp)
{
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}
int
rec_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	// ENETRESET means the multicast filter needs reloading. There is no filter here, so it counts
	// as success and joins do not fail.
	const int error = ether_ioctl(ifp, cmd, data);
	return error == ENETRESET ? 0 : error;
}

void
boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	tmpfs_env_boot(0);
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	mbinit();
	soinit();
	soinit1();
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	(void)&inet6domain;
	domaininit(true);
	ifinit();
	time_second = 1000;
	time_uptime = 1000;
	loopattach(1);
	if_attachdomain();
	lo0ifp->if_flags |= IFF_UP | IFF_RUNNING;
	// With a count of zero, duplicate address detection is skipped, so new addresses need no probe
	// timers to become usable.
	ip6_dad_count = 0;
}

struct ifnet *
attach(struct ethercom *ec, const char *name, const uint8_t *mac)
{
	struct ifnet *ifp = &ec->ec_if;
	memset(ec, 0, sizeof(*ec));
	if_initname(ifp, name, 0);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = rec_start;
	ifp->if_init = rec_init;
	ifp->if_ioctl = rec_ioctl;
	if_attach(ifp);
	ether_ifattach(ifp, mac);
	ifp->if_mtu = 1500;
	if_attachdomain();
	mutex_enter(softnet_lock);
	ifp->if_flags |= IFF_RUNNING;
	if_up(ifp);
	mutex_exit(softnet_lock);
	return ifp;
}

// Group ff<scope>::<last>.
int
join(struct socket *so, uint8_t scope, uint8_t last, u_int ifindex)
{
	struct ipv6_mreq mr;
	memset(&mr, 0, sizeof(mr));
	mr.ipv6mr_multiaddr.s6_addr[0] = 0xff;
	// Scope 0x02 with last 0x42 gives ff02::42.
	mr.ipv6mr_multiaddr.s6_addr[1] = scope;
	mr.ipv6mr_multiaddr.s6_addr[15] = last;
	mr.ipv6mr_interface = ifindex;
	struct sockopt sopt;
	sockopt_init(&sopt, IPPROTO_IPV6, IPV6_JOIN_GROUP, sizeof(mr));
	sockopt_set(&sopt, &mr, sizeof(mr));
	const int error = sosetopt(so, &sopt);
	sockopt_destroy(&sopt);
	return error;
}

} // namespace

KTEST(in6_detach, a_departing_interface_with_socket_memberships_frees_each_group_once)
{
	boot();
	const struct {
		const char *name;
		bool deactivate;	// unplugged first: output is the null routine
		bool second_socket;	// a raw socket shares the groups
	} cases[] = {
	    {"deactivated, one socket", true, false},
	    {"deactivated, two sockets", true, true},
	    {"detached while working", false, true},
	};
	int unit = 0;
	for (const auto &c : cases) {
		(void)c.name;
		// Each case takes its own static slot, so the array must have at least as many entries as
		// the case table. The MAC is built before unit++, so case 0 gets tsd0 and a MAC ending in
		// 00.
		static struct ethercom ecs[3];
		struct ethercom &ec = ecs[unit];
		const uint8_t mac[6] = {0x02, 0, 0, 0, 0x0d, (uint8_t)unit};
		char name[8] = "tsd0";
		name[3] = (char)('0' + unit++);
		struct ifnet *ifp = attach(&ec, name, mac);
		KT_ASSERT(in6ifa_ifpforlinklocal(ifp, 0) != nullptr);
		struct in6_addr g = {};
		g.s6_addr[0] = 0x20;
		g.s6_addr[1] = 0x01;
		g.s6_addr[2] = 0x0d;
		g.s6_addr[3] = 0xb8;
		g.s6_addr[15] = 0x0d;
		KT_ASSERT_EQ(in6_addr_add(ifp, &g, 64, 0), 0);
		struct socket *u = nullptr, *r = nullptr;
		KT_ASSERT_EQ(socreate(AF_INET6, &u, SOCK_DGRAM, 0, curlwp, nullptr), 0);
		KT_EXPECT_EQ(join(u, 0x02, 0x42, ifp->if_index), 0);
		KT_EXPECT_EQ(join(u, 0x0e, 0x55, ifp->if_index), 0);
		if (c.second_socket) {
			KT_ASSERT_EQ(socreate(AF_INET6, &r, SOCK_RAW, IPPROTO_ICMPV6, curlwp, nullptr), 0);
			KT_EXPECT_EQ(join(r, 0x02, 0x42, ifp->if_index), 0);
			KT_EXPECT_EQ(join(r, 0x0e, 0x55, ifp->if_index), 0);
		}
		if (c.deactivate)
			if_deactivate(ifp);
		ether_ifdetach(ifp);
		if_detach(ifp);
		// The sockets let go of what is left of their memberships.
		(void)soclose(u);
		if (r != nullptr)
			(void)soclose(r);
		// Freed records come back from the allocator: a write into one
		// after its free is caught here.
		void *again[64];
		// All 64 blocks are held together, so each call must return a different one; the size and
		// type match the membership records to make their reuse likely.
		for (void *&p : again)
			p = malloc(sizeof(struct in6_multi), M_IFADDR, M_WAITOK);
		for (void *p : again)
			free(p, M_IFADDR);
		// No address on the global list may still point at the departed interface.
		for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr; ia = ia->ia_next)
			KT_EXPECT(ia->ia_ifa.ifa_ifp != ifp);
	}
}

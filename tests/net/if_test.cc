// The interface registry, cloners, detach, the watchdog, the common
// requests, promiscuous counting, send queues, address lookups, link
// addresses, filter hooks, loopback and media selection.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/sysctl.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_loop.h"
#include "net/if_media.h"
#include "net/pfil.h"
#include "net/route.h"
#include "lib/libkern/libkern.h"
#include "dev/cons.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/net/net_env.h"

// Exercises the kernel's network interface layer by calling it directly and checking both the
// returned errno and the state left behind. Tests build interfaces with new_if or lookup_if, push
// requests through ifioctl, link_usrreq, looutput or the lookup functions, then read the ifnet,
// queues and lists. Small callbacks stand in for driver, protocol, console and filter routines,
// and record what they see in file-scope counters and buffers. Tests that compare those counters
// with absolute numbers rely on them still holding their initial values. net_boot comes first
// wherever registered interfaces, routes or queues are involved.
extern int hz;

namespace {

// Builds an Ethernet-type interface and registers it. Name, MTU and flags are set before
// if_attach, so they are in place once the interface can be looked up. It is not marked IFF_UP,
// gets no driver routines, and has no link address until a test calls if_alloc_sadl or
// if_set_sadl.
struct ifnet *
new_if(const char *name, int unit)
{
	struct ifnet *ifp = if_alloc(IFT_ETHER);
	if_initname(ifp, name, unit);
	ifp->if_mtu = 1500;
	ifp->if_flags = IFF_BROADCAST | IFF_MULTICAST;
	if_attach(ifp);
	return ifp;
}

// Makes a single packet-header mbuf whose two lengths both claim len bytes. The data itself is
// never written, so a test may rely on the lengths, flags and rcvif but not on the contents.
// M_WAIT lets the allocation sleep for memory, which is why the result is used without a check.
// len must fit in one mbuf; the callers stay at 60 or below.
struct mbuf *
pkt(struct ifnet *rcvif, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = rcvif;
	return m;
}

// Number of watchdog calls, and the clock tick at which the latest one came.
int watchdog_calls, watchdog_tick;
void
count_watchdog(struct ifnet *)
{
	watchdog_calls++;
	watchdog_tick = hardclock_ticks;
}

// Number of drain calls and the interface passed to the latest one, so a test can tell which
// interface was asked.
int drains;
struct ifnet *drained_if;
void
count_drain(struct ifnet *ifp)
{
	drains++;
	drained_if = ifp;
}

} // namespace

// Indexes start at 1 and keep rising, so the table entry for ifs[i] is i + 1. The second half
// checks how ifunit tells an index written as digits from an interface name.
KTEST(ifnet, indexes_table_growth_reuse_and_lookup)
{
	net_boot();
	struct ifnet *ifs[10];
	for (int i = 0; i < 9; i++)
		ifs[i] = new_if("tst", i);
	KT_EXPECT_EQ(ifs[0]->if_index, 1);
	KT_EXPECT_EQ(ifs[1]->if_index, 2);
	// The ninth interface doubled both tables and kept entries 1-8.
	KT_EXPECT_EQ(ifs[8]->if_index, 9);
	// The limit is one past the largest index the tables can hold, which is why index 16 is out of
	// range in the lookups below.
	KT_EXPECT_EQ((long)if_indexlim, 16);
	for (int i = 0; i < 9; i++)
		KT_EXPECT(ifindex2ifnet[i + 1] == ifs[i]);
	// A freed slot below the candidate is not reused.
	if_detach(ifs[0]);
	// Slot 1 was emptied by the detach just before, yet the new interface gets 10, the next index
	// after 9.
	ifs[9] = new_if("tst", 9);
	KT_EXPECT_EQ(ifs[9]->if_index, 10);
	KT_EXPECT(ifindex2ifnet[1] == nullptr);

	// The loopback is attached only now, so that the test interfaces could take indexes 1 to 10.
	loopattach(1);
	KT_EXPECT(ifunit("3") == ifs[2]);
	KT_EXPECT(ifunit("lo0") == lo0ifp);
	KT_EXPECT(ifunit("") == nullptr);
	// Sixteen characters leave no room for a terminator in an interface name of IFNAMSIZ bytes, so
	// no interface can match.
	KT_EXPECT(ifunit("abcdefghijklmnop") == nullptr);
	// Index 1 belonged to the detached ifs[0], so its table slot is empty.
	KT_EXPECT(ifunit("1") == nullptr);
	// An all-digit name is an index, 0 and the digits' every value included.
	KT_EXPECT(ifunit("10") == ifs[9]);
	// The digits are read as decimal whatever the leading zeros: 010 is ten, giving ifs[9]. Read
	// as octal it would be 8 and give ifs[7].
	KT_EXPECT(ifunit("010") == ifs[9]);
	KT_EXPECT(ifunit("9") == ifs[8]);
	KT_EXPECT(ifunit("2") == ifs[1]);
	KT_EXPECT(ifunit("0") == nullptr);
	KT_EXPECT(ifunit("16") == nullptr);
	// One non-digit makes the whole string a name instead of an index, and no interface is called
	// 3x.
	KT_EXPECT(ifunit("3x") == nullptr);
	// Deactivated interfaces are invisible to lookups, not to if_byindex.
	if_deactivate(ifs[3]);
	KT_EXPECT(ifunit("tst3") == nullptr);
	KT_EXPECT(if_byindex(4) == ifs[3]);
}

// Walks a cloned loopback through creation, duplication and destruction, then covers name parsing,
// the cloner listing and the ioctl forms of create and destroy. lo0 cannot be destroyed (EPERM),
// while an interface already gone gives ENXIO.
KTEST(ifnet, cloner_create_destroy_and_names)
{
	net_boot();
	loopattach(1);
	KT_EXPECT_EQ(if_clone_create("lo1"), 0);
	KT_EXPECT(ifunit("lo1") != nullptr);
	KT_EXPECT_EQ(if_clone_create("lo1"), EEXIST);
	KT_EXPECT_EQ(if_clone_destroy("lo0"), EPERM);
	KT_EXPECT_EQ(if_clone_destroy("lo1"), 0);
	KT_EXPECT(ifunit("lo1") == nullptr);
	KT_EXPECT_EQ(if_clone_destroy("lo1"), ENXIO);
	// In turn: no unit number, a leading digit, a letter after the unit, a name with no cloner
	// attached, and a unit of 2^31, one more than an int can hold.
	static const struct {
		const char *name;
		int err;
	} bad[] = {{"lo", EINVAL}, {"0lo", EINVAL}, {"lo1x", EINVAL}, {"vlan0", EINVAL},
	    {"lo2147483648", EINVAL}};
	for (const auto &b : bad)
		KT_EXPECT_EQ(if_clone_create(b.name), b.err);
	// Creation parses the unit as a number, so 007 becomes unit 7 and the interface carries the
	// name lo7, without the zeros.
	KT_EXPECT_EQ(if_clone_create("lo007"), 0);
	KT_EXPECT(ifunit("lo7") != nullptr);

	// With a zero count and no buffer the request reports only how many cloners there are.
	struct if_clonereq req = {0, 0, 0};
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCIFGCLONERS, &req, nullptr), 0);
	KT_EXPECT_EQ(req.ifcr_total, 1);
	// names is the test's own view of the memory that the request addresses as UBASE, so what the
	// kernel copies out can be read here.
	char *names = (char *)ukva(UBASE);
	// The 0x7f fill makes any byte the kernel writes stand out.
	memset(names, 0x7f, 32);
	// Room is offered for two names but only one cloner exists, so a single 16-byte entry is
	// written and names[16] must keep its fill.
	req.ifcr_count = 2;
	req.ifcr_buffer = (uint32_t)UBASE;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCIFGCLONERS, &req, nullptr), 0);
	KT_EXPECT_STREQ(names, "lo");
	KT_EXPECT_EQ(names[16], 0x7f);
	req.ifcr_count = -1;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCIFGCLONERS, &req, nullptr), EINVAL);
	// No room: the total only, nothing written.
	memset(names, 0x7f, 32);
	req.ifcr_count = 0;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCIFGCLONERS, &req, nullptr), 0);
	KT_EXPECT_EQ(req.ifcr_total, 1);
	KT_EXPECT_EQ(names[0], 0x7f);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strlcpy(ifr.ifr_name, "lo3", sizeof(ifr.ifr_name));
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCIFCREATE, &ifr, nullptr), 0);
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCIFDESTROY, &ifr, nullptr), 0);
	// lo3 has just been destroyed, yet the expected answer is EPERM and not ENXIO: this command is
	// refused whether or not the name exists.
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCINITIFADDR, &ifr, nullptr), EPERM);
}

// Detaching an interface must take away all that refers to it: its addresses, the route through it
// and its packets waiting on protocol input queues. A second interface shows that other packets on
// the same queue survive.
KTEST(ifnet, detach_removes_addresses_routes_and_queued_input)
{
	net_boot();
	struct ifnet *a = new_if("tst", 0), *b = new_if("tst", 1);
	if_alloc_sadl(a);
	struct ifaddr *ifa = test_ifa(a, 0x0a000001, 8);
	// Without this extra reference the address could be freed by the detach, and the refcount
	// check at the end would read freed memory.
	ifa->ifa_refcnt++;	// the test's own reference
	KT_ASSERT_EQ(rtinit(ifa, RTM_ADD, 0), 0);
	struct test_sin dst = sin_make(0x0a010203);
	struct rtentry *rt = rtalloc1(SA(&dst), 0);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT(rt->rt_ifp == a);
	// Gives back the reference that rtalloc1 took, so that the lookup does not keep the route
	// alive across the detach.
	rtfree(rt);

	// Lists the IPv4 input queue with the test domain so that the detach can find it. The slot is
	// cleared again at the end.
	test_inetdomain.dom_ifqueues[0] = &ipintrq;
	// The drop counter is compared relative to this value, so earlier drops do not matter.
	const int drops = ipintrq.ifq_drops;
	// The order a, b, a places packets to be removed at both ends of the queue. Removing them has
	// to repair the head and the tail: b's packet must end up as both, with two drops counted.
	IF_ENQUEUE(&ipintrq, pkt(a, 20));
	IF_ENQUEUE(&ipintrq, pkt(b, 20));
	IF_ENQUEUE(&ipintrq, pkt(a, 20));
	if_detach(a);
	KT_EXPECT_EQ(ipintrq.ifq_len, 1);
	KT_EXPECT((struct ifnet *)ipintrq.ifq_head->m_pkthdr.rcvif == b);
	KT_EXPECT(ipintrq.ifq_tail == ipintrq.ifq_head);
	KT_EXPECT_EQ(ipintrq.ifq_drops, drops + 2);
	KT_EXPECT(rtalloc1(SA(&dst), 0) == nullptr);
	KT_EXPECT(TAILQ_EMPTY(&a->if_addrlist));
	// Only the test's own reference is left, so the interface list and the route have both let go
	// of the address.
	KT_EXPECT_EQ(ifa->ifa_refcnt, 1);
	IF_PURGE(&ipintrq);
	test_inetdomain.dom_ifqueues[0] = nullptr;
}

namespace {
// Protocol named by the socket in the first four purge calls. purge_calls goes on counting past
// four, so extra calls show up in the count without writing beyond the array.
const struct protosw *purge_saw[4];
int purge_calls;
// Protocol request routine that answers only USRREQ_PURGEIF. The interface arrives in an mbuf
// pointer argument and is cast back, a convention this request shares with USRREQ_CONTROL in the
// link address tests. It removes the interface's AF_INET addresses and leaves other families
// alone.
int
purge_usrreq(struct socket *so, int req, struct mbuf *, struct mbuf *, struct mbuf *ifp_m,
    struct lwp *)
{
	if (req != USRREQ_PURGEIF)
		return EOPNOTSUPP;
	if (purge_calls < 4)
		purge_saw[purge_calls] = so->so_proto;
	purge_calls++;
	struct ifnet *ifp = (struct ifnet *)ifp_m;
	struct ifaddr *ifa, *next;
	for (ifa = TAILQ_FIRST(&ifp->if_addrlist); ifa != nullptr; ifa = next) {
		// The successor is fetched first because ifa_remove unlinks ifa and may release it, after
		// which its list link cannot be followed.
		next = TAILQ_NEXT(ifa, ifa_list);
		if (ifa->ifa_addr->sa_family == AF_INET)
			ifa_remove(ifp, ifa);
	}
	return 0;
}
} // namespace

// The protocols purge through a placeholder socket that names them, both
// for the interface's addresses and for their own per-interface state.
KTEST(ifnet, detach_purges_through_a_socket_naming_the_protocol)
{
	net_boot();
	// The cast drops const so that the shared protocol entry can be patched in place. Both changes
	// are undone at the end of the test.
	struct protosw *pr = (struct protosw *)test_inetdomain.dom_protosw;
	pr->pr_usrreq = purge_usrreq;
	pr->pr_flags |= PR_PURGEIF;
	struct ifnet *ifp = new_if("tst", 0);
	test_ifa(ifp, 0x0a000001, 8);
	if_detach(ifp);
	// One call clears the interface's address and the other comes from PR_PURGEIF. Both must carry
	// a socket whose so_proto is this entry.
	KT_EXPECT_EQ(purge_calls, 2);
	KT_EXPECT(purge_saw[0] == pr);
	KT_EXPECT(purge_saw[1] == pr);
	KT_EXPECT(TAILQ_EMPTY(&ifp->if_addrlist));
	pr->pr_usrreq = nullptr;
	pr->pr_flags &= ~PR_PURGEIF;
}

// Arms the interface timer for five beats and checks that the watchdog fires once, in the right
// second, and does not rearm itself.
KTEST(ifnet, watchdog_runs_once_five_seconds_later)
{
	net_boot();
	struct ifnet *ifp = new_if("tst", 0);
	ifp->if_watchdog = count_watchdog;
	// Align to the watchdog's one-second beat first.
	thread_sleep(hz);
	// Set straight after a sleep, so the count starts close to a beat and the fifth beat falls
	// within the fifth second.
	ifp->if_timer = 5;
	const int armed = hardclock_ticks;
	// Sleeping twice the timeout leaves time for a second call, so a watchdog that repeated would
	// be caught by the count of 1.
	thread_sleep(10 * hz);
	KT_EXPECT_EQ(watchdog_calls, 1);
	// The call must come in the window after 4 * hz and up to 5 * hz ticks. With hz at 100, for
	// example, that is armed + 401 to armed + 500.
	KT_EXPECT_GT(watchdog_tick, armed + 4 * hz);
	KT_EXPECT_LE(watchdog_tick, armed + 5 * hz);
	KT_EXPECT_EQ(ifp->if_timer, 0);
}

// The first interface is given no drain routine, so the reclaim has to pass over it and still
// reach the second one. m_reclaim is called directly, with no need to use up the mbufs.
KTEST(ifnet, mbuf_shortage_drains_each_interface)
{
	net_boot();
	(void)new_if("tst", 0);
	struct ifnet *ifp = new_if("tst", 1);
	ifp->if_drain = count_drain;
	m_reclaim(nullptr, 0);
	KT_EXPECT_EQ(drains, 1);
	KT_EXPECT(drained_if == ifp);
}

namespace {
// While nonzero, flags_driver fails requests that set the flags.
int fail_flags;
// Driver ioctl routine that can refuse a flag change with EIO on demand and hands everything else
// to the common code. It lets a test see what ifpromisc does when the driver says no.
int
flags_driver(struct ifnet *ifp, u_long cmd, void *data)
{
	if (cmd == SIOCSIFFLAGS && fail_flags)
		return EIO;
	return ifioctl_common(ifp, cmd, data);
}
} // namespace

// Runs the common set requests through ifioctl. A return of ENETRESET here means the value was
// stored and did change; setting the same value again returns 0. The last part covers the nesting
// of promiscuous requests and the rollback after a driver failure.
KTEST(ifioctl, flags_mtu_capabilities_and_promiscuous_count)
{
	net_boot();
	struct ifnet *ifp = new_if("tst", 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strlcpy(ifr.ifr_name, "tst0", sizeof(ifr.ifr_name));

	const short before = ifp->if_flags;
	// Asks for all sixteen flag bits, to show which ones a caller is allowed to change.
	ifr.ifr_flags = (short)0xffff;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCSIFFLAGS, &ifr, nullptr), 0);
	// The two masks are exact complements: bits in 0x8f52 keep their old value, and bits in 0x70ad
	// follow the request. With only broadcast and multicast set before, 0x8002, the result is
	// 0x8002 | 0x70ad = 0xf0af. Masking also removes the sign extension of the short.
	KT_EXPECT_EQ(ifp->if_flags & 0xffff, (before & 0x8f52) | 0x70ad);
	KT_EXPECT(ifp->if_flags & IFF_UP);

	// Equal to the MTU that new_if set, so nothing changes and the answer is a plain 0.
	ifr.ifr_mtu = 1500;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCSIFMTU, &ifr, nullptr), 0);
	ifr.ifr_mtu = 1400;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCSIFMTU, &ifr, nullptr), ENETRESET);
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCGIFMTU, &ifr, nullptr), 0);
	KT_EXPECT_EQ(ifr.ifr_mtu, 1400);
	// An unknown command on an existing interface gives EOPNOTSUPP, whereas an unknown interface
	// name gives ENXIO even for a valid command.
	KT_EXPECT_EQ(ifioctl(nullptr, 0xc0106999, &ifr, nullptr), EOPNOTSUPP);
	strlcpy(ifr.ifr_name, "none0", sizeof(ifr.ifr_name));
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCGIFMTU, &ifr, nullptr), ENXIO);

	struct ifcapreq cr;
	memset(&cr, 0, sizeof(cr));
	strlcpy(cr.ifcr_name, "tst0", sizeof(cr.ifcr_name));
	ifp->if_capabilities = IFCAP_CSUM_IPv4_Tx | IFCAP_CSUM_UDPv4_Rx;
	// TCP transmit checksumming is not among the capabilities set above, so enabling it is
	// refused.
	cr.ifcr_capenable = IFCAP_CSUM_TCPv4_Tx;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCSIFCAP, &cr, nullptr), EINVAL);
	cr.ifcr_capenable = IFCAP_CSUM_IPv4_Tx;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCSIFCAP, &cr, nullptr), ENETRESET);
	// The checksum flags for packets are derived from the enabled capabilities, not from the
	// available ones: UDP receive is available but was not enabled, so the receive flags stay 0.
	KT_EXPECT_EQ(ifp->if_csum_flags_tx, M_CSUM_IPv4);
	KT_EXPECT_EQ(ifp->if_csum_flags_rx, 0);
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCSIFCAP, &cr, nullptr), 0);

	// Installed only now, so the requests above ran without a driver routine, while the flag
	// changes below pass through flags_driver.
	ifp->if_ioctl = flags_driver;
	// Promiscuous requests are counted: three on and two off leave one holder, so the flag must
	// still be set.
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(ifpromisc(ifp, 1), 0);
	for (int i = 0; i < 2; i++)
		KT_EXPECT_EQ(ifpromisc(ifp, 0), 0);
	KT_EXPECT_EQ(ifp->if_pcount, 1);
	KT_EXPECT(ifp->if_flags & IFF_PROMISC);
	fail_flags = 1;
	// This would drop the last holder, but the driver refuses the flag change. Both the count and
	// IFF_PROMISC must be back as they were, or a later release would go wrong.
	KT_EXPECT_EQ(ifpromisc(ifp, 0), EIO);
	KT_EXPECT_EQ(ifp->if_pcount, 1);
	KT_EXPECT(ifp->if_flags & IFF_PROMISC);
	fail_flags = 0;
	KT_EXPECT_EQ(ifpromisc(ifp, 0), 0);
	KT_EXPECT_EQ(ifp->if_pcount, 0);
	KT_EXPECT((ifp->if_flags & IFF_PROMISC) == 0);
}

// The reading requests give back what the interface holds; the metric is
// set and read back; zeroing the counters hands out their old values and
// leaves only the counters at zero.
KTEST(ifioctl, readings_the_metric_and_zeroed_counters)
{
	net_boot();
	struct ifnet *ifp = new_if("tst", 0);
	ifp->if_dlt = 12;
	ifp->if_capabilities = IFCAP_CSUM_IPv4_Tx | IFCAP_CSUM_UDPv4_Rx;
	ifp->if_capenable = IFCAP_CSUM_IPv4_Tx;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strlcpy(ifr.ifr_name, "tst0", sizeof(ifr.ifr_name));
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCGIFFLAGS, &ifr, nullptr), 0);
	KT_EXPECT_EQ(ifr.ifr_flags, ifp->if_flags);
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCGIFDLT, &ifr, nullptr), 0);
	KT_EXPECT_EQ(ifr.ifr_dlt, 12);
	// Negative and largest int values show that the metric is stored without clipping.
	static const int metrics[] = {0, 7, -1, 0x7fffffff};
	for (int mt : metrics) {
		ifr.ifr_metric = mt;
		KT_EXPECT_EQ(ifioctl(nullptr, SIOCSIFMETRIC, &ifr, nullptr), 0);
		// A value that is not in the list, so the comparison passes only if the request really
		// writes the metric back.
		ifr.ifr_metric = 12345;
		KT_EXPECT_EQ(ifioctl(nullptr, SIOCGIFMETRIC, &ifr, nullptr), 0);
		KT_EXPECT_EQ(ifr.ifr_metric, mt);
	}
	struct ifcapreq cr;
	memset(&cr, 0, sizeof(cr));
	strlcpy(cr.ifcr_name, "tst0", sizeof(cr.ifcr_name));
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCGIFCAP, &cr, nullptr), 0);
	KT_EXPECT_EQ(cr.ifcr_capabilities, IFCAP_CSUM_IPv4_Tx | IFCAP_CSUM_UDPv4_Rx);
	KT_EXPECT_EQ(cr.ifcr_capenable, IFCAP_CSUM_IPv4_Tx);

	// Eleven consecutive values, 5 to 15, so that two counters swapped in the copy would show. The
	// arrays below keep this same order, which is what makes old[i] equal 5 + i.
	ifp->if_ipackets = 5;
	ifp->if_ierrors = 6;
	ifp->if_opackets = 7;
	ifp->if_oerrors = 8;
	ifp->if_collisions = 9;
	ifp->if_ibytes = 10;
	ifp->if_obytes = 11;
	ifp->if_imcasts = 12;
	ifp->if_omcasts = 13;
	ifp->if_iqdrops = 14;
	ifp->if_noproto = 15;
	ifp->if_mtu = 1400;
	struct ifdatareq dr;
	memset(&dr, 0, sizeof(dr));
	strlcpy(dr.ifdr_name, "tst0", sizeof(dr.ifdr_name));
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCGIFDATA, &dr, nullptr), 0);
	KT_EXPECT_EQ(dr.ifdr_data.ifi_ipackets, 5u);
	KT_EXPECT_EQ(dr.ifdr_data.ifi_noproto, 15u);
	KT_EXPECT_EQ(ifp->if_ipackets, 5u);	// reading leaves them
	// Clears the reply of the previous request, so that the old values seen next must come from
	// SIOCZIFDATA itself.
	memset(&dr.ifdr_data, 0, sizeof(dr.ifdr_data));
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCZIFDATA, &dr, nullptr), 0);
	const uint64_t old[] = {dr.ifdr_data.ifi_ipackets, dr.ifdr_data.ifi_ierrors,
	    dr.ifdr_data.ifi_opackets, dr.ifdr_data.ifi_oerrors, dr.ifdr_data.ifi_collisions,
	    dr.ifdr_data.ifi_ibytes, dr.ifdr_data.ifi_obytes, dr.ifdr_data.ifi_imcasts,
	    dr.ifdr_data.ifi_omcasts, dr.ifdr_data.ifi_iqdrops, dr.ifdr_data.ifi_noproto};
	const uint64_t now[] = {ifp->if_ipackets, ifp->if_ierrors, ifp->if_opackets,
	    ifp->if_oerrors, ifp->if_collisions, ifp->if_ibytes, ifp->if_obytes, ifp->if_imcasts,
	    ifp->if_omcasts, ifp->if_iqdrops, ifp->if_noproto};
	for (size_t i = 0; i < __arraycount(old); i++) {
		KT_EXPECT_EQ(old[i], 5 + i);
		KT_EXPECT_EQ(now[i], 0u);
	}
	KT_EXPECT_EQ(ifp->if_mtu, 1400u);	// not a counter
	KT_EXPECT_EQ(dr.ifdr_data.ifi_mtu, 1400u);
}

// Checks the SIOCGIFCONF listing, where an interface without addresses takes one record and any
// other takes one per address. The three calls cover a size query, a buffer too small for one
// record and a buffer with room to spare.
KTEST(ifioctl, interface_list_sizes_and_small_buffer)
{
	net_boot();
	new_if("tst", 0);
	struct ifnet *b = new_if("tst", 1);
	if_alloc_sadl(b);
	test_ifa(b, 0x0a000001, 8);
	test_ifa(b, 0x0b000001, 8);
	struct ifconf ifc = {0, 0};
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCGIFCONF, &ifc, nullptr), 0);
	// A record is 144 bytes. tst0 has no address and takes one; tst1 has a link address and two
	// IPv4 ones and takes three, so 576 bytes in all.
	KT_EXPECT_EQ(ifc.ifc_len, 144 + 3 * 144);

	uint8_t *ubuf = (uint8_t *)ukva(UBASE);
	memset(ubuf, 0xa5, 1024);
	// Less than one record, so nothing may be copied: the length comes back as 0 and the buffer
	// keeps its fill.
	ifc.ifc_len = 100;
	ifc.ifc_buf = (uint32_t)UBASE;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCGIFCONF, &ifc, nullptr), 0);
	KT_EXPECT_EQ(ifc.ifc_len, 0);
	KT_EXPECT_EQ(ubuf[0], 0xa5);

	// Room for six whole records, though only four exist. The returned length is what was used,
	// not what was offered.
	ifc.ifc_len = 1000;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCGIFCONF, &ifc, nullptr), 0);
	KT_EXPECT_EQ(ifc.ifc_len, 4 * 144);
	const struct ifreq *r = (const struct ifreq *)ubuf;
	KT_EXPECT_STREQ(r[0].ifr_name, "tst0");
	// An interface with no address is still listed, with an empty address.
	KT_EXPECT_EQ(r[0].ifr_addr.sa_len, 0);
	KT_EXPECT_STREQ(r[3].ifr_name, "tst1");
	KT_EXPECT_EQ(r[1].ifr_addr.sa_family, AF_LINK);
	KT_EXPECT_EQ(r[3].ifr_addr.sa_family, AF_INET);
	KT_EXPECT_EQ((uint8_t)r[3].ifr_addr.sa_data[2], 11);
	KT_EXPECT_EQ(ubuf[4 * 144], 0xa5);
}

// A packet refused by a full send queue counts as a drop on the queue only. The byte count grows
// just for accepted packets, and the refusal is not an output error.
KTEST(ifqueue, full_send_queue_refuses_and_counts_a_drop)
{
	net_boot();
	struct ifnet *ifp = new_if("tst", 0);
	// Marks the output as busy so that enqueueing does not start transmission and the packets stay
	// on the queue.
	ifp->if_flags |= IFF_OACTIVE;
	KT_EXPECT_EQ(ifp->if_snd.ifq_maxlen, 256);
	for (int i = 0; i < 256; i++)
		KT_ASSERT_EQ(ifq_enqueue(ifp, pkt(ifp, 60)), 0);
	// 256 packets of 60 bytes make 15360. The check is repeated after the refused packet to show
	// that its 60 bytes were not added.
	KT_EXPECT_EQ((long)ifp->if_obytes, 256 * 60);
	KT_EXPECT_EQ(ifq_enqueue(ifp, pkt(ifp, 60)), ENOBUFS);
	KT_EXPECT_EQ(ifp->if_snd.ifq_drops, 1);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 256);
	KT_EXPECT_EQ((long)ifp->if_obytes, 256 * 60);
	KT_EXPECT_EQ((long)ifp->if_oerrors, 0);
	IF_PURGE(&ifp->if_snd);
}

KTEST(ifaddr, network_lookup_prefers_the_more_specific_prefix)
{
	net_boot();
	struct test_sin q = sin_make(0x0a010203);
	for (int order = 0; order < 2; order++) {
		struct ifnet *a = new_if("tst", 2 * order), *b = new_if("tst", 2 * order + 1);
		struct ifaddr *wide = test_ifa(order ? b : a, 0x0a000001, 8);
		struct ifaddr *narrow = test_ifa(order ? a : b, 0x0a010001, 16);
		KT_EXPECT(ifa_ifwithnet(SA(&q)) == narrow);
		// Both addresses are taken off again; otherwise the second round would also find the first
		// round's prefixes.
		ifa_remove(wide->ifa_ifp, wide);
		ifa_remove(narrow->ifa_ifp, narrow);
	}
}

namespace {
// Console output collected by capture_putc, kept terminated after each character so it can be
// compared at any time.
char cons_seen[512];
int cons_len;
// Console output routine that appends to cons_seen. Carriage returns are left out, so the expected
// text needs only newlines. When the buffer is full, further characters are dropped and the last
// byte stays the terminator.
void
capture_putc(dev_t, int c)
{
	if (c != '\r' && cons_len < (int)sizeof(cons_seen) - 1)
		cons_seen[cons_len++] = (char)c;
	cons_seen[cons_len] = '\0';
}
int
nogetc(dev_t)
{
	return 0;
}
// Console whose output goes to cons_seen. While cn_tab points here, kernel messages can be
// compared as a string.
struct consdev capture_cons = {
    nullptr, nullptr, nogetc, capture_putc, nullcnpollc, nullptr, nullptr, nullptr, NODEV,
    CN_NORMAL,
};
} // namespace

// Covers the length arithmetic of link-level socket addresses, the refusal when the space is too
// small, and their ordering. The length is 8 fixed bytes plus the name and the address: lo0 alone
// gives 8 + 3 = 11, and with a 6-byte address 17.
KTEST(linkaddr, sockaddr_dl_lengths_and_ordering)
{
	// The byte array gives the structure more room than its declared size, for names and addresses
	// that run past it.
	union {
		struct sockaddr_dl sdl;
		uint8_t space[64];
	} a, b;
	const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
	KT_ASSERT(sockaddr_dl_init(&a.sdl, sizeof(a), 1, IFT_LOOP, "lo0", 3, nullptr, 0) != nullptr);
	KT_EXPECT_EQ(a.sdl.sdl_len, 11);
	KT_EXPECT_EQ(a.sdl.sdl_nlen, 3);
	KT_EXPECT_EQ(a.sdl.sdl_alen, 0);
	KT_ASSERT(sockaddr_dl_init(&a.sdl, sizeof(a), 1, IFT_ETHER, "lo0", 3, mac, 6) != nullptr);
	KT_EXPECT_EQ(a.sdl.sdl_len, 17);
	cn_tab = &capture_cons;
	// 8 + 6 + 6 = 20 bytes do not fit in 16, so the call returns null, leaves sdl_len at the size
	// offered and prints the first message expected below.
	KT_EXPECT(sockaddr_dl_init(&b.sdl, 16, 1, IFT_ETHER, "mvgbe0", 6, mac, 6) == nullptr);
	KT_EXPECT_EQ(b.sdl.sdl_len, 16);
	// a still carries the 3-byte name lo0, so the address needs 8 + 3 + 6 = 17 bytes against the
	// 12 offered.
	KT_EXPECT(sockaddr_dl_setaddr(&a.sdl, 12, mac, 6) == nullptr);
	// Detached before the comparison, so that nothing printed later lands in the captured text.
	cn_tab = nullptr;
	KT_EXPECT_STREQ(cons_seen, "sockaddr_dl_init: too long: 20 > 16\n"
				   "sockaddr_dl_setaddr: too long: 17 > 12\n");

	sockaddr_dl_init(&a.sdl, sizeof(a), 1, IFT_ETHER, "eth0", 4, mac, 6);
	sockaddr_dl_init(&b.sdl, sizeof(b), 1, IFT_ETHER, "eth0", 4, mac, 6);
	KT_EXPECT_EQ(sockaddr_dl_cmp((struct sockaddr *)&a,
			 (struct sockaddr *)&b), 0);
	// Same index, type and name as a, with only the last address byte differing, so the address
	// decides the order.
	uint8_t mac2[6] = {2, 0, 0, 0, 0, 9};
	sockaddr_dl_init(&b.sdl, sizeof(b), 1, IFT_ETHER, "eth0", 4, mac2, 6);
	KT_EXPECT_LT(sockaddr_dl_cmp((struct sockaddr *)&a, (struct sockaddr *)&b), 0);
	KT_EXPECT_GT(sockaddr_dl_cmp((struct sockaddr *)&b, (struct sockaddr *)&a), 0);
	// Here the address is the same and the name is one character longer; the longer name sorts
	// after.
	sockaddr_dl_init(&b.sdl, sizeof(b), 1, IFT_ETHER, "eth00", 5, mac, 6);
	KT_EXPECT_GT(sockaddr_dl_cmp((struct sockaddr *)&b, (struct sockaddr *)&a), 0);
}

// An address may be deleted only if it is neither the factory one nor the active one. The test
// tries to delete the factory address, activates a second one beside it, and then tries to delete
// that one too.
KTEST(linkaddr, requests_add_activate_and_refuse_deleting_the_factory_address)
{
	net_boot();
	struct ifnet *ifp = new_if("tst", 0);
	const uint8_t mac[6] = {2, 0, 0, 0, 0, 1}, mac2[6] = {2, 0, 0, 0, 0, 2};
	if_set_sadl(ifp, mac, 6, true);
	struct if_laddrreq req;
	memset(&req, 0, sizeof(req));
	strlcpy(req.iflr_name, "tst0", sizeof(req.iflr_name));
	sockaddr_dl_init((struct sockaddr_dl *)&req.addr, sizeof(req.addr), 0, 0, nullptr, 0, mac, 6);
	// For USRREQ_CONTROL the command, the request and the interface travel in the mbuf pointer
	// arguments, hence the casts.
	KT_EXPECT_EQ(link_usrreq(nullptr, USRREQ_CONTROL, (struct mbuf *)SIOCDLIFADDR,
			 (struct mbuf *)&req, (struct mbuf *)ifp, nullptr), EBUSY);
	sockaddr_dl_init((struct sockaddr_dl *)&req.addr, sizeof(req.addr), 0, 0, nullptr, 0, mac2, 6);
	req.flags = LIFADDR_ACTIVE;
	KT_EXPECT_EQ(link_usrreq(nullptr, USRREQ_CONTROL, (struct mbuf *)SIOCALIFADDR,
			 (struct mbuf *)&req, (struct mbuf *)ifp, nullptr), 0);
	KT_EXPECT_EQ(memcmp(CLLADDR(ifp->if_sadl), mac2, 6), 0);
	// if_dl follows the active address while if_hwdl stays with the factory one, so activating
	// another address separates them.
	KT_EXPECT(ifp->if_hwdl != ifp->if_dl);
	KT_EXPECT_EQ(link_usrreq(nullptr, USRREQ_CONTROL, (struct mbuf *)SIOCALIFADDR,
			 (struct mbuf *)&req, (struct mbuf *)ifp, nullptr), 0);
	// With no LIFADDR_PREFIX flag the address in the request does not select the entry: req still
	// holds mac2, but the factory address is returned, now without the active mark.
	req.flags = 0;
	KT_EXPECT_EQ(link_usrreq(nullptr, USRREQ_CONTROL, (struct mbuf *)SIOCGLIFADDR,
			 (struct mbuf *)&req, (struct mbuf *)ifp, nullptr), 0);
	KT_EXPECT_EQ(req.flags, LIFADDR_FACTORY);
	// The lookup overwrote req.addr with its answer, so mac2 has to be written in again.
	sockaddr_dl_init((struct sockaddr_dl *)&req.addr, sizeof(req.addr), 0, 0, nullptr, 0, mac2, 6);
	KT_EXPECT_EQ(link_usrreq(nullptr, USRREQ_CONTROL, (struct mbuf *)SIOCDLIFADDR,
			 (struct mbuf *)&req, (struct mbuf *)ifp, nullptr), EBUSY);
	KT_EXPECT_EQ(link_usrreq(nullptr, USRREQ_SEND, nullptr, nullptr, nullptr, nullptr),
	    EOPNOTSUPP);
}

namespace {
// Letters of the hooks in the order they ran. hook_pos is the next free place, and is set back to
// 0 before a run that is judged on its own.
char hook_trace[16];
int hook_pos;
int
hook_a(void *, struct mbuf **, struct ifnet *, int)
{
	hook_trace[hook_pos++] = 'A';
	return 0;
}
int
hook_b(void *, struct mbuf **, struct ifnet *, int)
{
	hook_trace[hook_pos++] = 'B';
	return 0;
}
// Takes the packet: frees it and clears the caller's pointer. It returns 0, so the null pointer is
// the only sign to the caller that the packet is gone.
int
hook_eat(void *, struct mbuf **mp, struct ifnet *, int)
{
	m_freem(*mp);
	*mp = nullptr;
	return 0;
}
} // namespace

// Filter heads are identified by type and key, and a hook on a head by its function together with
// its argument. The test covers duplicates of both, the running order in each direction and
// removal per direction.
KTEST(pfil, hook_order_duplicates_and_heads)
{
	net_boot();
	static struct pfil_head ph, ph2;
	ph.ph_type = PFIL_TYPE_AF;
	ph.ph_key = (void *)(uintptr_t)AF_INET;
	KT_ASSERT_EQ(pfil_head_register(&ph), 0);
	// Copies the type and key into a different structure, which is enough to be refused as a
	// duplicate while ph is registered.
	ph2 = ph;
	KT_EXPECT_EQ(pfil_head_register(&ph2), EEXIST);
	KT_EXPECT(pfil_head_get(PFIL_TYPE_AF, (void *)(uintptr_t)AF_INET) == &ph);

	KT_EXPECT_EQ(pfil_add_hook(hook_a, nullptr, PFIL_ALL, &ph), 0);
	KT_EXPECT_EQ(pfil_add_hook(hook_b, nullptr, PFIL_ALL, &ph), 0);
	// The same function with the same argument is already on the inbound list.
	KT_EXPECT_EQ(pfil_add_hook(hook_a, nullptr, PFIL_IN, &ph), EEXIST);
	struct mbuf *m = pkt(nullptr, 10);
	KT_EXPECT_EQ(pfil_run_hooks(&ph, &m, nullptr, PFIL_IN), 0);
	KT_EXPECT_EQ(pfil_run_hooks(&ph, &m, nullptr, PFIL_OUT), 0);
	hook_trace[hook_pos] = '\0';
	// Inbound runs the newest hook first, giving BA; outbound runs them in the order added, giving
	// AB.
	KT_EXPECT_STREQ(hook_trace, "BAAB");

	// A pair already outbound fails both ways and leaves inbound without it.
	int x;
	// The address of x serves as a distinct argument for this hook; its value is never read.
	KT_EXPECT_EQ(pfil_add_hook(hook_eat, &x, PFIL_OUT, &ph), 0);
	KT_EXPECT_EQ(pfil_add_hook(hook_eat, &x, PFIL_ALL, &ph), EEXIST);
	KT_EXPECT_EQ(pfil_remove_hook(hook_eat, &x, PFIL_IN, &ph), ENOENT);
	KT_EXPECT_EQ(pfil_remove_hook(hook_a, nullptr, PFIL_ALL, &ph), 0);
	// Outbound now holds only hook_eat, while hook_b is still on the inbound list.
	KT_EXPECT_EQ(pfil_remove_hook(hook_b, nullptr, PFIL_OUT, &ph), 0);
	// A hook that takes the packet ends the run with 0 and no packet.
	hook_pos = 0;
	KT_EXPECT_EQ(pfil_run_hooks(&ph, &m, nullptr, PFIL_OUT), 0);
	KT_EXPECT(m == nullptr);
	// Neither letter hook ran, so the outbound removals took effect.
	KT_EXPECT_EQ(hook_pos, 0);

	KT_EXPECT_EQ(pfil_head_unregister(&ph), 0);
	// Once ph is unregistered, its type and key are free for the other head.
	KT_EXPECT_EQ(pfil_head_register(&ph2), 0);
}

// A hook refused on a later list comes off the earlier ones it was put on:
// one already on the address list or the interface-event list, added for
// packets as well, is EEXIST and runs on no packet list; the lists it was
// already on keep it once.
KTEST(pfil, a_hook_refused_on_a_later_list_leaves_the_earlier_ones)
{
	net_boot();
	static struct pfil_head ph;
	ph.ph_type = PFIL_TYPE_AF;
	ph.ph_key = (void *)(uintptr_t)AF_INET6;
	KT_ASSERT_EQ(pfil_head_register(&ph), 0);
	static const struct {
		int first, then;	// the list it is on, then what is asked
		int kept;		// the list to run that finds it
	} cases[] = {
		{PFIL_IFADDR, PFIL_ALL | PFIL_IFADDR, PFIL_IFADDR},
		{PFIL_IFNET, PFIL_ALL | PFIL_IFADDR | PFIL_IFNET, PFIL_IFNET},
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(pfil_add_hook(hook_a, nullptr, c.first, &ph), 0);
		KT_EXPECT_EQ(pfil_add_hook(hook_a, nullptr, c.then, &ph), EEXIST);
		const int lists[] = {PFIL_IN, PFIL_OUT, PFIL_IFADDR, PFIL_IFNET};
		for (int dir : lists) {
			hook_pos = 0;
			// A fresh packet for each list; hook_a does not consume it, so it is freed here.
			struct mbuf *m = pkt(nullptr, 10);
			KT_EXPECT_EQ(pfil_run_hooks(&ph, &m, nullptr, dir), 0);
			// One letter on the list the hook was first put on, none elsewhere. A leftover from
			// the refused request would show up as a letter on another list.
			KT_EXPECT_EQ(hook_pos, dir == c.kept ? 1 : 0);
			m_freem(m);
		}
		KT_EXPECT_EQ(pfil_remove_hook(hook_a, nullptr, c.first, &ph), 0);
		// The second removal must find nothing, which proves the hook was on the list only once.
		KT_EXPECT_EQ(pfil_remove_hook(hook_a, nullptr, c.first, &ph), ENOENT);
	}
	KT_EXPECT_EQ(pfil_head_unregister(&ph), 0);
}

// Checks the loopback's MTU ceiling of 65960, the routes that discard, and the path of an accepted
// IPv4 packet onto the IP input queue.
KTEST(loopback, mtu_limits_reject_blackhole_and_input_queue)
{
	net_boot();
	loopattach(1);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strlcpy(ifr.ifr_name, "lo0", sizeof(ifr.ifr_name));
	KT_EXPECT_EQ((long)lo0ifp->if_mtu, 33192);
	ifr.ifr_mtu = 65960;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCSIFMTU, &ifr, nullptr), 0);
	ifr.ifr_mtu = 65961;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCSIFMTU, &ifr, nullptr), EINVAL);
	KT_EXPECT_EQ((long)lo0ifp->if_mtu, 65960);

	static struct rtentry rt;
	struct test_sin dst = sin_make(0x7f000001);
	// A blackhole route drops the packet and reports success, so only the empty queue checked
	// below shows that it went nowhere.
	rt.rt_flags = RTF_UP | RTF_BLACKHOLE;
	KT_EXPECT_EQ(looutput(lo0ifp, pkt(nullptr, 20), SA(&dst), &rt), 0);
	// A reject route reports the failure: network unreachable in general, host unreachable when
	// the route is also for a single host.
	rt.rt_flags = RTF_UP | RTF_REJECT;
	KT_EXPECT_EQ(looutput(lo0ifp, pkt(nullptr, 20), SA(&dst), &rt), ENETUNREACH);
	rt.rt_flags = RTF_UP | RTF_REJECT | RTF_HOST;
	KT_EXPECT_EQ(looutput(lo0ifp, pkt(nullptr, 20), SA(&dst), &rt), EHOSTUNREACH);
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);

	// Deferred checksums are cleared, not computed, while loopback
	// checksumming is off.
	struct mbuf *m = pkt(nullptr, 28);
	m->m_pkthdr.csum_flags = M_CSUM_UDPv4 | M_CSUM_IPv4;
	KT_EXPECT_EQ(looutput(lo0ifp, m, SA(&dst), nullptr), 0);
	KT_ASSERT_EQ(ipintrq.ifq_len, 1);
	KT_EXPECT_EQ(ipintrq.ifq_head->m_pkthdr.csum_flags, 0u);
	KT_EXPECT((struct ifnet *)ipintrq.ifq_head->m_pkthdr.rcvif == lo0ifp);
	KT_EXPECT_EQ((long)lo0ifp->if_ipackets, 1);
	// Only the 28-byte packet is counted; the three discarded ones added nothing to the output
	// bytes.
	KT_EXPECT_EQ((long)lo0ifp->if_obytes, 28);
	IF_PURGE(&ipintrq);
	struct test_sin other = dst;
	// No input queue belongs to this family, so the packet is refused.
	other.sin_family = 99;
	KT_EXPECT_EQ(looutput(lo0ifp, pkt(nullptr, 20), SA(&other), nullptr), EAFNOSUPPORT);
}

// IPv6 over the loopback: to the IPv6 input queue, marked as looped, its
// deferred checksums cleared; a full queue drops the packet with ENOBUFS
// and counts it.
KTEST(loopback, ipv6_to_its_own_queue_and_a_full_queue)
{
	net_boot();
	loopattach(1);
	struct test_sin dst = sin_make(0x7f000001);
	// Only the family is changed; the address bytes are still those built for IPv4. The family
	// alone decides which input queue is used.
	dst.sin_family = AF_INET6;
	IF_PURGE(&ip6intrq);
	struct mbuf *m = pkt(nullptr, 40);
	m->m_pkthdr.csum_flags = M_CSUM_UDPv6 | M_CSUM_TCPv6;
	KT_EXPECT_EQ(looutput(lo0ifp, m, SA(&dst), nullptr), 0);
	KT_ASSERT_EQ(ip6intrq.ifq_len, 1);
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);
	KT_EXPECT_EQ(ip6intrq.ifq_head->m_pkthdr.csum_flags, 0u);
	KT_EXPECT(ip6intrq.ifq_head->m_flags & M_LOOP);
	KT_EXPECT(ip6intrq.ifq_head->m_pkthdr.rcvif == lo0ifp);
	const int maxlen = ip6intrq.ifq_maxlen, drops = ip6intrq.ifq_drops;
	// The queue already holds one packet, so a limit of 1 makes it full without sending many. The
	// old limit is put back below because the queue is shared.
	ip6intrq.ifq_maxlen = 1;
	KT_EXPECT_EQ(looutput(lo0ifp, pkt(nullptr, 40), SA(&dst), nullptr), ENOBUFS);
	KT_EXPECT_EQ(ip6intrq.ifq_len, 1);
	KT_EXPECT_EQ(ip6intrq.ifq_drops, drops + 1);
	ip6intrq.ifq_maxlen = maxlen;
	IF_PURGE(&ip6intrq);
}

namespace {
// Calls of the media change routine, counted even when it fails, and the error it is to return.
int media_changes, media_fail;
int
media_change(struct ifnet *)
{
	media_changes++;
	return media_fail;
}
} // namespace

namespace {
int media_status_calls;
// Driver status routine that reports fixed words, so a listing containing them must have come
// through here.
void
media_status(struct ifnet *, struct ifmediareq *ifmr)
{
	media_status_calls++;
	ifmr->ifm_status = 0x3;
	ifmr->ifm_active = 0x26;
}
} // namespace

// A list added in one call is listed in its order; a change goes to the
// driver's routine and returns its answer; the driver's status routine
// fills the status and the active word of a listing.
KTEST(media, a_list_added_whole_changes_and_the_drivers_status)
{
	net_boot();
	struct ifnet *ifp = new_if("tst", 0);
	static struct ifmedia ifm;
	ifmedia_init(&ifm, 0, media_change, media_status);
	static struct ifmedia_entry list[] = {
		{{nullptr, nullptr}, 0x20, 1, nullptr},
		{{nullptr, nullptr}, 0x26, 2, nullptr},
		{{nullptr, nullptr}, 0x23, 3, nullptr},
	};
	ifmedia_list_add(&ifm, list, 3);
	int k = 0;
	struct ifmedia_entry *e;
	TAILQ_FOREACH(e, &ifm.ifm_list, ifm_list) {
		// Stops the test before list[k] could be read past its three entries.
		KT_ASSERT(k < 3);
		KT_EXPECT_EQ(e->ifm_media, list[k].ifm_media);
		KT_EXPECT_EQ(e->ifm_data, list[k].ifm_data);
		k++;
	}
	KT_EXPECT_EQ(k, 3);
	ifmedia_set(&ifm, 0x23);
	media_changes = 0;
	media_fail = EBUSY;
	KT_EXPECT_EQ(ifmedia_change(&ifm, ifp), EBUSY);
	media_fail = 0;
	KT_EXPECT_EQ(ifmedia_change(&ifm, ifp), 0);
	// Both calls reached the driver, including the one that answered EBUSY.
	KT_EXPECT_EQ(media_changes, 2);
	struct ifmediareq ifmr;
	memset(&ifmr, 0, sizeof(ifmr));
	media_status_calls = 0;
	// The cleared request asks for no words, only for the state and the number of entries, so the
	// count comes back as 3.
	KT_EXPECT_EQ(ifmedia_ioctl(ifp, (struct ifreq *)&ifmr, &ifm, SIOCGIFMEDIA), 0);
	KT_EXPECT_EQ(media_status_calls, 1);
	KT_EXPECT_EQ(ifmr.ifm_status, 0x3);
	KT_EXPECT_EQ(ifmr.ifm_active, 0x26);
	KT_EXPECT_EQ(ifmr.ifm_current, 0x23);
	KT_EXPECT_EQ(ifmr.ifm_count, 3);
	ifmedia_delete_instance(&ifm, IFM_INST_ANY);
}

// Selects media by ioctl, checks that a failed change is undone, and lists the words into a buffer
// that is too small.
KTEST(media, selection_listing_and_fallback)
{
	net_boot();
	struct ifnet *ifp = new_if("tst", 0);
	static struct ifmedia ifm;
	ifmedia_init(&ifm, 0, media_change, nullptr);
	static const int words[] = {0x20, 0x26, 0x100026, 0x23, 0x100023};
	for (int w : words)
		ifmedia_add(&ifm, w, 0, nullptr);
	ifmedia_set(&ifm, 0x100026);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_media = 0x100026;
	// With both the stored word and the current entry equal to the request, there is nothing to do
	// and the driver must not be called.
	ifm.ifm_media = 0x100026;
	KT_EXPECT_EQ(ifmedia_ioctl(ifp, &ifr, &ifm, SIOCSIFMEDIA), 0);
	KT_EXPECT_EQ(media_changes, 0);
	ifr.ifr_media = 0x20;
	KT_EXPECT_EQ(ifmedia_ioctl(ifp, &ifr, &ifm, SIOCSIFMEDIA), 0);
	KT_EXPECT_EQ(ifmedia_ioctl(ifp, &ifr, &ifm, SIOCSIFMEDIA), 0);
	// Unlike 0x100026 above, a repeated request for 0x20 still goes to the driver, so two requests
	// make two calls.
	KT_EXPECT_EQ(media_changes, 2);
	media_fail = EIO;
	ifr.ifr_media = 0x23;
	KT_EXPECT_EQ(ifmedia_ioctl(ifp, &ifr, &ifm, SIOCSIFMEDIA), EIO);
	// The driver refused 0x23, so both the stored word and the current entry have to go back to
	// 0x20.
	KT_EXPECT_EQ(ifm.ifm_media, 0x20);
	KT_EXPECT_EQ(ifm.ifm_cur->ifm_media, 0x20);
	ifr.ifr_media = 0x2b;
	KT_EXPECT_EQ(ifmedia_ioctl(ifp, &ifr, &ifm, SIOCSIFMEDIA), EINVAL);

	struct ifmediareq ifmr;
	memset(&ifmr, 0, sizeof(ifmr));
	KT_EXPECT_EQ(ifmedia_ioctl(ifp, (struct ifreq *)&ifmr, &ifm, SIOCGIFMEDIA), 0);
	KT_EXPECT_EQ(ifmr.ifm_count, 5);
	KT_EXPECT_EQ(ifmr.ifm_current, 0x20);
	int *ulist = (int *)ukva(UBASE);
	memset(ulist, 0, 32);
	// Room for two of the five words: the first two are copied, the third place stays 0, and E2BIG
	// comes with the full count so the caller can retry with enough space.
	ifmr.ifm_count = 2;
	ifmr.ifm_ulist = (uint32_t)UBASE;
	KT_EXPECT_EQ(ifmedia_ioctl(ifp, (struct ifreq *)&ifmr, &ifm, SIOCGIFMEDIA), E2BIG);
	KT_EXPECT_EQ(ifmr.ifm_count, 5);
	KT_EXPECT_EQ(ulist[0], 0x20);
	KT_EXPECT_EQ(ulist[1], 0x26);
	KT_EXPECT_EQ(ulist[2], 0);
	ifmr.ifm_count = -1;
	KT_EXPECT_EQ(ifmedia_ioctl(ifp, (struct ifreq *)&ifmr, &ifm, SIOCGIFMEDIA), EINVAL);

	// A word not in the list falls back to the type's "none", created.
	ifmedia_set(&ifm, 0x2b);
	KT_EXPECT_EQ(ifm.ifm_cur->ifm_media, 0x22);
	KT_EXPECT_EQ((long)ifmedia_baudrate(0x10000026 | 0x300000), 100000000);
	KT_EXPECT_EQ((long)ifmedia_baudrate(0x3f), 0);
	ifmedia_removeall(&ifm);
	KT_EXPECT(TAILQ_EMPTY(&ifm.ifm_list));
}

namespace {

// Reads the integer node net.<names...> through the sysctl tree.
int
net_sysctl_int(const char *const *names, int n, int *value)
{
	// The numeric path, built one level at a time below CTL_NET. Eight places allow for at most
	// seven names.
	int name[8] = {CTL_NET};
	u_int namelen = 1;
	for (int i = 0; i < n; i++) {
		static struct sysctlnode nodes[64];
		size_t len = sizeof(nodes);
		// CTL_QUERY in the last place asks for the children of the node named so far. Once a
		// child's name matches, its number takes this place and the search goes one level down.
		name[namelen] = CTL_QUERY;
		struct sysctlnode q;
		memset(&q, 0, sizeof(q));
		q.sysctl_flags = SYSCTL_VERSION;
		int error = old_sysctl(name, namelen + 1, nodes, &len, &q, sizeof(q), nullptr);
		if (error != 0)
			return error;
		size_t j;
		for (j = 0; j < len / sizeof(nodes[0]); j++)
			if (strcmp(nodes[j].sysctl_name, names[i]) == 0)
				break;
		// The loop ran to the end without a match. Tests use this ENOENT to tell that a node is
		// gone.
		if (j == len / sizeof(nodes[0]))
			return ENOENT;
		name[namelen++] = nodes[j].sysctl_num;
	}
	size_t olen = sizeof(int);
	return old_sysctl(name, namelen, value, &olen, nullptr, 0, nullptr);
}

} // namespace

// Each interface's send queue has its own sysctl nodes, which must vanish with the interface and
// read the new queue once the same name is created again.
KTEST(ifnet, send_queue_nodes_follow_a_recreated_interface)
{
	net_boot();
	loopattach(1);
	static const char *const path[] = {"interfaces", "lo1", "sndq", "drops"};
	int v = -1;
	KT_ASSERT_EQ(if_clone_create("lo1"), 0);
	// A recognisable value: after the interface is recreated, reading 7 again would mean the nodes
	// still pointed at the old queue.
	ifunit("lo1")->if_snd.ifq_drops = 7;
	KT_EXPECT_EQ(net_sysctl_int(path, 4, &v), 0);
	KT_EXPECT_EQ(v, 7);
	KT_ASSERT_EQ(if_clone_destroy("lo1"), 0);
	KT_EXPECT_EQ(net_sysctl_int(path, 4, &v), ENOENT);
	KT_ASSERT_EQ(if_clone_create("lo1"), 0);
	KT_EXPECT_EQ(net_sysctl_int(path, 4, &v), 0);
	KT_EXPECT_EQ(v, 0);
	static const char *const ipq[] = {"inet", "ip", "ifq", "maxlen"};
	KT_EXPECT_EQ(net_sysctl_int(ipq, 4, &v), 0);
	KT_EXPECT_EQ(v, ipintrq.ifq_maxlen);
}

// Names are matched whole: a longer or shorter name than an interface's,
// or a cloner's name with a letter more or less, finds nothing.
KTEST(ifnet, names_are_matched_whole_not_as_prefixes)
{
	net_boot();
	loopattach(1);
	struct ifnet *one = new_if("pfx", 1);
	struct ifnet *twelve = new_if("pfx", 12);
	// pfx1 and pfx12 both exist, so a prefix comparison in either direction would confuse them.
	// lo00 finds nothing because a lookup compares the text, while creation reads the unit as a
	// number.
	static const struct {
		const char *name;
		int which;	// 0 none, 1 pfx1, 12 pfx12
	} lookups[] = {
		{"pfx1", 1}, {"pfx12", 12}, {"pfx123", 0}, {"pfx10", 0}, {"pfx", 0},
		{"pfx01", 0}, {"pf1", 0}, {"lo00", 0}, {"lo0x", 0},
	};
	for (const auto &k : lookups) {
		struct ifnet *want = k.which == 1 ? one : k.which == 12 ? twelve : nullptr;
		// Reports the name that failed, which a plain check inside a loop would not show.
		if (ifunit(k.name) != want)
			ktest_fail_strings(__FILE__, __LINE__, "looked up", k.name, "");
	}
	// The only cloner name in play is lo, so one letter less, one more, or a different tail must
	// all be refused.
	static const struct {
		const char *name;
		int err;
	} clones[] = {{"l2", EINVAL}, {"loo2", EINVAL}, {"lop2", EINVAL}, {"lo2", 0}};
	for (const auto &c : clones)
		KT_EXPECT_EQ(if_clone_create(c.name), c.err);
	KT_EXPECT(ifunit("lo2") != nullptr);
	KT_EXPECT_EQ(if_clone_destroy("lo2"), 0);
}

namespace {

// Like new_if, but always unit 0, with the caller's flags and a link address of its own. The link
// address comes after if_attach, and the test below finds it through ifnet_addrs by index.
struct ifnet *
lookup_if(const char *name, short flags)
{
	struct ifnet *ifp = if_alloc(IFT_ETHER);
	if_initname(ifp, name, 0);
	ifp->if_flags = flags;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	return ifp;
}

} // namespace

// Address lookups over three interfaces: an address or (on a broadcast
// interface) its broadcast address; a point-to-point far end only on a
// point-to-point interface; the network of the longest mask, a link
// address by its index; the three in that order; the first of a family;
// an interface's address for a destination, or its last of the family.
KTEST(ifaddr, lookups_by_address_far_end_network_and_family)
{
	net_boot();
	struct ifnet *a = lookup_if("lka", IFF_UP | IFF_BROADCAST);
	struct ifnet *b = lookup_if("lkb", IFF_UP | IFF_POINTOPOINT);
	struct ifnet *c = lookup_if("lkc", IFF_UP | IFF_BROADCAST);
	struct ifaddr *a1 = test_ifa(a, 0x0a010005, 16);
	// Static because the interface addresses keep pointers to these structures.
	static struct test_sin bcast = sin_make(0x0a01ffff), far = sin_make(0x0a090909);
	a1->ifa_broadaddr = (struct sockaddr *)&bcast;
	struct ifaddr *b1 = test_ifa(b, 0x0a020001, 32);
	b1->ifa_netmask = nullptr;
	b1->ifa_dstaddr = (struct sockaddr *)&far;
	struct ifaddr *c1 = test_ifa(c, 0x0a010205, 24);
	enum { WITHADDR, WITHDST, WITHNET, WITHLADDR };
	static const struct {
		int fn;
		uint32_t addr;
		int want;	// 0: none, 1: a1, 2: b1, 3: c1
	} cases[] = {
		{WITHADDR, 0x0a010005, 1}, {WITHADDR, 0x0a01ffff, 1}, {WITHADDR, 0x0a010205, 3},
		{WITHADDR, 0x0a090909, 0}, {WITHADDR, 0x0a010006, 0},
		{WITHDST, 0x0a090909, 2}, {WITHDST, 0x0a020001, 0}, {WITHDST, 0x0a01ffff, 0},
		{WITHNET, 0x0a010277, 3}, {WITHNET, 0x0a010377, 1}, {WITHNET, 0x0a0102ff, 3},
		{WITHNET, 0x0a030001, 0}, {WITHNET, 0x0a090909, 0},
		{WITHLADDR, 0x0a090909, 2}, {WITHLADDR, 0x0a010277, 3}, {WITHLADDR, 0x0a01ffff, 1},
		{WITHLADDR, 0x0b000001, 0},
	};
	struct ifaddr *const ifas[] = {nullptr, a1, b1, c1};
	for (const auto &t : cases) {
		const struct test_sin s = sin_make(t.addr);
		struct ifaddr *got = t.fn == WITHADDR ? ifa_ifwithaddr(SA(&s))
		    : t.fn == WITHDST		   ? ifa_ifwithdstaddr(SA(&s))
		    : t.fn == WITHNET		   ? ifa_ifwithnet(SA(&s))
						   : ifa_ifwithladdr(SA(&s));
		KT_EXPECT(got == ifas[t.want]);
	}
	// The broadcast address only on a broadcast interface, the far end only
	// on a point-to-point one.
	const struct test_sin bs = sin_make(0x0a01ffff), fs = sin_make(0x0a090909);
	a->if_flags &= ~IFF_BROADCAST;
	KT_EXPECT(ifa_ifwithaddr(SA(&bs)) == nullptr);
	a->if_flags |= IFF_BROADCAST;
	b->if_flags &= ~IFF_POINTOPOINT;
	KT_EXPECT(ifa_ifwithdstaddr(SA(&fs)) == nullptr);
	b->if_flags |= IFF_POINTOPOINT;
	// A link address by its index; index 0 and one past the table match nothing.
	struct sockaddr_dl sdl;
	memset(&sdl, 0, sizeof(sdl));
	sdl.sdl_len = sizeof(sdl);
	sdl.sdl_family = AF_LINK;
	sdl.sdl_index = b->if_index;
	KT_EXPECT(ifa_ifwithnet((const struct sockaddr *)&sdl) == ifnet_addrs[b->if_index]);
	KT_EXPECT(ifnet_addrs[b->if_index] != nullptr);
	sdl.sdl_index = 0;
	KT_EXPECT(ifa_ifwithnet((const struct sockaddr *)&sdl) == nullptr);
	sdl.sdl_index = (uint16_t)if_indexlim;
	KT_EXPECT(ifa_ifwithnet((const struct sockaddr *)&sdl) == nullptr);
	// The first of a family.
	struct ifaddr *first = ifa_ifwithaf(AF_INET);
	KT_ASSERT(first != nullptr);
	KT_EXPECT_EQ(first->ifa_addr->sa_family, AF_INET);
	KT_EXPECT(ifa_ifwithaf(97) == nullptr);
	// An interface's address for a destination.
	static const struct {
		struct ifnet **ifp;
		uint32_t addr;
		int want;
	} fors[] = {
		{&a, 0x0a01fe01, 1}, {&a, 0x0b000001, 1}, {&b, 0x0a090909, 2}, {&b, 0x0a020001, 2},
		{&b, 0x0b000001, 2}, {&c, 0x0a010201, 3},
	};
	for (const auto &f : fors) {
		const struct test_sin s = sin_make(f.addr);
		KT_EXPECT(ifaof_ifpforaddr(SA(&s), *f.ifp) == ifas[f.want]);
	}
	struct sockaddr odd;
	memset(&odd, 0, sizeof(odd));
	odd.sa_len = sizeof(odd);
	// One past the last valid family, which must be refused before it is used.
	odd.sa_family = AF_MAX;
	KT_EXPECT(ifaof_ifpforaddr(&odd, a) == nullptr);
	odd.sa_family = AF_LINK;
	KT_EXPECT(ifaof_ifpforaddr(&odd, c) == ifnet_addrs[c->if_index]);
	// A second address of the family on b, without a match: the last one.
	struct ifaddr *b2 = test_ifa(b, 0x0a020002, 32);
	b2->ifa_netmask = nullptr;
	const struct test_sin none = sin_make(0x0c000001);
	struct ifaddr *last = ifaof_ifpforaddr(SA(&none), b);
	// Either address is accepted, so this check does not depend on the order of b's address list.
	KT_EXPECT(last == b1 || last == b2);
	KT_EXPECT(ifaof_ifpforaddr(SA(&fs), b) == b1);
	// A detached interface's addresses are not found.
	if_detach(c);
	const struct test_sin cs = sin_make(0x0a010205);
	KT_EXPECT(ifa_ifwithaddr(SA(&cs)) == nullptr);
	const struct test_sin cn = sin_make(0x0a010277);
	KT_EXPECT(ifa_ifwithnet(SA(&cn)) == a1);
	if_detach(a);
	if_detach(b);
}

namespace {

// Unit handed over by the latest create, with -1 meaning the cloner was not called, and the number
// of calls.
int clone_unit = -1, clone_calls;

// Records the unit and reports success without making an interface, so the names tried do not
// exist afterwards.
int
clone_record(struct if_clone *, int unit)
{
	clone_unit = unit;
	clone_calls++;
	return 0;
}

struct if_clone rec_cloner = IF_CLONE_INITIALIZER("tcl", clone_record, nullptr);

} // namespace

// A cloned name: the cloner's whole name, then decimal digits only, up to
// the largest unit that cannot overflow (2147483639: one more digit after
// 214748364 is refused); the unit handed to the cloner is the number. A
// cloner without a destroy routine refuses destruction; detached, its
// names are nobody's.
KTEST(ifnet, cloned_names_parse_to_their_units_at_the_bounds)
{
	net_boot();
	if_clone_attach(&rec_cloner);
	static const struct {
		const char *name;
		int err, unit;
	} cases[] = {
		{"tcl0", 0, 0},
		{"tcl9", 0, 9},
		{"tcl10", 0, 10},
		{"tcl214748364", 0, 214748364},
		{"tcl2147483639", 0, 2147483639},
		{"tcl2147483640", EINVAL, -1},
		{"tcl21474836400", EINVAL, -1},
		{"tcl1/", EINVAL, -1},
		{"tcl1:", EINVAL, -1},
		{"tc1", EINVAL, -1},
		{"tclx1", EINVAL, -1},
		{"tcl", EINVAL, -1},
	};
	for (const auto &c : cases) {
		clone_unit = -1;
		// Compared as a difference, so the count may run on from case to case.
		const int calls = clone_calls;
		KT_EXPECT_EQ(if_clone_create(c.name), c.err);
		KT_EXPECT_EQ(clone_unit, c.unit);
		KT_EXPECT_EQ(clone_calls - calls, c.err == 0 ? 1 : 0);
	}
	// A real interface under the cloner's name, which the recording routine never makes. It lets
	// tcl5 be refused as existing and as not destroyable, while tcl6 is simply absent.
	struct ifnet *ifp = if_alloc(IFT_ETHER);
	if_initname(ifp, "tcl", 5);
	if_attach(ifp);
	KT_EXPECT_EQ(if_clone_create("tcl5"), EEXIST);
	KT_EXPECT_EQ(if_clone_destroy("tcl5"), EOPNOTSUPP);
	KT_EXPECT_EQ(if_clone_destroy("tcl6"), ENXIO);
	if_detach(ifp);
	struct if_clonereq req = {0, 0, 0};
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCIFGCLONERS, &req, nullptr), 0);
	const int total = req.ifcr_total;
	if_clone_detach(&rec_cloner);
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCIFGCLONERS, &req, nullptr), 0);
	KT_EXPECT_EQ(req.ifcr_total, total - 1);
	const int calls = clone_calls;
	KT_EXPECT_EQ(if_clone_create("tcl1"), EINVAL);
	KT_EXPECT_EQ(clone_calls, calls);
}

namespace {

// Sends a link address request with the casts that USRREQ_CONTROL expects.
int
link_req(u_long cmd, struct if_laddrreq *req, struct ifnet *ifp)
{
	return link_usrreq(nullptr, USRREQ_CONTROL, (struct mbuf *)cmd, (struct mbuf *)req,
	    (struct mbuf *)ifp, nullptr);
}

// Counts the link-level addresses of an interface, so a test can see that a request added or
// removed just one, or none.
int
link_addrs(struct ifnet *ifp)
{
	int n = 0;
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
		if (ifa->ifa_addr->sa_family == AF_LINK)
			n++;
	return n;
}

int link_inits;
int
link_init_count(struct ifnet *)
{
	link_inits++;
	return 0;
}

} // namespace

// Link addresses beside the factory one: added inactive and found by
// prefix with neither mark, deleted (again: not there), added and
// deleted repeatedly leaving the count as it was; the request's address
// must be a link address of the interface's length, a prefix its whole
// length in bits; activating one restarts a running interface.
KTEST(linkaddr, other_addresses_added_found_deleted_and_vetted)
{
	net_boot();
	struct ifnet *ifp = new_if("tsl", 0);
	const uint8_t mac[6] = {2, 0, 0, 0, 0, 1}, mac3[6] = {2, 0, 0, 0, 0, 3};
	if_set_sadl(ifp, mac, 6, true);
	ifp->if_init = link_init_count;
	// Later counts are compared with this, the number before any extra address.
	const int base = link_addrs(ifp);
	struct if_laddrreq req;
	for (int round = 0; round < 3; round++) {
		memset(&req, 0, sizeof(req));
		sockaddr_dl_init((struct sockaddr_dl *)&req.addr, sizeof(req.addr), 0, 0, nullptr, 0,
		    mac3, 6);
		KT_EXPECT_EQ(link_req(SIOCALIFADDR, &req, ifp), 0);
		KT_EXPECT_EQ(link_addrs(ifp), base + 1);
		// Added without LIFADDR_ACTIVE, so the interface keeps using the factory address.
		KT_EXPECT_EQ(memcmp(CLLADDR(ifp->if_sadl), mac, 6), 0);
		// Added again: the same one, no second record.
		KT_EXPECT_EQ(link_req(SIOCALIFADDR, &req, ifp), 0);
		KT_EXPECT_EQ(link_addrs(ifp), base + 1);
		req.flags = LIFADDR_PREFIX;
		// The whole address in bits: 6 bytes of 8.
		req.prefixlen = 48;
		KT_EXPECT_EQ(link_req(SIOCGLIFADDR, &req, ifp), 0);
		// The reply replaces the flags, so even the prefix bit from the request is gone; mac3 is
		// neither active nor factory.
		KT_EXPECT_EQ(req.flags, 0u);
		const struct sockaddr_dl *got = (const struct sockaddr_dl *)&req.addr;
		KT_EXPECT_EQ(got->sdl_family, AF_LINK);
		KT_EXPECT_EQ(got->sdl_alen, 6);
		KT_EXPECT_EQ(got->sdl_index, ifp->if_index);
		KT_EXPECT_EQ(memcmp(CLLADDR(got), mac3, 6), 0);
		// The factory address by prefix: active and factory.
		sockaddr_dl_init((struct sockaddr_dl *)&req.addr, sizeof(req.addr), 0, 0, nullptr, 0,
		    mac, 6);
		req.flags = LIFADDR_PREFIX;
		req.prefixlen = 48;
		KT_EXPECT_EQ(link_req(SIOCGLIFADDR, &req, ifp), 0);
		KT_EXPECT_EQ(req.flags, (u_int)(LIFADDR_ACTIVE | LIFADDR_FACTORY));
		// The request held the factory address after the last lookup; deleting that would be
		// refused, so mac3 is put back.
		sockaddr_dl_init((struct sockaddr_dl *)&req.addr, sizeof(req.addr), 0, 0, nullptr, 0,
		    mac3, 6);
		req.flags = 0;
		KT_EXPECT_EQ(link_req(SIOCDLIFADDR, &req, ifp), 0);
		KT_EXPECT_EQ(link_addrs(ifp), base);
		KT_EXPECT_EQ(link_req(SIOCDLIFADDR, &req, ifp), EADDRNOTAVAIL);
		req.flags = LIFADDR_PREFIX;
		req.prefixlen = 48;
		KT_EXPECT_EQ(link_req(SIOCGLIFADDR, &req, ifp), EADDRNOTAVAIL);
	}
	// Refused requests: a prefix of another length, an address of another
	// length or family, a request no link address answers.
	const struct {
		int prefixlen;
		uint8_t alen;
		uint8_t family;
		u_long cmd;
		int error;
	} bad[] = {
		{47, 6, AF_LINK, SIOCALIFADDR, EINVAL},
		{49, 6, AF_LINK, SIOCGLIFADDR, EINVAL},
		{48, 5, AF_LINK, SIOCALIFADDR, EINVAL},
		{48, 7, AF_LINK, SIOCDLIFADDR, EINVAL},
		{48, 6, AF_INET, SIOCALIFADDR, EINVAL},
		{48, 6, AF_LINK, 0, ENOTTY},
	};
	for (const auto &c : bad) {
		memset(&req, 0, sizeof(req));
		// Eight bytes, so that the case with a length of 7 still reads inside the array.
		uint8_t eight[8] = {2, 0, 0, 0, 0, 3, 0, 0};
		sockaddr_dl_init((struct sockaddr_dl *)&req.addr, sizeof(req.addr), 0, 0, nullptr, 0,
		    eight, c.alen);
		// Changed after the address is built, so in the AF_INET case the family is the only thing
		// wrong.
		req.addr.sa.sa_family = c.family;
		req.flags = LIFADDR_PREFIX;
		req.prefixlen = (u_int)c.prefixlen;
		KT_EXPECT_EQ(link_req(c.cmd, &req, ifp), c.error);
		KT_EXPECT_EQ(link_addrs(ifp), base);
	}
	// Activating another address restarts the interface only while running.
	const bool running_list[] = {false, true};
	for (bool running : running_list) {
		memset(&req, 0, sizeof(req));
		const uint8_t *a = running ? mac : mac3;
		sockaddr_dl_init((struct sockaddr_dl *)&req.addr, sizeof(req.addr), 0, 0, nullptr, 0, a, 6);
		req.flags = LIFADDR_ACTIVE;
		link_inits = 0;
		if (running)
			ifp->if_flags |= IFF_RUNNING;
		KT_EXPECT_EQ(link_req(SIOCALIFADDR, &req, ifp), 0);
		KT_EXPECT_EQ(memcmp(CLLADDR(ifp->if_sadl), a, 6), 0);
		// Stopped, the change makes no call to if_init; running, it makes one. The repeated
		// request below must not add another.
		KT_EXPECT_EQ(link_inits, running ? 1 : 0);
		// Already active: nothing to restart.
		KT_EXPECT_EQ(link_req(SIOCALIFADDR, &req, ifp), 0);
		KT_EXPECT_EQ(link_inits, running ? 1 : 0);
	}
	ifp->if_flags &= ~IFF_RUNNING;
	// mac3 is inactive again, so it may go.
	sockaddr_dl_init((struct sockaddr_dl *)&req.addr, sizeof(req.addr), 0, 0, nullptr, 0, mac3, 6);
	req.flags = 0;
	KT_EXPECT_EQ(link_req(SIOCDLIFADDR, &req, ifp), 0);
	KT_EXPECT_EQ(link_addrs(ifp), base);
}

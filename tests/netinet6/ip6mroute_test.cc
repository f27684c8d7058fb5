// IPv6 multicast routing at kernel level: a raw ICMPv6 socket plays the
// routing daemon (options 108, 102, 104...) between two interfaces
// without neighbour discovery, the second one recording what it is given;
// packets are fed to ip6_input on the first. Start and access rules,
// mifs, the one upcall and the five held packets, their expiry, scopes
// and hop limits never forwarded, wrong-mif upcalls, the counters'
// ioctls, and PIM input.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/rndsink.h"
#include "sys/sysctl.h"
#include "sys/protosw.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_mroute.h"
#include "netinet6/icmp6.h"
#include "lib/libkern/libkern.h"
#include "netinet6/in6_pcb.h"
#include "sys/msgbuf.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"

void	soinit(void);
void	soinit1(void);

uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	static uint8_t b = 0x33;
	for (uint32_t i = 0; i < len; i++)
		((uint8_t *)p)[i] = b += 41;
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

namespace {

struct ifnet fin, fout;
struct ifqueue out = {nullptr, nullptr, 0, 1000, 0};

int
rec_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	IF_ENQUEUE(&out, m);
	return 0;
}
int
drop_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return 0;
}
void
nostart(struct ifnet *)
{
}
int
noioctl(struct ifnet *, u_long, void *)
{
	return 0;
}

int
drain()
{
	int n = 0;
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&out)) != nullptr) {
		m_freem(m);
		n++;
	}
	return n;
}

struct in6_addr
a6(uint16_t w0, uint16_t w1, uint16_t w2, uint16_t last)
{
	struct in6_addr a = {};
	a.s6_addr16[0] = htons(w0);
	a.s6_addr16[1] = htons(w1);
	a.s6_addr16[2] = htons(w2);
	a.s6_addr16[7] = htons(last);
	return a;
}

void
attach(struct ifnet *ifp, const char *name, int (*output)(struct ifnet *, struct mbuf *,
    const struct sockaddr *, struct rtentry *))
{
	if_initname(ifp, name, 0);
	ifp->if_type = 1;	// other: no neighbour discovery
	ifp->if_mtu = 1500;
	ifp->if_flags = IFF_POINTOPOINT;
	ifp->if_start = nostart;
	ifp->if_ioctl = noioctl;
	if_attach(ifp);
	ifp->if_output = output;
	if_attachdomain();
	ifp->if_flags |= IFF_UP | IFF_RUNNING;
}

void
advance(int ticks)
{
	for (int i = 0; i < ticks; i++) {
		hardclock_ticks = hardclock_ticks + 1;
		if (hardclock_ticks % hz == 0) {
			time_uptime = time_uptime + 1;
			time_second = time_second + 1;
		}
		callout_hardclock();
		callout_softclock(nullptr);
	}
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
	lo0ifp->if_output = drop_output;
	attach(&fin, "fin", drop_output);
	attach(&fout, "fout", rec_output);
	fin.if_flags |= IFF_MULTICAST;
	fout.if_flags |= IFF_MULTICAST;
	const struct in6_addr ain = a6(0x2001, 0xdb8, 1, 2), aout = a6(0x2001, 0xdb8, 2, 2);
	mutex_enter(softnet_lock);
	in6_addr_add(&fin, &ain, 64, 0);
	in6_addr_add(&fout, &aout, 64, 0);
	mutex_exit(softnet_lock);
}

struct in6_addr
group(uint16_t w0, uint16_t last)
{
	return a6(w0, 0, 0, last);
}

// A packet from 2001:db8:1::5 to a group, received on ifp.
struct mbuf *
mpacket(const struct in6_addr &g, struct ifnet *ifp, uint8_t hlim = 64,
    const struct in6_addr *src = nullptr)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_data = (char *)m->m_data + 16;
	const int len = (int)sizeof(struct ip6_hdr) + 8;
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = ifp;
	m->m_flags |= M_MCAST;
	auto *ip6 = mtod(m, struct ip6_hdr *);
	memset(ip6, 0, (size_t)len);
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	ip6->ip6_plen = htons(8);
	ip6->ip6_nxt = IPPROTO_UDP;
	ip6->ip6_hlim = hlim;
	ip6->ip6_src = src != nullptr ? *src : a6(0x2001, 0xdb8, 1, 5);
	ip6->ip6_dst = g;
	return m;
}

void
input(struct mbuf *m)
{
	mutex_enter(softnet_lock);
	ip6_input(m);
	mutex_exit(softnet_lock);
}

struct socket *
raw6(int proto)
{
	struct socket *so = nullptr;
	if (socreate(AF_INET6, &so, SOCK_RAW, proto, curlwp, nullptr) != 0)
		panic("ip6mroute_test: socreate");
	return so;
}

int
setopt(struct socket *so, int name, const void *v, size_t len)
{
	struct sockopt sopt;
	sockopt_init(&sopt, IPPROTO_IPV6, name, len);
	sockopt_set(&sopt, v, len);
	const int error = sosetopt(so, &sopt);
	sockopt_destroy(&sopt);
	return error;
}

int
setint(struct socket *so, int name, int v)
{
	return setopt(so, name, &v, sizeof(v));
}

int
getint(struct socket *so, int name, int *v)
{
	struct sockopt sopt;
	sockopt_init(&sopt, IPPROTO_IPV6, name, sizeof(int));
	int error = sogetopt(so, &sopt);
	if (error == 0)
		memcpy(v, sopt.sopt_data, sizeof(int));
	sockopt_destroy(&sopt);
	return error;
}

int
add_mif(struct socket *so, uint16_t mifi, struct ifnet *ifp, uint8_t flags = 0)
{
	struct mif6ctl mc = {mifi, flags, 0, (uint16_t)(ifp != nullptr ? ifp->if_index : 0)};
	return setopt(so, MRT6_ADD_MIF, &mc, sizeof(mc));
}

int
add_mfc(struct socket *so, const struct in6_addr &src, const struct in6_addr &g, uint16_t parent,
    uint32_t set)
{
	struct mf6cctl c;
	memset(&c, 0, sizeof(c));
	sockaddr_in6_init(&c.mf6cc_origin, &src, 0, 0, 0);
	sockaddr_in6_init(&c.mf6cc_mcastgrp, &g, 0, 0, 0);
	c.mf6cc_parent = parent;
	c.mf6cc_ifset[0] = set;
	return setopt(so, MRT6_ADD_MFC, &c, sizeof(c));
}

// The upcalls waiting on the router socket (type << 8 | mif each), taken.
int
upcalls(struct socket *so, int *out, int max)
{
	int n = 0;
	for (struct mbuf *rec = so->so_rcv.sb_mb; rec != nullptr; rec = rec->m_nextpkt) {
		struct mbuf *d = rec;
		while (d != nullptr && d->m_type != MT_DATA)
			d = d->m_next;
		if (d == nullptr || d->m_len < 4)
			continue;
		const uint8_t *p = mtod(d, const uint8_t *);
		uint16_t mif;
		memcpy(&mif, p + 2, 2);
		if (n < max)
			out[n] = p[1] << 8 | mif;
		n++;
	}
	sbflush(&so->so_rcv);
	return n;
}

int
sent_hlims(int *hl, int max)
{
	int n = 0;
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&out)) != nullptr) {
		if (n < max)
			hl[n] = mtod(m, struct ip6_hdr *)->ip6_hlim;
		n++;
		m_freem(m);
	}
	return n;
}

struct socket *router;

struct socket *
start()
{
	boot();
	if (router != nullptr) {
		(void)soclose(router);
		router = nullptr;
	}
	drain();
	router = raw6(IPPROTO_ICMPV6);
	if (setint(router, MRT6_INIT, 1) != 0 || add_mif(router, 0, &fin) != 0 ||
	    add_mif(router, 1, &fout) != 0)
		panic("ip6mroute_test: start");
	return router;
}

} // namespace

KTEST(ip6_mroute, start_access_and_mifs)
{
	boot();
	struct socket *r = raw6(IPPROTO_ICMPV6);
	struct socket *other = raw6(IPPROTO_ICMPV6);
	struct socket *notmp = raw6(IPPROTO_RAW);
	KT_EXPECT_EQ(setint(notmp, MRT6_INIT, 1), EOPNOTSUPP);
	KT_EXPECT_EQ(setint(r, MRT6_INIT, 2), ENOPROTOOPT);
	KT_EXPECT_EQ(setint(r, MRT6_INIT, 1), 0);
	KT_EXPECT(ip6_mrouter == r);
	KT_EXPECT_EQ(setint(other, MRT6_INIT, 1), EADDRINUSE);
	KT_EXPECT_EQ(setint(r, MRT6_INIT, 1), EADDRINUSE);
	KT_EXPECT_EQ(setint(other, MRT6_DONE, 0), EACCES);
	KT_EXPECT_EQ(setint(other, MRT6_OINIT, 1), EACCES);
	int v = 9;
	KT_EXPECT_EQ(getint(other, MRT6_PIM, &v), EACCES);
	KT_EXPECT_EQ(getint(r, MRT6_PIM, &v), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(setint(r, MRT6_PIM, 2), EINVAL);
	KT_EXPECT_EQ(setint(r, MRT6_PIM, 1), 0);
	KT_EXPECT_EQ(getint(r, MRT6_PIM, &v), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(getint(r, MRT6_ADD_MIF, &v), EOPNOTSUPP);
	// Mifs: 64 is beyond the table, a slot once, an interface needed.
	KT_EXPECT_EQ(add_mif(r, 64, &fin), EINVAL);
	KT_EXPECT_EQ(add_mif(r, 0, &fin), 0);
	KT_EXPECT_EQ(add_mif(r, 0, &fout), EADDRINUSE);
	KT_EXPECT_EQ(add_mif(r, 3, nullptr), ENXIO);
	uint16_t five = 5;
	KT_EXPECT_EQ(setopt(r, MRT6_DEL_MIF, &five, sizeof(five)), EINVAL);
	uint16_t zero = 0;
	KT_EXPECT_EQ(setopt(r, MRT6_DEL_MIF, &zero, sizeof(zero)), 0);
	KT_EXPECT_EQ(setopt(r, MRT6_DEL_MIF, &zero, sizeof(zero)), EINVAL);
	// Stop, then another socket may start; closing the router stops too.
	KT_EXPECT_EQ(setint(r, MRT6_DONE, 0), 0);
	KT_EXPECT(ip6_mrouter == nullptr);
	KT_EXPECT_EQ(setint(other, MRT6_INIT, 1), 0);
	(void)soclose(other);
	KT_EXPECT(ip6_mrouter == nullptr);
	(void)soclose(r);
	(void)soclose(notmp);
}

KTEST(ip6_mroute, one_upcall_five_held_then_forwarded)
{
	struct socket *r = start();
	const struct in6_addr g = group(0xff0e, 0x105), s = a6(0x2001, 0xdb8, 1, 5);
	const uint64_t miss = mrt6stat[MRT6_STAT_NO_ROUTE], ovfl = mrt6stat[MRT6_STAT_UPQ_OVFLW];
	for (int i = 0; i < 6; i++)
		input(mpacket(g, &fin));
	int u[8];
	KT_EXPECT_EQ(upcalls(r, u, 8), 1);
	KT_EXPECT_EQ(u[0], MRT6MSG_NOCACHE << 8 | 0);
	KT_EXPECT_EQ(mrt6stat[MRT6_STAT_NO_ROUTE], miss + 6);
	KT_EXPECT_EQ(mrt6stat[MRT6_STAT_UPQ_OVFLW], ovfl + 1);
	KT_EXPECT_EQ(drain(), 0);
	// The daemon's entry forwards the five held packets on mif 1.
	KT_EXPECT_EQ(add_mfc(r, s, g, 0, 1u << 1), 0);
	int hl[8];
	KT_EXPECT_EQ(sent_hlims(hl, 8), 5);
	KT_EXPECT_EQ(hl[0], 63);
	// Later packets go at once; the counters tell.
	input(mpacket(g, &fin));
	KT_EXPECT_EQ(drain(), 1);
	KT_EXPECT_EQ(upcalls(r, u, 8), 0);
	struct sioc_sg_req6 sg;
	memset(&sg, 0, sizeof(sg));
	sockaddr_in6_init(&sg.src, &s, 0, 0, 0);
	sockaddr_in6_init(&sg.grp, &g, 0, 0, 0);
	KT_EXPECT_EQ(mrt6_ioctl(SIOCGETSGCNT_IN6, &sg), 0);
	KT_EXPECT_EQ(sg.pktcnt, 6u);
	KT_EXPECT_EQ(sg.bytecnt, 6u * 48);
	struct sioc_mif_req6 mr;
	memset(&mr, 0, sizeof(mr));
	mr.mifi = 1;
	KT_EXPECT_EQ(mrt6_ioctl(SIOCGETMIFCNT_IN6, &mr), 0);
	KT_EXPECT_EQ(mr.ocount, 6u);
	mr.mifi = 0;
	KT_EXPECT_EQ(mrt6_ioctl(SIOCGETMIFCNT_IN6, &mr), 0);
	KT_EXPECT_EQ(mr.icount, 6u);
	mr.mifi = 2;
	KT_EXPECT_EQ(mrt6_ioctl(SIOCGETMIFCNT_IN6, &mr), EINVAL);
	sg.grp.sin6_addr = group(0xff0e, 0x999);
	KT_EXPECT_EQ(mrt6_ioctl(SIOCGETSGCNT_IN6, &sg), ESRCH);
	KT_EXPECT_EQ(mrt6_ioctl(0x1234, &sg), EINVAL);
	// Deleting the entry: a second time there is none.
	struct mf6cctl c;
	memset(&c, 0, sizeof(c));
	sockaddr_in6_init(&c.mf6cc_origin, &s, 0, 0, 0);
	sockaddr_in6_init(&c.mf6cc_mcastgrp, &g, 0, 0, 0);
	KT_EXPECT_EQ(setopt(r, MRT6_DEL_MFC, &c, sizeof(c)), 0);
	KT_EXPECT_EQ(setopt(r, MRT6_DEL_MFC, &c, sizeof(c)), EADDRNOTAVAIL);
}

KTEST(ip6_mroute, held_packets_freed_after_one_and_a_half_seconds)
{
	struct socket *r = start();
	const struct in6_addr g = group(0xff0e, 0x106), s = a6(0x2001, 0xdb8, 1, 5);
	input(mpacket(g, &fin));
	int u[4];
	KT_EXPECT_EQ(upcalls(r, u, 4), 1);
	const uint64_t cleaned = mrt6stat[MRT6_STAT_CACHE_CLEANUPS];
	advance(hz + hz / 4);	// five timer ticks: still held
	KT_EXPECT_EQ(mrt6stat[MRT6_STAT_CACHE_CLEANUPS], cleaned);
	advance(hz / 4 + 1);	// the sixth
	KT_EXPECT_EQ(mrt6stat[MRT6_STAT_CACHE_CLEANUPS], cleaned + 1);
	// The daemon's late answer finds nothing held: nothing is sent.
	KT_EXPECT_EQ(add_mfc(r, s, g, 0, 1u << 1), 0);
	KT_EXPECT_EQ(drain(), 0);
	// A new packet of the flow asks again... no: the entry is there now.
	input(mpacket(g, &fin));
	KT_EXPECT_EQ(drain(), 1);
	KT_EXPECT_EQ(upcalls(r, u, 4), 0);
}

KTEST(ip6_mroute, scopes_hop_limits_and_the_wrong_mif)
{
	struct socket *r = start();
	int u[4];
	// Link-local and interface-local groups, hop limit 1: never forwarded.
	input(mpacket(group(0xff02, 5), &fin));
	input(mpacket(group(0xff01, 5), &fin));
	input(mpacket(group(0xff0e, 0x107), &fin, 1));
	KT_EXPECT_EQ(upcalls(r, u, 4), 0);
	KT_EXPECT_EQ(drain(), 0);
	// A packet on mif 1 for an entry whose parent is mif 0 is not
	// forwarded; with PIM on it makes a wrong-mif upcall naming mif 1.
	const struct in6_addr g = group(0xff0e, 0x108), s = a6(0x2001, 0xdb8, 1, 5);
	KT_EXPECT_EQ(add_mfc(r, s, g, 0, 1u << 1), 0);
	const uint64_t wrong = mrt6stat[MRT6_STAT_WRONG_IF];
	input(mpacket(g, &fout));
	KT_EXPECT_EQ(drain(), 0);
	KT_EXPECT_EQ(upcalls(r, u, 4), 0);
	KT_EXPECT_EQ(mrt6stat[MRT6_STAT_WRONG_IF], wrong + 1);
	KT_EXPECT_EQ(setint(r, MRT6_PIM, 1), 0);
	input(mpacket(g, &fout));
	KT_EXPECT_EQ(upcalls(r, u, 4), 1);
	KT_EXPECT_EQ(u[0], MRT6MSG_WRONGMIF << 8 | 1);
	// A loopback copy never asserts.
	struct mbuf *m = mpacket(g, &fout);
	m->m_flags |= M_LOOP;
	input(m);
	KT_EXPECT_EQ(upcalls(r, u, 4), 0);
	KT_EXPECT_EQ(drain(), 0);
}

namespace {

// A PIM Register to 2001:db8:1::2 whose inner header has version v and
// destination g, with a good checksum over its 8 bytes.
struct mbuf *
pim_register(int v, const struct in6_addr &g)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_data = (char *)m->m_data + 16;
	const int len = (int)sizeof(struct ip6_hdr) + 8 + 40;
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = &fin;
	auto *ip6 = mtod(m, struct ip6_hdr *);
	memset(ip6, 0, (size_t)len);
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	ip6->ip6_plen = htons(48);
	ip6->ip6_nxt = IPPROTO_PIM;
	ip6->ip6_hlim = 64;
	ip6->ip6_src = a6(0x2001, 0xdb8, 1, 7);
	ip6->ip6_dst = a6(0x2001, 0xdb8, 1, 2);
	uint8_t *pim = (uint8_t *)(ip6 + 1);
	pim[0] = 0x21;
	auto *inner = (struct ip6_hdr *)(pim + 8);
	inner->ip6_flow = htonl((uint32_t)v << 28);
	inner->ip6_dst = g;
	inner->ip6_src = a6(0x2001, 0xdb8, 3, 3);
	const uint16_t sum = (uint16_t)in6_cksum(m, IPPROTO_PIM, sizeof(struct ip6_hdr), 8);
	memcpy(pim + 2, &sum, 2);
	return m;
}

} // namespace

KTEST(ip6_mroute, pim_registers)
{
	struct socket *r = start();
	struct mif6ctl reg = {2, MIFF_REGISTER, 0, (uint16_t)fin.if_index};
	KT_EXPECT_EQ(setopt(r, MRT6_ADD_MIF, &reg, sizeof(reg)), 0);
	const uint64_t total = pim6stat[PIM6_STAT_RCV_TOTAL];
	const uint64_t regs = pim6stat[PIM6_STAT_RCV_REGISTERS];
	const uint64_t bad = pim6stat[PIM6_STAT_RCV_BADREGISTERS];
	input(pim_register(4, group(0xff0e, 0x109)));
	KT_EXPECT_EQ(pim6stat[PIM6_STAT_RCV_TOTAL], total + 1);
	KT_EXPECT_EQ(pim6stat[PIM6_STAT_RCV_REGISTERS], regs + 1);
	KT_EXPECT_EQ(pim6stat[PIM6_STAT_RCV_BADREGISTERS], bad + 1);
	// A unicast inner destination is bad too; a Null-Register goes to
	// the raw sockets as it is (the test has no soft interrupts to carry
	// a decapsulated packet through the loopback queue).
	input(pim_register(6, a6(0x2001, 0xdb8, 4, 4)));
	KT_EXPECT_EQ(pim6stat[PIM6_STAT_RCV_BADREGISTERS], bad + 2);
	struct socket *pr = raw6(IPPROTO_PIM);
	struct mbuf *nr = pim_register(6, group(0xff0e, 0x109));
	uint8_t *p = mtod(nr, uint8_t *) + sizeof(struct ip6_hdr);
	p[4] = 0x40;
	p[2] = p[3] = 0;
	const uint16_t sum = (uint16_t)in6_cksum(nr, IPPROTO_PIM, sizeof(struct ip6_hdr), 8);
	memcpy(p + 2, &sum, 2);
	input(nr);
	KT_EXPECT_EQ(pim6stat[PIM6_STAT_RCV_BADREGISTERS], bad + 2);
	KT_EXPECT_EQ(pim6stat[PIM6_STAT_RCV_REGISTERS], regs + 3);
	KT_EXPECT(pr->so_rcv.sb_cc > 0);
	(void)soclose(pr);
	// Version 1: a bad version.
	const uint64_t badver = pim6stat[PIM6_STAT_RCV_BADVERSION];
	struct mbuf *v1 = pim_register(6, group(0xff0e, 0x109));
	mtod(v1, uint8_t *)[sizeof(struct ip6_hdr)] = 0x11;
	input(v1);
	KT_EXPECT_EQ(pim6stat[PIM6_STAT_RCV_BADVERSION], badver + 1);
	// A broken checksum is counted before anything else.
	struct mbuf *m = pim_register(6, group(0xff0e, 0x109));
	mtod(m, uint8_t *)[sizeof(struct ip6_hdr) + 2] ^= 0x55;
	const uint64_t badsum = pim6stat[PIM6_STAT_RCV_BADSUM];
	input(m);
	KT_EXPECT_EQ(pim6stat[PIM6_STAT_RCV_BADSUM], badsum + 1);
	uint16_t two = 2;
	KT_EXPECT_EQ(setopt(r, MRT6_DEL_MIF, &two, sizeof(two)), 0);
	(void)soclose(r);
	router = nullptr;
}

namespace {

// A packet from 2001:db8:1::5 to g received on fin: nxt and payload as
// given, the header's payload length plen.
struct mbuf *
mpacket_with(const struct in6_addr &g, uint8_t nxt, const uint8_t *pl, int len, int plen)
{
	struct mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	m->m_data = (char *)m->m_data + 16;
	m->m_len = m->m_pkthdr.len = (int)sizeof(struct ip6_hdr) + len;
	m->m_pkthdr.rcvif = &fin;
	m->m_flags |= M_MCAST;
	auto *ip6 = mtod(m, struct ip6_hdr *);
	memset(ip6, 0, sizeof(*ip6));
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	ip6->ip6_plen = htons((uint16_t)plen);
	ip6->ip6_nxt = nxt;
	ip6->ip6_hlim = 64;
	ip6->ip6_src = a6(0x2001, 0xdb8, 1, 5);
	ip6->ip6_dst = g;
	memcpy(ip6 + 1, pl, (size_t)len);
	return m;
}

} // namespace

// A packet forwarded onto a register mif goes up to the daemon whole: a
// 40-byte message header, zero past its type and mif, then the packet.
KTEST(ip6_mroute, a_register_mif_sends_the_whole_packet_up)
{
	struct socket *r = start();
	struct mif6ctl reg = {2, MIFF_REGISTER, 0, (uint16_t)fin.if_index};
	KT_EXPECT_EQ(setopt(r, MRT6_ADD_MIF, &reg, sizeof(reg)), 0);
	const struct in6_addr g = group(0xff0e, 0x10b), s = a6(0x2001, 0xdb8, 1, 5);
	KT_EXPECT_EQ(add_mfc(r, s, g, 0, 1u << 2), 0);
	input(mpacket(g, &fin));
	KT_EXPECT_EQ(drain(), 0);
	struct mbuf *rec = r->so_rcv.sb_mb;
	KT_ASSERT(rec != nullptr);
	KT_EXPECT(rec->m_nextpkt == nullptr);
	// The message header is the record's first mbuf after the sender's address.
	struct mbuf *d = rec;
	while (d != nullptr && (d->m_type == MT_SONAME || d->m_type == MT_CONTROL))
		d = d->m_next;
	KT_ASSERT(d != nullptr);
	int len = 0;
	for (struct mbuf *n = d; n != nullptr; n = n->m_next)
		len += n->m_len;
	KT_EXPECT_EQ(len, 40 + 48);
	uint8_t b[88];
	memset(b, 0xee, sizeof(b));
	int at = 0;
	for (struct mbuf *n = d; n != nullptr && at < (int)sizeof(b); n = n->m_next) {
		const int k = n->m_len < (int)sizeof(b) - at ? n->m_len : (int)sizeof(b) - at;
		memcpy(b + at, mtod(n, const uint8_t *), (size_t)k);
		at += k;
	}
	KT_EXPECT_EQ(b[0], 0);
	KT_EXPECT_EQ(b[1], MRT6MSG_WHOLEPKT);
	uint16_t mif;
	memcpy(&mif, b + 2, 2);
	KT_EXPECT_EQ(mif, 2);
	int nonzero = 0;
	for (int i = 4; i < 40; i++)
		nonzero += b[i] != 0;
	KT_EXPECT_EQ(nonzero, 0);
	KT_EXPECT_EQ(b[40] >> 4, 6);
	KT_EXPECT(memcmp(b + 40 + 8, &s, 16) == 0);
	KT_EXPECT(memcmp(b + 40 + 24, &g, 16) == 0);
	sbflush(&r->so_rcv);
	struct sioc_mif_req6 mr;
	memset(&mr, 0, sizeof(mr));
	mr.mifi = 2;
	KT_EXPECT_EQ(mrt6_ioctl(SIOCGETMIFCNT_IN6, &mr), 0);
	KT_EXPECT_EQ(mr.ocount, 1u);
	KT_EXPECT_EQ(mr.obytes, 48u);
}

KTEST(ip6_mroute, only_packets_whose_options_and_length_hold_are_forwarded)
{
	struct socket *r = start();
	const struct in6_addr g = group(0xff0e, 0x106), s = a6(0x2001, 0xdb8, 1, 5);
	KT_ASSERT(add_mfc(r, s, g, 0, 1u << 1) == 0);
	// Hop-by-Hop with one option of the given type, then 8 bytes of UDP.
	auto hbh = [](uint8_t type, uint8_t *b) {
		const uint8_t h[16] = {IPPROTO_UDP, 0, type, 4, 0, 0, 0, 0, 0, 1, 0, 2, 0, 8, 0, 0};
		memcpy(b, h, sizeof(h));
	};
	const struct {
		uint8_t opt; // 0: no Hop-by-Hop header
		int extra;   // bytes beyond the payload length (negative: missing)
		int sent_len; // -1: not forwarded
	} cases[] = {
	    {0, 0, 48},
	    {0, 16, 48},
	    {0, -4, -1},
	    {0x07, 0, 56},
	    {0x47, 0, -1},
	    {0xc7, 0, -1},
	};
	for (const auto &c : cases) {
		uint8_t b[64] = {};
		int len = 8;
		uint8_t nxt = IPPROTO_UDP;
		if (c.opt != 0) {
			hbh(c.opt, b);
			len = 16;
			nxt = IPPROTO_HOPOPTS;
		}
		const uint64_t notmember = ip6_stat_get(IP6_STAT_NOTMEMBER);
		input(mpacket_with(g, nxt, b, len + (c.extra > 0 ? c.extra : 0),
		    len - (c.extra < 0 ? c.extra : 0)));
		int n = 0, sent = -1;
		struct mbuf *m;
		while ((m = IF_DEQUEUE(&out)) != nullptr) {
			if (mtod(m, struct ip6_hdr *)->ip6_nxt != IPPROTO_ICMPV6) {
				sent = m->m_pkthdr.len;
				n++;
			}
			m_freem(m);
		}
		KT_EXPECT_EQ(n, c.sent_len < 0 ? 0 : 1);
		KT_EXPECT_EQ(sent, c.sent_len);
		// A group this node has not joined is the router's, not dropped
		// as no member's.
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_NOTMEMBER), notmember);
	}
}

KTEST(ip6_input, path_mtu_notice_carries_the_zone_in_its_scope_field)
{
	boot();
	struct socket *so = raw6(IPPROTO_ICMPV6);
	struct in6pcb *p = sotoin6pcb(so);
	const struct {
		uint16_t embedded;
		uint32_t scope_id;
		bool queued;
	} cases[] = {
	    {3, 0, true},
	    {3, 3, true},
	    {3, 4, true},	// the field on entry is logged and overwritten
	    {9, 0, false},	// no interface 9: nothing is queued
	};
	for (const auto &c : cases) {
		struct in6_addr a = a6(0xfe80, c.embedded, 0, 1);
		struct sockaddr_in6 dst;
		sockaddr_in6_init(&dst, &a, 0, 0, 0);
		dst.sin6_scope_id = c.scope_id;
		uint32_t mtu = 1280;
		mutex_enter(softnet_lock);
		ip6_notify_pmtu(p, &dst, &mtu);
		mutex_exit(softnet_lock);
		struct mbuf *m = so->so_rcv.sb_mb;
		KT_EXPECT_EQ(m != nullptr, c.queued);
		if (m == nullptr)
			continue;
		const auto *from = mtod(m, const struct sockaddr_in6 *);
		KT_EXPECT_EQ(from->sin6_scope_id, 3u);
		KT_EXPECT_EQ(from->sin6_addr.s6_addr16[1], 0);
		KT_ASSERT(m->m_next != nullptr);
		const struct cmsghdr *cm = mtod(m->m_next, const struct cmsghdr *);
		KT_EXPECT_EQ(cm->cmsg_type, IPV6_PATHMTU);
		struct ip6_mtuinfo mi;
		memcpy(&mi, cm + 1, sizeof(mi));
		KT_EXPECT_EQ(mi.ip6m_mtu, 1280u);
		KT_EXPECT_EQ(mi.ip6m_addr.sin6_scope_id, 3u);
		KT_EXPECT_EQ(mi.ip6m_addr.sin6_addr.s6_addr16[1], 0);
		KT_EXPECT_EQ(mi.ip6m_addr.sin6_addr.s6_addr16[0], htons(0xfe80));
		sbflush(&so->so_rcv);
	}
	(void)soclose(so);
}

KTEST(ip6_mroute, an_unspecified_source_is_logged_once_an_interval_has_passed)
{
	start();
	alignas(8) static char mb[MSGBUF_HDRSIZE + 512];
	const struct in6_addr g = group(0xff0e, 0x107), none = {};
	// Seconds since the last line, and whether this one is logged.
	const struct {
		int ago;
		bool logged;
	} cases[] = {{ip6_log_interval + 1, true}, {ip6_log_interval, false}, {0, false}};
	for (const auto &c : cases) {
		memset(mb, 0, sizeof(mb));
		initmsgbuf(mb, sizeof(mb));
		ip6_log_time = (int64_t)time_uptime - c.ago;
		const uint64_t cant = ip6_stat_get(IP6_STAT_CANTFORWARD);
		input(mpacket(g, &fin, 64, &none));
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_CANTFORWARD) - cant, 1u);
		KT_EXPECT_EQ(tsup_msgbuf_has("cannot forward from :: to ff0e::107 nxt 17 received on fin0\n"),
		    c.logged);
	}
	drain();
}

namespace {

int
sol_setint(struct socket *so, int level, int name, int v)
{
	struct sockopt sopt;
	sockopt_init(&sopt, level, name, sizeof(v));
	sockopt_set(&sopt, &v, sizeof(v));
	const int error = sosetopt(so, &sopt);
	sockopt_destroy(&sopt);
	return error;
}

// An ICMPv6 message of a type, from 2001:db8:1::5 to fin's address, with
// its checksum.
struct mbuf *
icmp6_to_fin(uint8_t type)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_data = (char *)m->m_data + 16;
	const int len = (int)sizeof(struct ip6_hdr) + 8;
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = &fin;
	auto *ip6 = mtod(m, struct ip6_hdr *);
	memset(ip6, 0, (size_t)len);
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	ip6->ip6_plen = htons(8);
	ip6->ip6_nxt = IPPROTO_ICMPV6;
	ip6->ip6_hlim = 64;
	ip6->ip6_src = a6(0x2001, 0xdb8, 1, 5);
	ip6->ip6_dst = a6(0x2001, 0xdb8, 1, 2);
	uint8_t *icmp = (uint8_t *)(ip6 + 1);
	icmp[0] = type;
	const uint16_t sum = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, sizeof(struct ip6_hdr), 8);
	memcpy(icmp + 2, &sum, 2);
	return m;
}

} // namespace

// A raw ICMPv6 socket's filter is set and read back as given and passes
// just the types whose bits are set; the no-header switch takes only a
// non-zero value; a checksum must fit inside the payload; a bound local
// address is one of ours; pairing raw sockets is refused.
KTEST(raw6, filter_header_switch_checksum_room_bind_and_pairing)
{
	boot();
	struct socket *r = raw6(IPPROTO_ICMPV6);
	struct icmp6_filter f;
	memset(&f, 0, sizeof(f));
	f.icmp6_filt[200 >> 5] |= 1u << (200 & 31);
	f.icmp6_filt[192 >> 5] |= 1u << (192 & 31);
	struct sockopt sopt;
	sockopt_init(&sopt, IPPROTO_ICMPV6, ICMP6_FILTER, sizeof(f));
	sockopt_set(&sopt, &f, sizeof(f));
	KT_EXPECT_EQ(sosetopt(r, &sopt), 0);
	sockopt_destroy(&sopt);
	sockopt_init(&sopt, IPPROTO_ICMPV6, ICMP6_FILTER, sizeof(f) - 1);
	KT_EXPECT_EQ(sosetopt(r, &sopt), EINVAL);
	sockopt_destroy(&sopt);
	sockopt_init(&sopt, IPPROTO_ICMPV6, ICMP6_FILTER, sizeof(f));
	KT_EXPECT_EQ(sogetopt(r, &sopt), 0);
	KT_EXPECT_EQ(memcmp(sopt.sopt_data, &f, sizeof(f)), 0);
	sockopt_destroy(&sopt);
	static const struct { uint8_t type; bool passes; } types[] = {
		{200, true}, {201, false}, {192, true}, {193, false}, {129, false},
	};
	for (const auto &t : types) {
		const u_long before = r->so_rcv.sb_cc;
		input(icmp6_to_fin(t.type));
		KT_EXPECT_EQ(r->so_rcv.sb_cc > before, t.passes);
		if ((r->so_rcv.sb_cc > before) != t.passes)
			ktest_fail_values(__FILE__, __LINE__, "type", t.type, t.passes);
	}
	solock(r);
	sbflush(&r->so_rcv);
	sounlock(r);

	KT_EXPECT_EQ(sol_setint(r, SOL_SOCKET, SO_NOHEADER, 0), EINVAL);
	KT_EXPECT_EQ(sol_setint(r, SOL_SOCKET, SO_NOHEADER, 1), 0);
	KT_EXPECT_EQ(sol_setint(r, SOL_SOCKET, SO_NOHEADER, 7), 0);

	// Checksum at offset 2: four bytes hold it, three do not (sent to
	// ourselves).
	struct socket *c = raw6(253);
	KT_EXPECT_EQ(sol_setint(c, IPPROTO_IPV6, IPV6_CHECKSUM, 2), 0);
	struct sockaddr_in6 dst;
	const struct in6_addr far = a6(0x2001, 0xdb8, 2, 2);
	sockaddr_in6_init(&dst, &far, 0, 0, 0);
	static const struct { int len; int error; } lens[] = {{4, 0}, {3, EINVAL}, {5, 0}};
	for (const auto &l : lens) {
		IF_PURGE(&out);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		memset(mtod(m, void *), 0x5a, 8);
		m->m_len = m->m_pkthdr.len = l.len;
		KT_EXPECT_EQ(sosend(c, (struct sockaddr *)&dst, nullptr, m, nullptr, 0, curlwp),
		    l.error);
	}
	IF_PURGE(&out);

	// Bound to an address of ours, to the unspecified one, or to none.
	static const struct { struct in6_addr a; int error; } binds[] = {
		{a6(0x2001, 0xdb8, 1, 2), 0}, {in6addr_any, 0}, {a6(0x2001, 0xdb8, 1, 3), EADDRNOTAVAIL},
	};
	for (const auto &b : binds) {
		struct socket *s = raw6(253);
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		struct sockaddr_in6 *sa = mtod(nam, struct sockaddr_in6 *);
		sockaddr_in6_init(sa, &b.a, 0, 0, 0);
		nam->m_len = sizeof(*sa);
		KT_EXPECT_EQ(sobind(s, nam, curlwp), b.error);
		m_freem(nam);
		(void)soclose(s);
	}

	struct socket *d = raw6(253);
	solock(c);
	KT_EXPECT_EQ(soconnect2(c, d), EOPNOTSUPP);
	sounlock(c);
	(void)soclose(d);
	(void)soclose(c);
	(void)soclose(r);
}

// Each of the older receive options switches its own flags and no other's.
KTEST(ip6_sockopt, older_receive_options_each_switch_their_own_flags)
{
	boot();
	struct socket *s = raw6(253);
	struct in6pcb *p = sotoin6pcb(s);
	const uint32_t all = IN6P_PKTINFO | IN6P_HOPLIMIT | IN6P_HOPOPTS | IN6P_RTHDR |
	    IN6P_DSTOPTS | IN6P_RTHDRDSTOPTS;
	static const struct { int name; uint32_t bits; } opts[] = {
		{IPV6_2292PKTINFO, IN6P_PKTINFO}, {IPV6_2292HOPLIMIT, IN6P_HOPLIMIT},
		{IPV6_2292HOPOPTS, IN6P_HOPOPTS}, {IPV6_2292RTHDR, IN6P_RTHDR},
		{IPV6_2292DSTOPTS, IN6P_DSTOPTS | IN6P_RTHDRDSTOPTS},
	};
	for (const auto &o : opts) {
		p->in6p_flags &= ~(all | IN6P_RFC2292);
		KT_EXPECT_EQ(setint(s, o.name, 1), 0);
		KT_EXPECT_EQ(p->in6p_flags & all, o.bits);
		KT_EXPECT(p->in6p_flags & IN6P_RFC2292);
		int v = -1;
		KT_EXPECT_EQ(getint(s, o.name, &v), 0);
		KT_EXPECT_EQ(v, 1);
		KT_EXPECT_EQ(setint(s, o.name, 0), 0);
		KT_EXPECT_EQ(p->in6p_flags & all, 0u);
		if (ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "option", o.name, 0);
	}
	(void)soclose(s);
}

namespace {

// A received multicast packet of len bytes in all, in one cluster.
struct mbuf *
mbig(const struct in6_addr &g, struct ifnet *ifp, int len)
{
	struct mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = ifp;
	m->m_flags |= M_MCAST;
	auto *ip6 = mtod(m, struct ip6_hdr *);
	memset(ip6, 0, (size_t)len);
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	ip6->ip6_plen = htons((uint16_t)(len - (int)sizeof(struct ip6_hdr)));
	ip6->ip6_nxt = IPPROTO_UDP;
	ip6->ip6_hlim = 64;
	ip6->ip6_src = a6(0x2001, 0xdb8, 1, 5);
	ip6->ip6_dst = g;
	return m;
}

} // namespace

// A packet longer than the outgoing link is not forwarded: with the
// option set an error is made for the sender, counted as a packet too big;
// a link under the minimum MTU takes everything. The outgoing mif counts
// the packet either way.
KTEST(ip6_mroute, a_packet_past_the_outgoing_link_mtu_is_answered_too_big_or_dropped)
{
	struct socket *r = start();
	const struct in6_addr g = group(0xff0e, 0x120), s = a6(0x2001, 0xdb8, 1, 5);
	KT_ASSERT_EQ(add_mfc(r, s, g, 0, 1u << 1), 0);
	const u_long mtu0 = fout.if_mtu;
	const int pmtu0 = ip6_mcast_pmtu;
	static const struct {
		u_long mtu;
		int len, pmtu;
		bool forwarded, toobig;
	} cases[] = {
		{1280, 1280, 1, true, false},
		{1280, 1281, 1, false, true},
		{1280, 1281, 0, false, false},
		{1400, 1400, 1, true, false},
		{1400, 1401, 1, false, true},
		{1279, 1400, 1, true, false},
	};
	const u_int TOOBIG = ICMP6_STAT_OUTERRHIST + 5;
	for (const auto &c : cases) {
		fout.if_mtu = c.mtu;
		ip6_mcast_pmtu = c.pmtu;
		struct sioc_mif_req6 before, after;
		memset(&before, 0, sizeof(before));
		before.mifi = 1;
		after = before;
		KT_EXPECT_EQ(mrt6_ioctl(SIOCGETMIFCNT_IN6, &before), 0);
		const uint64_t errors = icmp6_stat_get(ICMP6_STAT_ERROR), tb = icmp6_stat_get(TOOBIG);
		input(mbig(g, &fin, c.len));
		KT_EXPECT_EQ(mrt6_ioctl(SIOCGETMIFCNT_IN6, &after), 0);
		KT_EXPECT_EQ(after.ocount - before.ocount, 1u);
		KT_EXPECT_EQ(after.obytes - before.obytes, (uint64_t)c.len);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_ERROR) - errors, c.toobig ? 1u : 0u);
		KT_EXPECT_EQ(icmp6_stat_get(TOOBIG) - tb, c.toobig ? 1u : 0u);
		int forwarded = 0;
		struct mbuf *m;
		while ((m = IF_DEQUEUE(&out)) != nullptr) {
			KT_EXPECT_EQ(m->m_pkthdr.len, c.len);
			KT_EXPECT_EQ(mtod(m, const uint8_t *)[7], 63);
			forwarded++;
			m_freem(m);
		}
		KT_EXPECT_EQ(forwarded, c.forwarded ? 1 : 0);
	}
	fout.if_mtu = mtu0;
	ip6_mcast_pmtu = pmtu0;
}

// An interface going away takes its mifs and the interface of the packets
// it holds (which are then never forwarded); another interface's going
// changes nothing, and without a router nothing happens.
KTEST(ip6_mroute, a_departing_interface_takes_its_mifs_and_its_held_packets)
{
	for (int gone_in = 1; gone_in >= 0; gone_in--) {
		struct socket *r = start();
		struct ifnet *gone = gone_in ? &fin : lo0ifp;
		const struct in6_addr g = group(0xff0e, (uint16_t)(0x130 + gone_in)),
				      s = a6(0x2001, 0xdb8, 1, 5);
		input(mpacket(g, &fin));
		input(mpacket(g, &fin));
		int u[4];
		KT_EXPECT_EQ(upcalls(r, u, 4), 1);
		mutex_enter(softnet_lock);
		ip6_mrouter_detach(gone);
		mutex_exit(softnet_lock);
		// The input mif is free again only if its interface went.
		KT_EXPECT_EQ(add_mif(r, 0, &fin), gone_in ? 0 : EADDRINUSE);
		KT_EXPECT_EQ(add_mif(r, 1, &fout), EADDRINUSE);
		KT_EXPECT_EQ(add_mfc(r, s, g, 0, 1u << 1), 0);
		KT_EXPECT_EQ(drain(), gone_in ? 0 : 2);
		// The table works on: later packets go out.
		input(mpacket(g, &fin));
		KT_EXPECT_EQ(drain(), 1);
	}
	(void)soclose(router);
	router = nullptr;
	KT_EXPECT(ip6_mrouter == nullptr);
	mutex_enter(softnet_lock);
	ip6_mrouter_detach(&fin);
	mutex_exit(softnet_lock);
	KT_EXPECT(ip6_mrouter == nullptr);
}

// A packet without an entry that cannot be held or told to the daemon,
// whichever request fails, is refused with ENOBUFS, keeps nothing and
// makes no upcall; the next one is held and told as usual, and a later
// packet of the flow that cannot be held leaves the held queue as it was.
KTEST(ip6_mroute, an_upcall_that_cannot_be_had_keeps_nothing)
{
	struct socket *r = start();
	const struct in6_addr g = group(0xff0e, 0x140), s = a6(0x2001, 0xdb8, 1, 5);
	for (int stage = 0; stage < 2; stage++) {
		u_int failed = 0;
		for (u_int n = 1;; n++) {
			const struct ktest_mem_out before = ktest_mem_out();
			const uint64_t calls = mrt6stat[MRT6_STAT_UPCALLS];
			struct mbuf *m = mpacket(g, &fin);
			mutex_enter(softnet_lock);
			ktest_allocfail_nth(n);
			const int error = ip6_mforward(mtod(m, struct ip6_hdr *), &fin, m);
			const u_int f = ktest_allocfail_off();
			mutex_exit(softnet_lock);
			m_freem(m);
			if (f == 0) {
				KT_EXPECT_EQ(error, 0);
				KT_EXPECT_EQ(mrt6stat[MRT6_STAT_UPCALLS] - calls, stage == 0 ? 1u : 0u);
				break;
			}
			failed++;
			KT_EXPECT_EQ(error, ENOBUFS);
			KT_EXPECT_EQ(mrt6stat[MRT6_STAT_UPCALLS], calls);
			int u[2];
			KT_EXPECT_EQ(upcalls(r, u, 2), 0);
			KT_EXPECT_MEM_OUT(before);
			KT_ASSERT(n < 20);
		}
		// The table entry and the upcall (first), the held packet (both).
		KT_EXPECT_GE(failed, stage == 0 ? 4u : 2u);
		if (stage == 0) {
			// The upcall comes from the packet's source, no port, no zone.
			struct mbuf *rec = r->so_rcv.sb_mb;
			KT_ASSERT(rec != nullptr && rec->m_type == MT_SONAME);
			struct sockaddr_in6 from;
			KT_ASSERT_EQ(rec->m_len, (int)sizeof(from));
			memcpy(&from, mtod(rec, void *), sizeof(from));
			KT_EXPECT_EQ(from.sin6_family, AF_INET6);
			KT_EXPECT_EQ(from.sin6_len, sizeof(from));
			KT_EXPECT_EQ(from.sin6_port, 0);
			KT_EXPECT_EQ(from.sin6_flowinfo, 0u);
			KT_EXPECT_EQ(from.sin6_scope_id, 0u);
			KT_EXPECT(in6_equal(&from.sin6_addr, &s));
		}
		int u[2];
		KT_EXPECT_EQ(upcalls(r, u, 2), stage == 0 ? 1 : 0);
	}
	KT_EXPECT_EQ(add_mfc(r, s, g, 0, 1u << 1), 0);
	KT_EXPECT_EQ(drain(), 2);
}

// PIM input by length and kind: under eight bytes too short; a message
// other than a Register goes to the raw sockets whole; a Register with a
// register mif is taken apart once it holds an inner header (48 bytes):
// the inner packet is queued for input as if received, the raw sockets
// get the PIM header and the inner one; without a register mif it is
// dropped; a shorter one is too short and bad.
KTEST(ip6_mroute, pim_messages_by_length_and_the_register_taken_apart)
{
	struct socket *r = start();
	struct mif6ctl reg = {2, MIFF_REGISTER, 0, (uint16_t)fin.if_index};
	enum { NOTHING, RAW, DECAP };
	static const struct {
		const char *what;
		int type, pimlen;
		bool regmif;
		int tooshort, bad, registers;
		int where;
		int rawlen;	// bytes the raw socket gets past the IPv6 header
	} cases[] = {
		{"seven bytes", 0, 7, true, 1, 0, 0, NOTHING, 0},
		{"a hello of eight", 0, 8, true, 0, 0, 0, RAW, 8},
		{"a hello of 20", 0, 20, true, 0, 0, 0, RAW, 20},
		{"a register of 47", 1, 47, true, 1, 1, 1, NOTHING, 0},
		{"a register of 48", 1, 48, true, 0, 0, 1, DECAP, 48},
		{"a register of 60", 1, 60, true, 0, 0, 1, DECAP, 48},
		{"a register without its mif", 1, 48, false, 0, 0, 1, NOTHING, 0},
	};
	struct socket *pr = raw6(IPPROTO_PIM);
	bool added = false;
	for (const auto &c : cases) {
		if (c.regmif && !added) {
			KT_ASSERT_EQ(setopt(r, MRT6_ADD_MIF, &reg, sizeof(reg)), 0);
			added = true;
		} else if (!c.regmif && added) {
			uint16_t two = 2;
			KT_ASSERT_EQ(setopt(r, MRT6_DEL_MIF, &two, sizeof(two)), 0);
			added = false;
		}
		struct mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
		const int len = (int)sizeof(struct ip6_hdr) + c.pimlen;
		m->m_len = m->m_pkthdr.len = len;
		m->m_pkthdr.rcvif = &fin;
		auto *ip6 = mtod(m, struct ip6_hdr *);
		memset(ip6, 0, (size_t)len);
		ip6->ip6_flow = htonl(IPV6_VERSION << 24);
		ip6->ip6_plen = htons((uint16_t)c.pimlen);
		ip6->ip6_nxt = IPPROTO_PIM;
		ip6->ip6_hlim = 64;
		ip6->ip6_src = a6(0x2001, 0xdb8, 1, 7);
		ip6->ip6_dst = a6(0x2001, 0xdb8, 1, 2);
		uint8_t *pim = (uint8_t *)(ip6 + 1);
		pim[0] = (uint8_t)(0x20 | c.type);
		if (c.pimlen >= 48) {
			auto *inner = (struct ip6_hdr *)(pim + 8);
			inner->ip6_flow = htonl(IPV6_VERSION << 24);
			inner->ip6_plen = htons((uint16_t)(c.pimlen - 48));
			inner->ip6_nxt = IPPROTO_NONE;
			inner->ip6_hlim = 9;
			inner->ip6_dst = group(0xff0e, 0x150);
			inner->ip6_src = a6(0x2001, 0xdb8, 3, 3);
		}
		if (c.pimlen >= 8) {
			const int sumlen = c.type == 1 ? 8 : c.pimlen;
			const uint16_t sum = (uint16_t)in6_cksum(m, IPPROTO_PIM, sizeof(struct ip6_hdr),
			    (uint32_t)sumlen);
			memcpy(pim + 2, &sum, 2);
		}
		const uint64_t shorts = pim6stat[PIM6_STAT_RCV_TOOSHORT],
			       bad = pim6stat[PIM6_STAT_RCV_BADREGISTERS],
			       regs = pim6stat[PIM6_STAT_RCV_REGISTERS], total = pim6stat[PIM6_STAT_RCV_TOTAL];
		sbflush(&pr->so_rcv);
		input(m);
		KT_EXPECT_EQ(pim6stat[PIM6_STAT_RCV_TOTAL] - total, 1u);
		KT_EXPECT_EQ(pim6stat[PIM6_STAT_RCV_TOOSHORT] - shorts, (uint64_t)c.tooshort);
		KT_EXPECT_EQ(pim6stat[PIM6_STAT_RCV_BADREGISTERS] - bad, (uint64_t)c.bad);
		KT_EXPECT_EQ(pim6stat[PIM6_STAT_RCV_REGISTERS] - regs, (uint64_t)c.registers);
		int got = 0;
		for (struct mbuf *rec = pr->so_rcv.sb_mb; rec != nullptr; rec = rec->m_nextpkt)
			for (struct mbuf *d = rec; d != nullptr; d = d->m_next)
				if (d->m_type == MT_DATA)
					got += d->m_len;
		KT_EXPECT_EQ(got, c.where == NOTHING ? 0 : c.rawlen);
		struct mbuf *q = IF_DEQUEUE(&ip6intrq);
		KT_EXPECT_EQ(q != nullptr, c.where == DECAP);
		if (q != nullptr) {
			uint8_t h[40];
			KT_EXPECT_EQ(q->m_pkthdr.len, c.pimlen - 8);
			m_copydata(q, 0, 40, h);
			KT_EXPECT_EQ(h[0] >> 4, 6);
			KT_EXPECT_EQ(h[7], 9);
			const struct in6_addr g = group(0xff0e, 0x150);
			KT_EXPECT(memcmp(h + 24, &g, 16) == 0);
			KT_EXPECT(q->m_pkthdr.rcvif != nullptr &&
			    strcmp(q->m_pkthdr.rcvif->if_xname, "register_mif") == 0);
			m_freem(q);
		}
		if (ktest_failed()) {
			ktest_fail(__FILE__, __LINE__, c.what);
			break;
		}
	}
	(void)soclose(pr);
	(void)soclose(r);
	router = nullptr;
}

// A packet this node sends to a group goes to the multicast router too:
// with an entry it is also sent on the entry's mifs (counted out on the
// mif it left by as well), without one it draws an upcall naming that
// mif; a packet already forwarded is not given to the router again.
KTEST(ip6_mroute, packets_this_node_sends_to_a_group_are_forwarded_too)
{
	struct socket *r = start();
	const struct in6_addr g = group(0xff0e, 0x160), s = a6(0x2001, 0xdb8, 1, 2);
	auto send = [&](int flags) {
		struct mbuf *m = mpacket(g, nullptr, 5, &s);
		m->m_pkthdr.rcvif = nullptr;
		struct ip6_mcast_opts im6o;
		memset(&im6o, 0, sizeof(im6o));
		im6o.im6o_multicast_ifp = &fin;
		im6o.im6o_multicast_hlim = 5;
		im6o.im6o_multicast_loop = 0;
		mutex_enter(softnet_lock);
		const int error = ip6_output(m, nullptr, nullptr, flags, &im6o, nullptr, nullptr);
		mutex_exit(softnet_lock);
		return error;
	};
	auto ocount = [](uint16_t mifi) {
		struct sioc_mif_req6 mr;
		memset(&mr, 0, sizeof(mr));
		mr.mifi = mifi;
		KT_EXPECT_EQ(mrt6_ioctl(SIOCGETMIFCNT_IN6, &mr), 0);
		return mr.ocount;
	};
	// No entry: an upcall for mif 0, nothing out on fout.
	KT_EXPECT_EQ(send(0), 0);
	int u[4];
	KT_EXPECT_EQ(upcalls(r, u, 4), 1);
	KT_EXPECT_EQ(u[0], MRT6MSG_NOCACHE << 8 | 0);
	KT_EXPECT_EQ(drain(), 0);
	// With the entry: once on fout, counted out on both mifs.
	KT_ASSERT_EQ(add_mfc(r, s, g, 0, 1u << 1), 0);
	(void)drain();
	const uint64_t out0 = ocount(0), out1 = ocount(1);
	KT_EXPECT_EQ(send(0), 0);
	int hl[4];
	KT_EXPECT_EQ(sent_hlims(hl, 4), 1);
	KT_EXPECT_EQ(hl[0], 4);
	KT_EXPECT_EQ(ocount(0) - out0, 1u);
	KT_EXPECT_EQ(ocount(1) - out1, 1u);
	KT_EXPECT_EQ(upcalls(r, u, 4), 0);
	// Sent as forwarded: the router is not asked.
	KT_EXPECT_EQ(send(IPV6_FORWARDING), 0);
	KT_EXPECT_EQ(drain(), 0);
	KT_EXPECT_EQ(ocount(1) - out1, 1u);
}

// A group packet sent by an interface that does not do multicast is
// refused with ENETUNREACH and counted as having no route.
KTEST(ip6_mroute, a_group_packet_by_an_interface_without_multicast_is_unreachable)
{
	boot();
	const struct in6_addr g = group(0xff0e, 0x170), s = a6(0x2001, 0xdb8, 2, 2);
	static const struct {
		bool multicast;
		int error, noroute, sent;
	} cases[] = {{false, ENETUNREACH, 1, 0}, {true, 0, 0, 1}};
	const int flags0 = fout.if_flags;
	(void)drain();
	for (const auto &c : cases) {
		fout.if_flags = c.multicast ? flags0 | IFF_MULTICAST : flags0 & ~IFF_MULTICAST;
		struct mbuf *m = mpacket(g, nullptr, 5, &s);
		m->m_pkthdr.rcvif = nullptr;
		struct ip6_mcast_opts im6o;
		memset(&im6o, 0, sizeof(im6o));
		im6o.im6o_multicast_ifp = &fout;
		im6o.im6o_multicast_hlim = 5;
		const uint64_t noroute = ip6_stat_get(IP6_STAT_NOROUTE);
		mutex_enter(softnet_lock);
		const int error = ip6_output(m, nullptr, nullptr, 0, &im6o, nullptr, nullptr);
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(error, c.error);
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_NOROUTE) - noroute, (uint64_t)c.noroute);
		KT_EXPECT_EQ(drain(), c.sent);
	}
	fout.if_flags = flags0;
}

// A group packet sent where this node is itself a member comes back to it
// too, marked as looped, unless the sender asked for no loop; one for a
// group it has not joined does not.
KTEST(ip6_mroute, group_packets_loop_back_to_a_member_unless_asked_not_to)
{
	boot();
	const struct in6_addr g = group(0xff0e, 0x180), other = group(0xff0e, 0x181),
			      s = a6(0x2001, 0xdb8, 2, 2);
	int error = 0;
	mutex_enter(softnet_lock);
	struct in6_multi *inm = in6_addmulti(&g, &fout, &error);
	mutex_exit(softnet_lock);
	KT_ASSERT(inm != nullptr);
	static const struct {
		bool joined;
		uint8_t loop;
		bool looped;
	} cases[] = {{true, 1, true}, {true, 0, false}, {false, 1, false}};
	(void)drain();
	for (const auto &c : cases) {
		struct mbuf *m = mpacket(c.joined ? g : other, nullptr, 5, &s);
		m->m_pkthdr.rcvif = nullptr;
		struct ip6_mcast_opts im6o;
		memset(&im6o, 0, sizeof(im6o));
		im6o.im6o_multicast_ifp = &fout;
		im6o.im6o_multicast_hlim = 5;
		im6o.im6o_multicast_loop = c.loop;
		mutex_enter(softnet_lock);
		KT_EXPECT_EQ(ip6_output(m, nullptr, nullptr, 0, &im6o, nullptr, nullptr), 0);
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(drain(), 1);
		struct mbuf *q = IF_DEQUEUE(&ip6intrq);
		KT_EXPECT_EQ(q != nullptr, c.looped);
		if (q != nullptr) {
			uint8_t h[40];
			KT_ASSERT(q->m_pkthdr.len == 48);
			m_copydata(q, 0, 40, h);
			KT_EXPECT(memcmp(h + 24, &g, 16) == 0);
			KT_EXPECT(memcmp(h + 8, &s, 16) == 0);
			KT_EXPECT(q->m_flags & M_LOOP);
			m_freem(q);
		}
		KT_EXPECT(IF_DEQUEUE(&ip6intrq) == nullptr);
	}
	mutex_enter(softnet_lock);
	in6_delmulti(inm);
	mutex_exit(softnet_lock);
}

// The checksum offset of raw sockets: -1 (none) or an even offset; an
// ICMPv6 socket's is fixed at 2, which is all it takes and all it reads
// back; a datagram socket's request reaches the same rule.
KTEST(ip6_sockopt, checksum_offsets_even_or_none_and_fixed_for_icmp)
{
	boot();
	struct socket *r = raw6(253);
	struct socket *icmp = raw6(IPPROTO_ICMPV6);
	auto get = [](struct socket *s) {
		int v = -100;
		struct sockopt sopt;
		sockopt_init(&sopt, IPPROTO_IPV6, IPV6_CHECKSUM, sizeof(v));
		KT_EXPECT_EQ(sogetopt(s, &sopt), 0);
		sockopt_get(&sopt, &v, sizeof(v));
		sockopt_destroy(&sopt);
		return v;
	};
	KT_EXPECT_EQ(get(r), -1);
	KT_EXPECT_EQ(get(icmp), 2);
	static const struct {
		int v, error, after;	// on the raw socket of protocol 253
		int icmp_error;
	} rows[] = {
		{-2, EINVAL, -1, EINVAL}, {-1, 0, -1, EINVAL}, {0, 0, 0, EINVAL},
		{1, EINVAL, 0, EINVAL},   {2, 0, 2, 0},        {3, EINVAL, 2, EINVAL},
		{4, 0, 4, EINVAL},        {-1, 0, -1, EINVAL},
	};
	for (const auto &k : rows) {
		const bool failed = ktest_failed();
		KT_EXPECT_EQ(sol_setint(r, IPPROTO_IPV6, IPV6_CHECKSUM, k.v), k.error);
		KT_EXPECT_EQ(get(r), k.after);
		KT_EXPECT_EQ(sol_setint(icmp, IPPROTO_IPV6, IPV6_CHECKSUM, k.v), k.icmp_error);
		KT_EXPECT_EQ(get(icmp), 2);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "offset", k.v, k.error);
	}
	struct socket *u;
	KT_ASSERT_EQ(socreate(AF_INET6, &u, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	KT_EXPECT_EQ(sol_setint(u, IPPROTO_IPV6, IPV6_CHECKSUM, 3), EINVAL);
	KT_EXPECT_EQ(sol_setint(u, IPPROTO_IPV6, IPV6_CHECKSUM, 6), 0);
	KT_EXPECT_EQ(get(u), 6);
	// Only the checksum option at the IPv6 level is this routine's.
	struct sockopt sopt;
	sockopt_init(&sopt, IPPROTO_IPV6, IPV6_UNICAST_HOPS, sizeof(int));
	KT_EXPECT_EQ(ip6_raw_ctloutput(0, r, &sopt), ENOPROTOOPT);
	sockopt_destroy(&sopt);
	sockopt_init(&sopt, IPPROTO_ICMPV6, IPV6_CHECKSUM, sizeof(int));
	KT_EXPECT_EQ(ip6_raw_ctloutput(0, r, &sopt), ENOPROTOOPT);
	sockopt_destroy(&sopt);
	(void)soclose(u);
	(void)soclose(icmp);
	(void)soclose(r);
}

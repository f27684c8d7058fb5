// The filter's replies to IPv6 packets at kernel level: scapy's packets
// (reply6_packets.h, written by gen_reply6_packets.py) come in on a
// recording interface without neighbour discovery, a return-rst or
// return-icmp rule blocks them, and what the interface is given must equal
// the reply scapy made, checksums included; nothing answers a multicast.
// Released packets are re-injected into IPv6 input and output.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/callout.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "sys/kmem.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "net/route.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"
#include "netinet6/scope6_var.h"
#include "sys/endian.h"
#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_auth.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/dist/ipf/reply6_packets.h"

extern struct domain inetdomain;

uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	static uint8_t b = 0x27;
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

struct ifnet rec;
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

const reply6_packet *
packet(const char *name)
{
	for (const reply6_packet &p : reply6_packets)
		if (strcmp(p.name, name) == 0)
			return &p;
	return nullptr;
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
	(void)&inetdomain;
	(void)&inet6domain;
	domaininit(true);
	ifinit();
	time_second = 1000;
	time_uptime = 1000;
	loopattach(1);
	if_attachdomain();
	lo0ifp->if_flags |= IFF_UP | IFF_RUNNING;
	lo0ifp->if_output = drop_output;
	if_initname(&rec, "rec", 0);
	rec.if_type = 1;	// other: no neighbour discovery
	rec.if_mtu = 1500;
	rec.if_flags = IFF_POINTOPOINT | IFF_MULTICAST;
	rec.if_start = nostart;
	rec.if_ioctl = noioctl;
	if_attach(&rec);
	rec.if_output = rec_output;
	if_attachdomain();
	rec.if_flags |= IFF_UP | IFF_RUNNING;
	struct in6_addr us = {};
	us.s6_addr[0] = 0xfd;
	us.s6_addr[3] = 1;
	us.s6_addr[15] = 1;
	struct sockaddr_in6 net, gw, mask;
	sockaddr_in6_init(&gw, &us, 0, 0, 0);
	struct in6_addr m = {};
	memset(m.s6_addr, 0xff, 8);
	sockaddr_in6_init(&mask, &m, 0, 0, 0);
	struct in6_addr pfx = us;
	pfx.s6_addr[15] = 0;
	sockaddr_in6_init(&net, &pfx, 0, 0, 0);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_addr_add(&rec, &us, 64, 0), 0);
	// The peer's network on the interface, as a point-to-point link has it.
	(void)rtrequest(RTM_ADD, (const struct sockaddr *)&net, (const struct sockaddr *)&gw,
	    (const struct sockaddr *)&mask, RTF_UP | RTF_STATIC, nullptr);
	mutex_exit(softnet_lock);
}

// The next packet the interface was given, or 0 when none is left.
int
next_out(uint8_t *buf, int size)
{
	struct mbuf *m = IF_DEQUEUE(&out);
	if (m == nullptr)
		return 0;
	const int n = m->m_pkthdr.len < size ? m->m_pkthdr.len : size;
	m_copydata(m, 0, n, buf);
	m_freem(m);
	return n;
}

void
drain()
{
	uint8_t b[64];
	while (next_out(b, sizeof(b)) != 0)
		;
}

// A packet of the table into ip6_input as the interface received it.
void
input(const char *name, int mflags = 0)
{
	const reply6_packet *p = packet(name);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (p->len > MHLEN)
		(void)m_clget(m, M_WAIT);
	m->m_len = m->m_pkthdr.len = p->len;
	m->m_pkthdr.rcvif = &rec;
	m->m_flags |= mflags;
	memcpy(mtod(m, uint8_t *), p->bytes, (size_t)p->len);
	ip6_input(m);
}

// An inbound IPv6 rule for one protocol, blocking quickly with flags.
frentry *
rule6(uint32_t flags, int proto)
{
	boot();
	frentry *fr = (frentry *)kmem_zalloc(sizeof(*fr), KM_SLEEP);
	mutex_init(&fr->fe_lock, MUTEX_DEFAULT, IPL_NONE);
	fr->fe_refcnt = 1;
	fr->fe_type = FRT_IPF;
	fr->fe_flags = FRF_BLOCK | FRF_QUICK | flags | FRF_COPIED;
	fr->fe_version = 6;
	fripf *fi = (fripf *)kmem_zalloc(sizeof(*fi), KM_SLEEP);
	fr->fe_data = fi;
	fr->fe_dsize = sizeof(*fi);
	fi->fri_ip.ps_version = 6;
	fi->fri_mip.ps_version = 0xf;
	fi->fri_ip.ps_proto = (uint8_t)proto;
	fi->fri_mip.ps_proto = 0xff;
	return fr;
}

void
start(frentry *fr)
{
	boot();
	memset(frstats, 0, sizeof(frstats));
	KT_ASSERT_EQ(ipf_enable(1), 0);
	rw_enter(&ipf_mutex, RW_WRITER);
	ipfilter6[0][fr_active] = fr;
	rw_exit(&ipf_mutex);
	fr_cacheclear();
	mutex_enter(softnet_lock);
	drain();
}

void
stop()
{
	drain();
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// The next packet given to the interface equals the named scapy packet.
void
expect_reply(const char *name)
{
	const reply6_packet *want = packet(name);
	uint8_t b[1600];
	const int n = next_out(b, sizeof(b));
	KT_ASSERT_EQ(n, want->len);
	KT_EXPECT_EQ(memcmp(b, want->bytes, (size_t)n), 0);
}

} // namespace

KTEST(ipf_reply6, resets_for_syns_and_acks_none_for_resets_bad_sums_or_multicast)
{
	start(rule6(FRF_RETRST, IPPROTO_TCP));
	input("syn");
	expect_reply("syn_reply");
	input("ack");
	expect_reply("ack_reply");
	KT_EXPECT_EQ(frstats[1].fs_return, 2u);

	input("rst");
	input("syn_badsum");
	input("syn_mcast", M_MCAST);
	input("syn_mcast");
	uint8_t b[64];
	KT_EXPECT_EQ(next_out(b, sizeof(b)), 0);
	KT_EXPECT_EQ(frstats[0].fs_block, 6u);
	stop();
}

KTEST(ipf_reply6, return_icmp_answers_one_host_only_and_never_an_error)
{
	frentry *fr = rule6(FRF_RETICMP, IPPROTO_ICMPV6);
	fr->fe_icmpcode = 1;
	start(fr);
	input("echo");
	expect_reply("echo_reply");

	// Link multicast, multicast destinations, and an error: no reply.
	input("echo_mcast", M_MCAST);
	input("echo_site_mcast");
	input("unreach");
	uint8_t b[64];
	KT_EXPECT_EQ(next_out(b, sizeof(b)), 0);
	KT_EXPECT_EQ(frstats[0].fs_block, 4u);

	// The same rule still answers a unicast query.
	input("echo");
	expect_reply("echo_reply");
	stop();
}

// The rule's code as it is; 4 is port unreachable here, with no MTU in
// the unused word.
KTEST(ipf_reply6, port_unreachable_leaves_its_unused_word_empty)
{
	static const struct {
		uint8_t code;
		const char *reply;
	} cases[] = {{1, "echo_reply"}, {4, "echo_port_reply"}};
	for (const auto &c : cases) {
		frentry *fr = rule6(FRF_RETICMP, IPPROTO_ICMPV6);
		fr->fe_icmpcode = c.code;
		start(fr);
		input("echo");
		expect_reply(c.reply);
		stop();
	}
}

// The kernel keeps a link-local address's zone inside it; the wire never.
KTEST(ipf_reply6, replies_between_link_local_addresses_carry_no_zone)
{
	boot();
	struct in6_addr ll = {};
	ll.s6_addr[0] = 0xfe;
	ll.s6_addr[1] = 0x80;
	ll.s6_addr[15] = 1;
	KT_ASSERT_EQ(in6_setscope(&ll, &rec, nullptr), 0);
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(in6_addr_add(&rec, &ll, 64, 0), 0);
	struct in6_addr m = {}, pfx = ll;
	memset(m.s6_addr, 0xff, 8);
	pfx.s6_addr[15] = 0;
	struct sockaddr_in6 net, gw, mask;
	sockaddr_in6_init(&net, &pfx, 0, 0, 0);
	sockaddr_in6_init(&gw, &ll, 0, 0, 0);
	sockaddr_in6_init(&mask, &m, 0, 0, 0);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&net, (const struct sockaddr *)&gw,
	    (const struct sockaddr *)&mask, RTF_UP | RTF_STATIC, nullptr), 0);
	// First on the link, so a reply from the link's own address uses it.
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, &rec)
		if (ifa->ifa_addr->sa_family == AF_INET6 &&
		    memcmp(&((const struct sockaddr_in6 *)ifa->ifa_addr)->sin6_addr, &ll, sizeof(ll)) == 0)
			break;
	KT_ASSERT_NE(ifa, nullptr);
	TAILQ_REMOVE(&rec.if_addrlist, ifa, ifa_list);
	TAILQ_INSERT_HEAD(&rec.if_addrlist, ifa, ifa_list);
	mutex_exit(softnet_lock);
	frentry *fr = rule6(FRF_RETICMP, IPPROTO_ICMPV6);
	fr->fe_icmpcode = 1;
	start(fr);
	input("ll_echo");
	expect_reply("ll_echo_reply");
	stop();
}

KTEST(ipf_reply6, released_packets_reenter_ipv6_input_and_output)
{
	start(nullptr);
	const reply6_packet *p = packet("syn_reply");
	fr_info fin;
	memset(&fin, 0, sizeof(fin));
	fin.fin_sum.ps_version = 6;

	// Outbound: through ip6_output to the peer, unchanged.
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = p->len;
	memcpy(mtod(m, uint8_t *), p->bytes, (size_t)p->len);
	fin.fin_dir = 1;
	KT_EXPECT_EQ(ipf_inject(&fin, m), 0);
	expect_reply("syn_reply");

	// Inbound: onto the IPv6 input queue, dropped with 55 when it is full.
	m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = p->len;
	memcpy(mtod(m, uint8_t *), p->bytes, (size_t)p->len);
	fin.fin_dir = 0;
	const int before = ip6intrq.ifq_len;
	KT_EXPECT_EQ(ipf_inject(&fin, m), 0);
	KT_EXPECT_EQ(ip6intrq.ifq_len, before + 1);
	const int maxlen = ip6intrq.ifq_maxlen;
	ip6intrq.ifq_maxlen = ip6intrq.ifq_len;
	const uint64_t drops = ip6intrq.ifq_drops;
	m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 40;
	KT_EXPECT_EQ(ipf_inject(&fin, m), ENOBUFS);
	KT_EXPECT_EQ(ip6intrq.ifq_drops, drops + 1);
	ip6intrq.ifq_maxlen = maxlen;
	IF_PURGE(&ip6intrq);
	stop();
}

namespace {

// An IPv6 UDP datagram of len bytes from us to the peer, routed to the
// interface by a route-to rule's destination: the router's result.
int
route6(int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	(void)m_clget(m, M_WAIT);
	m->m_len = m->m_pkthdr.len = len;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, (size_t)len);
	p[0] = 0x60;
	be16enc(p + 4, (uint16_t)(len - 40));
	p[6] = IPPROTO_UDP;
	p[7] = 64;
	p[8] = 0xfd, p[11] = 1, p[23] = 1;	// fd00:1::1
	p[24] = 0xfd, p[27] = 1, p[39] = 2;	// fd00:1::2
	be16enc(p + 40, 1234);
	be16enc(p + 42, 53);
	be16enc(p + 44, (uint16_t)(len - 40));
	fr_info fin;
	memset(&fin, 0, sizeof(fin));
	fin.fin_iphdr = p;
	fin.fin_mbufp = &m;
	fin.fin_mbuf = m;
	fin.fin_dir = 1;
	fin.fin_iface = &rec;
	(void)fr_makefrip(40, p, &fin);
	frdest fd;
	memset(&fd, 0, sizeof(fd));
	struct mbuf *mp = m;
	return fr_fastroute(m, &mp, &fin, &fd, &rec);
}

}  // namespace

KTEST(ipf_reply6, route_to_sends_up_to_the_neighbour_discovery_link_mtu)
{
	boot();
	struct nd6_ifdata *nd = nd6_ifinfo(&rec);
	KT_ASSERT(nd != nullptr);
	const uint32_t link = nd->link_mtu, max = nd->max_mtu;
	const struct {
		uint32_t link_mtu, max_mtu;
		int len, error;
	} cases[] = {
		{0, 0, 1500, 0}, {0, 0, 1501, EMSGSIZE},
		{1280, 0, 1280, 0}, {1280, 0, 1281, EMSGSIZE}, {1280, 1400, 1281, EMSGSIZE},
		{0, 1400, 1400, 0}, {0, 1400, 1401, EMSGSIZE},
		// Above the interface's, neither counts.
		{1600, 1600, 1500, 0}, {1600, 1600, 1501, EMSGSIZE},
	};
	mutex_enter(softnet_lock);
	drain();
	for (const auto &c : cases) {
		nd->link_mtu = c.link_mtu;
		nd->max_mtu = c.max_mtu;
		const int error = route6(c.len);
		if (error != c.error)
			hw_test_note("route-to case failed");
		KT_EXPECT_EQ(error, c.error);
		uint8_t b[64];
		KT_EXPECT_EQ(next_out(b, sizeof(b)), c.error == 0 ? 64 : 0);
		drain();
	}
	nd->link_mtu = link;
	nd->max_mtu = max;
	mutex_exit(softnet_lock);
}

namespace {

// The ones'-complement sum of an ICMPv6 message with its pseudo-header.
uint32_t
icmp6_sum(const uint8_t *ip6, int plen)
{
	uint32_t s = 0;
	for (int i = 8; i < 40; i += 2)
		s += (uint32_t)(ip6[i] << 8 | ip6[i + 1]);
	s += (uint32_t)plen + 58;
	const uint8_t *p = ip6 + 40;
	for (int i = 0; i + 1 < plen; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (plen & 1)
		s += (uint32_t)p[plen - 1] << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return s;
}

} // namespace

// An unreachable quotes as much of the offending packet as keeps the
// reply within 1280 bytes: whole below that, cut at 1192 bytes after its
// header above it; its sum is good and its header this host's.
KTEST(ipf_reply6, an_unreachable_quotes_up_to_the_minimum_mtu)
{
	const int datas[] = {0, 16, 48, 49, 100, 1183, 1184, 1185, 1400};
	for (int d : datas) {
		frentry *fr = rule6(FRF_RETICMP, IPPROTO_ICMPV6);
		fr->fe_icmpcode = 1;
		start(fr);
		const reply6_packet *echo = packet("echo");
		static uint8_t q[1600], b[1600];
		memcpy(q, echo->bytes, 48);
		for (int i = 0; i < d; i++)
			q[48 + i] = (uint8_t)(i * 7);
		const int plen = 8 + d;
		q[4] = (uint8_t)(plen >> 8);
		q[5] = (uint8_t)plen;
		q[42] = q[43] = 0;
		const uint32_t sum = ~icmp6_sum(q, plen) & 0xffff;
		q[42] = (uint8_t)(sum >> 8);
		q[43] = (uint8_t)sum;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		if (40 + plen > (int)MHLEN)
			(void)m_clget(m, M_WAIT);
		m->m_len = m->m_pkthdr.len = 40 + plen;
		m->m_pkthdr.rcvif = &rec;
		memcpy(mtod(m, uint8_t *), q, (size_t)(40 + plen));
		ip6_input(m);
		const int quoted = plen < 1192 ? plen : 1192;
		const int n = next_out(b, sizeof(b));
		KT_EXPECT_EQ(n, 88 + quoted);
		if (n == 88 + quoted) {
			KT_EXPECT_EQ(b[0] >> 4, 6);
			KT_EXPECT_EQ(b[4] << 8 | b[5], n - 40);
			KT_EXPECT_EQ(b[6], 58);
			KT_EXPECT_EQ(b[7], 64);
			KT_EXPECT_EQ(memcmp(b + 8, q + 24, 16), 0);
			KT_EXPECT_EQ(memcmp(b + 24, q + 8, 16), 0);
			KT_EXPECT_EQ(b[40], 1);
			KT_EXPECT_EQ(b[41], 1);
			KT_EXPECT_EQ(b[44] | b[45] | b[46] | b[47], 0);
			KT_EXPECT_EQ(icmp6_sum(b, n - 40), 0xffffu);
			KT_EXPECT_EQ(memcmp(b + 48, q, (size_t)(40 + quoted)), 0);
		}
		stop();
	}
}

// An error asked for by its ICMP number goes out with the ICMPv6 number
// of the same meaning; a type with none, a type past 18 or a code past 13
// sends nothing. Each reply's checksum is summed over its pseudo-header
// here.
KTEST(ipf_reply6, icmp_types_become_their_icmpv6_numbers)
{
	const struct {
		int type;
		int code;
		int want;	// -1: nothing sent
	} cases[] = {
		{0, 0, 129}, {3, 1, 1}, {5, 0, 137}, {8, 0, 128}, {11, 0, 3}, {12, 0, 4},
		{4, 0, -1}, {13, 0, -1}, {18, 0, -1}, {19, 0, -1}, {3, 13, 1}, {3, 14, -1},
	};
	start(rule6(0, IPPROTO_TCP));	// a rule matching nothing sent here
	const reply6_packet *p = packet("echo");
	for (const auto &c : cases) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = p->len;
		m->m_pkthdr.rcvif = &rec;
		memcpy(mtod(m, uint8_t *), p->bytes, (size_t)p->len);
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		fin.fin_sum.ps_version = 6;
		fin.fin_iphdr = mtod(m, uint8_t *);
		fin.fin_mbuf = m;
		fin.fin_mbufp = &m;
		fin.fin_iface = &rec;
		KT_ASSERT_EQ(fr_makefrip(40, fin.fin_iphdr, &fin), 0);
		fin.fin_icmpcode = (uint8_t)c.code;
		const int r = fr_send_icmp_err(c.type, &fin, 1);
		m_freem(m);
		uint8_t b[1600];
		const int n = next_out(b, sizeof(b));
		char note[32];
		snprintf(note, sizeof(note), "type %d code %d", c.type, c.code);
		hw_test_note(note);
		if (c.want < 0) {
			KT_EXPECT_EQ(r, -1);
			KT_EXPECT_EQ(n, 0);
			continue;
		}
		KT_EXPECT_EQ(r, 0);
		KT_ASSERT_EQ(n, 48 + p->len - 40 + 40);
		KT_EXPECT_EQ(b[6], IPPROTO_ICMPV6);
		KT_EXPECT_EQ(b[40], (uint8_t)c.want);
		KT_EXPECT_EQ(b[41], (uint8_t)c.code);
		KT_EXPECT_EQ(memcmp(b + 8, p->bytes + 24, 16), 0);
		KT_EXPECT_EQ(memcmp(b + 24, p->bytes + 8, 16), 0);
		KT_EXPECT_EQ(memcmp(b + 48, p->bytes, (size_t)p->len), 0);
		const int plen = n - 40;
		KT_EXPECT_EQ(b[4] << 8 | b[5], plen);
		uint32_t s = 0;
		for (int i = 8; i < 40; i += 2)
			s += (uint32_t)(b[i] << 8 | b[i + 1]);
		s += (uint32_t)plen + IPPROTO_ICMPV6;
		for (int i = 40; i + 1 < n; i += 2)
			s += (uint32_t)(b[i] << 8 | b[i + 1]);
		if ((n & 1) != 0)
			s += (uint32_t)b[n - 1] << 8;
		while (s >> 16)
			s = (s & 0xffff) + (s >> 16);
		KT_EXPECT_EQ(s, 0xffffu);
	}
	stop();
}

int	fr_check_wrapper6(void *, struct mbuf **, struct ifnet *, int);

// The IPv6 hook as the stack calls it: an outgoing segment whose sum the
// interface was to finish gets it finished first (scapy's bytes after),
// an incoming one keeps its flags and bytes; a header split before its
// fortieth byte is pulled up.
KTEST(ipf_reply6, the_ipv6_hook_finishes_checksums_and_pulls_up)
{
	boot();
	memset(frstats, 0, sizeof(frstats));
	KT_ASSERT_EQ(ipf_enable(1), 0);
	const reply6_packet *p = packet("syn");
	const struct {
		int dir;
		uint32_t csum;
		int split;
	} cases[] = {
		{PFIL_OUT, M_CSUM_TCPv6, 0}, {PFIL_IN, M_CSUM_TCPv6, 0}, {PFIL_OUT, 0, 0},
		{PFIL_IN, 0, 39}, {PFIL_OUT, 0, 40},
	};
	for (const auto &c : cases) {
		uint8_t b[128];
		memcpy(b, p->bytes, (size_t)p->len);
		if (c.csum != 0) {
			b[56] = 0x12;	// a sum the interface would write over
			b[57] = 0x34;
		}
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		const int first = c.split > 0 ? c.split : p->len;
		m->m_len = first;
		m->m_pkthdr.len = p->len;
		memcpy(mtod(m, uint8_t *), b, (size_t)first);
		if (first < p->len) {
			struct mbuf *n = m_get(M_WAIT, MT_DATA);
			n->m_len = p->len - first;
			memcpy(mtod(n, uint8_t *), b + first, (size_t)(p->len - first));
			m->m_next = n;
		}
		m->m_pkthdr.csum_flags = c.csum;
		m->m_pkthdr.csum_data = 40 << 16 | 16;
		char note[40];
		snprintf(note, sizeof(note), "dir %d flags %u split %d", c.dir, c.csum, c.split);
		hw_test_note(note);
		KT_EXPECT_EQ(fr_check_wrapper6(nullptr, &m, &rec, c.dir), 0);
		KT_ASSERT(m != nullptr);
		KT_EXPECT(m->m_len >= 40);
		const bool finished = c.dir == PFIL_OUT && c.csum != 0;
		KT_EXPECT_EQ(m->m_pkthdr.csum_flags, finished ? 0u : c.csum);
		uint8_t got[128];
		KT_ASSERT_EQ(m->m_pkthdr.len, p->len);
		m_copydata(m, 0, p->len, got);
		KT_EXPECT_EQ(memcmp(got, finished ? p->bytes : b, (size_t)p->len), 0);
		m_freem(m);
	}
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

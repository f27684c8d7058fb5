// The IP filter's packet path at kernel level: decoding scapy's packets
// (whole and split across mbufs), the rule scan (ports, skips, groups,
// quick, log-only, NAT tags), the per-packet check's verdicts and counters,
// and the filter started on the IPv4 hooks with packets through ip_input.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_dl.h"
#include "net/bpf.h"
#include "net/route.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet6/in6.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/if_inarp.h"
#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_fil_tq.h"
#include "dist/ipf/netinet/ip_log.h"
#include "dist/ipf/netinet/ip_frag.h"
#include "dist/ipf/netinet/ip_htable.h"
#include "dist/ipf/netinet/ip_pool.h"
#include "dist/ipf/netinet/ip_state.h"
#include "dist/ipf/netinet/ip_auth.h"
#include "sys/uio.h"
#include "sys/conf.h"
#include "sys/poll.h"
#include "sys/fcntl.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/dist/ipf/ipf_packets.h"
#include "dist/ipf/netinet/ip_fil_func.h"

extern struct domain inetdomain;


uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	static uint8_t b = 0x5a;
	for (uint32_t i = 0; i < len; i++)
		((uint8_t *)p)[i] = b += 37;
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

struct ethercom tec;
struct ifqueue sent = {nullptr, nullptr, 0, 1000, 0};
const uint8_t our_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint32_t OURS = 0x0a000001, PEER = 0x0a000002;

void
rec_start(struct ifnet *ifp)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr)
		IF_ENQUEUE(&sent, m);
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
	const int error = ether_ioctl(ifp, cmd, data);
	return error == ENETRESET ? 0 : error;
}

struct sockaddr_in
sin4(uint32_t a)
{
	struct sockaddr_in s;
	struct in_addr ia = {htonl(a)};
	sockaddr_in_init(&s, &ia, 0);
	return s;
}

struct ifnet *
boot()
{
	static struct ifnet *ifp;
	if (ifp != nullptr)
		return ifp;
	tmpfs_env_boot(0);
	mbinit();
	soinit();
	soinit1();
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	(void)&inetdomain;
	domaininit(true);
	ifinit();
	time_second = 1000;
	ifp = &tec.ec_if;
	if_initname(ifp, "tse", 0);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = rec_start;
	ifp->if_init = rec_init;
	ifp->if_ioctl = rec_ioctl;
	if_attach(ifp);
	ether_ifattach(ifp, our_mac);
	if_attachdomain();
	ifp->if_flags |= IFF_UP | IFF_RUNNING;
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "tse0", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(OURS);
	ifra.ifra_mask = sin4(0xffffff00);
	ifra.ifra_mask.sin_len = 8;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	ipfilterattach(1);
	return ifp;
}

const ipf_packet *
packet(const char *name)
{
	for (const ipf_packet &p : ipf_packets)
		if (strcmp(p.name, name) == 0)
			return &p;
	for (const ipf_packet &p : ipf_more_packets)
		if (strcmp(p.name, name) == 0)
			return &p;
	return nullptr;
}

// The packet as the IPv4 hook hands it to the check (length and offset in
// host order), the first mbuf holding split bytes (all when 0).
struct mbuf *
chain(const uint8_t *bytes, int len, int split)
{
	uint8_t buf[256];
	if (len > (int)sizeof(buf))
		len = (int)sizeof(buf);
	memcpy(buf, bytes, (size_t)len);
	if ((buf[0] >> 4) == 4) {
		struct ip *ip = (struct ip *)buf;
		ip->ip_len = ntohs(ip->ip_len);
		ip->ip_off = ntohs(ip->ip_off);
	}
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	const int first = split > 0 && split < len ? split : len;
	m->m_len = first;
	m->m_pkthdr.len = len;
	memcpy(mtod(m, uint8_t *), buf, (size_t)first);
	if (first < len) {
		struct mbuf *n = m_get(M_WAIT, MT_DATA);
		n->m_len = len - first;
		memcpy(mtod(n, uint8_t *), buf + first, (size_t)(len - first));
		m->m_next = n;
	}
	return m;
}

// Decodes the mbuf as the check does before its stages.
int
decode(fr_info *fin, struct mbuf **mp, int out)
{
	struct mbuf *m = *mp;
	uint8_t *ip = mtod(m, uint8_t *);
	memset(fin, 0, sizeof(*fin));
	fin->fin_sum.ps_version = ip[0] >> 4;
	fin->fin_iphdr = ip;
	fin->fin_mbufp = mp;
	fin->fin_mbuf = m;
	fin->fin_dir = out;
	const int hlen = fin->fin_sum.ps_version == 4 ? (ip[0] & 0xf) << 2 : 40;
	return fr_makefrip(hlen, ip, fin);
}

struct decode_case {
	const char *name;
	uint32_t set;		// flags that must be set
	uint32_t clear;		// flags that must be clear
	int proto;
	int fragoff;
	uint32_t optmask;
	int d0, d1;		// fin_data words, -1 not checked
};

constexpr uint32_t ICMP_D0_ECHO = 0x0008;	// type 8 code 0 as stored (little-endian host)
constexpr uint32_t GRE_CALL_1234 = 0x3412;	// bytes 0x12 0x34 as stored

const decode_case decode_cases[] = {
	{"udp_ok", FIF_TCPUDP, FIF_SHORT | FIF_BAD | FIF_FRAG, 17, 0, 0, 1234, 53},
	{"tcp_syn", FIF_TCPUDP, FIF_BAD | FIF_SHORT, 6, 0, 0, 1025, 80},
	{"tcp_syn_ack_no", FIF_TCPUDP, FIF_BAD, 6, 0, 0, 1025, 80},
	{"tcp_fin", FIF_TCPUDP | FIF_BAD, 0, 6, 0, 0, 1025, 80},
	{"tcp_synrst", FIF_BAD, 0, 6, 0, 0, -1, -1},
	{"tcp_ack", FIF_TCPUDP, FIF_BAD, 6, 0, 0, 1025, 80},
	{"tcp_off4", FIF_BAD, 0, 6, 0, 0, -1, -1},
	{"frag_first", FIF_FRAG | FIF_MOREFRAG | FIF_TCPUDP, FIF_FRAGBODY | FIF_BAD, 17, 0, 0, 1234, 53},
	{"frag_later_odd", FIF_FRAG | FIF_MOREFRAG | FIF_FRAGBODY | FIF_BAD, 0, 17, 16, 0, 0, 0},
	{"frag_later_even", FIF_FRAG | FIF_MOREFRAG | FIF_FRAGBODY, FIF_BAD, 17, 16, 0, 0, 0},
	{"frag_last_odd", FIF_FRAG | FIF_FRAGBODY, FIF_BAD | FIF_MOREFRAG, 17, 16, 0, -1, -1},
	{"echo7", FIF_SHORT, FIF_ICMPERR, 1, 0, 0, -1, -1},
	{"echo8", 0, FIF_SHORT | FIF_ICMPERR | FIF_BAD, 1, 0, 0, (int)ICMP_D0_ECHO, -1},
	{"unreach27", FIF_SHORT | FIF_ICMPERR, 0, 1, 0, 0, -1, -1},
	{"unreach28", FIF_ICMPERR, FIF_SHORT | FIF_BAD, 1, 0, 0, -1, -1},
	{"unreach_other", FIF_ICMPERR | FIF_BAD, FIF_SHORT, 1, 0, 0, -1, -1},
	{"opt_len3", FIF_OPTIONS | FIF_TCPUDP, FIF_BAD, 17, 0, 0, 1, 2},
	{"opt_rr7", FIF_OPTIONS | FIF_TCPUDP, FIF_BAD, 17, 0, 0x2, 1, 2},
	{"opt_nop_rr", FIF_OPTIONS | FIF_TCPUDP, FIF_BAD, 17, 0, 0x2, 1, 2},
	{"ah12", 0, FIF_SHORT | FIF_BAD, 51, 0, 0, -1, -1},
	{"ah11", FIF_SHORT, 0, 51, 0, 0, -1, -1},
	{"ah24", 0, FIF_SHORT | FIF_BAD, 51, 0, 0, -1, -1},
	{"ah24_short", FIF_SHORT, 0, 51, 0, 0, -1, -1},
	{"v6_ah12", 0, FIF_SHORT | FIF_BAD, 59, 0, 0, -1, -1},
	{"v6_ah11", FIF_SHORT, 0, 59, 0, 0, -1, -1},
	{"v6_udp", FIF_TCPUDP, FIF_BAD | FIF_V6EXTHDR, 17, 0, 0, 1234, 53},
	{"v6_two_routing", FIF_V6EXTHDR | FIF_BAD, 0, 17, 0, 0x4, -1, -1},
	{"v6_two_dstopts", FIF_V6EXTHDR | FIF_TCPUDP, FIF_BAD, 17, 0, 0x80, 1, 2},
	{"v6_frag8", FIF_FRAG | FIF_MOREFRAG | FIF_FRAGBODY | FIF_V6EXTHDR, FIF_BAD | FIF_TCPUDP, 17, 8,
	    0x8, -1, -1},
	{"v6_echo", 0, FIF_SHORT | FIF_ICMPERR, 58, 0, 0, 0x80, -1},
	// The call identifier 0x1234 as it lies in the packet.
	{"gre_pptp", 0, FIF_BAD | FIF_SHORT, 47, 0, 0, (int)GRE_CALL_1234, -1},
	{"gre_plain", 0, FIF_BAD | FIF_SHORT, 47, 0, 0, 0, -1},
	{"gre_routing", 0, FIF_BAD | FIF_SHORT, 47, 0, 0, 0, -1},
	{"gre_recur", 0, FIF_BAD | FIF_SHORT, 47, 0, 0, 0, -1},
	{"gre_pptp_recur", 0, FIF_BAD | FIF_SHORT, 47, 0, 0, (int)GRE_CALL_1234, -1},
	{"gre_later", FIF_FRAG | FIF_FRAGBODY, FIF_MOREFRAG, 47, 8, 0, 0, -1},
};

} // namespace

KTEST(ipf_decode, scapy_packets_give_their_flags_whole_and_split)
{
	(void)boot();
	for (const decode_case &c : decode_cases) {
		const ipf_packet *p = packet(c.name);
		KT_ASSERT(p != nullptr);
		const int hlen = (p->bytes[0] >> 4) == 4 ? (p->bytes[0] & 0xf) << 2 : 40;
		fr_info whole;
		memset(&whole, 0, sizeof(whole));
		// Whole, then with the second mbuf starting at the header's end and a
		// few bytes into what follows it.
		const int splits[] = {0, hlen, hlen + 1, hlen + 4, hlen + 9};
		for (int split : splits) {
			if (split >= p->len)
				continue;
			struct mbuf *m = chain(p->bytes, p->len, split);
			fr_info fin;
			KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
			KT_ASSERT(m != nullptr);
			const uint32_t fl = fin.fin_sum.ps_flags & ~FIF_COALESCE;
			if ((fl & c.set) != c.set || (fl & c.clear) != 0) {
				hw_test_note(c.name);
				KT_EXPECT_EQ(fl & c.set, c.set);
				KT_EXPECT_EQ(fl & c.clear, 0u);
			}
			KT_EXPECT_EQ(fin.fin_sum.ps_proto, c.proto);
			KT_EXPECT_EQ(fin.fin_fragoff, c.fragoff);
			KT_EXPECT_EQ(fin.fin_sum.ps_optmask, c.optmask);
			if (c.d0 >= 0)
				KT_EXPECT_EQ(fin.fin_data[0], c.d0);
			if (c.d1 >= 0)
				KT_EXPECT_EQ(fin.fin_data[1], c.d1);
			KT_EXPECT_EQ((int)fin.fin_rulenum, -1);
			KT_EXPECT_EQ(fin.fin_pktlen, p->len);
			if (split == 0)
				whole = fin;
			else {
				KT_EXPECT_EQ(fl, whole.fin_sum.ps_flags & ~FIF_COALESCE);
				KT_EXPECT_EQ(fin.fin_paylen, whole.fin_paylen);
				KT_EXPECT_EQ(fin.fin_data[0], whole.fin_data[0]);
				KT_EXPECT_EQ(fin.fin_data[1], whole.fin_data[1]);
			}
			m_freem(m);
		}
	}
}

// An authentication header behind an IPv6 header: its next-header byte is
// read only where the packet holds it. With an empty payload nothing
// follows (59), whatever the mbuf holds past the packet's end.
KTEST(ipf_decode, a_short_ipv6_authentication_header_reads_nothing_past_the_packet)
{
	(void)boot();
	const ipf_packet *p = packet("v6_ah11");
	KT_ASSERT(p != nullptr);
	const struct {
		int plen;
		uint8_t next;	// the header's first byte, when the packet holds it
		int proto;
	} cases[] = {
		{0, 0, 59}, {1, 6, 6}, {1, 17, 17}, {11, 6, 6},
	};
	const uint8_t fills[] = {0, 6, 17, 43, 44};
	for (const auto &c : cases)
		for (uint8_t fill : fills) {
			uint8_t b[64];
			memcpy(b, p->bytes, 52);
			b[4] = 0;
			b[5] = (uint8_t)c.plen;
			b[40] = c.next;
			struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
			memset(mtod(m, uint8_t *), fill, MHLEN);
			memcpy(mtod(m, uint8_t *), b, (size_t)(40 + c.plen));
			m->m_len = m->m_pkthdr.len = 40 + c.plen;
			fr_info fin;
			KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
			KT_ASSERT(m != nullptr);
			KT_EXPECT(fin.fin_sum.ps_flags & FIF_SHORT);
			KT_EXPECT_EQ(fin.fin_sum.ps_proto, c.proto);
			KT_EXPECT_EQ(fin.fin_sum.ps_optmask, 0u);
			KT_EXPECT_EQ(fin.fin_pktlen, 40 + c.plen);
			m_freem(m);
		}
}

KTEST(ipf_decode, layer4_checksums_judged_by_computation)
{
	(void)boot();
	const struct {
		const char *name;
		int result;
		int l4sum;
	} cases[] = {
		{"udp_ok", 0, 1},
		{"udp_zero_sum", 0, 1},
		{"udp_bad_sum", -1, -1},
		{"tcp_ack", 0, 1},
		{"echo8", 0, 1},
		{"frag_first", 1, 0},
		{"echo7", 1, 0},
		{"v6_udp", 0, 1},
		// The sum covers the datagram behind the extension headers only.
		{"v6_two_dstopts", 0, 1},
		// Protocols without a sum it knows are left unjudged.
		{"gre_plain", 1, 0},
		{"ah12", 1, 0},
	};
	for (const auto &c : cases) {
		const ipf_packet *p = packet(c.name);
		KT_ASSERT(p != nullptr);
		struct mbuf *m = chain(p->bytes, p->len, 0);
		fr_info fin;
		KT_ASSERT_EQ(decode(&fin, &m, 0), 0);
		const int r = fr_checkl4sum(&fin);
		if (r != c.result)
			hw_test_note(c.name);
		KT_EXPECT_EQ(r, c.result);
		KT_EXPECT_EQ(fin.fin_l4sum, c.l4sum);
		m_freem(m);
	}
	// The whole-buffer sum over a published example (RFC 1071, 3).
	const uint8_t v[8] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
	KT_EXPECT_EQ(ntohs(ipf_cksum((const uint16_t *)v, 8)), (uint16_t)~0xddf2);
	// Every length up to 9, odd ones padded with a zero byte, never with
	// the byte past the end; the carries folded twice.
	const uint8_t w[10] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0x80, 0x01, 0x7f, 0x99};
	const uint16_t want[10] = {0xffff, 0x00ff, 0x0000, 0x00ff, 0x0000, 0x00ff, 0x0001,
	    0x8000, 0x7fff, 0x00ff};
	for (int n = 0; n < 10; n++) {
		uint8_t b[12];
		memcpy(b, w, (size_t)n);
		memset(b + n, 0x5a, sizeof(b) - (size_t)n);
		KT_EXPECT_EQ(ntohs(ipf_cksum((const uint16_t *)b, n)), want[n]);
	}
}

// A receive checksum the interface judged, for TCP and UDP: bad, good and
// a partial sum, taken only where the interface claims the capability.
KTEST(ipf_decode, checksums_the_interface_judged)
{
	struct ifnet *ifp = boot();
	const struct {
		const char *name;
		uint32_t caps, flags, data;
		int l4sum;
	} cases[] = {
		{"tcp_ack", M_CSUM_TCPv4, M_CSUM_TCPv4 | M_CSUM_TCP_UDP_BAD, 0, -1},
		{"tcp_ack", M_CSUM_TCPv4, M_CSUM_TCPv4, 0, 1},
		{"tcp_ack", M_CSUM_TCPv4, M_CSUM_TCPv4 | M_CSUM_DATA, 0xffff, 1},
		{"tcp_ack", M_CSUM_TCPv4, M_CSUM_TCPv4 | M_CSUM_DATA, 0xfffe, -1},
		{"tcp_ack", M_CSUM_UDPv4, M_CSUM_TCPv4 | M_CSUM_TCP_UDP_BAD, 0, 0},
		{"udp_ok", M_CSUM_UDPv4, M_CSUM_UDPv4 | M_CSUM_TCP_UDP_BAD, 0, -1},
		{"udp_ok", M_CSUM_UDPv4, M_CSUM_UDPv4, 0, 1},
		{"udp_ok", M_CSUM_TCPv4, M_CSUM_UDPv4 | M_CSUM_TCP_UDP_BAD, 0, 0},
		// A piece of a datagram has no sum of its own.
		{"frag_first", M_CSUM_UDPv4, M_CSUM_UDPv4 | M_CSUM_TCP_UDP_BAD, 0, 0},
	};
	for (const auto &c : cases) {
		const ipf_packet *p = packet(c.name);
		KT_ASSERT(p != nullptr);
		struct mbuf *m = chain(p->bytes, p->len, 0);
		m->m_pkthdr.csum_flags = c.flags;
		m->m_pkthdr.csum_data = c.data;
		ifp->if_csum_flags_rx = (int)c.caps;
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		uint8_t *ip = mtod(m, uint8_t *);
		fin.fin_sum.ps_version = 4;
		fin.fin_iphdr = ip;
		fin.fin_mbufp = &m;
		fin.fin_mbuf = m;
		fin.fin_iface = ifp;
		KT_EXPECT_EQ(fr_makefrip((ip[0] & 0xf) << 2, ip, &fin), 0);
		KT_EXPECT_EQ(fin.fin_l4sum, c.l4sum);
		KT_EXPECT_EQ((fin.fin_sum.ps_flags & FIF_BAD) != 0, c.l4sum < 0);
		m_freem(m);
	}
	ifp->if_csum_flags_rx = 0;
}

KTEST(ipf_decode, a_lost_pullup_loses_the_packet)
{
	(void)boot();
	// A chain that says it holds more than it does: the pull-up of the UDP
	// header cannot be made and the packet is gone.
	const ipf_packet *p = packet("udp_ok");
	struct mbuf *m = chain(p->bytes, 20, 0);
	fr_info fin;
	KT_EXPECT_EQ(decode(&fin, &m, 0), -1);
	KT_EXPECT(m == nullptr);
	KT_EXPECT(fin.fin_iphdr == nullptr);
	KT_EXPECT_EQ(frstats[0].fs_pullfail, 1u);
}

namespace {

// A rule of the filter's own making (no control device here).
struct rule_spec {
	uint32_t flags;
	int proto;		// -1 any
	int dop, dlo, dhi;	// destination port test
	uint32_t arg;
};

frentry *
mkrule(const rule_spec &s)
{
	frentry *fr = (frentry *)kmem_zalloc(sizeof(*fr), KM_SLEEP);
	mutex_init(&fr->fe_lock, MUTEX_DEFAULT, IPL_NONE);
	fr->fe_refcnt = 1;
	fr->fe_type = FRT_IPF;
	fr->fe_flags = s.flags | FRF_COPIED;
	fr->fe_arg = s.arg;
	fr->fe_version = 4;
	fripf *fi = (fripf *)kmem_zalloc(sizeof(*fi), KM_SLEEP);
	fr->fe_data = fi;
	fr->fe_dsize = sizeof(*fi);
	fi->fri_ip.ps_version = 4;
	fi->fri_mip.ps_version = 0xf;
	if (s.proto >= 0) {
		fi->fri_ip.ps_proto = (uint8_t)s.proto;
		fi->fri_mip.ps_proto = 0xff;
	}
	fi->fri_tuc.ftu_dst.frp_cmp = s.dop;
	fi->fri_tuc.ftu_dst.frp_port = (uint16_t)s.dlo;
	fi->fri_tuc.ftu_dst.frp_top = (uint16_t)s.dhi;
	return fr;
}

// Rules in order as one list.
template <int N>
frentry *
list(frentry *const (&rules)[N])
{
	for (int i = 0; i + 1 < N; i++)
		rules[i]->fe_next = rules[i + 1];
	rules[N - 1]->fe_next = nullptr;
	return rules[0];
}

// The UDP packet to the given destination port, decoded inbound.
struct mbuf *
udp_to(int dport, fr_info *fin, int sport = -1)
{
	const ipf_packet *p = packet("udp_ok");
	uint8_t b[64];
	memcpy(b, p->bytes, (size_t)p->len);
	b[22] = (uint8_t)(dport >> 8);
	b[23] = (uint8_t)dport;
	if (sport >= 0) {
		b[20] = (uint8_t)(sport >> 8);
		b[21] = (uint8_t)sport;
	}
	struct mbuf *m = chain(b, p->len, 0);
	(void)decode(fin, &m, 0);
	return m;
}

uint32_t
scan(frentry *head, fr_info *fin)
{
	fin->fin_rule = head;
	return fr_scanlist(fin, fr_pass);
}

} // namespace

// Address kinds that name an interface take its address when the rule's
// names are resolved; the network kinds mask it with the interface netmask.
KTEST(ipf_scan, interface_address_kinds_are_filled_by_the_sync)
{
	struct ifnet *ifp = boot();
	struct {
		int kind;
		uint32_t addr, mask;
	} const cases[] = {
		{FRI_DYNAMIC, OURS, 0xffffffff},
		{FRI_NETWORK, OURS & 0xffffff00, 0xffffffff},
		{FRI_BROADCAST, (OURS & 0xffffff00) | 0xff, 0xffffffff},
		{FRI_NETMASKED, OURS & 0xffffff00, 0xffffff00},
	};
	for (const auto &c : cases) {
		frentry *fr = mkrule({FRF_PASS | FRF_IN, -1, 0, 0, 0, 0});
		strlcpy(fr->fe_ifnames[0], "tse0", sizeof(fr->fe_ifnames[0]));
		fripf *fi = fe_ipf(fr);
		fi->fri_srctype = c.kind;
		fi->fri_dsttype = c.kind;
		fi->fri_dstifidx = 0;
		fi->fri_ip.ps_src[0] = fi->fri_ip.ps_dst[0] = 0x5a5a5a5a;
		frsynclist(fr, nullptr);
		KT_EXPECT_EQ(ntohl(fi->fri_ip.ps_src[0]), c.addr);
		KT_EXPECT_EQ(ntohl(fi->fri_mip.ps_src[0]), c.mask);
		KT_EXPECT_EQ(ntohl(fi->fri_ip.ps_dst[0]), c.addr);
		KT_EXPECT_EQ(ntohl(fi->fri_mip.ps_dst[0]), c.mask);
		KT_EXPECT_EQ(fr_derefrule(&fr), 0);
	}
	uint32_t a[4], m[4];
	KT_EXPECT_EQ(fr_ifpaddr(4, FRI_NETMASKED, ifp, a, nullptr), -1);
	KT_EXPECT_EQ(fr_ifpaddr(4, FRI_DYNAMIC, nullptr, a, m), -1);
	KT_EXPECT_EQ(fr_ifpaddr(4, FRI_DYNAMIC, FR_NOIF, a, m), -1);
	// No IPv6 address here but, at most, a link-local one.
	KT_EXPECT_EQ(fr_ifpaddr(6, FRI_DYNAMIC, ifp, a, m), -1);
}

namespace {

struct sockaddr_in6
sin6_of(const uint8_t (&b)[16])
{
	struct sockaddr_in6 s;
	memset(&s, 0, sizeof(s));
	s.sin6_len = sizeof(s);
	s.sin6_family = AF_INET6;
	memcpy(&s.sin6_addr, b, 16);
	return s;
}

} // namespace

// An IPv6 address kind takes the first address of the interface that is
// neither link-local (fe80::/10) nor the loopback, every word of it, and
// a netmasked kind all four words of its mask.
KTEST(ipf_scan, ipv6_interface_addresses_fill_every_word_past_link_local_and_loopback)
{
	(void)boot();
	static struct ifnet fake;
	memset(&fake, 0, sizeof(fake));
	TAILQ_INIT(&fake.if_addrlist);
	static const uint8_t ll1[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const uint8_t ll2[16] = {0xfe, 0xbf, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
	static const uint8_t lo[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const uint8_t gl[16] = {0x20, 0x01, 0x0d, 0xb8, 0x11, 0x22, 0x33, 0x44,
	    0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc};
	static const uint8_t nm[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
	    0xff, 0xff, 0xff, 0xf0, 0, 0, 0, 0};
	static struct sockaddr_in6 s_ll1, s_ll2, s_lo, s_gl, s_nm;
	s_ll1 = sin6_of(ll1);
	s_ll2 = sin6_of(ll2);
	s_lo = sin6_of(lo);
	s_gl = sin6_of(gl);
	s_nm = sin6_of(nm);
	static struct sockaddr_in s4;
	memset(&s4, 0, sizeof(s4));
	s4.sin_len = sizeof(s4);
	s4.sin_family = AF_INET;
	s4.sin_addr.s_addr = htonl(0x0a000005);
	static struct ifaddr ifa[5];
	memset(ifa, 0, sizeof(ifa));
	struct sockaddr *const addrs[5] = {(struct sockaddr *)&s4, (struct sockaddr *)&s_ll1,
	    (struct sockaddr *)&s_ll2, (struct sockaddr *)&s_lo, (struct sockaddr *)&s_gl};
	uint32_t a[4], m[4];
	// Only the first four: nothing to take for IPv6, the IPv4 one for v4.
	for (int i = 0; i < 4; i++) {
		ifa[i].ifa_addr = addrs[i];
		ifa[i].ifa_netmask = (struct sockaddr *)&s_nm;
		TAILQ_INSERT_TAIL(&fake.if_addrlist, &ifa[i], ifa_list);
	}
	KT_EXPECT_EQ(fr_ifpaddr(6, FRI_DYNAMIC, &fake, a, m), -1);
	KT_EXPECT_EQ(fr_ifpaddr(4, FRI_DYNAMIC, &fake, a, m), 0);
	KT_EXPECT_EQ(ntohl(a[0]), 0x0a000005u);
	ifa[4].ifa_addr = addrs[4];
	ifa[4].ifa_netmask = (struct sockaddr *)&s_nm;
	TAILQ_INSERT_TAIL(&fake.if_addrlist, &ifa[4], ifa_list);
	uint32_t want[4], wmask[4], ones[4];
	memcpy(want, gl, 16);
	memcpy(wmask, nm, 16);
	memset(ones, 0xff, 16);
	struct {
		int kind;
		bool masked;	// the address under the netmask
		const uint32_t *mask;
	} const cases[] = {
		{FRI_DYNAMIC, false, ones},
		{FRI_NETWORK, true, ones},
		{FRI_NETMASKED, true, wmask},
	};
	for (const auto &c : cases) {
		memset(a, 0xee, sizeof(a));
		memset(m, 0xee, sizeof(m));
		KT_EXPECT_EQ(fr_ifpaddr(6, c.kind, &fake, a, m), 0);
		for (int w = 0; w < 4; w++) {
			KT_EXPECT_EQ(a[w], c.masked ? want[w] & wmask[w] : want[w]);
			KT_EXPECT_EQ(m[w], c.mask[w]);
		}
	}
	KT_EXPECT_EQ(fr_ifpaddr(6, FRI_NETMASKED, &fake, a, nullptr), -1);
	// The peer kinds need a destination address of the family.
	KT_EXPECT_EQ(fr_ifpaddr(6, FRI_PEERADDR, &fake, a, m), -1);
	ifa[4].ifa_dstaddr = (struct sockaddr *)&s_ll2;
	memset(a, 0xee, sizeof(a));
	KT_EXPECT_EQ(fr_ifpaddr(6, FRI_PEERADDR, &fake, a, m), 0);
	KT_EXPECT_EQ(memcmp(a, ll2, 16), 0);
}

// Tags match when both are empty, whatever their later words, or when
// all four words agree; a short TCP header takes only a rule without a
// flag test.
KTEST(ipf_scan, tags_by_each_word_and_flags_of_a_short_tcp_header)
{
	(void)boot();
	const uint32_t base[4] = {0x61, 0x62, 0x63, 0x64};
	KT_EXPECT_EQ(fr_matchtag(base, base), 1);
	uint32_t t[4];
	memcpy(t, base, sizeof(t));
	KT_EXPECT_EQ(fr_matchtag(base, t), 1);
	for (int w = 0; w < 4; w++) {
		memcpy(t, base, sizeof(t));
		t[w] ^= 1;
		KT_EXPECT_EQ(fr_matchtag(base, t), 0);
	}
	const uint32_t e1[4] = {0, 5, 6, 7}, e2[4] = {0, 0, 0, 0};
	KT_EXPECT_EQ(fr_matchtag(e1, e2), 1);
	const uint32_t one[4] = {1, 0, 0, 0};
	KT_EXPECT_EQ(fr_matchtag(one, one + 1), 0);

	static fr_info fin;
	memset(&fin, 0, sizeof(fin));
	fin.fin_sum.ps_proto = IPPROTO_TCP;
	fin.fin_tcpflags = 0x02;
	struct {
		uint32_t psflags;
		uint8_t fm, f;
		int match;
	} const cases[] = {
		{FIF_SHORT, 0, 0, 1},
		{FIF_SHORT, 0x02, 0x02, 0},
		{FIF_SHORT, 0x00, 0x02, 0},
		{0, 0x02, 0x02, 1},
		{0, 0x12, 0x02, 1},
		{0, 0x12, 0x12, 0},
		{0, 0, 0, 1},
	};
	for (const auto &c : cases) {
		frtuc ft;
		memset(&ft, 0, sizeof(ft));
		ft.ftu_tcpfm = c.fm;
		ft.ftu_tcpf = c.f;
		fin.fin_sum.ps_flags = c.psflags;
		KT_EXPECT_EQ(fr_tcpudpchk(&fin, &ft), c.match);
	}
}

KTEST(ipf_scan, port_operators_outside_inside_and_inclusive)
{
	(void)boot();
	const struct {
		int op;
		int port;
		bool match;
	} cases[] = {
		{7, 999, true}, {7, 1000, false}, {7, 2000, false}, {7, 2001, true}, {7, 1500, false},
		{8, 1000, false}, {8, 1001, true}, {8, 1999, true}, {8, 2000, false},
		{9, 999, false}, {9, 1000, true}, {9, 2000, true}, {9, 2001, false},
		{1, 999, false}, {1, 1000, true}, {1, 1001, false}, {2, 999, true}, {2, 1000, false},
		{3, 999, true}, {3, 1000, false}, {4, 1000, false}, {4, 1001, true},
		{5, 999, true}, {5, 1000, true}, {5, 1001, false},
		{6, 999, false}, {6, 1000, true}, {6, 1001, true}, {42, 5, true},
	};
	// The same table for the destination port, then for the source port
	// (the other port outside every range).
	for (int src = 0; src < 2; src++) {
		for (const auto &c : cases) {
			frentry *r = mkrule({FRF_BLOCK, 17, src ? 0 : c.op, 1000, 2000, 0});
			if (src) {
				frpcmp *sp = &fe_ipf(r)->fri_tuc.ftu_src;
				sp->frp_cmp = c.op;
				sp->frp_port = 1000;
				sp->frp_top = 2000;
			}
			fr_info fin;
			struct mbuf *m = src ? udp_to(3000, &fin, c.port) : udp_to(c.port, &fin, 3000);
			const uint32_t pass = scan(r, &fin);
			char note[40];
			snprintf(note, sizeof(note), "%s op %d port %d", src ? "source" : "destination",
			    c.op, c.port);
			if (((pass & FRF_CMDMASK) == FRF_BLOCK) != c.match)
				hw_test_note(note);
			KT_EXPECT_EQ((pass & FRF_CMDMASK) == FRF_BLOCK, c.match);
			KT_EXPECT_EQ(r->fe_hits, c.match ? 1u : 0u);
			KT_EXPECT_EQ(fr_derefrule(&r), 0);
			m_freem(m);
		}
	}
}

// Each IPv6 address word compared under its own word of the mask: a rule
// masking one word alone (the others zero) takes the packet with that
// word equal and misses it one bit off.
KTEST(ipf_scan, each_ipv6_address_word_alone_under_its_own_mask_word)
{
	(void)boot();
	const ipf_packet *p = packet("v6_udp");
	KT_ASSERT(p != nullptr);
	for (int dst = 0; dst < 2; dst++) {
		for (int w = 0; w < 4; w++) {
			for (int off = 0; off < 2; off++) {
				fr_info fin;
				struct mbuf *m = chain(p->bytes, p->len, 0);
				KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
				frentry *r = mkrule({FRF_BLOCK, 17, 0, 0, 0, 0});
				r->fe_version = 6;
				fripf *fi = fe_ipf(r);
				fi->fri_ip.ps_version = 6;
				uint32_t *v = dst ? fi->fri_ip.ps_dst : fi->fri_ip.ps_src;
				uint32_t *mk = dst ? fi->fri_mip.ps_dst : fi->fri_mip.ps_src;
				const uint32_t *a = dst ? fin.fin_sum.ps_dst : fin.fin_sum.ps_src;
				mk[w] = 0xffffffff;
				v[w] = a[w] ^ (off ? htonl(0x00000100) : 0);
				char note[32];
				snprintf(note, sizeof(note), "%s word %d off %d", dst ? "dst" : "src", w, off);
				hw_test_note(note);
				const bool want = off == 0;
				KT_EXPECT_EQ((scan(r, &fin) & FRF_CMDMASK) == FRF_BLOCK, want);
				KT_EXPECT_EQ(r->fe_hits, want ? 1u : 0u);
				KT_EXPECT_EQ(fr_derefrule(&r), 0);
				m_freem(m);
			}
		}
	}
}

// Every word of an IPv6 source and destination counts under its mask: a
// rule one bit off the packet in any word misses it, and takes it once
// that word's mask is cleared.
KTEST(ipf_scan, each_ipv6_address_word_under_its_mask)
{
	(void)boot();
	const ipf_packet *p = packet("v6_udp");
	KT_ASSERT(p != nullptr);
	for (int dst = 0; dst < 2; dst++) {
		for (int w = -1; w < 4; w++) {
			for (int cleared = 0; cleared < 2; cleared++) {
				fr_info fin;
				struct mbuf *m = chain(p->bytes, p->len, 0);
				KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
				frentry *r = mkrule({FRF_BLOCK, 17, 0, 0, 0, 0});
				r->fe_version = 6;
				fripf *fi = fe_ipf(r);
				fi->fri_ip.ps_version = 6;
				memcpy(fi->fri_ip.ps_src, fin.fin_sum.ps_src, 16);
				memcpy(fi->fri_ip.ps_dst, fin.fin_sum.ps_dst, 16);
				memset(fi->fri_mip.ps_src, 0xff, 16);
				memset(fi->fri_mip.ps_dst, 0xff, 16);
				uint32_t *v = dst ? fi->fri_ip.ps_dst : fi->fri_ip.ps_src;
				uint32_t *mk = dst ? fi->fri_mip.ps_dst : fi->fri_mip.ps_src;
				if (w >= 0) {
					v[w] ^= htonl(0x00010000);
					if (cleared) {
						mk[w] = 0;
						v[w] = 0;
					}
				}
				const bool want = w < 0 || cleared;
				const uint32_t pass = scan(r, &fin);
				KT_EXPECT_EQ((pass & FRF_CMDMASK) == FRF_BLOCK, want);
				KT_EXPECT_EQ(r->fe_hits, want ? 1u : 0u);
				// The same rule negated takes what it missed.
				r->fe_flags |= dst ? FRF_NOTDST : FRF_NOTSRC;
				r->fe_hits = 0;
				KT_EXPECT_EQ((scan(r, &fin) & FRF_CMDMASK) == FRF_BLOCK, !want);
				KT_EXPECT_EQ(fr_derefrule(&r), 0);
				m_freem(m);
			}
		}
	}
}

// The TCP flags under a rule's mask: only the masked bits are compared
// with the value; no mask tests nothing.
KTEST(ipf_scan, tcp_flags_under_the_rules_mask)
{
	(void)boot();
	constexpr uint8_t F = 0x01, S = 0x02, R = 0x04, A = 0x10;
	struct {
		const char *name;
		uint8_t value, mask;
		bool match;
	} const cases[] = {
		{"tcp_syn", S, S | A, true}, {"tcp_ack", S, S | A, false},
		{"tcp_syn", S | A, S | A, false}, {"tcp_ack", A, A, true},
		{"tcp_syn", 0, A, true}, {"tcp_ack", 0, A, false},
		{"tcp_syn", S, 0xff, true}, {"tcp_ack", A, 0xff, true},
		{"tcp_syn", S, S | F | R, true}, {"tcp_syn", S | R, S | F | R, false},
		{"tcp_ack", S, 0, true}, {"tcp_syn", 0, 0, true},
	};
	for (const auto &c : cases) {
		const ipf_packet *p = packet(c.name);
		KT_ASSERT(p != nullptr);
		fr_info fin;
		struct mbuf *m = chain(p->bytes, p->len, 0);
		KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
		frentry *r = mkrule({FRF_BLOCK, 6, 0, 0, 0, 0});
		fe_ipf(r)->fri_tuc.ftu_tcpf = c.value;
		fe_ipf(r)->fri_tuc.ftu_tcpfm = c.mask;
		KT_EXPECT_EQ((scan(r, &fin) & FRF_CMDMASK) == FRF_BLOCK, c.match);
		KT_EXPECT_EQ(fr_derefrule(&r), 0);
		m_freem(m);
	}
}

// ICMP type and code under the rule's mask, in both versions: only for an
// ICMP message holding both bytes, not for a later fragment, another
// protocol than ICMP (GRE here), or a rule that also asks for ports or TCP
// flags.
KTEST(ipf_scan, icmp_type_and_code_under_the_rules_mask)
{
	(void)boot();
	const ipf_packet *echo = packet("echo8");
	uint8_t later[64];
	memcpy(later, echo->bytes, (size_t)echo->len);
	later[7] = 1;	// at offset 8
	later[20] = later[21] = 0;
	const ipf_packet later_echo = {"later_echo", echo->len, later};
	struct {
		const ipf_packet *p;
		int version;
		uint16_t mask, value;
		int ports;	// 1: a port test, 2: TCP flags
		bool match;
	} const cases[] = {
		{packet("echo8"), 4, 0x00ff, 0x0008, 0, true},
		{packet("icmp_t0"), 4, 0x00ff, 0x0008, 0, false},
		{packet("unreach27"), 4, 0xffff, 0x0103, 0, true},
		{packet("icmp_t3"), 4, 0xffff, 0x0103, 0, false},
		{packet("unreach27"), 4, 0x00ff, 0x0003, 0, true},
		{packet("unreach27"), 4, 0xff00, 0x0100, 0, true},
		{packet("unreach27"), 4, 0xff00, 0x0000, 0, false},
		{packet("gre_plain"), 4, 0x00ff, 0x0000, 0, false},
		{packet("echo7"), 4, 0x00ff, 0x0008, 0, true},
		{packet("icmp1"), 4, 0x00ff, 0x0000, 0, false},
		{&later_echo, 4, 0x00ff, 0x0000, 0, false},
		{packet("echo8"), 4, 0x00ff, 0x0008, 1, false},
		{packet("echo8"), 4, 0x00ff, 0x0008, 2, false},
		{packet("echo8"), 4, 0, 0, 1, false},
		{packet("echo8"), 4, 0, 0, 0, true},
		{packet("v6_echo"), 6, 0x00ff, 0x0080, 0, true},
		{packet("v6_unreach"), 6, 0xffff, 0x0401, 0, true},
		{packet("v6_unreach"), 6, 0xffff, 0x0301, 0, false},
		{packet("v6_icmp1"), 6, 0x00ff, 0x0000, 0, false},
	};
	for (const auto &c : cases) {
		KT_ASSERT(c.p != nullptr);
		fr_info fin;
		struct mbuf *m = chain(c.p->bytes, c.p->len, 0);
		KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
		frentry *r = mkrule({FRF_BLOCK, -1, 0, 0, 0, 0});
		r->fe_version = c.version;
		fe_ipf(r)->fri_ip.ps_version = (uint8_t)c.version;
		fe_ipf(r)->fri_icmpm = c.mask;
		fe_ipf(r)->fri_icmp = c.value;
		if (c.ports == 1) {
			fe_ipf(r)->fri_tuc.ftu_dst.frp_cmp = 1;
			fe_ipf(r)->fri_tuc.ftu_dst.frp_port = 53;
		} else if (c.ports == 2) {
			fe_ipf(r)->fri_tuc.ftu_tcpf = 0x02;
			fe_ipf(r)->fri_tuc.ftu_tcpfm = 0x02;
		}
		const bool match = (scan(r, &fin) & FRF_CMDMASK) == FRF_BLOCK;
		if (match != c.match) {
			char note[48];
			snprintf(note, sizeof(note), "%s mask %#x value %#x", c.p->name, c.mask, c.value);
			hw_test_note(note);
		}
		KT_EXPECT_EQ(match, c.match);
		KT_EXPECT_EQ(fr_derefrule(&r), 0);
		m_freem(m);
	}
}

namespace {

int lookup_answer;
void *lookup_table;
int lookup_version;
uint32_t lookup_addr;

// A lookup table's function: records what it was asked, answers as told.
int
fake_lookup(void *table, int version, void *addr)
{
	lookup_table = table;
	lookup_version = version;
	memcpy(&lookup_addr, addr, 4);
	return lookup_answer;
}

} // namespace

// A source or destination taken from a lookup table: found (0) matches,
// not found (1) does not, a table that cannot answer (-1) or is missing
// never matches; "not" turns only the first two round. The table is asked
// with the rule's table, the packet's version and its own address.
KTEST(ipf_scan, lookup_sources_and_destinations_by_the_tables_answer)
{
	(void)boot();
	int table;
	const struct {
		int answer;
		bool not_, func;
		bool match;
	} cases[] = {
		{0, false, true, true}, {1, false, true, false}, {-1, false, true, false},
		{0, true, true, false}, {1, true, true, true}, {-1, true, true, false},
		{0, false, false, false}, {0, true, false, false},
	};
	for (int dst = 0; dst < 2; dst++)
		for (const auto &c : cases) {
			fr_info fin;
			struct mbuf *m = udp_to(53, &fin);	// 10.1.0.2 to 10.2.0.2
			frentry *r = mkrule({FRF_BLOCK, -1, 0, 0, 0, 0});
			if (dst) {
				fe_ipf(r)->fri_dsttype = FRI_LOOKUP;
				r->fe_dstptr = &table;
				r->fe_dstfunc = c.func ? fake_lookup : nullptr;
				if (c.not_)
					r->fe_flags |= FRF_NOTDST;
			} else {
				fe_ipf(r)->fri_srctype = FRI_LOOKUP;
				r->fe_srcptr = &table;
				r->fe_srcfunc = c.func ? fake_lookup : nullptr;
				if (c.not_)
					r->fe_flags |= FRF_NOTSRC;
			}
			lookup_answer = c.answer;
			lookup_table = nullptr;
			lookup_addr = 0;
			const bool match = (scan(r, &fin) & FRF_CMDMASK) == FRF_BLOCK;
			if (match != c.match) {
				char note[48];
				snprintf(note, sizeof(note), "dst %d answer %d not %d func %d", dst, c.answer,
				    c.not_, c.func);
				hw_test_note(note);
			}
			KT_EXPECT_EQ(match, c.match);
			if (c.func) {
				KT_EXPECT(lookup_table == &table);
				KT_EXPECT_EQ(lookup_version, 4);
				KT_EXPECT_EQ(ntohl(lookup_addr), dst ? 0x0a020002u : 0x0a010002u);
			}
			r->fe_srcptr = r->fe_dstptr = nullptr;
			fe_ipf(r)->fri_srctype = fe_ipf(r)->fri_dsttype = 0;
			KT_EXPECT_EQ(fr_derefrule(&r), 0);
			m_freem(m);
		}
}

// A rule of a packet-filter program: it matches what the program accepts,
// run over the packet from its IP header, only for its own IP version and
// only when it has a program and the packet its buffer.
KTEST(ipf_scan, a_filter_program_rule_matches_what_its_program_accepts)
{
	(void)boot();
	// Accept when the protocol byte is UDP.
	static const struct bpf_insn udp_only[] = {
		{BPF_LD | BPF_B | BPF_ABS, 0, 0, 9},
		{BPF_JMP | BPF_JEQ | BPF_K, 0, 1, IPPROTO_UDP},
		{BPF_RET | BPF_K, 0, 0, 0xffffffffu},
		{BPF_RET | BPF_K, 0, 0, 0},
	};
	const struct {
		const char *name;
		int version;
		bool program, mbuf;
		bool match;
	} cases[] = {
		{"udp_ok", 4, true, true, true},
		{"tcp_syn", 4, true, true, false},
		{"udp_ok", 6, true, true, false},
		{"v6_udp", 6, true, true, false},
		{"udp_ok", 4, false, true, false},
		{"udp_ok", 4, true, false, false},
	};
	for (const auto &c : cases) {
		const ipf_packet *p = packet(c.name);
		struct mbuf *m = chain(p->bytes, p->len, 0);
		fr_info fin;
		KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
		frentry *r = (frentry *)kmem_zalloc(sizeof(*r), KM_SLEEP);
		mutex_init(&r->fe_lock, MUTEX_DEFAULT, IPL_NONE);
		r->fe_refcnt = 1;
		r->fe_type = FRT_BPF;
		r->fe_flags = FRF_BLOCK;
		r->fe_version = c.version;
		r->fe_data = c.program ? (void *)udp_only : nullptr;
		if (!c.mbuf)
			fin.fin_mbuf = nullptr;
		const uint32_t hits = r->fe_hits;
		const bool match = (scan(r, &fin) & FRF_CMDMASK) == FRF_BLOCK;
		if (match != c.match)
			hw_test_note(c.name);
		KT_EXPECT_EQ(match, c.match);
		KT_EXPECT_EQ(r->fe_hits - hits, c.match ? 1u : 0u);
		r->fe_data = nullptr;
		mutex_destroy(&r->fe_lock);
		kmem_free(r, sizeof(*r));
		m_freem(m);
	}
}

KTEST(ipf_scan, skip_quick_and_last_match)
{
	(void)boot();
	// A skip of 2 passes over the next two rules; the third decides.
	frentry *s = mkrule({FRF_SKIP, -1, 0, 0, 0, 2});
	frentry *b1 = mkrule({FRF_BLOCK, -1, 0, 0, 0, 0});
	frentry *b2 = mkrule({FRF_BLOCK, -1, 0, 0, 0, 0});
	frentry *p3 = mkrule({FRF_PASS, -1, 0, 0, 0, 0});
	fr_info fin;
	struct mbuf *m = udp_to(53, &fin);
	uint32_t pass = scan(list<4>({s, b1, b2, p3}), &fin);
	KT_EXPECT_EQ(pass & ~FRF_COPIED, FRF_PASS);
	KT_EXPECT_EQ(fin.fin_rulenum, 3u);
	KT_EXPECT(fin.fin_rule == p3);
	KT_EXPECT_EQ(b1->fe_hits + b2->fe_hits, 0u);
	KT_EXPECT_EQ(s->fe_hits, 1u);
	m_freem(m);

	// Without quick the last match decides; with it the first.
	frentry *blk = mkrule({FRF_BLOCK, 17, 0, 0, 0, 0});
	frentry *pas = mkrule({FRF_PASS, 17, 0, 0, 0, 0});
	m = udp_to(53, &fin);
	pass = scan(list<2>({blk, pas}), &fin);
	KT_EXPECT_EQ(pass & FRF_CMDMASK, FRF_PASS);
	KT_EXPECT_EQ(fin.fin_rulenum, 1u);
	m_freem(m);
	blk->fe_next = nullptr;
	blk->fe_flags |= FRF_QUICK;
	m = udp_to(53, &fin);
	pass = scan(list<2>({blk, pas}), &fin);
	KT_EXPECT_EQ(pass & FRF_CMDMASK, FRF_BLOCK);
	KT_EXPECT_EQ(fin.fin_rulenum, 0u);
	m_freem(m);
	// No rule of another protocol matches: the default stands, no rule.
	frentry *tcp = mkrule({FRF_BLOCK, 6, 0, 0, 0, 0});
	m = udp_to(53, &fin);
	KT_EXPECT_EQ(scan(tcp, &fin), fr_pass);
	KT_EXPECT(fin.fin_rule == nullptr);
	KT_EXPECT_EQ((int)fin.fin_rulenum, -1);
	m_freem(m);
}

KTEST(ipf_scan, groups_nest_sixteen_deep_and_no_further)
{
	(void)boot();
	// Level 0 is the list; level k is group "k", started by the rule of
	// level k-1. Even levels block, odd ones pass.
	constexpr int LEVELS = 17;
	frentry *rules[LEVELS];
	frgroup *groups[LEVELS] = {};
	for (int k = 0; k < LEVELS; k++) {
		rules[k] = mkrule({k % 2 == 0 ? FRF_BLOCK : FRF_PASS, -1, 0, 0, 0, 0});
		if (k > 0) {
			snprintf(rules[k]->fe_group, 16, "%d", k);
			snprintf(rules[k - 1]->fe_grhead, 16, "%d", k);
			groups[k] = fr_addgroup(rules[k - 1]->fe_grhead, rules[k - 1], 0, IPL_LOGIPF, 0);
			KT_ASSERT(groups[k] != nullptr);
			groups[k]->fg_start = rules[k];
			rules[k - 1]->fe_grouphead = &groups[k]->fg_start;
		}
	}
	KT_EXPECT(fr_findgroup("16", IPL_LOGIPF, 0, nullptr) == groups[16]);
	KT_EXPECT(fr_getrulen(IPL_LOGIPF, "5", 0) == rules[5]);
	fr_info fin;
	struct mbuf *m = udp_to(53, &fin);
	const uint32_t pass = scan(rules[0], &fin);
	// The 17th level is never scanned: level 15's pass stands.
	KT_EXPECT_EQ(pass & FRF_CMDMASK, FRF_PASS);
	KT_EXPECT_EQ(rules[15]->fe_hits, 1u);
	KT_EXPECT_EQ(rules[16]->fe_hits, 0u);
	KT_EXPECT_STREQ(fin.fin_groupname, "15");
	KT_EXPECT_EQ(fin.fin_nest, 0);
	m_freem(m);

	// A group whose rules do not match leaves its head rule as the match.
	frentry *head = mkrule({FRF_BLOCK, -1, 0, 0, 0, 0});
	frentry *inner = mkrule({FRF_PASS, 6, 0, 0, 0, 0});
	strlcpy(head->fe_grhead, "tcp", 16);
	strlcpy(inner->fe_group, "tcp", 16);
	frgroup *fg = fr_addgroup("tcp", head, 0, IPL_LOGIPF, 0);
	fg->fg_start = inner;
	head->fe_grouphead = &fg->fg_start;
	m = udp_to(53, &fin);
	KT_EXPECT_EQ(scan(head, &fin) & FRF_CMDMASK, FRF_BLOCK);
	KT_EXPECT(fin.fin_rule == head);
	KT_EXPECT_EQ(fin.fin_rulenum, 0u);
	m_freem(m);
	// A group of one direction refuses rules of the other; an empty name is no group.
	KT_EXPECT(fr_addgroup("in", head, FRF_IN, IPL_LOGIPF, 0) != nullptr);
	KT_EXPECT(fr_addgroup("in", head, FRF_OUT, IPL_LOGIPF, 0) == nullptr);
	KT_EXPECT(fr_addgroup("", head, FRF_IN, IPL_LOGIPF, 0) == nullptr);
}

KTEST(ipf_scan, log_only_and_nat_tagged_rules)
{
	(void)boot();
	// A log-only rule leaves the pass word alone and marks the result
	// not to be cached.
	frentry *lg = mkrule({FRF_LOG, -1, 0, 0, 0, 0});
	fr_info fin;
	struct mbuf *m = udp_to(53, &fin);
	KT_EXPECT_EQ(scan(lg, &fin), fr_pass);
	KT_EXPECT((fin.fin_sum.ps_flags & FIF_DONTCACHE) != 0);
	KT_EXPECT_EQ(frstats[0].fs_logged, 1u);
	KT_EXPECT_EQ(lg->fe_hits, 1u);
	m_freem(m);

	// A tagged rule never matches an untagged inbound packet; outbound
	// packets ignore tags.
	frentry *tagged = mkrule({FRF_BLOCK, -1, 0, 0, 0, 0});
	tagged->fe_nattag[0] = 0x41414141;
	m = udp_to(53, &fin);
	KT_EXPECT_EQ(scan(tagged, &fin), fr_pass);
	m_freem(m);
	m = udp_to(53, &fin);
	fin.fin_dir = 1;
	KT_EXPECT_EQ(scan(tagged, &fin) & FRF_CMDMASK, FRF_BLOCK);
	m_freem(m);
	uint32_t same[4] = {0x41414141, 0, 0, 0};
	m = udp_to(53, &fin);
	fin.fin_nattag = same;
	KT_EXPECT_EQ(scan(tagged, &fin) & FRF_CMDMASK, FRF_BLOCK);
	m_freem(m);
}

KTEST(ipf_check, count4bits_of_masks)
{
	const struct {
		uint32_t mask;
		int bits;
	} cases[] = {
		{0xffffff00, 24}, {0, 0}, {0xffffffff, 32}, {0xff00ff00, -1}, {0x80000000, 1},
		{0xfffffffe, 31}, {0x00000001, -1},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(count4bits(htonl(c.mask)), c.bits);
	const char hay[] = "abcabd";
	KT_EXPECT(memstr("abd", hay, 3, 6) == hay + 3);
	KT_EXPECT(memstr("abe", hay, 3, 6) == nullptr);
}

namespace {

void
reset_filter()
{
	memset(frstats, 0, sizeof(frstats));
	memset(ipfilter, 0, sizeof(ipfilter));
	fr_cacheclear();
	fr_running = 1;
}

int
check(const char *name, int out, struct mbuf **mp)
{
	const ipf_packet *p = packet(name);
	*mp = chain(p->bytes, p->len, 0);
	uint8_t *ip = mtod(*mp, uint8_t *);
	const int hlen = (ip[0] >> 4) == 4 ? (ip[0] & 0xf) << 2 : 40;
	return fr_check(ip, hlen, &tec.ec_if, out, mp);
}

} // namespace

// With source checks on, an inbound packet whose source is not routed back
// through its interface is counted and flagged, so that a rule on the flag
// blocks it; a routed source and outbound packets are not flagged.
KTEST(ipf_check, source_checks_flag_unrouted_inbound_sources_only)
{
	(void)boot();
	reset_filter();
	fr_chksrc = 1;
	frentry *r = mkrule({FRF_BLOCK, -1, 0, 0, 0, 0});
	fe_ipf(r)->fri_ip.ps_flags = FIF_BADSRC;
	fe_ipf(r)->fri_mip.ps_flags = FIF_BADSRC;
	ipfilter[0][0] = r;
	ipfilter[1][0] = r;
	const struct {
		const char *name;
		int out;
		bool bad;
	} cases[] = {
		{"peer_syn", 0, false}, {"udp_ok", 0, true}, {"udp_ok", 1, false}, {"peer_syn", 1, false},
	};
	for (const auto &c : cases) {
		fr_cacheclear();
		const uint32_t before = frstats[0].fs_badsrc;
		struct mbuf *m;
		KT_EXPECT_EQ(check(c.name, c.out, &m) != 0, c.bad);
		KT_EXPECT_EQ(frstats[0].fs_badsrc - before, c.bad ? 1u : 0u);
		KT_EXPECT_EQ(r->fe_hits, c.bad ? 1u : 0u);
		r->fe_hits = 0;
		if (m != nullptr)
			m_freem(m);
	}
	fr_chksrc = 0;
	reset_filter();
}

// An inbound packet whose TTL is under the least (4 unless tuned) is
// counted and flagged for the rules, one at the least is not; outbound
// packets are never judged by their TTL.
KTEST(ipf_check, low_ttls_flag_inbound_packets_under_the_least_only)
{
	(void)boot();
	reset_filter();
	KT_EXPECT_EQ(fr_minttl, 4);
	frentry *r = mkrule({FRF_BLOCK, -1, 0, 0, 0, 0});
	fe_ipf(r)->fri_ip.ps_flags = FIF_LOWTTL;
	fe_ipf(r)->fri_mip.ps_flags = FIF_LOWTTL;
	ipfilter[0][0] = r;
	ipfilter[1][0] = r;
	const struct {
		int minttl, ttl, out;
		bool low;
	} cases[] = {
		{4, 3, 0, true}, {4, 4, 0, false}, {4, 0, 0, true}, {4, 3, 1, false},
		{9, 8, 0, true}, {9, 9, 0, false}, {0, 0, 0, false},
	};
	const ipf_packet *p = packet("udp_ok");
	for (const auto &c : cases) {
		fr_cacheclear();
		fr_minttl = c.minttl;
		uint8_t b[256];
		memcpy(b, p->bytes, (size_t)p->len);
		b[8] = (uint8_t)c.ttl;
		struct mbuf *m = chain(b, p->len, 0);
		const uint32_t before = frstats[0].fs_lowttl;
		KT_EXPECT_EQ(fr_check(mtod(m, uint8_t *), 20, &tec.ec_if, c.out, &m) != 0, c.low);
		KT_EXPECT_EQ(frstats[0].fs_lowttl - before, c.low ? 1u : 0u);
		KT_EXPECT_EQ(frstats[1].fs_lowttl, 0u);
		KT_EXPECT_EQ(r->fe_hits, c.low ? 1u : 0u);
		r->fe_hits = 0;
		if (m != nullptr)
			m_freem(m);
	}
	fr_minttl = 4;
	reset_filter();
}

KTEST(ipf_check, verdicts_errors_and_counters)
{
	(void)boot();
	reset_filter();
	struct mbuf *m;
	// No rules: every packet passes, counted as no-match and pass.
	KT_EXPECT_EQ(check("udp_ok", 0, &m), 0);
	KT_ASSERT(m != nullptr);
	m_freem(m);
	KT_EXPECT_EQ(frstats[0].fs_pass, 1u);
	KT_EXPECT_EQ(frstats[0].fs_nomatch, 1u);

	// A block rule: network unreachable, the packet freed.
	ipfilter[0][0] = mkrule({FRF_BLOCK, 17, 0, 0, 0, 0});
	fr_cacheclear();
	KT_EXPECT_EQ(check("udp_ok", 0, &m), ENETUNREACH);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(frstats[0].fs_block, 1u);
	KT_EXPECT_EQ(ipfilter[0][0]->fe_hits, 1u);
	// The same packet again is answered from the cache.
	KT_EXPECT_EQ(check("udp_ok", 0, &m), ENETUNREACH);
	KT_EXPECT_EQ(frstats[0].fs_cachehit, 1u);
	KT_EXPECT_EQ(ipfilter[0][0]->fe_hits, 2u);

	// Outbound return-rst: connection reset for the sender instead of a reset.
	ipfilter[1][0] = mkrule({FRF_BLOCK | FRF_RETRST, 6, 0, 0, 0, 0});
	KT_EXPECT_EQ(check("tcp_ack", 1, &m), ECONNRESET);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(frstats[1].fs_block, 1u);

	// A log-only rule's result is never cached.
	ipfilter[0][0] = mkrule({FRF_LOG, -1, 0, 0, 0, 0});
	fr_cacheclear();
	const uint32_t hits = frstats[0].fs_cachehit;
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(check("tcp_ack", 0, &m), 0);
		m_freem(m);
	}
	KT_EXPECT_EQ(frstats[0].fs_cachehit, hits);
	KT_EXPECT_EQ(ipfilter[0][0]->fe_hits, 2u);

	// An IPv6 jumbogram (payload length 0) is blocked without decoding.
	const ipf_packet *p = packet("v6_udp");
	uint8_t b[128];
	memcpy(b, p->bytes, (size_t)p->len);
	b[4] = b[5] = 0;
	m = chain(b, p->len, 0);
	KT_EXPECT_EQ(fr_check(mtod(m, void *), 40, &tec.ec_if, 0, &m), ENETUNREACH);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(frstats[0].fs_ipv6, 1u);

	// Stopped, the filter lets everything through untouched.
	fr_running = -1;
	ipfilter[0][0] = mkrule({FRF_BLOCK, -1, 0, 0, 0, 0});
	KT_EXPECT_EQ(check("udp_ok", 0, &m), 0);
	m_freem(m);
}

namespace {

char said[256];
size_t saidlen;

void
say(int c)
{
	if (saidlen < sizeof(said) - 1)
		said[saidlen++] = (char)c;
}

void
input_echo(struct ifnet *ifp)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 28;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 28);
	p[0] = 0x45;
	p[3] = 28;
	p[8] = 64;
	p[9] = IPPROTO_ICMP;
	const uint32_t s = htonl(PEER), d = htonl(OURS);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	p[20] = ICMP_ECHO;
	uint16_t sum = (uint16_t)in4_cksum(m, 0, 20, 8);
	memcpy(p + 22, &sum, 2);
	sum = (uint16_t)in_cksum(m, 20);
	memcpy(p + 10, &sum, 2);
	ip_input(m);
}

} // namespace

KTEST(ipf_attach, started_on_the_ipv4_hooks_it_filters_ip_input_and_output)
{
	struct ifnet *ifp = boot();
	memset(frstats, 0, sizeof(frstats));
	KT_ASSERT_EQ(ipf_enable(1), 0);
	KT_EXPECT_EQ(fr_running, 1);
	// Starting again while started: busy, and said so.
	void (*old)(int) = v_putc;
	v_putc = say;
	KT_EXPECT_EQ(ipfattach(), EBUSY);
	v_putc = old;
	said[saidlen] = '\0';
	KT_EXPECT_STREQ(said, "IP Filter: already initialized\n");

	mutex_enter(softnet_lock);
	// No rules: the echo comes in, its reply goes out, each seen once.
	uint64_t delivered = ip_stat_get(IP_STAT_DELIVERED);
	input_echo(ifp);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_DELIVERED), delivered + 1);
	KT_EXPECT_EQ(frstats[0].fs_pass, 1u);
	KT_EXPECT_EQ(frstats[1].fs_pass, 1u);

	// Blocking inbound ICMP: no reply, counted.
	rw_enter(&ipf_mutex, RW_WRITER);
	ipfilter[0][fr_active] = mkrule({FRF_BLOCK, IPPROTO_ICMP, 0, 0, 0, 0});
	rw_exit(&ipf_mutex);
	fr_cacheclear();
	delivered = ip_stat_get(IP_STAT_DELIVERED);
	input_echo(ifp);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_DELIVERED), delivered);
	KT_EXPECT_EQ(frstats[0].fs_block, 1u);
	KT_EXPECT_EQ(frstats[1].fs_pass, 1u);
	mutex_exit(softnet_lock);

	// Stopped: the hooks are gone and the rules flushed.
	KT_EXPECT_EQ(ipf_enable(0), 0);
	KT_EXPECT_EQ(fr_running, -1);
	KT_EXPECT(ipfilter[0][fr_active] == nullptr);
	mutex_enter(softnet_lock);
	delivered = ip_stat_get(IP_STAT_DELIVERED);
	input_echo(ifp);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_DELIVERED), delivered + 1);
	KT_EXPECT_EQ(frstats[0].fs_block + frstats[0].fs_pass, 2u);
	mutex_exit(softnet_lock);
}

namespace {

const uint8_t peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// The peer's address resolved, so replies leave at once: a datagram to it
// makes the entry, the peer's reply completes it. Called with the network
// lock held.
void
resolve_peer(struct ifnet *ifp)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	MH_ALIGN(m, 28);
	m->m_len = m->m_pkthdr.len = 28;
	struct ip *ip = mtod(m, struct ip *);
	memset(ip, 0, 28);
	ip->ip_len = htons(28);
	ip->ip_ttl = 64;
	ip->ip_p = 253;
	ip->ip_dst.s_addr = htonl(PEER);
	(void)ip_output(m, nullptr, nullptr, 0, nullptr, nullptr);
	m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 28;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *a = mtod(m, uint8_t *);
	memset(a, 0, 28);
	a[1] = 1;
	a[2] = 0x08;
	a[4] = 6;
	a[5] = 4;
	a[7] = 2;
	memcpy(a + 8, peer_mac, 6);
	const uint32_t s = htonl(PEER), t = htonl(OURS);
	memcpy(a + 14, &s, 4);
	memcpy(a + 18, our_mac, 6);
	memcpy(a + 24, &t, 4);
	IF_ENQUEUE(&arpintrq, m);
	mutex_exit(softnet_lock);
	arpintr(nullptr);
	mutex_enter(softnet_lock);
	IF_PURGE(&sent);
}

// A packet of the table into ip_input as the interface received it.
void
input(const char *name, int mflags)
{
	const ipf_packet *p = packet(name);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = p->len;
	m->m_pkthdr.rcvif = &tec.ec_if;
	m->m_flags |= mflags;
	memcpy(mtod(m, uint8_t *), p->bytes, (size_t)p->len);
	ip_input(m);
}

// The next IPv4 packet the interface sent (its Ethernet header taken off),
// or 0 when none is left.
int
next_sent(uint8_t *buf, int size)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&sent)) != nullptr) {
		const int n = m->m_pkthdr.len - 14 < size ? m->m_pkthdr.len - 14 : size;
		uint8_t eh[14];
		m_copydata(m, 0, 14, eh);
		if (eh[12] == 0x08 && eh[13] == 0x00) {
			m_copydata(m, 14, n, buf);
			m_freem(m);
			return n;
		}
		m_freem(m);
	}
	return 0;
}

// The one's-complement sum, as RFC 1071 has it, folded.
uint32_t
sum16(const uint8_t *p, int n, uint32_t sum = 0)
{
	for (int i = 0; i + 1 < n; i += 2)
		sum += (uint32_t)(p[i] << 8 | p[i + 1]);
	if ((n & 1) != 0)
		sum += (uint32_t)p[n - 1] << 8;
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return sum;
}

uint32_t
be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void
add_rule(int dir, frentry *fr)
{
	rw_enter(&ipf_mutex, RW_WRITER);
	fr->fe_next = ipfilter[dir][fr_active];
	ipfilter[dir][fr_active] = fr;
	rw_exit(&ipf_mutex);
	fr_cacheclear();
}

} // namespace

KTEST(ipf_reply, resets_for_syns_and_acks_and_none_for_resets_bad_sums_or_broadcasts)
{
	struct ifnet *ifp = boot();
	memset(frstats, 0, sizeof(frstats));
	KT_ASSERT_EQ(ipf_enable(1), 0);
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	add_rule(0, mkrule({FRF_BLOCK | FRF_QUICK | FRF_RETRST, IPPROTO_TCP, 0, 0, 0, 0}));
	uint8_t b[1600];

	// A SYN: RST+ACK acknowledging its sequence number + 1, sequence 0.
	input("peer_syn", 0);
	int n = next_sent(b, sizeof(b));
	KT_ASSERT_EQ(n, 40);
	KT_EXPECT_EQ(b[9], IPPROTO_TCP);
	KT_EXPECT_EQ(be32(b + 12), OURS);
	KT_EXPECT_EQ(be32(b + 16), PEER);
	KT_EXPECT_EQ(sum16(b, 20), 0xffffu);
	KT_EXPECT_EQ(b[20] << 8 | b[21], 80);
	KT_EXPECT_EQ(b[22] << 8 | b[23], 1025);
	KT_EXPECT_EQ(be32(b + 24), 0u);
	KT_EXPECT_EQ(be32(b + 28), 1001u);
	KT_EXPECT_EQ(b[33], 0x14);
	uint8_t pseudo[12];
	memcpy(pseudo, b + 12, 8);
	pseudo[8] = 0;
	pseudo[9] = IPPROTO_TCP;
	pseudo[10] = 0;
	pseudo[11] = 20;
	KT_EXPECT_EQ(sum16(b + 20, 20, sum16(pseudo, 12)), 0xffffu);

	// An ACK: RST alone, at its acknowledgement number.
	input("peer_ack", 0);
	n = next_sent(b, sizeof(b));
	KT_ASSERT_EQ(n, 40);
	KT_EXPECT_EQ(be32(b + 24), 5000u);
	KT_EXPECT_EQ(b[33], 0x04);
	KT_EXPECT_EQ(frstats[1].fs_return, 2u);

	// Never for a reset, a bad checksum, or a packet to a broadcast.
	input("peer_rst", 0);
	input("peer_syn_badsum", 0);
	input("peer_syn_bcast", M_BCAST);
	KT_EXPECT_EQ(next_sent(b, sizeof(b)), 0);
	KT_EXPECT_EQ(frstats[0].fs_block, 5u);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

namespace {

void
wr16(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

void
wr32(uint8_t *p, uint32_t v)
{
	wr16(p, v >> 16);
	wr16(p + 2, v);
}

// A TCP segment or UDP datagram from the peer to us, its sums made here
// (UDP's left 0: none).
void
input_l4(int proto, uint8_t flags, uint32_t seq, uint32_t ack, uint16_t win, uint8_t tos,
    int datalen)
{
	uint8_t b[128] = {};
	const int l4 = proto == IPPROTO_TCP ? 20 : 8;
	const int n = 20 + l4 + datalen;
	KT_ASSERT(n <= (int)sizeof(b));
	b[0] = 0x45;
	b[1] = tos;
	wr16(b + 2, (uint32_t)n);
	b[8] = 64;
	b[9] = (uint8_t)proto;
	wr32(b + 12, PEER);
	wr32(b + 16, OURS);
	wr16(b + 10, ~sum16(b, 20) & 0xffff);
	uint8_t *t = b + 20;
	wr16(t, 1025);
	wr16(t + 2, 80);
	for (int i = 0; i < datalen; i++)
		t[l4 + i] = (uint8_t)('a' + i);
	if (proto == IPPROTO_TCP) {
		wr32(t + 4, seq);
		wr32(t + 8, ack);
		t[12] = 5 << 4;
		t[13] = flags;
		wr16(t + 14, win);
		uint8_t pseudo[12] = {};
		memcpy(pseudo, b + 12, 8);
		pseudo[9] = IPPROTO_TCP;
		wr16(pseudo + 10, (uint32_t)(20 + datalen));
		wr16(t + 16, ~sum16(t, 20 + datalen, sum16(pseudo, 12)) & 0xffff);
	} else
		wr16(t + 4, (uint32_t)(8 + datalen));
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = n;
	m->m_pkthdr.rcvif = &tec.ec_if;
	memcpy(mtod(m, uint8_t *), b, (size_t)n);
	ip_input(m);
}

// The IP header of a reply from us to the peer, as this host sends its own.
void
check_reply_ip(const uint8_t *b, int n, int proto, uint8_t tos)
{
	KT_EXPECT_EQ(b[0], 0x45);
	KT_EXPECT_EQ(b[1], tos);
	KT_EXPECT_EQ(b[2] << 8 | b[3], n);
	KT_EXPECT_EQ(b[6] << 8 | b[7], ip_mtudisc != 0 ? IP_DF : 0);
	KT_EXPECT_EQ(b[8], ip_defttl);
	KT_EXPECT_EQ(b[9], proto);
	KT_EXPECT_EQ(sum16(b, 20), 0xffffu);
	KT_EXPECT_EQ(be32(b + 12), OURS);
	KT_EXPECT_EQ(be32(b + 16), PEER);
}

} // namespace

// Each reset's every field: its IP header as this host's own, ports
// swapped, the acknowledgement covering the segment's data and SYN, or
// the sequence taken from its acknowledgement; the segment's window; a
// 20-byte header and a good sum; consecutive identifications.
KTEST(ipf_reply, reset_fields_for_each_kind_of_segment)
{
	struct ifnet *ifp = boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	add_rule(0, mkrule({FRF_BLOCK | FRF_QUICK | FRF_RETRST, IPPROTO_TCP, 0, 0, 0, 0}));
	const struct {
		uint8_t flags;
		uint32_t seq, ack;
		uint16_t win;
		uint8_t tos;
		int datalen;
		uint32_t rseq, rack;
		uint8_t rflags;
	} cases[] = {
		{0x02, 1000, 0, 512, 0x10, 0, 0, 1001, 0x14},
		{0x02, 1000, 0, 0x1234, 0, 5, 0, 1006, 0x14},
		{0x02, 0xffffffff, 0, 1, 0, 0, 0, 0, 0x14},
		{0x10, 7, 5000, 0xfffe, 0x08, 0, 5000, 0, 0x04},
		{0x18, 300, 9000, 100, 0, 7, 9000, 0, 0x04},
		{0x11, 300, 9001, 100, 0, 3, 9001, 0, 0x04},
		// A SYN with a FIN and data: each flag one number past the data.
		{0x03, 1000, 0, 512, 0, 2, 0, 1004, 0x14},
	};
	uint8_t b[1600];
	int lastid = -1;
	for (const auto &c : cases) {
		input_l4(IPPROTO_TCP, c.flags, c.seq, c.ack, c.win, c.tos, c.datalen);
		const int n = next_sent(b, sizeof(b));
		KT_ASSERT_EQ(n, 40);
		check_reply_ip(b, 40, IPPROTO_TCP, c.tos);
		const int id = b[4] << 8 | b[5];
		if (lastid >= 0)
			KT_EXPECT_EQ(id, (lastid + 1) & 0xffff);
		lastid = id;
		KT_EXPECT_EQ(b[20] << 8 | b[21], 80);
		KT_EXPECT_EQ(b[22] << 8 | b[23], 1025);
		KT_EXPECT_EQ(be32(b + 24), c.rseq);
		KT_EXPECT_EQ(be32(b + 28), c.rack);
		KT_EXPECT_EQ(b[32], 5 << 4);
		KT_EXPECT_EQ(b[33], c.rflags);
		KT_EXPECT_EQ(b[34] << 8 | b[35], c.win);
		KT_EXPECT_EQ(b[38] << 8 | b[39], 0);
		uint8_t pseudo[12] = {};
		memcpy(pseudo, b + 12, 8);
		pseudo[9] = IPPROTO_TCP;
		pseudo[11] = 20;
		KT_EXPECT_EQ(sum16(b + 20, 20, sum16(pseudo, 12)), 0xffffu);
	}
	KT_EXPECT_EQ(next_sent(b, sizeof(b)), 0);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// An unreachable for a datagram quotes its IP header and up to 8 bytes of
// what follows; "fragmentation needed" carries the interface's MTU; codes
// past 13 send nothing.
KTEST(ipf_reply, unreachable_fields_quote_and_next_hop_mtu)
{
	struct ifnet *ifp = boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	frentry *fr = mkrule({FRF_BLOCK | FRF_QUICK | FRF_RETICMP, IPPROTO_UDP, 0, 0, 0, 0});
	add_rule(0, fr);
	const struct {
		int code;
		int datalen;
		int quoted;	// bytes after the quoted IP header
		bool sent;
	} cases[] = {
		{1, 0, 8, true}, {1, 1, 8, true}, {3, 20, 8, true}, {4, 2, 8, true}, {13, 0, 8, true},
		{14, 0, 0, false},
	};
	uint8_t b[1600];
	for (const auto &c : cases) {
		fr->fe_icmpcode = (uint8_t)c.code;
		fr_cacheclear();
		input_l4(IPPROTO_UDP, 0, 0, 0, 0, 0x20, c.datalen);
		const int n = next_sent(b, sizeof(b));
		if (!c.sent) {
			KT_EXPECT_EQ(n, 0);
			continue;
		}
		KT_ASSERT_EQ(n, 20 + 8 + 20 + c.quoted);
		check_reply_ip(b, n, IPPROTO_ICMP, 0x20);
		KT_EXPECT_EQ(b[20], 3);
		KT_EXPECT_EQ(b[21], c.code);
		KT_EXPECT_EQ(sum16(b + 20, n - 20), 0xffffu);
		KT_EXPECT_EQ(b[24] << 8 | b[25], 0);
		KT_EXPECT_EQ((uint32_t)(b[26] << 8 | b[27]), c.code == 4 ? (uint32_t)ifp->if_mtu : 0u);
		// The quote as it came: lengths in network order, its sum intact.
		KT_EXPECT_EQ(b[28], 0x45);
		KT_EXPECT_EQ(b[30] << 8 | b[31], 28 + c.datalen);
		KT_EXPECT_EQ(sum16(b + 28, 20), 0xffffu);
		KT_EXPECT_EQ(b[48] << 8 | b[49], 1025);
		KT_EXPECT_EQ(b[52] << 8 | b[53], 8 + c.datalen);
	}
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// Each IPv4 option the decoder's probe finds sets its own bit, when
// longer than 4 bytes; a security option also its classification's bit
// and its authority's high byte. Each IPv6 extension header sets its own bit.
KTEST(ipf_decode, each_option_and_extension_header_sets_its_own_bit)
{
	(void)boot();
	const struct {
		uint8_t opt;
		uint32_t bit;
	} v4[] = {
		{7, 0x2}, {10, 0x4}, {11, 0x8}, {12, 0x10}, {15, 0x20}, {68, 0x40}, {82, 0x80},
		{130, 0x100}, {131, 0x200}, {133, 0x400}, {134, 0x800}, {136, 0x1000}, {137, 0x2000},
		{144, 0x10000}, {145, 0x20000}, {205, 0x40000},
		// The table lists 147 before 142, and the fixed probe sequence
		// reaches neither of them.
		{147, 0}, {142, 0},
		{2, 0}, {6, 0}, {8, 0}, {129, 0}, {132, 0}, {146, 0}, {204, 0}, {206, 0},
	};
	const uint8_t base[] = {0x45, 0, 0, 28, 0, 1, 0, 0, 64, 17, 0, 0, 10, 1, 0, 2, 10, 2, 0, 2};
	auto options = [&](const uint8_t *opts, int optlen, fr_info *fin) {
		uint8_t b[64] = {};
		memcpy(b, base, 20);
		memcpy(b + 20, opts, (size_t)optlen);
		const int hlen = 20 + ((optlen + 3) & ~3);
		b[0] = (uint8_t)(0x40 | hlen / 4);
		const int len = hlen + 8;
		b[3] = (uint8_t)len;
		b[10] = b[11] = 0;
		const uint32_t sum = sum16(b, hlen);
		b[10] = (uint8_t)(~sum >> 8);
		b[11] = (uint8_t)~sum;
		b[hlen + 1] = 1;
		b[hlen + 3] = 2;
		b[hlen + 5] = 8;
		struct mbuf *m = chain(b, len, 0);
		KT_EXPECT_EQ(decode(fin, &m, 0), 0);
		KT_EXPECT(fin->fin_sum.ps_flags & FIF_OPTIONS);
		if (m != nullptr)
			m_freem(m);
	};
	for (const auto &c : v4) {
		const int lens[] = {4, 5, 8};
		for (int l : lens) {
			uint8_t o[8] = {c.opt, (uint8_t)l, 0, 0, 0, 0, 0, 0};
			fr_info fin;
			options(o, 8, &fin);
			if (fin.fin_sum.ps_optmask != (l > 4 ? c.bit : 0u)) {
				char note[32];
				snprintf(note, sizeof(note), "option %u len %d", c.opt, l);
				hw_test_note(note);
			}
			KT_EXPECT_EQ(fin.fin_sum.ps_optmask, l > 4 ? c.bit : 0u);
		}
	}
	// No-ops and an end of list set nothing and stop nothing.
	{
		const uint8_t o[12] = {1, 1, 1, 1, 7, 7, 0, 0, 0, 0, 0, 0};
		fr_info fin;
		options(o, 12, &fin);
		KT_EXPECT_EQ(fin.fin_sum.ps_optmask, 0x2u);
		const uint8_t e[12] = {0, 1, 1, 1, 7, 7, 0, 0, 0, 0, 0, 0};
		options(e, 12, &fin);
		KT_EXPECT_EQ(fin.fin_sum.ps_optmask, 0u);
		// A length past the header, or under 2, ends the walk.
		const uint8_t past[8] = {7, 9, 0, 0, 0, 0, 0, 0};
		options(past, 8, &fin);
		KT_EXPECT_EQ(fin.fin_sum.ps_optmask, 0u);
		const uint8_t at[8] = {7, 8, 0, 0, 0, 0, 0, 0};
		options(at, 8, &fin);
		KT_EXPECT_EQ(fin.fin_sum.ps_optmask, 0x2u);
		const uint8_t under[8] = {7, 1, 0, 0, 0, 0, 0, 0};
		options(under, 8, &fin);
		KT_EXPECT_EQ(fin.fin_sum.ps_optmask, 0u);
		// A length of 2, the least, is stepped over to the next option.
		const uint8_t least[8] = {25, 2, 7, 6, 0, 0, 0, 0};
		options(least, 8, &fin);
		KT_EXPECT_EQ(fin.fin_sum.ps_optmask, 0x2u);
		// A length byte that would be the header's last is read; one past
		// it is not.
		const uint8_t last[4] = {1, 1, 1, 7};
		options(last, 4, &fin);
		KT_EXPECT_EQ(fin.fin_sum.ps_optmask, 0u);
		// Two options, both counted.
		const uint8_t two[12] = {7, 5, 0, 0, 0, 68, 6, 0, 0, 0, 0, 0};
		options(two, 12, &fin);
		KT_EXPECT_EQ(fin.fin_sum.ps_optmask, 0x42u);
	}
	const struct {
		uint8_t level;
		uint16_t bit;
	} sec[] = {
		{1, 0x1}, {61, 0x2}, {90, 0x4}, {102, 0x8}, {150, 0x10}, {171, 0x20}, {204, 0x40},
		{0, 0}, {2, 0}, {60, 0}, {62, 0}, {240, 0}, {255, 0},
		// The last entry lies past the probe's reach.
		{241, 0},
	};
	for (const auto &c : sec) {
		const uint8_t o[8] = {130, 5, c.level, 0xab, 0x10, 0, 0, 0};
		fr_info fin;
		options(o, 8, &fin);
		KT_EXPECT_EQ(fin.fin_sum.ps_optmask, 0x100u);
		if (fin.fin_sum.ps_secmask != c.bit) {
			char note[32];
			snprintf(note, sizeof(note), "level %u", c.level);
			hw_test_note(note);
		}
		KT_EXPECT_EQ(fin.fin_sum.ps_secmask, c.bit);
		KT_EXPECT_EQ(fin.fin_sum.ps_auth, c.bit != 0 ? 0xab00u : 0u);
	}
	// An authority of 1 keeps its high byte only: 0.
	{
		const uint8_t o[8] = {130, 5, 1, 0, 1, 0, 0, 0};
		fr_info fin;
		options(o, 8, &fin);
		KT_EXPECT_EQ(fin.fin_sum.ps_secmask, 0x1u);
		KT_EXPECT_EQ(fin.fin_sum.ps_auth, 0u);
	}

	// IPv6: an extension header of 8 bytes, then UDP.
	const struct {
		uint8_t nh;
		uint32_t bit;
	} v6[] = {{0, 0x1}, {43, 0x4}, {44, 0x8}, {60, 0x80}, {135, 0x100}};
	for (const auto &c : v6) {
		uint8_t b[40 + 8 + 8] = {0x60};
		b[5] = 16;
		b[6] = c.nh;
		b[7] = 64;
		b[8] = b[24] = 0xfd;
		b[23] = 1;
		b[39] = 2;
		b[40] = IPPROTO_UDP;
		b[49] = 1;
		b[51] = 2;
		b[53] = 8;
		struct mbuf *m = chain(b, (int)sizeof(b), 0);
		fr_info fin;
		KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
		if (fin.fin_sum.ps_optmask != c.bit)
			hw_test_note("extension header");
		KT_EXPECT_EQ(fin.fin_sum.ps_optmask, c.bit);
		KT_EXPECT(fin.fin_sum.ps_flags & FIF_V6EXTHDR);
		KT_EXPECT_EQ(fin.fin_sum.ps_proto, IPPROTO_UDP);
		if (m != nullptr)
			m_freem(m);
	}
}

KTEST(ipf_reply, return_icmp_answers_queries_to_one_host_only)
{
	struct ifnet *ifp = boot();
	memset(frstats, 0, sizeof(frstats));
	KT_ASSERT_EQ(ipf_enable(1), 0);
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	frentry *fr = mkrule({FRF_BLOCK | FRF_QUICK | FRF_RETICMP, IPPROTO_ICMP, 0, 0, 0, 0});
	fr->fe_icmpcode = 1;
	add_rule(0, fr);
	uint8_t b[1600];

	// An echo request: host unreachable from our address, quoting its
	// header and first 8 bytes.
	input("peer_echo", 0);
	int n = next_sent(b, sizeof(b));
	KT_ASSERT_EQ(n, 20 + 8 + 20 + 8);
	KT_EXPECT_EQ(b[9], IPPROTO_ICMP);
	KT_EXPECT_EQ(be32(b + 12), OURS);
	KT_EXPECT_EQ(be32(b + 16), PEER);
	KT_EXPECT_EQ(sum16(b, 20), 0xffffu);
	KT_EXPECT_EQ(b[20], 3);
	KT_EXPECT_EQ(b[21], 1);
	KT_EXPECT_EQ(sum16(b + 20, n - 20), 0xffffu);
	const ipf_packet *echo = packet("peer_echo");
	KT_EXPECT_EQ(memcmp(b + 28, echo->bytes, 28), 0);

	// No error for an error or a reply, nor for a packet to many hosts:
	// link broadcast, directed broadcast, multicast.
	input("peer_echo_reply", 0);
	input("peer_echo_bcast", M_BCAST);
	input("peer_echo_bcast", 0);
	input("peer_echo_mcast", M_MCAST);
	KT_EXPECT_EQ(next_sent(b, sizeof(b)), 0);
	KT_EXPECT_EQ(frstats[0].fs_block, 5u);

	// The same rule still answers a unicast query.
	input("peer_echo", 0);
	KT_EXPECT_EQ(next_sent(b, sizeof(b)), n);
	// The timestamp and address mask queries are answered, their replies
	// are not.
	const struct {
		const char *name;
		bool answered;
	} others[] = {{"peer_icmp13", true}, {"peer_icmp14", false}, {"peer_icmp17", true},
	    {"peer_icmp18", false}};
	for (const auto &o : others) {
		input(o.name, 0);
		const int got = next_sent(b, sizeof(b));
		if ((got > 0) != o.answered)
			hw_test_note(o.name);
		KT_EXPECT_EQ(got > 0, o.answered);
		if (got > 0) {
			KT_EXPECT_EQ(b[20], 3);
			KT_EXPECT_EQ(b[48], packet(o.name)->bytes[20]);
		}
	}
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

KTEST(ipf_reply, route_to_fragments_to_the_interface_mtu)
{
	struct ifnet *ifp = boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	frentry *fr = mkrule({FRF_PASS | FRF_QUICK, IPPROTO_UDP, 0, 0, 0, 0});
	strlcpy(fr->fe_tifs[0].fd_ifname, "tse0", 16);
	fr->fe_tifs[0].fd_addr[0] = htonl(PEER);
	frsynclist(fr, nullptr);
	KT_EXPECT(fr->fe_tifs_ifp[0] == ifp);
	add_rule(0, fr);
	const u_long mtu = ifp->if_mtu;
	ifp->if_mtu = 1000;

	// 1500 bytes of UDP to us, with a good header checksum.
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	KT_ASSERT(m_clget(m, M_WAIT) != nullptr);
	m->m_len = m->m_pkthdr.len = 1500;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	for (int i = 0; i < 1500; i++)
		p[i] = (uint8_t)i;
	p[0] = 0x45;
	p[1] = 0;
	p[2] = 1500 >> 8;
	p[3] = 1500 & 0xff;
	p[6] = p[7] = 0;
	p[8] = 64;
	p[9] = IPPROTO_UDP;
	p[10] = p[11] = 0;
	const uint32_t s = htonl(PEER), d = htonl(OURS);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	p[24] = (1480 >> 8);
	p[25] = 1480 & 0xff;
	p[26] = p[27] = 0;
	const uint16_t sum = (uint16_t)in_cksum(m, 20);
	memcpy(p + 10, &sum, 2);
	ip_input(m);

	uint8_t b[1600];
	int n = next_sent(b, sizeof(b));
	KT_EXPECT_EQ(n, 996);
	KT_EXPECT_EQ(b[2] << 8 | b[3], 996);
	KT_EXPECT_EQ(b[6] << 8 | b[7], 0x2000);
	KT_EXPECT_EQ(sum16(b, 20), 0xffffu);
	KT_EXPECT_EQ(b[20 + 975], (uint8_t)(20 + 975));
	n = next_sent(b, sizeof(b));
	KT_EXPECT_EQ(n, 524);
	KT_EXPECT_EQ(b[2] << 8 | b[3], 524);
	KT_EXPECT_EQ(b[6] << 8 | b[7], 976 / 8);
	KT_EXPECT_EQ(sum16(b, 20), 0xffffu);
	KT_EXPECT_EQ(b[20], (uint8_t)(20 + 976));
	KT_EXPECT_EQ(next_sent(b, sizeof(b)), 0);
	KT_EXPECT_EQ(fr_frouteok[0], 1u);
	ifp->if_mtu = mtu;
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// Route-to output at the interface MTU: a packet of the MTU leaves whole,
// one a byte longer in two pieces, a piece of a larger datagram keeps its
// offset and more-fragments bit in every piece, and a packet that may not
// be split is answered with "fragmentation needed" naming the MTU.
KTEST(ipf_reply, route_to_sizes_at_the_mtu_offsets_and_dont_fragment)
{
	struct ifnet *ifp = boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	frentry *fr = mkrule({FRF_PASS | FRF_QUICK, IPPROTO_UDP, 0, 0, 0, 0});
	strlcpy(fr->fe_tifs[0].fd_ifname, "tse0", 16);
	fr->fe_tifs[0].fd_addr[0] = htonl(PEER);
	frsynclist(fr, nullptr);
	add_rule(0, fr);
	const u_long mtu = ifp->if_mtu;
	ifp->if_mtu = 1000;
	const struct {
		int len;
		uint16_t off;		// the incoming offset word
		int pieces;
		int lens[2];
		uint16_t offs[2];	// the pieces' offset words
	} cases[] = {
		{1000, 0, 1, {1000, 0}, {0, 0}},
		{1001, 0, 2, {996, 25}, {0x2000, 122}},
		{1001, 0x2000 | 100, 2, {996, 25}, {0x2000 | 100, 0x2000 | 222}},
		{1001, 100, 2, {996, 25}, {0x2000 | 100, 222}},
	};
	for (const auto &c : cases) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		KT_ASSERT(m_clget(m, M_WAIT) != nullptr);
		m->m_len = m->m_pkthdr.len = c.len;
		m->m_pkthdr.rcvif = ifp;
		uint8_t *p = mtod(m, uint8_t *);
		for (int i = 0; i < c.len; i++)
			p[i] = (uint8_t)i;
		p[0] = 0x45;
		p[1] = 0;
		wr16(p + 2, (uint32_t)c.len);
		wr16(p + 4, 0x1234);
		wr16(p + 6, c.off);
		p[8] = 64;
		p[9] = IPPROTO_UDP;
		p[10] = p[11] = 0;
		wr32(p + 12, PEER);
		wr32(p + 16, OURS);
		wr16(p + 24, (uint32_t)(c.len - 20));
		p[26] = p[27] = 0;
		wr16(p + 10, ~sum16(p, 20) & 0xffff);
		ip_input(m);
		uint8_t b[1600];
		int at = 20;
		for (int i = 0; i < c.pieces; i++) {
			const int n = next_sent(b, sizeof(b));
			char note[48];
			snprintf(note, sizeof(note), "length %d offset %#x piece %d", c.len, c.off, i);
			if (n != c.lens[i] || (b[6] << 8 | b[7]) != c.offs[i])
				hw_test_note(note);
			KT_EXPECT_EQ(n, c.lens[i]);
			KT_EXPECT_EQ(b[2] << 8 | b[3], c.lens[i]);
			KT_EXPECT_EQ(b[6] << 8 | b[7], (int)c.offs[i]);
			KT_EXPECT_EQ(b[4] << 8 | b[5], 0x1234);
			KT_EXPECT_EQ(sum16(b, 20), 0xffffu);
			KT_EXPECT_EQ(b[20], (uint8_t)at);
			KT_EXPECT_EQ(b[n - 1], (uint8_t)(at + n - 21));
			at += n - 20;
		}
		KT_EXPECT_EQ(at, c.len);
		KT_EXPECT_EQ(next_sent(b, sizeof(b)), 0);
	}
	// Don't fragment: nothing of it leaves, the sender hears the MTU.
	const uint32_t failed = fr_frouteok[1];
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	KT_ASSERT(m_clget(m, M_WAIT) != nullptr);
	m->m_len = m->m_pkthdr.len = 1001;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0x77, 1001);
	p[0] = 0x45;
	p[1] = 0;
	wr16(p + 2, 1001);
	wr16(p + 6, 0x4000);
	p[8] = 64;
	p[9] = IPPROTO_UDP;
	p[10] = p[11] = 0;
	wr32(p + 12, PEER);
	wr32(p + 16, OURS);
	wr16(p + 24, 981);
	p[26] = p[27] = 0;
	wr16(p + 10, ~sum16(p, 20) & 0xffff);
	ip_input(m);
	uint8_t b[1600];
	const int n = next_sent(b, sizeof(b));
	KT_ASSERT(n >= 56);
	KT_EXPECT_EQ(b[9], IPPROTO_ICMP);
	KT_EXPECT_EQ(be32(b + 16), PEER);
	KT_EXPECT_EQ(b[20], 3);
	KT_EXPECT_EQ(b[21], 4);
	KT_EXPECT_EQ(b[26] << 8 | b[27], 1000);
	KT_EXPECT_EQ(sum16(b + 20, n - 20), 0xffffu);
	KT_EXPECT_EQ(next_sent(b, sizeof(b)), 0);
	KT_EXPECT_EQ(fr_frouteok[1], failed + 1);
	ifp->if_mtu = mtu;
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// Accounting: IPv4 packets through the IPv4 lists, IPv6 through the IPv6
// ones, inbound before the filter's scan and outbound only once passed;
// every accounted packet counted.
KTEST(ipf_check, accounting_lists_by_version_and_direction)
{
	(void)boot();
	reset_filter();
	frentry *acct[2][2];	// [v6][out]
	for (int v6 = 0; v6 < 2; v6++)
		for (int out = 0; out < 2; out++) {
			frentry *fr = mkrule({FRF_ACCOUNT, -1, 0, 0, 0, 0});
			if (v6) {
				fr->fe_version = 6;
				fe_ipf(fr)->fri_ip.ps_version = 6;
			}
			acct[v6][out] = fr;
		}
	rw_enter(&ipf_mutex, RW_WRITER);
	for (int out = 0; out < 2; out++) {
		ipacct[out][fr_active] = acct[0][out];
		ipacct6[out][fr_active] = acct[1][out];
	}
	rw_exit(&ipf_mutex);
	const struct {
		const char *name;
		int out;
		bool blocked;
		int v6, counted;
	} cases[] = {
		{"udp_ok", 0, false, 0, 1},
		{"v6_udp", 0, false, 1, 1},
		{"udp_ok", 1, false, 0, 1},
		{"v6_udp", 1, false, 1, 1},
		{"udp_ok", 1, true, 0, 0},
		{"udp_ok", 0, true, 0, 1},
	};
	for (const auto &c : cases) {
		fr_cacheclear();
		ipfilter[c.out][fr_active] = c.blocked ? mkrule({FRF_BLOCK, -1, 0, 0, 0, 0}) : nullptr;
		uint32_t hits[2][2];
		for (int v = 0; v < 2; v++)
			for (int o = 0; o < 2; o++)
				hits[v][o] = acct[v][o]->fe_hits;
		const uint32_t counted = frstats[0].fs_acct;
		struct mbuf *m;
		(void)check(c.name, c.out, &m);
		if (m != nullptr)
			m_freem(m);
		for (int v = 0; v < 2; v++)
			for (int o = 0; o < 2; o++) {
				const uint32_t want = v == c.v6 && o == c.out ? (uint32_t)c.counted : 0u;
				if (acct[v][o]->fe_hits - hits[v][o] != want)
					hw_test_note(c.name);
				KT_EXPECT_EQ(acct[v][o]->fe_hits - hits[v][o], want);
			}
		KT_EXPECT_EQ(frstats[0].fs_acct - counted, (uint32_t)c.counted);
	}
	rw_enter(&ipf_mutex, RW_WRITER);
	for (int out = 0; out < 2; out++) {
		ipacct[out][fr_active] = nullptr;
		ipacct6[out][fr_active] = nullptr;
	}
	rw_exit(&ipf_mutex);
	reset_filter();
}

int	ipf_pfilsync(void *, struct mbuf **, struct ifnet *, int);

// An interface event finds again the interfaces of every rule of both sets,
// both directions, filter and accounting, IPv4 and IPv6, each of its four
// interface names, its destinations and the rules of a group it heads.
KTEST(ipf_attach, an_interface_event_syncs_every_list_of_both_sets)
{
	struct ifnet *ifp = boot();
	frentry *(*lists[4])[2][2] = {&ipfilter, &ipfilter6, &ipacct, &ipacct6};
	frentry *saved[4][2][2];
	for (int l = 0; l < 4; l++)
		memcpy(saved[l], lists[l], sizeof(saved[l]));
	struct ifnet *const stale = (struct ifnet *)&saved;
	frentry *made[4][2][2];
	frentry *member = mkrule({FRF_PASS, -1, 0, 0, 0, 0});
	strlcpy(member->fe_ifnames[2], "tse0", 16);
	member->fe_ifaces[2] = stale;
	frentry *members = member;
	rw_enter(&ipf_mutex, RW_WRITER);
	for (int l = 0; l < 4; l++)
		for (int dir = 0; dir < 2; dir++)
			for (int set = 0; set < 2; set++) {
				frentry *fr = mkrule({FRF_PASS, -1, 0, 0, 0, 0});
				for (int i = 0; i < 4; i++) {
					strlcpy(fr->fe_ifnames[i], i == 3 ? "nosuch0" : "tse0", 16);
					fr->fe_ifaces[i] = stale;
				}
				strlcpy(fr->fe_tifs[1].fd_ifname, "tse0", 16);
				fr->fe_tifs_ifp[1] = stale;
				if (l == 0 && dir == 1 && set == 1)
					fr->fe_grouphead = &members;
				made[l][dir][set] = fr;
				(*lists[l])[dir][set] = fr;
			}
	rw_exit(&ipf_mutex);
	KT_EXPECT_EQ(ipf_pfilsync(nullptr, nullptr, nullptr, 0), 0);
	for (int l = 0; l < 4; l++)
		for (int dir = 0; dir < 2; dir++)
			for (int set = 0; set < 2; set++) {
				const frentry *fr = made[l][dir][set];
				char note[32];
				snprintf(note, sizeof(note), "list %d dir %d set %d", l, dir, set);
				if (fr->fe_ifaces[0] != ifp)
					hw_test_note(note);
				for (int i = 0; i < 3; i++)
					KT_EXPECT(fr->fe_ifaces[i] == ifp);
				KT_EXPECT(fr->fe_ifaces[3] == FR_NOIF);
				KT_EXPECT(fr->fe_tifs_ifp[1] == ifp);
			}
	KT_EXPECT(member->fe_ifaces[2] == ifp);
	rw_enter(&ipf_mutex, RW_WRITER);
	for (int l = 0; l < 4; l++)
		memcpy(lists[l], saved[l], sizeof(saved[l]));
	rw_exit(&ipf_mutex);
}

namespace {

struct tq_owner {
	fr_tqentry tqe;
	bool deleted;
};

int
tq_delete(void *p)
{
	tq_owner *o = (tq_owner *)p;
	fr_deletequeueentry(&o->tqe);
	o->deleted = true;
	return 0;
}

int
tq_keep(void *)
{
	return 1;
}

} // namespace

KTEST(ipf_tq, user_queues_are_shared_by_lifetime_and_kept_while_referenced)
{
	(void)boot();
	mutex_init(&ipf_timeoutlock, MUTEX_DEFAULT, IPL_NET);
	fr_timeoutq *list = nullptr;
	fr_timeoutq *q60 = fr_addtimeoutqueue(&list, 60);
	KT_ASSERT(q60 != nullptr);
	KT_EXPECT(fr_addtimeoutqueue(&list, 60) == q60);
	KT_EXPECT_EQ(q60->tq_ref, 2);
	KT_EXPECT_EQ(q60->tq_ttl, 120u);
	fr_timeoutq *q30 = fr_addtimeoutqueue(&list, 30);
	KT_EXPECT(q30 != q60);
	KT_EXPECT(list == q30);
	KT_EXPECT_EQ(fr_userifqs, 2);

	// Still referenced: said so, and kept.
	KT_EXPECT_EQ(fr_deletetimeoutqueue(q60), 1);
	void (*old)(int) = v_putc;
	saidlen = 0;
	v_putc = say;
	fr_freetimeoutqueue(q60);
	v_putc = old;
	said[saidlen] = '\0';
	KT_EXPECT(strncmp(said, "fr_freetimeoutqueue(", 20) == 0);
	KT_EXPECT(strstr(said, " flags 0x1 ttl 120 ref 1\n") != nullptr);
	KT_EXPECT_EQ(fr_userifqs, 2);
	// The last reference gone, it is freed and leaves the list.
	KT_EXPECT_EQ(fr_deletetimeoutqueue(q60), 0);
	KT_EXPECT_EQ(q60->tq_flags, TQF_USER | TQF_DELETE);
	fr_freetimeoutqueue(q60);
	KT_EXPECT_EQ(fr_userifqs, 1);
	KT_EXPECT(list == q30 && q30->tq_next == nullptr);
	// Asked for again, a deleted queue that is not yet freed is revived.
	KT_EXPECT_EQ(fr_deletetimeoutqueue(q30), 0);
	KT_EXPECT(fr_addtimeoutqueue(&list, 30) == q30);
	KT_EXPECT_EQ(q30->tq_flags, TQF_USER);
}

KTEST(ipf_tq, renewing_moves_entries_once_a_tick_and_the_last_in_place)
{
	(void)boot();
	fr_timeoutq q, r;
	fr_inittimeoutqueue(&q, 10);
	fr_inittimeoutqueue(&r, 20);
	tq_owner a = {}, b = {};
	fr_ticks = 5;
	fr_queueappend(&a.tqe, &q, &a);
	fr_queueappend(&b.tqe, &q, &b);
	KT_EXPECT(q.tq_head == &a.tqe);
	KT_EXPECT_EQ(a.tqe.qe_die, 15u);
	KT_EXPECT_EQ(q.tq_ref, 2);
	// Renewed, the first goes behind the second; a second renewal in
	// the same tick does nothing.
	fr_ticks = 7;
	fr_movequeue(&a.tqe, &q, &q);
	KT_EXPECT(q.tq_head == &b.tqe);
	KT_EXPECT(*q.tq_tail == nullptr && q.tq_tail == &a.tqe.qe_next);
	KT_EXPECT_EQ(a.tqe.qe_die, 17u);
	// Renewed to the expiry of its successor, the entry stays in front.
	fr_movequeue(&b.tqe, &q, &q);
	KT_EXPECT(q.tq_head == &b.tqe);
	KT_EXPECT_EQ(b.tqe.qe_die, 17u);
	fr_ticks = 9;
	fr_movequeue(&b.tqe, &q, &q);
	KT_EXPECT(q.tq_head == &a.tqe);
	KT_EXPECT(q.tq_tail == &b.tqe.qe_next);
	const uint32_t die = b.tqe.qe_die;
	fr_movequeue(&b.tqe, &q, &q);
	KT_EXPECT_EQ(b.tqe.qe_die, die);
	// The last entry renewed later keeps its place, with a new expiry.
	fr_ticks = 11;
	fr_movequeue(&b.tqe, &q, &q);
	KT_EXPECT(q.tq_head == &a.tqe);
	KT_EXPECT(q.tq_tail == &b.tqe.qe_next);
	KT_EXPECT_EQ(b.tqe.qe_die, 21u);
	// To another queue: the references follow the entry.
	fr_movequeue(&a.tqe, &q, &r);
	KT_EXPECT(a.tqe.qe_queue == &r);
	KT_EXPECT_EQ(q.tq_ref, 1);
	KT_EXPECT_EQ(r.tq_ref, 1);
	KT_EXPECT_EQ(a.tqe.qe_die, 31u);
	fr_queuefront(&b.tqe);
	fr_deletequeueentry(&b.tqe);
	KT_EXPECT(q.tq_head == nullptr && q.tq_tail == &q.tq_head);
	KT_EXPECT_EQ(q.tq_ref, 0);
}

KTEST(ipf_tq, a_flush_at_120_ticks_takes_the_oldest_bands_then_stops)
{
	(void)boot();
	fr_timeoutq q;
	fr_inittimeoutqueue(&q, 1000);
	tq_owner o[4] = {};
	const uint32_t touched[4] = {0, 30, 60, 90};
	for (int i = 0; i < 4; i++) {
		fr_ticks = touched[i];
		fr_queueappend(&o[i].tqe, &q, &o[i]);
		o[i].tqe.qe_touched = touched[i];
	}
	fr_ticks = 120;
	// Nothing deletable: both bands are tried, then it stops.
	KT_EXPECT_EQ(ipf_queueflush(tq_keep, &q, nullptr), 0);
	// Tick 0 first, then up to tick 60; tick 90 stays.
	KT_EXPECT_EQ(ipf_queueflush(tq_delete, &q, nullptr), 3);
	KT_EXPECT(o[0].deleted && o[1].deleted && o[2].deleted && !o[3].deleted);
	KT_EXPECT(q.tq_head == &o[3].tqe);
	// Below 45 seconds of uptime nothing is flushed.
	fr_ticks = 90;
	KT_EXPECT_EQ(ipf_queueflush(tq_delete, &q, nullptr), 0);
}

namespace {

uint8_t logbuf[4096];

// One read of the filter's log into logbuf: its error, the bytes read.
int
log_read(int size, int *got)
{
	struct iovec iov = {logbuf, (size_t)size};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = size;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	const int error = ipflog_read(IPL_LOGIPF, &uio);
	*got = size - uio.uio_resid;
	return error;
}

uint32_t
le32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// A TCP segment of the given total length as the hook hands it over.
struct mbuf *
tcp_of(int total)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	KT_EXPECT(m_clget(m, M_WAIT) != nullptr);
	m->m_len = m->m_pkthdr.len = total;
	uint8_t *p = mtod(m, uint8_t *);
	for (int i = 0; i < total; i++)
		p[i] = (uint8_t)(i * 7);
	struct ip *ip = (struct ip *)p;
	ip->ip_vhl = 0x45;
	ip->ip_len = (uint16_t)total;	// host order, as the hook gives it
	ip->ip_off = 0;
	ip->ip_p = IPPROTO_TCP;
	p[20 + 12] = 5 << 4;
	p[20 + 13] = 0x10;
	return m;
}

} // namespace

// The headers a record keeps of ICMP: 36 bytes of the errors, which quote
// a header and 8 bytes, and 28 of the other messages.
KTEST(ipf_log, icmp_header_bytes_by_type)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	add_rule(0, mkrule({FRF_LOG | FRF_PASS, IPPROTO_ICMP, 0, 0, 0, 0}));
	const struct {
		const char *name;
		int header;
	} cases[] = {
		{"icmp_t0", 28}, {"icmp_t3", 36}, {"icmp_t4", 36}, {"icmp_t5", 36}, {"icmp_t8", 28},
		{"icmp_t11", 36}, {"icmp_t12", 36}, {"icmp_t13", 28}, {"icmp1", 1},
	};
	for (const auto &c : cases) {
		struct mbuf *m;
		KT_EXPECT_EQ(check(c.name, 0, &m), 0);
		m_freem(m);
		int got;
		KT_EXPECT_EQ(log_read(sizeof(logbuf), &got), 0);
		KT_EXPECT_EQ(got, 28 + 76 + 20 + c.header);
		KT_EXPECT_EQ(logbuf[28 + 56], 20 + c.header);
	}
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// IPv6: informational ICMPv6 messages log 8 bytes after the header, errors
// 16, never more than the packet holds; the record's bytes are the packet's.
KTEST(ipf_log, icmpv6_header_bytes_by_type_and_what_the_packet_holds)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	frentry *fr = mkrule({FRF_LOG | FRF_PASS, -1, 0, 0, 0, 0});
	fr->fe_version = 6;
	fe_ipf(fr)->fri_ip.ps_version = 6;
	rw_enter(&ipf_mutex, RW_WRITER);
	ipfilter6[0][fr_active] = fr;
	rw_exit(&ipf_mutex);
	fr_cacheclear();
	const struct {
		const char *name;
		int header;
	} cases[] = {
		{"v6_echo", 8}, {"v6_echo_reply", 8}, {"v6_echo_data", 8}, {"v6_unreach", 16},
		{"v6_unreach6", 6}, {"v6_icmp1", 1}, {"v6_udp", 8},
	};
	for (const auto &c : cases) {
		struct mbuf *m;
		KT_EXPECT_EQ(check(c.name, 0, &m), 0);
		if (m != nullptr)
			m_freem(m);
		int got;
		KT_EXPECT_EQ(log_read(sizeof(logbuf), &got), 0);
		if (got != 28 + 76 + 40 + c.header)
			hw_test_note(c.name);
		KT_EXPECT_EQ(got, 28 + 76 + 40 + c.header);
		KT_EXPECT_EQ(logbuf[28 + 56], 40 + c.header);
		const ipf_packet *p = packet(c.name);
		KT_EXPECT_EQ(memcmp(logbuf + 28 + 76, p->bytes, (size_t)(40 + c.header)), 0);
	}
	rw_enter(&ipf_mutex, RW_WRITER);
	ipfilter6[0][fr_active] = nullptr;
	rw_exit(&ipf_mutex);
	fr_cacheclear();
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

KTEST(ipf_log, suppression_bodies_and_whole_record_reads)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	add_rule(0, mkrule({FRF_LOG | FRF_PASS, IPPROTO_UDP, 0, 0, 0, 0}));
	struct mbuf *m;
	// Two identical packets: one record standing for two.
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(check("udp_ok", 0, &m), 0);
		m_freem(m);
	}
	const int rec = 28 + 76 + 28;	// header, description, IP and UDP headers
	KT_EXPECT_EQ(ipflog_used(IPL_LOGIPF), rec);
	int got;
	KT_EXPECT_EQ(log_read(27, &got), EINVAL);
	KT_EXPECT_EQ(log_read(rec - 1, &got), 0);
	KT_EXPECT_EQ(got, 0);
	KT_EXPECT_EQ(log_read(sizeof(logbuf), &got), 0);
	KT_ASSERT_EQ(got, rec);
	KT_EXPECT_EQ(le32(logbuf), IPL_MAGIC);
	KT_EXPECT_EQ(le32(logbuf + 4), 2u);
	KT_EXPECT_EQ(le32(logbuf + 20), (uint32_t)rec);
	KT_EXPECT_EQ(le32(logbuf + 24), 0u);
	KT_EXPECT_EQ(le32(logbuf + 28), 0u);		// rule number 0
	KT_EXPECT_EQ(le32(logbuf + 32) & 0x1f, FRF_LOG | FRF_PASS);
	KT_EXPECT_EQ(logbuf[28 + 56], 28);		// header bytes
	KT_EXPECT_EQ(logbuf[28 + 57], 0);		// inbound
	KT_EXPECT_STREQ((const char *)logbuf + 28 + 60, "tse0");
	// The logged bytes are the packet's from byte 8 on (check() hands the
	// header over as it lies, not as the hook does: length and offset
	// are tried below).
	const ipf_packet *p = packet("udp_ok");
	KT_EXPECT_EQ(memcmp(logbuf + 28 + 76 + 8, p->bytes + 8, 20), 0);

	// A different packet in between: three records.
	KT_EXPECT_EQ(check("udp_ok", 0, &m), 0);
	m_freem(m);
	KT_EXPECT_EQ(check("opt_len3", 0, &m), 0);
	m_freem(m);
	KT_EXPECT_EQ(check("udp_ok", 0, &m), 0);
	m_freem(m);
	KT_EXPECT(ipflog_canread(IPL_LOGIPF));
	const int held = ipflog_used(IPL_LOGIPF);
	KT_EXPECT_EQ(held, rec + (rec + 4) + rec);
	KT_EXPECT_EQ(ipflog_clear(IPL_LOGIPF), held);
	KT_EXPECT(!ipflog_canread(IPL_LOGIPF));

	// A log-body rule on 1000 bytes of TCP: 40 header bytes and 128 of
	// the body; all 960 with every byte logged.
	add_rule(0, mkrule({FRF_LOG | FRF_PASS | FRF_LOGBODY | FRF_QUICK, IPPROTO_TCP, 0, 0, 0, 0}));
	const int bodies[2] = {128, 960};
	for (int all = 0; all < 2; all++) {
		ipl_logall = all;
		m = tcp_of(1000);
		KT_EXPECT_EQ(fr_check(mtod(m, void *), 20, &tec.ec_if, 0, &m), 0);
		const uint8_t *pkt = mtod(m, const uint8_t *);
		KT_EXPECT_EQ(log_read(sizeof(logbuf), &got), 0);
		KT_EXPECT_EQ(got, 28 + 76 + 40 + bodies[all]);
		KT_EXPECT_EQ(logbuf[28 + 56], 40);
		KT_EXPECT_EQ(logbuf[28 + 36] | logbuf[28 + 37] << 8, bodies[all]);
		KT_EXPECT_EQ(memcmp(logbuf + 28 + 76 + 20, pkt + 20, 20 + bodies[all]), 0);
		// Length and offset, host order as the hook hands them over,
		// logged as on the wire.
		const uint8_t wire[8] = {0x45, pkt[1], 1000 >> 8, 1000 & 0xff, pkt[4], pkt[5], 0, 0};
		KT_EXPECT_EQ(memcmp(logbuf + 28 + 76, wire, 8), 0);
		m_freem(m);
	}
	ipl_logall = 0;
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

namespace {

// A piece of the series, with its identification changed to id, through
// the check inbound: its error.
int
frag(int piece, uint16_t id)
{
	static const char *const names[4] = {"series0", "series1", "series2", "series3"};
	const ipf_packet *p = packet(names[piece]);
	uint8_t b[64];
	memcpy(b, p->bytes, (size_t)p->len);
	b[4] = (uint8_t)(id >> 8);
	b[5] = (uint8_t)id;
	struct mbuf *m = chain(b, p->len, 0);
	const int error = fr_check(mtod(m, void *), 20, &tec.ec_if, 0, &m);
	if (m != nullptr)
		m_freem(m);
	return error;
}

// Every fragment blocked, except what a keep-frag rule passes for UDP to
// port 53 (only a first fragment has ports).
frentry *
frag_rules()
{
	frentry *pass = mkrule({FRF_PASS | FRF_QUICK | FRF_KEEPFRAG, IPPROTO_UDP, 1, 53, 0, 0});
	add_rule(0, mkrule({FRF_BLOCK, -1, 0, 0, 0, 0}));
	add_rule(0, pass);
	return pass;
}

} // namespace

KTEST(ipf_frag, a_series_in_order_expires_a_tick_after_its_last_fragment)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	(void)frag_rules();
	fr_ticks = 100;
	KT_EXPECT_EQ(frag(0, 1), 0);
	KT_EXPECT_EQ(frstats[0].fs_fragnew, 1u);
	KT_EXPECT_EQ(ipfr_inuse, 1);
	KT_EXPECT_EQ(frag(1, 1), 0);
	KT_EXPECT_EQ(frag(2, 1), 0);
	KT_EXPECT_EQ(frag(3, 1), 0);
	KT_EXPECT_EQ(ipfr_stats.ifs_hits, 3u);
	// Another series' later pieces meet no entry.
	KT_EXPECT_EQ(frag(1, 2), ENETUNREACH);
	fr_fragexpire();
	KT_EXPECT_EQ(ipfr_inuse, 1);
	fr_ticks = 101;
	fr_fragexpire();
	KT_EXPECT_EQ(ipfr_inuse, 0);
	KT_EXPECT_EQ(ipfr_stats.ifs_expire, 1u);
	KT_EXPECT_EQ(frag(2, 1), ENETUNREACH);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

KTEST(ipf_frag, out_of_order_strict_repeated_first_full_and_locked)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	frentry *pass = frag_rules();
	fr_ticks = 10;
	// Out of order: still the series', and it lives its whole lifetime.
	KT_EXPECT_EQ(frag(0, 1), 0);
	KT_EXPECT_EQ(frag(2, 1), 0);
	KT_EXPECT_EQ(frag(3, 1), 0);
	fr_ticks = 11;
	fr_fragexpire();
	KT_EXPECT_EQ(ipfr_inuse, 1);
	fr_ticks = 10 + (uint32_t)fr_ipfrttl;
	fr_fragexpire();
	KT_EXPECT_EQ(ipfr_inuse, 0);

	// A repeated first piece is counted and not taken for the series; the
	// rules pass it, and no second entry is made.
	KT_EXPECT_EQ(frag(0, 2), 0);
	KT_EXPECT_EQ(frag(0, 2), 0);
	KT_EXPECT_EQ(ipfr_stats.ifs_retrans0, 1u);
	KT_EXPECT_EQ(ipfr_stats.ifs_exists, 1u);
	KT_EXPECT_EQ(ipfr_inuse, 1);

	// Strict: a piece out of order does not match.
	pass->fe_flags |= FRF_FRAGSTRICT;
	fr_cacheclear();
	KT_EXPECT_EQ(frag(0, 3), 0);
	KT_EXPECT_EQ(frag(2, 3), ENETUNREACH);
	KT_EXPECT_EQ(frag(1, 3), 0);
	KT_EXPECT_EQ(ipfr_inuse, 2);

	// Full: no new entry.
	const int size = ipfr_size;
	ipfr_size = ipfr_inuse;
	const uint32_t fails = frstats[0].fs_fragfail;
	KT_EXPECT_EQ(frag(0, 4), 0);
	KT_EXPECT_EQ(frstats[0].fs_fragfail, fails + 1);
	KT_EXPECT_EQ(frag(1, 4), ENETUNREACH);
	ipfr_size = size;

	// Locked: nothing made, found or expired.
	fr_frag_lock = 1;
	KT_EXPECT_EQ(frag(0, 5), 0);
	KT_EXPECT_EQ(frag(1, 5), ENETUNREACH);
	KT_EXPECT_EQ(frag(3, 3), ENETUNREACH);
	fr_ticks += 1000;
	fr_fragexpire();
	KT_EXPECT_EQ(ipfr_inuse, 2);
	fr_frag_lock = 0;
	fr_fragexpire();
	KT_EXPECT_EQ(ipfr_inuse, 0);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

namespace {

lookup_op
lop(int unit, const char *name, uint32_t arg = 0)
{
	lookup_op op;
	memset(&op, 0, sizeof(op));
	op.lo_type = LOOKUP_HASH;
	op.lo_unit = unit;
	op.lo_arg = arg;
	strlcpy(op.lo_name, name, sizeof(op.lo_name));
	return op;
}

iphtable_req
hreq(int unit, uint32_t size, uint32_t type)
{
	iphtable_req r;
	memset(&r, 0, sizeof(r));
	r.iph_unit = (uint32_t)unit;
	r.iph_size = size;
	r.iph_type = type;
	r.iph_flags = FRF_IN;
	return r;
}

iphtent_req
ent(uint32_t addr, uint32_t mask, const char *group = "")
{
	iphtent_req e;
	memset(&e, 0, sizeof(e));
	e.ipe_addr = htonl(addr);
	e.ipe_mask = htonl(mask);
	strlcpy(e.ipe_group, group, sizeof(e.ipe_group));
	return e;
}

// A group map of unit 0: 10.0.0.0/8 names group "g8", 10.1.0.0/16 "g16".
iphtable *
groupmap(const char *name)
{
	lookup_op op = lop(0, name);
	iphtable_req r = hreq(0, 3, HTABLE_GROUPMAP);
	if (fr_newhtable(&op, &r) != 0)
		return nullptr;
	iphtable *gm = fr_findhtable(0, name);
	iphtent_req e8 = ent(0x0a000000, 0xff000000, "g8"), e16 = ent(0x0a010000, 0xffff0000, "g16");
	if (gm == nullptr || fr_addhtent(gm, &e8) != 0 || fr_addhtent(gm, &e16) != 0)
		return nullptr;
	return gm;
}

int
find(iphtable *t, uint32_t a)
{
	const uint32_t n = htonl(a);
	return fr_iphmfindip(t, 4, (void *)&n);
}

} // namespace

KTEST(ipf_htable, longest_mask_first_names_revival_and_missing_entries)
{
	(void)boot();
	ip_lookup_init();
	// A group map: which entry a lookup ends on is the group it names.
	iphtable *gm = groupmap("7");
	KT_ASSERT(gm != nullptr);
	iphtent_req e8 = ent(0x0a000000, 0xff000000, "g8"), e16 = ent(0x0a010000, 0xffff0000, "g16");
	KT_EXPECT_EQ(gm->iph_masks, (1u << 8) | (1u << 16));
	frgroup *g8 = fr_findgroup("g8", IPL_LOGIPF, fr_active, nullptr);
	frgroup *g16 = fr_findgroup("g16", IPL_LOGIPF, fr_active, nullptr);
	KT_ASSERT(g8 != nullptr && g16 != nullptr);
	const uint32_t a1 = htonl(0x0a010203), a2 = htonl(0x0a020001), a3 = htonl(0x0b000001);
	KT_EXPECT(fr_iphmfindgroup(gm, (void *)&a1) == &g16->fg_start);
	KT_EXPECT(fr_iphmfindgroup(gm, (void *)&a2) == &g8->fg_start);
	KT_EXPECT(fr_iphmfindgroup(gm, (void *)&a3) == nullptr);

	// A lookup table: in (0), out (1), and IPv6 cannot be searched (-1).
	lookup_op op = lop(0, "1");
	iphtable_req r = hreq(0, 5, HTABLE_LOOKUP);
	KT_ASSERT_EQ(fr_newhtable(&op, &r), 0);
	iphtable *t = fr_findhtable(0, "1");
	KT_EXPECT_EQ(fr_addhtent(t, &e8), 0);
	KT_EXPECT_EQ(fr_addhtent(t, &e16), 0);
	iphtent_req host = ent(0x0c000001, 0xffffffff);
	KT_EXPECT_EQ(fr_addhtent(t, &host), 0);
	KT_EXPECT_EQ(t->iph_masks, (1u << 8) | (1u << 16));
	KT_EXPECT_EQ(find(t, 0x0a010203), 0);
	KT_EXPECT_EQ(find(t, 0x0a020001), 0);
	KT_EXPECT_EQ(find(t, 0x0c000001), 0);
	KT_EXPECT_EQ(find(t, 0x0b000001), 1);
	uint32_t v6[4] = {0x20010db8, 0, 0, 1};
	KT_EXPECT_EQ(fr_iphmfindip(t, 6, v6), -1);

	// Existing 17; a bucket count of 0 22; anonymous names counted up.
	op = lop(0, "1");
	KT_EXPECT_EQ(fr_newhtable(&op, &r), EEXIST);
	op = lop(0, "zero");
	r = hreq(0, 0, HTABLE_LOOKUP);
	KT_EXPECT_EQ(fr_newhtable(&op, &r), EINVAL);
	r = hreq(0, 1, HTABLE_LOOKUP);
	op = lop(0, "", LOOKUP_ANON);
	KT_EXPECT_EQ(fr_newhtable(&op, &r), 0);
	KT_EXPECT_STREQ(op.lo_name, "2147483649");
	op = lop(0, "", LOOKUP_ANON);
	KT_EXPECT_EQ(fr_newhtable(&op, &r), 0);
	KT_EXPECT_STREQ(op.lo_name, "2147483650");

	// A missing entry 2, nothing changed; a removed entry is gone.
	iphtent_req other = ent(0x0a030000, 0xffff0000);
	KT_EXPECT_EQ(fr_delhtent_req(t, &other), ENOENT);
	KT_EXPECT_EQ(find(t, 0x0a010203), 0);
	KT_EXPECT_EQ(fr_delhtent_req(t, &e16), 0);
	KT_EXPECT_EQ(t->iph_list != nullptr, true);

	// A rule holding the table: removed, it matches nothing; made again,
	// it is revived (0), empty, and the rule sees the new entries.
	lookupfunc_t fn;
	const uint32_t num = 1;
	void *held = fr_resolvelookup(LOOKUP_HASH, 0, &num, &fn);
	KT_EXPECT(held == t);
	KT_EXPECT(fn == fr_iphmfindip);
	frentry *fr = mkrule({FRF_BLOCK, -1, 0, 0, 0, 0});
	fe_ipf(fr)->fri_srctype = FRI_LOOKUP;
	fr->fe_srcptr = held;
	fr->fe_srcfunc = fn;
	fr_info fin;
	struct mbuf *m = udp_to(53, &fin);	// from 10.1.0.2
	KT_EXPECT_EQ(scan(fr, &fin) & FRF_CMDMASK, FRF_BLOCK);
	m_freem(m);
	KT_EXPECT_EQ(fr_removehtable(0, "1"), 0);
	KT_EXPECT(fr_findhtable(0, "1") == nullptr);
	m = udp_to(53, &fin);
	KT_EXPECT_EQ(scan(fr, &fin), fr_pass);
	m_freem(m);
	fr->fe_flags |= FRF_NOTSRC;
	m = udp_to(53, &fin);
	KT_EXPECT_EQ(scan(fr, &fin) & FRF_CMDMASK, FRF_BLOCK);
	m_freem(m);
	fr->fe_flags &= ~FRF_NOTSRC;
	op = lop(0, "1");
	r = hreq(0, 5, HTABLE_LOOKUP);
	KT_EXPECT_EQ(fr_newhtable(&op, &r), 0);
	KT_EXPECT(fr_findhtable(0, "1") == t);
	KT_EXPECT(t->iph_list == nullptr);
	KT_EXPECT_EQ(fr_addhtent(t, &e8), 0);
	m = udp_to(53, &fin);
	KT_EXPECT_EQ(scan(fr, &fin) & FRF_CMDMASK, FRF_BLOCK);
	m_freem(m);
	KT_EXPECT_EQ(t->iph_ref, 2u);
	ip_lookup_deref(LOOKUP_HASH, held);
	KT_EXPECT_EQ(t->iph_ref, 1u);
	// A flush of every unit removes every table.
	KT_EXPECT_EQ(fr_flushhtable(-1), 4);
	KT_EXPECT(ipf_htables[0] == nullptr);
}

namespace {

int
pool_find(ip_pool *p, uint32_t a)
{
	const uint32_t n = htonl(a);
	return ip_pool_search(p, 4, (void *)&n);
}

int
pool_add(ip_pool *p, uint32_t a, uint32_t m, int info)
{
	const uint32_t addr[4] = {htonl(a), 0, 0, 0}, mask[4] = {htonl(m), 0, 0, 0};
	if (ip_pool_findeq(p, addr, mask) != nullptr)
		return EEXIST;
	return ip_pool_insert(p, addr, mask, info);
}

} // namespace

KTEST(ipf_pool, longest_match_with_negative_entries_names_and_revival)
{
	(void)boot();
	ip_lookup_init();
	lookup_op op = lop(0, "5");
	op.lo_type = LOOKUP_POOL;
	KT_ASSERT_EQ(ip_pool_create(&op), 0);
	ip_pool *p = ip_pool_find(0, "5");
	KT_ASSERT(p != nullptr);
	KT_EXPECT_EQ(pool_add(p, 0x0a000000, 0xff000000, 0), 0);
	KT_EXPECT_EQ(pool_add(p, 0x0a010000, 0xffff0000, 7), 0);
	KT_EXPECT_EQ(pool_add(p, 0x0a000000, 0xff000000, 0), EEXIST);
	KT_EXPECT_EQ(pool_find(p, 0x0a020304), 0);
	KT_EXPECT_EQ(pool_find(p, 0x0a010203), 7);
	KT_EXPECT_EQ(pool_find(p, 0x0b000001), 1);
	KT_EXPECT_EQ(p->ipo_hits, 2u);
	KT_EXPECT_EQ(ip_pool_search(p, 5, nullptr), -1);
	KT_EXPECT_EQ(ipoolstat.ipls_nodes, 2u);
	KT_EXPECT_EQ(ip_pool_create(&op), EEXIST);
	lookup_op anon = lop(0, "", LOOKUP_ANON);
	KT_EXPECT_EQ(ip_pool_create(&anon), 0);
	KT_EXPECT_STREQ(anon.lo_name, "80000000");
	anon = lop(0, "", LOOKUP_ANON);
	KT_EXPECT_EQ(ip_pool_create(&anon), 0);
	KT_EXPECT_STREQ(anon.lo_name, "80000001");

	// A rule on the pool by name: 10.1.0.2 falls in the negative /16.
	lookupfunc_t fn;
	char name[12] = "5";
	void *held = fr_resolvelookup(LOOKUP_POOL, 1, name, &fn);
	KT_ASSERT(held == p);
	frentry *fr = mkrule({FRF_BLOCK, -1, 0, 0, 0, 0});
	fe_ipf(fr)->fri_srctype = FRI_LOOKUP;
	fr->fe_srcptr = held;
	fr->fe_srcfunc = fn;
	fr_info fin;
	struct mbuf *m = udp_to(53, &fin);
	KT_EXPECT_EQ(scan(fr, &fin), fr_pass);
	m_freem(m);
	// Removed while the rule holds it: emptied and hidden; made again it
	// is the same pool, and the rule sees its new entry.
	KT_EXPECT_EQ(ip_pool_destroy(0, "5"), 0);
	KT_EXPECT(ip_pool_find(0, "5") == nullptr);
	KT_EXPECT_EQ(pool_find(p, 0x0a020304), 1);
	KT_EXPECT_EQ(ip_pool_create(&op), 0);
	KT_EXPECT(ip_pool_find(0, "5") == p);
	KT_EXPECT_EQ(pool_add(p, 0x0a000000, 0xff000000, 0), 0);
	m = udp_to(53, &fin);
	KT_EXPECT_EQ(scan(fr, &fin) & FRF_CMDMASK, FRF_BLOCK);
	m_freem(m);
	ip_lookup_deref(LOOKUP_POOL, held);
	KT_EXPECT_EQ(p->ipo_ref, 1);
	KT_EXPECT_EQ(ip_pool_flush(-1), 3);
	KT_EXPECT_EQ(ipoolstat.ipls_pools, 0u);
	KT_EXPECT_EQ(ipoolstat.ipls_nodes, 0u);
}

namespace {

constexpr u_long LK_STAT = _IOC(IOC_IN, 'r', 64, sizeof(lookup_op));
constexpr u_long LK_ITER = _IOC(IOC_IN | IOC_OUT, 'r', 95, sizeof(fr_objhdr));
constexpr u_long LK_DELTOKEN = _IOC(IOC_IN | IOC_OUT, 'r', 94, 4);
int lk_owner;

constexpr u_long LK_FLUSH = _IOC(IOC_IN | IOC_OUT, 'r', 65, 32);

// A flush request through the device: the count flushed, or minus the
// error.
int
lk_flush(int32_t type, int32_t unit)
{
	uint8_t lf[32] = {};
	memcpy(lf, &type, 4);
	memcpy(lf + 4, &unit, 4);
	const int error = ip_lookup_ioctl(lf, LK_FLUSH, FWRITE, 0, &lk_owner);
	if (error != 0)
		return -error;
	uint32_t n;
	memcpy(&n, lf + 12, 4);
	return (int)n;
}

// One lookup iteration step through the device; the record at UBUF + 0x800.
int
lk_iter(uint8_t type, uint8_t otype, uint8_t unit, const char *name = "", uint8_t ival = 8)
{
	uint8_t *it = (uint8_t *)ukva(UBUF + 0x400);
	memset(it, 0, 28);
	it[4] = ival;
	it[5] = type;
	it[6] = otype;
	it[7] = unit;
	strlcpy((char *)it + 8, name, 16);
	const uint32_t buf = (uint32_t)UBUF + 0x800;
	memcpy(it + 24, &buf, 4);
	memset(ukva(UBUF + 0x800), 0xa5, 128);
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = IPFILTER_VERSION;
	oh.oh_size = 28;
	oh.oh_ptr = (uint32_t)UBUF + 0x400;
	oh.oh_type = OT_LOOKUPITER;
	return ip_lookup_ioctl(&oh, LK_ITER, FWRITE, 0, &lk_owner);
}

const uint8_t *
lk_rec()
{
	return (const uint8_t *)ukva(UBUF + 0x800);
}

uint32_t
lk_word(int off)
{
	uint32_t v;
	memcpy(&v, lk_rec() + off, 4);
	return v;
}

int
lk_stat(int type, uint32_t size, const char *name = "", int unit = 0)
{
	lookup_op op = lop(unit, name);
	op.lo_type = type;
	op.lo_size = size;
	op.lo_struct = (uint32_t)UBUF + 0x800;
	memset(ukva(UBUF + 0x800), 0xa5, 128);
	return ip_lookup_ioctl(&op, LK_STAT, FWRITE, 0, &lk_owner);
}

bool
zeros(const uint8_t *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (p[i] != 0)
			return false;
	return true;
}

} // namespace

// Flushing through the device: units -1 (all) to 7, kinds pools (1),
// hash tables (2) or both (-1); each flushes only what it names.
KTEST(ipf_lookup, flush_by_unit_and_kind_within_their_bounds)
{
	(void)boot();
	ip_lookup_init();
	auto make = [](int unit, const char *name) {
		lookup_op op = lop(unit, name);
		op.lo_type = LOOKUP_POOL;
		KT_EXPECT_EQ(ip_pool_create(&op), 0);
		op = lop(unit, name);
		iphtable_req r = hreq(unit, 3, HTABLE_LOOKUP);
		KT_EXPECT_EQ(fr_newhtable(&op, &r), 0);
	};
	const struct {
		int32_t type, unit;
		int result;
	} bad[] = {{1, -2, -EINVAL}, {1, IPL_LOGSIZE, -EINVAL}, {0, 0, -EINVAL}, {3, 0, -EINVAL},
	    {-2, 0, -EINVAL}};
	for (const auto &c : bad)
		KT_EXPECT_EQ(lk_flush(c.type, c.unit), c.result);
	make(0, "f0");
	make(IPL_LOGSIZE - 1, "f7");
	KT_EXPECT_EQ(lk_flush(1, 1), 0);
	KT_EXPECT_EQ(lk_flush(1, 0), 1);
	KT_EXPECT_EQ(lk_flush(1, 0), 0);
	KT_EXPECT_EQ(lk_flush(2, 0), 1);
	KT_EXPECT_EQ(lk_flush(-1, IPL_LOGSIZE - 1), 2);
	make(0, "g0");
	make(IPL_LOGSIZE - 1, "g7");
	KT_EXPECT_EQ(lk_flush(2, -1), 2);
	KT_EXPECT_EQ(lk_flush(1, -1), 2);
	KT_EXPECT_EQ(lk_flush(-1, -1), 0);
}

KTEST(ipf_lookup, statistics_and_iteration_one_item_a_call)
{
	(void)boot();
	ip_lookup_init();
	lookup_op op = lop(0, "1");
	iphtable_req r = hreq(0, 5, HTABLE_LOOKUP);
	KT_ASSERT_EQ(fr_newhtable(&op, &r), 0);
	iphtable *t1 = fr_findhtable(0, "1");
	iphtent_req e8 = ent(0x0a000000, 0xff000000), e16 = ent(0x0a010000, 0xffff0000);
	KT_ASSERT_EQ(fr_addhtent(t1, &e8), 0);
	KT_ASSERT_EQ(fr_addhtent(t1, &e16), 0);
	op = lop(0, "2");
	r = hreq(0, 3, HTABLE_LOOKUP);
	KT_ASSERT_EQ(fr_newhtable(&op, &r), 0);
	iphtable *t2 = fr_findhtable(0, "2");
	op = lop(0, "5");
	op.lo_type = LOOKUP_POOL;
	KT_ASSERT_EQ(ip_pool_create(&op), 0);
	ip_pool *p = ip_pool_find(0, "5");
	KT_ASSERT_EQ(pool_add(p, 0x0a000000, 0xff000000, 0), 0);
	KT_ASSERT_EQ(pool_add(p, 0x0a010000, 0xffff0000, 7), 0);

	// Statistics: the unit's counts and first table, the padding empty;
	// each kind its own size.
	KT_EXPECT_EQ(lk_stat(LOOKUP_HASH, 44), EINVAL);
	KT_ASSERT_EQ(lk_stat(LOOKUP_HASH, 80), 0);
	KT_EXPECT(lk_word(0) != 0);
	KT_EXPECT_EQ(lk_word(4), 2u);
	KT_EXPECT_EQ(lk_word(8), 2u);
	KT_EXPECT_EQ(lk_word(12), 0u);
	KT_EXPECT(zeros(lk_rec() + 16, 64));
	KT_EXPECT_EQ(lk_stat(LOOKUP_POOL, 80), EINVAL);
	KT_ASSERT_EQ(lk_stat(LOOKUP_POOL, 44), 0);
	KT_EXPECT_EQ(lk_word(0), 1u);
	KT_EXPECT_EQ(lk_word(4), 0u);
	KT_EXPECT_EQ(lk_word(8), 2u);
	KT_EXPECT(lk_word(12) != 0);
	KT_EXPECT(zeros(lk_rec() + 16, 28));
	KT_EXPECT_EQ(lk_rec()[44], 0xa5);
	KT_ASSERT_EQ(lk_stat(LOOKUP_POOL, 44, "nosuch"), 0);
	KT_EXPECT_EQ(lk_word(12), 0u);

	// The unit's tables, newest first, held while the token is.
	KT_ASSERT_EQ(lk_iter(LOOKUP_HASH, 0, 0), 0);
	KT_EXPECT_STREQ((const char *)lk_rec() + 64, "2");
	KT_EXPECT_EQ(lk_word(36), 3u);
	KT_EXPECT_EQ(lk_word(52), 2u);
	KT_EXPECT(zeros(lk_rec(), 36));
	KT_EXPECT_EQ(t2->iph_ref, 2u);
	KT_ASSERT_EQ(lk_iter(LOOKUP_HASH, 0, 0), 0);
	KT_EXPECT_STREQ((const char *)lk_rec() + 64, "1");
	KT_EXPECT_EQ(lk_word(60), (1u << 8) | (1u << 16));
	// The last one let go: nothing held, no token left.
	KT_EXPECT_EQ(t1->iph_ref, 1u);
	KT_EXPECT_EQ(t2->iph_ref, 1u);
	int32_t key = 8 | (LOOKUP_HASH << 8);
	KT_EXPECT_EQ(ip_lookup_ioctl(&key, LK_DELTOKEN, FWRITE, 0, &lk_owner), ESRCH);

	// A table's entries in host order; a missing table 3 with an empty
	// record.
	KT_ASSERT_EQ(lk_iter(LOOKUP_HASH, 1, 0, "1"), 0);
	KT_EXPECT_EQ(lk_word(20), 0x0a010000u);
	KT_EXPECT_EQ(lk_word(36), 0xffff0000u);
	KT_EXPECT_EQ(lk_word(52), 2u);
	KT_EXPECT_EQ(lk_word(56), 0u);
	KT_EXPECT(zeros(lk_rec(), 20));
	// Removed while the token holds its entry: the emptying stops at it,
	// the walk ends there with an empty record, and the entry goes with
	// the token.
	const uint32_t nodes = ipf_nhtnodes[0];
	KT_EXPECT_EQ(fr_removehtable(0, "1"), 0);
	KT_EXPECT_EQ(ipf_nhtnodes[0], nodes);
	KT_ASSERT_EQ(lk_iter(LOOKUP_HASH, 1, 0, "1"), 0);
	KT_EXPECT(zeros(lk_rec(), 76));
	KT_EXPECT_EQ(ipf_nhtnodes[0], nodes - 1);
	KT_EXPECT_EQ(lk_iter(LOOKUP_HASH, 1, 0, "1"), ESRCH);
	KT_EXPECT(zeros(lk_rec(), 76));
	key = 8 | (LOOKUP_HASH << 8) | (1 << 16);
	KT_EXPECT_EQ(ip_lookup_ioctl(&key, LK_DELTOKEN, FWRITE, 0, &lk_owner), ESRCH);

	// Pools: the record, then the entries newest first with their keys.
	KT_ASSERT_EQ(lk_iter(LOOKUP_POOL, 0, 0), 0);
	KT_EXPECT_STREQ((const char *)lk_rec() + 32, "5");
	KT_EXPECT_EQ(lk_word(28), 2u);
	KT_EXPECT_EQ(p->ipo_ref, 1);
	KT_ASSERT_EQ(lk_iter(LOOKUP_POOL, 1, 0, "5"), 0);
	KT_EXPECT_EQ(lk_rec()[48], 20);
	KT_EXPECT_EQ(lk_word(52), htonl(0x0a010000));
	KT_EXPECT_EQ(lk_word(72), htonl(0xffff0000));
	KT_EXPECT_EQ(lk_word(88), 7u);
	KT_EXPECT_STREQ((const char *)lk_rec() + 96, "5");
	KT_EXPECT(zeros(lk_rec(), 48));
	// A program letting go of its token mid-walk lets go of the entry.
	KT_EXPECT_EQ(p->ipo_list->ipn_ref, 2);
	key = 8 | (LOOKUP_POOL << 8) | (1 << 16);
	KT_EXPECT_EQ(ip_lookup_ioctl(&key, LK_DELTOKEN, FWRITE, 0, &lk_owner), 0);
	KT_EXPECT_EQ(p->ipo_list->ipn_ref, 1);

	// Refused: unit 8, another iteration kind, another table kind.
	KT_EXPECT_EQ(lk_iter(LOOKUP_HASH, 0, 8), EINVAL);
	KT_EXPECT_EQ(lk_iter(LOOKUP_HASH, 0, 0, "", 7), EINVAL);
	KT_EXPECT_EQ(lk_iter(3, 0, 0), EINVAL);
	KT_EXPECT_EQ(lk_iter(LOOKUP_HASH, 2, 0), EINVAL);
	KT_EXPECT_EQ(ip_pool_flush(-1), 1);
	(void)fr_flushhtable(-1);
	KT_EXPECT_EQ(ipf_nhtnodes[0], 0u);
	KT_EXPECT_EQ(ipoolstat.ipls_nodes, 0u);
}

KTEST(ipf_tune, run_time_tunables_are_unique_by_name)
{
	static int debug;
	fr_tunable dup = {&debug, "fr_pass", 0, 1, 4, 0, nullptr};
	fr_tunable mine = {&debug, "ipf_p_ftp_debug", 0, 10, 4, 0, nullptr};
	KT_EXPECT_EQ(fr_addipftune(&dup), EEXIST);
	KT_EXPECT_EQ(fr_addipftune(&mine), 0);
	KT_EXPECT(fr_findtunebyname("ipf_p_ftp_debug") == &mine);
	KT_EXPECT(fr_findtunebyname("fr_pass") == &ipf_tuneables[7]);
	KT_EXPECT_EQ(fr_addipftune(&mine), EEXIST);
	KT_EXPECT_EQ(fr_delipftune(&mine), 0);
	KT_EXPECT_EQ(fr_delipftune(&mine), ESRCH);
	KT_EXPECT(fr_findtunebyname("ipf_p_ftp_debug") == nullptr);
}

KTEST(ipf_tune, cookies_walk_the_table_then_the_run_time_list)
{
	static int a_var, b_var;
	fr_tunable a = {&a_var, "tune_walk_a", 0, 1, 4, 0, nullptr};
	fr_tunable b = {&b_var, "tune_walk_b", 0, 1, 4, 0, nullptr};
	KT_ASSERT_EQ(fr_addipftune(&a), 0);
	KT_ASSERT_EQ(fr_addipftune(&b), 0);
	auto c = [](const void *p) { return (uint32_t)(uintptr_t)p; };
	struct {
		uint32_t cookie;
		const fr_tunable *entry;
		uint32_t next;
	} const cases[] = {
		{c(&ipf_tuneables[0]), &ipf_tuneables[0], c(&ipf_tuneables[1])},
		{c(&ipf_tuneables[44]), &ipf_tuneables[44], c(&ipf_tuneables[45])},
		{c(&ipf_tuneables[45]), &ipf_tuneables[45], c(&ipf_tunelist)},
		{c(&ipf_tunelist), &a, c(&a.tn_next)},
		{c(&a.tn_next), &b, c(&b.tn_next)},
		{c(&b.tn_next), nullptr, 0},
		{c(&ipf_tuneables[46]), nullptr, 0},
		{c(&a_var), nullptr, 0},
	};
	for (const auto &k : cases) {
		uint32_t next = 0xdeadbeef;
		KT_EXPECT(fr_findtunebycookie(k.cookie, &next) == k.entry);
		KT_EXPECT_EQ(next, k.next);
	}
	KT_EXPECT_EQ(fr_delipftune(&a), 0);
	KT_EXPECT_EQ(fr_delipftune(&b), 0);
}

// The tunable commands through their record: an unknown name, a value
// one past either bound, a tunable that may change only while the filter
// is stopped, and a walk from cookie 0.
KTEST(ipf_tune, the_commands_refuse_unknown_names_values_out_of_range_and_busy_ones)
{
	(void)boot();
	static int var;
	fr_tunable mine = {&var, "tune_cmd_test", 2, 9, 4, 0, nullptr};
	KT_ASSERT_EQ(fr_addipftune(&mine), 0);
	auto req = [](u_long cmd, const char *name, uint32_t value, uint32_t cookie,
	    fr_tunereq *out) {
		fr_tunereq tu;
		memset(&tu, 0, sizeof(tu));
		strlcpy(tu.tr_name, name, sizeof(tu.tr_name));
		tu.tr_value = value;
		tu.tr_cookie = cookie;
		memcpy(ukva(UBUF), &tu, sizeof(tu));
		fr_objhdr oh;
		memset(&oh, 0, sizeof(oh));
		oh.oh_rev = IPFILTER_VERSION;
		oh.oh_size = sizeof(tu);
		oh.oh_ptr = (uint32_t)UBUF;
		oh.oh_type = OT_TUNABLE;
		const int error = fr_ipftune(cmd, &oh);
		memcpy(out, ukva(UBUF), sizeof(*out));
		return error;
	};
	fr_tunereq got;
	const struct {
		u_long cmd;
		const char *name;
		uint32_t value;
		int error;
		int after;
	} cases[] = {
		{IPFIOC_TUNEGET, "no_such_tunable", 0, ESRCH, 0},
		{IPFIOC_TUNESET, "no_such_tunable", 3, ESRCH, 0},
		{IPFIOC_TUNESET, "tune_cmd_test", 1, EINVAL, 0},
		{IPFIOC_TUNESET, "tune_cmd_test", 2, 0, 2},
		{IPFIOC_TUNESET, "tune_cmd_test", 9, 0, 9},
		{IPFIOC_TUNESET, "tune_cmd_test", 10, EINVAL, 9},
	};
	var = 0;
	for (const auto &c : cases) {
		KT_EXPECT_EQ(req(c.cmd, c.name, c.value, 0, &got), c.error);
		KT_EXPECT_EQ(var, c.after);
	}
	KT_EXPECT_EQ(req(IPFIOC_TUNEGET, "tune_cmd_test", 0, 0, &got), 0);
	KT_EXPECT_EQ(got.tr_value, 9u);
	KT_EXPECT_EQ(got.tr_min, 2u);
	KT_EXPECT_EQ(got.tr_max, 9u);
	// A tunable of flag 2 is fixed while the filter runs.
	static int fixed = 5;
	fr_tunable busy = {&fixed, "tune_cmd_busy", 0, 100, 4, 2, nullptr};
	KT_ASSERT_EQ(fr_addipftune(&busy), 0);
	const int running = fr_running;
	fr_running = 1;
	KT_EXPECT_EQ(req(IPFIOC_TUNESET, "tune_cmd_busy", 7, 0, &got), EBUSY);
	KT_EXPECT_EQ(fixed, 5);
	fr_running = 0;
	KT_EXPECT_EQ(req(IPFIOC_TUNESET, "tune_cmd_busy", 7, 0, &got), 0);
	KT_EXPECT_EQ(fixed, 7);
	KT_EXPECT_EQ(got.tr_value, 5u);
	fr_running = running;
	KT_EXPECT_EQ(fr_delipftune(&busy), 0);
	// The walk starts at the table's first entry and hands out the next.
	KT_EXPECT_EQ(req(IPFIOC_TUNENEXT, "", 0, 0, &got), 0);
	KT_EXPECT_STREQ(got.tr_name, ipf_tuneables[0].tn_name);
	KT_EXPECT_EQ(got.tr_cookie, (uint32_t)(uintptr_t)&ipf_tuneables[1]);
	// The walk does not hand out a tunable wider than the record's value.
	static uint64_t wide_var;
	fr_tunable wide = {&wide_var, "tune_cmd_wide", 0, 1, 8, 0, nullptr};
	KT_ASSERT_EQ(fr_addipftune(&wide), 0);
	fr_tunable **tp = &ipf_tunelist;
	while (*tp != &wide)
		tp = &(*tp)->tn_next;
	KT_EXPECT_EQ(req(IPFIOC_TUNENEXT, "", 0, (uint32_t)(uintptr_t)tp, &got), EINVAL);
	KT_EXPECT_EQ(fr_delipftune(&wide), 0);
	KT_EXPECT_EQ(req(0x12345678, "", 0, 0, &got), EINVAL);
	KT_EXPECT_EQ(fr_delipftune(&mine), 0);
}

namespace {

// An older program's record at UBUF: its header, filled with 0xa5 beyond.
fr_objhdr
old_obj(int type, uint32_t rev, uint32_t size)
{
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = rev;
	oh.oh_size = size;
	oh.oh_ptr = (uint32_t)UBUF;
	oh.oh_type = type;
	memset(ukva(UBUF), 0xa5, 2048);
	return oh;
}

void
put32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

uint64_t
le64(const uint8_t *p)
{
	uint64_t v;
	memcpy(&v, p, 8);
	return v;
}

// Where an older rule keeps the words that differ from the current one.
struct old_rule_layout {
	uint32_t rev;
	int hits, secs, data, dsize, type, flags, version;
};
constexpr old_rule_layout old_rules[] = {
	{4011500, 64, 80, 92, 100, 116, 120, 148},
	{4012000, 68, 84, 96, 104, 116, 120, 148},
};

// An older program's blocking rule, its match data at UBUF + 0x800.
void
old_rule_write(const old_rule_layout &l)
{
	uint8_t *r = (uint8_t *)ukva(UBUF);
	memset(r, 0, 396);
	uint8_t *ipf = (uint8_t *)ukva(UBUF + 0x800);
	memset(ipf, 0, sizeof(fripf));
	ipf[0] = 4;
	ipf[56] = 0xf;
	ipf[3] = 17;
	ipf[59] = 0xff;
	const uint64_t hits = 7;
	memcpy(r + l.hits, &hits, 8);
	put32(r + l.secs, 0xfffffff0u);
	put32(r + l.data, (uint32_t)UBUF + 0x800);
	put32(r + l.dsize, sizeof(fripf));
	put32(r + l.type, FRT_IPF);
	put32(r + l.flags, FRF_IN | FRF_BLOCK);
	r[l.version] = 4;
}

}  // namespace

KTEST(ipf_compat, older_rules_read_in_and_written_out_in_their_layouts)
{
	boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	for (const old_rule_layout &l : old_rules) {
		fr_objhdr oh = old_obj(OT_RULE, l.rev, 396);
		old_rule_write(l);
		frentry fr;
		memset(&fr, 0x5a, sizeof(fr));
		KT_ASSERT_EQ(fr_inobj(&oh, nullptr, &fr, OT_RULE), 0);
		KT_EXPECT_EQ(fr.fe_hits, 7u);
		KT_EXPECT_EQ(fr.fe_lastpkt_sec, (int64_t)-16);
		KT_EXPECT_EQ(fr.fe_data_slot, (uint32_t)UBUF + 0x800);
		KT_EXPECT_EQ(fr.fe_dsize, (int32_t)sizeof(fripf));
		KT_EXPECT_EQ(fr.fe_type, (uint32_t)FRT_IPF);
		KT_EXPECT_EQ(fr.fe_flags, (uint32_t)(FRF_IN | FRF_BLOCK));
		KT_EXPECT_EQ(fr.fe_version, 4);

		// Out again: the same words where the older program looks.
		memset(ukva(UBUF), 0xa5, 2048);
		fr.fe_hits = 0x0102030405060708ull;
		fr.fe_lastpkt_sec = -16;
		KT_ASSERT_EQ(fr_outobj(&oh, &fr, OT_RULE), 0);
		const uint8_t *r = (const uint8_t *)ukva(UBUF);
		KT_EXPECT_EQ(le64(r + l.hits), 0x0102030405060708ull);
		KT_EXPECT_EQ(le32(r + l.secs), 0xfffffff0u);
		KT_EXPECT_EQ(le32(r + l.type), (uint32_t)FRT_IPF);
		KT_EXPECT_EQ(r[l.version], 4);
		KT_EXPECT_EQ(r[395], (uint8_t)(fr.fe_cksum >> 24));
		KT_EXPECT_EQ(r[396], 0xa5);
	}

	// Both layouts name one rule: added in one, it is found in the other.
	fr_objhdr a = old_obj(OT_RULE, old_rules[0].rev, 396);
	old_rule_write(old_rules[0]);
	KT_EXPECT_EQ(fr_ipf_ioctl(&a, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(fr_ipf_ioctl(&a, IPFIOC_ADDACT, FWRITE, 0, nullptr), EEXIST);
	fr_objhdr b = old_obj(OT_RULE, old_rules[1].rev, 396);
	old_rule_write(old_rules[1]);
	KT_EXPECT_EQ(fr_ipf_ioctl(&b, IPFIOC_DELACT, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(fr_ipf_ioctl(&b, IPFIOC_DELACT, FWRITE, 0, nullptr), ESRCH);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// Zeroing hands back the counters, the route counts and the caller's own
// reserved words, and clears the counters only once the record is out.
KTEST(ipf_stats, zeroing_returns_the_record_then_clears_the_counters)
{
	boot();
	const uint32_t route[2] = {fr_frouteok[0], fr_frouteok[1]};
	struct {
		int type;
		uint32_t size;
		int error;
	} const cases[] = {
		{OT_RULE, 444, EINVAL},
		{OT_FILTERSTAT, 440, EINVAL},
		{OT_FILTERSTAT, 444, 0},
	};
	for (const auto &k : cases) {
		frstats[0].fs_pass = 5;
		frstats[1].fs_block = 3;
		fr_frouteok[0] = 2;
		fr_frouteok[1] = 1;
		fr_objhdr oh = old_obj(k.type, 4013400, k.size);
		KT_ASSERT_EQ(fr_zerostats(&oh), k.error);
		const uint8_t *s = (const uint8_t *)ukva(UBUF);
		if (k.error != 0) {
			KT_EXPECT_EQ(frstats[0].fs_pass, 5u);
			KT_EXPECT_EQ(le32(s), 0xa5a5a5a5u);
			continue;
		}
		KT_EXPECT_EQ(le32(s), 5u);
		KT_EXPECT_EQ(le32(s + 104 + 4), 3u);
		KT_EXPECT_EQ(le32(s + 340), 2u);
		KT_EXPECT_EQ(le32(s + 344), 1u);
		KT_EXPECT_EQ(le32(s + 272), 0xa5a5a5a5u);
		KT_EXPECT_EQ(le32(s + 368), 0xa5a5a5a5u);
		KT_EXPECT_EQ(le32(s + 384), 0xa5a5a5a5u);
		KT_EXPECT_STREQ((const char *)s + 412, "IP Filter: v4.1.34");
		KT_EXPECT_EQ(frstats[0].fs_pass, 0u);
		KT_EXPECT_EQ(frstats[1].fs_block, 0u);
	}
	fr_objhdr oh = old_obj(OT_FILTERSTAT, 4013400, 444);
	frstats[0].fs_pass = 5;
	KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ZEROSTAT, 0, 0, nullptr), EPERM);
	KT_EXPECT_EQ(frstats[0].fs_pass, 5u);
	KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ZEROSTAT, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(frstats[0].fs_pass, 0u);
	fr_frouteok[0] = route[0];
	fr_frouteok[1] = route[1];
}

KTEST(ipf_compat, older_statistics_are_440_bytes_with_their_version_text)
{
	boot();
	fr_objhdr oh = old_obj(OT_FILTERSTAT, 4013200, 440);
	KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_GETSTAT, 0, 0, nullptr), 0);
	const uint8_t *s = (const uint8_t *)ukva(UBUF);
	KT_EXPECT_STREQ((const char *)s + 408, "IP Filter: v4.1.32");
	KT_EXPECT_EQ(le32(s + 388), fr_pass);
	KT_EXPECT_EQ(le32(s + 348), fr_ticks);
	KT_EXPECT_EQ(le32(s + 404), 0x10eu);
	KT_EXPECT_EQ(s[440], 0xa5);
	oh = old_obj(OT_FILTERSTAT, 4013200, 444);
	KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_GETSTAT, 0, 0, nullptr), EINVAL);
	oh = old_obj(OT_FILTERSTAT, 4013300, 444);
	KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_GETSTAT, 0, 0, nullptr), 0);
	KT_EXPECT_STREQ((const char *)s + 412, "IP Filter: v4.1.33");
}

KTEST(ipf_compat, older_records_of_each_kind_and_versions_without_one)
{
	boot();
	// Byte i of the older record is i: where each lands in the current one.
	struct moved {
		int type;
		uint32_t rev, size;
		int cur, old;	// old < 0: zero
	};
	static constexpr moved moves[] = {
		{OT_AUTHREC, 4011100, 172, 143, 143}, {OT_AUTHREC, 4011100, 172, 144, -1},
		{OT_AUTHREC, 4011100, 172, 152, 152}, {OT_AUTHREC, 4011100, 172, 156, -1},
		{OT_AUTHREC, 4011100, 172, 160, 156}, {OT_AUTHREC, 4011100, 172, 172, 168},
		{OT_AUTHREC, 4011100, 172, 176, -1},
		{OT_AUTHREC, 4012300, 176, 148, -1}, {OT_AUTHREC, 4012300, 176, 172, 172},
		{OT_AUTHREC, 4012500, 180, 147, 147}, {OT_AUTHREC, 4012500, 180, 148, -1},
		{OT_AUTHREC, 4012500, 180, 152, 156}, {OT_AUTHREC, 4012500, 180, 172, 176},
		{OT_AUTHREC, 4012500, 180, 176, -1},
		{OT_AUTHREC, 4013000, 184, 152, 156}, {OT_AUTHREC, 4013000, 184, 172, 176},
		{OT_AUTHREC, 4013000, 184, 176, 180},
		{OT_NATRULE, 4011300, 300, 0, -1}, {OT_NATRULE, 4011300, 300, 20, 0},
		{OT_NATRULE, 4011300, 300, 319, 299},
		{OT_NATSAVE, 4012000, 1064, 4, 4}, {OT_NATSAVE, 4012000, 1064, 340, -1},
		{OT_NATSAVE, 4012000, 1064, 348, 340}, {OT_NATSAVE, 4012000, 1064, 668 + 120, 660 + 116},
		{OT_NATSAVE, 4012000, 1064, 1068, 1056}, {OT_NATSAVE, 4012000, 1064, 1075, 1063},
		{OT_NATSAVE, 4011500, 1064, 668 + 68, 660 + 64},
		{OT_NATSAVE, 4011000, 1040, 336, -1}, {OT_NATSAVE, 4011000, 1040, 368, 336},
		{OT_NATSAVE, 4011000, 1040, 668 + 68, 636 + 64}, {OT_NATSAVE, 4011000, 1040, 1068, 1032},
		{OT_NATSESSION, 4012000, 336, 335, 335}, {OT_NATSESSION, 4012000, 336, 336, -1},
		{OT_NATSESSION, 4011000, 332, 332, -1},
	};
	static uint8_t cur[1076];
	for (const moved &m : moves) {
		fr_objhdr oh = old_obj(m.type, m.rev, m.size);
		uint8_t *old = (uint8_t *)ukva(UBUF);
		for (uint32_t i = 0; i < m.size; i++)
			old[i] = (uint8_t)i;
		memset(cur, 0x5a, sizeof(cur));
		KT_ASSERT_EQ(fr_inobj(&oh, nullptr, cur, m.type), 0);
		KT_EXPECT_EQ(cur[m.cur], m.old < 0 ? 0 : (uint8_t)m.old);
		// And back: the older byte from the current one.
		if (m.old >= 0) {
			memset(old, 0xa5, m.size);
			KT_ASSERT_EQ(fr_outobj(&oh, cur, m.type), 0);
			KT_EXPECT_EQ(old[m.old], (uint8_t)m.old);
		}
	}

	// Versions and directions with no older layout.
	struct refused {
		int type;
		uint32_t rev, size;
		bool out;
	};
	static constexpr refused refusals[] = {
		{OT_AUTHREC, 4011000, 172, false}, {OT_AUTHREC, 4011000, 172, true},
		{OT_PKTINFO, 4000000, 156, false}, {OT_FRAGSTAT, 4000000, 40, true},
		{OT_NATSAVE, 4010200, 1040, false}, {OT_STATE, 4011000, 512, false},
		{OT_NATSTAT, 4011000, 108, false}, {OT_AUTHREC, 4011100, 176, false},
	};
	for (const refused &r : refusals) {
		fr_objhdr oh = old_obj(r.type, r.rev, r.size);
		KT_EXPECT_EQ(r.out ? fr_outobj(&oh, cur, r.type) : fr_inobj(&oh, nullptr, cur, r.type),
		    EINVAL);
	}

	// Out only: the older statistics and entries are the first bytes or
	// the 512-byte entry with the fields from its byte 60 moved 8 on.
	for (int i = 0; i < 504; i++)
		cur[i] = (uint8_t)i;
	fr_objhdr oh = old_obj(OT_STATE, 4011000, 512);
	KT_ASSERT_EQ(fr_outobj(&oh, cur, OT_STATE), 0);
	const uint8_t *o = (const uint8_t *)ukva(UBUF);
	KT_EXPECT_EQ(o[47], 47);
	KT_EXPECT_EQ(o[48], 0);
	KT_EXPECT_EQ(o[56], 56);
	KT_EXPECT_EQ(o[60], 0);
	KT_EXPECT_EQ(o[68], 60);
	KT_EXPECT_EQ(o[511], (uint8_t)503);
	KT_EXPECT_EQ(o[512], 0xa5);
	const struct {
		uint32_t rev, size;
	} natstats[] = {{4011000, 108}, {4012000, 112}, {4013000, 116}};
	for (const auto &n : natstats) {
		oh = old_obj(OT_NATSTAT, n.rev, n.size);
		KT_ASSERT_EQ(fr_outobj(&oh, cur, OT_NATSTAT), 0);
		KT_EXPECT_EQ(o[n.size - 1], (uint8_t)(n.size - 1));
		KT_EXPECT_EQ(o[n.size], 0xa5);
	}

	// An older saved entry has no way back in.
	oh = old_obj(OT_STATESAVE, 4013000, 912);
	fr_state_lock = 1;
	KT_EXPECT_EQ(fr_state_ioctl(&oh, SIOCIPF_PUT, FWRITE, 0, nullptr), EINVAL);
	fr_state_lock = 0;
}

namespace {

// The authenticator's record at UBUF, room for the packet at UBUF + 0x400.
fr_authrec *
auth_request(fr_objhdr *oh, int room)
{
	memset(oh, 0, sizeof(*oh));
	oh->oh_rev = IPFILTER_VERSION;
	oh->oh_size = sizeof(fr_authrec);
	oh->oh_ptr = (uint32_t)UBUF;
	oh->oh_type = OT_AUTHREC;
	fr_authrec *ar = (fr_authrec *)ukva(UBUF);
	memset(ar, 0, sizeof(*ar));
	ar->ar_len = room;
	ar->ar_buf = (uint32_t)UBUF + 0x400;
	memset(ukva(UBUF + 0x400), 0xa5, 256);
	return ar;
}

int
auth_cmd(u_long cmd, fr_objhdr *oh)
{
	return fr_auth_ioctl(oh, cmd, FWRITE, 0, nullptr);
}

// Inbound ICMP held for the authenticator, with the rule's extra flags.
frentry *
auth_start(uint32_t flags)
{
	KT_EXPECT_EQ(ipf_enable(1), 0);
	frentry *fr = mkrule({FRF_AUTH | flags, IPPROTO_ICMP, 0, 0, 0, 0});
	rw_enter(&ipf_mutex, RW_WRITER);
	ipfilter[0][fr_active] = fr;
	rw_exit(&ipf_mutex);
	fr_cacheclear();
	return fr;
}

// An echo from the peer; whether the stack took it.
bool
echo_delivered(struct ifnet *ifp)
{
	mutex_enter(softnet_lock);
	const uint64_t delivered = ip_stat_get(IP_STAT_DELIVERED);
	input_echo(ifp);
	const bool got = ip_stat_get(IP_STAT_DELIVERED) != delivered;
	mutex_exit(softnet_lock);
	return got;
}

// What the authenticator released comes in again from the input queue.
bool
released_delivered()
{
	const uint64_t delivered = ip_stat_get(IP_STAT_DELIVERED);
	ipintr(nullptr);
	return ip_stat_get(IP_STAT_DELIVERED) != delivered;
}

}  // namespace

KTEST(ipf_auth, a_held_packet_passes_or_is_blocked_as_the_answer_says)
{
	struct ifnet *ifp = boot();
	frentry *fr = auth_start(0);
	memset(frstats, 0, sizeof(frstats));
	KT_EXPECT(!echo_delivered(ifp));
	KT_EXPECT_EQ(fr_authused, 1);
	KT_EXPECT_EQ(fr_authstats.fas_added, 1u);

	fr_objhdr oh;
	fr_authrec *ar = auth_request(&oh, 64);
	KT_ASSERT_EQ(auth_cmd(SIOCAUTHW, &oh), 0);
	KT_EXPECT_EQ(ar->ar_index, 0);
	KT_EXPECT_EQ(ar->ar_pass, fr->fe_flags);
	KT_EXPECT_EQ(ar->ar_age, 600);
	// The packet as it arrived: network order, its header sum right.
	const uint8_t *p = (const uint8_t *)ukva(UBUF + 0x400);
	KT_EXPECT_EQ(p[0], 0x45);
	KT_EXPECT_EQ(p[2], 0);
	KT_EXPECT_EQ(p[3], 28);
	KT_EXPECT_EQ(p[20], ICMP_ECHO);
	KT_EXPECT_EQ(sum16(p, 20), 0xffffu);
	KT_EXPECT_EQ(p[28], 0xa5);

	ar->ar_pass = FRF_PASS;
	KT_ASSERT_EQ(auth_cmd(SIOCAUTHR, &oh), 0);
	KT_EXPECT_EQ(fr_authstats.fas_queok, 1u);
	KT_EXPECT_EQ(ipintrq.ifq_len, 1);
	KT_EXPECT(released_delivered());
	KT_EXPECT_EQ(fr_authused, 0);
	KT_EXPECT_EQ(fr_authreplies, 0);
	// A second answer finds no packet waiting.
	KT_EXPECT_EQ(auth_cmd(SIOCAUTHR, &oh), ESRCH);

	// Pass word 0 blocks it when it comes back.
	KT_EXPECT(!echo_delivered(ifp));
	ar = auth_request(&oh, 0);
	KT_ASSERT_EQ(auth_cmd(SIOCAUTHW, &oh), 0);
	ar->ar_pass = 0;
	const uint32_t blocked = frstats[0].fs_block;
	KT_ASSERT_EQ(auth_cmd(SIOCAUTHR, &oh), 0);
	KT_EXPECT(!released_delivered());
	KT_EXPECT_EQ(frstats[0].fs_block, blocked + 1);
	KT_EXPECT_EQ(fr_authused, 0);

	// An answer naming another packet is refused; the packet stays.
	KT_EXPECT(!echo_delivered(ifp));
	ar = auth_request(&oh, 0);
	KT_ASSERT_EQ(auth_cmd(SIOCAUTHW, &oh), 0);
	// An older authenticator reads the same slot in its own layout; one
	// older still has none.
	fr_objhdr older = old_obj(OT_AUTHREC, 4012500, 180);
	KT_ASSERT_EQ(auth_cmd(SIOCAUTHW, &older), 0);
	const uint8_t *o = (const uint8_t *)ukva(UBUF);
	KT_EXPECT_EQ(le32(o + 8), 0u);
	KT_EXPECT_EQ(le32(o + 12), fr->fe_flags);
	KT_EXPECT_EQ(le32(o + 148), 0u);
	older = old_obj(OT_AUTHREC, 4011000, 172);
	KT_EXPECT_EQ(auth_cmd(SIOCAUTHW, &older), EINVAL);
	ar = auth_request(&oh, 0);
	KT_ASSERT_EQ(auth_cmd(SIOCAUTHW, &oh), 0);
	ar->ar_info.fin_ipid ^= 1;
	KT_EXPECT_EQ(auth_cmd(SIOCAUTHR, &oh), ESRCH);
	ar->ar_index = FR_NUMAUTH;
	KT_EXPECT_EQ(auth_cmd(SIOCAUTHR, &oh), ESRCH);
	int32_t n = 0;
	KT_EXPECT_EQ(fr_auth_ioctl(&n, IPFIOC_FLUSH4, 0, 0, nullptr), 0);
	KT_EXPECT_EQ(n, 1);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

KTEST(ipf_auth, a_full_ring_an_idle_slot_no_bytes_asked_and_state_kept)
{
	struct ifnet *ifp = boot();
	(void)auth_start(0);
	// One slot always stays empty: the 32nd packet is refused and blocked.
	for (int i = 0; i < FR_NUMAUTH - 1; i++)
		KT_EXPECT(!echo_delivered(ifp));
	KT_EXPECT_EQ(fr_authused, FR_NUMAUTH - 1);
	KT_EXPECT_EQ(fr_authstats.fas_nospace, 0u);
	KT_EXPECT(!echo_delivered(ifp));
	KT_EXPECT_EQ(fr_authstats.fas_nospace, 1u);
	KT_EXPECT_EQ(fr_authused, FR_NUMAUTH - 1);
	KT_EXPECT_EQ(fr_authflush(), FR_NUMAUTH - 1);
	KT_EXPECT_EQ(fr_authused, 0);

	// Unanswered, a packet is dropped after 600 ticks; ticks while the
	// table is locked do not count.
	KT_EXPECT(!echo_delivered(ifp));
	const uint32_t expired = fr_authstats.fas_expire;
	for (int t = 0; t < 599; t++)
		fr_authexpire();
	KT_EXPECT_EQ(fr_authused, 1);
	fr_auth_lock = 1;
	for (int t = 0; t < 5; t++)
		fr_authexpire();
	fr_auth_lock = 0;
	KT_EXPECT_EQ(fr_authused, 1);
	fr_authexpire();
	KT_EXPECT_EQ(fr_authused, 0);
	KT_EXPECT_EQ(fr_authstats.fas_expire, expired + 1);

	// Asking for no bytes gives the record alone.
	KT_EXPECT(!echo_delivered(ifp));
	fr_objhdr oh;
	fr_authrec *ar = auth_request(&oh, 0);
	KT_ASSERT_EQ(auth_cmd(SIOCAUTHW, &oh), 0);
	KT_EXPECT_EQ(ar->ar_index, 0);
	KT_EXPECT_EQ(((const uint8_t *)ukva(UBUF + 0x400))[0], 0xa5);

	KT_EXPECT_EQ(fr_authflush(), 1);

	// Locked, nothing is queued: the packet is refused.
	int32_t lock = 1;
	KT_EXPECT_EQ(fr_auth_ioctl(&lock, IPFIOC_SETLOCK, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(lock, 0);
	KT_EXPECT(!echo_delivered(ifp));
	KT_EXPECT_EQ(fr_authused, 0);
	KT_EXPECT_EQ(fr_authflush(), -1);
	lock = 0;
	KT_EXPECT_EQ(fr_auth_ioctl(&lock, IPFIOC_SETLOCK, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(ipf_enable(0), 0);

	// A pass answer keeping state makes an entry through a rule of its own.
	frentry *fr = auth_start(FRF_KEEPSTATE);
	KT_EXPECT(!echo_delivered(ifp));
	ar = auth_request(&oh, 0);
	KT_ASSERT_EQ(auth_cmd(SIOCAUTHW, &oh), 0);
	const uint32_t icmp = ips_stats.sts_icmp;
	ar->ar_pass = (fr->fe_flags & ~FRF_CMDMASK) | FRF_PASS;
	KT_ASSERT_EQ(auth_cmd(SIOCAUTHR, &oh), 0);
	KT_EXPECT(released_delivered());
	KT_EXPECT_EQ(ips_stats.sts_icmp, icmp + 1);
	KT_EXPECT_EQ(fr_authused, 0);
	// The next echo goes by the entry without waiting.
	KT_EXPECT(echo_delivered(ifp));
	KT_EXPECT_EQ(fr_authused, 0);

	KT_EXPECT_EQ(ipf_enable(0), 0);
}

namespace {

// A program's rule at UBUF + 0x200, its match data at UBUF + 0x800; it
// may belong to a group and name a function by its resolved word.
fr_objhdr
rule_obj(uint32_t flags, int proto = IPPROTO_ICMP, const char *group = "", uint32_t func = 0,
    uint32_t arg = 0)
{
	frentry *k = mkrule({flags, proto, 0, 0, 0, arg});
	strlcpy(k->fe_group, group, sizeof(k->fe_group));
	frentry out;
	rule_export(k, &out);
	out.fe_data_slot = (uint32_t)UBUF + 0x800;
	out.fe_func_slot = func;
	memcpy(ukva(UBUF + 0x200), &out, FR_RECSIZE);
	memcpy(ukva(UBUF + 0x800), k->fe_data, sizeof(fripf));
	(void)fr_derefrule(&k);
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = IPFILTER_VERSION;
	oh.oh_size = FR_RECSIZE;
	oh.oh_ptr = (uint32_t)UBUF + 0x200;
	oh.oh_type = OT_RULE;
	return oh;
}

// One step of the pre-authenticated iteration: its error, the flags of
// the rule it gave.
int
preauth_next(uint32_t *flags)
{
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = IPFILTER_VERSION;
	oh.oh_size = sizeof(fr_geniter);
	oh.oh_ptr = (uint32_t)UBUF;
	oh.oh_type = OT_GENITER;
	fr_geniter *gi = (fr_geniter *)ukva(UBUF);
	gi->gi_type = IPFGENITER_AUTH;
	gi->gi_count = 1;
	gi->gi_buf = (uint32_t)UBUF + 0x100;
	memset(ukva(UBUF + 0x100), 0xa5, sizeof(fr_authrec));
	const int error = fr_auth_ioctl(&oh, SIOCAUTHITER, 0, 0, nullptr);
	*flags = le32((const uint8_t *)ukva(UBUF + 0x100) + offsetof(frentry, fe_flags));
	return error;
}

}  // namespace

KTEST(ipf_auth, pre_authenticated_rules_decide_iterate_and_age_out)
{
	struct ifnet *ifp = boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	frentry *pre = mkrule({FRF_PREAUTH, IPPROTO_ICMP, 0, 0, 0, 0});
	rw_enter(&ipf_mutex, RW_WRITER);
	ipfilter[0][fr_active] = pre;
	rw_exit(&ipf_mutex);
	fr_cacheclear();
	// With no pre-authenticated rule the packet stays unjudged: blocked.
	KT_EXPECT(!echo_delivered(ifp));

	fr_objhdr pass = rule_obj(FRF_PASS | FRF_IN);
	KT_ASSERT_EQ(fr_auth_ioctl(&pass, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(fr_auth_ioctl(&pass, IPFIOC_ADDACT, FWRITE, 0, nullptr), EEXIST);
	fr_objhdr log = rule_obj(FRF_PASS | FRF_IN | FRF_LOG);
	KT_ASSERT_EQ(fr_auth_ioctl(&log, IPFIOC_ADDACT, 0, 0, nullptr), EPERM);
	KT_ASSERT_EQ(fr_auth_ioctl(&log, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	fr_cacheclear();
	KT_EXPECT(echo_delivered(ifp));

	// In the order added, one a call; the token goes with the last.
	uint32_t flags;
	KT_EXPECT_EQ(preauth_next(&flags), 0);
	KT_EXPECT_EQ(flags, (uint32_t)(FRF_PASS | FRF_IN | FRF_COPIED));
	KT_EXPECT_EQ(preauth_next(&flags), 0);
	KT_EXPECT_EQ(flags, (uint32_t)(FRF_PASS | FRF_IN | FRF_LOG | FRF_COPIED));
	KT_EXPECT_EQ(preauth_next(&flags), 0);
	KT_EXPECT_EQ(flags, (uint32_t)(FRF_PASS | FRF_IN | FRF_COPIED));
	KT_EXPECT_EQ(ipf_deltoken(IPFGENITER_AUTH, 0, nullptr), 0);

	KT_EXPECT_EQ(fr_auth_ioctl(&log, IPFIOC_DELACT, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(fr_auth_ioctl(&log, IPFIOC_DELACT, FWRITE, 0, nullptr), ESRCH);
	KT_EXPECT_EQ(preauth_next(&flags), 0);
	KT_EXPECT_EQ(flags, (uint32_t)(FRF_PASS | FRF_IN | FRF_COPIED));

	// After their 600 ticks the rules are gone, and the packet blocked.
	const uint32_t expired = fr_authstats.fas_expire;
	for (int t = 0; t < 599; t++)
		fr_authexpire();
	KT_EXPECT(ipauth != nullptr);
	fr_authexpire();
	KT_EXPECT(ipauth == nullptr);
	KT_EXPECT(fae_list == nullptr);
	KT_EXPECT_EQ(fr_authstats.fas_expire, expired + 1);
	fr_cacheclear();
	KT_EXPECT(!echo_delivered(ifp));
	KT_EXPECT_EQ(preauth_next(&flags), 0);
	KT_EXPECT_EQ(flags, 0u);

	// No buffer is a fault, another type is not this minor's, nor is
	// another command.
	fr_geniter *gi = (fr_geniter *)ukva(UBUF);
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = IPFILTER_VERSION;
	oh.oh_size = sizeof(fr_geniter);
	oh.oh_ptr = (uint32_t)UBUF;
	oh.oh_type = OT_GENITER;
	gi->gi_type = IPFGENITER_AUTH;
	gi->gi_buf = 0;
	KT_EXPECT_EQ(fr_auth_ioctl(&oh, SIOCAUTHITER, 0, 0, nullptr), EFAULT);
	gi->gi_type = IPFGENITER_FRAG;
	gi->gi_buf = (uint32_t)UBUF + 0x100;
	KT_EXPECT_EQ(fr_auth_ioctl(&oh, SIOCAUTHITER, 0, 0, nullptr), EINVAL);
	KT_EXPECT_EQ(fr_auth_ioctl(&oh, IPFIOC_GETSTAT, 0, 0, nullptr), EINVAL);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

KTEST(ipf_auth, an_outbound_packet_released_leaves_by_the_interface)
{
	struct ifnet *ifp = boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	mutex_exit(softnet_lock);
	frentry *fr = mkrule({FRF_AUTH, IPPROTO_ICMP, 0, 0, 0, 0});
	rw_enter(&ipf_mutex, RW_WRITER);
	ipfilter[1][fr_active] = fr;
	rw_exit(&ipf_mutex);
	fr_cacheclear();
	// The echo comes in; its reply is held on the way out.
	KT_EXPECT(echo_delivered(ifp));
	KT_EXPECT_EQ(fr_authused, 1);
	uint8_t b[128];
	KT_EXPECT_EQ(next_sent(b, sizeof(b)), 0);

	fr_objhdr oh;
	fr_authrec *ar = auth_request(&oh, 64);
	KT_ASSERT_EQ(auth_cmd(SIOCAUTHW, &oh), 0);
	KT_EXPECT_EQ(ar->ar_info.fin_dir, 1);
	KT_EXPECT_EQ(((const uint8_t *)ukva(UBUF + 0x400))[20], ICMP_ECHOREPLY);
	ar->ar_pass = FRF_PASS;
	KT_ASSERT_EQ(auth_cmd(SIOCAUTHR, &oh), 0);
	KT_EXPECT_EQ(fr_authstats.fas_sendok, 1u);
	KT_EXPECT_EQ(fr_authused, 0);
	mutex_enter(softnet_lock);
	const int n = next_sent(b, sizeof(b));
	mutex_exit(softnet_lock);
	KT_ASSERT_EQ(n, 28);
	KT_EXPECT_EQ(b[20], ICMP_ECHOREPLY);
	KT_EXPECT_EQ(be32(b + 16), PEER);
	KT_EXPECT_EQ(sum16(b, 20), 0xffffu);
	KT_EXPECT_EQ(sum16(b + 20, 8), 0xffffu);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

namespace {

// One step of the fragment cache's iteration into UBUF + 0x100.
int
frag_next(ipfr_rec *out)
{
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = IPFILTER_VERSION;
	oh.oh_size = sizeof(fr_geniter);
	oh.oh_ptr = (uint32_t)UBUF;
	oh.oh_type = OT_GENITER;
	fr_geniter *gi = (fr_geniter *)ukva(UBUF);
	gi->gi_type = IPFGENITER_FRAG;
	gi->gi_count = 1;
	gi->gi_buf = (uint32_t)UBUF + 0x100;
	memset(ukva(UBUF + 0x100), 0xa5, sizeof(*out));
	const int error = fr_ipf_ioctl(&oh, IPFIOC_GENITER, 0, 0, nullptr);
	memcpy(out, ukva(UBUF + 0x100), sizeof(*out));
	return error;
}

}  // namespace

KTEST(ipf_frag, iteration_gives_each_series_oldest_first_and_outlives_a_clear)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	frentry *pass = frag_rules();
	fr_ticks = 100;
	KT_EXPECT_EQ(frag(0, 1), 0);
	KT_EXPECT_EQ(frag(0, 2), 0);
	KT_EXPECT_EQ(ipfr_inuse, 2);
	// The identification as the header holds it.
	ipfr_rec r;
	KT_ASSERT_EQ(frag_next(&r), 0);
	KT_EXPECT_EQ(r.fr_id, (uint32_t)htons(1));
	KT_EXPECT_EQ(r.fr_p, (uint32_t)IPPROTO_UDP);
	KT_EXPECT_EQ(r.fr_ifp, (uint32_t)(uintptr_t)&tec.ec_if);
	KT_EXPECT_EQ(r.fr_pass, pass->fe_flags);
	KT_EXPECT_EQ(r.fr_rule, (uint32_t)(uintptr_t)pass);
	KT_EXPECT_EQ(r.fr_ref, 2);
	KT_ASSERT_EQ(frag_next(&r), 0);
	KT_EXPECT_EQ(r.fr_id, (uint32_t)htons(2));
	KT_EXPECT_EQ(r.fr_next, 0u);
	// The last entry let the token go: the next call starts again.
	KT_ASSERT_EQ(frag_next(&r), 0);
	KT_EXPECT_EQ(r.fr_id, (uint32_t)htons(1));

	// A held entry leaves the cache at a clear but lives until let go.
	fr_fragclear();
	KT_EXPECT_EQ(ipfr_inuse, 1);
	KT_ASSERT_EQ(frag_next(&r), 0);
	KT_EXPECT_EQ(r.fr_id, 0u);
	KT_EXPECT_EQ(r.fr_pass, 0u);
	KT_EXPECT_EQ(ipfr_inuse, 0);

	// Other types are not the filter minor's; no buffer is a fault.
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = IPFILTER_VERSION;
	oh.oh_size = sizeof(fr_geniter);
	oh.oh_ptr = (uint32_t)UBUF;
	oh.oh_type = OT_GENITER;
	fr_geniter *gi = (fr_geniter *)ukva(UBUF);
	gi->gi_type = 5;
	KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_GENITER, 0, 0, nullptr), EINVAL);
	gi->gi_type = IPFGENITER_FRAG;
	gi->gi_buf = 0;
	KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_GENITER, 0, 0, nullptr), EFAULT);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

namespace {

// The resolve command on a record in kernel memory, as the device hands it.
int
resolve(const char *name, uint32_t addr, ipfunc_resolve *out)
{
	memset(out, 0, sizeof(*out));
	strlcpy(out->ipfu_name, name, sizeof(out->ipfu_name));
	out->ipfu_addr = addr;
	return fr_ipf_ioctl(out, IPFIOC_FUNCRESOLVE, 0, 0, nullptr);
}

// The group map "9" and a quick rule in each of its groups: "g16"
// blocks, "g8" passes.
iphtable *
groupmap_with_rules()
{
	iphtable *gm = groupmap("9");
	fr_objhdr oh = rule_obj(FRF_IN | FRF_BLOCK | FRF_QUICK, -1, "g16");
	if (gm == nullptr || fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr) != 0)
		return nullptr;
	oh = rule_obj(FRF_IN | FRF_PASS | FRF_QUICK, -1, "g8");
	return fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr) == 0 ? gm : nullptr;
}

// The inbound list scanned for the UDP packet from src; the group of the
// rule that decided, or "-" when none did, and the verdict in pass.
const char *
group_for(uint32_t src, char *buf, uint32_t *pass = nullptr)
{
	const ipf_packet *p = packet("udp_ok");
	uint8_t b[64];
	memcpy(b, p->bytes, (size_t)p->len);
	put32(b + 12, htonl(src));
	fr_info fin;
	struct mbuf *m = chain(b, p->len, 0);
	(void)decode(&fin, &m, 0);
	fin.fin_rule = ipfilter[0][fr_active];
	const uint32_t verdict = fr_scanlist(&fin, FRF_NOMATCH);
	if (pass != nullptr)
		*pass = verdict;
	strlcpy(buf, fin.fin_rule != nullptr ? fin.fin_groupname : "-", 16);
	if (buf[0] == '\0')
		strlcpy(buf, "-", 16);
	m_freem(m);
	return buf;
}

} // namespace

KTEST(ipf_func, resolve_by_name_or_word_and_nothing_else)
{
	(void)boot();
	ipfunc_resolve r;
	KT_ASSERT_EQ(resolve("fr_srcgrpmap", 0, &r), 0);
	KT_EXPECT_EQ(r.ipfu_addr, fr_funcword(fr_srcgrpmap));
	KT_EXPECT_EQ(r.ipfu_init, (uint32_t)(uintptr_t)fr_grpmapinit);
	const uint32_t src = r.ipfu_addr;
	KT_ASSERT_EQ(resolve("fr_dstgrpmap", 0, &r), 0);
	KT_EXPECT_EQ(r.ipfu_addr, fr_funcword(fr_dstgrpmap));
	KT_EXPECT(r.ipfu_addr != src);
	KT_ASSERT_EQ(resolve("", src, &r), 0);
	KT_EXPECT_STREQ(r.ipfu_name, "fr_srcgrpmap");
	KT_EXPECT_EQ(r.ipfu_init, (uint32_t)(uintptr_t)fr_grpmapinit);
	const struct {
		const char *name;
		uint32_t addr;
	} refused[] = {
		{"fr_srcgrpma", 0}, {"fr_srcgrpmapx", 0}, {"", 0}, {"", 0x1234}, {"fr_srcgrpmap", src},
	};
	for (const auto &c : refused) {
		KT_EXPECT_EQ(resolve(c.name, c.addr, &r), ESRCH);
		KT_EXPECT_STREQ(r.ipfu_name, c.name);	// left as it was
	}
}

// A rule the kernel builds calling the group map itself: the function
// finds its table through that rule, and the group's rule decides.
KTEST(ipf_func, a_builtin_group_map_rule_finds_its_table)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	iphtable *gm = groupmap_with_rules();
	KT_ASSERT(gm != nullptr);
	frentry *fr = (frentry *)kmem_zalloc(sizeof(*fr), KM_SLEEP);
	mutex_init(&fr->fe_lock, MUTEX_DEFAULT, IPL_NET);
	fr->fe_type = FRT_CALLFUNC | FRT_BUILTIN;
	fr->fe_flags = FRF_IN | FRF_PASS | FRF_COPIED;
	fr->fe_version = 4;
	fr->fe_arg = 9;
	fr->fe_func = fr_srcgrpmap;
	fr->fe_refcnt = 1;
	KT_ASSERT_EQ(fr_grpmapinit(fr), 0);
	KT_ASSERT(ipfilter[0][fr_active] == nullptr);
	ipfilter[0][fr_active] = fr;
	char g[16];
	KT_EXPECT_STREQ(group_for(0x0a010002, g), "g16");
	KT_EXPECT_STREQ(group_for(0x0a020001, g), "g8");
	KT_EXPECT_STREQ(group_for(0x0b000001, g), "-");
	// The group's rule stands for the match: its block is the verdict.
	uint32_t pass = 0;
	(void)group_for(0x0a010002, g, &pass);
	KT_EXPECT_EQ(pass & FRF_CMDMASK, (uint32_t)FRF_BLOCK);
	ipfilter[0][fr_active] = nullptr;
	(void)fr_derefrule(&fr);
	KT_EXPECT_EQ(gm->iph_ref, 1u);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

KTEST(ipf_func, group_map_sends_each_source_to_its_group_and_holds_its_table)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	iphtable *gm = groupmap_with_rules();
	KT_ASSERT(gm != nullptr);
	fr_objhdr oh;

	ipfunc_resolve r;
	KT_ASSERT_EQ(resolve("fr_srcgrpmap", 0, &r), 0);
	const uint32_t srcmap = r.ipfu_addr;
	KT_ASSERT_EQ(resolve("fr_dstgrpmap", 0, &r), 0);
	const uint32_t dstmap = r.ipfu_addr;
	// Refused: an unknown word, a table that does not exist, a table of
	// the other direction; none of them keeps a reference.
	const struct {
		uint32_t flags, func, arg;
		int error;
	} bad[] = {
		{FRF_IN | FRF_CALLNOW, 0x1234, 9, ESRCH},
		{FRF_IN | FRF_CALLNOW, 0xffffffffu, 9, ESRCH},
		{FRF_IN | FRF_CALLNOW, srcmap, 8, ESRCH},
		{FRF_OUT | FRF_CALLNOW, dstmap, 9, ESRCH},
	};
	for (const auto &c : bad) {
		oh = rule_obj(c.flags, -1, "", c.func, c.arg);
		KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), c.error);
		KT_EXPECT_EQ(gm->iph_ref, 1u);
	}
	oh = rule_obj(FRF_IN | FRF_CALLNOW, -1, "", srcmap, 9);
	KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(gm->iph_ref, 2u);
	KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), EEXIST);
	KT_EXPECT_EQ(gm->iph_ref, 2u);
	// The same rule by destination is another rule, after it.
	fr_objhdr dst = rule_obj(FRF_IN | FRF_CALLNOW, -1, "", dstmap, 9);
	KT_ASSERT_EQ(fr_ipf_ioctl(&dst, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(gm->iph_ref, 3u);
	// The rule as a program reads it back names its function.
	frentry back;
	rule_export(ipfilter[0][fr_active], &back);
	KT_EXPECT_EQ(back.fe_func_slot, srcmap);
	KT_EXPECT_EQ(back.fe_lookup_slot, 0u);

	char g[16];
	const struct {
		uint32_t src;
		const char *group;
	} cases[] = {
		{0x0a010002, "g16"}, {0x0a01ffff, "g16"}, {0x0a020001, "g8"}, {0x0aff0000, "g8"},
		// No group for the source: the destination, 10.2.0.2, has one.
		{0x0b000001, "g8"},
	};
	for (const auto &c : cases)
		KT_EXPECT_STREQ(group_for(c.src, g), c.group);

	// Removed, then flushed away, the table stays under the rule: the rule
	// finds no group and the scan goes on; the rule's delete lets it go.
	KT_EXPECT_EQ(fr_removehtable(0, "9"), 0);
	KT_EXPECT_STREQ(group_for(0x0a010002, g), "-");
	(void)fr_flushhtable(0);
	KT_EXPECT(fr_existshtable(0, "9") == nullptr);
	KT_EXPECT_EQ(gm->iph_ref, 2u);
	KT_EXPECT(gm->iph_list == nullptr);
	KT_EXPECT_STREQ(group_for(0x0a010002, g), "-");
	dst = rule_obj(FRF_IN | FRF_CALLNOW, -1, "", dstmap, 9);
	KT_EXPECT_EQ(fr_ipf_ioctl(&dst, IPFIOC_DELACT, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(gm->iph_ref, 1u);
	oh = rule_obj(FRF_IN | FRF_CALLNOW, -1, "", srcmap, 9);
	KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_DELACT, FWRITE, 0, nullptr), 0);
	KT_EXPECT(ipfilter[0][fr_active] == nullptr);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

KTEST(ipf_ctl, a_flush_counts_each_rule_once_groups_included)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	// A rule heading group "g" with two rules in it, and one rule beside.
	fr_objhdr oh = rule_obj(FRF_IN | FRF_PASS, IPPROTO_ICMP);
	frentry *head = (frentry *)ukva(UBUF + 0x200);
	strlcpy(head->fe_grhead, "g", sizeof(head->fe_grhead));
	KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	oh = rule_obj(FRF_IN | FRF_BLOCK, IPPROTO_UDP, "g");
	KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	oh = rule_obj(FRF_IN | FRF_BLOCK, IPPROTO_TCP, "g");
	KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	oh = rule_obj(FRF_IN | FRF_BLOCK, IPPROTO_UDP);
	KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	int32_t n = (int32_t)(FRF_IN | FRF_OUT);
	KT_ASSERT_EQ(fr_ipf_ioctl(&n, IPFIOC_FLUSH4, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(n, 4);
	KT_EXPECT(ipfilter[0][fr_active] == nullptr);
	KT_EXPECT(fr_findgroup("g", IPL_LOGIPF, fr_active, nullptr) == nullptr);
	n = (int32_t)(FRF_IN | FRF_OUT);
	KT_ASSERT_EQ(fr_ipf_ioctl(&n, IPFIOC_FLUSH4, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(n, 0);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// Group "0" is no group: a rule naming it as its group or as the group it
// heads loads as a plain rule; any other name heads a group of its own.
KTEST(ipf_ctl, group_zero_names_no_group)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	const struct {
		const char *group, *head;
		bool made;
	} cases[] = {{"0", "0", false}, {"", "1", true}, {"0", "10", true}, {"", "00", true}};
	for (const auto &c : cases) {
		fr_objhdr oh = rule_obj(FRF_IN | FRF_PASS, IPPROTO_ICMP, c.group);
		frentry *r = (frentry *)ukva(UBUF + 0x200);
		strlcpy(r->fe_grhead, c.head, sizeof(r->fe_grhead));
		KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
		KT_EXPECT(fr_findgroup("0", IPL_LOGIPF, fr_active, nullptr) == nullptr);
		KT_EXPECT_EQ(fr_findgroup(c.head, IPL_LOGIPF, fr_active, nullptr) != nullptr, c.made);
		KT_ASSERT(ipfilter[0][fr_active] != nullptr);
		KT_EXPECT_EQ(ipfilter[0][fr_active]->fe_group[0], '\0');
		int32_t n = (int32_t)(FRF_IN | FRF_OUT);
		KT_ASSERT_EQ(fr_ipf_ioctl(&n, IPFIOC_FLUSH4, FWRITE, 0, nullptr), 0);
		KT_EXPECT_EQ(n, 1);
	}
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

extern const struct cdevsw ipl_cdevsw;

KTEST(ipf_auth, the_auth_minor_polls_readable_while_a_packet_waits)
{
	struct ifnet *ifp = boot();
	(void)auth_start(0);
	const dev_t auth = makedev(0, IPL_LOGAUTH);
	KT_EXPECT_EQ(ipl_cdevsw.d_poll(auth, POLLIN | POLLOUT, nullptr), 0);
	KT_EXPECT(!echo_delivered(ifp));
	KT_EXPECT_EQ(ipl_cdevsw.d_poll(auth, POLLIN | POLLRDNORM | POLLOUT, nullptr),
	    POLLIN | POLLRDNORM);
	KT_EXPECT_EQ(ipl_cdevsw.d_poll(makedev(0, 6), POLLIN, nullptr), 0);
	KT_EXPECT_EQ(fr_authflush(), 1);
	KT_EXPECT_EQ(ipl_cdevsw.d_poll(auth, POLLIN, nullptr), 0);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// Each minor's facility answers only while the filter runs; the filter's
// own minor answers its stopped commands.
KTEST(ipf_ioctl, the_switch_sends_each_minor_to_its_facility)
{
	boot();
	int32_t flags = 0;
	KT_EXPECT_EQ(fr_ioctlswitch(0, &flags, IPFIOC_GETFLAGS, FREAD, 0, nullptr), 0);
	int32_t n = 0;
	KT_EXPECT_EQ(fr_ioctlswitch(3, &n, IPFIOC_FLUSH4, FWRITE, 0, nullptr), EIO);
	KT_ASSERT_EQ(ipf_enable(1), 0);
	struct {
		int unit;
		int error;
	} const cases[] = {{3, 0}, {4, EIO}, {5, EIO}, {7, EIO}};
	for (const auto &c : cases) {
		n = 0;
		KT_EXPECT_EQ(fr_ioctlswitch(c.unit, &n, IPFIOC_FLUSH4, FWRITE, 0, nullptr), c.error);
	}
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// A rule iteration names one of four lists (in, out, accounting in and
// out) of one of two sets, at least one rule and a buffer; anything else is
// refused before a rule is looked at.
KTEST(ipf_ctl, rule_iteration_requests_within_their_bounds)
{
	(void)boot();
	struct {
		int32_t which, set, count;
		uint32_t buf;
		int error;
	} const cases[] = {
		{-1, 0, 1, 1, EINVAL}, {4, 0, 1, 1, EINVAL}, {0, -1, 1, 1, EINVAL}, {0, 2, 1, 1, EINVAL},
		{0, 0, 0, 1, ENOSPC}, {0, 0, 1, 0, EFAULT},
		{0, 0, 1, 1, 0}, {3, 0, 1, 1, 0}, {0, 1, 1, 1, 0}, {3, 1, 1, 1, 0},
	};
	for (const auto &c : cases) {
		fr_ruleiter *it = (fr_ruleiter *)ukva(UBUF);
		memset(it, 0, sizeof(*it));
		it->ri_which = c.which;
		it->ri_set = c.set;
		it->ri_count = c.count;
		it->ri_buf = c.buf != 0 ? (uint32_t)UBUF + 0x400 : 0;
		fr_objhdr oh;
		memset(&oh, 0, sizeof(oh));
		oh.oh_rev = IPFILTER_VERSION;
		oh.oh_size = sizeof(fr_ruleiter);
		oh.oh_ptr = (uint32_t)UBUF;
		oh.oh_type = OT_RULEITER;
		KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_RULEITER, FREAD, 0, curlwp), c.error);
		int32_t kind = 0;
		(void)fr_ipf_ioctl(&kind, IPFIOC_DELTOKEN, FREAD, 0, curlwp);
	}
}

// While the filter is stopped only its own minor answers, and only the
// commands that read it, tune it or start it again.
KTEST(ipf_ctl, a_stopped_filter_takes_only_the_commands_that_start_or_read_it)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(0), 0);
	KT_ASSERT(fr_running <= 0);
	const struct {
		int unit;
		u_long cmd;
		bool eio;
	} cases[] = {
		{0, IPFIOC_ENABLE, false}, {0, IPFIOC_GETFLAGS, false}, {0, IPFIOC_GETSTAT, false},
		{0, IPFIOC_TUNENEXT, false}, {0, IPFIOC_TUNEGET, false}, {0, IPFIOC_TUNESET, false},
		{0, IPFIOC_SETFLAGS, true}, {0, IPFIOC_ZEROSTAT, true}, {0, IPFIOC_FLUSH4, true},
		{1, IPFIOC_GETFLAGS, true}, {2, IPFIOC_GETSTAT, true},
	};
	for (const auto &c : cases) {
		static uint8_t data[512];
		memset(data, 0, sizeof(data));
		// Read-only opens: no command here changes anything.
		const int error = iplioctl(makedev(0, c.unit), c.cmd, data, FREAD, nullptr);
		KT_EXPECT_EQ(error == EIO, c.eio);
	}
	KT_EXPECT(fr_running <= 0);
}

// The minors that exist open and close; the gaps and those past the last
// do not open.
KTEST(ipf_ctl, which_minors_open)
{
	(void)boot();
	const struct {
		int unit;
		int error;
	} cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, ENXIO}, {5, ENXIO}, {6, 0}, {7, ENXIO},
	    {8, ENXIO}, {255, ENXIO}};
	for (const auto &c : cases) {
		const dev_t d = makedev(0, c.unit);
		KT_EXPECT_EQ(ipl_cdevsw.d_open(d, FREAD, 0, curlwp), c.error);
		if (c.error == 0)
			KT_EXPECT_EQ(ipl_cdevsw.d_close(d, FREAD, 0, curlwp), 0);
	}
}

// A token lives two ticks from its last use: the expiry of the next tick
// leaves it, that of the one after takes it from the list; each use
// starts the two ticks again.
KTEST(ipf_ctl, a_token_expires_two_ticks_after_its_last_use)
{
	(void)boot();
	static int owner;
	const uint32_t ticks = fr_ticks;
	fr_ticks = 1000;
	ipftoken *tk = ipf_findtoken(77, 0, &owner);
	KT_ASSERT(tk != nullptr);
	KT_EXPECT_EQ(tk->tk_die, 1002u);
	fr_ticks = 1001;
	ipf_expiretokens();
	KT_EXPECT(tk->tk_pnext != nullptr);
	// Used again: two ticks from now.
	KT_EXPECT(ipf_findtoken(77, 0, &owner) == tk);
	KT_EXPECT_EQ(tk->tk_die, 1003u);
	KT_EXPECT_EQ(tk->tk_ref, 3);
	fr_ticks = 1002;
	ipf_expiretokens();
	KT_EXPECT(tk->tk_pnext != nullptr);
	fr_ticks = 1003;
	ipf_expiretokens();
	KT_EXPECT(tk->tk_pnext == nullptr);
	KT_EXPECT_EQ(tk->tk_ref, 2);
	ipf_dereftoken(tk);
	ipf_dereftoken(tk);
	fr_ticks = ticks;
}

// Every command that changes the filter needs a writable open and says
// EPERM before it looks at its argument; the reading ones answer either
// way. What each writing command sets is read back.
KTEST(ipf_ctl, changing_commands_need_a_writable_open_and_set_what_they_name)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	const u_long writes[] = {IPFIOC_ENABLE, IPFIOC_SETFLAGS, IPFIOC_ADDACT, IPFIOC_DELACT,
	    IPFIOC_INSACT, IPFIOC_ADDINACT, IPFIOC_DELINACT, IPFIOC_INSINACT, IPFIOC_ZERORULE,
	    IPFIOC_FLUSH4, IPFIOC_FLUSH6, IPFIOC_LOGFLUSH, IPFIOC_SWAPSET, IPFIOC_SYNC,
	    IPFIOC_ZEROSTAT, IPFIOC_TUNESET};
	for (u_long cmd : writes) {
		static uint8_t data[512];
		memset(data, 0xa5, sizeof(data));
		KT_EXPECT_EQ(fr_ipf_ioctl(data, cmd, FREAD, 0, nullptr), EPERM);
		KT_EXPECT_EQ(data[0], 0xa5);
	}
	KT_EXPECT_EQ(fr_running, 1);
	// Flags: set through a writable open, read back through either.
	const uint32_t old = (uint32_t)fr_flags;
	uint32_t v = 0x00c0ffee;
	KT_EXPECT_EQ(fr_ipf_ioctl(&v, IPFIOC_SETFLAGS, FWRITE, 0, nullptr), 0);
	v = 0;
	KT_EXPECT_EQ(fr_ipf_ioctl(&v, IPFIOC_GETFLAGS, FREAD, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 0x00c0ffeeu);
	v = old;
	KT_EXPECT_EQ(fr_ipf_ioctl(&v, IPFIOC_SETFLAGS, FWRITE, 0, nullptr), 0);
	// The set swap answers the set that was active and turns to the other.
	const int active = fr_active;
	v = 7;
	KT_EXPECT_EQ(fr_ipf_ioctl(&v, IPFIOC_SWAPSET, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(v, (uint32_t)active);
	KT_EXPECT_EQ(fr_active, 1 - active);
	KT_EXPECT_EQ(fr_ipf_ioctl(&v, IPFIOC_SWAPSET, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(v, (uint32_t)(1 - active));
	KT_EXPECT_EQ(fr_active, active);
	// The lock word reaches every table's lock.
	int32_t l = 1;
	KT_EXPECT_EQ(fr_ipf_ioctl(&l, IPFIOC_SETLOCK, FREAD, 0, nullptr), 0);
	KT_EXPECT_EQ(fr_state_lock, 1);
	KT_EXPECT_EQ(fr_nat_lock, 1);
	KT_EXPECT_EQ(fr_frag_lock, 1);
	KT_EXPECT_EQ(fr_auth_lock, 1);
	l = 0;
	KT_EXPECT_EQ(fr_ipf_ioctl(&l, IPFIOC_SETLOCK, FREAD, 0, nullptr), 0);
	KT_EXPECT_EQ(fr_state_lock + fr_nat_lock + fr_frag_lock + fr_auth_lock, 0);
	// The log's bytes waiting, and a flush that answers what it cleared.
	int32_t n = -1;
	KT_EXPECT_EQ(fr_ipf_ioctl(&n, FIONREAD, FREAD, 0, nullptr), 0);
	KT_EXPECT_EQ(n, ipflog_used(IPL_LOGIPF));
	n = -1;
	KT_EXPECT_EQ(fr_ipf_ioctl(&n, IPFIOC_LOGFLUSH, FWRITE, 0, nullptr), 0);
	KT_EXPECT(n >= 0);
	KT_EXPECT_EQ(ipflog_used(IPL_LOGIPF), 0);
	n = 0;
	KT_EXPECT_EQ(fr_ipf_ioctl(&n, IPFIOC_SYNC, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(fr_ipf_ioctl(&n, IPFIOC_SETLOCK + 0x100, FWRITE, 0, nullptr), EINVAL);
	// Stopping through the command, then starting again.
	v = 0;
	KT_EXPECT_EQ(fr_ipf_ioctl(&v, IPFIOC_ENABLE, FWRITE, 0, nullptr), 0);
	KT_EXPECT(fr_running <= 0);
	v = 1;
	KT_EXPECT_EQ(fr_ipf_ioctl(&v, IPFIOC_ENABLE, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(fr_running, 1);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// The device: past the last minor nothing answers, a stopped filter reads
// nothing, and nothing is written through it.
KTEST(ipf_ctl, the_device_past_its_minors_and_while_stopped)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	int32_t flags = 0;
	const struct {
		int unit;
		int error;
	} cases[] = {{0, 0}, {7, EIO}, {8, ENXIO}, {255, ENXIO}};
	for (const auto &c : cases)
		KT_EXPECT_EQ(iplioctl(makedev(0, c.unit), IPFIOC_GETFLAGS, &flags, FREAD, nullptr),
		    c.error);
	KT_EXPECT_EQ(ipf_enable(0), 0);
	static uint8_t buf[64];
	struct iovec iov = {buf, sizeof(buf)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(buf);
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	KT_EXPECT_EQ(ipl_cdevsw.d_read(makedev(0, 0), &uio, 0), EIO);
	KT_EXPECT_EQ(uio.uio_resid, (int)sizeof(buf));
	uio.uio_rw = UIO_WRITE;
	KT_EXPECT_EQ(ipl_cdevsw.d_write(makedev(0, 0), &uio, 0), ENODEV);
}

namespace {

// The protocols of a list's rules in order.
int
protos(const frentry *f, uint8_t *out, int max)
{
	int n = 0;
	for (; f != nullptr && n < max; f = f->fe_next)
		out[n++] = fe_ipf(f)->fri_ip.ps_proto;
	return n;
}

}  // namespace

// Rules go in by their collection number: an add after the last of its
// number, an insert before the rule its position names within its number;
// a zeroed rule answers its counters and starts again; a deleted group
// head takes its group's rules with it.
KTEST(ipf_ctl, insert_positions_zeroed_counters_and_a_deleted_group_head)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	frentry *rec = (frentry *)ukva(UBUF + 0x200);
	auto add = [&](u_long cmd, int proto, uint32_t collect, uint64_t pos) {
		fr_objhdr oh = rule_obj(FRF_IN | FRF_PASS, proto);
		rec->fe_collect = collect;
		rec->fe_hits = pos;
		return fr_ipf_ioctl(&oh, cmd, FWRITE, 0, nullptr);
	};
	KT_ASSERT_EQ(add(IPFIOC_ADDACT, 1, 0, 0), 0);
	KT_ASSERT_EQ(add(IPFIOC_ADDACT, 6, 5, 0), 0);
	KT_ASSERT_EQ(add(IPFIOC_ADDACT, 17, 0, 0), 0);
	KT_ASSERT_EQ(add(IPFIOC_ADDACT, 47, 5, 0), 0);
	uint8_t p[8];
	const uint8_t added[] = {1, 17, 6, 47};
	KT_ASSERT_EQ(protos(ipfilter[0][fr_active], p, 8), 4);
	KT_EXPECT_EQ(memcmp(p, added, 4), 0);
	const struct {
		int proto;
		uint32_t collect;
		uint64_t pos;
		uint8_t after[8];
	} ins[] = {
		// Position 1 of number 0: after the first rule of 0.
		{50, 0, 1, {1, 50, 17, 6, 47}},
		// Position 0 of number 5: the first of 5.
		{51, 5, 0, {1, 50, 17, 51, 6, 47}},
		// Past the rules of its number: the last of that number.
		{58, 0, 9, {1, 50, 17, 58, 51, 6, 47}},
	};
	int count = 4;
	for (const auto &c : ins) {
		KT_ASSERT_EQ(add(IPFIOC_INSACT, c.proto, c.collect, c.pos), 0);
		count++;
		KT_ASSERT_EQ(protos(ipfilter[0][fr_active], p, 8), count);
		KT_EXPECT_EQ(memcmp(p, c.after, (size_t)count), 0);
	}
	KT_EXPECT_EQ(add(IPFIOC_ADDACT, 50, 0, 0), EEXIST);
	// Zeroing a rule: its counters come back in the record, then are 0.
	frentry *f = ipfilter[0][fr_active]->fe_next;
	KT_ASSERT(fe_ipf(f)->fri_ip.ps_proto == 50);
	f->fe_hits = 7;
	f->fe_bytes = 700;
	fr_objhdr oh = rule_obj(FRF_IN | FRF_PASS, 50);
	KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ZERORULE, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(rec->fe_hits, 7u);
	KT_EXPECT_EQ(rec->fe_bytes, 700u);
	KT_EXPECT_EQ(f->fe_hits, 0u);
	KT_EXPECT_EQ(f->fe_bytes, 0u);
	oh = rule_obj(FRF_IN | FRF_PASS, 99);
	KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ZERORULE, FWRITE, 0, nullptr), ESRCH);
	KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_DELACT, FWRITE, 0, nullptr), ESRCH);
	int32_t n = (int32_t)(FRF_IN | FRF_OUT);
	KT_ASSERT_EQ(fr_ipf_ioctl(&n, IPFIOC_FLUSH4, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(n, 7);

	// A group head and two rules in its group, then the head deleted:
	// every rule it made goes back.
	const struct ktest_mem_out before = ktest_mem_out();
	oh = rule_obj(FRF_IN | FRF_PASS, IPPROTO_ICMP);
	strlcpy(rec->fe_grhead, "gh", sizeof(rec->fe_grhead));
	KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	oh = rule_obj(FRF_IN | FRF_BLOCK, IPPROTO_UDP, "gh");
	KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	oh = rule_obj(FRF_IN | FRF_BLOCK, IPPROTO_TCP, "gh");
	KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	frgroup *g = fr_findgroup("gh", IPL_LOGIPF, fr_active, nullptr);
	KT_ASSERT(g != nullptr);
	KT_EXPECT_EQ(protos(g->fg_start, p, 8), 2);
	oh = rule_obj(FRF_IN | FRF_PASS, IPPROTO_ICMP);
	strlcpy(rec->fe_grhead, "gh", sizeof(rec->fe_grhead));
	KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_DELACT, FWRITE, 0, nullptr), 0);
	KT_EXPECT(fr_findgroup("gh", IPL_LOGIPF, fr_active, nullptr) == nullptr);
	KT_EXPECT(ipfilter[0][fr_active] == nullptr);
	KT_EXPECT_MEM_OUT(before);
	n = (int32_t)(FRF_IN | FRF_OUT);
	KT_ASSERT_EQ(fr_ipf_ioctl(&n, IPFIOC_FLUSH4, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(n, 0);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// A hash table whose record or bucket array cannot be had is not made and
// is counted; one too large is refused before either is asked for; an
// entry that cannot be had leaves the table as it was.
KTEST(ipf_htable, tables_and_entries_without_memory_or_past_their_size)
{
	(void)boot();
	ip_lookup_init();
	// The most buckets a table takes.
	constexpr uint32_t MAXSIZE = 1u << 20;
	const struct ktest_mem_out before = ktest_mem_out();
	const uint32_t nomem = ipht_nomem[0], tables = ipf_nhtables[0];
	const struct {
		u_int nth;
		uint32_t size;
		int error;
	} cases[] = {{1, 8, ENOMEM}, {2, 8, ENOMEM}, {1, MAXSIZE + 1, EINVAL},
	    {1, 0, EINVAL}};
	for (const auto &c : cases) {
		lookup_op op = lop(0, "mem");
		iphtable_req r = hreq(0, c.size, HTABLE_LOOKUP);
		ktest_allocfail_nth(c.nth);
		KT_EXPECT_EQ(fr_newhtable(&op, &r), c.error);
		KT_EXPECT_EQ(ktest_allocfail_off(), c.error == ENOMEM ? 1u : 0u);
		KT_EXPECT(fr_existshtable(0, "mem") == nullptr);
		KT_EXPECT_EQ(ipf_nhtables[0], tables);
		KT_EXPECT_MEM_OUT(before);
	}
	KT_EXPECT_EQ(ipht_nomem[0], nomem + 2);
	// The largest size is taken.
	lookup_op op = lop(0, "mem");
	iphtable_req r = hreq(0, MAXSIZE, HTABLE_LOOKUP);
	KT_ASSERT_EQ(fr_newhtable(&op, &r), 0);
	iphtable *t = fr_findhtable(0, "mem");
	KT_ASSERT(t != nullptr);
	KT_EXPECT_EQ(t->iph_size, (uint32_t)MAXSIZE);
	KT_EXPECT_EQ(ipf_nhtables[0], tables + 1);
	iphtent_req e = ent(0x0a000000, 0xff000000);
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(fr_addhtent(t, &e), ENOMEM);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(t->iph_list == nullptr);
	KT_EXPECT_EQ(t->iph_masks, 0u);
	KT_EXPECT_EQ(fr_addhtent(t, &e), 0);
	KT_EXPECT_EQ(t->iph_masks, 1u << 8);
	KT_EXPECT_EQ(fr_removehtable(0, "mem"), 0);
	(void)fr_flushhtable(0);
	KT_EXPECT(fr_existshtable(0, "mem") == nullptr);
}

namespace {

// One step of a rule iteration over list `which` of the active set: its
// error; the records it wrote land at UBUF + 0x1000.
int
rule_step(int which, int count, const char *group = "", int version = 4)
{
	fr_ruleiter *it = (fr_ruleiter *)ukva(UBUF);
	memset(it, 0, sizeof(*it));
	it->ri_which = which;
	it->ri_set = fr_active;
	it->ri_count = count;
	it->ri_version = version;
	strlcpy(it->ri_group, group, sizeof(it->ri_group));
	it->ri_buf = (uint32_t)UBUF + 0x1000;
	memset(ukva(UBUF + 0x1000), 0xa5, 4 * (FR_RECSIZE + sizeof(fripf)));
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = IPFILTER_VERSION;
	oh.oh_size = sizeof(fr_ruleiter);
	oh.oh_ptr = (uint32_t)UBUF;
	oh.oh_type = OT_RULEITER;
	return fr_ipf_ioctl(&oh, IPFIOC_RULEITER, FREAD, 0, curlwp);
}

// The protocol of the ith record written (each a record and its data).
int
step_proto(int i)
{
	const uint8_t *p = (const uint8_t *)ukva(UBUF + 0x1000) + i * (FR_RECSIZE + sizeof(fripf));
	const frentry *rec = (const frentry *)p;
	if (rec->fe_dsize == 0)
		return -1;
	if (rec->fe_dsize != (int)sizeof(fripf) || rec->fe_next_slot != 0 ||
	    rec->fe_data_slot != 0)
		return -2;
	return ((const fripf *)(p + FR_RECSIZE))->fri_ip.ps_proto;
}

}  // namespace

// A rule iteration gives as many rules as asked, each a record without
// kernel addresses and then its data; the next call goes on where it
// stopped, holding the rule it stopped at; the list's end is the last
// rule, or a zero record for an empty list.
KTEST(ipf_ctl, rule_iteration_walks_a_list_in_steps_and_lets_each_rule_go)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	const int protos[] = {1, 17, 6, 47};
	for (int p : protos) {
		fr_objhdr oh = rule_obj(FRF_IN | FRF_PASS, p);
		KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	}
	frentry *rules[4];
	frentry *f = ipfilter[0][fr_active];
	for (int i = 0; i < 4; i++, f = f->fe_next) {
		KT_ASSERT(f != nullptr);
		rules[i] = f;
	}
	const struct {
		int count;
		int got[3];	// protocols written, -1 a zero record, 0 none
		int held;	// the rule held after the step, -1 none
	} steps[] = {
		{2, {1, 17, 0}, 1}, {1, {6, 0, 0}, 2}, {3, {47, 0, 0}, -1}, {1, {1, 0, 0}, 0},
		{9, {17, 6, 47}, -1},
	};
	for (const auto &s : steps) {
		KT_EXPECT_EQ(rule_step(0, s.count), 0);
		for (int i = 0; i < 3; i++)
			if (s.got[i] != 0)
				KT_EXPECT_EQ(step_proto(i), s.got[i]);
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(rules[i]->fe_refcnt, i == s.held ? 2 : 1);
	}
	// An empty list: one zero record.
	KT_EXPECT_EQ(rule_step(1, 2), 0);
	KT_EXPECT_EQ(step_proto(0), -1);
	KT_EXPECT_EQ(*((const uint8_t *)ukva(UBUF + 0x1000) + FR_RECSIZE), 0xa5);
	KT_EXPECT_EQ(rule_step(0, 2, "", 6), 0);
	KT_EXPECT_EQ(step_proto(0), -1);
	int32_t kind = 0;
	(void)fr_ipf_ioctl(&kind, IPFIOC_DELTOKEN, FREAD, 0, curlwp);
	int32_t n = (int32_t)(FRF_IN | FRF_OUT);
	KT_ASSERT_EQ(fr_ipf_ioctl(&n, IPFIOC_FLUSH4, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// An ICMPv6 error: types 1 to 4; from 88 bytes the quoted header is there
// whole and its source must be this packet's destination; an error needs
// 48 bytes of payload, any other message 8.
KTEST(ipf_decode, icmpv6_errors_by_type_length_and_quoted_source)
{
	(void)boot();
	const struct {
		uint8_t type;
		int len;
		bool match;
		bool err, bad, shrt;
	} cases[] = {
		{1, 88, true, true, false, false}, {1, 88, false, true, true, false},
		{1, 87, false, true, false, true}, {1, 89, false, true, true, false},
		{4, 88, false, true, true, false}, {2, 88, true, true, false, false},
		{5, 88, false, false, false, false}, {0, 88, false, false, false, false},
		{128, 48, false, false, false, false}, {128, 47, false, false, false, true},
		{1, 48, false, true, false, true}, {3, 47, false, true, false, true},
	};
	for (const auto &c : cases) {
		uint8_t b[96];
		memset(b, 0, sizeof(b));
		b[0] = 0x60;
		b[4] = 0;
		b[5] = (uint8_t)(c.len - 40);
		b[6] = IPPROTO_ICMPV6;
		b[7] = 64;
		b[8] = b[24] = 0xfd;
		b[23] = 2;	// from fd00::2
		b[39] = 1;	// to fd00::1
		b[40] = c.type;
		b[41] = 3;
		// The quoted header: from fd00::1 (a match) or fd00::9.
		b[48] = 0x60;
		b[56] = 0xfd;
		b[71] = c.match ? 1 : 9;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		memcpy(mtod(m, uint8_t *), b, (size_t)c.len);
		m->m_len = m->m_pkthdr.len = c.len;
		fr_info fin;
		KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
		KT_ASSERT(m != nullptr);
		const uint32_t f = fin.fin_sum.ps_flags;
		const bool ok = ((f & FIF_ICMPERR) != 0) == c.err && ((f & FIF_BAD) != 0) == c.bad &&
		    ((f & FIF_SHORT) != 0) == c.shrt && fin.fin_data[0] == (uint32_t)(c.type | 3 << 8);
		if (!ok)
			ktest_fail_values(__FILE__, __LINE__, "icmpv6 case", c.type * 1000 + c.len, f);
		m_freem(m);
	}
}

// A later fragment is bad when it would end past the largest packet, is
// empty, or is not the last and leaves a piece that is not a whole number
// of eight bytes.
KTEST(ipf_decode, later_fragments_by_their_length_and_offset_at_each_bound)
{
	(void)boot();
	const struct {
		int off8;	// offset in units of eight bytes
		bool more;
		int paylen;
		bool body, bad;
	} cases[] = {
		{1, true, 8, true, false},
		{1, true, 16, true, false},
		{1, true, 4, true, true},
		{1, true, 12, true, true},
		{1, true, 15, true, true},
		{1, false, 5, true, false},
		{1, true, 0, true, true},
		{1, false, 0, true, true},
		{8191, false, 7, true, false},
		{8191, false, 8, true, true},
		{8190, true, 8, true, false},
		{8190, true, 16, true, true},
		{0, true, 8, false, false},
	};
	for (const auto &c : cases) {
		uint8_t b[64];
		memset(b, 0, sizeof(b));
		const int len = 20 + c.paylen;
		b[0] = 0x45;
		be16enc(b + 2, (uint16_t)len);
		be16enc(b + 4, 0x4321);
		be16enc(b + 6, (uint16_t)((c.more ? IP_MF : 0) | c.off8));
		b[8] = 64;
		b[9] = IPPROTO_UDP;
		be32enc(b + 12, 0x0a010002);
		be32enc(b + 16, 0x0a020002);
		for (int i = 20; i < len; i++)
			b[i] = (uint8_t)(0x30 + i);
		struct mbuf *m = chain(b, len, 0);
		fr_info fin;
		KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
		const uint32_t fl = fin.fin_sum.ps_flags;
		char note[64];
		snprintf(note, sizeof(note), "off %d more %d len %d", c.off8, c.more, c.paylen);
		if (((fl & FIF_BAD) != 0) != c.bad || ((fl & FIF_FRAGBODY) != 0) != c.body)
			hw_test_note(note);
		KT_EXPECT_EQ((fl & FIF_BAD) != 0, c.bad);
		KT_EXPECT_EQ((fl & FIF_FRAGBODY) != 0, c.body);
		KT_EXPECT_EQ((fl & FIF_FRAG) != 0, true);
		KT_EXPECT_EQ((fl & FIF_MOREFRAG) != 0, c.more);
		KT_EXPECT_EQ((int)fin.fin_fragoff, c.off8 * 8);
		m_freem(m);
	}
}

// Headers cut short: flagged short below their least size, their ports or
// ICMP words read only when the packet holds them (the byte after the
// packet is not zero, so a read past its end shows).
KTEST(ipf_decode, short_headers_give_only_the_words_they_hold)
{
	(void)boot();
	const struct {
		int proto, minlen;
		int d0_from, d1_from;	// least length giving each word
		uint32_t d0, d1;
	} protos[] = {
		{IPPROTO_UDP, 8, 4, 4, 0x1234, 0x5678},
		{IPPROTO_TCP, 20, 4, 4, 0x1234, 0x5678},
		// ICMP words as they lie in the packet: type and code, then the
		// identifier of an echo.
		{IPPROTO_ICMP, 8, 2, 6, ICMP_D0_ECHO, (uint32_t)(0xab | 0xcd << 8)},
	};
	for (const auto &p : protos) {
		for (int paylen = 0; paylen <= p.minlen + 1; paylen++) {
			uint8_t b[64];
			memset(b, 0, sizeof(b));
			const int len = 20 + paylen;
			b[0] = 0x45;
			be16enc(b + 2, (uint16_t)len);
			b[8] = 64;
			b[9] = (uint8_t)p.proto;
			be32enc(b + 12, 0x0a010002);
			be32enc(b + 16, 0x0a020002);
			uint8_t *l4 = b + 20;
			if (p.proto == IPPROTO_ICMP) {
				const uint8_t echo[8] = {8, 0, 0x12, 0x34, 0xab, 0xcd, 0, 1};
				memcpy(l4, echo, sizeof(echo));
			} else {
				const uint8_t ports[4] = {0x12, 0x34, 0x56, 0x78};
				memcpy(l4, ports, sizeof(ports));
				if (p.proto == IPPROTO_TCP) {
					l4[12] = 5 << 4;
					l4[13] = 0x10;
				}
			}
			l4[paylen] = 0xee;
			struct mbuf *m = chain(b, len + 1, 0);
			m->m_pkthdr.len = len;
			mtod(m, struct ip *)->ip_len = (uint16_t)len;
			fr_info fin;
			KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
			const uint32_t fl = fin.fin_sum.ps_flags;
			const bool short_ = paylen < p.minlen;
			const uint32_t d0 = paylen >= p.d0_from ? p.d0 : 0;
			const uint32_t d1 = paylen >= p.d1_from ? p.d1 : 0;
			if (((fl & FIF_SHORT) != 0) != short_ || fin.fin_data[0] != d0 ||
			    fin.fin_data[1] != d1) {
				char note[48];
				snprintf(note, sizeof(note), "protocol %d payload %d", p.proto, paylen);
				hw_test_note(note);
			}
			KT_EXPECT_EQ((fl & FIF_SHORT) != 0, short_);
			KT_EXPECT_EQ(fin.fin_data[0], d0);
			KT_EXPECT_EQ(fin.fin_data[1], d1);
			m_freem(m);
		}
	}
	// ESP, GRE and an authentication header of 12 bytes by its length
	// field: short below 8, 8 and 12; the enhanced GRE's call from its
	// eighth byte on, in a first fragment only.
	const struct {
		int proto, minlen;
		uint8_t head[12];
		uint32_t d0;
	} others[] = {
		{IPPROTO_ESP, 8, {0, 0, 1, 0, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44}, 0},
		{IPF_PROTO_GRE, 8, {0x20, 0x01, 0x88, 0x0b, 0, 0, 0x12, 0x34, 0x11, 0x22, 0x33, 0x44},
		    0x3412},
		{IPPROTO_AH, 12, {59, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0},
	};
	for (const auto &p : others)
		for (int later = 0; later < 2; later++)
			for (int paylen = 0; paylen <= p.minlen + 1; paylen++) {
				uint8_t b[64];
				memset(b, 0, sizeof(b));
				const int len = 20 + paylen;
				b[0] = 0x45;
				be16enc(b + 2, (uint16_t)len);
				be16enc(b + 6, (uint16_t)(later ? 1 : 0));
				b[8] = 64;
				b[9] = (uint8_t)p.proto;
				be32enc(b + 12, 0x0a010002);
				be32enc(b + 16, 0x0a020002);
				memcpy(b + 20, p.head, sizeof(p.head));
				b[20 + paylen] = 0xee;
				struct mbuf *m = chain(b, len + 1, 0);
				m->m_pkthdr.len = len;
				mtod(m, struct ip *)->ip_len = (uint16_t)len;
				fr_info fin;
				KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
				// A later piece at offset 8 is short when it would overlap
				// the header's least size.
				const bool short_ = later ? 8 < p.minlen : paylen < p.minlen;
				const uint32_t d0 = !later && paylen >= 8 ? p.d0 : 0;
				const bool is_short = (fin.fin_sum.ps_flags & FIF_SHORT) != 0;
				if (is_short != short_ || fin.fin_data[0] != d0) {
					char note[48];
					snprintf(note, sizeof(note), "protocol %d later %d payload %d", p.proto,
					    later, paylen);
					hw_test_note(note);
				}
				KT_EXPECT_EQ(is_short, short_);
				KT_EXPECT_EQ(fin.fin_data[0], d0);
				if (m != nullptr)
					m_freem(m);
			}
	// One byte of an ICMP message is enough to know it for an error.
	uint8_t b[24] = {0x45, 0, 0, 21, 0, 0, 0, 0, 64, IPPROTO_ICMP};
	b[20] = 3;
	struct mbuf *m = chain(b, 21, 0);
	fr_info fin;
	KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
	KT_EXPECT_EQ(fin.fin_sum.ps_flags & (FIF_SHORT | FIF_ICMPERR), FIF_SHORT | FIF_ICMPERR);
	m_freem(m);
}

// A rule limited to so many packets a second takes that many and blocks
// the rest of the second; a new second starts the count again.
KTEST(ipf_check, a_rate_limited_rule_blocks_past_its_packets_a_second)
{
	(void)boot();
	reset_filter();
	frentry *r = mkrule({FRF_PASS, -1, 0, 0, 0, 0});
	r->fe_pps = 2;
	ipfilter[0][0] = r;
	const bool passes[] = {true, true, false, false};
	for (int round = 0; round < 2; round++) {
		for (size_t i = 0; i < sizeof(passes) / sizeof(passes[0]); i++) {
			fr_cacheclear();
			struct mbuf *m;
			const int error = check("udp_ok", 0, &m);
			KT_EXPECT_EQ(error == 0, passes[i]);
			KT_EXPECT_EQ(m != nullptr, passes[i]);
			if (m != nullptr)
				m_freem(m);
		}
		KT_EXPECT_EQ(r->fe_curpps, 4);
		memset(&r->fe_lastpkt, 0, sizeof(r->fe_lastpkt));
	}
	ipfilter[0][0] = nullptr;
	KT_EXPECT_EQ(fr_derefrule(&r), 0);
	reset_filter();
}

// A log-only rule whose record does not fit counts a failed log, and with
// or-block blocks the packet, whose block record fails in its turn; one
// that fits passes it as before.
KTEST(ipf_log, a_full_log_counts_its_failures_and_or_block_blocks)
{
	(void)boot();
	constexpr int REC = 28 + 76 + 28;	// header, description, IP and UDP headers
	const struct {
		uint32_t flags;
		int room;	// the log's size, 0 as it is
		bool passes;
		uint32_t failures, blocklogs;
	} cases[] = {
		{FRF_LOG | FRF_LOGORBLOCK, 0, true, 0, 0},
		{FRF_LOG, 100, true, 1, 0},
		{FRF_LOG | FRF_LOGORBLOCK, 100, false, 2, 1},
		// Room for the record exactly, and a byte less.
		{FRF_LOG | FRF_LOGORBLOCK, REC, true, 0, 0},
		{FRF_LOG | FRF_LOGORBLOCK, REC - 1, false, 2, 1},
	};
	const int logsize = ipl_logsize;
	// Each direction counts in its own statistics.
	for (int out = 0; out < 2; out++)
		for (const auto &c : cases) {
			KT_ASSERT_EQ(ipf_enable(1), 0);
			add_rule(out, mkrule({c.flags, IPPROTO_UDP, 0, 0, 0, 0}));
			if (c.room != 0)
				ipl_logsize = c.room;
			const uint32_t failed = frstats[out].fs_logfail,
			    blocklog = frstats[out].fs_blocklog;
			const uint32_t other = frstats[1 - out].fs_logfail,
			    otherblock = frstats[1 - out].fs_blocklog;
			struct mbuf *m;
			const int error = check("udp_ok", out, &m);
			KT_EXPECT_EQ(error == 0, c.passes);
			KT_EXPECT_EQ(m != nullptr, c.passes);
			if (m != nullptr)
				m_freem(m);
			KT_EXPECT_EQ(frstats[out].fs_logfail - failed, c.failures);
			KT_EXPECT_EQ(frstats[out].fs_blocklog - blocklog, c.blocklogs);
			KT_EXPECT_EQ(frstats[1 - out].fs_logfail, other);
			KT_EXPECT_EQ(frstats[1 - out].fs_blocklog, otherblock);
			KT_EXPECT_EQ(ipflog_used(IPL_LOGIPF), c.failures != 0 ? 0 : REC);
			ipl_logsize = logsize;
			KT_EXPECT_EQ(ipflog_clear(IPL_LOGIPF) >= 0, true);
			KT_EXPECT_EQ(ipf_enable(0), 0);
		}
}

// A keep-state rule whose entry cannot be made blocks what it would pass
// and counts the failure; a blocking one stays blocking, and with room the
// entry is made and counted.
KTEST(ipf_check, a_keep_state_rule_without_its_entry_blocks)
{
	(void)boot();
	const struct {
		uint32_t flags;
		int locked;
		bool passes;
		uint32_t added, failed;
		uint32_t next;	// a rule after it, 0 none
	} cases[] = {
		{FRF_PASS | FRF_KEEPSTATE, 0, true, 1, 0, 0},
		{FRF_PASS | FRF_KEEPSTATE, 1, false, 0, 1, 0},
		{FRF_BLOCK | FRF_KEEPSTATE, 1, false, 0, 1, 0},
		// A quick rule makes its entry at once and ends the scan; without
		// it the scan goes on to the next rule.
		{FRF_PASS | FRF_KEEPSTATE | FRF_QUICK, 0, true, 1, 0, FRF_BLOCK},
		{FRF_PASS | FRF_KEEPSTATE | FRF_QUICK, 1, false, 0, 1, FRF_BLOCK},
		{FRF_PASS | FRF_KEEPSTATE | FRF_QUICK, 1, true, 0, 1, FRF_PASS},
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(ipf_enable(1), 0);
		if (c.next != 0)
			add_rule(0, mkrule({c.next, IPPROTO_UDP, 0, 0, 0, 0}));
		add_rule(0, mkrule({c.flags, IPPROTO_UDP, 0, 0, 0, 0}));
		fr_state_lock = c.locked;
		const uint32_t added = frstats[0].fs_stateadd, failed = frstats[0].fs_statefail;
		struct mbuf *m;
		const int error = check("udp_ok", 0, &m);
		fr_state_lock = 0;
		KT_EXPECT_EQ(error == 0, c.passes);
		KT_EXPECT_EQ(m != nullptr, c.passes);
		if (m != nullptr)
			m_freem(m);
		KT_EXPECT_EQ(frstats[0].fs_stateadd - added, c.added);
		KT_EXPECT_EQ(frstats[0].fs_statefail - failed, c.failed);
		KT_EXPECT_EQ(ipf_enable(0), 0);
	}
}

// The identification cache: a series' first fragment leaves the number it
// was given for its later pieces; another series or a locked cache has
// none.
KTEST(ipf_frag, the_identification_cache_hands_a_series_number_to_its_later_pieces)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	const struct {
		int piece;
		uint16_t id;
		int locked;
		bool add;
		uint32_t want;	// what a lookup gives, or what an add returns
	} steps[] = {
		{1, 7, 0, false, 0xffffffffu},
		{0, 7, 1, true, (uint32_t)-1},
		{1, 7, 0, false, 0xffffffffu},
		{0, 7, 0, true, 0},
		{1, 7, 0, false, 0x4242},
		{2, 7, 0, false, 0x4242},
		{1, 8, 0, false, 0xffffffffu},
		{2, 7, 1, false, 0xffffffffu},
	};
	static const char *const names[3] = {"series0", "series1", "series2"};
	for (const auto &s : steps) {
		const ipf_packet *p = packet(names[s.piece]);
		uint8_t b[64];
		memcpy(b, p->bytes, (size_t)p->len);
		be16enc(b + 4, s.id);
		struct mbuf *m = chain(b, p->len, 0);
		fr_info fin;
		KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
		fin.fin_iface = &tec.ec_if;
		fr_frag_lock = s.locked;
		if (s.add)
			KT_EXPECT_EQ((uint32_t)fr_ipid_newfrag(&fin, 0x4242), s.want);
		else
			KT_EXPECT_EQ(fr_ipid_knownfrag(&fin), s.want);
		fr_frag_lock = 0;
		m_freem(m);
	}
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// An IPv6 series is known by its traffic class and flow label as well as
// its addresses, identification and protocol.
KTEST(ipf_frag, ipv6_pieces_meet_their_series_by_class_and_flow_label)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	frentry *r = mkrule({FRF_PASS | FRF_KEEPFRAG, -1, 0, 0, 0, 0});
	const struct {
		uint8_t tclass;
		uint32_t flow, id;
		int off8;
		bool more, first, known;
	} steps[] = {
		{0x5a, 0x12345, 77, 0, true, true, true},
		{0x5a, 0x12345, 77, 2, true, false, true},
		{0x4a, 0x12345, 77, 2, true, false, false},
		{0x5b, 0x12345, 77, 2, true, false, false},
		{0x5a, 0x12344, 77, 2, true, false, false},
		{0x5a, 0x02345, 77, 2, true, false, false},
		{0x5a, 0x12345, 78, 2, true, false, false},
		{0x5a, 0x12345, 77, 4, false, false, true},
	};
	for (const auto &s : steps) {
		uint8_t b[80];
		memset(b, 0, sizeof(b));
		const int len = 40 + 8 + 16;
		b[0] = (uint8_t)(0x60 | s.tclass >> 4);
		b[1] = (uint8_t)(s.tclass << 4 | s.flow >> 16);
		be16enc(b + 2, (uint16_t)s.flow);
		be16enc(b + 4, 8 + 16);
		b[6] = 44;
		b[7] = 64;
		b[8] = 0x20;
		b[23] = 1;
		b[24] = 0x20;
		b[39] = 2;
		b[40] = IPPROTO_UDP;
		be16enc(b + 42, (uint16_t)(s.off8 << 3 | (s.more ? 1 : 0)));
		be32enc(b + 44, s.id);
		for (int i = 48; i < len; i++)
			b[i] = (uint8_t)i;
		struct mbuf *m = chain(b, len, 0);
		fr_info fin;
		KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
		fin.fin_iface = &tec.ec_if;
		fin.fin_rule = r;
		if (s.first)
			KT_EXPECT_EQ(fr_newfrag(&fin, FRF_PASS), 0);
		else {
			uint32_t pass = 0;
			const bool known = fr_knownfrag(&fin, &pass) == r;
			if (known != s.known) {
				char note[64];
				snprintf(note, sizeof(note), "class %#x flow %#x id %u ipid %u", s.tclass, s.flow,
				    s.id, fin.fin_ipid);
				hw_test_note(note);
			}
			KT_EXPECT_EQ(known, s.known);
		}
		m_freem(m);
	}
	KT_EXPECT_EQ(ipf_enable(0), 0);
	KT_EXPECT_EQ(fr_derefrule(&r), 0);
}

// The shortest masks: a /1 takes its half of the space, a /0 every
// address; an ordinary table keeps no group name its entries were given.
KTEST(ipf_htable, the_shortest_masks_and_no_group_names_outside_a_group_map)
{
	(void)boot();
	ip_lookup_init();
	lookup_op op = lop(0, "short");
	iphtable_req r = hreq(0, 5, HTABLE_LOOKUP);
	KT_ASSERT_EQ(fr_newhtable(&op, &r), 0);
	iphtable *t = fr_findhtable(0, "short");
	KT_ASSERT(t != nullptr);
	iphtent_req host = ent(0x0a010203, 0xffffffff, "g1"), half = ent(0x80000000, 0x80000000);
	KT_EXPECT_EQ(fr_addhtent(t, &host), 0);
	KT_EXPECT_EQ(fr_addhtent(t, &half), 0);
	const struct {
		uint32_t a;
		int found;
	} before[] = {{0x0a010203, 0}, {0xc8000001, 0}, {0x80000000, 0}, {0x0a010204, 1}, {0x7fffffff, 1}};
	for (const auto &c : before)
		KT_EXPECT_EQ(find(t, c.a), c.found);
	iphtent_req all = ent(0, 0);
	KT_EXPECT_EQ(fr_addhtent(t, &all), 0);
	for (const auto &c : before)
		KT_EXPECT_EQ(find(t, c.a), 0);
	for (iphtent *e = t->iph_list; e != nullptr; e = e->ipe_next) {
		KT_EXPECT(e->ipe_ptr == nullptr);
		KT_EXPECT(zeros((const uint8_t *)e->ipe_group, 4));
	}
	KT_EXPECT_EQ(fr_removehtable(0, "short"), 0);
}

// Reads of the log at their bounds: units outside the table, a buffer
// smaller than a record's header or larger than the log, records taken
// whole while they fit exactly, the read's offset from 0; and an IPv4
// header's length and fragment words logged as on the wire.
KTEST(ipf_log, reads_take_whole_records_up_to_the_buffers_exact_size)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	add_rule(0, mkrule({FRF_LOG | FRF_PASS, IPPROTO_UDP, 0, 0, 0, 0}));
	struct iovec iov = {logbuf, 0};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	uio.uio_resid = 0;
	KT_EXPECT_EQ(ipflog_read(-1, &uio), ENXIO);
	KT_EXPECT_EQ(ipflog_read(IPL_LOGSIZE, &uio), ENXIO);
	KT_EXPECT_EQ(ipflog_read(IPL_LOGSIZE - 1, &uio), 0);

	// The same datagram with don't-fragment set, its header sum mended.
	const ipf_packet *p = packet("udp_ok");
	uint8_t b[64];
	KT_ASSERT(p->len <= (int)sizeof(b));
	memcpy(b, p->bytes, (size_t)p->len);
	auto mend = [&b]() {
		b[10] = b[11] = 0;
		uint32_t s = 0;
		for (int i = 0; i < 20; i += 2)
			s += (uint32_t)(b[i] << 8 | b[i + 1]);
		while (s >> 16)
			s = (s & 0xffff) + (s >> 16);
		b[10] = (uint8_t)(~s >> 8);
		b[11] = (uint8_t)~s;
	};
	b[6] = 0x40;
	mend();
	const int rec = 28 + 76 + 28;
	struct mbuf *m;
	for (int i = 0; i < 2; i++) {
		m = chain(b, p->len, 0);
		KT_EXPECT_EQ(fr_check(mtod(m, void *), 20, &tec.ec_if, 0, &m), 0);
		m_freem(m);
		// The second a packet of its own, not folded into the first.
		b[8]--;
		mend();
	}
	KT_EXPECT_EQ(ipflog_used(IPL_LOGIPF), 2 * rec);
	int got;
	KT_EXPECT_EQ(log_read(ipl_logsize + 1, &got), EINVAL);
	KT_EXPECT_EQ(log_read(27, &got), EINVAL);
	KT_EXPECT_EQ(log_read(28, &got), 0);
	KT_EXPECT_EQ(got, 0);
	// One byte short of two records: the first alone.
	iov.iov_len = (size_t)(2 * rec - 1);
	uio.uio_resid = 2 * rec - 1;
	uio.uio_offset = 999;
	KT_EXPECT_EQ(ipflog_read(IPL_LOGIPF, &uio), 0);
	KT_EXPECT_EQ(uio.uio_resid, rec - 1);
	KT_EXPECT_EQ(uio.uio_offset, (off_t)rec);
	KT_EXPECT_EQ(memcmp(logbuf + 28 + 76, b, 4), 0);
	KT_EXPECT_EQ(memcmp(logbuf + 28 + 76 + 6, b + 6, 2), 0);
	KT_EXPECT_EQ(ipflog_used(IPL_LOGIPF), rec);
	// The second exactly fills its buffer.
	KT_EXPECT_EQ(log_read(rec, &got), 0);
	KT_EXPECT_EQ(got, rec);
	KT_EXPECT_EQ(memcmp(logbuf + 28 + 76, b, 8), 0);
	KT_EXPECT_EQ(ipflog_used(IPL_LOGIPF), 0);
	KT_EXPECT(!ipflog_canread(IPL_LOGIPF));
	// Reads of the log's whole size are allowed.
	m = chain(b, p->len, 0);
	KT_EXPECT_EQ(fr_check(mtod(m, void *), 20, &tec.ec_if, 0, &m), 0);
	m_freem(m);
	static uint8_t big[65536];
	KT_ASSERT(ipl_logsize <= (int)sizeof(big));
	struct iovec biov = {big, (size_t)ipl_logsize};
	uio.uio_iov = &biov;
	uio.uio_resid = ipl_logsize;
	KT_EXPECT_EQ(ipflog_read(IPL_LOGIPF, &uio), 0);
	KT_EXPECT_EQ(uio.uio_resid, ipl_logsize - rec);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// Every prefix length alone in a table, in tables of a prime and of a
// single bucket: its first and last addresses found, the addresses just
// outside it not, its mask bit the only one; removal by an address with
// host bits set; then all lengths at once, each address finding the
// longest that holds it.
KTEST(ipf_htable, every_prefix_length_at_its_edges_longest_first)
{
	(void)boot();
	ip_lookup_init();
	const uint32_t base = 0x9c5a3c69;	// bits set on both sides of every boundary
	static const uint32_t sizes[] = {7, 1};
	for (uint32_t size : sizes) {
		for (int len = 0; len <= 32; len++) {
			lookup_op op = lop(0, "plen");
			iphtable_req r = hreq(0, size, HTABLE_LOOKUP);
			KT_ASSERT_EQ(fr_newhtable(&op, &r), 0);
			iphtable *t = fr_findhtable(0, "plen");
			KT_ASSERT(t != nullptr);
			const uint32_t m = len == 0 ? 0 : 0xffffffffu << (32 - len);
			iphtent_req e = ent(base, m);
			KT_ASSERT_EQ(fr_addhtent(t, &e), 0);
			KT_EXPECT_EQ(t->iph_masks, len < 32 ? 1u << len : 0u);
			KT_EXPECT_EQ(t->iph_list->ipe_addr[0], base & m);
			KT_EXPECT_EQ(t->iph_list->ipe_mask[0], m);
			const uint32_t first = base & m, last = first | ~m;
			KT_EXPECT_EQ(find(t, first), 0);
			KT_EXPECT_EQ(find(t, last), 0);
			KT_EXPECT_EQ(find(t, base), 0);
			if (len > 0) {
				const int below = find(t, first - 1), above = find(t, last + 1);
				if (below != 1 || above != 1)
					hw_test_note("a prefix took an address outside it");
				KT_EXPECT_EQ(below, 1);
				KT_EXPECT_EQ(above, 1);
			}
			// Removed by its address with host bits set: the entry's own.
			iphtent_req again = ent(last, m);
			KT_EXPECT_EQ(fr_delhtent_req(t, &again), 0);
			KT_EXPECT(t->iph_list == nullptr);
			KT_EXPECT_EQ(find(t, base), 1);
			KT_EXPECT_EQ(fr_removehtable(0, "plen"), 0);
			(void)fr_flushhtable(0);
		}
	}
	// All 33 lengths in one table as a group map, each naming its group by
	// its length: an address one bit off base at bit b is held by the
	// lengths up to 31 - b, the longest of them found.
	lookup_op op = lop(0, "nest");
	iphtable_req r = hreq(0, 13, HTABLE_GROUPMAP);
	KT_ASSERT_EQ(fr_newhtable(&op, &r), 0);
	iphtable *t = fr_findhtable(0, "nest");
	KT_ASSERT(t != nullptr);
	for (int len = 0; len <= 32; len++) {
		char g[16];
		snprintf(g, sizeof(g), "n%d", len);
		iphtent_req e = ent(base, len == 0 ? 0 : 0xffffffffu << (32 - len), g);
		KT_ASSERT_EQ(fr_addhtent(t, &e), 0);
	}
	KT_EXPECT_EQ(t->iph_masks, 0xffffffffu);
	for (int b = -1; b < 32; b++) {
		const uint32_t a = b < 0 ? base : base ^ (1u << b);
		const int want = b < 0 ? 32 : 31 - b;
		char g[16];
		snprintf(g, sizeof(g), "n%d", want);
		frgroup *fg = fr_findgroup(g, IPL_LOGIPF, fr_active, nullptr);
		KT_ASSERT(fg != nullptr);
		const uint32_t n = htonl(a);
		frentry **got = fr_iphmfindgroup(t, (void *)&n);
		if (got != &fg->fg_start)
			hw_test_note(g);
		KT_EXPECT(got == &fg->fg_start);
	}
	KT_EXPECT_EQ(fr_removehtable(0, "nest"), 0);
	(void)fr_flushhtable(0);
	for (int len = 0; len <= 32; len++) {
		char g[16];
		snprintf(g, sizeof(g), "n%d", len);
		KT_EXPECT(fr_findgroup(g, IPL_LOGIPF, fr_active, nullptr) == nullptr);
	}
}

// Units outside the table refused, each unit's tables its own, a request
// naming another unit refused, and the first of two tables removed
// leaving the second found.
KTEST(ipf_htable, units_by_their_bounds_and_tables_removed_from_a_units_list)
{
	(void)boot();
	ip_lookup_init();
	(void)fr_flushhtable(-1);
	const struct {
		int unit, requnit;
		int error;
	} cases[] = {
		{-1, -1, EINVAL}, {IPL_LOGSIZE, IPL_LOGSIZE, EINVAL}, {IPL_LOGSIZE - 1, IPL_LOGSIZE - 1, 0},
		{0, 1, EINVAL}, {2, 2, 0},
	};
	for (const auto &c : cases) {
		lookup_op op = lop(c.unit, "u");
		iphtable_req r = hreq(c.requnit, 3, HTABLE_LOOKUP);
		KT_EXPECT_EQ(fr_newhtable(&op, &r), c.error);
		if (c.error == 0) {
			KT_EXPECT(fr_findhtable(c.unit, "u") != nullptr);
			KT_EXPECT(fr_findhtable(0, "u") == nullptr);
		}
	}
	KT_EXPECT_EQ(fr_removehtable(-1, "u"), EINVAL);
	KT_EXPECT_EQ(fr_removehtable(IPL_LOGSIZE, "u"), EINVAL);
	KT_EXPECT_EQ(fr_removehtable(0, "u"), ESRCH);
	KT_EXPECT_EQ(fr_removehtable(IPL_LOGSIZE - 1, "u"), 0);
	KT_EXPECT_EQ(fr_removehtable(2, "u"), 0);
	KT_EXPECT_EQ(fr_flushhtable(IPL_LOGSIZE - 1), 1);
	KT_EXPECT_EQ(fr_flushhtable(2), 1);
	static const char *const names[] = {"a", "b"};
	for (const char *first : names) {
		const char *second = first[0] == 'a' ? "b" : "a";
		for (const char *n : names) {
			lookup_op op = lop(0, n);
			iphtable_req r = hreq(0, 3, HTABLE_LOOKUP);
			KT_ASSERT_EQ(fr_newhtable(&op, &r), 0);
		}
		iphtable *keep = fr_findhtable(0, second);
		KT_EXPECT_EQ(fr_removehtable(0, first), 0);
		KT_EXPECT(fr_findhtable(0, first) == nullptr);
		KT_EXPECT(fr_findhtable(0, second) == keep);
		KT_EXPECT_EQ(fr_removehtable(0, second), 0);
		KT_EXPECT_EQ(fr_flushhtable(0), 2);
		KT_EXPECT(ipf_htables[0] == nullptr);
	}
}

// An IPv6 extension header's length from its length byte (8 + 8 x n; a
// fragment header always 8): the header ending where the packet does, or
// past it by one byte, and the payload found after it.
KTEST(ipf_decode, ipv6_extension_header_lengths_at_the_packets_end)
{
	(void)boot();
	const struct {
		uint8_t nh;
		uint8_t n;	// the length byte
		int cut;	// bytes the packet lacks of the header
		bool udp;	// a datagram follows the header
		bool bad;
	} cases[] = {
		{0, 0, 0, true, false}, {0, 1, 0, true, false}, {0, 2, 0, true, false},
		{60, 1, 0, true, false}, {43, 2, 0, true, false},
		// A routing header's addresses come in pairs of units.
		{43, 1, 0, true, true}, {43, 3, 0, true, true},
		{60, 0, 0, false, false}, {60, 1, 0, false, false}, {60, 2, 0, false, false},
		{60, 1, 1, false, true}, {60, 2, 1, false, true}, {0, 1, 1, false, true},
		{43, 3, 1, false, true},
		// A fragment header's length byte is its reserved byte.
		{44, 3, 0, true, false}, {44, 0, 0, true, false},
	};
	for (const auto &c : cases) {
		const int hlen = c.nh == 44 ? 8 : 8 + 8 * c.n;
		const int plen = hlen - c.cut + (c.udp ? 8 : 0);
		uint8_t b[40 + 32 + 8] = {0x60};
		b[4] = (uint8_t)(plen >> 8);
		b[5] = (uint8_t)plen;
		b[6] = c.nh;
		b[7] = 64;
		b[8] = b[24] = 0xfd;
		b[23] = 1;
		b[39] = 2;
		b[40] = c.udp ? IPPROTO_UDP : 59;
		b[41] = c.n;
		uint8_t *u = b + 40 + hlen;
		if (c.udp) {
			u[1] = 7;
			u[3] = 9;
			u[5] = 8;
		}
		struct mbuf *m = chain(b, 40 + plen, 0);
		fr_info fin;
		(void)decode(&fin, &m, 0);
		char note[48];
		snprintf(note, sizeof(note), "header %u length byte %u cut %d", c.nh, c.n, c.cut);
		hw_test_note(note);
		KT_EXPECT((fin.fin_sum.ps_flags & FIF_V6EXTHDR) != 0);
		KT_EXPECT_EQ((fin.fin_sum.ps_flags & FIF_BAD) != 0, c.bad);
		if (!c.bad && c.udp) {
			KT_EXPECT_EQ(fin.fin_sum.ps_proto, IPPROTO_UDP);
			KT_EXPECT_EQ(fin.fin_paylen, 8);
			KT_EXPECT_EQ(fin.fin_data[0], 7);
			KT_EXPECT_EQ(fin.fin_data[1], 9);
			KT_EXPECT(fin.fin_payload == (uint8_t *)fin.fin_iphdr + 40 + hlen);
			KT_EXPECT(fin.fin_exthdr == (uint8_t *)fin.fin_iphdr + 40);
		} else if (!c.bad)
			KT_EXPECT_EQ(fin.fin_paylen, 0);
		if (m != nullptr)
			m_freem(m);
	}
}

// Every object type at its current layout: a size one short refused, its
// size copied exactly (not a byte more either way), one byte more taken
// only where the program's object may be larger; a header naming another
// type, and types outside the table, refused.
KTEST(ipf_ioctl, objects_of_every_type_at_their_exact_sizes)
{
	(void)boot();
	static constexpr struct {
		bool flex;
		uint32_t size, rev;
	} objs[OT_COUNT] = {
		{true, 400, 4013400}, {false, 444, 4013300}, {false, 156, 4013200}, {false, 48, 4010100},
		{false, 40, 4010100}, {false, 320, 4011400}, {false, 132, 4013200}, {false, 908, 4013400},
		{true, 1076, 4013400}, {false, 24, 4010100}, {true, 504, 4011600}, {false, 96, 4012100},
		{false, 180, 4013200}, {false, 104, 4010100}, {false, 344, 4012500}, {false, 36, 4011400},
		{false, 12, 4011400}, {false, 8, 4011400}, {false, 28, 4011400}, {false, 576, 0},
	};
	static uint8_t cur[1100];
	for (int t = 0; t < OT_COUNT; t++) {
		const uint32_t sz = objs[t].size;
		for (int d = -1; d <= 1; d++) {
			const uint32_t size = sz + (uint32_t)d;
			const int want = d < 0 || (d > 0 && !objs[t].flex) ? EINVAL : 0;
			char note[40];
			snprintf(note, sizeof(note), "type %d size %u", t, size);
			hw_test_note(note);
			fr_objhdr oh = old_obj(t, objs[t].rev, size);
			uint8_t *u = (uint8_t *)ukva(UBUF);
			for (uint32_t i = 0; i < sz + 1; i++)
				u[i] = (uint8_t)(i * 7 + 1);
			memset(cur, 0x5a, sizeof(cur));
			fr_objhdr got;
			memset(&got, 0, sizeof(got));
			KT_EXPECT_EQ(fr_inobj(&oh, &got, cur, t), want);
			KT_EXPECT_EQ(memcmp(&got, &oh, sizeof(oh)), 0);
			if (want == 0) {
				KT_EXPECT_EQ(cur[0], 1);
				KT_EXPECT_EQ(cur[sz - 1], (uint8_t)((sz - 1) * 7 + 1));
				KT_EXPECT_EQ(cur[sz], 0x5a);
			} else
				KT_EXPECT_EQ(cur[0], 0x5a);
			for (uint32_t i = 0; i < sz; i++)
				cur[i] = (uint8_t)(i * 3 + 2);
			memset(u, 0xa5, sz + 2);
			KT_EXPECT_EQ(fr_outobj(&oh, cur, t), want);
			if (want == 0) {
				KT_EXPECT_EQ(u[0], 2);
				KT_EXPECT_EQ(u[sz - 1], (uint8_t)((sz - 1) * 3 + 2));
				KT_EXPECT_EQ(u[sz], 0xa5);
			} else
				KT_EXPECT_EQ(u[0], 0xa5);
		}
		// The header's type must be the command's.
		fr_objhdr oh = old_obj((t + 1) % OT_COUNT, objs[t].rev, sz);
		KT_EXPECT_EQ(fr_inobj(&oh, nullptr, cur, t), EINVAL);
		KT_EXPECT_EQ(fr_outobj(&oh, cur, t), EINVAL);
	}
	static const int outside[] = {-1, OT_COUNT};
	for (int t : outside) {
		fr_objhdr oh = old_obj(t, 4013400, 400);
		KT_EXPECT_EQ(fr_inobj(&oh, nullptr, cur, t), EINVAL);
		KT_EXPECT_EQ(fr_outobj(&oh, cur, t), EINVAL);
	}
}

// Each iteration record byte by byte against its layout, on unit 3 with
// every field distinct: a pool, a pool entry, a hash table, a hash entry.
KTEST(ipf_lookup, iteration_records_byte_by_byte)
{
	(void)boot();
	ip_lookup_init();
	auto w32 = [](uint8_t *p, uint32_t v) { memcpy(p, &v, 4); };
	auto same = [](const uint8_t *want, size_t n) {
		for (size_t i = 0; i < n; i++)
			if (lk_rec()[i] != want[i]) {
				KT_EXPECT_EQ((int)i, -1);
				KT_EXPECT_EQ(lk_rec()[i], want[i]);
				return;
			}
	};
	lookup_op op = lop(3, "pool-fifteen-ch");
	op.lo_type = LOOKUP_POOL;
	KT_ASSERT_EQ(ip_pool_create(&op), 0);
	ip_pool *p = ip_pool_find(3, "pool-fifteen-ch");
	KT_ASSERT(p != nullptr);
	KT_ASSERT_EQ(pool_add(p, 0x0a010000, 0xffff0000, 9), 0);
	p->ipo_hits = 0x11223344;
	p->ipo_flags = 0x54;
	p->ipo_list->ipn_hits = 0x66778899;
	uint8_t want[124];
	memset(want, 0, sizeof(want));
	KT_ASSERT_EQ(lk_iter(LOOKUP_POOL, 0, 3), 0);
	w32(want + 16, 0x11223344);
	w32(want + 20, 3);
	w32(want + 24, 0x54);
	w32(want + 28, 2);	// the list's and the token's
	memcpy(want + 32, "pool-fifteen-ch", 15);
	same(want, 48);
	KT_EXPECT_EQ(lk_rec()[48], 0xa5);
	KT_ASSERT_EQ(lk_iter(LOOKUP_POOL, 1, 3, "pool-fifteen-ch"), 0);
	memset(want, 0, sizeof(want));
	want[48] = 20;
	w32(want + 52, htonl(0x0a010000));
	want[68] = 20;
	w32(want + 72, htonl(0xffff0000));
	w32(want + 88, 9);
	w32(want + 92, 2);
	memcpy(want + 96, "pool-fifteen-ch", 15);
	w32(want + 112, 0x66778899);
	same(want, 124);
	KT_EXPECT_EQ(lk_rec()[124], 0xa5);

	op = lop(3, "hash-fifteen-ch");
	iphtable_req r = hreq(3, 11, HTABLE_LOOKUP);
	r.iph_flags = 0x28;
	KT_ASSERT_EQ(fr_newhtable(&op, &r), 0);
	iphtable *t = fr_findhtable(3, "hash-fifteen-ch");
	KT_ASSERT(t != nullptr);
	iphtent_req e = ent(0x0a0b0c00, 0xffffff00);
	KT_ASSERT_EQ(fr_addhtent(t, &e), 0);
	KT_ASSERT_EQ(lk_iter(LOOKUP_HASH, 0, 3), 0);
	memset(want, 0, sizeof(want));
	w32(want + 36, 11);
	w32(want + 44, 0x28);
	w32(want + 48, 3);
	w32(want + 52, 2);
	w32(want + 56, HTABLE_LOOKUP);
	w32(want + 60, 1u << 24);
	memcpy(want + 64, "hash-fifteen-ch", 15);
	same(want, 80);
	KT_EXPECT_EQ(lk_rec()[80], 0xa5);
	KT_ASSERT_EQ(lk_iter(LOOKUP_HASH, 1, 3, "hash-fifteen-ch"), 0);
	memset(want, 0, sizeof(want));
	w32(want + 20, 0x0a0b0c00);
	w32(want + 36, 0xffffff00);
	w32(want + 52, 2);
	w32(want + 56, 3);
	same(want, 76);
	KT_EXPECT_EQ(lk_rec()[76], 0xa5);
	KT_EXPECT_EQ(ip_pool_flush(-1), 1);
	(void)fr_flushhtable(-1);
}

// The IPv4 hook the filter puts on the packet-filter head.
int	fr_check_wrapper(void *, struct mbuf **, struct ifnet *, int);

// The IPv4 hook as the stack calls it: an outgoing datagram whose
// checksum the interface was to finish gets it finished first (scapy's
// bytes after), an incoming one keeps its flags; a header split before
// its twentieth byte is pulled up; length and offset go back to network
// order; a shared cluster is copied before the filter writes.
KTEST(ipf_attach, the_ipv4_hook_finishes_checksums_pulls_up_and_copies_shared_data)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	const ipf_packet *p = packet("udp_ok");
	// The pseudo-header's sum, as the stack leaves it for the interface.
	uint32_t ph = (uint32_t)(p->bytes[12] << 8 | p->bytes[13]) + (uint32_t)(p->bytes[14] << 8 |
	    p->bytes[15]) + (uint32_t)(p->bytes[16] << 8 | p->bytes[17]) +
	    (uint32_t)(p->bytes[18] << 8 | p->bytes[19]) + IPPROTO_UDP + (uint32_t)(p->len - 20);
	while (ph >> 16)
		ph = (ph & 0xffff) + (ph >> 16);
	const struct {
		int dir;
		uint32_t csum;	// the offload flags
		int split;	// bytes of the first mbuf, 0 all
		bool shared;
	} cases[] = {
		{PFIL_OUT, M_CSUM_UDPv4, 0, false}, {PFIL_IN, M_CSUM_UDPv4, 0, false},
		{PFIL_OUT, 0, 0, false}, {PFIL_IN, 0, 10, false}, {PFIL_OUT, 0, 19, false},
		{PFIL_IN, 0, 20, false}, {PFIL_IN, 0, 0, true}, {PFIL_OUT, M_CSUM_UDPv4, 0, true},
	};
	for (const auto &c : cases) {
		uint8_t b[64];
		memcpy(b, p->bytes, (size_t)p->len);
		if (c.csum != 0) {
			b[26] = (uint8_t)(ph >> 8);
			b[27] = (uint8_t)ph;
		}
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		uint8_t *shared = nullptr;
		if (c.shared) {
			KT_ASSERT(m_clget(m, M_WAIT) != nullptr);
			memcpy(mtod(m, uint8_t *), b, (size_t)p->len);
			m->m_len = m->m_pkthdr.len = p->len;
			// A second holder of the cluster, as a copy kept for a resend.
			struct mbuf *other = m_copym(m, 0, M_COPYALL, M_WAIT);
			KT_ASSERT(other != nullptr);
			shared = mtod(other, uint8_t *);
			m->m_pkthdr.csum_flags = c.csum;
			m->m_pkthdr.csum_data = 6;
			struct mbuf **mp = &m;
			KT_EXPECT_EQ(fr_check_wrapper(nullptr, mp, &tec.ec_if, c.dir), 0);
			KT_ASSERT(m != nullptr);
			// The other holder's bytes are as they were.
			KT_EXPECT_EQ(memcmp(shared, b, (size_t)p->len), 0);
			m_freem(other);
		} else {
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
			m->m_pkthdr.csum_data = 6;
			KT_EXPECT_EQ(fr_check_wrapper(nullptr, &m, &tec.ec_if, c.dir), 0);
			KT_ASSERT(m != nullptr);
		}
		char note[40];
		snprintf(note, sizeof(note), "dir %d flags %u split %d", c.dir, c.csum, c.split);
		hw_test_note(note);
		uint8_t got[64];
		KT_ASSERT_EQ(m->m_pkthdr.len, p->len);
		m_copydata(m, 0, p->len, got);
		KT_EXPECT(m->m_len >= 20);
		const bool finished = c.dir == PFIL_OUT && c.csum != 0;
		KT_EXPECT_EQ(m->m_pkthdr.csum_flags, finished ? 0u : c.csum);
		KT_EXPECT_EQ(memcmp(got, finished ? p->bytes : b, (size_t)p->len), 0);
		m_freem(m);
	}
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// Rule matching word by word of the packet's summary: a bit flipped in
// any word the rule masks misses, one outside the mask matches; IPv4
// compares only the first word of each address, IPv6 all four; a
// negated source or destination turns both answers round.
KTEST(ipf_scan, every_word_of_the_summary_under_the_rules_mask)
{
	(void)boot();
	static const int versions[] = {4, 6};
	for (int v : versions) {
		fr_pktsum base;
		memset(&base, 0, sizeof(base));
		base.ps_version = (uint8_t)v;
		base.ps_tos = 0x10;
		base.ps_ttl = 64;
		base.ps_proto = IPPROTO_UDP;
		base.ps_optmask = 0x5;
		const uint32_t s[4] = {0x0a000001, 0x11223344, 0x55667788, 0x99aabbcc};
		const uint32_t d[4] = {0x0a000002, 0x12345678, 0x9abcdef0, 0x0fedcba9};
		memcpy(base.ps_src, s, sizeof(s));
		memcpy(base.ps_dst, d, sizeof(d));
		base.ps_secmask = 0x2;
		base.ps_auth = 0x100;
		base.ps_flags = FIF_OPTIONS;
		static const uint32_t negs[] = {0, FRF_NOTSRC, FRF_NOTDST};
		for (uint32_t neg : negs) {
			frentry *fr = mkrule({FRF_BLOCK | neg, -1, 0, 0, 0, 0});
			fr->fe_version = (uint8_t)v;
			fripf *fi = fe_ipf(fr);
			fi->fri_ip = base;
			uint32_t *mw = (uint32_t *)&fi->fri_mip;
			for (int k = 0; k < 12; k++)
				mw[k] = 0xffffffffu;
			// Every mask word leaves one bit free: bit 31 of the flags word,
			// bit 30 of the others.
			for (int k = 0; k < 11; k++)
				mw[k] &= ~(1u << 30);
			mw[11] = FIF_OPTIONS;
			uint32_t *vw = (uint32_t *)&fi->fri_ip;
			for (int k = 0; k < 12; k++)
				vw[k] &= mw[k];
			for (int k = 0; k < 12; k++) {
				for (int inside = 0; inside < 2; inside++) {
					fr_info fin;
					memset(&fin, 0, sizeof(fin));
					fin.fin_sum = base;
					fin.fin_iface = &tec.ec_if;
					uint32_t *lw = (uint32_t *)&fin.fin_sum;
					// Version 4 or 6 stays: its byte is never flipped.
					const uint32_t bit = k == 11 ? (inside ? FIF_OPTIONS : 0x80000000u) :
					    (inside ? (k == 0 ? 1u << 16 : 1u << (k + 3)) : 1u << 30);
					lw[k] ^= bit;
					const bool addr = (k >= 2 && k <= 5) || (k >= 6 && k <= 9);
					const bool counted = k == 2 || k == 6 || v == 6 || !addr;
					bool match = !(inside && counted);
					const bool src = k >= 2 && k <= 5, dst = k >= 6 && k <= 9;
					// A negated side matches only when that side misses.
					if (neg == FRF_NOTSRC)
						match = src && inside && counted;
					else if (neg == FRF_NOTDST)
						match = dst && inside && counted;
					const uint32_t got = scan(fr, &fin) & FRF_CMDMASK;
					if ((got == FRF_BLOCK) != match) {
						char note[48];
						snprintf(note, sizeof(note), "v%d neg %x word %d inside %d", v, neg,
						    k, inside);
						hw_test_note(note);
						KT_EXPECT_EQ(got == FRF_BLOCK, match);
					}
				}
			}
			kmem_free(fr->fe_data, sizeof(fripf));
			kmem_free(fr, sizeof(*fr));
		}
	}
}

// What the transport sum check decides before it sums: a packet flagged
// as needing no check, or already judged either way, or short, a
// fragment or bad, is answered at once; the sum's own field must lie in
// the payload (TCP 16, UDP 6, ICMP 2), else the packet is not judged.
KTEST(ipf_decode, the_transport_sum_check_at_its_early_answers_and_field_bounds)
{
	(void)boot();
	constexpr int JUDGED = 9;	// summed: good or bad, whichever the bytes say
	const struct {
		const char *name;
		uint32_t add;	// flags added after decoding
		int l4sum;	// set before the check, 2 leaves it
		int paylen;	// -1 leaves it
		int result;
	} cases[] = {
		{"udp_bad_sum", FIF_NOCKSUM, 2, -1, 0},
		{"udp_bad_sum", FIF_NOCKSUM, -1, -1, 0},
		{"udp_bad_sum", 0, 1, -1, 0},
		{"udp_ok", 0, -1, -1, -1},
		{"udp_ok", FIF_SHORT, 2, -1, 1},
		{"udp_ok", FIF_FRAG, 2, -1, 1},
		{"udp_ok", FIF_BAD, 2, -1, 1},
		{"udp_ok", 0, 2, 7, 1},
		{"udp_bad_sum", 0, 2, 8, JUDGED},
		{"tcp_ack", 0, 2, 17, 1},
		{"peer_syn_badsum", 0, 2, 18, JUDGED},
		{"echo8", 0, 2, 3, 1},
		{"echo8", 0, 2, 4, JUDGED},
	};
	for (const auto &c : cases) {
		const ipf_packet *p = packet(c.name);
		struct mbuf *m = chain(p->bytes, p->len, 0);
		fr_info fin;
		KT_ASSERT_EQ(decode(&fin, &m, 0), 0);
		fin.fin_sum.ps_flags |= c.add;
		if (c.l4sum != 2)
			fin.fin_l4sum = c.l4sum;
		else
			fin.fin_l4sum = 0;
		if (c.paylen >= 0)
			fin.fin_paylen = c.paylen;
		const int r = fr_checkl4sum(&fin);
		const bool ok = c.result == JUDGED ? r != 1 : r == c.result;
		if (!ok) {
			hw_test_note(c.name);
			KT_EXPECT_EQ(r, c.result);
		}
		m_freem(m);
	}
}

// A flush takes the rules of the lists it names and no other: by
// direction (in, out, both), set (active or the other), version (4, 6 or
// both) and unit (the filter's takes the accounting lists too).
KTEST(ipf_ctl, a_flush_takes_only_the_lists_it_names)
{
	(void)boot();
	const struct {
		int unit, proto;
		uint32_t flags;
		uint32_t want;	// bit (kind * 4 + set * 2 + dir) of each list emptied
	} cases[] = {
		{IPL_LOGIPF, 4, FRF_IN, 0x0001 | 0x0100},
		{IPL_LOGIPF, 4, FRF_OUT, 0x0002 | 0x0200},
		{IPL_LOGIPF, 6, FRF_IN | FRF_OUT, 0x0030 | 0x3000},
		{IPL_LOGIPF, 0, FRF_IN | FRF_OUT, 0x3333},
		{IPL_LOGIPF, 4, FRF_IN | 0x80000000u, 0x0004 | 0x0400},
		{IPL_LOGIPF, 0, FRF_OUT | 0x80000000u, 0x0088 | 0x8800},
		{IPL_LOGCOUNT, 4, FRF_IN | FRF_OUT, 0x0300},
		{IPL_LOGCOUNT, 6, FRF_IN, 0x1000},
		{IPL_LOGCOUNT, 0, FRF_OUT | 0x80000000u, 0x8800},
		{IPL_LOGIPF, 4, 0, 0},
		{IPL_LOGIPF, 5, FRF_IN | FRF_OUT, 0},
	};
	for (const auto &c : cases) {
		frentry **lists[16];
		for (int kind = 0; kind < 4; kind++)
			for (int set = 0; set < 2; set++)
				for (int dir = 0; dir < 2; dir++) {
					const int s = set == 0 ? fr_active : 1 - fr_active;
					frentry **l = kind == 0 ? &ipfilter[dir][s] : kind == 1 ? &ipfilter6[dir][s] :
					    kind == 2 ? &ipacct[dir][s] : &ipacct6[dir][s];
					lists[kind * 4 + set * 2 + dir] = l;
				}
		rw_enter(&ipf_mutex, RW_WRITER);
		for (frentry **l : lists) {
			KT_ASSERT(*l == nullptr);
			*l = mkrule({FRF_PASS, -1, 0, 0, 0, 0});
		}
		rw_exit(&ipf_mutex);
		const int freed = frflush(c.unit, c.proto, (int)c.flags);
		char note[48];
		snprintf(note, sizeof(note), "unit %d proto %d flags %x", c.unit, c.proto, c.flags);
		hw_test_note(note);
		KT_EXPECT_EQ(freed, __builtin_popcount(c.want));
		uint32_t emptied = 0;
		for (int i = 0; i < 16; i++)
			if (*lists[i] == nullptr)
				emptied |= 1u << i;
		KT_EXPECT_EQ(emptied, c.want);
		// The rest, by hand.
		rw_enter(&ipf_mutex, RW_WRITER);
		for (frentry **l : lists)
			if (*l != nullptr) {
				frentry *fr = *l;
				*l = nullptr;
				(void)fr_derefrule(&fr);
			}
		rw_exit(&ipf_mutex);
	}
}

// A change asks for the superuser: an ordinary user's writable open gets
// EPERM before the minor is even looked at, a read-only one is served;
// the filter stopped (0) or never started (-1) refuses every minor but
// the first's reading commands, and minors without a facility say EIO.
KTEST(ipf_ctl, changes_need_the_superuser_and_a_running_filter)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	kauth_cred_t saved = curlwp->l_cred;
	int32_t flags = 0;
	curlwp->l_cred = user;
	KT_EXPECT_EQ(iplioctl(makedev(0, 0), IPFIOC_GETFLAGS, &flags, FREAD | FWRITE, curlwp),
	    EPERM);
	KT_EXPECT_EQ(iplioctl(makedev(0, 9), IPFIOC_GETFLAGS, &flags, FWRITE, curlwp), EPERM);
	KT_EXPECT_EQ(iplioctl(makedev(0, 0), IPFIOC_GETFLAGS, &flags, FREAD, curlwp), 0);
	KT_EXPECT_EQ(iplioctl(makedev(0, 9), IPFIOC_GETFLAGS, &flags, FREAD, curlwp), ENXIO);
	curlwp->l_cred = saved;
	kauth_cred_free(user);
	KT_EXPECT_EQ(iplioctl(makedev(0, 0), IPFIOC_GETFLAGS, &flags, FREAD | FWRITE, curlwp), 0);
	const int running = fr_running;
	const struct {
		int running, unit;
		int error;
	} cases[] = {
		{1, 0, 0}, {1, 4, EIO}, {1, 5, EIO}, {1, 7, EIO},
		{0, 0, 0}, {0, 1, EIO}, {0, 2, EIO}, {0, 3, EIO}, {0, 6, EIO},
		{-1, 0, 0}, {-1, 1, EIO}, {-1, 6, EIO},
	};
	for (const auto &c : cases) {
		fr_running = c.running;
		char note[32];
		snprintf(note, sizeof(note), "running %d unit %d", c.running, c.unit);
		hw_test_note(note);
		KT_EXPECT_EQ(iplioctl(makedev(0, c.unit), IPFIOC_GETFLAGS, &flags, FREAD, nullptr),
		    c.error);
		KT_EXPECT_EQ(fr_ioctlswitch(c.unit, &flags, IPFIOC_GETFLAGS, FREAD, 0, nullptr),
		    c.unit == 0 ? 0 : EIO);
	}
	fr_running = running;
}

// An older record needs a buffer of its own size each way: without one
// the request fails with ENOMEM and the current record is left as it was.
KTEST(ipf_compat, older_records_without_memory_each_way)
{
	boot();
	static uint8_t cur[1076];
	fr_objhdr oh = old_obj(OT_NATRULE, 4011300, 300);
	uint8_t *old = (uint8_t *)ukva(UBUF);
	for (uint32_t i = 0; i < 300; i++)
		old[i] = (uint8_t)i;
	memset(cur, 0x5a, sizeof(cur));
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(fr_inobj(&oh, nullptr, cur, OT_NATRULE), ENOMEM);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_EQ(cur[20], 0x5a);
	KT_EXPECT_EQ(fr_inobj(&oh, nullptr, cur, OT_NATRULE), 0);
	KT_EXPECT_EQ(cur[20], 0);
	memset(old, 0xa5, 300);
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(fr_outobj(&oh, cur, OT_NATRULE), ENOMEM);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_EQ(old[0], 0xa5);
	KT_EXPECT_EQ(fr_outobj(&oh, cur, OT_NATRULE), 0);
	KT_EXPECT_EQ(old[0], 0);
}

// A rule put in or taken out before the rules a skip jumps over moves the
// skip's count: skips before it whose jump reaches it or past it, not
// those that land short of it; a rule not in the list moves nothing.
KTEST(ipf_scan, skips_reaching_an_inserted_rule_move_by_one)
{
	(void)boot();
	frentry *r[5];
	for (auto &x : r)
		x = mkrule({FRF_PASS, -1, 0, 0, 0, 0});
	r[0]->fe_flags = (r[0]->fe_flags & ~FRF_CMDMASK) | FRF_SKIP;
	r[1]->fe_flags = (r[1]->fe_flags & ~FRF_CMDMASK) | FRF_SKIP;
	frentry *const all[] = {r[0], r[1], r[2], r[3]};
	frentry *head = list(all);
	const struct {
		uint32_t arg0, arg1;	// the skips at 0 and 1
		int addremove;
		uint32_t want0, want1;
	} cases[] = {
		// The rule at 3 is the one put in or taken out.
		{2, 1, 1, 2, 1}, {3, 2, 1, 4, 3}, {4, 1, 1, 5, 1}, {2, 2, -1, 2, 1},
		{3, 1, -1, 2, 1}, {1, 5, 1, 1, 6},
	};
	for (const auto &c : cases) {
		r[0]->fe_arg = c.arg0;
		r[1]->fe_arg = c.arg1;
		KT_EXPECT_EQ(fr_fixskip(&head, r[3], c.addremove), 0);
		KT_EXPECT_EQ(r[0]->fe_arg, c.want0);
		KT_EXPECT_EQ(r[1]->fe_arg, c.want1);
	}
	r[0]->fe_arg = 9;
	KT_EXPECT_EQ(fr_fixskip(&head, r[4], 1), 0);
	KT_EXPECT_EQ(r[0]->fe_arg, 9u);
	for (auto &x : r)
		KT_EXPECT_EQ(fr_derefrule(&x), 0);
}

// What is logged, and counted where: a rule's own log flag by its action,
// and the filter's flags that log every unmatched, passed or blocked
// packet, the flag that asked marked in the pass word; nothing else.
KTEST(ipf_log, each_reason_to_log_is_counted_as_its_own)
{
	(void)boot();
	enum { NONE, NOMATCH, PASS, BLOCK };
	const struct {
		uint32_t fflags, pass;
		int counted;
		uint32_t mark;	// added to the pass word
	} cases[] = {
		{0, FRF_PASS, NONE, 0},
		{0, FRF_BLOCK, NONE, 0},
		{0, FRF_PASS | FRF_NOMATCH, NONE, 0},
		{0, FRF_LOG | FRF_PASS, PASS, 0},
		{0, FRF_LOG | FRF_BLOCK, BLOCK, 0},
		{0, FRF_LOG | FRF_PASS | 0x20, PASS, 0},
		{0, FRF_LOG | 3, NONE, 0},
		{FFL_LOGNOMATCH, FRF_PASS | FRF_NOMATCH, NOMATCH, FFL_LOGNOMATCH},
		{FFL_LOGNOMATCH, FRF_PASS, NONE, 0},
		{FFL_LOGPASS, FRF_PASS, PASS, FFL_LOGPASS},
		{FFL_LOGPASS, FRF_BLOCK, NONE, 0},
		{FFL_LOGPASS, FRF_LOG | FRF_PASS, PASS, 0},
		{FFL_LOGBLOCK, FRF_BLOCK, BLOCK, FFL_LOGBLOCK},
		{FFL_LOGBLOCK, FRF_PASS, NONE, 0},
		{FFL_LOGBLOCK, FRF_LOG | FRF_BLOCK, BLOCK, 0},
		{FFL_LOGPASS | FFL_LOGBLOCK, FRF_BLOCK, BLOCK, FFL_LOGBLOCK},
		{FFL_LOGPASS | FFL_LOGNOMATCH, FRF_PASS | FRF_NOMATCH, NOMATCH, FFL_LOGNOMATCH},
	};
	const uint32_t saved = fr_flags;
	for (int out = 0; out < 2; out++)
		for (const auto &c : cases) {
			KT_ASSERT_EQ(ipf_enable(1), 0);
			fr_flags = c.fflags;
			memset(frstats, 0, sizeof(frstats));
			fr_info fin;
			struct mbuf *m = udp_to(53, &fin);
			fin.fin_dir = out;
			uint32_t pass = c.pass;
			(void)fr_dolog(&fin, &pass);
			char note[48];
			snprintf(note, sizeof(note), "out %d flags %x pass %x", out, c.fflags, c.pass);
			hw_test_note(note);
			KT_EXPECT_EQ(pass, c.pass | c.mark);
			KT_EXPECT_EQ(frstats[out].fs_nomatchlog, c.counted == NOMATCH ? 1u : 0u);
			KT_EXPECT_EQ(frstats[out].fs_passlog, c.counted == PASS ? 1u : 0u);
			KT_EXPECT_EQ(frstats[out].fs_blocklog, c.counted == BLOCK ? 1u : 0u);
			KT_EXPECT_EQ(frstats[1 - out].fs_passlog + frstats[1 - out].fs_blocklog +
			    frstats[1 - out].fs_nomatchlog, 0u);
			KT_EXPECT_EQ(frstats[out].fs_logfail, 0u);
			KT_EXPECT_EQ(ipflog_used(IPL_LOGIPF) != 0, c.counted != NONE);
			m_freem(m);
			KT_EXPECT_EQ(ipflog_clear(IPL_LOGIPF) >= 0, true);
			KT_EXPECT_EQ(ipf_enable(0), 0);
		}
	fr_flags = saved;
}

// Interface names resolved: none, "-" and "*" name no interface; a name
// of one character is still a name; only the first 15 characters count.
KTEST(ipf_scan, interface_names_resolved_by_their_characters)
{
	struct ifnet *ifp = boot();
	const struct {
		const char *name;
		int want;	// 0 none, 1 ours, 2 absent
	} cases[] = {
		{"", 0}, {"-", 0}, {"*", 0}, {"x", 2}, {"-x", 2}, {"*x", 2}, {"tse0", 1}, {"tse1", 2},
		{"tse", 2}, {"tse0x", 2},
	};
	for (const auto &c : cases) {
		struct ifnet *const want = c.want == 0 ? nullptr : c.want == 1 ? ifp : FR_NOIF;
		char name[16];
		memset(name, 0, sizeof(name));
		strlcpy(name, c.name, sizeof(name));
		hw_test_note(c.name);
		KT_EXPECT(fr_resolvenic(name) == want);
		frdest fd;
		memset(&fd, 0, sizeof(fd));
		memcpy(fd.fd_ifname, name, sizeof(fd.fd_ifname));
		// A destination of "-" or "*" is looked up as a name; only an
		// empty one names none.
		KT_EXPECT(fr_resolvedest(&fd) == (c.name[0] == '\0' ? nullptr :
		    c.want == 1 ? ifp : FR_NOIF));
	}
	// Sixteen bytes without an end: the first fifteen name the interface.
	char longname[16];
	memset(longname, 'z', sizeof(longname));
	KT_EXPECT(fr_resolvenic(longname) == FR_NOIF);
}

// An error is sent only for a packet to one host: not to a multicast
// group (224/4, both its ends), the limited broadcast, the interface's
// directed broadcast, nor anything the link brought as a broadcast; the
// addresses beside those ranges are answered.
KTEST(ipf_reply, no_error_for_a_packet_to_many_hosts_at_the_ranges_edges)
{
	struct ifnet *ifp = boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	uint8_t b[1600];
	while (next_sent(b, sizeof(b)) > 0)
		;
	const struct {
		uint32_t dst;
		uint32_t flags;
		bool answered;
	} cases[] = {
		{OURS, 0, true},
		{OURS, FIF_MBCAST, false},
		{0xe0000000, 0, false},
		{0xe0000001, 0, false},
		{0xefffffff, 0, false},
		{0xdfffffff, 0, true},
		{0xf0000000, 0, true},
		{0xffffffff, 0, false},
		{0xfffffffe, 0, true},
		{0x0a0000ff, 0, false},
		{0x0a0000fe, 0, true},
	};
	const ipf_packet *p = packet("udp_ok");
	for (const auto &c : cases) {
		uint8_t pk[64];
		memcpy(pk, p->bytes, (size_t)p->len);
		be32enc(pk + 12, PEER);
		be32enc(pk + 16, c.dst);
		pk[26] = pk[27] = 0;	// no UDP sum
		struct mbuf *m = chain(pk, p->len, 0);
		fr_info fin;
		KT_EXPECT_EQ(decode(&fin, &m, 0), 0);
		fin.fin_iface = ifp;
		fin.fin_sum.ps_flags |= c.flags;
		fin.fin_icmpcode = 1;
		char note[40];
		snprintf(note, sizeof(note), "to %08x flags %x", c.dst, c.flags);
		hw_test_note(note);
		const int r = fr_send_icmp_err(ICMP_UNREACH, &fin, 0);
		const int n = next_sent(b, sizeof(b));
		KT_EXPECT_EQ(r != -1, c.answered);
		KT_EXPECT_EQ(n > 0, c.answered);
		if (n > 0) {
			KT_EXPECT_EQ(b[20], ICMP_UNREACH);
			KT_EXPECT_EQ(b[21], 1);
			KT_EXPECT_EQ(be32(b + 16), PEER);
			KT_EXPECT_EQ(be32(b + 28 + 16), c.dst);
		}
		m_freem(m);
	}
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// A rule whose source or destination is an interface's address names
// one of its four interface slots: 0 to 3 are taken, -1 and 4 refused;
// a plain address ignores the index.
KTEST(ipf_ctl, an_interface_address_names_one_of_four_slots)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	const struct {
		int dst, kind, idx;
		int error;
	} cases[] = {
		{0, FRI_DYNAMIC, 0, 0}, {0, FRI_DYNAMIC, 3, 0}, {0, FRI_DYNAMIC, 4, EINVAL},
		{0, FRI_DYNAMIC, -1, EINVAL}, {1, FRI_NETWORK, 3, 0}, {1, FRI_NETWORK, 4, EINVAL},
		{1, FRI_BROADCAST, -1, EINVAL}, {0, FRI_NORMAL, 4, 0}, {1, FRI_NORMAL, -1, 0},
	};
	for (const auto &c : cases) {
		fr_objhdr oh = rule_obj(FRF_IN | FRF_PASS, IPPROTO_UDP);
		fripf *fi = (fripf *)ukva(UBUF + 0x800);
		if (c.dst) {
			fi->fri_dsttype = c.kind;
			fi->fri_dstifidx = c.idx;
		} else {
			fi->fri_srctype = c.kind;
			fi->fri_srcifidx = c.idx;
		}
		char note[40];
		snprintf(note, sizeof(note), "%s kind %d slot %d", c.dst ? "dst" : "src", c.kind, c.idx);
		hw_test_note(note);
		KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), c.error);
		KT_EXPECT_EQ(ipfilter[0][fr_active] != nullptr, c.error == 0);
		if (c.error == 0)
			KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_DELACT, FWRITE, 0, nullptr), 0);
		KT_EXPECT(ipfilter[0][fr_active] == nullptr);
	}
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// The matching rule's group name is copied whole, all sixteen bytes.
KTEST(ipf_scan, the_matching_rules_group_name_is_copied_whole)
{
	(void)boot();
	frentry *r = mkrule({FRF_PASS, -1, 0, 0, 0, 0});
	memcpy(r->fe_group, "abcdefghijklmno", 16);
	fr_info fin;
	struct mbuf *m = udp_to(53, &fin);
	memset(fin.fin_groupname, 'x', sizeof(fin.fin_groupname));
	KT_EXPECT_EQ(scan(r, &fin) & FRF_CMDMASK, FRF_PASS);
	KT_EXPECT_EQ(memcmp(fin.fin_groupname, "abcdefghijklmno", 16), 0);
	KT_EXPECT_EQ(fr_derefrule(&r), 0);
	m_freem(m);
}

// The pools' statistics name the first pool of the unit asked for, in
// that unit's own word, the others empty.
KTEST(ipf_lookup, pool_statistics_name_each_units_first_pool_in_its_own_word)
{
	(void)boot();
	ip_lookup_init();
	for (int unit = 0; unit < 4; unit++) {
		(void)ip_pool_flush(unit);
		lookup_op op = lop(unit, "9");
		op.lo_type = LOOKUP_POOL;
		KT_ASSERT_EQ(ip_pool_create(&op), 0);
		KT_ASSERT_EQ(lk_stat(LOOKUP_POOL, 44, "", unit), 0);
		for (int w = 0; w < 8; w++) {
			char note[24];
			snprintf(note, sizeof(note), "unit %d word %d", unit, w);
			hw_test_note(note);
			KT_EXPECT_EQ(lk_word(12 + 4 * w) != 0, w == unit);
		}
		KT_ASSERT_EQ(lk_stat(LOOKUP_POOL, 44, "9", unit), 0);
		KT_EXPECT(lk_word(12 + 4 * unit) != 0);
		KT_ASSERT_EQ(lk_stat(LOOKUP_POOL, 44, "8", unit), 0);
		KT_EXPECT_EQ(lk_word(12 + 4 * unit), 0u);
		(void)ip_pool_flush(unit);
	}
}

// Unloading takes every unit's tables, the first and the last unit's.
KTEST(ipf_htable, unloading_takes_the_tables_of_every_unit)
{
	(void)boot();
	ip_lookup_init();
	const int units[] = {0, 3, IPL_LOGSIZE - 1};
	for (int u : units) {
		lookup_op op = lop(u, "u");
		iphtable_req r = hreq(u, 3, HTABLE_LOOKUP);
		KT_ASSERT_EQ(fr_newhtable(&op, &r), 0);
		KT_ASSERT(fr_findhtable(u, "u") != nullptr);
	}
	fr_htable_unload();
	for (int u : units) {
		KT_EXPECT(fr_findhtable(u, "u") == nullptr);
		KT_EXPECT_EQ(ipf_nhtables[u], 0u);
	}
}

// A rule let go while others still hold it says so (-1) and stays; the
// last reference frees a copied rule (0) and leaves a static one to its
// owner (1).
KTEST(ipf_scan, letting_a_rule_go_by_who_still_holds_it)
{
	(void)boot();
	frentry *r = mkrule({FRF_PASS, -1, 0, 0, 0, 0});
	r->fe_refcnt = 2;
	frentry *p = r;
	KT_EXPECT_EQ(fr_derefrule(&p), -1);
	KT_EXPECT(p == nullptr);
	KT_EXPECT_EQ(r->fe_refcnt, 1);
	KT_EXPECT(r->fe_data != nullptr);
	p = r;
	KT_EXPECT_EQ(fr_derefrule(&p), 0);
	static frentry fixed;
	memset(&fixed, 0, sizeof(fixed));
	mutex_init(&fixed.fe_lock, MUTEX_DEFAULT, IPL_NONE);
	fixed.fe_refcnt = 1;
	p = &fixed;
	KT_EXPECT_EQ(fr_derefrule(&p), 1);
	KT_EXPECT_EQ(fixed.fe_refcnt, 0);
}

// IPv6 payloads too short for their header: GRE and ESP under 8 bytes,
// UDP under 8, TCP under 20, each one byte below and at its least.
KTEST(ipf_decode, ipv6_payloads_at_their_least_lengths)
{
	(void)boot();
	const struct {
		int proto, minlen;
	} protos[] = {{IPF_PROTO_GRE, 8}, {IPPROTO_ESP, 8}, {IPPROTO_UDP, 8}, {IPPROTO_TCP, 20}};
	for (const auto &p : protos)
		for (int len = p.minlen - 1; len <= p.minlen; len++) {
			uint8_t b[96];
			memset(b, 0, sizeof(b));
			b[0] = 0x60;
			be16enc(b + 4, (uint16_t)len);
			b[6] = (uint8_t)p.proto;
			b[7] = 64;
			b[8] = 0xfd;
			b[23] = 1;
			b[24] = 0xfd;
			b[39] = 2;
			if (p.proto == IPPROTO_TCP)
				b[40 + 12] = 5 << 4;
			struct mbuf *m = chain(b, 40 + len, 0);
			fr_info fin;
			(void)decode(&fin, &m, 0);
			char note[32];
			snprintf(note, sizeof(note), "protocol %d length %d", p.proto, len);
			hw_test_note(note);
			KT_EXPECT_EQ((fin.fin_sum.ps_flags & FIF_SHORT) != 0, len < p.minlen);
			if (m != nullptr)
				m_freem(m);
		}
}

// The forced flush by uptime band: nothing up to 90 ticks; then bands of
// 60 ticks, of 3,600 past 5,400 and of 86,400 past 129,600, the oldest
// band first and stopping once a band at least one interval old took
// something.
KTEST(ipf_tq, forced_flushes_at_the_edges_of_each_uptime_band)
{
	(void)boot();
	const uint32_t saved = fr_ticks;
	const struct {
		uint32_t uptime;
		uint32_t touched[2];
		int n;
		int removed;
	} cases[] = {
		{90, {0}, 1, 0},
		{91, {0}, 1, 1},
		{91, {31}, 1, 1},
		{91, {32}, 1, 0},
		{5400, {1000, 5000}, 2, 2},
		{5401, {1000, 5000}, 2, 1},
		{5401, {5000}, 1, 1},
		{129600, {40000, 100000}, 2, 2},
		{129601, {40000, 100000}, 2, 1},
	};
	for (const auto &c : cases) {
		fr_timeoutq q;
		fr_inittimeoutqueue(&q, 1000000);
		tq_owner o[2] = {};
		for (int i = 0; i < c.n; i++) {
			fr_ticks = c.touched[i];
			fr_queueappend(&o[i].tqe, &q, &o[i]);
			o[i].tqe.qe_touched = c.touched[i];
		}
		fr_ticks = c.uptime;
		char note[40];
		snprintf(note, sizeof(note), "uptime %u", c.uptime);
		hw_test_note(note);
		KT_EXPECT_EQ(ipf_queueflush(tq_delete, &q, nullptr), c.removed);
		for (int i = 0; i < c.n; i++)
			if (!o[i].deleted)
				fr_deletequeueentry(&o[i].tqe);
	}
	fr_ticks = saved;
}

// A rule as the iteration writes it, byte by byte: its kernel words
// empty, an interface slot that names an absent interface all ones and
// the others zero, every other byte as the rule holds it, then its data.
KTEST(ipf_ctl, a_rule_iterated_byte_by_byte)
{
	struct ifnet *ifp = boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	fr_objhdr oh = rule_obj(FRF_IN | FRF_PASS, IPPROTO_UDP);
	KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	frentry *fr = ipfilter[0][fr_active];
	KT_ASSERT(fr != nullptr);
	// Garbage in the slots that only the kernel fills, and an interface
	// in each state.
	memset(fr->fe_lock_slot, 0x77, sizeof(fr->fe_lock_slot));
	fr->fe_next_slot = fr->fe_grouphead_slot = fr->fe_data_slot = 0x11111111;
	fr->fe_func_slot = fr->fe_lookup_slot = 0x22222222;
	for (int i = 0; i < 4; i++)
		fr->fe_ifaces_slot[i] = 0x33333333;
	fr->fe_ifaces[0] = ifp;
	fr->fe_ifaces[1] = FR_NOIF;
	fr->fe_ifaces[2] = nullptr;
	fr->fe_ifaces[3] = FR_NOIF;
	fr->fe_hits = 0x0102030405060708ull;
	static uint8_t want[FR_RECSIZE];
	memcpy(want, fr, FR_RECSIZE);
	frentry *w = (frentry *)want;
	memset(w->fe_lock_slot, 0, sizeof(w->fe_lock_slot));
	w->fe_next_slot = w->fe_grouphead_slot = w->fe_data_slot = 0;
	w->fe_func_slot = w->fe_lookup_slot = 0;
	const uint32_t slots[4] = {0, 0xffffffffu, 0, 0xffffffffu};
	memcpy(w->fe_ifaces_slot, slots, sizeof(slots));
	// The reference the step takes shows in the record too.
	w->fe_refcnt = fr->fe_refcnt + 1;
	KT_ASSERT_EQ(rule_step(0, 1), 0);
	const uint8_t *got = (const uint8_t *)ukva(UBUF + 0x1000);
	for (size_t i = 0; i < FR_RECSIZE; i++)
		if (got[i] != want[i]) {
			KT_EXPECT_EQ(i, (size_t)-1);
			KT_EXPECT_EQ(got[i], want[i]);
			break;
		}
	KT_EXPECT_EQ(memcmp(got + FR_RECSIZE, fr->fe_data, sizeof(fripf)), 0);
	fr->fe_ifaces[0] = fr->fe_ifaces[1] = fr->fe_ifaces[2] = fr->fe_ifaces[3] = nullptr;
	int32_t kind = 0;
	(void)fr_ipf_ioctl(&kind, IPFIOC_DELTOKEN, FREAD, 0, curlwp);
	int32_t n = (int32_t)(FRF_IN | FRF_OUT);
	KT_ASSERT_EQ(fr_ipf_ioctl(&n, IPFIOC_FLUSH4, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

// A rule as a program reads it, byte by byte: the kernel's words empty,
// each interface, route-to and dup-to slot naming an absent interface
// all ones and a present or unnamed one zero, the function word none
// (0), unknown (all ones) or the builtin's own word.
KTEST(ipf_ctl, a_rule_exported_byte_by_byte)
{
	struct ifnet *ifp = boot();
	const struct {
		struct ifnet *ifaces[4], *tifs[2], *dif;
		ipfunc_t func;
	} cases[] = {
		{{ifp, FR_NOIF, nullptr, FR_NOIF}, {FR_NOIF, ifp}, FR_NOIF, nullptr},
		{{FR_NOIF, nullptr, ifp, ifp}, {ifp, FR_NOIF}, ifp, FR_NOFUNC},
		{{nullptr, nullptr, nullptr, nullptr}, {nullptr, nullptr}, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		frentry *fr = mkrule({FRF_PASS, 17, 0, 0, 0, 0});
		uint8_t *b = (uint8_t *)fr;
		for (size_t i = 0; i < FR_RECSIZE; i++)
			b[i] = (uint8_t)(i * 13 + 5);
		for (int i = 0; i < 4; i++)
			fr->fe_ifaces[i] = c.ifaces[i];
		for (int i = 0; i < 2; i++)
			fr->fe_tifs_ifp[i] = c.tifs[i];
		fr->fe_dif_ifp = c.dif;
		ipfunc_t saved_func = fr->fe_func;
		fr->fe_func = c.func;
		static uint8_t want[FR_RECSIZE];
		memcpy(want, fr, FR_RECSIZE);
		frentry *w = (frentry *)want;
		memset(w->fe_lock_slot, 0, sizeof(w->fe_lock_slot));
		w->fe_next_slot = w->fe_grouphead_slot = w->fe_lookup_slot = w->fe_data_slot = 0;
		for (int i = 0; i < 4; i++)
			w->fe_ifaces_slot[i] = c.ifaces[i] == FR_NOIF ? 0xffffffffu : 0;
		w->fe_func_slot = c.func == FR_NOFUNC ? 0xffffffffu : 0;
		for (int i = 0; i < 2; i++)
			w->fe_tifs[i].fd_ifp = c.tifs[i] == FR_NOIF ? 0xffffffffu : 0;
		w->fe_dif.fd_ifp = c.dif == FR_NOIF ? 0xffffffffu : 0;
		static frentry out;
		memset(&out, 0xee, sizeof(out));
		rule_export(fr, &out);
		const uint8_t *got = (const uint8_t *)&out;
		for (size_t i = 0; i < FR_RECSIZE; i++)
			if (got[i] != want[i]) {
				KT_EXPECT_EQ(i, (size_t)-1);
				KT_EXPECT_EQ(got[i], want[i]);
				break;
			}
		// Put back what the rule's own release needs.
		memset(b, 0, FR_RECSIZE);
		fr->fe_refcnt = 1;
		fr->fe_flags = FRF_PASS | FRF_COPIED;
		fr->fe_dsize = sizeof(fripf);
		fr->fe_func = saved_func;
		for (int i = 0; i < 4; i++)
			fr->fe_ifaces[i] = nullptr;
		KT_EXPECT_EQ(fr_derefrule(&fr), 0);
	}
}

// A rule's lookup names its table by number (all four bytes, in
// decimal) or by a name of up to 12 bytes; any other form names none.
KTEST(ipf_lookup, a_rules_table_named_by_number_or_twelve_bytes)
{
	(void)boot();
	ip_lookup_init();
	const char *const names[] = {"16777221", "abcdefghijkl"};
	for (const char *nm : names) {
		lookup_op op = lop(IPL_LOGIPF, nm);
		iphtable_req r = hreq(IPL_LOGIPF, 3, HTABLE_LOOKUP);
		KT_ASSERT_EQ(fr_newhtable(&op, &r), 0);
	}
	iphtable *by_num = fr_findhtable(IPL_LOGIPF, "16777221");
	iphtable *by_name = fr_findhtable(IPL_LOGIPF, "abcdefghijkl");
	KT_ASSERT(by_num != nullptr && by_name != nullptr);
	lookupfunc_t fn;
	// 0x01000005: the high byte counts.
	const uint32_t num = 0x01000005;
	void *held = fr_resolvelookup(LOOKUP_HASH, 0, &num, &fn);
	KT_EXPECT(held == by_num);
	KT_EXPECT(fn != nullptr);
	const uint32_t five = 5;
	KT_EXPECT(fr_resolvelookup(LOOKUP_HASH, 0, &five, &fn) == nullptr);
	KT_EXPECT(fn == nullptr);
	// Twelve bytes and then more: the rest is not the name's.
	char area[16];
	memcpy(area, "abcdefghijklmnop", 16);
	void *held2 = fr_resolvelookup(LOOKUP_HASH, 1, area, &fn);
	KT_EXPECT(held2 == by_name);
	KT_EXPECT(fr_resolvelookup(LOOKUP_HASH, 2, area, &fn) == nullptr);
	KT_EXPECT(fn == nullptr);
	KT_EXPECT_EQ(by_num->iph_ref, 2u);
	KT_EXPECT_EQ(by_name->iph_ref, 2u);
	by_num->iph_ref--;
	by_name->iph_ref--;
	fr_htable_unload();
}

// A table made through the device takes each word of the program's
// 80-byte record from its own offset: size 36, flags 44, unit 48, type 56.
KTEST(ipf_lookup, a_table_made_through_the_device_takes_each_word_from_its_offset)
{
	(void)boot();
	ip_lookup_init();
	(void)fr_flushhtable(3);
	uint8_t *rec = (uint8_t *)ukva(UBUF + 0x800);
	memset(rec, 0xcc, 80);
	const uint32_t size = 7, flags = 0x01020304 & ~(uint32_t)HTABLE_DELETE, unit = 3,
	    type = HTABLE_GROUPMAP;
	memcpy(rec + 36, &size, 4);
	memcpy(rec + 44, &flags, 4);
	memcpy(rec + 48, &unit, 4);
	memcpy(rec + 56, &type, 4);
	lookup_op op = lop(3, "dev");
	op.lo_size = 80;
	op.lo_struct = (uint32_t)UBUF + 0x800;
	KT_ASSERT_EQ(ip_lookup_ioctl(&op, _IOC(IOC_IN | IOC_OUT, 'r', 60, sizeof(lookup_op)), FWRITE,
	    0, &lk_owner), 0);
	iphtable *t = fr_findhtable(3, "dev");
	KT_ASSERT(t != nullptr);
	KT_EXPECT_EQ(t->iph_size, size);
	KT_EXPECT_EQ(t->iph_flags, flags);
	KT_EXPECT_EQ(t->iph_unit, unit);
	KT_EXPECT_EQ(t->iph_type, type);
	// A record of another size is refused.
	lookup_op bad = lop(3, "dev2");
	bad.lo_size = 79;
	bad.lo_struct = (uint32_t)UBUF + 0x800;
	KT_EXPECT_EQ(ip_lookup_ioctl(&bad, _IOC(IOC_IN | IOC_OUT, 'r', 60, sizeof(lookup_op)), FWRITE,
	    0, &lk_owner), EINVAL);
	(void)fr_flushhtable(3);
}

// Nodes and entries added through the device take each field from its
// own offset: a pool node's address 52, mask 72 and answer 88; a table
// entry's address 20, mask 36 and group 60; the other bytes are the
// program's own.
KTEST(ipf_lookup, nodes_and_entries_through_the_device_take_each_field_from_its_offset)
{
	(void)boot();
	ip_lookup_init();
	(void)ip_pool_flush(2);
	(void)fr_flushhtable(2);
	lookup_op pop = lop(2, "pn");
	pop.lo_type = LOOKUP_POOL;
	KT_ASSERT_EQ(ip_pool_create(&pop), 0);
	lookup_op hop = lop(2, "hn");
	iphtable_req hr = hreq(2, 5, HTABLE_GROUPMAP);
	KT_ASSERT_EQ(fr_newhtable(&hop, &hr), 0);
	const u_long addnode = _IOC(IOC_IN, 'r', 67, sizeof(lookup_op));

	uint8_t *rec = (uint8_t *)ukva(UBUF + 0x800);
	memset(rec, 0xcc, 124);
	uint32_t a[4] = {htonl(0x0a0b0c00), 0, 0, 0}, m[4] = {htonl(0xffffff00), 0, 0, 0};
	const int32_t info = 9;
	// The address families' first word, as a program lays them out.
	memset(rec + 48, 0, 4);
	memset(rec + 68, 0, 4);
	memcpy(rec + 52, a, 16);
	memcpy(rec + 72, m, 16);
	memcpy(rec + 88, &info, 4);
	pop.lo_size = 124;
	pop.lo_struct = (uint32_t)UBUF + 0x800;
	KT_ASSERT_EQ(ip_lookup_ioctl(&pop, addnode, FWRITE, 0, &lk_owner), 0);
	ip_pool *p = ip_pool_find(2, "pn");
	KT_ASSERT(p != nullptr);
	ip_pool_node *n = ip_pool_findeq(p, a, m);
	KT_ASSERT(n != nullptr);
	KT_EXPECT_EQ(n->ipn_info, 9);
	uint32_t probe[4] = {htonl(0x0a0b0c7f), 0, 0, 0};
	KT_EXPECT_EQ(ip_pool_search(p, 4, probe), 9);
	probe[0] = htonl(0x0a0b0d01);
	KT_EXPECT(ip_pool_search(p, 4, probe) != 9);

	memset(rec, 0xcc, 76);
	const uint32_t ea = htonl(0x0a010000), em = htonl(0xffff0000);
	memcpy(rec + 20, &ea, 4);
	memcpy(rec + 36, &em, 4);
	memset(rec + 60, 0, 16);
	memcpy(rec + 60, "grp15charsxxxxx", 15);
	hop.lo_size = 76;
	hop.lo_struct = (uint32_t)UBUF + 0x800;
	KT_ASSERT_EQ(ip_lookup_ioctl(&hop, addnode, FWRITE, 0, &lk_owner), 0);
	iphtable *t = fr_findhtable(2, "hn");
	KT_ASSERT(t != nullptr && t->iph_list != nullptr);
	const iphtent *e = t->iph_list;
	KT_EXPECT_EQ(e->ipe_addr[0], 0x0a010000u);
	KT_EXPECT_EQ(e->ipe_mask[0], 0xffff0000u);
	KT_EXPECT_EQ(memcmp(e->ipe_group, "grp15charsxxxxx", 16), 0);
	(void)ip_pool_flush(2);
	(void)fr_flushhtable(2);
}

// A rule request is refused for a data size below 0 or past 32 KiB, data
// without a size or a size without data, and a version other than 4 or
// 6; a group named "0" is no group.
KTEST(ipf_ctl, rule_requests_by_their_size_data_version_and_group_words)
{
	(void)boot();
	KT_ASSERT_EQ(ipf_enable(1), 0);
	frentry *rec = (frentry *)ukva(UBUF + 0x200);
	const struct {
		int32_t dsize;
		bool data;
		int version;
		int error;
	} cases[] = {
		{(int32_t)sizeof(fripf), true, 4, 0}, {(int32_t)sizeof(fripf), true, 6, 0},
		{(int32_t)sizeof(fripf), true, 5, EINVAL}, {(int32_t)sizeof(fripf), true, 3, EINVAL},
		{-1, true, 4, EINVAL}, {8 * 4096 + 1, true, 4, EINVAL}, {0, true, 4, EINVAL},
		{(int32_t)sizeof(fripf), false, 4, EINVAL},
	};
	for (const auto &c : cases) {
		fr_objhdr oh = rule_obj(FRF_IN | FRF_PASS, IPPROTO_UDP);
		rec->fe_dsize = c.dsize;
		if (!c.data)
			rec->fe_data_slot = 0;
		rec->fe_version = (uint8_t)c.version;
		char note[40];
		snprintf(note, sizeof(note), "size %d data %d version %d", c.dsize, c.data, c.version);
		hw_test_note(note);
		KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), c.error);
		if (c.error == 0)
			KT_EXPECT_EQ(fr_ipf_ioctl(&oh, IPFIOC_DELACT, FWRITE, 0, nullptr), 0);
	}
	fr_objhdr oh = rule_obj(FRF_IN | FRF_PASS, IPPROTO_UDP, "0");
	KT_ASSERT_EQ(fr_ipf_ioctl(&oh, IPFIOC_ADDACT, FWRITE, 0, nullptr), 0);
	KT_ASSERT(ipfilter[0][fr_active] != nullptr);
	KT_EXPECT_EQ(ipfilter[0][fr_active]->fe_group[0], '\0');
	int32_t n = (int32_t)(FRF_IN | FRF_OUT);
	KT_ASSERT_EQ(fr_ipf_ioctl(&n, IPFIOC_FLUSH4, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(ipf_enable(0), 0);
}

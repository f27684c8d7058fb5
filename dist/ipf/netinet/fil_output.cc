// What the filter itself sends: TCP resets and ICMP errors answering a
// blocked packet, and packets a rule sends out of an interface of its
// choosing, fragmented to that interface's MTU.

#include "dist/ipf/netinet/ip_fil.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/endian.h"
#include "sys/intr.h"
#include "sys/mutex.h"
#include "sys/socketvar.h"
#include "net/if_loop.h"
#include "dist/ipf/netinet/ip_auth.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet/tcp_var.h"
#include "netinet6/nd6.h"
#include "netinet6/in6_var.h"
#include "netinet6/scope6_var.h"
#include "lib/libkern/libkern.h"

// IPv6 is not in every kernel: its replies go out only where it is.
#pragma weak in6_cksum
#pragma weak nd6_output
#pragma weak ip6_output
#pragma weak ip6intrq
#pragma weak in6_linkmtu
#pragma weak in6_clearscope

uint32_t fr_frouteok[2];

namespace {

// One counter serves the IPv4 packets numbered through fr_nextipid, kept in host order. fr_send_ip
// swaps it when it fills in a header.
uint16_t ipf_ipid;

// Two values mean there is no interface to send through: null for none named, and FR_NOIF for a
// name that resolved to nothing. Neither may be dereferenced, so callers test here before they
// touch a field.
inline bool
usable(const struct ifnet *ifp)
{
	return ifp != nullptr && ifp != FR_NOIF;
}

// Replies never go to a packet that was not for one host alone: a
// link-layer broadcast or multicast, or an IPv4 multicast, limited or
// directed broadcast destination (RFC 1122, 3.2.2 and 4.2.3.10).
bool
no_reply(const fr_info *fin)
{
	if ((fin->fin_sum.ps_flags & FIF_MBCAST) != 0)
		return true;
	if ((fin->fin_sum.ps_version & 0xf) == 6)
		return (ntohl(fin->fin_sum.ps_dst[0]) >> 24) == 0xff;
	if ((fin->fin_sum.ps_version & 0xf) != 4)
		return false;
	const uint32_t dst = ntohl(fin->fin_sum.ps_dst[0]);
	if (IN_MULTICAST(dst) || dst == INADDR_BROADCAST)
		return true;
	// A directed broadcast looks like a host address until it is compared with the interface's own
	// networks, so without an interface this last test answers no.
	struct in_addr ia = {fin->fin_sum.ps_dst[0]};
	return fin->fin_iface != nullptr && in_broadcast(ia, fin->fin_iface) != 0;
}

// A header mbuf with room for a link header before len bytes.
struct mbuf *
reply_mbuf(int len)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (m == nullptr)
		return nullptr;
	// max_linkhdr is a kernel variable, not a constant, so the fit is tested at run time. A reply
	// too long for the header mbuf is refused; no cluster is added here.
	if (max_linkhdr + len > MHLEN) {
		m_freem(m);
		return nullptr;
	}
	m->m_data = (char *)m->m_data + max_linkhdr;
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = nullptr;
	// Callers depend on the zeroes: checksum fields must be zero while the sum is taken, and
	// sequence, urgent and unused fields are left as they are here.
	memset(mtod(m, void *), 0, (size_t)len);
	return m;
}

// The interface's first IPv4 address.
int
ifaddr4(struct ifnet *ifp, uint32_t *addr)
{
	if (!usable(ifp))
		return -1;
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
		if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET) {
			*addr = ((const struct sockaddr_in *)ifa->ifa_addr)->sin_addr.s_addr;
			return 0;
		}
	// No address of this family leaves *addr unset, so callers must test the result before using
	// it.
	return -1;
}

// Sends one IPv4 packet (header fields in host order) out of ifp.
int
send_one(struct ifnet *ifp, struct mbuf *m, const struct sockaddr_in *hop, struct rtentry *rt)
{
	struct ip *ip = mtod(m, struct ip *);
	// The swaps come before the checksum, which must cover the bytes as they go on the wire. After
	// this the header is no longer in host order, so nothing may pass the same packet through here
	// twice.
	ip->ip_len = htons(ip->ip_len);
	ip->ip_off = htons(ip->ip_off);
	// Callers clear ip_sum after changing the header; a sum that is not zero is sent as it stands.
	if (ip->ip_sum == 0)
		ip->ip_sum = (uint16_t)in_cksum(m, ip_hl(ip) << 2);
	// The mbuf belongs to the interface from here on, whether or not the send succeeds.
	return ifp->if_output(ifp, m, (const struct sockaddr *)hop, rt);
}

// A weak symbol the kernel lacks has a null address. These two are needed for a reply at all;
// in6_linkmtu and in6_clearscope are optional and tested where they are used.
bool
have_inet6()
{
	return &in6_cksum != nullptr && &nd6_output != nullptr;
}

// The reply's IPv6 header: the offending packet's version, class and
// flow, the addresses swapped.
void
reply_ip6(const fr_info *fin, struct ip6_hdr *ip6, uint8_t nxt, int plen)
{
	const struct ip6_hdr *oip6 = (const struct ip6_hdr *)fin->fin_iphdr;
	ip6->ip6_flow = oip6->ip6_flow;
	// The IPv6 payload length leaves out the 40-byte header: a bare TCP reset gives 20 here, where
	// the IPv4 total length is 40.
	ip6->ip6_plen = htons((uint16_t)plen);
	ip6->ip6_nxt = nxt;
	memcpy(&ip6->ip6_src, &oip6->ip6_dst, sizeof(ip6->ip6_src));
	memcpy(&ip6->ip6_dst, &oip6->ip6_src, sizeof(ip6->ip6_dst));
}

// The interface's first IPv6 address.
int
ifaddr6(struct ifnet *ifp, struct in6_addr *addr)
{
	if (!usable(ifp))
		return -1;
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
		if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET6) {
			*addr = ((const struct sockaddr_in6 *)ifa->ifa_addr)->sin6_addr;
			return 0;
		}
	return -1;
}

// ICMP types as ICMPv6 numbers them; -1 where there is none.
int
icmptoicmp6types(int type)
{
	switch (type) {
	case 0:
		return 129;
	case 3:
		return 1;
	case 5:
		return 137;
	case 8:
		return 128;
	case 11:
		return 3;
	case 12:
		return 4;
	default:
		return -1;
	}
}

// A link-local address with the interface's index in its second word.
void
zone_in(struct in6_addr *a, const struct ifnet *ifp)
{
	if (a->s6_addr[0] == 0xfe && (a->s6_addr[1] & 0xc0) == 0x80) {
		// The index goes into bytes 2 and 3 in network order, so interface 3 gives 0 and 3. Doing
		// it again for the same interface changes nothing, which lets fastroute6 call this before
		// and after the route lookup.
		const uint16_t idx = htons((uint16_t)ifp->if_index);
		memcpy(&a->s6_addr[2], &idx, 2);
	}
}

// IPv6 half of fr_fastroute. It uses up the mbuf on each path. The interface comes from the
// destination if one is given, else from the packet, and failing both from the route; fr_frouteok
// counts the outcome except when the kernel has no IPv6.
int
fastroute6(struct mbuf *m, fr_info *fin, const frdest *fdp, struct ifnet *fdifp)
{
	struct ifnet *ifp = fdp != nullptr ? fdifp : fin->fin_iface;
	if (!usable(ifp))
		ifp = nullptr;
	if (!have_inet6()) {
		m_freem(m);
		return EHOSTUNREACH;
	}
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	struct sockaddr_in6 dst;
	memset(&dst, 0, sizeof(dst));
	dst.sin6_len = sizeof(dst);
	dst.sin6_family = AF_INET6;
	static const uint32_t zero6[4] = {};
	// An all-zero address in the destination means it names just an interface, so the packet's own
	// destination is looked up instead.
	if (fdp != nullptr && memcmp(fdp->fd_addr, zero6, sizeof(zero6)) != 0)
		memcpy(&dst.sin6_addr, fdp->fd_addr, sizeof(dst.sin6_addr));
	else
		dst.sin6_addr = ip6->ip6_dst;
	// Routes to link-local peers are kept under the link's zone.
	if (ifp != nullptr)
		zone_in(&dst.sin6_addr, ifp);
	struct route_cache rc;
	memset(&rc, 0, sizeof(rc));
	struct rtentry *rt = nullptr;
	int error = 0;
	if (rtcache_setdst(&rc, (const struct sockaddr *)&dst) == 0)
		rt = rtcache_init(&rc);
	if (ifp == nullptr && rt != nullptr)
		ifp = rt->rt_ifp;
	if (rt == nullptr || ifp == nullptr) {
		m_freem(m);
		error = EHOSTUNREACH;
	} else {
		// When the interface came from the route, the first zone_in was skipped. The next hop is
		// copied from dst just below, so the zone has to be in place by now.
		zone_in(&dst.sin6_addr, ifp);
		struct sockaddr_in6 hop = dst;
		if ((rt->rt_flags & RTF_GATEWAY) != 0 && rt->rt_gateway != nullptr &&
		    rt->rt_gateway->sa_family == AF_INET6)
			memcpy(&hop, rt->rt_gateway, sizeof(hop));
		rt->rt_use++;
		// Neighbour discovery may have set the link below the interface.
		const u_long mtu = &in6_linkmtu != nullptr ? in6_linkmtu(ifp) : ifp->if_mtu;
		// Unlike the IPv4 path, nothing is fragmented here: an IPv6 packet is split by its source
		// alone, so one over the MTU is dropped with EMSGSIZE.
		if ((u_long)m->m_pkthdr.len > mtu) {
			m_freem(m);
			error = EMSGSIZE;
		} else {
			// The header's zones are the kernel's own, never the wire's.
			if (&in6_clearscope != nullptr) {
				in6_clearscope(&ip6->ip6_src);
				in6_clearscope(&ip6->ip6_dst);
			}
			error = nd6_output(ifp, ifp, m, &hop, rt);
		}
	}
	fr_frouteok[error == 0 ? 0 : 1]++;
	rtcache_free(&rc);
	return error;
}

}  // namespace

// As the stack's own connections get theirs, so a rewritten sequence space
// is no easier to guess.
uint32_t
fr_newisn(fr_info *fin)
{
	const int v = fin->fin_sum.ps_version & 0xf;
	if (v != 4 && v != 6)
		return 0;
	return tcp_new_iss1(&fin->fin_sum.ps_src[0], &fin->fin_sum.ps_dst[0], fin->fin_data[0],
	    fin->fin_data[1], 4, 0);
}

// Hands out the current value and steps the counter, which wraps from 65535 to 0. The result is in
// host order.
uint16_t
fr_nextipid(fr_info *)
{
	return ipf_ipid++;
}

// Finishes and sends a reply. The caller must already have set addresses, protocol, length and the
// payload's checksum; for IPv4 the length is in host order, because send_one swaps it. This adds
// the version, TTL or hop limit and, for IPv4, the TOS, ID and DF bit.
int
fr_send_ip(fr_info *fin, struct mbuf *m, struct mbuf **mpp)
{
	const int v = fin->fin_sum.ps_version & 0xf;
	if (v != 4 && v != 6) {
		m_freem(m);
		*mpp = nullptr;
		return EINVAL;
	}
	void *ip = mtod(m, void *);
	if (v == 4) {
		struct ip *ip4 = (struct ip *)ip;
		ip4->ip_vhl = (4 << 4) | 5;
		ip4->ip_tos = fin->fin_sum.ps_tos;
		ip4->ip_id = htons(fr_nextipid(fin));
		ip4->ip_off = ip_mtudisc != 0 ? IP_DF : 0;
		ip4->ip_ttl = (uint8_t)ip_defttl;
		ip4->ip_sum = 0;
	} else {
		uint8_t *p = (uint8_t *)ip;
		p[0] = (uint8_t)(0x60 | (p[0] & 0x0f));	// the class keeps its high bits
		((struct ip6_hdr *)ip)->ip6_hlim = 64;
	}

	// A fresh description of the reply, not of the packet it answers. Being zeroed, it has
	// direction 0 and no rule, so fr_fastroute treats an IPv4 reply like an inbound packet that
	// leaves elsewhere: it is accounted, checked for state and passed through outbound NAT.
	fr_info fnew;
	memset(&fnew, 0, sizeof(fnew));
	fnew.fin_iface = fin->fin_iface;
	fnew.fin_sum.ps_flags = FIF_NOCKSUM;
	fnew.fin_sum.ps_version = (uint8_t)v;
	fnew.fin_mbuf = m;
	fnew.fin_mbufp = mpp;
	fnew.fin_iphdr = ip;
	*mpp = m;
	if (fr_makefrip(v == 4 ? 20 : 40, ip, &fnew) == -1)
		return EINVAL;

	const frentry *fr = fin->fin_rule;
	const frdest *fdp = nullptr;
	struct ifnet *difp = nullptr;
	// A reply follows the rule's second destination when that names an existing interface.
	// Otherwise fdp stays null and the reply uses the interface of the packet it answers.
	if (fr != nullptr && (fr->fe_type & ~FRT_BUILTIN) == FRT_IPF && usable(fr->fe_tifs_ifp[1])) {
		fdp = &fr->fe_tifs[1];
		difp = fr->fe_tifs_ifp[1];
	}
	return fr_fastroute(m, mpp, &fnew, fdp, difp);
}

// Builds a bare 20-byte TCP header with the ports swapped and sends it through fr_send_ip. Returns
// -1 when no reset is due or no mbuf can be had.
int
fr_send_reset(fr_info *fin)
{
	const int v = fin->fin_sum.ps_version & 0xf;
	if ((v != 4 && (v != 6 || !have_inet6())) || no_reply(fin))
		return -1;
	const uint8_t *tcp = fin->fin_payload;
	if ((fin->fin_tcpflags & 0x04) != 0)	// never answer a reset
		return -1;
	// The reply is computed from the segment's own fields, so one with a bad checksum is not
	// answered.
	if (fr_checkl4sum(fin) == -1)
		return -1;
	const int hlen = v == 4 ? 20 : 40;
	struct mbuf *m = reply_mbuf(hlen + 20);
	if (m == nullptr)
		return -1;
	uint8_t *p = mtod(m, uint8_t *);
	uint8_t *th = p + hlen;
	memcpy(th, tcp + 2, 2);
	memcpy(th + 2, tcp, 2);
	uint32_t seq, ack;
	memcpy(&seq, tcp + 4, 4);
	memcpy(&ack, tcp + 8, 4);
	// A segment with ACK set tells us the sequence number its sender expects next, so the reset
	// takes that number and needs no ACK of its own. Otherwise the sequence stays zero and the
	// reset must acknowledge what was sent.
	if ((fin->fin_tcpflags & 0x10) != 0) {
		memcpy(th + 4, &ack, 4);
		th[13] = 0x04;
	} else {
		const int thlen = (tcp[12] >> 4) << 2;
		// The acknowledgement covers the data plus one each for SYN and FIN. A plain SYN with
		// sequence 1000, a payload length of 20 and a 20-byte TCP header gives 1000 + 0 + 1 =
		// 1001.
		uint32_t a = ntohl(seq) + (uint32_t)(fin->fin_paylen - thlen);
		if ((fin->fin_tcpflags & 0x02) != 0)
			a++;
		if ((fin->fin_tcpflags & 0x01) != 0)
			a++;
		a = htonl(a);
		memcpy(th + 8, &a, 4);
		th[13] = 0x04 | 0x10;
	}
	th[12] = 5 << 4;
	memcpy(th + 14, tcp + 14, 2);
	if (v == 6) {
		reply_ip6(fin, (struct ip6_hdr *)p, IPPROTO_TCP, 20);
		// in6_cksum takes the pseudo-header addresses from the packet, so reply_ip6 has to run
		// first.
		const uint16_t sum = (uint16_t)in6_cksum(m, IPPROTO_TCP, 40, 20);
		memcpy(th + 16, &sum, 2);
		return fr_send_ip(fin, m, &m);
	}
	struct ip *ip = (struct ip *)p;
	// The IP header as the pseudo-header: addresses, protocol, TCP length.
	ip->ip_p = IPPROTO_TCP;
	ip->ip_src.s_addr = fin->fin_sum.ps_dst[0];
	ip->ip_dst.s_addr = fin->fin_sum.ps_src[0];
	// For the sum the length field holds the TCP length, as a pseudo-header would, and the header
	// bytes still zero add nothing. This works only before fr_send_ip sets version, TOS, ID and
	// TTL.
	ip->ip_len = htons(20);
	const uint16_t sum = (uint16_t)in_cksum(m, 40);
	memcpy(th + 16, &sum, 2);
	// Back to the real total length, in host order this time.
	ip->ip_len = 40;
	return fr_send_ip(fin, m, &m);
}

namespace {

// Builds an ICMPv6 error: 40 bytes of IPv6 header, 8 of ICMPv6, the offending header and as much
// of its payload as fits. Returns -1 if it cannot be built, and 0 if the packet was itself an
// error.
int
send_icmp6_err(int type, fr_info *fin, int dst)
{
	const int t6 = icmptoicmp6types(type);
	if (t6 == -1)
		return -1;
	if (fin->fin_sum.ps_proto == IPPROTO_ICMPV6 && (fin->fin_sum.ps_flags & FIF_SHORT) == 0 &&
	    fin->fin_payload[0] < 128)
		return 0;	// never an error about an error
	// With dst set the error appears to come from the host the packet was sent to; otherwise it
	// carries the address of the receiving interface.
	struct in6_addr src;
	if (dst != 0)
		memcpy(&src, fin->fin_sum.ps_dst, sizeof(src));
	else if (ifaddr6(fin->fin_iface, &src) == -1)
		return -1;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (m == nullptr)
		return -1;
	int size = MHLEN;
	if (fin->fin_pktlen + max_linkhdr >= 113) {
		(void)m_clget(m, M_DONTWAIT);
		if ((m->m_flags & M_EXT) == 0) {
			m_freem(m);
			return -1;
		}
		size = MCLBYTES;
	}
	int xtra = fin->fin_pktlen - 40;
	// 88 bytes of headers and 1192 of quoted payload make 1280, the smallest MTU an IPv6 link may
	// have, so the error fits without fragmentation.
	if (xtra > 1192)
		xtra = 1192;
	const int room = size - max_linkhdr - 88;
	if (room <= 0) {
		m_freem(m);
		return -1;
	}
	if (xtra > room)
		xtra = room;
	if (xtra < 0)
		xtra = 0;
	const int sz = 88 + xtra;
	m->m_data = (char *)m->m_data + max_linkhdr;
	m->m_len = m->m_pkthdr.len = sz;
	m->m_pkthdr.rcvif = nullptr;
	uint8_t *p = mtod(m, uint8_t *);
	// Clears just the two new headers, 40 + 8 bytes. What follows is overwritten by the quoted
	// packet.
	memset(p, 0, 48);
	uint8_t *icmp = p + 40;
	icmp[0] = (uint8_t)t6;
	icmp[1] = fin->fin_icmpcode;
	// Code 4 here is port unreachable, not IPv4's fragmentation needed:
	// the word after the checksum stays unused (zero).
	memcpy(icmp + 8, fin->fin_iphdr, 40);
	if (xtra > 0)
		m_copydata(fin->fin_mbuf, 40, xtra, icmp + 48);
	struct ip6_hdr *ip6 = (struct ip6_hdr *)p;
	reply_ip6(fin, ip6, IPPROTO_ICMPV6, sz - 40);
	ip6->ip6_src = src;
	const uint16_t sum = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, 40, (uint32_t)(sz - 40));
	memcpy(icmp + 2, &sum, 2);
	return fr_send_ip(fin, m, &m);
}

}  // namespace

// Answers a packet with an ICMP error that quotes its IP header and up to 8 bytes of payload. The
// code is taken from fin_icmpcode, so the caller sets that first. IPv6 packets go to
// send_icmp6_err, which translates the type.
int
fr_send_icmp_err(int type, fr_info *fin, int dst)
{
	if (type > 18 || fin->fin_icmpcode > 13)
		return -1;
	const int v = fin->fin_sum.ps_version & 0xf;
	if ((v != 4 && (v != 6 || !have_inet6())) || no_reply(fin))
		return -1;
	if (fr_checkl4sum(fin) == -1)
		return -1;
	if (v == 6)
		return send_icmp6_err(type, fin, dst);
	if (fin->fin_sum.ps_proto == IPPROTO_ICMP && (fin->fin_sum.ps_flags & FIF_SHORT) == 0) {
		// Only queries are answered with an error.
		const uint8_t t = fin->fin_payload[0];
		if (t != 8 && t != 13 && t != 15 && t != 17)
			return 0;
	}
	uint32_t src;
	if (dst != 0)
		src = fin->fin_sum.ps_dst[0];
	else if (ifaddr4(fin->fin_iface, &src) == -1)
		return -1;

	const int hlen = fin->fin_iphlen;
	int xtra = fin->fin_paylen > 0 ? (fin->fin_paylen < 8 ? fin->fin_paylen : 8) : 0;
	const int room = MHLEN - max_linkhdr;
	// 28 is the new IP header (20) plus the ICMP header (8). The quoted header must fit whole,
	// while the payload after it may be cut. With a 20-byte header and 8 bytes of payload the
	// reply is 56 bytes.
	if (28 + hlen > room)
		return -1;
	if (28 + hlen + xtra > room)
		xtra = room - 28 - hlen;
	const int sz = 28 + hlen + xtra;
	struct mbuf *m = reply_mbuf(sz);
	if (m == nullptr)
		return -1;
	uint8_t *p = mtod(m, uint8_t *);
	struct ip *ip = (struct ip *)p;
	uint8_t *icmp = p + 20;
	icmp[0] = (uint8_t)type;
	icmp[1] = fin->fin_icmpcode;
	// Fragmentation needed also reports the MTU, in the last two bytes of the ICMP header.
	// fr_fastroute points fin_iface at the outgoing interface beforehand so that the right MTU is
	// given.
	if (type == 3 && fin->fin_icmpcode == 4 && usable(fin->fin_iface)) {
		const uint16_t mtu = htons((uint16_t)fin->fin_iface->if_mtu);
		memcpy(icmp + 6, &mtu, 2);
	}
	memcpy(icmp + 8, fin->fin_iphdr, (size_t)hlen);
	struct ip *oip = (struct ip *)(icmp + 8);
	// The stack holds these two fields in host order. The quoted copy must look as it did on the
	// wire, so the copy is swapped and the original left alone.
	oip->ip_len = htons(oip->ip_len);
	oip->ip_off = htons(oip->ip_off);
	memcpy(icmp + 8 + hlen, (const uint8_t *)fin->fin_iphdr + hlen, (size_t)xtra);
	// The ICMP checksum covers the ICMP part alone, with no pseudo-header, so it does not depend
	// on the addresses filled in below.
	const uint16_t sum = ipf_cksum((const uint16_t *)icmp, sz - 20);
	memcpy(icmp + 2, &sum, 2);
	ip->ip_p = IPPROTO_ICMP;
	ip->ip_src.s_addr = src;
	ip->ip_dst.s_addr = fin->fin_sum.ps_src[0];
	ip->ip_len = (uint16_t)sz;
	return fr_send_ip(fin, m, &m);
}

// Sends a packet out of a chosen interface and uses up the mbuf, clearing *mpp so that the caller
// does not touch it again. Returns 0, an errno, -1 if NAT refused the packet, or -2 if nothing
// says where to send it.
int
fr_fastroute(struct mbuf *m0, struct mbuf **mpp, fr_info *fin, const frdest *fdp,
    struct ifnet *fdifp)
{
	struct mbuf *m = m0;
	int error = 0;
	struct route_cache rc;
	memset(&rc, 0, sizeof(rc));
	struct rtentry *rt = nullptr;

	// Checksum flags left by the receiving interface would mean something else to the sending one.
	m->m_pkthdr.csum_flags = 0;
	if ((fin->fin_sum.ps_version & 0xf) != 4) {
		*mpp = nullptr;
		return fastroute6(m, fin, fdp, fdifp);
	}
	struct ip *ip = mtod(m, struct ip *);
	struct ifnet *ifp = fdp != nullptr ? fdifp : fin->fin_iface;
	if (!usable(ifp))
		ifp = nullptr;
	// With no interface named, only a rule marked FRF_FASTROUTE lets the routing table choose one.
	// This exit comes before the counters at done.
	if (ifp == nullptr && (fin->fin_rule == nullptr ||
	    (fin->fin_rule->fe_flags & FRF_FASTROUTE) == 0)) {
		m_freem(m);
		*mpp = nullptr;
		return -2;
	}

	struct sockaddr_in dst;
	memset(&dst, 0, sizeof(dst));
	dst.sin_len = sizeof(dst);
	dst.sin_family = AF_INET;
	dst.sin_addr = fdp != nullptr && fdp->fd_addr[0] != 0 ?
	    in_addr{fdp->fd_addr[0]} : ip->ip_dst;
	if (rtcache_setdst(&rc, (const struct sockaddr *)&dst) == 0)
		rt = rtcache_init(&rc);
	if (ifp == nullptr && rt != nullptr)
		ifp = rt->rt_ifp;
	if (rt == nullptr || ifp == nullptr) {
		error = in_localaddr(dst.sin_addr) ? EHOSTUNREACH : ENETUNREACH;
		m_freem(m);
		goto done;
	}
	{
		// The next hop is the destination itself, or the gateway if the route has one. It only
		// steers the link layer; the IP destination is not changed.
		struct sockaddr_in hop = dst;
		if ((rt->rt_flags & RTF_GATEWAY) != 0 && rt->rt_gateway != nullptr &&
		    rt->rt_gateway->sa_family == AF_INET)
			memcpy(&hop, rt->rt_gateway, sizeof(hop));
		rt->rt_use++;

		// Sent anywhere but to the duplicate's destination, an inbound
		// packet leaves as an outbound one of the new interface.
		const bool dup = fin->fin_rule != nullptr && fdp == &fin->fin_rule->fe_dif;
		if (fin->fin_dir == 0 && !dup) {
			struct ifnet *sifp = fin->fin_iface;
			const int sdir = fin->fin_dir;
			frentry *srule = fin->fin_rule;
			// The accounting, state and NAT calls read interface, direction and rule from fin, so
			// it describes an outbound packet while they run. All three are restored on both
			// outcomes, as the caller's fin still stands for the inbound packet.
			fin->fin_iface = ifp;
			fin->fin_dir = 1;
			fr_acctpkt(fin);
			fin->fin_rule = nullptr;
			uint32_t pass = 0;
			if (srule == nullptr || (srule->fe_flags & FRF_RETMASK) == 0)
				(void)fr_checkstate(fin, &pass);
			const int r = fr_checknatout(fin, &pass);
			fin->fin_iface = sifp;
			fin->fin_dir = sdir;
			fin->fin_rule = srule;
			if (r == -1) {
				m_freem(m);
				error = -1;
				goto done;
			}
		}
		ip = mtod(m, struct ip *);
		// Clearing the sum makes send_one compute it afresh over the header as it is now.
		ip->ip_sum = 0;

		const int hlen = ip_hl(ip) << 2;
		const int iplen = ip->ip_len;
		if ((int)ifp->if_mtu >= iplen) {
			error = send_one(ifp, m, &hop, rt);
			goto done;
		}
		// Data per fragment, rounded down to a multiple of 8 because offsets count 8-byte units.
		// An MTU of 576 with a 20-byte header leaves 556, so len is 552.
		const int len = (int)((ifp->if_mtu - (u_long)hlen) & ~7u);
		if ((ip->ip_off & IP_DF) != 0 || len <= 0) {
			const uint8_t code = fin->fin_icmpcode;
			struct ifnet *sifp = fin->fin_iface;
			fin->fin_icmpcode = 4;
			fin->fin_iface = ifp;
			(void)fr_send_icmp_err(3, fin, 1);
			fin->fin_icmpcode = code;
			fin->fin_iface = sifp;
			m_freem(m);
			error = EMSGSIZE;
			goto done;
		}

		// Every piece after the first: a header of its own and the data
		// by reference; the last keeps the incoming more-fragments bit.
		struct mbuf *chain = nullptr, *last = nullptr;
		const uint16_t off0 = ip->ip_off;
		// With iplen 4020, hlen 20 and len 1480, this loop builds pieces at 1500 and 2980, with
		// offset fields 185 and 370 and data of 1480 and 1040 bytes. The first 1480 bytes stay in
		// m.
		for (int off = hlen + len; off < iplen; off += len) {
			struct mbuf *mh = reply_mbuf(20);
			if (mh == nullptr) {
				error = ENOBUFS;
				break;
			}
			struct ip *mhip = mtod(mh, struct ip *);
			memcpy(mhip, ip, 20);
			mhip->ip_vhl = (4 << 4) | 5;
			const int dlen = off + len < iplen ? len : iplen - off;
			mhip->ip_off = (uint16_t)(((off - hlen) >> 3) + (off0 & IP_OFFMASK));
			mhip->ip_off |= off0 & IP_DF;
			if (off + dlen < iplen || (off0 & IP_MF) != 0)
				mhip->ip_off |= IP_MF;
			mhip->ip_len = (uint16_t)(20 + dlen);
			mh->m_next = m_copym(m, off, dlen, M_DONTWAIT);
			if (mh->m_next == nullptr) {
				m_freem(mh);
				error = ENOBUFS;
				break;
			}
			mh->m_pkthdr.len = 20 + dlen;
			mhip->ip_sum = 0;
			if (last == nullptr)
				chain = mh;
			else
				last->m_nextpkt = mh;
			last = mh;
		}
		// Nothing has been sent yet, so a shortage of mbufs drops the whole packet rather than
		// leaving the receiver with part of it.
		if (error != 0) {
			while (chain != nullptr) {
				struct mbuf *n = chain->m_nextpkt;
				chain->m_nextpkt = nullptr;
				m_freem(chain);
				chain = n;
			}
			m_freem(m);
			goto done;
		}
		// A negative count trims from the tail, here -2520 for the 4020-byte packet. It has to
		// wait until the loop has referenced the data being cut off.
		m_adj(m, hlen + len - iplen);
		ip = mtod(m, struct ip *);
		ip->ip_len = (uint16_t)(hlen + len);
		ip->ip_off = off0 | IP_MF;
		ip->ip_sum = 0;
		m->m_pkthdr.len = hlen + len;
		error = send_one(ifp, m, &hop, rt);
		while (chain != nullptr) {
			struct mbuf *n = chain->m_nextpkt;
			// Unlinked before sending, as the interface takes one packet and not the chain. After
			// a failed send the remaining pieces are freed unsent.
			chain->m_nextpkt = nullptr;
			if (error == 0)
				error = send_one(ifp, chain, &hop, rt);
			else
				m_freem(chain);
			chain = n;
		}
	}
done:
	fr_frouteok[error == 0 ? 0 : 1]++;
	rtcache_free(&rc);
	*mpp = nullptr;
	return error;
}

// Puts a packet back into the stack: an outbound one through the IP output routine, an inbound one
// on the protocol's input queue. The mbuf is used up either way.
int
ipf_inject(fr_info *fin, struct mbuf *m)
{
	const bool v6 = (fin->fin_sum.ps_version & 0xf) == 6;
	if (v6 && (&ip6_output == nullptr || &ip6intrq == nullptr)) {
		m_freem(m);
		return EAFNOSUPPORT;
	}
	if (fin->fin_dir == 1) {
		// The output path needs softnet_lock, and the caller may already hold it. Taking a held
		// mutex again would not work, so it is entered and left here only when it was free.
		const bool held = mutex_owned(softnet_lock) != 0;
		if (!held)
			mutex_enter(softnet_lock);
		const int error = v6 ?
		    ip6_output(m, nullptr, nullptr, IPV6_FORWARDING, nullptr, nullptr, nullptr) :
		    ip_output(m, nullptr, nullptr, IP_FORWARDING, nullptr, nullptr);
		if (!held)
			mutex_exit(softnet_lock);
		return error;
	}
	struct ifqueue *q = v6 ? &ip6intrq : &ipintrq;
	// The queue is shared with interrupt handlers, so the full test and the enqueue happen at one
	// raised level, which both exits lower again.
	const int s = splvm();
	if (IF_QFULL(q)) {
		IF_DROP(q);
		splx(s);
		m_freem(m);
		return ENOBUFS;
	}
	IF_ENQUEUE(q, m);
	splx(s);
	schednetisr(v6 ? NETISR_IPV6 : NETISR_IP);
	return 0;
}

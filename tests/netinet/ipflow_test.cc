// The IPv4 flow cache of a gateway kernel at kernel level: Ethernet frames
// received on fin (an Ethernet interface) are forwarded out of fout (an
// interface without ARP recording what it is given). A flow is made after
// an ordinary forward and then taken straight from Ethernet input; the
// packets it must leave to normal input, trimming, aging, the reap order,
// the two sysctl nodes, a packet filter switching the cache off, the
// checksum update against a recomputation, and a bounded fuzz of headers.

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
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "net/route.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_flow.h"
#include "lib/libkern/libkern.h"
#include "tests/netinet/ipflow_env.h"
#include "tests/runner/ktest.h"

namespace {

struct ifnet *const fin = &ipflow_env_ec.ec_if;
struct ifnet &fout = ipflow_env_fout;
struct ifqueue &out = ipflow_env_outq;
struct sockaddr_in &last_dst = ipflow_env_last_dst;
int &out_error = ipflow_env_out_error;
const uint8_t bcast_mac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t mcast_mac[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
using pkt = ipflow_pkt;
constexpr uint32_t GW = IPFLOW_GW, NEAR = IPFLOW_NEAR, FAR = IPFLOW_FAR, FAR2 = IPFLOW_FAR2;

uint16_t
host_sum(const uint8_t *p, int len)
{
	return ipflow_env_sum(p, len);
}
struct mbuf *
frame(const pkt &k)
{
	return ipflow_env_frame(k);
}
int
route(int req, uint32_t net)
{
	return ipflow_env_route(req, net);
}
int
drain()
{
	return ipflow_env_drain();
}
void
boot()
{
	ipflow_env_boot();
}

// Received on fin; 1 when the fast path forwarded it (it is left on the
// IP input queue, and then dropped from there, otherwise).
int
receive(const pkt &k)
{
	const int before = ipintrq.ifq_len;
	(*fin->if_input)(fin, frame(k));
	if (ipintrq.ifq_len == before)
		return 1;
	IF_PURGE(&ipintrq);
	return 0;
}

// Through normal input (the ordinary forward); the packets sent.
int
forward(const pkt &k)
{
	(*fin->if_input)(fin, frame(k));
	ipintr(nullptr);
	return drain();
}

// The number of the node under net.inet.ip, -1 when there is none.
int
ip_node_num(const char *node)
{
	static const int ipmib[3] = {4, 2, 0};
	const struct sysctlnode *rnode = nullptr;
	if (sysctl_locate(nullptr, ipmib, 3, &rnode, nullptr) != 0 || rnode == nullptr)
		return -1;
	for (uint32_t i = 0; i < rnode->sysctl_clen; i++)
		if (strcmp(rnode->sysctl_child[i].sysctl_name, node) == 0)
			return rnode->sysctl_child[i].sysctl_num;
	return -1;
}

int
sysctl_ip(const char *node, int v)
{
	int mib[4] = {4, 2, 0, ip_node_num(node)};
	if (mib[3] < 0)
		return -1;
	size_t oldlen = 0;
	sysctl_lock(true);
	const int error = sysctl_dispatch(mib, 4, nullptr, &oldlen, &v, sizeof(v), mib, nullptr,
	    nullptr);
	sysctl_unlock();
	return error;
}

void
slow_tick()
{
	pfslowtimo_now++;
	ipflow_slowtimo();
}

void
reset()
{
	boot();
	ip_maxflows = 256;
	out_error = 0;
	fout.if_flags |= IFF_UP;
	mutex_enter(softnet_lock);
	(void)ipflow_invalidate_all(64);
	mutex_exit(softnet_lock);
	(void)route(RTM_ADD, FAR & 0xffffff00);
	(void)route(RTM_ADD, FAR2 & 0xffffff00);
	IF_PURGE(&ipintrq);
	drain();
}

} // namespace

KTEST(ipflow, made_after_a_forward_and_taken_from_ethernet_input)
{
	reset();
	KT_EXPECT_EQ(ipflow_inuse, 0);
	KT_EXPECT_EQ(receive({}), 0);	// no flow yet
	KT_EXPECT_EQ(forward({}), 1);
	KT_EXPECT_EQ(ipflow_inuse, 1);
	const uint64_t fwd = ip_stat_get(IP_STAT_FASTFORWARD), total = ip_stat_get(IP_STAT_TOTAL);
	KT_EXPECT_EQ(receive({}), 1);
	struct mbuf *m = IF_DEQUEUE(&out);
	KT_ASSERT(m != nullptr);
	uint8_t h[20];
	m_copydata(m, 0, 20, h);
	KT_EXPECT_EQ(h[8], 63);
	KT_EXPECT_EQ(host_sum(h, 20), 0);
	KT_EXPECT_EQ(m->m_pkthdr.len, 36);
	m_freem(m);
	// Sent to the route's gateway.
	KT_EXPECT_EQ(last_dst.sin_addr.s_addr, htonl(GW));
	// Counted at the next slow tick, the flow kept.
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_FASTFORWARD), fwd);
	slow_tick();
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_FASTFORWARD), fwd + 1);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_TOTAL), total + 1);
	KT_EXPECT_EQ(ipflow_inuse, 1);
	// A directly reached destination goes to itself.
	pkt near;
	near.dst = NEAR;
	KT_EXPECT_EQ(forward(near), 1);
	KT_EXPECT_EQ(receive(near), 1);
	KT_EXPECT_EQ(last_dst.sin_addr.s_addr, htonl(NEAR));
	KT_EXPECT_EQ(drain(), 1);
	// Interface-verified checksums are trusted, good and bad.
	pkt hw;
	hw.badsum = true;
	hw.csum_flags = M_CSUM_IPv4 | M_CSUM_IPv4_BAD;
	fin->if_csum_flags_rx = M_CSUM_IPv4;
	KT_EXPECT_EQ(receive(hw), 0);
	hw.badsum = false;
	hw.csum_flags = M_CSUM_IPv4;
	KT_EXPECT_EQ(receive(hw), 1);
	fin->if_csum_flags_rx = 0;
	KT_EXPECT_EQ(drain(), 1);
	// Forwarding off: nothing is taken.
	ipforwarding = 0;
	KT_EXPECT_EQ(receive({}), 0);
	ipforwarding = 1;
	// Unused for 5 seconds (ten ticks), the flows go.
	for (int i = 0; i < 10; i++)
		slow_tick();
	KT_EXPECT_EQ(ipflow_inuse, 0);
}

KTEST(ipflow, packets_left_to_normal_input)
{
	reset();
	KT_EXPECT_EQ(forward({}), 1);
	KT_EXPECT_EQ(ipflow_inuse, 1);
	pkt opts, ttl1, bcast, mcast, bad, tos;
	opts.options = true;
	ttl1.ttl = 1;
	bcast.mac = bcast_mac;
	mcast.mac = mcast_mac;
	bad.badsum = true;
	tos.tos = 0x10;	// another flow
	static const struct {
		const char *name;
		const pkt *k;
	} cases[] = {
		{"options", &opts}, {"ttl 1", &ttl1}, {"broadcast", &bcast}, {"multicast", &mcast},
		{"bad checksum", &bad}, {"another tos", &tos},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(receive(*c.k), 0);
		if (drain() != 0)
			KT_EXPECT_STREQ(c.name, "sent");
	}
	// The flow itself is still taken.
	KT_EXPECT_EQ(receive({}), 1);
	KT_EXPECT_EQ(drain(), 1);
	// ICMP makes no flow; maxflows 0 makes none.
	pkt icmp;
	icmp.dst = FAR2;
	icmp.proto = IPPROTO_ICMP;
	KT_EXPECT_EQ(forward(icmp), 1);
	KT_EXPECT_EQ(ipflow_inuse, 1);
}

KTEST(ipflow, trailing_bytes_are_trimmed)
{
	reset();
	KT_EXPECT_EQ(forward({}), 1);
	pkt k;
	k.trailing = 10;
	KT_EXPECT_EQ(receive(k), 1);
	struct mbuf *m = IF_DEQUEUE(&out);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 36);
	KT_EXPECT_EQ(m->m_len, 36);
	m_freem(m);
	// A chain is trimmed at its tail.
	struct mbuf *f = frame(k);
	struct mbuf *tail = m_split(f, 40, M_DONTWAIT);
	KT_ASSERT(tail != nullptr);
	m_cat(f, tail);
	f->m_pkthdr.len = 14 + 36 + 10;
	const int before = ipintrq.ifq_len;
	(*fin->if_input)(fin, f);
	KT_EXPECT_EQ(ipintrq.ifq_len, before);
	m = IF_DEQUEUE(&out);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 36);
	KT_EXPECT_EQ(m_length(m), 36u);
	m_freem(m);
}

KTEST(ipflow, an_unusable_route_goes_at_the_next_tick)
{
	reset();
	pkt far2;
	far2.dst = FAR2;
	KT_EXPECT_EQ(forward({}), 1);
	KT_EXPECT_EQ(forward(far2), 1);
	KT_EXPECT_EQ(ipflow_inuse, 2);
	// A deleted route: the fast path refuses at once, the tick frees it.
	KT_EXPECT_EQ(route(RTM_DELETE, FAR2 & 0xffffff00), 0);
	KT_EXPECT_EQ(receive(far2), 0);
	slow_tick();
	KT_EXPECT_EQ(ipflow_inuse, 1);
	KT_EXPECT_EQ(receive({}), 1);
	KT_EXPECT_EQ(drain(), 1);
	// The outgoing interface down: the same.
	fout.if_flags &= ~IFF_UP;
	KT_EXPECT_EQ(receive({}), 0);
	slow_tick();
	KT_EXPECT_EQ(ipflow_inuse, 0);
	fout.if_flags |= IFF_UP;
	// Output errors are counted as cannot-forward at the flow's end.
	KT_EXPECT_EQ(forward({}), 1);
	const uint64_t cant = ip_stat_get(IP_STAT_CANTFORWARD);
	out_error = ENOBUFS;
	KT_EXPECT_EQ(receive({}), 1);
	out_error = EHOSTDOWN;
	KT_EXPECT_EQ(receive({}), 1);
	out_error = 0;
	mutex_enter(softnet_lock);
	(void)ipflow_invalidate_all(0);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_CANTFORWARD), cant + 2);
}

KTEST(ipflow, reap_takes_the_oldest_and_at_the_limit_reuses_it)
{
	reset();
	pkt far2;
	far2.dst = FAR2;
	KT_EXPECT_EQ(forward({}), 1);
	slow_tick();
	KT_EXPECT_EQ(forward(far2), 1);
	KT_EXPECT_EQ(ipflow_inuse, 2);
	// At the limit the new flow takes the older one's place.
	ip_maxflows = 2;
	pkt tos;
	tos.tos = 0x10;
	KT_EXPECT_EQ(forward(tos), 1);
	KT_EXPECT_EQ(ipflow_inuse, 2);
	KT_EXPECT_EQ(receive({}), 0);
	KT_EXPECT_EQ(receive(far2), 1);
	KT_EXPECT_EQ(receive(tos), 1);
	KT_EXPECT_EQ(drain(), 2);
	// Same expiry: the less used goes first.
	slow_tick();
	KT_EXPECT_EQ(forward(far2), 1);
	KT_EXPECT_EQ(forward(tos), 1);
	KT_EXPECT_EQ(receive(far2), 1);
	KT_EXPECT_EQ(drain(), 1);
	ip_maxflows = 1;
	mutex_enter(softnet_lock);
	ipflow_prune();
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ipflow_inuse, 1);
	KT_EXPECT_EQ(receive(far2), 1);
	KT_EXPECT_EQ(receive(tos), 0);
	KT_EXPECT_EQ(drain(), 1);
}

KTEST(ipflow, hashsize_and_maxflows_nodes)
{
	reset();
	pkt far2;
	far2.dst = FAR2;
	KT_EXPECT_EQ(forward({}), 1);
	KT_EXPECT_EQ(forward(far2), 1);
	KT_EXPECT_EQ(ip_node_num("maxflows"), 13);
	KT_EXPECT_EQ(ip_node_num("hashsize"), 19);
	static const int refused[] = {0, 3, 100, -64};
	for (int v : refused) {
		KT_EXPECT_EQ(sysctl_ip("hashsize", v), EINVAL);
		KT_EXPECT_EQ(ip_hashsize, 64);
		KT_EXPECT_EQ(ipflow_inuse, 2);
	}
	KT_EXPECT_EQ(sysctl_ip("hashsize", 128), 0);
	KT_EXPECT_EQ(ip_hashsize, 128);
	KT_EXPECT_EQ(ipflow_inuse, 0);
	// The rebuilt table works.
	KT_EXPECT_EQ(forward({}), 1);
	KT_EXPECT_EQ(forward(far2), 1);
	KT_EXPECT_EQ(receive(far2), 1);
	KT_EXPECT_EQ(drain(), 1);
	// maxflows 0 prunes at once and makes no more.
	KT_EXPECT_EQ(sysctl_ip("maxflows", 0), 0);
	KT_EXPECT_EQ(ip_maxflows, 0);
	KT_EXPECT_EQ(ipflow_inuse, 0);
	KT_EXPECT_EQ(forward({}), 1);
	KT_EXPECT_EQ(ipflow_inuse, 0);
	KT_EXPECT_EQ(receive({}), 0);
	KT_EXPECT_EQ(sysctl_ip("maxflows", 256), 0);
	KT_EXPECT_EQ(sysctl_ip("hashsize", 64), 0);
}

namespace {
int
pass_hook(void *, struct mbuf **, struct ifnet *, int)
{
	return 0;
}
} // namespace

KTEST(ipflow, a_filter_hook_empties_and_bypasses_the_cache)
{
	reset();
	KT_EXPECT_EQ(forward({}), 1);
	KT_EXPECT_EQ(ipflow_inuse, 1);
	KT_EXPECT_EQ(pfil_add_hook(pass_hook, nullptr, PFIL_IN, &inet_pfil_hook), 0);
	KT_EXPECT_EQ(ipflow_inuse, 0);
	// Forwarded the normal way, through the hook, and never cached.
	KT_EXPECT_EQ(forward({}), 1);
	KT_EXPECT_EQ(ipflow_inuse, 0);
	KT_EXPECT_EQ(receive({}), 0);
	KT_EXPECT_EQ(pfil_remove_hook(pass_hook, nullptr, PFIL_IN, &inet_pfil_hook), 0);
	KT_EXPECT_EQ(forward({}), 1);
	KT_EXPECT_EQ(ipflow_inuse, 1);
	KT_EXPECT_EQ(receive({}), 1);
	KT_EXPECT_EQ(drain(), 1);
}

// Every stored checksum, 0xfffe and 0xffff among them: the header's id is
// chosen so the stored value is v, and the updated header must carry what
// the host computes afresh (0 and 0xffff being the same sum).
KTEST(ipflow, ttl_checksum_update_for_every_stored_value)
{
	int wrong = 0, tried = 0;
	for (uint32_t v = 0; v <= 0xffff; v++) {
		uint8_t h[20] = {0x45, 0, 0, 36, 0, 0, 0, 0, 64, 17, 0, 0, 10, 1, 0, 5, 10, 9, 0, 5};
		// The id that makes the stored checksum v: the sum of the rest
		// plus the id must be ~v.
		const uint16_t rest = (uint16_t)~host_sum(h, 20);
		uint32_t id = (uint32_t)(uint16_t)~v + (uint16_t)~rest;
		id = (id & 0xffff) + (id >> 16);
		h[4] = (uint8_t)(id >> 8);
		h[5] = (uint8_t)id;
		h[10] = (uint8_t)(v >> 8);
		h[11] = (uint8_t)v;
		if (host_sum(h, 20) != 0 && host_sum(h, 20) != 0xffff)
			continue;	// no header stores v (the sum is never zero here)
		tried++;
		struct ip ip;
		memcpy(&ip, h, 20);
		ipflow_decttl(&ip);
		uint8_t r[20];
		memcpy(r, &ip, 20);
		h[8]--;
		h[10] = h[11] = 0;
		const uint16_t fresh = host_sum(h, 20);
		const uint16_t got = (uint16_t)(r[10] << 8 | r[11]);
		const bool zero = (got == 0 || got == 0xffff) && (fresh == 0 || fresh == 0xffff);
		if (r[8] != 63 || !(got == fresh || zero))
			wrong++;
	}
	KT_EXPECT_EQ(tried, 0x10000);
	KT_EXPECT_EQ(wrong, 0);
}

// Random headers, most near a cached flow's, offered to the fast path: a
// packet it takes must leave with TTL one less, a valid checksum and the
// total length; the others are left untouched for normal input.
KTEST(ipflow, fuzz_of_headers_against_a_table_of_flows)
{
	reset();
	static const uint32_t dsts[] = {FAR, FAR2, NEAR, FAR + 1, FAR2 + 7};
	for (uint32_t d : dsts) {
		pkt k;
		k.dst = d;
		(void)forward(k);
	}
	KT_EXPECT_EQ(ipflow_inuse, 5);
	uint32_t seed = 0x1234567;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	int taken = 0, bad = 0;
	for (int i = 0; i < 20000; i++) {
		pkt k;
		k.dst = dsts[rnd() % 5];
		k.trailing = (int)(rnd() % 4 == 0 ? rnd() % 20 : 0);
		struct mbuf *m = frame(k);
		uint8_t *ip = mtod(m, uint8_t *) + 14;
		const int flips = (int)(rnd() % 4);
		for (int j = 0; j < flips; j++)
			ip[rnd() % 20] ^= (uint8_t)(1u << (rnd() % 8));
		if (rnd() % 3 == 0) {	// a fixed-up checksum now and then
			ip[10] = ip[11] = 0;
			const uint16_t s = host_sum(ip, 20);
			ip[10] = (uint8_t)(s >> 8);
			ip[11] = (uint8_t)s;
		}
		uint8_t in[20];
		memcpy(in, ip, 20);
		const int len = m->m_pkthdr.len - 14;
		const int before = ipintrq.ifq_len;
		(*fin->if_input)(fin, m);
		if (ipintrq.ifq_len != before) {
			struct mbuf *q = IF_DEQUEUE(&ipintrq);
			uint8_t now[20];
			m_copydata(q, 0, 20, now);
			if (memcmp(now, in, 20) != 0 || q->m_pkthdr.len != len)
				bad++;
			m_freem(q);
			IF_PURGE(&ipintrq);
			continue;
		}
		struct mbuf *o = IF_DEQUEUE(&out);
		if (o == nullptr)
			continue;	// Ethernet input dropped it
		taken++;
		uint8_t h[20];
		m_copydata(o, 0, 20, h);
		const int iplen = h[2] << 8 | h[3];
		if (host_sum(h, 20) != 0 || h[8] != in[8] - 1 || in[0] != 0x45 ||
		    o->m_pkthdr.len != iplen)
			bad++;
		m_freem(o);
	}
	KT_EXPECT_GT(taken, 1000);
	KT_EXPECT_EQ(bad, 0);
	drain();
}

namespace {
uint8_t quoted[28];
int icmp_type = -1, icmp_code = -1;
// Blocks everything on the way out: on fout the forwarded packet, on fin
// the error sent back, whose quote is kept.
int
block_out_hook(void *, struct mbuf **mp, struct ifnet *ifp, int)
{
	struct mbuf *m = *mp;
	const int hl = (mtod(m, uint8_t *)[0] & 0x0f) * 4;
	if (ifp == fin && m->m_pkthdr.len >= hl + 8 + (int)sizeof(quoted)) {
		uint8_t h[8];
		m_copydata(m, hl, 8, h);
		icmp_type = h[0];
		icmp_code = h[1];
		m_copydata(m, hl + 8, (int)sizeof(quoted), quoted);
	}
	m_freem(m);
	*mp = nullptr;
	return EACCES;
}
} // namespace

// A packet the filter blocks on output is answered with a host
// unreachable quoting its header as it arrived (TTL and checksum
// untouched), whether it came in a small mbuf or in a cluster.
KTEST(ip_forward, a_filter_block_on_output_quotes_the_header_as_received)
{
	reset();
	KT_ASSERT_EQ(pfil_add_hook(block_out_hook, nullptr, PFIL_OUT, &inet_pfil_hook), 0);
	static const int payloads[] = {8, 400};
	for (const int payload : payloads) {
		pkt k;
		k.payload = payload;
		struct mbuf *m = frame(k);
		// The IP header on a 4-byte boundary, where drivers put it, so
		// input takes it where it lies.
		memmove(mtod(m, char *) + 2, mtod(m, char *), (size_t)m->m_len);
		m->m_data = mtod(m, char *) + 2;
		uint8_t sent[sizeof(quoted)];
		m_copydata(m, 14, (int)sizeof(sent), sent);
		memset(quoted, 0, sizeof(quoted));
		icmp_type = icmp_code = -1;
		(*fin->if_input)(fin, m);
		ipintr(nullptr);
		KT_EXPECT_EQ(icmp_type, 3);
		KT_EXPECT_EQ(icmp_code, 1);
		KT_EXPECT_EQ(quoted[8], 64);
		KT_EXPECT_EQ(host_sum(quoted, 20), 0);
		KT_EXPECT_EQ(memcmp(quoted, sent, sizeof(sent)), 0);
	}
	KT_EXPECT_EQ(pfil_remove_hook(block_out_hook, nullptr, PFIL_OUT, &inet_pfil_hook), 0);
	KT_EXPECT_EQ(drain(), 0);
}

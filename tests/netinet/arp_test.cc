// Address resolution on a recording Ethernet interface: the announcement
// at address set-up, requests while unresolved (one a second, five then
// reject), the one held packet, replies and requests answered, probes,
// duplicates, static entries, the timer's expiry and the ARP sysctl-free
// statistics.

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
#include "sys/cpu.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_dl.h"
#include "net/bpf.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/if_inarp.h"
#include "netinet/ip.h"
#include "netinet/igmp.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"

extern struct domain inetdomain;

// A fixed entropy source: identifications need bytes, not quality.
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

namespace {

struct ethercom tec;
struct ifqueue sent = {nullptr, nullptr, 0, 1000, 0};
const uint8_t our_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const uint8_t other_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x03};
const uint32_t OURS = 0x0a000001, PEER = 0x0a000002, SILENT = 0x0a000003;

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
	// A recorder has no filter to reprogram.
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
	return ifp;
}

// An ARP frame as the peer sends it.
struct mbuf *
arp_frame(struct ifnet *ifp, int op, const uint8_t *sha, uint32_t spa, const uint8_t *tha,
    uint32_t tpa, bool bcast)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 14 + 28;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 42);
	memcpy(p, bcast ? etherbroadcastaddr : our_mac, 6);
	memcpy(p + 6, sha, 6);
	p[12] = 0x08;
	p[13] = 0x06;
	uint8_t *a = p + 14;
	a[1] = 1;
	a[2] = 0x08;
	a[4] = 6;
	a[5] = 4;
	a[7] = (uint8_t)op;
	memcpy(a + 8, sha, 6);
	const uint32_t s = htonl(spa), t = htonl(tpa);
	memcpy(a + 14, &s, 4);
	memcpy(a + 18, tha, 6);
	memcpy(a + 24, &t, 4);
	return m;
}

void
deliver(struct ifnet *ifp, struct mbuf *m)
{
	// As Ethernet input queues it (the test has no soft interrupts).
	(void)ifp;
	if (memcmp(mtod(m, uint8_t *), etherbroadcastaddr, 6) == 0)
		m->m_flags |= M_BCAST;
	m_adj(m, 14);
	IF_ENQUEUE(&arpintrq, m);
	// The soft interrupt takes the network lock itself.
	mutex_exit(softnet_lock);
	arpintr(nullptr);
	mutex_enter(softnet_lock);
}

struct sent_arp {
	int op;
	uint8_t dst[6], sha[6];
	uint32_t spa, tpa;
};

// Takes the next recorded frame, which must be ARP.
bool
next_arp(struct sent_arp *out)
{
	struct mbuf *m = IF_DEQUEUE(&sent);
	if (m == nullptr)
		return false;
	uint8_t f[42];
	const bool ok = m->m_pkthdr.len == 42;
	if (ok) {
		m_copydata(m, 0, 42, f);
		memcpy(out->dst, f, 6);
		out->op = f[14 + 7];
		memcpy(out->sha, f + 22, 6);
		memcpy(&out->spa, f + 28, 4);
		memcpy(&out->tpa, f + 38, 4);
		out->spa = ntohl(out->spa);
		out->tpa = ntohl(out->tpa);
		KT_EXPECT_EQ(f[12], 0x08);
		KT_EXPECT_EQ(f[13], 0x06);
	}
	m_freem(m);
	return ok;
}

int
send_ip(struct ifnet *ifp, uint32_t dst, uint8_t mark)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 20;
	memset(mtod(m, void *), mark, 20);
	struct sockaddr_in d = sin4(dst);
	return ether_output(ifp, m, (const struct sockaddr *)&d, nullptr);
}

struct rtentry *
entry(uint32_t a)
{
	struct sockaddr_in s = sin4(a);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&s, 0);
	if (rt != nullptr)
		rt->rt_refcnt--;
	if (rt == nullptr || !(rt->rt_flags & RTF_HOST) || !(rt->rt_flags & RTF_LLINFO))
		return nullptr;
	return rt;
}

} // namespace

KTEST(arp, announcement_request_hold_reply_and_the_held_packet_sent)
{
	struct ifnet *ifp = boot();
	struct sent_arp a;
	// Setting the address announced it: sender and target both ours.
	KT_ASSERT(next_arp(&a));
	KT_EXPECT_EQ(a.op, 1);
	KT_EXPECT_EQ(a.spa, OURS);
	KT_EXPECT_EQ(a.tpa, OURS);
	KT_EXPECT_EQ(memcmp(a.dst, etherbroadcastaddr, 6), 0);
	KT_EXPECT_EQ(memcmp(a.sha, our_mac, 6), 0);
	IF_PURGE(&sent);

	mutex_enter(softnet_lock);
	const uint64_t dropped0 = arpstat[ARP_STAT_DFRDROPPED];
	KT_EXPECT_EQ(send_ip(ifp, PEER, 0x11), 0);
	KT_ASSERT(next_arp(&a));
	KT_EXPECT_EQ(a.op, 1);
	KT_EXPECT_EQ(a.spa, OURS);
	KT_EXPECT_EQ(a.tpa, PEER);
	// The same second: no second request, the newer packet replaces the held one.
	KT_EXPECT_EQ(send_ip(ifp, PEER, 0x22), 0);
	KT_EXPECT_EQ(sent.ifq_len, 0);
	KT_EXPECT_EQ(arpstat[ARP_STAT_DFRDROPPED] - dropped0, 1u);

	static const uint8_t zero[6] = {};
	(void)zero;
	deliver(ifp, arp_frame(ifp, 2, peer_mac, PEER, our_mac, OURS, false));
	// The held packet leaves for the peer's link address.
	KT_ASSERT_EQ(sent.ifq_len, 1);
	struct mbuf *m = IF_DEQUEUE(&sent);
	uint8_t f[34];
	m_copydata(m, 0, 34, f);
	KT_EXPECT_EQ(memcmp(f, peer_mac, 6), 0);
	KT_EXPECT_EQ(f[12], 0x08);
	KT_EXPECT_EQ(f[13], 0x00);
	KT_EXPECT_EQ(f[14], 0x22);
	m_freem(m);
	struct rtentry *rt = entry(PEER);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT_EQ(rt->rt_rmx.rmx_expire, (int64_t)time_second + arpt_keep);
	// Resolved: the next packet goes at once.
	KT_EXPECT_EQ(send_ip(ifp, PEER, 0x33), 0);
	KT_ASSERT_EQ(sent.ifq_len, 1);
	KT_EXPECT_EQ(memcmp(mtod(sent.ifq_head, uint8_t *), peer_mac, 6), 0);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

KTEST(arp, requests_probes_duplicates_and_static_entries)
{
	struct ifnet *ifp = boot();
	IF_PURGE(&sent);
	mutex_enter(softnet_lock);
	struct sent_arp a;
	// A request for our address is answered with our link address.
	deliver(ifp, arp_frame(ifp, 1, other_mac, 0x0a000005, etherbroadcastaddr, OURS, true));
	KT_ASSERT(next_arp(&a));
	KT_EXPECT_EQ(a.op, 2);
	KT_EXPECT_EQ(memcmp(a.dst, other_mac, 6), 0);
	KT_EXPECT_EQ(memcmp(a.sha, our_mac, 6), 0);
	KT_EXPECT_EQ(a.spa, OURS);
	KT_EXPECT_EQ(a.tpa, 0x0a000005u);
	// Asked for us, the sender was entered.
	KT_EXPECT(entry(0x0a000005) != nullptr);

	// A probe (sender 0.0.0.0) for ours is answered; one for another
	// address is not and enters nothing.
	static const uint8_t zero[6] = {};
	deliver(ifp, arp_frame(ifp, 1, other_mac, 0, zero, OURS, true));
	KT_ASSERT(next_arp(&a));
	KT_EXPECT_EQ(a.op, 2);
	KT_EXPECT_EQ(a.tpa, 0u);
	const int inuse = arp_inuse;
	deliver(ifp, arp_frame(ifp, 1, other_mac, 0, zero, 0x0a000009, true));
	KT_EXPECT_EQ(sent.ifq_len, 0);
	KT_EXPECT_EQ(arp_inuse, inuse);
	KT_EXPECT(entry(0x0a000009) == nullptr);

	// Somebody using our address: counted, and still answered.
	const uint64_t dup = arpstat[ARP_STAT_RCVLOCALSPA];
	deliver(ifp, arp_frame(ifp, 1, other_mac, OURS, zero, OURS, true));
	KT_EXPECT_EQ(arpstat[ARP_STAT_RCVLOCALSPA] - dup, 1u);
	KT_ASSERT(next_arp(&a));
	KT_EXPECT_EQ(a.op, 2);
	KT_EXPECT_EQ(memcmp(a.sha, our_mac, 6), 0);

	// Our own link address or the broadcast one as sender: dropped.
	const uint64_t local = arpstat[ARP_STAT_RCVLOCALSHA], bc = arpstat[ARP_STAT_RCVBCASTSHA];
	deliver(ifp, arp_frame(ifp, 1, our_mac, 0x0a000006, zero, OURS, true));
	deliver(ifp, arp_frame(ifp, 1, etherbroadcastaddr, 0x0a000006, zero, OURS, true));
	KT_EXPECT_EQ(arpstat[ARP_STAT_RCVLOCALSHA] - local, 1u);
	KT_EXPECT_EQ(arpstat[ARP_STAT_RCVBCASTSHA] - bc, 1u);
	KT_EXPECT_EQ(sent.ifq_len, 0);

	// Short and foreign-protocol packets are counted, not answered.
	const uint64_t badlen = arpstat[ARP_STAT_RCVBADLEN];
	struct mbuf *m = arp_frame(ifp, 1, other_mac, 0x0a000006, zero, OURS, true);
	m_adj(m, -10);
	deliver(ifp, m);
	KT_EXPECT_EQ(arpstat[ARP_STAT_RCVBADLEN] - badlen, 1u);

	// A reply changing a static entry is dropped.
	struct rtentry *rt = entry(0x0a000005);
	KT_ASSERT(rt != nullptr);
	rt->rt_flags |= RTF_STATIC;
	const uint64_t perm = arpstat[ARP_STAT_RCVOVERPERM];
	deliver(ifp, arp_frame(ifp, 2, peer_mac, 0x0a000005, our_mac, OURS, false));
	KT_EXPECT_EQ(arpstat[ARP_STAT_RCVOVERPERM] - perm, 1u);
	KT_EXPECT_EQ(memcmp(CLLADDR((struct sockaddr_dl *)rt->rt_gateway), other_mac, 6), 0);
	// Not static: the move is taken and counted.
	rt->rt_flags &= ~RTF_STATIC;
	const uint64_t over = arpstat[ARP_STAT_RCVOVER];
	deliver(ifp, arp_frame(ifp, 2, peer_mac, 0x0a000005, our_mac, OURS, false));
	KT_EXPECT_EQ(arpstat[ARP_STAT_RCVOVER] - over, 1u);
	KT_EXPECT_EQ(memcmp(CLLADDR((struct sockaddr_dl *)rt->rt_gateway), peer_mac, 6), 0);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

KTEST(arp, five_unanswered_requests_mark_the_destination_reject)
{
	struct ifnet *ifp = boot();
	IF_PURGE(&sent);
	mutex_enter(softnet_lock);
	struct sent_arp a;
	const time_t t0 = time_second;
	for (int i = 0; i < arp_maxtries; i++) {
		time_second = t0 + 1 + i;
		KT_EXPECT_EQ(send_ip(ifp, SILENT, (uint8_t)i), 0);
		KT_ASSERT(next_arp(&a));
		KT_EXPECT_EQ(a.tpa, SILENT);
	}
	time_second = t0 + 1 + arp_maxtries;
	KT_EXPECT_EQ(send_ip(ifp, SILENT, 0x55), 0);
	KT_EXPECT_EQ(sent.ifq_len, 0);
	struct rtentry *rt = entry(SILENT);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT(rt->rt_flags & RTF_REJECT);
	KT_EXPECT_EQ(rt->rt_rmx.rmx_expire, (int64_t)time_second + arpt_down);
	// Only the newest packet is held.
	struct llinfo_arp *la = (struct llinfo_arp *)rt->rt_llinfo;
	KT_ASSERT(la->la_hold != nullptr);
	KT_EXPECT_EQ(mtod(la->la_hold, uint8_t *)[0], 0x55);
	KT_EXPECT(la->la_hold->m_nextpkt == nullptr);
	// After the down time the next use asks again.
	time_second = time_second + arpt_down + 1;
	KT_EXPECT_EQ(send_ip(ifp, SILENT, 0x66), 0);
	KT_ASSERT(next_arp(&a));
	KT_EXPECT_EQ(a.tpa, SILENT);
	KT_EXPECT(!(rt->rt_flags & RTF_REJECT));
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

KTEST(arp, lla_format_and_ioctl)
{
	static const uint8_t a[6] = {0x02, 0xab, 0, 0x10, 0xff, 1};
	KT_EXPECT_EQ(strcmp(lla_snprintf(a, 6), "02:ab:00:10:ff:01"), 0);
	KT_EXPECT_EQ(arpioctl(0, nullptr), EOPNOTSUPP);
}

KTEST(arp, timer_refreshes_entries_in_use_and_frees_expired_ones)
{
	struct ifnet *ifp = boot();
	IF_PURGE(&sent);
	mutex_enter(softnet_lock);
	struct sent_arp a;
	const uint32_t used = 0x0a000007, idle = 0x0a000008;
	const uint32_t hosts[2] = {used, idle};
	for (uint32_t h : hosts) {
		KT_EXPECT_EQ(send_ip(ifp, h, 1), 0);
		deliver(ifp, arp_frame(ifp, 2, peer_mac, h, our_mac, OURS, false));
	}
	IF_PURGE(&sent);
	struct rtentry *ru = entry(used), *ri = entry(idle);
	KT_ASSERT(ru != nullptr && ri != nullptr);
	// Nearly expired: the one used lately is asked again and kept.
	time_second = ru->rt_rmx.rmx_expire - 10;
	ru->rt_rmx.rmx_pksent = time_second - 5;
	ri->rt_rmx.rmx_pksent = time_second - arpt_keep - 1;
	const int inuse = arp_inuse;
	mutex_exit(softnet_lock);
	arptimer(nullptr);
	mutex_enter(softnet_lock);
	KT_ASSERT(next_arp(&a));
	KT_EXPECT_EQ(a.op, 1);
	KT_EXPECT_EQ(a.tpa, used);
	KT_EXPECT_EQ(sent.ifq_len, 0);
	KT_EXPECT_EQ(arp_inuse, inuse);
	// Past expiry and idle: freed with its route.
	time_second = ri->rt_rmx.rmx_expire + 1;
	mutex_exit(softnet_lock);
	arptimer(nullptr);
	mutex_enter(softnet_lock);
	KT_EXPECT(entry(idle) == nullptr);
	KT_EXPECT(arp_inuse < inuse);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// IP options on input, over the same interface: the peer is resolved first
// so that the errors leave at once and can be read back.
namespace {

void
resolve_peer(struct ifnet *ifp)
{
	if (entry(PEER) == nullptr || ((struct sockaddr_dl *)entry(PEER)->rt_gateway)->sdl_alen == 0) {
		(void)send_ip(ifp, PEER, 0);
		deliver(ifp, arp_frame(ifp, 2, peer_mac, PEER, our_mac, OURS, false));
	}
	IF_PURGE(&sent);
}

// A datagram from the peer to dst with the given options (padded to words).
void
input_with_options(struct ifnet *ifp, uint32_t dst, const uint8_t *opt, int optlen)
{
	const int olen = (optlen + 3) & ~3, hlen = 20 + olen, len = hlen + 8;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, len);
	p[0] = (uint8_t)(0x40 | (hlen >> 2));
	p[2] = (uint8_t)(len >> 8);
	p[3] = (uint8_t)len;
	p[8] = 64;
	p[9] = 253;
	const uint32_t s = htonl(PEER), d = htonl(dst);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	memcpy(p + 20, opt, optlen);
	const uint16_t sum = (uint16_t)in_cksum(m, hlen);
	memcpy(p + 10, &sum, 2);
	ip_input(m);
}

// The type and code (pointer) of the first ICMP message sent, or -1.
int
sent_icmp(int *code)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&sent)) != nullptr) {
		uint8_t f[40];
		const int n = m->m_pkthdr.len < 40 ? m->m_pkthdr.len : 40;
		m_copydata(m, 0, n, f);
		m_freem(m);
		if (n >= 36 && f[12] == 0x08 && f[13] == 0x00 && f[14 + 9] == 1) {
			const int hl = (f[14] & 0xf) * 4;
			// A parameter problem carries its pointer instead of a code.
			*code = f[14 + hl] == 12 ? f[14 + hl + 4] : f[14 + hl + 1];
			IF_PURGE(&sent);
			return f[14 + hl];
		}
	}
	return -1;
}

} // namespace

KTEST(ipopt, malformed_options_and_source_routes_draw_their_errors)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	int code = -1;
	// Record route with its pointer at 3: parameter problem at the pointer byte.
	const uint8_t rr[7] = {7, 7, 3, 0, 0, 0, 0};
	input_with_options(ifp, OURS, rr, sizeof(rr));
	KT_EXPECT_EQ(sent_icmp(&code), 12);
	KT_EXPECT_EQ(code, 22);
	// Timestamp with flag 2: one byte past the pointer.
	const uint8_t ts[12] = {68, 12, 5, 2, 0, 0, 0, 0, 0, 0, 0, 0};
	input_with_options(ifp, OURS, ts, sizeof(ts));
	KT_EXPECT_EQ(sent_icmp(&code), 12);
	KT_EXPECT_EQ(code, 23);
	// A full timestamp option with overflow 15 wraps: parameter problem;
	// with 3 it becomes 4 and the packet goes on.
	uint8_t tsfull[8] = {68, 8, 9, 0xf0, 0, 0, 0, 0};
	input_with_options(ifp, OURS, tsfull, sizeof(tsfull));
	KT_EXPECT_EQ(sent_icmp(&code), 12);
	KT_EXPECT_EQ(code, 22);
	// A strict route whose next hop is on no attached network.
	const uint8_t ssrr[7] = {137, 7, 4, 192, 168, 5, 5};
	input_with_options(ifp, OURS, ssrr, sizeof(ssrr));
	KT_EXPECT_EQ(sent_icmp(&code), 3);
	KT_EXPECT_EQ(code, 5);
	// A route through us with forwsrcrt off.
	const uint8_t lsrr[7] = {131, 7, 4, 10, 0, 0, 2};
	ip_forwsrcrt = 0;
	input_with_options(ifp, OURS, lsrr, sizeof(lsrr));
	KT_EXPECT_EQ(sent_icmp(&code), 3);
	KT_EXPECT_EQ(code, 5);
	ip_forwsrcrt = 1;
	// Source routing not allowed at all.
	ip_allowsrcrt = 0;
	input_with_options(ifp, OURS, lsrr, sizeof(lsrr));
	KT_EXPECT_EQ(sent_icmp(&code), 3);
	KT_EXPECT_EQ(code, 9);
	ip_allowsrcrt = 1;
	const uint64_t bad = ip_stat_get(IP_STAT_BADOPTIONS);
	KT_EXPECT(bad >= 6u);
	mutex_exit(softnet_lock);
}

KTEST(ipopt, a_used_up_route_is_saved_reversed_for_the_reply)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	// Two hops recorded, pointer past them: the route is used up at us.
	const uint8_t lsrr[11] = {131, 11, 12, 10, 0, 0, 5, 10, 0, 0, 6};
	input_with_options(ifp, OURS, lsrr, sizeof(lsrr));
	struct mbuf *r = ip_srcroute();
	KT_ASSERT(r != nullptr);
	KT_ASSERT_EQ(r->m_len, 16);
	static const uint8_t want[16] = {10, 0, 0, 6, 1, 131, 11, 4, 10, 0, 0, 5, 10, 0, 0, 2};
	KT_EXPECT_EQ(memcmp(mtod(r, uint8_t *), want, 16), 0);
	m_freem(r);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

KTEST(ipopt, output_inserts_options_and_takes_the_first_hop)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	for (int firsthop = 0; firsthop < 2; firsthop++) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		MH_ALIGN(m, 28);
		m->m_len = m->m_pkthdr.len = 28;
		struct ip *ip = mtod(m, struct ip *);
		memset(ip, 0, 28);
		ip->ip_len = htons(28);
		ip->ip_ttl = 64;
		ip->ip_p = 253;
		// Without a first hop the packet goes to 10.0.0.9 (unresolved);
		// with one it goes to the peer.
		ip->ip_dst.s_addr = htonl(firsthop ? 0x0a000009 : PEER);
		struct mbuf *opt = m_get(M_WAIT, MT_SOOPTS);
		static const uint8_t rr[8] = {7, 7, 4, 0, 0, 0, 0, 1};
		const uint32_t fh = firsthop ? htonl(PEER) : 0;
		memcpy(mtod(opt, uint8_t *), &fh, 4);
		memcpy(mtod(opt, uint8_t *) + 4, rr, 8);
		opt->m_len = 12;
		KT_EXPECT_EQ(ip_output(m, opt, nullptr, 0, nullptr, nullptr), 0);
		m_freem(opt);
		KT_ASSERT_EQ(sent.ifq_len, 1);
		struct mbuf *f = IF_DEQUEUE(&sent);
		uint8_t b[50];
		KT_ASSERT_EQ(f->m_pkthdr.len, 14 + 36);
		m_copydata(f, 0, 50, b);
		m_freem(f);
		KT_EXPECT_EQ(memcmp(b, peer_mac, 6), 0);
		KT_EXPECT_EQ(b[14], 0x47);
		KT_EXPECT_EQ((b[16] << 8) | b[17], 36);
		KT_EXPECT_EQ(memcmp(b + 34, rr, 8), 0);
		KT_EXPECT_EQ(b[30], 10);
		KT_EXPECT_EQ(b[33], 2);
	}
	mutex_exit(softnet_lock);
}

// IGMP over the same interface.
namespace {

// The IGMP type of the next frame sent and its group, or -1.
int
sent_igmp(uint32_t *group)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&sent)) != nullptr) {
		uint8_t f[42];
		const int n = m->m_pkthdr.len < 42 ? m->m_pkthdr.len : 42;
		m_copydata(m, 0, n, f);
		m_freem(m);
		if (n >= 42 && f[14 + 9] == IPPROTO_IGMP) {
			KT_EXPECT_EQ(f[14 + 8], 1);	// TTL 1
			memcpy(group, f + 38, 4);
			*group = ntohl(*group);
			// Mapped onto the group's Ethernet address.
			KT_EXPECT_EQ(f[0], 0x01);
			KT_EXPECT_EQ(f[5], (uint8_t)*group);
			return f[34];
		}
	}
	return -1;
}

void
query(struct ifnet *ifp, int maxresp, uint32_t dst, uint32_t group)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 28;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 28);
	p[0] = 0x45;
	p[3] = 28;
	p[8] = 1;
	p[9] = IPPROTO_IGMP;
	const uint32_t s = htonl(0x0a0000fe), d = htonl(dst), g = htonl(group);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	p[20] = 0x11;
	p[21] = (uint8_t)maxresp;
	memcpy(p + 24, &g, 4);
	const uint16_t isum = (uint16_t)cpu_in_cksum(m, 8, 20, 0);
	memcpy(p + 22, &isum, 2);
	const uint16_t sum = (uint16_t)in_cksum(m, 20);
	memcpy(p + 10, &sum, 2);
	ip_input(m);
}

} // namespace

KTEST(igmp, reports_at_join_and_again_leaves_and_the_version_one_router)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	IF_PURGE(&sent);
	uint32_t g = 0;
	struct in_addr grp = {htonl(0xef010101)}, mdns = {htonl(0xe00000fb)};
	struct in_multi *inm = in_addmulti(&grp, ifp);
	KT_ASSERT(inm != nullptr);
	KT_EXPECT_EQ(sent_igmp(&g), IGMP_v2_HOST_MEMBERSHIP_REPORT);
	KT_EXPECT_EQ(g, 0xef010101u);
	// A local group is never reported.
	struct in_multi *local = in_addmulti(&mdns, ifp);
	KT_ASSERT(local != nullptr);
	KT_EXPECT_EQ(sent_igmp(&g), -1);
	mutex_exit(softnet_lock);
	// The repeat follows within 10 s (50 fast ticks).
	int ticks = 0;
	for (; ticks < 50 && sent.ifq_len == 0; ticks++)
		igmp_fasttimo();
	KT_EXPECT(ticks <= 50);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(sent_igmp(&g), IGMP_v2_HOST_MEMBERSHIP_REPORT);
	// A version-1 query: a report is scheduled and leaves are suppressed.
	query(ifp, 0, 0xe0000001, 0);
	KT_EXPECT_EQ(inm->inm_state, (u_int)IGMP_DELAYING_MEMBER);
	in_delmulti(inm);
	KT_EXPECT_EQ(sent_igmp(&g), -1);
	mutex_exit(softnet_lock);
	// 270 s without version-1 queries: leaves are sent again.
	for (int i = 0; i < IGMP_AGE_THRESHOLD; i++)
		igmp_slowtimo();
	mutex_enter(softnet_lock);
	inm = in_addmulti(&grp, ifp);
	KT_ASSERT(inm != nullptr);
	KT_EXPECT_EQ(sent_igmp(&g), IGMP_v2_HOST_MEMBERSHIP_REPORT);
	in_delmulti(inm);
	KT_EXPECT_EQ(sent_igmp(&g), IGMP_HOST_LEAVE_MESSAGE);
	KT_EXPECT_EQ(g, 0xef010101u);
	in_delmulti(local);
	KT_EXPECT_EQ(sent_igmp(&g), -1);
	mutex_exit(softnet_lock);
}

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
#include "sys/timetc.h"
#include "sys/sysctl.h"
#include "sys/timevar.h"
#include "sys/sched.h"
#include "sys/callout.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "sys/evcnt.h"
#include "sys/pool.h"
#include "sys/resource.h"
#include "sys/intr.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_dl.h"
#include "net/bpf.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/in_pcb.h"
#include "netinet/udp.h"
#include "sys/pool.h"
#include "netinet/tcp_var.h"
#include "netinet/if_inarp.h"
#include "netinet/ip.h"
#include "netinet/igmp.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_encap.h"
#include "netipsec/ipsec.h"
#include "sys/stat.h"
#include "tests/runner/ktest_allocfail.h"
#include "netinet/tcp.h"
#include "net/pfil.h"
#include "sys/protosw.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "sys/debug_check.h"
#include "tests/kern/sync/sync_env.h"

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

void	soinit(void);
void	soinit1(void);

namespace {

struct ethercom tec;
struct ifqueue sent = {nullptr, nullptr, 0, 1000, 0};
const uint8_t our_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const uint8_t other_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x03};
const uint32_t OURS = 0x0a000001, PEER = 0x0a000002, SILENT = 0x0a000003;
// The clock as boot leaves it: set, so nothing may take it for unset.
const time_t BOOT_SECOND = 1000;

// Called for each frame as it leaves (a peer that answers at once).
void (*on_send)(struct ifnet *, struct mbuf *);

void
rec_start(struct ifnet *ifp)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr) {
		IF_ENQUEUE(&sent, m);
		if (on_send != nullptr)
			on_send(ifp, m);
	}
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
	soinit();
	soinit1();
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	(void)&inetdomain;
	domaininit(true);
	ifinit();
	time_second = BOOT_SECOND;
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
	KT_EXPECT_EQ(rt->rt_rmx.rmx_expire, (int64_t)BOOT_SECOND + arpt_keep);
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
	// Made permanent while still incomplete, it holds packets and asks
	// nobody, and stays permanent.
	rt->rt_rmx.rmx_expire = 0;
	for (int i = 0; i < 2; i++) {
		time_second = time_second + 1;
		KT_EXPECT_EQ(send_ip(ifp, SILENT, (uint8_t)(0x70 + i)), 0);
		KT_EXPECT_EQ(sent.ifq_len, 0);
		KT_EXPECT_EQ(rt->rt_rmx.rmx_expire, (int64_t)0);
		KT_ASSERT(la->la_hold != nullptr);
		KT_EXPECT_EQ(mtod(la->la_hold, uint8_t *)[0], 0x70 + i);
	}
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

KTEST(arp, a_reply_is_written_on_a_private_copy_of_just_the_arp_bytes)
{
	struct ifnet *ifp = boot();
	IF_PURGE(&sent);
	mutex_enter(softnet_lock);
	static const uint8_t zero[6] = {};
	// A request padded to the Ethernet minimum, in storage of its own or
	// shared with another holder (a tap, a copy kept for later).
	static const struct {
		int frame;
		bool shared;
	} cases[] = {{42, false}, {60, false}, {42, true}, {60, true}};
	for (const auto &c : cases) {
		struct mbuf *r = arp_frame(ifp, 1, other_mac, 0x0a000005, zero, OURS, true);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m_clget(m, M_WAIT);
		m->m_len = m->m_pkthdr.len = c.frame;
		m->m_pkthdr.rcvif = ifp;
		memset(mtod(m, uint8_t *), 0xee, c.frame);
		m_copydata(r, 0, 42, mtod(m, uint8_t *));
		m_freem(r);
		uint8_t before[60];
		memcpy(before, mtod(m, uint8_t *), c.frame);
		struct mbuf *in = m;
		if (c.shared) {
			in = m_copym(m, 0, M_COPYALL, M_WAIT);
			KT_ASSERT(in != nullptr && M_READONLY(in));
		}
		deliver(ifp, in);
		struct sent_arp a;
		KT_EXPECT(next_arp(&a));
		KT_EXPECT_EQ(a.op, 2);
		KT_EXPECT_EQ(a.spa, OURS);
		KT_EXPECT_EQ(a.tpa, 0x0a000005u);
		KT_EXPECT_EQ(memcmp(a.dst, other_mac, 6), 0);
		KT_EXPECT_EQ(sent.ifq_len, 0);
		if (c.shared) {
			KT_EXPECT_EQ(memcmp(mtod(m, uint8_t *), before, c.frame), 0);
			m_freem(m);
		}
	}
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
	// Source routes by their length and pointer bytes: a length short of
	// the pointer is refused at the length byte, a pointer short of the
	// first address at the pointer; a route used up at us is delivered
	// (and the unknown protocol answered).
	static const struct {
		uint8_t opt[4];
		int type, code;
		uint64_t badopt;
	} routes[] = {
		{{131, 2, 4, 0}, 12, 21, 1}, {{137, 2, 4, 0}, 12, 21, 1},
		{{131, 3, 3, 0}, 12, 22, 1}, {{137, 3, 3, 0}, 12, 22, 1},
		{{131, 3, 4, 0}, 3, 2, 0}, {{137, 3, 4, 0}, 3, 2, 0},
		{{131, 3, 5, 0}, 3, 2, 0},
	};
	for (const auto &r : routes) {
		const uint64_t b0 = ip_stat_get(IP_STAT_BADOPTIONS);
		code = -1;
		input_with_options(ifp, OURS, r.opt, sizeof(r.opt));
		const int type = sent_icmp(&code);
		if (type != r.type || code != r.code || ip_stat_get(IP_STAT_BADOPTIONS) - b0 != r.badopt)
			ktest_fail_values(__FILE__, __LINE__, "route option length/pointer, type/code",
			    r.opt[1] << 8 | r.opt[2], type << 8 | code);
	}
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

// The options' length at its bounds (a word each, at most 40 bytes), a
// header too short to take them, and a packet that would pass the largest
// length with them: those leave without options.
KTEST(ipopt, insertion_bounds_on_option_and_packet_length)
{
	boot();
	const struct {
		int hdr, pktlen, optlen, inserted;
	} cases[] = {
	    {20, 20, 0, 0},
	    {20, 20, 1, 0},
	    {20, 20, 3, 0},
	    {20, 20, 4, 4},
	    {20, 20, 6, 0},
	    {20, 20, 36, 36},
	    {20, 20, MAX_IPOPTLEN, MAX_IPOPTLEN},
	    {20, 20, MAX_IPOPTLEN + 4, 0},
	    {19, 19, 4, 0},
	    {20, IP_MAXPACKET - 8, 8, 8},
	    {20, IP_MAXPACKET - 7, 8, 0},
	};
	for (const auto &c : cases) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		MH_ALIGN(m, 20);
		m->m_len = c.hdr;
		m->m_pkthdr.len = c.pktlen;
		struct ip *ip = mtod(m, struct ip *);
		memset(ip, 0, 20);
		ip->ip_len = htons((uint16_t)c.pktlen);
		ip->ip_dst.s_addr = htonl(0x0a000009);
		struct mbuf *opt = m_get(M_WAIT, MT_SOOPTS);
		const uint32_t fh = htonl(PEER);
		memcpy(mtod(opt, uint8_t *), &fh, 4);
		for (int i = 0; i < c.optlen; i++)
			mtod(opt, uint8_t *)[4 + i] = (uint8_t)(0x80 + i);
		opt->m_len = 4 + c.optlen;
		struct mbuf *const orig = m;
		KT_EXPECT_EQ(ip_insertoptions(&m, opt), c.inserted);
		ip = mtod(m, struct ip *);
		if (c.inserted == 0) {
			KT_EXPECT(m == orig);
			KT_EXPECT_EQ(m->m_pkthdr.len, c.pktlen);
			KT_EXPECT_EQ(ip->ip_dst.s_addr, htonl(0x0a000009));
		} else {
			KT_EXPECT_EQ(m->m_len, 20 + c.optlen);
			KT_EXPECT_EQ(m->m_pkthdr.len, c.pktlen + c.optlen);
			KT_EXPECT_EQ(ntohs(ip->ip_len), c.pktlen + c.optlen);
			KT_EXPECT_EQ(ip->ip_dst.s_addr, htonl(PEER));
			KT_EXPECT_EQ(mtod(m, uint8_t *)[20], 0x80);
			KT_EXPECT_EQ(mtod(m, uint8_t *)[19 + c.optlen], 0x80 + c.optlen - 1);
			m->m_pkthdr.len = m->m_len + (m->m_next != nullptr ? m->m_next->m_len : 0);
		}
		if (c.inserted == 0)
			m->m_pkthdr.len = m->m_len;
		m_freem(opt);
		m_freem(m);
	}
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

namespace {

// The one's complement sum of n bytes, folded.
uint16_t
fold_sum(const uint8_t *p, int n)
{
	uint32_t s = 0;
	for (int i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)s;
}

} // namespace

// A join's report and a leave, byte by byte: the group's Ethernet address
// (its low 23 bits under 01:00:5e), a 20-byte header with TTL 1, protocol
// 2, our source and the group as destination, both sums right, the
// message type and the group.
KTEST(igmp, a_report_and_a_leave_byte_by_byte)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	IF_PURGE(&sent);
	struct in_addr grp = {htonl(0xef81c305)};
	struct in_multi *inm = in_addmulti(&grp, ifp);
	KT_ASSERT(inm != nullptr);
	struct mbuf *mr = IF_DEQUEUE(&sent);
	in_delmulti(inm);
	struct mbuf *ml = IF_DEQUEUE(&sent);
	mutex_exit(softnet_lock);
	KT_ASSERT(mr != nullptr && ml != nullptr);
	struct mbuf *const frames[] = {mr, ml};
	const uint8_t types[] = {0x16, 0x17};
	for (int i = 0; i < 2; i++) {
		uint8_t f[42];
		KT_EXPECT_GE(frames[i]->m_pkthdr.len, 42);
		m_copydata(frames[i], 0, 42, f);
		m_freem(frames[i]);
		const uint8_t want_eth[14] = {0x01, 0x00, 0x5e, 0x01, 0xc3, 0x05, 0x02, 0x00, 0x00, 0x00,
		    0x00, 0x01, 0x08, 0x00};
		KT_EXPECT_EQ(memcmp(f, want_eth, 14), 0);
		const uint8_t *ip = f + 14;
		// Identification and header sum vary; the rest is fixed.
		const uint8_t want_ip[20] = {0x45, 0, 0, 28, ip[4], ip[5], 0, 0, 1, 2, ip[10], ip[11],
		    10, 0, 0, 1, 0xef, 0x81, 0xc3, 0x05};
		KT_EXPECT_EQ(memcmp(ip, want_ip, 20), 0);
		KT_EXPECT_EQ(fold_sum(ip, 20), 0xffff);
		const uint8_t *ig = ip + 20;
		KT_EXPECT_EQ(ig[0], types[i]);
		KT_EXPECT_EQ(ig[1], 0);
		KT_EXPECT_EQ(fold_sum(ig, 8), 0xffff);
		const uint8_t g[4] = {0xef, 0x81, 0xc3, 0x05};
		KT_EXPECT_EQ(memcmp(ig + 4, g, 4), 0);
	}
}

namespace {

// An IGMP message as a router or another member sends it, in a cluster
// when asked (the storage a driver hands up).
struct mbuf *
igmp_msg(struct ifnet *ifp, int type, int maxresp, uint32_t src, uint32_t dst, uint32_t group,
    bool cluster)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (cluster)
		m_clget(m, M_WAIT);
	m->m_len = m->m_pkthdr.len = 28;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 28);
	p[0] = 0x45;
	p[3] = 28;
	p[8] = 1;
	p[9] = IPPROTO_IGMP;
	const uint32_t s = htonl(src), d = htonl(dst), g = htonl(group);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	p[20] = (uint8_t)type;
	p[21] = (uint8_t)maxresp;
	memcpy(p + 24, &g, 4);
	const uint16_t isum = (uint16_t)cpu_in_cksum(m, 8, 20, 0);
	memcpy(p + 22, &isum, 2);
	const uint16_t sum = (uint16_t)in_cksum(m, 20);
	memcpy(p + 10, &sum, 2);
	return m;
}

// The number of packets queued on a raw socket and the source of the
// last one; the queue is emptied.
int
raw_take(struct socket *so, uint32_t *src)
{
	int n = 0;
	for (struct mbuf *rec = so->so_rcv.sb_mb; rec != nullptr; rec = rec->m_nextpkt) {
		struct mbuf *d = rec;
		while (d != nullptr && d->m_type != MT_DATA && d->m_type != MT_HEADER)
			d = d->m_next;
		if (d == nullptr)
			continue;
		uint8_t h[20];
		m_copydata(d, 0, 20, h);
		memcpy(src, h + 12, 4);
		*src = ntohl(*src);
		n++;
	}
	sbflush(&so->so_rcv);
	return n;
}

} // namespace

KTEST(igmp, queries_and_reports_move_a_membership_and_reach_raw_sockets)
{
	struct ifnet *ifp = boot();
	struct socket *raw = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &raw, SOCK_RAW, IPPROTO_IGMP, curlwp, nullptr), 0);
	mutex_enter(softnet_lock);
	IF_PURGE(&sent);
	const uint32_t G = 0xef020202, ALL = 0xe0000001, OTHER = 0x0a000009;
	struct in_addr grp = {htonl(G)};
	struct in_multi *inm = in_addmulti(&grp, ifp);
	KT_ASSERT(inm != nullptr);
	uint32_t g = 0;
	KT_EXPECT_EQ(sent_igmp(&g), IGMP_v2_HOST_MEMBERSHIP_REPORT);
	// The router records come from their own pool.
	KT_EXPECT_STREQ(igmp_rti_pool.pr_wchan, "igmppl");
	KT_EXPECT_EQ(igmp_rti_pool.pr_ipl, IPL_SOFTNET);
	KT_EXPECT(igmp_rti_pool.pr_nout >= 1u);
	static const struct {
		int type, maxresp;
		uint32_t src, dst;
		bool cluster;
		int counter;		// the statistic that grows by one
		bool raw;		// passed to raw sockets
		uint32_t raw_src;
		u_int state;
		int timer;		// -1: not checked
	} cases[] = {
		// A tenth of a second: one tick ahead.
		{0x11, 1, 0x0a0000fe, ALL, false, IGMP_STAT_RCV_QUERIES, true, 0x0a0000fe,
		    IGMP_DELAYING_MEMBER, 1},
		// Another member's report cancels ours.
		{0x16, 0, OTHER, G, false, IGMP_STAT_RCV_OURREPORTS, true, OTHER, IGMP_LAZY_MEMBER, 0},
		// A query to a unicast address is invalid and goes no further.
		{0x11, 100, 0x0a0000fe, OURS, false, IGMP_STAT_RCV_BADQUERIES, false, 0,
		    IGMP_LAZY_MEMBER, 0},
		// A booting host's report, in shared storage: the raw socket
		// sees the subnet as source.
		{0x12, 0, 0x00000005, G, true, IGMP_STAT_RCV_OURREPORTS, true, OURS & 0xffffff00,
		    IGMP_SLEEPING_MEMBER, 0},
		// A query while sleeping: awakening, no report scheduled.
		{0x11, 100, 0x0a0000fe, G, false, IGMP_STAT_RCV_QUERIES, true, 0x0a0000fe,
		    IGMP_AWAKENING_MEMBER, 0},
		// A version-1 query to the group, not to all hosts: invalid.
		{0x11, 0, 0x0a0000fe, G, false, IGMP_STAT_RCV_BADQUERIES, false, 0,
		    IGMP_AWAKENING_MEMBER, 0},
	};
	for (const auto &c : cases) {
		uint64_t before[IGMP_NSTATS];
		memcpy(before, igmpstat, sizeof(before));
		const uint32_t group = c.type == 0x11 && c.dst == ALL ? 0 : G;
		struct mbuf *m = igmp_msg(ifp, c.type, c.maxresp, c.src, c.dst, group, c.cluster);
		uint8_t orig[28];
		memcpy(orig, mtod(m, uint8_t *), 28);
		struct mbuf *in = m;
		if (c.cluster) {
			in = m_copym(m, 0, M_COPYALL, M_WAIT);
			KT_ASSERT(in != nullptr && M_READONLY(in));
		}
		ip_input(in);
		KT_EXPECT_EQ(igmpstat[c.counter] - before[c.counter], 1u);
		KT_EXPECT_EQ(igmpstat[IGMP_STAT_RCV_TOTAL] - before[IGMP_STAT_RCV_TOTAL], 1u);
		uint32_t src = 0;
		const int n = raw_take(raw, &src);
		KT_EXPECT_EQ(n, c.raw ? 1 : 0);
		if (c.raw)
			KT_EXPECT_EQ(src, c.raw_src);
		KT_EXPECT_EQ(inm->inm_state, c.state);
		if (c.timer >= 0)
			KT_EXPECT_EQ((int)inm->inm_timer, c.timer);
		if (c.cluster) {
			// The other holder of the storage still has the original.
			KT_EXPECT_EQ(memcmp(mtod(m, uint8_t *), orig, 28), 0);
			m_freem(m);
		}
	}
	// The invalid version-1 query still marked the router: a new join
	// reports in version 1 and leaving sends nothing.
	struct in_addr grp2 = {htonl(G + 1)};
	IF_PURGE(&sent);
	struct in_multi *inm2 = in_addmulti(&grp2, ifp);
	KT_ASSERT(inm2 != nullptr);
	KT_EXPECT_EQ(sent_igmp(&g), IGMP_v1_HOST_MEMBERSHIP_REPORT);
	in_delmulti(inm2);
	in_delmulti(inm);
	KT_EXPECT_EQ(sent_igmp(&g), -1);
	mutex_exit(softnet_lock);
	for (int i = 0; i < IGMP_AGE_THRESHOLD; i++)
		igmp_slowtimo();
	soclose(raw);
}

// Tunnels: address pairs in the radix tree, scoring functions, the raw
// fallback, and the ECN rules.
namespace {

int encap_seen;
void *encap_arg_seen;
void
encap_rec_input(struct mbuf *m, ...)
{
	encap_seen++;
	encap_arg_seen = encap_getarg(m);
	m_freem(m);
}
const struct protosw encap_rec_sw = {SOCK_RAW, &inetdomain, IPPROTO_IPV4, 0, encap_rec_input,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int score_given;
int
score_fn(struct mbuf *, int, int, void *)
{
	return score_given;
}

// An IPv4-in-IPv4 packet from src to dst.
struct mbuf *
tunnel_packet(uint32_t src, uint32_t dst)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 40;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 40);
	p[0] = 0x45;
	p[3] = 40;
	p[9] = IPPROTO_IPV4;
	const uint32_t s = htonl(src), d = htonl(dst);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	p[20] = 0x45;
	return m;
}

} // namespace

KTEST(encap, address_pairs_scores_and_the_raw_fallback)
{
	boot();
	mutex_enter(softnet_lock);
	const uint32_t LOCAL = 0x0a000001, REMOTE = 0xc0a80101;
	struct sockaddr_in sp = sin4(LOCAL), dp = sin4(REMOTE), full = sin4(0xffffffff);
	int tag = 7;
	const struct encaptab *e = encap_attach(AF_INET, IPPROTO_IPV4, sintosa(&sp), sintosa(&full),
	    sintosa(&dp), sintosa(&full), &encap_rec_sw, &tag);
	KT_ASSERT(e != nullptr);
	// The same pair again is refused.
	KT_EXPECT(encap_attach(AF_INET, IPPROTO_IPV4, sintosa(&sp), sintosa(&full), sintosa(&dp),
	    sintosa(&full), &encap_rec_sw, &tag) == nullptr);
	encap_seen = 0;
	encap4_input(tunnel_packet(REMOTE, LOCAL), 20, IPPROTO_IPV4);
	KT_EXPECT_EQ(encap_seen, 1);
	KT_EXPECT(encap_arg_seen == &tag);
	// Another source is nobody's: raw input takes it.
	encap4_input(tunnel_packet(0xc0a80102, LOCAL), 20, IPPROTO_IPV4);
	KT_EXPECT_EQ(encap_seen, 1);
	// By protocol: an entry for protocol 0 is for that protocol alone,
	// one for -1 for any.
	{
		static const struct {
			uint32_t remote;
			int proto;
			bool takes;
		} protos[] = {{0xc0a80110, 0, false}, {0xc0a80111, -1, true}, {0xc0a80112, 41, false},
		    {0xc0a80113, IPPROTO_IPV4, true}};
		const struct encaptab *ents[4];
		for (int i = 0; i < 4; i++) {
			struct sockaddr_in r = sin4(protos[i].remote);
			ents[i] = encap_attach(AF_INET, protos[i].proto, sintosa(&sp), sintosa(&full),
			    sintosa(&r), sintosa(&full), &encap_rec_sw, &tag);
			KT_ASSERT(ents[i] != nullptr);
			encap_seen = 0;
			encap4_input(tunnel_packet(protos[i].remote, LOCAL), 20, IPPROTO_IPV4);
			if ((encap_seen == 1) != protos[i].takes)
				ktest_fail_values(__FILE__, __LINE__, "entry protocol, taken", protos[i].proto,
				    encap_seen);
		}
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(encap_detach(ents[i]), 0);
		encap_seen = 1;
	}

	// A function scoring 65 beats the pair's 64; 64 ties and loses.
	int ftag = 9;
	const struct encaptab *f = encap_attach_func(AF_INET, -1, score_fn, &encap_rec_sw, &ftag);
	KT_ASSERT(f != nullptr);
	score_given = 65;
	encap4_input(tunnel_packet(REMOTE, LOCAL), 20, IPPROTO_IPV4);
	KT_EXPECT(encap_arg_seen == &ftag);
	score_given = 64;
	encap4_input(tunnel_packet(REMOTE, LOCAL), 20, IPPROTO_IPV4);
	KT_EXPECT(encap_arg_seen == &tag);
	// A score of 0 never wins, even alone.
	KT_EXPECT_EQ(encap_detach(e), 0);
	KT_EXPECT_EQ(encap_detach(e), ENOENT);
	score_given = 0;
	encap_seen = 0;
	encap4_input(tunnel_packet(REMOTE, LOCAL), 20, IPPROTO_IPV4);
	KT_EXPECT_EQ(encap_seen, 0);
	KT_EXPECT_EQ(encap_detach(f), 0);
	// Detached, the pair can be registered again.
	e = encap_attach(AF_INET, IPPROTO_IPV4, sintosa(&sp), sintosa(&full), sintosa(&dp),
	    sintosa(&full), &encap_rec_sw, &tag);
	KT_EXPECT(e != nullptr);
	KT_EXPECT_EQ(encap_detach(e), 0);
	// No IPv6 pairs until IPv6 exists.
	KT_EXPECT(encap_attach(AF_INET6, 41, sintosa(&sp), sintosa(&full), sintosa(&dp),
	    sintosa(&full), &encap_rec_sw, &tag) == nullptr);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

KTEST(encap, ecn_bits_between_inner_and_outer_headers)
{
	static const struct {
		bool ingress;
		int mode;
		uint8_t outer, inner, want;	// want: outer after ingress, inner after egress
	} cases[] = {
		{true, ECN_FORBIDDEN, 0x00, 0x03, 0x00},
		{true, ECN_ALLOWED, 0x00, 0xb3, 0xb0},
		{true, ECN_NOCARE, 0x00, 0xb3, 0xb3},
		{false, ECN_ALLOWED, 0x02, 0x10, 0x13},
		{false, ECN_ALLOWED, 0x00, 0x11, 0x11},
		{false, ECN_FORBIDDEN, 0x03, 0x10, 0x10},
	};
	for (const auto &c : cases) {
		uint8_t o = c.outer, i = c.inner;
		if (c.ingress) {
			ip_ecn_ingress(c.mode, &o, &i);
			KT_EXPECT_EQ(o, c.want);
		} else {
			ip_ecn_egress(c.mode, &o, &i);
			KT_EXPECT_EQ(i, c.want);
		}
	}
	// The IPv6 forms touch only the traffic class of the flow word.
	uint32_t outer = 0x60012345, inner = 0x6b312345;
	ip6_ecn_ingress(ECN_ALLOWED, &outer, &inner);
	KT_EXPECT_EQ(outer, 0x6b012345u);
	outer = 0x60212345;
	inner = 0x6b012345;
	ip6_ecn_egress(ECN_ALLOWED, &outer, &inner);
	KT_EXPECT_EQ(inner, 0x6b312345u);
}

// ICMP redirects, path-MTU learning and error rules; forwarding's
// redirect for a same-subnet next hop.
namespace {

// An ICMP message from the peer to us: type, code, second word, then a
// quoted header (destination qdst, total length qlen) and 8 bytes.
void
input_icmp(struct ifnet *ifp, int type, int code, uint32_t word, uint32_t qdst, int qlen)
{
	const int len = 20 + 8 + 28;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, len);
	p[0] = 0x45;
	p[3] = len;
	p[8] = 64;
	p[9] = IPPROTO_ICMP;
	const uint32_t s = htonl(PEER), d = htonl(OURS), w = htonl(word), q = htonl(qdst);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	uint8_t *ic = p + 20;
	ic[0] = (uint8_t)type;
	ic[1] = (uint8_t)code;
	memcpy(ic + 4, &w, 4);
	uint8_t *qi = ic + 8;
	qi[0] = 0x45;
	qi[2] = (uint8_t)(qlen >> 8);
	qi[3] = (uint8_t)qlen;
	qi[8] = 64;
	qi[9] = IPPROTO_UDP;
	memcpy(qi + 12, &d, 4);
	memcpy(qi + 16, &q, 4);
	uint16_t sum = (uint16_t)in4_cksum(m, 0, 20, len - 20);
	memcpy(ic + 2, &sum, 2);
	sum = (uint16_t)in_cksum(m, 20);
	memcpy(p + 10, &sum, 2);
	ip_input(m);
}

struct rtentry *
host_route(uint32_t a)
{
	struct sockaddr_in s = sin4(a);
	struct rtentry *rt = rtalloc1(sintosa(&s), 0);
	if (rt != nullptr)
		rt->rt_refcnt--;
	if (rt == nullptr || !(rt->rt_flags & RTF_HOST))
		return nullptr;
	return rt;
}

void
add_net_route(uint32_t net, uint32_t mask, uint32_t gw)
{
	struct sockaddr_in d = sin4(net), g = sin4(gw), mk = sin4(mask);
	KT_EXPECT_EQ(rtrequest(RTM_ADD, sintosa(&d), sintosa(&g), sintosa(&mk),
	    RTF_GATEWAY | RTF_STATIC, nullptr), 0);
}

} // namespace

KTEST(icmp, redirects_are_accepted_with_an_expiry_and_bad_codes_counted)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	add_net_route(0xc0a80700, 0xffffff00, PEER);
	const uint32_t TARGET = 0xc0a80709, NEWGW = 0x0a000003;
	icmp_rediraccept = 0;
	input_icmp(ifp, ICMP_REDIRECT, ICMP_REDIRECT_HOST, NEWGW, TARGET, 28);
	KT_EXPECT(host_route(TARGET) == nullptr);
	icmp_rediraccept = 1;
	const uint64_t badcode = icmp_stat_get(ICMP_STAT_BADCODE);
	input_icmp(ifp, ICMP_REDIRECT, 4, NEWGW, TARGET, 28);
	KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_BADCODE) - badcode, 1u);
	KT_EXPECT(host_route(TARGET) == nullptr);
	const uint64_t in5 = icmp_stat_get(ICMP_STAT_INHIST + (u_int)ICMP_REDIRECT);
	input_icmp(ifp, ICMP_REDIRECT, ICMP_REDIRECT_HOST, NEWGW, TARGET, 28);
	KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_INHIST + (u_int)ICMP_REDIRECT) - in5, 1u);
	struct rtentry *rt = host_route(TARGET);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT((rt->rt_flags & (RTF_DYNAMIC | RTF_GATEWAY)) == (RTF_DYNAMIC | RTF_GATEWAY));
	KT_EXPECT_EQ(satocsin(rt->rt_gateway)->sin_addr.s_addr, htonl(NEWGW));
	KT_EXPECT(!LIST_EMPTY(&rt->rt_timer));
	// Every code up to 3 (network, host and both by service type) is a
	// redirect for the host quoted; 4 and up are bad codes.
	static const struct {
		int code;
		bool taken;
	} codes[] = {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {5, false}};
	for (const auto &c : codes) {
		const uint32_t t = 0xc0a80720 + (uint32_t)c.code;
		const uint64_t bad = icmp_stat_get(ICMP_STAT_BADCODE);
		input_icmp(ifp, ICMP_REDIRECT, c.code, NEWGW, t, 28);
		struct rtentry *r = host_route(t);
		if ((r != nullptr) != c.taken ||
		    icmp_stat_get(ICMP_STAT_BADCODE) - bad != (c.taken ? 0u : 1u))
			ktest_fail_values(__FILE__, __LINE__, "redirect code, host route", c.code,
			    r != nullptr);
		if (r != nullptr)
			KT_EXPECT_EQ(satocsin(r->rt_gateway)->sin_addr.s_addr, htonl(NEWGW));
	}
	// A parameter problem about a multicast destination informs nobody.
	const uint64_t bc = icmp_stat_get(ICMP_STAT_BADCODE);
	input_icmp(ifp, ICMP_PARAMPROB, 0, 0, 0xe0000005, 28);
	KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_BADCODE) - bc, 1u);
	// Type 40 is counted nowhere.
	uint64_t before[ICMP_NSTATS];
	for (u_int i = 0; i < ICMP_NSTATS; i++)
		before[i] = icmp_stat_get(i);
	input_icmp(ifp, 40, 0, 0, TARGET, 28);
	for (u_int i = 0; i < ICMP_NSTATS; i++)
		KT_EXPECT_EQ(icmp_stat_get(i), before[i]);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// Unreachable codes run to 15; 16 and above are bad codes.
KTEST(icmp, unreachable_codes_run_to_15)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	const struct {
		int code;
		uint64_t bad;
	} cases[] = {{0, 0}, {3, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 1}, {255, 1}};
	for (const auto &c : cases) {
		const uint64_t bad = icmp_stat_get(ICMP_STAT_BADCODE);
		const uint64_t in = icmp_stat_get(ICMP_STAT_INHIST + (u_int)ICMP_UNREACH);
		input_icmp(ifp, ICMP_UNREACH, c.code, 0, 0xc0a80709, 28);
		KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_BADCODE) - bad, c.bad);
		KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_INHIST + (u_int)ICMP_UNREACH) - in, 1u);
	}
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// Each error type's last good code and the one past it; types run to 39,
// 40 and above are counted nowhere.
KTEST(icmp, error_codes_by_type_at_their_bounds)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	const struct {
		int type, code;
		uint64_t bad, in;
	} cases[] = {
	    {ICMP_SOURCEQUENCH, 0, 0, 1}, {ICMP_SOURCEQUENCH, 1, 1, 1},
	    {ICMP_TIMXCEED, 0, 0, 1},     {ICMP_TIMXCEED, 1, 0, 1},
	    {ICMP_TIMXCEED, 2, 1, 1},     {ICMP_PARAMPROB, 0, 0, 1},
	    {ICMP_PARAMPROB, 1, 0, 1},    {ICMP_PARAMPROB, 2, 1, 1},
	    {ICMP_REDIRECT, 4, 1, 1},     {39, 0, 0, 1},
	    {40, 0, 0, 0},
	};
	for (const auto &c : cases) {
		const uint64_t bad = icmp_stat_get(ICMP_STAT_BADCODE);
		const uint64_t in = c.type < 40 ? icmp_stat_get(ICMP_STAT_INHIST + (u_int)c.type) : 0;
		input_icmp(ifp, c.type, c.code, 0, 0xc0a80709, 28);
		KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_BADCODE) - bad, c.bad);
		if (c.type < 40)
			KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_INHIST + (u_int)c.type) - in, c.in);
	}
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

KTEST(icmp, path_mtu_is_learned_guessed_and_locked)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	add_net_route(0xc0a80800, 0xffffff00, PEER);
	static const struct {
		int mtu, dir, want;
	} plateaus[] = {{1500, 1, 1492}, {1492, 1, 1006}, {68, 1, 0}, {1500, -1, 2002},
		{65535, -1, 0}, {100, 1, 68}};
	for (const auto &c : plateaus)
		KT_EXPECT_EQ(ip_next_mtu(c.mtu, c.dir), c.want);
	// An older router's report (MTU 0) about a 1,500-byte datagram.
	struct icmp ic;
	memset(&ic, 0, sizeof(ic));
	ic.icmp_type = ICMP_UNREACH;
	ic.icmp_code = ICMP_UNREACH_NEEDFRAG;
	ic.icmp_ip.ip_vhl = 0x45;
	ic.icmp_ip.ip_len = htons(1500);
	ic.icmp_ip.ip_dst.s_addr = htonl(0xc0a80814);
	const uint64_t chg = icmp_stat_get(ICMP_STAT_PMTUCHG);
	icmp_mtudisc(&ic, ic.icmp_ip.ip_dst);
	struct rtentry *rt = host_route(0xc0a80814);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT_EQ(rt->rt_rmx.rmx_mtu, 1492u);
	KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_PMTUCHG) - chg, 1u);
	// A next-hop MTU of 200 is below the floor: the MTU gets locked.
	ic.icmp_ip.ip_dst.s_addr = htonl(0xc0a80815);
	ic.icmp_nextmtu = htons(200);
	icmp_mtudisc(&ic, ic.icmp_ip.ip_dst);
	rt = host_route(0xc0a80815);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT(rt->rt_rmx.rmx_locks & RTV_MTU);
	KT_EXPECT_EQ(rt->rt_rmx.rmx_mtu, 0u);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

KTEST(icmp, errors_about_errors_are_not_sent_but_about_requests_are)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	static const struct {
		int quoted_type;
		bool answered;
		int flags;
	} cases[] = {{ICMP_UNREACH, false, 0}, {ICMP_ECHO, true, 0}, {ICMP_TIMXCEED, false, 0},
		{ICMP_TSTAMP, true, 0}, {40, false, 0},
		// Nothing is said about what the security layer decrypted.
		{ICMP_ECHO, false, M_DECRYPTED}};
	for (const auto &c : cases) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 36;
		m->m_pkthdr.rcvif = ifp;
		m->m_flags |= c.flags;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, 36);
		p[0] = 0x45;
		p[3] = 36;
		p[8] = 64;
		p[9] = IPPROTO_ICMP;
		const uint32_t s = htonl(PEER), d = htonl(OURS);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		p[20] = (uint8_t)c.quoted_type;
		const uint64_t old = icmp_stat_get(ICMP_STAT_OLDICMP);
		icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_PORT, 0, 0);
		int code = -1;
		KT_EXPECT_EQ(sent_icmp(&code), c.answered ? ICMP_UNREACH : -1);
		const bool old_icmp = !c.answered && c.flags == 0;
		KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_OLDICMP) - old, old_icmp ? 1u : 0u);
	}
	mutex_exit(softnet_lock);
}

// An echo request whose first mbuf shares its cluster with another packet
// is answered from a copy: the other packet's bytes stay as they came.
KTEST(icmp, a_request_on_shared_storage_is_answered_from_a_copy)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m_clget(m, M_WAIT);
	m->m_len = m->m_pkthdr.len = 84;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 84);
	p[0] = 0x45;
	p[3] = 84;
	p[8] = 64;
	p[9] = IPPROTO_ICMP;
	const uint32_t s = htonl(PEER), d = htonl(OURS);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	p[20] = ICMP_ECHO;
	for (int i = 28; i < 84; i++)
		p[i] = (uint8_t)i;
	uint16_t sum = (uint16_t)in4_cksum(m, 0, 20, 64);
	memcpy(p + 22, &sum, 2);
	sum = (uint16_t)in_cksum(m, 20);
	memcpy(p + 10, &sum, 2);
	uint8_t before[84];
	memcpy(before, p, 84);
	struct mbuf *shared = m_copym(m, 0, M_COPYALL, M_WAIT);
	KT_ASSERT(shared != nullptr && M_READONLY(shared));
	ip_input(shared);
	int code = -1;
	KT_EXPECT_EQ(sent_icmp(&code), ICMP_ECHOREPLY);
	KT_EXPECT_EQ(memcmp(mtod(m, uint8_t *), before, 84), 0);
	m_freem(m);
	mutex_exit(softnet_lock);
}

KTEST(forward, ttl_too_big_and_a_redirect_for_a_same_subnet_next_hop)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	// Traffic for 192.168.9.0/24 goes through another router on the
	// peer's own subnet: the peer is told to use it directly.
	add_net_route(0xc0a80900, 0xffffff00, SILENT);
	ipforwarding = 1;
	static const struct {
		int ttl, len;
		bool df;
		int type, code;
		uint32_t word;
	} cases[] = {
		{1, 40, false, ICMP_TIMXCEED, 0, 0},
		{64, 40, false, ICMP_REDIRECT, ICMP_REDIRECT_HOST, SILENT},
		{64, 1600, true, ICMP_UNREACH, ICMP_UNREACH_NEEDFRAG, 1500},
	};
	for (const auto &c : cases) {
		IF_PURGE(&sent);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		if (c.len > MHLEN)
			m_clget(m, M_WAIT);
		m->m_len = m->m_pkthdr.len = c.len;
		m->m_pkthdr.rcvif = ifp;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, c.len);
		p[0] = 0x45;
		p[2] = (uint8_t)(c.len >> 8);
		p[3] = (uint8_t)c.len;
		p[6] = c.df ? 0x40 : 0;
		p[8] = (uint8_t)c.ttl;
		p[9] = IPPROTO_UDP;
		const uint32_t s = htonl(PEER), d = htonl(0xc0a80909);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		const uint16_t sum = (uint16_t)in_cksum(m, 20);
		memcpy(p + 10, &sum, 2);
		const uint64_t rs = ip_stat_get(IP_STAT_REDIRECTSENT);
		ip_input(m);
		// The ICMP message is the frame for the peer.
		int type = -1, code = -1;
		uint32_t word = 0;
		struct mbuf *f;
		while ((f = IF_DEQUEUE(&sent)) != nullptr) {
			uint8_t b[42];
			if (f->m_pkthdr.len >= 42) {
				m_copydata(f, 0, 42, b);
				if (b[12] == 0x08 && b[13] == 0 && b[14 + 9] == IPPROTO_ICMP &&
				    memcmp(b, peer_mac, 6) == 0) {
					type = b[34];
					code = b[35];
					word = (uint32_t)b[38] << 24 | (uint32_t)b[39] << 16 |
					    (uint32_t)b[40] << 8 | b[41];
				}
			}
			m_freem(f);
		}
		KT_EXPECT_EQ(type, c.type);
		KT_EXPECT_EQ(code, c.code);
		KT_EXPECT_EQ(word, c.word);
		KT_EXPECT_EQ(ip_stat_get(IP_STAT_REDIRECTSENT) - rs, c.type == ICMP_REDIRECT ? 1u : 0u);
	}
	ipforwarding = 0;
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// Software segmentation: 4,380 bytes at 1,460 become three segments.
namespace {

struct mbuf *tso_segs[8];
int tso_nsegs;
int
tso_collect(void *, struct mbuf *m)
{
	if (tso_nsegs < 8)
		tso_segs[tso_nsegs++] = m;
	else
		m_freem(m);
	return 0;
}

struct mbuf *
tso_packet(int payload)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	uint8_t h[40];
	memset(h, 0, sizeof(h));
	h[0] = 0x45;
	h[2] = (uint8_t)((40 + payload) >> 8);
	h[3] = (uint8_t)(40 + payload);
	h[4] = 0x12;
	h[5] = 0x34;
	h[8] = 64;
	h[9] = IPPROTO_TCP;
	const uint32_t s = htonl(OURS), d = htonl(PEER), seq = htonl(1000);
	memcpy(h + 12, &s, 4);
	memcpy(h + 16, &d, 4);
	h[20] = 0x13;
	h[21] = 0x88;
	h[23] = 80;
	memcpy(h + 24, &seq, 4);
	h[32] = 5 << 4;
	h[33] = 0x18;
	h[34] = 0x40;
	m_copyback(m, 0, 40, h);
	// Odd-length pieces: the segmenter must not care.
	uint8_t chunk[333];
	for (int off = 0; off < payload; off += (int)sizeof(chunk)) {
		const int n = payload - off < (int)sizeof(chunk) ? payload - off : (int)sizeof(chunk);
		for (int i = 0; i < n; i++)
			chunk[i] = (uint8_t)(off + i);
		m_copyback(m, 40 + off, n, chunk);
	}
	m->m_pkthdr.segsz = 1460;
	m->m_pkthdr.csum_flags = M_CSUM_TSOv4;
	return m;
}

} // namespace

KTEST(tso, software_segmentation_cuts_4380_bytes_into_three_checked_segments)
{
	boot();
	tso_nsegs = 0;
	KT_EXPECT_EQ(tcp4_segment(tso_packet(4380), tso_collect, nullptr), 0);
	KT_ASSERT_EQ(tso_nsegs, 3);
	for (int i = 0; i < 3; i++) {
		struct mbuf *m = tso_segs[i];
		KT_EXPECT_EQ(m->m_pkthdr.len, 1500);
		KT_EXPECT_EQ(m->m_pkthdr.csum_flags, 0u);
		uint8_t h[40];
		m_copydata(m, 0, 40, h);
		KT_EXPECT_EQ((h[2] << 8 | h[3]), 1500);
		KT_EXPECT_EQ((h[4] << 8 | h[5]), 0x1234 + i);
		uint32_t seq;
		memcpy(&seq, h + 24, 4);
		KT_EXPECT_EQ(ntohl(seq), 1000u + 1460u * (u_int)i);
		KT_EXPECT_EQ(h[33], 0x18);
		KT_EXPECT_EQ(in_cksum(m, 20), 0);
		KT_EXPECT_EQ(in4_cksum(m, IPPROTO_TCP, 20, 1480), 0);
		uint8_t b;
		m_copydata(m, 40 + 7, 1, &b);
		KT_EXPECT_EQ(b, (uint8_t)(1460 * i + 7));
		m_freem(m);
	}
}

KTEST(tso, ip_output_segments_for_an_interface_without_the_capability)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	KT_EXPECT_EQ(ip_output(tso_packet(4380), nullptr, nullptr, IP_RAWOUTPUT, nullptr, nullptr), 0);
	int frames = 0;
	struct mbuf *f;
	while ((f = IF_DEQUEUE(&sent)) != nullptr) {
		if (f->m_pkthdr.len == 14 + 1500)
			frames++;
		m_freem(f);
	}
	KT_EXPECT_EQ(frames, 3);
	mutex_exit(softnet_lock);
}

// Reverse ARP: the request's form, the server's answer, and ordinary ARP
// arriving with the reverse type.
namespace {

int rarp_requests;
bool
rarp_request(struct mbuf *req)
{
	uint8_t f[42];
	if (req->m_pkthdr.len < 42)
		return false;
	m_copydata(req, 0, 42, f);
	if (f[12] != 0x80 || f[13] != 0x35 || f[14 + 7] != ARPOP_REVREQUEST)
		return false;
	rarp_requests++;
	return true;
}
// The clock for a test body asleep with a timeout: ticks until it is back.
volatile bool clock_stop;
void
clock_lwp(void *)
{
	while (!clock_stop) {
		hardclock_ticks = hardclock_ticks + 1;
		callout_hardclock();
		callout_softclock(nullptr);
		yield();
	}
}

// A link with no server on it.
void
rarp_silent(struct ifnet *, struct mbuf *req)
{
	(void)rarp_request(req);
}
void
rarp_server(struct ifnet *ifp, struct mbuf *req)
{
	if (!rarp_request(req))
		return;
	struct mbuf *m = arp_frame(ifp, ARPOP_REVREPLY, peer_mac, PEER, our_mac, 0x0a000042, false);
	m_adj(m, 14);
	revarpinput(m);
}

} // namespace

KTEST(rarp, whoarewe_takes_the_servers_answer_and_arp_rides_the_reverse_type)
{
	struct ifnet *ifp = boot();
	IF_PURGE(&sent);
	rarp_requests = 0;
	on_send = rarp_server;
	struct in_addr srv, me;
	KT_EXPECT_EQ(revarpwhoarewe(ifp, &srv, &me), 0);
	on_send = nullptr;
	KT_EXPECT_EQ(rarp_requests, 1);
	KT_EXPECT_EQ(ntohl(srv.s_addr), PEER);
	KT_EXPECT_EQ(ntohl(me.s_addr), 0x0a000042u);
	// The request: reverse type, operation 3, our link address twice,
	// protocol addresses zero.
	struct mbuf *m = IF_DEQUEUE(&sent);
	KT_ASSERT(m != nullptr);
	uint8_t f[42];
	m_copydata(m, 0, 42, f);
	m_freem(m);
	KT_EXPECT_EQ(memcmp(f, etherbroadcastaddr, 6), 0);
	KT_EXPECT_EQ(memcmp(f + 22, our_mac, 6), 0);
	KT_EXPECT_EQ(memcmp(f + 32, our_mac, 6), 0);
	static const uint8_t zero4[4] = {};
	KT_EXPECT_EQ(memcmp(f + 28, zero4, 4), 0);
	KT_EXPECT_EQ(memcmp(f + 38, zero4, 4), 0);
	IF_PURGE(&sent);

	// An ARP request carried with the reverse type is answered as ARP.
	mutex_enter(softnet_lock);
	m = arp_frame(ifp, ARPOP_REQUEST, other_mac, 0x0a000007, etherbroadcastaddr, OURS, true);
	uint8_t *p = mtod(m, uint8_t *);
	p[12] = 0x80;
	p[13] = 0x35;
	ether_input(ifp, m);
	struct sent_arp a;
	KT_ASSERT(next_arp(&a));
	KT_EXPECT_EQ(a.op, ARPOP_REPLY);
	KT_EXPECT_EQ(a.tpa, 0x0a000007u);
	// A reverse reply when nobody asked is dropped.
	m = arp_frame(ifp, ARPOP_REVREPLY, peer_mac, PEER, our_mac, 0x0a000043, false);
	m_adj(m, 14);
	revarpinput(m);
	KT_EXPECT_EQ(sent.ifq_len, 0);
	mutex_exit(softnet_lock);
}

// With no server on the link: twenty reverse requests half a second
// apart, then ENETUNREACH, and nothing taken as our address.
KTEST(rarp, whoarewe_without_a_server_asks_twenty_times_then_gives_up)
{
	struct ifnet *ifp = boot();
	IF_PURGE(&sent);
	rarp_requests = 0;
	on_send = rarp_silent;
	struct in_addr srv = {0x55555555}, me = {0x55555555};
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	clock_stop = false;
	(void)sync_lwp_create("clock", SCHED_OTHER, PRI_KERNEL, clock_lwp, nullptr);
	const int t0 = hardclock_ticks;
	KT_EXPECT_EQ(revarpwhoarewe(ifp, &srv, &me), ENETUNREACH);
	const int waited = hardclock_ticks - t0;
	clock_stop = true;
	sync_wait_all();
	on_send = nullptr;
	KT_EXPECT_EQ(rarp_requests, 20);
	KT_EXPECT(waited >= 20 * (hz / 2));
	KT_EXPECT(waited <= 20 * (hz / 2 + 1));
	KT_EXPECT_EQ(srv.s_addr, 0x55555555u);
	KT_EXPECT_EQ(me.s_addr, 0x55555555u);
	IF_PURGE(&sent);
}

// A reverse reply is taken only whole (8 bytes and both address pairs by
// their lengths) and only for IPv4 or the trailer type; anything else is
// dropped and the next request's answer is the one taken.
namespace {

struct rarp_case {
	int trim;	// bytes cut off the first answer's end
	int pro;	// the first answer's protocol type
	int requests;
};
const struct rarp_case *rarp_first;
void
rarp_picky_server(struct ifnet *ifp, struct mbuf *req)
{
	if (!rarp_request(req))
		return;
	const bool first = rarp_requests == 1;
	struct mbuf *m = arp_frame(ifp, ARPOP_REVREPLY, peer_mac, PEER, our_mac,
	    first ? 0x0a000041 : 0x0a000042, false);
	m_adj(m, 14);
	if (first) {
		uint8_t *a = mtod(m, uint8_t *);
		a[2] = (uint8_t)(rarp_first->pro >> 8);
		a[3] = (uint8_t)rarp_first->pro;
		if (rarp_first->trim != 0)
			m_adj(m, -rarp_first->trim);
	}
	revarpinput(m);
}

} // namespace

KTEST(rarp, a_reply_is_taken_whole_and_for_ipv4_or_the_trailer_type_only)
{
	struct ifnet *ifp = boot();
	static const struct rarp_case cases[] = {
		{0, 0x0800, 1}, {0, 0x1000, 1}, {1, 0x0800, 2}, {1, 0x1000, 2},
		{0, 0x0801, 2}, {0, 0x07ff, 2}, {0, 0x0fff, 2}, {0, 0x1001, 2},
		{0, 0x0806, 2},
	};
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	clock_stop = false;
	(void)sync_lwp_create("clock", SCHED_OTHER, PRI_KERNEL, clock_lwp, nullptr);
	for (const auto &c : cases) {
		IF_PURGE(&sent);
		rarp_requests = 0;
		rarp_first = &c;
		on_send = rarp_picky_server;
		const bool failed = ktest_failed();
		struct in_addr srv = {0}, me = {0};
		KT_EXPECT_EQ(revarpwhoarewe(ifp, &srv, &me), 0);
		on_send = nullptr;
		KT_EXPECT_EQ(rarp_requests, c.requests);
		KT_EXPECT_EQ(ntohl(srv.s_addr), PEER);
		KT_EXPECT_EQ(ntohl(me.s_addr), c.requests == 1 ? 0x0a000041u : 0x0a000042u);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "rarp case trim, protocol", c.trim, c.pro);
	}
	clock_stop = true;
	sync_wait_all();
	IF_PURGE(&sent);
}

// Fragmentation at a route MTU of 576: 552-byte pieces at offsets 0, 69
// and 138 (in 8-byte units); an MTU of 27 leaves no room for any data.
KTEST(frag, a_1500_byte_datagram_at_mtu_576_and_mtu_27)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	static const struct {
		u_long mtu;
		int error, frags;
	} cases[] = {{576, 0, 3}, {27, EMSGSIZE, 0}};
	for (const auto &c : cases) {
		struct sockaddr_in d = sin4(PEER);
		struct rtentry *rt = rtalloc1(sintosa(&d), 1);
		KT_ASSERT(rt != nullptr);
		rt->rt_rmx.rmx_mtu = c.mtu;
		rtfree(rt);
		IF_PURGE(&sent);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		static uint8_t dg[1500];
		memset(dg, 0x5a, sizeof(dg));
		memset(dg, 0, 20);
		dg[0] = 0x45;
		dg[2] = 1500 >> 8;
		dg[3] = 1500 & 0xff;
		dg[8] = 64;
		dg[9] = IPPROTO_UDP;
		const uint32_t s = htonl(OURS), dd = htonl(PEER);
		memcpy(dg + 12, &s, 4);
		memcpy(dg + 16, &dd, 4);
		m_copyback(m, 0, sizeof(dg), dg);
		KT_EXPECT_EQ(ip_output(m, nullptr, nullptr, IP_RAWOUTPUT, nullptr, nullptr), c.error);
		static const int want_len[3] = {552, 552, 1480 - 1104}, want_off[3] = {0, 69, 138};
		int n = 0;
		struct mbuf *f;
		while ((f = IF_DEQUEUE(&sent)) != nullptr) {
			uint8_t h[34];
			m_copydata(f, 0, 34, h);
			if (n < 3) {
				const int len = (h[16] << 8 | h[17]) - 20;
				const int off = ((h[20] << 8 | h[21]) & 0x1fff);
				const bool mf = (h[20] & 0x20) != 0;
				KT_EXPECT_EQ(len, want_len[n]);
				KT_EXPECT_EQ(off, want_off[n]);
				KT_EXPECT_EQ(mf, n < 2);
				// The header checksum of each piece is good.
				struct mbuf *hm = m_copym(f, 14, 20, M_WAIT);
				KT_EXPECT_EQ(in_cksum(hm, 20), 0);
				m_freem(hm);
			}
			n++;
			m_freem(f);
		}
		KT_EXPECT_EQ(n, c.frags);
	}
	mutex_exit(softnet_lock);
}

// A bounded fuzz of input: mutated IPv4 (options, fragments), ICMP, UDP
// and ARP packets from the peer, all taken without a crash, and the IP
// counters of what was taken add up.
namespace {

uint32_t fuzz_seed = 12345;
uint32_t
fuzz_rand()
{
	fuzz_seed = fuzz_seed * 1103515245u + 12345u;
	return fuzz_seed >> 8;
}

void
fuzz_ip(struct ifnet *ifp, int kind)
{
	uint8_t p[160];	// header up to 60, 8 to 67 bytes after it
	memset(p, 0, sizeof(p));
	const int olen = kind == 0 ? 4 * (int)(fuzz_rand() % 11) : 0;
	const int hlen = 20 + olen;
	int len = hlen + 8 + (int)(fuzz_rand() % 60);
	p[0] = (uint8_t)(0x40 | (hlen >> 2));
	p[2] = (uint8_t)(len >> 8);
	p[3] = (uint8_t)len;
	p[8] = 64;
	p[9] = kind == 1 ? (uint8_t)IPPROTO_ICMP : kind == 2 ? (uint8_t)IPPROTO_UDP : (uint8_t)fuzz_rand();
	static const uint8_t optcodes[] = {IPOPT_EOL, IPOPT_NOP, IPOPT_RR, IPOPT_TS, IPOPT_LSRR,
		IPOPT_SSRR, IPOPT_RA, IPOPT_SECURITY};
	for (int i = 20; i < hlen; i++)
		p[i] = (i == 20 || fuzz_rand() % 4 == 0) ? optcodes[fuzz_rand() % 8] :
		    (uint8_t)fuzz_rand();
	if (kind == 3) {
		// A fragment somewhere in a datagram.
		const uint16_t off = (uint16_t)((fuzz_rand() % 2 ? 0x2000 : 0) | fuzz_rand() % 40);
		p[6] = (uint8_t)(off >> 8);
		p[7] = (uint8_t)off;
		p[4] = (uint8_t)(fuzz_rand() % 4);
	}
	const uint32_t s = htonl(PEER), d = htonl(fuzz_rand() % 8 == 0 ? 0x0a0000ff : OURS);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	for (int i = hlen; i < len; i++)
		p[i] = (uint8_t)fuzz_rand();
	if (kind == 1)
		p[hlen] = (uint8_t)(fuzz_rand() % 42);
	// A few bytes flipped anywhere, the header checksum made good most of
	// the time so that the mutation reaches past the first check.
	const int flips = (int)(fuzz_rand() % 3);
	for (int i = 0; i < flips; i++)
		p[fuzz_rand() % (uint32_t)len] ^= (uint8_t)(1u << (fuzz_rand() % 8));
	if (fuzz_rand() % 8 == 0)
		len -= (int)(fuzz_rand() % 20);
	if (len < 1)
		len = 1;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	m_copyback(m, 0, len, p);
	m->m_pkthdr.rcvif = ifp;
	if (len >= 20 && fuzz_rand() % 8 != 0) {
		mtod(m, uint8_t *)[10] = mtod(m, uint8_t *)[11] = 0;
		const int hl = (mtod(m, uint8_t *)[0] & 0xf) * 4;
		if (hl >= 20 && hl <= len) {
			const uint16_t sum = (uint16_t)in_cksum(m, hl);
			memcpy(mtod(m, uint8_t *) + 10, &sum, 2);
		}
	}
	ip_input(m);
}

} // namespace

KTEST(fuzz, mutated_ipv4_icmp_udp_fragment_and_arp_input)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	const uint64_t total0 = ip_stat_get(IP_STAT_TOTAL);
	const int N = 3000;
	for (int i = 0; i < N; i++) {
		const int kind = i % 5;
		if (kind < 4) {
			fuzz_ip(ifp, kind);
		} else {
			static const uint8_t zero[6] = {};
			struct mbuf *m = arp_frame(ifp, (int)(fuzz_rand() % 5), fuzz_rand() % 2 ? peer_mac :
			    other_mac, 0x0a000000 | (fuzz_rand() % 16), zero,
			    fuzz_rand() % 2 ? OURS : 0x0a000000 | (fuzz_rand() % 16), fuzz_rand() % 2);
			uint8_t *a = mtod(m, uint8_t *) + 14;
			a[fuzz_rand() % 8] ^= (uint8_t)fuzz_rand();
			if (fuzz_rand() % 4 == 0)
				m_adj(m, -(int)(fuzz_rand() % 30));
			deliver(ifp, m);
		}
		IF_PURGE(&sent);
	}
	// Every IPv4 packet was counted once; those dropped at the header
	// checks are no more than were taken.
	const uint64_t total = ip_stat_get(IP_STAT_TOTAL) - total0;
	KT_EXPECT_EQ(total, (uint64_t)(N - N / 5));
	KT_EXPECT(ip_stat_get(IP_STAT_BADSUM) + ip_stat_get(IP_STAT_TOOSHORT) +
	    ip_stat_get(IP_STAT_BADHLEN) + ip_stat_get(IP_STAT_BADLEN) <= ip_stat_get(IP_STAT_TOTAL));
	ip_reass_drain();
	mutex_exit(softnet_lock);
}

namespace {

// A fragment of datagram ID from 10.0.0.2: OFF data bytes in, LEN bytes,
// each byte its own offset in the datagram (mod 251).
struct mbuf *
frag(uint16_t id, int off, int len, bool mf, uint8_t tos = 0)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	struct ip ip;
	memset(&ip, 0, sizeof(ip));
	ip.ip_vhl = 0x45;
	ip.ip_tos = tos;
	ip.ip_len = htons((uint16_t)(20 + len));
	ip.ip_id = htons(id);
	ip.ip_off = htons((uint16_t)((off >> 3) | (mf ? IP_MF : 0)));
	ip.ip_ttl = 64;
	ip.ip_p = IPPROTO_UDP;
	ip.ip_src.s_addr = htonl(0x0a000002);
	ip.ip_dst.s_addr = htonl(0x0a000001);
	m_copyback(m, 0, 20, &ip);
	uint8_t b[2048];
	for (int done = 0; done < len;) {
		const int n = len - done < (int)sizeof(b) ? len - done : (int)sizeof(b);
		for (int i = 0; i < n; i++)
			b[i] = (uint8_t)((off + done + i) % 251);
		m_copyback(m, 20 + done, n, b);
		done += n;
	}
	return m;
}

// Hands a fragment in; the datagram when it completed one, else null.
struct mbuf *
reass(struct mbuf *m, int *error = nullptr)
{
	const int e = ip_reass_packet(&m, mtod(m, struct ip *));
	if (error != nullptr)
		*error = e;
	if (e != 0) {
		m_freem(m);
		return nullptr;
	}
	return m;
}

// The datagram holds LEN data bytes in order behind a 20-byte header.
bool
whole(struct mbuf *m, int len)
{
	if (m == nullptr || m->m_pkthdr.len != 20 + len)
		return false;
	const struct ip *ip = mtod(m, const struct ip *);
	if (ntohs(ip->ip_len) != 20 + len || ip->ip_off != 0 ||
	    ip->ip_src.s_addr != htonl(0x0a000002))
		return false;
	for (int i = 0; i < len; i++) {
		uint8_t c;
		m_copydata(m, 20 + i, 1, &c);
		if (c != (uint8_t)(i % 251))
			return false;
	}
	return true;
}

uint64_t
ipstat(u_int s)
{
	return ip_stat_get(s);
}

// Identifications that land in different chains: the chain comes from the
// identification's first byte on the wire.
uint16_t
spread(int i)
{
	return (uint16_t)((i << 8) | 0x55);
}

// Ages every queue out (a datagram lives 60 slow ticks).
void
flush_reass()
{
	for (int i = 0; i < 60; i++)
		ip_reass_slowtimo();
}

} // namespace

// In order, in reverse, with a repeated fragment, with a fragment that
// overlaps its predecessor's end and with one that covers a queued one:
// always the same datagram.
KTEST(reass, orders_duplicates_and_overlaps_give_the_same_datagram)
{
	boot();
	struct step {
		int off, len;
		bool mf;
	};
	static const struct {
		const char *name;
		step steps[4];
		int dropped;
	} cases[] = {
		{"in order", {{0, 64, true}, {64, 64, true}, {128, 40, false}}, 0},
		{"reverse", {{128, 40, false}, {64, 64, true}, {0, 64, true}}, 0},
		{"repeated", {{0, 64, true}, {0, 64, true}, {64, 104, false}}, 1},
		// 48..112 overlaps 0..64 by 16 bytes: trimmed at its front.
		{"overlap", {{0, 64, true}, {48, 64, true}, {112, 56, false}}, 0},
		// 0..128 covers the queued 64..96 and trims 96..136 at its front.
		{"covers", {{64, 32, true}, {96, 40, true}, {0, 128, true}, {136, 32, false}}, 0},
	};
	uint16_t id = 100;
	for (const auto &c : cases) {
		const uint64_t dropped0 = ipstat(IP_STAT_FRAGDROPPED), done0 = ipstat(IP_STAT_REASSEMBLED);
		struct mbuf *d = nullptr;
		for (const step &s : c.steps) {
			if (s.len == 0)
				break;
			// Only the step that fills the last gap gives the datagram.
			KT_EXPECT(d == nullptr);
			d = reass(frag(id, s.off, s.len, s.mf));
		}
		// The failing case by its index.
		KT_EXPECT_EQ(whole(d, 168) ? -1 : (int)(&c - cases), -1);
		KT_EXPECT_EQ(ipstat(IP_STAT_FRAGDROPPED) - dropped0, (uint64_t)c.dropped);
		KT_EXPECT_EQ(ipstat(IP_STAT_REASSEMBLED) - done0, (uint64_t)1);
		m_freem(d);
		id++;
	}
}

// Fragments too short to hold a transport header, a middle fragment not a
// multiple of 8, and a TOS that differs from the first: refused, counted,
// the packet left to the caller.
KTEST(reass, bad_fragments_are_refused_and_counted)
{
	boot();
	struct mbuf *first = reass(frag(200, 0, 64, true, 0x10));
	KT_EXPECT(first == nullptr);
	static const struct {
		const char *name;
		uint16_t id;
		int off, len;
		bool mf;
		uint8_t tos;
	} cases[] = {
		{"offset 8, 20-byte header", 201, 8, 64, false, 0},
		{"first fragment under 68 bytes", 202, 0, 40, true, 0},
		{"more fragments, 100 bytes", 203, 0, 100, true, 0},
		{"more fragments, no data", 204, 64, 0, true, 0},
		{"TOS differs", 200, 64, 64, false, 0x20},
	};
	for (const auto &c : cases) {
		const uint64_t bad0 = ipstat(IP_STAT_BADFRAGS);
		int error = 0;
		KT_EXPECT(reass(frag(c.id, c.off, c.len, c.mf, c.tos), &error) == nullptr);
		KT_EXPECT_EQ(error == EINVAL ? -1 : (int)(&c - cases), -1);
		KT_EXPECT_EQ(ipstat(IP_STAT_BADFRAGS) - bad0, (uint64_t)1);
	}
	// The first fragment still waits for a matching second.
	struct mbuf *d = reass(frag(200, 64, 104, false, 0x10));
	KT_EXPECT(d != nullptr && ntohs(mtod(d, struct ip *)->ip_len) == 188);
	m_freem(d);
}

// A datagram whose last fragment never comes lives 60 slow ticks; one
// adding up to more than 65,535 bytes is freed as too long.
KTEST(reass, timeout_and_too_long)
{
	boot();
	KT_EXPECT(reass(frag(300, 0, 64, true)) == nullptr);
	const uint64_t to0 = ipstat(IP_STAT_FRAGTIMEOUT);
	for (int i = 0; i < 59; i++)
		ip_reass_slowtimo();
	KT_EXPECT_EQ(ipstat(IP_STAT_FRAGTIMEOUT), to0);
	ip_reass_slowtimo();
	KT_EXPECT_EQ(ipstat(IP_STAT_FRAGTIMEOUT), to0 + 1);
	KT_EXPECT(reass(frag(300, 64, 64, false)) == nullptr);
	flush_reass();

	const uint64_t long0 = ipstat(IP_STAT_TOOLONG);
	int off = 0;
	for (; off + 1984 <= 65472; off += 1984)
		KT_EXPECT(reass(frag(301, off, 1984, true)) == nullptr);
	KT_EXPECT(reass(frag(301, off, 64, false)) == nullptr);
	KT_EXPECT_EQ(ipstat(IP_STAT_TOOLONG), long0 + 1);
	flush_reass();
}

// A drain ages the queues by the age at which, counting from the
// youngest, half the fragments (rounded up) are reached: of four
// fragments aged 0, 1, 2 and 2 ticks, only the youngest queue is kept.
KTEST(reass, a_drain_frees_the_queues_of_the_older_half_of_the_fragments)
{
	boot();
	flush_reass();
	KT_EXPECT(reass(frag(500, 0, 64, true)) == nullptr);
	KT_EXPECT(reass(frag(500, 128, 64, true)) == nullptr);
	ip_reass_slowtimo();
	KT_EXPECT(reass(frag(501, 0, 64, true)) == nullptr);
	ip_reass_slowtimo();
	KT_EXPECT(reass(frag(502, 0, 64, true)) == nullptr);
	const uint64_t to0 = ipstat(IP_STAT_FRAGTIMEOUT);
	ip_reass_drain();
	KT_EXPECT_EQ(ipstat(IP_STAT_FRAGTIMEOUT) - to0, 2u);
	struct mbuf *d = reass(frag(502, 64, 104, false));
	KT_EXPECT(whole(d, 168));
	m_freem(d);
	KT_EXPECT(reass(frag(501, 64, 104, false)) == nullptr);
	flush_reass();
}

// At the queue limit a new datagram's fragment is dropped (not with the
// limit at -1); a limit lowered under the queues in reassembly empties
// whole chains at the next slow tick until it holds.
KTEST(reass, queue_limit)
{
	boot();
	flush_reass();
	static const int limits[] = {200, -1};
	for (const int limit : limits) {
		ip_maxfragpackets = limit;
		for (int i = 0; i < 200; i++)
			KT_EXPECT(reass(frag((uint16_t)(1000 + i), 0, 64, true)) == nullptr);
		const uint64_t dropped0 = ipstat(IP_STAT_FRAGDROPPED);
		KT_EXPECT(reass(frag(1200, 0, 64, true)) == nullptr);
		KT_EXPECT_EQ(ipstat(IP_STAT_FRAGDROPPED) - dropped0, (uint64_t)(limit < 0 ? 0 : 1));
		// A fragment of a datagram already queued still counts.
		struct mbuf *d = reass(frag(1000, 64, 104, false));
		KT_EXPECT(whole(d, 168));
		m_freem(d);
		flush_reass();
	}
	ip_maxfragpackets = 200;
	for (int i = 0; i < 100; i++)
		KT_EXPECT(reass(frag(spread(i), 0, 64, true)) == nullptr);
	ip_maxfragpackets = 10;
	const uint64_t to0 = ipstat(IP_STAT_FRAGTIMEOUT);
	ip_reass_slowtimo();
	// None timed out; whole chains went until at most 10 queues were left.
	KT_EXPECT_EQ(ipstat(IP_STAT_FRAGTIMEOUT), to0);
	int left = 0;
	for (int i = 0; i < 100; i++) {
		struct mbuf *d = reass(frag(spread(i), 64, 104, false));
		if (d != nullptr)
			left++;
		m_freem(d);
	}
	KT_EXPECT(left <= 10);
	KT_EXPECT(left > 0);
	ip_maxfragpackets = 200;
	flush_reass();
}

// Received UDP checksums settled by the interface, by a partial sum it gave
// (with or without the pseudo-header, whose carry must be kept) or in
// software, each counted where it was settled.
KTEST(udp, received_checksums_are_settled_and_counted_where_they_were_checked)
{
	(void)boot();
	extern struct evcnt udp_hwcsum_bad, udp_hwcsum_ok, udp_hwcsum_data, udp_swcsum;
	static struct ifnet nic;
	const int len = 48;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 20 + len;
	m->m_pkthdr.rcvif = &nic;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 20 + len);
	p[0] = 0x45;
	p[3] = 20 + len;
	p[8] = 64;
	p[9] = IPPROTO_UDP;
	// The addresses' halves add up to 0xfff0: the pseudo-header sum wraps.
	const uint32_t s = htonl(0x0a000002), d = htonl(0xf5ee0000);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	struct udphdr *uh = (struct udphdr *)(p + 20);
	uh->uh_sport = htons(5555);
	uh->uh_dport = htons(7000);
	uh->uh_ulen = htons(len);
	for (int i = 8; i < len; i++)
		p[20 + i] = (uint8_t)(i * 5);
	uint16_t sum = (uint16_t)in4_cksum(m, IPPROTO_UDP, 20, len);
	uh->uh_sum = sum == 0 ? 0xffff : sum;
	// The segment's own sum as a number, as an interface that leaves out
	// the pseudo-header reports it.
	const uint32_t partial = ntohs((uint16_t)~in4_cksum(m, 0, 20, len));
	static const struct {
		uint32_t rx, csum, data;
		bool corrupt;
		int want;
		int counter;	// 0 bad, 1 ok, 2 data, 3 software
	} cases[] = {
		{M_CSUM_UDPv4, M_CSUM_UDPv4, 0, false, 0, 1},
		{M_CSUM_UDPv4, M_CSUM_UDPv4 | M_CSUM_TCP_UDP_BAD, 0, false, -1, 0},
		{M_CSUM_UDPv4, M_CSUM_UDPv4 | M_CSUM_DATA, 0xffff, false, 0, 2},
		{M_CSUM_UDPv4, M_CSUM_UDPv4 | M_CSUM_DATA, 0x1234, false, -1, 2},
		{M_CSUM_UDPv4, M_CSUM_UDPv4 | M_CSUM_DATA | M_CSUM_NO_PSEUDOHDR, 0, false, 0, 2},
		// Not announced by the interface: summed in software.
		{0, M_CSUM_UDPv4, 0, false, 0, 3},
		{0, 0, 0, true, -1, 3},
	};
	struct evcnt *const counters[] = {&udp_hwcsum_bad, &udp_hwcsum_ok, &udp_hwcsum_data,
	    &udp_swcsum};
	for (const auto &c : cases) {
		nic.if_csum_flags_rx = c.rx;
		m->m_pkthdr.csum_flags = c.csum;
		m->m_pkthdr.csum_data = (c.csum & M_CSUM_NO_PSEUDOHDR) ? partial : c.data;
		if (c.corrupt)
			p[20 + len - 1] ^= 0x40;
		uint64_t before[4];
		for (int i = 0; i < 4; i++)
			before[i] = counters[i]->ev_count;
		const uint64_t bad = udp_stat_get(UDP_STAT_BADSUM);
		KT_EXPECT_EQ(udp_input_checksum(AF_INET, m, uh, 20, len), c.want);
		KT_EXPECT_EQ(udp_stat_get(UDP_STAT_BADSUM) - bad, c.want != 0 ? 1u : 0u);
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(counters[i]->ev_count - before[i], i == c.counter ? 1u : 0u);
		if (c.corrupt)
			p[20 + len - 1] ^= 0x40;
	}
	m_freem(m);
}

// An echo request to the subnet broadcast is answered only with
// "bmcastecho" on; a short timestamp request is not answered; errors stop
// at "errppslimit" a second.
KTEST(icmp, broadcast_echo_and_the_error_rate_limit)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	for (int on = 0; on < 2; on++) {
		icmpbmcastecho = on;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 28;
		m->m_pkthdr.rcvif = ifp;
		m->m_flags |= M_BCAST;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, 28);
		p[0] = 0x45;
		p[3] = 28;
		p[8] = 64;
		p[9] = IPPROTO_ICMP;
		const uint32_t s = htonl(PEER), d = htonl(0x0a0000ff);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		p[20] = ICMP_ECHO;
		uint16_t sum = (uint16_t)in4_cksum(m, 0, 20, 8);
		memcpy(p + 22, &sum, 2);
		sum = (uint16_t)in_cksum(m, 20);
		memcpy(p + 10, &sum, 2);
		const uint64_t refused = icmp_stat_get(ICMP_STAT_BMCASTECHO);
		ip_input(m);
		int code = -1;
		KT_EXPECT_EQ(sent_icmp(&code), on ? ICMP_ECHOREPLY : -1);
		KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_BMCASTECHO) - refused, on ? 0u : 1u);
	}
	icmpbmcastecho = 0;
	// A timestamp request shorter than 20 bytes is not answered.
	{
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 32;
		m->m_pkthdr.rcvif = ifp;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, 32);
		p[0] = 0x45;
		p[3] = 32;
		p[8] = 64;
		p[9] = IPPROTO_ICMP;
		const uint32_t s = htonl(PEER), d = htonl(OURS);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		p[20] = ICMP_TSTAMP;
		uint16_t sum = (uint16_t)in4_cksum(m, 0, 20, 12);
		memcpy(p + 22, &sum, 2);
		sum = (uint16_t)in_cksum(m, 20);
		memcpy(p + 10, &sum, 2);
		const uint64_t badlen = icmp_stat_get(ICMP_STAT_BADLEN);
		ip_input(m);
		int code = -1;
		KT_EXPECT_EQ(sent_icmp(&code), -1);
		KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_BADLEN) - badlen, 1u);
	}
	// Errors about one datagram each: the 101st within the second is not sent.
	icmperrppslim = 100;
	int sent_errors = 0;
	for (int i = 0; i < 101; i++) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 28;
		m->m_pkthdr.rcvif = ifp;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, 28);
		p[0] = 0x45;
		p[3] = 28;
		p[8] = 64;
		p[9] = IPPROTO_UDP;
		const uint32_t s = htonl(PEER), d = htonl(OURS);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_PORT, 0, 0);
		sent_errors += sent.ifq_len;
		IF_PURGE(&sent);
	}
	KT_EXPECT(sent_errors <= 100);
	KT_EXPECT(sent_errors >= 99);
	mutex_exit(softnet_lock);
}

// Filter hooks on the IPv4 head and the interface-address hooks.
namespace {

struct filter_rec {
	int in, out, dropped;
	int fail_dir;	// the direction whose packets are refused
	u_long cmds[4];
	int ncmds;
} frec;

int
rec_filter(void *, struct mbuf **mp, struct ifnet *, int dir)
{
	KT_EXPECT(*mp != nullptr);
	KT_EXPECT_EQ(mtod(*mp, const uint8_t *)[0] >> 4, 4);
	if (dir == PFIL_IN)
		frec.in++;
	else
		frec.out++;
	if (dir != frec.fail_dir)
		return 0;
	// A refusing filter owns the packet.
	frec.dropped++;
	m_freem(*mp);
	*mp = nullptr;
	return EHOSTDOWN;
}

int
rec_addr_hook(void *, struct mbuf **mp, struct ifnet *, int dir)
{
	KT_EXPECT_EQ(dir, PFIL_IFADDR);
	if (frec.ncmds < 4)
		frec.cmds[frec.ncmds++] = (u_long)mp;
	return 0;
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

KTEST(inetpfil, hooks_see_every_packet_and_a_refusal_drops_it)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	struct pfil_head *ph = pfil_head_get(PFIL_TYPE_AF, (void *)(intptr_t)AF_INET);
	KT_ASSERT(ph == &inet_pfil_hook);
	KT_ASSERT_EQ(pfil_add_hook(rec_filter, nullptr, PFIL_ALL, ph), 0);
	memset(&frec, 0, sizeof(frec));
	// An echo in, its reply out: each seen once.
	input_echo(ifp);
	int code = -1;
	KT_EXPECT_EQ(sent_icmp(&code), ICMP_ECHOREPLY);
	KT_EXPECT_EQ(frec.in, 1);
	KT_EXPECT_EQ(frec.out, 1);
	// Refused on the way in: not delivered, so never answered.
	frec.fail_dir = PFIL_IN;
	const uint64_t delivered = ip_stat_get(IP_STAT_DELIVERED);
	input_echo(ifp);
	KT_EXPECT_EQ(sent.ifq_len, 0);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_DELIVERED), delivered);
	KT_EXPECT_EQ(frec.in, 2);
	KT_EXPECT_EQ(frec.out, 1);
	KT_EXPECT_EQ(frec.dropped, 1);
	// Refused on the way out: the sender gets the filter's error.
	frec.fail_dir = PFIL_OUT;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	MH_ALIGN(m, 28);
	m->m_len = m->m_pkthdr.len = 28;
	struct ip *ip = mtod(m, struct ip *);
	memset(ip, 0, 28);
	ip->ip_len = htons(28);
	ip->ip_ttl = 64;
	ip->ip_p = 253;
	ip->ip_dst.s_addr = htonl(PEER);
	KT_EXPECT_EQ(ip_output(m, nullptr, nullptr, 0, nullptr, nullptr), EHOSTDOWN);
	KT_EXPECT_EQ(sent.ifq_len, 0);
	KT_EXPECT_EQ(frec.out, 2);
	KT_EXPECT_EQ(frec.dropped, 2);
	KT_EXPECT_EQ(pfil_remove_hook(rec_filter, nullptr, PFIL_ALL, ph), 0);
	mutex_exit(softnet_lock);
}

KTEST(inetpfil, address_changes_run_the_interface_address_hooks)
{
	struct ifnet *ifp = boot();
	KT_ASSERT_EQ(pfil_add_hook(rec_addr_hook, nullptr, PFIL_IFADDR, &if_pfil), 0);
	memset(&frec, 0, sizeof(frec));
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "tse0", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(0x0a000107);
	ifra.ifra_mask = sin4(0xffffff00);
	ifra.ifra_mask.sin_len = 8;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, ifp, curlwp), 0);
	// A failed command runs no hook.
	struct in_aliasreq gone = ifra;
	gone.ifra_addr = sin4(0x0a000109);
	KT_EXPECT_EQ(in_control(nullptr, SIOCDIFADDR, &gone, ifp, curlwp), EADDRNOTAVAIL);
	KT_EXPECT_EQ(in_control(nullptr, SIOCDIFADDR, &ifra, ifp, curlwp), 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strlcpy(ifr.ifr_name, "tse0", sizeof(ifr.ifr_name));
	struct sockaddr_in a = sin4(OURS);
	memcpy(&ifr.ifr_addr, &a, sizeof(a));
	KT_EXPECT_EQ(in_control(nullptr, SIOCSIFADDR, &ifr, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	KT_ASSERT_EQ(frec.ncmds, 3);
	KT_EXPECT_EQ(frec.cmds[0], (u_long)SIOCAIFADDR);
	KT_EXPECT_EQ(frec.cmds[1], (u_long)SIOCDIFADDR);
	KT_EXPECT_EQ(frec.cmds[2], (u_long)SIOCSIFADDR);
}

namespace {

int ffwd_seen, ffwd_marked;
const uint8_t none[1] = {0};

int
ffwd_filter(void *, struct mbuf **mp, struct ifnet *, int)
{
	ffwd_seen++;
	if ((*mp)->m_flags & M_CANFASTFWD)
		ffwd_marked++;
	return 0;
}

struct ethercom tec_down;

} // namespace

KTEST(ipinput, fast_forward_mark_subnet_number_unjoined_group_and_a_down_address)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	// The filters see the packet marked for the fast path.
	struct pfil_head *ph = &inet_pfil_hook;
	KT_ASSERT_EQ(pfil_add_hook(ffwd_filter, nullptr, PFIL_IN, ph), 0);
	ffwd_seen = ffwd_marked = 0;
	input_with_options(ifp, OURS, none, 0);
	KT_EXPECT_EQ(ffwd_seen, 1);
	KT_EXPECT_EQ(ffwd_marked, 1);
	KT_EXPECT_EQ(pfil_remove_hook(ffwd_filter, nullptr, PFIL_IN, ph), 0);
	// The subnet number is ours whatever the all-zeros setting says.
	hostzeroisbroadcast = 0;
	uint64_t delivered = ip_stat_get(IP_STAT_DELIVERED);
	input_with_options(ifp, OURS & 0xffffff00, none, 0);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_DELIVERED) - delivered, 1u);
	hostzeroisbroadcast = 1;
	// A group this interface never joined: not for us, counted.
	uint64_t cant = ip_stat_get(IP_STAT_CANTFORWARD);
	delivered = ip_stat_get(IP_STAT_DELIVERED);
	input_with_options(ifp, 0xef010203, none, 0);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_CANTFORWARD) - cant, 1u);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_DELIVERED), delivered);
	// An address of an interface that is down: host unreachable when
	// forwarding, never forwarded nor delivered.
	struct ifnet *dif = &tec_down.ec_if;
	if_initname(dif, "tse", 1);
	dif->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	dif->if_start = rec_start;
	dif->if_init = rec_init;
	dif->if_ioctl = rec_ioctl;
	if_attach(dif);
	ether_ifattach(dif, other_mac);
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "tse1", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(0x0a090001);
	ifra.ifra_mask = sin4(0xffffff00);
	ifra.ifra_mask.sin_len = 8;
	KT_ASSERT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, dif, curlwp), 0);
	dif->if_flags &= ~IFF_UP;
	IF_PURGE(&sent);
	ipforwarding = 1;
	cant = ip_stat_get(IP_STAT_CANTFORWARD);
	delivered = ip_stat_get(IP_STAT_DELIVERED);
	const uint64_t fwd = ip_stat_get(IP_STAT_FORWARD);
	input_with_options(ifp, 0x0a090001, none, 0);
	int code = -1;
	KT_EXPECT_EQ(sent_icmp(&code), ICMP_UNREACH);
	KT_EXPECT_EQ(code, ICMP_UNREACH_HOST);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_CANTFORWARD) - cant, 1u);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_DELIVERED), delivered);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_FORWARD), fwd);
	ipforwarding = 0;
	KT_EXPECT_EQ(in_control(nullptr, SIOCDIFADDR, &ifra, dif, curlwp), 0);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

namespace {

// The first 64 bytes of a datagram with more to come.
void
input_first_fragment(struct ifnet *ifp, uint16_t id)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 84;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 84);
	p[0] = 0x45;
	p[3] = 84;
	p[4] = (uint8_t)(id >> 8);
	p[5] = (uint8_t)id;
	p[6] = 0x20;
	p[8] = 64;
	p[9] = 253;
	const uint32_t s = htonl(PEER), d = htonl(OURS);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	const uint16_t sum = (uint16_t)in_cksum(m, 20);
	memcpy(p + 10, &sum, 2);
	ip_input(m);
}

} // namespace

KTEST(ipinput, a_drain_request_waits_for_the_fast_timeout_and_drains_once)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	input_first_fragment(ifp, 0x7101);
	mutex_exit(softnet_lock);
	const uint64_t t0 = ip_stat_get(IP_STAT_FRAGTIMEOUT);
	ip_drainstub();
	KT_EXPECT(ip_drainwanted);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_FRAGTIMEOUT), t0);
	ip_fasttimo();
	KT_EXPECT(!ip_drainwanted);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_FRAGTIMEOUT) - t0, 1u);
	// Once: a fragment held after it stays.
	mutex_enter(softnet_lock);
	input_first_fragment(ifp, 0x7102);
	mutex_exit(softnet_lock);
	ip_fasttimo();
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_FRAGTIMEOUT) - t0, 1u);
	// A direct drain releases at once.
	ip_drain();
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_FRAGTIMEOUT) - t0, 2u);
}

// The counters by number: the last one is IP_NSTATS - 1, and a number past
// it reads 0 and is never written.
KTEST(ipinput, counters_past_the_last_read_zero_and_take_no_writes)
{
	boot();
	const uint64_t last = ip_stat_get(IP_NSTATS - 1);
	ip_statinc(IP_NSTATS - 1);
	ip_stat_add(IP_NSTATS - 1, 2);
	KT_EXPECT_EQ(ip_stat_get(IP_NSTATS - 1) - last, 3u);
	ip_statinc(IP_NSTATS);
	ip_stat_add(IP_NSTATS, 5);
	KT_EXPECT_EQ(ip_stat_get(IP_NSTATS), 0u);
	KT_EXPECT_EQ(ip_stat_get(IP_NSTATS + 1), 0u);
	KT_EXPECT_EQ(ip_stat_get(IP_NSTATS - 1) - last, 3u);
	const uint64_t first = ip_stat_get(0);
	ip_stat_add(0, 4);
	KT_EXPECT_EQ(ip_stat_get(0) - first, 4u);
}

KTEST(ipinput, receive_control_messages_in_order_with_their_types_and_sizes)
{
	struct ifnet *ifp = boot();
	KT_EXPECT_EQ(IP_RECVTTL, 23);
	static struct socket so;
	static struct inpcb inp;
	inp.inp_socket = &so;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 20;
	struct ip *ip = mtod(m, struct ip *);
	memset(ip, 0, 20);
	ip->ip_ttl = 37;
	ip->ip_dst.s_addr = htonl(OURS);
	static const struct {
		int so_options, inp_flags;
		bool rcvif;
		// level, type and data length of each message, in order
		int msgs[4][3];
		int n;
	} cases[] = {
		{SO_TIMESTAMP, INP_RECVDSTADDR | INP_RECVIF | INP_RECVTTL, true,
		    {{SOL_SOCKET, 8, 12}, {IPPROTO_IP, 7, 4}, {IPPROTO_IP, 20, 20}, {IPPROTO_IP, 23, 1}},
		    4},
		{SO_OTIMESTAMP, INP_RECVTTL, false, {{SOL_SOCKET, 2, 8}, {IPPROTO_IP, 23, 1}}, 2},
		{0, INP_RECVIF, false, {{IPPROTO_IP, 20, 20}}, 1},
	};
	for (const auto &c : cases) {
		so.so_options = c.so_options;
		inp.inp_flags = c.inp_flags;
		m->m_pkthdr.rcvif = c.rcvif ? ifp : nullptr;
		struct mbuf *opts = nullptr;
		ip_savecontrol(&inp, &opts, ip, m);
		int i = 0;
		for (struct mbuf *o = opts; o != nullptr; o = o->m_next, i++) {
			const struct cmsghdr *cm = mtod(o, const struct cmsghdr *);
			KT_ASSERT(i < c.n);
			KT_EXPECT_EQ(cm->cmsg_level, c.msgs[i][0]);
			KT_EXPECT_EQ(cm->cmsg_type, c.msgs[i][1]);
			KT_EXPECT_EQ(cm->cmsg_len, 12u + (uint32_t)c.msgs[i][2]);
			const uint8_t *d = (const uint8_t *)(cm + 1);
			if (cm->cmsg_type == IP_RECVTTL)
				KT_EXPECT_EQ(d[0], 37);
			if (cm->cmsg_type == IP_RECVIF) {
				const struct sockaddr_dl *sdl = (const struct sockaddr_dl *)d;
				KT_EXPECT_EQ(sdl->sdl_len, 20);
				KT_EXPECT_EQ(sdl->sdl_family, AF_LINK);
				KT_EXPECT_EQ(sdl->sdl_index, c.rcvif ? ifp->if_index : 0);
			}
		}
		KT_EXPECT_EQ(i, c.n);
		m_freem(opts);
	}
	m_freem(m);
}

namespace {

int
set_opt(struct socket *so, int level, int name, const void *v, size_t len)
{
	struct sockopt sopt;
	sockopt_init(&sopt, level, name, len);
	if (len != 0)
		memcpy(sopt.sopt_data, v, len);
	const int error = sosetopt(so, &sopt);
	sockopt_destroy(&sopt);
	return error;
}

// The error, and the value's length through *len.
int
get_opt(struct socket *so, int level, int name, void *v, size_t *len)
{
	struct sockopt sopt;
	sockopt_init(&sopt, level, name, 0);
	const int error = sogetopt(so, &sopt);
	*len = sopt.sopt_size;
	if (error == 0 && sopt.sopt_size != 0)
		memcpy(v, sopt.sopt_data, sopt.sopt_size);
	sockopt_destroy(&sopt);
	return error;
}

} // namespace

KTEST(ipsockopt, packet_options_flags_and_the_errors_of_the_option_table)
{
	(void)boot();
	struct socket *so = nullptr, *raw = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	KT_ASSERT_EQ(socreate(AF_INET, &raw, SOCK_RAW, 253, curlwp, nullptr), 0);
	uint8_t buf[64];
	size_t len = 0;
	// No options yet: nothing read back.
	KT_EXPECT_EQ(get_opt(so, IPPROTO_IP, IP_OPTIONS, buf, &len), 0);
	KT_EXPECT_EQ(len, 0u);
	// A loose source route through 10.0.0.2 to 10.0.0.5: the first hop
	// leaves the option for the first-hop word.
	static const uint8_t lsrr[12] = {IPOPT_NOP, 131, 11, 4, 10, 0, 0, 2, 10, 0, 0, 5};
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_OPTIONS, lsrr + 1, 11), EINVAL);	// not words
	static const uint8_t lsrr_first[12] = {131, 11, 4, 10, 0, 0, 2, 10, 0, 0, 5, IPOPT_EOL};
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_OPTIONS, lsrr_first, 12), 0);
	KT_EXPECT_EQ(get_opt(so, IPPROTO_IP, IP_OPTIONS, buf, &len), 0);
	static const uint8_t want[12] = {10, 0, 0, 2, 131, 7, 4, 10, 0, 0, 5, IPOPT_EOL};
	KT_ASSERT_EQ(len, 12u);
	KT_EXPECT_EQ(memcmp(buf, want, 12), 0);
	KT_EXPECT_EQ(get_opt(so, IPPROTO_IP, IP_RETOPTS, buf, &len), 0);
	KT_EXPECT_EQ(len, 12u);
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_RETOPTS, lsrr_first, 12), ENOPROTOOPT);
	// A record route stored as it is; a bad length byte refused.
	static const uint8_t rr[8] = {7, 7, 4, 0, 0, 0, 0, IPOPT_EOL};
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_OPTIONS, rr, 8), 0);
	KT_EXPECT_EQ(get_opt(so, IPPROTO_IP, IP_OPTIONS, buf, &len), 0);
	KT_ASSERT_EQ(len, 12u);
	KT_EXPECT_EQ(memcmp(buf + 4, rr, 8), 0);
	static const uint8_t badrr[4] = {7, 9, 4, 0};
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_OPTIONS, badrr, 4), EINVAL);
	static const uint8_t shortsr[4] = {131, 3, 4, 0};
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_OPTIONS, shortsr, 4), EINVAL);
	// An empty value removes them.
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_OPTIONS, nullptr, 0), 0);
	KT_EXPECT_EQ(get_opt(so, IPPROTO_IP, IP_OPTIONS, buf, &len), 0);
	KT_EXPECT_EQ(len, 0u);
	// The receive-option flags, read back as 0 or 1, each setting its own
	// flag of the PCB and no other.
	const int one = 1, zero = 0, two = 2;
	static const struct {
		int name, flag;
	} flags[] = {{IP_RECVOPTS, INP_RECVOPTS}, {IP_RECVRETOPTS, INP_RECVRETOPTS},
	    {IP_RECVDSTADDR, INP_RECVDSTADDR}, {IP_RECVIF, INP_RECVIF}, {IP_RECVTTL, INP_RECVTTL}};
	const int all = INP_RECVOPTS | INP_RECVRETOPTS | INP_RECVDSTADDR | INP_RECVIF | INP_RECVTTL;
	for (const auto &f : flags) {
		const int name = f.name;
		int v = -1;
		KT_EXPECT_EQ(sotoinpcb(so)->inp_flags & all, 0);
		KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, name, &two, sizeof(two)), 0);
		if ((sotoinpcb(so)->inp_flags & all) != f.flag)
			ktest_fail_values(__FILE__, __LINE__, "receive option, flags", name,
			    sotoinpcb(so)->inp_flags & all);
		KT_EXPECT_EQ(get_opt(so, IPPROTO_IP, name, &v, &len), 0);
		KT_EXPECT_EQ(v, 1);
		KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, name, &zero, sizeof(zero)), 0);
		KT_EXPECT_EQ(get_opt(so, IPPROTO_IP, name, &v, &len), 0);
		KT_EXPECT_EQ(v, 0);
	}
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_MINTTL, &zero, sizeof(zero)), EINVAL);
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_MINTTL, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_ERRORMTU, &one, sizeof(one)), ENOPROTOOPT);
	KT_EXPECT_EQ(get_opt(so, IPPROTO_IP, IP_ADD_MEMBERSHIP, buf, &len), EOPNOTSUPP);
	KT_EXPECT_EQ(get_opt(so, IPPROTO_IP, IP_DROP_MEMBERSHIP, buf, &len), EOPNOTSUPP);
	// The no-header option: ignored on a datagram socket, a flag on a raw
	// one that clears the header-included option.
	KT_EXPECT_EQ(set_opt(so, SOL_SOCKET, SO_NOHEADER, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(set_opt(raw, IPPROTO_IP, IP_HDRINCL, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(set_opt(raw, SOL_SOCKET, SO_NOHEADER, &one, sizeof(one)), 0);
	// The socket level answers a read of it without asking the protocol.
	int v = -1;
	KT_EXPECT_EQ(get_opt(raw, SOL_SOCKET, SO_NOHEADER, &v, &len), ENOPROTOOPT);
	KT_EXPECT_EQ(sotoinpcb(raw)->inp_flags & (INP_NOHEADER | INP_HDRINCL), INP_NOHEADER);
	KT_EXPECT_EQ(get_opt(raw, IPPROTO_IP, IP_HDRINCL, &v, &len), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(set_opt(raw, SOL_SOCKET, SO_NOHEADER, &zero, sizeof(zero)), 0);
	KT_EXPECT_EQ(sotoinpcb(raw)->inp_flags & INP_NOHEADER, 0);
	soclose(raw);
	soclose(so);
}

// A raw datagram may be as long as an IP datagram can be and no longer:
// with our header, 65515 bytes of payload go and 65516 do not; with its
// own header, 65535 bytes go and 65536 do not.
KTEST(ipoutput, raw_datagrams_at_the_largest_length_and_one_byte_more)
{
	struct ifnet *ifp = boot();
	struct socket *raw = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &raw, SOCK_RAW, 253, curlwp, nullptr), 0);
	struct inpcb *inp = sotoinpcb(raw);
	inp->inp_laddr.s_addr = htonl(OURS);
	inp->inp_faddr.s_addr = htonl(PEER);
	static const struct {
		bool hdrincl;
		int len;	// of what is handed to the protocol
		int err;
	} cases[] = {
		{false, 65515, 0},
		{false, 65516, EMSGSIZE},
		{true, 65535, 0},
		{true, 65536, EINVAL},
	};
	static uint8_t zeros[2048];
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	for (const auto &k : cases) {
		if (k.hdrincl)
			inp->inp_flags |= INP_HDRINCL;
		else
			inp->inp_flags &= ~INP_HDRINCL;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		for (int off = 0; off < k.len; off += (int)sizeof(zeros)) {
			const int n = k.len - off < (int)sizeof(zeros) ? k.len - off : (int)sizeof(zeros);
			m_copyback(m, off, n, zeros);
		}
		KT_ASSERT_EQ(m->m_pkthdr.len, k.len);
		if (k.hdrincl) {
			uint8_t h[20] = {0x45, 0, (uint8_t)(k.len >> 8), (uint8_t)k.len, 0, 0, 0, 0, 64, 253};
			const uint32_t src = htonl(OURS), dst = htonl(PEER);
			memcpy(h + 12, &src, 4);
			memcpy(h + 16, &dst, 4);
			m_copyback(m, 0, 20, h);
		}
		IF_PURGE(&sent);
		const int err = rip_output(m, inp);
		if (err != k.err)
			ktest_fail_values(__FILE__, __LINE__, "raw length", k.len, err);
		// What went out went as fragments whose payloads add up.
		int bytes = 0;
		struct mbuf *o;
		while ((o = IF_DEQUEUE(&sent)) != nullptr) {
			uint8_t f[14 + 20];
			m_copydata(o, 0, (int)sizeof(f), f);
			bytes += (f[16] << 8 | f[17]) - (f[14] & 0xf) * 4;
			m_freem(o);
		}
		KT_EXPECT_EQ(bytes, k.err != 0 ? 0 : k.hdrincl ? k.len - 20 : k.len);
	}
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
	soclose(raw);
}
// Packet options by their length bytes and the 40-byte option space: a
// length of 2 up to the value's size taken, 1 or past it refused; a source
// route needs room for its first hop (7 bytes), which it gives up to the
// first-hop word, so 44 bytes of it fit and 48 do not.
KTEST(ipsockopt, packet_options_at_their_length_bounds)
{
	(void)boot();
	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	static const struct {
		const char *what;
		uint8_t type, olen;
		size_t cnt;
		int err;
	} cases[] = {
		{"record route length 1", 7, 1, 4, EINVAL},
		{"record route length 2", 7, 2, 4, 0},
		{"record route length 4 of 4", 7, 4, 4, 0},
		{"record route length 5 of 4", 7, 5, 4, EINVAL},
		{"record route length 40 of 40", 7, 40, 40, 0},
		{"record route of 44", 7, 40, 44, EINVAL},
		{"no-operation with any length byte", IPOPT_NOP, 0xff, 4, 0},
		{"end of list with any length byte", IPOPT_EOL, 0xff, 4, 0},
		{"a size not in words", 7, 2, 5, EINVAL},
		{"loose route length 6", IPOPT_LSRR, 6, 8, EINVAL},
		{"loose route length 7", IPOPT_LSRR, 7, 8, 0},
		{"strict route length 6", IPOPT_SSRR, 6, 8, EINVAL},
		{"strict route length 7", IPOPT_SSRR, 7, 8, 0},
		{"loose route of 44", IPOPT_LSRR, 43, 44, 0},
		{"loose route of 48", IPOPT_LSRR, 47, 48, EINVAL},
	};
	for (const auto &c : cases) {
		const bool failed = ktest_failed();
		uint8_t v[48];
		for (size_t i = 0; i < sizeof(v); i++)
			v[i] = (uint8_t)(0x10 + i);
		v[0] = c.type;
		v[1] = c.olen;
		if (c.type == IPOPT_LSRR || c.type == IPOPT_SSRR)
			v[2] = 4;
		KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_OPTIONS, v, c.cnt), c.err);
		uint8_t buf[64];
		size_t len = 0;
		KT_EXPECT_EQ(get_opt(so, IPPROTO_IP, IP_OPTIONS, buf, &len), 0);
		if (c.err != 0) {
			KT_EXPECT_EQ(len, 0u);
		} else if (c.type == IPOPT_LSRR || c.type == IPOPT_SSRR) {
			// The first hop in front, the option short of it after.
			KT_ASSERT_EQ(len, c.cnt);
			KT_EXPECT_EQ(memcmp(buf, v + 3, 4), 0);
			KT_EXPECT_EQ(buf[4], c.type);
			KT_EXPECT_EQ(buf[5], c.olen - 4);
			KT_EXPECT_EQ(buf[6], 4);
			KT_EXPECT_EQ(memcmp(buf + 7, v + 7, c.cnt - 7), 0);
		} else {
			// A zero first-hop word, then the value as given.
			KT_ASSERT_EQ(len, c.cnt + 4);
			static const uint8_t zero4[4] = {};
			KT_EXPECT_EQ(memcmp(buf, zero4, 4), 0);
			KT_EXPECT_EQ(memcmp(buf + 4, v, c.cnt), 0);
		}
		KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_OPTIONS, nullptr, 0), 0);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, c.what);
	}
	soclose(so);
}


KTEST(ipsockopt, multicast_interface_by_index_and_a_record_at_its_defaults_freed)
{
	struct ifnet *ifp = boot();
	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	struct inpcb *inp = sotoinpcb(so);
	struct in_addr a, got;
	size_t len = 0;
	// An index in 0.0.0.0/8 form, read back as it was given.
	a.s_addr = htonl(ifp->if_index);
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof(a)), 0);
	KT_EXPECT_EQ(get_opt(so, IPPROTO_IP, IP_MULTICAST_IF, &got, &len), 0);
	KT_EXPECT_EQ(got.s_addr, a.s_addr);
	a.s_addr = htonl(200);
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof(a)), EADDRNOTAVAIL);
	// By address: read back as the interface's first address.
	a.s_addr = htonl(OURS);
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof(a)), 0);
	KT_EXPECT_EQ(get_opt(so, IPPROTO_IP, IP_MULTICAST_IF, &got, &len), 0);
	KT_EXPECT_EQ(got.s_addr, htonl(OURS));
	KT_EXPECT(inp->inp_moptions != nullptr);
	// Back to no interface, TTL 1 and loop 1: the record goes.
	a.s_addr = INADDR_ANY;
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof(a)), 0);
	KT_EXPECT(inp->inp_moptions == nullptr);
	const uint8_t ttl = 5, one = 1;
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, 1), 0);
	KT_EXPECT(inp->inp_moptions != nullptr);
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_MULTICAST_TTL, &one, 1), 0);
	KT_EXPECT(inp->inp_moptions == nullptr);
	soclose(so);
}

KTEST(ipoutput, a_limited_broadcast_takes_the_multicast_ttl)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	// No local copy of the broadcast: this test has no loopback.
	ifp->if_flags &= ~IFF_SIMPLEX;
	static const struct {
		uint8_t ttl;
		int sent;
	} cases[] = {
		{7, 1},
		{0, 0},	// TTL 0 stays here
	};
	for (const auto &c : cases) {
		IF_PURGE(&sent);
		struct ip_moptions imo;
		memset(&imo, 0, sizeof(imo));
		imo.imo_multicast_ifp = ifp;
		imo.imo_multicast_ttl = c.ttl;
		imo.imo_multicast_loop = 1;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		MH_ALIGN(m, 28);
		m->m_len = m->m_pkthdr.len = 28;
		struct ip *ip = mtod(m, struct ip *);
		memset(ip, 0, 28);
		ip->ip_len = htons(28);
		ip->ip_ttl = 64;
		ip->ip_p = 253;
		ip->ip_src.s_addr = htonl(OURS);
		ip->ip_dst.s_addr = INADDR_BROADCAST;
		KT_EXPECT_EQ(ip_output(m, nullptr, nullptr, 0, &imo, nullptr), 0);
		KT_ASSERT_EQ(sent.ifq_len, c.sent);
		if (c.sent == 0)
			continue;
		struct mbuf *f = IF_DEQUEUE(&sent);
		uint8_t b[34];
		m_copydata(f, 0, 34, b);
		m_freem(f);
		KT_EXPECT_EQ(memcmp(b, etherbroadcastaddr, 6), 0);
		KT_EXPECT_EQ(b[14 + 8], c.ttl);
	}
	ifp->if_flags |= IFF_SIMPLEX;
	mutex_exit(softnet_lock);
}

namespace {

struct ifnet lrec;
struct mbuf *lrec_last;

int
lrec_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(lrec_last);
	lrec_last = m;
	return 0;
}

int
lrec_ioctl(struct ifnet *ifp, u_long cmd, void *)
{
	if (cmd == SIOCINITIFADDR)
		ifp->if_flags |= IFF_UP;
	return 0;
}

} // namespace

KTEST(ipoutput, on_a_loopback_interface_each_transport_keeps_its_own_checksum_switch)
{
	(void)boot();
	struct ifnet *ifp = &lrec;
	if_initname(ifp, "tsl", 0);
	ifp->if_flags = IFF_LOOPBACK | IFF_MULTICAST | IFF_RUNNING;
	ifp->if_output = lrec_output;
	ifp->if_ioctl = lrec_ioctl;
	ifp->if_mtu = 1500;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "tsl0", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(0x0a070001);
	ifra.ifra_mask = sin4(0xffffff00);
	ifra.ifra_mask.sin_len = 8;
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, ifp, curlwp), 0);
	static const struct {
		int tcp_sw, udp_sw;
		uint32_t flag;
		bool done;
	} cases[] = {
		{1, 0, M_CSUM_TCPv4, true},
		{0, 1, M_CSUM_TCPv4, false},
		{0, 1, M_CSUM_UDPv4, true},
		{1, 0, M_CSUM_UDPv4, false},
	};
	for (const auto &c : cases) {
		tcp_do_loopback_cksum = c.tcp_sw;
		udp_do_loopback_cksum = c.udp_sw;
		const bool tcp = c.flag == M_CSUM_TCPv4;
		const int len = 20 + (tcp ? 20 : 8);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		MH_ALIGN(m, len);
		m->m_len = m->m_pkthdr.len = len;
		struct ip *ip = mtod(m, struct ip *);
		memset(ip, 0, len);
		ip->ip_len = htons((uint16_t)len);
		ip->ip_ttl = 64;
		ip->ip_p = tcp ? IPPROTO_TCP : IPPROTO_UDP;
		ip->ip_src.s_addr = htonl(0x0a070001);
		ip->ip_dst.s_addr = htonl(0x0a070001);
		m->m_pkthdr.csum_flags = c.flag;
		m->m_pkthdr.csum_data = tcp ? 16 : 6;
		KT_EXPECT_EQ(ip_output(m, nullptr, nullptr, 0, nullptr, nullptr), 0);
		KT_ASSERT(lrec_last != nullptr);
		KT_EXPECT_EQ((lrec_last->m_pkthdr.csum_flags & c.flag) == 0, c.done);
	}
	tcp_do_loopback_cksum = udp_do_loopback_cksum = 0;
	KT_EXPECT_EQ(in_control(nullptr, SIOCDIFADDR, &ifra, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	m_freem(lrec_last);
	lrec_last = nullptr;
}

namespace {

int aligned_seen, aligned_ok;

int
align_filter(void *, struct mbuf **mp, struct ifnet *, int)
{
	aligned_seen++;
	if (((uintptr_t)mtod(*mp, char *) & 3) == 0)
		aligned_ok++;
	return 0;
}

} // namespace

KTEST(ipinput, a_header_off_its_word_boundary_is_copied_up_before_it_is_read)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(pfil_add_hook(align_filter, nullptr, PFIL_IN, &inet_pfil_hook), 0);
	aligned_seen = aligned_ok = 0;
	const uint64_t delivered = ip_stat_get(IP_STAT_DELIVERED);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_data = (char *)m->m_data + 2;
	m->m_len = m->m_pkthdr.len = 28;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 28);
	p[0] = 0x45;
	p[3] = 28;
	p[8] = 64;
	p[9] = 253;
	const uint32_t s = htonl(PEER), d = htonl(OURS);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	const uint16_t sum = (uint16_t)in_cksum(m, 20);
	memcpy(p + 10, &sum, 2);
	ip_input(m);
	KT_EXPECT_EQ(aligned_seen, 1);
	KT_EXPECT_EQ(aligned_ok, 1);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_DELIVERED) - delivered, 1u);
	KT_EXPECT_EQ(pfil_remove_hook(align_filter, nullptr, PFIL_IN, &inet_pfil_hook), 0);
	mutex_exit(softnet_lock);
}

namespace {

// The routing-socket notices of address changes, as (command, with a route).
struct addr_notice {
	int cmd;
	bool route;
};
addr_notice notices[16];
int nnotices;
void
rec_missmsg(int, const struct rt_addrinfo *, int, int)
{
}
void
rec_ifmsg(struct ifnet *)
{
}
void
rec_newaddrmsg(int cmd, struct ifaddr *, int, struct rtentry *rt)
{
	if (nnotices < 16)
		notices[nnotices++] = {cmd, rt != nullptr};
}
void
rec_ifannouncemsg(struct ifnet *, int)
{
}
void
rec_80211msg(struct ifnet *, int, void *, size_t)
{
}
const struct rt_compat_hooks rec_hooks = {rec_missmsg, rec_ifmsg, rec_newaddrmsg,
	rec_ifannouncemsg, rec_80211msg};

struct ethercom tec_second;

} // namespace

// An address whose prefix another address routes already is announced
// alone, and alone again when it goes; the route moves to it when the
// owner goes.
KTEST(inaddr, a_second_address_of_a_routed_prefix_is_announced_without_a_route)
{
	struct ifnet *a = boot();
	struct ifnet *b = &tec_second.ec_if;
	if_initname(b, "tse", 2);
	b->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	b->if_start = rec_start;
	b->if_init = rec_init;
	b->if_ioctl = rec_ioctl;
	if_attach(b);
	ether_ifattach(b, other_mac);
	b->if_flags |= IFF_UP | IFF_RUNNING;
	static const struct {
		bool add;
		bool second;
		uint32_t addr;
		int n;
		addr_notice want[2];
		bool routed_by_second;	// where 10.1.2.0/24 leads afterwards
	} steps[] = {
		{true, false, 0x0a010203, 1, {{RTM_ADD, true}}, false},
		{true, true, 0x0a010204, 1, {{RTM_NEWADDR, false}}, false},
		{false, true, 0x0a010204, 1, {{RTM_DELADDR, false}}, false},
		{true, true, 0x0a010204, 1, {{RTM_NEWADDR, false}}, false},
		{false, false, 0x0a010203, 2, {{RTM_DELETE, true}, {RTM_ADD, true}}, true},
		{false, true, 0x0a010204, 1, {{RTM_DELETE, true}}, false},
	};
	mutex_enter(softnet_lock);
	const struct rt_compat_hooks *saved = rt_compat_hooks;
	rt_compat_hooks = &rec_hooks;
	int i = 0;
	for (const auto &k : steps) {
		struct ifnet *ifp = k.second ? b : a;
		struct in_aliasreq ifra;
		memset(&ifra, 0, sizeof(ifra));
		strlcpy(ifra.ifra_name, ifp->if_xname, sizeof(ifra.ifra_name));
		ifra.ifra_addr = sin4(k.addr);
		ifra.ifra_mask = sin4(0xffffff00);
		ifra.ifra_mask.sin_len = 8;
		nnotices = 0;
		KT_EXPECT_EQ(in_control(nullptr, k.add ? SIOCAIFADDR : SIOCDIFADDR, &ifra, ifp, curlwp),
		    0);
		KT_EXPECT_EQ(nnotices, k.n);
		for (int j = 0; j < k.n && j < nnotices; j++) {
			KT_EXPECT_EQ(notices[j].cmd, k.want[j].cmd);
			KT_EXPECT_EQ(notices[j].route, k.want[j].route);
		}
		struct sockaddr_in d = sin4(0x0a010209);
		struct rtentry *rt = rtalloc1(sintosa(&d), 0);
		if (i < 5) {
			KT_ASSERT(rt != nullptr);
			KT_EXPECT(rt->rt_ifp == (k.routed_by_second ? b : a));
		}
		if (rt != nullptr)
			rtfree(rt);
		i++;
	}
	rt_compat_hooks = saved;
	mutex_exit(softnet_lock);
}

namespace {

// A datagram from the peer (checksum 0: none sent) as IP input hands it on.
void
udp_from_peer(struct ifnet *ifp, uint16_t dport, uint8_t ttl, int mflags, int dlen)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	const int len = 28 + dlen;
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = ifp;
	m->m_flags |= mflags;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, (size_t)len);
	p[0] = 0x45;
	p[2] = (uint8_t)(len >> 8);
	p[3] = (uint8_t)len;
	p[8] = ttl;
	p[9] = IPPROTO_UDP;
	const uint32_t s = htonl(PEER), d = htonl(OURS);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	p[20] = 0x13;
	p[21] = 0x88;
	p[22] = (uint8_t)(dport >> 8);
	p[23] = (uint8_t)dport;
	p[24] = (uint8_t)((8 + dlen) >> 8);
	p[25] = (uint8_t)(8 + dlen);
	udp_input(m, 20, IPPROTO_UDP);
}

} // namespace

// Port 0 is dropped unseen; a socket's minimum TTL turns a datagram away
// as if no socket were there; a link broadcast for no socket counts only
// as such; a full buffer counts and raises the socket's overflow count; a
// timestamp alone brings control data.
KTEST(udp, port_zero_minimum_ttl_no_port_counts_and_a_full_buffer)
{
	struct ifnet *ifp = boot();
	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a = sin4(OURS);
	a.sin_port = htons(7100);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_ASSERT_EQ(sobind(so, nam, curlwp), 0);
	m_freem(nam);
	struct inpcb *inp = sotoinpcb(so);
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	static const struct {
		uint16_t port;
		uint8_t ttl, minttl;
		int mflags;
		bool delivered;
		uint64_t noport, noportbcast;
		bool unreach;
	} cases[] = {
		{0, 64, 0, 0, false, 0, 0, false},
		{7100, 64, 0, 0, true, 0, 0, false},
		{7100, 5, 10, 0, false, 1, 0, true},
		{7100, 10, 10, 0, true, 0, 0, false},
		{7101, 64, 0, M_BCAST, false, 0, 1, false},
		{7101, 64, 0, 0, false, 1, 0, true},
	};
	for (const auto &k : cases) {
		inp->inp_ip_minttl = k.minttl;
		IF_PURGE(&sent);
		const u_long cc = so->so_rcv.sb_cc;
		const uint64_t np = udp_stat_get(UDP_STAT_NOPORT);
		const uint64_t nb = udp_stat_get(UDP_STAT_NOPORTBCAST);
		udp_from_peer(ifp, k.port, k.ttl, k.mflags, 4);
		KT_EXPECT_EQ(so->so_rcv.sb_cc > cc, k.delivered);
		KT_EXPECT_EQ(udp_stat_get(UDP_STAT_NOPORT) - np, k.noport);
		KT_EXPECT_EQ(udp_stat_get(UDP_STAT_NOPORTBCAST) - nb, k.noportbcast);
		int code = -1;
		const int type = sent_icmp(&code);
		KT_EXPECT_EQ(type, k.unreach ? ICMP_UNREACH : -1);
		if (k.unreach)
			KT_EXPECT_EQ(code, ICMP_UNREACH_PORT);
	}
	inp->inp_ip_minttl = 0;
	sbflush(&so->so_rcv);
	// A timestamp asked for alone: the datagram comes with control data.
	so->so_options |= SO_TIMESTAMP;
	udp_from_peer(ifp, 7100, 64, 0, 4);
	KT_ASSERT(so->so_rcv.sb_mb != nullptr && so->so_rcv.sb_mb->m_next != nullptr);
	KT_EXPECT_EQ(so->so_rcv.sb_mb->m_next->m_type, MT_CONTROL);
	so->so_options &= ~SO_TIMESTAMP;
	sbflush(&so->so_rcv);
	// No room: counted, and the socket's overflow count grows.
	const u_long hiwat = so->so_rcv.sb_hiwat;
	so->so_rcv.sb_hiwat = 16;
	const uint64_t full = udp_stat_get(UDP_STAT_FULLSOCK);
	const u_long over = so->so_rcv.sb_overflowed;
	udp_from_peer(ifp, 7100, 64, 0, 100);
	KT_EXPECT_EQ(udp_stat_get(UDP_STAT_FULLSOCK) - full, 1u);
	KT_EXPECT_EQ(so->so_rcv.sb_overflowed - over, 1u);
	so->so_rcv.sb_hiwat = hiwat;
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
	soclose(so);
}

// A send with control data is refused; a dead host reaches every socket
// talking to it whatever packet is quoted, other errors only the socket
// of the quoted datagram.
KTEST(udp, control_data_refused_and_a_dead_host_reaches_every_socket)
{
	struct ifnet *ifp = boot();
	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a = sin4(OURS);
	a.sin_port = htons(7200);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_ASSERT_EQ(udp_usrreq(so, USRREQ_BIND, nullptr, nam, nullptr, curlwp), 0);
	a = sin4(PEER);
	a.sin_port = htons(9);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	KT_ASSERT_EQ(udp_usrreq(so, USRREQ_CONNECT, nullptr, nam, nullptr, curlwp), 0);
	m_freem(nam);
	static const struct { int ctl_len; int want; } sends[] = {{0, 0}, {4, EINVAL}};
	for (const auto &k : sends) {
		struct mbuf *d = m_gethdr(M_WAIT, MT_DATA);
		d->m_len = d->m_pkthdr.len = 8;
		memset(mtod(d, void *), 'u', 8);
		struct mbuf *c = m_get(M_WAIT, MT_CONTROL);
		c->m_len = k.ctl_len;
		KT_EXPECT_EQ(udp_usrreq(so, USRREQ_SEND, d, nullptr, c, curlwp), k.want);
	}
	IF_PURGE(&sent);
	// The quoted datagram: from us at port 7200 to the peer's port 9 or 10.
	alignas(4) uint8_t q[28] = {};
	q[0] = 0x45;
	q[9] = IPPROTO_UDP;
	const uint32_t s = htonl(OURS), d = htonl(PEER);
	memcpy(q + 12, &s, 4);
	memcpy(q + 16, &d, 4);
	q[20] = 7200 >> 8;
	q[21] = 7200 & 0xff;
	// Control events: 6 host dead, 11 port unreachable.
	static const struct { int cmd; uint16_t quoted_port; int error; } events[] = {
		{6, 10, EHOSTDOWN},
		{11, 10, 0},
		{11, 9, ECONNREFUSED},
	};
	struct sockaddr_in peer = sin4(PEER);
	for (const auto &k : events) {
		so->so_error = 0;
		q[22] = (uint8_t)(k.quoted_port >> 8);
		q[23] = (uint8_t)k.quoted_port;
		udp_ctlinput(k.cmd, sintosa(&peer), q);
		KT_EXPECT_EQ(so->so_error, k.error);
	}
	so->so_error = 0;
	mutex_exit(softnet_lock);
	soclose(so);
}

// A group joined twice is one record from the membership pool with two
// references; the first leave keeps it, the second returns it.
KTEST(inaddr, a_group_joined_twice_is_one_pooled_record)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	KT_EXPECT_STREQ(inmulti_pool.pr_wchan, "inmltpl");
	const u_int out0 = inmulti_pool.pr_nout;
	const int entries = in_multientries;
	struct in_addr g = {htonl(0xe0010203)};
	static const int refs[] = {1, 2};
	struct in_multi *first = nullptr;
	for (int want : refs) {
		struct in_multi *inm = in_addmulti(&g, ifp);
		KT_ASSERT(inm != nullptr);
		if (first == nullptr)
			first = inm;
		KT_EXPECT(inm == first);
		KT_EXPECT_EQ((int)inm->inm_refcount, want);
		KT_EXPECT_EQ(inmulti_pool.pr_nout, out0 + 1);
		KT_EXPECT_EQ(in_multientries, entries + 1);
	}
	in_delmulti(first);
	KT_EXPECT_EQ(inmulti_pool.pr_nout, out0 + 1);
	KT_EXPECT(in_lookup_multi(g, ifp) == first);
	in_delmulti(first);
	KT_EXPECT_EQ(inmulti_pool.pr_nout, out0);
	KT_EXPECT(in_lookup_multi(g, ifp) == nullptr);
	KT_EXPECT_EQ(in_multientries, entries);
	mutex_exit(softnet_lock);
}

namespace {

int
bind_udp(struct socket *so, uint32_t addr, uint16_t port)
{
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in sin = sin4(addr);
	sin.sin_port = htons(port);
	nam->m_len = sizeof(sin);
	memcpy(mtod(nam, void *), &sin, sizeof(sin));
	const int error = sobind(so, nam, curlwp);
	m_freem(nam);
	return error;
}

} // namespace

KTEST(inpcb, another_users_binding_is_not_shared_and_pcbs_come_from_their_pool)
{
	(void)boot();
	const uint32_t ANY = 0;
	// Who holds the port and where, then who asks for it and where; both
	// ask for SO_REUSEPORT.
	static const struct {
		uid_t uid1;
		uint32_t addr1;
		uid_t uid2;
		uint32_t addr2;
		int error;
	} cases[] = {
		{100, OURS, 200, OURS, EADDRINUSE},
		{100, OURS, 100, OURS, 0},
		{100, ANY, 200, ANY, 0},
		{100, OURS, 200, ANY, EADDRINUSE},
		{100, ANY, 200, OURS, EADDRINUSE},
		{100, OURS, 0, OURS, 0},
	};
	const int one = 1;
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const auto &c = cases[i];
		const uint16_t port = (uint16_t)(6100 + i);
		const u_int out0 = inpcb_pool.pr_nout;
		struct socket *s1 = nullptr, *s2 = nullptr;
		KT_ASSERT_EQ(socreate(AF_INET, &s1, SOCK_DGRAM, 0, curlwp, nullptr), 0);
		KT_ASSERT_EQ(socreate(AF_INET, &s2, SOCK_DGRAM, 0, curlwp, nullptr), 0);
		KT_EXPECT_EQ(inpcb_pool.pr_nout - out0, 2u);
		s1->so_uidinfo = uid_find(c.uid1);
		s2->so_uidinfo = uid_find(c.uid2);
		KT_EXPECT_EQ(set_opt(s1, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)), 0);
		KT_EXPECT_EQ(set_opt(s2, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)), 0);
		KT_EXPECT_EQ(bind_udp(s1, c.addr1, port), 0);
		KT_EXPECT_EQ(bind_udp(s2, c.addr2, port), c.error);
		soclose(s1);
		soclose(s2);
		KT_EXPECT_EQ(inpcb_pool.pr_nout, out0);
	}
	KT_EXPECT_STREQ(inpcb_pool.pr_wchan, "inpcbpl");
	KT_EXPECT_EQ(inpcb_pool.pr_ipl, IPL_NET);
}

namespace {

struct socket *
connected_udp(uint16_t lport, uint32_t faddr, uint16_t fport)
{
	struct socket *so = nullptr;
	if (socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr) != 0)
		return nullptr;
	KT_EXPECT_EQ(bind_udp(so, OURS, lport), 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in sin = sin4(faddr);
	sin.sin_port = htons(fport);
	nam->m_len = sizeof(sin);
	memcpy(mtod(nam, void *), &sin, sizeof(sin));
	solock(so);
	KT_EXPECT_EQ(soconnect(so, nam, curlwp), 0);
	sounlock(so);
	m_freem(nam);
	return so;
}

} // namespace

KTEST(inpcb, a_connection_found_moves_to_the_head_of_its_bucket)
{
	(void)boot();
	// The two tuples sum to the same connect-hash value.
	struct socket *a = connected_udp(7001, PEER, 7002);
	struct socket *b = connected_udp(7002, PEER, 7001);
	KT_ASSERT(a != nullptr && b != nullptr);
	struct inpcb *ia = (struct inpcb *)a->so_pcb, *ib = (struct inpcb *)b->so_pcb;
	const uint32_t h = PEER + 7002 + OURS + 7001;
	struct inpcbhead *head = &udbtable.inpt_connecthashtbl[h & udbtable.inpt_connecthash];
	mutex_enter(softnet_lock);
	KT_EXPECT(LIST_FIRST(head) == ib);
	const struct in_addr peer = {htonl(PEER)}, ours = {htonl(OURS)};
	KT_EXPECT(in_pcblookup_connect(&udbtable, peer, htons(7002), ours, htons(7001), nullptr) ==
	    ia);
	KT_EXPECT(LIST_FIRST(head) == ia);
	KT_EXPECT(LIST_NEXT(ia, inp_hash) == ib);
	KT_EXPECT(in_pcblookup_connect(&udbtable, peer, htons(7001), ours, htons(7002), nullptr) ==
	    ib);
	KT_EXPECT(LIST_FIRST(head) == ib);
	mutex_exit(softnet_lock);
	soclose(a);
	soclose(b);
}

namespace {

// 10.0.0.2:5000 to 10.0.0.1:7200, "hello": 33 bytes, both checksums worked
// out apart from our code (a few lines of Python over these bytes).
const uint8_t hello_dgram[33] = {0x45, 0x00, 0x00, 0x21, 0x12, 0x34, 0x00, 0x00, 0x40, 0x11,
	0x54, 0x96, 0x0a, 0x00, 0x00, 0x02, 0x0a, 0x00, 0x00, 0x01, 0x13, 0x88, 0x1c, 0x20, 0x00,
	0x0d, 0x78, 0x57, 'h', 'e', 'l', 'l', 'o'};

// The header sum again after a header edit, summed here byte by byte.
void
reseal(uint8_t *p, int hlen)
{
	p[10] = p[11] = 0;
	uint32_t s = 0;
	for (int i = 0; i < hlen; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	p[10] = (uint8_t)(~s >> 8);
	p[11] = (uint8_t)~s;
}

// The data bytes of the socket's first datagram (-1 if none), then empties
// the buffer.
int
take_datagram(struct socket *so, uint8_t *buf, int room)
{
	int n = -1;
	struct mbuf *m = so->so_rcv.sb_mb;
	if (m != nullptr) {
		n = 0;
		for (; m != nullptr; m = m->m_next) {
			if (m->m_type != MT_DATA && m->m_type != MT_HEADER)
				continue;
			if (n + m->m_len <= room)
				memcpy(buf + n, mtod(m, uint8_t *), (size_t)m->m_len);
			n += m->m_len;
		}
	}
	sbflush(&so->so_rcv);
	return n;
}

} // namespace

// Each header and length check of IPv4 and UDP input fed once just inside
// its bound and once just outside: what is dropped is counted under its own
// reason, what passes is delivered with exactly the bytes its lengths say.
KTEST(ipinput, header_and_datagram_lengths_at_their_bounds_and_wrong_checksums)
{
	struct ifnet *ifp = boot();
	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a = sin4(OURS);
	a.sin_port = htons(7200);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_ASSERT_EQ(sobind(so, nam, curlwp), 0);
	m_freem(nam);
	enum { OK, IPSUM, HLEN, BADLEN, SHORT, UDPLEN, UDPSUM };
	static const struct {
		const char *what;
		int wire;		// bytes handed in (the datagram, then zero padding)
		int hl;			// header length field, words
		int iplen;		// total length field
		int ulen;		// UDP length field
		int udpsum;		// -1: the sum worked out above; else this value
		bool ipsum_wrong;
		int drop;
		int got;		// data bytes delivered (-1 none)
	} cases[] = {
		{"as sent", 33, 5, 33, 13, -1, false, OK, 5},
		{"header sum one off", 33, 5, 33, 13, -1, true, IPSUM, -1},
		{"header of 4 words", 33, 4, 33, 13, -1, false, HLEN, -1},
		{"header longer than the packet", 33, 9, 33, 13, -1, false, HLEN, -1},
		{"total length one below the header", 33, 5, 19, 13, -1, false, BADLEN, -1},
		{"total length one past the packet", 33, 5, 34, 13, -1, false, SHORT, -1},
		{"link padding behind the datagram", 46, 5, 33, 13, -1, false, OK, 5},
		{"total length cuts the payload", 33, 5, 32, 13, -1, false, UDPLEN, -1},
		{"UDP length one past the payload", 33, 5, 33, 14, -1, false, UDPLEN, -1},
		{"UDP length below its header", 33, 5, 33, 7, 0, false, UDPLEN, -1},
		{"UDP length of the header alone", 33, 5, 33, 8, 0, false, OK, 0},
		{"UDP length short of the payload", 33, 5, 33, 12, 0, false, OK, 4},
		{"UDP sum one off", 33, 5, 33, 13, 0x7858, false, UDPSUM, -1},
		{"no UDP sum", 33, 5, 33, 13, 0, false, OK, 5},
	};
	const u_int ipc[] = {0, IP_STAT_BADSUM, IP_STAT_BADHLEN, IP_STAT_BADLEN, IP_STAT_TOOSHORT};
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	for (const auto &k : cases) {
		uint8_t p[64];
		memset(p, 0, sizeof(p));
		memcpy(p, hello_dgram, sizeof(hello_dgram));
		p[0] = (uint8_t)(0x40 | k.hl);
		p[2] = (uint8_t)(k.iplen >> 8);
		p[3] = (uint8_t)k.iplen;
		p[24] = (uint8_t)(k.ulen >> 8);
		p[25] = (uint8_t)k.ulen;
		if (k.udpsum >= 0) {
			p[26] = (uint8_t)(k.udpsum >> 8);
			p[27] = (uint8_t)k.udpsum;
		}
		if (k.hl >= 5 && k.hl * 4 <= k.wire)
			reseal(p, k.hl * 4);
		if (k.ipsum_wrong)
			p[11] ^= 1;
		const bool failed = ktest_failed();
		uint64_t ipb[5], udpb[2];
		for (int i = 1; i < 5; i++)
			ipb[i] = ip_stat_get(ipc[i]);
		udpb[0] = udp_stat_get(UDP_STAT_BADLEN);
		udpb[1] = udp_stat_get(UDP_STAT_BADSUM);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		m_copyback(m, 0, k.wire, p);
		m->m_pkthdr.rcvif = ifp;
		ip_input(m);
		for (int i = 1; i < 5; i++)
			KT_EXPECT_EQ(ip_stat_get(ipc[i]) - ipb[i], k.drop == i ? 1u : 0u);
		KT_EXPECT_EQ(udp_stat_get(UDP_STAT_BADLEN) - udpb[0], k.drop == UDPLEN ? 1u : 0u);
		KT_EXPECT_EQ(udp_stat_get(UDP_STAT_BADSUM) - udpb[1], k.drop == UDPSUM ? 1u : 0u);
		uint8_t got[64];
		const int n = take_datagram(so, got, sizeof(got));
		KT_EXPECT_EQ(n, k.got);
		if (n > 0 && n == k.got)
			KT_EXPECT_EQ(memcmp(got, "hello", (size_t)n), 0);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
		IF_PURGE(&sent);
	}
	mutex_exit(softnet_lock);
	soclose(so);
}

// The length fields of a received request at and around their bounds: a
// frame one byte short of what its lengths claim, a protocol length other
// than an IPv4 address's (also the fixed part alone, with both lengths
// zero) and a hardware length other than the interface's are dropped and
// counted; the exact frame, and one with link padding
// behind it, are answered with a reply of exactly the ARP bytes.
KTEST(arp, request_length_fields_at_their_bounds)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	enum { ANSWERED, BADLEN, BADPROTO, LENCHG };
	static const struct {
		const char *what;
		uint8_t hln, pln;
		uint16_t pro;
		int trim;	// bytes taken off (negative: padding added)
		int want;
	} cases[] = {
		{"exact", 6, 4, 0x0800, 0, ANSWERED},
		{"link padding", 6, 4, 0x0800, -18, ANSWERED},
		{"one byte short", 6, 4, 0x0800, 1, BADLEN},
		{"header alone", 6, 4, 0x0800, 20, BADLEN},
		{"protocol length 5", 6, 5, 0x0800, 0, BADPROTO},
		{"protocol length 3", 6, 3, 0x0800, 0, BADPROTO},
		{"not IPv4", 6, 4, 0x0806, 0, BADPROTO},
		{"hardware length 8", 8, 4, 0x0800, 0, LENCHG},
		{"hardware length 5", 5, 4, 0x0800, 0, LENCHG},
		{"hardware length 255", 255, 4, 0x0800, 0, BADLEN},
		{"fixed part alone, no addresses", 0, 0, 0x0800, 0, BADPROTO},
		{"one byte short of the fixed part", 0, 0, 0x0800, 1, BADLEN},
	};
	uint32_t spa = 0x0a000040;
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		IF_PURGE(&sent);
		const int alen = 8 + 2 * k.hln + 2 * k.pln;
		const int len = 14 + alen - k.trim;
		uint8_t f[14 + 8 + 2 * 255 + 2 * 5 + 18];
		memset(f, 0, sizeof(f));
		memcpy(f, etherbroadcastaddr, 6);
		memcpy(f + 6, other_mac, 6);
		f[12] = 0x08;
		f[13] = 0x06;
		uint8_t *a = f + 14;
		a[1] = 1;
		a[2] = (uint8_t)(k.pro >> 8);
		a[3] = (uint8_t)k.pro;
		a[4] = k.hln;
		a[5] = k.pln;
		a[7] = ARPOP_REQUEST;
		for (int i = 0; i < k.hln; i++)
			a[8 + i] = other_mac[i % 6] ^ (uint8_t)(i / 6);
		const uint32_t s = htonl(spa++), t = htonl(OURS);
		memcpy(a + 8 + k.hln, &s, k.pln < 4 ? k.pln : 4);
		memcpy(a + 8 + 2 * k.hln + k.pln, &t, k.pln < 4 ? k.pln : 4);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		m_copyback(m, 0, len, f);
		m->m_pkthdr.rcvif = ifp;
		const uint64_t badlen = arpstat[ARP_STAT_RCVBADLEN];
		const uint64_t badproto = arpstat[ARP_STAT_RCVBADPROTO];
		const uint64_t lenchg = arpstat[ARP_STAT_RCVLENCHG];
		const uint64_t req = arpstat[ARP_STAT_RCVREQUEST];
		deliver(ifp, m);
		KT_EXPECT_EQ(arpstat[ARP_STAT_RCVBADLEN] - badlen, k.want == BADLEN ? 1u : 0u);
		KT_EXPECT_EQ(arpstat[ARP_STAT_RCVBADPROTO] - badproto, k.want == BADPROTO ? 1u : 0u);
		KT_EXPECT_EQ(arpstat[ARP_STAT_RCVLENCHG] - lenchg, k.want == LENCHG ? 1u : 0u);
		KT_EXPECT_EQ(arpstat[ARP_STAT_RCVREQUEST] - req, k.want == ANSWERED ? 1u : 0u);
		struct sent_arp r;
		if (k.want == ANSWERED) {
			KT_EXPECT(next_arp(&r));
			KT_EXPECT_EQ(r.op, ARPOP_REPLY);
			KT_EXPECT_EQ(memcmp(r.dst, other_mac, 6), 0);
			KT_EXPECT_EQ(memcmp(r.sha, our_mac, 6), 0);
			KT_EXPECT_EQ(r.spa, OURS);
			KT_EXPECT_EQ(r.tpa, spa - 1);
		}
		KT_EXPECT_EQ(sent.ifq_len, 0);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// A datagram reassembled to exactly 65,535 bytes comes out whole with that
// length; one byte more is freed as too long and counted.
KTEST(reass, a_datagram_of_exactly_the_largest_size_and_one_byte_more)
{
	boot();
	static const struct {
		int last;	// data bytes of the last fragment, at 65,472
		bool whole;
	} cases[] = {{43, true}, {44, false}, {42, true}};
	uint16_t id = 400;
	for (const auto &k : cases) {
		const uint64_t long0 = ipstat(IP_STAT_TOOLONG);
		for (int off = 0; off < 65472; off += 1984)
			KT_EXPECT(reass(frag(id, off, 1984, true)) == nullptr);
		struct mbuf *d = reass(frag(id, 65472, k.last, false));
		id++;
		KT_EXPECT_EQ(d != nullptr, k.whole);
		KT_EXPECT_EQ(ipstat(IP_STAT_TOOLONG) - long0, k.whole ? 0u : 1u);
		if (d != nullptr) {
			KT_EXPECT_EQ(ntohs(mtod(d, struct ip *)->ip_len), 20 + 65472 + k.last);
			KT_EXPECT(whole(d, 65472 + k.last));
			m_freem(d);
		}
	}
	flush_reass();
}

// A port unreachable from the peer quoting our datagram to its port 9:
// the quoted header and its eight transport bytes exactly reach the
// connected socket, with or without options in the quoted header; a
// byte fewer, a quoted header under five words, a message shorter than
// an ICMP header and a wrong ICMP checksum are dropped, each counted
// under its own reason.
KTEST(icmp, quoted_packet_lengths_and_a_wrong_checksum)
{
	struct ifnet *ifp = boot();
	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a = sin4(OURS);
	a.sin_port = htons(7300);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_ASSERT_EQ(udp_usrreq(so, USRREQ_BIND, nullptr, nam, nullptr, curlwp), 0);
	a = sin4(PEER);
	a.sin_port = htons(9);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	KT_ASSERT_EQ(udp_usrreq(so, USRREQ_CONNECT, nullptr, nam, nullptr, curlwp), 0);
	m_freem(nam);
	enum { REACHED, BADLEN, TOOSHORT, CHECKSUM };
	static const struct {
		const char *what;
		int qhl;	// quoted header length field, words
		int qdata;	// transport bytes quoted
		int icmplen;	// -1: all of the above
		bool bad_sum;
		int want;
		int split = 0;	// bytes in the first mbuf, 0: one mbuf
	} cases[] = {
		{"header and eight bytes", 5, 8, -1, false, REACHED},
		{"header and seven bytes", 5, 7, -1, false, BADLEN},
		{"header of four words", 4, 12, -1, false, BADLEN},
		{"header with options and eight bytes", 6, 8, -1, false, REACHED},
		{"header with options and seven bytes", 6, 7, -1, false, BADLEN},
		{"checksum one off", 5, 8, -1, true, CHECKSUM},
		{"seven bytes of ICMP", 5, 8, 7, false, TOOSHORT},
		// The ports lie past the 36 bytes input makes contiguous.
		{"options past the first mbuf", 8, 8, -1, false, REACHED, 20 + 36},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		uint8_t p[128];
		memset(p, 0, sizeof(p));
		const int icmplen = k.icmplen >= 0 ? k.icmplen : 8 + 4 * k.qhl + k.qdata;
		const int len = 20 + icmplen;
		p[0] = 0x45;
		p[2] = (uint8_t)(len >> 8);
		p[3] = (uint8_t)len;
		p[8] = 64;
		p[9] = IPPROTO_ICMP;
		const uint32_t s = htonl(PEER), d = htonl(OURS);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		reseal(p, 20);
		uint8_t *icp = p + 20;
		icp[0] = ICMP_UNREACH;
		icp[1] = ICMP_UNREACH_PORT;
		uint8_t *q = icp + 8;
		q[0] = (uint8_t)(0x40 | k.qhl);
		q[3] = 40;
		q[8] = 64;
		q[9] = IPPROTO_UDP;
		memcpy(q + 12, &d, 4);
		memcpy(q + 16, &s, 4);
		for (int i = 20; i < 4 * k.qhl; i++)
			q[i] = IPOPT_NOP;
		uint8_t *u = q + (k.qhl >= 5 ? 4 * k.qhl : 20);
		u[0] = 7300 >> 8;
		u[1] = 7300 & 0xff;
		u[2] = 0;
		u[3] = 9;
		u[5] = 20;
		// The ICMP sum, word by word over the message as sent.
		uint32_t sum = 0;
		for (int i = 0; i < icmplen; i += 2)
			sum += (uint32_t)(icp[i] << 8 | (i + 1 < icmplen ? icp[i + 1] : 0));
		while (sum >> 16)
			sum = (sum & 0xffff) + (sum >> 16);
		sum = ~sum & 0xffff;
		if (k.bad_sum)
			sum ^= 1;
		icp[2] = (uint8_t)(sum >> 8);
		icp[3] = (uint8_t)sum;
		const uint64_t badlen = icmp_stat_get(ICMP_STAT_BADLEN);
		const uint64_t tooshort = icmp_stat_get(ICMP_STAT_TOOSHORT);
		const uint64_t cksum = icmp_stat_get(ICMP_STAT_CHECKSUM);
		so->so_error = 0;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		m_copyback(m, 0, k.split ? k.split : len, p);
		if (k.split) {
			struct mbuf *rest = m_get(M_WAIT, MT_DATA);
			rest->m_len = len - k.split;
			memcpy(mtod(rest, void *), p + k.split, (size_t)rest->m_len);
			// What lies past the first mbuf's data must not stand in for it.
			memset(mtod(m, uint8_t *) + k.split, 0xee, (size_t)(MHLEN - k.split));
			m->m_next = rest;
			m->m_pkthdr.len = len;
		}
		m->m_pkthdr.rcvif = ifp;
		ip_input(m);
		KT_EXPECT_EQ(so->so_error, k.want == REACHED ? ECONNREFUSED : 0);
		KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_BADLEN) - badlen, k.want == BADLEN ? 1u : 0u);
		KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_TOOSHORT) - tooshort, k.want == TOOSHORT ? 1u : 0u);
		KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_CHECKSUM) - cksum, k.want == CHECKSUM ? 1u : 0u);
		IF_PURGE(&sent);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	so->so_error = 0;
	mutex_exit(softnet_lock);
	soclose(so);
}

// An option ending exactly at the end of the header is passed over and
// the datagram delivered (to no protocol); one whose length runs a byte past the header,
// a length below two and a type byte alone at the header's end draw a
// parameter problem pointing at the length byte, and are counted.
KTEST(ipopt, an_option_at_the_end_of_the_header_and_one_byte_past)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	static const struct {
		const char *what;
		uint8_t opt[40];
		int n;
		int pointer;	// -1: delivered
	} cases[] = {
		{"ends at the end", {0x94, 4, 0, 0}, 4, -1},
		{"a timestamp of the longest length, 40", {IPOPT_TS, 40, 5, 0}, 40, -1},
		{"a timestamp of 40 in a 36-byte room", {IPOPT_TS, 40, 5, 0}, 36, 21},
		{"two words, ends at the end", {1, 0x94, 7, 0, 0, 0, 0, 0}, 8, -1},
		{"a byte past the end", {0x94, 5, 0, 0}, 4, 21},
		{"two words, a byte past", {1, 0x94, 8, 0, 0, 0, 0, 0}, 8, 22},
		{"length one", {0x94, 1, 0, 0}, 4, 21},
		{"length zero", {0x94, 0, 0, 0}, 4, 21},
		{"a type byte alone at the end", {1, 1, 1, 0x94}, 4, 24},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		const uint64_t bad = ip_stat_get(IP_STAT_BADOPTIONS);
		const uint64_t delivered = ip_stat_get(IP_STAT_DELIVERED);
		IF_PURGE(&sent);
		input_with_options(ifp, OURS, k.opt, k.n);
		int code = -1;
		const int type = sent_icmp(&code);
		// Delivered, the datagram finds no protocol 253 and says so.
		KT_EXPECT_EQ(type, k.pointer < 0 ? ICMP_UNREACH : ICMP_PARAMPROB);
		KT_EXPECT_EQ(code, k.pointer < 0 ? ICMP_UNREACH_PROTOCOL : k.pointer);
		KT_EXPECT_EQ(ip_stat_get(IP_STAT_BADOPTIONS) - bad, k.pointer < 0 ? 0u : 1u);
		KT_EXPECT_EQ(ip_stat_get(IP_STAT_DELIVERED) - delivered, k.pointer < 0 ? 1u : 0u);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// An echo reply carries back the record-route option of its request,
// padded with end-of-list bytes to a whole word, and no other option;
// with nothing to carry back it goes without options.
KTEST(icmp, an_echo_reply_carries_back_record_route_padded_to_a_word)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	static const struct {
		const char *what;
		uint8_t opt[12];
		int n;
		int hl;	// of the reply
		uint8_t rrlen;
	} cases[] = {
		{"a route of one slot", {IPOPT_RR, 7, 4, 0, 0, 0, 0, IPOPT_NOP}, 8, 28, 7},
		{"a route of two slots", {IPOPT_RR, 11, 4}, 12, 32, 11},
		{"no-operation bytes alone", {IPOPT_NOP, IPOPT_NOP, IPOPT_NOP, IPOPT_NOP}, 4, 20, 0},
		// An option of just its two header bytes is stepped over, not the
		// end of the walk.
		{"a two-byte option before the route", {0x1e, 2, IPOPT_RR, 7, 4, 0, 0, 0, 0, IPOPT_NOP,
		    IPOPT_NOP, IPOPT_NOP}, 12, 28, 7},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		IF_PURGE(&sent);
		const int hlen = 20 + k.n, len = hlen + 8;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = len;
		m->m_pkthdr.rcvif = ifp;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, (size_t)len);
		p[0] = (uint8_t)(0x40 | (hlen >> 2));
		p[3] = (uint8_t)len;
		p[8] = 64;
		p[9] = IPPROTO_ICMP;
		const uint32_t src = htonl(PEER), dst = htonl(OURS);
		memcpy(p + 12, &src, 4);
		memcpy(p + 16, &dst, 4);
		memcpy(p + 20, k.opt, (size_t)k.n);
		p[hlen] = ICMP_ECHO;
		uint16_t sum = (uint16_t)in4_cksum(m, 0, hlen, 8);
		memcpy(p + hlen + 2, &sum, 2);
		sum = (uint16_t)in_cksum(m, hlen);
		memcpy(p + 10, &sum, 2);
		ip_input(m);
		struct mbuf *o = IF_DEQUEUE(&sent);
		KT_ASSERT(o != nullptr);
		uint8_t f[14 + 60 + 8];
		memset(f, 0xee, sizeof(f));
		const int n = o->m_pkthdr.len < (int)sizeof(f) ? o->m_pkthdr.len : (int)sizeof(f);
		m_copydata(o, 0, n, f);
		m_freem(o);
		const uint8_t *ip = f + 14;
		KT_EXPECT_EQ((ip[0] & 0xf) * 4, k.hl);
		KT_EXPECT_EQ(n, 14 + k.hl + 8);
		KT_EXPECT_EQ(ip[k.hl], ICMP_ECHOREPLY);
		if (k.hl > 20) {
			KT_EXPECT_EQ(ip[20], IPOPT_RR);
			KT_EXPECT_EQ(ip[21], k.rrlen);
			for (int i = 20 + k.rrlen; i < k.hl; i++)
				KT_EXPECT_EQ(ip[i], IPOPT_EOL);
		}
		// The header sums to all ones, counted here word by word.
		uint32_t acc = 0;
		for (int i = 0; i < k.hl; i += 2)
			acc += (uint32_t)(ip[i] << 8 | ip[i + 1]);
		while (acc >> 16)
			acc = (acc & 0xffff) + (acc >> 16);
		KT_EXPECT_EQ(acc, 0xffffu);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// Address-and-prefix requests from user space at their bounds: prefix
// lengths up to 32 are taken and 33 refused; an address record of any
// length but its own or of another family is refused, and so is a
// destination of a wrong length; a prefix query with host bits set is
// refused, an exact one names the address and its prefix length.
KTEST(inaddr, address_and_prefix_requests_at_their_bounds)
{
	struct ifnet *ifp = boot();
	static const struct {
		const char *what;
		uint32_t prefixlen;
		uint8_t len, family, dlen;
		int err;
		uint32_t mask;
	} cases[] = {
		{"prefix 32", 32, 16, AF_INET, 0, 0, 0xffffffff},
		{"prefix 1", 1, 16, AF_INET, 0, 0, 0x80000000},
		{"prefix 31", 31, 16, AF_INET, 0, 0, 0xfffffffe},
		{"prefix 33", 33, 16, AF_INET, 0, EINVAL, 0},
		{"address record a byte short", 32, 15, AF_INET, 0, EINVAL, 0},
		{"address record a byte long", 32, 17, AF_INET, 0, EINVAL, 0},
		{"another family", 32, 16, AF_INET6, 0, EINVAL, 0},
		{"destination a byte short", 32, 16, AF_INET, 15, EINVAL, 0},
	};
	const uint32_t extra = 0x0a000032;
	mutex_enter(softnet_lock);
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		struct if_laddrreq r;
		memset(&r, 0, sizeof(r));
		strlcpy(r.iflr_name, "tse0", sizeof(r.iflr_name));
		r.prefixlen = k.prefixlen;
		struct sockaddr_in a = sin4(extra);
		a.sin_len = k.len;
		a.sin_family = k.family;
		memcpy(&r.addr, &a, sizeof(a));
		if (k.dlen != 0) {
			struct sockaddr_in d = sin4(PEER);
			d.sin_len = k.dlen;
			memcpy(&r.dstaddr, &d, sizeof(d));
		}
		KT_EXPECT_EQ(in_control(nullptr, SIOCALIFADDR, &r, ifp, curlwp), k.err);
		struct in_ifaddr *ia = nullptr;
		struct ifaddr *ifa;
		TAILQ_FOREACH(ifa, &ifp->if_addrlist, ifa_list) {
			if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET &&
			    ((struct in_ifaddr *)ifa)->ia_addr.sin_addr.s_addr == htonl(extra))
				ia = (struct in_ifaddr *)ifa;
		}
		KT_EXPECT_EQ(ia != nullptr, k.err == 0);
		if (ia != nullptr) {
			KT_EXPECT_EQ(ntohl(ia->ia_sockmask.sin_addr.s_addr), k.mask);
			// Kept as a route mask is: no family.
			KT_EXPECT_EQ(ia->ia_sockmask.sin_family, 0);
			KT_EXPECT_EQ(ntohl(ia->ia_subnetmask), k.mask);
			// Read back by its own prefix (one the node's /24 does not
			// cover): the prefix length counted from the mask, no flags,
			// no destination on a broadcast link.
			if (k.prefixlen > 24) {
				memset(&r, 0, sizeof(r));
				strlcpy(r.iflr_name, "tse0", sizeof(r.iflr_name));
				r.flags = LIFADDR_PREFIX;
				r.prefixlen = k.prefixlen;
				a = sin4(extra & k.mask);
				memcpy(&r.addr, &a, sizeof(a));
				struct sockaddr_in junk = sin4(0xa5a5a5a5);
				junk.sin_port = 0xa5a5;
				memcpy(&r.dstaddr, &junk, sizeof(junk));
				KT_EXPECT_EQ(in_control(nullptr, SIOCGLIFADDR, &r, ifp, curlwp), 0);
				KT_EXPECT_EQ(r.prefixlen, k.prefixlen);
				KT_EXPECT_EQ(r.flags, 0u);
				struct sockaddr_in got;
				memcpy(&got, &r.addr, sizeof(got));
				KT_EXPECT_EQ(ntohl(got.sin_addr.s_addr), extra);
				const uint8_t *dp = (const uint8_t *)&r.dstaddr;
				for (size_t i = 0; i < sizeof(r.dstaddr); i++)
					KT_EXPECT_EQ(dp[i], 0);
			}
			memset(&r, 0, sizeof(r));
			strlcpy(r.iflr_name, "tse0", sizeof(r.iflr_name));
			a = sin4(extra);
			memcpy(&r.addr, &a, sizeof(a));
			KT_EXPECT_EQ(in_control(nullptr, SIOCDLIFADDR, &r, ifp, curlwp), 0);
		}
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	// The node's own 10.0.0.1/24 by its prefix; host bits refused.
	static const struct {
		uint32_t addr, prefixlen;
		int err;
	} queries[] = {{0x0a000000, 24, 0}, {0x0a000001, 24, EINVAL}, {0x0a000000, 25, 0},
	    {0x0a000080, 25, EADDRNOTAVAIL}};
	for (const auto &q : queries) {
		struct if_laddrreq r;
		memset(&r, 0, sizeof(r));
		strlcpy(r.iflr_name, "tse0", sizeof(r.iflr_name));
		r.flags = LIFADDR_PREFIX;
		r.prefixlen = q.prefixlen;
		struct sockaddr_in a = sin4(q.addr);
		memcpy(&r.addr, &a, sizeof(a));
		const int err = in_control(nullptr, SIOCGLIFADDR, &r, ifp, curlwp);
		if (err != q.err)
			ktest_fail_values(__FILE__, __LINE__, "prefix query", (long long)q.addr, err);
		if (err == 0) {
			struct sockaddr_in got;
			memcpy(&got, &r.addr, sizeof(got));
			KT_EXPECT_EQ(ntohl(got.sin_addr.s_addr), OURS);
			KT_EXPECT_EQ(r.prefixlen, 24u);
		}
	}
	mutex_exit(softnet_lock);
}

// A timestamp option addressed to us is filled in where its flag says: the
// time alone, our address and the time, or the time beside a prespecified
// address only when that address is ours. The ICMP error the delivered
// datagram draws quotes the header as it was filled in.
KTEST(ipopt, timestamp_flags_fill_our_address_and_the_time_where_they_say)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	static const struct {
		const char *what;
		uint8_t flag;
		uint32_t prespecified;
		uint8_t pointer;	// after: unchanged when nothing is ours to fill
		uint32_t addr;	// the address slot after, 0 where it has none
	} cases[] = {
		{"time only", 0, 0, 9, 0},
		{"our address and the time", 1, 0, 13, OURS},
		{"prespecified ours", 3, OURS, 13, OURS},
		{"prespecified another's", 3, PEER, 5, PEER},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		uint8_t ts[12] = {IPOPT_TS, 12, 5, k.flag, 0, 0, 0, 0, 0xee, 0xee, 0xee, 0xee};
		if (k.flag == 3) {
			const uint32_t a = htonl(k.prespecified);
			memcpy(ts + 4, &a, 4);
		}
		IF_PURGE(&sent);
		input_with_options(ifp, OURS, ts, sizeof(ts));
		struct mbuf *m = IF_DEQUEUE(&sent);
		KT_ASSERT(m != nullptr);
		uint8_t f[14 + 24 + 8 + 32];
		KT_ASSERT(m->m_pkthdr.len >= (int)sizeof(f));
		m_copydata(m, 0, (int)sizeof(f), f);
		m_freem(m);
		const int hl = (f[14] & 0xf) * 4;
		// The quoted header follows the error's eight bytes.
		const uint8_t *q = f + 14 + hl + 8;
		KT_EXPECT_EQ(f[14 + hl], ICMP_UNREACH);
		KT_EXPECT_EQ(q[0], 0x48);
		KT_EXPECT_EQ(q[20], IPOPT_TS);
		KT_EXPECT_EQ(q[22], k.pointer);
		KT_EXPECT_EQ(q[23] & 0xf, k.flag);
		uint32_t a;
		memcpy(&a, q + 24, 4);
		if (k.flag == 0) {
			// The time in the first slot, the second left as it was.
			KT_EXPECT(a != 0);
			memcpy(&a, q + 28, 4);
			KT_EXPECT_EQ(a, 0xeeeeeeeeu);
		} else {
			KT_EXPECT_EQ(ntohl(a), k.addr);
			memcpy(&a, q + 28, 4);
			KT_EXPECT_EQ(a != 0xeeeeeeeeu, k.pointer == 13);
		}
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// A trimmed address keeps the bytes up to its last non-zero one; the
// port-algorithm selector takes the known indexes and the default.
KTEST(inaddr, trimmed_lengths_and_the_port_algorithm_selector)
{
	const struct {
		uint32_t addr;
		uint8_t len;
	} trims[] = {
		{0x00000000, 0}, {0xff000000, 5}, {0x00ff0000, 6}, {0xffff0000, 6}, {0x0000ff00, 7},
		{0x000000ff, 8}, {0xffffffff, 8}, {0x80000001, 8},
	};
	for (const auto &t : trims) {
		struct sockaddr_in sin;
		memset(&sin, 0, sizeof(sin));
		sin.sin_addr.s_addr = htonl(t.addr);
		in_socktrim(&sin);
		KT_EXPECT_EQ(sin.sin_len, t.len);
	}
	struct inpcb inp;
	memset(&inp, 0, sizeof(inp));
	const struct {
		int algo;
		int error;
	} algos[] = {
		{-1, EINVAL}, {0, 0}, {RFC6056_NALGOS - 1, 0}, {RFC6056_NALGOS, EINVAL}, {0xfffe, EINVAL},
		{0xffff, 0}, {0x10000, EINVAL},
	};
	for (const auto &a : algos) {
		inp.inp_portalgo = 77;
		KT_EXPECT_EQ(rfc6056_algo_index_select(&inp, a.algo), a.error);
		KT_EXPECT_EQ(inp.inp_portalgo, a.error == 0 ? a.algo : 77);
	}
}

// A group or limited broadcast needs an interface that can carry it: a
// multicast one for a group, a broadcast one for the broadcast address.
KTEST(ipoutput, a_group_needs_a_multicast_interface_and_a_broadcast_a_broadcast_one)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	ifp->if_flags &= ~IFF_SIMPLEX;
	const int flags = ifp->if_flags;
	static const struct {
		uint32_t dst;
		int clear;
		int error;
	} cases[] = {
		{0xe0000105, 0, 0}, {0xe0000105, IFF_MULTICAST, ENETUNREACH},
		{0xe0000105, IFF_BROADCAST, 0}, {INADDR_BROADCAST, 0, 0},
		{INADDR_BROADCAST, IFF_BROADCAST, ENETUNREACH}, {INADDR_BROADCAST, IFF_MULTICAST, 0},
	};
	for (const auto &c : cases) {
		IF_PURGE(&sent);
		ifp->if_flags = flags & ~c.clear;
		struct ip_moptions imo;
		memset(&imo, 0, sizeof(imo));
		imo.imo_multicast_ifp = ifp;
		imo.imo_multicast_ttl = 1;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		MH_ALIGN(m, 28);
		m->m_len = m->m_pkthdr.len = 28;
		struct ip *ip = mtod(m, struct ip *);
		memset(ip, 0, 28);
		ip->ip_len = htons(28);
		ip->ip_ttl = 64;
		ip->ip_p = 253;
		ip->ip_src.s_addr = htonl(OURS);
		ip->ip_dst.s_addr = htonl(c.dst);
		const uint64_t noroute = ip_stat_get(IP_STAT_NOROUTE);
		const int error = ip_output(m, nullptr, nullptr, 0, &imo, nullptr);
		KT_EXPECT_EQ(error, c.error);
		KT_EXPECT_EQ(ip_stat_get(IP_STAT_NOROUTE) - noroute, c.error != 0 ? 1u : 0u);
		KT_EXPECT_EQ(sent.ifq_len, c.error != 0 ? 0 : 1);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, "destination", (long)c.dst, c.clear);
	}
	IF_PURGE(&sent);
	ifp->if_flags = flags | IFF_SIMPLEX;
	mutex_exit(softnet_lock);
}

// A strict source route's next hop must be on an attached network; a loose
// one may lie behind a gateway, and the packet goes on to it.
KTEST(ipopt, a_next_hop_behind_a_gateway_fails_a_strict_route_and_takes_a_loose_one)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	add_net_route(0xac100000, 0xffff0000, PEER);
	ipforwarding = 1;
	static const struct { uint8_t opt; int icmp; bool forwarded; } cases[] = {
		{137, 3, false}, {131, -1, true},
	};
	for (const auto &c : cases) {
		IF_PURGE(&sent);
		const uint8_t sr[7] = {c.opt, 7, 4, 172, 16, 0, 9};
		input_with_options(ifp, OURS, sr, sizeof(sr));
		bool forwarded = false;
		int icmp = -1, code = -1;
		struct mbuf *m;
		while ((m = IF_DEQUEUE(&sent)) != nullptr) {
			uint8_t f[48];
			const int n = m->m_pkthdr.len < 48 ? m->m_pkthdr.len : 48;
			m_copydata(m, 0, n, f);
			m_freem(m);
			if (n < 34 || f[12] != 0x08 || f[13] != 0x00)
				continue;
			if (f[14 + 9] == 253 && f[14 + 16] == 172 && f[14 + 17] == 16 && f[14 + 19] == 9)
				forwarded = true;
			const int hl = (f[14] & 0xf) * 4;
			if (f[14 + 9] == 1 && n >= 14 + hl + 2) {
				icmp = f[14 + hl];
				code = f[14 + hl + 1];
			}
		}
		KT_EXPECT_EQ(icmp, c.icmp);
		if (c.icmp == 3)
			KT_EXPECT_EQ(code, 5);
		KT_EXPECT_EQ(forwarded, c.forwarded);
	}
	ipforwarding = 0;
	struct sockaddr_in d = sin4(0xac100000), g = sin4(PEER), mk = sin4(0xffff0000);
	(void)rtrequest(RTM_DELETE, sintosa(&d), sintosa(&g), sintosa(&mk), 0, nullptr);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// A socket's memberships: twenty groups and no more, a group joined once
// per socket, one record per group whatever the number of sockets (each
// holding a reference); a dropped group's place goes to the ones after it,
// in order, and the record goes with its last reference.
KTEST(ipsockopt, memberships_are_kept_in_order_and_counted_by_reference)
{
	struct ifnet *ifp = boot();
	struct socket *so = nullptr, *other = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	KT_ASSERT_EQ(socreate(AF_INET, &other, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	struct {
		struct in_addr imr_multiaddr, imr_interface;
	} mr;
	mr.imr_interface.s_addr = htonl(OURS);
	auto group = [](int i) { return (uint32_t)(0xef020300 + i); };
	auto join = [&](struct socket *s, int i) {
		mr.imr_multiaddr.s_addr = htonl(group(i));
		return set_opt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr));
	};
	auto leave = [&](struct socket *s, int i) {
		mr.imr_multiaddr.s_addr = htonl(group(i));
		return set_opt(s, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mr, sizeof(mr));
	};
	auto record = [&](int i) {
		struct in_addr a = {htonl(group(i))};
		return in_lookup_multi(a, ifp);
	};
	for (int i = 0; i < 20; i++)
		KT_EXPECT_EQ(join(so, i), 0);
	KT_EXPECT_EQ(join(so, 20), ETOOMANYREFS);
	KT_EXPECT_EQ(join(so, 3), EADDRINUSE);
	KT_EXPECT(record(20) == nullptr);
	struct ip_moptions *imo = sotoinpcb(so)->inp_moptions;
	KT_ASSERT(imo != nullptr);
	KT_EXPECT_EQ(imo->imo_num_memberships, 20);
	// A second socket shares the records.
	KT_EXPECT_EQ(join(other, 0), 0);
	KT_EXPECT_EQ(join(other, 19), 0);
	KT_ASSERT(record(0) != nullptr && record(19) != nullptr && record(5) != nullptr);
	KT_EXPECT_EQ(record(0)->inm_refcount, 2u);
	KT_EXPECT_EQ(record(19)->inm_refcount, 2u);
	KT_EXPECT_EQ(record(5)->inm_refcount, 1u);
	// Dropped from the middle, the front and the end: the rest keep
	// their order.
	KT_EXPECT_EQ(leave(so, 5), 0);
	KT_EXPECT_EQ(leave(so, 0), 0);
	KT_EXPECT_EQ(leave(so, 19), 0);
	KT_EXPECT_EQ(leave(so, 5), EADDRNOTAVAIL);
	KT_ASSERT_EQ(imo->imo_num_memberships, 17);
	int want = 1;
	for (int i = 0; i < 17; i++, want++) {
		if (want == 5)
			want++;
		if (imo->imo_membership[i] == nullptr ||
		    ntohl(imo->imo_membership[i]->inm_addr.s_addr) != group(want))
			ktest_fail_values(__FILE__, __LINE__, "membership slot, group", i, want);
	}
	KT_EXPECT(record(5) == nullptr);
	KT_ASSERT(record(0) != nullptr && record(19) != nullptr);
	KT_EXPECT_EQ(record(0)->inm_refcount, 1u);
	KT_EXPECT_EQ(record(19)->inm_refcount, 1u);
	// Room again for one more.
	KT_EXPECT_EQ(join(so, 20), 0);
	KT_EXPECT_EQ(imo->imo_num_memberships, 18);
	KT_EXPECT(imo->imo_membership[17] == record(20));
	soclose(other);
	KT_EXPECT(record(0) == nullptr);
	KT_EXPECT(record(19) == nullptr);
	KT_EXPECT(record(1) != nullptr);
	soclose(so);
	KT_EXPECT(record(1) == nullptr);
	KT_EXPECT(record(20) == nullptr);
}

// A join whose records cannot be had fails whole: no membership record,
// no report, and the link's multicast list as it was; the first join that
// gets them reports and adds the group's link address once.
KTEST(igmp, a_join_failed_by_allocation_leaves_nothing_behind)
{
	struct ifnet *ifp = boot();
	struct ethercom *ec = (struct ethercom *)ifp;
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	IF_PURGE(&sent);
	const int multicnt = ec->ec_multicnt;
	struct in_addr g = {htonl(0xef050607)};
	struct in_multi *inm = nullptr;
	int failures = 0;
	bool reported = false;
	for (u_int nth = 1; nth <= 8 && inm == nullptr; nth++) {
		ktest_allocfail_nth(nth);
		inm = in_addmulti(&g, ifp);
		const u_int failed = ktest_allocfail_failed();
		(void)ktest_allocfail_off();
		// Only the report itself may be lost with the join made.
		reported = failed == 0;
		if (inm != nullptr)
			break;
		failures++;
		KT_EXPECT(in_lookup_multi(g, ifp) == nullptr);
		if (ec->ec_multicnt != multicnt)
			ktest_fail_values(__FILE__, __LINE__, "failed at, link memberships", nth,
			    ec->ec_multicnt);
		KT_EXPECT_EQ(sent.ifq_len, 0);
		IF_PURGE(&sent);
	}
	KT_EXPECT(failures >= 2);
	KT_ASSERT(inm != nullptr);
	KT_EXPECT_EQ(inm->inm_refcount, 1u);
	KT_EXPECT_EQ(ec->ec_multicnt, multicnt + 1);
	KT_EXPECT_EQ(sent.ifq_len >= 1, reported);
	IF_PURGE(&sent);
	in_delmulti(inm);
	KT_EXPECT_EQ(ec->ec_multicnt, multicnt);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// A group joined without naming an interface takes the one its route
// leaves by; with no route there is none to join on. A raw socket takes
// other socket-level options as the socket layer does: only the no-header
// switch moves its header flags.
KTEST(ipsockopt, a_group_without_a_route_and_the_raw_header_switches)
{
	struct ifnet *ifp = boot();
	(void)ifp;
	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	// The request: group, then interface address.
	struct {
		struct in_addr imr_multiaddr, imr_interface;
	} mr;
	static_assert(sizeof(mr) == 8);
	mr.imr_multiaddr.s_addr = htonl(0xef010203);
	mr.imr_interface.s_addr = INADDR_ANY;
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)), EADDRNOTAVAIL);
	mr.imr_interface.s_addr = htonl(OURS);
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)), 0);
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mr, sizeof(mr)), 0);
	soclose(so);

	struct socket *r = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &r, SOCK_RAW, 253, curlwp, nullptr), 0);
	struct inpcb *inp = sotoinpcb(r);
	const int one = 1, zero = 0;
	KT_EXPECT_EQ(set_opt(r, IPPROTO_IP, IP_HDRINCL, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(set_opt(r, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(inp->inp_flags & (INP_HDRINCL | INP_NOHEADER), INP_HDRINCL);
	KT_EXPECT_EQ(set_opt(r, SOL_SOCKET, SO_NOHEADER, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(inp->inp_flags & (INP_HDRINCL | INP_NOHEADER), INP_NOHEADER);
	KT_EXPECT_EQ(set_opt(r, SOL_SOCKET, SO_BROADCAST, &zero, sizeof(zero)), 0);
	KT_EXPECT_EQ(inp->inp_flags & (INP_HDRINCL | INP_NOHEADER), INP_NOHEADER);
	KT_EXPECT_EQ(set_opt(r, SOL_SOCKET, SO_NOHEADER, &zero, sizeof(zero)), 0);
	KT_EXPECT_EQ(inp->inp_flags & (INP_HDRINCL | INP_NOHEADER), 0);
	soclose(r);
}

// Which destinations may be forwarded by their first byte; which are
// broadcasts on the interface of 10.0.0.1/24; a request naming its
// interface finds it without one given; an address query reports no flags.
KTEST(inaddr, forwardable_and_broadcast_addresses_and_requests_by_name)
{
	struct ifnet *ifp = boot();
	static const struct { uint32_t a; int can; } fwd[] = {
		{0x00000001, 0}, {0x01000001, 1}, {0x7e000001, 1}, {0x7f000001, 0}, {0x80000001, 1},
		{0xdfffffff, 1}, {0xe0000001, 0}, {0xe1000001, 0}, {0xffffffff, 0},
	};
	for (const auto &f : fwd) {
		struct in_addr a = {htonl(f.a)};
		if (in_canforward(a) != f.can)
			ktest_fail_values(__FILE__, __LINE__, "forwardable", (long)f.a, f.can);
	}
	static const struct { uint32_t a; bool with_ifp; int bcast; } bc[] = {
		{0xffffffff, false, 1}, {0x00000000, false, 1}, {0x0a0000ff, true, 1},
		{0x0a0000ff, false, 0}, {0x0a000001, true, 0}, {0x0a000002, true, 0},
		{0x0affffff, true, 1}, {0x0a000000, true, 1}, {0x0b0000ff, true, 0},
	};
	for (const auto &b : bc) {
		struct in_addr a = {htonl(b.a)};
		if (in_broadcast(a, b.with_ifp ? ifp : nullptr) != b.bcast)
			ktest_fail_values(__FILE__, __LINE__, "broadcast", (long)b.a, b.bcast);
	}
	mutex_enter(softnet_lock);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strlcpy(ifr.ifr_name, "tse0", sizeof(ifr.ifr_name));
	KT_EXPECT_EQ(in_control(nullptr, SIOCGIFADDR, &ifr, nullptr, curlwp), 0);
	KT_EXPECT_EQ(((struct sockaddr_in *)&ifr.ifr_addr)->sin_addr.s_addr, htonl(OURS));
	strlcpy(ifr.ifr_name, "tse9", sizeof(ifr.ifr_name));
	KT_EXPECT_EQ(in_control(nullptr, SIOCGIFADDR, &ifr, nullptr, curlwp), ENXIO);
	struct if_laddrreq r;
	memset(&r, 0, sizeof(r));
	strlcpy(r.iflr_name, "tse0", sizeof(r.iflr_name));
	r.flags = 0;
	KT_EXPECT_EQ(in_control(nullptr, SIOCGLIFADDR, &r, ifp, curlwp), 0);
	KT_EXPECT_EQ(r.prefixlen, 24u);
	KT_EXPECT_EQ(r.flags, 0u);
	KT_EXPECT_EQ(((struct sockaddr_in *)&r.addr)->sin_addr.s_addr, htonl(OURS));
	mutex_exit(softnet_lock);
}

// A broadcast datagram reaches a socket bound to the wildcard address and
// not one bound to a unicast address; IPv6 sums are refused while no IPv6
// layer registered its routine; a socket closed while holding a group
// gives the group up.
KTEST(udp, broadcasts_reach_wildcard_sockets_and_a_closed_socket_leaves_its_groups)
{
	struct ifnet *ifp = boot();
	auto bound = [](uint32_t addr, uint16_t port) -> struct socket * {
		struct socket *so = nullptr;
		if (socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr) != 0)
			panic("arp_test: socreate");
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		struct sockaddr_in a = sin4(addr);
		a.sin_port = htons(port);
		memcpy(mtod(nam, void *), &a, sizeof(a));
		nam->m_len = sizeof(a);
		KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
		m_freem(nam);
		return so;
	};
	struct socket *any = bound(INADDR_ANY, 7300), *one = bound(OURS, 7301);
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	static const struct { uint32_t dst; uint16_t port; bool to_any, to_one; } cases[] = {
		{0x0a0000ff, 7300, true, false}, {0x0a0000ff, 7301, false, false},
		{OURS, 7301, false, true}, {OURS, 7300, true, false},
	};
	for (const auto &k : cases) {
		const u_long ca = any->so_rcv.sb_cc, co = one->so_rcv.sb_cc;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		const int len = 28 + 4;
		m->m_len = m->m_pkthdr.len = len;
		m->m_pkthdr.rcvif = ifp;
		if (k.dst != OURS)
			m->m_flags |= M_BCAST;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, (size_t)len);
		p[0] = 0x45;
		p[3] = (uint8_t)len;
		p[8] = 64;
		p[9] = IPPROTO_UDP;
		const uint32_t s = htonl(PEER), d = htonl(k.dst);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		p[20] = 0x13;
		p[21] = 0x88;
		p[22] = (uint8_t)(k.port >> 8);
		p[23] = (uint8_t)k.port;
		p[25] = 12;
		udp_input(m, 20, IPPROTO_UDP);
		KT_EXPECT_EQ(any->so_rcv.sb_cc > ca, k.to_any);
		KT_EXPECT_EQ(one->so_rcv.sb_cc > co, k.to_one);
		if ((any->so_rcv.sb_cc > ca) != k.to_any || (one->so_rcv.sb_cc > co) != k.to_one)
			ktest_fail_values(__FILE__, __LINE__, "destination and port", (long)k.dst, k.port);
	}
	IF_PURGE(&sent);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 48;
	memset(mtod(m, void *), 0, 48);
	struct udphdr uh;
	memset(&uh, 0, sizeof(uh));
	uh.uh_ulen = htons(8);
	KT_EXPECT_EQ(udp_input_checksum(AF_INET6, m, &uh, 40, 8), -1);
	KT_EXPECT_EQ(udp_input_checksum(AF_UNSPEC, m, &uh, 40, 8), -1);
	m_freem(m);
	mutex_exit(softnet_lock);
	sbflush(&any->so_rcv);
	sbflush(&one->so_rcv);
	soclose(any);
	soclose(one);

	struct socket *so = bound(INADDR_ANY, 7302);
	struct {
		struct in_addr imr_multiaddr, imr_interface;
	} mr;
	static_assert(sizeof(mr) == 8);
	mr.imr_multiaddr.s_addr = htonl(0xef010204);
	mr.imr_interface.s_addr = htonl(OURS);
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)), 0);
	KT_EXPECT(in_lookup_multi(mr.imr_multiaddr, ifp) != nullptr);
	soclose(so);
	KT_EXPECT(in_lookup_multi(mr.imr_multiaddr, ifp) == nullptr);
	IF_PURGE(&sent);
}

// An address mask request is answered only while mask replies are on,
// with the receiving address's mask; twelve bytes are the least a request
// may have.
KTEST(icmp, mask_requests_answered_only_when_switched_on_and_long_enough)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	const int saved = icmpmaskrepl;
	static const struct { int repl; int len; bool answered; } cases[] = {
		{0, 12, false}, {1, 12, true}, {1, 11, false},
	};
	for (const auto &k : cases) {
		icmpmaskrepl = k.repl;
		IF_PURGE(&sent);
		const int len = 20 + k.len;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = len;
		m->m_pkthdr.rcvif = ifp;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, (size_t)len);
		p[0] = 0x45;
		p[3] = (uint8_t)len;
		p[8] = 64;
		p[9] = IPPROTO_ICMP;
		const uint32_t src = htonl(PEER), dst = htonl(OURS);
		memcpy(p + 12, &src, 4);
		memcpy(p + 16, &dst, 4);
		p[20] = ICMP_MASKREQ;
		uint16_t sum = (uint16_t)in4_cksum(m, 0, 20, k.len);
		memcpy(p + 22, &sum, 2);
		sum = (uint16_t)in_cksum(m, 20);
		memcpy(p + 10, &sum, 2);
		ip_input(m);
		bool answered = false;
		struct mbuf *o;
		while ((o = IF_DEQUEUE(&sent)) != nullptr) {
			uint8_t f[14 + 20 + 12];
			if (o->m_pkthdr.len >= (int)sizeof(f)) {
				m_copydata(o, 0, sizeof(f), f);
				if (f[14 + 9] == IPPROTO_ICMP && f[14 + 20] == ICMP_MASKREPLY) {
					answered = true;
					KT_EXPECT_EQ(f[14 + 28], 0xff);
					KT_EXPECT_EQ(f[14 + 30], 0xff);
					KT_EXPECT_EQ(f[14 + 31], 0x00);
				}
			}
			m_freem(o);
		}
		KT_EXPECT_EQ(answered, k.answered);
		if (answered != k.answered)
			ktest_fail_values(__FILE__, __LINE__, "mask replies, length", k.repl, k.len);
	}
	icmpmaskrepl = saved;
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// A protocol nobody serves draws a protocol unreachable, but not for a
// datagram that came as a link broadcast or multicast.
KTEST(icmp, no_error_for_a_datagram_that_came_as_a_link_broadcast_or_multicast)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	static const struct { int mflags; int type; } cases[] = {
		{0, ICMP_UNREACH}, {M_BCAST, -1}, {M_MCAST, -1},
	};
	for (const auto &k : cases) {
		IF_PURGE(&sent);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 28;
		m->m_pkthdr.rcvif = ifp;
		m->m_flags |= k.mflags;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, 28);
		p[0] = 0x45;
		p[3] = 28;
		p[8] = 64;
		p[9] = 253;
		const uint32_t s = htonl(PEER), d = htonl(OURS);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		const uint16_t sum = (uint16_t)in_cksum(m, 20);
		memcpy(p + 10, &sum, 2);
		ip_input(m);
		int code = -1;
		const int type = sent_icmp(&code);
		KT_EXPECT_EQ(type, k.type);
		if (k.type == ICMP_UNREACH)
			KT_EXPECT_EQ(code, ICMP_UNREACH_PROTOCOL);
	}
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// A version-2 query's maximum response time, in tenths of a second, bounds
// the report's delay in fifths: 100 gives a delay drawn from 1 to 50
// ticks, so twenty draws are not all the shortest.
KTEST(igmp, a_query_delay_is_drawn_up_to_half_its_maximum_response_time)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	IF_PURGE(&sent);
	const uint32_t G = 0xef020203, ALL = 0xe0000001, OTHER = 0x0a000009;
	struct in_addr grp = {htonl(G)};
	struct in_multi *inm = in_addmulti(&grp, ifp);
	KT_ASSERT(inm != nullptr);
	bool longer = false;
	for (int i = 0; i < 20; i++) {
		ip_input(igmp_msg(ifp, 0x16, 0, OTHER, G, G, false));
		KT_EXPECT_EQ(inm->inm_state, (u_int)IGMP_LAZY_MEMBER);
		ip_input(igmp_msg(ifp, 0x11, 100, 0x0a0000fe, ALL, 0, false));
		KT_EXPECT_EQ(inm->inm_state, (u_int)IGMP_DELAYING_MEMBER);
		KT_EXPECT_GE((int)inm->inm_timer, 1);
		KT_EXPECT_LE((int)inm->inm_timer, 50);
		longer |= inm->inm_timer > 1;
	}
	KT_EXPECT(longer);
	// The link's own all-hosts group is never reported.
	struct in_addr allhosts = {htonl(ALL)};
	struct in_multi *all = in_lookup_multi(allhosts, ifp);
	KT_ASSERT(all != nullptr);
	KT_EXPECT_EQ((int)all->inm_timer, 0);
	in_delmulti(inm);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

namespace {

const uint32_t BCAST = 0x0a0000ff, GROUP = 0xef050505;

// A datagram socket with the given socket options set, bound to addr:port.
int
bound_udp(struct socket **so, uint32_t addr, uint16_t port, int opts)
{
	*so = nullptr;
	const int error = socreate(AF_INET, so, SOCK_DGRAM, 0, curlwp, nullptr);
	if (error != 0)
		return error;
	const int one = 1;
	static const int names[] = {SO_REUSEADDR, SO_REUSEPORT};
	for (int name : names)
		if (opts & name)
			KT_EXPECT_EQ(set_opt(*so, SOL_SOCKET, name, &one, sizeof(one)), 0);
	return bind_udp(*so, addr, port);
}

} // namespace

// Who may share a port with whom by address and option (a broadcast
// address of ours and a group count as addresses of ours), and which of
// several bindings a lookup finds: the exact one before the wildcard,
// whatever order they were bound in.
KTEST(inpcb, shared_ports_by_address_and_option_and_the_best_binding_found)
{
	(void)boot();
	const uint32_t ANY = 0;
	const int RA = SO_REUSEADDR, RP = SO_REUSEPORT;
	static const struct {
		uint32_t addr1;
		int opts1;
		uint32_t addr2;
		int opts2;
		int error;
	} cases[] = {
		{OURS, 0, BCAST, 0, 0},
		{OURS, 0, OURS, 0, EADDRINUSE},
		{OURS, 0, ANY, 0, EADDRINUSE},
		{ANY, 0, OURS, 0, EADDRINUSE},
		{OURS, 0, ANY, RA, 0},
		{ANY, 0, OURS, RA, 0},
		{OURS, RA, OURS, RA, EADDRINUSE},
		{OURS, RP, OURS, RA, EADDRINUSE},
		{OURS, RA, OURS, RP, EADDRINUSE},
		{OURS, RP, OURS, RP, 0},
		// For a group, the address option means the port option too.
		{GROUP, RP, GROUP, RA, 0},
		{GROUP, RP, GROUP, 0, EADDRINUSE},
		{GROUP, RA, GROUP, RP, EADDRINUSE},
		{OURS, 0, SILENT, 0, EADDRNOTAVAIL},
		{OURS, 0, SILENT, RA | RP, EADDRNOTAVAIL},
	};
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const auto &c = cases[i];
		const uint16_t port = (uint16_t)(6300 + i);
		struct socket *s1, *s2;
		KT_EXPECT_EQ(bound_udp(&s1, c.addr1, port, c.opts1), 0);
		KT_EXPECT_EQ(bound_udp(&s2, c.addr2, port, c.opts2), c.error);
		const struct inpcb *p2 = sotoinpcb(s2);
		KT_EXPECT_EQ((int)ntohs(p2->inp_lport), c.error == 0 ? port : 0);
		KT_EXPECT_EQ(p2->inp_laddr.s_addr, c.error == 0 ? htonl(c.addr2) : 0u);
		soclose(s1);
		soclose(s2);
	}

	// A binding to our address and one to the wildcard on one port, bound
	// in either order; then lookups by address, with and without the
	// wildcard allowed.
	for (int order = 0; order < 2; order++) {
		const uint16_t port = (uint16_t)(6400 + order);
		struct socket *exact, *wild;
		if (order == 0) {
			KT_EXPECT_EQ(bound_udp(&exact, OURS, port, RA), 0);
			KT_EXPECT_EQ(bound_udp(&wild, ANY, port, RA), 0);
		} else {
			KT_EXPECT_EQ(bound_udp(&wild, ANY, port, RA), 0);
			KT_EXPECT_EQ(bound_udp(&exact, OURS, port, RA), 0);
		}
		struct inpcb *pe = sotoinpcb(exact), *pw = sotoinpcb(wild);
		static const struct {
			uint32_t addr;
			int wildcard;
			int want;	// 0 none, 1 the exact one, 2 the wildcard one
		} looks[] = {
			{OURS, 0, 1}, {OURS, 1, 1}, {ANY, 0, 2}, {ANY, 1, 2}, {BCAST, 0, 0},
			{BCAST, 1, 2},
		};
		mutex_enter(softnet_lock);
		for (const auto &k : looks) {
			const struct in_addr a = {htonl(k.addr)};
			struct inpcb *got = in_pcblookup_port(&udbtable, a, htons(port), k.wildcard);
			KT_EXPECT(got == (k.want == 0 ? nullptr : k.want == 1 ? pe : pw));
			struct inpcb *none = in_pcblookup_port(&udbtable, a, htons(port + 10), 1);
			KT_EXPECT(none == nullptr);
		}
		const struct in_addr ours = {htonl(OURS)}, bc = {htonl(BCAST)};
		KT_EXPECT(in_pcblookup_bind(&udbtable, ours, htons(port)) == pe);
		KT_EXPECT(in_pcblookup_bind(&udbtable, bc, htons(port)) == pw);
		mutex_exit(softnet_lock);
		soclose(exact);
		soclose(wild);
	}
}

// A connection to the wildcard goes to our first address, one to the
// limited broadcast to the first broadcast address, one to port 0 nowhere;
// the names read back are the ones set.
KTEST(inpcb, connections_to_the_wildcard_and_broadcast_and_the_names_read_back)
{
	(void)boot();
	static const struct {
		uint32_t to;
		uint16_t port;
		int error;
		uint32_t faddr;	// where the PCB ends up connected
	} cases[] = {
		{0, 7400, 0, OURS},
		{0xffffffff, 7401, 0, BCAST},
		{PEER, 7402, 0, PEER},
		{PEER, 0, EADDRNOTAVAIL, 0},
		{0, 0, EADDRNOTAVAIL, 0},
	};
	for (const auto &c : cases) {
		struct socket *so = nullptr;
		KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
		struct inpcb *inp = sotoinpcb(so);
		struct sockaddr_in to = sin4(c.to);
		to.sin_port = htons(c.port);
		mutex_enter(softnet_lock);
		KT_EXPECT_EQ(in_pcbconnect(inp, &to, curlwp), c.error);
		KT_EXPECT_EQ(inp->inp_faddr.s_addr, htonl(c.faddr));
		KT_EXPECT_EQ((int)ntohs(inp->inp_fport), c.error == 0 ? c.port : 0);
		// A late binding takes our address and an ephemeral port.
		KT_EXPECT_EQ(inp->inp_laddr.s_addr, c.error == 0 ? htonl(OURS) : 0u);
		KT_EXPECT_EQ(inp->inp_lport != 0, c.error == 0);
		struct sockaddr_in me, peer;
		memset(&me, 0xee, sizeof(me));
		memset(&peer, 0xee, sizeof(peer));
		in_setsockaddr(inp, &me);
		in_setpeeraddr(inp, &peer);
		KT_EXPECT_EQ(me.sin_len, sizeof(me));
		KT_EXPECT_EQ(me.sin_family, AF_INET);
		KT_EXPECT_EQ(me.sin_addr.s_addr, inp->inp_laddr.s_addr);
		KT_EXPECT_EQ(me.sin_port, inp->inp_lport);
		KT_EXPECT_EQ(peer.sin_len, sizeof(peer));
		KT_EXPECT_EQ(peer.sin_addr.s_addr, htonl(c.faddr));
		KT_EXPECT_EQ(peer.sin_port, c.error == 0 ? htons(c.port) : 0);
		mutex_exit(softnet_lock);
		soclose(so);
	}
	// Another family is refused and leaves the PCB unbound.
	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	struct sockaddr_in to = sin4(PEER);
	to.sin_port = htons(7403);
	to.sin_family = AF_INET6;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_pcbconnect(sotoinpcb(so), &to, curlwp), EAFNOSUPPORT);
	KT_EXPECT_EQ(sotoinpcb(so)->inp_lport, 0);
	KT_EXPECT_EQ(sotoinpcb(so)->inp_faddr.s_addr, 0u);
	mutex_exit(softnet_lock);
	soclose(so);
}

// An interface leaving takes only its own groups from each PCB's list, the
// others keep their order, the slots behind them are emptied, and a PCB
// sending by that interface forgets it.
KTEST(inpcb, a_departing_interface_takes_only_its_groups_from_the_membership_list)
{
	struct ifnet *ifp = boot();
	static struct ethercom tec1;
	struct ifnet *ifp1 = &tec1.ec_if;
	if_initname(ifp1, "tse", 1);
	ifp1->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp1->if_start = rec_start;
	ifp1->if_init = rec_init;
	ifp1->if_ioctl = rec_ioctl;
	if_attach(ifp1);
	ether_ifattach(ifp1, other_mac);
	if_attachdomain();
	ifp1->if_flags |= IFF_UP | IFF_RUNNING;
	const uint32_t OURS1 = 0x0a000101;
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "tse1", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(OURS1);
	ifra.ifra_mask = sin4(0xffffff00);
	ifra.ifra_mask.sin_len = 8;
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, ifp1, curlwp), 0);
	mutex_exit(softnet_lock);

	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	// Groups joined in this order, each on the interface of its address.
	static const struct {
		uint32_t group, iface;
	} joins[] = {
		{0xef060601, OURS}, {0xef060602, OURS1}, {0xef060603, OURS}, {0xef060604, OURS1},
		{0xef060605, OURS},
	};
	for (const auto &j : joins) {
		struct {
			struct in_addr imr_multiaddr, imr_interface;
		} mr = {{htonl(j.group)}, {htonl(j.iface)}};
		KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)), 0);
	}
	const struct in_addr via = {htonl(OURS)};
	KT_EXPECT_EQ(set_opt(so, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof(via)), 0);
	struct ip_moptions *imo = sotoinpcb(so)->inp_moptions;
	KT_ASSERT(imo != nullptr);
	KT_EXPECT_EQ((int)imo->imo_num_memberships, 5);
	KT_EXPECT(imo->imo_multicast_ifp == ifp);
	struct in_multi *kept[2] = {imo->imo_membership[1], imo->imo_membership[3]};
	mutex_enter(softnet_lock);
	// No interface named: nothing goes.
	in_pcbpurgeif0(&udbtable, nullptr);
	KT_EXPECT_EQ((int)imo->imo_num_memberships, 5);
	in_pcbpurgeif0(&udbtable, ifp);
	KT_EXPECT_EQ((int)imo->imo_num_memberships, 2);
	KT_EXPECT(imo->imo_multicast_ifp == nullptr);
	KT_EXPECT(imo->imo_membership[0] == kept[0]);
	KT_EXPECT(imo->imo_membership[1] == kept[1]);
	for (int i = 2; i < 5; i++)
		KT_EXPECT(imo->imo_membership[i] == nullptr);
	for (const auto &j : joins) {
		const struct in_addr g = {htonl(j.group)};
		KT_EXPECT(in_lookup_multi(g, ifp) == nullptr);
		KT_EXPECT((in_lookup_multi(g, ifp1) != nullptr) == (j.iface == OURS1));
	}
	// Purged twice, nothing more goes.
	in_pcbpurgeif0(&udbtable, ifp);
	KT_EXPECT_EQ((int)imo->imo_num_memberships, 2);
	in_pcbpurgeif0(&udbtable, ifp1);
	KT_EXPECT_EQ((int)imo->imo_num_memberships, 0);
	KT_EXPECT(imo->imo_membership[0] == nullptr);
	const struct in_addr g2 = {htonl(joins[1].group)};
	KT_EXPECT(in_lookup_multi(g2, ifp1) == nullptr);
	mutex_exit(softnet_lock);
	soclose(so);
}

namespace {

// Milliseconds since midnight UTC of a time, as a timestamp reply gives it.
uint32_t
ms_of_day(const struct timeval &tv)
{
	return (uint32_t)((tv.tv_sec % 86400) * 1000 + tv.tv_usec / 1000);
}

// The ones'-complement sum of n bytes as the receiver adds them up (0xffff
// over a block whose sum field is right), written here from the
// definition rather than taken from in_cksum.
unsigned
ones_sum(const uint8_t *b, int n)
{
	uint32_t sum = 0;
	for (int i = 0; i + 1 < n; i += 2)
		sum += (uint32_t)(b[i] << 8 | b[i + 1]);
	if (n & 1)
		sum += (uint32_t)(b[n - 1] << 8);
	while (sum > 0xffff)
		sum = (sum & 0xffff) + (sum >> 16);
	return sum;
}

// The first ICMP message sent (its IP datagram from the header on, up to
// room bytes), its length, or -1 if none; the rest of the queue is dropped.
int
sent_icmp_bytes(uint8_t *b, int room)
{
	struct mbuf *m;
	int n = -1;
	while (n < 0 && (m = IF_DEQUEUE(&sent)) != nullptr) {
		uint8_t f[14 + 20];
		if (m->m_pkthdr.len >= 34) {
			m_copydata(m, 0, 34, f);
			if (f[12] == 0x08 && f[13] == 0x00 && f[14 + 9] == IPPROTO_ICMP) {
				n = m->m_pkthdr.len - 14;
				m_copydata(m, 14, n < room ? n : room, b);
			}
		}
		m_freem(m);
	}
	IF_PURGE(&sent);
	return n;
}

} // namespace

// A timestamp request is answered with its identifier, sequence and
// originate time, and the time it was received and sent: milliseconds
// since midnight UTC, in network order, a day and more after the epoch.
KTEST(icmp, timestamps_are_milliseconds_since_midnight_utc)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	static const struct {
		time_t sec;
		long nsec;
	} clocks[] = {
		{2 * 86400 + 3723, 999000000}, {86399, 1000000}, {86400, 0}, {30 * 86400 + 45296, 500000000},
	};
	for (const auto &k : clocks) {
		struct timespec ts;
		memset(&ts, 0, sizeof(ts));
		ts.tv_sec = k.sec;
		ts.tv_nsec = (int32_t)k.nsec;
		tc_setclock(&ts);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 40;
		m->m_pkthdr.rcvif = ifp;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, 40);
		p[0] = 0x45;
		p[3] = 40;
		p[8] = 64;
		p[9] = IPPROTO_ICMP;
		const uint32_t s = htonl(PEER), d = htonl(OURS);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		static const uint8_t req[20] = {ICMP_TSTAMP, 0, 0, 0, 0x12, 0x34, 0x56, 0x78,
			0x01, 0x02, 0x03, 0x04};
		memcpy(p + 20, req, sizeof(req));
		uint16_t sum = (uint16_t)in4_cksum(m, 0, 20, 20);
		memcpy(p + 22, &sum, 2);
		sum = (uint16_t)in_cksum(m, 20);
		memcpy(p + 10, &sum, 2);
		struct timeval before, after;
		microtime(&before);
		ip_input(m);
		microtime(&after);
		// The clock's step may have aged the peer's entry: its answer
		// lets a held reply go.
		deliver(ifp, arp_frame(ifp, 2, peer_mac, PEER, our_mac, OURS, false));
		uint8_t r[40];
		KT_ASSERT_EQ(sent_icmp_bytes(r, sizeof(r)), 40);
		const uint8_t *icp = r + 20;
		KT_EXPECT_EQ(icp[0], ICMP_TSTAMPREPLY);
		KT_EXPECT_EQ(icp[1], 0);
		KT_EXPECT(memcmp(icp + 4, req + 4, 8) == 0);
		const uint32_t rt = (uint32_t)(icp[12] << 24 | icp[13] << 16 | icp[14] << 8 | icp[15]);
		const uint32_t tt = (uint32_t)(icp[16] << 24 | icp[17] << 16 | icp[18] << 8 | icp[19]);
		KT_EXPECT_EQ(rt, tt);
		const uint32_t lo = ms_of_day(before), hi = ms_of_day(after);
		// The clock may pass midnight between the two reads.
		KT_EXPECT(lo <= hi ? rt >= lo && rt <= hi : rt >= lo || rt <= hi);
		KT_EXPECT_LT(rt, 86400000u);
		// Addressed back to the peer, from us, with a sound checksum.
		KT_EXPECT(memcmp(r + 12, &d, 4) == 0 && memcmp(r + 16, &s, 4) == 0);
		uint32_t acc = 0;
		for (int i = 0; i < 20; i += 2)
			acc += (uint32_t)(icp[i] << 8 | icp[i + 1]);
		while (acc >> 16)
			acc = (acc & 0xffff) + (acc >> 16);
		KT_EXPECT_EQ(acc, 0xffffu);
	}
	mutex_exit(softnet_lock);
}

// An echo request carrying options is answered without them, except the
// record route, timestamp and security options it carried, which go back
// after an empty first hop; NOPs and the end of the list are dropped, and
// a malformed option ends the walk.
KTEST(icmp, an_echo_reply_carries_back_only_the_recorded_options)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	static const struct {
		const char *what;
		uint8_t opt[12];
		int optlen;
		uint8_t back[12];	// the reply's options
		int backlen;
	} cases[] = {
		{"no-operations only", {1, 1, 1, 0}, 4, {}, 0},
		{"a record route", {7, 7, 4, 0, 0, 0, 0, 0}, 8, {7, 7, 8, 10, 0, 0, 1, 0}, 8},
		{"a record route after NOPs", {1, 1, 1, 1, 7, 7, 4, 0, 0, 0, 0, 0}, 12,
		    {7, 7, 8, 10, 0, 0, 1, 0}, 8},
		{"an option of another type", {0x99, 4, 1, 2}, 4, {}, 0},
		{"another type, then a record route", {0x99, 4, 1, 2, 7, 7, 4, 0, 0, 0, 0, 0}, 12,
		    {7, 7, 8, 10, 0, 0, 1, 0}, 8},
		{"a record route past the end of the list", {0, 1, 1, 1, 7, 7, 4, 0, 0, 0, 0, 0}, 12,
		    {}, 0},
		{"a record route to the last byte", {1, 1, 1, 1, 7, 8, 4, 0, 0, 0, 0, 0}, 12,
		    {7, 8, 8, 10, 0, 0, 1, 0}, 8},
		{"a full record route, padded", {7, 5, 4, 0, 0, 1, 1, 1}, 8,
		    {7, 5, 4, 0, 0, 0, 0, 0}, 8},
	};
	for (const auto &c : cases) {
		const bool failed = ktest_failed();
		const int hl = 20 + c.optlen, len = hl + 8 + 8;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = len;
		m->m_pkthdr.rcvif = ifp;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, (size_t)len);
		p[0] = (uint8_t)(0x40 | (hl >> 2));
		p[3] = (uint8_t)len;
		p[8] = 64;
		p[9] = IPPROTO_ICMP;
		const uint32_t s = htonl(PEER), d = htonl(OURS);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		memcpy(p + 20, c.opt, (size_t)c.optlen);
		uint8_t *ic = p + hl;
		ic[0] = ICMP_ECHO;
		ic[4] = 0x12;
		ic[5] = 0x34;
		for (int i = 0; i < 8; i++)
			ic[8 + i] = (uint8_t)(0xa0 + i);
		uint16_t sum = (uint16_t)in4_cksum(m, 0, hl, 16);
		memcpy(ic + 2, &sum, 2);
		sum = (uint16_t)in_cksum(m, hl);
		memcpy(p + 10, &sum, 2);
		ip_input(m);
		uint8_t r[80];
		const int n = sent_icmp_bytes(r, sizeof(r));
		const int rhl = 20 + c.backlen;
		if (n != rhl + 16)
			ktest_fail_values(__FILE__, __LINE__, "reply length, header byte", n, r[0]);
		KT_ASSERT_EQ(n, rhl + 16);
		KT_EXPECT_EQ(r[0], 0x40 | (rhl >> 2));
		KT_EXPECT_EQ(r[2] << 8 | r[3], rhl + 16);
		KT_EXPECT_EQ(ones_sum(r, rhl), 0xffff);
		for (int i = 0; i < c.backlen; i++)
			if (r[20 + i] != c.back[i])
				ktest_fail_values(__FILE__, __LINE__, "reply option byte", i, r[20 + i]);
		KT_EXPECT_EQ(r[rhl], ICMP_ECHOREPLY);
		KT_EXPECT_EQ(r[rhl + 4] << 8 | r[rhl + 5], 0x1234);
		static const uint8_t data[8] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7};
		KT_EXPECT_EQ(memcmp(r + rhl + 8, data, 8), 0);
		KT_EXPECT_EQ(ones_sum(r + rhl, 16), 0xffff);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, c.what);
	}
	mutex_exit(softnet_lock);
}

// An error quotes the offending header and as many of its data bytes as
// the tunable says (8 up to 512), never more than the datagram has.
KTEST(icmp, errors_quote_the_tunables_count_of_data_bytes)
{
	struct ifnet *ifp = boot();
	auto set = [](int v) {
		int mib[4] = {CTL_NET, AF_INET, IPPROTO_ICMP, 3};
		int old = 0;
		size_t oldlen = sizeof(old);
		sysctl_lock(true);
		const int error = sysctl_dispatch(mib, 4, &old, &oldlen, &v, sizeof(v), mib, nullptr,
		    nullptr);
		sysctl_unlock();
		return error;
	};
	const int saved = icmpreturndatabytes, lim = icmperrppslim;
	icmperrppslim = -1;
	static const struct {
		int v, error, datalen, quoted;
	} cases[] = {
		{7, EINVAL, 600, 8},
		{8, 0, 600, 8},
		{9, 0, 600, 9},
		{512, 0, 600, 512},
		{513, EINVAL, 600, 512},
		{100, 0, 99, 99},
		{100, 0, 100, 100},
		{100, 0, 101, 100},
	};
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	mutex_exit(softnet_lock);
	icmpreturndatabytes = 8;
	for (const auto &c : cases) {
		KT_EXPECT_EQ(set(c.v), c.error);
		mutex_enter(softnet_lock);
		const int len = 20 + c.datalen;
		struct mbuf *m = m_getcl(M_WAIT, MT_DATA, M_PKTHDR);
		m->m_len = m->m_pkthdr.len = len;
		m->m_pkthdr.rcvif = ifp;
		uint8_t *p = mtod(m, uint8_t *);
		for (int i = 0; i < len; i++)
			p[i] = (uint8_t)(i * 3 + 1);
		p[0] = 0x45;
		p[1] = 0;
		p[2] = (uint8_t)(len >> 8);
		p[3] = (uint8_t)len;
		p[6] = p[7] = 0;
		p[8] = 64;
		p[9] = IPPROTO_UDP;
		const uint32_t s = htonl(PEER), d = htonl(OURS);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		uint8_t orig[20 + 600];
		memcpy(orig, p, (size_t)len);
		const uint64_t out = icmp_stat_get(ICMP_STAT_OUTHIST + (u_int)ICMP_UNREACH);
		icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_PORT, 0, 0);
		KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_OUTHIST + (u_int)ICMP_UNREACH) - out, 1u);
		static uint8_t r[20 + 8 + 20 + 600];
		const int n = sent_icmp_bytes(r, sizeof(r));
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(n, 20 + 8 + 20 + c.quoted);
		KT_EXPECT_EQ(r[2] << 8 | r[3], 20 + 8 + 20 + c.quoted);
		KT_EXPECT_EQ(r[20], ICMP_UNREACH);
		KT_EXPECT_EQ(r[21], ICMP_UNREACH_PORT);
		if (n == 48 + c.quoted)
			KT_EXPECT(memcmp(r + 48, orig + 20, (size_t)c.quoted) == 0);
		// The error's own header: version 4 in 20 bytes, no service type,
		// ICMP, from us back to the sender, its sum whole; the unused word
		// 0, the ICMP sum over the message, the offending header quoted.
		if (n >= 48) {
			KT_EXPECT_EQ(r[0], 0x45);
			KT_EXPECT_EQ(r[1], 0);
			KT_EXPECT_EQ(r[9], IPPROTO_ICMP);
			KT_EXPECT_EQ(memcmp(r + 12, &d, 4), 0);
			KT_EXPECT_EQ(memcmp(r + 16, &s, 4), 0);
			KT_EXPECT_EQ(ones_sum(r, 20), 0xffff);
			static const uint8_t zero4[4] = {};
			KT_EXPECT_EQ(memcmp(r + 24, zero4, 4), 0);
			KT_EXPECT_EQ(ones_sum(r + 20, n - 20), 0xffff);
			KT_EXPECT_EQ(memcmp(r + 28, orig, 20), 0);
		}
		KT_EXPECT_EQ(icmpreturndatabytes, c.error == 0 ? c.v : c.quoted);
	}
	icmpreturndatabytes = saved;
	icmperrppslim = lim;
}

// The IPsec input the UDP encapsulation hands ESP to: while armed, what it
// is given is kept; otherwise it goes to the raw sockets as without IPsec.
namespace {
struct ifqueue esp_in = {nullptr, nullptr, 0, 100, 0};
bool esp_armed;
int esp_off, esp_proto;
} // namespace

void
ipsec4_common_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int off = va_arg(ap, int), proto = va_arg(ap, int);
	va_end(ap);
	if (!esp_armed) {
		rip_input(m, off, proto);
		return;
	}
	esp_off = off;
	esp_proto = proto;
	IF_ENQUEUE(&esp_in, m);
}

// A socket with UDP encapsulation takes a keepalive byte away, hands ESP
// on without the UDP header (and the eight-byte marker of the older form),
// tagged with the ports, and keeps IKE and short datagrams as datagrams.
KTEST(udp, encapsulated_esp_keepalives_and_ike_by_their_markers)
{
	struct ifnet *ifp = boot();
	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	KT_ASSERT_EQ(bind_udp(so, OURS, 4500), 0);
	struct inpcb *inp = sotoinpcb(so);
	static const struct {
		int v, error, flags;
	} opts[] = {
		{UDP_ENCAP_ESPINUDP, 0, INP_ESPINUDP},
		{UDP_ENCAP_ESPINUDP_NON_IKE, 0, INP_ESPINUDP_NON_IKE},
		{3, EINVAL, INP_ESPINUDP_NON_IKE},
		{-1, EINVAL, INP_ESPINUDP_NON_IKE},
		{0, 0, 0},
	};
	for (const auto &o : opts) {
		KT_EXPECT_EQ(set_opt(so, IPPROTO_UDP, UDP_ENCAP, &o.v, sizeof(o.v)), o.error);
		KT_EXPECT_EQ(inp->inp_flags & (INP_ESPINUDP | INP_ESPINUDP_NON_IKE), o.flags);
	}
	enum { SOCKET, ESP, GONE };
	static const struct {
		const char *what;
		int mode;
		int len;
		uint8_t lead[9];	// the payload's first bytes; the rest count up
		int lead_len;
		int where;
		int skip;		// bytes taken after the IP header
	} cases[] = {
		{"keepalive", UDP_ENCAP_ESPINUDP, 1, {0xff}, 1, GONE, 0},
		{"keepalive of the older form", UDP_ENCAP_ESPINUDP_NON_IKE, 1, {0xff}, 1, GONE, 0},
		{"a lone other byte", UDP_ENCAP_ESPINUDP, 1, {0xfe}, 1, SOCKET, 0},
		{"two bytes", UDP_ENCAP_ESPINUDP, 2, {0xff, 0}, 2, SOCKET, 0},
		{"four bytes", UDP_ENCAP_ESPINUDP, 4, {1, 2, 3, 4}, 4, SOCKET, 0},
		{"ESP of five bytes", UDP_ENCAP_ESPINUDP, 5, {0, 0, 0, 1}, 4, ESP, 8},
		{"ESP with an SPI byte high", UDP_ENCAP_ESPINUDP, 40, {1, 0, 0, 0}, 4, ESP, 8},
		{"IKE after its zero marker", UDP_ENCAP_ESPINUDP, 40, {0, 0, 0, 0}, 4, SOCKET, 0},
		{"older form, twelve bytes", UDP_ENCAP_ESPINUDP_NON_IKE, 12, {0, 0, 0, 0, 0, 0, 0, 0},
		    8, SOCKET, 0},
		{"older form, thirteen bytes", UDP_ENCAP_ESPINUDP_NON_IKE, 13,
		    {0, 0, 0, 0, 0, 0, 0, 0, 7}, 9, ESP, 16},
		{"older form without its marker", UDP_ENCAP_ESPINUDP_NON_IKE, 40,
		    {0, 0, 0, 0, 0, 0, 0, 1}, 8, SOCKET, 0},
		{"no encapsulation", 0, 40, {0, 0, 0, 1}, 4, SOCKET, 0},
	};
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	mutex_exit(softnet_lock);
	for (const auto &c : cases) {
		const bool failed = ktest_failed();
		KT_EXPECT_EQ(set_opt(so, IPPROTO_UDP, UDP_ENCAP, &c.mode, sizeof(c.mode)), 0);
		const int len = 28 + c.len;
		uint8_t p[28 + 64];
		memset(p, 0, sizeof(p));
		p[0] = 0x45;
		p[2] = (uint8_t)(len >> 8);
		p[3] = (uint8_t)len;
		p[8] = 64;
		p[9] = IPPROTO_UDP;
		const uint32_t s = htonl(PEER), d = htonl(OURS);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		p[20] = 5000 >> 8;
		p[21] = 5000 & 0xff;
		p[22] = 4500 >> 8;
		p[23] = 4500 & 0xff;
		p[24] = (uint8_t)((8 + c.len) >> 8);
		p[25] = (uint8_t)(8 + c.len);
		for (int i = 0; i < c.len; i++)
			p[28 + i] = i < c.lead_len ? c.lead[i] : (uint8_t)(0x40 + i);
		reseal(p, 20);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		m_copyback(m, 0, len, p);
		m->m_pkthdr.rcvif = ifp;
		esp_armed = true;
		mutex_enter(softnet_lock);
		ip_input(m);
		mutex_exit(softnet_lock);
		esp_armed = false;
		uint8_t got[64];
		const int n = take_datagram(so, got, sizeof(got));
		KT_EXPECT_EQ(n, c.where == SOCKET ? c.len : -1);
		if (c.where == SOCKET && n == c.len)
			KT_EXPECT(memcmp(got, p + 28, (size_t)n) == 0);
		struct mbuf *e = IF_DEQUEUE(&esp_in);
		KT_EXPECT_EQ(e != nullptr, c.where == ESP);
		if (e != nullptr) {
			KT_EXPECT_EQ(esp_off, 20);
			KT_EXPECT_EQ(esp_proto, IPPROTO_ESP);
			const int elen = len - c.skip;
			KT_EXPECT_EQ(e->m_pkthdr.len, elen);
			uint8_t b[28 + 64];
			m_copydata(e, 0, e->m_pkthdr.len < (int)sizeof(b) ? e->m_pkthdr.len : (int)sizeof(b),
			    b);
			KT_EXPECT_EQ(b[2] << 8 | b[3], elen);
			KT_EXPECT_EQ(b[9], IPPROTO_ESP);
			KT_EXPECT(memcmp(b + 12, p + 12, 8) == 0);
			KT_EXPECT(memcmp(b + 20, p + 20 + c.skip, (size_t)(elen - 20)) == 0);
			struct m_tag *t = m_tag_find(e, PACKET_TAG_IPSEC_NAT_T_PORTS, nullptr);
			KT_EXPECT(t != nullptr);
			if (t != nullptr) {
				uint16_t ports[2];
				memcpy(ports, m_tag_data(t), sizeof(ports));
				KT_EXPECT_EQ(ntohs(ports[0]), 5000);
				KT_EXPECT_EQ(ntohs(ports[1]), 4500);
			}
			m_freem(e);
		}
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, c.what);
	}
	IF_PURGE(&sent);
	soclose(so);
}

// The requests a datagram socket answers for itself: without a PCB each
// is refused and a send's data and control are freed; with one, the
// stream requests are not supported (out-of-band data freed), a shutdown
// stops sending, a stat names the send buffer's size as the block.
KTEST(udp, requests_without_a_pcb_or_that_datagrams_do_not_have)
{
	(void)boot();
	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	const void *pcb = so->so_pcb;
	enum { KEEP, FREED };
	static const struct {
		bool pcb;
		int req;
		int error;
		int data;	// what becomes of the data and control given
	} cases[] = {
		{false, USRREQ_SEND, EINVAL, FREED},
		{false, USRREQ_SENDOOB, EINVAL, KEEP},
		{false, USRREQ_LISTEN, EINVAL, KEEP},
		{true, USRREQ_SENDOOB, EOPNOTSUPP, FREED},
		{true, USRREQ_LISTEN, EOPNOTSUPP, KEEP},
		{true, USRREQ_ACCEPT, EOPNOTSUPP, KEEP},
		{true, USRREQ_CONNECT2, EOPNOTSUPP, KEEP},
		{true, USRREQ_RCVD, EOPNOTSUPP, KEEP},
		{true, USRREQ_RCVOOB, EOPNOTSUPP, KEEP},
	};
	for (const auto &c : cases) {
		struct mbuf *m = m_get(M_WAIT, MT_DATA), *control = m_get(M_WAIT, MT_CONTROL);
		const struct ktest_mem_out before = ktest_mem_out();
		bool done = false;
		KT_EXPECT_EQ(udp_usrreq_common(so, c.pcb ? pcb : nullptr, c.req, m, control, &done),
		    c.error);
		KT_EXPECT(done);
		if (c.data == KEEP) {
			KT_EXPECT_MEM_OUT(before);
			m_freem(m);
			m_freem(control);
		} else {
			const struct ktest_mem_out now = ktest_mem_out();
			KT_EXPECT_EQ(now.mbufs + 2, before.mbufs);
		}
		if (ktest_failed()) {
			ktest_fail_values(__FILE__, __LINE__, "pcb, request", c.pcb, c.req);
			break;
		}
	}
	struct stat st;
	memset(&st, 0, sizeof(st));
	bool done = false;
	KT_EXPECT_EQ(udp_usrreq_common(so, pcb, USRREQ_SENSE, (struct mbuf *)&st, nullptr, &done), 0);
	KT_EXPECT_EQ(st.st_blksize, (uint32_t)so->so_snd.sb_hiwat);
	KT_EXPECT_NE(st.st_blksize, 0u);
	KT_EXPECT(!(so->so_state & SS_CANTSENDMORE));
	KT_EXPECT_EQ(udp_usrreq_common(so, pcb, USRREQ_SHUTDOWN, nullptr, nullptr, &done), 0);
	KT_EXPECT(so->so_state & SS_CANTSENDMORE);
	soclose(so);
}

namespace {

// A per-address request of the old kind on tse0: its error, and the
// address it gave back.
int
addr_req(struct ifnet *ifp, u_long cmd, uint32_t a, uint32_t *got, struct lwp *l = curlwp)
{
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	strlcpy(r.ifr_name, "tse0", sizeof(r.ifr_name));
	const struct sockaddr_in s = sin4(a);
	memcpy(&r.ifr_ifru.ifru_addr, &s, sizeof(s));
	const int error = in_control(nullptr, cmd, &r, ifp, l);
	if (got != nullptr) {
		struct sockaddr_in back;
		memcpy(&back, &r.ifr_ifru.ifru_addr, sizeof(back));
		*got = ntohl(back.sin_addr.s_addr);
	}
	return error;
}

} // namespace

// The old per-address requests: the address, mask and broadcast address
// read back, each set on its own; a destination only on a point-to-point
// link; an address set without a mask takes its class's; settings need a
// caller with the right.
KTEST(inaddr, old_requests_read_and_set_mask_broadcast_and_classful_masks)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	uint32_t got = 0;
	KT_EXPECT_EQ(addr_req(ifp, SIOCGIFADDR, 0, &got), 0);
	KT_EXPECT_EQ(got, OURS);
	KT_EXPECT_EQ(addr_req(ifp, SIOCGIFNETMASK, 0, &got), 0);
	KT_EXPECT_EQ(got, 0xffffff00u);
	KT_EXPECT_EQ(addr_req(ifp, SIOCGIFBRDADDR, 0, &got), 0);
	KT_EXPECT_EQ(got, 0x0a0000ffu);
	KT_EXPECT_EQ(addr_req(ifp, SIOCGIFDSTADDR, 0, &got), EINVAL);
	KT_EXPECT_EQ(addr_req(ifp, SIOCSIFDSTADDR, 0x0a000009, nullptr), EINVAL);
	// The interface the caller names wins over the request's name.
	{
		struct ifreq r;
		memset(&r, 0, sizeof(r));
		strlcpy(r.ifr_name, "nosuch7", sizeof(r.ifr_name));
		KT_EXPECT_EQ(in_control(nullptr, SIOCGIFADDR, &r, ifp, curlwp), 0);
		struct sockaddr_in back;
		memcpy(&back, &r.ifr_ifru.ifru_addr, sizeof(back));
		KT_EXPECT_EQ(ntohl(back.sin_addr.s_addr), OURS);
	}
	// A broadcast address of its own, and only by a caller with the right.
	KT_EXPECT_EQ(addr_req(ifp, SIOCSIFBRDADDR, 0x0a00007f, nullptr, nullptr), EPERM);
	KT_EXPECT_EQ(addr_req(ifp, SIOCSIFNETMASK, 0xffff0000, nullptr, nullptr), EPERM);
	KT_EXPECT_EQ(addr_req(ifp, SIOCSIFBRDADDR, 0x0a00007f, nullptr), 0);
	KT_EXPECT_EQ(addr_req(ifp, SIOCGIFBRDADDR, 0, &got), 0);
	KT_EXPECT_EQ(got, 0x0a00007fu);
	KT_EXPECT_EQ(addr_req(ifp, SIOCGIFNETMASK, 0, &got), 0);
	KT_EXPECT_EQ(got, 0xffffff00u);
	// A new mask: the subnet, its broadcast address and its route follow.
	KT_EXPECT_EQ(addr_req(ifp, SIOCSIFNETMASK, 0xffff0000, nullptr), 0);
	KT_EXPECT_EQ(addr_req(ifp, SIOCGIFNETMASK, 0, &got), 0);
	KT_EXPECT_EQ(got, 0xffff0000u);
	KT_EXPECT_EQ(addr_req(ifp, SIOCGIFBRDADDR, 0, &got), 0);
	KT_EXPECT_EQ(got, 0x0a00ffffu);
	struct in_ifaddr *ia = in_ifp_first(ifp);
	KT_ASSERT(ia != nullptr);
	KT_EXPECT_EQ(ntohl(ia->ia_subnet), 0x0a000000u);
	KT_EXPECT_EQ(ntohl(ia->ia_subnetmask), 0xffff0000u);
	KT_EXPECT_EQ(ntohl(ia->ia_netmask), 0xff000000u);
	// Local: within the subnet, or within the class's net when subnets
	// count as local.
	struct in_addr far = {htonl(0x0a00fe01)}, beyond = {htonl(0x0a010001)},
		       other = {htonl(0x0b000001)};
	const int local = subnetsarelocal;
	subnetsarelocal = 0;
	KT_EXPECT(in_localaddr(far));
	KT_EXPECT(!in_localaddr(beyond));
	subnetsarelocal = 1;
	KT_EXPECT(in_localaddr(beyond));
	KT_EXPECT(!in_localaddr(other));
	subnetsarelocal = local;
	// The alias request reads the mask and broadcast address of the
	// address it names, and knows no other.
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "tse0", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(OURS);
	KT_EXPECT_EQ(in_control(nullptr, SIOCGIFALIAS, &ifra, ifp, curlwp), 0);
	KT_EXPECT_EQ(ntohl(ifra.ifra_mask.sin_addr.s_addr), 0xffff0000u);
	KT_EXPECT_EQ(ntohl(ifra.ifra_dstaddr.sin_addr.s_addr), 0x0a00ffffu);
	KT_EXPECT_EQ(ifra.ifra_dstaddr.sin_family, AF_INET);
	ifra.ifra_addr = sin4(0x0a000063);
	KT_EXPECT_EQ(in_control(nullptr, SIOCGIFALIAS, &ifra, ifp, curlwp), EADDRNOTAVAIL);
	ifra.ifra_addr.sin_family = AF_INET6;
	KT_EXPECT_EQ(in_control(nullptr, SIOCGIFALIAS, &ifra, ifp, curlwp), EAFNOSUPPORT);

	// An address set on a link without one, no mask given: its class's,
	// by the address's first bits on either side of each boundary.
	static const struct {
		uint32_t addr, mask;
	} classes[] = {
		{0x0a010203, 0xff000000}, {0x7fffff01, 0xff000000}, {0x80000000, 0xffff0000},
		{0xbfffff01, 0xffff0000}, {0xc0000000, 0xffffff00}, {0xdf000001, 0xffffff00},
	};
	uint32_t cur = OURS;
	for (const auto &k : classes) {
		const bool failed = ktest_failed();
		KT_EXPECT_EQ(addr_req(ifp, SIOCDIFADDR, cur, nullptr), 0);
		KT_EXPECT(in_ifp_first(ifp) == nullptr);
		KT_EXPECT_EQ(addr_req(ifp, SIOCGIFADDR, 0, &got), EADDRNOTAVAIL);
		KT_EXPECT_EQ(addr_req(ifp, SIOCSIFBRDADDR, 0x0a0000ff, nullptr), EADDRNOTAVAIL);
		KT_EXPECT_EQ(addr_req(ifp, SIOCSIFNETMASK, 0xff000000, nullptr), EADDRNOTAVAIL);
		KT_EXPECT_EQ(addr_req(ifp, SIOCSIFADDR, k.addr, nullptr), 0);
		cur = k.addr;
		KT_EXPECT_EQ(addr_req(ifp, SIOCGIFADDR, 0, &got), 0);
		KT_EXPECT_EQ(got, k.addr);
		KT_EXPECT_EQ(addr_req(ifp, SIOCGIFNETMASK, 0, &got), 0);
		KT_EXPECT_EQ(got, k.mask);
		KT_EXPECT_EQ(addr_req(ifp, SIOCGIFBRDADDR, 0, &got), 0);
		KT_EXPECT_EQ(got, k.addr | ~k.mask);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "address", (long long)k.addr, got);
	}
	// Deleting an address the link does not have, or of another family.
	KT_EXPECT_EQ(addr_req(ifp, SIOCDIFADDR, 0x0a0000fe, nullptr), EADDRNOTAVAIL);
	mutex_exit(softnet_lock);
}

// The entry of an address of ours: permanent, its link address the
// interface's own, by the interface's index and kind.
KTEST(arp, our_own_address_entry_names_the_interface_by_index_and_kind)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	struct sockaddr_in s = sin4(OURS);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&s, 1);
	KT_ASSERT(rt != nullptr);
	rt->rt_refcnt--;
	KT_EXPECT(rt == entry(OURS));
	KT_EXPECT_EQ(rt->rt_rmx.rmx_expire, 0);
	const struct sockaddr_dl *sdl = (const struct sockaddr_dl *)rt->rt_gateway;
	KT_ASSERT(sdl != nullptr);
	KT_EXPECT_EQ(sdl->sdl_family, AF_LINK);
	KT_EXPECT_EQ(sdl->sdl_index, ifp->if_index);
	KT_EXPECT_EQ(sdl->sdl_type, IFT_ETHER);
	KT_EXPECT_EQ(sdl->sdl_alen, 6);
	KT_EXPECT_EQ(memcmp(CLLADDR(sdl), our_mac, 6), 0);
	KT_EXPECT(rt->rt_ifa != nullptr && rt->rt_ifa->ifa_ifp == ifp);
	mutex_exit(softnet_lock);
}

// A raw socket's requests: its own and its peer's address read back as
// bound and connected, a send naming an address refused once connected,
// urgent data and connecting pairs not raw sockets' requests, a shutdown
// ending sends, an abort taking the block away so every later request is
// refused; whatever a refused request was given is freed. The raw
// switches read back as set.
KTEST(inpcb, raw_socket_requests_addresses_and_what_each_refusal_frees)
{
	boot();
	struct socket *r = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &r, SOCK_RAW, 253, curlwp, nullptr), 0);
	mutex_enter(softnet_lock);
	const unsigned int mbufs = pool_cache_nout(mb_cache);
	auto name = [&](int req) -> uint32_t {
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		memset(mtod(nam, void *), 0xee, sizeof(struct sockaddr_in));
		KT_EXPECT_EQ(rip_usrreq(r, req, nullptr, nam, nullptr, curlwp), 0);
		struct sockaddr_in s;
		memcpy(&s, mtod(nam, void *), sizeof(s));
		KT_EXPECT_EQ(nam->m_len, (int)sizeof(struct sockaddr_in));
		KT_EXPECT_EQ(s.sin_family, AF_INET);
		KT_EXPECT_EQ(s.sin_len, sizeof(struct sockaddr_in));
		KT_EXPECT_EQ(s.sin_port, 0);
		m_freem(nam);
		return ntohl(s.sin_addr.s_addr);
	};
	auto addr = [](uint32_t a) {
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		const struct sockaddr_in s = sin4(a);
		memcpy(mtod(nam, void *), &s, sizeof(s));
		nam->m_len = sizeof(s);
		return nam;
	};
	auto data = []() {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 4;
		memset(mtod(m, void *), 0, 4);
		return m;
	};
	KT_EXPECT_EQ(name(USRREQ_SOCKADDR), 0u);
	KT_EXPECT_EQ(name(USRREQ_PEERADDR), 0u);
	struct mbuf *nam = addr(OURS);
	KT_EXPECT_EQ(rip_usrreq(r, USRREQ_BIND, nullptr, nam, nullptr, curlwp), 0);
	m_freem(nam);
	KT_EXPECT_EQ(name(USRREQ_SOCKADDR), OURS);
	nam = addr(PEER);
	KT_EXPECT_EQ(rip_usrreq(r, USRREQ_CONNECT, nullptr, nam, nullptr, curlwp), 0);
	KT_EXPECT_EQ(name(USRREQ_PEERADDR), PEER);
	KT_EXPECT(r->so_state & SS_ISCONNECTED);
	KT_EXPECT_EQ(rip_usrreq(r, USRREQ_SEND, data(), nam, nullptr, curlwp), EISCONN);
	KT_EXPECT_EQ(rip_usrreq(r, USRREQ_SENDOOB, data(), nullptr, m_get(M_WAIT, MT_CONTROL),
	    curlwp), EOPNOTSUPP);
	KT_EXPECT_EQ(rip_usrreq(r, USRREQ_CONNECT2, nullptr, nullptr, nullptr, curlwp), EOPNOTSUPP);
	KT_EXPECT_EQ(rip_usrreq(r, USRREQ_SENSE, nullptr, nullptr, nullptr, curlwp), 0);
	KT_EXPECT_EQ(rip_usrreq(r, USRREQ_SHUTDOWN, nullptr, nullptr, nullptr, curlwp), 0);
	KT_EXPECT(r->so_state & SS_CANTSENDMORE);
	KT_EXPECT_EQ(pool_cache_nout(mb_cache), mbufs + 1);
	m_freem(nam);
	// The header switches by their own names.
	mutex_exit(softnet_lock);
	const int one = 1;
	int v = -1;
	size_t len = 0;
	KT_EXPECT_EQ(set_opt(r, IPPROTO_IP, IP_HDRINCL, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(get_opt(r, IPPROTO_IP, IP_HDRINCL, &v, &len), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(len, sizeof(int));
	struct sockopt sopt;
	sockopt_init(&sopt, SOL_SOCKET, SO_NOHEADER, sizeof(int));
	KT_EXPECT_EQ(rip_ctloutput(0, r, &sopt), 0);
	sockopt_get(&sopt, &v, sizeof(v));
	KT_EXPECT_EQ(v, 0);
	sockopt_setint(&sopt, 1);
	KT_EXPECT_EQ(rip_ctloutput(1, r, &sopt), 0);
	KT_EXPECT_EQ(rip_ctloutput(0, r, &sopt), 0);
	sockopt_get(&sopt, &v, sizeof(v));
	KT_EXPECT_EQ(v, 1);
	sockopt_destroy(&sopt);
	KT_EXPECT_EQ(get_opt(r, IPPROTO_IP, IP_HDRINCL, &v, &len), 0);
	KT_EXPECT_EQ(v, 0);
	mutex_enter(softnet_lock);
	// Aborted: disconnected, the block gone, every request refused.
	KT_EXPECT_EQ(rip_usrreq(r, USRREQ_ABORT, nullptr, nullptr, nullptr, curlwp), 0);
	KT_EXPECT(r->so_pcb == nullptr);
	KT_EXPECT(!(r->so_state & SS_ISCONNECTED));
	KT_EXPECT_EQ(rip_usrreq(r, USRREQ_SEND, data(), nullptr, m_get(M_WAIT, MT_CONTROL), curlwp),
	    EINVAL);
	KT_EXPECT_EQ(rip_usrreq(r, USRREQ_SENSE, nullptr, nullptr, nullptr, curlwp), EINVAL);
	KT_EXPECT_EQ(pool_cache_nout(mb_cache), mbufs);
	mutex_exit(softnet_lock);
	soclose(r);
}

// A resolved entry serves until the second it expires: at that second
// the packet waits and a request goes out, one second before it leaves
// at once for the entry's address; a permanent entry never expires.
KTEST(arp, an_entry_serves_until_the_second_it_expires)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	struct rtentry *rt = entry(PEER);
	KT_ASSERT(rt != nullptr);
	const int64_t expire = rt->rt_rmx.rmx_expire;
	static const struct {
		bool permanent;
		int64_t from_now;
		bool at_once;
	} cases[] = {{false, 1, true}, {true, 0, true}, {false, 0, false}, {false, -1, false}};
	const struct sockaddr_in dst = sin4(PEER);
	for (const auto &c : cases) {
		rt->rt_rmx.rmx_expire = c.permanent ? 0 : time_second + c.from_now;
		uint8_t mac[6] = {};
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 20;
		const uint64_t reqs = arpstat[ARP_STAT_SENDREQUEST];
		const int r = arpresolve(ifp, rt, m, (const struct sockaddr *)&dst, mac);
		KT_EXPECT_EQ(r, c.at_once ? 1 : 0);
		if (r == 1) {
			KT_EXPECT_EQ(memcmp(mac, peer_mac, 6), 0);
			KT_EXPECT_EQ(arpstat[ARP_STAT_SENDREQUEST], reqs);
			m_freem(m);
		} else
			KT_EXPECT_EQ(arpstat[ARP_STAT_SENDREQUEST], reqs + 1);
		IF_PURGE(&sent);
		// Answered again, for the next case.
		deliver(ifp, arp_frame(ifp, 2, peer_mac, PEER, our_mac, OURS, false));
		rt = entry(PEER);
		KT_ASSERT(rt != nullptr);
	}
	rt->rt_rmx.rmx_expire = expire;
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// What a later fragment's header keeps of the options: the copied ones
// (security 0x82, source routes 0x83 and 0x89) and the NOPs, whole, up
// to an end of list or the first option whose length is under two or
// past the header; record route and timestamps stay behind; the copy is
// padded with end-of-list bytes to a word and its length returned.
KTEST(ipopt, later_fragments_keep_the_copied_options_to_the_first_malformed_one)
{
	boot();
	static const struct {
		const char *what;
		int optlen;
		uint8_t opts[40];
		int want_len;
		uint8_t want[40];
	} cases[] = {
	    {"none", 0, {}, 0, {}},
	    {"two NOPs", 4, {1, 1, 0, 0}, 4, {1, 1, 0, 0}},
	    {"a loose route and a NOP", 8, {0x83, 7, 4, 10, 0, 0, 9, 1}, 8,
		{0x83, 7, 4, 10, 0, 0, 9, 1}},
	    {"record route stays", 8, {7, 7, 4, 0, 0, 0, 0, 1}, 4, {1, 0, 0, 0}},
	    {"a timestamp stays, a strict route goes", 16,
		{0x44, 8, 5, 0, 0, 0, 0, 0, 0x89, 7, 4, 10, 0, 0, 5, 0}, 8,
		{0x89, 7, 4, 10, 0, 0, 5, 0}},
	    {"security of eleven bytes", 12, {0x82, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, 12,
		{0x82, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
	    {"an end of list first", 8, {0, 0x83, 7, 4, 10, 0, 0, 9}, 0, {}},
	    {"a length of one ends it", 8, {1, 0x83, 1, 4, 10, 0, 0, 9}, 4, {1, 0, 0, 0}},
	    {"a length past the header ends it", 8, {1, 0x83, 8, 4, 10, 0, 0, 9}, 4, {1, 0, 0, 0}},
	    {"a length of exactly the rest", 8, {0x83, 8, 4, 10, 0, 0, 9, 7}, 8,
		{0x83, 8, 4, 10, 0, 0, 9, 7}},
	    {"a type byte with no length after it", 4, {1, 1, 1, 0x83}, 4, {1, 1, 1, 0}},
	    {"a copied option of two bytes at the end", 4, {1, 1, 0x99, 2}, 4, {1, 1, 0x99, 2}},
	    {"the longest header", 40,
		{0x83, 39, 4, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6,
		    7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9, 1},
		40,
		{0x83, 39, 4, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6,
		    7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9, 1}},
	};
	for (const auto &k : cases) {
		uint8_t in[60], out[60];
		memset(in, 0, sizeof(in));
		memset(out, 0xee, sizeof(out));
		in[0] = (uint8_t)(0x40 | ((20 + k.optlen) >> 2));
		memcpy(in + 20, k.opts, (size_t)k.optlen);
		// Past the header: NOPs that must not be taken for options.
		memset(in + 20 + k.optlen, IPOPT_NOP, (size_t)(40 - k.optlen));
		const int n = ip_optcopy((const struct ip *)in, (struct ip *)out);
		bool ok = n == k.want_len && memcmp(out + 20, k.want, (size_t)k.want_len) == 0;
		// Nothing past the copy is written.
		for (int i = 20 + k.want_len; i < 60; i++)
			ok = ok && out[i] == 0xee;
		if (!ok)
			ktest_fail_strings(__FILE__, __LINE__, "option copy", k.what, "not as it should be");
	}
}

// A datagram with options too long for the link leaves in two fragments:
// the first with every option, the second with only the copied ones (the
// loose route and the NOP, not the record route) and its header length
// to match; offsets in eight-byte units, more-fragments on the first
// only, one identification, each header's sum right, the data split at
// the largest multiple of eight that fits.
KTEST(ipoutput, fragments_of_a_datagram_with_options_carry_only_the_copied_ones)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	mutex_exit(softnet_lock);
	static const uint8_t opts[12] = {0x83, 7, 4, 10, 0, 0, 9, IPOPT_RR, 3, 4, IPOPT_NOP, IPOPT_EOL};
	enum { HLEN = 32, DATA = 1800, TOTAL = HLEN + DATA };
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m_clget(m, M_WAIT);
	m->m_data = (char *)m->m_data + 16;
	m->m_len = m->m_pkthdr.len = TOTAL;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, HLEN);
	p[0] = 0x40 | (HLEN >> 2);
	p[2] = TOTAL >> 8;
	p[3] = TOTAL & 0xff;
	p[4] = 0x12;
	p[5] = 0x34;
	p[8] = 33;
	p[9] = 253;
	const uint32_t s = htonl(OURS), d = htonl(PEER);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	memcpy(p + 20, opts, sizeof(opts));
	for (int i = 0; i < DATA; i++)
		p[HLEN + i] = (uint8_t)(i * 7 + 3);
	const uint64_t fragmented = ip_stat_get(IP_STAT_FRAGMENTED);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(ip_output(m, nullptr, nullptr, IP_RAWOUTPUT, nullptr, nullptr), 0);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_FRAGMENTED) - fragmented, 1u);
	static const struct {
		int hlen, dlen, off;
		bool mf;
	} want[] = {{HLEN, 1464, 0, true}, {28, DATA - 1464, 1464, false}};
	static const uint8_t copied[8] = {0x83, 7, 4, 10, 0, 0, 9, IPOPT_NOP};
	int at = 0, id = -1;
	for (const auto &w : want) {
		struct mbuf *f = IF_DEQUEUE(&sent);
		KT_ASSERT(f != nullptr);
		static uint8_t b[14 + 1500];
		KT_ASSERT_EQ(f->m_pkthdr.len, 14 + w.hlen + w.dlen);
		m_copydata(f, 0, f->m_pkthdr.len, b);
		m_freem(f);
		const uint8_t *ip = b + 14;
		KT_EXPECT_EQ(b[12] << 8 | b[13], 0x0800);
		KT_EXPECT_EQ(ip[0], 0x40 | (w.hlen >> 2));
		KT_EXPECT_EQ(ip[2] << 8 | ip[3], w.hlen + w.dlen);
		// One identification, output's own.
		if (at == 0)
			id = ip[4] << 8 | ip[5];
		KT_EXPECT_EQ(ip[4] << 8 | ip[5], id);
		KT_EXPECT_EQ(ip[6] << 8 | ip[7], (w.mf ? 0x2000 : 0) | (w.off >> 3));
		KT_EXPECT_EQ(ip[8], 33);
		KT_EXPECT_EQ(ip[9], 253);
		KT_EXPECT_EQ(memcmp(ip + 12, &s, 4), 0);
		KT_EXPECT_EQ(memcmp(ip + 16, &d, 4), 0);
		KT_EXPECT_EQ(fold_sum(ip, w.hlen), 0xffff);
		if (w.hlen == HLEN)
			KT_EXPECT_EQ(memcmp(ip + 20, opts, sizeof(opts)), 0);
		else
			KT_EXPECT_EQ(memcmp(ip + 20, copied, sizeof(copied)), 0);
		for (int i = 0; i < w.dlen; i++)
			if (ip[w.hlen + i] != (uint8_t)((at + i) * 7 + 3)) {
				ktest_fail_values(__FILE__, __LINE__, "data byte", at + i, ip[w.hlen + i]);
				break;
			}
		at += w.dlen;
	}
	KT_EXPECT_EQ(sent.ifq_len, 0);
}

// A datagram routed to the subnet's broadcast address: refused without
// leave to broadcast (EACCES) or longer than the link's MTU, since
// broadcasts are never fragmented (EMSGSIZE at 1501, sent at 1500, to the
// Ethernet broadcast address); a group as source is dropped
// (EADDRNOTAVAIL).
KTEST(ipoutput, a_routed_broadcast_needs_leave_a_broadcast_link_and_to_fit)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	const int flags = ifp->if_flags;
	static const struct {
		const char *what;
		uint32_t src, dst;
		int len, oflags, clear;
		int error;
	} cases[] = {
	    {"allowed", OURS, 0x0a0000ff, 28, IP_ALLOWBROADCAST, 0, 0},
	    {"the whole MTU", OURS, 0x0a0000ff, 1500, IP_ALLOWBROADCAST, 0, 0},
	    {"a byte past the MTU", OURS, 0x0a0000ff, 1501, IP_ALLOWBROADCAST, 0, EMSGSIZE},
	    {"without leave", OURS, 0x0a0000ff, 28, 0, 0, EACCES},
	    {"a group as source", 0xe0000001, PEER, 28, 0, 0, EADDRNOTAVAIL},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		IF_PURGE(&sent);
		ifp->if_flags = flags & ~k.clear;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		if (k.len > MHLEN)
			m_clget(m, M_WAIT);
		else
			MH_ALIGN(m, k.len);
		m->m_len = m->m_pkthdr.len = k.len;
		struct ip *ip = mtod(m, struct ip *);
		memset(ip, 0, (size_t)k.len);
		ip->ip_vhl = 0x45;
		ip->ip_len = htons((uint16_t)k.len);
		ip->ip_ttl = 64;
		ip->ip_p = 253;
		ip->ip_src.s_addr = htonl(k.src);
		ip->ip_dst.s_addr = htonl(k.dst);
		const uint64_t odrop = ip_stat_get(IP_STAT_ODROPPED);
		const int error = ip_output(m, nullptr, nullptr, k.oflags | IP_RAWOUTPUT, nullptr, nullptr);
		KT_EXPECT_EQ(error, k.error);
		KT_EXPECT_EQ(ip_stat_get(IP_STAT_ODROPPED) - odrop, k.src != OURS ? 1u : 0u);
		struct mbuf *f = IF_DEQUEUE(&sent);
		KT_EXPECT_EQ(f != nullptr, k.error == 0);
		if (f != nullptr) {
			KT_EXPECT_EQ(f->m_pkthdr.len, 14 + k.len);
			uint8_t e[6];
			m_copydata(f, 0, 6, e);
			KT_EXPECT_EQ(memcmp(e, etherbroadcastaddr, 6), 0);
			KT_EXPECT(f->m_flags & M_BCAST);
			m_freem(f);
		}
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	IF_PURGE(&sent);
	ifp->if_flags = flags;
	mutex_exit(softnet_lock);
}

namespace {

struct rtentry *
static_host_route(uint32_t dst, uint32_t gw)
{
	struct sockaddr_in d = sin4(dst), g = sin4(gw);
	struct rtentry *rt = nullptr;
	KT_EXPECT_EQ(rtrequest(RTM_ADD, sintosa(&d), sintosa(&g), nullptr,
	    RTF_UP | RTF_GATEWAY | RTF_HOST | RTF_STATIC, &rt), 0);
	if (rt != nullptr)
		rt->rt_refcnt--;
	return rt;
}

// Seconds of the clock, the callouts run (the network lock is held by the
// caller and given up meanwhile).
void
advance_seconds(int n)
{
	mutex_exit(softnet_lock);
	for (int t = 0; t < n * hz; t++) {
		hardclock_ticks = hardclock_ticks + 1;
		if (hardclock_ticks % hz == 0) {
			time_uptime = time_uptime + 1;
			time_second = time_second + 1;
		}
		callout_hardclock();
		callout_softclock(nullptr);
	}
	mutex_enter(softnet_lock);
}

// A datagram too big for the path to dst, as a router reports it.
void
need_frag(uint32_t dst, uint16_t nextmtu)
{
	struct icmp ic;
	memset(&ic, 0, sizeof(ic));
	ic.icmp_type = ICMP_UNREACH;
	ic.icmp_code = ICMP_UNREACH_NEEDFRAG;
	ic.icmp_ip.ip_vhl = 0x45;
	ic.icmp_ip.ip_len = htons(1500);
	ic.icmp_ip.ip_dst.s_addr = htonl(dst);
	ic.icmp_nextmtu = htons(nextmtu);
	icmp_mtudisc(&ic, ic.icmp_ip.ip_dst);
}

} // namespace

// Ten minutes after they were learnt (not a second sooner): a host route
// a redirect made goes, and so does one path-MTU discovery made; a host
// route of our own stays and forgets only the MTU it learnt, and one
// whose MTU is locked keeps that too.
KTEST(icmp, redirect_and_path_mtu_routes_time_out_after_ten_minutes)
{
	struct ifnet *ifp = boot();
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	mutex_enter(softnet_lock);
	resolve_peer(ifp);
	add_net_route(0xc0a80800, 0xffffff00, PEER);
	icmp_rediraccept = 1;
	const uint32_t T1 = 0xc0a80801, T2 = 0xc0a80802, T3 = 0xc0a80803, T4 = 0xc0a80804;
	input_icmp(ifp, ICMP_REDIRECT, ICMP_REDIRECT_HOST, 0x0a000003, T1, 28);
	need_frag(T2, 1400);
	struct rtentry *s3 = static_host_route(T3, PEER), *s4 = static_host_route(T4, PEER);
	KT_ASSERT(s3 != nullptr && s4 != nullptr);
	s4->rt_rmx.rmx_mtu = 1100;
	s4->rt_rmx.rmx_locks |= RTV_MTU;
	need_frag(T3, 1300);
	need_frag(T4, 1300);
	struct rtentry *r1 = host_route(T1), *r2 = host_route(T2);
	KT_ASSERT(r1 != nullptr && r2 != nullptr);
	KT_EXPECT((r1->rt_flags & RTF_DYNAMIC) != 0);
	KT_EXPECT_EQ(r2->rt_rmx.rmx_mtu, 1400u);
	KT_EXPECT_EQ(s3->rt_rmx.rmx_mtu, 1300u);
	KT_EXPECT_EQ(s4->rt_rmx.rmx_mtu, 1100u);
	advance_seconds(600);
	KT_EXPECT(host_route(T1) == r1);
	KT_EXPECT(host_route(T2) == r2);
	KT_EXPECT_EQ(s3->rt_rmx.rmx_mtu, 1300u);
	advance_seconds(1);
	KT_EXPECT(host_route(T1) == nullptr);
	KT_EXPECT(host_route(T2) == nullptr);
	KT_EXPECT(host_route(T3) == s3);
	KT_EXPECT(host_route(T4) == s4);
	KT_EXPECT_EQ(s3->rt_rmx.rmx_mtu, 0u);
	KT_EXPECT_EQ(s4->rt_rmx.rmx_mtu, 1100u);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

// A changed link address is announced for each IPv4 address: a request
// from and for the address with our link address, to everyone; an
// address of another family announces nothing.
KTEST(arp, a_changed_link_address_is_announced_for_each_address)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	IF_PURGE(&sent);
	struct sockaddr_in a = sin4(OURS);
	struct ifaddr *ifa = ifa_ifwithaddr(sintosa(&a));
	KT_ASSERT(ifa != nullptr);
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_ifa = ifa;
	arp_rtrequest(RTM_LLINFO_UPD, nullptr, &info);
	struct sent_arp s;
	KT_ASSERT(next_arp(&s));
	KT_EXPECT_EQ(s.op, ARPOP_REQUEST);
	KT_EXPECT_EQ(memcmp(s.dst, etherbroadcastaddr, 6), 0);
	KT_EXPECT_EQ(memcmp(s.sha, our_mac, 6), 0);
	KT_EXPECT_EQ(s.spa, OURS);
	KT_EXPECT_EQ(s.tpa, OURS);
	KT_EXPECT(!next_arp(&s));
	memset(&info, 0, sizeof(info));
	arp_rtrequest(RTM_LLINFO_UPD, nullptr, &info);
	arp_rtrequest(RTM_LLINFO_UPD, nullptr, nullptr);
	KT_EXPECT_EQ(sent.ifq_len, 0);
	(void)ifp;
	mutex_exit(softnet_lock);
}

// A published entry (keyed by the proxy form of its address) answers for
// another host: adding it announces the host's address with the
// published link address, and a request for it is answered with that
// link address to the asker; a request for a host whose entry is not
// published goes unanswered.
KTEST(arp, a_published_entry_is_announced_and_answers_for_its_host)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	IF_PURGE(&sent);
	static const uint8_t pub_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x50};
	const uint32_t PUB = 0x0a000050, PLAIN = 0x0a000051;
	const uint32_t hosts[] = {PUB, PLAIN};
	for (uint32_t h : hosts) {
		// A published entry is keyed as the proxy form of its address.
		struct sockaddr_inarp d;
		memset(&d, 0, sizeof(d));
		d.sin_len = sizeof(d);
		d.sin_family = AF_INET;
		d.sin_addr.s_addr = htonl(h);
		d.sin_other = h == PUB ? SIN_PROXY : 0;
		union {
			struct sockaddr_dl sdl;
			uint8_t space[32];
		} g;
		sockaddr_dl_init(&g.sdl, sizeof(g), ifp->if_index, IFT_ETHER, nullptr, 0, pub_mac, 6);
		const int flags = RTF_UP | RTF_HOST | RTF_STATIC | RTF_LLINFO |
		    (h == PUB ? RTF_ANNOUNCE : 0);
		KT_EXPECT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&d, (const struct sockaddr *)&g.sdl,
		    nullptr, flags, nullptr), 0);
	}
	struct sent_arp s;
	KT_ASSERT(next_arp(&s));
	KT_EXPECT_EQ(s.op, ARPOP_REQUEST);
	KT_EXPECT_EQ(memcmp(s.sha, pub_mac, 6), 0);
	KT_EXPECT_EQ(s.spa, PUB);
	KT_EXPECT_EQ(s.tpa, PUB);
	KT_EXPECT(!next_arp(&s));
	// The peer asks for each.
	for (uint32_t h : hosts) {
		deliver(ifp, arp_frame(ifp, ARPOP_REQUEST, peer_mac, PEER, etherbroadcastaddr, h, true));
		const bool answered = next_arp(&s);
		KT_EXPECT_EQ(answered, h == PUB);
		if (answered) {
			KT_EXPECT_EQ(s.op, ARPOP_REPLY);
			KT_EXPECT_EQ(memcmp(s.dst, peer_mac, 6), 0);
			KT_EXPECT_EQ(memcmp(s.sha, pub_mac, 6), 0);
			KT_EXPECT_EQ(s.spa, PUB);
			KT_EXPECT_EQ(s.tpa, PEER);
		}
	}
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
}

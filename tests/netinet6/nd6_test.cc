// Neighbour discovery at kernel level on a recording Ethernet interface:
// interface identifiers and the node-information group, attachment by
// MTU, the neighbour cache (held packets, solicitations, unreachable
// after three, STALE/DELAY/PROBE, advertisements with and without
// override), solicitation checks and answers, DAD against another
// node's probe, the option parser, and ICMPv6 input and error limits.

#include "sys/sysctl.h"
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
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_dl.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "net/route.h"
#include "net/pfil.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/nd6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/scope6_var.h"
#include "netinet/ip.h"
#include "netinet/ip_encap.h"
#include "sys/protosw.h"
#include "netinet/udp.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet/tcp_syncache.h"
#include "netinet6/tcp6_var.h"
#include "lib/libkern/libkern.h"
#include "kern/init_sysctl_base.h"
#include "sys/msgbuf.h"
#include "net/pfil.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/runner/ktest_allocfail.h"
#include "sys/debug_check.h"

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

struct ethercom tec, tez, tem, tes;
struct ifqueue sent = {nullptr, nullptr, 0, 1000, 0};
struct ifqueue looped = {nullptr, nullptr, 0, 1000, 0};
const uint8_t our_mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const uint8_t new_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x03};
const uint8_t zero_mac[6] = {};

// A second interface whose frames are recorded too, when a test names one.
struct ifnet *also_recorded;

void
rec_start(struct ifnet *ifp)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr) {
		if (ifp == &tec.ec_if || ifp == also_recorded)
			IF_ENQUEUE(&sent, m);
		else
			m_freem(m);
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
	const int error = ether_ioctl(ifp, cmd, data);
	return error == ENETRESET ? 0 : error;
}
int
lo_rec_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	IF_ENQUEUE(&looped, m);
	return 0;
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
drain(struct ifqueue *q)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(q)) != nullptr)
		m_freem(m);
}

struct in6_addr
a6(const char *s)
{
	// Hex words separated by ':' with one "::" allowed.
	uint16_t w[8] = {};
	int n = 0, gap = -1;
	const char *p = s;
	while (*p != '\0' && n < 8) {
		if (p[0] == ':' && p[1] == ':') {
			gap = n;
			p += 2;
			continue;
		}
		if (*p == ':') {
			p++;
			continue;
		}
		unsigned v = 0;
		while (*p != '\0' && *p != ':') {
			const char c = *p++;
			v = v * 16 + (unsigned)(c <= '9' ? c - '0' : c - 'a' + 10);
		}
		w[n++] = (uint16_t)v;
	}
	struct in6_addr a = {};
	int out[8];
	for (int i = 0; i < 8; i++)
		out[i] = 0;
	if (gap < 0)
		for (int i = 0; i < n; i++)
			out[i] = w[i];
	else {
		for (int i = 0; i < gap; i++)
			out[i] = w[i];
		for (int i = gap; i < n; i++)
			out[8 - (n - i)] = w[i];
	}
	for (int i = 0; i < 8; i++)
		a.s6_addr16[i] = htons((uint16_t)out[i]);
	return a;
}

const struct in6_addr OUR_LL = a6("fe80::211:22ff:fe33:4455");
const struct in6_addr PEER_LL = a6("fe80::1:2");

// The link-local prefix of an attached interface is always there; only
// the others come and go with advertisements.
bool
only_linklocal_prefixes()
{
	for (const struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
		if (!in6_is_linklocal(&pr->prefix))
			return false;
	return true;
}

struct ifnet *
attach(struct ethercom *ec, const char *name, const uint8_t *mac, uint64_t mtu)
{
	struct ifnet *ifp = &ec->ec_if;
	if_initname(ifp, name, 0);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = rec_start;
	ifp->if_init = rec_init;
	ifp->if_ioctl = rec_ioctl;
	if_attach(ifp);
	ether_ifattach(ifp, mac);
	ifp->if_mtu = mtu;
	if_attachdomain();
	return ifp;
}

struct ifnet *
boot()
{
	static struct ifnet *ifp;
	if (ifp != nullptr)
		return ifp;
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
	lo0ifp->if_output = lo_rec_output;
	ifp = attach(&tec, "tse", our_mac, 1500);
	// Usable at once: the cases below start from a configured address.
	ip6_dad_count = 0;
	mutex_enter(softnet_lock);
	ifp->if_flags |= IFF_RUNNING;
	if_up(ifp);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	drain(&sent);
	return ifp;
}

uint16_t
sum16(const uint8_t *p, int n, uint32_t s = 0)
{
	for (int i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)s;
}

// An ICMPv6 message from src to dst as it arrives on tse0.
struct mbuf *
icmp_in(const struct in6_addr &src, const struct in6_addr &dst, const uint8_t *msg, int len,
    int hlim = 255, struct ifnet *rcvif = &tec.ec_if)
{
	struct mbuf *m = m_getcl(M_WAIT, MT_DATA, M_PKTHDR);
	m->m_data = (char *)m->m_data + 16;
	m->m_len = m->m_pkthdr.len = 40 + len;
	m->m_pkthdr.rcvif = rcvif;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 40);
	p[0] = 0x60;
	p[4] = (uint8_t)(len >> 8);
	p[5] = (uint8_t)len;
	p[6] = 58;
	p[7] = (uint8_t)hlim;
	memcpy(p + 8, &src, 16);
	memcpy(p + 24, &dst, 16);
	memcpy(p + 40, msg, (size_t)len);
	p[42] = p[43] = 0;
	uint32_t s = sum16(p + 8, 32);
	s += (uint32_t)len + 58;
	const uint16_t c = (uint16_t)~sum16(p + 40, len, s);
	p[42] = (uint8_t)(c >> 8);
	p[43] = (uint8_t)c;
	if (dst.s6_addr[0] == 0xff)
		m->m_flags |= M_MCAST;
	return m;
}

void
feed(struct mbuf *m)
{
	mutex_enter(softnet_lock);
	ip6_input(m);
	mutex_exit(softnet_lock);
}

// An NS or NA body: type, flags byte, target, and a link-layer option.
int
nd_msg(uint8_t *b, int type, uint8_t flags, const struct in6_addr &tgt, int opt,
    const uint8_t *mac)
{
	memset(b, 0, 32);
	b[0] = (uint8_t)type;
	b[4] = flags;
	memcpy(b + 8, &tgt, 16);
	if (opt == 0)
		return 24;
	b[24] = (uint8_t)opt;
	b[25] = 1;
	memcpy(b + 26, mac, 6);
	return 32;
}

// What a sent frame is.
struct frame {
	uint8_t dmac[6];
	int type = -1;	// ICMPv6 type, or -2 for another payload
	uint8_t flags = 0;
	struct in6_addr src, dst, tgt;
	int optlen = 0;
	uint8_t optmac[6] = {};
	uint8_t payload0 = 0;
	int code = -1;
};
// MLD messages seen on the way (type, group's last byte), newest last.
int mld_seen[64][3];	// type, the group's last byte, hop limit
int mld_count;

bool
next_sent(frame *f)
{
	struct mbuf *m = IF_DEQUEUE(&sent);
	if (m == nullptr)
		return false;
	uint8_t b[1600];
	const int n = m->m_pkthdr.len < 1600 ? m->m_pkthdr.len : 1600;
	m_copydata(m, 0, n, b);
	m_freem(m);
	// MLD (behind its Router Alert header) is recorded and passed over.
	if (b[14 + 6] == 0 && b[14 + 40] == 58) {
		if (mld_count < 64) {
			mld_seen[mld_count][0] = b[14 + 48];
			mld_seen[mld_count][1] = b[14 + 48 + 8 + 15];
			mld_seen[mld_count][2] = b[14 + 7];
			mld_count++;
		}
		return next_sent(f);
	}
	memcpy(f->dmac, b, 6);
	const uint8_t *ip = b + 14;
	memcpy(&f->src, ip + 8, 16);
	memcpy(&f->dst, ip + 24, 16);
	if (ip[6] != 58) {
		f->type = -2;
		f->payload0 = ip[40 + 8];
		return true;
	}
	const uint8_t *ic = ip + 40;
	f->type = ic[0];
	f->code = ic[1];
	f->flags = ic[4];
	memcpy(&f->tgt, ic + 8, 16);
	const int plen = ip[4] << 8 | ip[5];
	f->optlen = plen - 24;
	if (f->optlen >= 8)
		memcpy(f->optmac, ic + 26, 6);
	return true;
}
int
count_sent(int type)
{
	int c = 0;
	frame f;
	while (next_sent(&f))
		if (f.type == type)
			c++;
	return c;
}

// A UDP datagram from our link-local address to dst, marked by its first
// payload byte.
int
send_udp(const struct in6_addr &dst, uint8_t mark)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_data = (char *)m->m_data + max_linkhdr;
	m->m_len = m->m_pkthdr.len = 40 + 8 + 4;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, (size_t)m->m_len);
	p[0] = 0x60;
	p[5] = 12;
	p[6] = 17;
	p[7] = 64;
	struct in6_addr s = OUR_LL, d = dst;
	in6_setscope(&s, &tec.ec_if, nullptr);
	in6_setscope(&d, &tec.ec_if, nullptr);
	memcpy(p + 8, &s, 16);
	memcpy(p + 24, &d, 16);
	p[40] = 0x13;
	p[41] = 0x88;
	p[42] = 0x13;
	p[43] = 0x89;
	p[45] = 12;
	p[48] = mark;
	mutex_enter(softnet_lock);
	const int e = ip6_output(m, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
	mutex_exit(softnet_lock);
	return e;
}

struct llinfo_nd6 *
entry(const struct in6_addr &a)
{
	struct in6_addr k = a;
	in6_setscope(&k, &tec.ec_if, nullptr);
	struct rtentry *rt = nd6_lookup(&k, 0, &tec.ec_if);
	return rt != nullptr ? (struct llinfo_nd6 *)rt->rt_llinfo : nullptr;
}

const uint8_t *
entry_mac(const struct in6_addr &a)
{
	struct llinfo_nd6 *ln = entry(a);
	if (ln == nullptr)
		return nullptr;
	const struct sockaddr_dl *sdl = (const struct sockaddr_dl *)ln->ln_rt->rt_gateway;
	return sdl->sdl_alen == 6 ? (const uint8_t *)CLLADDR(sdl) : nullptr;
}

void
forget(const struct in6_addr &a)
{
	struct in6_addr k = a;
	in6_setscope(&k, &tec.ec_if, nullptr);
	struct rtentry *rt = nd6_lookup(&k, 0, &tec.ec_if);
	if (rt != nullptr) {
		mutex_enter(softnet_lock);
		nd6_free(rt, 0);
		mutex_exit(softnet_lock);
	}
}

} // namespace

KTEST(in6_ifattach, identifiers_names_and_attachment_by_mtu)
{
	struct ifnet *ifp = boot();
	struct in6_addr ll = OUR_LL;
	in6_setscope(&ll, ifp, nullptr);
	KT_EXPECT(in6_ifawithifp(ifp, &ll) != nullptr);
	KT_EXPECT((in6_ifawithifp(ifp, &ll)->ia6_flags & IN6A_TENTATIVE) == 0);
	KT_EXPECT(in6_ifawithifp(lo0ifp, &in6addr_loopback) != nullptr);
	// ip6_sprintf's compressions.
	static const struct {
		const char *in, *out;
	} names[] = {{"::", "::"}, {"1::", "1::"}, {"::1:0", "::1:0"},
		{"fe80::211:22ff:fe33:4455", "fe80::211:22ff:fe33:4455"}, {"1:0:0:2::3", "1:0:0:2::3"}};
	for (const auto &n : names) {
		struct in6_addr a = a6(n.in);
		KT_EXPECT_STREQ(ip6_sprintf(&a), n.out);
	}
	// Eight texts in one message stay apart.
	static const char *const eight[] = {"2001:db8::1", "2001:db8::2", "fe80::3", "::4",
		"2001:db8::5", "ff02::6", "2001:db8::7", "fe80::8"};
	const char *texts[8];
	for (int i = 0; i < 8; i++) {
		struct in6_addr a = a6(eight[i]);
		texts[i] = ip6_sprintf(&a);
	}
	for (int i = 0; i < 8; i++)
		KT_EXPECT_STREQ(texts[i], eight[i]);
	// ARCnet 0x2a: a local identifier, fe80::2a.
	struct ifnet arc;
	memset(&arc, 0, sizeof(arc));
	union {
		struct sockaddr_dl sdl;
		uint8_t space[32];
	} u;
	const uint8_t one = 0x2a;
	sockaddr_dl_init(&u.sdl, sizeof(u), 9, 35, nullptr, 0, &one, 1);
	arc.if_sadl = &u.sdl;
	arc.if_type = 35;
	struct in6_addr id = a6("fe80::");
	KT_EXPECT_EQ(in6_get_hw_ifid(&arc, &id), 0);
	KT_EXPECT_STREQ(ip6_sprintf(&id), "fe80::2a");
	const uint8_t zero = 0;
	sockaddr_dl_init(&u.sdl, sizeof(u), 9, 35, nullptr, 0, &zero, 1);
	KT_EXPECT_EQ(in6_get_hw_ifid(&arc, &id), -1);
	// Host.Example and host share their node-information group.
	struct sockaddr_in6 g1, g2, g3;
	KT_EXPECT_EQ(in6_nigroup(ifp, "Host.Example", 12, &g1), 0);
	KT_EXPECT_EQ(in6_nigroup(ifp, "host", 4, &g2), 0);
	KT_EXPECT_EQ(in6_nigroup(ifp, "other", 5, &g3), 0);
	KT_EXPECT(in6_equal(&g1.sin6_addr, &g2.sin6_addr));
	KT_EXPECT(!in6_equal(&g1.sin6_addr, &g3.sin6_addr));
	KT_EXPECT_EQ(g1.sin6_addr.s6_addr[11], 2);
	KT_EXPECT_EQ(in6_nigroup(ifp, "", 0, &g3), -1);
	// The group's last 32 bits as Python's MD5 gives them for the
	// lower-cased first label with its length byte: 'A' and 'Z' fold,
	// the characters either side of them do not; 63 bytes is the most.
	static char longest[65];
	memset(longest, 'A', 64);
	const struct {
		const char *name;
		int len;
		uint32_t digest;	// -1: refused
	} labels[] = {
		{"HOSTZ", 5, 0xff03ea7b}, {"AzByZ.x", 7, 0x531a9df2}, {"A", 1, 0x76a2c230},
		{"[@", 2, 0x21e6430a}, {longest, 63, 0xc3bfe53d}, {longest, 64, 0xffffffff},
	};
	for (const auto &n : labels) {
		const int r = in6_nigroup(ifp, n.name, n.len, &g3);
		KT_EXPECT_EQ(r, n.digest == 0xffffffff ? -1 : 0);
		if (r == 0)
			KT_EXPECT_EQ((uint32_t)g3.sin6_addr.s6_addr[12] << 24 |
			    (uint32_t)g3.sin6_addr.s6_addr[13] << 16 |
			    (uint32_t)g3.sin6_addr.s6_addr[14] << 8 | g3.sin6_addr.s6_addr[15], n.digest);
	}
	// An all-zero hardware address borrows the globally unique identifier
	// of tse0; MTU 1279 gets no IPv6, 1280 does.
	struct ifnet *z = attach(&tez, "tsz", zero_mac, 1500);
	struct ifnet *small = attach(&tem, "tsm", new_mac, 1279);
	mutex_enter(softnet_lock);
	ip6_dad_count = 0;
	z->if_flags |= IFF_RUNNING;
	if_up(z);
	small->if_flags |= IFF_RUNNING;
	if_up(small);
	ip6_dad_count = 1;
	mutex_exit(softnet_lock);
	struct in6_ifaddr *zl = in6ifa_ifpforlinklocal(z, 0);
	KT_EXPECT(zl != nullptr);
	if (zl != nullptr)
		KT_EXPECT_EQ(memcmp(&zl->ia_addr.sin6_addr.s6_addr[8], &OUR_LL.s6_addr[8], 8), 0);
	KT_EXPECT(in6ifa_ifpforlinklocal(small, 0) == nullptr);
	mutex_enter(softnet_lock);
	if_down(small);
	small->if_mtu = 1280;
	if_up(small);
	mutex_exit(softnet_lock);
	KT_EXPECT(in6ifa_ifpforlinklocal(small, 0) != nullptr);
	drain(&sent);
}

// The neighbour tunables' defaults by value (times in seconds).
KTEST(nd6, tunable_defaults_by_value)
{
	boot();
	const struct {
		int got, want;
	} cases[] = {
	    {nd6_prune, 1},      {nd6_delay, 5},        {nd6_umaxtries, 3},
	    {nd6_mmaxtries, 3},  {nd6_useloopback, 1},  {nd6_maxnudhint, 0},
	    {nd6_gctimer, 86400}, {nd6_maxqueuelen, 1}, {nd6_maxndopt, 10},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(c.got, c.want);
}

KTEST(nd6, held_packets_solicitations_and_unreachable_after_three)
{
	boot();
	drain(&sent);
	drain(&looped);
	const struct in6_addr silent = a6("fe80::1:9");
	KT_EXPECT_EQ(nd6_maxqueuelen, 1);
	for (uint8_t i = 1; i <= 3; i++)
		KT_EXPECT_EQ(send_udp(silent, i), 0);
	// One solicitation to the solicited-node group, from our address,
	// with our link-layer address; the third packet is the one held.
	frame f;
	KT_EXPECT(next_sent(&f));
	KT_EXPECT_EQ(f.type, 135);
	KT_EXPECT_STREQ(ip6_sprintf(&f.dst), "ff02::1:ff01:9");
	KT_EXPECT(f.dmac[0] == 0x33 && f.dmac[1] == 0x33 && f.dmac[2] == 0xff && f.dmac[5] == 0x09);
	KT_EXPECT(in6_equal(&f.src, &OUR_LL));
	KT_EXPECT_EQ(f.optlen, 8);
	KT_EXPECT_EQ(memcmp(f.optmac, our_mac, 6), 0);
	KT_EXPECT(!next_sent(&f));
	struct llinfo_nd6 *ln = entry(silent);
	KT_EXPECT(ln != nullptr);
	if (ln == nullptr)
		return;
	KT_EXPECT_EQ(ln->ln_state, NBR_INCOMPLETE);
	KT_EXPECT(ln->ln_held != nullptr && ln->ln_held->m_nextpkt == nullptr);
	uint8_t mark = 0;
	m_copydata(ln->ln_held, 48, 1, &mark);
	KT_EXPECT_EQ(mark, 3);
	// Two more a second apart, then the held packet draws "address
	// unreachable" and the entry goes.
	advance(hz * 3 + 2);
	KT_EXPECT_EQ(count_sent(135), 2);
	KT_EXPECT(entry(silent) == nullptr);
	int unreach = 0;
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&looped)) != nullptr) {
		uint8_t h[42];
		if (m->m_pkthdr.len >= 42) {
			m_copydata(m, 0, 42, h);
			if (h[6] == 58 && h[40] == 1 && h[41] == 3)
				unreach++;
		}
		m_freem(m);
	}
	KT_EXPECT_EQ(unreach, 1);
}

KTEST(nd6, advertisements_states_and_probes)
{
	boot();
	drain(&sent);
	uint8_t b[32];
	// Resolution answered: REACHABLE, the held packet goes to the peer.
	KT_EXPECT_EQ(send_udp(PEER_LL, 7), 0);
	KT_EXPECT_EQ(count_sent(135), 1);
	// Confirmation clears what upper layers hinted and the probes made.
	KT_ASSERT(entry(PEER_LL) != nullptr);
	KT_EXPECT(entry(PEER_LL)->ln_probes > 0);
	entry(PEER_LL)->ln_hint_count = 3;
	int n = nd_msg(b, 136, ND_NA_FLAG_SOLICITED | ND_NA_FLAG_OVERRIDE, PEER_LL, 2, peer_mac);
	feed(icmp_in(PEER_LL, OUR_LL, b, n));
	KT_EXPECT_EQ(entry(PEER_LL)->ln_hint_count, 0);
	KT_EXPECT_EQ(entry(PEER_LL)->ln_probes, 0);
	// A timer of no ticks is armed (it runs at once); a negative one is
	// none, and the entry reads as permanent until the next arming.
	{
		struct llinfo_nd6 *ln = entry(PEER_LL);
		const long reach = (long)nd6_ifinfo(&tec.ec_if)->reachable_time * hz;
		nd6_llinfo_settimer(ln, -1);
		KT_EXPECT_EQ(ln->ln_expiry, 0u);
		KT_EXPECT(!callout_pending(&ln->ln_timer));
		nd6_llinfo_settimer(ln, 0);
		KT_EXPECT(ln->ln_expiry != 0);
		KT_EXPECT(callout_pending(&ln->ln_timer));
		nd6_llinfo_settimer(ln, 3 * hz);
		KT_EXPECT_EQ(ln->ln_expiry, (uint32_t)time_uptime + 3);
		nd6_llinfo_settimer(ln, reach);
	}
	frame f;
	KT_EXPECT(next_sent(&f));
	KT_EXPECT_EQ(f.type, -2);
	KT_EXPECT_EQ(f.payload0, 7);
	KT_EXPECT_EQ(memcmp(f.dmac, peer_mac, 6), 0);
	KT_EXPECT(entry(PEER_LL) != nullptr && entry(PEER_LL)->ln_state == NBR_REACHABLE);
	// Unsolicited, another address, no override: STALE, the old address.
	n = nd_msg(b, 136, 0, PEER_LL, 2, new_mac);
	feed(icmp_in(PEER_LL, a6("ff02::1"), b, n));
	KT_EXPECT_EQ(entry(PEER_LL)->ln_state, NBR_STALE);
	KT_EXPECT(entry_mac(PEER_LL) != nullptr && memcmp(entry_mac(PEER_LL), peer_mac, 6) == 0);
	// With override: STALE with the new address.
	n = nd_msg(b, 136, ND_NA_FLAG_OVERRIDE, PEER_LL, 2, new_mac);
	feed(icmp_in(PEER_LL, a6("ff02::1"), b, n));
	KT_EXPECT_EQ(entry(PEER_LL)->ln_state, NBR_STALE);
	KT_EXPECT(entry_mac(PEER_LL) != nullptr && memcmp(entry_mac(PEER_LL), new_mac, 6) == 0);
	// Output to STALE: DELAY for 5 s, then PROBE with three unicast
	// solicitations a second apart, then deleted.
	KT_EXPECT_EQ(send_udp(PEER_LL, 8), 0);
	KT_EXPECT_EQ(entry(PEER_LL)->ln_state, NBR_DELAY);
	drain(&sent);
	advance(hz * 5 - 2);
	KT_EXPECT_EQ(entry(PEER_LL)->ln_state, NBR_DELAY);
	advance(4);
	KT_EXPECT_EQ(entry(PEER_LL)->ln_state, NBR_PROBE);
	KT_EXPECT(next_sent(&f));
	KT_EXPECT_EQ(f.type, 135);
	KT_EXPECT(in6_equal(&f.dst, &PEER_LL));
	KT_EXPECT_EQ(memcmp(f.dmac, new_mac, 6), 0);
	advance(hz * 2);
	KT_EXPECT_EQ(count_sent(135), 2);
	advance(hz + 2);
	KT_EXPECT(entry(PEER_LL) == nullptr);
}

KTEST(nd6, solicitations_checked_and_answered)
{
	boot();
	drain(&sent);
	uint8_t b[32];
	// A unicast NS for our address: answered solicited, without override
	// and without the target option; the sender is learnt.
	int n = nd_msg(b, 135, 0, OUR_LL, 1, peer_mac);
	feed(icmp_in(PEER_LL, OUR_LL, b, n));
	frame f;
	KT_EXPECT(next_sent(&f));
	KT_EXPECT_EQ(f.type, 136);
	KT_EXPECT_EQ(f.flags, ND_NA_FLAG_SOLICITED);
	KT_EXPECT_EQ(f.optlen, 0);
	KT_EXPECT(in6_equal(&f.dst, &PEER_LL));
	KT_EXPECT_EQ(memcmp(f.dmac, peer_mac, 6), 0);
	// Learnt STALE, and the answer sent through it made it DELAY.
	KT_EXPECT(entry(PEER_LL) != nullptr && entry(PEER_LL)->ln_state == NBR_DELAY);
	forget(PEER_LL);
	// To the solicited-node group: override and our address in the option.
	struct in6_addr sn;
	in6_solicited_node(&sn, &OUR_LL, nullptr);
	feed(icmp_in(PEER_LL, sn, b, n));
	KT_EXPECT(next_sent(&f));
	KT_EXPECT_EQ(f.type, 136);
	KT_EXPECT_EQ(f.flags, ND_NA_FLAG_SOLICITED | ND_NA_FLAG_OVERRIDE);
	KT_EXPECT_EQ(f.optlen, 8);
	KT_EXPECT_EQ(memcmp(f.optmac, our_mac, 6), 0);
	forget(PEER_LL);
	// Rejected and counted: off-prefix source, hop limit 254, DAD probe
	// with a source option; none is answered.
	static const struct {
		const char *src;
		int hlim;
		int opt;
	} bad[] = {{"2001:db8::1", 255, 1}, {"fe80::1:2", 254, 1}, {"::", 255, 1}};
	for (const auto &c : bad) {
		const uint64_t before = icmp6_stat_get(ICMP6_STAT_BADNS);
		n = nd_msg(b, 135, 0, OUR_LL, c.opt, peer_mac);
		feed(icmp_in(a6(c.src), sn, b, n, c.hlim));
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADNS), before + 1);
		KT_EXPECT(!next_sent(&f));
	}
	// A DAD probe for our address from another node is answered to
	// all-nodes without the solicited flag.
	n = nd_msg(b, 135, 0, OUR_LL, 0, nullptr);
	feed(icmp_in(a6("::"), sn, b, n));
	KT_EXPECT(next_sent(&f));
	KT_EXPECT_EQ(f.type, 136);
	KT_EXPECT_STREQ(ip6_sprintf(&f.dst), "ff02::1");
	KT_EXPECT_EQ(f.flags, ND_NA_FLAG_OVERRIDE);
}

KTEST(nd6, dad_probe_duplicates_and_count_zero)
{
	struct ifnet *ifp = boot();
	drain(&sent);
	// A tentative address probed by another node before our own probe
	// went out is a duplicate at once.
	struct in6_addr a = a6("fe80::77");
	in6_setscope(&a, ifp, nullptr);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_addr_add(ifp, &a, 64, IN6A_TENTATIVE), 0);
	struct in6_ifaddr *ia = in6_ifawithifp(ifp, &a);
	nd6_dad_start(&ia->ia_ifa, hz / 2);
	mutex_exit(softnet_lock);
	uint8_t b[32];
	const struct in6_addr t = a6("fe80::77");
	struct in6_addr sn;
	in6_solicited_node(&sn, &t, nullptr);
	const int n = nd_msg(b, 135, 0, t, 0, nullptr);
	feed(icmp_in(a6("::"), sn, b, n));
	KT_EXPECT_EQ(ia->ia6_flags & (IN6A_TENTATIVE | IN6A_DUPLICATED), IN6A_DUPLICATED);
	advance(hz);
	KT_EXPECT_EQ(count_sent(135), 0);
	// With dad_count 0 a new address is usable at once and nothing is sent.
	struct in6_addr c = a6("fe80::78");
	in6_setscope(&c, ifp, nullptr);
	ip6_dad_count = 0;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_addr_add(ifp, &c, 64, IN6A_TENTATIVE), 0);
	struct in6_ifaddr *ic = in6_ifawithifp(ifp, &c);
	nd6_dad_start(&ic->ia_ifa, 0);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	KT_EXPECT_EQ(ic->ia6_flags & IN6A_TENTATIVE, 0u);
	advance(hz);
	KT_EXPECT_EQ(count_sent(135), 0);
	// With one probe and no answer: one NS from ::, then usable.
	struct in6_addr d = a6("fe80::79");
	in6_setscope(&d, ifp, nullptr);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_addr_add(ifp, &d, 64, IN6A_TENTATIVE), 0);
	struct in6_ifaddr *id = in6_ifawithifp(ifp, &d);
	nd6_dad_start(&id->ia_ifa, 0);
	mutex_exit(softnet_lock);
	frame f;
	KT_EXPECT(next_sent(&f));
	KT_EXPECT_EQ(f.type, 135);
	KT_EXPECT(in6_is_unspecified(&f.src));
	KT_EXPECT_EQ(f.optlen, 0);
	KT_EXPECT(id->ia6_flags & IN6A_TENTATIVE);
	advance(hz + 2);
	KT_EXPECT_EQ(id->ia6_flags & IN6A_TENTATIVE, 0u);
	mutex_enter(softnet_lock);
	in6_purgeaddr(ia);
	in6_purgeaddr(ic);
	in6_purgeaddr(id);
	mutex_exit(softnet_lock);
}

KTEST(nd6, option_parser_limits)
{
	boot();
	union nd_opts o;
	uint8_t b[8 * 12];
	memset(b, 0, sizeof(b));
	// A zero-length option fails the parse and is counted.
	b[0] = 1;
	b[1] = 0;
	uint64_t before = icmp6_stat_get(ICMP6_STAT_ND_BADOPT);
	KT_EXPECT_EQ(nd6_options(&o, b, 8), -1);
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_ND_BADOPT), before + 1);
	// Eleven options: ten examined, the eleventh (a source address) not.
	for (int i = 0; i < 11; i++) {
		b[8 * i] = i == 10 ? 1 : 200;
		b[8 * i + 1] = 1;
	}
	before = icmp6_stat_get(ICMP6_STAT_ND_TOOMANYOPT);
	KT_EXPECT_EQ(nd6_options(&o, b, 88), 0);
	KT_EXPECT(o.nd_opts_src_lladdr == nullptr);
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_ND_TOOMANYOPT), before + 1);
	b[8] = 1;
	KT_EXPECT_EQ(nd6_options(&o, b, 88), 0);
	KT_EXPECT(o.nd_opts_src_lladdr == (struct nd_opt_hdr *)(b + 8));
	// Three prefix options around a source address: the first and the
	// last are kept; of the source address only the first.
	memset(b, 0, sizeof(b));
	static const uint8_t types[] = {3, 1, 3, 1, 3};
	for (int i = 0; i < 5; i++) {
		b[8 * i] = types[i];
		b[8 * i + 1] = 1;
	}
	KT_ASSERT_EQ(nd6_options(&o, b, 5 * 8), 0);
	KT_EXPECT(o.nd_opt_each.pi_first == (struct nd_opt_hdr *)b);
	KT_EXPECT(o.nd_opt_each.pi_end == (struct nd_opt_hdr *)(b + 32));
	KT_EXPECT(o.nd_opts_src_lladdr == (struct nd_opt_hdr *)(b + 8));
	// A byte left over after whole options: a failure that keeps none of
	// what was parsed before it.
	before = icmp6_stat_get(ICMP6_STAT_ND_BADOPT);
	KT_EXPECT_EQ(nd6_options(&o, b + 8, 9), -1);
	KT_EXPECT(o.nd_opts_src_lladdr == nullptr);
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_ND_BADOPT), before + 1);
}

KTEST(icmp6, echo_codes_short_messages_and_the_error_limit)
{
	struct ifnet *ifp = boot();
	drain(&sent);
	// Code 0 is answered: the interface counts one reply out and no
	// request out.
	uint8_t e[16] = {128, 0, 0, 0, 0, 1, 0, 1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
	const uint64_t *out = ((const struct in6_ifextra *)ifp->if_afdata[AF_INET6])->icmp6_ifstat;
	const uint64_t replies = out[ICMP6_IFSTAT_OUTECHOREPLY];
	const uint64_t requests = out[ICMP6_IFSTAT_OUTMSG + ICMP6_IFSTAT_INECHO];
	feed(icmp_in(PEER_LL, OUR_LL, e, 16, 64));
	KT_EXPECT_EQ(out[ICMP6_IFSTAT_OUTECHOREPLY] - replies, 1u);
	KT_EXPECT_EQ(out[ICMP6_IFSTAT_OUTMSG + ICMP6_IFSTAT_INECHO] - requests, 0u);
	// Echo with code 1: counted bad, not answered.
	e[1] = 1;
	uint64_t before = icmp6_stat_get(ICMP6_STAT_BADCODE);
	struct mbuf *m = icmp_in(PEER_LL, OUR_LL, e, 16, 64);
	feed(m);
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADCODE), before + 1);
	drain(&looped);
	KT_EXPECT_EQ(count_sent(129) + looped.ifq_len, 0);
	// Seven bytes: too short.
	before = icmp6_stat_get(ICMP6_STAT_TOOSHORT);
	feed(icmp_in(PEER_LL, OUR_LL, e, 7, 64));
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_TOOSHORT), before + 1);
	// Messages shorter than their type needs: bad length, not too short.
	static const struct {
		uint8_t type, code;
		int len;
	} short_ones[] = {{134, 0, 12}, {135, 0, 20}, {136, 0, 20}, {137, 0, 32}, {138, 0, 12},
		{130, 0, 20}};
	for (const auto &c : short_ones) {
		uint8_t s[40] = {};
		s[0] = c.type;
		s[1] = c.code;
		const uint64_t badlen = icmp6_stat_get(ICMP6_STAT_BADLEN);
		const uint64_t tooshort = icmp6_stat_get(ICMP6_STAT_TOOSHORT);
		feed(icmp_in(PEER_LL, OUR_LL, s, c.len));
		if (icmp6_stat_get(ICMP6_STAT_BADLEN) != badlen + 1 ||
		    icmp6_stat_get(ICMP6_STAT_TOOSHORT) != tooshort)
			ktest_fail_values(__FILE__, __LINE__, "bad length of type", c.type, c.len);
	}
	// errppslimit 0 sends no error; at 100 the 101st in a second is not sent.
	auto errors_for = [](int count) {
		const uint64_t sent0 = icmp6_stat_get(ICMP6_STAT_OUTHIST + 1);
		for (int i = 0; i < count; i++) {
			struct mbuf *x = m_gethdr(M_WAIT, MT_DATA);
			x->m_len = x->m_pkthdr.len = 48;
			uint8_t *p = mtod(x, uint8_t *);
			memset(p, 0, 48);
			p[0] = 0x60;
			p[5] = 8;
			p[6] = 17;
			p[7] = 64;
			struct in6_addr s = PEER_LL, d = OUR_LL;
			in6_setscope(&s, &tec.ec_if, nullptr);
			in6_setscope(&d, &tec.ec_if, nullptr);
			memcpy(p + 8, &s, 16);
			memcpy(p + 24, &d, 16);
			x->m_pkthdr.rcvif = &tec.ec_if;
			mutex_enter(softnet_lock);
			icmp6_error(x, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOPORT, 0);
			mutex_exit(softnet_lock);
		}
		return (int)(icmp6_stat_get(ICMP6_STAT_OUTHIST + 1) - sent0);
	};
	// Each request is counted by its kind, sent or not.
	static const struct {
		int type, code;
		u_int kind;
	} kinds[] = {{1, 0, 521}, {1, 4, 525}, {1, 5, 533}, {1, 7, 533}, {2, 0, 526}, {3, 0, 527},
		{3, 1, 528}, {3, 2, 533}, {4, 0, 529}, {4, 2, 531}, {4, 3, 533}, {137, 0, 532},
		{200, 0, 533}};
	for (const auto &k : kinds) {
		const uint64_t before_kind = icmp6_stat_get(k.kind);
		struct mbuf *x = m_gethdr(M_WAIT, MT_DATA);
		x->m_len = x->m_pkthdr.len = 40;
		memset(mtod(x, void *), 0, 40);
		mtod(x, uint8_t *)[0] = 0x60;
		mutex_enter(softnet_lock);
		icmp6_error(x, k.type, k.code, 0);
		mutex_exit(softnet_lock);
		if (icmp6_stat_get(k.kind) != before_kind + 1)
			ktest_fail_values(__FILE__, __LINE__, "error kind of type", k.type, k.code);
	}
	icmp6errppslim = 0;
	KT_EXPECT_EQ(errors_for(3), 0);
	icmp6errppslim = 100;
	advance(hz);
	KT_EXPECT_EQ(errors_for(101), 100);
	advance(hz);
	KT_EXPECT_EQ(errors_for(1), 1);
	// A negative limit is no limit: more than a second's worth at once.
	icmp6errppslim = -1;
	KT_EXPECT_EQ(errors_for(150), 150);
	icmp6errppslim = 100;
	drain(&sent);
}

KTEST(in6_addr, masks_lifetimes_and_expiry)
{
	struct ifnet *ifp = boot();
	struct in6_addr m = a6("ffff:ff00::");
	KT_EXPECT_EQ(in6_mask2len(&m, nullptr), 24);
	m = a6("ffff:ff::");
	KT_EXPECT_EQ(in6_mask2len(&m, nullptr), -1);
	m = a6("ffff:ffff:ffff:ffff::");
	KT_EXPECT_EQ(in6_mask2len(&m, nullptr), 64);
	// Valid for 2 s: gone at the first once-a-second run after that;
	// preferred for 1 s: deprecated before.
	struct in6_addr_request r;
	memset(&r, 0, sizeof(r));
	memcpy(r.ifra_name, "tse0", 5);
	const struct in6_addr a = a6("2001:db8:5::1");
	sockaddr_in6_init(&r.ifra_addr, &a, 0, 0, 0);
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, 64);
	sockaddr_in6_init(&r.ifra_prefixmask, &mask, 0, 0, 0);
	r.ifra_lifetime.ia6t_vltime = 2;
	r.ifra_lifetime.ia6t_pltime = 1;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &r, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	struct in6_ifaddr *ia = in6_ifawithifp(ifp, &a);
	KT_EXPECT(ia != nullptr);
	advance(hz * 2 + 2);
	KT_EXPECT(in6_ifawithifp(ifp, &a) != nullptr);
	if (in6_ifawithifp(ifp, &a) != nullptr)
		KT_EXPECT(in6_ifawithifp(ifp, &a)->ia6_flags & IN6A_DEPRECATED);
	advance(hz * 2);
	KT_EXPECT(in6_ifawithifp(ifp, &a) == nullptr);
	drain(&sent);
}

// The address and prefix-mask records an address keeps are the ones the
// routing socket hands out whole: every word but the address bytes is 0.
KTEST(in6_addr, the_records_of_an_address_carry_only_its_address_and_mask)
{
	struct ifnet *ifp = boot();
	static const int plens[] = {1, 48, 63, 64, 65, 127, 128};
	for (int plen : plens) {
		struct in6_addr_request r;
		memset(&r, 0, sizeof(r));
		memcpy(r.ifra_name, "tse0", 5);
		struct in6_addr a = a6("2001:db8:7::1");
		a.s6_addr[4] = (uint8_t)plen;
		sockaddr_in6_init(&r.ifra_addr, &a, 0, 0, 0);
		struct in6_addr mask;
		in6_prefixlen2mask(&mask, plen);
		sockaddr_in6_init(&r.ifra_prefixmask, &mask, 0, 0, 0);
		r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
		mutex_enter(softnet_lock);
		KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &r, ifp, curlwp), 0);
		mutex_exit(softnet_lock);
		struct in6_ifaddr *ia = in6_ifawithifp(ifp, &a);
		KT_ASSERT(ia != nullptr);
		uint8_t want_mask[28] = {28, AF_INET6}, want_addr[28] = {28, AF_INET6};
		for (int i = 0; i < plen; i++)
			want_mask[8 + i / 8] |= (uint8_t)(0x80 >> (i % 8));
		memcpy(want_addr + 8, &a, 16);
		KT_EXPECT_EQ(ia->ia_ifa.ifa_netmask->sa_len, 28);
		KT_EXPECT_EQ(memcmp(ia->ia_ifa.ifa_netmask, want_mask, 28), 0);
		KT_EXPECT_EQ(memcmp(ia->ia_ifa.ifa_addr, want_addr, 28), 0);
		if (memcmp(ia->ia_ifa.ifa_netmask, want_mask, 28) != 0)
			printf("prefix length %d: the mask record differs\n", plen);
		mutex_enter(softnet_lock);
		KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_DEL_ADDR, &r, ifp, curlwp), 0);
		mutex_exit(softnet_lock);
	}
	drain(&sent);
}

// A bounded fuzz of neighbour discovery and ICMPv6 input: mutated
// solicitations, advertisements, options and echo requests; nothing may
// crash and every message is counted as received.
KTEST(nd6, bounded_fuzz_of_messages_and_options)
{
	boot();
	uint32_t seed = 0x6e6b;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 16) & 0x7fff;
	};
	struct in6_addr sn;
	in6_solicited_node(&sn, &OUR_LL, nullptr);
	const struct in6_addr dsts[] = {OUR_LL, sn, a6("ff02::1")};
	const struct in6_addr srcs[] = {PEER_LL, a6("::"), a6("2001:db8::9"), a6("fe80::1:3")};
	uint64_t in_before = 0;
	for (int t = 128; t <= 137; t++)
		in_before += icmp6_stat_get(ICMP6_STAT_INHIST + (u_int)t);
	int fed = 0;
	for (int i = 0; i < 3000; i++) {
		uint8_t b[120];
		const int kind = (int)(rnd() % 3);
		int n = nd_msg(b, kind == 0 ? 135 : kind == 1 ? 136 : 128, (uint8_t)rnd(),
		    kind == 2 ? PEER_LL : (rnd() & 1) ? OUR_LL : PEER_LL, 1 + (int)(rnd() % 2), peer_mac);
		// Random options after the fixed part.
		while (n < 112 && (rnd() % 3) != 0) {
			const int len = (int)(rnd() % 3);
			b[n] = (uint8_t)(rnd() % 8);
			b[n + 1] = (uint8_t)len;
			for (int k = 2; k < 8; k++)
				b[n + k] = (uint8_t)rnd();
			n += 8;
		}
		for (int f = (int)(rnd() % 3); f > 0; f--)
			b[rnd() % (unsigned)n] ^= (uint8_t)(1u << (rnd() % 8));
		b[0] = kind == 0 ? 135 : kind == 1 ? 136 : 128;
		feed(icmp_in(srcs[rnd() % 4], dsts[rnd() % 3], b, n, (rnd() % 8) == 0 ? 254 : 255));
		fed++;
		if ((i & 63) == 0) {
			drain(&sent);
			drain(&looped);
			advance(hz / 4);
		}
	}
	uint64_t in_after = 0;
	for (int t = 128; t <= 137; t++)
		in_after += icmp6_stat_get(ICMP6_STAT_INHIST + (u_int)t);
	KT_EXPECT_EQ(in_after - in_before, (uint64_t)fed);
	drain(&sent);
	drain(&looped);
	// Still answering.
	uint8_t b[32];
	const int n = nd_msg(b, 135, 0, OUR_LL, 1, peer_mac);
	feed(icmp_in(PEER_LL, sn, b, n));
	KT_EXPECT_EQ(count_sent(136), 1);
}

KTEST(nd6, interface_and_neighbour_requests)
{
	struct ifnet *ifp = boot();
	struct {
		char name[16];
		struct nd6_ifdata ndi;
	} r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, "tse0", 5);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_GET_IFINFO, &r, ifp, curlwp), 0);
	KT_EXPECT_EQ(r.ndi.retrans_timer, 1000u);
	KT_EXPECT_EQ(r.ndi.base_reachable_time, 30000u);
	KT_EXPECT(r.ndi.reachable_time >= 14 && r.ndi.reachable_time <= 44);
	KT_EXPECT_EQ(r.ndi.nd_flags, NDIF_DO_NUD | NDIF_ACCEPT_RA);
	// A link MTU of 1279 is refused and changes nothing; 1400 is taken.
	r.ndi.link_mtu = 1279;
	r.ndi.retrans_timer = 2000;
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_SET_IFINFO, &r, ifp, curlwp), EINVAL);
	KT_EXPECT_EQ(nd6_ifinfo(ifp)->retrans_timer, 1000u);
	KT_EXPECT_EQ(nd6_ifinfo(ifp)->link_mtu, 0u);
	r.ndi.link_mtu = 1400;
	r.ndi.retrans_timer = 0;
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_SET_IFINFO, &r, ifp, curlwp), 0);
	KT_EXPECT_EQ(in6_linkmtu(ifp), 1400u);
	r.ndi.link_mtu = 1500;
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_SET_IFINFO, &r, ifp, curlwp), EINVAL);
	nd6_ifinfo(ifp)->link_mtu = 0;
	mutex_exit(softnet_lock);
	// A neighbour learnt from a solicitation reads back with its state.
	uint8_t b[32];
	struct in6_addr sn;
	in6_solicited_node(&sn, &OUR_LL, nullptr);
	const int n = nd_msg(b, 135, 0, OUR_LL, 1, peer_mac);
	feed(icmp_in(PEER_LL, sn, b, n));
	struct {
		char name[16];
		struct in6_addr addr;
		int32_t asked, isrouter, state, expire;
	} q;
	memset(&q, 0, sizeof(q));
	memcpy(q.name, "tse0", 5);
	q.addr = PEER_LL;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_GET_NEIGHBOR, &q, ifp, curlwp), 0);
	KT_EXPECT(q.state == NBR_STALE || q.state == NBR_DELAY);
	q.addr = a6("fe80::5:5");
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_GET_NEIGHBOR, &q, ifp, curlwp), EINVAL);
	mutex_exit(softnet_lock);
	forget(PEER_LL);
	drain(&sent);
}

namespace {

// A router advertisement: lifetime, preference bits, and one prefix
// option when plen is non-zero.
int
ra_msg(uint8_t *b, uint16_t lifetime, uint8_t flags, int plen = 0, uint32_t vl = 0,
    uint32_t pl = 0, const char *prefix = "2001:db8:2::")
{
	memset(b, 0, 48);
	b[0] = 134;
	b[4] = 64;
	b[5] = flags;
	b[6] = (uint8_t)(lifetime >> 8);
	b[7] = (uint8_t)lifetime;
	if (plen == 0)
		return 16;
	uint8_t *o = b + 16;
	o[0] = 3;
	o[1] = 4;
	o[2] = (uint8_t)plen;
	o[3] = 0xc0;
	for (int i = 0; i < 4; i++) {
		o[4 + i] = (uint8_t)(vl >> (24 - 8 * i));
		o[8 + i] = (uint8_t)(pl >> (24 - 8 * i));
	}
	const struct in6_addr p = a6(prefix);
	memcpy(o + 16, &p, 16);
	return 48;
}

struct in6_addr
router(int i)
{
	struct in6_addr a = a6("fe80::100");
	a.s6_addr[15] = (uint8_t)i;
	return a;
}

int
routers()
{
	int n = 0;
	for (struct nd_defrouter *d = nd_defrouter_list; d != nullptr; d = d->next)
		n++;
	return n;
}

void
clear_routers()
{
	mutex_enter(softnet_lock);
	while (nd_defrouter_list != nullptr)
		defrtrlist_del(nd_defrouter_list);
	mutex_exit(softnet_lock);
}

} // namespace

KTEST(nd6_rtr, advertisements_routers_and_preferences)
{
	boot();
	ip6_accept_rtadv = 1;
	clear_routers();
	uint8_t b[48];
	const struct in6_addr all = a6("ff02::1");
	// Hop limit 254 or a global source: counted bad, nothing listed.
	uint64_t bad = icmp6_stat_get(ICMP6_STAT_BADRA);
	feed(icmp_in(router(1), all, b, ra_msg(b, 600, 0), 254));
	feed(icmp_in(a6("2001:db8::1"), all, b, ra_msg(b, 600, 0)));
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADRA), bad + 2);
	KT_EXPECT_EQ(routers(), 0);
	// Lifetime 0 from an unlisted router: no entry; from a listed one: gone.
	feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0)));
	KT_EXPECT_EQ(routers(), 0);
	feed(icmp_in(router(1), all, b, ra_msg(b, 600, 0)));
	KT_EXPECT_EQ(routers(), 1);
	feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0)));
	KT_EXPECT_EQ(routers(), 0);
	// A high-preference router goes ahead of medium ones.
	feed(icmp_in(router(1), all, b, ra_msg(b, 600, 0)));
	feed(icmp_in(router(2), all, b, ra_msg(b, 600, 0x08)));
	KT_EXPECT(nd_defrouter_list != nullptr && nd_defrouter_list->rtaddr.s6_addr[15] == 2);
	// Sixteen per interface: the seventeenth is not listed.
	for (int i = 3; i <= 17; i++)
		feed(icmp_in(router(i), all, b, ra_msg(b, 600, 0)));
	KT_EXPECT_EQ(routers(), 16);
	clear_routers();
	// At the route limit a new router is dropped and counted.
	const int saved = ip6_rtadv_maxroutes;
	ip6_rtadv_maxroutes = nd6_numroutes;
	const uint64_t dropped = icmp6_stat_get(ICMP6_STAT_DROPPED_RAROUTE);
	feed(icmp_in(router(1), all, b, ra_msg(b, 600, 0)));
	KT_EXPECT_EQ(routers(), 0);
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_DROPPED_RAROUTE), dropped + 1);
	ip6_rtadv_maxroutes = saved;
	ip6_accept_rtadv = 0;
	// Not accepted by default.
	feed(icmp_in(router(1), all, b, ra_msg(b, 600, 0)));
	KT_EXPECT_EQ(routers(), 0);
	drain(&sent);
}

KTEST(nd6_rtr, prefixes_addresses_and_the_two_hour_rule)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	uint8_t b[48];
	const struct in6_addr all = a6("ff02::1");
	auto autoconf = [ifp](const char *a) {
		struct in6_addr x = a6(a);
		return in6_ifawithifp(ifp, &x);
	};
	// /48: the prefix but no address; preferred above valid: neither.
	feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0, 48, 3600, 1800, "2001:db8:30::")));
	KT_EXPECT(autoconf("2001:db8:30::211:22ff:fe33:4455") == nullptr);
	feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0, 64, 100, 200, "2001:db8:31::")));
	KT_EXPECT(autoconf("2001:db8:31::211:22ff:fe33:4455") == nullptr);
	for (const struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next) {
		const struct in6_addr p31 = a6("2001:db8:31::");
		KT_EXPECT(!in6_equal(&pr->prefix, &p31));
	}
	// A /64: the address from our identifier, autoconfigured.
	feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0, 64, 10000, 5000, "2001:db8:32::")));
	struct in6_ifaddr *ia = autoconf("2001:db8:32::211:22ff:fe33:4455");
	KT_EXPECT(ia != nullptr);
	if (ia == nullptr)
		return;
	KT_EXPECT_EQ(ia->ia6_flags & IN6A_AUTOCONF, IN6A_AUTOCONF);
	KT_EXPECT_EQ(ia->ia6_lifetime.ia6t_vltime, 10000u);
	// 3600 against 10,000 s left: 7,200; then 86,400 is taken as it is.
	feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0, 64, 3600, 1800, "2001:db8:32::")));
	KT_EXPECT_EQ(ia->ia6_lifetime.ia6t_vltime, 7200u);
	feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0, 64, 86400, 1800, "2001:db8:32::")));
	KT_EXPECT_EQ(ia->ia6_lifetime.ia6t_vltime, 86400u);
	// The rule by what is left: above two hours a shorter advertised time
	// is cut to two hours; with less left, what is left stays unless the
	// advertisement gives more.
	static const struct {
		uint32_t left, advertised, want;
	} rule[] = {{86400, 7201, 7201}, {7201, 7200, 7200}, {7201, 100, 7200}, {4000, 3000, 4000},
	    {4000, 4001, 4001}, {4000, 7200, 7200}, {7200, 100, 7200}};
	for (const auto &k : rule) {
		ia->ia6_lifetime.ia6t_vltime = 90000;
		ia->ia6_updatetime = time_second - (90000 - (int64_t)k.left);
		feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0, 64, k.advertised, 60, "2001:db8:32::")));
		if (ia->ia6_lifetime.ia6t_vltime != k.want)
			ktest_fail_values(__FILE__, __LINE__, "left, advertised", k.left, k.advertised);
	}
	mutex_enter(softnet_lock);
	in6_purgeaddr(ia);
	nd6_purge(ifp);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

KTEST(mld, reports_done_queries_and_suppression)
{
	struct ifnet *ifp = boot();
	drain(&sent);
	mld_count = 0;
	auto reports = [](int type, int last) {
		frame f;
		while (next_sent(&f))
			;
		int c = 0;
		for (int i = 0; i < mld_count; i++) {
			c += mld_seen[i][0] == type && mld_seen[i][1] == last;
			// Every listener message stays on its link.
			KT_EXPECT_EQ(mld_seen[i][2], 1);
		}
		return c;
	};
	struct in6_addr g = a6("ff02::1:7");
	in6_setscope(&g, ifp, nullptr);
	int e;
	mutex_enter(softnet_lock);
	// ff02::1 is never reported.
	struct in6_addr all = a6("ff02::1");
	in6_setscope(&all, ifp, nullptr);
	struct in6_multi *a = in6_addmulti(&all, ifp, &e);
	// A group joined twice: count 2, one Report, and no copy of it looped
	// back to our own input.
	const int looped = ip6intrq.ifq_len;
	const uint64_t *ifst = ((const struct in6_ifextra *)ifp->if_afdata[AF_INET6])->icmp6_ifstat;
	// Sent messages count after the received ones, in the same order.
	constexpr u_int outq = ICMP6_IFSTAT_OUTMSG + ICMP6_IFSTAT_INMLDQUERY;
	constexpr u_int outr = ICMP6_IFSTAT_OUTMSG + ICMP6_IFSTAT_INMLDREPORT;
	const uint64_t queries0 = ifst[outq], reports0 = ifst[outr];
	struct in6_multi *m1 = in6_addmulti(&g, ifp, &e);
	struct in6_multi *m2 = in6_addmulti(&g, ifp, &e);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ip6intrq.ifq_len, looped);
	KT_EXPECT(m1 == m2 && m1 != nullptr);
	KT_EXPECT_EQ(m1->in6m_refcount, 2u);
	KT_EXPECT_EQ(reports(131, 7), 1);
	KT_EXPECT_EQ(reports(131, 1), 0);
	// Counted on the link as a Report sent, not a Query.
	KT_EXPECT_EQ(ifst[outr], reports0 + 1);
	KT_EXPECT_EQ(ifst[outq], queries0);
	// A Report for a group we have not joined, and our own Report come
	// back, leave our repeat pending; another listener's cancels it.
	uint8_t b[24];
	memset(b, 0, sizeof(b));
	b[0] = 131;
	const struct in6_addr other = a6("ff02::1:8");
	memcpy(b + 8, &other, 16);
	feed(icmp_in(PEER_LL, other, b, 24, 1));
	KT_EXPECT(m1->in6m_timer != -1);
	const struct in6_addr wire = a6("ff02::1:7");
	memcpy(b + 8, &wire, 16);
	feed(icmp_in(OUR_LL, wire, b, 24, 1));
	KT_EXPECT(m1->in6m_timer != -1);
	feed(icmp_in(PEER_LL, wire, b, 24, 1));
	KT_EXPECT_EQ(m1->in6m_timer, -1);
	mld_count = 0;
	advance(hz * 11);
	KT_EXPECT_EQ(reports(131, 7), 0);
	// A query with delay 0 is answered at once.
	memset(b, 0, sizeof(b));
	b[0] = 130;
	feed(icmp_in(PEER_LL, a6("ff02::1"), b, 24, 1));
	KT_EXPECT_EQ(reports(131, 7), 1);
	// Delay 10,000 ms: a report due in 12 s is brought forward, one due
	// in 3 s is kept.
	b[4] = 0x27;
	b[5] = 0x10;
	m1->in6m_timer = 12 * hz;
	m1->in6m_due = hardclock_ticks + 12 * hz;
	feed(icmp_in(PEER_LL, a6("ff02::1"), b, 24, 1));
	KT_EXPECT(m1->in6m_due - hardclock_ticks <= 10 * hz);
	m1->in6m_timer = 3 * hz;
	m1->in6m_due = hardclock_ticks + 3 * hz;
	feed(icmp_in(PEER_LL, a6("ff02::1"), b, 24, 1));
	KT_EXPECT_EQ(m1->in6m_due - hardclock_ticks, 3 * hz);
	advance(hz * 4);
	mld_count = 0;
	// Done only after the second leave, and only when we reported last.
	mutex_enter(softnet_lock);
	in6_delmulti(m1);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(reports(132, 7), 0);
	mutex_enter(softnet_lock);
	in6_delmulti(m2);
	in6_delmulti(a);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(reports(132, 7), 1);
	KT_EXPECT_EQ(reports(132, 1), 0);
}

namespace {

void
pmtu_callback(struct in6_addr *)
{
}

struct socket *
udp6_connected(const struct in6_addr &l, uint16_t lport, const struct in6_addr &f, uint16_t fport,
    uint32_t zone = 0)
{
	struct socket *so;
	if (socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr) != 0)
		panic("nd6_test: socreate");
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in6 a;
	sockaddr_in6_init(&a, &l, htons(lport), 0, zone);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
	sockaddr_in6_init(&a, &f, htons(fport), 0, zone);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	solock(so);
	KT_EXPECT_EQ(soconnect(so, nam, curlwp), 0);
	sounlock(so);
	m_freem(nam);
	return so;
}

} // namespace

KTEST(icmp6, packet_too_big_and_redirect_checks)
{
	struct ifnet *ifp = boot();
	// An on-link prefix, so the destination has a host route of its own.
	struct in6_addr_request r;
	memset(&r, 0, sizeof(r));
	memcpy(r.ifra_name, "tse0", 5);
	const struct in6_addr ours = a6("2001:db8:40::1");
	sockaddr_in6_init(&r.ifra_addr, &ours, 0, 0, 0);
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, 64);
	sockaddr_in6_init(&r.ifra_prefixmask, &mask, 0, 0, 0);
	r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	ip6_dad_count = 0;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &r, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	const struct in6_addr far = a6("2001:db8:40::5");
	// A UDP socket connected from ours:5000 to far:5001: errors quoting its
	// datagrams reach it, and its Packet Too Big is trusted.
	struct socket *so = udp6_connected(ours, 5000, far, 5001);
	// An ICMPv6 error of the given type quoting a UDP datagram between
	// the two ends, optionally behind a fragment header at offset fragoff.
	auto quote = [&](uint8_t type, uint8_t code, uint32_t word, uint16_t lport,
			 int fragoff = -1) {
		uint8_t b[8 + 40 + 8 + 8];
		memset(b, 0, sizeof(b));
		b[0] = type;
		b[1] = code;
		b[4] = (uint8_t)(word >> 24);
		b[5] = (uint8_t)(word >> 16);
		b[6] = (uint8_t)(word >> 8);
		b[7] = (uint8_t)word;
		b[8] = 0x60;
		b[8 + 7] = 64;
		memcpy(b + 8 + 8, &ours, 16);
		memcpy(b + 8 + 24, &far, 16);
		uint8_t *u = b + 8 + 40;
		int len = 8 + 40 + 8;
		if (fragoff >= 0) {
			b[8 + 6] = 44;
			u[0] = 17;
			u[2] = (uint8_t)(fragoff >> 8);
			u[3] = (uint8_t)fragoff;
			u += 8;
			len += 8;
		} else
			b[8 + 6] = 17;
		u[0] = (uint8_t)(lport >> 8);
		u[1] = (uint8_t)lport;
		u[2] = 5001 >> 8;
		u[3] = 5001 & 0xff;
		feed(icmp_in(a6("2001:db8:40::9"), ours, b, len, 64));
	};
	auto ptb = [&](uint32_t mtu, uint16_t lport = 5000) { quote(2, 0, mtu, lport); };
	auto route_mtu = [&]() -> uint64_t {
		struct sockaddr_in6 s;
		sockaddr_in6_init(&s, &far, 0, 0, 0);
		struct rtentry *rt = rtalloc1((const struct sockaddr *)&s, 0);
		if (rt == nullptr)
			return ~0ull;
		const uint64_t m = rt->rt_rmx.rmx_mtu;
		rtfree(rt);
		return m;
	};
	const uint64_t changes = icmp6_stat_get(ICMP6_STAT_PMTUCHG);
	ptb(50);
	KT_EXPECT(route_mtu() == ~0ull || route_mtu() == 0);
	// From a datagram no connected socket sent: not trusted, so below
	// the minimum it is ignored.
	ptb(1000, 5999);
	KT_EXPECT(route_mtu() == ~0ull || route_mtu() == 0);
	ptb(1000);
	KT_EXPECT_EQ(route_mtu(), 1272u);
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_PMTUCHG), changes + 1);
	// Errors become the socket's error: port unreachable refused, address
	// unreachable host down; one about another port, behind a later
	// fragment (no protocol to tell), a time exceeded or a bad code leaves
	// it alone.
	struct {
		uint8_t type, code;
		uint16_t lport;
		int fragoff;
		int error;
	} const errs[] = {
		{1, 4, 5999, -1, 0},
		{1, 4, 5000, 8, 0},
		{1, 4, 5000, 0, ECONNREFUSED},
		{1, 4, 5000, -1, ECONNREFUSED},
		{1, 3, 5000, -1, EHOSTDOWN},
		{1, 0, 5000, -1, EHOSTUNREACH},
		{3, 0, 5000, -1, 0},
		{4, 1, 5000, -1, ECONNREFUSED},
		{1, 9, 5000, -1, 0},
	};
	for (const auto &e : errs) {
		so->so_error = 0;
		quote(e.type, e.code, 0, e.lport, e.fragoff);
		KT_EXPECT_EQ((int)so->so_error, e.error);
	}
	soclose(so);
	// A callback registered twice is kept once.
	const int n0 = icmp6_mtudisc_callbacks();
	icmp6_mtudisc_callback_register(pmtu_callback);
	icmp6_mtudisc_callback_register(pmtu_callback);
	KT_EXPECT_EQ(icmp6_mtudisc_callbacks(), n0 + 1);
	// Redirects: from a global source, and from a router that is not the
	// first hop for the destination, both rejected and counted.
	uint8_t rd[40];
	memset(rd, 0, sizeof(rd));
	rd[0] = 137;
	const struct in6_addr tgt = a6("fe80::1:77"), dst = a6("2001:db8:40::5");
	memcpy(rd + 8, &tgt, 16);
	memcpy(rd + 24, &dst, 16);
	const uint64_t bad = icmp6_stat_get(ICMP6_STAT_BADREDIRECT);
	nd6_debug = 1;
	feed(icmp_in(a6("2001:db8:40::9"), ours, rd, 40));
	feed(icmp_in(PEER_LL, ours, rd, 40, 254));
	feed(icmp_in(PEER_LL, ours, rd, 40));
	nd6_debug = 0;
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADREDIRECT), bad + 3);
	drain(&sent);
	drain(&looped);
}

namespace {

// The next frame sent on tse0 carrying ICMPv6 of the given type: its IPv6
// packet in b, the length returned (0 when none).
int
sent_icmp6(int type, uint8_t *b, int room)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&sent)) != nullptr) {
		const int n = m->m_pkthdr.len - 14 < room ? m->m_pkthdr.len - 14 : room;
		m_copydata(m, 14, n, b);
		m_freem(m);
		if (n > 40 && b[6] == 58 && b[40] == type)
			return n;
	}
	return 0;
}

// Makes the peer a known neighbour, so answers to it leave at once.
void
learn_peer()
{
	uint8_t b[32];
	struct in6_addr sn;
	in6_solicited_node(&sn, &OUR_LL, nullptr);
	feed(icmp_in(PEER_LL, sn, b, nd_msg(b, 135, 0, OUR_LL, 1, peer_mac)));
	drain(&sent);
}

// A node-information query: query type, code, flags, subject.
int
ni_msg(uint8_t *b, uint16_t qtype, uint8_t code, uint16_t flags, const void *subj, int slen)
{
	memset(b, 0, 16);
	b[0] = 139;
	b[1] = code;
	b[4] = (uint8_t)(qtype >> 8);
	b[5] = (uint8_t)qtype;
	b[6] = (uint8_t)(flags >> 8);
	b[7] = (uint8_t)flags;
	for (int i = 0; i < 8; i++)
		b[8 + i] = (uint8_t)(0xa0 + i);
	if (slen > 0)
		memcpy(b + 16, subj, (size_t)slen);
	return 16 + slen;
}

} // namespace

KTEST(icmp6, node_information_names_and_addresses)
{
	boot();
	// The name encoding: no dots ends in two zero bytes, two dots in one,
	// upper case is lowered, a digit-led label or an empty label fails.
	struct {
		const char *name;
		int old;
		int len;	// -1: refused
		const char *enc;
	} const names[] = {
		{"host", 0, 7, "\4host\0\0"},
		{"Host.Example", 0, 15, "\4host\7example\0\0"},
		{"a.b.c", 0, 7, "\1a\1b\1c\0"},
		{"9host", 0, -1, nullptr},
		{"host-", 0, -1, nullptr},
		{"a..b", 0, -1, nullptr},
		{"a_b", 0, -1, nullptr},
		{"", 0, 0, ""},
		{"Host.Example", 1, 13, "\14Host.Example"},
		// A label starts with a letter and ends with a letter or digit:
		// each end of each range, and the characters beside them.
		{"a", 0, 4, "\1a\0\0"}, {"z", 0, 4, "\1z\0\0"}, {"A", 0, 4, "\1a\0\0"},
		{"Z", 0, 4, "\1z\0\0"}, {"`", 0, -1, nullptr}, {"{", 0, -1, nullptr},
		{"@", 0, -1, nullptr}, {"[", 0, -1, nullptr}, {"a0", 0, 5, "\2a0\0\0"},
		{"a9", 0, 5, "\2a9\0\0"}, {"a/", 0, -1, nullptr}, {"a:", 0, -1, nullptr},
		{"a-b", 0, 6, "\3a-b\0\0"}, {"a,b", 0, -1, nullptr}, {"a.b", 0, 6, "\1a\1b\0\0"},
	};
	for (const auto &t : names) {
		const bool failed = ktest_failed();
		struct mbuf *m = ni6_nametodns(t.name, (int)strlen(t.name), t.old);
		if (t.len < 0) {
			KT_EXPECT(m == nullptr);
			m_freem(m);
		} else {
			KT_EXPECT(m != nullptr);
			if (m != nullptr) {
				KT_EXPECT_EQ(m->m_len, t.len);
				KT_EXPECT(memcmp(mtod(m, const char *), t.enc, (size_t)t.len) == 0);
				m_freem(m);
			}
		}
		if (!failed && ktest_failed())
			ktest_fail_strings(__FILE__, __LINE__, "name", t.name, "encoded wrongly");
	}
	// A truncated name matches the full one; a different label does not.
	KT_EXPECT_EQ(ni6_dnsmatch("\4host\0\0", 7, "\4host\7example\0", 14), 1);
	KT_EXPECT_EQ(ni6_dnsmatch("\4host\7example\0", 14, "\4host\7example\0", 14), 1);
	KT_EXPECT_EQ(ni6_dnsmatch("\4hose\0\0", 7, "\4host\7example\0", 14), 0);
	KT_EXPECT_EQ(ni6_dnsmatch("\4host\3exa\0", 10, "\4host\7example\0", 14), 0);

	memcpy(hostname, "Host.Example", 13);
	hostnamelen = 12;
	learn_peer();
	uint8_t q[64], r[1600];
	const uint64_t replies = icmp6_stat_get(ICMP6_STAT_OUTHIST + 140);
	// A name query with the node's name (truncated form) as subject is
	// answered with the encoded name after a zero time-to-live.
	icmp6_nodeinfo = 1;
	int n = ni_msg(q, 2, 1, 0, "\4host\0\0", 7);
	feed(icmp_in(PEER_LL, OUR_LL, q, n, 64));
	int rl = sent_icmp6(140, r, sizeof(r));
	KT_EXPECT_EQ(rl, 40 + 16 + 4 + 15);
	KT_EXPECT(rl > 0 && r[41] == 0 && r[44] == 0 && r[45] == 2);
	KT_EXPECT(rl > 0 && memcmp(r + 48, q + 8, 8) == 0);
	KT_EXPECT(rl > 0 && memcmp(r + 60, "\4host\7example\0\0", 15) == 0);
	// Another name: no answer.
	n = ni_msg(q, 2, 1, 0, "\5other\0\0", 8);
	feed(icmp_in(PEER_LL, OUR_LL, q, n, 64));
	KT_EXPECT_EQ(sent_icmp6(140, r, sizeof(r)), 0);
	// Supported types: the bitmap 0x0000000f.
	n = ni_msg(q, 1, 1, 0, nullptr, 0);
	feed(icmp_in(PEER_LL, OUR_LL, q, n, 64));
	rl = sent_icmp6(140, r, sizeof(r));
	KT_EXPECT_EQ(rl, 60);
	KT_EXPECT(rl == 60 && r[56] == 0 && r[57] == 0 && r[58] == 0 && r[59] == 0x0f);
	// Addresses (link-local asked for, subject the queried address): only
	// with bit 0x2.
	struct in6_addr subj = OUR_LL;
	n = ni_msg(q, 3, 0, 0x0008, &subj, 16);
	feed(icmp_in(PEER_LL, OUR_LL, q, n, 64));
	KT_EXPECT_EQ(sent_icmp6(140, r, sizeof(r)), 0);
	icmp6_nodeinfo = 3;
	feed(icmp_in(PEER_LL, OUR_LL, q, n, 64));
	rl = sent_icmp6(140, r, sizeof(r));
	KT_EXPECT_EQ(rl, 56 + 20);
	KT_EXPECT(rl == 76 && r[56] == 0x7f && r[57] == 0xff && r[58] == 0xff && r[59] == 0xff);
	KT_EXPECT(rl == 76 && memcmp(r + 60, &OUR_LL, 16) == 0);
	// A subject that is not the queried address: no answer.
	subj = a6("fe80::99");
	n = ni_msg(q, 3, 0, 0x0008, &subj, 16);
	feed(icmp_in(PEER_LL, OUR_LL, q, n, 64));
	KT_EXPECT_EQ(sent_icmp6(140, r, sizeof(r)), 0);
	// IPv4 addresses are never answered; with nodeinfo 0 nothing is.
	n = ni_msg(q, 4, 1, 0, nullptr, 0);
	feed(icmp_in(PEER_LL, OUR_LL, q, n, 64));
	KT_EXPECT_EQ(sent_icmp6(140, r, sizeof(r)), 0);
	icmp6_nodeinfo = 0;
	n = ni_msg(q, 1, 1, 0, nullptr, 0);
	feed(icmp_in(PEER_LL, OUR_LL, q, n, 64));
	KT_EXPECT_EQ(sent_icmp6(140, r, sizeof(r)), 0);
	// "Who are you" (12 bytes) needs bits 0x1 and 0x4: the plain name.
	icmp6_nodeinfo = 5;
	memset(q, 0, 12);
	q[0] = 139;
	feed(icmp_in(PEER_LL, OUR_LL, q, 12, 64));
	rl = sent_icmp6(140, r, sizeof(r));
	KT_EXPECT_EQ(rl, 40 + 12 + 12);
	KT_EXPECT(rl == 64 && memcmp(r + 52, "Host.Example", 12) == 0);
	icmp6_nodeinfo = 1;
	feed(icmp_in(PEER_LL, OUR_LL, q, 12, 64));
	KT_EXPECT_EQ(sent_icmp6(140, r, sizeof(r)), 0);
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_OUTHIST + 140), replies + 4);
	// A query between the twelve bytes of "who are you" and a whole
	// header is not answered; at sixteen it is.
	icmp6_nodeinfo = 1;
	static const struct { int len; bool answered; } lens[] = {
	    {11, false}, {13, false}, {14, false}, {15, false}, {16, true}};
	for (const auto &k : lens) {
		n = ni_msg(q, 1, 1, 0, nullptr, 0);
		feed(icmp_in(PEER_LL, OUR_LL, q, k.len, 64));
		rl = sent_icmp6(140, r, sizeof(r));
		if ((rl > 0) != k.answered)
			ktest_fail_values(__FILE__, __LINE__, "query length, reply length", k.len, rl);
	}
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_OUTHIST + 140), replies + 5);
	icmp6_nodeinfo = 0;
	forget(PEER_LL);
	drain(&sent);
}

KTEST(nd6_rtr, router_and_prefix_lists_in_requests_and_export)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	uint8_t b[48];
	const struct in6_addr all = a6("ff02::1");
	feed(icmp_in(router(1), all, b, ra_msg(b, 600, 0x08, 64, 10000, 5000, "2001:db8:32::")));
	feed(icmp_in(router(2), all, b, ra_msg(b, 900, 0, 64, 10000, 5000, "2001:db8:32::")));
	// The control program's lists: routers by preference, the prefix with
	// both of its routers; addresses leave without their zone.
	static uint8_t rq[2016 + 16];
	memset(rq, 0xee, sizeof(rq));
	memcpy(rq, "tse0", 5);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_GET_ROUTERS, rq, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	// The unused records of the ten are cleared, nothing past them.
	for (int i = 16 + 56; i < 296; i++)
		if (rq[i] != 0)
			ktest_fail_values(__FILE__, __LINE__, "router list byte", i, rq[i]);
	KT_EXPECT_EQ(rq[296], 0xee);
	struct in6_addr r1 = router(1), r2 = router(2);
	KT_EXPECT(memcmp(rq + 16, &r1, 16) == 0);
	KT_EXPECT_EQ(rq[16 + 16], 0x08);
	KT_EXPECT_EQ(rq[16 + 18] | rq[16 + 19] << 8, 600);
	KT_EXPECT_EQ(rq[16 + 24] | rq[16 + 25] << 8, (int)ifp->if_index);
	KT_EXPECT(memcmp(rq + 16 + 28, &r2, 16) == 0);
	KT_EXPECT_EQ(rq[16 + 28 + 18] | rq[16 + 28 + 19] << 8, 900);
	const uint8_t none[16] = {};
	KT_EXPECT(memcmp(rq + 16 + 56, none, 16) == 0);
	memset(rq, 0xee, sizeof(rq));
	memcpy(rq, "tse0", 5);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_GET_PREFIXES, rq, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	for (int i = 16 + 200 * 2; i < 2016; i++)
		if (rq[i] != 0)
			ktest_fail_values(__FILE__, __LINE__, "prefix list byte", i, rq[i]);
	KT_EXPECT_EQ(rq[2016], 0xee);
	const struct in6_addr pfx = a6("2001:db8:32::");
	const uint8_t *p = rq + 16;
	KT_EXPECT(memcmp(p, &pfx, 16) == 0);
	KT_EXPECT_EQ(p[16], 0x3);	// on-link and autonomous
	KT_EXPECT_EQ(p[20], 64);
	KT_EXPECT_EQ(p[24] | p[25] << 8 | p[26] << 16 | p[27] << 24, 10000);
	KT_EXPECT_EQ(p[38] | p[39] << 8, 2);
	struct in6_addr a1, a2;
	memcpy(&a1, p + 40, 16);
	memcpy(&a2, p + 56, 16);
	KT_EXPECT((in6_equal(&a1, &r1) && in6_equal(&a2, &r2)) ||
	    (in6_equal(&a1, &r2) && in6_equal(&a2, &r1)));
	// The sysctl export: the full length always, ENOMEM and nothing
	// copied one byte short, the records with a full buffer.
	static uint8_t out[256];
	size_t len = 0;
	KT_EXPECT_EQ(nd6_sysctl(19, nullptr, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(len, 80u);
	memset(out, 0xee, sizeof(out));
	len = 79;
	KT_EXPECT_EQ(nd6_sysctl(19, out, &len, nullptr, 0, nullptr), ENOMEM);
	KT_EXPECT_EQ(len, 80u);
	KT_EXPECT_EQ(out[0], 0xee);
	len = sizeof(out);
	KT_EXPECT_EQ(nd6_sysctl(19, out, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(len, 80u);
	KT_EXPECT_EQ(out[0], 28);
	KT_EXPECT_EQ(out[1], AF_INET6);
	KT_EXPECT(memcmp(out + 8, &r1, 16) == 0);	// zone moved out of the address
	KT_EXPECT_EQ(out[24] | out[25] << 8 | out[26] << 16 | out[27] << 24, (int)ifp->if_index);
	KT_EXPECT_EQ(out[28], 0x08);
	len = sizeof(out);
	KT_EXPECT_EQ(nd6_sysctl(20, out, &len, nullptr, 0, nullptr), 0);
	// The advertised prefix with its two routers, then the interface's
	// link-local prefix with none.
	KT_EXPECT_EQ(len, 64u + 2 * 28u + 64u);
	KT_EXPECT(memcmp(out + 8, &pfx, 16) == 0);
	KT_EXPECT_EQ(out[32], 64);
	KT_EXPECT_EQ(out[62] | out[63] << 8, 2);
	KT_EXPECT_EQ(out[64], 28);
	const int one = 1;
	KT_EXPECT_EQ(nd6_sysctl(19, out, &len, &one, sizeof(one), nullptr), EPERM);
	KT_EXPECT_EQ(nd6_sysctl(19, out, nullptr, nullptr, 0, nullptr), EINVAL);
	KT_EXPECT_EQ(nd6_sysctl(21, nullptr, &len, nullptr, 0, nullptr), ENOPROTOOPT);
	// Flushing the prefixes takes the address made from them and the
	// on-link route; flushing the routers empties their list and takes
	// the default route.
	struct in6_addr made = a6("2001:db8:32::211:22ff:fe33:4455");
	KT_EXPECT(in6_ifawithifp(ifp, &made) != nullptr);
	const int routes = nd6_numroutes;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_FLUSH_PREFIXES, rq, ifp, curlwp), 0);
	KT_EXPECT(in6_ifawithifp(ifp, &made) == nullptr);
	KT_EXPECT(only_linklocal_prefixes());
	KT_EXPECT(nd_prefix_list != nullptr);
	KT_EXPECT_EQ(nd6_numroutes, routes - 1);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_FLUSH_ROUTERS, rq, ifp, curlwp), 0);
	KT_EXPECT(nd_defrouter_list == nullptr);
	KT_EXPECT_EQ(nd6_numroutes, routes - 2);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

KTEST(nd6_rtr, router_solicitations_at_start_until_an_advertisement)
{
	struct ifnet *ifp = boot();
	drain(&sent);
	// Not accepting advertisements: no solicitation.
	mutex_enter(softnet_lock);
	if_down(ifp);
	if_up(ifp);
	mutex_exit(softnet_lock);
	advance(20 * hz);
	KT_EXPECT_EQ(count_sent(133), 0);
	// Accepting: three, the first within a second, then 4 s apart, to
	// all routers from the link-local address with our link-layer address.
	ip6_accept_rtadv = 1;
	mutex_enter(softnet_lock);
	if_down(ifp);
	if_up(ifp);
	mutex_exit(softnet_lock);
	advance(hz);
	frame f;
	int n = 0;
	while (next_sent(&f))
		if (f.type == 133) {
			n++;
			KT_EXPECT(in6_equal(&f.src, &OUR_LL));
			// The source link-layer option right after the 8-byte message.
			KT_EXPECT_EQ(f.tgt.s6_addr[0], ND_OPT_SOURCE_LINKADDR);
			KT_EXPECT(memcmp(&f.tgt.s6_addr[2], our_mac, 6) == 0);
			KT_EXPECT_EQ(f.dst.s6_addr[0], 0xff);
			KT_EXPECT_EQ(f.dst.s6_addr[15], 2);
			KT_EXPECT_EQ(f.dmac[0], 0x33);
			KT_EXPECT_EQ(f.dmac[5], 2);
		}
	KT_EXPECT_EQ(n, 1);
	advance(3 * hz);
	KT_EXPECT_EQ(count_sent(133), 0);
	advance(hz + 1);
	KT_EXPECT_EQ(count_sent(133), 1);
	advance(4 * hz);
	KT_EXPECT_EQ(count_sent(133), 1);
	advance(20 * hz);
	KT_EXPECT_EQ(count_sent(133), 0);
	// An advertisement after the first stops the rest.
	mutex_enter(softnet_lock);
	if_down(ifp);
	if_up(ifp);
	mutex_exit(softnet_lock);
	advance(hz);
	KT_EXPECT_EQ(count_sent(133), 1);
	uint8_t b[48];
	feed(icmp_in(router(1), a6("ff02::1"), b, ra_msg(b, 0, 0)));
	advance(20 * hz);
	KT_EXPECT_EQ(count_sent(133), 0);
	ip6_accept_rtadv = 0;
	drain(&sent);
}

namespace {

// A UDP datagram from src to dst arriving on tse0 (not for us: it is
// forwarded), 40 bytes of payload.
struct mbuf *
udp_in(const struct in6_addr &src, const struct in6_addr &dst)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_data = (char *)m->m_data + 16;
	m->m_len = m->m_pkthdr.len = 40 + 8 + 40;
	m->m_pkthdr.rcvif = &tec.ec_if;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, (size_t)m->m_len);
	p[0] = 0x60;
	p[5] = 48;
	p[6] = 17;
	p[7] = 64;
	memcpy(p + 8, &src, 16);
	memcpy(p + 24, &dst, 16);
	p[41] = 7;
	p[43] = 9;
	p[45] = 48;
	p[48] = 0x77;
	return m;
}

} // namespace

KTEST(icmp6, redirects_sent_when_forwarding_back_out)
{
	struct ifnet *ifp = boot();
	struct in6_addr_request r;
	memset(&r, 0, sizeof(r));
	memcpy(r.ifra_name, "tse0", 5);
	const struct in6_addr ours = a6("2001:db8:40::1"), host = a6("2001:db8:40::9");
	sockaddr_in6_init(&r.ifra_addr, &ours, 0, 0, 0);
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, 64);
	sockaddr_in6_init(&r.ifra_prefixmask, &mask, 0, 0, 0);
	r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	ip6_dad_count = 0;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &r, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	// The router and the sending host are known neighbours.
	learn_peer();
	{
		uint8_t b[32];
		struct in6_addr sn;
		in6_solicited_node(&sn, &ours, nullptr);
		feed(icmp_in(host, sn, b, nd_msg(b, 135, 0, ours, 1, new_mac)));
		drain(&sent);
	}
	// 2001:db8:50::/64 lies behind the router on the same link.
	struct sockaddr_in6 rdst, rmask, rgw;
	const struct in6_addr far = a6("2001:db8:50::"), farhost = a6("2001:db8:50::1");
	struct in6_addr gw = PEER_LL;
	in6_setscope(&gw, ifp, nullptr);
	sockaddr_in6_init(&rdst, &far, 0, 0, 0);
	sockaddr_in6_init(&rmask, &mask, 0, 0, 0);
	sockaddr_in6_init(&rgw, &gw, 0, 0, 0);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&rdst, (const struct sockaddr *)&rgw,
	    (const struct sockaddr *)&rmask, RTF_GATEWAY | RTF_STATIC | RTF_UP, nullptr), 0);
	mutex_exit(softnet_lock);
	ip6_forwarding = 1;
	const uint64_t kind = icmp6_stat_get(ICMP6_STAT_OUTERRHIST + 11);
	// Router case: the target is the router, with its link-layer address,
	// and the packet comes back in the redirected-header option.
	feed(udp_in(host, farhost));
	uint8_t b[1600];
	int n = sent_icmp6(137, b, sizeof(b));
	KT_EXPECT_EQ(n, 40 + 40 + 8 + 8 + 88);
	if (n == 40 + 40 + 8 + 8 + 88) {
		KT_EXPECT_EQ(b[7], 255);
		KT_EXPECT(memcmp(b + 8, &OUR_LL, 16) == 0);
		KT_EXPECT(memcmp(b + 24, &host, 16) == 0);
		KT_EXPECT(memcmp(b + 48, &PEER_LL, 16) == 0);
		KT_EXPECT(memcmp(b + 64, &farhost, 16) == 0);
		KT_EXPECT_EQ(b[80], ND_OPT_TARGET_LINKADDR);
		KT_EXPECT(memcmp(b + 82, peer_mac, 6) == 0);
		KT_EXPECT_EQ(b[88], ND_OPT_REDIRECTED_HEADER);
		KT_EXPECT_EQ(b[89], 12);
		KT_EXPECT(memcmp(b + 96 + 8, &host, 16) == 0);	// the quoted packet, zone-free
		KT_EXPECT_EQ(b[96 + 48], 0x77);
		KT_EXPECT_EQ(sum16(b + 40, n - 40, sum16(b + 8, 32, (uint32_t)(n - 40) + 58)), 0xffff);
	}
	// On-link case: the destination is its own target.
	const struct in6_addr onlink = a6("2001:db8:40::5");
	feed(udp_in(host, onlink));
	n = sent_icmp6(137, b, sizeof(b));
	KT_EXPECT(n > 80 && memcmp(b + 48, &onlink, 16) == 0 && memcmp(b + 64, &onlink, 16) == 0);
	// With no error budget, no redirect; the packet is still forwarded.
	icmp6errppslim = 0;
	feed(udp_in(host, farhost));
	KT_EXPECT_EQ(sent_icmp6(137, b, sizeof(b)), 0);
	icmp6errppslim = 100;
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_OUTERRHIST + 11), kind + 3);
	// On a point-to-point link a packet for a neighbour there would loop:
	// address unreachable to the sender, nothing forwarded, no redirect.
	const struct in6_addr other = a6("2001:db8:40::8");
	{
		uint8_t nb[32];
		struct in6_addr sn;
		in6_solicited_node(&sn, &ours, nullptr);
		feed(icmp_in(other, sn, nb, nd_msg(nb, 135, 0, ours, 1, peer_mac)));
		drain(&sent);
	}
	ifp->if_flags |= IFF_POINTOPOINT;
	feed(udp_in(host, other));
	frame f;
	int unreach = 0, udp = 0, redirects = 0;
	while (next_sent(&f)) {
		if (f.type == ICMP6_DST_UNREACH && f.code == ICMP6_DST_UNREACH_ADDR &&
		    in6_equal(&f.dst, &host))
			unreach++;
		udp += f.type == -2;
		redirects += f.type == 137;
	}
	KT_EXPECT_EQ(unreach, 1);
	KT_EXPECT_EQ(udp, 0);
	KT_EXPECT_EQ(redirects, 0);
	ifp->if_flags &= ~IFF_POINTOPOINT;
	// On a broadcast link the same packet is forwarded, with a redirect.
	feed(udp_in(host, other));
	udp = redirects = 0;
	while (next_sent(&f)) {
		udp += f.type == -2;
		redirects += f.type == 137;
	}
	KT_EXPECT_EQ(udp, 1);
	KT_EXPECT_EQ(redirects, 1);
	ip6_forwarding = 0;
	drain(&sent);
}

namespace {

int
temporaries(struct ifnet *ifp, struct in6_ifaddr **last = nullptr, bool preferred_only = false)
{
	int n = 0;
	for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr; ia = ia->ia_next)
		if (ia->ia_ifa.ifa_ifp == ifp && (ia->ia6_flags & IN6A_TEMPORARY) &&
		    (!preferred_only || !(ia->ia6_flags & IN6A_DEPRECATED))) {
			n++;
			if (last != nullptr)
				*last = ia;
		}
	return n;
}

} // namespace

KTEST(nd6_rtr, temporary_addresses_made_capped_and_regenerated)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	ip6_use_tempaddr = 1;
	uint8_t b[48];
	const struct in6_addr all = a6("ff02::1");
	feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0, 64, 10000, 5000, "2001:db8:33::")));
	struct in6_addr pub = a6("2001:db8:33::211:22ff:fe33:4455");
	struct in6_ifaddr *pia = in6_ifawithifp(ifp, &pub);
	KT_EXPECT(pia != nullptr);
	struct in6_ifaddr *t = nullptr;
	KT_EXPECT_EQ(temporaries(ifp, &t), 1);
	if (pia == nullptr || t == nullptr)
		return;
	// The prefix with a random identifier (universal bit clear), flagged
	// autoconfigured and temporary, lifetimes from the public address.
	const struct in6_addr pfx = a6("2001:db8:33::");
	KT_EXPECT(memcmp(&t->ia_addr.sin6_addr, &pfx, 8) == 0);
	KT_EXPECT(memcmp(&t->ia_addr.sin6_addr.s6_addr[8], &pub.s6_addr[8], 8) != 0);
	KT_EXPECT_EQ(t->ia_addr.sin6_addr.s6_addr[8] & 0x02, 0);
	KT_EXPECT_EQ(t->ia6_flags & (IN6A_AUTOCONF | IN6A_TEMPORARY), IN6A_AUTOCONF | IN6A_TEMPORARY);
	KT_EXPECT_EQ(t->ia6_lifetime.ia6t_vltime, 10000u);
	KT_EXPECT_EQ(t->ia6_lifetime.ia6t_pltime, 5000u);
	// A long advertised lifetime is capped by the temporary limits.
	feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0, 64, 2592000, 172800, "2001:db8:33::")));
	KT_EXPECT_EQ(pia->ia6_lifetime.ia6t_vltime, 2592000u);
	KT_EXPECT(t->ia6_lifetime.ia6t_vltime <= 604800u);
	KT_EXPECT(t->ia6_lifetime.ia6t_vltime > 604800u - 600);
	KT_EXPECT_EQ(t->ia6_lifetime.ia6t_pltime, (uint32_t)(86400 - ip6_desync_factor));
	// Its preferred lifetime runs out: deprecated, and a new temporary
	// address with another identifier takes its place.
	const struct in6_addr old = t->ia_addr.sin6_addr;
	t->ia6_lifetime.ia6t_preferred = time_second - 1;
	advance(hz);
	KT_EXPECT(t->ia6_flags & IN6A_DEPRECATED);
	KT_EXPECT_EQ(temporaries(ifp), 2);
	struct in6_ifaddr *t2 = nullptr;
	KT_EXPECT_EQ(temporaries(ifp, &t2, true), 1);
	KT_EXPECT(t2 != nullptr && !in6_equal(&t2->ia_addr.sin6_addr, &old));
	// The old one's valid lifetime runs out: it goes, and as a preferred
	// temporary address is there, nothing new is made.
	t->ia6_lifetime.ia6t_expire = time_second - 1;
	advance(hz);
	KT_EXPECT(in6_ifawithifp(ifp, &old) == nullptr);
	KT_EXPECT_EQ(temporaries(ifp), 1);
	// Off: a new prefix gets only its public address.
	ip6_use_tempaddr = 0;
	feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0, 64, 10000, 5000, "2001:db8:34::")));
	struct in6_addr pub2 = a6("2001:db8:34::211:22ff:fe33:4455");
	KT_EXPECT(in6_ifawithifp(ifp, &pub2) != nullptr);
	KT_EXPECT_EQ(temporaries(ifp), 1);
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

KTEST(icmp6, bounded_fuzz_of_errors_and_node_information)
{
	struct ifnet *ifp = boot();
	uint32_t seed = 0x6e6b32;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 16) & 0x7fff;
	};
	memcpy(hostname, "fuzz.example", 13);
	hostnamelen = 12;
	icmp6_nodeinfo = 7;
	learn_peer();
	// A UDP socket for the quoted datagrams to reach.
	const struct in6_addr ours = OUR_LL;
	struct socket *so = udp6_connected(ours, 5000, PEER_LL, 5001, ifp->if_index);
	const uint64_t in0 = icmp6_stat_get(ICMP6_STAT_INHIST + 1) + icmp6_stat_get(ICMP6_STAT_INHIST + 2) +
	    icmp6_stat_get(ICMP6_STAT_INHIST + 3) + icmp6_stat_get(ICMP6_STAT_INHIST + 4) +
	    icmp6_stat_get(ICMP6_STAT_INHIST + 139);
	int fed = 0;
	static const uint8_t chain[] = {0, 43, 44, 50, 51, 58, 59, 60, 17, 6, 135};
	for (int i = 0; i < 3000; i++) {
		uint8_t b[400];
		memset(b, 0, sizeof(b));
		int n;
		if (rnd() % 3 != 0) {
			// An error quoting a packet with a random header chain.
			static const uint8_t types[] = {1, 2, 3, 4, 5, 100, 127};
			b[0] = types[rnd() % sizeof(types)];
			b[1] = (uint8_t)(rnd() % 6);
			for (int k = 4; k < 8; k++)
				b[k] = (uint8_t)rnd();
			uint8_t *q = b + 8;
			q[0] = 0x60;
			q[6] = chain[rnd() % sizeof(chain)];
			memcpy(q + 8, &ours, 16);
			memcpy(q + 24, &PEER_LL, 16);
			n = 8 + 40;
			const int hdrs = (int)(rnd() % 4);
			for (int h = 0; h < hdrs && n + 24 < (int)sizeof(b); h++) {
				uint8_t *e = b + n;
				e[0] = chain[rnd() % sizeof(chain)];
				e[1] = (uint8_t)(rnd() % 3);
				e[2] = (uint8_t)(rnd() % 2);
				e[3] = (uint8_t)(rnd() % 4);
				n += 8 + 8 * (rnd() % 2);
			}
			n += (int)(rnd() % 16);
			if (rnd() % 8 == 0)
				n = (int)(rnd() % 60);
		} else {
			// A node-information query with a random type, code and subject.
			b[0] = 139;
			b[1] = (uint8_t)(rnd() % 4);
			b[5] = (uint8_t)(rnd() % 7);
			b[7] = (uint8_t)rnd();
			n = 16;
			const int kind = (int)(rnd() % 4);
			if (kind == 1) {
				memcpy(b + 16, &OUR_LL, 16);
				n += 16;
			} else if (kind == 2) {
				static const char names[][16] = {"\4fuzz\0\0", "\4fuzz\7example\0",
					"\77x\0", "\3abc\2de\0\0"};
				const char *nm = names[rnd() % 4];
				const int l = 1 + (int)(rnd() % 14);
				memcpy(b + 16, nm, (size_t)l);
				n += l;
			} else if (kind == 3) {
				n = 12;
			}
			for (int f = (int)(rnd() % 3); f > 0; f--)
				b[16 + rnd() % 16] ^= (uint8_t)(1u << (rnd() % 8));
		}
		if (n < 8)
			n = 8;
		feed(icmp_in(PEER_LL, OUR_LL, b, n, 64));
		if (b[0] <= 4 || b[0] == 139)
			fed++;
		if ((i & 63) == 0) {
			drain(&sent);
			drain(&looped);
			advance(hz / 4);
		}
	}
	const uint64_t in1 = icmp6_stat_get(ICMP6_STAT_INHIST + 1) + icmp6_stat_get(ICMP6_STAT_INHIST + 2) +
	    icmp6_stat_get(ICMP6_STAT_INHIST + 3) + icmp6_stat_get(ICMP6_STAT_INHIST + 4) +
	    icmp6_stat_get(ICMP6_STAT_INHIST + 139);
	KT_EXPECT_EQ(in1 - in0, (uint64_t)fed);
	soclose(so);
	drain(&sent);
	drain(&looped);
	// Still answering.
	learn_peer();
	uint8_t q[16];
	memset(q, 0, sizeof(q));
	q[0] = 139;
	q[1] = 1;
	q[5] = 1;
	feed(icmp_in(PEER_LL, OUR_LL, q, 16, 64));
	uint8_t r[200];
	KT_EXPECT_EQ(sent_icmp6(140, r, sizeof(r)), 60);
	(void)ifp;
	icmp6_nodeinfo = 1;
}

KTEST(nd6_rtr, an_expired_prefix_stays_as_anchor_while_addresses_remain)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	uint8_t b[48];
	const int routes = nd6_numroutes;
	feed(icmp_in(router(1), a6("ff02::1"), b, ra_msg(b, 0, 0, 64, 20, 10, "2001:db8:35::")));
	struct in6_addr made = a6("2001:db8:35::211:22ff:fe33:4455");
	struct in6_ifaddr *ia = in6_ifawithifp(ifp, &made);
	KT_EXPECT(ia != nullptr);
	KT_EXPECT(nd_prefix_list != nullptr);
	if (ia == nullptr || nd_prefix_list == nullptr)
		return;
	struct nd_prefix *pr = nd_prefix_list;
	KT_EXPECT(ia->ia6_ndpr == pr);
	KT_EXPECT_EQ(pr->refcnt, 1u);
	KT_EXPECT_EQ(nd6_numroutes, routes + 1);
	// The address outlives its prefix here: the prefix loses its route
	// when its 20 s are over but stays while the address refers to it.
	ia->ia6_lifetime.ia6t_vltime = ia->ia6_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	ia->ia6_lifetime.ia6t_expire = ia->ia6_lifetime.ia6t_preferred = 0;
	advance(22 * hz);
	KT_EXPECT(nd_prefix_list == pr);
	KT_EXPECT_EQ(pr->vltime, 0u);
	KT_EXPECT(!pr->onlink);
	KT_EXPECT_EQ(nd6_numroutes, routes);
	// Once the address goes, so does the prefix at the next run.
	mutex_enter(softnet_lock);
	in6_purgeaddr(ia);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(pr->refcnt, 0u);
	advance(2 * hz);
	KT_EXPECT(only_linklocal_prefixes());
	// A prefix with its address both expiring: both gone.
	feed(icmp_in(router(1), a6("ff02::1"), b, ra_msg(b, 0, 0, 64, 20, 10, "2001:db8:36::")));
	KT_EXPECT(!only_linklocal_prefixes());
	advance(23 * hz);
	struct in6_addr made2 = a6("2001:db8:36::211:22ff:fe33:4455");
	KT_EXPECT(in6_ifawithifp(ifp, &made2) == nullptr);
	KT_EXPECT(only_linklocal_prefixes());
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

KTEST(nd6_rtr, a_prefix_whose_routers_are_unreachable_is_detached)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	uint8_t b[56];
	const struct in6_addr all = a6("ff02::1");
	// Router 1 advertises 2001:db8:37::/64 with its link-layer address (a
	// neighbour entry, so reachable); router 2 2001:db8:38::/64 without.
	int n = ra_msg(b, 600, 0, 64, 10000, 5000, "2001:db8:37::");
	b[n] = ND_OPT_SOURCE_LINKADDR;
	b[n + 1] = 1;
	memcpy(b + n + 2, peer_mac, 6);
	feed(icmp_in(router(1), all, b, n + 8));
	feed(icmp_in(router(2), all, b, ra_msg(b, 600, 0, 64, 10000, 5000, "2001:db8:38::")));
	struct in6_addr a37 = a6("2001:db8:37::211:22ff:fe33:4455");
	struct in6_addr a38 = a6("2001:db8:38::211:22ff:fe33:4455");
	struct in6_ifaddr *i37 = in6_ifawithifp(ifp, &a37), *i38 = in6_ifawithifp(ifp, &a38);
	KT_EXPECT(i37 != nullptr && i38 != nullptr);
	if (i37 == nullptr || i38 == nullptr)
		return;
	struct nd_prefix *p37 = nullptr, *p38 = nullptr;
	for (struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
		if (pr->prefix.s6_addr[5] == 0x37 || pr->prefix.s6_addr[5] == 0x38)
			(pr->prefix.s6_addr[5] == 0x37 ? p37 : p38) = pr;
	KT_EXPECT(p37 != nullptr && p38 != nullptr);
	if (p37 == nullptr || p38 == nullptr)
		return;
	// Only the second is detached: no route, its address detached.
	KT_EXPECT(!p37->detached && p37->onlink);
	KT_EXPECT(p38->detached && !p38->onlink);
	KT_EXPECT_EQ(i37->ia6_flags & IN6A_DETACHED, 0u);
	KT_EXPECT_EQ(i38->ia6_flags & IN6A_DETACHED, IN6A_DETACHED);
	// Router 1 goes: nobody is reachable, so nothing is detached any more
	// and the second prefix's route and address come back.
	struct in6_addr r1 = router(1);
	in6_setscope(&r1, ifp, nullptr);
	struct nd_defrouter *d1 = defrouter_lookup(&r1, ifp);
	KT_EXPECT(d1 != nullptr);
	mutex_enter(softnet_lock);
	if (d1 != nullptr)
		defrtrlist_del(d1);
	mutex_exit(softnet_lock);
	KT_EXPECT(!p38->detached && p38->onlink);
	KT_EXPECT_EQ(i38->ia6_flags & IN6A_DETACHED, 0u);
	mutex_enter(softnet_lock);
	in6_purgeaddr(i37);
	in6_purgeaddr(i38);
	nd6_purge(ifp);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

namespace {

// Route messages as the routing socket would send them.
struct rtmsg_seen {
	int type;
	struct in6_addr dst, gw;
	bool netmask;
	int flags;
};
rtmsg_seen rtmsgs[32];
int rtmsgs_n;

void
rec_missmsg(int type, const struct rt_addrinfo *info, int flags, int)
{
	const struct sockaddr *d = info->rti_info[RTAX_DST];
	if (rtmsgs_n >= 32 || d == nullptr || d->sa_family != AF_INET6)
		return;
	rtmsgs[rtmsgs_n].type = type;
	rtmsgs[rtmsgs_n].dst = ((const struct sockaddr_in6 *)d)->sin6_addr;
	const struct sockaddr *g = info->rti_info[RTAX_GATEWAY];
	if (g != nullptr && g->sa_family == AF_INET6)
		rtmsgs[rtmsgs_n].gw = ((const struct sockaddr_in6 *)g)->sin6_addr;
	else
		memset(&rtmsgs[rtmsgs_n].gw, 0, sizeof(struct in6_addr));
	rtmsgs[rtmsgs_n].netmask = info->rti_info[RTAX_NETMASK] != nullptr;
	rtmsgs[rtmsgs_n].flags = flags;
	rtmsgs_n++;
}
void
rec_ifmsg(struct ifnet *)
{
}
void
rec_newaddrmsg(int, struct ifaddr *, int, struct rtentry *)
{
}
void
rec_ifannouncemsg(struct ifnet *, int)
{
}
void
rec_ieee80211msg(struct ifnet *, int, void *, size_t)
{
}
const struct rt_compat_hooks rec_hooks = {rec_missmsg, rec_ifmsg, rec_newaddrmsg,
	rec_ifannouncemsg, rec_ieee80211msg};

bool
saw_rtmsg(int type, const struct in6_addr &dst, int flag, bool netmask = false)
{
	for (int i = 0; i < rtmsgs_n; i++)
		if (rtmsgs[i].type == type && in6_equal(&rtmsgs[i].dst, &dst) &&
		    (rtmsgs[i].netmask || !netmask) && (rtmsgs[i].flags & flag) == flag)
			return true;
	return false;
}

// A host route on the interface whose gateway is an IPv6 address, not a
// link address, is kept without a neighbour entry.
KTEST(nd6, an_interface_route_whose_gateway_is_no_link_address_gets_no_neighbour)
{
	struct ifnet *ifp = boot();
	struct sockaddr_in6 d, g;
	const struct in6_addr dst = a6("2001:db8:99::5");
	struct in6_addr ll = OUR_LL;
	in6_setscope(&ll, ifp, nullptr);
	sockaddr_in6_init(&d, &dst, 0, 0, 0);
	sockaddr_in6_init(&g, &ll, 0, 0, 0);
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&d, (const struct sockaddr *)&g,
	    nullptr, RTF_HOST | RTF_UP | RTF_STATIC, nullptr), 0);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&d, 0);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT(rt->rt_ifp == ifp);
	KT_EXPECT(rt->rt_llinfo == nullptr);
	rtfree(rt);
	rtrequest(RTM_DELETE, (const struct sockaddr *)&d, nullptr, nullptr, 0, nullptr);
	mutex_exit(softnet_lock);
}

// A host route to dst through gw; static when asked.
int
add_host_route(const char *dst, const struct in6_addr &gw, int extra)
{
	struct sockaddr_in6 d, g;
	const struct in6_addr a = a6(dst);
	sockaddr_in6_init(&d, &a, 0, 0, 0);
	sockaddr_in6_init(&g, &gw, 0, 0, 0);
	mutex_enter(softnet_lock);
	const int e = rtrequest(RTM_ADD, (const struct sockaddr *)&d, (const struct sockaddr *)&g,
	    nullptr, RTF_GATEWAY | RTF_HOST | RTF_UP | extra, nullptr);
	mutex_exit(softnet_lock);
	return e;
}

bool
host_route(const char *dst)
{
	struct sockaddr_in6 d;
	const struct in6_addr a = a6(dst);
	sockaddr_in6_init(&d, &a, 0, 0, 0);
	mutex_enter(softnet_lock);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&d, 0);
	bool host = false;
	if (rt != nullptr) {
		host = (rt->rt_flags & RTF_HOST) != 0;
		rtfree(rt);
	}
	mutex_exit(softnet_lock);
	return host;
}

int
prefixes_on(const struct ifnet *ifp)
{
	int n = 0;
	for (const struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
		n += pr->ifp == ifp;
	return n;
}

} // namespace

KTEST(nd6_rtr, default_router_entries_kept_flushed_and_reported)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	clear_routers();
	forget(router(1));
	drain(&sent);
	rtmsgs_n = 0;
	rt_compat_hooks = &rec_hooks;
	// Router 1 with its link-layer address: listed, its entry STALE, the
	// default route installed and reported with its mask.
	uint8_t b[56];
	const struct in6_addr all = a6("ff02::1"), any = a6("::");
	int n = ra_msg(b, 600, 0);
	b[n] = ND_OPT_SOURCE_LINKADDR;
	b[n + 1] = 1;
	memcpy(b + n + 2, peer_mac, 6);
	feed(icmp_in(router(1), all, b, n + 8));
	struct in6_addr r1 = router(1);
	in6_setscope(&r1, ifp, nullptr);
	struct nd_defrouter *d1 = defrouter_lookup(&r1, ifp);
	KT_EXPECT(d1 != nullptr && d1->installed);
	KT_EXPECT(saw_rtmsg(RTM_ADD, any, RTF_GATEWAY));
	struct llinfo_nd6 *ln = entry(router(1));
	KT_EXPECT(ln != nullptr && ln->ln_state == NBR_STALE);
	if (d1 == nullptr || ln == nullptr) {
		rt_compat_hooks = nullptr;
		return;
	}
	// Collected while the router's lifetime runs: kept, its timer now
	// ending with the router.
	mutex_enter(softnet_lock);
	nd6_free(ln->ln_rt, 1);
	mutex_exit(softnet_lock);
	KT_EXPECT(entry(router(1)) == ln);
	KT_EXPECT_EQ((int64_t)ln->ln_expiry, d1->expire);
	// Removed for real: host routes learnt through the router go, static
	// ones and the router itself stay.
	KT_EXPECT_EQ(add_host_route("2001:db8:70::1", r1, 0), 0);
	KT_EXPECT_EQ(add_host_route("2001:db8:70::2", r1, RTF_STATIC), 0);
	KT_EXPECT(host_route("2001:db8:70::1") && host_route("2001:db8:70::2"));
	mutex_enter(softnet_lock);
	nd6_free(ln->ln_rt, 0);
	mutex_exit(softnet_lock);
	KT_EXPECT(entry(router(1)) == nullptr);
	KT_EXPECT(!host_route("2001:db8:70::1"));
	KT_EXPECT(host_route("2001:db8:70::2"));
	KT_EXPECT(defrouter_lookup(&r1, ifp) == d1);
	// The router's own removal flushes too and reports the default route
	// going.
	KT_EXPECT_EQ(add_host_route("2001:db8:70::3", r1, 0), 0);
	rtmsgs_n = 0;
	clear_routers();
	KT_EXPECT(!host_route("2001:db8:70::3"));
	KT_EXPECT(saw_rtmsg(RTM_DELETE, any, RTF_GATEWAY));
	// A prefix's on-link route is reported as it comes and goes.
	ip6_dad_count = 0;
	rtmsgs_n = 0;
	feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0, 64, 10000, 5000, "2001:db8:71::")));
	const struct in6_addr p71 = a6("2001:db8:71::");
	KT_EXPECT(saw_rtmsg(RTM_ADD, p71, RTF_UP, true));
	struct in6_addr a71 = a6("2001:db8:71::211:22ff:fe33:4455");
	struct in6_ifaddr *i71 = in6_ifawithifp(ifp, &a71);
	mutex_enter(softnet_lock);
	if (i71 != nullptr)
		in6_purgeaddr(i71);
	nd6_purge(ifp);
	mutex_exit(softnet_lock);
	{
		struct sockaddr_in6 d;
		const struct in6_addr a = a6("2001:db8:70::2");
		sockaddr_in6_init(&d, &a, 0, 0, 0);
		mutex_enter(softnet_lock);
		rtrequest(RTM_DELETE, (const struct sockaddr *)&d, nullptr, nullptr, 0, nullptr);
		mutex_exit(softnet_lock);
	}
	rt_compat_hooks = nullptr;
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

KTEST(nd6_rtr, the_per_interface_prefix_limit)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	clear_routers();
	mutex_enter(softnet_lock);
	nd6_purge(ifp);
	mutex_exit(softnet_lock);
	const int saved = ip6_maxifprefixes;
	ip6_maxifprefixes = 4;
	uint8_t b[48];
	const struct in6_addr all = a6("ff02::1");
	const char *pfx[] = {"2001:db8:80::", "2001:db8:81::", "2001:db8:82::", "2001:db8:83::",
		"2001:db8:84::"};
	const char *adr[] = {"2001:db8:80::211:22ff:fe33:4455", "2001:db8:81::211:22ff:fe33:4455",
		"2001:db8:82::211:22ff:fe33:4455", "2001:db8:83::211:22ff:fe33:4455",
		"2001:db8:84::211:22ff:fe33:4455"};
	auto addr = [ifp](const char *a) {
		struct in6_addr x = a6(a);
		return in6_ifawithifp(ifp, &x);
	};
	// Four prefixes advertised by a listed router fill the limit; the
	// fifth is refused with its address.
	for (int i = 0; i < 5; i++)
		feed(icmp_in(router(1), all, b, ra_msg(b, 600, 0, 64, 10000, 5000, pfx[i])));
	KT_EXPECT_EQ(prefixes_on(ifp), 4);
	KT_EXPECT(addr(adr[3]) != nullptr);
	KT_EXPECT(addr(adr[4]) == nullptr);
	// Their router gone, a new prefix makes room: the ones nobody
	// advertises go with their addresses.
	struct in6_addr r1 = router(1);
	in6_setscope(&r1, ifp, nullptr);
	struct nd_defrouter *d1 = defrouter_lookup(&r1, ifp);
	KT_EXPECT(d1 != nullptr);
	mutex_enter(softnet_lock);
	if (d1 != nullptr)
		defrtrlist_del(d1);
	mutex_exit(softnet_lock);
	feed(icmp_in(router(2), all, b, ra_msg(b, 600, 0, 64, 10000, 5000, pfx[4])));
	KT_EXPECT_EQ(prefixes_on(ifp), 1);
	KT_EXPECT(addr(adr[0]) == nullptr && addr(adr[3]) == nullptr);
	struct in6_ifaddr *i84 = addr(adr[4]);
	KT_EXPECT(i84 != nullptr);
	// No limit when negative.
	ip6_maxifprefixes = -1;
	for (int i = 0; i < 4; i++)
		feed(icmp_in(router(2), all, b, ra_msg(b, 600, 0, 64, 10000, 5000, pfx[i])));
	KT_EXPECT_EQ(prefixes_on(ifp), 5);
	ip6_maxifprefixes = saved;
	clear_routers();
	mutex_enter(softnet_lock);
	for (int i = 0; i < 5; i++) {
		struct in6_ifaddr *ia = addr(adr[i]);
		if (ia != nullptr)
			in6_purgeaddr(ia);
	}
	nd6_purge(ifp);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

KTEST(nd6, default_interface_names_the_default_zones)
{
	struct ifnet *ifp = boot();
	KT_EXPECT_EQ(nd6_setdefaultiface(-1), EINVAL);
	KT_EXPECT_EQ(nd6_setdefaultiface((int)if_index + 1), EINVAL);
	struct sockaddr_in6 s;
	sockaddr_in6_init(&s, &in6addr_any, 0, 0, 0);
	s.sin6_addr = a6("fe80::1");
	// No default zone: a link-local address without a zone is refused.
	KT_EXPECT_EQ(sa6_embedscope(&s, 1), EINVAL);
	KT_EXPECT_EQ(nd6_setdefaultiface((int)ifp->if_index), 0);
	KT_EXPECT(nd6_defifp == ifp);
	uint32_t zones[16];
	scope6_get_default(zones);
	KT_EXPECT_EQ(zones[IPV6_ADDR_SCOPE_LINKLOCAL], ifp->if_index);
	KT_EXPECT_EQ(zones[IPV6_ADDR_SCOPE_GLOBAL], 0u);
	KT_EXPECT_EQ(sa6_embedscope(&s, 1), 0);
	KT_EXPECT_EQ(ntohs(s.sin6_addr.s6_addr16[1]), ifp->if_index);
	// Without the default allowed, the zone stays unset.
	struct sockaddr_in6 t;
	sockaddr_in6_init(&t, &in6addr_any, 0, 0, 0);
	t.sin6_addr = a6("fe80::2");
	KT_EXPECT_EQ(sa6_embedscope(&t, 0), 0);
	KT_EXPECT_EQ(t.sin6_addr.s6_addr16[1], 0);
	// The loopback address never takes a default zone.
	KT_EXPECT_EQ(scope6_addr2default(&in6addr_loopback), 0u);
	KT_EXPECT_EQ(nd6_setdefaultiface(0), 0);
	KT_EXPECT(nd6_defifp == nullptr);
	scope6_get_default(zones);
	KT_EXPECT_EQ(zones[IPV6_ADDR_SCOPE_LINKLOCAL], 0u);
	// The default interface purged stops being the default, also the
	// first one, index 1.
	struct ifnet *first = if_byindex(1);
	KT_ASSERT(first != nullptr);
	KT_EXPECT_EQ(nd6_setdefaultiface(1), 0);
	nd6_purge(first);
	KT_EXPECT(nd6_defifp == nullptr);
	KT_EXPECT_EQ(nd6_defifindex, 0);
	// The switch for the default zone answers at its number, 39.
	const int saved = ip6_use_defzone;
	ip6_use_defzone = 1;
	int mib[] = {CTL_NET, AF_INET6, IPPROTO_IPV6, 39};
	int v = -1;
	size_t len = sizeof(v);
	KT_EXPECT_EQ(old_sysctl(mib, 4, &v, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 1);
	ip6_use_defzone = saved;
}

namespace {

// A TCP segment from the peer's link-local address to ours on tse0 (or
// between others).
struct mbuf *
tcp_in(uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack, uint8_t flags, int dlen = 0,
    const struct in6_addr &src = PEER_LL, const struct in6_addr &dst = OUR_LL)
{
	const int len = 20 + dlen;
	struct mbuf *m = m_getcl(M_WAIT, MT_DATA, M_PKTHDR);
	m->m_data = (char *)m->m_data + 16;
	m->m_len = m->m_pkthdr.len = 40 + len;
	m->m_pkthdr.rcvif = &tec.ec_if;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, (size_t)m->m_len);
	p[0] = 0x60;
	p[5] = (uint8_t)len;
	p[6] = 6;
	p[7] = 64;
	memcpy(p + 8, &src, 16);
	memcpy(p + 24, &dst, 16);
	uint8_t *t = p + 40;
	t[0] = (uint8_t)(sport >> 8);
	t[1] = (uint8_t)sport;
	t[2] = (uint8_t)(dport >> 8);
	t[3] = (uint8_t)dport;
	for (int i = 0; i < 4; i++) {
		t[4 + i] = (uint8_t)(seq >> (24 - 8 * i));
		t[8 + i] = (uint8_t)(ack >> (24 - 8 * i));
	}
	t[12] = 5 << 4;
	t[13] = flags;
	t[14] = t[15] = 0xff;
	for (int i = 0; i < dlen; i++)
		t[20 + i] = (uint8_t)('a' + i);
	const uint16_t c = (uint16_t)~sum16(t, len, sum16(p + 8, 32) + (uint32_t)len + 6);
	t[16] = (uint8_t)(c >> 8);
	t[17] = (uint8_t)c;
	return m;
}

struct tcp_seen {
	uint32_t seq, ack;
	uint8_t flags;
	int dlen;
};

// The next TCP segment the interface sent; solicitations on the way are
// counted in *ns.
bool
next_tcp(tcp_seen *s, int *ns)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&sent)) != nullptr) {
		uint8_t b[1600];
		const int n = m->m_pkthdr.len < 1600 ? m->m_pkthdr.len : 1600;
		m_copydata(m, 0, n, b);
		m_freem(m);
		const uint8_t *ip = b + 14;
		if (ip[6] == 58 && ip[40] == 135)
			(*ns)++;
		if (ip[6] != 6)
			continue;
		const uint8_t *t = ip + 40;
		s->seq = (uint32_t)t[4] << 24 | (uint32_t)t[5] << 16 | (uint32_t)t[6] << 8 | t[7];
		s->ack = (uint32_t)t[8] << 24 | (uint32_t)t[9] << 16 | (uint32_t)t[10] << 8 | t[11];
		s->flags = t[13];
		s->dlen = (ip[4] << 8 | ip[5]) - (t[12] >> 4) * 4;
		return true;
	}
	return false;
}

} // namespace

// A connection to a neighbour: the SYN|ACK's packet information is kept
// for a socket that asked for it, and acknowledgements of new data keep
// the neighbour reachable, without probes, only while "nd6_maxnudhint"
// allows hints.
namespace {

struct in6pcb *notified;

void
notify_refused(void *)
{
	tcp6_notify(notified, ECONNREFUSED);
}

} // namespace

// An error reaches the socket only under its lock.
KTEST(tcp6, an_error_notification_needs_the_socket_lock)
{
	(void)boot();
	struct socket *so;
	KT_ASSERT(socreate(AF_INET6, &so, SOCK_STREAM, 0, curlwp, nullptr) == 0);
	notified = sotoin6pcb(so);
	struct tcpcb *tp = (struct tcpcb *)notified->in6p_ppcb;
	KT_ASSERT(tp != nullptr);
	const char *said = panic_catch(notify_refused, nullptr);
	KT_ASSERT(said != nullptr);
	KT_EXPECT(strstr(said, "\"solocked(so)\"") != nullptr);
	KT_EXPECT_EQ(tp->t_softerror, 0);
	solock(so);
	KT_EXPECT(panic_catch(notify_refused, nullptr) == nullptr);
	sounlock(so);
	KT_EXPECT_EQ(tp->t_softerror, ECONNREFUSED);
	soclose(so);
}

KTEST(tcp6, acknowledgements_hint_the_neighbour_and_segments_keep_control_data)
{
	struct ifnet *ifp = boot();
	forget(PEER_LL);
	drain(&sent);
	struct socket *so;
	KT_ASSERT(socreate(AF_INET6, &so, SOCK_STREAM, 0, curlwp, nullptr) == 0);
	struct in6pcb *p = sotoin6pcb(so);
	p->in6p_flags |= IN6P_PKTINFO;
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in6 a;
	sockaddr_in6_init(&a, &PEER_LL, htons(7000), 0, ifp->if_index);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	solock(so);
	KT_EXPECT_EQ(soconnect(so, nam, curlwp), 0);
	sounlock(so);
	m_freem(nam);
	// The SYN waits for the neighbour's answer.
	uint8_t b[32];
	const int n = nd_msg(b, 136, ND_NA_FLAG_SOLICITED | ND_NA_FLAG_OVERRIDE, PEER_LL, 2,
	    peer_mac);
	feed(icmp_in(PEER_LL, OUR_LL, b, n));
	tcp_seen s;
	int ns = 0;
	KT_ASSERT(next_tcp(&s, &ns));
	KT_EXPECT_EQ(s.flags, 0x02);
	const uint16_t lport = ntohs(p->in6p_lport);
	const uint32_t iss = s.seq;
	feed(tcp_in(7000, lport, 5000, iss + 1, 0x12));
	KT_EXPECT(so->so_state & SS_ISCONNECTED);
	// The kept control data: the SYN|ACK's destination and interface.
	struct mbuf *c = p->in6p_inputopts;
	KT_ASSERT(c != nullptr);
	const struct cmsghdr *cm = mtod(c, const struct cmsghdr *);
	KT_EXPECT_EQ(cm->cmsg_level, IPPROTO_IPV6);
	KT_EXPECT_EQ(cm->cmsg_type, IPV6_PKTINFO);
	struct in6_pktinfo pi;
	memcpy(&pi, cm + 1, sizeof(pi));
	KT_EXPECT(in6_equal(&pi.ipi6_addr, &OUR_LL));
	KT_EXPECT_EQ(pi.ipi6_ifindex, ifp->if_index);
	KT_EXPECT(c->m_next == nullptr);
	uint32_t snd = iss + 1;
	const int old_max = nd6_maxnudhint;
	static const int maxhints[2] = {0, 8};
	for (const int maxhint : maxhints) {
		nd6_maxnudhint = maxhint;
		// Gone stale while idle; new data makes it DELAY.
		advance(hz * 50);
		KT_ASSERT(entry(PEER_LL) != nullptr);
		KT_EXPECT_EQ(entry(PEER_LL)->ln_state, NBR_STALE);
		drain(&sent);
		struct mbuf *d = m_gethdr(M_WAIT, MT_DATA);
		memcpy(mtod(d, void *), "0123456789", 10);
		d->m_len = d->m_pkthdr.len = 10;
		KT_EXPECT_EQ(sosend(so, nullptr, nullptr, d, nullptr, 0, curlwp), 0);
		KT_ASSERT(next_tcp(&s, &ns));
		KT_EXPECT_EQ(s.dlen, 10);
		KT_EXPECT_EQ(s.seq, snd);
		KT_EXPECT_EQ(entry(PEER_LL)->ln_state, NBR_DELAY);
		snd += 10;
		feed(tcp_in(7000, lport, 5001, snd, 0x10));
		ns = 0;
		advance(hz * 5 + hz / 2);
		while (next_tcp(&s, &ns))
			;
		KT_EXPECT_EQ(entry(PEER_LL)->ln_state, maxhint ? NBR_REACHABLE : NBR_PROBE);
		KT_EXPECT_EQ(ns, maxhint ? 0 : 1);
		// The probe answered: reachable again for the next round.
		feed(icmp_in(PEER_LL, OUR_LL, b, n));
	}
	// Data leaving the reassembly queue hints as well: the second part
	// first (kept, acknowledged at once, which makes the stale entry
	// DELAY), then the first, which delivers both; neither acknowledges
	// anything new.
	nd6_maxnudhint = 8;
	advance(hz * 50);
	KT_EXPECT_EQ(entry(PEER_LL)->ln_state, NBR_STALE);
	drain(&sent);
	feed(tcp_in(7000, lport, 5011, snd, 0x10, 10));
	KT_EXPECT_EQ(entry(PEER_LL)->ln_state, NBR_DELAY);
	feed(tcp_in(7000, lport, 5001, snd, 0x10, 10));
	KT_EXPECT_EQ(so->so_rcv.sb_cc, 20u);
	KT_EXPECT_EQ(entry(PEER_LL)->ln_state, NBR_REACHABLE);
	nd6_maxnudhint = old_max;
	solock(so);
	KT_EXPECT_EQ(soabort(so), 0);
	drain(&sent);
}

// A destination unreachable quoting our SYN|ACK marks the half-open
// entry; one after three retransmissions removes it.
KTEST(tcp6, an_unreachable_peer_marks_then_removes_its_syn_cache_entry)
{
	boot();
	drain(&sent);
	struct socket *so;
	KT_ASSERT(socreate(AF_INET6, &so, SOCK_STREAM, 0, curlwp, nullptr) == 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in6 a;
	sockaddr_in6_init(&a, &in6addr_any, htons(7100), 0, 0);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
	m_freem(nam);
	KT_EXPECT_EQ(solisten(so, 5, curlwp), 0);
	const u_long before = syn_cache_count;
	feed(tcp_in(7001, 7100, 9000, 0, 0x02));
	uint8_t b[32];
	const int n = nd_msg(b, 136, ND_NA_FLAG_SOLICITED | ND_NA_FLAG_OVERRIDE, PEER_LL, 2,
	    peer_mac);
	feed(icmp_in(PEER_LL, OUR_LL, b, n));
	tcp_seen t;
	int ns = 0;
	KT_ASSERT(next_tcp(&t, &ns));
	KT_EXPECT_EQ(t.flags, 0x12);
	KT_EXPECT_EQ(syn_cache_count, before + 1);
	// No route to the peer (code 0), quoting the SYN|ACK's header and
	// ports and sequence number.
	auto unreach = [&](uint32_t seq) {
		uint8_t msg[8 + 40 + 8] = {1, 0};
		uint8_t *q = msg + 8;
		q[0] = 0x60;
		q[5] = 20;
		q[6] = 6;
		q[7] = 64;
		memcpy(q + 8, &OUR_LL, 16);
		memcpy(q + 24, &PEER_LL, 16);
		uint8_t *th = q + 40;
		th[0] = 7100 >> 8;
		th[1] = 7100 & 0xff;
		th[2] = 7001 >> 8;
		th[3] = 7001 & 0xff;
		for (int i = 0; i < 4; i++)
			th[4 + i] = (uint8_t)(seq >> (24 - 8 * i));
		feed(icmp_in(PEER_LL, OUR_LL, msg, (int)sizeof(msg)));
	};
	const uint64_t gone = tcp_stat_get(TCP_STAT_SC_UNREACH);
	unreach(t.seq + 1);
	unreach(t.seq);
	KT_EXPECT_EQ(syn_cache_count, before + 1);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SC_UNREACH), gone);
	int resent = 0;
	for (int i = 0; i < 30 * hz && resent < 3; i++) {
		advance(1);
		while (next_tcp(&t, &ns))
			resent += t.flags == 0x12;
	}
	KT_EXPECT_EQ(resent, 3);
	unreach(t.seq);
	KT_EXPECT_EQ(syn_cache_count, before);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SC_UNREACH), gone + 1);
	solock(so);
	KT_EXPECT_EQ(soabort(so), 0);
	drain(&sent);
}

// The MSS advertised over IPv6 starts from the link's IPv6 MTU and is
// raised to the largest IPv6 link unless only the interface counts.
KTEST(tcp6, the_mss_advertised_follows_the_link_mtu_and_the_largest_link)
{
	boot();
	struct nd6_ifdata *nd = nd6_ifinfo(&tec.ec_if);
	KT_ASSERT(nd != nullptr);
	const uint32_t olink = nd->link_mtu;
	const u_long omax = in6_maxmtu;
	nd->link_mtu = 1400;
	tcp_mss_ifmtu = 1;
	KT_EXPECT_EQ(tcp_mss_to_advertise(&tec.ec_if, AF_INET6), 1340u);
	tcp_mss_ifmtu = 0;
	in6_maxmtu = 9000;
	KT_EXPECT_EQ(tcp_mss_to_advertise(&tec.ec_if, AF_INET6), 8940u);
	in6_maxmtu = omax;
	nd->link_mtu = olink;
}

// The SYN cache hashes an IPv6 peer by the first and last words of its
// address: peers that differ only in the middle words share a bucket, and
// the third of them evicts the first when a bucket holds two.
KTEST(tcp6, peers_differing_in_the_middle_words_share_a_syn_cache_bucket)
{
	boot();
	drain(&sent);
	struct socket *so;
	KT_ASSERT(socreate(AF_INET6, &so, SOCK_STREAM, 0, curlwp, nullptr) == 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in6 a;
	sockaddr_in6_init(&a, &in6addr_any, htons(7110), 0, 0);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
	m_freem(nam);
	KT_EXPECT_EQ(solisten(so, 5, curlwp), 0);
	const int limit = tcp_syn_bucket_limit;
	tcp_syn_bucket_limit = 2;
	const u_long before = syn_cache_count;
	const uint64_t over = tcp_stat_get(TCP_STAT_SC_BUCKETOVERFLOW);
	static const char *const peers[] = {"fe80::1:0:0:5", "fe80::2:0:0:5", "fe80::3:0:0:5"};
	for (const char *p : peers)
		feed(tcp_in(7002, 7110, 9000, 0, 0x02, 0, a6(p)));
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SC_BUCKETOVERFLOW), over + 1);
	KT_EXPECT_EQ(syn_cache_count, before + 2);
	tcp_syn_bucket_limit = limit;
	solock(so);
	KT_EXPECT_EQ(soabort(so), 0);
	KT_EXPECT_EQ(syn_cache_count, before);
	drain(&sent);
}

// Every segment of a connection lost: from the fourth retransmission on
// the route is reported losing with its destination and gateway; a route
// a redirect made is deleted, a static one kept.
KTEST(tcp6, retransmissions_report_the_route_losing_and_delete_a_dynamic_one)
{
	struct ifnet *ifp = boot();
	forget(PEER_LL);
	drain(&sent);
	uint8_t b[32];
	const int n = nd_msg(b, 136, ND_NA_FLAG_SOLICITED | ND_NA_FLAG_OVERRIDE, PEER_LL, 2,
	    peer_mac);
	struct in6_addr_request r;
	memset(&r, 0, sizeof(r));
	memcpy(r.ifra_name, "tse0", 5);
	const struct in6_addr ours = a6("2001:db8:50::1");
	sockaddr_in6_init(&r.ifra_addr, &ours, 0, 0, 0);
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, 64);
	sockaddr_in6_init(&r.ifra_prefixmask, &mask, 0, 0, 0);
	r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	ip6_dad_count = 0;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &r, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	const struct {
		const char *dst;
		int flags;
		bool kept;
	} cases[] = {
		{"2001:db8:9::4", RTF_STATIC, true},
		{"2001:db8:9::3", RTF_DYNAMIC, false},
	};
	rt_compat_hooks = &rec_hooks;
	uint16_t port = 7200;
	for (const auto &c : cases) {
		const struct in6_addr far = a6(c.dst);
		struct in6_addr kfar = far, kgw = PEER_LL;
		in6_setscope(&kgw, ifp, nullptr);
		struct sockaddr_in6 d, g;
		sockaddr_in6_init(&d, &kfar, 0, 0, 0);
		sockaddr_in6_init(&g, &kgw, 0, 0, 0);
		mutex_enter(softnet_lock);
		KT_ASSERT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&d, (const struct sockaddr *)&g,
		    nullptr, RTF_GATEWAY | RTF_HOST | RTF_UP | c.flags, nullptr), 0);
		mutex_exit(softnet_lock);
		struct socket *so;
		KT_ASSERT(socreate(AF_INET6, &so, SOCK_STREAM, 0, curlwp, nullptr) == 0);
		struct in6pcb *p = sotoin6pcb(so);
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		struct sockaddr_in6 a;
		sockaddr_in6_init(&a, &far, htons(port), 0, 0);
		memcpy(mtod(nam, void *), &a, sizeof(a));
		nam->m_len = sizeof(a);
		solock(so);
		KT_EXPECT_EQ(soconnect(so, nam, curlwp), 0);
		sounlock(so);
		m_freem(nam);
		// The SYN leaves once the gateway is known.
		feed(icmp_in(PEER_LL, OUR_LL, b, n));
		tcp_seen t;
		int ns = 0;
		KT_ASSERT(next_tcp(&t, &ns));
		KT_EXPECT_EQ(t.flags, 0x02);
		const uint16_t lport = ntohs(p->in6p_lport);
		feed(tcp_in(port, lport, 5000, t.seq + 1, 0x12, 0, far, ours));
		KT_ASSERT(so->so_state & SS_ISCONNECTED);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		memcpy(mtod(m, void *), "0123456789", 10);
		m->m_len = m->m_pkthdr.len = 10;
		KT_EXPECT_EQ(sosend(so, nullptr, nullptr, m, nullptr, 0, curlwp), 0);
		auto *tp = (struct tcpcb *)p->in6p_ppcb;
		rtmsgs_n = 0;
		int before = 0;
		for (int i = 0; i < 200 * hz && tp->t_rxtshift < TCP_MAXRXTSHIFT / 4 + 1; i++) {
			advance(1);
			drain(&sent);
			if (tp->t_rxtshift <= TCP_MAXRXTSHIFT / 4)
				before += rtmsgs_n;
		}
		KT_EXPECT_EQ(tp->t_rxtshift, TCP_MAXRXTSHIFT / 4 + 1);
		KT_EXPECT_EQ(before, 0);
		int losing = 0;
		for (int i = 0; i < rtmsgs_n; i++)
			if (rtmsgs[i].type == RTM_LOSING) {
				losing++;
				KT_EXPECT(in6_equal(&rtmsgs[i].dst, &kfar));
				KT_EXPECT(in6_equal(&rtmsgs[i].gw, &kgw));
				KT_EXPECT(!rtmsgs[i].netmask);
			}
		KT_EXPECT_EQ(losing, 1);
		mutex_enter(softnet_lock);
		struct rtentry *rt = rtalloc1((const struct sockaddr *)&d, 0);
		KT_EXPECT_EQ(rt != nullptr && (rt->rt_flags & RTF_GATEWAY) != 0, c.kept);
		if (rt != nullptr)
			rtfree(rt);
		mutex_exit(softnet_lock);
		solock(so);
		KT_EXPECT_EQ(soabort(so), 0);
		drain(&sent);
		port++;
	}
	rt_compat_hooks = nullptr;
}

// A path below the minimum MTU: every packet carries a fragment header,
// and segments are cut so that header and segment still fit in one
// fragment of 1,280 bytes.
KTEST(tcp6, a_path_below_the_minimum_mtu_sends_segments_that_fit_one_fragment)
{
	struct ifnet *ifp = boot();
	forget(PEER_LL);
	drain(&sent);
	struct socket *so;
	KT_ASSERT(socreate(AF_INET6, &so, SOCK_STREAM, 0, curlwp, nullptr) == 0);
	struct in6pcb *p = sotoin6pcb(so);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in6 a;
	sockaddr_in6_init(&a, &PEER_LL, htons(7001), 0, ifp->if_index);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	solock(so);
	KT_EXPECT_EQ(soconnect(so, nam, curlwp), 0);
	sounlock(so);
	m_freem(nam);
	uint8_t b[32];
	const int n = nd_msg(b, 136, ND_NA_FLAG_SOLICITED | ND_NA_FLAG_OVERRIDE, PEER_LL, 2,
	    peer_mac);
	feed(icmp_in(PEER_LL, OUR_LL, b, n));
	tcp_seen s;
	int ns = 0;
	KT_ASSERT(next_tcp(&s, &ns));
	const uint16_t lport = ntohs(p->in6p_lport);
	feed(tcp_in(7001, lport, 5000, s.seq + 1, 0x12));
	KT_ASSERT(so->so_state & SS_ISCONNECTED);
	struct rtentry *rt = in6_pcbrtentry(p);
	KT_ASSERT(rt != nullptr);
	const u_long oldmtu = rt->rt_rmx.rmx_mtu;
	rt->rt_rmx.rmx_mtu = 1200;
	// As if the peer had offered segments larger than the path.
	((struct tcpcb *)p->in6p_ppcb)->t_peermss = 1440;
	drain(&sent);
	struct mbuf *d = m_gethdr(M_WAIT, MT_DATA);
	m_clget(d, M_WAIT);
	memset(mtod(d, void *), 'f', 1500);
	d->m_len = d->m_pkthdr.len = 1500;
	KT_EXPECT_EQ(sosend(so, nullptr, nullptr, d, nullptr, 0, curlwp), 0);
	// The first packet: one whole fragment (offset 0, no more) holding a
	// TCP header and 1,272 - 60 bytes of data.
	struct mbuf *m = IF_DEQUEUE(&sent);
	KT_ASSERT(m != nullptr);
	uint8_t f[14 + 48 + 20];
	KT_ASSERT(m->m_pkthdr.len >= (int)sizeof(f));
	m_copydata(m, 0, sizeof(f), f);
	const int plen = f[14 + 4] << 8 | f[14 + 5];
	m_freem(m);
	const uint8_t *fh = f + 14 + 40;
	KT_EXPECT_EQ(f[14 + 6], 44);
	KT_EXPECT_EQ(fh[0], 6);
	KT_EXPECT_EQ(fh[2] << 8 | fh[3], 0);
	KT_EXPECT_EQ(plen - 8 - ((fh[8 + 12] >> 4) * 4), 1272 - 60);
	rt->rt_rmx.rmx_mtu = oldmtu;
	solock(so);
	KT_EXPECT_EQ(soabort(so), 0);
	drain(&sent);
}

namespace {

alignas(8) char fwd_msgbuf[MSGBUF_HDRSIZE + 1024];

// Refuses UDP only: the error it draws passes.
int
fwd_refuse(void *, struct mbuf **mp, struct ifnet *, int)
{
	uint8_t nxt;
	m_copydata(*mp, 6, 1, &nxt);
	if (nxt != IPPROTO_UDP)
		return 0;
	m_freem(*mp);
	*mp = nullptr;
	return EPERM;
}

} // namespace

extern struct pfil_head inet6_pfil_hook;

namespace {

int encap6_seen;
void *encap6_arg_seen;
int encap6_off_seen;

void
encap6_rec_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	encap6_off_seen = va_arg(ap, int);
	va_end(ap);
	encap6_seen++;
	encap6_arg_seen = encap_getarg(m);
	m_freem(m);
}
const struct protosw encap6_rec_sw = {SOCK_RAW, &inet6domain, IPPROTO_IPV6, 0, encap6_rec_input,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const struct protosw encap6_mute_sw = {SOCK_RAW, &inet6domain, IPPROTO_IPV6, 0, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int
encap6_score(struct mbuf *, int, int, void *)
{
	return 1;
}

} // namespace

// A tunnelled packet claimed by an entry goes to the entry's input with its
// argument; an entry without an input routine takes it and drops it.
KTEST(ip6_input, a_claimed_tunnel_packet_reaches_its_entry_or_is_dropped)
{
	boot();
	const struct in6_addr src = a6("2001:db8:70::1"), dst = a6("2001:db8:70::2");
	int tag = 5;
	mutex_enter(softnet_lock);
	const struct encaptab *e = encap_attach_func(AF_INET6, IPPROTO_IPV6, encap6_score,
	    &encap6_rec_sw, &tag);
	KT_ASSERT(e != nullptr);
	encap6_seen = 0;
	struct mbuf *m = udp_in(src, dst);
	int off = 40;
	KT_EXPECT_EQ(encap6_input(&m, &off, IPPROTO_IPV6), IPPROTO_DONE);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(encap6_seen, 1);
	KT_EXPECT_EQ(encap6_off_seen, 40);
	KT_EXPECT(encap6_arg_seen == &tag);
	KT_EXPECT_EQ(encap_detach(e), 0);

	e = encap_attach_func(AF_INET6, IPPROTO_IPV6, encap6_score, &encap6_mute_sw, &tag);
	KT_ASSERT(e != nullptr);
	m = udp_in(src, dst);
	off = 40;
	KT_EXPECT_EQ(encap6_input(&m, &off, IPPROTO_IPV6), IPPROTO_DONE);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(encap6_seen, 1);
	KT_EXPECT_EQ(encap_detach(e), 0);
	mutex_exit(softnet_lock);
}

KTEST(ip6_forward, drops_logs_scopes_and_the_filter)
{
	struct ifnet *ifp = boot();
	struct in6_addr_request r;
	memset(&r, 0, sizeof(r));
	memcpy(r.ifra_name, "tse0", 5);
	const struct in6_addr ours = a6("2001:db8:40::1"), host = a6("2001:db8:40::9");
	sockaddr_in6_init(&r.ifra_addr, &ours, 0, 0, 0);
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, 64);
	sockaddr_in6_init(&r.ifra_prefixmask, &mask, 0, 0, 0);
	r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	ip6_dad_count = 0;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &r, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	learn_peer();
	{
		uint8_t b[32];
		struct in6_addr sn;
		in6_solicited_node(&sn, &ours, nullptr);
		feed(icmp_in(host, sn, b, nd_msg(b, 135, 0, ours, 1, new_mac)));
		drain(&sent);
	}
	// A second link, tsf0, with 2001:db8:60::/64 behind a router there.
	static const uint8_t f_mac[6] = {0x02, 0, 0, 0, 0, 0x0f};
	struct ifnet *f = attach(&tez, "tsf", f_mac, 1500);
	mutex_enter(softnet_lock);
	f->if_flags |= IFF_RUNNING;
	if_up(f);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	auto route = [&](const char *net, struct in6_addr gw, struct ifnet *on) {
		const struct in6_addr n = a6(net);
		in6_setscope(&gw, on, nullptr);
		struct sockaddr_in6 sd, sm, sg;
		sockaddr_in6_init(&sd, &n, 0, 0, 0);
		sockaddr_in6_init(&sm, &mask, 0, 0, 0);
		sockaddr_in6_init(&sg, &gw, 0, 0, 0);
		mutex_enter(softnet_lock);
		KT_EXPECT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&sd, (const struct sockaddr *)&sg,
		    (const struct sockaddr *)&sm, RTF_GATEWAY | RTF_STATIC | RTF_UP, nullptr), 0);
		mutex_exit(softnet_lock);
	};
	route("2001:db8:50::", PEER_LL, ifp);
	route("2001:db8:60::", a6("fe80::7"), f);
	ip6_forwarding = 1;
	const struct in6_addr farhost = a6("2001:db8:50::1"), beyond = a6("2001:db8:60::1");
	const struct {
		const char *name;
		struct in6_addr src, dst;
		bool mcast, filter;
		int forwarded, redirects, err_type, err_code;
		int stat; // the statistic that counts the case, or -1
		const char *log;
	} cases[] = {
	    {"leaves by its own link", host, farhost, false, false, 1, 1, -1, -1, IP6_STAT_FORWARD,
		nullptr},
	    {"arrived as link multicast", host, farhost, true, false, 0, 0, -1, -1,
		IP6_STAT_CANTFORWARD,
		"cannot forward from 2001:db8:40::9 to 2001:db8:50::1 nxt 17 received on tse0\n"},
	    {"link-local source to another link", PEER_LL, beyond, false, false, 0, 0,
		ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_BEYONDSCOPE, IP6_STAT_BADSCOPE,
		", dst 2001:db8:60::1, nxt 17, rcvif tse0, outif tsf0\n"},
	    {"refused by the output filter", host, farhost, false, true, 0, 0, ICMP6_DST_UNREACH,
		ICMP6_DST_UNREACH_ADDR, -1, nullptr},
	};
	for (const auto &c : cases) {
		memset(fwd_msgbuf, 0, sizeof(fwd_msgbuf));
		initmsgbuf(fwd_msgbuf, sizeof(fwd_msgbuf));
		ip6_log_time = 0;
		if (c.filter)
			KT_ASSERT(pfil_add_hook(fwd_refuse, nullptr, PFIL_OUT, &inet6_pfil_hook) == 0);
		const uint64_t before = c.stat >= 0 ? ip6_stat_get((u_int)c.stat) : 0;
		const uint64_t fwd = ip6_stat_get(IP6_STAT_FORWARD);
		struct mbuf *m = udp_in(c.src, c.dst);
		if (c.mcast)
			m->m_flags |= M_MCAST;
		feed(m);
		if (c.filter)
			KT_ASSERT(pfil_remove_hook(fwd_refuse, nullptr, PFIL_OUT, &inet6_pfil_hook) == 0);
		int forwarded = 0, redirects = 0, errors = 0;
		uint8_t b[1600];
		struct mbuf *o;
		while ((o = IF_DEQUEUE(&sent)) != nullptr) {
			const int n = o->m_pkthdr.len - 14 < (int)sizeof(b) ? o->m_pkthdr.len - 14 : (int)sizeof(b);
			m_copydata(o, 14, n, b);
			m_freem(o);
			if (b[6] == IPPROTO_UDP) {
				forwarded++;
				KT_EXPECT_EQ(b[7], 63);
			} else if (b[6] == 58 && b[40] == 137)
				redirects++;
			else if (b[6] == 58 && b[40] < 128) {
				errors++;
				KT_EXPECT_EQ(b[40], c.err_type);
				KT_EXPECT_EQ(b[41], c.err_code);
				// A destination-unreachable error's unused word goes out as zero.
				KT_EXPECT_EQ(b[44] | b[45] | b[46] | b[47], 0);
				// The quote is the packet as it was to leave.
				KT_EXPECT_EQ(b[48 + 7], 63);
				KT_EXPECT(memcmp(b + 48 + 24, &c.dst, 16) == 0);
			}
		}
		KT_EXPECT_EQ(forwarded, c.forwarded);
		KT_EXPECT_EQ(redirects, c.redirects);
		KT_EXPECT_EQ(errors, c.err_type < 0 ? 0 : 1);
		if (c.stat >= 0)
			KT_EXPECT_EQ(ip6_stat_get((u_int)c.stat) - before, 1u);
		if (c.forwarded == 0)
			KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FORWARD), fwd);
		if (c.log != nullptr)
			KT_EXPECT(tsup_msgbuf_has(c.log));
		else
			KT_EXPECT(!tsup_msgbuf_has("cannot forward"));
	}
	// The two logs share one budget: a second failure within the interval
	// is counted but not logged.
	memset(fwd_msgbuf, 0, sizeof(fwd_msgbuf));
	initmsgbuf(fwd_msgbuf, sizeof(fwd_msgbuf));
	ip6_log_time = (int64_t)time_uptime;
	struct mbuf *m = udp_in(host, farhost);
	m->m_flags |= M_MCAST;
	feed(m);
	KT_EXPECT(!tsup_msgbuf_has("cannot forward"));
	ip6_forwarding = 0;
	drain(&sent);
}

KTEST(ip6_output, next_hops_and_named_interfaces_choose_the_route)
{
	struct ifnet *ifp = boot();
	struct in6_addr_request r;
	memset(&r, 0, sizeof(r));
	memcpy(r.ifra_name, "tse0", 5);
	const struct in6_addr ours = a6("2001:db8:40::1");
	sockaddr_in6_init(&r.ifra_addr, &ours, 0, 0, 0);
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, 64);
	sockaddr_in6_init(&r.ifra_prefixmask, &mask, 0, 0, 0);
	r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	ip6_dad_count = 0;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &r, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	learn_peer();
	// 2001:db8:50::/64 lies behind the peer.
	const struct in6_addr far = a6("2001:db8:50::"), farhost = a6("2001:db8:50::1");
	struct in6_addr gw = PEER_LL;
	in6_setscope(&gw, ifp, nullptr);
	struct sockaddr_in6 rdst, rmask, rgw;
	sockaddr_in6_init(&rdst, &far, 0, 0, 0);
	sockaddr_in6_init(&rmask, &mask, 0, 0, 0);
	sockaddr_in6_init(&rgw, &gw, 0, 0, 0);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&rdst, (const struct sockaddr *)&rgw,
	    (const struct sockaddr *)&rmask, RTF_GATEWAY | RTF_STATIC | RTF_UP, nullptr), 0);
	mutex_exit(softnet_lock);
	drain(&sent);
	const struct in6_addr offlink = a6("2001:db8:99::1");
	const struct {
		const char *name;
		struct in6_addr dst;
		int nexthop;	// 0 none, 1 the peer, 2 off-link, 3 behind a gateway, 4 IPv4
		u_int ifindex;	// of packet information; 99 for a missing one
		int error;
		bool to_peer;	// the frame leaves for the peer's hardware address
	} cases[] = {
	    {"next hop the peer", farhost, 1, 0, 0, true},
	    {"next hop off-link", farhost, 2, 0, EHOSTUNREACH, false},
	    {"next hop behind a gateway", farhost, 3, 0, EHOSTUNREACH, false},
	    {"next hop not IPv6", farhost, 4, 0, EAFNOSUPPORT, false},
	    {"named interface, routed destination", farhost, 0, ifp->if_index, 0, true},
	    {"named interface the route does not use", farhost, 0, lo0ifp->if_index, EHOSTUNREACH,
		false},
	    {"named interface missing", farhost, 0, 99, EHOSTUNREACH, false},
	};
	for (const auto &c : cases) {
		struct ip6_packet_opts opt;
		memset(&opt, 0, sizeof(opt));
		opt.ip6po_hlim = -1;
		opt.ip6po_tclass = -1;
		opt.ip6po_minmtu = -1;
		struct sockaddr_in6 nh;
		struct in6_addr nha = c.nexthop == 1 ? gw : c.nexthop == 2 ? offlink : farhost;
		sockaddr_in6_init(&nh, &nha, 0, 0, 0);
		if (c.nexthop == 4)
			nh.sin6_family = AF_INET;
		if (c.nexthop != 0)
			opt.ip6po_nexthop = (struct sockaddr *)&nh;
		struct in6_pktinfo pi;
		memset(&pi, 0, sizeof(pi));
		pi.ipi6_ifindex = c.ifindex;
		if (c.ifindex != 0)
			opt.ip6po_pktinfo = &pi;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_data = (char *)m->m_data + max_linkhdr;
		m->m_len = m->m_pkthdr.len = 40 + 8;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, (size_t)m->m_len);
		p[0] = 0x60;
		p[5] = 8;
		p[6] = IPPROTO_NONE;
		p[7] = 64;
		memcpy(p + 8, &ours, 16);
		memcpy(p + 24, &c.dst, 16);
		mutex_enter(softnet_lock);
		const int error = ip6_output(m, &opt, nullptr, 0, nullptr, nullptr, nullptr);
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(error, c.error);
		int to_peer = 0, others = 0;
		frame f;
		while (next_sent(&f)) {
			if (memcmp(f.dmac, peer_mac, 6) == 0 && in6_equal(&f.dst, &c.dst))
				to_peer++;
			else
				others++;
		}
		KT_EXPECT_EQ(to_peer, c.to_peer ? 1 : 0);
		KT_EXPECT_EQ(others, 0);
		rtcache_free(&opt.ip6po_nextroute);
	}
}

// The multicast options at one below, at and one past their bounds, each
// read back; put back to their defaults, the socket's record is freed.
KTEST(ip6_sockopt, multicast_option_bounds_and_a_record_at_its_defaults_freed)
{
	struct ifnet *ifp = boot();
	struct socket *so;
	KT_ASSERT(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr) == 0);
	auto set = [&](int name, int v) {
		struct sockopt sopt;
		sockopt_init(&sopt, IPPROTO_IPV6, name, sizeof(v));
		sockopt_set(&sopt, &v, sizeof(v));
		const int error = sosetopt(so, &sopt);
		sockopt_destroy(&sopt);
		return error;
	};
	auto get = [&](int name) {
		int v = -100;
		struct sockopt sopt;
		sockopt_init(&sopt, IPPROTO_IPV6, name, sizeof(v));
		KT_EXPECT_EQ(sogetopt(so, &sopt), 0);
		sockopt_get(&sopt, &v, sizeof(v));
		sockopt_destroy(&sopt);
		return v;
	};
	const int idx = (int)ifp->if_index;
	const struct {
		int name, v, error, after;
	} cases[] = {
	    {IPV6_MULTICAST_IF, idx, 0, idx},
	    {IPV6_MULTICAST_IF, (int)if_index + 1, ENXIO, idx},
	    {IPV6_MULTICAST_IF, 0, 0, 0},
	    {IPV6_MULTICAST_HOPS, -2, EINVAL, ip6_defmcasthlim},
	    {IPV6_MULTICAST_HOPS, 0, 0, 0},
	    {IPV6_MULTICAST_HOPS, 255, 0, 255},
	    {IPV6_MULTICAST_HOPS, 256, EINVAL, 255},
	    {IPV6_MULTICAST_HOPS, -1, 0, ip6_defmcasthlim},
	    {IPV6_MULTICAST_LOOP, -1, EINVAL, 1},
	    {IPV6_MULTICAST_LOOP, 2, EINVAL, 1},
	    {IPV6_MULTICAST_LOOP, 0, 0, 0},
	    {IPV6_MULTICAST_LOOP, 1, 0, 1},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(set(c.name, c.v), c.error);
		KT_EXPECT_EQ(get(c.name), c.after);
	}
	KT_EXPECT(sotoin6pcb(so)->in6p_moptions == nullptr);
	KT_EXPECT_EQ(set(IPV6_MULTICAST_LOOP, 0), 0);
	KT_EXPECT(sotoin6pcb(so)->in6p_moptions != nullptr);
	KT_EXPECT_EQ(set(IPV6_MULTICAST_LOOP, 1), 0);
	KT_EXPECT(sotoin6pcb(so)->in6p_moptions == nullptr);
	// A membership on an interface past the last, or of a unicast group.
	struct ipv6_mreq mr;
	memset(&mr, 0, sizeof(mr));
	mr.ipv6mr_multiaddr = a6("ff0e::79");
	mr.ipv6mr_interface = if_index + 1;
	struct sockopt sopt;
	sockopt_init(&sopt, IPPROTO_IPV6, IPV6_JOIN_GROUP, sizeof(mr));
	sockopt_set(&sopt, &mr, sizeof(mr));
	KT_EXPECT_EQ(sosetopt(so, &sopt), ENXIO);
	mr.ipv6mr_interface = ifp->if_index;
	mr.ipv6mr_multiaddr = a6("2001:db8::1");
	sockopt_set(&sopt, &mr, sizeof(mr));
	KT_EXPECT_EQ(sosetopt(so, &sopt), EINVAL);
	sockopt_destroy(&sopt);
	(void)soclose(so);
}

// Each receive switch sets its own bit only; the hop limit and the port
// range at their bounds; the older interface's switches shut out the newer
// ones; a stream takes the path MTU switch and ignores it.
KTEST(ip6_sockopt, receive_switches_hops_and_port_range_at_their_bounds)
{
	boot();
	struct socket *so, *tso;
	KT_ASSERT(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr) == 0);
	KT_ASSERT(socreate(AF_INET6, &tso, SOCK_STREAM, 0, curlwp, nullptr) == 0);
	auto set = [](struct socket *s, int name, int v) {
		struct sockopt sopt;
		sockopt_init(&sopt, IPPROTO_IPV6, name, sizeof(v));
		sockopt_set(&sopt, &v, sizeof(v));
		const int error = sosetopt(s, &sopt);
		sockopt_destroy(&sopt);
		return error;
	};
	auto get = [](struct socket *s, int name) {
		int v = -100;
		struct sockopt sopt;
		sockopt_init(&sopt, IPPROTO_IPV6, name, sizeof(v));
		KT_EXPECT_EQ(sogetopt(s, &sopt), 0);
		sockopt_get(&sopt, &v, sizeof(v));
		sockopt_destroy(&sopt);
		return v;
	};
	const int sw[] = {IPV6_RECVPKTINFO, IPV6_RECVHOPLIMIT, IPV6_RECVRTHDR, IPV6_RECVTCLASS,
	    IPV6_RECVHOPOPTS, IPV6_RECVDSTOPTS, IPV6_RECVRTHDRDSTOPTS, IPV6_RECVPATHMTU,
	    IPV6_FAITH};
	for (int on : sw) {
		KT_EXPECT_EQ(set(so, on, 1), 0);
		for (int other : sw)
			KT_EXPECT_EQ(get(so, other) * 1000 + other, (other == on) * 1000 + other);
		KT_EXPECT_EQ(get(so, IPV6_V6ONLY), 1);
		KT_EXPECT_EQ(set(so, on, 0), 0);
		KT_EXPECT_EQ(get(so, on), 0);
	}
	const struct {
		int name, v, error, after;
	} cases[] = {
	    {IPV6_UNICAST_HOPS, -2, EINVAL, -1}, {IPV6_UNICAST_HOPS, 0, 0, 0},
	    {IPV6_UNICAST_HOPS, 255, 0, 255},    {IPV6_UNICAST_HOPS, 256, EINVAL, 255},
	    {IPV6_UNICAST_HOPS, -1, 0, -1},      {IPV6_PORTRANGE, -1, EINVAL, 0},
	    {IPV6_PORTRANGE, 1, 0, 1},           {IPV6_PORTRANGE, 2, 0, 2},
	    {IPV6_PORTRANGE, 3, EINVAL, 2},      {IPV6_PORTRANGE, 0, 0, 0},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(set(so, c.name, c.v), c.error);
		KT_EXPECT_EQ(get(so, c.name), c.after);
	}
	KT_EXPECT_EQ(set(so, IPV6_2292PKTINFO, 1), 0);
	KT_EXPECT_EQ(get(so, IPV6_2292PKTINFO), 1);
	KT_EXPECT_EQ(set(so, IPV6_RECVPKTINFO, 1), EINVAL);
	KT_EXPECT_EQ(set(tso, IPV6_RECVPATHMTU, 1), 0);
	KT_EXPECT_EQ(get(tso, IPV6_RECVPATHMTU), 0);
	(void)soclose(tso);
	(void)soclose(so);
}

KTEST(ip6_sockopt, a_group_joined_without_an_interface_takes_its_routes)
{
	struct ifnet *ifp = boot();
	struct in6_addr gw = PEER_LL;
	in6_setscope(&gw, ifp, nullptr);
	struct sockaddr_in6 any, gws;
	sockaddr_in6_init(&any, &in6addr_any, 0, 0, 0);
	sockaddr_in6_init(&gws, &gw, 0, 0, 0);
	struct socket *so;
	KT_ASSERT(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr) == 0);
	auto join = [&](const char *group) {
		struct ipv6_mreq mr;
		memset(&mr, 0, sizeof(mr));
		mr.ipv6mr_multiaddr = a6(group);
		struct sockopt sopt;
		sockopt_init(&sopt, IPPROTO_IPV6, IPV6_JOIN_GROUP, sizeof(mr));
		sockopt_set(&sopt, &mr, sizeof(mr));
		const int error = sosetopt(so, &sopt);
		sockopt_destroy(&sopt);
		return error;
	};
	const struct {
		const char *group;
		bool default_route;
		int error;
		bool on_tse0;
	} cases[] = {
	    {"ff0e::77", true, 0, true},
	    {"ff0e::78", false, EADDRNOTAVAIL, false},
	};
	for (const auto &c : cases) {
		mutex_enter(softnet_lock);
		if (c.default_route)
			KT_EXPECT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&any,
			    (const struct sockaddr *)&gws, (const struct sockaddr *)&any,
			    RTF_GATEWAY | RTF_STATIC | RTF_UP, nullptr), 0);
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(join(c.group), c.error);
		const struct in6_addr g = a6(c.group);
		KT_EXPECT_EQ(in6_lookup_multi(&g, ifp) != nullptr, c.on_tse0);
		mutex_enter(softnet_lock);
		if (c.default_route)
			KT_EXPECT_EQ(rtrequest(RTM_DELETE, (const struct sockaddr *)&any,
			    (const struct sockaddr *)&gws, (const struct sockaddr *)&any, 0, nullptr), 0);
		mutex_exit(softnet_lock);
	}
	(void)soclose(so);
}

namespace {

alignas(8) char debug_msgbuf[MSGBUF_HDRSIZE + 512];

} // namespace

// What the checks say while neighbour discovery's debugging is on, and
// what they leave behind.
KTEST(nd6, debug_messages_of_checks_and_prefix_handling)
{
	boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	nd6_debug = 1;
	uint8_t b[48];
	const struct {
		const char *what;
		bool (*run)(uint8_t *);
		const char *says;
	} cases[] = {
	    {"a bad ICMPv6 checksum",
		[](uint8_t *m) {
			memset(m, 0, 8);
			m[0] = 128;
			struct mbuf *p = icmp_in(PEER_LL, OUR_LL, m, 8);
			mtod(p, uint8_t *)[43] ^= 0x5a;
			const uint64_t bad = icmp6_stat_get(ICMP6_STAT_CHECKSUM);
			feed(p);
			return icmp6_stat_get(ICMP6_STAT_CHECKSUM) == bad + 1;
		},
		"ICMP6 checksum error(128|"},
	    {"router selection while forwarding",
		[](uint8_t *) {
			ip6_forwarding = 1;
			defrouter_select();
			ip6_forwarding = 0;
			return true;
		},
		"defrouter_select: called unexpectedly (forwarding=1, accept_rtadv=1)\n"},
	    {"a mask longer than an address",
		[](uint8_t *) {
			struct in6_addr m;
			memset(&m, 0xab, sizeof(m));
			in6_prefixlen2mask(&m, 129);
			return m.s6_addr[0] == 0xab && m.s6_addr[15] == 0xab;
		},
		"in6_prefixlen2mask: invalid prefix length(129)\n"},
	    {"a new prefix preferred longer than valid",
		[](uint8_t *m) {
			const int n0 = prefixes_on(&tec.ec_if);
			feed(icmp_in(router(1), a6("ff02::1"), m,
			    ra_msg(m, 0, 0, 64, 100, 200, "2001:db8:51::")));
			return prefixes_on(&tec.ec_if) == n0;
		},
		"in6_init_prefix_ltimes: preferred lifetime(200) is greater than valid lifetime(100)\n"},
	    {"... and its refusal",
		[](uint8_t *m) {
			feed(icmp_in(router(1), a6("ff02::1"), m,
			    ra_msg(m, 0, 0, 64, 100, 200, "2001:db8:51::")));
			return true;
		},
		"prelist_update: nd6_prelist_add failed for 2001:db8:51::/64 on tse0 errno=22"},
	    {"an autoconfigured address without its prefix",
		[](uint8_t *) {
			const struct in6_addr a = a6("2001:db8:5a::1");
			mutex_enter(softnet_lock);
			const bool added = in6_addr_add(&tec.ec_if, &a, 64, IN6A_AUTOCONF) == 0;
			struct in6_ifaddr *ia = in6_ifawithifp(&tec.ec_if, &a);
			if (ia != nullptr)
				in6_purgeaddr(ia);
			mutex_exit(softnet_lock);
			return added && ia != nullptr && in6_ifawithifp(&tec.ec_if, &a) == nullptr;
		},
		"in6_unlink_ifa: autoconf'ed address 0x"},
	};
	for (const auto &c : cases) {
		initmsgbuf(debug_msgbuf, sizeof(debug_msgbuf));
		if (!c.run(b))
			ktest_fail(__FILE__, __LINE__, c.what);
		if (!tsup_msgbuf_has(c.says))
			ktest_fail_strings(__FILE__, __LINE__, c.what, "not logged", c.says);
	}
	nd6_debug = 0;
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

// A prefix advertised on two links has one on-link route; when the first
// link's prefix gives it up, the other's takes it over at once.
KTEST(nd6_rtr, a_prefix_on_two_links_hands_its_route_over)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	// Attached alone: attaching every interface's domains again would
	// reset the first one's.
	struct ifnet *second = &tes.ec_if;
	if_initname(second, "tss", 0);
	second->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	second->if_start = rec_start;
	second->if_init = rec_init;
	second->if_ioctl = rec_ioctl;
	if_attach(second);
	ether_ifattach(second, new_mac);
	second->if_mtu = 1500;
	second->if_afdata[AF_INET6] = (*inet6domain.dom_ifattach)(second);
	mutex_enter(softnet_lock);
	second->if_flags |= IFF_RUNNING;
	if_up(second);
	mutex_exit(softnet_lock);
	const int routes = nd6_numroutes;
	uint8_t b[48];
	const struct in6_addr all = a6("ff02::1"), p = a6("2001:db8:52::");
	auto prefix_on = [&p](const struct ifnet *on) -> struct nd_prefix * {
		for (struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
			if (pr->ifp == on && in6_equal(&pr->prefix, &p))
				return pr;
		return nullptr;
	};
	feed(icmp_in(router(1), all, b, ra_msg(b, 0, 0, 64, 3600, 1800, "2001:db8:52::")));
	feed(icmp_in(router(2), all, b, ra_msg(b, 0, 0, 64, 3600, 1800, "2001:db8:52::"), 255,
	    second));
	struct nd_prefix *first = prefix_on(ifp), *other = prefix_on(second);
	KT_ASSERT(first != nullptr);
	KT_ASSERT(other != nullptr);
	KT_EXPECT(first->onlink);
	KT_EXPECT(!other->onlink);
	KT_EXPECT_EQ(nd6_numroutes, routes + 1);
	KT_EXPECT_EQ(first->refcnt, 1u);
	// The first prefix stays as its address's anchor but loses the route.
	mutex_enter(softnet_lock);
	prelist_remove(first);
	mutex_exit(softnet_lock);
	KT_EXPECT(prefix_on(ifp) == first);
	KT_EXPECT(!first->onlink);
	KT_EXPECT(other->onlink);
	KT_EXPECT_EQ(nd6_numroutes, routes + 1);
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

namespace {

u_long addr_hook_cmds[4];
int addr_hook_calls;

int
addr_hook(void *, struct mbuf **mp, struct ifnet *, int dir)
{
	KT_EXPECT_EQ(dir, PFIL_IFADDR);
	if (addr_hook_calls < 4)
		addr_hook_cmds[addr_hook_calls] = (u_long)mp;
	addr_hook_calls++;
	return 0;
}

} // namespace

// Address requests: adds and deletes that succeed run the interface
// address hooks, preferences are read and set through the IPv6 socket,
// and deleting the last address of an advertised prefix removes it.
KTEST(in6_control, address_hooks_preferences_and_a_deleted_prefix_address)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	KT_ASSERT_EQ(pfil_add_hook(addr_hook, nullptr, PFIL_IFADDR, &if_pfil), 0);
	addr_hook_calls = 0;
	struct in6_addr_request r;
	memset(&r, 0, sizeof(r));
	memcpy(r.ifra_name, "tse0", 5);
	const struct in6_addr a = a6("2001:db8:54::1");
	sockaddr_in6_init(&r.ifra_addr, &a, 0, 0, 0);
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, 64);
	sockaddr_in6_init(&r.ifra_prefixmask, &mask, 0, 0, 0);
	r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	struct in6_if_request del;
	memset(&del, 0, sizeof(del));
	memcpy(del.ifr_name, "tse0", 5);
	const struct in6_addr none = a6("2001:db8:54::99");
	sockaddr_in6_init(&del.ifr_ifru.ifru_addr, &none, 0, 0, 0);
	struct if_addrprefreq pref;
	memset(&pref, 0, sizeof(pref));
	memcpy(pref.ifap_name, "tse0", 5);
	struct sockaddr_in6 pa;
	sockaddr_in6_init(&pa, &a, 0, 0, 0);
	memcpy(&pref.ifap_addr, &pa, sizeof(pa));
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &r, ifp, curlwp), 0);
	// A refused request runs no hook.
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_DEL_ADDR, &del, ifp, curlwp), EADDRNOTAVAIL);
	pref.ifap_preference = 7;
	KT_EXPECT_EQ(in6_control(nullptr, SIOCSIFADDRPREF, &pref, ifp, curlwp), 0);
	pref.ifap_preference = 0;
	KT_EXPECT_EQ(in6_control(nullptr, SIOCGIFADDRPREF, &pref, ifp, curlwp), 0);
	KT_EXPECT_EQ(pref.ifap_preference, 7);
	struct in6_ifaddr *ia = in6_ifawithifp(ifp, &a);
	KT_EXPECT(ia != nullptr && ia->ia_ifa.ifa_preference == 7);
	sockaddr_in6_init(&del.ifr_ifru.ifru_addr, &a, 0, 0, 0);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_DEL_ADDR, &del, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(addr_hook_calls, 2);
	KT_EXPECT_EQ(addr_hook_cmds[0], (u_long)IN6IOC_ADD_ADDR);
	KT_EXPECT_EQ(addr_hook_cmds[1], (u_long)IN6IOC_DEL_ADDR);
	KT_EXPECT_EQ(pfil_remove_hook(addr_hook, nullptr, PFIL_IFADDR, &if_pfil), 0);

	// The autoconfigured address of an advertised prefix, deleted: the
	// prefix it alone kept goes too.
	uint8_t b[48];
	feed(icmp_in(router(1), a6("ff02::1"), b, ra_msg(b, 0, 0, 64, 3600, 1800, "2001:db8:55::")));
	const struct in6_addr made = a6("2001:db8:55::211:22ff:fe33:4455");
	struct in6_ifaddr *auto_ia = in6_ifawithifp(ifp, &made);
	KT_ASSERT(auto_ia != nullptr);
	struct nd_prefix *pr = auto_ia->ia6_ndpr;
	KT_ASSERT(pr != nullptr);
	const int n0 = prefixes_on(ifp);
	sockaddr_in6_init(&del.ifr_ifru.ifru_addr, &made, 0, 0, 0);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_DEL_ADDR, &del, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(prefixes_on(ifp), n0 - 1);
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

// Who is on the link: destinations in an advertised on-link prefix even
// without an address from it, and anything on the default interface
// while no router is known.
KTEST(nd6, neighbours_by_advertised_prefix_and_default_interface)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	clear_routers();
	uint8_t b[48];
	const int len = ra_msg(b, 0, 0, 64, 3600, 1800, "2001:db8:56::");
	b[16 + 3] = 0x80;	// on-link only: no address is made
	feed(icmp_in(router(1), a6("ff02::1"), b, len));
	auto neighbour = [ifp](const char *a) {
		struct sockaddr_in6 s;
		const struct in6_addr x = a6(a);
		sockaddr_in6_init(&s, &x, 0, 0, 0);
		mutex_enter(softnet_lock);
		const int r = nd6_is_addr_neighbor(&s, ifp);
		mutex_exit(softnet_lock);
		return r;
	};
	static const struct {
		const char *addr;
		bool defif, router_listed;
		int want;
	} cases[] = {
	    {"2001:db8:56::9", false, false, 1},	// the advertised prefix
	    {"2001:db8:57::9", false, false, 0},
	    {"2001:db8:57::9", true, false, 1},	// the default interface
	    {"2001:db8:56::9", true, true, 1},
	    {"2001:db8:57::9", true, true, 0},	// a router is known: not any more
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(nd6_setdefaultiface(c.defif ? (int)ifp->if_index : 0), 0);
		if (c.router_listed && routers() == 0)
			feed(icmp_in(router(2), a6("ff02::1"), b, ra_msg(b, 600, 0)));
		KT_EXPECT_EQ(routers(), c.router_listed ? 1 : 0);
		if (neighbour(c.addr) != c.want)
			ktest_fail_strings(__FILE__, __LINE__, "neighbour", c.addr,
			    c.defif ? "on the default interface" : "not the default interface");
	}
	clear_routers();
	KT_EXPECT_EQ(nd6_setdefaultiface(0), 0);
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

// A join whose first Report is held back, and queries that ask nothing
// of this node: one naming a unicast address, one on the loopback.
KTEST(mld, a_held_back_join_and_queries_not_for_us)
{
	struct ifnet *ifp = boot();
	drain(&sent);
	auto reports_out = []() { return icmp6_stat_get(ICMP6_STAT_OUTHIST + 131); };
	int e;
	struct in6_addr held = a6("ff02::1:8"), plain = a6("ff02::1:9"), onlo = a6("ff02::1:a");
	in6_setscope(&held, ifp, nullptr);
	in6_setscope(&plain, ifp, nullptr);
	in6_setscope(&onlo, lo0ifp, nullptr);
	mutex_enter(softnet_lock);
	struct in6_multi *h = in6_addmulti(&held, ifp, &e, hz / 2);
	struct in6_multi *p = in6_addmulti(&plain, ifp, &e);
	struct in6_multi *l = in6_addmulti(&onlo, lo0ifp, &e);
	mutex_exit(softnet_lock);
	KT_ASSERT(h != nullptr && p != nullptr && l != nullptr);
	KT_EXPECT_EQ(h->in6m_state, 2);
	KT_EXPECT_EQ(h->in6m_timer, hz / 2);
	uint8_t q[24];
	// Reports seen for a group by the last byte of its address: on tse0
	// as frames, on the loopback by the output count.
	auto reports_for = [](int last) {
		frame f;
		while (next_sent(&f))
			;
		int c = 0;
		for (int i = 0; i < mld_count; i++)
			c += mld_seen[i][0] == 131 && mld_seen[i][1] == last;
		return c;
	};
	static const struct {
		const char *what, *named;
		bool loopback;
		int plain_reports;
		uint64_t loop_reports;
	} queries[] = {
	    {"general: the held-back group keeps waiting", "::", false, 1, 0},
	    {"naming a unicast address", "2001:db8::1", false, 0, 0},
	    {"on the loopback", "::", true, 0, 0},
	};
	for (const auto &c : queries) {
		memset(q, 0, sizeof(q));
		q[0] = 130;
		const struct in6_addr named = a6(c.named);
		memcpy(q + 8, &named, 16);
		reports_for(0);
		mld_count = 0;
		const uint64_t out0 = reports_out();
		struct mbuf *m = icmp_in(PEER_LL, a6("ff02::1"), q, 24, 1, c.loopback ? lo0ifp : ifp);
		mutex_enter(softnet_lock);
		mld_input(m, 40);
		mutex_exit(softnet_lock);
		const int plain_seen = reports_for(9), held_seen = reports_for(8);
		const uint64_t loop_seen = reports_out() - out0 - (uint64_t)mld_count;
		if (plain_seen != c.plain_reports || held_seen != 0 || loop_seen != c.loop_reports)
			ktest_fail_strings(__FILE__, __LINE__, "query", c.what, "reports not as due");
		KT_EXPECT_EQ(h->in6m_state, 2);
	}
	// Its time come, the held-back group reports.
	const uint64_t out0 = reports_out();
	advance(hz);
	KT_EXPECT_GE(reports_out(), out0 + 1);
	KT_EXPECT_EQ(h->in6m_state, 1);
	mutex_enter(softnet_lock);
	in6_delmulti(h);
	in6_delmulti(p);
	in6_delmulti(l);
	mutex_exit(softnet_lock);
	drain(&sent);
	drain(&looped);
}

// Which local addresses a socket may bind: usable own addresses, the
// IPv4 wildcard in mapped form on a dual socket (which then hears IPv4),
// and an unknown zone refused with the zone's own error.
// The port range is asked back as it was set, each value its own; a value
// past the three is refused and leaves it; the low range binds port 0
// inside its bounds.
KTEST(in6_pcb, port_range_values_read_back_and_the_low_range_binds_in_it)
{
	boot();
	struct socket *so;
	KT_ASSERT_EQ(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	auto set = [&](int v) {
		struct sockopt sopt;
		sockopt_init(&sopt, IPPROTO_IPV6, IPV6_PORTRANGE, sizeof(v));
		sockopt_set(&sopt, &v, sizeof(v));
		const int error = sosetopt(so, &sopt);
		sockopt_destroy(&sopt);
		return error;
	};
	auto get = [&]() {
		struct sockopt sopt;
		sockopt_init(&sopt, IPPROTO_IPV6, IPV6_PORTRANGE, sizeof(int));
		int v = -99;
		if (sogetopt(so, &sopt) == 0)
			memcpy(&v, sopt.sopt_data, sizeof(v));
		sockopt_destroy(&sopt);
		return v;
	};
	KT_EXPECT_EQ(get(), 0);
	static const struct {
		int set, error, after;
	} cases[] = {
	    {1, 0, 1}, {0, 0, 0}, {2, 0, 2}, {3, EINVAL, 2}, {-1, EINVAL, 2}, {1, 0, 1}, {2, 0, 2},
	};
	for (const auto &c : cases) {
		const int error = set(c.set);
		const int after = get();
		if (error != c.error || after != c.after)
			ktest_fail_values(__FILE__, __LINE__, "port range", c.set * 100 + error,
			    c.set * 100 + c.error);
		if (after != c.after)
			ktest_fail_values(__FILE__, __LINE__, "port range read back", after, c.after);
	}
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in6 sa;
	sockaddr_in6_init(&sa, &in6addr_any, 0, 0, 0);
	memcpy(mtod(nam, void *), &sa, sizeof(sa));
	nam->m_len = sizeof(sa);
	KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
	m_freem(nam);
	const int port = ntohs(sotoin6pcb(so)->in6p_lport);
	KT_EXPECT_GE(port, ip6_lowportmin);
	KT_EXPECT_LE(port, ip6_lowportmax);
	soclose(so);
}

KTEST(in6_pcb, bind_addresses_and_the_mapped_ipv4_wildcard)
{
	struct ifnet *ifp = boot();
	const struct in6_addr usable = a6("2001:db8:71::1"), detached = a6("2001:db8:71::2");
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(in6_addr_add(ifp, &usable, 64, 0), 0);
	KT_ASSERT_EQ(in6_addr_add(ifp, &detached, 64, IN6A_DETACHED), 0);
	mutex_exit(softnet_lock);
	static const struct {
		const char *addr;
		uint32_t zone;
		int v6only;
		int error;
	} cases[] = {
	    {"2001:db8:71::1", 0, 1, 0},
	    {"2001:db8:71::2", 0, 1, EADDRNOTAVAIL},
	    {"::ffff:0:0", 0, 0, 0},
	    {"::ffff:0:0", 0, 1, EINVAL},
	    {"fe80::1", 99, 1, ENXIO},
	};
	const int saved = ip6_v6only;
	struct socket *dual = nullptr;
	uint16_t port = 7100;
	for (const auto &c : cases) {
		ip6_v6only = c.v6only;
		struct socket *so;
		KT_ASSERT_EQ(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		struct sockaddr_in6 sa;
		const struct in6_addr a = a6(c.addr);
		sockaddr_in6_init(&sa, &a, htons(++port), 0, c.zone);
		memcpy(mtod(nam, void *), &sa, sizeof(sa));
		nam->m_len = sizeof(sa);
		const int error = sobind(so, nam, curlwp);
		m_freem(nam);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, c.addr, error, c.error);
		if (error == 0 && !c.v6only && in6_is_v4mapped(&a) && dual == nullptr)
			dual = so;
		else
			soclose(so);
	}
	ip6_v6only = saved;
	// The dual socket on ::ffff:0.0.0.0 hears a datagram to any IPv4
	// address of this node.
	KT_ASSERT(dual != nullptr);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	const int len = (int)(sizeof(struct ip) + sizeof(struct udphdr)) + 4;
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = ifp;
	memset(mtod(m, void *), 0, (size_t)len);
	struct ip *ip = mtod(m, struct ip *);
	ip->ip_vhl = 0x45;
	ip->ip_p = IPPROTO_UDP;
	ip->ip_src.s_addr = htonl(0x0a000002);
	ip->ip_dst.s_addr = htonl(0x0a000001);
	struct udphdr *uh = (struct udphdr *)(ip + 1);
	uh->uh_sport = htons(9);
	uh->uh_dport = sotoin6pcb(dual)->in6p_lport;
	uh->uh_ulen = htons(12);
	const struct ip iph = *ip;
	const struct udphdr uhh = *uh;
	mutex_enter(softnet_lock);
	const bool taken = udp6_input_mapped(m, (int)sizeof(struct ip) + (int)sizeof(struct udphdr),
	    &iph, &uhh);
	mutex_exit(softnet_lock);
	KT_EXPECT(taken);
	if (!taken)
		m_freem(m);
	KT_EXPECT_GT(dual->so_rcv.sb_cc, 0u);
	soclose(dual);
	mutex_enter(softnet_lock);
	in6_purgeaddr(in6_ifawithifp(ifp, &usable));
	in6_purgeaddr(in6_ifawithifp(ifp, &detached));
	mutex_exit(softnet_lock);
}

// With no raw socket to take them, messages handed up are not counted
// as delivered: an ICMPv6 echo reply, and a protocol nobody serves
// (which is answered with a parameter problem).
KTEST(raw6, unclaimed_messages_are_not_counted_delivered)
{
	boot();
	drain(&sent);
	static const struct {
		const char *what;
		uint8_t nxt;
		uint64_t paramprob;
	} cases[] = {{"an echo reply", 58, 0}, {"next header 253", 253, 1}};
	for (const auto &c : cases) {
		uint8_t e[8] = {129, 0, 0, 0, 0, 1, 0, 1};
		struct mbuf *m = icmp_in(PEER_LL, OUR_LL, e, 8);
		mtod(m, uint8_t *)[6] = c.nxt;
		const uint64_t delivered = ip6_stat_get(IP6_STAT_DELIVERED);
		const uint64_t pp = icmp6_stat_get(ICMP6_STAT_OUTHIST + 4);
		feed(m);
		if (ip6_stat_get(IP6_STAT_DELIVERED) != delivered)
			ktest_fail_values(__FILE__, __LINE__, c.what,
			    (long long)(ip6_stat_get(IP6_STAT_DELIVERED) - delivered), 0);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_OUTHIST + 4), pp + c.paramprob);
	}
	drain(&sent);
	drain(&looped);
}

// A solicitation's options at the message's end: the link-layer option
// ending exactly there is learnt and answered; one running a word past
// it, one of length zero, a lone type byte, an option of the wrong size
// for the link and a message short of its target are dropped and counted
// under their own reasons, unanswered and unlearnt.
KTEST(nd6, solicitation_options_at_the_end_of_the_message)
{
	boot();
	enum { ANSWERED, BADOPT, BADNS, BADLEN };
	static const struct {
		const char *what;
		uint8_t opt[16];
		int len;	// of the whole message
		int hlim;
		int want;
	} cases[] = {
		{"option ends at the end", {1, 1, 2, 0, 0, 0, 0, 2}, 32, 255, ANSWERED},
		{"unknown option first", {200, 1, 0, 0, 0, 0, 0, 0, 1, 1, 2, 0, 0, 0, 0, 2}, 40, 255,
		    ANSWERED},
		{"option a word past the end", {1, 2, 2, 0, 0, 0, 0, 2}, 32, 255, BADOPT},
		{"option of length zero", {1, 0, 2, 0, 0, 0, 0, 2}, 32, 255, BADOPT},
		{"a lone type byte", {1}, 25, 255, BADOPT},
		{"option of two words", {1, 2, 2, 0, 0, 0, 0, 2}, 40, 255, BADNS},
		{"hop limit 254", {1, 1, 2, 0, 0, 0, 0, 2}, 32, 254, BADNS},
		{"one byte short of the target", {}, 23, 255, BADLEN},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		forget(PEER_LL);
		drain(&sent);
		uint8_t b[48];
		memset(b, 0, sizeof(b));
		b[0] = ND_NEIGHBOR_SOLICIT;
		memcpy(b + 8, &OUR_LL, 16);
		memcpy(b + 24, k.opt, sizeof(k.opt));
		const uint64_t badopt = icmp6_stat_get(ICMP6_STAT_ND_BADOPT);
		const uint64_t badns = icmp6_stat_get(ICMP6_STAT_BADNS);
		const uint64_t badlen = icmp6_stat_get(ICMP6_STAT_BADLEN);
		feed(icmp_in(PEER_LL, OUR_LL, b, k.len, k.hlim));
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_ND_BADOPT) - badopt, k.want == BADOPT ? 1u : 0u);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADNS) - badns, k.want == BADNS ? 1u : 0u);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADLEN) - badlen, k.want == BADLEN ? 1u : 0u);
		frame f;
		const bool answered = next_sent(&f);
		KT_EXPECT_EQ(answered, k.want == ANSWERED);
		if (answered) {
			KT_EXPECT_EQ(f.type, ND_NEIGHBOR_ADVERT);
			KT_EXPECT_EQ(memcmp(f.dmac, peer_mac, 6), 0);
		}
		KT_EXPECT_EQ(entry(PEER_LL) != nullptr, k.want == ANSWERED);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	forget(PEER_LL);
	drain(&sent);
}

// An advertisement answering our solicitation is taken only with hop
// limit 255: one less is counted bad and leaves the entry unresolved.
KTEST(nd6, an_advertisement_below_hop_limit_255_is_refused)
{
	boot();
	forget(PEER_LL);
	drain(&sent);
	KT_EXPECT_EQ(send_udp(PEER_LL, 9), 0);
	KT_EXPECT_EQ(count_sent(ND_NEIGHBOR_SOLICIT), 1);
	uint8_t b[32];
	const int n = nd_msg(b, ND_NEIGHBOR_ADVERT, ND_NA_FLAG_SOLICITED | ND_NA_FLAG_OVERRIDE,
	    PEER_LL, 2, peer_mac);
	static const struct {
		int hlim;
		bool taken;
	} cases[] = {{254, false}, {0, false}, {255, true}};
	for (const auto &k : cases) {
		const uint64_t bad = icmp6_stat_get(ICMP6_STAT_BADNA);
		feed(icmp_in(PEER_LL, OUR_LL, b, n, k.hlim));
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADNA) - bad, k.taken ? 0u : 1u);
		KT_ASSERT(entry(PEER_LL) != nullptr);
		KT_EXPECT_EQ(entry(PEER_LL)->ln_state, k.taken ? NBR_REACHABLE : NBR_INCOMPLETE);
		// The held packet leaves only once the answer is taken.
		frame f;
		KT_EXPECT_EQ(next_sent(&f), k.taken);
		if (k.taken)
			KT_EXPECT_EQ(f.payload0, 9);
	}
	forget(PEER_LL);
	drain(&sent);
}

uint64_t udp6_stat_get(u_int);

// A datagram from the peer to a bound socket: its UDP length must equal
// the payload's, a byte more or less or under the header is dropped as a
// bad length; a zero checksum is refused (the sum is required over IPv6)
// and a wrong one counted; the sum is worked out here, apart from our code.
KTEST(udp6, length_must_equal_the_payload_and_the_checksum_is_required)
{
	struct ifnet *ifp = boot();
	(void)ifp;
	struct socket *so;
	KT_ASSERT_EQ(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in6 sa;
	sockaddr_in6_init(&sa, &in6addr_any, htons(7400), 0, 0);
	memcpy(mtod(nam, void *), &sa, sizeof(sa));
	nam->m_len = sizeof(sa);
	KT_ASSERT_EQ(sobind(so, nam, curlwp), 0);
	m_freem(nam);
	// Counter positions of the exported statistics.
	enum { BADSUM = 2, NOSUM = 3, BADLEN = 4 };
	static const struct {
		const char *what;
		int ulen_delta;	// the length field against the payload
		int ulen_abs;	// or this value when non-zero
		int sum;	// 0: worked out; 1: zero; 2: one off
		int want;	// 0 delivered, else the counter
	} cases[] = {
		{"as sent", 0, 0, 0, 0},
		{"length a byte over", 1, 0, 0, BADLEN},
		{"length a byte under", -1, 0, 0, BADLEN},
		{"length under the header", 0, 7, 0, BADLEN},
		{"no checksum", 0, 0, 1, NOSUM},
		{"checksum one off", 0, 0, 2, BADSUM},
	};
	const int dlen = 13;
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		uint8_t b[40 + 8 + dlen];
		memset(b, 0, sizeof(b));
		b[0] = 0x60;
		b[5] = 8 + dlen;
		b[6] = IPPROTO_UDP;
		b[7] = 64;
		memcpy(b + 8, &PEER_LL, 16);
		memcpy(b + 24, &OUR_LL, 16);
		uint8_t *u = b + 40;
		u[0] = 0x13;
		u[1] = 0x89;
		u[2] = 7400 >> 8;
		u[3] = 7400 & 0xff;
		const int ulen = k.ulen_abs != 0 ? k.ulen_abs : 8 + dlen + k.ulen_delta;
		u[4] = (uint8_t)(ulen >> 8);
		u[5] = (uint8_t)ulen;
		for (int i = 0; i < dlen; i++)
			u[8 + i] = (uint8_t)('A' + i);
		// Pseudo-header: addresses, the length, the next header.
		uint32_t s = sum16(b + 8, 32);
		s += (uint32_t)(8 + dlen) + IPPROTO_UDP;
		uint16_t c = (uint16_t)~sum16(u, 8 + dlen, s);
		if (c == 0)
			c = 0xffff;
		if (k.sum == 1)
			c = 0;
		else if (k.sum == 2)
			c ^= 1;
		u[6] = (uint8_t)(c >> 8);
		u[7] = (uint8_t)c;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		m_copyback(m, 0, (int)sizeof(b), b);
		m->m_pkthdr.rcvif = &tec.ec_if;
		uint64_t before[5];
		for (int i = BADSUM; i <= BADLEN; i++)
			before[i] = udp6_stat_get((u_int)i);
		const u_long cc = so->so_rcv.sb_cc;
		feed(m);
		for (int i = BADSUM; i <= BADLEN; i++)
			KT_EXPECT_EQ(udp6_stat_get((u_int)i) - before[i], k.want == i ? 1u : 0u);
		KT_EXPECT_EQ(so->so_rcv.sb_cc > cc, k.want == 0);
		if (k.want == 0 && so->so_rcv.sb_mb != nullptr) {
			char got[dlen];
			struct mbuf *d = so->so_rcv.sb_mb;
			while (d != nullptr && d->m_type != MT_DATA)
				d = d->m_next;
			KT_ASSERT(d != nullptr);
			KT_EXPECT_EQ(m_length(d), dlen);
			m_copydata(d, 0, dlen, got);
			KT_EXPECT_EQ(memcmp(got, "ABCDEFGHIJKLM", dlen), 0);
		}
		sbflush(&so->so_rcv);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	drain(&sent);
	drain(&looped);
	soclose(so);
}

// An error quoting our packet: the quoted fixed header and each quoted
// extension header (options in eight-byte units, an authentication header
// in four-byte units plus two, a fragment header, a routing header to its
// last address) are read when the message holds them exactly; a byte fewer
// is counted too short.
KTEST(icmp6, quoted_header_chain_exactly_and_a_byte_short)
{
	boot();
	enum { AH = 51 };
	static const struct {
		const char *what;
		uint8_t nxt;
		uint8_t ext[40];
		int extlen;	// bytes of the chain after the quoted header
		bool tooshort;
	} cases[] = {
		{"the fixed header alone", IPPROTO_NONE, {}, 0, false},
		{"options exactly", IPPROTO_DSTOPTS, {IPPROTO_NONE, 0, 1, 4}, 8, false},
		{"options a byte short", IPPROTO_DSTOPTS, {IPPROTO_NONE, 0, 1, 4}, 7, true},
		{"two-unit options then more", IPPROTO_DSTOPTS,
		    {IPPROTO_DSTOPTS, 1, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, IPPROTO_NONE, 0, 1, 4},
		    24, false},
		{"two-unit options, the next a byte short", IPPROTO_DSTOPTS,
		    {IPPROTO_DSTOPTS, 1, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, IPPROTO_NONE, 0, 1, 4},
		    23, true},
		{"authentication then options", AH,
		    {IPPROTO_DSTOPTS, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, IPPROTO_NONE, 0, 1, 4}, 20, false},
		{"authentication, the options a byte short", AH,
		    {IPPROTO_DSTOPTS, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, IPPROTO_NONE, 0, 1, 4}, 19, true},
		{"a first fragment exactly", IPPROTO_FRAGMENT, {IPPROTO_NONE, 0, 0, 1, 0, 0, 0, 7}, 8,
		    false},
		{"a fragment a byte short", IPPROTO_FRAGMENT, {IPPROTO_NONE, 0, 0, 1, 0, 0, 0, 7}, 7,
		    true},
		// A type 0 routing header with segments left: its last address,
		// the final destination, must be quoted whole.
		{"a routing header's one address exactly", IPPROTO_ROUTING,
		    {IPPROTO_NONE, 2, 0, 1, 0, 0, 0, 0, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9},
		    24, false},
		{"a routing header's one address a byte short", IPPROTO_ROUTING,
		    {IPPROTO_NONE, 2, 0, 1, 0, 0, 0, 0, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9},
		    23, true},
		{"a routing header's second address exactly", IPPROTO_ROUTING,
		    {IPPROTO_NONE, 4, 0, 2, 0, 0, 0, 0, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9,
			0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10},
		    40, false},
		{"a routing header's second address a byte short", IPPROTO_ROUTING,
		    {IPPROTO_NONE, 4, 0, 2, 0, 0, 0, 0, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9,
			0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10},
		    39, true},
	};
	const struct {
		const char *what;
		int len;
	} short_msg = {"the fixed header a byte short", 8 + 39};
	for (int c = -1; c < (int)__arraycount(cases); c++) {
		const bool failed = ktest_failed();
		uint8_t msg[8 + 40 + 40];
		memset(msg, 0, sizeof(msg));
		msg[0] = ICMP6_DST_UNREACH;
		msg[1] = ICMP6_DST_UNREACH_NOPORT;
		uint8_t *q = msg + 8;
		q[0] = 0x60;
		q[7] = 64;
		memcpy(q + 8, &OUR_LL, 16);
		memcpy(q + 24, &PEER_LL, 16);
		int len = short_msg.len;
		bool tooshort = true;
		const char *what = short_msg.what;
		if (c >= 0) {
			q[6] = cases[c].nxt;
			memcpy(q + 40, cases[c].ext, (size_t)cases[c].extlen);
			len = 8 + 40 + cases[c].extlen;
			tooshort = cases[c].tooshort;
			what = cases[c].what;
		} else
			q[6] = IPPROTO_NONE;
		q[5] = (uint8_t)(len - 48);
		const uint64_t before = icmp6_stat_get(ICMP6_STAT_TOOSHORT);
		feed(icmp_in(PEER_LL, OUR_LL, msg, len));
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_TOOSHORT) - before, tooshort ? 1u : 0u);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, what);
	}
	drain(&sent);
	drain(&looped);
}

// A prefix compare takes exactly its bits, most significant first: a
// difference in bit k counts for a prefix longer than k and for no other;
// lengths outside 0 to 128 match nothing.
KTEST(in6_addr, prefixes_compare_their_bits_and_no_more)
{
	struct in6_addr a;
	for (int i = 0; i < 16; i++)
		a.s6_addr[i] = (uint8_t)(0xa5 ^ (i * 17));
	for (int k = 0; k < 128; k++) {
		struct in6_addr b = a;
		b.s6_addr[k / 8] ^= (uint8_t)(0x80 >> (k % 8));
		for (int len = 0; len <= 128; len++)
			KT_EXPECT_EQ(in6_are_prefix_equal(&a, &b, len), len <= k ? 1 : 0);
	}
	KT_EXPECT_EQ(in6_are_prefix_equal(&a, &a, 128), 1);
	KT_EXPECT_EQ(in6_are_prefix_equal(&a, &a, -1), 0);
	KT_EXPECT_EQ(in6_are_prefix_equal(&a, &a, 129), 0);
}

// Every byte of an advertisement's reachable time and retransmit timer is
// taken, most significant first, and its source link-layer address is the
// option's body past the type and length.
KTEST(nd6_rtr, advertised_timers_by_every_byte_and_the_routers_link_address)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	clear_routers();
	struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	const struct nd6_ifdata saved = *nd;
	uint8_t b[56];
	const struct in6_addr all = a6("ff02::1");
	int n = ra_msg(b, 600, 0);
	b[4] = 77;
	static const uint8_t reach[4] = {0x00, 0x01, 0x23, 0x45}, retrans[4] = {0x0a, 0x0b, 0x0c, 0x0d};
	memcpy(b + 8, reach, 4);
	memcpy(b + 12, retrans, 4);
	static const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
	b[n] = ND_OPT_SOURCE_LINKADDR;
	b[n + 1] = 1;
	memcpy(b + n + 2, mac, 6);
	feed(icmp_in(router(5), all, b, n + 8));
	KT_EXPECT_EQ(nd->cur_hop_limit, 77);
	KT_EXPECT_EQ(nd->base_reachable_time, 0x12345u);
	KT_EXPECT_EQ(nd->retrans_timer, 0x0a0b0c0du);
	KT_EXPECT_EQ(routers(), 1);
	const uint8_t *got = entry_mac(router(5));
	KT_EXPECT(got != nullptr && memcmp(got, mac, 6) == 0);
	forget(router(5));
	clear_routers();
	nd->cur_hop_limit = saved.cur_hop_limit;
	nd->base_reachable_time = saved.base_reachable_time;
	nd->reachable_time = saved.reachable_time;
	nd->retrans_timer = saved.retrans_timer;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

// A prefix already detached and off-link is left as it is when the
// prefixes are checked again: no second attempt to take it off-link.
KTEST(nd6_rtr, a_detached_prefix_checked_again_is_not_taken_off_link_twice)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	clear_routers();
	uint8_t b[56];
	const struct in6_addr all = a6("ff02::1");
	int n = ra_msg(b, 600, 0, 64, 10000, 5000, "2001:db8:47::");
	b[n] = ND_OPT_SOURCE_LINKADDR;
	b[n + 1] = 1;
	memcpy(b + n + 2, peer_mac, 6);
	feed(icmp_in(router(1), all, b, n + 8));
	feed(icmp_in(router(2), all, b, ra_msg(b, 600, 0, 64, 10000, 5000, "2001:db8:48::")));
	struct nd_prefix *p48 = nullptr;
	for (struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
		if (pr->prefix.s6_addr[5] == 0x48)
			p48 = pr;
	KT_ASSERT(p48 != nullptr);
	KT_EXPECT(p48->detached && !p48->onlink);
	nd6_debug = 1;
	initmsgbuf(debug_msgbuf, sizeof(debug_msgbuf));
	mutex_enter(softnet_lock);
	pfxlist_onlink_check();
	mutex_exit(softnet_lock);
	nd6_debug = 0;
	KT_EXPECT(!tsup_msgbuf_has("already off-link"));
	KT_EXPECT(!tsup_msgbuf_has("failed to make"));
	KT_EXPECT(p48->detached && !p48->onlink);
	struct in6_addr a47 = a6("2001:db8:47::211:22ff:fe33:4455");
	struct in6_addr a48 = a6("2001:db8:48::211:22ff:fe33:4455");
	mutex_enter(softnet_lock);
	while (nd_defrouter_list != nullptr)
		defrtrlist_del(nd_defrouter_list);
	struct in6_addr *both[] = {&a47, &a48};
	for (struct in6_addr *a : both) {
		struct in6_ifaddr *ia = in6_ifawithifp(ifp, a);
		if (ia != nullptr)
			in6_purgeaddr(ia);
	}
	nd6_purge(ifp);
	mutex_exit(softnet_lock);
	forget(router(1));
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

// Interface identifiers from hardware addresses by type and length: only
// 802.11 and 1394 addresses are cut to eight bytes, an identifier that is
// zero but for its universal bit is refused and one with any other byte set
// is not; neighbour data caps FDDI's and ARCnet's MTU.
KTEST(in6_ifattach, hardware_identifiers_by_type_and_length_and_the_capped_mtus)
{
	boot();
	static const struct {
		int type;
		int alen;
		uint8_t addr[16];
		const char *want;	// nullptr: refused
	} ids[] = {
		{IFT_ETHER, 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "fe80::211:22ff:fe33:4455"},
		{IFT_ETHER, 8, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}, "fe80::211:2233:4455:6677"},
		{IFT_ETHER, 10, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}, nullptr},
		{IN6_IFT_IEEE80211, 10, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99},
		    "fe80::211:2233:4455:6677"},
		{IFT_IEEE1394, 16, {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, "fe80::611:2233:4455:6677"},
		{IFT_IEEE1394, 8, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
		{IFT_IEEE1394, 8, {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
		{IFT_IEEE1394, 8, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, "fe80::200:100:0:0"},
		{IFT_IEEE1394, 8, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, "fe80::200:1:0:0"},
		{IFT_IEEE1394, 8, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, "fe80::200:0:0:1"},
		{IFT_IEEE1394, 8, {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "fe80::1:0:0:0"},
		{IFT_IEEE1394, 8, {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, "fe80::100:0"},
		{IFT_IEEE1394, 8, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, "fe80::1:0"},
		{IFT_IEEE1394, 8, {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, "fe80::100"},
		{IFT_IEEE1394, 8, {0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "fe80::400:0:0:0"},
		{IFT_ETHER, 6, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
		{IFT_ETHER, 6, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, nullptr},
		{IFT_ETHER, 6, {0x01, 0x11, 0x22, 0x33, 0x44, 0x55}, nullptr},
		{IFT_ETHER, 6, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, "fe80::11:22ff:fe33:4455"},
		{IFT_ETHER, 7, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, nullptr},
	};
	for (const auto &k : ids) {
		struct ifnet ifp;
		memset(&ifp, 0, sizeof(ifp));
		union {
			struct sockaddr_dl sdl;
			uint8_t space[48];
		} u;
		sockaddr_dl_init(&u.sdl, sizeof(u), 9, (uint8_t)k.type, nullptr, 0, k.addr,
		    (uint8_t)k.alen);
		ifp.if_sadl = &u.sdl;
		ifp.if_type = (uint8_t)k.type;
		struct in6_addr id = a6("fe80::");
		const int r = in6_get_hw_ifid(&ifp, &id);
		KT_EXPECT_EQ(r, k.want != nullptr ? 0 : -1);
		if (k.want != nullptr && r == 0)
			KT_EXPECT_STREQ(ip6_sprintf(&id), k.want);
	}
	static const struct {
		int type;
		uint64_t mtu;
		uint32_t max;
	} mtus[] = {
		{IN6_IFT_FDDI, 9000, 4352}, {IN6_IFT_FDDI, 4352, 4352}, {IN6_IFT_FDDI, 4351, 4351},
		{IN6_IFT_ARCNET, 65000, 60480}, {IN6_IFT_ARCNET, 60479, 60479}, {IFT_ETHER, 9000, 9000},
	};
	for (const auto &k : mtus) {
		struct ifnet ifp;
		memset(&ifp, 0, sizeof(ifp));
		ifp.if_type = (uint8_t)k.type;
		ifp.if_mtu = k.mtu;
		struct nd6_ifdata *nd = nd6_ifattach(&ifp);
		KT_ASSERT(nd != nullptr);
		KT_EXPECT_EQ(nd->max_mtu, k.max);
		nd6_ifdetach(nd);
	}
}

// A redirect from the first hop for a destination behind it: the host
// route it leaves names the whole target address as its gateway.
KTEST(icmp6, an_accepted_redirect_routes_the_destination_through_its_whole_target)
{
	struct ifnet *ifp = boot();
	struct sockaddr_in6 rdst, rmask, rgw;
	const struct in6_addr net = a6("2001:db8:61::");
	struct in6_addr mask, gw = PEER_LL;
	in6_prefixlen2mask(&mask, 64);
	in6_setscope(&gw, ifp, nullptr);
	sockaddr_in6_init(&rdst, &net, 0, 0, 0);
	sockaddr_in6_init(&rmask, &mask, 0, 0, 0);
	sockaddr_in6_init(&rgw, &gw, 0, 0, 0);
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&rdst, (const struct sockaddr *)&rgw,
	    (const struct sockaddr *)&rmask, RTF_GATEWAY | RTF_STATIC | RTF_UP, nullptr), 0);
	mutex_exit(softnet_lock);
	uint8_t rd[40];
	memset(rd, 0, sizeof(rd));
	rd[0] = 137;
	const struct in6_addr tgt = a6("fe80::1:2:3:4477"), dst = a6("2001:db8:61::5");
	memcpy(rd + 8, &tgt, 16);
	memcpy(rd + 24, &dst, 16);
	const uint64_t bad = icmp6_stat_get(ICMP6_STAT_BADREDIRECT);
	feed(icmp_in(PEER_LL, a6("fe80::211:22ff:fe33:4455"), rd, 40));
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADREDIRECT), bad);
	struct sockaddr_in6 sd;
	sockaddr_in6_init(&sd, &dst, 0, 0, 0);
	mutex_enter(softnet_lock);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&sd, 0);
	KT_EXPECT(rt != nullptr);
	if (rt != nullptr) {
		KT_EXPECT_EQ(rt->rt_flags & (RTF_HOST | RTF_GATEWAY | RTF_DYNAMIC),
		    (int)(RTF_HOST | RTF_GATEWAY | RTF_DYNAMIC));
		struct in6_addr want = tgt;
		in6_setscope(&want, ifp, nullptr);
		const struct sockaddr *g = rt->rt_gateway;
		KT_EXPECT(g != nullptr && g->sa_family == AF_INET6 &&
		    in6_equal(&((const struct sockaddr_in6 *)g)->sin6_addr, &want));
		const bool host = (rt->rt_flags & RTF_HOST) != 0;
		struct sockaddr_in6 hg = *(const struct sockaddr_in6 *)g;
		// The target of a router redirect is known as a router.
		const struct llinfo_nd6 *tl = entry(tgt);
		KT_EXPECT(tl != nullptr && tl->ln_is_router == 1);
		rtfree(rt);
		if (host)
			(void)rtrequest(RTM_DELETE, (const struct sockaddr *)&sd,
			    (const struct sockaddr *)&hg, nullptr, RTF_HOST, nullptr);
	}
	mutex_exit(softnet_lock);
	// A redirect whose target is its destination says the destination is
	// on the link: its neighbour entry is a host's, and no gateway route
	// is made for it.
	const struct in6_addr near = a6("2001:db8:61::6");
	memcpy(rd + 8, &near, 16);
	memcpy(rd + 24, &near, 16);
	feed(icmp_in(PEER_LL, a6("fe80::211:22ff:fe33:4455"), rd, 40));
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADREDIRECT), bad);
	const struct llinfo_nd6 *nl = entry(near);
	KT_ASSERT(nl != nullptr);
	KT_EXPECT_EQ(nl->ln_is_router, 0);
	KT_EXPECT((nl->ln_rt->rt_flags & RTF_GATEWAY) == 0);
	mutex_enter(softnet_lock);
	(void)rtrequest(RTM_DELETE, (const struct sockaddr *)&rdst, (const struct sockaddr *)&rgw,
	    (const struct sockaddr *)&rmask, 0, nullptr);
	mutex_exit(softnet_lock);
	forget(near);
	forget(tgt);
	drain(&sent);
	drain(&looped);
}

// The earlier add layout keeps each lifetime in its own field; a /128
// address gets no prefix route, a /127 one does; the old prefix requests
// are refused with their notice; a point-to-point destination must be
// IPv6 or absent.
KTEST(in6_control, old_layout_lifetimes_host_prefixes_and_refused_requests)
{
	struct ifnet *ifp = boot();
	ip6_dad_count = 0;
	union {
		struct in6_addr_request r;
		uint8_t b[sizeof(struct in6_addr_request)];
	} u;
	memset(&u, 0, sizeof(u));
	memcpy(u.b, "tse0", 5);
	const struct in6_addr a = a6("2001:db8:56::1");
	struct sockaddr_in6 sa;
	sockaddr_in6_init(&sa, &a, 0, 0, 0);
	memcpy(u.b + 16, &sa, sizeof(sa));
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, 64);
	struct sockaddr_in6 sm;
	sockaddr_in6_init(&sm, &mask, 0, 0, 0);
	memcpy(u.b + 16 + 2 * 28, &sm, sizeof(sm));
	const uint32_t vl = 7200, pl = 3600;
	memcpy(u.b + 112, &vl, 4);
	memcpy(u.b + 116, &pl, 4);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR_OLD, &u, ifp, curlwp), 0);
	struct in6_ifaddr *ia = in6_ifawithifp(ifp, &a);
	KT_EXPECT(ia != nullptr);
	if (ia != nullptr) {
		KT_EXPECT_EQ(ia->ia6_lifetime.ia6t_vltime, 7200u);
		KT_EXPECT_EQ(ia->ia6_lifetime.ia6t_pltime, 3600u);
		KT_EXPECT(ia->ia_prefixroute);
		in6_purgeaddr(ia);
	}
	static const struct { const char *addr; int plen; bool route; } hosts[] = {
		{"2001:db8:57::1", 128, false}, {"2001:db8:58::1", 127, true},
	};
	for (const auto &h : hosts) {
		struct in6_addr_request r;
		memset(&r, 0, sizeof(r));
		memcpy(r.ifra_name, "tse0", 5);
		const struct in6_addr ha = a6(h.addr);
		sockaddr_in6_init(&r.ifra_addr, &ha, 0, 0, 0);
		in6_prefixlen2mask(&mask, h.plen);
		sockaddr_in6_init(&r.ifra_prefixmask, &mask, 0, 0, 0);
		r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
		KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &r, ifp, curlwp), 0);
		struct in6_ifaddr *hia = in6_ifawithifp(ifp, &ha);
		KT_EXPECT(hia != nullptr);
		if (hia != nullptr) {
			KT_EXPECT_EQ(hia->ia_prefixroute, h.route);
			in6_purgeaddr(hia);
		}
	}
	// A mask one byte longer than its record is refused, nothing added.
	{
		struct in6_addr_request r;
		memset(&r, 0, sizeof(r));
		memcpy(r.ifra_name, "tse0", 5);
		const struct in6_addr la = a6("2001:db8:59::1");
		sockaddr_in6_init(&r.ifra_addr, &la, 0, 0, 0);
		in6_prefixlen2mask(&mask, 64);
		sockaddr_in6_init(&r.ifra_prefixmask, &mask, 0, 0, 0);
		r.ifra_prefixmask.sin6_len = sizeof(struct sockaddr_in6) + 1;
		r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
		KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &r, ifp, curlwp), EINVAL);
		struct in6_ifaddr *lia = in6_ifawithifp(ifp, &la);
		KT_EXPECT(lia == nullptr);
		if (lia != nullptr)
			in6_purgeaddr(lia);
	}
	static const u_long gone[] = {0x80486964, 0x80486966, 0xc0486965, 0x806c6967, 0x806c6968,
		0x806c6969};
	for (u_long cmd : gone) {
		initmsgbuf(debug_msgbuf, sizeof(debug_msgbuf));
		uint8_t junk[sizeof(struct in6_addr_request)] = {};
		KT_EXPECT_EQ(in6_control(nullptr, cmd, junk, ifp, curlwp), EOPNOTSUPP);
		if (!tsup_msgbuf_has("prefix ioctls are now invalidated"))
			ktest_fail_values(__FILE__, __LINE__, "no notice for", (long)cmd, 0);
	}
	mutex_exit(softnet_lock);
	// The destination's family is checked before anything else: an
	// over-long mask is the next refusal.
	struct ifnet p2p;
	memset(&p2p, 0, sizeof(p2p));
	p2p.if_flags = IFF_POINTOPOINT;
	static const struct { int family; int error; } dsts[] = {
		{0, EINVAL}, {AF_INET6, EINVAL}, {AF_INET, EAFNOSUPPORT}, {1, EAFNOSUPPORT},
	};
	for (const auto &d : dsts) {
		struct in6_addr_request r;
		memset(&r, 0, sizeof(r));
		r.ifra_dstaddr.sin6_family = (uint8_t)d.family;
		r.ifra_prefixmask.sin6_len = sizeof(struct sockaddr_in6) + 1;
		KT_EXPECT_EQ(in6_update_ifa(&p2p, &r, nullptr, 0), d.error);
	}
	ip6_dad_count = 1;
	drain(&sent);
}

// An error quoting only the UDP ports still reaches the connected socket,
// three bytes do not; a datagram sent from an unbound socket binds it to a
// port first.
KTEST(udp6, errors_quoting_just_the_ports_and_a_send_from_an_unbound_socket)
{
	struct ifnet *ifp = boot();
	struct in6_addr_request r;
	memset(&r, 0, sizeof(r));
	memcpy(r.ifra_name, "tse0", 5);
	const struct in6_addr ours = a6("2001:db8:62::1"), far = a6("2001:db8:62::5");
	sockaddr_in6_init(&r.ifra_addr, &ours, 0, 0, 0);
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, 64);
	sockaddr_in6_init(&r.ifra_prefixmask, &mask, 0, 0, 0);
	r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	ip6_dad_count = 0;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &r, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	struct socket *so = udp6_connected(ours, 5100, far, 5101);
	static const struct { int quoted; int error; } lens[] = {{8, ECONNREFUSED}, {4, ECONNREFUSED},
		{3, 0}};
	for (const auto &k : lens) {
		uint8_t b[8 + 40 + 8];
		memset(b, 0, sizeof(b));
		b[0] = 1;
		b[1] = 4;
		b[8] = 0x60;
		b[8 + 6] = 17;
		b[8 + 7] = 64;
		memcpy(b + 8 + 8, &ours, 16);
		memcpy(b + 8 + 24, &far, 16);
		uint8_t *u = b + 8 + 40;
		u[0] = 5100 >> 8;
		u[1] = 5100 & 0xff;
		u[2] = 5101 >> 8;
		u[3] = 5101 & 0xff;
		u[5] = 8;
		so->so_error = 0;
		feed(icmp_in(a6("2001:db8:62::9"), ours, b, 8 + 40 + k.quoted, 64));
		KT_EXPECT_EQ((int)so->so_error, k.error);
		if ((int)so->so_error != k.error)
			ktest_fail_values(__FILE__, __LINE__, "quoted bytes", k.quoted, k.error);
	}
	soclose(so);

	struct socket *u;
	KT_ASSERT_EQ(socreate(AF_INET6, &u, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	KT_EXPECT_EQ(sotoin6pcb(u)->in6p_lport, 0);
	struct sockaddr_in6 to;
	sockaddr_in6_init(&to, &far, htons(5101), 0, 0);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	memcpy(mtod(m, void *), "abcd", 4);
	m->m_len = m->m_pkthdr.len = 4;
	KT_EXPECT_EQ(sosend(u, (struct sockaddr *)&to, nullptr, m, nullptr, 0, curlwp), 0);
	KT_EXPECT(sotoin6pcb(u)->in6p_lport != 0);
	soclose(u);
	struct in6_if_request del;
	memset(&del, 0, sizeof(del));
	memcpy(del.ifr_name, "tse0", 5);
	sockaddr_in6_init(&del.ifr_ifru.ifru_addr, &ours, 0, 0, 0);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_DEL_ADDR, &del, ifp, curlwp), 0);
	nd6_purge(ifp);
	mutex_exit(softnet_lock);
	drain(&sent);
	drain(&looped);
}

// A port held on the wildcard address: another socket binds it on one of
// our addresses only with reuse; a reserved port needs a caller allowed to
// bind it.
KTEST(in6_pcb, a_wildcard_holder_keeps_its_port_and_reserved_ports_need_a_caller)
{
	struct ifnet *ifp = boot();
	const struct in6_addr ours = a6("2001:db8:72::1");
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(in6_addr_add(ifp, &ours, 64, 0), 0);
	mutex_exit(softnet_lock);
	auto bind_to = [](struct socket *so, const struct in6_addr &a, uint16_t port) {
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		struct sockaddr_in6 sa;
		sockaddr_in6_init(&sa, &a, htons(port), 0, 0);
		memcpy(mtod(nam, void *), &sa, sizeof(sa));
		nam->m_len = sizeof(sa);
		const int error = sobind(so, nam, curlwp);
		m_freem(nam);
		return error;
	};
	struct socket *holder;
	KT_ASSERT_EQ(socreate(AF_INET6, &holder, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	KT_EXPECT_EQ(bind_to(holder, in6addr_any, 7200), 0);
	static const struct { short opts; int error; } others[] = {
		{0, EADDRINUSE}, {SO_REUSEADDR, 0},
	};
	for (const auto &o : others) {
		struct socket *so;
		KT_ASSERT_EQ(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
		so->so_options |= o.opts;
		KT_EXPECT_EQ(bind_to(so, ours, 7200), o.error);
		soclose(so);
	}
	// A port picked for a socket on our address skips the one the wildcard
	// holder has: with a range of that port alone there is none to pick.
	const int amin = ip6_anonportmin, amax = ip6_anonportmax;
	ip6_anonportmin = ip6_anonportmax = 7200;
	{
		struct socket *so;
		KT_ASSERT_EQ(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
		KT_EXPECT(bind_to(so, ours, 0) != 0);
		KT_EXPECT(sotoin6pcb(so)->in6p_lport != htons(7200));
		soclose(so);
	}
	ip6_anonportmin = amin;
	ip6_anonportmax = amax;
	soclose(holder);

	static const struct { uint16_t port; bool caller; int error; } ports[] = {
		{80, false, EACCES}, {1023, false, EACCES}, {1024, false, 0}, {80, true, 0},
	};
	for (const auto &k : ports) {
		struct socket *so;
		KT_ASSERT_EQ(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
		struct sockaddr_in6 sa;
		sockaddr_in6_init(&sa, &ours, htons(k.port), 0, 0);
		solock(so);
		const int error = in6_pcbbind(sotoin6pcb(so), &sa, k.caller ? curlwp : nullptr);
		sounlock(so);
		KT_EXPECT_EQ(error, k.error);
		if (error != k.error)
			ktest_fail_values(__FILE__, __LINE__, "port", k.port, k.caller);
		soclose(so);
	}
	mutex_enter(softnet_lock);
	in6_purgeaddr(in6_ifawithifp(ifp, &ours));
	mutex_exit(softnet_lock);
}

// A neighbour first heard of through its solicitation is no router.
KTEST(nd6, a_neighbour_learnt_from_a_solicitation_is_no_router)
{
	boot();
	uint8_t b[32];
	const struct in6_addr from = a6("fe80::1:99");
	static const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x99};
	struct in6_addr sn;
	in6_solicited_node(&sn, &OUR_LL, nullptr);
	feed(icmp_in(from, sn, b, nd_msg(b, 135, 0, OUR_LL, 1, mac)));
	const struct llinfo_nd6 *ln = entry(from);
	KT_ASSERT(ln != nullptr);
	KT_EXPECT_EQ(ln->ln_is_router, 0);
	const uint8_t *got = entry_mac(from);
	KT_EXPECT(got != nullptr && memcmp(got, mac, 6) == 0);
	forget(from);
	drain(&sent);
}

// A new interface reports its solicited-node group but never the link's
// all-nodes group; a Done for a group it leaves goes to ff02::2 exactly.
KTEST(mld, a_new_interface_reports_all_but_all_nodes_and_done_goes_to_all_routers)
{
	boot();
	drain(&sent);
	ip6_dad_count = 0;
	struct ifnet *ifp = attach(&tem, "tsm", new_mac, 1500);
	also_recorded = ifp;
	mutex_enter(softnet_lock);
	ifp->if_flags |= IFF_RUNNING;
	if_up(ifp);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	struct mld_out {
		int type;
		struct in6_addr dst, group;
	};
	auto collect = [](mld_out *o, int room) {
		int n = 0;
		struct mbuf *m;
		while ((m = IF_DEQUEUE(&sent)) != nullptr) {
			uint8_t b[14 + 40 + 8 + 24];
			if (m->m_pkthdr.len >= (int)sizeof(b)) {
				m_copydata(m, 0, sizeof(b), b);
				if (b[14 + 6] == 0 && b[14 + 40] == 58 && n < room) {
					o[n].type = b[14 + 48];
					memcpy(&o[n].dst, b + 14 + 24, 16);
					memcpy(&o[n].group, b + 14 + 56, 16);
					n++;
				}
			}
			m_freem(m);
		}
		return n;
	};
	mld_out got[16];
	int n = collect(got, 16);
	const struct in6_addr all = a6("ff02::1"), sn = a6("ff02::1:ff00:3");
	bool solicited = false;
	for (int i = 0; i < n; i++) {
		KT_EXPECT(!in6_equal(&got[i].group, &all));
		solicited |= got[i].type == 131 && in6_equal(&got[i].group, &sn);
	}
	KT_EXPECT(solicited);
	struct in6_addr g = a6("ff02::1:9");
	in6_setscope(&g, ifp, nullptr);
	int e;
	mutex_enter(softnet_lock);
	struct in6_multi *m = in6_addmulti(&g, ifp, &e);
	mutex_exit(softnet_lock);
	KT_ASSERT(m != nullptr);
	(void)collect(got, 16);
	mutex_enter(softnet_lock);
	in6_delmulti(m);
	mutex_exit(softnet_lock);
	n = collect(got, 16);
	const struct in6_addr routers = a6("ff02::2"), wire = a6("ff02::1:9");
	int dones = 0;
	for (int i = 0; i < n; i++) {
		if (got[i].type != 132)
			continue;
		dones++;
		KT_EXPECT(in6_equal(&got[i].dst, &routers));
		KT_EXPECT(in6_equal(&got[i].group, &wire));
	}
	KT_EXPECT_EQ(dones, 1);
	also_recorded = nullptr;
}

// Packet-filter pseudo-interfaces (type 245) and interfaces that cannot
// carry multicast get no IPv6 when they come up; the same interfaces as
// plain multicast Ethernet do.
KTEST(in6_ifattach, filter_pseudo_interfaces_and_non_multicast_links_get_no_link_local)
{
	boot();
	static const uint8_t m1[6] = {0x02, 0, 0, 0, 0x24, 0x05}, m2[6] = {0x02, 0, 0, 0, 0x24, 0x06};
	struct ifnet *pf = attach(&tes, "tsp", m1, 1500);
	struct ifnet *nm = attach(&tez, "tsn", m2, 1500);
	struct ifnet *const both[] = {pf, nm};
	ip6_dad_count = 0;
	mutex_enter(softnet_lock);
	pf->if_type = 245;
	nm->if_flags &= ~IFF_MULTICAST;
	for (struct ifnet *i : both) {
		i->if_flags |= IFF_RUNNING;
		if_up(i);
	}
	mutex_exit(softnet_lock);
	KT_EXPECT(in6ifa_ifpforlinklocal(pf, 0) == nullptr);
	KT_EXPECT(in6ifa_ifpforlinklocal(nm, 0) == nullptr);
	mutex_enter(softnet_lock);
	pf->if_type = IFT_ETHER;
	nm->if_flags |= IFF_MULTICAST;
	for (struct ifnet *i : both) {
		if_down(i);
		if_up(i);
	}
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	KT_EXPECT(in6ifa_ifpforlinklocal(pf, 0) != nullptr);
	KT_EXPECT(in6ifa_ifpforlinklocal(nm, 0) != nullptr);
	drain(&sent);
}

// An address detached with its prefix starts duplicate detection at once
// when it is attached again: its first solicitation goes out before any
// time passes.
KTEST(nd6_rtr, a_reattached_address_solicits_for_duplicates_at_once)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	clear_routers();
	uint8_t b[56];
	const struct in6_addr all = a6("ff02::1");
	int n = ra_msg(b, 600, 0, 64, 10000, 5000, "2001:db8:4a::");
	b[n] = ND_OPT_SOURCE_LINKADDR;
	b[n + 1] = 1;
	memcpy(b + n + 2, peer_mac, 6);
	feed(icmp_in(router(1), all, b, n + 8));
	feed(icmp_in(router(2), all, b, ra_msg(b, 600, 0, 64, 10000, 5000, "2001:db8:4b::")));
	struct in6_addr a4b = a6("2001:db8:4b::211:22ff:fe33:4455");
	struct in6_ifaddr *ia = in6_ifawithifp(ifp, &a4b);
	KT_ASSERT(ia != nullptr);
	KT_EXPECT_EQ(ia->ia6_flags & IN6A_DETACHED, IN6A_DETACHED);
	drain(&sent);
	ip6_dad_count = 1;
	struct in6_addr r1 = router(1);
	in6_setscope(&r1, ifp, nullptr);
	mutex_enter(softnet_lock);
	struct nd_defrouter *d1 = defrouter_lookup(&r1, ifp);
	if (d1 != nullptr)
		defrtrlist_del(d1);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ia->ia6_flags & IN6A_DETACHED, 0u);
	KT_EXPECT(ia->ia6_flags & IN6A_TENTATIVE);
	uint8_t pkt[128];
	bool probed = false;
	int len;
	while ((len = sent_icmp6(135, pkt, sizeof(pkt))) > 0) {
		struct in6_addr src, tgt;
		memcpy(&src, pkt + 8, 16);
		memcpy(&tgt, pkt + 48, 16);
		probed |= in6_is_unspecified(&src) && in6_equal(&tgt, &a4b);
	}
	KT_EXPECT(probed);
	mutex_enter(softnet_lock);
	while (nd_defrouter_list != nullptr)
		defrtrlist_del(nd_defrouter_list);
	struct in6_addr a4a = a6("2001:db8:4a::211:22ff:fe33:4455");
	struct in6_addr *both[] = {&a4a, &a4b};
	for (struct in6_addr *a : both) {
		struct in6_ifaddr *x = in6_ifawithifp(ifp, a);
		if (x != nullptr)
			in6_purgeaddr(x);
	}
	nd6_purge(ifp);
	mutex_exit(softnet_lock);
	forget(router(1));
	ip6_accept_rtadv = 0;
	drain(&sent);
}

// A router solicitation reaches a forwarding node that takes no
// advertisements itself; it is checked by hop limit, code, length and its
// link-layer option, and teaches the sender's address.
KTEST(nd6_rtr, solicitations_are_checked_and_teach_the_senders_link_address)
{
	(void)boot();
	static const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x77};
	enum { NONE = -1 };
	static const struct {
		const char *what;
		bool forwarding, accept;
		bool unspecified;	// from ::
		int hlim, code;
		int body;		// message bytes before options (8 is whole)
		int optunits;		// source link-layer option length, NONE for no option
		int badrs, tooshort, badcode;
		bool learnt;
	} cases[] = {
		{"plain with the option", true, false, false, 255, 0, 8, 1, 0, 0, 0, true},
		{"no option", true, false, false, 255, 0, 8, NONE, 0, 0, 0, false},
		{"hop limit 254", true, false, false, 254, 0, 8, 1, 1, 0, 0, false},
		{"option two units long", true, false, false, 255, 0, 8, 2, 1, 0, 0, false},
		{"option of length 0", true, false, false, 255, 0, 8, 0, 0, 0, 0, false},
		{"from the unspecified address", true, false, true, 255, 0, 8, 1, 0, 0, 0, false},
		{"code 1", true, false, false, 255, 1, 8, 1, 0, 0, 1, false},
		{"seven bytes", true, false, false, 255, 0, 7, NONE, 0, 1, 0, false},
		{"not forwarding", false, false, false, 255, 0, 8, 1, 0, 0, 0, false},
		{"taking advertisements", true, true, false, 255, 0, 8, 1, 0, 0, 0, false},
	};
	for (const auto &c : cases) {
		ip6_forwarding = c.forwarding;
		ip6_accept_rtadv = c.accept;
		uint8_t b[24];
		memset(b, 0, sizeof(b));
		b[0] = ND_ROUTER_SOLICIT;
		b[1] = (uint8_t)c.code;
		int n = c.body;
		if (c.optunits != NONE) {
			b[n] = ND_OPT_SOURCE_LINKADDR;
			b[n + 1] = (uint8_t)c.optunits;
			memcpy(b + n + 2, mac, 6);
			n += c.optunits == 0 ? 8 : c.optunits * 8;
		}
		const uint64_t badrs = icmp6_stat_get(ICMP6_STAT_BADRS),
			       tooshort = icmp6_stat_get(ICMP6_STAT_TOOSHORT),
			       badcode = icmp6_stat_get(ICMP6_STAT_BADCODE);
		const struct in6_addr src = c.unspecified ? a6("::") : PEER_LL;
		feed(icmp_in(src, OUR_LL, b, n, c.hlim));
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADRS) - badrs, (uint64_t)c.badrs);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_TOOSHORT) - tooshort, (uint64_t)c.tooshort);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADCODE) - badcode, (uint64_t)c.badcode);
		const uint8_t *got = entry_mac(PEER_LL);
		KT_EXPECT_EQ(got != nullptr && memcmp(got, mac, 6) == 0, c.learnt);
		if (!c.learnt)
			KT_EXPECT(entry(PEER_LL) == nullptr);
		// A soliciting node is a host, whatever it was taken for before.
		if (c.learnt) {
			struct llinfo_nd6 *ln = entry(PEER_LL);
			KT_ASSERT(ln != nullptr);
			KT_EXPECT_EQ(ln->ln_is_router, 0);
			ln->ln_is_router = 1;
			feed(icmp_in(src, OUR_LL, b, n, c.hlim));
			KT_EXPECT_EQ(entry(PEER_LL)->ln_is_router, 0);
		}
		forget(PEER_LL);
	}
	ip6_forwarding = 0;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

// An advertisement's MTU option is taken between the minimum MTU and the
// link's own (or its smaller configured maximum), both ends included; a
// prefix option is taken only whole, with a length up to 128, and neither
// multicast nor link-local.
KTEST(nd6_rtr, advertised_mtus_and_prefix_options_at_their_bounds)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	clear_routers();
	struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	const uint32_t max0 = nd->max_mtu, link0 = nd->link_mtu;
	KT_EXPECT_EQ(ifp->if_mtu, 1500u);
	const struct in6_addr all = a6("ff02::1");
	const uint32_t SENTINEL = 9999;
	static const struct {
		uint32_t mtu, max_mtu;
		int units;
		bool taken;
	} mtus[] = {
		{1279, 1500, 1, false}, {1280, 1500, 1, true}, {1281, 1500, 1, true},
		{1500, 1500, 1, true}, {1501, 1500, 1, false}, {1400, 1400, 1, true},
		{1401, 1400, 1, false}, {1500, 0, 1, true}, {1501, 0, 1, false},
		{1501, 1600, 1, false}, {1400, 1500, 2, false},
	};
	for (const auto &c : mtus) {
		nd->max_mtu = c.max_mtu;
		nd->link_mtu = SENTINEL;
		uint8_t b[48];
		int n = ra_msg(b, 0, 0);
		b[n] = ND_OPT_MTU;
		b[n + 1] = (uint8_t)c.units;
		for (int i = 0; i < 4; i++)
			b[n + 4 + i] = (uint8_t)(c.mtu >> (24 - 8 * i));
		n += 8 * c.units;
		feed(icmp_in(router(1), all, b, n));
		KT_EXPECT_EQ(nd->link_mtu, c.taken ? c.mtu : SENTINEL);
	}
	// On a link of a large MTU each of the option's four bytes counts.
	const uint64_t ifmtu0 = ifp->if_mtu;
	ifp->if_mtu = 0x7f000000;
	nd->max_mtu = 0;
	static const uint32_t wide[] = {0x01020304, 0x00810000, 0x00008001, 0x7f000000};
	for (uint32_t mtu : wide) {
		nd->link_mtu = SENTINEL;
		uint8_t b[48];
		int n = ra_msg(b, 0, 0);
		b[n] = ND_OPT_MTU;
		b[n + 1] = 1;
		for (int i = 0; i < 4; i++)
			b[n + 4 + i] = (uint8_t)(mtu >> (24 - 8 * i));
		n += 8;
		feed(icmp_in(router(1), all, b, n));
		KT_EXPECT_EQ(nd->link_mtu, mtu);
	}
	ifp->if_mtu = ifmtu0;
	nd->max_mtu = max0;
	nd->link_mtu = link0;
	// Fifteen bytes are too short for an advertisement, sixteen are not.
	for (int len = 15; len <= 16; len++) {
		uint8_t b[48];
		(void)ra_msg(b, 700, 0);
		const uint64_t badlen = icmp6_stat_get(ICMP6_STAT_BADLEN);
		feed(icmp_in(router(2), all, b, len));
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADLEN) - badlen, len == 15 ? 1u : 0u);
		KT_EXPECT_EQ(routers(), len == 15 ? 0 : 1);
	}
	clear_routers();

	static const struct {
		const char *prefix;
		int units, plen;
		bool taken;
	} pfxs[] = {
		{"2001:db8:70::", 4, 64, true},
		{"2001:db8:71::", 4, 128, true},
		{"2001:db8:72::", 4, 129, false},
		{"2001:db8:73::", 5, 64, false},
		{"2001:db8:74::", 3, 64, false},
		{"ff05::", 4, 64, false},
		{"fe80::", 4, 64, false},
	};
	for (const auto &c : pfxs) {
		uint8_t b[64];
		memset(b, 0, sizeof(b));
		int n = ra_msg(b, 0, 0, c.plen, 3600, 1800, c.prefix);
		b[17] = (uint8_t)c.units;
		n = 16 + 8 * c.units;
		feed(icmp_in(router(1), all, b, n));
		const struct in6_addr want = a6(c.prefix);
		bool found = false;
		for (const struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
			if (in6_equal(&pr->prefix, &want) && pr->plen == c.plen && pr->ifp == ifp) {
				found = true;
				KT_EXPECT_EQ(pr->vltime, 3600u);
				KT_EXPECT_EQ(pr->pltime, 1800u);
			}
		KT_EXPECT_EQ(found, c.taken);
		for (const struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
			KT_EXPECT_LE(pr->plen, 128);
	}
	static uint8_t rq[2016];
	memset(rq, 0, sizeof(rq));
	memcpy(rq, "tse0", 5);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_FLUSH_PREFIXES, rq, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	KT_EXPECT(only_linklocal_prefixes());
	KT_EXPECT_EQ(routers(), 0);
	ip6_accept_rtadv = 0;
	drain(&sent);
}

// The control program's lists hold ten records each and never write past
// them; a record's expiry is its last update plus its lifetime, 0 for an
// infinite one; a prefix names at most ten of its routers but counts all.
KTEST(nd6_rtr, the_lists_hold_ten_records_and_their_expiries)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	clear_routers();
	const struct in6_addr all = a6("ff02::1");
	uint8_t b[48];
	// Eleven routers, all advertising one prefix; then nine more prefixes
	// (one of them for ever): eleven with the link-local one, the shared
	// one the tenth listed (the newest come first).
	for (int i = 1; i <= 11; i++)
		feed(icmp_in(router(i), all, b, ra_msg(b, (uint16_t)(100 + i), 0, 64, 5000, 4000,
						      "2001:db8:80::")));
	KT_EXPECT_EQ(routers(), 11);
	char name[16];
	for (int i = 1; i <= 8; i++) {
		snprintf(name, sizeof(name), "2001:db8:8%d::", i);
		feed(icmp_in(router(1), all, b, ra_msg(b, 101, 0, 64, 6000 + i, 10, name)));
	}
	feed(icmp_in(router(1), all, b, ra_msg(b, 101, 0, 64, 0xffffffff, 0xffffffff,
					  "2001:db8:8a::")));
	static uint8_t rq[2016 + 400];
	memset(rq, 0xee, sizeof(rq));
	memcpy(rq, "tse0", 5);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_GET_ROUTERS, rq, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	for (int i = 0; i < 10; i++) {
		const uint8_t *r = rq + 16 + 28 * i;
		const int life = r[18] | r[19] << 8;
		KT_EXPECT_GE(life, 101);
		KT_EXPECT_LE(life, 111);
		const uint32_t expire = (uint32_t)(r[20] | r[21] << 8 | r[22] << 16 | r[23] << 24);
		KT_EXPECT_EQ(expire, (uint32_t)time_second + (uint32_t)life);
		KT_EXPECT_EQ(r[24] | r[25] << 8, (int)ifp->if_index);
	}
	// Past the tenth record the buffer is as it was.
	for (int i = 296; i < 296 + 28; i++)
		KT_EXPECT_EQ(rq[i], 0xee);
	memset(rq, 0xee, sizeof(rq));
	memcpy(rq, "tse0", 5);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_GET_PREFIXES, rq, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	const struct in6_addr shared = a6("2001:db8:80::"), ever = a6("2001:db8:8a::");
	int seen_shared = 0, seen_ever = 0, seen_timed = 0;
	for (int i = 0; i < 10; i++) {
		const uint8_t *p = rq + 16 + 200 * i;
		struct in6_addr a;
		memcpy(&a, p, 16);
		const uint32_t vl = (uint32_t)(p[24] | p[25] << 8 | p[26] << 16 | p[27] << 24);
		const uint32_t expire = (uint32_t)(p[32] | p[33] << 8 | p[34] << 16 | p[35] << 24);
		const int advrtrs = p[38] | p[39] << 8;
		if (in6_equal(&a, &shared)) {
			seen_shared++;
			KT_EXPECT_EQ(advrtrs, 11);
			KT_EXPECT_EQ(vl, 5000u);
			KT_EXPECT_EQ(expire, (uint32_t)time_second + 5000);
			// Ten distinct routers named.
			for (int j = 0; j < 10; j++) {
				const uint8_t *x = p + 40 + 16 * j;
				KT_EXPECT(x[0] == 0xfe && x[1] == 0x80 && x[15] >= 1 && x[15] <= 11);
				for (int k = 0; k < j; k++)
					KT_EXPECT(x[15] != p[40 + 16 * k + 15]);
			}
		} else if (in6_equal(&a, &ever)) {
			seen_ever++;
			KT_EXPECT_EQ(vl, 0xffffffffu);
			KT_EXPECT_EQ(expire, 0u);
			KT_EXPECT_EQ(advrtrs, 1);
		} else if (a.s6_addr[0] == 0x20) {
			seen_timed++;
			KT_EXPECT_EQ(expire, (uint32_t)time_second + vl);
			KT_EXPECT_EQ(advrtrs, 1);
		}
	}
	KT_EXPECT_EQ(seen_shared, 1);
	KT_EXPECT_EQ(seen_ever, 1);
	KT_EXPECT_EQ(seen_timed, 8);
	for (int i = 2016; i < 2016 + 200; i++)
		KT_EXPECT_EQ(rq[i], 0xee);
	memset(rq, 0, sizeof(rq));
	memcpy(rq, "tse0", 5);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_FLUSH_PREFIXES, rq, ifp, curlwp), 0);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_FLUSH_ROUTERS, rq, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	KT_EXPECT(nd_defrouter_list == nullptr);
	// A request of this family it does not know is answered with nothing
	// done and no error.
	memset(rq, 0xee, sizeof(rq));
	KT_EXPECT_EQ(nd6_rtr_ioctl(0x12345678, rq), 0);
	KT_EXPECT_EQ(rq[16], 0xee);
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

// The once-a-second runs: a router goes the second after its lifetime has
// run out, not at it, one without an expiry never; a prefix no address
// holds the second after its valid lifetime, an infinite one never.
KTEST(nd6_rtr, routers_and_prefixes_go_the_second_after_their_lifetimes)
{
	struct ifnet *ifp = boot();
	(void)ifp;
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	clear_routers();
	const struct in6_addr all = a6("ff02::1");
	uint8_t b[48];
	const time_t t0 = time_second;
	// On-link only: no address holds the first prefix.
	int n = ra_msg(b, 10, 0, 64, 30, 20, "2001:db8:90::");
	b[19] = 0x80;
	feed(icmp_in(router(1), all, b, n));
	feed(icmp_in(router(2), all, b, ra_msg(b, 20, 0, 64, 0xffffffff, 0xffffffff,
					  "2001:db8:91::")));
	feed(icmp_in(router(3), all, b, ra_msg(b, 5, 0)));
	KT_ASSERT_EQ(routers(), 3);
	// The third router's expiry taken away: it stays.
	for (struct nd_defrouter *d = nd_defrouter_list; d != nullptr; d = d->next)
		if (d->rtaddr.s6_addr[15] == 3)
			d->expire = 0;
	const struct in6_addr p90 = a6("2001:db8:90::"), p91 = a6("2001:db8:91::");
	auto has_prefix = [](const struct in6_addr &p) {
		for (const struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
			if (in6_equal(&pr->prefix, &p) && pr->plen == 64)
				return true;
		return false;
	};
	auto has_router = [](int i) {
		for (const struct nd_defrouter *d = nd_defrouter_list; d != nullptr; d = d->next)
			if (d->rtaddr.s6_addr[15] == i)
				return true;
		return false;
	};
	static const struct {
		int after;
		bool r1, r2, p90;
	} steps[] = {
		{9, true, true, true}, {10, true, true, true}, {11, false, true, true},
		{20, false, true, true}, {21, false, false, true}, {30, false, false, true},
		{31, false, false, false}, {100000, false, false, false},
	};
	for (const auto &s : steps) {
		time_second = t0 + s.after;
		mutex_enter(softnet_lock);
		nd6_defrouter_timer();
		nd6_prefix_timer();
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(has_router(1), s.r1);
		KT_EXPECT_EQ(has_router(2), s.r2);
		KT_EXPECT(has_router(3));
		KT_EXPECT_EQ(has_prefix(p90), s.p90);
		KT_EXPECT(has_prefix(p91));
		if (ktest_failed()) {
			ktest_fail_values(__FILE__, __LINE__, "seconds after", s.after, 0);
			break;
		}
	}
	time_second = t0;
	static uint8_t rq[2016];
	memset(rq, 0, sizeof(rq));
	memcpy(rq, "tse0", 5);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_FLUSH_PREFIXES, rq, ifp, curlwp), 0);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_FLUSH_ROUTERS, rq, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

// Every prefix option of an advertisement is taken, wherever it lies
// among the others.
KTEST(nd6_rtr, every_prefix_option_among_the_others_is_taken)
{
	struct ifnet *ifp = boot();
	ip6_accept_rtadv = 1;
	ip6_dad_count = 0;
	clear_routers();
	uint8_t b[160];
	memset(b, 0, sizeof(b));
	(void)ra_msg(b, 0, 0);
	int n = 16;
	auto prefix_opt = [&](const char *pfx) {
		uint8_t *o = b + n;
		o[0] = ND_OPT_PREFIX_INFORMATION;
		o[1] = 4;
		o[2] = 64;
		o[3] = 0x80;
		o[7] = 100;	// valid 100 s
		o[11] = 50;	// preferred 50 s
		const struct in6_addr p = a6(pfx);
		memcpy(o + 16, &p, 16);
		n += 32;
	};
	b[n] = ND_OPT_MTU;
	b[n + 1] = 1;
	b[n + 6] = 0x05;
	b[n + 7] = 0xdc;
	n += 8;
	prefix_opt("2001:db8:a1::");
	b[n] = 99;	// an option no one knows, two units long
	b[n + 1] = 2;
	n += 16;
	prefix_opt("2001:db8:a2::");
	prefix_opt("2001:db8:a3::");
	feed(icmp_in(router(1), a6("ff02::1"), b, n));
	static const char *const want[] = {"2001:db8:a1::", "2001:db8:a2::", "2001:db8:a3::"};
	for (const char *w : want) {
		const struct in6_addr p = a6(w);
		bool found = false;
		for (const struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
			found |= in6_equal(&pr->prefix, &p) && pr->plen == 64 && pr->vltime == 100 &&
			    pr->pltime == 50;
		KT_EXPECT(found);
		if (!found)
			ktest_fail(__FILE__, __LINE__, w);
	}
	static uint8_t rq[2016];
	memset(rq, 0, sizeof(rq));
	memcpy(rq, "tse0", 5);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, ND6IOC_FLUSH_PREFIXES, rq, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	ip6_accept_rtadv = 0;
	drain(&sent);
}

// The control program's interface records: the old layout word by word
// after the name, and what each setting request takes or leaves.
KTEST(nd6, interface_records_by_layout_and_what_each_setting_takes)
{
	struct ifnet *ifp = boot();
	mutex_enter(softnet_lock);
	struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	KT_ASSERT(nd != nullptr);
	const struct nd6_ifdata saved = *nd;
	nd->link_mtu = 1400;
	nd->reachable_time = 0x1234;
	nd->recalc_timer = 0x2345;
	nd->cur_hop_limit = 0x56;
	nd->nd_flags = NDIF_DO_NUD | NDIF_OVERRIDE_RA;
	uint8_t old[48];
	memset(old, 0xee, sizeof(old));
	KT_EXPECT_EQ(nd6_ioctl(ND6IOC_GET_IFINFO_OLD, old, ifp), 0);
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(old[i], 0xee);
	uint32_t w[7];
	memcpy(w, old + 16, sizeof(w));
	const uint32_t want[7] = {1400, 1500, 30000, 0x1234, 1000, NDIF_DO_NUD | NDIF_OVERRIDE_RA,
	    0x2345};
	for (int i = 0; i < 7; i++)
		KT_EXPECT_EQ(w[i], want[i]);
	KT_EXPECT_EQ(old[44], 0x56);
	KT_EXPECT_EQ(old[45], 0);
	KT_EXPECT_EQ(old[46], 0);
	KT_EXPECT_EQ(old[47], 0);

	struct {
		char name[16];
		struct nd6_ifdata ndi;
	} r;
	memset(&r, 0, sizeof(r));
	// The smallest link MTU IPv6 allows is taken, and every other field
	// left at zero leaves its own value.
	r.ndi.link_mtu = 1280;
	r.ndi.nd_flags = NDIF_ACCEPT_RA;
	KT_EXPECT_EQ(nd6_ioctl(ND6IOC_SET_IFINFO, &r, ifp), 0);
	KT_EXPECT_EQ(nd->link_mtu, 1280u);
	KT_EXPECT_EQ(nd->base_reachable_time, 30000u);
	KT_EXPECT_EQ(nd->reachable_time, 0x1234u);
	KT_EXPECT_EQ(nd->retrans_timer, 1000u);
	KT_EXPECT_EQ(nd->cur_hop_limit, 0x56);
	KT_EXPECT_EQ(nd->nd_flags, NDIF_ACCEPT_RA);
	// The same base reachable time draws no new reachable time; a new one
	// does, within half and one and a half of the base.
	r.ndi.link_mtu = 0;
	r.ndi.base_reachable_time = 30000;
	r.ndi.retrans_timer = 2500;
	r.ndi.cur_hop_limit = 17;
	KT_EXPECT_EQ(nd6_ioctl(ND6IOC_SET_IFINFO, &r, ifp), 0);
	KT_EXPECT_EQ(nd->reachable_time, 0x1234u);
	KT_EXPECT_EQ(nd->retrans_timer, 2500u);
	KT_EXPECT_EQ(nd->cur_hop_limit, 17);
	KT_EXPECT_EQ(nd->link_mtu, 1280u);
	r.ndi.base_reachable_time = 1024000;
	KT_EXPECT_EQ(nd6_ioctl(ND6IOC_SET_IFINFO, &r, ifp), 0);
	KT_EXPECT_EQ(nd->base_reachable_time, 1024000u);
	KT_EXPECT(nd->reachable_time >= 512 && nd->reachable_time <= 1536);
	// The flags request takes the flags alone.
	r.ndi.link_mtu = 1300;
	r.ndi.base_reachable_time = 5000;
	r.ndi.retrans_timer = 7;
	r.ndi.cur_hop_limit = 9;
	r.ndi.nd_flags = NDIF_DISABLED;
	KT_EXPECT_EQ(nd6_ioctl(ND6IOC_SET_IFFLAGS, &r, ifp), 0);
	KT_EXPECT_EQ(nd->nd_flags, NDIF_DISABLED);
	KT_EXPECT_EQ(nd->link_mtu, 1280u);
	KT_EXPECT_EQ(nd->base_reachable_time, 1024000u);
	KT_EXPECT_EQ(nd->retrans_timer, 2500u);
	KT_EXPECT_EQ(nd->cur_hop_limit, 17);
	// The new layout is the record itself.
	memset(&r, 0, sizeof(r));
	KT_EXPECT_EQ(nd6_ioctl(ND6IOC_GET_IFINFO, &r, ifp), 0);
	KT_EXPECT_EQ(memcmp(&r.ndi, nd, sizeof(*nd)), 0);
	*nd = saved;

	// The default interface by request, read back by index.
	struct {
		char name[16];
		uint32_t ifindex;
	} d;
	memset(&d, 0, sizeof(d));
	d.ifindex = ifp->if_index;
	KT_EXPECT_EQ(nd6_ioctl(ND6IOC_SET_DEFIFACE, &d, ifp), 0);
	d.ifindex = 77;
	KT_EXPECT_EQ(nd6_ioctl(ND6IOC_GET_DEFIFACE, &d, ifp), 0);
	KT_EXPECT_EQ(d.ifindex, ifp->if_index);
	d.ifindex = if_index + 1;
	KT_EXPECT_EQ(nd6_ioctl(ND6IOC_SET_DEFIFACE, &d, ifp), EINVAL);
	d.ifindex = 0;
	KT_EXPECT_EQ(nd6_ioctl(ND6IOC_SET_DEFIFACE, &d, ifp), 0);
	d.ifindex = 77;
	KT_EXPECT_EQ(nd6_ioctl(ND6IOC_GET_DEFIFACE, &d, ifp), 0);
	KT_EXPECT_EQ(d.ifindex, 0u);

	// An interface without IPv6 has no record to read or set; a request
	// nobody knows is no error.
	struct ifnet bare;
	memset(&bare, 0, sizeof(bare));
	static const u_long needs_record[] = {ND6IOC_GET_IFINFO_OLD, ND6IOC_GET_IFINFO,
	    ND6IOC_SET_IFINFO, ND6IOC_SET_IFFLAGS};
	for (u_long cmd : needs_record) {
		memset(old, 0, sizeof(old));
		KT_EXPECT_EQ(nd6_ioctl(cmd, old, &bare), EINVAL);
	}
	KT_EXPECT_EQ(nd6_ioctl(0xc0046999, old, ifp), 0);
	mutex_exit(softnet_lock);
}

// A new MTU caps the link's largest by its kind, as attachment does.
KTEST(nd6, a_new_mtu_caps_the_largest_by_link_kind)
{
	struct ifnet *ifp = boot();
	struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	KT_ASSERT(nd != nullptr);
	const uint8_t type = ifp->if_type;
	const uint64_t mtu = ifp->if_mtu;
	static const struct {
		int type;
		uint64_t mtu;
		uint32_t max;
	} cases[] = {
		{IN6_IFT_FDDI, 9000, 4352}, {IN6_IFT_FDDI, 4352, 4352}, {IN6_IFT_FDDI, 4351, 4351},
		{IN6_IFT_ARCNET, 65000, 60480}, {IN6_IFT_ARCNET, 60480, 60480},
		{IN6_IFT_ARCNET, 60479, 60479}, {IFT_ETHER, 9000, 9000}, {IFT_ETHER, 1279, 1279},
	};
	for (const auto &k : cases) {
		ifp->if_type = (uint8_t)k.type;
		ifp->if_mtu = k.mtu;
		nd6_setmtu(ifp);
		KT_EXPECT_EQ(nd->max_mtu, k.max);
	}
	ifp->if_type = type;
	ifp->if_mtu = mtu;
	nd6_setmtu(ifp);
	KT_EXPECT_EQ(nd->max_mtu, 1500u);
	struct ifnet bare;
	memset(&bare, 0, sizeof(bare));
	nd6_setmtu(&bare);
}

// The link address a packet goes to: a group's by the link's mapping, a
// neighbour's from its route's gateway when it fits.
KTEST(nd6, link_destinations_of_groups_by_link_kind_and_of_neighbours_by_gateway)
{
	struct ifnet *ifp = boot();
	struct sockaddr_in6 dst;
	sockaddr_in6_init(&dst, &in6addr_any, 0, 0, 0);
	dst.sin6_addr = a6("ff02::1:ffab:cdef");
	uint8_t ll[16];
	const unsigned int mbufs = pool_cache_nout(mb_cache);
	auto mcast = [](void) {
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		m->m_flags |= M_MCAST;
		return m;
	};
	// Ethernet and FDDI: 33:33 and the group's last four bytes, in six
	// bytes or not at all.
	static const int six[] = {IFT_ETHER, IN6_IFT_FDDI};
	const uint8_t type = ifp->if_type;
	for (int t : six) {
		ifp->if_type = (uint8_t)t;
		memset(ll, 0xee, sizeof(ll));
		struct mbuf *m = mcast();
		KT_EXPECT_EQ(nd6_storelladdr(ifp, nullptr, m, (struct sockaddr *)&dst, ll, 6), 1);
		static const uint8_t want[7] = {0x33, 0x33, 0xff, 0xab, 0xcd, 0xef, 0xee};
		KT_EXPECT_EQ(memcmp(ll, want, 7), 0);
		m_freem(m);
		m = mcast();
		KT_EXPECT_EQ(nd6_storelladdr(ifp, nullptr, m, (struct sockaddr *)&dst, ll, 5), 0);
	}
	// ARCnet: its broadcast station, in one byte.
	ifp->if_type = IN6_IFT_ARCNET;
	memset(ll, 0xee, sizeof(ll));
	struct mbuf *m = mcast();
	KT_EXPECT_EQ(nd6_storelladdr(ifp, nullptr, m, (struct sockaddr *)&dst, ll, 1), 1);
	KT_EXPECT_EQ(ll[0], 0);
	KT_EXPECT_EQ(ll[1], 0xee);
	m_freem(m);
	m = mcast();
	KT_EXPECT_EQ(nd6_storelladdr(ifp, nullptr, m, (struct sockaddr *)&dst, ll, 0), 0);
	// FireWire: the link's broadcast address, as much as fits.
	ifp->if_type = IFT_IEEE1394;
	static const struct {
		size_t room;
		int copied;
	} fw[] = {{16, 6}, {4, 4}};
	for (const auto &k : fw) {
		memset(ll, 0xee, sizeof(ll));
		m = mcast();
		KT_EXPECT_EQ(nd6_storelladdr(ifp, nullptr, m, (struct sockaddr *)&dst, ll, k.room), 1);
		for (int i = 0; i < 8; i++)
			KT_EXPECT_EQ(ll[i], i < k.copied ? 0xff : 0xee);
		m_freem(m);
	}
	const uint8_t *bcast = ifp->if_broadcastaddr;
	ifp->if_broadcastaddr = nullptr;
	m = mcast();
	KT_EXPECT_EQ(nd6_storelladdr(ifp, nullptr, m, (struct sockaddr *)&dst, ll, 16), 0);
	ifp->if_broadcastaddr = bcast;
	// A link with no group mapping sends no group packet.
	ifp->if_type = IN6_IFT_GIF;
	m = mcast();
	KT_EXPECT_EQ(nd6_storelladdr(ifp, nullptr, m, (struct sockaddr *)&dst, ll, 16), 0);
	ifp->if_type = type;
	KT_EXPECT_EQ(pool_cache_nout(mb_cache), mbufs);

	// A neighbour: nothing without a route or with a gateway that is no
	// link address; the gateway's address when it fits the room.
	dst.sin6_addr = PEER_LL;
	m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_EXPECT_EQ(nd6_storelladdr(ifp, nullptr, m, (struct sockaddr *)&dst, ll, 16), 0);
	struct rtentry rt;
	memset(&rt, 0, sizeof(rt));
	union {
		struct sockaddr_dl sdl;
		uint8_t space[64];
	} gw;
	struct sockaddr_in6 not_link = dst;
	rt.rt_gateway = (struct sockaddr *)&not_link;
	m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_EXPECT_EQ(nd6_storelladdr(ifp, &rt, m, (struct sockaddr *)&dst, ll, 16), 0);
	rt.rt_gateway = (struct sockaddr *)&gw.sdl;
	static const uint8_t mac8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	static const struct {
		int alen;
		size_t room;
		int want;
	} gws[] = {{0, 16, 0}, {6, 6, 1}, {6, 5, 0}, {8, 8, 1}, {8, 7, 0}};
	for (const auto &k : gws) {
		sockaddr_dl_init(&gw.sdl, sizeof(gw), ifp->if_index, IFT_ETHER, nullptr, 0, mac8,
		    (uint8_t)k.alen);
		memset(ll, 0xee, sizeof(ll));
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		const int r = nd6_storelladdr(ifp, &rt, m, (struct sockaddr *)&dst, ll, k.room);
		KT_EXPECT_EQ(r, k.want);
		if (r == 1) {
			KT_EXPECT_EQ(memcmp(ll, mac8, (size_t)k.alen), 0);
			KT_EXPECT_EQ(ll[k.alen], 0xee);
			m_freem(m);
		}
	}
	KT_EXPECT_EQ(pool_cache_nout(mb_cache), mbufs);
}

// Memberships by (interface, group): one of each pair, each holding the
// interface's group once; a leave without an interface takes the first
// of the group on any; a leave of what was never joined, or a join on a
// link without multicast, is refused. An interface going away takes
// only its own memberships and the socket's choice of it.
KTEST(ip6_sockopt, memberships_count_their_groups_and_go_with_their_interface)
{
	struct ifnet *ifp = boot();
	struct socket *so;
	KT_ASSERT(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr) == 0);
	auto req = [&](int name, const char *group, uint32_t ifindex) {
		struct ipv6_mreq mr;
		memset(&mr, 0, sizeof(mr));
		mr.ipv6mr_multiaddr = a6(group);
		mr.ipv6mr_interface = ifindex;
		struct sockopt sopt;
		sockopt_init(&sopt, IPPROTO_IPV6, name, sizeof(mr));
		sockopt_set(&sopt, &mr, sizeof(mr));
		const int error = sosetopt(so, &sopt);
		sockopt_destroy(&sopt);
		return error;
	};
	auto refs = [](const char *group, struct ifnet *on) -> int {
		const struct in6_addr g = a6(group);
		const struct in6_multi *m = in6_lookup_multi(&g, on);
		return m != nullptr ? (int)m->in6m_refcount : 0;
	};
	const uint32_t tse = ifp->if_index, lo = lo0ifp->if_index;
	KT_EXPECT_EQ(req(IPV6_JOIN_GROUP, "ff0e::a1", tse), 0);
	KT_EXPECT_EQ(refs("ff0e::a1", ifp), 1);
	KT_EXPECT_EQ(req(IPV6_JOIN_GROUP, "ff0e::a1", tse), EADDRINUSE);
	KT_EXPECT_EQ(refs("ff0e::a1", ifp), 1);
	KT_EXPECT_EQ(req(IPV6_JOIN_GROUP, "ff0e::a1", lo), 0);
	KT_EXPECT_EQ(refs("ff0e::a1", lo0ifp), 1);
	KT_EXPECT_EQ(req(IPV6_JOIN_GROUP, "ff0e::a2", tse), 0);
	// A second socket's membership counts the same group twice.
	struct socket *other;
	KT_ASSERT(socreate(AF_INET6, &other, SOCK_DGRAM, 0, curlwp, nullptr) == 0);
	struct socket *first = so;
	so = other;
	KT_EXPECT_EQ(req(IPV6_JOIN_GROUP, "ff0e::a1", tse), 0);
	KT_EXPECT_EQ(refs("ff0e::a1", ifp), 2);
	so = first;
	// Leaves: one never joined, one on the other interface, one without
	// an interface.
	KT_EXPECT_EQ(req(IPV6_LEAVE_GROUP, "ff0e::a3", tse), EADDRNOTAVAIL);
	KT_EXPECT_EQ(req(IPV6_LEAVE_GROUP, "ff0e::a2", lo), EADDRNOTAVAIL);
	KT_EXPECT_EQ(refs("ff0e::a2", ifp), 1);
	KT_EXPECT_EQ(req(IPV6_LEAVE_GROUP, "ff0e::a1", lo), 0);
	KT_EXPECT_EQ(refs("ff0e::a1", lo0ifp), 0);
	KT_EXPECT_EQ(refs("ff0e::a1", ifp), 2);
	KT_EXPECT_EQ(req(IPV6_LEAVE_GROUP, "ff0e::a1", 0), 0);
	KT_EXPECT_EQ(refs("ff0e::a1", ifp), 1);
	KT_EXPECT_EQ(req(IPV6_LEAVE_GROUP, "ff0e::a1", 0), EADDRNOTAVAIL);
	KT_EXPECT_EQ(req(IPV6_LEAVE_GROUP, "ff0e::a1", if_index + 1), ENXIO);
	KT_EXPECT_EQ(req(IPV6_LEAVE_GROUP, "2001:db8::1", tse), EINVAL);
	// A link without multicast takes no membership and is no choice for
	// the socket's group packets.
	ifp->if_flags &= ~IFF_MULTICAST;
	KT_EXPECT_EQ(req(IPV6_JOIN_GROUP, "ff0e::a4", tse), EADDRNOTAVAIL);
	KT_EXPECT_EQ(refs("ff0e::a4", ifp), 0);
	uint32_t idx = tse;
	struct sockopt sopt;
	sockopt_init(&sopt, IPPROTO_IPV6, IPV6_MULTICAST_IF, sizeof(idx));
	sockopt_set(&sopt, &idx, sizeof(idx));
	KT_EXPECT_EQ(sosetopt(so, &sopt), EADDRNOTAVAIL);
	ifp->if_flags |= IFF_MULTICAST;
	KT_EXPECT_EQ(sosetopt(so, &sopt), 0);
	sockopt_destroy(&sopt);
	// tse0 going away: its membership and the choice of it go, lo0's
	// membership stays.
	KT_EXPECT_EQ(req(IPV6_JOIN_GROUP, "ff0e::a5", lo), 0);
	struct ip6_mcast_opts *o = sotoin6pcb(so)->in6p_moptions;
	KT_ASSERT(o != nullptr);
	KT_EXPECT(o->im6o_multicast_ifp == ifp);
	ip6_moptions_purgeif(o, ifp);
	KT_EXPECT(o->im6o_multicast_ifp == nullptr);
	KT_EXPECT_EQ(refs("ff0e::a2", ifp), 0);
	KT_EXPECT_EQ(refs("ff0e::a5", lo0ifp), 1);
	KT_EXPECT_EQ(refs("ff0e::a1", ifp), 1);
	KT_EXPECT_EQ(req(IPV6_LEAVE_GROUP, "ff0e::a5", 0), 0);
	KT_EXPECT_EQ(refs("ff0e::a5", lo0ifp), 0);
	KT_EXPECT(sotoin6pcb(so)->in6p_moptions == nullptr);
	(void)soclose(so);
	(void)soclose(other);
	KT_EXPECT_EQ(refs("ff0e::a1", ifp), 0);
}

// Temporary identifiers as Python's MD5 gives them: the first half of
// the digest of the history and the public identifier, its universal bit
// cleared, the second half the next history; an identifier some address
// uses already is drawn again from the next history.
KTEST(in6_ifattach, temporary_identifiers_follow_the_digest_chain)
{
	struct ifnet *ifp = boot();
	static const uint8_t pub[8] = {0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
	static const uint8_t first[8] = {0xb9, 0x6b, 0x15, 0xe0, 0xd9, 0xee, 0x1c, 0x6e};
	static const uint8_t hist1[8] = {0x8f, 0xd8, 0x29, 0xe1, 0x74, 0x7b, 0x9c, 0xd0};
	static const uint8_t second[8] = {0x41, 0x1a, 0x71, 0x33, 0x16, 0x49, 0x9a, 0x57};
	static const uint8_t hist2[8] = {0x1a, 0x82, 0x4e, 0xe3, 0x9a, 0x89, 0x49, 0x8d};
	uint8_t seed0[8] = {1, 2, 3, 4, 5, 6, 7, 8}, id[8];
	KT_EXPECT_EQ(generate_tmp_ifid(seed0, pub, id), 0);
	KT_EXPECT_EQ(memcmp(id, first, 8), 0);
	KT_EXPECT_EQ(memcmp(seed0, hist1, 8), 0);
	KT_EXPECT_EQ(generate_tmp_ifid(seed0, pub, id), 0);
	KT_EXPECT_EQ(memcmp(id, second, 8), 0);
	KT_EXPECT_EQ(memcmp(seed0, hist2, 8), 0);
	// The first draw taken by an address: the second comes at once.
	struct in6_addr a = a6("2001:db8:7::");
	memcpy(&a.s6_addr[8], first, 8);
	mutex_enter(softnet_lock);
	ip6_dad_count = 0;
	KT_ASSERT_EQ(in6_addr_add(ifp, &a, 64, 0), 0);
	uint8_t again[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	KT_EXPECT_EQ(generate_tmp_ifid(again, pub, id), 0);
	KT_EXPECT_EQ(memcmp(id, second, 8), 0);
	KT_EXPECT_EQ(memcmp(again, hist2, 8), 0);
	struct in6_ifaddr *ia = in6_ifawithifp(ifp, &a);
	KT_ASSERT(ia != nullptr);
	in6_purgeaddr(ia);
	ip6_dad_count = 1;
	mutex_exit(softnet_lock);
	// No history yet: one is drawn, and the universal bit is clear.
	uint8_t none[8] = {};
	KT_EXPECT_EQ(generate_tmp_ifid(none, pub, id), 0);
	static const uint8_t zero8[8] = {};
	KT_EXPECT(memcmp(none, zero8, 8) != 0);
	KT_EXPECT_EQ(id[0] & 0x02, 0);
	// An interface's identifier is kept until asked anew.
	uint8_t got[8], got2[8];
	KT_EXPECT_EQ(in6_get_tmpifid(ifp, got, pub, 0), 0);
	KT_EXPECT_EQ(in6_get_tmpifid(ifp, got2, pub, 0), 0);
	KT_EXPECT_EQ(memcmp(got, got2, 8), 0);
	KT_EXPECT_EQ(memcmp(nd6_ifinfo(ifp)->random_seed1, pub, 8), 0);
	KT_EXPECT_EQ(in6_get_tmpifid(ifp, got2, pub, 1), 0);
	KT_EXPECT(memcmp(got, got2, 8) != 0);
	struct ifnet bare;
	memset(&bare, 0, sizeof(bare));
	KT_EXPECT_EQ(in6_get_tmpifid(&bare, got, pub, 1), -1);
}

// Each allocation a sticky option or a membership needs, failed in turn:
// the request fails with ENOBUFS, leaves nothing set and nothing joined,
// and the socket gives everything back when it closes.
KTEST(ip6_sockopt, options_and_joins_under_each_allocation_failure_fail_whole)
{
	struct ifnet *ifp = boot();
	static const uint8_t hbh[8] = {IPPROTO_UDP, 0, 1, 4, 0, 0, 0, 0};
	uint8_t rt24[24] = {IPPROTO_UDP, 2, 0, 1};
	memcpy(rt24 + 8, &PEER_LL, 16);
	struct sockaddr_in6 hop;
	sockaddr_in6_init(&hop, &in6addr_loopback, 0, 0, 0);
	struct in6_pktinfo pi;
	memset(&pi, 0, sizeof(pi));
	pi.ipi6_ifindex = ifp->if_index;
	const int tclass = 5;
	struct ipv6_mreq mr;
	memset(&mr, 0, sizeof(mr));
	mr.ipv6mr_multiaddr = a6("ff0e::b1");
	mr.ipv6mr_interface = ifp->if_index;
	const struct {
		int name;
		const void *v;
		size_t len;
		u_int allocs;	// the allocations it makes
	} opts[] = {
		{IPV6_HOPOPTS, hbh, sizeof(hbh), 3},  {IPV6_RTHDR, rt24, sizeof(rt24), 3},
		{IPV6_NEXTHOP, &hop, sizeof(hop), 3}, {IPV6_PKTINFO, &pi, sizeof(pi), 3},
		{IPV6_TCLASS, &tclass, sizeof(tclass), 2}, {IPV6_JOIN_GROUP, &mr, sizeof(mr), 4},
	};
	for (const auto &o : opts) {
		u_int fails = 0;
		for (u_int n = 1;; n++) {
			const struct ktest_mem_out before = ktest_mem_out();
			struct socket *so;
			KT_ASSERT(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr) == 0);
			struct sockopt sopt;
			sockopt_init(&sopt, IPPROTO_IPV6, o.name, o.len);
			sockopt_set(&sopt, o.v, o.len);
			ktest_allocfail_nth(n);
			const int error = sosetopt(so, &sopt);
			const u_int failed = ktest_allocfail_off();
			sockopt_destroy(&sopt);
			const struct in6pcb *p = sotoin6pcb(so);
			const bool joined = in6_lookup_multi(&mr.ipv6mr_multiaddr, ifp) != nullptr;
			// Past the request's own allocations only the group's
			// report can fail, which the join survives.
			if (failed == 0 || (error == 0 && n > o.allocs)) {
				KT_EXPECT_EQ(error, 0);
				KT_EXPECT_EQ(joined, o.name == IPV6_JOIN_GROUP);
				(void)soclose(so);
				drain(&sent);
				KT_EXPECT(in6_lookup_multi(&mr.ipv6mr_multiaddr, ifp) == nullptr);
				KT_EXPECT_MEM_OUT(before);
				if (failed == 0)
					break;
				continue;
			}
			fails++;
			const bool failed_before = ktest_failed();
			KT_EXPECT_EQ(error, ENOBUFS);
			KT_EXPECT(!joined);
			const struct ip6_packet_opts *st = p->in6p_outputopts;
			KT_EXPECT(st == nullptr || (st->ip6po_hbh == nullptr && st->ip6po_rthdr == nullptr &&
			    st->ip6po_nexthop == nullptr && st->ip6po_pktinfo == nullptr &&
			    st->ip6po_tclass == -1));
			KT_EXPECT(p->in6p_moptions == nullptr);
			(void)soclose(so);
			drain(&sent);
			KT_EXPECT_MEM_OUT(before);
			if (!failed_before && ktest_failed())
				ktest_fail_values(__FILE__, __LINE__, "option, failed allocation", o.name, n);
			KT_ASSERT(n < 10);
		}
		KT_EXPECT_EQ(fails, o.allocs);
		if (fails != o.allocs)
			ktest_fail_values(__FILE__, __LINE__, "option, failures", o.name, fails);
	}
}

// Group packets keep to the minimum MTU unless the socket says not to:
// a datagram that fits the link but not 1,280 bytes leaves in fragments
// by default and with the minimum MTU asked for, whole when the socket
// turns it off.
KTEST(ip6_output, group_packets_keep_to_the_minimum_mtu_unless_the_socket_says_not_to)
{
	struct ifnet *ifp = boot();
	drain(&sent);
	struct socket *so;
	KT_ASSERT(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr) == 0);
	auto set = [&](int name, int v) {
		struct sockopt sopt;
		sockopt_init(&sopt, IPPROTO_IPV6, name, sizeof(v));
		sockopt_set(&sopt, &v, sizeof(v));
		const int error = sosetopt(so, &sopt);
		sockopt_destroy(&sopt);
		return error;
	};
	KT_EXPECT_EQ(set(IPV6_MULTICAST_IF, (int)ifp->if_index), 0);
	KT_EXPECT_EQ(set(IPV6_MULTICAST_LOOP, 0), 0);
	struct sockaddr_in6 to;
	const struct in6_addr g = a6("ff0e::c1");
	sockaddr_in6_init(&to, &g, htons(5000), 0, 0);
	static const struct {
		int minmtu;	// 2: not set
		int frames;
	} cases[] = {{2, 2}, {-1, 2}, {1, 2}, {0, 1}};
	static uint8_t data[1400];
	for (const auto &c : cases) {
		if (c.minmtu != 2)
			KT_EXPECT_EQ(set(IPV6_USE_MIN_MTU, c.minmtu), 0);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		m_copyback(m, 0, sizeof(data), data);
		KT_EXPECT_EQ(sosend(so, (struct sockaddr *)&to, nullptr, m, nullptr, 0, curlwp), 0);
		int frames = 0, largest = 0;
		struct mbuf *f;
		while ((f = IF_DEQUEUE(&sent)) != nullptr) {
			uint8_t h[14 + 48];
			m_copydata(f, 0, sizeof(h), h);
			if (h[12] == 0x86 && h[13] == 0xdd && (h[14 + 6] == IPPROTO_FRAGMENT ||
			    h[14 + 6] == IPPROTO_UDP)) {
				frames++;
				if (f->m_pkthdr.len - 14 > largest)
					largest = f->m_pkthdr.len - 14;
			}
			m_freem(f);
		}
		KT_EXPECT_EQ(frames, c.frames);
		KT_EXPECT(largest <= (c.frames == 1 ? 1448 : 1280));
		if (frames != c.frames)
			ktest_fail_values(__FILE__, __LINE__, "minimum MTU use, frames", c.minmtu, frames);
	}
	(void)soclose(so);
	drain(&sent);
}

// A redirect's checks one at a time against a good one: each failure
// counted as a bad redirect (a message too short as of a bad length) and the
// route left alone; taken only while not forwarding and while accepted;
// the target's link address option of the link's own size only.
KTEST(icmp6, redirect_checks_one_at_a_time_each_counted_and_the_route_unchanged)
{
	struct ifnet *ifp = boot();
	struct sockaddr_in6 rdst, rmask, rgw;
	const struct in6_addr net = a6("2001:db8:62::");
	struct in6_addr mask, gw = PEER_LL;
	in6_prefixlen2mask(&mask, 64);
	in6_setscope(&gw, ifp, nullptr);
	sockaddr_in6_init(&rdst, &net, 0, 0, 0);
	sockaddr_in6_init(&rmask, &mask, 0, 0, 0);
	sockaddr_in6_init(&rgw, &gw, 0, 0, 0);
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&rdst, (const struct sockaddr *)&rgw,
	    (const struct sockaddr *)&rmask, RTF_GATEWAY | RTF_STATIC | RTF_UP, nullptr), 0);
	mutex_exit(softnet_lock);
	const struct in6_addr ours = OUR_LL, dst = a6("2001:db8:62::5"), tgt = a6("fe80::1:2:3:4478");
	enum { GOOD, SHORT, GLOBAL_SRC, HLIM, NO_ROUTE, OTHER_GW, GROUP, OFFLINK_TGT, LL_16,
		LL_8, FORWARDING, NOT_ACCEPTED, BAD_OPT };
	static const struct {
		int kind;
		int bad, badlen;	// counted
		bool routed;		// a host route to dst through tgt
	} cases[] = {
		{SHORT, 0, 1, false},	  {GLOBAL_SRC, 1, 0, false}, {HLIM, 1, 0, false},
		{NO_ROUTE, 1, 0, false},  {OTHER_GW, 1, 0, false},   {GROUP, 1, 0, false},
		{OFFLINK_TGT, 1, 0, false}, {LL_16, 1, 0, false},    {FORWARDING, 0, 0, false},
		{NOT_ACCEPTED, 0, 0, false}, {BAD_OPT, 0, 0, false}, {LL_8, 0, 0, true},
		{GOOD, 0, 0, true},
	};
	for (const auto &c : cases) {
		const bool failed = ktest_failed();
		uint8_t rd[56];
		memset(rd, 0, sizeof(rd));
		rd[0] = 137;
		struct in6_addr t = tgt, d = dst;
		if (c.kind == NO_ROUTE)
			d = a6("2001:db9::5");
		if (c.kind == GROUP)
			d = a6("ff0e::5");
		if (c.kind == OFFLINK_TGT)
			t = a6("2001:db8:62::9");
		memcpy(rd + 8, &t, 16);
		memcpy(rd + 24, &d, 16);
		int len = 40;
		if (c.kind == LL_8 || c.kind == LL_16) {
			rd[40] = ND_OPT_TARGET_LINKADDR;
			rd[41] = c.kind == LL_8 ? 1 : 2;
			memcpy(rd + 42, peer_mac, 6);
			len += 8 * rd[41];
		}
		if (c.kind == BAD_OPT) {
			rd[40] = ND_OPT_TARGET_LINKADDR;	// of no length
			len += 8;
		}
		if (c.kind == SHORT)
			len = 39;
		const struct in6_addr src = c.kind == GLOBAL_SRC ? a6("2001:db8:62::1") :
		    c.kind == OTHER_GW ? a6("fe80::1:3") : PEER_LL;
		const int fwd = ip6_forwarding, acc = icmp6_rediraccept;
		if (c.kind == FORWARDING)
			ip6_forwarding = 1;
		if (c.kind == NOT_ACCEPTED)
			icmp6_rediraccept = 0;
		const uint64_t bad = icmp6_stat_get(ICMP6_STAT_BADREDIRECT),
			       badlen = icmp6_stat_get(ICMP6_STAT_BADLEN);
		feed(icmp_in(src, ours, rd, len, c.kind == HLIM ? 254 : 255));
		ip6_forwarding = fwd;
		icmp6_rediraccept = acc;
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADREDIRECT) - bad, (uint64_t)c.bad);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADLEN) - badlen, (uint64_t)c.badlen);
		struct sockaddr_in6 sd;
		sockaddr_in6_init(&sd, &dst, 0, 0, 0);
		mutex_enter(softnet_lock);
		struct rtentry *rt = rtalloc1((const struct sockaddr *)&sd, 0);
		KT_ASSERT(rt != nullptr);
		const bool host = (rt->rt_flags & RTF_HOST) != 0;
		KT_EXPECT_EQ(host, c.routed);
		struct sockaddr_in6 hg = *(const struct sockaddr_in6 *)rt->rt_gateway;
		if (host) {
			struct in6_addr want = tgt;
			in6_setscope(&want, ifp, nullptr);
			KT_EXPECT(in6_equal(&hg.sin6_addr, &want));
			KT_EXPECT_EQ(rt->rt_flags & RTF_DYNAMIC, RTF_DYNAMIC);
		}
		rtfree(rt);
		if (host)
			(void)rtrequest(RTM_DELETE, (const struct sockaddr *)&sd,
			    (const struct sockaddr *)&hg, nullptr, RTF_HOST, nullptr);
		mutex_exit(softnet_lock);
		// The target's link address is learnt from an option of its size.
		if (c.kind == LL_8) {
			const uint8_t *mac = entry_mac(tgt);
			KT_EXPECT(mac != nullptr && memcmp(mac, peer_mac, 6) == 0);
		}
		forget(tgt);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "case", c.kind, c.bad);
	}
	mutex_enter(softnet_lock);
	(void)rtrequest(RTM_DELETE, (const struct sockaddr *)&rdst, (const struct sockaddr *)&rgw,
	    (const struct sockaddr *)&rmask, 0, nullptr);
	mutex_exit(softnet_lock);
	drain(&sent);
	drain(&looped);
}

// A node-addresses query answers the addresses of the scopes its flags
// name, each as a time to live and the address; an anycast address only
// when asked for.
KTEST(icmp6, node_addresses_by_the_scopes_the_flags_name)
{
	struct ifnet *ifp = boot();
	learn_peer();
	const struct in6_addr global = a6("2001:db8:88::1"), site = a6("fec0::88:1"),
			      any = a6("2001:db8:88::2");
	mutex_enter(softnet_lock);
	ip6_dad_count = 0;
	KT_ASSERT_EQ(in6_addr_add(ifp, &global, 64, 0), 0);
	KT_ASSERT_EQ(in6_addr_add(ifp, &site, 64, 0), 0);
	KT_ASSERT_EQ(in6_addr_add(ifp, &any, 64, IN6A_ANYCAST), 0);
	ip6_dad_count = 1;
	mutex_exit(softnet_lock);
	drain(&sent);
	icmp6_nodeinfo = 3;
	static const struct {
		uint16_t flags;
		bool ll, sl, gl, ac;
	} cases[] = {
		{0x0008, true, false, false, false}, {0x0010, false, true, false, false},
		{0x0020, false, false, true, false}, {0x0028, true, false, true, false},
		{0x0038, true, true, true, false},   {0x0060, false, false, true, true},
		{0x0021, false, false, true, false},
	};
	for (const auto &c : cases) {
		const bool failed = ktest_failed();
		uint8_t q[64], r[1600];
		struct in6_addr subj = OUR_LL;
		const int n = ni_msg(q, 3, 0, c.flags, &subj, 16);
		feed(icmp_in(PEER_LL, OUR_LL, q, n, 64));
		const int rl = sent_icmp6(140, r, sizeof(r));
		const int want = c.ll + c.sl + c.gl + c.ac;
		KT_EXPECT_EQ(rl, 56 + 20 * want);
		bool ll = false, sl = false, gl = false, ac = false;
		for (int off = 56; off + 20 <= rl; off += 20) {
			struct in6_addr a;
			memcpy(&a, r + off + 4, 16);
			ll |= in6_equal(&a, &OUR_LL);
			sl |= in6_equal(&a, &site);
			gl |= in6_equal(&a, &global);
			ac |= in6_equal(&a, &any);
		}
		KT_EXPECT_EQ(ll, c.ll);
		KT_EXPECT_EQ(sl, c.sl);
		KT_EXPECT_EQ(gl, c.gl);
		KT_EXPECT_EQ(ac, c.ac);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "flags, reply", c.flags, rl);
	}
	// Every interface's: lo0's two (both of link scope) as well.
	uint8_t q[64], r[1600];
	struct in6_addr subj = OUR_LL;
	const int n = ni_msg(q, 3, 0, 0x003a, &subj, 16);
	feed(icmp_in(PEER_LL, OUR_LL, q, n, 64));
	const int rl = sent_icmp6(140, r, sizeof(r));
	KT_EXPECT_EQ(rl, 56 + 20 * 5);
	bool loop = false;
	for (int off = 56; off + 20 <= rl; off += 20)
		loop |= memcmp(r + off + 4, &in6addr_loopback, 16) == 0;
	KT_EXPECT(loop);
	icmp6_nodeinfo = 0;
	mutex_enter(softnet_lock);
	in6_purgeaddr(in6_ifawithifp(ifp, &global));
	in6_purgeaddr(in6_ifawithifp(ifp, &site));
	in6_purgeaddr(in6_ifawithifp(ifp, &any));
	mutex_exit(softnet_lock);
	forget(PEER_LL);
	drain(&sent);
}

// DAD with three probes: one at once, the next each retransmission time
// later, the address usable only when the last has gone unanswered for
// as long; an advertisement for a tentative address makes it a
// duplicate. A duplicate of the link-local address made from the
// interface's own hardware address takes IPv6 off the interface.
KTEST(nd6, dad_probes_by_count_and_retransmission_time_and_a_duplicate_hardware_address)
{
	struct ifnet *ifp = boot();
	drain(&sent);
	struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	const uint32_t retrans = nd->retrans_timer;
	// In whole ticks, rounded down.
	nd->retrans_timer = 999;
	const int step = 999 * hz / 1000;
	ip6_dad_count = 3;
	struct in6_addr a = a6("fe80::7a");
	in6_setscope(&a, ifp, nullptr);
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(in6_addr_add(ifp, &a, 64, IN6A_TENTATIVE), 0);
	struct in6_ifaddr *ia = in6_ifawithifp(ifp, &a);
	nd6_dad_start(&ia->ia_ifa, 0);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(count_sent(135), 1);
	for (int probe = 2; probe <= 3; probe++) {
		advance(step - 1);
		KT_EXPECT_EQ(count_sent(135), 0);
		advance(1);
		KT_EXPECT_EQ(count_sent(135), 1);
	}
	advance(step - 1);
	KT_EXPECT(ia->ia6_flags & IN6A_TENTATIVE);
	advance(1);
	KT_EXPECT_EQ(ia->ia6_flags & (IN6A_TENTATIVE | IN6A_DUPLICATED), 0u);
	KT_EXPECT_EQ(count_sent(135), 0);
	// An advertisement during the probes: a duplicate, no more probes.
	struct in6_addr b = a6("fe80::7b");
	in6_setscope(&b, ifp, nullptr);
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(in6_addr_add(ifp, &b, 64, IN6A_TENTATIVE), 0);
	struct in6_ifaddr *ib = in6_ifawithifp(ifp, &b);
	nd6_dad_start(&ib->ia_ifa, 0);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(count_sent(135), 1);
	uint8_t m[32];
	int n = nd_msg(m, 136, ND_NA_FLAG_OVERRIDE, a6("fe80::7b"), 2, peer_mac);
	feed(icmp_in(PEER_LL, a6("ff02::1"), m, n));
	KT_EXPECT_EQ(ib->ia6_flags & (IN6A_TENTATIVE | IN6A_DUPLICATED), IN6A_DUPLICATED);
	advance(3 * step);
	KT_EXPECT_EQ(count_sent(135), 0);
	KT_EXPECT_EQ(nd->nd_flags & NDIF_DISABLED, 0u);
	// Our own hardware-derived link-local address found in use elsewhere.
	struct in6_addr ll = OUR_LL;
	in6_setscope(&ll, ifp, nullptr);
	struct in6_ifaddr *il = in6_ifawithifp(ifp, &ll);
	KT_ASSERT(il != nullptr);
	mutex_enter(softnet_lock);
	il->ia6_flags |= IN6A_TENTATIVE;
	nd6_dad_start(&il->ia_ifa, 0);
	mutex_exit(softnet_lock);
	n = nd_msg(m, 136, ND_NA_FLAG_OVERRIDE, OUR_LL, 2, peer_mac);
	feed(icmp_in(PEER_LL, a6("ff02::1"), m, n));
	KT_EXPECT(il->ia6_flags & IN6A_DUPLICATED);
	KT_EXPECT_EQ(nd->nd_flags & NDIF_DISABLED, NDIF_DISABLED);
	il->ia6_flags &= ~IN6A_DUPLICATED;
	nd->nd_flags &= ~NDIF_DISABLED;
	nd->retrans_timer = retrans;
	ip6_dad_count = 1;
	mutex_enter(softnet_lock);
	in6_purgeaddr(ia);
	in6_purgeaddr(ib);
	mutex_exit(softnet_lock);
	drain(&sent);
}

namespace {

// The first MLD frame about the group on the recorder, whole; false when
// none is left.
bool
next_mld_frame(uint8_t *b, int room, int *len, const struct in6_addr &group)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&sent)) != nullptr) {
		const int n = m->m_pkthdr.len;
		if (n <= room) {
			m_copydata(m, 0, n, b);
			if (n >= 14 + 40 + 8 + 24 && b[14 + 6] == 0 && b[14 + 40] == 58 &&
			    memcmp(b + 14 + 56, &group, 16) == 0) {
				m_freem(m);
				*len = n;
				return true;
			}
		}
		m_freem(m);
	}
	return false;
}

// An MLD message as it must leave tse0, summed here.
int
mld_layout(uint8_t *b, int type, const struct in6_addr &dst, const struct in6_addr &group)
{
	memset(b, 0, 14 + 40 + 8 + 24);
	b[0] = 0x33;
	b[1] = 0x33;
	memcpy(b + 2, dst.s6_addr + 12, 4);
	memcpy(b + 6, our_mac, 6);
	b[12] = 0x86;
	b[13] = 0xdd;
	uint8_t *ip = b + 14;
	ip[0] = 0x60;
	ip[5] = 32;
	ip[6] = 0;	// hop-by-hop options first
	ip[7] = 1;
	memcpy(ip + 8, &OUR_LL, 16);
	memcpy(ip + 24, &dst, 16);
	// ICMPv6 next, padding of two bytes, then the router alert for MLD.
	const uint8_t hbh[8] = {58, 0, 1, 0, 5, 2, 0, 0};
	memcpy(ip + 40, hbh, 8);
	uint8_t *mld = ip + 48;
	mld[0] = (uint8_t)type;
	memcpy(mld + 8, &group, 16);
	uint32_t s = sum16(ip + 8, 32);
	s += 24 + 58;
	const uint16_t c = (uint16_t)~sum16(mld, 24, s);
	mld[2] = (uint8_t)(c >> 8);
	mld[3] = (uint8_t)c;
	return 14 + 40 + 8 + 24;
}

} // namespace

// A join sends a Report and a leave a Done, each byte as it must be on the
// wire: the group's own Ethernet address or all routers', hop limit 1, the
// router alert ahead, our link-local source, the group in its wire form,
// the sum over the pseudo-header; each counted by its type.
KTEST(mld, reports_and_done_byte_by_byte)
{
	struct ifnet *ifp = boot();
	drain(&sent);
	const struct in6_addr wire = a6("ff02::1:7"), routers = a6("ff02::2");
	struct in6_addr g = wire;
	in6_setscope(&g, ifp, nullptr);
	const uint64_t reports = icmp6_stat_get(ICMP6_STAT_OUTHIST + 131),
		       dones = icmp6_stat_get(ICMP6_STAT_OUTHIST + 132);
	int e;
	mutex_enter(softnet_lock);
	struct in6_multi *m = in6_addmulti(&g, ifp, &e);
	mutex_exit(softnet_lock);
	KT_ASSERT(m != nullptr);
	uint8_t got[256], want[256];
	int n = 0;
	KT_ASSERT(next_mld_frame(got, sizeof(got), &n, wire));
	KT_EXPECT_EQ(n, mld_layout(want, 131, wire, wire));
	KT_EXPECT_EQ(memcmp(got, want, (size_t)n), 0);
	for (int i = 0; i < n; i++)
		if (got[i] != want[i])
			ktest_fail_values(__FILE__, __LINE__, "report byte", i, got[i]);
	KT_EXPECT(!next_mld_frame(got, sizeof(got), &n, wire));
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_OUTHIST + 131) - reports, 1u);
	// The repeat comes within the unsolicited interval of ten seconds,
	// once, and is the same report.
	advance(10 * hz);
	KT_ASSERT(next_mld_frame(got, sizeof(got), &n, wire));
	KT_EXPECT_EQ(memcmp(got, want, (size_t)n), 0);
	advance(20 * hz);
	KT_EXPECT(!next_mld_frame(got, sizeof(got), &n, wire));
	mutex_enter(softnet_lock);
	in6_delmulti(m);
	mutex_exit(softnet_lock);
	KT_ASSERT(next_mld_frame(got, sizeof(got), &n, wire));
	KT_EXPECT_EQ(n, mld_layout(want, 132, routers, wire));
	KT_EXPECT_EQ(memcmp(got, want, (size_t)n), 0);
	for (int i = 0; i < n; i++)
		if (got[i] != want[i])
			ktest_fail_values(__FILE__, __LINE__, "done byte", i, got[i]);
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_OUTHIST + 132) - dones, 1u);
	KT_EXPECT(!next_mld_frame(got, sizeof(got), &n, wire));
}

// Which groups are reported: all but the link's all-nodes group (every
// other word of it matters) and the reserved and interface-local scopes.
KTEST(mld, groups_reported_by_scope_and_the_all_nodes_address_exactly)
{
	struct ifnet *ifp = boot();
	drain(&sent);
	static const struct {
		const char *group;
		bool reported;
	} cases[] = {
	    {"ff02::1", false},       {"ff02::1:1", true},	  {"ff02::1:0:1", true},
	    {"ff02:0:0:1::1", true},  {"ff02:0:1::1", true},	  {"ff02::2", true},
	    {"ff05::1", true},	      {"ff12::1", true},	  {"ff01::1:5", false},
	    {"ff00::1:5", false},     {"ff03::1:5", true},	  {"ff0e::1:5", true},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		struct in6_addr g = a6(k.group);
		in6_setscope(&g, ifp, nullptr);
		const uint64_t reports = icmp6_stat_get(ICMP6_STAT_OUTHIST + 131),
			       dones = icmp6_stat_get(ICMP6_STAT_OUTHIST + 132);
		int e;
		mutex_enter(softnet_lock);
		struct in6_multi *m = in6_addmulti(&g, ifp, &e);
		mutex_exit(softnet_lock);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_OUTHIST + 131) - reports, k.reported ? 1u : 0u);
		// A group not reported has no report timer either.
		if (!k.reported)
			KT_EXPECT_EQ(m->in6m_timer, -1);
		mutex_enter(softnet_lock);
		in6_delmulti(m);
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_OUTHIST + 132) - dones, k.reported ? 1u : 0u);
		drain(&sent);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.group);
	}
}

// An echo request to our link-local address and one to all nodes are
// answered alike, byte by byte: from our link-local address (chosen for
// the group, the one asked for otherwise) to the peer's link, the link's
// hop limit, type 129 with the identifier, sequence and data given back
// and the sum over the pseudo-header.
KTEST(icmp6, echo_replies_byte_by_byte_to_a_unicast_and_a_group_request)
{
	boot();
	drain(&sent);
	learn_peer();
	static const char *const dsts[] = {"fe80::211:22ff:fe33:4455", "ff02::1"};
	for (const char *d : dsts) {
		const bool failed = ktest_failed();
		const uint8_t req[16] = {128, 0, 0, 0, 0x12, 0x34, 0x00, 0x07,
		    'p', 'i', 'n', 'g', 0, 1, 0xfe, 0xff};
		const uint64_t replies = icmp6_stat_get(ICMP6_STAT_OUTHIST + 129);
		feed(icmp_in(PEER_LL, a6(d), req, sizeof(req), 64));
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_OUTHIST + 129) - replies, 1u);
		uint8_t want[14 + 40 + 16];
		memcpy(want, peer_mac, 6);
		memcpy(want + 6, our_mac, 6);
		want[12] = 0x86;
		want[13] = 0xdd;
		uint8_t *ip = want + 14;
		memset(ip, 0, 40);
		ip[0] = 0x60;
		ip[5] = 16;
		ip[6] = 58;
		ip[7] = (uint8_t)ip6_defhlim;
		memcpy(ip + 8, &OUR_LL, 16);
		memcpy(ip + 24, &PEER_LL, 16);
		memcpy(ip + 40, req, 16);
		ip[40] = 129;
		uint32_t s = sum16(ip + 8, 32);
		s += 16 + 58;
		const uint16_t c = (uint16_t)~sum16(ip + 40, 16, s);
		ip[42] = (uint8_t)(c >> 8);
		ip[43] = (uint8_t)c;
		struct mbuf *m = IF_DEQUEUE(&sent);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(m->m_pkthdr.len, (int)sizeof(want));
		uint8_t got[sizeof(want)] = {};
		m_copydata(m, 0, m->m_pkthdr.len < (int)sizeof(got) ? m->m_pkthdr.len : (int)sizeof(got), got);
		m_freem(m);
		for (size_t i = 0; i < sizeof(want); i++)
			if (got[i] != want[i])
				ktest_fail_values(__FILE__, __LINE__, "reply byte", (long)i, got[i]);
		drain(&sent);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, d);
	}
}

// With no interface whose hardware gives a universal identifier to
// borrow (tse0's kind taken out of the way, tsm's address a local one), a
// link with no identifier of its own takes the host name's digest:
// Python's MD5 of "board.example" begins b805874ba99d868d, and its group
// and universal bits are already clear.
KTEST(in6_ifattach, without_a_universal_identifier_to_borrow_the_host_names_digest_is_taken)
{
	struct ifnet *ifp = boot();
	(void)attach(&tem, "tsm", new_mac, 1500);
	struct ifnet *z = attach(&tez, "tsz", zero_mac, 1500);
	memset(hostname, 0, 32);
	memcpy(hostname, "board.example", 14);
	hostnamelen = 13;
	ip6_dad_count = 0;
	mutex_enter(softnet_lock);
	const u_char type = ifp->if_type;
	ifp->if_type = 1;
	z->if_flags |= IFF_RUNNING;
	if_up(z);
	ifp->if_type = type;
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	struct in6_ifaddr *zl = in6ifa_ifpforlinklocal(z, 0);
	KT_ASSERT(zl != nullptr);
	static const uint8_t id[8] = {0xb8, 0x05, 0x87, 0x4b, 0xa9, 0x9d, 0x86, 0x8d};
	KT_EXPECT_EQ(memcmp(&zl->ia_addr.sin6_addr.s6_addr[8], id, 8), 0);
	KT_EXPECT_EQ(zl->ia_addr.sin6_addr.s6_addr[0], 0xfe);
	KT_EXPECT_EQ(zl->ia_addr.sin6_addr.s6_addr[1], 0x80);
	drain(&sent);
}

// Encoded names compared for a node-information query: byte for byte, or
// label by label with the letters A to Z folded (not the characters next
// to them) where one side is truncated (an empty label before its final
// zero); a name without its final zero, a label of 64 or more, labels of
// different lengths or one running past the end never match.
KTEST(icmp6, node_names_match_whole_or_truncated_label_by_label)
{
	boot();
	static char l63[66], l64[67];
	l63[0] = 63;
	memset(l63 + 1, 'a', 63);
	l63[64] = 0;
	l63[65] = 0;
	l64[0] = 64;
	memset(l64 + 1, 'a', 64);
	l64[65] = 0;
	l64[66] = 0;
	static const struct {
		const char *a;
		int alen;
		const char *b;
		int blen;
		int match;
	} cases[] = {
	    {"\4host\7example\0", 14, "\4host\7example\0", 14, 1},
	    {"\4host\0\0", 7, "\4host\7example\0", 14, 1},
	    {"\4host\7example\0", 14, "\4host\0\0", 7, 1},
	    {"\4HOST\7exAmplZ\0", 14, "\4host\7example\0", 14, 0},
	    {"\4HOST\7ExAmplZ\0", 14, "\4host\7examplz\0", 14, 1},
	    {"\1@\0", 3, "\1`\0", 3, 0},
	    {"\1[\0", 3, "\1{\0", 3, 0},
	    {"\1A\0", 3, "\1a\0", 3, 1},
	    {"\1z\0", 3, "\1Z\0", 3, 1},
	    {"\4hosT", 5, "\4host", 5, 0},
	    {"\4host\0", 6, "\4hosT\0", 6, 1},
	    {"", 0, "", 0, 1},
	    {"", 0, "\0", 1, 0},
	    {"\0", 1, "", 0, 0},
	    {"\4host\0", 6, "\4host\7example\0", 14, 0},
	    {"\4host\7example\0", 14, "\4host\0", 6, 0},
	    {"\4host\0", 6, "\4host\0\0", 7, 1},
	    {"\4host\7exampla\0", 14, "\4host\7example\0", 14, 0},
	    {"\4host\7example\0", 14, "\4hosu\0\0", 7, 0},
	    {"\5hosts\0", 7, "\4host\0\0", 7, 0},
	    {"\10ab\0", 4, "\10ab\0\0", 5, 0},
	    {l63, 65, l63, 65, 1},
	    {l63, 65, "\77AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\0\0", 66, 1},
	    {l64, 67, "\100AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\0\0", 67, 0},	    {l64, 67, "\0\0", 2, 0},
	    {"\0\0", 2, l64, 67, 0},
	    {l63, 66, "\0\0", 2, 1},
	};
	int i = 0;
	for (const auto &k : cases) {
		const int r = ni6_dnsmatch(k.a, k.alen, k.b, k.blen);
		if (r != k.match)
			ktest_fail_values(__FILE__, __LINE__, "case, match", i, r);
		i++;
	}
}

// Every hour the reachable time of each interface is drawn again from its
// base, half to one and a half times it, once its two-hour interval has
// run out: not while a second of it is left, and at the hour exactly.
KTEST(nd6, the_reachable_time_is_drawn_again_once_an_hour_when_due)
{
	struct ifnet *ifp = boot();
	struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	KT_ASSERT(nd != nullptr);
	const int start = hardclock_ticks;
	nd->base_reachable_time = 40000;
	nd->reachable_time = 7;
	nd->recalc_timer = 3601;
	// The first hour since start-up: a second is left.
	advance(3600 * hz - start);
	KT_EXPECT_EQ(nd->reachable_time, 7u);
	KT_EXPECT_EQ(nd->recalc_timer, 1);
	nd->recalc_timer = 3600;
	advance(3600 * hz - 1);
	KT_EXPECT_EQ(nd->reachable_time, 7u);
	advance(1);
	KT_EXPECT(nd->reachable_time >= 19 && nd->reachable_time <= 59);
	KT_EXPECT_EQ(nd->recalc_timer, 7200);
	drain(&sent);
}

// A link address that changed is announced for each address: an
// unsolicited advertisement to all nodes naming the address, with the
// override flag (not for an anycast address) and our link address in a
// target option; no address, or none of IPv6, announces nothing.
KTEST(nd6, a_changed_link_address_is_announced_for_each_address)
{
	struct ifnet *ifp = boot();
	drain(&sent);
	struct in6_addr ll = OUR_LL;
	in6_setscope(&ll, ifp, nullptr);
	const struct in6_addr any = a6("2001:db8:77::99");
	ip6_dad_count = 0;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_addr_add(ifp, &any, 64, IN6A_ANYCAST), 0);
	mutex_exit(softnet_lock);
	ip6_dad_count = 1;
	drain(&sent);
	static const struct { const struct in6_addr *addr; uint8_t flags; } cases[] = {
	    {&OUR_LL, ND_NA_FLAG_OVERRIDE}, {&any, 0}};
	for (const auto &k : cases) {
		struct in6_addr a = *k.addr;
		in6_setscope(&a, ifp, nullptr);
		struct in6_ifaddr *ia = in6_ifawithifp(ifp, &a);
		KT_ASSERT(ia != nullptr && in6_equal(&ia->ia_addr.sin6_addr, &a));
		struct rt_addrinfo info;
		memset(&info, 0, sizeof(info));
		info.rti_ifa = &ia->ia_ifa;
		mutex_enter(softnet_lock);
		nd6_rtrequest(RTM_LLINFO_UPD, nullptr, &info);
		mutex_exit(softnet_lock);
		frame f;
		int n = 0;
		while (next_sent(&f)) {
			if (f.type != ND_NEIGHBOR_ADVERT)
				continue;
			n++;
			KT_EXPECT(in6_equal(&f.dst, &in6addr_linklocal_allnodes));
			KT_EXPECT(in6_equal(&f.tgt, k.addr));
			KT_EXPECT_EQ(f.flags, k.flags);
			KT_EXPECT_EQ(f.optlen, 8);
			KT_EXPECT_EQ(memcmp(f.optmac, our_mac, 6), 0);
			KT_EXPECT_EQ(f.dmac[0], 0x33);
			KT_EXPECT_EQ(f.dmac[5], 1);
		}
		KT_EXPECT_EQ(n, 1);
	}
	struct rt_addrinfo none;
	memset(&none, 0, sizeof(none));
	mutex_enter(softnet_lock);
	nd6_rtrequest(RTM_LLINFO_UPD, nullptr, &none);
	nd6_rtrequest(RTM_LLINFO_UPD, nullptr, nullptr);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(count_sent(ND_NEIGHBOR_ADVERT), 0);
}

// With room for three, an unresolved neighbour holds the three newest of
// five packets, and the advertisement that resolves it sends them on in
// the order they came.
KTEST(nd6, an_unresolved_neighbour_holds_the_newest_packets_up_to_the_queue_length)
{
	boot();
	drain(&sent);
	drain(&looped);
	const struct in6_addr far = a6("fe80::1:a");
	const int saved = nd6_maxqueuelen;
	nd6_maxqueuelen = 3;
	for (uint8_t i = 1; i <= 5; i++)
		KT_EXPECT_EQ(send_udp(far, i), 0);
	KT_EXPECT_EQ(count_sent(135), 1);
	struct llinfo_nd6 *ln = entry(far);
	KT_ASSERT(ln != nullptr);
	int n = 0;
	for (struct mbuf *m = ln->ln_held; m != nullptr; m = m->m_nextpkt) {
		uint8_t mark = 0;
		m_copydata(m, 48, 1, &mark);
		KT_EXPECT_EQ(mark, 3 + n);
		n++;
	}
	KT_EXPECT_EQ(n, 3);
	uint8_t b[32];
	const int len = nd_msg(b, 136, ND_NA_FLAG_SOLICITED | ND_NA_FLAG_OVERRIDE, far, 2, new_mac);
	feed(icmp_in(far, OUR_LL, b, len));
	frame f;
	int sent_marks = 0;
	while (next_sent(&f)) {
		if (f.type != -2)
			continue;
		KT_EXPECT_EQ(f.payload0, 3 + sent_marks);
		KT_EXPECT_EQ(memcmp(f.dmac, new_mac, 6), 0);
		sent_marks++;
	}
	KT_EXPECT_EQ(sent_marks, 3);
	nd6_maxqueuelen = saved;
	forget(far);
}

namespace {

// The MTU of the host route to dst, or -1 without one.
long
host_mtu(const struct in6_addr &a)
{
	struct sockaddr_in6 d;
	sockaddr_in6_init(&d, &a, 0, 0, 0);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&d, 0);
	long mtu = -1;
	if (rt != nullptr) {
		if (rt->rt_flags & RTF_HOST)
			mtu = (long)rt->rt_rmx.rmx_mtu;
		rtfree(rt);
	}
	return mtu;
}

} // namespace

// What a Packet Too Big teaches a destination behind a router: a host
// route with the MTU when it is under the link's (none below 1272, which
// a validated report under it is raised to; an unvalidated one, or one
// under 56, is ignored); while more host routes are timing out than the
// report's limit allows (validated or not), none is made, and -1 means
// no limit.
KTEST(icmp6, packet_too_big_learns_host_routes_within_its_bounds_and_limits)
{
	struct ifnet *ifp = boot();
	struct in6_addr gw = PEER_LL;
	in6_setscope(&gw, ifp, nullptr);
	struct sockaddr_in6 d, g, mk;
	const struct in6_addr net = a6("2001:db8:55::");
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, 64);
	sockaddr_in6_init(&d, &net, 0, 0, 0);
	sockaddr_in6_init(&g, &gw, 0, 0, 0);
	sockaddr_in6_init(&mk, &mask, 0, 0, 0);
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&d, (const struct sockaddr *)&g,
	    (const struct sockaddr *)&mk, RTF_GATEWAY | RTF_UP | RTF_STATIC, nullptr), 0);
	mutex_exit(softnet_lock);
	const int hi = icmp6_mtudisc_hiwat, lo = icmp6_mtudisc_lowat;
	icmp6_mtudisc_hiwat = icmp6_mtudisc_lowat = -1;
	static const struct {
		const char *dst;
		uint32_t mtu;
		int validated;
		long want;	// the host route's MTU, -1 none
	} cases[] = {
	    {"2001:db8:55::1", 1400, 1, 1400}, {"2001:db8:55::2", 1500, 1, 0},
	    {"2001:db8:55::3", 1499, 0, 1499}, {"2001:db8:55::4", 1271, 1, 1272},
	    {"2001:db8:55::5", 1271, 0, -1},   {"2001:db8:55::6", 1272, 0, 1272},
	    {"2001:db8:55::7", 55, 1, -1},     {"2001:db8:55::8", 56, 1, 1272},
	};
	for (const auto &k : cases) {
		const struct in6_addr a = a6(k.dst);
		mutex_enter(softnet_lock);
		icmp6_mtudisc_update(&a, k.mtu, k.validated);
		const long got = host_mtu(a);
		mutex_exit(softnet_lock);
		if (got != k.want)
			ktest_fail_strings(__FILE__, __LINE__, "packet too big for", k.dst, "not as it should be");
	}
	// Six timers running now: an unvalidated report with room for five
	// makes nothing, with room for six it does; a validated one goes by
	// its own limit.
	static const struct { int lowat, hiwat, validated; const char *dst; bool made; } limits[] = {
	    {5, -1, 0, "2001:db8:55::11", false}, {6, -1, 0, "2001:db8:55::12", true},
	    {0, 6, 1, "2001:db8:55::13", false}, {0, 7, 1, "2001:db8:55::14", true},
	    {0, -1, 0, "2001:db8:55::15", false},
	};
	for (const auto &k : limits) {
		icmp6_mtudisc_lowat = k.lowat;
		icmp6_mtudisc_hiwat = k.hiwat;
		const struct in6_addr a = a6(k.dst);
		mutex_enter(softnet_lock);
		icmp6_mtudisc_update(&a, 1400, k.validated);
		const long got = host_mtu(a);
		mutex_exit(softnet_lock);
		if ((got == 1400) != k.made)
			ktest_fail_strings(__FILE__, __LINE__, "limited report for", k.dst, "not as it should be");
	}
	icmp6_mtudisc_hiwat = hi;
	icmp6_mtudisc_lowat = lo;
	drain(&sent);
}

// Ten minutes after a Packet Too Big (not a second sooner): the host
// route it made goes; a static host route stays and forgets only the MTU
// it learnt, and one whose MTU is locked keeps that too.
KTEST(icmp6, path_mtu_routes_time_out_after_ten_minutes)
{
	struct ifnet *ifp = boot();
	struct in6_addr gw = PEER_LL;
	in6_setscope(&gw, ifp, nullptr);
	struct sockaddr_in6 d, g, mk;
	const struct in6_addr net = a6("2001:db8:56::");
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, 64);
	sockaddr_in6_init(&d, &net, 0, 0, 0);
	sockaddr_in6_init(&g, &gw, 0, 0, 0);
	sockaddr_in6_init(&mk, &mask, 0, 0, 0);
	const struct in6_addr dyn = a6("2001:db8:56::1"), st = a6("2001:db8:56::3"),
			      locked = a6("2001:db8:56::4");
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&d, (const struct sockaddr *)&g,
	    (const struct sockaddr *)&mk, RTF_GATEWAY | RTF_UP | RTF_STATIC, nullptr), 0);
	struct rtentry *s3 = nullptr, *s4 = nullptr;
	struct sockaddr_in6 h;
	sockaddr_in6_init(&h, &st, 0, 0, 0);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&h, (const struct sockaddr *)&g,
	    nullptr, RTF_GATEWAY | RTF_HOST | RTF_UP | RTF_STATIC, &s3), 0);
	sockaddr_in6_init(&h, &locked, 0, 0, 0);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&h, (const struct sockaddr *)&g,
	    nullptr, RTF_GATEWAY | RTF_HOST | RTF_UP | RTF_STATIC, &s4), 0);
	KT_ASSERT(s3 != nullptr && s4 != nullptr);
	s4->rt_rmx.rmx_mtu = 1100;
	s4->rt_rmx.rmx_locks |= RTV_MTU;
	const int hi = icmp6_mtudisc_hiwat, lo = icmp6_mtudisc_lowat;
	icmp6_mtudisc_hiwat = icmp6_mtudisc_lowat = -1;
	icmp6_mtudisc_update(&dyn, 1400, 1);
	icmp6_mtudisc_update(&st, 1300, 1);
	icmp6_mtudisc_update(&locked, 1300, 1);
	KT_EXPECT_EQ(host_mtu(dyn), 1400);
	KT_EXPECT_EQ(host_mtu(st), 1300);
	KT_EXPECT_EQ(host_mtu(locked), 1100);
	mutex_exit(softnet_lock);
	advance(600 * hz);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(host_mtu(dyn), 1400);
	KT_EXPECT_EQ(host_mtu(st), 1300);
	mutex_exit(softnet_lock);
	advance(hz);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(host_mtu(dyn), -1);
	KT_EXPECT_EQ(host_mtu(st), 0);
	KT_EXPECT_EQ(host_mtu(locked), 1100);
	icmp6_mtudisc_hiwat = hi;
	icmp6_mtudisc_lowat = lo;
	s3->rt_refcnt--;
	s4->rt_refcnt--;
	mutex_exit(softnet_lock);
	drain(&sent);
}

// A prefix is listed only whole: its record refused by allocation or a
// preferred lifetime above the valid one leaves the list and the caller's
// result as they were; equal lifetimes are taken.
KTEST(nd6_rtr, a_prefix_is_listed_only_whole)
{
	struct ifnet *ifp = boot();
	auto listed = [ifp]() {
		int n = 0;
		for (const struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
			n += pr->ifp == ifp;
		return n;
	};
	const int before = listed();
	struct nd_prefix_spec spec = {};
	spec.ifp = ifp;
	spec.prefix = a6("2001:db8:71::");
	spec.plen = 64;
	spec.vltime = 3600;
	spec.pltime = 1800;
	struct nd_prefix *pr = nullptr;
	mutex_enter(softnet_lock);
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(nd6_prelist_add(&spec, nullptr, &pr), ENOMEM);
	(void)ktest_allocfail_off();
	KT_EXPECT(pr == nullptr);
	KT_EXPECT_EQ(listed(), before);
	spec.pltime = 3601;
	KT_EXPECT_EQ(nd6_prelist_add(&spec, nullptr, &pr), EINVAL);
	KT_EXPECT(pr == nullptr);
	KT_EXPECT_EQ(listed(), before);
	spec.pltime = 3600;
	KT_EXPECT_EQ(nd6_prelist_add(&spec, nullptr, &pr), 0);
	KT_ASSERT(pr != nullptr);
	KT_EXPECT(nd6_prefix_lookup(&spec) == pr);
	KT_EXPECT_EQ(listed(), before + 1);
	KT_EXPECT_EQ(pr->vltime, 3600u);
	KT_EXPECT_EQ(pr->pltime, 3600u);
	KT_EXPECT_EQ(pr->plen, 64);
	KT_EXPECT_EQ(pr->lastupdate, (int64_t)time_second);
	mutex_exit(softnet_lock);
}

// A prefix's flags gather what its advertisements said, each bit only
// from an advertisement that set it: autonomous twice stays autonomous
// and not on-link, on-link twice the other way round; the other bit
// advertised later joins.
KTEST(nd6_rtr, a_prefixs_flags_gather_only_the_bits_advertised)
{
	struct ifnet *ifp = boot();
	drain(&sent);
	ip6_accept_rtadv = 1;
	static const struct { const char *prefix; uint8_t pflags; uint32_t want; } steps[] = {
	    {"2001:db8:66::", 0x40, 0x2}, {"2001:db8:66::", 0x40, 0x2},
	    {"2001:db8:66::", 0x80, 0x3}, {"2001:db8:66::", 0xc0, 0x3},
	    {"2001:db8:67::", 0x80, 0x1}, {"2001:db8:67::", 0x80, 0x1},
	};
	for (const auto &k : steps) {
		uint8_t b[48];
		const int n = ra_msg(b, 0, 0, 64, 3600, 1800, k.prefix);
		b[16 + 3] = k.pflags;
		feed(icmp_in(router(6), a6("ff02::1"), b, n));
		const struct nd_prefix *pr = nullptr;
		const struct in6_addr p = a6(k.prefix);
		for (const struct nd_prefix *x = nd_prefix_list; x != nullptr; x = x->next)
			if (in6_equal(&x->prefix, &p) && x->ifp == ifp)
				pr = x;
		KT_ASSERT(pr != nullptr);
		if (pr->raflags != k.want)
			ktest_fail_values(__FILE__, __LINE__, "advertised flags, gathered", k.pflags, pr->raflags);
	}
	ip6_accept_rtadv = 0;
	drain(&sent);
}

// An error about a packet whose fixed header is split over two buffers
// is built from the header pulled together; when that cannot be had, no
// error goes and nothing is kept.
KTEST(icmp6, an_error_about_a_split_header_needs_it_pulled_together)
{
	struct ifnet *ifp = boot();
	learn_peer();
	auto split = [&]() {
		uint8_t h[48];
		memset(h, 0, sizeof(h));
		h[0] = 0x60;
		h[5] = 8;
		h[6] = IPPROTO_UDP;
		h[7] = 64;
		struct in6_addr s = PEER_LL, d = OUR_LL;
		in6_setscope(&s, ifp, nullptr);
		in6_setscope(&d, ifp, nullptr);
		memcpy(h + 8, &s, 16);
		memcpy(h + 24, &d, 16);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		// The first 20 bytes at the very end of the buffer.
		m->m_data = (char *)m->m_data + MHLEN - 20;
		memcpy(mtod(m, void *), h, 20);
		m->m_len = 20;
		struct mbuf *n = m_get(M_WAIT, MT_DATA);
		memcpy(mtod(n, void *), h + 20, 28);
		n->m_len = 28;
		m->m_next = n;
		m->m_pkthdr.len = 48;
		m->m_pkthdr.rcvif = ifp;
		return m;
	};
	for (int fail = 1; fail >= 0; fail--) {
		drain(&sent);
		const struct ktest_mem_out before = ktest_mem_out();
		const uint64_t out = icmp6_stat_get(ICMP6_STAT_OUTHIST + (u_int)ICMP6_DST_UNREACH);
		struct mbuf *m = split();
		mutex_enter(softnet_lock);
		if (fail)
			ktest_allocfail_nth(1);
		icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOPORT, 0);
		if (fail)
			KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_OUTHIST + (u_int)ICMP6_DST_UNREACH) - out,
		    fail ? 0u : 1u);
		frame f;
		int errors = 0;
		while (next_sent(&f))
			errors += f.type == ICMP6_DST_UNREACH;
		KT_EXPECT_EQ(errors, fail ? 0 : 1);
		if (fail)
			KT_EXPECT_MEM_OUT(before);
	}
	forget(PEER_LL);
}

// IPv6 checksums and software segmentation: in6_cksum against a plain
// byte-wise model at odd offsets and across odd splits, embedded zones,
// deferred checksums finished in software, and large TCP segments cut
// for an interface without the capability.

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
#include "net/if.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "netinet/in.h"
#include "netinet/tcp.h"
#include "netinet/udp.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"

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

struct ifqueue sent = {nullptr, nullptr, 0, 1000, 0};
int
rec_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	IF_ENQUEUE(&sent, m);
	return 0;
}

void
boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	tmpfs_env_boot(0);
	mbinit();
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	(void)&inet6domain;
	domaininit(true);
	ifinit();
	time_second = 1000;
	loopattach(1);
	if_attachdomain();
	lo0ifp->if_flags |= IFF_UP | IFF_RUNNING;
	lo0ifp->if_output = rec_output;
}

void
drain()
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&sent)) != nullptr)
		m_freem(m);
}

uint32_t rng = 12345;
uint32_t
next_rand()
{
	rng = rng * 1103515245u + 12345u;
	return rng >> 8;
}

// A chain holding buf, cut into pieces of the given sizes (the last piece
// takes the rest), each piece's data at an odd address when asked.
struct mbuf *
chain(const uint8_t *buf, int len, const int *cuts, int ncuts, bool odd)
{
	struct mbuf *top = nullptr, *prev = nullptr;
	int off = 0, i = 0;
	while (off < len || top == nullptr) {
		struct mbuf *m = m_getcl(M_WAIT, MT_DATA, top == nullptr ? (int)M_PKTHDR : 0);
		if (odd)
			m->m_data = mtod(m, char *) + 1;
		int n = i < ncuts ? cuts[i] : len - off;
		if (n > len - off)
			n = len - off;
		memcpy(mtod(m, uint8_t *), buf + off, (size_t)n);
		m->m_len = n;
		off += n;
		i++;
		if (prev == nullptr)
			top = m;
		else
			prev->m_next = m;
		prev = m;
	}
	top->m_pkthdr.len = len;
	return top;
}

// The Internet checksum of a byte string as the wire reads it, plus a
// 32-bit sum of host-order words already added.
uint16_t
model_sum(const uint8_t *p, int len, uint32_t sum)
{
	for (int i = 0; i + 1 < len; i += 2)
		sum += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (len & 1)
		sum += (uint32_t)p[len - 1] << 8;
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

bool
zoned(const uint8_t *a)
{
	return (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) || (a[0] == 0xff && (a[1] & 0x0f) <= 2);
}

// The pseudo-header model: addresses (bytes 2-3 left out where a zone is
// embedded), 32-bit length, next header.
uint16_t
model_cksum(const uint8_t *pkt, uint8_t nxt, int off, int len)
{
	uint32_t sum = 0;
	if (nxt != 0) {
		for (int a = 8; a < 40; a += 16)
			for (int i = 0; i < 16; i += 2)
				if (!(i == 2 && zoned(pkt + a)))
					sum += (uint32_t)(pkt[a + i] << 8 | pkt[a + i + 1]);
		sum += ((uint32_t)len >> 16) + ((uint32_t)len & 0xffff) + nxt;
	}
	return model_sum(pkt + off, len, sum);
}

// in6_cksum stores as the header holds it; read it back in wire order.
uint16_t
wire(int sum)
{
	uint16_t v = (uint16_t)sum;
	uint8_t b[2];
	memcpy(b, &v, 2);
	return (uint16_t)(b[0] << 8 | b[1]);
}

// Just enough of the textual form for the tests' addresses: groups of
// hex digits and one "::".
void
addr6(const char *s, uint8_t *out)
{
	uint16_t head[8], tail[8];
	int nh = 0, nt = 0;
	bool gap = false;
	while (*s != 0) {
		if (s[0] == ':' && s[1] == ':') {
			gap = true;
			s += 2;
			continue;
		}
		if (*s == ':') {
			s++;
			continue;
		}
		uint16_t v = 0;
		for (; *s != 0 && *s != ':'; s++)
			v = (uint16_t)(v * 16 + (*s <= '9' ? *s - '0' : (*s | 0x20) - 'a' + 10));
		if (gap)
			tail[nt++] = v;
		else
			head[nh++] = v;
	}
	uint16_t w[8] = {0};
	for (int i = 0; i < nh; i++)
		w[i] = head[i];
	for (int i = 0; i < nt; i++)
		w[8 - nt + i] = tail[i];
	for (int i = 0; i < 8; i++) {
		out[2 * i] = (uint8_t)(w[i] >> 8);
		out[2 * i + 1] = (uint8_t)w[i];
	}
}

// A packet between two addresses with len bytes of payload after the
// fixed header.
void
ip6_fill(uint8_t *p, const char *src, const char *dst, uint8_t nxt, int len)
{
	memset(p, 0, 40);
	p[0] = 0x60;
	p[4] = (uint8_t)(len >> 8);
	p[5] = (uint8_t)len;
	p[6] = nxt;
	p[7] = 64;
	addr6(src, p + 8);
	addr6(dst, p + 24);
}

} // namespace

KTEST(in6_cksum, matches_the_model_at_odd_offsets_and_splits)
{
	boot();
	static uint8_t buf[3000];
	const char *pairs[][2] = {
		{"2001:db8:1::1", "2001:db8:1::2"},
		{"fe80:3::1", "fe80::2"},
		{"2001:db8::7", "ff02:5::1"},
		{"ff01:2::1", "::1"},
		{"ff05::1", "2001:db8:ffff:ffff::ffff"},
	};
	for (int round = 0; round < 200; round++) {
		const int plen = (int)(next_rand() % 2900) + 1;
		const char **pr = pairs[round % 5];
		ip6_fill(buf, pr[0], pr[1], IPPROTO_UDP, plen);
		for (int i = 40; i < 40 + plen; i++)
			buf[i] = (uint8_t)next_rand();
		int cuts[6];
		for (int &c : cuts)
			c = (int)(next_rand() % 700) + 1;
		// Headers never split across buffers and ones that do.
		if (round & 2)
			cuts[0] = 40 + (int)(next_rand() % 5);
		struct mbuf *m = chain(buf, 40 + plen, cuts, (round & 1) ? 6 : 0, (round & 4) != 0);
		const int off = 40 + (int)(next_rand() % (uint32_t)plen);
		const int len = 40 + plen - off;
		KT_EXPECT_EQ(wire(in6_cksum(m, IPPROTO_UDP, (uint32_t)off, (uint32_t)len)),
		    model_cksum(buf, IPPROTO_UDP, off, len));
		KT_EXPECT_EQ(wire(in6_cksum(m, IPPROTO_TCP, 40, (uint32_t)plen)),
		    model_cksum(buf, IPPROTO_TCP, 40, plen));
		// Without a next header: the plain checksum of the range.
		const int poff = (int)(next_rand() % 40u);
		KT_EXPECT_EQ(wire(in6_cksum(m, 0, (uint32_t)poff, (uint32_t)(40 + plen - poff))),
		    model_sum(buf + poff, 40 + plen - poff, 0));
		m_freem(m);
	}
}

KTEST(in6_cksum, embedded_zone_is_left_out)
{
	boot();
	uint8_t a[48], b[48];
	ip6_fill(a, "fe80:3::1", "fe80:3::2", IPPROTO_UDP, 8);
	ip6_fill(b, "fe80::1", "fe80::2", IPPROTO_UDP, 8);
	const uint8_t udp[8] = {0x13, 0x88, 0x13, 0x89, 0, 8, 0, 0};
	memcpy(a + 40, udp, 8);
	memcpy(b + 40, udp, 8);
	struct mbuf *ma = chain(a, 48, nullptr, 0, false), *mb = chain(b, 48, nullptr, 0, false);
	KT_EXPECT_EQ(in6_cksum(ma, IPPROTO_UDP, 40, 8), in6_cksum(mb, IPPROTO_UDP, 40, 8));
	// A global address keeps its second word.
	uint8_t c[48];
	ip6_fill(c, "2001:3::1", "2001:3::2", IPPROTO_UDP, 8);
	memcpy(c + 40, udp, 8);
	struct mbuf *mc = chain(c, 48, nullptr, 0, false);
	KT_EXPECT_EQ(wire(in6_cksum(mc, IPPROTO_UDP, 40, 8)), model_cksum(c, IPPROTO_UDP, 40, 8));
	KT_EXPECT_NE(wire(in6_cksum(mc, IPPROTO_UDP, 40, 8)), model_sum(c + 40, 8, 0));
	m_freem(ma);
	m_freem(mb);
	m_freem(mc);
}

namespace {

// A transport packet whose checksum computes to 0: the word after the
// transport header cancels the rest of the sum. link bytes of link
// header come first.
struct mbuf *
zero_sum_packet(uint8_t nxt, int link, uint32_t flag)
{
	const int thlen = nxt == IPPROTO_UDP ? 8 : 20;
	const int plen = thlen + 10;
	uint8_t p[14 + 40 + 30];
	memset(p, 0xee, (size_t)link);
	uint8_t *ip = p + link;
	ip6_fill(ip, "2001:db8:1::1", "2001:db8:1::2", nxt, plen);
	uint8_t *th = ip + 40;
	memset(th, 0, (size_t)plen);
	th[0] = 0x13;
	th[1] = 0x88;
	th[3] = 80;
	if (nxt == IPPROTO_UDP)
		th[5] = (uint8_t)plen;
	else
		th[12] = 5 << 4;
	for (int i = 2; i < 10; i++)
		th[thlen + i] = (uint8_t)(i * 29);
	const uint16_t c = model_cksum(ip, nxt, 40, plen);
	th[thlen] = (uint8_t)(c >> 8);
	th[thlen + 1] = (uint8_t)c;
	struct mbuf *m = chain(p, link + 40 + plen, nullptr, 0, false);
	m->m_pkthdr.csum_flags = flag;
	m->m_pkthdr.csum_data = (40u << 16) | (nxt == IPPROTO_UDP ? 6u : 16u);
	return m;
}

uint16_t
field(struct mbuf *m, int at)
{
	uint8_t b[2];
	m_copydata(m, at, 2, b);
	return (uint16_t)(b[0] << 8 | b[1]);
}

} // namespace

KTEST(in6_cksum, deferred_udp_zero_becomes_all_ones_tcp_stays_zero)
{
	boot();
	struct mbuf *m = zero_sum_packet(IPPROTO_UDP, 0, M_CSUM_UDPv6);
	in6_delayed_cksum(m);
	KT_EXPECT_EQ(field(m, 46), 0xffffu);
	m_freem(m);
	m = zero_sum_packet(IPPROTO_TCP, 0, M_CSUM_TCPv6);
	in6_delayed_cksum(m);
	KT_EXPECT_EQ(field(m, 56), 0u);
	m_freem(m);
	// Behind a 14-byte link header, finishing the one flag named.
	m = zero_sum_packet(IPPROTO_UDP, 14, M_CSUM_UDPv6 | M_CSUM_TCPv4);
	ip6_undefer_csum(m, 14, M_CSUM_UDPv6);
	KT_EXPECT_EQ(field(m, 14 + 46), 0xffffu);
	KT_EXPECT_EQ(m->m_pkthdr.csum_flags, (uint32_t)M_CSUM_TCPv4);
	m_freem(m);
	m = zero_sum_packet(IPPROTO_TCP, 14, M_CSUM_TCPv6);
	ip6_undefer_csum(m, 14, M_CSUM_TCPv6);
	KT_EXPECT_EQ(field(m, 14 + 56), 0u);
	KT_EXPECT_EQ(m->m_pkthdr.csum_flags, 0u);
	m_freem(m);
	// An ordinary sum finished behind the link header verifies.
	uint8_t p[14 + 40 + 8 + 5];
	memset(p, 0xaa, 14);
	ip6_fill(p + 14, "2001:db8:1::1", "fe80:2::9", IPPROTO_UDP, 13);
	const uint8_t u[13] = {0x13, 0x88, 0x13, 0x89, 0, 13, 0x55, 0x55, 'h', 'e', 'l', 'l', 'o'};
	memcpy(p + 54, u, 13);
	const int cuts[] = {20, 31, 3};
	m = chain(p, (int)sizeof(p), cuts, 3, true);
	m->m_pkthdr.csum_flags = M_CSUM_UDPv6;
	m->m_pkthdr.csum_data = (40u << 16) | 6u;
	ip6_undefer_csum(m, 14, M_CSUM_UDPv6);
	m_copydata(m, 0, (int)sizeof(p), p);
	KT_EXPECT_EQ(model_cksum(p + 14, IPPROTO_UDP, 40, 13), 0u);
	m_freem(m);
}

namespace {

struct mbuf *segs[8];
int nsegs;
int
collect(void *, struct mbuf *m)
{
	if (nsegs < 8)
		segs[nsegs++] = m;
	else
		m_freem(m);
	return 0;
}

// One TCP segment of payload bytes to be cut at mss, the header as a
// sender builds it (options included when asked).
struct mbuf *
tso_packet(int payload, int mss, bool options)
{
	const int thlen = options ? 32 : 20;
	static uint8_t p[40 + 32 + 8000];
	ip6_fill(p, "2001:db8:1::1", "2001:db8:1::2", IPPROTO_TCP, thlen + payload);
	uint8_t *th = p + 40;
	memset(th, 0, (size_t)thlen);
	th[0] = 0x13;
	th[1] = 0x88;
	th[3] = 80;
	const uint32_t seq = htonl(0xfffffc00u);
	memcpy(th + 4, &seq, 4);
	th[12] = (uint8_t)((thlen / 4) << 4);
	th[13] = 0x18;
	th[14] = 0x40;
	if (options) {
		th[20] = 1;
		th[21] = 1;
		th[22] = 8;
		th[23] = 10;
	}
	for (int i = 0; i < payload; i++)
		p[40 + thlen + i] = (uint8_t)(i * 7 + i / 256);
	const int cuts[] = {40, 7, 333, 333, 1001};
	struct mbuf *m = chain(p, 40 + thlen + payload, cuts, 5, true);
	m->m_pkthdr.segsz = (uint16_t)mss;
	m->m_pkthdr.csum_flags = M_CSUM_TSOv6;
	m->m_pkthdr.csum_data = (40u << 16) | 16u;
	return m;
}

void
check_segments(int n, int mss, int thlen, int payload)
{
	KT_ASSERT_EQ(nsegs, n);
	static uint8_t p[40 + 32 + 2000];
	int done = 0;
	for (int i = 0; i < n; i++) {
		struct mbuf *m = segs[i];
		const int len = payload - done < mss ? payload - done : mss;
		KT_EXPECT_EQ(m->m_pkthdr.len, 40 + thlen + len);
		KT_EXPECT_EQ(m->m_pkthdr.csum_flags, 0u);
		m_copydata(m, 0, m->m_pkthdr.len, p);
		KT_EXPECT_EQ((p[4] << 8 | p[5]), thlen + len);
		uint32_t seq;
		memcpy(&seq, p + 44, 4);
		KT_EXPECT_EQ(ntohl(seq), 0xfffffc00u + (uint32_t)done);
		KT_EXPECT_EQ(p[53], 0x18);
		KT_EXPECT_EQ(model_cksum(p, IPPROTO_TCP, 40, thlen + len), 0u);
		bool same = true;
		for (int j = 0; j < len; j++)
			same = same && p[40 + thlen + j] == (uint8_t)((done + j) * 7 + (done + j) / 256);
		KT_EXPECT(same);
		done += len;
		m_freem(m);
	}
	nsegs = 0;
}

} // namespace

KTEST(tcp6_segment, three_thousand_bytes_at_mss_1000_with_and_without_options)
{
	boot();
	nsegs = 0;
	KT_EXPECT_EQ(tcp6_segment(tso_packet(3000, 1000, false), collect, nullptr), 0);
	check_segments(3, 1000, 20, 3000);
	KT_EXPECT_EQ(tcp6_segment(tso_packet(3000, 1000, true), collect, nullptr), 0);
	check_segments(3, 1000, 32, 3000);
	// A short tail goes as a short last segment.
	KT_EXPECT_EQ(tcp6_segment(tso_packet(2500, 1000, false), collect, nullptr), 0);
	check_segments(3, 1000, 20, 2500);
	// Not TCP, or no segment size: refused and freed.
	struct mbuf *m = tso_packet(100, 1000, false);
	m->m_pkthdr.segsz = 0;
	KT_EXPECT_EQ(tcp6_segment(m, collect, nullptr), EINVAL);
	m = tso_packet(100, 1000, false);
	mtod(m, uint8_t *)[6] = IPPROTO_UDP;
	KT_EXPECT_EQ(tcp6_segment(m, collect, nullptr), EINVAL);
	KT_EXPECT_EQ(nsegs, 0);
}

namespace {

// The callback's error stops the cutting and is returned.
int
refuse_second(void *vp, struct mbuf *m)
{
	int *calls = (int *)vp;
	m_freem(m);
	return ++*calls == 2 ? ENOBUFS : 0;
}

} // namespace

KTEST(tcp6_segment, an_error_from_the_sender_stops_the_cutting)
{
	boot();
	int calls = 0;
	KT_EXPECT_EQ(tcp6_segment(tso_packet(3000, 1000, false), refuse_second, &calls), ENOBUFS);
	KT_EXPECT_EQ(calls, 2);
}

KTEST(ip6_tso_output, ip6_output_cuts_unless_the_interface_can)
{
	boot();
	drain();
	mutex_enter(softnet_lock);
	uint8_t *p;
	struct mbuf *m = tso_packet(3000, 1000, false);
	p = mtod(m, uint8_t *);
	memcpy(p + 8, &in6addr_loopback, 16);
	memcpy(p + 24, &in6addr_loopback, 16);
	int e = ip6_output(m, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
	KT_EXPECT_EQ(e, 0);
	nsegs = 0;
	struct mbuf *f;
	while ((f = IF_DEQUEUE(&sent)) != nullptr) {
		uint8_t h[40];
		m_copydata(f, 0, 40, h);
		KT_EXPECT_EQ(f->m_pkthdr.len, 1060);
		KT_EXPECT_EQ((h[4] << 8 | h[5]), 1020);
		KT_EXPECT_EQ(h[6], IPPROTO_TCP);
		nsegs++;
		m_freem(f);
	}
	KT_EXPECT_EQ(nsegs, 3);
	// An interface that cuts itself gets the one large segment, marked.
	lo0ifp->if_capenable |= IFCAP_TSOv6;
	m = tso_packet(3000, 1000, false);
	p = mtod(m, uint8_t *);
	memcpy(p + 8, &in6addr_loopback, 16);
	memcpy(p + 24, &in6addr_loopback, 16);
	e = ip6_output(m, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
	KT_EXPECT_EQ(e, 0);
	f = IF_DEQUEUE(&sent);
	KT_ASSERT(f != nullptr);
	KT_EXPECT_EQ(f->m_pkthdr.len, 3060);
	KT_EXPECT((f->m_pkthdr.csum_flags & M_CSUM_TSOv6) != 0);
	m_freem(f);
	KT_EXPECT(IF_DEQUEUE(&sent) == nullptr);
	lo0ifp->if_capenable &= ~(uint64_t)IFCAP_TSOv6;
	mutex_exit(softnet_lock);
	nsegs = 0;
}

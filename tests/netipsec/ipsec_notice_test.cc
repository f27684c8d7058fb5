// IPv6 too-big notices about packets sent under an SA: a notice whose
// quoted SPI names a live SA toward the quoted destination is trusted,
// so even an MTU below the minimum lowers the route's to 1272; any other
// is passed on untrusted, and such a small MTU changes nothing.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/protosw.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/pfkeyv2.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/ipsec_env.h"
#include "tests/runner/ktest.h"

namespace {

const uint8_t KEY20[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// A packet-too-big from a router fd00::9 to us, quoting a packet of
// ours toward fd00::<dst> whose next header is proto with the given SPI
// at spioff.
struct mbuf *
too_big(uint8_t dst, uint8_t proto, uint32_t spi, int spioff, uint32_t mtu)
{
	constexpr int qlen = 40 + 16;
	constexpr int len = 8 + qlen;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_data = (char *)m->m_data + 16;
	m->m_len = m->m_pkthdr.len = 40 + len;
	m->m_pkthdr.rcvif = ipsec_env_boot();
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 40 + len);
	struct in6_addr router, ours, to;
	ipsec_env_addr6(&router, 9);
	ipsec_env_addr6(&ours, 1);
	ipsec_env_addr6(&to, dst);
	p[0] = 0x60;
	p[5] = len;
	p[6] = IPPROTO_ICMPV6;
	p[7] = 64;
	memcpy(p + 8, &router, 16);
	memcpy(p + 24, &ours, 16);
	uint8_t *icmp = p + 40;
	icmp[0] = ICMP6_PACKET_TOO_BIG;
	const uint32_t nmtu = htonl(mtu);
	memcpy(icmp + 4, &nmtu, 4);
	uint8_t *q = icmp + 8;
	q[0] = 0x60;
	q[5] = 16;
	q[6] = proto;
	q[7] = 64;
	memcpy(q + 8, &ours, 16);
	memcpy(q + 24, &to, 16);
	const uint32_t nspi = htonl(spi);
	memcpy(q + 40 + spioff, &nspi, 4);
	const uint16_t sum = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, 40, len);
	memcpy(icmp + 2, &sum, 2);
	return m;
}

// The MTU the route toward fd00::<dst> carries: 0 when none was learnt.
u_long
route_mtu(uint8_t dst)
{
	struct in6_addr a;
	ipsec_env_addr6(&a, dst);
	struct sockaddr_in6 s;
	sockaddr_in6_init(&s, &a, 0, 0, 0);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&s, 0);
	if (rt == nullptr)
		return 0;
	const u_long mtu = rt->rt_rmx.rmx_mtu;
	rtfree(rt);
	return mtu;
}

env_sa
esp6(uint32_t spi, uint8_t dst)
{
	static const uint8_t none[1] = {0};
	env_sa s;
	s.v6 = true;
	s.spi = spi;
	s.src6 = 1;
	s.dst6 = dst;
	s.enc = SADB_EALG_NULL;
	s.ekey = none;
	s.ekeylen = 0;
	return s;
}

} // namespace

KTEST(ipsec_notice, esp_too_big_is_trusted_only_for_a_live_sa_toward_the_destination)
{
	ipsec_env_inet6();
	KT_ASSERT_EQ(ipsec_env_add(esp6(0x3000, 2)), 0);
	// The SPI exists, but toward another host.
	KT_ASSERT_EQ(ipsec_env_add(esp6(0x3200, 3)), 0);
	const struct {
		uint32_t spi;
		u_long mtu;
	} cases[] = {{0x3001, 0}, {0x3200, 0}, {0x3000, IPV6_MMTU - 8}};
	for (const auto &c : cases) {
		const uint64_t changes = icmp6_stat_get(ICMP6_STAT_PMTUCHG);
		ip6_input(too_big(2, IPPROTO_ESP, c.spi, 0, 1000));
		KT_EXPECT_EQ(route_mtu(2), c.mtu);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_PMTUCHG) - changes, c.mtu != 0 ? 1u : 0u);
	}
	struct mbuf *o;
	while ((o = ipsec_env_sent()) != nullptr)
		m_freem(o);
}

// ICMPv6 input walks past a quoted AH header to the transport's own
// entry, so AH's notice routine is asked directly, as the switch would.
KTEST(ipsec_notice, ah_too_big_reads_the_spi_four_bytes_in)
{
	ipsec_env_inet6();
	env_sa s;
	s.satype = SADB_SATYPE_AH;
	s.v6 = true;
	s.spi = 0x3100;
	s.src6 = 1;
	s.dst6 = 4;
	s.auth = SADB_AALG_SHA1HMAC;
	s.akey = KEY20;
	s.akeylen = 20;
	KT_ASSERT_EQ(ipsec_env_add(s), 0);
	const struct {
		uint32_t spi;
		int spioff;
		int cmd;
		u_long mtu;
	} cases[] = {
	    {0x3100, 0, PRC_MSGSIZE, 0},	// the SPI where ESP has it
	    {0x3100, 4, PRC_REDIRECT_HOST, 0},	// not a too-big notice
	    {0x3100, 4, PRC_MSGSIZE, IPV6_MMTU - 8},
	};
	for (const auto &c : cases) {
		struct mbuf *m = too_big(4, IPPROTO_AH, c.spi, c.spioff, 1000);
		struct in6_addr to;
		ipsec_env_addr6(&to, 4);
		struct sockaddr_in6 dst, src;
		sockaddr_in6_init(&dst, &to, 0, 0, 0);
		struct in6_addr ours;
		ipsec_env_addr6(&ours, 1);
		sockaddr_in6_init(&src, &ours, 0, 0, 0);
		struct icmp6_notify_args na;
		memset(&na, 0, sizeof(na));
		na.ip6c_m = m;
		na.ip6c_icmp6 = (struct icmp6_hdr *)(mtod(m, char *) + 40);
		na.ip6c_ip6 = (struct ip6_hdr *)(mtod(m, char *) + 48);
		na.ip6c_off = 48 + 40;
		na.ip6c_src = &src;
		na.ip6c_finaldst = &to;
		na.ip6c_nxt = IPPROTO_AH;
		(void)ah6_ctlinput(c.cmd, (const struct sockaddr *)&dst, &na);
		KT_EXPECT_EQ(route_mtu(4), c.mtu);
		m_freem(m);
	}
}

// A bounded fuzz run over the decoder and the check: scapy's packets with
// random bytes changed, split across up to three mbufs at random places,
// their lengths kept as the IPv4 and IPv6 input paths guarantee (a header
// that fits, a length the chain holds). Nothing crashes, a split never
// changes what the decoder says, and every checked packet is counted once
// as passed or blocked.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/kmem.h"
#include "sys/endian.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "dist/ipf/netinet/ip_fil.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/dist/ipf/ipf_packets.h"

#include "sys/rndsink.h"

void	mbinit(void);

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

constexpr int ITERATIONS = 4000;
uint32_t rng = 0x2545f491;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

struct ifnet fuzz_if;

// The bytes as a chain of up to three mbufs; the first holds the IP
// header (and at least 40 bytes when there are that many), as ip_input
// and the hook wrappers make sure.
struct mbuf *
split_chain(const uint8_t *b, int len, int hlen, int cuts)
{
	int at[2] = {len, len};
	const int minfirst = hlen > len ? len : hlen;
	for (int i = 0; i < cuts && i < 2; i++)
		at[i] = minfirst + (int)(next() % (uint32_t)(len - minfirst + 1));
	if (at[0] > at[1]) {
		const int t = at[0];
		at[0] = at[1];
		at[1] = t;
	}
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_pkthdr.len = len;
	m->m_len = at[0];
	memcpy(mtod(m, uint8_t *), b, (size_t)at[0]);
	struct mbuf *last = m;
	const int ends[2] = {at[1], len};
	int from = at[0];
	for (int end : ends) {
		if (end <= from)
			continue;
		struct mbuf *n = m_get(M_WAIT, MT_DATA);
		n->m_len = end - from;
		memcpy(mtod(n, uint8_t *), b + from, (size_t)(end - from));
		last->m_next = n;
		last = n;
		from = end;
	}
	return m;
}

// Mutates a packet and then makes its lengths what the input path allows;
// false when the input path would have dropped it.
bool
mutate(uint8_t *b, int *lenp, int *hlenp)
{
	int len = *lenp;
	const int hits = 1 + (int)(next() % 6);
	for (int h = 0; h < hits; h++)
		b[next() % (uint32_t)len] = (uint8_t)next();
	if (next() % 4 == 0)
		len = 20 + (int)(next() % (uint32_t)(len - 19));
	const int v = b[0] >> 4;
	if (v == 4) {
		const int hlen = (b[0] & 0xf) << 2;
		if (hlen < 20 || hlen > len)
			return false;
		uint16_t ip_len = (uint16_t)(b[2] << 8 | b[3]);
		if (ip_len < hlen || ip_len > len)
			ip_len = (uint16_t)len;
		// The check sees the length and offset in host order.
		uint16_t off = (uint16_t)(b[6] << 8 | b[7]);
		memcpy(b + 2, &ip_len, 2);
		memcpy(b + 6, &off, 2);
		*hlenp = hlen;
	} else if (v == 6) {
		if (len < 40)
			return false;
		const int plen = b[4] << 8 | b[5];
		if (plen + 40 > len) {
			b[4] = (uint8_t)((len - 40) >> 8);
			b[5] = (uint8_t)(len - 40);
		}
		*hlenp = 40;
	} else
		return false;
	*lenp = len;
	return true;
}

int
decode(struct mbuf **mp, int hlen, fr_info *fin)
{
	memset(fin, 0, sizeof(*fin));
	uint8_t *ip = mtod(*mp, uint8_t *);
	fin->fin_sum.ps_version = ip[0] >> 4;
	fin->fin_iface = &fuzz_if;
	fin->fin_iphdr = ip;
	fin->fin_mbufp = mp;
	fin->fin_mbuf = *mp;
	return fr_makefrip(hlen, ip, fin);
}

frentry *
rule(uint32_t flags, int proto)
{
	frentry *fr = (frentry *)kmem_zalloc(sizeof(*fr), KM_SLEEP);
	mutex_init(&fr->fe_lock, MUTEX_DEFAULT, IPL_NONE);
	fr->fe_refcnt = 1;
	fr->fe_type = FRT_IPF;
	fr->fe_flags = flags;
	fripf *fi = (fripf *)kmem_zalloc(sizeof(*fi), KM_SLEEP);
	fr->fe_data = fi;
	fr->fe_dsize = sizeof(*fi);
	fi->fri_ip.ps_proto = (uint8_t)proto;
	fi->fri_mip.ps_proto = proto != 0 ? 0xff : 0;
	fi->fri_tuc.ftu_dst.frp_cmp = proto == 17 ? 9 : 0;
	fi->fri_tuc.ftu_dst.frp_port = 50;
	fi->fri_tuc.ftu_dst.frp_top = 60;
	return fr;
}

} // namespace

KTEST(ipf_fuzz, mutated_packets_split_anywhere_decode_alike_and_are_counted_once)
{
	tmpfs_env_boot(0);
	mbinit();
	ipfilterattach(1);
	fuzz_if.if_index = 3;
	// Rules of each kind the scan knows: a port range, a skip, a log-only
	// rule, a quick block for TCP.
	ipfilter[0][0] = rule(FRF_PASS | FRF_IN, 17);
	ipfilter[0][0]->fe_next = rule(FRF_SKIP | FRF_IN, 0);
	ipfilter[0][0]->fe_next->fe_arg = 1;
	ipfilter[0][0]->fe_next->fe_next = rule(FRF_LOG | FRF_IN, 0);
	ipfilter[0][0]->fe_next->fe_next->fe_next = rule(FRF_BLOCK | FRF_QUICK | FRF_IN, 6);
	fr_running = 1;

	uint8_t b[256], c[256];
	int checked = 0, decoded = 0;
	const int npk = (int)(sizeof(ipf_packets) / sizeof(ipf_packets[0]));
	for (int it = 0; it < ITERATIONS; it++) {
		const ipf_packet &p = ipf_packets[next() % (uint32_t)npk];
		int len = p.len, hlen = 0;
		memcpy(b, p.bytes, (size_t)len);
		if (!mutate(b, &len, &hlen))
			continue;
		memcpy(c, b, (size_t)len);

		// Whole, then split: the same verdict of the decoder.
		fr_info whole, split;
		struct mbuf *m1 = split_chain(b, len, hlen, 0);
		const int r1 = decode(&m1, hlen, &whole);
		struct mbuf *m2 = split_chain(c, len, hlen, 1 + (int)(next() % 2));
		const int r2 = decode(&m2, hlen, &split);
		KT_EXPECT_EQ(r1, r2);
		if (r1 == 0 && r2 == 0) {
			decoded++;
			const uint32_t mask = ~(uint32_t)FIF_COALESCE;
			KT_EXPECT_EQ(whole.fin_sum.ps_flags & mask, split.fin_sum.ps_flags & mask);
			KT_EXPECT_EQ(whole.fin_sum.ps_proto, split.fin_sum.ps_proto);
			KT_EXPECT_EQ(whole.fin_sum.ps_optmask, split.fin_sum.ps_optmask);
			KT_EXPECT_EQ(whole.fin_data[0], split.fin_data[0]);
			KT_EXPECT_EQ(whole.fin_data[1], split.fin_data[1]);
			KT_EXPECT_EQ(whole.fin_paylen, split.fin_paylen);
			KT_EXPECT_EQ(whole.fin_fragoff, split.fin_fragoff);
			KT_EXPECT(whole.fin_paylen >= 0);
		}
		if (m1 != nullptr)
			m_freem(m1);
		if (m2 != nullptr)
			m_freem(m2);

		// Through the check, in either direction.
		memcpy(b, c, (size_t)len);
		struct mbuf *m = split_chain(b, len, hlen, (int)(next() % 3));
		const int out = (int)(next() % 2);
		const uint32_t before = frstats[out].fs_pass + frstats[out].fs_block;
		const int error = fr_check(mtod(m, void *), hlen, &fuzz_if, out, &m);
		KT_EXPECT_EQ(frstats[out].fs_pass + frstats[out].fs_block, before + 1);
		if (error != 0)
			KT_EXPECT(m == nullptr);
		if (m != nullptr)
			m_freem(m);
		checked++;
	}
	KT_EXPECT_GT(checked, ITERATIONS / 2);
	KT_EXPECT_GT(decoded, ITERATIONS / 4);
	KT_EXPECT_EQ(frstats[0].fs_pass + frstats[0].fs_block + frstats[1].fs_pass +
	    frstats[1].fs_block, (uint32_t)checked);
}

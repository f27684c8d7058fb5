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
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/endian.h"
#include "sys/domain.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_auth.h"
#include "dist/ipf/netinet/ip_htable.h"
#include "dist/ipf/netinet/ip_pool.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/dist/ipf/ipf_packets.h"

extern struct domain inetdomain;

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

namespace {

// The lookup minor's commands, numbered as a program sends them.
constexpr u_long LK_ADDTABLE = _IOC(IOC_IN | IOC_OUT, 'r', 60, sizeof(lookup_op));
constexpr u_long LK_DELTABLE = _IOC(IOC_IN, 'r', 61, sizeof(lookup_op));
constexpr u_long LK_FLUSH = _IOC(IOC_IN | IOC_OUT, 'r', 65, 32);
constexpr u_long LK_ADDNODE = _IOC(IOC_IN, 'r', 67, sizeof(lookup_op));
constexpr u_long LK_DELNODE = _IOC(IOC_IN, 'r', 68, sizeof(lookup_op));
constexpr u_long LK_STAT = _IOC(IOC_IN, 'r', 64, sizeof(lookup_op));
constexpr u_long LK_ITER = _IOC(IOC_IN | IOC_OUT, 'r', 95, sizeof(fr_objhdr));

void
random_bytes(void *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		((uint8_t *)p)[i] = (uint8_t)next();
}

// A header naming UBUF, mostly of the current version, size and type.
fr_objhdr
random_obj(int type, uint32_t size)
{
	static const uint32_t revs[] = {IPFILTER_VERSION, 4011500, 4013200, 4011000, 4010000};
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = next() % 8 == 0 ? next() : revs[next() % 5];
	oh.oh_size = next() % 4 == 0 ? next() % 1200 : size;
	oh.oh_ptr = next() % 16 == 0 ? next() : (uint32_t)UBUF;
	oh.oh_type = next() % 8 == 0 ? (int32_t)(next() % 24) : type;
	return oh;
}

int
copied_rules(frentry *fr)
{
	int n = 0;
	for (; fr != nullptr; fr = fr->fe_next)
		n += (fr->fe_flags & FRF_COPIED) != 0;
	return n;
}

} // namespace

KTEST(ipf_fuzz, random_records_copied_in_on_the_filter_auth_and_lookup_minors)
{
	static int owner;
	if (fr_running <= 0) {
		tmpfs_env_boot(0);
		mbinit();
		// The pools' trees need the radix masks the domains set up.
		(void)&inetdomain;
		domaininit(true);
		ipfilterattach(1);
		fr_running = 1;
	}
	static const u_long rule_cmds[] = {IPFIOC_ADDACT, IPFIOC_INSACT, IPFIOC_DELACT,
	    IPFIOC_ADDINACT, IPFIOC_DELINACT, IPFIOC_ZERORULE, IPFIOC_GETSTAT, IPFIOC_TUNEGET};
	static const u_long auth_cmds[] = {SIOCAUTHR, SIOCATHST, SIOCAUTHITER};
	static const u_long lk_cmds[] = {LK_ADDTABLE, LK_DELTABLE, LK_ADDNODE, LK_DELNODE, LK_STAT,
	    LK_ITER};
	int refused = 0, taken = 0, added = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		random_bytes(ukva(UBUF), 0x1000);
		int error;
		const uint32_t minor = next() % 3;
		if (minor == 0) {
			// A rule whose type, flags, names and data size vary; its
			// data right behind it or anywhere.
			frentry *fr = (frentry *)ukva(UBUF);
			if (next() % 2 != 0) {
				// Mostly sane: a few random words in a zeroed rule.
				memset(fr, 0, sizeof(*fr));
				for (int k = (int)(next() % 4); k > 0; k--)
					((uint32_t *)fr)[next() % (sizeof(*fr) / 4)] = next();
			}
			static const uint32_t types[] = {FRT_IPF, FRT_BPF, FRT_CALLFUNC};
			if (next() % 4 != 0)
				fr->fe_type = types[next() % 3];
			if (next() % 2 != 0)
				fr->fe_flags = (next() % 2 ? FRF_IN : FRF_OUT) | (next() % 2 ? FRF_PASS : FRF_BLOCK);
			if (next() % 2 != 0)
				fr->fe_group[next() % 3] = '\0';
			if (next() % 2 != 0)
				fr->fe_grhead[next() % 3] = '\0';
			if (next() % 8 != 0)
				fr->fe_data_slot = (uint32_t)UBUF + 0x800;
			if (next() % 8 != 0)
				fr->fe_dsize = next() % 2 ? (int32_t)sizeof(fripf) : (int32_t)(next() % 400) - 8;
			if (next() % 8 != 0)
				fr->fe_version = next() % 2 ? 4 : 6;
			fr_objhdr oh = random_obj(OT_RULE, sizeof(frentry));
			const u_long cmd = rule_cmds[next() % 8];
			if (cmd == IPFIOC_GETSTAT)
				oh.oh_type = OT_FILTERSTAT;
			error = fr_ipf_ioctl(&oh, cmd, FWRITE, 0, nullptr);
			added += error == 0 && (cmd == IPFIOC_ADDACT || cmd == IPFIOC_INSACT ||
			    cmd == IPFIOC_ADDINACT);
		} else if (minor == 1) {
			fr_objhdr oh = random_obj(next() % 2 ? OT_AUTHREC : OT_AUTHSTAT,
			    sizeof(fr_authrec));
			error = fr_auth_ioctl(&oh, auth_cmds[next() % 3], FWRITE, 0, &owner);
		} else {
			// Names left unterminated, sizes and units out of range.
			const u_long cmd = lk_cmds[next() % 6];
			if (cmd == LK_ITER) {
				fr_objhdr oh = random_obj(OT_LOOKUPITER, 52);
				error = ip_lookup_ioctl(&oh, cmd, FWRITE, 0, &owner);
			} else {
				lookup_op op;
				random_bytes(&op, sizeof(op));
				op.lo_type = next() % 8 == 0 ? (int32_t)next() : (int32_t)(1 + next() % 2);
				op.lo_unit = (int32_t)(next() % 11) - 2;
				static const char *const names[] = {"1", "2", "pool"};
				if (next() % 4 != 0)
					strlcpy(op.lo_name, names[next() % 3], sizeof(op.lo_name));
				// The sizes of a pool node, a hash entry and a table.
				static const uint32_t sizes[] = {124, 76, 80};
				if (next() % 4 != 0)
					op.lo_size = next() % 4 == 0 ? next() % 128 : sizes[next() % 3];
				if (next() % 2 != 0)
					op.lo_arg = 0;
				if (next() % 8 != 0)
					op.lo_struct = (uint32_t)UBUF + 0x800;
				error = ip_lookup_ioctl(&op, cmd, FWRITE, 0, &owner);
			}
		}
		KT_EXPECT(error >= 0 && error < 100);
		if (error == 0)
			taken++;
		else
			refused++;
	}
	KT_EXPECT_GT(taken, ITERATIONS / 100);
	KT_EXPECT_GT(added, 0);
	KT_EXPECT_GT(ipoolstat.ipls_nodes, 0u);
	KT_EXPECT_GT(refused, ITERATIONS / 20);
	KT_EXPECT_EQ(fr_authused, 0);

	// Whatever went in comes out whole: a flush leaves no copied rule
	// and a second one frees nothing; no pool or node is left.
	for (int set = 0; set < 2; set++) {
		uint32_t was;
		if (set == 1)
			KT_ASSERT_EQ(fr_ipf_ioctl(&was, IPFIOC_SWAPSET, FWRITE, 0, nullptr), 0);
		for (int pass = 0; pass < 2; pass++) {
			int32_t n = (int32_t)(FRF_IN | FRF_OUT);
			KT_ASSERT_EQ(fr_ipf_ioctl(&n, IPFIOC_FLUSH4, FWRITE, 0, nullptr), 0);
			int32_t n6 = (int32_t)(FRF_IN | FRF_OUT);
			KT_ASSERT_EQ(fr_ipf_ioctl(&n6, IPFIOC_FLUSH6, FWRITE, 0, nullptr), 0);
			if (pass == 1)
				KT_EXPECT_EQ(n + n6, 0);
		}
	}
	for (int dir = 0; dir < 2; dir++)
		for (int set = 0; set < 2; set++) {
			KT_EXPECT_EQ(copied_rules(ipfilter[dir][set]), 0);
			KT_EXPECT_EQ(copied_rules(ipfilter6[dir][set]), 0);
			KT_EXPECT_EQ(copied_rules(ipacct[dir][set]), 0);
		}
	uint8_t lf[32];
	memset(lf, 0, sizeof(lf));
	const int32_t all = -1;
	memcpy(lf, &all, 4);
	memcpy(lf + 4, &all, 4);
	KT_EXPECT_EQ(ip_lookup_ioctl(lf, LK_FLUSH, FWRITE, 0, &owner), 0);
	KT_EXPECT_EQ(ipoolstat.ipls_pools, 0u);
	KT_EXPECT_EQ(ipoolstat.ipls_nodes, 0u);
}

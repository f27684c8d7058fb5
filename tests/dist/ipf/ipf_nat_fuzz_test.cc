// A bounded fuzz run over address translation: the translation tests'
// packets with random bytes changed, split across up to three mbufs, in
// both directions through map, map-block, port-range and redirect rules
// with live sessions, with flushes and expiry between; then restores of
// random save records. Nothing may crash, and the tables stay counted.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/mbuf.h"
#include "sys/kmem.h"
#include "sys/endian.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "dist/ipf/netinet/ip_proxy.h"
#include "dist/ipf/netinet/ip_state.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/dist/ipf/nat_packets.h"

#include "sys/rndsink.h"

void	mbinit(void);

// Steps through all 256 byte values before repeating, as 37 is odd, and reports the full length,
// so a caller never sees a short read. The state lasts across calls, but each run yields the same
// bytes.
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
constexpr int RECORDS = 500;
// Must not be zero, since the generator would then return zero for ever. A fixed seed makes a
// failing run repeat exactly.
uint32_t rng = 0x9e3779b9;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

struct ifnet fuzz_if;

// Copies the bytes into one to three mbufs. The first piece goes into the header mbuf with no
// cluster attached, so packets have to be small enough for its own data area.
struct mbuf *
split_chain(const uint8_t *b, int len, int hlen, int cuts)
{
	// Unused cuts stay at the end of the packet; with no cuts the whole packet is one mbuf.
	int at[2] = {len, len};
	const int minfirst = hlen > len ? len : hlen;
	// A cut lies between the end of the header and the end of the packet, both included. With 60
	// bytes and a 20-byte header it is 20 to 60.
	for (int i = 0; i < cuts && i < 2; i++)
		at[i] = minfirst + (int)(next() % (uint32_t)(len - minfirst + 1));
	// The pieces are copied front to back, so the cuts have to be in rising order.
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
		// Equal cuts, or one at the very end, would give an empty mbuf; that piece is left out.
		// Cuts at 30 and 45 of 60 bytes give 30, 15 and 15.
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

// Mutates an IPv4 packet and makes its lengths what the input path
// allows (host order, as the check sees them); false when it would drop it.
bool
mutate(uint8_t *b, int *lenp, int *hlenp)
{
	int len = *lenp;
	// Few changes, mostly past the addresses, so that packets still meet
	// the rules and sessions.
	const int hits = (int)(next() % 4);
	for (int h = 0; h < hits; h++) {
		// One change in three may hit any byte; the rest start at byte 20. For a packet of 20
		// bytes that position is past the end, which the check below catches.
		const uint32_t at = next() % 3 == 0 ? next() % (uint32_t)len :
		    20 + next() % (uint32_t)(len > 20 ? len - 20 : 1);
		if ((int)at < len)
			b[at] = (uint8_t)next();
	}
	// One packet in five is cut to between 20 and len bytes. This needs a packet of at least 20
	// bytes, or the unsigned remainder goes wrong.
	if (next() % 5 == 0)
		len = 20 + (int)(next() % (uint32_t)(len - 19));
	if ((b[0] >> 4) != 4)
		return false;
	// The header length is counted in 32-bit words: 5 gives 20 bytes.
	const int hlen = (b[0] & 0xf) << 2;
	if (hlen < 20 || hlen > len)
		return false;
	// Read in network order and stored back in host order. A value shorter than the header or
	// longer than the packet becomes the packet's length; a smaller valid one trims the packet, so
	// 52 in a 60-byte packet leaves 52.
	uint16_t ip_len = (uint16_t)(b[2] << 8 | b[3]);
	if (ip_len < hlen || ip_len > len)
		ip_len = (uint16_t)len;
	uint16_t off = (uint16_t)(b[6] << 8 | b[7]);
	memcpy(b + 2, &ip_len, 2);
	memcpy(b + 6, &off, 2);
	*hlenp = hlen;
	*lenp = ip_len;
	return true;
}

uint32_t
a4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	return htonl((uint32_t)a << 24 | (uint32_t)b << 16 | (uint32_t)c << 8 | d);
}

// Takes the rule by value, so nothing the ioctl writes to its argument reaches the record that
// load_rules goes on reusing.
void
add(ipnat n)
{
	KT_EXPECT_EQ(fr_nat_ioctl(&n, NATIOC_ADDRULE, FWRITE | NAT_KERNARG, 0, nullptr), 0);
}

// Adds 16 rules: nine maps with proxies, two redirects with proxies, two plain maps, a map-block,
// a split redirect and a two-way map. The test's last flush expects that number, so a rule added
// here changes it there too.
void
load_rules()
{
	ipnat n;
	// The FTP proxy on the control connections of the table's dialogues.
	memset(&n, 0, sizeof(n));
	n.nr_kind = NR_MAP;
	n.nr_inip[0] = a4(10, 1, 0, 0);
	n.nr_inmsk[0] = a4(255, 255, 255, 0);
	n.nr_outip[0] = a4(10, 9, 0, 100);
	n.nr_outmsk[0] = a4(255, 255, 255, 255);
	n.nr_p = IPPROTO_TCP;
	n.nr_flags = NR_TCP;
	n.nr_tuc.ftu_dst.frp_port = 21;
	strlcpy(n.nr_plabel, "ftp", sizeof(n.nr_plabel));
	add(n);
	// The other proxies on the ports of their dialogues.
	const struct {
		const char *label;
		int p;
		uint16_t port;
	} proxies[] = {{"pptp", IPPROTO_TCP, 1723}, {"ipsec", IPPROTO_UDP, 500},
	    {"irc", IPPROTO_TCP, 6667}, {"rcmd", IPPROTO_TCP, 514},
	    {"netbios", IPPROTO_UDP, 138}, {"raudio", IPPROTO_TCP, 7070},
	    {"h323", IPPROTO_TCP, 1720}, {"h245", IPPROTO_TCP, 2000}};
	// Addresses and kind carry over from the FTP rule; only protocol, flags, port and proxy label
	// change.
	for (const auto &px : proxies) {
		n.nr_p = px.p;
		n.nr_flags = px.p == IPPROTO_TCP ? NR_TCP : NR_UDP;
		n.nr_tuc.ftu_dst.frp_port = px.port;
		strlcpy(n.nr_plabel, px.label, sizeof(n.nr_plabel));
		add(n);
	}
	memset(&n, 0, sizeof(n));
	n.nr_kind = NR_REDIRECT;
	n.nr_outip[0] = a4(10, 9, 0, 9);
	n.nr_outmsk[0] = a4(255, 255, 255, 255);
	n.nr_inip[0] = a4(10, 1, 0, 2);
	n.nr_inmsk[0] = a4(255, 255, 255, 255);
	n.nr_pmin = n.nr_pmax = 111;
	// The target port is stored in network order, while nr_pmin and nr_pmax are in host order.
	n.nr_pnext = htons(111);
	n.nr_p = IPPROTO_UDP;
	n.nr_flags = NR_UDP;
	strlcpy(n.nr_plabel, "rpcbu", sizeof(n.nr_plabel));
	add(n);
	memset(&n, 0, sizeof(n));
	n.nr_kind = NR_REDIRECT;
	n.nr_outip[0] = a4(10, 9, 0, 100);
	n.nr_outmsk[0] = a4(255, 255, 255, 255);
	n.nr_inip[0] = a4(10, 1, 0, 2);
	n.nr_inmsk[0] = a4(255, 255, 255, 255);
	n.nr_pmin = n.nr_pmax = 21;
	n.nr_pnext = htons(21);
	n.nr_p = IPPROTO_TCP;
	n.nr_flags = NR_TCP;
	strlcpy(n.nr_plabel, "ftp", sizeof(n.nr_plabel));
	add(n);
	memset(&n, 0, sizeof(n));
	n.nr_kind = NR_MAP;
	n.nr_inip[0] = a4(10, 1, 0, 0);
	n.nr_inmsk[0] = a4(255, 255, 255, 0);
	n.nr_outip[0] = a4(10, 9, 0, 1);
	n.nr_outmsk[0] = a4(255, 255, 255, 255);
	n.nr_mssclamp = 1400;
	add(n);
	// Not cleared first: the inside address and the 1400 clamp carry over from the rule above, now
	// with a /16 mask and a port range.
	n.nr_inmsk[0] = a4(255, 255, 0, 0);
	n.nr_outip[0] = a4(10, 9, 1, 0);
	n.nr_outmsk[0] = a4(255, 255, 255, 0);
	n.nr_pmin = 40000;
	n.nr_pmax = 40100;
	n.nr_flags = NR_TCP | NR_UDP;
	add(n);
	memset(&n, 0, sizeof(n));
	n.nr_kind = NR_MAPBLOCK;
	n.nr_inip[0] = a4(10, 2, 0, 0);
	n.nr_inmsk[0] = a4(255, 255, 255, 0);
	n.nr_outip[0] = a4(10, 9, 2, 0);
	n.nr_outmsk[0] = a4(255, 255, 255, 0);
	n.nr_ppip = 64;
	n.nr_ippip = 8;
	n.nr_flags = NR_TCP | NR_UDP;
	add(n);
	memset(&n, 0, sizeof(n));
	n.nr_kind = NR_REDIRECT;
	n.nr_outip[0] = a4(10, 9, 0, 9);
	n.nr_outmsk[0] = a4(255, 255, 255, 255);
	n.nr_inip[0] = a4(10, 1, 0, 2);
	n.nr_inmsk[0] = a4(10, 1, 0, 3);
	n.nr_pmin = 8000;
	n.nr_pmax = 8010;
	n.nr_pnext = htons(80);
	n.nr_flags = NR_TCP | NR_SPLIT | NR_STICKY;
	add(n);
	memset(&n, 0, sizeof(n));
	n.nr_kind = NR_BIMAP;
	n.nr_inip[0] = a4(10, 1, 0, 0);
	n.nr_inmsk[0] = a4(255, 255, 255, 0);
	n.nr_outip[0] = a4(10, 2, 0, 0);
	n.nr_outmsk[0] = a4(255, 255, 255, 0);
	add(n);
}

}  // namespace

KTEST(ipf_nat_fuzz, mutated_packets_through_live_sessions_and_random_restores)
{
	tmpfs_env_boot(0);
	mbinit();
	ipfilterattach(1);
	fuzz_if.if_index = 3;
	KT_ASSERT(fr_natinit() == 0);
	KT_ASSERT(fr_stateinit() == 0);
	// The proxies are set up before load_rules, whose rules refer to them by label.
	KT_ASSERT(appr_init() == 0);
	load_rules();

	uint8_t b[256];
	const int npk = (int)(sizeof(nat_packets) / sizeof(nat_packets[0]));
	int translated = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		const nat_packet &p = nat_packets[next() % (uint32_t)npk];
		int len = p.len, hlen = 0;
		memcpy(b, p.bytes, (size_t)len);
		// A dropped packet skips the rest of the round, flush and expiry included.
		if (!mutate(b, &len, &hlen))
			continue;
		struct mbuf *m = split_chain(b, len, hlen, (int)(next() % 3));
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		uint8_t *ip = mtod(m, uint8_t *);
		fin.fin_sum.ps_version = 4;
		fin.fin_iface = &fuzz_if;
		fin.fin_iphdr = ip;
		// The decoder and the translation reach the chain through this pointer and may replace or
		// free it, so m is tested again after each of them.
		fin.fin_mbufp = &m;
		fin.fin_mbuf = m;
		// The direction is drawn apart from the packet, so replies also go out and requests also
		// come in.
		const int out = (int)(next() % 2);
		fin.fin_dir = out;
		if (fr_makefrip(hlen, ip, &fin) == 0 && m != nullptr) {
			uint32_t pass = FRF_PASS;
			const int r = out ? fr_checknatout(&fin, &pass) : fr_checknatin(&fin, &pass);
			KT_EXPECT(r >= -1 && r <= 1);
			translated += r == 1;
		}
		if (m != nullptr)
			m_freem(m);
		// About one packet in 64 is followed by a jump of the clock and an expiry, and as many by
		// a flush with a random argument, so later packets meet tables with sessions gone.
		switch (next() % 64) {
		case 0:
			fr_ticks += 700;
			fr_natexpire();
			break;
		case 1:
			// The flush runs with the table's write lock already held by its caller.
			rw_enter(&ipf_nat, RW_WRITER);
			(void)nat_extraflush((int)(next() % 40));
			rw_exit(&ipf_nat);
			break;
		default:
			break;
		}
	}
	// Guards against an empty run in which no packet ever met a rule.
	KT_EXPECT(translated > 0);
	// Sessions still alive from the packets; the restores are counted on top of them.
	const uint32_t live = nat_stats.ns_inuse;

	// Save records of random bytes, some with their sizes and flags
	// plausible, restored under the lock; then the tables flushed.
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = IPFILTER_VERSION;
	oh.oh_size = sizeof(nat_save);
	oh.oh_ptr = (uint32_t)UBUF;
	oh.oh_type = OT_NATSAVE;
	// The kernel's view of the memory that oh_ptr names, so records written here are what the
	// ioctl copies in.
	nat_save *sv = (nat_save *)ukva(UBUF);
	fr_nat_lock = 1;
	int restored = 0;
	for (int i = 0; i < RECORDS; i++) {
		uint8_t *raw = (uint8_t *)sv;
		for (size_t j = 0; j < sizeof(*sv); j++)
			raw[j] = (uint8_t)next();
		// Half the records stay pure noise. The others get a right size, a direction of 0 or 1 and
		// no proxy session, so that some pass the checks and are really inserted.
		if (next() % 2 == 0) {
			sv->sv_dsize = sizeof(*sv);
			nat *n = (nat *)sv->sv_nat;
			n->nat_dir = (int32_t)(next() % 2);
			n->nat_aps_slot = 0;
			if (next() % 2 == 0)
				((ipnat *)sv->sv_ipnat)->nr_plabel[0] = '\0';
			for (int k = 0; k < 2; k++)
				if (next() % 2 == 0)
					n->nat_ifnames[k][0] = '\0';
		}
		restored += fr_nat_ioctl(&oh, NATIOC_PUTSESSION, FWRITE, 0, nullptr) == 0;
	}
	fr_nat_lock = 0;
	KT_EXPECT(restored > 0);
	// Each accepted record adds exactly one session and a refused one leaves nothing behind. No
	// expiry runs in the loop, so the sum is exact.
	KT_EXPECT_EQ(nat_stats.ns_inuse, (uint32_t)restored + live);
	// Argument 0 empties the sessions and 1 removes the rules; the second call writes the number
	// removed back into v.
	int32_t v = 0;
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_FLUSH, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);
	KT_EXPECT_EQ(nat_stats.ns_orphans, 0u);
	v = 1;
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_FLUSH, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 16);
	KT_EXPECT_EQ(nat_stats.ns_rules, 0u);
}

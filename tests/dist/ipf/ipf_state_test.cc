// The state table at kernel level: scapy's packets (state_packets.h,
// written by gen_state_packets.py) creating entries and matching them in
// both directions, TCP windows and connection states, ICMP errors matched
// to what they quote, and the state minor's commands.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "sys/kmem.h"
#include "sys/endian.h"
#include "sys/uio.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "dist/ipf/netinet/ip_fil.h"
#include "netinet/tcp_var.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_log.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "dist/ipf/netinet/ip_state.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/dist/ipf/state_packets.h"

extern struct domain inetdomain;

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
frentry rule;	// the keep-state rule the tests' entries come from
const uint8_t our_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

void
rec_start(struct ifnet *ifp)
{
	IF_PURGE(&ifp->if_snd);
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

void
boot()
{
	static bool done;
	if (done)
		return;
	done = true;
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
	struct ifnet *ifp = &tec.ec_if;
	if_initname(ifp, "tse", 0);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = rec_start;
	ifp->if_init = rec_init;
	ifp->if_ioctl = rec_ioctl;
	if_attach(ifp);
	ether_ifattach(ifp, our_mac);
	if_attachdomain();
	ifp->if_flags |= IFF_UP | IFF_RUNNING;
	ipfilterattach(1);
	KT_EXPECT_EQ(fr_natinit(), 0);
	fr_loginit();
	KT_EXPECT_EQ(fr_stateinit(), 0);
	mutex_init(&rule.fe_lock, MUTEX_DEFAULT, IPL_NET);
	rule.fe_refcnt = 1;
}

const state_packet *
packet(const char *name)
{
	for (const state_packet &p : state_packets)
		if (strcmp(p.name, name) == 0)
			return &p;
	// A name missing from the table is the test's own fault.
	panic("no packet %s", name);
}

// A packet as the hooks hand it over (length and offset in host order),
// decoded, its buffer kept while the state code looks at it.
struct pkt {
	struct mbuf *m;
	fr_info fin;
};

void
load_bytes(pkt *p, const uint8_t *bytes, int len, int out, int sport = -1)
{
	const state_packet packet_of_bytes = {"", len, bytes};
	const state_packet *sp = &packet_of_bytes;
	uint8_t buf[256];
	KT_ASSERT(len <= (int)sizeof(buf));
	memcpy(buf, sp->bytes, (size_t)sp->len);
	const int v = buf[0] >> 4;
	if (v == 4) {
		struct ip *ip = (struct ip *)buf;
		ip->ip_len = ntohs(ip->ip_len);
		ip->ip_off = ntohs(ip->ip_off);
	}
	if (sport >= 0)
		be16enc(buf + (buf[0] & 0xf) * 4, (uint16_t)sport);
	p->m = m_gethdr(M_WAIT, MT_DATA);
	p->m->m_len = p->m->m_pkthdr.len = sp->len;
	memcpy(mtod(p->m, uint8_t *), buf, (size_t)sp->len);
	memset(&p->fin, 0, sizeof(p->fin));
	uint8_t *iph = mtod(p->m, uint8_t *);
	p->fin.fin_sum.ps_version = (uint8_t)v;
	p->fin.fin_iphdr = iph;
	p->fin.fin_mbufp = &p->m;
	p->fin.fin_mbuf = p->m;
	p->fin.fin_dir = out;
	p->fin.fin_iface = &tec.ec_if;
	KT_EXPECT_EQ(fr_makefrip(v == 4 ? (iph[0] & 0xf) << 2 : 40, iph, &p->fin), 0);
	p->fin.fin_rule = &rule;
	p->fin.fin_rulenum = 7;
}

void
load(pkt *p, const char *name, int out, int sport = -1)
{
	const state_packet *sp = packet(name);
	load_bytes(p, sp->bytes, sp->len, out, sport);
}

ipstate *
create(const char *name, int out, uint32_t extra = 0, int sport = -1)
{
	pkt p;
	load(&p, name, out, sport);
	p.fin.fin_sum.ps_flags |= extra;
	ipstate *is = (ipstate *)fr_addstate(&p.fin, nullptr, 0);
	m_freem(p.m);
	return is;
}

// Whether the state check took the packet; its flags after, in flags.
bool
check(const char *name, int out, uint32_t *flags = nullptr)
{
	pkt p;
	load(&p, name, out);
	uint32_t pass = 0;
	(void)fr_checkstate(&p.fin, &pass);
	const bool took = (p.fin.fin_sum.ps_flags & FIF_STATE) != 0;
	if (took)
		KT_EXPECT_EQ(pass, rule.fe_flags);
	if (flags != nullptr)
		*flags = p.fin.fin_sum.ps_flags;
	m_freem(p.m);
	return took;
}

int
flush(int mode)
{
	int32_t v = mode;
	KT_EXPECT_EQ(fr_state_ioctl(&v, SIOCIPF_FLUSH, FWRITE, 0, nullptr), 0);
	return v;
}

void
reset(uint32_t flags = FRF_PASS | FRF_KEEPSTATE)
{
	boot();
	rw_enter(&ipf_state, RW_WRITER);
	(void)fr_state_flush(0, 0);
	rw_exit(&ipf_state);
	memset(&ips_stats, 0, sizeof(ips_stats));
	rule.fe_flags = flags;
	rule.fe_statemax = 0;
	memset(rule.fe_ifnames, 0, sizeof(rule.fe_ifnames));
	fr_statemax = 4013;
	fr_state_lock = 0;
	fr_state_doflush = 0;
}

struct match_case {
	const char *name;
	int out;
	bool took;
};

void
expect_matches(const match_case *cases, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		const bool took = check(cases[i].name, cases[i].out);
		if (took != cases[i].took) {
			hw_test_note(cases[i].name);
			KT_EXPECT_EQ(took, cases[i].took);
		}
	}
}

}  // namespace

KTEST(ipf_state, udp_and_echo_conversations_pass_both_ways_and_make_no_second_entry)
{
	reset();
	ipstate *is = create("udp_ab", 1);
	KT_ASSERT(is != nullptr);
	KT_EXPECT_EQ(is->se_ref, 1);
	KT_EXPECT_EQ(rule.fe_statecnt, 1);
	KT_EXPECT_EQ(ntohs(is->se_sport), 1234);
	KT_EXPECT_EQ(ntohs(is->se_dport), 53);
	// The same conversation seen again, or reversed, is no new one.
	KT_EXPECT_EQ(create("udp_ab", 1), (ipstate *)nullptr);
	KT_EXPECT_EQ(create("udp_ba", 0), (ipstate *)nullptr);
	KT_ASSERT(create("echo_ab", 1) != nullptr);
	KT_EXPECT_EQ(ips_num, 2);
	KT_EXPECT_EQ(ips_stats.sts_udp, 1u);
	KT_EXPECT_EQ(ips_stats.sts_icmp, 1u);
	const match_case cases[] = {
		{"udp_ba", 0, true},
		{"udp_ab", 1, true},
		// Another host, or the reply with options its first one lacked.
		{"udp_ca", 0, false},
		{"udp_opts_ba", 0, false},
		{"echo_ba", 0, true},
		{"echo_ba_otherid", 0, false},
	};
	expect_matches(cases, sizeof(cases) / sizeof(cases[0]));
	KT_EXPECT_EQ(is->se_pkts[1], 2u);	// side 0 out: the first and one more
	KT_EXPECT_EQ(is->se_pkts[2], 1u);	// side 1 in
	KT_EXPECT_EQ(ips_stats.sts_hits, 3u);
	// Only what can be asked for makes an entry: no replies, no resets.
	KT_EXPECT_EQ(create("echo_ba", 0), (ipstate *)nullptr);
	KT_EXPECT_EQ(create("rst_only", 1), (ipstate *)nullptr);
	// The table's invariants: list, buckets and their lengths agree.
	uint32_t total = 0, inuse = 0;
	for (int b = 0; b < fr_statesize; b++) {
		uint32_t n = 0;
		for (ipstate *e = ips_table[b]; e != nullptr; e = e->se_hnext)
			n++;
		KT_EXPECT_EQ(n, ips_bucketlen[b]);
		total += n;
		inuse += n != 0;
	}
	KT_EXPECT_EQ(total, (uint32_t)ips_num);
	KT_EXPECT_EQ(inuse, ips_stats.sts_inuse);
}

KTEST(ipf_state, queries_match_themselves_forward_and_their_replies_back)
{
	reset();
	struct {
		int v;
		uint8_t stored_type;
		uint16_t stored_id;
		uint8_t type;
		uint16_t id;
		int rev;
		int want;
	} const cases[] = {
		{4, 8, 0x1234, 8, 0x9999, 0, 1},
		{4, 8, 0x1234, 0, 0x1234, 1, 1},
		{4, 8, 0x1234, 0, 0x4321, 1, 0},
		{4, 8, 0x1234, 8, 0x1234, 1, 0},
		{4, 8, 0x1234, 0, 0x1234, 0, 0},
		{4, 13, 0x1234, 14, 0x4321, 1, 1},
		{4, 17, 0, 18, 0, 1, 1},
		{4, 30, 0, 0, 0, 1, 0},
		{6, 128, 0x0102, 129, 0x0102, 1, 1},
		{6, 128, 0x0102, 129, 0x0201, 1, 0},
		{6, 135, 0, 136, 7, 1, 1},
		{6, 139, 0, 140, 0, 1, 1},
		{6, 130, 0, 130, 0, 0, 1},
		{5, 8, 0, 8, 0, 0, 0},
	};
	for (const auto &c : cases) {
		icmpinfo ic = {c.stored_id, 0, c.stored_type};
		uint8_t icmp[8] = {c.type};
		memcpy(icmp + 4, &c.id, 2);
		KT_EXPECT_EQ(fr_matchicmpqueryreply(c.v, &ic, icmp, c.rev), c.want);
	}
}

KTEST(ipf_state, limits_of_the_table_the_rule_and_the_broadcast_template)
{
	reset();
	fr_statemax = 1;
	rule.fe_statemax = 3;
	// A rule with a limit of its own is held to it, not to the table's.
	for (int i = 0; i < 3; i++)
		KT_EXPECT_NE(create("udp_ab", 1, 0, 2000 + i), (ipstate *)nullptr);
	KT_EXPECT_EQ(create("udp_ab", 1, 0, 2003), (ipstate *)nullptr);
	KT_EXPECT_EQ(ips_stats.sts_maxref, 1u);
	rule.fe_statemax = 0;
	KT_EXPECT_EQ(create("udp_ab", 1, 0, 2004), (ipstate *)nullptr);
	KT_EXPECT_EQ(ips_stats.sts_max, 1u);
	KT_EXPECT_EQ(fr_state_doflush, 1);
	fr_statemax = 4013;
	// A broadcast sent out becomes a template with a wildcard source.
	ipstate *is = create("bcast_out", 1, FIF_BROADCAST);
	KT_ASSERT(is != nullptr);
	KT_EXPECT_EQ(is->se_flags & (SE_WILD_SADDR | SE_CLONE), SE_WILD_SADDR | SE_CLONE);
	KT_EXPECT_EQ(ips_stats.sts_wild, 1u);
	// With the table locked nothing is made and nothing is looked up.
	fr_state_lock = 1;
	pkt p;
	load(&p, "udp_ab", 1, 2100);
	KT_EXPECT_EQ(fr_addstate(&p.fin, nullptr, 0), (void *)nullptr);
	KT_EXPECT_EQ(p.fin.fin_errno, EAGAIN);
	m_freem(p.m);
	KT_EXPECT_EQ(check("udp_ba", 0), false);
	fr_state_lock = 0;
	fr_state_doflush = 0;
	// A rule with a NAT tag passes replies only of a session so tagged.
	reset();
	rule.fe_nattag[0] = 0x41;
	KT_ASSERT(create("udp_ab", 1) != nullptr);
	KT_EXPECT_EQ(check("udp_ba", 0), false);
	KT_EXPECT_EQ(check("udp_ab", 1), true);
	rule.fe_nattag[0] = 0;
	KT_EXPECT_EQ(check("udp_ba", 0), true);
}

// What keeps a packet from making an entry: short, already taken by the
// table, bad, a fragment's body, or out of window unless a SYN.
KTEST(ipf_state, flags_that_keep_a_packet_from_making_an_entry)
{
	const struct {
		const char *name;
		uint32_t extra;
		bool made;
	} cases[] = {
		{"udp_ab", 0, true},
		{"udp_ab", FIF_SHORT, false},
		{"udp_ab", FIF_STATE, false},
		{"udp_ab", FIF_BAD, false},
		{"udp_ab", FIF_FRAGBODY, false},
		{"ack2", FIF_OOW, false},
		{"syn2", FIF_OOW, true},
		{"ack2", 0, true},
	};
	for (const auto &c : cases) {
		reset();
		const bool made = create(c.name, 1, c.extra) != nullptr;
		if (made != c.made)
			hw_test_note(c.name);
		KT_EXPECT_EQ(made, c.made);
		KT_EXPECT_EQ(ips_num, c.made ? 1 : 0);
	}
}

KTEST(ipf_state, an_echo_to_a_group_is_answered_by_its_first_member_only)
{
	reset();
	ipstate *is = create("echo6_group", 1);
	KT_ASSERT(is != nullptr);
	KT_EXPECT_NE(is->se_flags & SE_WILD_DADDR, 0u);
	KT_EXPECT_EQ(ips_stats.sts_wild, 1u);
	const match_case cases[] = {
		{"echo6_reply_a", 0, true},
		{"echo6_reply_b", 0, false},
		{"echo6_reply_a", 0, true},
	};
	expect_matches(cases, sizeof(cases) / sizeof(cases[0]));
	KT_EXPECT_EQ(is->se_flags & SE_WILD_DADDR, 0u);
	KT_EXPECT_EQ(((const uint8_t *)is->se_dst)[15], 5);
	KT_EXPECT_EQ(ips_stats.sts_wild, 0u);
}

KTEST(ipf_state, rule_interface_names_any_dash_star_and_absent)
{
	struct iface_case {
		const char *name;	// the rule's name for the reply's interface
		bool took;
		const char *learned;
	} cases[] = {
		{"", true, "tse0"},
		{"*", true, "tse0"},
		{"-", true, "-"},
		{"nosuch9", false, "nosuch9"},
	};
	for (const iface_case &c : cases) {
		reset();
		strlcpy(rule.fe_ifnames[3], c.name, 16);
		ipstate *is = create("udp_ab", 1);
		KT_ASSERT(is != nullptr);
		if (check("udp_ba", 0) != c.took)
			hw_test_note(c.name);
		KT_EXPECT_STREQ(is->se_ifnames[1], c.learned);
	}
}

KTEST(ipf_state, a_tcp_connection_through_its_windows_and_states)
{
	reset();
	ipstate *is = create("syn", 1);
	KT_ASSERT(is != nullptr);
	// Window scale 15 is taken as 14; MSS and SACK permission are learned.
	KT_EXPECT_EQ(is->se_tcpwin[0].tw_wscale, 14u);
	KT_EXPECT_EQ(is->se_tcpwin[0].tw_maxseg, 1460u);
	KT_EXPECT_NE(is->se_tcpwin[0].tw_wflags & TW_SACK_PERMIT, 0u);
	KT_EXPECT_NE(is->se_flags & SE_SYNFIRST, 0u);
	KT_EXPECT_EQ(is->se_tqe.qe_state[0], TS_SYN_SENT);
	KT_EXPECT_EQ(is->se_tqe.qe_queue, &ips_tqtqb[TS_SYN_SENT]);
	const match_case open[] = {
		{"synack", 0, true},
		{"ack", 1, true},
		{"data", 1, true},
		{"data_ack", 0, true},
	};
	expect_matches(open, sizeof(open) / sizeof(open[0]));
	KT_EXPECT_EQ(is->se_tqe.qe_state[0], TS_ESTABLISHED);
	KT_EXPECT_EQ(is->se_tqe.qe_state[1], TS_ESTABLISHED);
	KT_EXPECT_EQ(is->se_isn[0], 1001u);
	KT_EXPECT_EQ(is->se_isn[1], 3000000001u);
	KT_EXPECT_EQ(is->se_tcpwin[0].tw_end, 1008u);
	// The first segment after the SYN set the window from its own scaled
	// window: 4 << 14.
	KT_EXPECT_EQ(is->se_tcpwin[0].tw_maxwin, 65536u);
	uint32_t fl;
	KT_EXPECT_EQ(check("oow", 1, &fl), false);
	KT_EXPECT_NE(fl & FIF_OOW, 0u);
	// A retransmission passes, unless the rule asked for strict sequencing.
	KT_EXPECT_EQ(check("data_again", 1), true);
	is->se_flags |= SE_STRICT;
	KT_EXPECT_EQ(check("data_again", 1), false);
	is->se_flags &= ~SE_STRICT;
	// A reset with sequence 0 passes when its acknowledgement is within one.
	KT_EXPECT_EQ(check("rstack0_far", 0), false);
	KT_EXPECT_EQ(check("rstack0", 0), true);
	KT_EXPECT_EQ(is->se_tqe.qe_state[1], TS_CLOSED);
	KT_EXPECT_EQ(is->se_tqe.qe_state[0], TS_CLOSE_WAIT);
	// A strict rule's entries carry it.
	reset(FRF_PASS | FRF_KEEPSTATE | FRF_SEQSTRICT);
	is = create("syn2", 1);
	KT_ASSERT(is != nullptr);
	KT_EXPECT_NE(is->se_flags & SE_STRICT, 0u);
}

namespace {

// The TCP checksum of a packet in p's buffer, pseudo-header included:
// 0xffff when the segment is intact.
uint32_t
tcp_sum(const pkt &p)
{
	const uint8_t *b = mtod(p.m, const uint8_t *);
	const int hl = (b[0] & 0xf) * 4;
	const int len = p.m->m_len - hl;
	uint32_t sum = 0;
	for (int i = 12; i < 20; i += 2)
		sum += be16dec(b + i);
	sum += IPPROTO_TCP + (uint32_t)len;
	for (int i = 0; i + 1 < len; i += 2)
		sum += be16dec(b + hl + i);
	if ((len & 1) != 0)
		sum += (uint32_t)b[hl + len - 1] << 8;
	while (sum > 0xffff)
		sum = (sum & 0xffff) + (sum >> 16);
	return sum;
}

}  // namespace

// A new sequence number comes from the stack's own generator: keyed by the
// connection, one increment apart for the same pair of ends.
KTEST(ipf_state, new_sequence_numbers_follow_the_stacks_generator)
{
	reset();
	extern int tcp_do_rfc1948;
	const int keyed = tcp_do_rfc1948;
	tcp_do_rfc1948 = 1;
	pkt p;
	load(&p, "syn2", 1);
	const uint32_t a = fr_newisn(&p.fin);
	const uint32_t b = fr_newisn(&p.fin);
	KT_EXPECT_EQ(b - a, TCP_ISSINCR);
	p.fin.fin_data[0] ^= 1;
	KT_EXPECT_NE(fr_newisn(&p.fin) - b, TCP_ISSINCR);
	p.fin.fin_sum.ps_version = 5;
	KT_EXPECT_EQ(fr_newisn(&p.fin), 0u);
	m_freem(p.m);
	tcp_do_rfc1948 = keyed;
}

KTEST(ipf_state, a_new_initial_sequence_number_and_its_acknowledgements_back)
{
	reset(FRF_PASS | FRF_KEEPSTATE | FRF_NEWISN);
	pkt p;
	load(&p, "syn2", 1);
	KT_EXPECT_EQ(tcp_sum(p), 0xffffu);
	ipstate *is = (ipstate *)fr_addstate(&p.fin, nullptr, 0);
	KT_ASSERT(is != nullptr);
	KT_EXPECT_NE(is->se_flags & SE_ISN_FWD, 0u);
	const uint32_t seq = be32dec(p.fin.fin_payload + 4);
	KT_EXPECT_EQ(seq - 7000, is->se_seqdelta[0]);
	KT_EXPECT_EQ(tcp_sum(p), 0xffffu);
	m_freem(p.m);
	// The reply acknowledges the new number; inside it is the old one's.
	uint8_t b[256];
	const state_packet *sp = packet("synack2");
	memcpy(b, sp->bytes, (size_t)sp->len);
	be32enc(b + 28, seq + 1);
	// The checksum follows the edit: ones' complement arithmetic.
	uint32_t c = (uint32_t)(~be16dec(b + 36) & 0xffff) + (~7001u >> 16 & 0xffff) +
	    (~7001u & 0xffff) + ((seq + 1) >> 16) + ((seq + 1) & 0xffff);
	while (c > 0xffff)
		c = (c & 0xffff) + (c >> 16);
	be16enc(b + 36, (uint16_t)~c);
	struct ip *ip = (struct ip *)b;
	ip->ip_len = ntohs(ip->ip_len);
	p.m = m_gethdr(M_WAIT, MT_DATA);
	p.m->m_len = p.m->m_pkthdr.len = sp->len;
	memcpy(mtod(p.m, uint8_t *), b, (size_t)sp->len);
	memset(&p.fin, 0, sizeof(p.fin));
	uint8_t *iph = mtod(p.m, uint8_t *);
	p.fin.fin_sum.ps_version = 4;
	p.fin.fin_iphdr = iph;
	p.fin.fin_mbufp = &p.m;
	p.fin.fin_mbuf = p.m;
	p.fin.fin_iface = &tec.ec_if;
	KT_EXPECT_EQ(fr_makefrip(20, iph, &p.fin), 0);
	KT_EXPECT_EQ(tcp_sum(p), 0xffffu);
	uint32_t pass = 0;
	(void)fr_checkstate(&p.fin, &pass);
	KT_EXPECT_NE(p.fin.fin_sum.ps_flags & FIF_STATE, 0u);
	KT_EXPECT_EQ(be32dec(p.fin.fin_payload + 8), 7001u);
	KT_EXPECT_EQ(tcp_sum(p), 0xffffu);
	m_freem(p.m);
}

KTEST(ipf_state, a_reset_with_data_half_closes_and_state_9_refuses)
{
	const match_case open[] = {
		{"synack2", 0, true},
		{"ack2", 1, true},
	};
	reset();
	ipstate *is = create("syn2", 1);
	KT_ASSERT(is != nullptr);
	expect_matches(open, 2);
	KT_EXPECT_EQ(check("rst_data2", 1), true);
	KT_EXPECT_EQ(is->se_tqe.qe_state[0], TS_CLOSE_WAIT);
	// Flush mode 1 takes closing connections only: not the datagrams on
	// the queues after them, not an open connection.
	KT_ASSERT(create("udp_ab", 1) != nullptr);
	ipstate *open1 = create("syn", 1);
	KT_ASSERT(open1 != nullptr);
	KT_EXPECT_EQ(flush(1), 1);
	KT_EXPECT_EQ(ips_num, 2);
	KT_EXPECT_EQ(ips_stats.sts_fin, 1u);
	reset();
	is = create("syn2", 1);
	KT_ASSERT(is != nullptr);
	expect_matches(open, 2);
	is->se_tqe.qe_state[0] = TS_FIN_WAIT_2;
	KT_EXPECT_EQ(check("ack2_again", 1), false);
}

KTEST(ipf_state, icmp_errors_pass_with_the_conversation_they_quote)
{
	struct err_case {
		uint32_t ruleflags;
		const char *error;
		int passes;	// of three tries
	} cases[] = {
		// One datagram sent: one error about it, no more.
		{0, "unreach_udp", 1},
		// Options in the error's own header.
		{0, "unreach_udp_opts", 0},
		// An error about an error.
		{0, "unreach_of_err", 0},
		{FRF_NOERRMATCH, "unreach_udp", 0},
	};
	for (const err_case &c : cases) {
		reset(FRF_PASS | FRF_KEEPSTATE | c.ruleflags);
		ipstate *is = create("udp_ab", 1);
		KT_ASSERT(is != nullptr);
		int passed = 0;
		for (int i = 0; i < 3; i++)
			passed += check(c.error, 0);
		if (passed != c.passes)
			hw_test_note(c.error);
		KT_EXPECT_EQ(passed, c.passes);
		KT_EXPECT_EQ(is->se_icmperrs[2], (uint64_t)c.passes);
	}
}

namespace {

uint32_t
sum16(const uint8_t *p, int n)
{
	uint32_t sum = 0;
	for (int i = 0; i + 1 < n; i += 2)
		sum += (uint32_t)(p[i] << 8 | p[i + 1]);
	if ((n & 1) != 0)
		sum += (uint32_t)p[n - 1] << 8;
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return sum;
}

// The IPv4 packet with optlen bytes of no-op options put into its header.
int
with_options(const uint8_t *in, int len, int optlen, uint8_t *out)
{
	KT_EXPECT_EQ(in[0], 0x45);
	memcpy(out, in, 20);
	memset(out + 20, 1, (size_t)optlen);
	memcpy(out + 20 + optlen, in + 20, (size_t)(len - 20));
	out[0] = (uint8_t)(0x40 | (20 + optlen) / 4);
	be16enc(out + 2, (uint16_t)(len + optlen));
	be16enc(out + 10, 0);
	be16enc(out + 10, (uint16_t)~sum16(out, 20 + optlen));
	return len + optlen;
}

// Whether the state check takes a port unreachable from the quoted
// packet's destination to its source, quoting its first n bytes.
bool
check_error_quoting(const uint8_t *q, int n)
{
	uint8_t b[256] = {};
	const int len = 28 + n;
	b[0] = 0x45;
	be16enc(b + 2, (uint16_t)len);
	b[8] = 64;
	b[9] = IPPROTO_ICMP;
	memcpy(b + 12, q + 16, 4);
	memcpy(b + 16, q + 12, 4);
	be16enc(b + 10, (uint16_t)~sum16(b, 20));
	b[20] = 3;
	b[21] = 3;
	memcpy(b + 28, q, (size_t)n);
	be16enc(b + 22, (uint16_t)~sum16(b + 20, len - 20));
	pkt p;
	load_bytes(&p, b, len, 0);
	uint32_t pass = 0;
	(void)fr_checkstate(&p.fin, &pass);
	const bool took = (p.fin.fin_sum.ps_flags & FIF_STATE) != 0;
	// The quote goes on as it came.
	KT_EXPECT_EQ(memcmp(mtod(p.m, uint8_t *) + 20, b + 20, (size_t)(len - 20)), 0);
	m_freem(p.m);
	return took;
}

}  // namespace

// An error is taken for a datagram, an echo or a segment of a state when
// it quotes the header and at least 8 bytes after it, as many times as
// packets went the quoted way; never for another address, port or
// identifier, nor for a quote whose options differ from what went.
KTEST(ipf_state, icmp_errors_by_quoted_protocol_and_quote_length)
{
	const struct {
		const char *made;	// the packet that made the state, sent out
		int sends;		// how often it went
		int optlen;		// options in its header (and the quote's)
		int n;			// bytes of it quoted
		int at;			// a quoted byte changed (-1 none)
		int passes;		// of three errors
	} cases[] = {
		{"udp_ab", 1, 0, 27, -1, 0}, {"udp_ab", 1, 0, 28, -1, 1}, {"udp_ab", 1, 0, 33, -1, 1},
		{"udp_ab", 2, 0, 28, -1, 2}, {"udp_ab", 3, 0, 28, -1, 3},
		{"udp_ab", 1, 4, 31, -1, 0}, {"udp_ab", 1, 4, 32, -1, 1},
		{"udp_ab", 1, 8, 35, -1, 0}, {"udp_ab", 1, 8, 36, -1, 1},
		{"udp_ab", 1, 0, 28, 21, 0}, {"udp_ab", 1, 0, 28, 23, 0}, {"udp_ab", 1, 0, 28, 16, 0},
		{"udp_ab", 1, 0, 28, 12, 0}, {"udp_ab", 1, 0, 28, 19, 0}, {"udp_ab", 1, 0, 28, 9, 0},
		{"echo_ab", 1, 0, 27, -1, 0}, {"echo_ab", 1, 0, 28, -1, 1}, {"echo_ab", 1, 0, 28, 25, 0},
		{"syn", 1, 0, 28, -1, 1}, {"syn", 1, 0, 27, -1, 0}, {"syn", 1, 0, 28, 23, 0},
	};
	for (const auto &c : cases) {
		reset(FRF_PASS | FRF_KEEPSTATE);
		const state_packet *sp = packet(c.made);
		uint8_t made[160];
		const int len = with_options(sp->bytes, sp->len, c.optlen, made);
		pkt p;
		load_bytes(&p, made, len, 1);
		ipstate *is = (ipstate *)fr_addstate(&p.fin, nullptr, 0);
		m_freem(p.m);
		KT_ASSERT(is != nullptr);
		for (int i = 1; i < c.sends; i++) {
			load_bytes(&p, made, len, 1);
			uint32_t pass = 0;
			(void)fr_checkstate(&p.fin, &pass);
			KT_EXPECT(p.fin.fin_sum.ps_flags & FIF_STATE);
			m_freem(p.m);
		}
		if (c.at >= 0)
			made[c.at] ^= 0x01;
		int passed = 0;
		for (int i = 0; i < 3; i++)
			passed += check_error_quoting(made, c.n);
		if (passed != c.passes)
			hw_test_note(c.made);
		KT_EXPECT_EQ(passed, c.passes);
		KT_EXPECT_EQ(is->se_icmperrs[2], (uint64_t)c.passes);
		KT_EXPECT_EQ(is->se_icmperrs[0] + is->se_icmperrs[1] + is->se_icmperrs[3], 0u);
	}
}

namespace {

fr_objhdr
obj(int type, uint32_t size, vaddr_t at = UBUF)
{
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = IPFILTER_VERSION;
	oh.oh_size = size;
	oh.oh_ptr = (uint32_t)at;
	oh.oh_type = type;
	return oh;
}

int
ioctl(u_long cmd, void *data)
{
	return fr_state_ioctl(data, cmd, FREAD | FWRITE, 0, nullptr);
}

}  // namespace

KTEST(ipf_state, the_state_minor_saves_restores_flushes_and_logs)
{
	reset();
	fr_objhdr oh = obj(OT_STATESAVE, sizeof(ipstate_save));
	ipstate_save *sv = (ipstate_save *)ukva(UBUF);
	memset(sv, 0, sizeof(*sv));
	// Fetching and restoring want the table locked.
	KT_EXPECT_EQ(ioctl(SIOCIPF_GET, &oh), EACCES);
	int32_t v = 1;
	KT_EXPECT_EQ(ioctl(SIOCIPF_LOCK, &v), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(ioctl(SIOCIPF_GET, &oh), ENOENT);
	fr_state_lock = 0;
	KT_ASSERT(create("udp_ab", 1) != nullptr);
	KT_ASSERT(create("echo_ab", 1) != nullptr);
	fr_state_lock = 1;
	sv->ss_next = 0x7fff0000;
	KT_EXPECT_EQ(ioctl(SIOCIPF_GET, &oh), ESRCH);
	sv->ss_next = 0;
	KT_EXPECT_EQ(ioctl(SIOCIPF_GET, &oh), 0);
	KT_EXPECT_NE(sv->ss_next, 0u);
	ipstate got;
	memcpy(&got, sv->ss_entry, IPSTATE_RECSIZE);
	KT_EXPECT_EQ(got.se_proto, IPPROTO_ICMP);	// newest first
	KT_EXPECT_NE(got.se_rule_slot, 0u);
	// Naming a rule no entry holds restores nothing.
	const uint32_t unused = 0x7ffffff0;
	memcpy(sv->ss_entry + offsetof(ipstate, se_rule_slot), &unused, 4);
	KT_EXPECT_EQ(ioctl(SIOCIPF_PUT, &oh), ESRCH);
	// With its own copy of the rule, whatever its kernel words hold, it is
	// restored and found by the packets of its conversation.
	rw_enter(&ipf_state, RW_WRITER);
	(void)fr_state_flush(0, 0);
	rw_exit(&ipf_state);
	got.se_flags |= SE_NEWRULE;
	memset(got.se_lock_slot, 0xee, 76);
	got.se_rule_slot = 1;
	memcpy(sv->ss_entry, &got, IPSTATE_RECSIZE);
	memset(sv->ss_rule, 0xcc, FR_RECSIZE);
	frentry *fr = (frentry *)sv->ss_rule;
	fr->fe_flags = FRF_PASS | FRF_KEEPSTATE;
	memset(fr->fe_ifnames, 0, sizeof(fr->fe_ifnames));
	memset(fr->fe_tifs, 0, sizeof(fr->fe_tifs));
	memset(&fr->fe_dif, 0, sizeof(fr->fe_dif));
	memset(fr->fe_nattag, 0, sizeof(fr->fe_nattag));
	fr->fe_dsize = 0;
	KT_EXPECT_EQ(ioctl(SIOCIPF_PUT, &oh), 0);
	KT_EXPECT_EQ(ips_num, 1);
	fr_state_lock = 0;
	const uint32_t saved = rule.fe_flags;
	rule.fe_flags = FRF_PASS | FRF_KEEPSTATE;
	KT_EXPECT_EQ(check("echo_ba", 0), true);
	rule.fe_flags = saved;

	// Flushes: mode 2 once in ten ticks, idle time from mode 30 on.
	KT_ASSERT(create("udp_ab", 1) != nullptr);
	fr_ticks += 200;
	ips_last_force_flush = fr_ticks - 20;
	(void)flush(2);
	KT_EXPECT_EQ(flush(2), 0);
	KT_EXPECT_EQ(ips_last_force_flush, fr_ticks);
	// An entry idle 100 s, counted by the flush that takes it.
	ipstate *idle = create("udp_ab", 1);
	KT_ASSERT(idle != nullptr);
	idle->se_tqe.qe_touched = fr_ticks - 200;
	const int before = ips_num;
	KT_EXPECT_EQ(before, 1);
	KT_EXPECT_EQ(flush(150), 0);	// idle 100 s, not 150
	KT_EXPECT_EQ(flush(30), before);
	KT_EXPECT_EQ(ips_num, 0);

	// The log: a record per creation and per flushed entry.
	(void)ipflog_clear(IPL_LOGSTATE);
	const uint32_t logged = ips_stats.sts_logged;
	KT_ASSERT(create("udp_ab", 1) != nullptr);
	KT_EXPECT_EQ(flush(0), 1);
	KT_EXPECT_EQ(ips_stats.sts_logged, logged + 2);
	v = 0;
	KT_EXPECT_EQ(fr_state_ioctl(&v, FIONREAD, FREAD, 0, nullptr), 0);
	const int reclen = (int)(sizeof(ipl_hdr) + sizeof(ipstate_logrec));
	KT_EXPECT_EQ(v, 2 * reclen);
	// Read back as a program reads them: the creation, then the flush.
	static uint8_t logbuf[1024];
	struct iovec iov = {logbuf, sizeof(logbuf)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(logbuf);
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	KT_EXPECT_EQ(ipflog_read(IPL_LOGSTATE, &uio), 0);
	KT_EXPECT_EQ((int)(sizeof(logbuf) - uio.uio_resid), 2 * reclen);
	const uint16_t types[2] = {STLOG_NEW, STLOG_FLUSH};
	for (int i = 0; i < 2; i++) {
		ipstate_logrec lr;
		memcpy(&lr, logbuf + i * reclen + sizeof(ipl_hdr), sizeof(lr));
		KT_EXPECT_EQ(lr.sl_type, types[i]);
		KT_EXPECT_EQ(lr.sl_proto, IPPROTO_UDP);
		KT_EXPECT_EQ(lr.sl_version, 4);
		KT_EXPECT_EQ(ntohs(lr.sl_sport), 1234);
		KT_EXPECT_EQ(ntohs(lr.sl_dport), 53);
		KT_EXPECT_EQ(lr.sl_pkts[1], 1u);
		KT_EXPECT_EQ(lr.sl_rulenum, 7u);
	}
	KT_EXPECT_EQ(fr_state_ioctl(&v, SIOCIPF_LOCK, FREAD, 0, nullptr), EPERM);
	fr_objhdr st = obj(OT_STATESTAT, sizeof(ips_stat));
	KT_EXPECT_EQ(ioctl(SIOCIPF_GETSTATS, &st), 0);
	KT_EXPECT_EQ(((ips_stat *)ukva(UBUF))->sts_statesize, (uint32_t)fr_statesize);
	uint8_t bl[52];
	memset(bl, 0xff, sizeof(bl));
	KT_EXPECT_EQ(ioctl(SIOCIPF_BUCKETLEN, bl), 0);
	KT_EXPECT_EQ(bl[51], 0);
}

KTEST(ipf_state, iteration_hands_out_entries_and_then_a_zeroed_record)
{
	reset();
	KT_ASSERT(create("udp_ab", 1) != nullptr);
	KT_ASSERT(create("echo_ab", 1) != nullptr);
	fr_objhdr oh = obj(OT_GENITER, sizeof(fr_geniter));
	fr_geniter *gi = (fr_geniter *)ukva(UBUF);
	gi->gi_type = IPFGENITER_STATE;
	gi->gi_count = 3;
	gi->gi_buf = (uint32_t)UBUF + 0x100;
	uint8_t *out = (uint8_t *)ukva(UBUF + 0x100);
	memset(out, 0xa5, 3 * IPSTATE_RECSIZE);
	KT_EXPECT_EQ(ioctl(SIOCIPF_GENITER, &oh), 0);
	KT_EXPECT_EQ(out[offsetof(ipstate, se_proto)], IPPROTO_ICMP);
	KT_EXPECT_EQ(out[IPSTATE_RECSIZE + offsetof(ipstate, se_proto)], IPPROTO_UDP);
	// Nothing is held once the walk ended.
	for (ipstate *e = ips_list; e != nullptr; e = e->se_next)
		KT_EXPECT_EQ(e->se_ref, 1);
	int32_t kind = IPFGENITER_STATE;
	KT_EXPECT_EQ(ioctl(SIOCIPF_DELTOKEN, &kind), ESRCH);
	// A walk stopped early holds its place; deleting the token lets go.
	gi->gi_count = 1;
	KT_EXPECT_EQ(ioctl(SIOCIPF_GENITER, &oh), 0);
	KT_EXPECT_EQ(ips_list->se_ref, 2);
	// An entry deleted meanwhile leaves the table at once, freed later.
	rw_enter(&ipf_state, RW_WRITER);
	KT_EXPECT_EQ(fr_delstate(ips_list, STLOG_REMOVE), 1);
	rw_exit(&ipf_state);
	KT_EXPECT_EQ(ips_num, 1);
	KT_EXPECT_EQ(ips_list->se_proto, IPPROTO_UDP);
	KT_EXPECT_EQ(ips_stats.sts_expire, 0u);
	KT_EXPECT_EQ(ioctl(SIOCIPF_DELTOKEN, &kind), 0);
	KT_EXPECT_EQ(ips_stats.sts_expire, 1u);
	KT_EXPECT_EQ(ips_num, 1);
	gi->gi_count = 0;
	KT_EXPECT_EQ(ioctl(SIOCIPF_GENITER, &oh), ENOSPC);
	gi->gi_count = 1;
	gi->gi_type = 1;
	KT_EXPECT_EQ(ioctl(SIOCIPF_GENITER, &oh), EINVAL);
}

namespace {

uint32_t fuzz_seed = 0x2545f491;

uint32_t
fuzz_next()
{
	fuzz_seed ^= fuzz_seed << 13;
	fuzz_seed ^= fuzz_seed >> 17;
	fuzz_seed ^= fuzz_seed << 5;
	return fuzz_seed;
}

}  // namespace

// Bounded: mutated packets of the table through creation and the check
// against live entries, timer ticks and flushes between, then random save
// records restored. Nothing may crash and the counts must add up.
KTEST(ipf_state, mutated_packets_and_random_restores_keep_the_table_whole)
{
	reset();
	const size_t n = sizeof(state_packets) / sizeof(state_packets[0]);
	for (int iter = 0; iter < 3000; iter++) {
		const state_packet &sp = state_packets[fuzz_next() % n];
		uint8_t b[256];
		memcpy(b, sp.bytes, (size_t)sp.len);
		const int flips = (int)(fuzz_next() % 4);
		for (int i = 0; i < flips; i++)
			b[20 + fuzz_next() % (uint32_t)(sp.len - 20)] ^= (uint8_t)(1u << (fuzz_next() % 8));
		const int v = sp.bytes[0] >> 4;
		if (v == 4) {
			struct ip *ip = (struct ip *)b;
			ip->ip_len = ntohs(ip->ip_len);
			ip->ip_off = 0;
		}
		pkt p;
		p.m = m_gethdr(M_WAIT, MT_DATA);
		p.m->m_len = p.m->m_pkthdr.len = sp.len;
		memcpy(mtod(p.m, uint8_t *), b, (size_t)sp.len);
		memset(&p.fin, 0, sizeof(p.fin));
		uint8_t *iph = mtod(p.m, uint8_t *);
		p.fin.fin_sum.ps_version = (uint8_t)v;
		p.fin.fin_iphdr = iph;
		p.fin.fin_mbufp = &p.m;
		p.fin.fin_mbuf = p.m;
		p.fin.fin_dir = (int)(fuzz_next() & 1);
		p.fin.fin_iface = &tec.ec_if;
		p.fin.fin_rule = &rule;
		if (fr_makefrip(v == 4 ? (iph[0] & 0xf) << 2 : 40, iph, &p.fin) == 0) {
			uint32_t pass = 0;
			if (fr_checkstate(&p.fin, &pass) == nullptr &&
			    (p.fin.fin_sum.ps_flags & FIF_STATE) == 0)
				(void)fr_addstate(&p.fin, nullptr, fuzz_next() % 8 == 0 ? (uint32_t)SE_WILD_SPORT : 0u);
		}
		m_freem(p.m);
		if (iter % 97 == 0) {
			fr_ticks += 50;
			fr_timeoutstate();
		}
		if (iter % 500 == 499)
			(void)flush((int)(fuzz_next() % 40));
	}
	fr_state_lock = 1;
	fr_objhdr oh = obj(OT_STATESAVE, sizeof(ipstate_save));
	ipstate_save *sv = (ipstate_save *)ukva(UBUF);
	for (int iter = 0; iter < 300; iter++) {
		uint8_t *raw = (uint8_t *)sv;
		for (size_t i = 0; i < sizeof(*sv); i++)
			raw[i] = (uint8_t)fuzz_next();
		frentry *fr = (frentry *)sv->ss_rule;
		fr->fe_dsize = 0;
		fr->fe_type = 0;
		const int r = ioctl(SIOCIPF_PUT, &oh);
		KT_EXPECT_EQ(r == 0 || r == ESRCH, true);
	}
	fr_state_lock = 0;
	int listed = 0;
	for (ipstate *e = ips_list; e != nullptr; e = e->se_next)
		listed++;
	KT_EXPECT_GT(listed, 0);
	KT_EXPECT_EQ(listed, ips_num);
	const int freed = flush(0);
	rw_enter(&ipf_state, RW_WRITER);
	const int rest = fr_state_flush(0, 6);
	rw_exit(&ipf_state);
	KT_EXPECT_EQ(freed + rest, listed);
	KT_EXPECT_EQ(ips_num, 0);
}

KTEST(ipf_state, the_delete_command_names_an_entry_by_addresses_and_ports)
{
	reset();
	ipstate *is = create("udp_ab", 1);
	KT_ASSERT(is != nullptr);
	ipstate want;
	memset(&want, 0, sizeof(want));
	want.se_proto = IPPROTO_UDP;
	want.se_version = 4;
	memcpy(want.se_src, is->se_dst, 16);
	memcpy(want.se_dst, is->se_src, 16);
	want.se_sport = is->se_sport;
	want.se_dport = is->se_dport;
	memcpy(ukva(UBUF), &want, IPSTATE_RECSIZE);
	fr_objhdr oh = obj(OT_STATE, IPSTATE_RECSIZE);
	// Source and destination are each matched against their own field.
	KT_EXPECT_EQ(ioctl(SIOCIPF_DELSTATE, &oh), ESRCH);
	memcpy(want.se_src, is->se_src, 16);
	memcpy(want.se_dst, is->se_dst, 16);
	memcpy(ukva(UBUF), &want, IPSTATE_RECSIZE);
	KT_EXPECT_EQ(ioctl(SIOCIPF_DELSTATE, &oh), 0);
	KT_EXPECT_EQ(ips_num, 0);
	KT_EXPECT_EQ(ioctl(SIOCIPF_DELSTATE, &oh), ESRCH);
	fr_objhdr bad = obj(OT_STATE, IPSTATE_RECSIZE, 0xfffff000);
	KT_EXPECT_EQ(ioctl(SIOCIPF_DELSTATE, &bad), EFAULT);
}

// Unloading frees the rule queues it owns, entries' queues included, and
// leaves a proxy's own queue to the proxy, which still holds it.
KTEST(ipf_state, unload_frees_rule_queues_and_leaves_a_proxy_queue_to_its_proxy)
{
	reset();
	const int before = fr_userifqs;
	fr_timeoutq *proxyq = fr_addtimeoutqueue(&ips_utqe, 60);
	KT_ASSERT(proxyq != nullptr);
	proxyq->tq_flags |= TQF_PROXY;
	// One entry on the proxy's queue, one on a queue of its own.
	rule.fe_age[0] = rule.fe_age[1] = 60;
	KT_ASSERT(create("udp_ab", 1) != nullptr);
	rule.fe_age[0] = rule.fe_age[1] = 30;
	KT_ASSERT(create("echo_ab", 1) != nullptr);
	rule.fe_age[0] = rule.fe_age[1] = 0;
	KT_EXPECT_EQ(fr_userifqs, before + 2);
	KT_EXPECT_EQ(proxyq->tq_ref, 4);	// the proxy, the entry on it and its two sides

	fr_stateunload();
	KT_EXPECT_EQ(ips_num, 0);
	KT_EXPECT_EQ(fr_userifqs, before + 1);
	KT_EXPECT(ips_utqe == proxyq && proxyq->tq_next == nullptr);
	KT_EXPECT_EQ(proxyq->tq_ref, 1);
	KT_EXPECT_EQ(proxyq->tq_flags, (uint32_t)(TQF_USER | TQF_PROXY));
	// The proxy lets it go.
	KT_EXPECT_EQ(fr_deletetimeoutqueue(proxyq), 0);
	fr_freetimeoutqueue(proxyq);
	KT_EXPECT_EQ(fr_userifqs, before);
	KT_EXPECT(ips_utqe == nullptr);
}

// One side's state as segments of each kind arrive, the other side's state
// given: what closing takes, what it refuses and what it leaves in place.
KTEST(ipf_state, closing_states_by_the_segment_that_arrives)
{
	constexpr uint8_t F = 0x01, S = 0x02, R = 0x04, P = 0x08, A = 0x10;
	const struct {
		int me, other;
		uint8_t flags;
		int data;
		int result, me_after, other_after;
	} cases[] = {
		// The last acknowledgement must acknowledge.
		{TS_LAST_ACK, TS_FIN_WAIT_1, F, 0, 0, TS_LAST_ACK, TS_FIN_WAIT_1},
		{TS_LAST_ACK, TS_FIN_WAIT_1, 0, 0, 0, TS_LAST_ACK, TS_FIN_WAIT_1},
		{TS_LAST_ACK, TS_FIN_WAIT_1, A, 0, 1, TS_LAST_ACK, TS_FIN_WAIT_1},
		{TS_LAST_ACK, TS_FIN_WAIT_1, A | P, 0, 1, TS_LAST_ACK, TS_FIN_WAIT_1},
		{TS_LAST_ACK, TS_FIN_WAIT_1, A, 5, 1, TS_LAST_ACK, TS_FIN_WAIT_1},
		{TS_FIN_WAIT_2, TS_LAST_ACK, A, 0, 0, TS_FIN_WAIT_2, TS_LAST_ACK},
		{TS_TIME_WAIT, TS_LAST_ACK, A, 0, 1, TS_CLOSED, TS_LAST_ACK},
		{TS_TIME_WAIT, TS_CLOSING, A, 0, 1, TS_TIME_WAIT, TS_CLOSING},
		{TS_CLOSE_WAIT, TS_FIN_WAIT_1, F | A, 0, 1, TS_LAST_ACK, TS_FIN_WAIT_1},
		{TS_CLOSE_WAIT, TS_FIN_WAIT_1, A, 0, 1, TS_CLOSE_WAIT, TS_FIN_WAIT_1},
		{TS_ESTABLISHED, TS_FIN_WAIT_1, F | A, 0, 1, TS_CLOSING, TS_FIN_WAIT_1},
		{TS_ESTABLISHED, TS_ESTABLISHED, F | A, 0, 1, TS_FIN_WAIT_1, TS_ESTABLISHED},
		{TS_ESTABLISHED, TS_FIN_WAIT_1, A, 0, 1, TS_CLOSE_WAIT, TS_FIN_WAIT_1},
		{TS_FIN_WAIT_1, TS_LAST_ACK, A, 0, 1, TS_TIME_WAIT, TS_LAST_ACK},
		{TS_FIN_WAIT_1, TS_CLOSE_WAIT, A, 0, 1, TS_FIN_WAIT_1, TS_CLOSE_WAIT},
		{TS_CLOSING, TS_FIN_WAIT_1, A, 0, 1, TS_CLOSING, TS_FIN_WAIT_1},
		// A reset closes; with data it only half closes; the other side of
		// an open connection is left closing.
		{TS_ESTABLISHED, TS_ESTABLISHED, R, 0, 1, TS_CLOSED, TS_CLOSE_WAIT},
		{TS_ESTABLISHED, TS_ESTABLISHED, R, 3, 1, TS_CLOSE_WAIT, TS_CLOSE_WAIT},
		{TS_LAST_ACK, TS_FIN_WAIT_1, R | A, 0, 1, TS_CLOSED, TS_FIN_WAIT_1},
		{TS_SYN_SENT, TS_LISTEN, S, 0, 1, TS_SYN_SENT, TS_LISTEN},
		{TS_SYN_SENT, TS_LISTEN, A, 0, 1, TS_ESTABLISHED, TS_LISTEN},
	};
	for (const auto &c : cases) {
		uint8_t th[64];
		memset(th, 0, sizeof(th));
		th[12] = 5 << 4;
		th[13] = c.flags;
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		fin.fin_payload = th;
		fin.fin_paylen = 20 + c.data;
		fin.fin_reverse = 0;
		fr_tqentry tqe;
		memset(&tqe, 0, sizeof(tqe));
		tqe.qe_state[0] = c.me;
		tqe.qe_state[1] = c.other;
		KT_EXPECT_EQ(fr_tcp_age(&tqe, &fin, ips_tqtqb, 0), c.result);
		KT_EXPECT_EQ(tqe.qe_state[0], c.me_after);
		KT_EXPECT_EQ(tqe.qe_state[1], c.other_after);
		// Seen from the other side, the same.
		fin.fin_reverse = 1;
		tqe.qe_state[1] = c.me;
		tqe.qe_state[0] = c.other;
		KT_EXPECT_EQ(fr_tcp_age(&tqe, &fin, ips_tqtqb, 0), c.result);
		KT_EXPECT_EQ(tqe.qe_state[1], c.me_after);
		KT_EXPECT_EQ(tqe.qe_state[0], c.other_after);
	}
}

// Opening a connection: one side's state by the segment it sends, whether
// its first packet was a SYN, and the other side's state; the entry moves
// to the new state's queue and dies that queue's lifetime from now, and a
// rule's own queue keeps it where it is.
KTEST(ipf_state, opening_states_by_the_segment_that_arrives)
{
	reset();
	constexpr uint8_t F = 0x01, S = 0x02, R = 0x04, P = 0x08, A = 0x10, E = 0x40, C = 0x80;
	constexpr uint32_t SF = SE_SYNFIRST;
	const struct {
		int me, other;
		uint8_t flags;
		uint32_t syn_first;
		int result, me_after, other_after;
	} cases[] = {
		{TS_LISTEN, TS_LISTEN, S | A, SF, 1, TS_SYN_RECEIVED, TS_LISTEN},
		{TS_LISTEN, TS_LISTEN, S, SF, 1, TS_SYN_SENT, TS_LISTEN},
		{TS_LISTEN, TS_LISTEN, A, SF, 0, TS_LISTEN, TS_LISTEN},
		{TS_LISTEN, TS_LISTEN, A, 0, 1, TS_HALF_ESTAB, TS_LISTEN},
		{TS_LISTEN, TS_SYN_SENT, A, 0, 0, TS_LISTEN, TS_SYN_SENT},
		{TS_LISTEN, TS_SYN_RECEIVED, A | P, 0, 1, TS_HALF_ESTAB, TS_SYN_RECEIVED},
		{TS_LISTEN, TS_HALF_ESTAB, A, 0, 1, TS_ESTABLISHED, TS_HALF_ESTAB},
		{TS_LISTEN, TS_ESTABLISHED, A, 0, 1, TS_ESTABLISHED, TS_ESTABLISHED},
		{TS_LISTEN, TS_CLOSE_WAIT, A, 0, 0, TS_LISTEN, TS_CLOSE_WAIT},
		{TS_LISTEN, TS_LISTEN, S | A, 0, 1, TS_SYN_RECEIVED, TS_LISTEN},
		{TS_LISTEN, TS_LISTEN, S, 0, 1, TS_SYN_SENT, TS_LISTEN},
		{TS_LISTEN, TS_LISTEN, F, 0, 0, TS_LISTEN, TS_LISTEN},
		{TS_LISTEN, TS_LISTEN, F | A, 0, 0, TS_LISTEN, TS_LISTEN},
		{TS_SYN_SENT, TS_LISTEN, S | E | C, 0, 1, TS_SYN_SENT, TS_LISTEN},
		{TS_SYN_SENT, TS_LISTEN, S | P, 0, 0, TS_SYN_SENT, TS_LISTEN},
		{TS_SYN_SENT, TS_LISTEN, F | A, 0, 1, TS_FIN_WAIT_1, TS_LISTEN},
		{TS_SYN_SENT, TS_LISTEN, F, 0, 1, TS_FIN_WAIT_1, TS_LISTEN},
		{TS_SYN_SENT, TS_LISTEN, S | A, 0, 1, TS_SYN_RECEIVED, TS_LISTEN},
		{TS_SYN_SENT, TS_LISTEN, 0, 0, 0, TS_SYN_SENT, TS_LISTEN},
		{TS_SYN_RECEIVED, TS_SYN_SENT, A, 0, 1, TS_ESTABLISHED, TS_SYN_SENT},
		{TS_SYN_RECEIVED, TS_SYN_SENT, S | A, 0, 1, TS_SYN_RECEIVED, TS_SYN_SENT},
		{TS_SYN_RECEIVED, TS_SYN_SENT, S | A | E, 0, 1, TS_SYN_RECEIVED, TS_SYN_SENT},
		{TS_SYN_RECEIVED, TS_SYN_SENT, F | A, 0, 1, TS_FIN_WAIT_1, TS_SYN_SENT},
		{TS_SYN_RECEIVED, TS_SYN_SENT, S, 0, 0, TS_SYN_RECEIVED, TS_SYN_SENT},
		{TS_HALF_ESTAB, TS_LISTEN, F | A, 0, 1, TS_FIN_WAIT_1, TS_LISTEN},
		{TS_HALF_ESTAB, TS_LISTEN, S | A, 0, 0, TS_HALF_ESTAB, TS_LISTEN},
		{TS_HALF_ESTAB, TS_SYN_RECEIVED, A, 0, 1, TS_HALF_ESTAB, TS_SYN_RECEIVED},
		{TS_HALF_ESTAB, TS_HALF_ESTAB, A, 0, 1, TS_ESTABLISHED, TS_HALF_ESTAB},
		{TS_HALF_ESTAB, TS_ESTABLISHED, A, 0, 1, TS_ESTABLISHED, TS_ESTABLISHED},
		{TS_HALF_ESTAB, TS_CLOSE_WAIT, A, 0, 0, TS_HALF_ESTAB, TS_CLOSE_WAIT},
		// Neither FIN nor ACK leaves an open side as it is.
		{TS_ESTABLISHED, TS_ESTABLISHED, P, 0, 1, TS_ESTABLISHED, TS_ESTABLISHED},
		{TS_FIN_WAIT_1, TS_LAST_ACK, F, 0, 1, TS_FIN_WAIT_1, TS_LAST_ACK},
		{TS_CLOSED, TS_ESTABLISHED, A, 0, 1, TS_CLOSED, TS_ESTABLISHED},
		// A pushed reset half closes; a side already closing keeps its state.
		{TS_ESTABLISHED, TS_ESTABLISHED, R | P, 0, 1, TS_CLOSE_WAIT, TS_CLOSE_WAIT},
		{TS_ESTABLISHED, TS_FIN_WAIT_1, R, 0, 1, TS_CLOSED, TS_FIN_WAIT_1},
		{TS_ESTABLISHED, TS_HALF_ESTAB, R, 0, 1, TS_CLOSED, TS_CLOSE_WAIT},
	};
	fr_ticks = 1000;
	for (const auto &c : cases) {
		uint8_t th[64];
		memset(th, 0, sizeof(th));
		th[12] = 5 << 4;
		th[13] = c.flags;
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		fin.fin_payload = th;
		fin.fin_paylen = 20;
		for (int rev = 0; rev < 2; rev++)
			for (int rulebased = 0; rulebased < 2; rulebased++) {
				fin.fin_reverse = rev;
				fr_tqentry tqe;
				memset(&tqe, 0, sizeof(tqe));
				tqe.qe_state[rev] = c.me;
				tqe.qe_state[1 - rev] = c.other;
				tqe.qe_flags = rulebased ? TQE_RULEBASED : 0;
				fr_queueappend(&tqe, &ips_tqtqb[c.me], nullptr);
				fr_ticks++;
				const int r = fr_tcp_age(&tqe, &fin, ips_tqtqb, c.syn_first);
				if (r != c.result || tqe.qe_state[rev] != c.me_after ||
				    tqe.qe_state[1 - rev] != c.other_after) {
					char note[64];
					snprintf(note, sizeof(note), "state %d other %d flags %#x first %d",
					    c.me, c.other, c.flags, c.syn_first != 0);
					hw_test_note(note);
				}
				KT_EXPECT_EQ(r, c.result);
				KT_EXPECT_EQ(tqe.qe_state[rev], c.me_after);
				KT_EXPECT_EQ(tqe.qe_state[1 - rev], c.other_after);
				const bool moved = c.result == 1 && c.me_after != c.me && !rulebased;
				KT_EXPECT(tqe.qe_queue == &ips_tqtqb[moved ? c.me_after : c.me]);
				if (moved)
					KT_EXPECT_EQ(tqe.qe_die, fr_ticks + ips_tqtqb[c.me_after].tq_ttl);
				fr_deletequeueentry(&tqe);
			}
	}
	// The lifetimes, in half-second ticks, each state's queue starts with.
	const uint32_t ttl[12] = {480, 480, 480, 480, 864000, 14400, 14400, 480, 60, 480, 480, 60};
	for (int i = 0; i < 12; i++) {
		KT_EXPECT_EQ(ips_tqtqb[i].tq_ttl, ttl[i]);
		KT_EXPECT(ips_tqtqb[i].tq_next == (i < 11 ? &ips_tqtqb[i + 1] : &ips_udptq));
	}
	KT_EXPECT_EQ(ips_udptq.tq_ttl, 240u);
	KT_EXPECT_EQ(ips_udpacktq.tq_ttl, 24u);
	KT_EXPECT_EQ(ips_icmptq.tq_ttl, 120u);
	KT_EXPECT_EQ(ips_icmpacktq.tq_ttl, 12u);
	KT_EXPECT_EQ(ips_iptq.tq_ttl, 120u);
	KT_EXPECT_EQ(ips_deletetq.tq_ttl, 1u);
}

// The TCP options a window record learns: the window shift (14 at most),
// the segment size and SACK permitted, each only at its own length (else
// -1); no-ops stepped over, the walk ended by an end of list, a length
// under 2 or past the header, and a header longer than the packet (0).
KTEST(ipf_state, tcp_options_each_at_its_length_and_the_walk_within_the_header)
{
	constexpr uint32_t SEEN = TW_WSCALE_SEEN | TW_WSCALE_FIRST, SACK = TW_SACK_PERMIT;
	const struct {
		uint8_t opts[20];
		int optlen;	// a multiple of 4
		int paylen;	// past the 20 fixed bytes
		int result;
		uint32_t wscale, maxseg, wflags;
	} cases[] = {
		{{}, 0, 0, 1, 0, 0, 0},
		{{3, 3, 7, 0}, 4, 4, 1, 7, 0, SEEN},
		{{3, 3, 14, 0}, 4, 4, 1, 14, 0, SEEN},
		{{3, 3, 15, 0}, 4, 4, 1, 14, 0, SEEN},
		{{3, 4, 7, 0}, 4, 4, -1, 0, 0, 0},
		{{3, 2, 7, 0}, 4, 4, -1, 0, 0, 0},
		{{2, 4, 0x05, 0xb4}, 4, 4, 1, 0, 1460, 0},
		{{2, 3, 0x05, 0}, 4, 4, -1, 0, 0, 0},
		{{2, 5, 0x05, 0xb4, 0, 0, 0, 0}, 8, 8, -1, 0, 0, 0},
		{{4, 2, 1, 1}, 4, 4, 1, 0, 0, SACK},
		{{4, 3, 0, 1}, 4, 4, -1, 0, 0, 0},
		{{1, 1, 1, 3, 3, 5, 4, 2}, 8, 8, 1, 5, 0, SEEN | SACK},
		{{0, 3, 3, 5}, 4, 4, 1, 0, 0, 0},
		{{8, 1, 3, 3, 5, 0, 0, 0}, 8, 8, 1, 0, 0, 0},
		{{8, 0, 3, 3, 5, 0, 0, 0}, 8, 8, 1, 0, 0, 0},
		{{8, 9, 0, 0, 0, 0, 0, 0}, 8, 8, 1, 0, 0, 0},
		{{8, 5, 0, 0, 0, 3, 3, 9}, 8, 8, 1, 9, 0, SEEN},
		{{1, 1, 1, 1, 1, 3, 3, 9}, 8, 8, 1, 9, 0, SEEN},
		{{1, 1, 1, 1, 1, 1, 3, 3}, 8, 8, 1, 0, 0, 0},
		{{1, 1, 1, 1, 1, 1, 1, 3}, 8, 8, 1, 0, 0, 0},
		{{2, 4, 0x01, 0x00, 3, 3, 2, 1, 4, 2, 0, 0}, 12, 12, 1, 2, 256, SEEN | SACK},
		// The header claims more than the packet holds.
		{{3, 3, 7, 0}, 4, 3, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		uint8_t th[64];
		memset(th, 0, sizeof(th));
		th[12] = (uint8_t)((20 + c.optlen) / 4 << 4);
		memcpy(th + 20, c.opts, (size_t)c.optlen);
		// Bytes past the header that would read as a window shift.
		th[20 + c.optlen] = 3;
		th[21 + c.optlen] = 3;
		th[22 + c.optlen] = 11;
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		fin.fin_paylen = 20 + c.paylen;
		tcp_window td;
		memset(&td, 0, sizeof(td));
		const int r = fr_tcpoptions(&fin, th, &td);
		if (r != c.result || td.tw_wscale != c.wscale || td.tw_maxseg != c.maxseg ||
		    td.tw_wflags != c.wflags) {
			char note[48];
			snprintf(note, sizeof(note), "options %u %u %u %u length %d", c.opts[0], c.opts[1],
			    c.opts[2], c.opts[3], c.optlen);
			hw_test_note(note);
		}
		KT_EXPECT_EQ(r, c.result);
		KT_EXPECT_EQ(td.tw_wscale, c.wscale);
		KT_EXPECT_EQ(td.tw_maxseg, c.maxseg);
		KT_EXPECT_EQ(td.tw_wflags, c.wflags);
	}
}

namespace {

// The table's invariants: list, buckets, their lengths and the count of
// buckets in use agree.
void
expect_table_whole()
{
	uint32_t total = 0, inuse = 0;
	for (int b = 0; b < fr_statesize; b++) {
		uint32_t n = 0;
		for (ipstate **pp = &ips_table[b]; *pp != nullptr; pp = &(*pp)->se_hnext) {
			KT_EXPECT(*pp != nullptr && (*pp)->se_phnext == pp);
			KT_EXPECT_EQ((*pp)->se_bucket, (uint32_t)b);
			n++;
		}
		KT_EXPECT_EQ(n, ips_bucketlen[b]);
		total += n;
		inuse += n != 0;
	}
	int listed = 0;
	for (ipstate *e = ips_list; e != nullptr; e = e->se_next)
		listed++;
	KT_EXPECT_EQ(listed, ips_num);
	KT_EXPECT_EQ(total, (uint32_t)ips_num);
	KT_EXPECT_EQ(inuse, ips_stats.sts_inuse);
}

}  // namespace

// A TCP entry made with a port open learns the port from the
// first reply, with the window edge the reply acknowledges, moves to the
// bucket of its full key, and is no wildcard any more.
KTEST(ipf_state, a_wildcard_port_is_learned_from_the_reply_with_its_window)
{
	reset();
	pkt p;
	load(&p, "syn2", 1);
	ipstate *is = (ipstate *)fr_addstate(&p.fin, nullptr, SE_WILD_SPORT);
	m_freem(p.m);
	KT_ASSERT(is != nullptr);
	KT_EXPECT_EQ(ips_stats.sts_wild, 1u);
	KT_EXPECT_NE(is->se_flags & SE_WILD_SPORT, 0u);
	const uint32_t wild_bucket = is->se_bucket;
	expect_table_whole();
	KT_EXPECT_EQ(check("synack2", 0), true);
	KT_EXPECT_EQ(is->se_flags & SE_WILD_SPORT, 0u);
	KT_EXPECT_EQ(ntohs(is->se_sport), 1026);
	KT_EXPECT_EQ(ntohs(is->se_dport), 80);
	KT_EXPECT_EQ(ips_stats.sts_wild, 0u);
	KT_EXPECT_NE(is->se_bucket, wild_bucket);
	expect_table_whole();
	KT_EXPECT_EQ(check("ack2", 1), true);
	KT_EXPECT_EQ(is->se_tcpwin[0].tw_end, 7001u);
	KT_EXPECT_EQ(is->se_tcpwin[1].tw_end, 9001u);
	expect_table_whole();
	// Another connection from the same host and port is no match.
	KT_EXPECT_EQ(check("syn", 1), false);
	KT_EXPECT_EQ(flush(0), 1);
	expect_table_whole();
	KT_EXPECT_EQ(ips_stats.sts_inuse, 0u);

	// The destination port open: learned from the reply's source port,
	// the reverse side's window edge from the reply's sequence.
	load(&p, "syn2", 1);
	is = (ipstate *)fr_addstate(&p.fin, nullptr, SE_WILD_DPORT);
	m_freem(p.m);
	KT_ASSERT(is != nullptr);
	KT_EXPECT_EQ(ips_stats.sts_wild, 1u);
	KT_EXPECT_EQ(check("synack2", 0), true);
	KT_EXPECT_EQ(is->se_flags & (SE_WILD_SPORT | SE_WILD_DPORT), 0u);
	KT_EXPECT_EQ(ntohs(is->se_sport), 1026);
	KT_EXPECT_EQ(ntohs(is->se_dport), 80);
	KT_EXPECT_EQ(ips_stats.sts_wild, 0u);
	KT_EXPECT_EQ(is->se_tcpwin[1].tw_end, 9001u);
	expect_table_whole();
	KT_EXPECT_EQ(check("ack2", 1), true);
	KT_EXPECT_EQ(is->se_tcpwin[0].tw_end, 7001u);
	KT_EXPECT_EQ(flush(0), 1);
	expect_table_whole();
}

// A restored entry goes back to the bucket its packets hash to: ports for
// UDP, the echo identifier for an IPv4 or IPv6 echo.
KTEST(ipf_state, a_restored_entry_lands_in_the_bucket_of_its_packets)
{
	const struct {
		const char *make, *settle, *reply;
	} cases[] = {
		{"udp_ab", nullptr, "udp_ba"},
		{"echo_ab", nullptr, "echo_ba"},
		{"echo6_group", "echo6_reply_a", "echo6_reply_a"},
	};
	for (const auto &c : cases) {
		reset();
		ipstate *is = create(c.make, 1);
		KT_ASSERT(is != nullptr);
		if (c.settle != nullptr)
			KT_EXPECT(check(c.settle, 0));
		const uint32_t bucket = is->se_bucket;
		fr_objhdr oh = obj(OT_STATESAVE, sizeof(ipstate_save));
		ipstate_save *sv = (ipstate_save *)ukva(UBUF);
		memset(sv, 0, sizeof(*sv));
		fr_state_lock = 1;
		KT_EXPECT_EQ(ioctl(SIOCIPF_GET, &oh), 0);
		ipstate got;
		memcpy(&got, sv->ss_entry, IPSTATE_RECSIZE);
		rw_enter(&ipf_state, RW_WRITER);
		(void)fr_state_flush(0, 0);
		rw_exit(&ipf_state);
		got.se_flags |= SE_NEWRULE;
		got.se_rule_slot = 1;
		memcpy(sv->ss_entry, &got, IPSTATE_RECSIZE);
		memset(sv->ss_rule, 0, FR_RECSIZE);
		((frentry *)sv->ss_rule)->fe_flags = FRF_PASS | FRF_KEEPSTATE;
		KT_EXPECT_EQ(ioctl(SIOCIPF_PUT, &oh), 0);
		fr_state_lock = 0;
		KT_ASSERT_EQ(ips_num, 1);
		KT_ASSERT(ips_list != nullptr);
		KT_EXPECT_EQ(ips_list->se_bucket, bucket);
		KT_EXPECT(check(c.reply, 0));
	}
}

// A new initial sequence number moves only the side it was made for: the
// sequence number of a segment leaving from that side, the acknowledgement
// of one coming back to it, inbound only.
KTEST(ipf_state, the_sequence_offset_applies_to_its_own_side_only)
{
	reset();
	const struct {
		uint32_t flags;
		int reverse;
		int dir;
		uint32_t seqmove, ackmove;
	} cases[] = {
		{SE_ISN_FWD, 0, 0, 0x100, 0},
		{SE_ISN_FWD, 1, 0, 0, 0x100},
		{SE_ISN_REV, 0, 0, 0, 0x10000},
		{SE_ISN_REV, 1, 0, 0x10000, 0},
		{SE_ISN_FWD | SE_ISN_REV, 0, 0, 0x100, 0x10000},
		{SE_ISN_FWD | SE_ISN_REV, 1, 1, 0x10000, 0},
		{0, 0, 0, 0, 0},
		{0, 1, 0, 0, 0},
	};
	static ipstate is;
	for (const auto &c : cases) {
		memset(&is, 0, sizeof(is));
		is.se_flags = c.flags;
		is.se_action = FRF_PASS | FRF_NEWISN;
		is.se_seqdelta[0] = 0x100;
		is.se_seqdelta[1] = 0x10000;
		pkt p;
		load(&p, "data", c.dir);
		p.fin.fin_reverse = c.reverse;
		uint8_t *th = (uint8_t *)p.fin.fin_payload;
		const uint32_t seq = be32dec(th + 4), ack = be32dec(th + 8);
		fr_fixoutisn(&p.fin, &is);
		fr_fixinisn(&p.fin, &is);
		KT_EXPECT_EQ(be32dec(th + 4), seq + c.seqmove);
		KT_EXPECT_EQ(be32dec(th + 8), ack - c.ackmove);
		m_freem(p.m);
	}
}

// Over IPv6 an echo's entry takes its own requests again and its replies
// of the same id; a datagram's entry takes its answer and the error that
// quotes it.
KTEST(ipf_state, ipv6_echoes_datagrams_and_an_error_quoting_one)
{
	reset();
	KT_ASSERT(create("echo6_ab", 1) != nullptr);
	KT_ASSERT(create("udp6_ab", 1) != nullptr);
	const match_case cases[] = {
		{"echo6_ab_again", 1, true},
		{"echo6_ba", 0, true},
		{"echo6_ba_otherid", 0, false},
		{"udp6_ba", 0, true},
		{"unreach6_udp", 0, true},
	};
	expect_matches(cases, sizeof(cases) / sizeof(cases[0]));
	KT_EXPECT_EQ(ips_stats.sts_inuse, 2u);
}

namespace {

// Whether the state check takes an ICMPv6 error of the given type from the
// quoted packet's destination to its source, quoting its first 40 + n
// bytes.
bool
check_error6_quoting(const char *name, int n, uint8_t type = 1)
{
	const state_packet *q = packet(name);
	uint8_t b[256] = {};
	const int plen = 8 + 40 + n;
	b[0] = 0x60;
	be16enc(b + 4, (uint16_t)plen);
	b[6] = 58;
	b[7] = 64;
	memcpy(b + 8, q->bytes + 24, 16);
	memcpy(b + 24, q->bytes + 8, 16);
	b[40] = type;
	memcpy(b + 48, q->bytes, (size_t)(40 + n));
	uint8_t ph[40] = {};
	memcpy(ph, b + 8, 32);
	be16enc(ph + 34, (uint16_t)plen);
	ph[39] = 58;
	uint32_t sum = sum16(ph, 40) + sum16(b + 40, plen);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	be16enc(b + 42, (uint16_t)~sum);
	pkt p;
	load_bytes(&p, b, 40 + plen, 0);
	uint32_t pass = 0;
	(void)fr_checkstate(&p.fin, &pass);
	const bool took = (p.fin.fin_sum.ps_flags & FIF_STATE) != 0;
	m_freem(p.m);
	return took;
}

}  // namespace

// ICMPv6 errors quoting an echo take it with its 8 bytes, by its
// identifier; quoting a datagram with its ports, either way; each counted
// against the entry by the way the quoted packet went.
KTEST(ipf_state, ipv6_errors_by_quote_length_and_what_they_quote)
{
	reset();
	ipstate *echo = create("echo6_ab", 1);
	ipstate *udp = create("udp6_ab", 1);
	KT_ASSERT(echo != nullptr && udp != nullptr);
	const struct {
		const char *quoted;
		int n;
		uint8_t type;
		bool took;
	} cases[] = {
		{"echo6_ab", 8, 1, true},
		{"echo6_ab", 7, 1, false},
		{"echo6_ab", 8, 3, true},
		{"echo6_ab_again", 8, 1, true},
		{"echo6_ba_otherid", 8, 1, false},
		{"udp6_ab", 4, 1, true},
		{"udp6_ab", 3, 1, false},
		{"udp6_ab", 8, 4, true},
		{"udp6_ba", 8, 1, true},
	};
	for (const auto &c : cases) {
		const uint32_t hits = ips_stats.sts_hits;
		const bool took = check_error6_quoting(c.quoted, c.n, c.type);
		if (took != c.took) {
			char note[48];
			snprintf(note, sizeof(note), "%s quoted %d type %u", c.quoted, c.n, c.type);
			hw_test_note(note);
		}
		KT_EXPECT_EQ(took, c.took);
		// The error's lookup and the check each count a hit.
		KT_EXPECT_EQ(ips_stats.sts_hits - hits, c.took ? 2u : 0u);
	}
	// Inbound errors about packets that went from the entry's source, and
	// one about a packet that came from its destination.
	KT_EXPECT_EQ(echo->se_icmperrs[2], 3u);
	KT_EXPECT_EQ(echo->se_icmperrs[0] + echo->se_icmperrs[1] + echo->se_icmperrs[3], 0u);
	KT_EXPECT_EQ(udp->se_icmperrs[2], 2u);
	KT_EXPECT_EQ(udp->se_icmperrs[0], 1u);
	KT_EXPECT_EQ(udp->se_icmperrs[1] + udp->se_icmperrs[3], 0u);
}

// A new entry's fields from its first packet, sent out: its counts on the
// outbound side only; a SYN's window end one past its sequence, its
// reverse side still unknown; a segment seen first without SYN sets the
// reverse end at its acknowledgement and four times its window; options
// recorded with every option and security bit compared.
KTEST(ipf_state, a_new_entry_takes_its_first_packets_numbers)
{
	const struct {
		const char *name;
		uint32_t end0, maxwin0, end1, maxwin1;
		bool synfirst;
	} cases[] = {
		{"syn", 1001, 65535, 0, 1, true},
		{"ack", 1001, 4, 3000000001u, 16, false},
		{"data", 1008, 4, 3000000001u, 16, false},
	};
	for (const auto &c : cases) {
		reset(FRF_PASS | FRF_KEEPSTATE);
		ipstate *is = create(c.name, 1);
		KT_ASSERT(is != nullptr);
		const state_packet *sp = packet(c.name);
		if (is->se_tcpwin[0].tw_end != c.end0 || is->se_tcpwin[1].tw_end != c.end1)
			hw_test_note(c.name);
		KT_EXPECT_EQ(is->se_proto, IPPROTO_TCP);
		KT_EXPECT_EQ(is->se_version, 4);
		KT_EXPECT_EQ(is->se_tcpwin[0].tw_end, c.end0);
		KT_EXPECT_EQ(is->se_tcpwin[0].tw_maxend, c.end0);
		KT_EXPECT_EQ(is->se_tcpwin[0].tw_maxwin, c.maxwin0);
		KT_EXPECT_EQ(is->se_tcpwin[1].tw_end, c.end1);
		KT_EXPECT_EQ(is->se_tcpwin[1].tw_maxend, c.end1);
		KT_EXPECT_EQ(is->se_tcpwin[1].tw_maxwin, c.maxwin1);
		KT_EXPECT_EQ((is->se_flags & SE_SYNFIRST) != 0, c.synfirst);
		KT_EXPECT_EQ(is->se_pkts[1], 1u);
		KT_EXPECT_EQ(is->se_pkts[0] + is->se_pkts[2] + is->se_pkts[3], 0u);
		KT_EXPECT_EQ(is->se_bytes[1], (uint64_t)sp->len);
		KT_EXPECT_EQ(is->se_bytes[0] + is->se_bytes[2] + is->se_bytes[3], 0u);
		KT_EXPECT_EQ(is->se_options[0], 0u);
		KT_EXPECT_EQ(is->se_optmask[0], 0xffffffffu);
		KT_EXPECT_EQ(is->se_optmask[1], 0xffffffffu);
		KT_EXPECT_EQ(is->se_secmask, 0xffffu);
		KT_EXPECT_EQ(is->se_authmask, 0xffffu);
	}
	// IPv6: every option bit compared but the fragment header's.
	reset(FRF_PASS | FRF_KEEPSTATE);
	ipstate *is = create("udp6_ab", 1);
	KT_ASSERT(is != nullptr);
	KT_EXPECT_EQ(is->se_version, 6);
	KT_EXPECT_EQ(is->se_optmask[0], 0xfffffff7u);
	KT_EXPECT_EQ(is->se_optmask[1], 0xfffffff7u);
	KT_EXPECT_EQ(is->se_pkts[1], 1u);
	KT_EXPECT_EQ(is->se_bytes[1], (uint64_t)packet("udp6_ab")->len);
}

// A forced flush runs at most once in ten ticks: ten ticks after the last
// it does not, eleven it does; the idle flush takes entries idle more than
// twice its number of ticks.
KTEST(ipf_state, forced_flushes_ten_ticks_apart_and_idle_times_at_their_bound)
{
	reset();
	fr_ticks += 1000;
	const struct {
		uint32_t since;
		bool runs;
	} cases[] = {{9, false}, {10, false}, {11, true}, {200, true}};
	for (const auto &c : cases) {
		const uint32_t last = fr_ticks - c.since;
		ips_last_force_flush = last;
		(void)flush(2);
		KT_EXPECT_EQ(ips_last_force_flush, c.runs ? fr_ticks : last);
	}
	const struct {
		uint32_t idle;
		int mode;
		int taken;
	} idles[] = {{60, 30, 0}, {61, 30, 1}, {99, 50, 0}, {101, 50, 1}};
	for (const auto &c : idles) {
		ipstate *is = create("udp_ab", 1);
		KT_ASSERT(is != nullptr);
		is->se_tqe.qe_touched = fr_ticks - c.idle;
		KT_EXPECT_EQ(flush(c.mode), c.taken);
		KT_EXPECT_EQ(ips_num, 1 - c.taken);
		(void)flush(0);
		(void)fr_state_flush(0, 0);
	}
}

// The TCP window check at each of its edges: the lowest and highest
// sequence a side may send, the acknowledgement skew both ways (scaled),
// a reset answering with sequence 0, the strict and first-SYN modes, the
// first packet that fills an empty window, and what an accepted segment
// leaves in both sides' records.
KTEST(ipf_state, tcp_window_edges_and_what_an_accepted_segment_records)
{
	constexpr uint8_t F = 0x01, S = 0x02, R = 0x04, A = 0x10;
	constexpr uint32_t SF = SE_SYNFIRST, ST = SE_STRICT;
	constexpr uint32_t SEEN = TW_WSCALE_SEEN, FIRST = TW_WSCALE_FIRST, SACK = TW_SACK_PERMIT;
	struct side {
		uint32_t end, maxend, maxwin, wscale, wflags;
	};
	constexpr side F0 = {10000, 14000, 4000, 0, 0};
	constexpr side T0 = {50000, 54000, 4000, 0, 0};
	const struct {
		side f, t;
		uint32_t seq, ack;
		uint16_t win;
		uint8_t flags;
		int dlen;
		uint32_t seflags;
		int result;
		side f_after, t_after;
	} cases[] = {
		// The lowest sequence is the far end less its peer's largest window.
		{F0, T0, 6000, 50000, 4000, A, 0, SF, 1, F0, T0},
		{F0, T0, 5999, 50000, 4000, A, 0, SF, 0, F0, T0},
		// The highest end is the side's own limit; a FIN takes one number.
		{F0, T0, 13000, 50000, 4001, A, 1000, SF, 1, {14000, 14000, 4001, 0, 0},
		    {50000, 54001, 4000, 0, 0}},
		{F0, T0, 13000, 50000, 4000, A, 1001, SF, 0, F0, T0},
		{F0, T0, 13000, 50000, 4000, A | F, 1000, SF, 0, F0, T0},
		{F0, T0, 13000, 50000, 4000, A | F, 999, SF, 1, {14000, 14000, 4000, 0, 0}, T0},
		// The acknowledgement may run 66000 ahead or behind the peer.
		{F0, T0, 10000, 116000, 0, A, 0, SF, 1, F0, {116000, 116001, 4000, 0, 0}},
		{F0, T0, 10000, 116001, 0, A, 0, SF, 0, F0, T0},
		{F0, T0, 10000, 50000u - 66000u, 0, A, 0, SF, 1, F0, T0},
		{F0, T0, 10000, 50000u - 66001u, 0, A, 0, SF, 0, F0, T0},
		// Behind by as much scaled by the side's window shift.
		{{10000, 14000, 4000, 1, 0}, T0, 10000, 50000u - 132000u, 0, A, 0, SF, 1,
		    {10000, 14000, 4000, 1, 0}, T0},
		{{10000, 14000, 4000, 1, 0}, T0, 10000, 50000u - 132001u, 0, A, 0, SF, 0,
		    {10000, 14000, 4000, 1, 0}, T0},
		// The shift applies to every segment but a SYN.
		{{10000, 14000, 4000, 2, 0}, T0, 10000, 50000, 1500, A, 0, SF, 1,
		    {10000, 14000, 6000, 2, 0}, {50000, 56000, 4000, 0, 0}},
		{{10000, 14000, 4000, 2, 0}, T0, 10000, 50000, 1500, S, 0, SF, 1,
		    {10001, 14000, 4000, 2, 0}, T0},
		{{10000, 14000, 4000, 31, 0}, T0, 10000, 50000, 1, A, 0, SF, 1,
		    {10000, 14000, 0x80000000u, 31, 0}, {50000, 0x8000c350u, 4000, 0, 0}},
		{{10000, 14000, 4000, 32, 0}, T0, 10000, 50000, 1, A, 0, SF, 1,
		    {10000, 14000, 4000, 32, 0}, T0},
		// The first segment after a scaled SYN sets the largest window.
		{{10000, 14000, 4000, 0, FIRST}, T0, 10000, 50000, 100, A, 0, SF, 1,
		    {10000, 14000, 100, 0, 0}, T0},
		// Strict mode takes the next number only.
		{F0, T0, 10001, 50000, 4000, A, 0, ST, 0, F0, T0},
		{F0, T0, 10000, 50000, 4000, A, 0, ST, 1, F0, T0},
		// A reset with sequence 0 passes one number either side of the
		// peer's end; a reset acknowledging 0 acknowledges the peer's end.
		{F0, T0, 0, 50001, 4000, R | A, 0, SF, 1, F0, {50001, 54001, 4000, 0, 0}},
		{F0, T0, 0, 49999, 4000, R | A, 0, SF, 1, F0, T0},
		{F0, T0, 0, 49998, 4000, R | A, 0, SF, 0, F0, T0},
		{F0, T0, 0, 50002, 4000, R | A, 0, SF, 0, F0, T0},
		{F0, {70000, 74000, 4000, 0, 0}, 10000, 0, 4000, R | A, 0, SF, 1, F0,
		    {70000, 74000, 4000, 0, 0}},
		// An empty side is filled by its first packet, and in first-SYN
		// mode only by a SYN-ACK.
		{{0, 0, 0, 0, 0}, T0, 1000, 0, 2000, S, 0, 0, 1, {1001, 3001, 2000, 0, 0}, T0},
		{{0, 0, 0, 0, 0}, T0, 1000, 0, 2000, S, 0, SF, 0, {0, 0, 0, 0, 0}, T0},
		{{0, 0, 0, 0, 0}, T0, 1000, 50000, 2000, S | A, 0, SF, 1, {1001, 3001, 2000, 0, 0}, T0},
		// The number it fills in is the packet's own, as strict mode sees.
		{{0, 0, 0, 0, 0}, T0, 1000, 0, 2000, S, 0, ST, 1, {1001, 3001, 2000, 0, 0}, T0},
		// Outside the window and not first-SYN: refused once a side scales,
		// else taken back to twice the peer's window behind.
		{{10000, 14000, 4000, 0, SEEN}, T0, 5999, 50000, 4000, A, 0, 0, 0,
		    {10000, 14000, 4000, 0, SEEN}, T0},
		{F0, T0, 5999, 50000, 4000, A, 0, 0, 1, F0, T0},
		{F0, T0, 2000, 50000, 4000, A, 0, 0, 1, F0, T0},
		{F0, T0, 1999, 50000, 4000, A, 0, 0, 0, F0, T0},
		// The next segment past the limit with nothing unacknowledged moves
		// the end; past a scaling side only when both allow selective
		// acknowledgements.
		{F0, T0, 14000, 50000, 4000, A, 1, 0, 1, {14001, 14000, 4000, 0, 0}, T0},
		{{10000, 14000, 4000, 0, SEEN | SACK}, {50000, 54000, 4000, 0, SACK}, 14000, 50000,
		    4000, A, 1, 0, 1, {14001, 14000, 4000, 0, SEEN | SACK},
		    {50000, 54000, 4000, 0, SACK}},
		{{10000, 14000, 4000, 0, SEEN | SACK}, T0, 14000, 50000, 4000, A, 1, 0, 0,
		    {10000, 14000, 4000, 0, SEEN | SACK}, T0},
	};
	int i = 0;
	for (const auto &c : cases) {
		uint8_t th[64];
		memset(th, 0, sizeof(th));
		be32enc(th + 4, c.seq);
		be32enc(th + 8, c.ack);
		th[12] = 5 << 4;
		th[13] = c.flags;
		be16enc(th + 14, c.win);
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		fin.fin_payload = th;
		fin.fin_paylen = 20 + c.dlen;
		tcp_window f = {c.f.end, c.f.maxend, c.f.maxwin, c.f.wscale, 0, c.f.wflags};
		tcp_window t = {c.t.end, c.t.maxend, c.t.maxwin, c.t.wscale, 0, c.t.wflags};
		const int result = fr_tcpinwindow(&fin, &f, &t, th, c.seflags);
		const side fa = {f.tw_end, f.tw_maxend, f.tw_maxwin, f.tw_wscale, f.tw_wflags};
		const side ta = {t.tw_end, t.tw_maxend, t.tw_maxwin, t.tw_wscale, t.tw_wflags};
		if (result != c.result || memcmp(&fa, &c.f_after, sizeof(fa)) != 0 ||
		    memcmp(&ta, &c.t_after, sizeof(ta)) != 0) {
			char note[160];
			snprintf(note, sizeof(note),
			    "case %d: %d f %u %u %u %u t %u %u %u %u", i, result, fa.end, fa.maxend,
			    fa.maxwin, fa.wflags, ta.end, ta.maxend, ta.maxwin, ta.wflags);
			hw_test_note(note);
			KT_EXPECT_EQ(result, c.result);
			KT_EXPECT_EQ(memcmp(&fa, &c.f_after, sizeof(fa)), 0);
			KT_EXPECT_EQ(memcmp(&ta, &c.t_after, sizeof(ta)), 0);
		}
		i++;
	}
}

// A GRE entry keeps the header's first two words, and the call words of an
// enhanced header with a key and nothing before it; a header cut below
// eight bytes is short and makes no entry.
KTEST(ipf_state, gre_entries_keep_their_header_words_and_an_enhanced_call)
{
	reset();
	const struct {
		uint8_t gre[8];
		int len;
		bool words, call;
	} cases[] = {
		{{0x20, 0x01, 0x88, 0x0b, 0x00, 0x00, 0x12, 0x34}, 8, true, true},
		{{0x30, 0x01, 0x88, 0x0b, 0x00, 0x00, 0x12, 0x34}, 8, true, true},
		{{0x21, 0x01, 0x88, 0x0b, 0x00, 0x00, 0x12, 0x34}, 8, true, true},
		{{0xa0, 0x01, 0x88, 0x0b, 0x00, 0x00, 0x12, 0x34}, 8, true, false},
		{{0x00, 0x00, 0x65, 0x58, 0, 0, 0, 0}, 8, true, false},
		{{0x20, 0x01, 0x88, 0x0b, 0x00, 0x00, 0x12}, 7, false, false},
	};
	uint32_t dst = 0x0a020010;
	for (const auto &c : cases) {
		uint8_t b[64];
		memset(b, 0, sizeof(b));
		const int len = 20 + c.len;
		b[0] = 0x45;
		be16enc(b + 2, (uint16_t)len);
		b[8] = 64;
		b[9] = 47;
		be32enc(b + 12, 0x0a010002);
		// A peer of its own for each, so no entry stands for another.
		be32enc(b + 16, dst++);
		memcpy(b + 20, c.gre, (size_t)c.len);
		pkt p;
		load_bytes(&p, b, len, 1);
		ipstate *is = (ipstate *)fr_addstate(&p.fin, nullptr, 0);
		m_freem(p.m);
		if (!c.words) {
			KT_EXPECT(is == nullptr);
			continue;
		}
		KT_ASSERT(is != nullptr);
		uint16_t flags, ptype, call;
		memcpy(&flags, c.gre, 2);
		memcpy(&ptype, c.gre + 2, 2);
		memcpy(&call, c.gre + 6, 2);
		KT_EXPECT_EQ(is->se_un.gre.flags, c.words ? flags : 0);
		KT_EXPECT_EQ(is->se_un.gre.ptype, c.words ? ptype : 0);
		KT_EXPECT_EQ(is->se_un.gre.call[0], c.call ? call : 0);
		KT_EXPECT_EQ(is->se_un.gre.call[1], 0);
	}
}

// Each bucket holds at most twice the bits of the table's size (5737: 13
// bits); one at its limit refuses the next entry that hashes there and
// nothing else.
KTEST(ipf_state, a_full_bucket_refuses_its_next_entry_only)
{
	reset();
	KT_EXPECT_EQ(fr_state_maxbucket, 26);
	const int maxbucket = fr_state_maxbucket;
	fr_state_maxbucket = 1;
	const state_packet *sp = packet("udp_ab");
	const int hl = (sp->bytes[0] & 0xf) * 4;
	const uint16_t sport = be16dec(sp->bytes + hl), dport = be16dec(sp->bytes + hl + 2);
	const struct {
		uint16_t sport, dport;
		bool made;
	} cases[] = {
		{sport, dport, true},
		// One up and one down: the same sum of ports, the same bucket.
		{(uint16_t)(sport + 1), (uint16_t)(dport - 1), false},
		{(uint16_t)(sport + 1), dport, true},
	};
	for (const auto &c : cases) {
		uint8_t b[256];
		memcpy(b, sp->bytes, (size_t)sp->len);
		be16enc(b + hl, c.sport);
		be16enc(b + hl + 2, c.dport);
		pkt p;
		load_bytes(&p, b, sp->len, 1);
		const bool made = fr_addstate(&p.fin, nullptr, 0) != nullptr;
		m_freem(p.m);
		KT_EXPECT_EQ(made, c.made);
	}
	KT_EXPECT_EQ(ips_stats.sts_bucketfull, 1u);
	fr_state_maxbucket = maxbucket;
}

// The state minor's small commands: the twelve TCP queues as a program
// reads them (lifetime, references, flags, no kernel words), the bucket
// lengths copied out for table type 1 only, logging set and read, and the
// log's unread bytes cleared; changes refused without a writable open.
KTEST(ipf_state, queue_table_bucket_lengths_and_log_commands)
{
	reset();
	ipstate *is = create("udp_ab", 1);
	KT_ASSERT(is != nullptr);
	fr_objhdr oh = obj(OT_STATETQ, 12 * sizeof(fr_timeoutq32));
	fr_timeoutq32 *q = (fr_timeoutq32 *)ukva(UBUF);
	memset(q, 0xee, 12 * sizeof(*q));
	KT_EXPECT_EQ(ioctl(SIOCIPF_GETTQTAB, &oh), 0);
	for (int i = 0; i < 12; i++) {
		KT_EXPECT_EQ(q[i].tq_ttl, ips_tqtqb[i].tq_ttl);
		KT_EXPECT_EQ(q[i].tq_ref, ips_tqtqb[i].tq_ref);
		KT_EXPECT_EQ(q[i].tq_flags, ips_tqtqb[i].tq_flags);
		KT_EXPECT_EQ(q[i].tq_head | q[i].tq_tail | q[i].tq_next | q[i].tq_pnext, 0u);
	}
	KT_EXPECT_EQ(q[4].tq_ttl, 864000u);
	KT_EXPECT_EQ(q[11].tq_ttl, 60u);
	// Bucket lengths: type 1 copies every bucket's count.
	uint8_t *req = (uint8_t *)ukva(UBUF);
	const vaddr_t out = UBUF + 0x100;
	uint32_t *lens = (uint32_t *)ukva(out);
	memset(lens, 0xee, sizeof(uint32_t) * (size_t)fr_statesize);
	int32_t type = 1;
	uint32_t at = (uint32_t)out;
	memcpy(req, &type, 4);
	memcpy(req + 4, &at, 4);
	oh = obj(OT_TABLEREQ, 8);
	KT_EXPECT_EQ(ioctl(SIOCIPF_GETTABLE, &oh), 0);
	uint32_t total = 0;
	for (int b = 0; b < fr_statesize; b++) {
		KT_EXPECT_EQ(lens[b], ips_bucketlen[b]);
		total += lens[b];
	}
	KT_EXPECT_EQ(total, 1u);
	KT_EXPECT_EQ(lens[is->se_bucket], 1u);
	type = 0;
	memcpy(req, &type, 4);
	KT_EXPECT_NE(ioctl(SIOCIPF_GETTABLE, &oh), 0);
	type = 2;
	memcpy(req, &type, 4);
	KT_EXPECT_NE(ioctl(SIOCIPF_GETTABLE, &oh), 0);
	// Logging on: the entry's removal leaves a record to clear.
	fr_loginit();
	(void)ipflog_clear(IPL_LOGSTATE);
	const int logging = ipstate_logging;
	int32_t v = 1;
	KT_EXPECT_EQ(fr_state_ioctl(&v, SIOCIPF_SETLOG, FREAD, 0, nullptr), EPERM);
	KT_EXPECT_EQ(ipstate_logging, logging);
	KT_EXPECT_EQ(fr_state_ioctl(&v, SIOCIPF_SETLOG, FWRITE, 0, nullptr), 0);
	v = 9;
	KT_EXPECT_EQ(fr_state_ioctl(&v, SIOCIPF_GETLOG, FREAD, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(flush(0), 1);
	v = 0;
	KT_EXPECT_EQ(fr_state_ioctl(&v, FIONREAD, FREAD, 0, nullptr), 0);
	const int32_t used = v;
	KT_EXPECT_GT(used, 0);
	KT_EXPECT_EQ(used, ipflog_used(IPL_LOGSTATE));
	KT_EXPECT_EQ(fr_state_ioctl(&v, SIOCIPF_LOGCLEAR, FREAD, 0, nullptr), EPERM);
	KT_EXPECT_EQ(ipflog_used(IPL_LOGSTATE), used);
	KT_EXPECT_EQ(fr_state_ioctl(&v, SIOCIPF_LOGCLEAR, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(v, used);
	KT_EXPECT_EQ(ipflog_used(IPL_LOGSTATE), 0);
	ipstate_logging = logging;
}

// An interface event finds each entry's four interfaces again by name, all
// of them or only those of the interface named, once the filter runs; a
// forced flush asked for by a full table runs on the next timeout.
KTEST(ipf_state, a_sync_finds_entry_interfaces_again_and_a_timeout_runs_the_asked_flush)
{
	reset();
	ipstate *is = create("udp_ab", 1);
	KT_ASSERT(is != nullptr);
	struct ifnet *ifp = &tec.ec_if;
	const char *names[4] = {"tse0", "nosuch0", "", "*"};
	struct ifnet *want[4] = {ifp, FR_NOIF, nullptr, nullptr};
	for (int i = 0; i < 4; i++)
		strlcpy(is->se_ifnames[i], names[i], 16);
	struct ifnet *const stale = (struct ifnet *)&names;
	const int running = fr_running;
	for (int i = 0; i < 4; i++)
		is->se_ifp[i] = stale;
	fr_running = 0;
	fr_statesync(nullptr);
	KT_EXPECT(is->se_ifp[0] == stale);
	fr_running = 1;
	fr_statesync(nullptr);
	for (int i = 0; i < 4; i++)
		KT_EXPECT(is->se_ifp[i] == want[i]);
	for (int i = 0; i < 4; i++)
		is->se_ifp[i] = i == 2 ? ifp : stale;
	fr_statesync(ifp);
	for (int i = 0; i < 4; i++)
		KT_EXPECT(is->se_ifp[i] == (i == 2 ? nullptr : stale));
	fr_running = running;
	for (int i = 0; i < 4; i++)
		is->se_ifp[i] = nullptr;
	// The flush a full table asked for: done on the next timeout, once.
	fr_ticks += 100;
	fr_state_doflush = 1;
	fr_timeoutstate();
	KT_EXPECT_EQ(fr_state_doflush, 0);
}

namespace {

constexpr uint8_t IPPROTO_ICMPV6 = 58;

// A 16-bit field of a packet as it lies, in network order.
uint16_t
raw16(const uint8_t *p)
{
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}

}  // namespace

// Everything a new entry takes from its rule and its first packet, field
// by field: the bucket of the hash over its addresses, protocol and ports
// (or echo identifier), the interfaces of both directions from the rule's
// four names, the rule's group, tag and own queues, the option, security
// and authority words with their masks, the first side's counters, the
// rule's sequence flags, and each TCP side's window from the segment.
KTEST(ipf_state, a_new_entry_takes_its_rule_its_packet_and_its_hash)
{
	static struct ifnet fake[4];
	const struct {
		const char *name;
		int out;
		uint32_t flags;		// the rule's
		uint32_t age0, age1;	// the rule's own lifetimes
		bool dash;		// "-" in the rule's name of the packet's side
	} cases[] = {
		{"udp_ab", 1, FRF_PASS | FRF_KEEPSTATE, 0, 0, false},
		{"udp_ab", 0, FRF_PASS | FRF_KEEPSTATE | FRF_SEQSTRICT, 40, 0, false},
		{"echo_ab", 1, FRF_PASS | FRF_KEEPSTATE | FRF_LOG | FRF_LOGFIRST, 0, 50, true},
		{"echo_ab", 0, FRF_PASS | FRF_KEEPSTATE | FRF_SEQLOOSE, 0, 0, true},
		{"syn", 1, FRF_PASS | FRF_KEEPSTATE, 0, 0, false},
		{"ack", 0, FRF_PASS | FRF_KEEPSTATE, 0, 0, false},
		{"data", 1, FRF_PASS | FRF_KEEPSTATE, 0, 0, false},
		{"udp6_ab", 1, FRF_PASS | FRF_KEEPSTATE, 30, 20, false},
		{"echo6_ab", 0, FRF_PASS | FRF_KEEPSTATE, 0, 0, false},
	};
	const char *const names[4] = {"if0a", "if1b", "if2c", "if3d"};
	for (const auto &c : cases) {
		hw_test_note(c.name);
		reset(c.flags);
		const int d = c.out;
		for (int i = 0; i < 4; i++) {
			rule.fe_ifaces[i] = &fake[i];
			strlcpy(rule.fe_ifnames[i], names[i], 16);
		}
		if (c.dash)
			strlcpy(rule.fe_ifnames[d * 2], "-", 16);
		rule.fe_age[0] = c.age0;
		rule.fe_age[1] = c.age1;
		strlcpy(rule.fe_group, "grp7", 16);
		rule.fe_logtag = 0x51;
		pkt p;
		load(&p, c.name, c.out);
		const uint32_t pf = p.fin.fin_sum.ps_flags;
		const uint8_t *b = packet(c.name)->bytes;
		const int len = packet(c.name)->len;
		const int v = b[0] >> 4;
		const int hl = v == 4 ? (b[0] & 0xf) * 4 : 40;
		const uint8_t proto = v == 4 ? b[9] : b[6];
		const uint8_t *l4 = b + hl;
		ipstate *is = (ipstate *)fr_addstate(&p.fin, nullptr, 0);
		m_freem(p.m);
		KT_ASSERT(is != nullptr);
		// The hash, from the packet's own bytes.
		uint32_t w[8];
		memcpy(w, b + (v == 4 ? 12 : 8), v == 4 ? 8 : 32);
		uint32_t h = (v == 4 ? w[0] + w[1] : w[0] + w[4]) + proto;
		if (v == 6)
			h += w[1] + w[2] + w[3] + w[5] + w[6] + w[7];
		if (proto == IPPROTO_TCP || proto == IPPROTO_UDP || (proto == IPPROTO_ICMP && l4[0] == 8) ||
		    proto == IPPROTO_ICMPV6) {
			uint16_t a, z;
			memcpy(&a, l4 + (proto == IPPROTO_TCP || proto == IPPROTO_UDP ? 0 : 4), 2);
			memcpy(&z, l4 + 2, 2);
			h += a + (proto == IPPROTO_TCP || proto == IPPROTO_UDP ? z : 0);
		}
		KT_EXPECT_EQ(is->se_bucket, fr_state_bucket(h));
		KT_EXPECT(ips_table[is->se_bucket] == is);
		KT_EXPECT_EQ(is->se_version, (uint8_t)v);
		KT_EXPECT_EQ(is->se_proto, proto);
		KT_EXPECT(memcmp(is->se_src, w, v == 4 ? 4 : 16) == 0);
		KT_EXPECT(memcmp(is->se_dst, v == 4 ? w + 1 : w + 4, v == 4 ? 4 : 16) == 0);
		KT_EXPECT_EQ(is->se_action, c.flags & ~((c.flags & FRF_LOGFIRST) != 0 ?
		    (uint32_t)(FRF_LOGFIRST | FRF_LOG) : 0u));
		KT_EXPECT_EQ(is->se_tag, 0x51u);
		KT_EXPECT(strcmp(is->se_group, "grp7") == 0);
		KT_EXPECT_EQ(is->se_rulenum, 7u);
		KT_EXPECT(is->se_rule == &rule);
		KT_EXPECT_EQ(is->se_ref, 1);
		KT_EXPECT(is->se_handle != 0);
		// The packet's side takes the packet's interface unless the rule
		// says "-"; the other three are the rule's.
		if (c.dash) {
			KT_EXPECT(is->se_ifp[d * 2] == &fake[0]);
			KT_EXPECT(strcmp(is->se_ifnames[d * 2], d == 0 ? "-" : "if0a") == 0);
		} else {
			KT_EXPECT(is->se_ifp[d * 2] == &tec.ec_if);
			KT_EXPECT(strcmp(is->se_ifnames[d * 2], "tse0") == 0);
		}
		const int other[3][2] = {{d * 2 + 1, 1}, {(1 - d) * 2, 2}, {(1 - d) * 2 + 1, 3}};
		for (const auto &o : other) {
			KT_EXPECT(is->se_ifp[o[0]] == &fake[o[1]]);
			KT_EXPECT(strcmp(is->se_ifnames[o[0]], rule.fe_ifnames[o[1]]) == 0);
		}
		// The rule's own queues, by their lifetimes in ticks.
		const uint32_t ages[2] = {c.age0, c.age1};
		for (int s = 0; s < 2; s++) {
			if (ages[s] == 0)
				KT_EXPECT(is->se_ruleq[s] == nullptr);
			else {
				KT_ASSERT(is->se_ruleq[s] != nullptr);
				KT_EXPECT_EQ(is->se_ruleq[s]->tq_ttl, 2 * ages[s]);
			}
		}
		KT_EXPECT_EQ((is->se_tqe.qe_flags & TQE_RULEBASED) != 0, c.age0 != 0 || c.age1 != 0);
		if (proto != IPPROTO_TCP) {
			fr_timeoutq *want = c.age0 != 0 ? is->se_ruleq[0] :
			    proto == IPPROTO_UDP ? &ips_udptq : &ips_icmptq;
			KT_EXPECT(is->se_tqe.qe_queue == want);
			KT_EXPECT_EQ(is->se_tqe.qe_die, fr_ticks + want->tq_ttl);
		}
		KT_EXPECT_EQ(is->se_options[0], 0u);
		KT_EXPECT_EQ(is->se_optmask[0], v == 4 ? 0xffffffffu : 0xfffffff7u);
		KT_EXPECT_EQ(is->se_optmask[1], v == 4 ? 0xffffffffu : 0xfffffff7u);
		KT_EXPECT_EQ(is->se_secmask, 0xffff);
		KT_EXPECT_EQ(is->se_authmask, 0xffff);
		for (int i = 0; i < 4; i++) {
			KT_EXPECT_EQ(is->se_pkts[i], i == d ? 1u : 0u);
			KT_EXPECT_EQ(is->se_bytes[i], i == d ? (uint64_t)len : 0u);
		}
		KT_EXPECT_EQ(is->se_pktflags[d][0], pf & 0xc703);
		KT_EXPECT_EQ(is->se_pktflags[1 - d][0], 0u);
		KT_EXPECT_EQ((is->se_flags & SE_STRICT) != 0, (c.flags & FRF_SEQSTRICT) != 0);
		KT_EXPECT_EQ((is->se_flags & SE_LOOSE) != 0, (c.flags & FRF_SEQLOOSE) != 0);
		KT_EXPECT_EQ(is->se_flags & SE_WILDMASK, 0u);
		if (proto == IPPROTO_ICMP || proto == IPPROTO_ICMPV6) {
			KT_EXPECT_EQ(is->se_icmptype, l4[0]);
			KT_EXPECT_EQ(is->se_icmpid, raw16(l4 + 4));
			KT_EXPECT_EQ(ips_stats.sts_icmp, 1u);
		} else if (proto == IPPROTO_UDP) {
			KT_EXPECT_EQ(is->se_sport, raw16(l4));
			KT_EXPECT_EQ(is->se_dport, raw16(l4 + 2));
			KT_EXPECT_EQ(ips_stats.sts_udp, 1u);
		} else {
			KT_EXPECT_EQ(ips_stats.sts_tcp, 1u);
			const uint8_t tf = l4[13];
			const uint32_t win = be16dec(l4 + 14);
			const int thl = (l4[12] >> 4) * 4;
			const uint32_t end = be32dec(l4 + 4) + ((tf & 0x02) != 0) + ((tf & 0x01) != 0) +
			    (uint32_t)(len - hl - thl);
			KT_EXPECT_EQ(is->se_tcpwin[0].tw_end, end);
			KT_EXPECT_EQ(is->se_tcpwin[0].tw_maxwin, win);
			if ((tf & 0x12) == 0x02) {
				KT_EXPECT((is->se_flags & SE_SYNFIRST) != 0);
				KT_EXPECT_EQ(is->se_tcpwin[1].tw_maxwin, 1u);
			} else {
				KT_EXPECT_EQ(is->se_flags & SE_SYNFIRST, 0u);
				KT_EXPECT_EQ(is->se_tcpwin[1].tw_end, be32dec(l4 + 8));
				KT_EXPECT_EQ(is->se_tcpwin[1].tw_maxwin, 4 * win);
			}
		}
		KT_EXPECT_EQ(rule.fe_statecnt, 1);
	}
	reset();
	for (int i = 0; i < 4; i++)
		rule.fe_ifaces[i] = nullptr;
	rule.fe_age[0] = rule.fe_age[1] = 0;
	memset(rule.fe_group, 0, sizeof(rule.fe_group));
	rule.fe_logtag = 0;
}

// Which ICMP and ICMPv6 messages make an entry, by type and by length:
// queries only, at least the 8 bytes of their header; an IPv4 echo or an
// ICMPv6 echo hashes its identifier, the other queries do not.
KTEST(ipf_state, only_whole_queries_make_icmp_entries)
{
	const struct {
		int v;
		uint8_t type;
		int len;	// ICMP bytes
		bool made;
	} cases[] = {
		// Each query at its least length, and one byte under it (an
		// information request has no length of its own: the longest).
		{4, 8, 8, true}, {4, 8, 7, false}, {4, 13, 20, true}, {4, 13, 19, false},
		{4, 15, 28, true}, {4, 15, 27, false}, {4, 17, 11, false},
		{4, 17, 12, true}, {4, 0, 8, false}, {4, 14, 20, false}, {4, 3, 8, false},
		{4, 9, 8, false}, {4, 18, 12, false}, {4, 16, 8, false},
		{6, 128, 8, true}, {6, 128, 7, false}, {6, 130, 8, true}, {6, 133, 8, true},
		{6, 135, 24, true}, {6, 139, 8, true}, {6, 129, 8, false}, {6, 1, 8, false},
		{6, 131, 8, false}, {6, 134, 8, false}, {6, 136, 8, false}, {6, 140, 8, false},
		{6, 127, 8, false},
	};
	for (const auto &c : cases) {
		reset();
		uint8_t b[64] = {};
		int hl;
		if (c.v == 4) {
			const uint8_t ip[20] = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, IPPROTO_ICMP, 0, 0, 10, 1, 0,
			    2, 10, 2, 0, 2};
			memcpy(b, ip, 20);
			b[3] = (uint8_t)(20 + c.len);
			hl = 20;
		} else {
			b[0] = 0x60;
			b[5] = (uint8_t)c.len;
			b[6] = IPPROTO_ICMPV6;
			b[7] = 64;
			// Every word of both addresses in the hash.
			for (int i = 8; i < 40; i++)
				b[i] = (uint8_t)(i * 29 + 5);
			b[8] = b[24] = 0xfd;
			hl = 40;
		}
		b[hl] = c.type;
		b[hl + 4] = 0x12;
		b[hl + 5] = 0x34;
		b[hl + 6] = 0x56;
		pkt p;
		load_bytes(&p, b, hl + c.len, 1);
		ipstate *is = (ipstate *)fr_addstate(&p.fin, nullptr, 0);
		m_freem(p.m);
		char note[32];
		snprintf(note, sizeof(note), "v%d type %u length %d", c.v, c.type, c.len);
		hw_test_note(note);
		KT_EXPECT_EQ(is != nullptr, c.made);
		KT_EXPECT_EQ(ips_stats.sts_icmp, c.made ? 1u : 0u);
		if (is == nullptr)
			continue;
		KT_EXPECT_EQ(is->se_icmptype, c.type);
		const bool echo = c.type == 8 || c.type == 128;
		uint16_t id;
		memcpy(&id, b + hl + 4, 2);
		// The entry keeps the identifier of an echo; the ICMPv6 queries
		// other than echo keep none.
		KT_EXPECT_EQ(is->se_icmpid, c.v == 6 && !echo ? 0 : id);
		uint32_t w[8];
		memcpy(w, b + (c.v == 4 ? 12 : 8), c.v == 4 ? 8 : 32);
		uint32_t h = (c.v == 4 ? w[0] + w[1] : w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + w[6] +
		    w[7]) + (c.v == 4 ? (uint32_t)IPPROTO_ICMP : (uint32_t)IPPROTO_ICMPV6);
		if (echo)
			h += id;
		KT_EXPECT_EQ(is->se_bucket, fr_state_bucket(h));
	}
	reset();
}

// A rule's own lifetimes by direction: the first packet's side waits on
// the rule's first queue, a reply moves the entry to its second, the
// next packet forward back; a side the rule gives no lifetime takes the
// protocol's queue of that side.
KTEST(ipf_state, a_rules_own_lifetimes_follow_the_direction_of_the_last_packet)
{
	const struct {
		uint32_t age0, age1;
	} cases[] = {{40, 20}, {40, 0}, {0, 20}};
	for (const auto &c : cases) {
		reset();
		rule.fe_age[0] = c.age0;
		rule.fe_age[1] = c.age1;
		ipstate *is = create("udp_ab", 1);
		KT_ASSERT(is != nullptr);
		fr_timeoutq *fwd = c.age0 != 0 ? is->se_ruleq[0] : &ips_udptq;
		fr_timeoutq *rev = c.age1 != 0 ? is->se_ruleq[1] : &ips_udpacktq;
		KT_ASSERT(fwd != nullptr && rev != nullptr);
		if (c.age0 != 0)
			KT_EXPECT_EQ(fwd->tq_ttl, 2 * c.age0);
		if (c.age1 != 0)
			KT_EXPECT_EQ(rev->tq_ttl, 2 * c.age1);
		KT_EXPECT(is->se_tqe.qe_queue == fwd);
		fr_ticks += 3;
		KT_EXPECT(check("udp_ba", 0));
		KT_EXPECT(is->se_tqe.qe_queue == rev);
		KT_EXPECT_EQ(is->se_tqe.qe_die, fr_ticks + rev->tq_ttl);
		fr_ticks += 3;
		KT_EXPECT(check("udp_ab", 1));
		KT_EXPECT(is->se_tqe.qe_queue == fwd);
		KT_EXPECT_EQ(is->se_tqe.qe_die, fr_ticks + fwd->tq_ttl);
	}
	reset();
	rule.fe_age[0] = rule.fe_age[1] = 0;
}

// Each packet counted in its own slot of side and direction, bytes with
// it: a conversation first seen coming in, answered going out.
KTEST(ipf_state, counters_by_side_and_direction_of_an_inbound_conversation)
{
	reset();
	ipstate *is = create("udp_ab", 0);
	KT_ASSERT(is != nullptr);
	for (int i = 0; i < 2; i++)
		KT_EXPECT(check("udp_ab", 0));
	for (int i = 0; i < 3; i++)
		KT_EXPECT(check("udp_ba", 1));
	const uint64_t len = (uint64_t)packet("udp_ab")->len;
	const uint64_t want[4] = {3, 0, 0, 3};
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(is->se_pkts[i], want[i]);
		KT_EXPECT_EQ(is->se_bytes[i], want[i] * len);
	}
	KT_EXPECT_EQ(ips_stats.sts_hits, 5u);
	// A packet of the conversation outward from the first side: slot 1.
	KT_EXPECT(check("udp_ab", 1));
	KT_EXPECT_EQ(is->se_pkts[1], 1u);
	KT_EXPECT_EQ(is->se_pkts[2], 0u);
}

// An ICMP error is matched only once its quote holds the datagram's
// whole transport header: the port unreachable for A's datagram cut to
// one byte less than 8 quoted bytes matches nothing, at 8 it matches.
KTEST(ipf_state, an_icmp_error_needs_eight_quoted_bytes_to_match)
{
	const struct {
		int cut;
		bool took;
	} cases[] = {{0, true}, {1, false}, {4, false}, {8, false}};
	for (const auto &c : cases) {
		reset();
		KT_ASSERT(create("udp_ab", 1) != nullptr);
		const state_packet *p = packet("unreach_udp");
		uint8_t b[128];
		memcpy(b, p->bytes, (size_t)p->len);
		const int len = p->len - c.cut;
		b[2] = (uint8_t)(len >> 8);
		b[3] = (uint8_t)len;
		b[10] = b[11] = 0;
		uint32_t s = 0;
		for (int i = 0; i < 20; i += 2)
			s += (uint32_t)(b[i] << 8 | b[i + 1]);
		while (s >> 16)
			s = (s & 0xffff) + (s >> 16);
		b[10] = (uint8_t)(~s >> 8);
		b[11] = (uint8_t)~s;
		// The ICMP sum over what is left.
		b[22] = b[23] = 0;
		s = 0;
		for (int i = 20; i < len; i += 2)
			s += (uint32_t)(b[i] << 8 | (i + 1 < len ? b[i + 1] : 0));
		while (s >> 16)
			s = (s & 0xffff) + (s >> 16);
		b[22] = (uint8_t)(~s >> 8);
		b[23] = (uint8_t)~s;
		pkt q;
		load_bytes(&q, b, len, 0);
		uint32_t pass = 0;
		(void)fr_checkstate(&q.fin, &pass);
		const bool took = (q.fin.fin_sum.ps_flags & FIF_STATE) != 0;
		m_freem(q.m);
		char note[24];
		snprintf(note, sizeof(note), "cut %d", c.cut);
		hw_test_note(note);
		KT_EXPECT_EQ(took, c.took);
	}
}

// The state table's forced flush: again only more than ten ticks after
// the last; modes outside the named ones remove nothing.
KTEST(ipf_state, the_forced_flush_waits_more_than_ten_ticks)
{
	reset();
	fr_ticks = 1000;
	KT_ASSERT(create("udp_ab", 1) != nullptr);
	fr_ticks = 2000;
	KT_EXPECT_EQ(flush(2), 1);
	// An entry old enough to go, made back in time.
	fr_ticks = 1500;
	KT_ASSERT(create("udp_ab", 1) != nullptr);
	fr_ticks = 2010;
	KT_EXPECT_EQ(flush(2), 0);
	fr_ticks = 2011;
	KT_EXPECT_EQ(flush(2), 1);
	KT_ASSERT(create("udp_ab", 1) != nullptr);
	fr_ticks = 5000;
	static const int idle_modes[] = {3, 4, 12, 20, 29};
	for (int mode : idle_modes)
		KT_EXPECT_EQ(flush(mode), 0);
	KT_EXPECT_EQ(ips_num, 1);
	KT_EXPECT_EQ(flush(30), 1);
}

namespace {

// A packet of the table with its ports changed (-1 keeps one), through
// the state check: whether the table took it.
bool
check_ports(const char *name, int out, int sport, int dport)
{
	const state_packet *sp = packet(name);
	uint8_t b[256];
	memcpy(b, sp->bytes, (size_t)sp->len);
	const int hl = (b[0] & 0xf) * 4;
	if (sport >= 0)
		be16enc(b + hl, (uint16_t)sport);
	if (dport >= 0)
		be16enc(b + hl + 2, (uint16_t)dport);
	pkt p;
	load_bytes(&p, b, sp->len, out);
	uint32_t pass = 0;
	(void)fr_checkstate(&p.fin, &pass);
	const bool took = (p.fin.fin_sum.ps_flags & FIF_STATE) != 0;
	m_freem(p.m);
	return took;
}

}  // namespace

// A template (a wildcard port and the clone flag) is copied for each
// conversation it lets through: the copy has the packet's port, no
// wildcard, its own handle and queue, the template's rule queues with a
// reference each; the template stays, a full table or no memory makes
// no copy, and each copy takes its own replies.
KTEST(ipf_state, a_template_is_copied_for_each_conversation_it_lets_through)
{
	reset();
	rule.fe_age[0] = 30;
	pkt p;
	load(&p, "udp_ab", 1);
	ipstate *tpl = (ipstate *)fr_addstate(&p.fin, nullptr, SE_WILD_SPORT | SE_CLONE);
	m_freem(p.m);
	rule.fe_age[0] = 0;
	KT_ASSERT(tpl != nullptr);
	KT_ASSERT(tpl->se_ruleq[0] != nullptr);
	const int qref = tpl->se_ruleq[0]->tq_ref;
	KT_EXPECT_EQ(ips_stats.sts_wild, 1u);
	fr_ticks += 5;
	const uint16_t ports[2] = {2000, 2001};
	ipstate *copies[2] = {};
	for (int i = 0; i < 2; i++) {
		KT_EXPECT(check_ports("udp_ab", 1, ports[i], -1));
		KT_EXPECT_EQ(ips_num, 2 + i);
		ipstate *c = ips_list;
		KT_ASSERT(c != nullptr && c != tpl);
		copies[i] = c;
		KT_EXPECT_EQ(ntohs(c->se_sport), ports[i]);
		KT_EXPECT_EQ(ntohs(c->se_dport), 53);
		KT_EXPECT_EQ(c->se_flags & (SE_WILDMASK | SE_CLONE), 0u);
		KT_EXPECT((c->se_flags & SE_CLONED) != 0);
		KT_EXPECT(c->se_handle != 0 && c->se_handle != tpl->se_handle);
		KT_EXPECT(c->se_ruleq[0] == tpl->se_ruleq[0]);
		KT_EXPECT(c->se_tqe.qe_queue == tpl->se_ruleq[0]);
		KT_EXPECT_EQ(c->se_tqe.qe_die, fr_ticks + 60);
		KT_EXPECT_EQ(c->se_ref, 1);
		KT_EXPECT(c->se_ownerp == nullptr);
		// The template's rule queue: one reference for its place, one
		// for each entry's side.
		KT_EXPECT_EQ(tpl->se_ruleq[0]->tq_ref, qref + 2 * (i + 1));
	}
	KT_EXPECT_EQ(ips_stats.sts_wild, 1u);
	KT_EXPECT((tpl->se_flags & (SE_WILD_SPORT | SE_CLONE)) == (SE_WILD_SPORT | SE_CLONE));
	// Each copy answers for its own port, now at its own bucket.
	KT_EXPECT(check_ports("udp_ba", 0, -1, 2001));
	KT_EXPECT_EQ(copies[1]->se_pkts[2], 1u);
	KT_EXPECT_EQ(copies[0]->se_pkts[2], 0u);
	KT_EXPECT(check_ports("udp_ab", 1, 2000, -1));
	KT_EXPECT_EQ(ips_num, 3);
	// A full table makes no copy and asks for a flush; nor does a copy
	// without memory.
	fr_statemax = 3;
	const uint32_t max = ips_stats.sts_max;
	KT_EXPECT(!check_ports("udp_ab", 1, 2002, -1));
	KT_EXPECT_EQ(ips_stats.sts_max, max + 1);
	KT_EXPECT_EQ(fr_state_doflush, 1);
	fr_state_doflush = 0;
	fr_statemax = 4013;
	ktest_allocfail_nth(1);
	KT_EXPECT(!check_ports("udp_ab", 1, 2003, -1));
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_EQ(ips_num, 3);
	KT_EXPECT_EQ(flush(0), 3);
	KT_EXPECT_EQ(ips_stats.sts_wild, 0u);
}

// A TCP template opens any source port of the same host: each SYN makes
// a copy with the SYN's port and the window it announces, and the answer
// to it is taken by its copy.
KTEST(ipf_state, a_tcp_template_copies_the_syns_window)
{
	reset();
	pkt p;
	load(&p, "syn2", 1);
	ipstate *tpl = (ipstate *)fr_addstate(&p.fin, nullptr, SE_WILD_SPORT | SE_CLONE);
	m_freem(p.m);
	KT_ASSERT(tpl != nullptr);
	KT_EXPECT(check_ports("syn2", 1, 3000, -1));
	ipstate *c = ips_list;
	KT_ASSERT(c != nullptr && c != tpl);
	KT_EXPECT_EQ(ips_num, 2);
	KT_EXPECT_EQ(ntohs(c->se_sport), 3000);
	KT_EXPECT_EQ(c->se_flags & (SE_WILDMASK | SE_CLONE), 0u);
	KT_EXPECT_EQ(c->se_tcpwin[0].tw_end, 7001u);
	KT_EXPECT_EQ(c->se_tcpwin[0].tw_maxwin, (uint32_t)be16dec(packet("syn2")->bytes + 34));
	KT_EXPECT_EQ(c->se_tcpwin[1].tw_end, 0u);
	KT_EXPECT_EQ(c->se_tqe.qe_state[0], TS_SYN_SENT);
	KT_EXPECT(check_ports("synack2", 0, -1, 3000));
	KT_EXPECT(check_ports("ack2", 1, 3000, -1));
	KT_EXPECT_EQ(c->se_tcpwin[1].tw_end, 9001u);
	KT_EXPECT_EQ(c->se_tqe.qe_state[0], TS_ESTABLISHED);
	KT_EXPECT_EQ(ips_num, 2);
	KT_EXPECT_EQ(flush(0), 2);
}

// Addresses each side must have: a reply to another host than the
// entry's first, or from another than its peer, is no reply; an echo
// request the other way with the entry's identifier is the same
// conversation for ICMP and makes no second entry.
KTEST(ipf_state, replies_must_come_from_the_peer_to_the_first_host)
{
	reset();
	KT_ASSERT(create("udp_ab", 1) != nullptr);
	KT_ASSERT(create("echo_ab", 1) != nullptr);
	const struct {
		const char *name;
		int out;
		int addr;	// 12 source, 16 destination
		uint32_t to;
		bool took;
	} cases[] = {
		{"udp_ba", 0, 16, 0x0a010003, false},
		{"udp_ba", 0, 12, 0x0a020003, false},
		{"udp_ab", 1, 16, 0x0a020003, false},
		{"udp_ab", 1, 12, 0x0a010003, false},
		{"udp_ba", 0, 0, 0, true},
		{"echo_ba", 0, 16, 0x0a010003, false},
		{"echo_ba", 0, 0, 0, true},
	};
	for (const auto &c : cases) {
		const state_packet *sp = packet(c.name);
		uint8_t b[128];
		memcpy(b, sp->bytes, (size_t)sp->len);
		if (c.addr != 0)
			be32enc(b + c.addr, c.to);
		pkt p;
		load_bytes(&p, b, sp->len, c.out);
		uint32_t pass = 0;
		(void)fr_checkstate(&p.fin, &pass);
		const bool took = (p.fin.fin_sum.ps_flags & FIF_STATE) != 0;
		m_freem(p.m);
		char note[40];
		snprintf(note, sizeof(note), "%s at %d", c.name, c.addr);
		hw_test_note(note);
		KT_EXPECT_EQ(took, c.took);
	}
	// B's echo request to A with A's identifier.
	const state_packet *e = packet("echo_ab");
	uint8_t b[128];
	memcpy(b, e->bytes, (size_t)e->len);
	memcpy(b + 12, e->bytes + 16, 4);
	memcpy(b + 16, e->bytes + 12, 4);
	pkt p;
	load_bytes(&p, b, e->len, 0);
	KT_EXPECT(fr_addstate(&p.fin, nullptr, 0) == nullptr);
	m_freem(p.m);
	KT_EXPECT_EQ(ips_num, 2);
}

// The table's limit and a rule's own, each at its exact count: the entry
// that reaches it is made, the next refused and counted.
KTEST(ipf_state, limits_at_their_exact_counts)
{
	reset();
	fr_statemax = 2;
	KT_EXPECT(create("udp_ab", 1, 0, 3000) != nullptr);
	KT_EXPECT(create("udp_ab", 1, 0, 3001) != nullptr);
	KT_EXPECT(create("udp_ab", 1, 0, 3002) == nullptr);
	KT_EXPECT_EQ(ips_stats.sts_max, 1u);
	KT_EXPECT_EQ(fr_state_doflush, 1);
	fr_state_doflush = 0;
	fr_statemax = 4013;
	reset();
	rule.fe_statemax = 1;
	KT_EXPECT(create("udp_ab", 1, 0, 3000) != nullptr);
	KT_EXPECT(create("udp_ab", 1, 0, 3001) == nullptr);
	KT_EXPECT_EQ(ips_stats.sts_maxref, 1u);
	KT_EXPECT_EQ(ips_stats.sts_max, 0u);
	rule.fe_statemax = 0;
}

// A TCP template open on its destination port: the copy's sending side
// starts at the SYN's number past its flag with the SYN's window, the
// answering side learns its number from the answer.
KTEST(ipf_state, a_tcp_template_open_on_its_destination_port)
{
	reset();
	pkt p;
	load(&p, "syn2", 1);
	ipstate *tpl = (ipstate *)fr_addstate(&p.fin, nullptr, SE_WILD_DPORT | SE_CLONE);
	m_freem(p.m);
	KT_ASSERT(tpl != nullptr);
	KT_EXPECT(check_ports("syn2", 1, -1, 8080));
	ipstate *c = ips_list;
	KT_ASSERT(c != nullptr && c != tpl);
	KT_EXPECT_EQ(ntohs(c->se_dport), 8080);
	KT_EXPECT_EQ(ntohs(c->se_sport), 1026);
	KT_EXPECT_EQ(c->se_tcpwin[0].tw_end, 7001u);
	KT_EXPECT_EQ(c->se_tcpwin[0].tw_maxwin, (uint32_t)be16dec(packet("syn2")->bytes + 34));
	KT_EXPECT(check_ports("synack2", 0, 8080, -1));
	KT_EXPECT_EQ(c->se_tcpwin[1].tw_end, 9001u);
	KT_EXPECT(check_ports("ack2", 1, -1, 8080));
	KT_EXPECT_EQ(c->se_tcpwin[0].tw_end, 7001u);
	KT_EXPECT_EQ(ips_num, 2);
	KT_EXPECT_EQ(flush(0), 2);
}

// Flush modes 5 to 11 empty the queue of that TCP state and no other;
// mode 1 also takes TCP entries on a rule's own queue once both sides
// are past established, and leaves others there.
KTEST(ipf_state, flushes_by_tcp_state_queue_and_closing_entries_on_rule_queues)
{
	for (int mode = 5; mode <= 11; mode++) {
		reset();
		ipstate *at[12] = {};
		for (int k = 4; k <= 11; k++) {
			ipstate *is = create("syn", 1, 0, 2000 + k);
			KT_ASSERT(is != nullptr);
			fr_movequeue(&is->se_tqe, is->se_tqe.qe_queue, &ips_tqtqb[k]);
			at[k] = is;
		}
		char note[16];
		snprintf(note, sizeof(note), "mode %d", mode);
		hw_test_note(note);
		KT_EXPECT_EQ(flush(mode), 1);
		KT_EXPECT_EQ(ips_num, 7);
		KT_EXPECT(ips_tqtqb[mode].tq_head == nullptr);
		for (int k = 4; k <= 11; k++)
			if (k != mode)
				KT_EXPECT(ips_tqtqb[k].tq_head == &at[k]->se_tqe);
	}
	reset();
	rule.fe_age[0] = rule.fe_age[1] = 30;
	const struct {
		int st0, st1;
		bool gone;
	} cases[] = {
		{TS_CLOSE_WAIT, TS_FIN_WAIT_2, true}, {TS_ESTABLISHED, TS_LAST_ACK, false},
		{TS_TIME_WAIT, TS_ESTABLISHED, false}, {TS_CLOSED, TS_CLOSED, true},
	};
	ipstate *made[4];
	for (int i = 0; i < 4; i++) {
		made[i] = create("syn", 1, 0, 3000 + i);
		KT_ASSERT(made[i] != nullptr);
		KT_ASSERT(made[i]->se_tqe.qe_queue == made[i]->se_ruleq[0]);
		made[i]->se_tqe.qe_state[0] = cases[i].st0;
		made[i]->se_tqe.qe_state[1] = cases[i].st1;
	}
	ipstate *udp = create("udp_ab", 1);
	KT_ASSERT(udp != nullptr);
	rule.fe_age[0] = rule.fe_age[1] = 0;
	KT_EXPECT_EQ(flush(1), 2);
	KT_EXPECT_EQ(ips_num, 3);
	for (int i = 0; i < 4; i++) {
		bool listed = false;
		for (ipstate *e = ips_list; e != nullptr; e = e->se_next)
			listed |= e == made[i];
		KT_EXPECT_EQ(listed, !cases[i].gone);
	}
	KT_EXPECT_EQ(flush(0), 3);
}

namespace {

// An entry made from a packet of the table with its ports, addresses or
// ICMP identifier moved (swaps keep every sum right).
ipstate *
create_changed(const char *name, int out, bool swap_ports, bool swap_addrs, int icmp_id = -1)
{
	const state_packet *sp = packet(name);
	uint8_t b[256];
	memcpy(b, sp->bytes, (size_t)sp->len);
	const int hl = (b[0] & 0xf) * 4;
	uint8_t t[4];
	if (swap_ports) {
		memcpy(t, b + hl, 2);
		memcpy(b + hl, b + hl + 2, 2);
		memcpy(b + hl + 2, t, 2);
	}
	if (swap_addrs) {
		memcpy(t, b + 12, 4);
		memcpy(b + 12, b + 16, 4);
		memcpy(b + 16, t, 4);
	}
	if (icmp_id >= 0 && b[9] == IPPROTO_UDP) {
		// A source port as it lies in memory, the UDP sum left out.
		memcpy(b + hl, &icmp_id, 2);
		b[hl + 6] = b[hl + 7] = 0;
	} else if (icmp_id >= 0) {
		// The identifier and the sum moved together.
		const uint16_t old = be16dec(b + hl + 4);
		be16enc(b + hl + 4, (uint16_t)icmp_id);
		uint32_t s = (uint32_t)(~be16dec(b + hl + 2) & 0xffff) + (~old & 0xffff) +
		    (uint32_t)icmp_id;
		while (s >> 16)
			s = (s & 0xffff) + (s >> 16);
		be16enc(b + hl + 2, (uint16_t)~s);
	}
	pkt p;
	load_bytes(&p, b, sp->len, out);
	ipstate *is = (ipstate *)fr_addstate(&p.fin, nullptr, 0);
	m_freem(p.m);
	return is;
}

}  // namespace

// A conversation has one entry: the same packet or its reply refused a
// second; the same hosts with their ports turned round, or the same ports
// between the hosts turned round, are conversations of their own (but
// each is the other's reply); an
// echo with another identifier is another query, its hosts turned round
// the same one.
KTEST(ipf_state, a_second_entry_only_for_another_conversation)
{
	reset();
	KT_ASSERT(create("udp_ab", 1) != nullptr);
	// An identifier whose echo hashes into the first echo's bucket: the
	// hash takes the identifier as it lies in memory.
	const uint16_t raw = (uint16_t)(0x4242 + fr_statesize);
	const int near = (raw & 0xff) << 8 | raw >> 8;
	// A source port likewise beside the first datagram's (1234).
	const int near_port = (uint16_t)(0xd204 + fr_statesize);
	const struct {
		const char *name;
		int out;
		bool ports, addrs;
		int id;
		bool made;
	} cases[] = {
		{"udp_ab", 1, false, false, -1, false},
		{"udp_ab", 1, false, false, near_port, true},
		{"udp_ab", 1, false, false, near_port, false},
		{"udp_ab", 1, true, true, -1, false},
		{"udp_ab", 1, true, false, -1, true},
		// Again; and the hosts turned round is now the reply of that one.
		{"udp_ab", 1, true, false, -1, false},
		{"udp_ab", 1, false, true, -1, false},
		{nullptr, 0, false, false, -1, false},
		{"udp_ab", 1, false, true, -1, true},
		{"udp_ab", 1, false, true, -1, false},
		{"udp_ab", 1, true, false, -1, false},
		{"echo_ab", 1, false, false, -1, true},
		{"echo_ab", 1, false, false, -1, false},
		{"echo_ab", 1, false, true, -1, false},
		{"echo_ab", 1, false, false, 0x4244, true},
		{"echo_ab", 1, false, false, 0x4244, false},
		{"echo_ab", 1, false, false, near, true},
		{"echo_ab", 1, false, false, near, false},
	};
	int n = 1;
	for (const auto &c : cases) {
		if (c.name == nullptr) {
			// The table again with the first conversation alone.
			reset();
			KT_ASSERT(create("udp_ab", 1) != nullptr);
			n = 1;
			continue;
		}
		char note[64];
		snprintf(note, sizeof(note), "%s ports %d addrs %d id %d", c.name, c.ports, c.addrs, c.id);
		hw_test_note(note);
		ipstate *is = create_changed(c.name, c.out, c.ports, c.addrs, c.id);
		KT_EXPECT_EQ(is != nullptr, c.made);
		n += c.made;
		KT_EXPECT_EQ(ips_num, n);
	}
	KT_EXPECT_EQ(ips_stats.sts_udp, 2u);
	KT_EXPECT_EQ(ips_stats.sts_icmp, 3u);
}

// An entry knows the interface of its first packet in the slot of that
// packet's direction, made by a rule naming none or by no rule.
KTEST(ipf_state, an_entry_keeps_its_first_packets_interface_by_direction)
{
	for (int ruled = 0; ruled < 2; ruled++)
		for (int out = 0; out < 2; out++) {
			reset();
			pkt p;
			load(&p, out ? "udp_ab" : "udp_ba", out);
			if (!ruled)
				p.fin.fin_rule = nullptr;
			ipstate *is = (ipstate *)fr_addstate(&p.fin, nullptr, 0);
			m_freem(p.m);
			KT_ASSERT(is != nullptr);
			for (int i = 0; i < 4; i++) {
				const bool here = i == out * 2;
				char note[32];
				snprintf(note, sizeof(note), "rule %d out %d slot %d", ruled, out, i);
				hw_test_note(note);
				KT_EXPECT(is->se_ifp[i] == (here ? &tec.ec_if : nullptr));
				KT_EXPECT_EQ(strcmp(is->se_ifnames[i], here ? "tse0" : ""), 0);
			}
			KT_EXPECT(is->se_rule == (ruled ? &rule : nullptr));
		}
}

// A restored entry's TCP states come from bytes 32 and 33 of its queue
// slot, each side its own; a state past the last (11) restores as 0.
KTEST(ipf_state, a_restored_entrys_tcp_states_by_side_within_their_bound)
{
	const struct {
		uint8_t st0, st1;
		int want0, want1;
	} cases[] = {{11, 0, 11, 0}, {12, 11, 0, 11}, {5, 12, 5, 0}, {255, 13, 0, 0}, {0, 7, 0, 7}};
	for (const auto &c : cases) {
		reset();
		KT_ASSERT(create("syn", 1) != nullptr);
		fr_objhdr oh = obj(OT_STATESAVE, sizeof(ipstate_save));
		ipstate_save *sv = (ipstate_save *)ukva(UBUF);
		memset(sv, 0, sizeof(*sv));
		fr_state_lock = 1;
		KT_EXPECT_EQ(ioctl(SIOCIPF_GET, &oh), 0);
		ipstate got;
		memcpy(&got, sv->ss_entry, IPSTATE_RECSIZE);
		rw_enter(&ipf_state, RW_WRITER);
		(void)fr_state_flush(0, 0);
		rw_exit(&ipf_state);
		got.se_flags |= SE_NEWRULE;
		got.se_rule_slot = 1;
		got.se_tqe_slot[32] = c.st0;
		got.se_tqe_slot[33] = c.st1;
		memcpy(sv->ss_entry, &got, IPSTATE_RECSIZE);
		memset(sv->ss_rule, 0, FR_RECSIZE);
		((frentry *)sv->ss_rule)->fe_flags = FRF_PASS | FRF_KEEPSTATE;
		KT_EXPECT_EQ(ioctl(SIOCIPF_PUT, &oh), 0);
		fr_state_lock = 0;
		KT_ASSERT(ips_list != nullptr);
		char note[24];
		snprintf(note, sizeof(note), "states %u %u", c.st0, c.st1);
		hw_test_note(note);
		KT_EXPECT_EQ(ips_list->se_tqe.qe_state[0], c.want0);
		KT_EXPECT_EQ(ips_list->se_tqe.qe_state[1], c.want1);
	}
	reset();
}

// A saved entry and its rule as a program reads them, byte by byte: the
// entry's kernel words empty but the rule word, which holds the entry's
// handle, and its queue words but the two TCP states; the rule's own
// kernel words empty, every other byte of both as they are.
KTEST(ipf_state, a_saved_entry_and_its_rule_byte_by_byte)
{
	reset();
	ipstate *is = create("syn", 1);
	KT_ASSERT(is != nullptr);
	is->se_tqe.qe_state[0] = 3;
	is->se_tqe.qe_state[1] = 7;
	static uint8_t saved_rule[FR_RECSIZE];
	memcpy(saved_rule, &rule, FR_RECSIZE);
	uint8_t *rb = (uint8_t *)&rule;
	for (size_t i = 0; i < FR_RECSIZE; i++)
		rb[i] = (uint8_t)(i * 7 + 1);
	static uint8_t want_rule[FR_RECSIZE];
	memcpy(want_rule, rb, FR_RECSIZE);
	const struct {
		size_t off, len;
	} rule_kernel[] = {
		{offsetof(frentry, fe_lock_slot), 20}, {offsetof(frentry, fe_next_slot), 4},
		{offsetof(frentry, fe_grouphead_slot), 4}, {offsetof(frentry, fe_ifaces_slot), 16},
		{offsetof(frentry, fe_lookup_slot), 4}, {offsetof(frentry, fe_data_slot), 4},
		{offsetof(frentry, fe_func_slot), 4},
		{offsetof(frentry, fe_tifs) + offsetof(frdest, fd_ifp), 4},
		{offsetof(frentry, fe_tifs) + sizeof(frdest) + offsetof(frdest, fd_ifp), 4},
		{offsetof(frentry, fe_dif) + offsetof(frdest, fd_ifp), 4},
	};
	for (const auto &k : rule_kernel)
		memset(want_rule + k.off, 0, k.len);
	static uint8_t want_entry[IPSTATE_RECSIZE];
	memcpy(want_entry, is, IPSTATE_RECSIZE);
	memset(want_entry, 0, offsetof(ipstate, se_pkts));
	memset(want_entry + offsetof(ipstate, se_tqe_slot), 0, 36);
	memcpy(want_entry + offsetof(ipstate, se_rule_slot), &is->se_handle, 4);
	want_entry[offsetof(ipstate, se_tqe_slot) + 32] = 3;
	want_entry[offsetof(ipstate, se_tqe_slot) + 33] = 7;

	fr_objhdr oh = obj(OT_STATESAVE, sizeof(ipstate_save));
	ipstate_save *sv = (ipstate_save *)ukva(UBUF);
	memset(sv, 0xee, sizeof(*sv));
	sv->ss_next = 0;
	fr_state_lock = 1;
	KT_EXPECT_EQ(ioctl(SIOCIPF_GET, &oh), 0);
	fr_state_lock = 0;
	memcpy(&rule, saved_rule, FR_RECSIZE);
	for (size_t i = 0; i < IPSTATE_RECSIZE; i++)
		if (sv->ss_entry[i] != want_entry[i]) {
			KT_EXPECT_EQ(i, (size_t)-1);
			KT_EXPECT_EQ(sv->ss_entry[i], want_entry[i]);
			break;
		}
	for (size_t i = 0; i < FR_RECSIZE; i++)
		if (sv->ss_rule[i] != want_rule[i]) {
			KT_EXPECT_EQ(i, (size_t)-1);
			KT_EXPECT_EQ(sv->ss_rule[i], want_rule[i]);
			break;
		}
	reset();
}

// Entries of a rule that takes no errors for its conversations are
// never matched by an error quoting one, IPv6 datagrams and echoes alike;
// the same entries of an ordinary rule are.
KTEST(ipf_state, a_rule_that_takes_no_errors_keeps_its_entries_out_of_error_matching)
{
	for (int noerr = 0; noerr < 2; noerr++) {
		reset(FRF_PASS | FRF_KEEPSTATE | (noerr ? (uint32_t)FRF_NOERRMATCH : 0u));
		ipstate *echo = create("echo6_ab", 1);
		ipstate *udp = create("udp6_ab", 1);
		KT_ASSERT(echo != nullptr && udp != nullptr);
		KT_EXPECT_EQ(check_error6_quoting("udp6_ab", 8, 1), noerr == 0);
		KT_EXPECT_EQ(check_error6_quoting("echo6_ab", 8, 1), noerr == 0);
		// An error from the far side, coming in, counts in the far
		// side's inbound slot.
		for (int i = 0; i < 4; i++) {
			KT_EXPECT_EQ(udp->se_icmperrs[i], i == 2 && noerr == 0 ? 1u : 0u);
			KT_EXPECT_EQ(echo->se_icmperrs[i], i == 2 && noerr == 0 ? 1u : 0u);
		}
	}
	reset();
}

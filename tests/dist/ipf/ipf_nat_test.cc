// Address translation at kernel level: scapy's packets (nat_packets.h,
// written by gen_nat_packets.py) through the NAT checks of both
// directions, compared byte for byte with what scapy says they must
// become (checksums included); address and port choice, redirects, the
// segment-size clamp, ICMP errors, and the NAT minor's rule and flush
// operations.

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
#include "netinet/tcp.h"
#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "dist/ipf/netinet/ip_nat_impl.h"
#include "dist/ipf/netinet/ip_proxy.h"
#include "dist/ipf/netinet/ip_proxy_ftp.h"
#include "dist/ipf/netinet/ip_proxy_rcmd.h"
#include "dist/ipf/netinet/ip_proxy_ipsec.h"
#include "dist/ipf/netinet/ip_proxy_rpcb.h"
#include "dist/ipf/netinet/ip_proxy_h323.h"
#include "dist/ipf/netinet/ip_proxy_raudio.h"
#include "dist/ipf/netinet/ip_proxy_irc.h"
#include "dist/ipf/netinet/ip_proxy_pptp.h"
#include "dist/ipf/netinet/ip_state.h"
#include "dist/ipf/netinet/ip_frag.h"
#include "dist/ipf/netinet/ip_log.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/dist/ipf/nat_packets.h"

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
	KT_EXPECT_EQ(fr_stateinit(), 0);
	KT_EXPECT_EQ(appr_init(), 0);
}

const nat_packet *
packet(const char *name)
{
	for (const nat_packet &p : nat_packets)
		if (strcmp(p.name, name) == 0)
			return &p;
	// A name missing from the table is the test's own fault.
	panic("no packet %s", name);
}

// One packet through the NAT check of a direction, as the hooks hand it
// over (length and offset in host order); its bytes after, in network
// order, into res.
int
through(const uint8_t *bytes, int len, int out, uint8_t *res, int *reslen, uint32_t *flags = nullptr)
{
	uint8_t buf[256];
	if (len > (int)sizeof(buf))
		len = (int)sizeof(buf);
	memcpy(buf, bytes, (size_t)len);
	struct ip *ip = (struct ip *)buf;
	ip->ip_len = ntohs(ip->ip_len);
	ip->ip_off = ntohs(ip->ip_off);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = len;
	memcpy(mtod(m, uint8_t *), buf, (size_t)len);
	fr_info fin;
	memset(&fin, 0, sizeof(fin));
	uint8_t *iph = mtod(m, uint8_t *);
	fin.fin_sum.ps_version = 4;
	fin.fin_iphdr = iph;
	fin.fin_mbufp = &m;
	fin.fin_mbuf = m;
	fin.fin_dir = out;
	fin.fin_iface = &tec.ec_if;
	KT_EXPECT_EQ(fr_makefrip((iph[0] & 0xf) << 2, iph, &fin), 0);
	uint32_t pass = FRF_PASS;
	const int r = out ? fr_checknatout(&fin, &pass) : fr_checknatin(&fin, &pass);
	if (r == -1)
		KT_EXPECT_EQ(pass, (uint32_t)FRF_BLOCK);
	if (flags != nullptr)
		*flags = fin.fin_sum.ps_flags;
	*reslen = m->m_pkthdr.len;
	m_copydata(m, 0, *reslen, res);
	m_freem(m);
	ip = (struct ip *)res;
	ip->ip_len = htons(ip->ip_len);
	ip->ip_off = htons(ip->ip_off);
	return r;
}

int
run(const char *name, int out, uint8_t *res, int *reslen, uint32_t *flags = nullptr)
{
	const nat_packet *p = packet(name);
	return through(p->bytes, p->len, out, res, reslen, flags);
}

// The packet must be what scapy made of the translated flow, every byte
// but the IP header checksum, which the IP layer writes on its way out.
void
expect_as(const uint8_t *res, int len, const char *want)
{
	const nat_packet *p = packet(want);
	KT_ASSERT(p != nullptr);
	KT_EXPECT_EQ(len, p->len);
	for (int i = 0; i < len && i < p->len; i++)
		if (i != 10 && i != 11 && res[i] != p->bytes[i]) {
			hw_test_note(want);
			KT_EXPECT_EQ((int)res[i], (int)p->bytes[i]);
			KT_EXPECT_EQ(i, -1);
			return;
		}
}

uint32_t
a4(const char *s)
{
	uint32_t v = 0, part = 0;
	for (; *s != '\0'; s++) {
		if (*s == '.') {
			v = v << 8 | part;
			part = 0;
		} else
			part = part * 10 + (uint32_t)(*s - '0');
	}
	return htonl(v << 8 | part);
}

uint32_t
mask(int bits)
{
	return htonl(bits == 0 ? 0 : 0xffffffffu << (32 - bits));
}

ipnat
mkmap(const char *in, int inbits, const char *out, int outbits)
{
	ipnat n;
	memset(&n, 0, sizeof(n));
	n.nr_kind = NR_MAP;
	n.nr_inip[0] = a4(in);
	n.nr_inmsk[0] = mask(inbits);
	n.nr_outip[0] = a4(out);
	n.nr_outmsk[0] = mask(outbits);
	return n;
}

ipnat
mkrdr(const char *match, int matchbits, uint16_t pmin, uint16_t pmax, const char *to, int tobits,
    uint16_t port)
{
	ipnat n;
	memset(&n, 0, sizeof(n));
	n.nr_kind = NR_REDIRECT;
	n.nr_outip[0] = a4(match);
	n.nr_outmsk[0] = mask(matchbits);
	n.nr_pmin = pmin;
	n.nr_pmax = pmax;
	n.nr_inip[0] = a4(to);
	n.nr_inmsk[0] = mask(tobits);
	n.nr_pnext = htons(port);
	n.nr_flags = NR_TCP;
	return n;
}

int
add(ipnat n)
{
	return fr_nat_ioctl(&n, NATIOC_ADDRULE, FWRITE | NAT_KERNARG, 0, nullptr);
}

int
del(ipnat n)
{
	return fr_nat_ioctl(&n, NATIOC_DELRULE, FWRITE | NAT_KERNARG, 0, nullptr);
}

int
flush(int mode)
{
	int32_t v = mode;
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_FLUSH, FWRITE, 0, nullptr), 0);
	return v;
}

void
reset()
{
	boot();
	(void)flush(0);
	(void)flush(1);
	memset(&nat_stats, 0, sizeof(nat_stats));
}

// A packet of the table with its source, ports or destination changed;
// checksums are left as they were (the translation only adjusts them).
int
variant(const char *name, int out, const char *src, int sport, int dport, uint8_t *res,
    int *reslen, const char *dst = nullptr)
{
	const nat_packet *p = packet(name);
	uint8_t b[256];
	memcpy(b, p->bytes, (size_t)p->len);
	if (src != nullptr) {
		const uint32_t s = a4(src);
		memcpy(b + 12, &s, 4);
	}
	if (dst != nullptr) {
		const uint32_t d = a4(dst);
		memcpy(b + 16, &d, 4);
	}
	if (sport >= 0)
		be16enc(b + 20, (uint16_t)sport);
	if (dport >= 0)
		be16enc(b + 22, (uint16_t)dport);
	return through(b, p->len, out, res, reslen);
}

struct xlate_case {
	const char *in;
	int out;
	int result;
	const char *want;	// null: the packet is not to be compared
};

}  // namespace

KTEST(ipf_nat, map_rewrites_sources_and_the_replies_come_back_checksums_intact)
{
	reset();
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	r.nr_mssclamp = 1400;
	KT_EXPECT_EQ(add(r), 0);
	const xlate_case cases[] = {
		{"udp_a", 1, 1, "udp_a_mapped"},
		{"udp_reply", 0, 1, "udp_reply_mapped"},
		// One outside address and no ports: a second host's flow to the same
		// peer and port has nothing left.
		{"udp_a2", 1, -1, nullptr},
		{"udp_a2_other", 1, 1, "udp_a2_other_mapped"},
		// A UDP checksum of 0 stays 0.
		{"udp_zero", 1, 1, "udp_zero_mapped"},
		// The echo keeps its identifier; its checksum has no addresses in it.
		{"echo_a", 1, 1, "echo_a_mapped"},
		// Clamped from 1460 to 1400; 1300 is left alone.
		{"syn1460", 1, 1, "syn1460_mapped"},
		{"syn1300", 1, 1, "syn1300_mapped"},
		// Errors quoting the echo and the SYN name the inside host in the
		// quote too, its checksums fixed for the change.
		{"timex_echo_in", 0, 1, "timex_echo_in_mapped"},
		{"unreach_tcp18_in", 0, 1, "unreach_tcp18_in_mapped"},
		{"unreach_out", 1, 1, "unreach_out_mapped"},
	};
	for (const xlate_case &c : cases) {
		uint8_t res[256];
		int len;
		const uint32_t bad = nat_stats.ns_badnat;
		uint32_t fl;
		const int r2 = run(c.in, c.out, res, &len, &fl);
		if (r2 != c.result)
			hw_test_note(c.in);
		KT_EXPECT_EQ(r2, c.result);
		if (c.result == -1) {
			KT_EXPECT_EQ(nat_stats.ns_badnat, bad + 1);
			KT_EXPECT((fl & FIF_BADNAT) != 0);
		} else
			KT_EXPECT((fl & FIF_NATED) != 0);
		if (c.want != nullptr)
			expect_as(res, len, c.want);
	}
	// The errors make no session of their own but count as translated in.
	KT_EXPECT_EQ(nat_stats.ns_inuse, 4u);
	KT_EXPECT_EQ(nat_stats.ns_mapped[0], 3u);
}

// A rule's addresses are taken under their masks: host bits a program
// leaves in the inside or outside address change nothing.
KTEST(ipf_nat, rule_addresses_are_taken_under_their_masks)
{
	const struct {
		const char *in;
		int inbits;
		const char *out;
		int outbits;
		uint32_t inip, outip;
	} cases[] = {
		{"10.1.0.77", 24, "10.9.0.1", 32, 0x0a010000, 0x0a090001},
		{"10.1.0.0", 24, "10.9.0.1", 32, 0x0a010000, 0x0a090001},
		// A /24 outside hands out its first host all the same.
		{"10.1.0.2", 16, "10.9.0.200", 24, 0x0a010000, 0x0a090000},
	};
	for (const auto &c : cases) {
		reset();
		KT_EXPECT_EQ(add(mkmap(c.in, c.inbits, c.out, c.outbits)), 0);
		KT_ASSERT(nat_list != nullptr);
		KT_EXPECT_EQ(ntohl(nat_list->nr_inip[0]), c.inip);
		KT_EXPECT_EQ(ntohl(nat_list->nr_outip[0]), c.outip);
		uint8_t res[256];
		int len;
		KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
		expect_as(res, len, "udp_a_mapped");
	}
}

// With logging on, a new session's record names its rule by its place in
// the rule list, the addresses and ports of each side and the protocol.
KTEST(ipf_nat, a_new_sessions_log_record_names_its_rule_and_its_ends)
{
	reset();
	KT_EXPECT_EQ(add(mkmap("10.7.0.0", 24, "10.9.0.7", 32)), 0);
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	int place = -1, i = 0;
	for (ipnat *np = nat_list; np != nullptr; np = np->nr_next, i++)
		if (np->nr_inip[0] == a4("10.1.0.0"))
			place = i;
	KT_ASSERT(place >= 0);
	static uint8_t logbuf[512];
	struct iovec iov = {logbuf, sizeof(logbuf)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(logbuf);
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	const int unit = 1;	// the NAT log
	fr_loginit();
	const int logging = nat_logging;
	nat_logging = 1;
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	nat_logging = logging;
	KT_EXPECT_EQ(ipflog_read(unit, &uio), 0);
	KT_ASSERT_EQ((int)(sizeof(logbuf) - uio.uio_resid),
	    (int)(sizeof(ipl_hdr) + sizeof(nat_logrec)));
	nat_logrec nl;
	memcpy(&nl, logbuf + sizeof(ipl_hdr), sizeof(nl));
	KT_EXPECT_EQ(nl.nlg_rule, place);
	KT_EXPECT_EQ(nl.nlg_type, (uint16_t)NR_MAP);
	KT_EXPECT_EQ(nl.nlg_inip, a4("10.1.0.2"));
	KT_EXPECT_EQ(nl.nlg_outip, a4("10.9.0.1"));
	KT_EXPECT_EQ(nl.nlg_origip, a4("10.2.0.2"));
	KT_EXPECT_EQ(ntohs(nl.nlg_inport), 1234);
	KT_EXPECT_EQ(ntohs(nl.nlg_origport), 53);
	KT_EXPECT_EQ(nl.nlg_p, IPPROTO_UDP);
}

KTEST(ipf_nat, ports_in_order_wrap_and_an_icmp_error_reaches_the_inside_host)
{
	reset();
	ipnat r = mkmap("10.1.0.2", 32, "10.9.0.1", 32);
	r.nr_pmin = 40000;
	r.nr_pmax = 40002;
	r.nr_flags = NR_TCP | NR_UDP | NR_SEQUENTIAL;
	KT_EXPECT_EQ(add(r), 0);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	expect_as(res, len, "udp_a_port_mapped");
	// The port unreachable for it comes back with the inside address and
	// port in what it quotes, and every checksum valid.
	KT_EXPECT_EQ(run("unreach_in", 0, res, &len), 1);
	expect_as(res, len, "unreach_in_mapped");

	struct {
		int sport, dport, result, port;
	} const flows[] = {
		{1001, 53, 1, 40001},
		{1002, 53, 1, 40002},
		// Every port of the range is taken towards 10.2.0.2 port 53.
		{1003, 53, -1, 0},
		// Back to the first port, towards another peer port.
		{1003, 54, 1, 40000},
	};
	for (const auto &f : flows) {
		KT_EXPECT_EQ(variant("udp_a", 1, nullptr, f.sport, f.dport, res, &len), f.result);
		if (f.result == 1)
			KT_EXPECT_EQ((int)be16dec(res + 20), f.port);
	}
}

KTEST(ipf_nat, a_24_hands_out_its_hosts_and_wraps_before_its_broadcast)
{
	reset();
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 16, "10.9.1.0", 24)), 0);
	bool seen[256] = {};
	uint8_t res[256];
	int len;
	char src[20];
	for (int i = 1; i <= 254; i++) {
		snprintf(src, sizeof(src), "10.1.1.%d", i);
		KT_EXPECT_EQ(variant("udp_a", 1, src, -1, -1, res, &len), 1);
		KT_EXPECT_EQ((int)res[12], 10);
		KT_EXPECT_EQ((int)res[13], 9);
		KT_EXPECT_EQ((int)res[14], 1);
		const int h = res[15];
		KT_EXPECT(h != 0 && h != 255);
		KT_EXPECT(!seen[h]);
		seen[h] = true;
	}
	// The next address after .254 is .1 again, never the broadcast; all of
	// them are in use towards this peer and port, so the next host fails.
	KT_EXPECT_EQ(nat_list->nr_nextip[0], ntohl(a4("10.9.1.1")));
	const uint32_t bad = nat_stats.ns_badnat;
	KT_EXPECT_EQ(variant("udp_a", 1, "10.1.2.1", -1, -1, res, &len), -1);
	KT_EXPECT_EQ(nat_stats.ns_badnat, bad + 1);
}

KTEST(ipf_nat, map_block_gives_each_inside_host_its_own_ports)
{
	reset();
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.0", 24);
	r.nr_kind = NR_MAPBLOCK;
	r.nr_ppip = 100;
	r.nr_ippip = 4;
	r.nr_flags = NR_TCP | NR_UDP;
	KT_EXPECT_EQ(add(r), 0);
	struct {
		const char *src;
		int sport;
		const char *addr;
		int port;
	} const cases[] = {
		// Host b gets 1024 + 100 x (b mod 4) on address b / 4.
		{"10.1.0.2", 1234, "10.9.0.0", 1024 + 200 + 34},
		{"10.1.0.6", 1234, "10.9.0.1", 1024 + 200 + 34},
		{"10.1.0.7", 1299, "10.9.0.1", 1024 + 300 + 99},
		// The same host's next flow to the same peer takes the next port.
		{"10.1.0.2", 1334, "10.9.0.0", 1024 + 200 + 35},
	};
	for (const auto &c : cases) {
		uint8_t res[256];
		int len;
		KT_EXPECT_EQ(variant("udp_a", 1, c.src, c.sport, -1, res, &len), 1);
		uint32_t s;
		memcpy(&s, res + 12, 4);
		KT_EXPECT_EQ(s, a4(c.addr));
		KT_EXPECT_EQ((int)be16dec(res + 20), c.port);
	}
	// TCP alike.
	const struct {
		const char *name, *src;
		int sport;
		const char *addr;
		int port;
	} more[] = {
		{"syn1300", "10.1.0.3", 1025, "10.9.0.0", 1024 + 300 + 25},
		{"syn1300", "10.1.0.9", 1150, "10.9.0.2", 1024 + 100 + 50},
	};
	for (const auto &c : more) {
		uint8_t res[256];
		int len;
		hw_test_note(c.src);
		KT_EXPECT_EQ(variant(c.name, 1, c.src, c.sport, -1, res, &len), 1);
		uint32_t s;
		memcpy(&s, res + 12, 4);
		KT_EXPECT_EQ(s, a4(c.addr));
		KT_EXPECT_EQ((int)be16dec(res + 20), c.port);
	}
}

KTEST(ipf_nat, redirects_map_port_ranges_fixed_ports_and_replies)
{
	struct {
		uint32_t flags;
		const char *want;
	} const cases[] = {
		{0, "tcp_8005_to85"},
		{NR_FIXEDDPORT, "tcp_8005_to80"},
	};
	for (const auto &c : cases) {
		reset();
		ipnat r = mkrdr("10.9.0.9", 32, 8000, 8010, "10.1.0.2", 32, 80);
		r.nr_flags |= c.flags;
		KT_EXPECT_EQ(add(r), 0);
		uint8_t res[256];
		int len;
		KT_EXPECT_EQ(run("tcp_8005", 0, res, &len), 1);
		expect_as(res, len, c.want);
		if (c.flags == 0) {
			KT_EXPECT_EQ(run("tcp_85_back", 1, res, &len), 1);
			expect_as(res, len, "tcp_85_back_mapped");
		}
	}
}

KTEST(ipf_nat, split_redirects_alternate_and_sticky_clients_keep_their_target)
{
	struct {
		uint32_t flags;
		const char *targets[3];
	} const cases[] = {
		{NR_SPLIT, {"10.1.0.2", "10.1.0.3", "10.1.0.2"}},
		{NR_SPLIT | NR_STICKY, {"10.1.0.2", "10.1.0.2", "10.1.0.3"}},
	};
	// Two connections of one client, then one of another.
	struct {
		const char *src;
		int sport;
	} const clients[] = {{"10.2.0.2", 5000}, {"10.2.0.2", 5001}, {"10.2.0.3", 5000}};
	for (const auto &c : cases) {
		reset();
		ipnat r = mkrdr("10.9.0.9", 32, 8005, 8005, "10.1.0.2", 32, 80);
		r.nr_inmsk[0] = a4("10.1.0.3");
		r.nr_flags |= c.flags;
		KT_EXPECT_EQ(add(r), 0);
		for (int i = 0; i < 3; i++) {
			uint8_t res[256];
			int len;
			KT_EXPECT_EQ(variant("tcp_8005", 0, clients[i].src, clients[i].sport, -1, res, &len),
			    1);
			uint32_t d;
			memcpy(&d, res + 16, 4);
			KT_EXPECT_EQ(d, a4(c.targets[i]));
			KT_EXPECT_EQ((int)be16dec(res + 22), 80);
		}
	}
}

KTEST(ipf_nat, a_redirect_to_no_address_without_a_port_change_is_blocked)
{
	reset();
	ipnat r = mkrdr("10.9.0.9", 32, 0, 0, "0.0.0.0", 24, 0);
	KT_EXPECT_EQ(add(r), 0);
	uint8_t res[256];
	int len;
	uint32_t fl;
	KT_EXPECT_EQ(run("tcp_8005", 0, res, &len, &fl), -1);
	KT_EXPECT((fl & FIF_BADNAT) != 0);
	KT_EXPECT_EQ(nat_stats.ns_badnat, 1u);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);
}

KTEST(ipf_nat, the_longest_mask_is_tried_first_and_the_last_rule_clears_the_masks)
{
	reset();
	const ipnat wide = mkmap("10.1.0.0", 16, "10.9.0.1", 32);
	const ipnat narrow = mkmap("10.1.0.0", 24, "10.9.0.2", 32);
	KT_EXPECT_EQ(add(wide), 0);
	KT_EXPECT_EQ(add(narrow), 0);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	KT_EXPECT_EQ((int)res[15], 2);
	KT_EXPECT_EQ(flush(0), 1);
	KT_EXPECT_EQ(del(narrow), 0);
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	KT_EXPECT_EQ((int)res[15], 1);
	KT_EXPECT(nat_masks != 0);
	KT_EXPECT_EQ(del(wide), 0);
	KT_EXPECT_EQ(nat_masks, 0u);
	KT_EXPECT_EQ(rdr_masks, 0u);
	// The session keeps its removed rule until it goes.
	KT_EXPECT_EQ(nat_stats.ns_rules, 1u);
	KT_EXPECT_EQ(flush(0), 1);
	KT_EXPECT_EQ(nat_stats.ns_rules, 0u);
}

KTEST(ipf_nat, rule_operations_refuse_duplicates_unknowns_and_bad_rules)
{
	reset();
	ipnat block = mkmap("10.1.0.0", 24, "10.9.0.0", 24);
	block.nr_kind = NR_MAPBLOCK;
	ipnat no_ports = block, no_hosts = block;
	no_ports.nr_ippip = 4;
	no_hosts.nr_ppip = 100;
	ipnat auto_no_ports = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	auto_no_ports.nr_flags |= NR_AUTOPORTMAP;
	auto_no_ports.nr_ippip = 4;
	ipnat proxy = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	strlcpy(proxy.nr_plabel, "nope", sizeof(proxy.nr_plabel));
	ipnat age = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	age.nr_age[1] = 5;
	ipnat v6 = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	v6.nr_v = 6;
	const ipnat plain = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	struct {
		const char *what;
		int (*op)(ipnat);
		ipnat rule;
		int error;
	} const cases[] = {
		{"add", add, plain, 0},
		{"add again", add, plain, EEXIST},
		{"delete", del, plain, 0},
		{"delete again", del, plain, ESRCH},
		// Ports per address and hosts per address divide: neither may be 0.
		{"map-block without ports", add, block, EINVAL},
		{"map-block with hosts but no ports", add, no_ports, EINVAL},
		{"map-block with ports but no hosts", add, no_hosts, EINVAL},
		{"auto port map with hosts but no ports", add, auto_no_ports, EINVAL},
		{"unknown proxy", add, proxy, ENOENT},
		{"second age alone", add, age, EINVAL},
		{"IPv6", add, v6, EINVAL},
	};
	for (const auto &c : cases) {
		const int e = c.op(c.rule);
		if (e != c.error)
			hw_test_note(c.what);
		KT_EXPECT_EQ(e, c.error);
	}
	int32_t v = 0;
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_FLUSH, 0, 0, nullptr), EPERM);
	KT_EXPECT_EQ(fr_nat_ioctl(&v, 0x20007200, FWRITE, 0, nullptr), EINVAL);
	KT_EXPECT_EQ(nat_stats.ns_rules, 0u);
}

KTEST(ipf_nat, flushes_expiry_and_the_session_limit)
{
	reset();
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	KT_EXPECT_EQ(add(mkmap("10.3.0.0", 24, "10.9.0.3", 32)), 0);
	uint8_t res[256];
	int len;
	fr_ticks = 100;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	KT_EXPECT_EQ(run("udp_a2_other", 1, res, &len), 1);
	// Mode 0 deletes the two sessions, mode 1 takes off the two rules.
	KT_EXPECT_EQ(flush(0), 2);
	KT_EXPECT_EQ(flush(1), 2);

	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	// The forced flush takes the oldest sessions, and not again within
	// five seconds.
	fr_ticks = 300;
	KT_EXPECT_EQ(flush(2), 1);
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	fr_ticks = 305;
	KT_EXPECT_EQ(flush(2), 0);
	// By idle time: more than 30 seconds.
	fr_ticks = 300 + 60;
	KT_EXPECT_EQ(flush(30), 0);
	fr_ticks = 300 + 61;
	KT_EXPECT_EQ(flush(30), 1);

	// A UDP session lives its queue's lifetime.
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	fr_ticks += (uint32_t)fr_defnatage;
	const uint32_t expired = nat_stats.ns_expire;
	fr_natexpire();
	KT_EXPECT_EQ(nat_stats.ns_expire, expired + 1);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);

	// At the session limit nothing new is made, counted as a memory failure.
	const int max = ipf_nattable_max;
	ipf_nattable_max = 0;
	const uint32_t memfail = nat_stats.ns_memfail;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), -1);
	KT_EXPECT_EQ(nat_stats.ns_memfail, memfail + 1);
	ipf_nattable_max = max;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	fr_nat_doflush = 0;
}

// One client to one service: the session hash adds the source port as
// stored, so ports whose swapped bytes differ by the table size share
// both buckets, and (hi - k, lo + 8k) is such a series.
KTEST(ipf_nat, a_full_session_bucket_refuses_the_next_session_until_its_limit_is_raised)
{
	reset();
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	KT_EXPECT_EQ(fr_nat_maxbucket, 22);
	uint8_t res[256];
	int len;
	const auto port = [](int k) { return (200 - k) << 8 | (8 + 8 * k); };
	for (int k = 0; k < 22; k++)
		KT_EXPECT_EQ(variant("syn1460", 1, nullptr, port(k), -1, res, &len), 1);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 22u);
	uint32_t most = 0;
	for (int i = 0; i < ipf_nattable_sz; i++)
		most = nat_bucketlen[0][i] > most ? nat_bucketlen[0][i] : most;
	KT_EXPECT_EQ(most, 22u);
	// Ports of other buckets still get sessions; the 23rd of the full one
	// does not, and the packet is blocked.
	KT_EXPECT_EQ(variant("syn1460", 1, nullptr, port(0) + 2, -1, res, &len), 1);
	const uint32_t bad = nat_stats.ns_badnat;
	KT_EXPECT_EQ(variant("syn1460", 1, nullptr, port(22), -1, res, &len), -1);
	KT_EXPECT_EQ(nat_stats.ns_badnat, bad + 1);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 23u);
	// The limit is read at each insertion: raised, the session is made.
	fr_nat_maxbucket = 23;
	KT_EXPECT_EQ(variant("syn1460", 1, nullptr, port(22), -1, res, &len), 1);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 24u);
	fr_nat_maxbucket = 22;
	fr_nat_doflush = 0;
}

namespace {

// A save record in user memory, its header in data.
nat_save *
save_area(fr_objhdr *oh)
{
	memset(oh, 0, sizeof(*oh));
	oh->oh_rev = IPFILTER_VERSION;
	oh->oh_size = sizeof(nat_save);
	oh->oh_ptr = (uint32_t)UBUF;
	oh->oh_type = OT_NATSAVE;
	nat_save *sv = (nat_save *)ukva(UBUF);
	return sv;
}

int
session_op(u_long cmd, fr_objhdr *oh)
{
	return fr_nat_ioctl(oh, cmd, FWRITE, 0, nullptr);
}

}  // namespace

KTEST(ipf_nat, sessions_saved_and_restored_by_handle_with_their_own_filter_rule)
{
	reset();
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	fr_objhdr oh;
	nat_save *sv = save_area(&oh);
	memset(sv, 0, sizeof(*sv));
	sv->sv_dsize = sizeof(*sv);
	// Saving wants the lock that keeps packets from making sessions.
	KT_EXPECT_EQ(session_op(NATIOC_GETSESSION, &oh), EACCES);
	// The size of the first session's record: locked only, none yet.
	nat_getsize ng = {0, 99};
	KT_EXPECT_EQ(fr_nat_ioctl(&ng, NATIOC_GETSIZE, FWRITE, 0, nullptr), EACCES);
	KT_EXPECT_EQ(ng.ng_sz, 99);
	fr_nat_lock = 1;
	KT_EXPECT_EQ(fr_nat_ioctl(&ng, NATIOC_GETSIZE, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(ng.ng_sz, 0);
	KT_EXPECT_EQ(session_op(NATIOC_GETSESSION, &oh), ENOENT);
	fr_nat_lock = 0;
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	fr_nat_lock = 1;
	// A session without a proxy: the fixed record; by its handle the same,
	// an unknown handle none.
	ng = {0, 0};
	KT_EXPECT_EQ(fr_nat_ioctl(&ng, NATIOC_GETSIZE, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(ng.ng_sz, NAT_SAVESIZE);
	KT_ASSERT(nat_instances != nullptr);
	ng = {nat_instances->nat_handle, 0};
	KT_EXPECT_EQ(fr_nat_ioctl(&ng, NATIOC_GETSIZE, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(ng.ng_sz, NAT_SAVESIZE);
	ng = {0x7777, 5};
	KT_EXPECT_EQ(fr_nat_ioctl(&ng, NATIOC_GETSIZE, FWRITE, 0, nullptr), ESRCH);
	KT_EXPECT_EQ(ng.ng_sz, 5);
	sv->sv_next = 0x7777;
	KT_EXPECT_EQ(session_op(NATIOC_GETSESSION, &oh), ESRCH);
	sv->sv_next = 0;
	KT_EXPECT_EQ(session_op(NATIOC_GETSESSION, &oh), 0);
	KT_EXPECT_EQ(sv->sv_next, 0u);
	nat *saved = (nat *)sv->sv_nat;
	KT_EXPECT_EQ(saved->nat_outip[0], a4("10.9.0.1"));
	KT_EXPECT(saved->nat_nrule_slot != 0);
	KT_EXPECT_EQ(saved->nat_fr_slot, 0u);
	fr_nat_lock = 0;

	// The record comes back with a filter rule of its own whose kernel
	// words are garbage; only its names count.
	saved->nat_flags |= NAT_NEWFR;
	saved->nat_fr_slot = 0xdeadbeef;
	saved->nat_next_slot = saved->nat_hm_slot = saved->nat_ownerp_slot = 0xdeadbeef;
	frentry *fr = (frentry *)sv->sv_fr;
	memset(fr, 0xef, FR_RECSIZE);
	fr->fe_flags = FRF_PASS | FRF_OUT;
	memset(fr->fe_ifnames, 0, sizeof(fr->fe_ifnames));
	strlcpy(fr->fe_ifnames[0], "tse0", 16);
	memset(fr->fe_tifs, 0, sizeof(fr->fe_tifs));
	memset(&fr->fe_dif, 0, sizeof(fr->fe_dif));
	strlcpy(fr->fe_tifs[0].fd_ifname, "nosuch0", 16);
	memset(fr->fe_nattag, 0, sizeof(fr->fe_nattag));
	KT_EXPECT_EQ(flush(0), 1);
	KT_EXPECT_EQ(session_op(NATIOC_PUTSESSION, &oh), 0);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 1u);
	// The kernel wrote the restored session's handle in for later records.
	KT_EXPECT(((nat *)sv->sv_nat)->nat_fr_slot != 0xdeadbeef);
	nat *n = nat_instances;
	KT_ASSERT(n != nullptr && n->nat_fr != nullptr);
	KT_EXPECT(n->nat_fr->fe_ifaces[0] == &tec.ec_if);
	KT_EXPECT(n->nat_fr->fe_tifs_ifp[0] == FR_NOIF);
	KT_EXPECT(n->nat_fr->fe_data == nullptr);
	KT_EXPECT(n->nat_fr->fe_func == nullptr);
	KT_EXPECT(n->nat_fr->fe_lookup == nullptr);
	KT_EXPECT(n->nat_fr->fe_next == nullptr);
	KT_EXPECT((n->nat_nrule->nr_flags & NR_DELETE) != 0);
	// Restoring it twice: it exists.
	KT_EXPECT_EQ(session_op(NATIOC_PUTSESSION, &oh), EEXIST);
	// Its reply is translated through it.
	KT_EXPECT_EQ(run("udp_reply", 0, res, &len), 1);
	expect_as(res, len, "udp_reply_mapped");

	// A record naming a filter rule no live session holds.
	flush(0);
	saved = (nat *)sv->sv_nat;
	saved->nat_flags &= ~NAT_NEWFR;
	saved->nat_fr_slot = 0x12345;
	KT_EXPECT_EQ(session_op(NATIOC_PUTSESSION, &oh), ESRCH);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);
	// Everything the rejected restores made is gone, the rule list's one
	// rule aside.
	KT_EXPECT_EQ(nat_stats.ns_rules, 1u);
	KT_EXPECT_EQ(flush(1), 1);
	KT_EXPECT_EQ(nat_stats.ns_rules, 0u);
}

namespace {

int owner_cookie;

// One iteration call of type over count items into user memory.
int
iterate(int type, int count)
{
	fr_geniter *gi = (fr_geniter *)ukva(UBUF);
	gi->gi_type = type;
	gi->gi_count = count;
	gi->gi_buf = (uint32_t)UBUF + 0x100;
	memset(ukva(UBUF + 0x100), 0xa5, 4 * NAT_RECSIZE);
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = IPFILTER_VERSION;
	oh.oh_size = sizeof(fr_geniter);
	oh.oh_ptr = (uint32_t)UBUF;
	oh.oh_type = OT_GENITER;
	return fr_nat_ioctl(&oh, NATIOC_GENITER, 0, 0, &owner_cookie);
}

const uint8_t *
item(size_t size, int i)
{
	return (const uint8_t *)ukva(UBUF + 0x100) + size * (size_t)i;
}

}  // namespace

KTEST(ipf_nat, iteration_walks_rules_sessions_and_host_maps_and_lets_go)
{
	reset();
	const char *outs[] = {"10.9.0.1", "10.9.0.2", "10.9.0.3"};
	const char *ins[] = {"10.1.0.0", "10.3.0.0", "10.4.0.0"};
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(add(mkmap(ins[i], 24, outs[i], 32)), 0);
	// Rules in load order, two at a time; the token keeps the place.
	KT_EXPECT_EQ(iterate(IPFGENITER_IPNAT, 2), 0);
	KT_EXPECT_EQ(((const ipnat *)item(NR_RECSIZE, 0))->nr_outip[0], a4(outs[0]));
	KT_EXPECT_EQ(((const ipnat *)item(NR_RECSIZE, 1))->nr_outip[0], a4(outs[1]));
	KT_EXPECT_EQ(((const ipnat *)item(NR_RECSIZE, 1))->nr_use, 1u);
	KT_EXPECT_EQ(iterate(IPFGENITER_IPNAT, 2), 0);
	KT_EXPECT_EQ(((const ipnat *)item(NR_RECSIZE, 0))->nr_outip[0], a4(outs[2]));
	// The last rule ends the walk: nothing written after it.
	KT_EXPECT_EQ((int)item(NR_RECSIZE, 1)[0], 0xa5);
	for (ipnat *np = nat_list; np != nullptr; np = np->nr_next)
		KT_EXPECT_EQ(np->nr_use, 0u);

	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	KT_EXPECT_EQ(variant("udp_a", 1, "10.3.0.5", -1, -1, res, &len), 1);
	KT_EXPECT_EQ(iterate(IPFGENITER_NAT, 5), 0);
	// Newest first.
	KT_EXPECT_EQ(((const nat *)item(NAT_RECSIZE, 0))->nat_outip[0], a4(outs[1]));
	KT_EXPECT_EQ(((const nat *)item(NAT_RECSIZE, 1))->nat_outip[0], a4(outs[0]));
	KT_EXPECT_EQ(((const nat *)item(NAT_RECSIZE, 0))->nat_next_slot, 0u);
	KT_EXPECT_EQ((int)item(NAT_RECSIZE, 2)[0], 0xa5);
	KT_EXPECT_EQ(iterate(IPFGENITER_HOSTMAP, 1), 0);
	KT_EXPECT_EQ(((const nat_hostmap_rec *)item(40, 0))->hm_mapip, a4(outs[1]));

	// A session the token holds outlives its flush until the token goes.
	KT_EXPECT_EQ(iterate(IPFGENITER_NAT, 1), 0);
	KT_EXPECT_EQ(flush(0), 2);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 1u);
	KT_EXPECT_EQ(nat_stats.ns_orphans, 1u);
	int32_t type = IPFGENITER_NAT;
	KT_EXPECT_EQ(fr_nat_ioctl(&type, NATIOC_DELTOKEN, 0, 0, &owner_cookie), 0);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);
	KT_EXPECT_EQ(nat_stats.ns_orphans, 0u);
	KT_EXPECT_EQ(fr_nat_ioctl(&type, NATIOC_DELTOKEN, 0, 0, &owner_cookie), ESRCH);

	// An empty list gives one zero record; bad requests.
	KT_EXPECT_EQ(iterate(IPFGENITER_NAT, 1), 0);
	KT_EXPECT_EQ(((const nat *)item(NAT_RECSIZE, 0))->nat_outip[0], 0u);
	KT_EXPECT_EQ(iterate(IPFGENITER_NAT, 0), ENOSPC);
	KT_EXPECT_EQ(iterate(5, 1), EINVAL);
	KT_EXPECT_EQ(flush(1), 3);
}

KTEST(ipf_nat, a_session_whose_first_packet_the_rules_block_is_undone)
{
	reset();
	KT_EXPECT_EQ(add(mkrdr("10.9.0.9", 32, 8000, 8010, "10.1.0.2", 32, 80)), 0);
	// Nothing but the default: block.
	const uint32_t defpass = fr_pass;
	fr_pass = FRF_BLOCK | FRF_NOMATCH;
	fr_running = 1;
	fr_cacheclear();
	const nat_packet *p = packet("tcp_8005");
	uint8_t buf[256];
	memcpy(buf, p->bytes, (size_t)p->len);
	struct ip *ip = (struct ip *)buf;
	ip->ip_len = ntohs(ip->ip_len);
	ip->ip_off = ntohs(ip->ip_off);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = p->len;
	memcpy(mtod(m, uint8_t *), buf, (size_t)p->len);
	KT_EXPECT(fr_check(mtod(m, void *), 20, &tec.ec_if, 0, &m) != 0);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(nat_stats.ns_added, 1u);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);
	KT_EXPECT_EQ(nat_stats.ns_uncreate[0][0], 1u);
	// Passed, the same first packet keeps its session.
	fr_pass = FRF_PASS | FRF_NOMATCH;
	fr_cacheclear();
	m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = p->len;
	memcpy(mtod(m, uint8_t *), buf, (size_t)p->len);
	KT_EXPECT_EQ(fr_check(mtod(m, void *), 20, &tec.ec_if, 0, &m), 0);
	KT_ASSERT(m != nullptr);
	m_freem(m);
	KT_EXPECT_EQ(nat_stats.ns_added, 2u);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 1u);
	KT_EXPECT_EQ(nat_stats.ns_uncreate[0][0], 1u);
	fr_pass = defpass;
	fr_running = 0;
}

namespace {

int
obj_op(u_long cmd, int type, uint32_t size, int mode = 0)
{
	fr_objhdr oh;
	memset(&oh, 0, sizeof(oh));
	oh.oh_rev = IPFILTER_VERSION;
	oh.oh_size = size;
	oh.oh_ptr = (uint32_t)UBUF;
	oh.oh_type = type;
	return fr_nat_ioctl(&oh, cmd, mode, 0, nullptr);
}

}  // namespace

KTEST(ipf_nat, lookups_statistics_bucket_lengths_and_queues_as_a_program_reads_them)
{
	reset();
	KT_EXPECT_EQ(add(mkrdr("10.9.0.9", 32, 8000, 8010, "10.1.0.2", 32, 80)), 0);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("tcp_8005", 0, res, &len), 1);

	// From the outside: the client and the address it connected to give
	// the inside address and port.
	natlookup *nl = (natlookup *)ukva(UBUF);
	struct {
		int32_t flags;
		uint32_t realip, outip;
		uint16_t realport, outport;
		int error;
	} const cases[] = {
		{(int32_t)(NAT_TCP | (uint32_t)NR_IN), a4("10.2.0.2"), a4("10.9.0.9"), htons(5555), htons(8005), 0},
		{(int32_t)(NAT_TCP | (uint32_t)NR_IN), a4("10.2.0.2"), a4("10.9.0.9"), htons(5556), htons(8005), ESRCH},
		{(int32_t)(NAT_UDP | (uint32_t)NR_IN), a4("10.2.0.2"), a4("10.9.0.9"), htons(5555), htons(8005), ESRCH},
	};
	for (const auto &c : cases) {
		memset(nl, 0, sizeof(*nl));
		nl->nl_flags = c.flags;
		nl->nl_realip = c.realip;
		nl->nl_outip = c.outip;
		nl->nl_realport = c.realport;
		nl->nl_outport = c.outport;
		KT_EXPECT_EQ(obj_op(NATIOC_LOOKUP, OT_NATLOOKUP, sizeof(natlookup)), c.error);
		if (c.error == 0) {
			KT_EXPECT_EQ(nl->nl_inip, a4("10.1.0.2"));
			KT_EXPECT_EQ((int)ntohs(nl->nl_inport), 85);
		}
	}
	// From the inside: the outside view of the same connection.
	memset(nl, 0, sizeof(*nl));
	nl->nl_flags = NAT_TCP;
	nl->nl_inip = a4("10.1.0.2");
	nl->nl_outip = a4("10.2.0.2");
	nl->nl_inport = htons(85);
	nl->nl_outport = htons(5555);
	KT_EXPECT_EQ(obj_op(NATIOC_LOOKUP, OT_NATLOOKUP, sizeof(natlookup)), 0);
	KT_EXPECT_EQ(nl->nl_realip, a4("10.9.0.9"));
	KT_EXPECT_EQ((int)ntohs(nl->nl_realport), 8005);

	KT_EXPECT_EQ(obj_op(NATIOC_GETSTAT, OT_NATSTAT, sizeof(struct nat_stats)), 0);
	const struct nat_stats *st = (const struct nat_stats *)ukva(UBUF);
	KT_EXPECT_EQ(st->ns_inuse, 1u);
	KT_EXPECT_EQ(st->ns_rules, 1u);
	KT_EXPECT_EQ(st->ns_nattab_sz, (uint32_t)ipf_nattable_sz);
	KT_EXPECT_EQ(st->ns_mapped[0], 1u);
	KT_EXPECT(st->ns_instances != 0);
	KT_EXPECT_EQ(obj_op(NATIOC_GETSTAT, OT_NATSTAT, 128), EINVAL);

	// The two bucket-length arrays each count the one session.
	for (int type = 2; type <= 3; type++) {
		int32_t *req = (int32_t *)ukva(UBUF);
		req[0] = type;
		req[1] = (int32_t)(UBUF + 0x100);
		KT_EXPECT_EQ(obj_op(NATIOC_GETTABLE, OT_TABLEREQ, 8), 0);
		const uint32_t *lens = (const uint32_t *)ukva(UBUF + 0x100);
		uint32_t total = 0;
		for (int i = 0; i < ipf_nattable_sz; i++)
			total += lens[i];
		KT_EXPECT_EQ(total, 1u);
	}
	((int32_t *)ukva(UBUF))[0] = 4;
	KT_EXPECT_EQ(obj_op(NATIOC_GETTABLE, OT_TABLEREQ, 8), EINVAL);

	// The TCP queues' lifetimes: established idles longest; none shorter
	// than the ICMP lifetime; closed as last-ack.
	KT_EXPECT_EQ(obj_op(NATIOC_GETTQTAB, OT_STATETQ, 576), 0);
	const fr_timeoutq32 *q = (const fr_timeoutq32 *)ukva(UBUF);
	KT_EXPECT_EQ(q[4].tq_ttl, 864000u);
	KT_EXPECT_EQ(q[11].tq_ttl, q[8].tq_ttl);
	for (int i = 0; i < 12; i++)
		KT_EXPECT(q[i].tq_ttl >= (uint32_t)fr_defnaticmpage);
	KT_EXPECT_EQ(q[0].tq_head, 0u);
}

namespace {

// A session made as a proxy makes one for a data connection: from a
// packet of the flow, with the given class and wildcard bits.
nat *
proxy_session(const char *name, uint32_t flags)
{
	const nat_packet *p = packet(name);
	uint8_t buf[256];
	memcpy(buf, p->bytes, (size_t)p->len);
	struct ip *ip = (struct ip *)buf;
	ip->ip_len = ntohs(ip->ip_len);
	ip->ip_off = ntohs(ip->ip_off);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = p->len;
	memcpy(mtod(m, uint8_t *), buf, (size_t)p->len);
	fr_info fin;
	memset(&fin, 0, sizeof(fin));
	uint8_t *iph = mtod(m, uint8_t *);
	fin.fin_sum.ps_version = 4;
	fin.fin_iphdr = iph;
	fin.fin_mbufp = &m;
	fin.fin_mbuf = m;
	fin.fin_dir = 1;
	fin.fin_iface = &tec.ec_if;
	KT_EXPECT_EQ(fr_makefrip((iph[0] & 0xf) << 2, iph, &fin), 0);
	rw_enter(&ipf_nat, RW_READER);
	mutex_enter(&ipf_nat_new);
	nat *n = nat_new(&fin, nat_list, nullptr, flags, NAT_OUTBOUND);
	mutex_exit(&ipf_nat_new);
	rw_exit(&ipf_nat);
	m_freem(m);
	return n;
}

}  // namespace

KTEST(ipf_nat, a_wildcard_port_is_filled_by_the_first_packet_and_a_template_is_copied)
{
	struct {
		bool clone;
		uint32_t inuse;	// after two flows to other ports
	} const cases[] = {{false, 2}, {true, 3}};
	for (const auto &c : cases) {
		reset();
		KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
		nat *w = proxy_session("udp_a", NAT_UDP | NAT_WILDDPORT);
		KT_ASSERT(w != nullptr);
		if (c.clone)
			w->nat_flags |= NAT_CLONE;
		w->nat_ifps[0] = w->nat_ifps[1] = nullptr;
		KT_EXPECT_EQ(nat_stats.ns_wilds, 1u);
		uint8_t res[256];
		int len;
		// The first flow from the inside port to any port of the peer takes
		// the session: mapped as it says, no new session from the rules.
		KT_EXPECT_EQ(variant("udp_a", 1, nullptr, -1, 9999, res, &len), 1);
		if (!c.clone) {
			// Its ports and its outbound interface filled from the packet.
			KT_EXPECT_EQ(ntohs(w->nat_oport), 9999);
			KT_EXPECT_EQ(ntohs(w->nat_inport), 1234);
			KT_EXPECT(w->nat_ifps[1] == &tec.ec_if);
			KT_EXPECT(w->nat_ifps[0] == nullptr);
			KT_EXPECT_EQ(w->nat_flags & (NAT_WILDSPORT | NAT_WILDDPORT), 0u);
		}
		uint32_t s;
		memcpy(&s, res + 12, 4);
		KT_EXPECT_EQ(s, a4("10.9.0.1"));
		KT_EXPECT_EQ(nat_stats.ns_inuse, 2u - (c.clone ? 0u : 1u));
		// Its reply now finds it by the full hash.
		KT_EXPECT_EQ(variant("udp_reply", 0, nullptr, 9999, -1, res, &len), 1);
		memcpy(&s, res + 16, 4);
		KT_EXPECT_EQ(s, a4("10.1.0.2"));
		KT_EXPECT_EQ(variant("udp_a", 1, nullptr, -1, 7777, res, &len), 1);
		KT_EXPECT_EQ(nat_stats.ns_inuse, c.inuse);
		// A template stays open; a claimed session is no wildcard any more.
		KT_EXPECT_EQ(nat_stats.ns_wilds, c.clone ? 1u : 0u);
		KT_EXPECT_EQ(flush(0), (int)c.inuse);
		KT_EXPECT_EQ(nat_stats.ns_wilds, 0u);
	}
}

namespace {

// A proxy of the test's own: counts what it sees, reports what it is told.
struct {
	int news, ins, outs, dels;
	int in_result, out_result;
	bool refuse;
} tp;

int
tp_new(fr_info *, ap_session *aps, nat *)
{
	tp.news++;
	if (tp.refuse)
		return -1;
	aps->aps_data = kmem_zalloc(8, KM_SLEEP);
	aps->aps_psiz = 8;
	return 0;
}
void
tp_del(ap_session *)
{
	tp.dels++;
}
int
tp_in(fr_info *, ap_session *, nat *)
{
	tp.ins++;
	return tp.in_result;
}
int
tp_out(fr_info *, ap_session *, nat *)
{
	tp.outs++;
	return tp.out_result;
}
int
tp_ctl(ap_proxy *, ap_ctl *c)
{
	return c->apc_arg == 7 && c->apc_dsize == 4 && memcmp(c->apc_kdata, "data", 4) == 0 ?
	    0 : EDOM;
}

ap_proxy tcp_proxy = {nullptr, "tstp", 6, 0, 0, nullptr, nullptr, tp_new, tp_del, tp_in, tp_out,
    nullptr, tp_ctl, APR_NOSAVE};
ap_proxy udp_proxy = {nullptr, "tstu", 17, 0, 0, nullptr, nullptr, nullptr, nullptr, tp_in,
    tp_out, nullptr, nullptr, APR_NOSAVE};

ipnat
proxied(int proto, const char *label, uint16_t port)
{
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	r.nr_p = proto;
	strlcpy(r.nr_plabel, label, sizeof(r.nr_plabel));
	r.nr_tuc.ftu_dst.frp_port = port;
	return r;
}

int
proxy_cmd(const char *label, int p, uint32_t arg)
{
	ap_ctl c;
	memset(&c, 0, sizeof(c));
	strlcpy(c.apc_label, label, sizeof(c.apc_label));
	c.apc_p = (uint8_t)p;
	c.apc_arg = arg;
	memcpy(ukva(UBUF), "data", 4);
	c.apc_data = (uint32_t)UBUF;
	c.apc_dsize = 4;
	return fr_nat_ioctl(&c, NATIOC_PROXY, 0, 0, nullptr);
}

}  // namespace

// A proxy command's data goes up to 64 KiB; past that it is refused
// before anything is copied, at it the copy is tried (and here faults,
// the user memory being shorter).
KTEST(ipf_nat, a_proxy_commands_data_is_bounded_at_64_kib)
{
	reset();
	KT_ASSERT_EQ(appr_add(&tcp_proxy), 0);
	const struct {
		uint32_t size;
		int error;
	} cases[] = {{4, 0}, {65536, EFAULT}, {65537, ENOMEM}, {0x80000000u, ENOMEM},
	    {0xffffffffu, ENOMEM}};
	for (const auto &c : cases) {
		ap_ctl ctl;
		memset(&ctl, 0, sizeof(ctl));
		strlcpy(ctl.apc_label, "tstp", sizeof(ctl.apc_label));
		ctl.apc_p = 6;
		ctl.apc_arg = 7;
		memcpy(ukva(UBUF), "data", 4);
		ctl.apc_data = (uint32_t)UBUF;
		ctl.apc_dsize = c.size;
		KT_EXPECT_EQ(fr_nat_ioctl(&ctl, NATIOC_PROXY, 0, 0, nullptr), c.error);
	}
	KT_EXPECT_EQ(appr_del(&tcp_proxy), 0);
}

KTEST(ipf_nat, a_proxy_sees_its_sessions_packets_and_its_length_changes_shift_the_numbers)
{
	reset();
	KT_EXPECT_EQ(appr_add(&tcp_proxy), 0);
	KT_EXPECT_EQ(appr_add(&tcp_proxy), -1);
	KT_EXPECT_EQ(appr_add(&udp_proxy), 0);
	KT_EXPECT(appr_lookup(17, "tstp") == nullptr);
	KT_EXPECT_EQ(add(proxied(6, "tstp", 21)), 0);
	KT_EXPECT_EQ(tcp_proxy.apr_ref, 1);
	memset(&tp, 0, sizeof(tp));
	uint8_t res[256];
	int len;
	// The first segment says its payload grew by 3 bytes.
	tp.out_result = appr_result(APR_CONTINUE, 3);
	KT_EXPECT_EQ(run("ftp_a1", 1, res, &len), 1);
	expect_as(res, len, "ftp_a1_mapped");
	KT_EXPECT_EQ(tp.news, 1);
	KT_EXPECT_EQ(tp.outs, 1);
	ap_session *aps = (ap_session *)nat_instances->nat_aps;
	KT_ASSERT(aps != nullptr);
	KT_EXPECT_EQ(aps->aps_seqmin[0], 1003u);
	KT_EXPECT_EQ((int)aps->aps_seqoff[0], 3);
	// Later outbound data moves up by 3, the peer's acknowledgement back.
	tp.out_result = 0;
	KT_EXPECT_EQ(run("ftp_a2", 1, res, &len), 1);
	expect_as(res, len, "ftp_a2_mapped");
	KT_EXPECT_EQ(run("ftp_b1", 0, res, &len), 1);
	expect_as(res, len, "ftp_b1_mapped");
	KT_EXPECT_EQ(tp.ins, 1);
	// An inbound segment with a bad checksum is blocked before the proxy.
	uint32_t fl;
	KT_EXPECT_EQ(run("ftp_b1_badsum", 0, res, &len, &fl), -1);
	KT_EXPECT((fl & FIF_BADNAT) != 0);
	KT_EXPECT_EQ(tp.ins, 1);
	// Block, then end the proxy session: the packets after meet no proxy.
	tp.out_result = appr_result(APR_BLOCK, 0);
	KT_EXPECT_EQ(run("ftp_a2", 1, res, &len), -1);
	tp.out_result = appr_result(APR_END, 0);
	KT_EXPECT_EQ(run("ftp_a2", 1, res, &len), -1);
	KT_EXPECT_EQ(tp.dels, 1);
	KT_EXPECT(nat_instances->nat_aps == nullptr);
	KT_EXPECT_EQ(run("ftp_a2", 1, res, &len), 1);
	KT_EXPECT_EQ(tp.outs, 4);
	tp.out_result = 0;
	KT_EXPECT_EQ(flush(0), 1);

	// A refused start makes no session; the packet is blocked.
	tp.refuse = true;
	KT_EXPECT_EQ(run("ftp_a1", 1, res, &len), -1);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);
	tp.refuse = false;
	// Another destination port than the rule's: no proxy, no session.
	KT_EXPECT_EQ(variant("ftp_a1", 1, nullptr, -1, 22, res, &len), 0);

	// A UDP datagram of checksum 0 through a proxy keeps it.
	KT_EXPECT_EQ(flush(1), 1);
	KT_EXPECT_EQ(tcp_proxy.apr_ref, 0);
	KT_EXPECT_EQ(add(proxied(17, "tstu", 53)), 0);
	KT_EXPECT_EQ(run("udp_zero", 1, res, &len), 1);
	expect_as(res, len, "udp_zero_mapped");
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	expect_as(res, len, "udp_a_mapped");

	// The proxy command: found by name and protocol, with its data copied in.
	KT_EXPECT_EQ(proxy_cmd("tstp", 6, 7), 0);
	KT_EXPECT_EQ(proxy_cmd("tstp", 6, 8), EDOM);
	KT_EXPECT_EQ(proxy_cmd("tstp", 17, 7), ESRCH);
	KT_EXPECT_EQ(proxy_cmd("tstu", 17, 7), ENXIO);
	// Withdrawn while a rule names it: orphaned, then gone.
	KT_EXPECT_EQ(appr_del(&udp_proxy), 1);
	KT_EXPECT_EQ(flush(0), 1);
	KT_EXPECT_EQ(flush(1), 1);
	KT_EXPECT_EQ(appr_del(&tcp_proxy), 0);
	KT_EXPECT_EQ(appr_del(&tcp_proxy), -1);
	KT_EXPECT(ap_sess_list == nullptr);
}

namespace {

ipnat
ftp_rule(ipnat r)
{
	r.nr_p = IPPROTO_TCP;
	r.nr_flags |= NR_TCP;
	strlcpy(r.nr_plabel, "ftp", sizeof(r.nr_plabel));
	r.nr_tuc.ftu_dst.frp_port = 21;
	return r;
}

// Steps first to last of a dialogue of the table, each with the result
// and the packet it must become.
void
play(const char *prefix, int first, int last)
{
	for (int i = first; i <= last; i++) {
		char name[16];
		snprintf(name, sizeof(name), "%s_%02d", prefix, i);
		const nat_step *st = nullptr;
		for (const nat_step &x : nat_steps)
			if (strcmp(x.name, name) == 0)
				st = &x;
		KT_ASSERT(st != nullptr);
		uint8_t res[256];
		int len;
		const int r = run(name, st->out, res, &len);
		if (r != st->result)
			hw_test_note(name);
		KT_EXPECT_EQ(r, st->result);
		if (st->want[0] != '\0')
			expect_as(res, len, st->want);
	}
}

// A data connection's first packet, translated as the proxy said.
void
data_syn(const char *name, int out)
{
	uint8_t res[256];
	int len;
	char want[24];
	snprintf(want, sizeof(want), "%s_x", name);
	KT_EXPECT_EQ(run(name, out, res, &len), 1);
	expect_as(res, len, want);
}

// The IRC proxy behind map 10.1.0.0/24 -> 1.2.3.4 for TCP to 6667.
ipnat
irc_rule()
{
	ipnat r = mkmap("10.1.0.0", 24, "1.2.3.4", 32);
	r.nr_p = IPPROTO_TCP;
	r.nr_flags |= NR_TCP;
	strlcpy(r.nr_plabel, "irc", sizeof(r.nr_plabel));
	r.nr_tuc.ftu_dst.frp_port = 6667;
	return r;
}

// The RPC bind proxy behind rdr outside:111 -> 10.1.0.2:111.
ipnat
rpcb_rule(const char *outside)
{
	ipnat r = mkrdr(outside, 32, 111, 111, "10.1.0.2", 32, 111);
	r.nr_p = IPPROTO_UDP;
	r.nr_flags = NR_UDP;
	strlcpy(r.nr_plabel, "rpcbu", sizeof(r.nr_plabel));
	r.nr_tuc.ftu_dst.frp_port = 111;
	return r;
}

struct rpcb_step {
	const char *name;
	int out;
	int result;
	const char *want;
	int pending;	// requests left after it
};

void
rpcb_play(const rpcb_step *steps, size_t n)
{
	uint8_t res[256];
	int len;
	for (size_t i = 0; i < n; i++) {
		const rpcb_step &st = steps[i];
		const int got = run(st.name, st.out, res, &len);
		if (got != st.result)
			hw_test_note(st.name);
		KT_EXPECT_EQ(got, st.result);
		if (st.want != nullptr)
			expect_as(res, len, st.want);
		KT_EXPECT_EQ(rpcbcnt, st.pending);
	}
}

}  // namespace

KTEST(ipf_nat, ftp_port_lines_are_rewritten_where_they_stand_and_open_the_data_connection)
{
	reset();
	KT_EXPECT_EQ(add(ftp_rule(mkmap("10.1.0.0", 24, "10.9.0.100", 32))), 0);
	// The handshake, a multi-line banner and the login dialogue pass as
	// they are; a PORT after another command grows by two where it stands.
	play("fa", 1, 9);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	KT_EXPECT_EQ(ips_stats.sts_tcp, 1u);
	data_syn("fa_data", 0);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	// The server's acknowledgement comes back by two; a PORT split after
	// its command word is mended in its second segment, shifted by two.
	play("fa", 10, 12);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 3u);
	data_syn("fa_data2", 0);
	// A port below 1024 is passed as it is and opens nothing.
	play("fa", 13, 14);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 3u);
	// Another host named: the segment is stopped and the proxy let go.
	play("fa", 15, 16);
	KT_EXPECT(ap_sess_list == nullptr);
	KT_EXPECT_EQ(flush(1), 1);
}

// The login dialogue step by step: a refused USER starts over, AUTH and
// ADAT lead to a USER of their own, a reply to a command that was no
// login step moves nothing, and PASS after it logs in.
KTEST(ipf_nat, ftp_login_steps_through_auth_adat_user_and_pass)
{
	reset();
	KT_EXPECT_EQ(add(ftp_rule(mkmap("10.1.0.0", 24, "10.9.0.100", 32))), 0);
	play("fk", 1, 3);
	KT_ASSERT(ap_sess_list != nullptr && ap_sess_list->aps_data != nullptr);
	const ftp_info *ftp = (const ftp_info *)ap_sess_list->aps_data;
	// The login state after each line, from the banner on.
	const int after[] = {1, 2, 1, 6, 7, 8, 9, 12, 13, 13, 13, 14, 0, 0};
	for (int i = 0; i < (int)(sizeof(after) / sizeof(after[0])); i++) {
		play("fk", 4 + i, 4 + i);
		if (ftp->fx_passok != after[i])
			hw_test_note("fk step");
		KT_EXPECT_EQ(ftp->fx_passok, after[i]);
	}
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
}

KTEST(ipf_nat, ftp_passive_replies_open_the_data_connection_past_junk_and_when_asked)
{
	struct {
		int forcepasv;
		uint32_t inuse;	// after a 227 that no PASV asked for
	} const cases[] = {{0, 3}, {1, 2}};
	for (const auto &c : cases) {
		reset();
		KT_EXPECT_EQ(add(ftp_rule(mkmap("10.1.0.0", 24, "10.9.0.100", 32))), 0);
		ippr_ftp_forcepasv = c.forcepasv;
		// A 121-byte junk line is dropped; the 227 after it in the same
		// segment is the server's own address and passes unchanged.
		play("fp", 1, 10);
		KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
		data_syn("fp_data", 1);
		KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
		play("fp", 11, 12);
		KT_EXPECT_EQ(nat_stats.ns_inuse, c.inuse);
		// An extended passive reply opens its port either way.
		play("fp", 13, 14);
		KT_EXPECT_EQ(nat_stats.ns_inuse, c.inuse + 1);
		data_syn("fp_data229", 1);
		KT_EXPECT_EQ(nat_stats.ns_inuse, c.inuse + 1);
		ippr_ftp_forcepasv = 0;
		KT_EXPECT_EQ(flush(1), 1);
	}
}

KTEST(ipf_nat, ftp_227_in_any_case_and_the_fins_after_a_shortened_reply)
{
	reset();
	KT_EXPECT_EQ(add(ftp_rule(mkmap("10.1.0.0", 24, "10.9.0.100", 32))), 0);
	play("fz", 1, 15);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	KT_EXPECT_EQ(flush(1), 1);
}

KTEST(ipf_nat, ftp_passive_numbers_are_sought_in_their_own_line_only)
{
	reset();
	KT_EXPECT_EQ(add(ftp_rule(mkmap("10.1.0.0", 24, "10.9.0.100", 32))), 0);
	// A 227 and a 229 without numbers, each followed by a line with
	// some, pass unchanged and open no data connection.
	play("fl", 1, 13);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 1u);
	KT_EXPECT_EQ(flush(1), 1);
}

KTEST(ipf_nat, ftp_227_without_brackets_behind_a_redirect_names_the_outside_address)
{
	reset();
	KT_EXPECT_EQ(add(ftp_rule(mkrdr("10.9.0.100", 32, 21, 21, "10.1.0.2", 32, 21))), 0);
	play("fr", 1, 12);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	data_syn("fr_data", 0);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	KT_EXPECT_EQ(flush(1), 1);
}

KTEST(ipf_nat, ipsec_esp_follows_ike_and_the_responder_cookie_is_learned)
{
	reset();
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	r.nr_p = IPPROTO_UDP;
	r.nr_flags |= NR_UDP;
	strlcpy(r.nr_plabel, "ipsec", sizeof(r.nr_plabel));
	r.nr_tuc.ftu_dst.frp_port = 500;
	KT_EXPECT_EQ(add(r), 0);
	uint8_t res[256];
	int len;
	// ESP before any IKE finds no session.
	KT_EXPECT_EQ(run("esp_a", 1, res, &len), 0);
	KT_EXPECT_EQ(run("ike_a", 1, res, &len), 1);
	expect_as(res, len, "ike_a_x");
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	KT_EXPECT_EQ(run("esp_a", 1, res, &len), 1);
	expect_as(res, len, "esp_a_x");
	KT_EXPECT_EQ(run("esp_b", 0, res, &len), 1);
	expect_as(res, len, "esp_b_x");
	// The reply names the responder's cookie; from then on another
	// responder cookie is not this exchange, and gets no session.
	KT_EXPECT_EQ(run("ike_b", 0, res, &len), 1);
	expect_as(res, len, "ike_b_x");
	KT_EXPECT_EQ(run("ike_a_other", 1, res, &len), -1);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	// IKE alone keeps ESP's session past its own lifetime; without it,
	// ESP finds nothing.
	for (int i = 0; i < 5; i++) {
		KT_EXPECT_EQ(run("ike_a2", 1, res, &len), 1);
		expect_as(res, len, "ike_a2_x");
		fr_ticks += 200;
		fr_natexpire();
	}
	KT_EXPECT_EQ(run("esp_b", 0, res, &len), 1);
	expect_as(res, len, "esp_b_x");
	fr_ticks += 3000;
	fr_natexpire();
	KT_EXPECT_EQ(run("esp_b", 0, res, &len), 0);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);
	KT_EXPECT(ap_sess_list == nullptr);
	KT_EXPECT_EQ(flush(1), 1);
}

KTEST(ipf_nat, pptp_a_call_reply_to_its_request_opens_gre_for_the_call)
{
	reset();
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	r.nr_p = IPPROTO_TCP;
	r.nr_flags |= NR_TCP;
	strlcpy(r.nr_plabel, "pptp", sizeof(r.nr_plabel));
	r.nr_tuc.ftu_dst.frp_port = 1723;
	KT_EXPECT_EQ(add(r), 0);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("gre_a", 1, res, &len), 0);
	// A call reply that answers no request opens nothing.
	play("pp", 1, 6);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 1u);
	// The request split over two segments, then its reply.
	play("pp", 7, 9);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	KT_EXPECT_EQ(run("gre_a", 1, res, &len), 1);
	expect_as(res, len, "gre_a_x");
	KT_EXPECT_EQ(run("gre_b", 0, res, &len), 1);
	expect_as(res, len, "gre_b_x");
	// A second control connection between the same hosts gets no proxy.
	KT_EXPECT_EQ(run("pp_second", 1, res, &len), -1);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	KT_EXPECT_EQ(flush(0), 2);
	KT_EXPECT(ap_sess_list == nullptr);
	KT_EXPECT_EQ(flush(1), 1);
}

KTEST(ipf_nat, rpc_bind_replies_open_the_service_port_behind_a_redirect)
{
	reset();
	KT_EXPECT_EQ(add(rpcb_rule("10.9.0.9")), 0);
	const rpcb_step steps[] = {
		// A port query with a credential body, its reply opening 2049.
		{"rpc_call1", 0, 1, "rpc_call1_x", 1},
		{"rpc_reply1", 1, 1, "rpc_reply1_x", 0},
		{"rpc_svc", 0, 1, "rpc_svc_x", 0},
		// A reply no call asked for.
		{"rpc_stray", 1, -1, nullptr, 0},
		// Port 0: nothing opened, the request finished.
		{"rpc_call0", 0, 1, nullptr, 1},
		{"rpc_reply0", 1, 1, nullptr, 0},
		// An address query names the outside address, rewritten to the
		// inside one, and the reply's address the other way.
		{"rpc_getaddr_other", 0, -1, nullptr, 0},
		{"rpc_getaddr", 0, 1, "rpc_getaddr_x", 1},
		{"rpc_addrreply", 1, 1, "rpc_addrreply_x", 0},
		{"rpc_svc2", 0, 1, "rpc_svc2_x", 0},
	};
	rpcb_play(steps, __arraycount(steps));
	// The service ports are templates cloned per client port.
	KT_EXPECT_EQ(nat_stats.ns_inuse, 5u);
	// The 33rd outstanding call is refused.
	play("rm", 1, 33);
	KT_EXPECT_EQ(rpcbcnt, 32);
	KT_EXPECT_EQ(flush(0), 5);
	KT_EXPECT_EQ(rpcbcnt, 0);
	// The templates' references to the rule were kept: it goes.
	KT_EXPECT_EQ(flush(1), 1);
	KT_EXPECT_EQ(nat_stats.ns_rules, 0u);
}

KTEST(ipf_nat, irc_dcc_offers_name_the_translated_address_and_open_their_port)
{
	reset();
	KT_EXPECT_EQ(add(irc_rule()), 0);
	// One digit shorter: the IP length one lower, the PING after it kept,
	// the server's acknowledgement back by one.
	play("ir", 1, 5);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	// The entry opened for the offer starts from a SYN of window 8192.
	int opened = 0;
	for (ipstate *is = ips_list; is != nullptr; is = is->se_next)
		if (is->se_proto == IPPROTO_TCP) {
			opened++;
			KT_EXPECT_EQ(is->se_tcpwin[0].tw_maxwin, 8192u);
			KT_EXPECT_EQ(is->se_dport, 0);
		}
	KT_EXPECT_EQ(opened, 1);
	data_syn("ir_data", 0);
	// Another host's address, and a line past the first 95 bytes.
	play("ir", 6, 7);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	KT_EXPECT_EQ(flush(0), 2);
	KT_EXPECT_EQ(flush(1), 1);
}

// The outbound hook on its own, over a segment already translated: the
// offer names the session's inside address or it is left alone.
// A DCC offer line, field by field: where each part begins, the address
// and port it offers (the port in 16 bits), its length through "\1\r\n";
// the shortest lines at their bounds, and each part that is not as it must
// be.
KTEST(ipf_nat, irc_offer_lines_parsed_field_by_field_at_their_bounds)
{
	const struct {
		const char *line;
		int ok;
		int sender, target, type, arg, addrtext;	// offsets, -1 none
		uint32_t addr;
		uint16_t port;
		int len;
	} cases[] = {
		// 31 bytes, the shortest a colon-led text takes.
		{"PRIVMSG a :\001DCC CHAT xxx 1 2\001\r\n", 1, -1, 8, 16, 21, 25, 1, 2, 31},
		{"PRIVMSG a :\001DCC CHAT xx 1 2\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{"PRIVMSG a \001DCC CHAT xxxx 1 2\001\r\n", 1, -1, 8, 15, 20, 25, 1, 2, 31},
		{"PRIVMSG a \001DCC CHAT xxx 1 2\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		// Past 31 bytes the text after the target still needs 21.
		{"PRIVMSG abc :\001DCC CHAT xxx 1 2\001\r\n", 1, -1, 8, 18, 23, 27, 1, 2, 33},
		{"PRIVMSG abc :\001DCC CHAT xx 1 2\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{":nick PRIVMSG peer :\001DCC SEND file 167837953 1000\001\r\n", 1, 1, 14, 25, 30, 35,
		    167837953, 1000, 52},
		{":nick PRIVMSG peer :\001DCC MOVE file 167837953 1000\001\r\nPING x\r\n", 1, 1, 14,
		    25, 30, 35, 167837953, 1000, 52},
		{":nick PRIVMSG peer :\001DCC TSEND file 10 65537\001\r\n", 1, 1, 14, 25, 31, 36, 10, 1,
		    47},
		{":nick PRIVMSG peer :\001DCC SCHAT chat 4294967295 65535\001\r\n", 1, 1, 14, 25, 31,
		    36, 4294967295u, 65535, 55},
		{":1ick PRIVMSG peer :\001DCC SEND file 167837953 1000\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{":nick PRIVMSG 1eer :\001DCC SEND file 167837953 1000\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{":nick NOTICE! peer :\001DCC SEND file 167837953 1000\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{":nick PRIVMSG peer :\001DCD SEND file 167837953 1000\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{":nick PRIVMSG peer :\001DCC FOO! file 167837953 1000\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{":nick PRIVMSG peer :\001DCC SEND  file 167837953 1000\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{":nick PRIVMSG peer :\001DCC SEND file x67837953 1000\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{":nick PRIVMSG peer :\001DCC SEND file 167837953 x000\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{":nick PRIVMSG peer :\001DCC SEND file 167837953\0011000\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{":nick PRIVMSG peer :\001DCC SEND file 167837953 1000\001\r.", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{":nick PRIVMSG peer :\001DCC SEND file 167837953 1000 \001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{":nick PRIVMSG peer :\001DCC SEND file\001 167837953 1000\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{"PRIVMSG\001a :\001DCC CHAT xxxxxxxxxx 1 2\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
		{"QRIVMSG a :\001DCC CHAT xxxxxxxxxx 1 2\001\r\n", 0, -1, -1, -1, -1, -1, 0, 0, 0},
	};
	for (const auto &c : cases) {
		static char buf[256];
		memset(buf, 0, sizeof(buf));
		const int n = (int)strlen(c.line);
		memcpy(buf, c.line, (size_t)n);
		irc_info ii;
		memset(&ii, 0x5a, sizeof(ii));
		const int r = ippr_irc_complete(&ii, buf, n);
		bool ok = r == c.ok;
		if (c.ok) {
			auto at = [&](const char *p, int off) {
				return off < 0 ? p == nullptr : p == buf + off;
			};
			ok = ok && at(ii.ii_sender, c.sender) && at(ii.ii_target, c.target) &&
			    at(ii.ii_type, c.type) && at(ii.ii_arg, c.arg) &&
			    at(ii.ii_addrtext, c.addrtext) && ii.ii_addr == c.addr &&
			    ii.ii_port == c.port && ii.ii_len == c.len;
		} else
			ok = ok && ii.ii_addr == 0 && ii.ii_port == 0;
		if (!ok) {
			ktest_fail_values(__FILE__, __LINE__, c.line, r, c.ok);
			ktest_fail_values(__FILE__, __LINE__, "len, port", ii.ii_len, ii.ii_port);
			ktest_fail_values(__FILE__, __LINE__, "type, arg", ii.ii_type - buf, ii.ii_arg - buf);
			ktest_fail_values(__FILE__, __LINE__, "target, addrtext", ii.ii_target - buf,
			    ii.ii_addrtext - buf);
		}
		// Cut anywhere before its end, a line is not whole.
		if (c.ok)
			for (int cut = 0; cut < c.len; cut++) {
				memset(buf + cut, 0, sizeof(buf) - (size_t)cut);
				if (ippr_irc_complete(&ii, buf, cut) != 0)
					ktest_fail_values(__FILE__, __LINE__, c.line, cut, 0);
				memcpy(buf, c.line, (size_t)n);
			}
	}
}

KTEST(ipf_nat, irc_send_rewrites_only_an_offer_of_the_inside_address)
{
	reset();
	const char *const offer = ":nick PRIVMSG peer :\001DCC SEND file 167837953 1000\001\r\n";
	const char *const other = ":nick PRIVMSG peer :\001DCC SEND file 167837954 1000\001\r\n";
	const char *const want = ":nick PRIVMSG peer :\001DCC SEND file 3221225993 1000\001\r\n";
	const struct {
		const char *name;
		const char *line;	// the payload, or none
		bool session;		// the translation has its proxy session
		const char *after;	// the payload afterwards
		int result;
	} cases[] = {
	    {"no payload", nullptr, true, "", 0},
	    {"another inside host's address", other, true, other, 0},
	    {"no proxy session", offer, false, offer, 0},
	    {"the inside address", offer, true, want,
		appr_result(APR_CONTINUE, (int)(strlen(want) - strlen(offer)))},
	};
	for (const auto &c : cases) {
		const int plen = c.line != nullptr ? (int)strlen(c.line) : 0;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m_clget(m, M_WAIT);
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, 40);
		struct ip *ip = (struct ip *)p;
		ip->ip_vhl = 0x45;
		ip->ip_len = (uint16_t)(40 + plen);	// host order while filtered
		ip->ip_p = IPPROTO_TCP;
		ip->ip_src.s_addr = a4("192.0.2.9");
		ip->ip_dst.s_addr = a4("198.51.100.7");
		p[20 + 12] = 5 << 4;
		if (plen > 0)
			memcpy(p + 40, c.line, (size_t)plen);
		m->m_len = m->m_pkthdr.len = 40 + plen;
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		fin.fin_mbuf = m;
		fin.fin_iphdr = p;
		fin.fin_iphlen = 20;
		fin.fin_pktlen = 40 + plen;
		fin.fin_payload = p + 20;
		irc_info ii;
		memset(&ii, 0, sizeof(ii));
		ap_session aps;
		memset(&aps, 0, sizeof(aps));
		aps.aps_data = &ii;
		nat n;
		memset(&n, 0, sizeof(n));
		n.nat_inip[0] = a4("10.1.1.1");
		n.nat_p = IPPROTO_TCP;
		n.nat_aps = c.session ? &aps : nullptr;
		const int r = ippr_irc_send(&fin, &n);
		char got[128] = {};
		const int glen = m->m_pkthdr.len - 40;
		if (glen > 0 && glen < (int)sizeof(got))
			m_copydata(m, 40, glen, got);
		const bool ok = r == c.result && strcmp(got, c.after) == 0 &&
		    ((struct ip *)mtod(m, uint8_t *))->ip_len == 40 + strlen(c.after);
		if (!ok)
			printf("case failed: %s (result %d)\n", c.name, r);
		KT_EXPECT(ok);
		m_freem(m);
	}
}

KTEST(ipf_nat, rcmd_port_messages_open_the_second_connection_once)
{
	struct {
		const char *dialogue;
		uint32_t inuse;	// after the port message and its retransmission
	} const cases[] = {{"rc", 2}, {"r0", 1}};
	for (const auto &c : cases) {
		reset();
		KT_EXPECT_EQ(add(proxied(IPPROTO_TCP, "rcmd", 514)), 0);
		play(c.dialogue, 1, 4);
		play(c.dialogue, 4, 4);
		KT_EXPECT_EQ(nat_stats.ns_inuse, c.inuse);
		// The entry opened starts from a SYN of window 8192.
		int opened = 0;
		for (ipstate *is = ips_list; is != nullptr; is = is->se_next)
			if (is->se_proto == IPPROTO_TCP) {
				opened++;
				KT_EXPECT_EQ(is->se_tcpwin[0].tw_maxwin, 8192u);
				// The port the client opens to is left open.
				KT_EXPECT_EQ(is->se_dport, 0);
			}
		if (c.inuse == 2)
			KT_EXPECT_EQ(opened, 1);
		KT_EXPECT_EQ(flush(0), (int)c.inuse);
		KT_EXPECT_EQ(flush(1), 1);
	}
	reset();
	KT_EXPECT_EQ(add(proxied(IPPROTO_TCP, "rcmd", 514)), 0);
	play("rc", 1, 4);
	data_syn("rc_data", 0);
	KT_EXPECT_EQ(flush(0), 2);
	KT_EXPECT_EQ(flush(1), 1);
}

KTEST(ipf_nat, netbios_datagrams_past_ten_bytes_name_the_translated_source)
{
	struct {
		const char *in, *want;
	} const cases[] = {{"nb_10", "nb_10_x"}, {"nb_11", "nb_11_x"}};
	for (const auto &c : cases) {
		reset();
		KT_EXPECT_EQ(add(proxied(IPPROTO_UDP, "netbios", 138)), 0);
		uint8_t res[256];
		int len;
		KT_EXPECT_EQ(run(c.in, 1, res, &len), 1);
		expect_as(res, len, c.want);
		KT_EXPECT_EQ(flush(0), 1);
		KT_EXPECT_EQ(flush(1), 1);
	}
}

KTEST(ipf_nat, realaudio_opens_the_client_udp_port_once_both_sides_are_known)
{
	reset();
	KT_EXPECT_EQ(add(proxied(IPPROTO_TCP, "raudio", 7070)), 0);
	uint8_t res[256];
	int len;
	// The client's port, the server's first byte range, the client's end
	// tag: nothing yet.
	play("ra", 1, 6);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 1u);
	KT_EXPECT_EQ(run("ra_media", 0, res, &len), 0);
	// The second byte range completes the answer: the media port opens.
	play("ra", 7, 7);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	KT_EXPECT_EQ(run("ra_media", 0, res, &len), 1);
	expect_as(res, len, "ra_media_x");
	KT_EXPECT_EQ(flush(0), 2);
	KT_EXPECT_EQ(flush(1), 1);
}

// A saved session carries its proxy session and the proxy's data after
// the fixed part; the restored session goes on where the saved one was.
KTEST(ipf_nat, a_saved_session_brings_its_proxy_session_back)
{
	constexpr int32_t want = 1156 + (int32_t)sizeof(raudio_info);
	reset();
	KT_EXPECT_EQ(add(proxied(IPPROTO_TCP, "raudio", 7070)), 0);
	// Everything but the answer's second byte range.
	play("ra", 1, 6);
	KT_ASSERT(nat_instances != nullptr && nat_instances->nat_aps != nullptr);
	const ap_session *live = (const ap_session *)nat_instances->nat_aps;
	fr_nat_lock = 1;
	nat_getsize ng = {0, 0};
	KT_EXPECT_EQ(fr_nat_ioctl(&ng, NATIOC_GETSIZE, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(ng.ng_sz, want);
	fr_objhdr oh;
	nat_save *sv = save_area(&oh);
	memset(sv, 0, (size_t)want + 64);
	// The fixed part alone, or one byte short of the data: no room.
	sv->sv_dsize = sizeof(*sv);
	KT_EXPECT_EQ(session_op(NATIOC_GETSESSION, &oh), ENOBUFS);
	sv->sv_dsize = want - 1;
	oh.oh_size = (uint32_t)want - 1;
	KT_EXPECT_EQ(session_op(NATIOC_GETSESSION, &oh), ENOBUFS);
	sv->sv_dsize = want;
	oh.oh_size = (uint32_t)want;
	KT_EXPECT_EQ(session_op(NATIOC_GETSESSION, &oh), 0);
	fr_nat_lock = 0;
	KT_EXPECT(((nat *)sv->sv_nat)->nat_aps_slot != 0);
	const uint8_t *rec = (const uint8_t *)sv + 1072;
	ap_session a;
	memcpy(&a, rec, APS_RECSIZE);
	KT_EXPECT_EQ(a.aps_psiz, (int32_t)sizeof(raudio_info));
	KT_EXPECT_EQ(a.aps_p, IPPROTO_TCP);
	KT_EXPECT_EQ(a.aps_sport, live->aps_sport);
	KT_EXPECT_EQ(a.aps_dport, live->aps_dport);
	KT_EXPECT_EQ(a.aps_pkts, live->aps_pkts);
	KT_EXPECT_EQ(a.aps_apr_slot, 0u);
	KT_EXPECT_EQ(a.aps_nat_slot, 0u);
	KT_EXPECT_EQ(a.aps_next_slot, 0u);
	KT_EXPECT(memcmp(rec + APS_RECSIZE, live->aps_data, sizeof(raudio_info)) == 0);
	const uint64_t pkts = live->aps_pkts;

	KT_EXPECT_EQ(flush(0), 1);
	// Data that would reach past the record, or is not the proxy's size.
	struct {
		int32_t dsize, psiz;
	} const bad[] = {{want - 1, (int32_t)sizeof(raudio_info)}, {want, 4}, {want, -1}};
	for (const auto &b : bad) {
		sv->sv_dsize = b.dsize;
		memcpy((uint8_t *)sv + 1072 + 72, &b.psiz, 4);
		KT_EXPECT_EQ(session_op(NATIOC_PUTSESSION, &oh), EINVAL);
	}
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);
	sv->sv_dsize = want;
	const int32_t psiz = (int32_t)sizeof(raudio_info);
	memcpy((uint8_t *)sv + 1072 + 72, &psiz, 4);
	KT_EXPECT_EQ(session_op(NATIOC_PUTSESSION, &oh), 0);
	KT_ASSERT(nat_instances != nullptr && nat_instances->nat_aps != nullptr);
	const ap_session *back = (const ap_session *)nat_instances->nat_aps;
	KT_EXPECT(back->aps_nat == nat_instances);
	KT_EXPECT(ap_sess_list == back);
	KT_EXPECT_EQ(back->aps_pkts, pkts);
	// The second byte range completes the answer the saved data had begun.
	play("ra", 7, 7);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("ra_media", 0, res, &len), 1);
	expect_as(res, len, "ra_media_x");
	KT_EXPECT_EQ(flush(0), 2);
	KT_EXPECT(ap_sess_list == nullptr);
	KT_EXPECT_EQ(flush(1), 1);
	KT_EXPECT_EQ(nat_stats.ns_rules, 0u);

	// A proxy whose data holds kernel references saves the record alone
	// and takes none back.
	reset();
	KT_EXPECT_EQ(add(irc_rule()), 0);
	play("ir", 1, 1);
	fr_nat_lock = 1;
	ng.ng_ptr = 0;
	KT_EXPECT_EQ(fr_nat_ioctl(&ng, NATIOC_GETSIZE, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(ng.ng_sz, 1156);
	sv = save_area(&oh);
	memset(sv, 0xee, 1300);
	sv->sv_next = 0;
	sv->sv_dsize = 1300;
	oh.oh_size = 1300;
	KT_EXPECT_EQ(session_op(NATIOC_GETSESSION, &oh), 0);
	fr_nat_lock = 0;
	memcpy(&a, (const uint8_t *)sv + 1072, APS_RECSIZE);
	KT_EXPECT_EQ(a.aps_psiz, 0);
	KT_EXPECT_EQ(a.aps_data_slot, 0u);
	KT_EXPECT_EQ(((const uint8_t *)sv)[1156], 0xee);
	KT_EXPECT_EQ(flush(0), 1);
	KT_EXPECT_EQ(session_op(NATIOC_PUTSESSION, &oh), EINVAL);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);
	KT_EXPECT_EQ(flush(1), 1);
	KT_EXPECT_EQ(nat_stats.ns_rules, 0u);
}

KTEST(ipf_nat, h323_addresses_are_found_from_six_bytes_on)
{
	const uint8_t a[4] = {10, 2, 0, 2};
	uint32_t addr;
	memcpy(&addr, a, 4);
	struct {
		const char *what;
		uint8_t data[12];
		int len;
		int result;
		int off;
		uint16_t port;
	} const cases[] = {
		{"five bytes", {10, 2, 0, 2, 7}, 5, -1, 0, 0},
		{"six bytes", {10, 2, 0, 2, 7, 208}, 6, 0, 0, 2000},
		{"further in", {1, 2, 3, 10, 2, 0, 2, 0x13, 0x8c, 9}, 10, 0, 3, 5004},
		{"last place", {1, 2, 3, 4, 10, 2, 0, 2, 0, 80}, 10, 0, 4, 80},
		{"cut short", {1, 2, 3, 4, 5, 10, 2, 0, 2, 0}, 10, -1, 0, 0},
		{"absent", {10, 2, 0, 3, 0, 80}, 6, -1, 0, 0},
	};
	for (const auto &c : cases) {
		int off = -1;
		uint16_t port = 0;
		const int r = find_port(addr, c.data, c.len, &off, &port);
		if (r != c.result)
			hw_test_note(c.what);
		KT_EXPECT_EQ(r, c.result);
		if (c.result == 0) {
			KT_EXPECT_EQ(off, c.off);
			KT_EXPECT_EQ((int)port, (int)c.port);
		}
	}
}

KTEST(ipf_nat, h323_announcements_add_bounded_h245_rules_that_open_media_channels)
{
	reset();
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	r.nr_p = IPPROTO_TCP;
	r.nr_flags |= NR_TCP;
	strlcpy(r.nr_plabel, "h323", sizeof(r.nr_plabel));
	r.nr_tuc.ftu_dst.frp_port = 1720;
	KT_EXPECT_EQ(add(r), 0);
	// The caller's address and port add a rule; the same again adds
	// nothing, nor do five bytes.
	play("h3", 1, 4);
	KT_EXPECT_EQ(nat_stats.ns_rules, 2u);
	play("h3", 5, 6);
	KT_EXPECT_EQ(nat_stats.ns_rules, 2u);
	// The control channel runs the added rule: its media port gets the
	// outside address in place, and one media session, announced twice.
	// With NAT logging off none of the sessions made leaves a record.
	const int logging = nat_logging;
	nat_logging = 0;
	fr_loginit();
	play("h5", 1, 5);
	KT_EXPECT_EQ(ipflog_used(1), 0);
	nat_logging = logging;
	KT_EXPECT_EQ(nat_stats.ns_inuse, 3u);
	data_syn("h5_media", 1);
	data_syn("h5_back", 0);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 3u);
	// Twelve announcements in one call add no more than the bound.
	play("hb", 1, 15);
	KT_EXPECT_EQ(nat_stats.ns_rules, 2u + (uint32_t)H323_MAXRULES);
	// The calls' ends take their rules with them, inside the deletion.
	KT_EXPECT_EQ(flush(0), 4);
	KT_EXPECT_EQ(nat_stats.ns_rules, 1u);
	KT_EXPECT_EQ(flush(1), 1);
	KT_EXPECT_EQ(nat_stats.ns_rules, 0u);
}

KTEST(ipf_nat, rpc_bind_address_lists_open_every_entry_and_name_the_outside_address)
{
	reset();
	KT_EXPECT_EQ(add(rpcb_rule("10.9.0.99")), 0);
	const rpcb_step steps[] = {
		// The list query exists from version 4 on.
		{"rl_call3", 0, -1, nullptr, 0},
		// Two entries, each naming the inside address: both grow by
		// four bytes and both ports open, one TCP, one UDP.
		{"rl_call", 0, 1, "rl_call_x", 1},
		{"rl_reply", 1, 1, "rl_reply_x", 0},
		{"rl_tcp", 0, 1, "rl_tcp_x", 0},
		{"rl_udp", 0, 1, "rl_udp_x", 0},
		// An empty list finishes the request.
		{"rl_call_e", 0, 1, nullptr, 1},
		{"rl_empty", 1, 1, nullptr, 0},
		// A fourth entry, or a family other than "inet", is refused and
		// the request stays.
		{"rl_call_4", 0, 1, nullptr, 1},
		{"rl_four", 1, -1, nullptr, 1},
		{"rl_call_6", 0, 1, nullptr, 2},
		{"rl_inet6", 1, -1, nullptr, 2},
	};
	rpcb_play(steps, __arraycount(steps));
	// The query's session, two templates and their two clones.
	KT_EXPECT_EQ(nat_stats.ns_inuse, 5u);
	KT_EXPECT_EQ(flush(0), 5);
	KT_EXPECT_EQ(rpcbcnt, 0);
	KT_EXPECT_EQ(flush(1), 1);
	KT_EXPECT_EQ(nat_stats.ns_rules, 0u);
}

namespace {

// The NAT fragment cache's first entry, as its iteration gives it.
ipfr_rec
first_natfrag()
{
	ipfr_rec r;
	KT_EXPECT_EQ(iterate(IPFGENITER_NATFRAG, 1), 0);
	memcpy(&r, item(sizeof(r), 0), sizeof(r));
	int32_t type = IPFGENITER_NATFRAG;
	(void)fr_nat_ioctl(&type, NATIOC_DELTOKEN, 0, 0, &owner_cookie);
	return r;
}

void
expect_cases(const xlate_case *cases, int n)
{
	for (int i = 0; i < n; i++) {
		const xlate_case &c = cases[i];
		uint8_t res[256];
		int len;
		const int r = run(c.in, c.out, res, &len);
		if (r != c.result)
			hw_test_note(c.in);
		KT_EXPECT_EQ(r, c.result);
		expect_as(res, len, c.want);
	}
}

}  // namespace

KTEST(ipf_nat, fragments_follow_their_first_fragments_session_each_way)
{
	reset();
	KT_ASSERT_EQ(fr_fraginit(), 0);
	fr_ticks = 1000;
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	const xlate_case out[] = {
		{"frag_out0", 1, 1, "frag_out_mapped0"},
		{"frag_out1", 1, 1, "frag_out_mapped1"},
	};
	expect_cases(out, 2);
	KT_ASSERT(nat_instances != nullptr);
	ipfr_rec r = first_natfrag();
	KT_EXPECT_EQ(r.fr_data, (uint32_t)(uintptr_t)nat_instances);
	KT_EXPECT_EQ(r.fr_id, (uint32_t)htons(0x777));
	KT_EXPECT_EQ(r.fr_off, 4);
	KT_EXPECT_EQ(r.fr_ttl, 1000u + (uint32_t)fr_ipfrttl);
	KT_EXPECT(nat_instances->nat_fragent != nullptr);
	KT_EXPECT_EQ(fr_fragstats()->ifs_nattab != 0, true);

	// The last fragment completes the series: the entry and the session
	// let go of each other, and the entry lives one tick more.
	const xlate_case last[] = {
		{"frag_out2", 1, 1, "frag_out_mapped2"},
		{"frag_in0", 0, 1, "frag_in_mapped0"},
		{"frag_in1", 0, 1, "frag_in_mapped1"},
		{"frag_in2", 0, 1, "frag_in_mapped2"},
	};
	expect_cases(last, 4);
	KT_EXPECT(nat_instances->nat_fragent == nullptr);
	KT_EXPECT_EQ(ipfr_inuse, 2);
	r = first_natfrag();
	KT_EXPECT_EQ(r.fr_ttl, 1001u);
	KT_EXPECT_EQ(r.fr_data, 0u);
	fr_ticks = 1001;
	fr_fragexpire();
	KT_EXPECT_EQ(ipfr_inuse, 0);
	r = first_natfrag();
	KT_EXPECT_EQ(r.fr_id, 0u);
	KT_EXPECT_EQ(fr_fragstats()->ifs_new, 2u);
}

KTEST(ipf_nat, fragments_out_of_order_locked_or_after_their_session_go_untranslated)
{
	reset();
	KT_ASSERT_EQ(fr_fraginit(), 0);
	fr_ticks = 1000;
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	// A later fragment ahead of the first has no session to go by; the
	// series out of order keeps its entry for the whole lifetime.
	const xlate_case ahead[] = {
		{"frag_out1", 1, 0, "frag_out1"},
		{"frag_out0", 1, 1, "frag_out_mapped0"},
		{"frag_out2", 1, 1, "frag_out_mapped2"},
	};
	expect_cases(ahead, 3);
	fr_ticks = 1001;
	fr_fragexpire();
	KT_EXPECT_EQ(ipfr_inuse, 1);
	KT_EXPECT(nat_instances != nullptr && nat_instances->nat_fragent != nullptr);

	// The session goes: its entry forgets it, and the fragment that comes
	// after finds nothing to translate by.
	KT_EXPECT_EQ(flush(0), 1);
	KT_EXPECT_EQ(first_natfrag().fr_data, 0u);
	const xlate_case gone[] = {{"frag_out1", 1, 0, "frag_out1"}};
	expect_cases(gone, 1);

	// Locked, the cache makes nothing: the first fragment is translated by
	// its new session, the next one is not.
	fr_fragclear();
	KT_EXPECT_EQ(ipfr_inuse, 0);
	fr_frag_lock = 1;
	const xlate_case locked[] = {
		{"frag_out0", 1, 1, "frag_out_mapped0"},
		{"frag_out1", 1, 0, "frag_out1"},
	};
	expect_cases(locked, 2);
	KT_EXPECT_EQ(ipfr_inuse, 0);
	fr_frag_lock = 0;
	// Other iteration types are still refused.
	KT_EXPECT_EQ(iterate(5, 1), EINVAL);
}

namespace {

// The queue of a list marked as a proxy's, or none; more than one fails.
fr_timeoutq *
proxy_queue(fr_timeoutq *list)
{
	fr_timeoutq *found = nullptr;
	for (fr_timeoutq *q = list; q != nullptr; q = q->tq_next)
		if ((q->tq_flags & TQF_PROXY) != 0) {
			KT_EXPECT(found == nullptr);
			found = q;
		}
	return found;
}

}  // namespace

// The IPsec proxy holds one lifetime queue on each table from init to
// fini; the ESP entry shares the state one, and the filter's unload order
// (state, NAT, proxies) frees every queue once.
KTEST(ipf_nat, the_ipsec_proxy_holds_its_queues_until_its_own_fini)
{
	reset();
	fr_timeoutq *natq = proxy_queue(nat_utqe);
	fr_timeoutq *stq = proxy_queue(ips_utqe);
	KT_ASSERT(natq != nullptr && stq != nullptr);
	KT_EXPECT_EQ(natq->tq_ttl, (uint32_t)ipsec_proxy_ttl * 2);
	KT_EXPECT_EQ(stq->tq_ttl, (uint32_t)ipsec_proxy_ttl * 2);
	KT_EXPECT_EQ(stq->tq_ref, 1);
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	r.nr_p = IPPROTO_UDP;
	r.nr_flags |= NR_UDP;
	strlcpy(r.nr_plabel, "ipsec", sizeof(r.nr_plabel));
	r.nr_tuc.ftu_dst.frp_port = 500;
	KT_EXPECT_EQ(add(r), 0);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("ike_a", 1, res, &len), 1);
	KT_EXPECT_EQ(ips_num, 1);
	KT_EXPECT_EQ(stq->tq_ref, 4);	// the proxy, the ESP entry on it and its two sides

	fr_stateunload();
	KT_EXPECT(proxy_queue(ips_utqe) == stq);
	KT_EXPECT_EQ(stq->tq_ref, 1);
	fr_natunload();
	KT_EXPECT(proxy_queue(nat_utqe) == natq);
	appr_unload();
	KT_EXPECT(nat_utqe == nullptr);
	KT_EXPECT(ips_utqe == nullptr);
	KT_EXPECT_EQ(fr_userifqs, 0);
}

// What each form of rule can hand out, and the first address it hands
// out: the addresses of its outside network less one (all of a range),
// times its ports, the inside hosts it maps and, without a protocol, 256;
// a block map's and an automatic port map's 64512 ports a host; two for a
// split; the products saturating.
KTEST(ipf_nat, each_rule_form_counts_its_space_and_first_address)
{
	reset();
	const struct {
		const char *what;
		uint8_t kind;
		const char *in;
		int inbits;
		const char *out;
		int outbits;
		uint32_t flags;
		uint16_t pmin, pmax;
		uint32_t space;
		const char *next;
	} cases[] = {
		{"a /24 onto a /24", NR_MAP, "10.1.0.0", 24, "10.9.1.0", 24, NR_TCP | NR_UDP, 0, 0,
		    254 * 256, "10.9.1.1"},
		{"any protocol", NR_MAP, "10.1.0.0", 24, "10.9.1.0", 24, 0, 0, 0, 254 * 256 * 256,
		    "10.9.1.1"},
		{"any inside host", NR_MAP, "0.0.0.0", 0, "10.9.1.0", 24, NR_TCP, 0, 0, 254,
		    "10.9.1.1"},
		{"a host onto a host", NR_MAP, "10.1.0.5", 32, "10.9.0.1", 32, NR_TCP, 0, 0, 0,
		    "10.9.0.1"},
		{"a /30 and ten ports", NR_MAP, "10.1.0.0", 24, "10.9.0.0", 30, NR_TCP, 1000, 1009,
		    2 * 10 * 256, "10.9.0.1"},
		{"ports the wrong way round", NR_MAP, "10.1.0.5", 32, "10.9.0.0", 30, NR_TCP, 1009,
		    1000, 2, "10.9.0.1"},
		{"a /31", NR_MAP, "10.1.0.5", 32, "10.9.0.0", 31, NR_TCP, 0, 0, 0, "10.9.0.1"},
		{"everything", NR_MAP, "10.1.0.5", 32, "0.0.0.0", 0, NR_TCP, 0, 0, 0, "0.0.0.0"},
		{"a block map", NR_MAPBLOCK, "10.1.0.0", 24, "10.9.0.0", 24, NR_TCP, 0, 0,
		    255 * 64512 - 1, "10.9.0.1"},
		{"an automatic port map", NR_MAP, "10.1.0.0", 24, "10.9.0.1", 32,
		    NR_TCP | NR_AUTOPORTMAP, 0, 0, (255u * 64512 - 1) * 256, "10.9.0.1"},
		{"an automatic port map saturating", NR_MAP, "10.1.0.0", 16, "10.9.0.1", 32,
		    NR_TCP | NR_AUTOPORTMAP, 0, 0, 0xffffffffu, "10.9.0.1"},
		{"a redirect to a host", NR_REDIRECT, "10.1.0.5", 32, "10.9.0.1", 32, NR_TCP, 80, 80,
		    0, "10.9.0.1"},
	};
	for (const auto &c : cases) {
		ipnat r = mkmap(c.in, c.inbits, c.out, c.outbits);
		r.nr_kind = c.kind;
		r.nr_flags = c.flags;
		r.nr_pmin = c.pmin;
		r.nr_pmax = c.pmax;
		if (c.kind == NR_MAPBLOCK || (c.flags & NR_AUTOPORTMAP) != 0) {
			// Refused without its hosts a block and ports a host.
			r.nr_ippip = 4;
			KT_EXPECT_EQ(add(r), EINVAL);
			r.nr_ippip = 0;
			r.nr_ppip = 100;
			KT_EXPECT_EQ(add(r), EINVAL);
			r.nr_ippip = 4;
		}
		const int added = add(r);
		if (added != 0) {
			ktest_fail_values(__FILE__, __LINE__, c.what, added, 0);
			continue;
		}
		KT_ASSERT(nat_list != nullptr);
		ipnat *np = nat_list;
		while (np->nr_next != nullptr)
			np = np->nr_next;
		if (np->nr_space != c.space || np->nr_nextip[0] != ntohl(a4(c.next)))
			ktest_fail_values(__FILE__, __LINE__, c.what, np->nr_space, c.space);
		if ((c.kind & NR_MAP) != 0)
			KT_EXPECT_EQ(np->nr_pnext, c.pmin);
		KT_EXPECT_EQ(del(r), 0);
		KT_EXPECT(nat_list == nullptr);
	}
	// An age for the reply side alone is refused.
	ipnat aged = mkmap("10.1.0.5", 32, "10.9.0.1", 32);
	aged.nr_age[1] = 30;
	KT_EXPECT_EQ(add(aged), EINVAL);
	aged.nr_age[0] = 30;
	KT_EXPECT_EQ(add(aged), 0);
	KT_EXPECT_EQ(del(aged), 0);
	// An address range: all of it, from its first address.
	ipnat r = mkmap("10.1.0.5", 32, "10.9.0.1", 32);
	r.nr_outmsk[0] = a4("10.9.0.10");
	r.nr_flags = NR_TCP | NR_IPRANGE;
	KT_ASSERT_EQ(add(r), 0);
	KT_EXPECT_EQ(nat_list->nr_space, 10u);
	KT_EXPECT_EQ(nat_list->nr_nextip[0], ntohl(a4("10.9.0.1")));
	KT_EXPECT_EQ(del(r), 0);
	// A split redirect: two hosts, from the first inside one.
	r = mkrdr("10.9.0.1", 32, 80, 80, "10.1.0.5", 32, 80);
	r.nr_flags = NR_TCP | NR_SPLIT;
	KT_ASSERT_EQ(add(r), 0);
	KT_EXPECT_EQ(nat_list->nr_space, 1u);
	KT_EXPECT_EQ(nat_list->nr_nextip[0], ntohl(a4("10.1.0.5")));
	KT_EXPECT_EQ(del(r), 0);
}

// A PORT or PASV pair "a,b": each number kept to its low byte, the pair
// as a 16-bit value, the text after the pair's end taken past its
// terminator; no comma, no pair.
KTEST(ipf_nat, ftp_number_pairs_by_their_bytes_and_terminators)
{
	const struct {
		const char *text;
		int value;
		int consumed;	// -1: no pair
	} cases[] = {
		{"10,20,", 0x0a14, 6}, {"0,0)", 0, 4}, {"255,255\r", 0xffff, 8},
		{"256,1,", 0x0001, 6}, {"1,256,", 0x0100, 6}, {"300,511,", 0x2cff, 8},
		{"1,2", 0x0102, 4}, {",7,", 0x0007, 3}, {"12 34", 0, -1}, {"12", 0, -1},
		{"", 0, -1}, {"9,", 0x0900, 3}, {"1/,2,", 0, -1}, {"1:,2,", 0, -1}, {"1,2/", 0x0102, 4},
		{"1,2:", 0x0102, 4},
	};
	for (const auto &c : cases) {
		static char buf[32];
		memset(buf, 0, sizeof(buf));
		strlcpy(buf, c.text, sizeof(buf));
		const char *p = buf;
		const int v = ippr_ftp_atoi(&p);
		if (c.consumed < 0) {
			KT_EXPECT(p == nullptr);
			KT_EXPECT_EQ(v, 0);
		} else {
			if (v != c.value || p != buf + c.consumed)
				ktest_fail_values(__FILE__, __LINE__, c.text, v, c.value);
			KT_EXPECT(p == buf + c.consumed);
		}
	}
}

// A rule's own ages: a session sits on the rule's queue for the direction
// of its last packet, outward on the first age and replies on the second.
KTEST(ipf_nat, a_rules_ages_hold_its_sessions_by_the_direction_of_their_last_packet)
{
	reset();
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	r.nr_age[0] = 40;
	r.nr_age[1] = 70;
	KT_EXPECT_EQ(add(r), 0);
	KT_ASSERT(nat_list != nullptr && nat_list->nr_tqehead[0] != nullptr &&
	    nat_list->nr_tqehead[1] != nullptr);
	// Ages are given in seconds and kept in half-second ticks.
	KT_EXPECT_EQ(nat_list->nr_tqehead[0]->tq_ttl, 80u);
	KT_EXPECT_EQ(nat_list->nr_tqehead[1]->tq_ttl, 140u);
	const struct {
		const char *name;
		int out, queue;
	} steps[] = {
		{"udp_a", 1, 0}, {"udp_reply", 0, 1}, {"udp_a", 1, 0}, {"udp_reply", 0, 1},
	};
	for (const auto &s : steps) {
		uint8_t res[256];
		int len;
		KT_EXPECT_EQ(run(s.name, s.out, res, &len), 1);
		nat *n = nat_instances;
		KT_ASSERT(n != nullptr);
		KT_EXPECT(n->nat_tqe.qe_queue == nat_list->nr_tqehead[s.queue]);
	}
}

// Which ports of a session a wildcard packet must meet, by the packet's
// direction and the session's: each port against its own side, and each
// wildcard freeing only the port it names.
KTEST(ipf_nat, wildcard_ports_are_met_side_by_side_in_each_direction)
{
	nat n;
	memset(&n, 0, sizeof(n));
	n.nat_oport = 10;
	n.nat_outport = 20;
	n.nat_inport = 30;
	const struct {
		int dir, natdir;
		uint16_t sport, dport;	// what a packet must carry
		uint32_t sfree, dfree;	// the wildcard that frees each
	} cases[] = {
		{0, NAT_INBOUND, 10, 20, NAT_WILDSPORT, NAT_WILDDPORT},
		{0, NAT_OUTBOUND, 10, 20, NAT_WILDDPORT, NAT_WILDSPORT},
		{1, NAT_INBOUND, 20, 10, NAT_WILDDPORT, NAT_WILDSPORT},
		{1, NAT_OUTBOUND, 30, 10, NAT_WILDSPORT, NAT_WILDDPORT},
	};
	for (const auto &c : cases) {
		n.nat_dir = c.natdir;
		const uint16_t bad = 99;
		const struct {
			uint16_t sport, dport;
			uint32_t flags;
			int ok;
		} probes[] = {
			{c.sport, c.dport, 0, 1},
			{bad, c.dport, 0, 0},
			{c.sport, bad, 0, 0},
			{bad, c.dport, c.sfree, 1},
			{bad, c.dport, c.dfree, 0},
			{c.sport, bad, c.dfree, 1},
			{c.sport, bad, c.sfree, 0},
			{bad, bad, NAT_WILDSPORT | NAT_WILDDPORT, 1},
		};
		for (const auto &p : probes) {
			const int ok = nat_wildok(&n, p.sport, p.dport, p.flags, c.dir);
			if (ok != p.ok) {
				char note[64];
				snprintf(note, sizeof(note), "dir %d session %d ports %u %u flags %#x", c.dir,
				    c.natdir, p.sport, p.dport, p.flags);
				hw_test_note(note);
			}
			KT_EXPECT_EQ(ok, p.ok);
		}
	}
	n.nat_dir = NAT_OUTBOUND;
	KT_EXPECT_EQ(nat_wildok(&n, 10, 20, 0, 2), 0);
}

// Rules with a filter part: a map is taken only for the destinations and
// ports it names (or all but, when negated), a redirect only for the
// sources it names.
KTEST(ipf_nat, filtered_rules_take_only_the_packets_their_filter_names)
{
	const struct {
		bool rdr;
		const char *addr;
		int bits;
		uint32_t flags;
		int dop, dport;
		int result;
	} cases[] = {
		// map 10.1.0.0/24 to 10.2.0.0/16 (udp_a: 10.1.0.2 to 10.2.0.2 port 53).
		{false, "10.2.0.0", 16, 0, 0, 0, 1},
		{false, "10.3.0.0", 16, 0, 0, 0, 0},
		{false, "10.3.0.0", 16, NR_NOTDST, 0, 0, 1},
		{false, "10.2.0.0", 16, NR_NOTDST, 0, 0, 0},
		// A map's source is its own inside network: never negated.
		{false, "10.2.0.0", 16, NR_NOTSRC, 0, 0, 1},
		{false, "10.2.0.0", 16, 0, 1, 53, 1},
		{false, "10.2.0.0", 16, 0, 1, 54, 0},
		// rdr 10.9.0.9 from 10.2.0.0/16 (tcp_8005: from 10.2.0.2).
		{true, "10.2.0.0", 16, 0, 0, 0, 1},
		{true, "10.3.0.0", 16, 0, 0, 0, 0},
		{true, "10.3.0.0", 16, NR_NOTSRC, 0, 0, 1},
		// Nor a redirect's destination, the address it takes over.
		{true, "10.2.0.0", 16, NR_NOTDST, 0, 0, 1},
		{true, "10.2.0.0", 16, 0, 1, 8005, 1},
		{true, "10.2.0.0", 16, 0, 1, 8006, 0},
	};
	for (const auto &c : cases) {
		reset();
		ipnat r = c.rdr ? mkrdr("10.9.0.9", 32, 8000, 8010, "10.1.0.2", 32, 80) :
		    mkmap("10.1.0.0", 24, "10.9.0.1", 32);
		r.nr_flags |= NR_FILTER | c.flags;
		r.nr_srcip[0] = a4(c.addr);
		r.nr_srcmsk[0] = mask(c.bits);
		r.nr_tuc.ftu_dst.frp_cmp = c.dop;
		r.nr_tuc.ftu_dst.frp_port = (uint16_t)c.dport;
		KT_EXPECT_EQ(add(r), 0);
		uint8_t res[256];
		int len;
		const int got = run(c.rdr ? "tcp_8005" : "udp_a", c.rdr ? 0 : 1, res, &len);
		if (got != c.result) {
			char note[64];
			snprintf(note, sizeof(note), "%s %s/%d flags %#x port %d", c.rdr ? "rdr" : "map",
			    c.addr, c.bits, c.flags, c.dport);
			hw_test_note(note);
		}
		KT_EXPECT_EQ(got, c.result);
	}
}

namespace {

uint32_t
ones_sum(const uint8_t *p, int n, uint32_t sum)
{
	for (int i = 0; i + 1 < n; i += 2)
		sum += (uint32_t)(p[i] << 8 | p[i + 1]);
	if ((n & 1) != 0)
		sum += (uint32_t)p[n - 1] << 8;
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return sum;
}

// The TCP checksum of a segment after a 20-byte IPv4 header, computed
// whole over the pseudo-header (the checksum field taken as it stands:
// a right one sums to 0xffff).
uint32_t
tcp_sum(const uint8_t *b, int len)
{
	uint8_t ph[12];
	memcpy(ph, b + 12, 8);
	ph[8] = 0;
	ph[9] = 6;
	be16enc(ph + 10, (uint16_t)(len - 20));
	return ones_sum(b + 20, len - 20, ones_sum(ph, 12, 0));
}

}  // namespace

// The segment-size clamp on a mapped SYN: only a 4-byte MSS option above
// the rule's size is lowered, wherever it stands in the options, and only
// while the walk is still inside the header; the checksum stays right.
KTEST(ipf_nat, the_mss_clamp_walks_the_options_to_their_end_and_fixes_the_checksum)
{
	reset();
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	r.nr_mssclamp = 1400;
	KT_ASSERT_EQ(add(r), 0);
	const struct {
		uint8_t opts[12];
		int optlen;
		int at;		// the packet's byte the MSS value starts at, -1: none clamped
		uint16_t mss;	// the value the packet carries there
	} cases[] = {
		{{2, 4, 0x05, 0xb4}, 4, 42, 1460},
		{{2, 4, 0x05, 0x79}, 4, 42, 1401},
		{{2, 4, 0x05, 0x78}, 4, -1, 1400},
		{{2, 4, 0x05, 0x77}, 4, -1, 1399},
		{{1, 1, 2, 4, 0x05, 0xb4, 0, 0}, 8, 44, 1460},
		{{8, 10, 1, 2, 3, 4, 5, 6, 7, 8, 1, 1}, 12, -1, 0},
		{{8, 6, 1, 2, 3, 4, 2, 4, 0x05, 0xb4, 0, 0}, 12, 48, 1460},
		{{3, 3, 7, 2, 4, 0x05, 0xb4, 0}, 8, 45, 1460},
		{{0, 0, 2, 4, 0x05, 0xb4, 0, 0}, 8, -1, 1460},
		{{8, 0, 2, 4, 0x05, 0xb4, 0, 0}, 8, -1, 1460},
		{{8, 9, 2, 4, 0x05, 0xb4, 0, 0}, 8, -1, 1460},
		{{8, 8, 2, 4, 0x05, 0xb4, 0, 0}, 8, -1, 1460},
		{{2, 5, 0x05, 0xb4, 0, 0, 0, 0}, 8, -1, 1460},
		{{2, 3, 0x05, 0, 0, 0, 0, 0}, 8, -1, 0},
		{{1, 1, 1, 1, 1, 1, 2, 4, 0x05, 0xb4}, 10, 48, 1460},
		// The option's value would lie past the header, in the payload.
		{{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 4}, 12, -1, 0},
		// No options at all: bytes after the header that read as an MSS
		// are payload.
		{{}, 0, -1, 0},
	};
	int sport = 2000;
	for (const auto &c : cases) {
		uint8_t b[80] = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, 6, 0, 0, 10, 1, 0, 5, 10, 2, 0, 2};
		const int thl = 20 + ((c.optlen + 3) & ~3);
		const int len = 20 + thl + 4;
		b[3] = (uint8_t)len;
		uint8_t *t = b + 20;
		be16enc(t, (uint16_t)sport++);
		be16enc(t + 2, 80);
		be32enc(t + 4, 1000);
		t[12] = (uint8_t)(thl / 4 << 4);
		t[13] = 0x02;	// SYN
		be16enc(t + 14, 8192);
		memcpy(t + 20, c.opts, (size_t)c.optlen);
		// A payload that would be an MSS of 1460 to a walk past the header.
		const uint8_t fake[4] = {2, 4, 0x05, 0xb4}, value[4] = {0x05, 0xb4, 0x05, 0xb4};
		memcpy(b + 20 + thl, c.optlen == 12 && c.opts[10] == 2 ? value : fake, 4);
		be16enc(t + 16, (uint16_t)~tcp_sum(b, len));
		uint8_t ipsum[20];
		memcpy(ipsum, b, 20);
		be16enc(b + 10, (uint16_t)~ones_sum(ipsum, 20, 0));
		uint8_t res[128];
		int rl;
		KT_ASSERT_EQ(through(b, len, 1, res, &rl), 1);
		KT_ASSERT_EQ(rl, len);
		KT_EXPECT_EQ(be32dec(res + 12), 0x0a090001u);
		uint8_t want[80];
		memcpy(want, b, (size_t)len);
		if (c.at >= 0)
			be16enc(want + c.at, 1400);
		// Everything but the addresses and the two checksums is as built.
		char note[32];
		snprintf(note, sizeof(note), "case at %d optlen %d", c.at, c.optlen);
		for (int i = 20; i < len; i++)
			if (i != 36 && i != 37 && res[i] != want[i]) {
				hw_test_note(note);
				KT_EXPECT_EQ(i, -1);
				break;
			}
		if (tcp_sum(res, len) != 0xffff)
			hw_test_note(note);
		KT_EXPECT_EQ(tcp_sum(res, len), 0xffffu);
	}
}

// A rule's interfaces by name: the second one left empty takes the first's
// name,
// a name of no interface is marked absent, a name filling all 16 bytes is
// cut at 15; a sync finds each rule's interfaces again, or only those of
// the interface it names.
KTEST(ipf_nat, rule_interfaces_by_name_and_found_again_by_a_sync)
{
	reset();
	struct ifnet *ifp = &tec.ec_if;
	const int running = fr_running;
	const struct {
		const char *in, *out;
		struct ifnet *want[2];
	} cases[] = {
		{"tse0", "", {ifp, ifp}},
		{"tse0", "nosuch0", {ifp, FR_NOIF}},
		{"nosuch0", "tse0", {FR_NOIF, ifp}},
		{"", "", {nullptr, nullptr}},
		{"*", "tse0", {nullptr, ifp}},
	};
	int n = 0;
	for (const auto &c : cases) {
		ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
		r.nr_inip[0] = a4("10.1.0.0") + htonl((uint32_t)n++ << 8);
		strlcpy(r.nr_ifnames[0], c.in, 16);
		strlcpy(r.nr_ifnames[1], c.out, 16);
		KT_ASSERT_EQ(add(r), 0);
		KT_ASSERT(nat_list != nullptr);
		ipnat *np = nullptr;
		for (ipnat *e = nat_list; e != nullptr; e = e->nr_next)
			if (e->nr_inip[0] == r.nr_inip[0])
				np = e;
		KT_ASSERT(np != nullptr);
		KT_EXPECT(np->nr_ifps[0] == c.want[0]);
		KT_EXPECT(np->nr_ifps[1] == c.want[1]);
		// Forgotten, then found again by a sync of every interface, once
		// the filter runs.
		np->nr_ifps[0] = np->nr_ifps[1] = (struct ifnet *)&n;
		fr_natsync(nullptr);
		KT_EXPECT(np->nr_ifps[0] == (struct ifnet *)&n);
		fr_running = 1;
		fr_natsync(nullptr);
		KT_EXPECT(np->nr_ifps[0] == c.want[0]);
		KT_EXPECT(np->nr_ifps[1] == c.want[1]);
		// A sync of another interface leaves them; of ours, finds them.
		np->nr_ifps[0] = np->nr_ifps[1] = (struct ifnet *)&n;
		fr_natsync(FR_NOIF);
		KT_EXPECT(np->nr_ifps[0] == (struct ifnet *)&n);
		KT_EXPECT(np->nr_ifps[1] == (struct ifnet *)&n);
		np->nr_ifps[1] = ifp;
		fr_natsync(ifp);
		KT_EXPECT(np->nr_ifps[0] == (struct ifnet *)&n);
		KT_EXPECT(np->nr_ifps[1] == c.want[1]);
		np->nr_ifps[0] = ifp;
		fr_natsync(ifp);
		KT_EXPECT(np->nr_ifps[0] == c.want[0]);
		fr_running = running;
	}
	// A name of 16 bytes without its end is read as its first 15.
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	r.nr_inip[0] = a4("10.1.9.0");
	memcpy(r.nr_ifnames[0], "tse0xxxxxxxxxxxx", 16);
	KT_ASSERT_EQ(add(r), 0);
	for (ipnat *e = nat_list; e != nullptr; e = e->nr_next)
		if (e->nr_inip[0] == r.nr_inip[0]) {
			KT_EXPECT_EQ(e->nr_ifnames[0][15], '\0');
			KT_EXPECT_EQ(strcmp(e->nr_ifnames[0], "tse0xxxxxxxxxxx"), 0);
			KT_EXPECT(e->nr_ifps[0] == FR_NOIF);
		}
	KT_EXPECT_EQ(flush(1), 6);
}

// Nothing is translated, and the checks say so (0), while the table is
// locked or holds neither rules nor sessions; the same packets are
// translated (1) once a rule is there and the lock is gone.
KTEST(ipf_nat, a_locked_or_empty_table_translates_nothing_and_says_so)
{
	reset();
	uint8_t res[256];
	int len;
	const nat_packet *a = packet("udp_a"), *reply = packet("udp_reply");
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 0);
	KT_EXPECT_EQ(memcmp(res + 12, a->bytes + 12, (size_t)len - 12), 0);
	KT_EXPECT_EQ(run("udp_reply", 0, res, &len), 0);
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	fr_nat_lock = 1;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 0);
	KT_EXPECT_EQ(memcmp(res + 12, a->bytes + 12, (size_t)len - 12), 0);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);
	fr_nat_lock = 0;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	expect_as(res, len, "udp_a_mapped");
	fr_nat_lock = 1;
	KT_EXPECT_EQ(run("udp_reply", 0, res, &len), 0);
	KT_EXPECT_EQ(memcmp(res + 12, reply->bytes + 12, (size_t)len - 12), 0);
	fr_nat_lock = 0;
	KT_EXPECT_EQ(run("udp_reply", 0, res, &len), 1);
	expect_as(res, len, "udp_reply_mapped");
	// IPv6 is never translated.
	uint8_t v6[48] = {0x60, 0, 0, 0, 0, 8, IPPROTO_UDP, 64};
	v6[8] = v6[24] = 0xfd;
	v6[23] = 1;
	v6[39] = 2;
	be16enc(v6 + 40, 1234);
	be16enc(v6 + 42, 53);
	be16enc(v6 + 44, 8);
	for (int out = 0; out < 2; out++) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 48;
		memcpy(mtod(m, uint8_t *), v6, 48);
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		fin.fin_sum.ps_version = 6;
		fin.fin_iphdr = mtod(m, uint8_t *);
		fin.fin_mbufp = &m;
		fin.fin_mbuf = m;
		fin.fin_dir = out;
		fin.fin_iface = &tec.ec_if;
		KT_EXPECT_EQ(fr_makefrip(40, mtod(m, uint8_t *), &fin), 0);
		uint32_t pass = FRF_PASS;
		KT_EXPECT_EQ(out ? fr_checknatout(&fin, &pass) : fr_checknatin(&fin, &pass), 0);
		KT_EXPECT_EQ(pass, (uint32_t)FRF_PASS);
		KT_EXPECT_EQ(memcmp(mtod(m, uint8_t *), v6, 48), 0);
		m_freem(m);
	}
	// The rule gone, its session still translates.
	KT_EXPECT_EQ(flush(1), 1);
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	KT_EXPECT_EQ(flush(0), 1);
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 0);
}

// The NAT minor's small commands: logging set and read, the lock set with
// its old value returned, the log's unread bytes and its clearing, each
// change refused without a writable open; an unknown command refused.
KTEST(ipf_nat, log_lock_and_flush_commands_need_a_writable_open)
{
	reset();
	fr_loginit();
	(void)ipflog_clear(1);
	const int logging = nat_logging;
	int32_t v = 1;
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_SETLOG, FREAD, 0, nullptr), EPERM);
	KT_EXPECT_EQ(nat_logging, logging);
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_SETLOG, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(nat_logging, 1);
	v = 7;
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_GETLOG, FREAD, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 1);
	// A new session leaves a record; the log counts its bytes until
	// cleared, the clearing says how many it let go.
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	const int32_t rec = (int32_t)(sizeof(ipl_hdr) + sizeof(nat_logrec));
	v = 0;
	KT_EXPECT_EQ(fr_nat_ioctl(&v, FIONREAD, FREAD, 0, nullptr), 0);
	KT_EXPECT_EQ(v, rec);
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_LOGFLUSH, FREAD, 0, nullptr), EPERM);
	KT_EXPECT_EQ(ipflog_used(1), rec);
	v = 0;
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_LOGFLUSH, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(v, rec);
	KT_EXPECT_EQ(fr_nat_ioctl(&v, FIONREAD, FREAD, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 0);
	v = 0;
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_SETLOG, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(nat_logging, 0);
	nat_logging = logging;
	// The lock: its old value back each time.
	v = 1;
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_SETLOCK, FREAD, 0, nullptr), EPERM);
	KT_EXPECT_EQ(fr_nat_lock, 0);
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_SETLOCK, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(fr_nat_lock, 1);
	v = 0;
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_SETLOCK, FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(fr_nat_lock, 0);
	// A flush wants writing too; an unknown command is refused.
	v = 0;
	KT_EXPECT_EQ(fr_nat_ioctl(&v, NATIOC_FLUSH, FREAD, 0, nullptr), EPERM);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 1u);
	KT_EXPECT_EQ(fr_nat_ioctl(&v, 0x12345678, FWRITE, 0, nullptr), EINVAL);
	KT_EXPECT_EQ(flush(0), 1);
}

// Which packets a rule takes, by direction and kind: its own network
// and its filter network each at the mask's edges, either negated, its
// protocol, and its port test where the packet has whole ports.
KTEST(ipf_nat, a_rule_takes_packets_by_kind_direction_networks_and_ports)
{
	enum { MAPR, RDRR, BIMAPR, BLOCKR };
	const struct {
		int rule;
		uint32_t nrflags;
		int nrp;		// the rule's protocol
		int cmp;		// the rule's destination port test (== 53)
		int v, dir, proto;
		const char *src, *dst;
		uint16_t dport;
		uint32_t psflags;
		int want;
	} cases[] = {
		// map 10.1.0.0/24 for destinations in 192.168.0.0/16.
		{MAPR, 0, 0, 0, 4, 1, 17, "10.1.0.0", "192.168.0.1", 53, FIF_TCPUDP, 1},
		{MAPR, 0, 0, 0, 4, 1, 17, "10.1.0.255", "192.168.255.255", 53, FIF_TCPUDP, 1},
		{MAPR, 0, 0, 0, 4, 1, 17, "10.1.1.0", "192.168.0.1", 53, FIF_TCPUDP, 0},
		{MAPR, 0, 0, 0, 4, 1, 17, "10.0.255.255", "192.168.0.1", 53, FIF_TCPUDP, 0},
		{MAPR, 0, 0, 0, 4, 1, 17, "10.1.0.9", "192.169.0.0", 53, FIF_TCPUDP, 0},
		{MAPR, 0, 0, 0, 4, 1, 17, "10.1.0.9", "192.167.255.255", 53, FIF_TCPUDP, 0},
		{MAPR, NR_NOTSRC, 0, 0, 4, 1, 17, "10.1.0.9", "192.168.0.1", 53, FIF_TCPUDP, 0},
		{MAPR, NR_NOTSRC, 0, 0, 4, 1, 17, "10.1.1.9", "192.168.0.1", 53, FIF_TCPUDP, 1},
		{MAPR, NR_NOTDST, 0, 0, 4, 1, 17, "10.1.0.9", "192.168.0.1", 53, FIF_TCPUDP, 0},
		{MAPR, NR_NOTDST, 0, 0, 4, 1, 17, "10.1.0.9", "192.169.0.1", 53, FIF_TCPUDP, 1},
		// A map never takes what comes in, nor another version.
		{MAPR, 0, 0, 0, 4, 0, 17, "10.1.0.9", "192.168.0.1", 53, FIF_TCPUDP, 0},
		{MAPR, 0, 0, 0, 6, 1, 17, "10.1.0.9", "192.168.0.1", 53, FIF_TCPUDP, 0},
		{BLOCKR, 0, 0, 0, 4, 1, 17, "10.1.0.9", "192.168.0.1", 53, FIF_TCPUDP, 1},
		{BLOCKR, 0, 0, 0, 4, 0, 17, "10.9.0.1", "10.1.0.9", 53, FIF_TCPUDP, 0},
		// The protocol, then the port test of whole ports.
		{MAPR, 0, 17, 0, 4, 1, 17, "10.1.0.9", "192.168.0.1", 53, FIF_TCPUDP, 1},
		{MAPR, 0, 17, 0, 4, 1, 6, "10.1.0.9", "192.168.0.1", 53, FIF_TCPUDP, 0},
		{MAPR, 0, 0, 1, 4, 1, 17, "10.1.0.9", "192.168.0.1", 53, FIF_TCPUDP, 1},
		{MAPR, 0, 0, 1, 4, 1, 17, "10.1.0.9", "192.168.0.1", 54, FIF_TCPUDP, 0},
		{MAPR, 0, 0, 1, 4, 1, 17, "10.1.0.9", "192.168.0.1", 53, FIF_TCPUDP | FIF_SHORT, 0},
		{MAPR, 0, 0, 1, 4, 1, 17, "10.1.0.9", "192.168.0.1", 53, FIF_TCPUDP | FIF_FRAGBODY, 0},
		{MAPR, 0, 0, 1, 4, 1, 1, "10.1.0.9", "192.168.0.1", 53, 0, 0},
		{MAPR, 0, 0, 0, 4, 1, 1, "10.1.0.9", "192.168.0.1", 53, 0, 1},
		{MAPR, 0, 0, 0, 4, 1, 17, "10.1.0.9", "192.168.0.1", 54, FIF_TCPUDP | FIF_SHORT, 1},
		// rdr 10.9.0.1/32 for sources in 172.16.0.0/12.
		{RDRR, 0, 0, 0, 4, 0, 6, "172.16.0.0", "10.9.0.1", 53, FIF_TCPUDP, 1},
		{RDRR, 0, 0, 0, 4, 0, 6, "172.31.255.255", "10.9.0.1", 53, FIF_TCPUDP, 1},
		{RDRR, 0, 0, 0, 4, 0, 6, "172.32.0.0", "10.9.0.1", 53, FIF_TCPUDP, 0},
		{RDRR, 0, 0, 0, 4, 0, 6, "172.15.255.255", "10.9.0.1", 53, FIF_TCPUDP, 0},
		{RDRR, 0, 0, 0, 4, 0, 6, "172.16.0.1", "10.9.0.2", 53, FIF_TCPUDP, 0},
		{RDRR, 0, 0, 0, 4, 0, 6, "172.16.0.1", "10.9.0.0", 53, FIF_TCPUDP, 0},
		{RDRR, NR_NOTSRC, 0, 0, 4, 0, 6, "172.16.0.1", "10.9.0.1", 53, FIF_TCPUDP, 0},
		{RDRR, NR_NOTSRC, 0, 0, 4, 0, 6, "172.32.0.1", "10.9.0.1", 53, FIF_TCPUDP, 1},
		{RDRR, NR_NOTDST, 0, 0, 4, 0, 6, "172.16.0.1", "10.9.0.1", 53, FIF_TCPUDP, 0},
		{RDRR, NR_NOTDST, 0, 0, 4, 0, 6, "172.16.0.1", "10.9.0.2", 53, FIF_TCPUDP, 1},
		{RDRR, 0, 0, 0, 4, 1, 6, "172.16.0.1", "10.9.0.1", 53, FIF_TCPUDP, 0},
		{RDRR, 0, 0, 1, 4, 0, 6, "172.16.0.1", "10.9.0.1", 53, FIF_TCPUDP, 1},
		{RDRR, 0, 0, 1, 4, 0, 6, "172.16.0.1", "10.9.0.1", 52, FIF_TCPUDP, 0},
		// A bimap takes both directions, each by its own networks.
		{BIMAPR, 0, 0, 0, 4, 1, 17, "10.1.0.9", "172.16.0.1", 53, FIF_TCPUDP, 1},
		{BIMAPR, 0, 0, 0, 4, 0, 17, "172.16.0.1", "10.9.0.1", 53, FIF_TCPUDP, 1},
		{BIMAPR, 0, 0, 0, 4, 0, 17, "172.16.0.1", "10.1.0.9", 53, FIF_TCPUDP, 0},
	};
	for (const auto &c : cases) {
		ipnat n;
		memset(&n, 0, sizeof(n));
		n.nr_kind = c.rule == MAPR ? NR_MAP : c.rule == RDRR ? NR_REDIRECT :
		    c.rule == BIMAPR ? NR_BIMAP : NR_MAPBLOCK;
		n.nr_inip[0] = a4("10.1.0.0");
		n.nr_inmsk[0] = mask(24);
		n.nr_outip[0] = a4("10.9.0.1");
		n.nr_outmsk[0] = mask(32);
		if (c.rule == RDRR || c.rule == BIMAPR) {
			n.nr_srcip[0] = a4("172.16.0.0");
			n.nr_srcmsk[0] = mask(12);
		} else {
			n.nr_srcip[0] = a4("192.168.0.0");
			n.nr_srcmsk[0] = mask(16);
		}
		if (c.rule == BIMAPR) {
			// Its filter network is the outside peers' for both ways.
			n.nr_srcip[0] = 0;
			n.nr_srcmsk[0] = 0;
		}
		n.nr_flags = c.nrflags;
		n.nr_p = c.nrp;
		n.nr_tuc.ftu_dst.frp_cmp = c.cmp;
		n.nr_tuc.ftu_dst.frp_port = 53;
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		fin.fin_sum.ps_version = (uint8_t)c.v;
		fin.fin_sum.ps_proto = (uint8_t)c.proto;
		fin.fin_sum.ps_src[0] = a4(c.src);
		fin.fin_sum.ps_dst[0] = a4(c.dst);
		fin.fin_sum.ps_flags = c.psflags;
		fin.fin_dir = c.dir;
		fin.fin_data[0] = 1024;
		fin.fin_data[1] = c.dport;
		const int got = nat_match(&fin, &n);
		if (got != c.want) {
			hw_test_note(c.src);
			hw_test_note(c.dst);
			KT_EXPECT_EQ(got, c.want);
		}
	}
}

namespace {

uint16_t
whole_sum(const uint8_t *b, int len)
{
	uint32_t s = 0;
	for (int i = 0; i + 1 < len; i += 2)
		s += (uint32_t)(b[i] << 8 | b[i + 1]);
	if ((len & 1) != 0)
		s += (uint32_t)b[len - 1] << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

}  // namespace

// The checksum adjustments against a whole recompute: an address word
// pair changed in 400 random headers, the difference added going out and
// taken back coming in; a partial sum (high bit) finished with the
// payload length; no difference leaving the sum alone.
KTEST(ipf_nat, checksum_adjustments_agree_with_a_whole_recompute)
{
	uint32_t seed = 0x2545f491;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	fr_info fin;
	memset(&fin, 0, sizeof(fin));
	for (int i = 0; i < 400; i++) {
		uint8_t b[20];
		for (uint8_t &x : b)
			x = (uint8_t)next();
		if (i % 7 == 0)
			b[12] = b[13] = 0xff;	// sums near the fold
		b[10] = b[11] = 0;
		const uint16_t before = whole_sum(b, 20);
		uint16_t cs = htons(before);
		const uint32_t olda = (uint32_t)(b[12] << 8 | b[13]) + (uint32_t)(b[14] << 8 | b[15]);
		const uint32_t a = next() ^ (next() << 8);
		b[12] = (uint8_t)(a >> 24);
		b[13] = (uint8_t)(a >> 16);
		b[14] = (uint8_t)(a >> 8);
		b[15] = (uint8_t)a;
		const uint32_t newa = (uint32_t)(b[12] << 8 | b[13]) + (uint32_t)(b[14] << 8 | b[15]);
		const uint16_t after = whole_sum(b, 20);
		const uint32_t n = nat_sumdiff(olda, newa);
		uint16_t out = cs, data = cs;
		fix_outcksum(&fin, &out, n);
		fix_datacksum(&data, n);
		// Zero and all ones are one value: the sums may differ only so.
		auto same = [](uint16_t x, uint16_t y) {
			return x == y || ((x == 0 || x == 0xffff) && (y == 0 || y == 0xffff));
		};
		if (!same(ntohs(out), after) || !same(ntohs(data), after)) {
			KT_EXPECT_EQ(ntohs(out), after);
			KT_EXPECT_EQ(ntohs(data), after);
			KT_EXPECT_EQ(i, -1);
			break;
		}
		uint16_t back = out;
		fix_incksum(&fin, &back, n);
		if (!same(ntohs(back), before)) {
			KT_EXPECT_EQ(ntohs(back), before);
			KT_EXPECT_EQ(i, -1);
			break;
		}
	}
	const struct {
		uint32_t n;
		int paylen;
		uint16_t want;
	} partial[] = {
		{0x80001234, 0x20, 0x1254}, {0x8000fff0, 0x20, 0x0011}, {0x8000ffff, 1, 0x0001},
		{0x80000000, 0x3c, 0x003c},
	};
	for (const auto &c : partial) {
		fin.fin_paylen = c.paylen;
		uint16_t s = 0x5555, t = 0x5555;
		fix_outcksum(&fin, &s, c.n);
		fix_incksum(&fin, &t, c.n);
		KT_EXPECT_EQ(s, c.want);
		KT_EXPECT_EQ(t, c.want);
	}
	uint16_t s = 0x1234;
	fix_outcksum(&fin, &s, 0);
	fix_incksum(&fin, &s, 0);
	fix_datacksum(&s, 0);
	KT_EXPECT_EQ(s, 0x1234);
}

namespace {

// Steps first to last of a dialogue with nothing checked but that each
// packet is translated, passed or blocked.
void
play_any(const char *prefix, int first, int last)
{
	for (int i = first; i <= last; i++) {
		char name[16];
		snprintf(name, sizeof(name), "%s_%02d", prefix, i);
		const nat_step *st = nullptr;
		for (const nat_step &x : nat_steps)
			if (strcmp(x.name, name) == 0)
				st = &x;
		KT_ASSERT(st != nullptr);
		uint8_t res[256];
		int len;
		const int r = run(name, st->out, res, &len);
		KT_EXPECT(r >= -1 && r <= 1);
	}
}

}  // namespace

// Every allocation a proxied dialogue makes failed in turn: the session,
// its proxy session and the proxy's data, the data connections and their
// state entries; each failure leaves the dialogue to go on or be refused,
// and the flush after it gives every byte back.
KTEST(ipf_nat, proxied_dialogues_survive_each_allocation_failing)
{
	const struct {
		const char *proxy;
		const char *prefix;
		int last;
		uint16_t port;
	} cases[] = {
		{"ftp", "fa", 12, 21}, {"ftp", "fp", 10, 21}, {"pptp", "pp", 9, 1723},
		{"irc", "ir", 7, 6667},
	};
	for (const auto &c : cases) {
		u_int failed = 1;
		for (u_int nth = 1; failed != 0 && nth < 200; nth++) {
			reset();
			rw_enter(&ipf_state, RW_WRITER);
			(void)fr_state_flush(0, 0);
			rw_exit(&ipf_state);
			// Timeout queues nothing holds any more go at the next tick.
			fr_timeoutstate();
			fr_natexpire();
			const struct ktest_mem_out before = ktest_mem_out();
			ipnat r = strcmp(c.proxy, "irc") == 0 ? mkmap("10.1.0.0", 24, "1.2.3.4", 32) :
			    mkmap("10.1.0.0", 24, strcmp(c.proxy, "ftp") == 0 ? "10.9.0.100" : "10.9.0.1", 32);
			r.nr_p = IPPROTO_TCP;
			r.nr_flags |= NR_TCP;
			strlcpy(r.nr_plabel, c.proxy, sizeof(r.nr_plabel));
			r.nr_tuc.ftu_dst.frp_port = c.port;
			KT_ASSERT_EQ(add(r), 0);
			ktest_allocfail_nth(nth);
			play_any(c.prefix, 1, c.last);
			failed = ktest_allocfail_off();
			(void)flush(0);
			(void)flush(1);
			rw_enter(&ipf_state, RW_WRITER);
			(void)fr_state_flush(0, 0);
			rw_exit(&ipf_state);
			fr_timeoutstate();
			fr_natexpire();
			KT_EXPECT(ap_sess_list == nullptr);
			const struct ktest_mem_out now = ktest_mem_out();
			if (now.kmem != before.kmem || now.mbufs != before.mbufs) {
				char note[40];
				snprintf(note, sizeof(note), "%s allocation %u", c.prefix, nth);
				hw_test_note(note);
			}
			KT_EXPECT_MEM_OUT(before);
		}
		KT_EXPECT_EQ(failed, 0u);
	}
}

// An ICMP error from outside quoting a mapped datagram or segment, cut at
// each length around the quoted transport fields: the quote becomes the
// inside host's own packet, its checksums included once the quote holds
// them, and the ICMP checksum stays right over what changed.
KTEST(ipf_nat, icmp_errors_quoting_each_length_give_back_the_inside_packet)
{
	const struct {
		const char *orig, *mapped;
		int quote;	// transport bytes quoted
		int cmp;	// of them, the inside packet's own (a half sum stays as it was)
	} cases[] = {
		// Under 8 bytes the quote names no whole datagram: left alone.
		{"udp_a", "udp_a_mapped", 4, -1}, {"udp_a", "udp_a_mapped", 7, -1},
		{"udp_a", "udp_a_mapped", 8, 8}, {"udp_a", "udp_a_mapped", 13, 13},
		{"udp_zero", "udp_zero_mapped", 8, 8},
		{"syn1300", "syn1300_mapped", 8, 8}, {"syn1300", "syn1300_mapped", 17, 16},
		{"syn1300", "syn1300_mapped", 18, 18}, {"syn1300", "syn1300_mapped", 24, 24},
	};
	for (const auto &c : cases) {
		reset();
		KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
		uint8_t res[256];
		int len;
		KT_ASSERT_EQ(run(c.orig, 1, res, &len), 1);
		expect_as(res, len, c.mapped);
		const nat_packet *o = packet(c.orig), *m = packet(c.mapped);
		KT_ASSERT(c.quote <= m->len - 20);
		const int qlen = 20 + c.quote;
		uint8_t b[128] = {0x45, 0, 0, 0, 0, 7, 0, 0, 64, IPPROTO_ICMP, 0, 0};
		const int total = 28 + qlen;
		b[3] = (uint8_t)total;
		memcpy(b + 12, m->bytes + 16, 4);	// from the peer
		memcpy(b + 16, m->bytes + 12, 4);	// to the outside address
		uint16_t s = whole_sum(b, 20);
		b[10] = (uint8_t)(s >> 8);
		b[11] = (uint8_t)s;
		b[20] = 3;
		b[21] = 3;
		memcpy(b + 28, m->bytes, (size_t)qlen);
		s = whole_sum(b + 20, 8 + qlen);
		b[22] = (uint8_t)(s >> 8);
		b[23] = (uint8_t)s;
		char note[40];
		snprintf(note, sizeof(note), "%s quoting %d", c.orig, c.quote);
		hw_test_note(note);
		KT_EXPECT_EQ(through(b, total, 0, res, &len), c.cmp < 0 ? 0 : 1);
		KT_ASSERT_EQ(len, total);
		if (c.cmp < 0)
			KT_EXPECT_EQ(memcmp(res + 12, b + 12, (size_t)(total - 12)), 0);
		else {
			KT_EXPECT_EQ(memcmp(res + 16, o->bytes + 12, 4), 0);
			KT_EXPECT_EQ(memcmp(res + 28, o->bytes, (size_t)(20 + c.cmp)), 0);
			KT_EXPECT_EQ(memcmp(res + 48 + c.cmp, m->bytes + 20 + c.cmp,
			    (size_t)(c.quote - c.cmp)), 0);
		}
		KT_EXPECT_EQ(whole_sum(res + 20, 8 + qlen), 0);
	}
}

// Sessions wait on their protocol's queue with its lifetime, unless the
// rule has its own: a first age alone holds both directions' packets
// where the rule has no second, the protocol's queue taking the replies;
// a second age without a first is refused.
KTEST(ipf_nat, sessions_wait_on_their_protocols_queue_or_their_rules_own)
{
	const struct {
		uint32_t age0, age1;
		int error;
	} ages[] = {{0, 0, 0}, {5, 0, 0}, {0, 5, EINVAL}};
	for (const auto &a : ages) {
		reset();
		ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
		r.nr_age[0] = a.age0;
		r.nr_age[1] = a.age1;
		KT_ASSERT_EQ(add(r), a.error);
		if (a.error != 0) {
			KT_EXPECT(nat_list == nullptr);
			continue;
		}
		KT_EXPECT((nat_list->nr_tqehead[0] != nullptr) == (a.age0 != 0));
		KT_EXPECT(nat_list->nr_tqehead[1] == nullptr);
		if (a.age0 != 0)
			KT_EXPECT_EQ(nat_list->nr_tqehead[0]->tq_ttl, 2 * a.age0);
		const struct {
			const char *name;
			int out;
			fr_timeoutq *proto;
			int ttl;
			bool forward;
		} steps[] = {
			{"udp_a", 1, &nat_udptq, fr_defnatage, true},
			{"udp_reply", 0, &nat_udptq, fr_defnatage, false},
			{"echo_a", 1, &nat_icmptq, fr_defnaticmpage, true},
		};
		for (const auto &s : steps) {
			uint8_t res[256];
			int len;
			fr_ticks += 7;
			KT_EXPECT_EQ(run(s.name, s.out, res, &len), 1);
			nat *n = nat_instances;
			KT_ASSERT(n != nullptr);
			fr_timeoutq *q = a.age0 != 0 && s.forward ? nat_list->nr_tqehead[0] : s.proto;
			hw_test_note(s.name);
			KT_EXPECT(n->nat_tqe.qe_queue == q);
			KT_EXPECT_EQ(q->tq_ttl, a.age0 != 0 && s.forward ? 2 * a.age0 : (uint32_t)s.ttl);
			KT_EXPECT_EQ(n->nat_tqe.qe_die, fr_ticks + q->tq_ttl);
		}
	}
}

// The forced flush runs again only more than ten ticks after the last;
// modes between the named ones and 30 remove nothing, however idle.
KTEST(ipf_nat, flush_modes_at_their_bounds)
{
	reset();
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	uint8_t res[256];
	int len;
	fr_ticks = 1000;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	fr_ticks = 2000;
	KT_EXPECT_EQ(flush(2), 1);
	// A session old enough to go, made back in time.
	fr_ticks = 1500;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	fr_ticks = 2010;
	KT_EXPECT_EQ(flush(2), 0);
	fr_ticks = 2011;
	KT_EXPECT_EQ(flush(2), 1);
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	fr_ticks = 5000;
	static const int idle_modes[] = {3, 4, 12, 20, 29};
	for (int mode : idle_modes)
		KT_EXPECT_EQ(flush(mode), 0);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 1u);
	KT_EXPECT_EQ(flush(30), 1);
}

// A proxy's in-place edit of a packet split over two mbufs: the bytes
// replaced, those after moved by the difference, link padding past the
// datagram dropped first, the IP length and header sum and the lengths
// the check sees all following; an edit past the end, or one making the
// datagram longer than 65535 bytes, refused.
KTEST(ipf_nat, a_proxys_edit_moves_the_rest_and_keeps_the_header_right)
{
	boot();
	const struct {
		int at, oldlen, newlen;
		int pad;	// link bytes after the datagram
		int result;
	} cases[] = {
		{30, 5, 5, 0, 0}, {30, 5, 8, 0, 0}, {30, 5, 2, 0, 0}, {28, 4, 9, 4, 0},
		{58, 2, 2, 0, 0}, {60, 0, 3, 0, 0}, {40, 20, 0, 0, 0}, {45, 3, 1, 6, 0},
		{61, 0, 1, 0, -1}, {59, 2, 2, 0, -1},
	};
	const uint8_t newb[16] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9};
	for (const auto &c : cases) {
		uint8_t pkt[80];
		const uint8_t ip[20] = {0x45, 0, 0, 60, 0x12, 0x34, 0x40, 0, 64, 6, 0, 0, 10, 1, 0, 2,
		    10, 2, 0, 2};
		memcpy(pkt, ip, 20);
		uint16_t s = whole_sum(pkt, 20);
		pkt[10] = (uint8_t)(s >> 8);
		pkt[11] = (uint8_t)s;
		for (int i = 20; i < 80; i++)
			pkt[i] = (uint8_t)(i * 5 + 3);
		// As the check holds it: length and offset in host order.
		uint8_t host[80];
		memcpy(host, pkt, 80);
		struct ip *hip = (struct ip *)host;
		hip->ip_len = 60;
		hip->ip_off = 0x4000;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = 30;
		memcpy(mtod(m, uint8_t *), host, 30);
		struct mbuf *n = m_get(M_WAIT, MT_DATA);
		n->m_len = 30 + c.pad;
		memcpy(mtod(n, uint8_t *), host + 30, (size_t)(30 + c.pad));
		m->m_next = n;
		m->m_pkthdr.len = 60 + c.pad;
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		fin.fin_mbuf = m;
		fin.fin_iphdr = mtod(m, uint8_t *);
		fin.fin_paylen = 40;
		fin.fin_pktlen = 60;
		char note[48];
		snprintf(note, sizeof(note), "at %d old %d new %d pad %d", c.at, c.oldlen, c.newlen,
		    c.pad);
		hw_test_note(note);
		const int r = appr_replace(&fin, c.at, c.oldlen, newb, c.newlen);
		KT_EXPECT_EQ(r, c.result);
		if (r == 0) {
			const int inc = c.newlen - c.oldlen;
			uint8_t want[80];
			memcpy(want, pkt, (size_t)c.at);
			memcpy(want + c.at, newb, (size_t)c.newlen);
			memcpy(want + c.at + c.newlen, pkt + c.at + c.oldlen, (size_t)(60 - c.at - c.oldlen));
			KT_ASSERT_EQ(m->m_pkthdr.len, 60 + inc);
			uint8_t got[80];
			m_copydata(m, 0, 60 + inc, got);
			struct ip *gip = (struct ip *)got;
			KT_EXPECT_EQ((int)gip->ip_len, 60 + inc);
			gip->ip_len = htons(gip->ip_len);
			gip->ip_off = htons(gip->ip_off);
			KT_EXPECT_EQ(whole_sum(got, 20), 0);
			KT_EXPECT_EQ(memcmp(got + 12, want + 12, (size_t)(60 + inc - 12)), 0);
			KT_EXPECT_EQ(fin.fin_paylen, 40 + inc);
			KT_EXPECT_EQ(fin.fin_pktlen, 60 + inc);
		}
		m_freem(m);
	}
	// At the largest datagram: 65535 bytes are allowed, one more not.
	static uint8_t big[65536];
	static const int incs[] = {5, 6};
	for (int inc : incs) {
		memset(big, 0x33, sizeof(big));
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		struct ip *bip = (struct ip *)big;
		big[0] = 0x45;
		bip->ip_len = 65530;
		m_copyback(m, 0, 65530, big);
		KT_ASSERT_EQ(m->m_pkthdr.len, 65530);
		fr_info fin;
		memset(&fin, 0, sizeof(fin));
		fin.fin_mbuf = m;
		fin.fin_iphdr = mtod(m, uint8_t *);
		fin.fin_paylen = 65510;
		fin.fin_pktlen = 65530;
		KT_EXPECT_EQ(appr_replace(&fin, 100, 1, newb, 1 + inc), inc == 5 ? 0 : -1);
		m_freem(m);
	}
}

namespace {

// The interface's one IPv4 address made a (host order), the last removed.
void
set_ifaddr(uint32_t a, uint32_t old)
{
	struct in_aliasreq ifra;
	mutex_enter(softnet_lock);
	if (old != 0) {
		memset(&ifra, 0, sizeof(ifra));
		strlcpy(ifra.ifra_name, "tse0", sizeof(ifra.ifra_name));
		struct in_addr ia = {htonl(old)};
		sockaddr_in_init(&ifra.ifra_addr, &ia, 0);
		KT_EXPECT_EQ(in_control(nullptr, SIOCDIFADDR, &ifra, &tec.ec_if, curlwp), 0);
	}
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "tse0", sizeof(ifra.ifra_name));
	struct in_addr ia = {htonl(a)}, m = {htonl(0xffffff00)};
	sockaddr_in_init(&ifra.ifra_addr, &ia, 0);
	sockaddr_in_init(&ifra.ifra_mask, &m, 0);
	ifra.ifra_mask.sin_len = 8;
	KT_EXPECT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, &tec.ec_if, curlwp), 0);
	mutex_exit(softnet_lock);
}

// Whether a UDP datagram's checksum is right over its pseudo-header.
bool
udp_sum_ok(const uint8_t *b, int len)
{
	const int hl = (b[0] & 0xf) * 4;
	uint8_t ph[12 + 256];
	memcpy(ph, b + 12, 8);
	ph[8] = 0;
	ph[9] = IPPROTO_UDP;
	ph[10] = (uint8_t)((len - hl) >> 8);
	ph[11] = (uint8_t)(len - hl);
	memcpy(ph + 12, b + hl, (size_t)(len - hl));
	return whole_sum(ph, 12 + len - hl) == 0;
}

}  // namespace

// A map to the interface's own address: the session takes the address
// the interface has, and when the interface is given another a sync moves
// the session there, checksums following; a session of another rule, or
// TCP, keeps its address.
KTEST(ipf_nat, a_map_to_the_interface_address_follows_it_on_a_sync)
{
	reset();
	set_ifaddr(0x0a090001, 0);
	ipnat r = mkmap("10.1.0.0", 24, "0.0.0.0", 32);
	strlcpy(r.nr_ifnames[0], "tse0", sizeof(r.nr_ifnames[0]));
	KT_ASSERT_EQ(add(r), 0);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	expect_as(res, len, "udp_a_mapped");
	KT_EXPECT_EQ(run("syn1300", 1, res, &len), 1);
	expect_as(res, len, "syn1300_mapped");
	KT_EXPECT_EQ(nat_stats.ns_inuse, 2u);
	set_ifaddr(0x0a090007, 0x0a090001);
	const int running = fr_running;
	fr_running = 0;
	fr_natsync(&tec.ec_if);
	// Not while the filter is stopped.
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	expect_as(res, len, "udp_a_mapped");
	fr_running = 1;
	fr_natsync(&tec.ec_if);
	fr_running = running;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	const nat_packet *o = packet("udp_a");
	KT_ASSERT_EQ(len, o->len);
	KT_EXPECT_EQ(be32dec(res + 12), 0x0a090007u);
	KT_EXPECT_EQ(memcmp(res + 16, o->bytes + 16, 10), 0);
	KT_EXPECT_EQ(memcmp(res + 28, o->bytes + 28, (size_t)(len - 28)), 0);
	KT_EXPECT(udp_sum_ok(res, len));
	// The reply to the new address comes back to the inside host.
	const nat_packet *rp = packet("udp_reply");
	uint8_t b[256];
	memcpy(b, rp->bytes, (size_t)rp->len);
	be32enc(b + 16, 0x0a090007);
	b[26] = b[27] = 0;	// no UDP sum: only the addresses are looked at
	KT_EXPECT_EQ(through(b, rp->len, 0, res, &len), 1);
	KT_EXPECT_EQ(be32dec(res + 16), be32dec(o->bytes + 12));
	// The TCP session kept the address it had.
	KT_EXPECT_EQ(run("syn1300", 1, res, &len), 1);
	expect_as(res, len, "syn1300_mapped");
}

namespace {

// A segment of the FTP control connection: the named one's addresses and
// ports with the given numbers and n payload bytes, its sums right.
int
segment(const char *like, uint32_t seq, uint32_t ack, int n, uint8_t *b)
{
	const nat_packet *p = packet(like);
	memcpy(b, p->bytes, 40);
	const int len = 40 + n;
	b[2] = (uint8_t)(len >> 8);
	b[3] = (uint8_t)len;
	b[10] = b[11] = 0;
	uint16_t s = whole_sum(b, 20);
	b[10] = (uint8_t)(s >> 8);
	b[11] = (uint8_t)s;
	be32enc(b + 24, seq);
	be32enc(b + 28, ack);
	b[32] = 5 << 4;
	b[33] = 0x18;	// PUSH, ACK
	for (int i = 0; i < n; i++)
		b[40 + i] = (uint8_t)('a' + i);
	uint8_t ph[12 + 64];
	memcpy(ph, b + 12, 8);
	ph[8] = 0;
	ph[9] = IPPROTO_TCP;
	ph[10] = 0;
	ph[11] = (uint8_t)(20 + n);
	b[36] = b[37] = 0;
	memcpy(ph + 12, b + 20, (size_t)(20 + n));
	s = whole_sum(ph, 12 + 20 + n);
	b[36] = (uint8_t)(s >> 8);
	b[37] = (uint8_t)s;
	return len;
}

}  // namespace

// A proxy that grows an incoming payload: later incoming segments move up
// by the growth, the inside host's acknowledgements past the grown
// segment come back down by it, those before it stay; the offset found
// by the first segment past the change.
KTEST(ipf_nat, an_incoming_length_change_shifts_later_segments_and_the_replies_acks)
{
	reset();
	KT_EXPECT_EQ(appr_add(&tcp_proxy), 0);
	KT_EXPECT_EQ(add(proxied(6, "tstp", 21)), 0);
	memset(&tp, 0, sizeof(tp));
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("ftp_a1", 1, res, &len), 1);
	const struct {
		int out;
		uint32_t seq, ack;
		int grow;	// what the proxy says of this segment
		uint32_t want_seq, want_ack;
	} steps[] = {
		// The server's segment at 5000 grows by 2 on its way in.
		{0, 5000, 1004, 2, 5000, 1004},
		// Its next segment moves up by 2.
		{0, 5004, 1004, 0, 5006, 1004},
		{0, 5008, 1004, 0, 5010, 1004},
		// The inside host acknowledges in its numbering: past the grown
		// segment 2 less, at or before it as it is.
		{1, 1004, 5012, 0, 1004, 5010},
		{1, 1004, 5006, 0, 1004, 5004},
		{1, 1004, 5003, 0, 1004, 5003},
		{1, 1004, 5000, 0, 1004, 5000},
		// A retransmission of the grown segment keeps its number.
		{0, 5000, 1004, 0, 5000, 1004},
	};
	for (const auto &st : steps) {
		uint8_t b[128];
		const int n = segment(st.out ? "ftp_a1" : "ftp_b1", st.seq, st.ack, 4, b);
		tp.in_result = st.grow != 0 ? appr_result(APR_CONTINUE, st.grow) : 0;
		char note[48];
		snprintf(note, sizeof(note), "%s seq %u ack %u", st.out ? "out" : "in", st.seq, st.ack);
		hw_test_note(note);
		KT_EXPECT_EQ(through(b, n, st.out, res, &len), 1);
		KT_EXPECT_EQ(be32dec(res + 24), st.want_seq);
		KT_EXPECT_EQ(be32dec(res + 28), st.want_ack);
	}
	tp.in_result = 0;
	KT_EXPECT_EQ(flush(0), 1);
	KT_EXPECT_EQ(flush(1), 1);
	KT_EXPECT_EQ(appr_del(&tcp_proxy), 0);
}

namespace {

// A TCP segment's checksum right over its pseudo-header.
bool
tcp_sum_ok(const uint8_t *b, int len)
{
	const int hl = (b[0] & 0xf) * 4;
	uint8_t ph[12 + 256];
	memcpy(ph, b + 12, 8);
	ph[8] = 0;
	ph[9] = IPPROTO_TCP;
	ph[10] = (uint8_t)((len - hl) >> 8);
	ph[11] = (uint8_t)(len - hl);
	memcpy(ph + 12, b + hl, (size_t)(len - hl));
	return whole_sum(ph, 12 + len - hl) == 0;
}

}  // namespace

// The address and port each form of map rule hands out, flow by flow
// from inside hosts to one peer and port: to 0/0 the host's own; ports
// by host and source port under an automatic port map, the next port on
// a clash; an address range in turn until its addresses run out for the
// flow's ports. Every translated datagram's sum is right.
KTEST(ipf_nat, each_map_form_hands_out_its_address_and_port)
{
	enum { TO_ANY, AUTOPORT, RANGE, RANGE3 };
	const struct {
		int form;
		const char *src;
		int sport;
		const char *want;	// null: refused
		int wport;
	} flows[] = {
		{TO_ANY, "10.1.0.2", 1234, "10.1.0.2", 1234},
		{TO_ANY, "10.1.0.3", 1234, "10.1.0.3", 1234},
		// Port sport mod 100 + 100 x (host mod 4) + 1024; a host sharing
		// another's block and port is refused.
		{AUTOPORT, "10.1.0.2", 1234, "10.9.0.1", 1258},
		{AUTOPORT, "10.1.0.3", 1234, "10.9.0.1", 1358},
		{AUTOPORT, "10.1.0.6", 1234, nullptr, 0},
		{AUTOPORT, "10.1.0.2", 1299, "10.9.0.1", 1323},
		{AUTOPORT, "10.1.0.5", 1200, "10.9.0.1", 1124},
		// 10.9.0.5-10.9.0.6 for the same ports: two hosts, not a third;
		// another source port goes on the first address again.
		{RANGE, "10.1.0.2", 1234, "10.9.0.5", 1234},
		{RANGE, "10.1.0.3", 1234, "10.9.0.6", 1234},
		{RANGE, "10.1.0.4", 1234, nullptr, 0},
		{RANGE, "10.1.0.4", 1500, "10.9.0.5", 1500},
		// 10.9.0.5-10.9.0.7: three clashing flows, each its address.
		{RANGE3, "10.1.0.2", 1234, "10.9.0.5", 1234},
		{RANGE3, "10.1.0.3", 1234, "10.9.0.6", 1234},
		{RANGE3, "10.1.0.4", 1234, "10.9.0.7", 1234},
		{RANGE3, "10.1.0.8", 1234, nullptr, 0},
	};
	int form = -1;
	for (const auto &f : flows) {
		if (f.form != form) {
			form = f.form;
			reset();
			ipnat r = mkmap("10.1.0.0", 24, form == TO_ANY ? "0.0.0.0" : "10.9.0.1",
			    form == TO_ANY ? 0 : 32);
			if (form == AUTOPORT) {
				r.nr_flags |= NR_AUTOPORTMAP | NR_UDP;
				r.nr_ppip = 100;
				r.nr_ippip = 4;
				r.nr_pmin = 1024;
				r.nr_pmax = 65535;
			} else if (form == RANGE || form == RANGE3) {
				r.nr_flags |= NR_IPRANGE;
				r.nr_outip[0] = a4("10.9.0.5");
				r.nr_outmsk[0] = a4(form == RANGE ? "10.9.0.6" : "10.9.0.7");
			}
			KT_ASSERT_EQ(add(r), 0);
		}
		uint8_t res[256];
		int len;
		char note[48];
		snprintf(note, sizeof(note), "form %d %s:%d", f.form, f.src, f.sport);
		hw_test_note(note);
		const int r = variant("udp_a", 1, f.src, f.sport, -1, res, &len);
		if (f.want == nullptr) {
			KT_EXPECT_EQ(r, -1);
			continue;
		}
		KT_EXPECT_EQ(r, 1);
		KT_EXPECT_EQ(be32dec(res + 12), ntohl(a4(f.want)));
		KT_EXPECT_EQ(be16dec(res + 20), f.wport);
		KT_EXPECT_EQ(be16dec(res + 22), 53);
		KT_EXPECT_EQ(memcmp(res + 16, packet("udp_a")->bytes + 16, 4), 0);
	}
}

// Redirects to 0/0 keep the destination and change only its port; two
// round-robin redirects of one address take the flows in turn.
KTEST(ipf_nat, redirects_to_any_address_and_in_turn)
{
	reset();
	KT_EXPECT_EQ(add(mkrdr("10.9.0.9", 32, 8005, 8005, "0.0.0.0", 0, 80)), 0);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("tcp_8005", 0, res, &len), 1);
	const nat_packet *p = packet("tcp_8005");
	KT_EXPECT_EQ(memcmp(res + 12, p->bytes + 12, 8), 0);
	KT_EXPECT_EQ(be16dec(res + 22), 80);
	KT_EXPECT(tcp_sum_ok(res, len));

	reset();
	ipnat a = mkrdr("10.9.0.9", 32, 8005, 8005, "10.1.0.2", 32, 80);
	a.nr_flags |= NR_ROUNDR;
	ipnat b = mkrdr("10.9.0.9", 32, 8005, 8005, "10.1.0.3", 32, 80);
	b.nr_flags |= NR_ROUNDR;
	KT_ASSERT_EQ(add(a), 0);
	KT_ASSERT_EQ(add(b), 0);
	const char *const want[4] = {"10.1.0.2", "10.1.0.3", "10.1.0.2", "10.1.0.3"};
	for (int i = 0; i < 4; i++) {
		// Each flow from its own client port.
		KT_EXPECT_EQ(variant("tcp_8005", 0, nullptr, 6000 + i, -1, res, &len), 1);
		KT_EXPECT_EQ(be32dec(res + 16), ntohl(a4(want[i])));
		KT_EXPECT_EQ(be16dec(res + 22), 80);
	}
}

// A map-block block runs out: hosts that share a block and port take the
// block's next ports in turn until it has none; a query without ports
// gets no second try; the address is the host's block number under the
// outside mask.
KTEST(ipf_nat, a_map_block_block_runs_out_and_queries_get_no_second_try)
{
	reset();
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.0", 30);
	r.nr_kind = NR_MAPBLOCK;
	r.nr_ppip = 3;
	r.nr_ippip = 2;
	r.nr_flags = NR_TCP | NR_UDP;
	KT_EXPECT_EQ(add(r), 0);
	const struct {
		const char *src;
		const char *addr;	// null: refused
		int port;
	} cases[] = {
		// Host b: address (b / 2) mod 4, ports 1024 + 3 x (b mod 2) on,
		// 1234 mod 3 into them first.
		{"10.1.0.2", "10.9.0.1", 1025},
		{"10.1.0.3", "10.9.0.1", 1028},
		{"10.1.0.5", "10.9.0.2", 1028},
		{"10.1.0.8", "10.9.0.0", 1025},
		// Hosts 10, 18 and 26 have host 2's address and block: the
		// block's next two ports, then none.
		{"10.1.0.10", "10.9.0.1", 1026},
		{"10.1.0.18", "10.9.0.1", 1024},
		{"10.1.0.26", nullptr, 0},
	};
	for (const auto &c : cases) {
		uint8_t res[256];
		int len;
		hw_test_note(c.src);
		const int got = variant("udp_a", 1, c.src, 1234, -1, res, &len);
		if (c.addr == nullptr) {
			KT_EXPECT_EQ(got, -1);
			continue;
		}
		KT_EXPECT_EQ(got, 1);
		KT_EXPECT_EQ(be32dec(res + 12), ntohl(a4(c.addr)));
		KT_EXPECT_EQ((int)be16dec(res + 20), c.port);
	}
	// Echo queries of one identifier from hosts sharing an address: the
	// second has no port to move to.
	reset();
	r.nr_flags = 0;
	KT_EXPECT_EQ(add(r), 0);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(variant("echo_a", 1, "10.1.0.2", -1, -1, res, &len), 1);
	KT_EXPECT_EQ(be32dec(res + 12), ntohl(a4("10.9.0.1")));
	KT_EXPECT_EQ(variant("echo_a", 1, "10.1.0.10", -1, -1, res, &len), -1);
}

namespace {

// A PPTP control message of the given type and length (header, magic
// cookie, type), zeros after.
int
pptp_msg(uint16_t type, int len, uint8_t *m, uint32_t magic = 0x1a2b3c4d)
{
	memset(m, 0, (size_t)len);
	be16enc(m, (uint16_t)len);
	be16enc(m + 2, 1);
	be32enc(m + 4, magic);
	be16enc(m + 8, type);
	return len;
}

// The control connection's next segment from one side, its numbers kept.
struct pptp_conn {
	uint32_t seq[2];
	int send(int side, const uint8_t *data, int n)
	{
		const nat_packet *p = packet(side == 0 ? "pp_04" : "pp_05");
		uint8_t b[256];
		if (40 + n > (int)sizeof(b))
			return -2;	// the test's own fault
		memcpy(b, p->bytes, 40);
		const int len = 40 + n;
		b[2] = (uint8_t)(len >> 8);
		b[3] = (uint8_t)len;
		b[10] = b[11] = 0;
		uint16_t s = whole_sum(b, 20);
		b[10] = (uint8_t)(s >> 8);
		b[11] = (uint8_t)s;
		be32enc(b + 24, seq[side]);
		be32enc(b + 28, seq[1 - side]);
		b[32] = 5 << 4;
		b[33] = 0x18;
		b[36] = b[37] = 0;
		memcpy(b + 40, data, (size_t)n);
		uint8_t ph[12 + 256];
		memcpy(ph, b + 12, 8);
		ph[8] = 0;
		ph[9] = IPPROTO_TCP;
		ph[10] = (uint8_t)((20 + n) >> 8);
		ph[11] = (uint8_t)(20 + n);
		memcpy(ph + 12, b + 20, (size_t)(20 + n));
		s = whole_sum(ph, 12 + 20 + n);
		b[36] = (uint8_t)(s >> 8);
		b[37] = (uint8_t)s;
		seq[side] += (uint32_t)n;
		uint8_t res[256];
		int rlen;
		return through(b, len, side == 0 ? 1 : 0, res, &rlen);
	}
};

}  // namespace

// The PPTP proxy follows each side's control messages by type: a reply
// type (2, 4, 6) only after the other side's request, any other type
// from 1 to 15, none past; a message whose header comes in two segments
// counts once it is whole.
KTEST(ipf_nat, pptp_follows_control_messages_by_type_and_across_segments)
{
	reset();
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	r.nr_p = IPPROTO_TCP;
	r.nr_flags |= NR_TCP;
	strlcpy(r.nr_plabel, "pptp", sizeof(r.nr_plabel));
	r.nr_tuc.ftu_dst.frp_port = 1723;
	KT_EXPECT_EQ(add(r), 0);
	play("pp", 1, 9);
	KT_ASSERT(ap_sess_list != nullptr && ap_sess_list->aps_data != nullptr);
	pptp_info *pi = (pptp_info *)ap_sess_list->aps_data;
	pptp_conn c = {{pi->pi_side[0].pts_next, pi->pi_side[1].pts_next}};
	const struct {
		int side;
		uint16_t type;
		int len;
		int client, server;	// the states after
	} steps[] = {
		{0, 5, 16, 5, pi->pi_side[1].pts_state},
		{1, 6, 20, 5, 6},
		{1, 4, 16, 5, 6},
		{0, 15, 24, 15, 6},
		{0, 16, 16, 15, 6},
		{0, 0, 16, 15, 6},
		{1, 2, 16, 15, 6},
		{0, 1, 16, 1, 6},
		{1, 2, 156, 1, 2},
		{0, 3, 16, 3, 2},
		{1, 4, 16, 3, 4},
	};
	for (const auto &st : steps) {
		uint8_t m[200];
		const int n = pptp_msg(st.type, st.len, m);
		char note[32];
		snprintf(note, sizeof(note), "side %d type %u", st.side, st.type);
		hw_test_note(note);
		KT_EXPECT_EQ(c.send(st.side, m, n), 1);
		KT_EXPECT_EQ(pi->pi_side[0].pts_state, st.client);
		KT_EXPECT_EQ(pi->pi_side[1].pts_state, st.server);
		KT_EXPECT_EQ(pi->pi_side[st.side].pts_next, c.seq[st.side]);
	}
	// An echo request whose header is split after 1 and 5 bytes, then
	// after 12.
	uint8_t m[32];
	pptp_msg(5, 16, m);
	KT_EXPECT_EQ(c.send(0, m, 1), 1);
	KT_EXPECT_EQ(c.send(0, m + 1, 4), 1);
	KT_EXPECT_EQ(pi->pi_side[0].pts_state, 3);
	KT_EXPECT_EQ(pi->pi_side[0].pts_next, c.seq[0]);
	KT_EXPECT_EQ(c.send(0, m + 5, 7), 1);
	KT_EXPECT_EQ(pi->pi_side[0].pts_state, 3);
	KT_EXPECT_EQ(c.send(0, m + 12, 4), 1);
	KT_EXPECT_EQ(pi->pi_side[0].pts_state, 5);
	// A message past the buffer's size, over two segments, is passed by
	// without being judged; the one after it is.
	uint8_t big[200];
	memset(big, 0, sizeof(big));
	be16enc(big, PPTP_BUFSZ + 1);
	be16enc(big + 2, 1);
	be32enc(big + 4, PPTP_MAGIC);
	be16enc(big + 8, 15);
	KT_EXPECT_EQ(c.send(0, big, 200), 1);
	memset(big, 0, sizeof(big));
	KT_EXPECT_EQ(c.send(0, big, 200), 1);
	KT_EXPECT_EQ(c.send(0, big, PPTP_BUFSZ + 1 - 400), 1);
	KT_EXPECT_EQ(pi->pi_side[0].pts_state, 5);
	pptp_msg(1, 16, m);
	KT_EXPECT_EQ(c.send(0, m, 16), 1);
	KT_EXPECT_EQ(pi->pi_side[0].pts_state, 1);
	// A header one byte short of whole is not judged yet.
	pptp_msg(5, 16, m);
	KT_EXPECT_EQ(c.send(0, m, 7), 1);
	KT_EXPECT_EQ(pi->pi_side[0].pts_state, 1);
	KT_EXPECT_EQ(pi->pi_side[0].pts_next, c.seq[0]);
	KT_EXPECT_EQ(c.send(0, m + 7, 9), 1);
	KT_EXPECT_EQ(pi->pi_side[0].pts_state, 5);
	KT_EXPECT_EQ(flush(0), 2);
}

namespace {

// The FTP control connection of the "fk" dialogue after its handshake
// and banner (steps 1-4) or after its login (steps 1-16): text segments
// from the client (side 0, outbound) or the server, each side's numbers
// and the shift the proxy's rewrites left on them kept.
struct ftp_conn {
	uint32_t seq[2];
	int shift[2];
	uint8_t res[256];
	int reslen;
	bool numbers_ok;

	void open(int steps)
	{
		reset();
		KT_EXPECT_EQ(add(ftp_rule(mkmap("10.1.0.0", 24, "10.9.0.100", 32))), 0);
		play("fk", 1, steps);
		// Each side's next number from the dialogue's last packets.
		seq[0] = seq[1] = 0;
		for (int i = 1; i <= steps; i++) {
			char name[16];
			snprintf(name, sizeof(name), "fk_%02d", i);
			const nat_packet *p = packet(name);
			const int side = p->bytes[12 + 3] == 2 && p->bytes[12] == 10 &&
			    p->bytes[13] == 1 ? 0 : 1;
			const int hl = (p->bytes[0] & 0xf) * 4;
			const int dl = p->len - hl - (p->bytes[hl + 12] >> 4) * 4;
			const uint8_t fl = p->bytes[hl + 13];
			seq[side] = be32dec(p->bytes + hl + 4) + (uint32_t)dl +
			    ((fl & (TH_SYN | TH_FIN)) != 0 ? 1u : 0u);
		}
		shift[0] = shift[1] = 0;
	}
	static ftp_info *info()
	{
		return ap_sess_list != nullptr ? (ftp_info *)ap_sess_list->aps_data : nullptr;
	}
	int send(int side, const char *text)
	{
		const int n = (int)strlen(text);
		const nat_packet *p = packet(side == 0 ? "fk_03" : "fk_02");
		uint8_t b[256];
		if (40 + n > (int)sizeof(b))
			return -2;	// the test's own fault
		memcpy(b, p->bytes, 40);
		const int len = 40 + n;
		b[2] = (uint8_t)(len >> 8);
		b[3] = (uint8_t)len;
		b[10] = b[11] = 0;
		uint16_t s = whole_sum(b, 20);
		b[10] = (uint8_t)(s >> 8);
		b[11] = (uint8_t)s;
		be32enc(b + 24, seq[side]);
		be32enc(b + 28, seq[1 - side] + (uint32_t)shift[1 - side]);
		b[32] = 5 << 4;
		b[33] = 0x18;
		b[36] = b[37] = 0;
		memcpy(b + 40, text, (size_t)n);
		uint8_t ph[12 + 256];
		memcpy(ph, b + 12, 8);
		ph[8] = 0;
		ph[9] = IPPROTO_TCP;
		ph[10] = (uint8_t)((20 + n) >> 8);
		ph[11] = (uint8_t)(20 + n);
		memcpy(ph + 12, b + 20, (size_t)(20 + n));
		s = whole_sum(ph, 12 + 20 + n);
		b[36] = (uint8_t)(s >> 8);
		b[37] = (uint8_t)s;
		const int r = through(b, len, side == 0 ? 1 : 0, res, &reslen);
		// What left carries the sender's number moved by the rewrites
		// before it, and the peer's acknowledgement moved back by them.
		numbers_ok = r != 1 || (be32dec(res + 24) == seq[side] + (uint32_t)shift[side] &&
		    be32dec(res + 28) == seq[1 - side]);
		seq[side] += (uint32_t)n;
		if (r == 1)
			shift[side] += reslen - len;
		return r;
	}
	// The payload that left, compared with the text it must be.
	bool left_as(const char *text)
	{
		const int n = (int)strlen(text);
		return numbers_ok && reslen == 40 + n && memcmp(res + 40, text, (size_t)n) == 0;
	}
};

}  // namespace

// FTP lines judged at the bounds of their parsing: command letters at
// the ends of both cases, three- and four-letter commands, the shortest
// lines, reply codes by their digits, continuation lines, the least
// lengths of PORT, 227 and 229 and the ports below 1024; what each
// rewrite leaves is compared byte by byte and every sum is right.
KTEST(ipf_nat, ftp_lines_judged_at_the_bounds_of_their_parsing)
{
	const char *const SAME = nullptr;
	const struct {
		int open;	// the dialogue's steps played first (0: go on)
		int side;
		const char *text;
		int result;
		const char *after;	// what leaves (null: the text itself)
		int junk, cmds;		// the sender's after (-1: not checked)
		int sessions;		// NAT sessions after
	} steps[] = {
		// Command letters: a-z and A-Z only, the fourth letter or a space
		// or CR after three.
		{4, 0, "aZzA\r\n", 1, SAME, FTPXY_JUNK_OK, 0, 1},
		{4, 0, "@AAA\r\n", -1, nullptr, -1, -1, 1},
		{4, 0, "[AAA\r\n", -1, nullptr, -1, -1, 1},
		{4, 0, "`AAA\r\n", -1, nullptr, -1, -1, 1},
		{4, 0, "{AAA\r\n", -1, nullptr, -1, -1, 1},
		{4, 0, "A@AA\r\n", -1, nullptr, -1, -1, 1},
		{4, 0, "AA{A\r\n", -1, nullptr, -1, -1, 1},
		{4, 0, "NOOPX\r\n", -1, nullptr, -1, -1, 1},
		{4, 0, "CWD x\r\n", 1, SAME, FTPXY_JUNK_OK, 0, 1},
		{4, 0, "CWD\r\n", 1, SAME, FTPXY_JUNK_OK, 0, 1},
		{4, 0, "CWDx\r\n", 1, SAME, FTPXY_JUNK_OK, 0, 1},
		{4, 0, "CW1 \r\n", -1, nullptr, -1, -1, 1},
		// PASV in either case noted, a near name not.
		{4, 0, "pasv\r\n", 1, SAME, FTPXY_JUNK_OK, FTPXY_C_PASV, 1},
		{0, 0, "PASW\r\n", 1, SAME, FTPXY_JUNK_OK, 0, 1},
		{0, 0, "PASV\r\n", 1, SAME, FTPXY_JUNK_OK, FTPXY_C_PASV, 1},
		// Four bytes are a line too short to judge, passed by; five without
		// a line end wait for it.
		{4, 0, "AB\r\n", 1, SAME, FTPXY_JUNK_OK, 0, 1},
		{4, 0, "NOOP ", 1, SAME, FTPXY_JUNK_EOL, 0, 1},
		{0, 0, "\r\n", 1, SAME, FTPXY_JUNK_OK, 0, 1},
		// Reply codes: three digits 0-9, then a space or a dash.
		{4, 1, "090 x\r\n", 1, SAME, FTPXY_JUNK_OK, 90, 1},
		{0, 1, "909 x\r\n", 1, SAME, FTPXY_JUNK_OK, 909, 1},
		{0, 1, "/00 x\r\n", 1, SAME, -1, 909, 1},
		{0, 1, ":00 x\r\n", 1, SAME, -1, 909, 1},
		{0, 1, "0:0 x\r\n", 1, SAME, -1, 909, 1},
		{0, 1, "00: x\r\n", 1, SAME, -1, 909, 1},
		{0, 1, "123 \r\n", 1, SAME, FTPXY_JUNK_OK, 123, 1},
		{0, 1, "211-a\r\n", 1, SAME, FTPXY_JUNK_CONT, 123, 1},
		{0, 1, " b\r\n", 1, SAME, FTPXY_JUNK_CONT, 123, 1},
		{0, 1, "211 end\r\n", 1, SAME, FTPXY_JUNK_OK, 211, 1},
		{0, 1, "212 ", 1, SAME, FTPXY_JUNK_EOL, 211, 1},
		{0, 1, "x\r\n", 1, SAME, FTPXY_JUNK_OK, 212, 1},
		// Not logged in: a PORT passes as it is and opens nothing.
		{4, 0, "PORT 10,1,0,2,4,1\r\n", 1, SAME, FTPXY_JUNK_OK, 0, 1},
		// Logged in: ports from 1024 on are rewritten and opened.
		{16, 0, "PORT 10,1,0,2,4,0\r\n", 1, "PORT 10,9,0,100,4,0\r\n", FTPXY_JUNK_OK, 0, 2},
		{0, 0, "PORT 10,1,0,2,3,255\r\n", 1, SAME, FTPXY_JUNK_OK, 0, 2},
		{0, 0, "PORT 10,1,0,2,4,7)\r\n", 1, "PORT 10,9,0,100,4,7\r\n", FTPXY_JUNK_OK, 0, 3},
		{0, 0, "PORT 10,1,0,2,4\r\n", 1, SAME, FTPXY_JUNK_OK, 0, 3},
		{0, 0, "PORT 10,1,0,2,4,8x\r\n", 1, SAME, FTPXY_JUNK_OK, 0, 3},
		// 17 bytes are too short to be read, 18 are read.
		{0, 0, "PORT 1,1,0,2,43\r\n", 1, SAME, FTPXY_JUNK_OK, 0, 3},
		{0, 0, "PORT 1,1,0,2,4,3\r\n", -1, nullptr, -1, -1, 3},
		// 227 from 39 bytes on, 229 from 47.
		{16, 1, "227 Entering Passive Mod10,2,0,2,4,1\r\n", 1, SAME, FTPXY_JUNK_OK, 227, 1},
		{0, 1, "227 Entering Passive Mode10,2,0,2,4,2\r\n", 1,
		    "227 Entering Passive Mode 10,2,0,2,4,2\r\n", FTPXY_JUNK_OK, 227, 2},
		{0, 1, "227 entering passive mode (10,2,0,2,4,3).\r\n", 1,
		    "227 Entering Passive Mode (10,2,0,2,4,3)\r\n", FTPXY_JUNK_OK, 227, 3},
		{0, 1, "227 Entering Passive Mode (10,2,0,2,4,4\r\n", 1,
		    "227 Entering Passive Mode (10,2,0,2,4,4)\r\n", FTPXY_JUNK_OK, 227, 4},
		{0, 1, "227 Entering Passive Mode (10,2,0,3,4,5)\r\n", 1, SAME, FTPXY_JUNK_OK, 227, 4},
		{0, 1, "227 Entering Passive Mxde (10,2,0,2,4,6)\r\n", 1, SAME, FTPXY_JUNK_OK, 227, 4},
		{0, 1, "227 Entering Passive Mode (10,2,0,2,4)\r\n", 1, SAME, FTPXY_JUNK_OK, 227, 4},
		{0, 1, "227 Entering Passive Mode (10,2,0,2,4,7x\r\n", 1, SAME, FTPXY_JUNK_OK, 227, 4},
		{0, 1, "229 Entering Extended Passive Mxde (|||2004|)\r\n", 1, SAME, FTPXY_JUNK_OK, 229,
		    4},
		{0, 1, "229 Entering Extended Passive Mode (|||)\r\n", 1, SAME, FTPXY_JUNK_OK, 229, 4},
		{0, 1, "229 Entering Extended Passive Mode (|||2005x\r\n", 1, SAME, FTPXY_JUNK_OK, 229,
		    4},
		{0, 1, "229 Entering Extended Passive Mod (|||2001|)\r\n", 1, SAME, FTPXY_JUNK_OK, 229,
		    4},
		{0, 1, "229 Entering Extended Passive Mode (|||2002|)\r\n", 1, SAME, FTPXY_JUNK_OK, 229,
		    5},
		{0, 1, "229 Entering Extended Passive Mode:  |||2003|\r\n", 1,
		    "229 Entering Extended Passive Mode (|||2003|)\r\n", FTPXY_JUNK_OK, 229, 6},
	};
	ftp_conn c;
	int i = 0;
	for (const auto &st : steps) {
		if (st.open != 0)
			c.open(st.open);
		char note[80];
		snprintf(note, sizeof(note), "step %d side %d %s", i++, st.side, st.text);
		hw_test_note(note);
		KT_EXPECT_EQ(c.send(st.side, st.text), st.result);
		if (st.result == 1) {
			KT_EXPECT(c.left_as(st.after == nullptr ? st.text : st.after));
			KT_EXPECT(tcp_sum_ok(c.res, c.reslen));
		}
		const ftp_info *f = ftp_conn::info();
		if (st.result == -1)
			KT_EXPECT(f == nullptr);
		else if (f != nullptr) {
			if (st.junk >= 0)
				KT_EXPECT_EQ(f->fx_side[st.side].fs_junk, st.junk);
			if (st.cmds >= 0)
				KT_EXPECT_EQ(f->fx_side[st.side].fs_cmds, st.cmds);
		} else
			KT_EXPECT(f != nullptr);
		KT_EXPECT_EQ(nat_stats.ns_inuse, (uint32_t)st.sessions);
	}
	(void)flush(1);
	(void)flush(0);
}

// The login dialogue by each reply a step can get: an account asked for
// after PASS (332) and given by ACCT, on its own and after AUTH; a
// positive reply ending the login only after USER, PASS, ACCT or their
// AUTH forms, otherwise moving three steps on; a refusal starting over.
KTEST(ipf_nat, ftp_login_by_each_reply_a_step_can_get)
{
	const struct {
		int open;
		int side;
		const char *text;
		int passok;	// after the line
	} steps[] = {
		{4, 0, "USER u\r\n", 2},
		{0, 1, "331 pw\r\n", 3},
		{0, 0, "PASS p\r\n", 4},
		{0, 1, "332 acct\r\n", 5},
		{0, 0, "ACCT a\r\n", 10},
		{0, 1, "230 ok\r\n", 0},
		{4, 0, "AUTH x\r\n", 6},
		{0, 1, "334 go\r\n", 7},
		{0, 0, "USER u\r\n", 12},
		{0, 1, "331 pw\r\n", 13},
		{0, 0, "PASS p\r\n", 14},
		{0, 1, "332 acct\r\n", 15},
		{0, 0, "ACCT a\r\n", 10},
		{0, 1, "332 more\r\n", 0},
		// A positive reply straight after each step.
		{4, 0, "XAUT u\r\n", 2},
		{0, 1, "230 ok\r\n", 0},
		{4, 0, "USER u\r\n", 2},
		{0, 1, "331 pw\r\n", 3},
		{0, 0, "PASS p\r\n", 4},
		{0, 1, "230 ok\r\n", 0},
		{4, 0, "AUTH x\r\n", 6},
		{0, 1, "234 ok\r\n", 9},
		{0, 0, "USER u\r\n", 12},
		{0, 1, "232 ok\r\n", 0},
		{4, 0, "AUTH x\r\n", 6},
		{0, 1, "334 go\r\n", 7},
		{0, 0, "ADAT d\r\n", 8},
		{0, 1, "235 ok\r\n", 11},
		{0, 0, "ACCT a\r\n", 11},
		{0, 1, "230 ok\r\n", 11},
		{4, 0, "AUTH x\r\n", 6},
		{0, 1, "334 go\r\n", 7},
		{0, 0, "USER u\r\n", 12},
		{0, 1, "331 pw\r\n", 13},
		{0, 0, "PASS p\r\n", 14},
		{0, 1, "230 ok\r\n", 0},
		// Steps out of turn move nothing; a refusal starts over.
		{4, 0, "PASS p\r\n", 1},
		{0, 0, "ACCT a\r\n", 1},
		{0, 0, "USER u\r\n", 2},
		{0, 0, "ACCT a\r\n", 2},
		{0, 1, "431 no\r\n", 1},
		{0, 0, "USER u\r\n", 2},
		{0, 1, "530 no\r\n", 1},
		{0, 0, "USER u\r\n", 2},
		{0, 1, "130 hm\r\n", 2},
	};
	ftp_conn c;
	int i = 0;
	for (const auto &st : steps) {
		if (st.open != 0)
			c.open(st.open);
		char note[48];
		snprintf(note, sizeof(note), "step %d %s", i++, st.text);
		hw_test_note(note);
		KT_EXPECT_EQ(c.send(st.side, st.text), 1);
		KT_EXPECT(c.left_as(st.text));
		const ftp_info *f = ftp_conn::info();
		KT_ASSERT(f != nullptr);
		KT_EXPECT_EQ(f->fx_passok, st.passok);
	}
	(void)flush(1);
	(void)flush(0);
}

// A TCP session waits on the queue of its side's state, 0 to 11; a state
// outside them puts it on the first; either side by its own state.
KTEST(ipf_nat, a_tcp_session_waits_on_the_queue_of_its_sides_state)
{
	reset();
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("syn1300", 1, res, &len), 1);
	nat *n = nat_instances;
	KT_ASSERT(n != nullptr && n->nat_p == IPPROTO_TCP);
	const struct {
		int state, queue;
	} cases[] = {{-1, 0}, {0, 0}, {1, 1}, {5, 5}, {10, 10}, {11, 11}, {12, 0}, {13, 0}};
	for (int rev = 0; rev < 2; rev++)
		for (const auto &c : cases) {
			n->nat_tqe.qe_state[rev] = c.state;
			n->nat_tqe.qe_state[1 - rev] = 4;
			char note[32];
			snprintf(note, sizeof(note), "side %d state %d", rev, c.state);
			hw_test_note(note);
			fr_setnatqueue(n, rev);
			KT_EXPECT(n->nat_tqe.qe_queue == &nat_tqb[c.queue]);
		}
	KT_EXPECT_EQ(flush(0), 1);
	KT_EXPECT_EQ(flush(1), 1);
}

// Replies the proxy rewrites longer move the server's later segments up,
// the first one right after the change included, and the client's
// acknowledgements back down; a second change adds to the first.
KTEST(ipf_nat, ftp_replies_grown_on_their_way_in_move_the_segments_after_them)
{
	ftp_conn c;
	c.open(16);
	const uint32_t first = c.seq[1];
	const char *const grown = "227 Entering Passive Mode10,2,0,2,4,2\r\n";
	KT_EXPECT_EQ(c.send(1, grown), 1);
	KT_EXPECT(c.left_as("227 Entering Passive Mode 10,2,0,2,4,2\r\n"));
	KT_EXPECT_EQ(c.shift[1], 1);
	// The entry for the data connection: to the port the reply names,
	// from any port of the client, its window the least.
	int opened = 0;
	for (ipstate *is = ips_list; is != nullptr; is = is->se_next)
		if (is->se_proto == IPPROTO_TCP) {
			opened++;
			KT_EXPECT_EQ(is->se_sport, 0);
			KT_EXPECT_EQ(ntohs(is->se_dport), 1026);
			KT_EXPECT_EQ(is->se_tcpwin[0].tw_maxwin, 1u);
		}
	KT_EXPECT_EQ(opened, 1);
	KT_EXPECT_EQ(c.send(1, "220 next\r\n"), 1);
	KT_EXPECT_EQ(be32dec(c.res + 24), first + 39 + 1);
	KT_EXPECT(c.left_as("220 next\r\n"));
	KT_EXPECT_EQ(c.send(0, "NOOP\r\n"), 1);
	KT_EXPECT_EQ(be32dec(c.res + 28), first + 39 + 10);
	KT_EXPECT(c.left_as("NOOP\r\n"));
	KT_EXPECT_EQ(c.send(1, "227 Entering Passive Mode10,2,0,2,4,3\r\n"), 1);
	KT_EXPECT_EQ(c.shift[1], 2);
	KT_EXPECT_EQ(c.send(1, "220 next\r\n"), 1);
	KT_EXPECT(c.left_as("220 next\r\n"));
	KT_EXPECT_EQ(be32dec(c.res + 24), first + 39 + 10 + 39 + 2);
	KT_EXPECT_EQ(c.send(0, "NOOP\r\n"), 1);
	KT_EXPECT(c.left_as("NOOP\r\n"));
	// The proxy takes no old data: the first reply sent again is stopped.
	c.seq[1] = first;
	c.shift[1] = 0;
	KT_EXPECT_EQ(c.send(1, grown), -1);
	(void)flush(1);
	(void)flush(0);
}

// The port of an rcmd message: decimal digits up to the first other byte,
// kept to 16 bits.
KTEST(ipf_nat, rcmd_port_numbers_by_their_digits)
{
	const struct {
		const char *text;
		uint16_t value;
	} cases[] = {
		{"0", 0}, {"9", 9}, {"1023", 1023}, {"65535", 65535}, {"65536", 0}, {"70000", 4464},
		{"/1", 0}, {":1", 0}, {"12/3", 12}, {"12:3", 12}, {"", 0}, {"08\n", 8},
	};
	for (const auto &c : cases) {
		if (ipf_rcmd_atoi(c.text) != c.value)
			hw_test_note(c.text);
		KT_EXPECT_EQ(ipf_rcmd_atoi(c.text), c.value);
	}
}

namespace {

// The session a lookup of a direction finds for the packet's bytes, from
// the given interface.
nat *
lookup(int out, const uint8_t *bytes, int len, u_int p, uint32_t flags, struct ifnet *ifp)
{
	uint8_t buf[256];
	memcpy(buf, bytes, (size_t)len);
	struct ip *ip = (struct ip *)buf;
	ip->ip_len = ntohs(ip->ip_len);
	ip->ip_off = ntohs(ip->ip_off);
	fr_info fin;
	memset(&fin, 0, sizeof(fin));
	fin.fin_sum.ps_version = 4;
	fin.fin_iphdr = buf;
	fin.fin_dir = out;
	fin.fin_iface = ifp;
	KT_EXPECT_EQ(fr_makefrip(20, buf, &fin), 0);
	uint32_t src, dst;
	memcpy(&src, buf + 12, 4);
	memcpy(&dst, buf + 16, 4);
	rw_enter(&ipf_nat, RW_READER);
	nat *n = out ? nat_outlookup(&fin, flags, p, src, dst) : nat_inlookup(&fin, flags, p, src, dst);
	rw_exit(&ipf_nat);
	return n;
}

// A value of the 32 or 16 bits at b + off whose hash with the rest is the
// same as the one there: the same bucket, another key.
void
same_bucket(uint8_t *b, int off, int size, bool inner)
{
	uint32_t v = 0;
	memcpy(&v, b + off, (size_t)size);
	const uint32_t m = (uint32_t)nat_tabsz;
	if (size == 2) {
		// Ports are added to a sum: one table size on.
		v += m;
	} else {
		// An address goes in as k + (k >> 12): find another with that sum
		// the same modulo the table (inner: modulo ~0 first).
		const uint32_t want = inner ? nat_hash(v, 0, 0xffffffffu) % m : nat_hash(v, 0, m);
		uint32_t w = v + 1;
		while ((inner ? nat_hash(w, 0, 0xffffffffu) % m : nat_hash(w, 0, m)) != want)
			w++;
		v = w;
	}
	memcpy(b + off, &v, (size_t)size);
}

}  // namespace

// A session is found by every field of its key, each in its own side's
// word: a packet differing in one field alone, hashed into the session's
// bucket, is not its packet; nor a packet from another interface once the
// session has one, nor one of another protocol or kind.
KTEST(ipf_nat, lookups_compare_every_field_of_the_key_in_the_sessions_bucket)
{
	reset();
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	nat *n = nat_instances;
	KT_ASSERT(n != nullptr);
	struct ifnet other;
	memset(&other, 0, sizeof(other));
	struct ifnet *ours = &tec.ec_if;
	const struct {
		const char *name;
		int out;
		int off, size;	// the field changed (0: none)
		bool inner;	// an address hashed first
		u_int p;
		uint32_t flags;
		struct ifnet *ifp;
		bool found;
	} cases[] = {
		{"udp_a", 1, 0, 0, false, 17, NAT_UDP, ours, true},
		{"udp_a", 1, 0, 0, false, 17, NAT_UDP, nullptr, true},
		{"udp_a", 1, 0, 0, false, 17, NAT_UDP, &other, false},
		{"udp_a", 1, 12, 4, true, 17, NAT_UDP, ours, false},
		{"udp_a", 1, 16, 4, false, 17, NAT_UDP, ours, false},
		{"udp_a", 1, 20, 2, false, 17, NAT_UDP, ours, false},
		{"udp_a", 1, 22, 2, false, 17, NAT_UDP, ours, false},
		{"udp_a", 1, 0, 0, false, 6, NAT_TCP, ours, false},
		{"udp_a", 1, 0, 0, false, 1, 0, ours, false},
		{"udp_a", 1, 0, 0, false, 0, NAT_UDP, ours, true},
		{"udp_a", 1, 0, 0, false, 0, NAT_TCP, ours, false},
		{"udp_a", 1, 0, 0, false, 0, NAT_UDP | NAT_TCP, ours, false},
		{"udp_reply", 0, 0, 0, false, 17, NAT_UDP, ours, true},
		{"udp_reply", 0, 0, 0, false, 17, NAT_UDP, nullptr, true},
		{"udp_reply", 0, 0, 0, false, 17, NAT_UDP, &other, false},
		{"udp_reply", 0, 12, 4, false, 17, NAT_UDP, ours, false},
		{"udp_reply", 0, 16, 4, true, 17, NAT_UDP, ours, false},
		{"udp_reply", 0, 20, 2, false, 17, NAT_UDP, ours, false},
		{"udp_reply", 0, 22, 2, false, 17, NAT_UDP, ours, false},
		{"udp_reply", 0, 0, 0, false, 6, NAT_TCP, ours, false},
		{"udp_reply", 0, 0, 0, false, 0, NAT_UDP, ours, true},
		{"udp_reply", 0, 0, 0, false, 0, NAT_TCP, ours, false},
	};
	for (const auto &c : cases) {
		const nat_packet *p = packet(c.name);
		uint8_t b[256];
		memcpy(b, p->bytes, (size_t)p->len);
		if (c.size != 0)
			same_bucket(b, c.off, c.size, c.inner);
		char note[64];
		snprintf(note, sizeof(note), "%s field %d p %u flags %x ifp %d", c.name, c.off, c.p,
		    c.flags, c.ifp == ours ? 1 : c.ifp == nullptr ? 0 : 2);
		hw_test_note(note);
		// Each way by the interface of its own side: the other side's
		// left unknown.
		n->nat_ifps[c.out ? 0 : 1] = nullptr;
		KT_EXPECT_EQ(lookup(c.out, b, p->len, c.p, c.flags, c.ifp) == n, c.found);
	}
	KT_EXPECT_EQ(flush(0), 1);
	KT_EXPECT_EQ(flush(1), 1);
}

// A saved session as a program reads it, byte by byte: the kernel's
// words empty but the rule word, which holds the session's handle while
// it has a rule, and the queue words but the two TCP states; every other
// byte as it is.
KTEST(ipf_nat, a_saved_session_byte_by_byte)
{
	reset();
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "10.9.0.1", 32)), 0);
	uint8_t res[256];
	int len;
	KT_EXPECT_EQ(run("syn1300", 1, res, &len), 1);
	nat *n = nat_instances;
	KT_ASSERT(n != nullptr && n->nat_nrule != nullptr && n->nat_fr == nullptr &&
	    n->nat_aps == nullptr);
	n->nat_tqe.qe_state[0] = 3;
	n->nat_tqe.qe_state[1] = 7;
	static uint8_t want[NAT_RECSIZE];
	memcpy(want, n, NAT_RECSIZE);
	memset(want, 0, offsetof(nat, nat_flags));
	memcpy(want + offsetof(nat, nat_nrule_slot), &n->nat_handle, 4);
	want[offsetof(nat, nat_tqe_slot) + 32] = 3;
	want[offsetof(nat, nat_tqe_slot) + 33] = 7;
	fr_objhdr oh;
	nat_save *sv = save_area(&oh);
	memset(sv, 0xee, sizeof(*sv));
	sv->sv_next = 0;
	sv->sv_dsize = sizeof(*sv);
	fr_nat_lock = 1;
	KT_EXPECT_EQ(session_op(NATIOC_GETSESSION, &oh), 0);
	fr_nat_lock = 0;
	for (size_t i = 0; i < NAT_RECSIZE; i++)
		if (sv->sv_nat[i] != want[i]) {
			KT_EXPECT_EQ(i, (size_t)-1);
			KT_EXPECT_EQ(sv->sv_nat[i], want[i]);
			break;
		}
	// Its rule's record after the 64 bytes of kernel words, no filter
	// rule, no next session, the size as asked.
	static uint8_t rule[NR_RECSIZE];
	memcpy(rule, n->nat_nrule, NR_RECSIZE);
	memset(rule, 0, 64);
	KT_EXPECT_EQ(memcmp(sv->sv_ipnat, rule, NR_RECSIZE), 0);
	bool empty = true;
	for (size_t i = 0; i < sizeof(sv->sv_fr); i++)
		empty = empty && sv->sv_fr[i] == 0;
	KT_EXPECT(empty);
	KT_EXPECT_EQ(sv->sv_next, 0u);
	KT_EXPECT_EQ(sv->sv_dsize, (int32_t)sizeof(*sv));
	// A second session: the first record names the one after it.
	KT_EXPECT_EQ(run("udp_a", 1, res, &len), 1);
	KT_ASSERT(nat_instances != n && nat_instances->nat_next == n);
	sv->sv_next = 0;
	fr_nat_lock = 1;
	KT_EXPECT_EQ(session_op(NATIOC_GETSESSION, &oh), 0);
	fr_nat_lock = 0;
	KT_EXPECT_EQ(sv->sv_next, n->nat_handle);
	KT_EXPECT_EQ(flush(0), 2);
	KT_EXPECT_EQ(flush(1), 1);
}

// A rule deleted by a caller that holds the table's lock may not sleep
// for its scratch record: without memory it fails and the rule stays;
// with it the rule goes and the masks with the last rule, the lock still
// the caller's. An unknown rule is ESRCH either way.
KTEST(ipf_nat, a_rule_deleted_under_the_callers_lock)
{
	reset();
	ipnat r = mkmap("10.1.0.0", 24, "10.9.0.1", 32);
	KT_EXPECT_EQ(add(r), 0);
	KT_EXPECT(nat_masks != 0);
	const int mode = FWRITE | NAT_KERNARG | NAT_LOCKHELD;
	rw_enter(&ipf_nat, RW_WRITER);
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(fr_nat_ioctl(&r, NATIOC_DELRULE, mode, 0, nullptr), ENOMEM);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(nat_list != nullptr);
	ipnat other = mkmap("10.1.0.0", 24, "10.9.0.2", 32);
	KT_EXPECT_EQ(fr_nat_ioctl(&other, NATIOC_DELRULE, mode, 0, nullptr), ESRCH);
	KT_EXPECT_EQ(fr_nat_ioctl(&r, NATIOC_DELRULE, mode, 0, nullptr), 0);
	KT_EXPECT(nat_list == nullptr);
	KT_EXPECT_EQ(nat_masks, 0u);
	KT_EXPECT(rw_write_held(&ipf_nat));
	rw_exit(&ipf_nat);
	KT_EXPECT_EQ(fr_nat_ioctl(&r, NATIOC_DELRULE, FWRITE | NAT_KERNARG, 0, nullptr), ESRCH);
	KT_EXPECT_EQ(fr_nat_ioctl(&r, NATIOC_DELRULE, NAT_KERNARG, 0, nullptr), EPERM);
}

// A redirect or a map to the interface's own address (0/32) needs the
// interface to have one: without it the packet goes on untranslated and
// the session is counted as one that could not be made.
KTEST(ipf_nat, a_redirect_to_the_interface_address_needs_one)
{
	reset();
	KT_ASSERT(nat_ifaddr(&tec.ec_if) == 0);
	KT_EXPECT_EQ(add(mkrdr("10.9.0.9", 32, 8005, 8005, "0.0.0.0", 32, 80)), 0);
	uint8_t res[256];
	int len;
	const uint32_t bad = nat_stats.ns_badnat;
	const int r = run("tcp_8005", 0, res, &len);
	KT_EXPECT(r != 1);
	const nat_packet *p = packet("tcp_8005");
	KT_EXPECT_EQ(memcmp(res + 12, p->bytes + 12, len - 12), 0);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);
	KT_EXPECT_EQ(nat_stats.ns_badnat, bad + 1);
	// A map to it alike.
	reset();
	KT_EXPECT_EQ(add(mkmap("10.1.0.0", 24, "0.0.0.0", 32)), 0);
	const uint32_t bad2 = nat_stats.ns_badnat;
	KT_EXPECT(run("udp_a", 1, res, &len) != 1);
	const nat_packet *u = packet("udp_a");
	KT_EXPECT_EQ(memcmp(res + 12, u->bytes + 12, len - 12), 0);
	KT_EXPECT_EQ(nat_stats.ns_inuse, 0u);
	KT_EXPECT_EQ(nat_stats.ns_badnat, bad2 + 1);
}

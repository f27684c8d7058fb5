// pf's packet test between mvgbe0's two subnets, as /sbin/init of an ext2
// root: 10.96.1.2/24 and fd00:96:1::2/64 (A's side), 10.96.2.1/24 and
// fd00:96:2::1/64 (B's side), forwarding both;
// pflog0 made and read through the capture device. UDP port 7000 takes
// "status" (answered "running R" and the sixteen reason counters),
// "load" (one transaction: pass everything; on group "mvgbe", block and
// log UDP toward mvgbe0's networks port 9002, quick; on group "all", pass
// UDP to port 9003 with IP options allowed, quick; pass IPv6 with its
// options allowed, quick; UDP in on mvgbe0 to port 9005 routed to tap0,
// quick; everything out on tap0 blocked, quick; then pf started;
// answered "ok" or the first error), "tables" (the tables of the
// reserved ruleset "_pf", answered with their count and each one's name
// and address count), "routed" (the packets in and out of the last two
// rules, and the frames tap0 carried toward the route-to hop), "stop" and
// "start"
// (answered the same way), "log" (every record
// read from pflog0 so far as lines "pflog-frame N HEX" on the console,
// then "pf pkt: log" and their count, answered "ok" and the count),
// "state" (a new ruleset: pass everything; UDP in on mvgbe0 to port 9007
// passed into a state that logs every packet, tags them "seen" and has a
// source node; UDP out to 9007 blocked unless tagged "seen"; answered
// like "load"), "counts" (the states, source nodes and packets in and out
// of that ruleset's rules 1 and 3) and "quit".
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_open, 5)
CALL(u_recvfrom, 29)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_bind, 104)
CALL(u_setsockopt, 105)
CALL(u_sendto, 133)
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_socket, 394)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { O_RDWR = 2, RB_HALT = 8, S_IFCHR = 0x2000, PF_MAJOR = 53, BPF_MAJOR = 32, TAP_MAJOR = 169,
	AF_INET = 2, AF_INET6 = 24, SOCK_DGRAM = 2, SOL_SOCKET = 0xffff, SO_RCVTIMEO = 0x100c };
#define U(x) ((uint32_t)(x))
#define IOWR(n, len) (0xC0000000u | ((uint32_t)(len) << 16) | 0x4400u | (n))
#define IO(n) (0x20004400u | (n))
#define TIOCDRAIN 0x2000745eu
#define FIONBIO 0x8004667eu
#define SIOCSIFFLAGS 0x80906910u
#define SIOCGIFFLAGS 0xc0906911u
#define SIOCAIFADDR_IN6 0x8080696bu
#define SIOCAIFADDR 0x8040691au
#define SIOCIFCREATE 0x8090697au
#define BIOCSBLEN 0xc0044266u
#define BIOCSETIF 0x8090426cu
#define BIOCIMMEDIATE 0x80044270u

// Offsets in the rule record, which the rule request holds at 2064.
enum { R_DIR = 801, R_RT = 817, R_DST = 48, R_DST_TYPE = 84, R_DST_IFLAGS = 85, R_DST_PORT = 88, R_IFNAME = 192, R_DST_OP = 93, R_RTABLE = 616, R_ACTION = 800, R_LOG = 802,
	R_QUICK = 804, R_AF = 809, R_PROTO = 810, R_ALLOW_OPTS = 816, R_TAGNAME = 336,
	R_MATCH_TAGNAME = 400, R_PACKETS = 568, R_STATES = 700, R_SRC_NODES = 708, R_FLAGS = 796,
	R_KEEP_STATE = 808 };

static uint8_t status[424];
static uint8_t trans[12];
static uint8_t elem[1032];
static uint8_t preq[1112];
static uint8_t rreq[2888];
static uint8_t ifr[144];
static uint8_t cap[4096];
static uint8_t pfrreq[1100];
static uint8_t tstats[2 * 1192];
static uint8_t rbuf[64];
static char answer[256];
static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {2, 0};

static void
put32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

static uint32_t
get32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

static int
same(const uint8_t *a, const char *b, int n)
{
	for (int i = 0; i < n; i++)
		if (a[i] != (uint8_t)b[i])
			return 0;
	return 1;
}

static void
line(const char *label, int a)
{
	out_str(label);
	out_str(" ");
	out_dec(a);
	out_nl();
	out_flush();
}

static void
sin(uint8_t *sa, uint32_t a, int port)
{
	memset(sa, 0, 16);
	sa[0] = 16;
	sa[1] = AF_INET;
	sa[2] = (uint8_t)(port >> 8);
	sa[3] = (uint8_t)port;
	put32(sa + 4, (a >> 24) | ((a >> 8) & 0xff00) | ((a << 8) & 0xff0000) | (a << 24));
}

static void
ifname(const char *name)
{
	memset(ifr, 0, sizeof(ifr));
	for (int i = 0; name[i] != 0; i++)
		ifr[i] = (uint8_t)name[i];
}

// fd00:96:net::last/64 on mvgbe0.
static int
addr64(int s6, uint8_t net, uint8_t last)
{
	// name, address, destination and mask (28 bytes each), flags, lifetimes.
	static uint8_t ar[128];
	memset(ar, 0, sizeof(ar));
	memcpy(ar, "mvgbe0", 7);
	uint8_t *a = ar + 16, *m = ar + 72;
	a[0] = m[0] = 28;
	a[1] = m[1] = AF_INET6;
	a[8] = 0xfd;
	a[11] = 0x96;
	a[13] = net;
	a[23] = last;
	memset(m + 8, 0xff, 8);
	memset(ar + 120, 0xff, 8);	// valid and preferred for ever
	return u_ioctl(U(s6), SIOCAIFADDR_IN6, U(ar), 0, 0, 0);
}

static int
addr24(int s, const char *ifn, uint32_t a)
{
	static uint8_t ar[64];
	memset(ar, 0, sizeof(ar));
	for (int i = 0; ifn[i] != 0; i++)
		ar[i] = (uint8_t)ifn[i];
	sin(ar + 16, a, 0);
	ar[48] = 8;
	ar[52] = ar[53] = ar[54] = 255;
	return u_ioctl(U(s), SIOCAIFADDR, U(ar), 0, 0, 0);
}

// One rule of family af on interface or group ifn into the transaction's
// element; port 0 matches any protocol, a port other than 0 UDP to it
// (only toward mvgbe0's networks when net is set), quick.
static int
add_rule(int fd, uint8_t af, const char *ifn, uint8_t action, int port, int net, int log,
    int allow_opts)
{
	memset(preq, 0, sizeof(preq));
	const int r = u_ioctl(U(fd), IOWR(51, 1112), U(preq), 0, 0, 0);
	if (r != 0)
		return r;
	memset(rreq, 0, sizeof(rreq));
	put32(rreq + 4, get32(elem + 1028));
	put32(rreq + 8, get32(preq + 4));
	uint8_t *rule = rreq + 2064;
	put32(rule + R_RTABLE, 0xffffffffu);
	rule[R_ACTION] = action;
	rule[R_AF] = af;
	if (af == AF_INET6)
		rule[R_QUICK] = 1;
	if (port != 0) {
		rule[R_PROTO] = 17;
		rule[R_DST_PORT] = (uint8_t)(port >> 8);
		rule[R_DST_PORT + 1] = (uint8_t)port;
		rule[R_DST_OP] = 2;
		rule[R_QUICK] = 1;
	}
	for (int i = 0; ifn[i] != 0; i++)
		rule[R_IFNAME + i] = (uint8_t)ifn[i];
	if (net) {
		memcpy(rule + R_DST, "mvgbe0", 7);
		memset(rule + R_DST + 16, 0xff, 16);	// the mask: no prefix of its own
		rule[R_DST_TYPE] = 2;	// the interface's addresses
		rule[R_DST_IFLAGS] = 1;	// their networks
	}
	rule[R_LOG] = (uint8_t)log;
	rule[R_ALLOW_OPTS] = (uint8_t)allow_opts;
	return u_ioctl(U(fd), IOWR(4, 2888), U(rreq), 0, 0, 0);
}

static char *
put_dec(char *p, uint32_t v)
{
	char d[12];
	int n = 0;
	do {
		d[n++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	while (n)
		*p++ = d[--n];
	return p;
}

static char *
put_str(char *p, const char *s)
{
	while (*s)
		*p++ = *s++;
	return p;
}

// UDP in on mvgbe0 to port 9005 routed to tap0 (next hop 10.96.3.2),
// quick; everything out on tap0 blocked, quick.
static int
add_route_rules(int fd)
{
	memset(preq, 0, sizeof(preq));
	int r = u_ioctl(U(fd), IOWR(51, 1112), U(preq), 0, 0, 0);
	if (r != 0)
		return r;
	const uint32_t pool_ticket = get32(preq + 4);
	preq[18] = AF_INET;
	uint8_t *pa = preq + 1044;
	pa[0] = 10;
	pa[1] = 96;
	pa[2] = 3;
	pa[3] = 2;
	memset(pa + 16, 0xff, 16);
	memcpy(pa + 48, "tap0", 5);
	if ((r = u_ioctl(U(fd), IOWR(52, 1112), U(preq), 0, 0, 0)) != 0)
		return r;
	memset(rreq, 0, sizeof(rreq));
	put32(rreq + 4, get32(elem + 1028));
	put32(rreq + 8, pool_ticket);
	uint8_t *rule = rreq + 2064;
	put32(rule + R_RTABLE, 0xffffffffu);
	memcpy(rule + R_IFNAME, "mvgbe0", 7);
	rule[R_DIR] = 1;
	rule[R_QUICK] = 1;
	rule[R_AF] = AF_INET;
	rule[R_PROTO] = 17;
	rule[R_DST_PORT] = 9005 >> 8;
	rule[R_DST_PORT + 1] = 9005 & 0xff;
	rule[R_DST_OP] = 2;
	rule[R_RT] = 2;		// route-to
	if ((r = u_ioctl(U(fd), IOWR(4, 2888), U(rreq), 0, 0, 0)) != 0)
		return r;
	memset(preq, 0, sizeof(preq));
	if ((r = u_ioctl(U(fd), IOWR(51, 1112), U(preq), 0, 0, 0)) != 0)
		return r;
	memset(rreq, 0, sizeof(rreq));
	put32(rreq + 4, get32(elem + 1028));
	put32(rreq + 8, get32(preq + 4));
	put32(rule + R_RTABLE, 0xffffffffu);
	memcpy(rule + R_IFNAME, "tap0", 5);
	rule[R_ACTION] = 1;
	rule[R_DIR] = 2;
	rule[R_QUICK] = 1;
	rule[R_AF] = AF_INET;
	return u_ioctl(U(fd), IOWR(4, 2888), U(rreq), 0, 0, 0);
}

// Whether a frame tap0 carried is on its way to the route-to hop
// 10.96.3.2: the hop's address asked for, or an IPv4 packet to B.
static int
toward_hop(const uint8_t *f, int len)
{
	static const uint8_t hop[4] = {10, 96, 3, 2}, b[4] = {10, 96, 2, 2};
	if (len >= 42 && f[12] == 0x08 && f[13] == 0x06)
		return same(f + 38, (const char *)hop, 4);
	if (len >= 34 && f[12] == 0x08 && f[13] == 0x00)
		return same(f + 30, (const char *)b, 4);
	return 0;
}

// The packets in and out that the main filter rule nr decided, at p.
static char *
put_packets(int fd, uint32_t nr, char *p)
{
	memset(rreq, 0, sizeof(rreq));
	if (u_ioctl(U(fd), IOWR(6, 2888), U(rreq), 0, 0, 0) != 0)
		return p;
	put32(rreq + 12, nr);
	if (u_ioctl(U(fd), IOWR(7, 2888), U(rreq), 0, 0, 0) != 0)
		return p;
	p = put_dec(p, get32(rreq + 2064 + 568));
	*p++ = ' ';
	return put_dec(p, get32(rreq + 2064 + 576));
}

static int
load(int fd)
{
	memset(elem, 0, sizeof(elem));
	put32(elem, 1);
	put32(trans, 1);
	put32(trans + 4, sizeof(elem));
	put32(trans + 8, U(elem));
	int r = u_ioctl(U(fd), IOWR(81, 12), U(trans), 0, 0, 0);
	if (r == 0)
		r = add_rule(fd, AF_INET, "", 0, 0, 0, 0, 0);
	if (r == 0)
		r = add_rule(fd, AF_INET, "mvgbe", 1, 9002, 1, 1, 0);
	if (r == 0)
		r = add_rule(fd, AF_INET, "all", 0, 9003, 0, 0, 1);
	if (r == 0)
		r = add_rule(fd, AF_INET6, "", 0, 0, 0, 0, 1);
	if (r == 0)
		r = add_route_rules(fd);
	if (r == 0)
		r = u_ioctl(U(fd), IOWR(82, 12), U(trans), 0, 0, 0);
	if (r == 0)
		r = u_ioctl(U(fd), IO(1), 0, 0, 0, 0);
	return r;
}

// One rule for UDP to port 9007 in direction dir, not quick: the tag
// it gives (keeping state, logging every packet, with a source node) or
// the tag it needs, when named.
static int
state_rule(int fd, uint8_t dir, uint8_t action, const char *tag, const char *tagged)
{
	memset(preq, 0, sizeof(preq));
	int r = u_ioctl(U(fd), IOWR(51, 1112), U(preq), 0, 0, 0);
	if (r != 0)
		return r;
	memset(rreq, 0, sizeof(rreq));
	put32(rreq + 4, get32(elem + 1028));
	put32(rreq + 8, get32(preq + 4));
	uint8_t *rule = rreq + 2064;
	put32(rule + R_RTABLE, 0xffffffffu);
	rule[R_ACTION] = action;
	rule[R_DIR] = dir;
	rule[R_AF] = AF_INET;
	rule[R_PROTO] = 17;
	rule[R_DST_PORT] = 9007 >> 8;
	rule[R_DST_PORT + 1] = 9007 & 0xff;
	rule[R_DST_OP] = 2;
	if (tag != 0) {
		memcpy(rule + R_IFNAME, "mvgbe0", 7);
		rule[R_LOG] = 3;		// every packet, not only the first
		rule[R_KEEP_STATE] = 1;
		put32(rule + R_FLAGS, 0x60);	// source tracking, the rule's own
		for (int i = 0; tag[i] != 0; i++)
			rule[R_TAGNAME + i] = (uint8_t)tag[i];
	}
	for (int i = 0; tagged != 0 && tagged[i] != 0; i++)
		rule[R_MATCH_TAGNAME + i] = (uint8_t)tagged[i];
	return u_ioctl(U(fd), IOWR(4, 2888), U(rreq), 0, 0, 0);
}

// A new ruleset: pass everything; UDP in on mvgbe0 to 9007 passed into a
// state tagged "seen"; out, UDP to 9007 blocked unless tagged "seen".
static int
load_state(int fd)
{
	memset(elem, 0, sizeof(elem));
	put32(elem, 1);
	put32(trans, 1);
	put32(trans + 4, sizeof(elem));
	put32(trans + 8, U(elem));
	int r = u_ioctl(U(fd), IOWR(81, 12), U(trans), 0, 0, 0);
	if (r == 0)
		r = add_rule(fd, AF_INET, "", 0, 0, 0, 0, 0);
	if (r == 0)
		r = state_rule(fd, 1, 0, "seen", 0);
	if (r == 0)
		r = state_rule(fd, 2, 1, 0, 0);
	if (r == 0)
		r = state_rule(fd, 2, 0, 0, "seen");
	if (r == 0)
		r = u_ioctl(U(fd), IOWR(82, 12), U(trans), 0, 0, 0);
	return r;
}

// Rule nr's states, source nodes and packets in and out, at p.
static char *
put_rule_counts(int fd, uint32_t nr, char *p)
{
	memset(rreq, 0, sizeof(rreq));
	if (u_ioctl(U(fd), IOWR(6, 2888), U(rreq), 0, 0, 0) != 0)
		return p;
	put32(rreq + 12, nr);
	if (u_ioctl(U(fd), IOWR(7, 2888), U(rreq), 0, 0, 0) != 0)
		return p;
	const uint8_t *rule = rreq + 2064;
	p = put_dec(p, get32(rule + R_STATES));
	*p++ = ' ';
	p = put_dec(p, get32(rule + R_SRC_NODES));
	*p++ = ' ';
	p = put_dec(p, get32(rule + R_PACKETS));
	*p++ = ' ';
	return put_dec(p, get32(rule + R_PACKETS + 8));
}

static void
hexline(int n, const uint8_t *b, uint32_t len)
{
	static const char hex[] = "0123456789abcdef";
	char buf[2];
	buf[1] = 0;
	out_str("pflog-frame ");
	out_dec(n);
	out_str(" ");
	for (uint32_t i = 0; i < len; i++) {
		buf[0] = hex[b[i] >> 4];
		out_str(buf);
		buf[0] = hex[b[i] & 15];
		out_str(buf);
	}
	out_nl();
	out_flush();
}

// The capture records waiting on the descriptor, printed; their count.
static int
drain(int bpf, int n)
{
	for (;;) {
		const int got = u_read(U(bpf), U(cap), sizeof(cap), 0, 0, 0);
		if (got <= 0)
			return n;
		for (int off = 0; off + 18 <= got;) {
			const uint8_t *h = cap + off;
			const uint32_t caplen = get32(h + 8);
			const uint16_t hdrlen = (uint16_t)(h[16] | h[17] << 8);
			hexline(n++, h + hdrlen, caplen);
			off += (int)((hdrlen + caplen + 3) & ~3u);
		}
	}
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t margs[32];
	u_mount(U("ext2fs"), U("/"), 0x10000, U(margs), 0, 0);
	u_mknod(U("/dev/pf"), S_IFCHR | 0600, PF_MAJOR << 8, 0, 0, 0);
	u_mknod(U("/dev/bpf"), S_IFCHR | 0600, BPF_MAJOR << 8, 0, 0, 0);
	u_mknod(U("/dev/tap0"), S_IFCHR | 0600, TAP_MAJOR << 8, 0, 0, 0);
	const int fd = u_open(U("/dev/pf"), O_RDWR, 0, 0, 0, 0);
	const int s = u_socket(AF_INET, SOCK_DGRAM, 0, 0, 0, 0);
	ifname("mvgbe0");
	u_ioctl(U(s), SIOCGIFFLAGS, U(ifr), 0, 0, 0);
	ifr[16] |= 1;	// up
	u_ioctl(U(s), SIOCSIFFLAGS, U(ifr), 0, 0, 0);
	line("pf pkt: address", addr24(s, "mvgbe0", 0x0a600102));
	line("pf pkt: second address", addr24(s, "mvgbe0", 0x0a600201));
	const int s6 = u_socket(AF_INET6, SOCK_DGRAM, 0, 0, 0, 0);
	line("pf pkt: address6", addr64(s6, 1, 2));
	line("pf pkt: second address6", addr64(s6, 2, 1));
	uint32_t on = 1, off = 0;
	static const int fw[4] = {4, 2, 0, 1}, redirect[4] = {4, 2, 0, 2}, fw6[4] = {4, 24, 41, 1};
	line("pf pkt: forwarding", u_sysctl(U(fw), 4, 0, 0, U(&on), sizeof(on)));
	line("pf pkt: forwarding6", u_sysctl(U(fw6), 4, 0, 0, U(&on), sizeof(on)));
	line("pf pkt: no redirects", u_sysctl(U(redirect), 4, 0, 0, U(&off), sizeof(off)));
	ifname("tap0");
	line("pf pkt: tap0", u_ioctl(U(s), SIOCIFCREATE, U(ifr), 0, 0, 0));
	u_ioctl(U(s), SIOCGIFFLAGS, U(ifr), 0, 0, 0);
	ifr[16] |= 1;
	u_ioctl(U(s), SIOCSIFFLAGS, U(ifr), 0, 0, 0);
	line("pf pkt: tap0 address", addr24(s, "tap0", 0x0a600301));
	const int tap = u_open(U("/dev/tap0"), O_RDWR, 0, 0, 0, 0);
	line("pf pkt: tap0 open", tap < 0 ? tap : 0);
	u_ioctl(U(tap), FIONBIO, U(&on), 0, 0, 0);
	ifname("pflog0");
	line("pf pkt: pflog0", u_ioctl(U(s), SIOCIFCREATE, U(ifr), 0, 0, 0));
	const int bpf = u_open(U("/dev/bpf"), O_RDWR, 0, 0, 0, 0);
	uint32_t blen = sizeof(cap);
	u_ioctl(U(bpf), BIOCSBLEN, U(&blen), 0, 0, 0);
	line("pf pkt: capture on pflog0", u_ioctl(U(bpf), BIOCSETIF, U(ifr), 0, 0, 0));
	u_ioctl(U(bpf), BIOCIMMEDIATE, U(&on), 0, 0, 0);
	u_ioctl(U(bpf), FIONBIO, U(&on), 0, 0, 0);
	uint8_t sa[16];
	sin(sa, 0, 7000);
	line("pf pkt: bind 7000", u_bind(U(s), U(sa), 16, 0, 0, 0));
	u_setsockopt(U(s), SOL_SOCKET, SO_RCVTIMEO, U(&tmo), sizeof(tmo), 0);
	out_str("pf pkt: ready");
	out_nl();
	out_flush();
	int frames = 0;
	// Two idle minutes end the run.
	for (int idle = 0; idle < 60;) {
		static uint8_t from[16];
		uint32_t flen = sizeof(from);
		const int g = u_recvfrom(U(s), U(rbuf), sizeof(rbuf), 0, U(from), U(&flen));
		if (g < 0) {
			idle++;
			continue;
		}
		idle = 0;
		char *p = answer;
		if (g == 4 && same(rbuf, "quit", 4))
			break;
		if (g == 6 && same(rbuf, "status", 6)) {
			const int r = u_ioctl(U(fd), IOWR(21, 424), U(status), 0, 0, 0);
			if (r != 0)
				continue;
			p = put_str(p, "running ");
			p = put_dec(p, get32(status + 368));
			for (int i = 0; i < 16; i++) {
				*p++ = ' ';
				p = put_dec(p, get32(status + 8 * i));
			}
		} else if (g == 4 && same(rbuf, "load", 4)) {
			const int r = load(fd);
			p = put_str(p, r == 0 ? "ok" : "error ");
			if (r != 0)
				p = put_dec(p, (uint32_t)-r);
		} else if ((g == 4 && same(rbuf, "stop", 4)) || (g == 5 && same(rbuf, "start", 5))) {
			const int r = u_ioctl(U(fd), g == 4 ? IO(2) : IO(1), 0, 0, 0, 0);
			p = put_str(p, r == 0 ? "ok" : "error ");
			if (r != 0)
				p = put_dec(p, (uint32_t)-r);
		} else if (g == 6 && same(rbuf, "tables", 6)) {
			memset(pfrreq, 0, sizeof(pfrreq));
			memcpy(pfrreq, "_pf", 4);
			put32(pfrreq + 1064, U(tstats));
			put32(pfrreq + 1068, 1192);
			put32(pfrreq + 1072, 2);
			const int r = u_ioctl(U(fd), IOWR(64, 1100), U(pfrreq), 0, 0, 0);
			if (r != 0)
				continue;
			const uint32_t n = get32(pfrreq + 1072);
			p = put_dec(p, n);
			for (uint32_t i = 0; i < n && i < 2; i++) {
				*p++ = ' ';
				p = put_str(p, (const char *)tstats + i * 1192 + 1024);
				*p++ = ' ';
				p = put_dec(p, get32(tstats + i * 1192 + 1180));
			}
		} else if (g == 6 && same(rbuf, "routed", 6)) {
			p = put_packets(fd, 4, p);
			*p++ = ' ';
			p = put_packets(fd, 5, p);
			uint32_t n = 0;
			int got;
			while ((got = u_read(U(tap), U(cap), sizeof(cap), 0, 0, 0)) > 0)
				n += toward_hop(cap, got);
			*p++ = ' ';
			p = put_dec(p, n);
		} else if (g == 5 && same(rbuf, "state", 5)) {
			const int r = load_state(fd);
			p = put_str(p, r == 0 ? "ok" : "error ");
			if (r != 0)
				p = put_dec(p, (uint32_t)-r);
		} else if (g == 6 && same(rbuf, "counts", 6)) {
			p = put_rule_counts(fd, 1, p);
			*p++ = ' ';
			p = put_rule_counts(fd, 3, p);
		} else if (g == 3 && same(rbuf, "log", 3)) {
			const int before = frames;
			frames = drain(bpf, frames);
			line("pf pkt: log", frames - before);
			p = put_str(p, "ok ");
			p = put_dec(p, (uint32_t)(frames - before));
		} else
			continue;
		u_sendto(U(s), U(answer), (uint32_t)(p - answer), 0, U(from), flen);
	}
	out_str("pf pkt: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}

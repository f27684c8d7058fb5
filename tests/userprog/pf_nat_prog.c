// pf's nat between two ports of the board, as /sbin/init of an ext2
// root: mvgbe0 on 10.94.1.2/24 (A's side) and the USB adapter axe0 on
// 10.94.2.1/24 (B's side), forwarding. Two nat rules from 10.94.1.0/24
// to 10.94.2.0/24: UDP from port 7006 to port 7008 onto 10.94.2.1 and
// 10.94.2.3 round robin with proxy ports 50001..50001, then any protocol
// onto 10.94.2.1 with proxy ports 0..0. Scrub rules reassemble inbound
// UDP and clamp the MSS of TCP to port 81 to 1400; one fingerprint, and
// filter rules passing TCP to port 80 from its class and blocking the
// rest. UDP port 7000 takes "count" (answered with the state count and
// the bad-state counter) and "quit".
#include "../netinet/inet_util.h"

int sk_mknod(const char *, uint32_t, uint32_t);

#define U(x) ((uint32_t)(x))
#define IOWR(n, len) (0xC0000000u | ((uint32_t)(len) << 16) | 0x4400u | (n))
#define IO(n) (0x20004400u | (n))

enum { S_IFCHR = 0x2000, PF_MAJOR = 53 };
// The request records: the rule request (2888 bytes, its rule at 2064),
// the pool-address request (1112, its address at 1044), a transaction
// (12) over elements of 1032 (ruleset number, anchor, ticket at 1028),
// the status (424).
enum { RULE_REQ = 2888, RULE = 2064, POOL_REQ = 1112, POOL_ADDR = 1044, TRANS = 12,
	ELEM = 1032, STATUS = 424 };
// Offsets in the rule record: source and destination address and mask,
// the pool's counter, proxy ports and kind.
enum { R_SRC = 0, R_DST = 48, R_MASK = 16, R_COUNTER = 532, R_PROXY = 552, R_POOL_OPTS = 557,
	R_OS = 612, R_RTABLE = 616, R_MAX_MSS = 764, R_ACTION = 800, R_DIR = 801, R_QUICK = 804,
	R_AF = 809, R_PROTO = 810 };
enum { PF_PASS = 0, PF_DROP = 1, PF_SCRUB = 2, PF_NAT = 4, PF_IN = 1, PF_OUT = 2, PF_OP_EQ = 2,
	PF_POOL_ROUNDROBIN = 4, PF_RULESET_SCRUB = 0, PF_RULESET_FILTER = 1, PF_RULESET_NAT = 2,
	PFRES_BADSTATE = 10, S_STATES = 372, OS_CLASS1 = 1 << 20, PF_OSFP_WSIZE_MSS = 0x0004,
	PF_OSFP_DF = 0x1000 };

// The division helpers call it on a zero divisor.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static uint8_t rreq[RULE_REQ];
static uint8_t preq[POOL_REQ];
static uint8_t trans[TRANS];
static uint8_t elems[3][ELEM];
static uint8_t osfp[132];
static uint8_t status[STATUS];
static uint8_t rbuf[64];
static char answer[128];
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

// Address a (host order) and its /bits mask at p, in network order.
static void
net(uint8_t *p, uint32_t a, int bits)
{
	const uint32_t m = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
	for (int i = 0; i < 4; i++) {
		p[i] = (uint8_t)(a >> (24 - 8 * i));
		p[R_MASK + i] = (uint8_t)(m >> (24 - 8 * i));
	}
}

// A nat rule from A's network to B's onto the n pool addresses (host
// order); with ports, for UDP from sport to dport only, under a
// round-robin pool whose proxy ports are 50001..50001.
static int
add_nat(int fd, const uint32_t *pool, int n, int sport, int dport)
{
	memset(preq, 0, sizeof(preq));
	int r = sk_ioctl(fd, IOWR(51, POOL_REQ), preq);
	if (r != 0)
		return r;
	for (int i = 0; i < n; i++) {
		preq[18] = AF_INET;
		memset(preq + POOL_ADDR, 0, 40);
		net(preq + POOL_ADDR, pool[i], 32);
		r = sk_ioctl(fd, IOWR(52, POOL_REQ), preq);
		if (r != 0)
			return r;
	}
	memset(rreq, 0, sizeof(rreq));
	put32(rreq + 4, get32(elems[1] + 1028));
	put32(rreq + 8, get32(preq + 4));
	uint8_t *rule = rreq + RULE;
	net(rule + R_SRC, 0x0a5e0100, 24);
	net(rule + R_DST, 0x0a5e0200, 24);
	if (dport != 0) {
		rule[R_SRC + 40] = (uint8_t)(sport >> 8);
		rule[R_SRC + 41] = (uint8_t)sport;
		rule[R_SRC + 45] = PF_OP_EQ;
		rule[R_DST + 40] = (uint8_t)(dport >> 8);
		rule[R_DST + 41] = (uint8_t)dport;
		rule[R_DST + 45] = PF_OP_EQ;
		rule[R_PROTO] = 17;
		const uint16_t proxy[2] = {50001, 50001};
		memcpy(rule + R_PROXY, proxy, sizeof(proxy));
		rule[R_POOL_OPTS] = PF_POOL_ROUNDROBIN;
		for (int i = 0; i < 4; i++)
			rule[R_COUNTER + i] = (uint8_t)(pool[0] >> (24 - 8 * i));
	}
	put32(rule + R_RTABLE, 0xffffffffu);
	rule[R_ACTION] = PF_NAT;
	rule[R_DIR] = PF_OUT;
	rule[R_AF] = AF_INET;
	return sk_ioctl(fd, IOWR(4, RULE_REQ), rreq);
}

// Inbound UDP and its fragments reassembled; with an MSS, inbound TCP to
// port 81 instead, its MSS clamped to that.
static int
add_scrub(int fd, uint16_t mss)
{
	memset(preq, 0, sizeof(preq));
	const int r = sk_ioctl(fd, IOWR(51, POOL_REQ), preq);
	if (r != 0)
		return r;
	memset(rreq, 0, sizeof(rreq));
	put32(rreq + 4, get32(elems[0] + 1028));
	put32(rreq + 8, get32(preq + 4));
	uint8_t *rule = rreq + RULE;
	put32(rule + R_RTABLE, 0xffffffffu);
	rule[R_ACTION] = PF_SCRUB;
	rule[R_DIR] = PF_IN;
	rule[R_AF] = AF_INET;
	rule[R_PROTO] = 17;
	if (mss != 0) {
		rule[R_PROTO] = 6;
		rule[R_DST + 41] = 81;
		rule[R_DST + 45] = PF_OP_EQ;
		memcpy(rule + R_MAX_MSS, &mss, 2);
	}
	return sk_ioctl(fd, IOWR(4, RULE_REQ), rreq);
}

// TCP to B's port 80: passed from the fingerprint class os, else blocked.
static int
add_tcp80(int fd, uint8_t action, uint32_t os)
{
	memset(preq, 0, sizeof(preq));
	const int r = sk_ioctl(fd, IOWR(51, POOL_REQ), preq);
	if (r != 0)
		return r;
	memset(rreq, 0, sizeof(rreq));
	put32(rreq + 4, get32(elems[2] + 1028));
	put32(rreq + 8, get32(preq + 4));
	uint8_t *rule = rreq + RULE;
	rule[R_DST + 41] = 80;
	rule[R_DST + 45] = PF_OP_EQ;
	put32(rule + R_OS, os);
	put32(rule + R_RTABLE, 0xffffffffu);
	rule[R_ACTION] = action;
	rule[R_DIR] = PF_IN;
	rule[R_QUICK] = 1;
	rule[R_AF] = AF_INET;
	rule[R_PROTO] = 6;
	return sk_ioctl(fd, IOWR(4, RULE_REQ), rreq);
}

// One fingerprint, class 1 version 2: a SYN of 64 bytes with don't
// fragment, TTL up to 64, window 4 x MSS 1460, scale 7 and the options
// MSS, NOP, scale, NOP, NOP, timestamp, SACK permitted.
static int
add_fingerprint(int fd)
{
	static const uint8_t codes[7] = {2, 0, 1, 0, 0, 4, 3};
	uint64_t sig = 0;
	for (int i = 0; i < 7; i++)
		sig = sig << 3 | codes[i];
	memset(osfp, 0, sizeof(osfp));
	put32(osfp + 4, OS_CLASS1 | 2 << 10);
	memcpy(osfp + 12, "one", 4);
	memcpy(osfp + 108, &sig, 8);
	const uint16_t w[4] = {4, 64, 1460, PF_OSFP_DF | PF_OSFP_WSIZE_MSS};
	memcpy(osfp + 116, w, sizeof(w));
	osfp[124] = 7;
	osfp[125] = 7;
	osfp[126] = 64;
	return sk_ioctl(fd, IOWR(79, 132), osfp);
}

static char *
put_num(char *p, const char *name, uint32_t v)
{
	while (*name)
		*p++ = *name++;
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

// "states N badstate N" into answer; its length.
static uint32_t
counts(int fd)
{
	char *p = answer;
	if (sk_ioctl(fd, IOWR(21, STATUS), status) != 0)
		return 0;
	p = put_num(p, "states ", get32(status + S_STATES));
	p = put_num(p, " badstate ", get32(status + PFRES_BADSTATE * 8));
	*p = 0;
	return (uint32_t)(p - answer);
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	static uint32_t margs[32];
	sk_mount("ext2fs", "/", MNT_UPDATE, margs, 0);
	sk_mknod("/dev/pf", S_IFCHR | 0600, PF_MAJOR << 8);
	const int fd = sk_open("/dev/pf", O_RDWR, 0);
	linen("pf nat: start", sk_ioctl(fd, IO(1), 0));
	put32(elems[0], PF_RULESET_SCRUB);
	put32(elems[1], PF_RULESET_NAT);
	put32(elems[2], PF_RULESET_FILTER);
	put32(trans, 3);
	put32(trans + 4, ELEM);
	put32(trans + 8, U(elems));
	linen("pf nat: begin", sk_ioctl(fd, IOWR(81, TRANS), trans));
	static const uint32_t two[2] = {0x0a5e0201, 0x0a5e0203};
	linen("pf nat: scrub rule", add_scrub(fd, 0));
	linen("pf nat: mss rule", add_scrub(fd, 1400));
	linen("pf nat: round-robin rule", add_nat(fd, two, 2, 7006, 7008));
	linen("pf nat: nat rule", add_nat(fd, two, 1, 0, 0));
	linen("pf nat: fingerprint", add_fingerprint(fd));
	linen("pf nat: fingerprint rule", add_tcp80(fd, PF_PASS, OS_CLASS1));
	linen("pf nat: block rule", add_tcp80(fd, PF_DROP, 0));
	linen("pf nat: commit", sk_ioctl(fd, IOWR(82, TRANS), trans));

	const int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	if_up(s, "lo0");
	if_up(s, "mvgbe0");
	if_up(s, "axe0");
	linen("pf nat: address", if_addr24(s, "mvgbe0", 0x0a5e0102));
	linen("pf nat: second address", if_addr24(s, "axe0", 0x0a5e0201));
	uint32_t on = 1, off = 0;
	static const int fw[4] = {4, 2, 0, 1}, redirect[4] = {4, 2, 0, 2};
	linen("pf nat: forwarding", sk_sysctl(fw, 4, 0, 0, &on, sizeof(on)));
	linen("pf nat: no redirects", sk_sysctl(redirect, 4, 0, 0, &off, sizeof(off)));
	struct sin a7000 = mk(0, 7000);
	linen("pf nat: bind 7000", sk_bind(s, &a7000, sizeof(a7000)));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("pf nat: ready\n");
	out_flush();
	// Two idle minutes end the run.
	for (int idle = 0; idle < 60;) {
		struct sin from;
		uint32_t flen = sizeof(from);
		const int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (g < 0) {
			idle++;
			continue;
		}
		idle = 0;
		if (g == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		if (!(g == 5 && memcmp(rbuf, "count", 5) == 0))
			continue;
		const uint32_t n = counts(fd);
		sk_sendto(s, answer, n, 0, &from, flen);
	}
	counts(fd);
	out_str("pf nat: ");
	out_str(answer);
	out_str("\npf nat: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

// UDP forwarded through pf between mvgbe0's two subnets, as /sbin/init of
// an ext2 root: 10.95.1.2/24 (A's side) and 10.95.2.1/24 (B's side). UDP port 7000 takes "stop" (pf
// stopped), "ordered" and "shuffled" (pf running over 1,000 stateless
// rules that match no UDP and a last rule passing everything, the 1,000
// grouped by protocol so the skip steps jump each group at once, or the
// same rules in a shuffled order), each answered "ok" and the loaded rule
// count or the first error, and "quit".
#include "../../tests/netinet/inet_util.h"

int sk_mknod(const char *, uint32_t, uint32_t);

#define U(x) ((uint32_t)(x))
#define IOWR(n, len) (0xC0000000u | ((uint32_t)(len) << 16) | 0x4400u | (n))
#define IO(n) (0x20004400u | (n))

enum { S_IFCHR = 0x2000, PF_MAJOR = 53, NRULES = 1000 };
// The request records: the rule request (2888 bytes, its rule at 2064),
// the pool-address request (1112), a transaction (12) over elements of
// 1032 (ruleset number, anchor, ticket at 1028).
enum { RULE_REQ = 2888, RULE = 2064, POOL_REQ = 1112, TRANS = 12, ELEM = 1032 };
// Offsets in the rule record.
enum { R_DST_PORT = 88, R_DST_OP = 93, R_RTABLE = 616, R_ACTION = 800, R_AF = 809,
	R_PROTO = 810 };
enum { PF_PASS = 0, PF_DROP = 1, PF_OP_EQ = 2, PF_RULESET_FILTER = 1 };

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
static uint8_t elem[ELEM];
static uint8_t rbuf[64];
static char answer[32];
static uint16_t order[NRULES];
static const uint8_t protos[4] = {6, 1, 47, 50};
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

// Rule n of the 1,000: blocks protocol protos[n / 250] to port 1000 + n;
// n = NRULES is the last rule, passing everything.
static int
add_rule(int fd, int n)
{
	memset(preq, 0, sizeof(preq));
	const int r = sk_ioctl(fd, IOWR(51, POOL_REQ), preq);
	if (r != 0)
		return r;
	memset(rreq, 0, sizeof(rreq));
	put32(rreq + 4, get32(elem + 1028));
	put32(rreq + 8, get32(preq + 4));
	uint8_t *rule = rreq + RULE;
	put32(rule + R_RTABLE, 0xffffffffu);
	rule[R_AF] = AF_INET;
	rule[R_ACTION] = PF_PASS;
	if (n < NRULES) {
		const int port = 1000 + n;
		rule[R_ACTION] = PF_DROP;
		rule[R_PROTO] = protos[n / (NRULES / 4)];
		rule[R_DST_PORT] = (uint8_t)(port >> 8);
		rule[R_DST_PORT + 1] = (uint8_t)port;
		rule[R_DST_OP] = PF_OP_EQ;
	}
	return sk_ioctl(fd, IOWR(4, RULE_REQ), rreq);
}

// The filter ruleset in the order given, committed in one transaction;
// the rules loaded, or the first error.
static int
load(int fd, int shuffled)
{
	for (int i = 0; i < NRULES; i++)
		order[i] = (uint16_t)i;
	if (shuffled) {
		uint32_t x = 0x2545f491u;
		for (int i = NRULES - 1; i > 0; i--) {
			x = x * 1664525u + 1013904223u;
			const int j = (int)((x >> 8) % (uint32_t)(i + 1));
			const uint16_t t = order[i];
			order[i] = order[j];
			order[j] = t;
		}
	}
	memset(elem, 0, sizeof(elem));
	put32(elem, PF_RULESET_FILTER);
	put32(trans, 1);
	put32(trans + 4, ELEM);
	put32(trans + 8, U(elem));
	int r = sk_ioctl(fd, IOWR(81, TRANS), trans);
	if (r != 0)
		return r;
	for (int i = 0; i < NRULES; i++)
		if ((r = add_rule(fd, order[i])) != 0)
			return r;
	if ((r = add_rule(fd, NRULES)) != 0)
		return r;
	if ((r = sk_ioctl(fd, IOWR(82, TRANS), trans)) != 0)
		return r;
	return NRULES + 1;
}

static uint32_t
put_answer(int v)
{
	char *p = answer;
	const char *w = v < 0 ? "error " : "ok ";
	while (*w)
		*p++ = *w++;
	uint32_t u = v < 0 ? (uint32_t)-v : (uint32_t)v;
	char d[12];
	int n = 0;
	do {
		d[n++] = (char)('0' + u % 10);
		u /= 10;
	} while (u);
	while (n)
		*p++ = d[--n];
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
	int running = 0;

	const int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	if_up(s, "lo0");
	if_up(s, "mvgbe0");
	linen("pf udp: address", if_addr24(s, "mvgbe0", 0x0a5f0102));
	linen("pf udp: second address", if_addr24(s, "mvgbe0", 0x0a5f0201));
	uint32_t on = 1, off = 0;
	static const int fw[4] = {4, 2, 0, 1}, redirect[4] = {4, 2, 0, 2};
	linen("pf udp: forwarding", sk_sysctl(fw, 4, 0, 0, &on, sizeof(on)));
	linen("pf udp: no redirects", sk_sysctl(redirect, 4, 0, 0, &off, sizeof(off)));
	struct sin a7000 = mk(0, 7000);
	linen("pf udp: bind 7000", sk_bind(s, &a7000, sizeof(a7000)));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("pf udp: ready\n");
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
		int v;
		if (g == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		if (g == 4 && memcmp(rbuf, "stop", 4) == 0) {
			v = running ? sk_ioctl(fd, IO(2), 0) : 0;
			running = 0;
		} else if ((g == 7 && memcmp(rbuf, "ordered", 7) == 0) ||
		    (g == 8 && memcmp(rbuf, "shuffled", 8) == 0)) {
			v = load(fd, g == 8);
			if (v > 0 && !running) {
				const int e = sk_ioctl(fd, IO(1), 0);
				if (e != 0)
					v = e;
				running = e == 0;
			}
		} else
			continue;
		const uint32_t n = put_answer(v);
		sk_sendto(s, answer, n, 0, &from, flen);
	}
	out_str("pf udp: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

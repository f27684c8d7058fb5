// pf between two of the host's namespaces, as /sbin/init of an ext2 root.
// mvgbe0 gets 10.92.1.2/24 and 10.92.2.1/24 and forwards between them;
// one rule transaction loads three quick inbound TCP rules: port 5002 is
// blocked with a reset, port 5001 passes under a synproxy state, port 5003
// under a modulated one. All else passes by the default rule. UDP port
// 7000 takes "quit": the synproxy counter, then halt.
#include "../netinet/inet_util.h"

int sk_mknod(const char *, uint32_t, uint32_t);

#define U(x) ((uint32_t)(x))
#define IOWR(n, len) (0xC0000000u | ((uint32_t)(len) << 16) | 0x4400u | (n))
#define IO(n) (0x20004400u | (n))

enum { S_IFCHR = 0x2000, PF_MAJOR = 53 };
// The request records: the rule request (2888 bytes, its rule at 2064),
// the pool-address request (1112), a transaction (12) over one element
// (1032: ruleset number, anchor, ticket at 1028), the status (424).
enum { RULE_REQ = 2888, RULE = 2064, POOL_REQ = 1112, TRANS = 12, ELEM = 1032, STATUS = 424 };
// Offsets in the rule record.
enum { R_DST_PORT = 88, R_DST_OP = 93, R_RTABLE = 616, R_FLAG = 796, R_ACTION = 800,
	R_DIR = 801, R_QUICK = 804, R_KEEP = 808, R_AF = 809, R_PROTO = 810, R_FLAGS = 813,
	R_FLAGSET = 814 };
enum { PF_PASS = 0, PF_DROP = 1, PF_IN = 1, PF_OP_EQ = 2, PFRULE_RETURNRST = 1,
	PF_STATE_MODULATE = 2, PF_STATE_SYNPROXY = 3, PF_RULESET_FILTER = 1, TH_SYN = 0x02,
	TH_ACK = 0x10, PFRES_SYNPROXY = 14 };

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
static uint8_t status[STATUS];
static uint8_t rbuf[64];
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

// A quick inbound IPv4 TCP rule for one destination port, into the
// transaction's inactive filter rules.
static int
add_rule(int fd, uint8_t action, uint32_t flag, uint8_t keep, int port)
{
	memset(preq, 0, sizeof(preq));
	const int r = sk_ioctl(fd, IOWR(51, POOL_REQ), preq);
	if (r != 0)
		return r;
	memset(rreq, 0, sizeof(rreq));
	put32(rreq + 4, get32(elem + 1028));
	put32(rreq + 8, get32(preq + 4));
	uint8_t *rule = rreq + RULE;
	rule[R_DST_PORT] = (uint8_t)(port >> 8);
	rule[R_DST_PORT + 1] = (uint8_t)port;
	rule[R_DST_OP] = PF_OP_EQ;
	put32(rule + R_RTABLE, 0xffffffffu);
	put32(rule + R_FLAG, flag);
	rule[R_ACTION] = action;
	rule[R_DIR] = PF_IN;
	rule[R_QUICK] = 1;
	rule[R_KEEP] = keep;
	rule[R_AF] = AF_INET;
	rule[R_PROTO] = 6;
	rule[R_FLAGS] = TH_SYN;
	rule[R_FLAGSET] = TH_SYN | TH_ACK;
	return sk_ioctl(fd, IOWR(4, RULE_REQ), rreq);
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
	linen("pf synproxy: start", sk_ioctl(fd, IO(1), 0));
	put32(elem, PF_RULESET_FILTER);
	put32(trans, 1);
	put32(trans + 4, ELEM);
	put32(trans + 8, U(elem));
	linen("pf synproxy: begin", sk_ioctl(fd, IOWR(81, TRANS), trans));
	linen("pf synproxy: reset rule", add_rule(fd, PF_DROP, PFRULE_RETURNRST, 0, 5002));
	linen("pf synproxy: synproxy rule", add_rule(fd, PF_PASS, 0, PF_STATE_SYNPROXY, 5001));
	linen("pf synproxy: modulate rule", add_rule(fd, PF_PASS, 0, PF_STATE_MODULATE, 5003));
	linen("pf synproxy: commit", sk_ioctl(fd, IOWR(82, TRANS), trans));

	const int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	if_up(s, "lo0");
	if_up(s, "mvgbe0");
	linen("pf synproxy: address", if_addr24(s, "mvgbe0", 0x0a5c0102));
	linen("pf synproxy: second address", if_addr24(s, "mvgbe0", 0x0a5c0201));
	uint32_t on = 1, off = 0;
	static const int fw[4] = {4, 2, 0, 1}, redirect[4] = {4, 2, 0, 2};
	linen("pf synproxy: forwarding", sk_sysctl(fw, 4, 0, 0, &on, sizeof(on)));
	linen("pf synproxy: no redirects", sk_sysctl(redirect, 4, 0, 0, &off, sizeof(off)));
	struct sin a7000 = mk(0, 7000);
	linen("pf synproxy: bind 7000", sk_bind(s, &a7000, sizeof(a7000)));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("pf synproxy: ready\n");
	out_flush();
	for (int tries = 0; tries < 90; tries++) {
		const int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, 0, 0);
		if (g == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
	}
	const int r = sk_ioctl(fd, IOWR(21, STATUS), status);
	linen("pf synproxy: counted", r != 0 ? r : (int)get32(status + PFRES_SYNPROXY * 8));
	out_str("pf synproxy: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

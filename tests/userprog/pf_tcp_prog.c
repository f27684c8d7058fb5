// pf between two ports of the board, as /sbin/init of an ext2 root:
// mvgbe0 on 10.93.1.2/24 (A's side) and the USB adapter axe0 on
// 10.93.2.1/24 (B's side), forwarding. One transaction loads a scrub rule
// that reassembles TCP and quick inbound TCP rules: port 5001 under a
// synproxy state, 5003 under a modulated one, 5005 under a plain one.
// Opening states live an hour and may number 20,000, so a benchmark can
// hold 10,000 half-open ones. UDP port 7000 takes "stop", "start" and
// "count" (each answered with the state count, the bad-state and synproxy
// counters), "peers" and a port (the peers of that port's states) and
// "quit".
#include "../netinet/inet_util.h"

int sk_mknod(const char *, uint32_t, uint32_t);

#define U(x) ((uint32_t)(x))
#define IOWR(n, len) (0xC0000000u | ((uint32_t)(len) << 16) | 0x4400u | (n))
#define IO(n) (0x20004400u | (n))

enum { S_IFCHR = 0x2000, PF_MAJOR = 53 };
// The request records: the rule request (2888 bytes, its rule at 2064),
// the pool-address request (1112), a transaction (12) over elements of
// 1032 (ruleset number, anchor, ticket at 1028), the status (424).
enum { RULE_REQ = 2888, RULE = 2064, POOL_REQ = 1112, TRANS = 12, ELEM = 1032, STATUS = 424 };
// Offsets in the rule record.
enum { R_DST_PORT = 88, R_DST_OP = 93, R_RTABLE = 616, R_FLAG = 796, R_ACTION = 800,
	R_DIR = 801, R_QUICK = 804, R_KEEP = 808, R_AF = 809, R_PROTO = 810, R_FLAGS = 813,
	R_FLAGSET = 814 };
enum { PF_PASS = 0, PF_SCRUB = 2, PF_IN = 1, PF_OP_EQ = 2, PF_STATE_NORMAL = 1,
	PF_STATE_MODULATE = 2, PF_STATE_SYNPROXY = 3, PF_RULESET_SCRUB = 0,
	PF_RULESET_FILTER = 1, PFRULE_REASSEMBLE_TCP = 0x1000, TH_SYN = 0x02, TH_ACK = 0x10,
	PFRES_BADSTATE = 10, PFRES_SYNPROXY = 14, S_STATES = 372, PF_LIMIT_STATES = 0,
	PFTM_TCP_FIRST_PACKET = 0, PFTM_TCP_OPENING = 1 };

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
static uint8_t elems[2][ELEM];
static uint8_t status[STATUS];
static uint8_t rbuf[64];
static char answer[512];
static uint8_t states[40 * 240];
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

// One inbound IPv4 rule into the transaction's element elem; a port of 0
// matches any.
static int
add_rule(int fd, const uint8_t *elem, uint8_t action, uint32_t flag, uint8_t keep, int port)
{
	memset(preq, 0, sizeof(preq));
	const int r = sk_ioctl(fd, IOWR(51, POOL_REQ), preq);
	if (r != 0)
		return r;
	memset(rreq, 0, sizeof(rreq));
	put32(rreq + 4, get32(elem + 1028));
	put32(rreq + 8, get32(preq + 4));
	uint8_t *rule = rreq + RULE;
	if (port != 0) {
		rule[R_DST_PORT] = (uint8_t)(port >> 8);
		rule[R_DST_PORT + 1] = (uint8_t)port;
		rule[R_DST_OP] = PF_OP_EQ;
		rule[R_QUICK] = 1;
		rule[R_FLAGS] = TH_SYN;
		rule[R_FLAGSET] = TH_SYN | TH_ACK;
	}
	put32(rule + R_RTABLE, 0xffffffffu);
	put32(rule + R_FLAG, flag);
	rule[R_ACTION] = action;
	rule[R_DIR] = PF_IN;
	rule[R_KEEP] = keep;
	rule[R_AF] = AF_INET;
	rule[R_PROTO] = 6;
	return sk_ioctl(fd, IOWR(4, RULE_REQ), rreq);
}

static int
set_req(int fd, uint32_t n, uint32_t slot, uint32_t value)
{
	uint32_t req[2] = {slot, value};
	return sk_ioctl(fd, IOWR(n, 8), req);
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

// The peers of the states with a host of the given port (network order),
// each as seqlo seqhi max_win state for source and destination, into
// answer; its length.
static uint32_t
peers(int fd, uint16_t port)
{
	struct { int32_t len; uint32_t buf; } req = {sizeof(states), U(states)};
	char *p = answer;
	*p = 0;
	if (sk_ioctl(fd, IOWR(25, 8), &req) != 0)
		return 0;
	for (int32_t off = 0; off + 240 <= req.len && p < answer + sizeof(answer) - 100; off += 240) {
		const uint8_t *e = states + off;
		uint16_t ports[3];
		for (int i = 0; i < 3; i++)
			memcpy(&ports[i], e + 24 * (i + 1) + 16, 2);
		if (ports[0] != port && ports[1] != port && ports[2] != port)
			continue;
		for (int side = 96; side <= 128; side += 32) {
			uint16_t win;
			memcpy(&win, e + side + 20, 2);
			p = put_num(p, " ", get32(e + side + 8));
			p = put_num(p, " ", get32(e + side + 12));
			p = put_num(p, " ", win);
			p = put_num(p, " ", e[side + 24]);
		}
		*p++ = ';';
	}
	*p = 0;
	return (uint32_t)(p - answer);
}

// "states N badstate N synproxy N" into answer; its length.
static uint32_t
counts(int fd)
{
	char *p = answer;
	if (sk_ioctl(fd, IOWR(21, STATUS), status) != 0)
		return 0;
	p = put_num(p, "states ", get32(status + S_STATES));
	p = put_num(p, " badstate ", get32(status + PFRES_BADSTATE * 8));
	p = put_num(p, " synproxy ", get32(status + PFRES_SYNPROXY * 8));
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
	linen("pf tcp: start", sk_ioctl(fd, IO(1), 0));
	linen("pf tcp: state limit", set_req(fd, 40, PF_LIMIT_STATES, 20000));
	linen("pf tcp: first timeout", set_req(fd, 29, PFTM_TCP_FIRST_PACKET, 3600));
	linen("pf tcp: opening timeout", set_req(fd, 29, PFTM_TCP_OPENING, 3600));
	put32(elems[0], PF_RULESET_SCRUB);
	put32(elems[1], PF_RULESET_FILTER);
	put32(trans, 2);
	put32(trans + 4, ELEM);
	put32(trans + 8, U(elems));
	linen("pf tcp: begin", sk_ioctl(fd, IOWR(81, TRANS), trans));
	linen("pf tcp: scrub rule", add_rule(fd, elems[0], PF_SCRUB, PFRULE_REASSEMBLE_TCP, 0, 0));
	linen("pf tcp: synproxy rule", add_rule(fd, elems[1], PF_PASS, 0, PF_STATE_SYNPROXY, 5001));
	linen("pf tcp: modulate rule", add_rule(fd, elems[1], PF_PASS, 0, PF_STATE_MODULATE, 5003));
	linen("pf tcp: keep rule", add_rule(fd, elems[1], PF_PASS, 0, PF_STATE_NORMAL, 5005));
	linen("pf tcp: commit", sk_ioctl(fd, IOWR(82, TRANS), trans));

	const int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	if_up(s, "lo0");
	if_up(s, "mvgbe0");
	if_up(s, "axe0");
	linen("pf tcp: address", if_addr24(s, "mvgbe0", 0x0a5d0102));
	linen("pf tcp: second address", if_addr24(s, "axe0", 0x0a5d0201));
	uint32_t on = 1, off = 0;
	static const int fw[4] = {4, 2, 0, 1}, redirect[4] = {4, 2, 0, 2};
	linen("pf tcp: forwarding", sk_sysctl(fw, 4, 0, 0, &on, sizeof(on)));
	linen("pf tcp: no redirects", sk_sysctl(redirect, 4, 0, 0, &off, sizeof(off)));
	struct sin a7000 = mk(0, 7000);
	linen("pf tcp: bind 7000", sk_bind(s, &a7000, sizeof(a7000)));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("pf tcp: ready\n");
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
		if (g == 4 && memcmp(rbuf, "stop", 4) == 0)
			linen("pf tcp: stop", sk_ioctl(fd, IO(2), 0));
		else if (g == 5 && memcmp(rbuf, "start", 5) == 0)
			linen("pf tcp: start again", sk_ioctl(fd, IO(1), 0));
		else if (g == 7 && memcmp(rbuf, "peers", 5) == 0) {
			uint16_t port;
			memcpy(&port, rbuf + 5, 2);
			const uint32_t n = peers(fd, port);
			sk_sendto(s, answer, n, 0, &from, flen);
			continue;
		} else if (!(g == 5 && memcmp(rbuf, "count", 5) == 0))
			continue;
		const uint32_t n = counts(fd);
		sk_sendto(s, answer, n, 0, &from, flen);
	}
	counts(fd);
	out_str("pf tcp: ");
	out_str(answer);
	out_str("\npf tcp: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

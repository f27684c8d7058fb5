// The IP filter's state table against TCP forwarded between two of the
// host's namespaces, as /sbin/init of an ext2 root. mvgbe0 gets
// 10.91.1.2/24 and 10.91.2.1/24 and forwards between them; two quick
// inbound rules: TCP to port 5001 passes and keeps state, all other TCP is
// refused with a reset; UDP to 5005 keeps state and is mapped, so that the
// far host's port unreachable comes back translated. The far host's answers come back only through the
// state entry. UDP port 7000 takes "list" (the state entries, one line
// each, through the generic iteration), "auth" (one packet of the auth
// rule for TCP port 5004 judged), "stat" (the entries live), "room" (the
// table's limit raised to 16000 entries and the map sessions' bucket limit
// to as many, for the benchmark's closed connections, whose entries and
// sessions outlive them), "stop" (the filter off, for
// the benchmark's figure without it) and "quit" (halt).
#include "../netinet/inet_util.h"

int sk_mknod(const char *, uint32_t, uint32_t);

#define U(x) ((uint32_t)(x))
#define IOC(dir, n, len) ((uint32_t)(dir) | ((uint32_t)(len) << 16) | ('r' << 8) | (n))
#define IN 0x80000000u
#define OUT 0x40000000u
#define OBJ 52

enum { S_IFCHR = 0x2000, IPL_MAJOR = 46, IPFOBJ_GENITER = 16, IPFGENITER_STATE = 5, STATE_REC = 504,
	NSTATES = 4 };

// The division helpers call it on a zero divisor.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

struct objhdr { uint32_t rev, size, ptr; int32_t type, offset; uint8_t pad[32]; };
_Static_assert(sizeof(struct objhdr) == 52, "objhdr");

static uint8_t rule[400];
static uint8_t ipf[152];
static struct objhdr oh;
static uint8_t rbuf[64];
static uint8_t giter[12];
static uint8_t natrule[320];
static uint8_t states[NSTATES * STATE_REC];
static uint8_t tune[104];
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

static void
obj(void *p, uint32_t size, uint32_t type)
{
	memset(&oh, 0, sizeof(oh));
	oh.rev = 4013400;
	oh.size = size;
	oh.ptr = U(p);
	oh.type = type;
}

// A quick inbound IPv4 rule of protocol p, for one destination port or
// (port 0) for all.
static int
add_rule(int fd, uint32_t flags, int port, int p)
{
	memset(rule, 0, sizeof(rule));
	memset(ipf, 0, sizeof(ipf));
	put32(rule + 100, U(ipf));
	put32(rule + 108, sizeof(ipf));
	put32(rule + 120, 1);			// FRT_IPF
	put32(rule + 124, 0x8000 | 0x100 | flags);
	rule[152] = 4;				// IPv4
	ipf[0] = 4;
	ipf[56] = 0xf;
	ipf[3] = (uint8_t)p;
	ipf[59] = 0xff;
	if (port != 0) {
		put32(ipf + 128, 1);		// destination port equal
		ipf[132] = (uint8_t)port;
		ipf[133] = (uint8_t)(port >> 8);
	}
	obj(rule, sizeof(rule), 0);
	return sk_ioctl(fd, IOC(IN, 60, OBJ), &oh);
}

static void
quad(uint32_t net)
{
	const uint8_t *b = (const uint8_t *)&net;
	for (int i = 0; i < 4; i++) {
		if (i)
			out_str(".");
		out_dec(b[i]);
	}
}

// "ipf state: P SRC,SPORT > DST,DPORT S0/S1 PKTS" for each entry, newest
// first, then "ipf state: end N".
static void
list(int st)
{
	memset(states, 0, sizeof(states));
	put32(giter, IPFGENITER_STATE);
	put32(giter + 4, NSTATES);
	put32(giter + 8, U(states));
	obj(giter, sizeof(giter), IPFOBJ_GENITER);
	const int r = sk_ioctl(st, IOC(IN | OUT, 92, OBJ), &oh);
	int n = 0;
	for (int i = 0; r == 0 && i < NSTATES; i++) {
		const uint8_t *e = states + i * STATE_REC;
		if (e[268] == 0)
			break;
		n++;
		out_str("ipf state: ");
		out_dec(e[268]);
		out_str(" ");
		quad(get32(e + 232));
		out_str(",");
		out_dec(e[304] << 8 | e[305]);
		out_str(" > ");
		quad(get32(e + 248));
		out_str(",");
		out_dec(e[306] << 8 | e[307]);
		out_str(" ");
		out_dec(e[172 + 32]);
		out_str("/");
		out_dec(e[172 + 33]);
		out_str(" ");
		out_dec((int)(get32(e + 76) + get32(e + 84)));
		out_nl();
	}
	out_str("ipf state: end ");
	out_dec(r < 0 ? r : n);
	out_nl();
	out_flush();
}

static uint8_t stats[96];

// "ipf state: states N", the entries live.
static void
count(int st)
{
	memset(stats, 0, sizeof(stats));
	obj(stats, sizeof(stats), 11);
	const int r = sk_ioctl(st, IOC(IN | OUT, 64, OBJ), &oh);
	out_str("ipf state: states ");
	out_dec(r != 0 ? -1 : (int)get32(stats + 40));
	out_nl();
	out_flush();
}

static uint8_t authrec[180];
static uint8_t authpkt[64];

// "auth": the program sleeps in the authentication minor until the auth
// rule holds a packet, shows it and lets it pass with state kept.
static void
authorize(int au)
{
	out_str("ipf state: auth waiting\n");
	out_flush();
	memset(authrec, 0, sizeof(authrec));
	put32(authrec + 4, sizeof(authpkt));
	put32(authrec + 172, U(authpkt));
	obj(authrec, sizeof(authrec), 12);
	const int r = sk_ioctl(au, IOC(IN | OUT, 76, OBJ), &oh);
	linen("ipf state: auth wait", r);
	if (r != 0)
		return;
	const int hl = (authpkt[0] & 0xf) * 4;
	out_str("ipf state: auth packet ");
	quad(get32(authpkt + 12));
	out_str(" > ");
	quad(get32(authpkt + 16));
	out_str(",");
	out_dec(authpkt[hl + 2] << 8 | authpkt[hl + 3]);
	out_nl();
	put32(authrec + 12, 2 | 0x400);
	obj(authrec, sizeof(authrec), 12);
	linen("ipf state: auth reply", sk_ioctl(au, IOC(IN | OUT, 77, OBJ), &oh));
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
	sk_mknod("/dev/ipl", S_IFCHR | 0600, IPL_MAJOR << 8);
	sk_mknod("/dev/ipstate", S_IFCHR | 0600, IPL_MAJOR << 8 | 2);
	const int fd = sk_open("/dev/ipl", O_RDWR, 0);
	const int st = sk_open("/dev/ipstate", O_RDWR, 0);
	uint32_t on = 1, off = 0;
	linen("ipf state: enable", sk_ioctl(fd, IOC(IN, 72, 4), &on));
	linen("ipf state: keep rule", add_rule(fd, 2 | 0x400, 5001, 6));
	linen("ipf state: keep rule 5003", add_rule(fd, 2 | 0x400, 5003, 6));
	linen("ipf state: keep rule 21", add_rule(fd, 2 | 0x400, 21, 6));
	linen("ipf state: auth rule 5004", add_rule(fd, 3, 5004, 6));
	linen("ipf state: keep rule udp 5005", add_rule(fd, 2 | 0x400, 5005, 17));
	linen("ipf state: refuse rule", add_rule(fd, 1 | 0x1000, 0, 6));
	// The map rule, addresses as stored, the port test in host order.
	sk_mknod("/dev/ipnat", S_IFCHR | 0600, IPL_MAJOR << 8 | 1);
	const int nt = sk_open("/dev/ipnat", O_RDWR, 0);
	put32(natrule + 104, 0x40 | 0x1);	// NR_FILTER, NR_TCP
	put32(natrule + 120, 1);		// NR_MAP
	put32(natrule + 124, 6);
	put32(natrule + 128, 0x00015b0a);
	put32(natrule + 144, 0x00ffffff);
	put32(natrule + 160, 0x01025b0a);
	put32(natrule + 176, 0xffffffff);
	put32(natrule + 236, 1);		// destination port equal
	natrule[240] = 5003 & 0xff;
	natrule[241] = 5003 >> 8;
	obj(natrule, sizeof(natrule), 5);
	linen("ipf state: map rule", sk_ioctl(nt, IOC(IN, 60, OBJ), &oh));
	// The same map for FTP's control connection, through the FTP proxy:
	// the data connections then pass by the proxy's own entries.
	natrule[240] = 21;
	natrule[241] = 0;
	memcpy(natrule + 284, "ftp", 4);
	obj(natrule, sizeof(natrule), 5);
	linen("ipf state: ftp map rule", sk_ioctl(nt, IOC(IN, 60, OBJ), &oh));
	memset(natrule + 284, 0, 4);
	put32(natrule + 104, 0x40 | 0x2);	// NR_FILTER, NR_UDP
	put32(natrule + 124, 17);
	natrule[240] = 5005 & 0xff;
	natrule[241] = 5005 >> 8;
	obj(natrule, sizeof(natrule), 5);
	linen("ipf state: udp map rule", sk_ioctl(nt, IOC(IN, 60, OBJ), &oh));

	sk_mknod("/dev/ipauth", S_IFCHR | 0600, IPL_MAJOR << 8 | 3);
	const int au = sk_open("/dev/ipauth", O_RDWR, 0);
	const int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	linen("lo0", if_up(s, "lo0"));
	linen("mvgbe0", if_up(s, "mvgbe0"));
	linen("ipf state: address", if_addr24(s, "mvgbe0", 0x0a5b0102));
	linen("ipf state: second address", if_addr24(s, "mvgbe0", 0x0a5b0201));
	static const int fw[4] = {4, 2, 0, 1}, redirect[4] = {4, 2, 0, 2};
	linen("ipf state: forwarding", sk_sysctl(fw, 4, 0, 0, &on, sizeof(on)));
	linen("ipf state: no redirects", sk_sysctl(redirect, 4, 0, 0, &off, sizeof(off)));
	struct sin a7000 = mk(0, 7000);
	linen("ipf state: bind 7000", sk_bind(s, &a7000, sizeof(a7000)));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("ipf state: ready\n");
	out_flush();
	// Ends after 90 receive timeouts in all, however many commands came.
	for (int idle = 0; idle < 90;) {
		const int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, 0, 0);
		if (g < 0)
			idle++;
		else if (g == 4 && memcmp(rbuf, "list", 4) == 0)
			list(st);
		else if (g == 4 && memcmp(rbuf, "auth", 4) == 0)
			authorize(au);
		else if (g == 4 && memcmp(rbuf, "stat", 4) == 0)
			count(st);
		else if (g == 4 && memcmp(rbuf, "room", 4) == 0) {
			memset(tune, 0, sizeof(tune));
			put32(tune + 4, 16000);
			memcpy(tune + 24, "fr_statemax", 12);
			obj(tune, sizeof(tune), 13);
			linen("ipf state: room", sk_ioctl(fd, IOC(IN | OUT, 89, OBJ), &oh));
			// Their map sessions outlive them too, and sequential source
			// ports from one host to one service hash into few of the
			// session buckets: past 22 in one the next session is refused.
			memset(tune, 0, sizeof(tune));
			put32(tune + 4, 16000);
			memcpy(tune + 24, "fr_nat_maxbucket", 17);
			obj(tune, sizeof(tune), 13);
			linen("ipf state: nat room", sk_ioctl(fd, IOC(IN | OUT, 89, OBJ), &oh));
		} else if (g == 4 && memcmp(rbuf, "stop", 4) == 0) {
			linen("ipf state: stop", sk_ioctl(fd, IOC(IN, 72, 4), &off));
			out_flush();
		} else if (g == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
	}
	out_str("ipf state: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

// The IP filter against IPv6 traffic from the host, as /sbin/init of an
// ext2 root: the filter started with an inbound return-rst rule for TCP to
// port 7 and a return-icmp rule for UDP to port 9, both quick; port 7 has a
// listener and port 9 a bound socket, so any reset or unreachable the host
// sees is the filter's; UDP to port 11 is sent by route-to to
// 2001:db8:2::2, up to the neighbour-discovery link MTU of 1400; UDP to
// port 12 meets a block for sources outside hash table 5. mvgbe0 gets 2001:db8:1::2/64 and 2001:db8:2::1/64
// and forwards between the two networks; the program prints
// "ipf6: ready", waits for "quit" on UDP port 7000, then halts the board.
#include "lib.h"

int sk_open(const char *, int, int);
int sk_ioctl(int, uint32_t, void *);
int sk_reboot(int, const char *);
int sk_mknod(const char *, uint32_t, uint32_t);
int sk_dup2(int, int);
int sk_mount(const char *, const char *, int, void *, uint32_t);
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_listen(int, int);
int sk_recvfrom(int, void *, uint32_t, int, void *, uint32_t *);
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);

#define U(x) ((uint32_t)(x))
#define IOC(dir, n, len) ((uint32_t)(dir) | ((uint32_t)(len) << 16) | ('r' << 8) | (n))
#define IN 0x80000000u
#define OUT 0x40000000u
#define OBJ 52

enum { O_RDWR = 2, RB_HALT = 8, S_IFCHR = 0x2000, IPL_MAJOR = 46, AF_INET6 = 24,
	SOCK_STREAM = 1, SOCK_DGRAM = 2, SOL_SOCKET = 0xffff, SO_RCVTIMEO = 0x100c };

struct objhdr { uint32_t rev, size, ptr, unit, type; uint8_t pad[32]; };
struct sin6 { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; };
struct in6_lifetime { int64_t expire, preferred; uint32_t vltime, pltime; };
struct in6_aliasreq { char name[16]; struct sin6 addr, dst, mask; uint32_t flags;
	struct in6_lifetime lt; };
struct ifreq { char name[16]; union { short flags; uint8_t space[128]; } u; };

static uint8_t rule[400];
static uint8_t ipf[152];
static struct objhdr oh;
static uint8_t rbuf[64];
static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {2, 0};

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
put32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

// An inbound IPv6 rule blocking quickly, with a reply, for one protocol
// and destination port.
static int
add_rule(int fd, uint32_t reply, int proto, int port)
{
	memset(rule, 0, sizeof(rule));
	memset(ipf, 0, sizeof(ipf));
	put32(rule + 100, U(ipf));
	put32(rule + 108, sizeof(ipf));
	put32(rule + 120, 1);			// FRT_IPF
	put32(rule + 124, 0x8000 | 0x100 | 0x1 | reply);
	rule[152] = 6;
	rule[153] = 4;				// port unreachable
	ipf[0] = 6;
	ipf[56] = 0xf;
	ipf[3] = (uint8_t)proto;
	ipf[59] = 0xff;
	put32(ipf + 128, 1);			// destination port equal
	ipf[132] = (uint8_t)port;
	ipf[133] = (uint8_t)(port >> 8);
	memset(&oh, 0, sizeof(oh));
	oh.rev = 4013400;
	oh.size = sizeof(rule);
	oh.ptr = U(rule);
	return sk_ioctl(fd, IOC(IN, 60, OBJ), &oh);
}

// A lookup-minor request: table "5" of kind 2 (a hash table) on the
// filter's unit, with its record.
static int
lookup(int lk, uint32_t cmd, void *rec, uint32_t size)
{
	static struct { int32_t type, unit; uint32_t arg; char name[16]; uint32_t size, ptr; } op;
	memset(&op, 0, sizeof(op));
	op.type = 2;
	op.name[0] = '5';
	op.size = size;
	op.ptr = U(rec);
	return sk_ioctl(lk, IOC(IN | OUT, cmd, sizeof(op)), &op);
}

static struct sin6
addr6(int global, uint8_t last, int port)
{
	struct sin6 a;
	memset(&a, 0, sizeof(a));
	a.len = 28;
	a.family = AF_INET6;
	a.port = (uint16_t)((port >> 8) | ((port & 0xff) << 8));
	if (global) {
		a.addr[0] = 0x20;
		a.addr[1] = 0x01;
		a.addr[2] = 0x0d;
		a.addr[3] = 0xb8;
		a.addr[5] = (uint8_t)global;
		a.addr[15] = last;
	}
	return a;
}

static void
up(int s, const char *name, uint32_t n)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, name, n);
	sk_ioctl(s, 0xc0906911, &ifr);
	ifr.u.flags |= 1;
	line(name, sk_ioctl(s, 0x80906910, &ifr));
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	static uint32_t margs[32];
	sk_mount("ext2fs", "/", 0x10000, margs, 0);
	sk_mknod("/dev/ipl", S_IFCHR | 0600, IPL_MAJOR << 8);
	const int fd = sk_open("/dev/ipl", O_RDWR, 0);
	uint32_t on = 1;
	line("ipf6: enable", sk_ioctl(fd, IOC(IN, 72, 4), &on));
	line("ipf6: return-rst rule", add_rule(fd, 0x1000, 6, 7));
	line("ipf6: return-icmp rule", add_rule(fd, 0x2000, 17, 9));
	// UDP to port 11 passes, sent by route-to out mvgbe0 to 2001:db8:2::2
	// whatever its destination.
	memset(rule, 0, sizeof(rule));
	memset(ipf, 0, sizeof(ipf));
	put32(rule + 100, U(ipf));
	put32(rule + 108, sizeof(ipf));
	put32(rule + 120, 1);			// FRT_IPF
	put32(rule + 124, 0x8000 | 0x100 | 0x2);
	rule[152] = 6;
	ipf[0] = 6;
	ipf[56] = 0xf;
	ipf[3] = 17;
	ipf[59] = 0xff;
	put32(ipf + 128, 1);
	ipf[132] = 11;
	struct sin6 b = addr6(2, 2, 0);
	memcpy(rule + 292, b.addr, 16);
	memcpy(rule + 308, "mvgbe0", 7);
	memset(&oh, 0, sizeof(oh));
	oh.rev = 4013400;
	oh.size = sizeof(rule);
	oh.ptr = U(rule);
	line("ipf6: route-to rule", sk_ioctl(fd, IOC(IN, 60, OBJ), &oh));

	// UDP to port 12 blocked unless its source is in hash table 5, which
	// holds 10.0.0.0/8: an IPv6 source cannot be looked up there, so the
	// rule does not match even negated, and the datagram passes.
	sk_mknod("/dev/iplookup", S_IFCHR | 0600, IPL_MAJOR << 8 | 6);
	const int lk = sk_open("/dev/iplookup", O_RDWR, 0);
	static uint8_t table[80], entry[76];
	put32(table + 36, 3);
	line("ipf6: hash table", lookup(lk, 60, table, sizeof(table)));
	entry[20] = 10;
	entry[36] = 0xff;
	line("ipf6: hash entry", lookup(lk, 67, entry, sizeof(entry)));
	memset(rule, 0, sizeof(rule));
	memset(ipf, 0, sizeof(ipf));
	put32(rule + 100, U(ipf));
	put32(rule + 108, sizeof(ipf));
	put32(rule + 120, 1);			// FRT_IPF
	put32(rule + 124, 0x8000 | 0x100 | 0x40 | 0x1);
	rule[152] = 6;
	ipf[0] = 6;
	ipf[56] = 0xf;
	ipf[3] = 17;
	ipf[59] = 0xff;
	put32(ipf + 8, 2);			// the source in hash table 5
	put32(ipf + 12, 5);
	put32(ipf + 136, 2);
	put32(ipf + 128, 1);
	ipf[132] = 12;
	memset(&oh, 0, sizeof(oh));
	oh.rev = 4013400;
	oh.size = sizeof(rule);
	oh.ptr = U(rule);
	line("ipf6: hash rule", sk_ioctl(fd, IOC(IN, 60, OBJ), &oh));

	const int s = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	up(s, "lo0", 4);
	up(s, "mvgbe0", 7);
	struct in6_aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "mvgbe0", 7);
	ar.addr = addr6(1, 2, 0);
	ar.mask = addr6(0, 0, 0);
	memset(ar.mask.addr, 0xff, 8);
	ar.lt.vltime = ar.lt.pltime = 0xffffffffu;
	line("ipf6: address", sk_ioctl(s, 0x8080696b, &ar));
	// The second network on the same link, and forwarding between them.
	ar.addr = addr6(2, 1, 0);
	line("ipf6: second address", sk_ioctl(s, 0x8080696b, &ar));
	static const int fw[4] = {4, 24, 41, 1};
	line("ipf6: forwarding", sk_sysctl(fw, 4, 0, 0, &on, sizeof(on)));
	// A neighbour-discovery link MTU of 1400 below the interface's 1500.
	static uint8_t ndi[72];
	memset(ndi, 0, sizeof(ndi));
	memcpy(ndi, "mvgbe0", 7);
	const int g = sk_ioctl(s, 0xc048696c, ndi);
	put32(ndi + 16, 1400);
	line("ipf6: link mtu", g == 0 ? sk_ioctl(s, 0xc048696d, ndi) : g);

	const int t = sk_socket(AF_INET6, SOCK_STREAM, 0);
	struct sin6 a7 = addr6(0, 0, 7);
	line("ipf6: listen", sk_bind(t, &a7, sizeof(a7)) == 0 ?
	    sk_listen(t, 5) : -1);
	const int d = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	struct sin6 a9 = addr6(0, 0, 9);
	line("ipf6: bind 9", sk_bind(d, &a9, sizeof(a9)));
	struct sin6 a7000 = addr6(0, 0, 7000);
	line("ipf6: bind 7000", sk_bind(s, &a7000, sizeof(a7000)));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("ipf6: ready\n");
	out_flush();
	for (int tries = 0; tries < 60; tries++) {
		const int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, 0, 0);
		if (g == 4 && rbuf[0] == 'q' && rbuf[1] == 'u' && rbuf[2] == 'i' && rbuf[3] == 't')
			break;
	}
	out_str("ipf6: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

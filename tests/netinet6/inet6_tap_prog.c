// IPv6 against the host's own stack over mvgbe0 and its TAP: /sbin/init
// of an FFS root. Bringing mvgbe0 up gives it its link-local address; the
// program waits for the host's "go" on UDP port 7000 (the address is
// usable once DAD is done), pings the host's link-local address it came
// from, reads its neighbour counters, then echoes what the host sends to
// port 7000 until "quit".
#include "lib.h"

int sk_open(const char *, int, int);
int sk_reboot(int, const char *);
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_sendto(int, const void *, uint32_t, int, const void *, uint32_t);
int sk_recvfrom(int, void *, uint32_t, int, void *, uint32_t *);
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);
int sk_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);
int sk_connect(int, const void *, uint32_t);
int sk_close(int);

enum { AF_INET6 = 24, AF_ROUTE = 34, SOCK_DGRAM = 2, SOCK_RAW = 3, IPPROTO_ICMPV6 = 58, SOL_SOCKET = 0xffff,
	O_RDWR = 2, RB_HALT = 8, SO_RCVTIMEO = 0x100c, SO_RCVBUF = 0x1002 };

struct sin6 { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; };
struct in6_lifetime { int64_t expire, preferred; uint32_t vltime, pltime; };
struct in6_aliasreq { char name[16]; struct sin6 addr, dst, mask; uint32_t flags;
	struct in6_lifetime lt; };

// 2001:db8:1::last
static struct sin6
global(uint8_t last)
{
	struct sin6 a;
	memset(&a, 0, sizeof(a));
	a.len = 28;
	a.family = AF_INET6;
	a.addr[0] = 0x20;
	a.addr[1] = 0x01;
	a.addr[2] = 0x0d;
	a.addr[3] = 0xb8;
	a.addr[5] = 1;
	a.addr[15] = last;
	return a;
}
struct ifreq { char name[16]; union { short flags; uint8_t space[128]; } u; };

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t buf[9000];
static uint8_t rbuf[9000];

static int
memcmp(const void *a, const void *b, uint32_t n)
{
	const unsigned char *x = a, *y = b;
	for (uint32_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return x[i] - y[i];
	return 0;
}

static void
linen(const char *name, int v)
{
	out_str(name);
	out_str(": ");
	if (v < 0) {
		out_str("error ");
		out_dec(-v);
	} else
		out_dec(v);
	out_nl();
	out_flush();
}

static void
up(int s, const char *name)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, name, 7);
	sk_ioctl(s, 0xc0906911, &ifr);
	ifr.u.flags |= 1;
	out_str(name);
	linen(" up", sk_ioctl(s, 0x80906910, &ifr));
}

static uint64_t
icmp6stat(int i)
{
	static uint64_t st[542];
	const int mib[4] = {4, 24, 58, 1};
	uint32_t len = sizeof(st);
	if (sk_sysctl(mib, 4, st, &len, 0, 0) != 0)
		return ~0ull;
	return st[i];
}

// Echo requests of n payload bytes to the host; the payload length of the
// reply when it came back intact (the kernel checks the sum on input).
static int
ping_host(int s, const struct sin6 *to, int n, int seq)
{
	uint8_t *p = buf;
	memset(p, 0, 8);
	p[0] = 128;
	p[4] = 0x6b;
	p[5] = 0x17;
	p[7] = (uint8_t)seq;
	for (int i = 0; i < n; i++)
		p[8 + i] = (uint8_t)(i * 7 + seq);
	int r = sk_sendto(s, p, (uint32_t)(8 + n), 0, to, sizeof(*to));
	if (r < 0)
		return r;
	for (int tries = 0; tries < 6; tries++) {
		int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, 0, 0);
		if (g < 0)
			return g;
		if (rbuf[0] == 129 && rbuf[4] == 0x6b && rbuf[5] == 0x17 && rbuf[7] == (uint8_t)seq)
			return memcmp(rbuf + 8, p + 8, (uint32_t)n) == 0 ? g - 8 : -2;
	}
	return -1;
}

// The router and prefix lists the host's radvd gave: the sysctl export
// (length asked first, then one byte short, then whole) and the router
// request.
static void
lists(int s)
{
	static const int dr[4] = {4, 24, 58, 19}, pr[4] = {4, 24, 58, 20};
	uint32_t need = 0;
	linen("drlist length", sk_sysctl(dr, 4, 0, &need, 0, 0));
	linen("drlist routers", (int)(need / 40));
	uint32_t l = need - 1;
	linen("drlist one byte short", sk_sysctl(dr, 4, buf, &l, 0, 0));
	linen("drlist full length back", l == need);
	l = sizeof(buf);
	linen("drlist whole", sk_sysctl(dr, 4, buf, &l, 0, 0));
	// A socket address with the zone moved out of the address.
	linen("drlist link-local router", buf[0] == 28 && buf[1] == AF_INET6 && buf[8] == 0xfe &&
	    buf[9] == 0x80 && buf[10] == 0 && buf[11] == 0 && buf[24] != 0);
	linen("drlist lifetime", buf[30] | buf[31] << 8);
	l = sizeof(buf);
	linen("prlist whole", sk_sysctl(pr, 4, buf, &l, 0, 0));
	int found = 0;
	for (uint32_t o = 0; o + 64 <= l;) {
		const uint8_t *r = buf + o;
		const int nr = r[62] | r[63] << 8;
		if (r[8] == 0x20 && r[9] == 0x01 && r[10] == 0x0d && r[11] == 0xb8 && r[13] == 2 &&
		    r[32] == 64)
			found = 1 + nr;
		o += 64 + 28u * (uint32_t)nr;
	}
	linen("prlist radvd prefix and routers", found);
	static uint8_t rq[296];
	memset(rq, 0, sizeof(rq));
	memcpy(rq, "mvgbe0", 7);
	linen("get routers", sk_ioctl(s, 0xc128694a, rq));
	linen("get routers lifetime", rq[16 + 18] | rq[16 + 19] << 8);
}

// What the route monitor heard of the routes radvd's advertisements made:
// additions (type 1) whose destination, right after the 120-byte header,
// is the default route through a gateway or radvd's prefix.
static void
route_messages(int rs)
{
	static const uint8_t any[16], p2[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 2};
	int defadd = 0, pfxadd = 0;
	for (int n = 0; n < 400; n++) {
		int g = sk_recvfrom(rs, rbuf, sizeof(rbuf), 0, 0, 0);
		if (g < 0)
			break;
		const uint8_t *d = rbuf + 120;
		if (g < 120 + 28 || rbuf[3] != 1 || d[0] != 28 || d[1] != AF_INET6)
			continue;
		const int flags = rbuf[8] | rbuf[9] << 8 | rbuf[10] << 16 | rbuf[11] << 24;
		if ((flags & 0x2) && memcmp(d + 8, any, 16) == 0)
			defadd = 1;
		if (memcmp(d + 8, p2, 16) == 0)
			pfxadd = 1;
	}
	linen("rtmsg default route added", defadd);
	linen("rtmsg radvd prefix route added", pfxadd);
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	// A route monitor, listening before anything is configured.
	int rs = sk_socket(AF_ROUTE, SOCK_RAW, 0);
	int rsb = 70000;
	sk_setsockopt(rs, SOL_SOCKET, SO_RCVBUF, &rsb, sizeof(rsb));
	sk_setsockopt(rs, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	// Router advertisements are taken (radvd on the host advertises).
	const int rtadv[4] = {4, 24, 41, 12};
	int one = 1;
	linen("accept_rtadv", sk_sysctl(rtadv, 4, 0, 0, &one, sizeof(one)));
	up(s, "lo0");
	up(s, "mvgbe0");
	struct in6_aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "mvgbe0", 7);
	ar.addr = global(2);
	ar.mask = global(0);
	memset(ar.mask.addr, 0, 16);
	memset(ar.mask.addr, 0xff, 8);
	ar.lt.vltime = ar.lt.pltime = 0xffffffffu;
	linen("add 2001:db8:1::2/64", sk_ioctl(s, 0x8080696b, &ar));
	struct sin6 any;
	memset(&any, 0, sizeof(any));
	any.len = 28;
	any.family = AF_INET6;
	any.port = (uint16_t)((7000 >> 8) | ((7000 & 0xff) << 8));
	linen("v6 bind", sk_bind(s, &any, sizeof(any)));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	int rb = 70000;
	sk_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rb, sizeof(rb));
	out_str("v6: ready\n");
	out_flush();
	struct sin6 from;
	uint32_t flen;
	int go = -1;
	for (int tries = 0; tries < 30 && go < 0; tries++) {
		flen = sizeof(from);
		int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (g == 2 && rbuf[0] == 'g' && rbuf[1] == 'o') {
			go = sk_sendto(s, rbuf, 2, 0, &from, flen);
			go = go == 2 ? 0 : go < 0 ? go : -1000;
		}
	}
	linen("v6 go", go);
	linen("v6 peer link-local", from.addr[0] == 0xfe && (from.addr[1] & 0xc0) == 0x80);
	linen("v6 peer zone is mvgbe0", from.scope != 0);
	int r = sk_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	sk_setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	sk_setsockopt(r, SOL_SOCKET, SO_RCVBUF, &rb, sizeof(rb));
	struct sin6 peer = from;
	peer.port = 0;
	static const int sizes[] = {1, 56, 1452};
	for (int i = 0; i < 3; i++) {
		out_str("board ping6 ");
		out_dec(sizes[i]);
		linen("", ping_host(r, &peer, sizes[i], i));
	}
	struct sin6 hostg = global(1);
	for (int i = 0; i < 2; i++) {
		out_str("board ping6 global ");
		out_dec(sizes[i]);
		linen("", ping_host(r, &hostg, sizes[i], 10 + i));
	}
	// The address made from radvd's prefix, once its DAD is over, and the
	// default route through radvd's router to an address off every prefix.
	struct { char name[16]; union { struct sin6 addr; uint32_t flags; uint8_t sp[272]; } u; } fr;
	int flags = -1;
	for (int i = 0; i < 40; i++) {
		memset(&fr, 0, sizeof(fr));
		memcpy(fr.name, "mvgbe0", 7);
		fr.u.addr = global(0);
		fr.u.addr.addr[5] = 2;
		static const uint8_t id[8] = {0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
		memcpy(fr.u.addr.addr + 8, id, 8);
		flags = sk_ioctl(s, 0xc1206949, &fr);
		if (flags == 0 && (fr.u.flags & 0x06) == 0)
			break;
		struct sin6 dummy;
		uint32_t dl = sizeof(dummy);
		sk_recvfrom(s, rbuf, sizeof(rbuf), 0, &dummy, &dl);	// a second's wait
	}
	linen("autoconf address", flags);
	linen("autoconf flags", flags == 0 ? (int)fr.u.flags : -1);
	struct sin6 far = global(1);
	far.addr[5] = 9;
	linen("board ping6 via the default route 56", ping_host(r, &far, 56, 20));
	linen("ns received", icmp6stat(264 + 135) > 0);
	linen("na sent", icmp6stat(3 + 136) > 0);
	linen("rs sent", icmp6stat(3 + 133) > 0);
	route_messages(rs);
	out_str("v6: serving\n");
	out_flush();
	int echoed = 0;
	for (int idle = 0; idle < 40;) {
		flen = sizeof(from);
		int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (g < 0) {
			idle++;
			continue;
		}
		idle = 0;
		if (g == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		// Commands of the host's later cases, acknowledged by the echo.
		if (g == 4 && memcmp(rbuf, "name", 4) == 0) {
			static const int hn[2] = {1, 10};
			linen("hostname", sk_sysctl(hn, 2, 0, 0, "Board.Example", 13));
		} else if (g == 4 && memcmp(rbuf, "fwd1", 4) == 0) {
			static const int fw[4] = {4, 24, 41, 1};
			linen("forwarding", sk_sysctl(fw, 4, 0, 0, &one, sizeof(one)));
		} else if (g == 5 && memcmp(rbuf, "lists", 5) == 0)
			lists(s);
		else if (g == 4 && memcmp(rbuf, "flow", 4) == 0) {
			// A connected socket's datagrams carry a flow label; once
			// disconnected, none.
			int f = sk_socket(AF_INET6, SOCK_DGRAM, 0);
			struct sin6 h = global(1);
			h.port = (uint16_t)(7100 >> 8 | (7100 & 0xff) << 8);
			linen("flow connect", sk_connect(f, &h, sizeof(h)));
			linen("flow connected send", sk_sendto(f, "fl-conn", 7, 0, 0, 0));
			struct sin6 none;
			memset(&none, 0, sizeof(none));
			none.len = 28;
			sk_connect(f, &none, sizeof(none));
			linen("flow disconnected sendto", sk_sendto(f, "fl-disc", 7, 0, &h, sizeof(h)));
			sk_close(f);
		}
		if (sk_sendto(s, rbuf, (uint32_t)g, 0, &from, flen) == g)
			echoed++;
	}
	linen("board echoed", echoed);
	out_str("v6: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

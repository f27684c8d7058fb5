// gif over IPv6 and the 6to4 interface on mvgbe0 against the host's stack
// through a relay: the /sbin/init of an FFS root. mvgbe0 holds 192.0.2.2
// and 2001:db8:77::2; gif3 wraps 10.82.0.2 -> 10.82.0.1 in IPv6 to the
// host's 2001:db8:77::1; stf0 holds 2002:c000:202::1/16. It walks the
// requests' errors, then echoes UDP over IPv4 and IPv6 on port 7000 until
// "quit".
#include "../../netinet/inet_util.h"

enum {
	SIOCIFCREATE = 0x8090697a, SIOCSIFMTU = 0x8090697f, SIOCGIFDATA = 0xc0946985,
	SIOCSIFPHYADDR_IN6 = 0x8080696e, SIOCSIFFLAGS = 0x80906910, SIOCGIFFLAGS = 0xc0906911,
	SIOCGIFPSRCADDR_IN6 = 0xc1206947, SIOCAIFADDR = 0x8040691a,
	IN6_ADD = 0x8080696b, IN6_DEL = 0x81206919, AF_INET6 = 24, PF_ROUTE = 34,
};

struct sin6 { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; };
struct in6_lifetime { int64_t expire, preferred; uint32_t vltime, pltime; };
struct in6_aliasreq { char name[16]; struct sin6 addr, dst, mask; uint32_t flags;
	struct in6_lifetime lt; };
_Static_assert(sizeof(struct in6_aliasreq) == 128, "IPv6 address request");
struct in6_ifreq { char name[16]; union { struct sin6 addr; uint8_t space[272]; } u; };
struct vifreq { char name[16]; union { int32_t mtu; int16_t flags; uint8_t space[128]; } u; };
struct datareq { char name[16]; uint8_t d[132]; };
struct rt_msghdr {
	uint16_t msglen;
	uint8_t version, type;
	uint16_t index, pad;
	int32_t flags, addrs, pid, seq, error, use, inits, pad2;
	uint64_t rmx[10];
};
_Static_assert(sizeof(struct rt_msghdr) == 120, "route message header");

int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t rbuf[4096];

static void
setname(char *dst, const char *name)
{
	memset(dst, 0, 16);
	for (int i = 0; name[i] != 0 && i < 15; i++)
		dst[i] = name[i];
}

// An IPv6 socket address from eight 16-bit groups.
static struct sin6
mk6(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t last)
{
	struct sin6 s;
	memset(&s, 0, sizeof(s));
	s.len = 28;
	s.family = AF_INET6;
	const uint16_t g[4] = {a, b, c, d};
	for (int i = 0; i < 4; i++) {
		s.addr[2 * i] = (uint8_t)(g[i] >> 8);
		s.addr[2 * i + 1] = (uint8_t)g[i];
	}
	s.addr[14] = (uint8_t)(last >> 8);
	s.addr[15] = (uint8_t)last;
	return s;
}

static int
add6_to(int s, const char *name, struct sin6 a, const struct sin6 *dst, int plen)
{
	struct in6_aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, name);
	ar.addr = a;
	if (dst != 0)
		ar.dst = *dst;
	ar.mask.len = 28;
	ar.mask.family = AF_INET6;
	for (int i = 0; i < plen; i++)
		ar.mask.addr[i / 8] |= (uint8_t)(0x80 >> (i % 8));
	ar.lt.vltime = ar.lt.pltime = 0xffffffffu;
	return sk_ioctl(s, IN6_ADD, &ar);
}

static int
add6(int s, const char *name, struct sin6 a, int plen)
{
	return add6_to(s, name, a, 0, plen);
}

static int
del6(int s, const char *name, struct sin6 a)
{
	struct in6_ifreq r;
	memset(&r, 0, sizeof(r));
	setname(r.name, name);
	r.u.addr = a;
	return sk_ioctl(s, IN6_DEL, &r);
}

static int
addr4(int s, const char *name, uint32_t a, uint32_t dst, uint32_t mask)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, name);
	ar.addr = mk(a, 0);
	if (dst != 0)
		ar.dst = mk(dst, 0);
	ar.mask = mk(mask, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	return sk_ioctl(s, SIOCAIFADDR, &ar);
}

static int
mtu(int s, const char *name, int v)
{
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, name);
	ifr.u.mtu = v;
	return sk_ioctl(s, SIOCSIFMTU, &ifr);
}

static int
setflags(int s, const char *name, int set)
{
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, name);
	sk_ioctl(s, SIOCGIFFLAGS, &ifr);
	ifr.u.flags |= (int16_t)set;
	return sk_ioctl(s, SIOCSIFFLAGS, &ifr);
}

static int
isup(int s, const char *name)
{
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, name);
	sk_ioctl(s, SIOCGIFFLAGS, &ifr);
	return ifr.u.flags & 1;
}

static uint32_t
counter(int s, const char *name, int off)
{
	struct datareq dr;
	memset(&dr, 0, sizeof(dr));
	setname(dr.name, name);
	if (sk_ioctl(s, SIOCGIFDATA, &dr) < 0)
		return 0xffffffffu;
	uint32_t v;
	memcpy(&v, dr.d + off, 4);
	return v;
}

// A static IPv6 route to a /48 through a gateway, on the routing socket.
static int
route6(struct sin6 dst, struct sin6 gw)
{
	static uint8_t m[120 + 3 * 32];
	memset(m, 0, sizeof(m));
	struct rt_msghdr *h = (struct rt_msghdr *)m;
	h->msglen = sizeof(m);
	h->version = 4;
	h->type = 1;
	h->flags = 0x1 | 0x2 | 0x800;
	h->addrs = 0x1 | 0x2 | 0x4;
	h->seq = 1;
	struct sin6 mask;
	memset(&mask, 0, sizeof(mask));
	mask.len = 28;
	mask.family = AF_INET6;
	memset(mask.addr, 0xff, 6);
	memcpy(m + 120, &dst, 28);
	memcpy(m + 152, &gw, 28);
	memcpy(m + 184, &mask, 28);
	int r = sk_socket(PF_ROUTE, SOCK_RAW, 0);
	if (r < 0)
		return r;
	int n = sk_sendto(r, m, sizeof(m), 0, 0, 0);
	sk_close(r);
	return n < 0 ? n : 0;
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	int s6 = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	linen("mvgbe aifaddr", addr4(s, "mvgbe0", 0xc0000202, 0, 0xffffff00));
	setflags(s, "lo0", 1);
	setflags(s, "mvgbe0", 1);
	linen("mvgbe add6", add6(s6, "mvgbe0", mk6(0x2001, 0xdb8, 0x77, 0, 2), 64));

	// gif over IPv6.
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "gif3");
	linen("gif3 create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	setname(ifr.name, "gif4");
	linen("gif4 create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	struct in6_aliasreq r6;
	memset(&r6, 0, sizeof(r6));
	setname(r6.name, "gif3");
	r6.addr = mk6(0x2001, 0xdb8, 0x77, 0, 2);
	r6.dst = mk6(0x2001, 0xdb8, 0x77, 0, 1);
	linen("gif3 v6 tunnel", sk_ioctl(s, SIOCSIFPHYADDR_IN6, &r6));
	setname(r6.name, "gif4");
	linen("gif4 same v6 pair", sk_ioctl(s, SIOCSIFPHYADDR_IN6, &r6));
	struct in6_ifreq g;
	memset(&g, 0, sizeof(g));
	setname(g.name, "gif3");
	linen("gif3 source", sk_ioctl(s, SIOCGIFPSRCADDR_IN6, &g));
	linen("gif3 source is ours", g.u.addr.len == 28 && g.u.addr.addr[15] == 2 &&
	    g.u.addr.addr[5] == 0x77);
	linen("gif3 aifaddr", addr4(s, "gif3", 0x0a520002, 0x0a520001, 0xffffffff));
	setflags(s, "gif3", 1);
	// gif4's IPv6 destination is routed through gif4 itself.
	r6.addr = mk6(0x2001, 0xdb8, 0x77, 0, 2);
	r6.dst = mk6(0x2001, 0xdb8, 0x83, 0, 1);
	linen("gif4 v6 tunnel", sk_ioctl(s, SIOCSIFPHYADDR_IN6, &r6));
	linen("gif4 aifaddr", addr4(s, "gif4", 0x0a530002, 0x0a530001, 0xffffffff));
	setflags(s, "gif4", 1);
	struct sin6 gif4peer = mk6(0x2001, 0xdb8, 0x83, 0, 1);
	linen("gif4 add6", add6_to(s6, "gif4", mk6(0x2001, 0xdb8, 0x83, 0, 2), &gif4peer, 128));
	int u1 = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin loopdst = mk(0x0a530001, 9);
	// The address's duplicate check goes the same way: count from here.
	const uint32_t oerr0 = counter(s, "gif4", 56);
	sk_sendto(u1, "x", 1, 0, &loopdst, sizeof(loopdst));
	sk_setsockopt(u1, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	sk_recvfrom(u1, rbuf, sizeof(rbuf), 0, 0, 0);
	// opackets at 48, oerrors at 56, ipackets at 32.
	linen("gif4 opackets", (int)counter(s, "gif4", 48));
	linen("gif4 send counted as an error", counter(s, "gif4", 56) - oerr0 >= 1);

	// stf.
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "stf0");
	linen("stf0 create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	setname(ifr.name, "stf1");
	linen("stf1 create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	static const int mtus[] = {1279, 8193, 1280, 8192};
	for (unsigned i = 0; i < 4; i++) {
		out_str("stf mtu ");
		out_dec(mtus[i]);
		out_str(": ");
		out_str(errname(mtu(s, "stf0", mtus[i])));
		out_nl();
	}
	mtu(s, "stf0", 1280);
	linen("stf 2002:c0a8:101::1", add6(s6, "stf0", mk6(0x2002, 0xc0a8, 0x0101, 0, 1), 16));
	linen("stf 2002:a00:1::1", add6(s6, "stf0", mk6(0x2002, 0x0a00, 0x0001, 0, 1), 16));
	linen("stf0 up before", isup(s, "stf0"));
	linen("stf 2002:c000:204::1", add6(s6, "stf0", mk6(0x2002, 0xc000, 0x0204, 0, 1), 16));
	linen("stf0 up after", isup(s, "stf0"));
	struct sin6 far = mk6(0x2002, 0xc633, 0x6401, 0, 1);
	far.port = hs(9);
	linen("stf send without our address", sk_sendto(s6, "x", 1, 0, &far, sizeof(far)));
	linen("stf0 oerrors", (int)counter(s, "stf0", 56));
	linen("stf del 2002:c000:204::1", del6(s6, "stf0", mk6(0x2002, 0xc000, 0x0204, 0, 1)));
	linen("stf 2002:c000:202::1", add6(s6, "stf0", mk6(0x2002, 0xc000, 0x0202, 0, 1), 16));
	setflags(s, "stf0", 1);
	// A native destination through a 6to4 gateway: out to the gateway's
	// embedded 192.0.2.1; one with a native gateway cannot be sent.
	linen("route via 6to4 gateway",
	    route6(mk6(0x2001, 0xdb8, 0x99, 0, 0), mk6(0x2002, 0xc000, 0x0201, 0, 1)));
	struct sin6 nat = mk6(0x2001, 0xdb8, 0x99, 0, 5);
	nat.port = hs(9);
	linen("send via 6to4 gateway", sk_sendto(s6, "n", 1, 0, &nat, sizeof(nat)));

	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin any = mk(0, 7000);
	linen("bind", sk_bind(u, &any, sizeof(any)));
	sk_setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	int u6 = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	struct sin6 any6;
	memset(&any6, 0, sizeof(any6));
	any6.len = 28;
	any6.family = AF_INET6;
	any6.port = hs(7000);
	linen("bind6", sk_bind(u6, &any6, sizeof(any6)));
	static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4)))
	    quick = {0, 100000};
	sk_setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &quick, sizeof(quick));
	sk_setsockopt(u6, SOL_SOCKET, SO_RCVTIMEO, &quick, sizeof(quick));
	// mvgbe0's address is tentative until its duplicate check ends.
	for (int i = 0; i < 20; i++)
		sk_recvfrom(u, rbuf, sizeof(rbuf), 0, 0, 0);
	out_str("tunnel6: ready\n");
	out_flush();
	int echoed = 0, echoed6 = 0;
	for (int idle = 0; idle < 600;) {
		struct sin from;
		uint32_t flen = sizeof(from);
		int n = sk_recvfrom(u, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (n >= 0) {
			if (n == 4 && memcmp(rbuf, "quit", 4) == 0)
				break;
			if (n == 5 && memcmp(rbuf, "link0", 5) == 0) {
				linen("stf0 link0", setflags(s, "stf0", 0x1000));
				sk_sendto(u, "ok", 2, 0, &from, flen);
				continue;
			}
			if (sk_sendto(u, rbuf, (uint32_t)n, 0, &from, flen) == n)
				echoed++;
			continue;
		}
		struct sin6 from6;
		uint32_t flen6 = sizeof(from6);
		n = sk_recvfrom(u6, rbuf, sizeof(rbuf), 0, &from6, &flen6);
		if (n >= 0) {
			if (sk_sendto(u6, rbuf, (uint32_t)n, 0, &from6, flen6) == n)
				echoed6++;
			continue;
		}
		idle++;
	}
	linen("echoed", echoed);
	linen("echoed6", echoed6);
	linen("gif3 oerrors", (int)counter(s, "gif3", 56));
	linen("stf0 ipackets", (int)counter(s, "stf0", 32));
	out_str("tunnel6: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

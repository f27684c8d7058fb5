// gif tunnels over mvgbe0 against the host's stack through a relay: the
// /sbin/init of an FFS root. It walks the tunnel requests' errors, sets
// gif0 from 10.77.0.2 to the host's 10.77.0.1 with inner addresses
// 10.79.0.2 -> 10.79.0.1, shows a tunnel routed into itself dropping its
// packets, and echoes UDP to port 7000 until "quit".
#include "../../netinet/inet_util.h"

enum {
	SIOCIFCREATE = 0x8090697a, SIOCSIFMTU = 0x8090697f, SIOCAIFADDR = 0x8040691a,
	SIOCGIFDATA = 0xc0946985, SIOCSIFPHYADDR = 0x80406946, SIOCSLIFPHYADDR = 0x8118694a,
	SIOCSIFPHYADDR_IN6 = 0x8080696e, SIOCDIFPHYADDR = 0x80906949,
	SIOCGIFPSRCADDR = 0xc0906947, SIOCGIFPDSTADDR = 0xc0906948, SIOCGLIFPHYADDR = 0xc118694b,
	SIOCSIFFLAGS = 0x80906910, SIOCGIFFLAGS = 0xc0906911,
};

struct sin6 { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; };
struct laddrreq { char name[16]; uint32_t flags, prefixlen; uint8_t addr[128], dst[128]; };
struct in6_aliasreq { char name[16]; struct sin6 addr, dst, mask; uint32_t flags; uint32_t lt[4]; };
struct vifreq { char name[16]; union { int32_t mtu; int16_t flags; uint8_t space[128]; } u; };
struct datareq { char name[16]; uint8_t d[132]; };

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

static struct sin6
mk6(uint8_t last)
{
	struct sin6 a;
	memset(&a, 0, sizeof(a));
	a.len = 28;
	a.family = 24;
	a.addr[0] = 0x20;
	a.addr[1] = 0x01;
	a.addr[2] = 0x0d;
	a.addr[3] = 0xb8;
	a.addr[15] = last;
	return a;
}

static int
phy4(int s, const char *name, uint32_t src, uint32_t dst)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, name);
	ar.addr = mk(src, 0);
	ar.dst = mk(dst, 0);
	return sk_ioctl(s, SIOCSIFPHYADDR, &ar);
}

static int
addr_p2p(int s, const char *name, uint32_t a, uint32_t d)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, name);
	ar.addr = mk(a, 0);
	ar.dst = mk(d, 0);
	ar.mask = mk(0xffffffff, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	return sk_ioctl(s, SIOCAIFADDR, &ar);
}

static int
addr(int s, const char *name, uint32_t a)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, name);
	ar.addr = mk(a, 0);
	ar.mask = mk(0xffffff00, 0);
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

static void
up(int s, const char *name)
{
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, name);
	sk_ioctl(s, SIOCGIFFLAGS, &ifr);
	ifr.u.flags |= 1;
	sk_ioctl(s, SIOCSIFFLAGS, &ifr);
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	linen("mvgbe aifaddr", addr(s, "mvgbe0", 0x0a4d0002));
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "gif0");
	linen("gif0 create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	setname(ifr.name, "gif1");
	linen("gif1 create", sk_ioctl(s, SIOCIFCREATE, &ifr));

	// The request families.
	struct in6_aliasreq r6;
	memset(&r6, 0, sizeof(r6));
	setname(r6.name, "gif0");
	r6.addr = mk6(2);
	r6.dst = mk6(1);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, "gif0");
	memcpy(&ar.addr, &r6.addr, 16);
	memcpy(&ar.dst, &r6.dst, 16);
	// Family 24 and length 28 in both 16-byte slots.
	ar.addr.len = ar.dst.len = 28;
	linen("gif v4 request with v6 pair", sk_ioctl(s, SIOCSIFPHYADDR, &ar));
	struct laddrreq lr;
	memset(&lr, 0, sizeof(lr));
	setname(lr.name, "gif0");
	struct sin a4 = mk(0x0a4d0002, 0);
	memcpy(lr.addr, &a4, sizeof(a4));
	memcpy(lr.dst, &r6.dst, sizeof(r6.dst));
	linen("gif v4 source v6 destination", sk_ioctl(s, SIOCSLIFPHYADDR, &lr));
	struct sin6 v4in6 = mk6(1);
	memcpy(&r6.dst, &a4, sizeof(a4));
	r6.dst.len = 28;
	linen("gif v6 request with v4 destination", sk_ioctl(s, SIOCSIFPHYADDR_IN6, &r6));
	r6.dst = v4in6;
	linen("gif v6 pair", sk_ioctl(s, SIOCSIFPHYADDR_IN6, &r6));
	struct vifreq g;
	memset(&g, 0, sizeof(g));
	setname(g.name, "gif0");
	// A 28-byte source does not fit the 16-byte field of the IPv4 request.
	linen("gif v4 read of a v6 source", sk_ioctl(s, SIOCGIFPSRCADDR, &g));
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "gif0");
	linen("gif0 delete v6 tunnel", sk_ioctl(s, SIOCDIFPHYADDR, &ifr));
	linen("gif no source", sk_ioctl(s, SIOCGIFPSRCADDR, &g));
	memset(&lr, 0, sizeof(lr));
	setname(lr.name, "gif0");
	linen("gif no pair", sk_ioctl(s, SIOCGLIFPHYADDR, &lr));

	static const int mtus[] = {1279, 8193, 1280, 8192};
	for (unsigned i = 0; i < 4; i++) {
		out_str("gif mtu ");
		out_dec(mtus[i]);
		out_str(": ");
		out_str(errname(mtu(s, "gif0", mtus[i])));
		out_nl();
	}
	mtu(s, "gif0", 1280);
	linen("gif0 tunnel", phy4(s, "gif0", 0x0a4d0002, 0x0a4d0001));
	linen("gif1 same pair", phy4(s, "gif1", 0x0a4d0002, 0x0a4d0001));
	memset(&g, 0, sizeof(g));
	setname(g.name, "gif0");
	sk_ioctl(s, SIOCGIFPDSTADDR, &g);
	struct sin got;
	memcpy(&got, g.u.space, sizeof(got));
	linen("gif0 destination is the host", got.addr == hl(0x0a4d0001) && got.len == 16);
	linen("gif0 aifaddr", addr_p2p(s, "gif0", 0x0a4f0002, 0x0a4f0001));
	up(s, "gif0");

	// gif1's outer destination is routed through gif1 itself.
	linen("gif1 tunnel", phy4(s, "gif1", 0x0a4d0002, 0x0a500001));
	linen("gif1 aifaddr", addr_p2p(s, "gif1", 0x0a500002, 0x0a500001));
	up(s, "gif1");
	int u1 = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin loopdst = mk(0x0a500001, 9);
	// IPv6 started on gif1 when its address brought it up: its listener
	// report, its duplicate-address probe and the report's repetition
	// (within ten seconds) fail on this tunnel too. Let them go before
	// counting ours.
	sk_setsockopt(u1, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	for (int i = 0; i < 11; i++)
		sk_recvfrom(u1, rbuf, sizeof(rbuf), 0, 0, 0);
	// opackets at 48, oerrors at 56, ipackets at 32.
	const uint32_t opk = counter(s, "gif1", 48), oerr = counter(s, "gif1", 56);
	linen("gif1 send", sk_sendto(u1, "x", 1, 0, &loopdst, sizeof(loopdst)));
	sk_sendto(u1, "x", 1, 0, &loopdst, sizeof(loopdst));
	// The soft interrupt wraps them later: wait a second on a quiet socket.
	sk_recvfrom(u1, rbuf, sizeof(rbuf), 0, 0, 0);
	linen("gif1 opackets", (int)(counter(s, "gif1", 48) - opk));
	linen("gif1 oerrors", (int)(counter(s, "gif1", 56) - oerr));
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "gif1");
	linen("gif1 delete tunnel", sk_ioctl(s, SIOCDIFPHYADDR, &ifr));
	linen("gif1 send without tunnel", sk_sendto(u1, "x", 1, 0, &loopdst, sizeof(loopdst)));
	// A peer at mvgbe0's broadcast address: whatever claims to come from it
	// is refused.
	linen("gif1 broadcast peer", phy4(s, "gif1", 0x0a4d0002, 0x0a4d00ff));
	// A peer the board has no route to: only IFF_LINK2 lets its packets in.
	setname(ifr.name, "gif2");
	linen("gif2 create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	linen("gif2 tunnel", phy4(s, "gif2", 0x0a4d0002, 0xc6336401));
	linen("gif2 aifaddr", addr_p2p(s, "gif2", 0x0a510002, 0x0a510001));
	up(s, "gif2");

	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin any = mk(0, 7000);
	linen("gif bind", sk_bind(u, &any, sizeof(any)));
	sk_setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("gif: ready\n");
	out_flush();
	int echoed = 0;
	struct sin from;
	uint32_t flen;
	for (int idle = 0; idle < 60;) {
		flen = sizeof(from);
		int n = sk_recvfrom(u, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (n < 0) {
			idle++;
			continue;
		}
		if (n == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		if (n == 5 && memcmp(rbuf, "link2", 5) == 0) {
			linen("gif2 ipackets before link2", (int)counter(s, "gif2", 32));
			struct vifreq f;
			memset(&f, 0, sizeof(f));
			setname(f.name, "gif2");
			sk_ioctl(s, SIOCGIFFLAGS, &f);
			f.u.flags |= 0x4000;
			linen("gif2 link2", sk_ioctl(s, SIOCSIFFLAGS, &f));
			sk_sendto(u, "ok", 2, 0, &from, flen);
			continue;
		}
		if (sk_sendto(u, rbuf, (uint32_t)n, 0, &from, flen) == n)
			echoed++;
	}
	linen("gif echoed", echoed);
	linen("gif0 oerrors", (int)counter(s, "gif0", 56));
	linen("gif1 ipackets", (int)counter(s, "gif1", 32));
	linen("gif2 ipackets", (int)counter(s, "gif2", 32));
	out_str("gif: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

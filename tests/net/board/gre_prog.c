// gre0 and gre1 over mvgbe0 against the host's stack through relays: the
// /sbin/init of an FFS root. It walks the GRE requests' refusals, sets
// gre0 (protocol 47) from 10.83.0.2 to the host's 10.83.0.1 with inner
// addresses 10.84.0.2 -> 10.84.0.1 and gre1 (UDP, ports 4754 -> 4755)
// with 10.85.0.2 -> 10.85.0.1, echoes UDP on port 7000 and TCP on port
// 7001 until "quit", and prints gre0's counters.
#include "../../netinet/inet_util.h"

int sk_read(int, void *, uint32_t);
int sk_write(int, const void *, uint32_t);
int sk_listen(int, int);
int sk_accept(int, void *, uint32_t *);
int sk_poll(void *, uint32_t, int);

// The second byte of a request number is the size of its record: 0x90 is the 144 bytes of vifreq,
// 0x94 the 148 of datareq. A record that changes size no longer matches its number.
enum {
	SIOCIFCREATE = 0x8090697a, SIOCSIFMTU = 0x8090697f, SIOCAIFADDR = 0x8040691a,
	SIOCGIFDATA = 0xc0946985, SIOCSIFFLAGS = 0x80906910, SIOCGIFFLAGS = 0xc0906911,
	GRESADDRS = 0x80906965, GRESADDRD = 0x80906966, GRESSOCK = 0x8090696b,
	SOCK_STREAM = 1, POLLIN = 1,
	IFF_UP = 1, IFF_RUNNING = 0x40, IFF_LINK0 = 0x1000, IFF_LINK2 = 0x4000,
};

struct vifreq { char name[16]; union { int32_t mtu; int16_t flags; int32_t fd; uint8_t space[128]; } u; };
struct datareq { char name[16]; uint8_t d[132]; };
struct pollfd { int32_t fd; int16_t events, revents; };

int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static uint8_t rbuf[8192];

static void
setname(char *dst, const char *name)
{
	memset(dst, 0, 16);
	// At most 15 characters go over 16 zeroed bytes, so the name ends in a zero however long it
	// is.
	for (int i = 0; name[i] != 0 && i < 15; i++)
		dst[i] = name[i];
}

static int
addr(int s, const char *name, uint32_t a, uint32_t d, uint32_t mask)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, name);
	ar.addr = mk(a, 0);
	// With d zero the destination stays all zeros from the memset; mvgbe0 is set that way, while
	// the tunnels pass a peer.
	if (d != 0)
		ar.dst = mk(d, 0);
	ar.mask = mk(mask, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	return sk_ioctl(s, SIOCAIFADDR, &ar);
}

static int
mtu(int s, int v)
{
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "gre0");
	ifr.u.mtu = v;
	return sk_ioctl(s, SIOCSIFMTU, &ifr);
}

// The interface that flags, set_flags and tunnel_addr work on. mtu, hand_in and counter name gre0
// themselves and ignore it, so main switches this around the gre1 steps.
static const char *unit = "gre0";

static int
flags(int s)
{
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, unit);
	if (sk_ioctl(s, SIOCGIFFLAGS, &ifr) < 0)
		return -1;
	// The cast keeps bit 15 from sign-extending, so a success is 0 to 65535 and cannot be taken
	// for the -1 of a failure.
	return (uint16_t)ifr.u.flags;
}

static int
set_flags(int s, int set, int clear)
{
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, unit);
	// Both masks apply to the flags just read, and clear comes last, so it wins where they
	// overlap. Swapping link2 for link0 on flags 0x4001 gives 0x5001, then 0x1001.
	ifr.u.flags = (int16_t)((flags(s) | set) & ~clear);
	return sk_ioctl(s, SIOCSIFFLAGS, &ifr);
}

static int
tunnel_addr(int s, uint32_t cmd, uint32_t a, uint16_t port)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, unit);
	ifr.u.sin = mk(a, port);
	return sk_ioctl(s, cmd, &ifr);
}

static int
hand_in(int s, int fd)
{
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "gre0");
	ifr.u.fd = fd;
	return sk_ioctl(s, GRESSOCK, &ifr);
}

static uint32_t
counter(int s, int off)
{
	struct datareq dr;
	memset(&dr, 0, sizeof(dr));
	setname(dr.name, "gre0");
	if (sk_ioctl(s, SIOCGIFDATA, &dr) < 0)
		return 0xffffffffu;
	uint32_t v;
	memcpy(&v, dr.d + off, 4);
	return v;
}

static int
running(int s)
{
	return (flags(s) & IFF_RUNNING) != 0;
}

// One TCP connection echoed until the peer's end of stream.
static int
echo_stream(int l)
{
	int c = sk_accept(l, 0, 0);
	if (c < 0)
		return c;
	int total = 0;
	for (;;) {
		int n = sk_read(c, rbuf, sizeof(rbuf));
		if (n <= 0)
			break;
		// A write may take only part of the block: if 3000 of 8192 bytes go out, the next one
		// starts at offset 3000 with 5192 left.
		for (int off = 0; off < n;) {
			int w = sk_write(c, rbuf + off, (uint32_t)(n - off));
			if (w <= 0)
				break;
			off += w;
		}
		total += n;
	}
	sk_close(c);
	return total;
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	linen("mvgbe aifaddr", addr(s, "mvgbe0", 0x0a530002, 0, 0xffffff00));
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "gre0");
	linen("gre0 create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	line("gre mtu 575", errname(mtu(s, 575)));
	line("gre mtu 576", errname(mtu(s, 576)));
	line("gre mtu 1476", errname(mtu(s, 1476)));
	// Up with the source alone: not running.
	linen("gre up", set_flags(s, IFF_UP, 0));
	linen("gre source", tunnel_addr(s, GRESADDRS, 0x0a530002, 0));
	linen("gre source only running", running(s));
	// link2 alone makes no socket; a stream socket is not taken, and a
	// datagram socket is not one of protocol 47.
	linen("gre link2", set_flags(s, IFF_LINK2, IFF_LINK0));
	linen("gre link2 running", running(s));
	int t = sk_socket(AF_INET, SOCK_STREAM, 0);
	line("gre tcp socket", errname(hand_in(s, t)));
	sk_close(t);
	linen("gre link0", set_flags(s, IFF_LINK0, IFF_LINK2));
	int d = sk_socket(AF_INET, SOCK_DGRAM, 0);
	line("gre udp socket under 47", errname(hand_in(s, d)));
	sk_close(d);
	linen("gre destination", tunnel_addr(s, GRESADDRD, 0x0a530001, 0));
	linen("gre0 running", running(s));
	linen("gre0 aifaddr", addr(s, "gre0", 0x0a540002, 0x0a540001, 0xffffffff));
	// gre1 over UDP from port 4754 to the host's 4755, inner 10.85.0.2 ->
	// 10.85.0.1: the kind chosen while down, so the ports are the socket's.
	unit = "gre1";
	setname(ifr.name, "gre1");
	linen("gre1 create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	linen("gre1 udp", set_flags(s, IFF_LINK0 | IFF_LINK2, 0));
	linen("gre1 source", tunnel_addr(s, GRESADDRS, 0x0a530002, 4754));
	linen("gre1 destination", tunnel_addr(s, GRESADDRD, 0x0a530001, 4755));
	linen("gre1 running before up", running(s));
	// IFF_UP is not set by hand for gre1. The running state is read just before and just after
	// this request, so a change between the two answers comes from giving the address.
	linen("gre1 aifaddr", addr(s, "gre1", 0x0a550002, 0x0a550001, 0xffffffff));
	linen("gre1 running", running(s));
	unit = "gre0";

	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin any = mk(0, 7000);
	linen("gre udp bind", sk_bind(u, &any, sizeof(any)));
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin anyt = mk(0, 7001);
	linen("gre tcp bind", sk_bind(l, &anyt, sizeof(anyt)));
	linen("gre listen", sk_listen(l, 2));
	out_str("gre: ready\n");
	out_flush();
	int echoed = 0, streamed = 0;
	struct sin from;
	uint32_t flen;
	// idle counts polls that report nothing and traffic does not reset it, so the loop ends after
	// about 120 quiet seconds in total, not in a row. A failed poll counts too.
	for (int idle = 0; idle < 120;) {
		struct pollfd p[2] = {{u, POLLIN, 0}, {l, POLLIN, 0}};
		int r = sk_poll(p, 2, 1000);
		if (r <= 0) {
			idle++;
			continue;
		}
		if (p[1].revents & POLLIN) {
			// This serves one connection to its end before returning, so datagrams for u wait in
			// its queue meanwhile.
			int n = echo_stream(l);
			if (n > 0)
				streamed += n;
		}
		if ((p[0].revents & POLLIN) == 0)
			continue;
		flen = sizeof(from);
		int n = sk_recvfrom(u, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (n < 0)
			continue;
		// Only a datagram of exactly these four bytes ends the loop, and it is neither echoed nor
		// counted; "quit" with a newline has five and is echoed.
		if (n == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		if (sk_sendto(u, rbuf, (uint32_t)n, 0, &from, flen) == n)
			echoed++;
	}
	linen("gre echoed", echoed);
	linen("gre streamed", streamed);
	linen("gre0 ipackets nonzero", counter(s, 32) != 0);
	linen("gre0 ierrors", (int)counter(s, 40));
	linen("gre0 noproto", (int)counter(s, 112));
	out_str("gre: done\n");
	out_flush();
	// Lets the console's queue drain, so the counter lines are out before the halt.
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

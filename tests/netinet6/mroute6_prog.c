// IPv6 multicast routing as a routing daemon sees it: /sbin/init of an
// FFS root. A raw ICMPv6 socket starts routing (option 108), adds mifs
// for mvgbe0 and lo0 (102), reads the upcall of a packet this node sends
// to ff0e::1:5 through lo0, installs the entry (104) and reads the
// counters back through the ioctls; the access rules and error numbers
// on the way, one "name: answer" line each.
#include "lib.h"

int sk_open(const char *, int, int);
int sk_close(int);
int sk_reboot(int, const char *);
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_sendto(int, const void *, uint32_t, int, const void *, uint32_t);
// A failed call comes back as a negative error number, which linen prints by name; there is no
// separate errno variable.
int sk_recvfrom(int, void *, uint32_t, int, void *, uint32_t *);
int sk_recvmsg(int, void *, int);
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_getsockopt(int, int, int, void *, uint32_t *);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);
int sk_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);

enum { AF_INET6 = 24, SOCK_DGRAM = 2, SOCK_RAW = 3, IPPROTO_IPV6 = 41, IPPROTO_ICMPV6 = 58,
	SOL_SOCKET = 0xffff, O_RDWR = 2, RB_HALT = 8, SO_RCVTIMEO = 0x100c, IPV6_MULTICAST_IF = 9,
	IPV6_RECVPKTINFO = 36, IPV6_PKTINFO = 46, MRT6_DONE = 101, MRT6_ADD_MIF = 102,
	MRT6_DEL_MIF = 103, MRT6_ADD_MFC = 104, MRT6_DEL_MFC = 105, MRT6_PIM = 107, MRT6_INIT = 108 };

// The fields add up to 28 bytes with no padding (1 + 1 + 2 + 4 + 16 + 4), the value mk6 stores in
// len.
struct sin6 { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; };
struct ifreq { char name[16]; union { short flags; uint8_t space[128]; } u; };
struct iov { void *base; uint32_t len; };
struct msghdr { void *name; uint32_t namelen; struct iov *iov; int iovlen; void *control;
	uint32_t controllen; int flags; };
struct mif6ctl { uint16_t mifi; uint8_t flags, pad; uint16_t pifi; };
// ifset is a bit set of outgoing mifs, mif 0 being bit 0 of the first word. Size: 28 + 28 + 2 + 2
// + 32 = 92 bytes, which main prints as "mfc size".
struct mf6cctl { struct sin6 origin, group; uint16_t parent, pad; uint32_t ifset[8]; };
struct sioc_mif_req6 { uint16_t mifi, pad; uint32_t c[8]; };
struct sioc_sg_req6 { struct sin6 src, grp; uint32_t c[6]; };

static int
memcmp(const void *a, const void *b, uint32_t n)
{
	const unsigned char *x = a, *y = b;
	for (uint32_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return x[i] - y[i];
	return 0;
}

// Swaps unconditionally, so it gives network order only on a little-endian CPU: port 9 becomes
// 0x0900.
static uint16_t hs(uint16_t x) { return (uint16_t)((x >> 8) | (x << 8)); }

static const char *
errname(int r)
{
	// The argument is the negative result itself, so -13 selects EACCES. The bare -1 that main
	// passes for a failed check has no case and prints "other error".
	switch (-r) {
	case 6: return "ENXIO";
	case 13: return "EACCES";
	case 22: return "EINVAL";
	case 35: return "EAGAIN";
	case 42: return "ENOPROTOOPT";
	case 45: return "EOPNOTSUPP";
	case 48: return "EADDRINUSE";
	case 49: return "EADDRNOTAVAIL";
	case 3: return "ESRCH";
	case 50: return "ENETDOWN";
	case 51: return "ENETUNREACH";
	case 65: return "EHOSTUNREACH";
	default: return "other error";
	}
}

static void
linen(const char *name, int v)
{
	out_str(name);
	out_str(": ");
	if (v < 0)
		out_str(errname(v));
	else
		out_dec(v);
	out_nl();
	out_flush();
}

// packed keeps this at 12 bytes even where a 64-bit integer is aligned to 8, which would pad it to
// 16; sizeof(tmo) is the length handed to setsockopt. The one-second limit turns a missing packet
// into an error line instead of a hang.
static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
// Shared by lo0_index and each receive in main, so anything needed later must be copied out before
// the next receive.
static uint8_t rbuf[2048];

static struct sin6
mk6(const uint8_t *addr, uint16_t port)
{
	struct sin6 s;
	memset(&s, 0, sizeof(s));
	s.len = 28;
	s.family = AF_INET6;
	s.port = hs(port);
	if (addr != 0)
		memcpy(s.addr, addr, 16);
	return s;
}

// lo0's index, from the packet information of a datagram to ::1.
static uint32_t
lo0_index(void)
{
	uint8_t one[16] = {0};
	one[15] = 1;
	int a = sk_socket(AF_INET6, SOCK_DGRAM, 0), b = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	struct sin6 to = mk6(one, 5100);
	// Binding, packet information and timeout all have to be in place before the send: the
	// datagram needs a bound port to arrive at, and the option must be on when it is received.
	sk_bind(a, &to, sizeof(to));
	int on = 1;
	sk_setsockopt(a, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof(on));
	sk_setsockopt(a, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	sk_sendto(b, "x", 1, 0, &to, sizeof(to));
	// Declared as words so that the control headers, read below as uint32_t, are aligned.
	static uint32_t cbuf[32];
	struct sin6 from;
	struct iov io = {rbuf, sizeof(rbuf)};
	struct msghdr mh = {&from, sizeof(from), &io, 1, cbuf, sizeof(cbuf), 0};
	// Stays 0 when nothing arrives or no matching control message is found; main takes 0 as
	// unknown.
	uint32_t idx = 0;
	if (sk_recvmsg(a, &mh, 0) == 1)
		for (uint32_t off = 0; off + 12 <= mh.controllen;) {
			// Each control message starts with three words: length, level, type. The wanted one is
			// 12 + 16 + 4 = 32 bytes: header, address, interface index. The index is thus at byte
			// 28, word 7.
			const uint32_t *c = (const uint32_t *)((const uint8_t *)cbuf + off);
			if (c[1] == IPPROTO_IPV6 && c[2] == IPV6_PKTINFO && c[0] == 32)
				idx = c[7];
			// A zero length would leave off unchanged and loop forever.
			if (c[0] == 0)
				break;
			// Lengths are rounded up to a multiple of 4 to reach the next header: 33 moves on by
			// 36, 32 by 32.
			off += (c[0] + 3) & ~3u;
		}
	sk_close(a);
	sk_close(b);
	return idx;
}

static int
add_mif(int s, uint16_t mifi, uint16_t pifi)
{
	struct mif6ctl mc = {mifi, 0, 0, pifi};
	return sk_setsockopt(s, IPPROTO_IPV6, MRT6_ADD_MIF, &mc, sizeof(mc));
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "lo0", 4);
	// The flags are read first so that setting bit 0 keeps the others. lo0 must be up before
	// lo0_index sends to ::1.
	sk_ioctl(s, 0xc0906911, &ifr);
	ifr.u.flags |= 1;
	linen("lo0 up", sk_ioctl(s, 0x80906910, &ifr));
	sk_close(s);
	const uint32_t lo = lo0_index();
	linen("lo0 index known", lo != 0);

	int one = 1, two = 2, zero = 0;
	int u = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	linen("start on a udp socket", sk_setsockopt(u, IPPROTO_IPV6, MRT6_INIT, &one, sizeof(one)));
	int r = sk_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	// A second raw socket, refused while r is the router and used again at the end, once r is
	// closed.
	int o = sk_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	linen("start value 2", sk_setsockopt(r, IPPROTO_IPV6, MRT6_INIT, &two, sizeof(two)));
	linen("start", sk_setsockopt(r, IPPROTO_IPV6, MRT6_INIT, &one, sizeof(one)));
	linen("start from another socket", sk_setsockopt(o, IPPROTO_IPV6, MRT6_INIT, &one, sizeof(one)));
	linen("stop from another socket", sk_setsockopt(o, IPPROTO_IPV6, MRT6_DONE, &zero, sizeof(zero)));
	// Preset to 9 so that a call which succeeds without writing the value shows up in the output.
	int v = 9;
	uint32_t vl = sizeof(v);
	linen("pim get", sk_getsockopt(r, IPPROTO_IPV6, MRT6_PIM, &v, &vl) < 0 ? -1 : v);
	linen("pim 2", sk_setsockopt(r, IPPROTO_IPV6, MRT6_PIM, &two, sizeof(two)));
	// Mif numbers run from 0 to 63, so 64 is the first one out of range.
	linen("mif 64", add_mif(r, 64, 1));
	linen("mif on no interface", add_mif(r, 3, 0));
	// mvgbe0 is assumed to have interface index 1; only lo0's index is looked up.
	linen("mif 0 on mvgbe0", add_mif(r, 0, 1));
	linen("mif 0 again", add_mif(r, 0, 1));
	linen("mif 1 on lo0", add_mif(r, 1, (uint16_t)lo));
	uint16_t five = 5;
	linen("delete free mif", sk_setsockopt(r, IPPROTO_IPV6, MRT6_DEL_MIF, &five, sizeof(five)));
	// Two receives below expect no upcall and end only through this timeout.
	sk_setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));

	// A packet this node sends to ff0e::1:5 through lo0: one upcall of
	// type 1 naming mif 1; a second packet of the pair waits with it.
	uint8_t g[16] = {0xff, 0x0e};
	g[13] = 1;
	g[15] = 5;
	struct sin6 gto = mk6(g, 9);
	sk_setsockopt(u, IPPROTO_IPV6, IPV6_MULTICAST_IF, &lo, sizeof(lo));
	// The default multicast hop limit, 1, is never forwarded: no upcall.
	linen("send with hop limit 1", sk_sendto(u, "one", 3, 0, &gto, sizeof(gto)) < 0 ? -1 :
	    sk_recvfrom(r, rbuf, sizeof(rbuf), 0, 0, 0));
	// Multicast needs a hop limit above 1 to be forwarded, so both packets from here on can reach
	// the routing code.
	int hops = 8;
	sk_setsockopt(u, IPPROTO_IPV6, 10, &hops, sizeof(hops));
	linen("send to the group", sk_sendto(u, "abc", 3, 0, &gto, sizeof(gto)));
	sk_sendto(u, "def", 3, 0, &gto, sizeof(gto));
	struct sin6 from;
	uint32_t fl = sizeof(from);
	// An upcall is 40 bytes: an 8-byte head with the type at byte 1 and the mif at bytes 2 and 3,
	// then the source at 8 and the group at 24. The checks below depend on n being 40, since a
	// failed receive leaves old bytes in rbuf.
	int n = sk_recvfrom(r, rbuf, sizeof(rbuf), 0, &from, &fl);
	linen("upcall length", n);
	uint16_t mif = 0xffff;
	memcpy(&mif, rbuf + 2, 2);
	linen("upcall type", n == 40 ? rbuf[1] : -1);
	linen("upcall mif", n == 40 ? mif : -1);
	linen("upcall group", n == 40 && memcmp(rbuf + 24, g, 16) == 0);
	uint8_t src[16];
	// Kept apart from rbuf because the next receive reuses it; this address also becomes the
	// origin of the entry.
	memcpy(src, rbuf + 8, 16);
	linen("upcall from its source", fl == 28 && memcmp(from.addr, src, 16) == 0);
	linen("no second upcall", sk_recvfrom(r, rbuf, sizeof(rbuf), 0, 0, 0));

	// The entry: parent mif 1, out on mif 0; the two held packets are
	// counted on it.
	struct mf6cctl c;
	memset(&c, 0, sizeof(c));
	c.origin = mk6(src, 0);
	c.group = mk6(g, 0);
	c.parent = 1;
	c.ifset[0] = 1;
	linen("mfc size", (int)sizeof(c));
	linen("add mfc", sk_setsockopt(r, IPPROTO_IPV6, MRT6_ADD_MFC, &c, sizeof(c)));
	struct sioc_sg_req6 sg;
	memset(&sg, 0, sizeof(sg));
	sg.src = c.origin;
	sg.grp = c.group;
	linen("sg counters", sk_ioctl(r, 0xc050756a, &sg));
	// Each counter takes two words, so packets start at c[0] and bytes at c[2]; only the first
	// word is printed.
	linen("sg packets", (int)sg.c[0]);
	linen("sg bytes", (int)sg.c[2]);
	struct sioc_mif_req6 mr;
	memset(&mr, 0, sizeof(mr));
	mr.mifi = 1;
	linen("mif 1 counters", sk_ioctl(r, 0xc024756b, &mr));
	linen("mif 1 out", (int)mr.c[2]);
	// A packet from lo0's own address never leaves the node: mvgbe0 is
	// another zone.
	mr.mifi = 0;
	sk_ioctl(r, 0xc024756b, &mr);
	linen("mif 0 out", (int)mr.c[2]);
	mr.mifi = 9;
	linen("mif 9 counters", sk_ioctl(r, 0xc024756b, &mr));
	linen("delete mfc", sk_setsockopt(r, IPPROTO_IPV6, MRT6_DEL_MFC, &c, sizeof(c)));
	linen("delete mfc again", sk_setsockopt(r, IPPROTO_IPV6, MRT6_DEL_MFC, &c, sizeof(c)));
	// sg still holds the source and group from the earlier query, so this asks for the entry just
	// deleted.
	linen("sg counters gone", sk_ioctl(r, 0xc050756a, &sg));

	static uint64_t st[8];
	const int mib[4] = {4, 24, 103, 1};
	uint32_t sl = sizeof(st);
	// On success sl holds the number of bytes returned, and that size is printed, not the
	// statistics.
	linen("pim6 stats size", sk_sysctl(mib, 4, st, &sl, 0, 0) < 0 ? -1 : (int)sl);
	// Closing the router socket stops routing: another may start.
	sk_close(r);
	linen("start after close", sk_setsockopt(o, IPPROTO_IPV6, MRT6_INIT, &one, sizeof(one)));
	sk_close(o);
	out_str("mroute6: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	// Reached only if the reboot call returns.
	return 1;
}

// IPv6 over lo0 as a program sees it: /sbin/init of an FFS root. lo0
// carries ::1 and fe80::1 from its attachment; the program brings it up,
// runs the cases, one "name: answer" line each, and halts.
#include "lib.h"

// Puts a kernel's IPv6 socket, address, routing and sysctl interfaces through small cases and
// prints what each answered, so that the run can be compared as text. main brings lo0 up first and
// then calls the case groups in an order that matters: udp_cases learns lo0_index for the
// multicast cases, and addr_cases adds the address that raw_protocol_cases later binds. Most cases
// pass a call's result straight to linen, where a negative value is an error number and prints as
// its name. Received data lands in the shared rbuf, so a case must check it before the next
// receive. Cases that need an unprivileged user run in a forked child, which the parent waits for.
int sk_open(const char *, int, int);
int sk_close(int);
int sk_reboot(int, const char *);
int sk_fork(void);
int sk_setuid(int);
int sk_wait4(int, int *, int, void *);
void sk_exit(int) __attribute__((noreturn));
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_connect(int, const void *, uint32_t);
int sk_sendto(int, const void *, uint32_t, int, const void *, uint32_t);
int sk_recvfrom(int, void *, uint32_t, int, void *, uint32_t *);
int sk_recvmsg(int, void *, int);
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_getsockopt(int, int, int, void *, uint32_t *);
int sk_getsockname(int, void *, uint32_t *);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);
int sk_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);

enum { AF_INET6 = 24, SOCK_DGRAM = 2, SOCK_RAW = 3, IPPROTO_IPV6 = 41, IPPROTO_ICMPV6 = 58,
	IPPROTO_UDP = 17, SOL_SOCKET = 0xffff, O_RDWR = 2, RB_HALT = 8, SO_RCVTIMEO = 0x100c, SO_SNDBUF = 0x1001,
	IPV6_UNICAST_HOPS = 4, IPV6_MULTICAST_LOOP = 11, IPV6_JOIN_GROUP = 12,
	IPV6_2292PKTINFO = 19, IPV6_CHECKSUM = 26, IPV6_V6ONLY = 27, IPV6_RECVPKTINFO = 36,
	IPV6_RECVHOPLIMIT = 37, IPV6_USE_MIN_MTU = 42, IPV6_PKTINFO = 46, IPV6_HOPLIMIT = 47, IPV6_RTHDR = 51, IPV6_DONTFRAG = 62, IPV6_RECVPATHMTU = 43, IPV6_PATHMTU = 44 };

// The fields add up to 28 bytes, the value mk6 puts in len and the cases expect back as the
// address length.
struct sin6 { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; };
// The union pads the request to 16 + 128 = 144 bytes, 0x90, which is the size encoded in the two
// interface-flag requests main issues (0xc090..., 0x8090...). Changing the layout would break that
// match.
struct ifreq { char name[16]; union { short flags; uint8_t space[128]; } u; };
struct iov { void *base; uint32_t len; };
struct msghdr { void *name; uint32_t namelen; struct iov *iov; int iovlen; void *control;
	uint32_t controllen; int flags; };

// Returns zero for equal ranges, and also for n = 0; otherwise the difference of the first unequal
// bytes taken as unsigned values.
static int
memcmp(const void *a, const void *b, uint32_t n)
{
	const unsigned char *x = a, *y = b;
	for (uint32_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return x[i] - y[i];
	return 0;
}

// Swaps unconditionally, so it converts between host and network order on a little-endian machine.
// The same function serves both directions.
static uint16_t hs(uint16_t x) { return (uint16_t)((x >> 8) | (x << 8)); }

// Builds a complete socket address from a port in host order. A last of 1 gives ::1 and 0 gives
// ::, while a negative last leaves the address zero for the caller to fill in, as the mapped
// addresses do. Flow and scope stay zero.
static struct sin6
mk6(int last, uint16_t port)
{
	struct sin6 s;
	memset(&s, 0, sizeof(s));
	s.len = 28;
	s.family = AF_INET6;
	s.port = hs(port);
	if (last >= 0)
		s.addr[15] = (uint8_t)last;	// ::1 or ::
	return s;
}

// Turns a negated error number into its name; anything not negative is success and gives "0". An
// error missing from the table comes out as "other error", so a case that should tell a new error
// apart needs an entry here.
static const char *
errname(int r)
{
	if (r >= 0)
		return "0";
	switch (-r) {
	case 1: return "EPERM";
	case 6: return "ENXIO";
	case 13: return "EACCES";
	case 22: return "EINVAL";
	case 35: return "EAGAIN";
	case 39: return "EDESTADDRREQ";
	case 40: return "EMSGSIZE";
	case 42: return "ENOPROTOOPT";
	case 47: return "EAFNOSUPPORT";
	case 48: return "EADDRINUSE";
	case 49: return "EADDRNOTAVAIL";
	case 56: return "EISCONN";
	case 57: return "ENOTCONN";
	case 61: return "ECONNREFUSED";
	case 65: return "EHOSTUNREACH";
	default: return "other error";
	}
}

// Prints one answer and flushes at once, so no output is pending when a later case forks or the
// machine halts.
static void
line(const char *name, const char *answer)
{
	out_str(name);
	out_str(": ");
	out_str(answer);
	out_nl();
	out_flush();
}

// Prints a count or truth value as a number and a negative result as an error name. A case that
// uses -1 as its "not found" marker therefore shows up as EPERM.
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

// Packed to 12 bytes with 4-byte alignment: without that, a compiler aligning int64_t to 8 would
// pad it to 16, and sizeof(tmo) is what the option call passes as its length.
static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t buf[40000];
// The common receive buffer, also borrowed by host_route_flags for the routing dump. Each use
// overwrites the previous contents.
static uint8_t rbuf[40000];

// The one-second receive timeout is what lets a case ask for a datagram that should not arrive:
// the receive then ends with EAGAIN instead of blocking the whole run.
static int
udp6(void)
{
	int s = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	return s;
}

// lo0's interface index, as the first received packet info tells it.
static uint32_t lo0_index;

// Reads the whole array of 64-bit counters afresh on every call and picks entry i, which must be
// below 402. A failed read gives the largest value, so a later "greater than before" test cannot
// succeed against it.
static uint64_t
stat6(int i)
{
	static uint64_t st[402];
	const int mib[4] = {4, 24, 41, 6};
	uint32_t len = sizeof(st);
	if (sk_sysctl(mib, 4, st, &len, 0, 0) != 0)
		return ~0ull;
	return st[i];
}

// Sockets a and b carry the first half: a is bound to ::1 port 5000 and receives, b sends to it.
// Later cases use fresh sockets c, d and e because connecting or setting options leaves state
// behind on a socket.
static void
udp_cases(void)
{
	int a = udp6(), b = udp6();
	// Both addresses use port 5000, so b's bind to :: meets the port a already holds on ::1.
	struct sin6 one = mk6(1, 5000), any = mk6(0, 5000);
	linen("udp6 bind ::1", sk_bind(a, &one, sizeof(one)));
	linen("udp6 bind :: same port", sk_bind(b, &any, sizeof(any)));
	linen("udp6 sendto", sk_sendto(b, "hello", 5, 0, &one, sizeof(one)));
	struct sin6 from;
	uint32_t fl = sizeof(from);
	memset(&from, 0, sizeof(from));
	int r = sk_recvfrom(a, rbuf, sizeof(rbuf), 0, &from, &fl);
	linen("udp6 recv", r);
	line("udp6 data", r == 5 && memcmp(rbuf, "hello", 5) == 0 ? "hello" : "bad");
	struct sin6 bn;
	uint32_t bl = sizeof(bn);
	sk_getsockname(b, &bn, &bl);
	// The sender's port must equal what b reports for itself and lie at 49152 or above. That holds
	// when b got its port at the first send, not when its bind to 5000 went through.
	line("udp6 from", fl == 28 && memcmp(from.addr, one.addr, 16) == 0 && from.port == bn.port &&
	    hs(bn.port) >= 49152 ? "::1 anonymous port" : "bad");
	// Ancillary data: the destination with the interface, and the hop limit.
	int on = 1;
	linen("recvpktinfo", sk_setsockopt(a, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof(on)));
	linen("recvhoplimit", sk_setsockopt(a, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof(on)));
	// A value unlike the usual default, so that a 7 read back on a shows that b's setting
	// travelled with the datagram.
	int hops = 7;
	sk_setsockopt(b, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof(hops));
	sk_sendto(b, "ancil", 5, 0, &one, sizeof(one));
	// Declared as words because the control headers are read as 32-bit fields. The two expected
	// items need 32 + 16 = 48 of its 128 bytes.
	static uint32_t cbuf[32];
	struct iov io = {rbuf, sizeof(rbuf)};
	struct msghdr mh = {&from, sizeof(from), &io, 1, cbuf, sizeof(cbuf), 0};
	r = sk_recvmsg(a, &mh, 0);
	linen("udp6 recvmsg", r);
	// Starting values that mean "not seen"; they survive if the control data lacks the item.
	int pktinfo = 0, hl = -1;
	uint32_t ifindex = 0;
	// Walks the control messages: each has a 12-byte header of length, level and type, then its
	// data. Packet info is 12 + 16 + 4 = 32 bytes, so the address starts at c[3] and the interface
	// index is c[7]; the hop limit is 12 + 4 = 16 bytes with its value in c[3].
	for (uint32_t off = 0; off + 12 <= mh.controllen;) {
		const uint32_t *c = (const uint32_t *)((const uint8_t *)cbuf + off);
		if (c[1] == IPPROTO_IPV6 && c[2] == IPV6_PKTINFO && c[0] == 32) {
			pktinfo = memcmp(&c[3], one.addr, 16) == 0;
			ifindex = c[7];
			lo0_index = ifindex;
		}
		if (c[1] == IPPROTO_IPV6 && c[2] == IPV6_HOPLIMIT && c[0] == 16)
			hl = (int)c[3];
		// Rounds the length up to a multiple of 4 to reach the next header, so 32 stays 32 and a
		// length of 29 would also advance by 32.
		off += (c[0] + 3) & ~3u;
		// A zero length would leave off unchanged and loop forever.
		if (c[0] == 0)
			break;
	}
	line("pktinfo", pktinfo && ifindex != 0 ? "::1 on lo0" : "missing");
	linen("hoplimit", hl);
	// A datagram larger than lo0's MTU leaves in fragments and comes back whole.
	for (int i = 0; i < 20000; i++)
		buf[i] = (uint8_t)(i * 7 + 3);
	// Raised so that the send buffer is not what limits the 20000-byte datagram.
	const int sndbuf = 65536;
	sk_setsockopt(b, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
	// The minimum MTU (1280) splits it into 1232-byte fragments: 17 of them.
	const int minmtu = 1;
	// The count comes from 1280 - 40 (IPv6 header) - 8 (fragment header) = 1232 bytes per
	// fragment. With the UDP header there are 20008 bytes to carry: 16 full fragments take 19712,
	// and a 17th takes the last 296.
	linen("use min mtu", sk_setsockopt(b, IPPROTO_IPV6, IPV6_USE_MIN_MTU, &minmtu, sizeof(minmtu)));
	// Read before the send, since the lines below report by how much the counters moved. Another
	// fragmented send placed in between would change the result.
	const uint64_t reass0 = stat6(13), frag0 = stat6(14), ofrag0 = stat6(15);
	linen("udp6 20000 sent", sk_sendto(b, buf, 20000, 0, &one, sizeof(one)));
	r = sk_recvfrom(a, rbuf, sizeof(rbuf), 0, 0, 0);
	linen("udp6 20000 received", r);
	// The test pattern repeats every 256 bytes and 1232 is not a multiple of 256, so a fragment
	// swapped with its neighbour would be noticed, not just a missing one.
	linen("udp6 20000 intact", r == 20000 && memcmp(buf, rbuf, 20000) == 0);
	line("fragmented and reassembled", stat6(13) > reass0 && stat6(14) > frag0 ? "yes" : "no");
	linen("fragments", (int)(stat6(15) - ofrag0));
	// Edge cases of binding, connecting and sending.
	int c = udp6();
	struct sin6 p0 = mk6(1, 0);
	linen("udp6 sendto port 0", sk_sendto(c, "x", 1, 0, &p0, sizeof(p0)));
	linen("udp6 connect port 0", sk_connect(c, &p0, sizeof(p0)));
	// From here on c has a peer, which is what the next case needs: it names a destination
	// explicitly on a connected socket.
	linen("udp6 connect", sk_connect(c, &one, sizeof(one)));
	linen("udp6 sendto while connected", sk_sendto(c, "x", 1, 0, &one, sizeof(one)));
	int d = udp6();
	// Becomes ff02::1, a multicast address, offered to bind with no scope set.
	struct sin6 mc = mk6(1, 5001);
	mc.addr[0] = 0xff;
	mc.addr[1] = 0x02;
	linen("udp6 bind multicast", sk_bind(d, &mc, sizeof(mc)));
	// Builds ::ffff:10.0.0.1. Socket d is left at its default V6ONLY setting, unlike the dual
	// sockets tested later.
	struct sin6 mapped = mk6(-1, 5002);
	mapped.addr[10] = mapped.addr[11] = 0xff;
	mapped.addr[12] = 10;
	mapped.addr[15] = 1;
	linen("udp6 bind mapped v6only", sk_bind(d, &mapped, sizeof(mapped)));
	// 2001::1, an address not configured on this machine; addr_cases later adds addresses under
	// 2001:db8:: instead.
	struct sin6 other = mk6(1, 5003);
	other.addr[0] = 0x20;
	other.addr[1] = 0x01;
	linen("udp6 bind foreign", sk_bind(d, &other, sizeof(other)));
	int v = 7;
	linen("udp option 200 = 7", sk_setsockopt(d, IPPROTO_UDP, 200, &v, sizeof(v)));
	uint32_t vl = sizeof(v);
	linen("udp option 200 get", sk_getsockopt(d, IPPROTO_UDP, 200, &v, &vl));
	// Preset to -1 so that the printed value has to come from the kernel.
	v = -1;
	vl = sizeof(v);
	linen("multicast loop", sk_getsockopt(d, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &v, &vl) == 0 ? v : -1);
	v = 1;
	linen("hoplimit sticky", sk_setsockopt(d, IPPROTO_IPV6, IPV6_HOPLIMIT, &v, sizeof(v)));
	// The older option goes first on purpose: the next line asks how the same socket then answers
	// the newer form. This also marks d, which is why the routing header cases open another
	// socket.
	linen("2292 pktinfo", sk_setsockopt(d, IPPROTO_IPV6, IPV6_2292PKTINFO, &v, sizeof(v)));
	linen("recvpktinfo after 2292", sk_setsockopt(d, IPPROTO_IPV6, IPV6_RECVPKTINFO, &v, sizeof(v)));
	// The group request is 16 address bytes followed by a 4-byte interface index, here ff02::33 on
	// interface 1.
	uint8_t grp[20];
	memset(grp, 0, sizeof(grp));
	grp[0] = 0xff;
	grp[1] = 0x02;
	grp[15] = 0x33;
	grp[16] = 1;	// lo0's index, little-endian
	int g1 = sk_setsockopt(d, IPPROTO_IPV6, IPV6_JOIN_GROUP, grp, sizeof(grp));
	// The second join is tried and printed if the first succeeded; otherwise the first join's
	// error is printed.
	linen("join group twice", g1 == 0 ? sk_setsockopt(d, IPPROTO_IPV6, IPV6_JOIN_GROUP, grp,
	    sizeof(grp)) : g1);
	// A type-0 routing header whose length covers its segments is taken
	// (on a socket that never used the older option forms).
	int e = udp6();
	uint8_t rh[40];
	memset(rh, 0, sizeof(rh));
	// The header length counts 8-byte units beyond the first 8 bytes, so 4 means 8 + 32 = 40
	// bytes, room for exactly two 16-byte addresses, matching two segments left.
	rh[1] = 4;
	rh[3] = 2;
	linen("rthdr len 4 segleft 2", sk_setsockopt(e, IPPROTO_IPV6, IPV6_RTHDR, rh, sizeof(rh)));
	// Now 8 + 8 = 16 bytes in total, which leaves 8 bytes after the fixed part: too few for the
	// one address that one segment left calls for.
	rh[1] = 1;
	rh[3] = 1;
	linen("rthdr len 1 segleft 1", sk_setsockopt(e, IPPROTO_IPV6, IPV6_RTHDR, rh, 16));
	sk_close(a);
	sk_close(b);
	sk_close(c);
	sk_close(d);
	sk_close(e);
}

// Internet checksum over the IPv6 pudding of both addresses, payload length and next header, then
// the payload as big-endian words. An odd last byte counts as the high half of a word. Run over
// data whose checksum field is already filled in, a correct sum folds to 0xffff and the complement
// returned is 0, which is what the callers test for.
static uint16_t
cksum6(const uint8_t *src, const uint8_t *dst, uint8_t nxt, const uint8_t *p, int n)
{
	uint32_t s = 0;
	for (int i = 0; i < 16; i += 2)
		s += (uint32_t)(src[i] << 8 | src[i + 1]) + (uint32_t)(dst[i] << 8 | dst[i + 1]);
	s += (uint32_t)n + nxt;
	for (int i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	// Folds carries back into the low 16 bits and repeats, since one fold can itself carry:
	// 0x1ffff becomes 0x10000 and then 1.
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

static void
raw_cases(void)
{
	int s = sk_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	// Prints 0 for success and not the descriptor number, which would depend on what else is open.
	linen("raw icmp6 socket", s < 0 ? s : 0);
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	struct sin6 one = mk6(1, 0);
	uint8_t echo[64];
	memset(echo, 0, sizeof(echo));
	// An ICMPv6 echo request with identifier 0x1234 and sequence 1. The checksum bytes 2 and 3
	// stay zero, since the kernel computes the sum for raw ICMPv6 sockets.
	echo[0] = 128;
	echo[4] = 0x12;
	echo[5] = 0x34;
	echo[7] = 1;
	for (int i = 8; i < 64; i++)
		echo[i] = (uint8_t)i;
	linen("ping ::1 sent", sk_sendto(s, echo, sizeof(echo), 0, &one, sizeof(one)));
	// The raw socket sees its own request too; the reply follows it.
	int reply = -1, sumok = 0;
	// Allows for the request and one stray message ahead of the reply; a timeout or other error
	// ends the search early and leaves reply at -1.
	for (int i = 0; i < 3 && reply < 0; i++) {
		int r = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, 0, 0);
		if (r < 0)
			break;
		// IPv6 raw sockets deliver no IP header, so rbuf[0] is the ICMPv6 type: 129 is an echo
		// reply. Matching the identifier and all 56 data bytes ties it to this request.
		if (r == 64 && rbuf[0] == 129 && rbuf[4] == 0x12 && rbuf[5] == 0x34 &&
		    memcmp(rbuf + 8, echo + 8, 56) == 0) {
			reply = r;
			sumok = cksum6(one.addr, one.addr, 58, rbuf, r) == 0;
		}
	}
	linen("ping ::1 reply", reply);
	linen("ping reply checksum", sumok);
	int v = -1;
	linen("icmp6 checksum -1", sk_setsockopt(s, IPPROTO_IPV6, IPV6_CHECKSUM, &v, sizeof(v)));
	v = 2;
	linen("icmp6 checksum 2", sk_setsockopt(s, IPPROTO_IPV6, IPV6_CHECKSUM, &v, sizeof(v)));
	v = 0;
	linen("raw 0x100a set 0", sk_setsockopt(s, SOL_SOCKET, 0x100a, &v, sizeof(v)));
	sk_close(s);
	// A raw socket of protocol 200 with its checksum at offset 4: the
	// sum must fit inside the payload.
	int p = sk_socket(AF_INET6, SOCK_RAW, 200);
	sk_setsockopt(p, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	// The two checksum bytes occupy offsets 4 and 5, so a payload needs at least 6 bytes. The 4-
	// and 5-byte sends below sit just under that limit.
	v = 4;
	linen("raw checksum 4", sk_setsockopt(p, IPPROTO_IPV6, IPV6_CHECKSUM, &v, sizeof(v)));
	linen("raw payload 4", sk_sendto(p, buf, 4, 0, &one, sizeof(one)));
	linen("raw payload 5", sk_sendto(p, buf, 5, 0, &one, sizeof(one)));
	// Bytes 4 and 5 are zero to leave room for the sum the kernel writes there.
	uint8_t pl[12] = {1, 2, 3, 4, 0, 0, 7, 8, 9, 10, 11, 12};
	linen("raw payload 12", sk_sendto(p, pl, sizeof(pl), 0, &one, sizeof(one)));
	// The socket receives its own datagram back from lo0. Had one of the short payloads gone out,
	// it would arrive here first and the length would not be 12.
	int r = sk_recvfrom(p, rbuf, sizeof(rbuf), 0, 0, 0);
	linen("raw received", r);
	linen("raw checksum filled", r == 12 && cksum6(one.addr, one.addr, 200, rbuf, 12) == 0);
	sk_close(p);
	int q = sk_socket(AF_INET6, SOCK_RAW, 201);
	linen("raw unconnected send", sk_sendto(q, "x", 1, 0, 0, 0));
	sk_close(q);
}

struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };

static struct sin
mk4(uint32_t a, uint16_t port)
{
	struct sin s;
	memset(&s, 0, sizeof(s));
	s.len = 16;
	s.family = 2;
	s.port = hs(port);
	s.addr = (a >> 24) | ((a >> 8) & 0xff00) | ((a << 8) & 0xff0000) | (a << 24);
	return s;
}

// A dual socket sends to a mapped address as IPv4; multicast to ff01::1 is
// looped back; don't-fragment above the MTU is refused.
static void
dual_and_multicast_cases(void)
{
	int s4 = sk_socket(2, SOCK_DGRAM, 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "lo0", 4);
	ar.addr = mk4(0x7f000001, 0);
	ar.mask = mk4(0xff000000, 0);
	// The mask goes in with no family and a length of 8, which just covers the bytes up to the end
	// of the address.
	ar.mask.family = 0;
	ar.mask.len = 8;
	// Every IPv4 and mapped-address case below depends on this address: s4 binds to it next, on
	// port 6000.
	linen("lo0 127.0.0.1", sk_ioctl(s4, 0x8040691a, &ar));
	sk_setsockopt(s4, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	struct sin a4 = mk4(0x7f000001, 6000);
	sk_bind(s4, &a4, sizeof(a4));
	int d = udp6();
	int off = 0;
	linen("v6only off", sk_setsockopt(d, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)));
	struct sin6 mapped = mk6(-1, 6000);
	mapped.addr[10] = mapped.addr[11] = 0xff;
	mapped.addr[12] = 127;
	mapped.addr[15] = 1;
	// d has not been bound, so this send also gives it the port that s4 sees in from4 and answers
	// to.
	linen("dual sendto mapped", sk_sendto(d, "v4", 2, 0, &mapped, sizeof(mapped)));
	struct sin from4;
	uint32_t fl = sizeof(from4);
	int r = sk_recvfrom(s4, rbuf, sizeof(rbuf), 0, &from4, &fl);
	linen("ipv4 socket received", r);
	line("ipv4 source", r == 2 && from4.family == 2 && from4.addr == mk4(0x7f000001, 0).addr ?
	    "127.0.0.1" : "bad");
	// IPv4 answers reach the dual socket as mapped addresses.
	struct sin6 from6;
	static const uint8_t mapped_lo[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
	fl = sizeof(from4);
	linen("ipv4 reply sent", sk_sendto(s4, "re", 2, 0, &from4, fl));
	fl = sizeof(from6);
	r = sk_recvfrom(d, rbuf, sizeof(rbuf), 0, &from6, &fl);
	linen("dual socket got the reply", r);
	line("reply source", r == 2 && fl == 28 && from6.family == AF_INET6 &&
	    memcmp(from6.addr, mapped_lo, 16) == 0 && from6.port == hs(6000) ?
	    "::ffff:127.0.0.1 port 6000" : "bad");
	// IPv4 to a port bound by a v6-only socket and by a dual one.
	int only = udp6(), dual = udp6();
	struct sin6 p1 = mk6(0, 6010), p2 = mk6(0, 6011);
	sk_bind(only, &p1, sizeof(p1));
	sk_setsockopt(dual, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
	linen("dual bind [::]:6011", sk_bind(dual, &p2, sizeof(p2)));
	struct sin t1 = mk4(0x7f000001, 6010), t2 = mk4(0x7f000001, 6011);
	sk_sendto(s4, "x1", 2, 0, &t1, sizeof(t1));
	// Nothing should arrive, so the expected answer is the timeout's EAGAIN after a second.
	linen("v6only socket ignores ipv4", sk_recvfrom(only, rbuf, sizeof(rbuf), 0, 0, 0));
	sk_sendto(s4, "x2", 2, 0, &t2, sizeof(t2));
	fl = sizeof(from6);
	r = sk_recvfrom(dual, rbuf, sizeof(rbuf), 0, &from6, &fl);
	linen("bound dual socket got ipv4", r);
	// Checking the text and not just the length tells this datagram from "x1", which is also two
	// bytes.
	line("bound dual data and source", r == 2 && rbuf[0] == 'x' && rbuf[1] == '2' &&
	    memcmp(from6.addr, mapped_lo, 16) == 0 && from6.port == hs(6000) ? "x2 from ::ffff:127.0.0.1" : "bad");
	// A dual socket binds a mapped address of this node only.
	int m1 = udp6(), m2 = udp6();
	sk_setsockopt(m1, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
	sk_setsockopt(m2, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
	struct sin6 mlo = mk6(-1, 6012), mfar = mk6(-1, 6013);
	memcpy(mlo.addr, mapped_lo, 16);
	memcpy(mfar.addr, mapped_lo, 16);
	mfar.addr[12] = 10;
	linen("dual bind ::ffff:10.0.0.1", sk_bind(m2, &mfar, sizeof(mfar)));
	// The IPv4 socket's 127.0.0.1:6000 is the mapped address's too.
	struct sin6 taken = mk6(-1, 6000);
	memcpy(taken.addr, mapped_lo, 16);
	linen("dual bind over an ipv4 binding", sk_bind(m2, &taken, sizeof(taken)));
	linen("dual bind ::ffff:127.0.0.1", sk_bind(m1, &mlo, sizeof(mlo)));
	struct sin t3 = mk4(0x7f000001, 6012);
	sk_sendto(s4, "x3", 2, 0, &t3, sizeof(t3));
	linen("mapped-bound socket got ipv4", sk_recvfrom(m1, rbuf, sizeof(rbuf), 0, 0, 0));
	// A dual socket connected to a mapped address speaks IPv4 with that
	// peer only.
	int cd = udp6();
	sk_setsockopt(cd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
	linen("dual connect mapped", sk_connect(cd, &mapped, sizeof(mapped)));
	struct sin6 cme;
	uint32_t cml = sizeof(cme);
	sk_getsockname(cd, &cme, &cml);
	line("connected dual address", cml == 28 && memcmp(cme.addr, mapped_lo, 16) == 0 &&
	    cme.port != 0 ? "::ffff:127.0.0.1" : "bad");
	linen("connected dual send", sk_sendto(cd, "c1", 2, 0, 0, 0));
	fl = sizeof(from4);
	r = sk_recvfrom(s4, rbuf, sizeof(rbuf), 0, &from4, &fl);
	// Both ports are in network order, so they compare directly. from4 now holds cd's address,
	// which the peer's reply and the stranger's datagram below both use.
	linen("ipv4 socket got the connected datagram", r == 2 && rbuf[0] == 'c' &&
	    from4.port == cme.port);
	sk_sendto(s4, "r1", 2, 0, &from4, sizeof(from4));
	linen("connected dual socket got the peer's reply", sk_recvfrom(cd, rbuf, sizeof(rbuf), 0, 0,
	    0));
	// Sends from the same IPv4 address but another port, so what sets it apart from the connected
	// peer is the port alone.
	int other = sk_socket(2, SOCK_DGRAM, 0);
	sk_sendto(other, "o1", 2, 0, &from4, sizeof(from4));
	linen("connected dual socket ignores another sender", sk_recvfrom(cd, rbuf, sizeof(rbuf), 0,
	    0, 0));
	linen("connected dual sendto", sk_sendto(cd, "x", 1, 0, &mapped, sizeof(mapped)));
	// Keeps the default V6ONLY setting for the two mapped-address cases, then stays open as the
	// sender for the multicast and don't-fragment cases.
	int v6 = udp6();
	linen("v6only connect mapped", sk_connect(v6, &mapped, sizeof(mapped)));
	linen("v6only sendto mapped", sk_sendto(v6, "v4", 2, 0, &mapped, sizeof(mapped)));
	// ff01::1 comes back to a socket bound to the port.
	int rcv = udp6();
	struct sin6 any = mk6(0, 5010), grp = mk6(1, 5010);
	grp.addr[0] = 0xff;
	grp.addr[1] = 0x01;
	sk_bind(rcv, &any, sizeof(any));
	linen("ff01::1 sent", sk_sendto(v6, "mc", 2, 0, &grp, sizeof(grp)));
	linen("ff01::1 looped", sk_recvfrom(rcv, rbuf, sizeof(rbuf), 0, 0, 0));
	// A second receive with nothing further sent: a timeout shows the loopback delivered one copy,
	// a number would mean a duplicate.
	linen("ff01::1 once", sk_recvfrom(rcv, rbuf, sizeof(rbuf), 0, 0, 0));
	// A group is taken only through lo0's memberships: the link-local
	// all-nodes group (joined at attachment) arrives; ff02::4242 does
	// once a socket has joined it.
	int mrcv = udp6();
	struct sin6 many = mk6(0, 5012), alln = mk6(1, 5012);
	alln.addr[0] = 0xff;
	alln.addr[1] = 0x02;
	// A link-local group needs an interface to go with it. The index comes from the packet info
	// seen in udp_cases, so that group must have run before.
	alln.scope = lo0_index;
	sk_bind(mrcv, &many, sizeof(many));
	linen("ff02::1 sent", sk_sendto(v6, "an", 2, 0, &alln, sizeof(alln)));
	linen("ff02::1 taken", sk_recvfrom(mrcv, rbuf, sizeof(rbuf), 0, 0, 0));
	// Keeps the port and scope of the ff02::1 address and changes just the last two bytes.
	struct sin6 ng = alln;
	ng.addr[14] = 0x42;
	ng.addr[15] = 0x42;
	linen("ff02::4242 sent", sk_sendto(v6, "ng", 2, 0, &ng, sizeof(ng)));
	// Must come before the join below, because it shows the same datagram being dropped while mrcv
	// is not yet a member.
	linen("ff02::4242 not joined", sk_recvfrom(mrcv, rbuf, sizeof(rbuf), 0, 0, 0));
	uint8_t ngm[20];
	memcpy(ngm, ng.addr, 16);
	memcpy(ngm + 16, &lo0_index, 4);
	linen("ff02::4242 join", sk_setsockopt(mrcv, IPPROTO_IPV6, IPV6_JOIN_GROUP, ngm, sizeof(ngm)));
	linen("ff02::4242 sent again", sk_sendto(v6, "ng", 2, 0, &ng, sizeof(ng)));
	linen("ff02::4242 taken once joined", sk_recvfrom(mrcv, rbuf, sizeof(rbuf), 0, 0, 0));
	// Don't fragment above lo0's MTU.
	int one = 1, big = 65536;
	// Large enough for the 40000-byte datagram, so that a refusal is about the MTU and not the
	// send buffer.
	sk_setsockopt(v6, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
	linen("dontfrag", sk_setsockopt(v6, IPPROTO_IPV6, IPV6_DONTFRAG, &one, sizeof(one)));
	struct sin6 lo = mk6(1, 5010);
	linen("recvpathmtu", sk_setsockopt(v6, IPPROTO_IPV6, IPV6_RECVPATHMTU, &one, sizeof(one)));
	linen("dontfrag 40000", sk_sendto(v6, buf, 40000 > sizeof(buf) ? sizeof(buf) : 40000, 0, &lo, sizeof(lo)));
	// The refusal leaves an IPV6_PATHMTU notice carrying lo0's MTU.
	static uint32_t cb[16];
	struct iov io = {rbuf, sizeof(rbuf)};
	struct msghdr mh = {0, 0, &io, 1, cb, sizeof(cb), 0};
	sk_setsockopt(v6, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	r = sk_recvmsg(v6, &mh, 0);
	// After the 12-byte control header comes a 28-byte socket address, seven words from cb[3], so
	// the MTU is the word at cb[10]. Header and data make 12 + 32 = 44 bytes. A failed receive
	// prints its own error, and a missing notice prints as -1 does.
	linen("pathmtu notice", r >= 0 && mh.controllen >= 12 + 32 && cb[1] == IPPROTO_IPV6 &&
	    cb[2] == IPV6_PATHMTU ? (int)cb[3 + 7] : (r < 0 ? r : -1));
	sk_close(s4);
	sk_close(d);
	sk_close(v6);
	sk_close(rcv);
}

// The address requests of IPv6 sockets, on mvgbe0 (a broadcast interface).
struct in6_lifetime { int64_t expire, preferred; uint32_t vltime, pltime; };
struct in6_aliasreq { char name[16]; struct sin6 addr, dst, mask; uint32_t flags;
	struct in6_lifetime lt; };
struct in6_ifreq { char name[16]; union { struct sin6 addr; uint32_t flags;
	struct in6_lifetime lt; uint8_t space[272]; } u; };

// Builds a request for 2001:db8::last on mvgbe0 with valid lifetime vl and preferred lifetime pl
// in seconds. The destination and flags stay zero unless the caller sets them.
static struct in6_aliasreq
mkreq(uint8_t last, int plen, uint32_t vl, uint32_t pl)
{
	struct in6_aliasreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, "mvgbe0", 7);
	r.addr = mk6(-1, 0);
	r.addr.addr[0] = 0x20;
	r.addr.addr[1] = 0x01;
	r.addr.addr[2] = 0x0d;
	r.addr.addr[3] = 0xb8;
	r.addr.addr[15] = last;
	r.mask = mk6(-1, 0);
	// Sets the leading plen bits, most significant first: 64 fills bytes 0 to 7 with 0xff, and 48
	// fills bytes 0 to 5. plen must not exceed 128.
	for (int i = 0; i < plen; i++)
		r.mask.addr[i / 8] |= (uint8_t)(0x80 >> (i % 8));
	r.lt.vltime = vl;
	r.lt.pltime = pl;
	return r;
}

// Used to start afresh for each request, because an answer is written over the same union that
// held the address asked about.
static struct in6_ifreq
mkifr(const struct sin6 *a)
{
	struct in6_ifreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, "mvgbe0", 7);
	r.u.addr = *a;
	return r;
}

// BSD request numbers carry the argument size in their upper half: 0x80 for the 128-byte
// in6_aliasreq, 0x120 for the 288-byte in6_ifreq and 0x118 for the 280-byte prefix structure in
// addr_cases. The structures must keep those sizes.
enum { ADD = 0x8080696b, DEL = 0x81206919, GETFLAGS = 0xc1206949, GETLT = 0xc1206951,
	GETMASK = 0xc1206925, LADD = 0x8118691c };
// As a lifetime, all ones means that the address does not expire.
static const uint32_t INF = 0xffffffffu;

// The flags of the host route to a in the routing-socket dump, or -1.
static int
host_route_flags(const struct sin6 *a)
{
	const int mib[6] = {4, 34, 0, 24, 1, 0};
	uint32_t len = sizeof(rbuf);
	if (sk_sysctl(mib, 6, rbuf, &len, 0, 0) != 0)
		return -1;
	// Steps through variable-length messages by the 16-bit length at the start of each. The bound
	// makes sure that the 120-byte header and a 28-byte destination address lie inside the dump
	// before they are read.
	for (uint32_t off = 0; off + 120 + 28 <= len;) {
		const uint8_t *m = rbuf + off;
		const uint16_t mlen = (uint16_t)(m[0] | m[1] << 8);
		int flags, addrs;
		memcpy(&flags, m + 8, 4);
		memcpy(&addrs, m + 12, 4);
		const struct sin6 *d = (const struct sin6 *)(m + 120);
		// Bit 0 of addrs says that a destination is present, and it comes first after the header.
		// Flag 0x4 marks a host route, so a network route with the same address is passed over.
		if ((addrs & 1) && d->family == 24 && memcmp(d->addr, a->addr, 16) == 0 &&
		    (flags & 0x4))
			return flags;
		if (mlen == 0)
			break;
		off += mlen;
	}
	return -1;
}

// Each request is built from scratch and changed in one respect, so its answer speaks about that
// change. 2001:db8::1 is left configured at the end because raw_protocol_cases binds to it.
static void
addr_cases(void)
{
	int s = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	struct in6_aliasreq r = mkreq(5, 64, 0, 0);
	linen("add valid 0", sk_ioctl(s, ADD, &r));
	struct in6_ifreq q = mkifr(&r.addr);
	linen("valid 0 made nothing", sk_ioctl(s, GETFLAGS, &q));
	// Asks for a preferred lifetime of 100 seconds, longer than the valid lifetime of 50.
	r = mkreq(6, 64, 50, 100);
	linen("add preferred 100 valid 50", sk_ioctl(s, ADD, &r));
	r = mkreq(7, 64, INF, INF);
	r.dst = r.addr;
	r.dst.addr[15] = 8;
	linen("add destination on broadcast", sk_ioctl(s, ADD, &r));
	r = mkreq(9, 64, INF, INF);
	r.flags = 0x40;
	linen("add flags 0x40", sk_ioctl(s, ADD, &r));
	r = mkreq(1, 64, INF, INF);
	linen("add 2001:db8::1/64", sk_ioctl(s, ADD, &r));
	q = mkifr(&r.addr);
	linen("get flags", sk_ioctl(s, GETFLAGS, &q));
	q = mkifr(&r.addr);
	int g = sk_ioctl(s, GETLT, &q);
	linen("lifetime infinite expire and preferred 0",
	    g == 0 && q.u.lt.expire == 0 && q.u.lt.preferred == 0);
	q = mkifr(&r.addr);
	g = sk_ioctl(s, GETMASK, &q);
	// Byte 7 full and byte 8 empty together pin the mask's edge at 64 bits.
	linen("mask bytes", g == 0 && q.u.addr.addr[7] == 0xff && q.u.addr.addr[8] == 0);
	// The same address as the one just added, now with 48 bits in place of 64.
	r = mkreq(1, 48, INF, INF);
	linen("change prefix length", sk_ioctl(s, ADD, &r));
	r = mkreq(2, 128, INF, INF);
	linen("add /128", sk_ioctl(s, ADD, &r));
	int hf = host_route_flags(&r.addr);
	// Requires all three bits, 0x400, 0x4 and 0x1, and tolerates others. The first test is needed
	// because -1, meaning no route found, has every bit set.
	linen("own address host route 0x405", hf >= 0 && (hf & 0x405) == 0x405);
	struct sin6 gone = r.addr;
	gone.addr[15] = 0x99;
	q = mkifr(&gone);
	linen("delete unknown", sk_ioctl(s, DEL, &q));
	q = mkifr(&r.addr);
	// The wrong family here and the wrong length below are put in the request copy, so r still
	// describes the real /128 for the deletion that follows.
	q.u.addr.family = 2;
	linen("delete family 2", sk_ioctl(s, DEL, &q));
	q = mkifr(&r.addr);
	q.u.addr.len = 16;
	linen("delete family 24 length 16", sk_ioctl(s, DEL, &q));
	q = mkifr(&r.addr);
	linen("delete /128", sk_ioctl(s, DEL, &q));
	q = mkifr(&r.addr);
	linen("deleted is gone", sk_ioctl(s, GETFLAGS, &q));
	linen("deleted address host route gone", host_route_flags(&r.addr) == -1);
	struct { char name[16]; uint32_t flags, plen; union { struct sin6 a; uint8_t sp[128]; } addr, dst; }
	    lr;
	memset(&lr, 0, sizeof(lr));
	memcpy(lr.name, "lo0", 4);	// it has a link-local address to take
	lr.flags = 0x8000;
	lr.plen = 65;
	lr.addr.a = mkreq(0, 64, 0, 0).addr;
	linen("prefix add length 65", sk_ioctl(s, LADD, &lr));
	// Giving up root cannot be undone, so it happens in a child and the parent keeps its rights
	// for the remaining cases.
	int pid = sk_fork();
	if (pid == 0) {
		sk_setuid(100);
		int u = sk_socket(AF_INET6, SOCK_DGRAM, 0);
		struct in6_aliasreq x = mkreq(3, 64, INF, INF);
		linen("add as user", sk_ioctl(u, ADD, &x));
		struct in6_aliasreq y = mkreq(1, 64, INF, INF);
		struct in6_ifreq z = mkifr(&y.addr);
		// A read of the address that the parent added, set against the attempt to add one just
		// above.
		linen("get flags as user", sk_ioctl(u, GETFLAGS, &z));
		// Without this the child would run on into the parent's remaining cases.
		sk_exit(0);
	}
	int st;
	// Waiting keeps the child's lines ahead of whatever the parent prints next.
	sk_wait4(pid, &st, 0, 0);
	sk_close(s);
}

// A raw socket of protocol 0 sees every protocol; a protocol nobody
// takes is answered with a parameter problem at the next-header byte,
// except 59 (no next header).
static void
raw_protocol_cases(void)
{
	struct sin6 one = mk6(1, 0);
	int all = sk_socket(AF_INET6, SOCK_RAW, 0);
	linen("raw protocol 0 socket", all < 0 ? all : 0);
	sk_setsockopt(all, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	int s253 = sk_socket(AF_INET6, SOCK_RAW, 253);
	sk_sendto(s253, "p253", 4, 0, &one, sizeof(one));
	int r = sk_recvfrom(all, rbuf, sizeof(rbuf), 0, 0, 0);
	linen("protocol 0 sees protocol 253", r == 4 && memcmp(rbuf, "p253", 4) == 0);
	sk_close(s253);
	sk_close(all);
	int ic = sk_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	sk_setsockopt(ic, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	// Senders bound to mvgbe0's 2001:db8::1 (added by addr_cases) do not
	// match what goes to ::1, so nobody takes it.
	struct sin6 ll = mkreq(1, 64, 0, 0).addr;
	static const int protos[2] = {200, 59};
	for (int i = 0; i < 2; i++) {
		int snd = sk_socket(AF_INET6, SOCK_RAW, protos[i]);
		// The address may still be in DAD: a second at a time.
		int b = sk_bind(snd, &ll, sizeof(ll));
		// -49 is EADDRNOTAVAIL. The receive serves as a sleep of up to a second through its
		// timeout, and also discards ICMPv6 messages that arrive meanwhile. After five retries the
		// failure is reported as "send failed".
		for (int k = 0; k < 5 && b == -49; k++) {
			sk_recvfrom(ic, rbuf, sizeof(rbuf), 0, 0, 0);
			b = sk_bind(snd, &ll, sizeof(ll));
		}
		int n = sk_sendto(snd, "unclaimed", 9, 0, &one, sizeof(one));
		// Three outcomes: -1 for no parameter problem seen, 0 for one with different contents, 1
		// for the exact one wanted.
		int got = -1;
		// ic sees other ICMPv6 traffic too, so a few unrelated messages are skipped before giving
		// up.
		for (int k = 0; k < 4; k++) {
			r = sk_recvfrom(ic, rbuf, sizeof(rbuf), 0, 0, 0);
			if (r < 0)
				break;
			// Parameter problem, unrecognised next header, at byte 6 of
			// the quoted header.
			if (r >= 8 + 40 && rbuf[0] == 4) {
				// Code 1 with the 32-bit pointer equal to 6. The quoted IPv6 header starts after 8
				// bytes of ICMPv6 header, so its next-header field is at 8 + 6 and must name the
				// protocol just sent.
				got = rbuf[1] == 1 && rbuf[4] == 0 && rbuf[5] == 0 && rbuf[6] == 0 &&
				    rbuf[7] == 6 && rbuf[8 + 6] == protos[i];
				break;
			}
		}
		out_str(protos[i] == 200 ? "protocol 200 unclaimed: " : "protocol 59 unclaimed: ");
		out_str(b != 0 || n != 9 ? "send failed" : got == 1 ? "parameter problem at 6" :
		    got == 0 ? "other icmp6" : "silent");
		out_nl();
		out_flush();
		sk_close(snd);
	}
	sk_close(ic);
}

static void
sysctl_cases(void)
{
	const int mib[4] = {4, 24, 41, 20};
	char v[32];
	uint32_t len = sizeof(v);
	memset(v, 0, sizeof(v));
	int r = sk_sysctl(mib, 4, v, &len, 0, 0);
	line("pelu_version", r == 0 ? v : errname(r));
	// Passes no buffer for the old value and offers two bytes, "x" with its terminator, as the new
	// one.
	linen("pelu_version write", sk_sysctl(mib, 4, 0, 0, "x", 2));
	const int smib[4] = {4, 24, 41, 6};
	// With no buffer the call reports just the size of the data. The array in stat6 has room for
	// 402 * 8 = 3216 bytes.
	len = 0;
	r = sk_sysctl(smib, 4, 0, &len, 0, 0);
	linen("stats size", r == 0 ? (int)len : r);
}

int
main(void)
{
	// As the first program, this starts with no open files, so the console becomes descriptor 0
	// and is then copied to 1 and 2.
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	linen("socket", s < 0 ? s : 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "lo0", 4);
	// Fetches the current flags first so that adding bit 1, interface up, keeps the others as they
	// were.
	sk_ioctl(s, 0xc0906911, &ifr);
	ifr.u.flags |= 1;
	linen("lo0 up", sk_ioctl(s, 0x80906910, &ifr));
	sk_close(s);
	// The order from here is fixed by shared state: udp_cases sets lo0_index before
	// dual_and_multicast_cases needs it, and addr_cases must precede raw_protocol_cases.
	sysctl_cases();
	udp_cases();
	raw_cases();
	dual_and_multicast_cases();
	addr_cases();
	// An ordinary user may not bind a reserved port.
	int pid = sk_fork();
	if (pid == 0) {
		// Done in the child so that the parent is still root for the raw sockets and the halt that
		// follow.
		sk_setuid(100);
		int u = sk_socket(AF_INET6, SOCK_DGRAM, 0);
		struct sin6 low = mk6(1, 80);
		linen("udp6 bind 80 as user", sk_bind(u, &low, sizeof(low)));
		sk_exit(0);
	}
	int st;
	sk_wait4(pid, &st, 0, 0);
	// Late, when lo0's link-local address has left DAD.
	raw_protocol_cases();
	out_str("inet6: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	// Reached only if the halt request returns.
	return 1;
}

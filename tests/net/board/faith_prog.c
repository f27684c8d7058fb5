// The faith prefix as the transports see it: the /sbin/init of an FFS
// root. lo0 holds 2001:db8:1::1; faith0 carries 2001:db8:f::/48, so what
// this node sends there loops back into its own IPv6 input. With the
// switch net.inet6.ip6.keepfaith on, traffic to the prefix reaches
// translator sockets (IPV6_FAITH) only; ICMPv6 lets errors in and answers
// no echo; with the switch off none of it is taken in.
#include "../../netinet/inet_util.h"

int sk_read(int, void *, uint32_t);
int sk_write(int, const void *, uint32_t);
int sk_listen(int, int);
int sk_accept(int, void *, uint32_t *);

enum {
	SIOCIFCREATE = 0x8090697a, IN6_ADD = 0x8080696b, AF_INET6 = 24, PF_ROUTE = 34,
	SOCK_STREAM = 1, IPPROTO_IPV6 = 41, IPPROTO_ICMPV6 = 58, IPV6_FAITH = 29,
	RTM_IFANNOUNCE = 16, AF_LINK = 18,
};

struct sin6 { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; };
_Static_assert(sizeof(struct sin6) == 28, "IPv6 socket address");
struct in6_lifetime { int64_t expire, preferred; uint32_t vltime, pltime; };
struct in6_aliasreq { char name[16]; struct sin6 addr, dst, mask; uint32_t flags;
	struct in6_lifetime lt; };
_Static_assert(sizeof(struct in6_aliasreq) == 128, "IPv6 address request");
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
static uint8_t buf[2048];

static void
setname(char *dst, const char *name)
{
	memset(dst, 0, 16);
	for (int i = 0; name[i] != 0 && i < 15; i++)
		dst[i] = name[i];
}

// 2001:db8:NET::LAST, port P.
static struct sin6
a6(uint16_t net, uint16_t last, uint16_t port)
{
	struct sin6 s;
	memset(&s, 0, sizeof(s));
	s.len = 28;
	s.family = AF_INET6;
	s.port = hs(port);
	s.addr[0] = 0x20;
	s.addr[1] = 0x01;
	s.addr[2] = 0x0d;
	s.addr[3] = 0xb8;
	s.addr[4] = (uint8_t)(net >> 8);
	s.addr[5] = (uint8_t)net;
	s.addr[14] = (uint8_t)(last >> 8);
	s.addr[15] = (uint8_t)last;
	return s;
}

static const struct sin6 *
any6(uint16_t port)
{
	static struct sin6 s;
	memset(&s, 0, sizeof(s));
	s.len = 28;
	s.family = AF_INET6;
	s.port = hs(port);
	return &s;
}

static int
keepfaith(int on)
{
	const int mib[4] = {4, AF_INET6, IPPROTO_IPV6, 13};
	return sk_sysctl(mib, 4, 0, 0, &on, sizeof(on));
}

// A socket of the type, a translator when asked, bound when given.
static int
sock(int type, int proto, int translator, const struct sin6 *at)
{
	const int s = sk_socket(AF_INET6, type, proto);
	if (s < 0)
		return s;
	const int one = 1;
	if (translator && sk_setsockopt(s, IPPROTO_IPV6, IPV6_FAITH, &one, sizeof(one)) < 0)
		return -99;
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	if (at != 0) {
		const int r = sk_bind(s, at, sizeof(*at));
		if (r < 0)
			return r;
	}
	return s;
}

// The source of one datagram within the wait: its last group, or an error.
static int
recv_from(int s, uint8_t *type)
{
	struct sin6 from;
	uint32_t flen = sizeof(from);
	const int n = sk_recvfrom(s, buf, sizeof(buf), 0, &from, &flen);
	if (n < 0)
		return n;
	if (type != 0)
		*type = buf[0];
	return from.addr[14] << 8 | from.addr[15];
}

// The prefix's route points at faith0's link address (its index only).
static int
route_to_faith(int index)
{
	static uint8_t m[120 + 32 + 24 + 32];
	memset(m, 0, sizeof(m));
	struct rt_msghdr *h = (struct rt_msghdr *)m;
	h->msglen = sizeof(m);
	h->version = 4;
	h->type = 1;
	h->flags = 0x1 | 0x800;
	h->addrs = 0x1 | 0x2 | 0x4;
	h->seq = 1;
	struct sin6 dst = a6(0xf, 0, 0), mask;
	memset(&mask, 0, sizeof(mask));
	mask.len = 28;
	mask.family = AF_INET6;
	memset(mask.addr, 0xff, 6);
	memcpy(m + 120, &dst, 28);
	uint8_t *sdl = m + 152;
	sdl[0] = 20;
	sdl[1] = AF_LINK;
	sdl[2] = (uint8_t)index;
	sdl[3] = (uint8_t)(index >> 8);
	memcpy(m + 176, &mask, 28);
	const int r = sk_socket(PF_ROUTE, SOCK_RAW, 0);
	if (r < 0)
		return r;
	const int n = sk_sendto(r, m, sizeof(m), 0, 0, 0);
	sk_close(r);
	return n < 0 ? n : 0;
}

// faith0 made and up; its index from the arrival notice.
static int
make_faith(int s)
{
	const int r = sk_socket(PF_ROUTE, SOCK_RAW, 0);
	sk_setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "faith0");
	linen("faith0 create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	int index = -1;
	for (int i = 0; i < 10 && index < 0; i++) {
		const int n = sk_read(r, buf, sizeof(buf));
		if (n <= 0)
			break;
		if (buf[3] == RTM_IFANNOUNCE && memcmp(buf + 6, "faith0", 7) == 0)
			index = buf[4] | buf[5] << 8;
	}
	sk_close(r);
	linen("faith0 announced", index > 0);
	struct { char name[16]; int16_t flags; uint8_t pad[126]; } fr;
	memset(&fr, 0, sizeof(fr));
	setname(fr.name, "faith0");
	sk_ioctl(s, 0xc0906911u, &fr);
	fr.flags |= 1;
	linen("faith0 up", sk_ioctl(s, 0x80906910u, &fr));
	return index;
}

static void
tcp_cases(void)
{
	const struct sin6 me = a6(1, 1, 0);
	const int tl = sock(SOCK_STREAM, 0, 1, any6(7001));
	const int pl = sock(SOCK_STREAM, 0, 0, any6(7002));
	linen("tcp translator listen", sk_listen(tl, 4));
	linen("tcp plain listen", sk_listen(pl, 4));
	// To the prefix: the translator takes it and answers as the address.
	int c = sock(SOCK_STREAM, 0, 0, &me);
	struct sin6 to = a6(0xf, 5, 7001);
	linen("tcp to the prefix, translator", sk_connect(c, &to, sizeof(to)));
	struct sin6 name;
	uint32_t nlen = sizeof(name);
	const int a = sk_accept(tl, &name, &nlen);
	linen("tcp accepted", a >= 0);
	nlen = sizeof(name);
	sk_getsockname(a, &name, &nlen);
	linen("tcp accepted local is the prefix address", memcmp(name.addr, to.addr, 16) == 0);
	linen("tcp write", sk_write(c, "faith", 5));
	memset(buf, 0, 8);
	linen("tcp read", sk_read(a, buf, sizeof(buf)));
	linen("tcp read data", memcmp(buf, "faith", 5) == 0);
	linen("tcp write back", sk_write(a, "back", 4));
	linen("tcp read back", sk_read(c, buf, sizeof(buf)));
	sk_close(a);
	sk_close(c);
	// A socket that is not a translator never hears of the prefix.
	c = sock(SOCK_STREAM, 0, 0, &me);
	to = a6(0xf, 5, 7002);
	linen("tcp to the prefix, plain", sk_connect(c, &to, sizeof(to)));
	sk_close(c);
	c = sock(SOCK_STREAM, 0, 0, &me);
	to = a6(1, 1, 7002);
	linen("tcp to own address, plain", sk_connect(c, &to, sizeof(to)));
	sk_close(c);
	sk_close(tl);
	sk_close(pl);
}

static void
udp_cases(int phase)
{
	const struct sin6 me = a6(1, 1, 0);
	const int tu = sock(SOCK_DGRAM, 0, 1, any6(7003));
	const int pu = sock(SOCK_DGRAM, 0, 0, any6(7004));
	const int c = sock(SOCK_DGRAM, 0, 0, &me);
	struct sin6 to = a6(0xf, 5, 7003);
	sk_sendto(c, "u", 1, 0, &to, sizeof(to));
	linen(phase ? "udp translator from" : "switch off: udp translator from", recv_from(tu, 0));
	if (phase) {
		to = a6(0xf, 5, 7004);
		sk_sendto(c, "u", 1, 0, &to, sizeof(to));
		linen("udp plain from", recv_from(pu, 0));
		to = a6(1, 1, 7004);
		sk_sendto(c, "u", 1, 0, &to, sizeof(to));
		linen("udp plain from own address", recv_from(pu, 0));
		// Binding to a prefix address: translators only.
		struct sin6 at = a6(0xf, 9, 7005);
		linen("udp plain bind to the prefix", sock(SOCK_DGRAM, 0, 0, &at));
		const int tb = sock(SOCK_DGRAM, 0, 1, &at);
		linen("udp translator bind to the prefix", tb >= 0);
		sk_sendto(c, "u", 1, 0, &at, sizeof(at));
		linen("udp bound translator from", recv_from(tb, 0));
		sk_close(tb);
	}
	sk_close(c);
	sk_close(tu);
	sk_close(pu);
}

// An ICMPv6 message of the type to dst from the raw socket s.
static int
icmp_to(int s, struct sin6 dst, int type)
{
	uint8_t m[56];
	memset(m, 0, sizeof(m));
	m[0] = (uint8_t)type;
	int len = 8;
	if (type < 128) {
		// An error quotes the packet it is about: an IPv6 header and
		// a UDP header from the prefix address.
		m[1] = 4;
		m[8] = 0x60;
		m[13] = 8;
		m[14] = 17;
		m[15] = 64;
		const struct sin6 src = a6(0xf, 5, 0), qdst = a6(1, 1, 0);
		memcpy(m + 16, src.addr, 16);
		memcpy(m + 32, qdst.addr, 16);
		len = 56;
	} else {
		m[4] = 0x12;
		m[7] = 1;
	}
	return sk_sendto(s, m, (uint32_t)len, 0, &dst, sizeof(dst));
}

static void
icmp_cases(void)
{
	// One sender from this node's address; the listeners bound to
	// nothing, so each would hear every message that reaches raw input.
	const struct sin6 me = a6(1, 1, 0);
	const int snd = sock(SOCK_RAW, IPPROTO_ICMPV6, 0, &me);
	const int tr = sock(SOCK_RAW, IPPROTO_ICMPV6, 1, 0);
	const int pr = sock(SOCK_RAW, IPPROTO_ICMPV6, 0, 0);
	linen("icmp6 sockets", snd >= 0 && tr >= 0 && pr >= 0);
	uint8_t type = 0;
	icmp_to(snd, a6(0xf, 5, 0), 128);
	linen("echo to the prefix: translator hears", recv_from(tr, &type));
	linen("echo to the prefix: plain hears", recv_from(pr, &type));
	icmp_to(snd, a6(0xf, 5, 0), 1);
	const int from = recv_from(tr, &type);
	linen("error to the prefix: translator hears from", from);
	linen("error to the prefix: type", from >= 0 ? type : -1);
	linen("error to the prefix: plain hears", recv_from(pr, &type));
	// To this node's own address the plain socket hears the echo and
	// the node's answer.
	icmp_to(snd, a6(1, 1, 0), 128);
	int r1 = recv_from(pr, &type);
	const int t1 = type;
	int r2 = recv_from(pr, &type);
	linen("echo to own address: request and reply", r1 >= 0 && r2 >= 0 && t1 == 128 &&
	    type == 129);
	sk_close(snd);
	sk_close(tr);
	sk_close(pr);
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	const int s6 = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	struct in6_aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, "lo0");
	ar.addr = a6(1, 1, 0);
	ar.mask.len = 28;
	ar.mask.family = AF_INET6;
	memset(ar.mask.addr, 0xff, 16);
	ar.lt.vltime = ar.lt.pltime = 0xffffffffu;
	linen("lo0 address", sk_ioctl(s6, IN6_ADD, &ar));
	const int index = make_faith(s6);
	linen("prefix route", route_to_faith(index));
	linen("translator option on a plain socket", sock(SOCK_DGRAM, 0, 1, 0) >= 0);

	// The switch off: the prefix is not taken in at all.
	linen("keepfaith 0", keepfaith(0));
	udp_cases(0);
	linen("keepfaith 1", keepfaith(1));
	udp_cases(1);
	tcp_cases();
	icmp_cases();
	out_str("faith: done");
	out_nl();
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 0;
}

// TCP over IPv6 as a program sees it: /sbin/init of an FFS root. lo0
// carries ::1 from its attachment and gets 127.0.0.1 for the IPv4 side;
// each case prints "name: answer", then the board halts.
#include "lib.h"
#include "fnv.h"

int sk_open(const char *, int, int);
int sk_close(int);
int sk_reboot(int, const char *);
int sk_fork(void);
int sk_wait4(int, int *, int, void *);
void sk_exit(int) __attribute__((noreturn));
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_connect(int, const void *, uint32_t);
int sk_listen(int, int);
int sk_accept(int, void *, uint32_t *);
int sk_read(int, void *, uint32_t);
int sk_write(int, const void *, uint32_t);
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_getsockopt(int, int, int, void *, uint32_t *);
int sk_getsockname(int, void *, uint32_t *);
int sk_getpeername(int, void *, uint32_t *);
int sk_shutdown(int, int);
int sk_fcntl(int, int, int);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);
int sk_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);
int sk_poll(void *, uint32_t, int);
int sk_sendto(int, const void *, uint32_t, int, const void *, uint32_t);
int sk_recvfrom(int, void *, uint32_t, int, void *, uint32_t *);

enum { AF_INET = 2, AF_INET6 = 24, SOCK_STREAM = 1, SOCK_DGRAM = 2, IPPROTO_TCP = 6,
	IPPROTO_IPV6 = 41, IPV6_V6ONLY = 27, SOL_SOCKET = 0xffff, O_RDWR = 2, RB_HALT = 8,
	SO_RCVTIMEO = 0x100c, SO_REUSEADDR = 4, TCP_NODELAY = 1, TCP_MAXSEG = 2, F_SETFL = 4, O_NONBLOCK = 4 };

struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct sin6 { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };
struct ifreq { char name[16]; union { short flags; uint8_t space[128]; } u; };

// The compiler's division helpers name this for a division by zero.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static int
memcmp(const void *a, const void *b, uint32_t n)
{
	const unsigned char *x = a, *y = b;
	for (uint32_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return x[i] - y[i];
	return 0;
}

static uint16_t hs(uint16_t x) { return (uint16_t)((x >> 8) | (x << 8)); }
static uint32_t hl(uint32_t x)
{
	return (x >> 24) | ((x >> 8) & 0xff00) | ((x << 8) & 0xff0000) | (x << 24);
}

static struct sin
mk(uint32_t a, uint16_t port)
{
	struct sin s;
	memset(&s, 0, sizeof(s));
	s.len = 16;
	s.family = AF_INET;
	s.port = hs(port);
	s.addr = hl(a);
	return s;
}

// ::1 (last 1), :: (last 0), or ::ffff:127.0.0.1 (last -1).
static struct sin6
mk6(int last, uint16_t port)
{
	struct sin6 s;
	memset(&s, 0, sizeof(s));
	s.len = 28;
	s.family = AF_INET6;
	s.port = hs(port);
	if (last >= 0)
		s.addr[15] = (uint8_t)last;
	else {
		s.addr[10] = s.addr[11] = 0xff;
		s.addr[12] = 127;
		s.addr[15] = 1;
	}
	return s;
}

// The anonymous ports n UDP sockets bound to [::1]:0 get in turn, each
// closed after; algo >= 0 is the socket's own port-selection choice.
static void
udp6_ports(int *ports, int n, int algo)
{
	int fds[8];
	for (int i = 0; i < n; i++) {
		fds[i] = sk_socket(AF_INET6, SOCK_DGRAM, 0);
		if (algo >= 0)
			sk_setsockopt(fds[i], 17, 200, &algo, 4);
		struct sin6 a = mk6(1, 0), got;
		sk_bind(fds[i], &a, sizeof(a));
		uint32_t gl = sizeof(got);
		sk_getsockname(fds[i], &got, &gl);
		ports[i] = hs(got.port);
	}
	for (int i = 0; i < n; i++)
		sk_close(fds[i]);
}

static const char *
errname(int r)
{
	switch (-r) {
	case 1: return "EPERM";
	case 12: return "ENOMEM";
	case 3: return "ESRCH";
	case 22: return "EINVAL";
	case 43: return "EPROTONOSUPPORT";
	case 54: return "ECONNRESET";
	case 35: return "EAGAIN";
	case 36: return "EINPROGRESS";
	case 42: return "ENOPROTOOPT";
	case 47: return "EAFNOSUPPORT";
	case 48: return "EADDRINUSE";
	case 49: return "EADDRNOTAVAIL";
	case 57: return "ENOTCONN";
	case 60: return "ETIMEDOUT";
	case 61: return "ECONNREFUSED";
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

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {5, 0};
static uint8_t buf[65536];

// A reproducible byte stream and a running digest of what is read.
struct gen { uint32_t x; };
static uint8_t
gen_next(struct gen *g)
{
	g->x = g->x * 1103515245u + 12345u;
	return (uint8_t)(g->x >> 16);
}

static int
send_stream(int fd, uint32_t seed, int total)
{
	struct gen g = {seed};
	int sent = 0;
	while (sent < total) {
		int n = total - sent < (int)sizeof(buf) ? total - sent : (int)sizeof(buf);
		for (int i = 0; i < n; i++)
			buf[i] = gen_next(&g);
		int off = 0;
		while (off < n) {
			int w = sk_write(fd, buf + off, (uint32_t)(n - off));
			if (w <= 0)
				return w < 0 ? w : -1;
			off += w;
		}
		sent += n;
	}
	return sent;
}

static uint32_t
expect_digest(uint32_t seed, int total)
{
	struct gen g = {seed};
	uint32_t h = FNV1A_INIT;
	for (int i = 0; i < total; i++) {
		uint8_t b = gen_next(&g);
		h = fnv1a(h, &b, 1);
	}
	return h;
}

static int
recv_stream(int fd, uint32_t *digest)
{
	uint32_t h = FNV1A_INIT;
	int total = 0;
	for (;;) {
		int r = sk_read(fd, buf, sizeof(buf));
		if (r < 0)
			return r;
		if (r == 0)
			break;
		h = fnv1a(h, buf, r);
		total += r;
	}
	*digest = h;
	return total;
}

static int
listener6(int last, uint16_t port, int v6only)
{
	int l = sk_socket(AF_INET6, SOCK_STREAM, 0);
	if (l < 0)
		return l;
	if (v6only >= 0)
		sk_setsockopt(l, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only));
	struct sin6 a = mk6(last, port);
	int r = sk_bind(l, &a, sizeof(a));
	if (r == 0)
		r = sk_listen(l, 5);
	return r < 0 ? r : l;
}

enum { BULK_UP = 3 << 20, BULK_DOWN = 1 << 20 };

static void
bulk_cases(void)
{
	int l = listener6(1, 5000, -1);
	linen("listen [::1]:5000", l < 0 ? l : 0);
	int c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	linen("stream socket", c < 0 ? c : 0);
	struct sin6 a = mk6(1, 5000);
	linen("connect", sk_connect(c, &a, sizeof(a)));
	struct sin6 peer;
	uint32_t plen = sizeof(peer);
	int s = sk_accept(l, &peer, &plen);
	linen("accept", s < 0 ? s : 0);
	struct sin6 me;
	uint32_t mlen = sizeof(me);
	sk_getsockname(c, &me, &mlen);
	struct sin6 one = mk6(1, 0);
	linen("accepted peer is the client", plen == 28 && peer.family == AF_INET6 &&
	    memcmp(peer.addr, one.addr, 16) == 0 && peer.port == me.port && me.port != 0);
	struct sin6 cp;
	uint32_t cplen = sizeof(cp);
	sk_getpeername(c, &cp, &cplen);
	linen("client's peer", cplen == 28 && cp.port == hs(5000) && memcmp(cp.addr, one.addr, 16) == 0);
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	sk_setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	int v = 0;
	uint32_t vl = sizeof(v);
	sk_getsockopt(c, IPPROTO_TCP, TCP_MAXSEG, &v, &vl);
	// lo0's MTU less the IPv6 and TCP headers.
	linen("maxseg", v);
	int on = 1;
	sk_setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
	vl = sizeof(v);
	sk_getsockopt(c, IPPROTO_TCP, TCP_NODELAY, &v, &vl);
	linen("nodelay reads", v);

	int pid = sk_fork();
	if (pid == 0) {
		sk_close(s);
		sk_close(l);
		linen("client sent", send_stream(c, 1, BULK_UP));
		linen("client shutdown", sk_shutdown(c, 1));
		uint32_t d = 0;
		int r = recv_stream(c, &d);
		linen("client received", r);
		linen("client data intact", r == BULK_DOWN && d == expect_digest(2, BULK_DOWN));
		linen("client close", sk_close(c));
		sk_exit(0);
	}
	sk_close(c);
	uint32_t d = 0;
	int r = recv_stream(s, &d);
	linen("server received", r);
	linen("server data intact", r == BULK_UP && d == expect_digest(1, BULK_UP));
	linen("server sent", send_stream(s, 2, BULK_DOWN));
	linen("server close", sk_close(s));
	int st;
	sk_wait4(pid, &st, 0, 0);

	// The server closes first; the client reads the rest, then the end.
	c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	linen("second connect", sk_connect(c, &a, sizeof(a)));
	s = sk_accept(l, 0, 0);
	sk_setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	linen("server write", sk_write(s, "bye", 3));
	linen("server close first", sk_close(s));
	linen("client reads rest", sk_read(c, buf, sizeof(buf)));
	linen("client reads end", sk_read(c, buf, sizeof(buf)));
	sk_close(c);

	// A listener on the unspecified address takes connections to ::1.
	int w = listener6(0, 5003, 1);
	c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	struct sin6 b = mk6(1, 5003);
	linen("connect to a [::] listener", sk_connect(c, &b, sizeof(b)));
	s = sk_accept(w, 0, 0);
	linen("accepted from [::]", s < 0 ? s : 0);
	struct sin6 sl;
	uint32_t sllen = sizeof(sl);
	sk_getsockname(s, &sl, &sllen);
	linen("accepted socket's address is ::1", memcmp(sl.addr, one.addr, 16) == 0 &&
	    sl.port == hs(5003));
	sk_close(s);
	sk_close(c);
	sk_close(w);
	sk_close(l);
}

static void
refused_and_options(void)
{
	int c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	struct sin6 a = mk6(1, 5999);
	linen("connect closed port", sk_connect(c, &a, sizeof(a)));
	sk_close(c);

	c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	int v = 7;
	uint32_t vl = sizeof(v);
	sk_getsockopt(c, IPPROTO_IPV6, IPV6_V6ONLY, &v, &vl);
	linen("v6only default", v);
	int zero = 0, one = 1;
	linen("v6only set 0", sk_setsockopt(c, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero)));
	vl = sizeof(v);
	sk_getsockopt(c, IPPROTO_IPV6, IPV6_V6ONLY, &v, &vl);
	linen("v6only reads 0", v);
	// Nobody listens on 127.0.0.1:5004: the IPv4 reset reaches the dual
	// socket.
	struct sin6 m = mk6(-1, 5004);
	linen("dual connect mapped closed port", sk_connect(c, &m, sizeof(m)));
	sk_close(c);
	c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	sk_setsockopt(c, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
	linen("v6only connect mapped", sk_connect(c, &m, sizeof(m)));
	sk_close(c);

	// A v6-only listener on [::]:5004 never sees IPv4.
	int l = listener6(0, 5004, 1);
	linen("v6only listener", l < 0 ? l : 0);
	c = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin four = mk(0x7f000001, 5004);
	linen("ipv4 connect to the v6only port", sk_connect(c, &four, sizeof(four)));
	sk_close(c);
	// Two listeners on the same address and port.
	int l2 = sk_socket(AF_INET6, SOCK_STREAM, 0);
	struct sin6 same = mk6(0, 5004);
	linen("second bind [::]:5004", sk_bind(l2, &same, sizeof(same)));
	sk_close(l2);
	sk_close(l);
}

static int
listener4(uint16_t port)
{
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin a = mk(0x7f000001, port);
	int r = sk_bind(l, &a, sizeof(a));
	if (r == 0)
		r = sk_listen(l, 5);
	return r < 0 ? r : l;
}

// An IPv4 listener on 127.0.0.1 that binds with address reuse.
static int
listener4_reuse(uint16_t port)
{
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	int on = 1;
	sk_setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	struct sin a = mk(0x7f000001, port);
	int r = sk_bind(l, &a, sizeof(a));
	if (r == 0)
		r = sk_listen(l, 5);
	return r < 0 ? r : l;
}

// Both ends exchange a few bytes; 1 when each read what the other wrote.
static int
exchange(int a, int b)
{
	sk_setsockopt(a, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	sk_setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	uint8_t x[8];
	if (sk_write(a, "ping", 4) != 4 || sk_read(b, x, sizeof(x)) != 4 || memcmp(x, "ping", 4))
		return 0;
	if (sk_write(b, "pong!", 5) != 5 || sk_read(a, x, sizeof(x)) != 5 || memcmp(x, "pong!", 5))
		return 0;
	return 1;
}

enum { MAPPED_BULK = 256 << 10 };

// IPv4 through dual IPv6 sockets: connections to mapped addresses leave
// as IPv4, a dual listener takes IPv4 connections, an IPv4 listener of
// the same port comes first.
static void
mapped_cases(void)
{
	int zero = 0;
	struct sin6 m4 = mk6(-1, 5006);
	int l4 = listener4(5006);
	int c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	sk_setsockopt(c, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
	linen("dual connect to an ipv4 listener", sk_connect(c, &m4, sizeof(m4)));
	struct sin peer4;
	uint32_t p4len = sizeof(peer4);
	int s = sk_accept(l4, &peer4, &p4len);
	struct sin6 me;
	uint32_t mlen = sizeof(me);
	sk_getsockname(c, &me, &mlen);
	struct sin6 mapped = mk6(-1, 0);
	linen("ipv4 side sees 127.0.0.1 and the port", s >= 0 && p4len == 16 &&
	    peer4.addr == hl(0x7f000001) && peer4.port == me.port);
	linen("dual socket's own address is mapped", mlen == 28 &&
	    memcmp(me.addr, mapped.addr, 16) == 0);
	linen("mapped exchange", exchange(c, s));
	// A bulk transfer from the dual socket, read on the IPv4 side.
	int pid = sk_fork();
	if (pid == 0) {
		sk_close(s);
		sk_close(l4);
		send_stream(c, 3, MAPPED_BULK);
		sk_shutdown(c, 1);
		sk_exit(0);
	}
	uint32_t d = 0;
	int r = recv_stream(s, &d);
	linen("mapped bulk intact", r == MAPPED_BULK && d == expect_digest(3, MAPPED_BULK));
	int st;
	sk_wait4(pid, &st, 0, 0);
	sk_close(c);
	sk_close(s);
	sk_close(l4);

	// A dual listener on [::]:5005 takes an IPv4 client.
	int l6 = listener6(0, 5005, 0);
	linen("dual listener", l6 < 0 ? l6 : 0);
	c = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin to = mk(0x7f000001, 5005);
	linen("ipv4 connect to the dual listener", sk_connect(c, &to, sizeof(to)));
	struct sin6 peer;
	uint32_t plen = sizeof(peer);
	s = sk_accept(l6, &peer, &plen);
	struct sin cme;
	uint32_t cmlen = sizeof(cme);
	sk_getsockname(c, &cme, &cmlen);
	linen("accepted peer is ::ffff:127.0.0.1", s >= 0 && plen == 28 &&
	    memcmp(peer.addr, mapped.addr, 16) == 0 && peer.port == cme.port);
	linen("dual listener exchange", exchange(c, s));
	sk_close(c);
	sk_close(s);

	// The dual listener holds the IPv4 port: a bind without reuse
	// fails, one with address reuse (an exact binding) is allowed, and
	// that IPv4 listener is asked first.
	int b4 = sk_socket(AF_INET, SOCK_STREAM, 0);
	linen("ipv4 bind over the dual listener", sk_bind(b4, &to, sizeof(to)));
	sk_close(b4);
	int l4b = listener4_reuse(5005);
	c = sk_socket(AF_INET, SOCK_STREAM, 0);
	sk_connect(c, &to, sizeof(to));
	s = sk_accept(l4b, 0, 0);
	linen("ipv4 listener first", s < 0 ? s : 0);
	sk_fcntl(l6, F_SETFL, O_NONBLOCK);
	linen("dual listener has nothing", sk_accept(l6, 0, 0));
	sk_close(s);
	sk_close(c);
	sk_close(l4b);
	sk_close(l6);
}

struct pollfd { int fd; short events, revents; };

// An ICMP host unreachable from 127.0.0.1 about a segment from
// 127.0.0.1:sport to 127.0.0.1:dport, as a router would send it.
static int
icmp_unreach(uint16_t sport, uint16_t dport)
{
	uint8_t b[36];
	memset(b, 0, sizeof(b));
	b[0] = 3;
	b[1] = 1;
	uint8_t *ip = b + 8;
	ip[0] = 0x45;
	ip[3] = 40;
	ip[8] = 64;
	ip[9] = IPPROTO_TCP;
	ip[12] = ip[16] = 127;
	ip[15] = ip[19] = 1;
	memcpy(ip + 20, &sport, 2);
	memcpy(ip + 22, &dport, 2);
	uint32_t sum = 0;
	for (int i = 0; i < 36; i += 2)
		sum += (uint32_t)b[i] << 8 | b[i + 1];
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	b[2] = (uint8_t)(~sum >> 8);
	b[3] = (uint8_t)~sum;
	int r = sk_socket(AF_INET, 3, 1);
	if (r < 0)
		return r;
	struct sin to = mk(0x7f000001, 0);
	int n = sk_sendto(r, b, sizeof(b), 0, &to, sizeof(to));
	sk_close(r);
	return n;
}

// A non-blocking connect to 127.0.0.1:port (IPv4 socket, or a dual one
// through the mapped address); the socket, its local port in *lport.
static int
pending_connect(int dual, uint16_t port, uint16_t *lport)
{
	int zero = 0;
	int c = sk_socket(dual ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
	if (dual)
		sk_setsockopt(c, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
	sk_fcntl(c, F_SETFL, O_NONBLOCK);
	struct sin6 m6 = mk6(-1, port);
	struct sin m4 = mk(0x7f000001, port);
	int r = dual ? sk_connect(c, &m6, sizeof(m6)) : sk_connect(c, &m4, sizeof(m4));
	struct sin6 me;
	uint32_t mlen = sizeof(me);
	sk_getsockname(c, &me, &mlen);
	*lport = me.port;
	return r == -36 ? c : r;
}

// How a connection attempt ended: the error left on the socket.
static int
connect_outcome(int c)
{
	struct pollfd p = {c, 4, 0};
	sk_poll(&p, 1, 200000);
	int err = 0;
	uint32_t el = sizeof(err);
	sk_getsockopt(c, SOL_SOCKET, 0x1007, &err, &el);
	return -err;
}

// IPv4 ICMP errors reach connections of dual sockets through mapped
// addresses as they reach IPv4 sockets: only the connection of the
// quoted segment, and its attempt then ends with that error instead
// of a time-out.
static void
mapped_error_cases(void)
{
	// The listener's queue holds one connection nobody accepts, so the
	// later SYNs go unanswered and their connections wait.
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin a = mk(0x7f000001, 5010);
	sk_bind(l, &a, sizeof(a));
	sk_listen(l, 0);
	int first = sk_socket(AF_INET, SOCK_STREAM, 0);
	linen("queue filler connects", sk_connect(first, &a, sizeof(a)));
	uint16_t p4, p6, px;
	int c4 = pending_connect(0, 5010, &p4);
	int c6 = pending_connect(1, 5010, &p6);
	int cx = pending_connect(1, 5010, &px);
	linen("three connections pending", c4 >= 0 && c6 >= 0 && cx >= 0);
	const uint16_t dport = hs(5010);
	linen("icmp for the ipv4 socket", icmp_unreach(p4, dport));
	linen("icmp for the dual socket", icmp_unreach(p6, dport));
	// The quoted segment names another peer port: nobody's.
	linen("icmp for another port", icmp_unreach(px, hs(5011)));
	linen("ipv4 socket's attempt", connect_outcome(c4));
	linen("dual socket's attempt", connect_outcome(c6));
	linen("unquoted dual socket's attempt", connect_outcome(cx));
	sk_close(c4);
	sk_close(c6);
	sk_close(cx);
	sk_close(first);
	sk_close(l);
}

// Connections whose sockets ask for packet information and hop limits
// keep the latest segment's; data flows as before and closing frees it.
static void
control_data_cases(void)
{
	int one = 1;
	int l = listener6(1, 5012, -1);
	sk_setsockopt(l, IPPROTO_IPV6, 36, &one, sizeof(one));
	int c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	linen("recvpktinfo on a tcp socket", sk_setsockopt(c, IPPROTO_IPV6, 36, &one, sizeof(one)));
	linen("recvhoplimit on a tcp socket", sk_setsockopt(c, IPPROTO_IPV6, 37, &one,
	    sizeof(one)));
	int v = 0;
	uint32_t vl = sizeof(v);
	sk_getsockopt(c, IPPROTO_IPV6, 36, &v, &vl);
	linen("recvpktinfo reads", v);
	struct sin6 to = mk6(1, 5012);
	linen("connect with control options", sk_connect(c, &to, sizeof(to)));
	int s = sk_accept(l, 0, 0);
	sk_setsockopt(s, IPPROTO_IPV6, 37, &one, sizeof(one));
	linen("exchange with control options", exchange(c, s));
	int pid = sk_fork();
	if (pid == 0) {
		sk_close(s);
		sk_close(l);
		send_stream(c, 5, MAPPED_BULK);
		sk_shutdown(c, 1);
		sk_exit(0);
	}
	uint32_t d = 0;
	int r = recv_stream(s, &d);
	linen("bulk with control options intact", r == MAPPED_BULK && d == expect_digest(5,
	    MAPPED_BULK));
	int st;
	sk_wait4(pid, &st, 0, 0);
	sk_close(c);
	sk_close(s);
	sk_close(l);
}

enum { CTL_QUERY = -2, NODE_SIZE = 96, KI_SIZE = 640 };
static uint8_t qbuf[NODE_SIZE * 96];

static int
streq(const char *a, const char *b)
{
	while (*a != 0 && *a == *b) {
		a++;
		b++;
	}
	return *a == *b;
}

// The number of a node under net.inet6.<proto>.
static int
inet6_node(int proto, const char *name)
{
	const int q[4] = {4, 24, proto, CTL_QUERY};
	static uint32_t qnode[NODE_SIZE / 4];
	qnode[0] = 0x01000000;
	uint32_t len = sizeof(qbuf);
	if (sk_sysctl(q, 4, qbuf, &len, qnode, NODE_SIZE) != 0)
		return -1;
	for (uint32_t off = 0; off + NODE_SIZE <= len; off += NODE_SIZE)
		if (streq((const char *)qbuf + off + 8, name))
			return *(int32_t *)(qbuf + off + 4);
	return -1;
}

// The records of net.inet6.<proto>.pcblist that have the local end l (and
// the foreign end f when given); *tstate gets the last one's TCP state.
// -1 when the list is not as measured.
static int
pcblist6(int proto, const struct sin6 *l, const struct sin6 *f, int *tstate)
{
	int mib[8] = {4, 24, proto, inet6_node(proto, "pcblist"), 0, 0, KI_SIZE, 0x7fffffff};
	uint32_t need = 0;
	if (mib[3] < 0 || sk_sysctl(mib, 8, 0, &need, 0, 0) != 0)
		return -1;
	uint32_t have = sizeof(buf);
	if (sk_sysctl(mib, 8, buf, &have, 0, 0) != 0 || have % KI_SIZE != 0 ||
	    need != have + 20 * KI_SIZE)
		return -1;
	int n = 0;
	for (uint32_t off = 0; off < have; off += KI_SIZE) {
		const uint8_t *ki = buf + off;
		const struct sin6 *ks = (const struct sin6 *)(ki + 72);
		const struct sin6 *kd = (const struct sin6 *)(ki + 336);
		if (*(const uint32_t *)(ki + 24) != AF_INET6 || ks->len != 28 || ks->family != AF_INET6)
			return -1;
		if (ks->port != l->port || memcmp(ks->addr, l->addr, 16) != 0)
			continue;
		if (f != 0 && (kd->len != 28 || kd->port != f->port || memcmp(kd->addr, f->addr, 16) != 0))
			continue;
		if (f == 0 && kd->len != 0)
			continue;
		if (tstate != 0)
			*tstate = *(const int32_t *)(ki + 48);
		n++;
	}
	return n;
}

// Owner and drop of IPv6 connections by their two ends (net.inet6.tcp6
// ident 27 and drop 33), foreign end first.
static int
tcp6_pair(int node, const struct sin6 *f, const struct sin6 *l, void *old, uint32_t *oldlen)
{
	static uint8_t pair[256];
	memset(pair, 0, sizeof(pair));
	memcpy(pair, f, sizeof(*f));
	memcpy(pair + 128, l, sizeof(*l));
	const int mib[4] = {4, 24, 6, node};
	return sk_sysctl(mib, 4, old, oldlen, pair, sizeof(pair));
}

static void
ident_cases(void)
{
	int l = listener6(1, 5006, -1);
	int c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	struct sin6 srv = mk6(1, 5006);
	sk_connect(c, &srv, sizeof(srv));
	int s = sk_accept(l, 0, 0);
	struct sin6 me;
	uint32_t mlen = sizeof(me);
	sk_getsockname(c, &me, &mlen);
	sk_setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	uint32_t uid = 77, len = 4;
	int r = tcp6_pair(27, &me, &srv, &uid, &len);
	linen("ident6 of the accepted end", r < 0 ? r : (int)len * 100 + (int)uid);
	uid = 77;
	len = 4;
	r = tcp6_pair(27, &srv, &me, &uid, &len);
	linen("ident6 of the connecting end", r < 0 ? r : (int)len * 100 + (int)uid);
	struct sin6 other = mk6(1, 4);
	len = 4;
	linen("ident6 absent", tcp6_pair(27, &other, &srv, &uid, &len));
	struct sin6 mapped = mk6(-1, 5006);
	len = 4;
	linen("ident6 one end mapped", tcp6_pair(27, &me, &mapped, &uid, &len));
	struct sin6 shortone = me;
	shortone.len = 24;
	len = 4;
	linen("ident6 short address", tcp6_pair(27, &shortone, &srv, &uid, &len));
	const int four[8] = {4, 24, 6, 27, 0, 0, 0, 0};
	len = 4;
	linen("ident6 by four numbers", sk_sysctl(four, 8, &uid, &len, 0, 0));
	int ts = -1;
	linen("pcblist6 has the listener", pcblist6(6, &srv, 0, &ts));
	linen("pcblist6 listener state", ts);
	linen("pcblist6 has both ends", pcblist6(6, &srv, &me, &ts) + pcblist6(6, &me, &srv, 0));
	linen("pcblist6 connection state", ts);
	int u = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	struct sin6 ua = mk6(1, 5007);
	sk_bind(u, &ua, sizeof(ua));
	linen("pcblist6 udp6 has the bound socket", pcblist6(17, &ua, 0, 0));
	sk_close(u);
	linen("pcblist6 udp6 after close", pcblist6(17, &ua, 0, 0));
	int rs = sk_socket(AF_INET6, 3, 58);
	struct sin6 unspec = mk6(0, 0);
	linen("pcblist6 raw6 has the raw socket", pcblist6(255, &unspec, 0, 0) >= 1);
	sk_close(rs);
	struct sin6 any = mk6(0, 0);
	linen("drop6 of the listener", tcp6_pair(33, &any, &srv, 0, 0));
	linen("drop6 of the accepted end", tcp6_pair(33, &me, &srv, 0, 0));
	uint8_t b;
	linen("client reads after the drop", sk_read(c, &b, 1));
	len = 4;
	linen("ident6 after the drop", tcp6_pair(27, &me, &srv, &uid, &len));
	sk_close(c);
	sk_close(s);
	sk_close(l);
}


// The number of a node named under the node mib[0..n-1], or -1.
static int
child_node(const int *mib, int n, const char *name)
{
	int q[8];
	for (int i = 0; i < n; i++)
		q[i] = mib[i];
	q[n] = CTL_QUERY;
	static uint32_t qnode[NODE_SIZE / 4];
	qnode[0] = 0x01000000;
	uint32_t len = sizeof(qbuf);
	if (sk_sysctl(q, (uint32_t)n + 1, qbuf, &len, qnode, NODE_SIZE) != 0)
		return -1;
	for (uint32_t off = 0; off + NODE_SIZE <= len; off += NODE_SIZE)
		if (streq((const char *)qbuf + off + 8, name))
			return *(int32_t *)(qbuf + off + 4);
	return -1;
}

static int
get_int(const int *mib, int n)
{
	int v = -1;
	uint32_t l = sizeof(v);
	int r = sk_sysctl(mib, (uint32_t)n, &v, &l, 0, 0);
	return r < 0 ? r : v;
}

static int
set_int(const int *mib, int n, int v)
{
	return sk_sysctl(mib, (uint32_t)n, 0, 0, &v, sizeof(v));
}

// With net.inet6.tcp6.vtw.enable 1, connections we closed first leave the
// PCB table for vestiges, which still hold their ports and 4-tuples.
static void
vtw6_cases(void)
{
	const int t6[3] = {4, 24, 6}, t4[3] = {4, 2, 6};
	int vtw6[5] = {4, 24, 6, child_node(t6, 3, "vtw"), 0};
	int vtw4[5] = {4, 2, 6, child_node(t4, 3, "vtw"), 0};
	vtw6[4] = child_node(vtw6, 4, "enable");
	vtw4[4] = child_node(vtw4, 4, "enable");
	int entries[5] = {4, 24, 6, vtw6[3], child_node(vtw6, 4, "entries")};
	linen("tcp6 vtw enable reads", vtw6[4] < 0 ? -1 : get_int(vtw6, 5));
	linen("tcp6 vtw entries", entries[4] < 0 ? -1 : get_int(entries, 5));
	linen("tcp6 vtw entries write", set_int(entries, 5, 8));
	linen("tcp6 vtw enable", set_int(vtw6, 5, 1));
	linen("tcp6 vtw enable reads back", get_int(vtw6, 5));
	linen("tcp vtw enable untouched", vtw4[4] < 0 ? -1 : get_int(vtw4, 5));

	int l = listener6(1, 5300, -1);
	struct sin6 srv = mk6(1, 5300), me;
	int ok = 0, before = -1, after = -1;
	for (int i = 0; i < 20; i++) {
		int c = sk_socket(AF_INET6, SOCK_STREAM, 0);
		if (sk_connect(c, &srv, sizeof(srv)) != 0)
			break;
		int s = sk_accept(l, 0, 0);
		uint32_t ml = sizeof(me);
		sk_getsockname(c, &me, &ml);
		if (i == 0)
			before = pcblist6(6, &me, &srv, 0);
		sk_close(c);
		char b;
		sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
		if (sk_read(s, &b, 1) == 0)
			ok++;
		sk_close(s);
	}
	linen("vtw6 connections closed", ok);
	// Let the last FINs and ACKs cross lo0.
	sk_poll(0, 0, 300);
	after = pcblist6(6, &me, &srv, 0);
	linen("vtw6 connection listed while open", before);
	linen("vtw6 closed connection left the pcb list", after);
	int c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	struct sin6 mine = mk6(1, hs(me.port));
	linen("vtw6 bind of the port without reuse", sk_bind(c, &mine, sizeof(mine)));
	sk_close(c);
	c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	int one = 1;
	sk_setsockopt(c, SOL_SOCKET, 0x0004, &one, sizeof(one));
	struct sin6 any = mk6(0, hs(me.port));
	linen("vtw6 bind of the port with reuse", sk_bind(c, &any, sizeof(any)));
	linen("vtw6 same 4-tuple", sk_connect(c, &srv, sizeof(srv)));
	sk_close(c);
	// A loopback vestige lives 2 s (2 x an MSL of 2 ticks of 500 ms).
	sk_poll(0, 0, 2500);
	c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	sk_setsockopt(c, SOL_SOCKET, 0x0004, &one, sizeof(one));
	sk_bind(c, &any, sizeof(any));
	linen("vtw6 same 4-tuple after 2 s", sk_connect(c, &srv, sizeof(srv)));
	sk_close(c);
	int s = sk_accept(l, 0, 0);
	sk_close(s);
	sk_close(l);
	linen("tcp6 vtw disable", set_int(vtw6, 5, 0));
}

static int
streq_n(const char *a, const char *b, uint32_t n)
{
	for (uint32_t i = 0; i < n; i++) {
		if (a[i] != b[i])
			return 0;
		if (a[i] == 0)
			return 1;
	}
	return 1;
}

// net.inet6.udp6 and net.inet6.raw6 beside their pcblists.
static void
udp6_raw6_sysctl_cases(void)
{
	const int send[4] = {4, 24, 17, 1}, recv[4] = {4, 24, 17, 2}, lcs[4] = {4, 24, 17, 3},
	    lcs4[4] = {4, 2, 17, 4}, st[4] = {4, 24, 17, 4}, rst[4] = {4, 24, 255, 1};
	linen("udp6 sendspace", get_int(send, 4));
	linen("udp6 recvspace", get_int(recv, 4));
	linen("udp6 sendspace 6000", set_int(send, 4, 6000));
	int u = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	int v = 0;
	uint32_t vl = sizeof(v);
	sk_getsockopt(u, SOL_SOCKET, 0x1001, &v, &vl);
	linen("udp6 socket's send buffer", v);
	sk_close(u);
	set_int(send, 4, 9216);
	const int lc = get_int(lcs4, 4);
	linen("udp6 do_loopback_cksum is udp's", get_int(lcs, 4) == lc);
	set_int(lcs, 4, !lc);
	linen("udp6 do_loopback_cksum write seen by udp", get_int(lcs4, 4) == !lc);
	set_int(lcs, 4, lc);

	uint64_t a[10], b[10];
	uint32_t al = sizeof(a), bl = sizeof(b);
	linen("udp6 stats size", sk_sysctl(st, 4, a, &al, 0, 0) < 0 ? -1 : (int)al);
	int r = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	struct sin6 to = mk6(1, 5400);
	sk_bind(r, &to, sizeof(to));
	u = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	sk_sendto(u, "x", 1, 0, &to, sizeof(to));
	sk_setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	char c;
	linen("udp6 datagram", sk_recvfrom(r, &c, 1, 0, 0, 0));
	sk_sysctl(st, 4, b, &bl, 0, 0);
	linen("udp6 stats count it in and out", b[0] == a[0] + 1 && b[9] == a[9] + 1);
	linen("udp6 stats write", sk_sysctl(st, 4, 0, 0, a, sizeof(a)));
	sk_close(u);
	sk_close(r);

	const int u6[3] = {4, 24, 17}, u4[3] = {4, 2, 17};
	int avail[5] = {4, 24, 17, child_node(u6, 3, "rfc6056"), 0};
	int sel[5] = {4, 24, 17, avail[3], 0};
	avail[4] = child_node(avail, 4, "available");
	sel[4] = child_node(avail, 4, "selected");
	int sel4[5] = {4, 2, 17, child_node(u4, 3, "rfc6056"), 0};
	sel4[4] = child_node(sel4, 4, "selected");
	char names[96], name[16], name4[16];
	uint32_t nl = sizeof(names);
	r = sk_sysctl(avail, 5, names, &nl, 0, 0);
	linen("udp6 rfc6056 available lists the algorithms",
	    r < 0 ? r : streq_n(names, "qor random_start random_pick hash", 33));
	uint32_t sl = sizeof(name);
	sk_sysctl(sel, 5, name, &sl, 0, 0);
	linen("udp6 rfc6056 selected reads qor", streq_n(name, "qor", 4));
	linen("udp6 rfc6056 select hash", sk_sysctl(sel, 5, 0, 0, "hash", 5));
	sl = sizeof(name);
	sk_sysctl(sel, 5, name, &sl, 0, 0);
	linen("udp6 rfc6056 selected reads hash", streq_n(name, "hash", 5));
	linen("udp6 rfc6056 select nothing known", sk_sysctl(sel, 5, 0, 0, "nope", 5));
	sl = sizeof(name4);
	sk_sysctl(sel4, 5, name4, &sl, 0, 0);
	linen("udp rfc6056 selected untouched", streq_n(name4, "qor", 4));
	// The IPv6 selection picks the ports of IPv6 sockets only.
	sk_sysctl(sel, 5, 0, 0, "qor", 4);
	int p6[8], p4[2];
	udp6_ports(p6, 2, -1);
	linen("udp6 qor ports run downwards", p6[1] == p6[0] - 1);
	sk_sysctl(sel, 5, 0, 0, "random_pick", 12);
	udp6_ports(p6, 8, -1);
	int inrange = 0, downwards = 0;
	for (int i = 0; i < 8; i++) {
		inrange += p6[i] >= 49152 && p6[i] <= 65535;
		downwards += i > 0 && p6[i] == p6[i - 1] - 1;
	}
	linen("udp6 random_pick ports in range", inrange);
	linen("udp6 random_pick ports not in a run", downwards < 7);
	for (int i = 0; i < 2; i++) {
		int u4 = sk_socket(AF_INET, SOCK_DGRAM, 0);
		struct sin a4 = mk(0x7f000001, 0), got4;
		sk_bind(u4, &a4, sizeof(a4));
		uint32_t gl = sizeof(got4);
		sk_getsockname(u4, &got4, &gl);
		p4[i] = hs(got4.port);
		sk_close(u4);
	}
	linen("udp qor ports still run downwards", p4[1] == p4[0] - 1);
	// A socket's own choice over the default: 0 runs downwards; 3 is
	// taken, 6 refused.
	udp6_ports(p6, 2, 0);
	linen("udp6 own qor under a random default", p6[1] == p6[0] - 1);
	int us = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	v = 3;
	linen("udp6 algo 3", sk_setsockopt(us, 17, 200, &v, 4));
	v = 6;
	linen("udp6 algo 6", sk_setsockopt(us, 17, 200, &v, 4));
	sk_close(us);
	sk_sysctl(sel, 5, 0, 0, "qor", 4);

	uint64_t ra[7], rb[7];
	uint32_t ral = sizeof(ra), rbl = sizeof(rb);
	linen("raw6 stats size", sk_sysctl(rst, 4, ra, &ral, 0, 0) < 0 ? -1 : (int)ral);
	r = sk_socket(AF_INET6, 3, 200);
	u = sk_socket(AF_INET6, 3, 200);
	struct sin6 lo = mk6(1, 0);
	sk_sendto(u, "raw", 3, 0, &lo, sizeof(lo));
	sk_setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	char rbuf[8];
	linen("raw6 datagram", sk_recvfrom(r, rbuf, sizeof(rbuf), 0, 0, 0));
	sk_sysctl(rst, 4, rb, &rbl, 0, 0);
	linen("raw6 stats count it in and out", rb[0] == ra[0] + 1 && rb[6] == ra[6] + 1);
	linen("raw6 stats write", sk_sysctl(rst, 4, 0, 0, ra, sizeof(ra)));
	sk_close(u);
	sk_close(r);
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
	sk_ioctl(s, 0xc0906911, &ifr);
	ifr.u.flags |= 1;
	linen("lo0 up", sk_ioctl(s, 0x80906910, &ifr));
	sk_close(s);
	s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "lo0", 4);
	ar.addr = mk(0x7f000001, 0);
	ar.mask = mk(0xff000000, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	linen("aifaddr", sk_ioctl(s, 0x8040691a, &ar));
	sk_close(s);
	// The IPv6 tree reaches the same settings as the IPv4 one.
	{
		const int m6[4] = {4, 24, 6, 4}, m4[4] = {4, 2, 6, 4};
		int v = 0, w = 0;
		uint32_t vl = sizeof(v), wl = sizeof(w);
		int r = sk_sysctl(m6, 4, &v, &vl, 0, 0);
		sk_sysctl(m4, 4, &w, &wl, 0, 0);
		linen("tcp6 mssdflt reads the tcp one", r < 0 ? r : v == w);
		int nv = 600;
		sk_sysctl(m6, 4, 0, 0, &nv, sizeof(nv));
		wl = sizeof(w);
		sk_sysctl(m4, 4, &w, &wl, 0, 0);
		linen("tcp6 mssdflt 600 seen by tcp", w);
		sk_sysctl(m4, 4, 0, 0, &v, sizeof(v));
		const int vtw6[4] = {4, 24, 6, 30};
		uint64_t st[76];
		uint32_t sl = sizeof(st);
		linen("tcp6 stats size", sk_sysctl(vtw6, 4, st, &sl, 0, 0) < 0 ? -1 : (int)sl);
	}
	refused_and_options();
	bulk_cases();
	mapped_cases();
	mapped_error_cases();
	control_data_cases();
	ident_cases();
	vtw6_cases();
	udp6_raw6_sysctl_cases();
	out_str("tcp6: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

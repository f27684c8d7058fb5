// TCP over lo0 as a program sees it: /sbin/init of an FFS root. It gives
// lo0 127.0.0.1/8, runs the cases, one "name: answer" line each, and halts.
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
int sk_sendto(int, const void *, uint32_t, int, const void *, uint32_t);
int sk_recvfrom(int, void *, uint32_t, int, void *, uint32_t *);
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_getsockopt(int, int, int, void *, uint32_t *);
int sk_getsockname(int, void *, uint32_t *);
int sk_getpeername(int, void *, uint32_t *);
int sk_shutdown(int, int);
int sk_fcntl(int, int, int);
int sk_poll(void *, uint32_t, int);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);
int sk_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);

enum { AF_INET = 2, SOCK_STREAM = 1, IPPROTO_TCP = 6, SOL_SOCKET = 0xffff, SO_ERROR = 0x1007,
	O_RDWR = 2, O_NONBLOCK = 4, F_SETFL = 4, RB_HALT = 8, MSG_OOB = 1, MSG_PEEK = 2,
	SO_RCVTIMEO = 0x100c, POLLOUT = 4, POLLIN = 1, TCP_NODELAY = 1, TCP_MAXSEG = 2,
	TCP_KEEPIDLE = 3 };

struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };
struct pollfd { int fd; short events, revents; };

// The compiler's division helpers name this for a division by zero.
int raise(int);
int
raise(int sig)
{
	(void)sig;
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

static const char *
errname(int r)
{
	switch (-r) {
	case 1: return "EPERM";
	case 3: return "ESRCH";
	case 22: return "EINVAL";
	case 32: return "EPIPE";
	case 35: return "EAGAIN";
	case 36: return "EINPROGRESS";
	case 42: return "ENOPROTOOPT";
	case 48: return "EADDRINUSE";
	case 54: return "ECONNRESET";
	case 57: return "ENOTCONN";
	case 60: return "ETIMEDOUT";
	case 61: return "ECONNREFUSED";
	default: {
		static char b[8] = "errno";
		b[5] = (char)('0' + (-r / 10) % 10);
		b[6] = (char)('0' + -r % 10);
		return b;
	}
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

// Reads to end of stream; returns the count and stores the digest.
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
listener(uint16_t port)
{
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin a = mk(0x7f000001, port);
	int r = sk_bind(l, &a, sizeof(a));
	if (r == 0)
		r = sk_listen(l, 5);
	return r < 0 ? r : l;
}

static int
tcp_sysctl(int node, void *old, uint32_t *oldlen, const void *nv, uint32_t nlen)
{
	const int mib[4] = {4, 2, 6, node};
	return sk_sysctl(mib, 4, old, oldlen, nv, nlen);
}

// The number of a child of net.inet.tcp created with a new number.
enum { CTL_QUERY = -2, NODE_SIZE = 96 };
static uint8_t qbuf[NODE_SIZE * 96];
static int
streq(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}
static int
tcp_node(const char *name)
{
	const int q[4] = {4, 2, 6, CTL_QUERY};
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

enum { BULK_UP = 3 << 20, BULK_DOWN = 1 << 20 };

static void
bulk_cases(void)
{
	int l = listener(5000);
	linen("listen", l < 0 ? l : 0);
	int c = sk_socket(AF_INET, SOCK_STREAM, 0);
	linen("stream socket", c < 0 ? c : 0);
	struct sin a = mk(0x7f000001, 5000);
	linen("connect", sk_connect(c, &a, sizeof(a)));
	struct sin peer;
	uint32_t plen = sizeof(peer);
	int s = sk_accept(l, &peer, &plen);
	linen("accept", s < 0 ? s : 0);
	struct sin me;
	uint32_t mlen = sizeof(me);
	sk_getsockname(c, &me, &mlen);
	linen("accepted peer is the client", plen == 16 && peer.addr == hl(0x7f000001) &&
	    peer.port == me.port);
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	sk_setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));

	// The identity of the connection's owner, by its four-tuple.
	{
		const int mib[8] = {4, 2, 6, 27, (int)hl(0x7f000001), me.port, (int)hl(0x7f000001),
			hs(5000)};
		uint32_t uid = 77, len = 4;
		int r = sk_sysctl(mib, 8, &uid, &len, 0, 0);
		linen("ident of live connection", r < 0 ? r : (int)len * 100 + (int)uid);
		const int mib2[8] = {4, 2, 6, 27, (int)hl(0x7f000001), hs(4), (int)hl(0x7f000001),
			hs(5000)};
		len = 4;
		linen("ident absent", sk_sysctl(mib2, 8, &uid, &len, 0, 0));
		struct sin pair[16];
		memset(pair, 0, sizeof(pair));
		pair[0] = mk(0, 0);
		pair[8] = mk(0x7f000001, 5000);
		linen("drop of a listener", tcp_sysctl(33, 0, 0, pair, sizeof(pair)));
	}

	// Measuring the list: (visible PCBs + 20 to spare) x 640; the listener
	// and both ends at least (closed ones may still be in TIME_WAIT).
	{
		int mib[8] = {4, 2, 6, tcp_node("pcblist"), 0, 0, 640, 0x7fffffff};
		uint32_t need = 0;
		int r = sk_sysctl(mib, 8, 0, &need, 0, 0);
		uint32_t have = sizeof(buf);
		int r2 = sk_sysctl(mib, 8, buf, &have, 0, 0);
		linen("pcblist measures the records and 20", r < 0 ? r : r2 < 0 ? r2 :
		    have % 640 == 0 && have / 640 >= 3 && need == have + 20 * 640);
		// Every record names TCP, and the connection is established.
		int tcp = 1, est = 0;
		for (uint32_t off = 0; r2 == 0 && off + 640 <= have; off += 640) {
			tcp = tcp && *(const uint32_t *)(buf + off + 32) == 6;
			est += *(const int32_t *)(buf + off + 48) == 4;
		}
		linen("pcblist records are tcp, two established", tcp && est >= 2);
	}

	int pid = sk_fork();
	if (pid == 0) {
		sk_close(s);
		sk_close(l);
		int w = send_stream(c, 1, BULK_UP);
		linen("client sent", w);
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

	// The other order: the server closes first; the client sees the end.
	c = sk_socket(AF_INET, SOCK_STREAM, 0);
	linen("second connect", sk_connect(c, &a, sizeof(a)));
	s = sk_accept(l, 0, 0);
	sk_setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	linen("server write", sk_write(s, "bye", 3));
	linen("server close first", sk_close(s));
	int n = sk_read(c, buf, sizeof(buf));
	linen("client reads rest", n);
	linen("client reads end", sk_read(c, buf, sizeof(buf)));
	linen("client close second", sk_close(c));

	// Urgent data: the byte is read once, or again with a peek first.
	c = sk_socket(AF_INET, SOCK_STREAM, 0);
	sk_connect(c, &a, sizeof(a));
	s = sk_accept(l, 0, 0);
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	sk_sendto(c, "ab", 2, 0, 0, 0);
	sk_sendto(c, "!", 1, MSG_OOB, 0, 0);
	sk_sendto(c, "cd", 2, 0, 0, 0);
	// The read stops at the mark, where the urgent byte waits.
	int got = 0;
	while (got < 2) {
		int k = sk_recvfrom(s, buf + got, 2 - (uint32_t)got, 0, 0, 0);
		if (k <= 0)
			break;
		got += k;
	}
	uint8_t o = 0;
	int k = sk_recvfrom(s, &o, 1, MSG_OOB | MSG_PEEK, 0, 0);
	linen("oob peek", k == 1 && o == '!' ? 1 : k);
	k = sk_recvfrom(s, &o, 1, MSG_OOB, 0, 0);
	linen("oob read", k == 1 && o == '!' ? 1 : k);
	linen("oob read again", sk_recvfrom(s, &o, 1, MSG_OOB, 0, 0));
	while (got < 4) {
		k = sk_recvfrom(s, buf + got, 4 - (uint32_t)got, 0, 0, 0);
		if (k <= 0)
			break;
		got += k;
	}
	linen("inline data without the urgent byte", got == 4 && buf[0] == 'a' && buf[1] == 'b' &&
	    buf[2] == 'c' && buf[3] == 'd');

	// Options.
	int one = 1, v = 0;
	uint32_t vl = sizeof(v);
	sk_setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	sk_getsockopt(c, IPPROTO_TCP, TCP_NODELAY, &v, &vl);
	linen("nodelay reads", v);
	int zero = 0, big = 100000;
	linen("maxseg 0", sk_setsockopt(c, IPPROTO_TCP, TCP_MAXSEG, &zero, sizeof(zero)));
	linen("maxseg above peer", sk_setsockopt(c, IPPROTO_TCP, TCP_MAXSEG, &big, sizeof(big)));
	vl = sizeof(v);
	linen("keepidle get", sk_getsockopt(c, IPPROTO_TCP, TCP_KEEPIDLE, &v, &vl));
	int ten = 10;
	linen("keepidle set", sk_setsockopt(c, IPPROTO_TCP, TCP_KEEPIDLE, &ten, sizeof(ten)));
	sk_close(c);
	sk_close(s);
	sk_close(l);
}

static void
refused_and_nonblocking(void)
{
	int c = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin a = mk(0x7f000001, 5999);
	linen("connect closed port", sk_connect(c, &a, sizeof(a)));
	sk_close(c);

	int l = listener(5001);
	c = sk_socket(AF_INET, SOCK_STREAM, 0);
	sk_fcntl(c, F_SETFL, O_NONBLOCK);
	a = mk(0x7f000001, 5001);
	linen("nonblocking connect", sk_connect(c, &a, sizeof(a)));
	struct pollfd p = {c, POLLOUT, 0};
	int r = sk_poll(&p, 1, 5000);
	linen("poll writable", r == 1 && (p.revents & POLLOUT) ? 1 : r);
	int err = -1;
	uint32_t el = sizeof(err);
	sk_getsockopt(c, SOL_SOCKET, SO_ERROR, &err, &el);
	linen("connect error", err);
	struct pollfd lp = {l, POLLIN, 0};
	r = sk_poll(&lp, 1, 5000);
	linen("poll listener readable", r == 1 && (lp.revents & POLLIN) ? 1 : r);
	int s = sk_accept(l, 0, 0);
	linen("nonblocking accepted", s < 0 ? s : 0);
	linen("nonblocking read empty", sk_read(c, buf, 16));
	sk_close(s);
	sk_close(c);
	sk_close(l);

	// Non-blocking connect to a closed port: the error arrives by poll.
	c = sk_socket(AF_INET, SOCK_STREAM, 0);
	sk_fcntl(c, F_SETFL, O_NONBLOCK);
	a = mk(0x7f000001, 5998);
	r = sk_connect(c, &a, sizeof(a));
	struct pollfd q = {c, POLLOUT, 0};
	sk_poll(&q, 1, 5000);
	err = 0;
	el = sizeof(err);
	sk_getsockopt(c, SOL_SOCKET, SO_ERROR, &err, &el);
	linen("nonblocking refused", r == -36 ? -err : r);
	sk_close(c);
}

static void
sysctl_cases(void)
{
	int v = 31;
	linen("mssdflt 31", tcp_sysctl(4, 0, 0, &v, sizeof(v)));
	v = 32;
	linen("mssdflt 32", tcp_sysctl(4, 0, 0, &v, sizeof(v)));
	int got = 0;
	uint32_t gl = sizeof(got);
	tcp_sysctl(4, &got, &gl, 0, 0);
	linen("mssdflt reads", got);
	v = 536;
	tcp_sysctl(4, 0, 0, &v, sizeof(v));
	v = 0;
	linen("keepidle 0", tcp_sysctl(17, 0, 0, &v, sizeof(v)));
	linen("keepintvl 0", tcp_sysctl(18, 0, 0, &v, sizeof(v)));
	// The mend leaves keepinit taking 0, as the setting always did.
	int ki = tcp_node("keepinit");
	v = 0;
	linen("keepinit 0", ki < 0 ? ki : tcp_sysctl(ki, 0, 0, &v, sizeof(v)));
	got = -1;
	gl = sizeof(got);
	tcp_sysctl(ki, &got, &gl, 0, 0);
	linen("keepinit reads", got);
	v = 150;
	tcp_sysctl(ki, 0, 0, &v, sizeof(v));
	linen("tcp nodes", tcp_node("sack") == 10 && tcp_node("congctl") > 0 &&
	    tcp_node("ecn") > 0 && tcp_node("abc") > 0 && tcp_node("mslt") > 0 &&
	    tcp_node("recvbuf_max") > 0 && tcp_node("slowhz") == 20);
	uint64_t st[76];
	uint32_t sl = sizeof(st);
	int r = tcp_sysctl(30, st, &sl, 0, 0);
	linen("tcp stats", r < 0 ? r : (int)sl);
	linen("tcp stats predicted", st[51] + st[52] > 100);
}

// The PCBs the table shows: the list measures (visible + 20) x 640.
static int
visible_pcbs(void)
{
	int mib[8] = {4, 2, 6, tcp_node("pcblist"), 0, 0, 640, 0x7fffffff};
	uint32_t need = 0;
	if (sk_sysctl(mib, 8, 0, &need, 0, 0) != 0)
		return -1;
	return (int)(need / 640) - 20;
}

// With vtw.enable 1, connections we closed first leave the PCB table for
// vestiges, which still hold their 4-tuples.
static void
vtw_cases(void)
{
	int vtw = tcp_node("vtw");
	int en = -1;
	if (vtw >= 0) {
		const int q[5] = {4, 2, 6, vtw, CTL_QUERY};
		static uint32_t qnode[NODE_SIZE / 4];
		qnode[0] = 0x01000000;
		uint32_t len = sizeof(qbuf);
		if (sk_sysctl(q, 5, qbuf, &len, qnode, NODE_SIZE) == 0)
			for (uint32_t off = 0; off + NODE_SIZE <= len; off += NODE_SIZE)
				if (streq((const char *)qbuf + off + 8, "enable"))
					en = *(int32_t *)(qbuf + off + 4);
	}
	int v = 1;
	const int mib[5] = {4, 2, 6, vtw, en};
	linen("vtw enable", en < 0 ? -1 : sk_sysctl(mib, 5, 0, 0, &v, sizeof(v)));
	int l = listener(5200);
	const int before = visible_pcbs();
	struct sin a = mk(0x7f000001, 5200), me;
	int ok = 0;
	for (int i = 0; i < 20; i++) {
		int c = sk_socket(AF_INET, 1, 0);
		if (sk_connect(c, &a, sizeof(a)) != 0)
			break;
		int s = sk_accept(l, 0, 0);
		uint32_t ml = sizeof(me);
		sk_getsockname(c, &me, &ml);
		sk_close(c);
		char b;
		if (sk_read(s, &b, 1) == 0)
			ok++;
		sk_close(s);
	}
	linen("vtw connections closed", ok);
	// Let the last FINs and ACKs cross lo0.
	sk_poll(0, 0, 300);
	// Without vestiges the 20 would stay in TIME_WAIT; older TIME_WAIT
	// PCBs of the cases before may expire meanwhile.
	linen("vtw no pcb stays", visible_pcbs() - before <= 0);
	int c = sk_socket(AF_INET, 1, 0);
	int one = 1;
	sk_setsockopt(c, 0xffff, 0x0004, &one, sizeof(one));
	struct sin any = mk(0, hs(me.port));
	linen("vtw bind of the port with reuse", sk_bind(c, &any, sizeof(any)));
	linen("vtw same 4-tuple", sk_connect(c, &a, sizeof(a)));
	sk_close(c);
	// A loopback vestige lives 2 s (2 x an MSL of 2 ticks of 500 ms).
	sk_poll(0, 0, 2500);
	c = sk_socket(AF_INET, 1, 0);
	sk_setsockopt(c, 0xffff, 0x0004, &one, sizeof(one));
	sk_bind(c, &any, sizeof(any));
	linen("vtw same 4-tuple after 2 s", sk_connect(c, &a, sizeof(a)));
	sk_close(c);
	int s = sk_accept(l, 0, 0);
	sk_close(s);
	sk_close(l);
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, 2, 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "lo0", 4);
	ar.addr = mk(0x7f000001, 0);
	ar.mask = mk(0xff000000, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	linen("aifaddr", sk_ioctl(s, 0x8040691a, &ar));
	sk_close(s);
	refused_and_nonblocking();
	bulk_cases();
	sysctl_cases();
	vtw_cases();
	out_str("tcp: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

// The board's half of the checks against the host stack over mvgbe0:
// /sbin/init of an FFS root. It gives mvgbe0 10.9.0.2/24, greets the host
// (10.9.0.1) over UDP until answered, echoes the host's datagrams, echoes a
// TCP stream as server and sends and checks one as client; one
// "name: answer" line each, then it halts.
#include "lib.h"

int sk_open(const char *, int, int);
int sk_close(int);
int sk_reboot(int, const char *);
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
int sk_shutdown(int, int);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);
int sk_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);

enum { AF_INET = 2, SOCK_STREAM = 1, SOCK_DGRAM = 2, SOL_SOCKET = 0xffff, O_RDWR = 2,
	RB_HALT = 8, SO_RCVTIMEO = 0x100c, HOST = 0x0a090001, BOARD = 0x0a090002,
	TOTAL = 1 << 20 };

struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };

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

static void
linen(const char *name, int v)
{
	out_str(name);
	out_str(": ");
	if (v < 0) {
		out_str("errno ");
		out_dec(-v);
	} else {
		out_dec(v);
	}
	out_nl();
	out_flush();
}

static uint8_t buf[65536];

// The host's script makes the same stream (the same generator in Python).
struct gen { uint32_t x; };
static uint8_t
gen_next(struct gen *g)
{
	g->x = g->x * 1103515245u + 12345u;
	return (uint8_t)(g->x >> 16);
}

static int
write_all(int fd, const uint8_t *p, int n)
{
	int off = 0;
	while (off < n) {
		int w = sk_write(fd, p + off, (uint32_t)(n - off));
		if (w <= 0)
			return w < 0 ? w : -1;
		off += w;
	}
	return n;
}

static void
set_timeout(int fd, int sec)
{
	static struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) t;
	t.sec = sec;
	t.usec = 0;
	sk_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t));
}

// Greets until the host answers "go", then echoes datagrams until "end".
static void
udp_cases(void)
{
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin me = mk(0, 7000), host = mk(HOST, 7001), from;
	linen("udp bind", sk_bind(u, &me, sizeof(me)));
	set_timeout(u, 1);
	int answered = 0;
	for (int i = 0; i < 60 && !answered; i++) {
		sk_sendto(u, "hello", 5, 0, &host, sizeof(host));
		uint32_t fl = sizeof(from);
		int r = sk_recvfrom(u, buf, sizeof(buf), 0, &from, &fl);
		answered = r == 2 && buf[0] == 'g' && buf[1] == 'o';
	}
	linen("udp hello answered", answered);
	set_timeout(u, 20);
	int echoed = 0;
	for (;;) {
		uint32_t fl = sizeof(from);
		int r = sk_recvfrom(u, buf, sizeof(buf), 0, &from, &fl);
		if (r < 0 || (r == 3 && buf[0] == 'e' && buf[1] == 'n' && buf[2] == 'd'))
			break;
		if (sk_sendto(u, buf, (uint32_t)r, 0, &from, fl) == r)
			echoed++;
	}
	linen("udp echoed", echoed);
	sk_close(u);
	// The host sent two datagrams with bad IPv4 header checksums.
	static uint64_t st[30];
	const int mib[4] = {4, 2, 0, 24};
	uint32_t len = sizeof(st);
	sk_sysctl(mib, 4, st, &len, 0, 0);
	linen("ip bad checksums", (int)st[1]);
}

// Echoes one connection's stream back until the host closes its side.
static void
tcp_server(void)
{
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin a = mk(0, 7002);
	int r = sk_bind(l, &a, sizeof(a));
	if (r == 0)
		r = sk_listen(l, 5);
	linen("tcp listen", r);
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin host = mk(HOST, 7001);
	sk_sendto(u, "listening", 9, 0, &host, sizeof(host));
	sk_close(u);
	int c = sk_accept(l, 0, 0);
	linen("tcp accept", c < 0 ? c : 0);
	int total = 0;
	while (c >= 0) {
		int n = sk_read(c, buf, sizeof(buf));
		if (n <= 0) {
			if (n < 0)
				total = n;
			break;
		}
		if (write_all(c, buf, n) != n) {
			total = -1;
			break;
		}
		total += n;
	}
	linen("tcp echoed bytes", total);
	linen("tcp server close", c < 0 ? c : sk_close(c));
	sk_close(l);
}

// Sends a stream to the host's listener, then reads the host's and checks it.
static void
tcp_client(void)
{
	int c = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin host = mk(HOST, 7003);
	int r = sk_connect(c, &host, sizeof(host));
	linen("tcp connect", r);
	struct gen g = {7};
	int sent = 0;
	while (r == 0 && sent < TOTAL) {
		for (int i = 0; i < (int)sizeof(buf); i++)
			buf[i] = gen_next(&g);
		if (write_all(c, buf, sizeof(buf)) < 0)
			break;
		sent += (int)sizeof(buf);
	}
	linen("tcp client sent", sent);
	linen("tcp client shutdown", sk_shutdown(c, 1));
	struct gen want = {9};
	int got = 0, same = 1;
	for (;;) {
		int n = sk_read(c, buf, sizeof(buf));
		if (n <= 0) {
			if (n < 0)
				got = n;
			break;
		}
		for (int i = 0; i < n; i++)
			same &= buf[i] == gen_next(&want);
		got += n;
	}
	linen("tcp client received", got);
	linen("tcp client data intact", same);
	linen("tcp client close", sk_close(c));
}

// MTU 9000 on mvgbe0, then a sign to the host (which raises its own and
// pings 8,972 bytes) and a wait for its "end".
static void
jumbo(void)
{
	struct { char name[16]; int32_t mtu; uint8_t rest[124]; } ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "mvgbe0", 7);
	ifr.mtu = 9000;
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	linen("mtu 9000", sk_ioctl(s, 0x8090697f, &ifr));
	struct sin me = mk(0, 7000), host = mk(HOST, 7001), from;
	sk_bind(s, &me, sizeof(me));
	set_timeout(s, 30);
	sk_sendto(s, "jumbo", 5, 0, &host, sizeof(host));
	uint32_t fl = sizeof(from);
	int r = sk_recvfrom(s, buf, sizeof(buf), 0, &from, &fl);
	linen("jumbo end", r == 3 && buf[0] == 'e');
	sk_close(s);
}

// An echo request to the host with a 24-byte header of our own (three
// NOPs and an end of options): with the port's checksum offload on, the
// header checksum the host sees is the unit's, over the header's own length.
static void
options_echo(void)
{
	int h = sk_socket(AF_INET, 3, 1);
	int one = 1;
	sk_setsockopt(h, 0, 2, &one, sizeof(one));	// IP_HDRINCL
	uint8_t *ip = buf;
	memset(ip, 0, 24 + 8 + 32);
	ip[0] = 0x46;
	ip[3] = 24 + 8 + 32;
	ip[8] = 64;
	ip[9] = 1;
	struct sin host = mk(HOST, 0);
	uint32_t me = hl(BOARD);
	memcpy(ip + 12, &me, 4);
	memcpy(ip + 16, &host.addr, 4);
	ip[20] = ip[21] = ip[22] = 1;
	uint8_t *icmp = ip + 24;
	icmp[0] = 8;
	icmp[4] = 0x12;
	icmp[6] = 1;
	for (int i = 0; i < 32; i++)
		icmp[8 + i] = (uint8_t)i;
	uint32_t sum = 0;
	for (int i = 0; i < 40; i += 2)
		sum += (uint32_t)(icmp[i] << 8 | icmp[i + 1]);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	icmp[2] = (uint8_t)(~sum >> 8);
	icmp[3] = (uint8_t)~sum;
	linen("options echo sent", sk_sendto(h, ip, 64, 0, &host, sizeof(host)));
	sk_close(h);
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "mvgbe0", 7);
	ar.addr = mk(BOARD, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	linen("aifaddr", sk_ioctl(s, 0x8040691a, &ar));
	// Checksum offload on: IPv4 both ways, TCP on receive, UDP both ways.
	struct { char name[16]; uint64_t cap, capenable; } __attribute__((packed, aligned(4))) cr;
	memset(&cr, 0, sizeof(cr));
	memcpy(cr.name, "mvgbe0", 7);
	cr.capenable = 0x3700;
	linen("ifcap", sk_ioctl(s, 0x80206975, &cr));
	sk_close(s);
	udp_cases();
	options_echo();
	tcp_server();
	tcp_client();
	jumbo();
	out_str("gbe: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);	// the console drained before the halt
	sk_reboot(RB_HALT, 0);
	return 1;
}

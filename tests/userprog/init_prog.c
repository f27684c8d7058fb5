// The first program of the root images: it takes the console as its
// standard descriptors, as an init does, says hello, reads one line back,
// reports that line and its argument vector, and halts the board.
// With /etc/init.net in the root ("ADDRESS PORT LISTEN-PORT [UDP-PORT]",
// as the network boot writes it) it first sends 1 MiB to the TCP echo
// service at ADDRESS:PORT, reads it back and prints the sha256 of both,
// then, with UDP-PORT, does the same with datagrams through the UDP echo
// service there, then echoes one connection to LISTEN-PORT.
#include "lib.h"
#include "sha256.h"

int sk_open(const char *, int, int);
int sk_close(int);
int sk_read(int, void *, uint32_t);
int sk_write(int, const void *, uint32_t);
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_connect(int, const void *, uint32_t);
int sk_listen(int, int);
int sk_accept(int, void *, uint32_t *);
int sk_poll(void *, uint32_t, int);

SYSCALL3(u_read, 3)
SYSCALL3(u_open, 5)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)

enum { O_RDWR = 2, RB_HALT = 8 };
#define TIOCDRAIN 0x2000745eu

static char line[256];

enum { AF_INET = 2, SOCK_STREAM = 1, SOCK_DGRAM = 2, NET_TOTAL = 1 << 20, NET_CHUNK = 16384 };

// The UDP exchange: datagrams of the largest size one Ethernet frame
// carries whole, each echoed before the next goes.
enum { UDP_SIZE = 1472, UDP_COUNT = 64, UDP_TRIES = 5, UDP_WAIT_MS = 1000, POLLIN = 1 };
#define UDP_END 0xffffffffu

struct pollfd { int fd; short events, revents; };

struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };

static uint16_t hs(uint16_t x) { return (uint16_t)((x >> 8) | (x << 8)); }

static void
out_quad(uint32_t a)	// a in network order
{
	const uint8_t *b = (const uint8_t *)&a;
	for (int i = 0; i < 4; i++) {
		if (i)
			out_str(".");
		out_dec(b[i]);
	}
}

static void
net_error(const char *what, int e)
{
	out_str("init: net: ");
	out_str(what);
	out_str(" error ");
	out_dec(-e);
	out_nl();
	out_flush();
}

static void
net_digest(const char *what, int n, struct sha256 *h)
{
	static const char hex[] = "0123456789abcdef";
	uint8_t d[32];
	char s[65];
	sha256_final(h, d);
	for (int i = 0; i < 32; i++) {
		s[2 * i] = hex[d[i] >> 4];
		s[2 * i + 1] = hex[d[i] & 15];
	}
	s[64] = '\0';
	out_str("init: net: ");
	out_str(what);
	out_str(" ");
	out_dec(n);
	out_str(" bytes, sha256 ");
	out_str(s);
	out_nl();
	out_flush();
}

// "a.b.c.d port port [port]": 0 when the text is not that; *uport is 0
// without the last.
static int
net_parse(const char *p, uint32_t *addr, uint16_t *port, uint16_t *lport, uint16_t *uport)
{
	uint8_t *b = (uint8_t *)addr;
	uint32_t v[7];
	int n = 0;
	for (; n < 7; n++) {
		if (*p < '0' || *p > '9')
			return 0;
		v[n] = 0;
		while (*p >= '0' && *p <= '9' && v[n] < 100000)
			v[n] = v[n] * 10 + (uint32_t)(*p++ - '0');
		if (n < 3) {
			if (*p++ != '.')
				return 0;
			continue;
		}
		if (n >= 5 && (*p == '\n' || *p == '\0'))
			break;
		if (*p++ != ' ')
			return 0;
	}
	if (n == 7)
		return 0;
	for (int i = 0; i < 4; i++) {
		if (v[i] > 255)
			return 0;
		b[i] = (uint8_t)v[i];
	}
	if (n == 5)
		v[6] = 0;
	for (int i = 4; i < 7; i++)
		if ((v[i] == 0 && i < 6) || v[i] > 65535)
			return 0;
	*port = (uint16_t)v[4];
	*lport = (uint16_t)v[5];
	*uport = (uint16_t)v[6];
	return 1;
}

static uint8_t net_out[NET_CHUNK], net_in[NET_CHUNK];

static int
write_all(int fd, const uint8_t *p, int n)
{
	for (int off = 0; off < n;) {
		int w = sk_write(fd, p + off, (uint32_t)(n - off));
		if (w <= 0)
			return w < 0 ? w : -5;
		off += w;
	}
	return n;
}

// 1 MiB to the echo service in 16 KiB steps, each read back before the
// next goes (neither side's buffers can then fill up).
static void
net_exchange(uint32_t addr, uint16_t port)
{
	int s = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin to;
	memset(&to, 0, sizeof(to));
	to.len = sizeof(to);
	to.family = AF_INET;
	to.port = hs(port);
	to.addr = addr;
	int r = s < 0 ? s : sk_connect(s, &to, sizeof(to));
	if (r < 0) {
		net_error("connect", r);
		if (s >= 0)
			sk_close(s);
		return;
	}
	out_str("init: net: connected to ");
	out_quad(addr);
	out_str(" port ");
	out_dec(port);
	out_nl();
	out_flush();
	struct sha256 hs_out, hs_in;
	sha256_init(&hs_out);
	sha256_init(&hs_in);
	uint32_t x = 58;
	int sent = 0, got = 0;
	while (sent < NET_TOTAL) {
		for (int i = 0; i < NET_CHUNK; i++) {
			x = x * 1103515245u + 12345u;
			net_out[i] = (uint8_t)(x >> 16);
		}
		if ((r = write_all(s, net_out, NET_CHUNK)) < 0) {
			net_error("send", r);
			break;
		}
		sha256_update(&hs_out, net_out, NET_CHUNK);
		sent += NET_CHUNK;
		while (got < sent) {
			int n = sk_read(s, net_in, (uint32_t)(sent - got));
			if (n <= 0) {
				net_error("receive", n < 0 ? n : -5);
				r = -1;
				break;
			}
			sha256_update(&hs_in, net_in, (size_t)n);
			got += n;
		}
		if (r < 0)
			break;
	}
	sk_close(s);
	net_digest("sent", sent, &hs_out);
	net_digest("received", got, &hs_in);
}

// The datagram numbered seq: its number, then bytes only it has.
static void
udp_fill(uint8_t *p, uint32_t seq)
{
	memcpy(p, &seq, 4);
	uint32_t x = seq * 2654435761u + 7;
	for (int i = 4; i < UDP_SIZE; i++) {
		x = x * 1103515245u + 12345u;
		p[i] = (uint8_t)(x >> 16);
	}
}

// Sends the datagram seq of len bytes until its echo comes back, at most
// UDP_TRIES times; echoes of earlier ones (after a resend) are skipped.
// The echo's length, or a negative error.
static int
udp_round(int s, uint32_t seq, int len, int *again)
{
	for (int t = 0; t < UDP_TRIES; t++) {
		if (t > 0)
			(*again)++;
		int r = sk_write(s, net_out, (uint32_t)len);
		if (r < 0)
			return r;
		for (;;) {
			struct pollfd pf = { s, POLLIN, 0 };
			r = sk_poll(&pf, 1, UDP_WAIT_MS);
			if (r < 0)
				return r;
			if (r == 0)
				break;
			int n = sk_read(s, net_in, sizeof(net_in));
			if (n < 0)
				return n;
			uint32_t got;
			if (n >= 4 && (memcpy(&got, net_in, 4), got == seq))
				return n;
		}
	}
	return -60;	// timed out
}

// UDP_COUNT datagrams to the echo service at addr:port, one at a time.
static void
net_udp(uint32_t addr, uint16_t port)
{
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin to;
	memset(&to, 0, sizeof(to));
	to.len = sizeof(to);
	to.family = AF_INET;
	to.port = hs(port);
	to.addr = addr;
	int r = s < 0 ? s : sk_connect(s, &to, sizeof(to));
	if (r < 0) {
		net_error("udp connect", r);
		if (s >= 0)
			sk_close(s);
		return;
	}
	struct sha256 hs_out, hs_in;
	sha256_init(&hs_out);
	sha256_init(&hs_in);
	int sent = 0, got = 0, again = 0;
	for (uint32_t seq = 0; seq < UDP_COUNT; seq++) {
		udp_fill(net_out, seq);
		sha256_update(&hs_out, net_out, UDP_SIZE);
		sent += UDP_SIZE;
		int n = udp_round(s, seq, UDP_SIZE, &again);
		if (n < 0) {
			net_error("udp echo", n);
			break;
		}
		sha256_update(&hs_in, net_in, (size_t)n);
		got += n;
	}
	// The end: the service then reports what it kept.
	uint32_t end = UDP_END;
	memcpy(net_out, &end, 4);
	if ((r = udp_round(s, UDP_END, 4, &again)) < 0)
		net_error("udp end", r);
	sk_close(s);
	net_digest("udp sent", sent, &hs_out);
	net_digest("udp received", got, &hs_in);
	if (again > 0) {
		out_str("init: net: udp: ");
		out_dec(again);
		out_str(" datagrams sent again\n");
		out_flush();
	}
}

// One connection on the port, echoed until the peer ends its side.
static void
net_listen(uint16_t port)
{
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin me, peer;
	memset(&me, 0, sizeof(me));
	me.len = sizeof(me);
	me.family = AF_INET;
	me.port = hs(port);
	int r = l < 0 ? l : sk_bind(l, &me, sizeof(me));
	if (r == 0)
		r = sk_listen(l, 1);
	if (r < 0) {
		net_error("listen", r);
		if (l >= 0)
			sk_close(l);
		return;
	}
	out_str("init: net: listening on port ");
	out_dec(port);
	out_nl();
	out_flush();
	uint32_t plen = sizeof(peer);
	memset(&peer, 0, sizeof(peer));
	int c = sk_accept(l, &peer, &plen);
	sk_close(l);
	if (c < 0) {
		net_error("accept", c);
		return;
	}
	int total = 0;
	for (;;) {
		int n = sk_read(c, net_in, sizeof(net_in));
		if (n <= 0) {
			if (n < 0)
				net_error("echo", n);
			break;
		}
		if ((r = write_all(c, net_in, n)) < 0) {
			net_error("echo", r);
			break;
		}
		total += n;
	}
	sk_close(c);
	out_str("init: net: echoed ");
	out_dec(total);
	out_str(" bytes to ");
	out_quad(peer.addr);
	out_nl();
	out_flush();
}

static void
net_step(void)
{
	static char conf[64];
	int fd = sk_open("/etc/init.net", 0, 0);
	if (fd < 0)
		return;
	int n = sk_read(fd, conf, sizeof(conf) - 1);
	sk_close(fd);
	uint32_t addr;
	uint16_t port, lport, uport;
	if (n <= 0 || (conf[n] = '\0', !net_parse(conf, &addr, &port, &lport, &uport))) {
		out_str("init: net: /etc/init.net is not \"ADDRESS PORT LISTEN-PORT [UDP-PORT]\"\n");
		return;
	}
	net_exchange(addr, port);
	if (uport != 0)
		net_udp(addr, uport);
	net_listen(lport);
}

// The kernel's argument area: argv, argc, envp, envc.
int
main(uint32_t ps_strings)
{
	if (u_open((uint32_t)"/dev/console", O_RDWR, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	out_str("init: hello from the first program\n");
	net_step();
	out_str("init: type a line: ");
	out_flush();
	int n = u_read(0, (uint32_t)line, sizeof(line) - 1);
	if (n < 0) {
		out_str("init: read error ");
		out_dec(-n);
		out_str("\n");
	} else {
		while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
			n--;
		line[n] = '\0';
		out_str("init: read \"");
		out_str(line);
		out_str("\"\n");
	}
	const uint32_t *ps = (const uint32_t *)ps_strings;
	char **argv = (char **)ps[0];
	out_str("init: argc ");
	out_dec((int)ps[1]);
	for (uint32_t i = 0; i < ps[1]; i++) {
		out_str(" argv[");
		out_dec((int)i);
		out_str("] \"");
		out_str(argv[i]);
		out_str("\"");
	}
	out_str("\ninit: halting\n");
	out_flush();
	// The halt stops the console's output where it stands.
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(RB_HALT, 0, 0);
	return 1;
}

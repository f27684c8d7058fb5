// TCP over IPv6 against the host's own stack over mvgbe0 and its TAP:
// /sbin/init of an FFS root. mvgbe0 gets 2001:db8:1::2/64; the board
// serves one connection on [::]:7001 (reads to the end, answers with
// 1 MiB of its own), then connects to the host's [2001:db8:1::1]:7002
// and sends 1 MiB, then tries the host's closed port 7003. Digests of
// what went each way are printed for the host to compare.
#include "lib.h"
#include "fnv.h"

// Runs a fixed series of TCP exchanges over IPv6 and prints each step's outcome as a named line.
// main raises the interfaces and assigns the address first, since the later sockets depend on
// them, then acts as server, as client and as a refused client. send_pattern and recv_all move the
// data through one shared static buffer, so they must not overlap, and each returns a byte count
// or a negative error. A failed step is printed and the run goes on, so later lines may fail as a
// consequence.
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
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_getsockopt(int, int, int, void *, uint32_t *);
int sk_shutdown(int, int);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);

enum { AF_INET6 = 24, SOCK_STREAM = 1, SOCK_DGRAM = 2, IPPROTO_TCP = 6, SOL_SOCKET = 0xffff,
	O_RDWR = 2, RB_HALT = 8, SO_RCVTIMEO = 0x100c, TCP_MAXSEG = 2, TOTAL = 1 << 20 };

// Laid out without padding: 1 + 1 + 2 + 4 + 16 + 4 is 28 bytes, the value global() puts in len and
// main expects back from accept.
struct sin6 { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; };
struct in6_lifetime { int64_t expire, preferred; uint32_t vltime, pltime; };
// Comes to 128 bytes: 16 + 3 * 28 + 4 is 104, a multiple of 8, so the 64-bit times follow without
// a gap.
struct in6_aliasreq { char name[16]; struct sin6 addr, dst, mask; uint32_t flags;
	struct in6_lifetime lt; };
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

// Swaps unconditionally, which gives network order on a little-endian CPU only: 7001 is 0x1b59 and
// becomes 0x591b.
static uint16_t hs(uint16_t x) { return (uint16_t)((x >> 8) | (x << 8)); }

// [2001:db8:1::last]:port
static struct sin6
global(uint8_t last, uint16_t port)
{
	struct sin6 a;
	memset(&a, 0, sizeof(a));
	a.len = 28;
	a.family = AF_INET6;
	a.port = hs(port);
	a.addr[0] = 0x20;
	a.addr[1] = 0x01;
	a.addr[2] = 0x0d;
	a.addr[3] = 0xb8;
	a.addr[5] = 1;
	a.addr[15] = last;
	return a;
}

static void
linen(const char *name, int v)
{
	out_str(name);
	out_str(": ");
	if (v < 0) {
		out_str("error ");
		out_dec(-v);
	} else
		out_dec(v);
	out_nl();
	out_flush();
}

static void
lineh(const char *name, uint32_t v)
{
	static const char hex[] = "0123456789abcdef";
	char t[9];
	// Highest nibble first, shifts 28 down to 0, so leading zeros are kept and the text is always
	// eight digits.
	for (int i = 0; i < 8; i++)
		t[i] = hex[(v >> (28 - 4 * i)) & 15];
	t[8] = 0;
	out_str(name);
	out_str(": ");
	out_str(t);
	out_nl();
	out_flush();
}

static void
up(int s, const char *name)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, name, 7);
	sk_ioctl(s, 0xc0906911, &ifr);
	// Added to the flags just read, so those already set survive the write back.
	ifr.u.flags |= 1;
	out_str(name);
	linen(" up", sk_ioctl(s, 0x80906910, &ifr));
}

// Packed to 12 bytes; natural 8-byte alignment would pad the tail to 16.
static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {20, 0};
static uint8_t buf[16384];

// Writes TOTAL bytes of a pattern; stores its digest.
static int
send_pattern(int fd, uint32_t *digest)
{
	// The fixed seed makes every call send the same bytes, so both directions' sent digests agree
	// when complete. The first byte is 0x6c.
	uint32_t h = FNV1A_INIT, x = 7;
	int sent = 0;
	// TOTAL is exactly 64 buffers, so whole buffers never overshoot it.
	while (sent < TOTAL) {
		int n = (int)sizeof(buf);
		for (int i = 0; i < n; i++) {
			x = x * 1103515245u + 12345u;
			buf[i] = (uint8_t)(x >> 16);
		}
		h = fnv1a(h, buf, n);
		for (int off = 0; off < n;) {
			int w = sk_write(fd, buf + off, (uint32_t)(n - off));
			// A write of 0 would loop forever, so it becomes -1. The caller's digest is left as it
			// was on failure.
			if (w <= 0)
				return w < 0 ? w : -1;
			off += w;
		}
		sent += n;
	}
	*digest = h;
	return sent;
}

static int
recv_all(int fd, uint32_t *digest)
{
	uint32_t h = FNV1A_INIT;
	int total = 0;
	for (;;) {
		int r = sk_read(fd, buf, sizeof(buf));
		if (r < 0)
			return r;
		// Only the peer closing its sending side ends the loop normally.
		if (r == 0)
			break;
		h = fnv1a(h, buf, r);
		total += r;
	}
	*digest = h;
	return total;
}

int
main(void)
{
	// With no descriptor open yet, the console gets 0 and is copied to 1 and 2.
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	up(s, "lo0");
	up(s, "mvgbe0");
	struct in6_aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "mvgbe0", 7);
	ar.addr = global(2, 0);
	ar.mask = global(0, 0);
	// global() served only for length and family; eight 0xff bytes make the /64.
	memset(ar.mask.addr, 0, 16);
	memset(ar.mask.addr, 0xff, 8);
	ar.lt.vltime = ar.lt.pltime = 0xffffffffu;
	linen("add 2001:db8:1::2/64", sk_ioctl(s, 0x8080696b, &ar));
	sk_close(s);

	int l = sk_socket(AF_INET6, SOCK_STREAM, 0);
	struct sin6 any = global(0, 7001);
	memset(any.addr, 0, 16);
	linen("bind [::]:7001", sk_bind(l, &any, sizeof(any)));
	linen("listen", sk_listen(l, 5));
	out_str("tcp6: listening\n");
	out_flush();
	struct sin6 peer;
	uint32_t plen = sizeof(peer);
	int c = sk_accept(l, &peer, &plen);
	// Prints 0 for success so the line does not depend on the descriptor number.
	linen("accept", c < 0 ? c : 0);
	struct sin6 host = global(1, 0);
	linen("peer is the host", plen == 28 && memcmp(peer.addr, host.addr, 16) == 0);
	// Set on the accepted socket, so reads are limited to 20 seconds but the accept above is not.
	sk_setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	int mss = 0;
	uint32_t ml = sizeof(mss);
	sk_getsockopt(c, IPPROTO_TCP, TCP_MAXSEG, &mss, &ml);
	linen("accepted maxseg", mss);
	uint32_t d = 0;
	linen("server received", recv_all(c, &d));
	lineh("server digest", d);
	linen("server sent", send_pattern(c, &d));
	lineh("server sent digest", d);
	linen("server close", sk_close(c));
	sk_close(l);

	c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	sk_setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	struct sin6 to = global(1, 7002);
	linen("client connect", sk_connect(c, &to, sizeof(to)));
	linen("client sent", send_pattern(c, &d));
	lineh("client sent digest", d);
	// Ends only the sending side: the host sees the end of data while the board can still read its
	// answer.
	linen("client shutdown", sk_shutdown(c, 1));
	linen("client received", recv_all(c, &d));
	lineh("client digest", d);
	sk_close(c);

	c = sk_socket(AF_INET6, SOCK_STREAM, 0);
	to = global(1, 7003);
	int r = sk_connect(c, &to, sizeof(to));
	// The expected refusal prints as plain 61; any other failure prints as an error, and an
	// unexpected success as 0.
	linen("connect to a closed host port", r == -61 ? 61 : r);
	sk_close(c);
	out_str("tcp6: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

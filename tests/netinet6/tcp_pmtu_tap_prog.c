// IPv4 path-MTU discovery for TCP against the host's own stack over
// mvgbe0 and its TAP: /sbin/init of an FFS root. mvgbe0 gets
// 10.9.2.2/24; an IPv4 socket connects to the host's 10.9.2.1:7010 and a
// dual IPv6 socket to ::ffff:10.9.2.3:7011. Each waits for the host's
// one-byte go, sends 1 MiB, shuts its side and reads the host's
// answer; digests are printed for the host to compare.
#include "lib.h"
#include "fnv.h"

int sk_open(const char *, int, int);
int sk_close(int);
int sk_reboot(int, const char *);
int sk_socket(int, int, int);
int sk_connect(int, const void *, uint32_t);
int sk_read(int, void *, uint32_t);
int sk_write(int, const void *, uint32_t);
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_shutdown(int, int);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);
int sk_poll(void *, uint32_t, int);

enum { AF_INET = 2, AF_INET6 = 24, SOCK_STREAM = 1, SOCK_DGRAM = 2, SOL_SOCKET = 0xffff,
	IPPROTO_IPV6 = 41, IPV6_V6ONLY = 27, O_RDWR = 2, RB_HALT = 8, SO_RCVTIMEO = 0x100c,
	TOTAL = 1024 * 1024 };

struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };
struct sin6 { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; };
struct ifreq { char name[16]; union { short flags; uint8_t space[128]; } u; };

// The compiler's division helpers name this for a division by zero.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static uint16_t hs(uint16_t x) { return (uint16_t)((x >> 8) | (x << 8)); }

// 10.9.2.last:port
static struct sin
v4(uint8_t last, uint16_t port)
{
	struct sin s;
	memset(&s, 0, sizeof(s));
	s.len = 16;
	s.family = AF_INET;
	s.port = hs(port);
	const uint8_t a[4] = {10, 9, 2, last};
	memcpy(&s.addr, a, 4);
	return s;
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
	ifr.u.flags |= 1;
	out_str(name);
	linen(" up", sk_ioctl(s, 0x80906910, &ifr));
}

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {30, 0};
static uint8_t buf[16384];

static int
send_pattern(int fd, uint32_t *digest)
{
	uint32_t h = FNV1A_INIT, x = 11;
	int sent = 0;
	while (sent < TOTAL) {
		int n = (int)sizeof(buf);
		for (int i = 0; i < n; i++) {
			x = x * 1103515245u + 12345u;
			buf[i] = (uint8_t)(x >> 16);
		}
		h = fnv1a(h, buf, n);
		for (int off = 0; off < n;) {
			int w = sk_write(fd, buf + off, (uint32_t)(n - off));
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
		if (r == 0)
			break;
		h = fnv1a(h, buf, r);
		total += r;
	}
	*digest = h;
	return total;
}

// One connection: connected (again while the host is not yet
// listening), the host's go, the pattern out, the answer in.
static void
exchange(const char *name, int family, const void *to, uint32_t tolen)
{
	int fd = -1, r = -1;
	const int off = 0;
	for (int i = 0; i < 120; i++) {
		fd = sk_socket(family, SOCK_STREAM, 0);
		if (family == AF_INET6 &&
		    sk_setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0)
			out_str("dual: v6only refused\n");
		if ((r = sk_connect(fd, to, tolen)) != -61)
			break;
		sk_close(fd);
		sk_poll(0, 0, 500);
	}
	sk_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str(name);
	linen(" connect", r);
	uint8_t go = 0;
	out_str(name);
	linen(" go", sk_read(fd, &go, 1));
	uint32_t d = 0;
	out_str(name);
	linen(" sent", send_pattern(fd, &d));
	out_str(name);
	lineh(" sent digest", d);
	sk_shutdown(fd, 1);
	out_str(name);
	linen(" received", recv_all(fd, &d));
	sk_close(fd);
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	up(s, "lo0");
	up(s, "mvgbe0");
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "mvgbe0", 7);
	ar.addr = v4(2, 0);
	ar.mask = v4(0, 0);
	memset(&ar.mask.addr, 0xff, 3);
	ar.mask.family = 0;
	ar.mask.len = 8;
	linen("add 10.9.2.2/24", sk_ioctl(s, 0x8040691a, &ar));
	sk_close(s);
	out_str("pmtu: ready\n");
	out_flush();

	struct sin host = v4(1, 7010);
	exchange("ipv4", AF_INET, &host, sizeof(host));

	struct sin6 to;
	memset(&to, 0, sizeof(to));
	to.len = 28;
	to.family = AF_INET6;
	to.port = hs(7011);
	to.addr[10] = to.addr[11] = 0xff;
	const uint8_t a[4] = {10, 9, 2, 3};
	memcpy(&to.addr[12], a, 4);
	exchange("dual", AF_INET6, &to, sizeof(to));

	out_str("pmtu: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

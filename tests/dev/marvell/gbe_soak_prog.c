// The board's half of the long runs against the host stack over mvgbe0:
// /sbin/init of an FFS root. mvgbe0 holds 10.9.6.2/24 at MTU 9000; a child
// echoes UDP datagrams on port 7000 for ever, and the program serves TCP
// connections on port 7020 one at a time, each asking with its first byte:
// 'R' the board reads blocks until the host's end and answers how many
// bytes matched, 'S' the board sends 64 MiB of blocks, 'E' it echoes.
// A block is 64 KiB of the generator's bytes with its index in the first
// four (little-endian), so either side checks without a digest.
#include "lib.h"

int sk_open(const char *, int, int);
int sk_close(int);
int sk_fork(void);
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_listen(int, int);
int sk_accept(int, void *, uint32_t *);
int sk_read(int, void *, uint32_t);
int sk_write(int, const void *, uint32_t);
int sk_sendto(int, const void *, uint32_t, int, const void *, uint32_t);
int sk_recvfrom(int, void *, uint32_t, int, void *, uint32_t *);
int sk_shutdown(int, int);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);

enum { AF_INET = 2, SOCK_STREAM = 1, SOCK_DGRAM = 2, O_RDWR = 2, BOARD = 0x0a090602,
	BLOCK = 65536, BLOCKS = 1024 };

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

static uint8_t pattern[BLOCK], io[BLOCK];

static void
make_pattern(void)
{
	uint32_t x = 7;
	for (int i = 0; i < BLOCK; i++) {
		x = x * 1103515245u + 12345u;
		pattern[i] = (uint8_t)(x >> 16);
	}
}

static void
stamp(uint8_t *b, uint32_t k)
{
	b[0] = (uint8_t)k;
	b[1] = (uint8_t)(k >> 8);
	b[2] = (uint8_t)(k >> 16);
	b[3] = (uint8_t)(k >> 24);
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
udp_echo(void)
{
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin me = mk(0, 7000), from;
	linen("udp bind", sk_bind(u, &me, sizeof(me)));
	for (;;) {
		uint32_t fl = sizeof(from);
		int r = sk_recvfrom(u, io, sizeof(io), 0, &from, &fl);
		if (r >= 0)
			sk_sendto(u, io, (uint32_t)r, 0, &from, fl);
	}
}

// Bytes that matched their place in the block stream, until the host's end.
static int
serve_read(int c)
{
	uint32_t k = 0, off = 0;
	int good = 0;
	for (;;) {
		int n = sk_read(c, io, sizeof(io));
		if (n <= 0)
			return n < 0 ? n : good;
		for (int i = 0; i < n; i++) {
			const uint8_t want = off < 4 ? (uint8_t)(k >> (8 * off)) : pattern[off];
			good += io[i] == want;
			if (++off == BLOCK) {
				off = 0;
				k++;
			}
		}
	}
}

static int
serve_send(int c)
{
	for (uint32_t k = 0; k < BLOCKS; k++) {
		memcpy(io, pattern, BLOCK);
		stamp(io, k);
		int r = write_all(c, io, BLOCK);
		if (r < 0)
			return r;
	}
	sk_shutdown(c, 1);
	while (sk_read(c, io, sizeof(io)) > 0)
		;
	return BLOCKS;
}

static int
serve_echo(int c)
{
	int total = 0;
	for (;;) {
		int n = sk_read(c, io, sizeof(io));
		if (n <= 0)
			return n < 0 ? n : total;
		if (write_all(c, io, n) != n)
			return -1;
		total += n;
	}
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	make_pattern();
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "mvgbe0", 7);
	ar.addr = mk(BOARD, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	linen("aifaddr", sk_ioctl(s, 0x8040691a, &ar));
	struct { char name[16]; int32_t mtu; uint8_t rest[124]; } ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "mvgbe0", 7);
	ifr.mtu = 9000;
	linen("mtu 9000", sk_ioctl(s, 0x8090697f, &ifr));
	// Checksum offload on: IPv4 both ways, TCP on receive, UDP both ways.
	struct { char name[16]; uint64_t cap, capenable; } __attribute__((packed, aligned(4))) cr;
	memset(&cr, 0, sizeof(cr));
	memcpy(cr.name, "mvgbe0", 7);
	cr.capenable = 0x3700;
	linen("ifcap", sk_ioctl(s, 0x80206975, &cr));
	sk_close(s);
	if (sk_fork() == 0)
		udp_echo();

	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin a = mk(0, 7020);
	int r = sk_bind(l, &a, sizeof(a));
	if (r == 0)
		r = sk_listen(l, 5);
	linen("soak listen", r);
	for (;;) {
		int c = sk_accept(l, 0, 0);
		if (c < 0) {
			linen("soak accept", c);
			continue;
		}
		uint8_t cmd = 0;
		if (sk_read(c, &cmd, 1) == 1) {
			if (cmd == 'R') {
				const int good = serve_read(c);
				uint8_t ans[4];
				stamp(ans, (uint32_t)good);
				write_all(c, ans, 4);
				linen("soak read", good);
			} else if (cmd == 'S') {
				linen("soak sent blocks", serve_send(c));
			} else if (cmd == 'E') {
				linen("soak echoed", serve_echo(c));
			}
		}
		sk_close(c);
	}
}

// The board's half of the ping through the USB Ethernet model on the
// RPI's OTG root port: /sbin/init of the ext2 root. It gives cdce0
// 10.9.6.2/24, greets the host (10.9.6.1) over UDP until answered, lets
// the kernel answer the host's pings until the host says "end", then
// halts.
#include "lib.h"

int sk_open(const char *, int, int);
int sk_reboot(int, const char *);
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_sendto(int, const void *, uint32_t, int, const void *, uint32_t);
int sk_recvfrom(int, void *, uint32_t, int, void *, uint32_t *);
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);

enum { AF_INET = 2, SOCK_DGRAM = 2, SOL_SOCKET = 0xffff, O_RDWR = 2, RB_HALT = 8,
	SO_RCVTIMEO = 0x100c, HOST = 0x0a090601, BOARD = 0x0a090602 };

struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };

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

static uint8_t buf[2048];

// What came is word, n bytes long.
static int
is(int r, const char *word, int n)
{
	if (r != n)
		return 0;
	for (int i = 0; i < n; i++)
		if (buf[i] != (uint8_t)word[i])
			return 0;
	return 1;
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
	memcpy(ar.name, "cdce0", 6);
	ar.addr = mk(BOARD, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	linen("aifaddr", sk_ioctl(s, 0x8040691a, &ar));

	struct sin me = mk(0, 7000), host = mk(HOST, 7001), from;
	linen("udp bind", sk_bind(s, &me, sizeof(me)));
	static struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) t = {1, 0};
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t));
	int answered = 0;
	for (int i = 0; i < 120 && !answered; i++) {
		sk_sendto(s, "hello", 5, 0, &host, sizeof(host));
		uint32_t fl = sizeof(from);
		answered = is(sk_recvfrom(s, buf, sizeof(buf), 0, &from, &fl), "go", 2);
	}
	linen("udp hello answered", answered);
	int ended = 0;
	for (int i = 0; i < 120 && answered && !ended; i++) {
		uint32_t fl = sizeof(from);
		ended = is(sk_recvfrom(s, buf, sizeof(buf), 0, &from, &fl), "end", 3);
	}
	linen("host ended", ended);
	out_str("dotgeth: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);	// the console drained before the halt
	sk_reboot(RB_HALT, 0);
	return 1;
}

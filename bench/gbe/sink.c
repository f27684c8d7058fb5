// A TCP sink on mvgbe0: /sbin/init gives the port 10.9.0.2/24, accepts one
// connection on port 7002 and reads it to its end, bracketed by
// "gbe-start" and "gbe-done"; then accepts a second one there and writes
// MIB MiB into it in 64 KiB writes ("gbe-send-ready", "gbe-sent"); counts
// 1,472-byte datagrams on port 7004; then the byte count and the share of
// received segments that took header prediction. Built with SINK_AXE the
// same sink runs on axe0 as 10.9.7.2/24; with SINK_EPE, SINK_DME,
// SINK_CS, SINK_RTK, SINK_RE, SINK_EX, SINK_FXP, SINK_NE, SINK_SIP,
// SINK_GSIP, SINK_WM, SINK_XI, SINK_ELINK3, SINK_MBE, SINK_NE1, SINK_SM
// or SINK_SMSH on epe0, dme0, cs0, rtk0, re0, ex0, fxp0, ne0, sip0, gsip0,
// wm0, xi0, ep0, mbe0, ne1 (an NE2000 PC Card beside the board's ne0), sm0
// or smsh0 as 10.9.0.2/24. With SINK_MTU the interface takes that MTU
// first ("gbe-mtu-refused" where it cannot).
#include "lib.h"

#ifdef SINK_AXE
#define SINK_IF "axe0"
#define SINK_ADDR 0x0a090702u
#elif defined(SINK_EPE)
#define SINK_IF "epe0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_DME)
#define SINK_IF "dme0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_CS)
#define SINK_IF "cs0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_RTK)
#define SINK_IF "rtk0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_RE)
#define SINK_IF "re0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_EX)
#define SINK_IF "ex0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_FXP)
#define SINK_IF "fxp0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_NE)
#define SINK_IF "ne0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_SIP)
#define SINK_IF "sip0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_GSIP)
#define SINK_IF "gsip0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_WM)
#define SINK_IF "wm0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_XI)
#define SINK_IF "xi0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_ELINK3)
#define SINK_IF "ep0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_MBE)
#define SINK_IF "mbe0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_NE1)
#define SINK_IF "ne1"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_SM)
#define SINK_IF "sm0"
#define SINK_ADDR 0x0a090002u
#elif defined(SINK_SMSH)
#define SINK_IF "smsh0"
#define SINK_ADDR 0x0a090002u
#else
#define SINK_IF "mvgbe0"
#define SINK_ADDR 0x0a090002u
#endif

int sk_open(const char *, int, int);
int sk_close(int);
int sk_reboot(int, const char *);
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_listen(int, int);
int sk_accept(int, void *, uint32_t *);
int sk_read(int, void *, uint32_t);
int sk_write(int, const void *, uint32_t);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);
int sk_recvfrom(int, void *, uint32_t, int, void *, uint32_t *);
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);

enum { AF_INET = 2, SOCK_STREAM = 1, SOCK_DGRAM = 2, O_RDWR = 2, RB_HALT = 8, CHUNK = 65536 };

struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };

int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static struct sin
mk(uint32_t a, uint16_t port)
{
	struct sin s;
	memset(&s, 0, sizeof(s));
	s.len = 16;
	s.family = AF_INET;
	s.port = (uint16_t)((port >> 8) | (port << 8));
	s.addr = (a >> 24) | ((a >> 8) & 0xff00) | ((a << 8) & 0xff0000) | (a << 24);
	return s;
}

static uint8_t chunk[CHUNK];
static uint64_t st[76];

// part * 1000 / whole by shifts and subtractions: the ARMv4T builds have
// no division helpers.
static int
permille(uint64_t part, uint64_t whole)
{
	if (whole == 0)
		return 0;
	uint64_t n = part * 1000;
	int q = 0;
	for (int b = 10; b >= 0; b--) {
		if ((whole << b) <= n) {
			n -= whole << b;
			q |= 1 << b;
		}
	}
	return q;
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
#ifdef SINK_MTU
	struct { char name[16]; int32_t mtu; uint8_t rest[124]; } ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, SINK_IF, sizeof(SINK_IF));
	ifr.mtu = SINK_MTU;
	if (sk_ioctl(s, 0x8090697f, &ifr) != 0) {
		out_str("gbe-mtu-refused\n");
		out_flush();
	}
#endif
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, SINK_IF, sizeof(SINK_IF));
	ar.addr = mk(SINK_ADDR, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	sk_ioctl(s, 0x8040691a, &ar);
	sk_close(s);
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin a = mk(0, 7002);
	sk_bind(l, &a, sizeof(a));
	sk_listen(l, 1);
	out_str("gbe-listening\n");
	out_flush();
	int c = sk_accept(l, 0, 0);
	out_str("gbe-start\n");
	out_flush();
	int total = 0;
	for (;;) {
		int r = sk_read(c, chunk, CHUNK);
		if (r <= 0)
			break;
		total += r;
	}
	out_str("gbe-done\n");
	out_flush();
	sk_close(c);
	out_str("gbe-send-ready\n");
	out_flush();
	c = sk_accept(l, 0, 0);
	for (int i = 0; i < MIB * 16; i++) {
		int w = 0;
		while (w < CHUNK) {
			int r = sk_write(c, chunk + w, (uint32_t)(CHUNK - w));
			if (r <= 0)
				break;
			w += r;
		}
		if (w < CHUNK)
			break;
	}
	sk_close(c);
	out_str("gbe-sent\n");
	out_flush();
	// Then 1,472-byte datagrams on port 7004 until a short one (or 2 s of
	// silence).
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin ua = mk(0, 7004);
	sk_bind(u, &ua, sizeof(ua));
	static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {2, 0};
	sk_setsockopt(u, 0xffff, 0x100c, &tmo, sizeof(tmo));
	out_str("gbe-udp-ready\n");
	out_flush();
	int dgrams = 0;
	for (;;) {
		int r = sk_recvfrom(u, chunk, CHUNK, 0, 0, 0);
		if (r < 1472)
			break;
		dgrams++;
	}
	out_str("gbe-udp-count ");
	out_dec(dgrams);
	out_nl();
	out_flush();
	const int mib[4] = {4, 2, 6, 30};
	uint32_t len = sizeof(st);
	sk_sysctl(mib, 4, st, &len, 0, 0);
	const uint64_t pred = st[52] + st[51], all = st[29] + st[47];
	out_str("gbe-bytes ");
	out_dec(total);
	out_nl();
	out_str("gbe-predicted-permille ");
	out_dec(permille(pred, all));
	out_nl();
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

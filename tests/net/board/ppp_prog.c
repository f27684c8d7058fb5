// A small PPP dialer on com1, the /sbin/init of an FFS root: it makes the
// com1 node on a tmpfs /dev, puts the line into raw mode at 115,200 baud
// with the "ppp" discipline, sends an LCP Configure-Request through the
// line and reads the peer's answer, sets flags, maps and the IPv4 mode,
// chooses the built-in packet compressors, gives ppp0 192.0.2.2 ->
// 192.0.2.1 and echoes UDP on port 7000 until "quit" (the kernel answers
// pings itself).
#include "../../netinet/inet_util.h"

#define CALL(name, num)							\
__attribute__((naked, unused)) static int				\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_nanosleep, 430)
CALL(u_mknod, 450)

#define U(x) ((uint32_t)(uintptr_t)(x))

enum {
	O_NONBLOCK = 4, S_IFCHR = 0020000, EAGAIN_ = 35,
	TIOCGETA = 0x402c7413, TIOCSETA = 0x802c7414, TIOCSLINED = 0x80207443,
	PPPCTL_GETUNIT = 0x40047456, PPPCTL_SETFLAGS = 0x80047459, PPPCTL_GETFLAGS = 0x4004745a,
	PPPCTL_SETASYNCMAP = 0x80047457, PPPCTL_SETNPMODE = 0x8008744b, PPPCTL_SETMRU = 0x80047452,
	PPPCTL_GETMRU = 0x40047453, PPPCTL_RCVFRAME = 0x80047445, PPPCTL_SETMAXCID = 0x80047451,
	PPPCTL_SETCOMPRESS = 0x800c744d,
	SIOCAIFADDR = 0x8040691a, SIOCSIFFLAGS = 0x80906910, SIOCGIFFLAGS = 0xc0906911,
	SIOCGIFDATA = 0xc0946985,
	CLOCAL = 0x8000, CREAD = 0x800, CS8 = 0x300,
};

struct termios_arm { uint32_t iflag, oflag, cflag, lflag; uint8_t cc[20]; int32_t ispeed, ospeed; };
struct vifreq { char name[16]; union { int32_t mtu; int16_t flags; uint8_t space[128]; } u; };
struct datareq { char name[16]; uint8_t d[132]; };

int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t rbuf[4096];

static void
setname(char *dst, const char *name)
{
	memset(dst, 0, 16);
	for (int i = 0; name[i] != 0 && i < 15; i++)
		dst[i] = name[i];
}

static uint32_t
counter(int s, const char *name, int off)
{
	struct datareq dr;
	memset(&dr, 0, sizeof(dr));
	setname(dr.name, name);
	if (sk_ioctl(s, SIOCGIFDATA, &dr) < 0)
		return 0xffffffffu;
	uint32_t v;
	memcpy(&v, dr.d + off, 4);
	return v;
}

// Chooses a packet compressor by its CCP option, for one direction.
static int
set_compress(int fd, const uint8_t *opt, uint32_t len, int32_t transmit)
{
	struct { uint32_t ptr, len; int32_t transmit; } d = {U(opt), len, transmit};
	return sk_ioctl(fd, PPPCTL_SETCOMPRESS, &d);
}

// One whole packet from the daemon queue, waiting up to about 20 s.
static int
read_packet(int fd, uint8_t *buf, int len)
{
	struct { int64_t sec; int32_t nsec, pad; } t = {0, 10000000, 0};
	for (int i = 0; i < 2000; i++) {
		int n = u_read((uint32_t)fd, U(buf), (uint32_t)len, 0, 0, 0);
		if (n != -EAGAIN_)
			return n;
		u_nanosleep(U(&t), 0, 0, 0, 0, 0);
	}
	return -EAGAIN_;
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	struct { int32_t version; uint32_t nm[2], sm[2], uid, gid, mode; } ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.mode = 0755;
	linen("ppp tmpfs", sk_mount("tmpfs", "/dev", 0, &ta, sizeof(ta)));
	linen("ppp mknod", u_mknod(U("/dev/tty01"), S_IFCHR | 0600, (12u << 8) | 1u, 0, 0, 0));
	int fd = sk_open("/dev/tty01", O_RDWR | O_NONBLOCK, 0);
	linen("ppp open", fd);
	struct termios_arm t;
	memset(&t, 0, sizeof(t));
	sk_ioctl(fd, TIOCGETA, &t);
	t.iflag = 0;
	t.oflag = 0;
	t.lflag = 0;
	t.cflag = CLOCAL | CREAD | CS8;
	t.ispeed = t.ospeed = 115200;
	linen("ppp raw", sk_ioctl(fd, TIOCSETA, &t));
	char disc[32];
	memset(disc, 0, sizeof(disc));
	memcpy(disc, "ppp", 3);
	linen("ppp discipline", sk_ioctl(fd, TIOCSLINED, disc));
	int unit = -1;
	sk_ioctl(fd, PPPCTL_GETUNIT, &unit);
	linen("ppp unit", unit);
	// A word handed in as a frame pointer is refused.
	uint32_t word = 0x12345678;
	linen("ppp rcvframe from a program", sk_ioctl(fd, PPPCTL_RCVFRAME, &word));
	int mru = 127;
	sk_ioctl(fd, PPPCTL_SETMRU, &mru);
	sk_ioctl(fd, PPPCTL_GETMRU, &mru);
	linen("ppp mru after 127", mru);
	int maxcid = 16;
	linen("ppp maxcid 16", sk_ioctl(fd, PPPCTL_SETMAXCID, &maxcid));

	// LCP: our Configure-Request (magic number), the peer's Configure-Ack.
	static const uint8_t creq[] = {0xff, 0x03, 0xc0, 0x21, 0x01, 0x01, 0x00, 0x0a,
		0x05, 0x06, 0x5a, 0x0b, 0x0c, 0x0d};
	linen("ppp lcp write", u_write((uint32_t)fd, U(creq), sizeof(creq), 0, 0, 0));
	int n = read_packet(fd, rbuf, sizeof(rbuf));
	linen("ppp lcp read", n);
	linen("ppp lcp ack", n == (int)sizeof(creq) && rbuf[4] == 2 && rbuf[5] == 1 &&
	    memcmp(rbuf + 8, creq + 8, 6) == 0);
	// The peer's own request: acknowledge it.
	n = read_packet(fd, rbuf, sizeof(rbuf));
	linen("ppp peer request", n > 4 && rbuf[4] == 1);
	if (n > 4) {
		rbuf[4] = 2;
		u_write((uint32_t)fd, U(rbuf), (uint32_t)n, 0, 0, 0);
	}
	// Negotiated: no address/control or protocol compression the peer
	// did not ask for; an all-zero map for the data (the peer sends none).
	uint32_t amap = 0;
	linen("ppp asyncmap", sk_ioctl(fd, PPPCTL_SETASYNCMAP, &amap));
	uint32_t flags = 0xffffffffu;
	sk_ioctl(fd, PPPCTL_SETFLAGS, &flags);
	sk_ioctl(fd, PPPCTL_GETFLAGS, &flags);
	linen("ppp flags masked", (flags & 0xf000ff00u) == 0 && (flags & 0x0fff00ffu) == 0x0fff00ffu);
	flags = 0;
	sk_ioctl(fd, PPPCTL_SETFLAGS, &flags);
	struct { int32_t proto, mode; } np = {0x21, 0};
	linen("ppp ip mode", sk_ioctl(fd, PPPCTL_SETNPMODE, &np));
	// The compressors the kernel's options build in: Deflate (26) and LZW
	// (21), each way; a method no module provides (18) is refused. With
	// CCP not open they compress nothing yet.
	static const uint8_t deflate[] = {26, 4, 0x78, 0x00}, lzw[] = {21, 3, 0x2f},
	    nomodule[] = {18, 6, 0, 0, 0, 0x40};
	linen("ppp deflate out", set_compress(fd, deflate, sizeof(deflate), 1));
	linen("ppp deflate in", set_compress(fd, deflate, sizeof(deflate), 0));
	linen("ppp lzw out", set_compress(fd, lzw, sizeof(lzw), 1));
	linen("ppp lzw in", set_compress(fd, lzw, sizeof(lzw), 0));
	linen("ppp method without a module", set_compress(fd, nomodule, sizeof(nomodule), 1));

	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, "ppp0");
	ar.addr = mk(0xc0000202, 0);
	ar.dst = mk(0xc0000201, 0);
	ar.mask = mk(0xffffffff, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	linen("ppp0 aifaddr", sk_ioctl(s, SIOCAIFADDR, &ar));
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "ppp0");
	sk_ioctl(s, SIOCGIFFLAGS, &ifr);
	ifr.u.flags |= 1;
	linen("ppp0 up", sk_ioctl(s, SIOCSIFFLAGS, &ifr));

	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin any = mk(0, 7000);
	linen("ppp bind", sk_bind(u, &any, sizeof(any)));
	sk_setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("ppp: ready\n");
	out_flush();
	int echoed = 0;
	struct sin from;
	uint32_t flen;
	for (int idle = 0; idle < 90;) {
		flen = sizeof(from);
		n = sk_recvfrom(u, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (n < 0) {
			idle++;
			continue;
		}
		if (n == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		if (sk_sendto(u, rbuf, (uint32_t)n, 0, &from, flen) == n)
			echoed++;
	}
	linen("ppp echoed", echoed);
	// ipackets at 32, ierrors at 40.
	linen("ppp0 ipackets", (int)counter(s, "ppp0", 32));
	linen("ppp0 ierrors", (int)counter(s, "ppp0", 40));
	out_str("ppp: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}

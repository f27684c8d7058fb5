// Run as the first program of a root image: the random devices as a
// program sees them on the booted board, one line per answer for the
// test to compare, then it halts the board.
//   add      the added-data command: too long, then credited bits;
//   write    a 2000-byte write: bytes taken and bits credited;
//   srcnum   the source list: too many asked, start past the end;
//   random   /dev/random: 100 asked, then non-blocking and blocking again;
//   urandom  /dev/urandom: 1000 and 8 asked;
//   sysctl   kern.urandom, kern.arandom (16 and 300);
//   stream   5004 bytes of /dev/urandom in hexadecimal for rngtest.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_mknod, 450)
CALL(u_dup2, 90)
CALL(u_mount, 410)

enum { O_RDONLY = 0, O_RDWR = 2, O_NONBLOCK = 4, RB_HALT = 8, S_IFCHR = 0x2000 };
enum { CTL_KERN = 1, KERN_URND = 61, KERN_ARND = 81 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define RNDGETENTCNT 0x40045265u
#define RNDGETSRCNUM 0xc1205266u
#define RNDADDDATA 0x82085269u
#define RNDGETPOOLSTAT 0x4020526au

struct rnddata { uint32_t len, entropy; uint8_t data[512]; };
struct rndsource { char name[16]; uint32_t total, type, flags; };
struct rndstat { uint32_t start, count; struct rndsource source[10]; };
struct rndpoolstat { uint32_t poolsize, threshold, maxentropy, added, curentropy, removed,
	discarded, generated; };
_Static_assert(sizeof(struct rnddata) == 520, "rnddata");
_Static_assert(sizeof(struct rndstat) == 288, "rndstat");

static uint8_t buf[6000];
static struct rnddata rd;
static struct rndstat rs;
static struct rndpoolstat ps;

static void
line2(const char *label, int a, int b)
{
	out_str(label);
	out_str(" ");
	out_dec(a);
	out_str(" ");
	out_dec(b);
	out_nl();
}

static uint32_t
added_bits(int fd)
{
	u_ioctl(U(fd), RNDGETPOOLSTAT, U(&ps), 0, 0, 0);
	return ps.added;
}

static void
hex(const uint8_t *p, int n)
{
	static const char digits[] = "0123456789abcdef";
	char s[65];
	for (int i = 0; i < n; i += 32) {
		int k = 0;
		for (int j = i; j < i + 32 && j < n; j++) {
			s[k++] = digits[p[j] >> 4];
			s[k++] = digits[p[j] & 15];
		}
		s[k] = 0;
		out_str("hex ");
		out_str(s);
		out_nl();
	}
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	// The root comes up read-only: make it writable, as an init does.
	static uint32_t margs[32];
	u_mount(U("ext2fs"), U("/"), 0x10000, U(margs), 0, 0);
	line2("mknod", u_mknod(U("/dev/random"), S_IFCHR | 0644, (52 << 8) | 0, 0, 0, 0),
	    u_mknod(U("/dev/urandom"), S_IFCHR | 0644, (52 << 8) | 1, 0, 0, 0));
	int ur = u_open(U("/dev/urandom"), O_RDWR, 0, 0, 0, 0);
	line2("open urandom", ur >= 0, ur < 0 ? ur : 0);

	// Enough good bits first, so that pending sinks are served now.
	rd.len = 512;
	rd.entropy = 2048;
	for (int i = 0; i < 512; i++)
		rd.data[i] = (uint8_t)(i * 7 + 3);
	u_ioctl(U(ur), RNDADDDATA, U(&rd), 0, 0, 0);
	rd.len = 513;
	line2("add 513", u_ioctl(U(ur), RNDADDDATA, U(&rd), 0, 0, 0), 0);
	rd.len = 100;
	rd.entropy = 1000;
	uint32_t a0 = added_bits(ur);
	int r = u_ioctl(U(ur), RNDADDDATA, U(&rd), 0, 0, 0);
	line2("add 100", r, (int)(added_bits(ur) - a0));
	uint32_t cnt = 0;
	line2("entcnt", u_ioctl(U(ur), RNDGETENTCNT, U(&cnt), 0, 0, 0), cnt > 0);

	for (int i = 0; i < 2000; i++)
		buf[i] = (uint8_t)(i * 13);
	a0 = added_bits(ur);
	r = u_write(U(ur), U(buf), 2000, 0, 0, 0);
	line2("write 2000", r, (int)(added_bits(ur) - a0));

	rs.start = 0;
	rs.count = 11;
	line2("srcnum 11", u_ioctl(U(ur), RNDGETSRCNUM, U(&rs), 0, 0, 0), 0);
	rs.start = 1000;
	rs.count = 10;
	r = u_ioctl(U(ur), RNDGETSRCNUM, U(&rs), 0, 0, 0);
	line2("srcnum past", r, (int)rs.count);

	int rn = u_open(U("/dev/random"), O_RDONLY | O_NONBLOCK, 0, 0, 0, 0);
	line2("random 100", u_read(U(rn), U(buf), 100, 0, 0, 0), 0);
	line2("random again", u_read(U(rn), U(buf), 100, 0, 0, 0), 0);
	u_close(U(rn), 0, 0, 0, 0, 0);
	rn = u_open(U("/dev/random"), O_RDONLY, 0, 0, 0, 0);
	line2("random blocking", u_read(U(rn), U(buf), 100, 0, 0, 0), 0);
	line2("random blocking again", u_read(U(rn), U(buf), 100, 0, 0, 0), 0);
	u_close(U(rn), 0, 0, 0, 0, 0);

	line2("urandom 1000", u_read(U(ur), U(buf), 1000, 0, 0, 0), 0);
	line2("urandom 8", u_read(U(ur), U(buf), 8, 0, 0, 0), 0);
	line2("urandom 0", u_read(U(ur), U(buf), 0, 0, 0, 0), 0);

	int mib[2] = {CTL_KERN, KERN_URND};
	uint32_t v = 0, len = 4;
	line2("kern.urandom", u_sysctl(U(mib), 2, U(&v), U(&len), 0, 0), (int)len);
	mib[1] = KERN_ARND;
	len = 16;
	memset(buf, 0, 16);
	r = u_sysctl(U(mib), 2, U(buf), U(&len), 0, 0);
	int nz = 0;
	for (int i = 0; i < 16; i++)
		nz += buf[i] != 0;
	line2("kern.arandom 16", r, (int)len);
	line2("kern.arandom nonzero", nz > 4, 0);
	len = 300;
	line2("kern.arandom 300", u_sysctl(U(mib), 2, U(buf), U(&len), 0, 0), 0);
	// 256 bytes are the most one call gives; 257 are refused.
	len = 256;
	r = u_sysctl(U(mib), 2, U(buf), U(&len), 0, 0);
	line2("kern.arandom 256", r, (int)len);
	len = 257;
	line2("kern.arandom 257", u_sysctl(U(mib), 2, U(buf), U(&len), 0, 0), 0);

	// Two blocks for rngtest, after its 4-byte start.
	int got = 0;
	while (got < 5004) {
		r = u_read(U(ur), U(buf + got), 5004 - got > 512 ? 512 : U(5004 - got), 0, 0, 0);
		if (r <= 0)
			break;
		got += r;
	}
	line2("stream", got, 0);
	hex(buf, got);
	u_close(U(ur), 0, 0, 0, 0, 0);

	out_str("rnd: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}

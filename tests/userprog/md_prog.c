// Run as the first program of a root: memory disks from a program. A
// kernel-memory unit md3 of 1 MiB (its label, data written and read
// back, a request straddling the end, a second configuration refused),
// a kernel-memory md4 of 16 MiB (written and read at its last page),
// partition 0 of a unit that does not exist, and md1 served from a
// child's own memory (its pattern read through the disk, writes landing
// in it, the unit unconfigured again once the server is killed). One
// line per answer; then it halts the board.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_exit, 1)
CALL(u_fork, 2)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_kill, 37)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_pread, 173)
CALL(u_pwrite, 174)
CALL(u_reboot, 208)
CALL(u_nanosleep, 430)
CALL(u_wait4, 449)
CALL(u_mknod, 450)
CALL(u_mount, 410)

enum { O_RDWR = 2, RB_HALT = 8, S_IFCHR = 0x2000, MNT_UPDATE = 0x10000 };
#define U(x) ((uint32_t)(x))
#define MD_GETCONF 0x400C7200u
#define MD_SETCONF 0x800C7201u
#define DIOCGDINFO 0x41146465u
#define MD_CHAR 9

struct md_conf {
	uint32_t addr, size;
	int32_t type;
};

static uint8_t label[276] __attribute__((aligned(8)));
static uint8_t buf[8192] __attribute__((aligned(8)));
static uint8_t back[8192] __attribute__((aligned(8)));
static uint8_t served[65536] __attribute__((aligned(8)));

static void
line(const char *name, int v)
{
	out_str(name);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static uint32_t
w32(int off)
{
	uint32_t v;
	memcpy(&v, label + off, 4);
	return v;
}

static uint16_t
w16(int off)
{
	uint16_t v;
	memcpy(&v, label + off, 2);
	return v;
}

static int
same(const uint8_t *a, const uint8_t *b, int n)
{
	for (int i = 0; i < n; i++)
		if (a[i] != b[i])
			return 0;
	return 1;
}

static void
sleep_ms(int ms)
{
	struct { int64_t s; int32_t ns, pad; } ts = {0, ms * 1000000, 0};
	u_nanosleep(U(&ts), 0, 0, 0, 0, 0);
}

static void
kernel_unit(void)
{
	line("mknod:", u_mknod(U("/dev/rmd3c"), S_IFCHR | 0600, MD_CHAR << 8 | 26, 0, 0, 0));
	u_mknod(U("/dev/rmd5a"), S_IFCHR | 0600, MD_CHAR << 8 | 40, 0, 0, 0);
	line("md5a open:", u_open(U("/dev/rmd5a"), O_RDWR, 0, 0, 0, 0));
	const int fd = u_open(U("/dev/rmd3c"), O_RDWR, 0, 0, 0, 0);
	line("md3c open:", fd);
	struct md_conf c = {0, 0, -1};
	line("getconf:", u_ioctl(U(fd), MD_GETCONF, U(&c), 0, 0, 0));
	line("type before:", c.type);
	line("label before:", u_ioctl(U(fd), DIOCGDINFO, U(label), 0, 0, 0));
	struct md_conf k = {0, 0x100000, 2};
	line("setconf:", u_ioctl(U(fd), MD_SETCONF, U(&k), 0, 0, 0));
	line("setconf again:", u_ioctl(U(fd), MD_SETCONF, U(&k), 0, 0, 0));
	line("label:", u_ioctl(U(fd), DIOCGDINFO, U(label), 0, 0, 0));
	line("magic ok:", w32(0) == 0x82564557u && w32(132) == 0x82564557u);
	line("secsize:", (int)w32(40));
	line("nsectors:", (int)w32(44));
	line("ntracks:", (int)w32(48));
	line("ncylinders:", (int)w32(52));
	line("secpercyl:", (int)w32(56));
	line("secperunit:", (int)w32(60));
	line("rpm:", w16(72));
	line("npartitions:", w16(138));
	line("p0 size:", (int)w32(148));
	line("p0 fstype:", label[148 + 12]);
	line("p2 size:", (int)w32(148 + 32));
	uint16_t x = 0;
	for (int i = 0; i < 148 + 3 * 16; i += 2)
		x ^= w16(i);
	line("checksum ok:", x == 0);
	for (int i = 0; i < 4096; i++)
		buf[i] = (uint8_t)(i * 7 + 3);
	line("write:", u_pwrite(U(fd), U(buf), 4096, 0, 8192, 0));
	line("read:", u_pread(U(fd), U(back), 4096, 0, 8192, 0));
	line("same:", same(buf, back, 4096));
	line("straddling read:", u_pread(U(fd), U(back), 1024, 0, 0x100000 - 512, 0));
	line("straddling write:", u_pwrite(U(fd), U(buf), 1024, 0, 0x100000 - 512, 0));
	line("read at the end:", u_pread(U(fd), U(back), 512, 0, 0x100000, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
}

// Kernel memory of a size a program on a board of 512 MiB may ask for.
static void
large_unit(void)
{
	enum { LARGE = 16 << 20 };
	u_mknod(U("/dev/rmd4c"), S_IFCHR | 0600, MD_CHAR << 8 | 34, 0, 0, 0);
	const int fd = u_open(U("/dev/rmd4c"), O_RDWR, 0, 0, 0, 0);
	struct md_conf k = {0, LARGE, 2};
	line("large setconf:", u_ioctl(U(fd), MD_SETCONF, U(&k), 0, 0, 0));
	for (int i = 0; i < 4096; i++)
		buf[i] = (uint8_t)(i * 5 + 1);
	line("large write:", u_pwrite(U(fd), U(buf), 4096, 0, LARGE - 4096, 0));
	line("large read:", u_pread(U(fd), U(back), 4096, 0, LARGE - 4096, 0));
	line("large same:", same(buf, back, 4096));
	u_close(U(fd), 0, 0, 0, 0, 0);
}

static void
served_unit(void)
{
	u_mknod(U("/dev/rmd1c"), S_IFCHR | 0600, MD_CHAR << 8 | 10, 0, 0, 0);
	for (int i = 0; i < (int)sizeof(served); i++)
		served[i] = (uint8_t)(i * 13 + (i >> 9));
	const int kid = u_fork(0, 0, 0, 0, 0, 0);
	if (kid == 0) {
		const int fd = u_open(U("/dev/rmd1c"), O_RDWR, 0, 0, 0, 0);
		struct md_conf s = {U(served), sizeof(served), 3};
		// Serves until killed.
		u_ioctl(U(fd), MD_SETCONF, U(&s), 0, 0, 0);
		u_exit(1, 0, 0, 0, 0, 0);
	}
	sleep_ms(200);
	const int fd = u_open(U("/dev/rmd1c"), O_RDWR, 0, 0, 0, 0);
	line("md1c open:", fd);
	struct md_conf c = {0, 0, -1};
	u_ioctl(U(fd), MD_GETCONF, U(&c), 0, 0, 0);
	line("served type:", c.type);
	line("served size:", (int)c.size);
	line("served read:", u_pread(U(fd), U(back), 1024, 0, 4096, 0));
	line("served pattern:", same(back, served + 4096, 1024));
	for (int i = 0; i < 512; i++)
		buf[i] = (uint8_t)(0xA5 ^ i);
	line("served write:", u_pwrite(U(fd), U(buf), 512, 0, 2048, 0));
	line("served read back:", u_pread(U(fd), U(back), 512, 0, 2048, 0));
	line("served same:", same(buf, back, 512));
	line("served straddle:", u_pread(U(fd), U(back), 1024, 0, 65536 - 512, 0));
	u_kill(U(kid), 9, 0, 0, 0, 0);
	int st = -1;
	u_wait4(U(kid), U(&st), 0, 0, 0, 0);
	line("server status:", st);
	u_ioctl(U(fd), MD_GETCONF, U(&c), 0, 0, 0);
	line("type after:", c.type);
	line("read unconfigured:", u_pread(U(fd), U(back), 512, 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	// The root comes up read-only; the device nodes need it writable.
	static uint32_t args[32];
	line("remount:", u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0));
	kernel_unit();
	large_unit();
	served_unit();
	out_str("md: done\n");
	out_flush();
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}

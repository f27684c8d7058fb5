// Run as the first program of a root on sd0a (the SCSI adapter's disk at
// target 0), with a raw image at target 1 (sd1) that is also the IDE
// chip's first disk (wd0), and an ext2 image at target 2 (sd2):
//   raw:  reads sd1 and wd0 whole in 64 KiB pieces side by side, counts the
//         pieces that differ, and gives the FNV-1a of the first and the last
//         piece for the host to check against its image;
//   ext2: mounts sd2 on /mnt, lists the tree with each file's size and
//         FNV-1a, writes /mnt/written.txt and a directory with a 200 KiB
//         file, and unmounts, so the host's e2fsck can judge the volume.
// One line per answer for the test to compare, then it halts the board.
#include "lib.h"
#include "fnv.h"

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
CALL(u_unmount, 22)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_mkdir, 136)
CALL(u_reboot, 208)
CALL(u_getdents, 390)
CALL(u_mount, 410)
CALL(u_stat, 439)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_RDWR = 2, O_CREAT = 0x200,
    O_TRUNC = 0x400, S_IFBLK = 0x6000, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#include "tree_walk.h"
#define PIECE 65536

static uint32_t a[PIECE / 4] __attribute__((aligned(4096)));
static uint32_t b[PIECE / 4] __attribute__((aligned(4096)));

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static void
hash_line(const char *tag, const void *p)
{
	out_str(tag);
	out_str(" ");
	out_hex(fnv1a(FNV1A_INIT, p, PIECE));
	out_nl();
}

static void
raw(void)
{
	int s = u_open(U("/dev/rsd1c"), O_RDONLY, 0, 0, 0, 0);
	int w = u_open(U("/dev/rwd0c"), O_RDONLY, 0, 0, 0, 0);
	num("raw open sd1:", s < 0 ? s : 0);
	num("raw open wd0:", w < 0 ? w : 0);
	if (s < 0 || w < 0)
		return;
	int total = 0, differ = 0, n, m;
	for (;;) {
		n = u_read((uint32_t)s, U(a), PIECE, 0, 0, 0);
		m = u_read((uint32_t)w, U(b), PIECE, 0, 0, 0);
		if (n != m) {
			num("raw lengths differ at", total);
			break;
		}
		if (n <= 0)
			break;
		if (total == 0)
			hash_line("raw first", a);
		for (int i = 0; i < n / 4; i++) {
			if (a[i] != b[i]) {
				differ++;
				break;
			}
		}
		total += n;
		if (n == PIECE && total % (64 << 20) == 0)
			hash_line("raw at 64 MiB", a);
	}
	num("raw read:", total);
	num("raw pieces differing:", differ);
	u_close((uint32_t)s, 0, 0, 0, 0, 0);
	u_close((uint32_t)w, 0, 0, 0, 0, 0);
}

static void
pattern(uint8_t *p, int n, int seed)
{
	for (int i = 0; i < n; i++)
		p[i] = (uint8_t)((i + seed) * 13 + (i >> 9));
}

static int
put(const char *name, int n, int seed)
{
	pattern((uint8_t *)a, PIECE, seed);
	int fd = u_open(U(name), O_RDWR | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	if (fd < 0)
		return fd;
	int done = 0;
	while (done < n) {
		int k = n - done < PIECE ? n - done : PIECE;
		int w = u_write((uint32_t)fd, U(a), (uint32_t)k, 0, 0, 0);
		if (w <= 0) {
			done = w < 0 ? w : done;
			break;
		}
		done += w;
	}
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	return done;
}

static void
ext2(void)
{
	static uint32_t args[32];
	args[0] = U("/dev/sd2c");
	int r = u_mount(U("ext2fs"), U("/mnt"), 0, U(args), sizeof(args), 0);
	num("mount:", r < 0 ? -r : 0);
	if (r < 0)
		return;
	memcpy(walk_path, "/mnt", 5);
	walk(0);
	out_str("end of tree\n");
	num("write:", put("/mnt/written.txt", 3000, 5));
	num("mkdir:", u_mkdir(U("/mnt/new"), 0755, 0, 0, 0, 0));
	num("write big:", put("/mnt/new/big.bin", 200 << 10, 6));
	r = u_unmount(U("/mnt"), 0, 0, 0, 0, 0);
	num("unmount:", r < 0 ? -r : 0);
}

int
main(void)
{
	static uint32_t args[32];
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	// The raw partitions of sd units 1 and 2 and of wd unit 0.
	u_mknod(U("/dev/rsd1c"), S_IFCHR | 0600, 24 << 8 | 10, 0, 0, 0);
	u_mknod(U("/dev/sd2c"), S_IFBLK | 0600, 24 << 8 | 18, 0, 0, 0);
	u_mknod(U("/dev/rwd0c"), S_IFCHR | 0600, 16 << 8 | 2, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	out_str("ahc: start\n");
	raw();
	ext2();
	out_str("ahc: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}

// Run as the first program of a root image on a board with a disk image
// either behind the mass-storage model (sd0) or as the second SATA disk
// (wd1): it tells which, then by the image's first blocks
//   ext2 or FAT: mounts it on /mnt and lists the tree with each file's size
//            and FNV-1a; on sd0 it then writes /mnt/written.txt and
//            unmounts, so the host can check the volume;
//   raw:     reads the whole raw partition in 64 KiB pieces (their FNV-1a),
//            writes 64 KiB at 1 MiB and the last sector, reads them back
//            (on either disk: wd1 may be the ISD-200 bridge's).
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
CALL(u_pread, 173)
CALL(u_pwrite, 174)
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

struct fat_args {
	uint32_t fspec;
	uint8_t pad[108];
	uint32_t uid, gid, mask, flags, version, dirmask;
	int32_t gmtoff;
};

static uint8_t buf[65536] __attribute__((aligned(4096)));

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static void
pattern(uint8_t *p, int n, int seed)
{
	for (int i = 0; i < n; i++)
		p[i] = (uint8_t)((i + seed) * 13 + (i >> 9));
}

static void
tree(const char *fs, const char *blk, int on_sd)
{
	static struct fat_args fa;
	static uint32_t ext2_args[32];
	void *args;
	uint32_t len;
	memset(&fa, 0, sizeof(fa));
	fa.fspec = U(blk);
	fa.mask = 0755;
	fa.dirmask = 0755;
	fa.version = 3;
	ext2_args[0] = U(blk);
	if (fs[0] == 'm') {
		args = &fa;
		len = sizeof(fa);
	} else {
		args = ext2_args;
		len = sizeof(ext2_args);
	}
	int r = u_mount(U(fs), U("/mnt"), 0, U(args), len, 0);
	num("mount:", r < 0 ? -r : 0);
	if (r < 0)
		return;
	memcpy(walk_path, "/mnt", 5);
	walk(0);
	out_str("end of tree\n");
	if (on_sd) {
		pattern(buf, 3000, 5);
		int fd = u_open(U("/mnt/written.txt"), O_RDWR | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
		int w = fd < 0 ? fd : u_write((uint32_t)fd, U(buf), 3000, 0, 0, 0);
		if (fd >= 0)
			u_close((uint32_t)fd, 0, 0, 0, 0, 0);
		num("write:", w);
	}
	r = u_unmount(U("/mnt"), 0, 0, 0, 0, 0);
	num("unmount:", r < 0 ? -r : 0);
}

static void
raw(const char *chr)
{
	int fd = u_open(U(chr), O_RDWR, 0, 0, 0, 0);
	num("raw open:", fd < 0 ? fd : 0);
	if (fd < 0)
		return;
	uint32_t h = FNV1A_INIT;
	int total = 0, n;
	while ((n = u_read((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0)) > 0) {
		h = fnv1a(h, buf, n);
		total += n;
	}
	out_str("raw read ");
	out_dec(total);
	out_str(" ");
	out_hex(h);
	out_nl();
	pattern(buf, 65536, 7);
	num("raw write:", u_pwrite((uint32_t)fd, U(buf), 65536, 0, 1 << 20, 0));
	memset(buf, 0, 65536);
	n = u_pread((uint32_t)fd, U(buf), 65536, 0, 1 << 20, 0);
	out_str("raw reread ");
	out_dec(n);
	out_str(" ");
	out_hex(fnv1a(FNV1A_INIT, buf, 65536));
	out_nl();
	pattern(buf, 512, 9);
	num("raw last:", u_pwrite((uint32_t)fd, U(buf), 512, 0, (uint32_t)(total - 512), 0));
	num("raw past:", u_pwrite((uint32_t)fd, U(buf), 512, 0, (uint32_t)total, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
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
	// sd0c and wd1c: the raw partitions of sd unit 0 and wd unit 1.
	u_mknod(U("/dev/sd0c"), S_IFBLK | 0600, 24 << 8 | 2, 0, 0, 0);
	u_mknod(U("/dev/rsd0c"), S_IFCHR | 0600, 24 << 8 | 2, 0, 0, 0);
	u_mknod(U("/dev/wd1c"), S_IFBLK | 0600, 16 << 8 | 10, 0, 0, 0);
	u_mknod(U("/dev/rwd1c"), S_IFCHR | 0600, 16 << 8 | 10, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	int on_sd = 1;
	int fd = u_open(U("/dev/rsd0c"), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0) {
		on_sd = 0;
		fd = u_open(U("/dev/rwd1c"), O_RDONLY, 0, 0, 0, 0);
	}
	out_str(on_sd ? "disk sd0\n" : "disk wd1\n");
	int n = fd < 0 ? fd : u_read((uint32_t)fd, U(buf), 4096, 0, 0, 0);
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	num("first read:", n);
	const char *blk = on_sd ? "/dev/sd0c" : "/dev/wd1c";
	if (n == 4096 && buf[1080] == 0x53 && buf[1081] == 0xef) {
		out_str("ext2\n");
		tree("ext2fs", blk, on_sd);
	} else if (n == 4096 && buf[510] == 0x55 && buf[511] == 0xaa) {
		out_str("fat\n");
		tree("msdos", blk, on_sd);
	} else {
		out_str("raw\n");
		raw(on_sd ? "/dev/rsd0c" : "/dev/rwd1c");
	}
	out_str("umass: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}

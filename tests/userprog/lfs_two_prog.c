// Run as the first program of a root image whose second disk (wd1) holds
// two log-structured volumes in its two DOS partitions (wd1e, wd1f):
// mounts both at once, counting the "lfs_writer" threads of the kernel
// through kern.lwp after each step; on the first volume makes files
// until inode 300 is in use and frees inodes 40 and 300 before 100, then
// one below every free inode; on the second frees two in turn;
// writes a large file on each so the log moves on through new segments;
// unmounts both and waits for the writer thread to end, then mounts the
// first again. One line per answer.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_unlink, 10)
CALL(u_unmount, 22)
CALL(u_sync, 36)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_fsync, 95)
CALL(u_mkdir, 136)
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_nanosleep, 430)
CALL(u_stat, 441)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, O_WRONLY = 1, O_CREAT = 0x200,
    S_IFBLK = 0x6000, CTL_KERN = 1, KERN_LWP = 64, KL_SIZE = 128, KL_NAME = 108, KL_PRIO = 56,
    KL_STAT = 58, LSZOMB = 5, MAXLWP = 256, BIGLEN = 1 << 20 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

static uint8_t buf[65536] __attribute__((aligned(8)));
static uint8_t st[124] __attribute__((aligned(8)));
static uint8_t lwps[MAXLWP * KL_SIZE] __attribute__((aligned(8)));
static uint32_t len_of_lwps;

static int
same(const uint8_t *a, const char *b)
{
	for (int i = 0; b[i]; i++)
		if (a[i] != (uint8_t)b[i])
			return 0;
	return 1;
}

static uint32_t
w32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

static void
probe(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static void
sleep_ms(uint32_t ms)
{
	static uint32_t req[4] __attribute__((aligned(8)));
	req[0] = ms / 1000;
	req[1] = 0;
	req[2] = ms % 1000 * 1000000;
	req[3] = 0;
	u_nanosleep(U(req), 0, 0, 0, 0, 0);
}

// Live LWPs of every process named "lfs_writer"; a negative errno when
// the list cannot be read.
static int
writers(void)
{
	static int32_t name[5];
	static uint32_t len;
	name[0] = CTL_KERN;
	name[1] = KERN_LWP;
	name[2] = -1;
	name[3] = KL_SIZE;
	name[4] = MAXLWP;
	len = sizeof(lwps);
	int e = u_sysctl(U(name), 5, U(lwps), U(&len), 0, 0);
	if (e < 0)
		return e;
	len_of_lwps = len;
	int n = 0;
	for (uint32_t i = 0; i < len / KL_SIZE; i++) {
		const uint8_t *k = lwps + i * KL_SIZE;
		if ((int8_t)k[KL_STAT] != LSZOMB && same(k + KL_NAME, "lfs_writer") && k[KL_NAME + 10] == 0)
			n++;
	}
	return n;
}

// The scheduling priority of the live "lfs_writer" thread, or -1.
static int
writer_priority(void)
{
	if (writers() < 0)
		return -1;
	for (uint32_t i = 0; i < len_of_lwps / KL_SIZE; i++) {
		const uint8_t *k = lwps + i * KL_SIZE;
		if ((int8_t)k[KL_STAT] != LSZOMB && same(k + KL_NAME, "lfs_writer") && k[KL_NAME + 10] == 0)
			return k[KL_PRIO];
	}
	return -1;
}

static void
name_of(char *p, const char *dir, int i)
{
	int l = 0;
	while (dir[l]) {
		p[l] = dir[l];
		l++;
	}
	p[l++] = '/';
	p[l++] = 'f';
	p[l++] = (char)('0' + i / 100);
	p[l++] = (char)('0' + i / 10 % 10);
	p[l++] = (char)('0' + i % 10);
	p[l] = 0;
}

static int
ino_of(const char *path)
{
	int e = u_stat(U(path), U(st), 0, 0, 0, 0);
	return e < 0 ? e : (int)w32(st + 12);
}

// Bytes of the large file: a pattern the host can make again.
static uint8_t
big_byte(uint32_t i, uint32_t seed)
{
	return (uint8_t)((i * 2654435761u ^ seed) >> 11);
}

static int
write_big(const char *path, uint32_t seed)
{
	int fd = u_open(U(path), O_WRONLY | O_CREAT, 0644, 0, 0, 0);
	if (fd < 0)
		return fd;
	int e = 0;
	for (uint32_t off = 0; off < BIGLEN && e >= 0; off += sizeof(buf)) {
		for (uint32_t i = 0; i < sizeof(buf); i++)
			buf[i] = big_byte(off + i, seed);
		e = u_write((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0);
		if (e >= 0 && e != (int)sizeof(buf))
			e = -5;
	}
	if (e >= 0)
		e = u_fsync((uint32_t)fd, 0, 0, 0, 0, 0);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	return e < 0 ? e : 0;
}

// Waits up to five seconds for the writer count to reach want; the
// count last seen.
static int
await_writers(int want)
{
	int n = writers();
	for (int i = 0; i < 50 && n != want; i++) {
		sleep_ms(100);
		n = writers();
	}
	return n;
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	// Block major 16: wd1e and wd1f, unit 1's first two partitions.
	u_mknod(U("/dev/wd1e"), S_IFBLK | 0600, (16 << 8) | 12, 0, 0, 0);
	u_mknod(U("/dev/wd1f"), S_IFBLK | 0600, (16 << 8) | 13, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/mnt2"), 0755, 0, 0, 0, 0);
	static uint32_t da, db;
	da = U("/dev/wd1e");
	db = U("/dev/wd1f");
	probe("writers-none", writers());
	probe("mount-a", -u_mount(U("lfs"), U("/mnt"), 0, U(&da), 4, 0));
	probe("writers-a", writers());
	probe("writer-priority", writer_priority());
	probe("mount-b", -u_mount(U("lfs"), U("/mnt2"), 0, U(&db), 4, 0));
	probe("writers-ab", writers());

	// Files until inode 300 is taken; then 40 and 300 go before 100, each
	// freed at its reclaim, which the sync after it brings.
	probe("mkdir-fl", -u_mkdir(U("/mnt/fl"), 0755, 0, 0, 0, 0));
	static char path[64];
	int want[3] = {40, 100, 300}, at[3] = {-1, -1, -1}, made = 0;
	for (int i = 0; i < 400 && at[2] < 0; i++) {
		name_of(path, "/mnt/fl", i);
		int fd = u_open(U(path), O_WRONLY | O_CREAT, 0644, 0, 0, 0);
		if (fd < 0) {
			probe("create", fd);
			break;
		}
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
		made++;
		const int ino = ino_of(path);
		for (int k = 0; k < 3; k++)
			if (ino == want[k])
				at[k] = i;
	}
	probe("fl-made", made);
	for (int k = 0; k < 3; k++) {
		out_str("fl-at ");
		out_dec(want[k]);
		out_str(" ");
		out_dec(at[k]);
		out_nl();
	}
	probe("big-a", write_big("/mnt/big", 0x1234));
	probe("big-b", write_big("/mnt2/big", 0x5678));
	static const int order[3] = {0, 2, 1};
	for (int k = 0; k < 3; k++) {
		const int j = order[k];
		if (at[j] < 0)
			continue;
		name_of(path, "/mnt/fl", at[j]);
		out_str("unlink ");
		out_dec(want[j]);
		out_str(" ");
		out_dec(-u_unlink(U(path), 0, 0, 0, 0, 0));
		out_nl();
		if (k != 0)
			u_sync(0, 0, 0, 0, 0, 0);
	}
	// Below every free inode: the head in both versions; in version 1 the
	// last freed is the head whatever its number.
	static const char *const heads[3] = {"/mnt/frag", "/mnt2/frag", "/mnt2/twelve"};
	for (int k = 0; k < 3; k++) {
		out_str("unlink-head ");
		out_dec(k);
		out_str(" ");
		out_dec(-u_unlink(U(heads[k]), 0, 0, 0, 0, 0));
		out_nl();
		u_sync(0, 0, 0, 0, 0, 0);
	}
	probe("writers-busy", writers());

	probe("unmount-a", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	sleep_ms(1000);
	probe("writers-b-left", writers());
	probe("unmount-b", -u_unmount(U("/mnt2"), 0, 0, 0, 0, 0));
	probe("writers-after", await_writers(0));
	// A later mount starts the thread again.
	probe("mount-again", -u_mount(U("lfs"), U("/mnt"), 0, U(&da), 4, 0));
	probe("writers-again", writers());
	probe("ino-big-again", ino_of("/mnt/big") > 0);
	probe("unmount-again", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	probe("writers-end", await_writers(0));
	out_str("lfs2: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}

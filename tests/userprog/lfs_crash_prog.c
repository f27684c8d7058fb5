// Run as the first program of a root image with a log-structured volume
// as the second disk (wd1). On a volume without /c: mounts it writable
// and writes files /c/fNNN one after another, each followed by fsync (a
// waiting write of partial segments; every other file is written
// through a shared mapping and msync'ed with MS_SYNC instead, which waits
// the same way) and the line "s NNN" (every third one then removes the
// file three before it, "u NNN"), until a
// few seconds have passed (the board is reset somewhere in there; it
// then boots again). The volume is mounted writable, which rolls the log
// forward; on a volume with /c it prints "r NNN size sum" for every file
// there.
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
CALL(u_unlink, 10)
CALL(u_unmount, 22)
CALL(u_sync, 36)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_fsync, 95)
CALL(u_mkdir, 136)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_clock_gettime, 427)
CALL(u_stat, 441)
CALL(u_nanosleep, 430)
CALL(u_mknod, 450)
CALL(u_ftruncate, 201)
CALL(u_munmap, 73)
CALL(u_msync, 277)

// mmap takes eight words: the last four from the stack.
__attribute__((naked)) static int
u_mmap(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
    uint32_t h)
{
	__asm__ volatile("swi 0xa00000 + 197\n\trsbcs r0, r0, #0\n\tbx lr");
}

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, O_WRONLY = 1,
    O_CREAT = 0x200, S_IFBLK = 0x6000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define FILES 150
#define FILESIZE 3000

static uint8_t buf[8192] __attribute__((aligned(8)));
static uint8_t st[124] __attribute__((aligned(8)));

static int
now_ms(void)
{
	static uint32_t ts[4] __attribute__((aligned(8)));
	u_clock_gettime(3, U(ts), 0, 0, 0, 0);
	return (int)(ts[0] * 1000u + ts[2] / 1000000u);
}

static void
name(char *p, int i)
{
	memcpy(p, "/mnt/c/f", 8);
	p[8] = (char)('0' + i / 100);
	p[9] = (char)('0' + i / 10 % 10);
	p[10] = (char)('0' + i % 10);
	p[11] = 0;
}

static void
leave(void)
{
	out_str("lfsc: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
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
	u_mknod(U("/dev/wd1c"), S_IFBLK | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	static uint32_t ha;
	ha = U("/dev/wd1c");
	// Writable: the mount takes back the log after the checkpoint, where
	// the files fsync wrote lie.
	int e = u_mount(U("lfs"), U("/mnt"), 0, U(&ha), 4, 0);
	out_str("mount ");
	out_dec(-e);
	out_nl();
	if (e != 0) {
		leave();
		return 0;
	}
	char p[16];
	if (u_stat(U("/mnt/c"), U(st), 0, 0, 0, 0) == 0) {
		for (int i = 0; i < FILES; i++) {
			name(p, i);
			int fd = u_open(U(p), 0, 0, 0, 0, 0);
			if (fd < 0)
				continue;
			uint32_t h = FNV1A_INIT;
			int total = 0, n;
			while ((n = u_read((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0)) > 0) {
				h = fnv1a(h, buf, n);
				total += n;
			}
			u_close((uint32_t)fd, 0, 0, 0, 0, 0);
			out_str("r ");
			out_dec(i);
			out_str(" ");
			out_dec(total);
			out_str(" ");
			out_hex(h);
			out_nl();
		}
		u_unmount(U("/mnt"), 0, 0, 0, 0, 0);
		leave();
		return 0;
	}
	u_unmount(U("/mnt"), 0, 0, 0, 0, 0);
	e = u_mount(U("lfs"), U("/mnt"), 0, U(&ha), 4, 0);
	u_mkdir(U("/mnt/c"), 0755, 0, 0, 0, 0);
	u_sync(0, 0, 0, 0, 0, 0);
	int start = now_ms();
	out_str("start ");
	out_dec(start);
	out_nl();
	out_flush();
	for (int i = 0; i < FILES && now_ms() - start < 6000; i++) {
		name(p, i);
		int fd = u_open(U(p), O_RDWR | O_CREAT, 0644, 0, 0, 0);
		int a = -1;
		if (i & 1) {
			// Through a mapping: MS_SYNC is the waiting write.
			u_ftruncate((uint32_t)fd, 0, FILESIZE, 0, 0, 0);
			a = u_mmap(0, FILESIZE, 3, 1, (uint32_t)fd, 0, 0, 0);
		}
		if ((i & 1) && a < 0 && a > -4096)
			out_str("msync failed: no mapping\n");
		if (a < 0 && a > -4096) {
			for (int k = 0; k < FILESIZE; k++)
				buf[k] = (uint8_t)(i * 31 + k * 7);
			u_write((uint32_t)fd, U(buf), FILESIZE, 0, 0, 0);
			u_fsync((uint32_t)fd, 0, 0, 0, 0, 0);
		} else {
			uint8_t *m = (uint8_t *)(uintptr_t)(uint32_t)a;
			for (int k = 0; k < FILESIZE; k++)
				m[k] = (uint8_t)(i * 31 + k * 7);
			if (u_msync(U(m), FILESIZE, 4, 0, 0, 0) != 0)
				out_str("msync failed\n");
			u_munmap(U(m), FILESIZE, 0, 0, 0, 0);
		}
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
		out_str("s ");
		out_dec(i);
		out_nl();
		out_flush();
		// Every third file takes an older one away: the next fsync
		// writes the change ("u NNN"), so the log holds frees too.
		if (i >= 3 && i % 3 == 0) {
			name(p, i - 3);
			if (u_unlink(U(p), 0, 0, 0, 0, 0) == 0) {
				out_str("u ");
				out_dec(i - 3);
				out_nl();
				out_flush();
			}
		}
		// Time between the writes, so a cut in whole seconds lands
		// among them.
		static uint32_t req[4] __attribute__((aligned(8))) = {0, 0, 30000000, 0};
		u_nanosleep(U(req), 0, 0, 0, 0, 0);
	}
	out_str("end ");
	out_dec(now_ms());
	out_nl();
	u_unmount(U("/mnt"), 0, 0, 0, 0, 0);
	leave();
	return 0;
}

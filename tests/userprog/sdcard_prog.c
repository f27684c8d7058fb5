// Run as the first program of an SD card's root: lists the tree under
// /data with each file's size and digest, writes a new file there, then
// moves raw patterns through the card's raw partition (/dev/rld0c) beyond
// the file system and reads them back; one line per answer, then it
// halts the board.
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
CALL(u_sync, 36)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_fsync, 95)
CALL(u_pread, 173)
CALL(u_pwrite, 174)
CALL(u_reboot, 208)
CALL(u_getdents, 390)
CALL(u_stat, 439)
CALL(u_nanosleep, 430)
CALL(u_mount, 410)

enum { O_RDONLY = 0, O_RDWR = 2, O_WRONLY = 1, O_CREAT = 0x200, O_TRUNC = 0x400,
    RB_HALT = 8, RB_NOSYNC = 4, MNT_UPDATE = 0x10000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

static uint8_t buf[65536] __attribute__((aligned(8)));
static uint8_t back[65536] __attribute__((aligned(8)));

static void
say(const char *name, int v)
{
	out_str(name);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static uint8_t
pattern(uint32_t i, uint32_t seed)
{
	return (uint8_t)(i * 13 + seed * 7 + (i >> 9));
}

// Every entry under dir, depth first: "D path" or "F path bytes digest".
static void
list(char *path, int len, int depth)
{
	static uint8_t ents[8][4096];
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0 || depth >= 8) {
		say("listing-failed", fd);
		return;
	}
	int n = u_getdents((uint32_t)fd, U(ents[depth]), sizeof(ents[0]), 0, 0, 0);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	for (int at = 0; at < n;) {
		const uint8_t *e = ents[depth] + at;
		uint16_t reclen = (uint16_t)(e[8] | e[9] << 8), namlen = (uint16_t)(e[10] | e[11] << 8);
		at += reclen;
		const char *name = (const char *)e + 13;
		if (name[0] == '.' && (namlen == 1 || (namlen == 2 && name[1] == '.')))
			continue;
		path[len] = '/';
		memcpy(path + len + 1, name, namlen);
		path[len + 1 + namlen] = 0;
		// ext2 may leave the entry's type unknown: the inode says.
		static uint8_t st[124] __attribute__((aligned(8)));
		uint32_t mode = 0;
		if (u_stat(U(path), U(st), 0, 0, 0, 0) == 0)
			memcpy(&mode, st + 8, 4);
		if ((mode & 0xF000) == 0x4000) {
			out_str("D ");
			out_str(path);
			out_nl();
			list(path, len + 1 + namlen, depth + 1);
		} else {
			int f = u_open(U(path), O_RDONLY, 0, 0, 0, 0), got = 0, k;
			uint32_t h = FNV1A_INIT;
			while (f >= 0 && (k = u_read((uint32_t)f, U(buf), sizeof(buf), 0, 0, 0)) > 0) {
				h = fnv1a(h, buf, k);
				got += k;
			}
			if (f >= 0)
				u_close((uint32_t)f, 0, 0, 0, 0, 0);
			out_str("F ");
			out_str(path);
			out_str(" ");
			out_dec(got);
			out_str(" ");
			out_hex(h);
			out_nl();
		}
		path[len] = 0;
	}
}

// A new file of n pattern bytes, written in pieces of 4000.
static void
write_file(const char *path, int n, uint32_t seed)
{
	int fd = u_open(U(path), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	int done = 0;
	while (fd >= 0 && done < n) {
		int k = n - done < 4000 ? n - done : 4000;
		for (int i = 0; i < k; i++)
			buf[i] = pattern((uint32_t)(done + i), seed);
		int w = u_write((uint32_t)fd, U(buf), (uint32_t)k, 0, 0, 0);
		if (w != k) {
			say("write-failed", w);
			break;
		}
		done += k;
	}
	say("fsync", fd < 0 ? fd : u_fsync((uint32_t)fd, 0, 0, 0, 0, 0));
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	say("written", done);
}

// n pattern bytes at sector s of the raw partition, read back.
static void
raw(int fd, uint32_t s, uint32_t n, uint32_t seed)
{
	for (uint32_t i = 0; i < n; i++)
		buf[i] = pattern(i, seed);
	int w = u_pwrite((uint32_t)fd, U(buf), n, 0, s * 512, 0);
	memset(back, 0, n);
	int r = u_pread((uint32_t)fd, U(back), n, 0, s * 512, 0);
	out_str("raw ");
	out_dec((int)s);
	out_str(" ");
	out_dec((int)n);
	out_str(": write ");
	out_dec(w);
	out_str(" read ");
	out_dec(r);
	out_str(" ");
	out_hex(fnv1a(FNV1A_INIT, back, r > 0 ? r : 0));
	out_nl();
}

// With /pull on the root: the test pulls the card once the program reads
// the sector after RAW_BASE and puts it back three seconds later. That
// read fails and so does every later one on the old disk (the root's
// too: the program no longer touches it); the card comes back as a new
// ld0 while the program sleeps.
static void
pull_and_reinsert(void)
{
	int fd = u_open(U("/dev/rld0c"), O_RDONLY, 0, 0, 0, 0);
	say("open-raw", fd < 0 ? fd : 0);
	say("read-before", u_pread((uint32_t)fd, U(back), 512, 0, RAW_BASE * 512, 0));
	say("read-pulling", u_pread((uint32_t)fd, U(back), 512, 0, (RAW_BASE + 1) * 512, 0));
	say("read-pulled", u_pread((uint32_t)fd, U(back), 512, 0, RAW_BASE * 512, 0));
	static const struct { uint64_t sec; uint32_t nsec, pad; } t = {6, 0, 0};
	say("slept", u_nanosleep(U(&t), 0, 0, 0, 0, 0));
	say("read-old-disk", u_pread((uint32_t)fd, U(back), 512, 0, RAW_BASE * 512, 0));
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	int pull = u_open(U("/pull"), O_RDONLY, 0, 0, 0, 0);
	if (pull >= 0) {
		pull_and_reinsert();
		out_str("sdcard: done\n");
		out_flush();
		u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
		// The root's disk is gone: the halt's sync and unmount must
		// still end.
		u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	say("remount", u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0));
	static char path[1024] = "/data";
	list(path, 5, 0);
	write_file("/data/written.bin", 150000, 3);
	int fd = u_open(U("/dev/rld0c"), O_RDWR, 0, 0, 0, 0);
	say("open-raw", fd < 0 ? fd : 0);
	// The sectors after the file system, which ends where the card's
	// last 2 MiB begin; the card's capacity is what the test gives.
	raw(fd, RAW_BASE, 512, 1);
	raw(fd, RAW_BASE + 8, 4096, 2);
	raw(fd, RAW_BASE + 64, 65536, 3);
	raw(fd, RAW_BASE + 200, 100 * 512, 4);
	say("read-1000", u_pread((uint32_t)fd, U(back), 1000, 0, RAW_BASE * 512, 0));
	say("read-0", u_pread((uint32_t)fd, U(back), 0, 0, RAW_BASE * 512, 0));
	say("read-at-end", u_pread((uint32_t)fd, U(back), 512, 0, RAW_END * 512, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	// The label has no partition f: the card's table holds one.
	say("open-part-f", u_open(U("/dev/rld0f"), O_RDONLY, 0, 0, 0, 0));
	u_sync(0, 0, 0, 0, 0, 0);
	out_str("sdcard: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}

// Run as the first program of a root image with a log-structured volume
// as the second disk (wd1): mounts it writable, changes it (files of one
// fragment, of direct and of indirect blocks, a growing last fragment,
// renames, links, directories made and removed, links, a device node, a
// truncation, a file removed while open), syncs and unmounts; then
// mounts it read-only and prints every path it made with its size and
// the FNV-1a sum of its bytes. One line per answer.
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
CALL(u_link, 9)
CALL(u_unlink, 10)
CALL(u_unmount, 22)
CALL(u_ioctl, 54)
CALL(u_reboot, 208)
CALL(u_sync, 36)
CALL(u_symlink, 57)
CALL(u_readlink, 58)
CALL(u_dup2, 90)
CALL(u_fsync, 95)
CALL(u_rename, 128)
CALL(u_mkdir, 136)
CALL(u_rmdir, 137)
CALL(u_ftruncate, 201)
CALL(u_mount, 410)
CALL(u_stat, 441)
CALL(u_mknod, 450)
CALL(u_getfh, 395)
CALL(u_sysctl, 202)
CALL(u_pread, 173)
CALL(u_munmap, 73)
CALL(u_msync, 277)
CALL(u_lseek6, 199)

// mmap takes eight words: the last four from the stack, as the six-word
// calls take theirs.
__attribute__((naked)) static int
u_mmap(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
    uint32_t h)
{
	__asm__ volatile("swi 0xa00000 + 197\n\trsbcs r0, r0, #0\n\tbx lr");
}

enum { PROT_RW = 3, MAP_SHARED = 1, MS_ASYNC = 1, MS_SYNC = 4 };
enum { RB_HALT = 8, MNT_RDONLY = 1, MNT_UPDATE = 0x10000, O_RDWR = 2, O_WRONLY = 1, O_CREAT = 0x200,
    O_TRUNC = 0x400, S_IFBLK = 0x6000, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

static uint8_t buf[65536] __attribute__((aligned(8)));
static uint8_t st[124] __attribute__((aligned(8)));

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

// The byte at offset i of a test file: the host computes the same.
static uint8_t
pat(uint32_t seed, uint32_t i)
{
	uint32_t x = (i + 1) * 2654435761u ^ seed * 40503u;
	return (uint8_t)(x >> 13);
}

static int
put(const char *path, uint32_t seed, uint32_t off, uint32_t len, int flags)
{
	int fd = u_open(U(path), O_WRONLY | O_CREAT | flags, 0644, 0, 0, 0);
	if (fd < 0)
		return fd;
	int err = 0;
	// Position by writing from the start when off is 0; else append.
	if (off != 0) {
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
		fd = u_open(U(path), O_WRONLY | 0x8, 0, 0, 0, 0);	// O_APPEND
		if (fd < 0)
			return fd;
	}
	for (uint32_t done = 0; done < len && err == 0;) {
		uint32_t n = len - done < sizeof(buf) ? len - done : sizeof(buf);
		for (uint32_t i = 0; i < n; i++)
			buf[i] = pat(seed, off + done + i);
		int w = u_write((uint32_t)fd, U(buf), n, 0, 0, 0);
		if (w < 0)
			err = w;
		else
			done += (uint32_t)w;
	}
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	return err;
}

static void
show(const char *path)
{
	out_str("f ");
	out_str(path);
	out_str(" ");
	int e = u_stat(U(path), U(st), 0, 0, 0, 0);
	if (e != 0) {
		out_str("err ");
		out_dec(-e);
		out_nl();
		return;
	}
	uint32_t mode = w32(st + 8);
	out_hex(mode);
	out_hex(w32(st + 20));
	out_hex(w32(st + 88));
	uint32_t h = FNV1A_INIT;
	int total = 0;
	if ((mode & 0xF000) == 0xA000) {
		int n = u_readlink(U(path), U(buf), sizeof(buf), 0, 0, 0);
		h = fnv1a(h, buf, n);
		total = n;
	}
	if ((mode & 0xF000) == 0x8000) {
		int fd = u_open(U(path), 0, 0, 0, 0, 0);
		int n;
		while (fd >= 0 && (n = u_read((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0)) > 0) {
			h = fnv1a(h, buf, n);
			total += n;
		}
		if (fd >= 0)
			u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	out_dec(total);
	out_str(" ");
	out_hex(h);
	out_nl();
}

static const char *const shown[] = {
	"/mnt/w/one", "/mnt/w/direct", "/mnt/w/indirect", "/mnt/w/grown", "/mnt/w/moved",
	"/mnt/w/other", "/mnt/w/shortlink", "/mnt/w/longlink", "/mnt/w/dev", "/mnt/w/cut",
	"/mnt/w/gone", "/mnt/w/d", "/mnt/w/e/f", "/mnt/hello.txt", "/mnt/twelve",
	"/mnt/w/rewritten", "/mnt/w/large", "/mnt/w/mapped", "/mnt/w/mapmix", "/mnt/w/mapasync",
};

// Maps len bytes of a file shared and writable: the address, or 0.
static uint8_t *
map_file(int fd, uint32_t len)
{
	int a = u_mmap(0, len, PROT_RW, MAP_SHARED, (uint32_t)fd, 0, 0, 0);
	return a < 0 && a > -4096 ? 0 : (uint8_t *)(uintptr_t)(uint32_t)a;
}

// Files written through mappings: a sparse file filled through its
// mapping and synced; a written file changed both ways, each way seeing
// the other's bytes at once, left to the unmount; a change pushed with
// an asynchronous msync and a sync.
static void
mapped_files(void)
{
	enum { MLEN = 3 * 4096 + 500, XLEN = 2 * 4096, ALEN = 5000 };
	int fd = u_open(U("/mnt/w/mapped"), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	probe("map-open", fd < 0 ? -fd : 0);
	if (fd >= 0) {
		probe("map-trunc", -u_ftruncate((uint32_t)fd, 0, MLEN, 0, 0, 0));
		uint8_t *m = map_file(fd, MLEN);
		probe("map-mmap", m == 0);
		if (m != 0) {
			for (uint32_t i = 0; i < MLEN; i++)
				m[i] = pat(11, i);
			probe("map-msync", -u_msync(U(m), MLEN, MS_SYNC, 0, 0, 0));
			probe("map-munmap", -u_munmap(U(m), MLEN, 0, 0, 0, 0));
		}
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	probe("mix-put", -put("/mnt/w/mapmix", 12, 0, XLEN, 0));
	fd = u_open(U("/mnt/w/mapmix"), O_RDWR, 0, 0, 0, 0);
	if (fd >= 0) {
		uint8_t *m = map_file(fd, XLEN);
		probe("mix-mmap", m == 0);
		if (m != 0) {
			int bad = m[5] != pat(12, 5) || m[4096 + 7] != pat(12, 4096 + 7);
			probe("mix-seen", bad);
			for (uint32_t i = 4096; i < XLEN; i++)
				m[i] = pat(13, i);
			// read(2) sees the mapping's bytes before any msync.
			int n = u_pread((uint32_t)fd, U(buf), 4096, 0, 4096, 0);
			bad = n != 4096;
			for (uint32_t i = 0; i < 4096 && !bad; i++)
				bad = buf[i] != pat(13, 4096 + i);
			probe("mix-read-sees-map", bad);
			// And the mapping sees what write(2) wrote.
			for (uint32_t i = 0; i < 100; i++)
				buf[i] = pat(14, i);
			u_lseek6((uint32_t)fd, 0, 0, 0, 0, 0);
			probe("mix-write", u_write((uint32_t)fd, U(buf), 100, 0, 0, 0) - 100);
			bad = 0;
			for (uint32_t i = 0; i < 100 && !bad; i++)
				bad = m[i] != pat(14, i);
			bad |= m[100] != pat(12, 100) || m[4096] != pat(13, 4096);
			probe("mix-map-sees-write", bad);
			// Changed again through the mapping, left unsynced.
			m[XLEN - 1] = 0x5a;
			probe("mix-munmap", -u_munmap(U(m), XLEN, 0, 0, 0, 0));
		}
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	probe("async-put", -put("/mnt/w/mapasync", 15, 0, ALEN, 0));
	fd = u_open(U("/mnt/w/mapasync"), O_RDWR, 0, 0, 0, 0);
	if (fd >= 0) {
		uint8_t *m = map_file(fd, ALEN);
		probe("async-mmap", m == 0);
		if (m != 0) {
			for (uint32_t i = 0; i < ALEN; i++)
				m[i] = pat(16, i);
			probe("async-msync", -u_msync(U(m), ALEN, MS_ASYNC, 0, 0, 0));
			u_sync(0, 0, 0, 0, 0, 0);
			probe("async-munmap", -u_munmap(U(m), ALEN, 0, 0, 0, 0));
		}
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	// The ifile is the file system's own.
	fd = u_open(U("/mnt/ifile"), 0, 0, 0, 0, 0);
	if (fd >= 0) {
		int a = u_mmap(0, 4096, 1, MAP_SHARED, (uint32_t)fd, 0, 0, 0);
		probe("map-ifile", a < 0 && a > -4096 ? -a : 0);
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	fd = u_open(U("/mnt/ifile"), O_WRONLY, 0, 0, 0, 0);
	if (fd >= 0) {
		static uint8_t one = 1;
		int w = u_write((uint32_t)fd, U(&one), 1, 0, 0, 0);
		probe("write-ifile", w < 0 ? -w : 0);
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	} else
		probe("write-ifile-open", -fd);
}

// The inode-map entry of an inode unlinked while open carries the orphan
// mark until its last close: read from the ifile, placed by the
// superblock's counts.
static uint8_t sbb[512] __attribute__((aligned(8)));

static int
orphan_unmarked(uint32_t ino)
{
	int raw = u_open(U("/dev/rwd1c"), 0, 0, 0, 0, 0);
	if (raw < 0)
		return 100;
	int n = u_pread((uint32_t)raw, U(sbb), 512, 0, 8192, 0);
	u_close((uint32_t)raw, 0, 0, 0, 0, 0);
	if (n != 512)
		return 101;
	const uint32_t version = w32(sbb + 4), bsize = w32(sbb + 20), ifpb = w32(sbb + 104);
	const uint32_t cleansz = w32(sbb + 124), segtabsz = w32(sbb + 128);
	if (ifpb == 0)
		return 102;
	// No division: the program carries no run-time divide.
	uint32_t blk = 0, slot = ino;
	while (slot >= ifpb) {
		slot -= ifpb;
		blk++;
	}
	const uint32_t o = bsize * (cleansz + segtabsz + blk) + slot * (version == 1 ? 12 : 20);
	int fd = u_open(U("/mnt/ifile"), 0, 0, 0, 0, 0);
	if (fd < 0)
		return 103;
	uint32_t total = 0;
	while (total < sizeof(buf)) {
		n = u_read((uint32_t)fd, U(buf + total), sizeof(buf) - total, 0, 0, 0);
		if (n <= 0)
			break;
		total += (uint32_t)n;
	}
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	if (o + 12 > total)
		return 104;
	return w32(buf + o + 8) == 0xFFFFFFFFu ? 0 : 1;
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
	u_mknod(U("/dev/rwd1c"), S_IFCHR | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	static uint32_t ha;
	ha = U("/dev/wd1c");
	int e = u_mount(U("lfs"), U("/mnt"), 0, U(&ha), 4, 0);
	probe("mount-rw", -e);
	if (e == 0) {
		probe("mkdir", -u_mkdir(U("/mnt/w"), 0755, 0, 0, 0, 0));
		probe("one", -put("/mnt/w/one", 1, 0, 1, 0));
		probe("direct", -put("/mnt/w/direct", 2, 0, 5 * 4096 + 100, 0));
		probe("indirect", -put("/mnt/w/indirect", 3, 0, 70 * 4096 + 7, 0));
		probe("large", -put("/mnt/w/large", 10, 0, 2 << 20, 0));
		probe("grown", -put("/mnt/w/grown", 4, 0, 100, 0));
		probe("grown2", -put("/mnt/w/grown", 4, 100, 9000, 0));
		probe("mvsrc", -put("/mnt/w/mv", 5, 0, 3000, 0));
		probe("rename", -u_rename(U("/mnt/w/mv"), U("/mnt/w/moved"), 0, 0, 0, 0));
		probe("link", -u_link(U("/mnt/w/moved"), U("/mnt/w/other"), 0, 0, 0, 0));
		probe("link2", -u_link(U("/mnt/w/moved"), U("/mnt/w/third"), 0, 0, 0, 0));
		// Onto another name of the same file: nothing changes.
		probe("rename-same", -u_rename(U("/mnt/w/third"), U("/mnt/w/moved"), 0, 0, 0, 0));
		probe("unlink-third", -u_unlink(U("/mnt/w/third"), 0, 0, 0, 0, 0));
		probe("mkdir-d", -u_mkdir(U("/mnt/w/d"), 0755, 0, 0, 0, 0));
		probe("mkdir-x", -u_mkdir(U("/mnt/w/x"), 0755, 0, 0, 0, 0));
		probe("rmdir-x", -u_rmdir(U("/mnt/w/x"), 0, 0, 0, 0, 0));
		probe("mkdir-e", -u_mkdir(U("/mnt/w/e"), 0755, 0, 0, 0, 0));
		probe("f", -put("/mnt/w/e/f", 6, 0, 12345, 0));
		probe("rename-into-own", -u_rename(U("/mnt/w/e"), U("/mnt/w/e/sub"), 0, 0, 0, 0));
		probe("symlink", -u_symlink(U("target"), U("/mnt/w/shortlink"), 0, 0, 0, 0));
		static char longt[200];
		for (int i = 0; i < 150; i++)
			longt[i] = (char)('a' + i % 26);
		probe("symlink-long", -u_symlink(U(longt), U("/mnt/w/longlink"), 0, 0, 0, 0));
		probe("mknod", -u_mknod(U("/mnt/w/dev"), S_IFCHR | 0600, 0x0102, 0, 0, 0));
		probe("cut", -put("/mnt/w/cut", 7, 0, 20 * 4096, 0));
		int fd = u_open(U("/mnt/w/cut"), O_RDWR, 0, 0, 0, 0);
		probe("ftruncate", fd < 0 ? -fd : -u_ftruncate((uint32_t)fd, 0, 5000, 0, 0, 0));
		if (fd >= 0)
			u_close((uint32_t)fd, 0, 0, 0, 0, 0);
		// Written, synced, then rewritten in part.
		probe("rw1", -put("/mnt/w/rewritten", 8, 0, 3 * 4096, 0));
		u_sync(0, 0, 0, 0, 0, 0);
		probe("rw2", -put("/mnt/w/rewritten", 9, 0, 4096, 0));
		mapped_files();
		// Enough inodes that the inode map grows, then every third freed.
		probe("mkdir-many", -u_mkdir(U("/mnt/w/many"), 0755, 0, 0, 0, 0));
		static char mp[32] = "/mnt/w/many/m000";
		int bad = 0;
		for (int i = 0; i < 350; i++) {
			mp[13] = (char)('0' + i / 100);
			mp[14] = (char)('0' + i / 10 % 10);
			mp[15] = (char)('0' + i % 10);
			int f = u_open(U(mp), O_WRONLY | O_CREAT, 0644, 0, 0, 0);
			if (f < 0)
				bad++;
			else
				u_close((uint32_t)f, 0, 0, 0, 0, 0);
		}
		for (int i = 0; i < 350; i += 3) {
			mp[13] = (char)('0' + i / 100);
			mp[14] = (char)('0' + i / 10 % 10);
			mp[15] = (char)('0' + i % 10);
			if (u_unlink(U(mp), 0, 0, 0, 0, 0) != 0)
				bad++;
		}
		probe("many", bad);
		// Vnodes held for changes are bounded by the volume's clean space
		// and, with 400 vnodes desired, by 150 across volumes: 400
		// creates pass the bound, are held back until the writer lets
		// the ended ones go, and all complete.
		static int32_t mib[2] = {1, 5}, oldmax, newmax = 400;
		static uint32_t oldlen;
		oldlen = sizeof(oldmax);
		probe("maxvnodes-set", -u_sysctl(U(mib), 2, U(&oldmax), U(&oldlen), U(&newmax), 4));
		probe("mkdir-held", -u_mkdir(U("/mnt/w/held"), 0755, 0, 0, 0, 0));
		static char hp[32] = "/mnt/w/held/h000";
		bad = 0;
		for (int i = 0; i < 400; i++) {
			hp[13] = (char)('0' + i / 100);
			hp[14] = (char)('0' + i / 10 % 10);
			hp[15] = (char)('0' + i % 10);
			int f = u_open(U(hp), O_WRONLY | O_CREAT, 0644, 0, 0, 0);
			if (f < 0)
				bad++;
			else
				u_close((uint32_t)f, 0, 0, 0, 0, 0);
		}
		probe("held", bad);
		probe("maxvnodes-back", -u_sysctl(U(mib), 2, 0, 0, U(&oldmax), 4));
		// Removed while open: freed at the last close.
		fd = u_open(U("/mnt/w/gone"), O_RDWR | O_CREAT, 0644, 0, 0, 0);
		if (fd >= 0) {
			u_write((uint32_t)fd, U("gone"), 4, 0, 0, 0);
			probe("fsync", -u_fsync((uint32_t)fd, 0, 0, 0, 0, 0));
			static uint8_t fh[64] __attribute__((aligned(8)));
			static uint32_t fhsz;
			fhsz = sizeof(fh);
			if (u_getfh(U("/mnt/w/gone"), U(fh), U(&fhsz), 0, 0, 0) == 0) {
				probe("gone-ino", (int)w32(fh + 12));
				probe("gone-gen", (int)w32(fh + 16));
			}
			probe("unlink-open", -u_unlink(U("/mnt/w/gone"), 0, 0, 0, 0, 0));
			probe("orphan-unmarked", orphan_unmarked(w32(fh + 12)));
			probe("write-unlinked", u_write((uint32_t)fd, U("more"), 4, 0, 0, 0));
			u_close((uint32_t)fd, 0, 0, 0, 0, 0);
		}
		probe("unlink-hello", -u_unlink(U("/mnt/hello.txt"), 0, 0, 0, 0, 0));
		u_sync(0, 0, 0, 0, 0, 0);
		probe("unmount-rw", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	}
	e = u_mount(U("lfs"), U("/mnt"), MNT_RDONLY, U(&ha), 4, 0);
	probe("mount-ro", -e);
	if (e == 0) {
		for (unsigned i = 0; i < sizeof(shown) / sizeof(shown[0]); i++)
			show(shown[i]);
		probe("unmount-ro", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	}
	out_str("lfsw: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}

// Run as the first program of a root image with a FAT image as the
// second disk (wd1): mounts it from /dev/wd1c, lists /src with sizes and
// checksums, then (when /mode.txt on the volume asks for it) creates,
// writes, cuts, renames and removes under /w, and prints one line per
// answer for the test to compare; the test checks the volume afterwards
// with fsck.fat and mtools.
#include "lib.h"
#include "fnv.h"

// On an error the kernel sets the carry flag with errno in r0, and rsbcs negates it, so a caller
// sees -errno, for example -22 for EINVAL. The naked body leaves r0-r3 and the stack as the caller
// set them, so the fifth and sixth arguments are still at sp. A 64-bit offset travels as two
// words, low then high, after a zero pad word.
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
CALL(u_chmod, 15)
CALL(u_chown, 16)
CALL(u_unmount, 22)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_rename, 128)
CALL(u_mkdir, 136)
CALL(u_rmdir, 137)
CALL(u_pread, 173)
CALL(u_pwrite, 174)
CALL(u_lseek, 199)
CALL(u_ftruncate, 201)
CALL(u_reboot, 208)
CALL(u_sysctl, 202)
CALL(u_getdents, 390)
CALL(u_getfh, 395)
CALL(u_fhopen, 396)
CALL(u_mount, 410)
CALL(u_stat, 439)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_RDONLY = 1, MNT_UPDATE = 0x10000, MNT_GETARGS = 0x400000,
    O_RDONLY = 0, O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400, S_IFBLK = 0x6000,
    SHORTNAMES = 1, LONGNAMES = 2, GEMDOS = 8, VERSIONED = 0x10 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

// The mount call takes this record by address and size, so field order and the 108 bytes of
// padding are fixed. fspec holds the address of the device path, not the path itself.
struct fat_args {
	uint32_t fspec;
	uint8_t pad[108];
	uint32_t uid, gid, mask, flags, version, dirmask;
	int32_t gmtoff;
};

// Shared scratch space: the walk, the write cases and the sysctl calls all overwrite it, so
// nothing in it survives a call to another helper.
static uint8_t buf[65536] __attribute__((aligned(8)));
// Raw stat record, read by byte offset: mode at 8, file number at 12, size at 88, block size at
// 104. Of the wider fields only the low four bytes are copied, which come first on a little-endian
// board.
static uint8_t st[124] __attribute__((aligned(8)));
static struct fat_args fa;

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

// Returns 0 or a positive errno, the opposite sign to the u_ wrappers. It rebuilds fa from zero,
// so whatever getargs left there is gone afterwards.
static int
do_mount(uint32_t mntflags, uint32_t flags, uint32_t mask, uint32_t dirmask, int gmtoff)
{
	memset(&fa, 0, sizeof(fa));
	fa.fspec = U("/dev/wd1c");
	fa.mask = mask;
	fa.dirmask = dirmask;
	fa.flags = flags;
	fa.version = 3;
	fa.gmtoff = gmtoff;
	return -u_mount(U("msdos"), U("/mnt"), mntflags, U(&fa), sizeof(fa), 0);
}

static int
getargs(void)
{
	// The 0xee fill makes a field the kernel did not write stand out from a real zero.
	memset(&fa, 0xee, sizeof(fa));
	int r = u_mount(U("msdos"), U("/mnt"), MNT_GETARGS, U(&fa), sizeof(fa), 0);
	return r < 0 ? r : 0;
}

// The one path the walk grows and cuts back in place; every recursion level shares it.
static char path[1024];

static int
plen(void)
{
	int n = 0;
	while (path[n] != 0)
		n++;
	return n;
}

// The number a listing of dir gives "..", beside the parent's own from
// stat (the root is its own parent): "U dir listed parent".
static void
dotdot(const char *dir)
{
	static char parent[1024];
	static uint8_t recs[4096];
	int n = 0, cut = 0;
	while (dir[n] != 0) {
		if (dir[n] == '/')
			cut = n;
		parent[n] = dir[n];
		n++;
	}
	// cut is the index of the last slash. "/mnt/w" has length 6 and cut 4, giving "/mnt"; "/mnt"
	// itself has length 4 and stays whole, so the volume's root is compared with itself.
	parent[n > 4 ? cut : n] = 0;
	uint32_t listed = 0, ino = 0;
	int fd = u_open(U(dir), O_RDONLY, 0, 0, 0, 0);
	// One call only, so ".." has to be among the first 4096 bytes of records. If it is not found,
	// or the open fails, the listed number prints as 0.
	int got = fd < 0 ? 0 : u_getdents((uint32_t)fd, U(recs), sizeof(recs), 0, 0, 0);
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	// Record layout: file number at 0, record length at 8, name length at 10, type at 12, name
	// from 13. The name is matched by its length, and reclen leads to the next record.
	for (int p = 0; p < got;) {
		uint16_t reclen, namlen;
		memcpy(&reclen, recs + p + 8, 2);
		memcpy(&namlen, recs + p + 10, 2);
		if (namlen == 2 && recs[p + 13] == '.' && recs[p + 14] == '.')
			memcpy(&listed, recs + p, 4);
		p += reclen;
	}
	if (u_stat(U(parent), U(st), 0, 0, 0, 0) == 0)
		memcpy(&ino, st + 12, 4);
	out_str("U ");
	out_str(dir);
	out_str(" ");
	out_dec((int)listed);
	out_str(" ");
	out_dec((int)ino);
	out_nl();
}

// Depth first; names of one directory first read whole, since the walk
// reuses the buffer.
static void
walk(int depth)
{
	dotdot(path);
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0) {
		out_str("E ");
		out_str(path);
		out_nl();
		return;
	}
	// One row per depth, so a nested call does not overwrite the records its caller is still
	// stepping through.
	static uint8_t names[8][8192];
	int total = 0, n;
	// Each call may add 4096 bytes, so reading goes on only while fewer than 4096 are held; the
	// last call then still ends inside the 8192-byte row.
	while (total < (int)sizeof(names[0]) - 4096 &&
	    (n = u_getdents((uint32_t)fd, U(names[depth] + total), 4096, 0, 0, 0)) > 0)
		total += n;
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	int base = plen();
	for (int p = 0; p < total;) {
		uint16_t reclen, namlen;
		memcpy(&reclen, names[depth] + p + 8, 2);
		memcpy(&namlen, names[depth] + p + 10, 2);
		uint8_t type = names[depth][p + 12];
		const char *nm = (const char *)names[depth] + p + 13;
		p += reclen;
		// Following "." or ".." would send the walk round in circles.
		if ((namlen == 1 && nm[0] == '.') || (namlen == 2 && nm[0] == '.' && nm[1] == '.'))
			continue;
		path[base] = '/';
		memcpy(path + base + 1, nm, namlen);
		path[base + 1 + namlen] = 0;
		// Type 4 is a directory. One found at depth 7 is printed but not entered, because names
		// has rows 0 to 7 only.
		if (type == 4) {
			out_str("D ");
			out_str(path);
			out_nl();
			if (depth < 7)
				walk(depth + 1);
		} else {
			// The line carries both the size stat reports and the bytes actually read, so a
			// cluster chain that disagrees with the directory entry shows up as two different
			// numbers.
			uint32_t size = 0, h = FNV1A_INIT;
			int got = 0;
			if (u_stat(U(path), U(st), 0, 0, 0, 0) == 0)
				memcpy(&size, st + 88, 4);
			int f = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
			while (f >= 0 && (n = u_read((uint32_t)f, U(buf), sizeof(buf), 0, 0, 0)) > 0) {
				h = fnv1a(h, buf, n);
				got += n;
			}
			if (f >= 0)
				u_close((uint32_t)f, 0, 0, 0, 0, 0);
			out_str("F ");
			out_str(path);
			out_str(" ");
			out_dec((int)size);
			out_str(" ");
			out_dec(got);
			out_str(" ");
			out_hex(h);
			out_nl();
		}
		// Cuts the path back to this directory; without it the next entry would be appended to the
		// wrong base in a caller's loop.
		path[base] = 0;
	}
}

// Makes or empties the file and returns 0 or a negative error. A length of 0 skips the write,
// leaving a file with no data, and a short write still counts as success.
static int
create(const char *p, const void *data, int n)
{
	int fd = u_open(U(p), O_RDWR | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	if (fd < 0)
		return fd;
	int w = n > 0 ? u_write((uint32_t)fd, U(data), (uint32_t)n, 0, 0, 0) : 0;
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	return w < 0 ? w : 0;
}

// Appends three digits and ".txt": 7 gives "007.txt". Numbers repeat from 1000 on, and out needs 8
// bytes beyond the prefix.
static void
name_of(char *out, const char *prefix, int i)
{
	int n = 0;
	while (prefix[n] != 0) {
		out[n] = prefix[n];
		n++;
	}
	out[n++] = (char)('0' + i / 100 % 10);
	out[n++] = (char)('0' + i / 10 % 10);
	out[n++] = (char)('0' + i % 10);
	out[n++] = '.';
	out[n++] = 't';
	out[n++] = 'x';
	out[n++] = 't';
	out[n] = 0;
}

// The steps build on each other: later renames, listings and handles() use files and directories
// made earlier here, so their order matters.
static void
writes(uint32_t blksize)
{
	num("mkdir-w", u_mkdir(U("/mnt/w"), 0755, 0, 0, 0, 0));
	num("create", create("/mnt/w/new file.txt", "hello fat\n", 10));
	num("mkdir", u_mkdir(U("/mnt/w/sub"), 0755, 0, 0, 0, 0));
	num("rmdir", u_rmdir(U("/mnt/w/sub"), 0, 0, 0, 0, 0));
	num("mkdir-keep", u_mkdir(U("/mnt/w/keep"), 0755, 0, 0, 0, 0));
	num("create-x", create("/mnt/w/keep/x", "x", 1));

	// A gap reads as zeros; 4 GiB - 1 is the last byte a file can have.
	int fd = u_open(U("/mnt/w/gap.bin"), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	// One byte at offset 100000 makes the file 100001 bytes long; the loop below checks the 100000
	// before it and leaves the Z out.
	num("pwrite-gap", u_pwrite((uint32_t)fd, U("Z"), 1, 0, 100000, 0));
	int zeros = 1, got = 0, n;
	while ((n = u_pread((uint32_t)fd, U(buf), 50000, 0, (uint32_t)got, 0)) > 0 && got < 100000) {
		for (int i = 0; i < n && got + i < 100000; i++)
			if (buf[i] != 0)
				zeros = 0;
		got += n;
	}
	num("gap-zeros", zeros);
	// A FAT size field has 32 bits, so the largest size is 0xffffffff. One byte at offset
	// 0xffffffff would need a size of 0x100000000.
	num("efbig", u_pwrite((uint32_t)fd, U("Z"), 1, 0, 0xffffffffu, 0));
	// Here the first byte would still fit and only the second goes past the limit.
	num("efbig2", u_pwrite((uint32_t)fd, U("ZZ"), 2, 0, 0xfffffffeu, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);

	// Three clusters cut to one byte.
	for (uint32_t i = 0; i < 3 * blksize && i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 7);
	fd = u_open(U("/mnt/w/three.bin"), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	int w3 = 0;
	// Three clusters can exceed buf: with 32768-byte clusters, 98304 bytes go out as 65536 and
	// then 32768. k is never more than left, so the unsigned count ends at exactly 0.
	for (uint32_t left = 3 * blksize; left > 0 && w3 >= 0;) {
		uint32_t k = left < sizeof(buf) ? left : sizeof(buf);
		w3 = u_write((uint32_t)fd, U(buf), k, 0, 0, 0);
		left -= k;
	}
	num("create-3", w3 < 0 ? w3 : 0);
	num("ftruncate", u_ftruncate((uint32_t)fd, 0, 1, 0, 0, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);

	// Cut inside a cluster, then grown again: the regrown bytes are zeros.
	memset(buf, 'S', 100);
	num("create-small", create("/mnt/w/small.bin", buf, 100));
	fd = u_open(U("/mnt/w/small.bin"), O_RDWR, 0, 0, 0, 0);
	num("cut-50", u_ftruncate((uint32_t)fd, 0, 50, 0, 0, 0));
	num("grow-200", u_ftruncate((uint32_t)fd, 0, 200, 0, 0, 0));
	// Filled with 0xaa first, so that zeros found after the read must have come from the file.
	// Asking for 256 bytes and getting 200 also confirms the new end of file.
	memset(buf, 0xaa, 256);
	n = u_pread((uint32_t)fd, U(buf), 256, 0, 0, 0);
	int okz = n == 200;
	for (int i = 0; i < 200 && okz; i++)
		okz = buf[i] == (i < 50 ? 'S' : 0);
	num("regrown-zeros", okz);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);

	// One MiB written and read back.
	fd = u_open(U("/mnt/w/big.bin"), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	uint32_t h = FNV1A_INIT;
	for (int k = 0; k < 16; k++) {
		// Adding k makes each of the 16 pieces different, so swapped or repeated pieces change the
		// hash. The hash covers the bytes as generated, the value the stored file has to match.
		for (int i = 0; i < 65536; i++)
			buf[i] = (uint8_t)(i * 13 + k);
		h = fnv1a(h, buf, 65536);
		u_write((uint32_t)fd, U(buf), 65536, 0, 0, 0);
	}
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	out_str("big-written ");
	out_hex(h);
	out_nl();

	num("create-ro", create("/mnt/w/ro.txt", "r", 1));
	num("chmod-ro", u_chmod(U("/mnt/w/ro.txt"), 0444, 0, 0, 0, 0));
	num("create-rw", create("/mnt/w/rw.txt", "w", 1));
	num("chmod-rw1", u_chmod(U("/mnt/w/rw.txt"), 0444, 0, 0, 0, 0));
	num("chmod-rw2", u_chmod(U("/mnt/w/rw.txt"), 0644, 0, 0, 0, 0));
	// A group of 0xffffffff is -1, which leaves the group unchanged; only the owner is asked to
	// become 5.
	num("chown", u_chown(U("/mnt/w/rw.txt"), 5, 0xffffffffu, 0, 0, 0));
	u_stat(U("/mnt/w/ro.txt"), U(st), 0, 0, 0, 0);
	uint32_t mode;
	memcpy(&mode, st + 8, 4);
	// Printed in decimal: mode 0444 comes out as 292.
	num("ro-mode", (int)(mode & 0777));

	num("create-a", create("/mnt/w/a.txt", "a", 1));
	// keep holds the file x, so it serves as the directory target here, as the non-empty target
	// for d1 below and as the full directory for rmdir.
	num("rename-file-onto-dir", u_rename(U("/mnt/w/a.txt"), U("/mnt/w/keep"), 0, 0, 0, 0));
	num("mkdir-d1", u_mkdir(U("/mnt/w/d1"), 0755, 0, 0, 0, 0));
	num("rename-dir-onto-full", u_rename(U("/mnt/w/d1"), U("/mnt/w/keep"), 0, 0, 0, 0));
	num("mkdir-d1s", u_mkdir(U("/mnt/w/d1/s"), 0755, 0, 0, 0, 0));
	// The target lies below the source; carrying this out would cut the subtree loose from the
	// root.
	num("rename-dir-into-own", u_rename(U("/mnt/w/d1"), U("/mnt/w/d1/s/t"), 0, 0, 0, 0));
	num("rename-file", u_rename(U("/mnt/w/new file.txt"),
	    U("/mnt/w/keep/Renamed Long Name.txt"), 0, 0, 0, 0));
	num("rename-dir", u_rename(U("/mnt/w/d1"), U("/mnt/w/keep/Moved Directory"), 0, 0, 0, 0));
	num("rename-over", u_rename(U("/mnt/w/rw.txt"), U("/mnt/w/a.txt"), 0, 0, 0, 0));
	num("rmdir-full", u_rmdir(U("/mnt/w/keep"), 0, 0, 0, 0, 0));

	// Long names of five entries each: some cross a cluster boundary.
	num("mkdir-cross", u_mkdir(U("/mnt/w/cross"), 0755, 0, 0, 0, 0));
	// The name has 43 characters; at 13 per long entry that is four entries plus the short one,
	// 160 bytes. A 512-byte cluster holds 16 entries, so three names fit and the count is 3 * 2 +
	// 3 = 9, enough to run into a third cluster. Clusters of 32768 bytes would give 411, cut to
	// 300.
	int count = (int)(blksize / 32 / 5) * 2 + 3;
	if (count > 300)
		count = 300;
	char nm[128];
	int bad = 0;
	for (int i = 0; i < count; i++) {
		name_of(nm, "/mnt/w/cross/a long name of forty-odd characters ", i);
		if (create(nm, "c", 1) != 0)
			bad++;
	}
	// Removing every second name leaves holes between live entries, including where a name spans
	// two clusters.
	for (int i = 1; i < count; i += 2) {
		name_of(nm, "/mnt/w/cross/a long name of forty-odd characters ", i);
		if (u_unlink(U(nm), 0, 0, 0, 0, 0) != 0)
			bad++;
	}
	num("cross-count", count);
	num("cross-bad", bad);

	// Only deleted entries left: the directory is empty.
	u_mkdir(U("/mnt/w/tmpd"), 0755, 0, 0, 0, 0);
	create("/mnt/w/tmpd/one", "1", 1);
	create("/mnt/w/tmpd/two", "2", 1);
	u_unlink(U("/mnt/w/tmpd/one"), 0, 0, 0, 0, 0);
	u_unlink(U("/mnt/w/tmpd/two"), 0, 0, 0, 0, 0);
	num("rmdir-deleted-only", u_rmdir(U("/mnt/w/tmpd"), 0, 0, 0, 0, 0));

	// Removed while open: the old file lives on through its descriptor,
	// a new one at the same place is another file.
	for (int i = 0; i < 5000; i++)
		buf[i] = (uint8_t)('o' + i % 7);
	create("/mnt/w/open.bin", buf, 5000);
	int ofd = u_open(U("/mnt/w/open.bin"), O_RDONLY, 0, 0, 0, 0);
	num("unlink-open", u_unlink(U("/mnt/w/open.bin"), 0, 0, 0, 0, 0));
	num("create-again", create("/mnt/w/open.bin", "new", 3));
	// Read at offset 8192 of buf, asking for 6000 bytes, so a result of exactly 5000 also proves
	// the old length.
	n = u_pread((uint32_t)ofd, U(buf + 8192), 6000, 0, 0, 0);
	int same = n == 5000;
	for (int i = 0; i < 5000 && same; i++)
		same = buf[8192 + i] == (uint8_t)('o' + i % 7);
	num("old-open-reads", same);
	u_close((uint32_t)ofd, 0, 0, 0, 0, 0);
	ofd = u_open(U("/mnt/w/open.bin"), O_RDONLY, 0, 0, 0, 0);
	n = u_read((uint32_t)ofd, U(buf), 100, 0, 0, 0);
	num("new-reads", n == 3 && buf[0] == 'n' && buf[2] == 'w');
	u_close((uint32_t)ofd, 0, 0, 0, 0, 0);

	// Listing arguments.
	fd = u_open(U("/mnt/w"), O_RDONLY, 0, 0, 0, 0);
	// FAT directory entries are 32 bytes: 31 is one byte short of an entry, and offset 40 below
	// lies 8 bytes into the second one.
	num("getdents-31", u_getdents((uint32_t)fd, U(buf), 31, 0, 0, 0));
	u_lseek((uint32_t)fd, 0, 40, 0, 0, 0);
	num("getdents-40", u_getdents((uint32_t)fd, U(buf), 4096, 0, 0, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	fd = u_open(U("/mnt"), O_RDONLY, 0, 0, 0, 0);
	n = u_getdents((uint32_t)fd, U(buf), 4096, 0, 0, 0);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	// A FAT root stores no "." or ".." of its own, so these records must be supplied by the file
	// system. r0, the first record's length, is where the second begins.
	uint16_t r0 = 0, n0 = 0, n1 = 0;
	memcpy(&r0, buf + 8, 2);
	memcpy(&n0, buf + 10, 2);
	memcpy(&n1, buf + r0 + 10, 2);
	num("root-first", n > 0 && n0 == 1 && buf[13] == '.' ? 1 : 0);
	num("root-second", n > 0 && n1 == 2 && buf[r0 + 13] == '.' && buf[r0 + 14] == '.' ? 1 : 0);
	// Made here: a root child, and a directory moved to another parent.
	dotdot("/mnt/w");
	dotdot("/mnt/w/keep");
	dotdot("/mnt/w/keep/Moved Directory");
	dotdot("/mnt/w/keep/Moved Directory/s");
}

// Set by main's mode loop and acted on only after the unmount, since that test starts with a fresh
// read-only mount.
static int upgrade_asked;
static uint8_t fh_keep[64], fh_gone[64];
// Non-zero tells main that handles() ran and that fh_keep should be tried again after the remount.
static uint32_t fh_keep_size;

// Handles: one kept across the remount, one of a file then deleted.
static void
handles(void)
{
	// sz is room on the way in and the handle's length on the way out. The file ro.txt comes from
	// writes(), so a mode string needs 'w' before 'h'.
	uint32_t sz = sizeof(fh_keep);
	num("getfh", u_getfh(U("/mnt/w/ro.txt"), U(fh_keep), U(&sz), 0, 0, 0));
	fh_keep_size = sz;
	int fd = u_fhopen(U(fh_keep), sz, O_RDONLY, 0, 0, 0);
	num("fhopen", fd < 0 ? fd : 0);
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	static uint8_t shortfh[64];
	memcpy(shortfh, fh_keep, sizeof(shortfh));
	// Bytes 8 and 9 become 12 as a little-endian 16-bit number, while the size passed to the call
	// stays that of the good handle.
	shortfh[8] = 12;
	shortfh[9] = 0;
	fd = u_fhopen(U(shortfh), sz, O_RDONLY, 0, 0, 0);
	num("fhopen-len12", fd < 0 ? fd : 0);
	uint32_t sz2 = sizeof(fh_gone);
	create("/mnt/w/doomed.txt", "d", 1);
	u_getfh(U("/mnt/w/doomed.txt"), U(fh_gone), U(&sz2), 0, 0, 0);
	u_unlink(U("/mnt/w/doomed.txt"), 0, 0, 0, 0, 0);
	// The same name is made again, so the old handle must be told apart from a new file that may
	// occupy the same directory slot.
	create("/mnt/w/doomed.txt", "e", 1);
	fd = u_fhopen(U(fh_gone), sz2, O_RDONLY, 0, 0, 0);
	num("fhopen-deleted", fd < 0 ? fd : 0);
}

// A file made under an offset of one hour, for mdir to show.
static void
tz(void)
{
	num("unmount-tz", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	num("mount-tz", do_mount(0, VERSIONED | LONGNAMES, 0777, 0777, 3600));
	num("create-tz1", create("/mnt/tz1.txt", "1", 1));
	num("unmount-tz1", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	// Mounted again with offset 0 and left so, because main goes on using /mnt afterwards.
	num("mount-tz0", do_mount(0, VERSIONED | LONGNAMES, 0777, 0777, 0));
	num("create-tz0", create("/mnt/tz0.txt", "0", 1));
}

static void
rootfull(void)
{
	char nm[64];
	int i, err = 0;
	// Empty files need no data clusters, so a fixed-size root runs out of entries rather than
	// space. i is the number made before the first error; with no error it ends at 1000 and errno
	// prints as 0.
	for (i = 0; i < 1000; i++) {
		name_of(nm, "/mnt/f", i);
		err = create(nm, "", 0);
		if (err != 0)
			break;
	}
	num("rootfull-errno", -err);
	num("rootfull-count", i);
}

int
main(void)
{
	// The first open returns descriptor 0, which is then copied to 1 and 2, so output has
	// somewhere to go.
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	// The root must be writable before the device node and the mount point can be made.
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	u_mknod(U("/dev/wd1c"), S_IFBLK | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	int m = do_mount(0, VERSIONED | LONGNAMES, 0777, 0777, 0);
	num("mount", m);
	// An Atari volume has no signature: it mounts only as such.
	if (m == 22)
		num("mount-gemdos", do_mount(0, VERSIONED | GEMDOS, 0777, 0777, 0));
	// vfs.msdosfs (vfs 3, msdosfs 4) and a number nobody made, vfs.99.
	int mib[2] = {3, 4};
	uint32_t len = sizeof(buf);
	num("sysctl-msdosfs", u_sysctl(U(mib), 2, U(buf), U(&len), 0, 0));
	mib[1] = 99;
	// The call writes the result's length back into len, so it is set again before each use.
	len = sizeof(buf);
	num("sysctl-none", u_sysctl(U(mib), 2, U(buf), U(&len), 0, 0));
	char mode[16];
	// At most 15 bytes are read into the zeroed array, so it always ends in a zero. Without the
	// file the string is empty and no optional step runs.
	memset(mode, 0, sizeof(mode));
	int fd = u_open(U("/mnt/mode.txt"), O_RDONLY, 0, 0, 0, 0);
	if (fd >= 0) {
		u_read((uint32_t)fd, U(mode), sizeof(mode) - 1, 0, 0, 0);
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	uint32_t blksize = 512;
	if (u_stat(U("/mnt/mode.txt"), U(st), 0, 0, 0, 0) == 0)
		memcpy(&blksize, st + 104, 4);
	num("blksize", (int)blksize);
	num("lookup-lower", u_stat(U("/mnt/src/readme.txt"), U(st), 0, 0, 0, 0));
	// A long name is compared with long names only.
	num("lookup-long", u_stat(U("/mnt/long file.txt"), U(st), 0, 0, 0, 0));
	num("lookup-short", u_stat(U("/mnt/longfi~1.txt"), U(st), 0, 0, 0, 0));
	// A long name by itself, and names a character longer and shorter.
	num("lookup-src-long", u_stat(U("/mnt/src/Long File Name.txt"), U(st), 0, 0, 0, 0));
	num("lookup-longer", u_stat(U("/mnt/src/Long File Name.txtx"), U(st), 0, 0, 0, 0));
	num("lookup-shorter", u_stat(U("/mnt/src/Long File Name.tx"), U(st), 0, 0, 0, 0));
	dotdot("/mnt");
	memcpy(path, "/mnt/src", 9);
	walk(0);
	out_str("walk-done");
	out_nl();
	// Letters run in the order the file gives them; others, such as a newline, are ignored.
	for (int i = 0; mode[i] != 0; i++) {
		if (mode[i] == 'w')
			writes(blksize);
		if (mode[i] == 'r')
			rootfull();
		if (mode[i] == 'h')
			handles();
		if (mode[i] == 't')
			tz();
		if (mode[i] == 'u')
			upgrade_asked = 1;
	}
	num("getargs", getargs());
	num("getargs-version", (int)fa.version);
	num("getargs-fspec", (int)fa.fspec);
	num("update-short", do_mount(MNT_UPDATE, VERSIONED | SHORTNAMES, 0777, 0777, 0));
	getargs();
	// Keeps the two name bits: 1 is SHORTNAMES, 2 is LONGNAMES. If getargs had failed, the 0xee
	// fill would give 2, not the 1 just asked for.
	num("getargs-names", (int)(fa.flags & 3));
	// An update must name its device.
	memset(&fa, 0, sizeof(fa));
	fa.flags = VERSIONED | LONGNAMES;
	fa.version = 3;
	num("update-nospec", -u_mount(U("msdos"), U("/mnt"), MNT_UPDATE, U(&fa), sizeof(fa), 0));
	num("unmount", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	if (fh_keep_size != 0) {
		do_mount(MNT_RDONLY, VERSIONED, 0777, 0777, 0);
		int fd = u_fhopen(U(fh_keep), fh_keep_size, O_RDONLY, 0, 0, 0);
		num("fhopen-remount", fd < 0 ? fd : 0);
		u_unmount(U("/mnt"), 0, 0, 0, 0, 0);
	}
	if (upgrade_asked) {
		num("mount-ro", do_mount(MNT_RDONLY, VERSIONED, 0777, 0777, 0));
		num("create-ro-mount", create("/mnt/up.txt", "u", 1));
		// An update without MNT_RDONLY asks for write access; the same create is tried before and
		// after to see the change. The downgrade passes both flags to go back.
		num("upgrade", do_mount(MNT_UPDATE, VERSIONED, 0777, 0777, 0));
		num("create-upgraded", create("/mnt/up.txt", "u", 1));
		num("downgrade", do_mount(MNT_UPDATE | MNT_RDONLY, VERSIONED, 0777, 0777, 0));
		num("create-downgraded", create("/mnt/down.txt", "d", 1));
		num("unmount-up", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	}
	// A version-1 record: no directory mask, no offset.
	memset(&fa, 0, sizeof(fa));
	fa.fspec = U("/dev/wd1c");
	fa.mask = 0755;
	// This and gmtoff are filled in although the record is not marked VERSIONED, to show whether
	// they are read. In decimal, 448 would be this 0700 and 493 the 0755 of mask.
	fa.dirmask = 0700;
	fa.gmtoff = 3600;
	num("mount-v1", -u_mount(U("msdos"), U("/mnt"), MNT_RDONLY, U(&fa), sizeof(fa), 0));
	getargs();
	num("v1-dirmask", (int)fa.dirmask);
	num("v1-gmtoff", fa.gmtoff);
	num("unmount-v1", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	out_str("fat: done");
	out_nl();
	out_flush();
	// Waits until the console has sent what out_flush handed over; halting sooner could lose the
	// last lines.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}

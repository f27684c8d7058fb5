// Run as the first program of a root image whose second disk (wd1) has an
// MBR with ext2 in partition 1 (wd1e), UDF 2.01 in partition 2 (wd1f) and
// UDF 1.02 in partition 3 (wd1g):
// tries the mount refusals, mounts the UDF volume and prints one line per
// node of its tree, for the test to compare with the writer's manifest.
#include "lib.h"
#include "fnv.h"

// Checks which UDF mounts are refused, then how a volume reads back after small in-place writes.
// main() prepares the root, tries the bad mounts, writes to three files on a read-write mount, and
// remounts read-only so that walk() and node() print the tree with those writes included. A second
// volume is mounted read-write without changes, then listed under another prefix. Results go out
// through num() as tagged numbers, and the static buffers buf, st and sv are overwritten by each
// call that fills them.
#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

// On failure the kernel returns with carry set and a positive errno in r0; rsbcs turns it
// negative. On success r0 is left alone, so byte counts and descriptors come back unchanged.
CALL(u_read, 3)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_unmount, 22)
CALL(u_ioctl, 54)
CALL(u_readlink, 58)
CALL(u_dup2, 90)
CALL(u_mkdir, 136)
CALL(u_pwrite, 174)
CALL(u_reboot, 208)
CALL(u_statvfs, 357)
CALL(u_getdents, 390)
CALL(u_mount, 410)
CALL(u_lstat, 441)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_RDONLY = 1, MNT_UPDATE = 0x10000, O_RDWR = 2, S_IFBLK = 0x6000,
    S_IFMT = 0xf000, S_IFDIR = 0x4000, S_IFLNK = 0xa000, ST_WAIT = 1 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

// Ten 32-bit words plus 32 reserved bytes give 72 bytes, the length main() passes for a
// well-formed mount.
struct udf_args {
	uint32_t version, device_path;
	int32_t session;
	uint32_t mount_flags;
	int32_t utc_offset;
	uint32_t anon_uid, anon_gid, nobody_uid, nobody_gid, sector_size;
	uint8_t reserved[32];
};

static uint8_t buf[65536] __attribute__((aligned(8)));
static uint8_t st[124] __attribute__((aligned(8)));
static uint8_t sv[2300] __attribute__((aligned(8)));

// version and len are parameters so that main() can spoil one at a time. The struct is static, so
// the memset clears what the previous mount left in it.
static int
do_mount(const char *dev, uint32_t mntflags, uint32_t version, uint32_t len)
{
	static struct udf_args a;
	memset(&a, 0, sizeof(a));
	a.version = version;
	a.device_path = U(dev);
	a.anon_uid = 4242;
	a.anon_gid = 4343;
	a.nobody_uid = a.nobody_gid = 32767;
	return u_mount(U("udf"), U("/mnt"), mntflags, U(&a), len, 0);
}

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static uint32_t
rd32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

static const char *prefix = "node ";

// Prints one line in a fixed field order, which the comparison depends on: path, mode, size,
// links, inode number, uid, gid, modification time, birth time, then the content. Of 64-bit fields
// the low word is shown. Content is "-" for a directory, the target for a symbolic link and an
// FNV-1a hash for the rest.
static void
node(const char *path)
{
	if (u_lstat(U(path), U(st), 0, 0, 0, 0) != 0) {
		out_str(prefix);
		out_str(path);
		out_str(" nostat");
		out_nl();
		return;
	}
	const uint32_t mode = rd32(st + 8);
	out_str(prefix);
	// Skips the four characters of "/mnt", so paths are relative to the root of the volume.
	out_str(path + 4);
	out_str(" ");
	static const char oct[] = "01234567";
	char m[12];
	int k = 0;
	for (int s = 18; s >= 0; s -= 3)
		if ((mode >> s) != 0 || s == 0)
			m[k++] = oct[(mode >> s) & 7];
	m[k] = 0;
	out_str(m);
	out_str(" ");
	out_dec((int)rd32(st + 88));
	out_str(" ");
	out_dec((int)rd32(st + 20));
	out_str(" ");
	out_dec((int)rd32(st + 12));
	out_str(" ");
	out_dec((int)rd32(st + 24));
	out_str(" ");
	out_dec((int)rd32(st + 28));
	out_str(" ");
	out_dec((int)rd32(st + 52));
	out_str(" ");
	out_dec((int)rd32(st + 76));
	out_str(" ");
	if ((mode & S_IFMT) == S_IFDIR) {
		out_str("-");
	} else if ((mode & S_IFMT) == S_IFLNK) {
		int n = u_readlink(U(path), U(buf), 1000, 0, 0, 0);
		if (n < 0)
			n = 0;
		buf[n] = 0;
		out_str((const char *)buf);
	} else {
		uint32_t h = FNV1A_INIT;
		int fd = u_open(U(path), 0, 0, 0, 0, 0), n;
		while (fd >= 0 && (n = u_read((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0)) > 0)
			h = fnv1a(h, buf, n);
		if (fd >= 0)
			u_close((uint32_t)fd, 0, 0, 0, 0, 0);
		static const char hx[] = "0123456789abcdef";
		char s[9];
		// Takes the hash from the top four bits down, so it always has eight digits, leading zeros
		// included.
		for (int i = 0; i < 8; i++)
			s[i] = hx[(h >> (28 - 4 * i)) & 15];
		s[8] = 0;
		out_str(s);
	}
	out_nl();
}

// Lists one directory into local, closes it, then prints and descends. dbuf is static and shared
// by the levels, so it must not be needed once the recursion starts. local takes 32 * 128 = 4096
// bytes of stack per level; starting at depth 8 allows nine levels, about 36 KB.
static void
walk(const char *dir, int depth)
{
	static char names[64][128];
	char local[32][128];
	int nlocal = 0;
	int fd = u_open(U(dir), 0, 0, 0, 0, 0), n;
	static uint8_t dbuf[4096];
	while (fd >= 0 && (n = u_getdents((uint32_t)fd, U(dbuf), sizeof(dbuf), 0, 0, 0)) > 0) {
		for (int p = 0; p < n;) {
			uint16_t reclen, namlen;
			memcpy(&reclen, dbuf + p + 8, 2);
			memcpy(&namlen, dbuf + p + 10, 2);
			const char *nm = (const char *)dbuf + p + 13;
			p += reclen;
			if ((namlen == 1 && nm[0] == '.') || (namlen == 2 && nm[0] == '.' && nm[1] == '.'))
				continue;
			// Entries past the 32nd are left out of the listing without a message.
			if (nlocal == 32)
				continue;
			int dl = 0;
			while (dir[dl] != 0)
				dl++;
			memcpy(local[nlocal], dir, (size_t)dl);
			local[nlocal][dl] = '/';
			memcpy(local[nlocal] + dl + 1, nm, namlen);
			local[nlocal][dl + 1 + namlen] = 0;
			nlocal++;
		}
	}
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	(void)names;
	for (int i = 0; i < nlocal; i++) {
		node(local[i]);
		if (depth > 0 && u_lstat(U(local[i]), U(st), 0, 0, 0, 0) == 0 &&
		    (rd32(st + 8) & S_IFMT) == S_IFDIR)
			walk(local[i], depth - 1);
	}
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
	// wd: block major 16; unit 1's partitions e and f are minors 12 and 13.
	u_mknod(U("/dev/wd1e"), S_IFBLK | 0600, (16 << 8) | 12, 0, 0, 0);
	u_mknod(U("/dev/wd1f"), S_IFBLK | 0600, (16 << 8) | 13, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	// Each refusal case changes one thing: a length one byte short, a version of 2, a character
	// device, and a partition that holds ext2. They run first, while nothing is mounted on /mnt.
	num("mount-71", -do_mount("/dev/wd1f", MNT_RDONLY, 1, 71));
	num("mount-v2", -do_mount("/dev/wd1f", MNT_RDONLY, 2, 72));
	num("mount-chr", -do_mount("/dev/console", MNT_RDONLY, 1, 72));
	num("mount-ext2", -do_mount("/dev/wd1e", MNT_RDONLY, 1, 72));
	num("mount-rw", -do_mount("/dev/wd1f", 0, 1, 72));
	num("statvfs", -u_statvfs(U("/mnt"), U(sv), ST_WAIT, 0, 0, 0));
	// The flags are the first word of the statvfs result. This prints 1 if the mount came out
	// read-only although read-write was asked for, otherwise 0.
	num("rw-flag-rdonly", (int)(rd32(sv) & MNT_RDONLY));
	// Rewrites in place: recorded blocks of a file, data inside an entry.
	int fd = u_open(U("/mnt/dir/big.dat"), O_RDWR, 0, 0, 0, 0);
	// The 64-bit offset is passed as low word then high word after a padding argument, so this
	// writes bytes 5000 to 5003. The hash printed later covers the new bytes.
	num("pwrite-big", u_pwrite(fd, U("ABCD"), 4, 0, 5000, 0));
	u_close(fd, 0, 0, 0, 0, 0);
	fd = u_open(U("/mnt/hello.txt"), O_RDWR, 0, 0, 0, 0);
	num("pwrite-hello", u_pwrite(fd, U("HELLO"), 5, 0, 0, 0));
	u_close(fd, 0, 0, 0, 0, 0);
	// Grown to 5000 bytes: a hole, then two blocks for the byte's page.
	fd = u_open(U("/mnt/empty"), O_RDWR, 0, 0, 0, 0);
	num("pwrite-empty", u_pwrite(fd, U("E"), 1, 0, 4999, 0));
	u_close(fd, 0, 0, 0, 0, 0);
	num("unmount", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	num("mount-ro", -do_mount("/dev/wd1f", MNT_RDONLY, 1, 72));
	u_statvfs(U("/mnt"), U(sv), ST_WAIT, 0, 0, 0);
	// Read after the remount, so the counts include the blocks taken by growing the empty file.
	num("bfree", (int)rd32(sv + 24));
	num("bavail", (int)rd32(sv + 32));
	num("files", (int)rd32(sv + 48));
	walk("/mnt", 8);
	num("unmount", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	// Partition 3 (wd1g): a UDF 1.02 volume of File Entries, data inside them.
	u_mknod(U("/dev/wd1g"), S_IFBLK | 0600, (16 << 8) | 14, 0, 0, 0);
	num("mount-102-rw", -do_mount("/dev/wd1g", 0, 1, 72));
	u_statvfs(U("/mnt"), U(sv), ST_WAIT, 0, 0, 0);
	num("rw-102-flag-rdonly", (int)(rd32(sv) & MNT_RDONLY));
	num("unmount-102-rw", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	num("mount-102", -do_mount("/dev/wd1g", MNT_RDONLY, 1, 72));
	// Lets the test tell this volume's lines from those of the first, since both are listed by the
	// same walk().
	prefix = "old ";
	walk("/mnt", 8);
	num("unmount-102", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	out_str("udf: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}

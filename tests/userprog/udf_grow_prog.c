// Run as the first program of a root image that holds /grow.tab: for each
// UDF volume the table names (the second disk whole, or an image file in
// the root behind the vnode disk with the sector size given), mounted
// read-write, makes each file of the table with its first bytes and grows
// it (a write at an offset or a truncation past the end) through the same
// descriptor; unmounts, mounts read-only and prints what every file reads
// back, for the test to compare byte for byte.
//
//	V name device sector-size image cylinders
//	    a volume; image "-": the device itself, else the vnode disk over
//	    it, 32 sectors by 4 tracks by the cylinders given
//	F name first-size op offset length
//	    op w: write length bytes at offset, t: truncate to offset, -: none
#include "lib.h"
#include "fnv.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_unmount, 22)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_mkdir, 136)
CALL(u_pwrite, 174)
CALL(u_ftruncate, 201)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_RDONLY = 1, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_RDWR = 2,
    O_CREAT = 0x200, O_TRUNC = 0x400, S_IFBLK = 0x6000, S_IFCHR = 0x2000, VNDCF_GEOMETRY = 1 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define VNDIOC_CONFIGURE 0xc0244600u
#define VNDIOC_UNCONFIGURE 0x80244601u

struct udf_args {
	uint32_t version, device_path;
	int32_t session;
	uint32_t mount_flags;
	int32_t utc_offset;
	uint32_t anon_uid, anon_gid, nobody_uid, nobody_gid, sector_size;
	uint8_t reserved[32];
};

struct vnd_config {
	uint32_t file, flags, geom[4], osize, size_lo, size_hi;
};

static uint8_t buf[65536] __attribute__((aligned(8)));
static char tab[8192];

static void
num(const char *tag, const char *what, int v)
{
	out_str(tag);
	out_str(" ");
	out_str(what);
	out_str(" ");
	out_dec(v);
	out_nl();
}

// The byte at offset i of a file's first bytes (seed 1) or of its growth
// (seed 2): never zero, so lost bytes show.
static uint8_t
pattern(uint32_t i, uint32_t seed)
{
	return (uint8_t)(1 + (i * 7 + seed * 31 + (i >> 8)) % 251);
}

static int
put(int fd, uint32_t off, uint32_t len, uint32_t seed)
{
	while (len > 0) {
		uint32_t n = len < sizeof(buf) ? len : sizeof(buf);
		for (uint32_t i = 0; i < n; i++)
			buf[i] = pattern(off + i, seed);
		int w = u_pwrite(U(fd), U(buf), n, 0, off, 0);
		if (w != (int)n)
			return w < 0 ? w : -5;
		off += n;
		len -= n;
	}
	return 0;
}

static int
do_mount(const char *dev, uint32_t mntflags)
{
	static struct udf_args a;
	memset(&a, 0, sizeof(a));
	a.version = 1;
	a.device_path = U(dev);
	a.nobody_uid = a.nobody_gid = 32767;
	return -u_mount(U("udf"), U("/mnt"), mntflags, U(&a), sizeof(a), 0);
}

// Words of the table, one line at a time.
static char *cur;

static char *
word(void)
{
	while (*cur == ' ')
		cur++;
	char *w = cur;
	while (*cur != 0 && *cur != ' ' && *cur != '\n')
		cur++;
	if (*cur == ' ')
		*cur++ = 0;
	return w;
}

static void
line_end(void)
{
	while (*cur != 0 && *cur != '\n')
		cur++;
	if (*cur == '\n')
		*cur++ = 0;
}

static uint32_t
number(const char *w)
{
	uint32_t v = 0;
	while (*w >= '0' && *w <= '9')
		v = v * 10 + (uint32_t)(*w++ - '0');
	return v;
}

static void
path_of(char *out, const char *name)
{
	memcpy(out, "/mnt/", 5);
	int n = 0;
	while (name[n] != 0)
		n++;
	memcpy(out + 5, name, (size_t)n + 1);
}

static void
grow(const char *tag, const char *name, uint32_t first, char op, uint32_t off, uint32_t len)
{
	char path[64];
	path_of(path, name);
	int fd = u_open(U(path), O_RDWR | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	int e = fd < 0 ? fd : put(fd, 0, first, 1);
	if (e == 0 && op == 'w')
		e = put(fd, off, len, 2);
	if (e == 0 && op == 't')
		e = u_ftruncate(U(fd), 0, off, 0, 0, 0);
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	out_str(tag);
	out_str(" made ");
	out_str(name);
	out_str(" ");
	out_dec(-e);
	out_nl();
}

static void
read_back(const char *tag, const char *name)
{
	char path[64];
	path_of(path, name);
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0), n;
	uint32_t h = FNV1A_INIT, size = 0;
	uint8_t head[12];
	memset(head, 0, sizeof(head));
	while (fd >= 0 && (n = u_read(U(fd), U(buf), sizeof(buf), 0, 0, 0)) > 0) {
		for (int i = 0; i < n && size + (uint32_t)i < sizeof(head); i++)
			head[size + i] = buf[i];
		h = fnv1a(h, buf, n);
		size += (uint32_t)n;
	}
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	out_str(tag);
	out_str(" read ");
	out_str(name);
	out_str(" ");
	out_dec(fd < 0 ? fd : (int)size);
	out_str(" ");
	out_hex(h);
	for (uint32_t i = 0; i < sizeof(head); i++)
		out_hex(head[i]);
	out_nl();
}

// One volume: its file lines follow it in the table.
static void
volume(const char *tag, const char *dev, uint32_t secsize, const char *image,
    uint32_t cylinders)
{
	int vfd = -1;
	if (image[0] != '-') {
		vfd = u_open(U("/dev/rvnd0c"), O_RDWR, 0, 0, 0, 0);
		struct vnd_config vc = {U(image), VNDCF_GEOMETRY, {secsize, 32, 4, cylinders}, 0, 0,
		    0};
		num(tag, "vnd", -u_ioctl(U(vfd), VNDIOC_CONFIGURE, U(&vc), 0, 0, 0));
	}
	num(tag, "mount-rw", do_mount(dev, 0));
	static const char *names[64];
	int nfiles = 0;
	while (*cur == 'F' && nfiles < 64) {
		word();
		const char *name = word();
		uint32_t first = number(word());
		char op = word()[0];
		uint32_t off = number(word());
		uint32_t len = number(word());
		line_end();
		grow(tag, name, first, op, off, len);
		names[nfiles++] = name;
	}
	num(tag, "unmount-rw", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	num(tag, "mount-ro", do_mount(dev, MNT_RDONLY));
	for (int i = 0; i < nfiles; i++)
		read_back(tag, names[i]);
	num(tag, "unmount-ro", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	if (vfd >= 0) {
		struct vnd_config vc;
		memset(&vc, 0, sizeof(vc));
		num(tag, "vnd-unconfig", -u_ioctl(U(vfd), VNDIOC_UNCONFIGURE, U(&vc), 0, 0, 0));
		u_close(U(vfd), 0, 0, 0, 0, 0);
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
	// wd: block major 16, unit 1's raw partition c is minor 10; vnd: block
	// and character major 19, unit 0's c is minor 2.
	u_mknod(U("/dev/wd1c"), S_IFBLK | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mknod(U("/dev/vnd0c"), S_IFBLK | 0600, (19 << 8) | 2, 0, 0, 0);
	u_mknod(U("/dev/rvnd0c"), S_IFCHR | 0600, (19 << 8) | 2, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	int fd = u_open(U("/grow.tab"), O_RDONLY, 0, 0, 0, 0), n, total = 0;
	while (fd >= 0 && total < (int)sizeof(tab) - 1 &&
	    (n = u_read(U(fd), U(tab + total), sizeof(tab) - 1 - (uint32_t)total, 0, 0, 0)) > 0)
		total += n;
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	tab[total] = 0;
	cur = tab;
	while (*cur == 'V') {
		word();
		char *tag = word();
		char *dev = word();
		uint32_t secsize = number(word());
		char *image = word();
		uint32_t cylinders = number(word());
		line_end();
		volume(tag, dev, secsize, image, cylinders);
	}
	out_str("udf: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
